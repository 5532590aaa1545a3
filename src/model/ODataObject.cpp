#include "model/ODataObject.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "model/CompactText.h"
#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "model/ValueRegistry.h"

namespace OData {

namespace {

constexpr size_t ModeByte = TextStore::ModeByte;
// A composite value keeps the pointer to its parts where a primitive keeps its text.
constexpr unsigned char CompositeData = TextStore::Reserved;
// Flags in the high bits of a primitive's mode byte. Tracked: its context sits in the side
// table. Escaped: a primitive living in an entity's block that its slot no longer holds (it was
// tracked when the slot let go of it, so the context owns it now).
constexpr unsigned char TrackedFlag = 0x80;
constexpr unsigned char EscapedFlag = 0x40;
// Nested: a primitive on the heap held in a slot (whose cell an escaped primitive still takes);
// its parent sits in the side table.
constexpr unsigned char NestedFlag = 0x10;
// Where a primitive records its place in an entity's block: slot index + 1, 0 for none.
constexpr size_t CellIndexOffset = TextStore::TextBytes;
constexpr uint32_t MaxCellIndex = 0xFFFF;

inline const std::u16string CollectionOfEdmString = u"Collection(Edm.String)";

inline const std::u16string TypeAttribute = u"Type";

// declaredTypeOf: the declared type text of a structural property (what typeName() gives for
// one), without copying it: stores run once per property of every entry read.
std::u16string_view declaredTypeOf(const ObjectField& field) {
    const auto& attributes = field.attributeTable();
    auto it = attributes.find(TypeAttribute);
    return it == attributes.end() ? std::u16string_view() : it->second;
}

const std::vector<std::u16string>& noNames() {
    static const std::vector<std::u16string> empty;
    return empty;
}

bool isCompositeClass(const ObjectClass* objectClass) {
    if (!objectClass) return false;
    return objectClass->isCollection() || !objectClass->isPrimitive();
}

// The contexts of tracked primitives, and the parents of nested primitives that do not live
// in their parent's block. Few primitives are ever either (items of a tracked collection,
// mostly), so they pay for a lookup instead of every primitive carrying two pointers.
struct TrackedPrimitives {
    std::mutex mutex;
    std::unordered_map<const ODataObject*, ValueRegistry*> contexts;
    std::unordered_map<const ODataObject*, const ODataObject*> parents;
};

TrackedPrimitives& trackedPrimitives() {
    // Never destroyed: values may outlive static destruction order.
    static auto* table = new TrackedPrimitives;
    return *table;
}

void setParentEntry(const ODataObject* value, unsigned char& modeByte, const ODataObject* parent) {
    if (!parent && !(modeByte & NestedFlag)) return;
    TrackedPrimitives& table = trackedPrimitives();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (parent) {
        table.parents[value] = parent;
        modeByte |= NestedFlag;
    } else {
        table.parents.erase(value);
        modeByte &= static_cast<unsigned char>(~NestedFlag);
    }
}

const ODataObject* parentEntry(const ODataObject* value) {
    TrackedPrimitives& table = trackedPrimitives();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.parents.find(value);
    return found == table.parents.end() ? nullptr : found->second;
}

// One place for a property slot's value inside an entity's block: either a primitive built in
// place, or (state byte CellEmpty / CellRef) nothing or a pointer to a value held elsewhere.
// The state byte overlays a primitive's mode byte, which never takes these two values.
struct alignas(8) Cell {
    unsigned char bytes[24];
};
constexpr size_t StateByte = 8 + ModeByte;
constexpr unsigned char CellEmpty = 0x20;
constexpr unsigned char CellRef = 0x21;

unsigned char cellState(const Cell& cell) {
    return cell.bytes[StateByte];
}

void makeEmpty(Cell& cell) {
    std::memset(cell.bytes, 0, sizeof cell.bytes);
    cell.bytes[StateByte] = CellEmpty;
}

ODataObject* cellPointer(const Cell& cell) {
    ODataObject* value;
    std::memcpy(&value, cell.bytes, sizeof value);
    return value;
}

void makeRef(Cell& cell, ODataObject* value) {
    std::memset(cell.bytes, 0, sizeof cell.bytes);
    std::memcpy(cell.bytes, &value, sizeof value);
    cell.bytes[StateByte] = CellRef;
}

ODataObject* cellObject(Cell& cell) {
    return std::launder(reinterpret_cast<ODataObject*>(cell.bytes));
}

// The texts on the heap of a value's primitives (those built in its block), identity and edit
// link, kept in one allocation: an entry read from a feed costs one allocation for all its
// texts instead of one each, and the allocator's overhead and rounding once. It is sized from
// what the last value of the class needed; what released texts took is reclaimed whenever the
// pool is rebuilt (as it grows, and when the value has been read).
struct TextPool {
    uint32_t capacity = 0;
    uint32_t used = 0;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};
// A larger text keeps an array of its own, and no pool starts larger than this.
constexpr size_t MaxPooledText = 4096;
constexpr size_t MaxPoolHint = 8192;
// A pool left with at least this much unused is rebuilt to its size once the value is read.
constexpr size_t PoolSlack = 32;

// The offset a text's payload takes at or after `at`: UTF-16 units need two-byte alignment.
size_t alignedFor(const unsigned char* store, size_t at) {
    return TextStore::mode(store) == TextStore::HeapText ? (at + 1) & ~size_t{1} : at;
}

}  // namespace

// The parts of an entity, complex value or collection that a primitive does not need. An
// entity's or complex value's block holds this header and then one Cell per property slot.
struct ODataObject::Composite {
    // One bit per slot: read from the service or set since the last clear. The first 64 live
    // here; only classes with more properties allocate the rest.
    struct Presence {
        uint64_t low = 0;
        std::unique_ptr<uint64_t[]> high;

        static size_t highWords(size_t count) { return count > 64 ? (count - 1) / 64 : 0; }
        void reset(size_t count) {
            low = 0;
            size_t words = highWords(count);
            if (words && !high) high = std::make_unique<uint64_t[]>(words);
            for (size_t i = 0; i < words; ++i) high[i] = 0;
        }
        bool test(size_t slot) const {
            uint64_t word = slot < 64 ? low : high[(slot - 64) / 64];
            return (word >> (slot % 64)) & 1;
        }
        void set(size_t slot) {
            (slot < 64 ? low : high[(slot - 64) / 64]) |= uint64_t{1} << (slot % 64);
        }
    };

