// The service side of the single sign-on contract: three function imports that pass Kerberos
// tokens as base64 text, a session marked as logged in when the client is authenticated, and a
// set that only such a session may read.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Functions.h"
#include "Model.h"
#include "Session.h"
#include "SsoAcceptor.h"

namespace Sample {

// SsoLogin answers the three calls from the acceptor credentials of one keytab. An exchange
// that needs more than one step keeps its acceptor per session until it ends.
class SsoLogin {
public:
    enum class AnswerMode {
        Standard,    // the acceptor's answer token, the clock-skew text, or "" on a failure
        Empty,       // AcceptAuthenticateRequest always answers "" (a service that never accepts)
        ErrorToken,  // a failed step answers the mechanism's error token, where it made one
    };
    // parseAnswerMode reads "standard", "empty" or "error-token".
    static std::optional<AnswerMode> parseAnswerMode(std::string_view text);

    // SsoLogin checks the keytab at once; raises std::runtime_error when it yields no acceptor
    // credentials. Outcomes (who logged in, why a step failed; never a token) go to `log`.
    SsoLogin(std::string keytab, AnswerMode mode, std::ostream& log);

    const std::string& servicePrincipalName() const { return servicePrincipal_; }

    // acceptAuthenticateRequest starts a new exchange for the session (which is not logged in
    // until it completes); acceptClientResponse continues it. Both answer as the contract says;
    // on completion the session is logged in and its cookie is set again on the outer answer.
    std::string acceptAuthenticateRequest(Session& session, std::vector<std::string>& setCookies,
                                          const std::string& token);
    std::string acceptClientResponse(Session& session, std::vector<std::string>& setCookies,
                                     const std::string& token);

    // install adds the three function imports and the protected set "Invoices" with its rows.
    static void install(std::shared_ptr<SsoLogin> login, Model& model, FunctionTable& functions);

private:
    std::string step(SsoAcceptor& acceptor, Session& session, std::vector<std::string>& setCookies,
                     const std::string& token, bool& continues);

    std::string keytab_;
    AnswerMode mode_;
    std::ostream& log_;
    std::string servicePrincipal_;
    std::mutex mutex_;
    // Exchanges waiting for the client's next token, by session id.
    std::map<std::string, std::unique_ptr<SsoAcceptor>> inProgress_;
};

}  // namespace Sample
