// Values read from a few real payloads, checked by hand against the files.
#include <gtest/gtest.h>

#include "AtomTestSupport.h"
#include "atom/AtomParser.h"
#include "model/ODataObject.h"

namespace OData {
namespace {

using Testing::corpusDir;
using Testing::rawResponse;
using Testing::readBytes;
using Testing::Schema;
using Testing::u8;

// Shares one context and parser within a test. Each test first registers its types, from a
// metadata file or by hand through Schema, because read() needs the expected class to exist.
class AtomCorpusValuesTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests below need no check of
    // their own for the corpus.
    void SetUp() override {
        if (!Testing::haveCorpus()) GTEST_SKIP() << "corpus not found under " << corpusDir();
        parser.bindContext(&context);
    }
    // Gives null when the document holds nothing to read and lets a refusal through as an
    // exception; the tests assert the result before they use it.
    ODataObject* read(const char* file, const ObjectClass* expected) {
        ODataObject* value = nullptr;
        parser.parse(rawResponse(readBytes(corpusDir() / "atom" / file)), value, expected);
        return value;
    }
    // The "<null>" marker keeps a null apart from an empty text and turns a missing value into a
    // readable failure instead of a crash. typeOf does the same.
    static std::string text(const ODataObject* v) { return v ? u8(v->literal()) : "<null>"; }
    static std::string typeOf(const ODataObject* v) {
        return v ? u8(v->objectClass()->fullName()) : "<null>";
    }

    // Must outlive the parser that is bound to it, hence declared first.
    ObjectContext context;
    AtomParser parser;
};

// Reads a whole feed with types from real metadata: the identity and address of the feed, then
// values, types and links of single entries.
TEST_F(AtomCorpusValuesTest, NorthwindProducts) {
    Testing::loadMetadata(context, corpusDir() / "metadata" / "pyodata_northwind_v2.xml");
    ODataObject* feed =
        read("o4j_nw_products_top.xml", context.classByName(u"Collection(NorthwindModel.Product)"));
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->size(), 5);
    EXPECT_EQ(feed->identity(), u"http://services.odata.org/northwind/Northwind.svc/Products");
    // The address is relative, while the identity keeps the full id.
    EXPECT_EQ(feed->editLink(), u"Products");
    // A page without a next link gives empty text, which is how a caller knows that it has reached
    // the last page.
    EXPECT_EQ(feed->linkOf(NextLinkKey), u"");

    ODataObject* chai = feed->get(0);
    EXPECT_EQ(chai->identity(), u"http://services.odata.org/northwind/Northwind.svc/Products(1)");
    EXPECT_EQ(chai->editLink(), u"Products(1)");
    EXPECT_EQ(text(chai->slot(u"ProductName")), "Chai");
    EXPECT_EQ(text(chai->slot(u"QuantityPerUnit")), "10 boxes x 20 bags");
    // The literal is the text of the payload: the trailing zeros of the decimal are kept, not
    // folded to 18.
    EXPECT_EQ(text(chai->slot(u"UnitPrice")), "18.0000");
    EXPECT_EQ(typeOf(chai->slot(u"UnitPrice")), "Edm.Decimal");
    EXPECT_EQ(text(chai->slot(u"UnitsInStock")), "39") << "Edm.Int16 is kept as text";
    EXPECT_EQ(text(chai->slot(u"Discontinued")), "false");
    EXPECT_EQ(typeOf(chai->slot(u"Discontinued")), "Edm.Boolean");
    // Link addresses stay relative, just as the file gives them.
    EXPECT_EQ(chai->linkOf(u"Category"), u"Products(1)/Category");
    EXPECT_EQ(chai->linkOf(u"Order_Details"), u"Products(1)/Order_Details");
    EXPECT_EQ(chai->linkOf(u"Supplier"), u"Products(1)/Supplier");
    EXPECT_EQ(text(feed->get(1)->slot(u"ProductName")), "Chang");
    EXPECT_EQ(text(feed->get(1)->slot(u"UnitsOnOrder")), "40");
    EXPECT_EQ(text(feed->get(4)->slot(u"ProductName")), "Chef Anton's Gumbo Mix");
}

