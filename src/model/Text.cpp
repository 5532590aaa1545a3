// The text helpers. Everything here is free of shared state except the URL escaping table, which
// is a function-local constant (filled once, thread-safely, on first use).
#include "model/Text.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace OData {
namespace {

constexpr char16_t ReplacementChar = 0xFFFD;
// The six-decimal form of the written design lived in a 20-unit buffer; longer forms fall back to
// the shortest exact one so a double never turns into hundreds of digits.
constexpr size_t MaxFixedDoubleLength = 19;

// For ASCII alone: where char is signed, a byte above 0x7F would be sign-extended into a unit of
// the form 0xFFxx.
std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The range from tab to CR also takes in line feed, vertical tab and form feed; no locale is
// consulted.
bool isSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Above U+FFFF the code point becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600, whose
// upper part 0x3D gives D83D and whose lower ten bits 0x200 give DE00. The caller must pass at
// most U+10FFFF; the ranges in utf8Lead ensure that for decoded text.
void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

// Escape text for every byte value: unreserved characters stay, all others become "%XX".
// Only letters, digits, "-", "." and "_" stay: "~" is unreserved in URIs but the service-facing
// form has always sent it as %7E.
struct UrlEscapeTable {
    std::array<std::array<char16_t, 3>, 256> escape{};
    std::array<bool, 256> keep{};

    UrlEscapeTable() {
        constexpr char hex[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            const bool alnum =
                (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
            keep[b] = alnum || b == '-' || b == '.' || b == '_';
            // Filled for kept bytes too, so the index needs no test. A space, 0x20, splits into 2
            // and 0 and becomes "%20".
            escape[b] = {u'%', static_cast<char16_t>(hex[b >> 4]),
                         static_cast<char16_t>(hex[b & 15])};
        }
    }
};

const UrlEscapeTable& urlEscapeTable() {
    static const UrlEscapeTable table;  // C++ guarantees a once-only, thread-safe initialisation
    return table;
}

// The month must be 1 to 12, since it indexes the table; normaliseDateTime checks it before
// calling. Century years are leap years just when divisible by 400, so February has 28 days in
// 1900 and 29 in 2000.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// U+20AC takes the three-byte branch and becomes E2 82 AC. The code point is not checked: a
// surrogate would be encoded as it stands, which is why toUtf8 replaces lone ones before calling.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u16string appendInt(std::u16string text, int32_t value) {
    char buffer[16];
    // Sixteen places hold the longest value, "-2147483648" with 11, so the conversion cannot run
    // out of room.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    text.append(buffer, end);
    return text;
}

std::u16string appendDouble(std::u16string text, double value) {
    if (std::isnan(value)) return text + u"NaN";
    if (std::isinf(value)) return text + (value < 0 ? u"-INF" : u"INF");

    // Large enough for the longest fixed form: a sign, 309 digits, a point and six decimals.
    char buffer[400];
    auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    const std::string_view fixedText(buffer, static_cast<size_t>(fixed.ptr - buffer));
    // The fixed form is used just when reading it back gives the same double. 1.5 stays
    // "1.500000"; 1e-7 would print as "0.000000" and read back as 0, so it takes the shortest form
    // "1e-07". 1e20 survives the reading but is too long, and becomes "1e+20".
    double back = 0;
    std::from_chars(fixedText.data(), fixedText.data() + fixedText.size(), back);
    if (back == value && fixedText.size() <= MaxFixedDoubleLength) return text + widen(fixedText);

    auto shortest = std::to_chars(buffer, buffer + sizeof buffer, value);
    return text + widen(std::string_view(buffer, static_cast<size_t>(shortest.ptr - buffer)));
}

// Reads as far as it can and ignores the rest: "12abc" gives 12, and text without digits gives 0.
// Callers that care what follows the number use leadingIntLength or isWholeInt beside it.
int32_t leadingInt(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    // One more than the largest int32_t, so that a negative value can still reach the smallest
    // one. Clamping at every digit also keeps the multiplication far from overflowing 64 bits.
    // "99999999999" ends as 2147483647 and "-99999999999" as -2147483648.
    constexpr int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = std::min(value * 10 + (text[i] - u'0'), limit);
    }
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

double leadingNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    // The special literal forms appendDouble writes must read back.
    const std::u16string_view rest = text.substr(i);
    // These forms are matched with exact case and as prefixes, so text after them is ignored just
    // as it is after digits.
    if (rest.starts_with(u"NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (rest.starts_with(u"INF") || rest.starts_with(u"+INF")) {
        return std::numeric_limits<double>::infinity();
    }
    if (rest.starts_with(u"-INF")) return -std::numeric_limits<double>::infinity();

    // The number is copied into a narrow string because std::from_chars reads char, not char16_t.
    // A leading "+" is left out, since from_chars does not accept one.
    std::string number;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') number += '-';
        ++i;
    }
    // Digits on both sides of the point count together, so ".5" and "5." are numbers while a lone
    // "." or sign gives 0.
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) number += static_cast<char>(text[i]);
    if (i < text.size() && text[i] == u'.') {
        number += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i, ++digits) {
            number += static_cast<char>(text[i]);
        }
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        // The exponent is collected apart and joined on only when a digit follows, so "2em" reads
        // as 2 and "2e3" as 2000.
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-'))
            exponent += static_cast<char>(text[j++]);
        if (j < text.size() && isDigit(text[j])) {
            for (; j < text.size() && isDigit(text[j]); ++j) exponent += static_cast<char>(text[j]);
            number += exponent;
        }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; give the conventional saturated results.
        const bool negative = number.front() == '-';
        const bool tiny = number.find("e-") != std::string::npos;
        if (tiny) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return value;
}

