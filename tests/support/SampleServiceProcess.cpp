/*
 * Starts the sample service as a child process, learns its port from the first line it prints, and
 * ends it again. The constructor prepares the arguments and the environment before it forks, reads
 * the start line through a pipe and, if asked, polls over HTTP until the service answers. The
 * process id, the pipe and the exit status are shared with stop, which may be called repeatedly
 * and also cleans up after a start that printed nothing. tryStart wraps the constructor for
 * callers that want a reason instead of an exception.
 */
#include "SampleServiceProcess.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace KorvathTest {

std::string SampleServiceProcess::defaultBinary() {
#ifdef KORVATH_SAMPLE_SERVICE_BIN
    return KORVATH_SAMPLE_SERVICE_BIN;
#else
    return {};
#endif
}

SampleServiceProcess::SampleServiceProcess(std::vector<std::string> arguments, std::string binary)
    : SampleServiceProcess(Options{.arguments = std::move(arguments),
                                   .binary = std::move(binary),
                                   .keepStandardError = true,
                                   .waitForAnswer = false}) {}

SampleServiceProcess::SampleServiceProcess(const Options& options) : errorLog_(options.errorLog) {
    // Maps each variable's name to its whole "NAME=value" entry. That lets a variable be removed
    // or replaced by name, while the values are already in the form execve takes.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& name : options.unsetVariables) env.erase(name);
    if (!options.clockOffset.empty()) {
        // Preloaded directly (not through the faketime wrapper) so that the process id is the
        // service's own. The sanitizer runtime wants to be first and is told not to mind.
        env["LD_PRELOAD"] = "LD_PRELOAD=" + options.fakeTimeLibrary;
        env["FAKETIME"] = "FAKETIME=" + options.clockOffset;
        env["ASAN_OPTIONS"] = "ASAN_OPTIONS=verify_asan_link_order=0";
    }
    // Port 0 lets the kernel choose a free port, so services started side by side do not collide.
    // The caller's arguments follow it.
    std::vector<std::string> argv = {options.binary, "--port", "0"};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const bool keepStandardError = options.keepStandardError;
    std::vector<char*> envp;
    // These pointers lead into the strings of env, and those in args into argv. Neither container
    // may change from here until the child has called execve.
    for (auto& [name, entry] : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended between fork and prctl, its death signal would never come. The
        // changed parent id reveals that case, and the child ends itself.
        if (getppid() != parent) _exit(127);
        if (!keepStandardError) {
            const int err = open(errorLog_.empty() ? "/dev/null" : errorLog_.c_str(),
                                 O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err < 0) _exit(127);
            dup2(err, 2);
        }
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The child must hold the only write end. Otherwise fgets would wait forever, instead of
    // seeing the end of the pipe, when the service ends without printing a line.
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[256] = {};
    if (stdout_ == nullptr || fgets(line, sizeof line, stdout_) == nullptr) {
        // stop comes first because it yields the exit status, and because errors() then reads a
        // log to which the ended service adds nothing more.
        const int status = stop();
        throw std::runtime_error("the sample service did not start (exit status " +
                                 std::to_string(status) + "): " + errors());
    }
    line_ = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line_.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected start line: " + line_);
    port_ = std::stoi(line_.substr(prefix.size()));
    if (options.waitForAnswer) waitUntilServing();
}

int SampleServiceProcess::stop() {
    // A repeated call, such as the destructor's after an explicit stop, sends no signal and
    // returns the status kept from the first one.
    if (pid_ <= 0) return exitStatus_;
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(pid_, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // An interrupted wait says nothing about the service, so it counts as still running and
        // the loop goes on.
        if (ended < 0 && errno == EINTR) ended = 0;
    }
    if (ended == 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exitStatus_ = -1;
    } else {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = 0;
    // The pipe is closed only after the process has ended. Closed earlier, it could hit a service
    // that still writes its last output with SIGPIPE.
    if (stdout_ != nullptr) fclose(stdout_);
    stdout_ = nullptr;
    return exitStatus_;
}

std::string SampleServiceProcess::errors() const {
    // Without an error log the stream does not open and the result is empty. The file is opened
    // for appending, so a path used for several services collects the text of them all.
    std::ifstream in(errorLog_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<SampleServiceProcess> SampleServiceProcess::tryStart(const Options& options,
                                                                     std::string& whyNot) {
    if (options.binary.empty()) {
        whyNot = "korvath-sample-service is not part of this build";
        return nullptr;
    }
    try {
        return std::make_unique<SampleServiceProcess>(options);
    } catch (const std::runtime_error& error) {
        whyNot = error.what();
        return nullptr;
    }
}

// waitUntilServing returns once the service answers. The start line comes just before its
// accept loop runs, and a stop request in between would be lost (the service would not end).
void SampleServiceProcess::waitUntilServing() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The result is true for any HTTP response, whatever its status; only a failed exchange
    // repeats the loop. The deadline is checked after a failure, so at least one request is made.
    while (!client.Get("/svc/$metadata")) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the sample service does not answer: " + errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace KorvathTest
