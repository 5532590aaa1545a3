// ODataSchema is a read-only view of what a service declared in its $metadata, for hosts that
// discover a service instead of knowing it in advance. A snapshot: it does not change when the
// context is initialised again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Korvath {

struct ODataPropertyInfo {
    std::string name;
    std::string type;
    bool nullable = true;  // "Nullable" absent means nullable
};

struct ODataNavigationInfo {
    std::string name;
    std::string type;          // the target entity type, qualified
    std::string multiplicity;  // "1", "0..1" or "*"
};

struct ODataTypeInfo {
    std::string name;  // qualified
    bool isEntity = false;
    bool hasStream = false;
    std::string entitySet;  // empty when no set holds the type
    std::vector<std::string> keys;
    std::vector<ODataPropertyInfo> properties;
    std::vector<ODataNavigationInfo> navigation;
};

struct ODataParameterInfo {
    std::string name;
    std::string type;
};

struct ODataFunctionInfo {
    std::string name;
    std::string httpMethod;
    std::vector<ODataParameterInfo> parameters;
    std::optional<std::string> returnType;
    std::optional<std::string> boundTo;  // the entity type a bound function belongs to
};

class ODataSchema {
public:
    // entitySets: set name → qualified entity type.
    const std::map<std::string, std::string>& EntitySets() const { return m_entitySets; }
    const std::vector<ODataTypeInfo>& EntityTypes() const { return m_entityTypes; }
    const std::vector<ODataTypeInfo>& ComplexTypes() const { return m_complexTypes; }
    // Associations: full names (namespace + "." + name).
    const std::vector<std::string>& Associations() const { return m_associations; }
    // Functions: service-level and bound function imports.
    const std::vector<ODataFunctionInfo>& Functions() const { return m_functions; }

    // Library-internal: filled by ODataContext::Schema.
    std::map<std::string, std::string> m_entitySets;
    std::vector<ODataTypeInfo> m_entityTypes;
    std::vector<ODataTypeInfo> m_complexTypes;
    std::vector<std::string> m_associations;
    std::vector<ODataFunctionInfo> m_functions;
};

}  // namespace Korvath
