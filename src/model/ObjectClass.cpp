/*
 * Parses type names into namespace and name parts and turns the fields filed for a class into
 * numbered slots that can be looked up quickly. setField only files a field and marks the derived
 * tables stale; the next slot query runs rebuildSlots, which numbers everything afresh. A slot,
 * cell or fieldNames position taken before a setField may therefore mean another property after
 * it. The rebuild asks the primitive registry for the class of each Edm-typed slot, and the
 * registry's own classes hold no fields, so they never need a rebuild.
 */
#include "model/ObjectClass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "model/EdmTypes.h"
#include "model/Text.h"

namespace OData {

std::u16string collectionName(std::u16string_view typeName) {
    std::u16string result = CollectionPrefix;
    result.append(typeName);
    result.push_back(u')');
    return result;
}

// Cuts the prefix and one closing character, without checking that the character is ")".
// "Collection(Edm.Int32)" has 21 units, so 21 - 11 - 1 = 9 are kept: "Edm.Int32". A bare
// "Collection(" comes back whole. The result is a view into the argument and must not outlive its
// text.
std::u16string_view innerTypeName(std::u16string_view typeText) {
    if (!typeText.starts_with(CollectionPrefix) || typeText.size() <= CollectionPrefix.size()) {
        return typeText;
    }
    return typeText.substr(CollectionPrefix.size(), typeText.size() - CollectionPrefix.size() - 1);
}

// ---- ObjectField ----

ObjectField::ObjectField(std::u16string name, const ObjectAssociation* association,
                         std::map<std::u16string, std::u16string> attributes)
    : name_(std::move(name)), association_(association), attributes_(attributes) {}

// The tag parameter tells this overload apart from the public one, which takes a plain map.
ObjectField::ObjectField(TableTag, std::u16string name, const ObjectAssociation* association,
                         AttributeTable attributes)
    : name_(std::move(name)), association_(association), attributes_(std::move(attributes)) {}

std::unique_ptr<ObjectField> ObjectField::withTable(std::u16string name,
                                                    const ObjectAssociation* association,
                                                    AttributeTable attributes) {
    // make_unique cannot reach the private constructor, hence the direct new.
    return std::unique_ptr<ObjectField>(
        new ObjectField(TableTag{}, std::move(name), association, std::move(attributes)));
}

// An absent attribute and one written with empty text look alike here; search attributeTable() to
// tell them apart.
std::u16string ObjectField::attribute(std::u16string_view qualifiedName) const {
    auto it = attributes_.find(qualifiedName);
    return it == attributes_.end() ? std::u16string() : std::u16string(it->second);
}

// With "ToRole" naming an end of type "Shop.Item", multiplicity "*" gives "Collection(Shop.Item)",
// while any other multiplicity, or none, gives "Shop.Item".
std::u16string ObjectField::typeName() const {
    if (!association_) return attribute(u"Type");
    auto found = attributes_.find(u"ToRole");
    if (found == attributes_.end()) return {};
    std::u16string_view role = found->second;
    std::u16string type = association_->typeOfRole(role);
    if (association_->multiplicityOfRole(role) == u"*") return collectionName(type);
    return type;
}

ObjectAssociation::ObjectAssociation(std::u16string namespaceName, std::u16string name)
    : namespace_(std::move(namespaceName)), name_(std::move(name)) {}

std::u16string ObjectAssociation::typeOfRole(std::u16string_view role) const {
    auto it = roleTypes.find(role);
    return it == roleTypes.end() ? std::u16string() : it->second;
}

std::u16string ObjectAssociation::multiplicityOfRole(std::u16string_view role) const {
    auto it = roleMultiplicities.find(role);
    return it == roleMultiplicities.end() ? std::u16string() : it->second;
}

ObjectMethod::ObjectMethod(std::u16string name, std::u16string httpMethod, bool unbound,
                           bool sideEffecting, const ObjectClass* returnType)
    : name_(std::move(name)),
      httpMethod_(std::move(httpMethod)),
      unbound_(unbound),
      sideEffecting_(sideEffecting),
      returnType_(returnType) {}

// Null has two meanings, an unknown parameter or one whose type has no class; hasParameter
// separates them.
const ObjectClass* ObjectMethod::parameterType(std::u16string_view name) const {
    auto it = parameters.find(name);
    return it == parameters.end() ? nullptr : it->second;
}

// isCollection_ reads the fullName parameter before fullName_ moves from it. Members initialise in
// the order the class declares them, so isCollection_ must stay declared ahead of fullName_.
ObjectClass::ObjectClass(std::u16string fullName, bool isEntity, std::u16string entitySet,
                         std::vector<std::u16string> keyNames, const ObjectClass* elementType)
    : elementType_(elementType),
      isEntity_(isEntity),
      isCollection_(fullName.starts_with(CollectionPrefix)),
      entitySet_(std::move(entitySet)),
      fullName_(std::move(fullName)),
      keyNames_(std::move(keyNames)) {
    // The namespace and name come from the part inside "Collection(...)", but the last dot is
    // searched in the whole full name, as the names are written.
    std::u16string_view considered = fullName_;
    // offset converts a position in the full name into one in the inner name. For
    // "Collection(Edm.Int32)" the dot is at 14 and offset is 11, so inner is 3: namespace "Edm",
    // name "Int32".
    size_t offset = 0;
    if (isCollection_) {
        offset = CollectionPrefix.size();
        considered = innerTypeName(fullName_);
    }
    size_t dot = fullName_.rfind(u'.');
    // A name without a dot has an empty namespace and is kept whole as the name.
    if (dot == std::u16string::npos || dot < offset) {
        name_ = std::u16string(considered);
        return;
    }
    size_t inner = dot - offset;
    namespace_ = std::u16string(considered.substr(0, std::min(inner, considered.size())));
    // substr throws when its start lies past the end. "Collection(A." would cause that: the cut
    // leaves "A" while inner is 1, so the name stays empty.
    if (inner + 1 <= considered.size()) name_ = std::u16string(considered.substr(inner + 1));
}

// The field must not be null. Replacing a field destroys the earlier one, and with it the target
// of pointers handed out for it.
ObjectField* ObjectClass::setField(std::unique_ptr<ObjectField> field) {
    ObjectField* raw = field.get();
    // One copy of the name, in the map's node: a schema files tens of thousands of fields.
    fields_.insert_or_assign(raw->name(), std::move(field));
    slotsDirty_ = true;
    return raw;
}

namespace {

// nameHash: FNV-1a over the units; property names are short, and this runs for every property
// of every entry read.
uint32_t nameHash(std::u16string_view name) {
    uint32_t h = 2166136261u;
    for (char16_t c : name) {
        // A whole 16-bit unit goes in at each step, so results differ from a byte-wise FNV-1a. The
        // table is built and searched with this same function, which is all that matters; the
        // multiplication wraps at 32 bits.
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

// Fills parallel vectors indexed by slot. Slots follow the order of fields_, which is code-unit
// order, so adding one field can shift the numbers of those after it.
void ObjectClass::rebuildSlots() const {
    propertyNames_.clear();
    slotFields_.clear();
    for (const auto& [name, field] : fields_) {
        // Names such as "$value" get no slot, though field() still finds them.
        if (!name.empty() && name[0] == u'$') continue;
        propertyNames_.push_back(name);
        slotFields_.push_back(field.get());
    }
    // An open-addressed table at most half full, so that a probe ends at an empty place soon.
    size_t size = 1;
    while (size < propertyNames_.size() * 2) size *= 2;
    // Three properties need at least 6 places and get 8. A power of two lets a mask replace the
    // remainder, and the places left at -1 are what end a search.
    slotTable_.assign(propertyNames_.empty() ? 0 : size, -1);
    for (size_t slot = 0; slot < propertyNames_.size(); ++slot) {
        size_t i = nameHash(propertyNames_[slot]) & (size - 1);
        while (slotTable_[i] >= 0) i = (i + 1) & (size - 1);
        slotTable_[i] = static_cast<int32_t>(slot);
    }
    slotPrimitiveClasses_.assign(slotFields_.size(), nullptr);
    slotTakesPrimitive_.assign(slotFields_.size(), 0);
    // Every primitive class fits the same declared types (typeMatches asks only for "Edm."),
    // so one of them stands for all.
    const ObjectClass* anyPrimitive = primitiveClass(EdmType::String);
    for (size_t slot = 0; slot < slotFields_.size(); ++slot) {
        const ObjectField* field = slotFields_[slot];
        if (field->isNavigation()) continue;
        auto type = field->attributeTable().find(u"Type");
        if (type == field->attributeTable().end()) continue;
        std::u16string_view declared = type->second;
        // This flag and the class below answer different questions. "Edm.Byte" sets the flag and
        // gets a text-held class; "Collection(Edm.Int32)" leaves the flag 0 yet gets its registry
        // class.
        slotTakesPrimitive_[slot] = anyPrimitive && typeMatches(declared, *anyPrimitive);
        if (!innerTypeName(declared).starts_with(EdmType::Prefix)) continue;
        const ObjectClass* known = primitiveClass(declared);
        slotPrimitiveClasses_[slot] = known ? known : textHeldClass(declared);
    }
    cellOfSlot_.assign(slotFields_.size(), 0);
    slotOfCell_.clear();
    // Two passes put structural slots first. With A structural, B navigation and C structural,
    // slots 0, 1, 2 get cells 0, 2, 1, and structuralCount_ is 2.
    for (bool navigation : {false, true}) {
        for (uint32_t slot = 0; slot < slotFields_.size(); ++slot) {
            if (slotFields_[slot]->isNavigation() != navigation) continue;
            cellOfSlot_[slot] = static_cast<uint32_t>(slotOfCell_.size());
            slotOfCell_.push_back(slot);
        }
        if (!navigation) structuralCount_ = static_cast<uint32_t>(slotOfCell_.size());
    }
    declaredSlots_.resize(slotFields_.size());
    for (uint32_t i = 0; i < declaredSlots_.size(); ++i) declaredSlots_[i] = i;
    // Unplaced fields share the largest position, so the stable sort leaves them last in slot
    // order. Positions 5, Unplaced, 2 give slots 2, 0, 1.
    std::stable_sort(declaredSlots_.begin(), declaredSlots_.end(), [&](uint32_t a, uint32_t b) {
        return slotFields_[a]->declaredPosition() < slotFields_[b]->declaredPosition();
    });
    // Cleared last: if an allocation above throws, the next query starts the rebuild again.
    slotsDirty_ = false;
}

const ObjectField* ObjectClass::field(std::u16string_view name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.get();
}

int ObjectClass::slotIndex(std::u16string_view name) const {
    ensureSlots();
    // An empty table has no valid mask, as 0 - 1 would wrap.
    if (slotTable_.empty()) return -1;
    const size_t mask = slotTable_.size() - 1;
    // The loop has no bound of its own; it ends because at least half the places hold -1.
    // Different names can share a place, so the name itself is compared.
    for (size_t i = nameHash(name) & mask;; i = (i + 1) & mask) {
        const int32_t slot = slotTable_[i];
        if (slot < 0) return -1;
        if (propertyNames_[static_cast<size_t>(slot)] == name) return slot;
    }
}

// Filing a second method under the same name destroys the first, so overloads are not kept.
void ObjectClass::setMethod(std::unique_ptr<ObjectMethod> method) {
    std::u16string key = method->name();
    methods_[key] = std::move(method);
}

const ObjectMethod* ObjectClass::method(std::u16string_view name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : it->second.get();
}

bool typeMatches(std::u16string_view declared, const ObjectClass& c) {
    bool declaredCollection = declared.find(CollectionPrefix) != std::u16string_view::npos;
    if (declaredCollection != c.isCollection()) return false;
    std::u16string_view inner = declared;
    if (declaredCollection) {
        size_t start = declared.find(CollectionPrefix) + CollectionPrefix.size();
        // Stops a bare "Collection(" before the length below would wrap round.
        if (start >= declared.size()) return false;
        inner = declared.substr(start, declared.size() - start - 1);
    }
    // Edm types are not told apart: an Edm.Int32 value fits a property declared "Edm.String".
    if (c.namespaceName() == EdmNamespace && inner.starts_with(EdmType::Prefix)) return true;
    // Compares piece by piece without building a joined string. The length test comes first and
    // keeps the index of the dot in range: "Shop.Item" needs 4 + 1 + 4 = 9 units.
    return inner.size() == c.namespaceName().size() + 1 + c.name().size() &&
           inner.starts_with(c.namespaceName()) && inner[c.namespaceName().size()] == u'.' &&
           inner.substr(c.namespaceName().size() + 1) == c.name();
}

namespace {

// names keeps the listed order, which the sorted map loses. textHeld is separate so that
// primitiveClass does not find its classes.
struct Registry {
    std::vector<std::u16string> names;
    std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>> classes;
    std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>> textHeld;
};

// An element type must precede its collection in names, because the element is looked up among the
// classes already added; otherwise the collection's element stays null.
void addClasses(std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>>& classes,
                const std::vector<std::u16string>& names) {
    for (const auto& name : names) {
        const ObjectClass* element = nullptr;
        if (name.starts_with(CollectionPrefix)) {
            auto it = classes.find(innerTypeName(name));
            if (it != classes.end()) element = it->second.get();
        }
        classes.emplace(name,
                        std::make_unique<ObjectClass>(name, false, std::u16string(),
                                                      std::vector<std::u16string>(), element));
    }
}

const Registry& registry() {
    // Built exactly once, even when contexts on several threads ask at the same time; never
    // destroyed, so classes outlive every context.
    static const Registry* instance = [] {
        auto* r = new Registry;
        r->names = {EdmType::Binary,
                    EdmType::DateTime,
                    EdmType::Time,
                    EdmType::DateTimeOffset,
                    EdmType::Boolean,
                    EdmType::Double,
                    EdmType::Single,
                    EdmType::Int32,
                    EdmType::Int64,
                    EdmType::String,
                    EdmType::Guid,
                    EdmType::Decimal,
                    u"Collection(Edm.Boolean)",
                    u"Collection(Edm.String)",
                    u"Collection(Edm.DateTime)",
                    u"Collection(Edm.Double)",
                    u"Collection(Edm.Single)",
                    u"Collection(Edm.Int32)",
                    u"Collection(Edm.Guid)",
                    u"Collection(Edm.Int64)",
                    u"Collection(Edm.Decimal)",
                    u"Collection(Edm.DateTimeOffset)",
                    u"Collection(Edm.Time)"};
        addClasses(r->classes, r->names);
        // These collections find their elements in textHeld itself, so the single types are listed
        // first here too.
        addClasses(r->textHeld,
                   {EdmType::Byte, EdmType::SByte, EdmType::Int16, u"Collection(Edm.Byte)",
                    u"Collection(Edm.SByte)", u"Collection(Edm.Int16)"});
        return r;
    }();
    return *instance;
}

}  // namespace

// The match is exact and case-sensitive, so a text-held name such as "Edm.Byte" gives null here.
const ObjectClass* primitiveClass(std::u16string_view name) {
    const auto& classes = registry().classes;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
}

const std::vector<std::u16string>& primitiveTypeNames() {
    return registry().names;
}

const ObjectClass* textHeldClass(std::u16string_view name) {
    const auto& classes = registry().textHeld;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
}

}  // namespace OData
