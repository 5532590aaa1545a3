// The streaming XML reader over XmlLite, the Windows backend: a pull parser, read front to back,
// whose nodes are reported to the handler as the libxml2 backend reports them. This is the only
// file that includes the XmlLite header.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: the XmlLite header relies on its types.
#include <objbase.h>
#include <xmllite.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/Text.h"
#include "xml/ComHolder.h"
#include "xml/XmlStreamReader.h"

namespace OData::Xml {

namespace {

// The SDK of mingw-w64 ships the XmlLite header without its import library; the two entry
// points are found in the system's xmllite.dll once.
using CreateReader = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using CreateInput = HRESULT(WINAPI*)(IUnknown*, IMalloc*, LPCWSTR, BOOL, LPCWSTR,
                                     IXmlReaderInput**);

constexpr IID XmlReaderInterface = {
    0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

struct XmlLite {
    CreateReader createReader = nullptr;
    CreateInput createInput = nullptr;
};

const XmlLite& xmlLite() {
    static XmlLite entry;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE module = LoadLibraryW(L"xmllite.dll");
        if (!module) return;
        // GetProcAddress answers a generic function pointer; these are the entry points' types.
        entry.createReader = reinterpret_cast<CreateReader>(
            reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
        entry.createInput = reinterpret_cast<CreateInput>(reinterpret_cast<void*>(
            GetProcAddress(module, "CreateXmlReaderInputWithEncodingName")));
    });
    return entry;
}

constexpr std::u16string_view XmlnsNamespace = u"http://www.w3.org/2000/xmlns/";

std::u16string_view units(const WCHAR* text, UINT length) {
    return text ? std::u16string_view(reinterpret_cast<const char16_t*>(text), length)
                : std::u16string_view();
}

// isUtf8: the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF). Wine's reader reads other bytes without a word.
bool isUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p++;
        if (c < 0x80) continue;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (extra < 0 || c > 0xF4 || end - p < extra) return false;
        char32_t cp = c & (0x3F >> extra);
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

// Wine's reader turns a reference to a tab, a line feed or a carriage return into a space, in
// text and in attribute values alike, where the document means the character itself. Such
// references are read as references to three private characters the document does not hold, and
// those are turned back as they are reported.
struct WhitespaceReferences {
    char16_t first = 0;  // the private character that stands for a tab; 0 when none is needed
    std::string rewritten;

    static constexpr char32_t Tab = 9, LineFeed = 10, CarriageReturn = 13;

    void restore(std::u16string& text) const {
        if (first == 0) return;
        for (char16_t& c : text) {
            if (c == first) c = u'\t';
            if (c == first + 1) c = u'\n';
            if (c == first + 2) c = u'\r';
        }
    }
};

// characterReference: the code point of the reference "&#...;" at the start of `text`, and its
// length; false when it is no well-formed character reference.
bool characterReference(std::string_view text, char32_t& cp, size_t& length) {
    size_t at = 2;
    const bool hex = text.size() > at && text[at] == 'x';
    if (hex) ++at;
    cp = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] != ';'; ++at, ++digits) {
        char c = text[at];
        int value = c >= '0' && c <= '9'          ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (value < 0 || cp > 0x10FFFF) return false;
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(value);
    }
    length = at + 1;
    return digits > 0 && at < text.size();
}

