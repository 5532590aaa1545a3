/*
 * Turns the raw path, query and headers of a request into checked values that the resource
 * handlers work from, and builds their answers. resolve splits the path and lets step move a
 * Target forward one segment at a time, checking keys and links against the store on the way. The
 * resulting Target then drives the option checks, the property lookups and the row selection,
 * which rely on those checks and do not repeat them all. Parsed query options are read later by
 * selection and expansion. Errors are thrown as exceptions, and fromError can render a
 * ServiceError as a response. The response version is shared state: requireVersion has to raise it
 * before answer writes it into the headers.
 */
#include "Request.h"

#include <algorithm>
#include <memory>
#include <set>

#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

namespace {

// Reads the leading run of digits and dots and ignores whatever follows it. A value that does not
// start with one, such as "abc", is refused with 400.
double versionOf(const std::string& text) {
    // "2.0;NetFx" -> 2.0
    std::size_t i = 0;
    // The cast is needed because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == 0) throw badRequest("The version header value '" + text + "' is not valid.");
    // The scan also lets through text that is no number: "." reaches stod, which throws. Catching
    // it here makes it a 400 like the other bad values.
    try {
        return std::stod(text.substr(0, i));
    } catch (const std::exception&) {
        throw badRequest("The version header value '" + text + "' is not valid.");
    }
}

}  // namespace

void commonHeaders(ServiceResponse& r, const char* version) {
    r.headers.set("Cache-Control", "no-cache");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.headers.set(kHeaderVersion, version);
}

// Works without a Request, so it can also be used for errors raised before one exists. The version
// header is then the default of commonHeaders.
ServiceResponse fromError(const ServiceError& e) {
    ServiceResponse r;
    r.status = e.status();
    commonHeaders(r);
    r.headers.set("Content-Type", kTypeXml);
    r.body = writeError(e);
    return r;
}

// Cuts a path into names with optional keys. "Products(12)/Category" becomes the name Products
// with key "12" and the name Category without parentheses. An empty path gives an empty list,
// which resolve takes as the service root; a leading or doubled slash is an error.
std::vector<Segment> splitPath(std::string_view path) {
    std::vector<Segment> out;
    std::size_t start = 0;
    // The comparison includes equality so that the empty rest after a trailing slash is still
    // visited. For "Products/" the second round starts at 9, the size, finds an empty segment and
    // stops.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Decoding comes after the split, so an encoded slash inside a key does not start a new
        // segment.
        std::string raw = percentDecode(path.substr(start, end - start), false);
        start = end + 1;
        if (raw.empty()) {
            if (end == path.size()) break;  // a trailing slash
            throw badRequest("The request URI has an empty segment.");
        }
        Segment s;
        const auto open = raw.find('(');
        if (open == std::string::npos) {
            s.name = raw;
        } else {
            // The closing parenthesis has to be the last character. This also keeps the length
            // below from wrapping: with a ')' at the end, raw.size() is at least open + 2. For
            // "Products(12)" it is 12 - 8 - 2 = 2 characters.
            if (raw.back() != ')')
                throw badRequest("Bad Request - Error in query syntax: '" + raw + "'.");
            s.name = raw.substr(0, open);
            // parens is kept apart from key so that "Name()" and "Name" can be told apart: a
            // function import accepts the empty pair, while parseKey refuses an empty key.
            s.parens = true;
            s.key = raw.substr(open + 1, raw.size() - open - 2);
        }
        if (s.name.empty()) throw badRequest("Bad Request - Error in query syntax: '" + raw + "'.");
        out.push_back(std::move(s));
        if (end == path.size()) break;
    }
    if (out.size() > 32) throw badRequest("The request URI has too many segments.");
    return out;
}

// Accepts the bare value or the named form, so "7" and "ProductID=7" both give 7. Name and equals
// sign must match exactly, with no spaces around them.
int parseKey(const Segment& s, const EntityType& type) {
    std::string text = s.key;
    const std::string named = type.key + "=";
    if (text.starts_with(named)) text = text.substr(named.size());
    auto v = fromPayloadText(EdmType::Int32, text);
    // An empty text, a leading plus or a space is refused here whatever fromPayloadText makes of
    // it, so these spellings do not become second names for an entity.
    if (!v || text.empty() || text[0] == '+' || text.find(' ') != std::string::npos)
        throw badRequest("Bad Request - Error in query syntax: the key '" + s.key +
                         "' is not a valid " + type.key + ".");
    return static_cast<int>(v->integer);
}

