// The metadata reader on small documents: version probe, definition order rules, sets, types,
// streams, functions, failures, and what a second read leaves behind.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metadata/EdmxParser.h"
#include "model/Exception.h"
#include "model/Namespaces.h"
#include "model/Text.h"

namespace OData {
namespace {

// edmx wraps schemas in the EDMX envelope, with "m" bound to the metadata namespace.
std::u16string edmx(const std::u16string& body) {
    // `body` is inserted unescaped and may hold several schemas one after another. Fixtures that
    // write m:HasStream or m:HttpMethod depend on the "m" prefix bound here; without it they would
    // not be namespace-well-formed.
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           u"<edmx:Edmx Version=\"1.0\" xmlns:edmx=\"" +
           Ns::Edmx +
           u"\">\n"
           u"  <edmx:DataServices xmlns:m=\"" +
           Ns::Metadata + u"\" m:DataServiceVersion=\"2.0\">\n" + body +
           u"\n  </edmx:DataServices>\n</edmx:Edmx>\n";
}

// `csdl` becomes the default namespace, so unprefixed elements in `content` belong to that CSDL
// version. The "m" prefix is not declared here, which is why content using it has to go through
// edmx as well.
std::u16string schema(const std::u16string& ns, const std::u16string& csdl,
                      const std::u16string& content) {
    return u"<Schema Namespace=\"" + ns + u"\" xmlns=\"" + csdl + u"\">\n" + content +
           u"\n</Schema>";
}

// Uses EXPECT_TRUE because ASSERT macros cannot be used in a function that returns a value. An
// exception from the parser passes through to the calling test.
SchemaTables read(const std::u16string& text) {
    SchemaTables tables;
    EXPECT_TRUE(EdmxParser().parse(text, tables));
    return tables;
}

// The shared fixture. Its oddities are each checked by some test: repeated names (Note, Customers,
// Get, when), a property and a navigation property both called Customer, a relationship nobody
// defines, HasStream as "TRUE" and as "1", and a complex type named like an entity type. It
// declares five distinct type names, and two tests count on that number.
const std::u16string Shop = schema(u"Shop", Ns::Csdl2008,
                                   uR"xml(
  <EntityType Name="Order">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32" Nullable="false"/>
    <Property Name="Note" Type="Edm.String"/>
    <Property Name="Note" Type="Edm.Int64"/>
    <Property Name="Customer" Type="Edm.String"/>
    <NavigationProperty Name="Customer" Relationship="Shop.Order_Customer" FromRole="Order" ToRole="Customer"/>
    <NavigationProperty Name="Lines" Relationship="Shop.Order_Lines" FromRole="Order" ToRole="Line"/>
    <NavigationProperty Name="Lost" Relationship="Shop.Missing" FromRole="Order" ToRole="X"/>
  </EntityType>
  <EntityType Name="Customer" m:HasStream="TRUE">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32"/>
  </EntityType>
  <EntityType Name="Line" m:HasStream="1">
    <Key><PropertyRef Name="Order"/><PropertyRef Name="No"/></Key>
    <Property Name="Order" Type="Edm.Int32"/>
    <Property Name="No" Type="Edm.Int32"/>
  </EntityType>
  <EntityType Name="Draft"><Key><PropertyRef Name="Id"/></Key><Property Name="Id" Type="Edm.Int32"/></EntityType>
  <ComplexType Name="Address"><Property Name="City" Type="Edm.String"/></ComplexType>
  <ComplexType Name="Order"><Property Name="Shadowed" Type="Edm.String"/></ComplexType>
  <Association Name="Order_Customer">
    <End Role="Order" Type="Shop.Order" Multiplicity="*"/>
    <End Role="Customer" Type="Shop.Customer" Multiplicity="0..1"><OnDelete Action="Cascade"/></End>
  </Association>
  <Association Name="Order_Lines">
    <End Role="Order" Type="Shop.Order" Multiplicity="1"/>
    <End Role="Line" Type="Shop.Line" Multiplicity="*"/>
  </Association>
  <EntityContainer Name="Shop" m:IsDefaultEntityContainer="true">
    <EntitySet Name="Orders" EntityType="Shop.Order"/>
    <EntitySet Name="Customers" EntityType="Shop.Customer"/>
    <EntitySet Name="Lines" EntityType="Shop.Line"/>
    <EntitySet Name="Customers" EntityType="Shop.Line"/>
    <FunctionImport Name="Plain" ReturnType="Collection(Shop.Order)"/>
    <FunctionImport Name="Get" ReturnType="Edm.Int32" m:HttpMethod="GET" IsSideEffecting="false">
      <Parameter Name="when" Type="Edm.DateTime"/>
      <Parameter Name="small" Type="Edm.Int16"/>
      <Parameter Name="when" Type="Edm.String"/>
    </FunctionImport>
    <FunctionImport Name="Get" ReturnType="Edm.String"/>
    <FunctionImport Name="Unknown" ReturnType="Shop.Nothing"/>
    <FunctionImport Name="Close" IsBindable="True" ReturnType="Shop.Order">
      <Parameter Name="order" Type="Shop.Order"/>
      <Parameter Name="reason" Type="Edm.String"/>
    </FunctionImport>
    <FunctionImport Name="Ship" IsBindable="true">
      <Parameter Name="to" Type="Shop.Address"/>
    </FunctionImport>
    <FunctionImport Name="Copy">
      <Parameter Name="order" Type="Shop.Order"/>
    </FunctionImport>
    <FunctionImport Name="Empty" m:HttpMethod="GET">
    </FunctionImport>
    <FunctionImport Name="Commented"><!-- <Parameter Name="x" Type="Edm.String"/> --><?pi x?></FunctionImport>
  </EntityContainer>
)xml");

// declaredNames: the names of a class's fields in their declared order.
std::vector<std::u16string> declaredNames(const ObjectClass* c) {
    // Slots index the sorted fieldNames. For More.Leaf the sorted names are Colour, Id, Label,
    // Owner, Size and the slots 1, 2, 3, 4, 0, which gives Id, Label, Owner, Size, Colour.
    std::vector<std::u16string> names;
    for (uint32_t slot : c->declaredSlots()) names.push_back(c->fieldNames()[slot]);
    return names;
}

// Bases across schemas and declared after the types derived from them; a base nobody declares
// and a chain that comes back on itself leave a type its own fields.
TEST(EdmxParser, DerivedTypesHaveTheirBasesKeyAndFieldsFirst) {
    // Leaf is declared before its base Mid, and Mid's base lives in the other schema, so a reader
    // that looked up bases while passing over the types would fail here. The second schema needs
    // no container of its own: one container in the same CSDL namespace is enough for both to be
    // read.
    const std::u16string text = edmx(schema(u"Base", Ns::Csdl2008,
                                            uR"xml(
  <EntityType Name="Thing" m:HasStream="true">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32"/>
    <Property Name="Label" Type="Edm.String"/>
    <NavigationProperty Name="Owner" Relationship="Base.Thing_Owner" FromRole="T" ToRole="O"/>
  </EntityType>
  <Association Name="Thing_Owner">
    <End Role="T" Type="Base.Thing" Multiplicity="*"/>
    <End Role="O" Type="Base.Thing" Multiplicity="0..1"/>
  </Association>
  <EntityContainer Name="C"><EntitySet Name="Things" EntityType="Base.Thing"/></EntityContainer>)xml") +
                                     schema(u"More", Ns::Csdl2008,
                                            uR"xml(
  <EntityType Name="Leaf" BaseType="More.Mid"><Property Name="Colour" Type="Edm.String"/></EntityType>
  <EntityType Name="Mid" BaseType="Base.Thing"><Property Name="Size" Type="Edm.Int32"/></EntityType>
  <EntityType Name="Shadow" BaseType="Base.Thing"><Property Name="Label" Type="Edm.Int64"/></EntityType>
  <EntityType Name="Orphan" BaseType="More.Missing">
    <Key><PropertyRef Name="No"/></Key><Property Name="No" Type="Edm.Int32"/>
  </EntityType>
  <EntityType Name="Ping" BaseType="More.Pong"><Property Name="A" Type="Edm.String"/></EntityType>
  <EntityType Name="Pong" BaseType="More.Ping"><Property Name="B" Type="Edm.String"/></EntityType>
  <EntityType Name="Itself" BaseType="More.Itself"><Property Name="S" Type="Edm.String"/></EntityType>
  <EntityType Name="OffCycle" BaseType="More.Ping"><Property Name="C" Type="Edm.String"/></EntityType>
  <ComplexType Name="Point"><Property Name="X" Type="Edm.Double"/></ComplexType>
  <ComplexType Name="Point3" BaseType="More.Point"><Property Name="Z" Type="Edm.Double"/></ComplexType>)xml"));
    SchemaTables t = read(text);
    using Names = std::vector<std::u16string>;
    // `keys` and `fields` are the whole expected lists in order, so an extra or misplaced field
    // fails as well as an absent one.
    struct Case {
        const char16_t* type;
        Names keys;
        Names fields;
    };
    // Leaf takes Id, Label and Owner from Thing, Size from Mid, then adds Colour. Ping and Pong
    // name each other, so each keeps only its own field. OffCycle is not on that cycle itself: it
    // still gets A from Ping and then its own C. Point3 shows that complex types inherit in the
    // same way.
    const Case cases[] = {
        {u"More.Mid", {u"Id"}, {u"Id", u"Label", u"Owner", u"Size"}},
        {u"More.Leaf", {u"Id"}, {u"Id", u"Label", u"Owner", u"Size", u"Colour"}},
        {u"More.Orphan", {u"No"}, {u"No"}},
        {u"More.Ping", {}, {u"A"}},
        {u"More.Pong", {}, {u"B"}},
        {u"More.Itself", {}, {u"S"}},
        {u"More.OffCycle", {}, {u"A", u"C"}},
        {u"More.Point3", {}, {u"X", u"Z"}},
    };
    for (const Case& c : cases) {
        const ObjectClass* type = t.classes.at(c.type);
        EXPECT_EQ(type->keyNames(), c.keys) << toUtf8(c.type);
        EXPECT_EQ(declaredNames(type), c.fields) << toUtf8(c.type);
    }
    const ObjectClass* leaf = t.classes.at(u"More.Leaf");
    EXPECT_TRUE(leaf->isEntity());
    // The stream mark is set on Thing, two levels up, and reaches Leaf through Mid.
    EXPECT_TRUE(leaf->hasStream());
    // The inherited navigation field points at the same association record as the table holds; it
    // is not a second copy.
    EXPECT_EQ(leaf->field(u"Owner")->association(), t.associations.at(u"Base.Thing_Owner"));
    EXPECT_EQ(leaf->field(u"Label")->typeName(), u"Edm.String");
    // A property the derived type declares itself is the one it has.
    EXPECT_EQ(t.classes.at(u"More.Shadow")->field(u"Label")->typeName(), u"Edm.Int64");
    // The base keeps only its own.
    EXPECT_EQ(declaredNames(t.classes.at(u"Base.Thing")), (Names{u"Id", u"Label", u"Owner"}));
}

TEST(EdmxParser, IsTaggedAsTheMetadataReader) {
    EdmxParser parser;
    EXPECT_EQ(parser.classTag(), ClassTag::EdmxParser);
    // The temporary smart pointer from makeMetaParser lives until the end of this full expression,
    // so the cast pointer may be compared here but must not be stored.
    EXPECT_NE(dynamic_cast<EdmxParser*>(makeMetaParser().get()), nullptr);
}

TEST(EdmxParser, FillsTypesWithTheirCollectionsAndSets) {
    SchemaTables t = read(edmx(Shop));
    const ObjectClass* order = t.classes.at(u"Shop.Order");
    // The entity type comes before the complex type of the same name and stays.
    EXPECT_TRUE(order->isEntity());
    // A type and its collection class both report the set, so the set can be found starting from
    // either.
    EXPECT_EQ(order->entitySet(), u"Orders");
    EXPECT_EQ(order->keyNames(), std::vector<std::u16string>{u"Id"});
    const ObjectClass* orders = t.classes.at(u"Collection(Shop.Order)");
    // Pointer equality: the collection refers to the very class in the table, not to an equal one.
    EXPECT_EQ(orders->elementType(), order);
    EXPECT_TRUE(orders->isEntity());
    EXPECT_EQ(orders->entitySet(), u"Orders");
    const ObjectClass* addresses = t.classes.at(u"Collection(Shop.Address)");
    EXPECT_FALSE(addresses->isEntity());
    EXPECT_EQ(addresses->entitySet(), u"");
    // A set-less entity type and a complex type are entered with an empty set name.
    EXPECT_EQ(t.classes.at(u"Shop.Draft")->entitySet(), u"");
    // at() finds an entry here, so a known type without a set (empty name) can be told from an
    // unknown type (no entry).
    EXPECT_EQ(t.entitySetsByType.at(u"Shop.Draft"), u"");
    EXPECT_EQ(t.entitySetsByType.at(u"Shop.Address"), u"");
    // Of two sets with one name, and of two sets of one type, the later stays.
    EXPECT_EQ(t.entityTypesBySet.at(u"Customers"), u"Shop.Line");
    // Line is named by the set Lines and then by the second set called Customers, so the later
    // name stays. Customer keeps "Customers" from the first of those sets, although that set name
    // now leads to Shop.Line: the two maps are not inverses of each other.
    EXPECT_EQ(t.entitySetsByType.at(u"Shop.Line"), u"Customers");
    EXPECT_EQ(t.entitySetsByType.at(u"Shop.Customer"), u"Customers");
    // Order, Customer, Line, Draft and Address each add a class and its collection, which makes 10
    // besides the primitives. The complex type Order adds nothing because its name is already
    // taken.
    EXPECT_EQ(t.classes.size(), 5u * 2 + primitiveTypeNames().size());
    for (const std::u16string& name : primitiveTypeNames())
        EXPECT_EQ(t.classes.at(name), primitiveClass(name));
}

TEST(EdmxParser, ReadsFieldsWithTheFirstPropertyAndNavigationWinning) {
    SchemaTables t = read(edmx(Shop));
    const ObjectClass* order = t.classes.at(u"Shop.Order");
    // Note is declared as Edm.String and again as Edm.Int64. Within one type the first property
    // stays, unlike sets and functions, where the later one does.
    EXPECT_EQ(order->field(u"Note")->typeName(), u"Edm.String");
    EXPECT_EQ(order->field(u"Id")->attribute(u"Nullable"), u"false");
    // Customer is declared both as a string property and as a navigation property; the navigation
    // property replaces the plain one.
    const ObjectField* customer = order->field(u"Customer");
    ASSERT_TRUE(customer->isNavigation());
    EXPECT_EQ(customer->association(), t.associations.at(u"Shop.Order_Customer"));
    // The type follows ToRole to the association's end: Customer has multiplicity "0..1" and gives
    // the plain type, while Line has "*" and gives Collection(Shop.Line) for the field Lines.
    EXPECT_EQ(customer->typeName(), u"Shop.Customer");
    EXPECT_EQ(customer->attribute(u"FromRole"), u"Order");
    EXPECT_EQ(order->field(u"Lines")->typeName(), u"Collection(Shop.Line)");
    // An unknown relationship leaves the field without association.
    EXPECT_FALSE(order->field(u"Lost")->isNavigation());
    const ObjectAssociation* a = t.associations.at(u"Shop.Order_Customer");
    EXPECT_EQ(a->multiplicityOfRole(u"Order"), u"*");
    // OnDelete is filed under the role of the End element that contains it, here Customer.
    EXPECT_EQ(a->roleActions.at(u"Customer"), u"Cascade");
    // Key names keep the order of the PropertyRef elements. Sorted by name, No would come before
    // Order.
    EXPECT_EQ(t.classes.at(u"Shop.Line")->keyNames(),
              (std::vector<std::u16string>{u"Order", u"No"}));
}

TEST(EdmxParser, KeepsEveryAttributeOfAPropertyAsWritten) {
    // Prefixed attributes, namespace declarations, references and non-ASCII text all land in
    // the table under the name as written; the read from bytes gives the same tables.
    const std::u16string text = edmx(schema(u"S", Ns::Csdl2008,
                                            uR"xml(
    <EntityType Name="T" xmlns:sap="http://www.sap.com/Protocols/SAPData">
      <Key><PropertyRef Name="Id"/></Key>
      <Property Name="Id" Type="Edm.Int32" xmlns:x="urn:x" x:note="a &amp; b" sap:label="Stra&#xdf;e &#x20ac;" Nullable="false"/>
    </EntityType>
    <EntityContainer Name="C"><EntitySet Name="Ts" EntityType="S.T"/></EntityContainer>)xml"));
    const std::map<std::u16string, std::u16string> expected{
        {u"Name", u"Id"},        {u"Nullable", u"false"},
        {u"Type", u"Edm.Int32"}, {u"sap:label", u"Stra\u00dfe \u20ac"},
        {u"x:note", u"a & b"},   {u"xmlns:x", u"urn:x"}};
    SchemaTables fromText = read(text);
    EXPECT_EQ(fromText.classes.at(u"S.T")->field(u"Id")->attributeTable(), expected);
    SchemaTables fromBytes;
    // Feeds the same document through the byte entry point. An encoding difference between the two
    // paths would show in the label, which has two non-ASCII characters.
    ASSERT_TRUE(EdmxParser().parseBytes(toUtf8(text), fromBytes));
    EXPECT_EQ(fromBytes.classes.at(u"S.T")->field(u"Id")->attributeTable(), expected);
    EXPECT_EQ(fromBytes.classes.at(u"S.T")->field(u"Id")->typeName(), u"Edm.Int32");
    EXPECT_EQ(fromBytes.entityTypesBySet.at(u"Ts"), u"S.T");
}

TEST(EdmxParser, ReadsBytesInTheirDeclaredEncoding) {
    // Latin-1 bytes with their declaration; a refusal is the same as for text.
    std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><edmx:Edmx Version=\"1.0\" "
        "xmlns:edmx=\"" +
        toUtf8(Ns::Edmx) +
        "\"><edmx:DataServices><Schema Namespace=\"S\" "
        "xmlns=\"" +
        toUtf8(Ns::Csdl2008) +
        "\"><EntityType Name=\"T\"><Property Name=\"Id\" "
        "Type=\"Edm.Int32\" Label=\"Stra\xdf"
        "e\"/></EntityType><EntityContainer Name=\"C\"/>"
        "</Schema></edmx:DataServices></edmx:Edmx>";
    SchemaTables t;
    ASSERT_TRUE(EdmxParser().parseBytes(latin1, t));
    EXPECT_EQ(t.classes.at(u"S.T")->field(u"Id")->attribute(u"Label"), u"Stra\u00dfe");
    SchemaTables broken;
    try {
        EdmxParser().parseBytes("<edmx:Edmx", broken);
        // FAIL returns from the test at once, so it may stand only in a void function; it is
        // reached when the parser accepts the cut document.
        FAIL() << "not well-formed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"Invalid xml");
    }
}

// Builds a response the way a transport might hold it. With `raw` absent the text is in `body`;
// with it present the bytes count, and `rawIsText` says whether they are a text body or plain
// bytes whose encoding the document declares.
HttpResponse answer(std::u16string body, std::optional<std::string> raw, bool rawIsText) {
    HttpResponse response;
    response.status = 200;
    response.body = std::move(body);
    response.rawBody = std::move(raw);
    response.rawIsText = rawIsText;
    return response;
}

// An answer reads the same whichever way the transport hands its body over.
TEST(EdmxParser, ReadsAnAnswerAsTheTransportKeptIt) {
    // A declaration that names another encoding: the text of a text body is UTF-8 regardless.
    const std::u16string text = edmx(schema(u"S", Ns::Csdl2008,
                                            u"<EntityType Name=\"T\"><Property Name=\"Id\" "
                                            u"Type=\"Edm.Int32\" Label=\"Stra\u00dfe\"/>"
                                            u"</EntityType><EntityContainer Name=\"C\"/>"));
    std::u16string declared = text;
    // Only the name in the XML declaration changes; 5 is the length of "utf-8", and the
    // declaration holds its first occurrence. The text now claims ISO-8859-1 whatever encoding it
    // is handed over in.
    declared.replace(declared.find(u"utf-8"), 5, u"ISO-8859-1");
    std::string utf16le = "\xFF\xFE";
    for (char16_t unit : declared) {
        utf16le += static_cast<char>(unit & 0xFF);
        utf16le += static_cast<char>(unit >> 8);
    }
    std::string latin1 = toUtf8(declared);
    latin1.replace(latin1.find("\xC3\x9F"), 2, "\xDF");
    struct Case {
        const char* why;
        HttpResponse response;
    };
    // One document in four carriers. In the first three the declaration is misleading and has to
    // be ignored; in the last it is right and has to be followed. The same label must come out of
    // all four.
    const Case cases[] = {
        {"decoded text", answer(declared, std::nullopt, false)},
        {"text kept as its UTF-8 bytes", answer({}, toUtf8(declared), true)},
        {"text kept as UTF-16 bytes with their mark", answer({}, utf16le, true)},
        {"bytes of no text type, in their declared encoding", answer({}, latin1, false)},
    };
    for (const Case& c : cases) {
        SchemaTables t;
        ASSERT_TRUE(EdmxParser().parseResponse(c.response, t)) << c.why;
        ASSERT_EQ(t.classes.count(u"S.T"), 1u) << c.why;
        EXPECT_EQ(t.classes.at(u"S.T")->field(u"Id")->attribute(u"Label"), u"Stra\u00dfe") << c.why;
    }
    // A refusal carries the text the body holds.
    SchemaTables broken;
    try {
        EdmxParser().parseResponse(answer({}, "<edmx:Edmx \xC3\xA9", true), broken);
        FAIL() << "not well-formed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"Invalid xml");
        EXPECT_EQ(e.stacktrace, u"<edmx:Edmx \u00e9");
    }
}

TEST(EdmxParser, MarksMediaTypesOnlyForTrueInAnyCase) {
    SchemaTables t = read(edmx(Shop));
    const ObjectClass* customer = t.classes.at(u"Shop.Customer");
    ASSERT_TRUE(customer->hasStream());
    // The stream is a field that can be fetched by its name StreamField and has the type
    // Edm.Binary. It does not appear in fieldNames, so code that walks the declared fields does
    // not meet it.
    EXPECT_EQ(customer->field(StreamField)->attributeTable(),
              (std::map<std::u16string, std::u16string>{{u"Type", u"Edm.Binary"}}));
    EXPECT_EQ(customer->fieldNames(), std::vector<std::u16string>{u"Id"});
    // Line is marked with "1", which XML Schema would accept as a boolean but this reader does
    // not; Order has no mark at all.
    EXPECT_FALSE(t.classes.at(u"Shop.Line")->hasStream());
    EXPECT_FALSE(t.classes.at(u"Shop.Order")->hasStream());
}

TEST(EdmxParser, ReadsFunctionImportsWithTheirDefaults) {
    SchemaTables t = read(edmx(Shop));
    const ObjectMethod* plain = t.functions.at(u"Plain");
    // Plain writes neither HttpMethod nor IsSideEffecting, so POST and true are the defaults.
    EXPECT_EQ(plain->httpMethod(), u"POST");
    EXPECT_TRUE(plain->sideEffecting());
    EXPECT_TRUE(plain->unbound());
    EXPECT_EQ(plain->returnType(), t.classes.at(u"Collection(Shop.Order)"));
    EXPECT_TRUE(plain->boundTo.empty());
    // Of two functions with one name the later stays.
    const ObjectMethod* get = t.functions.at(u"Get");
    EXPECT_EQ(get->returnType(), primitiveClass(u"Edm.String"));
    // The first Get declared GET, the later one no method at all. POST here shows that the later
    // function replaces the earlier one whole and takes nothing over from it.
    EXPECT_EQ(get->httpMethod(), u"POST");
    EXPECT_EQ(t.functions.at(u"Empty")->httpMethod(), u"GET");
    // The element holds only a line break and blanks, and that text must not be read as a
    // parameter.
    EXPECT_TRUE(t.functions.at(u"Empty")->parameters.empty());
    // The comment contains something that looks like a Parameter element, and a processing
    // instruction follows it; neither is an element, so neither counts.
    EXPECT_TRUE(t.functions.at(u"Commented")->parameters.empty());
    // A return type that nobody defines does not stop the read. The result class is null, so a
    // caller has to test for it, and the failed lookup leaves no entry in `classes`.
    EXPECT_EQ(t.functions.at(u"Unknown")->returnType(), nullptr);
    EXPECT_EQ(t.classes.count(u"Shop.Nothing"), 0u);
}

TEST(EdmxParser, FilesBoundFunctionsInTheirEntityClass) {
    SchemaTables t = read(edmx(Shop));
    const ObjectClass* order = t.classes.at(u"Shop.Order");
    // A bound function is filed in its class alone. It has to be looked up through order->method,
    // not in the service-level table.
    EXPECT_EQ(t.functions.count(u"Close"), 0u);
    const ObjectMethod* close = order->method(u"Close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->boundTo, u"Shop.Order");
    EXPECT_FALSE(close->unbound());
    // The first parameter became the binding, so what is left to pass is just `reason`. IsBindable
    // is written "True" here and "true" on the other bindable functions, and both spellings work.
    EXPECT_FALSE(close->hasParameter(u"order"));
    EXPECT_EQ(close->parameterTypeNames,
              (std::map<std::u16string, std::u16string, std::less<>>{{u"reason", u"Edm.String"}}));
    // A bindable function whose first parameter is no entity is an ordinary one.
    const ObjectMethod* ship = t.functions.at(u"Ship");
    // Ship is marked bindable, but its first parameter is the complex type Address. It therefore
    // stays in the service-level table and keeps that parameter.
    EXPECT_EQ(ship->parameterType(u"to"), t.classes.at(u"Shop.Address"));
    // Not bindable: the entity parameter stays a parameter.
    EXPECT_EQ(t.functions.at(u"Copy")->parameterType(u"order"), order);
}

TEST(EdmxParser, KeepsDeclaredTypesOfParametersWithoutAClass) {
    SchemaTables t2 = read(edmx(schema(u"S", Ns::Csdl2008,
                                       uR"xml(
  <EntityContainer Name="C">
    <FunctionImport Name="F" ReturnType="Edm.Int16">
      <Parameter Name="when" Type="Edm.DateTime"/>
      <Parameter Name="small" Type="Edm.Int16"/>
      <Parameter Name="when" Type="Edm.String"/>
    </FunctionImport>
  </EntityContainer>)xml")));
    const ObjectMethod* f = t2.functions.at(u"F");
    // Without a class the result would read as nothing; it is held as text instead.
    EXPECT_EQ(f->returnType(), textHeldClass(u"Edm.Int16"));
    // Rules out that the comparison above passed merely because both sides were null.
    ASSERT_NE(f->returnType(), nullptr);
    // A parameter can be known and still have no class. hasParameter tells that apart from an
    // unknown name, and the declared type name stays readable in parameterTypeNames.
    EXPECT_TRUE(f->hasParameter(u"small"));
    EXPECT_EQ(f->parameterType(u"small"), nullptr);
    EXPECT_EQ(f->parameterTypeNames.at(u"small"), u"Edm.Int16");
    // `when` is declared twice. The first declaration stays, for the class and for the type name
    // alike, which is the opposite of the rule for repeated functions.
    EXPECT_EQ(f->parameterType(u"when"), primitiveClass(u"Edm.DateTime"));
    EXPECT_EQ(f->parameterTypeNames.at(u"when"), u"Edm.DateTime");
}

TEST(EdmxParser, ProbesTheVersionsInOrderAndUsesTheFirstContainer) {
    // The 2008/09 container comes first in the document, but 2007/05 is probed first.
    std::u16string text =
        edmx(schema(u"New", Ns::Csdl2008,
                    u"<EntityType Name=\"N\"/><EntityContainer Name=\"C8\">"
                    u"<EntitySet Name=\"Ns\" EntityType=\"New.N\"/></EntityContainer>") +
             schema(u"Old", Ns::Csdl2007,
                    u"<EntityType Name=\"O\"/><EntityContainer Name=\"C1\">"
                    u"<EntitySet Name=\"Os\" EntityType=\"Old.O\"/>"
                    u"<FunctionImport Name=\"F1\"/></EntityContainer>"
                    u"<EntityContainer Name=\"C2\"><EntitySet Name=\"More\" EntityType=\"Old.O\"/>"
                    u"<FunctionImport Name=\"F2\"/></EntityContainer>"));
    SchemaTables t = read(text);
    // The version whose namespace holds a container is chosen first, and then only schemas in that
    // namespace are read. New.N is left out for that reason, though its own container stands
    // earlier in the document.
    EXPECT_EQ(t.entityTypesBySet, (std::map<std::u16string, std::u16string>{{u"Os", u"Old.O"}}));
    EXPECT_EQ(t.classes.count(u"Old.O"), 1u);
    EXPECT_EQ(t.classes.count(u"New.N"), 0u);
    EXPECT_EQ(t.functions.count(u"F1"), 1u);
    // C2 belongs to the chosen version but is the second container, so neither its set More nor
    // its function F2 is taken.
    EXPECT_EQ(t.functions.count(u"F2"), 0u);
}

TEST(EdmxParser, ReadsEveryKnownCsdlVersion) {
    // Loops over the addresses of the namespace constants, so the strings are not copied into the
    // list. The four entries are the versions the reader must accept.
    for (const std::u16string* csdl :
         {&Ns::Csdl2006, &Ns::Csdl2007, &Ns::Csdl2008, &Ns::Csdl2009}) {
        SchemaTables t = read(edmx(schema(u"V", *csdl,
                                          u"<EntityType Name=\"T\"/><EntityContainer Name=\"C\">"
                                          u"<EntitySet Name=\"Ts\" EntityType=\"V.T\"/>"
                                          u"</EntityContainer>")));
        EXPECT_EQ(t.classes.at(u"V.T")->entitySet(), u"Ts") << toUtf8(*csdl);
    }
}

TEST(EdmxParser, LaterSchemasAndDefinitionsStay) {
    SchemaTables t = read(edmx(
        schema(u"S", Ns::Csdl2008,
               u"<EntityType Name=\"T\"><Property Name=\"first\" Type=\"Edm.String\"/></EntityType>"
               u"<Association Name=\"A\"><End Role=\"r\" Type=\"S.T\" "
               u"Multiplicity=\"1\"/></Association>"
               u"<EntityContainer Name=\"C\"/>") +
        schema(
            u"S", Ns::Csdl2008,
            u"<EntityType Name=\"T\"><Property Name=\"second\" Type=\"Edm.String\"/></EntityType>"
            u"<Association Name=\"A\"><End Role=\"r\" Type=\"S.T\" "
            u"Multiplicity=\"*\"/></Association>")));
    // The later definition replaces the earlier one completely: `second` is there and `first` is
    // gone, so the fields of two types with one name are not merged. Associations follow the same
    // rule, as the multiplicity "*" below shows.
    EXPECT_NE(t.classes.at(u"S.T")->field(u"second"), nullptr);
    EXPECT_EQ(t.classes.at(u"S.T")->field(u"first"), nullptr);
    EXPECT_EQ(t.associations.at(u"S.A")->multiplicityOfRole(u"r"), u"*");
}

// The elements are in the right namespace but written with a prefix. The type is still read and
// still gets its set; only the entity flag differs from the unprefixed form.
TEST(EdmxParser, APrefixedEntityTypeElementCountsAsComplex) {
    SchemaTables t = read(edmx(u"<e:Schema Namespace=\"P\" xmlns:e=\"" + Ns::Csdl2008 +
                               u"\"><e:EntityType Name=\"T\"/><e:EntityContainer Name=\"C\">"
                               u"<e:EntitySet Name=\"Ts\" EntityType=\"P.T\"/></e:EntityContainer>"
                               u"</e:Schema>"));
    EXPECT_FALSE(t.classes.at(u"P.T")->isEntity());
    EXPECT_EQ(t.classes.at(u"P.T")->entitySet(), u"Ts");
}

TEST(EdmxParser, EntersThePrimitivesAlsoWithoutTypes) {
    SchemaTables t = read(edmx(schema(u"E", Ns::Csdl2009, u"<EntityContainer Name=\"C\"/>")));
    // With a container and no types the table holds the primitives alone. This is the baseline
    // that the corpus test's size comparison rests on.
    EXPECT_EQ(t.classes.size(), primitiveTypeNames().size());
    EXPECT_TRUE(t.functions.empty());
}

// expectInvalidXml: the read fails with "Invalid xml", followed by `missing` when it is given.
void expectInvalidXml(const std::u16string& text, bool withText,
                      const std::u16string& missing = {}) {
    // Fresh tables for each call, so a refused document cannot influence the next one.
    SchemaTables tables;
    try {
        EdmxParser().parse(text, tables);
        // Cuts the printed text to 200 characters, since one caller passes a document of 50,000
        // tags.
        ADD_FAILURE() << "read without error: " << toUtf8(text.substr(0, 200));
    } catch (const Exception& e) {
        EXPECT_EQ(e.message,
                  missing.empty() ? Message::InvalidXml : Message::InvalidXml + u": " + missing);
        EXPECT_EQ(e.code, 0);
        // `withText` separates the two kinds of refusal: text that cannot be parsed comes back
        // whole in the stacktrace, while a well-formed document that lacks a part gives an empty
        // one.
        EXPECT_EQ(e.stacktrace, withText ? text : std::u16string());
    }
}

TEST(EdmxParser, RefusesDocumentsWithoutContainerOrSchemaSayingWhatIsMissing) {
    const std::u16string noContainer = u"no EntityContainer in a CSDL namespace this reader knows";
    expectInvalidXml(edmx(schema(u"S", Ns::Csdl2008, u"<EntityType Name=\"T\"/>")), false,
                     noContainer);
    // The document has a Schema and a container, but in a namespace that is not among the probed
    // ones. The message is therefore the same as for a document with no container at all.
    expectInvalidXml(edmx(schema(u"S", u"http://schemas.microsoft.com/ado/2009/08/edm",
                                 u"<EntityContainer Name=\"C\"/>")),
                     false, noContainer);
    // A container outside any schema of its version.
    expectInvalidXml(edmx(u"<EntityContainer Name=\"C\" xmlns=\"" + Ns::Csdl2008 + u"\"/>"), false,
                     u"no Schema in the EntityContainer's CSDL namespace");
}

TEST(EdmxParser, RefusesCutForeignDeepAndExpandingDocuments) {
    std::u16string shop = edmx(Shop);
    std::u16string deep;
    // Opens 50,000 nested elements. The refusal must come back as an ordinary exception rather
    // than exhaust the stack.
    for (int i = 0; i < 50000; ++i) deep += u"<Schema>";
    std::u16string laughs =
        u"<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
        u"&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
        shop.substr(shop.find(u"<edmx:Edmx"));
    // 12 is the length of Name="Order", and the first match is the entity type. The entity c
    // stands for 10 times b, b for 10 times a, and a for 10 letters, so the name would grow to
    // 1,000 characters if it were expanded.
    laughs.replace(laughs.find(u"Name=\"Order\""), 12, u"Name=\"&c;\"");
    const std::u16string cases[] = {shop.substr(0, shop.size() / 2), u"{\"json\": true}", deep,
                                    laughs, u"<a>\u0000</a>"};
    // The reader's error is what bounds the work: nesting 50,000 deep and entity expansion are
    // refused, not worked through.
    for (const std::u16string& text : cases) expectInvalidXml(text, true);
}

// Each needed attribute removed in turn stops the read with E_POINTER.
TEST(EdmxParser, AMissingNeededAttributeIsThePointerError) {
    const std::u16string complete = edmx(schema(u"S", Ns::Csdl2008,
                                                uR"xml(
  <EntityType Name="T">
    <Key><PropertyRef Name="Id"/></Key>
    <Property Name="Id" Type="Edm.Int32"/>
    <NavigationProperty Name="Nav" Relationship="S.A" FromRole="a" ToRole="b"/>
  </EntityType>
  <Association Name="A">
    <End Role="a" Type="S.T" Multiplicity="1"><OnDelete Action="None"/></End>
    <End Role="b" Type="S.T" Multiplicity="*"/>
  </Association>
  <EntityContainer Name="C">
    <EntitySet Name="Ts" EntityType="S.T"/>
    <FunctionImport Name="F"><Parameter Name="p" Type="Edm.String"/></FunctionImport>
  </EntityContainer>)xml"));
    // The complete document must read first. Otherwise a failure in the loop could come from the
    // document itself and not from the attribute taken out.
    ASSERT_NO_THROW(read(complete));
    // Each text is searched from the start and its first match is removed, so some entries include
    // the element name or a neighbouring attribute to hit the intended place. The entry with
    // Type="S.T" and Multiplicity="*", for example, reaches the second End and not the first.
    const std::u16string removed[] = {u"Namespace=\"S\"",
                                      u"Name=\"Ts\"",
                                      u"EntityType=\"S.T\"",
                                      u"Name=\"T\"",
                                      u"PropertyRef Name=\"Id\"",
                                      u"Property Name=\"Id\"",
                                      u"Name=\"Nav\"",
                                      u"Relationship=\"S.A\"",
                                      u"Association Name=\"A\"",
                                      u"End Role=\"a\"",
                                      u"Multiplicity=\"1\"",
                                      u"Type=\"S.T\" Multiplicity=\"*\"",
                                      u"Action=\"None\"",
                                      u"Name=\"F\"",
                                      u"Name=\"p\"",
                                      u"Type=\"Edm.String\""};
    for (const std::u16string& attribute : removed) {
        std::u16string text = complete;
        size_t at = text.find(attribute);
        ASSERT_NE(at, std::u16string::npos) << toUtf8(attribute);
        // Keep an element name that was part of the removed text.
        std::u16string keep;
        // "Property " ends in a blank and so does not match "PropertyRef ". Each entry takes at
        // most one of these branches, and the order of the lines does not matter.
        if (attribute.starts_with(u"PropertyRef ")) keep = u"PropertyRef ";
        if (attribute.starts_with(u"Property ")) keep = u"Property ";
        if (attribute.starts_with(u"Association ")) keep = u"Association ";
        if (attribute.starts_with(u"End ")) keep = u"End ";
        // Here the neighbour stands after the attribute: Multiplicity="*" is put back so that Type
        // alone is absent from that End.
        if (attribute.ends_with(u"Multiplicity=\"*\"")) keep = u"Multiplicity=\"*\"";
        // For example, removing Property Name="Id" and putting back "Property " leaves a Property
        // element that has only its Type. For entries without a kept part, `keep` is empty and the
        // text is simply cut out.
        text.replace(at, attribute.size(), keep);
        SchemaTables tables;
        try {
            EdmxParser().parse(text, tables);
            ADD_FAILURE() << "read without " << toUtf8(attribute);
        } catch (const ComError& e) {
            EXPECT_EQ(e.hresult, HResult::Pointer) << toUtf8(attribute);
        }
    }
    // A documentation child of a function import is read as a parameter without a name.
    std::u16string documented = complete;
    // A length of 0 makes this replace an insertion in front of the first Parameter. Comments and
    // blanks between parameters are skipped, but a child element of another name is not.
    documented.replace(documented.find(u"<Parameter"), 0, u"<Documentation>d</Documentation>");
    SchemaTables tables;
    EXPECT_THROW(EdmxParser().parse(documented, tables), ComError);
}

TEST(EdmxParser, ASecondReadKeepsReplacedRecordsAlive) {
    SchemaTables t;
    EdmxParser().parse(edmx(Shop), t);
    // These raw pointers are taken from the first read on purpose and used after the second one.
    // That is only allowed because the tables keep replaced records.
    const ObjectClass* oldOrder = t.classes.at(u"Shop.Order");
    const ObjectMethod* oldPlain = t.functions.at(u"Plain");
    const ObjectAssociation* oldAssociation = t.associations.at(u"Shop.Order_Customer");
    EdmxParser().parse(edmx(Shop), t);
    // The old record is still alive, so its address cannot have been reused. Different pointers
    // therefore do mean a newly built class.
    EXPECT_NE(t.classes.at(u"Shop.Order"), oldOrder);
    // Still readable: values and pending calls of the first read may point at them.
    EXPECT_EQ(oldOrder->fullName(), u"Shop.Order");
    // The old class still leads to the old association, so a record from the first read sees the
    // first read's data throughout, not a mixture.
    EXPECT_EQ(oldOrder->field(u"Customer")->association(), oldAssociation);
    EXPECT_EQ(oldPlain->name(), u"Plain");
    // The same count as after one read: replaced records are kept alive but do not show up in the
    // table.
    EXPECT_EQ(t.classes.size(), 5u * 2 + primitiveTypeNames().size());
}

TEST(EdmxParser, AFailurePartWayLeavesLaterGroupsAsTheyWere) {
    SchemaTables t;
    EdmxParser().parse(edmx(Shop), t);
    // The second document fails while reading types: associations and sets are rebuilt, the
    // classes are partly filled and the functions are those of the first read.
    std::u16string broken = edmx(schema(u"New", Ns::Csdl2008,
                                        uR"xml(
  <EntityType><Property Name="x" Type="Edm.String"/></EntityType>
  <EntityType Name="Fine"/>
  <Association Name="A"><End Role="r" Type="New.Fine" Multiplicity="1"/></Association>
  <EntityContainer Name="C"><EntitySet Name="Fines" EntityType="New.Fine"/></EntityContainer>)xml"));
    // The first EntityType has no Name, which raises the pointer error. The tables are not rolled
    // back, so a caller that catches it holds a mixture of two documents.
    EXPECT_THROW(EdmxParser().parse(broken, t), ComError);
    // Shop had two associations. A size of 1 shows that this group was emptied before it was
    // filled again, not merged.
    EXPECT_EQ(t.associations.size(), 1u);
    EXPECT_EQ(t.associations.count(u"New.A"), 1u);
    EXPECT_EQ(t.entityTypesBySet.count(u"Fines"), 1u);
    // New.Fine is present although it stands after the nameless type in the document, and
    // Shop.Order is gone, so the classes of the first read were dropped before the failure.
    EXPECT_EQ(t.classes.count(u"New.Fine"), 1u);
    EXPECT_EQ(t.classes.count(u"Shop.Order"), 0u);
    ASSERT_EQ(t.functions.count(u"Plain"), 1u);
    // The functions of the first read can still be used even though the classes they were read
    // with are no longer in the table.
    EXPECT_EQ(t.functions.at(u"Plain")->name(), u"Plain");
}

}  // namespace
}  // namespace OData
