// The handler of entity sets and navigation collections (read, count, create) and of single
// entities (read, replace or merge, delete).
#include <algorithm>
#include <optional>

#include "AtomReader.h"
#include "Expression.h"
#include "Request.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

namespace {

// setETag: a single entity's answer names its version, as the entry's m:etag does.
void setETag(ServiceResponse& r, const EntityType& type, const Entity& e) {
    const std::string etag = etagOf(type, e);
    if (!etag.empty()) r.headers.set("ETag", etag);
}

// The rows are borrowed pointers, good only while the store is unchanged. total counts the rows
// after $filter but before $skiptoken, $skip and $top; nextLink stays empty unless the page size
// cut the result.
struct Page {
    std::vector<const Entity*> rows;
    std::size_t total = 0;
    std::string nextLink;
};

struct ResolvedLink {
    const NavigationProperty* navigation;
    int key;
};

// Reads back the token that page writes: one URI literal for each $orderby key, then the entity
// key as a plain number. With one sort key, 'A,B',7 splits into 'A,B' and 7, because the first
// comma lies between quotes.
std::pair<std::vector<Value>, int> parseSkipToken(const std::string& token,
                                                  const std::vector<Expression::OrderKey>& order) {
    std::vector<std::string> parts;
    bool quoted = false;
    std::string current;
    for (char c : token) {
        // A doubled quote inside a literal flips the flag twice and so leaves it as it was, which
        // keeps 'O''Neil, J' in one piece.
        if (c == '\'') quoted = !quoted;
        if (c == ',' && !quoted) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    if (parts.size() != order.size() + 1)
        throw badRequest("The $skiptoken '" + token + "' does not fit this query.");
    std::vector<Value> values;
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto v = Expression::literal(parts[i]);
        if (!v) throw badRequest("The $skiptoken '" + token + "' is not valid.");
        values.push_back(*v);
    }
    auto key = fromPayloadText(EdmType::Int32, parts.back());
    if (!key) throw badRequest("The $skiptoken '" + token + "' is not valid.");
    return {values, static_cast<int>(key->integer)};
}

// The steps depend on their order: filter, count, sort, drop what the skip token covers, apply
// $skip and $top, and last the server's page size. A caller that needs the uncut result passes
// allowPaging as false.
Page page(Request& req, const Target& t, bool allowPaging) {
    Page out;
    const EntityType& type = *t.set->type;
    ExpressionScope scope{req.model, req.store};
    std::vector<const Entity*> rows = req.collectionRows(t);
    if (auto f = req.query.system.find("$filter"); f != req.query.system.end()) {
        Expression filter = Expression::parse(f->second, type, req.model);
        // isTrue gives false for a value that is not Boolean, so without this check a filter such
        // as "Name" would quietly return no rows.
        if (filter.type() != EdmType::Boolean)
            throw badRequest("The $filter expression must be a Boolean.");
        std::erase_if(rows, [&](const Entity* e) { return !filter.isTrue(*e, scope); });
    }
    out.total = rows.size();
    std::vector<Expression::OrderKey> order;
    if (auto o = req.query.system.find("$orderby"); o != req.query.system.end())
        order = Expression::parseOrderBy(o->second, type, req.model);
    // Precompute the sort values once per row; the key breaks ties, so the order is total.
    std::vector<std::pair<std::vector<Value>, const Entity*>> keyed;
    for (const Entity* e : rows) {
        std::vector<Value> values;
        for (const auto& k : order) values.push_back(k.expression.evaluate(*e, scope));
        keyed.emplace_back(std::move(values), e);
    }
    // Negates the result for a descending key, while the entity key breaks ties upwards in either
    // case. The sort and the skip token share this function, so they agree on which rows come
    // after the token.
    auto compare = [&](const std::vector<Value>& a, int ka, const std::vector<Value>& b, int kb) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            int c = compareValues(a[i], b[i]);
            if (order[i].descending) c = -c;
            if (c) return c;
        }
        return ka < kb ? -1 : (ka > kb ? 1 : 0);
    };
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return compare(a.first, a.second->key, b.first, b.second->key) < 0;
    });
    if (auto s = req.query.system.find("$skiptoken"); s != req.query.system.end()) {
        auto [values, key] = parseSkipToken(s->second, order);
        // Drops everything up to and including the token's position. The comparison is by value,
        // so paging still resumes at the right place when the row the token was made from is gone.
        std::erase_if(keyed, [&](const auto& r) {
            return compare(r.first, r.second->key, values, key) <= 0;
        });
    }
    std::size_t skip = 0, top = keyed.size();
    if (auto s = req.query.system.find("$skip"); s != req.query.system.end())
        skip = parseCount("$skip", s->second);
    std::optional<std::size_t> topGiven;
    if (auto s = req.query.system.find("$top"); s != req.query.system.end())
        top = *(topGiven = parseCount("$top", s->second));
    // Clamping keeps the subtraction below from wrapping round when $skip is larger than the
    // number of rows; the page is then empty.
    std::size_t from = std::min(skip, keyed.size());
    std::size_t count = std::min(top, keyed.size() - from);
    bool more = false;
    if (allowPaging && req.options.pageSize > 0 && count > req.options.pageSize) {
        count = req.options.pageSize;
        more = true;
    }
    for (std::size_t i = from; i < from + count; ++i) out.rows.push_back(keyed[i].second);
    if (more) {
        // Asked only when a next link is needed, so a result that fits one page makes no such
        // demand.
        req.requireVersion(2.0, "server-driven paging");
        const auto& lastRow = keyed[from + count - 1];
        std::string token;
        for (const auto& v : lastRow.first) token += toUriLiteral(v) + ",";
        token += std::to_string(lastRow.second->key);
        std::string link = req.ctx.base + t.path + "?";
        for (const auto& [name, value] : req.query.order) {
            // The token already stands past the skipped rows, and $top is rewritten below. The
            // other options are repeated, since the token only fits a query with the same
            // $orderby.
            if (name == "$skip" || name == "$skiptoken" || name == "$top") continue;
            link += urlEscape(name) + "=" + urlEscape(value) + "&";
        }
        // $top counts down from page to page: with $top=50, a page size of 20 and enough rows, the
        // links carry 30 and then 10, and the third page has no link.
        if (topGiven) link += "$top=" + std::to_string(*topGiven - count) + "&";
        link += "$skiptoken=" + urlEscape(token);
        out.nextLink = link;
    }
    return out;
}

