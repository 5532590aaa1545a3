/*
 * Puts a host-facing query interface over a core query builder that each service holds by pointer.
 * Shaping calls such as filters and limits pass their argument to the builder, text going through
 * fromHost first, and wrap the builder they get back in a new service, so calls can be chained.
 * Reading calls end a chain: they run the core request inside translateErrors and return a number,
 * an object or a page reader. Every path first goes through one null check, which throws a
 * logic_error when there is no builder.
 */
#include "korvath/ODataQueryService.h"

#include <stdexcept>

#include "api/CoreCall.h"
#include "core/DataQueryService.h"
#include "core/KeyPredicate.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/PageReader.h"
#include "korvath/ODataObject.h"
#include "model/ObjectClass.h"

namespace Korvath {

namespace {

// A query service made for a name that names no entity set has nothing to build on.
OData::DataQueryService& builderOf(OData::DataQueryService* builder, const char* operation) {
    if (builder == nullptr) {
        // The operation name tells the host which call failed: Top on an empty service reports
        // "ODataQueryService::Top: no entity set behind this query service".
        throw std::logic_error(std::string("ODataQueryService::") + operation +
                               ": no entity set behind this query service");
    }
    return *builder;
}

}  // namespace

// The result points at the builder that orderBy returns, so a chain has to go on from the returned
// service.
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

ODataQueryService ODataQueryService::Expand(const std::string& path) {
    return ODataQueryService(&builderOf(m_DataQueryService, "Expand").expand(fromHost(path)));
}

ODataQueryService ODataQueryService::InlineCount() {
    return ODataQueryService(&builderOf(m_DataQueryService, "InlineCount").inlineCount());
}

ODataQueryService ODataQueryService::NoTracking() {
    return ODataQueryService(&builderOf(m_DataQueryService, "NoTracking").noTracking());
}

int64_t ODataQueryService::Count() {
    // The null check stays outside translateErrors, so its logic_error reaches the host as thrown.
    OData::DataQueryService& builder = builderOf(m_DataQueryService, "Count");
    return translateErrors([&] { return builder.count(); });
}

namespace {

// Shared last step of ByKey and ByKeyLiteral, which differ only in how they build the predicate.
ODataObject readByKey(OData::DataQueryService& builder, const std::u16string& predicate) {
    return translateErrors([&] {
        ODataObject result;
        *result.GetCurrentObject() = builder.readByKey(predicate);
        return result;
    });
}

// entityTypeOf: the class of the set's entities, which declares the key.
const OData::ObjectClass& entityTypeOf(OData::DataQueryService& builder) {
    // Two lookups lead to the class: the set's name gives the type name, and that name gives the
    // class, null if the context knows none.
    OData::ObjectContext& context = *builder.context();
    const OData::ObjectClass* type = context.classByName(context.entityTypeOf(builder.entitySet()));
    if (type == nullptr) {
        throw std::logic_error("ODataQueryService::ByKey: the entity set has no entity type");
    }
    return *type;
}

}  // namespace

ODataObject ODataQueryService::ByKey(const std::string& value) {
    return ByKey(std::vector<std::pair<std::string, std::string>>{{std::string(), value}});
}

ODataObject ODataQueryService::ByKey(int64_t value) {
    // ByKey(42) becomes the text "42", then a list of one unnamed pair, which the list overload
    // turns into the predicate.
    return ByKey(std::to_string(value));
}

ODataObject ODataQueryService::ByKey(
    const std::vector<std::pair<std::string, std::string>>& values) {
    OData::DataQueryService& builder = builderOf(m_DataQueryService, "ByKey");
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    for (const auto& [name, value] : values) texts.emplace_back(fromHost(name), fromHost(value));
    std::u16string predicate =
        OData::keyPredicate(*builder.context(), entityTypeOf(builder), texts);
    return readByKey(builder, predicate);
}

ODataObject ODataQueryService::ByKeyLiteral(const std::string& predicate) {
    OData::DataQueryService& builder = builderOf(m_DataQueryService, "ByKeyLiteral");
    // No entity type is looked up here, so this works even for a set whose class the context does
    // not know.
    return readByKey(builder, OData::literalKeyPredicate(fromHost(predicate)));
}

ODataPages ODataQueryService::Pages(int32_t maxPages) {
    OData::DataQueryService& builder = builderOf(m_DataQueryService, "Pages");
    // The check must come before the cast to unsigned, where -1 would turn into 4294967295 pages.
    if (maxPages < 1) throw std::invalid_argument("ODataQueryService::Pages: maxPages below 1");
    return ODataPages(builder.pages(static_cast<uint32_t>(maxPages)));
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
