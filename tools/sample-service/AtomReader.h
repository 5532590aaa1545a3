// AtomReader: the request documents clients send (Atom entries, <uri> link documents, single
// property documents), read with libxml2 and checked against the model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Model.h"

namespace Sample {

struct PropertyUpdate {
    int index = -1;  // into the entity type's properties
    Value value;
};

struct LinkBinding {
    const NavigationProperty* navigation = nullptr;
    std::string href;  // as written: absolute, relative to the root, or "$n"
};

struct ParsedEntry {
    std::vector<PropertyUpdate> properties;
    std::vector<LinkBinding> links;
};

// readEntry raises ServiceError 400 for a document that is not well-formed, carries a DTD,
// is not an Atom entry of the type, names unknown properties or holds a value that is not
// valid for the declared type (also null for a non-nullable property).
ParsedEntry readEntry(std::string_view body, const EntityType& type, const Model& model);
// readUri reads <uri xmlns="...dataservices">...</uri> and gives its text.
std::string readUri(std::string_view body);
// readPropertyValue reads <d:Name>value</d:Name> for PUT Entity/Property.
Value readPropertyValue(std::string_view body, const Property& property);

}  // namespace Sample
