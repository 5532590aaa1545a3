#include "model/ODataObject.h"

#include <cstring>
#include <limits>

#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/Exception.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

constexpr size_t ModeByte = 15;
constexpr size_t InlineLengthByte = 14;
constexpr size_t HeapLengthOffset = 8;

inline const std::u16string UpdateArgument = u"update";
inline const std::u16string EdmPrefix = u"Edm.";
inline const std::u16string EdmString = u"Edm.String";
inline const std::u16string EdmBoolean = u"Edm.Boolean";
inline const std::u16string EdmInt32 = u"Edm.Int32";
inline const std::u16string EdmDouble = u"Edm.Double";
inline const std::u16string EdmBinary = u"Edm.Binary";
inline const std::u16string EdmDateTime = u"Edm.DateTime";
inline const std::u16string EdmDateTimeOffset = u"Edm.DateTimeOffset";
inline const std::u16string CollectionOfEdmString = u"Collection(Edm.String)";

bool beginsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

const std::vector<std::u16string>& noNames() {
    static const std::vector<std::u16string> empty;
    return empty;
}

}  // namespace

// The parts of an entity, complex value or collection that a primitive does not need.
struct ODataObject::Composite {
    // Navigation link targets by slot, and the two reserved link keys. Only values whose class
    // has navigation properties, media entities and feeds ever allocate one.
    struct Links {
        std::vector<std::pair<uint32_t, std::u16string>> navigation;
        std::u16string media;
        std::u16string next;
    };

    // Entity or complex value: one entry per fieldNames() position. Collection: the items.
    std::vector<ODataObject*> slots;
    // One bit per slot: read from the service or set since the last clear.
    std::vector<uint64_t> present;
    std::unique_ptr<Links> links;
    std::u16string identity;
    std::u16string editLink;

    std::u16string* navigationLink(uint32_t slot) {
        if (!links) return nullptr;
        for (auto& [index, href] : links->navigation) {
            if (index == slot) return &href;
        }
        return nullptr;
    }
};

// ---- construction and destruction ----

ODataObject::ODataObject(const ObjectClass* objectClass) : objectClass_(objectClass) {
    if (!isComposite()) return;
    auto* parts = new Composite;
    std::memcpy(store_, &parts, sizeof parts);
    store_[ModeByte] = CompositeData;
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return;
    size_t count = objectClass_->fieldNames().size();
    parts->slots.assign(count, nullptr);
    parts->present.assign((count + 63) / 64, 0);
    for (size_t i = 0; i < count; ++i) {
        if (!objectClass_->fieldAt(i)->isNavigation()) continue;
        if (!parts->links) parts->links = std::make_unique<Composite::Links>();
        parts->links->navigation.emplace_back(static_cast<uint32_t>(i), std::u16string());
    }
}

ODataObject::ODataObject(std::u16string_view text) : ODataObject(primitiveClass(EdmString)) {
    setText(text);
}

ODataObject::ODataObject(bool value) : ODataObject(primitiveClass(EdmBoolean)) {
    setText(value ? TrueText : FalseText);
}

ODataObject::ODataObject(int32_t value) : ODataObject(primitiveClass(EdmInt32)) {
    setText(appendInt(std::u16string(), value));
}

ODataObject::ODataObject(double value) : ODataObject(primitiveClass(EdmDouble)) {
    setText(appendDouble(std::u16string(), value));
}

