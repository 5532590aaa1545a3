// ODataContext::Schema: the public, read-only copy of the schema records the metadata reader
// filled, so hosts need no internal header to discover a service.
#include <korvath/ODataContext.h>

#include "core/ObjectContext.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace Korvath {
namespace {

constexpr std::u16string_view NullableAttribute = u"Nullable";
constexpr std::u16string_view ToRoleAttribute = u"ToRole";
constexpr std::u16string_view FalseText = u"false";

std::string host(std::u16string_view text) {
    return OData::toUtf8(std::u16string(text));
}

ODataTypeInfo typeInfo(const OData::ObjectClass& type) {
    ODataTypeInfo info;
    info.name = host(type.fullName());
    info.isEntity = type.isEntity();
    info.hasStream = type.hasStream();
    info.entitySet = host(type.entitySet());
    for (const std::u16string& key : type.keyNames()) info.keys.push_back(host(key));
    // In declared order; fieldNames leaves out the "$value" stream slot of a media type.
    for (uint32_t slot : type.declaredSlots()) {
        const std::u16string& name = type.fieldNames()[slot];
        const OData::ObjectField* field = type.fieldAt(slot);
        if (!field->isNavigation()) {
            info.properties.push_back({host(name), host(field->typeName()),
                                       field->attribute(NullableAttribute) != FalseText});
            continue;
        }
        // A to-many target reads "Collection(T)"; the view names the entity type and says
        // "*" in the multiplicity instead.
        const std::u16string target = field->typeName();
        info.navigation.push_back(
            {host(name), host(OData::innerTypeName(target)),
             host(field->association()->multiplicityOfRole(field->attribute(ToRoleAttribute)))});
    }
    return info;
}

ODataFunctionInfo functionInfo(const OData::ObjectMethod& method) {
    ODataFunctionInfo info;
    info.name = host(method.name());
    info.httpMethod = host(method.httpMethod());
    for (const auto& [name, type] : method.parameterTypeNames) {
        info.parameters.push_back({host(name), host(type)});
    }
    if (method.returnType() != nullptr) info.returnType = host(method.returnType()->fullName());
    if (!method.boundTo.empty()) info.boundTo = host(method.boundTo);
    return info;
}

}  // namespace

ODataSchema ODataContext::Schema() const {
    const OData::SchemaTables& tables = core("Schema").schema();
    ODataSchema schema;
    for (const auto& [set, type] : tables.entityTypesBySet) {
        if (!set.empty()) schema.m_entitySets.emplace(host(set), host(type));
    }
    for (const auto& [name, type] : tables.classes) {
        // Primitive and collection classes are the registry's, not the service's.
        if (type == nullptr || type->isCollection() || type->inEdmNamespace()) continue;
        (type->isEntity() ? schema.m_entityTypes : schema.m_complexTypes)
            .push_back(typeInfo(*type));
    }
    for (const auto& [name, association] : tables.associations) {
        if (association != nullptr) schema.m_associations.push_back(host(association->fullName()));
    }
    for (const auto& [name, method] : tables.functions) {
        if (method != nullptr) schema.m_functions.push_back(functionInfo(*method));
    }
    // Bound functions live with the entity type they belong to.
    for (const auto& [name, type] : tables.classes) {
        if (type == nullptr) continue;
        for (const auto& [methodName, method] : type->methods()) {
            schema.m_functions.push_back(functionInfo(*method));
        }
    }
    return schema;
}

}  // namespace Korvath
