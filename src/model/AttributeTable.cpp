/*
 * Collects attribute names and values as offsets and lengths over one growing UTF-16 buffer, then
 * packs them into a single block with the sorted entries first and their texts behind. Adding
 * comes before build, which sorts, drops duplicates, rebases the offsets and resets the builder
 * for the next element. Lookup and both comparisons rely on names being sorted and unique, so
 * tables with content come from build or are copied or moved from one that did.
 */
#include "model/AttributeTable.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "model/Text.h"

namespace OData {

// Only reserves: size_ moves when the caller has written, so a caller can still abandon its text.
// The limit exists because entries keep 32-bit offsets. Growth may replace the buffer; entries
// survive that as they hold offsets, but earlier pointers and views into it do not.
char16_t* AttributeTable::Builder::room(size_t units) {
    if (size_ + units > std::numeric_limits<uint32_t>::max()) throw std::length_error("attributes");
    if (size_ + units > capacity_) {
        size_t capacity = std::max<size_t>({256, 2 * capacity_, size_ + units});
        auto grown = std::make_unique_for_overwrite<char16_t[]>(capacity);
        if (size_) std::memcpy(grown.get(), text_.get(), size_ * sizeof(char16_t));
        text_ = std::move(grown);
        capacity_ = capacity;
    }
    return text_.get() + size_;
}

uint32_t AttributeTable::Builder::append(std::u16string_view text) {
    char16_t* out = room(text.size());
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    auto offset = static_cast<uint32_t>(size_);
    size_ += text.size();
    return offset;
}

// appendUtf8 decodes UTF-8 that a parser has already checked; ASCII, the usual case, is
// widened unit by unit in one pass.
uint32_t AttributeTable::Builder::appendUtf8(std::string_view text) {
    char16_t* out = room(text.size());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    // Eight bytes at a time while they are all ASCII.
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, sizeof word);
        if (word & 0x8080808080808080u) break;
        for (size_t k = 0; k < 8; ++k) out[i + k] = in[i + k];
    }
    for (; i < text.size(); ++i) {
        // size_ has not moved yet, so append starts at the same offset and overwrites the units
        // already widened; the whole text is decoded from its start.
        if (in[i] >= 0x80) return append(fromUtf8(text));
        out[i] = in[i];
    }
    auto offset = static_cast<uint32_t>(size_);
    size_ += text.size();
    return offset;
}

void AttributeTable::Builder::add(std::u16string_view name, std::u16string_view value) {
    Entry entry{};
    entry.name = append(name);
    entry.nameLength = static_cast<uint32_t>(name.size());
    entry.value = append(value);
    entry.valueLength = static_cast<uint32_t>(value.size());
    entries_.push_back(entry);
}

void AttributeTable::Builder::addUtf8(std::string_view prefix, std::string_view name,
                                      std::string_view value) {
    Entry entry{};
    entry.name = static_cast<uint32_t>(size_);
    if (!prefix.empty()) {
        appendUtf8(prefix);
        append(u":");
    }
    appendUtf8(name);
    // The pieces lie back to back, so the length is what the buffer grew by: "m" and "HasStream"
    // give 1 + 1 + 9 = 11. This also holds where UTF-16 units and UTF-8 bytes differ in number.
    entry.nameLength = static_cast<uint32_t>(size_ - entry.name);
    entry.value = appendUtf8(value);
    entry.valueLength = static_cast<uint32_t>(size_ - entry.value);
    entries_.push_back(entry);
}