ODataObject::~ODataObject() {
    if (Composite* parts = composite()) {
        for (ODataObject* value : parts->slots) releaseValue(value);
        delete parts;
        return;
    }
    clearText();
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

// ---- representation helpers ----

bool ODataObject::isComposite() const {
    if (!objectClass_) return false;
    return objectClass_->isCollection() || !objectClass_->isPrimitive();
}

ODataObject::Composite* ODataObject::composite() const {
    if (store_[ModeByte] != CompositeData) return nullptr;
    Composite* parts;
    std::memcpy(&parts, store_, sizeof parts);
    return parts;
}

// releaseValue lets go of a value held in a slot or item: a free value is owned and destroyed;
// a tracked one belongs to its context and only forgets that it was nested here.
void ODataObject::releaseValue(ODataObject* value) {
    if (!value) return;
    if (value->isFree()) {
        delete value;
        return;
    }
    if (value->parent_ == this) value->parent_ = nullptr;
}

// adoptCopy makes the value a slot of this object holds for `value`: the value itself when it
// is tracked, else a deep copy (of class `asClass` when given) nested under this object.
ODataObject* ODataObject::adoptCopy(const ODataObject* value, const ObjectClass* asClass) {
    if (!value) return nullptr;
    if (!value->isFree()) return const_cast<ODataObject*>(value);
    std::unique_ptr<ODataObject> copy(create(asClass ? asClass : value->objectClass_));
    copy->assign(*value);
    copy->parent_ = this;
    return copy.release();
}

void ODataObject::markPresent(size_t slot, bool present) {
    Composite* parts = composite();
    if (!parts || slot / 64 >= parts->present.size()) return;
    uint64_t bit = uint64_t{1} << (slot % 64);
    if (present) {
        parts->present[slot / 64] |= bit;
    } else {
        parts->present[slot / 64] &= ~bit;
    }
}

void ODataObject::clearText() {
    if (store_[ModeByte] == HeapText) {
        char16_t* data;
        std::memcpy(&data, store_, sizeof data);
        delete[] data;
    }
    if (store_[ModeByte] != CompositeData) std::memset(store_, 0, sizeof store_);
}

// ---- kind and class ----

ObjectContext* ODataObject::context() const {
    return context_;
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
    if (parts && from) {
        // Copy first, release after: the source may sit somewhere below this object.
        std::vector<ODataObject*> copies;
        copies.reserve(from->slots.size());
        try {
            for (const ODataObject* value : from->slots)
                copies.push_back(adoptCopy(value, nullptr));
        } catch (...) {
            for (ODataObject* value : copies) releaseValue(value);
            throw;
        }
        bool isCollection = kind() == ValueKind::Collection;
        // Same class (or two Edm collections), so entity and complex values have the same slots.
        if (!isCollection && copies.size() != parts->slots.size())
            copies.resize(parts->slots.size());
        // Collection items are never nested under the collection for identity purposes.
        if (isCollection) {
            for (ODataObject* value : copies) {
                if (value && value->parent_ == this) value->parent_ = nullptr;
            }
        }
        std::vector<ODataObject*> old = std::move(parts->slots);
        parts->slots = std::move(copies);
        for (ODataObject* value : old) releaseValue(value);
        if (!isCollection) parts->present = from->present;
        if (from->links) {
            parts->links = std::make_unique<Composite::Links>(*from->links);
        } else {
            parts->links.reset();
            if (!isCollection) {
                // Keep one empty entry per navigation property, as a new value has.
                for (size_t i = 0; i < parts->slots.size(); ++i) {
                    if (!objectClass_->fieldAt(i)->isNavigation()) continue;
                    if (!parts->links) parts->links = std::make_unique<Composite::Links>();
                    parts->links->navigation.emplace_back(static_cast<uint32_t>(i), u"");
                }
            }
        }
    }

    if (source.context_) {
        if (context_ && context_ != source.context_) context_->detachObject(this);
        source.context_->attachObject(this);
        context_ = source.context_;
    }

    if (!parts) {
        if (source.hasText()) {
            setText(source.literal());
        } else {
            clearText();
        }
    }
    return *this;
}

void ODataObject::clear() {
    Composite* parts = composite();
    if (!parts) {
        clearText();
        return;
    }
    if (kind() == ValueKind::Collection) {
        std::vector<ODataObject*> items = std::move(parts->slots);
        parts->slots.clear();
        for (ODataObject* value : items) releaseValue(value);
        return;
    }
    for (ODataObject*& value : parts->slots) {
        ODataObject* old = value;
        value = nullptr;
        releaseValue(old);
    }
    for (uint64_t& word : parts->present) word = 0;
}

// ---- text ----

bool ODataObject::hasText() const {
    return store_[ModeByte] == InlineText || store_[ModeByte] == HeapText;
}

void ODataObject::setText(std::u16string_view text) {
    if (isComposite()) return;
    bool narrow = text.size() <= InlineCapacity;
    for (size_t i = 0; narrow && i < text.size(); ++i) narrow = text[i] < 0x100;
    if (narrow) {
        clearText();
        for (size_t i = 0; i < text.size(); ++i) store_[i] = static_cast<unsigned char>(text[i]);
        store_[InlineLengthByte] = static_cast<unsigned char>(text.size());
        store_[ModeByte] = InlineText;
        return;
    }
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("text");
    auto* data = new char16_t[text.size()];
    std::memcpy(data, text.data(), text.size() * sizeof(char16_t));
    clearText();
    auto length = static_cast<uint32_t>(text.size());
    std::memcpy(store_, &data, sizeof data);
    std::memcpy(store_ + HeapLengthOffset, &length, sizeof length);
    store_[ModeByte] = HeapText;
}

std::u16string ODataObject::literal() const {
    if (store_[ModeByte] == InlineText) {
        std::u16string text(store_[InlineLengthByte], u'\0');
        for (size_t i = 0; i < text.size(); ++i) text[i] = store_[i];
        return text;
    }
    if (store_[ModeByte] == HeapText) {
        char16_t* data;
        uint32_t length;
        std::memcpy(&data, store_, sizeof data);
        std::memcpy(&length, store_ + HeapLengthOffset, sizeof length);
        return std::u16string(data, length);
    }
    return {};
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
    if (name == EdmDateTime || name == EdmDateTimeOffset) return normaliseDateTime(text);
    return text;
}

// ---- size, items ----

int32_t ODataObject::size() const {
    switch (kind()) {
        case ValueKind::Collection:
            return static_cast<int32_t>(composite()->slots.size());
        case ValueKind::Entity:
        case ValueKind::Complex:
            return 1;
        case ValueKind::Primitive:
            break;
    }
    int32_t length = hasText() ? static_cast<int32_t>(literal().size()) : -1;
    // The byte count of the stored literal with its terminating zero, as the buffer is kept.
    if (objectClass_ && objectClass_->fullName() == EdmBinary)
        return hasText() ? 2 * (length + 1) : 0;
    return length;
}

ODataObject* ODataObject::get(int32_t index) const {
    if (kind() != ValueKind::Collection || index < 0) return nullptr;
    const auto& items = composite()->slots;
    if (static_cast<size_t>(index) >= items.size()) return nullptr;
    return items[static_cast<size_t>(index)];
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
    composite()->slots.push_back(taken);
    if (context_ && taken->isFree()) {
        context_->attachObject(taken);
        taken->context_ = context_;
    }
    return *this;
}

// ---- property slots ----

bool ODataObject::hasSlot(std::u16string_view name) const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return false;
    return objectClass_->slotIndex(name) >= 0;
}

