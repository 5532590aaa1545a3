// The metadata of a real OData V2 server (SAP CAP with its V2 adapter), fetched from the peer
// started on loopback. The peer is installed once into the build folder with npm; without
// node and npm, or without the peer folder, the test skips.
#include "CapPeerInstall.h"
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "metadata/EdmxParser.h"
#include "model/Text.h"

namespace OData {
namespace {

namespace fs = std::filesystem;

const fs::path PeerSource = fs::path(KORVATH_SHARED_DIR) / "peers" / "cap-v2";
const fs::path PeerInstall = korvath_test::preinstalledCapPeer().empty()
                                  ? fs::path(KORVATH_BINARY_DIR) / "peers" / "cap-v2"
                                  : korvath_test::preinstalledCapPeer();
const char* const ServeScript = "node_modules/@sap/cds/bin/serve.js";

bool haveCommand(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// installPeer copies the peer's own files (never node_modules) and runs "npm ci" once.
std::string installPeer() {
    if (!fs::exists(PeerSource / "package.json"))
        return "peer folder absent: " + PeerSource.string();
    if (fs::exists(PeerInstall / ServeScript)) return {};
    if (!haveCommand("node") || !haveCommand("npm")) return "node or npm not available";
    fs::create_directories(PeerInstall);
    for (const auto& entry : fs::directory_iterator(PeerSource)) {
        if (entry.path().filename() == "node_modules") continue;
        fs::copy(entry.path(), PeerInstall / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::string command =
        "cd '" + PeerInstall.string() + "' && npm ci --no-audit --no-fund >npm-install.log 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(PeerInstall / ServeScript))
        return "npm ci failed, see " + (PeerInstall / "npm-install.log").string();
    return {};
}

// Peer runs the server with a kernel-chosen port and stops it by its PID.
class Peer {
public:
    ~Peer() { stop(); }

    std::string start(const fs::path& log) {
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            if (chdir(PeerInstall.c_str()) != 0) _exit(127);
            setenv("PORT", "0", 1);
            FILE* out = freopen(log.c_str(), "w", stdout);
            if (!out || dup2(fileno(stdout), fileno(stderr)) < 0) _exit(127);
            execlp("node", "node", ServeScript, static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string listening = "server listening on { url: 'http://localhost:";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            std::string content = text.str();
            size_t at = content.find(listening);
            if (at != std::string::npos) {
                port_ = std::atoi(content.c_str() + at + listening.size());
                if (port_ > 0) return {};
            }
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "peer exited: " + content;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "peer did not start in time";
    }

    int port() const { return port_; }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// fetch answers the body of a GET, or the status -1 when there is no answer.
long fetch(const std::string& url, std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = -1;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

TEST(CapPeerMetadata, ReadsTheMetadataOfTheRunningPeer) {
    std::string problem = installPeer();
    if (!problem.empty()) GTEST_SKIP() << problem;
    fs::path dir = fs::temp_directory_path() / ("korvath-cap-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Peer peer;
    problem = peer.start(dir / "server.log");
    if (!problem.empty()) {
        fs::remove_all(dir);
        GTEST_SKIP() << problem;
    }
    std::string body;
    long status = fetch(
        "http://127.0.0.1:" + std::to_string(peer.port()) + "/odata/v2/catalog/$metadata", body);
    peer.stop();
    fs::remove_all(dir);
    ASSERT_EQ(status, 200) << body;

    SchemaTables t;
    ASSERT_TRUE(EdmxParser().parse(fromUtf8(body), t));
    // Counted by hand from the document the peer serves.
    EXPECT_EQ(t.entityTypesBySet, (std::map<std::u16string, std::u16string>{
                                      {u"Categories", u"CatalogService.Categories"},
                                      {u"Pictures", u"CatalogService.Pictures"},
                                      {u"Products", u"CatalogService.Products"},
                                      {u"Suppliers", u"CatalogService.Suppliers"}}));
    EXPECT_EQ(t.associations.size(), 2u);
    EXPECT_EQ(t.functions.size(), 5u);
    EXPECT_EQ(t.classes.size(), 5u * 2 + primitiveTypeNames().size());
    EXPECT_TRUE(t.classes.at(u"CatalogService.Pictures")->hasStream());
    EXPECT_FALSE(t.classes.at(u"CatalogService.shop_Address")->isEntity());
    const ObjectClass* products = t.classes.at(u"CatalogService.Products");
    EXPECT_EQ(products->field(u"Category")->typeName(), u"CatalogService.Categories");
    EXPECT_EQ(t.classes.at(u"CatalogService.Categories")->field(u"Products")->typeName(),
              u"Collection(CatalogService.Products)");
    const ObjectMethod* byRating = t.functions.at(u"ProductsByRating");
    EXPECT_EQ(byRating->httpMethod(), u"GET");
    EXPECT_EQ(byRating->returnType(), t.classes.at(u"Collection(CatalogService.Products)"));
    EXPECT_EQ(byRating->parameterType(u"rating"), primitiveClass(u"Edm.Int32"));
    EXPECT_EQ(t.functions.at(u"GetNames")->returnType(), primitiveClass(u"Collection(Edm.String)"));
    EXPECT_EQ(t.functions.at(u"Discount")->httpMethod(), u"POST");
}

}  // namespace
}  // namespace OData
