/*
 * Starts a child program with its standard output on a pipe, waits for the line that gives its
 * URL, and later ends and reaps it. The constructor creates the pipe, spawns the child, installs
 * the signal handlers and then reads the ready line; a failure in that last step passes through
 * Stop before it reaches the caller. Stop resets m_pid, m_output and g_childPid together, which is
 * why a second call returns at once. The handlers know one process id, that of the child started
 * last.
 */
#include "ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "CliError.h"

extern char** environ;

namespace KorvathCli {
namespace {

constexpr const char* BinaryName = "korvath-sample-service";
constexpr const char* ReadyPrefix = "listening on ";

// The child to stop when the tool is interrupted; a signal handler may only read this.
volatile sig_atomic_t g_childPid = 0;

// Passes the interruption on to the child, then restores the default action and raises the signal
// again, so the tool itself ends by that signal and its parent sees an interruption rather than a
// normal exit.
void StopChildAndDie(int signal) {
    if (g_childPid > 0) kill(static_cast<pid_t>(g_childPid), SIGTERM);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

bool IsExecutable(const std::filesystem::path& path) {
    // A directory can carry the execute bit too, so the regular file test is needed beside access.
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ServiceProcess::FindBinary() {
    if (const char* fromEnv = std::getenv(EnvVariable); fromEnv != nullptr && *fromEnv) {
        // A variable that is set but wrong is an error rather than a reason to search on, so
        // another binary is not started unnoticed.
        if (!IsExecutable(fromEnv)) {
            throw CliError(std::string("$") + EnvVariable +
                           " names no executable file: " + fromEnv);
        }
        return fromEnv;
    }
    std::vector<std::filesystem::path> candidates;
    // With the error code overload an unreadable link does not throw; it just drops the two
    // candidates derived from it.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        candidates.push_back(self.parent_path() / BinaryName);
        // The build tree keeps each tool in its own folder under tools/.
        candidates.push_back(self.parent_path().parent_path() / "sample-service" / BinaryName);
    }
#ifdef KORVATH_SAMPLE_SERVICE_PATH
    candidates.emplace_back(KORVATH_SAMPLE_SERVICE_PATH);
#endif
    std::string tried;
    for (const auto& candidate : candidates) {
        if (IsExecutable(candidate)) return candidate.string();
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw CliError(std::string("cannot find ") + BinaryName + " (looked at " + tried + "); set $" +
                   EnvVariable + " to its path");
}

ServiceProcess::ServiceProcess(const std::string& binary, const std::vector<std::string>& arguments,
                               int timeoutSeconds) {
    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 does not inherit
    // the flag, so standard output stays open there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw CliError(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);

    std::vector<std::string> words = {binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must not change or go away before
    // posix_spawn returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message below uses that value and not
    // errno.
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, a child that exits early would never show up as end
    // of file in ReadReadyLine.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        throw CliError("cannot start " + binary + ": " + std::strerror(spawned));
    }
    m_pid = pid;
    m_output = pipeEnds[0];
    g_childPid = pid;
    signal(SIGINT, StopChildAndDie);
    signal(SIGTERM, StopChildAndDie);
    signal(SIGHUP, StopChildAndDie);
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    try {
        const std::string line = ReadReadyLine(timeoutSeconds);
        if (line.rfind(ReadyPrefix, 0) != 0) {
            throw CliError("the sample service printed '" + line + "' instead of its URL");
        }
        m_url = line.substr(std::strlen(ReadyPrefix));
    } catch (...) {
        Stop();
        throw;
    }
}

std::string ServiceProcess::ReadReadyLine(int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string line;
    while (true) {
        // The time left is worked out anew on each pass, so interrupted calls and single bytes do
        // not extend the total wait. A poll that times out comes back here and throws.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw CliError("the sample service did not start in time");
        pollfd ready{m_output, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        char byte = 0;
        const ssize_t got = read(m_output, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw CliError("the sample service exited before it was ready");
        if (byte == '\n') break;
        if (byte != '\r') line += byte;
        // Bounds the memory used when a program prints on and on without a line break.
        if (line.size() > 4096) throw CliError("the sample service printed no URL line");
    }
    return line;
}

void ServiceProcess::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    // Asks every 10 ms for up to 5 seconds. A result of 0 means the child still runs; the child's
    // id or -1 ends the loop and skips SIGKILL.
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    // Once the child is reaped the system may reuse its id, so the signal handler must not keep
    // it.
    g_childPid = 0;
    m_pid = -1;
    if (m_output >= 0) close(m_output);
    m_output = -1;
}

ServiceProcess::~ServiceProcess() {
    Stop();
}

}  // namespace KorvathCli
