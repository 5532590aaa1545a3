// The rules of a connection that do not depend on the HTTP library under it, shared by the
// platform backends so that a caller sees the same behaviour on each: how a request text is
// read, which header lines are refused, which encodings, and where a redirect may lead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/ConnectionDelegate.h"
#include "transport/HttpTypes.h"

namespace OData {

// withDefaults fills the settings left at zero (connect 30 s, stall 60 s, transfer 900 s, 2 GiB)
// and bounds the others: the transfer timeout to thirty years (as good as none, and the clock
// arithmetic and a 32-bit long hold it), the size to what a 32-bit count plus a terminating
// zero can hand out.
ConnectionSettings withDefaults(ConnectionSettings settings);

// requestBodyLength: the length a connection is given for a request body, which it takes in 32
// bits. A larger body is refused (Exception, "request too large") before anything goes out: cut
// to its low 32 bits it would go out as a shorter body the service could take for the whole.
uint32_t requestBodyLength(size_t bytes);

// RequestTarget is what `open` reads out of a request text.
struct RequestTarget {
    std::u16string method = u"GET";
    bool secure = false;
    std::u16string host;
    int32_t port = 80;
    std::u16string path = u"/";
};

// parseRequestText reads method, scheme, host, port and path; a text beginning with "/" keeps
// everything but the path from `previous`. User information before an "@" of the authority is
// skipped.
RequestTarget parseRequestText(std::u16string_view text, const RequestTarget& previous);

// sameOrigin: scheme, host (without case) and port agree.
bool sameOrigin(const RequestTarget& a, const RequestTarget& b);

// carriesNoAction: GET and HEAD, the methods that may follow a redirect anywhere.
bool carriesNoAction(std::u16string_view method);

bool isRedirectStatus(long status);

// encodePath gives the path as it goes on the wire: as given, except for the bytes a request
// target cannot carry raw (a blank or a non-ASCII character in a server's link), which are
// percent-encoded. "#" would be cut off as a fragment.
std::string encodePath(std::u16string_view path);

// checkHeaderLine raises "Can't set or read http headers" for a name or value that would not
// stay one header line (a break in it would add headers of the caller's choosing).
void checkHeaderLine(std::u16string_view name, std::u16string_view value);

// codings splits a coding list ("gzip, chunked", "br;q=0.5") into lower-case names.
std::vector<std::string> codings(std::string_view list);

// refusedCoding returns the first coding of a Content-Encoding or Transfer-Encoding header line
// that the request did not ask for (`asked`: what its Accept-Encoding named); nothing for other
// lines. Such an answer is refused before any byte of it is decoded.
std::optional<std::string> refusedCoding(std::string_view line,
                                         const std::vector<std::string>& asked);

// joinChallenges: a service that offers several schemes may send a challenge line for each
// (Negotiate, then Basic); the map keeps one value per name, so the WWW-Authenticate and
// Proxy-Authenticate lines of the raw block are joined there as one list.
void joinChallenges(std::string_view rawHeaders, HeaderMap& headers);

// offersNegotiate: a WWW-Authenticate line of the raw block names Negotiate (each challenge may
// have a line of its own, or share one, comma-separated).
bool offersNegotiate(std::string_view rawHeaders);

// base64Text: bytes in base64 (standard alphabet, padded), as HTTP headers carry them.
std::u16string base64Text(std::string_view bytes);

// basicAuthorization: the value of an Authorization header for Basic with these credentials.
std::u16string basicAuthorization(const ConnectionCredentials& credentials);

// resolveLocation makes a Location header absolute against the request it answered.
std::u16string resolveLocation(std::u16string_view location, const RequestTarget& request);

// RedirectReplay decides, hop by hop, where a redirected request goes next: the same method and
// body, at most MaxRedirects times, only to http or https, never from https to plain http, and
// an action (a method other than GET or HEAD) never to another origin than the one named.
// handOutBody is the two-call body read of every connection: with a null buffer the body moves
// from `received` to `held` and `size` becomes its length plus one (a second query finds
// nothing more, as a stream read to its end); with a buffer at most `size` bytes of `held` are
// copied, the last of them a terminating zero, and `size` becomes the count of body bytes.
void handOutBody(std::string& received, std::string& held, void* buffer, uint32_t& size);

// requestLine: method, blank, scheme "://" host ":" port path.
std::u16string requestLine(const RequestTarget& target);

class RedirectReplay {
public:
    static constexpr int MaxRedirects = 10;

    explicit RedirectReplay(const RequestTarget& first) : first_(first), wasSecure_(first.secure) {}

    // next takes the absolute Location of an answer `status` to `current` and gives the request
    // text to open for the next hop, or nothing when the answer stands (a 303 to an action:
    // the action was carried out and is not repeated). A refused hop raises.
    std::optional<std::u16string> next(const RequestTarget& current, long status,
                                       std::u16string_view location);

    // namedOrigin: `target` is the origin of the first request (cookies go only there).
    bool namedOrigin(const RequestTarget& target) const { return sameOrigin(target, first_); }

private:
    RequestTarget first_;
    bool wasSecure_;
    int replays_ = 0;
};

}  // namespace OData
