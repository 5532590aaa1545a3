// Single sign-on for the sample service: the function imports "ServicePrincipalName",
// "AcceptAuthenticateRequest" and "AcceptClientResponse" over a Kerberos acceptor, and the set
// "Invoices" that answers 401 until the session has logged in. Present only when a keytab is
// given (--keytab, else KRB5_KTNAME); there is no built-in one.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "Extensions.h"
#include "sso/SsoLogin.h"

namespace {

using namespace Sample;

constexpr const char* kKeytabOption = "--keytab";
constexpr const char* kAnswerOption = "--sso-answer";
constexpr const char* kKeytabVariable = "KRB5_KTNAME";

[[noreturn]] void refuse(const std::string& message) {
    std::cerr << "korvath-sample-service: " << message << "\n";
    std::exit(2);
}

void install(const std::map<std::string, std::string>& options, Model& model,
             FunctionTable& functions) {
    SsoLogin::AnswerMode mode = SsoLogin::AnswerMode::Standard;
    if (auto it = options.find(kAnswerOption); it != options.end()) {
        const auto parsed = SsoLogin::parseAnswerMode(it->second);
        if (!parsed) refuse("--sso-answer takes standard, empty or error-token");
        mode = *parsed;
    }
    std::string keytab;
    const bool given = options.count(kKeytabOption) != 0;
    if (given) {
        keytab = options.at(kKeytabOption);
    } else if (const char* fromEnvironment = std::getenv(kKeytabVariable)) {
        keytab = fromEnvironment;
    }
    if (keytab.empty()) return;
    try {
        SsoLogin::install(std::make_shared<SsoLogin>(keytab, mode, std::cerr), model, functions);
    } catch (const std::exception& error) {
        // An explicit keytab that does not work is a mistake worth stopping for; one that only
        // sits in the environment leaves the service without single sign-on.
        if (given) refuse(std::string("--keytab: ") + error.what());
        std::cerr << "korvath-sample-service: single sign-on is off (" << kKeytabVariable
                  << "): " << error.what() << "\n";
    }
}

const bool registered = [] {
    registerExtension({"sso",
                       {{kKeytabOption,
                         "PATH   keytab of the service principal; turns on single sign-on\n"
                         "                    (default: $KRB5_KTNAME)"},
                        {kAnswerOption,
                         "MODE single sign-on answers for tests: standard (default), empty,\n"
                         "                    error-token"}},
                       install});
    return true;
}();

}  // namespace
