// What the sample service does with queries, changes, links, function calls, $batch, redirects
// and sessions, seen from outside over HTTP.
#include <gtest/gtest.h>

#include <set>

#include "Http.h"
#include "SampleServiceProcess.h"

namespace SampleTest {

using KorvathTest::SampleServiceProcess;
namespace {

// Each test gets its own service process and client, so changes made in one test are not seen by
// the next. Within a test the requests share that process, and later steps often rely on what
// earlier ones changed.
class Behaviour : public ::testing::Test {
protected:
    // The service must start first, since the client needs its port. Doing this in SetUp and not
    // in a constructor lets the args() of a derived fixture take effect.
    void SetUp() override {
        service_ = std::make_unique<SampleServiceProcess>(args());
        http_ = std::make_unique<Http>(service_->port());
    }
    // Command-line options for the service. A derived fixture overrides this to run the same
    // helpers against another configuration.
    virtual std::vector<std::string> args() { return {}; }

    // Gives the keys of a feed's entries in the order they arrive, so comparing the result checks
    // the order as well as the content.
    std::vector<std::string> ids(const std::string& path) {
        Reply r = http_->get(path);
        // A failed ASSERT returns without a value, which a function returning a vector cannot do.
        // EXPECT records the failure and goes on.
        EXPECT_EQ(r.status, 200) << path << "\n" << r.body;
        Xml x(r.body);
        std::vector<std::string> out;
        for (xmlNode* n : x.nodes("/a:feed/a:entry/a:id")) {
            // libxml2 hands back an allocated copy, so it is copied into a string and then
            // released with xmlFree.
            xmlChar* c = xmlNodeGetContent(n);
            std::string id = reinterpret_cast<const char*>(c);
            xmlFree(c);
            // Cuts out what stands between the last opening bracket and the closing one at the
            // end. For an id ending in Products(20) the bracket is at index 8 of 12 characters, so
            // 12 - 8 - 2 = 2 characters remain: 20.
            out.push_back(id.substr(id.rfind('(') + 1, id.size() - id.rfind('(') - 2));
        }
        return out;
    }

    // Reads the text of the root element, whatever its name. The status is not checked, so a
    // refused request shows up as an unexpected text.
    std::string property(const std::string& path) { return Xml(http_->get(path).body).text("/*"); }

