/*
 * Exercises OObject, the handle through which a host holds a value: null handles, readings,
 * copying and links. Ownership decides much of the behaviour. A free value belongs to its handle
 * and is cloned when the handle is copied, while an entity tracked by a context is shared by its
 * handles and outlives them. Link changes become operations on the context's pending list, so
 * those tests look at that list and send nothing.
 */
#include <gtest/gtest.h>

#include "FakeComponents.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ValueChanges.h"

namespace OData {
namespace {

using namespace testing;

// A null handle answers like an empty value and does not raise, so a chain such as
// get(0).getProperty() needs no checks on the way.
TEST(OObject, NullHandleAnswersNeutrally) {
    OObject none;
    OObject target(u"x");
    EXPECT_TRUE(none.isNull());
    EXPECT_FALSE(none.isNotNull());
    EXPECT_FALSE(none.toBool());
    EXPECT_EQ(none.toInt(), 0);
    EXPECT_EQ(none.toString(), u"");
    EXPECT_EQ(none.size(), 0);
    EXPECT_TRUE(none.get(0).isNull());
    EXPECT_TRUE(none.getProperty(u"Name").isNull());
    // A null source gives false. A null target on a real entity means something else: it clears
    // the link.
    EXPECT_FALSE(none.link(u"Category", target));
    EXPECT_FALSE(none.unlink(u"Category", target));
    EXPECT_TRUE(none.call(u"Anything").isNull());
    none.setProperty(u"Name", target);  // nothing to change, nothing raised
    EXPECT_TRUE(OObject(none).isNull());
}

TEST(OObject, PrimitiveConstructorsAndReadings) {
    EXPECT_EQ(OObject(u"abc").size(), 3);
    EXPECT_EQ(OObject(std::u16string_view(u"TRUE")).toBool(), true);
    EXPECT_EQ(OObject(true).toString(), u"true");
    EXPECT_EQ(OObject(int32_t{-3}).toInt(), -3);
    // A double reads back with six decimals, so 0.5 does not return as it was written.
    EXPECT_EQ(OObject(0.5).toString(), u"0.500000");
    EXPECT_EQ(static_cast<std::u16string>(OObject(u"t")), u"t");
    // Reading a number stops at the first character that does not belong to it: 12abc gives 12 and
    // no error.
    EXPECT_EQ(static_cast<int32_t>(OObject(u"12abc")), 12);
}

TEST(OObject, GetStopsAtTheEndWithUnsignedIndexes) {
    TestSchema schema;
    OObject list(ODataObject::create(primitiveClass(u"Collection(Edm.String)")));
    ODataObject a{std::u16string_view(u"a")};
    list.value()->append(&a);
    EXPECT_EQ(list.get(0).toString(), u"a");
    EXPECT_TRUE(list.get(1).isNull());
    // As an unsigned index -1 is 4294967295, which must count as past the end and not wrap round
    // to a valid position.
    EXPECT_TRUE(list.get(static_cast<uint32_t>(-1)).isNull());
    OObject entity(ODataObject::create(schema.product));
    // An entity is no list: get(0) gives null although size() is 1, so the size alone does not say
    // that there are items.
    EXPECT_TRUE(entity.get(0).isNull());
    EXPECT_EQ(entity.size(), 1);
}

TEST(OObject, CopiesOfFreeValuesAreIndependent) {
    OObject first(u"text");
    {
        OObject copy(first);
        // Different addresses show that the copy has a value of its own, which is why the change
        // below cannot reach `first`.
        EXPECT_NE(copy.value(), first.value());
        copy.value()->setText(u"changed");
    }
    EXPECT_EQ(first.toString(), u"text");

    // Items and properties come out as copies: changing them changes nothing at the source.
    TestSchema schema;
    OObject product(ODataObject::create(schema.product));
    product.setProperty(u"Name", OObject(u"Chai"));
    OObject name = product.getProperty(u"Name");
    name.value()->setText(u"Tea");
    EXPECT_EQ(product.getProperty(u"Name").toString(), u"Chai");
    // Storing a null handle empties the property; it is not passed over as nothing to do.
    product.setProperty(u"Name", OObject());
    EXPECT_TRUE(product.getProperty(u"Name").isNull());

    OObject moved(std::move(first));
    EXPECT_EQ(moved.toString(), u"text");
    OObject assigned;
    assigned = moved;
    // Assigning a free value clones it, just as the copy constructor does.
    EXPECT_NE(assigned.value(), moved.value());
    EXPECT_EQ(assigned.toString(), u"text");
}

// Over a tracked entity a handle only points. If one of these many handles deleted the entity on
// its way out, the context and the remaining handles would be left with freed memory.
TEST(OObject, HandlesOverATrackedEntityShareItAndNeverDeleteIt) {
    FakeService service;
    service.init();
    ODataObject* entity = service.product(u"Products(1)");
    ODataObject name{std::u16string_view(u"Chai")};
    entity->storeProperty(u"Name", &name);
    {
        OObject handle(entity);
        std::vector<OObject> copies;
        for (int i = 0; i < 1000; ++i) copies.emplace_back(handle);
        for (const auto& copy : copies) ASSERT_EQ(copy.value(), entity);
        for (int i = 0; i < 1000; ++i) {
            // Each round makes and destroys one handle by copy and one by assignment, so both
            // paths are run along with the destructor.
            OObject temporary(copies[static_cast<size_t>(i)]);
            OObject assigned;
            assigned = temporary;
        }
    }
    // Still alive and registered: the sanitizer build would report a use after free here.
    EXPECT_EQ(OObject(entity).getProperty(u"Name").toString(), u"Chai");
    EXPECT_TRUE(service.context->isTracked(entity));
}

TEST(OObject, LinkWithANullTargetClearsAndUnlinkWithANullTargetDoesNothing) {
    FakeService service;
    service.init();
    OObject product(service.product(u"Products(1)"));
    EXPECT_TRUE(product.link(u"Category", OObject()));
    EXPECT_EQ(service.pendingLines(),
              std::vector<std::u16string>{u"DELETE Products(1)/$links/Category"});
    // An unlink has to name its target. Without one it answers true but records nothing, and the
    // count stays at one.
    EXPECT_TRUE(product.unlink(u"Category", OObject()));
    EXPECT_EQ(service.context->pendingOperations().size(), 1u);
    // The result of the value's own operation does not change the answer.
    OObject category(service.context->findOrCreateObject(service.schema().category, u"C1"));
    // Name holds a primitive, so no link is recorded, yet the answer is true: it does not tell
    // whether an operation was added.
    EXPECT_TRUE(product.link(u"Name", category));
    EXPECT_EQ(service.context->pendingOperations().size(), 1u);
}

TEST(OObject, LinksToValuesThatAreNoEntitiesAreRefusedAndRecordNothing) {
    FakeService service;
    service.init();
    ODataObject* entity = service.product(u"Products(1)");
    // A handle deletes the free value it holds, so this stack object goes into the table as a
    // clone.
    ODataObject address{service.schema().address};
    // The text looks like an edit link on purpose; a primitive must not pass for an entity because
    // of it.
    ODataObject* text = new ODataObject(std::u16string_view(u"Categories(1)"));
    ODataObject* collection = ODataObject::create(service.schema().products);
    struct Case {
        const char* what;
        OObject target;
    } cases[] = {
        {"a primitive", OObject(text)},
        {"a primitive without text", OObject(new ODataObject(primitiveClass(u"Edm.String")))},
        {"a complex value", OObject(ODataObject::clone(&address))},
        {"a collection", OObject(collection)},
    };
    OObject product(entity);
    for (const Case& c : cases) {
        // Category leads to one entity and Orders to many, which are linked by different requests,
        // so both have to refuse.
        for (const char* property : {"Category", "Orders"}) {
            std::u16string name = fromUtf8(property);
            EXPECT_FALSE(product.link(name, c.target)) << c.what << " as " << property;
            EXPECT_FALSE(product.unlink(name, c.target)) << c.what << " as " << property;
            // Asked again without the handle, so that the refusal also holds for code that calls
            // Changes directly.
            EXPECT_FALSE(Changes::link(*entity, name, c.target.value())) << c.what;
            EXPECT_FALSE(Changes::unlink(*entity, name, c.target.value())) << c.what;
        }
    }
    EXPECT_TRUE(service.context->pendingOperations().empty());
}

}  // namespace
}  // namespace OData
