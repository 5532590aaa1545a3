/*
 * Turns request texts, raw header blocks and redirect answers into parsed values, and raises or
 * reports what a connection must not send or follow; no network call is made here. A request text
 * is parsed into a RequestTarget, and that value then feeds the request line, the resolving of a
 * Location, the origin comparison and the redirect checks. A Location has to be made absolute by
 * resolveLocation before RedirectReplay::next gets it, because next refuses text without an http
 * or https scheme. Apart from RedirectReplay, which remembers the first target, the hop count and
 * whether https was ever used, the functions keep nothing between calls; handOutBody works on two
 * strings its caller owns.
 */
#include "transport/ConnectionRules.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "model/Exception.h"
#include "model/Text.h"
#include "transport/HttpTypes.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return out;
}

// The back also loses CR and LF: headerValues cuts lines at LF, which leaves the CR of a CRLF on
// the value. The result is a view into the caller's text and lives no longer than it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
    return text;
}

// hasScheme: the text begins with "scheme:" as URLs spell one (a letter, then letters, digits,
// "+", "-" or ".").
bool hasScheme(std::u16string_view text) {
    const size_t colon = text.find(u':');
    // A colon found past position 0 also proves the text is not empty, which text[0] below relies
    // on.
    if (colon == 0 || colon == std::u16string_view::npos) return false;
    const auto letter = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (!letter(text[0])) return false;
    // A "/" before the colon fails this test, so "a/b:c" is a relative path and not a URL with a
    // scheme.
    return std::all_of(
        text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [&](char16_t c) {
            return letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        });
}

// headerValues: the values of every line of a raw header block named `name` (in any case).
std::vector<std::string_view> headerValues(std::string_view block, std::string_view name) {
    std::vector<std::string_view> values;
    while (!block.empty()) {
        // The last line may lack its LF; find then gives npos, and the bound turns that into the
        // end of the block. The same bound below keeps remove_prefix inside the view.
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

}  // namespace

void joinChallenges(std::string_view rawHeaders, HeaderMap& headers) {
    for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
        const std::vector<std::string_view> values = headerValues(rawHeaders, name);
        // With a single line there is nothing to join, and the map entry stays as it is.
        if (values.size() < 2) continue;
        std::string joined;
        for (const std::string_view value : values) {
            joined += (joined.empty() ? "" : ", ") + std::string(value);
        }
        // Only entries already in the map are rewritten; a name found in the raw block but not in
        // the map is not added.
        for (auto& [key, value] : headers) {
            if (equalsIgnoringAsciiCase(key, fromUtf8(name))) value = fromUtf8(joined);
        }
    }
}

bool offersNegotiate(std::string_view rawHeaders) {
    for (std::string_view value : headerValues(rawHeaders, "www-authenticate")) {
        while (!value.empty()) {
            const size_t comma = std::min(value.find(','), value.size());
            const std::string scheme = lowered(trimmed(value.substr(0, comma)));
            // The blank after the name admits a challenge with a token ("Negotiate abc") while a
            // longer scheme name that merely begins the same way does not match.
            if (scheme == "negotiate" || scheme.starts_with("negotiate ")) return true;
            value.remove_prefix(std::min(comma + 1, value.size()));
        }
    }
    return false;
}

// User "a" with password "b" encodes "a:b" and gives "Basic YTpi".
std::u16string basicAuthorization(const ConnectionCredentials& credentials) {
    return u"Basic " + base64Text(credentials.user + ":" + credentials.password);
}

std::u16string base64Text(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    // Three bytes become one 24-bit group, written as four 6-bit digits; missing bytes count as
    // zero bits and their digits become "=". The single byte "M" (0x4D) gives group 0x4D0000,
    // digits 19 and 16, so "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // The cast through unsigned char matters where char is signed: a byte from 0x80 up would
        // otherwise be sign-extended and spill ones over the whole group.
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += static_cast<char16_t>(alphabet[(group >> 18) & 63]);
        out += static_cast<char16_t>(alphabet[(group >> 12) & 63]);
        out += left > 1 ? static_cast<char16_t>(alphabet[(group >> 6) & 63]) : u'=';
        out += left > 2 ? static_cast<char16_t>(alphabet[group & 63]) : u'=';
    }
    return out;
}

uint32_t requestBodyLength(size_t bytes) {
    if (bytes > std::numeric_limits<uint32_t>::max()) throw Exception(Wire::RequestTooLarge);
    return static_cast<uint32_t>(bytes);
}

