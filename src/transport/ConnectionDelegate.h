// The connection as the request manager sees it: the only place that touches the network.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/HttpTypes.h"

namespace OData {

// The credentials the connection adds itself. They go only to the origin named by
// setServiceOrigin, never to another one (a redirect's, a media link's), and curl's netrc and
// Negotiate are asked only when that origin answers 401 for them.
struct ConnectionCredentials {
    bool basic = false;  // user and password are given: Basic on every request to the service
    std::string user;
    std::string password;
    bool netrc = true;      // $NETRC: ~/.netrc answers a Basic challenge
    bool negotiate = true;  // $NEGOTIATE: the user's Kerberos ticket answers a Negotiate one
};

// CsrfMode: when changes carry SAP Gateway's CSRF token. Auto fetches one once the service
// has sent the header on any answer (a 403 "Required" included).
enum class CsrfMode { Auto, On, Off };

// Timeouts and limits of one connection, taken from the context's environment by the request
// manager. Zero keeps the default.
struct ConnectionSettings {
    long connectTimeoutSeconds = 0;   // $CONNECT_TIMEOUT
    long stallTimeoutSeconds = 0;     // $STALL_TIMEOUT: under a byte a second on average this long
    long transferTimeoutSeconds = 0;  // $TRANSFER_TIMEOUT: the whole request, redirects included
    uint64_t maxResponseBytes = 0;    // $MAX_RESPONSE_BYTES
    std::string traceTarget;          // $TRACE: "stderr", or a file the wire trace is added to
    uint64_t traceBodyBytes = 0;      // $TRACE_BODY_BYTES: how much of each body the trace shows
    ConnectionCredentials credentials;

    CsrfMode csrf = CsrfMode::Auto;  // $CSRF_TOKEN
    // $TUNNEL_METHODS: MERGE, PUT and DELETE outside a batch go as POST with X-HTTP-Method, for
    // proxies that pass only GET and POST.
    bool tunnelMethods = false;
};

// ConnectionDelegate is driven in a fixed order per request: open, addHeader..., send,
// readHeaders, readBody (size query, then the copy). Failures raise OData::Exception
// "http communication error"; operations without an open request return false.
class ConnectionDelegate {
public:
    virtual ~ConnectionDelegate() = default;

    // open parses "METHOD URL", a URL alone (GET), or a path beginning with "/" (same server).
    virtual bool open(const std::u16string& requestText) = 0;
    // setServiceOrigin names the service root whose origin (scheme, host, port) alone gets the
    // connection's credentials; until it is called none are sent.
    virtual void setServiceOrigin(const std::u16string& url) { (void)url; }
    // addHeader adds one header line; a header already present is added again, not replaced.
    virtual bool addHeader(const std::u16string& name, const std::u16string& value) = 0;
    // readHeaders fills the raw header block, the status line as a name, and "$status".
    virtual bool readHeaders(HeaderMap& headers) = 0;
    // sendOnce marks the open request as one that must not reach the service twice (a batch that
    // changes data): no transport retry repeats it, and a failure after it went out carries
    // Exception::mayHaveBeenApplied.
    virtual void sendOnce() {}
    virtual bool send(const void* body, uint32_t length) = 0;
    // readBody with a null buffer stores the body size in `size`; with a buffer it copies
    // at most `size` bytes.
    virtual bool readBody(void* buffer, uint32_t& size) = 0;
    // takeBody is the size query and the copy in one: the whole body, handed over. A backend
    // that holds the body in one buffer gives that buffer instead of a copy, so a large media
    // resource is held once.
    virtual bool takeBody(std::string& bytes) {
        uint32_t size = 0;
        bytes.clear();
        if (!readBody(nullptr, size)) return false;
        if (size <= 1) return true;
        bytes.resize(size);
        readBody(bytes.data(), size);
        bytes.resize(size);
        return true;
    }
    // getRequestLine: method, blank, scheme "://" host ":" port path of the current request.
    virtual std::u16string getRequestLine() const = 0;
};

// makeConnection creates the platform's connection (libcurl on this platform).
std::unique_ptr<ConnectionDelegate> makeConnection(const ConnectionSettings& settings = {});

}  // namespace OData
