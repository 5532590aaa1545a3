// Basic credentials through the korvath tool, against the sample service when it requires
// them: --user NAME:PASSWORD, --user NAME with the password from KORVATH_PASSWORD or asked for on
// a terminal (a pseudo-terminal here, which shows whether it was echoed), the URL's user
// information, ~/.netrc, and the warning for credentials that would cross a network in plain
// http.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SampleServiceProcess.h"
#include "Subprocess.h"

namespace KorvathCliTest {
namespace {

namespace fs = std::filesystem;

constexpr const char* Password = "cli-pw:9b1f";
constexpr const char* Warning = "korvath: warning: the credentials go over plain http";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CliBasicTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(home);
        fs::create_directories(home);
        std::ofstream(home + "/password") << Password << "\n";
        service = std::make_unique<KorvathTest::SampleServiceProcess>(
            KorvathTest::SampleServiceProcess::Options{.arguments = {"--basic-user", "alice",
                                                                     "--basic-password-file",
                                                                     home + "/password"}});
    }
    void TearDown() override {
        service.reset();
        fs::remove_all(home);
    }

    // korvath with HOME in the test's folder, so that no .netrc of the machine's user counts.
    RunResult korvath(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {}) const {
        args.insert(args.begin(), KORVATH_CLI_BIN);
        env.emplace_back("HOME", home);
        return RunProgram(args, WithEnv(env));
    }
    std::vector<std::string> query(const std::string& url) const {
        return {"query", url, "Categories", "--format", "csv", "--select", "Name"};
    }

    const std::string home =
        (fs::temp_directory_path() / ("korvath-cli-basic-" + std::to_string(getpid()))).string();
    std::unique_ptr<KorvathTest::SampleServiceProcess> service;
};

TEST_F(CliBasicTest, CredentialsFromUserUrlEnvironmentOrNetrcOpenTheService) {
    const std::string url = service->url();
    const std::string withUserInfo = "http://alice:cli-pw%3A9b1f@" + url.substr(7);
    std::ofstream(home + "/.netrc")
        << "machine 127.0.0.1 login alice password " << Password << "\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        bool warned;  // credentials of the tool's own cross plain http
    } cases[] = {
        {"--user with the password", {"--user", std::string("alice:") + Password}, {}, true},
        {"--user and KORVATH_PASSWORD",
         {"--user", "alice"},
         {{"KORVATH_PASSWORD", Password}},
         true},
        {"netrc", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = query(url);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = korvath(args, c.env);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Getr\xC3\xA4nke"), std::string::npos) << run.out;
        // Plain http to this machine crosses no network: no warning.
        EXPECT_EQ(count(run.err, Warning), 0u) << run.err;
    }
    const RunResult fromUrl = korvath(query(withUserInfo));
    EXPECT_EQ(fromUrl.exitCode, 0) << fromUrl.err;
    EXPECT_EQ(count(fromUrl.err, Warning), 0u) << fromUrl.err;

    // Without credentials the service refuses, and the tool says which scheme it wants; the
    // password of a wrong URL is not shown.
    fs::remove(home + "/.netrc");
    for (const std::string& target : {url, "http://alice:wrong-pw@" + url.substr(7)}) {
        const RunResult refused = korvath(query(target));
        EXPECT_EQ(refused.exitCode, 1) << refused.err;
        EXPECT_NE(refused.err.find("asks for authentication: Basic"), std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.err.find("wrong-pw"), std::string::npos) << refused.err;
    }
}

