/*
 * Measures, cuts and cleans UTF-8 text by walking it one sequence at a time. SequenceLength is the
 * shared step: it validates the bytes at a position, and the walkers advance by its result, or by
 * one byte when it returns 0, so they get past malformed input. Display widths come from decoding
 * each sequence and looking the code point up in two sorted range tables. The functions keep no
 * state between calls.
 */
#include "Utf8.h"

#include <cstdint>

namespace KorvathCli::Utf8 {

// The caller must pass a position inside the text, because the lead byte is read before any length
// check.
std::size_t SequenceLength(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 are left out since they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte carries the limits that the lead byte cannot: after 0xE0 anything below
        // 0xA0 would be overlong, and after 0xED anything above 0x9F would be a surrogate (ED A0
        // 80 would be U+D800).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 starts at U+10000, the first code point that needs four bytes, and F4 8F ends at
        // U+10FFFF, the last one there is.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (left < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

namespace {

constexpr std::string_view Ellipsis = "\xE2\x80\xA6";

// Expects a length that SequenceLength has accepted, as nothing is checked here. The mask strips
// the length bits from the lead byte, and each later byte adds six bits: for E2 80 A6 the mask is
// 0x0F, which gives 2, then 0x80, then 0x2026.
char32_t DecodeAt(std::string_view text, std::size_t pos, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[pos + i]); };
    if (length <= 1) return byte(0);
    char32_t cp = byte(0) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
    return cp;
}

// Both ends are inclusive. A table of ranges must be ascending and free of overlaps, or the binary
// search in InRanges misses entries.
struct Range {
    char32_t first;
    char32_t last;
};

// Wide and fullwidth ranges of Unicode's East Asian Width property (W and F), the emoji among
// them included, as terminals lay them out.
constexpr Range WideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B16F}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and other characters that take no column of their own.
constexpr Range ZeroRanges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Binary search over the half-open span from low to high; the span shrinks at each miss, and an
// empty span means that no range holds the code point.
template <std::size_t N>
bool InRanges(char32_t cp, const Range (&ranges)[N]) {
    std::size_t low = 0, high = N;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (cp > ranges[mid].last) {
            low = mid + 1;
        } else if (cp < ranges[mid].first) {
            high = mid;
        } else {
            return true;
        }
    }
    return false;
}

std::size_t CharWidth(char32_t cp) {
    // Neither table has an entry below 0x300, so Latin text skips both searches. A new range below
    // that limit would need this shortcut changed.
    if (cp < 0x300) return 1;
    // Zero width is tested first because the tables overlap: U+3099 is a combining mark that also
    // lies inside the wide range 0x3041 to 0x33FF.
    if (InRanges(cp, ZeroRanges)) return 0;
    return InRanges(cp, WideRanges) ? 2 : 1;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = SequenceLength(text, pos);
        width += length == 0 ? 1 : CharWidth(DecodeAt(text, pos, length));
        pos += length == 0 ? 1 : length;
    }
    return width;
}

// One column is reserved for the ellipsis. Three wide characters take 6 columns; cut to 4, the
// budget is 3, so one character (2) fits, a second would reach 4, and the result is 3 columns
// wide.
std::string TruncateToWidth(std::string_view text, std::size_t columns) {
    if (DisplayWidth(text) <= columns) return std::string(text);
    if (columns == 0) return {};
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < text.size()) {
        const std::size_t length = SequenceLength(text, pos);
        const std::size_t step = length == 0 ? 1 : length;
        const std::size_t width = length == 0 ? 1 : CharWidth(DecodeAt(text, pos, length));
        // The zero case has returned above, so columns - 1 cannot wrap. A combining mark adds 0
        // and still passes when the budget is used up, so it stays with its base character.
        if (used + width > columns - 1) break;
        used += width;
        pos += step;
    }
    return std::string(text.substr(0, pos)) + std::string(Ellipsis);
}

void AppendSanitized(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Runs of ASCII, most of any text, go in one append.
        std::size_t run = pos;
        while (run < text.size() && static_cast<uint8_t>(text[run]) < 0x80) ++run;
        // Going back to the loop condition matters here, since the run may have ended the text and
        // SequenceLength must not be called at its end.
        if (run > pos) {
            out.append(text.data() + pos, run - pos);
            pos = run;
            continue;
        }
        const std::size_t length = SequenceLength(text, pos);
        // Only one byte is skipped, so the next one is judged afresh: E2 80 followed by "A" gives
        // two replacement characters and then the "A".
        if (length == 0) {
            out += ReplacementCharacter;
            ++pos;
        } else {
            out.append(text.data() + pos, length);
            pos += length;
        }
    }
}

std::string Sanitize(std::string_view text) {
    std::string out;
    // Enough for valid input; each replaced byte grows to three, so damaged text may still
    // reallocate.
    out.reserve(text.size());
    AppendSanitized(out, text);
    return out;
}

std::size_t CountChars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const std::size_t length = SequenceLength(text, pos);
        pos += length == 0 ? 1 : length;
    }
    return count;
}

std::string Truncate(std::string_view text, std::size_t maxChars) {
    if (CountChars(text) <= maxChars) return std::string(text);
    if (maxChars == 0) return {};
    std::size_t pos = 0;
    // Stops one short of the limit to leave room for the ellipsis: "abcdef" with a limit of 4
    // keeps "abc" and adds it.
    for (std::size_t kept = 0; kept + 1 < maxChars && pos < text.size(); ++kept) {
        const std::size_t length = SequenceLength(text, pos);
        pos += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, pos)) + std::string(Ellipsis);
}

// Works byte by byte without harming longer characters, whose bytes are all 0x80 or above. Each
// control byte becomes its own blank, so a CR LF pair leaves two.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return out;
}

}  // namespace KorvathCli::Utf8
