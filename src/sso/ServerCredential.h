// Inbound credentials, the counterpart of ClientCredential; the library itself never accepts.
#pragma once

#include "sso/Credential.h"

namespace OData {

// ServerCredential is a Credential for accepting contexts (on this platform: from the keytab
// the Kerberos library is configured with).
class ServerCredential : public Credential {
public:
    explicit ServerCredential(Package package) : Credential(package, CredentialType::Inbound) {}
};

}  // namespace OData
