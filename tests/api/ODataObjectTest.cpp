/*
 * Checks the public Korvath::ODataObject wrapper against the internal OData::ODataObject values it
 * stands for. The tests build entities in an ObjectContext through the fixture, act on them
 * through the wrapper, and then look at what the wrapper returns and at the operations the context
 * has pending. Two kinds of value behave differently here: a tracked entity is shared by its
 * wrappers, while a primitive read from it is a free copy. Setup stores values beneath the
 * wrapper, so a pending operation comes from the wrapper call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ODataObjectTestSchema.h"
#include "core/ComponentFactory.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace Korvath {
namespace {

using OData::testing::TestSchema;

// A context without components: enough to track entities and record changes.
class PublicObjectTest : public ::testing::Test {
protected:
    // Gives a wrapper of the product with this identity, creating the entity when the context has
    // none. The name goes in through storeProperty, which leaves no pending operation; SetProperty
    // on the wrapper would record an Update and spoil the tests that count them.
    ODataObject tracked(const std::u16string& identity) {
        OData::ODataObject* value = context.findOrCreateObject(schema.product, identity);
        value->storeProperty(u"Name", OData::OObject(u"Bread").value());
        value->setEditLink(u"Products(1)");
        return ODataObject(OData::OObject(value));
    }

    // Must stay declared before the context: members are destroyed in reverse order, so the types
    // outlive the context whose entities were created with them.
    TestSchema schema;
    OData::ObjectContext context{std::unique_ptr<OData::ComponentFactory>()};
};

// A wrapper that never held a value and one disposed twice must give the same neutral answers,
// setters included.
TEST_F(PublicObjectTest, NothingAnswersNeutrallyAndNeverFails) {
    ODataObject nothing;
    ODataObject disposed = tracked(u"P1");
    disposed.Dispose();
    disposed.Dispose();
    // Iterates over pointers, so the calls reach the disposed wrapper itself and not a copy of it.
    for (ODataObject* value : {&nothing, &disposed}) {
        EXPECT_TRUE(value->IsNull());
        EXPECT_FALSE(value->IsNotNull());
        EXPECT_EQ(value->Count(), 0);
        EXPECT_EQ(value->ToString(), "");
        EXPECT_EQ(value->ToInt(), 0);
        EXPECT_FALSE(value->ToBoolean());
        EXPECT_TRUE(value->Get(0).IsNull());
        EXPECT_TRUE(value->GetProperty("Name").IsNull());
        EXPECT_FALSE(value->Link("Category", ODataObject()));
        EXPECT_FALSE(value->Unlink("Category", ODataObject()));
        EXPECT_TRUE(value->Call("Anything").IsNull());
        value->SetProperty("Name", std::string("x"));
        value->SetProperty("Name", 1);
        EXPECT_EQ(value->Kind(), ODataKind::Null);
        EXPECT_EQ(value->TypeName(), "");
        EXPECT_TRUE(value->PropertyNames().empty());
        EXPECT_EQ(value->Identity(), "");
    }
    // P1 is still an entity of this context, so a SetProperty that reached it through the disposed
    // wrapper would show up here as an Update.
    EXPECT_TRUE(context.pendingOperations().empty());
}

// With one item, 0 is the sole valid index: 1 is the first past the end, and -1 and INT32_MIN are
// the two ends of the negative range.
TEST_F(PublicObjectTest, GetWithANegativeIndexGivesNothing) {
    OData::ODataObject* feed = context.findOrCreateObject(schema.products, u"");
    feed->append(context.findOrCreateObject(schema.product, u"P1"));
    ODataObject items{OData::OObject(feed)};
    ASSERT_EQ(items.Count(), 1);
    EXPECT_TRUE(items.Get(0).IsNotNull());
    EXPECT_TRUE(items.Get(-1).IsNull());
    EXPECT_TRUE(items.Get(1).IsNull());
    EXPECT_TRUE(items.Get(INT32_MIN).IsNull());
    EXPECT_EQ(items.Kind(), ODataKind::Collection);
    EXPECT_EQ(items.TypeName(), "Collection(NS.Product)");
}

TEST_F(PublicObjectTest, PropertiesComeBackAsCopiesAndSetPropertyChangesTheEntity) {
    ODataObject entity = tracked(u"P1");
    ODataObject name = entity.GetProperty("Name");
    EXPECT_EQ(name.ToString(), "Bread");
    EXPECT_EQ(name.Kind(), ODataKind::Primitive);
    EXPECT_EQ(name.TypeName(), "Edm.String");

    // The wrapper takes and returns UTF-8: \xc3\xbc is one character in two bytes. The name read
    // earlier must keep "Bread", as it is a copy taken before the change.
    entity.SetProperty("Name", std::string("Rye \xc3\xbc"));
    EXPECT_EQ(name.ToString(), "Bread");
    EXPECT_EQ(entity.GetProperty("Name").ToString(), "Rye \xc3\xbc");
    // Exactly one: the setup recorded nothing, and the single SetProperty adds one Update.
    ASSERT_EQ(context.pendingOperations().size(), 1u);
    EXPECT_EQ(context.pendingOperations().front()->type, OData::OperationType::Update);
}

TEST_F(PublicObjectTest, CopiesOfFreeValuesAreIndependent) {
    ODataObject entity = tracked(u"P1");
    ODataObject copy = entity.GetProperty("Name");
    {
        // The inner scope makes both Dispose and the destructor of the second copy run before the
        // first is read again.
        ODataObject second = copy;
        second.Dispose();
    }
    EXPECT_EQ(copy.ToString(), "Bread");
    ODataObject assigned;
    // Assigns to an existing wrapper, a different path from the copy construction above, and then
    // disposes the source.
    assigned = copy;
    copy.Dispose();
    EXPECT_EQ(assigned.ToString(), "Bread");
}

// Unlike a free primitive, the entity belongs to the context; Dispose lets go of one wrapper's
// hold, and the other still reads name, identity and edit link.
TEST_F(PublicObjectTest, DisposingAWrapperOfATrackedEntityLeavesTheEntity) {
    ODataObject first = tracked(u"P1");
    ODataObject second = first;
    first.Dispose();
    EXPECT_EQ(second.GetProperty("Name").ToString(), "Bread");
    EXPECT_EQ(second.Kind(), ODataKind::Entity);
    EXPECT_EQ(second.Identity(), "P1");
    EXPECT_EQ(second.EditLink(), "Products(1)");
}

TEST_F(PublicObjectTest, DescribesAnEntity) {
    ODataObject entity = tracked(u"P1");
    std::vector<std::string> names = entity.PropertyNames();
    // Every declared property, navigation included, in code-unit order.
    std::vector<std::string> declared;
    for (const auto& name : schema.product->fieldNames()) declared.push_back(OData::toUtf8(name));
    EXPECT_EQ(names, declared);
    // std::string compares UTF-8 bytes. That order matches UTF-16 code-unit order except where
    // surrogate pairs meet characters from U+E000 to U+FFFF, so plain ASCII names sort alike in
    // both.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "Orders"), names.end());
    EXPECT_TRUE(entity.IsNavigationProperty("Orders"));
    EXPECT_FALSE(entity.IsNavigationProperty("Name"));
    EXPECT_FALSE(entity.IsNavigationProperty("NoSuch"));
    EXPECT_EQ(entity.NextLink(), "");
}

TEST_F(PublicObjectTest, ReadPrimitiveGivesWhatGetPropertyGives) {
    // The date rows below store into these two properties, so they are declared on the type first.
    TestSchema::field(schema.product, u"Added", u"Edm.DateTime");
    TestSchema::field(schema.product, u"Stamp", u"Edm.DateTimeOffset");
    // Each row is stored once, in each of the forms the value model keeps a text in.
    const struct {
        const char* why;
        std::u16string property;
        std::u16string type;
        std::u16string literal;
        std::string text;  // what ToString gives
    } rows[] = {
        {"Latin-1, inline", u"Name", u"Edm.String", u"Br\u00f6tchen", "Br\xc3\xb6tchen"},
        {"Latin-1, on the heap", u"Name", u"Edm.String", u"\u00c4pfel und Birnen aus dem Garten",
         "\xc3\x84pfel und Birnen aus dem Garten"},
        {"kept as UTF-8", u"Name", u"Edm.String", u"5 \u20ac pro St\u00fcck ohne Versand",
         "5 \xe2\x82\xac pro St\xc3\xbc"
         "ck ohne Versand"},
        {"kept as UTF-16", u"Name", u"Edm.String", u"\u62b9\u8336\u62b9\u8336\u62b9\u8336",
         "\xe6\x8a\xb9\xe8\x8c\xb6\xe6\x8a\xb9\xe8\x8c\xb6\xe6\x8a\xb9\xe8\x8c\xb6"},
        {"a lone surrogate reads as U+FFFD", u"Name", u"Edm.String", u"a\xd800z", "a\xef\xbf\xbdz"},
        {"empty text", u"Name", u"Edm.String", u"", ""},
        {"an integer", u"ID", u"Edm.Int32", u"-42", "-42"},
        {"a date-time is normalised", u"Added", u"Edm.DateTime", u"2021-3-1T8:15:00.5Z",
         "2021-03-01T08:15:00.5Z"},
        {"a date-time in the normal form", u"Stamp", u"Edm.DateTimeOffset",
         u"2021-03-01T08:15:00.25-01:30", "2021-03-01T08:15:00.25-01:30"},
        {"a short offset is padded", u"Stamp", u"Edm.DateTimeOffset", u"2021-03-01T08:15:00+1:00",
         "2021-03-01T08:15:00+01:00"},
        {"a month out of range stays as received", u"Added", u"Edm.DateTime",
         u"2021-13-01T08:15:00Z", "2021-13-01T08:15:00Z"},
        {"an offset after Z stays as received", u"Stamp", u"Edm.DateTimeOffset",
         u"2021-03-01T08:15:00Z+01:00", "2021-03-01T08:15:00Z+01:00"},
    };
    // One buffer serves all rows, so each read must replace what the last one left: the empty-text
    // row follows "a\xef\xbf\xbdz" and has to come back empty.
    ODataPrimitiveText read{"kept", "kept"};
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A new identity per row (P1, P2 and so on) gives a new entity; a repeated one would find
        // the entity of an earlier row.
        const ODataObject entity = tracked(u"P" + OData::fromUtf8(std::to_string(++number)));
        OData::ODataObject value(OData::primitiveClass(row.type));
        value.setText(row.literal);
        ASSERT_TRUE(entity.GetCurrentObject()->value()->storeProperty(row.property, &value));
        const std::string name = OData::toUtf8(row.property);
        ASSERT_TRUE(entity.ReadPrimitive(name, read));
        const ODataObject copy = entity.GetProperty(name);
        // The first check pins the expected text; the second alone would pass if both ways of
        // reading were wrong alike.
        EXPECT_EQ(read.text, row.text);
        EXPECT_EQ(read.text, copy.ToString());
        EXPECT_EQ(read.typeName, copy.TypeName());
    }

    // Anything but a primitive with a value is refused and leaves the buffers alone.
    ODataObject entity = tracked(u"P0");
    OData::ODataObject address(schema.address);
    ASSERT_TRUE(address.storeProperty(u"City", OData::OObject(u"Lyon").value()));
    ASSERT_TRUE(entity.GetCurrentObject()->value()->storeProperty(u"Address", &address));
    // Makes sure the address really is there, so that its refusal below is due to its kind and not
    // to a missing value.
    ASSERT_EQ(entity.GetProperty("Address").Kind(), ODataKind::Complex);
    const ODataObject name = entity.GetProperty("Name");
    // Restores the marker text, since the last row left its own value in the buffers.
    read = {"kept", "kept"};
    for (const auto& [owner, property] : std::vector<std::pair<const ODataObject*, std::string>>{
             {&entity, "Rating"},    // null
             {&entity, "Address"},   // complex
             {&entity, "Category"},  // navigation
             {&entity, "NoSuch"},
             {&name, "Name"},  // a primitive has no properties
         }) {
        // A refusal shows in the return value alone; the caller's buffers keep both markers.
        EXPECT_FALSE(owner->ReadPrimitive(property, read)) << property;
        EXPECT_EQ(read.typeName, "kept");
        EXPECT_EQ(read.text, "kept");
    }
    EXPECT_FALSE(ODataObject().ReadPrimitive("Name", read));
}

// An unknown or empty name reads as null, and setting it is dropped without an error or a pending
// operation.
TEST_F(PublicObjectTest, UnknownPropertiesAreQuiet) {
    ODataObject entity = tracked(u"P1");
    EXPECT_TRUE(entity.GetProperty("NoSuch").IsNull());
    EXPECT_TRUE(entity.GetProperty("").IsNull());
    entity.SetProperty("NoSuch", 3);
    entity.SetProperty("", 3);
    EXPECT_TRUE(context.pendingOperations().empty());
}

}  // namespace
}  // namespace Korvath
