// The XML document service over MSXML 6 (Msxml2.DOMDocument.6.0), the Windows backend. This is
// the only file that includes the MSXML headers; it answers exactly as the libxml2 backend does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the MSXML header relies on its types.
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/ComHolder.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStreamReader.h"

namespace OData::Xml {

namespace {

// The SDK headers of mingw-w64 name MSXML 6 nowhere; its identifiers are fixed by the component.
constexpr CLSID DomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
constexpr IID DomDocument2Interface = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Bstr owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text)
        : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                   static_cast<UINT>(text.size()))) {
        if (!value_) throw ComError{HResult::Fail};
    }
    ~Bstr() { SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const { return value_; }
    BSTR* out() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::u16string text() const {
        if (!value_) return {};
        return std::u16string(reinterpret_cast<const char16_t*>(value_), SysStringLen(value_));
    }
    bool equals(std::u16string_view other) const {
        UINT length = value_ ? SysStringLen(value_) : 0;
        return length == other.size() &&
               std::equal(other.begin(), other.end(), reinterpret_cast<const char16_t*>(value_));
    }

private:
    BSTR value_ = nullptr;
};

// Variant owns one VARIANT.
class Variant {
public:
    Variant() { VariantInit(&value_); }
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* out() {
        VariantClear(&value_);
        return &value_;
    }
    std::u16string text() const {
        if (value_.vt != VT_BSTR || !value_.bstrVal) return {};
        return std::u16string(reinterpret_cast<const char16_t*>(value_.bstrVal),
                              SysStringLen(value_.bstrVal));
    }

private:
    VARIANT value_;
};

void check(HRESULT result) {
    if (FAILED(result)) throw ComError{HResult::Fail};
}

// ensureCom joins the calling thread to COM once. A thread the host already joined to another
// apartment keeps it (RPC_E_CHANGED_MODE): the document object lives in either.
void ensureCom() {
    thread_local struct Joined {
        HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ~Joined() {
            if (SUCCEEDED(result)) CoUninitialize();
        }
    } joined;
}

bool isBlank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
    });
}

DOMNodeType typeOf(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    return type;
}

std::u16string valueOf(IXMLDOMNode* node) {
    Variant value;
    node->get_nodeValue(value.out());
    return value.text();
}

Com<IXMLDOMNode> firstChildOf(IXMLDOMNode* node) {
    Com<IXMLDOMNode> child;
    node->get_firstChild(child.out());
    return child;
}

Com<IXMLDOMNode> nextSiblingOf(IXMLDOMNode* node) {
    Com<IXMLDOMNode> sibling;
    node->get_nextSibling(sibling.out());
    return sibling;
}

// isXmlDeclaration: MSXML keeps the declaration as a processing instruction of the document;
// the libxml2 backend, like the XML data model, has no such node.
bool isXmlDeclaration(IXMLDOMNode* node) {
    if (typeOf(node) != NODE_PROCESSING_INSTRUCTION) return false;
    Bstr name;
    node->get_nodeName(name.out());
    return name.equals(u"xml");
}

// dropBlankText removes whitespace-only text beside other nodes, as the libxml2 backend does;
// the only child of an element is its value and stays exactly as written. The parser keeps all
// whitespace (preserveWhiteSpace), since MSXML would drop a value of blanks with the rest.
void dropBlankText(IXMLDOMNode* top) {
    std::vector<Com<IXMLDOMNode>> pending;
    pending.emplace_back(top);
    top->AddRef();
    while (!pending.empty()) {
        Com<IXMLDOMNode> parent = std::move(pending.back());
        pending.pop_back();
        std::vector<Com<IXMLDOMNode>> children;
        for (Com<IXMLDOMNode> c = firstChildOf(parent.get()); c;) {
            Com<IXMLDOMNode> next = nextSiblingOf(c.get());
            children.push_back(std::move(c));
            c = std::move(next);
        }
        for (Com<IXMLDOMNode>& c : children) {
            DOMNodeType type = typeOf(c.get());
            if (type == NODE_ELEMENT) {
                pending.push_back(std::move(c));
            } else if (type == NODE_TEXT && children.size() > 1 && isBlank(valueOf(c.get()))) {
                Com<IXMLDOMNode> removed;
                check(parent->removeChild(c.get(), removed.out()));
            }
        }
    }
}

}  // namespace