namespace {

char16_t foldAsciiCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    // With equal lengths, a matching prefix is the whole text.
    return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

// Bytes above 0x7F have to match exactly, so UTF-8 text outside ASCII is compared with its case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldAsciiCase(static_cast<unsigned char>(a[i])) !=
            foldAsciiCase(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::u16string_view trimSpaces(std::u16string_view text) {
    // For text made of spaces alone the search returns npos; the minimum turns that into the
    // text's size, where substr gives an empty view instead of throwing. The result points into
    // the argument and lives no longer than it.
    return trimTrailing(text.substr(std::min(text.find_first_not_of(u' '), text.size())), u" ");
}

std::u16string_view trimSpacesAndTabs(std::u16string_view text) {
    const std::u16string_view blanks = u" \t";
    return trimTrailing(text.substr(std::min(text.find_first_not_of(blanks), text.size())), blanks);
}

// Each unit of `characters` is stripped on its own, in any mix and order, unlike stripTrailing,
// which removes whole copies of a delimiter.
std::u16string_view trimTrailing(std::u16string_view text, std::u16string_view characters) {
    const size_t last = text.find_last_not_of(characters);
    return last == std::u16string_view::npos ? std::u16string_view() : text.substr(0, last + 1);
}

// An empty prefix matches any text. Letters outside A to Z are compared exactly.
bool startsWithIgnoringAsciiCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (foldAsciiCase(text[i]) != foldAsciiCase(prefix[i])) return false;
    }
    return true;
}

std::u16string toLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// Case is ignored, but blanks are not trimmed, so the caller has to remove them first.
bool isTrue(std::u16string_view text) {
    return toLower(text) == TrueText;
}

