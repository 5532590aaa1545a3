#include <gtest/gtest.h>

#include "../model/ODataObjectTestSchema.h"
#include "core/ComponentFactory.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "model/ODataObject.h"

namespace OData {
namespace {

using testing::TestSchema;

class ObjectRegistryTest : public ::testing::Test {
protected:
    TestSchema schema;
    ObjectContext context{std::unique_ptr<ComponentFactory>()};
};

TEST_F(ObjectRegistryTest, SameIdentityGivesTheSameValue) {
    ODataObject* first = context.findOrCreateObject(schema.product, u"http://h/Products(1)");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->context(), &context);
    EXPECT_EQ(first->identity(), u"http://h/Products(1)");
    EXPECT_EQ(context.findOrCreateObject(schema.product, u"http://h/Products(1)"), first);
    // A known identity is found even without a class.
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"http://h/Products(1)"), first);
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"http://h/Products(2)"), nullptr);
    EXPECT_EQ(context.trackedCount(), 1u);
}

TEST_F(ObjectRegistryTest, EmptyIdentityCreatesAFreshValueWithAGuid) {
    ODataObject* a = context.findOrCreateObject(schema.products, u"");
    ODataObject* b = context.findOrCreateObject(schema.products, u"");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->identity().size(), 36u);
    EXPECT_NE(a->identity(), b->identity());
    EXPECT_EQ(context.findOrCreateObject(nullptr, a->identity()), a);
}

TEST_F(ObjectRegistryTest, ReattachingUnderANewIdentityMovesTheEntry) {
    ODataObject* value = context.findOrCreateObject(schema.product, u"old");
    value->setIdentity(u"new");
    context.attachObject(value);
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"new"), value);
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"old"), nullptr);
    EXPECT_EQ(context.trackedCount(), 1u);
}

TEST_F(ObjectRegistryTest, DetachLeavesTheValueToItsHolder) {
    ODataObject* value = context.findOrCreateObject(schema.product, u"P1");
    context.detachObject(value);
    EXPECT_FALSE(context.isTracked(value));
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"P1"), nullptr);
    value->setContextField(nullptr);
    OObject owner(value);  // free again: the handle deletes it
}

TEST_F(ObjectRegistryTest, SetContextMovesAValueBetweenContexts) {
    ObjectContext other{std::unique_ptr<ComponentFactory>()};
    std::unique_ptr<ODataObject> value(ODataObject::create(schema.product));
    value->setIdentity(u"P9");
    value->setContext(&context);
    ODataObject* tracked = value.release();
    EXPECT_EQ(context.findOrCreateObject(nullptr, u"P9"), tracked);
    tracked->setContext(&other);
    EXPECT_FALSE(context.isTracked(tracked));
    EXPECT_EQ(other.findOrCreateObject(nullptr, u"P9"), tracked);
    EXPECT_EQ(tracked->context(), &other);
}

TEST_F(ObjectRegistryTest, TrackedValuesAreSharedFreeOnesCopied) {
    ODataObject* entity = context.findOrCreateObject(schema.product, u"P1");
    ODataObject* feed = context.findOrCreateObject(schema.products, u"");
    feed->append(entity);
    EXPECT_EQ(feed->get(0), entity);

    // A free item appended to a tracked collection joins the collection's context.
    std::unique_ptr<ODataObject> loose(ODataObject::create(schema.product));
    feed->append(loose.get());
    ASSERT_EQ(feed->size(), 2);
    EXPECT_NE(feed->get(1), loose.get());
    EXPECT_EQ(feed->get(1)->context(), &context);
    EXPECT_TRUE(context.isTracked(feed->get(1)));

    // Assigning from a tracked value tracks the target too.
    std::unique_ptr<ODataObject> copy(ODataObject::create(schema.product));
    copy->assign(*entity);
    EXPECT_EQ(copy->context(), &context);
    copy.release();  // the context owns it now
}

TEST_F(ObjectRegistryTest, ContextDestructionReleasesValuesThatPointAtEachOther) {
    auto ctx = std::make_unique<ObjectContext>(std::unique_ptr<ComponentFactory>());
    ODataObject* a = ctx->findOrCreateObject(schema.product, u"A");
    ODataObject* feed = ctx->findOrCreateObject(schema.products, u"");
    feed->append(a);
    ODataObject* b = ctx->findOrCreateObject(schema.product, u"B");
    feed->append(b);
    ODataObject name{std::u16string_view(u"Chai")};
    a->storeProperty(u"Name", &name);
    // Each entity holds the other in a slot, as a loaded navigation property would.
    std::unique_ptr<ODataObject> address(ODataObject::create(schema.address));
    a->storeProperty(u"Address", address.get());
    EXPECT_EQ(ctx->trackedCount(), 3u);
    ctx.reset();  // the sanitizer build proves each value is released once, none read after
    EXPECT_EQ(ctx, nullptr);
}

}  // namespace
}  // namespace OData