// Sorts the options into system ones, which start with '$', must be known and may appear once, and
// custom ones, where a repeated name keeps its last value. order records every pair as it arrived,
// repeats included.
Query parseQuery(std::string_view text) {
    static const std::set<std::string> kKnown = {"$filter",      "$orderby",   "$select",
                                                 "$expand",      "$top",       "$skip",
                                                 "$inlinecount", "$skiptoken", "$format"};
    Query q;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        // The pair is cut out before it is decoded, so an encoded '&' or '=' stays part of a name
        // or value. The '$' test runs on the decoded name, so an encoded '$' is held to the same
        // rules.
        std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // Without an equals sign eq is npos, and substr then takes the whole pair as the name; the
        // value is empty.
        const std::string name = percentDecode(pair.substr(0, eq), true);
        const std::string value =
            eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1), true);
        if (name.starts_with("$")) {
            if (!kKnown.count(name))
                throw badRequest(
                    "The query parameter '" + name +
                    "' begins with a system-reserved '$' character but is not recognized.");
            if (q.system.count(name))
                throw badRequest("Query parameter '" + name +
                                 "' is specified, but it should be specified exactly once.");
            q.system[name] = value;
        } else {
            q.custom[name] = value;
        }
        q.order.emplace_back(name, value);
    }
    return q;
}

std::size_t parseCount(const std::string& name, const std::string& text) {
    // Nine digits at most means 999999999 at most, which fits a 32-bit unsigned long, so stoul
    // cannot overflow. Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw badRequest("Incorrect format for " + name + " argument '" + text + "'.");
    return static_cast<std::size_t>(std::stoul(text));
}

// Escapes byte by byte, so a UTF-8 character becomes several escapes and a space becomes "%20".
// The marks used in entity paths, such as parentheses, quotes and slashes, pass unchanged. A
// percent sign is escaped too, so text must go through only once: "%20" would turn into "%2520".
std::string urlEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 between 0 and 15; a negative char would index outside kHex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '\'' || c == '(' || c == ')' ||
            c == ',' || c == '$' || c == '/' || c == ':')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The two headers are treated differently: a request version above 3.0 is refused, while the
// highest version the client accepts is only recorded, for requireVersion to compare with later.
// Without that header maxVersion keeps its initial value.
void Request::checkVersions() {
    if (const std::string* v = request.headers.find(kHeaderVersion))
        if (versionOf(*v) > 3.0)
            throw badRequest("Request version '" + *v +
                             "' is not supported for the request payload. The highest version "
                             "supported is '3.0'.");
    if (const std::string* v = request.headers.find(kHeaderMaxVersion)) maxVersion = versionOf(*v);
}

// A response that needs protocol 2.0 cannot go to a client that accepts only 1.0.
void Request::requireVersion(double version, const char* why) {
    if (maxVersion < version)
        throw badRequest(std::string("Response requires a version of 2.0 or higher (") + why +
                         "), but the MaxDataServiceVersion of the request is lower.");
    // The version is only ever raised, so several features can ask for theirs in any order and the
    // highest one wins.
    responseVersion = std::max(responseVersion, version);
}

// Replaces a leading content id with the path recorded for it and keeps the rest. For
// "$1/Products" the slash is at 2, the id looked up is "$1", dollar sign included, and "/Products"
// is appended to what was stored. An id that is not recorded gives 404, and $metadata and $batch
// are left alone because they are real segments.
std::string Request::resolveContentId(const std::string& path) {
    if (!path.starts_with("$") || path.starts_with("$metadata") || path.starts_with("$batch"))
        return path;
    const auto slash = path.find('/');
    const std::string id = path.substr(0, slash);
    auto it = scope.contentIds.find(id);
    if (it == scope.contentIds.end()) throw notFound(id);
    return it->second + (slash == std::string::npos ? "" : path.substr(slash));
}

// The segment serves only to name the missing resource in the 404.
const Entity& Request::entity(const EntitySet& set, int key, const std::string& segment) {
    const Entity* e = store.find(set.name, key);
    if (!e) throw notFound(segment);
    return *e;
}