    // Declared before http_ because members are destroyed in reverse order: the client goes before
    // the process it talks to.
    std::unique_ptr<SampleServiceProcess> service_;
    std::unique_ptr<Http> http_;
};

// Both arguments are inserted as they are, so they must be well-formed XML with special characters
// already escaped. They may use the prefixes d and m, which are declared on the root here.
std::string entry(const std::string& properties, const std::string& links = "") {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><entry xmlns=\"") + kAtom +
           "\" xmlns:d=\"" + kData + "\" xmlns:m=\"" + kMeta + "\">" + links +
           "<content type=\"application/xml\"><m:properties>" + properties +
           "</m:properties></content></entry>";
}

// The body of a link request. The target may be absolute or relative to the service, and both
// forms are used below.
std::string uri(const std::string& target) {
    return std::string("<uri xmlns=\"") + kData + "\">" + target + "</uri>";
}

// Queries are written percent-encoded, as they go over the wire: %20 is a blank and %C3%B8 is the
// UTF-8 form of ø. Inside a string literal a quote is doubled.
TEST_F(Behaviour, FilterOrderTopSkipSelectAnswerAsTheProtocolSays) {
    struct Case {
        std::string query;
        std::vector<std::string> keys;
    } cases[] = {
        {"$filter=Rating%20eq%205&$orderby=Price%20desc", {"20", "9", "4", "16", "7"}},
        {"$filter=Price%20ge%2031M%20and%20Price%20lt%2046", {"9", "12", "17"}},
        {"$filter=not%20InStock", {"3", "10", "17"}},
        {"$filter=(Rating%20eq%202%20or%20Rating%20eq%203)%20and%20UnitsInStock%20gt%2030",
         {"14", "15", "18"}},
        {"$filter=substringof('%C3%B8',Name)", {"5", "6"}},
        {"$filter=startswith(tolower(Name),'ch')%20and%20endswith(Name,'i')", {"1"}},
        {"$filter=length(Name)%20eq%202", {"9"}},
        {"$filter=toupper(Name)%20eq%20'TOFU'", {"14"}},
        {"$filter=ReleaseDate%20lt%20datetime'2003-01-01T00:00:00'", {"12", "13"}},
        {"$filter=Sku%20eq%20guid'6f1a2b3c-4d5e-4f60-8a7b-000000000007'", {"7"}},
        {"$filter=DiscontinuedDate%20ne%20null", {"3", "10"}},
        {"$filter=Category/Name%20eq%20'Milchprodukte'", {"11", "12", "13", "20"}},
        {"$filter=Supplier/Address/City%20eq%20'M%C3%BCnchen'&$top=2", {"4", "10"}},
        {"$filter=Weight%20gt%202.0", {"20"}},
        {"$filter=Barcode%20eq%204006382333903L", {"1"}},
        {"$filter=ShelfLife%20eq%20time'PT2H30M'", {"2"}},
        {"$orderby=Rating,Price%20desc&$top=3", {"14", "6", "12"}},
        {"$orderby=Name&$skip=18", {"8", "9"}},
        {"$top=0", {}},
        {"$filter=Name%20eq%20'O''Brien'", {}},
    };
    // Keys are compared in order, so the rows without $orderby also pin the default order,
    // ascending by key.
    for (const auto& c : cases) EXPECT_EQ(ids("/svc/Products?" + c.query), c.keys) << c.query;

    // Selecting a navigation property keeps its link and adds no property. So one property is
    // left, the Category link stays and the Supplier link is gone.
    Xml selected(http_->get("/svc/Products(1)?$select=Name,Category").body);
    EXPECT_EQ(selected.count("//m:properties/*"), 1u);
    EXPECT_EQ(selected.text("//m:properties/d:Name"), "Chai");
    EXPECT_EQ(selected.count("/a:entry/a:link[@title='Category']"), 1u);
    EXPECT_EQ(selected.count("/a:entry/a:link[@title='Supplier']"), 0u);
    // The count follows the filter and comes back as bare text, not as XML.
    EXPECT_EQ(http_->get("/svc/Products/$count?$filter=Rating%20ge%204").body, "12");
    // The inline count is taken before $top: two entries are asked for, yet it says 20.
    EXPECT_EQ(
        Xml(http_->get("/svc/Products?$top=2&$inlinecount=allpages").body).text("/a:feed/m:count"),
        "20");
    EXPECT_EQ(ids("/svc/Categories(5)/Products"),
              (std::vector<std::string>{"11", "12", "13", "20"}));
    EXPECT_EQ(property("/svc/Products(4)/Category/Name"), "Süßwaren");
    EXPECT_EQ(http_->get("/svc/Products(4)/Name/$value").body, "Crème brûlée");
    EXPECT_EQ(http_->get("/svc/Products(4)/Name/$value").header("Content-Type"),
              "text/plain;charset=utf-8");
    EXPECT_EQ(http_->get("/svc/Products(2)/Description/$value").status, 404);  // null has no $value
    Reply picture = http_->get("/svc/Pictures(1)/$value");
    EXPECT_EQ(picture.header("Content-Type"), "image/png");
    // The length 11 is given because the bytes contain a zero, at which a plain C string would
    // end.
    EXPECT_EQ(picture.body, std::string("\x89PNG\r\n\x1a\n\0\x01\xff", 11) + "Logo");
    // For a media entry the content element only points to the bytes, so the properties stand
    // directly under the entry and not inside content.
    Xml media(http_->get("/svc/Pictures(1)").body);
    EXPECT_EQ(media.text("/a:entry/a:link[@rel='edit-media']/@href"), "Pictures(1)/$value");
    EXPECT_EQ(media.text("/a:entry/a:content/@src"), "Pictures(1)/$value");
    EXPECT_EQ(media.text("/a:entry/m:properties/d:Name"), "Logo");
}

// Runs the service with pages of six entries. Everything else comes from Behaviour.
class Paged : public Behaviour {
    std::vector<std::string> args() override { return {"--page-size", "6"}; }
};

// 18 products match the filter, so with pages of six the walk should take exactly three requests.
TEST_F(Paged, NextLinksWalkTheWholeFilteredOrderedSetOnce) {
    std::string path =
        "/svc/Products?$filter=Rating%20ge%203&$orderby=Rating%20desc,Name&$inlinecount=allpages";
    std::vector<std::string> all;
    int pages = 0;
    // The limit of 10 ends the test even if the next links should ever run in a circle.
    while (!path.empty() && pages < 10) {
        Reply r = http_->get(path);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("DataServiceVersion"), "2.0;");
        Xml x(r.body);
        // Every page states the size of the whole filtered set, not its own size and not what is
        // left.
        EXPECT_EQ(x.text("/a:feed/m:count"), "18");
        auto page = x.nodes("/a:feed/a:entry");
        EXPECT_LE(page.size(), 6u);
        // The path is relative to the entry, so each name is read from its own entry and the order
        // across pages is kept.
        for (xmlNode* e : page) all.push_back(x.text("a:content/m:properties/d:Name", e));
        const std::string next = x.text("/a:feed/a:link[@rel='next']/@href");
        // The text "<absent>" stands for a link that is not there, which ends the walk. Otherwise
        // scheme, host and port are cut off, because the client takes a path.
        path = next == "<absent>" ? "" : next.substr(next.find("/svc/"));
        ++pages;
    }
    // The last page is full too (18 = 3 * 6), so this also shows that no link to an empty fourth
    // page is given.
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(all.size(), 18u);
    // A set drops duplicates, so 18 different names among 18 entries mean that no product was
    // delivered twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 18u);
    EXPECT_EQ(all.front(), "Crème brûlée");
    // A client that speaks only 1.0 cannot receive a paged feed.
    EXPECT_EQ(http_->get("/svc/Products", {{"MaxDataServiceVersion", "1.0"}}).status, 400);
}

