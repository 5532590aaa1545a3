// korvath against the sample service in the modes that stand in for the services users run:
// SAP Gateway's CSRF token, a service without $batch, and a proxy that passes only GET and POST.
// The settings go through --env on the verbs; the service logs each request it received with
// the gateway headers it carried, and the tests read that log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace KorvathCliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A sample service in one mode, with its request log in a folder of its own.
class ModeService {
public:
    explicit ModeService(std::vector<std::string> options)
        : m_folder(fs::temp_directory_path() /
                   ("korvath-cli-kinds-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        options.insert(options.begin(), {"--request-log", Log()});
        m_service = std::make_unique<KorvathTest::SampleServiceProcess>(options, SampleBinary());
    }
    ~ModeService() {
        m_service.reset();
        fs::remove_all(m_folder);
    }
    std::string Url() const { return m_service->url(); }
    std::string File(const std::string& name) const { return (m_folder / name).string(); }
    // Since: the requests logged after the last call.
    Lines Since() {
        std::ifstream in(Log());
        Lines lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        Lines fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }

private:
    std::string Log() const { return (m_folder / "requests.log").string(); }

    fs::path m_folder;
    std::unique_ptr<KorvathTest::SampleServiceProcess> m_service;
    size_t m_seen = 0;
};

// Keep: the lines of a log that are neither the connection's nor the metadata's.
Lines Keep(const Lines& lines) {
    Lines kept;
    for (const std::string& line : lines) {
        if (line != "GET /svc/" && line != "GET /svc/$metadata") kept.push_back(line);
    }
    return kept;
}

int RatingOf(const std::string& url, int product) {
    const json rows = ParseJson(
        Korvath({"query", url, "Products", "--filter", "ProductID eq " + std::to_string(product),
                 "--select", "Rating", "--env", "$PLAIN_READS=on"}));
    return rows.size() == 1 ? rows[0]["Rating"].get<int>() : -1;
}

// An update fetches a token first when asked to, or after the service asked for one; a
// refused replay is the end (exit status 1, the change not made), and with the token off the
// refusal comes at once.
TEST(CliServiceKindsTest, ChangesCarryTheCsrfTokenAndAreReplayedOnceAtMost) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    const std::string fetch = "GET /svc/ X-CSRF-Token:Fetch";
    const std::string sent = "POST /svc/$batch X-CSRF-Token:sent";
    struct Case {
        const char* what;
        const char* uses;
        std::vector<std::string> settings;
        int exitCode;
        Lines changes;  // the requests after the read that finds the entity
    } cases[] = {
        {"on: fetched before the change", "3", {"--env", "$CSRF_TOKEN=on"}, 0, {fetch, sent}},
        {"auto: fetched when asked for", "3", {}, 0, {"POST /svc/$batch", fetch, sent}},
        {"every token refused: one replay", "0", {}, 1, {"POST /svc/$batch", fetch, sent}},
        {"off: never fetched", "3", {"--env", "$CSRF_TOKEN=off"}, 1, {"POST /svc/$batch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModeService service({"--csrf-token-uses", c.uses});
        std::vector<std::string> args = {"update",         service.Url(), "Products", "--filter",
                                         "ProductID eq 1", "--set",       "Rating=1"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        const RunResult result = Korvath(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.exitCode != 0) ExpectOneLineError(result, 1, "CSRF token");
        Lines changes = Keep(service.Since());
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.front(), "POST /svc/$batch") << "the read of the entity";
        changes.erase(changes.begin());
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(RatingOf(service.Url(), 1), c.exitCode == 0 ? 1 : 4);
    }
}

// A service without $batch: reads go as plain GETs after one refused batch (or from the
// start with $PLAIN_READS=on), and changes one request each with $SEPARATE_CHANGES=on; without
// it a change is refused with a message that names the setting.
TEST(CliServiceKindsTest, AServiceWithoutBatchIsReadAndChangedRequestByRequest) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    ModeService service({"--no-batch", "405"});
    const std::string& url = service.Url();

    const json rows =
        ParseJson(Korvath({"query", url, "Products", "--top", "2", "--select", "ProductID"}));
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["ProductID"], 1);
    EXPECT_EQ(rows[1]["ProductID"], 2);
    EXPECT_EQ(Keep(service.Since()),
              (Lines{"POST /svc/$batch", "GET /svc/Products?%24top=2&%24select=ProductID"}));
    const RunResult count =
        Korvath({"query", url, "Products", "--count", "--env", "$PLAIN_READS=on"});
    EXPECT_EQ(ParseJson(count), json::parse(R"({"count": 20})")) << count.err;
    EXPECT_EQ(Keep(service.Since()), (Lines{"GET /svc/Products/$count"}));

