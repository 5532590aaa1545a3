// ODataObject is the value type of the core: a primitive held as its literal text, an entity or
// complex value with one slot per declared property, or a collection of items.
//
// Ownership: a value whose context() is set is tracked, registered with that context and owned
// by it alone; every other holder shares it. A value without a context is free and has exactly
// one owner; a second holder receives a deep copy (clone). Destroying a value destroys the free
// values in its slots and items and leaves tracked ones alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

class ObjectClass;
class ObjectField;
class ValueRegistry;

// ValueKind is derived from the class each time; null is not a kind.
enum class ValueKind { Collection, Primitive, Entity, Complex };

// Reserved keys of the links map.
inline const std::u16string MediaLinkKey = u"$value";  // edit-media link of a media entity
inline const std::u16string NextLinkKey = u"$link";    // next-page link of a feed

class ODataObject {
public:
    // create: a new free value of a class, one empty slot per declared property.
    static ODataObject* create(const ObjectClass* objectClass);
    // clone: create with the source's class, then assign. Identity and edit link start empty.
    static ODataObject* clone(const ODataObject* source);
    // duplicate: a clone that keeps the source's own identity and edit link, as the copy of a
    // free entity read without tracking is still that entity.
    static ODataObject* duplicate(const ODataObject* source);

    // Free primitives of a fixed type: Edm.String, Edm.Boolean, Edm.Int32, Edm.Double.
    explicit ODataObject(std::u16string_view text);
    explicit ODataObject(bool value);
    explicit ODataObject(int32_t value);
    explicit ODataObject(double value);
    explicit ODataObject(const ObjectClass* objectClass);
    ~ODataObject();
    ODataObject(const ODataObject&) = delete;
    ODataObject& operator=(const ODataObject&) = delete;
    // Primitives held in an entity's property slots live inside that entity's block; deleting
    // one (as the context does with a tracked value) must not hand that memory to the heap.
    static void operator delete(ODataObject* value, std::destroying_delete_t);

    ValueRegistry* context() const;
    const ObjectClass* objectClass() const;
    ValueKind kind() const;
    bool isFree() const { return context() == nullptr; }

    // assign: deep copy of slots, items, value and links; raises "invalid object type cast" for
    // incompatible classes and leaves this value unchanged.
    ODataObject& assign(const ODataObject& source);
    // clear drops every value but keeps the property names and link names.
    void clear();

    // Conversions; neutral results for anything that is not a primitive, never an error.
    bool toBool() const;
    int32_t toInt() const;
    // toString: the literal; Edm.DateTime/Edm.DateTimeOffset normalised for reading.
    std::u16string toString() const;
    // literal: the stored text exactly as received or set, never normalised. Payloads and
    // request lines use this.
    std::u16string literal() const;
    // appendLiteralUtf8 appends the literal in UTF-8 (as toUtf8 gives it) without a UTF-16 copy.
    void appendLiteralUtf8(std::string& out) const;
    // hasText: a primitive that has been given a text (possibly empty).
    bool hasText() const;
    // setText stores a text as this primitive's literal.
    void setText(std::u16string_view text);

    // size: item count, text length in code units (-1 without text), the stored byte count for
    // Edm.Binary, 1 for an entity or complex value.
    int32_t size() const;
    // get: item `index` of a collection, null outside 0..size-1 and on other kinds.
    ODataObject* get(int32_t index) const;
    // append adds an item to a collection (converted to the element type when both are Edm);
    // does nothing on other kinds.
    ODataObject& append(const ODataObject* item);
    // adopt adds a free item of the element type without copying it; the collection owns it
    // from now on (an item it cannot hold is deleted).
    ODataObject& adopt(ODataObject* item);
    // inlineCount: the total a feed reported with its page ($inlinecount), or -1.
    int64_t inlineCount() const;
    void setInlineCount(int64_t count);

    // Property slots.
    bool hasSlot(std::u16string_view name) const;
    // slot: the value in a property slot, without loading; null when empty or unknown.
    ODataObject* slot(std::u16string_view name) const;
    // isPresent: the property was read from the service or set since the last clear.
    bool isPresent(std::u16string_view name) const;
    // isComplete: every structural property is present (an update can go as PUT).
    bool isComplete() const;
    // propertyNames: the declared property names, in code-unit order.
    const std::vector<std::u16string>& propertyNames() const;

