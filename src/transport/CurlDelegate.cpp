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
#include "transport/ConnectionRules.h"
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

const char* caBundleFromEnvironment() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;  // curl's own default: the system bundle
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
        std::optional<std::string> coding = refusedCoding(line, askedEncodings);
        if (coding) refusedEncoding = std::move(*coding);
        return coding.has_value();
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* h = static_cast<Handles*>(self);
        const size_t length = size * count;
        // Interim answers (100 Continue, a proxy's CONNECT reply) come first; keep the last block.
        if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            h->rawHeaders.clear();
            h->announced = 0;
        }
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

    // reserveFor notes the length a body announces within the bound and makes room for its
    // first bytes. The length is only the service's word: room for more than ReservedAtOnce is
    // made once that much has arrived (makeRoom), so a service that announces gigabytes and
    // sends three bytes costs nothing, while a body that does come is received into one buffer
    // of its announced size, copied once, early, instead of at every doubling.
    static constexpr uint64_t ReservedAtOnce = uint64_t{16} << 20;
    uint64_t announced = 0;  // 0: no length announced, or one beyond the bound
    void reserveFor(std::string_view line) {
        constexpr std::string_view name = "content-length:";
        if (line.size() <= name.size() ||
            !equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) {
            return;
        }
        uint64_t length = 0;
        for (char c : line.substr(name.size())) {
            if (c == ' ' || c == '\t') continue;
            if (c < '0' || c > '9') break;
            length = length * 10 + static_cast<uint64_t>(c - '0');
            if (length > maxBytes) return;
        }
        announced = length;
        received.reserve(static_cast<size_t>(std::min(length, ReservedAtOnce)));
    }

    // makeRoom grows the buffer before `needed` bytes would overflow it: to the announced length
    // when the body stays within it, else by doubling, but never past the bound, where a body
    // near the bound would be copied into a buffer of twice the bound while the old one is held.
    void makeRoom(size_t needed) {
        if (needed <= received.capacity()) return;
        size_t room = std::max<size_t>(received.capacity() * 2, 64 << 10);
        if (needed <= announced) room = static_cast<size_t>(announced);
        room = std::max(needed, std::min<size_t>(room, maxBytes));
        if (room < received.capacity() * 2) {
            // reserve would round this up to twice the capacity; a fresh buffer takes the size.
            std::string grown;
            grown.reserve(room);
            grown.append(received);
            received.swap(grown);
            return;
        }
        received.reserve(room);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* h = static_cast<Handles*>(self);
        const size_t length = size * count;
        if (h->received.size() + length > h->maxBytes) {
            h->tooLarge = true;
            return 0;  // makes curl abort the transfer
        }
        h->makeRoom(h->received.size() + length);
        h->received.append(data, length);
        return length;
    }
};

CurlDelegate::CurlDelegate(const ConnectionSettings& settings)
    : Object(ClassTag::Connection),
      handles_(std::make_unique<Handles>()),
      settings_(withDefaults(settings)) {
    initialiseCurlOnce();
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
    return OData::parseRequestText(text, previous);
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
    return offersNegotiate(handles_->rawHeaders);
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
    checkHeaderLine(name, value);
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
    RedirectReplay replay(target_);
    const std::vector<std::pair<std::u16string, std::u16string>> ownHeaders = addedHeaders_;
    bool stayedAtTheOrigin = true;
    for (;;) {
        // A hop that came to the service by way of another origin goes without credentials.
        const bool named = replay.namedOrigin(target_);
        perform(body, length, named);
        // A 401 means the request was not carried out, so it goes once more, with the ticket.
        if (named && asksForNegotiate()) {
            negotiating_ = true;
            perform(body, length, true);
        }
        if (redirectTarget_.empty()) return true;
        const std::optional<std::u16string> next = replay.next(target_, h.status, redirectTarget_);
        if (!next) return true;
        // While the hops stay at the named service's origin the replay is the same request:
        // its headers go with it (a batch without its Content-Type names no parts). Once a hop
        // has left it they stay behind, as they may carry the host's credentials.
        open(*next);
        stayedAtTheOrigin = stayedAtTheOrigin && replay.namedOrigin(target_);
        if (stayedAtTheOrigin) {
            for (const auto& [name, value] : ownHeaders) addHeader(name, value);
        }
    }
}

void CurlDelegate::perform(const void* body, uint32_t length, bool namedOrigin) {
    redirectTarget_.clear();
    Handles& h = *handles_;
    h.rawHeaders.clear();
    h.received.clear();
    h.announced = 0;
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
        std::string().swap(h.received);  // a failed large answer keeps no room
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
    joinChallenges(handles_->rawHeaders, headers);
    headers[Header::Status] =
        handles_->answered ? appendInt(u"", static_cast<int32_t>(handles_->status)) : u"";
    return true;
}

bool CurlDelegate::readBody(void* buffer, uint32_t& size) {
    if (!requestOpen_) return false;
    handOutBody(handles_->received, bodyChunks_, buffer, size);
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
    return requestLine(target_);
}

std::unique_ptr<ConnectionDelegate> makeConnection(const ConnectionSettings& settings) {
    return std::make_unique<CurlDelegate>(settings);
}

}  // namespace OData
