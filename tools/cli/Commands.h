// Commands holds the verbs that talk to a service. Each reads its parsed arguments, works only
// through the public classes, writes its result to `out` and returns the exit status; failures
// are raised (UsageError, CliError, ODataException) and reported by Cli.
#pragma once

#include <cstddef>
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
    // errIsTerminal: progress lines go to standard error only then.
    bool errIsTerminal = false;
    // lineWidth: the columns of the terminal standard output is, 0 for a file or a pipe;
    // tables are cut to it and only then.
    std::size_t lineWidth = 0;
    // exitFollows: the process ends when the verb returns (main, not a test driving the tool
    // in process), so a large read need not be freed entity by entity before it does.
    bool exitFollows = false;
};

class Commands {
public:
    static int Metadata(const Arguments& args, Io& io);
    static int Query(const Arguments& args, Io& io);
    // Get reads one entity by its key: korvath get URL 'SET(KEY)'.
    static int Get(const Arguments& args, Io& io);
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
    // WantsCsv: --format csv.
    static bool WantsCsv(const Arguments& args);
};

}  // namespace KorvathCli
