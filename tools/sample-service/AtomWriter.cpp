/*
 * Builds the answer documents by appending text to a string, without an XML library. writeFeed and
 * writeEntry open the root with the namespace declarations and leave the content to entryBody,
 * which writes links, expanded entities and properties. Expansion recurses through entryBody and
 * inlineFeed, guided by the ExpandNode tree, while related fetches the rows from the store. Values
 * and messages pass through xmlEscape, but model names are written as they stand and so must
 * already be valid in XML. The store and model are only read.
 */
#include "AtomWriter.h"

#include "Functions.h"
#include "WireNames.h"

namespace Sample {
namespace {

using namespace Wire;

// Starts with a space so that it can follow a tag name directly. Only the root of a feed or entry
// needs it; nested elements inherit the prefixes.
std::string nsDecls() {
    return std::string(" xmlns=\"") + kAtomNs + "\" xmlns:d=\"" + kDataNs + "\" xmlns:m=\"" +
           kMetadataNs + "\"";
}

std::string typeAttribute(const Property& p) {
    if (p.type == EdmType::Complex)
        return std::string(" m:type=\"") + kModelNamespace + "." + p.complex->name + "\"";
    // Clients read a property without m:type as a string, so the attribute is left out.
    if (p.type == EdmType::String) return "";
    return " m:type=\"" + edmTypeName(p.type) + "\"";
}

// propertyElement writes <prefix:Name m:type=..>value</prefix:Name>; prefix "" for the
// default namespace (collection items).
void propertyElement(std::string& out, const std::string& prefix, const Property& p,
                     const Value& v) {
    const std::string tag = prefix.empty() ? p.name : prefix + ":" + p.name;
    // Handled before the type is looked at, so a null complex value writes no fields and a null of
    // another type carries no m:type.
    if (v.null) {
        out += "<" + tag + " m:null=\"true\" />";
        return;
    }
    out += "<" + tag + typeAttribute(p) + ">";
    if (p.type == EdmType::Complex) {
        // Names and values are paired by position, and the loop stops at the shorter list. Nested
        // fields use the same prefix as their parent.
        for (std::size_t i = 0; i < p.complex->properties.size() && i < v.fields.size(); ++i)
            propertyElement(out, prefix, p.complex->properties[i], v.fields[i]);
    } else {
        out += xmlEscape(toPayloadText(v));
    }
    out += "</" + tag + ">";
}

// Properties and navigation properties have separate name sets; the flag picks which one is
// searched. When s.all is true, neither set matters.
bool selected(const Selection& s, const std::string& name, bool navigation) {
    if (s.all) return true;
    return navigation ? s.navigation.count(name) > 0 : s.properties.count(name) > 0;
}

// Used by inlineFeed and entryBody; the definition follows etagOf.
std::string etagAttribute(const EntitySet& set, const Entity& e);

// Declared ahead because it and inlineFeed call each other.
void entryBody(std::string& out, const WriteContext& ctx, const EntitySet& set, const Entity& e,
               const Selection& selection, const ExpandNode& expand);

// Writes an expanded to-many navigation as a feed inside the link. It declares no namespaces and
// no xml:base, since it inherits them from the root, and its relative hrefs resolve against that
// base.
void inlineFeed(std::string& out, const WriteContext& ctx, const EntitySet& set,
                const std::string& title, const std::string& path,
                const std::vector<const Entity*>& entries, const ExpandNode& expand) {
    out += "<feed><id>" + xmlEscape(ctx.base + path) + "</id><title type=\"text\">" +
           xmlEscape(title) + "</title><updated>" + ctx.updated +
           "</updated><link rel=\"self\" title=\"" + xmlEscape(title, true) + "\" href=\"" +
           xmlEscape(path, true) + "\" />";
    // Entries bring their own author element from entryBody, so the feed writes one only when it
    // has no entries.
    if (entries.empty()) out += "<author><name /></author>";
    for (const Entity* e : entries) {
        out += "<entry" + etagAttribute(set, *e) + ">";
        // The caller's selection covers the top level only, so a default Selection shows the
        // expanded entries in full.
        entryBody(out, ctx, set, *e, Selection{}, expand);
        out += "</entry>";
    }
    out += "</feed>";
}

// Finds the entities that a navigation property leads to. The pointers refer to rows inside the
// store, so they hold only while those rows stay in place. An unknown target set gives an empty
// result.
std::vector<const Entity*> related(const WriteContext& ctx, const EntitySet& set, const Entity& e,
                                   const NavigationProperty& nav) {
    std::vector<const Entity*> out;
    (void)set;
    auto rows = ctx.store.sets.find(nav.targetSet);
    if (rows == ctx.store.sets.end()) return out;
    if (!nav.toMany) {
        auto link = e.links.find(nav.name);
        // A to-one link is stored on e itself as the target's key. A missing link, an empty one,
        // or a key without a row gives an empty result.
        if (link != e.links.end() && link->second) {
            auto r = rows->second.rows.find(*link->second);
            if (r != rows->second.rows.end()) out.push_back(&r->second);
        }
        return out;
    }
    // A to-many link is not stored on e: the target rows point back through the partner property.
    // For an entity with key 1, this picks the rows whose partner link holds 1; an empty link does
    // not match. The whole target set is scanned for each expanded entity.
    for (const auto& [key, row] : rows->second.rows) {
        auto link = row.links.find(nav.partner);
        if (link != row.links.end() && link->second == e.key) out.push_back(&row);
    }
    return out;
}

// Writes only the children of an entry. The callers write the <entry> tag, because a root entry
// needs namespaces and an inline one does not.
void entryBody(std::string& out, const WriteContext& ctx, const EntitySet& set, const Entity& e,
               const Selection& selection, const ExpandNode& expand) {
    const EntityType& type = *set.type;
    const std::string path = entityPath(set, e.key);
    out += "<id>" + xmlEscape(ctx.base + path) + "</id>";
    out +=
        std::string("<category term=\"") + type.fullName() + "\" scheme=\"" + kSchemeNs + "\" />";
    out +=
        "<link rel=\"edit\" title=\"" + type.name + "\" href=\"" + xmlEscape(path, true) + "\" />";
    if (type.hasStream)
        out += "<link rel=\"edit-media\" title=\"" + type.name + "\" href=\"" +
               xmlEscape(path, true) + "/$value\" />";
    for (const auto& nav : type.navigation) {
        auto child = expand.children.find(nav.name);
        // An expanded navigation property is written even if the selection leaves it out.
        if (!selected(selection, nav.name, true) && child == expand.children.end()) continue;
        out += std::string("<link rel=\"") + kRelatedNs + nav.name + "\" type=\"" +
               (nav.toMany ? kLinkFeed : kLinkEntry) + "\"";
        if (ctx.navigationTitles) out += " title=\"" + nav.name + "\"";
        out += " href=\"" + xmlEscape(path, true) + "/" + nav.name + "\"";
        // Without expansion the link is closed at once and only tells the client where to fetch
        // the related data.
        if (child == expand.children.end()) {
            out += " />";
            continue;
        }
        // The target set must exist in the model, because the result is dereferenced directly.
        const EntitySet& target = *ctx.model.entitySet(nav.targetSet);
        std::vector<const Entity*> rows = related(ctx, set, e, nav);
        // For a to-one navigation without a target, m:inline stays empty, which tells the client
        // that the link was expanded and leads nowhere.
        out += "><m:inline>";
        if (nav.toMany) {
            inlineFeed(out, ctx, target, nav.name, path + "/" + nav.name, rows, *child->second);
        } else if (!rows.empty()) {
            out += "<entry" + etagAttribute(target, *rows.front()) + ">";
            entryBody(out, ctx, target, *rows.front(), Selection{}, *child->second);
            out += "</entry>";
        }
        out += "</m:inline></link>";
    }
    out += "<title /><updated>" + ctx.updated + "</updated><author><name /></author>";
    // Collected in a separate string because its place depends on hasStream: inside content for a
    // plain entry, after it for a media entry.
    std::string properties = "<m:properties>";
    for (std::size_t i = 0; i < type.properties.size(); ++i) {
        if (!selected(selection, type.properties[i].name, false)) continue;
        // e.values runs parallel to type.properties, so it needs a value at each index, including
        // those of unselected properties.
        propertyElement(properties, "d", type.properties[i], e.values[i]);
    }
    properties += "</m:properties>";
    if (type.hasStream) {
        // A media link entry: the content points at the stream, the properties stand beside it.
        out += "<content type=\"" +
               xmlEscape(e.mediaType.empty() ? kTypeOctets : e.mediaType, true) + "\" src=\"" +
               xmlEscape(path, true) + "/$value\" />" + properties;
    } else {
        out += "<content type=\"application/xml\">" + properties + "</content>";
    }
}

const char* csdlNamespace(CsdlVersion v) {
    switch (v) {
        case CsdlVersion::V2006:
            return kCsdl2006;
        case CsdlVersion::V2007:
            return kCsdl2007;
        case CsdlVersion::V2008:
            return kCsdl2008;
    }
    // Reached only for a value outside the named enumerators.
    return kCsdl2008;
}

}  // namespace

// Makes text fit for element content, or for a double-quoted attribute value when attribute is
// true. Input that is not valid UTF-8 is repaired rather than refused, so the output stays
// readable XML.
std::string xmlEscape(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // Only an attribute value would be ended by a double quote.
                out += attribute ? "&quot;" : "\"";
                break;
            // A CR would be folded into LF by every XML reader; written as a reference it survives.
            case '\r':
                out += "&#xD;";
                break;
            case '\n':
                // XML readers turn a literal line break or tab in an attribute into a space; a
                // character reference keeps it.
                out += attribute ? "&#xA;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#x9;" : "\t";
                break;
            default: {
                // XML 1.0 cannot carry the other C0 controls at all, and a document must be
                // UTF-8: both become U+FFFD (echoed request text may hold anything).
                if (c < 0x20) {
                    out += "\xEF\xBF\xBD";
                    break;
                }
                if (c < 0x80) {
                    out += static_cast<char>(c);
                    break;
                }
                // The lead byte gives the sequence length: E2 82 AC has n = 3 and is copied whole.
                // A stray continuation byte such as 82 gets n = 1 and is replaced.
                const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (n > 1 && i + n <= text.size() && utf8Valid(text.substr(i, n))) {
                    out.append(text.substr(i, n));
                    // The loop adds the last step, so i moves past n bytes in total. After a bad
                    // byte it moves on by one, so a sequence cut short, E2 82 at the end, gives
                    // two replacement characters.
                    i += n - 1;
                } else {
                    out += "\xEF\xBF\xBD";
                }
            }
        }
    }
    return out;
}

