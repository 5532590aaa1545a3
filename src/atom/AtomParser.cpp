#include "atom/AtomParser.h"

#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "atom/AtomWire.h"
#include "core/ObjectContext.h"
#include "model/EdmTypes.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "xml/XmlDocument.h"

namespace OData {

namespace {

using namespace AtomWire;

// ---- Node helpers over the expanded subtrees -------------------------------------------------

const char* chars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

bool equals(const xmlChar* text, const char* expected) {
    return text && std::strcmp(chars(text), expected) == 0;
}

bool inNamespace(const xmlNode* node, const char* ns) {
    return node->ns && equals(node->ns->href, ns);
}

bool isElement(const xmlNode* node, const char* ns, const char* localName) {
    return node->type == XML_ELEMENT_NODE && equals(node->name, localName) && inNamespace(node, ns);
}

bool isText(const xmlNode* node) {
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

bool isBlank(const xmlChar* text) {
    if (!text) return true;
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
    }
    return true;
}

bool hasElementChild(const xmlNode* node) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return true;
    }
    return false;
}

// Appends UTF-8 (which libxml2 guarantees inside the tree) as UTF-16, ASCII first. The room
// is made once: a text has no more code units than bytes, and growing by doubling would hold
// up to twice a large value.
void appendUtf16(std::u16string& out, const xmlChar* text) {
    if (!text) return;
    out.reserve(out.size() + std::strlen(chars(text)));
    const unsigned char* p = text;
    while (*p) {
        unsigned char b = *p;
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
            ++p;
            continue;
        }
        char32_t cp = 0xFFFD;
        int extra = 0;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, extra = 3;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
}

std::u16string utf16(const xmlChar* text) {
    std::u16string out;
    appendUtf16(out, text);
    return out;
}

// The text of a node: a leaf keeps its text exactly (one blank stays one blank); between
// elements, whitespace-only text is layout and is dropped.
void appendNodeText(std::u16string& out, const xmlNode* node) {
    bool leaf = !hasElementChild(node);
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (isText(c)) {
            if (leaf || !isBlank(c->content)) appendUtf16(out, c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            appendNodeText(out, c);
        }
    }
}

std::u16string nodeText(const xmlNode* node) {
    std::u16string out;
    appendNodeText(out, node);
    return out;
}

// An attribute without namespace ("href", "rel", "title", "type"), as UTF-8 bytes.
std::optional<std::string> attribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (a->ns || !equals(a->name, name)) continue;
        const xmlNode* value = a->children;
        if (!value) return std::string();
        if (!value->next && value->type == XML_TEXT_NODE) {
            return std::string(value->content ? chars(value->content) : "");
        }
        xmlChar* joined = xmlNodeListGetString(node->doc, value, 1);
        std::string result = joined ? chars(joined) : "";
        xmlFree(joined);
        return result;
    }
    return std::nullopt;
}

// metadataAttribute: an attribute in the metadata namespace (m:etag), as text.
std::u16string metadataAttribute(const xmlNode* node, const char* name) {
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!equals(a->name, name) || !a->ns || !equals(a->ns->href, MetadataNs)) continue;
        xmlChar* joined = xmlNodeListGetString(node->doc, a->children, 1);
        std::u16string text = utf16(joined);
        xmlFree(joined);
        return text;
    }
    return {};
}

// m:null="true" marks a property without value.
bool markedNull(const xmlNode* node) {
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!equals(a->name, "null") || !a->ns || !equals(a->ns->href, MetadataNs)) continue;
        const xmlNode* value = a->children;
        return value && value->type == XML_TEXT_NODE && equals(value->content, "true");
    }
    return false;
}

// missingNode: a well-formed body that lacks what the reader needs. The message starts as every
// unreadable body's does and says what was missing.
[[noreturn]] void missingNode(std::u16string_view what) {
    std::u16string message = Message::InvalidXml;
    message.append(u": ").append(what);
    throw Exception(message);
}

// addressText: an href or id as a request line can carry it. Blanks and control characters
// would end the request line or split it (a link "Products(1) HTTP/1.1" would forge the
// protocol field); they are percent-encoded, everything else is kept as the service wrote it.
std::u16string addressText(std::u16string text) {
    static constexpr char16_t Hex[] = u"0123456789ABCDEF";
    size_t bad = 0;
    for (char16_t c : text) bad += c <= u' ' || c == 0x7F;
    if (bad == 0) return text;
    std::u16string out;
    out.reserve(text.size() + 2 * bad);
    for (char16_t c : text) {
        if (c > u' ' && c != 0x7F) {
            out.push_back(c);
            continue;
        }
        out.push_back(u'%');
        out.push_back(Hex[c >> 4]);
        out.push_back(Hex[c & 0xF]);
    }
    return out;
}

