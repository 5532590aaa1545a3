/*
 * Collects rows first and lays them out later, because a column's width is known only once the
 * last row is in. Headers and cells are cleaned as they are stored, and each row is padded to the
 * header count. Rendering measures the stored text, narrows the widths if a limit is given, and
 * sends headers, rule and rows through one line writer.
 */
#include "TextTable.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "Utf8.h"

namespace KorvathCli {
namespace {

// Sanitizing comes first because DisplayWidth needs valid UTF-8; blanking control characters then
// keeps a cell from breaking its row.
std::string Cell(const std::string& text) {
    return Utf8::OneLine(Utf8::Sanitize(text));
}

constexpr std::size_t Gap = 2;
// The narrowest a column gets on a narrow terminal: a letter or two and the ellipsis.
constexpr std::size_t MinColumn = 3;

// FitWidths narrows the widest columns, one column at a time, until a line fits.
void FitWidths(std::vector<std::size_t>& widths, std::size_t lineWidth) {
    // Without columns, size() - 1 would wrap around to a huge gap total.
    if (widths.empty()) return;
    const std::size_t gaps = Gap * (widths.size() - 1);
    auto total = [&] { return std::accumulate(widths.begin(), widths.end(), gaps); };
    while (total() > lineWidth) {
        auto widest = std::max_element(widths.begin(), widths.end());
        // Once the widest column is at the floor, all are, so the line stays too long instead of
        // looping forever.
        if (*widest <= MinColumn) return;
        // Widths 10 and 4 with a limit of 12 total 16 with the gap, so the first shrinks to 6.
        --*widest;
    }
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headers) {
    for (const std::string& header : headers) m_headers.push_back(Cell(header));
}

void TextTable::AddRow(std::vector<std::string> cells) {
    if (cells.size() > m_headers.size()) {
        throw std::invalid_argument("TextTable::AddRow: more cells than columns");
    }
    std::vector<std::string> row;
    row.reserve(m_headers.size());
    for (const std::string& cell : cells) row.push_back(Cell(cell));
    // Short rows gain empty cells here, so an index into a row is also valid in the widths.
    row.resize(m_headers.size());
    m_rows.push_back(std::move(row));
}

std::string TextTable::Render(std::size_t lineWidth) const {
    std::vector<std::size_t> widths;
    for (const std::string& header : m_headers) widths.push_back(Utf8::DisplayWidth(header));
    for (const auto& row : m_rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Utf8::DisplayWidth(row[i]));
        }
    }
    if (lineWidth > 0) FitWidths(widths, lineWidth);
    std::string out;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text.append(Gap, ' ');
            const std::string cell =
                lineWidth > 0 ? Utf8::TruncateToWidth(cells[i], widths[i]) : cells[i];
            text += cell;
            const std::size_t used = Utf8::DisplayWidth(cell);
            if (i + 1 < cells.size() && used < widths[i]) text.append(widths[i] - used, ' ');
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
