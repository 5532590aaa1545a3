#include <gtest/gtest.h>

#include "FakeComponents.h"
#include "ODataObjectTestSchema.h"
#include "core/ComponentFactory.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "core/ValueChanges.h"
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

// The registry keeps its note on a value inside the value, so a context must not act on the
// note another context left: deleting through the wrong context (empty, or tracking values of its
// own) leaves the value where it is tracked, found and removable there, and crashes nothing.
TEST_F(ObjectRegistryTest, DeletingAnotherContextsEntityLeavesItTrackedThere) {
    for (int ownValues : {0, 1, 40}) {
        ObjectContext other{std::unique_ptr<ComponentFactory>()};
        ODataObject* entity = other.findOrCreateObject(schema.product, u"http://h/Products(7)");
        entity->setEditLink(u"Products(7)");
        // A second value of that identity, tracked though no identity finds it.
        std::unique_ptr<ODataObject> twin(ODataObject::create(schema.product));
        twin->setIdentity(u"http://h/Products(7)");
        twin->setContext(&other);
        ODataObject* second = twin.release();
        second->setEditLink(u"Products(7)");
        for (int i = 0; i < ownValues; ++i)
            context.findOrCreateObject(schema.product, u"http://h/Products(" +
                                                           std::u16string(1, u'a' + i % 26) + u")" +
                                                           std::u16string(i / 26, u'x'));
        for (ODataObject* value : {entity, second}) {
            OObject handle(value);
            context.deleteObject(handle);
            EXPECT_TRUE(other.isTracked(value)) << ownValues;
        }
        EXPECT_EQ(context.trackedCount(), static_cast<size_t>(ownValues));
        EXPECT_EQ(other.trackedCount(), 2u) << ownValues;
        EXPECT_EQ(other.findOrCreateObject(nullptr, u"http://h/Products(7)"), entity) << ownValues;
        other.detachObject(entity);
        EXPECT_FALSE(other.isTracked(entity)) << ownValues;
        EXPECT_EQ(other.trackedCount(), 1u) << ownValues;
        entity->setContextField(nullptr);
        OObject owner(entity);  // free again: the handle deletes it
    }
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

// Each of two entities holds the other in a navigation slot, as loading both navigation
// properties leaves them; a feed and a pending update hold one of them. The sanitizer build
// proves each value is released once and none is read after; the operation count shows the update
// went too.
TEST(ObjectRegistryCycle, ContextDestructionReleasesValuesThatPointAtEachOther) {
    testing::FakeService service;
    service.init();
    TestSchema& schema = service.schema();
    schema.navigation(schema.category, u"Featured", u"NS.Product", u"0..1");  // the way back

    ODataObject* product = service.product(u"Products(1)");
    product->setLinkTarget(u"Category", u"Products(1)/Category");
    service.script->answers.push_back(
        testing::answerAll(200, u"entity:http://fake:80/svc/Categories(7)"));
    ODataObject* category = Changes::getProperty(*product, u"Category");
    ASSERT_NE(category, nullptr);
    category->setLinkTarget(u"Featured", u"Categories(7)/Featured");
    service.script->answers.push_back(
        testing::answerAll(200, u"entity:http://fake:80/svc/Products(1)"));
    ASSERT_EQ(Changes::getProperty(*category, u"Featured"), product);
    ASSERT_EQ(product->slot(u"Category"), category);

    // A feed holds the product too, and the product a free complex value of its own.
    ODataObject* feed = service.context->findOrCreateObject(schema.products, u"");
    feed->append(product);
    std::unique_ptr<ODataObject> address(ODataObject::create(schema.address));
    ASSERT_TRUE(product->storeProperty(u"Address", address.get()));
    ODataObject name{std::u16string_view(u"Chai")};
    Changes::setProperty(*product, u"Name", &name);
    ASSERT_EQ(service.context->trackedCount(), 3u);
    ASSERT_EQ(service.context->pendingOperations().size(), 1u);
    const int32_t operations = Operation::liveCount();
    service.context.reset();
    EXPECT_EQ(Operation::liveCount(), operations - 1);
}

}  // namespace
}  // namespace OData
