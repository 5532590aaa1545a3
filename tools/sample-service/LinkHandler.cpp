// The handler of $links: the links of a navigation property, read, added, set and removed.
#include <algorithm>
#include <optional>

#include "AtomReader.h"
#include "Request.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

namespace {

// For a to-one property the owner's stored link is the whole answer, and an empty link gives 404.
// A to-many property stores nothing on the owner, so its keys are gathered from the rows that
// point back at it.
ServiceResponse getLinks(Request& req, const Target& t) {
    const Entity& owner = req.entity(*t.ownerSet, t.ownerKey, t.ownerSet->name);
    if (!t.navigation->toMany) {
        const auto link = owner.links.at(t.navigation->name);
        if (!link) throw notFound(t.navigation->name);
        return req.answer(200, kTypeXml, writeLink(req.ctx, *t.set, *link));
    }
    // collectionRows filters by the navigation and ownerKey that the copy keeps; only the kind
    // differs from the resolved target.
    Target c = t;
    c.kind = Target::Kind::Collection;
    std::vector<int> keys;
    for (const Entity* e : req.collectionRows(c)) keys.push_back(e->key);
    if (t.linkKey) {
        if (std::find(keys.begin(), keys.end(), *t.linkKey) == keys.end())
            throw notFound(t.navigation->name);
        return req.answer(200, kTypeXml, writeLink(req.ctx, *t.set, *t.linkKey));
    }
    std::size_t skip = 0, top = keys.size();
    if (auto s = req.query.system.find("$skip"); s != req.query.system.end())
        skip = parseCount("$skip", s->second);
    if (auto s = req.query.system.find("$top"); s != req.query.system.end())
        top = parseCount("$top", s->second);
    // Clamping skip first keeps the start inside keys, and the minimum with what is left keeps the
    // end inside too. With 5 keys, $skip=3 and $top=4, min(4, 2) is 2 and the page holds the keys
    // at positions 3 and 4.
    skip = std::min(skip, keys.size());
    std::vector<int> pageKeys(
        keys.begin() + static_cast<long>(skip),
        keys.begin() + static_cast<long>(skip + std::min(top, keys.size() - skip)));
    return req.answer(200, kTypeXml, writeLinks(req.ctx, *t.set, pageKeys));
}

// The link is written on the referenced entity, not on the owner: its partner property takes the
// owner's key. That property holds a single key, so adding an entity that belonged to another
// owner moves it here.
ServiceResponse postLink(Request& req, const Target& t) {
    if (!t.navigation->toMany || t.linkKey)
        throw badRequest(
            "POST on $links is allowed only for a collection navigation property; use PUT to "
            "set '" +
            t.navigation->name + "'.");
    req.requireXml();
    auto [set, key] = req.referencedEntity(readUri(req.request.body));
    // Both pointers come from Model::entitySet, which returns addresses inside one vector, so
    // comparing them compares the sets.
    if (set != t.set) throw badRequest("The link must point into '" + t.set->name + "'.");
    req.store.find(set->name, key)->links[t.navigation->partner] = t.ownerKey;
    return req.answer(204, nullptr, "");
}

ServiceResponse putLink(Request& req, const Target& t, bool) {
    if (t.navigation->toMany || t.linkKey)
        throw badRequest(
            "PUT on $links is allowed only for a single-valued navigation property; "
            "use POST to add to '" +
            t.navigation->name + "'.");
    req.requireXml();
    auto [set, key] = req.referencedEntity(readUri(req.request.body));
    if (set != t.set) throw badRequest("The link must point into '" + t.set->name + "'.");
    req.store.find(t.ownerSet->name, t.ownerKey)->links[t.navigation->name] = key;
    return req.answer(204, nullptr, "");
}

ServiceResponse removeLink(Request& req, const Target& t) {
    Entity& owner = *req.store.find(t.ownerSet->name, t.ownerKey);
    if (!t.navigation->toMany) {
        // Resetting a link that is already empty also answers 204.
        owner.links[t.navigation->name].reset();
        return req.answer(204, nullptr, "");
    }
    if (!t.linkKey)
        throw badRequest("DELETE on the collection '" + t.navigation->name +
                         "' needs the key of the link to remove: $links/" + t.navigation->name +
                         "(key).");
    Entity* target = req.store.find(t.set->name, *t.linkKey);
    // The target must point back at this owner; without the comparison, a DELETE through one owner
    // would clear a link that belongs to another.
    if (!target || target->links[t.navigation->partner] != std::optional<int>(t.ownerKey))
        throw notFound(t.navigation->name);
    target->links[t.navigation->partner].reset();
    return req.answer(204, nullptr, "");
}

}  // namespace

const ResourceHandler kLinksHandler{
    .get = getLinks, .post = postLink, .put = putLink, .remove = removeLink};

}  // namespace Sample
