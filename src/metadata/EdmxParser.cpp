#include "metadata/EdmxParser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStreamReader.h"

namespace OData {

namespace {

// Element and attribute names of CSDL, and the defaults the reader applies. The document is read
// as the parser's UTF-8, so the names are UTF-8 too.
namespace Csdl {
inline constexpr std::string_view Namespace = "Namespace";
inline constexpr std::string_view Name = "Name";
inline constexpr std::string_view Type = "Type";
inline constexpr std::string_view Relationship = "Relationship";
inline constexpr std::string_view BaseType = "BaseType";
inline constexpr std::string_view EntityTypeAttribute = "EntityType";
inline constexpr std::string_view Role = "Role";
inline constexpr std::string_view Multiplicity = "Multiplicity";
inline constexpr std::string_view Action = "Action";
inline constexpr std::string_view ReturnType = "ReturnType";
inline constexpr std::string_view IsBindable = "IsBindable";
inline constexpr std::string_view IsSideEffecting = "IsSideEffecting";
// Looked up as written: found only when the document uses the prefix "m".
inline constexpr std::string_view HasStream = "m:HasStream";
inline constexpr std::string_view HttpMethod = "m:HttpMethod";
// The type of the stream field, in its table.
inline constexpr std::u16string_view TableType = u"Type";

inline const std::u16string DefaultHttpMethod = u"POST";
inline const std::u16string StreamType = EdmType::Binary;
}  // namespace Csdl

// The CSDL versions in the order they are tried; the first with an entity container wins.
const std::u16string* const Versions[] = {&Ns::Csdl2007, &Ns::Csdl2006, &Ns::Csdl2008,
                                          &Ns::Csdl2009};
constexpr size_t VersionCount = std::size(Versions);
// NoVersion: the "version" of an element in no CSDL namespace.
constexpr uint8_t NoVersion = VersionCount;

// Kind: the CSDL elements the reader looks for, by local name; Text stands for a run of text
// that is not blank, which only a function import's children keep.
enum class Kind : uint8_t {
    Other,
    EntityContainer,
    Schema,
    Association,
    End,
    EntitySet,
    EntityType,
    ComplexType,
    Key,
    Property,
    NavigationProperty,
    FunctionImport,
    Text
};

Kind kindOf(std::string_view localName) {
    static const std::pair<std::string_view, Kind> Kinds[] = {
        {"EntityContainer", Kind::EntityContainer},
        {"Schema", Kind::Schema},
        {"Association", Kind::Association},
        {"End", Kind::End},
        {"EntitySet", Kind::EntitySet},
        {"EntityType", Kind::EntityType},
        {"ComplexType", Kind::ComplexType},
        {"Key", Kind::Key},
        {"Property", Kind::Property},
        {"NavigationProperty", Kind::NavigationProperty},
        {"FunctionImport", Kind::FunctionImport}};
    for (const auto& [name, kind] : Kinds) {
        if (name == localName) return kind;
    }
    return Kind::Other;
}

// Outline is what the reader keeps of a document after one pass over it: the elements of the
// CSDL namespaces (and every child of a function import), in document order, each with its
// attributes as written. A property of a type keeps its attributes as the table its field is
// given, made as the element is read; every other element keeps them as UTF-8 in one buffer.
// Nothing else of the document is kept.
class Outline : public Xml::StreamHandler {
public:
    static constexpr int32_t None = -1;

    struct Element {
        Kind kind = Kind::Other;
        uint8_t version = NoVersion;
        // prefixed: the element is written with a prefix ("edm:EntityType").
        bool prefixed = false;
        int32_t parent = None;
        int32_t firstChild = None;
        int32_t lastChild = None;
        int32_t previous = None;
        int32_t next = None;
        uint32_t firstAttribute = 0;
        uint32_t attributeCount = 0;
        // table: the index of a property's field in fields_, or None.
        int32_t table = None;
    };

    // `bytes`: the document's size, from which the room the outline will take is guessed (an
    // element every hundred bytes or so in real schemas), so it grows without copying.
    explicit Outline(size_t bytes) {
        for (size_t i = 0; i < VersionCount; ++i) uris_[i] = toUtf8(*Versions[i]);
        elements_.reserve(bytes / 128);
        fields_.reserve(bytes / 256);
    }

