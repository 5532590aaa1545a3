// How the public object, method and query classes reach the core: texts cross as UTF-8 on the
// host's side and UTF-16 on the core's; translateErrors turns a core error into ODataException.
#pragma once

#include <string>

#include "api/ErrorTranslation.h"
#include "model/Text.h"

namespace Korvath {

inline std::u16string fromHost(const std::string& text) {
    return OData::fromUtf8(text);
}
inline std::string toHost(const std::u16string& text) {
    return OData::toUtf8(text);
}

}  // namespace Korvath
