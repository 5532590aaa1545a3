#include "Edm.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Sample {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// Days from 0001-01-01 to 1970-01-01, to keep .NET's tick origin.
constexpr std::int64_t kEpochDays = 719'162;

struct EdmName {
    EdmType type;
    const char* name;
};
constexpr std::array<EdmName, 14> kNames{{
    {EdmType::Binary, "Edm.Binary"},
    {EdmType::Boolean, "Edm.Boolean"},
    {EdmType::Byte, "Edm.Byte"},
    {EdmType::DateTime, "Edm.DateTime"},
    {EdmType::DateTimeOffset, "Edm.DateTimeOffset"},
    {EdmType::Decimal, "Edm.Decimal"},
    {EdmType::Double, "Edm.Double"},
    {EdmType::Guid, "Edm.Guid"},
    {EdmType::Int16, "Edm.Int16"},
    {EdmType::Int32, "Edm.Int32"},
    {EdmType::Int64, "Edm.Int64"},
    {EdmType::Single, "Edm.Single"},
    {EdmType::String, "Edm.String"},
    {EdmType::Time, "Edm.Time"},
}};

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

std::int64_t ticksOf(int y, int mo, int d, int h, int mi, int s) {
    const std::int64_t days =
        daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + kEpochDays;
    return days * kTicksPerDay +
           (static_cast<std::int64_t>(h) * 3600 + mi * 60 + s) * kTicksPerSecond;
}

bool digits(std::string_view t, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > t.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    out = v;
    return true;
}

int daysInMonth(int y, int m) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// parseDateTime reads yyyy-mm-ddThh:mm[:ss[.fffffff]] and an optional zone (Z or +hh:mm).
bool parseDateTime(std::string_view t, std::int64_t& ticks, std::optional<int>& offset) {
    int y, mo, d, h, mi, s = 0;
    if (!digits(t, 0, 4, y) || t.size() < 16 || t[4] != '-' || !digits(t, 5, 2, mo) ||
        t[7] != '-' || !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't') ||
        !digits(t, 11, 2, h) || t[13] != ':' || !digits(t, 14, 2, mi))
        return false;
    std::size_t pos = 16;
    std::int64_t fraction = 0;
    if (pos < t.size() && t[pos] == ':') {
        if (!digits(t, pos + 1, 2, s)) return false;
        pos += 3;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            std::size_t n = 0;
            while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
                if (n < 7) fraction = fraction * 10 + (t[pos] - '0');
                ++n;
                ++pos;
            }
            if (n == 0) return false;
            for (; n < 7; ++n) fraction *= 10;
        }
    }
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 ||
        s > 59)
        return false;
    offset.reset();
    if (pos < t.size()) {
        if ((t[pos] == 'Z' || t[pos] == 'z') && pos + 1 == t.size()) {
            offset = 0;
        } else if ((t[pos] == '+' || t[pos] == '-') && t.size() == pos + 6 && t[pos + 3] == ':') {
            int oh, om;
            if (!digits(t, pos + 1, 2, oh) || !digits(t, pos + 4, 2, om) || oh > 14 || om > 59)
                return false;
            offset = (t[pos] == '-' ? -1 : 1) * (oh * 60 + om);
        } else {
            return false;
        }
    }
    ticks = ticksOf(y, mo, d, h, mi, s) + fraction;
    return true;
}

std::string formatDateTime(std::int64_t ticks) {
    const std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    int y, m, d;
    civilFromDays(days - kEpochDays, y, m, d);
    const int h = static_cast<int>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    const int mi = static_cast<int>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    const int s = static_cast<int>(rest / kTicksPerSecond);
    const int fraction = static_cast<int>(rest % kTicksPerSecond);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h, mi, s);
    std::string out = buf;
    if (fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%07d", fraction);
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out;
}

