/*
 * Parses a request body into a libxml2 tree, checks it against the model and copies what it needs
 * into plain values. The three public readers share one path: load parses and rejects the
 * document, the root element is checked, and readValue converts each property element. readValue
 * and readComplex call each other, so complex properties can nest. Tree nodes belong to the local
 * Doc, so results are copied out before the reader returns. Rejections are thrown, so a caller
 * does not receive a half-read result.
 */
#include "AtomReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {
namespace {

using namespace Wire;

// Deleter that frees the whole tree. Node pointers taken from a Doc dangle once it is destroyed.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// In bytes: 8388608. A body of exactly this size is still accepted.
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

// The size checks run before the parser sees the body, and the document checks run after it.
// Callers can rely on a root element being present.
Doc load(std::string_view body) {
    if (body.empty()) throw badRequest("The request body is empty; an XML document is expected.");
    if (body.size() > kMaxBody) throw ServiceError(413, "The request body is too large.");
    // No network, no DTD loading, no entity substitution: a request document is data only.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The limit above keeps the size within int, so the cast cannot overflow. The bytes need no
    // terminating zero because the length is passed.
    Doc doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, options));
    if (!doc) throw badRequest("The request body is not well-formed XML.");
    // The options keep an external DTD from being loaded, but a DOCTYPE written in the body still
    // parses and shows up here as intSubset.
    if (doc->intSubset || doc->extSubset)
        throw badRequest("Document type declarations are not accepted.");
    if (!xmlDocGetRootElement(doc.get())) throw badRequest("The request body has no root element.");
    return doc;
}

// Compares the namespace URI and the local name, so the prefix a client chose does not matter. A
// null node or an element without a namespace gives false.
bool is(const xmlNode* n, const char* ns, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::string_view(reinterpret_cast<const char*>(n->ns->href)) == ns &&
           std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

bool inNs(const xmlNode* n, const char* ns) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::string_view(reinterpret_cast<const char*>(n->ns->href)) == ns;
}

// Local name without the prefix: <d:Price> gives "Price". The node must be an element.
std::string name(const xmlNode* n) {
    return reinterpret_cast<const char*>(n->name);
}

// nullopt means the attribute is absent; an attribute that is present but empty gives an empty
// string. Without ns, only an attribute in no namespace matches.
std::optional<std::string> attribute(const xmlNode* n, const char* attr, const char* ns = nullptr) {
    xmlChar* v = ns ? xmlGetNsProp(n, reinterpret_cast<const xmlChar*>(attr),
                                   reinterpret_cast<const xmlChar*>(ns))
                    : xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(attr));
    if (!v) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(v));
    // libxml2 hands out a newly allocated copy, which has to be released with xmlFree once s holds
    // the text.
    xmlFree(v);
    return s;
}

// text of an element with only text content; an element child there is an error.
std::string textOf(const xmlNode* n, const std::string& what) {
    // A value can be split over several nodes, for example by CDATA or a comment, so the pieces
    // are joined: 12<!-- x -->3 gives "123". Whitespace is kept.
    std::string out;
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += reinterpret_cast<const char*>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            throw badRequest("The value of '" + what + "' must be text, not markup.");
        } else if (c->type == XML_ENTITY_REF_NODE) {
            // References are left unexpanded by the parse options, so skipping such a node would
            // silently drop part of the value.
            throw badRequest("Entity references are not accepted.");
        }
    }
    return out;
}

// Declared ahead because readComplex needs it for its fields.
Value readValue(const xmlNode* n, const Property& p);

// Reads a number out of facet text written as XML attributes: with Precision="19" Scale="4",
// asking for Scale gives 4, as atoi stops at the closing quote. Returns -1 when the facet is
// absent.
int facet(const std::string& facets, const char* name) {
    const std::string key = std::string(name) + "=\"";
    const auto at = facets.find(key);
    if (at == std::string::npos) return -1;
    return std::atoi(facets.c_str() + at + key.size());
}