    // What few values need, kept apart so that an entry read from a feed, which needs none of
    // it, carries one pointer for all of it: explicit navigation link targets by slot, the two
    // reserved link keys, a feed's total, the host's changes, the presence bits past the first
    // 64 slots, and the values of slots whose cell an escaped primitive still takes.
    struct Extras {
        std::vector<std::pair<uint32_t, std::u16string>> navigation;
        std::u16string media;
        std::u16string next;
        // The total a feed's m:count gave ($inlinecount), or -1.
        int64_t count = -1;
        // Slots the host set while the entity's update is pending; reading the entity again
        // keeps them. Only entities the host changes have one.
        std::unique_ptr<Presence> changed;
        std::unique_ptr<uint64_t[]> presentHigh;
        std::vector<std::pair<uint32_t, ODataObject*>> overflow;
    };

    // The value this block belongs to; null once it is destroyed while escaped primitives
    // still live in the block (the last of them frees it).
    ODataObject* owner = nullptr;
    ValueRegistry* context = nullptr;
    // The value whose property slot holds this free value; identity and edit link derive
    // from it.
    const ODataObject* parent = nullptr;
    // The block's cells: one per structural slot (ObjectClass::cellOf), in slot order.
    uint32_t cellCount = 0;
    uint32_t escaped = 0;
    uint32_t slotTotal = 0;
    // What the registry of a tracked value notes about it (see setRegistryMark).
    uint32_t registryMark = 0;
    // One bit per slot: read from the service or set since the last clear; the first 64 here,
    // the rest in extras->presentHigh.
    uint64_t presentLow = 0;
    std::unique_ptr<Extras> extras;
    // Navigation slots (the first 64) whose link target is the edit link + "/" + the property
    // name, as services write nearly every one: such a target is derived when asked instead of
    // being stored. Explicit targets sit in extras->navigation.
    uint64_t derivedLinks = 0;
    CompactText identity;
    CompactText editLink;
    // A collection's items.
    std::unique_ptr<std::vector<ODataObject*>> items;
    TextPool* pool = nullptr;
    // The cells of the navigation slots, past the block's (see cellAt).
    Cell* navigationCells = nullptr;

    Composite() = default;
    Composite(const Composite&) = delete;
    Composite& operator=(const Composite&) = delete;
    // The texts still viewing the pool (escaped primitives are destroyed before their block)
    // only forget their arrays when they go.
    ~Composite() {
        ::operator delete(static_cast<void*>(pool));
        ::operator delete(static_cast<void*>(navigationCells));
    }

    static size_t headerSize() {
        return (sizeof(Composite) + alignof(Cell) - 1) & ~(alignof(Cell) - 1);
    }
    Cell* cells() { return reinterpret_cast<Cell*>(reinterpret_cast<char*>(this) + headerSize()); }

    static Composite* make(uint32_t cellCount, uint32_t slotTotal) {
        void* raw = ::operator new (headerSize() + size_t{cellCount} * sizeof(Cell));
        auto* parts = new (raw) Composite;
        parts->cellCount = cellCount;
        parts->slotTotal = slotTotal;
        for (uint32_t i = 0; i < cellCount; ++i) makeEmpty(parts->cells()[i]);
        return parts;
    }
    // cellAt: the cell numbered `at` (ObjectClass::cellOf): in the block, or one of the
    // navigation cells, which exist once a navigation slot first holds something (else null).
    Cell* cellAt(uint32_t at) {
        if (at < cellCount) return &cells()[at];
        return navigationCells ? &navigationCells[at - cellCount] : nullptr;
    }
    Cell& cellToFill(uint32_t at) {
        if (at < cellCount) return cells()[at];
        if (!navigationCells) {
            const uint32_t count = slotTotal - cellCount;
            navigationCells = static_cast<Cell*>(::operator new (size_t{count} * sizeof(Cell)));
            for (uint32_t i = 0; i < count; ++i) makeEmpty(navigationCells[i]);
        }
        return navigationCells[at - cellCount];
    }
    static void destroy(Composite* parts) {
        parts->~Composite();
        ::operator delete(static_cast<void*>(parts));
    }

    Extras& extra() {
        if (!extras) extras = std::make_unique<Extras>();
        return *extras;
    }
    Presence* changedSlots() const { return extras ? extras->changed.get() : nullptr; }

    bool isPresent(size_t slot) const {
        uint64_t word = slot < 64 ? presentLow : extras->presentHigh[(slot - 64) / 64];
        return (word >> (slot % 64)) & 1;
    }
    void markPresent(size_t slot) {
        (slot < 64 ? presentLow : extras->presentHigh[(slot - 64) / 64]) |= uint64_t{1}
                                                                            << (slot % 64);
    }
    // resetPresent clears every bit, or (with `from`) copies them from another value of the
    // class or from the changed slots.
    void resetPresent(uint64_t low = 0, const uint64_t* high = nullptr) {
        presentLow = low;
        const size_t words = Presence::highWords(slotTotal);
        if (!words) return;
        auto& bits = extra().presentHigh;
        if (!bits) bits = std::make_unique<uint64_t[]>(words);
        for (size_t i = 0; i < words; ++i) bits[i] = high ? high[i] : 0;
    }
    void copyPresent(const Composite& from) {
        resetPresent(from.presentLow, from.extras ? from.extras->presentHigh.get() : nullptr);
    }
    void copyPresent(const Presence& from) { resetPresent(from.low, from.high.get()); }

    std::u16string* navigationLink(uint32_t slot) {
        if (!extras) return nullptr;
        for (auto& [index, href] : extras->navigation) {
            if (index == slot) return &href;
        }
        return nullptr;
    }
    bool isDerivedLink(uint32_t slot) const {
        return slot < 64 && ((derivedLinks >> slot) & 1) != 0;
    }
    // derivedLink: the target a derived slot stands for.
    std::u16string derivedLink(std::u16string_view name) const {
        return editLink.str() + u"/" + std::u16string(name);
    }
    // derives: `href` is what a derived slot of that name would give.
    bool derives(std::u16string_view href, std::u16string_view name) const {
        return href.size() == TextStore::length(editLink.store()) + 1 + name.size() &&
               TextStore::isPrefixOf(editLink.store(), href) &&
               href[href.size() - name.size() - 1] == u'/' && href.ends_with(name);
    }
    // putExplicitLink stores a target as text (an empty one as none).
    void putExplicitLink(uint32_t slot, std::u16string_view href) {
        if (slot < 64) derivedLinks &= ~(uint64_t{1} << slot);
        if (href.empty()) {
            if (!extras) return;
            auto& all = extras->navigation;
            for (auto it = all.begin(); it != all.end(); ++it) {
                if (it->first != slot) continue;
                all.erase(it);
                break;
            }
            return;
        }
        if (std::u16string* entry = navigationLink(slot)) {
            *entry = href;
            return;
        }
        extra().navigation.emplace_back(slot, std::u16string(href));
    }
    // spellOutLinks turns every derived target into text, before the edit link it derives from
    // changes or goes.
    void spellOutLinks(const ObjectClass& objectClass) {
        if (!derivedLinks) return;
        uint64_t derived = derivedLinks;
        const std::vector<std::u16string>& names = objectClass.fieldNames();
        for (uint32_t slot = 0; slot < 64 && slot < names.size(); ++slot) {
            if ((derived >> slot) & 1) putExplicitLink(slot, derivedLink(names[slot]));
        }
        derivedLinks = 0;
    }