// xs:duration as .NET's XmlConvert writes a TimeSpan: PT13H20M, PT0S, P1DT2H, PT1.5S.
std::string formatDuration(std::int64_t ticks) {
    std::string out;
    if (ticks < 0) {
        out += '-';
        ticks = -ticks;
    }
    out += 'P';
    const std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    if (days) out += std::to_string(days) + "D";
    const std::int64_t h = rest / (3600 * kTicksPerSecond);
    rest %= 3600 * kTicksPerSecond;
    const std::int64_t mi = rest / (60 * kTicksPerSecond);
    rest %= 60 * kTicksPerSecond;
    const std::int64_t s = rest / kTicksPerSecond;
    const std::int64_t fraction = rest % kTicksPerSecond;
    if (h || mi || s || fraction || !days) {
        out += 'T';
        if (h) out += std::to_string(h) + "H";
        if (mi) out += std::to_string(mi) + "M";
        if (s || fraction || (!h && !mi)) {
            out += std::to_string(s);
            if (fraction) {
                char buf[16];
                std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(fraction));
                std::string f = buf;
                while (f.back() == '0') f.pop_back();
                out += f;
            }
            out += 'S';
        }
    }
    return out;
}

std::optional<std::int64_t> parseDuration(std::string_view t) {
    bool negative = false;
    std::size_t pos = 0;
    if (pos < t.size() && t[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (pos >= t.size() || t[pos] != 'P') return std::nullopt;
    ++pos;
    bool timePart = false, any = false;
    std::int64_t ticks = 0;
    while (pos < t.size()) {
        if (t[pos] == 'T') {
            if (timePart) return std::nullopt;
            timePart = true;
            ++pos;
            continue;
        }
        std::int64_t whole = 0;
        std::size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            whole = whole * 10 + (t[pos] - '0');
            if (whole > 100'000'000) return std::nullopt;
            ++pos;
        }
        std::int64_t fraction = 0;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            std::size_t n = 0;
            while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
                if (n < 7) fraction = fraction * 10 + (t[pos] - '0');
                ++n;
                ++pos;
            }
            for (; n < 7; ++n) fraction *= 10;
        }
        if (pos == start || pos >= t.size()) return std::nullopt;
        const char unit = t[pos++];
        any = true;
        if (!timePart && unit == 'D')
            ticks += whole * kTicksPerDay;
        else if (timePart && unit == 'H')
            ticks += whole * 3600 * kTicksPerSecond;
        else if (timePart && unit == 'M')
            ticks += whole * 60 * kTicksPerSecond;
        else if (timePart && unit == 'S')
            ticks += whole * kTicksPerSecond + fraction;
        else
            return std::nullopt;
        if (fraction && unit != 'S') return std::nullopt;
    }
    if (!any) return std::nullopt;
    return negative ? -ticks : ticks;
}

std::string formatReal(double v, bool single) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    char buf[64];
    auto res = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                      : std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == 'e') c = 'E';
    return out;
}

std::optional<double> parseReal(std::string_view t) {
    if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (t == "INF") return std::numeric_limits<double>::infinity();
    if (t == "-INF") return -std::numeric_limits<double>::infinity();
    if (t.empty()) return std::nullopt;
    std::string_view body = t;
    if (body.front() == '+') body.remove_prefix(1);
    double v = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), v);
    if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
    return v;
}

template <class T>
std::optional<T> parseInteger(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    T v{};
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> normaliseGuid(std::string_view t) {
    if (t.size() != 36) return std::nullopt;
    std::string out(t);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? out[i] != '-' : !isHex(out[i])) return std::nullopt;
        if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return out;
}

