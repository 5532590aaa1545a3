#include <gtest/gtest.h>

#include <string>

#include "ODataObjectTestSchema.h"
#include "Utf16Text.h"
#include "core/ComponentFactory.h"
#include "core/ObjectContext.h"
#include "core/ValueChanges.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {
namespace {

using testing::TestSchema;

using Testing::u8;

// Builds a value of a named primitive class, which the typed constructors cannot do because they
// fix the class themselves, such as Edm.Boolean for a bool. The caller owns the result.
std::unique_ptr<ODataObject> primitive(std::u16string_view type, std::u16string_view text) {
    std::unique_ptr<ODataObject> value(ODataObject::create(primitiveClass(type)));
    value->setText(text);
    return value;
}

class ODataObjectTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and destroys it after the test body, so the
    // classes in the schema outlive the values that are local to a test and point to them.
    TestSchema schema;
};

// Separates three questions about a property: whether the class declares it (hasSlot), whether a
// value is held (slot) and whether it has been read or set (isPresent). A new entity answers yes
// only to the first.
TEST_F(ODataObjectTest, NewEntityHasOneEmptySlotPerDeclaredPropertyAndEmptyLinks) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    EXPECT_EQ(p->kind(), ValueKind::Entity);
    EXPECT_TRUE(p->isFree());
    std::vector<std::u16string> expected{u"Address", u"Backup", u"Category", u"ID",  u"Name",
                                         u"Orders",  u"Rating", u"Small",    u"Tags"};
    EXPECT_EQ(p->propertyNames(), expected);
    for (const auto& name : expected) {
        EXPECT_TRUE(p->hasSlot(name)) << u8(name);
        EXPECT_EQ(p->slot(name), nullptr);
        EXPECT_FALSE(p->isPresent(name));
    }
    EXPECT_FALSE(p->hasSlot(u"$value"));
    EXPECT_FALSE(p->hasSlot(u"Missing"));
    EXPECT_TRUE(p->links().empty());
    p->setLinkTarget(u"Category", u"Products(1)/Category");
    // A target for something other than a navigation property is dropped without an error, which
    // is why two links are counted below although three were set.
    p->setLinkTarget(u"ID", u"not a navigation property");
    p->setLinkTarget(MediaLinkKey, u"Products(1)/$value");
    EXPECT_EQ(p->linkOf(u"Category"), u"Products(1)/Category");
    EXPECT_EQ(p->linkOf(u"ID"), u"");
    EXPECT_EQ(p->links().size(), 2u);
    EXPECT_EQ(p->links().at(u"$value"), u"Products(1)/$value");
}