    const std::vector<std::string> update = {"update",         url,     "Products", "--filter",
                                             "ProductID le 2", "--set", "Rating=2", "--env",
                                             "$PLAIN_READS=on"};
    ExpectOneLineError(Korvath(update), 1, "$SEPARATE_CHANGES=on");
    EXPECT_EQ(RatingOf(url, 1), 4);
    service.Since();
    std::vector<std::string> separately = update;
    separately.insert(separately.end(), {"--env", "$SEPARATE_CHANGES=on"});
    const RunResult changed = Korvath(separately);
    EXPECT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(Keep(service.Since()),
              (Lines{"GET /svc/Products?%24filter=ProductID%20le%202", "POST /svc/$batch",
                     "PUT /svc/Products(1)", "PUT /svc/Products(2)"}));
    EXPECT_EQ(RatingOf(url, 1), 2);
    EXPECT_EQ(RatingOf(url, 2), 2);

    // A root with custom query options keeps them on plain requests and on changes.
    service.Since();
    const RunResult client =
        Korvath({"update", url + "?sap-client=100", "Products", "--filter", "ProductID eq 3",
                 "--set", "Rating=5", "--env", "$PLAIN_READS=on", "--env", "$SEPARATE_CHANGES=on"});
    EXPECT_EQ(client.exitCode, 0) << client.err;
    EXPECT_EQ(Keep(service.Since()),
              (Lines{"GET /svc/?sap-client=100", "GET /svc/$metadata?sap-client=100",
                     "GET /svc/Products?%24filter=ProductID%20eq%203&sap-client=100",
                     "POST /svc/$batch?sap-client=100", "PUT /svc/Products(3)?sap-client=100"}));
    EXPECT_EQ(RatingOf(url, 3), 5);
}

// $TUNNEL_METHODS=on sends PUT (of an entity, of a media stream) as POST naming the method.
TEST(CliServiceKindsTest, MethodsAreTunnelledThroughPostWhenAsked) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    ModeService service({"--no-batch", "501"});
    const std::string& url = service.Url();
    const RunResult updated = Korvath({"update", url, "Products", "--filter", "ProductID eq 3",
                                       "--set", "Rating=1", "--env", "$PLAIN_READS=on", "--env",
                                       "$SEPARATE_CHANGES=on", "--env", "$TUNNEL_METHODS=on"});
    EXPECT_EQ(updated.exitCode, 0) << updated.err;
    std::ofstream(service.File("picture.bin"), std::ios::binary) << std::string("\x89PNG\0\1", 6);
    const RunResult put =
        Korvath({"media", "put", url, "Pictures(2)", service.File("picture.bin"), "--content-type",
                 "image/png", "--env", "$PLAIN_READS=on", "--env", "$TUNNEL_METHODS=on"});
    EXPECT_EQ(put.exitCode, 0) << put.err;
    Lines tunnelled;
    for (const std::string& line : service.Since()) {
        if (line.find("X-HTTP-Method") != std::string::npos) tunnelled.push_back(line);
    }
    EXPECT_EQ(tunnelled, (Lines{"POST /svc/Products(3) X-HTTP-Method:PUT",
                                "POST /svc/Pictures(2)/$value X-HTTP-Method:PUT"}));
    EXPECT_EQ(RatingOf(url, 3), 1);
    const RunResult got = Korvath({"media", "get", url, "Pictures(2)", "-o",
                                   service.File("read.bin"), "--env", "$PLAIN_READS=on"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    std::ifstream in(service.File("read.bin"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), std::string("\x89PNG\0\1", 6));
}

TEST(CliServiceKindsTest, SettingsOutsideTheirValuesAreCommandLineMistakes) {
    for (const char* setting :
         {"$CSRF_TOKEN=yes", "$PLAIN_READS=1", "$SEPARATE_CHANGES=true", "$TUNNEL_METHODS=ON"}) {
        ExpectOneLineError(
            Korvath({"query", "http://127.0.0.1:9/svc/", "Products", "--env", setting}), 2,
            "expects");
    }
}

}  // namespace
}  // namespace KorvathCliTest
