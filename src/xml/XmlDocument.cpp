// The XML document service over libxml2; the streaming reader has a file of its own.
#include "xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdint>
#include <cstring>

#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/LibXmlSupport.h"
#include "xml/TextEncoding.h"
#include "xml/XmlStreamReader.h"

namespace OData::Xml {

namespace {

using namespace Libxml2;

// Stateless deleters add no size to a unique_ptr, and unique_ptr does not call them for a null
// handle, so a failed libxml2 creation needs no extra check before cleanup.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct ParserFree {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};

// Move-only owners of the libxml2 handles.
using DocHolder = std::unique_ptr<xmlDoc, DocFree>;
using ContextHolder = std::unique_ptr<xmlXPathContext, ContextFree>;
using ObjectHolder = std::unique_ptr<xmlXPathObject, ObjectFree>;
using ParserHolder = std::unique_ptr<xmlParserCtxt, ParserFree>;

// No network, no DTD loading, no entity substitution, whitespace-only text between elements
// dropped (libxml2 keeps it when it is the only content of an element, so a leaf value of one
// blank stays). XML_PARSE_HUGE stays off: its depth and size limits guard against hostile input.
// The parser always reads the UTF-8 that XmlInput made and checked, so the declaration's
// encoding is ignored.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                             XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_IGNORE_ENC;

const xmlChar* xml(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}
const char* chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

// fromXml converts libxml2's UTF-8. Names and most values of real documents are ASCII, which
// widens without decoding; anything else goes through the strict converter.
std::u16string fromXml(const xmlChar* text) {
    // libxml2 leaves absent names, prefixes and contents null; they read as empty text here, which
    // lets callers pass such fields unchecked.
    if (!text) return {};
    size_t length = 0;
    bool ascii = true;
    for (; text[length]; ++length) ascii = ascii && text[length] < 0x80;
    if (!ascii) return fromUtf8(std::string_view(chars(text), length));
    // Each byte is below 0x80 at this point, so byte and UTF-16 unit have the same value and the
    // range constructor merely widens.
    return std::u16string(text, text + length);
}

// Appends in place so that building a qualified name needs no temporary string per part. The scan
// stops at the first non-ASCII byte, and then the whole text, not just the rest, goes through
// fromXml.
void appendXml(std::u16string& out, const xmlChar* text) {
    if (!text) return;
    const xmlChar* p = text;
    while (*p && *p < 0x80) ++p;
    if (*p) {
        out += fromXml(text);
        return;
    }
    out.append(text, p);
}

// nextCodePoint decodes one code point of the UTF-8 text libxml2 has already validated.
char32_t nextCodePoint(const xmlChar*& p) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For C3 A9, extra is 1 and the mask 0x1F, so cp starts at 3 and becomes (3 << 6) | 0x29 =
    // 0xE9.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    // The continuation test also stops at the terminating zero, so p cannot run past the end of
    // the string.
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) cp = (cp << 6) | (*p++ & 0x3F);
    return cp;
}

// matchPrefix compares the UTF-8 text with the start of `text` and consumes what matched;
// it compares without converting, as this runs for every node a walk visits.
bool matchPrefix(const xmlChar* utf8, std::u16string_view& text) {
    // Absent text counts as an empty prefix: it matches and consumes nothing. sameText therefore
    // handles null itself.
    if (!utf8) return true;
    size_t i = 0;
    const xmlChar* p = utf8;
    while (*p) {
        if (i >= text.size()) return false;
        if (*p < 0x80) {
            if (text[i] != *p) return false;
            ++p;
            ++i;
            continue;
        }
        char32_t cp = nextCodePoint(p);
        // Code points above the basic plane take two UTF-16 units. U+1F600 less 0x10000 is 0xF600,
        // whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00; both must
        // match.
        if (cp >= 0x10000) {
            if (i + 1 >= text.size()) return false;
            cp -= 0x10000;
            if (text[i] != char16_t(0xD800 + (cp >> 10)) ||
                text[i + 1] != char16_t(0xDC00 + (cp & 0x3FF)))
                return false;
            i += 2;
        } else {
            if (text[i] != char16_t(cp)) return false;
            ++i;
        }
    }
    // The caller's view moves only after a complete match; each failing return above leaves it as
    // it was.
    text.remove_prefix(i);
    return true;
}

