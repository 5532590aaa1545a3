// Cli is the whole tool behind main: it picks the verb, parses its arguments, runs it, and
// turns every failure into one line on standard error and a non-zero exit status.
#pragma once

#include <string>
#include <vector>

#include "Commands.h"

namespace KorvathCli {

// Exit statuses of the tool.
namespace ExitStatus {
inline constexpr int Success = 0;
inline constexpr int Failure = 1;  // the service or the operation failed
inline constexpr int Usage = 2;    // a mistake on the command line
}  // namespace ExitStatus

class Cli {
public:
    static int Run(const std::vector<std::string>& words, Io& io);
    // Version: the text --version prints.
    static std::string Version();
};

}  // namespace KorvathCli
