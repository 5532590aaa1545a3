/*
 * Converts token bytes to base64 and back, and text between 8-bit and 16-bit strings. Encoding is
 * written out here, while decoding and the UTF-8 conversion are left to shared helpers. The wide
 * encoder widens the narrow one's result, so both give the same characters. Making a token fit for
 * a URI is a separate step that the caller applies to the encoded text.
 */
#include "sso/stringEncode.h"

#include <cstdint>

#include "model/Base64.h"
#include "model/Text.h"

namespace OData {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char padding = '=';

}  // namespace

std::string stringEncode::base64_encodeA(const unsigned char* bytes, size_t count) {
    std::string out;
    if (bytes == nullptr) {
        return out;
    }
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        const size_t left = count - i;
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        // Missing bytes count as zero bits in the group and show as padding: the single byte 0x4D
        // gives "TQ==".
        out += left > 1 ? alphabet[(group >> 6) & 0x3F] : padding;
        out += left > 2 ? alphabet[group & 0x3F] : padding;
    }
    return out;
}

std::u16string stringEncode::base64_encodeW(const unsigned char* bytes, size_t count) {
    return StringToWString(base64_encodeA(bytes, count));
}

std::vector<unsigned char> stringEncode::base64_decode(std::string_view text) {
    std::optional<std::vector<uint8_t>> bytes =
        decodeBase64(StringToWString(text), Base64Rule::Lenient);
    return {bytes->begin(), bytes->end()};
}

bool stringEncode::is_base64(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Each symbol has its own substitute, so the length stays the same and the change can be reversed.
// The common URL-safe alphabet pairs them the other way round, "+" with "-" and "/" with "_".
std::u16string stringEncode::replaceSymbol(std::u16string& text) {
    for (char16_t& c : text) {
        if (c == u'/') {
            c = u'-';
        } else if (c == u'+') {
            c = u'_';
        } else if (c == u'=') {
            c = u'*';
        }
    }
    return text;
}

std::u16string stringEncode::StringToWString(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        // Without the step through unsigned char, a byte such as 0xE9 would be sign-extended to
        // 0xFFE9 where char is signed.
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

std::string stringEncode::WStringToString(std::u16string_view text) {
    return toUtf8Exact(text).value_or(std::string());
}

}  // namespace OData
