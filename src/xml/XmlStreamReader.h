// The streaming XML reader: a document's bytes are read once, front to back, and what they hold
// is reported to a handler as it is found: elements with their local names, namespace URIs and
// attributes, their ends, and text. No tree is built, so a reader keeps only what it needs.
//
// The backend (libxml2 here) stays in LibXmlStreamReader.cpp; another backend (XmlLite, MSXML SAX)
// implements readStream below to this contract exactly, so every reader above it gives the same
// results on every platform.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/Exception.h"

namespace OData::Xml {

// StreamAttribute is one attribute of an element as the handler sees it. Every view is UTF-8
// and valid only during the call that reports it.
struct StreamAttribute {
    // localName: the name without prefix. An attribute whose prefix no declaration in force
    // binds keeps its name as written ("p:name") and has no namespace URI.
    std::string_view localName;
    // namespaceUri: empty for an attribute without prefix (attributes take no default
    // namespace); "http://www.w3.org/XML/1998/namespace" for xml:base and xml:lang.
    std::string_view namespaceUri;
    // prefix: as written, empty for none.
    std::string_view prefix;
    // value: character and predefined entity references replaced, and white space normalised as
    // XML does for attributes without a declared type (each tab, CR and LF becomes one space; a
    // CR LF pair one space too).
    std::string_view value;
};

// StreamNamespace is one namespace declaration of an element as written: xmlns="uri" has an empty
// prefix, xmlns:p="uri" the prefix "p". Every view is UTF-8 and valid only during the call that
// reports it.
struct StreamNamespace {
    std::string_view prefix;
    std::string_view uri;
};

// StreamElement is the start of an element. Every view is UTF-8 and valid only during the call
// that reports it.
struct StreamElement {
    // localName: the name without prefix. An element whose prefix no declaration in force binds
    // is named as written ("p:name") and has no namespace URI.
    std::string_view localName;
    // namespaceUri: the namespace its prefix, or the default namespace, binds it to; empty for
    // none.
    std::string_view namespaceUri;
    // prefix: as written, empty for an element in the default namespace or in none.
    std::string_view prefix;
    // attributes: in document order, without the namespace declarations (xmlns, xmlns:p).
    std::span<const StreamAttribute> attributes;
    // namespaces: the declarations the element itself makes, in document order, for a reader
    // that keeps the attributes as written (the metadata reader keeps them with each property).
    std::span<const StreamNamespace> namespaces;
};

// StreamHandler receives the events of one document in document order. Between the start and
// the end of the root element the events nest properly; outside it only boundary() is reported.
// A handler may throw: the read stops at once, reports nothing more, and readStream lets the
// handler's exception through unchanged.
class StreamHandler {
public:
    // startElement: an element begins.
    virtual void startElement(const StreamElement& element) = 0;
    // endElement: the innermost open element ends; an empty element (<a/>) ends at once.
    virtual void endElement() = 0;
    // text: character data inside the root element, UTF-8, with references replaced and line
    // ends normalised to LF (a CR written as "&#13;" stays). CDATA sections are text. White
    // space is reported like any other text. One run of text between two other events may
    // arrive in several calls, split anywhere between characters; a handler that needs the run
    // whole joins them.
    virtual void text(std::string_view utf8) = 0;
    // boundary: a comment or processing instruction. It ends the run of text before it, so
    // "a<!--x-->b" is two runs, as a document tree has two text nodes there.
    virtual void boundary() {}

    virtual ~StreamHandler() = default;
};

// isBlank: the text is white space as XML counts it (space, tab, CR, LF) or empty.
inline bool isBlank(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// DocumentRefused is the failure of a document that readStream cannot read: its message is
// "Invalid xml" and its stack trace is empty (the caller, which knows the text, fills it in).
struct DocumentRefused : Exception {
    DocumentRefused() : Exception(Message::InvalidXml) {}
};

// readStream reads `utf8`, the bytes XmlInput made (UTF-8 whatever the declaration says, within
// its bounds), and reports them to `handler`. It throws DocumentRefused for a document that is
// not well-formed (including one without a root element, or with anything but comments,
// processing instructions and white space after it), for any document type declaration, and for
// a reference to an entity other than the five predefined ones. It never touches the network,
// loads no DTD, expands no entity beyond the predefined ones and character references, and
// resolves nothing external. Text values and nesting have no fixed limit of their own (a
// picture as base64 text easily passes ten megabytes): the transport bounds the body, and the
// handler bounds what it keeps. The read stops at the first fatal error; events before it have
// already been reported.
void readStream(std::string_view utf8, StreamHandler& handler);

// readOutlineEvents reads `utf8` as readStream does, for a reader that keeps only an outline of
// the document and names attributes by how they are written: an attribute may come with its
// name as written ("p:name") and no namespace URI or prefix. The Windows backend reads the
// document with the platform's document service and reports its tree, as XmlLite under Wine
// stops part way through long documents of multi-byte text; the libxml2 backend streams it.
// Refusals are those of readStream, or the document service's "Invalid xml".
void readOutlineEvents(std::string_view utf8, StreamHandler& handler);

// resolveBase: the base URI that `reference` (an xml:base value) gives inside an element whose
// base is `base` (empty for none): an absolute reference stands alone, a relative one resolves
// against `base` as a URI reference does.
std::string resolveBase(std::string_view base, std::string_view reference);

}  // namespace OData::Xml