// CompiledXPath: the expression as the BSTR every evaluation hands MSXML.
struct CompiledXPath {
    BSTR expression = nullptr;
    ~CompiledXPath() { SysFreeString(expression); }
};

// Entry is what an XmlNode points at: one node reference the document keeps alive until it
// goes, since MSXML hands out a new reference for every navigation.
struct NodeEntry {
    Com<IXMLDOMNode> node;
    struct DocumentState* state;
};

struct DocumentState {
    Com<IXMLDOMDocument2> doc;
    std::deque<NodeEntry> entries;

    NodeEntry* keep(Com<IXMLDOMNode> node) {
        if (!node) return nullptr;
        entries.push_back({std::move(node), this});
        return &entries.back();
    }
};

// DocumentAccess reaches the backend side of the service's handles, for this file only.
struct DocumentAccess {
    static DocumentState* state(const XmlDocument& document) { return document.impl_.get(); }
    static XmlNode node(NodeEntry* entry, const XmlDocument* document) {
        return entry ? XmlNode(entry, document) : XmlNode();
    }
    static NodeEntry* entry(const XmlNode& node) { return static_cast<NodeEntry*>(node.node_); }
};

namespace {

IXMLDOMNode* domOf(const XmlNode& node) {
    NodeEntry* entry = DocumentAccess::entry(node);
    return entry ? entry->node.get() : nullptr;
}

XmlNode wrap(const XmlNode& relative, Com<IXMLDOMNode> node, const XmlDocument* owner) {
    NodeEntry* entry = DocumentAccess::entry(relative);
    return DocumentAccess::node(entry->state->keep(std::move(node)), owner);
}

std::vector<XmlNode> listOf(DocumentState* state, IXMLDOMNodeList* list, const XmlDocument* owner) {
    std::vector<XmlNode> result;
    long length = 0;
    check(list->get_length(&length));
    result.reserve(static_cast<size_t>(length));
    for (long i = 0; i < length; ++i) {
        Com<IXMLDOMNode> item;
        check(list->get_item(i, item.out()));
        result.push_back(DocumentAccess::node(state->keep(std::move(item)), owner));
    }
    return result;
}

std::vector<XmlNode> evaluate(DocumentState* state, IXMLDOMNode* start, const XPath& path,
                              const XmlDocument* owner) {
    BSTR expression = path.compiled().expression;
    Com<IXMLDOMNodeList> list;
    // An expression the document cannot answer (an unbound prefix) is a failing call.
    if (start->selectNodes(expression, list.out()) != S_OK || !list) throw ComError{HResult::Fail};
    return listOf(state, list.get(), owner);
}

// ElementTest matches elements by namespace and local name, as the libxml2 backend's does.
bool matchesElement(IXMLDOMNode* node, std::u16string_view namespaceUri,
                    std::u16string_view localName) {
    if (typeOf(node) != NODE_ELEMENT) return false;
    if (!localName.empty()) {
        Bstr name;
        node->get_baseName(name.out());
        if (!name.equals(localName)) return false;
    }
    Bstr uri;
    node->get_namespaceURI(uri.out());
    return uri.equals(namespaceUri);
}

// walkElements visits the elements below `top` in document order without recursion; `visit`
// returns false to stop.
template <typename Visit>
void walkElements(IXMLDOMNode* top, Visit visit) {
    std::vector<Com<IXMLDOMNode>> path;
    Com<IXMLDOMNode> node = firstChildOf(top);
    while (node || !path.empty()) {
        if (!node) {
            node = nextSiblingOf(path.back().get());
            path.pop_back();
            continue;
        }
        if (typeOf(node.get()) == NODE_ELEMENT) {
            if (!visit(node)) return;
            Com<IXMLDOMNode> child = firstChildOf(node.get());
            if (child) {
                path.push_back(std::move(node));
                node = std::move(child);
                continue;
            }
        }
        node = nextSiblingOf(node.get());
    }
}

std::u16string qualifiedNameOf(IXMLDOMNode* node) {
    Bstr name;
    node->get_nodeName(name.out());
    return name.text();
}

// appendText adds the text and character data below `node`, in document order: the text of an
// element as the libxml2 backend gives it (comments and instructions hold none of it).
void appendText(std::u16string& out, IXMLDOMNode* node) {
    for (Com<IXMLDOMNode> c = firstChildOf(node); c; c = nextSiblingOf(c.get())) {
        DOMNodeType type = typeOf(c.get());
        if (type == NODE_TEXT || type == NODE_CDATA_SECTION) {
            out += valueOf(c.get());
        } else if (type == NODE_ELEMENT) {
            appendText(out, c.get());
        }
    }
}

bool declaresNamespace(std::u16string_view name) {
    return name == u"xmlns" || name.starts_with(u"xmlns:");
}

// defaultDeclaration: the default namespace an element declares, when the attribute map could
// not give it: the element's own namespace when it has no prefix, else the namespace axis.
std::optional<std::u16string> defaultDeclaration(IXMLDOMNode* node) {
    Bstr prefix;
    node->get_prefix(prefix.out());
    if (prefix.equals(u"")) {
        Bstr uri;
        node->get_namespaceURI(uri.out());
        return uri.text();
    }
    Com<IXMLDOMNode> declared;
    if (node->selectSingleNode(Bstr(u"namespace::*[name()='']").get(), declared.out()) != S_OK ||
        !declared)
        return std::nullopt;
    return valueOf(declared.get());
}

// attributesOf: every attribute as written, namespace declarations first, as libxml2 keeps them.
std::vector<std::pair<std::u16string, std::u16string>> attributesOf(IXMLDOMNode* node) {
    std::vector<std::pair<std::u16string, std::u16string>> result;
    if (typeOf(node) != NODE_ELEMENT) return result;
    Com<IXMLDOMNamedNodeMap> map;
    if (node->get_attributes(map.out()) != S_OK || !map) return result;
    long length = 0;
    check(map->get_length(&length));
    result.reserve(static_cast<size_t>(length));
    for (long i = 0; i < length; ++i) {
        Com<IXMLDOMNode> attribute;
        if (map->get_item(i, attribute.out()) == S_OK && attribute) {
            result.emplace_back(qualifiedNameOf(attribute.get()), valueOf(attribute.get()));
            continue;
        }
        // Wine counts a default namespace declaration but cannot hand it out.
        if (std::optional<std::u16string> uri = defaultDeclaration(node))
            result.emplace_back(u"xmlns", std::move(*uri));
    }
    std::stable_partition(result.begin(), result.end(),
                          [](const auto& entry) { return declaresNamespace(entry.first); });
    return result;
}

// selectionNamespaces writes the bindings as the SelectionNamespaces property reads them.
std::u16string selectionNamespaces(
    const std::vector<std::pair<std::u16string, std::u16string>>& ns) {
    std::u16string text;
    for (const auto& [prefix, uri] : ns) {
        if (!text.empty()) text += u' ';
        text += u"xmlns:" + prefix + u"=\"" + xmlEscape(uri) + u"\"";
    }
    return text;
}

void setProperty(IXMLDOMDocument2* doc, std::u16string_view name, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    check(doc->setProperty(Bstr(name).get(), v));
}

void setProperty(IXMLDOMDocument2* doc, std::u16string_view name, std::u16string_view value) {
    Bstr text(value);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text.get();
    check(doc->setProperty(Bstr(name).get(), v));
}

// newDocument: an empty DOMDocument 6.0 that loads no DTD, resolves nothing external, runs no
// script and keeps whitespace (dropBlankText decides what of it stays).
Com<IXMLDOMDocument2> newDocument() {
    ensureCom();
    Com<IXMLDOMDocument2> doc;
    HRESULT created = CoCreateInstance(DomDocument60, nullptr, CLSCTX_INPROC_SERVER,
                                       DomDocument2Interface, reinterpret_cast<void**>(doc.out()));
    if (FAILED(created) || !doc) throw Exception(Message::DomCreation);
    try {
        check(doc->put_async(VARIANT_FALSE));
        check(doc->put_validateOnParse(VARIANT_FALSE));
        check(doc->put_resolveExternals(VARIANT_FALSE));
        check(doc->put_preserveWhiteSpace(VARIANT_TRUE));
        setProperty(doc.get(), u"ProhibitDTD", true);
        setProperty(doc.get(), u"ResolveExternals", false);
        setProperty(doc.get(), u"AllowDocumentFunction", false);
        setProperty(doc.get(), u"AllowXsltScript", false);
        setProperty(doc.get(), u"SelectionLanguage", std::u16string_view(u"XPath"));
    } catch (const ComError&) {
        throw Exception(Message::DomCreation);
    }
    return doc;
}

}  // namespace

