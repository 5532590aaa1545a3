#include "metadata/EdmxParser.h"

#include <string_view>
#include <unordered_map>

#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"
#include "xml/XmlDocument.h"

namespace OData {

namespace {

using Xml::XmlNode;

// Element and attribute names of CSDL, and the defaults the reader applies.
namespace Csdl {
inline constexpr std::u16string_view EntityContainer = u"EntityContainer";
inline constexpr std::u16string_view Schema = u"Schema";
inline constexpr std::u16string_view Association = u"Association";
inline constexpr std::u16string_view End = u"End";
inline constexpr std::u16string_view EntitySet = u"EntitySet";
inline constexpr std::u16string_view EntityType = u"EntityType";
inline constexpr std::u16string_view ComplexType = u"ComplexType";
inline constexpr std::u16string_view Key = u"Key";
inline constexpr std::u16string_view Property = u"Property";
inline constexpr std::u16string_view NavigationProperty = u"NavigationProperty";
inline constexpr std::u16string_view FunctionImport = u"FunctionImport";

inline constexpr std::u16string_view Namespace = u"Namespace";
inline constexpr std::u16string_view Name = u"Name";
inline constexpr std::u16string_view Type = u"Type";
inline constexpr std::u16string_view Role = u"Role";
inline constexpr std::u16string_view Multiplicity = u"Multiplicity";
inline constexpr std::u16string_view Action = u"Action";
inline constexpr std::u16string_view Relationship = u"Relationship";
inline constexpr std::u16string_view ReturnType = u"ReturnType";
inline constexpr std::u16string_view IsBindable = u"IsBindable";
inline constexpr std::u16string_view IsSideEffecting = u"IsSideEffecting";
// Looked up as written: found only when the document uses the prefix "m".
inline constexpr std::u16string_view HasStream = u"m:HasStream";
inline constexpr std::u16string_view HttpMethod = u"m:HttpMethod";

inline const std::u16string DefaultHttpMethod = u"POST";
inline const std::u16string StreamType = EdmType::Binary;
}  // namespace Csdl

// The CSDL versions in the order they are tried; the first with an entity container wins.
struct Version {
    std::u16string_view prefix;
    const std::u16string* uri;
};
const Version Versions[] = {{u"EDM_2007_05", &Ns::Csdl2007},
                            {u"EDM_2006_04", &Ns::Csdl2006},
                            {u"EDM_2008_09", &Ns::Csdl2008},
                            {u"EDM_2009_11", &Ns::Csdl2009}};

class Reader {
public:
    Reader(SchemaTables& tables, const std::u16string& csdl) : tables_(tables), csdl_(csdl) {}

    void readAssociations(const std::vector<XmlNode>& schemas);
    void readEntitySets(const XmlNode& container);
    void readTypes(const std::vector<XmlNode>& schemas);
    void enterPrimitives();
    void readFunctions(const XmlNode& container);

private:
    std::unique_ptr<ObjectAssociation> readAssociation(const XmlNode& element,
                                                       const std::u16string& ns);
    std::unique_ptr<ObjectClass> readType(const XmlNode& element, const std::u16string& ns);
    std::unique_ptr<ObjectField> readField(const XmlNode& element, bool navigation);
    void readFunction(const XmlNode& element);
    const ObjectClass* findClass(const std::u16string& name) const;

    SchemaTables& tables_;
    const std::u16string& csdl_;
    // The classes this read created, writable, for filing bound functions.
    std::unordered_map<const ObjectClass*, ObjectClass*> ownClasses_;
    AttributeTable::Builder builder_;
};

template <typename Each>
void lastToFirst(const std::vector<XmlNode>& nodes, Each each) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) each(*it);
}

void Reader::readAssociations(const std::vector<XmlNode>& schemas) {
    // Replaced records stay in the owned storage: values and pending calls may point at them.
    tables_.associations.clear();
    lastToFirst(schemas, [&](const XmlNode& schema) {
        std::u16string ns = schema.requireAttribute(Csdl::Namespace);
        lastToFirst(schema.childElements(csdl_, Csdl::Association), [&](const XmlNode& element) {
            std::unique_ptr<ObjectAssociation> association = readAssociation(element, ns);
            auto [it, inserted] =
                tables_.associations.emplace(association->fullName(), association.get());
            if (inserted) tables_.ownedAssociations.push_back(std::move(association));
        });
    });
}

std::unique_ptr<ObjectAssociation> Reader::readAssociation(const XmlNode& element,
                                                           const std::u16string& ns) {
    auto association =
        std::make_unique<ObjectAssociation>(ns, element.requireAttribute(Csdl::Name));
    lastToFirst(element.childElements(csdl_, Csdl::End), [&](const XmlNode& end) {
        std::u16string role = end.requireAttribute(Csdl::Role);
        association->roleTypes[role] = end.requireAttribute(Csdl::Type);
        association->roleMultiplicities[role] = end.requireAttribute(Csdl::Multiplicity);
        lastToFirst(end.childElements(csdl_), [&](const XmlNode& action) {
            association->roleActions[role] = action.requireAttribute(Csdl::Action);
        });
    });
    return association;
}