ConnectionSettings withDefaults(ConnectionSettings settings) {
    // Negative timeouts are treated like zero and get the default as well.
    if (settings.connectTimeoutSeconds <= 0) settings.connectTimeoutSeconds = 30;
    if (settings.stallTimeoutSeconds <= 0) settings.stallTimeoutSeconds = 60;
    if (settings.transferTimeoutSeconds <= 0) settings.transferTimeoutSeconds = 900;
    settings.transferTimeoutSeconds = std::min(settings.transferTimeoutSeconds, 1'000'000'000L);
    if (settings.maxResponseBytes == 0) settings.maxResponseBytes = uint64_t{2} << 30;
    // One below the 32-bit maximum, because handOutBody reports the body length plus one in a
    // uint32_t; a body of 4294967295 bytes would wrap that to 0.
    settings.maxResponseBytes =
        std::min<uint64_t>(settings.maxResponseBytes, std::numeric_limits<uint32_t>::max() - 1);
    return settings;
}

// For the body "abc" the size query gives 4. A copy with size 4 then writes "abc" and a zero and
// sets size to 3; a copy with size 3 writes "ab" and a zero and sets size to 2. Copies do not
// advance: each starts again at the beginning of the held body.
void handOutBody(std::string& received, std::string& held, void* buffer, uint32_t& size) {
    if (buffer == nullptr) {
        held = std::move(received);
        // A moved-from string has an unspecified value, so it is emptied explicitly. A second size
        // query therefore replaces the held body with an empty one and reports 1; copy the body
        // out before asking again.
        received.clear();
        size = static_cast<uint32_t>(held.size() + 1);
        return;
    }
    // Without room for even the terminating zero nothing is written; size - 1 below would also
    // wrap.
    if (size == 0) return;
    const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(size, held.size()));
    auto* bytes = static_cast<char*>(buffer);
    std::memcpy(bytes, held.data(), copied);
    if (copied < size) {
        bytes[copied] = '\0';
        size = copied;
    } else {
        // The buffer was filled to its end, so the last copied byte gives way to the terminating
        // zero.
        bytes[size - 1] = '\0';
        size = size - 1;
    }
}

// The port is written even when it is the scheme's default, so the text does not depend on how the
// URL was spelled.
std::u16string requestLine(const RequestTarget& target) {
    return target.method + u" " + (target.secure ? u"https://" : u"http://") + target.host + u":" +
           appendInt(u"", target.port) + target.path;
}

RequestTarget parseRequestText(std::u16string_view text, const RequestTarget& previous) {
    RequestTarget t = previous;
    if (!text.empty() && text.front() == u'/') {
        t.path = std::u16string(text);
    } else {
        std::u16string_view url = text;
        // The comparison is case-sensitive: only a text beginning with lower-case "http" is read
        // as a bare URL, others start with the method.
        if (!text.starts_with(u"http")) {
            // Without a blank the whole text is the method and the URL is empty, which leaves an
            // empty host, port 80 and path "/".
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
            // Only the exact spelling "https" sets secure, which is why RedirectReplay::next
            // lowers the scheme before parsing.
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

bool sameOrigin(const RequestTarget& a, const RequestTarget& b) {
    return a.secure == b.secure && a.port == b.port && equalsIgnoringAsciiCase(a.host, b.host);
}

// The match is exact in case; a method spelled "get" counts as an action and falls under the
// stricter redirect rules.
bool carriesNoAction(std::u16string_view method) {
    return method == Wire::MethodGet || method == u"HEAD";
}

// Other 3xx answers, such as 304, are not redirects to follow.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Works on the UTF-8 bytes, so "é" becomes "%C3%A9". "%" itself passes, which keeps an already
// encoded "%20" from being encoded twice.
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

// A colon or blank is refused in the name only, where it would move the border between name and
// value; a value may hold both and may be empty.
void checkHeaderLine(std::u16string_view name, std::u16string_view value) {
    const auto bad = [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), bad) ||
        std::any_of(value.begin(), value.end(), bad) || name.find(u':') != std::u16string::npos ||
        name.find(u' ') != std::u16string::npos) {
        throw Exception(Message::HttpHeaders);
    }
}

// Order and duplicates are kept, parameters and empty items dropped: "br;q=0.5, , GZIP" gives "br"
// and "gzip".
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

// The names in `asked` must be lower case, since they are compared exactly with lowered ones.
std::optional<std::string> refusedCoding(std::string_view line,
                                         const std::vector<std::string>& asked) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = lowered(trimmed(line.substr(0, colon)));
    const bool transfer = name == "transfer-encoding";
    if (!transfer && name != "content-encoding") return std::nullopt;
    for (const std::string& coding : codings(line.substr(colon + 1))) {
        if (coding == "identity" || (transfer && coding == "chunked")) continue;
        // What was asked for counts for Content-Encoding alone: with "gzip" asked,
        // "Transfer-Encoding: gzip, chunked" still returns "gzip".
        if (!transfer && std::find(asked.begin(), asked.end(), coding) != asked.end()) continue;
        return coding;
    }
    return std::nullopt;
}