// Relative to the service root, as in Products(5). Callers put ctx.base in front where an absolute
// address is needed.
std::string entityPath(const EntitySet& set, int key) {
    return set.name + "(" + std::to_string(key) + ")";
}

// Writes the page in the order count, feed header, entries, next link. page.set is dereferenced
// only in the entry loop, so it must be set when there are entries.
std::string writeFeed(const WriteContext& ctx, const FeedPage& page, const Selection& selection,
                      const ExpandNode& expand) {
    std::string out = kXmlDecl;
    out += "<feed xml:base=\"" + xmlEscape(ctx.base, true) + "\"" + nsDecls() + ">";
    // The test is for presence, not for the number, so a count of 0 is still written.
    if (page.count) out += "<m:count>" + std::to_string(*page.count) + "</m:count>";
    out += "<id>" + xmlEscape(ctx.base + page.path) + "</id><title type=\"text\">" +
           xmlEscape(page.title) + "</title><updated>" + ctx.updated +
           "</updated><link rel=\"self\" title=\"" + xmlEscape(page.title, true) + "\" href=\"" +
           xmlEscape(page.path, true) + "\" />";
    if (page.entries.empty()) out += "<author><name /></author>";
    for (const Entity* e : page.entries) {
        out += "<entry" + etagAttribute(*page.set, *e) + ">";
        entryBody(out, ctx, *page.set, *e, selection, expand);
        out += "</entry>";
    }
    if (!page.nextLink.empty())
        out += "<link rel=\"next\" href=\"" + xmlEscape(page.nextLink, true) + "\" />";
    out += "</feed>";
    return out;
}