void Reader::readEntitySets(const XmlNode& container) {
    tables_.entityTypesBySet.clear();
    tables_.entitySetsByType.clear();
    lastToFirst(container.childElements(csdl_, Csdl::EntitySet), [&](const XmlNode& set) {
        std::u16string name = set.requireAttribute(Csdl::Name);
        std::u16string type = set.requireAttribute(Csdl::EntityType);
        tables_.entityTypesBySet.emplace(name, type);
        tables_.entitySetsByType.emplace(std::move(type), std::move(name));
    });
}

void Reader::readTypes(const std::vector<XmlNode>& schemas) {
    tables_.classes.clear();
    ownClasses_.clear();
    auto enter = [&](std::unique_ptr<ObjectClass> type) {
        if (tables_.classes.count(type->fullName())) return;  // a later definition stays
        auto collection = std::make_unique<ObjectClass>(collectionName(type->fullName()),
                                                        type->isEntity(), type->entitySet(),
                                                        std::vector<std::u16string>(), type.get());
        tables_.classes.emplace(type->fullName(), type.get());
        tables_.classes.emplace(collection->fullName(), collection.get());
        ownClasses_.emplace(type.get(), type.get());
        ownClasses_.emplace(collection.get(), collection.get());
        tables_.ownedClasses.push_back(std::move(type));
        tables_.ownedClasses.push_back(std::move(collection));
    };
    lastToFirst(schemas, [&](const XmlNode& schema) {
        std::u16string ns = schema.requireAttribute(Csdl::Namespace);
        for (std::u16string_view kind : {Csdl::EntityType, Csdl::ComplexType}) {
            lastToFirst(schema.childElements(csdl_, kind),
                        [&](const XmlNode& element) { enter(readType(element, ns)); });
        }
    });
}

std::unique_ptr<ObjectClass> Reader::readType(const XmlNode& element, const std::u16string& ns) {
    std::u16string qualified = ns + u"." + element.requireAttribute(Csdl::Name);
    // Key names in document order; nothing depends on their order, and people reading the
    // schema expect the order the service declared.
    std::vector<std::u16string> keys;
    for (const XmlNode& key : element.childElements(csdl_, Csdl::Key)) {
        for (const XmlNode& ref : key.childElements(csdl_))
            keys.push_back(ref.requireAttribute(Csdl::Name));
    }
    // Every type read is entered, with an empty set when it has none, so the short-name index
    // built from this table knows it.
    std::u16string entitySet;
    auto found = tables_.entitySetsByType.find(qualified);
    if (found == tables_.entitySetsByType.end())
        tables_.entitySetsByType.emplace(qualified, std::u16string());
    else
        entitySet = found->second;
    // A prefixed element name counts as a complex type, as the name is compared as written.
    bool isEntity = element.name() == Csdl::EntityType;
    auto type = std::make_unique<ObjectClass>(std::move(qualified), isEntity, std::move(entitySet),
                                              std::move(keys), nullptr);
    // Last to first, replacing: of two fields with one name the first in the document stays,
    // and a navigation property replaces a property of its name. Each field keeps its place in
    // the document (properties before navigation properties) for output in declared order.
    const std::vector<XmlNode> properties = element.childElements(csdl_, Csdl::Property);
    const std::vector<XmlNode> navigation = element.childElements(csdl_, Csdl::NavigationProperty);
    for (size_t i = properties.size(); i-- > 0;) {
        type->setField(readField(properties[i], false))
            ->setDeclaredPosition(static_cast<uint32_t>(i));
    }
    for (size_t i = navigation.size(); i-- > 0;) {
        type->setField(readField(navigation[i], true))
            ->setDeclaredPosition(static_cast<uint32_t>(properties.size() + i));
    }
    std::optional<std::u16string> hasStream = element.attribute(Csdl::HasStream);
    if (hasStream && isTrue(*hasStream)) {
        type->setField(
            std::make_unique<ObjectField>(StreamField, nullptr,
                                          std::map<std::u16string, std::u16string>{
                                              {std::u16string(Csdl::Type), Csdl::StreamType}}));
    }
    return type;
}

// needed answers an attribute of the table, or raises the missing-attribute error.
std::u16string_view needed(const AttributeTable& attributes, std::u16string_view name) {
    auto it = attributes.find(name);
    if (it == attributes.end()) throw ComError{HResult::Pointer};
    return it->second;
}

// attributesOf: every attribute of an element as written (namespace declarations included,
// as "xmlns" or "xmlns:p"), read straight from the parser's UTF-8 into one table: a schema has
// one table per property, and this is most of the reading.
AttributeTable attributesOf(const XmlNode& element, AttributeTable::Builder& builder) {
    element.collectAttributes(builder);
    return builder.build();
}

std::unique_ptr<ObjectField> Reader::readField(const XmlNode& element, bool navigation) {
    // The table holds every attribute as written, "Name" and "Relationship" among them.
    AttributeTable attributes = attributesOf(element, builder_);
    std::u16string name(needed(attributes, Csdl::Name));
    const ObjectAssociation* association = nullptr;
    if (navigation) {
        auto it = tables_.associations.find(std::u16string(needed(attributes, Csdl::Relationship)));
        if (it != tables_.associations.end()) association = it->second;
    }
    return ObjectField::withTable(std::move(name), association, std::move(attributes));
}