std::u16string resolveLocation(std::u16string_view location, const RequestTarget& request) {
    if (hasScheme(location)) {
        // Schemes are compared without case; the lower-case spelling is the one shown.
        std::u16string absolute(location);
        for (size_t i = 0; i < absolute.size() && absolute[i] != u':'; ++i) {
            if (absolute[i] >= u'A' && absolute[i] <= u'Z')
                absolute[i] = char16_t(absolute[i] + 32);
        }
        return absolute;
    }
    const std::u16string scheme = request.secure ? u"https:" : u"http:";
    // Has to come before the test for a single "/", which "//other/x" would pass too and so end up
    // as a path on the request's own host.
    if (location.starts_with(u"//")) return scheme + std::u16string(location);
    const std::u16string origin =
        scheme + u"//" + request.host + u":" + appendInt(u"", request.port);
    if (location.starts_with(u"/")) return origin + std::u16string(location);
    // Relative to the request's path: its query is dropped, and so is its last segment unless
    // the location is a query of its own.
    std::u16string base = request.path.substr(0, request.path.find(u'?'));
    // For a request path "/a/b?x=1", the location "c" gives "/a/c" and "?y=2" gives "/a/b?y=2".
    if (!location.starts_with(u"?")) base = base.substr(0, base.rfind(u'/') + 1);
    return origin + base + std::u16string(location);
}

std::optional<std::u16string> RedirectReplay::next(const RequestTarget& current, long status,
                                                   std::u16string_view location) {
    // 303 answers a request that was carried out and points at its result; an action is not
    // repeated for it, so the answer stands for the caller to read.
    if (status == 303 && !carriesNoAction(current.method)) return std::nullopt;
    // Ten hops are allowed and the eleventh raises. The 303 that stands returned earlier and uses
    // up no hop.
    if (replays_ == MaxRedirects) {
        Exception error(Message::HttpCommunication);
        error.detail = u"more than " + appendInt(u"", MaxRedirects) + u" redirects";
        throw error;
    }
    ++replays_;
    if (!startsWithIgnoringAsciiCase(location, u"http://") &&
        !startsWithIgnoringAsciiCase(location, u"https://")) {
        const size_t scheme = location.find(u':');
        throw Exception(
            Wire::RedirectSchemeRefused +
            std::u16string(scheme == std::u16string_view::npos ? u"" : location.substr(0, scheme)));
    }
    // The parser reads the scheme case-sensitively; the check above did not.
    const std::u16string normalised =
        (startsWithIgnoringAsciiCase(location, u"https://") ? u"https://" : u"http://") +
        std::u16string(location.substr(location.find(u"://") + 3));
    // The method is carried over for each status that is followed, so a POST answered with 301 or
    // 302 stays a POST.
    const RequestTarget hop = parseRequestText(current.method + u" " + normalised, current);
    // Built from the parsed hop, so user information in the location's authority does not reach
    // the error text.
    const std::u16string shown = (hop.secure ? u"https://" : u"http://") + hop.host + u":" +
                                 appendInt(u"", hop.port) + hop.path;
    // Looks at the whole chain, not just the last hop: after http to https, a step back to http is
    // refused although the first request was plain.
    if (wasSecure_ && !hop.secure) throw Exception(Wire::RedirectDowngradeRefused + shown);
    // The body, and the action it asks for, are the named service's only.
    if (!carriesNoAction(current.method) && !sameOrigin(hop, first_)) {
        throw Exception(Wire::RedirectActionRefused + shown);
    }
    // Set only once the hop has passed the checks, and never reset for the life of the object.
    wasSecure_ = wasSecure_ || hop.secure;
    return current.method + u" " + normalised;
}

}  // namespace OData
