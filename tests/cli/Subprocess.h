// Subprocess runs a program to completion for a test: standard input from a text (or
// /dev/null), standard output and error captured, a time limit after which it is killed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace KorvathCliTest {

struct RunResult {
    int exitCode = -1;  // the exit status, or -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
    std::string workingDirectory;                          // empty: the test's own
    std::string input;                                     // standard input; empty: /dev/null
    std::string outputPath;  // standard output goes to this file (/dev/full); empty: captured
    int timeoutSeconds = 60;
};

// WithEnv: options that only add environment variables.
RunOptions WithEnv(std::vector<std::pair<std::string, std::string>> env);

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Lines splits a text at newlines; a final newline makes no empty last line.
std::vector<std::string> Lines(const std::string& text);

}  // namespace KorvathCliTest