// Equality is a prefix match that leaves nothing over: "Id" against "IdRef" matches as a prefix,
// but "Ref" remains and the result is false.
bool sameText(const xmlChar* utf8, std::u16string_view text) {
    if (!utf8) return text.empty();
    return matchPrefix(utf8, text) && text.empty();
}

// sameQualifiedName: "prefix:name" as written equals `qualified`.
bool sameQualifiedName(const xmlChar* prefix, const xmlChar* name, std::u16string_view qualified) {
    if (prefix && *prefix) {
        // The colon check separates a prefix from a longer one that starts alike. With prefix "m",
        // "m:type" leaves ":type" and goes on, while "ma:type" leaves "a:type" and is refused.
        if (!matchPrefix(prefix, qualified) || qualified.empty() || qualified[0] != u':')
            return false;
        qualified.remove_prefix(1);
    }
    return sameText(name, qualified);
}

// ElementTest matches elements by namespace and local name. The elements of one document
// share a few namespace records, so the answer for the last record seen is kept.
class ElementTest {
public:
    // The test keeps views, not copies, so the strings behind both arguments must outlive it.
    ElementTest(std::u16string_view namespaceUri, std::u16string_view localName)
        : namespaceUri_(namespaceUri), localName_(localName) {}

    bool operator()(const xmlNode* node) {
        if (node->type != XML_ELEMENT_NODE) return false;
        // An empty local name accepts elements of any name in the namespace. The name is compared
        // first, so the namespace is looked at just for elements that pass.
        if (!localName_.empty() && !sameText(node->name, localName_)) return false;
        const xmlNs* ns = node->ns;
        // An element without a namespace record matches an empty namespace URI; an empty URI is
        // thus "no namespace", not a wildcard like the empty local name.
        if (!ns) return namespaceUri_.empty();
        // Records are compared by address, which is cheaper than comparing URIs. The remembered
        // answer holds while the document's records stay in place, so use one test for one
        // document and for one walk.
        if (ns != lastNs_) {
            lastNs_ = ns;
            lastMatch_ = sameText(ns->href, namespaceUri_);
        }
        return lastMatch_;
    }

private:
    std::u16string_view namespaceUri_;
    std::u16string_view localName_;
    const xmlNs* lastNs_ = nullptr;
    bool lastMatch_ = false;
};

std::u16string qualifiedName(const xmlChar* prefix, const xmlChar* name) {
    std::u16string result;
    if (prefix && *prefix) {
        appendXml(result, prefix);
        result.push_back(u':');
    }
    appendXml(result, name);
    return result;
}

// A value without references is one text node and is read directly. An empty value has no
// children: libxml2 then returns null for the joined string, which fromXml turns into empty text.
// The joined string is a fresh allocation that this function has to free.
std::u16string attributeValue(const xmlAttr* attribute) {
    const xmlNode* value = attribute->children;
    if (value && !value->next && value->type == XML_TEXT_NODE) return fromXml(value->content);
    xmlChar* joined = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::u16string result = fromXml(joined);
    xmlFree(joined);
    return result;
}

std::string_view view(const xmlChar* text) {
    return text ? std::string_view(chars(text)) : std::string_view();
}

// Installed on each XPath context so that libxml2 does not print evaluation errors to its default
// output; the failure still shows as a null result in evaluate.
void silentXPathError(void*, xmlErrorPtr) {}

