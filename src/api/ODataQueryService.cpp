#include "korvath/ODataQueryService.h"

#include <stdexcept>

#include "api/CoreCall.h"
#include "core/DataQueryService.h"
#include "core/OObject.h"
#include "korvath/ODataObject.h"

namespace Korvath {

namespace {

// A query service made for a name that names no entity set has nothing to build on.
OData::DataQueryService& builderOf(OData::DataQueryService* builder, const char* operation) {
    if (builder == nullptr) {
        throw std::logic_error(std::string("ODataQueryService::") + operation +
                               ": no entity set behind this query service");
    }
    return *builder;
}

}  // namespace

ODataQueryService ODataQueryService::OrderBy(const std::string& expression) {
    return ODataQueryService(
        &builderOf(m_DataQueryService, "OrderBy").orderBy(fromHost(expression)));
}

ODataQueryService ODataQueryService::Select(const std::string& expression) {
    return ODataQueryService(&builderOf(m_DataQueryService, "Select").select(fromHost(expression)));
}

ODataQueryService ODataQueryService::Top(int32_t num) {
    return ODataQueryService(&builderOf(m_DataQueryService, "Top").top(num));
}

ODataQueryService ODataQueryService::Skip(int32_t num) {
    return ODataQueryService(&builderOf(m_DataQueryService, "Skip").skip(num));
}

ODataQueryService ODataQueryService::Filter(const std::string& expression) {
    return ODataQueryService(&builderOf(m_DataQueryService, "Filter").filter(fromHost(expression)));
}

ODataObject ODataQueryService::Execute() {
    OData::DataQueryService& builder = builderOf(m_DataQueryService, "Execute");
    return translateErrors([&] {
        ODataObject result;
        *result.GetCurrentObject() = builder.execute();
        return result;
    });
}

}  // namespace Korvath
