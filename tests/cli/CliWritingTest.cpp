// The verbs that create entities and move media streams, against the sample service, with the
// results read back by a second command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliTestSupport.h"

namespace KorvathCliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A folder of its own for the files one test writes, gone with the test.
class ScratchFolder {
public:
    ScratchFolder()
        : m_path(fs::temp_directory_path() /
                 ("korvath-cli-writing-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder() { fs::remove_all(m_path); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A bearer token from a file or the environment reaches the service and never the trace; the
// command line alone cannot carry one.
TEST_F(SampleServiceTest, BearerTokenComesFromAFileOrTheEnvironment) {
    ScratchFolder folder;
    std::ofstream(folder.File("token")) << "file-token-secret\n";
    const RunResult fromFile = Korvath(
        {"query", m_url, "Categories", "--token-file", folder.File("token"), "--trace", "-"});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    RunOptions withEnvironment;
    withEnvironment.env = {{"KORVATH_BEARER_TOKEN", "env-token-secret"}};
    const RunResult fromEnvironment =
        Korvath({"query", m_url, "Categories", "--trace", "-"}, withEnvironment);
    ASSERT_EQ(fromEnvironment.exitCode, 0) << fromEnvironment.err;
    for (const RunResult* run : {&fromFile, &fromEnvironment}) {
        EXPECT_NE(run->err.find("> Authorization: Bearer [redacted]"), std::string::npos)
            << run->err;
        EXPECT_EQ(run->err.find("token-secret"), std::string::npos) << run->err;
    }
    ExpectOneLineError(Korvath({"query", m_url, "Categories", "--env", "$BEARER_TOKEN=abc"}), 2,
                       "a bearer token does not go on the command line");
    ExpectOneLineError(
        Korvath({"query", m_url, "Categories", "--token-file", folder.File("missing")}), 1,
        "cannot read the bearer token file");
}

// The wire trace of a save shows the requests and answers, and none of the secrets sent with it:
// a host's Authorization header, or Basic credentials the transport writes from a password.
TEST_F(SampleServiceTest, TraceOfASaveHoldsNoSecret) {
    ScratchFolder folder;
    // The Basic password, and the header value curl builds from it ("traced:" + password).
    const std::string password = "basic-password-3e9d";
    const std::vector<std::string> secrets = {"YmFzaWMtc2VjcmV0", "csrf-secret-value",
                                              "cookie-secret-value", password,
                                              "dHJhY2VkOmJhc2ljLXBhc3N3b3JkLTNlOWQ"};
    const auto create = [&](const std::string& trace, const std::vector<std::string>& login) {
        std::vector<std::string> args = {"create",
                                         m_url,
                                         "Categories",
                                         "--set",
                                         "Name=Traced",
                                         "--trace",
                                         trace,
                                         "--header",
                                         "X-CSRF-Token:" + secrets[1],
                                         "--header",
                                         "Cookie:session=" + secrets[2]};
        args.insert(args.end(), login.begin(), login.end());
        return Korvath(args);
    };
    const std::vector<std::string> header = {"--header", "Authorization:Basic " + secrets[0]};
    const RunResult toFile = create(folder.File("trace.log"), header);
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
    const RunResult toStderr = create("-", header);
    ASSERT_EQ(toStderr.exitCode, 0) << toStderr.err;
    const RunResult withPassword = create("-", {"--user", "traced:" + password});
    ASSERT_EQ(withPassword.exitCode, 0) << withPassword.err;
    for (const std::string& trace :
         {ReadBytes(folder.File("trace.log")), toStderr.err, withPassword.err}) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
        }
        for (const char* shown : {"> POST ", "$batch HTTP/1.1", "> Authorization: Basic [redacted]",
                                  "< HTTP/1.1 202", "Traced"}) {
            EXPECT_NE(trace.find(shown), std::string::npos) << shown << " not in\n" << trace;
        }
    }

    // A service that hands out CSRF tokens: the token it gave (every one starts with the same
    // prefix) and the session cookie it rides with stay out of the trace, while the fetch, the
    // refusal and the replay are there to read.
    KorvathTest::SampleServiceProcess gateway({"--csrf-token-uses", "1"}, SampleBinary());
    const RunResult fetched =
        Korvath({"create", gateway.url(), "Categories", "--set", "Name=Traced", "--trace", "-",
                 "--header", "Authorization:Basic " + secrets[0]});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.err;
    for (const std::string& secret :
         {secrets[0], std::string("sample-csrf-"), std::string("KorvathSampleSession=")}) {
        EXPECT_EQ(fetched.err.find(secret), std::string::npos) << secret << " in\n" << fetched.err;
    }
    for (const char* shown :
         {"< HTTP/1.1 403", "< X-CSRF-Token: Required", "> X-CSRF-Token: Fetch",
          "> X-CSRF-Token: [redacted]", "< X-CSRF-Token: [redacted]", "< HTTP/1.1 202"}) {
        EXPECT_NE(fetched.err.find(shown), std::string::npos) << shown << " not in\n"
                                                              << fetched.err;
    }
}

TEST_F(SampleServiceTest, CreatePrintsTheEntityTheServiceMadeAndLinksIt) {
    const json created =
        ParseJson(Korvath({"create", m_url, "Products", "--set", "Name=Rooibos", "--set",
                           "Rating=4", "--link", "Category=Categories(2)"}));
    EXPECT_EQ(created["ProductID"], 21);  // the key the service assigned
    EXPECT_EQ(created["Name"], "Rooibos");
    EXPECT_EQ(created["Rating"], 4);
    EXPECT_EQ(created["@editLink"], "Products(21)");
    const json linked = ParseJson(Korvath(
        {"query", m_url, "Products", "--filter", "Category/CategoryID eq 2 and ProductID eq 21"}));
    EXPECT_EQ(linked.size(), 1u);

    const RunResult table =
        Korvath({"create", m_url, "Categories", "--set", "Name=Tee", "--format", "table"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("CategoryID"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Tee"), std::string::npos) << table.out;
}

TEST_F(SampleServiceTest, CreateNamesWhatIsWrongAndCreatesNothing) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* fragment;
    } cases[] = {
        {{"--set", "Colour=red"}, 2, "no property 'Colour'"},
        {{"--link", "Maker=Suppliers(1)"}, 2, "no navigation property 'Maker'"},
        {{"--link", "Category=Categories"}, 2, "names no entity"},
        {{"--link", "Category=Categories(99)"}, 1, "no entity Categories(99)"},
        // Refused by the service: a name is required.
        {{"--null", "Name"}, 1, "HTTP status 400"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create", m_url, "Products"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        ExpectOneLineError(Korvath(args), c.exitCode, c.fragment);
    }
    EXPECT_EQ(ParseJson(Korvath({"call", m_url, "ProductCount"})), 20);
}

TEST_F(SampleServiceTest, MediaPutAndGetMoveTheBytesUnchanged) {
    ScratchFolder folder;
    std::string bytes;
    for (int round = 0; round < 300; ++round) {
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b + round) & 0xFF);
    }
    const std::string sent = folder.File("sent.bin");
    std::ofstream(sent, std::ios::binary) << bytes;

    const json put = ParseJson(
        Korvath({"media", "put", m_url, "Pictures(2)", sent, "--content-type", "application/xml"}));
    EXPECT_EQ(put, (json{{"bytes", bytes.size()}, {"contentType", "application/xml"}}));
    const std::string received = folder.File("received.bin");
    const json got = ParseJson(Korvath({"media", "get", m_url, "Pictures(2)", "-o", received}));
    EXPECT_EQ(got, (json{{"bytes", bytes.size()}, {"contentType", "application/xml"}}));
    EXPECT_TRUE(ReadBytes(received) == bytes);
    // Without -o the bytes go to standard output, which is no terminal here.
    const RunResult piped = Korvath({"media", "get", m_url, "Pictures(2)"});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == bytes) << piped.out.size();

