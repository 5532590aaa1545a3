// Every real payload of the corpus, read with the metadata of its service where the corpus has
// it. The expected outcome of each feed and entry is worked out independently with libxml2's
// DOM and XPath, and compared with what the streaming reader made.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <map>
#include <optional>
#include <set>

#include "AtomCorpusRows.h"
#include "AtomTestSupport.h"
#include "atom/AtomParser.h"
#include "model/ODataObject.h"

namespace OData {
namespace {

// Casts in place without copying, because libxml2 wants its UTF-8 text as unsigned bytes. The
// pointer is good only as long as the text passed in.
inline const xmlChar* xc(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

using Testing::corpusDir;
using Testing::rawResponse;
using Testing::readBytes;
using Testing::Schema;
using Testing::u16;
using Testing::u8;

using Row = Testing::AtomCorpusRow;
const auto& AtomRows = Testing::AtomCorpusRows;

// ---- The independent reading ---------------------------------------------------------------

const char* AtomNs = "http://www.w3.org/2005/Atom";
const char* DataNs = "http://schemas.microsoft.com/ado/2007/08/dataservices";
const char* MetaNs = "http://schemas.microsoft.com/ado/2007/08/dataservices/metadata";

// Owns one libxml2 tree and the XPath context that queries it. The nodes that select() hands out
// belong to the tree, so they must not be freed by the caller and must not outlive the Dom they
// came from.
class Dom {
public:
    // Parses without network access and without printing errors. When the bytes are not
    // well-formed the constructor returns early with both pointers null, so a caller must test
    // ok() before it calls select() or root().
    explicit Dom(const std::string& bytes) {
        doc_ = xmlReadMemory(
            bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        if (!doc_) return;
        xpath_ = xmlXPathNewContext(doc_);
        // The prefixes a, d and m exist for the queries alone. XPath compares namespace URIs, so a
        // payload that writes atom:entry is found by a:entry just like one that uses a default
        // namespace.
        xmlXPathRegisterNs(xpath_, xc("a"), xc(AtomNs));
        xmlXPathRegisterNs(xpath_, xc("d"), xc(DataNs));
        xmlXPathRegisterNs(xpath_, xc("m"), xc(MetaNs));
    }
    // The context refers to the document, so it goes first. Each pointer is tested because a
    // failed parse leaves both null.
    ~Dom() {
        if (xpath_) xmlXPathFreeContext(xpath_);
        if (doc_) xmlFreeDoc(doc_);
    }
    bool ok() const { return doc_ != nullptr; }
    xmlNode* root() const { return xmlDocGetRootElement(doc_); }

    // Evaluates a path relative to the given node, or to the document node when there is none. A
    // path that matches nothing, or that fails to evaluate, gives an empty vector, so callers test
    // for empty before they take element 0.
    std::vector<xmlNode*> select(const char* path, xmlNode* at = nullptr) const {
        xpath_->node = at ? at : reinterpret_cast<xmlNode*>(doc_);
        xmlXPathObject* result = xmlXPathEvalExpression(xc(path), xpath_);
        std::vector<xmlNode*> nodes;
        if (result && result->nodesetval) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                nodes.push_back(result->nodesetval->nodeTab[i]);
            }
        }
        // This frees the result and its node list but not the nodes, which stay in the tree; that
        // is why the copied pointers are still good after it.
        xmlXPathFreeObject(result);
        return nodes;
    }
    // Reads an attribute that has no namespace. An absent attribute gives nullopt and an empty one
    // gives "", a difference expectEntry needs: a missing href makes the entry unreadable, an
    // empty href does not.
    static std::optional<std::string> attr(xmlNode* node, const char* name) {
        xmlChar* v = xmlGetNoNsProp(node, xc(name));
        if (!v) return std::nullopt;
        std::string s = reinterpret_cast<const char*>(v);
        xmlFree(v);
        return s;
    }
    // The content is the joined text of everything below the node; for an attribute node, such as
    // the @term that entityClass selects, it is the attribute's value.
    static std::string text(xmlNode* node) {
        xmlChar* v = xmlNodeGetContent(node);
        std::string s = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return s;
    }

private:
    xmlDoc* doc_ = nullptr;
    xmlXPathContext* xpath_ = nullptr;
};

// What one entry should yield, in UTF-8. In texts, nullopt means the property must read as null,
// while a property that was skipped has no key at all and is not compared.
struct ExpectedEntry {
    std::string id;
    std::string edit;
    std::map<std::string, std::string> links;                 // first href per title
    std::map<std::string, std::optional<std::string>> texts;  // first element per primitive
};

// What an entry must read as, or nothing when a needed node is missing.
std::optional<ExpectedEntry> expectEntry(const Dom& dom, xmlNode* entry, const ObjectClass* c,
                                         ObjectContext& context) {
    ExpectedEntry e;
    auto ids = dom.select("a:id", entry);
    auto edits = dom.select("a:link[@rel='edit']", entry);
    // An id is required in every case. An edit link that is present but has no href makes the
    // entry unreadable; it does not fall back to the id as a missing edit link does.
    if (ids.empty() || (!edits.empty() && !Dom::attr(edits[0], "href"))) return std::nullopt;
    e.id = Dom::text(ids[0]);
    if (!edits.empty()) {
        e.edit = *Dom::attr(edits[0], "href");
    } else {
        // No edit link: the id below the document's base (the corpus context records no
        // service URL), else no address at all.
        if (e.id.empty()) return std::nullopt;
        // libxml2 works the base out from xml:base on the node and its ancestors. The document was
        // parsed from memory with no URL, so without any xml:base there is no base, root stays
        // empty and the edit link is expected to be empty.
        xmlChar* base = xmlNodeGetBase(entry->doc, entry);
        std::string root = base ? reinterpret_cast<const char*>(base) : "";
        xmlFree(base);
        // The closing slash keeps a neighbour from passing as a child: with a base ending in
        // "/svc", an id under "/svc2/" must not match. An id ending in "/svc/Products(1)" then
        // gives "Products(1)", and an id equal to the base itself gives "" because the size test
        // is strict.
        if (!root.empty() && root.back() != '/') root += '/';
        bool below =
            !root.empty() && e.id.size() > root.size() && e.id.compare(0, root.size(), root) == 0;
        e.edit = below ? e.id.substr(root.size()) : "";
    }
    // The type attribute picks out the navigation links, and it has to match to the letter. A link
    // with no rel passes both not() tests, so it is kept and named by its title.
    for (xmlNode* link : dom.select("a:link[(@type='application/atom+xml;type=entry' or "
                                    "@type='application/atom+xml;type=feed') and "
                                    "not(@rel='self') and not(@rel='edit')]",
                                    entry)) {
        // The rel names the property after ".../related/"; the title serves otherwise.
        const std::string related =
            "http://schemas.microsoft.com/ado/2007/08/dataservices/related/";
        auto rel = Dom::attr(link, "rel");
        auto name = Dom::attr(link, "title");
        // The rel wins over the title: a rel ending in "/related/Category" gives "Category"
        // whatever the title says. The strict size test leaves the title in force when nothing
        // follows "related/".
        if (rel && rel->size() > related.size() && rel->rfind(related, 0) == 0) {
            name = rel->substr(related.size());
        }
        auto href = Dom::attr(link, "href");
        // One navigation link without a name or an href makes the whole entry unreadable, not just
        // that link.
        if (!name || !href) return std::nullopt;
        // emplace does not overwrite, so the first link of a name is the one expected.
        e.links.emplace(*name, *href);
    }
    // Properties are looked for inside the content element and also directly under the entry,
    // where media entries carry them. The name taken below is the local one, without its prefix.
    for (xmlNode* p : dom.select("a:content/m:properties/d:*|m:properties/d:*", entry)) {
        std::string name = reinterpret_cast<const char*>(p->name);
        if (e.texts.count(name)) continue;
        const ObjectField* field = c->field(u16(name));
        // Elements that the class does not declare, and navigation properties, are left out of the
        // comparison. With the fallback type, which has no fields, this drops every property.
        if (!field || field->isNavigation()) continue;
        std::u16string type = field->typeName();
        const ObjectClass* k = context.classByName(type);
        // A type counts as primitive when its class says so, or when the context has no class for
        // it but the name starts with "Edm.". Complex values and collections are left out here;
        // AtomCorpusValuesTest checks some of them by hand.
        bool primitive = (k && k->isPrimitive()) || (!k && type.rfind(u"Edm.", 0) == 0);
        if (!primitive) continue;
        xmlChar* null = xmlGetNsProp(p, xc("null"), xc(MetaNs));
        // Only the literal "true" marks a null here. The attribute must be in the metadata
        // namespace, so a plain null attribute does not count.
        bool markedNull = null && xmlStrEqual(null, xc("true"));
        xmlFree(null);
        std::string t = Dom::text(p);
        // An empty element is a null for every type but text: an empty Edm.Decimal is expected as
        // null, an empty Edm.String as "". A null mark overrides any text the element holds.
        if (markedNull || (t.empty() && type != u"Edm.String")) {
            e.texts[name] = std::nullopt;
        } else {
            e.texts[name] = t;
        }
    }
    return e;
}

// Compares one value with its expectation. The ASSERT lines leave this function alone, not the
// test that called it, so a feed goes on to its next entry after a failure.
void checkEntry(const ExpectedEntry& want, const ODataObject* got, const std::string& where) {
    ASSERT_TRUE(got) << where;
    EXPECT_EQ(u8(got->identity()), want.id) << where;
    EXPECT_EQ(u8(got->editLink()), want.edit) << where;
    const ObjectClass* c = got->objectClass();
    for (const auto& [title, href] : want.links) {
        const ObjectField* field = c->field(u16(title));
        // A link whose name is not a navigation property of the value's own class is passed over,
        // so the fallback type has no links compared.
        if (!field || !field->isNavigation()) continue;
        EXPECT_EQ(u8(got->linkOf(u16(title))), href) << where << " link " << title;
    }
    for (const auto& [name, text] : want.texts) {
        const ODataObject* v = got->slot(u16(name));
        if (!text) {
            EXPECT_EQ(v, nullptr) << where << " " << name;
        } else {
            ASSERT_TRUE(v) << where << " " << name;
            EXPECT_EQ(u8(v->literal()), *text) << where << " " << name;
        }
    }
}

// Picks the class to read the payload as: the row's type, else the first category term anywhere in
// the document. That name is tried with classByName first, then against the name() of each entity
// class that is not a collection, and at last a type without properties is registered under it.
const ObjectClass* entityClass(ObjectContext& context, Schema& schema, const Dom& dom,
                               const Row& row) {
    std::string type = row.type;
    if (type.empty()) {
        auto terms = dom.select("//a:category/@term");
        if (!terms.empty()) type = Dom::text(terms[0]);
    }
    if (const ObjectClass* c = context.classByName(u16(type))) return c;
    for (const auto& [name, c] : context.schema().classes) {
        if (c && c->isEntity() && !c->isCollection() && c->name() == u16(type)) return c;
    }
    // No metadata for this service: a type without properties still reads ids and links.
    return schema.entity(u16(type.empty() ? "Corpus.Unknown" : type), {});
}

class AtomCorpusTest : public ::testing::TestWithParam<Row> {};

// The expected outcome is complete before the reader runs: entries first, then what the feed
// itself needs. The result is then one of four: refused, nothing, a single entity or a collection,
// and each has its own way out below.
TEST_P(AtomCorpusTest, ReadsAsTheIndependentReadingSays) {
    if (!Testing::haveCorpus()) GTEST_SKIP() << "corpus not found under " << corpusDir();
    const Row& row = GetParam();
    ObjectContext context;
    Schema schema(context);
    // An empty metadata name means the service has none in the corpus. The first character is read
    // directly, so the pointer itself must never be null.
    if (*row.metadata) {
        try {
            Testing::loadMetadata(context, corpusDir() / "metadata" / row.metadata);
        } catch (...) {
            FAIL() << "the metadata reader refused " << row.metadata;
        }
    }
    AtomParser parser;
    parser.bindContext(&context);
    std::string bytes = readBytes(corpusDir() / "atom" / row.file);
    Dom dom(bytes);
    ASSERT_TRUE(dom.ok()) << row.file;
    const ObjectClass* c = entityClass(context, schema, dom, row);
    // The root's local name decides the shape. Whatever is not a feed is handled as a document
    // with a single entry.
    bool isFeed = xmlStrEqual(dom.root()->name, xc("feed"));

    // In XPath, "//a:entry[1]" means the first entry under each parent, not the first in the
    // document. An entry with further entries inline can therefore match several times, and the
    // list is cut to one below.
    std::vector<xmlNode*> entryNodes =
        isFeed ? dom.select("/a:feed/a:entry") : dom.select("//a:entry[1]");
    // Shrinking with erase, not resize(1): GCC 12 at -O3 takes resize for a growth and warns
    // about writing past the one-element buffer.
    if (!isFeed && entryNodes.size() > 1)
        entryNodes.erase(entryNodes.begin() + 1, entryNodes.end());
    // Runs parallel to entryNodes, one element per node. A single entry without an expectation
    // makes the whole document one that the reader must refuse.
    std::vector<std::optional<ExpectedEntry>> expected;
    bool invalid = false;
    for (xmlNode* n : entryNodes) {
        expected.push_back(expectEntry(dom, n, c, context));
        invalid = invalid || !expected.back();
    }
    // A feed with entries needs an id and a self link with an href; a next link may be missing,
    // but if present it needs an href too. A feed without entries is exempt and should read as
    // nothing even when it lacks these.
    if (isFeed && !entryNodes.empty()) {
        auto self = dom.select("/a:feed/a:link[@rel='self']");
        auto next = dom.select("/a:feed/a:link[@rel='next']");
        invalid = invalid || dom.select("/a:feed/a:id").empty() || self.empty() ||
                  !Dom::attr(self[0], "href") || (!next.empty() && !Dom::attr(next[0], "href"));
    }

    // A feed is read as the collection of the entity class, which has to be registered in the
    // context as well, also when the fallback type is in use.
    const ObjectClass* expectedClass =
        isFeed ? context.classByName(collectionName(c->fullName())) : c;
    ASSERT_TRUE(expectedClass);
    ODataObject* value = nullptr;
    try {
        parser.parse(rawResponse(bytes), value, expectedClass);
    } catch (const Exception& e) {
        // A refusal is right only if the independent reading found a needed node missing. There is
        // no value to look at afterwards, so the test ends here.
        EXPECT_TRUE(invalid) << row.file << ": " << u8(e.message);
        // The reader says what the body lacked after the common start.
        EXPECT_EQ(e.message.rfind(u"Invalid xml", 0), 0u) << row.file;
        return;
    }
    EXPECT_FALSE(invalid) << row.file << " should have been refused";
    // Neither an empty feed nor a document without any entry is an error: the pointer stays null.
    if (entryNodes.empty()) {
        EXPECT_EQ(value, nullptr) << row.file;
        return;
    }
    ASSERT_TRUE(value) << row.file;
    if (!isFeed) {
        checkEntry(*expected[0], value, row.file);
        return;
    }
    // Fatal on a mismatch, because the loop below matches values to entries by position.
    ASSERT_EQ(value->size(), static_cast<int32_t>(entryNodes.size())) << row.file;
    std::string feedId = Dom::text(dom.select("/a:feed/a:id")[0]);
    bool clash = false;
    for (const auto& e : expected) clash = clash || e->id == feedId;
    // An entry that carries its feed's id keeps it; the collection then has one of its own.
    if (!clash) {
        EXPECT_EQ(u8(value->identity()), feedId);
    }
    EXPECT_TRUE(value->objectClass()->isCollection());
    auto next = dom.select("/a:feed/a:link[@rel='next']");
    // Without a next link the value must give empty text.
    EXPECT_EQ(u8(value->linkOf(NextLinkKey)), next.empty() ? "" : *Dom::attr(next[0], "href"));
    // An id seen twice is one tracked value holding what its last entry said.
    std::map<std::string, size_t> last;
    // Later positions overwrite earlier ones. For ids A, B, A the map ends as A=2 and B=1, so
    // position 0 is skipped below and positions 1 and 2 are checked. Position 0 holds the same
    // tracked value as 2 and would fail against its own, older text.
    for (size_t i = 0; i < expected.size(); ++i) last[expected[i]->id] = i;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (last[expected[i]->id] != i) continue;
        checkEntry(*expected[i], value->get(static_cast<int32_t>(i)),
                   std::string(row.file) + " entry " + std::to_string(i));
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "a-b.xml"
// becomes "a_b_xml". The names must also be unique: two files that differ in punctuation alone
// would clash.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = info.param.file;
    for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Atom, AtomCorpusTest, ::testing::ValuesIn(AtomRows), rowName);

// ---- Error documents ----------------------------------------------------------------------

struct ErrorRow {
    const char* file;
    int32_t code;
    const char16_t* message;
    // Says whether a stack trace is expected at all; its text is checked in AtomCorpusValuesTest.
    bool stack;
};

// Each row expects the code 0, and the second expects an empty message: an error document without
// a message is still recognised as an error.
const ErrorRow ErrorRows[] = {
    {"o4j_innererror_stacktrace.xml", 0, u"An error occurred while processing this request.", true},
    {"rbo_error_without_message.xml", 0, u"", false},
    {"rbo_not_found.xml", 0, u"Resource not found for the segment 'Products'.", false},
    {"sodc_wcfds_not_found.xml", 0, u"Resource not found for the segment 'Products'.", false},
};

class AtomCorpusErrorTest : public ::testing::TestWithParam<ErrorRow> {};

// No context is bound here, since an error document is read without any schema.
TEST_P(AtomCorpusErrorTest, ReadsCodeMessageAndStack) {
    if (!Testing::haveCorpus()) GTEST_SKIP() << "corpus not found under " << corpusDir();
    const ErrorRow& row = GetParam();
    AtomParser parser;
    Exception record;
    // Fatal, because the fields of the record say nothing about the file unless the reader
    // recognised it as an error.
    ASSERT_TRUE(
        parser.parseError(rawResponse(readBytes(corpusDir() / "errors" / row.file)), record));
    EXPECT_EQ(record.code, row.code);
    EXPECT_EQ(u8(record.message), u8(row.message));
    EXPECT_EQ(!record.stacktrace.empty(), row.stack);
}

std::string errorRowName(const ::testing::TestParamInfo<ErrorRow>& info) {
    std::string name = info.param.file;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Errors, AtomCorpusErrorTest, ::testing::ValuesIn(ErrorRows), errorRowName);

// ---- Results, links and service documents ----------------------------------------------------

class AtomCorpusOtherTest : public ::testing::Test {
protected:
    AtomCorpusOtherTest() : schema(context) {
        parser.bindContext(&context);
        // These types are declared by hand, with just the properties that the documents below
        // need, so no metadata file is loaded.
        address = schema.complex(u"NorthwindModel.Address", {{u"City", u"Edm.String"},
                                                             {u"Country", u"Edm.String"},
                                                             {u"PostalCode", u"Edm.String"},
                                                             {u"Region", u"Edm.String"}});
        product = schema.entity(u"NorthwindModel.Product", {{u"ProductID", u"Edm.Int32"}});
    }
    // A null result means that the reader found nothing of the expected class in the document. A
    // refusal comes out as an exception, which fails the calling test.
    ODataObject* read(const char* file, const ObjectClass* expected) {
        ODataObject* value = nullptr;
        parser.parse(rawResponse(readBytes(corpusDir() / "other" / file)), value, expected);
        return value;
    }
    // Declared ahead of schema and parser because both work on it: members are built in this order
    // and destroyed in reverse, so the context outlives them.
    ObjectContext context;
    Schema schema;
    AtomParser parser;
    ObjectClass* address;
    ObjectClass* product;
};

// The expected class alone tells the reader what a result document holds: a primitive, a
// collection of primitives, a complex value or a collection of those.
TEST_F(AtomCorpusOtherTest, FunctionResultsOfEveryShape) {
    if (!Testing::haveCorpus()) GTEST_SKIP() << "corpus not found under " << corpusDir();
    ODataObject* names = read("rbo_category_names.xml", primitiveClass(u"Collection(Edm.String)"));
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 3);
    EXPECT_EQ(names->get(2)->literal(), u"Test Category 3");

