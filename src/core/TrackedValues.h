// TrackedValues holds what a context tracks: an index from identity to value and the few
// tracked values that no identity finds (none of their own, or one another value already
// holds). A feed registers every entry it reads, so the index is one open-addressing table
// of 16-byte slots (a value and 32 bits of the hash of its identity), with no allocation per entry
// and no copy of the identity: the value keeps its own text, and a note of where the registry holds
// it (ODataObject::registryMark), so that it can be removed without a second map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace OData {

class ODataObject;

class TrackedValues {
public:
    // find: the value registered under `identity`, whose TextStore::hashUnits is `hash`; null
    // for none.
    ODataObject* find(std::u16string_view identity, uint64_t hash) const;
    // add registers a value not registered yet: found by its identity (whose hash is `hash`)
    // unless it has none or another value holds that identity; then tracked but found by none.
    void add(ODataObject* value, uint64_t hash);
    // remove: the value is no longer registered; false when it was not.
    bool remove(ODataObject* value);
    bool contains(const ODataObject* value) const;
    size_t size() const { return indexed_ + unindexed_.size(); }
    // values: every registered value, in no particular order.
    std::vector<ODataObject*> values() const;
    void clear();

private:
    struct Slot {
        ODataObject* value = nullptr;
        uint32_t key = 0;
    };

    uint32_t markOf(const ODataObject* value) const;
    void setMark(ODataObject* value, uint32_t mark);
    size_t home(uint32_t key) const;
    size_t next(size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }
    void insert(ODataObject* value, uint32_t key);
    void grow();

    std::vector<Slot> slots_;
    size_t indexed_ = 0;
    std::unordered_set<ODataObject*> unindexed_;
    // The notes of registered values that have no room for one of their own (primitives).
    std::unordered_map<const ODataObject*, uint32_t> marks_;
};

}  // namespace OData
