#include "transport/CurlDelegate.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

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
            // A connection kept from an earlier request has no connect time of this transfer;
            // that the request went out says it was connected.
            curl_off_t connectedMicros = 0;
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedMicros);
            long requestBytes = 0;
            curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
            if (connectedMicros == 0 && requestBytes == 0) {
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

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
    return text;
}

// codings splits a coding list ("gzip, chunked", "br;q=0.5") into lower-case names.
std::vector<std::string> codings(std::string_view list) {
    std::vector<std::string> names;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        item = trimmed(item.substr(0, item.find(';')));
        if (!item.empty()) names.push_back(lowered(item));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

// sameOrigin: scheme, host (without case) and port agree.
bool sameOrigin(const RequestTarget& a, const RequestTarget& b) {
    return a.secure == b.secure && a.port == b.port && equalsIgnoringAsciiCase(a.host, b.host);
}

// headerValues: the values of every line of a raw header block named `name` (in any case).
std::vector<std::string_view> headerValues(std::string_view block, std::string_view name) {
    std::vector<std::string_view> values;
    while (!block.empty()) {
        const size_t end = std::min(block.find('\n'), block.size());
        const std::string_view line = block.substr(0, end);
        block.remove_prefix(std::min(end + 1, block.size()));
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            equalsIgnoringAsciiCase(line.substr(0, colon), name)) {
            values.push_back(trimmed(line.substr(colon + 1)));
        }
    }
    return values;
}

bool carriesNoAction(const std::u16string& method) {
    return method == Wire::MethodGet || method == u"HEAD";
}

}  // namespace

struct CurlDelegate::Handles {
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // A handle without cookie engine for the hops of a redirect to another origin, so the
    // cookies of the service the host named never reach it; dropped after each send.
    std::unique_ptr<CURL, EasyDeleter> elsewhere;
    bool hasAccept = false;
    bool hasContentType = false;
    std::vector<std::string> askedEncodings;  // what the request's Accept-Encoding names
    std::string rawHeaders;
    std::string received;
    uint64_t maxBytes = 0;
    bool tooLarge = false;
    std::string refusedEncoding;  // a coding of the answer that no one asked for
    std::chrono::steady_clock::time_point deadline;
    bool timedOut = false;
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

    // refuseEncoding keeps the first coding of a header line that the client did not ask for.
    // curl would undo a Transfer-Encoding gzip on its own, and a small answer can unpack to
    // gigabytes, so it is refused while the headers arrive, before any byte is decoded. No
    // Content-Encoding is ever undone here; one the host asked for passes as it came.
    bool refuseEncoding(std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        const bool transfer = name == "transfer-encoding";
        if (!transfer && name != "content-encoding") return false;
        for (const std::string& coding : codings(line.substr(colon + 1))) {
            if (coding == "identity" || (transfer && coding == "chunked")) continue;
            if (!transfer && std::find(askedEncodings.begin(), askedEncodings.end(), coding) !=
                                 askedEncodings.end()) {
                continue;
            }
            refusedEncoding = coding;
            return true;
        }
        return false;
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
        if (h->refuseEncoding(std::string_view(data, length))) return 0;
        h->rawHeaders.append(data, length);
        h->reserveFor(std::string_view(data, length));
        return length;
    }

    // onProgress ends a request that outlives the transfer timeout. The stall timeout (curl's
    // low-speed limit) looks at the average rate only, so a byte now and then keeps it quiet.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* h = static_cast<Handles*>(self);
        if (std::chrono::steady_clock::now() < h->deadline) return 0;
        h->timedOut = true;
        return 1;  // makes curl abort the transfer
    }

    // reserveFor makes room for a body whose length the answer announces, so that a body is
    // received into one buffer instead of being copied at every doubling. The length is only
    // the service's word: room for at most ReservedAtOnce is made before the bytes arrive, and
    // a larger body grows the buffer as it comes.
    static constexpr uint64_t ReservedAtOnce = uint64_t{16} << 20;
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
        received.reserve(static_cast<size_t>(std::min(announced, ReservedAtOnce)));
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
    if (settings_.transferTimeoutSeconds <= 0) {
        settings_.transferTimeoutSeconds = DefaultTransferTimeoutSeconds;
    }
    // A century is as good as no bound, and the deadline's clock arithmetic cannot overflow.
    settings_.transferTimeoutSeconds = std::min(settings_.transferTimeoutSeconds, 100L << 25);
    if (settings_.maxResponseBytes == 0) settings_.maxResponseBytes = DefaultMaxResponseBytes;
    // The body size travels as a 32-bit count plus a terminating zero.
    settings_.maxResponseBytes =
        std::min<uint64_t>(settings_.maxResponseBytes, std::numeric_limits<uint32_t>::max() - 1);
    handles_->maxBytes = settings_.maxResponseBytes;
    handles_->easy.reset(curl_easy_init());
    // A missing handle makes the next send fail with "http communication error".
    if (CURL* curl = handles_->easy.get()) configure(curl, true);
}

