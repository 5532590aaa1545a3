// SingleSignOn logs a context in to its service as the current user by Kerberos, through the
// service's function imports "ServicePrincipalName" and "AcceptAuthenticateRequest".
//
// The principal the service names is accepted only when it is HTTP/<host of the service URL>
// (any realm), or when the host allowed it in the context's environment under
// "$SSO_ALLOWED_SPN" (comma-separated). A service reached by IP address needs the allowance.
#pragma once

#include <memory>

namespace Korvath {

class ODataContext;

class SingleSignOn {
public:
    explicit SingleSignOn(ODataContext& context);
    ~SingleSignOn();
    SingleSignOn(const SingleSignOn&) = delete;
    SingleSignOn& operator=(const SingleSignOn&) = delete;

    // LogIn runs one complete exchange; false for every failure, and it raises nothing.
    bool LogIn();
    // Dispose releases the security context early; a second call does nothing.
    void Dispose();

private:
    struct Login;
    ODataContext* m_context;
    std::unique_ptr<Login> m_SSOlogin;
};

}  // namespace Korvath
