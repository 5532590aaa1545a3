// Servers the transport tests start on 127.0.0.1 with a kernel-chosen port: a cpp-httplib
// server that records what it received, a raw socket server that answers canned bytes (for
// answers no real server library would write), temporary folders and child processes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Utf16Text.h"
#include "model/Text.h"

namespace OData::Testing {

// Received is one request as a server saw it.
struct Received {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    size_t headerCount(const std::string& name) const { return headers.count(name); }
};

// LoopbackServer runs a cpp-httplib server (plain, or TLS when given a certificate) on a free
// port for the life of the object; `routes` registers the handlers before it starts. A plain
// server may listen on another loopback address (127.0.0.2 stands for a second host).
class LoopbackServer {
public:
    using Routes = std::function<void(httplib::Server&)>;

    explicit LoopbackServer(const Routes& routes, const std::string& address = "127.0.0.1");
    LoopbackServer(const Routes& routes, const std::string& certFile, const std::string& keyFile);
    ~LoopbackServer();

    int port() const { return port_; }
    // url gives "http://<address>:<port>" + path as core text.
    std::u16string url(const std::string& path = "", const std::string& scheme = "http") const;
    std::vector<Received> received() const;

private:
    void start(const Routes& routes);

    std::string address_ = "127.0.0.1";
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

// RawServer answers every connection with the bytes `answer` returns for the raw request it
// read (request line, headers and a Content-Length body), then closes it. An answer of
// std::nullopt keeps the connection open without a word until the server stops.
class RawServer {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& request)>;

    explicit RawServer(Answer answer);
    ~RawServer();

    int port() const { return port_; }
    std::u16string url(const std::string& path = "") const;
    std::vector<std::string> requests() const;

private:
    void serve();

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
};

// TempDir is a fresh folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// ChildProcess runs a program (no shell) and stops it by its PID when destroyed.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = "");
    ~ChildProcess();
    int pid() const { return pid_; }
    // running is false once the program has ended (for instance, it could not bind its port).
    bool running();

private:
    int pid_ = -1;
};

// Tinyproxy runs a private tinyproxy on 127.0.0.1 with its files in `dir`; `url()` is what
// http_proxy / https_proxy name. `started()` is false when it could not be brought up.
class Tinyproxy {
public:
    static constexpr const char* ViaName = "korvath-test-proxy";
    explicit Tinyproxy(const TempDir& dir);
    bool started() const { return process_ != nullptr; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

// run executes a program to its end (no shell); its exit code, -1 when it could not start.
int run(const std::vector<std::string>& argv, const std::string& logFile = "");

// freePort asks the kernel for a port that was free a moment ago, for servers that need one
// named in their configuration.
int freePort();

// waitForPort waits until something accepts connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// ScopedEnv sets (or, with nullptr, unsets) one environment variable and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// comparableRequest gives a raw request with what the HTTP library decides moved out of the
// way, so the request of every connection compares to one expected text: the request line, the
// headers the library writes itself (Host, User-Agent, Content-Length) in that order, then the
// caller's headers in the order they were written, blanks at line ends dropped, and the body.
// "Connection: Keep-Alive" (what HTTP/1.1 means anyway, and WinHTTP writes) is left out.
std::string comparableRequest(const std::string& raw);

// clearProxyEnvironment makes the loopback tests independent of the machine's proxy settings.
void clearProxyEnvironment();

inline std::u16string u16(const std::string& text) {
    return fromUtf8(text);
}

}  // namespace OData::Testing
