// The CSDL metadata reader: any document, as decoded text, as raw bytes in whatever encoding
// they declare or as a text body kept as bytes, fills the tables or raises one of the reader's
// errors.
#include <string>

#include "FuzzText.h"
#include "core/MetaParser.h"
#include "model/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OData::SchemaTables tables;
    auto reader = OData::makeMetaParser();
    try {
        if (size > 0 && (data[0] & 1)) {
            reader->parseBytes(fuzz::bytes(data, size), tables);
        } else if (size > 0 && (data[0] & 2)) {
            // A text body the transport kept as the bytes received.
            OData::HttpResponse response;
            response.rawBody = std::string(fuzz::bytes(data, size));
            response.rawIsText = true;
            reader->parseResponse(response, tables);
        } else {
            reader->parse(fuzz::text(data, size), tables);
        }
    } catch (const OData::Exception&) {
    } catch (const OData::ComError&) {
    }
    return 0;
}
