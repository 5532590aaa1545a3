#include "sso/ObjectContextSsoService.h"

#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "model/Exception.h"
#include "transport/RequestManager.h"

namespace OData {

namespace {

const std::u16string NoSuchFunction = u"The service offers no function import ";

}  // namespace

std::u16string ObjectContextSsoService::callFunction(const std::u16string& functionName,
                                                     const std::u16string& parameterName,
                                                     const std::u16string& parameterValue) {
    OMethod method = context_.call(functionName, {});
    if (method.isNull()) {
        throw Exception(NoSuchFunction + functionName);
    }
    try {
        if (!parameterName.empty()) {
            method.withParameter(parameterName, OObject(std::u16string_view(parameterValue)));
        }
        return method.execute().toString();
    } catch (...) {
        // A call that never reached the service stays pending; with a stale token in it, it
        // has no business in the host's next save.
        if (Operation* left = method.operation()) {
            context_.removeOperation(left);
        }
        throw;
    }
}

std::u16string ObjectContextSsoService::serviceUrl() {
    const RequestManager* manager = context_.requestManager();
    // The root as the host gave it: a host learnt from a redirect is no one the host vouched for.
    return manager ? manager->getGivenUrl() : std::u16string();
}

std::u16string ObjectContextSsoService::environment(const std::u16string& key) {
    return context_.getEnv(key);
}

}  // namespace OData