XmlDocument loadUtf8(std::string_view bytes, const std::u16string_view* originalText) {
    auto text = [&] { return originalText ? std::u16string(*originalText) : fromUtf8(bytes); };
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw Exception(Message::InvalidXml, text());
    std::optional<XmlInput> input;
    try {
        input.emplace(bytes, originalText != nullptr);
    } catch (Exception& refused) {
        refused.stacktrace = text();
        throw;
    }
    Com<IXMLDOMDocument2> doc = newDocument();
    // The checked input is UTF-8 whatever its declaration says; MSXML reads it as the UTF-16 of
    // a string, where a declared encoding no longer applies.
    std::u16string utf16;
    try {
        utf16 = fromUtf8(input->utf8());
    } catch (const Exception&) {
        throw Exception(Message::InvalidXml, text());
    }
    VARIANT_BOOL loaded = VARIANT_FALSE;
    Com<IXMLDOMElement> root;
    if (doc->loadXML(Bstr(utf16).get(), &loaded) != S_OK || loaded != VARIANT_TRUE ||
        doc->get_documentElement(root.out()) != S_OK || !root)
        throw Exception(Message::InvalidXml, text());
    try {
        dropBlankText(doc.get());
    } catch (const ComError&) {
        throw Exception(Message::DomCreation);
    }
    XmlDocument document;
    DocumentAccess::state(document)->doc = std::move(doc);
    return document;
}

