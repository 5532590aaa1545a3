// Outbound credentials: the ones a client context is started with.
#pragma once

#include "sso/Credential.h"

namespace OData {

// ClientCredential is a Credential for starting contexts.
class ClientCredential : public Credential {
public:
    explicit ClientCredential(Package package) : Credential(package, CredentialType::Outbound) {}
};

}  // namespace OData
