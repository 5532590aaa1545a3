// The compact text store of the value model: 16 bytes that hold a text of up to 12 Latin-1
// code units inline, or point at one heap array: of bytes when every unit is below U+0100, of
// UTF-8 when that is shorter than UTF-16 (most texts with a few non-Latin-1 characters, such as
// a euro sign), else of UTF-16 units. A feed holds millions of such texts, so each saves what
// it can.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace OData::TextStore {

// Layout: [0..7] heap pointer or inline units [0..11]; [8..11] heap length; [12..13] kept for
// the owner (the value model records a value's place in its parent there); [14] inline length;
// [15] low four bits the mode, high four bits kept for the owner's flags.
constexpr size_t Size = 16;
constexpr size_t ModeByte = 15;
constexpr size_t InlineLengthByte = 14;
constexpr size_t HeapLengthOffset = 8;
constexpr size_t InlineCapacity = 12;
constexpr size_t TextBytes = 12;
constexpr unsigned char ModeMask = 0x0F;
// Set with a heap mode: the array belongs to the owner's pool of texts, not to this store, so
// clearing the store forgets it instead of freeing it (see lend).
constexpr unsigned char BorrowedFlag = 0x20;

enum Mode : unsigned char {
    NoText = 0,
    InlineText = 1,
    HeapText = 2,  // UTF-16 units
    Reserved = 3,  // the value model keeps its composite part under this mode
    HeapNarrowText = 4,
    // [0..7] points at a uint32 byte count followed by that many bytes of UTF-8; [8..11] is
    // the length in UTF-16 units.
    HeapUtf8Text = 5,
};

namespace detail {

// utf8Length: the bytes of `text` in UTF-8, or 0 when it holds an unpaired surrogate (such a
// text stays UTF-16, so that it reads back unit for unit).
inline size_t utf8Length(std::u16string_view text) {
    size_t bytes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return 0;
            bytes += 4;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return 0;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

inline void encodeUtf8(std::u16string_view text, unsigned char* out) {
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c >= 0x800) {
            *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c >= 0x80) {
            *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<unsigned char>(c);
        }
    }
}

