// The sample service is a Linux program, so the Windows tool cannot start one for the demo; it
// says so and names the way that works: a service started elsewhere, given by URL.
#include <string>
#include <vector>

#include "CliError.h"
#include "ServiceProcess.h"

namespace KorvathCli {
namespace {

[[noreturn]] void NoLocalService() {
    throw CliError(
        "the demo starts the bundled sample service, which runs on Linux only; start "
        "korvath-sample-service on a Linux machine and run the other commands with --service URL");
}

}  // namespace

std::string ServiceProcess::FindBinary() {
    NoLocalService();
}

ServiceProcess::ServiceProcess(const std::string&, const std::vector<std::string>&, int) {
    NoLocalService();
}

ServiceProcess::~ServiceProcess() = default;

std::string ServiceProcess::ReadReadyLine(int) {
    NoLocalService();
}

void ServiceProcess::Stop() {}

}  // namespace KorvathCli
