#include "transport/CurlDelegate.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/HeaderBlock.h"
#include "transport/TransportText.h"
#include "transport/WireTrace.h"

namespace OData {
namespace {

void initialiseCurlOnce() {
    // curl_global_init is not thread-safe in every libcurl build; do it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The path goes to curl as given, except for the bytes a request target cannot carry raw (a
// server's link may hold a blank or a non-ASCII character); those are percent-encoded as
// WinHTTP does when it opens a request. "#" would be cut off as a fragment.
std::string encodePath(std::u16string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : toUtf8(path)) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b >= 0x7F || b == '#') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

const char* caBundleFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;  // curl's own default: the system bundle
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

[[noreturn]] void raise(const std::u16string& message, const std::string& detail = {}) {
    Exception error(message);
    error.detail = fromUtf8(detail);
    throw error;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

// describeFailure names what a failed transfer ran into, in words a user can act on. curl's own
// error text is added where it says more (which certificate check failed); it never holds
// credentials, as the URL curl is given carries none.
std::string describeFailure(CURL* curl, CURLcode result, const char* errorText,
                            const std::string& hostPort, const ConnectionSettings& settings) {
    const std::string why = *errorText != '\0' ? errorText : curl_easy_strerror(result);
    curl_off_t totalMicros = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &totalMicros);
    const std::string after = " (after " + seconds(static_cast<double>(totalMicros) / 1e6) + ")";
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "name not resolved: " + why;
        case CURLE_COULDNT_CONNECT: {
            long osError = 0;
            curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
            if (osError == ECONNREFUSED) return "connection refused by " + hostPort;
            return "could not connect to " + hostPort + ": " + why;
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return "TLS verification failed: " + why;
        case CURLE_SSL_CONNECT_ERROR:
            return "TLS handshake failed: " + why;
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connectedMicros = 0;
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedMicros);
            if (connectedMicros == 0) {
                return "timed out: no connection to " + hostPort +
                       " within the connect timeout of " +
                       std::to_string(settings.connectTimeoutSeconds) + " s" + after;
            }
            return "timed out: no data from " + hostPort + " for the stall timeout of " +
                   std::to_string(settings.stallTimeoutSeconds) + " s" + after;
        }
        case CURLE_GOT_NOTHING:
            return "connection closed before an answer by " + hostPort;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return "connection closed before the whole answer by " + hostPort + ": " + why;
        case CURLE_SEND_ERROR:
            return "connection closed while sending the request to " + hostPort + ": " + why;
        default:
            return "transfer failed: " + why;
    }
}

}  // namespace

struct CurlDelegate::Handles {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    bool hasAccept = false;
    bool hasContentType = false;
    std::string rawHeaders;
    std::string received;
    uint64_t maxBytes = 0;
    bool tooLarge = false;
    long status = 0;
    bool answered = false;
    std::string defaultBundle;  // the CA bundle libcurl was built to use
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<WireTrace> trace;  // null when no trace was asked for

    static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
        WireTrace& trace = *static_cast<Handles*>(self)->trace;
        const std::string_view bytes(data, size);
        switch (type) {
            case CURLINFO_HEADER_OUT:
                trace.requestHeaders(bytes);
                break;
            case CURLINFO_DATA_OUT:
                trace.requestBody(bytes);
                break;
            case CURLINFO_HEADER_IN:
                trace.responseHeaders(bytes);
                break;
            case CURLINFO_DATA_IN:
                trace.responseBody(bytes);
                break;
            default:
                break;  // curl's own remarks and TLS records stay out of the trace
        }
        return 0;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* h = static_cast<Handles*>(self);
        const size_t length = size * count;
        // Interim answers (100 Continue, a proxy's CONNECT reply) come first; keep the last block.
        if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) h->rawHeaders.clear();
        // The header block counts against the same bound as the body: how much curl itself
        // accepts differs between its versions, and a service could otherwise fill memory
        // with header lines.
        if (h->rawHeaders.size() + length > h->maxBytes) {
            h->tooLarge = true;
            return 0;  // makes curl abort the transfer
        }
        h->rawHeaders.append(data, length);
        h->reserveFor(std::string_view(data, length));
        return length;
    }

    // reserveFor makes room for a body whose length the answer announces, so a large body is
    // received into one buffer instead of being copied at every doubling.
    void reserveFor(std::string_view line) {
        constexpr std::string_view name = "content-length:";
        if (line.size() <= name.size() ||
            !equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) {
            return;
        }
        uint64_t announced = 0;
        for (char c : line.substr(name.size())) {
            if (c == ' ' || c == '\t') continue;
            if (c < '0' || c > '9') break;
            announced = announced * 10 + static_cast<uint64_t>(c - '0');
            if (announced > maxBytes) return;
        }
        received.reserve(static_cast<size_t>(announced));
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* h = static_cast<Handles*>(self);
        const size_t length = size * count;
        if (h->received.size() + length > h->maxBytes) {
            h->tooLarge = true;
            return 0;  // makes curl abort the transfer
        }
        h->received.append(data, length);
        return length;
    }
};