// The steps build on each other: product 21 is created, changed, reset and at last deleted, while
// product 1 takes the requests that must fail.
TEST_F(Behaviour, ChangesAreTypeCheckedAndLeaveNothingHalfDone) {
    // POST creates, with a binding to a category; the answer is the entry and its Location.
    Reply created = http_->send(
        "POST", "/svc/Products",
        entry(
            "<d:Name>Neu ✓</d:Name><d:Price m:type=\"Edm.Decimal\">1.50</d:Price>",
            "<link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Category\" "
            "href=\"" +
                service_->url() + "Categories(2)\"/>"),
        "application/atom+xml;type=entry");
    // The steps on product 21 make no sense without it, so a failure here ends the test.
    ASSERT_EQ(created.status, 201) << created.body;
    // The new key follows the highest one in the data, which is 20.
    EXPECT_EQ(created.header("Location"), service_->url() + "Products(21)");
    EXPECT_EQ(property("/svc/Products(21)/Category/Name"), "Würzmittel");
    EXPECT_EQ(property("/svc/Products(21)/Price"), "1.50");

    // MERGE (tunnelled, and as PATCH) changes only what it names; PUT resets the rest.
    EXPECT_EQ(http_
                  ->send("POST", "/svc/Products(21)",
                         entry("<d:Rating m:type=\"Edm.Int32\">4</d:Rating>"),
                         "application/atom+xml", {{"X-HTTP-Method", "MERGE"}})
                  .status,
              204);
    EXPECT_EQ(http_
                  ->send("PATCH", "/svc/Products(21)", entry("<d:Description>kurz</d:Description>"),
                         "application/atom+xml")
                  .status,
              204);
    // The rating came from the MERGE and has to survive the PATCH after it, while the price from
    // the POST has to survive both.
    EXPECT_EQ(property("/svc/Products(21)/Rating"), "4");
    EXPECT_EQ(property("/svc/Products(21)/Price"), "1.50");
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Products(21)", entry("<d:Name>Ersetzt</d:Name>"),
                         "application/atom+xml")
                  .status,
              204);
    // The PUT names only Name, so Rating falls back to 0 and the nullable Description to null.
    EXPECT_EQ(property("/svc/Products(21)/Rating"), "0");
    EXPECT_EQ(Xml(http_->get("/svc/Products(21)/Description").body).text("/d:Description/@m:null"),
              "true");

    // Bad values, unknown properties, nulls in non-nullable properties: 400, nothing changes.
    const std::string before = http_->get("/svc/Products(1)").body;
    // Some rows put a valid Name before the bad value, so a service that stored properties one by
    // one would be caught by the comparison below. Decimal(18,2) leaves 16 digits before the
    // point: 12345678901234567 has 17, and 1.005 has one too many after it. The ProductID row
    // contradicts the key in the address.
    const char* bad[] = {
        "<d:Rating m:type=\"Edm.Int32\">4.5</d:Rating>",
        "<d:Rating>99999999999</d:Rating>",
        "<d:Name>ok</d:Name><d:Price m:type=\"Edm.Decimal\">zwölf</d:Price>",
        "<d:Name m:null=\"true\" />",
        "<d:Nope>1</d:Nope>",
        "<d:Rating m:type=\"Edm.String\">4</d:Rating>",
        "<d:ReleaseDate>2020-13-01T00:00:00</d:ReleaseDate>",
        "<d:Sku>not-a-guid</d:Sku>",
        "<d:Thumbnail>%%%</d:Thumbnail>",
        "<d:ProductID m:type=\"Edm.Int32\">2</d:ProductID>",
        "<d:Name>x</d:Name><d:Price m:type=\"Edm.Decimal\">12345678901234567</d:Price>",  // Decimal(18,2)
        "<d:Name>x</d:Name><d:Price m:type=\"Edm.Decimal\">1.005</d:Price>",
    };
    for (const char* b : bad) {
        for (const char* method : {"PUT", "PATCH"}) {
            Reply r = http_->send(method, "/svc/Products(1)", entry(b), "application/atom+xml");
            EXPECT_EQ(r.status, 400) << method << " " << b;
            // A refusal must also carry a proper error document, not just the status.
            EXPECT_EQ(Xml(r.body).count("/m:error/m:message"), 1u) << b;
        }
    }
    std::string after = http_->get("/svc/Products(1)").body;
    // The updated element can differ between two reads of an unchanged entry, so it is removed
    // from both before comparing. The 10 is the length of the closing tag.
    auto stripUpdated = [](std::string s) {
        for (std::size_t at; (at = s.find("<updated>")) != std::string::npos;)
            s.erase(at, s.find("</updated>") - at + 10);
        return s;
    };
    EXPECT_EQ(stripUpdated(after), stripUpdated(before));

    // DELETE honours If-Match: * and refuses a tag it cannot match.
    EXPECT_EQ(http_->send("DELETE", "/svc/Products(21)", "", "", {{"If-Match", "W/\"1\""}}).status,
              412);
    // The same product is still there to be deleted, so the refused request before did not remove
    // it.
    EXPECT_EQ(http_->send("DELETE", "/svc/Products(21)", "", "", {{"If-Match", "*"}}).status, 204);
    EXPECT_EQ(http_->get("/svc/Products(21)").status, 404);
    // Deleting twice is an error, not a silent success.
    EXPECT_EQ(http_->send("DELETE", "/svc/Products(21)").status, 404);
}