    // forEachPooledText visits the store of every text this block keeps in its pool.
    template <typename Visit>
    void forEachPooledText(Visit&& visit) {
        for (CompactText* text : {&identity, &editLink}) {
            if (TextStore::borrowed(text->store())) visit(text->store());
        }
        for (uint32_t i = 0; i < cellCount; ++i) {
            Cell& cell = cells()[i];
            if (cellState(cell) == CellEmpty || cellState(cell) == CellRef) continue;
            unsigned char* store = cellObject(cell)->store_;
            if (TextStore::borrowed(store)) visit(store);
        }
    }
    // A service names an entry by its base and edit link, so the edit link usually ends the
    // identity: it then views the identity's last bytes instead of taking its own.
    // identityTail: those bytes, when the edit link's payload (`data`, `bytes`) is kept in the
    // same form and ends the pooled identity's; else null.
    unsigned char* identityTail(const void* data, size_t bytes) {
        const unsigned char* id = identity.store();
        const void* idData = nullptr;
        size_t idBytes = 0;
        const unsigned char form = TextStore::mode(editLink.store());
        if (!TextStore::borrowed(id) || TextStore::mode(id) != form ||
            form == TextStore::HeapUtf8Text || !TextStore::payload(id, idData, idBytes) ||
            idBytes < bytes)
            return nullptr;
        auto* tail = static_cast<unsigned char*>(const_cast<void*>(idData)) + idBytes - bytes;
        return std::memcmp(tail, data, bytes) == 0 ? tail : nullptr;
    }
    static bool inside(const void* data, const void* start, size_t bytes) {
        const auto at = reinterpret_cast<uintptr_t>(data);
        const auto from = reinterpret_cast<uintptr_t>(start);
        return start && at >= from && at < from + bytes;
    }
    // packedBytes: the pool bytes the texts it holds take when packed.
    size_t packedBytes() {
        size_t at = 0;
        const void* idData = nullptr;
        size_t idBytes = 0;
        forEachPooledText([&](unsigned char* store) {
            const void* data = nullptr;
            size_t bytes = 0;
            TextStore::payload(store, data, bytes);
            if (store == editLink.store() && inside(data, idData, idBytes)) return;
            if (store == identity.store()) {
                idData = data;
                idBytes = bytes;
            }
            at = alignedFor(store, at) + bytes;
        });
        return at;
    }
    // rebuildPool moves the texts the pool holds into a new pool of `capacity` bytes.
    void rebuildPool(size_t capacity) {
        auto* fresh = new (::operator new(sizeof(TextPool) + capacity)) TextPool;
        fresh->capacity = static_cast<uint32_t>(capacity);
        size_t at = 0;
        const void* idData = nullptr;
        size_t idBytes = 0;
        unsigned char* idCopy = nullptr;
        forEachPooledText([&](unsigned char* store) {
            const void* data = nullptr;
            size_t bytes = 0;
            TextStore::payload(store, data, bytes);
            if (store == editLink.store() && inside(data, idData, idBytes)) {
                const auto offset = static_cast<const unsigned char*>(data) -
                                    static_cast<const unsigned char*>(idData);
                TextStore::lend(store, idCopy + offset);
                return;
            }
            at = alignedFor(store, at);
            std::memcpy(fresh->bytes() + at, data, bytes);
            if (store == identity.store()) {
                idData = data;
                idBytes = bytes;
                idCopy = fresh->bytes() + at;
            }
            TextStore::lend(store, fresh->bytes() + at);
            at += bytes;
        });
        fresh->used = static_cast<uint32_t>(at);
        ::operator delete(static_cast<void*>(pool));
        pool = fresh;
    }
    // keepInPool moves a text of this block (a primitive in a cell, the identity, the edit
    // link) from its own heap array into the pool.
    void keepInPool(unsigned char* store, const ObjectClass& objectClass) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (TextStore::borrowed(store) || !TextStore::payload(store, data, bytes) ||
            bytes > MaxPooledText)
            return;
        if (store == editLink.store()) {
            if (unsigned char* tail = identityTail(data, bytes)) {
                TextStore::lend(store, tail);
                return;
            }
        }
        size_t at = pool ? alignedFor(store, pool->used) : 0;
        if (!pool || at + bytes > pool->capacity) {
            const size_t wanted = packedBytes() + 1 + bytes;
            size_t capacity = std::max<size_t>(wanted, objectClass.textPoolHint());
            if (pool) capacity = std::max(capacity, wanted + wanted / 4);
            rebuildPool(capacity);
            at = alignedFor(store, pool->used);
        }
        std::memcpy(pool->bytes() + at, data, bytes);
        TextStore::lend(store, pool->bytes() + at);
        pool->used = static_cast<uint32_t>(at + bytes);
    }
    // settlePool: the value has been read; the pool gives back what it does not use, and
    // tells the class how much the next value will want.
    void settlePool(const ObjectClass& objectClass) {
        if (!pool) return;
        const size_t packed = packedBytes();
        if (packed == 0) {
            ::operator delete(static_cast<void*>(pool));
            pool = nullptr;
        } else if (pool->capacity - packed >= PoolSlack || pool->used != packed) {
            rebuildPool(packed);
        }
        objectClass.noteTextPool(static_cast<uint32_t>(std::min(packed, MaxPoolHint)));
    }

    ODataObject** overflowEntry(uint32_t slot) {
        if (!extras) return nullptr;
        for (auto& [index, value] : extras->overflow) {
            if (index == slot) return &value;
        }
        return nullptr;
    }
    ODataObject* takeOverflow(uint32_t slot) {
        if (!extras) return nullptr;
        auto& overflow = extras->overflow;
        for (auto it = overflow.begin(); it != overflow.end(); ++it) {
            if (it->first != slot) continue;
            ODataObject* value = it->second;
            overflow.erase(it);
            return value;
        }
        return nullptr;
    }
};

namespace {

static_assert(sizeof(Cell) == 24);

}  // namespace

// ---- construction and destruction ----

ODataObject::ODataObject(const ObjectClass* objectClass) : objectClass_(objectClass) {
    static_assert(sizeof(ODataObject) == sizeof(Cell), "a primitive fills one cell");
    if (!isComposite()) return;
    ValueKind k = kind();
    bool structured = k == ValueKind::Entity || k == ValueKind::Complex;
    size_t count = structured ? objectClass_->fieldNames().size() : 0;
    if (count > std::numeric_limits<uint32_t>::max()) throw std::length_error("properties");
    const uint32_t cells = structured ? objectClass_->structuralCount() : 0;
    Composite* parts = Composite::make(cells, static_cast<uint32_t>(count));
    try {
        parts->owner = this;
        if (!structured) parts->items = std::make_unique<std::vector<ODataObject*>>();
        parts->resetPresent();
    } catch (...) {
        Composite::destroy(parts);
        throw;
    }
    std::memcpy(store_, &parts, sizeof parts);
    store_[ModeByte] = CompositeData;
}