void Reader::enterPrimitives() {
    for (const std::u16string& name : primitiveTypeNames())
        tables_.classes.emplace(name, primitiveClass(name));
}

void Reader::readFunctions(const XmlNode& container) {
    tables_.functions.clear();
    lastToFirst(container.childElements(csdl_, Csdl::FunctionImport),
                [&](const XmlNode& element) { readFunction(element); });
}

const ObjectClass* Reader::findClass(const std::u16string& name) const {
    auto it = tables_.classes.find(name);
    return it == tables_.classes.end() ? nullptr : it->second;
}

bool carriesNothing(const XmlNode& node) {
    switch (node.type()) {
        case Xml::NodeType::Comment:
        case Xml::NodeType::ProcessingInstruction:
            return true;
        case Xml::NodeType::Text:
            return node.text().find_first_not_of(u" \t\r\n") == std::u16string::npos;
        default:
            return false;
    }
}

void Reader::readFunction(const XmlNode& element) {
    std::u16string name = element.requireAttribute(Csdl::Name);
    std::u16string returnType = element.attribute(Csdl::ReturnType).value_or(std::u16string());
    std::u16string httpMethod =
        element.attribute(Csdl::HttpMethod).value_or(Csdl::DefaultHttpMethod);
    bool bindable = isTrue(element.attribute(Csdl::IsBindable).value_or(std::u16string()));
    std::optional<std::u16string> sideEffecting = element.attribute(Csdl::IsSideEffecting);
    // A result of a type without a registry class (Edm.Int16) is read as its text, not lost.
    const ObjectClass* returnClass = returnType.empty() ? nullptr : findClass(returnType);
    if (!returnClass) returnClass = textHeldClass(returnType);
    auto method =
        std::make_unique<ObjectMethod>(name, std::move(httpMethod), !bindable,
                                       !sideEffecting || isTrue(*sideEffecting), returnClass);

    // Every child is a parameter; one without "Name" or "Type" (a Documentation element) stops
    // the read. Comments, processing instructions and the blank text of an element written
    // with an opening and a closing tag carry no schema and are passed over: real services
    // ship both.
    std::vector<XmlNode> children;
    for (const XmlNode& child : element.children()) {
        if (!carriesNothing(child)) children.push_back(child);
    }
    ObjectClass* boundClass = nullptr;
    for (size_t i = children.size(); i-- > 0;) {
        std::u16string parameter = children[i].requireAttribute(Csdl::Name);
        std::u16string type = children[i].requireAttribute(Csdl::Type);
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

// readDocument fills the tables from a loaded document.
void readDocument(Xml::XmlDocument& document, SchemaTables& tables) {
    std::vector<std::pair<std::u16string, std::u16string>> prefixes;
    for (const Version& version : Versions)
        prefixes.emplace_back(std::u16string(version.prefix), *version.uri);
    document.setSelectionNamespaces(prefixes);

    // The probe finds the first container of each version in document order, as
    // "//prefix:EntityContainer" would, in one walk; the first version in probe order that has
    // one wins, and containers after the first are ignored.
    std::vector<std::u16string_view> uris;
    for (const Version& version : Versions) uris.push_back(*version.uri);
    std::vector<XmlNode> containers = document.firstDescendants(uris, Csdl::EntityContainer);
    const std::u16string* csdl = nullptr;
    XmlNode container;
    for (size_t i = 0; i < containers.size() && !container; ++i) {
        container = containers[i];
        csdl = Versions[i].uri;
    }
    // A well-formed document without what the reader needs says what is missing, as every
    // unreadable body's message does: "Invalid xml: ...".
    if (!container) {
        throw Exception(Message::InvalidXml +
                        u": no EntityContainer in a CSDL namespace this "
                        u"reader knows");
    }
    document.setSelectionNamespaces({{u"default", *csdl}});

    std::vector<XmlNode> schemas = document.descendants(*csdl, Csdl::Schema);
    if (schemas.empty()) {
        throw Exception(Message::InvalidXml +
                        u": no Schema in the EntityContainer's CSDL "
                        u"namespace");
    }

    Reader reader(tables, *csdl);
    reader.readAssociations(schemas);
    reader.readEntitySets(container);
    reader.readTypes(schemas);
    reader.enterPrimitives();
    reader.readFunctions(container);
}

}  // namespace

bool EdmxParser::parse(const std::u16string& text, SchemaTables& tables) {
    Xml::XmlDocument document = Xml::loadMetadataDocument(text);
    readDocument(document, tables);
    return true;
}

bool EdmxParser::parseBytes(std::string_view bytes, SchemaTables& tables) {
    Xml::XmlDocument document = Xml::loadMetadataDocumentUtf8(bytes);
    readDocument(document, tables);
    return true;
}

std::unique_ptr<MetaParser> makeMetaParser() {
    return std::make_unique<EdmxParser>();
}

}  // namespace OData
