// The CAP peer (SAP CAP behind its OData V2 adapter) that the end-to-end suites run against,
// started by the test on 127.0.0.1 with a port the kernel chose.
#pragma once

#include <string>

#include "PeerProcess.h"

namespace KorvathTest {

// startCapPeer installs the CAP peer (once, cached under the build folder; later runs reuse
// it) and starts it; the service root URL, or empty text with the reason in `whyNot`.
// `skipped` tells a missing npm or an install that could not run from a failure to start.
std::string startCapPeer(PeerProcess& process, std::string& whyNot, bool& skipped,
                         const std::string& port = "0");

}  // namespace KorvathTest
