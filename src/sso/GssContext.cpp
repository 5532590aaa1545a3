// Context and ClientContext over GSS-API: one gss_init_sec_context call per handshake step.
#include "sso/CSSOClockExp.h"
#include "sso/GssBackend.h"
#include "sso/stringEncode.h"

namespace OData {

Context::Context(Package package)
    : credential_(std::make_unique<ClientCredential>(package)),
      contextHandle_(std::make_unique<Backend>()) {}

Context::~Context() {
    credential_.reset();
    token_.clear();
    contextHandle_.reset();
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
    // Service principal names come as "HTTP/host@REALM": a Kerberos principal, not a host-based
    // service name, so that the realm the service names is the one asked for.
    std::string name = stringEncode::WStringToString(targetName_);
    if (!name.empty()) {
        gss_buffer_desc nameBuffer{name.size(), name.data()};
        OM_uint32 minor = 0;
        gss_import_name(&minor, &nameBuffer, GSS_KRB5_NT_PRINCIPAL_NAME, backend().target.out());
    }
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
    const bool first = !context.handle;
    // Without credentials GSS would fall back to the default ones, and a later step without a
    // context from the earlier ones would start a new handshake; both are failed steps here.
    const bool started = first ? input.empty() : true;
    if (!credential().IsAcquired() || !context.target || !started) {
        ok_ = false;
        UpdateToken({});
        return;
    }

    gss_buffer_desc inputBuffer{input.size(), const_cast<unsigned char*>(input.data())};
    Gss::Buffer output;
    OM_uint32 minor = 0;
    OM_uint32 grantedFlags = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, credential().backend().handle.get(), context.handle.inout(), context.target.get(),
        Gss::mechanismFor(credential().GetPackage()), Gss::toGssFlags(requested), 0, nullptr,
        first ? nullptr : &inputBuffer, nullptr, output.out(), &grantedFlags, nullptr);

    if (GSS_ERROR(major)) {
        ok_ = false;
        if (Gss::isClockSkew(minor)) {
            throw CSSOClockExp();
        }
        UpdateToken({});
        return;
    }
    setGrantedAttributes(Gss::fromGssFlags(grantedFlags));
    if (output.size() > MaxTokenSize) {
        ok_ = false;
        UpdateToken({});
        return;
    }
    if (ok_) {
        setContinueProcessing((major & GSS_S_CONTINUE_NEEDED) != 0);
    }
    UpdateToken({output.data(), output.size()});
}

}  // namespace OData
