// korvath against a real OData V2 server: SAP CAP with its V2 adapter, installed from npm into
// a folder of the build tree that later runs reuse (or the install the test command made). Skipped
// with a message when npm or node is missing or the install fails.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CapPeer.h"
#include "CliTestSupport.h"

namespace KorvathCliTest {
namespace {

using nlohmann::json;

constexpr const char* RelativeBatchLines = "$BATCH_URI_FORM=relative";

// CapPeer is the peer of the test-support library, started once for the suite on a port the
// kernel picks and stopped by its process id; installed once (serialised by a lock, since test
// cases run in parallel processes) unless the test command installed it already.
class CapPeer {
public:
    CapPeer() {
        bool skipped = false;
        m_url = KorvathTest::startCapPeer(m_process, m_whyNot, skipped);
        m_skipped = m_url.empty() && skipped;
    }
    // Skip: why the suite cannot run here (no npm or node, no install); Failure: why the peer
    // did not start although it could.
    std::string Skip() const { return m_skipped ? m_whyNot : std::string(); }
    std::string Failure() const { return m_url.empty() && !m_skipped ? m_whyNot : std::string(); }
    const std::string& Url() const { return m_url; }

private:
    KorvathTest::PeerProcess m_process;
    std::string m_url;
    std::string m_whyNot;
    bool m_skipped = false;
};

class CliCapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new CapPeer(); }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override {
        if (!s_peer->Skip().empty()) GTEST_SKIP() << s_peer->Skip();
        ASSERT_EQ(s_peer->Failure(), "");
    }
    static CapPeer* s_peer;
};

CapPeer* CliCapTest::s_peer = nullptr;

TEST_F(CliCapTest, MetadataGivesTheSetsTypesAndFunctionsItServes) {
    const json meta = ParseJson(Korvath({"metadata", s_peer->Url(), "--env", RelativeBatchLines}));
    const json& sets = meta["entitySets"];
    for (const char* set : {"Products", "Categories", "Suppliers", "Pictures"}) {
        ASSERT_TRUE(sets.contains(set)) << meta.dump(2);
        EXPECT_EQ(sets[set], std::string("CatalogService.") + set);
    }
    const json& products = meta["entityTypes"]["CatalogService.Products"];
    EXPECT_EQ(products["keys"], json::array({"ID"}));
    EXPECT_EQ(products["properties"]["Name"]["type"], "Edm.String");
    EXPECT_EQ(products["properties"]["Price"]["type"], "Edm.Decimal");
    EXPECT_EQ(products["navigation"]["Category"]["type"], "CatalogService.Categories");
    EXPECT_EQ(
        meta["entityTypes"]["CatalogService.Categories"]["navigation"]["Products"]["multiplicity"],
        "*");
    std::set<std::string> functions;
    for (const json& function : meta["functions"]) functions.insert(function["name"]);
    for (const char* name :
         {"ProductsByRating", "GetProductCount", "GetNames", "GetAddress", "Discount"}) {
        EXPECT_EQ(functions.count(name), 1u) << name;
    }
}

TEST_F(CliCapTest, QueryJsonGivesTheEntriesItServes) {
    const json rows =
        ParseJson(Korvath({"query", s_peer->Url(), "Products", "--orderby", "ID", "--top", "2",
                           "--format", "json", "--env", RelativeBatchLines}));
    ASSERT_EQ(rows.size(), 2u) << rows.dump(2);
    EXPECT_EQ(rows[0]["ID"], 0);
    EXPECT_EQ(rows[0]["Name"], "Bread");
    EXPECT_EQ(rows[0]["Description"], "Whole grain bread");
    EXPECT_EQ(rows[0]["Discontinued"], false);
    EXPECT_EQ(rows[1]["Name"], "Milk");
    EXPECT_NE(rows[0]["@id"].get<std::string>().find("Products(0)"), std::string::npos);
    EXPECT_EQ(rows[0].count("Category"), 0u);

    const json filtered =
        ParseJson(Korvath({"query", s_peer->Url(), "Categories", "--filter", "Name eq 'Beverages'",
                           "--format", "json", "--env", RelativeBatchLines}));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]["ID"], 1);
}

// The Windows build of korvath, under Wine, reads the CAP peer as the Linux client does: the same
// bytes on standard output and error and the same exit status for each command.
TEST_F(CliCapTest, TheWindowsClientReadsThePeerAsTheLinuxClient) {
    const std::vector<std::string> windows = WindowsCli();
    if (windows.empty()) GTEST_SKIP() << "KORVATH_WINDOWS_CLI names no Windows build of korvath";
    const std::string url = s_peer->Url();
    const std::vector<std::vector<std::string>> commands = {
        {"metadata", url},
        {"metadata", url, "--format", "table"},
        {"query", url, "Products", "--orderby", "ID", "--top", "2", "--format", "json"},
        {"query", url, "Categories", "--filter", "Name eq 'Beverages'", "--format", "csv"},
        {"query", url, "Products", "--orderby", "ID desc", "--select", "ID,Name", "--format",
         "table"},
        {"query", url, "Products", "--count"},
        {"get", url, "Products(0)", "--format", "json"},
        {"query", url, "Nothing"},
    };
    for (std::vector<std::string> args : commands) {
        args.insert(args.end(), {"--env", RelativeBatchLines});
        SCOPED_TRACE(args[0] + " " + args[2]);
        const RunResult linux = Korvath(args);
        std::vector<std::string> argv = windows;
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult onWindows = RunProgram(argv);
        EXPECT_EQ(onWindows.exitCode, linux.exitCode) << onWindows.err;
        EXPECT_EQ(onWindows.out, linux.out);
        EXPECT_EQ(onWindows.err, linux.err);
        if (args[2] == "Products" && args[0] == "query") {
            EXPECT_FALSE(linux.out.empty()) << linux.err;  // real answers are compared
        }
    }
}

}  // namespace
}  // namespace KorvathCliTest