// dropBlankText removes whitespace-only text beside other nodes, which libxml2's own blank
// removal leaves in places (before a comment, after an entity reference); the only child of an
// element is its value and stays exactly as written.
void dropBlankText(xmlNode* top) {
    xmlNode* node = top->children;
    while (node) {
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // The successor is worked out before the node may be freed, by climbing until an ancestor
        // has a next sibling. Reaching `top` means the walk is done. Taking the next node from a
        // freed one would read released memory.
        xmlNode* climb = node;
        while (climb != top && !climb->next) climb = climb->parent;
        xmlNode* next = climb == top ? nullptr : climb->next;
        // The sibling test is what protects values: in <a> </a> the blank has no neighbour and
        // stays, while in <a> <!--x--></a> it has a next sibling and goes.
        if (node->type == XML_TEXT_NODE && (node->prev || node->next) &&
            isBlank(view(node->content))) {
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
        node = next;
    }
}

// A document type declaration that declares entities is refused outright: no OData payload
// needs one, and refusing it is the sure guard against entity expansion and external entities.
struct ParseGuard {
    bool refused = false;
};

// Replaces the SAX handler that would record the entity, so the declaration is not stored. The
// parser context arrives as the callback's user data, and its _private field leads to the
// ParseGuard that loadUtf8 placed there. The flag records the refusal independently of what the
// stopped parser reports.
void refuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    static_cast<ParseGuard*>(parser->_private)->refused = true;
    xmlStopParser(parser);
}

// Unparsed (NDATA) entities come through a separate SAX callback, so they need their own route to
// the same refusal.
void refuseUnparsedEntity(void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                          const xmlChar*) {
    refuseEntityDeclaration(context, nullptr, 0, nullptr, nullptr, nullptr);
}

// Doing nothing here replaces libxml2's default handler, which could load the external DTD subset.
// A document that merely names a DTD is therefore still accepted.
void ignoreExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

}  // namespace

// Owns the compiled form of one expression. The pointer stays null when compilation fails, and
// XPath::compiled turns that into an error; freeing null does nothing.
struct CompiledXPath {
    xmlXPathCompExpr* expression = nullptr;
    ~CompiledXPath() { xmlXPathFreeCompExpr(expression); }
};

// Member order matters: members are destroyed in reverse, so the XPath context goes before the
// document it points into. The state lives on the heap at a fixed address, because the document's
// _private field points back to it.
struct DocumentState {
    DocHolder doc;
    ContextHolder context;
    // UTF-8 copies of the bound prefixes: libxml2 keeps only pointers to them.
    std::vector<std::pair<std::string, std::string>> namespaces;
    std::once_flag numbered;
};

// DocumentAccess reaches the backend side of the service's handles, for this file only.
struct DocumentAccess {
    static DocumentState* state(const XmlDocument& document) { return document.impl_.get(); }
    static XmlNode node(void* node, const XmlDocument* document) { return XmlNode(node, document); }
};

namespace {

// Finds the state from a bare node through the back pointer that loadUtf8 stores in the document,
// so a node can run a query without going through its XmlDocument.
DocumentState* implOf(const void* node) {
    if (!node) return nullptr;
    auto* doc = static_cast<const xmlNode*>(node)->doc;
    return doc ? static_cast<DocumentState*>(doc->_private) : nullptr;
}

std::vector<XmlNode> evaluate(DocumentState* impl, xmlNode* start, const XPath& path,
                              const XmlDocument* owner) {
    std::vector<XmlNode> result;
    if (!impl || !impl->context) return result;
    // Compiling comes first, so an expression with bad syntax throws before the document is
    // numbered or the context touched.
    xmlXPathCompExpr* compiled = path.compiled().expression;
    // Numbering the elements once lets every node-set sort in document order cheaply; readers
    // that only walk never pay for it.
    std::call_once(impl->numbered, [impl] { xmlXPathOrderDocElems(impl->doc.get()); });
    xmlXPathContext* context = impl->context.get();
    // One context serves all queries on the document, so the start node must be set before each
    // evaluation; otherwise a relative path would run from the previous query's node.
    context->node = start;
    ObjectHolder object(xmlXPathCompiledEval(compiled, context));
    // An expression the document cannot answer (an unbound prefix) is a failing call.
    if (!object) throw ComError{HResult::Fail};
    // Expressions that yield a number, string or boolean, such as count(*), give an empty list and
    // no error. The same goes for a node-set without storage.
    if (object->type != XPATH_NODESET || !object->nodesetval) return result;
    xmlNodeSet* set = object->nodesetval;
    result.reserve(static_cast<size_t>(set->nodeNr));
    for (int i = 0; i < set->nodeNr; ++i)
        result.push_back(DocumentAccess::node(set->nodeTab[i], owner));
    return result;
}

}  // namespace

