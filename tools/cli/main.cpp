// korvath: a command-line client for OData Atom/XML services.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char** argv) {
    // A closed pipe (korvath ... | head) must end the output, not kill the tool while the
    // demo's service still runs.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    KorvathCli::Io io{std::cout, std::cerr, std::cin, isatty(STDOUT_FILENO) == 1,
                      isatty(STDIN_FILENO) == 1};
    return KorvathCli::Cli::Run(words, io);
}
