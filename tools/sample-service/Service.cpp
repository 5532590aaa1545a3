#include "Service.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "AtomReader.h"
#include "AtomWriter.h"
#include "Batch.h"
#include "Expression.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

void Headers::set(const std::string& name, std::string value) {
    for (auto& [n, v] : items_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            v = std::move(value);
            return;
        }
    add(name, std::move(value));
}

const std::string* Headers::find(const std::string& name) const {
    for (const auto& [n, v] : items_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
    return nullptr;
}

std::string percentDecode(std::string_view t, bool plusIsSpace) {
    std::string out;
    out.reserve(t.size());
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%') {
            if (i + 2 >= t.size() + 0 || hex(t[i + 1]) < 0 || hex(t[i + 2]) < 0)
                throw badRequest("The request URI holds an invalid percent-encoding.");
            out += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
            i += 2;
        } else if (t[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Unknown";
    }
}

namespace {

void commonHeaders(ServiceResponse& r, const char* version = "1.0;") {
    r.headers.set("Cache-Control", "no-cache");
    r.headers.set("X-Content-Type-Options", "nosniff");
    r.headers.set(kHeaderVersion, version);
}

ServiceResponse fromError(const ServiceError& e) {
    ServiceResponse r;
    r.status = e.status();
    commonHeaders(r);
    r.headers.set("Content-Type", kTypeXml);
    r.body = writeError(e);
    return r;
}

std::string utcNow() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// ---- URI ----

struct Segment {
    std::string name;
    bool parens = false;
    std::string key;  // text inside the parentheses
};

std::vector<Segment> splitPath(std::string_view path) {
    std::vector<Segment> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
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
            if (raw.back() != ')')
                throw badRequest("Bad Request - Error in query syntax: '" + raw + "'.");
            s.name = raw.substr(0, open);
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

int parseKey(const Segment& s, const EntityType& type) {
    std::string text = s.key;
    const std::string named = type.key + "=";
    if (text.starts_with(named)) text = text.substr(named.size());
    auto v = fromPayloadText(EdmType::Int32, text);
    if (!v || text.empty() || text[0] == '+' || text.find(' ') != std::string::npos)
        throw badRequest("Bad Request - Error in query syntax: the key '" + s.key +
                         "' is not a valid " + type.key + ".");
    return static_cast<int>(v->integer);
}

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

Query parseQuery(std::string_view text) {
    static const std::set<std::string> kKnown = {"$filter",      "$orderby",   "$select",
                                                 "$expand",      "$top",       "$skip",
                                                 "$inlinecount", "$skiptoken", "$format"};
    Query q;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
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
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw badRequest("Incorrect format for " + name + " argument '" + text + "'.");
    return static_cast<std::size_t>(std::stoul(text));
}

std::string urlEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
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

double versionOf(const std::string& text) {
    // "2.0;NetFx" -> 2.0
    std::size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
    if (i == 0) throw badRequest("The version header value '" + text + "' is not valid.");
    try {
        return std::stod(text.substr(0, i));
    } catch (const std::exception&) {
        throw badRequest("The version header value '" + text + "' is not valid.");
    }
}

class Handler {
public:
    Handler(const Model& model, const FunctionTable& functions, const ServiceOptions& options,
            Store& store, const ServiceRequest& request, RequestScope& scope)
        : model_(model),
          functions_(functions),
          options_(options),
          store_(store),
          request_(request),
          scope_(scope),
          ctx_{model, store, scope.base, utcNow(), options.navigationTitles} {}

    ServiceResponse run(Service& service) {
        try {
            return runChecked(service);
        } catch (const ServiceError& e) {
            ServiceResponse r = fromError(withChangeTrace(e));
            if (preferenceApplies_)
                r.headers.set(kHeaderPreferenceApplied, request_.headers.get(kHeaderPrefer));
            return r;
        }
    }

    ServiceResponse runChecked(Service& service) {
        checkVersions();
        std::string target = request_.target;
        const auto qpos = target.find('?');
        std::string path = target.substr(0, qpos);
        query_ = parseQuery(qpos == std::string::npos ? std::string_view()
                                                      : std::string_view(target).substr(qpos + 1));
        path = resolveContentId(path);
        const Target t = resolve(path);
        if (t.kind == Target::Kind::Batch) {
            if (request_.method != "POST")
                throw ServiceError(405, "The $batch resource accepts only POST.");
            if (inBatch_) throw badRequest("A $batch request cannot hold another $batch.");
            return handleBatch(service, request_, scope_);
        }
        checkOptions(t);
        const std::string& m = request_.method;
        if (t.kind == Target::Kind::Function) return callFunction(t);
        // WCF answers Prefer on entity changes, failures included, and nowhere else.
        const std::string prefer = request_.headers.get(kHeaderPrefer);
        preferenceApplies_ = (prefer == "return-content" || prefer == "return-no-content") &&
                             m != "GET" && m != "DELETE" &&
                             (t.kind == Target::Kind::Collection || t.kind == Target::Kind::Entity);
        if (m == "GET") return get(t);
        if (m == "POST") return post(t);
        if (m == "PUT") return put(t, false);
        if (m == "MERGE" || m == "PATCH") return put(t, true);
        if (m == "DELETE") return remove(t);
        throw ServiceError(405, "The method '" + m + "' is not allowed here.");
    }

    void setInBatch(bool inBatch) { inBatch_ = inBatch; }

    // withChangeTrace: a refused change carries an inner error with a stack trace, as WCF Data
    // Services answers with verbose errors on, so a client can show where the save failed.
    ServiceError withChangeTrace(const ServiceError& e) const {
        if (e.hasInner() || request_.method == "GET") return e;
        ServiceError out = e;
        const std::string target =
            request_.target.substr(0, std::min<std::size_t>(request_.target.size(), 200));
        out.withInner({e.what(), "Sample.DataServiceException",
                       "   at Sample.Service." + request_.method + "(" + target + ")\r\n" +
                           "   at Sample.Service.execute(ServiceRequest)\r\n" +
                           (inBatch_ ? "   at Sample.Batch.runChangeSet()"
                                     : "   at Sample.HttpFront.handle()")});
        return out;
    }

private:
    // ---- request checks ----

    void checkVersions() {
        if (const std::string* v = request_.headers.find(kHeaderVersion))
            if (versionOf(*v) > 3.0)
                throw badRequest("Request version '" + *v +
                                 "' is not supported for the request payload. The highest version "
                                 "supported is '3.0'.");
        if (const std::string* v = request_.headers.find(kHeaderMaxVersion))
            maxVersion_ = versionOf(*v);
    }

    // A response that needs protocol 2.0 cannot go to a client that accepts only 1.0.
    void requireVersion(double version, const char* why) {
        if (maxVersion_ < version)
            throw badRequest(std::string("Response requires a version of 2.0 or higher (") + why +
                             "), but the MaxDataServiceVersion of the request is lower.");
        responseVersion_ = std::max(responseVersion_, version);
    }

    std::string resolveContentId(const std::string& path) {
        if (!path.starts_with("$") || path.starts_with("$metadata") || path.starts_with("$batch"))
            return path;
        const auto slash = path.find('/');
        const std::string id = path.substr(0, slash);
        auto it = scope_.contentIds.find(id);
        if (it == scope_.contentIds.end()) throw notFound(id);
        return it->second + (slash == std::string::npos ? "" : path.substr(slash));
    }

    const Entity& entity(const EntitySet& set, int key, const std::string& segment) {
        const Entity* e = store_.find(set.name, key);
        if (!e) throw notFound(segment);
        return *e;
    }

    void checkAccess(const EntitySet& set) {
        if (set.requiresLogin && !(scope_.session && scope_.session->loggedIn))
            throw ServiceError(401, "The entity set '" + set.name + "' needs a logged-in session.");
    }

    Target resolve(const std::string& path) {
        Target t;
        const std::vector<Segment> segs = splitPath(path);
        if (segs.empty()) return t;
        const Segment& first = segs[0];
        if (first.name == "$metadata" || first.name == "$batch") {
            if (segs.size() > 1 || first.parens)
                throw notFound(segs.size() > 1 ? segs[1].name : first.name);
            t.kind = first.name == "$metadata" ? Target::Kind::Metadata : Target::Kind::Batch;
            return t;
        }
        if (const FunctionImport* f = functions_.find(first.name)) {
            if (segs.size() > 1)
                throw badRequest("The function import '" + f->name +
                                 "' cannot be followed by further segments.");
            if (first.parens && !first.key.empty())
                throw badRequest("Parameters of '" + f->name + "' go in the query string.");
            t.kind = Target::Kind::Function;
            t.function = f;
            return t;
        }
        const EntitySet* set = model_.entitySet(first.name);
        if (!set) throw notFound(first.name);
        checkAccess(*set);
        t.set = set;
        t.path = set->name;
        if (first.parens) {
            t.kind = Target::Kind::Entity;
            t.key = parseKey(first, *set->type);
            entity(*set, t.key, first.name);
            t.path = entityPath(*set, t.key);
        } else {
            t.kind = Target::Kind::Collection;
        }
        for (std::size_t i = 1; i < segs.size(); ++i) step(t, segs, i);
        return t;
    }

    void step(Target& t, const std::vector<Segment>& segs, std::size_t& i) {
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
                    const Segment& n = segs[++i];
                    const NavigationProperty* nav = type.navigationNamed(n.name);
                    if (!nav)
                        throw badRequest("'" + n.name + "' is not a navigation property of '" +
                                         type.fullName() + "'.");
                    if (i + 1 != segs.size())
                        throw badRequest("Nothing may follow $links/" + n.name + ".");
                    t.kind = Target::Kind::Links;
                    t.ownerSet = t.set;
                    t.ownerKey = t.key;
                    t.navigation = nav;
                    t.set = model_.entitySet(nav->targetSet);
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
                if (const NavigationProperty* nav = type.navigationNamed(s.name)) {
                    const EntitySet& target = *model_.entitySet(nav->targetSet);
                    checkAccess(target);
                    const Entity& owner = entity(*t.set, t.key, s.name);
                    if (nav->toMany) {
                        if (!s.parens) {
                            t.kind = Target::Kind::Collection;
                            t.ownerSet = t.set;
                            t.ownerKey = t.key;
                            t.navigation = nav;
                            t.path += "/" + nav->name;
                            t.set = &target;
                            return;
                        }
                        const int key = parseKey(s, *target.type);
                        const Entity* e = store_.find(target.name, key);
                        if (!e || e->links.at(nav->partner) != std::optional<int>(owner.key))
                            throw notFound(s.name);
                        t.set = &target;
                        t.key = key;
                    } else {
                        if (s.parens)
                            throw badRequest("The navigation property '" + s.name +
                                             "' is single-valued; no key may follow it.");
                        const auto link = owner.links.at(nav->name);
                        if (!link || !store_.find(target.name, *link)) throw notFound(s.name);
                        t.set = &target;
                        t.key = *link;
                    }
                    t.path = entityPath(*t.set, t.key);
                    return;
                }
                const int p = type.indexOf(s.name);
                if (p < 0 || s.parens) throw notFound(s.name);
                t.kind = Target::Kind::Property;
                t.propertyPath = {p};
                t.path += "/" + s.name;
                return;
            }
            case Target::Kind::Property: {
                const Property& p = property(t);
                if (s.name == "$value" && !s.parens && last) {
                    if (p.type == EdmType::Complex)
                        throw badRequest("$value cannot follow the complex property '" + p.name +
                                         "'.");
                    t.kind = Target::Kind::PropertyValue;
                    return;
                }
                if (p.type != EdmType::Complex)
                    throw badRequest("The primitive property '" + p.name +
                                     "' cannot be followed by '" + s.name + "'.");
                const int f = p.complex->indexOf(s.name);
                if (f < 0 || s.parens) throw notFound(s.name);
                t.propertyPath.push_back(f);
                t.path += "/" + s.name;
                return;
            }
            default:
                throw badRequest("The segment '" + s.name +
                                 "' cannot follow the previous segment.");
        }
    }

    const Property& property(const Target& t) const {
        const Property* p = &t.set->type->properties[static_cast<std::size_t>(t.propertyPath[0])];
        for (std::size_t i = 1; i < t.propertyPath.size(); ++i)
            p = &p->complex->properties[static_cast<std::size_t>(t.propertyPath[i])];
        return *p;
    }

    Value propertyValue(const Target& t) const {
        const Entity* e = store_.find(t.set->name, t.key);
        Value v = e->values[static_cast<std::size_t>(t.propertyPath[0])];
        for (std::size_t i = 1; i < t.propertyPath.size(); ++i) {
            if (v.null) return Value::nullOf(property(t).type);
            Value inner = v.fields[static_cast<std::size_t>(t.propertyPath[i])];
            v = inner;
        }
        return v;
    }

    void checkOptions(const Target& t) {
        const auto& s = query_.system;
        const bool collection = t.kind == Target::Kind::Collection;
        for (const char* o :
             {"$filter", "$orderby", "$skip", "$top", "$inlinecount", "$skiptoken"}) {
            if (!s.count(o)) continue;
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
        if (request_.method != "GET")
            for (const auto& [name, value] : s)
                if (name != "$format")
                    throw badRequest("Query option " + name + " can only be used with GET.");
        if (auto f = s.find("$format"); f != s.end() && f->second != "atom" && f->second != "xml")
            throw ServiceError(415, "The $format '" + f->second +
                                        "' is not supported; this service answers in Atom/XML.");
    }

    // ---- reads ----

    ServiceResponse answer(int status, const char* type, std::string body) {
        ServiceResponse r;
        r.status = status;
        commonHeaders(r, responseVersion_ >= 2.0 ? "2.0;" : "1.0;");
        if (type) r.headers.set("Content-Type", type);
        r.body = std::move(body);
        return r;
    }

    Selection selection(const EntityType& type) {
        Selection sel;
        auto it = query_.system.find("$select");
        if (it == query_.system.end()) return sel;
        requireVersion(2.0, "$select");
        sel.all = false;
        std::string_view text = it->second;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(',', start);
            if (end == std::string_view::npos) end = text.size();
            std::string item(text.substr(start, end - start));
            start = end + 1;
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

    ExpandNode expansion(const EntityType& type) {
        ExpandNode root;
        auto it = query_.system.find("$expand");
        if (it == query_.system.end()) return root;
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
                auto& child = node->children[name];
                if (!child) child = std::make_shared<ExpandNode>();
                node = child.get();
                current = model_.entitySet(nav->targetSet)->type;
                p = q + 1;
                if (q == item.size()) break;
            }
            if (end == text.size()) break;
        }
        return root;
    }

    std::vector<const Entity*> collectionRows(const Target& t) {
        std::vector<const Entity*> rows;
        const auto& all = store_.sets.at(t.set->name).rows;
        for (const auto& [k, e] : all) {
            if (t.navigation && e.links.at(t.navigation->partner) != std::optional<int>(t.ownerKey))
                continue;
            rows.push_back(&e);
        }
        return rows;
    }

    struct Page {
        std::vector<const Entity*> rows;
        std::size_t total = 0;
        std::string nextLink;
    };

    Page page(const Target& t, bool allowPaging) {
        Page out;
        const EntityType& type = *t.set->type;
        ExpressionScope scope{model_, store_};
        std::vector<const Entity*> rows = collectionRows(t);
        if (auto f = query_.system.find("$filter"); f != query_.system.end()) {
            Expression filter = Expression::parse(f->second, type, model_);
            if (filter.type() != EdmType::Boolean)
                throw badRequest("The $filter expression must be a Boolean.");
            std::erase_if(rows, [&](const Entity* e) { return !filter.isTrue(*e, scope); });
        }
        out.total = rows.size();
        std::vector<Expression::OrderKey> order;
        if (auto o = query_.system.find("$orderby"); o != query_.system.end())
            order = Expression::parseOrderBy(o->second, type, model_);
        // Precompute the sort values once per row; the key breaks ties, so the order is total.
        std::vector<std::pair<std::vector<Value>, const Entity*>> keyed;
        for (const Entity* e : rows) {
            std::vector<Value> values;
            for (const auto& k : order) values.push_back(k.expression.evaluate(*e, scope));
            keyed.emplace_back(std::move(values), e);
        }
        auto compare = [&](const std::vector<Value>& a, int ka, const std::vector<Value>& b,
                           int kb) {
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
        if (auto s = query_.system.find("$skiptoken"); s != query_.system.end()) {
            auto [values, key] = parseSkipToken(s->second, order);
            std::erase_if(keyed, [&](const auto& r) {
                return compare(r.first, r.second->key, values, key) <= 0;
            });
        }
        std::size_t skip = 0, top = keyed.size();
        if (auto s = query_.system.find("$skip"); s != query_.system.end())
            skip = parseCount("$skip", s->second);
        std::optional<std::size_t> topGiven;
        if (auto s = query_.system.find("$top"); s != query_.system.end())
            top = *(topGiven = parseCount("$top", s->second));
        std::size_t from = std::min(skip, keyed.size());
        std::size_t count = std::min(top, keyed.size() - from);
        bool more = false;
        if (allowPaging && options_.pageSize > 0 && count > options_.pageSize) {
            count = options_.pageSize;
            more = true;
        }
        for (std::size_t i = from; i < from + count; ++i) out.rows.push_back(keyed[i].second);
        if (more) {
            requireVersion(2.0, "server-driven paging");
            const auto& lastRow = keyed[from + count - 1];
            std::string token;
            for (const auto& v : lastRow.first) token += toUriLiteral(v) + ",";
            token += std::to_string(lastRow.second->key);
            std::string link = ctx_.base + t.path + "?";
            for (const auto& [name, value] : query_.order) {
                if (name == "$skip" || name == "$skiptoken" || name == "$top") continue;
                link += urlEscape(name) + "=" + urlEscape(value) + "&";
            }
            if (topGiven) link += "$top=" + std::to_string(*topGiven - count) + "&";
            link += "$skiptoken=" + urlEscape(token);
            out.nextLink = link;
        }
        return out;
    }

    std::pair<std::vector<Value>, int> parseSkipToken(
        const std::string& token, const std::vector<Expression::OrderKey>& order) {
        std::vector<std::string> parts;
        bool quoted = false;
        std::string current;
        for (char c : token) {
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

    ServiceResponse get(const Target& t) {
        switch (t.kind) {
            case Target::Kind::ServiceDoc:
                return answer(200, kTypeXml, writeServiceDocument(ctx_));
            case Target::Kind::Metadata:
                return answer(200, kTypeXml, writeMetadata(model_, functions_));
            case Target::Kind::Collection: {
                const Selection sel = selection(*t.set->type);
                const ExpandNode exp = expansion(*t.set->type);
                Page p = page(t, true);
                FeedPage feed;
                feed.title = t.navigation ? t.navigation->name : t.set->name;
                feed.path = t.path;
                feed.set = t.set;
                feed.entries = p.rows;
                feed.nextLink = p.nextLink;
                if (auto c = query_.system.find("$inlinecount"); c != query_.system.end()) {
                    if (c->second == "allpages") {
                        requireVersion(2.0, "$inlinecount");
                        feed.count = p.total;
                    } else if (c->second != "none") {
                        throw badRequest("Invalid $inlinecount value '" + c->second +
                                         "'; 'allpages' or 'none' is expected.");
                    }
                }
                return answer(200, kTypeFeed, writeFeed(ctx_, feed, sel, exp));
            }
            case Target::Kind::Count: {
                requireVersion(2.0, "$count");
                Page p = page(t, false);
                return answer(200, kTypeText, std::to_string(p.rows.size()));
            }
            case Target::Kind::Entity: {
                const Selection sel = selection(*t.set->type);
                const ExpandNode exp = expansion(*t.set->type);
                ServiceResponse r =
                    answer(200, kTypeEntry,
                           writeEntry(ctx_, *t.set, entity(*t.set, t.key, t.set->name), sel, exp));
                r.resourcePath = t.path;
                return r;
            }
            case Target::Kind::Property: {
                const Property& p = property(t);
                return answer(200, kTypeXml, writeProperty(p.name, p, propertyValue(t)));
            }
            case Target::Kind::PropertyValue: {
                const Value v = propertyValue(t);
                if (v.null) throw notFound("$value");
                if (v.type == EdmType::Binary) return answer(200, kTypeOctets, v.text);
                return answer(200, kTypeText, toPayloadText(v));
            }
            case Target::Kind::Media: {
                const Entity& e = entity(*t.set, t.key, t.set->name);
                return answer(200, e.mediaType.empty() ? kTypeOctets : e.mediaType.c_str(),
                              e.media);
            }
            case Target::Kind::Links: {
                const Entity& owner = entity(*t.ownerSet, t.ownerKey, t.ownerSet->name);
                if (!t.navigation->toMany) {
                    const auto link = owner.links.at(t.navigation->name);
                    if (!link) throw notFound(t.navigation->name);
                    return answer(200, kTypeXml, writeLink(ctx_, *t.set, *link));
                }
                Target c = t;
                c.kind = Target::Kind::Collection;
                std::vector<int> keys;
                for (const Entity* e : collectionRows(c)) keys.push_back(e->key);
                if (t.linkKey) {
                    if (std::find(keys.begin(), keys.end(), *t.linkKey) == keys.end())
                        throw notFound(t.navigation->name);
                    return answer(200, kTypeXml, writeLink(ctx_, *t.set, *t.linkKey));
                }
                std::size_t skip = 0, top = keys.size();
                if (auto s = query_.system.find("$skip"); s != query_.system.end())
                    skip = parseCount("$skip", s->second);
                if (auto s = query_.system.find("$top"); s != query_.system.end())
                    top = parseCount("$top", s->second);
                skip = std::min(skip, keys.size());
                std::vector<int> pageKeys(
                    keys.begin() + static_cast<long>(skip),
                    keys.begin() + static_cast<long>(skip + std::min(top, keys.size() - skip)));
                return answer(200, kTypeXml, writeLinks(ctx_, *t.set, pageKeys));
            }
            default:
                throw ServiceError(405, "GET is not allowed on this resource.");
        }
    }

    // ---- changes ----

    void checkIfMatch(const Target&) {
        const std::string* m = request_.headers.find(kHeaderIfMatch);
        // The model has no concurrency tokens: "*" matches any existing entity, no other tag can.
        if (m && *m != "*")
            throw ServiceError(412,
                               "The etag value in the request header does not match with the "
                               "current etag value of the object.");
    }

    bool mediaContent() const {
        const std::string type = request_.headers.get("Content-Type");
        return type.find("xml") == std::string::npos;
    }

    void requireXml() {
        const std::string type = request_.headers.get("Content-Type");
        if (!type.empty() && type.find("xml") == std::string::npos)
            throw ServiceError(415, "The content type '" + type +
                                        "' is not supported here; an XML document is expected.");
    }

    // referencedEntity resolves a link target: an absolute URI under the root, a path relative
    // to it, or a "$n" reference to an earlier part of the change set.
    std::pair<const EntitySet*, int> referencedEntity(const std::string& href) {
        std::string rel = href;
        if (rel.starts_with("$"))
            rel = resolveContentId(rel);
        else if (const auto scheme = rel.find("://"); scheme != std::string::npos) {
            const auto pathStart = rel.find('/', scheme + 3);
            rel = pathStart == std::string::npos ? "" : rel.substr(pathStart);
        }
        if (rel.starts_with(kRootPath))
            rel = rel.substr(std::string_view(kRootPath).size());
        else if (rel.starts_with("/"))
            throw badRequest("The URI '" + href + "' is not under the service root.");
        const auto segs = splitPath(rel);
        if (segs.size() != 1 || !segs[0].parens)
            throw badRequest("The URI '" + href + "' does not name one entity.");
        const EntitySet* set = model_.entitySet(segs[0].name);
        if (!set) throw notFound(segs[0].name);
        const int key = parseKey(segs[0], *set->type);
        if (!store_.find(set->name, key)) throw notFound(segs[0].name);
        return {set, key};
    }

    struct ResolvedLink {
        const NavigationProperty* navigation;
        int key;
    };

    std::vector<ResolvedLink> resolveBindings(const ParsedEntry& entry) {
        std::vector<ResolvedLink> out;
        for (const auto& b : entry.links) {
            auto [set, key] = referencedEntity(b.href);
            if (set->name != b.navigation->targetSet)
                throw badRequest("The link '" + b.navigation->name + "' must point into '" +
                                 b.navigation->targetSet + "'.");
            out.push_back({b.navigation, key});
        }
        return out;
    }

    void applyBindings(Entity& e, const EntitySet& set, const std::vector<ResolvedLink>& links) {
        for (const auto& l : links) {
            if (l.navigation->toMany)
                store_.find(l.navigation->targetSet, l.key)->links[l.navigation->partner] = e.key;
            else
                e.links[l.navigation->name] = l.key;
        }
        (void)set;
    }

    void checkRequired(const EntityType& type, const Entity& e) {
        for (std::size_t i = 0; i < type.properties.size(); ++i)
            if (!type.properties[i].nullable && e.values[i].null)
                throw badRequest("The property '" + type.properties[i].name +
                                 "' must not be null.");
    }

    ServiceResponse created(const EntitySet& set, const Entity& e) {
        const std::string path = entityPath(set, e.key);
        ServiceResponse r;
        const std::string prefer = request_.headers.get(kHeaderPrefer);
        if (prefer == "return-no-content")
            r = answer(204, nullptr, "");
        else
            r = answer(201, kTypeEntry, writeEntry(ctx_, set, e, Selection{}, ExpandNode{}));
        if (preferenceApplies_) r.headers.set(kHeaderPreferenceApplied, prefer);
        r.headers.set(kHeaderLocation, ctx_.base + path);
        r.resourcePath = path;
        return r;
    }

    ServiceResponse post(const Target& t) {
        if (t.kind == Target::Kind::Links) return postLink(t);
        if (t.kind != Target::Kind::Collection)
            throw ServiceError(
                405,
                "POST is allowed only on entity sets, collections of links, functions and $batch.");
        const EntityType& type = *t.set->type;
        EntityRows& rows = store_.sets.at(t.set->name);
        if (rows.rows.size() >= 100000) throw ServiceError(403, "The entity set is full.");
        Entity e = Store::defaultEntity(type);
        std::vector<ResolvedLink> links;
        if (type.hasStream && mediaContent()) {
            e.media = request_.body;
            e.mediaType = request_.headers.get("Content-Type");
            if (e.mediaType.empty()) e.mediaType = kTypeOctets;
            std::string slug = percentDecode(request_.headers.get(kHeaderSlug), false);
            if (!utf8Valid(slug)) throw badRequest("The Slug header is not UTF-8.");
            e.values[static_cast<std::size_t>(type.indexOf("Name"))] =
                Value::ofString(slug.empty() ? "picture" : slug);
        } else {
            requireXml();
            ParsedEntry entry = readEntry(request_.body, type, model_);
            links = resolveBindings(entry);
            const int keyIndex = type.indexOf(type.key);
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
        applyBindings(stored, *t.set, links);
        return created(*t.set, stored);
    }

    ServiceResponse put(const Target& t, bool merge) {
        switch (t.kind) {
            case Target::Kind::Entity: {
                checkIfMatch(t);
                requireXml();
                const EntityType& type = *t.set->type;
                entity(*t.set, t.key, t.set->name);
                ParsedEntry entry = readEntry(request_.body, type, model_);
                std::vector<ResolvedLink> links = resolveBindings(entry);
                Entity& current = *store_.find(t.set->name, t.key);
                Entity next = current;
                if (!merge) {
                    const Entity defaults = Store::defaultEntity(type);
                    next.values = defaults.values;
                }
                const int keyIndex = type.indexOf(type.key);
                for (const auto& p : entry.properties) {
                    if (p.index == keyIndex) {
                        if (p.value.integer != t.key)
                            throw badRequest("The key property '" + type.key +
                                             "' cannot be changed.");
                        continue;
                    }
                    next.values[static_cast<std::size_t>(p.index)] = p.value;
                }
                next.values[static_cast<std::size_t>(keyIndex)] = Value::ofInt32(t.key);
                checkRequired(type, next);
                current = std::move(next);
                applyBindings(current, *t.set, links);
                if (request_.headers.get(kHeaderPrefer) == "return-content") {
                    ServiceResponse full =
                        answer(200, kTypeEntry,
                               writeEntry(ctx_, *t.set, current, Selection{}, ExpandNode{}));
                    full.headers.set(kHeaderPreferenceApplied, "return-content");
                    full.resourcePath = t.path;
                    return full;
                }
                ServiceResponse r = answer(204, nullptr, "");
                if (preferenceApplies_)
                    r.headers.set(kHeaderPreferenceApplied, request_.headers.get(kHeaderPrefer));
                r.resourcePath = t.path;
                return r;
            }
            case Target::Kind::Property:
            case Target::Kind::PropertyValue: {
                if (merge && t.kind == Target::Kind::PropertyValue)
                    throw ServiceError(405, "MERGE is not allowed on $value.");
                const Property& p = property(t);
                if (t.propertyPath.size() == 1 && p.name == t.set->type->key)
                    throw badRequest("The key property cannot be changed.");
                Value v;
                if (t.kind == Target::Kind::Property) {
                    requireXml();
                    v = readPropertyValue(request_.body, p);
                } else {
                    auto parsed = p.type == EdmType::Binary
                                      ? std::optional<Value>(Value::ofBinary(request_.body))
                                      : fromPayloadText(p.type, request_.body);
                    if (!parsed)
                        throw badRequest("The value is not valid for the property '" + p.name +
                                         "'.");
                    v = *parsed;
                }
                Entity& e = *store_.find(t.set->name, t.key);
                Value* slot = &e.values[static_cast<std::size_t>(t.propertyPath[0])];
                for (std::size_t i = 1; i < t.propertyPath.size(); ++i) {
                    if (slot->null)
                        throw badRequest("The complex property holding '" + p.name + "' is null.");
                    slot = &slot->fields[static_cast<std::size_t>(t.propertyPath[i])];
                }
                *slot = v;
                return answer(204, nullptr, "");
            }
            case Target::Kind::Media: {
                if (merge) throw ServiceError(405, "MERGE is not allowed on a media stream.");
                Entity& e = *store_.find(t.set->name, t.key);
                e.media = request_.body;
                e.mediaType = request_.headers.get("Content-Type");
                if (e.mediaType.empty()) e.mediaType = kTypeOctets;
                return answer(204, nullptr, "");
            }
            case Target::Kind::Links: {
                if (t.navigation->toMany || t.linkKey)
                    throw badRequest(
                        "PUT on $links is allowed only for a single-valued navigation property; "
                        "use POST to add to '" +
                        t.navigation->name + "'.");
                requireXml();
                auto [set, key] = referencedEntity(readUri(request_.body));
                if (set != t.set)
                    throw badRequest("The link must point into '" + t.set->name + "'.");
                store_.find(t.ownerSet->name, t.ownerKey)->links[t.navigation->name] = key;
                return answer(204, nullptr, "");
            }
            default:
                throw ServiceError(
                    405, "The method '" + request_.method + "' is not allowed on this resource.");
        }
    }

    ServiceResponse postLink(const Target& t) {
        if (!t.navigation->toMany || t.linkKey)
            throw badRequest(
                "POST on $links is allowed only for a collection navigation property; use PUT to "
                "set '" +
                t.navigation->name + "'.");
        requireXml();
        auto [set, key] = referencedEntity(readUri(request_.body));
        if (set != t.set) throw badRequest("The link must point into '" + t.set->name + "'.");
        store_.find(set->name, key)->links[t.navigation->partner] = t.ownerKey;
        return answer(204, nullptr, "");
    }

    ServiceResponse remove(const Target& t) {
        switch (t.kind) {
            case Target::Kind::Entity: {
                checkIfMatch(t);
                store_.sets.at(t.set->name).rows.erase(t.key);
                // Links that pointed at the removed entity now point nowhere.
                for (const EntityType* type : model_.entityTypes)
                    for (const auto& nav : type->navigation) {
                        if (nav.toMany || nav.targetSet != t.set->name) continue;
                        for (const auto& s : model_.entitySets)
                            if (s.type == type)
                                for (auto& [k, e] : store_.sets.at(s.name).rows)
                                    if (e.links[nav.name] == std::optional<int>(t.key))
                                        e.links[nav.name].reset();
                    }
                return answer(204, nullptr, "");
            }
            case Target::Kind::Links: {
                Entity& owner = *store_.find(t.ownerSet->name, t.ownerKey);
                if (!t.navigation->toMany) {
                    owner.links[t.navigation->name].reset();
                    return answer(204, nullptr, "");
                }
                if (!t.linkKey)
                    throw badRequest("DELETE on the collection '" + t.navigation->name +
                                     "' needs the key of the link to remove: $links/" +
                                     t.navigation->name + "(key).");
                Entity* target = store_.find(t.set->name, *t.linkKey);
                if (!target ||
                    target->links[t.navigation->partner] != std::optional<int>(t.ownerKey))
                    throw notFound(t.navigation->name);
                target->links[t.navigation->partner].reset();
                return answer(204, nullptr, "");
            }
            case Target::Kind::PropertyValue: {
                const Property& p = property(t);
                if (!p.nullable || t.propertyPath.size() != 1)
                    throw badRequest("The property '" + p.name + "' cannot be set to null.");
                store_.find(t.set->name, t.key)
                    ->values[static_cast<std::size_t>(t.propertyPath[0])] = Value::nullOf(p.type);
                return answer(204, nullptr, "");
            }
            default:
                throw ServiceError(405, "DELETE is not allowed on this resource.");
        }
    }

    // ---- functions ----

    Value argument(const FunctionParameter& p, const std::string& text) {
        auto literal = Expression::literal(text);
        if (!literal)
            throw badRequest("Bad Request - Error in query syntax: '" + text +
                             "' is not a valid value for the parameter '" + p.name + "'.");
        if (literal->null && text == "null") return Value::nullOf(p.type);
        Value v = *literal;
        if (v.type == p.type) return v;
        // Numbers widen; a number written without suffix may stand for any wider numeric type.
        if (isNumeric(v.type) && isNumeric(p.type)) {
            if (isIntegral(p.type) && isIntegral(v.type)) {
                auto checked = fromPayloadText(p.type, toPayloadText(v));
                if (checked) return *checked;
            } else if (!isIntegral(p.type)) {
                if (p.type == EdmType::Decimal &&
                    (v.type == EdmType::Double || v.type == EdmType::Single))
                    throw badRequest("The parameter '" + p.name + "' is an Edm.Decimal; '" + text +
                                     "' is a floating-point literal.");
                auto checked = fromPayloadText(p.type, toPayloadText(v));
                if (checked) return *checked;
            }
        }
        throw badRequest("Bad Request - Error in query syntax: the parameter '" + p.name +
                         "' is of type " + edmTypeName(p.type) + "; '" + text + "' is not.");
    }

    ServiceResponse callFunction(const Target& t) {
        const FunctionImport& f = *t.function;
        if (request_.method != f.httpMethod)
            throw ServiceError(405, "The function import '" + f.name + "' must be called with " +
                                        f.httpMethod + ".");
        for (const auto& [name, value] : query_.system)
            if (name != "$format")
                throw badRequest("Query option " + name +
                                 " cannot be applied to the function import '" + f.name + "'.");
        std::map<std::string, Value> args;
        for (const auto& p : f.parameters) {
            auto it = query_.custom.find(p.name);
            args[p.name] =
                it == query_.custom.end() ? Value::nullOf(p.type) : argument(p, it->second);
        }
        if (!scope_.session) throw ServiceError(500, "No session.");
        FunctionCall call{args, store_, model_, *scope_.session, scope_.setCookies};
        // A handler that fails half-way must not leave half its changes behind. GET functions
        // only read, so only POST ones pay for the copy.
        std::optional<Store> before;
        if (f.httpMethod != "GET") before = store_;
        FunctionResult result;
        try {
            result = f.handler(call);
        } catch (...) {
            if (before) store_ = std::move(*before);
            throw;
        }
        switch (f.shape) {
            case ResultShape::None:
                return answer(204, nullptr, "");
            case ResultShape::Primitive:
            case ResultShape::Complex: {
                if (result.values.empty())
                    throw ServiceError(500, "The function '" + f.name + "' gave no result.");
                Property p{f.name,
                           f.shape == ResultShape::Complex ? EdmType::Complex : f.returnType, true,
                           f.complex, ""};
                return answer(200, kTypeXml, writeProperty(f.name, p, result.values.front()));
            }
            case ResultShape::PrimitiveCollection:
            case ResultShape::ComplexCollection:
                return answer(
                    200, kTypeXml,
                    writeCollection(
                        f.name,
                        f.shape == ResultShape::ComplexCollection ? EdmType::Complex : f.returnType,
                        f.complex, result.values));
            case ResultShape::Entity: {
                const EntitySet& set = *model_.entitySet(f.entitySet);
                if (result.keys.empty()) throw notFound(f.name);
                return answer(200, kTypeEntry,
                              writeEntry(ctx_, set, entity(set, result.keys.front(), f.name),
                                         Selection{}, ExpandNode{}));
            }
            case ResultShape::EntityCollection: {
                const EntitySet& set = *model_.entitySet(f.entitySet);
                FeedPage feed;
                feed.title = f.name;
                feed.path = f.name;
                feed.set = &set;
                for (int k : result.keys) feed.entries.push_back(&entity(set, k, f.name));
                return answer(200, kTypeFeed, writeFeed(ctx_, feed, Selection{}, ExpandNode{}));
            }
        }
        return answer(204, nullptr, "");
    }

    const Model& model_;
    const FunctionTable& functions_;
    const ServiceOptions& options_;
    Store& store_;
    const ServiceRequest& request_;
    RequestScope& scope_;
    WriteContext ctx_;
    Query query_;
    double maxVersion_ = 3.0;
    double responseVersion_ = 1.0;
    bool inBatch_ = false;
    bool preferenceApplies_ = false;
};

}  // namespace

ServiceResponse errorResponse(int status, const std::string& message, const std::string& code) {
    return fromError(ServiceError(status, message, code));
}

Service::Service(const Model& model, const FunctionTable& functions, ServiceOptions options)
    : model_(model), functions_(functions), options_(options) {
    seedSampleData(model_, store_);
}

ServiceResponse Service::execute(const ServiceRequest& request, RequestScope& scope) {
    try {
        return dispatch(request, scope);
    } catch (const ServiceError& e) {
        return fromError(e);
    } catch (const std::bad_alloc&) {
        return errorResponse(413,
                             "The request needs more memory than this service grants one request.");
    } catch (const std::exception& e) {
        // Only a fault of this service lands here; say so instead of hiding it.
        return errorResponse(500, std::string("Internal error: ") + e.what());
    }
}

ServiceResponse Service::dispatch(const ServiceRequest& request, RequestScope& scope) {
    Handler handler(model_, functions_, options_, store_, request, scope);
    handler.setInBatch(scope.inBatch);
    return handler.run(*this);
}

}  // namespace Sample
