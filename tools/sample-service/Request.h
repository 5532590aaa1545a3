// Request: one OData request being answered, resolved to its target, with the checks and the
// answers every resource handler shares. Private to the service's request handling.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AtomWriter.h"
#include "Service.h"
#include "ServiceError.h"

namespace Sample {

// Segment: one step of a resource path, "Products(1)" as name "Products" and key "1".
struct Segment {
    std::string name;
    bool parens = false;
    std::string key;  // text inside the parentheses
};

struct Target {
    enum class Kind {
        ServiceDoc,
        Metadata,
        Batch,
        Function,
        Collection,
        Entity,
        Property,
        PropertyValue,
        Media,
        Count,
        Links
    };
    Kind kind = Kind::ServiceDoc;
    const FunctionImport* function = nullptr;
    const EntitySet* set = nullptr;  // the entities addressed
    int key = 0;                     // Entity, Property, Media, Links owner
    // navigation origin of a Collection, or the owner of Links
    const EntitySet* ownerSet = nullptr;
    int ownerKey = 0;
    const NavigationProperty* navigation = nullptr;
    std::optional<int> linkKey;
    std::vector<int> propertyPath;  // indexes: entity property, then complex fields
    std::string path;               // canonical, relative to the root
};

struct Query {
    std::map<std::string, std::string> system;  // "$filter" -> decoded value
    std::map<std::string, std::string> custom;
    std::vector<std::pair<std::string, std::string>> order;  // as given, for next links
};

std::vector<Segment> splitPath(std::string_view path);
int parseKey(const Segment& s, const EntityType& type);
Query parseQuery(std::string_view text);
// parseCount reads the value of $top or $skip.
std::size_t parseCount(const std::string& name, const std::string& text);
// urlEscape escapes a query option for a next link, keeping what OData URIs write as is.
std::string urlEscape(std::string_view text);
void commonHeaders(ServiceResponse& r, const char* version = "1.0;");
ServiceResponse fromError(const ServiceError& e);

// Request is built with designated initialisers by the service for every request it answers.
struct Request {
    void checkVersions();
    // A response that needs protocol 2.0 cannot go to a client that accepts only 1.0.
    void requireVersion(double version, const char* why);
    // resolveContentId replaces a leading "$n" with the path of an earlier part's entity.
    std::string resolveContentId(const std::string& path);
    const Entity& entity(const EntitySet& set, int key, const std::string& segment);
    void checkAccess(const EntitySet& set);
    Target resolve(const std::string& path);
    const Property& property(const Target& t) const;
    Value propertyValue(const Target& t) const;
    void checkOptions(const Target& t);
    ServiceResponse answer(int status, const char* type, std::string body);
    Selection selection(const EntityType& type);
    ExpandNode expansion(const EntityType& type);
    std::vector<const Entity*> collectionRows(const Target& t);
    void checkIfMatch(const Target& t);
    bool mediaContent() const;
    void requireXml();
    // referencedEntity resolves a link target: an absolute URI under the root, a path relative
    // to it, or a "$n" reference to an earlier part of the change set.
    std::pair<const EntitySet*, int> referencedEntity(const std::string& href);

    const Model& model;
    const FunctionTable& functions;
    const ServiceOptions& options;
    Store& store;
    const ServiceRequest& request;
    RequestScope& scope;
    WriteContext ctx;
    Query query{};
    double maxVersion = 3.0;
    double responseVersion = 1.0;
    bool inBatch = false;
    bool preferenceApplies = false;

private:
    void step(Target& t, const std::vector<Segment>& segs, std::size_t& i);
};

// ResourceHandler: the methods one kind of resource answers; a method left empty is refused.
struct ResourceHandler {
    ServiceResponse (*get)(Request&, const Target&) = nullptr;
    ServiceResponse (*post)(Request&, const Target&) = nullptr;
    ServiceResponse (*put)(Request&, const Target&, bool merge) = nullptr;
    ServiceResponse (*remove)(Request&, const Target&) = nullptr;
};

// EntityHandler.cpp: entity sets and navigation collections, their $count, single entities.
extern const ResourceHandler kCollectionHandler;
extern const ResourceHandler kCountHandler;
extern const ResourceHandler kEntityHandler;
// PropertyHandler.cpp: a property, its $value, and an entity's media stream.
extern const ResourceHandler kPropertyHandler;
extern const ResourceHandler kPropertyValueHandler;
extern const ResourceHandler kMediaHandler;
// LinkHandler.cpp: $links of a navigation property.
extern const ResourceHandler kLinksHandler;

// callFunction answers a function import, whatever the method (FunctionHandler.cpp).
ServiceResponse callFunction(Request& req, const Target& t);

}  // namespace Sample
