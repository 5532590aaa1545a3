// EntityOutput prints the entities of a read in the chosen format as they arrive, so that a
// read of every page never holds more than the page in hand: JSON as one array, CSV as a
// header and one record per entity, both written entity by entity. A table needs every row
// to size its columns, so it keeps the rows' texts (not the entities) until Finish.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "TextTable.h"
#include "ValueFormatter.h"
#include "korvath/ODataObject.h"

namespace KorvathCli {

enum class OutputFormat { Table, Json, Csv };

class EntityOutput {
public:
    // `columns`: the properties to print, in order (expanded navigation properties among
    // them); `jsonNames`: the properties of each JSON object, empty for all of them.
    EntityOutput(std::ostream& out, OutputFormat format, std::vector<std::string> columns,
                 std::vector<std::string> jsonNames, std::size_t lineWidth);

    void Add(const Korvath::ODataObject& entity);
    // Finish closes the JSON array, or renders the table and its count line.
    void Finish();
    std::size_t Count() const { return m_count; }

    // CountLine: "1 entity", "2 entities".
    static std::string CountLine(std::size_t count, const char* one, const char* many);

private:
    std::ostream& m_out;
    OutputFormat m_format;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_jsonNames;
    std::size_t m_lineWidth;
    std::size_t m_count = 0;
    std::unique_ptr<TextTable> m_table;
    // JSON: the array's elements, written out whenever a good amount has gathered.
    std::unique_ptr<JsonWriter> m_json;
    TypeLayouts m_layouts;
};

}  // namespace KorvathCli
