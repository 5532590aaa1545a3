/*
 * Builds the sample service's data model and answers lookups by name in it. buildSampleModel
 * describes each entity type in a local object, hands it to the model, which keeps a heap copy,
 * and then ties entity sets to the returned pointers. Types, sets and associations refer to each
 * other partly by pointer and partly by name, so the order of the building steps and the spelling
 * of the names both matter. The lookups are linear scans that return null or -1 for an unknown
 * name, and leave it to the caller to turn that into an error.
 */
#include "Model.h"

#include "WireNames.h"

namespace Sample {

int ComplexType::indexOf(const std::string& property) const {
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == property) return static_cast<int>(i);
    return -1;
}

// The result is more than a yes or no: Request stores it in Target::propertyPath and uses it as
// the position in an entity's values. The order of properties therefore has to match the order in
// which values are stored.
int EntityType::indexOf(const std::string& property) const {
    for (std::size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == property) return static_cast<int>(i);
    return -1;
}

// The pointer leads into the navigation vector, so it holds only while that vector is not changed.
const NavigationProperty* EntityType::navigationNamed(const std::string& n) const {
    for (const auto& nav : navigation)
        if (nav.name == n) return &nav;
    return nullptr;
}

std::string EntityType::fullName() const {
    return std::string(Wire::kModelNamespace) + "." + name;
}

Model::~Model() {
    for (auto* t : complexTypes) delete t;
    for (auto* t : entityTypes) delete t;
}

// Each type gets its own heap object, so the returned pointer stays good when the vector of
// pointers grows. The model deletes it in its destructor; callers must not.
ComplexType* Model::addComplexType(ComplexType type) {
    complexTypes.push_back(new ComplexType(std::move(type)));
    return complexTypes.back();
}

EntityType* Model::addEntityType(EntityType type) {
    entityTypes.push_back(new EntityType(std::move(type)));
    return entityTypes.back();
}

// The address is that of the element in entitySets, and callers compare such addresses to tell
// sets apart. Adding a set later could move the elements and leave old pointers dangling.
const EntitySet* Model::entitySet(const std::string& name) const {
    for (const auto& s : entitySets)
        if (s.name == name) return &s;
    return nullptr;
}

const ComplexType* Model::complexType(const std::string& name) const {
    // Both the bare name and the name qualified with the model namespace match, so "Address" finds
    // the same type as the namespace followed by ".Address".
    for (const auto* t : complexTypes)
        if (t->name == name || std::string(Wire::kModelNamespace) + "." + t->name == name) return t;
    return nullptr;
}

namespace {

// The complex pointer is left null here, so a property of type Complex has to be written out as a
// Property, as the supplier's Address is.
Property prop(std::string name, EdmType type, bool nullable, std::string facets = "") {
    return Property{std::move(name), type, nullable, nullptr, std::move(facets)};
}

NavigationProperty nav(std::string name, std::string target, bool toMany, std::string partner,
                       std::string association, std::string from, std::string to) {
    return NavigationProperty{std::move(name),    std::move(target),      toMany,
                              std::move(partner), std::move(association), std::move(from),
                              std::move(to)};
}

const char* kText50 = "MaxLength=\"50\" FixedLength=\"false\" Unicode=\"true\"";
const char* kTextMax = "MaxLength=\"Max\" FixedLength=\"false\" Unicode=\"true\"";

}  // namespace

void buildSampleModel(Model& model) {
    // The address type comes first because the supplier's Address property keeps this pointer, and
    // paths such as Address/City are resolved through it.
    ComplexType* address =
        model.addComplexType(ComplexType{"Address",
                                         {prop("Street", EdmType::String, true, kTextMax),
                                          prop("City", EdmType::String, true, kText50),
                                          prop("Region", EdmType::String, true, kText50),
                                          prop("PostalCode", EdmType::String, true, kText50),
                                          prop("Country", EdmType::String, true, kText50)}});

    EntityType category{"Category", "CategoryID", {}, {}, false};
    category.properties = {prop("CategoryID", EdmType::Int32, false),
                           prop("Name", EdmType::String, false, kText50),
                           prop("Description", EdmType::String, true, kTextMax)};
    category.navigation = {nav("Products", "Products", true, "Category", "Category_Products",
                               "Category_Products_Source", "Category_Products_Target")};

    EntityType product{"Product", "ProductID", {}, {}, false};
    product.properties = {
        prop("ProductID", EdmType::Int32, false),
        prop("Name", EdmType::String, false, kText50),
        prop("Description", EdmType::String, true, kTextMax),
        prop("ReleaseDate", EdmType::DateTime, false),
        prop("DiscontinuedDate", EdmType::DateTime, true),
        prop("Rating", EdmType::Int32, false),
        prop("Price", EdmType::Decimal, false, "Precision=\"18\" Scale=\"2\""),
        prop("InStock", EdmType::Boolean, false),
        prop("UnitsInStock", EdmType::Int16, false),
        prop("Weight", EdmType::Double, true),
        prop("Volume", EdmType::Single, true),
        prop("Barcode", EdmType::Int64, true),
        prop("Sku", EdmType::Guid, false),
        prop("Thumbnail", EdmType::Binary, true, "MaxLength=\"Max\" FixedLength=\"false\""),
        prop("LastModified", EdmType::DateTimeOffset, false),
        prop("ShelfLife", EdmType::Time, true),
    };
    // These are the other ends of the Products properties on category and supplier: the
    // association name is the same, and the from and to roles are swapped. Partner must name the
    // property on the other end, since to-many collections are computed by reading the partner
    // link of each row.
    product.navigation = {nav("Category", "Categories", false, "Products", "Category_Products",
                              "Category_Products_Target", "Category_Products_Source"),
                          nav("Supplier", "Suppliers", false, "Products", "Supplier_Products",
                              "Supplier_Products_Target", "Supplier_Products_Source")};

    EntityType supplier{"Supplier", "SupplierID", {}, {}, false};
    supplier.properties = {prop("SupplierID", EdmType::Int32, false),
                           prop("Name", EdmType::String, false, kText50),
                           Property{"Address", EdmType::Complex, false, address, ""},
                           prop("Phone", EdmType::String, true, kText50)};
    supplier.concurrency = true;
    supplier.navigation = {nav("Products", "Products", true, "Supplier", "Supplier_Products",
                               "Supplier_Products_Source", "Supplier_Products_Target")};

    EntityType picture{"Picture", "PictureID", {}, {}, true};
    picture.properties = {
        prop("PictureID", EdmType::Int32, false), prop("Name", EdmType::String, false, kText50),
        prop("Width", EdmType::Int32, false), prop("Height", EdmType::Int32, false)};

    // The local objects are moved from here, so later code must use the returned pointers. The
    // sets below need those pointers, which is why the types are added first.
    const EntityType* c = model.addEntityType(std::move(category));
    const EntityType* p = model.addEntityType(std::move(product));
    const EntityType* s = model.addEntityType(std::move(supplier));
    const EntityType* pic = model.addEntityType(std::move(picture));
    // Every targetSet used in a navigation property above has to appear here, because path
    // resolution dereferences the set it looks up by that name.
    model.entitySets = {{"Categories", c, false},
                        {"Products", p, false},
                        {"Suppliers", s, false},
                        {"Pictures", pic, false}};
    model.associations = {
        {"Category_Products", "Category", "Category_Products_Source", "0..1", "Categories",
         "Product", "Category_Products_Target", "*", "Products"},
        {"Supplier_Products", "Supplier", "Supplier_Products_Source", "0..1", "Suppliers",
         "Product", "Supplier_Products_Target", "*", "Products"},
    };
}

}  // namespace Sample
