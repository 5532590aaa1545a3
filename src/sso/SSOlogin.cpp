#include "sso/SSOlogin.h"

namespace OData {

bool SSOlogin::LogIn() noexcept {
    try {
        return sso_.SSOAuthentication(objectContext_);
    } catch (...) {
        // The host learns only that the login failed; the reasons (OData::Exception of a call,
        // CSSOClockExp, allocation failures) carry nothing it could act on differently.
        return false;
    }
}

}  // namespace OData
