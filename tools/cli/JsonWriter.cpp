#include "JsonWriter.h"

#include <charconv>
#include <stdexcept>

#include "Utf8.h"

namespace KorvathCli {

namespace {

// NeedsCare: bytes that are escaped, or that start a sequence to check.
constexpr bool NeedsCare(unsigned char byte) {
    // 0x7F is included so that it reaches the escape switch; bytes from 0x80 up go to the UTF-8
    // check instead.
    return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x7F;
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        // Plain runs go in one append; only the rest is looked at byte by byte.
        std::size_t run = pos;
        while (run < text.size() && !NeedsCare(static_cast<unsigned char>(text[run]))) ++run;
        if (run > pos) {
            out.append(text.data() + pos, run - pos);
            pos = run;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            // A length of 0 means no usable sequence starts here. Just one byte is then replaced
            // and the scan resumes at the next, so one broken sequence can give several
            // replacement characters.
            const std::size_t length = Utf8::SequenceLength(text, pos);
            if (length == 0) {
                out += Utf8::ReplacementCharacter;
                ++pos;
            } else {
                out.append(text.data() + pos, length);
                pos += length;
            }
            continue;
        }
        ++pos;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += Hex[byte >> 4];
                out += Hex[byte & 0x0F];
        }
    }
    out += '"';
}

std::string JsonWriter::Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

void JsonWriter::Indent() {
    if (m_compact) return;
    m_out += '\n';
    // One open level with a base level of 1 gives (1 + 1) * 2 = 4 spaces.
    m_out.append((m_levels.size() + m_baseLevel) * 2, ' ');
}

void JsonWriter::BeforeValue() {
    // Key has already placed the comma and the indentation, so the value just follows the colon.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) {
        if (m_topLevelDone) throw std::logic_error("JsonWriter: a second top-level value");
        m_topLevelDone = true;
        return;
    }
    Level& level = m_levels.back();
    if (level.isObject) throw std::logic_error("JsonWriter: a value in an object needs a key");
    if (!level.empty) m_out += ',';
    level.empty = false;
    Indent();
}

void JsonWriter::Key(std::string_view name) {
    BeforeKey();
    AppendQuoted(m_out, name);
    AfterKey();
}

void JsonWriter::QuotedKey(std::string_view quoted) {
    BeforeKey();
    m_out += quoted;
    AfterKey();
}

void JsonWriter::BeforeKey() {
    if (m_levels.empty() || !m_levels.back().isObject || m_afterKey) {
        throw std::logic_error("JsonWriter: a key outside an object");
    }
    Level& level = m_levels.back();
    if (!level.empty) m_out += ',';
    level.empty = false;
    Indent();
}

void JsonWriter::AfterKey() {
    m_out += m_compact ? ":" : ": ";
    m_afterKey = true;
}

void JsonWriter::Open(bool isObject, char bracket) {
    BeforeValue();
    m_out += bracket;
    m_levels.push_back({isObject, true});
}

void JsonWriter::Close(char bracket) {
    const bool isObject = bracket == '}';
    if (m_levels.empty() || m_afterKey || m_levels.back().isObject != isObject) {
        throw std::logic_error("JsonWriter: unbalanced close");
    }
    // Emptiness is read before the pop, and the indentation is made after it, so the bracket lines
    // up with the line that opened the level. An empty level closes at once, as {} or [].
    const bool empty = m_levels.back().empty;
    m_levels.pop_back();
    if (!empty) Indent();
    m_out += bracket;
}

void JsonWriter::BeginObject() {
    Open(true, '{');
}
void JsonWriter::EndObject() {
    Close('}');
}
void JsonWriter::BeginArray() {
    Open(false, '[');
}
void JsonWriter::EndArray() {
    Close(']');
}

void JsonWriter::String(std::string_view text) {
    BeforeValue();
    AppendQuoted(m_out, text);
}

void JsonWriter::Number(int64_t value) {
    BeforeValue();
    // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    m_out.append(digits, end);
}

void JsonWriter::NextTopLevel() {
    if (!m_levels.empty() || m_afterKey) throw std::logic_error("JsonWriter: a value is open");
    // No separator is written between top-level values; that is left to the caller.
    m_topLevelDone = false;
}

void JsonWriter::NumberText(std::string_view number) {
    BeforeValue();
    m_out += number;
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    m_out += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    m_out += "null";
}

}  // namespace KorvathCli
