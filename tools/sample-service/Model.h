// The entity data model the service publishes: types, sets, associations.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Edm.h"

namespace Sample {

struct ComplexType;
struct Store;

struct Property {
    std::string name;
    EdmType type = EdmType::String;
    bool nullable = true;
    const ComplexType* complex = nullptr;  // set for EdmType::Complex
    std::string facets;                    // extra CSDL attributes, e.g. MaxLength="50"
};

struct ComplexType {
    std::string name;
    std::vector<Property> properties;
    int indexOf(const std::string& property) const;
};

// NavigationProperty: a to-many end is never stored; it is the set of entities whose partner
// to-one link names this entity, so the two ends cannot disagree.
struct NavigationProperty {
    std::string name;
    std::string targetSet;
    bool toMany = false;
    std::string partner;  // the navigation property on the other end
    std::string association;
    std::string fromRole;
    std::string toRole;
};

struct EntityType {
    std::string name;
    std::string key;  // one Edm.Int32 key property
    std::vector<Property> properties;
    std::vector<NavigationProperty> navigation;
    bool hasStream = false;
    // concurrency: entries carry an etag (m:etag, the ETag header) made from the entity's
    // version, and a change with any other If-Match than it or "*" is refused with 412.
    bool concurrency = false;
    int indexOf(const std::string& property) const;
    const NavigationProperty* navigationNamed(const std::string& name) const;
    std::string fullName() const;
};

struct Association {
    std::string name;
    std::string fromType, fromRole, fromMultiplicity, fromSet;
    std::string toType, toRole, toMultiplicity, toSet;
};

struct EntitySet {
    std::string name;
    const EntityType* type = nullptr;
    // Answers 401 until the session has logged in (for services that add single sign-on).
    bool requiresLogin = false;
};

enum class CsdlVersion { V2006, V2007, V2008 };

// Model owns every definition; pointers into it stay valid because the containers are filled
// once, before any request, and then only read.
struct Model {
    std::vector<ComplexType*> complexTypes;
    std::vector<EntityType*> entityTypes;
    std::vector<EntitySet> entitySets;
    std::vector<Association> associations;
    CsdlVersion csdl = CsdlVersion::V2008;
    // Extensions that add sets also add their rows; run after the sample rows at every reset.
    std::vector<std::function<void(const Model&, Store&)>> seeders;

    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model();

    ComplexType* addComplexType(ComplexType type);
    EntityType* addEntityType(EntityType type);
    const EntitySet* entitySet(const std::string& name) const;
    const ComplexType* complexType(const std::string& name) const;
};

// buildSampleModel fills the Category / Product / Supplier / Picture model.
void buildSampleModel(Model& model);

}  // namespace Sample