// Link targets that follow from the edit link are kept as that relation rather than as text;
// whatever the edit link does afterwards, each target reads back exactly as it was set.
TEST_F(ODataObjectTest, LinkTargetsReadBackAsSetWhateverTheEditLinkDoes) {
    // The cases are near misses of "Products(1)/Category", the only form that equals edit link,
    // slash and property name. Taking one of the others for that relation would change its text on
    // reading.
    struct Case {
        const char* what;
        std::u16string_view href;
    } cases[] = {
        {"the edit link's own form", u"Products(1)/Category"},
        {"another address", u"Categories(7)"},
        {"the edit link without the slash", u"Products(1)Category"},
        {"a longer edit link", u"Products(10)/Category"},
        {"another property's name", u"Products(1)/Orders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
        p->setEditLink(u"Products(1)");
        p->setLinkTarget(u"Category", c.href);
        EXPECT_EQ(p->linkOf(u"Category"), c.href);
        EXPECT_EQ(p->links().at(u"Category"), c.href);
        // A link that was not set must stay empty, not be made up from the edit link as
        // "Products(1)/Orders".
        EXPECT_EQ(p->linkOf(u"Orders"), u"");
        // The copy starts without an edit link, so a target kept as a relation has nothing left to
        // be derived from there. It must still read as the full text.
        std::unique_ptr<ODataObject> copy(ODataObject::clone(p.get()));
        EXPECT_EQ(copy->editLink(), u"");
        EXPECT_EQ(copy->linkOf(u"Category"), c.href);
        // A target still tied to the edit link would now read "Products(2)/Category", so the old
        // text has to be fixed before the edit link changes.
        p->setEditLink(u"Products(2)");
        EXPECT_EQ(p->linkOf(u"Category"), c.href);
        // An empty target removes the entry altogether; it does not leave an empty one in links().
        p->setLinkTarget(u"Category", u"");
        EXPECT_EQ(p->linkOf(u"Category"), u"");
        EXPECT_EQ(p->links().count(u"Category"), 0u);
    }
    // Read again: the same edit link keeps the relation, a target set anew replaces it.
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    p->setEditLink(u"Products(1)");
    p->setLinkTarget(u"Category", u"Products(1)/Category");
    p->setEditLink(u"Products(1)");
    EXPECT_EQ(p->linkOf(u"Category"), u"Products(1)/Category");
    // The relation set above must be forgotten here. If it lingered, the edit link set next would
    // turn the target into "Products(5)/Category".
    p->setLinkTarget(u"Category", u"Categories(3)");
    p->setEditLink(u"Products(5)");
    p->setLinkTarget(u"Orders", u"Products(5)/Orders");
    EXPECT_EQ(p->linkOf(u"Category"), u"Categories(3)");
    EXPECT_EQ(p->linkOf(u"Orders"), u"Products(5)/Orders");
    EXPECT_EQ(p->links().size(), 2u);
}

// The kind depends on the class alone, as no value is filled here. Collections of entities and of
// primitives share one kind.
TEST_F(ODataObjectTest, KindsComeFromTheClass) {
    struct Case {
        const ObjectClass* cls;
        ValueKind kind;
    } cases[] = {{schema.product, ValueKind::Entity},
                 {schema.address, ValueKind::Complex},
                 {schema.products, ValueKind::Collection},
                 {primitiveClass(u"Collection(Edm.Int32)"), ValueKind::Collection},
                 {primitiveClass(u"Edm.Guid"), ValueKind::Primitive}};
    for (const auto& c : cases) {
        std::unique_ptr<ODataObject> v(ODataObject::create(c.cls));
        EXPECT_EQ(v->kind(), c.kind) << u8(c.cls->fullName());
    }
}

TEST_F(ODataObjectTest, CollectionItemsStayInAppendOrder) {
    std::unique_ptr<ODataObject> list(
        ODataObject::create(primitiveClass(u"Collection(Edm.Int32)")));
    // Twelve items give index 10, which tells numeric order from text order: sorted as text, "10"
    // would come before "2". Index 10 must hold 10 * 10 = 100 and index 2 must hold 20.
    for (int32_t i = 0; i < 12; ++i) {
        ODataObject item(i * 10);
        // The item dies at the end of each round, so the list has to keep a copy and not the
        // pointer.
        list->append(&item);
    }
    EXPECT_EQ(list->size(), 12);
    ASSERT_NE(list->get(10), nullptr);
    EXPECT_EQ(list->get(10)->literal(), u"100");
    EXPECT_EQ(list->get(2)->literal(), u"20");
    // An index out of range, on either side, gives null and does not raise, and so does get on a
    // value that is not a collection.
    EXPECT_EQ(list->get(-1), nullptr);
    EXPECT_EQ(list->get(12), nullptr);
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    EXPECT_EQ(p->get(0), nullptr);
}

// Size means something different for each kind. A string counts UTF-16 units, so the accented text
// with one Chinese character is 5, and an untouched string gives -1 where an empty one gives 0. An
// untouched binary gives 0, and an entity counts as 1. The binary case expects 10 for four base64
// characters, so its size is neither the text length nor the three decoded bytes.
TEST_F(ODataObjectTest, SizeByKind) {
    std::unique_ptr<ODataObject> entity(ODataObject::create(schema.product));
    std::unique_ptr<ODataObject> untouched(ODataObject::create(primitiveClass(u"Edm.String")));
    std::unique_ptr<ODataObject> binaryUntouched(
        ODataObject::create(primitiveClass(u"Edm.Binary")));
    struct Case {
        const ODataObject* value;
        int32_t size;
    } cases[] = {{primitive(u"Edm.String", u"abc").release(), 3},
                 {primitive(u"Edm.String", u"").release(), 0},
                 {primitive(u"Edm.String", u"a long text of more than fourteen").release(), 33},
                 {primitive(u"Edm.String", u"\u00e9t\u00e9 \u4e2d").release(), 5},
                 {primitive(u"Edm.Binary", u"QUJD").release(), 10},
                 {untouched.get(), -1},
                 {binaryUntouched.get(), 0},
                 {entity.get(), 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.value->size(), c.size) << u8(c.value->literal());
        // The first five values were released from their pointers into the table and must be
        // deleted here. The other three still belong to a unique_ptr, and deleting them too would
        // free them twice.
        if (c.value != untouched.get() && c.value != binaryUntouched.get() &&
            c.value != entity.get()) {
            delete c.value;
        }
    }
}

TEST_F(ODataObjectTest, TextsRoundTripInlineAndOnTheHeap) {
    // The texts sit on both sides of the points where storage may change form: 12 and 13 units,
    // U+00FF and U+0100, mostly ASCII and mostly CJK. U+07FF, U+0800 and U+FFFF are where the
    // length of a UTF-8 sequence changes. Unpaired surrogates have no valid UTF-8 form, so a text
    // with one must not be forced through it.
    const std::u16string texts[] = {
        u"",
        u"123456789012",   // the longest inline text
        u"1234567890123",  // the shortest on the heap
        u"12345678901234", u"123456789012345",
        u"\u00ff\u00e9",  // Latin-1 stays inline
        u"\u0100",        // beyond Latin-1
        u"\xd83d\xde00 emoji", std::u16string(5000, u'x'),
        // Mostly ASCII with a few wider characters: kept as UTF-8.
        u"A fine product \u20ac 12,50 Sm\u00f8rrebr\u00f8d \u65e5\u672c",
        u"emoji \xd83d\xde00 and \u0800\u07ff\uffff at the edges",
        // Mostly CJK: shorter as UTF-16.
        u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059",
        // Unpaired surrogates read back unit for unit.
        u"a lone high \xd83d surrogate in a long text",
        u"a lone low \xde00 surrogate in a long text", u"ends on a high surrogate \u20ac \xd83d"};
    for (const auto& text : texts) {
        ODataObject value{std::u16string_view(text)};
        EXPECT_TRUE(value.hasText());
        EXPECT_EQ(value.literal(), text);
        EXPECT_EQ(value.size(), static_cast<int32_t>(text.size()));
        std::unique_ptr<ODataObject> copy(ODataObject::clone(&value));
        EXPECT_EQ(copy->literal(), text);
        // Changing the original after the clone shows that the two do not share a buffer, which
        // matters most for texts on the heap.
        value.setText(u"changed");
        EXPECT_EQ(copy->literal(), text);
    }
}

TEST_F(ODataObjectTest, ValueStaysSmall) {
    // A primitive fills one 24-byte cell of its entity's block: a large feed stays affordable.
    EXPECT_LE(sizeof(ODataObject), 24u);
}

// An entity is true as a bool though it has no number or text, while a primitive without text is
// false, 0 and empty.
TEST_F(ODataObjectTest, Conversions) {
    std::unique_ptr<ODataObject> entity(ODataObject::create(schema.product));
    std::unique_ptr<ODataObject> empty(ODataObject::create(primitiveClass(u"Edm.Int32")));
    EXPECT_TRUE(entity->toBool());
    EXPECT_EQ(entity->toInt(), 0);
    EXPECT_EQ(entity->toString(), u"");
    EXPECT_FALSE(empty->toBool());
    EXPECT_EQ(empty->toInt(), 0);
    EXPECT_EQ(empty->toString(), u"");
    // Numbers are read from the start of the text and cut towards zero: "12abc" gives 12 and "3.9"
    // gives 3. The bool is not taken from that integer, as "0.0001" is true while its integer is
    // 0. The text itself reads back unchanged.
    struct Case {
        std::u16string text;
        bool asBool;
        int32_t asInt;
    } cases[] = {{u"TRUE", true, 1},   {u"True", true, 1},   {u"0", false, 0},  {u"2.5", true, 2},
                 {u"abc", false, 0},   {u"12abc", true, 12}, {u"3.9", true, 3}, {u" -7", true, -7},
                 {u"false", false, 0}, {u"0.0001", true, 0}};
    for (const auto& c : cases) {
        ODataObject value{std::u16string_view(c.text)};
        EXPECT_EQ(value.toBool(), c.asBool) << u8(c.text);
        EXPECT_EQ(value.toInt(), c.asInt) << u8(c.text);
        EXPECT_EQ(value.toString(), c.text);
    }
    EXPECT_EQ(ODataObject(true).literal(), u"true");
    EXPECT_EQ(ODataObject(int32_t{-42}).literal(), u"-42");
    // A double is written with six decimals, so 1.5 becomes "1.500000".
    EXPECT_EQ(ODataObject(1.5).literal(), u"1.500000");
    EXPECT_EQ(ODataObject(true).objectClass(), primitiveClass(u"Edm.Boolean"));
    EXPECT_EQ(ODataObject(1.5).objectClass(), primitiveClass(u"Edm.Double"));
}

// Only toString pads the date and time parts; literal returns the text as it came. The same text
// under Edm.String is left alone, so the class decides and not the look of the text.
TEST_F(ODataObjectTest, DateTimeReadsNormalisedButKeepsItsLiteral) {
    auto offset = primitive(u"Edm.DateTimeOffset", u"2010-1-5T3:4:5.25-8:00");
    EXPECT_EQ(offset->literal(), u"2010-1-5T3:4:5.25-8:00");
    EXPECT_EQ(offset->toString(), u"2010-01-05T03:04:05.25-08:00");
    auto text = primitive(u"Edm.String", u"2010-1-5T3:4:5.25-8:00");
    EXPECT_EQ(text->toString(), text->literal());
}

TEST_F(ODataObjectTest, AssignChecksClasses) {
    auto number = primitive(u"Edm.Int32", u"17");
    auto text = primitive(u"Edm.String", u"old");
    // Assigning between primitives takes over the text but not the class: the target stays an
    // Edm.String.
    text->assign(*number);
    EXPECT_EQ(text->literal(), u"17");
    EXPECT_EQ(text->objectClass(), primitiveClass(u"Edm.String"));

    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    std::unique_ptr<ODataObject> c(ODataObject::create(schema.category));
    ODataObject name{std::u16string_view(u"Chai")};
    p->storeProperty(u"Name", &name);
    // A try block is used because the fields of the exception are checked as well as its type.
    try {
        p->assign(*c);
        FAIL() << "assign between entity classes must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, Message::InvalidCast);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.httpStatus, 0);
    }
    // A refused assign must leave the target as it was, so the class check has to come before
    // anything is freed or overwritten.
    EXPECT_EQ(p->slot(u"Name")->literal(), u"Chai");
    EXPECT_THROW(text->assign(*p), Exception);
    std::unique_ptr<ODataObject> ints(
        ODataObject::create(primitiveClass(u"Collection(Edm.Int32)")));
    EXPECT_THROW(text->assign(*ints), Exception);
    EXPECT_EQ(text->literal(), u"17");
}

TEST_F(ODataObjectTest, AppendConvertsPrimitivesAndIgnoresTheRest) {
    std::unique_ptr<ODataObject> ints(
        ODataObject::create(primitiveClass(u"Collection(Edm.Int32)")));
    ODataObject text{std::u16string_view(u"5")};
    // The item is converted to the element class on the way in, so the list holds its own
    // Edm.Int32 and not the string that was passed.
    ints->append(&text);
    ASSERT_EQ(ints->size(), 1);
    EXPECT_EQ(ints->get(0)->objectClass(), primitiveClass(u"Edm.Int32"));
    EXPECT_EQ(ints->get(0)->literal(), u"5");
    EXPECT_NE(ints->get(0), &text);

    std::unique_ptr<ODataObject> entity(ODataObject::create(schema.product));
    // Two kinds of misfit are told apart: an entity is ignored in silence, while a collection
    // raises. The size stays 1 after both.
    ints->append(entity.get());
    EXPECT_EQ(ints->size(), 1);
    std::unique_ptr<ODataObject> strings(
        ODataObject::create(primitiveClass(u"Collection(Edm.String)")));
    EXPECT_THROW(ints->append(strings.get()), Exception);
    EXPECT_EQ(ints->size(), 1);

    std::unique_ptr<ODataObject> number(ODataObject::create(primitiveClass(u"Edm.Int32")));
    number->append(&text);  // not a collection: nothing happens
    EXPECT_EQ(number->size(), -1);
}

// The result tells whether the store was accepted, not whether a slot was filled: a navigation
// property returns true and stores nothing. An unknown name or a value of the wrong kind returns
// false and leaves the slot and its presence as they were.
TEST_F(ODataObjectTest, StorePropertyConvertsToTheDeclaredType) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    ODataObject number(int32_t{7});
    ASSERT_TRUE(p->storeProperty(u"Rating", &number));
    EXPECT_EQ(p->slot(u"Rating")->objectClass(), primitiveClass(u"Edm.Int64"));
    EXPECT_EQ(p->slot(u"Rating")->literal(), u"7");
    EXPECT_NE(p->slot(u"Rating"), &number);

    // A declared primitive the registry has no class for is held as text, unchanged, under
    // its own type name.
    auto small = primitive(u"Edm.String", u"0012");
    // The leading zeros show that the text is not parsed and written anew: "0012" must not come
    // back as "12".
    ASSERT_TRUE(p->storeProperty(u"Small", small.get()));
    ASSERT_NE(textHeldClass(u"Edm.Int16"), nullptr);
    EXPECT_EQ(p->slot(u"Small")->objectClass(), textHeldClass(u"Edm.Int16"));
    EXPECT_EQ(p->slot(u"Small")->literal(), u"0012");

    std::unique_ptr<ODataObject> c(ODataObject::create(schema.category));
    EXPECT_FALSE(p->storeProperty(u"Name", c.get()));
    EXPECT_EQ(p->slot(u"Name"), nullptr);
    EXPECT_FALSE(p->isPresent(u"Name"));
    EXPECT_FALSE(p->storeProperty(u"Missing", &number));
    EXPECT_TRUE(p->storeProperty(u"Category", c.get()));  // navigation: nothing stored
    EXPECT_EQ(p->slot(u"Category"), nullptr);
    EXPECT_FALSE(p->storeProperty(u"Tags", &number));  // a single value into a collection

    std::unique_ptr<ODataObject> address(ODataObject::create(schema.address));
    ASSERT_TRUE(p->storeProperty(u"Address", address.get()));
    // A complex value keeps its own class in the slot, as it matches the declared type.
    EXPECT_EQ(p->slot(u"Address")->objectClass(), schema.address);

    // Storing a slot's own value into it again keeps a valid value.
    ASSERT_TRUE(p->storeProperty(u"Rating", p->slot(u"Rating")));
    EXPECT_EQ(p->slot(u"Rating")->literal(), u"7");
}

