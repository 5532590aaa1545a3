// CliError is a failure the tool explains in one line (an unknown set, an unreachable service)
// and exits on with status 1.
#pragma once

#include <stdexcept>

namespace KorvathCli {

class CliError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace KorvathCli
