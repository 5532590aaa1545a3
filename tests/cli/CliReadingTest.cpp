// korvath reading as a full client: typed JSON read back by a JSON parser, CSV read back by a
// CSV parser, expanded entities nested, every page with --all, --count, get by key, tables
// aligned by display width, and settings checked before anything is sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "Utf8.h"

namespace KorvathCliTest {
namespace {

using nlohmann::json;

// ParseCsv reads RFC 4180 records: quoted fields may hold commas, quotes (doubled) and line
// breaks; records end in CRLF. A malformed text fails the test.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Walks the text once with two flags: quoted is true inside a quoted field, fieldStarted once
    // the current field has content or an opening quote. Problems are reported with EXPECT because
    // gtest's ASSERT macros need a function returning void, so parsing goes on to the end even
    // after a failure.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote must be tested before a single one, or the first of the pair would
            // close the field. "a""b" is read as a"b: the extra ++i steps over the second quote of
            // the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            // Inside quotes the comma, CR and LF branches below are never reached, which is how a
            // line break or comma stays part of the field.
            continue;
        }
        // A quote opens a quoted field only at the field's start. fieldStarted is set here as
        // well, so a stray quote after the closing one falls to the last branch and fails the
        // test.
        if (c == '"' && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == ',') {
            record.push_back(std::move(field));
            // The string was just moved from, which leaves it valid but with unspecified content;
            // clear() makes it certainly empty for the next field.
            field.clear();
            fieldStarted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // CRLF ends a field and a record together, so the last field is pushed without needing
            // a comma after it. The ++i below skips the LF, which would otherwise be reported as a
            // bare one.
            record.push_back(std::move(field));
            records.push_back(std::move(record));
            field.clear();
            record.clear();
            fieldStarted = false;
            ++i;
        } else {
            EXPECT_NE(c, '\n') << "a bare LF ends no record";
            EXPECT_NE(c, '"') << "a quote inside an unquoted field";
            field += c;
            fieldStarted = true;
        }
    }
    EXPECT_FALSE(quoted) << "an unclosed quote";
    // Both are empty here when the text ended in CRLF, since that branch clears them. For "a,b"
    // without CRLF, record still holds a and field holds b, and the test fails.
    EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
    return records;
}

TEST_F(SampleServiceTest, JsonValuesAreTypedAsODataJsonWritesThem) {
    const json rows = ParseJson(Korvath(
        {"query", m_url, "Products", "--filter", "ProductID eq 1", "--expand", "Category"}));
    ASSERT_EQ(rows.size(), 1u) << rows.dump(2);
    const json& chai = rows[0];
    // One row per property, so a new Edm type is covered by adding a line. The parser gives a
    // non-negative whole number the kind number_unsigned and a number with a fraction
    // number_float, which is why the integers here are all unsigned.
    struct Typed {
        const char* property;
        json::value_t type;
        json value;  // null: only the type is checked
    } cases[] = {
        {"ProductID", json::value_t::number_unsigned, 1},
        {"Rating", json::value_t::number_unsigned, 4},
        {"UnitsInStock", json::value_t::number_unsigned, 39},  // Edm.Int16
        {"Weight", json::value_t::number_float, 0.5},          // Edm.Double
        {"Volume", json::value_t::number_float, 0.625},        // Edm.Single
        {"InStock", json::value_t::boolean, true},
        {"Price", json::value_t::string, "18.00"},            // Decimal keeps its digits
        {"Barcode", json::value_t::string, "4006382333903"},  // Int64 beyond a double's care
        {"Sku", json::value_t::string, "6f1a2b3c-4d5e-4f60-8a7b-000000000001"},
        {"Thumbnail", json::value_t::string, "AQIDAQ=="},  // binary as base64
        {"LastModified", json::value_t::string, "2021-03-01T08:15:00Z"},
        {"ReleaseDate", json::value_t::string, nullptr},
        {"DiscontinuedDate", json::value_t::null, nullptr},
        {"Name", json::value_t::string, "Chai"},
    };
    for (const Typed& c : cases) {
        // chai is const, and operator[] on a const json must not be given a missing key; this
        // check ends the test first.
        ASSERT_TRUE(chai.contains(c.property)) << c.property;
        // The type needs a check of its own because json compares numbers by value across kinds: 1
        // equals 1.0, so the value check below would accept an integer written as a float.
        EXPECT_EQ(chai[c.property].type(), c.type) << c.property << ": " << chai[c.property];
        if (!c.value.is_null()) {
            EXPECT_EQ(chai[c.property], c.value) << c.property;
        }
    }
    // The expanded category is nested, with its own typed properties.
    ASSERT_TRUE(chai["Category"].is_object()) << chai.dump(2);
    EXPECT_EQ(chai["Category"]["CategoryID"], 1);
    EXPECT_EQ(chai["Category"]["Name"], "Getränke");
    EXPECT_EQ(chai.count("Supplier"), 0u) << "not expanded, not printed";

    // With --select, the properties come in the order given.
    const std::string ordered = Korvath({"query", m_url, "Products", "--filter", "ProductID eq 1",
                                         "--select", "Rating,Name,ProductID"})
                                    .out;
    // The raw text is searched because json keeps its keys sorted and would lose the order
    // printed. The order asked for is the reverse of the declared one (ProductID, Name, Rating),
    // so output that ignored --select's order would fail.
    EXPECT_LT(ordered.find("\"Rating\""), ordered.find("\"Name\""));
    EXPECT_LT(ordered.find("\"Name\""), ordered.find("\"ProductID\""));

    // A to-many expansion is an array.
    const json categories = ParseJson(Korvath(
        {"query", m_url, "Categories", "--filter", "CategoryID eq 2", "--expand", "Products"}));
    ASSERT_EQ(categories.size(), 1u);
    ASSERT_TRUE(categories[0]["Products"].is_array());
    EXPECT_EQ(categories[0]["Products"].size(), 3u);
}