void Request::checkAccess(const EntitySet& set) {
    // A request may have no session at all, so the pointer is tested before loggedIn is read.
    if (set.requiresLogin && !(scope.session && scope.session->loggedIn))
        throw ServiceError(401, "The entity set '" + set.name + "' needs a logged-in session.");
}

// The first segment decides the kind of target, and the remaining ones refine it in step. Names
// are tried in order: $metadata and $batch, then function imports, then entity sets, so a function
// import hides a set of the same name.
Target Request::resolve(const std::string& path) {
    Target t;
    const std::vector<Segment> segs = splitPath(path);
    // The service root is the Target as it is constructed, with no set; code that takes any Target
    // has to allow for that.
    if (segs.empty()) return t;
    const Segment& first = segs[0];
    if (first.name == "$metadata" || first.name == "$batch") {
        if (segs.size() > 1 || first.parens)
            throw notFound(segs.size() > 1 ? segs[1].name : first.name);
        t.kind = first.name == "$metadata" ? Target::Kind::Metadata : Target::Kind::Batch;
        return t;
    }
    if (const FunctionImport* f = functions.find(first.name)) {
        if (segs.size() > 1)
            throw badRequest("The function import '" + f->name +
                             "' cannot be followed by further segments.");
        if (first.parens && !first.key.empty())
            throw badRequest("Parameters of '" + f->name + "' go in the query string.");
        t.kind = Target::Kind::Function;
        t.function = f;
        return t;
    }
    const EntitySet* set = model.entitySet(first.name);
    if (!set) throw notFound(first.name);
    checkAccess(*set);
    t.set = set;
    t.path = set->name;
    if (first.parens) {
        t.kind = Target::Kind::Entity;
        t.key = parseKey(first, *set->type);
        // Called for its 404 alone. From here on a target of kind Entity names a row that exists,
        // which step keeps true and which propertyValue and the property handlers need, as they
        // dereference the found row without a test.
        entity(*set, t.key, first.name);
        t.path = entityPath(*set, t.key);
    } else {
        t.kind = Target::Kind::Collection;
    }
    // step takes i by reference because $links uses up two segments in one call.
    for (std::size_t i = 1; i < segs.size(); ++i) step(t, segs, i);
    return t;
}