// The reader stores texts by slot number, as UTF-16 or as the UTF-8 bytes it read; whatever the
// slot's declared type and whichever form the text store picks (inline, Latin-1, UTF-8 or UTF-16
// on the heap), that must leave the entity exactly as storing an Edm.String by name does.
TEST_F(ODataObjectTest, StoringTextBySlotIsStoringAStringByName) {
    using namespace std::string_literals;
    const std::string texts[] = {
        "7",
        "a text longer than the inline room",
        "Gr\xC3\xBC\xC3\x9F"
        "e",  // Latin-1, inline
        "K\xC3\xB8"
        "benhavn and more than twelve",          // Latin-1, on the heap
        "fine \xE2\x82\xAC product",             // UTF-8 is shorter
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // UTF-16 is shorter
        "\xF0\x9F\x98\x80 beyond the BMP",
        "cut \xC3",  // not UTF-8: replaced as fromUtf8 does
        "a\0b"s,     // ends at the zero byte
    };
    const std::vector<std::u16string>& names = schema.product->fieldNames();
    for (const std::string& bytes : texts) {
        const std::u16string text = fromUtf8(bytes);
        for (size_t slot = 0; slot < names.size(); ++slot) {
            SCOPED_TRACE(u8(names[slot] + u" = " + text));
            std::unique_ptr<ODataObject> byName(ODataObject::create(schema.product));
            auto string = primitive(u"Edm.String", text);
            const bool stored = byName->storeProperty(names[slot], string.get());
            const ODataObject* expected = byName->slot(names[slot]);
            auto check = [&](ODataObject& bySlot, bool accepted) {
                EXPECT_EQ(accepted, stored);
                EXPECT_EQ(bySlot.isPresent(names[slot]), byName->isPresent(names[slot]));
                const ODataObject* got = bySlot.slot(names[slot]);
                ASSERT_EQ(got == nullptr, expected == nullptr);
                if (!expected) return;
                EXPECT_EQ(got->objectClass(), expected->objectClass());
                EXPECT_EQ(got->literal(), expected->literal());
            };
            std::unique_ptr<ODataObject> units(ODataObject::create(schema.product));
            check(*units, units->storeText(slot, text));
            std::unique_ptr<ODataObject> utf8(ODataObject::create(schema.product));
            check(*utf8, utf8->storeUtf8Text(slot, bytes));
        }
    }
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    EXPECT_FALSE(p->storeText(names.size(), u"7"));
    EXPECT_FALSE(p->storeUtf8Text(names.size(), "7"));
    std::unique_ptr<ODataObject> tags(
        ODataObject::create(primitiveClass(u"Collection(Edm.String)")));
    EXPECT_FALSE(tags->storeText(0, u"7"));
}