    ExpectOneLineError(Korvath({"media", "put", m_url, "Pictures(2)", sent}), 2,
                       "needs --content-type");
    ExpectOneLineError(Korvath({"media", "fetch", m_url, "Pictures(2)"}), 2, "get or put");
    ExpectOneLineError(Korvath({"media", "put", m_url, "Pictures(2)", folder.File("absent"),
                                "--content-type", "image/png"}),
                       1, "cannot read");
    ExpectOneLineError(Korvath({"media", "get", m_url, "Categories(1)", "-o", received}), 1,
                       "no media link entry");
}

// The media verbs read SET(KEY) by its key, never by a filter over the set.
TEST_F(SampleServiceTest, MediaFindsItsEntityByKey) {
    for (const std::string key : {"2", "PictureID=2"}) {
        const RunResult run =
            Korvath({"media", "get", m_url, "Pictures(" + key + ")", "--trace", "-"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Reads go inside a $batch, whose parts name the whole URL.
        const std::string request = "GET " + m_url + "Pictures(" + key + ") HTTP/1.1";
        EXPECT_NE(run.err.find(request), std::string::npos) << request << " not in\n" << run.err;
        EXPECT_EQ(run.err.find("filter"), std::string::npos) << run.err;
    }
    ExpectOneLineError(Korvath({"media", "get", m_url, "Pictures(Width=2)"}), 2,
                       "does not name the key of SampleModel.Picture");
    ExpectOneLineError(Korvath({"media", "get", m_url, "Pictures(99)"}), 1,
                       "no entity Pictures(99)");
    ExpectOneLineError(Korvath({"media", "get", m_url, "Pictures(2/x)"}), 2,
                       "inside a quoted literal");
}

}  // namespace
}  // namespace KorvathCliTest
