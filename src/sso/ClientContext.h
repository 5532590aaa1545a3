// The client side of a handshake, driven step by step.
#pragma once

#include <string>

#include "sso/Context.h"

namespace OData {

// ClientContext runs the first step of the handshake for `targetName` (a service principal
// name such as "HTTP/host@REALM") at construction; every answer of the peer goes to Initialize,
// which produces the next token. The caller sends the token while GetTokenSize() is not 0 and
// goes on while IsContinueProcessing() and IsOK(). A failed step clears IsOK(), which never
// turns true again; only a clock difference is raised, as CSSOClockExp.
class ClientContext : public Context {
public:
    ClientContext(Package package, std::u16string targetName, ContextAttributeFlags flags);
    ~ClientContext() override;

    // Initialize performs the next step with the peer's answer token.
    void Initialize(const unsigned char* inputToken, uint32_t inputTokenLength);
    bool IsOK() const { return ok_; }
    const std::u16string& GetTargetName() const { return targetName_; }
    // GetRequestedAttributes: the set the last step asked for (RequestedAttribute numbers).
    uint32_t GetRequestedAttributes() const { return requestedAttributes_; }

private:
    void step(std::span<const unsigned char> input, uint32_t requested);

    std::u16string targetName_;
    bool ok_ = true;
    uint32_t requestedAttributes_ = 0;
};

}  // namespace OData
