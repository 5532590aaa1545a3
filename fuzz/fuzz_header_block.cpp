// The raw header block parser and the header-parameter reader.
#include "FuzzText.h"
#include "transport/HeaderBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string block = fuzz::text(data, size);
    OData::HeaderMap headers;
    OData::parseHeaderLines(block, headers);
    for (const auto& [name, value] : headers) {
        (void)OData::headerParameter(value, u"boundary");
        (void)OData::findHeader(headers, name);
    }
    return 0;
}