    const std::vector<Element>& elements() const { return elements_; }
    const Element& at(int32_t index) const { return elements_[static_cast<size_t>(index)]; }
    // Field is what a property of a type keeps: its attribute table, and the two attributes
    // the reader looks up in it, found as the table is made.
    struct Field {
        AttributeTable table;
        std::optional<std::u16string> name;
        std::optional<std::u16string> relationship;
    };
    Field takeField(int32_t element) {
        const int32_t field = at(element).table;
        return field == None ? Field() : std::move(fields_[static_cast<size_t>(field)]);
    }

    // attribute: the value of the attribute named `written` as written ("m:HasStream", "Name").
    std::optional<std::string_view> attribute(int32_t element, std::string_view written) const {
        const Element& e = at(element);
        for (uint32_t i = e.firstAttribute; i < e.firstAttribute + e.attributeCount; ++i) {
            const Attribute& a = attributes_[i];
            if (text(a.name, a.nameLength) == written) return text(a.value, a.valueLength);
        }
        return std::nullopt;
    }

    // ---- The events of the pass ----

    void startElement(const Xml::StreamElement& element) override {
        endRun();
        const int32_t parent = open_.empty() ? None : open_.back();
        const uint8_t version = versionOf(element.namespaceUri);
        const bool underFunction = parent != None && at(parent).kind == Kind::FunctionImport;
        if (version == NoVersion && !underFunction) {
            open_.push_back(None);
            return;
        }
        Element e;
        e.version = version;
        e.kind = version == NoVersion ? Kind::Other : kindOf(element.localName);
        e.prefixed = !element.prefix.empty();
        const bool ofType =
            parent != None && at(parent).version == version &&
            (at(parent).kind == Kind::EntityType || at(parent).kind == Kind::ComplexType);
        if ((e.kind == Kind::Property || e.kind == Kind::NavigationProperty) && ofType) {
            e.table = static_cast<int32_t>(fields_.size());
            fields_.push_back(fieldOf(element, e.kind == Kind::NavigationProperty));
        } else {
            keepAttributes(element, e);
        }
        const int32_t index = append(e, parent);
        open_.push_back(index);
    }

    void endElement() override {
        endRun();
        open_.pop_back();
    }

    void text(std::string_view utf8) override {
        // A run of text that is not blank is a child of a function import as a document tree
        // has it, one that stops the read of its parameters.
        if (inRun_ || open_.empty() || open_.back() == None || Xml::isBlank(utf8)) return;
        if (at(open_.back()).kind != Kind::FunctionImport) return;
        Element e;
        e.kind = Kind::Text;
        append(e, open_.back());
        inRun_ = true;
    }

    void boundary() override { endRun(); }

private:
    struct Attribute {
        uint32_t name, nameLength, value, valueLength;
    };

    void endRun() { inRun_ = false; }

    uint8_t versionOf(std::string_view uri) {
        if (uri.empty()) return NoVersion;
        // Elements in a row mostly share their namespace; the view itself lasts for one call.
        if (uri == lastUri_) return lastVersion_;
        uint8_t version = NoVersion;
        for (size_t i = 0; i < VersionCount; ++i) {
            if (uri == uris_[i]) version = static_cast<uint8_t>(i);
        }
        lastUri_ = uri;
        lastVersion_ = version;
        return version;
    }

    int32_t append(const Element& e, int32_t parent) {
        const auto index = static_cast<int32_t>(elements_.size());
        elements_.push_back(e);
        Element& added = elements_.back();
        added.parent = parent;
        if (parent != None) {
            Element& p = elements_[static_cast<size_t>(parent)];
            added.previous = p.lastChild;
            if (p.lastChild != None)
                elements_[static_cast<size_t>(p.lastChild)].next = index;
            else
                p.firstChild = index;
            p.lastChild = index;
        }
        return index;
    }

