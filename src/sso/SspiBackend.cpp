// Packages, flag translation, status classification and token buffers of the SSPI backend.
#include "sso/SspiBackend.h"

namespace OData::Sspi {

namespace {

// The attribute numbers of the classes and the request and return flags of SSPI agree bit for
// bit; these are the bits the classes know.
constexpr uint32_t knownAttributes = RequestedAttribute::Delegate | RequestedAttribute::MutualAuth |
                                     RequestedAttribute::ReplayDetect |
                                     RequestedAttribute::SequenceDetect |
                                     RequestedAttribute::Confidentiality |
                                     RequestedAttribute::Connection | RequestedAttribute::Identify;

// The two translation functions below only mask bits and map nothing, which is right only while
// these numbers are equal. A difference stops the build here instead of requesting the wrong
// attribute at run time.
static_assert(RequestedAttribute::Delegate == ISC_REQ_DELEGATE &&
              RequestedAttribute::MutualAuth == ISC_REQ_MUTUAL_AUTH &&
              RequestedAttribute::ReplayDetect == ISC_REQ_REPLAY_DETECT &&
              RequestedAttribute::SequenceDetect == ISC_REQ_SEQUENCE_DETECT &&
              RequestedAttribute::Confidentiality == ISC_REQ_CONFIDENTIALITY &&
              RequestedAttribute::Connection == ISC_REQ_CONNECTION &&
              RequestedAttribute::Identify == ISC_REQ_IDENTIFY);
static_assert(RequestedAttribute::Delegate == ISC_RET_DELEGATE &&
              RequestedAttribute::MutualAuth == ISC_RET_MUTUAL_AUTH &&
              RequestedAttribute::ReplayDetect == ISC_RET_REPLAY_DETECT &&
              RequestedAttribute::SequenceDetect == ISC_RET_SEQUENCE_DETECT &&
              RequestedAttribute::Confidentiality == ISC_RET_CONFIDENTIALITY &&
              RequestedAttribute::Connection == ISC_RET_CONNECTION &&
              RequestedAttribute::Identify == ISC_RET_IDENTIFY);

}  // namespace

const wchar_t* packageName(Package package) {
    switch (package) {
        case Package::Kerberos:
            return L"Kerberos";
        case Package::Negotiate:
            return L"Negotiate";
        case Package::NTLM:
            return L"NTLM";
    }
    return nullptr;
}

// Drops bits outside the known set: 0x91c becomes 0x81c, because 0x100 is not among them.
unsigned long toRequestFlags(uint32_t attributes) {
    return attributes & knownAttributes;
}

uint32_t fromReturnedFlags(unsigned long flags) {
    return static_cast<uint32_t>(flags) & knownAttributes;
}

bool isClockSkew(SECURITY_STATUS status) {
    return status == SEC_E_TIME_SKEW;
}

// SEC_I_COMPLETE_AND_CONTINUE counts both here and in continues(), so such a step first completes
// its token and then still expects an answer from the peer.
bool needsCompletion(SECURITY_STATUS status) {
    return status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

bool continues(SECURITY_STATUS status) {
    return status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

// The size is copied out before FreeContextBuffer, since SSPI allocated the structure and it is
// gone afterwards. A result of 0 does no harm in ClientContext::step, which takes the larger of
// this and MaxTokenSize + 1.
size_t maxTokenSize(const wchar_t* name) {
    PSecPkgInfoW info = nullptr;
    if (QuerySecurityPackageInfoW(const_cast<wchar_t*>(name), &info) != SEC_E_OK || !info) return 0;
    size_t size = info->cbMaxToken;
    FreeContextBuffer(info);
    return size;
}

// The initializers depend on the members' declaration order: buffer_ points into bytes_, and
// descriptor_ points to buffer_. These inner pointers are also why the class cannot be copied.
// SSPI overwrites cbBuffer with the length of the token it wrote, so size() is the capacity before
// a step and the token's length after it.
OutputToken::OutputToken(size_t capacity)
    : bytes_(capacity),
      buffer_{static_cast<unsigned long>(capacity), SECBUFFER_TOKEN, bytes_.data()},
      descriptor_{SECBUFFER_VERSION, 1, &buffer_} {}

// SecBuffer has no const form, hence the cast. The caller's bytes must stay alive until the step
// has run.
InputToken::InputToken(const unsigned char* data, size_t size)
    : buffer_{static_cast<unsigned long>(size), SECBUFFER_TOKEN, const_cast<unsigned char*>(data)},
      descriptor_{SECBUFFER_VERSION, 1, &buffer_} {}

}  // namespace OData::Sspi
