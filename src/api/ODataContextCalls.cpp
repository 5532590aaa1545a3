// The operations of ODataContext that hand out queries and calls and record deletions.
#include <korvath/ODataContext.h>

#include "api/CoreCall.h"
#include "core/DataQueryService.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"

namespace Korvath {

ODataQueryService ODataContext::QueryService(const std::string& entitySet) {
    auto& context = core("QueryService");
    return translateErrors(
        [&] { return ODataQueryService(context.queryService(fromHost(entitySet))); });
}

ODataMethod ODataContext::Call(const std::string& name) {
    return Call(name, std::string());
}

ODataMethod ODataContext::Call(const std::string& name, const std::string& entity) {
    auto& context = core("Call");
    return translateErrors(
        [&] { return ODataMethod(context.call(fromHost(name), fromHost(entity))); });
}

void ODataContext::DeleteObject(const ODataObject& entity) {
    auto& context = core("DeleteObject");
    OData::OObject* handle = entity.GetCurrentObject();
    if (handle == nullptr) return;  // a disposed object holds nothing to delete
    translateErrors([&] { context.deleteObject(*handle); });
}

}  // namespace Korvath
