// The typed readings of a primitive's literal, as a table: each row a type, a literal, and what
// each reading gives, or that it refuses (a silent wrong number is the fault these replace).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "model/Exception.h"
#include "model/Text.h"
#include "model/TypedValue.h"

namespace OData {
namespace {

// An empty tag for "this reading must throw". It is a type of its own, so a row can expect 0 or an
// empty text without that being taken for a refusal.
struct Refused {};

// Refused is one alternative next to the value type, so each cell of a table holds either a value
// or a refusal, not both.
template <typename T>
using Outcome = std::variant<Refused, T>;

struct NumberCase {
    // Goes into the failure message, so that a failing row can be told from the others.
    const char* why;
    std::u16string type;
    std::u16string literal;
    // The three readings are judged independently. 19.99, for instance, is refused as an Int64 but
    // accepted as a double and as a decimal.
    Outcome<int64_t> asInt64;
    Outcome<double> asDouble;
    Outcome<std::u16string> asDecimal;
};

// Short form for table cells. It converts to any of the three Outcome types, because each has
// Refused as an alternative.
const Refused no;

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so the double column expects
// 9007199254740992 while the other two keep the last digit. 9223372036854775808 is 2^63, one above
// the largest Int64 but exact as a double. In the decimal column exponents are written out (1.5E-3
// moves the point three places left, to 0.0015) and a leading plus is dropped.
const NumberCase NumberCases[] = {
    {"an Int64 beyond 32 bits keeps every digit", u"Edm.Int64", u"9007199254740993",
     int64_t{9007199254740993}, 9007199254740992.0, u"9007199254740993"},
    {"the smallest Int64", u"Edm.Int64", u"-9223372036854775808", INT64_MIN, -9223372036854775808.0,
     u"-9223372036854775808"},
    {"beyond Int64 is refused, not saturated", u"Edm.Int64", u"9223372036854775808", no,
     9223372036854775808.0, u"9223372036854775808"},
    {"a decimal with a fraction is no integer", u"Edm.Decimal", u"19.99", no, 19.99, u"19.99"},
    {"a decimal keeps its exact text, trailing zeros too", u"Edm.Decimal", u"+0.10", no, 0.1,
     u"0.10"},
    {"a double in exponent form, written out as a decimal", u"Edm.Double", u"1.5E-3", no, 0.0015,
     u"0.0015"},
    {"a large exponent moves the point right", u"Edm.Double", u"-2.5e3", no, -2500.0, u"-2500"},
    {"an integral double is still no integer text", u"Edm.Double", u"20.0", no, 20.0, u"20.0"},
    {"Int16 held as text reads by its text", u"Edm.String", u"-7", int64_t{-7}, -7.0, u"-7"},
    {"a date is no number", u"Edm.DateTime", u"2010-01-05T03:04:05", no, no, no},
    {"a boolean is no number", u"Edm.Boolean", u"true", no, no, no},
    {"a GUID is no number", u"Edm.Guid", u"6f1a2b3c-4d5e-4f60-8a7b-000000000001", no, no, no},
    {"binary is no number even when its base64 is digits", u"Edm.Binary", u"1234", no, no, no},
    {"text with trailing letters is refused", u"Edm.String", u"12abc", no, no, no},
    {"blanks around the digits are refused", u"Edm.Int32", u" 12", no, no, no},
    {"an empty text is no number", u"Edm.String", u"", no, no, no},
    {"a sign alone is no number", u"Edm.Int32", u"-", no, no, no},
    {"two signs are refused", u"Edm.Int32", u"+-5", no, no, no},
    {"hexadecimal is refused", u"Edm.Double", u"0x10", no, no, no},
    {"an entity type is no primitive", u"NS.Product", u"", no, no, no},
};

// T comes from the expected cell, and read is a callable without arguments, so the call that may
// throw happens inside the try blocks here and not at the caller.
template <typename T, typename Read>
void expectOutcome(const Outcome<T>& expected, Read read, const std::string& what) {
    // For a refusal the value is of no interest: coming back from read() at all is the failure.
    if (std::holds_alternative<Refused>(expected)) {
        try {
            read();
            ADD_FAILURE() << what << ": accepted";
        } catch (const Exception& error) {
            // The text is checked as well as the type, so an Exception raised for some other
            // reason does not pass as a refusal.
            EXPECT_NE(error.message.find(u"cannot read"), std::u16string::npos) << what;
        }
        return;
    }
    // Here a throw is the failure. It is caught so that the message is shown and the remaining
    // rows still run.
    try {
        T value = read();
        // Doubles are compared within 4 units in the last place, which leaves room for rounding.
        // The other types must match exactly.
        if constexpr (std::is_same_v<T, double>) {
            EXPECT_DOUBLE_EQ(value, std::get<T>(expected)) << what;
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            // Both sides become UTF-8 so that a failure prints readable text.
            EXPECT_EQ(toUtf8(value), toUtf8(std::get<T>(expected))) << what;
        } else {
            EXPECT_EQ(value, std::get<T>(expected)) << what;
        }
    } catch (const Exception& error) {
        ADD_FAILURE() << what << ": refused with " << toUtf8(error.message);
    }
}

TEST(TypedValue, NumbersAreReadExactlyOrRefused) {
    // Each row passes through all three readings, and the suffix added to the text says which one
    // failed.
    for (const NumberCase& c : NumberCases) {
        const std::string what =
            std::string(c.why) + " (" + toUtf8(c.type) + " '" + toUtf8(c.literal) + "')";
        // The lambda may capture c by reference because expectOutcome calls it before it returns.
        expectOutcome(
            c.asInt64, [&] { return readInt64(c.type, c.literal); }, what + " Int64");
        expectOutcome(
            c.asDouble, [&] { return readDouble(c.type, c.literal); }, what + " double");
        expectOutcome(
            c.asDecimal, [&] { return readDecimal(c.type, c.literal); }, what + " decimal");
    }
}

// These values stay out of the table because NaN is not equal to itself, so comparing it with an
// expected cell would fail. It needs isnan.
TEST(TypedValue, DoublesKeepNaNAndTheInfinities) {
    EXPECT_TRUE(std::isnan(readDouble(u"Edm.Double", u"NaN")));
    EXPECT_EQ(readDouble(u"Edm.Double", u"INF"), HUGE_VAL);
    EXPECT_EQ(readDouble(u"Edm.Single", u"-INF"), -HUGE_VAL);
    // Only the OData spellings; a decimal of them is refused.
    EXPECT_THROW(readDouble(u"Edm.Double", u"inf"), Exception);
    EXPECT_THROW(readDecimal(u"Edm.Double", u"NaN"), Exception);
    // An overflowing literal must throw, because INF is a value of its own that a service can
    // send.
    EXPECT_THROW(readDouble(u"Edm.Double", u"1e999"), Exception) << "out of range, not INF";
}

struct DateCase {
    const char* why;
    std::u16string type;
    std::u16string literal;
    // One tick is 100 ns, so 10,000,000 make a second. Instants before 1970 are negative.
    std::optional<int64_t> ticks;  // since 1970-01-01T00:00:00Z; nothing: refused
    // Minutes east of UTC. No value means the literal carried no offset, which is not the same as
    // offset 0. It is not looked at in refused rows.
    std::optional<int32_t> offset;
};

constexpr int64_t Second = 10'000'000;
// 2010-01-05T03:04:05Z
constexpr int64_t Jan5 = 1262660645 * Second;

// For an offset the ticks are local time minus offset: 08:34:05 at +05:30 is 330 minutes ahead,
// hence 03:04:05 UTC. A fraction is filled up to seven digits, so .5 becomes 5000000 ticks, and
// cut after seven, so .123456789 becomes 1234567. 1900 is divisible by 100 but not by 400, so it
// has no February 29.
const DateCase DateCases[] = {
    {"no offset is read as UTC and has none", u"Edm.DateTime", u"2010-01-05T03:04:05", Jan5,
     std::nullopt},
    {"Z is offset 0", u"Edm.DateTimeOffset", u"2010-01-05T03:04:05Z", Jan5, 0},
    {"a negative offset: the instant is 8 hours later in UTC", u"Edm.DateTimeOffset",
     u"2010-01-04T19:04:05-08:00", Jan5, -480},
    {"a positive offset with minutes", u"Edm.DateTimeOffset", u"2010-01-05T08:34:05+05:30", Jan5,
     330},
    {"seven fraction digits are 100 ns ticks", u"Edm.DateTime", u"2010-01-05T03:04:05.1234567",
     Jan5 + 1234567, std::nullopt},
    {"a shorter fraction is scaled", u"Edm.DateTime", u"2010-01-05T03:04:05.5", Jan5 + 5000000,
     std::nullopt},
    {"digits past 100 ns are dropped", u"Edm.DateTime", u"2010-01-05T03:04:05.123456789",
     Jan5 + 1234567, std::nullopt},
    {"seconds may be left out", u"Edm.DateTime", u"2010-01-05T03:04", Jan5 - 5 * Second,
     std::nullopt},
    {"the first year of the calendar", u"Edm.DateTime", u"0001-01-01T00:00:00",
     -62135596800 * Second, std::nullopt},
    {"a leap day", u"Edm.DateTime", u"2008-02-29T00:00:00", 1204243200 * Second, std::nullopt},
    {"no leap day in 1900", u"Edm.DateTime", u"1900-02-29T00:00:00", std::nullopt, std::nullopt},
    {"month 13", u"Edm.DateTime", u"2010-13-01T00:00:00", std::nullopt, std::nullopt},
    {"hour 24", u"Edm.DateTime", u"2010-01-01T24:00:00", std::nullopt, std::nullopt},
    {"a date without a time", u"Edm.DateTime", u"2010-01-05", std::nullopt, std::nullopt},
    {"an offset without minutes", u"Edm.DateTimeOffset", u"2010-01-05T03:04:05+05", std::nullopt,
     std::nullopt},
    {"a number is no date", u"Edm.Int32", u"2010", std::nullopt, std::nullopt},
};

TEST(TypedValue, DateTimesArePointsInTimeWithTheirOffset) {
    for (const DateCase& c : DateCases) {
        const std::string what = std::string(c.why) + " ('" + toUtf8(c.literal) + "')";
        try {
            DateTimeValue value = readDateTime(c.type, c.literal);
            // This must come before ticks is dereferenced. On a literal wrongly accepted it leaves
            // the whole test, so later rows do not run.
            ASSERT_TRUE(c.ticks.has_value()) << what << ": accepted";
            EXPECT_EQ(value.ticksSinceEpoch, *c.ticks) << what;
            // Compares the optionals themselves, so a missing offset and a 0 from Z are kept
            // apart.
            EXPECT_EQ(value.offsetMinutes, c.offset) << what;
        } catch (const Exception& error) {
            EXPECT_FALSE(c.ticks.has_value()) << what << ": " << toUtf8(error.message);
        }
    }
}

TEST(TypedValue, BinaryIsDecodedFromBase64) {
    // AQID is a full group for 1, 2, 3, and /w== holds the single byte 255, so padding and the
    // slash character are covered too.
    EXPECT_EQ(readBinary(u"Edm.Binary", u"AQID/w=="), (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(readBinary(u"Edm.Binary", u"AQID\r\n/w=="), (std::vector<uint8_t>{1, 2, 3, 255}))
        << "line breaks inside the base64 are layout";
    // Empty binary is a valid value of no bytes, whereas an empty text is refused as a number.
    EXPECT_TRUE(readBinary(u"Edm.Binary", u"").empty());
    EXPECT_THROW(readBinary(u"Edm.Binary", u"AQI"), Exception) << "a truncated group";
    EXPECT_THROW(readBinary(u"Edm.Binary", u"AQ=D"), Exception) << "data after padding";
    EXPECT_THROW(readBinary(u"Edm.String", u"AQID"), Exception) << "text is no binary";
    try {
        // The exclamation mark is outside the base64 alphabet. The value alone takes 100 units, so
        // quoting it whole would leave hardly any of the limit below for the rest of the message.
        readBinary(u"Edm.Binary", std::u16string(100, u'!'));
        ADD_FAILURE() << "accepted";
    } catch (const Exception& error) {
        EXPECT_LT(error.message.size(), 120u) << "a long value is named by its beginning";
    }
}

}  // namespace
}  // namespace OData
