// Every verb of korvath against the sample service, with the JSON output read back by an
// independent parser, and the changes checked through the library or a second read.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>

#include "CliTestSupport.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace KorvathCliTest {
namespace {

using nlohmann::json;

std::set<std::string> KeysOf(const json& object) {
    // A set drops the order, so comparing it with an expected set checks exactly which keys are
    // present: one too many fails just as one too few does.
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

const json* FindFunction(const json& functions, const std::string& name) {
    // Searches from the front and returns a pointer into the given array, so the result is valid
    // only while that json lives unchanged. The callers check for nullptr with ASSERT_NE before
    // they read through it.
    for (const json& function : functions) {
        if (function["name"] == name) return &function;
    }
    return nullptr;
}

TEST_F(SampleServiceTest, MetadataJsonListsSetsTypesAssociationsAndFunctions) {
    const json meta = ParseJson(Korvath({"metadata", m_url}));
    EXPECT_EQ(KeysOf(meta), (std::set<std::string>{"entitySets", "entityTypes", "complexTypes",
                                                   "associations", "functions"}));
    // Each set maps to the qualified name of its entity type, and that name is the key to look up
    // under entityTypes.
    EXPECT_EQ(meta["entitySets"]["Products"], "SampleModel.Product");
    EXPECT_EQ(meta["entitySets"]["Categories"], "SampleModel.Category");

    const json& product = meta["entityTypes"]["SampleModel.Product"];
    // The keys are an array even when there is one, which leaves room for a key of several
    // properties.
    EXPECT_EQ(product["keys"], json::array({"ProductID"}));
    // The whole object is compared, so a further member beside type and nullable would fail here,
    // where a check of type alone would not notice it.
    EXPECT_EQ(product["properties"]["Name"], (json{{"type", "Edm.String"}, {"nullable", false}}));
    EXPECT_EQ(product["properties"]["Description"],
              (json{{"type", "Edm.String"}, {"nullable", true}}));
    EXPECT_EQ(product["properties"]["Price"]["type"], "Edm.Decimal");
    // The multiplicity is that of the end the property leads to: a product has at most one
    // category, while a category has any number of products.
    EXPECT_EQ(product["navigation"]["Category"],
              (json{{"type", "SampleModel.Category"}, {"multiplicity", "0..1"}}));
    EXPECT_EQ(meta["entityTypes"]["SampleModel.Category"]["navigation"]["Products"],
              (json{{"type", "SampleModel.Product"}, {"multiplicity", "*"}}));

    const json& address = meta["complexTypes"]["SampleModel.Address"];
    // A complex type has neither keys nor navigation, yet both members are expected, empty, so a
    // reader of the JSON can treat the two groups of types alike.
    EXPECT_EQ(address["keys"], json::array());
    EXPECT_EQ(address["navigation"], json::object());
    EXPECT_EQ(address["properties"]["City"]["type"], "Edm.String");

    const json& associations = meta["associations"];
    EXPECT_NE(std::find(associations.begin(), associations.end(), "SampleModel.Category_Products"),
              associations.end());

    const json& functions = meta["functions"];
    // All five members must be present in each function, including those without a value: boundTo
    // is null for an unbound function and not left out.
    for (const json& function : functions) {
        EXPECT_EQ(KeysOf(function), (std::set<std::string>{"name", "httpMethod", "parameters",
                                                           "returnType", "boundTo"}));
    }
    // Compared as a whole to fix the shape of a function without parameters: an empty object for
    // parameters and null for boundTo.
    const json* count = FindFunction(functions, "ProductCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(*count, (json{{"name", "ProductCount"},
                            {"httpMethod", "GET"},
                            {"parameters", json::object()},
                            {"returnType", "Edm.Int32"},
                            {"boundTo", nullptr}}));
    // A function called by POST, with parameters given as a map from name to type.
    const json* raise = FindFunction(functions, "RaisePrices");
    ASSERT_NE(raise, nullptr);
    EXPECT_EQ((*raise)["httpMethod"], "POST");
    EXPECT_EQ((*raise)["parameters"],
              (json{{"categoryID", "Edm.Int32"}, {"percent", "Edm.Int32"}}));
}

