/*
 * Decodes Base64 text by shifting six bits per symbol into a buffer and taking out a byte whenever
 * eight are ready. Strict skips blanks and rejects malformed text with nullopt; Lenient stops at
 * the first character outside the alphabet and returns the bytes so far.
 */
#include "model/Base64.h"

namespace OData {

std::optional<std::vector<uint8_t>> decodeBase64(std::u16string_view text, Base64Rule rule) {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    size_t symbols = 0;
    size_t padding = 0;
    for (char16_t c : text) {
        if (rule == Base64Rule::Strict && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'))
            continue;
        ++symbols;
        if (c == u'=') {
            if (rule == Base64Rule::Lenient) break;
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;
        uint32_t sextet;
        if (c >= u'A' && c <= u'Z') {
            sextet = c - u'A';
        } else if (c >= u'a' && c <= u'z') {
            sextet = c - u'a' + 26;
        } else if (c >= u'0' && c <= u'9') {
            sextet = c - u'0' + 52;
        } else if (c == u'+') {
            sextet = 62;
        } else if (c == u'/') {
            sextet = 63;
        } else if (rule == Base64Rule::Lenient) {
            break;
        } else {
            return std::nullopt;
        }
        buffer = (buffer << 6) | sextet;
        bits += 6;
        // "TWE=" carries 19, 22 and 4: twelve bits yield 77 and keep four, then ten yield 97 and
        // keep two, which are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // Padding counts as symbols, so "TWE" fails and "TWE=" passes; empty text gives an empty
    // vector.
    if (rule == Base64Rule::Strict && (symbols % 4 != 0 || padding > 2)) return std::nullopt;
    return bytes;
}

}  // namespace OData
