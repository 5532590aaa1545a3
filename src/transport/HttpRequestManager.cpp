#include "transport/HttpRequestManager.h"

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/BatchCodec.h"
#include "transport/ConnectionRules.h"
#include "transport/TransportText.h"

namespace OData {

namespace {

// originOfLine: "scheme://host:port" of a connection's request line, which always writes the
// port; scheme and host are compared without case.
std::u16string originOfLine(std::u16string_view line) {
    const size_t blank = line.find(u' ');
    std::u16string_view url = blank == std::u16string_view::npos ? line : line.substr(blank + 1);
    const size_t scheme = url.find(u"://");
    const size_t path = url.find(u'/', scheme == std::u16string_view::npos ? 0 : scheme + 3);
    return toLower(url.substr(0, path));
}

}  // namespace

HttpRequestManager::HttpRequestManager(BatchUriForm form, const ConnectionSettings& settings)
    : HttpRequestManager(makeConnection(settings), form, settings) {}

HttpRequestManager::HttpRequestManager(std::unique_ptr<ConnectionDelegate> connection,
                                       BatchUriForm form, const ConnectionSettings& settings)
    : Object(ClassTag::HttpRequestManager),
      connection_(std::move(connection)),
      form_(form),
      settings_(settings) {}

bool HttpRequestManager::connect(const std::u16string& url, std::u16string& rootDocument,
                                 HeaderMap& rootHeaders, Charset charset) {
    cookies_.clear();
    csrfToken_.clear();
    csrfSeen_ = false;
    batchBoundary_ = Wire::BatchBoundary;
    changesetBoundary_ = Wire::ChangesetBoundary;
    charset_ = charset;

    connection_->setServiceOrigin(url);
    connection_->open(url);
    givenUrl_ = url;
    const std::u16string named = originOfLine(connection_->getRequestLine());
    for (const auto& [name, value] : connectHeaders_) {
        BatchCodec::refuseLineBreaks(name);
        BatchCodec::refuseLineBreaks(value);
        connection_->addHeader(name, value);
    }
    connection_->send(nullptr, 0);
    connection_->readHeaders(rootHeaders);
    storeCookie(rootHeaders);
    noteCsrf(rootHeaders);
    const std::string bytes = readBodyBytes();
    if (!bytes.empty()) rootDocument = decode(bytes);

    // The connection's own line carries the port written out and follows any redirect, so later
    // requests go where the root really is.
    const std::u16string line = connection_->getRequestLine();
    // A root found at another origin would take the whole session there, the host's headers
    // and single sign-on with it; the host has to name that origin itself.
    if (originOfLine(line) != named) {
        serviceUrl_.clear();
        throw Exception(Wire::RootMovedElsewhere + line.substr(line.find(u' ') + 1));
    }
    const size_t blank = line.find(u' ');
    serviceUrl_ = blank == std::u16string::npos ? line : line.substr(blank + 1);
    // A root with a query (SAP's "?sap-client=100") keeps the query apart: resource paths go
    // after the root's path, and the query goes with every request of the service.
    serviceQuery_.clear();
    if (const size_t fragment = serviceUrl_.find(u'#'); fragment != std::u16string::npos) {
        serviceUrl_.resize(fragment);
    }
    if (const size_t question = serviceUrl_.find(u'?'); question != std::u16string::npos) {
        serviceQuery_ = serviceUrl_.substr(question + 1);
        serviceUrl_.resize(question);
    }
    // Every later request line is the service URL followed by a relative path.
    if (serviceUrl_.empty() || serviceUrl_.back() != u'/') serviceUrl_ += u'/';
    return true;
}

void HttpRequestManager::execute(const HttpRequest& request, HttpResponse& response) {
    BatchCodec::refuseLineBreaks(request.line);
    Outgoing out{.line = BatchCodec::absoluteLine(
                     BatchCodec::withServiceQuery(request.line, serviceUrl_, serviceQuery_),
                     serviceUrl_, false),
                 .headers = &request.headers};
    out.change = !out.line.starts_with(Wire::MethodGet + u" ");
    // A proxy that passes only GET and POST gets the other methods inside a POST.
    HeaderMap tunnel;
    for (const std::u16string& method : {Wire::MethodPut, Wire::MethodMerge, Wire::MethodDelete}) {
        if (!settings_.tunnelMethods || !out.line.starts_with(method + u" ")) continue;
        out.line = Wire::MethodPost + out.line.substr(method.size());
        tunnel[Header::MethodTunnel] = method;
        out.extraHeaders = &tunnel;
    }

    std::string encoded;
    if (request.rawBody) {
        out.body = request.rawBody->data();
        out.length = requestBodyLength(request.rawBody->size());
    } else if (!request.body.empty()) {
        encoded = encode(request.body);
        out.body = encoded.data();
        out.length = requestBodyLength(encoded.size());
    }
    HeaderMap headers;
    exchange(out, headers);
    // Anything that names neither XML nor JSON is kept as bytes (a media resource, an image).
    const std::u16string* type = findHeader(headers, Header::ContentType);
    if (type == nullptr) type = &(headers[Header::ContentType] = u"");
    const bool text =
        !request.bodyAsBytes && (type->empty() || type->find(u"xml") != std::u16string::npos ||
                                 type->find(u"json") != std::u16string::npos);

    response.status = leadingInt(headers[Header::Status]);
    headers.erase(Header::Status);
    for (auto& [name, value] : headers) response.headers[name] = std::move(value);

    std::string bytes = readBodyBytes();
    if (bytes.empty()) return;
    // Bytes marked as text are UTF-8 (or UTF-16 by their mark), so a UTF-16 connection decodes.
    if (text && (!request.textAsBytes || charset_ != Charset::Utf8)) {
        response.body = decode(bytes);
    } else {
        response.rawIsText = text;
        response.rawBody = std::move(bytes);
    }
}

void HttpRequestManager::executeBatch(const std::vector<HttpRequest>& requests,
                                      std::vector<HttpResponse>& responses,
                                      const HeaderMap& headers, HttpResponse& outer) {
    for (const auto& [name, value] : headers) {
        BatchCodec::refuseLineBreaks(name);
        BatchCodec::refuseLineBreaks(value);
    }
    // The parts are requests of the service too, and carry the root's query.
    std::vector<HttpRequest> withQuery;
    if (!serviceQuery_.empty()) {
        withQuery = requests;
        for (HttpRequest& request : withQuery) {
            request.line = BatchCodec::withServiceQuery(request.line, serviceUrl_, serviceQuery_);
        }
    }
    const std::vector<HttpRequest>& sent = serviceQuery_.empty() ? requests : withQuery;
    // Built before anything goes out, so a refused request sends nothing.
    const std::string body = charset_ == Charset::Utf8
                                 ? BatchCodec::buildUtf8(sent, serviceUrl_, form_)
                                 : encode(BatchCodec::build(sent, serviceUrl_, form_));

    const HeaderMap type{{Header::ContentType, Wire::MultipartMixed + batchBoundary_}};
    HeaderMap answer;
    exchange(
        {.line = BatchCodec::withServiceQuery(
             Wire::MethodPost + u" " + serviceUrl_ + Wire::BatchPath, serviceUrl_, serviceQuery_),
         .headers = &headers,
         .extraHeaders = &type,
         .body = body.data(),
         .length = requestBodyLength(body.size()),
         .change = changesData(requests)},
        answer);
    const std::u16string* answerType = findHeader(answer, Header::ContentType);
    const std::u16string boundary =
        answerType != nullptr ? BatchCodec::boundaryOf(*answerType) : u"";
    // A UTF-8 answer is split as bytes, and each part keeps its own bytes for the reader, which
    // decodes them as a text body: a part may be in UTF-16 with its byte-order mark, and a zero
    // byte in one part cuts only that part's text, not the rest of the answer. The answer is
    // never converted as a whole, and its largest part (the feed of a read) keeps the received
    // buffer itself.
    size_t parts = 0;
    if (charset_ == Charset::Utf8) {
        std::string bytes = readBodyBytes();
        if (!boundary.empty())
            parts = BatchCodec::splitBytes(std::move(bytes), boundary, responses);
        // With no part the body is all the caller has to explain a refusal.
        if (parts == 0) outer.body = decode(bytes);
    } else {
        std::u16string text = decode(readBodyBytes());
        if (!boundary.empty()) parts = BatchCodec::split(text, boundary, responses);
        if (parts == 0) outer.body = std::move(text);
    }

    outer.status = leadingInt(answer[Header::Status]);
    answer.erase(Header::Status);
    outer.headers = std::move(answer);
}

void HttpRequestManager::exchange(const Outgoing& request, HeaderMap& answer) {
    if (request.change && usesCsrf() && csrfToken_.empty()) fetchToken();
    sendAndRead(request, answer);
    // A GET carries no token, so only other methods are worth sending again (a read batch is
    // a POST, which a service may want the token on as well).
    if (settings_.csrf == CsrfMode::Off || request.line.starts_with(Wire::MethodGet + u" ")) return;
    const std::u16string* status = findHeader(answer, Header::Status);
    const std::u16string* asked = findHeader(answer, Header::CsrfToken);
    if (!status || leadingInt(*status) != 403 || !asked ||
        !equalsIgnoringAsciiCase(*asked, Wire::CsrfRequired)) {
        return;
    }
    // The token expired or was never there; the service refused the request without acting
    // on it, so one more try with a fresh token is safe. Its answer is final either way.
    readBodyBytes();
    fetchToken();
    answer.clear();
    sendAndRead(request, answer);
}

void HttpRequestManager::sendAndRead(const Outgoing& request, HeaderMap& answer) {
    connection_->open(request.line);
    if (request.change) connection_->sendOnce();
    bool tokenGiven = false;
    for (const HeaderMap* headers : {request.headers, request.extraHeaders}) {
        if (!headers) continue;
        for (const auto& [name, value] : *headers) connection_->addHeader(name, value);
        tokenGiven = tokenGiven || findHeader(*headers, Header::CsrfToken) != nullptr;
    }
    // A token the host set itself is the host's to manage.
    if (!tokenGiven && !csrfToken_.empty() && !request.line.starts_with(Wire::MethodGet + u" ")) {
        connection_->addHeader(Header::CsrfToken, csrfToken_);
    }
    connection_->send(request.body, request.length);
    connection_->readHeaders(answer);
    storeCookie(answer);
    noteCsrf(answer);
}

void HttpRequestManager::fetchToken() {
    csrfToken_.clear();
    connection_->open(BatchCodec::withServiceQuery(Wire::MethodGet + u" " + serviceUrl_,
                                                   serviceUrl_, serviceQuery_));
    for (const auto& [name, value] : connectHeaders_) {
        if (!equalsIgnoringAsciiCase(name, Header::CsrfToken)) connection_->addHeader(name, value);
    }
    connection_->addHeader(Header::CsrfToken, Wire::CsrfFetch);
    connection_->send(nullptr, 0);
    HeaderMap answer;
    connection_->readHeaders(answer);
    storeCookie(answer);
    noteCsrf(answer);
    readBodyBytes();
    const std::u16string* status = findHeader(answer, Header::Status);
    const std::u16string* token = findHeader(answer, Header::CsrfToken);
    if (!status || leadingInt(*status) < 200 || leadingInt(*status) > 299 || !token) return;
    if (equalsIgnoringAsciiCase(*token, Wire::CsrfRequired) ||
        equalsIgnoringAsciiCase(*token, Wire::CsrfFetch)) {
        return;
    }
    csrfToken_ = *token;
}

bool HttpRequestManager::usesCsrf() const {
    return settings_.csrf == CsrfMode::On || (settings_.csrf == CsrfMode::Auto && csrfSeen_);
}

void HttpRequestManager::noteCsrf(const HeaderMap& answer) {
    if (findHeader(answer, Header::CsrfToken)) csrfSeen_ = true;
}

void HttpRequestManager::storeCookie(const HeaderMap& headers) {
    const std::u16string* value = findHeader(headers, Header::SetCookie);
    if (value == nullptr) return;
    for (const std::u16string& piece : splitText(*value, u";", 2)) {
        const auto pair = splitText(piece, u"=", 2);
        if (pair.size() == 2) cookies_[pair[0]] = pair[1];
    }
}

std::string HttpRequestManager::readBodyBytes() {
    std::string bytes;
    connection_->takeBody(bytes);
    return bytes;
}

std::string HttpRequestManager::encode(const std::u16string& text) const {
    if (charset_ == Charset::Utf8) return toUtf8(text);
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::u16string HttpRequestManager::decode(const std::string& bytes) const {
    return decodeText(bytes, charset_);
}

std::unique_ptr<RequestManager> makeRequestManager(BatchUriForm form,
                                                   const ConnectionSettings& settings) {
    return std::make_unique<HttpRequestManager>(form, settings);
}

}  // namespace OData