// navigationName: the property a navigation link belongs to. The rel names it after
// ".../dataservices/related/"; the optional title (RFC 4287) serves for a rel without it.
std::optional<std::string> navigationName(const std::optional<std::string>& rel,
                                          std::optional<std::string> title) {
    if (rel && rel->size() > std::strlen(RelRelatedPrefix) &&
        rel->rfind(RelRelatedPrefix, 0) == 0) {
        return rel->substr(std::strlen(RelRelatedPrefix));
    }
    return title;
}

// documentBase: the xml:base in force at a node (the entry's own or its feed's), or empty.
std::u16string documentBase(const xmlNode* node) {
    xmlChar* base = xmlNodeGetBase(node->doc, node);
    if (!base) return {};
    std::u16string text = fromUtf8(reinterpret_cast<const char*>(base));
    xmlFree(base);
    return text;
}

// requiredHref: the href of a link the entry or feed cannot do without, `what` naming the link.
std::u16string requiredHref(const xmlNode* link, std::u16string_view what) {
    std::optional<std::string> href = attribute(link, "href");
    if (!href) missingNode(std::u16string(what) + u" has no href");
    return addressText(fromUtf8(*href));
}

// ---- The reader over the body bytes ------------------------------------------------------

// Body is what the reader reads: raw bytes as XmlInput makes them (their own byte-order mark or
// declaration decides, as a service may answer in ISO-8859-1), or the text the transport already
// decoded, which is checked as it stands and encoded for the parser piece by piece, so a large
// body is never held a second time as UTF-8.
struct Body {
    std::optional<Xml::XmlInput> input;
    const HttpResponse* response = nullptr;

    explicit Body(const HttpResponse& r) : response(&r) {
        try {
            if (raw()) {
                input.emplace(*r.rawBody, false);
            } else {
                Xml::checkMarkup(std::u16string_view(r.body));
            }
        } catch (Exception& refused) {
            refused.stacktrace = text();
            throw;
        }
    }
    bool raw() const { return response->rawBody && !response->rawBody->empty(); }
    static bool empty(const HttpResponse& r) {
        return r.body.empty() && (!r.rawBody || r.rawBody->empty());
    }
    std::u16string text() const { return raw() ? fromUtf8(*response->rawBody) : response->body; }
};

// Cursor hands the body to the parser as UTF-8.
struct Cursor {
    std::string_view bytes;  // raw bytes already in UTF-8
    std::u16string_view text;
    size_t offset = 0;
};

int readBytes(void* context, char* buffer, int length) {
    auto* cursor = static_cast<Cursor*>(context);
    size_t n = std::min(static_cast<size_t>(length), cursor->bytes.size() - cursor->offset);
    std::memcpy(buffer, cursor->bytes.data() + cursor->offset, n);
    cursor->offset += n;
    return static_cast<int>(n);
}

// readText encodes as much of the text as fits the buffer. A surrogate pair is encoded whole
// and a lone surrogate becomes U+FFFD, as toUtf8 does for the whole text.
int readText(void* context, char* buffer, int length) {
    auto* cursor = static_cast<Cursor*>(context);
    std::u16string_view rest = cursor->text.substr(cursor->offset);
    size_t used = 0;
    size_t written = 0;
    const auto room = static_cast<size_t>(length);
    while (used < rest.size()) {
        const char16_t unit = rest[used];
        if (unit < 0x80) {
            if (written == room) break;
            buffer[written++] = static_cast<char>(unit);
            ++used;
            continue;
        }
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && used + 1 < rest.size() &&
                          rest[used + 1] >= 0xDC00 && rest[used + 1] < 0xE000;
        const size_t units = pair ? 2 : 1;
        // The byte-order mark of the decoded text is no part of the document.
        const bool mark = unit == 0xFEFF && cursor->offset + used == 0;
        const std::string encoded = mark ? std::string() : toUtf8(rest.substr(used, units));
        if (written + encoded.size() > room) break;
        std::memcpy(buffer + written, encoded.data(), encoded.size());
        written += encoded.size();
        used += units;
    }
    cursor->offset += used;
    return static_cast<int>(written);
}

int closeMemory(void*) {
    return 0;
}

// stopAtFatalError ends the parse at its first fatal error: the body is refused anyway, and the
// parser reads no further than the well-formed part that XmlInput has checked.
void stopAtFatalError(void*, xmlErrorPtr error) {
    if (error && error->level == XML_ERR_FATAL && error->ctxt)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(error->ctxt));
}

