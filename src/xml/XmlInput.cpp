// The input check every XML backend shares: the bytes a parser is given are UTF-8 and within the
// document bounds. Only the conversion from another encoding is the platform's (TextEncoding.h).
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"

namespace OData::Xml {

namespace {

// declaredEncoding: the encoding named by the XML declaration of ASCII-compatible bytes, or
// empty when there is none.
std::string_view declaredEncoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") return {};
    std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return {};
    size_t open = declaration.find_first_of("\"'", key);
    if (open == std::string_view::npos) return {};
    size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos) return {};
    return declaration.substr(open + 1, close - open - 1);
}

bool namesUtf8(std::string_view encoding) {
    return encoding.empty() || equalsIgnoringAsciiCase(encoding, std::string_view("UTF-8")) ||
           equalsIgnoringAsciiCase(encoding, std::string_view("UTF8"));
}

// rawEncoding: the encoding the bytes say they are in, by their first bytes (a byte-order mark
// or the pattern of "<?"), else by their declaration; empty for UTF-8. `start` skips the mark.
std::string rawEncoding(std::string_view bytes, size_t& start) {
    auto begins = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    start = 0;
    if (begins("\xEF\xBB\xBF")) {
        start = 3;
        return {};
    }
    if (begins("\x00\x00\xFE\xFF"sv) || begins("\x00\x00\x00<"sv)) return "UTF-32BE";
    if (begins("\xFF\xFE\x00\x00"sv) || begins("<\x00\x00\x00"sv)) return "UTF-32LE";
    if (begins("\xFE\xFF")) {
        start = 2;
        return "UTF-16BE";
    }
    if (begins("\xFF\xFE")) {
        start = 2;
        return "UTF-16LE";
    }
    if (begins("\x00<\x00?"sv)) return "UTF-16BE";
    if (begins("<\x00?\x00"sv)) return "UTF-16LE";
    std::string_view declared = declaredEncoding(bytes);
    if (namesUtf8(declared)) return {};
    return std::string(declared);
}

// Markup checks the bounds in one pass over well-formed UTF-8 markup: text is skipped to the
// next '<', comments, processing instructions and character data to their end, and each quoted
// value in a start tag ends one attribute. The parser stops at its first fatal error, so only
// what it reads as well-formed has to be counted exactly.
template <typename View>
class Markup {
public:
    explicit Markup(View text) : text_(text) {}

    // check raises the refusal of the first place beyond a bound.
    void check() {
        while (toNextTag()) {
            if (skipped("!--", "-->") || skipped("![CDATA[", "]]>") || skipped("?", "?>")) continue;
            if (at_ < text_.size() && text_[at_] == '!') throw Exception(Message::InvalidXml);
            if (at_ < text_.size() && text_[at_] == '/') {
                skipPast(">");
                endElement();
                continue;
            }
            startTag();
        }
    }

private:
    struct Declared {
        size_t depth;
        size_t count;
    };

    bool toNextTag() {
        size_t open = text_.find('<', at_);
        if (open == View::npos) return false;
        at_ = open + 1;
        return true;
    }
    bool skipped(std::string_view opening, std::string_view closing) {
        if (!startsWith(opening)) return false;
        at_ += opening.size();
        skipPast(closing);
        return true;
    }
    void skipPast(std::string_view closing) {
        for (size_t end = text_.find(static_cast<typename View::value_type>(closing[0]), at_);
             end != View::npos;
             end = text_.find(static_cast<typename View::value_type>(closing[0]), end + 1)) {
            at_ = end;
            if (!startsWith(closing)) continue;
            at_ = end + closing.size();
            return;
        }
        at_ = text_.size();
    }
    // startsWith: the text at the current place begins with the ASCII `prefix`.
    bool startsWith(std::string_view prefix) const {
        if (text_.size() - at_ < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (text_[at_ + i] != static_cast<typename View::value_type>(prefix[i])) return false;
        }
        return true;
    }
    // isDelimiter: a character that ends a name in a start tag (white space, '=', '>' or a quote).
    static bool isDelimiter(typename View::value_type c) {
        static constexpr auto Delimiters = [] {
            std::array<bool, 128> table{};
            for (char d : {' ', '\t', '\n', '\r', '=', '>', '"', '\''})
                table[static_cast<unsigned char>(d)] = true;
            return table;
        }();
        const auto unit = static_cast<std::make_unsigned_t<typename View::value_type>>(c);
        return unit < 128 && Delimiters[unit];
    }
    static bool declaresNamespace(View name) {
        static constexpr std::string_view Xmlns = "xmlns";
        if (name.size() < Xmlns.size()) return false;
        for (size_t i = 0; i < Xmlns.size(); ++i) {
            if (name[i] != static_cast<typename View::value_type>(Xmlns[i])) return false;
        }
        return name.size() == Xmlns.size() || name[Xmlns.size()] == ':';
    }

