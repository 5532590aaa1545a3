#include "atom/AtomParser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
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
#include "xml/XmlStreamReader.h"

namespace OData {

namespace {

using namespace AtomWire;

// ---- Subtrees recorded from the reader's events ----------------------------------------------

// Space: the namespaces the reader tells apart; every other one is Other.
enum class Space : uint8_t { None, Atom, Data, Metadata, Xml, Other };

constexpr std::string_view XmlNs = "http://www.w3.org/XML/1998/namespace";

Space spaceOf(std::string_view uri) {
    if (uri.empty()) return Space::None;
    if (uri == DataNs) return Space::Data;
    if (uri == AtomNs) return Space::Atom;
    if (uri == MetadataNs) return Space::Metadata;
    if (uri == XmlNs) return Space::Xml;
    return Space::Other;
}

// Arena holds the names and texts of one recorded subtree; what it hands out stays in place
// until reset, which keeps the first block for the next subtree.
class Arena {
public:
    std::string_view copy(std::string_view text) {
        if (text.size() > BlockSize / 4) return keep(std::string(text));
        if (blocks_.empty() || used_ + text.size() > BlockSize) {
            if (!blocks_.empty()) ++current_;
            if (current_ == blocks_.size()) blocks_.push_back(std::make_unique<char[]>(BlockSize));
            used_ = 0;
        }
        char* at = blocks_[current_].get() + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }
    // keep takes a large text over without copying it.
    std::string_view keep(std::string&& text) {
        large_.push_back(std::make_unique<std::string>(std::move(text)));
        return *large_.back();
    }
    void reset() {
        current_ = 0;
        used_ = 0;
        if (blocks_.size() > 1) blocks_.resize(1);
        large_.clear();
    }

private:
    static constexpr size_t BlockSize = 16 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t current_ = 0;
    size_t used_ = 0;
    std::vector<std::unique_ptr<std::string>> large_;
};

struct Attr {
    std::string_view name;
    Space space;
    std::string_view value;
};

constexpr uint32_t NoNode = UINT32_MAX;

struct NodeRecord {
    bool element = false;
    bool prefixed = false;
    bool hasElementChild = false;
    Space space = Space::None;
    std::string_view name;  // an element's local name, a text node's text
    uint32_t firstAttr = 0, attrCount = 0;
    uint32_t parent = NoNode, first = NoNode, last = NoNode, next = NoNode, prev = NoNode;
};

class Fragment;

// Node is a light reference into a recorded subtree; a null node answers empty results.
class Node {
public:
    Node() = default;
    Node(const Fragment* fragment, uint32_t index)
        : fragment_(index == NoNode ? nullptr : fragment), index_(index) {}
    explicit operator bool() const { return fragment_ != nullptr; }
    bool operator==(const Node& other) const {
        return fragment_ == other.fragment_ && index_ == other.index_;
    }