ODataObject::ODataObject(std::u16string_view text) : ODataObject(primitiveClass(EdmType::String)) {
    setText(text);
}

ODataObject::ODataObject(bool value) : ODataObject(primitiveClass(EdmType::Boolean)) {
    setText(value ? TrueText : FalseText);
}

ODataObject::ODataObject(int32_t value) : ODataObject(primitiveClass(EdmType::Int32)) {
    setText(appendInt(std::u16string(), value));
}

ODataObject::ODataObject(double value) : ODataObject(primitiveClass(EdmType::Double)) {
    setText(appendDouble(std::u16string(), value));
}

ODataObject::~ODataObject() {
    if (Composite* parts = composite()) {
        if (parts->items) {
            for (ODataObject* value : *parts->items) releaseValue(value);
        }
        for (uint32_t at = 0; at < parts->slotTotal; ++at) releaseCell(at);
        parts->owner = nullptr;
        if (parts->escaped == 0) Composite::destroy(parts);
        return;
    }
    clearText();
    if (store_[ModeByte] & TrackedFlag) setContextPointer(nullptr);
    setParentEntry(this, store_[ModeByte], nullptr);
}

void ODataObject::operator delete(ODataObject* value, std::destroying_delete_t) {
    uint32_t index = value->composite() ? 0 : value->cellIndex();
    if (index == 0) {
        value->~ODataObject();
        ::operator delete(static_cast<void*>(value));
        return;
    }
    // A primitive in an entity's block: the memory stays with the block.
    auto* block = reinterpret_cast<Composite*>(
        reinterpret_cast<char*>(value) - (index - 1) * sizeof(Cell) - Composite::headerSize());
    bool escaped = value->store_[ModeByte] & EscapedFlag;
    value->~ODataObject();
    Cell& cell = block->cells()[index - 1];
    makeEmpty(cell);
    if (!escaped) return;  // the slot held it and is empty now
    if (ODataObject* held = block->takeOverflow(index - 1)) makeRef(cell, held);
    --block->escaped;
    if (!block->owner && block->escaped == 0) Composite::destroy(block);
}

ODataObject* ODataObject::create(const ObjectClass* objectClass) {
    return new ODataObject(objectClass);
}

ODataObject* ODataObject::clone(const ODataObject* source) {
    if (!source) return nullptr;
    std::unique_ptr<ODataObject> copy(create(source->objectClass_));
    copy->assign(*source);
    return copy.release();
}

ODataObject* ODataObject::duplicate(const ODataObject* source) {
    std::unique_ptr<ODataObject> copy(clone(source));
    // Texts derived from a parent are not the value's own and stay so.
    if (const Composite* from = source ? source->composite() : nullptr) {
        if (!from->identity.empty()) copy->setIdentity(from->identity.str());
        if (!from->editLink.empty()) copy->setEditLink(from->editLink.str());
    }
    return copy.release();
}

// ---- representation helpers ----

bool ODataObject::isComposite() const {
    return isCompositeClass(objectClass_);
}

ODataObject::Composite* ODataObject::composite() const {
    if (store_[ModeByte] != CompositeData) return nullptr;
    Composite* parts;
    std::memcpy(&parts, store_, sizeof parts);
    return parts;
}

uint32_t ODataObject::cellIndex() const {
    uint16_t index;
    std::memcpy(&index, store_ + CellIndexOffset, sizeof index);
    return index;
}

size_t ODataObject::slotCount() const {
    Composite* parts = composite();
    return parts ? parts->slotTotal : 0;
}

ODataObject* ODataObject::slotValue(size_t index) const {
    Composite* parts = composite();
    const uint32_t at = objectClass_->cellOf(index);
    Cell* found = parts->cellAt(at);
    if (!found) return nullptr;
    Cell& cell = *found;
    switch (cellState(cell)) {
        case CellEmpty:
            return nullptr;
        case CellRef:
            return cellPointer(cell);
        default:
            break;
    }
    ODataObject* value = cellObject(cell);
    if (!(value->store_[ModeByte] & EscapedFlag)) return value;
    ODataObject** held = parts->overflowEntry(at);
    return held ? *held : nullptr;
}

// releaseSlot lets go of a slot's value (as releaseValue does) and leaves the slot empty.
void ODataObject::releaseSlot(size_t index) {
    releaseCell(objectClass_->cellOf(index));
}

// releaseCell is releaseSlot by cell number. Letting go of every slot goes cell by cell, without
// the class: a free value may outlive the schema its class belongs to.
void ODataObject::releaseCell(uint32_t at) {
    Composite* parts = composite();
    Cell* found = parts->cellAt(at);
    if (!found) return;
    Cell& cell = *found;
    unsigned char state = cellState(cell);
    if (state == CellEmpty) return;
    if (state == CellRef) {
        ODataObject* value = cellPointer(cell);
        makeEmpty(cell);
        releaseValue(value);
        return;
    }
    ODataObject* value = cellObject(cell);
    if (value->store_[ModeByte] & EscapedFlag) {
        releaseValue(parts->takeOverflow(at));
        return;
    }
    if (value->isFree()) {
        value->~ODataObject();
        makeEmpty(cell);
        return;
    }
    // Tracked: its context owns it and it stays where it is, no longer nested here.
    value->store_[ModeByte] |= EscapedFlag;
    ++parts->escaped;
}

// putSlot makes an empty slot hold a value that lives elsewhere (or nothing).
void ODataObject::putSlot(size_t index, ODataObject* value) {
    if (!value) return;
    Composite* parts = composite();
    const uint32_t at = objectClass_->cellOf(index);
    Cell& cell = parts->cellToFill(at);
    if (cellState(cell) == CellEmpty) {
        makeRef(cell, value);
        return;
    }
    parts->extra().overflow.emplace_back(at, value);
}

// putPrimitive makes an empty slot hold a free primitive of the source's class with the
// source's text (taken from it), built in place in the slot's cell.
void ODataObject::putPrimitive(size_t index, ODataObject& source) {
    putPrimitive(index, source.objectClass_, source.store_);
}