// Moves the target forward by one segment, with the current kind deciding what may follow. Kinds
// that end a path, such as Count, Links and Media, are entered only when no segment is left.
void Request::step(Target& t, const std::vector<Segment>& segs, std::size_t& i) {
    const Segment& s = segs[i];
    const bool last = i + 1 == segs.size();
    switch (t.kind) {
        case Target::Kind::Collection:
            if (s.name == "$count" && last && !s.parens) {
                t.kind = Target::Kind::Count;
                return;
            }
            throw badRequest("The segment '" + s.name +
                             "' cannot follow a collection; a key is needed first.");
        case Target::Kind::Entity: {
            const EntityType& type = *t.set->type;
            if (s.name == "$links") {
                if (last) throw badRequest("$links must be followed by a navigation property.");
                // Advancing i consumes the navigation name here, so that the loop in resolve does
                // not see it as a segment of its own.
                const Segment& n = segs[++i];
                const NavigationProperty* nav = type.navigationNamed(n.name);
                if (!nav)
                    throw badRequest("'" + n.name + "' is not a navigation property of '" +
                                     type.fullName() + "'.");
                if (i + 1 != segs.size())
                    throw badRequest("Nothing may follow $links/" + n.name + ".");
                t.kind = Target::Kind::Links;
                // The owner has to be saved before set is overwritten two steps below. Afterwards
                // set describes the linked entities, while ownerSet and ownerKey say whose links
                // they are.
                t.ownerSet = t.set;
                t.ownerKey = t.key;
                t.navigation = nav;
                t.set = model.entitySet(nav->targetSet);
                if (n.parens) {
                    if (!nav->toMany)
                        throw badRequest("The navigation property '" + n.name +
                                         "' is single-valued; no key may follow it.");
                    t.linkKey = parseKey(n, *t.set->type);
                }
                t.path += "/$links/" + n.name;
                return;
            }
            if (s.name == "$value" && !s.parens) {
                if (!type.hasStream)
                    throw badRequest("The entity type '" + type.fullName() +
                                     "' has no media stream.");
                if (!last) throw badRequest("Nothing may follow $value.");
                t.kind = Target::Kind::Media;
                return;
            }
            // Navigation properties are tried before plain ones, so a navigation property would
            // win if a type used one name for both.
            if (const NavigationProperty* nav = type.navigationNamed(s.name)) {
                const EntitySet& target = *model.entitySet(nav->targetSet);
                checkAccess(target);
                const Entity& owner = entity(*t.set, t.key, s.name);
                if (nav->toMany) {
                    if (!s.parens) {
                        // The target becomes a collection narrowed to one owner: set is where the
                        // rows live, and navigation with ownerKey is what collectionRows filters
                        // by.
                        t.kind = Target::Kind::Collection;
                        t.ownerSet = t.set;
                        t.ownerKey = t.key;
                        t.navigation = nav;
                        t.path += "/" + nav->name;
                        t.set = &target;
                        return;
                    }
                    const int key = parseKey(s, *target.type);
                    const Entity* e = store.find(target.name, key);
                    // Existing is not enough: the row must also point back at this owner. If
                    // product 3 belongs to category 2, Categories(1)/Products(3) is a 404.
                    if (!e || e->links.at(nav->partner) != std::optional<int>(owner.key))
                        throw notFound(s.name);
                    t.set = &target;
                    t.key = key;
                } else {
                    if (s.parens)
                        throw badRequest("The navigation property '" + s.name +
                                         "' is single-valued; no key may follow it.");
                    const auto link = owner.links.at(nav->name);
                    // The linked row is looked up as well, so a link whose entity is not in the
                    // store gives 404 and the target still names an existing row.
                    if (!link || !store.find(target.name, *link)) throw notFound(s.name);
                    t.set = &target;
                    t.key = *link;
                }
                // The path starts over from the entity's own set, whichever navigation led to it,
                // so one entity has one path.
                t.path = entityPath(*t.set, t.key);
                return;
            }
            const int p = type.indexOf(s.name);
            if (p < 0 || s.parens) throw notFound(s.name);
            t.kind = Target::Kind::Property;
            // Starts the chain of indexes that leads to the value. Suppliers(1)/Address/City
            // begins with {2}, and the next call appends 1 for City, giving {2, 1}.
            t.propertyPath = {p};
            t.path += "/" + s.name;
            return;
        }
        case Target::Kind::Property: {
            const Property& p = property(t);
            if (s.name == "$value" && !s.parens && last) {
                if (p.type == EdmType::Complex)
                    throw badRequest("$value cannot follow the complex property '" + p.name + "'.");
                t.kind = Target::Kind::PropertyValue;
                return;
            }
            // Only a complex property has members, and only then is p.complex set, so this test
            // has to come before the pointer is used.
            if (p.type != EdmType::Complex)
                throw badRequest("The primitive property '" + p.name + "' cannot be followed by '" +
                                 s.name + "'.");
            const int f = p.complex->indexOf(s.name);
            if (f < 0 || s.parens) throw notFound(s.name);
            t.propertyPath.push_back(f);
            t.path += "/" + s.name;
            return;
        }
        // The remaining kinds are entered on the last segment, so a new kind that can be followed
        // by more segments needs a case of its own above.
        default:
            throw badRequest("The segment '" + s.name + "' cannot follow the previous segment.");
    }
}

// Needs a target whose propertyPath has at least one index; each further index goes into the
// complex type of the property before it.
const Property& Request::property(const Target& t) const {
    const Property* p = &t.set->type->properties[static_cast<std::size_t>(t.propertyPath[0])];
    for (std::size_t i = 1; i < t.propertyPath.size(); ++i)
        p = &p->complex->properties[static_cast<std::size_t>(t.propertyPath[i])];
    return *p;
}

Value Request::propertyValue(const Target& t) const {
    const Entity* e = store.find(t.set->name, t.key);
    Value v = e->values[static_cast<std::size_t>(t.propertyPath[0])];
    for (std::size_t i = 1; i < t.propertyPath.size(); ++i) {
        // Below a null complex value each member reads as null, typed as the property the path
        // ends at. With a null Address, Address/City is a null string, not an error.
        if (v.null) return Value::nullOf(property(t).type);
        // The member is copied out first because it lives inside v; assigning it to v directly
        // would overwrite the object it is being read from.
        Value inner = v.fields[static_cast<std::size_t>(t.propertyPath[i])];
        v = inner;
    }
    return v;
}

