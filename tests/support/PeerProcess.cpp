/*
 * Runs helper programs for tests as child processes whose output goes to a log file. Both start
 * and runCommand go through spawn, which forks, redirects the standard streams and executes the
 * program; start then polls the log for the ready pattern, while runCommand blocks until the
 * program ends. The process id and the temporary folder are the state that start leaves for stop,
 * which ends the process before it deletes the folder. A failed start keeps the folder until stop
 * or the next start, so the log can still be read.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace KorvathTest {

namespace {

// A file that is missing or cannot be opened gives empty text, so log() is also empty once stop
// has removed the folder.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// spawn forks and runs argv with its output going to logFd; the child never returns.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& workDir, int logFd) {
    // The parent gets the child's id, or -1 when fork fails, and leaves here. Everything below
    // runs in the child alone, which leaves by _exit so that it neither runs the parent's exit
    // handlers nor flushes its copied buffers.
    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(logFd, STDOUT_FILENO);
    dup2(logFd, STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying the text. That works because env stays alive in
    // the child until execvp replaces the whole process image.
    for (const auto& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

bool PeerProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& workDir, const std::regex& ready,
                        std::chrono::milliseconds timeout) {
    stop();
    std::string pattern = (std::filesystem::temp_directory_path() / "korvath-peer-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder_ = pattern;
    logPath_ = folder_ + "/service.log";
    // O_CLOEXEC closes this descriptor in the started program. The copies that dup2 makes on
    // standard output and standard error do not inherit the flag and stay open.
    int logFd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0) return false;
    pid_ = spawn(argv, env, workDir, logFd);
    close(logFd);
    if (pid_ < 0) return false;

    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        std::string output = readFile(logPath_);
        // The log is searched before the check for an ended process, so a program that prints its
        // ready line and ends at once still counts as started. The whole log is read anew each
        // time, so a line written in pieces matches once it is complete.
        if (std::regex_search(output, match, ready)) {
            readyText_ = match.size() > 1 ? match[1].str() : match[0].str();
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its id may be given to another process. Forgetting
            // it keeps stop from sending a signal there.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void PeerProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // 250 waits of 20 ms give the process about five seconds. If the loop reaped it, the next
        // waitpid fails with -1 instead of 0, so SIGKILL goes only to a process that is still
        // running.
        for (int i = 0; i < 250 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

std::string PeerProcess::log() const {
    return logPath_.empty() ? "" : readFile(logPath_);
}

int runCommand(const std::vector<std::string>& argv, const std::string& workDir,
               const std::string& logPath) {
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0) return -1;
    pid_t pid = spawn(argv, {}, workDir, logFd);
    close(logFd);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An exit status of 3 gives 3, and an end by a signal gives -1. A program that cannot be
    // executed gives 127 and a working directory that cannot be entered gives 126, since those are
    // the child's own exit statuses.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    // Folders are tried in PATH order and the first executable match wins: with "/usr/bin:/bin"
    // and "node", "/usr/bin/node" is tried before "/bin/node". Empty entries are skipped, and an
    // unset PATH finds nothing.
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace KorvathTest