TEST_F(Behaviour, LinksOfBothKindsCanBeReadSetAddedAndRemoved) {
    EXPECT_EQ(Xml(http_->get("/svc/Products(1)/$links/Category").body).text("/d:uri"),
              service_->url() + "Categories(1)");
    // to-one: PUT sets, DELETE clears.
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Products(1)/$links/Category",
                         uri(service_->url() + "Categories(3)"), "application/xml")
                  .status,
              204);
    // Reads through the navigation property, so it shows that the relation itself has changed and
    // not just that the request was accepted.
    EXPECT_EQ(property("/svc/Products(1)/Category/Name"), "Süßwaren");
    EXPECT_EQ(http_->send("DELETE", "/svc/Products(1)/$links/Category").status, 204);
    // An empty to-one navigation answers 404, not an empty document.
    EXPECT_EQ(http_->get("/svc/Products(1)/Category").status, 404);
    // to-many: POST adds, DELETE with the target key removes that one link.
    EXPECT_EQ(http_
                  ->send("POST", "/svc/Categories(4)/$links/Products", uri("Products(1)"),
                         "application/xml")
                  .status,
              204);
    // Product 1 is the only newcomer. It stands first because the feed is in key order, not in the
    // order of linking.
    EXPECT_EQ(ids("/svc/Categories(4)/Products"), (std::vector<std::string>{"1", "6", "8", "17"}));
    EXPECT_EQ(Xml(http_->get("/svc/Categories(4)/$links/Products").body).count("/d:links/d:uri"),
              4u);
    EXPECT_EQ(http_->send("DELETE", "/svc/Categories(4)/$links/Products(6)").status, 204);
    EXPECT_EQ(ids("/svc/Categories(4)/Products"), (std::vector<std::string>{"1", "8", "17"}));
    // The link is already gone, so a second removal finds nothing.
    EXPECT_EQ(http_->send("DELETE", "/svc/Categories(4)/$links/Products(6)").status, 404);
    // The wrong verb for the kind, a target of another set, the metadata namespace: refused.
    EXPECT_EQ(http_->send("DELETE", "/svc/Categories(4)/$links/Products").status, 400);
    // PUT replaces a single target and therefore does not fit a to-many link.
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Categories(4)/$links/Products", uri("Products(2)"),
                         "application/xml")
                  .status,
              400);
    // The reverse case: POST adds to a collection, and Category holds one target.
    EXPECT_EQ(http_
                  ->send("POST", "/svc/Products(2)/$links/Category", uri("Categories(1)"),
                         "application/xml")
                  .status,
              400);
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Products(2)/$links/Category", uri("Suppliers(1)"),
                         "application/xml")
                  .status,
              400);
    // The target is valid. Only the namespace of the uri element differs from what the helper
    // writes.
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Products(2)/$links/Category",
                         std::string("<uri xmlns=\"") + kMeta + "\">Categories(2)</uri>",
                         "application/xml")
                  .status,
              400);
    // The right set but a key that does not exist: 404, in contrast to the 400 for a target of the
    // wrong set.
    EXPECT_EQ(http_
                  ->send("PUT", "/svc/Products(2)/$links/Category", uri("Categories(99)"),
                         "application/xml")
                  .status,
              404);
    // After all the refused requests product 2 is still in its category.
    EXPECT_EQ(property("/svc/Products(2)/Category/Name"), "Getränke");
}

