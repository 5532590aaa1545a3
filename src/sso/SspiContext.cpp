// Context and ClientContext over SSPI: one InitializeSecurityContext call per handshake step.
#include <algorithm>

#include "sso/CSSOClockExp.h"
#include "sso/SspiBackend.h"

namespace OData {

Context::Context(Package package)
    : credential_(std::make_unique<ClientCredential>(package)),
      contextHandle_(std::make_unique<Backend>()) {}

Context::~Context() {
    // The context goes before the credentials it was made with.
    contextHandle_.reset();
    token_.clear();
    credential_.reset();
}

void Context::UpdateToken(std::span<const unsigned char> bytes) {
    token_.assign(bytes.begin(), bytes.end());
    token_.shrink_to_fit();
}

ClientContext::ClientContext(Package package, std::u16string targetName,
                             ContextAttributeFlags flags)
    : Context(package), targetName_(std::move(targetName)) {
    // NTLM cannot delegate. The step still runs; the caller learns it from IsOK().
    if (package == Package::NTLM && hasFlag(flags, ContextAttributeFlags::Delegate)) {
        ok_ = false;
    }
    // The name goes to the package as written ("HTTP/host@REALM"): Kerberos reads it as a
    // principal, so the realm the service names is the one asked for, as on the GSS backend.
    backend().target.assign(targetName_.begin(), targetName_.end());
    step({}, firstStepAttributes(flags));
}

ClientContext::~ClientContext() = default;

void ClientContext::Initialize(const unsigned char* inputToken, uint32_t inputTokenLength) {
    if (inputToken == nullptr) {
        inputTokenLength = 0;
    }
    step({inputToken, inputTokenLength}, RequestedAttribute::Base);
}

void ClientContext::step(std::span<const unsigned char> input, uint32_t requested) {
    requestedAttributes_ = requested;
    Backend& context = backend();
    const bool first = !context.valid;
    // A later step without a context from the earlier ones would start a new handshake: a
    // failed step here, as an answer before the first token is.
    const bool started = first ? input.empty() : true;
    if (!credential().IsAcquired() || context.target.empty() || !started) {
        ok_ = false;
        UpdateToken({});
        return;
    }

    Sspi::InputToken inputToken(input.data(), input.size());
    // Room for the largest token the package makes, and never less than the largest one a
    // step may produce, so that the size check below is what refuses a token.
    Sspi::OutputToken output(std::max<size_t>(
        Sspi::maxTokenSize(Sspi::packageName(credential().GetPackage())), MaxTokenSize + 1));
    unsigned long granted = 0;
    TimeStamp expiry{};
    // A first step makes the handle only when it succeeds; later steps keep it in place.
    CtxtHandle next{};
    SECURITY_STATUS status = InitializeSecurityContextW(
        &credential().backend().handle, first ? nullptr : &context.handle, context.target.data(),
        Sspi::toRequestFlags(requested), 0, SECURITY_NATIVE_DREP,
        first ? nullptr : inputToken.descriptor(), 0, first ? &next : &context.handle,
        output.descriptor(), &granted, &expiry);
    if (first && status >= 0) {
        context.handle = next;
        context.valid = true;
    }
    if (status < 0) {
        ok_ = false;
        if (Sspi::isClockSkew(status)) {
            throw CSSOClockExp();
        }
        UpdateToken({});
        return;
    }
    if (Sspi::needsCompletion(status) &&
        CompleteAuthToken(&context.handle, output.descriptor()) != SEC_E_OK) {
        ok_ = false;
        UpdateToken({});
        return;
    }
    setGrantedAttributes(Sspi::fromReturnedFlags(granted));
    if (output.size() > MaxTokenSize) {
        ok_ = false;
        UpdateToken({});
        return;
    }
    if (ok_) {
        setContinueProcessing(Sspi::continues(status));
    }
    UpdateToken({output.data(), output.size()});
}

}  // namespace OData
