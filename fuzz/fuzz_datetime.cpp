// The date-time normaliser: any text gives either the text itself or the 19/20-character form.
#include "FuzzText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string input = fuzz::text(data, size);
    std::u16string result = OData::normaliseDateTime(input);
    fuzz::check(result == input || result.size() == 19 || result.size() == 20);
    return 0;
}
