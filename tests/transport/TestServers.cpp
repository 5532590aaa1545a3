/*
 * Starts the servers, proxy and helper processes that the transport tests talk to, and tidies up
 * requests for comparison. Both HTTP servers work alike: the constructor obtains a kernel-chosen
 * port, then hands the accept loop to a thread, which appends requests to a list under a mutex
 * while the test thread reads copies. Destructors first make that loop end and then join it.
 * Programs go through one fork-and-exec helper, used by the blocking call and by the owning class
 * alike, and the proxy builds on the latter with a generated configuration and a retry loop.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace OData::Testing {

LoopbackServer::LoopbackServer(const Routes& routes, const std::string& address)
    : address_(address), server_(std::make_unique<httplib::Server>()) {
    start(routes);
}

LoopbackServer::LoopbackServer(const Routes& routes, const std::string& certFile,
                               const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("TLS server could not load its certificate");
    start(routes);
}

void LoopbackServer::start(const Routes& routes) {
    routes(*server_);
    // Recorded after the handler and before the answer is written, so a test that has its
    // answer also finds the request recorded.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        // Runs on the server's own threads while the test may be calling received(), hence the
        // lock.
        std::lock_guard lock(mutex_);
        received_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
    });
    // Binding before the thread starts means port_ is never written while another thread runs.
    port_ = server_->bind_to_any_port(address_);
    // Throwing is still possible here because thread_ is not running: a constructor that throws
    // skips the destructor, and destroying a joinable std::thread ends the program.
    if (port_ <= 0) throw std::runtime_error("no port for the loopback server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    thread_.join();
}

std::u16string LoopbackServer::url(const std::string& path, const std::string& scheme) const {
    return u16(scheme + "://" + address_ + ":" + std::to_string(port_) + path);
}

std::vector<Received> LoopbackServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

RawServer::RawServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("raw server cannot listen");
    }
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    // Started last, in the body: the loop uses members declared after thread_, which an
    // initializer list would not have constructed yet.
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    // Set before the shutdown wakes accept(), so that serve() takes the failed accept as its
    // signal to return and not as an error to retry.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        // Only shut down here, which ends the wait of clients left without an answer; descriptors
        // are closed after the join, when serve() can no longer use them or add to held_.
        for (int fd : held_) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
}

std::u16string RawServer::url(const std::string& path) const {
    return u16("http://127.0.0.1:" + std::to_string(port_) + path);
}

std::vector<std::string> RawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

namespace {

std::string readRequest(int fd) {
    // Limits each recv to five seconds, so a client that goes quiet cannot block the single
    // serving thread, or the join in the destructor, for good.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buffer[8192];
    // npos means the full length is not known yet, so the loop reads on until the blank line has
    // arrived.
    size_t wanted = std::string::npos;
    while (data.size() < wanted) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Close, error and timeout all end the reading, and whatever came so far is returned,
        // possibly an empty string.
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        const size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos && wanted == std::string::npos) {
            size_t length = 0;
            std::string head = data.substr(0, end);
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
                // 17 is the length of the search text, line break and colon included; strtoul
                // skips the blank after it. Without the header the length stays 0.
                length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            }
            // With the blank line at offset 34 and a Content-Length of 5, wanted is 34 + 4 + 5 =
            // 43 bytes.
            wanted = end + 4 + length;
        }
    }
    return data;
}

}  // namespace

// Handles one connection at a time. The request is recorded before answer_ runs, so a client that
// has its reply also finds it in requests().
void RawServer::serve() {
    while (!stopping_) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        const std::string request = readRequest(fd);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::optional<std::string> reply = answer_(request);
        if (!reply) {
            std::lock_guard lock(mutex_);
            // The descriptor is parked, not waited on, so later connections are still served.
            held_.push_back(fd);
            continue;
        }
        size_t sent = 0;
        while (sent < reply->size()) {
            // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone away into an error return; SIGPIPE would end the test program.
            const ssize_t n = ::send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("korvath-transport-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

namespace {

int spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    // Built before the fork: other threads may hold the allocator's lock at that moment, so the
    // child must not allocate. The pointers lead into argv, which outlives the exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int pid = ::fork();
    if (pid == 0) {
        const int out = logFile.empty()
                            ? ::open("/dev/null", O_WRONLY)
                            : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
    : pid_(spawn(argv, logFile)) {
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv.front());
}

ChildProcess::~ChildProcess() {
    // After running() has reaped the child pid_ is -1, and kill(-1) would signal every process
    // this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Allows 200 waits of 10 ms, about two seconds, for a polite end before SIGKILL; the last
    // waitpid leaves no zombie.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The pid is reaped and may be reused by the system, so it is forgotten here.
        pid_ = -1;
        return false;
    }
    return true;
}

Tinyproxy::Tinyproxy(const TempDir& dir) {
    // The port is free when asked for but may be taken before tinyproxy binds it; then tinyproxy
    // ends and another port is tried.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = freePort();
        const std::string config = dir.file("tinyproxy.conf");
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before tinyproxy reads it.
        std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                              << "LogFile \"" << dir.file("tinyproxy.log") << "\"\nLogLevel Info\n"
                              << "PidFile \"" << dir.file("tinyproxy.pid") << "\"\n"
                              << "MaxClients 10\nAllow 127.0.0.1\nViaProxyName \"" << ViaName
                              << "\"\n";
        // The -d option keeps tinyproxy in the foreground, so the pid held is that of the proxy
        // itself.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config},
            dir.file("tinyproxy.out"));
        const bool up = waitForPort(port_);
        // An open port may belong to another program that took it first. The pause gives a
        // tinyproxy that failed to bind time to end, which running() then notices.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!up || !process_->running()) process_.reset();
    }
}

int run(const std::vector<std::string>& argv, const std::string& logFile) {
    const int pid = spawn(argv, logFile);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A missing program shows as 127 from the child; -1 means the fork failed or a signal ended
    // the program.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool waitForPort(int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket for each try, since the state of one whose connect failed is unspecified.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied, because setenv may invalidate the pointer. old_ stays empty for an unset variable,
    // which keeps it apart from one set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

void clearProxyEnvironment() {
    // HTTP_PROXY is not listed; libcurl reads only the lowercase form of that one. The change
    // lasts for the whole process.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

// For example, request line, "Accept: a " and "Host: h" come out as request line, "Host: h",
// "Accept: a". Text without a blank line is returned unchanged.
std::string comparableRequest(const std::string& raw) {
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return raw;
    std::vector<std::string> lines;
    for (size_t at = 0; at < end;) {
        size_t next = raw.find("\r\n", at);
        if (next == std::string::npos || next > end) next = end;
        std::string line = raw.substr(at, next - at);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines.push_back(line);
        at = next + 2;
    }
    const auto named = [](const std::string& line, const std::string& name) {
        // Requiring the colon right after the name keeps "Host" from matching "Hostile: x".
        return line.size() > name.size() && line[name.size()] == ':' &&
               equalsIgnoringAsciiCase(std::string_view(line).substr(0, name.size()), name);
    };
    std::string out = lines.empty() ? std::string() : lines.front() + "\r\n";
    // The outer loop runs over the names, which fixes their order whatever order they arrived in;
    // repeated headers are all kept.
    for (const char* own : {"Host", "User-Agent", "Content-Length"}) {
        for (size_t i = 1; i < lines.size(); ++i) {
            if (named(lines[i], own)) out += lines[i] + "\r\n";
        }
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (named(line, "Host") || named(line, "User-Agent") || named(line, "Content-Length"))
            continue;
        if (named(line, "Connection") &&
            equalsIgnoringAsciiCase(std::string_view(line).substr(11), " Keep-Alive")) {
            continue;
        }
        out += line + "\r\n";
    }
    // Each line in out already ends in a line break, so the copy starts at the second break of the
    // blank line and takes the body unchanged.
    return out + raw.substr(end + 2);
}

}  // namespace OData::Testing