CurlDelegate::CurlDelegate(const ConnectionSettings& settings)
    : Object(ClassTag::Connection), handles_(std::make_unique<Handles>()), settings_(settings) {
    initialiseCurlOnce();
    if (settings_.connectTimeoutSeconds <= 0) {
        settings_.connectTimeoutSeconds = DefaultConnectTimeoutSeconds;
    }
    if (settings_.stallTimeoutSeconds <= 0)
        settings_.stallTimeoutSeconds = DefaultStallTimeoutSeconds;
    if (settings_.maxResponseBytes == 0) settings_.maxResponseBytes = DefaultMaxResponseBytes;
    // The body size travels as a 32-bit count plus a terminating zero.
    settings_.maxResponseBytes =
        std::min<uint64_t>(settings_.maxResponseBytes, std::numeric_limits<uint32_t>::max() - 1);
    handles_->maxBytes = settings_.maxResponseBytes;
    handles_->easy.reset(curl_easy_init());
    // A missing handle makes the next send fail with "http communication error".
    if (CURL* curl = handles_->easy.get()) configure(curl);
}

void CurlDelegate::configure(void* handle) {
    CURL* curl = handle;
    Handles& h = *handles_;
    char* bundle = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) {
        h.defaultBundle = bundle;
    }
    const std::string userAgent = toUtf8(Wire::UserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are replayed by send
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings_.connectTimeoutSeconds);
    // A transfer that moves less than one byte per second for this long has stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings_.stallTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(settings_.maxResponseBytes));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Handles::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Handles::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &h);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.errorText);
    if (!settings_.traceTarget.empty()) {
        h.trace = std::make_unique<WireTrace>(settings_.traceTarget, settings_.traceBodyBytes);
        if (h.trace->on()) {
            curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Handles::onDebug);
            curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &h);
            curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        }
    }
}

CurlDelegate::~CurlDelegate() = default;

