// ServiceProcess runs the bundled sample service as a child process for the demo: it starts
// the binary with "--port 0", reads the one line that names the URL it listens on, and stops
// it by its process id when the demo ends, also when the demo fails or is interrupted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace KorvathCli {

class ServiceProcess {
public:
    // EnvVariable names the variable that points at the service binary.
    static constexpr const char* EnvVariable = "KORVATH_SAMPLE_SERVICE";

    // FindBinary looks at $KORVATH_SAMPLE_SERVICE, then beside this executable, then in the
    // build tree this executable was built in; a CliError says where it looked.
    static std::string FindBinary();

    // ServiceProcess starts `binary` with `arguments` and waits (at most `timeoutSeconds`) for
    // its "listening on URL" line; a CliError says why it did not come.
    ServiceProcess(const std::string& binary, const std::vector<std::string>& arguments,
                   int timeoutSeconds = 15);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& Url() const { return m_url; }
    pid_t Pid() const { return m_pid; }
    // Stop sends SIGTERM, waits a few seconds, then SIGKILL; a second call does nothing.
    void Stop();

private:
    std::string ReadReadyLine(int timeoutSeconds);

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_url;
};

}  // namespace KorvathCli