// Reader walks the document as a stream. Every failure of the XML layer is "Invalid xml" with
// the body as stack trace. A document type declaration is refused outright: no OData payload
// has one, and it is the door for entity expansion and external entities.
class Reader {
public:
    explicit Reader(const Body& body) : body_(body) {
        // The library's global tables are set up once, even with contexts on several threads.
        static std::once_flag initialised;
        std::call_once(initialised, xmlInitParser);
        if (body.raw()) {
            cursor_.bytes = body.input->utf8();
        } else {
            cursor_.text = body.response->body;
        }
        // Large values (pictures as base64) exceed the parser's default ten-megabyte text
        // limit; the body size is bounded by the transport, and nesting stays bounded. The bytes
        // are XmlInput's UTF-8, whatever the declaration says.
        int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;
        reader_ = xmlReaderForIO(body.raw() ? readBytes : readText, closeMemory, &cursor_, nullptr,
                                 "UTF-8", options);
        if (!reader_) throw Exception(Message::DomCreation);
        xmlTextReaderSetStructuredErrorHandler(reader_, stopAtFatalError, nullptr);
    }
    ~Reader() { xmlFreeTextReader(reader_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    [[noreturn]] void fail() const { throw Exception(Message::InvalidXml, body_.text()); }

    // read moves to the next node in document order; false at the end.
    bool read() { return check(xmlTextReaderRead(reader_)); }
    // next moves past the current node's subtree; false at the end.
    bool next() { return check(xmlTextReaderNext(reader_)); }

    // root moves to the document element.
    bool toRoot() {
        while (read()) {
            if (type() == XML_READER_TYPE_ELEMENT) return true;
        }
        return false;
    }
    // finish reads the rest, so a body that breaks off after what we used is still refused.
    void finish() {
        while (next()) {
        }
    }

    int type() const { return xmlTextReaderNodeType(reader_); }
    int depth() const { return xmlTextReaderDepth(reader_); }
    bool isElement(const char* ns, const char* localName) const {
        return type() == XML_READER_TYPE_ELEMENT &&
               equals(xmlTextReaderConstLocalName(reader_), localName) &&
               equals(xmlTextReaderConstNamespaceUri(reader_), ns);
    }
    // expand parses the current element completely; the subtree lives until the next move.
    const xmlNode* expand() {
        xmlNode* node = xmlTextReaderExpand(reader_);
        if (!node) fail();
        return node;
    }

private:
    bool check(int result) {
        if (result < 0) fail();
        if (result == 1 && xmlTextReaderNodeType(reader_) == XML_READER_TYPE_DOCUMENT_TYPE) {
            fail();
        }
        return result == 1;
    }

    const Body& body_;
    Cursor cursor_;
    xmlTextReaderPtr reader_ = nullptr;
};

// ---- Materialising values ------------------------------------------------------------------

enum class FieldKind { Skip, Text, Collection, Complex };

struct FieldInfo {
    FieldKind kind = FieldKind::Skip;
    std::u16string name;
    const ObjectClass* valueClass = nullptr;
    bool emptyIsValue = false;  // Edm.String: an empty element is the empty text, not null
};

struct PairHash {
    size_t operator()(const std::pair<const void*, const void*>& p) const {
        return std::hash<const void*>()(p.first) * 31 ^ std::hash<const void*>()(p.second);
    }
};

class Materialiser {
public:
    Materialiser(ObjectContext* context, ReadOptions options)
        : context_(context), options_(options), scratch_(u"") {}

    // newValue: a value without identity of its own (a complex value, a collection, an inline
    // feed): registered under a fresh identity when tracking, free otherwise.
    ODataObject* newValue(const ObjectClass* c) {
        if (!options_.tracking) return c ? ODataObject::create(c) : nullptr;
        return context_->findOrCreateObject(c, {});
    }

    // tracked: the registered value of an identity, unless that identity already names a
    // value of another kind (services do give an entry its feed's id); then a new value.
    // Without tracking every entry is a value of its own.
    ODataObject* tracked(const ObjectClass* c, const std::u16string& identity) {
        if (!options_.tracking) {
            std::unique_ptr<ODataObject> value(ODataObject::create(c));
            value->setIdentity(identity);
            return value.release();
        }
        ODataObject* value = context_->findOrCreateObject(c, identity);
        if (value && !sameKind(*value->objectClass(), *c)) value = newValue(c);
        return value;
    }
    static bool sameKind(const ObjectClass& a, const ObjectClass& b) {
        return a.isCollection() == b.isCollection() && a.isEntity() == b.isEntity() &&
               a.inEdmNamespace() == b.inEdmNamespace();
    }
    bool tracking() const { return options_.tracking; }

    // add puts an item into a collection: a free one is handed over, a tracked one shared.
    static void add(ODataObject& collection, ODataObject* item) {
        if (item && item->isFree()) {
            collection.adopt(item);
        } else {
            collection.append(item);
        }
    }

    // The entry's structural data is gathered and checked before the value is touched, so an
    // entry that lacks a needed node leaves a tracked value as it was.
    void readEntry(const xmlNode* entry, const ObjectClass* c, ODataObject*& value) {
        // Nested entries (inline content) read with scratch lists of their own.
        if (depth_ >= scratchByDepth_.size()) scratchByDepth_.emplace_back();
        EntryScratch& scratch = scratchByDepth_[depth_];
        scratch.navigation.clear();
        scratch.inlines.clear();
        scratch.properties.clear();
        const xmlNode* id = nullptr;
        const xmlNode* edit = nullptr;
        const xmlNode* media = nullptr;
        for (const xmlNode* n = entry->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE || !inNamespace(n, AtomNs)) {
                // Media link entries carry their properties beside the content element.
                if (isElement(n, MetadataNs, "properties")) collectProperties(n, scratch);
                continue;
            }
            if (equals(n->name, "id")) {
                if (!id) id = n;
            } else if (equals(n->name, "link")) {
                std::optional<std::string> rel = attribute(n, "rel");
                if (rel && *rel == RelEdit && !edit) edit = n;
                if (rel && *rel == RelEditMedia && !media) media = n;
                std::optional<std::string> type = attribute(n, "type");
                // SAP Gateway types its self link like a navigation link; it names no property.
                bool ownLink = rel && (*rel == RelSelf || *rel == RelEdit);
                if (!ownLink && type && (*type == EntryLinkType || *type == FeedLinkType)) {
                    std::optional<std::string> name = navigationName(rel, attribute(n, "title"));
                    std::optional<std::string> href = attribute(n, "href");
                    if (!href) missingNode(u"a navigation link has no href");
                    if (!name) {
                        missingNode(
                            u"a navigation link names no property (no title, and its rel "
                            u"does not end in .../dataservices/related/NAME)");
                    }
                    if (options_.expand) {
                        if (const xmlNode* content = inlineOf(n)) {
                            scratch.inlines.emplace_back(fromUtf8(*name), content);
                        }
                    }
                    scratch.navigation.emplace_back(std::move(*name), std::move(*href));
                }
            } else if (equals(n->name, "content")) {
                for (const xmlNode* p = n->children; p; p = p->next) {
                    if (isElement(p, MetadataNs, "properties")) collectProperties(p, scratch);
                }
            }
        }
        if (!id) missingNode(u"an entry has no <id>");
        std::u16string identity = nodeText(id);
        // Without an edit link the id is the only address the entry has.
        if (!edit && identity.empty()) missingNode(u"an entry has neither an edit link nor an id");
        std::u16string editLink = edit ? requiredHref(edit, u"the entry's edit link")
                                       : editLinkFromIdentity(identity, entry);
        std::u16string mediaLink;
        bool withMedia = media && c->hasStream();
        if (withMedia) mediaLink = requiredHref(media, u"the entry's edit-media link");

        if (!value) value = tracked(c, identity);
        // With expanded content one entity may occur several times in one answer (a product's
        // category lists the product again): the first occurrence refreshes it, later ones add
        // to it, so none wipes what an earlier one (or the one around it) has read. Properties
        // the host changed while their update is pending keep the host's values: the update
        // must not send what the service had.
        bool refresh = !options_.expand || !options_.tracking || seen_.insert(value).second;
        if (refresh) value->clearUnchanged();
        if (value->identity() != identity) {
            value->setIdentity(identity);
            if (options_.tracking) value->setContext(context_);
        }
        storeProperties(scratch.properties, *value);
        value->setEditLink(editLink);
        // From the last to the first, replacing: of two links with one title the first stays.
        for (auto it = scratch.navigation.rbegin(); it != scratch.navigation.rend(); ++it) {
            value->setLinkTarget(fromUtf8(it->first), addressText(fromUtf8(it->second)));
        }
        if (withMedia) value->setLinkTarget(MediaLinkKey, mediaLink);
        // The concurrency token goes with every read: an entry without one has none now. Free
        // values are nobody's to change, so no token is kept for them.
        if (options_.tracking) context_->setETag(identity, metadataAttribute(entry, "etag"));
        if (scratch.inlines.empty()) return;
        // The inline content is read after this entry's own data, and nested reads reuse the
        // deeper scratch lists, so this level's list is copied out first.
        std::vector<std::pair<std::u16string, const xmlNode*>> inlines;
        inlines.swap(scratch.inlines);
        readInlines(inlines, *value);
    }

    // editLinkFromIdentity: the address of an entry that has no edit link (SAP Gateway sends
    // such entries): its id below the service root, so that changes to it still go to the
    // resource it came from. An id under neither root gives no address: the entry is readable,
    // but a change to it is refused rather than sent to wherever the id points.
    std::u16string editLinkFromIdentity(const std::u16string& identity, const xmlNode* entry) {
        if (auto below = pathBelowRoot(identity, context_->getEnv(EnvKey::ServiceUrl))) {
            return addressText(*below);
        }
        if (auto below = pathBelowRoot(identity, documentBase(entry))) return addressText(*below);
        return {};
    }

    // Reads the children of a complex value (a property, a function result, an item).
    void readComplex(const xmlNode* parent, ODataObject& value) {
        std::vector<const xmlNode*> nodes;
        for (const xmlNode* n = parent->children; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) nodes.push_back(n);
        }
        value.clear();
        storeProperties(nodes, value);
    }

