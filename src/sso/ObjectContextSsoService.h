// The single sign-on exchange talking through an object context: its function imports, its
// recorded service URL and its environment.
#pragma once

#include "sso/SsoService.h"

namespace OData {

class ObjectContext;

// ObjectContextSsoService serves the exchange from one object context (not owned), which must
// outlive it.
class ObjectContextSsoService : public SsoService {
public:
    explicit ObjectContextSsoService(ObjectContext& context) : context_(context) {}

    // callFunction calls the function import unbound, alone in a batch of its own, with one
    // Edm.String parameter when `parameterName` is not empty. The result is the text of the
    // returned value (empty for no value). An unknown import raises OData::Exception; a call
    // that could not be sent is taken off the pending list, so it does not go out with the
    // host's next save.
    std::u16string callFunction(const std::u16string& functionName,
                                const std::u16string& parameterName,
                                const std::u16string& parameterValue) override;
    // serviceUrl: the service root as the host gave it to connect (never one learnt from a
    // redirect); empty before the context was initialised.
    std::u16string serviceUrl() override;
    std::u16string environment(const std::u16string& key) override;

private:
    ObjectContext& context_;
};

}  // namespace OData
