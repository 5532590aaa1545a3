// korvath against a real OData V2 server: SAP CAP with its V2 adapter, installed from npm into
// a folder of the build tree that later runs reuse. Skipped with a message when npm or node is
// missing or the install fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CapPeerInstall.h"
#include "CliTestSupport.h"

extern char** environ;

namespace KorvathCliTest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* CapServicePath = "/odata/v2/catalog/";
constexpr const char* RelativeBatchLines = "$BATCH_URI_FORM=relative";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CapPeer installs the peer once (serialised by a lock, since test cases run in parallel
// processes), starts it on a port the kernel picks, and stops it by its process id.
class CapPeer {
public:
    CapPeer() {
        const fs::path source = fs::path(KORVATH_SHARED_DIR) / "peers" / "cap-v2";
        if (!fs::exists(source / "package.json")) {
            m_skip = "the CAP peer is absent (" + source.string() + ")";
            return;
        }
        if (RunProgram({"sh", "-c", "command -v npm && command -v node"}).exitCode != 0) {
            m_skip = "npm or node is not installed";
            return;
        }
        m_folder = korvath_test::preinstalledCapPeer();
        if (!m_folder.empty()) {
            Start();
            return;
        }
        m_folder = fs::path(KORVATH_BINARY_DIR) / "cap-peer";
        fs::create_directories(m_folder);
        const std::string install =
            "(test -f package.json || (cp -r \"$0\"/. . && chmod -R u+w .)) && "
            "(test -d node_modules/@sap/cds || npm ci --no-audit --no-fund > npm.log 2>&1)";
        RunOptions options;
        options.workingDirectory = m_folder.string();
        options.timeoutSeconds = 280;
        const RunResult installed = RunProgram(
            {"flock", (m_folder / ".install.lock").string(), "sh", "-c", install, source.string()},
            options);
        if (installed.exitCode != 0) {
            m_skip = "npm ci of the CAP peer failed: " + ReadText(m_folder / "npm.log");
            return;
        }
        Start();
    }
    ~CapPeer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Skip() const { return m_skip; }
    const std::string& Url() const { return m_url; }

private:
    void Start() {
        const fs::path log = m_folder / ("server-" + std::to_string(getpid()) + ".log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, m_folder.c_str());
        std::vector<std::string> words = {"node", "node_modules/@sap/cds/bin/serve.js"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = {"PORT=0"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("PORT=", 0) != 0) envText.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& text : envText) envp.push_back(text.data());
        envp.push_back(nullptr);
        const int spawned =
            posix_spawnp(&m_pid, "node", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
            m_skip = "cannot start node";
            return;
        }
        // cds announces "server listening on { url: 'http://localhost:PORT' }".
        const std::string listening = "listening on { url: 'http://localhost:";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = ReadText(log);
            if (const auto at = text.find(listening); at != std::string::npos) {
                const std::string port = text.substr(at + listening.size());
                const auto digits = port.find_first_not_of("0123456789");
                if (digits != std::string::npos && digits > 0 && port[digits] == '\'') {
                    m_url = "http://127.0.0.1:" + port.substr(0, digits) + CapServicePath;
                    return;
                }
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_skip = "the CAP peer did not start: " + ReadText(log);
    }

    fs::path m_folder;
    pid_t m_pid = -1;
    std::string m_skip;
    std::string m_url;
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