// putPrimitive is the same with the class and the text store (taken from) given apart, for a
// text that has no value of its own.
void ODataObject::putPrimitive(size_t index, const ObjectClass* c, unsigned char* text) {
    Composite* parts = composite();
    const uint32_t at = objectClass_->cellOf(index);
    Cell* cell = at < parts->cellCount ? parts->cellAt(at) : nullptr;
    if (cell && cellState(*cell) == CellEmpty && at + 1 <= MaxCellIndex) {
        ODataObject* value = new (cell->bytes) ODataObject(c);
        TextStore::move(value->store_, text);
        auto recorded = static_cast<uint16_t>(at + 1);
        std::memcpy(value->store_ + CellIndexOffset, &recorded, sizeof recorded);
        parts->keepInPool(value->store_, *objectClass_);
        return;
    }
    // The cell is still taken by an escaped primitive (or the class is too large to number, or
    // the slot is a navigation property's, whose cells hold references only).
    std::unique_ptr<ODataObject> value(create(c));
    TextStore::move(value->store_, text);
    putSlot(index, value.get());
    setParentEntry(value.get(), value->store_[ModeByte], this);
    value.release();
}

// releaseValue lets go of a value held in a slot or item: a free value is owned and destroyed;
// a tracked one belongs to its context and only forgets that it was nested here.
void ODataObject::releaseValue(ODataObject* value) {
    if (!value) return;
    if (value->isFree()) {
        delete value;
        return;
    }
    if (Composite* parts = value->composite(); parts && parts->parent == this) {
        parts->parent = nullptr;
    } else if ((value->store_[ModeByte] & NestedFlag) && parentEntry(value) == this) {
        setParentEntry(value, value->store_[ModeByte], nullptr);
    }
}

// adoptCopy makes the value a slot of this object holds for `value`: the value itself when it
// is tracked, else a deep copy (of class `asClass` when given) nested under this object.
ODataObject* ODataObject::adoptCopy(const ODataObject* value, const ObjectClass* asClass) {
    if (!value) return nullptr;
    if (!value->isFree()) return const_cast<ODataObject*>(value);
    std::unique_ptr<ODataObject> copy(create(asClass ? asClass : value->objectClass_));
    copy->assign(*value);
    if (Composite* parts = copy->composite()) parts->parent = this;
    return copy.release();
}

void ODataObject::markPresent(size_t slot) {
    Composite* parts = composite();
    if (parts && slot < parts->slotTotal) parts->markPresent(slot);
}

void ODataObject::clearText() {
    if (store_[ModeByte] != CompositeData) TextStore::clear(store_);
}

void ODataObject::setContextPointer(ValueRegistry* context) {
    if (Composite* parts = composite()) {
        parts->context = context;
        return;
    }
    if (!context && !(store_[ModeByte] & TrackedFlag)) return;
    TrackedPrimitives& table = trackedPrimitives();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (context) {
        table.contexts[this] = context;
        store_[ModeByte] |= TrackedFlag;
    } else {
        table.contexts.erase(this);
        store_[ModeByte] &= static_cast<unsigned char>(~TrackedFlag);
    }
}

// ---- kind and class ----

ValueRegistry* ODataObject::context() const {
    if (Composite* parts = composite()) return parts->context;
    if (!(store_[ModeByte] & TrackedFlag)) return nullptr;
    TrackedPrimitives& table = trackedPrimitives();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.contexts.find(this);
    return found == table.contexts.end() ? nullptr : found->second;
}

const ObjectClass* ODataObject::objectClass() const {
    return objectClass_;
}

ValueKind ODataObject::kind() const {
    // A value without a class can only have been made as a bare primitive.
    if (!objectClass_) return ValueKind::Primitive;
    if (objectClass_->isCollection()) return ValueKind::Collection;
    if (objectClass_->isPrimitive()) return ValueKind::Primitive;
    return objectClass_->isEntity() ? ValueKind::Entity : ValueKind::Complex;
}

// ---- assign and clear ----

ODataObject& ODataObject::assign(const ODataObject& source) {
    if (&source == this) return *this;
    bool compatible = objectClass_ == source.objectClass_;
    if (!compatible && objectClass_ && source.objectClass_) {
        compatible = objectClass_->inEdmNamespace() && source.objectClass_->inEdmNamespace() &&
                     objectClass_->isCollection() == source.objectClass_->isCollection();
    }
    if (!compatible) throw Exception(Message::InvalidCast);

    Composite* parts = composite();
    Composite* from = source.composite();
    if (parts && from && parts->items && from->items) {
        // Copy first, release after: the source may sit somewhere below this object.
        std::vector<ODataObject*> copies;
        copies.reserve(from->items->size());
        try {
            for (const ODataObject* value : *from->items)
                copies.push_back(adoptCopy(value, nullptr));
        } catch (...) {
            for (ODataObject* value : copies) releaseValue(value);
            throw;
        }
        // Collection items are never nested under the collection for identity purposes.
        for (ODataObject* value : copies) {
            if (!value) continue;
            if (Composite* nested = value->composite(); nested && nested->parent == this)
                nested->parent = nullptr;
        }
        std::vector<ODataObject*> old = std::move(*parts->items);
        *parts->items = std::move(copies);
        for (ODataObject* value : old) releaseValue(value);
        copyLinks(*parts, *from);
    } else if (parts && from) {
        // Same class, so entity and complex values have the same slots.
        size_t count = std::min(parts->slotTotal, from->slotTotal);
        std::vector<ODataObject*> copies;
        copies.reserve(count);
        try {
            for (size_t i = 0; i < count; ++i)
                copies.push_back(adoptCopy(source.slotValue(i), nullptr));
        } catch (...) {
            for (ODataObject* value : copies) releaseValue(value);
            throw;
        }
        for (size_t i = 0; i < parts->slotTotal; ++i) releaseSlot(i);
        for (size_t i = 0; i < copies.size(); ++i) {
            ODataObject* value = copies[i];
            if (value && value->isFree() && !value->composite()) {
                putPrimitive(i, *value);
                delete value;
            } else {
                putSlot(i, value);
            }
        }
        parts->copyPresent(*from);
        copyLinks(*parts, *from);
    }

    if (ValueRegistry* sourceContext = source.context()) {
        ValueRegistry* own = context();
        if (own && own != sourceContext) own->detachObject(this);
        sourceContext->attachObject(this);
        setContextPointer(sourceContext);
    }

    if (!parts) copyTextFrom(source);
    return *this;
}

// copyLinks gives `to` the link targets of `from`, every one spelt out: the copy's edit link is
// not the source's.
void ODataObject::copyLinks(Composite& to, const Composite& from) const {
    if (from.extras || to.extras) {
        Composite::Extras& into = to.extra();
        Composite::Extras none;
        const Composite::Extras& source = from.extras ? *from.extras : none;
        into.navigation = source.navigation;
        into.media = source.media;
        into.next = source.next;
        into.count = source.count;
    }
    to.derivedLinks = 0;
    const std::vector<std::u16string>& names = objectClass_->fieldNames();
    for (uint32_t slot = 0; slot < 64 && slot < names.size() && slot < to.slotTotal; ++slot) {
        if (from.isDerivedLink(slot)) to.putExplicitLink(slot, from.derivedLink(names[slot]));
    }
}

