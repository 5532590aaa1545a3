#include "transport/WinHttpDelegate.h"

#include <windows.h>
// after windows.h, whose types they use
#include <wincrypt.h>
#include <winhttp.h>
#define SECURITY_WIN32
#include <security.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/HeaderBlock.h"
#include "transport/TransportText.h"
#include "transport/WireTrace.h"

namespace OData {
namespace {

using Clock = std::chrono::steady_clock;

// wchar_t is UTF-16 on Windows, the same code units as the core's text.
std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string fromWide(const wchar_t* text, size_t length) {
    return std::u16string(text, text + length);
}

// serverHeaderText gives the header block as the server sent it: WinHTTP widened its bytes with the
// ANSI code page, which is undone here, and the bytes are then read as UTF-8 as on every
// platform (a byte that is not UTF-8 becomes U+FFFD rather than a guessed character).
std::u16string serverHeaderText(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), bytes.data(), size, nullptr,
                        nullptr);
    return fromUtf8(bytes);
}

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle != nullptr) WinHttpCloseHandle(handle);
    }
};

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

DWORD milliseconds(long secondsValue) {
    const long long ms = static_cast<long long>(secondsValue) * 1000;
    return static_cast<DWORD>(std::clamp<long long>(ms, 1, std::numeric_limits<int32_t>::max()));
}

// What the status callback saw of one request: whether a connection stood and whether the
// request went out, and the flags of a failed certificate check.
struct Progress {
    bool connected = false;
    bool sent = false;
    DWORD secureFailure = 0;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* progress = reinterpret_cast<Progress*>(context);
    if (progress == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            progress->connected = true;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
            progress->sent = true;
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            if (info != nullptr && length >= sizeof(DWORD)) {
                progress->secureFailure = *static_cast<DWORD*>(info);
            }
            break;
        default:
            break;
    }
}

std::string certificateProblem(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
        return "the certificate is not issued by a trusted authority";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
        return "the certificate names another host";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
        return "the certificate has expired or is not valid yet";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the certificate was revoked";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the certificate is invalid";
    return "the certificate was not accepted";
}

// checkCertificate verifies the certificate a failed handshake received, as WinHTTP does, and
// gives the flags of what is wrong with it (0 when it is fine or there was none).
DWORD checkCertificate(HINTERNET request, const std::u16string& host) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (request == nullptr ||
        !WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        certificate == nullptr) {
        return 0;
    }
    DWORD flags = 0;
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara,
                                 0, nullptr, &chain)) {
        CertFreeCertificateContext(certificate);
        return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    }
    std::wstring name(host.begin(), host.end());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status)) {
        switch (static_cast<DWORD>(status.dwError)) {
            case 0:
                break;
            case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
            case static_cast<DWORD>(CERT_E_CHAINING):
                flags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
                break;
            case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
                flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
                break;
            case static_cast<DWORD>(CERT_E_EXPIRED):
                flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
                break;
            default:
                flags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
                break;
        }
    }
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(certificate);
    return flags;
}

// negotiateToken: the first token of a Negotiate context for HTTP/host from the user's
// credentials (a Kerberos ticket), in base64 as an Authorization header carries it; nothing
// when there is none to be had.
std::optional<std::string> negotiateToken(const std::u16string& host) {
    CredHandle credentials{};
    TimeStamp expiry{};
    wchar_t package[] = L"Negotiate";
    if (AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
                                  nullptr, &credentials, &expiry) != SEC_E_OK) {
        return std::nullopt;
    }
    std::wstring target = L"HTTP/" + wide(host);
    // A buffer of the package's largest token: Wine's Kerberos does not allocate one itself.
    ULONG room = 48 * 1024;
    PSecPkgInfoW info = nullptr;
    if (QuerySecurityPackageInfoW(package, &info) == SEC_E_OK && info != nullptr) {
        room = info->cbMaxToken;
        FreeContextBuffer(info);
    }
    std::string buffer(room, '\0');
    SecBuffer out{room, SECBUFFER_TOKEN, buffer.data()};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    CtxtHandle context{};
    ULONG attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials, nullptr, target.data(), ISC_REQ_MUTUAL_AUTH, 0, SECURITY_NATIVE_DREP, nullptr,
        0, &context, &outDesc, &attributes, &expiry);
    std::optional<std::string> token;
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && out.cbBuffer > 0) {
        token = buffer.substr(0, out.cbBuffer);
    }
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) DeleteSecurityContext(&context);
    FreeCredentialsHandle(&credentials);
    if (!token) return std::nullopt;
    return toUtf8(base64Text(*token));
}

