// AtomWriter: the XML documents the service answers with, in the shapes WCF Data Services
// writes (element order, prefixes, m:type only where it is not Edm.String).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Model.h"
#include "ServiceError.h"
#include "Store.h"

namespace Sample {

// Selection: $select of one level; an empty selection means every property.
struct Selection {
    bool all = true;
    std::set<std::string> properties;
    std::set<std::string> navigation;
};

struct ExpandNode {
    std::map<std::string, std::shared_ptr<ExpandNode>> children;
};

struct WriteContext {
    const Model& model;
    const Store& store;
    std::string base;     // absolute service root, ending in "/"
    std::string updated;  // the time every <updated> carries in this answer
    // Navigation links carry a title naming the property (as WCF writes them); without it
    // only their rel names the property, as JayData's server writes them.
    bool navigationTitles = true;
};

struct FeedPage {
    std::string title;  // set name, navigation name or function name
    std::string path;   // relative to the root: "Products", "Categories(1)/Products"
    const EntitySet* set = nullptr;
    std::vector<const Entity*> entries;
    std::optional<std::size_t> count;  // $inlinecount=allpages
    std::string nextLink;              // absolute, empty when the page is the last
};

std::string xmlEscape(std::string_view text, bool attribute = false);
std::string entityPath(const EntitySet& set, int key);

std::string writeFeed(const WriteContext& ctx, const FeedPage& page, const Selection& selection,
                      const ExpandNode& expand);
// etagOf: the entity's concurrency token (W/"version"); empty for a type without them.
std::string etagOf(const EntityType& type, const Entity& entity);

std::string writeEntry(const WriteContext& ctx, const EntitySet& set, const Entity& entity,
                       const Selection& selection, const ExpandNode& expand);
std::string writeServiceDocument(const WriteContext& ctx);
class FunctionTable;
std::string writeMetadata(const Model& model, const FunctionTable& functions);
std::string writeError(const ServiceError& error);
// writeProperty: the answer to GET Entity/Property, also the shape of a function's single
// primitive or complex result.
std::string writeProperty(const std::string& name, const Property& property, const Value& value);
// writeCollection: a function's collection of primitive or complex values.
std::string writeCollection(const std::string& name, EdmType itemType, const ComplexType* complex,
                            const std::vector<Value>& items);
std::string writeLinks(const WriteContext& ctx, const EntitySet& set, const std::vector<int>& keys);
std::string writeLink(const WriteContext& ctx, const EntitySet& set, int key);

}  // namespace Sample
