// SampleServiceProcess: korvath-sample-service (or a build of it with extensions) started by a
// test or benchmark on a kernel-chosen port of 127.0.0.1, optionally with its own environment
// (a keytab variable removed, a faked clock) and its standard error kept in a file for the test
// to read; stopped by its process id. The one launcher of the sample service for tests and
// benchmarks.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace KorvathTest {

class SampleServiceProcess {
public:
    // defaultBinary: the sample service of this build, or empty text when the build has none.
    static std::string defaultBinary();

    struct Options {
        std::vector<std::string> arguments{};
        std::vector<std::string> unsetVariables{};  // names removed from the service's environment
        std::string clockOffset{};                  // libfaketime offset ("+1h"); empty: true time
        std::string fakeTimeLibrary{};              // needed with a clock offset
        std::string errorLog{};                     // the service's standard error goes here
        std::string binary = defaultBinary();
        // keepStandardError: the service writes to the test's standard error (errorLog unused).
        bool keepStandardError = false;
        // waitForAnswer: the constructor returns once the service answers a request, not only
        // once it has printed its start line.
        bool waitForAnswer = true;
    };

    // A service with these arguments that writes to the test's standard error and is
    // returned as soon as it has printed its start line.
    explicit SampleServiceProcess(std::vector<std::string> arguments = {},
                                  std::string binary = defaultBinary());
    // Raises std::runtime_error, with what the service wrote, when it does not start.
    explicit SampleServiceProcess(const Options& options);
    // tryStart: the started service, or null with the reason in `whyNot` (for callers that
    // skip rather than fail, such as the benchmarks).
    static std::unique_ptr<SampleServiceProcess> tryStart(const Options& options,
                                                          std::string& whyNot);

    SampleServiceProcess(const SampleServiceProcess&) = delete;
    SampleServiceProcess& operator=(const SampleServiceProcess&) = delete;
    ~SampleServiceProcess() { stop(); }

    // stop ends the service (SIGTERM; SIGKILL when it has not ended after five seconds) and
    // gives its exit status, -1 when it did not exit by itself.
    int stop();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // line: the start line as the service printed it.
    const std::string& line() const { return line_; }
    // url: the service root, under another host name where one is given (the single sign-on
    // tests use the one the service principal is made for, "localhost").
    std::string url(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + "/svc/";
    }
    // errors: what the service wrote to standard error so far.
    std::string errors() const;

private:
    void waitUntilServing();

    pid_t pid_ = 0;
    FILE* stdout_ = nullptr;
    int port_ = 0;
    int exitStatus_ = -1;
    std::string errorLog_;
    std::string line_;
};

}  // namespace KorvathTest