// Where a failure happened decides the words for a closed connection.
enum class Phase { Sending, AwaitingAnswer, ReadingBody };

struct Failure {
    std::u16string message = Message::HttpCommunication;
    std::string detail;
};

}  // namespace

struct WinHttpDelegate::Handles {
    InternetHandle session;
    // The transfer timeout bounds the whole request, its redirects included.
    Clock::time_point deadline;
    std::unique_ptr<WireTrace> trace;  // null when no trace was asked for
};

WinHttpDelegate::WinHttpDelegate(const ConnectionSettings& settings)
    : Object(ClassTag::Connection),
      handles_(std::make_unique<Handles>()),
      settings_(withDefaults(settings)) {
    // The platform's proxy settings: the ones of the user's Internet options when they name a
    // proxy, otherwise WinHTTP's own (netsh winhttp; Wine also reads $http_proxy there).
    const std::wstring agent = wide(Wire::UserAgent);
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
    HINTERNET session = nullptr;
    if (WinHttpGetIEProxyConfigForCurrentUser(&user) && user.lpszProxy != nullptr) {
        session = WinHttpOpen(
            agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
            user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
    }
    for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
        if (text != nullptr) GlobalFree(text);
    }
    if (session == nullptr) {
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    // A missing session makes the next send fail with "http communication error".
    handles_->session.handle = session;
    if (session != nullptr) {
        const DWORD connectMs = milliseconds(settings_.connectTimeoutSeconds);
        const DWORD stallMs = milliseconds(settings_.stallTimeoutSeconds);
        WinHttpSetTimeouts(session, static_cast<int>(connectMs), static_cast<int>(connectMs),
                           static_cast<int>(stallMs), static_cast<int>(stallMs));
        WinHttpSetStatusCallback(session, &onStatus,
                                 WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                 0);
    }
    if (!settings_.traceTarget.empty()) {
        handles_->trace =
            std::make_unique<WireTrace>(settings_.traceTarget, settings_.traceBodyBytes);
        if (!handles_->trace->on()) handles_->trace.reset();
    }
}

WinHttpDelegate::~WinHttpDelegate() = default;

void WinHttpDelegate::setServiceOrigin(const std::u16string& url) {
    serviceOrigin_ = parseRequestText(url, RequestTarget{});
}

bool WinHttpDelegate::atServiceOrigin() const {
    return serviceOrigin_ && sameOrigin(target_, *serviceOrigin_);
}

bool WinHttpDelegate::asksForNegotiate() const {
    const ConnectionCredentials& c = settings_.credentials;
    if (status_ != 401 || !c.negotiate || c.basic || negotiating_ || !atServiceOrigin()) {
        return false;
    }
    return offersNegotiate(toUtf8(rawHeaders_));
}

bool WinHttpDelegate::open(const std::u16string& requestText) {
    target_ = parseRequestText(requestText, target_);
    headers_.clear();
    askedEncodings_.clear();
    rawHeaders_.clear();
    received_.clear();
    answered_ = false;
    status_ = 0;
    requestOpen_ = true;
    sendOnce_ = false;
    return true;
}

void WinHttpDelegate::sendOnce() {
    sendOnce_ = requestOpen_;
}

bool WinHttpDelegate::addHeader(const std::u16string& name, const std::u16string& value) {
    if (!requestOpen_) return false;
    checkHeaderLine(name, value);
    headers_.emplace_back(name, value);
    if (equalsIgnoringAsciiCase(name, u"Accept-Encoding")) {
        for (std::string& coding : codings(toUtf8(value)))
            askedEncodings_.push_back(std::move(coding));
    }
    return true;
}

bool WinHttpDelegate::send(const void* body, uint32_t length) {
    if (!requestOpen_) return false;
    RedirectReplay replay(target_);
    const std::vector<std::pair<std::u16string, std::u16string>> ownHeaders = headers_;
    bool stayedAtTheOrigin = true;
    handles_->deadline = Clock::now() + std::chrono::seconds(settings_.transferTimeoutSeconds);
    for (;;) {
        perform(body, length, replay.namedOrigin(target_));
        // A 401 means the request was not carried out, so it goes once more, with the ticket.
        if (asksForNegotiate()) {
            negotiating_ = true;
            perform(body, length, true);
        }
        if (redirectTarget_.empty()) return true;
        const std::optional<std::u16string> next = replay.next(target_, status_, redirectTarget_);
        if (!next) return true;
        // While the hops stay at the named service's origin the replay is the same request,
        // headers included; once a hop has left it they stay behind (they may carry the host's
        // credentials), as on every platform.
        open(*next);
        stayedAtTheOrigin = stayedAtTheOrigin && replay.namedOrigin(target_);
        if (stayedAtTheOrigin) {
            for (const auto& [name, value] : ownHeaders) addHeader(name, value);
        }
    }
}

void WinHttpDelegate::perform(const void* body, uint32_t length, bool namedOrigin) {
    redirectTarget_.clear();
    rawHeaders_.clear();
    received_.clear();
    answered_ = false;
    status_ = 0;
    if (handles_->session.handle == nullptr) throw Exception(Message::HttpCommunication);

    const auto started = Clock::now();
    const Clock::time_point deadline = handles_->deadline;
    const std::string hostPort = toUtf8(target_.host) + ":" + std::to_string(target_.port);
    Progress progress;
    Phase phase = Phase::Sending;
    std::string traceRequestHead;

    const auto elapsed = [&] {
        return seconds(std::chrono::duration<double>(Clock::now() - started).count());
    };
    // fail raises the error for a WinHTTP call that went wrong, in the words of every backend.
    InternetHandle connection;
    InternetHandle request;
    const auto fail = [&](DWORD error) {
        Failure f;
        // Wine hands some socket errors through as they are.
        if (error == WSAETIMEDOUT) error = ERROR_WINHTTP_TIMEOUT;
        if (error == WSAECONNREFUSED) error = ERROR_WINHTTP_CANNOT_CONNECT;
        if (error == WSAECONNRESET || error == WSAECONNABORTED)
            error = ERROR_WINHTTP_CONNECTION_ERROR;
        switch (error) {
            case ERROR_WINHTTP_TIMEOUT:
                if (Clock::now() >= deadline) {
                    const long s = std::min<long>(settings_.transferTimeoutSeconds, INT32_MAX);
                    f.message = appendInt(Wire::TransferTimedOut, static_cast<int32_t>(s)) + u" s";
                } else if (!progress.connected) {
                    f.detail = "timed out: no connection to " + hostPort +
                               " within the connect timeout of " +
                               std::to_string(settings_.connectTimeoutSeconds) + " s (after " +
                               elapsed() + ")";
                } else {
                    f.detail = "timed out: no data from " + hostPort +
                               " for the stall timeout of " +
                               std::to_string(settings_.stallTimeoutSeconds) + " s (after " +
                               elapsed() + ")";
                }
                break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                f.detail = "name not resolved: " + toUtf8(target_.host);
                break;
            case ERROR_WINHTTP_CANNOT_CONNECT:
                // WinHTTP names a refused and an unreachable host alike; a host that does not
                // answer at all runs into the connect timeout instead.
                f.detail = "connection refused by " + hostPort;
                break;
            case ERROR_WINHTTP_SECURE_FAILURE:
            case ERROR_WINHTTP_SECURE_INVALID_CA:
            case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            case ERROR_WINHTTP_SECURE_INVALID_CERT:
                f.detail =
                    "TLS verification failed: " + certificateProblem(progress.secureFailure) +
                    " (" + hostPort + ")";
                break;
            case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
                // Wine ends a handshake whose certificate check failed with this error; the
                // check's flags, when they came, say what it was.
                if (progress.secureFailure == 0)
                    progress.secureFailure = checkCertificate(request.handle, target_.host);
                if (progress.secureFailure != 0) {
                    f.detail =
                        "TLS verification failed: " + certificateProblem(progress.secureFailure) +
                        " (" + hostPort + ")";
                    break;
                }
                f.detail = "TLS handshake failed with " + hostPort + " (WinHTTP error " +
                           std::to_string(error) + ")";
                break;
            case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
                f.message = Wire::ResponseTooLarge;
                f.detail = "answer too large: more than " +
                           std::to_string(settings_.maxResponseBytes) + " bytes";
                break;
            case ERROR_WINHTTP_CONNECTION_ERROR:
            case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
                if (phase == Phase::Sending && !progress.sent) {
                    f.detail = "connection closed while sending the request to " + hostPort;
                } else if (phase == Phase::ReadingBody) {
                    f.detail = "connection closed before the whole answer by " + hostPort;
                } else {
                    f.detail = "connection closed before an answer by " + hostPort;
                }
                break;
            default:
                f.detail = "transfer failed: WinHTTP error " + std::to_string(error);
                break;
        }
        if (handles_->trace) {
            handles_->trace->finish(f.detail.empty() ? toUtf8(f.message) : f.detail);
        }
        received_.clear();
        rawHeaders_.clear();
        Exception failure(f.message);
        failure.detail = fromUtf8(f.detail);
        if (sendOnce_ && (progress.sent || phase != Phase::Sending)) {
            failure.message += Wire::MayHaveBeenApplied;
            failure.mayHaveBeenApplied = true;
        }
        throw failure;
    };
    const auto tooLarge = [&] {
        Exception failure(Wire::ResponseTooLarge);
        failure.detail = fromUtf8("answer too large: more than " +
                                  std::to_string(settings_.maxResponseBytes) + " bytes");
        if (handles_->trace) handles_->trace->finish(toUtf8(failure.detail));
        received_.clear();
        rawHeaders_.clear();
        throw failure;
    };

    std::wstring host = wide(target_.host);
    if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
        host = host.substr(1, host.size() - 2);
    connection.handle = WinHttpConnect(handles_->session.handle, host.c_str(),
                                       static_cast<INTERNET_PORT>(target_.port), 0);
    if (connection.handle == nullptr) fail(GetLastError());
    const std::wstring method = wide(target_.method);
    const std::wstring path = wide(fromUtf8(encodePath(target_.path)));
    // The path is sent as encodePath made it; WinHTTP must not encode it a second time.
    request.handle =
        WinHttpOpenRequest(connection.handle, method.c_str(), path.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                               (target_.secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.handle == nullptr) fail(GetLastError());

    // Redirects are this class's to replay, never WinHTTP's: Wine's WinHTTP turns a POST into
    // a GET on 301 and 302 and follows a 303 badly. A hop to another origin goes without the
    // named service's cookies and keeps none of its own.
    // Nor does WinHTTP answer a 401 on its own: the caller sees the challenge, as on Linux.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    if (!namedOrigin) features |= WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The header block counts against the size cap, as the body does, not WinHTTP's 64 KB.
    DWORD headerBound = static_cast<DWORD>(
        std::min<uint64_t>(settings_.maxResponseBytes, std::numeric_limits<DWORD>::max()));
    WinHttpSetOption(request.handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerBound,
                     sizeof headerBound);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&progress);
    WinHttpSetOption(request.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);

    // Given credentials go with the first request, and to the service's origin only. ~/.netrc,
    // the Linux connection's other source, is not a Windows convention and is not read.
    auto lines = headers_;
    const ConnectionCredentials& credentials = settings_.credentials;
    if (credentials.basic && namedOrigin && atServiceOrigin()) {
        lines.emplace_back(u"Authorization", basicAuthorization(credentials));
    } else if (negotiating_ && namedOrigin && atServiceOrigin()) {
        // The service asked for Negotiate once, so every later request carries a token of the
        // user's ticket at once instead of being refused first. Without a ticket none goes and
        // the service's refusal stands.
        if (const std::optional<std::string> token = negotiateToken(target_.host)) {
            lines.emplace_back(u"Authorization", u"Negotiate " + fromUtf8(*token));
        }
    }
    for (const auto& [name, value] : lines) {
        const std::wstring line = wide(name + u": " + value);
        if (!WinHttpAddRequestHeaders(request.handle, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
            throw Exception(Message::HttpHeaders);
        }
    }

    // The stall timeout never outlasts what is left of the transfer timeout.
    const auto boundReceive = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const long long leftMs = std::max<long long>(left.count(), 1);
        const DWORD ms = static_cast<DWORD>(
            std::min<long long>(leftMs, milliseconds(settings_.stallTimeoutSeconds)));
        WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&ms),
                         sizeof ms);
        WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                         const_cast<DWORD*>(&ms), sizeof ms);
    };
    boundReceive();

    const BOOL sent = WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                         const_cast<void*>(body), body != nullptr ? length : 0,
                                         body != nullptr ? length : 0, 0);
    if (!sent) fail(GetLastError());
    progress.sent = true;
    phase = Phase::AwaitingAnswer;
    if (handles_->trace) {
        DWORD size = 0;
        WinHttpQueryHeaders(
            request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS,
            WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (size > 0 &&
            WinHttpQueryHeaders(
                request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS,
                WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            handles_->trace->requestHeaders(toUtf8(fromWide(text.data(), size / sizeof(wchar_t))));
        }
        if (body != nullptr && length > 0) {
            handles_->trace->requestBody(std::string_view(static_cast<const char*>(body), length));
        }
    }
    if (!WinHttpReceiveResponse(request.handle, nullptr)) fail(GetLastError());

    DWORD size = 0;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size / sizeof(wchar_t) > settings_.maxResponseBytes) tooLarge();
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size == 0 || !WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                          WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                          WINHTTP_NO_HEADER_INDEX)) {
        fail(GetLastError());
    }
    rawHeaders_ = serverHeaderText(raw.data(), size / sizeof(wchar_t));
    if (handles_->trace) handles_->trace->responseHeaders(toUtf8(rawHeaders_));

    DWORD status = 0;
    DWORD statusSize = sizeof status;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                        WINHTTP_NO_HEADER_INDEX);

    // An encoding nobody asked for is refused on its header, before any byte is read.
    const std::string headerText = toUtf8(rawHeaders_);
    for (size_t start = 0; start < headerText.size();) {
        size_t end = headerText.find('\n', start);
        if (end == std::string::npos) end = headerText.size();
        if (const auto coding = refusedCoding(
                std::string_view(headerText).substr(start, end - start), askedEncodings_)) {
            const std::u16string message = Wire::EncodingRefused + fromUtf8(*coding);
            if (handles_->trace) handles_->trace->finish(toUtf8(message));
            rawHeaders_.clear();
            throw Exception(message);
        }
        start = end + 1;
    }

    std::optional<uint64_t> announced;
    {
        wchar_t text[32] = {};
        DWORD textSize = sizeof text;
        if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH,
                                WINHTTP_HEADER_NAME_BY_INDEX, text, &textSize,
                                WINHTTP_NO_HEADER_INDEX)) {
            uint64_t value = 0;
            bool digits = false;
            for (const wchar_t* c = text; *c != L'\0'; ++c) {
                if (*c < L'0' || *c > L'9') break;
                digits = true;
                value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(*c - L'0'),
                                           std::numeric_limits<uint64_t>::max() / 20);
            }
            if (digits) announced = value;
        }
    }
    if (announced && *announced > settings_.maxResponseBytes) tooLarge();
    if (announced) received_.reserve(static_cast<size_t>(*announced));

    phase = Phase::ReadingBody;
    const bool noBody = target_.method == u"HEAD" || status == 204 || status == 304;
    std::string chunk;
    while (!noBody) {
        if (Clock::now() >= deadline) fail(ERROR_WINHTTP_TIMEOUT);
        boundReceive();
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.handle, &available)) fail(GetLastError());
        if (available == 0) break;
        if (received_.size() + available > settings_.maxResponseBytes) tooLarge();
        chunk.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request.handle, chunk.data(), available, &read)) fail(GetLastError());
        if (read == 0) break;
        received_.append(chunk.data(), read);
    }
    if (!noBody && announced && received_.size() < *announced) fail(ERROR_WINHTTP_CONNECTION_ERROR);
    if (handles_->trace) {
        handles_->trace->responseBody(received_);
        handles_->trace->finish({});
    }

    answered_ = true;
    status_ = static_cast<long>(status);
    if (isRedirectStatus(status_)) {
        DWORD locationSize = 0;
        WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &locationSize, WINHTTP_NO_HEADER_INDEX);
        std::wstring location(locationSize / sizeof(wchar_t) + 1, L'\0');
        if (locationSize > 0 && WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_LOCATION,
                                                    WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                                                    &locationSize, WINHTTP_NO_HEADER_INDEX)) {
            redirectTarget_ = resolveLocation(
                serverHeaderText(location.data(), locationSize / sizeof(wchar_t)), target_);
        }
    }
}

bool WinHttpDelegate::readHeaders(HeaderMap& headers) {
    if (!requestOpen_) return false;
    headers.clear();
    parseHeaderLines(rawHeaders_, headers);
    joinChallenges(toUtf8(rawHeaders_), headers);
    headers[Header::Status] = answered_ ? appendInt(u"", static_cast<int32_t>(status_)) : u"";
    return true;
}

bool WinHttpDelegate::readBody(void* buffer, uint32_t& size) {
    if (!requestOpen_) return false;
    handOutBody(received_, bodyChunks_, buffer, size);
    return true;
}

bool WinHttpDelegate::takeBody(std::string& bytes) {
    if (!requestOpen_) return false;
    bytes = std::move(received_);
    received_.clear();
    bodyChunks_.clear();
    return true;
}

std::u16string WinHttpDelegate::getRequestLine() const {
    return requestLine(target_);
}

std::unique_ptr<ConnectionDelegate> makeConnection(const ConnectionSettings& settings) {
    return std::make_unique<WinHttpDelegate>(settings);
}

}  // namespace OData
