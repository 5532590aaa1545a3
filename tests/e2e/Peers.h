// The two services the end-to-end suites run against, each started by the test on 127.0.0.1
// with a port the kernel chose.
#pragma once

#include <string>
#include <vector>

#include "ServiceProcess.h"

namespace Korvath::E2e {

// startSampleService starts korvath-sample-service; the service root URL, or empty text with
// the reason in `whyNot`.
std::string startSampleService(ServiceProcess& process, std::string& whyNot,
                               const std::string& port = "0");
// The same with further options of the service ("--page-size", "100", ...).
std::string startSampleService(ServiceProcess& process, std::string& whyNot,
                               const std::vector<std::string>& options);

// startCapPeer installs the CAP peer (once, cached under the build folder; later runs reuse
// it) and starts it; the service root URL, or empty text with the reason in `whyNot`.
// `skipped` tells a missing npm or an install that could not run from a failure to start.
std::string startCapPeer(ServiceProcess& process, std::string& whyNot, bool& skipped,
                         const std::string& port = "0");

}  // namespace Korvath::E2e
