// Typed readings of a primitive's literal: 64-bit integers, doubles, exact decimals, points in
// time and bytes. Each reading checks the value's type and the whole text, and raises
// OData::Exception naming both when the value cannot be read that way, instead of giving a
// number that only looks right (a leading-digits reading takes 19.99 as 19 and a date as its
// year).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

// DateTimeValue: a point in time as 100-nanosecond ticks since 1970-01-01T00:00:00Z, and the
// offset written with it (minutes east of UTC); no offset for a date-time written without one,
// which is read as UTC.
struct DateTimeValue {
    int64_t ticksSinceEpoch = 0;
    std::optional<int32_t> offsetMinutes;
};

// The type name is the value's qualified type ("Edm.Decimal"); types the registry holds as
// text (Edm.Int16, Edm.Byte, Edm.SByte) arrive as "Edm.String" and are read by their text.
int64_t readInt64(std::u16string_view typeName, std::u16string_view literal);
// readDouble keeps NaN and the infinities ("NaN", "INF", "-INF").
double readDouble(std::u16string_view typeName, std::u16string_view literal);
// readDecimal: the exact decimal text (a leading "+" dropped, an exponent written out).
std::u16string readDecimal(std::u16string_view typeName, std::u16string_view literal);
DateTimeValue readDateTime(std::u16string_view typeName, std::u16string_view literal);
// readBinary decodes the base64 text of an Edm.Binary value (white space ignored).
std::vector<uint8_t> readBinary(std::u16string_view typeName, std::u16string_view literal);

}  // namespace OData