// scanReferences refuses a reference that is neither a character reference nor one of the five
// predefined entities (Wine's reader reads an undeclared one as nothing) and prepares the
// rewriting of the whitespace references. Comments, character data and processing instructions
// hold no references.
WhitespaceReferences scanReferences(std::string_view utf8) {
    static constexpr std::string_view predefined[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    struct Found {
        size_t at, length;
        char32_t cp;
    };
    std::vector<Found> whitespace;
    size_t at = 0;
    while ((at = utf8.find_first_of("<&", at)) != std::string_view::npos) {
        std::string_view rest = utf8.substr(at);
        if (rest[0] == '<') {
            std::string_view closing = rest.starts_with("<!--")        ? "-->"
                                       : rest.starts_with("<![CDATA[") ? "]]>"
                                       : rest.starts_with("<?")        ? "?>"
                                                                       : "";
            at = closing.empty() ? at + 1 : utf8.find(closing, at + 2);
            if (at == std::string_view::npos) break;  // the reader refuses what is unclosed
            continue;
        }
        char32_t cp = 0;
        size_t length = 0;
        if (rest.starts_with("&#") && characterReference(rest, cp, length)) {
            if (cp == WhitespaceReferences::Tab || cp == WhitespaceReferences::LineFeed ||
                cp == WhitespaceReferences::CarriageReturn)
                whitespace.push_back({at, length, cp});
            at += length;
            continue;
        }
        bool known = rest.starts_with("&#");  // malformed: the reader refuses it
        for (std::string_view name : predefined) known = known || rest.substr(1).starts_with(name);
        if (!known) throw DocumentRefused();
        ++at;
    }
    WhitespaceReferences references;
    if (whitespace.empty()) return references;
    // Three private characters in a row that the document holds nowhere.
    for (char32_t first = 0xE000; first + 2 <= 0xF8FF; first += 3) {
        bool absent = true;
        for (char32_t cp = first; cp < first + 3 && absent; ++cp) {
            std::string encoded;
            appendUtf8(encoded, cp);
            absent = utf8.find(encoded) == std::string_view::npos &&
                     utf8.find("&#" + std::to_string(cp) + ";") == std::string_view::npos;
        }
        if (!absent) continue;
        references.first = static_cast<char16_t>(first);
        break;
    }
    if (references.first == 0) return references;
    size_t copied = 0;
    for (const Found& found : whitespace) {
        references.rewritten.append(utf8.substr(copied, found.at - copied));
        const char32_t stand =
            references.first + (found.cp == WhitespaceReferences::Tab        ? 0
                                : found.cp == WhitespaceReferences::LineFeed ? 1
                                                                             : 2);
        references.rewritten += "&#" + std::to_string(stand) + ";";
        copied = found.at + found.length;
    }
    references.rewritten.append(utf8.substr(copied));
    return references;
}

// Node reads the names and value of the reader's current node.
class Node {
public:
    explicit Node(IXmlReader* reader) : reader_(reader) {}

    std::u16string_view localName() const { return read(&IXmlReader::GetLocalName); }
    std::u16string_view namespaceUri() const { return read(&IXmlReader::GetNamespaceUri); }
    std::u16string_view prefix() const { return read(&IXmlReader::GetPrefix); }
    std::u16string_view qualifiedName() const { return read(&IXmlReader::GetQualifiedName); }
    std::u16string_view value() const { return read(&IXmlReader::GetValue); }

private:
    std::u16string_view read(HRESULT (STDMETHODCALLTYPE IXmlReader::*get)(LPCWSTR*, UINT*)) const {
        const WCHAR* text = nullptr;
        UINT length = 0;
        if (FAILED((reader_->*get)(&text, &length))) throw DocumentRefused();
        return units(text, length);
    }

    IXmlReader* reader_;
};

// ElementEvent gathers an element's names and attributes as UTF-8, so that every view the
// handler gets stays valid for its call.
class ElementEvent {
public:
    explicit ElementEvent(const WhitespaceReferences& references) : references_(&references) {}

    void read(IXmlReader* reader) {
        Node node(reader);
        texts_.clear();
        name(node);
        size_t attributes = 0;
        declarations_.clear();
        for (HRESULT at = reader->MoveToFirstAttribute(); at == S_OK;
             at = reader->MoveToNextAttribute()) {
            if (node.namespaceUri() == XmlnsNamespace) {
                // xmlns="uri" has the local name "xmlns" and no prefix; xmlns:p="uri" the
                // prefix "xmlns" and the local name "p".
                std::u16string value(node.value());
                references_->restore(value);
                declarations_.emplace_back(
                    node.prefix().empty() ? std::string() : toUtf8(node.localName()),
                    toUtf8(value));
                continue;
            }
            name(node);
            std::u16string value(node.value());
            references_->restore(value);
            texts_.push_back(toUtf8(value));
            ++attributes;
        }
        reader->MoveToElement();
        attributes_.resize(attributes);
        refuseRepeatedAttributes(attributes);
        for (size_t i = 0; i < attributes; ++i) {
            const size_t at = 3 + 4 * i;
            attributes_[i] = {.localName = texts_[at],
                              .namespaceUri = texts_[at + 1],
                              .prefix = texts_[at + 2],
                              .value = texts_[at + 3]};
        }
        namespaces_.clear();
        for (const auto& [prefix, uri] : declarations_) namespaces_.push_back({prefix, uri});
        element_ = {.localName = texts_[0],
                    .namespaceUri = texts_[1],
                    .prefix = texts_[2],
                    .attributes = attributes_,
                    .namespaces = namespaces_};
    }
    const StreamElement& element() const { return element_; }

private:
    // name: the local name, namespace and prefix; a prefix that nothing binds stays part of the
    // name, without a namespace.
    // (Wine's reader drops such a prefix from the prefix and the local name; the qualified
    // name keeps it.)
    void name(const Node& node) {
        std::u16string_view uri = node.namespaceUri();
        if (uri.empty()) {
            std::u16string_view qualified = node.qualifiedName();
            size_t colon = qualified.find(u':');
            texts_.push_back(toUtf8(qualified));
            texts_.emplace_back();
            texts_.push_back(colon == std::u16string_view::npos
                                 ? std::string()
                                 : toUtf8(qualified.substr(0, colon)));
            return;
        }
        texts_.push_back(toUtf8(node.localName()));
        texts_.push_back(toUtf8(uri));
        texts_.push_back(toUtf8(node.prefix()));
    }

    // refuseRepeatedAttributes: no two attributes of one element share a namespace and local
    // name (Wine's reader lets a repeated one through).
    void refuseRepeatedAttributes(size_t count) {
        std::vector<std::pair<std::string_view, std::string_view>> names;
        names.reserve(count);
        for (size_t i = 0; i < count; ++i) names.emplace_back(texts_[4 + 4 * i], texts_[3 + 4 * i]);
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) throw DocumentRefused();
    }

    const WhitespaceReferences* references_;
    std::vector<std::string> texts_;
    std::vector<StreamAttribute> attributes_;
    std::vector<std::pair<std::string, std::string>> declarations_;
    std::vector<StreamNamespace> namespaces_;
    StreamElement element_;
};