// A weak tag built from the version: version 3 gives W/"3". It is empty when the type has no
// concurrency control.
std::string etagOf(const EntityType& type, const Entity& entity) {
    if (!type.concurrency) return {};
    return "W/\"" + std::to_string(entity.version) + "\"";
}

namespace {

std::string etagAttribute(const EntitySet& set, const Entity& e) {
    const std::string etag = etagOf(*set.type, e);
    // The tag contains quotes, so they must be escaped: W/"3" becomes m:etag="W/&quot;3&quot;".
    return etag.empty() ? std::string() : " m:etag=\"" + xmlEscape(etag, true) + "\"";
}

}  // namespace

// The selection applies to this entity; entities reached through expand are written in full.
std::string writeEntry(const WriteContext& ctx, const EntitySet& set, const Entity& entity,
                       const Selection& selection, const ExpandNode& expand) {
    std::string out = kXmlDecl;
    out += "<entry xml:base=\"" + xmlEscape(ctx.base, true) + "\"" + nsDecls() +
           etagAttribute(set, entity) + ">";
    entryBody(out, ctx, set, entity, selection, expand);
    out += "</entry>";
    return out;
}

// Each collection href is just the set name, which clients resolve against xml:base.
std::string writeServiceDocument(const WriteContext& ctx) {
    std::string out = kXmlDecl;
    out += "<service xml:base=\"" + xmlEscape(ctx.base, true) + "\" xmlns=\"" + kAppNs +
           "\" xmlns:atom=\"" + kAtomNs + "\"><workspace><atom:title>Default</atom:title>";
    for (const auto& set : ctx.model.entitySets)
        out += "<collection href=\"" + set.name + "\"><atom:title>" + set.name +
               "</atom:title></collection>";
    out += "</workspace></service>";
    return out;
}