    bool isElement() const { return fragment_ && record().element; }
    bool isText() const { return fragment_ && !record().element; }
    bool is(Space space, std::string_view localName) const {
        return isElement() && record().space == space && record().name == localName;
    }
    bool in(Space space) const { return isElement() && record().space == space; }
    Space space() const { return record().space; }
    bool prefixed() const { return record().prefixed; }
    bool hasElementChild() const { return record().hasElementChild; }
    std::string_view name() const { return record().name; }
    std::string_view content() const { return record().name; }
    Node parent() const { return {fragment_, record().parent}; }
    Node firstChild() const { return {fragment_, record().first}; }
    Node lastChild() const { return {fragment_, record().last}; }
    Node next() const { return {fragment_, record().next}; }
    Node prev() const { return {fragment_, record().prev}; }
    std::span<const Attr> attributes() const;

private:
    const NodeRecord& record() const;
    const Fragment* fragment_ = nullptr;
    uint32_t index_ = 0;
};

// Fragment records one element and everything inside it from the reader's events, in flat
// storage reused for the next one: no tree of the parser's is built, and nothing is allocated
// once the first few entries have sized the storage. What no reading looks at is left out as it
// comes: white-space text beside elements (the layout between them, which node texts drop), and
// the Atom elements of an entry other than its id, links and content (title, author, category).
class Fragment {
public:
    // begin starts a new subtree at `element`; `outerBase` is the xml:base in force around it.
    // `keepLayout` keeps all text as it came, for a reader of raw text (m:count); `entryParts`
    // leaves out what entries hold beside their id, links and content.
    void begin(const Xml::StreamElement& element, std::string_view outerBase, bool keepLayout,
               bool entryParts) {
        nodes_.clear();
        attributes_.clear();
        arena_.reset();
        pending_.clear();
        open_.clear();
        skipping_ = 0;
        keepLayout_ = keepLayout;
        entryParts_ = entryParts;
        outerBase_.assign(outerBase);
        start(element);
    }
    void start(const Xml::StreamElement& element) {
        if (skipping_) {
            ++skipping_;
            return;
        }
        flush();
        const Space space = spaceOf(element.namespaceUri);
        if (!open_.empty()) {
            const NodeRecord& parent = nodes_[open_.back()];
            if (entryParts_ && space == Space::Atom && parent.space == Space::Atom &&
                parent.name == "entry" && element.localName != "id" &&
                element.localName != "link" && element.localName != "content") {
                skipping_ = 1;
                return;
            }
            if (!keepLayout_ && !parent.hasElementChild) dropBlankChildren(open_.back());
        }
        NodeRecord& node = add(true);
        node.space = space;
        node.prefixed = !element.prefix.empty();
        node.name = arena_.copy(element.localName);
        node.firstAttr = static_cast<uint32_t>(attributes_.size());
        // Only the attributes some reading asks for are kept: a link's own (rel, type, title,
        // href), m:null, m:etag and xml:base; m:type and the like are not.
        const bool link = space == Space::Atom && element.localName == "link";
        for (const Xml::StreamAttribute& a : element.attributes) {
            const Space in = spaceOf(a.namespaceUri);
            const bool wanted = in == Space::None ? link
                                : in == Space::Metadata
                                    ? a.localName == "null" || a.localName == "etag"
                                    : in == Space::Xml && a.localName == "base";
            if (!wanted) continue;
            attributes_.push_back({arena_.copy(a.localName), in, arena_.copy(a.value)});
        }
        node.attrCount = static_cast<uint32_t>(attributes_.size()) - node.firstAttr;
        if (node.parent != NoNode) nodes_[node.parent].hasElementChild = true;
        open_.push_back(static_cast<uint32_t>(nodes_.size() - 1));
    }
    // end closes the innermost element; true when that was the subtree's own.
    bool end() {
        if (skipping_) {
            --skipping_;
            return false;
        }
        flush();
        open_.pop_back();
        return open_.empty();
    }
    void text(std::string_view utf8) {
        if (!skipping_) pending_.append(utf8);
    }
    // boundary: a comment or processing instruction ends a text node, as in a document tree.
    void boundary() {
        if (!skipping_) flush();
    }

    Node root() const { return {this, nodes_.empty() ? NoNode : 0}; }
    const std::string& outerBase() const { return outerBase_; }

private:
    friend class Node;

    NodeRecord& add(bool element) {
        const uint32_t index = static_cast<uint32_t>(nodes_.size());
        nodes_.emplace_back();
        NodeRecord& node = nodes_.back();
        node.element = element;
        if (!open_.empty()) {
            const uint32_t parent = open_.back();
            node.parent = parent;
            NodeRecord& p = nodes_[parent];
            if (p.last == NoNode) {
                p.first = index;
            } else {
                node.prev = p.last;
                nodes_[p.last].next = index;
            }
            p.last = index;
        }
        return node;
    }
    void flush() {
        if (pending_.empty()) return;
        if (!keepLayout_ && nodes_[open_.back()].hasElementChild && Xml::isBlank(pending_)) {
            pending_.clear();
            return;
        }
        // A large text (a picture as base64) is taken over rather than copied again.
        std::string_view text =
            pending_.size() > 4096 ? arena_.keep(std::move(pending_)) : arena_.copy(pending_);
        pending_.clear();
        add(false).name = text;
    }

    // dropBlankChildren: the element's first element child has come, so the white space before
    // it is layout. Its children so far are texts, the last records made.
    void dropBlankChildren(uint32_t parent) {
        NodeRecord& p = nodes_[parent];
        while (p.last != NoNode && p.last == nodes_.size() - 1 &&
               Xml::isBlank(nodes_.back().name)) {
            p.last = nodes_.back().prev;
            if (p.last == NoNode) {
                p.first = NoNode;
            } else {
                nodes_[p.last].next = NoNode;
            }
            nodes_.pop_back();
        }
    }