    ODataObject* ints =
        read("sodc_fn_int_collection.xml", primitiveClass(u"Collection(Edm.Int32)"));
    ASSERT_TRUE(ints);
    ASSERT_EQ(ints->size(), 3);
    // Items get the element type of the collection they were read as, here Edm.Int32 out of
    // Collection(Edm.Int32).
    EXPECT_EQ(ints->get(0)->objectClass()->fullName(), u"Edm.Int32");
    EXPECT_EQ(ints->get(0)->toInt() + ints->get(1)->toInt() + ints->get(2)->toInt(), 6);

    ODataObject* id = read("rbo_first_category_id.xml", primitiveClass(u"Edm.Int32"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->literal(), u"1");
    ODataObject* when = read("sodc_fn_datetime.xml", primitiveClass(u"Edm.DateTime"));
    ASSERT_TRUE(when);
    EXPECT_EQ(when->literal(), u"2013-01-01T12:13:14");
    ODataObject* s = read("sodc_fn_string.xml", primitiveClass(u"Edm.String"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->literal(), u"abc");
    ODataObject* street = read("o4j_nw_property_value.xml", primitiveClass(u"Edm.String"));
    ASSERT_TRUE(street);
    EXPECT_EQ(street->literal(), u"49 Gilbert St.");
    ODataObject* category = read("o4j_nw_navprop_single.xml", primitiveClass(u"Edm.String"));
    ASSERT_TRUE(category);
    EXPECT_EQ(category->literal(), u"Beverages");

    ODataObject* where = read("sodc_fn_complex.xml", address);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->slot(u"City")->literal(), u"Oslo");
    EXPECT_EQ(where->slot(u"PostalCode")->literal(), u"1234");
    EXPECT_EQ(where->slot(u"Country")->literal(), u"Norway");

    const ObjectClass* addresses = schema.collectionOf(u"NorthwindModel.Address");
    ODataObject* many = read("sodc_fn_complex_collection.xml", addresses);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 3);
    EXPECT_EQ(many->get(2)->slot(u"Region")->literal(), u"Oslo");
    // An empty collection result gives null, not a collection of size 0.
    EXPECT_EQ(read("sodc_fn_complex_collection_empty.xml", addresses), nullptr);
}

// Link lists and service documents are well-formed but hold no entry. Each is read as a collection
// and as a single entity, and both must end in null without an exception, with one parser going
// through all the documents in turn.
TEST_F(AtomCorpusOtherTest, DocumentsOfOtherShapesGiveNoFeed) {
    if (!Testing::haveCorpus()) GTEST_SKIP() << "corpus not found under " << corpusDir();
    const ObjectClass* products = schema.collectionOf(u"NorthwindModel.Product");
    const char* files[] = {"o4j_nw_links_multiple.xml",
                           "o4j_nw_links_single.xml",
                           "o4j_sap_demo_flight_workspace.xml",
                           "o4j_service_document.xml",
                           "olingo_service_document.xml",
                           "olingo_service_document_ext.xml",
                           "pyslet_mock_service_document.xml",
                           "pyslet_scihub_service_document.xml",
                           "rbo_links.xml",
                           "sodc_links_put_request_uri.xml"};
    for (const char* file : files) {
        EXPECT_EQ(read(file, products), nullptr) << file;
        EXPECT_EQ(read(file, product), nullptr) << file;
    }
}

}  // namespace
}  // namespace OData