namespace {

// The length of what leadingInt reads: blanks, a sign, digits.
size_t leadingIntLength(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

// Text left after the digits fails the test: in "04-08" the number ends after 2 of 5 units.
bool isWholeInt(std::u16string_view text) {
    return !text.empty() && leadingIntLength(text) == text.size();
}

size_t digitRunLength(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

// The tail after the seconds: a fraction kept digit for digit (a host that rounds it would move
// the instant) and an offset "+hh:mm" / "-hh:mm", padded and checked like the other fields.
// Anything else is not a date-time this rule can vouch for.
std::optional<std::u16string> secondsTail(std::u16string_view tail) {
    // The fraction goes out exactly as received while the offset is rebuilt, so ".25-8:00" becomes
    // ".25-08:00". A point with no digit after it rejects the whole tail.
    std::u16string out;
    if (tail.starts_with(u'.')) {
        const size_t digits = digitRunLength(tail.substr(1));
        if (digits == 0) return std::nullopt;
        out = tail.substr(0, 1 + digits);
        tail.remove_prefix(1 + digits);
    }
    if (tail.empty()) return out;
    if (tail[0] != u'+' && tail[0] != u'-') return std::nullopt;
    const char16_t sign = tail[0];
    tail.remove_prefix(1);
    const size_t hourDigits = digitRunLength(tail);
    // The size test has to precede the index, as the hour digits may end the text. At most two
    // digits are let through, so leadingInt below cannot saturate.
    if (hourDigits == 0 || hourDigits > 2 || tail.size() <= hourDigits || tail[hourDigits] != u':')
        return std::nullopt;
    const std::u16string_view minutes = tail.substr(hourDigits + 1);
    if (minutes.empty() || minutes.size() > 2 || digitRunLength(minutes) != minutes.size())
        return std::nullopt;
    const int hour = leadingInt(tail.substr(0, hourDigits));
    const int minute = leadingInt(minutes);
    if (hour > 23 || minute > 59) return std::nullopt;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", static_cast<char>(sign), hour, minute);
    return out + widen(buffer);
}

}  // namespace

// Pads the fields of a date-time to fixed widths: "2024-3-5T7:08:09Z" becomes
// "2024-03-05T07:08:09Z". Text that fails a check is returned exactly as received, never partly
// changed, so a caller cannot tell a rejected text from one that was already in form.
std::u16string normaliseDateTime(std::u16string_view text) {
    if (text.empty()) return std::u16string(text);
    const std::u16string received(text);

    std::u16string t = received;
    // The zone letter comes off before splitting, so that it does not reach secondsTail, which
    // would reject it; it is put back at the end.
    const bool zulu = t.back() == u'Z';
    if (zulu) t = stripTrailing(t, u"Z");

    const auto dateAndTime = splitText(t, u"T", 2);
    if (dateAndTime.size() != 2) return received;
    const auto date = splitText(dateAndTime[0], u"-", 3);
    if (date.size() != 3) return received;
    const int year = leadingInt(date[0]);
    const int month = leadingInt(date[1]);
    const int day = leadingInt(date[2]);
    // The month is tested ahead of the day because daysInMonth indexes its table with it.
    if (year < 1753 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month)) {
        return received;
    }
    // The limit of three leaves the colon of an offset inside the last piece: "07:08:09+01:00"
    // splits into "07", "08" and "09+01:00".
    const auto time = splitText(dateAndTime[1], u":", 3);
    if (time.size() != 3) return received;
    // "03:04-08:00" also splits into three pieces; only the seconds may carry more text.
    if (!isWholeInt(time[0]) || !isWholeInt(time[1])) return received;
    const int hour = leadingInt(time[0]);
    const int minute = leadingInt(time[1]);
    const int second = leadingInt(time[2]);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return received;
    }
    // Whatever follows the whole seconds is handed on: from "09.5+1:00" the tail ".5+1:00" comes
    // back as ".5+01:00".
    const auto tail = secondsTail(std::u16string_view(time[2]).substr(leadingIntLength(time[2])));
    if (!tail) return received;
    const bool offset = tail->find_first_of(u"+-") != std::u16string::npos;
    // "Z" and a numeric offset both state the zone; a text carrying both is left alone.
    if (zulu && offset) return received;

    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    std::u16string out = widen(buffer) + *tail;
    if (zulu) out += u'Z';
    return out;
}

// Gives the current UTC time in whole seconds, already in the padded form that normaliseDateTime
// would leave unchanged.
std::u16string currentTimeText() {
    // The calendar of <chrono> rather than gmtime_r, which not every C library has.
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // Whole days give the calendar date, and the remainder, less than one day, gives the time.
    const auto today = floor<days>(now);
    const year_month_day date{today};
    const hh_mm_ss time{now - today};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int{date.year()},
                  unsigned{date.month()}, unsigned{date.day()},
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return widen(buffer);
}

