#include "model/ObjectClass.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "model/Text.h"

namespace OData {

namespace {

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::u16string collectionName(std::u16string_view typeName) {
    std::u16string result = CollectionPrefix;
    result.append(typeName);
    result.push_back(u')');
    return result;
}

std::u16string_view innerTypeName(std::u16string_view typeText) {
    if (!startsWith(typeText, CollectionPrefix) || typeText.size() <= CollectionPrefix.size()) {
        return typeText;
    }
    return typeText.substr(CollectionPrefix.size(), typeText.size() - CollectionPrefix.size() - 1);
}

// ---- AttributeTable ----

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
        for (; j > 0 && nameOf(moving) < nameOf(entries_[j - 1]); --j) entries_[j] = entries_[j - 1];
        entries_[j] = moving;
    }
    // Of equal names the last added stays, as a map written in order would keep it.
    size_t kept = 0;
    size_t units = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && nameOf(entries_[i]) == nameOf(entries_[i + 1])) continue;
        units += entries_[i].nameLength + entries_[i].valueLength;
        entries_[kept++] = entries_[i];
    }
    AttributeTable table;
    table.count_ = static_cast<uint32_t>(kept);
    table.units_ = static_cast<uint32_t>(units);
    if (kept) {
        table.block_ = std::make_unique_for_overwrite<unsigned char[]>(table.blockBytes());
        auto* out = reinterpret_cast<char16_t*>(table.block_.get() + kept * sizeof(Entry));
        uint32_t at = 0;
        for (size_t i = 0; i < kept; ++i) {
            Entry e = entries_[i];
            if (e.nameLength)
                std::memcpy(out + at, text_.get() + e.name, e.nameLength * sizeof(char16_t));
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
    std::memcpy(block_.get(), other.block_.get(), blockBytes());
}

AttributeTable& AttributeTable::operator=(const AttributeTable& other) {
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
    for (const auto& [name, value] : other) {
        value_type entry = entryAt(i++);
        if (entry.first != name || entry.second != value) return false;
    }
    return true;
}

// ---- ObjectField ----

ObjectField::ObjectField(std::u16string name, const ObjectAssociation* association,
                         std::map<std::u16string, std::u16string> attributes)
    : name_(std::move(name)), association_(association), attributes_(attributes) {}

ObjectField::ObjectField(TableTag, std::u16string name, const ObjectAssociation* association,
                         AttributeTable attributes)
    : name_(std::move(name)), association_(association), attributes_(std::move(attributes)) {}

std::unique_ptr<ObjectField> ObjectField::withTable(std::u16string name,
                                                    const ObjectAssociation* association,
                                                    AttributeTable attributes) {
    return std::unique_ptr<ObjectField>(
        new ObjectField(TableTag{}, std::move(name), association, std::move(attributes)));
}

std::u16string ObjectField::attribute(std::u16string_view qualifiedName) const {
    auto it = attributes_.find(qualifiedName);
    return it == attributes_.end() ? std::u16string() : std::u16string(it->second);
}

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

const ObjectClass* ObjectMethod::parameterType(std::u16string_view name) const {
    auto it = parameters.find(name);
    return it == parameters.end() ? nullptr : it->second;
}

ObjectClass::ObjectClass(std::u16string fullName, bool isEntity, std::u16string entitySet,
                         std::vector<std::u16string> keyNames, const ObjectClass* elementType)
    : elementType_(elementType),
      isEntity_(isEntity),
      isCollection_(startsWith(fullName, CollectionPrefix)),
      entitySet_(std::move(entitySet)),
      fullName_(std::move(fullName)),
      keyNames_(std::move(keyNames)) {
    // The namespace and name come from the part inside "Collection(...)", but the last dot is
    // searched in the whole full name, as the names are written.
    std::u16string_view considered = fullName_;
    size_t offset = 0;
    if (isCollection_) {
        offset = CollectionPrefix.size();
        considered = innerTypeName(fullName_);
    }
    size_t dot = fullName_.rfind(u'.');
    if (dot == std::u16string::npos || dot < offset) {
        name_ = std::u16string(considered);
        return;
    }
    size_t inner = dot - offset;
    namespace_ = std::u16string(considered.substr(0, std::min(inner, considered.size())));
    if (inner + 1 <= considered.size()) name_ = std::u16string(considered.substr(inner + 1));
}

ObjectField* ObjectClass::setField(std::unique_ptr<ObjectField> field) {
    ObjectField* raw = field.get();
    // One copy of the name, in the map's node: a schema files tens of thousands of fields.
    fields_.insert_or_assign(raw->name(), std::move(field));
    slotsDirty_ = true;
    return raw;
}

void ObjectClass::rebuildSlots() const {
    propertyNames_.clear();
    slotFields_.clear();
    for (const auto& [name, field] : fields_) {
        if (!name.empty() && name[0] == u'$') continue;
        propertyNames_.push_back(name);
        slotFields_.push_back(field.get());
    }
    slotsDirty_ = false;
}

const ObjectField* ObjectClass::field(std::u16string_view name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.get();
}

int ObjectClass::slotIndex(std::u16string_view name) const {
    ensureSlots();
    auto it = std::lower_bound(propertyNames_.begin(), propertyNames_.end(), name,
                               [](const std::u16string& a, std::u16string_view b) { return a < b; });
    if (it == propertyNames_.end() || *it != name) return -1;
    return static_cast<int>(it - propertyNames_.begin());
}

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
        if (start >= declared.size()) return false;
        inner = declared.substr(start, declared.size() - start - 1);
    }
    if (c.namespaceName() == EdmNamespace && startsWith(inner, u"Edm.")) return true;
    return inner.size() == c.namespaceName().size() + 1 + c.name().size() &&
           startsWith(inner, c.namespaceName()) && inner[c.namespaceName().size()] == u'.' &&
           inner.substr(c.namespaceName().size() + 1) == c.name();
}

namespace {

struct Registry {
    std::vector<std::u16string> names;
    std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>> classes;
    std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>> textHeld;
};

void addClasses(std::map<std::u16string, std::unique_ptr<ObjectClass>, std::less<>>& classes,
                const std::vector<std::u16string>& names) {
    for (const auto& name : names) {
        const ObjectClass* element = nullptr;
        if (startsWith(name, CollectionPrefix)) {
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
        r->names = {u"Edm.Binary",
                    u"Edm.DateTime",
                    u"Edm.Time",
                    u"Edm.DateTimeOffset",
                    u"Edm.Boolean",
                    u"Edm.Double",
                    u"Edm.Single",
                    u"Edm.Int32",
                    u"Edm.Int64",
                    u"Edm.String",
                    u"Edm.Guid",
                    u"Edm.Decimal",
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
        addClasses(r->textHeld, {u"Edm.Byte", u"Edm.SByte", u"Edm.Int16", u"Collection(Edm.Byte)",
                                 u"Collection(Edm.SByte)", u"Collection(Edm.Int16)"});
        return r;
    }();
    return *instance;
}

}  // namespace

const ObjectClass* primitiveClass(std::u16string_view name) {
    const auto& classes = registry().classes;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
}

const std::vector<std::u16string>& primitiveTypeNames() { return registry().names; }

const ObjectClass* textHeldClass(std::u16string_view name) {
    const auto& classes = registry().textHeld;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second.get();
}

}  // namespace OData
