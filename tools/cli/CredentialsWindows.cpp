// The password prompt on a Windows console: CONIN$ with its echo off, so that standard input and
// output stay free for data.
#include <windows.h>

#include <string>

#include "Credentials.h"

namespace KorvathCli {

// Opens the console's input and output directly, reads one line with echo off, and hands it back
// as UTF-8. An empty line still returns true with an empty password; false means that no console
// could be opened.
bool Credentials::AskPassword(const std::string& user, std::string& password) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        return false;
    }
    DWORD saved = 0;
    const bool canHide = GetConsoleMode(in, &saved) != 0;
    if (canHide) SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // The UTF-8 byte count is always room enough, as no character needs more UTF-16 units than
    // bytes: "é" takes 2 bytes but 1 unit. The resize then trims the rest.
    std::wstring name(user.size(), L'\0');
    name.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, user.data(),
                                                        static_cast<int>(user.size()), name.data(),
                                                        static_cast<int>(name.size()))));
    const std::wstring prompt = L"Password for " + name + L": ";
    DWORD written = 0;
    WriteConsoleW(out, prompt.c_str(), static_cast<DWORD>(prompt.size()), &written, nullptr);
    std::wstring line;
    wchar_t c = 0;
    DWORD read = 0;
    // Enter arrives as CR and LF: the CR is dropped and the LF ends the loop.
    while (ReadConsoleW(in, &c, 1, &read, nullptr) && read == 1 && c != L'\n') {
        if (c != L'\r') line += c;
    }
    if (canHide) SetConsoleMode(in, saved);
    // With echo off the user's Enter did not move the cursor, so the line is ended here.
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(out);
    // The whole line is converted at once, so surrogate pairs stay together; this first call only
    // measures.
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                         nullptr, 0, nullptr, nullptr);
    password.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                            password.data(), size, nullptr, nullptr);
    }
    return true;
}

}  // namespace KorvathCli