ODataObject* ODataObject::slot(std::u16string_view name) const {
    if (!hasSlot(name)) return nullptr;
    return composite()->slots[static_cast<size_t>(objectClass_->slotIndex(name))];
}

bool ODataObject::isPresent(std::u16string_view name) const {
    if (!hasSlot(name)) return false;
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    return (composite()->present[index / 64] >> (index % 64)) & 1;
}

bool ODataObject::isComplete() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return true;
    const Composite* parts = composite();
    for (size_t i = 0; i < parts->slots.size(); ++i) {
        if (objectClass_->fieldAt(i)->isNavigation()) continue;
        if (!((parts->present[i / 64] >> (i % 64)) & 1)) return false;
    }
    return true;
}

const std::vector<std::u16string>& ODataObject::propertyNames() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return noNames();
    return objectClass_->fieldNames();
}

ODataObject* ODataObject::getProperty(std::u16string_view name) {
    if (!hasSlot(name)) return nullptr;
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    const ObjectField* field = objectClass_->fieldAt(index);
    std::u16string href = linkOf(name);
    // A navigation property without a link target has nothing to load; a request for "" would
    // read the service root as if it were the related entity.
    if (field->isNavigation() && context_ && !href.empty()) {
        auto read = std::make_unique<Operation>(nullptr, OperationType::Read, href, context_);
        read->resultClass = context_->classByName(field->typeName());
        Exception error;
        context_->executeOperations({read.get()}, error);
        if (!error.message.empty()) throw error;
        ODataObject* loaded = read->result;
        ODataObject*& held = composite()->slots[index];
        if (loaded != held) {
            ODataObject* old = held;
            held = loaded;
            releaseValue(old);
        }
        if (loaded && loaded->isFree()) loaded->parent_ = this;
    }
    return composite()->slots[index];
}

bool ODataObject::storeProperty(std::u16string_view name, const ODataObject* value) {
    if (!hasSlot(name) || !value || !value->objectClass_) return false;
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    const ObjectField* field = objectClass_->fieldAt(index);
    if (field->isNavigation()) return true;
    std::u16string declared = field->typeName();
    if (!typeMatches(declared, *value->objectClass_)) return false;

    const ObjectClass* asClass = nullptr;
    if (value->isFree() && beginsWith(innerTypeName(declared), EdmPrefix)) {
        asClass = primitiveClass(declared);
        // Types the registry has no class for (Edm.Byte, Edm.SByte, Edm.Int16) are held as
        // text, so that they read and write back unchanged.
        if (!asClass) {
            asClass = primitiveClass(value->objectClass_->isCollection() ? CollectionOfEdmString
                                                                         : EdmString);
        }
    }
    ODataObject* stored = adoptCopy(value, asClass);
    ODataObject*& held = composite()->slots[index];
    if (stored != held) {
        ODataObject* old = held;
        held = stored;
        releaseValue(old);
    }
    markPresent(index, true);
    return true;
}

