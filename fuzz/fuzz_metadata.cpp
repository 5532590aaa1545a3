// The CSDL metadata reader: any document fills the tables or raises one of the reader's errors.
#include "FuzzText.h"
#include "core/MetaParser.h"
#include "model/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OData::SchemaTables tables;
    auto reader = OData::makeMetaParser();
    try {
        reader->parse(fuzz::text(data, size), tables);
    } catch (const OData::Exception&) {
    } catch (const OData::ComError&) {
    }
    return 0;
}