void CurlDelegate::configure(void* handle, bool cookies) {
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
    if (cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // on, nothing read from disk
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
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Handles::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &h);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.errorText);
    // The handle for other origins writes to the same trace as the main one.
    if (!settings_.traceTarget.empty() && !h.trace) {
        h.trace = std::make_unique<WireTrace>(settings_.traceTarget, settings_.traceBodyBytes);
    }
    if (h.trace) {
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
        // User information ("user:pass@") ends at the last "@" of the authority; its ":" is no
        // port separator. It is not sent: credentials are the host's to give as headers.
        const size_t authorityEnd = std::min(url.find(u'/', hostStart), url.size());
        if (const size_t at = url.substr(0, authorityEnd).rfind(u'@');
            at != std::u16string_view::npos && at >= hostStart) {
            hostStart = at + 1;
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

void CurlDelegate::setServiceOrigin(const std::u16string& url) {
    serviceOrigin_ = parseRequestText(url, RequestTarget{});
}

bool CurlDelegate::atServiceOrigin() const {
    return serviceOrigin_ && sameOrigin(target_, *serviceOrigin_);
}

void CurlDelegate::applyCredentials(void* handle) {
    CURL* curl = handle;
    const ConnectionCredentials& c = settings_.credentials;
    curl_easy_setopt(curl, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(curl, CURLOPT_NETRC, long{CURL_NETRC_IGNORED});
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    if (!atServiceOrigin()) return;
    if (c.basic) {
        // Given credentials go with the first request: the host chose to send them here.
        curl_easy_setopt(curl, CURLOPT_USERNAME, c.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, c.password.c_str());
        return;
    }
    if (negotiating_) {
        // The service asked for Negotiate once, so every later request carries the ticket's
        // token at once instead of being refused first. curl wants a user name for it, even
        // an empty one; the ticket says who the user is.
        curl_easy_setopt(curl, CURLOPT_USERNAME, "");
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NEGOTIATE);
        return;
    }
    if (!c.netrc) return;
    // With no user name set, curl looks the host up in ~/.netrc; without an entry it sends
    // nothing. With more than one scheme it waits for the service to name one.
    curl_easy_setopt(curl, CURLOPT_NETRC, long{CURL_NETRC_OPTIONAL});
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                     CURLAUTH_BASIC | (c.negotiate ? CURLAUTH_NEGOTIATE : CURLAUTH_ONLY));
}

bool CurlDelegate::asksForNegotiate() const {
    const ConnectionCredentials& c = settings_.credentials;
    if (handles_->status != 401 || !c.negotiate || c.basic || negotiating_ || !atServiceOrigin()) {
        return false;
    }
    // Each challenge may have a header line of its own, or share one, comma-separated.
    for (std::string_view value : headerValues(handles_->rawHeaders, "www-authenticate")) {
        while (!value.empty()) {
            const size_t comma = std::min(value.find(','), value.size());
            const std::string scheme = lowered(trimmed(value.substr(0, comma)));
            if (scheme == "negotiate" || scheme.starts_with("negotiate ")) return true;
            value.remove_prefix(std::min(comma + 1, value.size()));
        }
    }
    return false;
}

bool CurlDelegate::open(const std::u16string& requestText) {
    target_ = parseRequestText(requestText, target_);
    handles_->headers.reset();
    handles_->hasAccept = false;
    handles_->hasContentType = false;
    handles_->askedEncodings.clear();
    handles_->rawHeaders.clear();
    handles_->received.clear();
    handles_->answered = false;
    handles_->status = 0;
    addedHeaders_.clear();
    requestOpen_ = true;
    sendOnce_ = false;
    return true;
}

void CurlDelegate::sendOnce() {
    sendOnce_ = requestOpen_;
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
    if (equalsIgnoringAsciiCase(utf8Name, "Accept-Encoding")) {
        for (std::string& coding : codings(toUtf8(value))) {
            handles_->askedEncodings.push_back(std::move(coding));
        }
    }
    addedHeaders_.emplace_back(name, value);
    return true;
}

bool CurlDelegate::send(const void* body, uint32_t length) {
    if (!requestOpen_) return false;
    Handles& h = *handles_;
    // The transfer timeout bounds the whole request, its redirects included.
    h.deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings_.transferTimeoutSeconds);
    struct DropElsewhere {
        Handles& h;
        ~DropElsewhere() { h.elsewhere.reset(); }
    } drop{h};
    const RequestTarget first = target_;
    const std::vector<std::pair<std::u16string, std::u16string>> ownHeaders = addedHeaders_;
    bool wasSecure = first.secure;
    for (int replays = 0;; ++replays) {
        perform(body, length, sameOrigin(target_, first));
        // A 401 means the request was not carried out, so it goes once more, with the ticket.
        if (asksForNegotiate()) {
            negotiating_ = true;
            perform(body, length, true);
        }
        if (redirectTarget_.empty()) return true;
        // 303 answers a request that was carried out and points at its result; an action is
        // not repeated for it, so the answer stands for the caller to read.
        if (h.status == 303 && !carriesNoAction(target_.method)) return true;
        if (replays == MaxRedirects) {
            raise(Message::HttpCommunication,
                  "more than " + std::to_string(MaxRedirects) + " redirects");
        }
        const std::u16string_view location = redirectTarget_;
        if (!startsWithIgnoringAsciiCase(location, u"http://") &&
            !startsWithIgnoringAsciiCase(location, u"https://")) {
            const size_t scheme = location.find(u':');
            raise(Wire::RedirectSchemeRefused + std::u16string(scheme == std::u16string_view::npos
                                                                   ? u""
                                                                   : location.substr(0, scheme)));
        }
        // The parser reads the scheme case-sensitively; the check above did not.
        const std::u16string normalised =
            (startsWithIgnoringAsciiCase(location, u"https://") ? u"https://" : u"http://") +
            std::u16string(location.substr(location.find(u"://") + 3));
        const RequestTarget next = parseRequestText(target_.method + u" " + normalised, target_);
        const std::u16string shown = (next.secure ? u"https://" : u"http://") + next.host + u":" +
                                     appendInt(u"", next.port) + next.path;
        if (wasSecure && !next.secure) raise(Wire::RedirectDowngradeRefused + shown);
        // The body, and the action it asks for, are the named service's only.
        if (!carriesNoAction(target_.method) && !sameOrigin(next, first)) {
            raise(Wire::RedirectActionRefused + shown);
        }
        wasSecure = wasSecure || next.secure;
        // At the named service's origin the replay is the same request: its headers go with
        // it (a batch without its Content-Type names no parts). Elsewhere it goes without them,
        // as they may carry the host's credentials.
        open(target_.method + u" " + normalised);
        if (sameOrigin(next, first)) {
            for (const auto& [name, value] : ownHeaders) addHeader(name, value);
        }
    }
}