bool ODataObject::resetProperty(std::u16string_view name) {
    if (!hasSlot(name)) return false;
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    if (objectClass_->fieldAt(index)->isNavigation()) return true;
    ODataObject*& held = composite()->slots[index];
    ODataObject* old = held;
    held = nullptr;
    releaseValue(old);
    markPresent(index, true);
    return true;
}

void ODataObject::recordUpdate() {
    if (kind() != ValueKind::Entity || !context_) return;
    auto update = std::make_unique<Operation>(nullptr, OperationType::Update, editLink(), context_);
    update->addArgument(UpdateArgument, this);
    context_->addOperation(update.release());
}

bool ODataObject::setProperty(std::u16string_view name, const ODataObject* value) {
    if (!hasSlot(name)) return false;
    if (!value) return setPropertyNull(name);
    storeProperty(name, value);
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    if (objectClass_->fieldAt(index)->isNavigation()) {
        link(name, const_cast<ODataObject*>(value));
        return true;
    }
    recordUpdate();
    return true;
}

bool ODataObject::setPropertyNull(std::u16string_view name) {
    if (!hasSlot(name)) return false;
    auto index = static_cast<size_t>(objectClass_->slotIndex(name));
    if (objectClass_->fieldAt(index)->isNavigation()) return clearLink(name);
    recordUpdate();
    ODataObject*& held = composite()->slots[index];
    ODataObject* old = held;
    held = nullptr;
    releaseValue(old);
    markPresent(index, true);
    return true;
}

// ---- links ----

namespace {

bool isToMany(const ObjectField& field) {
    return beginsWith(field.typeName(), CollectionPrefix);
}

}  // namespace

bool ODataObject::link(std::u16string_view name, ODataObject* target) {
    if (!hasSlot(name) || !target) return false;
    const ObjectField* field =
        objectClass_->fieldAt(static_cast<size_t>(objectClass_->slotIndex(name)));
    if (!field->isNavigation()) return false;
    if (!context_) return true;
    OperationType type = isToMany(*field) ? OperationType::AddLink : OperationType::SetLink;
    auto operation = std::make_unique<Operation>(nullptr, type, editLink(), context_);
    operation->addArgument(name, target);
    context_->addOperation(operation.release());
    return true;
}

bool ODataObject::clearLink(std::u16string_view name) {
    if (!hasSlot(name)) return false;
    const ObjectField* field =
        objectClass_->fieldAt(static_cast<size_t>(objectClass_->slotIndex(name)));
    if (!field->isNavigation()) return true;
    if (!context_) return true;
    auto* operation = new Operation(nullptr, OperationType::DeleteLink, editLink(), context_);
    // Handed over before its argument is added; a delete-link is never dropped as a duplicate.
    context_->addOperation(operation);
    ODataObject argument{name};
    operation->addArgument(name, &argument);
    return true;
}

bool ODataObject::unlink(std::u16string_view name, ODataObject* target) {
    if (!hasSlot(name) || !target) return false;
    const ObjectField* field =
        objectClass_->fieldAt(static_cast<size_t>(objectClass_->slotIndex(name)));
    if (!field->isNavigation()) return false;
    bool toMany = isToMany(*field);
    std::u16string targetLink = target->editLink();
    // Without a key predicate in its edit link the target cannot be named, and a request that
    // names only the property would remove every link of it.
    if (toMany && keyPredicate(targetLink).empty()) return false;
    if (!context_) return true;
    auto operation =
        std::make_unique<Operation>(nullptr, OperationType::DeleteLink, editLink(), context_);
    ODataObject argument{toMany ? std::u16string_view(targetLink) : name};
    operation->addArgument(name, &argument);
    context_->addOperation(operation.release());
    return true;
}

Operation* ODataObject::call(std::u16string_view functionName) {
    if (kind() != ValueKind::Entity) return nullptr;
    const ObjectMethod* method = objectClass_->method(functionName);
    if (!method) return nullptr;
    auto* operation = new Operation(method, OperationType::CallFunction, editLink(), context_);
    if (context_) context_->addOperation(operation);
    return operation;
}

