// CommandLine turns the words after `korvath` into a verb, its positional arguments and its
// options, checking them against the verb's table so that a typo is named instead of ignored.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KorvathCli {

// UsageError is a mistake on the command line; the tool prints it and exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// VerbSpec describes one verb: its positional arguments, the options that take a value, the
// options that do not, and its help text.
struct VerbSpec {
    std::string name;
    std::vector<std::string> positionals;
    std::set<std::string> valueOptions;
    std::set<std::string> repeatable;  // value options that may be given more than once
    std::set<std::string> required;    // value options that must be given
    std::set<std::string> flags;
    std::string summary;
    std::string help;
    std::size_t optionalPositionals = 0;  // trailing positionals that may be left out
};

struct Arguments {
    std::string verb;
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;

    bool Has(const std::string& option) const { return values.count(option) != 0; }
    bool Flag(const std::string& flag) const { return flags.count(flag) != 0; }
    // Value: the option's value, or `fallback` when it was not given.
    std::string Value(const std::string& option, const std::string& fallback = {}) const;
    std::vector<std::string> Values(const std::string& option) const;
};

class CommandLine {
public:
    // Verbs: every verb the tool knows, in the order the tool's help lists them.
    static const std::vector<VerbSpec>& Verbs();
    static const VerbSpec* FindVerb(const std::string& name);

    // Parse reads the arguments of one verb (the words after the verb itself). "--name value"
    // and "--name=value" are both accepted; "--" ends the options. A "--help" anywhere makes
    // the result carry the "help" flag and skips the checks of required arguments.
    static Arguments Parse(const VerbSpec& syntax, const std::vector<std::string>& words);

    // SplitPair splits "NAME<sep>VALUE" at the first separator; the name must not be empty.
    // `option` names the option in the error message.
    static std::pair<std::string, std::string> SplitPair(const std::string& text, char sep,
                                                         const std::string& option);
    // ParseCount reads a non-negative 32-bit number.
    static int32_t ParseCount(const std::string& text, const std::string& option);
    // SplitList splits a comma-separated list at the commas outside quotes and parentheses,
    // trimming blanks and dropping empty items.
    static std::vector<std::string> SplitList(const std::string& text);

    // ToolHelp: the help of the tool as a whole.
    static std::string ToolHelp();
};

}  // namespace KorvathCli
