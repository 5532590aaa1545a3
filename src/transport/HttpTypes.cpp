#include "transport/HttpTypes.h"

namespace OData {
namespace {

char16_t foldCase(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    }
    return true;
}

}  // namespace

const std::u16string* findHeader(const HeaderMap& headers, std::u16string_view name) {
    // The exact spelling is the common case and costs a lookup; the scan serves servers that
    // write names in another case.
    if (auto it = headers.find(std::u16string(name)); it != headers.end()) return &it->second;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return &value;
    }
    return nullptr;
}

}  // namespace OData
