// The parts of the command-line client that need no service: JSON text, UTF-8 cutting, tables
// and argument checks. JSON output is read back with an independent parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "CsvWriter.h"
#include "JsonWriter.h"
#include "TextTable.h"
#include "Utf8.h"

namespace KorvathCli {
namespace {

using nlohmann::json;

TEST(JsonWriterTest, EveryControlCharacterIsEscapedAndReadsBack) {
    std::string text;
    // Appending one char at a time keeps the NUL that comes first; in a plain string literal it
    // would end the text.
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    text += "\x7F\"\\/ plain é 日本 😀";
    const std::string quoted = JsonWriter::Quote(text);
    for (const char c : quoted) {
        // The cast matters where char is signed: the bytes of "é" would be negative there and fail
        // the comparison.
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "raw control byte in " << quoted;
        // DEL is 0x7F and passes the check above, so it needs one of its own.
        EXPECT_NE(c, '\x7F');
    }
    EXPECT_EQ(json::parse(quoted).get<std::string>(), text);
    // Non-ASCII stays UTF-8 instead of \u escapes; the short escapes are used where they exist.
    EXPECT_NE(quoted.find("é 日本 😀"), std::string::npos);
    EXPECT_NE(quoted.find("\\n"), std::string::npos);
    EXPECT_NE(quoted.find("\\u0000"), std::string::npos);
    EXPECT_NE(quoted.find("\\u001f"), std::string::npos);
}

TEST(JsonWriterTest, InvalidUtf8BecomesReplacementCharacter) {
    // The expected texts count the replacement characters (EF BF BD): the overlong pair gives two,
    // the surrogate three and the value past U+10FFFF four, one for each byte. A hex escape
    // swallows any hex digit after it, so a letter that follows one directly must lie outside a to
    // f, like the "z" here.
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a\xFFz", "a\xEF\xBF\xBDz"},                              // a byte that starts nothing
        {"a\xC3", "a\xEF\xBF\xBD"},                                // truncated at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
    };
    for (const auto& c : cases) {
        // json::parse throws on malformed UTF-8, so a bad byte copied through unchanged would fail
        // the test here too.
        EXPECT_EQ(json::parse(JsonWriter::Quote(c.input)).get<std::string>(), c.expected)
            << c.input;
    }
}

TEST(JsonWriterTest, NestedDocumentReadsBackAsWritten) {
    JsonWriter writer;
    writer.BeginObject();
    writer.Key("list");
    writer.BeginArray();
    writer.String("x");
    writer.Number(-42);
    writer.Bool(false);
    writer.Null();
    writer.BeginObject();
    writer.EndObject();
    writer.BeginArray();
    writer.EndArray();
    writer.EndArray();
    writer.Key("key \"quoted\"\n");
    writer.Bool(true);
    writer.EndObject();
    // nlohmann::json turns a braced list of pairs that start with a string into an object, and the
    // six mixed values into an array. Objects compare by key, so the order of members is not
    // checked.
    const json expected = {{"list", {"x", -42, false, nullptr, json::object(), json::array()}},
                           {"key \"quoted\"\n", true}};
    EXPECT_EQ(json::parse(writer.Text()), expected);
}

// Five rules, one refusal each: a value inside an object needs a key, a key needs an object around
// it, the End call must match the open container, a key must get its value before the object
// closes, and a document holds a single root value.
TEST(JsonWriterTest, MisuseIsRefused) {
    JsonWriter inObject;
    inObject.BeginObject();
    EXPECT_THROW(inObject.String("no key"), std::logic_error);
    JsonWriter keyInArray;
    keyInArray.BeginArray();
    EXPECT_THROW(keyInArray.Key("k"), std::logic_error);
    EXPECT_THROW(keyInArray.EndObject(), std::logic_error);
    JsonWriter dangling;
    dangling.BeginObject();
    dangling.Key("k");
    EXPECT_THROW(dangling.EndObject(), std::logic_error);
    JsonWriter twoValues;
    twoValues.Null();
    EXPECT_THROW(twoValues.Null(), std::logic_error);
}

TEST(Utf8Test, CountsAndCutsCharactersNotBytes) {
    // The limit includes the "…": "eleven char" has 11 characters, so with a limit of 10 nine are
    // kept and the mark is the tenth.
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven char", 10, "eleven ch…"},
        {"ééééé", 5, "ééééé"},   // 10 bytes, 5 characters: fits
        {"éééééé", 5, "éééé…"},  // never split inside a character
        {"日本語テキスト", 4, "日本語…"},
        {"😀😀😀", 2, "😀…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8::Truncate(c.text, c.max), c.expected) << c.text;
        EXPECT_LE(Utf8::CountChars(Utf8::Truncate(c.text, c.max)), c.max);
    }
    // One, two, three and four bytes: 10 bytes in all, but 4 characters.
    EXPECT_EQ(Utf8::CountChars("aé日😀"), 4u);
    EXPECT_EQ(Utf8::OneLine("a\nb\tc\rd"), "a b c d");
}

// Expects a newline after every line, the last included; start then moves just past it. "a\nb\n"
// gives "a" and "b", and an empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(TextTableTest, ColumnsAlignByDisplayWidthAndCellsAreCutOnlyForATerminal) {
    TextTable table({"NAME", "CITY"});
    table.AddRow({"Zoë", "Zürich"});
    table.AddRow({"東京食品", "東京"});  // four and two wide characters: 8 and 4 columns
    table.AddRow({"Ann", "a very long city name"});
    table.AddRow({"line\nbreak"});
    // For a file or a pipe nothing is cut.
    const std::vector<std::string> whole = LinesOf(table.Render());
    // Header, rule and four rows. ASSERT ends the test here, since the indexes below would run
    // past a shorter result.
    ASSERT_EQ(whole.size(), 6u);
    EXPECT_EQ(whole[0], "NAME        CITY");
    // "line break" makes the first column 10 wide and the long city name makes the second 21, with
    // a gap of two blanks between them.
    EXPECT_EQ(whole[1], "----------  ---------------------");
    EXPECT_EQ(whole[2], "Zoë         Zürich");  // "ë" is two bytes but one column
    EXPECT_EQ(whole[3], "東京食品    東京");    // eight columns and the gap
    EXPECT_EQ(whole[4], "Ann         a very long city name");
    EXPECT_EQ(whole[5], "line break");  // the break becomes a blank; no empty trailing cell
    // Every second column starts at the same display column.
    for (std::size_t i : {0u, 2u, 3u, 4u}) {
        const std::string& line = whole[i];
        // The search starts at the first double blank and moves on until the second cell follows.
        // For "Zoë" gap ends at 11, and the 13 bytes before "Zürich" measure 12 columns. The last
        // row has no second cell to measure and is left out.
        std::size_t gap = line.find("  ");
        while (gap != std::string::npos && line[gap + 2] == ' ') ++gap;
        EXPECT_EQ(Utf8::DisplayWidth(line.substr(0, gap + 2)), 12u) << line;
    }