TEST_F(SampleServiceTest, WithoutSelectPropertiesComeInDeclaredOrder) {
    // The declared order of the structural properties. It serves twice: with Category appended for
    // the JSON of the expanded query, and as it stands for the CSV header, where nothing is
    // expanded.
    const std::vector<std::string> product = {
        "ProductID", "Name",      "Description",  "ReleaseDate", "DiscontinuedDate", "Rating",
        "Price",     "InStock",   "UnitsInStock", "Weight",      "Volume",           "Barcode",
        "Sku",       "Thumbnail", "LastModified", "ShelfLife"};
    std::vector<std::string> withCategory = product;
    withCategory.push_back("Category");
    // Takes an ordered_json, which keeps keys in the order read; plain json would sort them and
    // the comparison would say nothing about the output. Names starting with @, such as @id and
    // @editLink, are left out because they are not properties of the entity.
    const auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> names;
        for (const auto& [name, value] : object.items()) {
            if (name[0] != '@') names.push_back(name);
        }
        return names;
    };

    const RunResult query =
        Korvath({"query", m_url, "Products", "--filter", "ProductID eq 1", "--expand", "Category"});
    ASSERT_EQ(query.exitCode, 0) << query.err;
    const auto rows = nlohmann::ordered_json::parse(query.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(keys(rows[0]), withCategory);
    // The nested object follows its own type's order, and its Products navigation is absent
    // because only Category was expanded.
    EXPECT_EQ(keys(rows[0]["Category"]),
              (std::vector<std::string>{"CategoryID", "Name", "Description"}));

    const RunResult get = Korvath({"get", m_url, "Suppliers(1)"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    const auto supplier = nlohmann::ordered_json::parse(get.out);
    EXPECT_EQ(keys(supplier), (std::vector<std::string>{"SupplierID", "Name", "Address", "Phone"}));
    EXPECT_EQ(keys(supplier["Address"]),
              (std::vector<std::string>{"Street", "City", "Region", "PostalCode", "Country"}));

    const auto csv = ParseCsv(
        Korvath({"query", m_url, "Products", "--filter", "ProductID eq 1", "--format", "csv"}).out);
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0], product);

    // The table's header row names the columns in the same order.
    const std::string table =
        Korvath({"query", m_url, "Categories", "--filter", "CategoryID eq 1", "--format", "table"})
            .out;
    // Only the first line is read. Splitting at white space works because none of the three column
    // names holds a space, so the padding between the columns does not matter.
    std::istringstream header(table.substr(0, table.find('\n')));
    std::vector<std::string> columns;
    for (std::string column; header >> column;) columns.push_back(column);
    EXPECT_EQ(columns, (std::vector<std::string>{"CategoryID", "Name", "Description"})) << table;
}