std::u16string newGuidText() {
    std::random_device random;
    std::array<uint8_t, 16> bytes{};
    // Four draws of 32 bits fill the sixteen bytes, lowest byte of each draw first.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = random();
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    // These masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte
    // 8. In the printed text the 13th hex digit is therefore 4 and the 17th is 8, 9, A or B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The text has 32 hex digits and 4 hyphens; with the closing zero that is 37 of the 40 places.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return widen(buffer);
}

std::u16string xmlEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Each `continue` in the switch goes on with the loop over the text, so an escaped
        // character skips the checks further down.
        switch (c) {
            case u'&':
                out += u"&amp;";
                continue;
            case u'<':
                out += u"&lt;";
                continue;
            case u'>':
                out += u"&gt;";
                continue;
            case u'"':
                out += u"&quot;";
                continue;
            case u'\'':
                out += u"&apos;";
                continue;
            // A literal CR would be normalised away by the reader's line-end handling. A literal
            // LF is kept by XML, but inside a batch body a reader that accepts LF line ends would
            // take a delimiter after it for the start of another part.
            case u'\r':
                out += u"&#13;";
                continue;
            case u'\n':
                out += u"&#10;";
                continue;
            default:
                break;
        }
        // A proper surrogate pair is copied as a unit; taken singly, both halves would count as
        // forbidden below.
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            out += c;
            out += text[++i];
            continue;
        }
        // XML 1.0 cannot carry these characters even as references, so they are replaced, one
        // U+FFFD for each. Line ends were handled above, which leaves tab as the one control
        // character below 0x20 that passes unchanged.
        const bool forbidden = (c < 0x20 && c != u'\t' && c != u'\n') || isHighSurrogate(c) ||
                               isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF;
        out += forbidden ? ReplacementChar : c;
    }
    return out;
}

// Escaping works on UTF-8 bytes, so U+00E9 becomes "%C3%A9". "/" and "%" are escaped as well: pass
// a single name or value rather than a whole path, and pass it once, as "%20" would turn into
// "%2520".
std::u16string urlEscape(std::u16string_view text) {
    const UrlEscapeTable& table = urlEscapeTable();
    const std::string bytes = toUtf8(text);
    std::u16string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        if (table.keep[b]) {
            out += static_cast<char16_t>(b);
        } else {
            out.append(table.escape[b].data(), 3);
        }
    }
    return out;
}

// The search goes on behind each match and does not look into the inserted text, so replacing "aa"
// by "b" in "aaa" gives "ba", and a replacement containing the search text cannot loop. An empty
// search would match at the same place forever, hence the early return.
std::u16string replaceAll(std::u16string_view text, std::u16string_view search,
                          std::u16string_view replacement) {
    if (search.empty()) return std::u16string(text);
    std::u16string out;
    size_t from = 0;
    for (size_t at = text.find(search); at != std::u16string_view::npos;
         at = text.find(search, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + search.size();
    }
    out.append(text.substr(from));
    return out;
}

// Empty items keep their separators, while splitText drops empty pieces, so splitting a joined
// text need not restore the list.
std::u16string join(const std::vector<std::u16string>& items, std::u16string_view separator) {
    std::u16string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(items[i]);
    }
    return out;
}

// Removes repeated whole copies: "///a" without "//" is "/a". An empty delimiter would match
// forever without shortening the text, so it returns early.
std::u16string stripLeading(std::u16string_view text, std::u16string_view delimiter) {
    if (delimiter.empty()) return std::u16string(text);
    while (text.starts_with(delimiter)) text.remove_prefix(delimiter.size());
    return std::u16string(text);
}

// As with stripLeading, repeated copies go and a partial one stays: "a///" without "//" is "a/".
std::u16string stripTrailing(std::u16string_view text, std::u16string_view delimiter) {
    if (delimiter.empty()) return std::u16string(text);
    while (text.size() >= delimiter.size() && text.ends_with(delimiter)) {
        text.remove_suffix(delimiter.size());
    }
    return std::u16string(text);
}

