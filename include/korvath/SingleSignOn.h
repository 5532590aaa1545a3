// SingleSignOn logs a context in to its service as the current user by Kerberos, through the
// service's function imports "ServicePrincipalName", "AcceptAuthenticateRequest" and
// "AcceptClientResponse". The user needs a ticket-granting ticket (kinit); whatever the service
// establishes for the login (a session cookie) travels with the later requests of the context.
//
// The principal the service names is accepted only when it is HTTP/<host of the service URL>
// (any realm), or when the host allowed it in the context's environment under
// "$SSO_ALLOWED_SPN" (comma-separated). A service reached by IP address needs the allowance.
#pragma once

#include <memory>

namespace OData {
class ObjectContext;
}

namespace Korvath {

class ODataContext;

class SingleSignOn {
public:
    // SingleSignOn works through the context's core (the context must be initialised before
    // LogIn, and outlive this object). On a disposed context every LogIn gives false.
    explicit SingleSignOn(ODataContext& context);
    ~SingleSignOn();
    SingleSignOn(const SingleSignOn&) = delete;
    SingleSignOn& operator=(const SingleSignOn&) = delete;

    // LogIn runs one complete exchange with a fresh security context (the one of an earlier
    // LogIn is released when this one begins); false for every failure, and it raises nothing.
    bool LogIn() noexcept;
    // Dispose releases the security context early; LogIn gives false afterwards, and a second
    // call does nothing. The context is not affected.
    void Dispose() noexcept;

private:
    struct Login;
    OData::ObjectContext* m_context;
    std::unique_ptr<Login> m_SSOlogin;
};

}  // namespace Korvath
