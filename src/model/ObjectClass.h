// Schema records read from a service's metadata: types, properties, associations, function
// imports, and the process-wide registry of primitive classes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/AttributeTable.h"

namespace OData {

class ObjectAssociation;
class ObjectClass;

inline const std::u16string CollectionPrefix = u"Collection(";
inline const std::u16string EdmNamespace = u"Edm";
inline const std::u16string StreamField = u"$value";

// collectionName: "Collection(" + typeName + ")".
std::u16string collectionName(std::u16string_view typeName);

// ObjectField is one declared property. It is a navigation property exactly when
// `association` is set.
class ObjectField {
public:
    ObjectField(std::u16string name, const ObjectAssociation* association,
                std::map<std::u16string, std::u16string> attributes);
    // withTable: a field over an attribute table built already (the metadata reader's way).
    static std::unique_ptr<ObjectField> withTable(std::u16string name,
                                                  const ObjectAssociation* association,
                                                  AttributeTable attributes);

    const std::u16string& name() const { return name_; }
    const ObjectAssociation* association() const { return association_; }
    bool isNavigation() const { return association_ != nullptr; }
    const AttributeTable& attributeTable() const { return attributes_; }
    // attribute: the attribute as written in the metadata, or empty text.
    std::u16string attribute(std::u16string_view qualifiedName) const;
    // typeName: "Type" for a structural property; for a navigation property the type of the
    // "ToRole" end, inside "Collection(...)" when that end's multiplicity is "*". Empty text
    // when the attribute is missing.
    std::u16string typeName() const;

    // The field's place among its type's declarations, for showing the properties in the order
    // the service declared them; fields nobody placed sort after the placed ones.
    static constexpr uint32_t Unplaced = UINT32_MAX;
    uint32_t declaredPosition() const { return declaredPosition_; }
    void setDeclaredPosition(uint32_t position) { declaredPosition_ = position; }

private:
    struct TableTag {};
    ObjectField(TableTag, std::u16string name, const ObjectAssociation* association,
                AttributeTable attributes);

    std::u16string name_;
    const ObjectAssociation* association_;
    AttributeTable attributes_;
    uint32_t declaredPosition_ = Unplaced;
};

// ObjectAssociation is one association; navigation properties refer to it by
// namespace + "." + name.
class ObjectAssociation {
public:
    ObjectAssociation(std::u16string namespaceName, std::u16string name);

    const std::u16string& name() const { return name_; }
    const std::u16string& namespaceName() const { return namespace_; }
    std::u16string fullName() const { return namespace_ + u"." + name_; }
    std::u16string typeOfRole(std::u16string_view role) const;
    std::u16string multiplicityOfRole(std::u16string_view role) const;

    std::map<std::u16string, std::u16string, std::less<>> roleTypes;
    std::map<std::u16string, std::u16string, std::less<>> roleMultiplicities;
    std::map<std::u16string, std::u16string, std::less<>> roleActions;

private:
    std::u16string namespace_;
    std::u16string name_;
};

// ObjectMethod is one function import. A bound one lives in its entity class's methods and
// has no binding parameter in `parameters`.
class ObjectMethod {
public:
    ObjectMethod(std::u16string name, std::u16string httpMethod, bool unbound, bool sideEffecting,
                 const ObjectClass* returnType);

    const std::u16string& name() const { return name_; }
    const std::u16string& httpMethod() const { return httpMethod_; }
    bool unbound() const { return unbound_; }
    bool sideEffecting() const { return sideEffecting_; }
    const ObjectClass* returnType() const { return returnType_; }
    // The declared type text of each parameter, also for types without a class.
    std::map<std::u16string, std::u16string, std::less<>> parameterTypeNames;
    // Parameter name to the class of its declared type (null when that type has no class).
    std::map<std::u16string, const ObjectClass*, std::less<>> parameters;
    // parameterType: the parameter's class, null when absent or without a class.
    const ObjectClass* parameterType(std::u16string_view name) const;
    bool hasParameter(std::u16string_view name) const { return parameters.count(name) != 0; }

