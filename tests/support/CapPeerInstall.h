// The CAP peer installed once for the whole test run. scripts/test.sh runs "npm ci" of the peer
// into one folder before the builds and names it in KORVATH_CAP_PEER_DIR, so the suites of both
// builds share one install instead of paying about a minute and a half each.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace korvath_test {

// preinstalledCapPeer: the shared install, or an empty path when there is none (the suites then
// install the peer into their build folder themselves).
inline std::filesystem::path preinstalledCapPeer() {
    const char* dir = std::getenv("KORVATH_CAP_PEER_DIR");
    if (!dir || !*dir) return {};
    std::filesystem::path path(dir);
    std::error_code error;
    if (!std::filesystem::exists(path / "node_modules" / "@sap" / "cds" / "bin" / "serve.js",
                                 error)) {
        return {};
    }
    return path;
}

}  // namespace korvath_test
