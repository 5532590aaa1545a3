/*
 * Builds CSV text in memory: Record passes each value through Field, which sanitises it before
 * deciding on quotes, and joins the results.
 */
#include "CsvWriter.h"

#include "Utf8.h"

namespace KorvathCli {

std::string CsvWriter::Field(std::string_view text) {
    const std::string clean = Utf8::Sanitize(text);
    const bool edgeBlank = !clean.empty() && (clean.front() == ' ' || clean.back() == ' ' ||
                                              clean.front() == '\t' || clean.back() == '\t');
    if (clean.find_first_of(",\"\r\n") == std::string::npos && !edgeBlank) return clean;
    std::string out = "\"";
    for (char c : clean) {
        // The extra quote goes in front of the original: a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvWriter::Record(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        out += Field(fields[i]);
    }
    return out + "\r\n";
}

}  // namespace KorvathCli
