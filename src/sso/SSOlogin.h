// One login of a context to its service: the exchange, with every failure turned into false.
#pragma once

#include "sso/SSO.h"

namespace OData {

// SSOlogin runs the exchange of its SSO on the service it was made for (not owned).
class SSOlogin {
public:
    explicit SSOlogin(SsoService& objectContext) : objectContext_(objectContext) {}

    // LogIn runs a complete exchange; false for every failure (failed calls, missing imports,
    // Kerberos errors, clock differences, empty answers). Raises nothing.
    bool LogIn() noexcept;
    const SSO& sso() const { return sso_; }

private:
    SSO sso_;
    SsoService& objectContext_;
};

}  // namespace OData
