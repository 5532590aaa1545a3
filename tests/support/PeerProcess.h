// PeerProcess runs a local peer server for a test (the CAP peer under node): started with a
// kernel-chosen port on 127.0.0.1, its output in a temporary folder, stopped by its process id.
// The sample service has its own launcher, SampleServiceProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace KorvathTest {

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    // start runs `argv` in `workDir` with `env` added to the environment and waits until its
    // output matches `ready`; the first group of the match is kept as readyText(). False (with
    // the output in log()) when the program ends or does not get ready within `timeout`.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& workDir, const std::regex& ready,
               std::chrono::milliseconds timeout);
    // stop ends the process (TERM, then KILL after a grace period) and waits for it.
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& readyText() const { return readyText_; }
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string logPath_;
    std::string readyText_;
};

// runCommand runs a program to its end with its output appended to `logPath`; the exit status,
// or -1 when it could not be run.
int runCommand(const std::vector<std::string>& argv, const std::string& workDir,
               const std::string& logPath);
// findProgram: the full path of a program on PATH, or empty text.
std::string findProgram(const std::string& name);

}  // namespace KorvathTest
