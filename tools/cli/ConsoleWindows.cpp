#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "Console.h"

namespace KorvathCli {
namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

ConsoleInfo PrepareConsole() {
    // The tool writes UTF-8 and exact bytes: no "\n" to "\r\n" translation on the way out, so
    // a JSON or CSV output, and an error line, are the same bytes on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    ConsoleInfo info;
    info.outIsTerminal = IsConsole(STD_OUTPUT_HANDLE);
    info.inIsTerminal = IsConsole(STD_INPUT_HANDLE);
    info.errIsTerminal = IsConsole(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (info.outIsTerminal &&
        GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen)) {
        const int width = screen.srWindow.Right - screen.srWindow.Left + 1;
        if (width > 0) info.lineWidth = width;
    }
    return info;
}

bool CloseStandardOutput() {
    return std::fflush(stdout) == 0 && _close(_fileno(stdout)) == 0;
}

}  // namespace KorvathCli
