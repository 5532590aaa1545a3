/*
 * Checks how a function call is written into a request line, without a context or transport.
 * callArgumentLiteral() turns one value into its URI literal: the declared type of the parameter
 * decides the form, or the value's class when no type is declared, and the result is empty when
 * the argument cannot go into the URI. functionRequestLine() joins the HTTP method, the path of a
 * bound entity if there is one, the function name and the arguments in name order. Classes and
 * function descriptions are made by hand here, so no metadata is read.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/FunctionCall.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {
namespace {

// Finds the class of a value by type name. Types the registry of primitive classes does not hold,
// such as Edm.Int16, are looked up in textHeldClass() instead.
const ObjectClass* edm(const char16_t* name) {
    const ObjectClass* c = primitiveClass(name);
    return c ? c : textHeldClass(name);
}

// One argument and its outcome. The value comes as its stored text with a flag, so that an empty
// text and no text stay apart: for Edm.String they give '' and null.
struct LiteralCase {
    std::u16string declaredType;
    // When false, the test passes a null declared class, and the type name alone has to lead to
    // the right form.
    bool declaredHasClass;
    const char16_t* valueType;
    bool hasText;
    std::u16string literal;
    // Empty when the argument is left out of the URI, which differs from the literal null, which
    // is sent.
    std::optional<std::u16string> expected;
};

// The URI literal forms of OData V2, by declared type, with the value escaped inside them.
const LiteralCase LiteralCases[] = {
    {u"Edm.String", true, u"Edm.String", true, u"O'Brien", u"'O%27%27Brien'"},
    {u"Edm.String", true, u"Edm.String", true, u"a b&c=d%", u"'a%20b%26c%3Dd%25'"},
    {u"Edm.String", true, u"Edm.String", true, u"\u00fc", u"'%C3%BC'"},
    {u"Edm.String", true, u"Edm.String", true, u"", u"''"},
    {u"Edm.String", true, u"Edm.String", false, u"", u"null"},
    {u"Edm.String", true, u"Edm.Int32", true, u"7", u"'7'"},
    // The stored literal goes out as it is: offset and fractions stay.
    {u"Edm.DateTime", true, u"Edm.DateTime", true, u"2010-01-05T03:04:05.125",
     u"datetime'2010-01-05T03%3A04%3A05.125'"},
    {u"Edm.DateTimeOffset", true, u"Edm.DateTimeOffset", true, u"2010-01-05T03:04:05-08:00",
     u"datetimeoffset'2010-01-05T03%3A04%3A05-08%3A00'"},
    {u"Edm.DateTime", true, u"Edm.String", true, u"2010-01-05T03:04:05",
     u"datetime'2010-01-05T03%3A04%3A05'"},
    {u"Edm.Time", true, u"Edm.Time", true, u"PT13H20M", u"time'PT13H20M'"},
    {u"Edm.Guid", true, u"Edm.String", true, u"12345678-aaaa-bbbb-cccc-ddddeeeeffff",
     u"guid'12345678-aaaa-bbbb-cccc-ddddeeeeffff'"},
    {u"Edm.Binary", true, u"Edm.Binary", true, u"AQL/", u"X'0102FF'"},
    {u"Edm.Binary", true, u"Edm.Binary", true, u"0102ff", u"X'0102ff'"},
    {u"Edm.Int64", true, u"Edm.Int64", true, u"9000000000", u"9000000000L"},
    {u"Edm.Int64", true, u"Edm.String", true, u"5L", u"5L"},
    {u"Edm.Decimal", true, u"Edm.Decimal", true, u"2.50", u"2.50M"},
    {u"Edm.Double", true, u"Edm.Double", true, u"1E+10", u"1E%2B10d"},
    {u"Edm.Double", true, u"Edm.Int32", true, u"2", u"2d"},
    {u"Edm.Single", true, u"Edm.Single", true, u"0.5", u"0.5f"},
    {u"Edm.Boolean", true, u"Edm.Boolean", true, u"True", u"true"},
    {u"Edm.Boolean", true, u"Edm.String", true, u"0", u"false"},
    // A number given as text goes out bare for a numeric parameter.
    {u"Edm.Int32", true, u"Edm.String", true, u"2010", u"2010"},
    {u"Edm.Int32", true, u"Edm.Int32", true, u"-3", u"-3"},
    {u"Edm.Int32", true, u"Edm.Int32", false, u"", u"null"},
    // The small integer types have no registry class; they are integers all the same, also
    // when the value is a text (given on the command line) or was read back from the service.
    {u"Edm.Int16", false, u"Edm.String", true, u"7", u"7"},
    {u"Edm.Int16", false, u"Edm.Int16", true, u"-7", u"-7"},
    {u"Edm.Int16", false, u"Edm.Int32", true, u"5", u"5"},
    {u"Edm.Byte", false, u"Edm.String", true, u"255", u"255"},
    {u"Edm.SByte", false, u"Edm.String", true, u"-8", u"-8"},
    {u"Edm.Byte", false, u"Edm.String", false, u"", u"null"},
    {u"Edm.Byte", false, u"Edm.String", true, u"it's", u"it%27s"},  // still escaped
    // Without a declared type the value's class decides.
    {u"", false, u"Edm.String", true, u"7", u"'7'"},
    {u"", false, u"Edm.Int32", true, u"7", u"7"},
    // Left out: structured values, and parameters of a type the schema does not know.
    {u"Edm.String", true, u"Collection(Edm.String)", true, u"", std::nullopt},
    {u"NS.Unknown", false, u"Edm.String", true, u"x", std::nullopt},
};

// Some rows need a second look. AQL/ is base64 for the bytes 01 02 FF and is rewritten as hex
// digits, while 0102ff already is hex and keeps its case. The text 5L has its suffix already and
// gets no second one, whereas the integer 2 given for a double gains a d.
TEST(CallArgumentLiteral, FormatsByTheDeclaredType) {
    for (const auto& c : LiteralCases) {
        const ObjectClass* declared = c.declaredHasClass ? edm(c.declaredType.c_str()) : nullptr;
        auto text =
            callArgumentLiteral(c.declaredType, declared, edm(c.valueType), c.hasText, c.literal);
        std::string what = toUtf8(c.declaredType) + " <- " + toUtf8(c.literal);
        // Stops at a mismatch, because the comparison below reads c.expected whenever there is a
        // text.
        ASSERT_EQ(text.has_value(), c.expected.has_value()) << what;
        if (text) {
            EXPECT_EQ(toUtf8(*text), toUtf8(*c.expected)) << what;
        }
    }
}

// A complex type on either side has no URI literal, and neither has a value without a class, even
// when the flag says there is a text.
TEST(CallArgumentLiteral, LeavesOutComplexParametersAndValues) {
    ObjectClass address(u"NS.Address", false, u"", {}, nullptr);
    EXPECT_FALSE(callArgumentLiteral(u"NS.Address", &address, edm(u"Edm.String"), true, u"x"));
    EXPECT_FALSE(callArgumentLiteral(u"Edm.String", edm(u"Edm.String"), &address, true, u""));
    EXPECT_FALSE(callArgumentLiteral(u"Edm.String", edm(u"Edm.String"), nullptr, true, u""));
}

// A small function description with declared parameters.
std::unique_ptr<ObjectMethod> function(
    const char16_t* name, const char16_t* httpMethod,
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> params) {
    auto method = std::make_unique<ObjectMethod>(name, httpMethod, true, false, nullptr);
    for (auto [param, type] : params) {
        // The type name is kept beside the class because the class is null for a type that is not
        // primitive, such as NS.Address.
        method->parameterTypeNames[param] = type;
        method->parameters[param] = primitiveClass(type);
    }
    return method;
}

// The same call unbound and bound: an empty path leaves the function name alone, while
// Customers(1) goes in front of it with a slash.
TEST(FunctionRequestLine, WritesTheExamplesExactly) {
    auto getTotal = function(u"GetTotal", u"GET", {{u"year", u"Edm.Int32"}});
    // The argument map holds plain pointers, so the values live in the test and have to outlive
    // the call.
    ODataObject year(int32_t(2010));
    std::map<std::u16string, ODataObject*> arguments{{u"year", &year}};
    EXPECT_EQ(toUtf8(functionRequestLine(*getTotal, u"", arguments)), "GET GetTotal?year=2010");
    EXPECT_EQ(toUtf8(functionRequestLine(*getTotal, u"Customers(1)", arguments)),
              "GET Customers(1)/GetTotal?year=2010");
}

// The declared type wins over the way a value is held: the integer 5 goes out as 5L for Edm.Int64,
// and a plain text gets the guid form for Edm.Guid. Argument a comes first although b is both
// declared and given before it.
TEST(FunctionRequestLine, ArgumentsInNameOrderEachByItsDeclaredType) {
    auto find = function(u"Find", u"POST",
                         {{u"b", u"Edm.String"}, {u"a", u"Edm.Int64"}, {u"c", u"Edm.Guid"}});
    ODataObject b(std::u16string_view(u"O'Brien"));
    ODataObject a(int32_t(5));
    ODataObject c(std::u16string_view(u"12345678-aaaa-bbbb-cccc-ddddeeeeffff"));
    std::map<std::u16string, ODataObject*> arguments{{u"b", &b}, {u"a", &a}, {u"c", &c}};
    EXPECT_EQ(toUtf8(functionRequestLine(*find, u"", arguments)),
              "POST Find?a=5L&b='O%27%27Brien'&c=guid'12345678-aaaa-bbbb-cccc-ddddeeeeffff'");
}

// The question mark depends on what is really written, not on the number of arguments: Store is
// given one, but it is a complex value and is left out, so the line ends with the name.
TEST(FunctionRequestLine, NoQuestionMarkWithoutPrimitiveArguments) {
    auto reset = function(u"Reset", u"POST", {});
    EXPECT_EQ(toUtf8(functionRequestLine(*reset, u"", {})), "POST Reset");
    auto withComplex = function(u"Store", u"POST", {{u"where", u"NS.Address"}});
    ObjectClass address(u"NS.Address", false, u"", {}, nullptr);
    // function() looks up primitive classes only and left this entry null, so the complex class is
    // put in by hand.
    withComplex->parameters[u"where"] = &address;
    ODataObject where(&address);
    EXPECT_EQ(toUtf8(functionRequestLine(*withComplex, u"Orders(2)", {{u"where", &where}})),
              "POST Orders(2)/Store");
}

}  // namespace
}  // namespace OData