TEST_F(AtomCorpusValuesTest, SapEntryWithAtomPrefixAndPropertiesBesideTheContent) {
    // Types made by hand stand in for metadata here. The names must match the elements in the
    // file, including their case: PLANETYPE beside carrid.
    Schema schema(context);
    schema.complex(u"RMTSAMPLEFLIGHT.FlightDetails", {{u"airportTo", u"Edm.String"},
                                                      {u"cityTo", u"Edm.String"},
                                                      {u"departureTime", u"Edm.Time"},
                                                      {u"distance", u"Edm.Decimal"},
                                                      {u"flightTime", u"Edm.Int32"}});
    ObjectClass* flight = schema.entity(u"RMTSAMPLEFLIGHT.Flight",
                                        {{u"carrid", u"Edm.String"},
                                         {u"connid", u"Edm.String"},
                                         {u"fldate", u"Edm.DateTime"},
                                         {u"flightDetails", u"RMTSAMPLEFLIGHT.FlightDetails"},
                                         {u"PLANETYPE", u"Edm.String"}});
    ODataObject* f = read("o4j_sap_entry_atom_prefix.xml", flight);
    ASSERT_TRUE(f);
    EXPECT_EQ(u8(f->identity()),
              "http://vmnwgw20.unitedplanet.de:8042/sap/opu/sdata/iwfnd/RMTSAMPLEFLIGHT/"
              "FlightCollection(carrid='AA',connid='0017',fldate='20110831')");
    // The same key predicate as in the identity, without the service part in front of it.
    EXPECT_EQ(u8(f->editLink()), "FlightCollection(carrid='AA',connid='0017',fldate='20110831')");
    EXPECT_EQ(text(f->slot(u"carrid")), "AA");
    // Declared as Edm.String, so the leading zeros are part of the value.
    EXPECT_EQ(text(f->slot(u"connid")), "0017");
    EXPECT_EQ(text(f->slot(u"fldate")), "2011-08-31T00:00:00");
    EXPECT_EQ(text(f->slot(u"PLANETYPE")), "747-400");
    // A complex value sits in its slot as an object with slots of its own. It is asserted first
    // because the lines below go through it.
    ODataObject* details = f->slot(u"flightDetails");
    ASSERT_TRUE(details);
    EXPECT_EQ(text(details->slot(u"cityTo")), "SAN FRANCISCO");
    EXPECT_EQ(text(details->slot(u"airportTo")), "SFO");
    // The duration is kept as written, with its zero minutes and seconds, not shortened to PT11H.
    EXPECT_EQ(text(details->slot(u"departureTime")), "PT11H00M00S");
    EXPECT_EQ(text(details->slot(u"distance")), "2572.0000");
    EXPECT_EQ(text(details->slot(u"flightTime")), "361");
}

TEST_F(AtomCorpusValuesTest, SapFeedWithoutEditLinksIsAddressedByIds) {
    // SAP Gateway leaves out rel="edit"; each entry's id below the feed's xml:base is its
    // address for changes.
    Testing::loadMetadata(context, corpusDir() / "metadata" / "rbo_sap_demo_flight.xml");
    const ObjectClass* flights = context.classByName(u"Collection(DEMO_FLIGHT.z_demo_flight)");
    // Checked before the read, so that a class missing from the metadata shows up as that and not
    // as a parsing failure.
    ASSERT_TRUE(flights);
    ODataObject* feed = nullptr;
    try {
        feed = read("rbo_sap_flight_no_category.xml", flights);
    } catch (const Exception& e) {
        // Caught so that the failure shows the reader's own message, which names what the body
        // lacked.
        FAIL() << u8(e.message);
    }
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->size(), 2);
    ODataObject* first = feed->get(0);
    // The identity is the id to the letter, with scheme and host still in capitals.
    EXPECT_EQ(u8(first->identity()),
              "HTTP://GW.ESWORKPLACE.SAP.COM:80/sap/opu/sdata/sap/DEMO_FLIGHT/"
              "z_demo_flightCollection(value='020408_AA001720081001',scheme_id='Z_DEMO_FLIGHT',"
              "scheme_agency_id='HU2_800')");
    // What remains of the id once the base, up to and including "DEMO_FLIGHT/", is taken off.
    EXPECT_EQ(u8(first->editLink()),
              "z_demo_flightCollection(value='020408_AA001720081001',scheme_id='Z_DEMO_FLIGHT',"
              "scheme_agency_id='HU2_800')");
    EXPECT_EQ(text(first->slot(u"cityto")), "SAN FRANCISCO");
    // The two keys differ in their last digits alone, 081001 and 081029, so this shows that each
    // entry gets the address from its own id.
    EXPECT_EQ(u8(feed->get(1)->editLink()),
              "z_demo_flightCollection(value='020408_AA001720081029',scheme_id='Z_DEMO_FLIGHT',"
              "scheme_agency_id='HU2_800')");
}

