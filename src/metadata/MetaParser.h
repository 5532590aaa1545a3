// The metadata reader as the object context sees it.
#pragma once

#include <memory>
#include <string>

#include "model/ObjectClass.h"

namespace OData {

class MetaParser {
public:
    virtual ~MetaParser() = default;
    // parse reads a CSDL document and rewrites the five tables; records it replaces move to the
    // tables' owned storage, never freed before the tables. Raises OData::Exception or
    // ComError.
    virtual bool parse(const std::u16string& text, SchemaTables& tables) = 0;
};

std::unique_ptr<MetaParser> makeMetaParser();

}  // namespace OData
