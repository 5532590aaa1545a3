// One security context with the token its last step produced.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sso/ClientCredential.h"

namespace OData {

// Context owns the client credentials it is built on, the platform's context handle and a copy
// of the last output token. Stepping the handshake is ClientContext's business.
class Context {
public:
    struct Backend;

    explicit Context(Package package);
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // UpdateToken replaces the token by an exact-size copy of `bytes`.
    void UpdateToken(std::span<const unsigned char> bytes);
    // GetToken: the bytes of the last token; null before the first step and for an empty token.
    const unsigned char* GetToken() const { return token_.empty() ? nullptr : token_.data(); }
    uint32_t GetTokenSize() const { return static_cast<uint32_t>(token_.size()); }
    bool IsContinueProcessing() const { return continueProcessing_; }
    // GetGrantedAttributes: the attributes (RequestedAttribute numbers) the last step reported.
    uint32_t GetGrantedAttributes() const { return grantedAttributes_; }

protected:
    ClientCredential& credential() const { return *credential_; }
    Backend& backend() const { return *contextHandle_; }
    void setContinueProcessing(bool value) { continueProcessing_ = value; }
    void setGrantedAttributes(uint32_t value) { grantedAttributes_ = value; }

private:
    std::unique_ptr<ClientCredential> credential_;
    std::unique_ptr<Backend> contextHandle_;
    std::vector<unsigned char> token_;
    bool continueProcessing_ = true;
    uint32_t grantedAttributes_ = 0;
};

}  // namespace OData