XPath::XPath(std::u16string expression) : expression_(std::move(expression)) {}

XPath::~XPath() = default;

// compiled: MSXML compiles an expression when it is evaluated; what is kept once is the BSTR
// every evaluation hands it.
const CompiledXPath& XPath::compiled() const {
    std::call_once(once_, [this] {
        compiled_ = std::make_unique<CompiledXPath>();
        compiled_->expression =
            SysAllocStringLen(reinterpret_cast<const OLECHAR*>(expression_.data()),
                              static_cast<UINT>(expression_.size()));
    });
    if (!compiled_->expression) throw ComError{HResult::Fail};
    return *compiled_;
}

NodeType XmlNode::type() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return NodeType::None;
    return static_cast<NodeType>(typeOf(node));
}

std::u16string XmlNode::name() const {
    IXMLDOMNode* node = domOf(*this);
    return node ? qualifiedNameOf(node) : std::u16string();
}

std::u16string XmlNode::localName() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    DOMNodeType type = typeOf(node);
    if (type != NODE_ELEMENT && type != NODE_ATTRIBUTE) return name();
    Bstr local;
    node->get_baseName(local.out());
    return local.text();
}

std::u16string XmlNode::namespaceUri() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    DOMNodeType type = typeOf(node);
    if (type != NODE_ELEMENT && type != NODE_ATTRIBUTE) return {};
    Bstr uri;
    node->get_namespaceURI(uri.out());
    return uri.text();
}

std::u16string XmlNode::text() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    if (typeOf(node) != NODE_ELEMENT) return valueOf(node);
    std::u16string result;
    appendText(result, node);
    return result;
}

std::optional<std::u16string> XmlNode::attribute(std::u16string_view qualifiedName) const {
    IXMLDOMNode* node = domOf(*this);
    if (!node || typeOf(node) != NODE_ELEMENT) return std::nullopt;
    Com<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.out()))))
        return std::nullopt;
    // getAttribute finds an attribute by its qualified name as written, declarations included
    // (the attribute map of Wine finds no declaration by name).
    Variant value;
    if (element->getAttribute(Bstr(qualifiedName).get(), value.out()) == S_OK) return value.text();
    if (qualifiedName != u"xmlns") return std::nullopt;
    for (auto& [name, declared] : attributesOf(node)) {
        if (name == qualifiedName) return std::move(declared);
    }
    return std::nullopt;
}

