// The compact text store of the value model: 16 bytes that hold a text of up to 12 Latin-1
// code units inline, or point at one heap array (of bytes when every unit is below U+0100,
// else of UTF-16 units). A feed holds millions of such texts, so each saves what it can.
#pragma once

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

enum Mode : unsigned char {
    NoText = 0,
    InlineText = 1,
    HeapText = 2,  // UTF-16 units
    Reserved = 3,  // the value model keeps its composite part under this mode
    HeapNarrowText = 4,
};

inline unsigned char mode(const unsigned char* store) {
    return store[ModeByte] & ModeMask;
}

inline void setMode(unsigned char* store, unsigned char m) {
    store[ModeByte] = static_cast<unsigned char>((store[ModeByte] & ~ModeMask) | m);
}

inline bool hasText(const unsigned char* store) {
    unsigned char m = mode(store);
    return m == InlineText || m == HeapText || m == HeapNarrowText;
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
}

// clear releases the text; the store then holds none.
inline void clear(unsigned char* store) {
    void* data;
    uint32_t length;
    if (mode(store) == HeapText) {
        heap(store, data, length);
        delete[] static_cast<char16_t*>(data);
    } else if (mode(store) == HeapNarrowText) {
        heap(store, data, length);
        delete[] static_cast<unsigned char*>(data);
    }
    forget(store);
}

// move hands the text of `from` to `store` (whose own text is released); `from` holds none.
inline void move(unsigned char* store, unsigned char* from) {
    if (store == from) return;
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

inline void set(unsigned char* store, std::u16string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("text");
    bool narrow = true;
    for (size_t i = 0; narrow && i < text.size(); ++i) narrow = text[i] < 0x100;
    if (narrow && text.size() <= InlineCapacity) {
        clear(store);
        for (size_t i = 0; i < text.size(); ++i) store[i] = static_cast<unsigned char>(text[i]);
        store[InlineLengthByte] = static_cast<unsigned char>(text.size());
        setMode(store, InlineText);
        return;
    }
    auto length = static_cast<uint32_t>(text.size());
    if (narrow) {
        auto* bytes = new unsigned char[length];
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
        setHeap(store, bytes, length, HeapNarrowText);
    } else {
        auto* units = new char16_t[length];
        std::memcpy(units, text.data(), length * sizeof(char16_t));
        setHeap(store, units, length, HeapText);
    }
}

// copy makes `store` hold a copy of the text in `from` (none when `from` holds none).
inline void copy(unsigned char* store, const unsigned char* from) {
    if (store == from) return;
    unsigned char m = mode(from);
    if (m != HeapText && m != HeapNarrowText) {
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
    } else {
        auto* bytes = new unsigned char[length];
        std::memcpy(bytes, data, length);
        setHeap(store, bytes, length, HeapNarrowText);
    }
}

inline size_t length(const unsigned char* store) {
    if (mode(store) == InlineText) return store[InlineLengthByte];
    if (mode(store) != HeapText && mode(store) != HeapNarrowText) return 0;
    void* data;
    uint32_t count;
    heap(store, data, count);
    return count;
}

inline std::u16string get(const unsigned char* store) {
    unsigned char m = mode(store);
    if (m == InlineText) return std::u16string(store, store + store[InlineLengthByte]);
    if (m != HeapText && m != HeapNarrowText) return {};
    void* data;
    uint32_t count;
    heap(store, data, count);
    if (m == HeapText) return std::u16string(static_cast<const char16_t*>(data), count);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::u16string(bytes, bytes + count);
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
    if (m != HeapText && m != HeapNarrowText) return true;
    void* data;
    uint32_t count;
    heap(store, data, count);
    if (text.size() < count) return false;
    if (m == HeapText) return std::memcmp(text.data(), data, size_t{count} * sizeof(char16_t)) == 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i)
        if (text[i] != bytes[i]) return false;
    return true;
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

private:
    alignas(8) unsigned char store_[TextStore::Size] = {};
};

}  // namespace OData
