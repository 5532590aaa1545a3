#include "model/ODataObject.h"

#include <cstring>
#include <limits>

#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/Exception.h"
#include "model/ODataObjectText.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

constexpr size_t ModeByte = TextStore::ModeByte;
// A composite value keeps the pointer to its parts where a primitive keeps its text.
constexpr unsigned char CompositeData = TextStore::Reserved;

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

inline const std::u16string TypeAttribute = u"Type";

// declaredTypeOf: the declared type text of a structural property (what typeName() gives for
// one), without copying it: stores run once per property of every entry read.
const std::u16string& declaredTypeOf(const ObjectField& field) {
    static const std::u16string none;
    const auto& attributes = field.attributeTable();
    auto it = attributes.find(TypeAttribute);
    return it == attributes.end() ? none : it->second;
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
        void copy(const Presence& other, size_t count) {
            reset(count);
            low = other.low;
            for (size_t i = 0; i < highWords(count); ++i) high[i] = other.high[i];
        }
    };
    Presence present;
    std::unique_ptr<Links> links;
    CompactText identity;
    CompactText editLink;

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
    parts->present.reset(count);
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

void ODataObject::markPresent(size_t slot) {
    Composite* parts = composite();
    if (parts && slot < parts->slots.size()) parts->present.set(slot);
}

void ODataObject::clearText() {
    if (store_[ModeByte] != CompositeData) TextStore::clear(store_);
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
        if (!isCollection) parts->present.copy(from->present, parts->slots.size());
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

    if (!parts) copyTextFrom(source);
    return *this;
}

void ODataObject::copyTextFrom(const ODataObject& source) {
    if (store_[ModeByte] == CompositeData || source.store_[ModeByte] == CompositeData) return;
    TextStore::copy(store_, source.store_);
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
    parts->present.reset(parts->slots.size());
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
    int32_t length = hasText() ? static_cast<int32_t>(TextStore::length(store_)) : -1;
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
    return composite()->slots[static_cast<size_t>(slotNumber)];
}

bool ODataObject::isPresent(std::u16string_view name) const {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    return composite()->present.test(index);
}

bool ODataObject::isComplete() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return true;
    const Composite* parts = composite();
    for (size_t i = 0; i < parts->slots.size(); ++i) {
        if (objectClass_->fieldAt(i)->isNavigation()) continue;
        if (!parts->present.test(i)) return false;
    }
    return true;
}

const std::vector<std::u16string>& ODataObject::propertyNames() const {
    ValueKind k = kind();
    if (k != ValueKind::Entity && k != ValueKind::Complex) return noNames();
    return objectClass_->fieldNames();
}

ODataObject* ODataObject::getProperty(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return nullptr;
    auto index = static_cast<size_t>(slotNumber);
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
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !value || !value->objectClass_) return false;
    auto index = static_cast<size_t>(slotNumber);
    const ObjectField* field = objectClass_->fieldAt(index);
    if (field->isNavigation()) return true;
    const std::u16string& declared = declaredTypeOf(*field);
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
    markPresent(index);
    return true;
}

bool ODataObject::resetProperty(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    if (objectClass_->fieldAt(index)->isNavigation()) return true;
    ODataObject*& held = composite()->slots[index];
    ODataObject* old = held;
    held = nullptr;
    releaseValue(old);
    markPresent(index);
    return true;
}

void ODataObject::recordUpdate() {
    if (kind() != ValueKind::Entity || !context_) return;
    auto update = std::make_unique<Operation>(nullptr, OperationType::Update, editLink(), context_);
    update->addArgument(UpdateArgument, this);
    context_->addOperation(update.release());
}

bool ODataObject::setProperty(std::u16string_view name, const ODataObject* value) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    if (!value) return setPropertyNull(name);
    storeProperty(name, value);
    auto index = static_cast<size_t>(slotNumber);
    if (objectClass_->fieldAt(index)->isNavigation()) {
        link(name, const_cast<ODataObject*>(value));
        return true;
    }
    recordUpdate();
    return true;
}

bool ODataObject::setPropertyNull(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    auto index = static_cast<size_t>(slotNumber);
    if (objectClass_->fieldAt(index)->isNavigation()) return clearLink(name);
    recordUpdate();
    ODataObject*& held = composite()->slots[index];
    ODataObject* old = held;
    held = nullptr;
    releaseValue(old);
    markPresent(index);
    return true;
}

// ---- links ----

namespace {

bool isToMany(const ObjectField& field) {
    return beginsWith(field.typeName(), CollectionPrefix);
}

}  // namespace

bool ODataObject::link(std::u16string_view name, ODataObject* target) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !target) return false;
    const ObjectField* field = objectClass_->fieldAt(static_cast<size_t>(slotNumber));
    if (!field->isNavigation()) return false;
    if (!context_) return true;
    OperationType type = isToMany(*field) ? OperationType::AddLink : OperationType::SetLink;
    auto operation = std::make_unique<Operation>(nullptr, type, editLink(), context_);
    operation->addArgument(name, target);
    context_->addOperation(operation.release());
    return true;
}

bool ODataObject::clearLink(std::u16string_view name) {
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return false;
    const ObjectField* field = objectClass_->fieldAt(static_cast<size_t>(slotNumber));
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
    const int slotNumber = slotOf(name);
    if (slotNumber < 0 || !target) return false;
    const ObjectField* field = objectClass_->fieldAt(static_cast<size_t>(slotNumber));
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
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return {};
    std::u16string* href = parts->navigationLink(static_cast<uint32_t>(slotNumber));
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
    const int slotNumber = slotOf(name);
    if (slotNumber < 0) return;
    std::u16string* entry = parts->navigationLink(static_cast<uint32_t>(slotNumber));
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
        return parts->identity.str();
    }
    std::u16string_view name = nameInParent();
    if (name.empty()) return {};
    std::u16string base = parent_->identity();
    if (base.empty()) return {};
    return base + u"/" + std::u16string(name);
}

std::u16string ODataObject::editLink() const {
    if (const Composite* parts = composite(); parts && !parts->editLink.empty()) {
        return parts->editLink.str();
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