void CurlDelegate::perform(const void* body, uint32_t length, bool namedOrigin) {
    redirectTarget_.clear();
    Handles& h = *handles_;
    h.rawHeaders.clear();
    h.received.clear();
    h.tooLarge = false;
    h.refusedEncoding.clear();
    h.timedOut = false;
    h.answered = false;
    h.status = 0;
    h.errorText[0] = '\0';
    if (!namedOrigin && !h.elsewhere && h.easy) {
        h.elsewhere.reset(curl_easy_init());
        if (h.elsewhere) configure(h.elsewhere.get(), false);
    }
    CURL* curl = namedOrigin ? h.easy.get() : h.elsewhere.get();
    if (curl == nullptr) raise(Message::HttpCommunication);
    // The handle for other origins never has credentials set.
    if (namedOrigin) applyCredentials(curl);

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
    // A reused connection that closes without an answer makes curl send the request again on
    // a new one; a request that must not arrive twice gets a connection of its own instead.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, sendOnce_ ? 1L : 0L);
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
    if (result != CURLE_OK || h.tooLarge) {
        h.received.clear();
        h.rawHeaders.clear();
        std::u16string message = Message::HttpCommunication;
        std::string detail;
        if (h.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            message = Wire::ResponseTooLarge;
            detail = "answer too large: more than " + std::to_string(settings_.maxResponseBytes) +
                     " bytes";
        } else if (!h.refusedEncoding.empty()) {
            message = Wire::EncodingRefused + fromUtf8(h.refusedEncoding);
        } else if (h.timedOut) {
            const long seconds = std::min<long>(settings_.transferTimeoutSeconds, INT32_MAX);
            message = appendInt(Wire::TransferTimedOut, static_cast<int32_t>(seconds)) + u" s";
        } else {
            detail = describeFailure(curl, result, h.errorText,
                                     toUtf8(target_.host) + ":" + std::to_string(target_.port),
                                     settings_);
        }
        traced(detail.empty() ? toUtf8(message) : detail);
        Exception failure(message);
        failure.detail = fromUtf8(detail);
        long sent = 0;
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
        if (sendOnce_ && sent > 0) {
            failure.message += Wire::MayHaveBeenApplied;
            failure.mayHaveBeenApplied = true;
        }
        throw failure;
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
    // A service that offers several schemes may send a challenge line for each (Negotiate, then
    // Basic); the map keeps one value per name, so they are joined as one list.
    for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
        const std::vector<std::string_view> values = headerValues(handles_->rawHeaders, name);
        if (values.size() < 2) continue;
        std::string joined;
        for (const std::string_view value : values) {
            joined += (joined.empty() ? "" : ", ") + std::string(value);
        }
        for (auto& [key, value] : headers) {
            if (equalsIgnoringAsciiCase(key, fromUtf8(name))) value = fromUtf8(joined);
        }
    }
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