    // field: the declared field of a property slot, null for an unknown name or another kind.
    const ObjectField* field(std::u16string_view name) const;
    // placeSlot puts a value read for a navigation property into its slot as it is: a tracked
    // value stays its context's, a free one becomes a value nested here.
    void placeSlot(std::u16string_view name, ODataObject* value);
    // storeExpanded puts what the service inlined for a navigation property into its slot (null
    // for an empty inline) and marks it expanded; a free value is taken over. Records nothing.
    bool storeExpanded(std::u16string_view name, ODataObject* value);
    // isExpanded: the navigation property's slot holds what was inlined with the entity.
    bool isExpanded(std::u16string_view name) const;
    // storeProperty: type-checked store that records nothing.
    bool storeProperty(std::u16string_view name, const ODataObject* value);
    // storeText: storeProperty of a free Edm.String holding `text` into the slot numbered
    // `slot` (ObjectClass::slotIndex), without a value to carry the text; false where
    // storeProperty would refuse it or the slot does not exist.
    bool storeText(size_t slot, std::u16string_view text);
    // storeUtf8Text: storeText(slot, fromUtf8(utf8)), for a reader that has the text as bytes;
    // exact UTF-8 goes into the slot without being widened first.
    bool storeUtf8Text(size_t slot, std::string_view utf8);
    // resetProperty empties a structural property (marked present) and records nothing.
    bool resetProperty(std::u16string_view name);
    // adoptProperty: storeProperty of a free value the caller gives up; a complex or collection
    // value of the declared type is kept as it is instead of being copied.
    bool adoptProperty(std::u16string_view name, std::unique_ptr<ODataObject> value);

    // Changes the host made to a tracked entity's properties while its update is pending.
    // markChanged notes that the host set a property of a tracked entity.
    void markChanged(std::u16string_view name);
    // hasChanges / isChanged: some property, or this one, was set since the last forgetChanges.
    bool hasChanges() const;
    bool isChanged(std::u16string_view name) const;
    // forgetChanges: the update left the pending list (sent or dropped).
    void forgetChanges();
    // clearUnchanged: clear, except the changed properties, which keep the host's values (an
    // entity read again while its update is pending).
    void clearUnchanged();

    // linkOf: the links entry of a navigation property (or "$value", "$link"), or empty text.
    std::u16string linkOf(std::u16string_view name) const;
    // setLinkTarget replaces a links entry; only navigation names and the reserved keys.
    void setLinkTarget(std::u16string_view name, std::u16string_view href);
    // links: a copy of every non-empty links entry.
    std::map<std::u16string, std::u16string> links() const;

    // identity / editLink: an entity's or feed's own text; a value nested in a property slot
    // reports its parent's text + "/" + the property name (derived when asked, not stored).
    std::u16string identity() const;
    std::u16string editLink() const;
    // setIdentity / setEditLink also set nested values to text + "/" + property name. A
    // primitive has no text of its own: it only reports what its parent gives it.
    void setIdentity(std::u16string_view text);
    void setEditLink(std::u16string_view text);
    // hasIdentity: identity() == text, without building the text when the value has its own.
    bool hasIdentity(std::u16string_view text) const;
    // identityHash: TextStore::hashUnits(identity()), likewise.
    uint64_t identityHash() const;
    // setContext moves the value into a context's registry (detaching it from another).
    void setContext(ValueRegistry* context);

    // Used by the context's registry only.
    void setContextField(ValueRegistry* context);
    // registryMark / setRegistryMark: the registry's note on an entity, complex value or
    // collection (how it holds the value), kept with the value so that no map from values to
    // notes is needed. False for a primitive, which has no room for one.
    bool registryMark(uint32_t& mark) const;
    bool setRegistryMark(uint32_t mark);
    // dropTrackedReferences empties every slot and item (here and in the free values below)
    // that holds a tracked value; the context calls it on all its values before deleting any,
    // so that no destructor reads a value deleted before it.
    void dropTrackedReferences();

private:
    struct Composite;

    bool isComposite() const;
    int slotOf(std::u16string_view name) const;
    Composite* composite() const;
    void releaseValue(ODataObject* value);
    ODataObject* adoptCopy(const ODataObject* value, const ObjectClass* asClass);
    void markPresent(size_t slot);
    void markChanged(size_t slot);
    void clearText();
    void copyTextFrom(const ODataObject& source);
    void copyLinks(Composite& to, const Composite& from) const;
    const ODataObject* parent() const;
    std::u16string_view nameInParent() const;
    void forgetNestedTexts(bool identity);
    void setContextPointer(ValueRegistry* context);
    // Slot access of an entity or complex value (see Composite in the .cpp).
    ODataObject* slotValue(size_t index) const;
    void releaseSlot(size_t index);
    void releaseCell(uint32_t at);
    void putSlot(size_t index, ODataObject* value);
    void putPrimitive(size_t index, ODataObject& source);
    void putPrimitive(size_t index, const ObjectClass* c, unsigned char* text);
    void putNavigation(size_t index, ODataObject* value);
    template <typename Fill>
    bool storeFilled(size_t slot, Fill fill);
    size_t slotCount() const;
    uint32_t cellIndex() const;

    // Kept to 24 bytes: a feed of many entities holds millions of primitives, and those held in
    // an entity's property slots are built in place inside the entity's one block, so they cost
    // no allocation of their own. A primitive's text lives in the compact text store
    // (CompactText.h): inline up to 12 Latin-1 units, else one heap array; the store's
    // spare bytes record the slot a primitive occupies in its entity's block (its parent and
    // its name in the parent follow from it) and whether it is tracked (its context is then
    // kept in a side table: tracked primitives are rare). An entity, complex value or
    // collection keeps its context, slots, presence bits, links and texts in its Composite.
    const ObjectClass* objectClass_;
    // The compact text store of a primitive, or (mode 3) the pointer to the Composite.
    alignas(8) unsigned char store_[16] = {};
};

}  // namespace OData
