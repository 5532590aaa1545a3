// korvath: a command-line client for OData Atom/XML services.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Console.h"
#include "Credentials.h"

int main(int argc, char** argv) {
    const KorvathCli::ConsoleInfo console = KorvathCli::PrepareConsole();
    std::vector<std::string> words(argv + 1, argv + argc);
    KorvathCli::Credentials::HideFromProcessList(argc, argv);
    KorvathCli::Io io{std::cout, std::cerr, std::cin, console.outIsTerminal, console.inIsTerminal};
    io.errIsTerminal = console.errIsTerminal;
    if (io.outIsTerminal) io.lineWidth = console.lineWidth;
    io.exitFollows = true;
    const int status = KorvathCli::Cli::Run(words, io);
    // Some file systems report a failed write only when the file is closed (a quota, NFS), so
    // standard output is closed here and checked.
    errno = 0;
    const bool written = KorvathCli::CloseStandardOutput();
    if (!written && status == KorvathCli::ExitStatus::Success) {
        std::cerr << "korvath: cannot write the output: " << std::strerror(errno) << "\n";
        return KorvathCli::ExitStatus::Failure;
    }
    return status;
}
