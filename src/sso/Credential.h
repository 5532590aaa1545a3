// Credentials of one security package for the current user, as the handshake classes need them.
// The platform's handle lives behind Backend, which only the backend files define.
#pragma once

#include <memory>

#include "sso/SecurityTypes.h"

namespace OData {

// Credential acquires the current user's credentials for one package at construction. A failed
// acquisition is not reported beyond IsAcquired(); a context built on it fails its first step.
// Destroying an acquired Credential releases the handle and writes the release text to standard
// error (see CredentialRelease).
class Credential {
public:
    struct Backend;

    Credential(Package package, CredentialType type);
    virtual ~Credential();
    Credential(const Credential&) = delete;
    Credential& operator=(const Credential&) = delete;

    // GetHandle copies the handle out; all zero when nothing was acquired.
    void GetHandle(CredentialHandle& handle) const;
    bool IsAcquired() const { return acquired_; }
    Package GetPackage() const { return package_; }

    // backend: the platform's handle, for the context classes of the same backend.
    Backend& backend() const { return *credentialHandle_; }

private:
    Package package_;
    bool acquired_ = false;
    std::unique_ptr<Backend> credentialHandle_;
};

namespace CredentialRelease {
// The texts written, without a line end, when an acquired handle is released.
inline constexpr const char* Succeeded = "SSO_DezorediZudod--Credential::~Credential scceed";
inline constexpr const char* Failed = "SSO_DezorediZudod--Credential::~Credential Failed";
}  // namespace CredentialRelease

}  // namespace OData
