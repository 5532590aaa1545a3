// MetadataPrinter prints the schema view of a service: as one JSON object whose shape scripts
// rely on, or as sections of aligned tables for a person.
#pragma once

#include <string>

#include "korvath/ODataSchema.h"

namespace KorvathCli {

class MetadataPrinter {
public:
    static std::string Json(const Korvath::ODataSchema& schema);
    static std::string Table(const Korvath::ODataSchema& schema);
    // Summary: a few lines counting what the service declares, for the demo.
    static std::string Summary(const Korvath::ODataSchema& schema);
};

}  // namespace KorvathCli
