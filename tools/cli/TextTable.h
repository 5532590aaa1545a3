// TextTable lays out rows of text in aligned columns for a terminal. Widths are counted in
// characters (code points), and a cell longer than the limit is cut with an ellipsis, so one
// long description cannot push every other column off the screen.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KorvathCli {

class TextTable {
public:
    // DefaultMaxWidth: the widest a column grows before its cells are cut.
    static constexpr std::size_t DefaultMaxWidth = 32;

    explicit TextTable(std::vector<std::string> headers, std::size_t maxWidth = DefaultMaxWidth);

    // AddRow adds one row; missing cells print empty, extra cells are an error of the caller.
    void AddRow(std::vector<std::string> cells);
    std::size_t RowCount() const { return m_rows.size(); }

    // Render gives the header line, a rule of dashes, then one line per row; every line ends
    // in a newline and has no trailing blanks.
    std::string Render() const;

private:
    std::string Cell(const std::string& text) const;

    std::vector<std::string> m_headers;
    std::vector<std::vector<std::string>> m_rows;
    std::size_t m_maxWidth;
};

}  // namespace KorvathCli
