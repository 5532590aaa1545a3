#include "CapPeer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CapPeerInstall.h"

namespace fs = std::filesystem;

namespace KorvathTest {

namespace {

using namespace std::chrono_literals;

const char* const CapServiceRoot = "/odata/v2/catalog/";
const char* const CapServer = "node_modules/@sap/cds/bin/serve.js";
const char* const InstalledStamp = "korvath-installed.stamp";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// peerStamp: the peer's sources as one text, so that a changed peer is installed again.
std::string peerStamp(const fs::path& source) {
    std::string stamp;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        stamp += fs::relative(file, source).string() + "\n" + readFile(file) + "\n";
    }
    return stamp;
}

// A lock on a file in the cache folder, so that test processes running side by side install
// the peer once.
class FolderLock {
public:
    explicit FolderLock(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT, 0600)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// installCapPeer makes sure `target` holds the peer with its packages; false with the reason.
bool installCapPeer(const fs::path& source, const fs::path& target, std::string& whyNot,
                    bool& skipped) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    FolderLock lock(target.parent_path() / "cap-peer.lock");
    std::string stamp = peerStamp(source);
    if (fs::exists(target / CapServer) && readFile(target / InstalledStamp) == stamp) return true;

    std::string npm = findProgram("npm");
    if (npm.empty() || findProgram("node").empty()) {
        skipped = true;
        whyNot = "npm or node is not installed; the CAP peer cannot be set up";
        return false;
    }
    fs::path staging = target.string() + ".staging";
    fs::remove_all(staging, error);
    fs::copy(source, staging, fs::copy_options::recursive, error);
    if (error) {
        whyNot = "cannot copy the CAP peer: " + error.message();
        return false;
    }
    fs::path log = target.parent_path() / "cap-peer-install.log";
    int status = runCommand({npm, "ci", "--no-audit", "--no-fund"}, staging.string(), log);
    if (status != 0 || !fs::exists(staging / CapServer)) {
        // An offline machine or a registry that refuses us: not a fault of the library.
        skipped = true;
        whyNot = "npm ci of the CAP peer failed (status " + std::to_string(status) + "), see " +
                 log.string();
        return false;
    }
    std::ofstream(staging / InstalledStamp, std::ios::binary) << stamp;
    fs::remove_all(target, error);
    fs::rename(staging, target, error);
    if (error) {
        whyNot = "cannot move the CAP peer into place: " + error.message();
        return false;
    }
    return true;
}

}  // namespace

std::string startCapPeer(PeerProcess& process, std::string& whyNot, bool& skipped,
                         const std::string& port) {
    skipped = false;
    fs::path source = fs::path(KORVATH_SHARED_DIR) / "peers" / "cap-v2";
    if (!fs::exists(source / "package.json")) {
        skipped = true;
        whyNot = "the CAP peer sources are absent (" + source.string() + ")";
        return {};
    }
    fs::path target = korvath_test::preinstalledCapPeer();
    if (target.empty()) {
        target = fs::path(KORVATH_PEER_CACHE) / "cap-peer";
        if (!installCapPeer(source, target, whyNot, skipped)) return {};
    }
    // serve.js is started with node itself: through npx the recorded process id would not be
    // the server's.
    if (!process.start({findProgram("node"), CapServer}, {"PORT=" + port}, target.string(),
                       std::regex(R"(server listening on \{ url: 'http://localhost:(\d+)')"),
                       60s)) {
        whyNot = "the CAP peer did not start:\n" + process.log();
        return {};
    }
    return "http://127.0.0.1:" + process.readyText() + CapServiceRoot;
}

}  // namespace KorvathTest