// The rows run in order against one service, and the POST functions change its data.
// MostExpensiveProduct, for example, is asked before RaisePrices.
TEST_F(Behaviour, FunctionImportsAnswerEveryShapeByTheirMethod) {
    struct Case {
        std::string method, path, xpath, expected;
    } cases[] = {
        {"GET", "/svc/ProductCount", "/d:ProductCount", "20"},
        {"GET", "/svc/EchoString?text='O''Brien%20%26%20%C3%A4%25'", "/d:EchoString",
         "O'Brien & ä%"},
        {"GET", "/svc/EchoDateTime?value=datetime'2010-01-05T03:04:05.5'", "/d:EchoDateTime",
         "2010-01-05T03:04:05.5"},
        {"GET", "/svc/CategoryNames", "/d:CategoryNames/d:element[4]", "Fleisch & Fisch"},
        {"GET", "/svc/SupplierAddress?supplierID=5", "/d:SupplierAddress/d:City", "東京"},
        {"GET", "/svc/AddressesByCountry?country='Schweiz'",
         "count(/d:AddressesByCountry/d:element)", "1"},
        {"GET", "/svc/ProductsByRating?rating=2", "count(/a:feed/a:entry)", "2"},
        {"GET", "/svc/MostExpensiveProduct", "/a:entry/a:id", "/svc/Products(20)"},
        {"POST", "/svc/RaisePrices?categoryID=5&percent=10", "/d:RaisePrices", "4"},
        {"POST", "/svc/RelocateSupplier?supplierID=1&city='Kraków'", "/d:RelocateSupplier/d:City",
         "Kraków"},
        {"POST", "/svc/DiscontinueProducts?releasedBefore=datetime'2003-01-01T00:00:00'",
         "count(/d:DiscontinueProducts/d:element)", "2"},
        {"POST", "/svc/SupplierAddresses", "count(/d:SupplierAddresses/d:element)", "5"},
        {"POST", "/svc/PromoteProducts?minimumRating=3", "count(/a:feed/a:entry)", "2"},
    };
    for (const auto& c : cases) {
        Reply r = http_->send(c.method, c.path);
        ASSERT_EQ(r.status, 200) << c.path << "\n" << r.body;
        Xml x(r.body);
        std::string got;
        // The prefix is a notation of this table: the path inside the brackets goes to count().
        // For "count(/a:feed/a:entry)" the first 6 characters and the last one are dropped, 7 in
        // all.
        if (c.xpath.starts_with("count("))
            got = std::to_string(x.count(c.xpath.substr(6, c.xpath.size() - 7)));
        else
            got = x.text(c.xpath);
        // An entry id is an absolute address that includes the port of this run, so only its end
        // is compared.
        if (c.expected.starts_with("/svc/"))
            EXPECT_TRUE(got.ends_with(c.expected)) << c.path << " " << got;
        else
            EXPECT_EQ(got, c.expected) << c.path;
    }
    // Ten percent on 55.00 gives 60.50.
    EXPECT_EQ(property("/svc/Products(20)/Price"), "60.50");  // RaisePrices took effect
    EXPECT_EQ(property("/svc/Products(14)/Rating"), "3");     // PromoteProducts took effect
    // Wrong method, bare string, missing or mistyped parameter: errors, never a result.
    for (const auto& [method, path, status] :
         std::vector<std::tuple<std::string, std::string, int>>{
             {"POST", "/svc/ProductCount", 405},
             {"GET", "/svc/RaisePrices?categoryID=1&percent=1", 405},
             {"GET", "/svc/EchoString?text=abc", 400},
             {"GET", "/svc/EchoString", 400},
             {"GET", "/svc/SupplierAddress?supplierID='1'", 400},
             {"GET", "/svc/EchoDateTime?value=2010-01-01", 400},
             {"GET", "/svc/SupplierAddress?supplierID=99", 404},
             {"GET", "/svc/ProductCount?$top=1", 400}}) {
        Reply r = http_->send(method, path);
        EXPECT_EQ(r.status, status) << method << " " << path;
        // Whatever the status, the body must be an error document with a code.
        EXPECT_EQ(Xml(r.body).count("/m:error/m:code"), 1u) << path;
    }
    // A call that fails half-way leaves nothing of its work: product 20 comes last and its new
    // price would not fit, so products 11 to 13 keep their prices too.
    ASSERT_EQ(http_
                  ->send("PATCH", "/svc/Products(20)",
                         entry("<d:Price m:type=\"Edm.Decimal\">9999999999999999.99</d:Price>"),
                         "application/atom+xml")
                  .status,
              204);
    // 9999999999999999.99 already fills all 16 digits before the point, so ten percent more needs
    // a seventeenth.
    EXPECT_EQ(http_->send("POST", "/svc/RaisePrices?categoryID=5&percent=10").status, 400);
    // 13.75 is what the first, successful call left. Had the failed one kept its partial work,
    // another ten percent would be on top.
    EXPECT_EQ(property("/svc/Products(11)/Price"), "13.75");
    // Answers without content. The next line shows that both the raise and the patched price are
    // undone.
    EXPECT_EQ(http_->send("POST", "/svc/ResetData").status, 204);
    EXPECT_EQ(property("/svc/Products(20)/Price"), "55.00");
}