// fitsFacets: a Decimal(precision, scale) holds at most precision - scale integer digits and
// scale fraction digits, as the store column would.
bool fitsFacets(const Value& v, const Property& p) {
    // A property lacking either facet is not restricted.
    const int precision = facet(p.facets, "Precision"), scale = facet(p.facets, "Scale");
    if (precision < 0 || scale < 0) return true;
    std::string digits = v.decimal.toString();
    if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
    const auto point = digits.find('.');
    std::string whole = digits.substr(0, point);
    // Leading zeros take no integer digit. For "0" the search finds nothing, and std::min turns
    // npos into the full length, so whole becomes empty.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // With precision 5 and scale 2, 123.40 fits (3 integer digits, 1 fraction digit after
    // trimming), while 1234 fails because only 3 integer digits are left.
    return static_cast<int>(whole.size()) <= precision - scale &&
           static_cast<int>(fraction.size()) <= scale;
}

// Fields are stored by position, in step with p.complex->properties. Each starts as null, so a
// nullable field that the request omits stays null.
Value readComplex(const xmlNode* n, const Property& p) {
    Value v = Value::nullOf(EdmType::Complex);
    v.null = false;
    for (const auto& f : p.complex->properties) v.fields.push_back(Value::nullOf(f.type));
    std::vector<bool> seen(p.complex->properties.size(), false);
    for (const xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE) {
            const std::string t = c->content ? reinterpret_cast<const char*>(c->content) : "";
            // Indentation between the field elements is accepted; other text is an error.
            if (t.find_first_not_of(" \t\r\n") != std::string::npos)
                throw badRequest("Text is not allowed directly inside the complex property '" +
                                 p.name + "'.");
            continue;
        }
        if (c->type != XML_ELEMENT_NODE) continue;
        if (!inNs(c, kDataNs))
            throw badRequest("The element '" + name(c) + "' is not in the data namespace.");
        const int i = p.complex->indexOf(name(c));
        if (i < 0)
            throw badRequest("The property '" + name(c) + "' does not exist on type '" +
                             std::string(kModelNamespace) + "." + p.complex->name + "'.");
        // A separate flag is needed because a field given as null looks the same in v.fields as
        // one not given.
        if (seen[static_cast<std::size_t>(i)])
            throw badRequest("The property '" + name(c) + "' is given twice.");
        seen[static_cast<std::size_t>(i)] = true;
        v.fields[static_cast<std::size_t>(i)] =
            readValue(c, p.complex->properties[static_cast<std::size_t>(i)]);
    }
    // Runs after the loop because fields may come in any order.
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (!seen[i] && !p.complex->properties[i].nullable)
            throw badRequest("The property '" + p.complex->properties[i].name + "' must be given.");
    return v;
}

// Checks the metadata attributes first, then converts the content. An element that is merely empty
// is not null: its empty text goes to fromPayloadText like other text.
Value readValue(const xmlNode* n, const Property& p) {
    const auto isNull = attribute(n, "null", kMetadataNs);
    if (isNull && *isNull != "true" && *isNull != "false")
        throw badRequest("m:null of '" + p.name + "' must be true or false.");
    // m:type is optional, but when given it must match the model exactly, even on a null value.
    // Complex types are compared with their namespace-qualified name.
    if (const auto declared = attribute(n, "type", kMetadataNs)) {
        const std::string expected = p.type == EdmType::Complex
                                         ? std::string(kModelNamespace) + "." + p.complex->name
                                         : edmTypeName(p.type);
        if (*declared != expected)
            throw badRequest("The property '" + p.name + "' is of type '" + expected +
                             "'; the request gives '" + *declared + "'.");
    }
    // A null element must be truly empty: even a single space counts as content.
    if (isNull && *isNull == "true") {
        if (!p.nullable) throw badRequest("The property '" + p.name + "' must not be null.");
        for (const xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE ||
                (c->type == XML_TEXT_NODE && c->content && *c->content))
                throw badRequest("The property '" + p.name + "' is marked null but has content.");
        return Value::nullOf(p.type);
    }
    if (p.type == EdmType::Complex) return readComplex(n, p);
    const std::string text = textOf(n, p.name);
    auto v = fromPayloadText(p.type, text);
    // Facets can be checked only on a value that parsed; a failed parse falls through to the next
    // check. Both messages quote at most 100 bytes of the value.
    if (v && p.type == EdmType::Decimal && !fitsFacets(*v, p))
        throw badRequest("The value '" + text.substr(0, 100) +
                         "' does not fit the precision and scale of '" + p.name + "'.");
    if (!v)
        throw badRequest("The value '" + text.substr(0, 100) + "' is not valid for the property '" +
                         p.name + "' of type '" + edmTypeName(p.type) + "'.");
    return *v;
}

}  // namespace

