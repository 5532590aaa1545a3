/*
 * Turns a literal's text and its Edm type name into a C++ value: an integer, a double, exact
 * decimal text, date-time ticks or bytes. Each reader first checks the type name against the types
 * it accepts, then parses the text through to its last character. The number and date-time readers
 * narrow the text to ASCII before parsing, while the binary reader hands it to the base64 decoder
 * as it is. Every failure ends in refuse, which throws, so a caller never receives a partial or
 * default value. The readers share only constant tables, so they can be called in any order.
 */
#include "model/TypedValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "model/Base64.h"
#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/Text.h"

namespace OData {

namespace {

// The integer, double and decimal readers share this list, so passing it does not mean the text
// suits the reader: a Double literal "1.5" gets past the type check in readInt64 and is refused
// when its digits are parsed.
const std::u16string_view NumericTypes[] = {
    EdmType::Int64,   EdmType::Int32,  EdmType::Int16,  EdmType::Byte,   EdmType::SByte,
    EdmType::Decimal, EdmType::Double, EdmType::Single, EdmType::String,
};
const std::u16string_view DateTimeTypes[] = {EdmType::DateTime, EdmType::DateTimeOffset,
                                             EdmType::String};
const std::u16string_view BinaryType = EdmType::Binary;

template <size_t N>
bool oneOf(std::u16string_view type, const std::u16string_view (&types)[N]) {
    for (std::u16string_view t : types) {
        if (t == type) return true;
    }
    return false;
}

// The readers dereference their optionals straight after a failed check has called this, so it
// must never return.
[[noreturn]] void refuse(std::u16string_view type, std::u16string_view literal,
                         std::u16string_view as) {
    std::u16string what = type.empty() ? std::u16string(u"value") : std::u16string(type);
    // A long value (a picture's base64) is named by its beginning.
    std::u16string shown(literal.substr(0, 40));
    if (literal.size() > 40) shown += u"…";
    throw Exception(u"cannot read the " + what + u" value '" + shown + u"' as " +
                    std::u16string(as));
}

// ascii: the text as narrow characters, or nothing when it holds anything beyond ASCII (no
// literal of these types does).
std::optional<std::string> ascii(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // The check has to come before the cast, which would keep only the low byte: U+0131 would
        // turn into '1' (0x31) and pass as a digit.
        if (c > 0x7F) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// DecimalParts splits a plain decimal number "[+-]digits[.digits][(e|E)[+-]digits]".
struct DecimalParts {
    // "-12.50e3" gives negative = true, integer "12", fraction "50" and exponent 3. Zeros are kept
    // as written, since readDecimal needs the exact digits.
    bool negative = false;
    std::string integer;
    std::string fraction;
    int64_t exponent = 0;
};

std::optional<DecimalParts> splitDecimal(const std::string& text) {
    DecimalParts parts;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) parts.negative = text[i++] == '-';
    while (i < text.size() && isDigit(text[i])) parts.integer.push_back(text[i++]);
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) parts.fraction.push_back(text[i++]);
    }
    // One side of the point may be empty, so ".5" and "5." pass, but a lone sign or point does
    // not.
    if (parts.integer.empty() && parts.fraction.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i++] == '-';
        }
        if (i == text.size()) return std::nullopt;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Testing before the multiplication keeps the exponent at 1000009 or less, so it
            // cannot overflow and the zeros readDecimal writes out stay bounded.
            if (parts.exponent > 100000) return std::nullopt;
            parts.exponent = parts.exponent * 10 + (text[i] - '0');
        }
        if (negativeExponent) parts.exponent = -parts.exponent;
    }
    if (i != text.size()) return std::nullopt;
    return parts;
}

}  // namespace

