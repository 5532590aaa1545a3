// ServiceProcess: starts korvath-sample-service on a kernel-chosen port, reads its one line,
// and stops it by PID. Shared by the sample-service tests and benchmark.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace SampleTest {

class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> args = {},
                            std::string binary = KORVATH_SAMPLE_SERVICE_BIN) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A test that dies must not leave the service running (and holding its pipes).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> all{binary, "--port", "0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
        char line[256] = {};
        if (!stdout_ || !fgets(line, sizeof line, stdout_)) {
            stop();
            throw std::runtime_error("the sample service printed no start line");
        }
        line_ = line;
        const std::string prefix = "listening on ";
        if (line_.rfind(prefix, 0) != 0)
            throw std::runtime_error("unexpected start line: " + line_);
        url_ = line_.substr(prefix.size());
        while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
        const auto colon = url_.rfind(':');
        port_ = std::stoi(url_.substr(colon + 1));
    }

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { stop(); }

    // stop sends SIGTERM and gives the exit status (-1 when it had to be killed).
    int stop() {
        if (pid_ <= 0) return exitStatus_;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            usleep(10000);
            if (i == 499) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                exitStatus_ = -1;
            }
        }
        pid_ = -1;
        if (stdout_) fclose(stdout_);
        stdout_ = nullptr;
        return exitStatus_;
    }

    // rest gives what the service wrote to stdout after its start line (read after stop()).
    const std::string& line() const { return line_; }
    const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT/svc/"
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    std::string line_, url_;
    int port_ = 0;
    int exitStatus_ = -1;
};

}  // namespace SampleTest