    // For a terminal of 20 columns the widest column gives way, and cut cells end in "…".
    const std::vector<std::string> cut = LinesOf(table.Render(20));
    ASSERT_EQ(cut.size(), 6u);
    for (const std::string& line : cut) EXPECT_LE(Utf8::DisplayWidth(line), 20u) << line;
    // "Ann" and eight blanks fill 11 columns, a first column of 9 plus the gap, which leaves 9 of
    // the 20 for the city with its mark.
    EXPECT_EQ(cut[4], "Ann        a very l…");
    EXPECT_EQ(cut[3], "東京食品   東京");
    // A row may have fewer cells than the header, as above, but not more.
    EXPECT_THROW(table.AddRow({"a", "b", "c"}), std::invalid_argument);
}

TEST(TextTableTest, DisplayWidthCountsWideCharactersTwiceAndMarksNone) {
    struct Case {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"abc", 3},      {"Zoë", 3},  {"抹茶", 4},
        {"Ｆｕｌｌ", 8}, {"한국", 4}, {"e\xCC\x81", 1},  // e + combining acute
        {"☕", 2},        {"😀", 2},    {"Пельмени", 8},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8::DisplayWidth(c.text), c.width) << c.text;
    // The text is 8 columns wide and the mark takes one. Of the 5 left, two characters use 4; a
    // third would need 6, so the result is one column short of the limit.
    EXPECT_EQ(Utf8::TruncateToWidth("抹茶抹茶", 6), "抹茶…");
    EXPECT_EQ(Utf8::TruncateToWidth("抹茶抹茶", 5), "抹茶…") << "no half of a wide character";
    EXPECT_EQ(Utf8::TruncateToWidth("abc", 3), "abc");
}

// A comma, a quote, a line break or a leading blank brings quotes, while a blank inside "b c" does
// not. Inner quotes are doubled, an empty last field still leaves its comma, and the record ends
// in CRLF.
TEST(CsvWriterTest, FieldsAreQuotedAsRfc4180Asks) {
    EXPECT_EQ(CsvWriter::Record({"a", "b c", ""}), "a,b c,\r\n");
    EXPECT_EQ(CsvWriter::Record({"x,y", "say \"hi\"", "two\nlines", " pad"}),
              "\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\",\" pad\"\r\n");
}

// Uses EXPECT because ASSERT returns without a value and will not compile in a function that
// returns one. An unknown verb is therefore recorded as a failure and yields an empty spec instead
// of a null dereference.
VerbSpec SpecOf(const std::string& verb) {
    const VerbSpec* syntax = CommandLine::FindVerb(verb);
    EXPECT_NE(syntax, nullptr) << verb;
    return syntax ? *syntax : VerbSpec{};
}

TEST(CommandLineTest, DoubleDashEndsTheOptions) {
    const Arguments args =
        CommandLine::Parse(SpecOf("query"), {"http://h/svc/", "--top=3", "--", "--odd-name"});
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(args.positional, (std::vector<std::string>{"http://h/svc/", "--odd-name"}));
    EXPECT_EQ(args.Value("--top"), "3");
}

