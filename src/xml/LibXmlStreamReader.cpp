// The streaming XML reader over libxml2's SAX2 interface: the parser reports straight to the
// handler, and nothing of a document tree is ever built.
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xml/LibXmlSupport.h"
#include "xml/XmlStreamReader.h"

namespace OData::Xml {

namespace {

using namespace Libxml2;

// No network, no DTD, no entity substitution beyond the predefined ones. Large values (pictures
// as base64) pass the parser's default ten-megabyte text limit, hence XML_PARSE_HUGE: the body
// size is bounded by the transport. The bytes are XmlInput's UTF-8, whatever the declaration
// says.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                             XML_PARSE_NOCDATA | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;

struct ParserFree {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
using ParserHolder = std::unique_ptr<xmlParserCtxt, ParserFree>;

std::string_view view(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}
std::string_view view(const xmlChar* begin, const xmlChar* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
}

// Read is the state of one read; the parser context carries it in _private.
struct Read {
    StreamHandler* handler = nullptr;
    std::exception_ptr thrown;
    bool refused = false;
    std::vector<StreamAttribute> attributes;
    std::vector<StreamNamespace> namespaces;
    // Names and values the parser does not hand over as they are reported, kept for one call.
    std::string elementName;
    std::vector<std::string> spelled;
    // The namespace URIs met last. The parser hands out each name from its dictionary, the same
    // pointer for the same text throughout a read, so a URI's length is found once, not for
    // every element and attribute in its namespace.
    std::array<std::pair<const xmlChar*, std::string_view>, 4> uris{};
    size_t nextUri = 0;

    std::string_view uri(const xmlChar* text) {
        if (!text) return {};
        for (const auto& [known, value] : uris) {
            if (known == text) return value;
        }
        auto& slot = uris[nextUri++ % uris.size()];
        slot = {text, view(text)};
        return slot.second;
    }
};

Read& readOf(void* context) {
    return *static_cast<Read*>(static_cast<xmlParserCtxt*>(context)->_private);
}

// report runs a handler call; an exception stops the parser and waits for readStream to rethrow
// it, as it must not unwind through the parser's frames.
template <typename Call>
void report(void* context, Call call) {
    Read& read = readOf(context);
    if (read.thrown || read.refused) return;
    try {
        call(read);
    } catch (...) {
        read.thrown = std::current_exception();
        xmlStopParser(static_cast<xmlParserCtxt*>(context));
    }
}

// qualified: "prefix:name" for a name whose prefix no declaration binds, as a document tree names
// it; the name alone otherwise.
std::string_view qualified(const xmlChar* prefix, const xmlChar* localName, const xmlChar* uri,
                           std::string& storage) {
    if (!prefix || uri) return view(localName);
    storage.assign(view(prefix)).append(1, ':').append(view(localName));
    return storage;
}

// The parser leaves each '&' of an attribute value that it has otherwise resolved as "&#38;",
// for a tree builder to read again; the value the document means has '&' there.
constexpr std::string_view EscapedAmpersand = "&#38;";

std::string_view attributeValue(std::string_view value, std::string& storage) {
    size_t at = value.find(EscapedAmpersand);
    if (at == std::string_view::npos) return value;
    storage.clear();
    while (at != std::string_view::npos) {
        storage.append(value.substr(0, at)).append(1, '&');
        value.remove_prefix(at + EscapedAmpersand.size());
        at = value.find(EscapedAmpersand);
    }
    storage.append(value);
    return storage;
}

void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                  const xmlChar* uri, int declarations, const xmlChar** declared, int count, int,
                  const xmlChar** attributes) {
    report(context, [&](Read& read) {
        const auto n = static_cast<size_t>(count);
        const auto d = static_cast<size_t>(declarations);
        // Two strings per attribute and one per declaration at most, made before any view into
        // them is taken.
        if (read.spelled.size() < 2 * n + d) read.spelled.resize(2 * n + d);
        read.namespaces.clear();
        for (size_t i = 0; i < d; ++i) {
            read.namespaces.push_back(
                {.prefix = view(declared[2 * i]),
                 .uri = attributeValue(view(declared[2 * i + 1]), read.spelled[2 * n + i])});
        }
        read.attributes.clear();
        for (size_t i = 0; i < n; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            read.attributes.push_back(
                {.localName = qualified(a[1], a[0], a[2], read.spelled[2 * i]),
                 .namespaceUri = read.uri(a[2]),
                 .prefix = view(a[1]),
                 .value = attributeValue(view(a[3], a[4]), read.spelled[2 * i + 1])});
        }
        read.handler->startElement(
            {.localName = qualified(prefix, localName, uri, read.elementName),
             .namespaceUri = read.uri(uri),
             .prefix = view(prefix),
             .attributes = read.attributes,
             .namespaces = read.namespaces});
    });
}

void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    report(context, [](Read& read) { read.handler->endElement(); });
}

void characters(void* context, const xmlChar* text, int length) {
    report(context, [&](Read& read) { read.handler->text(view(text, text + length)); });
}

void comment(void* context, const xmlChar*) {
    report(context, [](Read& read) { read.handler->boundary(); });
}

void processingInstruction(void* context, const xmlChar*, const xmlChar*) {
    comment(context, nullptr);
}

// A document type declaration is refused outright: no payload the readers take has one, and it
// is the door to entity expansion and external entities.
void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    readOf(context).refused = true;
    xmlStopParser(static_cast<xmlParserCtxt*>(context));
}

void refuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuseDoctype(context, nullptr, nullptr, nullptr);
}

xmlEntityPtr predefinedOnly(void*, const xmlChar* name) {
    return xmlGetPredefinedEntity(name);
}

// Cursor hands the bytes to the parser as it asks for them.
struct Cursor {
    std::string_view rest;
};

int readBytes(void* context, char* buffer, int length) {
    auto& cursor = *static_cast<Cursor*>(context);
    const size_t n = std::min(cursor.rest.size(), static_cast<size_t>(length));
    std::memcpy(buffer, cursor.rest.data(), n);
    cursor.rest.remove_prefix(n);
    return static_cast<int>(n);
}

}  // namespace

void readStream(std::string_view utf8, StreamHandler& handler) {
    initialiseOnce();
    if (utf8.empty()) throw DocumentRefused();
    // The parser pulls the bytes in small pieces into a buffer it reuses, rather than taking a
    // copy of the whole body first. It never sees the whole length, so a document over 2 GiB
    // (whose length would not fit the int of libxml2's memory parsers) reads like any other; the
    // transport's bound on the body is what limits it.
    Cursor cursor{utf8};
    ParserHolder parser(xmlCreateIOParserCtxt(nullptr, nullptr, readBytes, nullptr, &cursor,
                                              XML_CHAR_ENCODING_NONE));
    if (!parser || !parser->sax) throw Exception(Message::DomCreation);
    Read read;
    read.handler = &handler;
    parser->_private = &read;

    xmlSAXHandler* sax = parser->sax;
    std::memset(sax, 0, sizeof *sax);
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElementNs = startElement;
    sax->endElementNs = endElement;
    sax->characters = characters;
    sax->ignorableWhitespace = characters;
    sax->cdataBlock = characters;
    sax->comment = comment;
    sax->processingInstruction = processingInstruction;
    sax->internalSubset = refuseDoctype;
    sax->externalSubset = refuseDoctype;
    sax->entityDecl = refuseEntity;
    sax->getEntity = predefinedOnly;
    sax->resolveEntity = resolveNothing;
    sax->serror = stopAtFatalError;
    xmlCtxtUseOptions(parser.get(), ParseOptions);
    // NOCDATA takes the section callback away: CDATA then arrives as characters.
    sax->cdataBlock = nullptr;

    xmlParseDocument(parser.get());
    if (read.thrown) std::rethrow_exception(read.thrown);
    if (read.refused || !parser->wellFormed) throw DocumentRefused();
}

std::string resolveBase(std::string_view base, std::string_view reference) {
    const std::string ref(reference);
    if (base.empty()) return ref;
    const std::string outer(base);
    std::unique_ptr<xmlChar, void (*)(void*)> resolved(
        xmlBuildURI(reinterpret_cast<const xmlChar*>(ref.c_str()),
                    reinterpret_cast<const xmlChar*>(outer.c_str())),
        [](void* p) { xmlFree(p); });
    return resolved ? std::string(view(resolved.get())) : std::string();
}

}  // namespace OData::Xml