// Both callers resolve all links before they touch the store, so a bad reference rejects the
// request with nothing changed.
std::vector<ResolvedLink> resolveBindings(Request& req, const ParsedEntry& entry) {
    std::vector<ResolvedLink> out;
    for (const auto& b : entry.links) {
        auto [set, key] = req.referencedEntity(b.href);
        if (set->name != b.navigation->targetSet)
            throw badRequest("The link '" + b.navigation->name + "' must point into '" +
                             b.navigation->targetSet + "'.");
        out.push_back({b.navigation, key});
    }
    return out;
}

void applyBindings(Request& req, Entity& e, const EntitySet& set,
                   const std::vector<ResolvedLink>& links) {
    for (const auto& l : links) {
        // A to-many link is kept on the other side: binding a new category to product 5 writes the
        // category's key into product 5 under the partner name. find has to succeed here, so the
        // keys must come from resolveBindings.
        if (l.navigation->toMany)
            req.store.find(l.navigation->targetSet, l.key)->links[l.navigation->partner] = e.key;
        else
            e.links[l.navigation->name] = l.key;
    }
    (void)set;
}

// Relies on the entity's values running parallel to type.properties. Callers run it before the
// entity is stored.
void checkRequired(const EntityType& type, const Entity& e) {
    for (std::size_t i = 0; i < type.properties.size(); ++i)
        if (!type.properties[i].nullable && e.values[i].null)
            throw badRequest("The property '" + type.properties[i].name + "' must not be null.");
}

