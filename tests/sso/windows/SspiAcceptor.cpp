/*
 * Runs the service side of an SSPI handshake, one AcceptSecurityContext call for each client
 * token. The first call that succeeds creates the security context, later calls continue it, and
 * State owns it until the acceptor is destroyed. The client's name can be queried only after a
 * step has returned SEC_E_OK.
 */
#include "SspiAcceptor.h"

#include <stdexcept>

#include "sso/ServerCredential.h"
#include "sso/SspiBackend.h"

namespace KorvathTest {

struct SspiAcceptor::State {
    explicit State(OData::Package package) : credential(package) {}
    ~State() {
        // This runs before the credential member is destroyed, so the context goes first. Without
        // valid there is no handle to delete.
        if (valid) DeleteSecurityContext(&context);
    }
    OData::ServerCredential credential;
    CtxtHandle context{};
    bool valid = false;
    bool complete = false;
    unsigned long granted = 0;
};

SspiAcceptor::SspiAcceptor(OData::Package package) : state_(std::make_unique<State>(package)) {
    if (!state_->credential.IsAcquired())
        throw std::runtime_error("no inbound credentials: is KRB5_KTNAME set?");
}

// Defined here because unique_ptr needs the complete State to delete it.
SspiAcceptor::~SspiAcceptor() = default;

SspiAcceptor::Step SspiAcceptor::accept(const std::vector<unsigned char>& token) {
    OData::Sspi::InputToken input(token.data(), token.size());
    OData::Sspi::OutputToken output(
        OData::Sspi::maxTokenSize(OData::Sspi::packageName(state_->credential.GetPackage())));
    TimeStamp expiry{};
    CtxtHandle next{};
    Step step;
    step.status = AcceptSecurityContext(
        &state_->credential.backend().handle, state_->valid ? &state_->context : nullptr,
        input.descriptor(), ASC_REQ_MUTUAL_AUTH | ASC_REQ_CONNECTION, SECURITY_NATIVE_DREP,
        state_->valid ? &state_->context : &next, output.descriptor(), &state_->granted, &expiry);
    // Errors are negative statuses, while SEC_E_OK and SEC_I_CONTINUE_NEEDED are not. A failed
    // first call thus stores no handle, and the next token starts a new context.
    if (step.status >= 0 && !state_->valid) {
        state_->context = next;
        state_->valid = true;
    }
    // Copied whatever the status, so a failed step can still carry a token.
    step.token.assign(output.data(), output.data() + output.size());
    if (step.status == SEC_E_OK) {
        state_->complete = true;
        step.outcome = Outcome::Complete;
    } else if (step.status == SEC_I_CONTINUE_NEEDED) {
        step.outcome = Outcome::Continue;
    } else if (OData::Sspi::isClockSkew(step.status)) {
        step.outcome = Outcome::ClockSkew;
    }
    return step;
}

long SspiAcceptor::queryClientName(std::u16string& name) const {
    // Cleared first, so a caller never sees an old name after an error.
    name.clear();
    if (!state_->complete) return SEC_E_INVALID_HANDLE;
    SecPkgContext_NamesW names{};
    SECURITY_STATUS status = QueryContextAttributesW(&state_->context, SECPKG_ATTR_NAMES, &names);
    if (status != SEC_E_OK) return status;
    if (names.sUserName) {
        name = reinterpret_cast<const char16_t*>(names.sUserName);
        // SSPI allocates the name, so it is copied and then released here.
        FreeContextBuffer(names.sUserName);
    }
    return status;
}

unsigned long SspiAcceptor::grantedAttributes() const {
    return state_->granted;
}

}  // namespace KorvathTest