// The name "SampleEdm.Address" contains "Edm.", so a search for that text anywhere in a type name
// would take the complex type for a primitive. Only a name that starts with it may count as one,
// or the nested City would be lost.
TEST_F(ODataObjectTest, ComplexTypeOfANamespaceContainingEdmIsCloned) {
    ObjectClass* sampleEdm = schema.add(u"SampleEdm.Address", false, u"");
    TestSchema::field(sampleEdm, u"City", u"Edm.String");
    ObjectClass* holder = schema.add(u"SampleEdm.Holder", true, u"Holders");
    TestSchema::field(holder, u"Home", u"SampleEdm.Address");
    std::unique_ptr<ODataObject> h(ODataObject::create(holder));
    std::unique_ptr<ODataObject> home(ODataObject::create(sampleEdm));
    ODataObject city{std::u16string_view(u"Oslo")};
    home->storeProperty(u"City", &city);
    ASSERT_TRUE(h->storeProperty(u"Home", home.get()));
    ASSERT_NE(h->slot(u"Home"), nullptr);
    EXPECT_EQ(h->slot(u"Home")->objectClass(), sampleEdm);
    EXPECT_EQ(h->slot(u"Home")->slot(u"City")->literal(), u"Oslo");
}

// Presence is kept apart from the value: a property read as null is present with an empty slot.
// The category becomes complete only when Name joins ID, and clear takes away the presence as well
// as the values.
TEST_F(ODataObjectTest, PresenceFollowsReadsSetsAndClear) {
    std::unique_ptr<ODataObject> c(ODataObject::create(schema.category));
    EXPECT_FALSE(c->isComplete());
    ODataObject id(int32_t{1});
    c->storeProperty(u"ID", &id);
    EXPECT_TRUE(c->isPresent(u"ID"));
    EXPECT_FALSE(c->isComplete());
    EXPECT_TRUE(c->resetProperty(u"Name"));  // read as null: present, empty
    EXPECT_TRUE(c->isPresent(u"Name"));
    EXPECT_TRUE(c->isComplete());
    c->clear();
    EXPECT_FALSE(c->isPresent(u"ID"));
    EXPECT_EQ(c->slot(u"ID"), nullptr);
    EXPECT_TRUE(c->hasSlot(u"ID"));
}

