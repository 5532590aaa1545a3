// The backend-facing side of the security context classes over SSPI (Windows). Only the
// Sspi*.cpp files include this header; the interface headers stay free of Windows types.
#pragma once

#define SECURITY_WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the security headers rely on its types.
#include <security.h>
#include <sspi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sso/ClientContext.h"

namespace OData::Sspi {

// packageName: the SSPI package of a package ("Kerberos", "Negotiate", "NTLM"); null for a value
// outside the packages.
const wchar_t* packageName(Package package);

// toRequestFlags / fromReturnedFlags translate between the attribute numbers the classes keep
// (RequestedAttribute) and ISC_REQ_* / ISC_RET_* flags. The numbers are those of SSPI, so the
// translation only keeps the bits the classes know: the rest (the memory the package allocated
// for a token, say) is SSPI's own business.
unsigned long toRequestFlags(uint32_t attributes);
uint32_t fromReturnedFlags(unsigned long flags);

// isClockSkew: the status of a failed step says the clocks differ.
bool isClockSkew(SECURITY_STATUS status);

// isSuccess / continues: how a step ended. A package may ask for CompleteAuthToken before the
// token goes out (SEC_I_COMPLETE_NEEDED, SEC_I_COMPLETE_AND_CONTINUE).
bool needsCompletion(SECURITY_STATUS status);
bool continues(SECURITY_STATUS status);

// maxTokenSize: the largest token the package of `name` makes (cbMaxToken), 0 when unknown.
size_t maxTokenSize(const wchar_t* name);

// OutputToken is the caller's buffer for the token a step makes. The package does not allocate
// it (ISC_REQ_ALLOCATE_MEMORY): Wine's Kerberos package refuses that flag.
class OutputToken {
public:
    explicit OutputToken(size_t capacity);
    OutputToken(const OutputToken&) = delete;
    OutputToken& operator=(const OutputToken&) = delete;

    SecBufferDesc* descriptor() { return &descriptor_; }
    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return buffer_.cbBuffer; }

private:
    std::vector<unsigned char> bytes_;
    SecBuffer buffer_;
    SecBufferDesc descriptor_;
};

// InputToken describes the peer's token for a step, without copying it.
class InputToken {
public:
    InputToken(const unsigned char* data, size_t size);
    SecBufferDesc* descriptor() { return &descriptor_; }

private:
    SecBuffer buffer_;
    SecBufferDesc descriptor_;
};

}  // namespace OData::Sspi

namespace OData {

struct Credential::Backend {
    CredHandle handle{};
    bool valid = false;
};

struct Context::Backend {
    CtxtHandle handle{};
    bool valid = false;
    std::wstring target;
    ~Backend() {
        if (valid) DeleteSecurityContext(&handle);
    }
};

}  // namespace OData
