// Inline content (m:inline) read into navigation properties when the read asked for it, counts
// and next links of pages read again, and reads that give free values instead of tracking.
#include <gtest/gtest.h>

#include "AtomTestSupport.h"
#include "atom/AtomParser.h"
#include "core/ValueChanges.h"
#include "model/ODataObject.h"

namespace OData {
namespace {

using Testing::Schema;
using Testing::textResponse;
using Testing::u16;
using Testing::u8;

// Namespace declarations that document() puts into the root tag. The other builders write the
// prefixes m: and d: without declaring them, so their output is readable only inside a document.
const std::string& NsDecl = Testing::AtomNamespaces;
// A link's rel is this prefix followed by the name of the property.
const std::string Related = "http://schemas.microsoft.com/ado/2007/08/dataservices/related/";

// Builds one navigation link. An empty inline element and no inline element mean different things
// to the reader, so withInline decides and not the content: content passed without it is dropped.
// The type comes from many alone, which lets a test pair it with content of the wrong shape.
std::string link(const std::string& name, const std::string& href, bool many,
                 const std::string& inlineContent = "", bool withInline = false) {
    std::string s = "<link rel=\"" + Related + name +
                    "\" type=\"application/atom+xml;type=" + (many ? "feed" : "entry") +
                    "\" title=\"" + name + "\" href=\"" + href + "\"";
    if (!withInline) return s + "/>";
    return s + "><m:inline>" + inlineContent + "</m:inline></link>";
}

// For key 1 this gives an id ending in "Products(1)", the edit link "Products(1)" and the property
// ID with 1. Equal keys give equal ids, which is how the tests make one entity occur twice.
std::string product(int key, const std::string& links) {
    const std::string k = std::to_string(key);
    return "<entry><id>http://svc/Products(" + k + ")</id><link rel=\"edit\" href=\"Products(" + k +
           ")\"/>" + links + "<content type=\"application/xml\"><m:properties><d:ID>" + k +
           "</d:ID></m:properties></content></entry>";
}

// Like product(), with a Name made from the key: category 7 is called "C7".
std::string category(int key, const std::string& links) {
    const std::string k = std::to_string(key);
    return "<entry><id>http://svc/Categories(" + k + ")</id><link rel=\"edit\" href=\"Categories(" +
           k + ")\"/>" + links + "<content type=\"application/xml\"><m:properties><d:ID>" + k +
           "</d:ID><d:Name>C" + k + "</d:Name></m:properties></content></entry>";
}

// Writes the self link each time, because a feed with entries is refused without one. The extra
// text, such as a count or a next link, goes in front of the entries.
std::string feed(const std::string& id, const std::string& entries, const std::string& extra = "") {
    return "<feed><id>" + id + "</id><link rel=\"self\" href=\"x\"/>" + extra + entries + "</feed>";
}

// Inserts the declarations before the first '>' of the text, so "<feed>" becomes "<feed", the
// declarations and ">". This relies on the text starting with a plain root tag and on the
// declarations starting with a blank. Nested entries inherit them.
std::string document(const std::string& root) {
    std::string s = root;
    return "<?xml version=\"1.0\"?>" + s.insert(s.find('>'), NsDecl);
}

// Two types that refer to each other, products with a category and categories with products, so
// that inline content can be nested and come back to an entity already seen.
class AtomInlineTest : public ::testing::Test {
protected:
    AtomInlineTest() : schema(context) {
        parser.bindContext(&context);
        // The two flags mark a navigation property and whether it holds many: Category and
        // Supplier hold one entity, Products below holds a collection.
        productType = schema.entity(u"NS.Product", {{u"Category", u"NS.Category", true, false},
                                                    {u"ID", u"Edm.Int32"},
                                                    {u"Supplier", u"NS.Category", true, false}});
        categoryType = schema.entity(u"NS.Category", {{u"ID", u"Edm.Int32"},
                                                      {u"Name", u"Edm.String"},
                                                      {u"Products", u"NS.Product", true, true}});
        products = schema.collectionOf(u"NS.Product");
    }

    // A tracked result belongs to the context, but one read with tracking off belongs to the
    // caller, who has to free it.
    ODataObject* parse(const std::string& xml, const ObjectClass* expected, ReadOptions options) {
        ODataObject* value = nullptr;
        parser.parse(textResponse(u16(xml)), value, expected, options);
        return value;
    }

