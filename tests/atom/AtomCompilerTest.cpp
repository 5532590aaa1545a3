/*
 * Checks how pending operations become HTTP requests with Atom XML bodies. A test builds entities
 * in a context, wraps them in an operation by hand or lets recorded changes create one, then
 * compiles it and inspects the request line, headers and body. Layout is compared as exact text,
 * with the compile time masked out; values are also read back through libxml2 to show that
 * escaping loses nothing. The fixture's context must outlive both the entities and the operations
 * that refer to it.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ctime>

#include "AtomTestSupport.h"
#include "atom/AtomCompiler.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "core/ValueChanges.h"
#include "model/Namespaces.h"
#include "model/ODataObject.h"

namespace OData {
namespace {

// libxml2 strings are unsigned char, so this only reinterprets the pointer; the text is not copied
// and must outlive the result.
inline const xmlChar* xc(const char* text) {
    return reinterpret_cast<const xmlChar*>(text);
}

using Testing::Schema;
using Testing::u16;
using Testing::u8;

const std::u16string Decl = u"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>";
const std::u16string EntryOpen =
    u"<entry xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
    u"xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
    u"xmlns=\"http://www.w3.org/2005/Atom\">\n<title />\n<author><name /></author>\n<updated>";

// The <updated> element holds the compile time; tests compare everything else exactly and
// check the time apart.
std::u16string withoutTime(const std::u16string& body, std::string* time = nullptr) {
    // A body with "<updated>2024-01-01T00:00:00Z</updated>" comes back with
    // "<updated>T</updated>", and the time goes to the optional output. A body lacking either tag
    // is returned unchanged and the output is left alone.
    const std::u16string open = u"<updated>", close = u"</updated>";
    size_t start = body.find(open);
    // If the opening tag is missing, the search for the closing one is skipped and the not-found
    // value is passed on to the check below.
    size_t end = start == std::u16string::npos ? start : body.find(close, start);
    if (end == std::u16string::npos) return body;
    start += open.size();
    if (time) *time = u8(body.substr(start, end - start));
    return body.substr(0, start) + u"T" + body.substr(end);
}

// ---- Every payload is XML that a real parser reads back with the values intact ----------

std::string textOf(xmlNode* node) {
    // The returned buffer belongs to the caller and must be released with xmlFree. Its text has
    // character references already resolved, which is what makes it comparable with the original
    // value.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Walks siblings and their descendants depth first and returns the first match in document order,
// or null. libxml2 keeps the prefix apart from the name, so "Name" finds d:Name. The comparison is
// case-sensitive, so the author's lower-case name element, which comes earlier, is not taken for
// it.
xmlNode* findElement(xmlNode* node, const char* name) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, xc(name))) return node;
        if (xmlNode* inner = findElement(node->children, name)) return inner;
    }
    return nullptr;
}

// Owns the parsed tree and frees it on destruction. A payload that is not well-formed leaves doc
// null, so tests assert doc before they search; parser messages are suppressed and network access
// is off.
struct Doc {
    explicit Doc(const std::u16string& payload) {
        // The parser takes its bytes from this local buffer and builds its own tree, so the buffer
        // may go when the constructor ends. The encoding is read from the XML declaration, hence
        // the conversion to UTF-8 first.
        std::string bytes = u8(payload);
        doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    ~Doc() { xmlFreeDoc(doc); }
    xmlNode* find(const char* name) const { return findElement(xmlDocGetRootElement(doc), name); }
    xmlDoc* doc;
};

// Provides a small type model for the compiler: an entity with a navigation property, and one that
// mixes primitive, complex and collection properties.
class AtomCompilerTest : public ::testing::Test {
protected:
    AtomCompilerTest() : schema(context) {
        address =
            schema.complex(u"NS.Address", {{u"City", u"Edm.String"}, {u"Zip", u"Edm.String"}});
        order = schema.entity(u"NS.Order", {{u"Id", u"Edm.Int32"}});
        person = schema.entity(u"NS.Person", {{u"Age", u"Edm.Int32"},
                                              {u"Name", u"Edm.String"},
                                              {u"Orders", u"NS.Order", true, true}});
        rich = schema.entity(u"NS.Rich", {{u"Born", u"Edm.DateTimeOffset"},
                                          {u"Home", u"NS.Address"},
                                          {u"Note", u"Edm.String"},
                                          {u"Photo", u"Edm.Binary"},
                                          {u"Score", u"Edm.Double"},
                                          {u"Tags", u"Collection(Edm.String)"},
                                          {u"Visits", u"Collection(NS.Address)"}});
    }

    ODataObject* entity(const ObjectClass* c, const std::u16string& id) {
        return context.findOrCreateObject(c, id);
    }

    HttpRequest compile(const Operation& op) {
        // Starts from an empty request every time, so a header or body found by a test was written
        // by this compilation.
        HttpRequest request;
        compiler.compile(op, request);
        return request;
    }

    // Must stay ahead of the schema, which is constructed from it. The class pointers below are
    // filled in by the constructor body and are not owned by the fixture.
    ObjectContext context;
    Schema schema;
    AtomCompiler compiler;
    ObjectClass* address;
    ObjectClass* order;
    ObjectClass* person;
    ObjectClass* rich;
};

TEST_F(AtomCompilerTest, UpdateWritesPropertiesInDescendingOrderWithoutNavigation) {
    ODataObject* p = entity(person, u"http://svc/People(1)");
    ODataObject age(int32_t{42});
    ASSERT_TRUE(p->storeProperty(u"Age", &age));
    // Gives Name a known null. Without it the entity would not count as complete, whereas the
    // navigation property Orders, never stored here, does not stand in the way.
    ASSERT_TRUE(p->resetProperty(u"Name"));
    ASSERT_TRUE(p->isComplete());
    Operation op(nullptr, OperationType::Update, u"People(1)", &context);
    op.addArgument(u"update", p);

    HttpRequest r = compile(op);
    std::u16string expected = Decl + EntryOpen +
                              u"T</updated>\n<id>http://svc/People(1)</id>\n"
                              u"<content type=\"application/xml\"><m:properties>"
                              u"\n<d:Name m:type=\"Edm.String\"  m:null=\"true\"/>"
                              u"\n<d:Age m:type=\"Edm.Int32\" >42</d:Age>"
                              u"\n</m:properties></content></entry>\n";
    std::string time;
    EXPECT_EQ(u8(withoutTime(r.body, &time)), u8(expected));
    // The time of compiling, to the second, in UTC.
    std::tm tm{};
    ASSERT_TRUE(strptime(time.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) << time;
    // timegm reads the broken-down time as UTC, so the local time zone of the machine plays no
    // part. Five seconds allow for a slow run.
    EXPECT_LE(std::abs(std::difftime(timegm(&tm), std::time(nullptr))), 5.0);

    EXPECT_EQ(r.line, op.requestLine());
    EXPECT_EQ(r.headers[u"Accept"], u"application/atom+xml,application/xml");
    EXPECT_EQ(r.headers[u"Content-ID"], u16(std::to_string(op.id)));
    EXPECT_EQ(r.headers[u"Content-Type"], u"application/atom+xml;type=entry");
    EXPECT_EQ(r.headers[u"Content-length"], u16(std::to_string(u8(r.body).size())));
    // An update goes out without a version condition, unlike a delete, which sends If-Match.
    EXPECT_EQ(r.headers.count(u"If-Match"), 0u);
}

TEST_F(AtomCompilerTest, UpdateOfPartlyReadEntityCarriesOnlyWhatWasReadOrSet) {
    ODataObject* p = entity(person, u"http://svc/People(2)");
    ODataObject age(int32_t{7});
    ASSERT_TRUE(p->storeProperty(u"Age", &age));
    // Age has been stored but Name has not, and this incompleteness is what makes the compiler
    // leave Name out instead of writing a null.
    ASSERT_FALSE(p->isComplete());
    Operation op(nullptr, OperationType::Update, u"People(2)", &context);
    op.addArgument(u"update", p);
    HttpRequest r = compile(op);
    EXPECT_NE(r.body.find(u"<d:Age m:type=\"Edm.Int32\" >7</d:Age>"), std::u16string::npos);
    // Name was never read: writing it as null would wipe it on the service.
    EXPECT_EQ(r.body.find(u"Name"), std::u16string::npos);
}

// A creation carries the properties the host set and its links as link elements: a target on
// the service by its identity, one created earlier in the same change set by its Content-ID.
TEST_F(AtomCompilerTest, CreationCarriesWhatWasSetAndLinkElementsForItsLinks) {
    // createObject is called with the name of a set; these entries tell which entity type each set
    // holds.
    Testing::tablesOf(context).entityTypesBySet[u"People"] = u"NS.Person";
    Testing::tablesOf(context).entityTypesBySet[u"Orders"] = u"NS.Order";
    ODataObject* known = entity(order, u"http://svc/Orders(1)");
    known->setEditLink(u"Orders(1)");
    // Created before the person, so its creation is already recorded and has a reference for the
    // link to use.
    ODataObject* fresh = context.createObject(u"Orders");
    ODataObject* p = context.createObject(u"People");
    ODataObject name(std::u16string_view(u"Ann"));
    // Going through Changes records the value as set by the host; storeProperty, used in the other
    // tests, only fills in data as if it had been read.
    Changes::setProperty(*p, u"Name", &name);
    ASSERT_TRUE(Changes::link(*p, u"Orders", known));
    ASSERT_TRUE(Changes::link(*p, u"Orders", fresh));
    const Operation* creation = context.creationOf(p);
    ASSERT_NE(creation, nullptr);
    HttpRequest r = compile(*creation);
    EXPECT_EQ(r.line, u"POST People");
    // The id is empty because the service has not named the entity yet. The links follow in the
    // order in which they were made: first the known order by its identity, then the new one by
    // the reference of its creation.
    std::u16string expected =
        Decl + EntryOpen + u"T</updated>\n<id/>" +
        u"\n<link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Orders\" "
        u"type=\"application/atom+xml;type=feed\" title=\"Orders\" href=\"http://svc/Orders(1)\" />"
        u"\n<link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Orders\" "
        u"type=\"application/atom+xml;type=feed\" title=\"Orders\" href=\"" +
        context.creationOf(fresh)->reference() +
        u"\" />"
        u"\n<content type=\"application/xml\"><m:properties>"
        u"\n<d:Name m:type=\"Edm.String\" >Ann</d:Name>"
        u"\n</m:properties></content></entry>\n";
    // Age was never set: a null would overwrite what the service would put there.
    EXPECT_EQ(u8(withoutTime(r.body)), u8(expected));
}

// With $UPDATE_METHOD=MERGE an update carries what the host changed, not what it read.
TEST_F(AtomCompilerTest, MergeOfTheUpdateMethodCarriesOnlyTheChangedProperties) {
    for (const char16_t* method : {u"PUT", u"MERGE"}) {
        SCOPED_TRACE(u8(method));
        context.setEnv(EnvKey::UpdateMethod, method);
        // Drops the operation left from the previous round, so that the count of one below holds
        // for both methods.
        context.clearOperations();
        // The method is part of the identity, giving People/PUT and People/MERGE. Each round thus
        // works on its own entity and inherits no changed properties from the other.
        ODataObject* p = entity(person, std::u16string(u"http://svc/People/") + method);
        p->setEditLink(std::u16string(u"People/") + method);
        ODataObject age(int32_t{42});
        // Age is merely read while Name is changed below; the two methods differ in whether Age is
        // sent.
        ASSERT_TRUE(p->storeProperty(u"Age", &age));
        ASSERT_TRUE(p->resetProperty(u"Name"));
        ODataObject name(std::u16string_view(u"Ann"));
        Changes::setProperty(*p, u"Name", &name);
        ASSERT_EQ(context.pendingOperations().size(), 1u);
        HttpRequest r = compile(*context.pendingOperations().front());
        EXPECT_EQ(r.line.substr(0, r.line.find(u' ')), method);
        EXPECT_NE(r.body.find(u"<d:Name m:type=\"Edm.String\" >Ann</d:Name>"),
                  std::u16string::npos);
        // Both sides are booleans: for PUT the Age element must be present, for MERGE it must be
        // absent.
        EXPECT_EQ(r.body.find(u"<d:Age") != std::u16string::npos, method == std::u16string(u"PUT"));
    }
}

TEST_F(AtomCompilerTest, IdentitiesAreEscapedAndGeneratedOnesAreLeftOut) {
    ODataObject* named = entity(person, u"http://svc/People('a&b<c>')");
    Operation op(nullptr, OperationType::Create, u"People", &context);
    op.addArgument(u"create", named);
    // Apostrophes are escaped as well, although element text would not require it.
    EXPECT_NE(compile(op).body.find(u"<id>http://svc/People(&apos;a&amp;b&lt;c&gt;&apos;)</id>"),
              std::u16string::npos);

    // A value without identity, or with a placeholder one ("$" + a number), names nothing on
    // the service.
    for (const std::u16string& identity : {std::u16string(), std::u16string(u"$0")}) {
        // Made directly from the class and owned here, so the context neither tracks it nor gives
        // it an identity.
        std::unique_ptr<ODataObject> fresh(ODataObject::create(person));
        fresh->setIdentity(identity);
        EXPECT_NE(AtomCompiler::entryDocument(*fresh, EntryProperties::All).find(u"\n<id/>\n"),
                  std::u16string::npos);
    }
}

TEST_F(AtomCompilerTest, DeleteHasNoBodyAndMatchesAnyVersion) {
    // No argument is added: the request line alone says what to delete, and the content headers
    // are left out together with the body.
    Operation op(nullptr, OperationType::Delete, u"People(1)", &context);
    HttpRequest r = compile(op);
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(r.rawBody.has_value());
    EXPECT_EQ(r.headers[u"If-Match"], u"*");
    EXPECT_EQ(r.headers.count(u"Content-Type"), 0u);
    EXPECT_EQ(r.headers.count(u"Content-length"), 0u);
    EXPECT_EQ(r.headers[u"Accept"], u"application/atom+xml,application/xml");
    EXPECT_EQ(r.line, op.requestLine());
}

TEST_F(AtomCompilerTest, AddLinkToOneEntityAndToACollection) {
    ODataObject* p = entity(person, u"http://svc/People(1)");
    ODataObject* o1 = entity(order, u"http://svc/Orders(1)");
    ODataObject* o2 = entity(order, u"http://svc/Orders('x&y')");

    // The argument is stored under the navigation property's name, and the body needs nothing but
    // the target's identity.
    Operation one(nullptr, OperationType::AddLink, u"People(1)/$links/Orders", &context);
    one.addArgument(u"Orders", o1);
    HttpRequest r = compile(one);
    std::u16string expected =
        Decl +
        u"\n<uri xmlns=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
        u"http://svc/Orders(1)</uri>\n";
    EXPECT_EQ(u8(r.body), u8(expected));
    EXPECT_EQ(r.headers[u"Content-Type"], u"application/xml");
    EXPECT_EQ(r.headers[u"Content-length"], u16(std::to_string(u8(expected).size())));

    // A collection argument switches the body from a single uri element to a links element with
    // one uri per item, in the order of appending. Each uri repeats the namespace declaration.
    ODataObject* orders = context.findOrCreateObject(schema.collectionOf(u"NS.Order"), u"");
    orders->append(o1);
    orders->append(o2);
    Operation many(nullptr, OperationType::SetLink, u"People(1)/$links/Orders", &context);
    many.addArgument(u"Orders", orders);
    r = compile(many);
    expected = Decl +
               u"\n<links xmlns=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
               u"<uri xmlns=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
               u"http://svc/Orders(1)</uri>"
               u"<uri xmlns=\"http://schemas.microsoft.com/ado/2007/08/dataservices\">"
               u"http://svc/Orders(&apos;x&amp;y&apos;)</uri></links>\n";
    EXPECT_EQ(u8(r.body), u8(expected));
    (void)p;
}

// Adds a POST method with two parameters whose classes are known and one without a class, for
// tests that compile function calls. Tests may add further parameters before compiling.
class AtomCompilerCallTest : public AtomCompilerTest {
protected:
    AtomCompilerCallTest() {
        method = std::make_unique<ObjectMethod>(u"Ship", u"POST", true, true, nullptr);
        method->parameters[u"Count"] = primitiveClass(u"Edm.Int32");
        method->parameters[u"Note"] = primitiveClass(u"Edm.String");
        method->parameters[u"Small"] = nullptr;  // Edm.Int16 has no class
        method->parameterTypeNames = {
            {u"Count", u"Edm.Int32"}, {u"Note", u"Edm.String"}, {u"Small", u"Edm.Int16"}};
    }
    std::unique_ptr<ObjectMethod> method;
};

TEST_F(AtomCompilerCallTest, PrimitiveArgumentsAloneTravelInTheRequestLine) {
    Operation op(method.get(), OperationType::CallFunction, u"", &context);
    ODataObject count(int32_t{3});
    op.addArgument(u"Count", &count);
    // With no complex argument among them the values stay out of the body, even though the method
    // is a POST.
    HttpRequest r = compile(op);
    EXPECT_TRUE(r.body.empty());
    // A POST still names its empty content, which the CAP V2 adapter needs to read the
    // parameters of the query string; a GET carries no content headers.
    EXPECT_EQ(r.headers[u"Content-Type"], u"application/xml");
    EXPECT_EQ(r.headers[u"Content-length"], u"0");
    ObjectMethod get(u"Peek", u"GET", true, false, nullptr);
    Operation read(&get, OperationType::CallFunction, u"", &context);
    HttpRequest g = compile(read);
    EXPECT_TRUE(g.body.empty());
    EXPECT_EQ(g.headers.count(u"Content-Type"), 0u);
    EXPECT_EQ(g.headers.count(u"Content-length"), 0u);
}

TEST_F(AtomCompilerCallTest, ComplexArgumentSendsEveryKnownArgumentInNameOrder) {
    // A parameter of complex type is what moves all the arguments into an XML body; both tables
    // need the entry, one for the class and one for the type name.
    method->parameters[u"Where"] = address;
    method->parameterTypeNames[u"Where"] = u"NS.Address";
    Operation op(method.get(), OperationType::CallFunction, u"", &context);
    ODataObject count(int32_t{3});
    std::unique_ptr<ODataObject> where(ODataObject::create(address));
    ODataObject city(std::u16string_view(u"Oslo & <Bergen>"));
    ASSERT_TRUE(where->storeProperty(u"City", &city));
    ODataObject small(std::u16string_view(u"5"));
    op.addArgument(u"Count", &count);
    // Written straight into the table, bypassing addArgument. The compiler must turn the null
    // pointer into a param marked null="true" rather than follow it.
    op.arguments[u"Note"] = nullptr;  // a null argument, as a caller may leave one
    op.addArgument(u"Small", &small);
    op.addArgument(u"Where", where.get());

    HttpRequest r = compile(op);
    // Arguments appear by name, so Count, Note, Where. Small is missing although it was given a
    // value, because its parameter has no class. Inside Where the properties run in descending
    // order as in an entry, and Zip, never set, is written as null.
    std::u16string expected =
        Decl +
        u"\n<parameters  xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
        u"xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
        u"xmlns=\"http://www.w3.org/2005/Atom\">\n"
        u"<param name=\"Count\">3</param>"
        u"<param name=\"Note\" null=\"true\"></param>"
        u"<param name=\"Where\">"
        u"\n<d:Zip m:type=\"Edm.String\"  m:null=\"true\"/>"
        u"\n<d:City m:type=\"Edm.String\" >Oslo &amp; &lt;Bergen&gt;</d:City>"
        u"</param></parameters>\n";
    EXPECT_EQ(u8(r.body), u8(expected));
    EXPECT_EQ(r.headers[u"Content-Type"], u"application/xml");
    EXPECT_EQ(r.headers[u"Content-length"], u16(std::to_string(u8(expected).size())));
    // Reading the body back shows that the escaped ampersand and angle brackets give the original
    // city name again.
    Doc parsed(r.body);
    ASSERT_TRUE(parsed.doc);
    EXPECT_EQ(textOf(parsed.find("City")), "Oslo & <Bergen>");
}

TEST_F(AtomCompilerTest, ValuesAreWrittenFromTheirStoredLiteral) {
    ODataObject* v = entity(rich, u"http://svc/Rich(1)");
    // The date is stored as text and is expected back character for character in the document.
    ODataObject born(std::u16string_view(u"2010-01-05T03:04:05.125-08:00"));
    ODataObject empty(std::u16string_view(u""));
    ASSERT_TRUE(v->storeProperty(u"Born", &born));
    ASSERT_TRUE(v->storeProperty(u"Note", &empty));
    std::unique_ptr<ODataObject> tags(
        ODataObject::create(primitiveClass(u"Collection(Edm.String)")));
    ODataObject x(std::u16string_view(u"x")), y(std::u16string_view(u"y"));
    tags->append(&x);
    tags->append(&y);
    ASSERT_TRUE(v->storeProperty(u"Tags", tags.get()));
    // Stored without any items, to set an empty collection apart from the filled Tags above.
    std::unique_ptr<ODataObject> visits(ODataObject::create(schema.collectionOf(u"NS.Address")));
    ASSERT_TRUE(v->storeProperty(u"Visits", visits.get()));

    // Asking for all properties writes even those never stored, so Home appears as null here,
    // while an update of a partly read entity would omit it.
    std::u16string doc = AtomCompiler::entryDocument(*v, EntryProperties::All);
    // The offset and the fraction stay: normalising would move the instant by eight hours.
    EXPECT_NE(doc.find(u">2010-01-05T03:04:05.125-08:00</d:Born>"), std::u16string::npos)
        << u8(doc);
    // An empty text is a value; an empty collection has nothing to say and goes as null.
    EXPECT_NE(doc.find(u"<d:Note m:type=\"Edm.String\" ></d:Note>"), std::u16string::npos);
    EXPECT_NE(doc.find(u"<d:Tags m:type=\"Collection(Edm.String)\" ><element>x</element>"
                       u"<element>y</element></d:Tags>"),
              std::u16string::npos);
    EXPECT_NE(doc.find(u"<d:Visits m:type=\"Collection(NS.Address)\"  m:null=\"true\"/>"),
              std::u16string::npos);
    EXPECT_NE(doc.find(u"<d:Home m:type=\"NS.Address\"  m:null=\"true\"/>"), std::u16string::npos);
}

TEST_F(AtomCompilerTest, ContentLengthCountsUtf8Bytes) {
    ODataObject* p = entity(person, u"http://svc/People(3)");
    ODataObject name(std::u16string_view(u"Zo\u00eb \u6771\U0001F600"));
    ASSERT_TRUE(p->storeProperty(u"Name", &name));
    Operation op(nullptr, OperationType::Create, u"People", &context);
    op.addArgument(u"create", p);
    HttpRequest r = compile(op);
    size_t bytes = u8(r.body).size();
    EXPECT_EQ(r.headers[u"Content-length"], u16(std::to_string(bytes)));
    // The body is otherwise ASCII, one byte per code unit. The first accented letter takes one
    // unit but two bytes (+1), the ideograph one unit but three bytes (+2), and the emoji two
    // units but four bytes (+2), so the byte count exceeds the unit count by five.
    EXPECT_EQ(bytes, r.body.size() + 1 + 2 + 2) << "2-, 3- and 4-byte forms";
}

TEST_F(AtomCompilerTest, CreateWithoutArgumentAndLinkToNullHaveNoPayload) {
    Operation create(nullptr, OperationType::Create, u"People", &context);
    EXPECT_TRUE(compile(create).body.empty());
    // Without a payload the length header is absent altogether, not zero as it is for a POST
    // function call.
    EXPECT_EQ(compile(create).headers.count(u"Content-length"), 0u);
    Operation read(nullptr, OperationType::Read, u"People", &context);
    HttpRequest r = compile(read);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.headers.size(), 2u) << "Accept and Content-ID only";
}

TEST_F(AtomCompilerTest, TrickyValuesSurviveARealXmlParser) {
    // Each value targets a different rule of XML: markup characters and quotes, line ends, outer
    // blanks, characters beyond ASCII, and the sequence ]]> which may not stand in element text.
    // Carriage returns are the subtle case, since a parser turns a raw CR LF into a single LF;
    // they survive only as character references.
    const std::vector<std::u16string> values = {
        u"a<b&c>d \"quoted\" 'single'", u"line one\r\nline two\rend",
        u"  two blanks around  ",       u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600",
        u"]]> and &amp; as text",
    };
    for (const std::u16string& value : values) {
        // The value is also put into the identity, so the id element and the link's uri are tested
        // with the same characters as the property.
        ODataObject* p = entity(person, u"http://svc/People('" + value + u"')");
        ODataObject name(std::u16string_view{value});
        ASSERT_TRUE(p->storeProperty(u"Name", &name));
        Operation op(nullptr, OperationType::Update, u"People(9)", &context);
        op.addArgument(u"update", p);
        Doc entry(compile(op).body);
        ASSERT_TRUE(entry.doc) << u8(value);
        EXPECT_EQ(textOf(entry.find("Name")), u8(value));
        EXPECT_EQ(textOf(entry.find("id")), u8(u"http://svc/People('" + value + u"')"));

        // Links are compiled along a separate path with its own document, so the identity has to
        // survive there too.
        Operation link(nullptr, OperationType::AddLink, u"People(9)/$links/Orders", &context);
        link.addArgument(u"Orders", p);
        Doc uri(compile(link).body);
        ASSERT_TRUE(uri.doc) << u8(value);
        EXPECT_EQ(textOf(uri.find("uri")), u8(p->identity()));
    }
}

TEST_F(AtomCompilerTest, LineFeedsInValuesCannotForgeABatchPart) {
    // A reader of the batch body that accepts LF line ends would take the delimiter inside the
    // value for the start of another part: here a DELETE the host never asked for.
    const std::u16string value =
        u"note\n--batch_36522ad7-fc75-4b56-8c71-56071383e77b\nContent-Type: application/http\n"
        u"\nDELETE Products(1) HTTP/1.1\n\r\n";
    // The identity carries a line feed and a delimiter as well, because it is written to the body
    // just like a property value.
    ODataObject* p = entity(person, u"http://svc/People(6)\n--batch");
    ODataObject name(std::u16string_view{value});
    ASSERT_TRUE(p->storeProperty(u"Name", &name));
    Operation op(nullptr, OperationType::Update, u"People(6)", &context);
    op.addArgument(u"update", p);
    HttpRequest request = compile(op);
    // Line feeds inside values are written as the reference &#10;, so the text after them never
    // begins a line in the body. The compiler's own line breaks between elements remain.
    EXPECT_EQ(request.body.find(u"\n--batch"), std::u16string::npos) << u8(request.body);
    EXPECT_NE(request.body.find(u"note&#10;--batch_"), std::u16string::npos) << u8(request.body);
    EXPECT_NE(request.body.find(u"People(6)&#10;--batch</id>"), std::u16string::npos);
    // The value itself travels unchanged.
    Doc entry(request.body);
    ASSERT_TRUE(entry.doc);
    EXPECT_EQ(textOf(entry.find("Name")), u8(value));
}

TEST_F(AtomCompilerTest, CharactersXmlCannotCarryBecomeReplacementCharacters) {
    ODataObject* p = entity(person, u"http://svc/People(5)");
    // U+0007 is not allowed in XML 1.0, not even as a reference, and the unpaired surrogate D800
    // has no valid UTF-8 form.
    std::u16string value = u"bell\u0007 nul-free \xD800 lone";
    ODataObject name(std::u16string_view{value});
    ASSERT_TRUE(p->storeProperty(u"Name", &name));
    Doc entry(AtomCompiler::entryDocument(*p, EntryProperties::All));
    ASSERT_TRUE(entry.doc);
    // Each such character is replaced one for one by U+FFFD and the text around it is kept, so the
    // document still parses instead of being rejected as a whole.
    EXPECT_EQ(textOf(entry.find("Name")), u8(u"bell\uFFFD nul-free \uFFFD lone"));
}

}  // namespace
}  // namespace OData
