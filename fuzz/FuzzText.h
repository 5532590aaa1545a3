// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/Text.h"

namespace fuzz {

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// text decodes the input as UTF-8 the way every reader of the library receives it.
inline std::u16string text(const uint8_t* data, size_t size) {
    return OData::fromUtf8(bytes(data, size));
}

// check aborts, so that libFuzzer records the input, when a property of the code fails.
inline void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace fuzz