// Credentials for another machine over plain http bring one warning, before anything is sent.
// A label of 64 characters cannot be written into a DNS query, so the name fails to resolve
// without a packet leaving the machine.
TEST_F(CliBasicTest, CredentialsOverPlainHttpToAnotherMachineWarnOnce) {
    const std::string remote = "http://alice:pw@" + std::string(64, 'x') + ".invalid/svc/";
    const RunResult warned = korvath({"query", remote, "Categories", "--user", "alice:pw"});
    EXPECT_EQ(warned.exitCode, 1);
    EXPECT_EQ(count(warned.err, Warning), 1u) << warned.err;
    EXPECT_NE(warned.err.find("name not resolved"), std::string::npos) << warned.err;
    const RunResult secure = korvath({"query", "https://" + std::string(64, 'x') + ".invalid/svc/",
                                      "Categories", "--user", "alice:pw"});
    EXPECT_EQ(count(secure.err, Warning), 0u) << secure.err;
    const RunResult none = korvath({"query", "http://" + std::string(64, 'x') + ".invalid/svc/",
                                    "Categories", "--env", "$NETRC=off"});
    EXPECT_EQ(count(none.err, Warning), 0u) << none.err;
}

TEST_F(CliBasicTest, APasswordStaysOffTheCommandLineWhereItCan) {
    const std::string url = service->url();
    const RunResult inEnv = korvath({"query", url, "Categories", "--env", "$BASIC_PASSWORD=x"});
    EXPECT_EQ(inEnv.exitCode, 2);
    EXPECT_NE(inEnv.err.find("a password does not go in --env"), std::string::npos) << inEnv.err;
    // No terminal to ask on (a session of its own has none): a usage error, nothing sent.
    const RunResult noTerminal = RunProgram(
        {"setsid", "-w", KORVATH_CLI_BIN, "query", url, "Categories", "--user", "alice"});
    EXPECT_EQ(noTerminal.exitCode, 2) << noTerminal.err;
    EXPECT_NE(noTerminal.err.find("no terminal to ask for the password"), std::string::npos)
        << noTerminal.err;
}

// A password given with --user is blanked in the process's argument list once the tool runs, so
// the process list (/proc/PID/cmdline) stops showing it. The service here accepts the
// connection and never answers, which keeps the tool running long enough to look.
TEST_F(CliBasicTest, APasswordOnTheCommandLineLeavesTheProcessList) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/svc/";

    const std::string secret = "argv-secret-5d2a";
    std::vector<std::string> args = {KORVATH_CLI_BIN, "query",  url,
                                     "Categories",    "--user", "alice:" + secret};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Once the tool has connected it is past its start, where the argument is blanked.
    pollfd connected{listener, POLLIN, 0};
    EXPECT_EQ(poll(&connected, 1, 10000), 1) << "the tool never connected";
    std::string commandLine;
    std::ifstream in("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
    for (char c = 0; in.get(c);) commandLine += c == '\0' ? ' ' : c;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(listener);
    EXPECT_NE(commandLine.find("alice:"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(secret), std::string::npos) << commandLine;
}

// readUntil reads the terminal's output until it holds `wanted`, the child closed it, or ten
// seconds passed.
bool readUntil(int master, std::string& seen, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wanted.empty() || seen.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return wanted.empty();  // EIO once the child has gone
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

TEST_F(CliBasicTest, TheLeftOutPasswordIsAskedForOnTheTerminalWithoutEcho) {
    const std::string url = service->url();
    std::vector<std::string> args = query(url);
    args.insert(args.begin(), KORVATH_CLI_BIN);
    args.insert(args.end(), {"--user", "alice"});
    const std::string homeVariable = "HOME=" + home;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        putenv(const_cast<char*>(homeVariable.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    const bool prompted = readUntil(master, seen, "Password for alice: ");
    EXPECT_TRUE(prompted) << seen;
    if (prompted) {
        termios modes{};
        ASSERT_EQ(tcgetattr(master, &modes), 0);
        EXPECT_EQ(modes.c_lflag & ECHO, 0u) << "the password would be echoed";
        const std::string line = std::string(Password) + "\n";
        ASSERT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        readUntil(master, seen, "");
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("Getr\xC3\xA4nke"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(Password), std::string::npos) << "echoed:\n" << seen;
}

}  // namespace
}  // namespace KorvathCliTest