    std::vector<NodeRecord> nodes_;
    std::vector<Attr> attributes_;
    Arena arena_;
    std::string pending_;
    std::vector<uint32_t> open_;
    size_t skipping_ = 0;  // the depth inside an element left out, 0 outside
    bool keepLayout_ = false;
    bool entryParts_ = false;
    std::string outerBase_;
};

const NodeRecord& Node::record() const {
    static const NodeRecord none;
    if (!fragment_) return none;
    return fragment_->nodes_[index_];
}

std::span<const Attr> Node::attributes() const {
    if (!isElement()) return {};
    return {fragment_->attributes_.data() + record().firstAttr, record().attrCount};
}

// ---- Node helpers over the recorded subtrees ---------------------------------------------------

// The text of a node: a leaf keeps its text exactly (one blank stays one blank); between
// elements, whitespace-only text is layout and is dropped. The walk keeps no stack, so deep
// nesting costs none.
void appendNodeText(std::u16string& out, Node top) {
    Node node = top.firstChild();
    while (node) {
        if (node.isText()) {
            if (!node.parent().hasElementChild() || !Xml::isBlank(node.content()))
                appendFromUtf8(out, node.content());
        } else if (node.firstChild()) {
            node = node.firstChild();
            continue;
        }
        while (!node.next()) {
            node = node.parent();
            if (node == top) return;
        }
        node = node.next();
    }
}

// leafText: the bytes of an element that holds one run of text and nothing else (nearly every
// property value), whose text is fromUtf8 of those bytes; none otherwise. Bytes that begin with
// a zero byte read as the empty text, which the caller treats apart.
std::optional<std::string_view> leafText(Node node) {
    Node text = node.firstChild();
    if (!text || !text.isText() || text.next()) return std::nullopt;
    const std::string_view bytes = text.content();
    if (bytes.empty() || bytes[0] == '\0') return std::nullopt;
    return bytes;
}

std::u16string nodeText(Node node) {
    std::u16string out;
    appendNodeText(out, node);
    return out;
}

// An attribute without namespace ("href", "rel", "title", "type"), as UTF-8 bytes.
std::optional<std::string_view> attribute(Node node, std::string_view name) {
    for (const Attr& a : node.attributes()) {
        if (a.space == Space::None && a.name == name) return a.value;
    }
    return std::nullopt;
}

// An attribute in a namespace (m:etag, xml:base).
std::optional<std::string_view> attribute(Node node, Space space, std::string_view name) {
    for (const Attr& a : node.attributes()) {
        if (a.space == space && a.name == name) return a.value;
    }
    return std::nullopt;
}

// m:null="true" marks a property without value.
bool markedNull(Node node) {
    return attribute(node, Space::Metadata, "null") == std::optional<std::string_view>("true");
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
std::optional<std::string_view> navigationName(std::optional<std::string_view> rel,
                                               std::optional<std::string_view> title) {
    constexpr std::string_view prefix = RelRelatedPrefix;
    if (rel && rel->size() > prefix.size() && rel->substr(0, prefix.size()) == prefix) {
        return rel->substr(prefix.size());
    }
    return title;
}

// documentBase: the xml:base in force at a node (the entry's own or its feed's), or empty.
std::u16string documentBase(Node node, const Fragment& fragment) {
    std::vector<std::string_view> bases;
    for (Node n = node; n; n = n.parent()) {
        if (auto base = attribute(n, Space::Xml, "base")) bases.push_back(*base);
    }
    std::string base = fragment.outerBase();
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) base = Xml::resolveBase(base, *it);
    return fromUtf8(base);
}

// requiredHref: the href of a link the entry or feed cannot do without, `what` naming the link.
std::u16string requiredHref(Node link, std::u16string_view what) {
    std::optional<std::string_view> href = attribute(link, "href");
    if (!href) missingNode(std::u16string(what) + u" has no href");
    return addressText(fromUtf8(*href));
}

// ---- The body and the walk over its events ---------------------------------------------------

// Body is what the reader reads: raw bytes as XmlInput makes them (their own byte-order mark or
// declaration decides, as a service may answer in ISO-8859-1); a text body the transport kept as
// bytes, whose text is what decodeText gives (the bytes themselves serve as its UTF-8 unless
// decoding changes something: a UTF-16 mark, a zero byte, invalid UTF-8); or the text the
// transport decoded, encoded as UTF-8 once.
struct Body {
    std::optional<std::string> encoded;
    std::optional<Xml::XmlInput> input;
    const HttpResponse* response = nullptr;

