// The CSDL metadata reader: fills a context's schema tables from its "$metadata" document.
#pragma once

#include <string>
#include <string_view>

#include "core/MetaParser.h"
#include "model/Object.h"

namespace OData {

// EdmxParser reads CSDL 2006/04, 2007/05 and 2008/09, and the 2009/11 that OData V3 services
// write. Each group of tables is emptied just before it is rebuilt, so a failure part way leaves
// the earlier groups rebuilt and the later ones as they were; replaced records stay owned by
// the tables.
class EdmxParser : public MetaParser, public Object {
public:
    EdmxParser() : Object(ClassTag::EdmxParser) {}
    bool parse(const std::u16string& text, SchemaTables& tables) override;
    bool parseBytes(std::string_view bytes, SchemaTables& tables) override;
    // parseResponse reads a text body kept as bytes straight from them when they are exact
    // UTF-8, which is the text decodeText would give; other bodies as MetaParser does.
    bool parseResponse(const HttpResponse& response, SchemaTables& tables) override;
};

}  // namespace OData
