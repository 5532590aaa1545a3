#include "JsonWriter.h"

#include <stdexcept>

#include "Utf8.h"

namespace KorvathCli {

std::string JsonWriter::Quote(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    const std::string clean = Utf8::Sanitize(text);
    std::string out;
    out.reserve(clean.size() + 2);
    out += '"';
    for (const char c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u00";
                    out += Hex[byte >> 4];
                    out += Hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::Indent() {
    if (m_compact) return;
    m_out += '\n';
    m_out.append(m_levels.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty()) {
        if (!m_out.empty()) throw std::logic_error("JsonWriter: a second top-level value");
        return;
    }
    Level& level = m_levels.back();
    if (level.isObject) throw std::logic_error("JsonWriter: a value in an object needs a key");
    if (!level.empty) m_out += ',';
    level.empty = false;
    Indent();
}

void JsonWriter::Key(std::string_view name) {
    if (m_levels.empty() || !m_levels.back().isObject || m_afterKey) {
        throw std::logic_error("JsonWriter: a key outside an object");
    }
    Level& level = m_levels.back();
    if (!level.empty) m_out += ',';
    level.empty = false;
    Indent();
    m_out += Quote(name);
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
    m_out += Quote(text);
}

void JsonWriter::Number(int64_t value) {
    BeforeValue();
    m_out += std::to_string(value);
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