// One operation inside a batch: MIME headers, a blank line, then a whole HTTP request. Each line
// in headers must bring its own line end, because the eol written after them forms the blank line
// before the body. An empty headers text works as well.
std::string part(const std::string& requestLine, const std::string& headers,
                 const std::string& body, const char* eol) {
    return std::string("Content-Type: application/http") + eol +
           "Content-Transfer-Encoding: binary" + eol + eol + requestLine + " HTTP/1.1" + eol +
           headers + eol + body;
}

TEST_F(Behaviour, BatchChangeSetsAreAtomicAndReferencesResolve) {
    // Both line endings run against the same service, so each pass adds one category and one
    // product to those already there.
    for (const char* eol : {"\r\n", "\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
        // A std::string is needed because two character pointers cannot be joined with +.
        const std::string e = std::string(eol);
        const std::string created = entry("<d:Name>Batch</d:Name>");
        // The change set makes a category (Content-ID 1), adds a product to it through $1, and
        // then sets that product's supplier through $2, so the order of the parts matters. The GET
        // stands after the closing --cs1--, outside the change set, and asks for the category with
        // the highest key, which is the one just made.
        const std::string body =
            "--b1" + e + "Content-Type: multipart/mixed; boundary=cs1" + e + e + "--cs1" + e +
            part("POST " + service_->url() + "Categories",
                 "Content-ID: 1" + e + "Content-Type: application/atom+xml" + e, created, eol) +
            e + "--cs1" + e +
            part("POST $1/Products", "Content-ID: 2" + e, entry("<d:Name>Kind</d:Name>"), eol) + e +
            "--cs1" + e + part("PUT $2/$links/Supplier", "", uri("Suppliers(3)"), eol) + e +
            "--cs1--" + e + "--b1" + e +
            part("GET Categories?$orderby=CategoryID%20desc&$top=1&$expand=Products",
                 "Content-ID: 9" + e, "", eol) +
            e + "--b1--" + e;
        Reply r = http_->send("POST", "/svc/$batch", body, "multipart/mixed; boundary=b1");
        // The batch as a whole answers 202. The outcome of each operation stands only in the body,
        // which is why the checks below search there.
        ASSERT_EQ(r.status, 202) << r.body;
        // Answers are CRLF whatever the request used.
        EXPECT_EQ(r.body.find("HTTP/1.1 201 Created\r\nContent-ID: 1\r\n") != std::string::npos,
                  true)
            << r.body;
        EXPECT_NE(r.body.find("HTTP/1.1 201 Created\r\nContent-ID: 2\r\n"), std::string::npos);
        EXPECT_NE(r.body.find("HTTP/1.1 204 No Content\r\n"), std::string::npos);
        EXPECT_NE(r.body.find("HTTP/1.1 200 OK\r\nContent-ID: 9\r\n"), std::string::npos);
        EXPECT_NE(r.body.find("<d:Name>Kind</d:Name>"), std::string::npos)
            << "the read sees the change set's work";
    }
    // The first pass took category 6 and product 21, so the second has 7 and 22. That a single
    // product is listed shows that $1 pointed to the category of its own pass.
    EXPECT_EQ(ids("/svc/Categories(7)/Products"), (std::vector<std::string>{"22"}));
    EXPECT_EQ(property("/svc/Products(22)/Supplier/Name"), "Nørre Ost");

    // One failing operation rolls back the whole change set and is its only answer.
    const std::string failing =
        "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
        "--c\r\n" +
        part("DELETE Products(1)", "If-Match: *\r\n", "", "\r\n") + "\r\n" + "--c\r\n" +
        part("MERGE Products(2)", "Content-ID: 5\r\n", entry("<d:Rating>x</d:Rating>"), "\r\n") +
        "\r\n" + "--c--\r\n--b--\r\n";
    // The boundary is quoted in the header here and bare above, so both spellings are covered.
    Reply r = http_->send("POST", "/svc/$batch", failing, "multipart/mixed; boundary=\"b\"");
    ASSERT_EQ(r.status, 202);
    // The DELETE comes first and is valid by itself, so a 204 in the answer would mean that it was
    // reported although the set failed.
    EXPECT_EQ(r.body.find("204 No Content"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("HTTP/1.1 400 Bad Request\r\nContent-ID: 5\r\n"), std::string::npos)
        << r.body;
    // The product is still there, so the DELETE was undone and not merely left out of the answer.
    EXPECT_EQ(http_->get("/svc/Products(1)").status, 200);
    // The refusal names the failing value and carries a stack trace, as a verbose WCF service does.
    const auto doc = r.body.find("<?xml");
    // Without this check a missing document would make the substr below throw.
    ASSERT_NE(doc, std::string::npos);
    // The error document sits in the middle of a multipart body, so it is cut from its XML
    // declaration to the end of the closing tag, which is 10 characters long.
    Xml error(r.body.substr(doc, r.body.find("</m:error>") + 10 - doc));
    EXPECT_EQ(error.text("/m:error/m:code"), "400");
    EXPECT_NE(error.text("/m:error/m:message").find("'x'"), std::string::npos);
    EXPECT_NE(error.text("/m:error/m:innererror/m:stacktrace").find("MERGE(Products(2))"),
              std::string::npos);
}

TEST_F(Behaviour, OldRootsRedirectAndASessionCookieIsSet) {
    for (const auto& [root, status] :
         std::vector<std::pair<std::string, int>>{{"/old/", 301}, {"/moved/", 307}}) {
        Reply r = http_->get(root + "Products(1)?$select=Name");
        // The redirect itself is looked at, so the client must not follow it.
        EXPECT_EQ(r.status, status);
        // The rest of the path and the query must both reach the new address unchanged.
        EXPECT_EQ(r.header("Location"), service_->url() + "Products(1)?$select=Name");
    }
    Reply first = http_->get("/svc/");
    const std::string cookie = first.header("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("KorvathSampleSession=")) << cookie;
    EXPECT_NE(cookie.find("Path=/svc/"), std::string::npos);
    // Only the name and value before the first semicolon go back to the server. Attributes such as
    // Path are meant for the client.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(http_->get("/svc/", {{"Cookie", pair}}).header("Set-Cookie"), "")
        << "a known session is kept";
    // A session the service does not know is not taken over: it hands out a cookie again.
    EXPECT_NE(http_->get("/svc/", {{"Cookie", "KorvathSampleSession=forged"}}).header("Set-Cookie"),
              "");
    // The client is given up before the process it talks to is stopped. http_ is empty from here
    // on, so no request may follow.
    http_.reset();
    EXPECT_EQ(service_->stop(), 0) << "SIGTERM ends the service cleanly";
}

// Uses no fixture, because it runs the program directly and looks at its exit status and output.
TEST(SampleServiceStart, HelpListsTheOptionsAndBadOptionsAreRefused) {
    // The arguments pass through the shell and are split at blanks, so "--port 70000" arrives as
    // two. Error output is merged in, as popen captures only standard output.
    auto run = [](const std::string& args) {
        std::string out;
        FILE* p =
            popen((std::string(KORVATH_SAMPLE_SERVICE_BIN) + " " + args + " 2>&1").c_str(), "r");
        char buf[4096];
        // Reads until the program closes its output. Closing the pipe earlier could end a program
        // that is still writing.
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        // pclose waits for the program and returns a wait status, from which WEXITSTATUS takes the
        // exit code.
        const int status = pclose(p);
        return std::make_pair(WEXITSTATUS(status), out);
    };
    auto [code, help] = run("--help");
    EXPECT_EQ(code, 0);
    for (const char* option : {"--port", "--page-size", "--csdl", "--threads"})
        EXPECT_NE(help.find(option), std::string::npos);
    // 70000 is above 65535, the highest TCP port. The others are an option without its value, an
    // unsupported value and an unknown option, and all of them must exit with 2.
    for (const char* bad : {"--port 70000", "--port", "--csdl 2009", "--bogus"})
        EXPECT_EQ(run(bad).first, 2) << bad;
}

}  // namespace
}  // namespace SampleTest

namespace SampleTest {
namespace {

// Suppliers carry versions: the etag of each read, a change only to the version named (or *),
// and the next version in the answer. Other types keep matching only *.
TEST_F(Behaviour, SuppliersAreChangedOnlyInTheVersionNamed) {
    // A supplier starts at version 1, and the tag is a weak one, marked by W/.
    Reply read = http_->get("/svc/Suppliers(1)");
    EXPECT_EQ(read.header("ETag"), "W/\"1\"");
    // In the body the tag stands inside an attribute, so its quotes are escaped. The header has
    // them plain.
    EXPECT_NE(read.body.find("m:etag=\"W/&quot;1&quot;\""), std::string::npos) << read.body;
    // The entries of a feed carry the tag too, so a client can change one without reading it
    // singly first.
    EXPECT_NE(http_->get("/svc/Suppliers").body.find("m:etag=\"W/&quot;1&quot;\""),
              std::string::npos);
    const std::string body =
        entry("<d:Name>Exotic</d:Name><d:Address><d:City>Rom</d:City></d:Address>");
    const std::string type = "application/atom+xml;type=entry";
    // The rows depend on their order. Version 1 is replaced by 2, which makes 1 stale in the third
    // row, and * then raises 2 to 3. Refused rows must not raise anything, or the later tags would
    // not match.
    const struct {
        const char* why;
        const char* path;
        const char* ifMatch;
        int status;
        const char* etagAfter;  // the ETag of the answer; "" for none
    } cases[] = {
        {"another version is refused", "/svc/Suppliers(1)", "W/\"7\"", 412, ""},
        {"the current one is taken and raised", "/svc/Suppliers(1)", "W/\"1\"", 204, "W/\"2\""},
        {"the version just replaced is stale", "/svc/Suppliers(1)", "W/\"1\"", 412, ""},
        {"* matches any version", "/svc/Suppliers(1)", "*", 204, "W/\"3\""},
        {"a type without versions matches only *", "/svc/Categories(1)", "W/\"1\"", 412, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Categories get a body of their own with just a Name, since the supplier body also
        // carries an Address.
        Reply r = http_->send("PUT", c.path,
                              std::string(c.path).find("Categories") != std::string::npos
                                  ? entry("<d:Name>Neu</d:Name>")
                                  : body,
                              type, {{"If-Match", c.ifMatch}});
        EXPECT_EQ(r.status, c.status) << r.body;
        // A refused change must not show a tag, which reads as an empty text here.
        EXPECT_EQ(r.header("ETag"), c.etagAfter);
    }
    // The version is 3 after the table, so 2 is stale and the supplier must survive this request
    // for the next one to delete it.
    EXPECT_EQ(http_->send("DELETE", "/svc/Suppliers(1)", "", "", {{"If-Match", "W/\"2\""}}).status,
              412);
    EXPECT_EQ(http_->send("DELETE", "/svc/Suppliers(1)", "", "", {{"If-Match", "W/\"3\""}}).status,
              204);
}

}  // namespace
}  // namespace SampleTest
