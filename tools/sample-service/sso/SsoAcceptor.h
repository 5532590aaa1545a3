// The service side of single sign-on: a GSS acceptor that checks the client's Kerberos tokens
// against a keytab and produces the answer tokens, as base64 text for the function imports.
// Standalone: GSS-API and the standard library only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Sample {

// SsoAcceptor holds the service's acceptor credentials from one keytab and carries one exchange
// at a time (keep one per client session). Not for concurrent use.
class SsoAcceptor {
public:
    // The answer a client reads as "the clocks of client and server are too far apart".
    static const std::string ClockSkewAnswer;

    enum class Outcome {
        Complete,   // the client is authenticated; the token (if any) goes back to it
        Continue,   // the token goes back and the client's next token is expected
        ClockSkew,  // the client's authenticator is outside the allowed clock difference
        Failed,     // anything else: bad token, unknown key, replay, ...
    };
    struct Step {
        Outcome outcome = Outcome::Failed;
        std::vector<unsigned char> token;  // the answer token; on a failure the error token if any
        std::string error;                 // the GSS status text of a failure; no key material
    };

    // SsoAcceptor acquires acceptor credentials from the keytab at `keytabPath`; raises
    // std::runtime_error when the keytab yields none.
    explicit SsoAcceptor(const std::string& keytabPath);
    ~SsoAcceptor();
    SsoAcceptor(const SsoAcceptor&) = delete;
    SsoAcceptor& operator=(const SsoAcceptor&) = delete;

    // servicePrincipalName: the principal of the keytab, e.g. "HTTP/localhost@EXAMPLE.ORG".
    std::string servicePrincipalName() const;

    // acceptAuthenticateRequest starts a new exchange with the client's first token (base64,
    // standard or with the client's substitutions "-" for "/", "_" for "+", "*" for "=") and
    // returns the answer token as standard base64, ClockSkewAnswer on a clock difference, or ""
    // on any other failure (lastError() says why).
    std::string acceptAuthenticateRequest(std::string_view base64Token);
    // acceptClientResponse continues the exchange with the client's next token; the same
    // answers. "" when no exchange is in progress.
    std::string acceptClientResponse(std::string_view base64Token);

    // isEstablished: the last exchange completed; clientPrincipal names the client then.
    bool isEstablished() const;
    std::string clientPrincipal() const;
    const std::string& lastError() const;

    // accept runs one step of the current exchange on raw token bytes; reset forgets it.
    Step accept(const std::vector<unsigned char>& token);
    void reset();

    // answerFor: the text acceptAuthenticateRequest gives for a step.
    static std::string answerFor(const Step& step);
    static std::string encodeBase64(const std::vector<unsigned char>& bytes);
    // decodeBase64 reads standard base64 and the client's substituted symbols; false for any
    // other character or a malformed length. Padding may be left out.
    static bool decodeBase64(std::string_view text, std::vector<unsigned char>& bytes);

private:
    std::string answer(std::string_view base64Token);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Sample
