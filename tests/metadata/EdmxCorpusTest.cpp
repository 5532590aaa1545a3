// Real $metadata documents: every corpus file either fills the tables or gives the reader's
// error, and a handful have counts checked by hand (xmllint counts of the elements).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "metadata/EdmxParser.h"
#include "model/Exception.h"
#include "model/Text.h"

namespace OData {
namespace {

// The trailing slash matters: tests append a bare file name to this string. KORVATH_SHARED_DIR
// must expand to a string literal supplied by the build.
const std::string CorpusDir = std::string(KORVATH_SHARED_DIR) + "/corpus/metadata/";

// False means only that the file could not be opened, which callers turn into a skip. Binary mode
// keeps line ends and any byte order mark exactly as stored, so the parser sees the real document.
bool readFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    // Streaming the buffer of an empty file sets failbit on `out`, but str() still gives an empty
    // string and the function answers true. An empty corpus file therefore reaches the parser
    // instead of being skipped.
    out << in.rdbuf();
    bytes = out.str();
    return true;
}

// Filled means parse returns true; InvalidXml means it throws Exception with a message naming what
// is absent; MissingAttribute means it throws ComError with HResult::Pointer.
enum class Outcome { Filled, InvalidXml, MissingAttribute };

// `file` is a name relative to CorpusDir. It points at a string literal, so the copies GoogleTest
// makes of a row stay valid for the whole run.
struct CorpusCase {
    const char* file;
    Outcome outcome;
};

// Outcomes worked out from the files themselves:
// - o4j_wxcex.xml writes the pre-release CSDL namespace .../2009/08/edm, which no probe knows;
// - rbo_edmx_empty.xml has a Schema but no EntityContainer;
// - rbo_partial_feed_metadata.xml has a Schema without "Namespace";
// - sapsdk_api_test_srv_v2.edmx has a comment inside a FunctionImport, which is no parameter.
const CorpusCase CorpusCases[] = {
    {"o4j_edmx_2006-04.xml", Outcome::Filled},
    {"o4j_function_import_scenario.xml", Outcome::Filled},
    {"o4j_issue184_2006-04.xml", Outcome::Filled},
    {"o4j_issue98.xml", Outcome::Filled},
    {"o4j_lightswitch.xml", Outcome::Filled},
    {"o4j_netflix.xml", Outcome::Filled},
    {"o4j_sap_ds_sample.xml", Outcome::Filled},
    {"o4j_wxcex.xml", Outcome::InvalidXml},
    {"olingo_products_2007-05.xml", Outcome::Filled},
    {"olingo_ref_scenario.edmx", Outcome::Filled},
    {"olingo_related_entity.xml", Outcome::Filled},
    {"pyodata_northwind_v2.xml", Outcome::Filled},
    {"pyodata_sap_sample.xml", Outcome::Filled},
    {"pyslet_mock_server_2007-05.xml", Outcome::Filled},
    {"pyslet_sample_server.xml", Outcome::Filled},
    {"pyslet_scihub_dhus.xml", Outcome::Filled},
    {"rbo_boat_service_v3.xml", Outcome::Filled},
    {"rbo_categories_products.xml", Outcome::Filled},
    {"rbo_decimal_v3.xml", Outcome::Filled},
    {"rbo_edmx_empty.xml", Outcome::InvalidXml},
    {"rbo_edmx_lowercase.xml", Outcome::Filled},
    {"rbo_feed_customization_2007-05.xml", Outcome::Filled},
    {"rbo_ms_system_center_v3.xml", Outcome::Filled},
    {"rbo_ms_system_center_v3_b.xml", Outcome::Filled},
    {"rbo_northwind.xml", Outcome::Filled},
    {"rbo_partial_feed_metadata.xml", Outcome::MissingAttribute},
    {"rbo_pluralsight_2006-04.xml", Outcome::Filled},
    {"rbo_sap_demo_flight.xml", Outcome::Filled},
    {"sap_api_business_partner.edmx", Outcome::Filled},
    {"sapsdk_api_test_srv_v2.edmx", Outcome::Filled},
    {"sapsdk_multiple_schemas_v2.edmx", Outcome::Filled},
    {"sodc_1c_russian_v3.xml", Outcome::Filled},
    {"sodc_artifacts.edmx", Outcome::Filled},
    {"sodc_insight.edmx", Outcome::Filled},
    {"sodc_marathon.edmx", Outcome::Filled},
    {"sodc_northwind3_2008-09.xml", Outcome::Filled},
    {"sodc_northwind_v3.xml", Outcome::Filled},
    {"sodc_odata_sample_v3_actions.xml", Outcome::Filled},
    {"sodc_qas_demo.edmx", Outcome::Filled},
    {"sodc_twitter.edmx", Outcome::Filled},
};

// The fixture holds no state; it only ties the suite to its parameter type. Each row gets its own
// parser and tables inside the test body.
class MetadataCorpus : public testing::TestWithParam<CorpusCase> {};

// Invariants every filled table set must satisfy, whatever the document.
void expectConsistent(const SchemaTables& tables) {
    // This compares pointers, not contents: a table set must refer to the shared primitive class
    // objects, since other tests compare parameter and return types with primitiveClass by
    // address. A name that is absent makes at() throw, which also fails the test.
    for (const std::u16string& name : primitiveTypeNames())
        EXPECT_EQ(tables.classes.at(name), primitiveClass(name));
    // The key of each entry has to equal the class's own full name, collections included, so a
    // lookup by name and the name read back from a class agree.
    for (const auto& [name, c] : tables.classes) {
        // ASSERT_NE returns from this helper only, which is why the helper is void. The calling
        // test goes on after it, already marked as failed.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->fullName(), name);
        // Primitives and other classes of the Edm namespace do not come from the document, so the
        // pairing rules below are not asked of them.
        if (c->isPrimitive() || c->inEdmNamespace()) continue;
        if (c->isCollection()) {
            // A collection class takes its entity flag and its entity set from its element. For
            // Collection(NorthwindModel.Product) both must match those of NorthwindModel.Product.
            ASSERT_NE(c->elementType(), nullptr) << toUtf8(name);
            EXPECT_EQ(c->isEntity(), c->elementType()->isEntity());
            EXPECT_EQ(c->entitySet(), c->elementType()->entitySet());
        } else {
            // Each type of the document needs two companions: a collection class under
            // collectionName(name), and an entry in entitySetsByType. The entry must exist even
            // when no set uses the type; its value is then the empty string, so count is tested
            // here rather than the value.
            EXPECT_EQ(tables.classes.count(collectionName(name)), 1u) << toUtf8(name);
            EXPECT_EQ(tables.entitySetsByType.count(name), 1u) << toUtf8(name);
        }
    }
    // Every set must name some type. Whether that type is itself in `classes` is not checked here.
    for (const auto& [set, type] : tables.entityTypesBySet) EXPECT_FALSE(type.empty());
}

// Runs once for each row of CorpusCases. The row's outcome picks which of three contracts is
// checked, and a new corpus file needs a row before it is covered at all.
TEST_P(MetadataCorpus, ReadsOrGivesTheReadersError) {
    const CorpusCase& c = GetParam();
    std::string bytes;
    // A file that is absent skips its row, so a checkout without the corpus still passes. When the
    // folder does exist, CoversEveryFileOfTheFolder reports the difference.
    if (!readFile(CorpusDir + c.file, bytes)) GTEST_SKIP() << "corpus file absent: " << c.file;
    SchemaTables tables;
    EdmxParser parser;
    switch (c.outcome) {
        case Outcome::Filled:
            EXPECT_TRUE(parser.parse(fromUtf8(bytes), tables));
            // The primitives are entered even for a document that declares no types, so a size
            // equal to primitiveTypeNames().size() would mean nothing was read. One class more is
            // the least a filled table can have.
            EXPECT_GT(tables.classes.size(), primitiveTypeNames().size());
            EXPECT_FALSE(tables.entityTypesBySet.empty());
            expectConsistent(tables);
            break;
        case Outcome::InvalidXml:
            try {
                // The result is ignored because only the exception counts. Control reaches the
                // next line just when parse returns normally, and ADD_FAILURE records that without
                // throwing, so the catch below is not involved.
                parser.parse(fromUtf8(bytes), tables);
                ADD_FAILURE() << "read without error";
            } catch (const Exception& e) {
                // Both files are well-formed: the message says what they lack.
                EXPECT_EQ(e.message, Message::InvalidXml +
                                         u": no EntityContainer in a CSDL namespace this reader "
                                         u"knows");
                // The document's text is attached to the error only when it cannot be parsed as
                // XML; a well-formed document that lacks a container gives an empty stacktrace.
                // expectInvalidXml in EdmxParserTest.cpp checks both sides of this.
                EXPECT_TRUE(e.stacktrace.empty());
                EXPECT_EQ(e.code, 0);
            }
            break;
        case Outcome::MissingAttribute:
            try {
                parser.parse(fromUtf8(bytes), tables);
                ADD_FAILURE() << "read without error";
            } catch (const ComError& e) {
                // A needed attribute that is absent surfaces as a COM-style pointer error with its
                // own exception type, not as an "Invalid xml" message.
                EXPECT_EQ(e.hresult, HResult::Pointer);
            }
            break;
    }
}

// GoogleTest accepts only ASCII letters, digits and underscores in a parameter name, so
// "o4j_edmx_2006-04.xml" becomes "o4j_edmx_2006_04_xml". Names must also be unique within a suite:
// two files that differ only in punctuation would clash.
std::string testName(const char* file) {
    std::string name = file;
    // isalnum is undefined for negative values other than EOF, and plain char may be signed, hence
    // the cast to unsigned char in the loop.
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

std::string caseName(const testing::TestParamInfo<CorpusCase>& param) {
    return testName(param.param.file);
}

// Names each test after its file, as in
// Files/MetadataCorpus.ReadsOrGivesTheReadersError/rbo_northwind_xml, so one document can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Files, MetadataCorpus, testing::ValuesIn(CorpusCases), caseName);

// Keeps the table and the folder equal in both directions, so that a newly added document cannot
// go untested unnoticed.
TEST(MetadataCorpusTable, CoversEveryFileOfTheFolder) {
    std::error_code error;
    // The error_code overload reports an absent folder through `error` instead of throwing, which
    // lets the test skip.
    std::filesystem::directory_iterator folder(CorpusDir, error);
    if (error) GTEST_SKIP() << "corpus absent: " << CorpusDir;
    std::set<std::string> inFolder, inTable;
    for (const auto& entry : folder) {
        // Only regular files directly in the folder count; the iterator does not descend into
        // subfolders. The bare file name is kept because that is what the rows hold.
        if (entry.is_regular_file()) inFolder.insert(entry.path().filename().string());
    }
    // insert answers false in `second` when the name is already there, so a file listed twice
    // fails with its name. A plain set comparison would hide the repeat.
    for (const CorpusCase& c : CorpusCases) EXPECT_TRUE(inTable.insert(c.file).second) << c.file;
    EXPECT_EQ(inTable, inFolder);
}

// Counts by hand (xmllint over the winning CSDL namespace): entity sets of the first container,
// entity and complex types, associations, service-level functions, bound functions.
struct Counts {
    // The rows are filled by position, so the order of these members is the meaning of the
    // numbers. {26, 26, 0, 11, 0, 0} reads as 26 sets, 26 entity types, no complex types, 11
    // associations and no functions of either kind.
    const char* file;
    size_t entitySets, entityTypes, complexTypes, associations, functions, boundFunctions;
};

// The counts are compared with the sizes of tables keyed by name. Definitions that share a name
// collapse into one entry, so a row has to count distinct names.
const Counts HandCounts[] = {
    {"pyodata_northwind_v2.xml", 26, 26, 0, 11, 0, 0},
    {"sap_api_business_partner.edmx", 28, 28, 0, 33, 0, 0},
    {"o4j_netflix.xml", 7, 7, 3, 15, 5, 0},
    {"olingo_products_2007-05.xml", 3, 3, 1, 2, 1, 0},
    // Two containers: only the first one's 7 sets and 6 functions count.
    {"pyslet_sample_server.xml", 7, 8, 2, 2, 6, 0},
    {"o4j_sap_ds_sample.xml", 4, 6, 2, 3, 5, 0},
    // Four bound functions, two names on two entity types.
    {"sodc_1c_russian_v3.xml", 94, 94, 43, 159, 0, 4},
    // Five bindable: three on Movie, two on Collection(Movie); CreateMovie is service-level.
    {"sodc_odata_sample_v3_actions.xml", 1, 1, 0, 0, 1, 5},
};

class MetadataCounts : public testing::TestWithParam<Counts> {};

TEST_P(MetadataCounts, MatchTheDocument) {
    const Counts& c = GetParam();
    std::string bytes;
    if (!readFile(CorpusDir + c.file, bytes)) GTEST_SKIP() << "corpus file absent: " << c.file;
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    size_t entities = 0, complexes = 0, bound = 0;
    for (const auto& [name, cls] : tables.classes) {
        // Methods are added up before collections are skipped, because a function can be bound to
        // a collection class. In the V3 actions sample three sit on Movie and two on
        // Collection(Movie); moving this line below the skip would give 3 instead of 5.
        bound += cls->methods().size();
        // Each declared type has a collection class beside it, so without this skip the document's
        // types would be counted twice and the primitives counted as complex types.
        if (cls->inEdmNamespace() || cls->isCollection()) continue;
        // The conditional yields one of the two counters as an lvalue, so exactly one of them is
        // incremented for each class.
        ++(cls->isEntity() ? entities : complexes);
    }
    EXPECT_EQ(tables.entityTypesBySet.size(), c.entitySets);
    EXPECT_EQ(entities, c.entityTypes);
    EXPECT_EQ(complexes, c.complexTypes);
    EXPECT_EQ(tables.associations.size(), c.associations);
    EXPECT_EQ(tables.functions.size(), c.functions);
    EXPECT_EQ(bound, c.boundFunctions);
}

// A separate function from caseName is needed because TestParamInfo is typed by the parameter; the
// name rule itself is shared through testName.
std::string countsName(const testing::TestParamInfo<Counts>& param) {
    return testName(param.param.file);
}

INSTANTIATE_TEST_SUITE_P(Files, MetadataCounts, testing::ValuesIn(HandCounts), countsName);

TEST(MetadataCorpusDetail, BoundFunctionsOfTheV3ActionsSample) {
    std::string bytes;
    if (!readFile(CorpusDir + "sodc_odata_sample_v3_actions.xml", bytes))
        GTEST_SKIP() << "corpus file absent: sodc_odata_sample_v3_actions.xml";
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    const std::u16string movie = u"WebApiOData.V3.Samples.Models.Movie";
    const ObjectClass* movieClass = tables.classes.at(movie);
    // The collection class is a record of its own with its own methods, found under
    // collectionName(movie), that is "Collection(" + movie + ")".
    const ObjectClass* movies = tables.classes.at(collectionName(movie));
    // These asserts stop the test before a null method would be dereferenced in the checks that
    // follow.
    ASSERT_NE(movieClass->method(u"SetDueDate"), nullptr);
    const ObjectMethod* setDueDate = movieClass->method(u"SetDueDate");
    EXPECT_EQ(setDueDate->boundTo, movie);
    EXPECT_FALSE(setDueDate->unbound());
    // The binding parameter is taken out of the parameter list and survives only as boundTo, so a
    // caller does not have to supply it.
    EXPECT_FALSE(setDueDate->hasParameter(u"bindingParameter"));
    EXPECT_EQ(setDueDate->parameterType(u"DueDate"), primitiveClass(u"Edm.DateTime"));
    // A parameter's type is kept twice: as a class for converting values, and as the declared
    // name, which remains available where no class exists for it.
    EXPECT_EQ(setDueDate->parameterTypeNames.at(u"DueDate"), u"Edm.DateTime");
    EXPECT_EQ(setDueDate->returnType(), movieClass);
    // The binding parameter's type decides the class: the second CheckOut binds the collection.
    ASSERT_NE(movies->method(u"CheckOut"), nullptr);
    // CheckOut exists on both classes with different results: a collection when bound to the
    // collection, a single Movie when bound to Movie. The function name alone does not identify
    // it.
    EXPECT_EQ(movies->method(u"CheckOut")->returnType(), movies);
    EXPECT_EQ(movieClass->method(u"CheckOut")->returnType(), movieClass);
    EXPECT_EQ(movies->method(u"CheckOutMany")->parameterType(u"MovieIDs"),
              primitiveClass(u"Collection(Edm.Int32)"));
    // An unbound function goes into the service-level table. The assert on the count keeps at() in
    // the next line from throwing.
    ASSERT_EQ(tables.functions.count(u"CreateMovie"), 1u);
    EXPECT_EQ(tables.functions.at(u"CreateMovie")->httpMethod(), u"POST");
}

TEST(MetadataCorpusDetail, CyrillicNamesSurviveTheRead) {
    std::string bytes;
    if (!readFile(CorpusDir + "sodc_1c_russian_v3.xml", bytes))
        GTEST_SKIP() << "corpus file absent: sodc_1c_russian_v3.xml";
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    const std::u16string type = u"StandardODATA.Catalog_РолиКонтактныхЛиц";
    ASSERT_EQ(tables.classes.count(type), 1u);
    // The set has the type's name without its namespace, so both the key and the value must come
    // through the UTF-8 conversion unchanged.
    EXPECT_EQ(tables.classes.at(type)->entitySet(), u"Catalog_РолиКонтактныхЛиц");
    const ObjectClass* invoice =
        tables.classes.at(u"StandardODATA.Document_СчетНаОплатуПокупателю");
    ASSERT_NE(invoice->method(u"Post"), nullptr);
    EXPECT_EQ(invoice->method(u"Post")->parameterType(u"PostingModeOperational"),
              primitiveClass(u"Edm.Boolean"));
}

TEST(MetadataCorpusDetail, NorthwindNavigationAndKeys) {
    std::string bytes;
    if (!readFile(CorpusDir + "pyodata_northwind_v2.xml", bytes))
        GTEST_SKIP() << "corpus file absent: pyodata_northwind_v2.xml";
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    const ObjectClass* details = tables.classes.at(u"NorthwindModel.Order_Detail");
    // The set name is not derived from the type name: the type is Order_Detail and the set
    // Order_Details, joined by the container's EntitySet element.
    EXPECT_EQ(details->entitySet(), u"Order_Details");
    EXPECT_EQ(details->keyNames(), (std::vector<std::u16string>{u"OrderID", u"ProductID"}));
    const ObjectClass* category = tables.classes.at(u"NorthwindModel.Category");
    const ObjectField* products = category->field(u"Products");
    ASSERT_NE(products, nullptr);
    ASSERT_TRUE(products->isNavigation());
    // A navigation property carries no type in the document. It is worked out from the association
    // end its ToRole names, and becomes a collection when that end has multiplicity "*".
    EXPECT_EQ(products->typeName(), u"Collection(NorthwindModel.Product)");
    EXPECT_EQ(category->field(u"CategoryName")->typeName(), u"Edm.String");
    // Attribute values are kept as text, so the length is compared with "15" and not with a
    // number.
    EXPECT_EQ(category->field(u"CategoryName")->attribute(u"MaxLength"), u"15");
}

TEST(MetadataCorpusDetail, PropertiesKeepTheirDeclaredOrder) {
    std::string bytes;
    if (!readFile(CorpusDir + "pyodata_northwind_v2.xml", bytes))
        GTEST_SKIP() << "corpus file absent: pyodata_northwind_v2.xml";
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    const ObjectClass* product = tables.classes.at(u"NorthwindModel.Product");
    std::vector<std::u16string> declared;
    // declaredSlots lists positions in the sorted fieldNames, in document order. Category,
    // CategoryID, Discontinued and Order_Details sort before ProductID, so the first slot here is
    // 4.
    for (uint32_t slot : product->declaredSlots()) declared.push_back(product->fieldNames()[slot]);
    // The document's order, navigation properties after the properties; fieldNames stays sorted.
    EXPECT_EQ(declared,
              (std::vector<std::u16string>{
                  u"ProductID", u"ProductName", u"SupplierID", u"CategoryID", u"QuantityPerUnit",
                  u"UnitPrice", u"UnitsInStock", u"UnitsOnOrder", u"ReorderLevel", u"Discontinued",
                  u"Category", u"Order_Details", u"Supplier"}));
    EXPECT_TRUE(std::is_sorted(product->fieldNames().begin(), product->fieldNames().end()));
}

// A derived type has its base's key and fields, the base's first, in their declared order.
TEST(MetadataCorpusDetail, DerivedTypesOfNorthwindInheritTheTransport) {
    std::string bytes;
    if (!readFile(CorpusDir + "sodc_northwind_v3.xml", bytes))
        GTEST_SKIP() << "corpus file absent: sodc_northwind_v3.xml";
    SchemaTables tables;
    EdmxParser().parse(fromUtf8(bytes), tables);
    // Brace deduction of std::pair decays the literals to pointers. Both pairs thus have the same
    // type despite literals of different lengths, which the braced list of a range-for needs.
    for (const auto& [type, own] : {std::pair{u"NorthwindModel.Ship", u"ShipName"},
                                    std::pair{u"NorthwindModel.Truck", u"TruckNumber"}}) {
        const ObjectClass* derived = tables.classes.at(type);
        // The key is declared on the base type alone, so finding it here shows that keys are
        // inherited as well as fields.
        EXPECT_EQ(derived->keyNames(), std::vector<std::u16string>{u"TransportID"});
        std::vector<std::u16string> declared;
        for (uint32_t slot : derived->declaredSlots())
            declared.push_back(derived->fieldNames()[slot]);
        EXPECT_EQ(declared, (std::vector<std::u16string>{u"TransportID", u"TransportType", own}));
        // An inherited field keeps the attributes the base declared for it, not just its name and
        // type.
        EXPECT_EQ(derived->field(u"TransportID")->attribute(u"Nullable"), u"false");
    }
}

}  // namespace
}  // namespace OData