void ODataObject::copyTextFrom(const ODataObject& source) {
    if (composite() || source.composite()) return;
    TextStore::copy(store_, source.store_);
}

void ODataObject::clear() {
    Composite* parts = composite();
    if (!parts) {
        clearText();
        return;
    }
    if (parts->items) {
        std::vector<ODataObject*> items = std::move(*parts->items);
        parts->items->clear();
        for (ODataObject* value : items) releaseValue(value);
        // A page read again must not keep the last page's next link or total.
        if (parts->extras) {
            parts->extras->next.clear();
            parts->extras->count = -1;
        }
        return;
    }
    for (uint32_t at = 0; at < parts->slotTotal; ++at) releaseCell(at);
    parts->resetPresent();
}

// ---- text ----

bool ODataObject::hasText() const {
    return TextStore::hasText(store_);
}

void ODataObject::setText(std::u16string_view text) {
    if (isComposite()) return;
    TextStore::set(store_, text);
}

std::u16string ODataObject::literal() const {
    return TextStore::get(store_);
}

void ODataObject::appendLiteralUtf8(std::string& out) const {
    if (isComposite() || TextStore::appendNarrowOrUtf8(store_, out)) return;
    out += toUtf8(TextStore::get(store_));
}

// ---- conversions ----

bool ODataObject::toBool() const {
    if (kind() != ValueKind::Primitive) return true;
    if (!hasText()) return false;
    std::u16string text = literal();
    if (isTrue(text)) return true;
    return leadingNumber(text) != 0;
}

int32_t ODataObject::toInt() const {
    if (kind() != ValueKind::Primitive || !hasText()) return 0;
    std::u16string text = literal();
    if (isTrue(text)) return 1;
    return leadingInt(text);
}

std::u16string ODataObject::toString() const {
    if (kind() != ValueKind::Primitive) return {};
    std::u16string text = literal();
    if (text.empty() || !objectClass_) return text;
    const std::u16string& name = objectClass_->fullName();
    if (name == EdmType::DateTime || name == EdmType::DateTimeOffset)
        return normaliseDateTime(text);
    return text;
}

// ---- size, items ----

int32_t ODataObject::size() const {
    switch (kind()) {
        case ValueKind::Collection:
            return static_cast<int32_t>(composite()->items->size());
        case ValueKind::Entity:
        case ValueKind::Complex:
            return 1;
        case ValueKind::Primitive:
            break;
    }
    int32_t length = hasText() ? static_cast<int32_t>(TextStore::length(store_)) : -1;
    // The byte count of the stored literal with its terminating zero, as the buffer is kept.
    if (objectClass_ && objectClass_->fullName() == EdmType::Binary)
        return hasText() ? 2 * (length + 1) : 0;
    return length;
}

ODataObject* ODataObject::get(int32_t index) const {
    if (kind() != ValueKind::Collection || index < 0) return nullptr;
    const auto& items = *composite()->items;
    if (static_cast<size_t>(index) >= items.size()) return nullptr;
    return items[static_cast<size_t>(index)];
}

ODataObject& ODataObject::adopt(ODataObject* item) {
    if (!item) return *this;
    if (kind() != ValueKind::Collection || !item->isFree() ||
        item->objectClass_ != objectClass_->elementType()) {
        // Not ours to keep: the caller handed it over, so it goes.
        if (item->isFree()) delete item;
        return *this;
    }
    composite()->items->push_back(item);
    return *this;
}

ODataObject& ODataObject::append(const ODataObject* item) {
    if (kind() != ValueKind::Collection || !item) return *this;
    const ObjectClass* element = objectClass_->elementType();
    ODataObject* taken = nullptr;
    if (item->objectClass_ == element) {
        taken = item->isFree() ? clone(item) : const_cast<ODataObject*>(item);
    } else if (element && element->inEdmNamespace() && item->objectClass_ &&
               item->objectClass_->inEdmNamespace()) {
        std::unique_ptr<ODataObject> converted(create(element));
        converted->assign(*item);  // raises for a collection item; the collection is unchanged
        taken = converted.release();
    } else {
        return *this;
    }
    composite()->items->push_back(taken);
    ValueRegistry* own = context();
    if (own && taken->isFree()) {
        own->attachObject(taken);
        taken->setContextPointer(own);
    }
    return *this;
}

// ---- property slots ----

int ODataObject::slotOf(std::u16string_view name) const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return -1;
    return objectClass_->slotIndex(name);
}

bool ODataObject::hasSlot(std::u16string_view name) const {
    return slotOf(name) >= 0;
}

ODataObject* ODataObject::slot(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return nullptr;
    return slotValue(static_cast<size_t>(slotNumber));
}

bool ODataObject::isPresent(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    return composite()->isPresent(index);
}

bool ODataObject::isComplete() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return true;
    const Composite* parts = composite();
    for (size_t i = 0; i < parts->slotTotal; ++i) {
        if (objectClass_->fieldAt(i)->isNavigation()) continue;
        if (!parts->isPresent(i)) return false;
    }
    return true;
}

const std::vector<std::u16string>& ODataObject::propertyNames() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return noNames();
    return objectClass_->fieldNames();
}

void ODataObject::putNavigation(size_t index, ODataObject* value) {
    if (value != slotValue(index)) {
        releaseSlot(index);
        putSlot(index, value);
    }
    if (value && value->isFree()) {
        if (Composite* nested = value->composite()) nested->parent = this;
    }
}

bool ODataObject::storeExpanded(std::u16string_view name, ODataObject* value) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !objectClass_->fieldAt(static_cast<size_t>(slotNumber))->isNavigation()) {
        if (value && value->isFree()) delete value;
        return false;
    }
    auto index = static_cast<size_t>(slotNumber);
    putNavigation(index, value);
    markPresent(index);
    return true;
}

bool ODataObject::isExpanded(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    return objectClass_->fieldAt(index)->isNavigation() && composite()->isPresent(index);
}

int64_t ODataObject::inlineCount() const {
    Composite* parts = composite();
    return parts && parts->extras ? parts->extras->count : -1;
}

void ODataObject::setInlineCount(int64_t count) {
    Composite* parts = composite();
    if (!parts || kind() != ValueKind::Collection) return;
    parts->extra().count = count;
}

