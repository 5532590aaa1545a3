#include "Cli.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ostream>

#include "CliError.h"
#include "CommandLine.h"
#include "Demo.h"
#include "Utf8.h"
#include "korvath/ODataException.h"

#ifndef KORVATH_VERSION
#define KORVATH_VERSION "0.0.0"
#endif

namespace KorvathCli {
namespace {

void PrintError(Io& io, const std::string& message) {
    std::string line = Utf8::OneLine(Utf8::Sanitize(message));
    if (line.empty()) line = "failed without a message";
    io.err << "korvath: " << line << "\n";
}

// NamesStatus: the message says "HTTP status N" itself (the library's own messages do, such as
// "the batch request was refused with HTTP status 500"), so the line need not say it again.
bool NamesStatus(const std::string& message, int32_t status) {
    const std::string named = "HTTP status " + std::to_string(status);
    for (std::size_t at = message.find(named); at != std::string::npos;
         at = message.find(named, at + 1)) {
        const std::size_t end = at + named.size();
        if (end == message.size() || !std::isdigit(static_cast<unsigned char>(message[end]))) {
            return true;
        }
    }
    return false;
}

void PrintServiceError(Io& io, const Korvath::ODataException& e, bool verbose) {
    // Services leave blanks at the end of their messages; the details follow after one blank.
    std::string message = e.message;
    while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) {
        message.pop_back();
    }
    if (message.empty()) message = "the service reported an error";
    if (!e.detail.empty()) message += ": " + e.detail;
    std::string details;
    if (e.code != 0) details = "code " + std::to_string(e.code);
    if (e.httpStatus != 0 && !NamesStatus(message, e.httpStatus)) {
        details += (details.empty() ? "" : ", ") + std::string("HTTP status ") +
                   std::to_string(e.httpStatus);
    }
    PrintError(io, details.empty() ? message : message + " (" + details + ")");
    if (e.changesMayHaveBeenApplied) {
        PrintError(io,
                   "the service may have applied the changes although no answer said so; check "
                   "it before running the command again");
    }
    if (verbose && !e.stacktrace.empty()) {
        io.err << "stack trace from the service:\n" << Utf8::Sanitize(e.stacktrace) << "\n";
    }
}

// Finish flushes standard output and turns a write that failed (a full disk, /dev/full, a
// closed pipe) into a failure: output that was lost must not pass as success.
int Finish(Io& io, int status) {
    // A write that failed earlier left its errno; a flush of the failed stream does nothing.
    if (io.out) {
        errno = 0;
        io.out.flush();
    }
    if (io.out) return status;
    const int error = errno;
    PrintError(io, std::string("cannot write the output") +
                       (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return status == ExitStatus::Success ? ExitStatus::Failure : status;
}

int Dispatch(const Arguments& args, Io& io) {
    const std::string& verb = args.verb;
    if (verb == "metadata") return Commands::Metadata(args, io);
    if (verb == "query") return Commands::Query(args, io);
    if (verb == "get") return Commands::Get(args, io);
    if (verb == "call") return Commands::Call(args, io);
    if (verb == "update") return Commands::Update(args, io);
    if (verb == "create") return Commands::Create(args, io);
    if (verb == "media") return Commands::Media(args, io);
    if (verb == "delete") return Commands::Delete(args, io);
    if (verb == "link" || verb == "unlink") return Commands::Link(args, io);
    if (verb == "login") return Commands::Login(args, io);
    if (verb == "demo") return Demo::Run(args, io);
    throw UsageError("unknown verb '" + verb + "'");
}

}  // namespace

std::string Cli::Version() {
    return std::string("korvath ") + KORVATH_VERSION;
}

int Cli::Run(const std::vector<std::string>& words, Io& io) {
    if (words.empty()) {
        io.err << CommandLine::ToolHelp();
        return ExitStatus::Usage;
    }
    const std::string& first = words.front();
    if (first == "--help" || first == "-h" || first == "help") {
        io.out << CommandLine::ToolHelp();
        return Finish(io, ExitStatus::Success);
    }
    if (first == "--version") {
        io.out << Version() << "\n";
        return Finish(io, ExitStatus::Success);
    }
    const VerbSpec* syntax = CommandLine::FindVerb(first);
    if (syntax == nullptr) {
        PrintError(io, "unknown verb '" + first + "' (see korvath --help)");
        return ExitStatus::Usage;
    }
    bool verbose = false;
    try {
        const Arguments args =
            CommandLine::Parse(*syntax, std::vector<std::string>(words.begin() + 1, words.end()));
        verbose = args.Flag("--verbose");
        if (args.Flag("--help")) {
            io.out << syntax->help;
            return Finish(io, ExitStatus::Success);
        }
        return Finish(io, Dispatch(args, io));
    } catch (const UsageError& e) {
        PrintError(io, e.what());
        return ExitStatus::Usage;
    } catch (const Korvath::ODataException& e) {
        PrintServiceError(io, e, verbose);
    } catch (const CliError& e) {
        PrintError(io, e.what());
    } catch (const std::exception& e) {
        PrintError(io, e.what());
    } catch (...) {
        PrintError(io, "an unexpected failure");
    }
    // What was written before the failure is flushed too; the status already says it failed.
    return Finish(io, ExitStatus::Failure);
}

}  // namespace KorvathCli
