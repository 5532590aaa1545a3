#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "Utf16Text.h"
#include "model/Text.h"

namespace OData {
namespace {

using Testing::u8;

// matchesShape: in `shape`, '9' stands for a decimal digit, 'X' for an upper-case hex digit and
// every other character for itself.
bool matchesShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (shape[i] == '9'   ? !digit
            : shape[i] == 'X' ? !(digit || (c >= 'A' && c <= 'F'))
                              : c != shape[i]) {
            return false;
        }
    }
    return true;
}

TEST(TextNumbers, IntegerForms) {
    EXPECT_EQ(appendInt(u"x=", 0), u"x=0");
    EXPECT_EQ(appendInt(u"", -5), u"-5");
    EXPECT_EQ(appendInt(u"", 2147483647), u"2147483647");
    EXPECT_EQ(appendInt(u"", std::numeric_limits<int32_t>::min()), u"-2147483648");
}

TEST(TextNumbers, DoubleKeepsSixDecimalsOnlyWhenExact) {
    struct Case {
        double value;
        std::u16string text;
    } cases[] = {
        {3.5, u"3.500000"},
        {-0.25, u"-0.250000"},
        {123456789012.5, u"123456789012.500000"},  // 19 characters, still the fixed form
        {0.0, u"0.000000"},
        {1e-7, u"1e-07"},           // six decimals would read back as 0
        {0.1, u"0.100000"},         // reads back as the same double
        {0.1234567, u"0.1234567"},  // 0.123457 would not
        {1.0 / 3.0, u"0.3333333333333333"},
        {1e15, u"1e+15"},  // the fixed form would need 23 characters
        {std::numeric_limits<double>::quiet_NaN(), u"NaN"},
        {std::numeric_limits<double>::infinity(), u"INF"},
        {-std::numeric_limits<double>::infinity(), u"-INF"},
    };
    for (const auto& c : cases) {
        const std::u16string text = appendDouble(u"", c.value);
        EXPECT_EQ(text, c.text) << c.value;
        // Whatever the form, it reads back as the same double.
        const double back = leadingNumber(text);
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(back));
        } else {
            EXPECT_EQ(back, c.value) << u8(text);
        }
    }
}

TEST(TextNumbers, LeadingIntAndNumber) {
    struct IntCase {
        std::u16string text;
        int32_t value;
    } ints[] = {{u"12abc", 12},
                {u"3.9", 3},
                {u"abc", 0},
                {u"  -42", -42},
                {u"+7", 7},
                {u"", 0},
                {u"-", 0},
                {u"99999999999", 2147483647},
                {u"-99999999999", std::numeric_limits<int32_t>::min()}};
    for (const auto& c : ints) EXPECT_EQ(leadingInt(c.text), c.value) << u8(c.text);

    struct NumberCase {
        std::u16string text;
        double value;
    } numbers[] = {
        {u"2.5x", 2.5}, {u"  -1.5e3z", -1500}, {u"1e", 1}, {u"1e+", 1}, {u".5", 0.5},
        {u"5.", 5},     {u"abc", 0},           {u".", 0},  {u"-", 0},   {u"1e999", HUGE_VAL}};
    for (const auto& c : numbers) EXPECT_EQ(leadingNumber(c.text), c.value) << u8(c.text);
}

TEST(TextBooleans, IsTrueIgnoresCaseButNotBlanks) {
    EXPECT_TRUE(isTrue(u"true"));
    EXPECT_TRUE(isTrue(u"TRUE"));
    EXPECT_TRUE(isTrue(u"True"));
    EXPECT_FALSE(isTrue(u"true "));
    EXPECT_FALSE(isTrue(u"1"));
    EXPECT_EQ(toLower(u"AbZ\u00C4"), u"abz\u00C4");  // only A to Z change
}

// Inputs are written without padding wherever the row allows, so that "normalised" and "given
// back as received" are different texts and each row shows which of the two happened.
TEST(TextDateTime, NormalisesReadableTexts) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"2010-1-5T3:4:5", u"2010-01-05T03:04:05"},
        {u"2010-1-5T3:4:5Z", u"2010-01-05T03:04:05Z"},
        {u"2010-1-5T3:4:5.1234567Z", u"2010-01-05T03:04:05.1234567Z"},
        // The offset and the fraction are part of the instant; dropping them moves it.
        {u"2021-3-9T8:15:0-01:00", u"2021-03-09T08:15:00-01:00"},
        {u"2010-1-5T3:4:5.25+5:30", u"2010-01-05T03:04:05.25+05:30"},
        {u"2010-1-5T3:4:5+0:0", u"2010-01-05T03:04:05+00:00"},  // not turned into Z
        {u"2000-2-29T0:0:0", u"2000-02-29T00:00:00"},           // divisible by 400: a leap year
        {u"2012-2-29T0:0:0", u"2012-02-29T00:00:00"},
        {u"1753-1-1T0:0:0", u"1753-01-01T00:00:00"},  // the first year the rule reads
        {u"2010-1-5T23:59:59", u"2010-01-05T23:59:59"},
        {u"9999-12-31T23:59:59ZZ", u"9999-12-31T23:59:59Z"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(normaliseDateTime(c.in), c.out) << u8(c.in);
}

