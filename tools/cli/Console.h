// The platform's console as the tool's main() needs it: which standard streams are terminals,
// how wide the output terminal is, and closing standard output so a late write failure shows.
// ConsolePosix.cpp and ConsoleWindows.cpp implement it; CMake builds the target's one.
#pragma once

namespace KorvathCli {

struct ConsoleInfo {
    bool outIsTerminal = false;
    bool inIsTerminal = false;
    bool errIsTerminal = false;
    int lineWidth = 80;  // columns of the output terminal, 80 when it does not say
};

// PrepareConsole sets the process up for console output (a closed pipe ends the output rather
// than the process) and describes the standard streams.
ConsoleInfo PrepareConsole();

// CloseStandardOutput flushes and closes standard output; false with errno set when a write
// failed, which some file systems report only here.
bool CloseStandardOutput();

}  // namespace KorvathCli
