// Credential over SSPI: the current user's logon credentials (outbound) or the service's
// (inbound), as the package finds them; under Wine the Kerberos package reads the ticket cache
// and keytab of the system's Kerberos library.
#include <cstdio>

#include "sso/SspiBackend.h"

namespace OData {

namespace {

bool usageFor(CredentialType type, unsigned long& usage) {
    switch (type) {
        case CredentialType::Outbound:
            usage = SECPKG_CRED_OUTBOUND;
            return true;
        case CredentialType::Inbound:
            usage = SECPKG_CRED_INBOUND;
            return true;
    }
    return false;
}

}  // namespace

Credential::Credential(Package package, CredentialType type)
    : package_(package), credentialHandle_(std::make_unique<Backend>()) {
    const wchar_t* name = Sspi::packageName(package);
    unsigned long usage = 0;
    if (name == nullptr || !usageFor(type, usage)) {
        return;
    }
    TimeStamp expiry{};
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(name), usage, nullptr, nullptr,
                                  nullptr, nullptr, &credentialHandle_->handle, &expiry);
    credentialHandle_->valid = status == SEC_E_OK;
    acquired_ = credentialHandle_->valid;
}

Credential::~Credential() {
    if (!acquired_) {
        return;
    }
    SECURITY_STATUS status = FreeCredentialsHandle(&credentialHandle_->handle);
    credentialHandle_->valid = false;
    // Standard error, not standard output: hosts write their data to standard output.
    std::fputs(status == SEC_E_OK ? CredentialRelease::Succeeded : CredentialRelease::Failed,
               stderr);
}

void Credential::GetHandle(CredentialHandle& handle) const {
    handle = CredentialHandle{};
    if (!credentialHandle_->valid) {
        return;
    }
    handle.lower = credentialHandle_->handle.dwLower;
    handle.upper = credentialHandle_->handle.dwUpper;
}

}  // namespace OData