    // Reads item elements into a collection: texts for a collection of primitives, complex
    // values otherwise.
    void readItems(const std::vector<const xmlNode*>& items, ODataObject& collection) {
        collection.clear();
        appendItems(items, collection);
    }

    void appendItems(const std::vector<const xmlNode*>& items, ODataObject& collection) {
        const ObjectClass* c = collection.objectClass();
        if (c->inEdmNamespace()) {
            for (const xmlNode* item : items) {
                text_.clear();
                appendNodeText(text_, item);
                scratch_.setText(text_);
                releaseLargeText();
                collection.append(&scratch_);
                releaseLargeScratch();
            }
            return;
        }
        const ObjectClass* element = c->elementType();
        if (!element) return;
        for (const xmlNode* item : items) {
            // The items of a property's collection belong to it; a function's result collection
            // is tracked, and so are its items.
            if (collection.isFree()) {
                std::unique_ptr<ODataObject> value(ODataObject::create(element));
                readComplex(item, *value);
                collection.append(value.get());
                continue;
            }
            ODataObject* value = newValue(element);
            FreeGuard guard{value};
            readComplex(item, *value);
            guard.keep();
            add(collection, value);
        }
    }

    void appendItem(const xmlNode* item, ODataObject& collection) {
        std::vector<const xmlNode*> one{item};
        appendItems(one, collection);
    }

private:
    struct EntryScratch {
        std::vector<std::pair<std::string, std::string>> navigation;
        std::vector<std::pair<std::u16string, const xmlNode*>> inlines;
        std::vector<const xmlNode*> properties;
    };

