/*
 * Runs the public object wrapper against a real context and test schema and checks what a caller
 * sees through it. A wrapper holds nothing, a free value or an entity tracked by the context. Free
 * values are copied with the wrapper, while wrappers of a tracked entity all reach the same one,
 * so disposing a wrapper means something different in each case. Changes made through a wrapper
 * are checked in the context's list of pending operations, which must stay empty when a call had
 * nothing to act on.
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
    // Stores the name as if it had been read from the service, which records no operation, so
    // tests can count pending operations from zero. The edit link is the same whatever identity is
    // passed.
    ODataObject tracked(const std::u16string& identity) {
        OData::ODataObject* value = context.findOrCreateObject(schema.product, identity);
        value->storeProperty(u"Name", OData::OObject(u"Bread").value());
        value->setEditLink(u"Products(1)");
        return ODataObject(OData::OObject(value));
    }

    // Declared before the context so that it is destroyed after it: the tracked entities are
    // created from classes of this schema.
    TestSchema schema;
    OData::ObjectContext context{std::unique_ptr<OData::ComponentFactory>()};
};

TEST_F(PublicObjectTest, NothingAnswersNeutrallyAndNeverFails) {
    ODataObject nothing;
    ODataObject disposed = tracked(u"P1");
    disposed.Dispose();
    // A second Dispose must be harmless and leave the wrapper in the same empty state.
    disposed.Dispose();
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
    EXPECT_TRUE(context.pendingOperations().empty());
}

TEST_F(PublicObjectTest, GetWithANegativeIndexGivesNothing) {
    OData::ODataObject* feed = context.findOrCreateObject(schema.products, u"");
    feed->append(context.findOrCreateObject(schema.product, u"P1"));
    ODataObject items{OData::OObject(feed)};
    ASSERT_EQ(items.Count(), 1);
    EXPECT_TRUE(items.Get(0).IsNotNull());
    EXPECT_TRUE(items.Get(-1).IsNull());
    EXPECT_TRUE(items.Get(1).IsNull());
    // The extreme value catches index checks that negate or subtract, which would overflow here.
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

    // The bytes c3 bc are the UTF-8 form of one non-ASCII letter; the public interface takes and
    // returns UTF-8 while the model works with UTF-16.
    entity.SetProperty("Name", std::string("Rye \xc3\xbc"));
    EXPECT_EQ(name.ToString(), "Bread");
    EXPECT_EQ(entity.GetProperty("Name").ToString(), "Rye \xc3\xbc");
    // The single update comes from SetProperty alone, since filling the entity recorded nothing.
    ASSERT_EQ(context.pendingOperations().size(), 1u);
    EXPECT_EQ(context.pendingOperations().front()->type, OData::OperationType::Update);
}

TEST_F(PublicObjectTest, CopiesOfFreeValuesAreIndependent) {
    ODataObject entity = tracked(u"P1");
    ODataObject copy = entity.GetProperty("Name");
    {
        ODataObject second = copy;
        // Ending the second wrapper must not take the value away from the one it was copied from.
        second.Dispose();
    }
    EXPECT_EQ(copy.ToString(), "Bread");
    ODataObject assigned;
    assigned = copy;
    copy.Dispose();
    EXPECT_EQ(assigned.ToString(), "Bread");
}

TEST_F(PublicObjectTest, DisposingAWrapperOfATrackedEntityLeavesTheEntity) {
    ODataObject first = tracked(u"P1");
    // Both wrappers now refer to one entity owned by the context, so disposing the first only
    // empties that wrapper.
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
    // Sorting by UTF-8 bytes agrees with code-unit order as long as no name contains surrogate
    // pairs.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "Orders"), names.end());
    EXPECT_TRUE(entity.IsNavigationProperty("Orders"));
    EXPECT_FALSE(entity.IsNavigationProperty("Name"));
    EXPECT_FALSE(entity.IsNavigationProperty("NoSuch"));
    EXPECT_EQ(entity.NextLink(), "");
}

TEST_F(PublicObjectTest, UnknownPropertiesAreQuiet) {
    ODataObject entity = tracked(u"P1");
    EXPECT_TRUE(entity.GetProperty("NoSuch").IsNull());
    EXPECT_TRUE(entity.GetProperty("").IsNull());
    // Setting an undeclared or empty name is dropped before an operation is recorded, rather than
    // reported as an error.
    entity.SetProperty("NoSuch", 3);
    entity.SetProperty("", 3);
    EXPECT_TRUE(context.pendingOperations().empty());
}

}  // namespace
}  // namespace Korvath