XmlDocument loadUtf8(std::string_view bytes, const std::u16string_view* originalText) {
    initialiseOnce();
    // The text for an exception is built on demand, so a successful load does not pay for a copy
    // or conversion of the whole document.
    auto text = [&] { return originalText ? std::u16string(*originalText) : fromUtf8(bytes); };
    // xmlCtxtReadMemory takes its length as an int; this bound keeps the cast below from changing
    // the value.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw Exception(Message::InvalidXml, text());
    // The optional lets construction sit inside the try block while the input itself lives on
    // through the parse, which reads from its view.
    std::optional<XmlInput> input;
    try {
        input.emplace(bytes, originalText != nullptr);
    } catch (Exception& refused) {
        // The refusal keeps its own message; just the stack trace is replaced with the document
        // text before the same exception travels on.
        refused.stacktrace = text();
        throw;
    }
    ParserHolder parser(xmlNewParserCtxt());
    if (!parser || !parser->sax) throw Exception(Message::DomCreation);
    ParseGuard guard;
    // The guard is a local that the callbacks reach through the parser, so it must be in place
    // before the read starts. The SAX table belongs to this parser context, so the replaced
    // handlers affect this parse alone.
    parser->_private = &guard;
    parser->sax->entityDecl = refuseEntityDeclaration;
    parser->sax->unparsedEntityDecl = refuseUnparsedEntity;
    parser->sax->resolveEntity = resolveNothing;
    parser->sax->externalSubset = ignoreExternalSubset;
    parser->sax->serror = stopAtFatalError;
    std::string_view utf8 = input->utf8();
    DocHolder doc(xmlCtxtReadMemory(parser.get(), utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, "UTF-8", ParseOptions));
    // Any one of these signs rejects the document: no tree, a refused entity declaration, a
    // well-formedness error, or no root element.
    if (!doc || guard.refused || !parser->wellFormed || !xmlDocGetRootElement(doc.get()))
        throw Exception(Message::InvalidXml, text());

    // Runs before the XPath context exists and before any XmlNode is handed out, so nothing can
    // still point to the nodes it frees.
    dropBlankText(reinterpret_cast<xmlNode*>(doc.get()));

    XmlDocument document;
    DocumentState* impl = DocumentAccess::state(document);
    impl->context.reset(xmlXPathNewContext(doc.get()));
    if (!impl->context) throw Exception(Message::DomCreation);
    impl->context->error = silentXPathError;
    // The back pointer has to be set before the move below empties the local holder. Returning the
    // document moves the unique_ptr, not the state, so the pointer stays valid.
    doc->_private = impl;
    impl->doc = std::move(doc);
    return document;
}

XPath::XPath(std::u16string expression) : expression_(std::move(expression)) {}

// Defined here because destroying the unique_ptr member needs the complete CompiledXPath type.
XPath::~XPath() = default;

// Compiles on first use and keeps the result, so an XPath held for long is parsed once. A failed
// compilation is remembered too: later calls throw the same Fail without compiling again.
const CompiledXPath& XPath::compiled() const {
    std::call_once(once_, [this] {
        initialiseOnce();
        compiled_ = std::make_unique<CompiledXPath>();
        compiled_->expression = xmlXPathCompile(xml(toUtf8(expression_).c_str()));
    });
    if (!compiled_->expression) throw ComError{HResult::Fail};
    return *compiled_;
}

NodeType XmlNode::type() const {
    if (!node_) return NodeType::None;
    // The number is carried over unchanged, so the values of NodeType have to agree with libxml2's
    // xmlElementType.
    return static_cast<NodeType>(static_cast<const xmlNode*>(node_)->type);
}

std::u16string XmlNode::name() const {
    if (!node_) return {};
    auto* node = static_cast<const xmlNode*>(node_);
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return qualifiedName(node->ns ? node->ns->prefix : nullptr, node->name);
        case XML_ATTRIBUTE_NODE: {
            // An xmlAttr begins with the same fields as an xmlNode, up to and including its
            // namespace, so the type can be checked before the cast.
            auto* attribute = reinterpret_cast<const xmlAttr*>(node);
            return qualifiedName(attribute->ns ? attribute->ns->prefix : nullptr, attribute->name);
        }
        case XML_TEXT_NODE:
            return u"#text";
        case XML_CDATA_SECTION_NODE:
            return u"#cdata-section";
        case XML_COMMENT_NODE:
            return u"#comment";
        default:
            return fromXml(node->name);
    }
}