RequestTarget CurlDelegate::parseRequestText(std::u16string_view text,
                                             const RequestTarget& previous) {
    RequestTarget t = previous;
    if (!text.empty() && text.front() == u'/') {
        t.path = std::u16string(text);
    } else {
        std::u16string_view url = text;
        if (!text.starts_with(u"http")) {
            const size_t blank = text.find(u' ');
            t.method = std::u16string(text.substr(0, blank));
            url =
                blank == std::u16string_view::npos ? std::u16string_view() : text.substr(blank + 1);
        } else {
            t.method = Wire::MethodGet;
        }
        size_t hostStart = 0;
        t.secure = false;
        if (const size_t scheme = url.find(u"://"); scheme != std::u16string_view::npos) {
            t.secure = url.substr(0, scheme) == u"https";
            hostStart = scheme + 3;
        }
        // A bracketed IPv6 literal holds colons of its own; the port separator follows the "]".
        size_t searchFrom = hostStart;
        if (hostStart < url.size() && url[hostStart] == u'[') {
            const size_t close = url.find(u']', hostStart);
            searchFrom = close == std::u16string_view::npos ? url.size() : close;
        }
        const size_t slash = url.find(u'/', searchFrom);
        const size_t colon = url.find(u':', searchFrom);
        // Only a ":" before the first "/" after the host separates a port.
        if (colon != std::u16string_view::npos &&
            (slash == std::u16string_view::npos || colon < slash)) {
            t.host = std::u16string(url.substr(hostStart, colon - hostStart));
            const size_t portEnd = slash == std::u16string_view::npos ? url.size() : slash;
            t.port = leadingInt(url.substr(colon + 1, portEnd - colon - 1));
        } else {
            t.port = t.secure ? 443 : 80;
            const size_t hostEnd = slash == std::u16string_view::npos ? url.size() : slash;
            t.host = std::u16string(url.substr(hostStart, hostEnd - hostStart));
        }
        if (slash == std::u16string_view::npos) {
            t.path = u"/";
            return t;
        }
        t.path = std::u16string(url.substr(slash));
    }
    // The path goes out as given: a "/" appended behind "$metadata", "$batch" or a query string
    // names another resource (or corrupts the last query value) on strict servers. Only the
    // service root needs its closing "/", and the request manager adds that.
    if (t.path.empty()) t.path = u"/";
    return t;
}

bool CurlDelegate::open(const std::u16string& requestText) {
    target_ = parseRequestText(requestText, target_);
    handles_->headers.reset();
    handles_->hasAccept = false;
    handles_->hasContentType = false;
    handles_->rawHeaders.clear();
    handles_->received.clear();
    handles_->answered = false;
    handles_->status = 0;
    requestOpen_ = true;
    return true;
}

bool CurlDelegate::addHeader(const std::u16string& name, const std::u16string& value) {
    if (!requestOpen_) return false;
    // A header line must stay one line: a break in it would add headers of the caller's choosing.
    const auto bad = [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), bad) ||
        std::any_of(value.begin(), value.end(), bad) || name.find(u':') != std::u16string::npos ||
        name.find(u' ') != std::u16string::npos) {
        raise(Message::HttpHeaders);
    }
    const std::string utf8Name = toUtf8(name);
    // curl drops a header written "Name:"; "Name;" is its spelling of an empty value.
    const std::string line = value.empty() ? utf8Name + ";" : utf8Name + ": " + toUtf8(value);
    curl_slist* list = curl_slist_append(handles_->headers.get(), line.c_str());
    if (list == nullptr) raise(Message::HttpHeaders);
    (void)handles_->headers.release();
    handles_->headers.reset(list);
    handles_->hasAccept = handles_->hasAccept || equalsIgnoringAsciiCase(utf8Name, "Accept");
    handles_->hasContentType =
        handles_->hasContentType || equalsIgnoringAsciiCase(utf8Name, "Content-Type");
    return true;
}

bool CurlDelegate::send(const void* body, uint32_t length) {
    if (!requestOpen_) return false;
    for (int replays = 0;; ++replays) {
        perform(body, length);
        if (redirectTarget_.empty()) return true;
        if (replays == MaxRedirects) {
            raise(Message::HttpCommunication,
                  "more than " + std::to_string(MaxRedirects) + " redirects");
        }
        // The replay goes without the headers of the first request, as the platform client did.
        open(target_.method + u" " + redirectTarget_);
    }
}