    explicit Body(const HttpResponse& r) : response(&r) {
        try {
            if (raw() && !r.rawIsText) {
                input.emplace(*r.rawBody, false);
            } else if (raw() && isExactUtf8(*r.rawBody)) {
                input.emplace(*r.rawBody, true);
            } else {
                encoded = toUtf8(text());
                input.emplace(*encoded, true);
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
    std::u16string text() const {
        if (!raw()) return response->body;
        if (response->rawIsText) return decodeText(*response->rawBody, Charset::Utf8);
        return fromUtf8(*response->rawBody);
    }
};

bool isElement(const Xml::StreamElement& e, Space space, std::string_view localName) {
    return e.localName == localName && spaceOf(e.namespaceUri) == space;
}

// Walk reads the body and records the subtrees that `wanted` picks (by depth and element, among
// the elements outside a recorded one), handing each to `captured` when it ends. Every refusal
// of the XML layer is "Invalid xml" with the body as stack trace.
class Walk : public Xml::StreamHandler {
public:
    using Wanted = std::function<bool(size_t depth, const Xml::StreamElement& element)>;
    using Captured = std::function<void(const Fragment& fragment)>;

    // `entryParts`: what is recorded are entries (or parts of a feed), which are read only for
    // their id, links and content; otherwise subtrees are recorded whole.
    Walk(Wanted wanted, Captured captured, bool entryParts)
        : wanted_(std::move(wanted)), captured_(std::move(captured)), entryParts_(entryParts) {}

    void run(const Body& body) {
        try {
            Xml::readStream(body.input->utf8(), *this);
        } catch (Xml::DocumentRefused& refused) {
            refused.stacktrace = body.text();
            throw;
        }
    }

    void startElement(const Xml::StreamElement& element) override {
        for (const Xml::StreamAttribute& a : element.attributes) {
            if (a.localName == "base" && a.namespaceUri == XmlNs) {
                bases_.emplace_back(depth_, Xml::resolveBase(base(), a.value));
                break;
            }
        }
        if (recording_) {
            fragment_.start(element);
        } else if (wanted_(depth_, element)) {
            recording_ = true;
            fragment_.begin(element, baseAround(), isElement(element, Space::Metadata, "count"),
                            entryParts_);
        }
        ++depth_;
    }
    void endElement() override {
        --depth_;
        if (!bases_.empty() && bases_.back().first == depth_) bases_.pop_back();
        if (recording_ && fragment_.end()) {
            recording_ = false;
            captured_(fragment_);
        }
    }
    void text(std::string_view utf8) override {
        if (recording_) fragment_.text(utf8);
    }
    void boundary() override {
        if (recording_) fragment_.boundary();
    }

private:
    std::string_view base() const {
        return bases_.empty() ? std::string_view() : std::string_view(bases_.back().second);
    }
    // baseAround: the base in force around the element being started (its own xml:base, if it
    // has one, is already on the stack).
    std::string_view baseAround() const {
        if (!bases_.empty() && bases_.back().first == depth_) {
            return bases_.size() > 1 ? std::string_view(bases_[bases_.size() - 2].second)
                                     : std::string_view();
        }
        return base();
    }

    Wanted wanted_;
    Captured captured_;
    Fragment fragment_;
    bool entryParts_;
    bool recording_ = false;
    size_t depth_ = 0;
    std::vector<std::pair<size_t, std::string>> bases_;
};

// ---- Materialising values ------------------------------------------------------------------

enum class FieldKind { Skip, Text, Collection, Complex };

struct FieldInfo {
    FieldKind kind = FieldKind::Skip;
    std::u16string name;
    const ObjectClass* valueClass = nullptr;
    bool emptyIsValue = false;  // Edm.String: an empty element is the empty text, not null
    int slot = -1;              // the property's slot in its class, for stores by number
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
    void readEntry(Node entry, const Fragment& fragment, const ObjectClass* c,
                   ODataObject*& value) {
        // Nested entries (inline content) read with scratch lists of their own.
        if (depth_ >= scratchByDepth_.size()) scratchByDepth_.emplace_back();
        EntryScratch& scratch = scratchByDepth_[depth_];
        scratch.navigation.clear();
        scratch.inlines.clear();
        scratch.properties.clear();
        Node id;
        Node edit;
        Node media;
        for (Node n = entry.firstChild(); n; n = n.next()) {
            if (!n.in(Space::Atom)) {
                // Media link entries carry their properties beside the content element.
                if (n.is(Space::Metadata, "properties")) collectProperties(n, scratch);
                continue;
            }
            if (n.name() == "id") {
                if (!id) id = n;
            } else if (n.name() == "link") {
                std::optional<std::string_view> rel = attribute(n, "rel");
                if (rel && *rel == RelEdit && !edit) edit = n;
                if (rel && *rel == RelEditMedia && !media) media = n;
                std::optional<std::string_view> type = attribute(n, "type");
                // SAP Gateway types its self link like a navigation link; it names no property.
                bool ownLink = rel && (*rel == RelSelf || *rel == RelEdit);
                if (!ownLink && type && (*type == EntryLinkType || *type == FeedLinkType)) {
                    std::optional<std::string_view> name =
                        navigationName(rel, attribute(n, "title"));
                    std::optional<std::string_view> href = attribute(n, "href");
                    if (!href) missingNode(u"a navigation link has no href");
                    if (!name) {
                        missingNode(
                            u"a navigation link names no property (no title, and its rel "
                            u"does not end in .../dataservices/related/NAME)");
                    }
                    if (options_.expand) {
                        if (Node content = inlineOf(n)) {
                            scratch.inlines.emplace_back(fromUtf8(*name), content);
                        }
                    }
                    scratch.navigation.emplace_back(*name, *href);
                }
            } else if (n.name() == "content") {
                for (Node p = n.firstChild(); p; p = p.next()) {
                    if (p.is(Space::Metadata, "properties")) collectProperties(p, scratch);
                }
            }
        }
        if (!id) missingNode(u"an entry has no <id>");
        std::u16string identity = nodeText(id);
        // Without an edit link the id is the only address the entry has.
        if (!edit && identity.empty()) missingNode(u"an entry has neither an edit link nor an id");
        std::u16string editLink = edit ? requiredHref(edit, u"the entry's edit link")
                                       : editLinkFromIdentity(identity, entry, fragment);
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
        if (!value->hasIdentity(identity)) {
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
        if (options_.tracking) {
            std::optional<std::string_view> etag = attribute(entry, Space::Metadata, "etag");
            context_->setETag(identity, etag ? fromUtf8(*etag) : std::u16string());
        }
        if (scratch.inlines.empty()) return;
        // The inline content is read after this entry's own data, and nested reads reuse the
        // deeper scratch lists, so this level's list is copied out first.
        std::vector<std::pair<std::u16string, Node>> inlines;
        inlines.swap(scratch.inlines);
        readInlines(inlines, fragment, *value);
    }

    // editLinkFromIdentity: the address of an entry that has no edit link (SAP Gateway sends
    // such entries): its id below the service root, so that changes to it still go to the
    // resource it came from. An id under neither root gives no address: the entry is readable,
    // but a change to it is refused rather than sent to wherever the id points.
    std::u16string editLinkFromIdentity(const std::u16string& identity, Node entry,
                                        const Fragment& fragment) {
        if (auto below = pathBelowRoot(identity, context_->getEnv(EnvKey::ServiceUrl))) {
            return addressText(*below);
        }
        if (auto below = pathBelowRoot(identity, documentBase(entry, fragment)))
            return addressText(*below);
        return {};
    }

    // Reads the children of a complex value (a property, a function result, an item).
    void readComplex(Node parent, ODataObject& value) {
        std::vector<Node> nodes;
        for (Node n = parent.firstChild(); n; n = n.next()) {
            if (n.isElement()) nodes.push_back(n);
        }
        value.clear();
        storeProperties(nodes, value);
    }

    // Reads item elements into a collection: texts for a collection of primitives, complex
    // values otherwise.
    void readItems(const std::vector<Node>& items, ODataObject& collection) {
        collection.clear();
        appendItems(items, collection);
    }

    void appendItems(const std::vector<Node>& items, ODataObject& collection) {
        const ObjectClass* c = collection.objectClass();
        if (c->inEdmNamespace()) {
            for (Node item : items) {
                text_.clear();
                appendNodeText(text_, item);
                scratch_.setText(text_);
                const size_t units = text_.size();
                releaseLargeText();
                collection.append(&scratch_);
                releaseLargeScratch(units);
            }
            return;
        }
        const ObjectClass* element = c->elementType();
        if (!element) return;
        for (Node item : items) {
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

    void appendItem(Node item, ODataObject& collection) {
        std::vector<Node> one{item};
        appendItems(one, collection);
    }

private:
    struct EntryScratch {
        std::vector<std::pair<std::string_view, std::string_view>> navigation;
        std::vector<std::pair<std::u16string, Node>> inlines;
        std::vector<Node> properties;
    };

    // Deeper inline content than this is left out (the property then loads on demand): no
    // expand path a host writes comes near it, and it bounds the recursion.
    static constexpr size_t MaxInlineDepth = 32;

    // inlineOf: the m:inline element of a navigation link, or null.
    static Node inlineOf(Node link) {
        for (Node c = link.firstChild(); c; c = c.next()) {
            if (c.is(Space::Metadata, "inline")) return c;
        }
        return {};
    }

    void readInlines(const std::vector<std::pair<std::u16string, Node>>& inlines,
                     const Fragment& fragment, ODataObject& value) {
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
            if (readInline(content, fragment, target, inlined)) {
                value.storeExpanded(name, inlined);
            }
        }
    }

    // readInline reads what an m:inline holds for a navigation property of class `target` (an
    // entity, or a collection of them) into `value`: null for an empty inline. False, with
    // nothing read, when the content does not have the property's shape.
    bool readInline(Node content, const Fragment& fragment, const ObjectClass* target,
                    ODataObject*& value) {
        value = nullptr;
        Node inner;
        for (Node c = content.firstChild(); c && !inner; c = c.next()) {
            if (c.isElement()) inner = c;
        }
        if (!inner) return true;
        if (!target->isCollection()) {
            if (!inner.is(Space::Atom, "entry")) return false;
            ODataObject* entity = nullptr;
            FreeGuard guard{entity};
            readEntry(inner, fragment, target, entity);
            guard.keep();
            value = entity;
            return true;
        }
        if (!inner.is(Space::Atom, "feed")) return false;
        const ObjectClass* element = context_->classByName(innerTypeName(target->fullName()));
        if (!element) element = target->elementType();
        if (!element) return false;
        // An inline feed is the property's own collection, never the set's: services give it
        // the id of the whole set (Olingo does), and tracking it under that id would make a
        // later read of the set refill this property.
        ODataObject* collection = newValue(target);
        FreeGuard guard{collection};
        for (Node n = inner.firstChild(); n; n = n.next()) {
            if (n.is(Space::Atom, "entry")) {
                ODataObject* entity = nullptr;
                FreeGuard entityGuard{entity};
                readEntry(n, fragment, element, entity);
                entityGuard.keep();
                add(*collection, entity);
            } else if (n.is(Space::Atom, "link")) {
                std::optional<std::string_view> rel = attribute(n, "rel");
                std::optional<std::string_view> href = attribute(n, "href");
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

    void collectProperties(Node properties, EntryScratch& scratch) {
        for (Node p = properties.firstChild(); p; p = p.next()) {
            if (p.in(Space::Data)) {
                scratch.properties.push_back(p);
            }
        }
    }

    // A property element is named by its local name in the data namespace whatever its prefix
    // (services do not all write "d:"); an element of no namespace by its name as written.
    const FieldInfo& fieldOf(const ObjectClass* c, Node node) {
        static const FieldInfo skip;
        if (node.space() != Space::None && node.space() != Space::Data && node.prefixed())
            return skip;
        if (c != lastClass_) {
            lastClass_ = c;
            lastFields_ = &fields_[c];
        }
        ClassFields& fields = *lastFields_;
        const std::string_view name = node.name();
        // Entries of one feed list their properties in one order, so the field after the last
        // one found is nearly always the next one asked for.
        if (fields.cursor < fields.known.size() && fields.known[fields.cursor].first == name)
            return fields.known[fields.cursor++].second;
        auto found = fields.index.find(name);
        if (found != fields.index.end()) {
            fields.cursor = found->second + 1;
            return fields.known[found->second].second;
        }
        fields.known.emplace_back(std::string(name), resolve(c, name));
        fields.index.emplace(fields.known.back().first, fields.known.size() - 1);
        fields.cursor = fields.known.size();
        return fields.known.back().second;
    }

    FieldInfo resolve(const ObjectClass* c, std::string_view localName) {
        FieldInfo info;
        info.name = fromUtf8(localName);
        const ObjectField* field = c->field(info.name);
        if (!field || (!info.name.empty() && info.name[0] == u'$')) return info;
        info.slot = c->slotIndex(info.name);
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
    void storeProperties(const std::vector<Node>& nodes, ODataObject& value) {
        const ObjectClass* c = value.objectClass();
        const bool changed = value.hasChanges();
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            Node node = *it;
            const FieldInfo& info = fieldOf(c, node);
            if (info.kind == FieldKind::Skip) continue;
            if (changed && value.isChanged(info.name)) continue;
            if (markedNull(node)) {
                value.resetProperty(info.name);
                continue;
            }
            switch (info.kind) {
                case FieldKind::Text: {
                    if (std::optional<std::string_view> leaf = leafText(node)) {
                        if (info.slot >= 0)
                            value.storeUtf8Text(static_cast<size_t>(info.slot), *leaf);
                        break;
                    }
                    text_.clear();
                    appendNodeText(text_, node);
                    if (text_.empty() && !info.emptyIsValue) {
                        value.resetProperty(info.name);
                        break;
                    }
                    if (info.slot >= 0) value.storeText(static_cast<size_t>(info.slot), text_);
                    releaseLargeText();
                    break;
                }
                // Complex and collection values are free and belong to their slot alone: a value
                // the host gets from the property is then a copy, as promised, and changing it
                // leaves the entity alone.
                case FieldKind::Collection: {
                    std::unique_ptr<ODataObject> items(ODataObject::create(info.valueClass));
                    std::vector<Node> children;
                    for (Node n = node.firstChild(); n; n = n.next()) {
                        if (n.isElement()) children.push_back(n);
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
    // `units`: the length of the scratch's text, known to the caller (asking the value for it
    // costs a type lookup on every property).
    void releaseLargeScratch(size_t units) {
        if (units > LargeText) scratch_.setText(u"");
    }

    ObjectContext* context_;
    ReadOptions options_;
    ODataObject scratch_;  // the Edm.String carrier of every text; stores copy from it
    std::u16string text_;  // reused for every property text
    // The fields of each class met so far, by the local names the body gives them.
    struct ClassFields {
        std::deque<std::pair<std::string, FieldInfo>> known;  // stays in place as it grows
        std::unordered_map<std::string_view, size_t> index;
        size_t cursor = 0;
    };
    std::unordered_map<const ObjectClass*, ClassFields> fields_;
    const ObjectClass* lastClass_ = nullptr;
    ClassFields* lastFields_ = nullptr;
    // Scratch lists of the entry being read at each inline depth; a deque keeps the outer
    // levels' lists in place while deeper ones are added.
    std::deque<EntryScratch> scratchByDepth_;
    size_t depth_ = 0;
    // The tracked values this answer has read so far (kept only when expanding).
    std::unordered_set<const ODataObject*> seen_;
};

// ---- The shapes of a success body --------------------------------------------------------

// readCount: the total of an m:count element, or -1 when it holds no count.
int64_t readCount(Node node) {
    std::string text;
    for (Node c = node.firstChild(); c; c = c.next()) {
        if (c.isText()) text += c.content();
    }
    int64_t count = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size() || count < 0) return -1;
    return count;
}

void readFeed(const Body& body, Materialiser& m, ObjectContext* context, ODataObject*& value,
              const ObjectClass* expected) {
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
    bool feed = false;
    std::optional<std::u16string> id;
    std::optional<std::u16string> self, next;
    int64_t count = -1;
    bool selfSeen = false, nextSeen = false, badSelf = false, badNext = false;
    // The feed's own children are read; anything under a root that is no feed is only checked.
    auto wanted = [&](size_t depth, const Xml::StreamElement& e) {
        if (depth == 0) feed = isElement(e, Space::Atom, "feed");
        if (depth != 1 || !feed) return false;
        return isElement(e, Space::Atom, "entry") || isElement(e, Space::Atom, "id") ||
               isElement(e, Space::Metadata, "count") || isElement(e, Space::Atom, "link");
    };
    auto captured = [&](const Fragment& fragment) {
        Node n = fragment.root();
        if (n.is(Space::Atom, "entry")) {
            if (!element) return;
            ODataObject* entry = nullptr;
            try {
                m.readEntry(n, fragment, element, entry);
            } catch (...) {
                if (entry && entry->isFree()) delete entry;
                throw;
            }
            if (entry) entries.push_back(entry);
        } else if (n.is(Space::Atom, "id")) {
            if (!id) id = nodeText(n);
        } else if (n.is(Space::Metadata, "count")) {
            if (count < 0) count = readCount(n);
        } else {
            std::optional<std::string_view> rel = attribute(n, "rel");
            if (rel && *rel == RelSelf && !selfSeen) {
                selfSeen = true;
                std::optional<std::string_view> href = attribute(n, "href");
                if (href) self = addressText(fromUtf8(*href));
                badSelf = !href;
            } else if (rel && *rel == RelNext && !nextSeen) {
                nextSeen = true;
                std::optional<std::string_view> href = attribute(n, "href");
                if (href) next = addressText(fromUtf8(*href));
                badNext = !href;
            }
        }
    };
    Walk(wanted, captured, true).run(body);
    if (!feed) return;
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

// readFirstEntry reads the first entry in document order, wherever it is; the rest of the body
// is only checked.
void readFirstEntry(const Body& body, Materialiser& m, ODataObject*& value,
                    const ObjectClass* expected) {
    bool done = false;
    auto wanted = [&](size_t, const Xml::StreamElement& e) {
        return !done && isElement(e, Space::Atom, "entry");
    };
    auto captured = [&](const Fragment& fragment) {
        done = true;
        m.readEntry(fragment.root(), fragment, expected, value);
    };
    Walk(wanted, captured, true).run(body);
}

void readItemsResult(const Body& body, Materialiser& m, ObjectContext* context, ODataObject*& value,
                     const ObjectClass* expected) {
    bool first = true;
    auto wanted = [&](size_t depth, const Xml::StreamElement& e) {
        return depth == 1 && isElement(e, Space::Data, "element");
    };
    auto captured = [&](const Fragment& fragment) {
        if (first) {
            if (!value) value = context->findOrCreateObject(expected, {});
            value->clear();
            first = false;
        }
        m.appendItem(fragment.root(), *value);
    };
    Walk(wanted, captured, false).run(body);
}

void readSingleResult(const Body& body, Materialiser& m, ObjectContext* context,
                      ODataObject*& value, const ObjectClass* expected) {
    auto wanted = [](size_t depth, const Xml::StreamElement&) { return depth == 0; };
    auto captured = [&](const Fragment& fragment) {
        Node root = fragment.root();
        if (expected->namespaceName() == EdmNamespace) {
            std::u16string text = nodeText(root);
            if (!value) value = context->findOrCreateObject(expected, {});
            if (!value->objectClass()->isCollection() && value->objectClass()->inEdmNamespace()) {
                value->setText(text);
            }
            return;
        }
        bool hasContent = false;
        for (Node c = root.firstChild(); c && !hasContent; c = c.next()) {
            hasContent = c.isElement() || (c.isText() && !Xml::isBlank(c.content()));
        }
        if (hasContent) {
            if (!value) value = context->findOrCreateObject(expected, {});
            m.readComplex(root, *value);
        }
    };
    Walk(wanted, captured, false).run(body);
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
        Materialiser m(context_, options);
        bool collection = expected->isCollection();
        if (collection && expected->isEntity()) {
            readFeed(body, m, context_, value, expected);
        } else if (expected->isEntity()) {
            readFirstEntry(body, m, value, expected);
        } else if (collection) {
            readItemsResult(body, m, context_, value, expected);
        } else {
            readSingleResult(body, m, context_, value, expected);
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
        std::u16string code = u"0";
        std::u16string message;
        std::u16string stack;
        auto wanted = [](size_t depth, const Xml::StreamElement&) { return depth == 0; };
        auto captured = [&](const Fragment& fragment) {
            Node root = fragment.root();
            if (!root.is(Space::Metadata, "error")) return;
            bool codeSeen = false;
            for (Node c = root.firstChild(); c; c = c.next()) {
                if (!codeSeen && c.is(Space::Metadata, "code")) {
                    code = nodeText(c);
                    codeSeen = true;
                } else if (c.is(Space::Metadata, "message")) {
                    // One line per message element, with nothing after the last: hosts print the
                    // message inside their own lines.
                    if (!message.empty()) message += u"\n";
                    message += nodeText(c);
                }
            }
            // Stack traces at any depth below the error, in document order.
            std::vector<Node> pending;
            for (Node c = root.lastChild(); c; c = c.prev()) pending.push_back(c);
            while (!pending.empty()) {
                Node n = pending.back();
                pending.pop_back();
                if (!n.isElement()) continue;
                if (n.is(Space::Metadata, "stacktrace")) stack += nodeText(n) + u"\n";
                for (Node c = n.lastChild(); c; c = c.prev()) pending.push_back(c);
            }
        };
        Walk(wanted, captured, false).run(body);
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
