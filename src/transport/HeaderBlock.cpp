#include "transport/HeaderBlock.h"

#include <vector>

#include "model/Text.h"

namespace OData {
namespace {

// Header values lose optional white space at both ends, and a stray CR at the end.
constexpr std::u16string_view TrailingBlanks = u" \t\r";

std::u16string_view trimValue(std::u16string_view text) {
    return trimTrailing(trimSpacesAndTabs(text), TrailingBlanks);
}

}  // namespace

void parseHeaderLines(std::u16string_view block, HeaderMap& headers) {
    std::vector<std::u16string_view> lines;
    size_t from = 0;
    while (from <= block.size()) {
        size_t end = block.find(u'\n', from);
        if (end == std::u16string_view::npos) end = block.size();
        std::u16string_view line = block.substr(from, end - from);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
        from = end + 1;
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::u16string_view line = *it;
        // HTTP allows "Name:value" as well as "Name: value"; splitting at the first ":" and
        // dropping the blanks around the value reads both.
        const size_t colon = line.find(u':');
        if (colon == 0) continue;  // a value without a name says nothing
        std::u16string_view name = line;
        std::u16string_view value;
        if (colon != std::u16string_view::npos) {
            name = line.substr(0, colon);
            value = trimValue(line.substr(colon + 1));
        }
        if (name.empty()) continue;
        headers.try_emplace(std::u16string(name), std::u16string(value));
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
