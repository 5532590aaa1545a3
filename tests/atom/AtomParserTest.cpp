/*
 * Tests how an Atom reader turns response bodies into an object graph, with no network involved.
 * Small helper functions write entry and feed XML, and the fixture hands it to the parser with an
 * expected class, which decides whether an entity, a collection, a complex value or a primitive is
 * looked for. The tests then check slots, links and identities on the result, or the Exception
 * thrown. Entities and feeds are tracked by id in the fixture's context, so two reads within one
 * test can return the same object refilled. The last tests cover error documents, refused input,
 * and the decoding of raw bytes against text already decoded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "AtomTestSupport.h"
#include "atom/AtomParser.h"
#include "core/OObject.h"
#include "core/Operation.h"
#include "core/ValueChanges.h"
#include "model/ODataObject.h"
#include "xml/XmlDocument.h"

namespace OData {
namespace {

using Testing::rawResponse;
using Testing::Schema;
using Testing::textResponse;
using Testing::u16;
using Testing::u8;

// Spliced in directly after a tag name ("<feed" + NsDecl + ">"), so the string must begin with its
// own blank. It also has to declare the prefixes d and m, which the XML built below uses without
// declaring them.
const std::string& NsDecl = Testing::AtomNamespaces;

std::string entryXml(const std::string& key, const std::string& props,
                     const std::string& links = "", bool withEdit = true) {
    std::string s = "<entry><id>http://svc/People(" + key + ")</id><title/>";
    if (withEdit) s += "<link rel=\"edit\" title=\"Person\" href=\"People(" + key + ")\"/>";
    s += links;
    s += "<content type=\"application/xml\"><m:properties>" + props +
         "</m:properties></content></entry>";
    return s;
}

// Wraps entries in a feed that carries the namespace declarations for them. The default id is
// shared by the callers that leave it out, so two such feeds read in one test address the same
// tracked collection. Passing extra replaces the self link, which the parser demands once the feed
// has entries.
std::string feedXml(const std::string& entries, const std::string& id = "http://svc/People",
                    const std::string& extra = "<link rel=\"self\" href=\"People\"/>") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><feed" + NsDecl + "><id>" + id +
           "</id><title>People</title>" + extra + entries + "</feed>";
}

// Makes an entry a document of its own. The namespaces go in at offset 6, the length of "<entry",
// so the argument has to start with exactly that tag; leading text or another root name would put
// them in the wrong place.
std::string standalone(const std::string& entry) {
    std::string s = entry;
    return "<?xml version=\"1.0\"?>" + s.insert(6, NsDecl);
}

// GoogleTest constructs a new fixture for each test, so tracked entities, environment values and
// pending operations do not leak from one test to the next. Within one test they do persist, and
// several tests rely on that.
class AtomParserTest : public ::testing::Test {
protected:
    // Binds the parser to the context before a test reads anything, then declares the types.
    // NS.Person gathers the property shapes under test: a complex value (Address), collections of
    // complex values and of strings (Homes, Tags), navigation to one and to many (Boss, Orders),
    // and Small, whose Edm.Int16 has no class of its own.
    AtomParserTest() : schema(context) {
        parser.bindContext(&context);
        address =
            schema.complex(u"NS.Address", {{u"City", u"Edm.String"}, {u"Zip", u"Edm.String"}});
        order = schema.entity(u"NS.Order", {{u"Id", u"Edm.Int32"}});
        person = schema.entity(u"NS.Person", {{u"Address", u"NS.Address"},
                                              {u"Age", u"Edm.Int64"},
                                              {u"Boss", u"NS.Person", true, false},
                                              {u"Homes", u"Collection(NS.Address)"},
                                              {u"Name", u"Edm.String"},
                                              {u"Orders", u"NS.Order", true, true},
                                              {u"Small", u"Edm.Int16"},
                                              {u"Tags", u"Collection(Edm.String)"}});
        photo = schema.entity(u"NS.Photo", {{u"Title", u"Edm.String"}});
        // Only NS.Photo is declared with a stream. That is what makes its edit-media link count,
        // while the same link on a person is ignored.
        schema.addStream(photo);
        people = schema.collectionOf(u"NS.Person");
    }

    // Parses text that is already decoded and returns whatever the parser left in the slot. A
    // non-null in is handed over as the existing value. The result is null when the body holds
    // nothing of the expected shape; an Exception passes through to the test.
    ODataObject* parseText(const std::string& xml, const ObjectClass* expected,
                           ODataObject* in = nullptr) {
        ODataObject* value = in;
        parser.parse(textResponse(u16(xml)), value, expected);
        return value;
    }

    // Returns a copy of the Exception so that the caller can check its fields. If nothing is
    // thrown, the test is marked as failed but goes on with an empty Exception, so the caller's
    // own checks will most likely fail as well. Exceptions of other types are not caught here.
    Exception parseFailure(const std::string& xml, const ObjectClass* expected) {
        ODataObject* value = nullptr;
        try {
            parser.parse(textResponse(u16(xml)), value, expected);
        } catch (const Exception& e) {
            return e;
        }
        ADD_FAILURE() << "no failure for " << xml;
        return Exception();
    }

    static std::string text(const ODataObject* v) { return v ? u8(v->literal()) : "<null>"; }

    // The context is declared first because schema is constructed from it and parser is bound to
    // it. Members are destroyed in reverse order, so it also outlives both.
    ObjectContext context;
    Schema schema;
    AtomParser parser;
    ObjectClass* address;
    ObjectClass* order;
    ObjectClass* person;
    ObjectClass* photo;
    const ObjectClass* people;
};

TEST_F(AtomParserTest, IsTheTaggedServiceObject) {
    EXPECT_EQ(parser.classTag(), 1);
}

// Covers the feed's own data next to its entries. The self link becomes the collection's edit
// link, and the first next link is stored under NextLinkKey while the second is dropped. Entry
// positions must follow document order.
TEST_F(AtomParserTest, FeedKeepsEntryOrderAndFeedLinks) {
    std::string xml =
        feedXml(entryXml("1", "<d:Name>A</d:Name>") + entryXml("2", "<d:Name>B</d:Name>") +
                    entryXml("3", "<d:Name>C</d:Name>"),
                "http://svc/People",
                "<link rel=\"self\" href=\"People\"/>"
                "<link rel=\"next\" href=\"People?$skiptoken=3\"/>"
                "<link rel=\"next\" href=\"ignored\"/>");
    ODataObject* feed = parseText(xml, people);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->objectClass(), people);
    ASSERT_EQ(feed->size(), 3);
    EXPECT_EQ(text(feed->get(0)->slot(u"Name")), "A");
    EXPECT_EQ(text(feed->get(1)->slot(u"Name")), "B");
    EXPECT_EQ(text(feed->get(2)->slot(u"Name")), "C");
    EXPECT_EQ(feed->get(2)->identity(), u"http://svc/People(3)");
    EXPECT_EQ(feed->get(2)->editLink(), u"People(3)");
    EXPECT_EQ(feed->identity(), u"http://svc/People");
    EXPECT_EQ(feed->editLink(), u"People");
    EXPECT_EQ(feed->linkOf(NextLinkKey), u"People?$skiptoken=3");
    EXPECT_EQ(feed->context(), &context);
}

// Both feeds use the default id, so the second read has to find the first collection and replace
// its content: the size goes from 2 to 1, not to 3. Code that still holds the old pointer
// therefore sees the new page.
TEST_F(AtomParserTest, SameFeedIdGivesTheSameCollectionRefilled) {
    ODataObject* first = parseText(feedXml(entryXml("1", "") + entryXml("2", "")), people);
    ASSERT_TRUE(first);
    ODataObject* kept = first;
    ODataObject* second = parseText(feedXml(entryXml("3", "<d:Name>C</d:Name>")), people);
    EXPECT_EQ(second, kept);
    ASSERT_EQ(kept->size(), 1);
    EXPECT_EQ(kept->get(0)->identity(), u"http://svc/People(3)");
}

// Gives the entry the same id as its feed, so the id alone no longer tells the two objects apart
// and the class has to take part in the lookup.
TEST_F(AtomParserTest, EntryCarryingItsFeedsIdStaysAnEntryInACollection) {
    std::string entry = entryXml("1", "<d:Name>A</d:Name>");
    entry.replace(entry.find("http://svc/People(1)"), 20, "http://svc/People");
    // The second round runs with both objects already tracked under the shared id, where a lookup
    // by id alone could return the collection for the entry or the other way round.
    for (int round = 0; round < 2; ++round) {
        ODataObject* feed = parseText(feedXml(entry), people);
        ASSERT_TRUE(feed);
        EXPECT_EQ(feed->objectClass(), people);
        ASSERT_EQ(feed->size(), 1);
        EXPECT_EQ(feed->get(0)->objectClass(), person);
        EXPECT_EQ(feed->get(0)->identity(), u"http://svc/People");
        EXPECT_EQ(text(feed->get(0)->slot(u"Name")), "A");
    }
}

// A feed without entries yields null, not an empty collection, so callers have to treat null as a
// possible result of a successful read.
TEST_F(AtomParserTest, EmptyFeedAndEmptyBodyGiveNoValue) {
    EXPECT_EQ(parseText(feedXml(""), people), nullptr);
    ODataObject* value = nullptr;
    parser.parse(textResponse(u""), value, people);
    EXPECT_EQ(value, nullptr);

    // A value passed in is emptied even when the body is empty.
    ODataObject* p = context.findOrCreateObject(person, u"http://svc/People(1)");
    ODataObject name(std::u16string_view(u"x"));
    // Fills a slot first, so that the null found after parsing shows that the slot was cleared and
    // was not merely empty from the start.
    p->storeProperty(u"Name", &name);
    value = p;
    parser.parse(textResponse(u""), value, person);
    EXPECT_EQ(value, p);
    EXPECT_EQ(p->slot(u"Name"), nullptr);
}

// A repeated read keeps the object's address and replaces its content. Age is in the first
// document but not in the second, so its slot must end up null; a merge would have kept 1.
TEST_F(AtomParserTest, TrackedEntityIsRefreshedInPlace) {
    ODataObject* before =
        parseText(standalone(entryXml("1", "<d:Name>Old</d:Name><d:Age>1</d:Age>")), person);
    ASSERT_TRUE(before);
    ODataObject* after = parseText(standalone(entryXml("1", "<d:Name>New</d:Name>")), person);
    EXPECT_EQ(after, before);
    EXPECT_EQ(text(before->slot(u"Name")), "New");
    EXPECT_EQ(before->slot(u"Age"), nullptr) << "slots are emptied before refilling";
    // The feed reading the same entity shares it.
    ODataObject* feed = parseText(feedXml(entryXml("1", "<d:Name>Feed</d:Name>")), people);
    ASSERT_TRUE(feed);
    // Entries inside a feed go through the same tracking as standalone ones, so reading a list
    // also updates an entity obtained earlier on its own.
    EXPECT_EQ(feed->get(0), before);
    EXPECT_EQ(text(before->slot(u"Name")), "Feed");
}

// One entry holds a value of each supported shape. The declared class of the property decides how
// an element is read, and Unknown, which NS.Person does not declare, must be passed over without
// an error.
TEST_F(AtomParserTest, PropertyValuesByDeclaredType) {
    std::string props =
        "<d:Name m:type=\"Edm.String\">first</d:Name>"
        "<d:Name>second</d:Name>"
        "<d:Age>42</d:Age>"
        "<d:Small m:type=\"Edm.Int16\">7</d:Small>"
        "<d:Unknown>skipped</d:Unknown>"
        "<d:Address m:type=\"NS.Address\"><d:City>Oslo &amp; &lt;x&gt;</d:City><d:Zip/></d:Address>"
        "<d:Tags><d:element>x</d:element><d:element></d:element><d:element>y</d:element></d:Tags>"
        "<d:Homes><d:element><d:City>A</d:City></d:element>"
        "<d:element><d:City>B</d:City></d:element></d:Homes>";
    ODataObject* p = parseText(standalone(entryXml("1", props)), person);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p->slot(u"Name")), "first") << "of two elements with one name the first stays";
    ASSERT_TRUE(p->slot(u"Age"));
    // No m:type was given on Age, so Edm.Int64 can come only from the schema.
    EXPECT_EQ(p->slot(u"Age")->objectClass()->fullName(), u"Edm.Int64");
    EXPECT_EQ(text(p->slot(u"Age")), "42");
    EXPECT_EQ(text(p->slot(u"Small")), "7") << "a primitive without a class is kept as text";
    ODataObject* a = p->slot(u"Address");
    ASSERT_TRUE(a);
    // Entities are resolved in the stored literal: "&amp; &lt;x&gt;" is kept as "& <x>".
    EXPECT_EQ(text(a->slot(u"City")), "Oslo & <x>");
    ASSERT_TRUE(a->slot(u"Zip")) << "an empty Edm.String element is the empty text";
    EXPECT_EQ(text(a->slot(u"Zip")), "");
    ODataObject* tags = p->slot(u"Tags");
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 3);
    EXPECT_EQ(text(tags->get(0)), "x");
    EXPECT_TRUE(tags->get(1)->hasText()) << "an empty item is an empty literal";
    EXPECT_EQ(text(tags->get(1)), "");
    EXPECT_EQ(text(tags->get(2)), "y");
    ODataObject* homes = p->slot(u"Homes");
    ASSERT_TRUE(homes);
    ASSERT_EQ(homes->size(), 2);
    EXPECT_EQ(text(homes->get(1)->slot(u"City")), "B");
}

TEST_F(AtomParserTest, EmptyTextIsAValueOnlyForStrings) {
    struct Case {
        std::string props;
        const char16_t* property;
        bool null;
    } cases[] = {
        {"<d:Name/>", u"Name", false},
        {"<d:Name></d:Name>", u"Name", false},
        {"<d:Name m:null=\"true\"/>", u"Name", true},
        {"<d:Name m:null=\"true\">ignored</d:Name>", u"Name", true},
        {"<d:Name m:null=\"false\">Chai</d:Name>", u"Name", false},  // only "true" marks null
        {"<d:Age/>", u"Age", true},
        {"<d:Age m:null=\"true\"/>", u"Age", true},
        {"<d:Address m:null=\"true\"/>", u"Address", true},
        {"<d:Name> </d:Name>", u"Name", false},
    };
    // The rows reuse key 7 and so refill one tracked entity, each starting from emptied slots.
    // isPresent must hold even for the null rows: a property sent as null is different from one
    // the service left out.
    for (const Case& c : cases) {
        ODataObject* p = parseText(standalone(entryXml("7", c.props)), person);
        ASSERT_TRUE(p) << c.props;
        ODataObject* v = p->slot(c.property);
        EXPECT_EQ(v == nullptr, c.null) << c.props;
        EXPECT_TRUE(p->isPresent(c.property)) << c.props;
    }
    ODataObject* p = parseText(standalone(entryXml("7", "<d:Name> </d:Name>")), person);
    EXPECT_EQ(text(p->slot(u"Name")), " ") << "the text of a leaf is kept exactly";
    p = parseText(standalone(entryXml("7", "<d:Name/>")), person);
    EXPECT_EQ(text(p->slot(u"Name")), "");
}

// Uses the prefixes ds and meta where the other documents use d and m, so that matching has to go
// by namespace URI.
TEST_F(AtomParserTest, DataNamespaceIsMatchedWhateverThePrefix) {
    std::string xml =
        "<entry xmlns=\"http://www.w3.org/2005/Atom\""
        " xmlns:ds=\"http://schemas.microsoft.com/ado/2007/08/dataservices\""
        " xmlns:meta=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\""
        " xmlns:x=\"urn:other\">"
        "<id>http://svc/People(8)</id><link rel=\"edit\" href=\"People(8)\"/>"
        "<content type=\"application/xml\"><meta:properties>"
        "<x:Age>99</x:Age><ds:Name>Prefixed</ds:Name><ds:Age meta:null=\"true\"/>"
        "</meta:properties></content></entry>";
    ODataObject* p = parseText(xml, person);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p->slot(u"Name")), "Prefixed");
    // x:Age comes before ds:Age and the first element of a name is kept, so a match on the local
    // name alone would have stored 99 here.
    EXPECT_EQ(p->slot(u"Age"), nullptr) << "an element of another namespace is not a property";
}

TEST_F(AtomParserTest, NavigationLinksWithoutTitleAreNamedByTheirRel) {
    // JayData writes no title (RFC 4287 makes it optional); the rel names the property. Where
    // both are present the rel decides.
    const std::string related = "http://schemas.microsoft.com/ado/2007/08/dataservices/related/";
    std::string links = "<link href=\"People(1)/Boss\" rel=\"" + related +
                        "Boss\" type=\"application/atom+xml;type=entry\"></link>"
                        "<link href=\"People(1)/Orders\" rel=\"" +
                        related +
                        "Orders\" title=\"Misnamed\" type=\"application/atom+xml;type=feed\"/>";
    ODataObject* feed = parseText(feedXml(entryXml("1", "<d:Name>Ann</d:Name>", links)), people);
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->size(), 1);
    ODataObject* p = feed->get(0);
    // Boss is found though its link carries no title, purely from the text after "related/".
    // Orders has a title that matches no property, so it would be lost if the title were consulted
    // first.
    EXPECT_EQ(p->linkOf(u"Boss"), u"People(1)/Boss");
    EXPECT_EQ(p->linkOf(u"Orders"), u"People(1)/Orders");
    EXPECT_EQ(text(p->slot(u"Name")), "Ann");
}

TEST_F(AtomParserTest, LinksWithBlanksAndControlCharactersArePercentEncoded) {
    // A link "People(1) HTTP/1.1" would forge the protocol field of the request line; a tab, CR
    // or LF would end it. Other characters stay as the service wrote them.
    std::string entry =
        "<entry><id>http://svc/People(1)</id><title/>"
        "<link rel=\"edit\" href=\"People(&apos;a b&apos;)&#9;x&#13;&#10;y%41\"/>"
        "<link rel=\"r\" type=\"application/atom+xml;type=entry\" title=\"Boss\" "
        "href=\"People(1)/Boss HTTP/1.1\"/>"
        "<content type=\"application/xml\"><m:properties/></content></entry>";
    ODataObject* p = parseText(standalone(entry), person);
    ASSERT_TRUE(p);
    // The control characters are written as character references because XML turns a literal tab
    // or line break in an attribute into a blank. The parsed value is therefore People('a b'), a
    // tab, x, CR, LF and y%41. The existing "%41" is neither decoded nor encoded a second time.
    EXPECT_EQ(u8(p->editLink()), "People('a%20b')%09x%0D%0Ay%41");
    // Navigation links go through the same encoding as the edit link; the slash in "HTTP/1.1" is
    // left alone.
    EXPECT_EQ(u8(p->linkOf(u"Boss")), "People(1)/Boss%20HTTP/1.1");
    // An entry addressed by its id gets the same treatment.
    context.setEnv(u"$SERVICE_URL", u"http://svc/");
    p = parseText(standalone("<entry><id>http://svc/People('x y')</id><title/>"
                             "<content type=\"application/xml\"><m:properties/></content></entry>"),
                  person);
    ASSERT_TRUE(p);
    EXPECT_EQ(u8(p->editLink()), "People('x%20y')");
}

// The inline feed has an id, a self link and an entry with a Name of its own. None of these may
// reach the outer person, so the search for an entry's parts must not descend into its links.
TEST_F(AtomParserTest, NavigationLinksFirstWinsAndInlineContentIsIgnored) {
    std::string links =
        "<link rel=\"r\" type=\"application/atom+xml;type=feed\" title=\"Orders\" href=\"first\">"
        "<m:inline><feed><id>inner</id><link rel=\"self\" href=\"x\"/>" +
        entryXml("99", "<d:Name>Inline</d:Name>") +
        "</feed></m:inline></link>"
        "<link rel=\"r\" type=\"application/atom+xml;type=feed\" title=\"Orders\" href=\"second\"/>"
        "<link rel=\"r\" type=\"application/atom+xml;type=entry\" title=\"Boss\" "
        "href=\"People(1)/Boss\"/>"
        "<link rel=\"edit-media\" href=\"ignored-for-no-stream\"/>";
    ODataObject* feed = parseText(feedXml(entryXml("1", "<d:Name>Outer</d:Name>", links)), people);
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->size(), 1);
    ODataObject* p = feed->get(0);
    // Two links name Orders, and the first one in document order is kept, as with repeated
    // properties.
    EXPECT_EQ(p->linkOf(u"Orders"), u"first");
    EXPECT_EQ(p->linkOf(u"Boss"), u"People(1)/Boss");
    // NS.Person has no stream, so its edit-media link leaves no trace, and asking for it gives an
    // empty string.
    EXPECT_EQ(p->linkOf(MediaLinkKey), u"");
    EXPECT_EQ(text(p->slot(u"Name")), "Outer");
}

// In a media link entry m:properties is a sibling of content, not its child, and both positions
// have to be read. The stream address comes from the first edit-media link, not from the src
// attribute of content.
TEST_F(AtomParserTest, MediaLinkEntryGivesStreamLinkAndProperties) {
    std::string xml = "<?xml version=\"1.0\"?><entry" + NsDecl +
                      "><id>http://svc/Photos(1)</id>"
                      "<link rel=\"edit-media\" href=\"Photos(1)/$value\"/>"
                      "<link rel=\"edit-media\" href=\"second\"/>"
                      "<link rel=\"edit\" href=\"Photos(1)\"/>"
                      "<content type=\"image/png\" src=\"http://cdn/p.png\"/>"
                      "<m:properties><d:Title>Sunset</d:Title></m:properties></entry>";
    ODataObject* p = parseText(xml, photo);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->linkOf(MediaLinkKey), u"Photos(1)/$value");
    EXPECT_EQ(text(p->slot(u"Title")), "Sunset");
}

// These documents are well-formed but lack something the reader cannot do without. An empty id
// element differs from a missing one: it gets past the first check and fails only because there is
// no edit link either. An edit link, on the other hand, does not make up for a missing id.
TEST_F(AtomParserTest, MissingNeededNodesAreInvalidXmlSayingWhatIsMissing) {
    struct Case {
        std::string xml;
        bool feed;
        std::u16string missing;  // what the message names after "Invalid xml: "
    } cases[] = {
        // Without an edit link the id is the entry's only address.
        {standalone("<entry><title/></entry>"), false, u"an entry has no <id>"},
        {standalone("<entry><id></id><title/></entry>"), false,
         u"an entry has neither an edit link nor an id"},
        {standalone("<entry><link rel=\"edit\" href=\"x\"/></entry>"), false,
         u"an entry has no <id>"},
        {standalone("<entry><id>i</id><link rel=\"edit\"/></entry>"), false,
         u"the entry's edit link has no href"},
        // Neither a title nor a rel of the related form names the property.
        {standalone(
             entryXml("1", "", "<link type=\"application/atom+xml;type=entry\" href=\"h\"/>")),
         false, u"a navigation link names no property"},
        {standalone(entryXml("1", "",
                             "<link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/"
                             "related/\" type=\"application/atom+xml;type=entry\" href=\"h\"/>")),
         false, u"a navigation link names no property"},
        {standalone(
             entryXml("1", "", "<link type=\"application/atom+xml;type=feed\" title=\"t\"/>")),
         false, u"a navigation link has no href"},
        {feedXml(entryXml("1", ""), "i", ""), true, u"the feed has no self link"},
        {feedXml(entryXml("1", ""), "i", "<link rel=\"self\"/>"), true,
         u"the feed has no self link"},
        {"<feed" + NsDecl + "><link rel=\"self\" href=\"s\"/>" + entryXml("1", "") + "</feed>",
         true, u"the feed has no <id>"},
        {feedXml(entryXml("1", ""), "i", "<link rel=\"self\" href=\"s\"/><link rel=\"next\"/>"),
         true, u"the feed's next link has no href"},
    };
    for (const Case& c : cases) {
        Exception e = parseFailure(c.xml, c.feed ? people : person);
        // rfind with position 0 is a prefix test, so the message may go on after the named part.
        // The expected start is "Invalid xml: " plus the row's text.
        EXPECT_EQ(e.message.rfind(u"Invalid xml: " + c.missing, 0), 0u) << c.xml << "\n"
                                                                        << u8(e.message);
        // Unlike a body that is not well-formed, these failures do not carry the document in the
        // stacktrace.
        EXPECT_EQ(e.stacktrace, u"") << c.xml;
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.httpStatus, 0);
    }
}

TEST_F(AtomParserTest, AnEntryWithoutEditLinkIsAddressedByItsIdBelowTheServiceRoot) {
    const std::string props = "<d:Name>Ann</d:Name>";
    struct Case {
        const char* serviceUrl;  // recorded in the context, or empty
        const char* base;        // xml:base on the feed, or empty
        const char* id;
        const char* editLink;
    } cases[] = {
        {"http://svc/base/", "", "http://svc/base/People(1)", "People(1)"},
        {"http://svc/base", "", "http://svc/base/People(1)", "People(1)"},
        // Scheme and host compare without case; the path exactly.
        {"http://svc/base/", "", "HTTP://SVC/base/People(1)", "People(1)"},
        {"http://svc/base/", "", "http://svc/BASE/People(1)", ""},
        {"", "HTTP://GW:80/sap/opu/", "HTTP://GW:80/sap/opu/Flights('A')", "Flights('A')"},
        // The service root wins over the document's base.
        {"http://svc/base/", "http://svc/", "http://svc/base/People(2)", "People(2)"},
        // Under neither: no address. The entry reads, but a change could only go to wherever
        // the id points, another host included.
        {"http://svc/base/", "", "urn:uuid:1234", ""},
        {"", "", "http://elsewhere/People(3)", ""},
        // The root alone is not an entry address.
        {"http://svc/base/", "", "http://svc/base/", ""},
    };
    for (const Case& c : cases) {
        // Rows share ids; a pending change would keep its value through the next row's read.
        context.clearOperations();
        // Set for each row, including to empty, because the value would otherwise carry over from
        // the row before.
        context.setEnv(u"$SERVICE_URL", u16(c.serviceUrl));
        // SAP Gateway types the self link like a navigation link, without a title.
        std::string entry = std::string("<entry><id>") + c.id +
                            "</id><title/><link rel=\"self\" href=\"People(1)\" "
                            "type=\"application/atom+xml;type=entry\"/><content "
                            "type=\"application/xml\"><m:properties>" +
                            props + "</m:properties></content></entry>";
        // The attribute is left out entirely for an empty base, so those rows test a document
        // without xml:base and not one with an empty base.
        std::string base = *c.base ? std::string(" xml:base=\"") + c.base + "\"" : "";
        std::string xml = "<?xml version=\"1.0\"?><feed" + NsDecl + base +
                          "><id>f</id><title/><link rel=\"self\" href=\"People\"/>" + entry +
                          "</feed>";
        ODataObject* feed = parseText(xml, people);
        ASSERT_TRUE(feed) << c.id;
        ASSERT_EQ(feed->size(), 1) << c.id;
        ODataObject* p = feed->get(0);
        EXPECT_EQ(u8(p->identity()), c.id);
        EXPECT_EQ(u8(p->editLink()), c.editLink) << c.id;
        EXPECT_EQ(text(p->slot(u"Name")), "Ann");
        // Nested values and later changes address the same resource.
        const std::string editLink = c.editLink;
        // A property's address is its owner's plus its name, such as People(1)/Name. For an owner
        // without an address it must stay empty, since "/Name" alone would point at some other
        // resource.
        EXPECT_EQ(u8(p->slot(u"Name")->editLink()), editLink.empty() ? "" : editLink + "/Name");
        ODataObject name{std::u16string_view(u"Bo")};
        // Setting a property, linking and deleting each have to throw before they touch anything:
        // no operation may be queued and the slot must keep its value. Otherwise the local object
        // would hold a change that can never be sent.
        if (editLink.empty()) {
            EXPECT_THROW(Changes::setProperty(*p, u"Name", &name), std::logic_error) << c.id;
            EXPECT_THROW(Changes::link(*p, u"Boss", p), std::logic_error) << c.id;
            OObject handle(p);
            EXPECT_THROW(context.deleteObject(handle), std::logic_error) << c.id;
            EXPECT_TRUE(context.pendingOperations().empty()) << c.id;
            EXPECT_EQ(text(p->slot(u"Name")), "Ann")
                << "a refused change changes nothing: " << c.id;
        } else {
            // An accepted change queues one operation whose path is the derived address, so that
            // address is what a later request is built from.
            EXPECT_TRUE(Changes::setProperty(*p, u"Name", &name));
            ASSERT_EQ(context.pendingOperations().size(), 1u);
            EXPECT_EQ(u8(context.pendingOperations().front()->path), editLink);
        }
    }
    // A standalone entry (no feed) works the same way.
    context.setEnv(u"$SERVICE_URL", u"http://svc/");
    // Passing false for withEdit drops the edit link, so People(9) has to come from the id.
    ODataObject* p = parseText(standalone(entryXml("9", props, "", false)), person);
    ASSERT_TRUE(p);
    EXPECT_EQ(u8(p->editLink()), "People(9)");
}

// Cuts the document after 200 characters, which leaves its elements unclosed. Here the message has
// no suffix, and the whole body travels in the stacktrace so that the caller can show what was
// received.
TEST_F(AtomParserTest, MalformedBodyIsInvalidXmlCarryingTheBody) {
    std::string body = feedXml(entryXml("1", "")).substr(0, 200);
    Exception e = parseFailure(body, people);
    EXPECT_EQ(e.message, u"Invalid xml");
    EXPECT_EQ(u8(e.stacktrace), body);
}

// A readable body of the wrong shape is not an error: the slot stays null and nothing is thrown.
// Callers therefore cannot take null as a sign that parsing failed.
TEST_F(AtomParserTest, AbsentShapesLeaveTheSlotAsStepOneLeftIt) {
    EXPECT_EQ(parseText(standalone(entryXml("1", "")), people), nullptr) << "entry for a feed";
    EXPECT_EQ(parseText(feedXml(""), person), nullptr) << "feed without entries for an entry";
    EXPECT_EQ(
        parseText("<CategoryNames xmlns=\"urn:x\"/>", primitiveClass(u"Collection(Edm.String)")),
        nullptr);
    // A feed whose entries are of a type the schema does not know gives no entries.
    auto ghosts = std::make_unique<ObjectClass>(u"Collection(NS.Ghost)", true, u"",
                                                std::vector<std::u16string>{}, nullptr);
    // The class is built by hand and its item type is not registered with the schema, so the
    // entries cannot be given a class and are skipped.
    EXPECT_EQ(parseText(feedXml(entryXml("1", "")), ghosts.get()), nullptr);
    // No expected class: the body is not looked at at all.
    EXPECT_EQ(parseText("not even xml", nullptr), nullptr);
}

// A query for one entity may be answered with a feed. The reader then takes the first entry in
// document order and leaves the others aside.
TEST_F(AtomParserTest, FirstEntryAnywhereForAnEntityRead) {
    ODataObject* p =
        parseText(feedXml(entryXml("5", "<d:Name>Five</d:Name>") + entryXml("6", "")), person);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->identity(), u"http://svc/People(5)");
    EXPECT_EQ(text(p->slot(u"Name")), "Five");
}

// In a function result the root element is itself the value. Its name is not checked (Count, Name,
// Where, Names and R are all accepted); the expected class alone decides how it is read.
TEST_F(AtomParserTest, FunctionResultsOfEachShape) {
    const std::string d = " xmlns=\"http://schemas.microsoft.com/ado/2007/08/dataservices\"";
    ODataObject* n = parseText(
        "<d:Count xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/"
        "dataservices\">42</d:Count>",
        primitiveClass(u"Edm.Int32"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->objectClass()->fullName(), u"Edm.Int32");
    EXPECT_EQ(text(n), "42");

    ODataObject* s = parseText("<Name" + d + "/>", primitiveClass(u"Edm.String"));
    ASSERT_TRUE(s);
    // An empty root counts as a value for Edm.String, while an empty root for a complex type gives
    // null, as checked further down.
    EXPECT_TRUE(s->hasText()) << "an empty text gives an empty literal";

    ODataObject* c = parseText("<Where" + d + "><City>Oslo</City><Zip>0150</Zip></Where>", address);
    ASSERT_TRUE(c);
    EXPECT_EQ(text(c->slot(u"Zip")), "0150");
    EXPECT_EQ(parseText("<Where" + d + "/>", address), nullptr) << "no child, no value";

    ODataObject* list = parseText("<Names" + d +
                                      "><element>a</element><other>x</other>"
                                      "<element>b</element></Names>",
                                  primitiveClass(u"Collection(Edm.Int32)"));
    ASSERT_TRUE(list);
    // Only children named element are items, so "other" is skipped and the size is 2, not 3.
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->get(1)->objectClass()->fullName(), u"Edm.Int32");
    // The item keeps the text "b" although its class is Edm.Int32: literals are stored as sent and
    // not checked against their type.
    EXPECT_EQ(text(list->get(1)), "b");

    ODataObject* homes = parseText("<R" + d + "><element><City>A</City></element></R>",
                                   schema.collectionOf(u"NS.Address"));
    ASSERT_TRUE(homes);
    ASSERT_EQ(homes->size(), 1);
    EXPECT_EQ(text(homes->get(0)->slot(u"City")), "A");
}

// For raw bytes the XML declaration decides the encoding: the single byte E9 is é in ISO-8859-1
// and would be malformed as UTF-8.
TEST_F(AtomParserTest, RawBytesKeepTheirDeclaredEncoding) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><entry" + NsDecl +
                      "><id>http://svc/People(1)</id><link rel=\"edit\" href=\"e\"/>"
                      "<content><m:properties><d:Name>Jos\xE9</d:Name></m:properties></content>"
                      "</entry>";
    ODataObject* value = nullptr;
    parser.parse(rawResponse(xml), value, person);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->slot(u"Name")->literal(), u"Jos\u00e9");
    // Text already decoded is read as it stands, whatever the declaration says.
    ODataObject* again =
        parseText(u8(u"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>") +
                      standalone(entryXml("2", u8(u"<d:Name>\u65e5</d:Name>"))).substr(21),
                  person);
    // The first 21 characters cut from the standalone entry are its own declaration, which the
    // ISO-8859-1 one replaces. The character U+65E5 does not exist in that charset, so it could
    // not have survived if the declaration had been obeyed.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->slot(u"Name")->literal(), u"\u65e5");
}

// ---- Error documents ----------------------------------------------------------------------

TEST_F(AtomParserTest, ErrorDocuments) {
    // The rows pin down the collecting rules. A code is read up to its first non-digit ("404x"
    // gives 404), and several messages are joined by a line break. The message inside innererror
    // is left out, while stack traces are gathered from each nested level, each followed by a line
    // break.
    const std::string m =
        " xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"";
    struct Case {
        std::string xml;
        int32_t code;
        std::u16string message;
        std::u16string stack;
    } cases[] = {
        {"<m:error" + m +
             "><m:code>404x</m:code><m:message>a</m:message><m:message>b</m:message>"
             "</m:error>",
         404, u"a\nb", u""},
        {"<m:error" + m +
             "><m:message>no code</m:message><m:innererror><m:message>inner</m:message>"
             "<m:stacktrace>s1</m:stacktrace><m:internalexception><m:stacktrace>s2"
             "</m:stacktrace></m:internalexception></m:innererror></m:error>",
         0, u"no code", u"s1\ns2\n"},
        {"<m:error" + m + "><m:code/></m:error>", 0, u"", u""},
        {"<html><body>Not found</body></html>", 0, u"", u""},
    };
    for (const Case& c : cases) {
        // Starts from a filled record, so the rows that expect empty texts show that old content
        // is overwritten and not kept.
        Exception e(u"old message", u"old stack");
        e.httpStatus = 404;
        // Parsing succeeds even for an HTML page, as long as it is well-formed; the record is then
        // simply empty, and httpStatus is the only detail left about the failure.
        EXPECT_TRUE(parser.parseError(textResponse(u16(c.xml), 404), e));
        EXPECT_EQ(e.code, c.code) << c.xml;
        EXPECT_EQ(u8(e.message), u8(c.message)) << c.xml;
        EXPECT_EQ(u8(e.stacktrace), u8(c.stack)) << c.xml;
        EXPECT_EQ(e.httpStatus, 404) << "not touched";
    }
}

// An error body that is empty or plain text throws, although an empty body in parse is accepted as
// no value. The thrown Exception carries the body, so a text such as "Service Unavailable" is
// still available to the caller.
TEST_F(AtomParserTest, UnreadableErrorBodiesAreInvalidXml) {
    for (const std::u16string& body : {std::u16string(), std::u16string(u"Service Unavailable")}) {
        Exception record;
        try {
            parser.parseError(textResponse(body, 503), record);
            ADD_FAILURE() << u8(body);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, u"Invalid xml");
            EXPECT_EQ(e.stacktrace, body);
        }
    }
}

// ---- Hostile input ------------------------------------------------------------------------

TEST_F(AtomParserTest, HostileInputIsRefusedQuietly) {
    // Opens 100000 nested elements and closes none, so a reader that recursed once per level would
    // risk exhausting the stack before it reached the end.
    std::string deep = "<feed" + NsDecl + ">";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE feed [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "]>" +
        feedXml(entryXml("1", "<d:Name>&g;&g;&g;&g;&g;&g;</d:Name>")).substr(21);
    // The entity names a local file whose content must not end up in Name. The entry's own
    // 21-character declaration is cut off because a DOCTYPE has to stand between the declaration
    // and the root.
    std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE entry [<!ENTITY x SYSTEM "
        "\"file:///etc/passwd\">]>" +
        standalone(entryXml("1", "<d:Name>&x;</d:Name>")).substr(21);
    std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE feed SYSTEM \"http://127.0.0.1:9/x.dtd\">" +
                      feedXml(entryXml("1", "")).substr(21);
    std::string binary;
    // Repeatable noise: 7919 is odd, so the low byte runs through all 256 values before it
    // repeats, starting 00, EF, DE. The 4096 bytes hold sixteen such rounds.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    std::string truncated = feedXml(entryXml("1", "<d:Name>A</d:Name>") + entryXml("2", ""));
    // The last 40 characters are exactly the closing tags of m:properties, content, entry and
    // feed. The first entry is complete, yet the read as a whole must fail and not return a
    // partial feed.
    truncated.resize(truncated.size() - 40);
    for (const std::string& body : {deep, laughs, external, dtd, binary, truncated,
                                    std::string("<"), std::string("\xEF\xBB\xBF")}) {
        // Runs each body as a collection and as an entity, since the two take different routes
        // once a document is parsed. The cast gives both list elements the same pointer type.
        for (const ObjectClass* expected : {people, static_cast<const ObjectClass*>(person)}) {
            ODataObject* value = nullptr;
            try {
                parser.parse(rawResponse(body), value, expected);
                ADD_FAILURE() << "accepted: " << body.substr(0, 80);
            } catch (const Exception& e) {
                // A lone byte-order mark is refused with this message too, whereas a body with no
                // bytes at all gives no value and no error.
                EXPECT_EQ(e.message, u"Invalid xml") << body.substr(0, 80);
            }
        }
        Exception record;
        EXPECT_THROW(parser.parseError(rawResponse(body), record), Exception);
    }
}

// Each shape the reader reads, crowded with attributes on an element deep inside, is refused by
// the count before the parser sees it, as text and as raw bytes alike.
TEST_F(AtomParserTest, ElementsWithTooManyAttributesAreRefusedBeforeParsing) {
    // The names a0 to a199999 are all different, so the element is well-formed and the number of
    // attributes is the reason for the refusal, not a duplicate name.
    std::string many;
    for (int i = 0; i < 200000; ++i) many += " a" + std::to_string(i) + "=''";
    const std::string name = "<d:Name" + many + ">A</d:Name>";
    const std::string m =
        " xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"";
    const std::string feed = feedXml(entryXml("1", name));
    const std::string entry = standalone(entryXml("1", name));
    const std::string error = "<m:error" + m + "><m:message" + many + ">x</m:message></m:error>";
    // Text and raw bytes reach the parser in different forms, so the limit has to hold for both.
    for (bool raw : {false, true}) {
        auto response = [&](const std::string& xml) {
            return raw ? rawResponse(xml) : textResponse(u16(xml));
        };
        for (const auto& [xml, expected] :
             {std::pair{feed, people}, std::pair{entry, static_cast<const ObjectClass*>(person)}}) {
            ODataObject* value = nullptr;
            try {
                parser.parse(response(xml), value, expected);
                ADD_FAILURE() << "read";
            } catch (const Exception& e) {
                EXPECT_EQ(e.message, Xml::TooManyAttributes);
                // The refused body is carried along in full. The sizes can be compared directly
                // because the document is plain ASCII, where one byte becomes one UTF-16 unit.
                EXPECT_EQ(e.stacktrace.size(), xml.size());
            }
        }
        // Error documents come from the same services, so parseError must apply the limit as well.
        Exception record;
        try {
            parser.parseError(response(error), record);
            ADD_FAILURE() << "read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, Xml::TooManyAttributes);
        }
    }
}

TEST_F(AtomParserTest, RawUtf16BytesWithAByteOrderMarkAreRead) {
    std::u16string text = u16(standalone(entryXml("1", "<d:Name>Caf\xC3\xA9</d:Name>")));
    // FF FE marks little-endian UTF-16, hence the low byte of each unit is written first below.
    // The document declares no encoding, which leaves the mark as the only clue.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text)
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    ODataObject* value = nullptr;
    parser.parse(rawResponse(bytes), value, person);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->slot(u"Name")->literal(), u"Caf\u00e9");
}

// A batch part arrives as the bytes received; it reads exactly as the text decodeText makes of
// them, including where the bytes are no UTF-8 the parser could take as they stand.
TEST_F(AtomParserTest, TextBodiesKeptAsBytesReadAsTheirDecodedText) {
    using namespace std::string_literals;
    const std::string entry = standalone(entryXml("1", "<d:Name>Caf\xC3\xA9</d:Name>"));
    std::string utf16 = "\xFF\xFE";
    for (char16_t unit : u16(entry))
        utf16 += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    const std::string latin1 = standalone(entryXml("1", "<d:Name>Caf\xE9</d:Name>"));
    std::string declared = entry;
    // Swaps the plain declaration for one that names ISO-8859-1 while the bytes stay UTF-8, so
    // obeying the declaration would garble the é.
    declared.replace(0, std::strlen("<?xml version=\"1.0\"?>"),
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    // The s suffix matters in the two rows with a zero byte: a plain literal would end at that
    // byte, and the row would no longer test it.
    const std::string cases[] = {
        entry,                      // UTF-8 as it stands
        "\xEF\xBB\xBF" + entry,     // with its byte-order mark
        utf16,                      // UTF-16 by its mark
        entry + "\0trailing"s,      // a zero byte ends the text
        latin1,                     // not UTF-8: the byte reads as U+FFFD
        declared,                   // a declaration does not change decoded text
        std::string("<entry>\0"s),  // cut to a fragment: refused
    };
    for (const std::string& bytes : cases) {
        HttpResponse kept = rawResponse(bytes);
        // Marks the raw bytes as a text body, which switches off the declared encoding used for
        // other raw responses.
        kept.rawIsText = true;
        const HttpResponse decoded = textResponse(decodeText(bytes, Charset::Utf8));
        // Returns the name that was read, or the message and the carried body of the failure, so
        // the comparison below covers refused input as closely as accepted input.
        auto read = [&](const HttpResponse& response) {
            ODataObject* value = nullptr;
            try {
                parser.parse(response, value, person);
            } catch (const Exception& e) {
                return u8(e.message) + " | " + u8(e.stacktrace);
            }
            return value ? u8(value->slot(u"Name")->literal()) : std::string("no value");
        };
        EXPECT_EQ(read(kept), read(decoded)) << bytes.substr(0, 60);
    }
    // The loop only shows that both routes agree, so this fixes the actual result for one case:
    // the stray byte E9 becomes a single U+FFFD and the text around it survives.
    HttpResponse kept = rawResponse(latin1);
    kept.rawIsText = true;
    ODataObject* value = nullptr;
    parser.parse(kept, value, person);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->slot(u"Name")->literal(), u"Caf\uFFFD");
}

TEST_F(AtomParserTest, LargeValuesAreReadWhole) {
    // Pictures travel as base64 text in one element and easily pass ten megabytes.
    std::string big(12 << 20, 'x');
    ODataObject* value = nullptr;
    parser.parse(rawResponse(standalone(entryXml("1", "<d:Name>" + big + "</d:Name>"))), value,
                 person);
    ASSERT_TRUE(value);
    // On a literal, size() counts the characters of its text, where on a collection it counts
    // items. Equality here shows that nothing was cut off.
    EXPECT_EQ(value->slot(u"Name")->size(), static_cast<int32_t>(big.size()));
}

}  // namespace
}  // namespace OData