    ObjectContext context;
    Schema schema;
    AtomParser parser;
    ObjectClass* productType;
    ObjectClass* categoryType;
    const ObjectClass* products;
    // Asks for inline content and tracking. A default ReadOptions{} tracks too but leaves inline
    // content alone, as the tests below show.
    const ReadOptions expand{.expand = true, .tracking = true};
};

TEST_F(AtomInlineTest, InlineEntriesAndFeedsFillTheNavigationProperties) {
    // Product 1 with its category inline, and the category's products inline again (a
    // two-level expand), product 1 among them.
    const std::string nested =
        feed("http://svc/Categories(7)/Products",
             product(1, link("Category", "Products(1)/Category", false)) +
                 product(2, link("Category", "Products(2)/Category", false)));
    const std::string xml = document(feed(
        "http://svc/Products",
        product(1, link("Category", "Products(1)/Category", false,
                        category(7, link("Products", "Categories(7)/Products", true, nested, true)),
                        true) +
                       link("Supplier", "Products(1)/Supplier", false, "", true)) +
            product(3, link("Category", "Products(3)/Category", false))));
    ODataObject* page = parse(xml, products, expand);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2);
    ODataObject* first = page->get(0);
    // The expanded mark is separate from the value: it tells an inline that was read, even an
    // empty one, from a link that has not been loaded.
    EXPECT_TRUE(first->isExpanded(u"Category"));
    ODataObject* c7 = first->slot(u"Category");
    ASSERT_TRUE(c7);
    EXPECT_EQ(u8(c7->slot(u"Name")->literal()), "C7");
    EXPECT_TRUE(c7->isExpanded(u"Products"));
    ODataObject* siblings = c7->slot(u"Products");
    ASSERT_TRUE(siblings);
    EXPECT_EQ(siblings->size(), 2);
    // Compares pointers: the product inside the category's feed has the same id as the outer one,
    // so both places must lead to the same object.
    EXPECT_EQ(siblings->get(0), first) << "one entity, registered once, wherever it occurs";
    EXPECT_TRUE(first->isExpanded(u"Category")) << "the inner occurrence did not wipe it";
    EXPECT_EQ(first->slot(u"ID")->literal(), u"1");

    // An empty inline reads as nothing, and reading it needs nothing from the service (this
    // context has no service: a request would raise).
    EXPECT_TRUE(first->isExpanded(u"Supplier"));
    EXPECT_EQ(Changes::getProperty(*first, u"Supplier"), nullptr);
    EXPECT_EQ(Changes::getProperty(*first, u"Category"), c7);
    // A link without inline content is not expanded.
    EXPECT_FALSE(page->get(1)->isExpanded(u"Category"));
    // Asking the context for this id returns the object that was read inline, so inline entities
    // are registered like top-level ones.
    EXPECT_EQ(context.findOrCreateObject(categoryType, u"http://svc/Categories(7)"), c7);
}

TEST_F(AtomInlineTest, InlineContentIsIgnoredUnlessTheReadAskedForIt) {
    const std::string xml = document(
        product(1, link("Category", "Products(1)/Category", false, category(7, ""), true)));
    // The content is well-formed and fits the property, so the options are the one reason for
    // leaving it out. The link is still recorded and can be used to load the category later.
    ODataObject* entity = parse(xml, productType, ReadOptions{});
    ASSERT_TRUE(entity);
    EXPECT_FALSE(entity->isExpanded(u"Category"));
    EXPECT_EQ(entity->slot(u"Category"), nullptr);
    EXPECT_EQ(entity->linkOf(u"Category"), u"Products(1)/Category");
    // The one tracked object is the product itself.
    EXPECT_EQ(context.trackedCount(), 1u) << "the inline category was not materialised";
}

TEST_F(AtomInlineTest, AnInlineOfTheWrongShapeIsNotAnExpansion) {
    // A feed where the property holds one entity, an entry where it holds many.
    const std::string xml = document(product(
        1, link("Category", "Products(1)/Category", false, feed("f", category(7, "")), true)));
    ODataObject* entity = parse(xml, productType, expand);
    ASSERT_TRUE(entity);
    EXPECT_FALSE(entity->isExpanded(u"Category")) << "it loads on demand instead";
    const std::string many = document(
        category(7, link("Products", "Categories(7)/Products", true, product(1, ""), true)));
    // The reverse case: Products holds many, but the inline content is a single entry. The
    // category is still read in both its id and its address, without the expansion.
    ODataObject* c7 = parse(many, categoryType, expand);
    ASSERT_TRUE(c7);
    EXPECT_FALSE(c7->isExpanded(u"Products"));
}

// Reads several pages with the same feed id in turn, so each step starts from the state that the
// previous one left on the collection.
TEST_F(AtomInlineTest, ACountAndTheNextLinkBelongToThePageThatBroughtThem) {
    const std::string paged =
        document(feed("http://svc/Products", product(1, "") + product(2, ""),
                      "<m:count>42</m:count><link rel=\"next\" href=\"Products?$skiptoken=2\"/>"));
    ODataObject* page = parse(paged, products, ReadOptions{});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->inlineCount(), 42);
    EXPECT_EQ(page->linkOf(NextLinkKey), u"Products?$skiptoken=2");

