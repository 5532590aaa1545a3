/*
 * Settles which credentials go with a connection and tells whether a request stays at the
 * service's origin. splitUserInfo runs first, because readCredentials takes its result as the
 * fallback for the environment's Basic user and password. goesToService is independent of both: it
 * reduces the two URLs to a normalized origin and compares the texts.
 */
#include "core/ServiceCredentials.h"

#include "core/EnvironmentKeys.h"
#include "model/Exception.h"
#include "model/Text.h"

namespace OData {
namespace {

namespace Text {
inline const std::u16string BadEscape =
    u"the user information of the service URL holds a malformed percent escape";
inline const std::u16string PasswordWithoutUser = u"$BASIC_PASSWORD is set without $BASIC_USER";
inline const std::u16string ColonInUser =
    u"a Basic user name cannot hold \":\" (the password follows the first one)";
inline const std::u16string ControlInCredentials =
    u"the Basic user name or password holds a control character";
inline const std::u16string BasicAndBearer =
    u"both Basic credentials and a bearer token are given; the service gets one kind only";
// Goes between the variable's key and the rejected value, hence the blanks at both ends.
inline const std::u16string BadSwitch = u" expects \"on\" or \"off\": ";
}  // namespace Text

// Returns -1 for a character that is no hex digit, which percentDecoded uses as its error mark.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// percentDecoded turns "%XX" into its byte; the bytes are UTF-8 as the URL's text is.
std::string percentDecoded(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += toUtf8(text.substr(i, 1));
            continue;
        }
        // Both digits must lie inside the text: "%4" fails the bound and raises. A valid high
        // digit implies that i + 2 is in range, so the low digit is read only then. "%3A" gives 3
        // * 16 + 10 = 58, the byte for ":".
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(text[i + 2]);
        if (low < 0) throw Exception(Text::BadEscape);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A missing key and an empty value look the same to callers, so an empty $BASIC_USER falls back to
// the URL.
std::u16string valueOf(const std::map<std::u16string, std::u16string>& environment,
                       const std::u16string& key) {
    const auto found = environment.find(key);
    return found == environment.end() ? std::u16string() : found->second;
}

bool readSwitch(const std::map<std::u16string, std::u16string>& environment,
                const std::u16string& key) {
    const std::u16string value = valueOf(environment, key);
    // An unset or empty switch counts as on; turning it off takes an explicit "off", in upper or
    // lower case.
    if (value.empty() || equalsIgnoringAsciiCase(value, u"on")) return true;
    if (equalsIgnoringAsciiCase(value, u"off")) return false;
    throw Exception(key + Text::BadSwitch + value);
}

bool hasControlCharacter(std::string_view text) {
    for (const char c : text) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// originOf: "scheme://host:port" in lower case with the scheme's port written out; empty for a
// text that is no absolute URL.
std::u16string originOf(std::u16string_view url) {
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string_view::npos) return {};
    const size_t start = scheme + 3;
    // Without a path, query or fragment the count is npos - start, which substr cuts to the end of
    // the text.
    std::u16string_view authority = url.substr(start, url.find_first_of(u"/?#", start) - start);
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::u16string origin = toLower(url.substr(0, start)) + toLower(authority);
    const size_t close = authority.rfind(u']');
    const size_t colon = authority.rfind(u':');
    if (colon == std::u16string_view::npos ||
        (close != std::u16string_view::npos && colon < close)) {
        origin += toLower(url.substr(0, scheme)) == u"https" ? u":443" : u":80";
    }
    return origin;
}

}  // namespace

bool goesToService(std::u16string_view requestLine, std::u16string_view serviceUrl) {
    const size_t blank = requestLine.find(u' ');
    const std::u16string_view target =
        blank == std::u16string_view::npos ? requestLine : requestLine.substr(blank + 1);
    if (target.find(u"://") == std::u16string_view::npos) return true;
    const std::u16string origin = originOf(target);
    return !origin.empty() && origin == originOf(serviceUrl);
}

UrlWithoutUserInfo splitUserInfo(const std::u16string& url) {
    UrlWithoutUserInfo split;
    split.url = url;
    const size_t scheme = url.find(u"://");
    if (scheme == std::u16string::npos) return split;
    const size_t start = scheme + 3;
    const size_t end = std::min(url.find_first_of(u"/?#", start), url.size());
    const size_t at = url.rfind(u'@', end == start ? start : end - 1);
    if (at == std::u16string::npos || at < start) return split;
    const std::u16string_view info = std::u16string_view(url).substr(start, at - start);
    const size_t colon = info.find(u':');
    split.hasUserInfo = true;
    // Decoding follows the split, so an escaped colon does not separate user from password.
    // Without a colon, substr takes the whole text as the user.
    split.user = percentDecoded(info.substr(0, colon));
    if (colon != std::u16string_view::npos) split.password = percentDecoded(info.substr(colon + 1));
    split.url = url.substr(0, start) + url.substr(at + 1);
    return split;
}

void readCredentials(const std::map<std::u16string, std::u16string>& environment,
                     const UrlWithoutUserInfo& fromUrl, bool hasBearer,
                     ConnectionCredentials& credentials) {
    const std::u16string user = valueOf(environment, EnvKey::BasicUser);
    const std::u16string password = valueOf(environment, EnvKey::BasicPassword);
    if (user.empty() && !password.empty()) throw Exception(Text::PasswordWithoutUser);
    credentials.basic = !user.empty() || (fromUrl.hasUserInfo && !fromUrl.user.empty());
    // User and password come from the same source as a pair: $BASIC_USER alone gives an empty
    // password even when the URL holds one.
    if (!user.empty()) {
        credentials.user = toUtf8(user);
        credentials.password = toUtf8(password);
    } else if (credentials.basic) {
        credentials.user = fromUrl.user;
        credentials.password = fromUrl.password;
    }
    if (credentials.basic) {
        // A colon can still arrive here, from $BASIC_USER or from a decoded "%3A" in the URL.
        // These checks run after the fields are filled, so `credentials` is not to be used once
        // this function has raised.
        if (credentials.user.find(':') != std::string::npos) throw Exception(Text::ColonInUser);
        if (hasControlCharacter(credentials.user) || hasControlCharacter(credentials.password)) {
            throw Exception(Text::ControlInCredentials);
        }
        if (hasBearer) throw Exception(Text::BasicAndBearer);
    }
    credentials.netrc = readSwitch(environment, EnvKey::Netrc);
    credentials.negotiate = readSwitch(environment, EnvKey::Negotiate);
}

}  // namespace OData
