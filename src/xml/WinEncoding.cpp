// The conversion of document bytes in another encoding to UTF-8 on Windows: the Unicode forms
// by hand (the code page functions do not take them), every other encoding through its code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "model/Text.h"
#include "xml/TextEncoding.h"

namespace OData::Xml {

namespace {

// Turns document bytes into UTF-8 by upper-casing the encoding name and choosing one of three
// routes from it. UTF-16 and UTF-32 are decoded unit by unit, ASCII is checked and copied, and
// other names are mapped to a code page number that Windows converts through an intermediate
// UTF-16 string. The routes share no state; each reports failure by returning false, and `out` is
// meaningful only after true, since a failing decode can leave part of the text in it.
std::string upper(std::string_view name) {
    std::string result(name);
    // The cast to unsigned char matters: toupper is undefined for negative values, which a signed
    // char holds for bytes from 0x80 up.
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool isScalar(char32_t cp) {
    return cp < 0x110000 && (cp < 0xD800 || cp > 0xDFFF);
}

// fromUnits decodes UTF-16 (`width` 2) or UTF-32 (`width` 4) in either byte order.
bool fromUnits(std::string_view bytes, size_t width, bool bigEndian, std::string& out) {
    // A trailing partial unit is refused here, so `unit` can read `width` bytes at each step
    // without a further bounds check.
    if (bytes.size() % width != 0) return false;
    auto unit = [&](size_t at) {
        char32_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            // Bytes are taken most significant first. For the little-endian pair AC 20, index 1
            // and then index 0 are read, giving 0x20AC.
            auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    };
    out.clear();
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size(); at += width) {
        char32_t cp = unit(at);
        if (width == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
            if (at + 2 >= bytes.size()) return false;
            char32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of 2 then skips the low half, which the loop would otherwise meet as
            // a unit of its own.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        // Refuses a low surrogate with no high one before it, and UTF-32 values that are
        // surrogates or lie above 0x10FFFF.
        if (!isScalar(cp)) return false;
        appendUtf8(out, cp);
    }
    return true;
}

bool fromAscii(std::string_view bytes, std::string& out) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    out.assign(bytes);
    return true;
}

// codePageOf: the code page of an encoding name, 0 when there is none.
UINT codePageOf(const std::string& name) {
    struct Named {
        const char* name;
        UINT codePage;
    };
    static constexpr Named names[] = {
        {"ISO-8859-1", 28591}, {"LATIN1", 28591},      {"ISO_8859-1", 28591},
        {"ISO-8859-2", 28592}, {"ISO-8859-5", 28595},  {"ISO-8859-7", 28597},
        {"ISO-8859-9", 28599}, {"ISO-8859-15", 28605}, {"SHIFT_JIS", 932},
        {"EUC-JP", 20932},     {"ISO-2022-JP", 50220}, {"GB2312", 936},
        {"GBK", 936},          {"GB18030", 54936},     {"BIG5", 950},
        {"EUC-KR", 51949},     {"KOI8-R", 20866},      {"KOI8-U", 21866},
    };
    for (const Named& entry : names) {
        if (name == entry.name) return entry.codePage;
    }
    // "windows-1252", "cp1252", "cp437": the number is the code page.
    for (std::string_view prefix : {"WINDOWS-", "CP"}) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
            char* end = nullptr;
            unsigned long number = std::strtoul(name.c_str() + prefix.size(), &end, 10);
            // The whole rest of the name must be digits that end the string, so "CP1252X" is
            // refused; the range check also rejects the value strtoul gives on overflow.
            if (end && *end == '\0' && number > 0 && number < 65536)
                return static_cast<UINT>(number);
        }
    }
    return 0;
}

bool fromCodePage(std::string_view bytes, UINT codePage, std::string& out) {
    // An empty input is answered here because MultiByteToWideChar returns 0 for a zero length,
    // which the check below would take for a failure.
    if (bytes.empty()) {
        out.clear();
        return true;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX / 2)) return false;
    const int length = static_cast<int>(bytes.size());
    // The first call only measures; MB_ERR_INVALID_CHARS makes malformed input fail instead of
    // being replaced silently. The second call must fill exactly the measured number of units.
    int units =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(),
                            units) != units)
        return false;
    int written = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (written <= 0) return false;
    out.assign(static_cast<size_t>(written), '\0');
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, out.data(), written, nullptr,
                               nullptr) == written;
}

}  // namespace

bool convertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    const std::string name = upper(encoding);
    if (name == "UTF-16LE") return fromUnits(bytes, 2, false, out);
    if (name == "UTF-16BE" || name == "UTF-16") return fromUnits(bytes, 2, true, out);
    if (name == "UTF-32LE") return fromUnits(bytes, 4, false, out);
    if (name == "UTF-32BE" || name == "UTF-32") return fromUnits(bytes, 4, true, out);
    if (name == "US-ASCII" || name == "ASCII") return fromAscii(bytes, out);
    UINT codePage = codePageOf(name);
    // A number parsed from the name need not be a code page this system has, so it is checked
    // before use.
    if (codePage == 0 || !IsValidCodePage(codePage)) return false;
    return fromCodePage(bytes, codePage, out);
}

}  // namespace OData::Xml