    // fieldOf: every attribute of the element as written, namespace declarations included (as
    // "xmlns" or "xmlns:p"). A name whose prefix nothing binds is already written whole.
    Field fieldOf(const Xml::StreamElement& element, bool navigation) {
        Field field;
        for (const Xml::StreamNamespace& n : element.namespaces) {
            if (n.prefix.empty())
                builder_.addUtf8({}, "xmlns", n.uri);
            else
                builder_.addUtf8("xmlns", n.prefix, n.uri);
        }
        for (const Xml::StreamAttribute& a : element.attributes) {
            const bool plain = a.namespaceUri.empty();
            builder_.addUtf8(plain ? std::string_view() : a.prefix, a.localName, a.value);
            if (plain && a.localName == Csdl::Name) field.name = fromUtf8(a.value);
            if (plain && navigation && a.localName == Csdl::Relationship)
                field.relationship = fromUtf8(a.value);
        }
        field.table = builder_.build();
        return field;
    }

    void keepAttributes(const Xml::StreamElement& element, Element& e) {
        e.firstAttribute = static_cast<uint32_t>(attributes_.size());
        e.attributeCount = static_cast<uint32_t>(element.attributes.size());
        for (const Xml::StreamAttribute& a : element.attributes) {
            Attribute kept{};
            kept.name = static_cast<uint32_t>(text_.size());
            if (!a.namespaceUri.empty() && !a.prefix.empty()) text_.append(a.prefix).append(1, ':');
            text_.append(a.localName);
            kept.nameLength = static_cast<uint32_t>(text_.size() - kept.name);
            kept.value = static_cast<uint32_t>(text_.size());
            text_.append(a.value);
            kept.valueLength = static_cast<uint32_t>(a.value.size());
            attributes_.push_back(kept);
        }
    }

    std::string_view text(uint32_t offset, uint32_t length) const {
        return std::string_view(text_).substr(offset, length);
    }

    std::array<std::string, VersionCount> uris_;
    std::string lastUri_;
    uint8_t lastVersion_ = NoVersion;
    std::vector<Element> elements_;
    std::vector<Attribute> attributes_;
    std::string text_;
    std::vector<Field> fields_;
    AttributeTable::Builder builder_;
    // The open elements, innermost last; None for one the outline leaves out.
    std::vector<int32_t> open_;
    bool inRun_ = false;
};

// Reader builds the tables from an outline, group after group.
class Reader {
public:
    Reader(SchemaTables& tables, Outline& outline, uint8_t version)
        : tables_(tables), outline_(outline), version_(version) {}

    void readAssociations(const std::vector<int32_t>& schemas);
    void readEntitySets(int32_t container);
    void readTypes(const std::vector<int32_t>& schemas);
    void enterPrimitives();
    void readFunctions(int32_t container);

private:
    std::unique_ptr<ObjectAssociation> readAssociation(int32_t element, const std::u16string& ns);
    // Declared is a type element as readTypes meets it, or the schema whose types follow.
    struct Declared {
        int32_t element;
        bool schema;
        const std::u16string* ns;
    };
    void buildChain(const std::vector<Declared>& declared, size_t first,
                    const std::unordered_map<std::u16string, size_t>& byName,
                    std::vector<std::unique_ptr<ObjectClass>>& built,
                    std::vector<const ObjectClass*>& classes);
    std::unique_ptr<ObjectClass> readType(int32_t element, const std::u16string& ns,
                                          const ObjectClass* base);
    std::unique_ptr<ObjectField> readField(int32_t element, bool navigation);
    void readFunction(int32_t element);
    const ObjectClass* findClass(const std::u16string& name) const;

    // attribute: the value as written, decoded, or nothing when absent.
    std::optional<std::u16string> attribute(int32_t element, std::string_view written) const {
        std::optional<std::string_view> value = outline_.attribute(element, written);
        if (!value) return std::nullopt;
        return fromUtf8(*value);
    }
    // required raises ComError{E_POINTER} when the attribute is absent.
    std::u16string required(int32_t element, std::string_view written) const {
        std::optional<std::string_view> value = outline_.attribute(element, written);
        if (!value) throw ComError{HResult::Pointer};
        return fromUtf8(*value);
    }
    // isCsdl: the element is one of the CSDL version read, of `kind` unless that is Other.
    bool isCsdl(int32_t element, Kind kind) const {
        const Outline::Element& e = outline_.at(element);
        return e.version == version_ && (kind == Kind::Other || e.kind == kind);
    }
    // lastToFirst calls `each` for the CSDL children of `kind` (all of them for Other), from the
    // last to the first.
    template <typename Each>
    void lastToFirst(int32_t parent, Kind kind, Each each) {
        for (int32_t c = outline_.at(parent).lastChild; c != Outline::None;
             c = outline_.at(c).previous) {
            if (isCsdl(c, kind)) each(c);
        }
    }
    template <typename Each>
    void firstToLast(int32_t parent, Kind kind, Each each) {
        for (int32_t c = outline_.at(parent).firstChild; c != Outline::None;
             c = outline_.at(c).next) {
            if (isCsdl(c, kind)) each(c);
        }
    }
    std::vector<int32_t> children(int32_t parent, Kind kind) {
        std::vector<int32_t> found;
        firstToLast(parent, kind, [&](int32_t c) { found.push_back(c); });
        return found;
    }