// Describes the model in one schema: entity types, complex types and associations first, then the
// container with its sets and function imports. These refer to one another by name, so the names
// in the model must agree.
std::string writeMetadata(const Model& model, const FunctionTable& functions) {
    std::string out = kXmlDeclStandalone;
    out += std::string("<edmx:Edmx Version=\"1.0\" xmlns:edmx=\"") + kEdmxNs + "\">";
    out += std::string("<edmx:DataServices xmlns:m=\"") + kMetadataNs +
           "\" m:DataServiceVersion=\"2.0\">";
    out += std::string("<Schema Namespace=\"") + kModelNamespace + "\" xmlns:d=\"" + kDataNs +
           "\" xmlns:m=\"" + kMetadataNs + "\" xmlns=\"" + csdlNamespace(model.csdl) + "\">";
    // Shared by entity and complex types. Complex types are qualified with the model namespace,
    // the same form that typeAttribute writes.
    auto property = [](const Property& p) {
        std::string s =
            "<Property Name=\"" + p.name + "\" Type=\"" +
            (p.type == EdmType::Complex ? std::string(kModelNamespace) + "." + p.complex->name
                                        : edmTypeName(p.type)) +
            "\" Nullable=\"" + (p.nullable ? "true" : "false") + "\"";
        // Facets are already attribute text, such as Scale="4", and are copied unescaped.
        if (!p.facets.empty()) s += " " + p.facets;
        return s + " />";
    };
    for (const EntityType* t : model.entityTypes) {
        // A key consists of exactly one property.
        out += "<EntityType Name=\"" + t->name + "\"" +
               (t->hasStream ? " m:HasStream=\"true\"" : "") + "><Key><PropertyRef Name=\"" +
               t->key + "\" /></Key>";
        for (const auto& p : t->properties) out += property(p);
        for (const auto& n : t->navigation)
            out += "<NavigationProperty Name=\"" + n.name + "\" Relationship=\"" + kModelNamespace +
                   "." + n.association + "\" FromRole=\"" + n.fromRole + "\" ToRole=\"" + n.toRole +
                   "\" />";
        out += "</EntityType>";
    }
    for (const ComplexType* c : model.complexTypes) {
        out += "<ComplexType Name=\"" + c->name + "\">";
        for (const auto& p : c->properties) out += property(p);
        out += "</ComplexType>";
    }
    // The role names must equal the FromRole and ToRole of the navigation properties above, since
    // that is how a client finds the ends.
    for (const auto& a : model.associations) {
        out += "<Association Name=\"" + a.name + "\"><End Type=\"" + kModelNamespace + "." +
               a.fromType + "\" Role=\"" + a.fromRole + "\" Multiplicity=\"" + a.fromMultiplicity +
               "\" /><End Type=\"" + kModelNamespace + "." + a.toType + "\" Role=\"" + a.toRole +
               "\" Multiplicity=\"" + a.toMultiplicity + "\" /></Association>";
    }
    out += std::string("<EntityContainer Name=\"") + kContainerName +
           "\" m:IsDefaultEntityContainer=\"true\">";
    for (const auto& s : model.entitySets)
        out += "<EntitySet Name=\"" + s.name + "\" EntityType=\"" + s.type->fullName() + "\" />";
    // The list is walked again because the container binds each association's roles to entity
    // sets; the set reuses the association's name.
    for (const auto& a : model.associations)
        out += "<AssociationSet Name=\"" + a.name + "\" Association=\"" + kModelNamespace + "." +
               a.name + "\"><End Role=\"" + a.fromRole + "\" EntitySet=\"" + a.fromSet +
               "\" /><End Role=\"" + a.toRole + "\" EntitySet=\"" + a.toSet +
               "\" /></AssociationSet>";
    for (const auto& f : functions.all()) {
        out += "<FunctionImport Name=\"" + f.name + "\"";
        const std::string r = f.returnTypeText();
        // An empty text means there is no result to describe, so the attribute is left out.
        if (!r.empty()) out += " ReturnType=\"" + r + "\"";
        if (!f.entitySet.empty()) out += " EntitySet=\"" + f.entitySet + "\"";
        out += " m:HttpMethod=\"" + f.httpMethod + "\"";
        if (f.parameters.empty()) {
            out += " />";
            continue;
        }
        out += ">";
        for (const auto& p : f.parameters)
            out += "<Parameter Name=\"" + p.name + "\" Type=\"" + edmTypeName(p.type) +
                   "\" Mode=\"In\" />";
        out += "</FunctionImport>";
    }
    out += "</EntityContainer></Schema></edmx:DataServices></edmx:Edmx>";
    return out;
}

