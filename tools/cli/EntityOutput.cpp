#include "EntityOutput.h"

#include "CsvWriter.h"
#include "JsonWriter.h"
#include "ValueFormatter.h"

namespace KorvathCli {

namespace {

// Output leaves in pieces of about this size: few writes, and never the whole array in memory.
constexpr std::size_t FlushBytes = 64 * 1024;

}  // namespace

EntityOutput::EntityOutput(std::ostream& out, OutputFormat format, std::vector<std::string> columns,
                           std::vector<std::string> jsonNames, std::size_t lineWidth)
    : m_out(out),
      m_format(format),
      m_columns(std::move(columns)),
      m_jsonNames(std::move(jsonNames)),
      m_lineWidth(lineWidth) {
    // The header is written here, so a CSV result without entities still has its column line. The
    // parameter has been moved from by now, so the member is used.
    if (m_format == OutputFormat::Csv) m_out << CsvWriter::Record(m_columns);
    if (m_format == OutputFormat::Table) m_table = std::make_unique<TextTable>(m_columns);
}

void EntityOutput::Add(const Korvath::ODataObject& entity) {
    ++m_count;
    switch (m_format) {
        case OutputFormat::Json: {
            // Each entity is an element of the one array: indented one level more.
            if (!m_json) m_json = std::make_unique<JsonWriter>(false, 1);
            std::string& buffer = m_json->Buffer();
            buffer += m_count == 1 ? "[\n  " : ",\n  ";
            ValueFormatter::WriteEntityJson(*m_json, entity, m_jsonNames, &m_layouts);
            m_json->NextTopLevel();
            if (buffer.size() >= FlushBytes) {
                m_out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                buffer.clear();
            }
            return;
        }
        case OutputFormat::Csv: {
            std::vector<std::string> fields;
            for (const std::string& column : m_columns) {
                const bool loads =
                    entity.IsNavigationProperty(column) && !entity.IsExpanded(column);
                fields.push_back(loads ? std::string()
                                       : ValueFormatter::PropertyCsvText(entity, column));
            }
            m_out << CsvWriter::Record(fields);
            return;
        }
        case OutputFormat::Table: {
            std::vector<std::string> cells;
            for (const std::string& column : m_columns) {
                const bool loads =
                    entity.IsNavigationProperty(column) && !entity.IsExpanded(column);
                cells.push_back(loads ? std::string()
                                      : ValueFormatter::PropertyCellText(entity, column));
            }
            m_table->AddRow(std::move(cells));
            return;
        }
    }
}

void EntityOutput::Finish() {
    switch (m_format) {
        case OutputFormat::Json:
            // Writes what is left below the flush size. Without any Add there is no writer, and
            // the output is just "[]".
            if (m_json) {
                m_out.write(m_json->Text().data(),
                            static_cast<std::streamsize>(m_json->Text().size()));
                m_json->Buffer().clear();
            }
            m_out << (m_count == 0 ? "[]\n" : "\n]\n");
            return;
        case OutputFormat::Csv:
            return;
        case OutputFormat::Table:
            m_out << m_table->Render(m_lineWidth) << CountLine(m_count, "entity", "entities");
            return;
    }
}

// Gives "1 entity" but "0 entities" and "2 entities".
std::string EntityOutput::CountLine(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many) + "\n";
}

}  // namespace KorvathCli
