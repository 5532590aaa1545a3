// The UTF-8 decoder and encoder: any bytes decode without a crash, and decoding is stable under
// a round trip through the encoder.
#include "FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string decoded = fuzz::text(data, size);
    std::string encoded = OData::toUtf8(decoded);
    fuzz::check(OData::fromUtf8(encoded) == decoded);
    return 0;
}