// Delimiters at both ends are dropped first and empty pieces between neighbours are skipped, so
// "/a//b/" split at "/" gives "a" and "b". Empty text, or delimiters alone, gives no pieces, so
// callers must check the count before indexing. An empty delimiter gives the text as one piece.
std::vector<std::u16string> splitText(std::u16string_view text, std::u16string_view delimiter,
                                      int limit) {
    if (delimiter.empty()) return {std::u16string(text)};
    while (text.starts_with(delimiter)) text.remove_prefix(delimiter.size());
    while (text.size() >= delimiter.size() && text.ends_with(delimiter)) {
        text.remove_suffix(delimiter.size());
    }
    std::vector<std::u16string> pieces;
    if (text.empty()) return pieces;

    size_t from = 0;
    // A limit of zero or less means no limit. Otherwise the loop stops one short and the last
    // piece takes the rest, delimiters included: "a-b-c" with limit 2 gives "a" and "b-c", and
    // "a--b" gives "a" and "-b". Skipped empty pieces do not count.
    while (limit <= 0 || static_cast<int>(pieces.size()) + 1 < limit) {
        const size_t at = text.find(delimiter, from);
        if (at == std::u16string_view::npos) break;
        if (at > from) pieces.emplace_back(text.substr(from, at - from));
        from = at + delimiter.size();
    }
    pieces.emplace_back(text.substr(from));
    return pieces;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    // Bodies are mostly ASCII: copy runs of it without the general encoder.
    size_t i = 0;
    while (i < text.size() && text[i] < 0x80) ++i;
    out.resize(i);
    for (size_t k = 0; k < i; ++k) out[k] = static_cast<char>(text[k]);
    if (i == text.size()) return out;
    // An estimate of one byte for each unit of the ASCII head and one and a half for the rest; the
    // string still grows when more is needed.
    out.reserve(text.size() + (text.size() - i) / 2);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // Ten bits come from each half: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The low half is then stepped over.
            const char32_t cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // A lone surrogate has no valid UTF-8 form, so information is lost here; toUtf8Exact
            // is the variant that refuses instead.
            appendUtf8(out, ReplacementChar);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

// Checks first and encodes afterwards, so a returned text holds no substitution made by toUtf8.
// U+FFFD already present in the input is ordinary text and passes.
std::optional<std::string> toUtf8Exact(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            ++i;
        } else if (isHighSurrogate(text[i]) || isLowSurrogate(text[i])) {
            return std::nullopt;
        }
    }
    return toUtf8(text);
}

namespace {

// Utf8Lead is what a lead byte starts: the length of its sequence (0 for a byte that starts
// none), the code point bits it carries, and the range its second byte must fall in (which
// excludes overlong forms, surrogates and anything beyond U+10FFFF).
struct Utf8Lead {
    size_t length;
    char32_t bits;
    uint8_t low, high;
};

// C0 and C1 could start nothing but overlong forms, 80 to BF are continuation bytes, and F5
// upwards lies past U+10FFFF, so all these get length 0. After E0 the second byte starts at A0,
// which bars overlong forms; after ED it stops at 9F, since ED A0 would begin the surrogates.
Utf8Lead utf8Lead(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, lead & 0x1Fu, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, lead & 0x0Fu, uint8_t(lead == 0xE0 ? 0xA0 : 0x80),
                uint8_t(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, lead & 0x07u, uint8_t(lead == 0xF0 ? 0x90 : 0x80),
                uint8_t(lead == 0xF4 ? 0x8F : 0xBF)};
    return {0, 0, 0, 0};
}

}  // namespace

std::u16string fromUtf8(std::string_view bytes) {
    std::u16string out;
    appendFromUtf8(out, bytes);
    return out;
}

