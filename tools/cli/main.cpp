// korvath: a command-line client for OData Atom/XML services.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Credentials.h"

int main(int argc, char** argv) {
    // A closed pipe (korvath ... | head) must end the output, not kill the tool while the
    // demo's service still runs.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    KorvathCli::Credentials::HideFromProcessList(argc, argv);
    KorvathCli::Io io{std::cout, std::cerr, std::cin, isatty(STDOUT_FILENO) == 1,
                      isatty(STDIN_FILENO) == 1};
    io.errIsTerminal = isatty(STDERR_FILENO) == 1;
    if (io.outIsTerminal) {
        winsize size{};
        io.lineWidth =
            ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }
    const int status = KorvathCli::Cli::Run(words, io);
    // Some file systems report a failed write only when the file is closed (a quota, NFS), so
    // standard output is closed here and checked. The descriptor, not the FILE: std::cout
    // still flushes stdout at exit, which then has nothing left to write.
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && ::close(STDOUT_FILENO) == 0;
    if (!written && status == KorvathCli::ExitStatus::Success) {
        std::cerr << "korvath: cannot write the output: " << std::strerror(errno) << "\n";
        return KorvathCli::ExitStatus::Failure;
    }
    return status;
}
