#include "sso/stringEncode.h"

#include <cstdint>

namespace OData {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char padding = '=';

unsigned char sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
    return c == '+' ? 62 : 63;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string stringEncode::base64_encodeA(const unsigned char* bytes, size_t count) {
    std::string out;
    if (bytes == nullptr) {
        return out;
    }
    out.reserve((count + 2) / 3 * 4);
    for (size_t i = 0; i < count; i += 3) {
        const size_t left = count - i;
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += left > 1 ? alphabet[(group >> 6) & 0x3F] : padding;
        out += left > 2 ? alphabet[group & 0x3F] : padding;
    }
    return out;
}

std::u16string stringEncode::base64_encodeW(const unsigned char* bytes, size_t count) {
    return StringToWString(base64_encodeA(bytes, count));
}

std::vector<unsigned char> stringEncode::base64_decode(std::string_view text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int filled = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == padding || !is_base64(c)) {
            break;
        }
        group = (group << 6) | sextet(c);
        if (++filled == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            filled = 0;
        }
    }
    if (filled >= 2) {
        group <<= 6 * (4 - filled);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (filled == 3) {
            out.push_back(static_cast<unsigned char>(group >> 8));
        }
    }
    return out;
}

bool stringEncode::is_base64(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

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
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return out;
}

std::string stringEncode::WStringToString(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) {
            appendUtf8(out, c);
            continue;
        }
        const bool pair =
            c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (!pair) {
            return {};
        }
        appendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                            (static_cast<char32_t>(text[i + 1]) - 0xDC00));
        ++i;
    }
    return out;
}

}  // namespace OData