std::u16string XmlNode::localName() const {
    if (!node_) return {};
    auto* node = static_cast<const xmlNode*>(node_);
    // Nodes other than elements and attributes have no prefix to strip, so they answer as name()
    // does, for instance "#text".
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return name();
    return fromXml(node->name);
}

std::u16string XmlNode::namespaceUri() const {
    if (!node_) return {};
    auto* node = static_cast<const xmlNode*>(node_);
    if (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE) return {};
    // Works for attributes as well, since the namespace field sits at the same place in both
    // structures.
    return node->ns ? fromXml(node->ns->href) : std::u16string();
}

std::u16string XmlNode::text() const {
    if (!node_) return {};
    auto* node = static_cast<const xmlNode*>(node_);
    // A leaf's single text child is by far the common case; read it without a copy of the tree.
    if (node->type == XML_ELEMENT_NODE && node->children && !node->children->next &&
        node->children->type == XML_TEXT_NODE)
        return fromXml(node->children->content);
    if (node->type == XML_ELEMENT_NODE && !node->children) return {};
    // With several children, or for other node types, libxml2 joins the content of the whole
    // subtree: <a>x<b>y</b></a> gives "xy". The buffer is the caller's to free.
    xmlChar* content = xmlNodeGetContent(node);
    std::u16string result = fromXml(content);
    xmlFree(content);
    return result;
}

// Compares the name as written in the document, prefix included, and does not resolve namespaces:
// "m:type" is not found where the document binds another prefix to the same URI. An attribute with
// an empty value returns an empty string, distinct from nullopt for a missing one.
std::optional<std::u16string> XmlNode::attribute(std::u16string_view qualifiedName) const {
    if (!node_) return std::nullopt;
    auto* node = static_cast<const xmlNode*>(node_);
    if (node->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (sameQualifiedName(a->ns ? a->ns->prefix : nullptr, a->name, qualifiedName))
            return attributeValue(a);
    }
    // Namespace declarations are attributes as written, as the document component shows them.
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
        // For xmlns:m the parser stores the prefix "m", so the query "xmlns:m" matches with
        // "xmlns" as its prefix. A default declaration has a null prefix and answers to plain
        // "xmlns".
        bool match = ns->prefix ? sameQualifiedName(xml("xmlns"), ns->prefix, qualifiedName)
                                : qualifiedName == u"xmlns";
        if (match) return fromXml(ns->href);
    }
    return std::nullopt;
}

std::u16string XmlNode::requireAttribute(std::u16string_view qualifiedName) const {
    std::optional<std::u16string> value = attribute(qualifiedName);
    // Missing is an error, empty is not: an attribute written as "" is returned as an empty
    // string.
    if (!value) throw ComError{HResult::Pointer};
    return std::move(*value);
}

std::vector<std::pair<std::u16string, std::u16string>> XmlNode::attributes() const {
    std::vector<std::pair<std::u16string, std::u16string>> result;
    if (!node_) return result;
    auto* node = static_cast<const xmlNode*>(node_);
    if (node->type != XML_ELEMENT_NODE) return result;
    // Both lists are counted first so that the result is allocated once. Namespace declarations
    // come before the ordinary attributes, each group in the parser's order.
    size_t count = 0;
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) ++count;
    for (const xmlAttr* a = node->properties; a; a = a->next) ++count;
    result.reserve(count);
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next)
        result.emplace_back(qualifiedName(ns->prefix ? xml("xmlns") : nullptr,
                                          ns->prefix ? ns->prefix : xml("xmlns")),
                            fromXml(ns->href));
    for (const xmlAttr* a = node->properties; a; a = a->next)
        result.emplace_back(qualifiedName(a->ns ? a->ns->prefix : nullptr, a->name),
                            attributeValue(a));
    return result;
}

