/*
 * Turns the words after a verb into checked Arguments, driven by a table that states which
 * positionals and options each verb takes. The table is built once on first use; FindVerb hands
 * out a pointer into it, Parse checks the words against that entry, and ToolHelp prints its
 * summaries, so a new verb's syntax needs just a new entry here. Mistakes are thrown as UsageError
 * and nothing is printed. Parse keeps option values as text, apart from checking --format;
 * SplitPair, ParseCount and SplitList take such texts apart afterwards.
 */
#include "CommandLine.h"

#include <charconv>
#include <limits>

namespace KorvathCli {
namespace {

// These sets are built during static initialisation and read when the verb table is first made.
// Code that runs while another file's statics are being initialised must not ask for the table,
// since the sets may not exist yet.
const std::set<std::string> CommonValueOptions = {
    "--header", "--protocol-version", "--env", "--format", "--trace", "--token-file", "--user"};
// A name listed here must also stand in CommonValueOptions: Parse looks there first and refuses an
// option it does not find, repeatable or not.
const std::set<std::string> CommonRepeatable = {"--header", "--env"};
const std::set<std::string> CommonFlags = {"--verbose", "--help"};

const char* const CommonHelp =
    "Common options:\n"
    "  --header NAME:VALUE       send an extra request header (repeatable)\n"
    "  --protocol-version V      the DataServiceVersion to announce (default 2.0)\n"
    "  --env KEY=VALUE           set a context setting (repeatable), e.g.\n"
    "                            '$BATCH_URI_FORM=relative' or '$STALL_TIMEOUT=10' (seconds)\n"
    "  --format table|json|csv   output format (default: table on a terminal, json otherwise)\n"
    "  --token-file FILE         send the bearer token in FILE (or set KORVATH_BEARER_TOKEN)\n"
    "  --user NAME[:PASSWORD]    send Basic credentials; without the password, it comes from\n"
    "                            KORVATH_PASSWORD or is asked for on the terminal\n"
    "  --trace FILE|-            write every request and answer to FILE (- for standard\n"
    "                            error), secrets redacted\n"
    "  --verbose                 print the service's stack trace with an error\n"
    "  --help                    this help\n";

// Four neighbouring parameters have the same type, so a set passed in the wrong place still
// compiles and changes what the verb accepts. An option that takes a value belongs in
// valueOptions, and again in repeatable or required where those apply. The common help text is
// appended here, so the verb's own text leaves it out.
VerbSpec ServiceVerb(std::string name, std::vector<std::string> positionals,
                     std::set<std::string> valueOptions, std::set<std::string> repeatable,
                     std::set<std::string> required, std::set<std::string> flags,
                     std::string summary, std::string help) {
    VerbSpec syntax{std::move(name),         std::move(positionals),
                    std::move(valueOptions), std::move(repeatable),
                    std::move(required),     std::move(flags),
                    std::move(summary),      std::move(help) + "\n" + CommonHelp};
    syntax.valueOptions.insert(CommonValueOptions.begin(), CommonValueOptions.end());
    syntax.repeatable.insert(CommonRepeatable.begin(), CommonRepeatable.end());
    syntax.flags.insert(CommonFlags.begin(), CommonFlags.end());
    return syntax;
}

// The order of the entries is the order in which ToolHelp lists the verbs.
std::vector<VerbSpec> MakeVerbs() {
    std::vector<VerbSpec> verbs;
    verbs.push_back(ServiceVerb(
        "metadata", {"URL"}, {}, {}, {}, {}, "show the sets, types and functions of a service",
        "Usage: korvath metadata URL [options]\n\n"
        "Reads the service's $metadata and lists its entity sets with their types, the entity\n"
        "types with keys, properties and navigation properties, the complex types, the\n"
        "associations and the function imports.\n"));
    // --orderby, --select and --expand stand in both sets: the first lets them take a value, the
    // second lets them come more than once. --filter, --top and --skip are refused the second
    // time.
    verbs.push_back(ServiceVerb(
        "query", {"URL", "SET"},
        {"--filter", "--orderby", "--select", "--top", "--skip", "--expand"},
        {"--orderby", "--select", "--expand"}, {}, {"--count", "--all"},
        "read the entries of an entity set",
        "Usage: korvath query URL SET [--filter E] [--orderby E]... [--select E]...\n"
        "                     [--expand PATH]... [--top N] [--skip N] [--all] [options]\n"
        "       korvath query URL SET --count [--filter E] [options]\n\n"
        "Reads the entries of the entity set SET. --orderby, --select and --expand may be\n"
        "repeated or take a comma-separated list; order expressions apply in the order given.\n"
        "--expand reads related entities with each entry (Category, Category/Products) and\n"
        "prints them nested. --all follows the service's next links and reads every page\n"
        "(a progress line on standard error when it is a terminal); without it, when the\n"
        "service answers with one page of a longer result, a note says so on standard error.\n"
        "--count prints how many entries the filter selects, and nothing else.\n"));
    verbs.push_back(ServiceVerb(
        "get", {"URL", "SET(KEY)"}, {"--select", "--expand"}, {"--select", "--expand"}, {}, {},
        "read one entity by its key",
        "Usage: korvath get URL 'SET(KEY)' [--select E]... [--expand PATH]... [options]\n\n"
        "Reads the entity of SET with the key KEY, written as in a URL: Products(1),\n"
        "Suppliers('O''Brien'), Orders(OrderID=1,ProductID=2). Exits 1 when there is none.\n"));
    verbs.push_back(ServiceVerb(
        "call", {"URL", "FUNCTION"}, {"--param"}, {"--param"}, {}, {}, "call a function import",
        "Usage: korvath call URL FUNCTION [--param NAME=VALUE]... [options]\n\n"
        "Calls the function import FUNCTION with the given parameters (each value is\n"
        "written in the form its declared type needs) and prints the result.\n"));
    verbs.push_back(ServiceVerb(
        "update", {"URL", "SET"}, {"--filter", "--set", "--null"}, {"--set", "--null"},
        {"--filter"}, {}, "change properties of the entities a filter selects",
        "Usage: korvath update URL SET --filter E --set PROP=VALUE... [--null PROP]...\n"
        "                      [options]\n\n"
        "Sets the properties on every entity of SET that the filter selects and saves all\n"
        "changes in one batch. --null PROP clears a property. Prints how many entities\n"
        "changed.\n"));
    verbs.push_back(ServiceVerb(
        "create", {"URL", "SET"}, {"--set", "--null", "--link"}, {"--set", "--null", "--link"}, {},
        {}, "create an entity",
        "Usage: korvath create URL SET [--set PROP=VALUE]... [--null PROP]...\n"
        "                      [--link NAV=TARGETSET(KEY)]... [options]\n\n"
        "Creates one entity in SET with the properties given (keys too, where the service\n"
        "does not assign them; properties not given are left to the service) and links it\n"
        "through NAV to the entity TARGETSET(KEY) (KEY as in a URL: 1, 'text', or\n"
        "A=1,B='x'), all in one batch. Prints the entity as the service created it.\n"));
    verbs.push_back(ServiceVerb(
        "delete", {"URL", "SET"}, {"--filter"}, {}, {"--filter"}, {"--yes"},
        "delete the entities a filter selects",
        "Usage: korvath delete URL SET --filter E [--yes] [options]\n\n"
        "Deletes every entity of SET that the filter selects, in one batch, after asking\n"
        "for confirmation. --yes skips the question; without a terminal it is required.\n"
        "Prints how many entities were deleted.\n"));
    verbs.push_back(ServiceVerb(
        "link", {"URL", "SET", "NAV", "TARGETSET"}, {"--filter", "--target-filter"}, {},
        {"--filter", "--target-filter"}, {}, "link entities through a navigation property",
        "Usage: korvath link URL SET --filter E NAV TARGETSET --target-filter E2 [options]\n\n"
        "Links every entity of SET that --filter selects to the entities of TARGETSET that\n"
        "--target-filter selects, through the navigation property NAV, and saves in one\n"
        "batch. A single-valued NAV needs exactly one target. Prints how many links changed.\n"));
    verbs.push_back(ServiceVerb(
        "unlink", {"URL", "SET", "NAV", "TARGETSET"}, {"--filter", "--target-filter"}, {},
        {"--filter", "--target-filter"}, {}, "remove links between entities",
        "Usage: korvath unlink URL SET --filter E NAV TARGETSET --target-filter E2 [options]\n\n"
        "Removes the links through NAV from the entities of SET that --filter selects to the\n"
        "entities of TARGETSET that --target-filter selects, and saves in one batch. Prints\n"
        "how many links changed.\n"));
    // The word get or put counts as the first positional, so "media get URL SET(KEY)" has three
    // and put with its FILE has four. Parse counts the words but does not check that the first is
    // get or put.
    VerbSpec media = ServiceVerb(
        "media", {"get|put", "URL", "SET(KEY)", "FILE"}, {"--output", "--content-type"}, {}, {}, {},
        "read or replace the stream of a media link entry",
        "Usage: korvath media get URL SET(KEY) [-o FILE] [options]\n"
        "       korvath media put URL SET(KEY) FILE --content-type TYPE [options]\n\n"
        "get reads the media resource of the entity SET(KEY) byte for byte and writes it to\n"
        "FILE (-o, --output), or to standard output when that is no terminal. put replaces it\n"
        "with the bytes of FILE, sent as TYPE. Both print the size and the content type.\n");
    // Only positionals at the end of the list can be left out. With 1 here, three words pass (3 +
    // 1 is not below 4), while two fail and the message names SET(KEY), the entry at index 2.
    // Parse therefore also accepts put without FILE.
    media.optionalPositionals = 1;
    verbs.push_back(std::move(media));
    verbs.push_back(ServiceVerb(
        "login", {"URL"}, {}, {}, {}, {}, "log in by Kerberos single sign-on",
        "Usage: korvath login URL [options]\n\n"
        "Logs in to the service as the current Kerberos user (run kinit first). Prints\n"
        "whether the service accepted the login and exits 0 only when it did. The service\n"
        "must name the principal HTTP/<host of URL>; allow others with\n"
        "--env '$SSO_ALLOWED_SPN=HTTP/other.host'.\n"));
    // This entry bypasses ServiceVerb, so none of the common options are merged in: --format or
    // --header is an unknown option for demo. The two flags it does take must be listed here, and
    // its help has no section on common options.
    VerbSpec demo{"demo",
                  {},
                  {},
                  {},
                  {},
                  {"--verbose", "--help"},
                  "run a short narrated session against the bundled sample service",
                  "Usage: korvath demo [--verbose]\n\n"
                  "Starts korvath-sample-service on a free loopback port, reads its metadata,\n"
                  "runs a query, saves an update in one batch and reads it back, calls a\n"
                  "function, links two entities, and stops the service. The service binary is\n"
                  "taken from $KORVATH_SAMPLE_SERVICE, from beside korvath, or from the build.\n"};
    verbs.push_back(std::move(demo));
    return verbs;
}

}  // namespace

// When an option was repeated, the last value wins. The fallback stands in for an option that was
// not given; one given with an empty value, as in "--filter=", returns the empty text instead.
std::string Arguments::Value(const std::string& option, const std::string& fallback) const {
    const auto it = values.find(option);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

// Values come in the order of the command line, which matters for options such as --orderby. An
// option that was not given yields an empty list.
std::vector<std::string> Arguments::Values(const std::string& option) const {
    const auto it = values.find(option);
    return it == values.end() ? std::vector<std::string>{} : it->second;
}

const std::vector<VerbSpec>& CommandLine::Verbs() {
    // Built on the first call and never changed afterwards, so the pointers FindVerb returns stay
    // valid while the program runs.
    static const std::vector<VerbSpec> verbs = MakeVerbs();
    return verbs;
}

// The name must match exactly, case included. The result is null for an unknown verb, so check it
// before passing the entry to Parse.
const VerbSpec* CommandLine::FindVerb(const std::string& name) {
    for (const VerbSpec& syntax : Verbs()) {
        if (syntax.name == name) return &syntax;
    }
    return nullptr;
}

// The words must not include the verb itself. One pass sorts them into positionals, flags and
// values, and options may stand before, between or after the positionals. Checks that need the
// whole line, such as missing positionals and required options, come after the loop.
Arguments CommandLine::Parse(const VerbSpec& syntax, const std::vector<std::string>& words) {
    Arguments args;
    args.verb = syntax.name;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // "-o FILE" is the usual spelling of an output file.
        if (!optionsEnded && word == "-o" && syntax.valueOptions.count("--output")) {
            if (i + 1 >= words.size()) throw UsageError("-o needs a value");
            // Both spellings fill the same slot, so "-o a --output b" is refused as a repeat. For
            // a verb without --output, -o is not special and ends up among the positionals.
            auto& slot = args.values["--output"];
            if (!slot.empty()) throw UsageError("--output may be given only once");
            slot.push_back(words[++i]);
            continue;
        }
        // A word with a single dash, such as "-" or "-x", is a positional and not an unknown
        // option.
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            args.positional.push_back(word);
            continue;
        }
        // The first "--" is dropped, and what follows is positional even when it starts with
        // dashes. A second "--" is kept as a positional, because the test above has already caught
        // it.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = word;
        std::string value;
        bool hasInlineValue = false;
        // The split is at the first '=', so "--env=KEY=VALUE" gives the option --env and the value
        // "KEY=VALUE".
        if (const auto eq = word.find('='); eq != std::string::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
            hasInlineValue = true;
        }
        // Flags are kept in a set, so giving one twice is the same as giving it once.
        if (syntax.flags.count(name)) {
            if (hasInlineValue) throw UsageError(name + " takes no value");
            args.flags.insert(name);
            continue;
        }
        if (!syntax.valueOptions.count(name)) {
            throw UsageError("unknown option " + name + " for 'korvath " + syntax.name +
                             "' (see korvath " + syntax.name + " --help)");
        }
        if (!hasInlineValue) {
            if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
            // The next word is taken as the value whatever it looks like: "--filter --all" filters
            // by the text "--all" and does not set the flag. This also lets values such as "-" for
            // --trace through. Advancing i keeps the word from being read again as an argument.
            value = words[++i];
        }
        // A slot holding an empty text still counts as given, so a second --filter is refused even
        // after "--filter=".
        auto& slot = args.values[name];
        if (!slot.empty() && !syntax.repeatable.count(name)) {
            throw UsageError(name + " may be given only once");
        }
        slot.push_back(value);
    }
    // Help must work on an incomplete line such as "query --help", so the checks below are skipped
    // and the caller may get Arguments without their positionals. Errors found in the loop, such
    // as an unknown option, still come first.
    if (args.Flag("--help")) return args;