void Request::checkOptions(const Target& t) {
    const auto& s = query.system;
    const bool collection = t.kind == Target::Kind::Collection;
    for (const char* o : {"$filter", "$orderby", "$skip", "$top", "$inlinecount", "$skiptoken"}) {
        if (!s.count(o)) continue;
        // Collections take all six options. A count takes those four that are not about inline
        // counts or skip tokens. The links of a to-many property, without a key, take just $top
        // and $skip, which getLinks applies itself.
        const bool ok = collection ||
                        (t.kind == Target::Kind::Count && std::string(o) != "$inlinecount" &&
                         std::string(o) != "$skiptoken") ||
                        (t.kind == Target::Kind::Links && t.navigation->toMany && !t.linkKey &&
                         (std::string(o) == "$top" || std::string(o) == "$skip"));
        if (!ok)
            throw badRequest(
                "Query options $filter, $orderby, $inlinecount, $skip, $skiptoken and $top "
                "cannot be applied to the requested resource.");
    }
    for (const char* o : {"$select", "$expand"})
        if (s.count(o) && !collection && t.kind != Target::Kind::Entity)
            throw badRequest(std::string("Query option ") + o +
                             " cannot be applied to the requested resource.");
    // This runs after the checks by kind, so a change that carries an option the resource could
    // not take anyway gets the message about the resource.
    if (request.method != "GET")
        for (const auto& [name, value] : s)
            if (name != "$format")
                throw badRequest("Query option " + name + " can only be used with GET.");
    if (auto f = s.find("$format"); f != s.end() && f->second != "atom" && f->second != "xml")
        throw ServiceError(415, "The $format '" + f->second +
                                    "' is not supported; this service answers in Atom/XML.");
}

// A null type leaves out Content-Type, which the 204 answers use. The version written is the one
// reached so far, so a later requireVersion call has no effect on this response.
ServiceResponse Request::answer(int status, const char* type, std::string body) {
    ServiceResponse r;
    r.status = status;
    commonHeaders(r, responseVersion >= 2.0 ? "2.0;" : "1.0;");
    if (type) r.headers.set("Content-Type", type);
    r.body = std::move(body);
    return r;
}

// Without $select the default Selection is returned and no version is required. Otherwise each
// item has to be "*" or the exact name of a property or navigation property of the type; a path
// with a slash is refused.
Selection Request::selection(const EntityType& type) {
    Selection sel;
    auto it = query.system.find("$select");
    if (it == query.system.end()) return sel;
    requireVersion(2.0, "$select");
    // Turned off first, then back on if "*" is among the items. Names listed beside "*" are still
    // recorded, so "*,Category" keeps the navigation property.
    sel.all = false;
    std::string_view text = it->second;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string item(text.substr(start, end - start));
        start = end + 1;
        // An item of spaces only shrinks to an empty string, and the second erase then starts at
        // npos + 1, which is 0. Empty items match no name, so "Name," is an error.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (item == "*")
            sel.all = true;
        else if (type.indexOf(item) >= 0)
            sel.properties.insert(item);
        else if (type.navigationNamed(item))
            sel.navigation.insert(item);
        else
            throw badRequest("No property '" + item + "' exists in type '" + type.fullName() +
                             "' ($select).");
        if (end == text.size()) break;
    }
    return sel;
}