    // The entity type a bound function belongs to; empty for service-level functions.
    std::u16string boundTo;

private:
    std::u16string name_;
    std::u16string httpMethod_;
    bool unbound_;
    bool sideEffecting_;
    const ObjectClass* returnType_;
};

// ObjectClass describes a primitive, entity or complex type, or a collection of one of these.
// Classes are built once by the metadata reader and then only read.
class ObjectClass {
public:
    ObjectClass(std::u16string fullName, bool isEntity, std::u16string entitySet,
                std::vector<std::u16string> keyNames, const ObjectClass* elementType);

    const ObjectClass* elementType() const { return elementType_; }
    bool isEntity() const { return isEntity_; }
    const std::u16string& namespaceName() const { return namespace_; }
    const std::u16string& entitySet() const { return entitySet_; }
    const std::u16string& name() const { return name_; }
    const std::u16string& fullName() const { return fullName_; }
    const std::vector<std::u16string>& keyNames() const { return keyNames_; }

    // isCollection: the full name begins with "Collection(" (case-sensitive).
    bool isCollection() const { return isCollection_; }
    // isPrimitive: not a collection and the namespace is exactly "Edm".
    bool isPrimitive() const { return !isCollection_ && namespace_ == EdmNamespace; }
    bool inEdmNamespace() const { return namespace_ == EdmNamespace; }

    // addField files a field under its name, replacing an earlier one; returns the field.
    ObjectField* setField(std::unique_ptr<ObjectField> field);
    const ObjectField* field(std::u16string_view name) const;
    // fieldNames: declared names in code-unit order, names beginning with "$" left out.
    const std::vector<std::u16string>& fieldNames() const {
        ensureSlots();
        return propertyNames_;
    }
    // declaredSlots: the positions in fieldNames in the order the metadata declared the fields
    // (unplaced ones last, in code-unit order), for output that people read.
    const std::vector<uint32_t>& declaredSlots() const {
        ensureSlots();
        return declaredSlots_;
    }
    // slotIndex: the position of a property in fieldNames, or -1.
    int slotIndex(std::u16string_view name) const;
    // The field of each position of fieldNames.
    const ObjectField* fieldAt(size_t slot) const {
        ensureSlots();
        return slotFields_[slot];
    }
    // primitiveClassAt: for a structural property declared with an Edm type the registry (or
    // the text-held classes) knows, that class, which a free value stored there takes; null
    // for every other slot. Worked out once with the slots, as stores run for every property
    // of every entry read.
    const ObjectClass* primitiveClassAt(size_t slot) const {
        ensureSlots();
        return slotPrimitiveClasses_[slot];
    }
    // takesPrimitiveAt: a primitive (any Edm class, not a collection) fits the slot's declared
    // type, as typeMatches would say; worked out with the slots for the same reason.
    bool takesPrimitiveAt(size_t slot) const {
        ensureSlots();
        return slotTakesPrimitive_[slot] != 0;
    }
    // cellOf / slotOfCell: where a slot's value lives in a value's block, and back. Structural
    // slots take the block's cells in slot order; navigation slots, which hold references and
    // mostly nothing, are numbered after them and kept apart (see ODataObject).
    uint32_t cellOf(size_t slot) const {
        ensureSlots();
        return cellOfSlot_[slot];
    }
    uint32_t slotOfCell(size_t cell) const {
        ensureSlots();
        return slotOfCell_[cell];
    }
    // structuralCount: the slots that are no navigation property, the cells of a block.
    uint32_t structuralCount() const {
        ensureSlots();
        return structuralCount_;
    }
    bool hasStream() const { return fields_.count(StreamField) != 0; }
    const std::map<std::u16string, std::unique_ptr<ObjectField>, std::less<>>& fields() const {
        return fields_;
    }

