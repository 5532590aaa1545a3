#include "TextTable.h"

#include <algorithm>
#include <stdexcept>

#include "Utf8.h"

namespace KorvathCli {

TextTable::TextTable(std::vector<std::string> headers, std::size_t maxWidth)
    : m_maxWidth(std::max<std::size_t>(maxWidth, 2)) {
    for (const std::string& header : headers) m_headers.push_back(Cell(header));
}

std::string TextTable::Cell(const std::string& text) const {
    return Utf8::Truncate(Utf8::OneLine(Utf8::Sanitize(text)), m_maxWidth);
}

void TextTable::AddRow(std::vector<std::string> cells) {
    if (cells.size() > m_headers.size()) {
        throw std::invalid_argument("TextTable::AddRow: more cells than columns");
    }
    std::vector<std::string> row;
    row.reserve(m_headers.size());
    for (const std::string& cell : cells) row.push_back(Cell(cell));
    row.resize(m_headers.size());
    m_rows.push_back(std::move(row));
}

std::string TextTable::Render() const {
    std::vector<std::size_t> widths;
    for (const std::string& header : m_headers) widths.push_back(Utf8::CountChars(header));
    for (const auto& row : m_rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Utf8::CountChars(row[i]));
        }
    }
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += "  ";
            text += cells[i];
            if (i + 1 < cells.size()) text.append(widths[i] - Utf8::CountChars(cells[i]), ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text;
        out += '\n';
    };
    line(m_headers);
    std::vector<std::string> rule;
    for (const std::size_t width : widths) rule.emplace_back(width, '-');
    line(rule);
    for (const auto& row : m_rows) line(row);
    return out;
}

}  // namespace KorvathCli
