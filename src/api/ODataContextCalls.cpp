// The operations of ODataContext that hand out queries and calls and record creations and
// deletions.
#include <korvath/ODataContext.h>

#include "api/CoreCall.h"
#include "core/DataQueryService.h"
#include "core/MediaResource.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"

namespace Korvath {

// The returned wrapper holds the builder as a plain pointer and has no destructor of its own, so
// dropping a wrapper neither ends the query nor clears its options.
ODataQueryService ODataContext::QueryService(const std::string& entitySet) {
    auto& context = core("QueryService");
    return translateErrors(
        [&] { return ODataQueryService(context.queryService(fromHost(entitySet))); });
}

ODataMethod ODataContext::Call(const std::string& name) {
    // The empty entity name stands for a call without an entity; the disposed check is left to the
    // other overload.
    return Call(name, std::string());
}

ODataMethod ODataContext::Call(const std::string& name, const std::string& entity) {
    auto& context = core("Call");
    return translateErrors(
        [&] { return ODataMethod(context.call(fromHost(name), fromHost(entity))); });
}

ODataObject ODataContext::CreateObject(const std::string& entitySet) {
    auto& context = core("CreateObject");
    return translateErrors([&] {
        // The entity belongs to the context: the handle shares it.
        return ODataObject(OData::OObject(context.createObject(fromHost(entitySet))));
    });
}

ODataObject ODataContext::CreateMediaObject(const std::string& entitySet, ODataStream stream,
                                            const std::string& slug) {
    auto& context = core("CreateMediaObject");
    return translateErrors([&] {
        // The stream arrives by value and its bytes are moved on, so a large medium is not copied
        // again here.
        OData::MediaResource media{std::move(stream.contentType), std::move(stream.bytes)};
        return ODataObject(OData::OObject(
            OData::createMedia(context, fromHost(entitySet), std::move(media), fromHost(slug))));
    });
}

// The context is checked before the entity, so a disposed context raises std::logic_error even
// when the entity is disposed too. A handle that exists but holds nothing still goes to the core.
void ODataContext::DeleteObject(const ODataObject& entity) {
    auto& context = core("DeleteObject");
    OData::OObject* handle = entity.GetCurrentObject();
    if (handle == nullptr) return;  // a disposed object holds nothing to delete
    translateErrors([&] { context.deleteObject(*handle); });
}

}  // namespace Korvath