AttributeTable AttributeTable::Builder::build() {
    auto nameOf = [this](const Entry& e) { return textAt(e.name, e.nameLength); };
    // An element has a handful of attributes: an insertion sort, stable and without a buffer.
    for (size_t i = 1; i < entries_.size(); ++i) {
        Entry moving = entries_[i];
        size_t j = i;
        // The strict comparison leaves equal names in the order added, which the next pass depends
        // on.
        for (; j > 0 && nameOf(moving) < nameOf(entries_[j - 1]); --j)
            entries_[j] = entries_[j - 1];
        entries_[j] = moving;
    }
    // Of equal names the last added stays, as a map written in order would keep it.
    size_t kept = 0;
    size_t units = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        // Added as a=1, b=2, a=3, the entries sort to a=1, a=3, b=2; the first is skipped, giving
        // kept = 2 and units = 4. kept never passes i, so entries still to be compared are intact.
        if (i + 1 < entries_.size() && nameOf(entries_[i]) == nameOf(entries_[i + 1])) continue;
        units += entries_[i].nameLength + entries_[i].valueLength;
        entries_[kept++] = entries_[i];
    }
    AttributeTable table;
    table.count_ = static_cast<uint32_t>(kept);
    table.units_ = static_cast<uint32_t>(units);
    if (kept) {
        // blockBytes reads count_ and units_, so both must be set by now.
        table.block_ = std::make_unique_for_overwrite<unsigned char[]>(table.blockBytes());
        auto* out = reinterpret_cast<char16_t*>(table.block_.get() + kept * sizeof(Entry));
        uint32_t at = 0;
        for (size_t i = 0; i < kept; ++i) {
            Entry e = entries_[i];
            if (e.nameLength)
                std::memcpy(out + at, text_.get() + e.name, e.nameLength * sizeof(char16_t));
            // From here the offset counts from the table's own text area, no longer from the
            // builder's buffer.
            e.name = at;
            at += e.nameLength;
            if (e.valueLength)
                std::memcpy(out + at, text_.get() + e.value, e.valueLength * sizeof(char16_t));
            e.value = at;
            at += e.valueLength;
            std::memcpy(table.block_.get() + i * sizeof(Entry), &e, sizeof e);
        }
    }
    entries_.clear();
    // text_ and capacity_ stay, so the next element reuses the buffer.
    size_ = 0;
    return table;
}

AttributeTable::AttributeTable(const std::map<std::u16string, std::u16string>& attributes) {
    Builder builder;
    for (const auto& [name, value] : attributes) builder.add(name, value);
    *this = builder.build();
}

AttributeTable::AttributeTable(const AttributeTable& other)
    : count_(other.count_), units_(other.units_) {
    if (!other.block_) return;
    block_ = std::make_unique_for_overwrite<unsigned char[]>(blockBytes());
    // Offsets are relative to the block, so a plain byte copy needs no adjusting.
    std::memcpy(block_.get(), other.block_.get(), blockBytes());
}

AttributeTable& AttributeTable::operator=(const AttributeTable& other) {
    // The copy is complete before the move, so a failed allocation leaves this table unchanged.
    if (this != &other) *this = AttributeTable(other);
    return *this;
}

std::u16string_view AttributeTable::nameAt(size_t index) const {
    const Entry& e = entries()[index];
    return std::u16string_view(text() + e.name, e.nameLength);
}

AttributeTable::value_type AttributeTable::entryAt(size_t index) const {
    const Entry& e = entries()[index];
    return {std::u16string_view(text() + e.name, e.nameLength),
            std::u16string_view(text() + e.value, e.valueLength)};
}

// Binary search for the first name not less than the one wanted. With "a" and "c" stored, "b" ends
// at low = 1, where "c" differs, so the answer is end(); an empty table skips the loop.
AttributeTable::const_iterator AttributeTable::find(std::u16string_view name) const {
    size_t low = 0;
    size_t high = count_;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (nameAt(middle) < name) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == count_ || nameAt(low) != name) return end();
    return const_iterator(this, low);
}

bool AttributeTable::operator==(const AttributeTable& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i) {
        if (entryAt(i) != other.entryAt(i)) return false;
    }
    return true;
}

bool AttributeTable::operator==(const std::map<std::u16string, std::u16string>& other) const {
    if (size() != other.size()) return false;
    size_t i = 0;
    // The map iterates in the same code-unit order as the table, so comparing position by position
    // is enough.
    for (const auto& [name, value] : other) {
        value_type entry = entryAt(i++);
        if (entry.first != name || entry.second != value) return false;
    }
    return true;
}

}  // namespace OData
