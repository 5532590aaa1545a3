// AttributeTable: the attributes of one declared property, as the metadata wrote them, in one
// compact block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OData {

// AttributeTable holds a property's attributes as written in the metadata, by qualified name in
// code-unit order, in one allocation (a small sorted index, then the texts): a schema holds one
// table per property and a large one has tens of thousands. Looked up and iterated like a map of
// texts; entries are views into the table.
class AttributeTable {
    struct Entry {
        uint32_t name;
        uint32_t nameLength;
        uint32_t value;
        uint32_t valueLength;
    };

public:
    using value_type = std::pair<std::u16string_view, std::u16string_view>;

    class const_iterator {
    public:
        struct Arrow {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };
        const_iterator(const AttributeTable* table, size_t index) : table_(table), index_(index) {}
        value_type operator*() const { return table_->entryAt(index_); }
        Arrow operator->() const { return Arrow{table_->entryAt(index_)}; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        const AttributeTable* table_;
        size_t index_;
    };

    // Builder collects the attributes of one element after another; its buffers are reused, so
    // a reader keeps one for all its tables.
    class Builder {
    public:
        void add(std::u16string_view name, std::u16string_view value);
        // addUtf8 adds "prefix:name" (or "name") and a value given as UTF-8, as an XML parser
        // holds them.
        void addUtf8(std::string_view prefix, std::string_view name, std::string_view value);
        // build hands the table over and empties the builder; of two entries with one name the
        // one added last stays.
        AttributeTable build();

    private:
        uint32_t append(std::u16string_view text);
        uint32_t appendUtf8(std::string_view text);
        // room makes space for `units` more units of text and answers where they go.
        char16_t* room(size_t units);
        std::u16string_view textAt(uint32_t offset, uint32_t length) const {
            return std::u16string_view(text_.get() + offset, length);
        }

        std::vector<Entry> entries_;
        // The texts of the entries so far; a plain buffer, as it is written unit by unit.
        std::unique_ptr<char16_t[]> text_;
        size_t size_ = 0;
        size_t capacity_ = 0;
    };

    AttributeTable() = default;
    explicit AttributeTable(const std::map<std::u16string, std::u16string>& attributes);
    AttributeTable(const AttributeTable& other);
    AttributeTable& operator=(const AttributeTable& other);
    AttributeTable(AttributeTable&&) noexcept = default;
    AttributeTable& operator=(AttributeTable&&) noexcept = default;

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }
    const_iterator find(std::u16string_view name) const;
    size_t count(std::u16string_view name) const { return find(name) != end() ? 1 : 0; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    bool operator==(const AttributeTable& other) const;
    bool operator==(const std::map<std::u16string, std::u16string>& other) const;

private:
    value_type entryAt(size_t index) const;
    std::u16string_view nameAt(size_t index) const;
    size_t blockBytes() const { return count_ * sizeof(Entry) + units_ * sizeof(char16_t); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(block_.get()); }
    const char16_t* text() const {
        return reinterpret_cast<const char16_t*>(block_.get() + count_ * sizeof(Entry));
    }

    std::unique_ptr<unsigned char[]> block_;
    uint32_t count_ = 0;
    uint32_t units_ = 0;
};

}  // namespace OData