// Merges the comma-separated paths into one tree. On Categories,
// "Products/Supplier,Products/Category" gives a single Products node with two children. The limits
// of 16 paths and 4 levels bound the size of the tree a request can ask for.
ExpandNode Request::expansion(const EntityType& type) {
    ExpandNode root;
    auto it = query.system.find("$expand");
    if (it == query.system.end()) return root;
    std::string_view text = it->second;
    std::size_t start = 0, paths = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string item(text.substr(start, end - start));
        start = end + 1;
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (++paths > 16) throw badRequest("$expand names too many paths.");
        ExpandNode* node = &root;
        const EntityType* current = &type;
        std::size_t p = 0, depth = 0;
        while (p <= item.size()) {
            std::size_t q = item.find('/', p);
            if (q == std::string::npos) q = item.size();
            const std::string name = item.substr(p, q - p);
            const NavigationProperty* nav = current->navigationNamed(name);
            if (!nav)
                throw badRequest("'" + name + "' is not a navigation property of '" +
                                 current->fullName() + "' ($expand).");
            if (++depth > 4) throw badRequest("$expand is nested too deeply.");
            // The reference is to the slot in the parent, so a node made by an earlier path is
            // reused and its children are kept.
            auto& child = node->children[name];
            if (!child) child = std::make_shared<ExpandNode>();
            node = child.get();
            // The next name is checked against the type that this property leads to, so the type
            // moves along with the node.
            current = model.entitySet(nav->targetSet)->type;
            p = q + 1;
            if (q == item.size()) break;
        }
        if (end == text.size()) break;
    }
    return root;
}

// A to-many collection is computed here: every row of the target set is tested for a partner link
// equal to the owner's key. Without a navigation property the whole set is returned. The pointers
// lead into the store, so they must not be kept across a change to its rows, and no query option
// is applied yet.
std::vector<const Entity*> Request::collectionRows(const Target& t) {
    std::vector<const Entity*> rows;
    const auto& all = store.sets.at(t.set->name).rows;
    for (const auto& [k, e] : all) {
        if (t.navigation && e.links.at(t.navigation->partner) != std::optional<int>(t.ownerKey))
            continue;
        rows.push_back(&e);
    }
    return rows;
}

void Request::checkIfMatch(const Target& t) {
    const std::string* m = request.headers.find(kHeaderIfMatch);
    // "*" matches any existing entity; another tag only the current etag of an entity whose type
    // has them. A change without If-Match is accepted, so that clients that know nothing of
    // etags keep working.
    if (!m || *m == "*") return;
    // e stays null for a target without a set, for a type without etags and for a missing row; any
    // tag other than "*" then ends in 412.
    const Entity* e = t.set && t.set->type->concurrency ? store.find(t.set->name, t.key) : nullptr;
    if (e && *m == etagOf(*t.set->type, *e)) return;
    throw ServiceError(412,
                       "The etag value in the request header does not match with the "
                       "current etag value of the object.");
}

// A missing Content-Type counts as media here, while requireXml lets it pass as XML, so the two
// are not opposites.
bool Request::mediaContent() const {
    const std::string type = request.headers.get("Content-Type");
    return type.find("xml") == std::string::npos;
}

void Request::requireXml() {
    const std::string type = request.headers.get("Content-Type");
    if (!type.empty() && type.find("xml") == std::string::npos)
        throw ServiceError(415, "The content type '" + type +
                                    "' is not supported here; an XML document is expected.");
}

// referencedEntity resolves a link target: an absolute URI under the root, a path relative
// to it, or a "$n" reference to an earlier part of the change set.
std::pair<const EntitySet*, int> Request::referencedEntity(const std::string& href) {
    std::string rel = href;
    if (rel.starts_with("$"))
        rel = resolveContentId(rel);
    else if (const auto scheme = rel.find("://"); scheme != std::string::npos) {
        // The search starts after "://", so it finds the slash that begins the path. A URI without
        // one leaves an empty path, which names no entity and is refused below.
        const auto pathStart = rel.find('/', scheme + 3);
        rel = pathStart == std::string::npos ? "" : rel.substr(pathStart);
    }
    if (rel.starts_with(kRootPath))
        rel = rel.substr(std::string_view(kRootPath).size());
    else if (rel.starts_with("/"))
        throw badRequest("The URI '" + href + "' is not under the service root.");
    const auto segs = splitPath(rel);
    // Only the direct form, one set with a key, is accepted; a longer path such as
    // Categories(1)/Products(3) gives 400 even if it leads to one entity.
    if (segs.size() != 1 || !segs[0].parens)
        throw badRequest("The URI '" + href + "' does not name one entity.");
    const EntitySet* set = model.entitySet(segs[0].name);
    if (!set) throw notFound(segs[0].name);
    const int key = parseKey(segs[0], *set->type);
    // Callers rely on this: postLink dereferences the row it looks up with the returned pair
    // without testing it again.
    if (!store.find(set->name, key)) throw notFound(segs[0].name);
    return {set, key};
}

}  // namespace Sample
