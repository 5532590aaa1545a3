// Literal conversion and formatting: the exact text rules the rest of the core relies on.
// Core text is UTF-16 (std::u16string); bodies travel as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

inline const std::u16string TrueText = u"true";
inline const std::u16string FalseText = u"false";

// appendInt appends the "%d" form of `value`.
std::u16string appendInt(std::u16string text, int32_t value);
// appendDouble appends the six-decimal fixed form when it reads back as the same double, else
// the shortest form that does; NaN and infinities as "NaN", "INF", "-INF".
std::u16string appendDouble(std::u16string text, double value);
// leadingInt: optional white space and sign, the longest run of digits; none gives 0.
// Values beyond the 32-bit range saturate.
int32_t leadingInt(std::u16string_view text);
// leadingNumber: the longest prefix that forms a decimal floating-point number; none gives 0.
double leadingNumber(std::u16string_view text);
// toLower changes only A to Z.
std::u16string toLower(std::u16string_view text);
// equalsIgnoringAsciiCase / startsWithIgnoringAsciiCase compare with A to Z folded, as HTTP
// header names, media types and URL schemes and hosts compare.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b);
bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix);
// equalsIgnoringAsciiCase over bytes, for ASCII names in UTF-8 text (header lines).
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// trimSpaces removes U+0020 at both ends; trimSpacesAndTabs also U+0009 (HTTP's optional white
// space); trimTrailing removes every character of `characters` at the end.
std::u16string_view trimSpaces(std::u16string_view text);
std::u16string_view trimSpacesAndTabs(std::u16string_view text);
std::u16string_view trimTrailing(std::u16string_view text, std::u16string_view characters);
// isTrue: toLower(text) == "true".
bool isTrue(std::u16string_view text);
// normaliseDateTime gives "%04d-%02d-%02dT%02d:%02d:%02d", then the fraction of a second as
// received, then the offset padded to "+hh:mm" or "Z" when the text ended in Z; a text that
// cannot be normalised (including an unknown tail after the seconds) is returned as received.
std::u16string normaliseDateTime(std::u16string_view text);
// currentTimeText: the current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::u16string currentTimeText();
// newGuidText: a random version-4 GUID, 36 upper-case hexadecimal characters, no braces.
std::u16string newGuidText();
// xmlEscape replaces & < > " ' by their entities, CR and LF by "&#13;" and "&#10;", and
// characters XML 1.0 cannot carry (other C0 controls, lone surrogates) by U+FFFD.
std::u16string xmlEscape(std::u16string_view text);
// urlEscape percent-encodes everything but unreserved ASCII; non-ASCII as UTF-8 bytes.
std::u16string urlEscape(std::u16string_view text);
// replaceAll replaces every non-overlapping occurrence, searching on after each replacement.
std::u16string replaceAll(std::u16string_view text, std::u16string_view search,
                          std::u16string_view replacement);
// join puts `separator` between consecutive items.
std::u16string join(const std::vector<std::u16string>& items, std::u16string_view separator);
// stripLeading / stripTrailing remove repetitions of `delimiter` at one end.
std::u16string stripLeading(std::u16string_view text, std::u16string_view delimiter);
std::u16string stripTrailing(std::u16string_view text, std::u16string_view delimiter);
// splitText is the splitting rule: strip the delimiter's repetitions at both ends, split, drop
// empty pieces; with `limit` > 0 the last piece holds the rest of the text unsplit.
std::vector<std::u16string> splitText(std::u16string_view text, std::u16string_view delimiter,
                                      int limit = 0);
// appendUtf8 appends the UTF-8 bytes of one code point (not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);
// toUtf8 converts strictly: a lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// toUtf8Exact converts only a well-formed text: nothing when it holds a lone surrogate (for
// names sent to a peer, where a replaced character would name something else).
std::optional<std::string> toUtf8Exact(std::u16string_view text);
// fromUtf8 converts up to the first zero byte; invalid sequences become U+FFFD.
std::u16string fromUtf8(std::string_view bytes);
// appendFromUtf8 appends what fromUtf8 gives, without a text of its own in between.
void appendFromUtf8(std::u16string& out, std::string_view bytes);
// isExactUtf8: valid UTF-8 without a zero byte, so that fromUtf8 reads all of it and toUtf8 of
// that text gives the same bytes back.
bool isExactUtf8(std::string_view bytes);

// pathBelowRoot: the part of `url` below `root` (a service root or a document base), or nothing
// when `url` does not start with it. Scheme and host compare without case, as URLs do; the
// path compares exactly.
std::optional<std::u16string> pathBelowRoot(std::u16string_view url, std::u16string root);

}  // namespace OData
