#include "transport/HeaderBlock.h"

#include <cstdint>

#include "model/Text.h"

namespace OData {
namespace {

// Header values lose optional white space at both ends, and a stray CR at the end.
template <typename Char>
std::basic_string_view<Char> trimValue(std::basic_string_view<Char> text) {
    constexpr Char Leading[] = {Char(' '), Char('\t'), Char(0)};
    constexpr Char Trailing[] = {Char(' '), Char('\t'), Char('\r'), Char(0)};
    const size_t first = text.find_first_not_of(Leading);
    const size_t last = text.find_last_not_of(Trailing);
    if (first == std::basic_string_view<Char>::npos || last == std::basic_string_view<Char>::npos ||
        last < first)
        return {};
    return text.substr(first, last + 1 - first);
}

std::u16string units(std::u16string_view text) {
    return std::u16string(text);
}

// units of bytes: each byte one code unit, which keeps any byte as it was.
std::u16string units(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
    return out;
}

// enterLines walks the lines of `block` from the last to the first, in place, and enters each
// with its value as `value` makes it.
template <typename Char, typename Value>
void enterLines(std::basic_string_view<Char> block, HeaderMap& headers, Value value) {
    using View = std::basic_string_view<Char>;
    for (size_t end = block.size();;) {
        const size_t lineBreak = end == 0 ? View::npos : block.rfind(Char('\n'), end - 1);
        const size_t from = lineBreak == View::npos ? 0 : lineBreak + 1;
        View line = block.substr(from, end - from);
        if (!line.empty() && line.back() == Char('\r')) line.remove_suffix(1);
        // HTTP allows "Name:value" as well as "Name: value"; splitting at the first ":" and
        // dropping the blanks around the value reads both. A value without a name says nothing.
        const size_t colon = line.find(Char(':'));
        if (!line.empty() && colon != 0) {
            View name = line;
            View text;
            if (colon != View::npos) {
                name = line.substr(0, colon);
                text = trimValue(line.substr(colon + 1));
            }
            std::u16string key = units(name);
            if (!headers.contains(key)) headers.emplace(std::move(key), value(text));
        }
        if (lineBreak == View::npos) return;
        end = lineBreak;
    }
}

}  // namespace

void parseHeaderLines(std::u16string_view block, HeaderMap& headers) {
    enterLines(block, headers, [](std::u16string_view text) { return std::u16string(text); });
}

void parseHeaderLines(std::string_view block, HeaderMap& headers, HeaderValues values) {
    if (values == HeaderValues::Utf8) {
        enterLines(block, headers,
                   [](std::string_view text) { return decodeText(text, Charset::Utf8); });
    } else {
        enterLines(block, headers, [](std::string_view text) { return units(text); });
    }
}

std::u16string headerParameter(std::u16string_view value, std::u16string_view name) {
    size_t pos = value.find(u';');
    while (pos != std::u16string_view::npos) {
        ++pos;
        size_t end = pos;
        // The parameter runs to the next ";" outside quotes.
        bool quoted = false;
        for (; end < value.size(); ++end) {
            const char16_t c = value[end];
            if (quoted && c == u'\\') {
                ++end;
            } else if (c == u'"') {
                quoted = !quoted;
            } else if (c == u';' && !quoted) {
                break;
            }
        }
        const std::u16string_view param = trimValue(value.substr(pos, end - pos));
        const size_t eq = param.find(u'=');
        if (eq != std::u16string_view::npos &&
            equalsIgnoringAsciiCase(trimValue(param.substr(0, eq)), name)) {
            std::u16string_view raw = trimValue(param.substr(eq + 1));
            if (raw.size() >= 1 && raw.front() == u'"') {
                std::u16string out;
                for (size_t i = 1; i < raw.size() && raw[i] != u'"'; ++i) {
                    if (raw[i] == u'\\' && i + 1 < raw.size()) ++i;
                    out += raw[i];
                }
                return out;
            }
            return std::u16string(raw);
        }
        pos = end < value.size() ? end : std::u16string_view::npos;
    }
    return {};
}

}  // namespace OData