    // The count of words given is also the index of the first one missing: query with just a URL
    // has 1 + 0 < 2, and the message names positionals[1], SET.
    if (args.positional.size() + syntax.optionalPositionals < syntax.positionals.size()) {
        throw UsageError("missing " + syntax.positionals[args.positional.size()] +
                         " (usage: see korvath " + syntax.name + " --help)");
    }
    // Here the number of positionals allowed is the index of the first word too many, which the
    // message quotes.
    if (args.positional.size() > syntax.positionals.size()) {
        throw UsageError("unexpected argument '" + args.positional[syntax.positionals.size()] +
                         "' for 'korvath " + syntax.name + "'");
    }
    for (const std::string& option : syntax.required) {
        if (!args.Has(option)) throw UsageError("'korvath " + syntax.name + "' needs " + option);
    }
    // The format is checked only when given. Without it nothing is stored, and choosing the
    // default is left to the code that prints.
    if (args.Has("--format")) {
        const std::string format = args.Value("--format");
        if (format != "table" && format != "json" && format != "csv") {
            throw UsageError("--format must be table, json or csv, not '" + format + "'");
        }
    }
    return args;
}

// Splits at the first separator, so "A=b=c" gives "A" and "b=c". The value may be empty but the
// name may not, and blanks are kept: "X: y" gives the value " y". The option name serves the error
// message alone.
std::pair<std::string, std::string> CommandLine::SplitPair(const std::string& text, char sep,
                                                           const std::string& option) {
    const auto pos = text.find(sep);
    const std::string form = sep == ':' ? "NAME:VALUE" : "NAME=VALUE";
    if (pos == std::string::npos || pos == 0) {
        throw UsageError(option + " expects " + form + ", got '" + text + "'");
    }
    return {text.substr(0, pos), text.substr(pos + 1)};
}