    SchemaTables& tables_;
    Outline& outline_;
    const uint8_t version_;
    // The classes this read created, writable, for filing bound functions.
    std::unordered_map<const ObjectClass*, ObjectClass*> ownClasses_;
};

template <typename Each>
void inReverse(const std::vector<int32_t>& elements, Each each) {
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) each(*it);
}

void Reader::readAssociations(const std::vector<int32_t>& schemas) {
    // Replaced records stay in the owned storage: values and pending calls may point at them.
    tables_.associations.clear();
    inReverse(schemas, [&](int32_t schema) {
        std::u16string ns = required(schema, Csdl::Namespace);
        lastToFirst(schema, Kind::Association, [&](int32_t element) {
            std::unique_ptr<ObjectAssociation> association = readAssociation(element, ns);
            auto [it, inserted] =
                tables_.associations.emplace(association->fullName(), association.get());
            if (inserted) tables_.ownedAssociations.push_back(std::move(association));
        });
    });
}

std::unique_ptr<ObjectAssociation> Reader::readAssociation(int32_t element,
                                                           const std::u16string& ns) {
    auto association = std::make_unique<ObjectAssociation>(ns, required(element, Csdl::Name));
    lastToFirst(element, Kind::End, [&](int32_t end) {
        std::u16string role = required(end, Csdl::Role);
        association->roleTypes[role] = required(end, Csdl::Type);
        association->roleMultiplicities[role] = required(end, Csdl::Multiplicity);
        lastToFirst(end, Kind::Other, [&](int32_t action) {
            association->roleActions[role] = required(action, Csdl::Action);
        });
    });
    return association;
}

void Reader::readEntitySets(int32_t container) {
    tables_.entityTypesBySet.clear();
    tables_.entitySetsByType.clear();
    lastToFirst(container, Kind::EntitySet, [&](int32_t set) {
        std::u16string name = required(set, Csdl::Name);
        std::u16string type = required(set, Csdl::EntityTypeAttribute);
        tables_.entityTypesBySet.emplace(name, type);
        tables_.entitySetsByType.emplace(std::move(type), std::move(name));
    });
}

void Reader::readTypes(const std::vector<int32_t>& schemas) {
    tables_.classes.clear();
    ownClasses_.clear();
    auto enter = [&](std::unique_ptr<ObjectClass> type) {
        // A later definition stays.
        if (!tables_.classes.emplace(type->fullName(), type.get()).second) return;
        auto collection = std::make_unique<ObjectClass>(collectionName(type->fullName()),
                                                        type->isEntity(), type->entitySet(),
                                                        std::vector<std::u16string>(), type.get());
        tables_.classes.emplace(collection->fullName(), collection.get());
        ownClasses_.emplace(type.get(), type.get());
        ownClasses_.emplace(collection.get(), collection.get());
        tables_.ownedClasses.push_back(std::move(type));
        tables_.ownedClasses.push_back(std::move(collection));
    };
    // The types in the order they are read: schemas last to first, in each the entity types
    // and then the complex types, last to first. A base type is found by its full name among
    // them; of two types with one name it is the one entered, the first read.
    std::vector<std::u16string> namespaces;
    namespaces.reserve(schemas.size());
    std::vector<Declared> declared;
    std::unordered_map<std::u16string, size_t> byName;
    inReverse(schemas, [&](int32_t schema) {
        std::optional<std::u16string> ns = attribute(schema, Csdl::Namespace);
        namespaces.push_back(ns.value_or(std::u16string()));
        declared.push_back({schema, true, &namespaces.back()});
        for (Kind kind : {Kind::EntityType, Kind::ComplexType}) {
            lastToFirst(schema, kind, [&](int32_t element) {
                std::optional<std::u16string> name = attribute(element, Csdl::Name);
                if (ns && name) byName.try_emplace(*ns + u"." + *name, declared.size());
                declared.push_back({element, false, &namespaces.back()});
            });
        }
    });
    // A base is built before the types derived from it, which copy its fields; each type is
    // entered in its own turn, and a schema without a namespace stops the read at its turn.
    std::vector<std::unique_ptr<ObjectClass>> built(declared.size());
    std::vector<const ObjectClass*> classes(declared.size(), nullptr);
    for (size_t i = 0; i < declared.size(); ++i) {
        if (declared[i].schema) {
            required(declared[i].element, Csdl::Namespace);
            continue;
        }
        if (!classes[i]) buildChain(declared, i, byName, built, classes);
        enter(std::move(built[i]));
    }
}

// buildChain builds the type `first` after the bases in its chain that are not built yet. A base
// that no type of the read declares, or a chain that comes back on itself, is no base: such a
// type keeps its own fields only, as before bases were read, rather than refusing the whole
// schema and leaving the user with no service at all.
void Reader::buildChain(const std::vector<Declared>& declared, size_t first,
                        const std::unordered_map<std::u16string, size_t>& byName,
                        std::vector<std::unique_ptr<ObjectClass>>& built,
                        std::vector<const ObjectClass*>& classes) {
    if (!outline_.attribute(declared[first].element, Csdl::BaseType)) {
        // Most types have no base.
        built[first] = readType(declared[first].element, *declared[first].ns, nullptr);
        classes[first] = built[first].get();
        return;
    }
    std::vector<size_t> chain;
    std::unordered_map<size_t, size_t> onChain;
    const ObjectClass* top = nullptr;
    size_t cycleFrom = SIZE_MAX;
    for (size_t at = first;;) {
        auto [seen, added] = onChain.try_emplace(at, chain.size());
        if (!added) {
            cycleFrom = seen->second;
            break;
        }
        chain.push_back(at);
        std::optional<std::u16string> baseName = attribute(declared[at].element, Csdl::BaseType);
        auto base = baseName ? byName.find(*baseName) : byName.end();
        if (base == byName.end()) break;
        if (classes[base->second]) {
            top = classes[base->second];
            break;
        }
        at = base->second;
    }
    for (size_t k = chain.size(); k-- > 0;) {
        const ObjectClass* base = nullptr;
        if (k < cycleFrom) base = k + 1 < chain.size() ? classes[chain[k + 1]] : top;
        const Declared& type = declared[chain[k]];
        built[chain[k]] = readType(type.element, *type.ns, base);
        classes[chain[k]] = built[chain[k]].get();
    }
}

std::unique_ptr<ObjectClass> Reader::readType(int32_t element, const std::u16string& ns,
                                              const ObjectClass* base) {
    std::u16string qualified = ns + u"." + required(element, Csdl::Name);
    // Key names in document order; nothing depends on their order, and people reading the
    // schema expect the order the service declared.
    std::vector<std::u16string> keys;
    firstToLast(element, Kind::Key, [&](int32_t key) {
        firstToLast(key, Kind::Other,
                    [&](int32_t ref) { keys.push_back(required(ref, Csdl::Name)); });
    });
    // A derived type declares no key of its own: it has its base's.
    if (keys.empty() && base) keys = base->keyNames();
    // Every type read is entered, with an empty set when it has none, so the short-name index
    // built from this table knows it.
    std::u16string entitySet;
    auto found = tables_.entitySetsByType.find(qualified);
    if (found == tables_.entitySetsByType.end())
        tables_.entitySetsByType.emplace(qualified, std::u16string());
    else
        entitySet = found->second;
    // A prefixed element name counts as a complex type, as the name is compared as written.
    const Outline::Element& e = outline_.at(element);
    bool isEntity = e.kind == Kind::EntityType && !e.prefixed;
    auto type = std::make_unique<ObjectClass>(std::move(qualified), isEntity, std::move(entitySet),
                                              std::move(keys), nullptr);
    // The base's fields first, in its declared order, each a copy; a field the type declares
    // itself replaces one of the base's name.
    uint32_t inherited = 0;
    if (base) {
        for (const auto& [name, field] : base->fields()) {
            const uint32_t position = field->declaredPosition();
            type->setField(ObjectField::withTable(field->name(), field->association(),
                                                  field->attributeTable()))
                ->setDeclaredPosition(position);
            if (position != ObjectField::Unplaced) inherited = std::max(inherited, position + 1);
        }
    }
    // Last to first, replacing: of two fields with one name the first in the document stays,
    // and a navigation property replaces a property of its name. Each field keeps its place in
    // the document (properties before navigation properties) for output in declared order.
    const std::vector<int32_t> properties = children(element, Kind::Property);
    const std::vector<int32_t> navigation = children(element, Kind::NavigationProperty);
    for (size_t i = properties.size(); i-- > 0;) {
        type->setField(readField(properties[i], false))
            ->setDeclaredPosition(inherited + static_cast<uint32_t>(i));
    }
    for (size_t i = navigation.size(); i-- > 0;) {
        type->setField(readField(navigation[i], true))
            ->setDeclaredPosition(inherited + static_cast<uint32_t>(properties.size() + i));
    }
    std::optional<std::string_view> hasStream = outline_.attribute(element, Csdl::HasStream);
    if (hasStream && isTrue(fromUtf8(*hasStream))) {
        type->setField(std::make_unique<ObjectField>(
            StreamField, nullptr,
            std::map<std::u16string, std::u16string>{
                {std::u16string(Csdl::TableType), Csdl::StreamType}}));
    }
    return type;
}

// needed answers an attribute, or raises the missing-attribute error.
std::u16string& needed(std::optional<std::u16string>& attribute) {
    if (!attribute) throw ComError{HResult::Pointer};
    return *attribute;
}

std::unique_ptr<ObjectField> Reader::readField(int32_t element, bool navigation) {
    // The table holds every attribute as written, "Name" and "Relationship" among them.
    Outline::Field field = outline_.takeField(element);
    std::u16string& name = needed(field.name);
    const ObjectAssociation* association = nullptr;
    if (navigation) {
        auto it = tables_.associations.find(needed(field.relationship));
        if (it != tables_.associations.end()) association = it->second;
    }
    return ObjectField::withTable(std::move(name), association, std::move(field.table));
}

void Reader::enterPrimitives() {
    for (const std::u16string& name : primitiveTypeNames())
        tables_.classes.emplace(name, primitiveClass(name));
}

void Reader::readFunctions(int32_t container) {
    tables_.functions.clear();
    lastToFirst(container, Kind::FunctionImport, [&](int32_t element) { readFunction(element); });
}

const ObjectClass* Reader::findClass(const std::u16string& name) const {
    auto it = tables_.classes.find(name);
    return it == tables_.classes.end() ? nullptr : it->second;
}

void Reader::readFunction(int32_t element) {
    std::u16string name = required(element, Csdl::Name);
    std::u16string returnType = attribute(element, Csdl::ReturnType).value_or(std::u16string());
    std::u16string httpMethod =
        attribute(element, Csdl::HttpMethod).value_or(Csdl::DefaultHttpMethod);
    bool bindable = isTrue(attribute(element, Csdl::IsBindable).value_or(std::u16string()));
    std::optional<std::u16string> sideEffecting = attribute(element, Csdl::IsSideEffecting);
    // A result of a type without a registry class (Edm.Int16) is read as its text, not lost.
    const ObjectClass* returnClass = returnType.empty() ? nullptr : findClass(returnType);
    if (!returnClass) returnClass = textHeldClass(returnType);
    auto method =
        std::make_unique<ObjectMethod>(name, std::move(httpMethod), !bindable,
                                       !sideEffecting || isTrue(*sideEffecting), returnClass);

    // Every child is a parameter; one without "Name" or "Type" (a Documentation element, a run
    // of text) stops the read. Comments, processing instructions and blank text carry no schema
    // and are not kept in the outline: real services ship both.
    std::vector<int32_t> children;
    for (int32_t c = outline_.at(element).firstChild; c != Outline::None; c = outline_.at(c).next)
        children.push_back(c);
    ObjectClass* boundClass = nullptr;
    for (size_t i = children.size(); i-- > 0;) {
        std::u16string parameter = required(children[i], Csdl::Name);
        std::u16string type = required(children[i], Csdl::Type);
        const ObjectClass* typeClass = findClass(type);
        if (bindable && i == 0 && typeClass && typeClass->isEntity()) {
            auto own = ownClasses_.find(typeClass);
            if (own != ownClasses_.end()) {
                boundClass = own->second;
                continue;
            }
        }
        method->parameters.insert_or_assign(parameter, typeClass);
        method->parameterTypeNames.insert_or_assign(std::move(parameter), std::move(type));
    }
    if (boundClass) {
        // The binding parameter names the entity; the function is reached through its class.
        method->boundTo = boundClass->fullName();
        boundClass->setMethod(std::move(method));
        return;
    }
    auto [it, inserted] = tables_.functions.emplace(name, method.get());
    if (inserted) tables_.ownedMethods.push_back(std::move(method));
}

// readOutline fills the tables from the outline of a document.
void readOutline(Outline& outline, SchemaTables& tables) {
    // The first container of each version in document order; the first version in probe order
    // that has one wins, and containers after the first are ignored.
    std::array<int32_t, VersionCount> containers;
    containers.fill(Outline::None);
    const std::vector<Outline::Element>& elements = outline.elements();
    for (size_t i = 0; i < elements.size(); ++i) {
        const Outline::Element& e = elements[i];
        if (e.kind == Kind::EntityContainer && containers[e.version] == Outline::None)
            containers[e.version] = static_cast<int32_t>(i);
    }
    uint8_t version = NoVersion;
    for (size_t i = 0; i < VersionCount && version == NoVersion; ++i) {
        if (containers[i] != Outline::None) version = static_cast<uint8_t>(i);
    }
    // A well-formed document without what the reader needs says what is missing, as every
    // unreadable body's message does: "Invalid xml: ...".
    if (version == NoVersion) {
        throw Exception(Message::InvalidXml +
                        u": no EntityContainer in a CSDL namespace this "
                        u"reader knows");
    }
    std::vector<int32_t> schemas;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].kind == Kind::Schema && elements[i].version == version)
            schemas.push_back(static_cast<int32_t>(i));
    }
    if (schemas.empty()) {
        throw Exception(Message::InvalidXml +
                        u": no Schema in the EntityContainer's CSDL "
                        u"namespace");
    }

    Reader reader(tables, outline, version);
    const int32_t container = containers[version];
    reader.readAssociations(schemas);
    reader.readEntitySets(container);
    reader.readTypes(schemas);
    reader.enterPrimitives();
    reader.readFunctions(container);
}