// Collects only what the request gives. Unlike readComplex, it does not report missing
// non-nullable properties, so the caller has to decide what an omission means.
ParsedEntry readEntry(std::string_view body, const EntityType& type, const Model& model) {
    (void)model;
    Doc doc = load(body);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!is(root, kAtomNs, "entry"))
        throw badRequest("An Atom entry is expected as the root element.");
    ParsedEntry out;
    const xmlNode* properties = nullptr;
    for (const xmlNode* c = root->children; c; c = c->next) {
        // The type is checked only on a category with the data services scheme. Other categories
        // are ignored, and an entry without one is accepted.
        if (is(c, kAtomNs, "category")) {
            const auto scheme = attribute(c, "scheme");
            const auto term = attribute(c, "term");
            if (scheme && *scheme == kSchemeNs && term && *term != type.fullName())
                throw badRequest("The entry is of type '" + *term + "'; '" + type.fullName() +
                                 "' is expected here.");
        } else if (is(c, kAtomNs, "content")) {
            for (const xmlNode* p = c->children; p; p = p->next)
                if (is(p, kMetadataNs, "properties")) properties = p;
        } else if (is(c, kMetadataNs, "properties")) {
            // Media link entries carry their properties beside the content.
            properties = c;
        } else if (is(c, kAtomNs, "link")) {
            const auto rel = attribute(c, "rel");
            // Links with other relations, such as edit or self, are skipped.
            if (!rel || !rel->starts_with(kRelatedNs)) continue;
            const std::string navName = rel->substr(std::string_view(kRelatedNs).size());
            const NavigationProperty* nav = type.navigationNamed(navName);
            if (!nav)
                throw badRequest("The navigation property '" + navName +
                                 "' does not exist on type '" + type.fullName() + "'.");
            // Tested before href so that a deep insert gets its own message.
            for (const xmlNode* i = c->children; i; i = i->next)
                if (is(i, kMetadataNs, "inline"))
                    throw ServiceError(
                        400, "Inline entries (deep insert) are not supported by this service.");
            const auto href = attribute(c, "href");
            if (!href || href->empty()) throw badRequest("The link '" + navName + "' has no href.");
            // The href is stored unresolved. Several links to the same navigation property are
            // kept in document order.
            out.links.push_back({nav, *href});
        }
    }
    // An entry without m:properties is valid and may consist of links alone.
    if (!properties) return out;
    std::vector<bool> seen(type.properties.size(), false);
    for (const xmlNode* c = properties->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (!inNs(c, kDataNs))
            throw badRequest("The element '" + name(c) + "' is not in the data namespace.");
        const int i = type.indexOf(name(c));
        if (i < 0)
            throw badRequest("The property '" + name(c) + "' does not exist on type '" +
                             type.fullName() + "'.");
        if (seen[static_cast<std::size_t>(i)])
            throw badRequest("The property '" + name(c) + "' is given twice.");
        seen[static_cast<std::size_t>(i)] = true;
        // The index refers to type.properties, and updates keep the order of the document.
        out.properties.push_back({i, readValue(c, type.properties[static_cast<std::size_t>(i)])});
    }
    return out;
}

std::string readUri(std::string_view body) {
    Doc doc = load(body);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!is(root, kDataNs, "uri"))
        throw badRequest(std::string("A <uri> element in the namespace '") + kDataNs +
                         "' is expected.");
    std::string text = textOf(root, "uri");
    const auto b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) throw badRequest("The <uri> element is empty.");
    // Trims both ends: for "\n  Products(1)\n" b is 3 and the last character is at 13, so 11
    // characters are returned.
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// The root must carry the property's exact name. The value then passes the same type, null and
// facet checks as one inside an entry.
Value readPropertyValue(std::string_view body, const Property& property) {
    Doc doc = load(body);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!is(root, kDataNs, property.name.c_str()))
        throw badRequest("The element <" + property.name + "> in the data namespace is expected.");
    return readValue(root, property);
}

}  // namespace Sample
