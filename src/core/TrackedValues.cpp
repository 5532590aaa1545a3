#include "core/TrackedValues.h"

#include <string>

#include "model/ODataObject.h"

namespace OData {

namespace {

// A value's note: not registered, registered but found by no identity, or the slot key it is
// indexed under (always even and at least 2, so never one of the other two).
constexpr uint32_t NotRegistered = 0;
constexpr uint32_t Unindexed = 1;

// The key keeps the hash's high half, which places the slot (see home).
uint32_t keyOf(uint64_t hash) {
    return (static_cast<uint32_t>(hash >> 32) | 2) & ~uint32_t{1};
}

}  // namespace

uint32_t TrackedValues::markOf(const ODataObject* value) const {
    uint32_t mark = NotRegistered;
    if (value->registryMark(mark)) return mark;
    auto found = marks_.find(value);
    return found == marks_.end() ? NotRegistered : found->second;
}

void TrackedValues::setMark(ODataObject* value, uint32_t mark) {
    if (value->setRegistryMark(mark)) return;
    if (mark == NotRegistered) {
        marks_.erase(value);
    } else {
        marks_[value] = mark;
    }
}

// home: the first slot a key may take; the key scaled to the table's size, so that the size
// need not be a power of two and the table can grow by half.
size_t TrackedValues::home(uint32_t key) const {
    return static_cast<size_t>((uint64_t{key} * slots_.size()) >> 32);
}

ODataObject* TrackedValues::find(std::u16string_view identity, uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const uint32_t key = keyOf(hash);
    for (size_t at = home(key); slots_[at].value; at = next(at)) {
        if (slots_[at].key == key && slots_[at].value->hasIdentity(identity))
            return slots_[at].value;
    }
    return nullptr;
}

void TrackedValues::add(ODataObject* value, uint64_t hash) {
    if (!value || markOf(value) != NotRegistered) return;
    if (value->hasIdentity({})) {
        unindexed_.insert(value);
        setMark(value, Unindexed);
        return;
    }
    const uint32_t key = keyOf(hash);
    if (!slots_.empty()) {
        // Only an equal key needs the identity compared (and built, when the value derives it).
        std::u16string identity;
        for (size_t at = home(key); slots_[at].value; at = next(at)) {
            if (slots_[at].key != key) continue;
            if (identity.empty()) identity = value->identity();
            if (!slots_[at].value->hasIdentity(identity)) continue;
            // The value that holds the identity keeps it.
            unindexed_.insert(value);
            setMark(value, Unindexed);
            return;
        }
    }
    // At most four slots in five taken: linear probing stays short.
    if ((indexed_ + 1) * 5 > slots_.size() * 4) grow();
    insert(value, key);
    ++indexed_;
    setMark(value, key);
}

void TrackedValues::insert(ODataObject* value, uint32_t key) {
    size_t at = home(key);
    while (slots_[at].value) at = next(at);
    slots_[at] = Slot{value, key};
}

void TrackedValues::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() + old.size() / 2, Slot{});
    for (const Slot& slot : old) {
        if (slot.value) insert(slot.value, slot.key);
    }
}

bool TrackedValues::remove(ODataObject* value) {
    if (!value) return false;
    const uint32_t mark = markOf(value);
    if (mark == NotRegistered) return false;
    // The note lives in the value, so it may be another registry's (a value of another context
    // handed to this one): only a value this registry holds is removed, and its note kept else.
    if (mark == Unindexed) {
        if (unindexed_.erase(value) == 0) return false;
        setMark(value, NotRegistered);
        return true;
    }
    if (slots_.empty()) return false;
    size_t at = home(mark);
    while (slots_[at].value != value) {
        if (!slots_[at].value) return false;
        at = next(at);
    }
    setMark(value, NotRegistered);
    // Backward-shift deletion: each later entry of the run that may sit in the freed slot moves
    // into it, so that no lookup stops early at a hole.
    const size_t size = slots_.size();
    for (size_t from = next(at); slots_[from].value; from = next(from)) {
        const size_t wanted = home(slots_[from].key);
        // The entry may move back when the freed slot lies between its home and where it is.
        if ((from + size - wanted) % size < (from + size - at) % size) continue;
        slots_[at] = slots_[from];
        at = from;
    }
    slots_[at] = Slot{};
    --indexed_;
    return true;
}

bool TrackedValues::contains(const ODataObject* value) const {
    return value && markOf(value) != NotRegistered;
}

std::vector<ODataObject*> TrackedValues::values() const {
    std::vector<ODataObject*> all;
    all.reserve(size());
    for (const Slot& slot : slots_) {
        if (slot.value) all.push_back(slot.value);
    }
    all.insert(all.end(), unindexed_.begin(), unindexed_.end());
    return all;
}

void TrackedValues::clear() {
    for (ODataObject* value : values()) setMark(value, NotRegistered);
    slots_.clear();
    indexed_ = 0;
    unindexed_.clear();
    marks_.clear();
}

}  // namespace OData