std::u16string XmlNode::requireAttribute(std::u16string_view qualifiedName) const {
    std::optional<std::u16string> value = attribute(qualifiedName);
    if (!value) throw ComError{HResult::Pointer};
    return std::move(*value);
}

std::vector<std::pair<std::u16string, std::u16string>> XmlNode::attributes() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    return attributesOf(node);
}

void XmlNode::collectAttributes(AttributeTable::Builder& builder) const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return;
    for (const auto& [name, value] : attributesOf(node)) builder.add(name, value);
}

std::vector<XmlNode> XmlNode::children() const {
    std::vector<XmlNode> result;
    IXMLDOMNode* node = domOf(*this);
    if (!node) return result;
    for (Com<IXMLDOMNode> c = firstChildOf(node); c;) {
        Com<IXMLDOMNode> next = nextSiblingOf(c.get());
        result.push_back(wrap(*this, std::move(c), document_));
        c = std::move(next);
    }
    return result;
}

XmlNode XmlNode::firstChild() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    return wrap(*this, firstChildOf(node), document_);
}

XmlNode XmlNode::nextSibling() const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    return wrap(*this, nextSiblingOf(node), document_);
}

std::vector<XmlNode> XmlNode::select(const XPath& path) const {
    IXMLDOMNode* node = domOf(*this);
    if (!node) return {};
    return evaluate(DocumentAccess::entry(*this)->state, node, path, document_);
}

XmlNode XmlNode::selectFirst(const XPath& path) const {
    std::vector<XmlNode> nodes = select(path);
    return nodes.empty() ? XmlNode() : nodes.front();
}

bool XmlNode::isElement(std::u16string_view namespaceUri, std::u16string_view localName) const {
    IXMLDOMNode* node = domOf(*this);
    return node && matchesElement(node, namespaceUri, localName);
}

std::vector<XmlNode> XmlNode::childElements(std::u16string_view namespaceUri,
                                            std::u16string_view localName) const {
    std::vector<XmlNode> result;
    IXMLDOMNode* node = domOf(*this);
    if (!node) return result;
    for (Com<IXMLDOMNode> c = firstChildOf(node); c;) {
        Com<IXMLDOMNode> next = nextSiblingOf(c.get());
        if (matchesElement(c.get(), namespaceUri, localName))
            result.push_back(wrap(*this, std::move(c), document_));
        c = std::move(next);
    }
    return result;
}

XmlDocument::XmlDocument() : impl_(std::make_unique<DocumentState>()) {}
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&& other) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept = default;

XmlNode XmlDocument::root() const {
    if (!impl_ || !impl_->doc) return {};
    Com<IXMLDOMElement> root;
    if (impl_->doc->get_documentElement(root.out()) != S_OK || !root) return {};
    return DocumentAccess::node(impl_->keep(Com<IXMLDOMNode>(root.release())), this);
}

std::vector<XmlNode> XmlDocument::children() const {
    std::vector<XmlNode> result;
    if (!impl_ || !impl_->doc) return result;
    for (Com<IXMLDOMNode> c = firstChildOf(impl_->doc.get()); c;) {
        Com<IXMLDOMNode> next = nextSiblingOf(c.get());
        if (!isXmlDeclaration(c.get()))
            result.push_back(DocumentAccess::node(impl_->keep(std::move(c)), this));
        c = std::move(next);
    }
    return result;
}

std::vector<XmlNode> XmlDocument::select(const XPath& path) const {
    if (!impl_ || !impl_->doc) return {};
    return evaluate(impl_.get(), impl_->doc.get(), path, this);
}

XmlNode XmlDocument::selectFirst(const XPath& path) const {
    std::vector<XmlNode> nodes = select(path);
    return nodes.empty() ? XmlNode() : nodes.front();
}

