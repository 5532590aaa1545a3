#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "Console.h"

namespace KorvathCli {

ConsoleInfo PrepareConsole() {
    // A closed pipe (korvath ... | head) must end the output, not kill the tool while the
    // demo's service still runs.
    std::signal(SIGPIPE, SIG_IGN);
    ConsoleInfo info;
    info.outIsTerminal = isatty(STDOUT_FILENO) == 1;
    info.inIsTerminal = isatty(STDIN_FILENO) == 1;
    info.errIsTerminal = isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (info.outIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        info.lineWidth = size.ws_col;
    return info;
}

bool CloseStandardOutput() {
    // The descriptor, not the FILE: std::cout still flushes stdout at exit, which then has
    // nothing left to write.
    return std::fflush(stdout) == 0 && ::close(STDOUT_FILENO) == 0;
}

}  // namespace KorvathCli