int64_t readInt64(std::u16string_view typeName, std::u16string_view literal) {
    constexpr std::u16string_view as = u"a 64-bit integer";
    if (!oneOf(typeName, NumericTypes)) refuse(typeName, literal, as);
    std::optional<std::string> text = ascii(literal);
    if (!text || text->empty()) refuse(typeName, literal, as);
    const char* begin = text->data();
    const char* end = begin + text->size();
    // from_chars takes a minus sign but no plus, so the plus is skipped here. "+-5" keeps its plus
    // and fails, where skipping it would have read -5.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
    int64_t value = 0;
    auto [ptr, error] = std::from_chars(begin, end, value);
    // Overflow sets error, and unread text such as the ".0" of "1.0" leaves ptr short of end.
    if (error != std::errc() || ptr != end || begin == end) refuse(typeName, literal, as);
    return value;
}

double readDouble(std::u16string_view typeName, std::u16string_view literal) {
    constexpr std::u16string_view as = u"a double";
    if (!oneOf(typeName, NumericTypes)) refuse(typeName, literal, as);
    std::optional<std::string> text = ascii(literal);
    if (!text || text->empty()) refuse(typeName, literal, as);
    if (*text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (*text == "INF" || *text == "+INF") return std::numeric_limits<double>::infinity();
    if (*text == "-INF") return -std::numeric_limits<double>::infinity();
    // Only the plain decimal forms: from_chars would also take "inf", "nan(…)" and hex digits.
    if (!splitDecimal(*text)) refuse(typeName, literal, as);
    const char* begin = text->data();
    const char* end = begin + text->size();
    // splitDecimal has already allowed one sign at most, so no minus can follow this plus.
    if (*begin == '+') ++begin;
    double value = 0;
    auto [ptr, error] = std::from_chars(begin, end, value);
    // A value beyond the double's range is out of range, not infinite.
    if (error != std::errc() || ptr != end) refuse(typeName, literal, as);
    return value;
}

// The result stays text because a double would lose digits: "+12.50" gives "12.50", trailing zero
// included.
std::u16string readDecimal(std::u16string_view typeName, std::u16string_view literal) {
    constexpr std::u16string_view as = u"a decimal";
    if (!oneOf(typeName, NumericTypes)) refuse(typeName, literal, as);
    std::optional<std::string> text = ascii(literal);
    std::optional<DecimalParts> parts = text ? splitDecimal(*text) : std::nullopt;
    if (!parts) refuse(typeName, literal, as);
    if (parts->exponent == 0) {
        std::string exact = *text;
        if (exact[0] == '+') exact.erase(0, 1);
        return fromUtf8(exact);
    }
    // Write the exponent out by moving the decimal point through the digits.
    std::string digits = parts->integer + parts->fraction;
    // The position of the decimal point within digits, which may lie outside them: "12.34e1" has
    // digits "1234" and point 3, giving "123.4".
    int64_t point = static_cast<int64_t>(parts->integer.size()) + parts->exponent;
    if (point <= 0) {
        // The extra zero becomes the integer part: "1.5e-3" has digits "15" and point -2, so three
        // zeros go in front and the result is "0.0015".
        digits.insert(0, static_cast<size_t>(-point) + 1, '0');
        point = 1;
    } else if (point > static_cast<int64_t>(digits.size())) {
        // "1.5e3" has point 4 but two digits, so two zeros are added and the result is "1500" with
        // no fraction.
        digits.append(static_cast<size_t>(point) - digits.size(), '0');
    }
    std::string integer = digits.substr(0, static_cast<size_t>(point));
    std::string fraction = digits.substr(static_cast<size_t>(point));
    // Moving the point can leave leading zeros: "0.05e1" splits into "00" and "5", and the integer
    // part shrinks to a single "0".
    size_t firstNonZero = integer.find_first_not_of('0');
    integer = firstNonZero == std::string::npos ? "0" : integer.substr(firstNonZero);
    std::string exact = (parts->negative ? "-" : "") + integer;
    if (!fraction.empty()) exact += "." + fraction;
    return fromUtf8(exact);
}

namespace {

// daysFromCivil: days since 1970-01-01 of a proleptic Gregorian date (era arithmetic, so no
// table and no range problem for the years 0001 to 9999).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so a leap day is the last day of its year and shifts no later
    // month.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and dayOfEra is 135080,
    // which add up to 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

bool leapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t daysInMonth(int64_t year, int64_t month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must already be known to lie in 1 to 12.
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

// Cursor reads fixed-width fields of a date-time text.
struct Cursor {
    // Only a reference is held, so the text must outlive the cursor.
    const std::string& text;
    size_t at = 0;

    // The position moves only when all the digits are there, though value may have changed on
    // failure.
    bool digits(size_t count, int64_t& value) {
        if (at + count > text.size()) return false;
        value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text[at + i];
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        at += count;
        return true;
    }
    bool literal(char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    bool atEnd() const { return at == text.size(); }
    // The zero character at the end is neither digit nor sign, so callers can loop on peek without
    // testing for the end.
    char peek() const { return at < text.size() ? text[at] : '\0'; }
};

std::optional<DateTimeValue> parseDateTime(const std::string& text) {
    Cursor c{text};
    int64_t year, month, day, hour, minute, second = 0, ticks = 0;
    if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') ||
        !c.digits(2, day) || !c.literal('T') || !c.digits(2, hour) || !c.literal(':') ||
        !c.digits(2, minute)) {
        return std::nullopt;
    }
    if (c.literal(':')) {
        if (!c.digits(2, second)) return std::nullopt;
        if (c.literal('.')) {
            // Ticks are 100 ns; further digits are below what any Edm type can hold.
            size_t count = 0;
            while (isDigit(c.peek())) {
                if (count < 7) ticks = ticks * 10 + (c.peek() - '0');
                ++count;
                ++c.at;
            }
            if (count == 0) return std::nullopt;
            // Scales a short fraction up to ticks: ".5" reads 5 and becomes 5000000. Digits after
            // the seventh are dropped, not rounded.
            for (; count < 7; ++count) ticks *= 10;
        }
    }
    // The month tests must stand before daysInMonth, because the short circuit protects its table
    // lookup.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    DateTimeValue value;
    if (c.literal('Z')) {
        value.offsetMinutes = 0;
    } else if (c.peek() == '+' || c.peek() == '-') {
        bool negative = c.peek() == '-';
        ++c.at;
        int64_t offsetHours, offsetMinutes;
        if (!c.digits(2, offsetHours) || !c.literal(':') || !c.digits(2, offsetMinutes) ||
            offsetHours > 14 || offsetMinutes > 59) {
            return std::nullopt;
        }
        int64_t minutes = offsetHours * 60 + offsetMinutes;
        value.offsetMinutes = static_cast<int32_t>(negative ? -minutes : minutes);
    }
    if (!c.atEnd()) return std::nullopt;
    constexpr int64_t TicksPerSecond = 10'000'000;
    int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Local time minus its offset is UTC: 01:00 at +01:00 on 1970-01-01 gives 0. A text without an
    // offset is counted as UTC.
    seconds -= int64_t{value.offsetMinutes.value_or(0)} * 60;
    // The fraction counts forward even before 1970: half a second before the epoch is -1 second
    // plus 5000000 ticks, or -5000000.
    value.ticksSinceEpoch = seconds * TicksPerSecond + ticks;
    return value;
}

}  // namespace

DateTimeValue readDateTime(std::u16string_view typeName, std::u16string_view literal) {
    constexpr std::u16string_view as = u"a date-time";
    if (!oneOf(typeName, DateTimeTypes)) refuse(typeName, literal, as);
    std::optional<std::string> text = ascii(literal);
    std::optional<DateTimeValue> value = text ? parseDateTime(*text) : std::nullopt;
    if (!value) refuse(typeName, literal, as);
    return *value;
}

std::vector<uint8_t> readBinary(std::u16string_view typeName, std::u16string_view literal) {
    constexpr std::u16string_view as = u"bytes";
    if (typeName != BinaryType) refuse(typeName, literal, as);
    std::optional<std::vector<uint8_t>> bytes = decodeBase64(literal, Base64Rule::Strict);
    if (!bytes) refuse(typeName, literal, as);
    // Without the move the vector would be copied, since the dereferenced optional is an lvalue.
    return std::move(*bytes);
}

}  // namespace OData
