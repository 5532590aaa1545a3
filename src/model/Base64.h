// The one base64 decoder (standard alphabet). Values in payloads are read strictly; tokens of
// the single sign-on exchange leniently, as their peers write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace OData {

enum class Base64Rule {
    // Strict: white space is ignored; any other foreign character, a character after the
    // padding, more than two "=" or a length that is no multiple of four give nothing.
    Strict,
    // Lenient: decoding stops at the first "=" or foreign character; a final group of two or
    // three characters yields one or two bytes, a lone character none. Never gives nothing.
    Lenient,
};

// decodeBase64: the bytes of a base64 text, or nothing when the strict rule refuses it.
std::optional<std::vector<uint8_t>> decodeBase64(std::u16string_view text, Base64Rule rule);

}  // namespace OData