// Appends behind what `out` already holds. Decoding stops at the first zero byte, and what follows
// it is dropped without a sign; isExactUtf8 tells beforehand whether that would happen.
void appendFromUtf8(std::u16string& out, std::string_view bytes) {
    const size_t zero = bytes.find('\0');
    if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);

    // The ASCII head widens without decoding; the room is made once, as a text has no more code
    // units than bytes and growing by doubling would hold up to twice a large value.
    const size_t start = out.size();
    size_t i = 0;
    while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) < 0x80) ++i;
    if (i < bytes.size()) out.reserve(start + bytes.size());
    out.resize(start + i);
    for (size_t k = 0; k < i; ++k) out[start + k] = static_cast<char16_t>(bytes[k]);
    if (i == bytes.size()) return;
    const auto byteAt = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    while (i < bytes.size()) {
        const uint8_t lead = byteAt(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Each invalid sequence becomes one U+FFFD covering its longest valid prefix (the
        // "maximal subpart" practice), so no valid character after it is swallowed.
        auto [length, cp, low, high] = utf8Lead(lead);
        if (length == 0) {
            out += ReplacementChar;
            ++i;
            continue;
        }
        size_t k = 1;
        // Counts the bytes that fit, stopping at a misfit or at the end of the input. E2 82 AC
        // starts with bits 2, grows to 0x82 and then to 0x20AC. The narrowed range concerns the
        // second byte alone and is widened after it.
        for (; k < length && i + k < bytes.size(); ++k) {
            const uint8_t b = byteAt(i + k);
            if (b < low || b > high) break;
            cp = (cp << 6) | (b & 0x3F);
            low = 0x80, high = 0xBF;
        }
        if (k == length) {
            appendUtf16(out, cp);
        } else {
            out += ReplacementChar;
        }
        // Skips just the bytes that fitted, so the one that broke the sequence is read again as a
        // lead: E2 82 41 gives U+FFFD and then "A". As k is at least 1, the loop moves forward
        // each time.
        i += k;
    }
}

// True when fromUtf8 would decode the bytes without cutting or replacing anything. A zero byte
// therefore fails, although it is valid UTF-8, while empty input passes. Both functions share
// utf8Lead, and a change to the sequence rules in one has to be made in the other.
bool isExactUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* const end = p + bytes.size();
    constexpr uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
    while (p < end) {
        // Eight ASCII bytes at a time, none of them zero.
        while (end - p >= 8) {
            uint64_t eight;
            // Copied with memcpy because p need not be aligned for a 64-bit read.
            std::memcpy(&eight, p, sizeof eight);
            // The first test finds a byte of 0x80 or more. The second finds a zero byte: 00 less
            // 01 borrows to FF, and its top bit survives the mask with the inverted value. On a
            // hit the bytes are looked at singly, and blocks are tried again after the next
            // character.
            if ((eight & Highs) || ((eight - Ones) & ~eight & Highs)) break;
            p += 8;
        }
        if (p == end) break;
        const uint8_t lead = *p;
        if (lead == 0) return false;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // The sequences fromUtf8 reads as one code point, and no others.
        auto [length, bits, low, high] = utf8Lead(lead);
        // A sequence cut off by the end of the input fails here, before any byte past the end is
        // read.
        if (length == 0 || static_cast<size_t>(end - p) < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if (p[k] < low || p[k] > high) return false;
            low = 0x80, high = 0xBF;
        }
        p += length;
    }
    return true;
}

std::optional<std::u16string> pathBelowRoot(std::u16string_view id, std::u16string root) {
    if (root.empty()) return std::nullopt;
    // The closing slash makes the match end at a path segment, so a root ending in "svc" does not
    // accept an id that goes on with "svc2".
    if (root.back() != u'/') root.push_back(u'/');
    // An id equal to the root has nothing below it and is refused. The test also ensures that the
    // head cut out below has the root's full length.
    if (id.size() <= root.size()) return std::nullopt;
    size_t scheme = root.find(u"://");
    size_t pathStart = scheme == std::u16string::npos ? 0 : root.find(u'/', scheme + 3);
    if (pathStart == std::u16string::npos) pathStart = root.size();
    std::u16string_view head = id.substr(0, root.size());
    std::u16string_view rootView = root;
    if (!equalsIgnoringAsciiCase(head.substr(0, pathStart), rootView.substr(0, pathStart))) {
        return std::nullopt;
    }
    if (head.substr(pathStart) != std::u16string_view(root).substr(pathStart)) return std::nullopt;
    return std::u16string(id.substr(root.size()));
}

}  // namespace OData