bool ODataObject::storeProperty(std::u16string_view name, const ODataObject* value) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !value || !value->objectClass_) return false;
    auto index = static_cast<size_t>(slotNumber);
    const ObjectField* field = objectClass_->fieldAt(index);
    if (field->isNavigation()) return true;
    // The slot's own Edm class (worked out once per class): a value of exactly that class fits
    // without looking at the declared type's text. Types the registry has no class for
    // (Edm.Byte, Edm.SByte, Edm.Int16) are held as text, so that they read and write back
    // unchanged; they keep their own type name.
    const ObjectClass* slotClass = objectClass_->primitiveClassAt(index);
    if (!slotClass || value->objectClass_ != slotClass) {
        const bool fits = value->objectClass_->isPrimitive()
                              ? objectClass_->takesPrimitiveAt(index)
                              : typeMatches(declaredTypeOf(*field), *value->objectClass_);
        if (!fits) return false;
    }

    const ObjectClass* asClass = nullptr;
    if (value->isFree()) {
        asClass = slotClass;
        if (!asClass && innerTypeName(declaredTypeOf(*field)).starts_with(EdmType::Prefix)) {
            asClass = primitiveClass(value->objectClass_->isCollection() ? CollectionOfEdmString
                                                                         : EdmType::String);
        }
    }
    if (!value->isFree()) {
        if (value != slotValue(index)) {
            releaseSlot(index);
            putSlot(index, const_cast<ODataObject*>(value));
        }
    } else if (const ObjectClass* copyClass = asClass ? asClass : value->objectClass_;
               !isCompositeClass(copyClass)) {
        // The common case: a primitive copied into the slot's own cell. The copy is made
        // before the old value goes: the value may be the old one.
        ODataObject copy(copyClass);
        copy.assign(*value);
        releaseSlot(index);
        putPrimitive(index, copy);
    } else {
        ODataObject* stored = adoptCopy(value, asClass);
        releaseSlot(index);
        putSlot(index, stored);
    }
    markPresent(index);
    return true;
}

// storeFilled is storeText with `fill` giving the new primitive's text store its text.
template <typename Fill>
bool ODataObject::storeFilled(size_t slot, Fill fill) {
    const ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return false;
    if (slot >= objectClass_->fieldNames().size()) return false;
    if (objectClass_->fieldAt(slot)->isNavigation()) return true;
    if (!objectClass_->takesPrimitiveAt(slot)) return false;
    // What storeProperty makes of a free Edm.String: the slot's own Edm class, or the string
    // for an Edm type the registry does not know.
    static const ObjectClass* const String = primitiveClass(EdmType::String);
    const ObjectClass* slotClass = objectClass_->primitiveClassAt(slot);
    if (isCompositeClass(slotClass)) {
        ODataObject carrier(String);
        fill(carrier.store_);
        return storeProperty(objectClass_->fieldNames()[slot], &carrier);
    }
    // The text is made before the old value goes (`text` may be what it holds), in a store of
    // its own rather than a value, and then moved into the slot's cell.
    unsigned char made[sizeof store_] = {};
    struct Release {
        unsigned char* store;
        ~Release() { TextStore::clear(store); }  // nothing once moved
    } release{made};
    fill(made);
    releaseSlot(slot);
    putPrimitive(slot, slotClass ? slotClass : String, made);
    markPresent(slot);
    return true;
}

bool ODataObject::storeText(size_t slot, std::u16string_view text) {
    return storeFilled(slot, [&](unsigned char* store) { TextStore::set(store, text); });
}

bool ODataObject::storeUtf8Text(size_t slot, std::string_view utf8) {
    const TextStore::Utf8Shape shape = TextStore::utf8Shape(utf8);
    if (shape.zero || (!shape.ascii && !isExactUtf8(utf8))) return storeText(slot, fromUtf8(utf8));
    return storeFilled(slot, [&](unsigned char* store) { TextStore::setUtf8(store, utf8, shape); });
}

bool ODataObject::resetProperty(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    if (objectClass_->fieldAt(index)->isNavigation()) return true;
    releaseSlot(index);
    markPresent(index);
    return true;
}

void ODataObject::markChanged(size_t slot) {
    Composite* parts = composite();
    if (!parts || !context() || kind() != ValueKind::Entity) return;
    auto& changed = parts->extra().changed;
    if (!changed) {
        changed = std::make_unique<Composite::Presence>();
        changed->reset(parts->slotTotal);
    }
    changed->set(slot);
}

void ODataObject::markChanged(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber >= 0) markChanged(static_cast<size_t>(slotNumber));
}

const ObjectField* ODataObject::field(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    return slotNumber < 0 ? nullptr : objectClass_->fieldAt(static_cast<size_t>(slotNumber));
}

void ODataObject::placeSlot(std::u16string_view name, ODataObject* value) {
    const int slotNumber = slotOf(name);
    if (slotNumber >= 0) putNavigation(static_cast<size_t>(slotNumber), value);
}

bool ODataObject::hasChanges() const {
    const Composite* parts = composite();
    return parts && parts->changedSlots();
}

bool ODataObject::isChanged(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !hasChanges()) return false;
    return composite()->changedSlots()->test(static_cast<size_t>(slotNumber));
}

void ODataObject::forgetChanges() {
    if (Composite* parts = composite(); parts && parts->extras) parts->extras->changed.reset();
}

void ODataObject::clearUnchanged() {
    Composite* parts = composite();
    const Composite::Presence* changed = parts ? parts->changedSlots() : nullptr;
    if (!changed || parts->items) {
        clear();
        return;
    }
    for (size_t i = 0; i < parts->slotTotal; ++i) {
        if (!changed->test(i)) releaseSlot(i);
    }
    parts->copyPresent(*changed);
}

// adoptProperty stores a free value the caller hands over. A composite value of the declared
// class goes into the slot as it is; anything else is stored as storeProperty stores it.
bool ODataObject::adoptProperty(std::u16string_view name, std::unique_ptr<ODataObject> value) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !value || !value->objectClass_ || !value->isFree()) {
        return storeProperty(name, value.get());
    }
    auto index = static_cast<size_t>(slotNumber);
    const ObjectField* field = objectClass_->fieldAt(index);
    std::u16string_view declared = declaredTypeOf(*field);
    Composite* nested = value->composite();
    bool asIs = nested && !field->isNavigation() &&
                !innerTypeName(declared).starts_with(EdmType::Prefix) &&
                typeMatches(declared, *value->objectClass_);
    if (!asIs) return storeProperty(name, value.get());
    // A complex value handed over has been read (it has no edit link that would say so).
    nested->settlePool(*value->objectClass_);
    nested->parent = this;
    releaseSlot(index);
    putSlot(index, value.release());
    markPresent(index);
    return true;
}

// ---- links ----

std::u16string ODataObject::linkOf(std::u16string_view name) const {
    Composite* parts = composite();
    if (!parts) return {};
    if (name == MediaLinkKey || name == NextLinkKey) {
        if (!parts->extras) return {};
        return name == MediaLinkKey ? parts->extras->media : parts->extras->next;
    }
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return {};
    const auto slot = static_cast<uint32_t>(slotNumber);
    if (parts->isDerivedLink(slot)) return parts->derivedLink(name);
    std::u16string* href = parts->navigationLink(slot);
    return href ? *href : std::u16string();
}