TEST_F(ODataObjectTest, PresenceOfClassesWithManyProperties) {
    ObjectClass* wide = schema.add(u"NS.Wide", true, u"Wides");
    // Starting at 1000 gives names of equal length, so sorting them as text keeps them in numeric
    // order.
    for (int i = 0; i < 130; ++i) TestSchema::field(wide, appendInt(u"P", 1000 + i), u"Edm.Int32");
    std::unique_ptr<ODataObject> value(ODataObject::create(wide));
    ODataObject one(int32_t{1});
    for (int i = 0; i < 130; ++i) {
        // Leaves out one property well past the first 64, so presence held in a single 64-bit word
        // could not pass. Index 129, the last, lies beyond two such words.
        if (i != 99) value->storeProperty(appendInt(u"P", 1000 + i), &one);
    }
    EXPECT_TRUE(value->isPresent(u"P1129"));
    EXPECT_FALSE(value->isPresent(u"P1099"));
    EXPECT_FALSE(value->isComplete());
    std::unique_ptr<ODataObject> copy(ODataObject::clone(value.get()));
    EXPECT_TRUE(copy->isPresent(u"P1070"));
    EXPECT_FALSE(copy->isPresent(u"P1099"));
    value->resetProperty(u"P1099");
    EXPECT_TRUE(value->isComplete());
    // Completing the original must not complete the copy made before, so presence has to be copied
    // and not shared.
    EXPECT_FALSE(copy->isComplete());
}