TEST(TextDateTime, UnreadableTextsComeBackAsReceivedNeverAsTheClock) {
    for (std::u16string in :
         {u"2010-2-29T0:0:0", u"1900-2-29T0:0:0", u"1752-12-31T0:0:0", u"10000-1-1T0:0:0",
          u"2010-13-1T0:0:0", u"2010-4-31T0:0:0", u"2010-1-0T0:0:0", u"2010-1-5T24:0:0",
          u"2010-1-5T23:60:0", u"2010-1-5T23:59:60", u"2010-1-5T-1:0:0", u"2010-1-5T3:4",
          u"2010-1-5", u"ZZZ", u"garbage", u"T", u"\xD800T\xDC00",
          // Tails after the seconds that are neither a fraction nor an offset.
          u"2010-1-5T3:4:5.", u"2010-1-5T3:4:5 +01:00", u"2010-1-5T3:4:5-0800",
          u"2010-1-5T3:4:5+24:00", u"2010-1-5T3:4:5+01:60", u"2010-1-5T3:4:5+01",
          u"2010-1-5T3:4:5+01:00Z", u"2010-1-5T3:4:5junk",
          // No seconds: the offset's colon must not stand in for them.
          u"2010-1-5T3:4-8:00"}) {
        EXPECT_EQ(normaliseDateTime(in), in) << u8(in);
    }
}

TEST(TextDateTime, CurrentTimeAndGuidShapes) {
    const std::string now = u8(currentTimeText());
    EXPECT_TRUE(matchesShape(now, "9999-99-99T99:99:99Z")) << now;

    std::set<std::u16string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::u16string guid = newGuidText();
        const std::string text = u8(guid);
        EXPECT_TRUE(matchesShape(text, "XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX")) << text;
        EXPECT_NE(std::string_view("89AB").find(text[19]), std::string_view::npos) << text;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(TextEscaping, XmlEscape) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"a&b<c>d\"e'f", u"a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {u"&amp;", u"&amp;amp;"},
        {u"line1\r\nline2\tx", u"line1&#13;&#10;line2\tx"},
        {u"\n\n", u"&#10;&#10;"},
        {u"bell\u0007nul", u"bell\uFFFDnul"},
        {std::u16string(u"a\0b", 3), u"a\uFFFDb"},
        {u"lone \xD800 high", u"lone \uFFFD high"},
        {u"lone \xDC00 low", u"lone \uFFFD low"},
        {u"pair \U0001F600 ok", u"pair \U0001F600 ok"},
        {u"\uFFFE\uFFFF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmlEscape(c.in), c.out) << u8(c.in);
}

TEST(TextEscaping, UrlEscapeMatchesTheThirteenCharacterTable) {
    // The characters the service-facing escape table names, and what it gives for each.
    const std::pair<char16_t, std::u16string> table[] = {
        {u'!', u"%21"}, {u'$', u"%24"}, {u'\'', u"%27"}, {u'(', u"%28"}, {u')', u"%29"},
        {u'*', u"%2A"}, {u'+', u"%2B"}, {u',', u"%2C"},  {u':', u"%3A"}, {u';', u"%3B"},
        {u'=', u"%3D"}, {u'@', u"%40"}, {u'~', u"%7E"}};
    for (const auto& [c, escape] : table) {
        EXPECT_EQ(urlEscape(std::u16string(1, c)), escape) << char(c);
    }
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"AZaz09-._", u"AZaz09-._"},
        {u"100%", u"100%25"},
        {u"a b/c?d#e&f", u"a%20b%2Fc%3Fd%23e%26f"},
        {u"O'Neil", u"O%27Neil"},
        {u"\u00E9", u"%C3%A9"},
        {u"\u20AC", u"%E2%82%AC"},
        {u"\U0001F600", u"%F0%9F%98%80"},
        {u"\xD800", u"%EF%BF%BD"},  // a lone surrogate goes as U+FFFD
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(urlEscape(c.in), c.out) << u8(c.in);
}

TEST(TextEscaping, UrlEscapeIsSafeFromManyThreadsAtOnce) {
    // The table is filled on first use; run that first use from several threads (TSan/ASan).
    std::vector<std::thread> threads;
    std::vector<std::u16string> results(8);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = urlEscape(u"a b!~"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, u"a%20b%21%7E");
}

