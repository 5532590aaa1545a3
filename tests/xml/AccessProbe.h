// AccessProbe: a secret file and a listening loopback socket whose use a test can observe, each
// shown to report a use before its silence is trusted. One implementation per platform
// (AccessProbePosix.cpp, AccessProbeWindows.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace KorvathTest {

struct FileReadsUnseen : std::runtime_error {
    FileReadsUnseen() : std::runtime_error("this file system records no reads of a file") {}
};

class AccessProbe {
public:
    // AccessProbe creates the secret in a folder of its own under the temporary folder and starts
    // listening; `name` keeps the folders of concurrent tests apart. Raises std::runtime_error
    // when a probe cannot be set up or does not see its own use, FileReadsUnseen when the file
    // system records no reads of the secret at all.
    explicit AccessProbe(const std::string& name);
    ~AccessProbe();
    AccessProbe(const AccessProbe&) = delete;
    AccessProbe& operator=(const AccessProbe&) = delete;

    // secretWasRead: the secret was opened or read since the last call.
    bool secretWasRead();
    // connectionArrived: a connection reached the socket since the last call (it is accepted).
    bool connectionArrived();

    const std::filesystem::path& secret() const { return secret_; }
    int port() const { return port_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::filesystem::path dir_, secret_;
    int port_ = 0;
};

}  // namespace KorvathTest