void CurlDelegate::perform(const void* body, uint32_t length) {
    redirectTarget_.clear();
    Handles& h = *handles_;
    h.rawHeaders.clear();
    h.received.clear();
    h.tooLarge = false;
    h.answered = false;
    h.status = 0;
    h.errorText[0] = '\0';
    CURL* curl = h.easy.get();
    if (curl == nullptr) raise(Message::HttpCommunication);

    const std::string url = std::string(target_.secure ? "https://" : "http://") +
                            toUtf8(target_.host) + ":" + std::to_string(target_.port) +
                            encodePath(target_.path);
    const std::string method = toUtf8(target_.method);

    // The list is extended with the headers that keep curl from adding its own.
    std::unique_ptr<curl_slist, SlistDeleter> extra;
    const auto suppress = [&](const char* line) {
        curl_slist* list = curl_slist_append(extra.get(), line);
        if (list == nullptr) raise(Message::HttpCommunication);
        (void)extra.release();
        extra.reset(list);
    };
    suppress("Expect:");
    if (!h.hasAccept) suppress("Accept:");
    const bool withBody =
        body != nullptr || (method != "GET" && method != "HEAD" && method != "DELETE");
    if (withBody && !h.hasContentType) suppress("Content-Type:");
    // One list for curl: the caller's headers in the order added, then ours.
    curl_slist* all = nullptr;
    for (curl_slist* list : {h.headers.get(), extra.get()}) {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            curl_slist* grown = curl_slist_append(all, node->data);
            if (grown == nullptr) {
                curl_slist_free_all(all);
                raise(Message::HttpCommunication);
            }
            all = grown;
        }
    }
    std::unique_ptr<curl_slist, SlistDeleter> headerList(all);

    // The handle is never reset (that would drop the options set once and, in libcurl 7.88,
    // leak the cookie engine's file list); everything that differs between requests is set here.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    const char* bundle = caBundleFromEnvironment();
    if (bundle == nullptr && !h.defaultBundle.empty()) bundle = h.defaultBundle.c_str();
    if (bundle != nullptr) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, bundle);
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body != nullptr) {
        if (withBody) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
        }
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode result = curl_easy_perform(curl);
    // The handle must not keep pointers into this frame past the call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    const auto traced = [&](const std::string& failure) {
        if (h.trace) h.trace->finish(failure);
    };
    if (h.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        h.received.clear();
        traced("answer too large");
        raise(Wire::ResponseTooLarge, "answer too large: more than " +
                                          std::to_string(settings_.maxResponseBytes) + " bytes");
    }
    if (result != CURLE_OK) {
        const std::string detail =
            describeFailure(curl, result, h.errorText,
                            toUtf8(target_.host) + ":" + std::to_string(target_.port), settings_);
        traced(detail);
        raise(Message::HttpCommunication, detail);
    }
    traced({});

    h.answered = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &h.status);
    if (isRedirectStatus(h.status)) {
        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
            redirectTarget_ = fromUtf8(location);
        }
    }
}

bool CurlDelegate::readHeaders(HeaderMap& headers) {
    if (!requestOpen_) return false;
    headers.clear();
    parseHeaderLines(fromUtf8(handles_->rawHeaders), headers);
    headers[Header::Status] =
        handles_->answered ? appendInt(u"", static_cast<int32_t>(handles_->status)) : u"";
    return true;
}

bool CurlDelegate::readBody(void* buffer, uint32_t& size) {
    if (!requestOpen_) return false;
    if (buffer == nullptr) {
        // The size query takes over what arrived; a second one finds nothing more, as a stream
        // that has been read to its end.
        bodyChunks_ = std::move(handles_->received);
        handles_->received.clear();
        size = static_cast<uint32_t>(bodyChunks_.size() + 1);
        return true;
    }
    if (size == 0) return true;
    const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(size, bodyChunks_.size()));
    auto* bytes = static_cast<char*>(buffer);
    std::memcpy(bytes, bodyChunks_.data(), copied);
    if (copied < size) {
        bytes[copied] = '\0';
        size = copied;
    } else {
        bytes[size - 1] = '\0';
        size = size - 1;
    }
    return true;
}

bool CurlDelegate::takeBody(std::string& bytes) {
    if (!requestOpen_) return false;
    bytes = std::move(handles_->received);
    handles_->received.clear();
    bodyChunks_.clear();
    return true;
}

std::u16string CurlDelegate::getRequestLine() const {
    return target_.method + u" " + (target_.secure ? u"https://" : u"http://") + target_.host +
           u":" + appendInt(u"", target_.port) + target_.path;
}

std::unique_ptr<ConnectionDelegate> makeConnection(const ConnectionSettings& settings) {
    return std::make_unique<CurlDelegate>(settings);
}

}  // namespace OData