    // Deeper inline content than this is left out (the property then loads on demand): no
    // expand path a host writes comes near it, and it bounds the recursion.
    static constexpr size_t MaxInlineDepth = 32;

    // inlineOf: the m:inline element of a navigation link, or null.
    static const xmlNode* inlineOf(const xmlNode* link) {
        for (const xmlNode* c = link->children; c; c = c->next) {
            if (isElement(c, MetadataNs, "inline")) return c;
        }
        return nullptr;
    }

    void readInlines(const std::vector<std::pair<std::u16string, const xmlNode*>>& inlines,
                     ODataObject& value) {
        if (depth_ + 1 >= MaxInlineDepth) return;
        ++depth_;
        struct Leave {
            size_t& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        std::vector<std::u16string_view> done;
        for (const auto& [name, content] : inlines) {
            // Of two links with one title the first stays, as for the link targets.
            if (std::find(done.begin(), done.end(), name) != done.end()) continue;
            done.push_back(name);
            const ObjectField* field = value.objectClass()->field(name);
            if (!field || !field->isNavigation()) continue;
            const ObjectClass* target = context_->classByName(field->typeName());
            if (!target) continue;
            ODataObject* inlined = nullptr;
            if (readInline(content, target, inlined)) value.storeExpanded(name, inlined);
        }
    }

    // readInline reads what an m:inline holds for a navigation property of class `target` (an
    // entity, or a collection of them) into `value`: null for an empty inline. False, with
    // nothing read, when the content does not have the property's shape.
    bool readInline(const xmlNode* content, const ObjectClass* target, ODataObject*& value) {
        value = nullptr;
        const xmlNode* inner = nullptr;
        for (const xmlNode* c = content->children; c && !inner; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) inner = c;
        }
        if (!inner) return true;
        if (!target->isCollection()) {
            if (!isElement(inner, AtomNs, "entry")) return false;
            ODataObject* entity = nullptr;
            FreeGuard guard{entity};
            readEntry(inner, target, entity);
            guard.keep();
            value = entity;
            return true;
        }
        if (!isElement(inner, AtomNs, "feed")) return false;
        const ObjectClass* element = context_->classByName(innerTypeName(target->fullName()));
        if (!element) element = target->elementType();
        if (!element) return false;
        // An inline feed is the property's own collection, never the set's: services give it
        // the id of the whole set (Olingo does), and tracking it under that id would make a
        // later read of the set refill this property.
        ODataObject* collection = newValue(target);
        FreeGuard guard{collection};
        for (const xmlNode* n = inner->children; n; n = n->next) {
            if (isElement(n, AtomNs, "entry")) {
                ODataObject* entity = nullptr;
                FreeGuard entityGuard{entity};
                readEntry(n, element, entity);
                entityGuard.keep();
                add(*collection, entity);
            } else if (isElement(n, AtomNs, "link")) {
                std::optional<std::string> rel = attribute(n, "rel");
                std::optional<std::string> href = attribute(n, "href");
                if (rel && *rel == RelNext && href) {
                    collection->setLinkTarget(NextLinkKey, fromUtf8(*href));
                }
            }
        }
        guard.keep();
        value = collection;
        return true;
    }