TEST_F(SampleServiceTest, CsvIsRfc4180WithNestedValuesAsJson) {
    const RunResult result =
        Korvath({"query", m_url, "Suppliers", "--orderby", "SupplierID", "--format", "csv"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto records = ParseCsv(result.out);
    // One header and five suppliers. With the rows ordered by SupplierID after the header,
    // records[2] is supplier 2, and the indexes below rely on that.
    ASSERT_EQ(records.size(), 6u) << result.out;
    const std::vector<std::string>& header = records[0];
    // Finds a field by its header name, so the checks do not depend on where the column stands.
    const auto column = [&](const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        EXPECT_NE(at, header.end()) << name;
        return static_cast<std::size_t>(at - header.begin());
    };
    // Equal field counts show that the Address text was quoted: its own commas would otherwise
    // split it into several fields and make the record longer than the header.
    for (const auto& record : records) EXPECT_EQ(record.size(), header.size());
    EXPECT_EQ(records[2][column("Name")], "Bäckerei Müller");
    EXPECT_EQ(records[5][column("Name")], "東京食品");
    // The complex address is one field of JSON text, commas and quotes kept by the quoting.
    const json address = json::parse(records[2][column("Address")]);
    EXPECT_EQ(address["City"], "München");
    EXPECT_EQ(records[3][column("Phone")], "") << "null is an empty field";

    // A value with a comma, quotes and a line break survives the round trip.
    ASSERT_EQ(Korvath({"update", m_url, "Products", "--filter", "ProductID eq 2", "--set",
                       "Description=one, \"two\"\nthree"})
                  .exitCode,
              0);
    // In the CSV the value should stand as "one, ""two""<LF>three" inside quotes. ParseCsv turns
    // the doubled quotes into single ones and accepts the bare LF because it lies within a quoted
    // field, so the text must equal what --set was given.
    const auto quoted = ParseCsv(Korvath({"query", m_url, "Products", "--filter", "ProductID eq 2",
                                          "--select", "ProductID,Description", "--format", "csv"})
                                     .out);
    ASSERT_EQ(quoted.size(), 2u);
    EXPECT_EQ(quoted[0], (std::vector<std::string>{"ProductID", "Description"}));
    EXPECT_EQ(quoted[1], (std::vector<std::string>{"2", "one, \"two\"\nthree"}));
}

TEST_F(SampleServiceTest, ATableOfCjkTextIsAlignedByDisplayWidth) {
    const RunResult result = Korvath({"query", m_url, "Suppliers", "--select", "Name,SupplierID",
                                      "--orderby", "SupplierID", "--format", "table"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < result.out.size();) {
        const auto end = result.out.find('\n', start);
        lines.push_back(result.out.substr(start, end - start));
        start = end + 1;
    }
    // The header, the line under it, five rows and the count line.
    ASSERT_EQ(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines.back(), "5 entities");
    // The second column starts at the same display column on every line, 東京食品 included.
    std::set<std::size_t> starts;
    // The count line has no columns and is left out. SupplierID is selected last because its
    // values hold no space, so whatever follows a line's last space is the second column, even
    // after a name with a space such as Bäckerei Müller. The width of the text before it is where
    // that column starts.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t last = line.find_last_of(' ');
        ASSERT_NE(last, std::string::npos) << line;
        starts.insert(KorvathCli::Utf8::DisplayWidth(line.substr(0, last + 1)));
    }
    // A set with one member means all the starts agree. Padding by bytes or by characters would
    // break this: 東京食品 is 12 bytes and 4 characters but takes 8 display columns.
    EXPECT_EQ(starts.size(), 1u) << result.out;
    EXPECT_NE(result.out.find("東京食品"), std::string::npos);
}

TEST(CliAllPagesTest, AllReadsEveryPageAndCountGivesTheTotal) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    // Starts a service of its own instead of using the fixture, since it needs these options. The
    // 480 extra products join the 20 of the seed data, and 500 entities at 100 a page make five
    // pages.
    KorvathTest::SampleServiceProcess service({"--page-size", "100", "--extra-products", "480"},
                                              SampleBinary());
    const std::string& url = service.url();
    const RunResult all = Korvath({"query", url, "Products", "--all", "--select", "ProductID"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "") << "no progress line and no page note without a terminal";
    const json rows = json::parse(all.out);
    ASSERT_EQ(rows.size(), 500u);
    std::set<int> keys;
    for (const json& row : rows) keys.insert(row["ProductID"].get<int>());
    // The row count alone would not notice one page read twice and another missed; 500 different
    // keys do.
    EXPECT_EQ(keys.size(), 500u);

    const auto csv = ParseCsv(Korvath({"query", url, "Products", "--all", "--format", "csv"}).out);
    EXPECT_EQ(csv.size(), 501u) << "a header and every entity";

    EXPECT_EQ(ParseJson(Korvath({"query", url, "Products", "--count"})), (json{{"count", 500}}));
    // The count follows the filter: 5 of the seed products are rated 5, so 120 of the 480 extra
    // ones are too.
    EXPECT_EQ(ParseJson(Korvath({"query", url, "Products", "--count", "--filter", "Rating eq 5"})),
              (json{{"count", 125}}));
    EXPECT_EQ(Korvath({"query", url, "Products", "--count", "--filter", "ProductID eq 1",
                       "--format", "table"})
                  .out,
              "1 entity\n");
    // The two options are refused together with status 2, as a mistake on the command line.
    ExpectOneLineError(Korvath({"query", url, "Products", "--count", "--top", "1"}), 2,
                       "--count takes no --top");
}

TEST_F(SampleServiceTest, GetReadsOneEntityByKey) {
    // get prints the entity itself as one object, where query prints an array even for a single
    // match.
    const json chang = ParseJson(Korvath({"get", m_url, "Products(2)", "--expand", "Category"}));
    EXPECT_EQ(chang["ProductID"], 2);
    EXPECT_EQ(chang["Name"], "Chang");
    EXPECT_EQ(chang["Category"]["CategoryID"], 1);
    const RunResult table = Korvath({"get", m_url, "Products(2)", "--format", "table"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("Chang"), std::string::npos);
    // "1 entity\n" is 9 characters long, so this compares exactly the end of the output.
    EXPECT_EQ(table.out.substr(table.out.size() - 9), "1 entity\n");

    // The status tells the kinds of failure apart: 1 when the argument is well formed but names an
    // entity or a set that is not there, 2 when the argument itself is malformed. In Products(1/x)
    // the slash stands in the key without quotes.
    ExpectOneLineError(Korvath({"get", m_url, "Products(999)"}), 1, "no entity Products(999)");
    ExpectOneLineError(Korvath({"get", m_url, "Products(1)/Category"}), 2, "SET(KEY)");
    ExpectOneLineError(Korvath({"get", m_url, "Products(1/x)"}), 2, "inside a quoted literal");
    ExpectOneLineError(Korvath({"get", m_url, "Nothing(1)"}), 1, "no entity set 'Nothing'");
}

TEST_F(SampleServiceTest, CountLinesOfQueryAndCallAreOfOneKind) {
    // Returns the last line without its line break. In "a\n1 entity\n" end is 9 and the break
    // before it is at 1, giving substr(2, 8). With a single line rfind returns npos, and the
    // unsigned arithmetic wraps to substr(0, end + 1), the whole line.
    const auto lastLine = [](const std::string& text) {
        const auto end = text.find_last_not_of('\n');
        return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
    };
    EXPECT_EQ(lastLine(Korvath({"query", m_url, "Products", "--filter", "ProductID eq 1",
                                "--format", "table"})
                           .out),
              "1 entity");
    EXPECT_EQ(lastLine(Korvath({"call", m_url, "ProductsByRating", "--param", "rating=5",
                                "--format", "table"})
                           .out),
              "5 entities");
    // This function returns plain strings, not entities, so the count line uses another noun.
    EXPECT_EQ(lastLine(Korvath({"call", m_url, "CategoryNames", "--format", "table"}).out),
              "5 items");
}

TEST(CliEnvTest, UnknownSettingsAndBadValuesAreUsageErrors) {
    // Refused before anything is sent: the URL is a closed port.
    const std::string url = "http://127.0.0.1:9/svc/";
    const RunResult typo = Korvath({"query", url, "Products", "--env", "$STALL_TIMOUT=5"});
    ExpectOneLineError(typo, 2, "unknown setting '$STALL_TIMOUT'");
    // The typo echoed in the message lacks the E, so this match can come only from the list of
    // known keys.
    EXPECT_NE(typo.err.find("$STALL_TIMEOUT"), std::string::npos) << "the known keys are named";
    EXPECT_NE(typo.err.find("$BATCH_URI_FORM"), std::string::npos);
    // Each of these settings has its own kind of value: a number of seconds, one of two words, or
    // a version. The message is expected to say which kind, not merely that the value is wrong.
    ExpectOneLineError(Korvath({"query", url, "Products", "--env", "$STALL_TIMEOUT=soon"}), 2,
                       "expects seconds");
    ExpectOneLineError(Korvath({"query", url, "Products", "--env", "$BATCH_URI_FORM=sideways"}), 2,
                       "absolute or relative");
    ExpectOneLineError(Korvath({"query", url, "Products", "--env", "$DATA_SERVICE_VER=two"}), 2,
                       "a version");
}

TEST_F(SampleServiceTest, OnATerminalTablesAreCutToItsWidthAndAllShowsProgress) {
    // script(1) gives korvath a terminal; stty sets its width.
    if (RunProgram({"sh", "-c", "command -v script"}).exitCode != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    // The words are joined into one string because script hands its command to a shell; nothing in
    // it holds a space that would need quoting.
    const std::string query = CliBinary() + " query " + m_url +
                              " Products --select ProductID,Name,Description,Sku --top 3";
    // stty has to run in the same terminal and before korvath, which reads the width from there.
    // -q drops script's own messages, -e passes on the exit status of the command so that the
    // check below means something, and /dev/null takes the recording.
    const RunResult terminal =
        RunProgram({"script", "-qec", "stty cols 40; " + query + " --all", "/dev/null"});
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    std::size_t tableLines = 0;
    for (std::size_t start = 0; start < terminal.out.size();) {
        auto end = terminal.out.find('\n', start);
        if (end == std::string::npos) end = terminal.out.size();
        std::string line = terminal.out.substr(start, end - start);
        // A terminal turns LF into CRLF on output. The CR is removed so that it is not measured
        // and a blank line counts as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        // The progress line is rewritten in place: the part after its last CR is what shows.
        if (line.find("read ") != std::string::npos) continue;
        if (line.empty()) continue;
        ++tableLines;
        EXPECT_LE(KorvathCli::Utf8::DisplayWidth(line), 40u) << line;
    }
    // The header, the line under it and three rows make five. Without this minimum, the width
    // check above would pass on no output at all.
    EXPECT_GE(tableLines, 5u) << terminal.out;
    // Something must be cut: the header ProductID (9 columns) and a GUID (36) already come to 45,
    // more than the 40 available.
    EXPECT_NE(terminal.out.find("…"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("read 3 entities in 1 page"), std::string::npos)
        << "the progress line: " << terminal.out;

    // The same table in a pipe keeps every value whole.
    const RunResult piped =
        Korvath({"query", m_url, "Products", "--select", "ProductID,Name,Description,Sku", "--top",
                 "3", "--format", "table"});
    // Together with the terminal run this shows that the width alone decides about cutting, since
    // the query selects the same columns and rows.
    EXPECT_EQ(piped.out.find("…"), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("6f1a2b3c-4d5e-4f60-8a7b-000000000001"), std::string::npos);
}

}  // namespace
}  // namespace KorvathCliTest