    // textPoolHint / noteTextPool: the bytes of text the last value of this class that finished
    // reading kept in its pool of texts, so that the next one allocates its pool once. Classes
    // of the primitive registry are shared by every thread: relaxed atomics.
    uint32_t textPoolHint() const { return textPoolHint_.load(std::memory_order_relaxed); }
    void noteTextPool(uint32_t bytes) const {
        textPoolHint_.store(bytes, std::memory_order_relaxed);
    }

    void setMethod(std::unique_ptr<ObjectMethod> method);
    const ObjectMethod* method(std::u16string_view name) const;
    const std::map<std::u16string, std::unique_ptr<ObjectMethod>, std::less<>>& methods() const {
        return methods_;
    }

private:
    // The slot order is rebuilt once after the reader has filed every field, not per field.
    void ensureSlots() const {
        if (slotsDirty_) rebuildSlots();
    }
    void rebuildSlots() const;

    const ObjectClass* elementType_;
    bool isEntity_;
    bool isCollection_;
    std::u16string namespace_;
    std::u16string entitySet_;
    std::u16string name_;
    std::u16string fullName_;
    std::vector<std::u16string> keyNames_;
    std::map<std::u16string, std::unique_ptr<ObjectField>, std::less<>> fields_;
    std::map<std::u16string, std::unique_ptr<ObjectMethod>, std::less<>> methods_;
    mutable std::vector<std::u16string> propertyNames_;
    mutable std::vector<const ObjectField*> slotFields_;
    mutable std::vector<uint32_t> declaredSlots_;
    mutable std::vector<const ObjectClass*> slotPrimitiveClasses_;
    mutable std::vector<uint8_t> slotTakesPrimitive_;
    mutable std::vector<uint32_t> cellOfSlot_;
    mutable std::vector<uint32_t> slotOfCell_;
    mutable uint32_t structuralCount_ = 0;
    // Slot positions by the hash of their names (slotIndex), -1 where none is.
    mutable std::vector<int32_t> slotTable_;
    mutable bool slotsDirty_ = false;
    mutable std::atomic<uint32_t> textPoolHint_{0};
};

// typeMatches: does a value of class `c` fit a property declared with type text `declared`?
// A primitive name is one that begins with "Edm.".
bool typeMatches(std::u16string_view declared, const ObjectClass& c);

// innerTypeName: the name inside "Collection(...)", or the whole text.
std::u16string_view innerTypeName(std::u16string_view typeText);

// primitiveClass: the registry class of exactly that name, or null. The registry is built once,
// thread-safely, and lives until the process ends.
const ObjectClass* primitiveClass(std::u16string_view name);
// primitiveTypeNames: the 23 registry names in registry order.
const std::vector<std::u16string>& primitiveTypeNames();
// textHeldClass: for Edm.Byte, Edm.SByte and Edm.Int16 and collections of them, which have no
// registry class, a class of that name whose values are kept as their text (so they read and
// write back unchanged and still say what they are); null for every other name. Built once with
// the registry, never destroyed, and not among primitiveTypeNames.
const ObjectClass* textHeldClass(std::u16string_view name);

// SchemaTables are the five tables the metadata reader fills for a context. Records replaced
// by a later read stay alive in `retired` until the tables are destroyed, because tracked
// values, cached feeds and pending calls may still point at them.
struct SchemaTables {
    std::map<std::u16string, const ObjectClass*> classes;
    std::map<std::u16string, const ObjectMethod*> functions;
    std::map<std::u16string, const ObjectAssociation*> associations;
    std::map<std::u16string, std::u16string> entityTypesBySet;
    std::map<std::u16string, std::u16string> entitySetsByType;

    // Owned records of the current and of every earlier read.
    std::vector<std::unique_ptr<ObjectClass>> ownedClasses;
    std::vector<std::unique_ptr<ObjectMethod>> ownedMethods;
    std::vector<std::unique_ptr<ObjectAssociation>> ownedAssociations;
};

}  // namespace OData