TEST_F(ODataObjectTest, ClearKeepsNamesAndLinks) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    ODataObject name{std::u16string_view(u"Chai")};
    p->storeProperty(u"Name", &name);
    p->setLinkTarget(u"Orders", u"Products(1)/Orders");
    p->clear();
    EXPECT_EQ(p->slot(u"Name"), nullptr);
    EXPECT_EQ(p->linkOf(u"Orders"), u"Products(1)/Orders");
    auto text = primitive(u"Edm.String", u"x");
    // Clearing a primitive returns it to the untouched state, with size -1, and not to an empty
    // text of size 0.
    text->clear();
    EXPECT_FALSE(text->hasText());
    EXPECT_EQ(text->size(), -1);
}

TEST_F(ODataObjectTest, NestedValuesReportTheParentsIdentityAndEditLink) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    std::unique_ptr<ODataObject> address(ODataObject::create(schema.address));
    ODataObject city{std::u16string_view(u"Oslo")};
    address->storeProperty(u"City", &city);
    p->storeProperty(u"Address", address.get());
    ODataObject name{std::u16string_view(u"Chai")};
    p->storeProperty(u"Name", &name);
    // The texts are set after the slots are filled, yet the nested values report them. A nested
    // value's text is the parent's followed by a slash and the slot name, repeated for each level,
    // as in "Products(1)/Address/City".
    p->setIdentity(u"http://host/svc/Products(1)");
    p->setEditLink(u"Products(1)");
    EXPECT_EQ(p->identity(), u"http://host/svc/Products(1)");
    EXPECT_EQ(p->slot(u"Name")->identity(), u"http://host/svc/Products(1)/Name");
    EXPECT_EQ(p->slot(u"Address")->editLink(), u"Products(1)/Address");
    EXPECT_EQ(p->slot(u"Address")->slot(u"City")->editLink(), u"Products(1)/Address/City");

    // A nested value's own text gives way when the parent's is set again.
    p->slot(u"Address")->setEditLink(u"elsewhere");
    EXPECT_EQ(p->slot(u"Address")->editLink(), u"elsewhere");
    // Setting the parent's link discards "elsewhere", so a link of a nested value's own has to be
    // set after the parent's if it is to last.
    p->setEditLink(u"Products(2)");
    EXPECT_EQ(p->slot(u"Address")->editLink(), u"Products(2)/Address");

    // A copy is nobody's nested value and starts without texts.
    std::unique_ptr<ODataObject> copy(ODataObject::clone(p.get()));
    EXPECT_EQ(copy->identity(), u"");
    EXPECT_EQ(copy->editLink(), u"");
    EXPECT_EQ(copy->slot(u"Address")->editLink(), u"");
    EXPECT_EQ(copy->slot(u"Address")->slot(u"City")->literal(), u"Oslo");
    // The clone of a slot value has no parent, so it must not report the identity it had as part
    // of the entity.
    std::unique_ptr<ODataObject> detached(ODataObject::clone(p->slot(u"Name")));
    EXPECT_EQ(detached->identity(), u"");
}

TEST_F(ODataObjectTest, SlotValuesKeepTheirNamesWhenSlotsChange) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    p->setIdentity(u"P1");
    // Storing a slot's own value into it again, then into another slot.
    ODataObject name{std::u16string_view(u"a name longer than a cell holds")};
    ASSERT_TRUE(p->storeProperty(u"Name", &name));
    // Source and target are the same object here. Freeing the slot's text before copying it would
    // lose it, and this text is over twelve units long, so it is held on the heap.
    ASSERT_TRUE(p->storeProperty(u"Name", p->slot(u"Name")));
    EXPECT_EQ(p->slot(u"Name")->literal(), u"a name longer than a cell holds");
    EXPECT_EQ(p->slot(u"Name")->identity(), u"P1/Name");
    std::unique_ptr<ODataObject> copy(ODataObject::clone(p.get()));
    copy->setIdentity(u"P2");
    EXPECT_EQ(copy->slot(u"Name")->identity(), u"P2/Name");
    EXPECT_EQ(copy->slot(u"Name")->literal(), u"a name longer than a cell holds");
    // assign over a value whose slots are taken copies in place and frees what was there.
    ODataObject other{std::u16string_view(u"other")};
    copy->storeProperty(u"Name", &other);
    // assign brings over the property values only: p keeps its own identity, so the new Name still
    // reads "P1/Name" and not "P2/Name".
    p->assign(*copy);
    EXPECT_EQ(p->slot(u"Name")->literal(), u"other");
    EXPECT_EQ(p->slot(u"Name")->identity(), u"P1/Name");
    p->resetProperty(u"Name");
    EXPECT_EQ(p->slot(u"Name"), nullptr);
    EXPECT_TRUE(p->isPresent(u"Name"));
}