// readUtf8 reads the bytes XmlInput made; a refusal carries the document's text as its stack
// trace, which `text` makes only then.
template <typename Text>
void readUtf8(std::string_view bytes, bool decodedText, Text text, SchemaTables& tables) {
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw Exception(Message::InvalidXml, text());
    Outline outline(bytes.size());
    try {
        Xml::XmlInput input(bytes, decodedText);
        Xml::readOutlineEvents(input.utf8(), outline);
    } catch (Xml::DocumentRefused& refused) {
        refused.stacktrace = text();
        throw;
    } catch (Exception& refused) {
        // The input check's refusals; the parser's own failure to start has no text.
        if (refused.message != Message::DomCreation) refused.stacktrace = text();
        throw;
    }
    readOutline(outline, tables);
}

}  // namespace

bool EdmxParser::parse(const std::u16string& text, SchemaTables& tables) {
    // The text is already decoded, so its bytes are UTF-8 whatever the declaration says.
    readUtf8(
        Xml::narrowForParser(text), true, [&] { return text; }, tables);
    return true;
}

bool EdmxParser::parseBytes(std::string_view bytes, SchemaTables& tables) {
    readUtf8(
        bytes, false, [&] { return fromUtf8(bytes); }, tables);
    return true;
}

bool EdmxParser::parseResponse(const HttpResponse& response, SchemaTables& tables) {
    const std::optional<std::string>& raw = response.rawBody;
    if (!raw || raw->empty() || !response.rawIsText || !isExactUtf8(*raw))
        return MetaParser::parseResponse(response, tables);
    // Their text is these bytes read as UTF-8, whatever the declaration says.
    readUtf8(
        *raw, true, [&] { return fromUtf8(*raw); }, tables);
    return true;
}

std::unique_ptr<MetaParser> makeMetaParser() {
    return std::make_unique<EdmxParser>();
}

}  // namespace OData
