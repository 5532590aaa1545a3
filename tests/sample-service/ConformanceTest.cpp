// The service's documents read with libxml2 and held against the same fields of WCF Data
// Services captures: element order, namespaces, attributes, framing of $batch answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "Http.h"
#include "SampleServiceProcess.h"

namespace SampleTest {

using KorvathTest::SampleServiceProcess;
namespace {

// Asks a running service for documents and compares them with captured WCF answers by structure,
// since the two models hold different data. Both sides are parsed with Xml and reduced by
// qualified, childShape and attributeNames; multipart answers go through skeleton instead. Literal
// values are compared just where both sides must agree, such as the not-found message. The last
// test uses no captures and checks fixed expectations against services started with different
// options.
const std::string kCorpus = std::string(KORVATH_SHARED_DIR) + "/corpus/";

// One service process serves the whole suite, so what a test changes stays visible to the tests
// after it. The feed test expects 20 products and the batch test adds three, so the feed test has
// to run first.
class Conformance : public ::testing::Test {
protected:
    // The suite owns the process through a plain static pointer: created once before the first
    // test, deleted after the last.
    static void SetUpTestSuite() { service_ = new SampleServiceProcess(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        // The README is a probe for the corpus. Without it the test is skipped before http_ is
        // created, and its body does not run.
        if (slurp(kCorpus + "README.md").empty())
            GTEST_SKIP() << "corpus not found under " << kCorpus;
        http_ = std::make_unique<Http>(service_->port());
    }

    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value; on
    // a missing file the test goes on with an empty string.
    std::string capture(const std::string& name) {
        std::string s = slurp(kCorpus + name);
        EXPECT_FALSE(s.empty()) << name;
        return s;
    }

    static SampleServiceProcess* service_;
    std::unique_ptr<Http> http_;
};
SampleServiceProcess* Conformance::service_ = nullptr;

// Matches the local name in whatever namespace and passes over text nodes. A null parent gives
// null, as does a parent without such a child.
xmlNode* firstChild(xmlNode* n, const char* local) {
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(c->name)) == local)
            return c;
    return nullptr;
}

// Without ns, only an attribute in no namespace is found. "<absent>" keeps a missing attribute
// apart from an empty one. libxml2 hands out a copy of the value, which is freed here.
std::string attr(xmlNode* n, const char* name, const char* ns = nullptr) {
    xmlChar* v = ns ? xmlGetNsProp(n, X(name), X(ns)) : xmlGetNoNsProp(n, X(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "<absent>";
    xmlFree(v);
    return s;
}

TEST_F(Conformance, FeedWithCountHasTheShapeOfWcf) {
    Xml wcf(capture("atom/sodc_wcfds_products_inlinecount.xml"));
    Reply r = http_->get("/svc/Products?$inlinecount=allpages");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/atom+xml;type=feed;charset=utf-8");
    Xml ours(r.body);
    ASSERT_TRUE(wcf.ok() && ours.ok());
    EXPECT_EQ(qualified(ours.root()), qualified(wcf.root()));
    EXPECT_EQ(childShape(ours.root()), childShape(wcf.root()));
    EXPECT_EQ(ours.text("/a:feed/m:count"), "20");
    EXPECT_EQ(attributeNames(firstChild(ours.root(), "link")),
              attributeNames(firstChild(wcf.root(), "link")));
    EXPECT_EQ(attr(firstChild(ours.root(), "title"), "type"),
              attr(firstChild(wcf.root(), "title"), "type"));
    // xml:base lives in the XML namespace, so it has to be asked for with that namespace; its
    // value depends on the port and is not compared.
    EXPECT_NE(attr(ours.root(), "base", "http://www.w3.org/XML/1998/namespace"), "<absent>");

    // These nodes belong to wcf and ours, and are valid only as long as those two documents live.
    xmlNode* wcfEntry = wcf.nodes("/a:feed/a:entry").front();
    xmlNode* ourEntry = ours.nodes("/a:feed/a:entry").front();
    EXPECT_EQ(childShape(ourEntry), childShape(wcfEntry));
    for (const char* xpath :
         {"a:category", "a:link[@rel='edit']",
          "a:link[@rel='http://schemas.microsoft.com/ado/2007/08/dataservices/related/Category']",
          "a:content", "a:author"}) {
        // The paths are relative and start at the given entry, so links or authors of the feed
        // itself are not picked up.
        auto w = wcf.nodes(xpath, wcfEntry), o = ours.nodes(xpath, ourEntry);
        ASSERT_FALSE(w.empty() || o.empty()) << xpath;
        EXPECT_EQ(attributeNames(o.front()), attributeNames(w.front())) << xpath;
        // The field names of the two models differ, so only having or lacking element children is
        // compared: a:content has some on both sides or on neither.
        EXPECT_EQ(childShape(o.front()).size() > 0, childShape(w.front()).size() > 0) << xpath;
    }
    EXPECT_EQ(ours.text("a:content/@type", ourEntry), wcf.text("a:content/@type", wcfEntry));
    EXPECT_EQ(ours.text("a:category/@scheme", ourEntry), wcf.text("a:category/@scheme", wcfEntry));
    // Typing as WCF writes it: strings bare, others with m:type, nulls with m:null alone.
    EXPECT_EQ(attributeNames(ours.nodes("a:content/m:properties/d:Name", ourEntry).front()),
              attributeNames(wcf.nodes("a:content/m:properties/d:ProductName", wcfEntry).front()));
    EXPECT_EQ(ours.text("a:content/m:properties/d:ProductID/@m:type", ourEntry),
              wcf.text("a:content/m:properties/d:ProductID/@m:type", wcfEntry));
    // Two different fields that are null in the first entry of their own document; only the way a
    // null is written is compared.
    auto wcfNull = wcf.nodes("a:content/m:properties/d:EnglishName", wcfEntry).front();
    auto ourNull = ours.nodes("a:content/m:properties/d:DiscontinuedDate", ourEntry).front();
    EXPECT_EQ(attributeNames(ourNull), attributeNames(wcfNull));
    EXPECT_EQ(childShape(ourNull), childShape(wcfNull));
}

TEST_F(Conformance, EntryAndInlineFeedHaveTheShapeOfWcf) {
    Xml wcf(capture("atom/sodc_wcfds_category_binary_expand.xml"));
    // A new category without products, read with $expand, as in the capture.
    const std::string entry = std::string("<entry xmlns=\"") + kAtom + "\" xmlns:d=\"" + kData +
                              "\" xmlns:m=\"" + kMeta +
                              "\"><content "
                              "type=\"application/xml\"><m:properties><d:Name>Test7</d:Name></"
                              "m:properties></content></entry>";
    Reply created =
        http_->send("POST", "/svc/Categories", entry, "application/atom+xml;type=entry");
    // Fatal, because the rest of the test builds on the Location of the new category.
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string location = created.header("Location");
    ASSERT_TRUE(location.starts_with(service_->url() + "Categories(")) << location;
    // The filter on the name just created puts the new category into the feed, so the first entry
    // is the one to compare.
    Reply r = http_->get("/svc/Categories?$filter=Name%20eq%20'Test7'&$expand=Products");
    ASSERT_EQ(r.status, 200);
    Xml ours(r.body);
    xmlNode* w = wcf.nodes("/a:feed/a:entry").front();
    xmlNode* o = ours.nodes("/a:feed/a:entry").front();
    EXPECT_EQ(childShape(o), childShape(w));
    const char* inlineFeed = "a:link/m:inline/a:feed";
    // The new category has no products, but the expanded link must still carry a feed, an empty
    // one, rather than be left out.
    ASSERT_EQ(ours.nodes(inlineFeed, o).size(), 1u);
    EXPECT_EQ(childShape(ours.nodes(inlineFeed, o).front()),
              childShape(wcf.nodes(inlineFeed, w).front()));
    EXPECT_EQ(ours.text("a:id", o), location);
    // The inline feed is identified by the path of the navigation property: an entry at
    // .../Categories(5) has a feed at .../Categories(5)/Products.
    EXPECT_EQ(ours.text(std::string(inlineFeed) + "/a:id", o), location + "/Products");

    // The created entry itself, as WCF answers a POST inside a batch.
    const std::string batch = capture("batch/sodc_wcfds_multiple_updates_response.batch");
    // Cuts the first XML document out of the multipart text. The 8 added below is the length of
    // "</entry>", so that the closing tag is included.
    const auto start = batch.find("<?xml"), end = batch.find("</entry>", start);
    Xml wcfCreated(batch.substr(start, end + 8 - start));
    Xml ourCreated(created.body);
    EXPECT_EQ(childShape(ourCreated.root()),
              std::vector<std::string>(childShape(wcfCreated.root())));
    EXPECT_EQ(qualified(ourCreated.root()), qualified(wcfCreated.root()));
}

TEST_F(Conformance, ErrorDocumentsHaveTheShapeOfWcf) {
    Xml wcf(capture("errors/sodc_wcfds_not_found.xml"));
    // No product has the key -1. Unlike most checks here, the message text and its language are
    // compared literally.
    Reply r = http_->get("/svc/Products(-1)");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Type"), "application/xml;charset=utf-8");
    Xml ours(r.body);
    EXPECT_EQ(qualified(ours.root()), qualified(wcf.root()));
    EXPECT_EQ(childShape(ours.root()), childShape(wcf.root()));
    EXPECT_EQ(ours.text("/m:error/m:message"), wcf.text("/m:error/m:message"));
    EXPECT_EQ(ours.text("/m:error/m:message/@xml:lang"), wcf.text("/m:error/m:message/@xml:lang"));

    // An inner error with a stack trace whose CRs survive as &#xD;, like the batch capture.
    const std::string failure = capture("batch/sodc_wcfds_partial_failures_response.batch");
    const auto start = failure.find("<?xml");
    // The 10 is the length of "</m:error>", which keeps the closing tag in the cut.
    Xml wcfInner(failure.substr(start, failure.find("</m:error>") + 10 - start));
    Reply f = http_->get("/svc/FailWithError");
    EXPECT_EQ(f.status, 500);
    Xml ourInner(f.body);
    EXPECT_EQ(ourInner.text("/m:error/m:code"), "1001");
    auto wcfShape = childShape(wcfInner.nodes("/m:error/m:innererror").front());
    auto ourShape = childShape(ourInner.nodes("/m:error/m:innererror").front());
    // Cuts the captured list to the length of ours. If ours were the longer one, the capture would
    // be padded with empty strings and the comparison would still fail.
    wcfShape.resize(ourShape.size());  // WCF adds the nested internalexception chain
    EXPECT_EQ(ourShape, wcfShape);
    // Checked twice, in the raw bytes and after parsing. An XML parser turns a literal CR LF into
    // LF, so a CR reaches the reader only when it is written as a character reference.
    EXPECT_NE(f.body.find("&#xD;\n   at "), std::string::npos);
    EXPECT_NE(ourInner.text("/m:error/m:innererror/m:stacktrace").find("\r\n   at "),
              std::string::npos);
}

TEST_F(Conformance, FunctionResultsHaveTheShapesOfWcf) {
    struct Case {
        const char* capture;
        const char* path;
    } cases[] = {
        {"other/sodc_fn_string.xml", "/svc/EchoString?text='abc'"},
        {"other/sodc_fn_datetime.xml", "/svc/EchoDateTime?value=datetime'2013-01-01T12%3A13%3A14'"},
        {"other/sodc_fn_complex.xml", "/svc/SupplierAddress?supplierID=1"},
        {"other/sodc_fn_complex_collection.xml", "/svc/AddressesByCountry?country='UK'"},
        {"other/sodc_fn_complex_collection_empty.xml",
         "/svc/AddressesByCountry?country='Atlantis'"},
        {"other/rbo_first_category_id.xml", "/svc/ProductCount"},
        {"other/rbo_category_names.xml", "/svc/CategoryNames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Xml wcf(capture(c.capture));
        Reply r = http_->get(c.path);
        ASSERT_EQ(r.status, 200) << r.body;
        Xml ours(r.body);
        ASSERT_TRUE(ours.ok());
        ASSERT_TRUE(wcf.root() && ours.root());
        // Only the part before the brace is compared, that is the namespace: "{ns}EchoString"
        // becomes "{ns". The root's local name is that of the function and differs between the
        // services.
        EXPECT_EQ(qualified(ours.root()).substr(0, qualified(ours.root()).find('}')),
                  qualified(wcf.root()).substr(0, qualified(wcf.root()).find('}')));
        EXPECT_EQ(attributeNames(ours.root()), attributeNames(wcf.root()));
        // childShape folds repeated names, so a capture with several elements gives "element+" and
        // our single one "element". Only that direction is evened out below; several items where
        // the capture has one still fail.
        auto shape = childShape(ours.root()), wcfShape = childShape(wcf.root());
        if (!wcfShape.empty() && wcfShape.front().ends_with("+") && !shape.empty() &&
            !shape.front().ends_with("+"))
            shape.front() += "+";  // one item where the capture has several
        // Our Address has one field more than Northwind's; the shape is what must agree.
        if (std::string(c.capture).find("complex.xml") != std::string::npos) {
            // Reached for the single complex value only, as the collection files have
            // "complex_collection" in their names. Extra fields of ours are dropped and names are
            // cut to their namespace; with fewer fields than the capture the lengths differ and
            // the check fails.
            shape.resize(std::min(shape.size(), wcfShape.size()));
            for (auto& s : shape) s = s.substr(0, s.find('}'));
            for (auto& s : wcfShape) s = s.substr(0, s.find('}'));
        }
        EXPECT_EQ(shape, wcfShape);
        // Empty for results that are not collections and for the country without addresses, in
        // which case there is no item to compare.
        auto ourItems = ours.nodes("/*/d:element"), wcfItems = wcf.nodes("/*/d:element");
        if (!ourItems.empty() && !wcfItems.empty()) {
            EXPECT_EQ(attributeNames(ourItems.front()), attributeNames(wcfItems.front()));
            for (const auto& child : childShape(ourItems.front()))
                EXPECT_TRUE(child.starts_with(std::string("{") + kData + "}")) << child;
        }
    }
    // The argument is the moment held in the capture, so here the value itself must match, not
    // just the shape.
    EXPECT_EQ(Xml(http_->get("/svc/EchoDateTime?value=datetime'2013-01-01T12%3A13%3A14'").body)
                  .text("/*"),
              Xml(capture("other/sodc_fn_datetime.xml")).text("/*"));
}

// skeleton reduces a multipart answer to its framing: boundaries become tokens, header blocks
// become sorted names, bodies become "BODY"; statuses stay. Every line must end in CRLF.
std::vector<std::string> skeleton(const std::string& text, bool keepStatus = true) {
    std::vector<std::string> out;
    std::vector<std::string> headers;
    // A part has two header blocks: the multipart headers, then a status line with the HTTP
    // headers. httpHeaders tells them apart, and only the blank line after the second one starts a
    // body.
    bool inBody = false, httpHeaders = false, crlf = true;
    std::size_t pos = 0;
    auto flush = [&] {
        std::sort(headers.begin(), headers.end());
        for (auto& h : headers) out.push_back(h);
        headers.clear();
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without LF runs to the end of the text; pos then passes the size and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (end < text.size() && (line.empty() || line.back() != '\r')) {
            // A body may hold LF (a stack trace); framing lines may not.
            if (!inBody) crlf = false;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = end + 1;
        // Boundaries are known by their prefix because the rest differs in each answer.
        // "--batchresponse_1--" becomes "--BATCH--". Both flags are reset, since the next part
        // begins with multipart headers again.
        if (line.starts_with("--batchresponse_") || line.starts_with("--changesetresponse_")) {
            flush();
            out.push_back(std::string(line.starts_with("--batch") ? "--BATCH" : "--CHANGESET") +
                          (line.ends_with("--") ? "--" : ""));
            inBody = false;
            httpHeaders = false;
            continue;
        }
        if (inBody) {
            // A body of many lines counts once, and an empty body leaves no "BODY" at all, so an
            // answer with content differs from one without. out is not empty here: a blank line
            // was pushed before inBody was set.
            if (!line.empty() && out.back() != "BODY") out.push_back("BODY");
            continue;
        }
        if (line.empty()) {
            // Headers are held back until their block ends and then sorted, so two servers may
            // send them in different orders.
            flush();
            out.push_back("");
            if (httpHeaders) inBody = true;
            continue;
        }
        if (line.starts_with("HTTP/1.1 ")) {
            out.push_back(keepStatus ? line : "HTTP/1.1 <status>");
            httpHeaders = true;
            continue;
        }
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // The boundary of a change set varies, so it becomes a token. Other multipart-level types
        // keep their value, as in "Content-Type: application/http", while under a status line only
        // the header's name is kept.
        if (name == "Content-Type" && line.find("boundary=changesetresponse_") != std::string::npos)
            name = "Content-Type(changeset)";
        else if (name == "Content-Type" && !httpHeaders)
            name = "Content-Type: " + line.substr(colon + 2);
        headers.push_back(name);
    }
    // The marker makes the comparison fail against a capture whose framing is in order.
    if (!crlf) out.push_back("<framing line without CRLF>");
    return out;
}

std::string rewriteCapture(std::string text, const std::string& wcfRoot,
                           const std::string& ourRoot) {
    std::size_t at;
    // The search starts over from the beginning after each replacement, so ourRoot must not
    // contain wcfRoot or the loop would not end.
    while ((at = text.find(wcfRoot)) != std::string::npos)
        text.replace(at, wcfRoot.size(), ourRoot);
    return text;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    // Goes on behind the inserted text, so the replacement may contain the searched text without
    // being replaced again.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

TEST_F(Conformance, BatchAnswersAreFramedAsWcfFramesThem) {
    struct Case {
        const char* request;
        const char* response;
        const char* wcfRoot;
        std::vector<std::pair<std::string, std::string>> edits;  // our model's names
        // False for the failing batch, where the status lines are left out of the comparison. The
        // flag also selects which product count is expected afterwards.
        bool keepStatus;
    };
    const std::vector<Case> cases = {
        {"batch/sodc_wcfds_multiple_updates_request.batch",
         "batch/sodc_wcfds_multiple_updates_response.batch",
         "http://nrkdt66337/Temporary_Listen_Addresses/SimpleODataTestService275/",
         {{"ProductName", "Name"}, {"UnitPrice", "Price"}, {"NorthwindModel", "SampleModel"}},
         true},
        {"batch/sodc_wcfds_link_request.batch",
         "batch/sodc_wcfds_link_response.batch",
         "http://nrkdt66337/Temporary_Listen_Addresses/SimpleODataTestService2/",
         {{"Products(1002)", "Products(1)"}, {"Categories(1001)", "Categories(2)"}},
         true},
        // The second entry names a supplier that does not exist: the change set fails as one.
        {"batch/sodc_wcfds_partial_failures_request.batch",
         "batch/sodc_wcfds_partial_failures_response.batch",
         "http://nrkdt66337/Temporary_Listen_Addresses/SimpleODataTestService284/",
         {{"ProductName", "Name"},
          {"UnitPrice", "Price"},
          {"NorthwindModel", "SampleModel"},
          {"<d:SupplierID m:type=\"Edm.Int32\">65535</d:SupplierID>",
           "<d:Rating m:type=\"Edm.Int32\">many</d:Rating>"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string request = rewriteCapture(capture(c.request), c.wcfRoot, service_->url());
        // Only the request is edited, since the skeleton of the response holds no model names. In
        // the failing case the unknown supplier becomes a Rating of "many", which is no Edm.Int32,
        // so our model has its own reason to refuse the second entry.
        for (const auto& [from, to] : c.edits) request = replaceAll(request, from, to);
        // The first line of a batch is its boundary behind two hyphens: for "--batch_1" the CRLF
        // is at 9, and 7 characters from position 2 give "batch_1".
        const std::string boundary = request.substr(2, request.find("\r\n") - 2);
        const std::size_t before = Xml(http_->get("/svc/Products").body).count("/a:feed/a:entry");
        Reply r =
            http_->send("POST", "/svc/$batch", request, "multipart/mixed; boundary=" + boundary);
        ASSERT_EQ(r.status, 202) << r.body;
        EXPECT_TRUE(
            r.header("Content-Type").starts_with("multipart/mixed; boundary=batchresponse_"));
        EXPECT_EQ(skeleton(r.body, c.keepStatus), skeleton(capture(c.response), c.keepStatus))
            << r.body;
        const std::size_t after = Xml(http_->get("/svc/Products").body).count("/a:feed/a:entry");
        // Three products are expected from the multiple-updates request only; the link request
        // changes a relation and creates none.
        if (c.keepStatus && std::string(c.request).find("multiple") != std::string::npos) {
            EXPECT_EQ(after, before + 3);
        }
        if (!c.keepStatus) {
            EXPECT_EQ(after, before) << "a failed change set must leave no entity behind";
        }
    }
    // The link request, edited to Products(1) and Categories(2), must have taken effect in the
    // data and not just have been answered correctly.
    EXPECT_EQ(Xml(http_->get("/svc/Products(1)/$links/Category").body).text("/d:uri"),
              service_->url() + "Categories(2)");
}

TEST_F(Conformance, ServiceDocumentAndMetadataAreTheStandardDocuments) {
    Xml doc(http_->get("/svc/").body);
    EXPECT_EQ(doc.count("/app:service/app:workspace/app:collection"), 4u);
    EXPECT_EQ(doc.text("/app:service/app:workspace/app:collection[1]/@href"), "Categories");
    struct Csdl {
        const char* option;
        const char* ns;
    } versions[] = {{"2008", "http://schemas.microsoft.com/ado/2008/09/edm"},
                    {"2007", "http://schemas.microsoft.com/ado/2007/05/edm"},
                    {"2006", "http://schemas.microsoft.com/ado/2006/04/edm"}};
    for (const auto& v : versions) {
        // The schema version is set by a start option, so each version gets a process of its own,
        // which lives for one pass of the loop.
        SampleServiceProcess s({"--csdl", v.option});
        Http h(s.port());
        Reply r = h.get("/svc/$metadata");
        ASSERT_EQ(r.status, 200);
        Xml m(r.body);
        ASSERT_TRUE(m.ok());
        // The Schema element is found with * because its namespace is what changes between
        // versions; a prefix would fix it beforehand.
        EXPECT_EQ(reinterpret_cast<const char*>(
                      m.nodes("/edmx:Edmx/edmx:DataServices/*").front()->ns->href),
                  std::string(v.ns));
        EXPECT_NE(r.body.find("<EntityType Name=\"Picture\" m:HasStream=\"true\">"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<FunctionImport Name=\"RaisePrices\" ReturnType=\"Edm.Int32\" "
                              "m:HttpMethod=\"POST\">"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace SampleTest
