// UTF-16 text in tests: the UTF-8 form for assertion messages and for comparisons with narrow
// literals, and back. One copy for every suite.
#pragma once

#include <string>
#include <string_view>

#include "model/Text.h"

namespace OData::Testing {

// u8: the UTF-8 form of a UTF-16 text; a lone surrogate shows as U+FFFD.
inline std::string u8(std::u16string_view text) {
    return toUtf8(text);
}

// u16: the UTF-16 form of a UTF-8 text; invalid bytes become U+FFFD.
inline std::u16string u16(std::string_view utf8) {
    return fromUtf8(utf8);
}

}  // namespace OData::Testing
