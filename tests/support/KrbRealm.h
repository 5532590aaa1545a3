// A throwaway MIT Kerberos realm for tests: a KDC on 127.0.0.1 (TCP, a port the kernel picks),
// a user with a keytab, service principals with a keytab, and the environment variables that
// point the Kerberos library of this process (and of the programs it starts) at them.
//
// Everything lives in one temporary folder, removed when the realm is destroyed; the KDC is
// stopped by its process id. Keys are random and no password exists outside the process, so
// nothing secret needs printing, and nothing is.
//
// Pitfalls this recipe avoids:
// - krb5kdc listens on UDP 88 unless kdc_listen is set empty; only TCP on port 0 is wanted, and
//   the port it got is read back from /proc (the realm's krb5.conf is written after that).
// - udp_preference_limit = 1 makes the library use TCP, the only thing the KDC offers.
// - Without dns_canonicalize_hostname/rdns off, "localhost" may be rewritten through the
//   resolver and the service principal no longer matches.
// - The acceptor's replay cache defaults to /var/tmp; KRB5RCACHEDIR keeps it inside the realm.
// - The Kerberos library caches its profile by file and re-reads it at most once a second, so
//   the configuration is complete before anything in the process uses Kerberos.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace KorvathTest {

// ProcessResult: what a finished program left behind.
struct ProcessResult {
    int exitCode = -1;   // the exit status, or -1 when it did not exit normally
    std::string output;  // its standard output
};

// runProgram runs argv[0] (searched in PATH) with `input` on its standard input, `extraEnv`
// ("NAME=value") added to this process's environment, and standard error appended to
// `errorLog` (discarded when empty); waits for it to end.
inline ProcessResult runProgram(const std::vector<std::string>& argv, const std::string& input = {},
                                const std::vector<std::string>& extraEnv = {},
                                const std::string& errorLog = {}) {
    int in[2];
    int out[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    // The input fits the pipe (it is a few lines), so it is written before the child exists and
    // a child that never reads it cannot make the write fail.
    if (!input.empty() &&
        write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("cannot hand input to " + argv.at(0));
    }
    close(in[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.empty() ? "/dev/null" : errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addclose(&actions, in[0]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& entry : extraEnv) env[entry.substr(0, entry.find('='))] = entry;
    std::vector<char*> envp;
    for (auto& [name, entry] : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    ProcessResult result;
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// listeningTcpPort: the TCP port process `pid` listens on, 0 when none (yet).
inline int listeningTcpPort(pid_t pid) {
    std::vector<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            char target[256];
            const std::string link = fdDir + "/" + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string text(target, n);
            if (text.starts_with("socket:[")) inodes.push_back(text.substr(8, text.size() - 9));
        }
        closedir(dir);
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state != "0A") continue;  // LISTEN
            for (const std::string& own : inodes) {
                if (own == inode) return std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
            }
        }
    }
    return 0;
}

// KrbRealm starts the realm at construction (raising std::runtime_error with the logs when a
// step fails) and tears it down at destruction, restoring the environment it changed.
class KrbRealm {
public:
    struct Timing {
        std::chrono::milliseconds database{0};  // kdb5_util + kadmin.local (principals, keytabs)
        std::chrono::milliseconds kdcStart{0};  // krb5kdc until it listens
        std::chrono::milliseconds kinit{0};     // the user's first ticket
        std::chrono::milliseconds total{0};
    };

    explicit KrbRealm(std::vector<std::string> services = {"HTTP/localhost"},
                      std::string realm = "KORVATH.TEST", std::string user = "alice")
        : realm_(std::move(realm)), user_(std::move(user)), services_(std::move(services)) {
        using Clock = std::chrono::steady_clock;
        try {
            const auto t0 = Clock::now();
            makeFolder();
            exportEnvironment();
            writeKdcProfile();
            writeLibraryProfile();
            createDatabase();
            const auto t1 = Clock::now();
            startKdc();
            writeLibraryProfile();
            const auto t2 = Clock::now();
            kinit();
            const auto t3 = Clock::now();
            auto ms = [](auto d) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(d);
            };
            timing_ = {ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), ms(t3 - t0)};
        } catch (...) {
            tearDown();
            throw;
        }
    }

    ~KrbRealm() { tearDown(); }
    KrbRealm(const KrbRealm&) = delete;
    KrbRealm& operator=(const KrbRealm&) = delete;

    const std::string& realm() const { return realm_; }
    const std::string& dir() const { return dir_; }
    int kdcPort() const { return port_; }
    pid_t kdcPid() const { return kdcPid_; }
    const Timing& timing() const { return timing_; }
    // serviceKeytab: the keytab of the first service (also KRB5_KTNAME); keytabFor: of any.
    std::string serviceKeytab() const { return keytabFor(services_.at(0)); }
    std::string keytabFor(const std::string& service) const {
        for (size_t i = 0; i < services_.size(); ++i) {
            if (services_[i] == service) return dir_ + "/service" + std::to_string(i) + ".keytab";
        }
        throw std::invalid_argument("no such service in the test realm: " + service);
    }
    std::string ccache() const { return "FILE:" + dir_ + "/ccache"; }
    std::string userPrincipal() const { return user_ + "@" + realm_; }
    std::string principal(const std::string& name) const { return name + "@" + realm_; }
    std::string errorLog() const { return dir_ + "/programs.log"; }

    // restartKdc runs the KDC again on the same port, its clock moved by `clockOffset` (a
    // libfaketime offset such as "+1h"; empty for the true time). The library configuration
    // stays as it is, so nothing in this process has to notice.
    void restartKdc(const std::string& clockOffset) {
        const int port = port_;
        stopKdc();
        writeKdcProfile(port);
        startKdc(clockOffset);
        if (port_ != port) fail("krb5kdc came back on another port");
        kdcClockOffset_ = clockOffset;
    }
    // kdcClockOffset: the offset the KDC runs with; empty when it keeps the true time.
    const std::string& kdcClockOffset() const { return kdcClockOffset_; }

    // kinit gets the user a ticket-granting ticket (from the user's keytab) into the ccache.
    void kinit() const {
        ProcessResult r =
            runProgram({"kinit", "-k", "-t", dir_ + "/" + user_ + ".keytab", userPrincipal()}, {},
                       {}, errorLog());
        if (r.exitCode != 0) fail("kinit failed");
    }
    // kdestroy removes the user's ccache.
    void kdestroy() const { runProgram({"kdestroy", "-q"}, {}, {}, errorLog()); }
    // cachedServices: the principals the user holds tickets for (from klist).
    std::vector<std::string> cachedServices() const {
        std::vector<std::string> names;
        std::istringstream lines(runProgram({"klist"}, {}, {}, errorLog()).output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string date1, time1, date2, time2, name;
            if (fields >> date1 >> time1 >> date2 >> time2 >> name && name.find('@') != name.npos &&
                date1.find('/') != date1.npos) {
                names.push_back(name);
            }
        }
        return names;
    }

