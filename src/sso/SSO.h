// The token exchange of single sign-on: Kerberos tokens passed as base64 text through three
// function imports of the service.
#pragma once

#include <memory>
#include <string>

#include "sso/ClientContext.h"
#include "sso/SsoService.h"

namespace OData {

namespace SsoFunction {
inline const std::u16string ServicePrincipalName = u"ServicePrincipalName";
inline const std::u16string AcceptAuthenticateRequest = u"AcceptAuthenticateRequest";
inline const std::u16string AuthenticateRequestParameter = u"AuthenticateRequest";
inline const std::u16string AcceptClientResponse = u"AcceptClientResponse";
inline const std::u16string ClientResponseParameter = u"ClientResponse";
// The answer of a service that found the clocks of client and server too far apart.
inline const std::u16string ClockSkewAnswer =
    u"QueryContextAttributes failed. Error Code = '80090324'.";
}  // namespace SsoFunction

// SSO runs one exchange at a time and owns the client context of the latest one.
class SSO {
public:
    // SSOAuthentication runs a complete exchange with a fresh client context and returns true
    // when the service accepted the client and the client verified the service's answer. The
    // client context of an earlier exchange is destroyed first. Raises what the calls raise and
    // CSSOClockExp when the clocks differ.
    bool SSOAuthentication(SsoService& service);
    // GetSPN: the result of "ServicePrincipalName".
    std::u16string GetSPN(SsoService& service);
    // AcceptAuthenticateRequest / AcceptClientResponse send the current token, base64 with the
    // URI-safe substitutions, and return the service's answer.
    std::u16string AcceptAuthenticateRequest(SsoService& service);
    std::u16string AcceptClientResponse(SsoService& service);

    // GetClientContext: the client context of the latest exchange; null before the first.
    const ClientContext* GetClientContext() const { return clientContext_.get(); }

private:
    std::u16string encodedToken() const;

    std::unique_ptr<ClientContext> clientContext_;
};

}  // namespace OData