std::u16string ODataObject::linkOf(std::u16string_view name) const {
    Composite* parts = composite();
    if (!parts || !parts->links) return {};
    if (name == MediaLinkKey) return parts->links->media;
    if (name == NextLinkKey) return parts->links->next;
    if (!hasSlot(name)) return {};
    std::u16string* href =
        parts->navigationLink(static_cast<uint32_t>(objectClass_->slotIndex(name)));
    return href ? *href : std::u16string();
}

void ODataObject::setLinkTarget(std::u16string_view name, std::u16string_view href) {
    Composite* parts = composite();
    if (!parts) return;
    if (name == MediaLinkKey || name == NextLinkKey) {
        if (!parts->links) parts->links = std::make_unique<Composite::Links>();
        (name == MediaLinkKey ? parts->links->media : parts->links->next) = href;
        return;
    }
    if (!hasSlot(name)) return;
    std::u16string* entry =
        parts->navigationLink(static_cast<uint32_t>(objectClass_->slotIndex(name)));
    if (entry) *entry = href;
}

std::map<std::u16string, std::u16string> ODataObject::links() const {
    std::map<std::u16string, std::u16string> result;
    Composite* parts = composite();
    if (!parts || !parts->links) return result;
    for (const auto& [index, href] : parts->links->navigation) {
        if (!href.empty()) result.emplace(objectClass_->fieldNames()[index], href);
    }
    if (!parts->links->media.empty()) result.emplace(MediaLinkKey, parts->links->media);
    if (!parts->links->next.empty()) result.emplace(NextLinkKey, parts->links->next);
    return result;
}

// ---- identity and edit link ----

// nameInParent: the property under which the parent holds this value, or empty text.
std::u16string_view ODataObject::nameInParent() const {
    if (!parent_) return {};
    const Composite* parts = parent_->composite();
    if (!parts || parent_->kind() == ValueKind::Collection) return {};
    for (size_t i = 0; i < parts->slots.size(); ++i) {
        if (parts->slots[i] == this) return parent_->objectClass_->fieldNames()[i];
    }
    return {};
}

std::u16string ODataObject::identity() const {
    if (const Composite* parts = composite(); parts && !parts->identity.empty()) {
        return parts->identity;
    }
    std::u16string_view name = nameInParent();
    if (name.empty()) return {};
    std::u16string base = parent_->identity();
    if (base.empty()) return {};
    return base + u"/" + std::u16string(name);
}

std::u16string ODataObject::editLink() const {
    if (const Composite* parts = composite(); parts && !parts->editLink.empty()) {
        return parts->editLink;
    }
    std::u16string_view name = nameInParent();
    if (name.empty()) return {};
    std::u16string base = parent_->editLink();
    if (base.empty()) return {};
    return base + u"/" + std::u16string(name);
}

// forgetNestedTexts makes the nested values below this one report the text derived from this
// one again, as if the new text had been written into each of them.
void ODataObject::forgetNestedTexts(bool identity) {
    Composite* parts = composite();
    if (!parts || kind() == ValueKind::Collection) return;
    for (ODataObject* value : parts->slots) {
        if (!value || value->parent_ != this) continue;
        if (Composite* nested = value->composite()) {
            (identity ? nested->identity : nested->editLink).clear();
            value->forgetNestedTexts(identity);
        }
    }
}

void ODataObject::setIdentity(std::u16string_view text) {
    Composite* parts = composite();
    if (!parts) return;
    parts->identity = text;
    forgetNestedTexts(true);
}

void ODataObject::setEditLink(std::u16string_view text) {
    Composite* parts = composite();
    if (!parts) return;
    parts->editLink = text;
    forgetNestedTexts(false);
}

// ---- context ----

void ODataObject::setContext(ObjectContext* context) {
    if (context_ && context_ != context) context_->detachObject(this);
    if (context) context->attachObject(this);
    context_ = context;
}

void ODataObject::setContextField(ObjectContext* context) {
    context_ = context;
}

void ODataObject::dropTrackedReferences() {
    Composite* parts = composite();
    if (!parts) return;
    for (ODataObject*& value : parts->slots) {
        if (!value) continue;
        if (value->isFree()) {
            value->dropTrackedReferences();
        } else {
            if (value->parent_ == this) value->parent_ = nullptr;
            value = nullptr;
        }
    }
}

}  // namespace OData
