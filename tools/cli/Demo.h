// Demo runs the README's main job: it starts the bundled sample service on a free loopback
// port and walks through a short narrated session against it through the library, printing
// each step, the command line that does the same, and the result.
#pragma once

#include "CommandLine.h"
#include "Commands.h"

namespace KorvathCli {

class Demo {
public:
    static int Run(const Arguments& args, Io& io);
};

}  // namespace KorvathCli