// decodeUtf8 reads what encodeUtf8 wrote (always well-formed) into `units` code units.
inline void decodeUtf8(const unsigned char* in, size_t bytes, char16_t* out) {
    const unsigned char* end = in + bytes;
    while (in < end) {
        unsigned char b = *in;
        if (b < 0x80) {
            *out++ = b;
            in += 1;
        } else if (b < 0xE0) {
            *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (in[1] & 0x3F));
            in += 2;
        } else if (b < 0xF0) {
            *out++ =
                static_cast<char16_t>(((b & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
            in += 3;
        } else {
            char32_t c = ((b & 0x07) << 18) | ((in[1] & 0x3F) << 12) | ((in[2] & 0x3F) << 6) |
                         (in[3] & 0x3F);
            c -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            in += 4;
        }
    }
}

inline uint32_t utf8Bytes(const void* block) {
    uint32_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    return bytes;
}

}  // namespace detail

inline unsigned char mode(const unsigned char* store) {
    return store[ModeByte] & ModeMask;
}

inline void setMode(unsigned char* store, unsigned char m) {
    store[ModeByte] = static_cast<unsigned char>((store[ModeByte] & ~ModeMask) | m);
}

inline bool hasText(const unsigned char* store) {
    unsigned char m = mode(store);
    return m == InlineText || m == HeapText || m == HeapNarrowText || m == HeapUtf8Text;
}

inline bool onHeap(unsigned char m) {
    return m == HeapText || m == HeapNarrowText || m == HeapUtf8Text;
}

inline void heap(const unsigned char* store, void*& data, uint32_t& length) {
    std::memcpy(&data, store, sizeof data);
    std::memcpy(&length, store + HeapLengthOffset, sizeof length);
}

// forget empties the text bytes without releasing anything (after a move); the owner's bytes
// stay.
inline void forget(unsigned char* store) {
    std::memset(store, 0, TextBytes);
    store[InlineLengthByte] = 0;
    setMode(store, NoText);
    store[ModeByte] &= static_cast<unsigned char>(~BorrowedFlag);
}

inline bool borrowed(const unsigned char* store) {
    return (store[ModeByte] & BorrowedFlag) != 0;
}

// clear releases the text; the store then holds none.
inline void clear(unsigned char* store) {
    void* data;
    uint32_t length;
    if (borrowed(store)) {
        forget(store);
    } else if (mode(store) == HeapText) {
        heap(store, data, length);
        delete[] static_cast<char16_t*>(data);
    } else if (mode(store) == HeapNarrowText || mode(store) == HeapUtf8Text) {
        heap(store, data, length);
        delete[] static_cast<unsigned char*>(data);
    }
    forget(store);
}

inline void copy(unsigned char* store, const unsigned char* from);

// move hands the text of `from` to `store` (whose own text is released); `from` holds none. A
// borrowed text is copied: its pool stays with the owner of `from`.
inline void move(unsigned char* store, unsigned char* from) {
    if (store == from) return;
    if (borrowed(from)) {
        copy(store, from);
        forget(from);
        return;
    }
    clear(store);
    std::memcpy(store, from, TextBytes);
    store[InlineLengthByte] = from[InlineLengthByte];
    setMode(store, mode(from));
    forget(from);
}

inline void setHeap(unsigned char* store, void* data, uint32_t length, Mode m) {
    clear(store);
    std::memcpy(store, &data, sizeof data);
    std::memcpy(store + HeapLengthOffset, &length, sizeof length);
    setMode(store, m);
}

// setNarrow keeps a text of `length` Latin-1 units, which `write` puts where it is told: in the
// store itself when they fit, else in a heap array of their own.
template <typename Write>
inline void setNarrow(unsigned char* store, uint32_t length, Write write) {
    if (length <= InlineCapacity) {
        clear(store);
        write(store);
        store[InlineLengthByte] = static_cast<unsigned char>(length);
        setMode(store, InlineText);
        return;
    }
    auto* bytes = new unsigned char[length];
    write(bytes);
    setHeap(store, bytes, length, HeapNarrowText);
}

// setUtf8Block keeps a text of `length` units as `bytes` bytes of UTF-8, which `write` puts
// after the count of them that heads the block.
template <typename Write>
inline void setUtf8Block(unsigned char* store, uint32_t length, size_t bytes, Write write) {
    auto* block = new unsigned char[sizeof(uint32_t) + bytes];
    auto count = static_cast<uint32_t>(bytes);
    std::memcpy(block, &count, sizeof count);
    write(block + sizeof count);
    setHeap(store, block, length, HeapUtf8Text);
}

inline void set(unsigned char* store, std::u16string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("text");
    bool narrow = true;
    for (size_t i = 0; narrow && i < text.size(); ++i) narrow = text[i] < 0x100;
    auto length = static_cast<uint32_t>(text.size());
    if (narrow) {
        setNarrow(store, length, [&](unsigned char* out) {
            for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
        });
    } else if (size_t bytes = detail::utf8Length(text);
               bytes != 0 && bytes + sizeof(uint32_t) < size_t{length} * sizeof(char16_t)) {
        setUtf8Block(store, length, bytes,
                     [&](unsigned char* out) { detail::encodeUtf8(text, out); });
    } else {
        auto* units = new char16_t[length];
        std::memcpy(units, text.data(), length * sizeof(char16_t));
        setHeap(store, units, length, HeapText);
    }
}

// setLatin1 is set of the text whose units are the bytes of `units` (Latin-1, so ASCII too),
// without widening them first.
inline void setLatin1(unsigned char* store, std::string_view units) {
    if (units.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("text");
    setNarrow(store, static_cast<uint32_t>(units.size()),
              [&](unsigned char* out) { std::memcpy(out, units.data(), units.size()); });
}

// Utf8Shape is what setUtf8 needs to know of UTF-8 bytes: the UTF-16 units they spell, whether
// all of those are Latin-1, and whether the bytes are all ASCII or hold a zero byte (which
// say whether they still need checking to be exact UTF-8).
struct Utf8Shape {
    size_t units = 0;
    bool narrow = true;
    bool ascii = true;
    bool zero = false;
};

// utf8Shape finds the shape eight bytes at a time, the last ones padded with spaces. A
// continuation byte (10xxxxxx) adds no unit, a lead of four bytes (11110xxx) adds a second one,
// and a lead of C4 or above (11 and any of the next four bits set) is beyond Latin-1; for bytes
// that are not UTF-8 the figures mean nothing.
inline Utf8Shape utf8Shape(std::string_view utf8) {
    constexpr uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t units = utf8.size();
    uint64_t high = 0, zero = 0, wide = 0;
    for (size_t i = 0; i < utf8.size(); i += sizeof(uint64_t)) {
        uint64_t w = 0x2020202020202020ull;
        if (utf8.size() - i >= sizeof w) {
            std::memcpy(&w, in + i, sizeof w);
        } else {
            // Each byte has a lane of its own; which one does not matter.
            for (size_t k = 0; i + k < utf8.size(); ++k)
                w = (w & ~(uint64_t{0xFF} << (8 * k))) | (uint64_t{in[i + k]} << (8 * k));
        }
        zero |= (w - Ones) & ~w & Highs;
        if ((w & Highs) == 0) continue;
        high |= w & Highs;
        const uint64_t continuation = w & ~(w << 1) & Highs;
        const uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & Highs;
        units -= static_cast<size_t>(std::popcount(continuation));
        units += static_cast<size_t>(std::popcount(four));
        wide |= w & (w << 1) & ((w << 2) | (w << 3) | (w << 4) | (w << 5)) & Highs;
    }
    return {.units = units, .narrow = wide == 0, .ascii = high == 0, .zero = zero != 0};
}

// setUtf8 is set of the text that `utf8` spells, exact UTF-8 (valid, without a zero byte) of
// the given shape, in the form set would choose, without the UTF-16 text in between: UTF-8
// that set would keep is the bytes as they are.
inline void setUtf8(unsigned char* store, std::string_view utf8, const Utf8Shape& shape) {
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t units = shape.units;
    if (units == utf8.size()) {
        setLatin1(store, utf8);
        return;
    }
    if (units > std::numeric_limits<uint32_t>::max()) throw std::length_error("text");
    auto length = static_cast<uint32_t>(units);
    if (shape.narrow) {
        setNarrow(store, length, [&](unsigned char* out) {
            for (size_t i = 0; i < utf8.size(); ++out) {
                const unsigned char b = in[i];
                *out = b < 0x80
                           ? b
                           : static_cast<unsigned char>(((b & 0x1F) << 6) | (in[i + 1] & 0x3F));
                i += b < 0x80 ? 1 : 2;
            }
        });
        return;
    }
    if (utf8.size() + sizeof(uint32_t) < units * sizeof(char16_t)) {
        setUtf8Block(store, length, utf8.size(),
                     [&](unsigned char* out) { std::memcpy(out, in, utf8.size()); });
        return;
    }
    auto* out = new char16_t[length];
    detail::decodeUtf8(in, utf8.size(), out);
    setHeap(store, out, length, HeapText);
}

// payload: the heap array of a text on the heap and its size in bytes; false for a text that
// is not on the heap.
inline bool payload(const unsigned char* store, const void*& data, size_t& bytes) {
    unsigned char m = mode(store);
    if (!onHeap(m)) return false;
    void* array;
    uint32_t length;
    heap(store, array, length);
    data = array;
    if (m == HeapText) {
        bytes = size_t{length} * sizeof(char16_t);
    } else if (m == HeapUtf8Text) {
        bytes = sizeof(uint32_t) + detail::utf8Bytes(array);
    } else {
        bytes = length;
    }
    return true;
}

// lend makes a text on the heap view `array` instead, a copy of its payload kept by the owner
// (suitably aligned for its units): the store's own array is freed, and clearing the store
// later frees nothing. The owner keeps `array` alive while the store views it.
inline void lend(unsigned char* store, void* array) {
    if (!borrowed(store)) {
        void* own;
        uint32_t length;
        heap(store, own, length);
        if (mode(store) == HeapText) {
            delete[] static_cast<char16_t*>(own);
        } else {
            delete[] static_cast<unsigned char*>(own);
        }
    }
    std::memcpy(store, &array, sizeof array);
    store[ModeByte] |= BorrowedFlag;
}

// copy makes `store` hold a copy of the text in `from` (none when `from` holds none).
inline void copy(unsigned char* store, const unsigned char* from) {
    if (store == from) return;
    unsigned char m = mode(from);
    if (!onHeap(m)) {
        clear(store);
        if (m == InlineText) {
            std::memcpy(store, from, TextBytes);
            store[InlineLengthByte] = from[InlineLengthByte];
            setMode(store, InlineText);
        }
        return;
    }
    void* data;
    uint32_t length;
    heap(from, data, length);
    if (m == HeapText) {
        auto* units = new char16_t[length];
        std::memcpy(units, data, length * sizeof(char16_t));
        setHeap(store, units, length, HeapText);
    } else if (m == HeapUtf8Text) {
        size_t bytes = sizeof(uint32_t) + detail::utf8Bytes(data);
        auto* block = new unsigned char[bytes];
        std::memcpy(block, data, bytes);
        setHeap(store, block, length, HeapUtf8Text);
    } else {
        auto* bytes = new unsigned char[length];
        std::memcpy(bytes, data, length);
        setHeap(store, bytes, length, HeapNarrowText);
    }
}

inline size_t length(const unsigned char* store) {
    if (mode(store) == InlineText) return store[InlineLengthByte];
    if (!onHeap(mode(store))) return 0;
    void* data;
    uint32_t count;
    heap(store, data, count);
    return count;
}

inline std::u16string get(const unsigned char* store) {
    unsigned char m = mode(store);
    if (m == InlineText) return std::u16string(store, store + store[InlineLengthByte]);
    if (!onHeap(m)) return {};
    void* data;
    uint32_t count;
    heap(store, data, count);
    if (m == HeapText) return std::u16string(static_cast<const char16_t*>(data), count);
    if (m == HeapUtf8Text) {
        std::u16string text(count, u'\0');
        detail::decodeUtf8(static_cast<const unsigned char*>(data) + sizeof(uint32_t),
                           detail::utf8Bytes(data), text.data());
        return text;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::u16string(bytes, bytes + count);
}

// appendNarrowOrUtf8 appends the stored text as UTF-8 and answers true when it is kept as bytes
// (Latin-1 code points, or UTF-8 that is always well-formed); false, appending nothing, for
// UTF-16 units, which the caller converts (they may hold a lone surrogate).
inline bool appendNarrowOrUtf8(const unsigned char* store, std::string& out) {
    unsigned char m = mode(store);
    const unsigned char* bytes = store;
    size_t count = store[InlineLengthByte];
    if (m == HeapText) return false;
    if (m == HeapUtf8Text || m == HeapNarrowText) {
        void* data;
        uint32_t units;
        heap(store, data, units);
        bytes = static_cast<const unsigned char*>(data);
        count = units;
        if (m == HeapUtf8Text) {
            out.append(reinterpret_cast<const char*>(bytes) + sizeof(uint32_t),
                       detail::utf8Bytes(data));
            return true;
        }
    } else if (m != InlineText) {
        return true;
    }
    for (size_t i = 0; i < count;) {
        size_t run = i;
        while (run < count && bytes[run] < 0x80) ++run;
        out.append(reinterpret_cast<const char*>(bytes) + i, run - i);
        for (i = run; i < count && bytes[i] >= 0x80; ++i) {
            out += static_cast<char>(0xC0 | (bytes[i] >> 6));
            out += static_cast<char>(0x80 | (bytes[i] & 0x3F));
        }
    }
    return true;
}

// isPrefixOf: `text` begins with the stored text (an empty store is a prefix of everything).
inline bool isPrefixOf(const unsigned char* store, std::u16string_view text) {
    unsigned char m = mode(store);
    if (m == InlineText) {
        size_t n = store[InlineLengthByte];
        if (text.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (text[i] != store[i]) return false;
        return true;
    }
    if (!onHeap(m)) return true;
    void* data;
    uint32_t count;
    heap(store, data, count);
    if (text.size() < count) return false;
    if (m == HeapUtf8Text) return text.substr(0, count) == get(store);
    if (m == HeapText) return std::memcmp(text.data(), data, size_t{count} * sizeof(char16_t)) == 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i)
        if (text[i] != bytes[i]) return false;
    return true;
}

// Hashing by code units: the same text hashes alike whichever form the store keeps it in, so
// a registry can hash a stored text without decoding it and find it again by a plain view.
namespace detail {

struct UnitHasher {
    uint64_t state = 0x243F6A8885A308D3ull;
    uint64_t word = 0;
    unsigned filled = 0;
    uint64_t count = 0;

    void add(char16_t unit) {
        word |= uint64_t{unit} << (16 * filled);
        ++count;
        if (++filled < 4) return;
        mix();
    }
    void mix() {
        state = (state ^ word) * 0x9E3779B97F4A7C15ull;
        state ^= state >> 29;
        word = 0;
        filled = 0;
    }
    uint64_t finish() {
        if (filled) mix();
        word = count;
        mix();
        return state ^ (state >> 32);
    }
};

}  // namespace detail

inline uint64_t hashUnits(std::u16string_view text) {
    detail::UnitHasher hasher;
    for (char16_t unit : text) hasher.add(unit);
    return hasher.finish();
}

// forEachUnit calls `visit` with each stored code unit, in order, without a copy.
template <typename Visit>
void forEachUnit(const unsigned char* store, Visit&& visit) {
    unsigned char m = mode(store);
    if (m == InlineText) {
        for (size_t i = 0; i < store[InlineLengthByte]; ++i) visit(char16_t{store[i]});
        return;
    }
    if (!onHeap(m)) return;
    void* data;
    uint32_t count;
    heap(store, data, count);
    if (m == HeapText) {
        const auto* units = static_cast<const char16_t*>(data);
        for (uint32_t i = 0; i < count; ++i) visit(units[i]);
    } else if (m == HeapNarrowText) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (uint32_t i = 0; i < count; ++i) visit(char16_t{bytes[i]});
    } else {
        // Decoded a few units at a time: a text of a thousand units needs no thousand-unit
        // buffer.
        const auto* in = static_cast<const unsigned char*>(data) + sizeof(uint32_t);
        const unsigned char* end = in + detail::utf8Bytes(data);
        while (in < end) {
            size_t step = *in < 0x80 ? 1 : *in < 0xE0 ? 2 : *in < 0xF0 ? 3 : 4;
            char16_t units[2];
            detail::decodeUtf8(in, step, units);
            visit(units[0]);
            if (step == 4) visit(units[1]);
            in += step;
        }
    }
}

inline uint64_t hash(const unsigned char* store) {
    detail::UnitHasher hasher;
    forEachUnit(store, [&](char16_t unit) { hasher.add(unit); });
    return hasher.finish();
}

// equals: the store holds exactly `text`.
inline bool equals(const unsigned char* store, std::u16string_view text) {
    if (length(store) != text.size()) return false;
    size_t at = 0;
    bool same = true;
    forEachUnit(store, [&](char16_t unit) { same = same && text[at++] == unit; });
    return same;
}

}  // namespace OData::TextStore

namespace OData {

// CompactText is one owned text in the compact store.
class CompactText {
public:
    CompactText() = default;
    CompactText(const CompactText& other) { TextStore::copy(store_, other.store_); }
    CompactText& operator=(const CompactText& other) {
        TextStore::copy(store_, other.store_);
        return *this;
    }
    CompactText& operator=(std::u16string_view text) {
        TextStore::set(store_, text);
        return *this;
    }
    ~CompactText() { TextStore::clear(store_); }

    bool empty() const { return TextStore::length(store_) == 0; }
    void clear() { TextStore::clear(store_); }
    std::u16string str() const { return TextStore::get(store_); }
    const unsigned char* store() const { return store_; }
    // store for the owner that keeps this text in its pool (TextStore::lend).
    unsigned char* store() { return store_; }

private:
    alignas(8) unsigned char store_[TextStore::Size] = {};
};

}  // namespace OData