std::string hexOf(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace

std::string edmTypeName(EdmType type) {
    for (const auto& n : kNames)
        if (n.type == type) return n.name;
    return "";
}

std::optional<EdmType> edmTypeFromName(std::string_view name) {
    for (const auto& n : kNames)
        if (name == n.name) return n.type;
    return std::nullopt;
}

bool isIntegral(EdmType t) {
    return t == EdmType::Byte || t == EdmType::Int16 || t == EdmType::Int32 || t == EdmType::Int64;
}

bool isNumeric(EdmType t) {
    return isIntegral(t) || t == EdmType::Decimal || t == EdmType::Double || t == EdmType::Single;
}

std::optional<Decimal> Decimal::parse(std::string_view t) {
    Decimal d;
    bool negative = false;
    std::size_t pos = 0;
    if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) negative = t[pos++] == '-';
    bool any = false, point = false;
    int digitsSeen = 0;
    for (; pos < t.size(); ++pos) {
        const char c = t[pos];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        any = true;
        if (++digitsSeen > 34) return std::nullopt;  // beyond what Edm.Decimal holds
        d.mantissa = d.mantissa * 10 + (c - '0');
        if (point) ++d.scale;
    }
    if (!any) return std::nullopt;
    if (negative) d.mantissa = -d.mantissa;
    return d;
}

