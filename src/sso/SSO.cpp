#include "sso/SSO.h"

#include "core/EnvironmentKeys.h"
#include "sso/CSSOClockExp.h"
#include "sso/ServicePrincipalPolicy.h"
#include "sso/stringEncode.h"

namespace OData {

namespace {

void raiseOnClockSkewAnswer(const std::u16string& answer) {
    if (answer == SsoFunction::ClockSkewAnswer) {
        throw CSSOClockExp();
    }
}

}  // namespace

bool SSO::SSOAuthentication(SsoService& service) {
    clientContext_.reset();

    const std::u16string spn = GetSPN(service);
    // Never ask for a ticket to a principal the service has no business naming: the ticket
    // would let it (or whoever answers in its place) impersonate the user elsewhere.
    if (!isAcceptedServicePrincipal(spn, service.serviceUrl(),
                                    service.environment(EnvKey::SsoAllowedSpn))) {
        return false;
    }
    clientContext_ =
        std::make_unique<ClientContext>(Package::Kerberos, spn, ContextAttributeFlags::MutualAuth);
    if (!clientContext_->IsOK()) {
        return false;
    }

    std::u16string answer = AcceptAuthenticateRequest(service);
    // The service reports a clock difference in text; its first answer may already be that.
    raiseOnClockSkewAnswer(answer);
    while (clientContext_->IsContinueProcessing()) {
        if (!clientContext_->IsOK() || answer.empty()) {
            break;
        }
        const std::vector<unsigned char> bytes =
            stringEncode::base64_decode(stringEncode::WStringToString(answer));
        clientContext_->Initialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (clientContext_->GetTokenSize() == 0 || !clientContext_->IsOK()) {
            break;
        }
        answer = AcceptClientResponse(service);
        raiseOnClockSkewAnswer(answer);
    }
    // A handshake that still wants a step has not verified the service yet.
    return clientContext_->IsOK() && !clientContext_->IsContinueProcessing() && !answer.empty();
}

std::u16string SSO::GetSPN(SsoService& service) {
    return service.callFunction(SsoFunction::ServicePrincipalName, {}, {});
}

std::u16string SSO::AcceptAuthenticateRequest(SsoService& service) {
    return service.callFunction(SsoFunction::AcceptAuthenticateRequest,
                                SsoFunction::AuthenticateRequestParameter, encodedToken());
}

std::u16string SSO::AcceptClientResponse(SsoService& service) {
    return service.callFunction(SsoFunction::AcceptClientResponse,
                                SsoFunction::ClientResponseParameter, encodedToken());
}

std::u16string SSO::encodedToken() const {
    if (!clientContext_) {
        return {};
    }
    std::u16string text =
        stringEncode::base64_encodeW(clientContext_->GetToken(), clientContext_->GetTokenSize());
    return stringEncode::replaceSymbol(text);
}

}  // namespace OData
