#include "transport/HttpTypes.h"

#include <algorithm>
#include <cstdint>

#include "model/Text.h"

namespace OData {

const std::u16string* findHeader(const HeaderMap& headers, std::u16string_view name) {
    // The exact spelling is the common case and costs a lookup; the scan serves servers that
    // write names in another case.
    if (auto it = headers.find(std::u16string(name)); it != headers.end()) return &it->second;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) return &value;
    }
    return nullptr;
}

namespace {

// utf16Units reads UTF-16 code units up to the first zero unit.
std::u16string utf16Units(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    const int low = bigEndian ? 1 : 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i + low]) |
                                                (static_cast<uint8_t>(bytes[i + 1 - low]) << 8));
        if (unit == 0) break;
        text += unit;
    }
    return text;
}

}  // namespace

std::u16string decodeText(std::string_view bytes, Charset charset) {
    if (bytes.substr(0, 2) == "\xFF\xFE") return utf16Units(bytes.substr(2), false);
    if (bytes.substr(0, 2) == "\xFE\xFF") return utf16Units(bytes.substr(2), true);
    if (charset == Charset::Utf8) return fromUtf8(bytes);
    return utf16Units(bytes, false);
}

bool changesData(const std::vector<HttpRequest>& requests) {
    return std::any_of(requests.begin(), requests.end(), [](const HttpRequest& request) {
        return !request.line.starts_with(u"GET ");
    });
}

}  // namespace OData