TEST_F(ODataObjectTest, ATrackedSlotValueOutlivesItsSlotAndItsEntity) {
    // The context owns a tracked value; the entity that held it may let go of it or die first.
    for (bool entityGoesFirst : {false, true}) {
        // Both owners are held by pointers so that each round can choose which one dies first.
        auto context = std::make_unique<ObjectContext>(std::unique_ptr<ComponentFactory>());
        std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
        p->setIdentity(u"P1");
        ODataObject name{std::u16string_view(u"first")};
        p->storeProperty(u"Name", &name);
        ODataObject* tracked = p->slot(u"Name");
        // From here the context owns the value although it still sits in the slot, so the entity
        // must no longer free it. It goes on deriving its identity from the entity while it is
        // held there.
        tracked->setContext(context.get());
        EXPECT_EQ(tracked->context(), context.get());
        EXPECT_FALSE(tracked->isFree());
        EXPECT_EQ(tracked->identity(), u"P1/Name");

        // Replacing it leaves it alive with the context, no longer nested.
        ODataObject second{std::u16string_view(u"second")};
        // The slot needs a value of its own now: writing into the tracked object would change
        // "first" for the context too. The new value is free, and the old one loses its nested
        // identity.
        p->storeProperty(u"Name", &second);
        EXPECT_EQ(p->slot(u"Name")->literal(), u"second");
        EXPECT_TRUE(p->slot(u"Name")->isFree());
        EXPECT_EQ(tracked->literal(), u"first");
        EXPECT_EQ(tracked->identity(), u"");
        ODataObject third{std::u16string_view(u"third")};
        // Replaces an untracked value, after the tracked one was let go, to check that the slot
        // works normally again.
        p->storeProperty(u"Name", &third);
        EXPECT_EQ(p->slot(u"Name")->literal(), u"third");

        if (entityGoesFirst) {
            p.reset();
            EXPECT_EQ(tracked->literal(), u"first");
            context.reset();
        } else {
            // This destroys the tracked value, so from here on only the entity may be read. The
            // store that follows shows that its slot can still be changed.
            context.reset();
            EXPECT_EQ(p->slot(u"Name")->literal(), u"third");
            EXPECT_EQ(p->slot(u"Name")->identity(), u"P1/Name");
            p->storeProperty(u"Name", &name);
            EXPECT_EQ(p->slot(u"Name")->literal(), u"first");
        }
    }
}

// An entity keeps the long texts of its properties, identity and edit link together in one
// pool, which grows, is rebuilt when the entity has been read (setEditLink) and takes new texts
// when the entity is read again. Every text must read back through all of that, including a
// tracked one whose slot let go of it while it still lives in the entity's block (the sanitizer
// build catches a text read from a pool already freed).
TEST_F(ODataObjectTest, LongTextsOfAnEntityReadBackAsItsTextPoolGrowsSettlesAndIsReadAgain) {
    const std::u16string kinds[] = {
        u"a Latin-1 text longer than twelve units, K\u00f8benhavn",
        u"mostly ASCII kept as UTF-8: \u20ac 12,50 and \u65e5\u672c",
        u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059 in UTF-16",
        std::u16string(3000, u'x'),
        std::u16string(5000, u'y'),  // larger than a pool takes: an array of its own
    };
    auto context = std::make_unique<ObjectContext>(std::unique_ptr<ComponentFactory>());
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    ODataObject* tracked = nullptr;
    for (int round = 0; round < 4; ++round) {
        const std::u16string suffix = appendInt(u" round ", round);
        const std::u16string identity = u"http://host/Service.svc/Products(1)" + suffix;
        p->clear();
        p->setIdentity(identity);
        ODataObject name{std::u16string_view(kinds[round % 5] + suffix)};
        ODataObject street{std::u16string_view(kinds[(round + 1) % 5] + suffix)};
        std::unique_ptr<ODataObject> address(ODataObject::create(schema.address));
        ASSERT_TRUE(address->storeProperty(u"Street", &street));
        ASSERT_TRUE(p->adoptProperty(u"Address", std::move(address)));
        ASSERT_TRUE(p->storeProperty(u"Name", &name));
        if (round == 1) {
            // Tracked: when the next read clears the slot, the value stays in the block.
            tracked = p->slot(u"Name");
            tracked->setContext(context.get());
        }
        for (const std::u16string& text : kinds) {
            // Each store replaces the last: the pool fills with texts no slot holds any more.
            ODataObject tag{std::u16string_view(text + suffix)};
            ASSERT_TRUE(p->storeProperty(u"Name", &tag));
            EXPECT_EQ(p->slot(u"Name")->literal(), text + suffix);
        }
        ASSERT_TRUE(p->storeProperty(u"Name", &name));
        p->setEditLink(u"Products(1)" + suffix + u" with a long edit link");
        for (int check = 0; check < 2; ++check) {
            EXPECT_EQ(p->identity(), identity);
            EXPECT_EQ(p->editLink(), u"Products(1)" + suffix + u" with a long edit link");
            EXPECT_EQ(p->slot(u"Name")->literal(), kinds[round % 5] + suffix);
            EXPECT_EQ(p->slot(u"Address")->slot(u"Street")->literal(),
                      kinds[(round + 1) % 5] + suffix);
            if (tracked) {
                EXPECT_EQ(tracked->literal(), kinds[1] + u" round 1");
            }
            p->setEditLink(p->editLink());  // settling again moves nothing
        }
    }
    // An edit link that ends the identity shares its bytes, also through rebuilds and when the
    // identity changes under it.
    const std::u16string identity = u"http://host/Service.svc/Products(1) the last round";
    p->setIdentity(identity);
    p->setEditLink(u"Products(1) the last round");
    for (const std::u16string& text : kinds) {
        p->setIdentity(text + u" as an identity");
        ODataObject tag{std::u16string_view(text)};
        ASSERT_TRUE(p->storeProperty(u"Name", &tag));
        EXPECT_EQ(p->editLink(), u"Products(1) the last round");
        EXPECT_EQ(p->identity(), text + u" as an identity");
        p->setEditLink(p->editLink());
        EXPECT_EQ(p->editLink(), u"Products(1) the last round");
    }
    // The entity goes first; the tracked text it held in its block stays readable.
    p.reset();
    EXPECT_EQ(tracked->literal(), kinds[1] + u" round 1");
    context.reset();
}

