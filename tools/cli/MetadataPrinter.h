// MetadataPrinter prints the schema view of a service: as one JSON object whose shape scripts
// rely on, or as sections of aligned tables for a person.
#pragma once

#include <cstddef>
#include <string>

#include "korvath/ODataSchema.h"

namespace KorvathCli {

class MetadataPrinter {
public:
    static std::string Json(const Korvath::ODataSchema& schema);
    // Table: lineWidth is a terminal's columns (cells are cut to fit), 0 for a file or pipe.
    static std::string Table(const Korvath::ODataSchema& schema, std::size_t lineWidth = 0);
    // Summary: a few lines counting what the service declares, for the demo.
    static std::string Summary(const Korvath::ODataSchema& schema);
};

}  // namespace KorvathCli