ServiceResponse created(Request& req, const EntitySet& set, const Entity& e) {
    const std::string path = entityPath(set, e.key);
    ServiceResponse r;
    const std::string prefer = req.request.headers.get(kHeaderPrefer);
    // This preference leaves the entry out of the answer, but Location and ETag are sent either
    // way.
    if (prefer == "return-no-content")
        r = req.answer(204, nullptr, "");
    else
        r = req.answer(201, kTypeEntry, writeEntry(req.ctx, set, e, Selection{}, ExpandNode{}));
    if (req.preferenceApplies) r.headers.set(kHeaderPreferenceApplied, prefer);
    r.headers.set(kHeaderLocation, req.ctx.base + path);
    setETag(r, *set.type, e);
    r.resourcePath = path;
    return r;
}

ServiceResponse getCollection(Request& req, const Target& t) {
    const Selection sel = req.selection(*t.set->type);
    const ExpandNode exp = req.expansion(*t.set->type);
    Page p = page(req, t, true);
    FeedPage feed;
    feed.title = t.navigation ? t.navigation->name : t.set->name;
    feed.path = t.path;
    feed.set = t.set;
    feed.entries = p.rows;
    feed.nextLink = p.nextLink;
    if (auto c = req.query.system.find("$inlinecount"); c != req.query.system.end()) {
        if (c->second == "allpages") {
            req.requireVersion(2.0, "$inlinecount");
            // This is the number of matches over all pages, not the number of entries in this
            // answer.
            feed.count = p.total;
        } else if (c->second != "none") {
            throw badRequest("Invalid $inlinecount value '" + c->second +
                             "'; 'allpages' or 'none' is expected.");
        }
    }
    return req.answer(200, kTypeFeed, writeFeed(req.ctx, feed, sel, exp));
}

// Counts what is left after $skip and $top, so $top=5 over 80 rows gives 5. Paging is off, or the
// page size would cap the number.
ServiceResponse getCount(Request& req, const Target& t) {
    req.requireVersion(2.0, "$count");
    Page p = page(req, t, false);
    return req.answer(200, kTypeText, std::to_string(p.rows.size()));
}

// The body is read, its links resolved and its required properties checked before a key is taken
// or a row stored, so a rejected request uses up no key.
ServiceResponse postEntity(Request& req, const Target& t) {
    const EntityType& type = *t.set->type;
    EntityRows& rows = req.store.sets.at(t.set->name);
    if (rows.rows.size() >= 100000) throw ServiceError(403, "The entity set is full.");
    Entity e = Store::defaultEntity(type);
    std::vector<ResolvedLink> links;
    // A media body becomes the entity's stream, and the Slug header names it, with "picture" for
    // an empty slug. The type needs a property called Name, as its index is used directly.
    if (type.hasStream && req.mediaContent()) {
        e.media = req.request.body;
        e.mediaType = req.request.headers.get("Content-Type");
        if (e.mediaType.empty()) e.mediaType = kTypeOctets;
        std::string slug = percentDecode(req.request.headers.get(kHeaderSlug), false);
        if (!utf8Valid(slug)) throw badRequest("The Slug header is not UTF-8.");
        e.values[static_cast<std::size_t>(type.indexOf("Name"))] =
            Value::ofString(slug.empty() ? "picture" : slug);
    } else {
        req.requireXml();
        ParsedEntry entry = readEntry(req.request.body, type, req.model);
        links = resolveBindings(req, entry);
        const int keyIndex = type.indexOf(type.key);
        // A key sent by the client is ignored, because the server assigns its own below.
        for (const auto& p : entry.properties)
            if (p.index != keyIndex) e.values[static_cast<std::size_t>(p.index)] = p.value;
        checkRequired(type, e);
        if (type.hasStream) e.mediaType = kTypeOctets;
    }
    e.key = rows.nextKey++;
    e.values[static_cast<std::size_t>(type.indexOf(type.key))] = Value::ofInt32(e.key);
    if (t.navigation) {
        if (t.navigation->toMany) e.links[t.navigation->partner] = t.ownerKey;
    }
    Entity& stored = rows.rows[e.key] = e;
    // Works on the stored row, not on e, which was copied into the map and is no longer looked at.
    applyBindings(req, stored, *t.set, links);
    return created(req, *t.set, stored);
}