// withoutDeclaredEncoding: the XML declaration of `utf8` without its encoding, or empty when it
// names none. The bytes are UTF-8 whatever it says, and Wine's reader follows the declaration
// even when it is told the encoding.
std::string withoutDeclaredEncoding(std::string_view utf8, size_t& declarationEnd) {
    declarationEnd = 0;
    if (!utf8.starts_with("<?xml")) return {};
    size_t end = utf8.find("?>");
    if (end == std::string_view::npos) return {};
    std::string_view declaration = utf8.substr(0, end + 2);
    size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return {};
    size_t open = declaration.find_first_of("\"'", key);
    if (open == std::string_view::npos) return {};
    size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos) return {};
    size_t start = key;
    while (start > 0 && (declaration[start - 1] == ' ' || declaration[start - 1] == '\t' ||
                         declaration[start - 1] == '\r' || declaration[start - 1] == '\n'))
        --start;
    declarationEnd = declaration.size();
    return std::string(declaration.substr(0, start)) + std::string(declaration.substr(close + 1));
}

// ViewStream hands the reader the bytes of a document where they are, as pieces in order, in
// whatever amounts it asks for: no copy of the body is made (a memory stream would take one),
// and no length has to fit the 32 bits of a memory stream's size. Release destroys it, never a
// delete through the interface, whose destructor is not virtual; the interface is a private
// base for that reason and reached through open().
class ViewStream final : private ISequentialStream {
public:
    // open: a stream over the pieces, with one reference, which the caller owns.
    static ISequentialStream* open(std::string_view first, std::string_view second) {
        return new ViewStream(first, second);
    }
    ViewStream(const ViewStream&) = delete;
    ViewStream& operator=(const ViewStream&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (!IsEqualIID(id, UnknownInterface) && !IsEqualIID(id, SequentialStreamInterface)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<ISequentialStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        const size_t left = pieces_[0].size() + pieces_[1].size();
        size_t amount = std::min<size_t>(size, left);
        // A piece that stops short of the end ends after an ASCII byte where it holds one:
        // Wine's reader decodes each piece as it comes and garbles a multi-byte character that
        // ends one, complete or not. Text with no ASCII byte in a whole piece (8 KB there) is
        // still handed over as it lies.
        if (amount < left) {
            size_t end = amount;
            while (end > 0 && static_cast<unsigned char>(byteAt(end - 1)) >= 0x80) --end;
            if (end > 0) amount = end;
        }
        size_t given = 0;
        for (std::string_view& piece : pieces_) {
            const size_t n = std::min(piece.size(), amount - given);
            std::memcpy(static_cast<char*>(buffer) + given, piece.data(), n);
            piece.remove_prefix(n);
            given += n;
        }
        if (read != nullptr) *read = static_cast<ULONG>(given);
        return given < size && given == left ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }

private:
    ViewStream(std::string_view first, std::string_view second) : pieces_{first, second} {}
    char byteAt(size_t at) const {
        return at < pieces_[0].size() ? pieces_[0][at] : pieces_[1][at - pieces_[0].size()];
    }
    ~ViewStream() = default;

    static constexpr IID UnknownInterface = {
        0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    static constexpr IID SequentialStreamInterface = {
        0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};

    std::array<std::string_view, 2> pieces_;
    std::atomic<ULONG> references_{1};
};

// openReader: a reader over the bytes, which are UTF-8 whatever their declaration says, that
// prohibits a document type declaration and so resolves nothing. `declaration` holds the
// document's declaration without its encoding when it named one, and must outlive the reader.
void openReader(std::string_view utf8, std::string& declaration, Com<IXmlReader>& reader) {
    const XmlLite& lite = xmlLite();
    if (!lite.createReader || !lite.createInput) throw Exception(Message::DomCreation);
    size_t declarationEnd = 0;
    declaration = withoutDeclaredEncoding(utf8, declarationEnd);
    Com<ISequentialStream> stream(declarationEnd == 0
                                      ? ViewStream::open(utf8, {})
                                      : ViewStream::open(declaration, utf8.substr(declarationEnd)));
    Com<IXmlReaderInput> input;
    if (FAILED(lite.createReader(XmlReaderInterface, reinterpret_cast<void**>(reader.out()),
                                 nullptr)) ||
        FAILED(lite.createInput(stream.get(), nullptr, L"utf-8", FALSE, nullptr, input.out())) ||
        FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(reader->SetProperty(XmlReaderProperty_XmlResolver, 0)))
        throw Exception(Message::DomCreation);
    if (FAILED(reader->SetInput(input.get()))) throw DocumentRefused();
}

}  // namespace

void readStream(std::string_view utf8, StreamHandler& handler) {
    if (utf8.empty()) throw DocumentRefused();
    if (!isUtf8(utf8)) throw DocumentRefused();
    const WhitespaceReferences references = scanReferences(utf8);
    std::string declaration;
    Com<IXmlReader> reader;
    openReader(references.rewritten.empty() ? utf8 : std::string_view(references.rewritten),
               declaration, reader);
    Node node(reader.get());
    ElementEvent event(references);
    std::u16string text;
    size_t open = 0;
    bool rootSeen = false;
    XmlNodeType type = XmlNodeType_None;
    HRESULT result;
    while ((result = reader->Read(&type)) == S_OK) {
        switch (type) {
            case XmlNodeType_Element: {
                if (open == 0 && rootSeen) throw DocumentRefused();
                rootSeen = true;
                const bool empty = reader->IsEmptyElement();
                event.read(reader.get());
                handler.startElement(event.element());
                if (empty) {
                    handler.endElement();
                } else {
                    ++open;
                }
                break;
            }
            case XmlNodeType_EndElement:
                --open;
                handler.endElement();
                break;
            case XmlNodeType_Text:
            case XmlNodeType_CDATA:
            case XmlNodeType_Whitespace:
                // Outside the root only white space reads, and it is no text of the document.
                if (open == 0) {
                    if (type != XmlNodeType_Whitespace) throw DocumentRefused();
                    break;
                }
                text = node.value();
                references.restore(text);
                handler.text(toUtf8(text));
                break;
            case XmlNodeType_Comment:
            case XmlNodeType_ProcessingInstruction:
                handler.boundary();
                break;
            case XmlNodeType_DocumentType:
                throw DocumentRefused();
            default:
                break;
        }
    }
    if (FAILED(result) || !rootSeen || open != 0) throw DocumentRefused();
}

namespace {

// The parts of a URI reference (scheme ":" "//" authority path "?" query "#" fragment).
struct UriParts {
    std::string scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

UriParts split(std::string_view text) {
    UriParts parts;
    size_t colon = text.find(':');
    size_t delimiter = text.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 &&
        (delimiter == std::string_view::npos || colon < delimiter)) {
        parts.hasScheme = true;
        parts.scheme = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.hasFragment = true;
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (size_t question = text.find('?'); question != std::string_view::npos) {
        parts.hasQuery = true;
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        parts.hasAuthority = true;
        text.remove_prefix(2);
        size_t slash = text.find('/');
        parts.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = text;
    return parts;
}

// removeDotSegments drops "." and ".." segments as URI resolution does.
std::string removeDotSegments(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("/./")) {
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../") || path == "/..") {
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            size_t next = path.find('/', path[0] == '/' ? 1 : 0);
            out += path.substr(0, next);
            path = next == std::string_view::npos ? std::string_view() : path.substr(next);
        }
    }
    return out;
}

std::string merge(const UriParts& base, const std::string& path) {
    if (base.hasAuthority && base.path.empty()) return "/" + path;
    size_t last = base.path.rfind('/');
    return last == std::string::npos ? path : base.path.substr(0, last + 1) + path;
}

std::string join(const UriParts& parts) {
    std::string out;
    if (parts.hasScheme) out += parts.scheme + ":";
    if (parts.hasAuthority) out += "//" + parts.authority;
    out += parts.path;
    if (parts.hasQuery) out += "?" + parts.query;
    if (parts.hasFragment) out += "#" + parts.fragment;
    return out;
}

}  // namespace

std::string resolveBase(std::string_view base, std::string_view reference) {
    if (base.empty()) return std::string(reference);
    const UriParts r = split(reference);
    const UriParts b = split(base);
    UriParts t;
    if (r.hasScheme) {
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.hasScheme = b.hasScheme;
        t.scheme = b.scheme;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
            if (r.path.empty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery || b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                t.path = removeDotSegments(r.path.starts_with('/') ? r.path : merge(b, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
        }
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return join(t);
}

}  // namespace OData::Xml