    // startTag reads up to the tag's '>'; the last name before each value is its attribute's.
    void startTag() {
        size_t attributes = 0;
        size_t namespaces = 0;
        View lastName;
        bool empty = false;
        while (at_ < text_.size()) {
            auto c = text_[at_];
            if (!isDelimiter(c)) {
                // A name runs to the next delimiter; only the last one before a value counts.
                const size_t nameStart = at_;
                while (at_ < text_.size() && !isDelimiter(text_[at_])) ++at_;
                lastName = text_.substr(nameStart, at_ - nameStart);
                continue;
            }
            if (c == '>') {
                empty = text_[at_ - 1] == '/';
                ++at_;
                break;
            }
            if (c == '"' || c == '\'') {
                if (++attributes > MaxAttributes) throw Exception(TooManyAttributes);
                if (declaresNamespace(lastName)) ++namespaces;
                size_t close = text_.find(c, at_ + 1);
                at_ = close == View::npos ? text_.size() : close + 1;
                continue;
            }
            ++at_;
        }
        if (inScope_ + namespaces > MaxNamespacesInScope) throw Exception(TooManyNamespaces);
        if (empty) return;
        ++depth_;
        if (namespaces == 0) return;
        declared_.push_back({depth_, namespaces});
        inScope_ += namespaces;
    }

    void endElement() {
        if (!declared_.empty() && declared_.back().depth == depth_) {
            inScope_ -= declared_.back().count;
            declared_.pop_back();
        }
        if (depth_ > 0) --depth_;
    }

    View text_;
    size_t at_ = 0;
    size_t depth_ = 0;
    size_t inScope_ = 0;
    // Only the elements that declare namespaces, so the record stays as small as the bound.
    std::vector<Declared> declared_;
};

}  // namespace

XmlInput::XmlInput(std::string_view bytes, bool decodedText) : utf8_(bytes) {
    if (decodedText) {
        if (utf8_.substr(0, 3) == "\xEF\xBB\xBF") utf8_.remove_prefix(3);
    } else {
        size_t start = 0;
        std::string encoding = rawEncoding(bytes, start);
        if (encoding.empty()) {
            utf8_ = bytes.substr(start);
        } else {
            if (!convertToUtf8(bytes.substr(start), encoding, converted_))
                throw Exception(Message::InvalidXml);
            utf8_ = converted_;
        }
    }
    checkMarkup(utf8_);
}

void checkMarkup(std::string_view utf8) {
    Markup(utf8).check();
}

void checkMarkup(std::u16string_view text) {
    Markup(text).check();
}

// narrowForParser: ASCII runs are copied as they are, every
// other run goes through the strict converter (runs end at ASCII, so surrogate pairs stay
// whole and a lone surrogate is treated exactly as the converter treats it).
std::string narrowForParser(std::u16string_view text) {
    std::string out(text.size(), '\0');
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    size_t written = 0;
    while (p < end) {
        char* o = out.data() + written;
        const char16_t* start = p;
        // Four code units at a time while all of them are ASCII.
        while (end - p >= 4) {
            uint64_t four;
            std::memcpy(&four, p, sizeof four);
            if (four & 0xFF80FF80FF80FF80ull) break;
            o[0] = static_cast<char>(p[0]);
            o[1] = static_cast<char>(p[1]);
            o[2] = static_cast<char>(p[2]);
            o[3] = static_cast<char>(p[3]);
            o += 4;
            p += 4;
        }
        while (p < end && *p < 0x80) *o++ = static_cast<char>(*p++);
        written += static_cast<size_t>(p - start);
        if (p == end) break;
        const char16_t* run = p;
        while (p < end && *p >= 0x80) ++p;
        std::string converted = toUtf8(std::u16string_view(run, static_cast<size_t>(p - run)));
        size_t needed = written + converted.size() + static_cast<size_t>(end - p);
        if (needed > out.size()) out.resize(needed);
        std::memcpy(out.data() + written, converted.data(), converted.size());
        written += converted.size();
    }
    out.resize(written);
    return out;
}

namespace {

void bindAtomPrefixes(XmlDocument& document) {
    document.setSelectionNamespaces(
        {{u"default", Ns::Atom}, {u"d", Ns::Data}, {u"m", Ns::Metadata}});
}

}  // namespace

XmlDocument loadAtomDocument(std::u16string_view text) {
    // The text is already decoded, so its bytes are UTF-8 whatever the declaration says.
    XmlDocument document = loadUtf8(narrowForParser(text), &text);
    bindAtomPrefixes(document);
    return document;
}

XmlDocument loadAtomDocumentUtf8(std::string_view utf8) {
    XmlDocument document = loadUtf8(utf8, nullptr);
    bindAtomPrefixes(document);
    return document;
}

XmlDocument loadMetadataDocument(std::u16string_view text) {
    return loadUtf8(narrowForParser(text), &text);
}

XmlDocument loadMetadataDocumentUtf8(std::string_view bytes) {
    return loadUtf8(bytes, nullptr);
}

}  // namespace OData::Xml