ServiceResponse getEntity(Request& req, const Target& t) {
    const Selection sel = req.selection(*t.set->type);
    const ExpandNode exp = req.expansion(*t.set->type);
    const Entity& e = req.entity(*t.set, t.key, t.set->name);
    ServiceResponse r = req.answer(200, kTypeEntry, writeEntry(req.ctx, *t.set, e, sel, exp));
    setETag(r, *t.set->type, e);
    r.resourcePath = t.path;
    return r;
}

// With merge, properties missing from the body keep their values; without it they fall back to the
// type's defaults. Links and media survive both ways, since only the values are reset.
ServiceResponse putEntity(Request& req, const Target& t, bool merge) {
    req.checkIfMatch(t);
    req.requireXml();
    const EntityType& type = *t.set->type;
    req.entity(*t.set, t.key, t.set->name);
    ParsedEntry entry = readEntry(req.request.body, type, req.model);
    std::vector<ResolvedLink> links = resolveBindings(req, entry);
    Entity& current = *req.store.find(t.set->name, t.key);
    Entity next = current;
    if (!merge) {
        const Entity defaults = Store::defaultEntity(type);
        next.values = defaults.values;
    }
    const int keyIndex = type.indexOf(type.key);
    for (const auto& p : entry.properties) {
        // The body may repeat the key of the URL, but a different one is an error here, whereas
        // postEntity ignores it.
        if (p.index == keyIndex) {
            if (p.value.integer != t.key)
                throw badRequest("The key property '" + type.key + "' cannot be changed.");
            continue;
        }
        next.values[static_cast<std::size_t>(p.index)] = p.value;
    }
    next.values[static_cast<std::size_t>(keyIndex)] = Value::ofInt32(t.key);
    checkRequired(type, next);
    ++next.version;
    // All checks ran on a copy, so a failure above leaves the stored entity and its version as
    // they were.
    current = std::move(next);
    applyBindings(req, current, *t.set, links);
    if (req.request.headers.get(kHeaderPrefer) == "return-content") {
        ServiceResponse full = req.answer(
            200, kTypeEntry, writeEntry(req.ctx, *t.set, current, Selection{}, ExpandNode{}));
        full.headers.set(kHeaderPreferenceApplied, "return-content");
        setETag(full, type, current);
        full.resourcePath = t.path;
        return full;
    }
    ServiceResponse r = req.answer(204, nullptr, "");
    if (req.preferenceApplies)
        r.headers.set(kHeaderPreferenceApplied, req.request.headers.get(kHeaderPrefer));
    setETag(r, type, current);
    r.resourcePath = t.path;
    return r;
}

ServiceResponse removeEntity(Request& req, const Target& t) {
    req.checkIfMatch(t);
    req.store.sets.at(t.set->name).rows.erase(t.key);
    // Links that pointed at the removed entity now point nowhere.
    for (const EntityType* type : req.model.entityTypes)
        for (const auto& nav : type->navigation) {
            // A to-many navigation holds no link of its own, as applyBindings stores it on the
            // partner's side, so only single-valued links into this set need clearing.
            if (nav.toMany || nav.targetSet != t.set->name) continue;
            for (const auto& s : req.model.entitySets)
                if (s.type == type)
                    for (auto& [k, e] : req.store.sets.at(s.name).rows)
                        if (e.links[nav.name] == std::optional<int>(t.key))
                            e.links[nav.name].reset();
        }
    return req.answer(204, nullptr, "");
}

}  // namespace

const ResourceHandler kCollectionHandler{.get = getCollection, .post = postEntity};
const ResourceHandler kCountHandler{.get = getCount};
const ResourceHandler kEntityHandler{.get = getEntity, .put = putEntity, .remove = removeEntity};

}  // namespace Sample