// Delivers the same entries in the same order as attributes(), but as UTF-8 views without building
// UTF-16 strings. A null or non-element node adds nothing.
void XmlNode::collectAttributes(AttributeTable::Builder& builder) const {
    auto* node = static_cast<const xmlNode*>(node_);
    if (!node || node->type != XML_ELEMENT_NODE) return;
    auto utf8 = [](const xmlChar* text) {
        return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
    };
    for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) {
        if (ns->prefix && *ns->prefix) {
            builder.addUtf8("xmlns", utf8(ns->prefix), utf8(ns->href));
        } else {
            builder.addUtf8({}, "xmlns", utf8(ns->href));
        }
    }
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        std::string_view prefix = a->ns ? utf8(a->ns->prefix) : std::string_view();
        const xmlNode* value = a->children;
        if (!value || (!value->next && value->type == XML_TEXT_NODE)) {
            builder.addUtf8(prefix, utf8(a->name), value ? utf8(value->content) : "");
            continue;
        }
        // Entity references and the like: the parser joins the parts.
        std::unique_ptr<xmlChar, void (*)(void*)> joined(
            xmlNodeListGetString(a->doc, a->children, 1), [](void* p) { xmlFree(p); });
        builder.addUtf8(prefix, utf8(a->name), utf8(joined.get()));
    }
}

std::vector<XmlNode> XmlNode::children() const {
    std::vector<XmlNode> result;
    if (!node_) return result;
    // Lists child nodes of every type, text and comments included; childElements is the filtered
    // form. Attributes are not among an element's children.
    for (xmlNode* c = static_cast<xmlNode*>(node_)->children; c; c = c->next)
        result.push_back(DocumentAccess::node(c, document_));
    return result;
}

XmlNode XmlNode::firstChild() const {
    if (!node_) return {};
    // A null child gives an empty node, so a loop over firstChild and nextSibling ends when the
    // node tests false.
    return XmlNode(static_cast<xmlNode*>(node_)->children, document_);
}

XmlNode XmlNode::nextSibling() const {
    if (!node_) return {};
    return XmlNode(static_cast<xmlNode*>(node_)->next, document_);
}

std::vector<XmlNode> XmlNode::select(const XPath& path) const {
    if (!node_) return {};
    return evaluate(implOf(node_), static_cast<xmlNode*>(node_), path, document_);
}

XmlNode XmlNode::selectFirst(const XPath& path) const {
    // Evaluates the full path and then takes the first node in the list, so it costs as much as
    // select.
    std::vector<XmlNode> nodes = select(path);
    return nodes.empty() ? XmlNode() : nodes.front();
}

bool XmlNode::isElement(std::u16string_view namespaceUri, std::u16string_view localName) const {
    return node_ && ElementTest(namespaceUri, localName)(static_cast<const xmlNode*>(node_));
}

std::vector<XmlNode> XmlNode::childElements(std::u16string_view namespaceUri,
                                            std::u16string_view localName) const {
    std::vector<XmlNode> result;
    if (!node_) return result;
    ElementTest matches(namespaceUri, localName);
    for (xmlNode* c = static_cast<xmlNode*>(node_)->children; c; c = c->next) {
        if (matches(c)) result.push_back(DocumentAccess::node(c, document_));
    }
    return result;
}

// A new document has a state but no tree, and a moved-from one has no state at all. The accessors
// check both and then return empty results.
XmlDocument::XmlDocument() : impl_(std::make_unique<DocumentState>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&& other) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept = default;

XmlNode XmlDocument::root() const {
    if (!impl_ || !impl_->doc) return {};
    return XmlNode(xmlDocGetRootElement(impl_->doc.get()), this);
}

std::vector<XmlNode> XmlDocument::children() const {
    std::vector<XmlNode> result;
    if (!impl_ || !impl_->doc) return result;
    for (xmlNode* c = impl_->doc->children; c; c = c->next) result.push_back(XmlNode(c, this));
    return result;
}

std::vector<XmlNode> XmlDocument::select(const XPath& path) const {
    if (!impl_ || !impl_->doc) return {};
    // Starts at the document node above the root element, so a relative path such as "feed" names
    // the root itself.
    return evaluate(impl_.get(), reinterpret_cast<xmlNode*>(impl_->doc.get()), path, this);
}