TEST_F(SampleServiceTest, MetadataTableHasEverySection) {
    const RunResult result = Korvath({"metadata", m_url, "--format", "table"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Looks for the headings and two samples instead of comparing the whole text, so spacing and
    // further entries may change without breaking the test.
    for (const char* text : {"Entity sets", "Entity types", "Complex types", "Associations",
                             "Functions", "SampleModel.Product  (key: ProductID)", "RaisePrices"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
}

TEST_F(SampleServiceTest, QueryJsonAppliesEveryOptionInOrder) {
    // Prices above 20, dearest first, ties by name; the first is skipped.
    const json rows =
        ParseJson(Korvath({"query", m_url, "Products", "--filter", "Price gt 20", "--orderby",
                           "Price desc", "--orderby", "Name", "--select", "ProductID,Name",
                           "--select", "Price", "--top", "3", "--skip", "1"}));
    // The sorted list loses its first entry to --skip before --top takes three, so the rows are
    // the second to the fourth. Repeated --orderby and --select options add up: Name decides
    // between the two products at 32.0, and Price is printed although it came with the second
    // --select.
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
    const std::vector<std::string> names = {"Café ☕ Brasil", "Mascarpone Fabioli", "抹茶"};
    const std::vector<double> prices = {46.0, 32.0, 32.0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const json& row = rows[i];
        // --select limits the properties but not the two links, which identify the entity and are
        // still printed.
        EXPECT_EQ(KeysOf(row),
                  (std::set<std::string>{"@id", "@editLink", "ProductID", "Name", "Price"}));
        EXPECT_EQ(row["Name"], names[i]);
        // Prices are printed as strings to keep their digits. The assertion comes first because
        // get<std::string>() throws on a number; stod then compares the value, whatever number of
        // decimals is written.
        ASSERT_TRUE(row["Price"].is_string()) << row.dump();
        EXPECT_DOUBLE_EQ(std::stod(row["Price"].get<std::string>()), prices[i]);
        EXPECT_NE(row["@id"].get<std::string>().find("Products("), std::string::npos);
        EXPECT_NE(row["@editLink"].get<std::string>().find("Products("), std::string::npos);
    }
}

TEST_F(SampleServiceTest, QueryJsonHoldsEveryStructuralPropertyAndNoNavigation) {
    const json rows =
        ParseJson(Korvath({"query", m_url, "Products", "--filter", "ProductID eq 2"}));
    ASSERT_EQ(rows.size(), 1u);
    const json& chang = rows[0];
    EXPECT_EQ(chang["Name"], "Chang");
    EXPECT_EQ(chang["ProductID"], 2);
    // A null property is printed as null and not left out, which the comparison of the keys below
    // depends on.
    EXPECT_TRUE(chang["Description"].is_null()) << chang.dump(2);  // null in the seed data
    EXPECT_EQ(chang["InStock"], true);
    EXPECT_EQ(chang.count("Category"), 0u);
    EXPECT_EQ(chang.count("Supplier"), 0u);
    const json meta = ParseJson(Korvath({"metadata", m_url}));
    // The expected keys are built from the service's own metadata, so a property added to the
    // model needs no change here. The links are added by hand because they are not properties.
    std::set<std::string> expected = {"@id", "@editLink"};
    for (const auto& item : meta["entityTypes"]["SampleModel.Product"]["properties"].items()) {
        expected.insert(item.key());
    }
    EXPECT_EQ(KeysOf(chang), expected);

    // A complex property is an object.
    const json suppliers =
        ParseJson(Korvath({"query", m_url, "Suppliers", "--filter", "SupplierID eq 2"}));
    ASSERT_EQ(suppliers.size(), 1u);
    EXPECT_EQ(suppliers[0]["Address"]["City"], "München");
    // Checks that another member of the nested object arrives with a type of its own, as a string.
    EXPECT_TRUE(suppliers[0]["Address"]["Region"].is_string());
}

TEST_F(SampleServiceTest, QueryJsonKeepsTheOffsetOfADateTime) {
    // Without its offset the text names another instant.
    const json rows =
        ParseJson(Korvath({"query", m_url, "Products", "--filter", "ProductID le 3", "--orderby",
                           "ProductID", "--select", "ProductID,LastModified"}));
    ASSERT_EQ(rows.size(), 3u) << rows.dump(2);
    // The three rows cover UTC, an offset ahead and one behind. 08:15+01:00 is 07:15 in UTC and
    // 08:15-01:00 is 09:15, so losing the offset would shift the second and third by an hour in
    // opposite directions.
    EXPECT_EQ(rows[0]["LastModified"], "2021-03-01T08:15:00Z");
    EXPECT_EQ(rows[1]["LastModified"], "2021-03-02T08:15:00+01:00");
    EXPECT_EQ(rows[2]["LastModified"], "2021-03-03T08:15:00-01:00");
}

TEST_F(SampleServiceTest, EveryVerbFailsWhenItsOutputIsLost) {
    // /dev/full fails every write as a full disk does (ENOSPC).
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    // Matches no product. The changing verbs thus run to their end and print a result, but leave
    // the data alone, so the list can be run twice against one service.
    const std::string none = "ProductID eq 999";
    const std::vector<std::vector<std::string>> runs = {
        {"metadata", m_url},
        {"metadata", m_url, "--format", "table"},
        {"query", m_url, "Products", "--top", "2"},
        {"call", m_url, "ProductCount"},
        {"update", m_url, "Products", "--filter", none, "--set", "Price=1"},
        {"delete", m_url, "Products", "--filter", none, "--yes"},
        {"link", m_url, "Products", "--filter", none, "Category", "Categories", "--target-filter",
         "CategoryID eq 1"},
        {"unlink", m_url, "Products", "--filter", none, "Category", "Categories", "--target-filter",
         "CategoryID eq 1"},
        {"--version"},
        {"--help"},
        {"query", "--help"},
    };
    // Only standard output is redirected; the error text is still captured for the checks below.
    RunOptions full;
    full.outputPath = "/dev/full";
    for (const auto& args : runs) {
        const RunResult lost = Korvath(args, full);
        EXPECT_EQ(lost.exitCode, 1) << args[0] << ": " << lost.err;
        // rfind with position 0 can match only at the start, so this tests that the error text
        // begins with the message.
        EXPECT_EQ(lost.err.rfind("korvath: cannot write the output", 0), 0u)
            << args[0] << ": " << lost.err;
        // The same run with its output kept succeeds: only the lost output made it fail.
        EXPECT_EQ(Korvath(args).exitCode, 0) << args[0];
    }
}

TEST_F(SampleServiceTest, QueryTableInAPipeKeepsLongValuesWhole) {
    const RunResult result = Korvath({"query", m_url, "Products", "--filter", "ProductID eq 9",
                                      "--select", "ProductID,Name,Sku", "--format", "table"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The header, the line under it, one row and the count line, so the row is lines[2].
    ASSERT_EQ(lines.size(), 4u) << result.out;
    // The value 9 is shorter than its heading, so the column is as wide as the word ProductID, and
    // two spaces separate it from the next.
    EXPECT_EQ(lines[0].rfind("ProductID  Name", 0), 0u) << lines[0];
    EXPECT_NE(lines[2].find("抹茶"), std::string::npos);
    // Only a terminal's width cuts a value; in a file or a pipe the GUID stays whole.
    EXPECT_NE(lines[2].find("6f1a2b3c-4d5e-4f60-8a7b-000000000009"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("…"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "1 entity");
}

TEST_F(SampleServiceTest, CallPrintsEachResultShape) {
    // Results that can be compared whole: numbers, a string and a complex object. The string holds
    // an apostrophe and an ampersand, which end an OData string literal and a query option unless
    // they are escaped, so getting it back unchanged shows that the escaping works. 255 is the
    // largest Edm.Byte.
    const struct {
        std::vector<std::string> args;
        json expected;  // null: checked below
    } cases[] = {
        {{"ProductCount"}, 20},
        {{"EchoString", "--param", "text=it's \"quoted\" & ünïcode"}, "it's \"quoted\" & ünïcode"},
        // The service refuses a quoted number for these.
        {{"EchoInt16", "--param", "value=-7"}, -7},
        {{"EchoByte", "--param", "value=255"}, 255},
        {{"SupplierAddress", "--param", "supplierID=2"},
         {{"Street", "Hauptstraße 5"},
          {"City", "München"},
          {"Region", "Bayern"},
          {"PostalCode", "80331"},
          {"Country", "Deutschland"}}},
    };
    for (const auto& c : cases) {
        // The table holds only what differs between the cases; the verb and the URL come before
        // it.
        std::vector<std::string> args = {"call", m_url};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseJson(Korvath(args)), c.expected) << c.args[0];
    }
    // A collection of plain values is an array of the bare values, without an object around each.
    const json names = ParseJson(Korvath({"call", m_url, "CategoryNames"}));
    ASSERT_TRUE(names.is_array());
    EXPECT_EQ(names.size(), 5u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Getränke"), names.end());

    const json products =
        ParseJson(Korvath({"call", m_url, "ProductsByRating", "--param", "rating=5"}));
    ASSERT_TRUE(products.is_array());
    // The loop below would pass on an empty array without checking anything.
    ASSERT_FALSE(products.empty());
    // Entities returned by a function look like the rows of a query, links included.
    for (const json& product : products) {
        EXPECT_EQ(product["Rating"], 5);
        EXPECT_NE(product["@id"].get<std::string>().find("Products("), std::string::npos);
    }
}

TEST_F(SampleServiceTest, ServiceErrorsGiveMessageCodeAndStackTraceOnRequest) {
    const RunResult plain = Korvath({"call", m_url, "FailWithError"});
    ExpectOneLineError(plain, 1, "The operation failed on purpose.");
    // Searching for the end of the message, the brackets and the line break as one text shows that
    // the codes follow the message directly and close the line.
    EXPECT_NE(plain.err.find("purpose. (code 1001, HTTP status 500)\n"), std::string::npos)
        << plain.err;

    const RunResult verbose = Korvath({"call", m_url, "FailWithError", "--verbose"});
    EXPECT_EQ(verbose.exitCode, 1);
    // --verbose adds lines after the error but leaves the first one as it was, so a script reading
    // that line works in both modes. ExpectOneLineError cannot be used on this run because more
    // than one line is expected.
    EXPECT_EQ(Lines(verbose.err)[0], Lines(plain.err)[0]);
    EXPECT_NE(verbose.err.find("Sample.Functions.FailWithError"), std::string::npos) << verbose.err;
}

TEST_F(SampleServiceTest, UpdateSavesOnceAndTheChangeReadsBack) {
    const json changed = ParseJson(
        Korvath({"update", m_url, "Products", "--filter", "ProductID eq 1 or ProductID eq 2",
                 "--set", "Price=19.99", "--set", "Description=neu ✓"}));
    // The count is of entities, not of assignments: two products with two properties each give 2,
    // not 4.
    EXPECT_EQ(changed, (json{{"changed", 2}}));
    const json rows = ParseJson(Korvath(
        {"query", m_url, "Products", "--filter", "ProductID le 3", "--orderby", "ProductID"}));
    // Product 3 is read along with the two that the filter named, as the control that must keep
    // its price.
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(std::stod(rows[i]["Price"].get<std::string>()), 19.99);
        EXPECT_EQ(rows[i]["Description"], "neu ✓");
    }
    EXPECT_DOUBLE_EQ(std::stod(rows[2]["Price"].get<std::string>()), 10.0);  // not selected

    const json cleared = ParseJson(Korvath(
        {"update", m_url, "Products", "--filter", "ProductID eq 1", "--null", "Description"}));
    // --null takes a property name without a value. The read that follows expects a JSON null, so
    // an empty string would not do.
    EXPECT_EQ(cleared, (json{{"changed", 1}}));
    EXPECT_TRUE(ParseJson(Korvath(
        {"query", m_url, "Products", "--filter", "ProductID eq 1"}))[0]["Description"]
                    .is_null());

    // A filter that matches nothing is not an error: the answer is a count of 0.
    EXPECT_EQ(ParseJson(Korvath({"update", m_url, "Products", "--filter", "ProductID eq 999",
                                 "--set", "Name=x"})),
              (json{{"changed", 0}}));
}

TEST_F(SampleServiceTest, DeleteAsksForYesWithoutATerminalAndDeletesWithIt) {
    const std::vector<std::string> args = {"delete", m_url, "Products", "--filter",
                                           "ProductID eq 5 or ProductID eq 6"};
    // Without a terminal there is nobody to ask, so the command ends with status 2. The count of
    // 20 below shows that it did so before deleting anything.
    ExpectOneLineError(Korvath(args), 2, "pass --yes");
    const std::vector<std::string> count = {"call", m_url, "ProductCount"};
    EXPECT_EQ(ParseJson(Korvath(count)), 20);

    std::vector<std::string> confirmed = args;
    // The same arguments with --yes added, so the confirmation is the one difference between the
    // refused run and the one that deletes.
    confirmed.push_back("--yes");
    EXPECT_EQ(ParseJson(Korvath(confirmed)), (json{{"changed", 2}}));
    EXPECT_EQ(ParseJson(Korvath(count)), 18);
    // The two products are gone by now, so repeating the command finds nothing and reports 0
    // instead of failing.
    EXPECT_EQ(ParseJson(Korvath(confirmed)), (json{{"changed", 0}}));
}

// A service that writes navigation links without title (JayData's server does; RFC 4287 makes
// the title optional): every verb that reads entries used to fail with "Invalid xml".
TEST(UntitledLinksServiceTest, QueryUpdateAndDeleteWork) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    // The mode is an option of the service, so the test starts a process of its own instead of
    // using the fixture.
    KorvathTest::SampleServiceProcess service({"--navigation-titles", "off"}, SampleBinary());
    const std::string url = service.url();

    // The service really writes such links: a raw read of one entry shows it.
    const std::string entry = url.substr(url.find("//") + 2);
    const std::string hostPort = entry.substr(0, entry.find('/'));
    httplib::Client raw("http://" + hostPort);
    const auto answer = raw.Get(url.substr(url.find(hostPort) + hostPort.size()) + "Products(1)");
    // The result is empty when no response came, and reading its body would then be invalid, so
    // the test ends here.
    ASSERT_TRUE(answer) << "the sample service did not answer";
    // Both checks are needed: the missing title proves something only if the link itself is in the
    // entry.
    EXPECT_NE(answer->body.find("dataservices/related/Category\""), std::string::npos)
        << answer->body;
    EXPECT_EQ(answer->body.find("title=\"Category\""), std::string::npos) << answer->body;

    const json rows = ParseJson(Korvath({"query", url, "Products", "--filter", "ProductID le 2",
                                         "--orderby", "ProductID", "--select", "ProductID,Name"}));
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["Name"], "Chai");
    // An update reads the entity before it changes it, so this goes through the untitled links as
    // well, and so does the delete below.
    EXPECT_EQ(ParseJson(Korvath({"update", url, "Products", "--filter", "ProductID eq 2", "--set",
                                 "Name=Chang Bier"})),
              (json{{"changed", 1}}));
    EXPECT_EQ(
        ParseJson(Korvath({"query", url, "Products", "--filter", "ProductID eq 2"}))[0]["Name"],
        "Chang Bier");
    EXPECT_EQ(
        ParseJson(Korvath({"delete", url, "Products", "--filter", "ProductID eq 2", "--yes"})),
        (json{{"changed", 1}}));
    // One of the 20 seed products was deleted.
    EXPECT_EQ(ParseJson(Korvath({"call", url, "ProductCount"})), 19);
    service.stop();
}

TEST_F(SampleServiceTest, DeleteOnATerminalAsksAndHonoursTheAnswer) {
    // script(1) gives korvath a terminal, so it asks instead of refusing.
    if (RunProgram({"sh", "-c", "command -v script"}).exitCode != 0) {
        GTEST_SKIP() << "script(1) is not installed";
    }
    // script hands this text to a shell; the single quotes keep the filter, which holds spaces,
    // together as one argument.
    const std::string command =
        CliBinary() + " delete " + m_url + " Products --filter 'ProductID eq 4'";
    RunOptions declined;
    declined.input = "n\n";
    // The answer is fed to script, which passes it on to the terminal korvath reads from. -e makes
    // script end with korvath's exit status, so a declined deletion is seen as 1.
    const RunResult no = RunProgram({"script", "-qec", command, "/dev/null"}, declined);
    EXPECT_EQ(no.exitCode, 1);
    // The prompt names the number of entities, so the filter has been evaluated before the
    // question is asked. It is looked for in out because a terminal mixes both output streams into
    // one.
    EXPECT_NE(no.out.find("Delete 1 entity of Products? [y/N]"), std::string::npos) << no.out;
    EXPECT_NE(no.out.find("cancelled; nothing was deleted"), std::string::npos) << no.out;
    EXPECT_EQ(ParseJson(Korvath({"call", m_url, "ProductCount"})), 20);

    RunOptions confirmed;
    confirmed.input = "y\n";
    const RunResult yes = RunProgram({"script", "-qec", command, "/dev/null"}, confirmed);
    // The same command with the other answer; product 4 is still there because the first run
    // deleted nothing.
    EXPECT_EQ(yes.exitCode, 0) << yes.out;
    EXPECT_NE(yes.out.find("1 entity deleted"), std::string::npos) << yes.out;
    EXPECT_EQ(ParseJson(Korvath({"call", m_url, "ProductCount"})), 19);
}

// CategoryOf reads a product's category through the library, not through the tool.
std::string CategoryOf(const std::string& url, int productId) {
    // Each call opens a new context, so the answer comes from the service as it is now and not
    // from objects loaded before a change. The checks are EXPECT because ASSERT cannot be used in
    // a function that returns a value. The key is returned as text, so callers compare it with
    // "2", not 2.
    Korvath::ODataContext context(url, "2.0");
    EXPECT_TRUE(context.Initialize());
    Korvath::ODataQueryService query = context.QueryService("Products");
    query.Filter("ProductID eq " + std::to_string(productId));
    const Korvath::ODataObject products = query.Execute();
    EXPECT_EQ(products.Count(), 1);
    return products.Get(0).GetProperty("Category").GetProperty("CategoryID").ToString();
}

std::set<std::string> ProductsOf(const std::string& url, int categoryId) {
    // Reads the relation from the other end: the category is found by its key and its Products are
    // followed. The ids are collected as text, and a category without products gives an empty set.
    Korvath::ODataContext context(url, "2.0");
    EXPECT_TRUE(context.Initialize());
    Korvath::ODataQueryService query = context.QueryService("Categories");
    query.Filter("CategoryID eq " + std::to_string(categoryId));
    const Korvath::ODataObject products = query.Execute().Get(0).GetProperty("Products");
    std::set<std::string> ids;
    for (int32_t i = 0; i < products.Count(); ++i) {
        ids.insert(products.Get(i).GetProperty("ProductID").ToString());
    }
    return ids;
}

TEST_F(SampleServiceTest, LinkAndUnlinkChangeTheRelationsOnTheService) {
    // Makes sure the starting point differs from the target; if product 3 were in category 3
    // already, the check after the link would prove nothing.
    ASSERT_EQ(CategoryOf(m_url, 3), "2");
    EXPECT_EQ(ParseJson(Korvath({"link", m_url, "Products", "--filter", "ProductID eq 3",
                                 "Category", "Categories", "--target-filter", "CategoryID eq 3"})),
              (json{{"changed", 1}}));
    EXPECT_EQ(CategoryOf(m_url, 3), "3");

    // The unlink is done from the category's side, where the property holds many entities, while
    // the link above used the product's side, where it holds one.
    ASSERT_EQ(ProductsOf(m_url, 1).count("1"), 1u);
    EXPECT_EQ(ParseJson(Korvath({"unlink", m_url, "Categories", "--filter", "CategoryID eq 1",
                                 "Products", "Products", "--target-filter", "ProductID eq 1"})),
              (json{{"changed", 1}}));
    EXPECT_EQ(ProductsOf(m_url, 1).count("1"), 0u);
    EXPECT_EQ(ProductsOf(m_url, 1).count("2"), 1u);  // only the named target is unlinked

    // A single-valued property takes one target; the target set must hold the right type.
    ExpectOneLineError(Korvath({"link", m_url, "Products", "--filter", "ProductID eq 3", "Category",
                                "Categories", "--target-filter", "CategoryID lt 3"}),
                       1, "holds one entity");
    // The type mismatch follows from the metadata and is a command line mistake, status 2. In the
    // case before it, CategoryID lt 3 is valid but selects categories 1 and 2, which shows only
    // once they are read, hence status 1.
    ExpectOneLineError(Korvath({"link", m_url, "Products", "--filter", "ProductID eq 3", "Category",
                                "Suppliers", "--target-filter", "SupplierID eq 1"}),
                       2, "leads to SampleModel.Category");
    // Neither refused command touched the link made at the start.
    EXPECT_EQ(CategoryOf(m_url, 3), "3");
}

// KRB5CCNAME points at a ticket cache that does not exist, so a ticket the user running the tests
// may hold cannot change the outcome.
TEST_F(SampleServiceTest, LoginReportsAnUnacceptedLoginWithAFailingStatus) {
    // No Kerberos ticket is available to the test: the login cannot be accepted.
    const RunResult result =
        Korvath({"login", m_url}, WithEnv({{"KRB5CCNAME", "FILE:/nonexistent/ccache"}}));
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // The result is still written as JSON when the login is refused, so a caller can use either
    // the output or the exit status.
    EXPECT_EQ(nlohmann::json::parse(result.out), (json{{"accepted", false}}));
}

TEST(CliPagingTest, OnePageIsNotedAndChangesRefuseAPartialSelection) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    // With 5 entities a page, the 20 seed products do not fit in one answer, which is the
    // situation both halves of this test need.
    KorvathTest::SampleServiceProcess service({"--page-size", "5"}, SampleBinary());
    const std::string& url = service.url();
    const RunResult page = Korvath({"query", url, "Products"});
    EXPECT_EQ(page.exitCode, 0) << page.err;
    // Standard output holds just the JSON and parses as it is, because the note about further
    // pages goes to the error stream.
    EXPECT_EQ(json::parse(page.out).size(), 5u);
    EXPECT_NE(page.err.find("one page of 5 entities; more follow at "), std::string::npos)
        << page.err;
    // Three entities fit in a page of five, so nothing more follows and no note is due.
    EXPECT_EQ(Korvath({"query", url, "Products", "--top", "3"}).err, "");

    // Changing only the first page of what a filter selects would surprise; nothing changes.
    ExpectOneLineError(
        Korvath({"update", url, "Products", "--filter", "Price gt 0", "--set", "Rating=1"}), 1,
        "more entities than the service returns in one page");
    const json rows = ParseJson(Korvath({"query", url, "Products", "--filter", "Rating eq 1"}));
    // No seed product is rated 1, so a single match would mean that the refused update had changed
    // part of the selection.
    EXPECT_TRUE(rows.empty()) << rows.dump(2);
}

TEST(CliDemoTest, DemoRunsTheSessionAndStopsTheService) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    // The variable tells the demo which service binary to start, so it uses the one that was built
    // along with the tests.
    const RunResult result =
        Korvath({"demo"}, WithEnv({{"KORVATH_SAMPLE_SERVICE", SampleBinary()}}));
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The headings show that the session got through its steps to the end; the two values searched
    // for after the loop show that data came back as well.
    for (const char* step :
         {"1. Start the sample service", "2. Read the service's metadata", "3. Query with options",
          "4. Change two products", "5. Call a function import", "6. Link a product",
          "7. Stop the sample service"}) {
        EXPECT_NE(result.out.find(step), std::string::npos) << step << "\n" << result.out;
    }
    EXPECT_NE(result.out.find("19.99"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("München"), std::string::npos) << result.out;
    const std::string marker = "(process ";
    const auto at = result.out.find(marker);
    // Without the marker at is npos and the position computed from it below would be meaningless,
    // so the test stops here.
    ASSERT_NE(at, std::string::npos) << result.out;
    // stoi stops at the first character that is not a digit, so the text after the process number
    // needs no cutting.
    const int pid = std::stoi(result.out.substr(at + marker.size()));
    // Must hold before kill is called: 0 and negative numbers address groups of processes instead
    // of one.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only tests whether the process exists. ESRCH is checked as
    // well because kill also returns -1 with EPERM for a process that runs but belongs to another
    // user.
    EXPECT_EQ(kill(pid, 0), -1) << "the service still runs";
    EXPECT_EQ(errno, ESRCH);
}

TEST(CliDemoTest, DemoWithoutTheServiceFailsInOneLine) {
    // The path names no file, so the demo fails at starting the service.
    const RunResult result =
        Korvath({"demo"}, WithEnv({{"KORVATH_SAMPLE_SERVICE", "/nonexistent/service"}}));
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    // The single line has to name the variable, since that is what the user must set to get the
    // demo running.
    EXPECT_NE(lines[0].find("KORVATH_SAMPLE_SERVICE"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace KorvathCliTest
