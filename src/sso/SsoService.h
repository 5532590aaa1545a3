// What the single sign-on exchange needs of the service it logs in to. The object context
// provides it; tests provide a fake.
#pragma once

#include <string>

namespace OData {

// SsoService calls the service's function imports and tells the exchange where the service is.
class SsoService {
public:
    virtual ~SsoService() = default;

    // callFunction calls the function import `functionName` with no entity and returns its
    // result as text. With an empty `parameterName` the call has no parameter, otherwise the one
    // string parameter given. A missing import or a failed call raises (OData::Exception).
    virtual std::u16string callFunction(const std::u16string& functionName,
                                        const std::u16string& parameterName,
                                        const std::u16string& parameterValue) = 0;
    // serviceUrl: the service root as the host gave it (the request manager's getGivenUrl()),
    // whose host the service principal name must match.
    virtual std::u16string serviceUrl() = 0;
    // environment: the value of a key of the context's environment; empty when unset.
    virtual std::u16string environment(const std::u16string& key) = 0;
};

}  // namespace OData
