#include "transport/HttpTypes.h"

#include <algorithm>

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

bool changesData(const std::vector<HttpRequest>& requests) {
    return std::any_of(requests.begin(), requests.end(), [](const HttpRequest& request) {
        return !request.line.starts_with(u"GET ");
    });
}

}  // namespace OData
