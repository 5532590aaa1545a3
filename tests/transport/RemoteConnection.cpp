#include "RemoteConnection.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "host/HostProtocol.h"
#include "model/Exception.h"
#include "model/Text.h"
#include "transport/ConnectionRules.h"

namespace OData::Testing {
namespace {

using HostProtocol::hex;
using HostProtocol::hexText;
using HostProtocol::unhex;
using HostProtocol::unhexText;

// A host that says nothing for this long has hung; the suite fails instead of waiting forever.
constexpr int AnswerTimeoutMs = 180'000;

}  // namespace

std::vector<std::string> hostCommand() {
    const char* host = std::getenv("KORVATH_TEST_CONNECTION_HOST");
    if (host == nullptr || *host == '\0') return {};
    std::vector<std::string> command;
    if (const char* runner = std::getenv("KORVATH_TEST_CONNECTION_RUNNER"); runner && *runner) {
        command.emplace_back(runner);
    }
    command.emplace_back(host);
    return command;
}

RemoteConnection::RemoteConnection(const std::vector<std::string>& command,
                                   const ConnectionSettings& settings) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toHost_ = in[1];
    fromHost_ = out[0];
    call("settings " + std::to_string(settings.connectTimeoutSeconds) + " " +
         std::to_string(settings.stallTimeoutSeconds) + " " +
         std::to_string(settings.transferTimeoutSeconds) + " " +
         std::to_string(settings.maxResponseBytes) + " " + hex(settings.traceTarget) + " " +
         std::to_string(settings.traceBodyBytes) + " " +
         (settings.credentials.basic ? "1 " : "0 ") + hex(settings.credentials.user) + " " +
         hex(settings.credentials.password) + (settings.credentials.netrc ? " 1" : " 0") +
         (settings.credentials.negotiate ? " 1" : " 0"));
}

RemoteConnection::~RemoteConnection() {
    if (toHost_ >= 0) close(toHost_);  // end of input ends the host
    if (fromHost_ >= 0) close(fromHost_);
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

std::vector<std::string> RemoteConnection::call(const std::string& line) const {
    const std::string out = line + "\n";
    for (size_t written = 0; written < out.size();) {
        const ssize_t n = write(toHost_, out.data() + written, out.size() - written);
        if (n <= 0) throw std::runtime_error("the connection host is gone");
        written += static_cast<size_t>(n);
    }
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
        pollfd wait{fromHost_, POLLIN, 0};
        if (poll(&wait, 1, AnswerTimeoutMs) <= 0)
            throw std::runtime_error("the connection host hangs");
        char buffer[65536];
        const ssize_t n = read(fromHost_, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the connection host ended");
        pending_.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::string> answer = HostProtocol::fields(pending_.substr(0, end));
    pending_.erase(0, end + 1);
    if (answer.empty()) throw std::runtime_error("empty answer from the connection host");
    if (answer[0] == "error") {
        Exception error(unhexText(answer.size() > 1 ? answer[1] : ""));
        error.detail = unhexText(answer.size() > 2 ? answer[2] : "");
        error.mayHaveBeenApplied = answer.size() > 3 && answer[3] == "1";
        throw error;
    }
    answer.erase(answer.begin());
    return answer;
}

void RemoteConnection::setServiceOrigin(const std::u16string& url) {
    call("origin " + hexText(url));
}

bool RemoteConnection::open(const std::u16string& requestText) {
    return call("open " + hexText(requestText)).at(0) == "1";
}

bool RemoteConnection::addHeader(const std::u16string& name, const std::u16string& value) {
    return call("header " + hexText(name) + " " + hexText(value)).at(0) == "1";
}

bool RemoteConnection::readHeaders(HeaderMap& headers) {
    const std::vector<std::string> answer = call("headers");
    if (answer.at(0) != "1") return false;
    headers.clear();
    for (size_t i = 1; i + 1 < answer.size(); i += 2) {
        headers[unhexText(answer[i])] = unhexText(answer[i + 1]);
    }
    return true;
}

void RemoteConnection::sendOnce() {
    call("once");
}

bool RemoteConnection::send(const void* body, uint32_t length) {
    const std::string field =
        body == nullptr ? "-" : hex(std::string_view(static_cast<const char*>(body), length));
    return call("send " + field).at(0) == "1";
}

bool RemoteConnection::takeBody(std::string& bytes) {
    const std::vector<std::string> answer = call("body");
    if (answer.at(0) != "1") return false;
    bytes = unhex(answer.size() > 1 ? answer[1] : "");
    body_.clear();
    return true;
}

bool RemoteConnection::readBody(void* buffer, uint32_t& size) {
    // The size query fetches the body from the host; the copies are handed out here.
    std::string received;
    if (buffer == nullptr && !takeBody(received)) return false;
    handOutBody(received, body_, buffer, size);
    return true;
}

std::u16string RemoteConnection::getRequestLine() const {
    const std::vector<std::string> answer = call("line");
    return unhexText(answer.size() > 1 ? answer[1] : "");
}

bool RemoteConnection::trust(const std::string& pemFile) {
    return call("trust " + hex(pemFile)).at(0) == "1";
}

}  // namespace OData::Testing

namespace OData::Testing {

TestConnection::TestConnection(const ConnectionSettings& settings) {
    const std::vector<std::string> command = hostCommand();
    if (command.empty()) {
        inner_ = makeConnection(settings);
    } else {
        inner_ = std::make_unique<RemoteConnection>(command, settings);
    }
}

}  // namespace OData::Testing
