#include <korvath/SingleSignOn.h>

#include "api/ContextAccess.h"
#include "sso/ObjectContextSsoService.h"
#include "sso/SSOlogin.h"

namespace Korvath {

// Login: the exchange and the service it talks through, which must live exactly as long.
struct SingleSignOn::Login {
    explicit Login(OData::ObjectContext& context) : service(context), login(service) {}

    OData::ObjectContextSsoService service;
    OData::SSOlogin login;
};

SingleSignOn::SingleSignOn(ODataContext& context) : m_context(GetCurrentODataContext(context)) {
    if (m_context) {
        m_SSOlogin = std::make_unique<Login>(*m_context);
    }
}

SingleSignOn::~SingleSignOn() {
    Dispose();
}

bool SingleSignOn::LogIn() noexcept {
    if (!m_SSOlogin) {
        return false;
    }
    return m_SSOlogin->login.LogIn();
}

void SingleSignOn::Dispose() noexcept {
    m_SSOlogin.reset();
}

}  // namespace Korvath
