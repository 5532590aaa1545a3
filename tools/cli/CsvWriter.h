// CsvWriter writes records as RFC 4180 asks: fields separated by commas, records ended by CRLF,
// a field quoted when it holds a comma, a quote, a line break or blanks at either end, and the
// quotes inside a quoted field doubled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KorvathCli {

class CsvWriter {
public:
    // Record gives one record with its CRLF.
    static std::string Record(const std::vector<std::string>& fields);
    // Field gives one field, quoted when it needs to be.
    static std::string Field(std::string_view text);
};

}  // namespace KorvathCli