std::vector<XmlNode> XmlDocument::descendants(std::u16string_view namespaceUri,
                                              std::u16string_view localName) const {
    std::vector<XmlNode> result;
    if (!impl_ || !impl_->doc) return result;
    walkElements(impl_->doc.get(), [&](Com<IXMLDOMNode>& node) {
        if (matchesElement(node.get(), namespaceUri, localName)) {
            node->AddRef();
            result.push_back(DocumentAccess::node(impl_->keep(Com<IXMLDOMNode>(node.get())), this));
        }
        return true;
    });
    return result;
}

XmlNode XmlDocument::firstDescendant(std::u16string_view namespaceUri,
                                     std::u16string_view localName) const {
    return firstDescendants({namespaceUri}, localName).front();
}

std::vector<XmlNode> XmlDocument::firstDescendants(
    const std::vector<std::u16string_view>& namespaceUris, std::u16string_view localName) const {
    std::vector<XmlNode> found(namespaceUris.size());
    if (!impl_ || !impl_->doc) return found;
    size_t missing = found.size();
    walkElements(impl_->doc.get(), [&](Com<IXMLDOMNode>& node) {
        for (size_t i = 0; i < namespaceUris.size(); ++i) {
            if (found[i] || !matchesElement(node.get(), namespaceUris[i], localName)) continue;
            node->AddRef();
            found[i] = DocumentAccess::node(impl_->keep(Com<IXMLDOMNode>(node.get())), this);
            --missing;
        }
        return missing > 0;
    });
    return found;
}

void XmlDocument::setSelectionNamespaces(
    const std::vector<std::pair<std::u16string, std::u16string>>& ns) {
    if (!impl_ || !impl_->doc) throw ComError{HResult::Fail};
    setProperty(impl_->doc.get(), u"SelectionNamespaces", selectionNamespaces(ns));
}

namespace {

// replay reports a loaded document to `handler` as the streaming reader reports it, each
// attribute by its name as written.
void replay(const XmlNode& root, StreamHandler& handler) {
    struct Open {
        std::vector<XmlNode> children;
        size_t next = 0;
    };
    std::vector<Open> open;
    auto start = [&](const XmlNode& element) {
        const std::string local = toUtf8(element.localName());
        const std::string uri = toUtf8(element.namespaceUri());
        const std::u16string name = element.name();
        const size_t colon = name.find(u':');
        const std::string prefix =
            colon == std::u16string::npos ? std::string() : toUtf8(name.substr(0, colon));
        std::vector<std::string> texts;
        for (const auto& [attribute, value] : element.attributes()) {
            texts.push_back(toUtf8(attribute));
            texts.push_back(toUtf8(value));
        }
        std::vector<StreamAttribute> attributes;
        std::vector<StreamNamespace> namespaces;
        for (size_t i = 0; i < texts.size(); i += 2) {
            const std::string_view written = texts[i], value = texts[i + 1];
            if (written == "xmlns")
                namespaces.push_back({.prefix = {}, .uri = value});
            else if (written.starts_with("xmlns:"))
                namespaces.push_back({.prefix = written.substr(6), .uri = value});
            else
                attributes.push_back(
                    {.localName = written, .namespaceUri = {}, .prefix = {}, .value = value});
        }
        handler.startElement({.localName = local,
                              .namespaceUri = uri,
                              .prefix = prefix,
                              .attributes = attributes,
                              .namespaces = namespaces});
        open.push_back({element.children(), 0});
    };
    start(root);
    while (!open.empty()) {
        if (open.back().next == open.back().children.size()) {
            open.pop_back();
            handler.endElement();
            continue;
        }
        const XmlNode child = open.back().children[open.back().next++];
        switch (child.type()) {
            case NodeType::Element:
                start(child);
                break;
            case NodeType::Text:
            case NodeType::CData:
                handler.text(toUtf8(child.text()));
                break;
            default:
                handler.boundary();
        }
    }
}

}  // namespace

void readOutlineEvents(std::string_view utf8, StreamHandler& handler) {
    // The bytes are UTF-8 whatever their declaration says, as decoded text is.
    const XmlDocument document = loadMetadataDocument(fromUtf8(utf8));
    replay(document.root(), handler);
}

}  // namespace OData::Xml