TEST_F(ODataObjectTest, ATrackedValueHeldInASlotIsSharedNotCopied) {
    auto context = std::make_unique<ObjectContext>(std::unique_ptr<ComponentFactory>());
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    // Held by a plain pointer because setContext passes it to the context; a unique_ptr would free
    // it a second time.
    ODataObject* tracked = ODataObject::create(primitiveClass(u"Edm.String"));
    tracked->setText(u"shared");
    tracked->setContext(context.get());
    // A free value is copied into a slot, but a tracked one of the declared class is held by
    // pointer, so the slot and the context refer to the same object. Resetting the property or
    // destroying the entity only lets go of it.
    ASSERT_TRUE(p->storeProperty(u"Name", tracked));
    EXPECT_EQ(p->slot(u"Name"), tracked);
    p->resetProperty(u"Name");
    EXPECT_EQ(tracked->literal(), u"shared");  // still the context's
    p->storeProperty(u"Name", tracked);
    p.reset();
    EXPECT_EQ(tracked->literal(), u"shared");
}

TEST_F(ODataObjectTest, CollectionItemsAreNotNestedValues) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    std::unique_ptr<ODataObject> tags(
        ODataObject::create(primitiveClass(u"Collection(Edm.String)")));
    ODataObject tag{std::u16string_view(u"tea")};
    tags->append(&tag);
    p->storeProperty(u"Tags", tags.get());
    // The identity reaches the collection in the slot but stops there: an item has no property
    // name to add, so it reports an empty text.
    p->setIdentity(u"P1");
    EXPECT_EQ(p->slot(u"Tags")->identity(), u"P1/Tags");
    EXPECT_EQ(p->slot(u"Tags")->get(0)->identity(), u"");
}

TEST_F(ODataObjectTest, CloneIsADeepCopy) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    ODataObject name{std::u16string_view(u"Chai")};
    p->storeProperty(u"Name", &name);
    // Links travel with a clone, unlike the identity and the edit link, which a copy starts
    // without.
    p->setLinkTarget(u"Category", u"Products(1)/Category");
    std::unique_ptr<ODataObject> copy(ODataObject::clone(p.get()));
    ASSERT_NE(copy->slot(u"Name"), p->slot(u"Name"));
    EXPECT_EQ(copy->slot(u"Name")->literal(), u"Chai");
    EXPECT_EQ(copy->linkOf(u"Category"), u"Products(1)/Category");
    EXPECT_TRUE(copy->isPresent(u"Name"));
    ODataObject other{std::u16string_view(u"Tea")};
    // Overwriting the original's slot would also change the copy if the two shared the nested
    // value.
    p->storeProperty(u"Name", &other);
    EXPECT_EQ(copy->slot(u"Name")->literal(), u"Chai");
}

// Without a context the calls still act on the value itself, and plain sets and nulls succeed. An
// undeclared name or a collection as target is refused with false.
TEST_F(ODataObjectTest, FreeValuesRecordNothing) {
    std::unique_ptr<ODataObject> p(ODataObject::create(schema.product));
    ODataObject name{std::u16string_view(u"Chai")};
    EXPECT_TRUE(Changes::setProperty(*p, u"Name", &name));
    EXPECT_EQ(p->slot(u"Name")->literal(), u"Chai");
    EXPECT_TRUE(Changes::setPropertyNull(*p, u"Name"));
    EXPECT_EQ(p->slot(u"Name"), nullptr);
    EXPECT_FALSE(Changes::setProperty(*p, u"Missing", &name));
    std::unique_ptr<ODataObject> list(ODataObject::create(schema.products));
    EXPECT_FALSE(Changes::setProperty(*list, u"Name", &name));
    // Name holds a plain string, so link and unlink refuse it, yet clearLink reports success. A
    // caller cannot take that true as proof that there was a link.
    EXPECT_FALSE(Changes::link(*p, u"Name", p.get()));
    EXPECT_TRUE(Changes::clearLink(*p, u"Name"));
    EXPECT_FALSE(Changes::unlink(*p, u"Name", p.get()));
    // Calling an operation by an unknown name on a free value gives null and does not raise.
    EXPECT_EQ(Changes::call(*p, u"Nothing"), nullptr);
}

}  // namespace
}  // namespace OData
