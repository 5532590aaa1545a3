// ApacheFront: a private Apache on 127.0.0.1 that requires Negotiate (mod_auth_gssapi) and
// passes what it lets through to a backend (mod_proxy), as an on-premises SharePoint or
// Dynamics stands behind Windows authentication. Its files live in a temporary folder; it runs
// in the foreground as one process (-X) and is stopped by its process id.
//
// Pitfalls this recipe avoids:
// - Apache refuses "Listen 127.0.0.1:0", so the kernel picks a free port for a socket of ours,
//   which is closed and handed on; a start that loses the port to someone else is retried.
// - Started as root, Apache serves as "nobody", which cannot read the realm's private folder:
//   the keytab, krb5.conf and the replay cache are copied into a folder of Apache's own.
// - Without ProxyPreserveHost the backend would name its own address in ids and links.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KrbRealm.h"

namespace KorvathTest {

class ApacheFront {
public:
    static constexpr const char* Program = "/usr/sbin/apache2";
    static constexpr const char* Modules = "/usr/lib/apache2/modules";

    // missing: what of Apache and its modules is not installed, empty when all is there.
    static std::string missing() {
        for (const std::string& path :
             {std::string(Program), std::string(Modules) + "/mod_auth_gssapi.so",
              std::string(Modules) + "/mod_proxy_http.so"}) {
            if (access(path.c_str(), R_OK) != 0) return path;
        }
        return {};
    }

    // ApacheFront requires Negotiate for everything below /svc and forwards it to
    // `backendPort`; `extraConfig` is added inside that location (a Redirect, for instance).
    ApacheFront(const KrbRealm& realm, const std::string& servicePrincipal, int backendPort,
                const std::string& extraConfig = {}) {
        makeFolder();
        copyRealmFiles(realm, servicePrincipal);
        for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) {
            port_ = freePort();
            writeConfig(backendPort, extraConfig);
            start();
        }
        if (pid_ == 0) throw std::runtime_error("apache2 did not start:\n" + errors());
    }
    ~ApacheFront() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ApacheFront(const ApacheFront&) = delete;
    ApacheFront& operator=(const ApacheFront&) = delete;

    int port() const { return port_; }
    // url: the service root behind the front, under the host name its principal names.
    std::string url(const std::string& host = "localhost") const {
        return "http://" + host + ":" + std::to_string(port_) + "/svc/";
    }
    std::string errors() const {
        std::ifstream log(dir_ + "/error.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

private:
    void makeFolder() {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/korvath-apache.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directory(dir_ + "/rcache");
    }

    void copyRealmFiles(const KrbRealm& realm, const std::string& servicePrincipal) {
        namespace fs = std::filesystem;
        fs::copy_file(realm.keytabFor(servicePrincipal), dir_ + "/http.keytab");
        fs::copy_file(realm.dir() + "/krb5.conf", dir_ + "/krb5.conf");
        if (geteuid() != 0) return;
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody to run apache2 as");
        for (const char* name : {"", "/http.keytab", "/krb5.conf", "/rcache"}) {
            if (chown((dir_ + name).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                throw std::runtime_error("cannot hand " + dir_ + name + " to nobody");
            }
        }
    }

    static int freePort() {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (probe >= 0) close(probe);
        if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
        return port;
    }

    void writeConfig(int backendPort, const std::string& extraConfig) const {
        std::ofstream conf(dir_ + "/httpd.conf");
        conf << "ServerRoot " << dir_ << "\nServerName localhost\nPidFile " << dir_
             << "/httpd.pid\nDefaultRuntimeDir " << dir_ << "\nMutex file:" << dir_
             << "\nListen 127.0.0.1:" << port_ << "\nErrorLog " << dir_
             << "/error.log\nLogLevel info\n";
        for (const char* module : {"mpm_event", "authn_core", "authz_core", "authz_user",
                                   "auth_gssapi", "proxy", "proxy_http", "alias"}) {
            conf << "LoadModule " << module << "_module " << Modules << "/mod_" << module
                 << ".so\n";
        }
        if (geteuid() == 0) conf << "User nobody\nGroup #" << nobodyGroup() << "\n";
        conf << "ProxyPreserveHost On\n"
                "<Location /svc>\n"
                "    AuthType GSSAPI\n"
                "    AuthName \"Korvath\"\n"
                "    GssapiCredStore keytab:"
             << dir_
             << "/http.keytab\n"
                "    GssapiAllowedMech krb5\n"
                "    Require valid-user\n"
                "    ProxyPass http://127.0.0.1:"
             << backendPort << "/svc\n"
             << extraConfig << "\n</Location>\n";
    }

    static unsigned nobodyGroup() {
        const passwd* nobody = getpwnam("nobody");
        return nobody == nullptr ? 65534u : static_cast<unsigned>(nobody->pw_gid);
    }

    // start runs apache2 in the foreground; pid_ stays 0 when it ended before it listened.
    void start() {
        std::filesystem::remove(dir_ + "/httpd.pid");
        std::vector<std::string> env;
        // The realm's own settings point into its private folder; the copies replace them.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("KRB5")) env.push_back(entry);
        }
        env.push_back("KRB5_CONFIG=" + dir_ + "/krb5.conf");
        env.push_back("KRB5RCACHEDIR=" + dir_ + "/rcache");
        env.push_back("KRB5_KTNAME=FILE:" + dir_ + "/http.keytab");
        std::vector<std::string> argv = {Program, "-X", "-f", dir_ + "/httpd.conf"};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = dir_ + "/apache.out";
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out < 0) _exit(127);
            dup2(out, 1);
            dup2(out, 2);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (listeningTcpPort(pid) == port_) {
                pid_ = pid;
                return;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return;  // lost the port, or a bad config
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = 0;
};

}  // namespace KorvathTest