void ODataObject::setLinkTarget(std::u16string_view name, std::u16string_view href) {
    Composite* parts = composite();
    if (!parts) return;
    if (name == MediaLinkKey || name == NextLinkKey) {
        (name == MediaLinkKey ? parts->extra().media : parts->extra().next) = href;
        return;
    }
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return;
    const auto slot = static_cast<uint32_t>(slotNumber);
    if (!objectClass_->fieldAt(slot)->isNavigation()) return;
    if (slot < 64 && !href.empty() && !parts->editLink.empty() && parts->derives(href, name)) {
        parts->putExplicitLink(slot, {});
        parts->derivedLinks |= uint64_t{1} << slot;
        return;
    }
    parts->putExplicitLink(slot, href);
}

std::map<std::u16string, std::u16string> ODataObject::links() const {
    std::map<std::u16string, std::u16string> result;
    Composite* parts = composite();
    if (!parts) return result;
    const std::vector<std::u16string>& names =
        kind() == ValueKind::Collection ? noNames() : objectClass_->fieldNames();
    for (uint32_t slot = 0; slot < 64 && slot < names.size(); ++slot) {
        if (parts->isDerivedLink(slot))
            result.emplace(names[slot], parts->derivedLink(names[slot]));
    }
    if (!parts->extras) return result;
    const Composite::Extras& extras = *parts->extras;
    for (const auto& [index, href] : extras.navigation) {
        if (!href.empty()) result.emplace(names[index], href);
    }
    if (!extras.media.empty()) result.emplace(MediaLinkKey, extras.media);
    if (!extras.next.empty()) result.emplace(NextLinkKey, extras.next);
    return result;
}

// ---- identity and edit link ----

// parent: the value whose property slot holds this free value, or null.
const ODataObject* ODataObject::parent() const {
    if (const Composite* parts = composite()) return parts->parent;
    if (store_[ModeByte] & NestedFlag) return parentEntry(this);
    uint32_t index = cellIndex();
    if (index == 0 || (store_[ModeByte] & EscapedFlag)) return nullptr;
    auto* block = reinterpret_cast<const Composite*>(
        reinterpret_cast<const char*>(this) - (index - 1) * sizeof(Cell) - Composite::headerSize());
    return block->owner;
}

// nameInParent: the property under which the parent holds this value, or empty text.
std::u16string_view ODataObject::nameInParent() const {
    const ODataObject* holder = parent();
    if (!holder || holder->kind() == ValueKind::Collection) return {};
    if (!composite() && cellIndex() != 0)
        return holder->objectClass_
            ->fieldNames()[holder->objectClass_->slotOfCell(cellIndex() - 1)];
    for (size_t i = 0; i < holder->slotCount(); ++i) {
        if (holder->slotValue(i) == this) return holder->objectClass_->fieldNames()[i];
    }
    return {};
}

std::u16string ODataObject::identity() const {
    if (const Composite* parts = composite(); parts && !parts->identity.empty()) {
        return parts->identity.str();
    }
    std::u16string_view name = nameInParent();
    if (name.empty()) return {};
    std::u16string base = parent()->identity();
    if (base.empty()) return {};
    return base + u"/" + std::u16string(name);
}

std::u16string ODataObject::editLink() const {
    if (const Composite* parts = composite(); parts && !parts->editLink.empty()) {
        return parts->editLink.str();
    }
    std::u16string_view name = nameInParent();
    if (name.empty()) return {};
    std::u16string base = parent()->editLink();
    if (base.empty()) return {};
    return base + u"/" + std::u16string(name);
}

// forgetNestedTexts makes the nested values below this one report the text derived from this
// one again, as if the new text had been written into each of them.
void ODataObject::forgetNestedTexts(bool identity) {
    Composite* parts = composite();
    if (!parts || kind() == ValueKind::Collection) return;
    for (size_t i = 0; i < parts->slotTotal; ++i) {
        ODataObject* value = slotValue(i);
        if (!value || value->parent() != this) continue;
        if (Composite* nested = value->composite()) {
            if (!identity) nested->spellOutLinks(*value->objectClass_);
            (identity ? nested->identity : nested->editLink).clear();
            value->forgetNestedTexts(identity);
        }
    }
}

void ODataObject::setIdentity(std::u16string_view text) {
    Composite* parts = composite();
    if (!parts) return;
    parts->identity = text;
    parts->keepInPool(parts->identity.store(), *objectClass_);
    forgetNestedTexts(true);
}

void ODataObject::setEditLink(std::u16string_view text) {
    Composite* parts = composite();
    if (!parts) return;
    const bool same = text.size() == TextStore::length(parts->editLink.store()) &&
                      TextStore::isPrefixOf(parts->editLink.store(), text);
    if (!same) parts->spellOutLinks(*objectClass_);
    parts->editLink = text;
    // The edit link comes last as an entry is read: its texts are all there now.
    parts->keepInPool(parts->editLink.store(), *objectClass_);
    parts->settlePool(*objectClass_);
    forgetNestedTexts(false);
}

bool ODataObject::hasIdentity(std::u16string_view text) const {
    if (const Composite* parts = composite(); parts && !parts->identity.empty()) {
        return TextStore::equals(parts->identity.store(), text);
    }
    return identity() == text;
}

uint64_t ODataObject::identityHash() const {
    if (const Composite* parts = composite(); parts && !parts->identity.empty()) {
        return TextStore::hash(parts->identity.store());
    }
    return TextStore::hashUnits(identity());
}

// ---- context ----

void ODataObject::setContext(ValueRegistry* context) {
    ValueRegistry* own = this->context();
    if (own && own != context) own->detachObject(this);
    if (context) context->attachObject(this);
    setContextPointer(context);
}

void ODataObject::setContextField(ValueRegistry* context) {
    setContextPointer(context);
}

bool ODataObject::registryMark(uint32_t& mark) const {
    const Composite* parts = composite();
    if (!parts) return false;
    mark = parts->registryMark;
    return true;
}

bool ODataObject::setRegistryMark(uint32_t mark) {
    Composite* parts = composite();
    if (!parts) return false;
    parts->registryMark = mark;
    return true;
}

void ODataObject::dropTrackedReferences() {
    Composite* parts = composite();
    if (!parts) return;
    if (parts->items) {
        for (ODataObject*& value : *parts->items) {
            if (!value) continue;
            if (value->isFree()) {
                value->dropTrackedReferences();
            } else {
                ODataObject* held = value;
                value = nullptr;
                releaseValue(held);
            }
        }
    }
    for (size_t i = 0; i < parts->slotTotal; ++i) {
        ODataObject* value = slotValue(i);
        if (!value) continue;
        if (value->isFree()) {
            value->dropTrackedReferences();
        } else {
            releaseSlot(i);
        }
    }
}

}  // namespace OData
