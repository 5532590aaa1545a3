// Stand-ins for the text helpers until the library carries its own: weak, so the library's
// definitions win as soon as they exist. Include from exactly one file per executable.
#pragma once

#include <string>
#include <string_view>

#include "model/Text.h"

namespace OData {

// A surrogate with no partner is written as U+FFFD, so the output stays well-formed UTF-8 but does
// not convert back to the same units. The reserve covers plain ASCII only; other text makes the
// string grow.
__attribute__((weak)) std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The ++i also consumes the low half, so the loop does not meet it again as an
            // unpaired one. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Reading ends at the first zero byte, even when the view goes on. A malformed sequence yields one
// U+FFFD and skips a single byte, so the bytes after it are tried afresh as the start of a
// character.
__attribute__((weak)) std::u16string fromUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size() && bytes[i] != 0) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // A stray continuation byte, or a lead byte of 0xF8 and above, gives -1 and so fails the
        // check below.
        int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra > 0 && i + static_cast<size_t>(extra) < bytes.size() + 1;
        for (int k = 1; ok && k <= extra; ++k) {
            // Needed for a sequence that lacks just its last byte: E2 82 at the end passes the
            // test above, as 2 < 3, and is stopped here at k = 2.
            if (i + static_cast<size_t>(k) >= bytes.size()) {
                ok = false;
                break;
            }
            auto n = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((n & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (n & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        // Values past U+FFFF need two units: 0x1F600 leaves 0xF600, which splits into 0x3D and
        // 0x200, giving D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Only A to Z change; accented and other non-ASCII letters stay as they are.
__attribute__((weak)) std::u16string toLower(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// Accepts any letter case but no variants: "1" and " true" are both false.
__attribute__((weak)) bool isTrue(std::u16string_view text) {
    return toLower(text) == u"true";
}

}  // namespace OData