    // The last page of the same feed refills the same collection: no next link, no count.
    ODataObject* last =
        parse(document(feed("http://svc/Products", product(3, ""))), products, ReadOptions{});
    // The feed id is the identity of the collection, so a pointer kept from the first page now
    // shows the contents of the last one. The count and the next link have to be reset with it.
    EXPECT_EQ(last, page);
    EXPECT_EQ(page->linkOf(NextLinkKey), u"") << "an old next link would never end a loop";
    // -1 stands for an unknown count, which keeps it apart from a real count of 0.
    EXPECT_EQ(page->inlineCount(), -1);

    // An empty page with a count still gives the total.
    ODataObject* total = parse(document(feed("http://svc/Products", "", "<m:count>42</m:count>")),
                               products, ReadOptions{});
    // Without a count, an empty feed reads as null; the count is what makes an empty collection
    // worth returning.
    ASSERT_TRUE(total);
    EXPECT_EQ(total->size(), 0);
    EXPECT_EQ(total->inlineCount(), 42);
    // A count that is no number is unknown.
    ODataObject* bad =
        parse(document(feed("http://svc/Products", product(1, ""), "<m:count>many</m:count>")),
              products, ReadOptions{});
    EXPECT_EQ(bad->inlineCount(), -1);
}

TEST_F(AtomInlineTest, AReadWithoutTrackingGivesFreeValuesTheContextDoesNotKeep) {
    const std::string xml = document(
        feed("http://svc/Products",
             product(1, link("Category", "Products(1)/Category", false, category(7, ""), true)) +
                 product(2, "")));
    // Taken before the read, so the later comparison shows what this read added, whatever the
    // context held already.
    const size_t before = context.trackedCount();
    // The caller owns the whole page through this one pointer. The entries and their inline
    // category hang below it, so they are used through plain pointers and not freed one by one.
    std::unique_ptr<ODataObject> page(
        parse(xml, products, ReadOptions{.expand = true, .tracking = false}));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->isFree());
    ASSERT_EQ(page->size(), 2);
    ODataObject* first = page->get(0);
    EXPECT_TRUE(first->isFree());
    EXPECT_EQ(first->identity(), u"http://svc/Products(1)");
    EXPECT_EQ(first->editLink(), u"Products(1)");
    // Inline content is read without tracking as well; the category is reached through the slot,
    // since the context does not know it.
    ASSERT_TRUE(first->slot(u"Category"));
    EXPECT_EQ(u8(first->slot(u"Category")->slot(u"Name")->literal()), "C7");
    EXPECT_EQ(context.trackedCount(), before) << "nothing was registered";
    // A copy of a free entity is still that entity.
    std::unique_ptr<ODataObject> copy(ODataObject::duplicate(first));
    EXPECT_EQ(copy->identity(), u"http://svc/Products(1)");
    EXPECT_EQ(copy->editLink(), u"Products(1)");
    // Unreadable content fails the read and leaves nothing behind (the leak check of the
    // sanitizer build holds it to that).
    ODataObject* value = nullptr;
    // The entry has a title but no id, so it is refused. The caller gets no pointer to what was
    // built up to that point, so the reader itself has to free it.
    EXPECT_THROW(parser.parse(textResponse(u16(document(feed("x", "<entry><title/></entry>")))),
                              value, products, ReadOptions{.expand = true, .tracking = false}),
                 Exception);
    EXPECT_EQ(value, nullptr);
}

TEST_F(AtomInlineTest, APlainTextAnswerIsThePrimitiveItHolds) {
    HttpResponse response = textResponse(u"5000");
    // The body is no XML at all; the content type tells the reader to take it as a bare value, and
    // the charset behind it must not get in the way.
    response.headers[u"Content-Type"] = u"text/plain;charset=utf-8";
    ODataObject* value = nullptr;
    parser.parse(response, value, primitiveClass(u"Edm.Int64"));
    // Takes ownership before the first assertion, so the value is freed even if the test stops
    // there.
    std::unique_ptr<ODataObject> owned(value);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->literal(), u"5000");
}

}  // namespace
}  // namespace OData
