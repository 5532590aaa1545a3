// Credential over GSS-API: the current user's credentials are the Kerberos ticket cache
// (outbound) or the keytab (inbound) that the Kerberos library is configured with.
#include <cstdio>

#include "sso/GssBackend.h"

namespace OData {

namespace {

bool usageFor(CredentialType type, gss_cred_usage_t& usage) {
    switch (type) {
        case CredentialType::Outbound:
            usage = GSS_C_INITIATE;
            return true;
        case CredentialType::Inbound:
            usage = GSS_C_ACCEPT;
            return true;
    }
    return false;
}

}  // namespace

Credential::Credential(Package package, CredentialType type)
    : package_(package), credentialHandle_(std::make_unique<Backend>()) {
    gss_OID mechanism = Gss::mechanismFor(package);
    gss_cred_usage_t usage = GSS_C_BOTH;
    if (mechanism == nullptr || !usageFor(type, usage)) {
        return;
    }
    gss_OID_set_desc mechanisms{1, mechanism};
    OM_uint32 minor = 0;
    OM_uint32 major = gss_acquire_cred(&minor, gss_name_t{}, GSS_C_INDEFINITE, &mechanisms, usage,
                                       credentialHandle_->handle.out(), nullptr, nullptr);
    acquired_ = !GSS_ERROR(major) && credentialHandle_->handle;
}

Credential::~Credential() {
    if (!acquired_) {
        return;
    }
    gss_cred_id_t handle = credentialHandle_->handle.release();
    OM_uint32 minor = 0;
    OM_uint32 major = gss_release_cred(&minor, &handle);
    // Standard error, not standard output: hosts write their data to standard output.
    std::fputs(GSS_ERROR(major) ? CredentialRelease::Failed : CredentialRelease::Succeeded, stderr);
}

void Credential::GetHandle(CredentialHandle& handle) const {
    handle = CredentialHandle{};
    handle.lower = reinterpret_cast<uintptr_t>(credentialHandle_->handle.get());
}

}  // namespace OData