    // FreeGuard deletes a free value under construction when reading it fails; tracked values
    // belong to the context and are left alone.
    struct FreeGuard {
        ODataObject*& value;
        bool kept = false;
        void keep() { kept = true; }
        ~FreeGuard() {
            if (!kept && value && value->isFree()) delete value;
        }
    };

    void collectProperties(const xmlNode* properties, EntryScratch& scratch) {
        for (const xmlNode* p = properties->children; p; p = p->next) {
            if (p->type == XML_ELEMENT_NODE && inNamespace(p, DataNs)) {
                scratch.properties.push_back(p);
            }
        }
    }

    // A property element is named by its local name in the data namespace whatever its prefix
    // (services do not all write "d:"); an element of no namespace by its name as written.
    const FieldInfo& fieldOf(const ObjectClass* c, const xmlNode* node) {
        static const FieldInfo skip;
        if (node->ns && !inNamespace(node, DataNs) && node->ns->prefix) return skip;
        auto key =
            std::make_pair(static_cast<const void*>(c), static_cast<const void*>(node->name));
        auto found = fields_.find(key);
        if (found != fields_.end()) return found->second;
        return fields_.emplace(key, resolve(c, node->name)).first->second;
    }

    FieldInfo resolve(const ObjectClass* c, const xmlChar* localName) {
        FieldInfo info;
        info.name = utf16(localName);
        const ObjectField* field = c->field(info.name);
        if (!field || (!info.name.empty() && info.name[0] == u'$')) return info;
        std::u16string type = field->typeName();
        const ObjectClass* k = context_->classByName(type);
        info.valueClass = k;
        if (k && k->isCollection()) {
            info.kind = FieldKind::Collection;
        } else if (k && k->inEdmNamespace()) {
            info.kind = FieldKind::Text;
            info.emptyIsValue = type == EdmType::String;
        } else if (k) {
            info.kind = FieldKind::Complex;
        } else if (type.rfind(EdmType::Prefix, 0) == 0) {
            // A primitive the registry has no class for (Edm.Byte, Edm.Int16, Edm.SByte) is
            // kept as its text so it reads and writes back unchanged.
            info.kind = FieldKind::Text;
        }
        return info;
    }

    // From the last element to the first: later stores replace earlier ones, so of two elements
    // with one name the first in the document stays.
    void storeProperties(const std::vector<const xmlNode*>& nodes, ODataObject& value) {
        const ObjectClass* c = value.objectClass();
        const bool changed = value.hasChanges();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            const xmlNode* node = *it;
            const FieldInfo& info = fieldOf(c, node);
            if (info.kind == FieldKind::Skip) continue;
            if (changed && value.isChanged(info.name)) continue;
            if (markedNull(node)) {
                value.resetProperty(info.name);
                continue;
            }
            switch (info.kind) {
                case FieldKind::Text: {
                    text_.clear();
                    appendNodeText(text_, node);
                    if (text_.empty() && !info.emptyIsValue) {
                        value.resetProperty(info.name);
                        break;
                    }
                    scratch_.setText(text_);
                    releaseLargeText();
                    value.storeProperty(info.name, &scratch_);
                    releaseLargeScratch();
                    break;
                }
                // Complex and collection values are free and belong to their slot alone: a value
                // the host gets from the property is then a copy, as promised, and changing it
                // leaves the entity alone.
                case FieldKind::Collection: {
                    std::unique_ptr<ODataObject> items(ODataObject::create(info.valueClass));
                    std::vector<const xmlNode*> children;
                    for (const xmlNode* n = node->children; n; n = n->next) {
                        if (n->type == XML_ELEMENT_NODE) children.push_back(n);
                    }
                    readItems(children, *items);
                    value.adoptProperty(info.name, std::move(items));
                    break;
                }
                case FieldKind::Complex: {
                    std::unique_ptr<ODataObject> nested(ODataObject::create(info.valueClass));
                    readComplex(node, *nested);
                    value.adoptProperty(info.name, std::move(nested));
                    break;
                }
                case FieldKind::Skip:
                    break;
            }
        }
    }

    // A large text (a picture as base64) is let go of as soon as it has been passed on, so that
    // it is not held a third time while the store copies it, nor kept after it.
    static constexpr size_t LargeText = 1 << 20;
    void releaseLargeText() {
        if (text_.capacity() > LargeText) std::u16string().swap(text_);
    }
    void releaseLargeScratch() {
        if (scratch_.size() > static_cast<int32_t>(LargeText)) scratch_.setText(u"");
    }

    ObjectContext* context_;
    ReadOptions options_;
    ODataObject scratch_;  // the Edm.String carrier of every text; stores copy from it
    std::u16string text_;  // reused for every property text
    std::unordered_map<std::pair<const void*, const void*>, FieldInfo, PairHash> fields_;
    // Scratch lists of the entry being read at each inline depth; a deque keeps the outer
    // levels' lists in place while deeper ones are added.
    std::deque<EntryScratch> scratchByDepth_;
    size_t depth_ = 0;
    // The tracked values this answer has read so far (kept only when expanding).
    std::unordered_set<const ODataObject*> seen_;
};

