/*
 * Checks how the type model stores attributes, names classes and decides whether a declared type
 * fits a class. Attribute tables are built through a builder and compared with ordinary maps,
 * while the class tests construct small models in place. The primitive classes are instead fetched
 * by full name through primitiveClass, which returns null for a name it does not hold. The
 * Collection(...) wrapper runs through the class tests: it is split off a class's name, added for
 * a navigation field to many, and must agree when types are matched.
 */
#include "model/ObjectClass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace OData {
namespace {

TEST(AttributeTable, LooksUpAndIteratesLikeAMapOfTexts) {
    AttributeTable::Builder builder;
    builder.addUtf8("", "Type", "Edm.String");
    // The literal is split before "e" because a hex escape takes every hex digit that follows, so
    // "\x9fe" would be read as one oversized escape. The prefix and name become the single key
    // sap:label, while an empty prefix adds no colon.
    builder.addUtf8("sap", "label", "Stra\xc3\x9f" "e \xe2\x82\xac");  // non-ASCII UTF-8
    builder.addUtf8("", "Name", "first");
    builder.add(u"Name", u"second");  // of two with one name the last stays
    builder.addUtf8("", "Empty", "");
    AttributeTable table = builder.build();
    const std::map<std::u16string, std::u16string> expected{{u"Empty", u""},
                                                            {u"Name", u"second"},
                                                            {u"Type", u"Edm.String"},
                                                            {u"sap:label", u"Stra\u00dfe \u20ac"}};
    EXPECT_EQ(table, expected);
    EXPECT_EQ(table.size(), 4u);
    auto it = table.find(u"sap:label");
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second, u"Stra\u00dfe \u20ac");
    EXPECT_EQ(table.find(u"label"), table.end());
    // A lookup needs the whole key: neither the part after the prefix nor the beginning of "Name"
    // may match.
    EXPECT_EQ(table.find(u"Nam"), table.end());
    EXPECT_EQ(table.count(u"Empty"), 1u);
    std::vector<std::u16string> names;
    for (const auto& [name, value] : table) names.emplace_back(name);
    // Iteration follows key order, not the order of adding: Type went in first but comes third.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Empty", u"Name", u"Type", u"sap:label"}));

    // The builder starts over; copies and moves keep their texts.
    builder.add(u"Only", u"one");
    AttributeTable second = builder.build();
    EXPECT_EQ(second, (std::map<std::u16string, std::u16string>{{u"Only", u"one"}}));
    AttributeTable copy = table;
    AttributeTable moved = std::move(table);
    // The copy is made before the move, so the moved-from table need not be read here.
    EXPECT_EQ(copy, moved);
    EXPECT_EQ(copy.find(u"Type")->second, u"Edm.String");
    EXPECT_TRUE(AttributeTable().empty());
    EXPECT_EQ(AttributeTable(), (std::map<std::u16string, std::u16string>{}));
    EXPECT_EQ(AttributeTable(expected), expected);
}

TEST(PrimitiveRegistry, HoldsExactlyTheTwentyThreeClassesInOrder) {
    const auto& names = primitiveTypeNames();
    ASSERT_EQ(names.size(), 23u);
    EXPECT_EQ(names.front(), u"Edm.Binary");
    EXPECT_EQ(names.back(), u"Collection(Edm.Time)");
    for (const auto& name : names) EXPECT_NE(primitiveClass(name), nullptr);
    for (auto missing : {u"Edm.Int16", u"Edm.Byte", u"Collection(Edm.Binary)", u"edm.string"}) {
        // Nine units stay inside the shortest literal, u"Edm.Byte", which has eight characters and
        // its terminator. A shorter name in this list would need a smaller count.
        EXPECT_EQ(primitiveClass(missing), nullptr) << std::string(missing, missing + 9);
    }
}

TEST(PrimitiveRegistry, CollectionClassesPointAtTheirElementClass) {
    const ObjectClass* guids = primitiveClass(u"Collection(Edm.Guid)");
    ASSERT_NE(guids, nullptr);
    EXPECT_EQ(guids->namespaceName(), u"Edm");
    EXPECT_EQ(guids->name(), u"Guid");
    EXPECT_TRUE(guids->isCollection());
    // Compares addresses: the element type must be the registry's own Edm.Guid object, not an
    // equal copy.
    EXPECT_EQ(guids->elementType(), primitiveClass(u"Edm.Guid"));
}