TEST_F(AtomCorpusValuesTest, V3EntryWithCollectionsOfPrimitives) {
    Schema schema(context);
    ObjectClass* product = schema.entity(u"NorthwindModel.Products",
                                         {{u"Ids", u"Collection(Edm.Int32)"},
                                          {u"ProductName", u"Edm.String"},
                                          {u"Tags", u"Collection(Edm.String)"},
                                          {u"UnitPrice", u"Edm.Decimal"},
                                          {u"UnitsInStock", u"Edm.Int16"},
                                          {u"Category", u"NorthwindModel.Category", true}});
    // Registered after the product that refers to it, which works because fields name their types
    // as text. It needs no properties, since only the link to it is checked.
    schema.entity(u"NorthwindModel.Category", {});
    ODataObject* p = read("sodc_entry_collection_primitive.xml", product);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p->slot(u"ProductName")), "Chai");
    // A collection of primitives is one value in its slot, with items read by position from 0.
    ODataObject* tags = p->slot(u"Tags");
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 2);
    EXPECT_EQ(text(tags->get(0)), "Bakery");
    EXPECT_EQ(text(tags->get(1)), "Food");
    ODataObject* ids = p->slot(u"Ids");
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2);
    // The items are typed from the declared Collection(Edm.Int32), so toInt() can be used on them.
    EXPECT_EQ(typeOf(ids->get(1)), "Edm.Int32");
    EXPECT_EQ(ids->get(1)->toInt(), 2);
    EXPECT_EQ(text(p->slot(u"UnitsInStock")), "39");
    EXPECT_EQ(text(p->slot(u"UnitPrice")), "18.0000");
    EXPECT_EQ(p->linkOf(u"Category"), u"Products(1)/Category");
}

// Covers nulls, empty texts, a complex value and a collection of complex values within a single
// entry.
TEST_F(AtomCorpusValuesTest, V3SystemCenterFeedWithComplexCollections) {
    Testing::loadMetadata(context, corpusDir() / "metadata" / "rbo_ms_system_center_v3.xml");
    ODataObject* feed = read("rbo_mssc_hardware_profiles.xml",
                             context.classByName(u"Collection(VMM.HardwareProfile)"));
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->size(), 1);
    ODataObject* h = feed->get(0);
    EXPECT_EQ(text(h->slot(u"Name")), "[Hardware] - Linux Medium VM");
    EXPECT_EQ(text(h->slot(u"CPUCount")), "2") << "Edm.Byte is kept as text";
    // The fraction of a second and the offset stay in the literal; the time is not converted to
    // UTC.
    EXPECT_EQ(text(h->slot(u"AddedTime")), "2013-06-04T17:28:29.597+02:00");
    // A null property has no object in its slot, unlike Description below, which has one with
    // empty text.
    EXPECT_EQ(h->slot(u"AccessedTime"), nullptr);
    ASSERT_TRUE(h->slot(u"Description"));
    EXPECT_EQ(text(h->slot(u"Description")), "") << "an empty text element is the empty text";
    ODataObject* owner = h->slot(u"Owner");
    ASSERT_TRUE(owner);
    // The C++ literal doubles the backslash; the value holds a single one.
    EXPECT_EQ(text(owner->slot(u"UserName")), "foo\\bar");
    EXPECT_EQ(text(owner->slot(u"RoleID")), "75700cd5-893e-4f68-ada7-50ef4668acc6");
    // Each item of this collection is a complex value with its own slots, and a null property
    // within an item reads as a null slot just as it does on an entity.
    ODataObject* granted = h->slot(u"GrantedToList");
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->size(), 1);
    EXPECT_EQ(text(granted->get(0)->slot(u"RoleName")), "Important Tenant");
    EXPECT_EQ(granted->get(0)->slot(u"UserName"), nullptr);
    // rfind with start 0 can match at the front only, so this compares the beginning of the link
    // and leaves the rest of the long key open.
    EXPECT_EQ(h->linkOf(u"VirtualDVDDrives").rfind(u"HardwareProfiles(ID=guid'8967da8e", 0), 0u);
}

// Reads the error document without registering any types. It holds an inner error as well, so the
// message must be the outer one while the stack trace is still filled.
TEST_F(AtomCorpusValuesTest, ErrorWithInnerError) {
    Exception e;
    parser.parseError(
        rawResponse(readBytes(corpusDir() / "errors" / "o4j_innererror_stacktrace.xml")), e);
    EXPECT_EQ(u8(e.message), "An error occurred while processing this request.")
        << "the inner message is not the error's message";
    EXPECT_EQ(e.code, 0);
    std::string stack = u8(e.stacktrace);
    // Compares the front of the trace, including the "\r\n" and the indentation of the next frame:
    // line ends and leading blanks must come through untouched.
    EXPECT_EQ(stack.rfind("   at System.Data.Common.Internal.Materialization.Shaper."
                          "ErrorHandlingValueReader`1.GetValue(DbDataReader reader, Int32 "
                          "ordinal)\r\n   at ",
                          0),
              0u)
        << stack;
    const std::string last = "\r\n   at System.Data.Services.DataService`1.HandleRequest()\n";
    // Guards the subtraction below: the sizes are unsigned, so a shorter stack would wrap to a
    // huge position and substr would throw.
    ASSERT_GT(stack.size(), last.size());
    // The trace ends in a single "\n", which must not be trimmed.
    EXPECT_EQ(stack.substr(stack.size() - last.size()), last);
}

}  // namespace
}  // namespace OData
