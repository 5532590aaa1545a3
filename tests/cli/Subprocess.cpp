/*
 * Runs a child program with its standard streams tied to files, polls until it ends or its time is
 * up, then reads the files back into the result. Files instead of pipes mean a child with much
 * output cannot block on a full pipe while the parent merely waits. The environment and argument
 * arrays are built before the spawn, and the captured files are read only after the child has been
 * reaped.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace KorvathCliTest {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id keeps test programs running side by side apart, and the counter keeps the calls
// within one program apart.
std::filesystem::path TempPath(const char* tag) {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           ("korvath-cli-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
            tag);
}

}  // namespace

RunOptions WithEnv(std::vector<std::pair<std::string, std::string>> env) {
    RunOptions options;
    options.env = std::move(env);
    return options;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    const auto outPath = TempPath("out");
    const auto errPath = TempPath("err");
    const auto inPath = TempPath("in");
    if (!options.input.empty()) std::ofstream(inPath, std::ios::binary) << options.input;

    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first "=", since a value may contain more of them.
        const auto eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Applied after the inherited variables, so a name given here replaces the test's own value
    // and appears once.
    for (const auto& [key, value] : options.env) env[key] = value;
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    // These pointers reach into envText, so it must be complete first: a later push_back could
    // move the strings. The same holds for words below.
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDIN_FILENO, options.input.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO,
        options.outputPath.empty() ? outPath.c_str() : options.outputPath.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so a relative outputPath is opened before the
    // folder changes and counts from the test's own.
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // Its own process group, so a time-out also ends what the program started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a group numbered by its own pid, which kill(-pid) below relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    RunResult result;
    // posix_spawnp returns the error number itself instead of setting errno.
    if (spawned != 0) {
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            // Reaps the killed child, so no zombie stays behind, and fills status for the checks
            // below.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // With outputPath set, nothing was written to outPath and out stays empty.
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    std::error_code ignored;
    std::filesystem::remove(outPath, ignored);
    std::filesystem::remove(errPath, ignored);
    std::filesystem::remove(inPath, ignored);
    return result;
}

}  // namespace KorvathCliTest
