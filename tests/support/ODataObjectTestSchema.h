// A small hand-built schema for the value-model and context tests: products with a complex
// address, a to-one category and to-many orders, as a metadata reader would record them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/ObjectClass.h"

namespace OData::testing {

// Holds schema records in the same SchemaTables form that a context uses, together with raw
// pointers to the classes a test asks for by name. The tables own the classes and associations,
// and the pointers only refer to them, so they stay usable only while their owner lives: this
// object first, then the target of moveInto.
struct TestSchema {
    SchemaTables tables;
    ObjectClass* product = nullptr;
    ObjectClass* category = nullptr;
    ObjectClass* order = nullptr;
    ObjectClass* address = nullptr;
    ObjectClass* products = nullptr;      // Collection(NS.Product)
    ObjectClass* orders = nullptr;        // Collection(NS.Order)
    ObjectClass* otherProduct = nullptr;  // Other.Product: same short name, other namespace

    // The entry in classes is keyed by the full name as given, so NS.Product and Other.Product
    // stay apart. The returned pointer survives later calls: when the owner list grows, it moves
    // the unique_ptrs and not the objects behind them.
    ObjectClass* add(const std::u16string& name, bool entity, const std::u16string& set,
                     const ObjectClass* element = nullptr) {
        tables.ownedClasses.push_back(std::make_unique<ObjectClass>(
            name, entity, set,
            entity ? std::vector<std::u16string>{u"ID"} : std::vector<std::u16string>{}, element));
        ObjectClass* c = tables.ownedClasses.back().get();
        tables.classes[name] = c;
        // Collections get no entry in the two entity set maps. A complex type such as NS.Address
        // is entered in entitySetsByType with an empty set name, but not in the reverse map, where
        // all such types would share one empty key.
        if (!c->isCollection()) {
            tables.entitySetsByType[name] = set;
            if (!set.empty()) tables.entityTypesBySet[set] = name;
        }
        return c;
    }

    // The type is recorded only as text and is not looked up here, so a field may name a type
    // before it is added. The null second argument marks a field without an association.
    static void field(ObjectClass* c, const std::u16string& name, const std::u16string& type) {
        c->setField(std::make_unique<ObjectField>(
            name, nullptr,
            std::map<std::u16string, std::u16string>{{u"Name", name}, {u"Type", type}}));
    }

    void navigation(ObjectClass* c, const std::u16string& name, const std::u16string& target,
                    const std::u16string& multiplicity) {
        // The association's name joins the class name and the navigation's name. Category and
        // Backup both lead to NS.Category and still get separate associations, one ending in
        // _Category and one in _Backup.
        std::u16string assocName = c->name();
        assocName.push_back(u'_');
        assocName.append(name);
        auto assoc = std::make_unique<ObjectAssociation>(u"NS", assocName);
        assoc->roleTypes.emplace(u"From", c->fullName());
        assoc->roleMultiplicities.emplace(u"From", std::u16string(1, u'1'));
        assoc->roleTypes.emplace(name, target);
        assoc->roleMultiplicities.emplace(name, multiplicity);
        c->setField(std::make_unique<ObjectField>(
            name, assoc.get(),
            std::map<std::u16string, std::u16string>{
                {u"Name", name}, {u"FromRole", u"From"}, {u"ToRole", name}}));
        // The field and the table take the raw pointer while assoc still owns the object.
        // Ownership moves last, because assoc.get() is null after the move.
        tables.associations[assoc->fullName()] = assoc.get();
        tables.ownedAssociations.push_back(std::move(assoc));
    }

    // moveInto hands every record to `target` (as a metadata reader fills a context's tables);
    // the class pointers above stay valid as long as `target` lives.
    void moveInto(SchemaTables& target) {
        // The lookup maps are copied and the owners moved, so each raw pointer in the target
        // refers to an object the target now owns. A name the target already has is overwritten
        // with the record from here.
        for (auto& [k, v] : tables.classes) target.classes[k] = v;
        for (auto& [k, v] : tables.functions) target.functions[k] = v;
        for (auto& [k, v] : tables.associations) target.associations[k] = v;
        for (auto& [k, v] : tables.entityTypesBySet) target.entityTypesBySet[k] = v;
        for (auto& [k, v] : tables.entitySetsByType) target.entitySetsByType[k] = v;
        for (auto& c : tables.ownedClasses) target.ownedClasses.push_back(std::move(c));
        for (auto& m : tables.ownedMethods) target.ownedMethods.push_back(std::move(m));
        for (auto& a : tables.ownedAssociations) target.ownedAssociations.push_back(std::move(a));
        // Fresh tables drop the raw pointers and the emptied owners left behind, so nothing here
        // refers to objects that another holder may delete.
        tables = SchemaTables();
    }

    // function adds a function import (bound to `boundTo` when given) with Edm parameters.
    ObjectMethod* function(const std::u16string& name, const std::u16string& httpMethod,
                           const ObjectClass* returns,
                           std::map<std::u16string, std::u16string> parameterTypes,
                           ObjectClass* boundTo = nullptr) {
        auto method =
            std::make_unique<ObjectMethod>(name, httpMethod, boundTo == nullptr, true, returns);
        for (auto& [param, type] : parameterTypes) {
            method->parameterTypeNames[param] = type;
            method->parameters[param] = primitiveClass(type);
        }
        ObjectMethod* raw = method.get();
        // A bound function is owned by its class and is not entered in tables.functions, so it
        // travels with the class in moveInto. An unbound one is found by name there and owned by
        // ownedMethods. The raw pointer is taken beforehand, since both branches give the
        // unique_ptr away.
        if (boundTo) {
            method->boundTo = boundTo->fullName();
            boundTo->setMethod(std::move(method));
        } else {
            tables.functions[name] = raw;
            tables.ownedMethods.push_back(std::move(method));
        }
        return raw;
    }

    TestSchema() {
        address = add(u"NS.Address", false, u"");
        field(address, u"City", u"Edm.String");
        field(address, u"Street", u"Edm.String");

        category = add(u"NS.Category", true, u"Categories");
        field(category, u"ID", u"Edm.Int32");
        field(category, u"Name", u"Edm.String");

        order = add(u"NS.Order", true, u"Orders");
        field(order, u"ID", u"Edm.Int32");

        product = add(u"NS.Product", true, u"Products");
        field(product, u"ID", u"Edm.Int32");
        field(product, u"Name", u"Edm.String");
        field(product, u"Rating", u"Edm.Int64");
        field(product, u"Small", u"Edm.Int16");
        field(product, u"Tags", u"Collection(Edm.String)");
        field(product, u"Address", u"NS.Address");
        field(product, u"$value", u"Edm.Binary");
        navigation(product, u"Category", u"NS.Category", u"0..1");
        navigation(product, u"Backup", u"NS.Category", u"0..1");
        navigation(product, u"Orders", u"NS.Order", u"*");

        // Collections come after their element classes because add takes the element as a pointer,
        // which would still be null earlier. Navigation targets are text and need no such order.
        products = add(u"Collection(NS.Product)", false, u"", product);
        orders = add(u"Collection(NS.Order)", false, u"", order);

        otherProduct = add(u"Other.Product", true, u"OtherProducts");
        field(otherProduct, u"ID", u"Edm.Int32");
    }
};

}  // namespace OData::testing
