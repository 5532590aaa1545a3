// Commands holds the verbs that talk to a service. Each reads its parsed arguments, works only
// through the public classes, writes its result to `out` and returns the exit status; failures
// are raised (UsageError, CliError, ODataException) and reported by Cli.
#pragma once

#include <iosfwd>

#include "CommandLine.h"

namespace KorvathCli {

// Io: the streams of one run, and whether they are terminals (the default format and the
// delete confirmation depend on it).
struct Io {
    std::ostream& out;
    std::ostream& err;
    std::istream& in;
    bool outIsTerminal = false;
    bool inIsTerminal = false;
};

class Commands {
public:
    static int Metadata(const Arguments& args, Io& io);
    static int Query(const Arguments& args, Io& io);
    static int Call(const Arguments& args, Io& io);
    static int Update(const Arguments& args, Io& io);
    static int Create(const Arguments& args, Io& io);
    // Media serves media get and media put; the first positional decides.
    static int Media(const Arguments& args, Io& io);
    static int Delete(const Arguments& args, Io& io);
    // Link serves both link and unlink; the verb decides.
    static int Link(const Arguments& args, Io& io);
    static int Login(const Arguments& args, Io& io);

    // WantsJson: --format json, or no --format and standard output is not a terminal.
    static bool WantsJson(const Arguments& args, const Io& io);
};

}  // namespace KorvathCli