TEST(TextHelpers, ReplaceJoinStrip) {
    EXPECT_EQ(replaceAll(u"'a'b'", u"'", u"''"), u"''a''b''");
    EXPECT_EQ(replaceAll(u"aaa", u"a", u"aa"), u"aaaaaa");  // replacements never searched again
    EXPECT_EQ(replaceAll(u"aaaa", u"aa", u"b"), u"bb");
    EXPECT_EQ(replaceAll(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(join({u"a"}, u","), u"a");
    EXPECT_EQ(join({u"a", u"b", u"c"}, u", "), u"a, b, c");
    EXPECT_EQ(stripLeading(u"d:d:Name", u"d:"), u"Name");
    EXPECT_EQ(stripLeading(u"abc", u""), u"abc");
    EXPECT_EQ(stripTrailing(u"xZZZ", u"Z"), u"x");
    EXPECT_EQ(stripTrailing(u"abab", u"ab"), u"");
    EXPECT_EQ(stripTrailing(u"aab", u"ab"), u"a");
    EXPECT_EQ(stripTrailing(u"", u"ab"), u"");
}

TEST(TextHelpers, SplittingRule) {
    using Pieces = std::vector<std::u16string>;
    struct Case {
        std::u16string text, delimiter;
        int limit;
        Pieces pieces;
    } cases[] = {
        {u"a;b;c", u";", 0, {u"a", u"b", u"c"}},
        {u";;a;;b;;", u";", 0, {u"a", u"b"}},
        {u"a;b;c", u";", 2, {u"a", u"b;c"}},
        {u"Name: a: b", u": ", 2, {u"Name", u"a: b"}},
        {u"a;;b;c", u";", 2, {u"a", u";b;c"}},  // the rest after the first delimiter, unsplit
        {u"a;b", u";", 1, {u"a;b"}},
        {u";;;", u";", 0, {}},
        {u"", u";", 0, {}},
        {u"abc", u"", 0, {u"abc"}},
        {u"x", u"--", 0, {u"x"}},
        {u"--b\nx\n--b\ny\n--b--", u"--b", 0, {u"\nx\n", u"\ny\n", u"--"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitText(c.text, c.delimiter, c.limit), c.pieces) << u8(c.text);
    }
}

TEST(TextUtf8, RoundTripsAndStopsAtZero) {
    EXPECT_EQ(toUtf8(u""), "");
    EXPECT_EQ(toUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(fromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(fromUtf8(std::string_view("ab\0cd", 5)), u"ab");
    EXPECT_EQ(toUtf8(u"x\xDC00y"), "x\xEF\xBF\xBDy");
    // The first character after a run of ASCII, at each boundary of the encoded length.
    EXPECT_EQ(toUtf8(u"a\u0080\u07FF\u0800\uFFFF"), "a\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

TEST(TextUtf8, ExactConversionRefusesALoneSurrogate) {
    struct Case {
        std::u16string in;
        std::optional<std::string> out;
    } cases[] = {
        {u"HTTP/h\u00F6st", "HTTP/h\xC3\xB6st"},
        {u"a\U0001F600", "a\xF0\x9F\x98\x80"},
        {u"a\xD800"
         u"b",
         std::nullopt},
        {u"a\xDC00", std::nullopt},
        {u"a\xD83D", std::nullopt},  // a high surrogate at the end
        {u"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(toUtf8Exact(c.in), c.out) << u8(c.in);
}

TEST(TextUtf8, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\x80", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                              // truncated at the end
        {"\xC3(", u"\uFFFD("},                              // the next valid byte is kept
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // F5 to F7 lead nothing valid
        {"\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},  // one maximal subpart, one replacement
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(fromUtf8(c.in), c.out);

    // Every byte string decodes without a crash and re-encodes to valid UTF-8.
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    const std::u16string decoded = fromUtf8(all + all);
    EXPECT_EQ(fromUtf8(toUtf8(decoded)), decoded);
}

}  // namespace
}  // namespace OData

namespace OData {
namespace {

TEST(TextCase, AsciiCaseFoldingComparesOnlyAToZ) {
    struct Case {
        std::u16string a, b;
        bool equal, startsWith;
    } cases[] = {
        {u"Content-Type", u"content-type", true, true},
        {u"MULTIPART/mixed; boundary=x", u"multipart/", false, true},
        {u"\u00C4rger", u"\u00E4rger", false, false},  // only ASCII letters fold
        {u"abc", u"abcd", false, false},
        {u"", u"", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal);
        EXPECT_EQ(startsWithIgnoringAsciiCase(c.a, c.b), c.startsWith);
    }
}

// isExactUtf8 decides whether a body's bytes can stand for its text; the word-at-a-time scan
// must see a zero or high byte wherever it lies.
TEST(TextTest, ExactUtf8IsValidUtf8WithoutAZeroByte) {
    using namespace std::string_literals;
    const std::string run(21, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {run, true},
        {"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBB\xBF", true},
        {run + "\0"s + run, false},
        {run.substr(0, 9) + "\xE9" + run, false},  // a Latin-1 byte
        {"\xC0\x80", false},                       // overlong
        {"\xED\xA0\x80", false},                   // a surrogate
        {"\xF4\x90\x80\x80", false},               // beyond U+10FFFF
        {run + "\xE6\x97", false},                 // cut short
        {"\xE6\x97" + run, false},                 // a lead without its continuation
    };
    for (const auto& [bytes, exact] : cases) {
        EXPECT_EQ(isExactUtf8(bytes), exact) << bytes;
        if (exact) {
            EXPECT_EQ(toUtf8(fromUtf8(bytes)), bytes);
        }
    }
}

}  // namespace
}  // namespace OData
