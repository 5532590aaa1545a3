// The tool's Basic credentials: --user NAME[:PASSWORD], the password asked for on the terminal
// when it is left out, and the warning for credentials that would cross plain http.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "CommandLine.h"

namespace KorvathCli {

class Credentials {
public:
    using Settings = std::vector<std::pair<std::string, std::string>>;

    // AddBasic turns --user into the context's $BASIC_USER and $BASIC_PASSWORD. The password
    // comes after the first ":", else from $KORVATH_PASSWORD, else from the terminal (not
    // echoed); without a terminal that is a usage error.
    static void AddBasic(const Arguments& args, Settings& env);

    // WarnOnPlainHttp writes one warning per run to standard error when `url` is plain http to
    // another machine (not localhost or 127.x) and credentials of the tool's own (Basic, a
    // bearer token, the URL's user information) would go with it.
    static void WarnOnPlainHttp(const std::string& url, const Settings& env);

    // HideFromProcessList overwrites the password of a --user argument in the process's own
    // argument memory, so that the process list stops showing it once the tool has started.
    static void HideFromProcessList(int argc, char** argv);

    // AskPassword prompts on the controlling terminal with echo off; false without a terminal.
    // CredentialsPosix.cpp and CredentialsWindows.cpp implement it; CMake builds the target's one.
    static bool AskPassword(const std::string& user, std::string& password);
};

}  // namespace KorvathCli
