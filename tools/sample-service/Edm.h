// Edm primitive types and values: parsing and writing their URI literal and payload forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sample {

enum class EdmType {
    Binary,
    Boolean,
    Byte,
    DateTime,
    DateTimeOffset,
    Decimal,
    Double,
    Guid,
    Int16,
    Int32,
    Int64,
    Single,
    String,
    Time,
    Complex,  // not primitive: a value holding the fields of a complex type
};

// edmTypeName gives "Edm.Int32" and so on; a complex type has no Edm name ("").
std::string edmTypeName(EdmType type);
// edmTypeFromName parses "Edm.Int32"; nullopt for anything else.
std::optional<EdmType> edmTypeFromName(std::string_view name);
bool isIntegral(EdmType type);
bool isNumeric(EdmType type);

// Decimal holds mantissa * 10^-scale exactly, as Edm.Decimal requires (no binary rounding).
struct Decimal {
    __extension__ using Wide = __int128;
    Wide mantissa = 0;
    int scale = 0;
    static std::optional<Decimal> parse(std::string_view text);
    std::string toString() const;
    long double toLongDouble() const;
    static Decimal fromLongDouble(long double value, int scale);
    // compare gives -1, 0 or 1.
    static int compare(const Decimal& a, const Decimal& b);
};

// Value is one typed value, possibly null. Date-times are 100 ns ticks since 0001-01-01, the
// resolution the protocol's literals carry; a DateTimeOffset keeps its offset in minutes.
struct Value {
    EdmType type = EdmType::String;
    bool null = true;
    bool boolean = false;
    std::int64_t integer = 0;   // Byte, Int16, Int32, Int64; ticks for DateTime*/Time
    int offsetMinutes = 0;      // DateTimeOffset
    double real = 0;            // Double, Single
    Decimal decimal;            // Decimal
    std::string text;           // String (UTF-8), Binary (bytes), Guid (lower-case text)
    std::vector<Value> fields;  // Complex, in the declaration order of its type

    static Value nullOf(EdmType type);
    static Value ofString(std::string text);
    static Value ofInt32(std::int32_t v);
    static Value ofInt64(std::int64_t v, EdmType type = EdmType::Int64);
    static Value ofBool(bool v);
    static Value ofDouble(double v, EdmType type = EdmType::Double);
    static Value ofDecimal(std::string_view text);
    static Value ofDateTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
    static Value ofDateTimeOffset(int y, int mo, int d, int h, int mi, int s, int offsetMinutes);
    static Value ofTime(int h, int mi, int s);
    static Value ofGuid(std::string_view text);
    static Value ofBinary(std::string bytes);
};

// Payload form (Atom/XML element text): "2013-01-01T12:13:14", "PT1H", base64, "19.00" ...
std::string toPayloadText(const Value& value);
// fromPayloadText parses the element text of a declared type; nullopt when it is no valid value.
std::optional<Value> fromPayloadText(EdmType type, std::string_view text);
// URI literal form: 'text', datetime'...', guid'...', X'0A', 5L, 1.5M, 2.5d, 1.5f ...
std::string toUriLiteral(const Value& value);

// Equality and order used by $filter, $orderby and skip tokens; both values of one type
// family. compareValues gives -1, 0, 1; nulls sort first.
int compareValues(const Value& a, const Value& b);

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);
// utf8Valid tells whether a text is well-formed UTF-8 (payload texts must be).
bool utf8Valid(std::string_view text);
// utf8Length counts code points, as length() and substring() of $filter do.
std::size_t utf8Length(std::string_view text);

}  // namespace Sample
