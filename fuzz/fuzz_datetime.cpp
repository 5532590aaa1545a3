// The date-time normaliser: any text gives either the text itself or the padded form
// "yyyy-mm-ddThh:mm:ss", a fraction of a second as received, then "Z" or "+hh:mm"; the
// padded form is a fixed point of the normaliser.
#include "FuzzText.h"

namespace {

bool digits(std::u16string_view text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
    }
    return true;
}

bool isPaddedForm(std::u16string_view text) {
    if (text.size() < 19 || !digits(text, 0, 4) || text[4] != u'-' || !digits(text, 5, 2) ||
        text[7] != u'-' || !digits(text, 8, 2) || text[10] != u'T' || !digits(text, 11, 2) ||
        text[13] != u':' || !digits(text, 14, 2) || text[16] != u':' || !digits(text, 17, 2)) {
        return false;
    }
    size_t at = 19;
    if (at < text.size() && text[at] == u'.') {
        const size_t start = ++at;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
        if (at == start) return false;
    }
    const std::u16string_view zone = text.substr(at);
    if (zone.empty() || zone == u"Z") return true;
    return zone.size() == 6 && (zone[0] == u'+' || zone[0] == u'-') && digits(zone, 1, 2) &&
           zone[3] == u':' && digits(zone, 4, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string input = fuzz::text(data, size);
    std::u16string result = OData::normaliseDateTime(input);
    if (result == input) return 0;
    fuzz::check(isPaddedForm(result));
    fuzz::check(OData::normaliseDateTime(result) == result);
    return 0;
}
