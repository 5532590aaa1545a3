// The text conversions of the single sign-on exchange: tokens travel as base64 text in string
// parameters and results of function imports.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

// stringEncode groups the conversions; it holds no data.
class stringEncode {
public:
    // base64_encodeA: the standard alphabet, padded with "=" to a multiple of four characters.
    static std::string base64_encodeA(const unsigned char* bytes, size_t count);
    static std::u16string base64_encodeW(const unsigned char* bytes, size_t count);
    // base64_decode stops at the first "=" or at the first character is_base64 rejects; a final
    // group of two or three characters yields one or two bytes, a lone character none.
    static std::vector<unsigned char> base64_decode(std::string_view text);
    // is_base64: letters, digits, "+" and "/".
    static bool is_base64(unsigned char c);
    // replaceSymbol changes `text` in place ("/" to "-", "+" to "_", "=" to "*"), so that it can
    // stand in a request URI, and returns a copy of the result.
    static std::u16string replaceSymbol(std::u16string& text);
    // StringToWString widens each byte to one code unit (meant for ASCII such as base64).
    static std::u16string StringToWString(std::string_view text);
    // WStringToString converts to the system's multibyte encoding, UTF-8 here (ASCII stays as
    // it is); empty when the text cannot be converted (a lone surrogate).
    static std::string WStringToString(std::u16string_view text);
};

}  // namespace OData