TEST(CommandLineTest, ParsesOptionsInBothFormsAndKeepsRepeatsInOrder) {
    const Arguments args = CommandLine::Parse(
        SpecOf("query"), {"http://h/svc/", "Products", "--orderby", "Name", "--orderby=Price desc",
                          "--top=3", "--env", "$A=1", "--env", "$B=2", "--verbose"});
    // Both spellings, "--orderby X" and "--orderby=X", feed one list in the order given.
    EXPECT_EQ(args.Values("--orderby"), (std::vector<std::string>{"Name", "Price desc"}));
    EXPECT_EQ(args.Value("--top"), "3");
    EXPECT_EQ(args.Values("--env").size(), 2u);
    EXPECT_TRUE(args.Flag("--verbose"));
    EXPECT_FALSE(args.Has("--filter"));
}

TEST(CommandLineTest, HelpSkipsTheChecksOfRequiredArguments) {
    // Without --help this call would be refused, as it names neither a URL nor a --filter.
    EXPECT_TRUE(CommandLine::Parse(SpecOf("update"), {"--help"}).Flag("--help"));
    for (const VerbSpec& syntax : CommandLine::Verbs()) {
        // rfind with position 0 can match only at the start, so a result of 0 means the help
        // begins with this text.
        EXPECT_EQ(syntax.help.rfind("Usage: korvath " + syntax.name, 0), 0u) << syntax.name;
        EXPECT_NE(CommandLine::ToolHelp().find("  " + syntax.name), std::string::npos);
    }
}

TEST(CommandLineTest, MistakesAreNamed) {
    const struct {
        std::string verb;
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {"metadata", {}, "missing URL"},
        {"query", {"http://h/"}, "missing SET"},
        {"query", {"http://h/", "P", "extra"}, "unexpected argument 'extra'"},
        {"query", {"http://h/", "P", "--filtre", "x"}, "unknown option --filtre"},
        {"query", {"http://h/", "P", "--filter"}, "--filter needs a value"},
        {"query", {"http://h/", "P", "--filter", "a", "--filter", "b"}, "only once"},
        {"query", {"http://h/", "P", "--format", "xml"}, "table, json or csv"},
        {"query", {"http://h/", "P", "--verbose=yes"}, "takes no value"},
        {"update", {"http://h/", "P", "--set", "A=1"}, "needs --filter"},
        {"delete", {"http://h/", "P"}, "needs --filter"},
        {"link", {"http://h/", "P", "--filter", "x", "Nav", "T"}, "needs --target-filter"},
        {"demo", {"--header", "a:b"}, "unknown option --header"},
    };
    // Only a fragment of each message is compared, so the rest of the wording may change. Parse
    // must throw UsageError: a normal return reaches ADD_FAILURE, and an exception of another type
    // leaves the test and fails it.
    for (const auto& c : cases) {
        try {
            CommandLine::Parse(SpecOf(c.verb), c.words);
            ADD_FAILURE() << "no error for " << c.verb << " " << c.message;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLineTest, PairsAndCountsAreChecked) {
    // The split is at the first separator, so later ones stay in the value. The value may be
    // empty, the name may not.
    EXPECT_EQ(CommandLine::SplitPair("$K=a=b", '=', "--env"),
              (std::pair<std::string, std::string>{"$K", "a=b"}));
    EXPECT_EQ(CommandLine::SplitPair("X-Tag:v:w", ':', "--header"),
              (std::pair<std::string, std::string>{"X-Tag", "v:w"}));
    EXPECT_EQ(CommandLine::SplitPair("K=", '=', "--env").second, "");
    for (const std::string bad : {"novalue", "=value", ""}) {
        EXPECT_THROW(CommandLine::SplitPair(bad, '=', "--env"), UsageError) << bad;
    }
    EXPECT_EQ(CommandLine::ParseCount("0", "--top"), 0);
    // The largest accepted count; one more, in the list below, is refused rather than wrapped. The
    // whole word must be digits, so a sign, a blank or a trailing letter is refused too.
    EXPECT_EQ(CommandLine::ParseCount("2147483647", "--top"), 2147483647);
    for (const std::string bad : {"", "-1", "3x", "2147483648", " 1", "1.5"}) {
        EXPECT_THROW(CommandLine::ParseCount(bad, "--top"), UsageError) << bad;
    }
    // Blanks around an item are trimmed and empty items dropped.
    EXPECT_EQ(CommandLine::SplitList(" Name , Price desc,,"),
              (std::vector<std::string>{"Name", "Price desc"}));
    // Of the five commas only the one after "desc" splits; the others lie inside parentheses or
    // quotes. A doubled quote stands for a quote within the literal.
    EXPECT_EQ(CommandLine::SplitList("substringof('a,b', Name) desc, concat(A, 'it''s, x')"),
              (std::vector<std::string>{"substringof('a,b', Name) desc", "concat(A, 'it''s, x')"}));
}

}  // namespace
}  // namespace KorvathCli