TEST(ObjectClass, SplitsFullNames) {
    struct Case {
        std::u16string full, ns, name;
        bool collection;
    } cases[] = {
        {u"A.B.Order", u"A.B", u"Order", false},
        {u"Collection(A.B.Order)", u"A.B", u"Order", true},
        {u"NoDot", u"", u"NoDot", false},
        {u"Collection(NoDot)", u"", u"NoDot", true},
    };
    for (const auto& c : cases) {
        // The namespace ends at the last dot, so A.B.Order gives A.B and Order. The wrapper's
        // closing bracket must not stay in the name.
        ObjectClass cls(c.full, false, u"", {}, nullptr);
        EXPECT_EQ(cls.namespaceName(), c.ns);
        EXPECT_EQ(cls.name(), c.name);
        EXPECT_EQ(cls.isCollection(), c.collection);
    }
}

TEST(ObjectClass, StreamFieldIsNoProperty) {
    ObjectClass photo(u"NS.Photo", true, u"Photos", {u"Id"}, nullptr);
    photo.setField(std::make_unique<ObjectField>(u"Id", nullptr,
                                                 std::map<std::u16string, std::u16string>{
                                                     {u"Name", u"Id"}, {u"Type", u"Edm.Int32"}}));
    photo.setField(std::make_unique<ObjectField>(
        u"$value", nullptr, std::map<std::u16string, std::u16string>{{u"Type", u"Edm.Binary"}}));
    EXPECT_TRUE(photo.hasStream());
    // Although $value was set like Id, it gets no place among the names and no slot, which
    // slotIndex reports as -1.
    EXPECT_EQ(photo.fieldNames(), std::vector<std::u16string>{u"Id"});
    EXPECT_EQ(photo.slotIndex(u"Id"), 0);
    EXPECT_EQ(photo.slotIndex(u"$value"), -1);
}

TEST(ObjectField, NavigationTypeFollowsTheTargetMultiplicity) {
    ObjectAssociation assoc(u"NS", u"Order_Lines");
    assoc.roleTypes[u"Lines"] = u"NS.Line";
    assoc.roleMultiplicities[u"Lines"] = u"*";
    assoc.roleTypes[u"Order"] = u"NS.Order";
    assoc.roleMultiplicities[u"Order"] = u"0..1";
    // ToRole picks the entry in both role maps: Lines leads to NS.Line with "*", hence
    // Collection(NS.Line), whereas "0..1" leaves NS.Order unwrapped.
    ObjectField lines(u"Lines", &assoc, {{u"ToRole", u"Lines"}});
    ObjectField order(u"Order", &assoc, {{u"ToRole", u"Order"}});
    // Without a ToRole no target can be chosen, so the type name is empty, as it is without an
    // association.
    ObjectField broken(u"Broken", &assoc, {});
    ObjectField plain(u"Plain", nullptr, {});
    EXPECT_EQ(lines.typeName(), u"Collection(NS.Line)");
    EXPECT_EQ(order.typeName(), u"NS.Order");
    EXPECT_EQ(broken.typeName(), u"");
    EXPECT_EQ(plain.typeName(), u"");
}

TEST(TypeMatches, PrimitiveNamesBeginWithEdm) {
    ObjectClass address(u"A.B.Address", false, u"", {}, nullptr);
    ObjectClass sampleEdm(u"SampleEdm.Address", false, u"", {}, nullptr);
    struct Case {
        std::u16string declared;
        const ObjectClass* cls;
        bool expected;
    } cases[] = {
        {u"Edm.Int64", primitiveClass(u"Edm.String"), true},
        {u"Collection(Edm.Int32)", primitiveClass(u"Edm.Int32"), false},
        {u"Collection(Edm.Int32)", primitiveClass(u"Collection(Edm.String)"), true},
        {u"A.B.Address", &address, true},
        {u"A.B.Addres", &address, false},
        {u"SampleEdm.Address", primitiveClass(u"Edm.String"), false},
        {u"SampleEdm.Address", &sampleEdm, true},
    };
    // Primitives match one another whatever their type, so Edm.Int64 accepts Edm.String, but only
    // if both or neither are collections. Other names must be equal in full, and "Edm." inside
    // SampleEdm.Address does not make it primitive.
    for (const auto& c : cases) {
        EXPECT_EQ(typeMatches(c.declared, *c.cls), c.expected)
            << std::string(c.declared.begin(), c.declared.end());
    }
}

}  // namespace
}  // namespace OData