// The text is read into 64 bits so that a number just above the 32-bit range, such as 2147483648,
// is seen and refused instead of wrapping. Larger ones make from_chars itself report an error. A
// number with something after it, such as "10x", stops before the end and is refused, as are a
// leading blank or '+'.
int32_t CommandLine::ParseCount(const std::string& text, const std::string& option) {
    int64_t value = -1;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0 ||
        value > std::numeric_limits<int32_t>::max()) {
        throw UsageError(option + " expects a non-negative whole number, got '" + text + "'");
    }
    return static_cast<int32_t>(value);
}

// Cuts a comma-separated option value into trimmed items in their order. Blank items are dropped,
// so "a, ,b" gives two and an empty text gives none. Unbalanced input is no error here: after a
// quote or parenthesis that is never closed, the rest stays in one item.
std::vector<std::string> CommandLine::SplitList(const std::string& text) {
    std::vector<std::string> items;
    const auto add = [&](const std::string& item) {
        // The search for the first non-blank character also detects a blank item, for which it
        // finds nothing. Blanks inside an item stay, so "Name desc" is kept whole.
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    };
    // Only commas outside quotes and parentheses separate: "substringof('a,b', Name) desc"
    // stays one expression. In OData literals a quote inside quotes is doubled, which leaves
    // and re-enters the quoted state, so it needs no special case.
    std::string item;
    bool quoted = false;
    int depth = 0;
    for (const char c : text) {
        if (c == '\'') quoted = !quoted;
        if (!quoted && c == '(') ++depth;
        // An extra ')' must not take the depth below zero, or no later comma would be at depth 0.
        // With this guard "a),b" still splits into "a)" and "b".
        if (!quoted && c == ')' && depth > 0) --depth;
        if (c == ',' && !quoted && depth == 0) {
            add(item);
            item.clear();
            continue;
        }
        // Quotes, parentheses and protected commas are copied unchanged, so each item is still the
        // expression as it was typed, apart from blanks at its ends.
        item += c;
    }
    // The last item has no comma after it, so the loop has not added it yet.
    add(item);
    return items;
}

std::string CommandLine::ToolHelp() {
    std::string text =
        "Usage: korvath VERB [arguments] [options]\n\n"
        "A command-line client for OData 1.0-3.0 services that speak Atom/XML.\n\n"
        "Verbs:\n";
    for (const VerbSpec& syntax : Verbs()) {
        std::string line = "  " + syntax.name;
        // Pads the name so that summaries start at column 12: "  query" has 7 characters and gets
        // 5 blanks. A name too long for the column still gets one blank, so it never runs into its
        // summary.
        line.append(line.size() < 12 ? 12 - line.size() : 1, ' ');
        text += line + syntax.summary + "\n";
    }
    text +=
        "\n'korvath VERB --help' describes one verb. 'korvath --version' prints the version.\n"
        "Exit status: 0 on success, 1 when the service or the operation failed, 2 for a\n"
        "mistake on the command line.\n";
    return text;
}

}  // namespace KorvathCli
