// The JSON form of primitive values whatever text a service sent for them: numbers in their
// plain form are written as read, and every other text as the library's typed reading takes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "JsonWriter.h"
#include "ODataObjectTestSchema.h"
#include "ValueFormatter.h"
#include "core/ComponentFactory.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "korvath/ODataObject.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace KorvathCliTest {
namespace {

using OData::testing::TestSchema;

TEST(CliJsonValueTest, EachTextIsWrittenAsItsTypedReadingGivesIt) {
    TestSchema schema;
    for (const char16_t* type :
         {u"Edm.Double", u"Edm.Single", u"Edm.Boolean", u"Edm.DateTimeOffset", u"Edm.Decimal"}) {
        TestSchema::field(schema.product, std::u16string(type + 4), type);
    }
    OData::ObjectContext context{std::unique_ptr<OData::ComponentFactory>()};
    const struct {
        const char16_t* property;
        const char16_t* literal;
        const char* json;
    } rows[] = {
        {u"ID", u"42", "42"},
        {u"ID", u"-7", "-7"},
        {u"ID", u"0", "0"},
        {u"ID", u"007", "7"},  // leading zeros are no part of the number
        {u"ID", u"-0", "0"},
        {u"ID", u"+5", "5"},
        {u"ID", u"3000000000", "3000000000"},  // beyond Int32, still an integer
        {u"ID", u"99999999999999999999", "\"99999999999999999999\""},  // beyond 64 bits
        {u"ID", u"12abc", "\"12abc\""},
        {u"ID", u"1.5", "\"1.5\""},
        {u"ID", u"", "\"\""},
        {u"Double", u"1.5", "1.5"},
        {u"Double", u"2.50", "2.5"},
        {u"Double", u"1E5", "1e+05"},
        {u"Double", u"-1.25e-3", "-0.00125"},
        {u"Double", u"-0.0", "-0"},
        {u"Double", u"+2", "2"},
        {u"Double", u"5.", "5"},
        {u"Double", u"1e400", "\"1e400\""},  // beyond a double's range
        {u"Double", u"NaN", "\"NaN\""},
        {u"Double", u"+INF", "\"INF\""},
        {u"Double", u"-INF", "\"-INF\""},
        {u"Double", u"inf", "\"inf\""},
        {u"Double", u"0x10", "\"0x10\""},
        {u"Single", u"0.1", "0.1"},
        {u"Boolean", u"true", "true"},
        {u"Boolean", u"false", "false"},
        {u"Boolean", u"1", "\"1\""},
        {u"Decimal", u"19.990", "\"19.990\""},
        {u"DateTimeOffset", u"2021-3-1T8:15:00.5+1:00", "\"2021-03-01T08:15:00.5+01:00\""},
        {u"Name", u"Gr\u00fc\u00dfe \"x\"",
         "\"Gr\xc3\xbc\xc3\x9f"
         "e \\\"x\\\"\""},
    };
    int number = 0;
    for (const auto& row : rows) {
        const std::string property = OData::toUtf8(row.property);
        SCOPED_TRACE(property + " " + OData::toUtf8(row.literal));
        OData::ODataObject* entity = context.findOrCreateObject(
            schema.product, u"P" + OData::fromUtf8(std::to_string(++number)));
        const OData::ObjectField* field = schema.product->field(row.property);
        ASSERT_NE(field, nullptr);
        OData::ODataObject value(OData::primitiveClass(field->typeName()));
        value.setText(row.literal);
        ASSERT_TRUE(entity->storeProperty(row.property, &value));
        const Korvath::ODataObject handle{OData::OObject(entity)};

        KorvathCli::JsonWriter json(true);
        KorvathCli::ValueFormatter::WriteEntityJson(json, handle, {property});
        EXPECT_EQ(json.Text(), "{\"@id\":\"P" + std::to_string(number) +
                                   "\",\"@editLink\":\"\",\"" + property + "\":" + row.json + "}");
        // The value alone, through the copy GetProperty makes, reads the same.
        EXPECT_EQ(KorvathCli::ValueFormatter::JsonText(handle.GetProperty(property)), row.json);
    }
}

}  // namespace
}  // namespace KorvathCliTest
