// TextTable lays out rows of text in aligned columns. Widths are counted in terminal columns
// (an East Asian wide character takes two), so tables of CJK text stay aligned. Cells are cut
// only when the table is rendered for a terminal of a given width, and then only as far as
// the line needs; rendered for a file or a pipe, every value is kept whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KorvathCli {

class TextTable {
public:
    explicit TextTable(std::vector<std::string> headers);

    // AddRow adds one row; missing cells print empty, extra cells are an error of the caller.
    void AddRow(std::vector<std::string> cells);
    std::size_t RowCount() const { return m_rows.size(); }

    // Render gives the header line, a rule of dashes, then one line per row; every line ends
    // in a newline and has no trailing blanks. With a `lineWidth` (a terminal's columns) the
    // widest columns are narrowed until a line fits, their longer cells ending in "…"; 0 keeps
    // every cell whole.
    std::string Render(std::size_t lineWidth = 0) const;

private:
    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace KorvathCli
