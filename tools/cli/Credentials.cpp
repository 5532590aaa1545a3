/*
 * Turns the tool's --user option into Basic settings and limits where the password shows up.
 * AddBasic appends the name and password to a settings list, and WarnOnPlainHttp later searches
 * such a list, together with the URL, for credentials. HideFromProcessList works on the raw
 * argument memory instead. The URL helpers are plain text checks, with no name lookup.
 */
#include "Credentials.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "korvath/ODataContext.h"

namespace KorvathCli {
namespace {

constexpr const char* UserOption = "--user";
constexpr const char* PasswordVariable = "KORVATH_PASSWORD";

bool IsPlainHttp(const std::string& url) {
    std::string scheme = url.substr(0, 7);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return url.size() > 7 && scheme == "http://";
}

// IsLoopback: the URL's host is this machine, so nothing crosses a network to be read on.
bool IsLoopback(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return false;
    // With no "/", "?" or "#" after the host the count becomes very large, and substr then takes
    // the rest of the string.
    std::string authority = url.substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
    authority.erase(0, authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    // A bracketed IPv6 host is cut at "]" because it contains colons itself: "[::1]:8080" gives
    // "[::1]", while "bob:pw@localhost:80" gives "localhost".
    std::string host = authority.starts_with("[") ? authority.substr(0, authority.find(']') + 1)
                                                  : authority.substr(0, authority.find(':'));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
           host == "[::1]";
}

bool HasUserInfo(const std::string& url) {
    const auto start = url.find("://");
    if (start == std::string::npos) return false;
    const auto end = url.find_first_of("/?#", start + 3);
    const auto at = url.find('@', start + 3);
    return at != std::string::npos && (end == std::string::npos || at < end);
}

}  // namespace

void Credentials::AddBasic(const Arguments& args, Settings& env) {
    if (!args.Has(UserOption)) return;
    const std::string given = args.Value(UserOption);
    const auto colon = given.find(':');
    const std::string user = given.substr(0, colon);
    if (user.empty()) throw UsageError("--user expects NAME or NAME:PASSWORD");
    std::string password;
    if (colon != std::string::npos) {
        // "bob:" gives an empty password here and does not prompt; "bob:a:b" gives "a:b", since
        // only the first colon splits.
        password = given.substr(colon + 1);
    } else if (const char* fromEnvironment = std::getenv(PasswordVariable)) {
        password = fromEnvironment;
    } else if (!AskPassword(user, password)) {
        throw UsageError("--user " + user +
                         ": no terminal to ask for the password on; set KORVATH_PASSWORD or give "
                         "--user NAME:PASSWORD");
    }
    env.emplace_back(Korvath::ODataContext::BasicUserKey, user);
    env.emplace_back(Korvath::ODataContext::BasicPasswordKey, password);
}

void Credentials::WarnOnPlainHttp(const std::string& url, const Settings& env) {
    static bool warned = false;
    if (warned || !IsPlainHttp(url) || IsLoopback(url)) return;
    bool credentials = HasUserInfo(url);
    for (const auto& [key, value] : env) {
        credentials = credentials || key == Korvath::ODataContext::BasicUserKey ||
                      key == Korvath::ODataContext::BearerTokenKey ||
                      key == Korvath::ODataContext::BearerTokenFileKey;
    }
    if (!credentials) return;
    // Set only once a warning is really due, so an earlier call without credentials does not use
    // it up.
    warned = true;
    std::cerr << "korvath: warning: the credentials go over plain http, readable by anyone on "
                 "the way; use https\n";
}

// Call this only after the arguments have been copied, since the password in argv is lost. Both
// spellings are covered, and the length stays the same: "--user=bob:pw" becomes "--user=bob:**".
void Credentials::HideFromProcessList(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strcmp(argv[i], UserOption) == 0 && i + 1 < argc) {
            value = argv[i + 1];
        } else if (std::strncmp(argv[i], "--user=", 7) == 0) {
            value = argv[i] + 7;
        }
        if (value == nullptr) continue;
        if (char* colon = std::strchr(value, ':')) {
            for (char* p = colon + 1; *p != '\0'; ++p) *p = '*';
        }
    }
}

}  // namespace KorvathCli