private:
    void tearDown() {
        stopKdc();
        for (auto& [name, value] : savedEnvironment_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        savedEnvironment_.clear();
        if (!dir_.empty() && std::getenv("KORVATH_KEEP_REALM") == nullptr) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        dir_.clear();
    }

    [[noreturn]] void fail(const std::string& what) const {
        std::ifstream log(errorLog());
        std::stringstream text;
        text << log.rdbuf();
        std::ifstream kdcLog(dir_ + "/kdc.log");
        text << kdcLog.rdbuf();
        throw std::runtime_error("test realm: " + what + "\n" + text.str());
    }

    void makeFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/korvath-realm.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        mkdir((dir_ + "/rcache").c_str(), 0700);
    }

    void setEnvironment(const std::string& name, const std::string& value) {
        if (!savedEnvironment_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name.c_str(), value.c_str(), 1);
    }

    void exportEnvironment() {
        setEnvironment("KRB5_CONFIG", dir_ + "/krb5.conf");
        setEnvironment("KRB5_KDC_PROFILE", dir_ + "/kdc.conf");
        setEnvironment("KRB5CCNAME", ccache());
        setEnvironment("KRB5_KTNAME", "FILE:" + serviceKeytab());
        setEnvironment("KRB5RCACHEDIR", dir_ + "/rcache");
        // A client keytab would let the library get tickets on its own after a kdestroy.
        setEnvironment("KRB5_CLIENT_KTNAME", "FILE:" + dir_ + "/no-client.keytab");
        if (std::getenv("KRB5_TRACE") != nullptr) unsetenv("KRB5_TRACE");
    }

    void writeKdcProfile(int port = 0) const {
        std::ofstream conf(dir_ + "/kdc.conf");
        conf << "[kdcdefaults]\n"
                "    kdc_listen = \"\"\n"
                "    kdc_tcp_listen = 127.0.0.1:"
             << port
             << "\n"
                "[realms]\n    "
             << realm_ << " = {\n"
             << "        database_name = " << dir_ << "/principal\n"
             << "        key_stash_file = " << dir_ << "/stash\n"
             << "        acl_file = " << dir_ << "/kadm5.acl\n"
             << "        max_life = 10h\n"
                "        max_renewable_life = 1d\n"
                "        supported_enctypes = aes256-cts-hmac-sha1-96:normal "
                "aes128-cts-hmac-sha1-96:normal\n"
                "    }\n"
                "[logging]\n"
                "    default = FILE:"
             << dir_ << "/kdc.log\n";
    }

    void writeLibraryProfile() const {
        const std::string path = dir_ + "/krb5.conf";
        const std::string temporary = path + ".new";
        {
            std::ofstream conf(temporary);
            conf << "[libdefaults]\n"
                    "    default_realm = "
                 << realm_ << "\n"
                 << "    dns_lookup_kdc = false\n"
                    "    dns_lookup_realm = false\n"
                    "    dns_canonicalize_hostname = false\n"
                    "    rdns = false\n"
                    "    udp_preference_limit = 1\n"
                    "    clockskew = 300\n"
                    "[realms]\n    "
                 << realm_ << " = {\n"
                 << "        kdc = 127.0.0.1:" << port_ << "\n"
                 << "    }\n"
                    "[domain_realm]\n"
                    "    localhost = "
                 << realm_ << "\n";
        }
        std::rename(temporary.c_str(), path.c_str());
    }

    static std::string randomSecret() {
        std::random_device device;
        std::string secret;
        const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int i = 0; i < 32; ++i) secret += digits[device() % (sizeof digits - 1)];
        return secret;
    }

    void createDatabase() const {
        // The master key is random and handed over on standard input, never on a command line.
        const std::string master = randomSecret();
        if (runProgram({"kdb5_util", "create", "-s", "-r", realm_}, master + "\n" + master + "\n",
                       {}, errorLog())
                .exitCode != 0) {
            fail("kdb5_util create failed");
        }
        std::string commands = "addprinc -randkey +requires_preauth " + user_ + "\n" + "ktadd -k " +
                               dir_ + "/" + user_ + ".keytab " + user_ + "\n";
        for (const std::string& service : services_) {
            commands += "addprinc -randkey " + service + "\n";
            commands += "ktadd -k " + keytabFor(service) + " " + service + "\n";
        }
        if (runProgram({"kadmin.local", "-r", realm_}, commands, {}, errorLog()).exitCode != 0) {
            fail("kadmin.local failed");
        }
    }

    // startKdc launches krb5kdc in the foreground, its clock moved by `clockOffset` (a
    // libfaketime offset, preloaded directly so that the process id is the KDC's own), and
    // waits until it listens. The KDC is told to die with this process, so a crashing test
    // leaves no KDC behind.
    void startKdc(const std::string& clockOffset = {}) {
        const std::string program = findProgram("krb5kdc");
        const std::string log = dir_ + "/kdc.stdout";
        std::vector<std::string> argv = {program, "-n", "-r", realm_};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        if (!clockOffset.empty()) {
            env.push_back("LD_PRELOAD=" + fakeTimeLibrary());
            env.push_back("FAKETIME=" + clockOffset);
        }
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const pid_t parent = getpid();
        kdcPid_ = fork();
        if (kdcPid_ < 0) {
            kdcPid_ = 0;
            fail("cannot start krb5kdc");
        }
        if (kdcPid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            port_ = listeningTcpPort(kdcPid_);
            if (port_ != 0) return;
            int status = 0;
            if (waitpid(kdcPid_, &status, WNOHANG) == kdcPid_) {
                kdcPid_ = 0;
                fail("krb5kdc exited");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        fail("krb5kdc did not listen within 10 s");
    }

    static std::string findProgram(const std::string& name) {
        const char* path = std::getenv("PATH");
        std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
        std::istringstream parts(dirs);
        std::string dir;
        while (std::getline(parts, dir, ':')) {
            const std::string candidate = dir + "/" + name;
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        throw std::runtime_error("test realm: " + name + " not found (krb5-kdc installed?)");
    }

    static std::string fakeTimeLibrary() {
        for (const char* candidate :
             {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
              "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
              "/usr/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"}) {
            if (access(candidate, R_OK) == 0) return candidate;
        }
        throw std::runtime_error("test realm: libfaketime not found (faketime installed?)");
    }

    void stopKdc() {
        if (kdcPid_ <= 0) return;
        kill(kdcPid_, SIGTERM);
        int status = 0;
        while (waitpid(kdcPid_, &status, 0) < 0 && errno == EINTR) {
        }
        kdcPid_ = 0;
    }

    std::string realm_;
    std::string user_;
    std::vector<std::string> services_;
    std::string dir_;
    int port_ = 0;
    pid_t kdcPid_ = 0;
    std::string kdcClockOffset_;
    Timing timing_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

}  // namespace KorvathTest