// ---- The shapes of a success body --------------------------------------------------------

// readCount: the total of an m:count element, or -1 when it holds no count.
int64_t readCount(const xmlNode* node) {
    std::string text;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (isText(c) && c->content) text += chars(c->content);
    }
    int64_t count = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < 0) return -1;
    return count;
}

void readFeed(Reader& reader, Materialiser& m, ObjectContext* context, ODataObject*& value,
              const ObjectClass* expected) {
    if (!reader.isElement(AtomNs, "feed")) return reader.finish();
    const ObjectClass* element = context->classByName(innerTypeName(expected->fullName()));
    if (!element) element = expected->elementType();

    std::vector<ODataObject*> entries;
    // Free entries belong to this read until the collection takes them.
    struct FreeEntries {
        std::vector<ODataObject*>& entries;
        ~FreeEntries() {
            for (ODataObject* entry : entries) {
                if (entry && entry->isFree()) delete entry;
            }
        }
    } freeEntries{entries};
    std::optional<std::u16string> id;
    std::optional<std::u16string> self, next;
    int64_t count = -1;
    bool selfSeen = false, nextSeen = false, badSelf = false, badNext = false;
    bool more = reader.read();
    while (more) {
        if (reader.depth() != 1 || reader.type() != XML_READER_TYPE_ELEMENT) {
            more = reader.read();
            continue;
        }
        if (reader.isElement(AtomNs, "entry")) {
            if (element) {
                ODataObject* entry = nullptr;
                try {
                    m.readEntry(reader.expand(), element, entry);
                } catch (...) {
                    if (entry && entry->isFree()) delete entry;
                    throw;
                }
                if (entry) entries.push_back(entry);
            }
        } else if (reader.isElement(AtomNs, "id")) {
            if (!id) id = nodeText(reader.expand());
        } else if (reader.isElement(MetadataNs, "count")) {
            if (count < 0) count = readCount(reader.expand());
        } else if (reader.isElement(AtomNs, "link")) {
            const xmlNode* link = reader.expand();
            std::optional<std::string> rel = attribute(link, "rel");
            if (rel && *rel == RelSelf && !selfSeen) {
                selfSeen = true;
                std::optional<std::string> href = attribute(link, "href");
                if (href) self = addressText(fromUtf8(*href));
                badSelf = !href;
            } else if (rel && *rel == RelNext && !nextSeen) {
                nextSeen = true;
                std::optional<std::string> href = attribute(link, "href");
                if (href) next = addressText(fromUtf8(*href));
                badNext = !href;
            }
        }
        more = reader.next();
    }
    // An empty feed creates and changes nothing, unless it brings the total the host asked
    // for ($top=0 with $inlinecount is how one asks for the total alone).
    if (entries.empty() && count < 0) return;
    if (!entries.empty()) {
        if (!id) missingNode(u"the feed has no <id>");
        if (!self || badSelf) missingNode(u"the feed has no self link with an href");
        if (badNext) missingNode(u"the feed's next link has no href");
    }

    // The collection is tracked under the feed's id: the same set read again is the same
    // value, emptied and refilled.
    if (!value) value = id ? m.tracked(expected, *id) : m.newValue(expected);
    value->clear();
    if (self) value->setEditLink(*self);
    for (ODataObject*& entry : entries) {
        Materialiser::add(*value, entry);
        entry = nullptr;
    }
    if (next) value->setLinkTarget(NextLinkKey, *next);
    if (count >= 0) value->setInlineCount(count);
}

void readFirstEntry(Reader& reader, Materialiser& m, ODataObject*& value,
                    const ObjectClass* expected) {
    bool more = true;
    while (more) {
        if (reader.isElement(AtomNs, "entry")) {
            m.readEntry(reader.expand(), expected, value);
            return reader.finish();
        }
        more = reader.read();
    }
}