// Messages may contain request text, so they are escaped like data. The inner error is written
// only when the exception carries one.
std::string writeError(const ServiceError& error) {
    std::string out = kXmlDecl;
    out += std::string("<m:error xmlns:m=\"") + kMetadataNs + "\"><m:code>" +
           xmlEscape(error.code()) + "</m:code><m:message xml:lang=\"en-US\">" +
           xmlEscape(error.what()) + "</m:message>";
    if (error.hasInner()) {
        const InnerError& in = error.inner();
        out += "<m:innererror><m:message>" + xmlEscape(in.message) + "</m:message><m:type>" +
               xmlEscape(in.type) + "</m:type><m:stacktrace>" + xmlEscape(in.stacktrace) +
               "</m:stacktrace></m:innererror>";
    }
    out += "</m:error>";
    return out;
}

// Works on a copy of the property because the element name may differ from the model's, for
// example for a function result.
std::string writeProperty(const std::string& name, const Property& property, const Value& value) {
    Property p = property;
    p.name = name;
    std::string element;
    propertyElement(element, "d", p, value);
    // The root element carries the namespace declarations: insert them after the name.
    const std::size_t at = 2 + 1 + name.size();
    // For Price the offset is 2 + 1 + 5 = 8, just behind <d:Price. That position also fits the
    // null form, where m:null follows the name.
    element.insert(at, std::string(" xmlns:d=\"") + kDataNs + "\" xmlns:m=\"" + kMetadataNs + "\"");
    return std::string(kXmlDecl) + element;
}

// The data namespace is the default here, so the items need no prefix. An empty collection is a
// single self-closed element.
std::string writeCollection(const std::string& name, EdmType itemType, const ComplexType* complex,
                            const std::vector<Value>& items) {
    std::string out = kXmlDecl;
    out += "<" + name + " xmlns=\"" + kDataNs + "\" xmlns:m=\"" + kMetadataNs + "\"";
    if (items.empty()) return out + " />";
    out += ">";
    Property p{"element", itemType, true, complex, ""};
    for (const auto& v : items) propertyElement(out, "", p, v);
    return out + "</" + name + ">";
}

// The addresses are absolute and keep the order of keys. With no keys, the links element is empty.
std::string writeLinks(const WriteContext& ctx, const EntitySet& set,
                       const std::vector<int>& keys) {
    std::string out = kXmlDecl;
    out += std::string("<links xmlns=\"") + kDataNs + "\">";
    for (int k : keys) out += "<uri>" + xmlEscape(ctx.base + entityPath(set, k)) + "</uri>";
    return out + "</links>";
}

// Writes a single address, in the same form that readUri accepts.
std::string writeLink(const WriteContext& ctx, const EntitySet& set, int key) {
    return std::string(kXmlDecl) + "<uri xmlns=\"" + kDataNs + "\">" +
           xmlEscape(ctx.base + entityPath(set, key)) + "</uri>";
}

}  // namespace Sample
