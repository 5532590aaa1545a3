// The access probe on Windows: reads of the secret show in its last-access time, which the probe
// sets far into the past before each look (file systems that record reads lazily still record
// the first one after an older access time); a loopback socket is checked with select().
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winsock2.h>

#include <fstream>
#include <stdexcept>

#include "AccessProbe.h"

namespace KorvathTest {

namespace {

// The year 2000, as a FILETIME: older than any time the test writes.
constexpr ULONGLONG LongAgo = 125911584000000000ull;

bool accessTime(const std::filesystem::path& file, ULONGLONG* get, const ULONGLONG* set) {
    HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FILETIME time{};
    bool ok = true;
    if (set) {
        time.dwLowDateTime = static_cast<DWORD>(*set);
        time.dwHighDateTime = static_cast<DWORD>(*set >> 32);
        ok = SetFileTime(handle, nullptr, &time, nullptr) != 0;
    } else {
        ok = GetFileTime(handle, nullptr, &time, nullptr) != 0;
        *get = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    }
    CloseHandle(handle);
    return ok;
}

}  // namespace

struct AccessProbe::State {
    SOCKET listener = INVALID_SOCKET;
    bool started = false;
    ~State() {
        if (listener != INVALID_SOCKET) closesocket(listener);
        if (started) WSACleanup();
    }
};

AccessProbe::AccessProbe(const std::string& name) : state_(std::make_unique<State>()) {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvath-xml-" + std::to_string(GetCurrentProcessId()) + "-" + name);
    std::filesystem::create_directories(dir_);
    secret_ = dir_ / "secret.txt";
    std::ofstream(secret_) << "TOP-SECRET";
    if (!accessTime(secret_, nullptr, &LongAgo)) throw std::runtime_error("no access time");
    // The access time must show a read, or its silence would prove nothing.
    std::ifstream(secret_).get();
    if (!secretWasRead()) throw FileReadsUnseen();

    WSADATA data;
    state_->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    state_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!state_->started || state_->listener == INVALID_SOCKET ||
        bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(state_->listener, 4) != 0)
        throw std::runtime_error("no listening socket");
    int length = sizeof address;
    getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const bool connected =
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const bool seen = connected && connectionArrived();
    closesocket(probe);
    if (!seen) throw std::runtime_error("the socket saw no connection");
}

AccessProbe::~AccessProbe() {
    state_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool AccessProbe::secretWasRead() {
    ULONGLONG seen = 0;
    if (!accessTime(secret_, &seen, nullptr)) return true;  // gone or locked: something used it
    const bool read = seen != LongAgo;
    accessTime(secret_, nullptr, &LongAgo);
    return read;
}

bool AccessProbe::connectionArrived() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(state_->listener, &ready);
    timeval wait{0, 50000};
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) return false;
    closesocket(accept(state_->listener, nullptr, nullptr));
    return true;
}

}  // namespace KorvathTest