void readItemsResult(Reader& reader, Materialiser& m, ObjectContext* context, ODataObject*& value,
                     const ObjectClass* expected) {
    bool first = true;
    bool more = reader.read();
    while (more) {
        if (reader.depth() == 1 && reader.isElement(DataNs, "element")) {
            const xmlNode* item = reader.expand();
            if (first) {
                if (!value) value = context->findOrCreateObject(expected, {});
                value->clear();
                first = false;
            }
            m.appendItem(item, *value);
            more = reader.next();
            continue;
        }
        more = reader.depth() >= 1 && reader.type() == XML_READER_TYPE_ELEMENT ? reader.next()
                                                                               : reader.read();
    }
}

void readSingleResult(Reader& reader, Materialiser& m, ObjectContext* context, ODataObject*& value,
                      const ObjectClass* expected) {
    const xmlNode* root = reader.expand();
    if (expected->namespaceName() == EdmNamespace) {
        std::u16string text = nodeText(root);
        if (!value) value = context->findOrCreateObject(expected, {});
        if (!value->objectClass()->isCollection() && value->objectClass()->inEdmNamespace()) {
            value->setText(text);
        }
    } else {
        bool hasContent = false;
        for (const xmlNode* c = root->children; c && !hasContent; c = c->next) {
            hasContent = c->type == XML_ELEMENT_NODE || (isText(c) && !isBlank(c->content));
        }
        if (hasContent) {
            if (!value) value = context->findOrCreateObject(expected, {});
            m.readComplex(root, *value);
        }
    }
    reader.finish();
}

}  // namespace

namespace {

// textBody: whether the answer is plain text ($count, a $value of a text property).
bool isPlainText(const HttpResponse& response) {
    const std::u16string* type = findHeader(response.headers, Header::ContentType);
    return type && startsWithIgnoringAsciiCase(*type, u"text/plain");
}

}  // namespace

bool AtomParser::parse(const HttpResponse& response, ODataObject*& value,
                       const ObjectClass* expected, const ReadOptions& options) {
    if (value) value->clear();
    if (Body::empty(response)) return true;
    // An operation that expects nothing (a function without a known return type) ignores the
    // body.
    if (!expected || !context_) return true;
    // A primitive answered as plain text (a $count) is its own literal.
    if (expected->isPrimitive() && isPlainText(response)) {
        if (!value) value = ODataObject::create(expected);
        value->setText(Body(response).text());
        return true;
    }
    ODataObject* const given = value;
    try {
        Body body(response);
        Reader reader(body);
        if (!reader.toRoot()) return true;
        Materialiser m(context_, options);
        bool collection = expected->isCollection();
        if (collection && expected->isEntity()) {
            readFeed(reader, m, context_, value, expected);
        } else if (expected->isEntity()) {
            readFirstEntry(reader, m, value, expected);
        } else if (collection) {
            readItemsResult(reader, m, context_, value, expected);
        } else {
            readSingleResult(reader, m, context_, value, expected);
        }
    } catch (...) {
        // A free result made by this read goes with the failure.
        if (value != given && value && value->isFree()) {
            delete value;
            value = given;
        }
        try {
            throw;
        } catch (const ComError&) {
            throw Exception(Message::InvalidXml);
        }
    }
    return true;
}

bool AtomParser::parseError(const HttpResponse& response, Exception& error) {
    try {
        Body body(response);
        Reader reader(body);
        if (!reader.toRoot()) reader.fail();
        const xmlNode* root = reader.expand();
        std::u16string code = u"0";
        std::u16string message;
        std::u16string stack;
        if (isElement(root, MetadataNs, "error")) {
            bool codeSeen = false;
            for (const xmlNode* c = root->children; c; c = c->next) {
                if (!codeSeen && isElement(c, MetadataNs, "code")) {
                    code = nodeText(c);
                    codeSeen = true;
                } else if (isElement(c, MetadataNs, "message")) {
                    // One line per message element, with nothing after the last: hosts print the
                    // message inside their own lines.
                    if (!message.empty()) message += u"\n";
                    message += nodeText(c);
                }
            }
            // Stack traces at any depth below the error, in document order.
            std::vector<const xmlNode*> pending;
            for (const xmlNode* c = root->last; c; c = c->prev) pending.push_back(c);
            while (!pending.empty()) {
                const xmlNode* n = pending.back();
                pending.pop_back();
                if (n->type != XML_ELEMENT_NODE) continue;
                if (isElement(n, MetadataNs, "stacktrace")) stack += nodeText(n) + u"\n";
                for (const xmlNode* c = n->last; c; c = c->prev) pending.push_back(c);
            }
        }
        reader.finish();
        error.code = leadingInt(code);
        error.message = std::move(message);
        error.stacktrace = std::move(stack);
    } catch (const ComError&) {
        throw Exception(Message::InvalidXml);
    }
    return true;
}

std::unique_ptr<ResponseParser> makeResponseParser() {
    return std::make_unique<AtomParser>();
}

}  // namespace OData
