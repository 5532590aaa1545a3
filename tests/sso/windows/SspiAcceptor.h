// The service side of a handshake over SSPI, for the Windows tests: AcceptSecurityContext on the
// inbound credentials of the library, and the client's name once the handshake completes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sso/SecurityTypes.h"

namespace KorvathTest {

// SspiAcceptor carries one exchange with inbound credentials of one package (under Wine, the
// keytab KRB5_KTNAME names). Raises std::runtime_error when none can be acquired.
class SspiAcceptor {
public:
    enum class Outcome { Complete, Continue, ClockSkew, Failed };
    struct Step {
        Outcome outcome = Outcome::Failed;
        std::vector<unsigned char> token;  // the answer for the client
        long status = 0;                   // the SECURITY_STATUS of the call
    };

    explicit SspiAcceptor(OData::Package package);
    ~SspiAcceptor();
    SspiAcceptor(const SspiAcceptor&) = delete;
    SspiAcceptor& operator=(const SspiAcceptor&) = delete;

    // accept runs the next step of the exchange on the client's token.
    Step accept(const std::vector<unsigned char>& token);
    // queryClientName asks QueryContextAttributes for the authenticated client ("user@REALM")
    // and answers its status; SEC_E_INVALID_HANDLE before the exchange completes.
    long queryClientName(std::u16string& name) const;
    // grantedAttributes: the ASC_RET_* flags of the last step.
    unsigned long grantedAttributes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace KorvathTest