XmlNode XmlDocument::selectFirst(const XPath& path) const {
    std::vector<XmlNode> nodes = select(path);
    return nodes.empty() ? XmlNode() : nodes.front();
}

namespace {

// walkElements visits the elements below `top` in document order, without recursion so that
// nesting depth costs no stack; `visit` returns false to stop.
template <typename Visit>
void walkElements(xmlNode* top, Visit visit) {
    xmlNode* node = top->children;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) {
            if (!visit(node)) return;
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        // Climbs to the nearest ancestor that has a next sibling. Coming back to `top` ends the
        // walk, so siblings of `top` are not visited.
        while (node && !node->next) {
            node = node->parent;
            if (node == top) return;
        }
        if (node) node = node->next;
    }
}

}  // namespace

std::vector<XmlNode> XmlDocument::descendants(std::u16string_view namespaceUri,
                                              std::u16string_view localName) const {
    std::vector<XmlNode> result;
    if (!impl_ || !impl_->doc) return result;
    ElementTest matches(namespaceUri, localName);
    // The walk starts from the document node, so the root element is tested as well.
    walkElements(reinterpret_cast<xmlNode*>(impl_->doc.get()), [&](xmlNode* node) {
        if (matches(node)) result.push_back(XmlNode(node, this));
        return true;
    });
    return result;
}

XmlNode XmlDocument::firstDescendant(std::u16string_view namespaceUri,
                                     std::u16string_view localName) const {
    XmlNode found;
    if (!impl_ || !impl_->doc) return found;
    ElementTest matches(namespaceUri, localName);
    walkElements(reinterpret_cast<xmlNode*>(impl_->doc.get()), [&](xmlNode* node) {
        if (!matches(node)) return true;
        found = XmlNode(node, this);
        return false;
    });
    return found;
}

std::vector<XmlNode> XmlDocument::firstDescendants(
    const std::vector<std::u16string_view>& namespaceUris, std::u16string_view localName) const {
    // Slot i belongs to namespaceUris[i], and a slot without a match stays an empty node. Each URI
    // gets its own test, and with it its own remembered namespace record.
    std::vector<XmlNode> found(namespaceUris.size());
    if (!impl_ || !impl_->doc) return found;
    std::vector<ElementTest> tests;
    for (std::u16string_view uri : namespaceUris) tests.emplace_back(uri, localName);
    size_t missing = tests.size();
    walkElements(reinterpret_cast<xmlNode*>(impl_->doc.get()), [&](xmlNode* node) {
        for (size_t i = 0; i < tests.size(); ++i) {
            // A filled slot is skipped, which keeps the first match in document order. The loop
            // does not stop at a match, so a URI listed twice fills both slots from the same
            // element.
            if (found[i] || !tests[i](node)) continue;
            found[i] = XmlNode(node, this);
            --missing;
        }
        // Stops as soon as each slot is filled. With three URIs of which two occur, missing stays
        // at 1 and the whole tree is walked.
        return missing > 0;
    });
    return found;
}

void XmlDocument::setSelectionNamespaces(
    const std::vector<std::pair<std::u16string, std::u16string>>& ns) {
    if (!impl_ || !impl_->context) throw ComError{HResult::Fail};
    xmlXPathContext* context = impl_->context.get();
    // The new list replaces the old one: prefixes bound by an earlier call are gone afterwards,
    // and a path that still uses them fails in evaluate.
    xmlXPathRegisteredNsCleanup(context);
    impl_->namespaces.clear();
    for (const auto& [prefix, uri] : ns)
        impl_->namespaces.emplace_back(toUtf8(prefix), toUtf8(uri));
    for (const auto& [prefix, uri] : impl_->namespaces) {
        if (xmlXPathRegisterNs(context, xml(prefix.c_str()), xml(uri.c_str())) != 0)
            throw ComError{HResult::Fail};
    }
}

// The streaming parser reads every document, so the outline is streamed too.
void readOutlineEvents(std::string_view utf8, StreamHandler& handler) {
    readStream(utf8, handler);
}

}  // namespace OData::Xml
