// The CSDL metadata reader: any document, as decoded text or as raw bytes in whatever encoding
// they declare, fills the tables or raises one of the reader's errors.
#include "FuzzText.h"
#include "core/MetaParser.h"
#include "model/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OData::SchemaTables tables;
    auto reader = OData::makeMetaParser();
    try {
        if (size > 0 && (data[0] & 1)) {
            reader->parseBytes(fuzz::bytes(data, size), tables);
        } else {
            reader->parse(fuzz::text(data, size), tables);
        }
    } catch (const OData::Exception&) {
    } catch (const OData::ComError&) {
    }
    return 0;
}