std::string Decimal::toString() const {
    Wide m = mantissa < 0 ? -mantissa : mantissa;
    std::string digitsText;
    do {
        digitsText.insert(digitsText.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    while (static_cast<int>(digitsText.size()) <= scale) digitsText.insert(digitsText.begin(), '0');
    if (scale > 0) digitsText.insert(digitsText.end() - scale, '.');
    return (mantissa < 0 ? "-" : "") + digitsText;
}

long double Decimal::toLongDouble() const {
    return static_cast<long double>(mantissa) / std::pow(10.0L, scale);
}

Decimal Decimal::fromLongDouble(long double value, int scale) {
    Decimal d;
    if (!std::isfinite(value)) return d;
    // Give up fraction digits rather than overflow the 128-bit mantissa.
    while (scale > 0 && std::fabs(value * std::pow(10.0L, scale)) >= 1e36L) --scale;
    const long double scaled = std::round(value * std::pow(10.0L, scale));
    if (std::fabs(scaled) >= 1e36L) return d;
    d.scale = scale;
    d.mantissa = static_cast<Wide>(scaled);
    return d;
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
    Wide x = a.mantissa, y = b.mantissa;
    for (int s = a.scale; s < b.scale; ++s) x *= 10;
    for (int s = b.scale; s < a.scale; ++s) y *= 10;
    return x < y ? -1 : (x > y ? 1 : 0);
}

Value Value::nullOf(EdmType type) {
    Value v;
    v.type = type;
    return v;
}
Value Value::ofString(std::string text) {
    Value v;
    v.type = EdmType::String;
    v.null = false;
    v.text = std::move(text);
    return v;
}
Value Value::ofInt32(std::int32_t i) {
    return ofInt64(i, EdmType::Int32);
}
Value Value::ofInt64(std::int64_t i, EdmType type) {
    Value v;
    v.type = type;
    v.null = false;
    v.integer = i;
    return v;
}
Value Value::ofBool(bool b) {
    Value v;
    v.type = EdmType::Boolean;
    v.null = false;
    v.boolean = b;
    return v;
}
Value Value::ofDouble(double d, EdmType type) {
    Value v;
    v.type = type;
    v.null = false;
    v.real = type == EdmType::Single ? static_cast<float>(d) : d;
    return v;
}
Value Value::ofDecimal(std::string_view text) {
    Value v;
    v.type = EdmType::Decimal;
    v.null = false;
    v.decimal = Decimal::parse(text).value_or(Decimal{});
    return v;
}
Value Value::ofDateTime(int y, int mo, int d, int h, int mi, int s) {
    return ofInt64(ticksOf(y, mo, d, h, mi, s), EdmType::DateTime);
}
Value Value::ofDateTimeOffset(int y, int mo, int d, int h, int mi, int s, int offset) {
    Value v = ofInt64(ticksOf(y, mo, d, h, mi, s), EdmType::DateTimeOffset);
    v.offsetMinutes = offset;
    return v;
}
Value Value::ofTime(int h, int mi, int s) {
    return ofInt64((static_cast<std::int64_t>(h) * 3600 + mi * 60 + s) * kTicksPerSecond,
                   EdmType::Time);
}
Value Value::ofGuid(std::string_view text) {
    Value v;
    v.type = EdmType::Guid;
    v.null = false;
    v.text = normaliseGuid(text).value_or(std::string(text));
    return v;
}
Value Value::ofBinary(std::string bytes) {
    Value v;
    v.type = EdmType::Binary;
    v.null = false;
    v.text = std::move(bytes);
    return v;
}

std::string toPayloadText(const Value& v) {
    if (v.null) return "";
    switch (v.type) {
        case EdmType::Binary:
            return base64Encode(v.text);
        case EdmType::Boolean:
            return v.boolean ? "true" : "false";
        case EdmType::Byte:
        case EdmType::Int16:
        case EdmType::Int32:
        case EdmType::Int64:
            return std::to_string(v.integer);
        case EdmType::DateTime:
            return formatDateTime(v.integer);
        case EdmType::DateTimeOffset: {
            // The instant is held in local time of its offset, as the literal was written.
            std::string out = formatDateTime(v.integer);
            if (v.offsetMinutes == 0) return out + "Z";
            const int o = v.offsetMinutes < 0 ? -v.offsetMinutes : v.offsetMinutes;
            char buf[16];
            std::snprintf(buf, sizeof buf, "%c%02d:%02d", v.offsetMinutes < 0 ? '-' : '+', o / 60,
                          o % 60);
            return out + buf;
        }
        case EdmType::Decimal:
            return v.decimal.toString();
        case EdmType::Double:
            return formatReal(v.real, false);
        case EdmType::Single:
            return formatReal(v.real, true);
        case EdmType::Guid:
        case EdmType::String:
            return v.text;
        case EdmType::Time:
            return formatDuration(v.integer);
        case EdmType::Complex:
            return "";
    }
    return "";
}

std::optional<Value> fromPayloadText(EdmType type, std::string_view t) {
    Value v = Value::nullOf(type);
    v.null = false;
    switch (type) {
        case EdmType::Binary: {
            auto bytes = base64Decode(t);
            if (!bytes) return std::nullopt;
            v.text = std::move(*bytes);
            return v;
        }
        case EdmType::Boolean:
            if (t == "true" || t == "1")
                v.boolean = true;
            else if (t == "false" || t == "0")
                v.boolean = false;
            else
                return std::nullopt;
            return v;
        case EdmType::Byte: {
            auto i = parseInteger<int>(t);
            if (!i || *i < 0 || *i > 255) return std::nullopt;
            v.integer = *i;
            return v;
        }
        case EdmType::Int16: {
            auto i = parseInteger<std::int16_t>(t);
            if (!i) return std::nullopt;
            v.integer = *i;
            return v;
        }
        case EdmType::Int32: {
            auto i = parseInteger<std::int32_t>(t);
            if (!i) return std::nullopt;
            v.integer = *i;
            return v;
        }
        case EdmType::Int64: {
            auto i = parseInteger<std::int64_t>(t);
            if (!i) return std::nullopt;
            v.integer = *i;
            return v;
        }
        case EdmType::DateTime:
        case EdmType::DateTimeOffset: {
            std::optional<int> offset;
            if (!parseDateTime(t, v.integer, offset)) return std::nullopt;
            if (type == EdmType::DateTimeOffset) {
                if (!offset) return std::nullopt;
                v.offsetMinutes = *offset;
            } else if (offset && *offset != 0) {
                // A DateTime carries no zone; an offset other than UTC would shift the value.
                return std::nullopt;
            }
            return v;
        }
        case EdmType::Decimal: {
            auto d = Decimal::parse(t);
            if (!d) return std::nullopt;
            v.decimal = *d;
            return v;
        }
        case EdmType::Double:
        case EdmType::Single: {
            auto d = parseReal(t);
            if (!d) return std::nullopt;
            if (type == EdmType::Single && std::isfinite(*d) &&
                std::fabs(*d) > std::numeric_limits<float>::max())
                return std::nullopt;
            v.real = type == EdmType::Single ? static_cast<float>(*d) : *d;
            return v;
        }
        case EdmType::Guid: {
            auto g = normaliseGuid(t);
            if (!g) return std::nullopt;
            v.text = *g;
            return v;
        }
        case EdmType::String:
            if (!utf8Valid(t)) return std::nullopt;
            v.text = std::string(t);
            return v;
        case EdmType::Time: {
            auto d = parseDuration(t);
            if (!d || *d < 0 || *d >= kTicksPerDay) return std::nullopt;
            v.integer = *d;
            return v;
        }
        case EdmType::Complex:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string toUriLiteral(const Value& v) {
    if (v.null) return "null";
    const std::string p = toPayloadText(v);
    auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out + "'";
    };
    switch (v.type) {
        case EdmType::Binary:
            return "X'" + hexOf(v.text) + "'";
        case EdmType::DateTime:
            return "datetime'" + p + "'";
        case EdmType::DateTimeOffset:
            return "datetimeoffset'" + p + "'";
        case EdmType::Time:
            return "time'" + p + "'";
        case EdmType::Guid:
            return "guid'" + p + "'";
        case EdmType::String:
            return quoted(p);
        case EdmType::Int64:
            return p + "L";
        case EdmType::Decimal:
            return p + "M";
        case EdmType::Double:
            return p + "d";
        case EdmType::Single:
            return p + "f";
        default:
            return p;
    }
}

int compareValues(const Value& a, const Value& b) {
    if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
    auto sign = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (isNumeric(a.type) && isNumeric(b.type)) {
        if (isIntegral(a.type) && isIntegral(b.type)) return sign(a.integer, b.integer);
        if (a.type == EdmType::Double || a.type == EdmType::Single || b.type == EdmType::Double ||
            b.type == EdmType::Single) {
            auto real = [](const Value& v) -> double {
                if (isIntegral(v.type)) return static_cast<double>(v.integer);
                if (v.type == EdmType::Decimal)
                    return static_cast<double>(v.decimal.toLongDouble());
                return v.real;
            };
            return sign(real(a), real(b));
        }
        auto dec = [](const Value& v) {
            if (v.type == EdmType::Decimal) return v.decimal;
            Decimal d;
            d.mantissa = v.integer;
            return d;
        };
        return Decimal::compare(dec(a), dec(b));
    }
    switch (a.type) {
        case EdmType::Boolean:
            return sign(a.boolean, b.boolean);
        case EdmType::DateTime:
        case EdmType::Time:
            return sign(a.integer, b.integer);
        case EdmType::DateTimeOffset: {
            const std::int64_t x = a.integer - std::int64_t{a.offsetMinutes} * 60 * kTicksPerSecond;
            const std::int64_t y = b.integer - std::int64_t{b.offsetMinutes} * 60 * kTicksPerSecond;
            return sign(x, y);
        }
        default:
            return sign(a.text.compare(b.text), 0);
    }
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string compact;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    if (compact.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < compact.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = compact[i + static_cast<std::size_t>(k)];
            if (c == '=' && i + 4 == compact.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned n = (static_cast<unsigned>(v[0]) << 18) |
                           (static_cast<unsigned>(v[1]) << 12) |
                           (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((n >> 16) & 255);
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

bool utf8Valid(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        std::size_t n;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        if (i + n >= t.size() + (n == 0 ? 1 : 0) && n != 0) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return false;
        const unsigned char c1 = n ? static_cast<unsigned char>(t[i + 1]) : 0;
        // Overlong forms and UTF-16 surrogates are not well-formed UTF-8.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 >= 0x90))
            return false;
        i += n + 1;
    }
    return true;
}

std::size_t utf8Length(std::string_view t) {
    std::size_t n = 0;
    for (unsigned char c : t)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace Sample
