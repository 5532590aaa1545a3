// The XML document service: documents loaded from text, ready for XPath selection under bound
// prefixes, and the node operations the readers rely on. The backend (libxml2) stays in
// XmlDocument.cpp; nothing of it appears here.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/AttributeTable.h"

namespace OData::Xml {

class XmlDocument;
struct DocumentAccess;
struct DocumentState;

// NodeType: the DOM node type numbers; None is the type of a null node.
enum class NodeType : int {
    None = 0,
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    ProcessingInstruction = 7,
    Comment = 8
};

// CompiledXPath is the backend's compiled form of an expression; only the backend sees inside.
struct CompiledXPath;

// XPath is one expression compiled once, on first use, and shared by every document.
class XPath {
public:
    explicit XPath(std::u16string expression);
    ~XPath();
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;
    const std::u16string& expression() const { return expression_; }
    // compiled: the compiled form, the same for every caller on every thread; raises
    // ComError{E_FAIL} for an expression that does not compile.
    const CompiledXPath& compiled() const;

private:
    std::u16string expression_;
    mutable std::unique_ptr<CompiledXPath> compiled_;
    mutable std::once_flag once_;
};

// XmlNode is a light reference into a document; a null node answers empty results.
class XmlNode {
public:
    XmlNode() = default;

    bool isNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    NodeType type() const;
    // name: the qualified name as written, prefix included.
    std::u16string name() const;
    std::u16string localName() const;
    std::u16string namespaceUri() const;
    // text: the concatenated text of the node and its descendants.
    std::u16string text() const;
    // attribute: by qualified name as written ("m:type", "href"), or nothing when absent.
    std::optional<std::u16string> attribute(std::u16string_view qualifiedName) const;
    // requireAttribute raises ComError{E_POINTER} when the attribute is absent.
    std::u16string requireAttribute(std::u16string_view qualifiedName) const;
    // attributes: every attribute as (qualified name as written, value), in document order.
    std::vector<std::pair<std::u16string, std::u16string>> attributes() const;
    // children: child nodes in document order (whitespace-only text is already dropped).
    std::vector<XmlNode> children() const;
    XmlNode firstChild() const;
    XmlNode nextSibling() const;
    // select evaluates a path relative to this node, results in document order.
    std::vector<XmlNode> select(const XPath& path) const;
    XmlNode selectFirst(const XPath& path) const;
    // isElement: an element in `namespaceUri` whose local name is `localName`.
    bool isElement(std::u16string_view namespaceUri, std::u16string_view localName) const;
    // childElements: the child elements that the step "p:localName" selects when p is bound to
    // `namespaceUri` ("p:*" when `localName` is empty), in document order, without an XPath.
    std::vector<XmlNode> childElements(std::u16string_view namespaceUri,
                                       std::u16string_view localName = {}) const;
    // collectAttributes adds every attribute as written, namespace declarations included (as
    // "xmlns" or "xmlns:p"), to `builder` straight from the parser's UTF-8; nothing for a node
    // that is no element.
    void collectAttributes(AttributeTable::Builder& builder) const;

private:
    friend class XmlDocument;
    friend struct DocumentAccess;
    XmlNode(void* node, const XmlDocument* document) : node_(node), document_(document) {}

    void* node_ = nullptr;
    const XmlDocument* document_ = nullptr;
};

// XmlDocument owns one parsed document; move-only.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&& other) noexcept;
    XmlDocument& operator=(XmlDocument&& other) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // root: the document element.
    XmlNode root() const;
    // children of the document node, in order.
    std::vector<XmlNode> children() const;
    std::vector<XmlNode> select(const XPath& path) const;
    XmlNode selectFirst(const XPath& path) const;
    // descendants: the elements that "//p:localName" selects when p is bound to `namespaceUri`,
    // in document order, found by one walk instead of an XPath.
    std::vector<XmlNode> descendants(std::u16string_view namespaceUri,
                                     std::u16string_view localName) const;
    // firstDescendant: the first of these in document order, or a null node.
    XmlNode firstDescendant(std::u16string_view namespaceUri, std::u16string_view localName) const;
    // firstDescendants: firstDescendant for each namespace, found by a single walk.
    std::vector<XmlNode> firstDescendants(const std::vector<std::u16string_view>& namespaceUris,
                                          std::u16string_view localName) const;
    // setSelectionNamespaces replaces the prefixes bound for selection.
    void setSelectionNamespaces(const std::vector<std::pair<std::u16string, std::u16string>>& ns);

private:
    friend struct DocumentAccess;
    std::unique_ptr<DocumentState> impl_;
};

// MaxAttributes: no real payload carries more attributes (namespace declarations included) on
// one element; the parser compares the attributes of an element pairwise, so more would cost
// time that grows with the square of their number.
inline constexpr size_t MaxAttributes = 1000;
// MaxNamespacesInScope: no real payload has more namespace declarations in force at once; the
// parser searches them all for every prefixed name.
inline constexpr size_t MaxNamespacesInScope = 100;
// The refusals of documents beyond the two bounds.
inline const std::u16string TooManyAttributes =
    u"Invalid xml: an element carries more than 1000 attributes";
inline const std::u16string TooManyNamespaces =
    u"Invalid xml: more than 100 namespace declarations are in force at once";

// XmlInput is a document's bytes as the parsers are given them: always UTF-8, and within the two
// bounds above, which one linear pass checks before the parser sees a byte. A byte-order mark or
// an encoding declaration decides how raw bytes are converted; bytes the caller made from decoded
// text are UTF-8 whatever their declaration says. Raises OData::Exception: "Invalid xml" for an
// encoding that cannot be read or a document type declaration (no OData payload has one, and
// its attribute defaults would escape the count), TooManyAttributes or
// TooManyNamespaces for a document beyond the bounds. The stack trace is left to the
// caller, which knows the text.
class XmlInput {
public:
    XmlInput(std::string_view bytes, bool decodedText);
    XmlInput(const XmlInput&) = delete;
    XmlInput& operator=(const XmlInput&) = delete;
    std::string_view utf8() const { return utf8_; }

private:
    std::string converted_;
    std::string_view utf8_;
};

// checkMarkup raises the refusal of a document beyond the bounds above (TooManyAttributes,
// TooManyNamespaces, or "Invalid xml" for a document type declaration), for a reader that is
// given the text itself; one linear pass over well-formed markup.
void checkMarkup(std::string_view utf8);
void checkMarkup(std::u16string_view text);

// loadAtomDocument binds "default" (Atom), "d" (data) and "m" (metadata). Raises
// OData::Exception "Invalid xml" (the text as stacktrace) for text that is not well-formed, and
// "Dom creation Error" when no document can be made. Never touches the network, loads no DTD and
// expands no external entity.
XmlDocument loadAtomDocument(std::u16string_view text);
XmlDocument loadAtomDocumentUtf8(std::string_view utf8);
// loadMetadataDocument binds no prefix; the metadata reader binds the CSDL ones.
XmlDocument loadMetadataDocument(std::u16string_view text);
// loadMetadataDocumentUtf8 reads the bytes as received: a byte-order mark or an encoding
// declaration decides their encoding, UTF-8 when there is neither.
XmlDocument loadMetadataDocumentUtf8(std::string_view bytes);

}  // namespace OData::Xml
