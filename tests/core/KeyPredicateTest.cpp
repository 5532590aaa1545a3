// Key predicates as they go into a request path: each key type written as its URI literal,
// composite keys by name, and the texts a host may not smuggle into the path.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/ComponentFactory.h"
#include "core/KeyPredicate.h"
#include "core/ObjectContext.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {
namespace {

// Builds an entity type whose keys are the given names in the given order. Each key also gets a
// field, whose Type attribute carries the type name that decides how the key's value is written.
std::unique_ptr<ObjectClass> entityWithKeys(
    std::vector<std::pair<std::u16string, std::u16string>> keys) {
    std::vector<std::u16string> names;
    for (const auto& [name, type] : keys) names.push_back(name);
    auto type = std::make_unique<ObjectClass>(u"NS.Thing", true, u"Things", names, nullptr);
    for (const auto& [name, typeName] : keys) {
        type->setField(std::make_unique<ObjectField>(
            name, nullptr,
            std::map<std::u16string, std::u16string>{{u"Name", name}, {u"Type", typeName}}));
    }
    return type;
}

// `value` is the plain key text as a host gives it, and `predicate` is the whole text for the
// path, parentheses included.
struct KeyCase {
    const char* why;
    std::u16string type;
    std::u16string value;
    std::u16string predicate;
};

const KeyCase KeyCases[] = {
    {"Int32 bare", u"Edm.Int32", u"1", u"(1)"},
    {"a negative Int32", u"Edm.Int32", u"-42", u"(-42)"},
    {"Int64 with its suffix", u"Edm.Int64", u"9007199254740993", u"(9007199254740993L)"},
    {"Int16, a type without a registry class, bare", u"Edm.Int16", u"7", u"(7)"},
    {"Byte bare", u"Edm.Byte", u"255", u"(255)"},
    {"text quoted, its quote doubled", u"Edm.String", u"O'Brien", u"('O''Brien')"},
    {"text escaped inside the quotes", u"Edm.String", u"a/b c?", u"('a%2Fb%20c%3F')"},
    {"non-ASCII text as UTF-8 escapes", u"Edm.String", u"Café", u"('Caf%C3%A9')"},
    {"a GUID", u"Edm.Guid", u"6f1a2b3c-4d5e-4f60-8a7b-000000000001",
     u"(guid'6f1a2b3c-4d5e-4f60-8a7b-000000000001')"},
    {"a date-time", u"Edm.DateTime", u"2010-01-05T03:04:05",
     u"(datetime'2010-01-05T03%3A04%3A05')"},
    {"a date-time with offset", u"Edm.DateTimeOffset", u"2010-01-05T03:04:05-08:00",
     u"(datetimeoffset'2010-01-05T03%3A04%3A05-08%3A00')"},
    {"a decimal with its suffix", u"Edm.Decimal", u"19.99", u"(19.99M)"},
    {"a boolean", u"Edm.Boolean", u"true", u"(true)"},
};

TEST(KeyPredicate, EachKeyTypeIsWrittenAsItsUriLiteral) {
    // The context has no component factory and is not initialised, so writing a predicate has to
    // work without a service.
    ObjectContext context(nullptr);
    for (const KeyCase& c : KeyCases) {
        auto type = entityWithKeys({{u"Key", c.type}});
        // A single key is written without its name whether the host names it or not: Int32 1 gives
        // (1) both times, not (Key=1).
        EXPECT_EQ(toUtf8(keyPredicate(context, *type, {{u"", c.value}})), toUtf8(c.predicate))
            << c.why;
        EXPECT_EQ(toUtf8(keyPredicate(context, *type, {{u"Key", c.value}})), toUtf8(c.predicate))
            << c.why << ", named";
    }
}

// Values are matched by name and written in the order the type declares: ProductID is first in the
// input and second in the result.
TEST(KeyPredicate, CompositeKeysAreNamedInDeclaredOrder) {
    ObjectContext context(nullptr);
    auto type = entityWithKeys({{u"OrderID", u"Edm.Int32"}, {u"ProductID", u"Edm.Int32"}});
    EXPECT_EQ(keyPredicate(context, *type, {{u"ProductID", u"2"}, {u"OrderID", u"1"}}),
              u"(OrderID=1,ProductID=2)");
}

// A value is checked against its key's type before it becomes part of a path. Otherwise the text
// "1) or (2" would close the parenthesis itself and carry on behind it. Ranges count as well: 256
// is one more than Edm.Byte holds, and 2147483648 one more than Edm.Int32 holds.
TEST(KeyPredicate, ValuesThatDoNotFitTheKeyAreRefusedNamingIt) {
    ObjectContext context(nullptr);
    // `keys` lists key names with their types, and `values` is the input with an empty name for an
    // unnamed value. An unnamed value fits only a type with a single key.
    struct Bad {
        const char* why;
        std::vector<std::pair<std::u16string, std::u16string>> keys;
        std::vector<std::pair<std::u16string, std::u16string>> values;
    } cases[] = {
        {"text for an integer", {{u"ID", u"Edm.Int32"}}, {{u"", u"1) or (2"}}},
        {"beyond the type's range", {{u"ID", u"Edm.Byte"}}, {{u"", u"256"}}},
        {"beyond Int32", {{u"ID", u"Edm.Int32"}}, {{u"", u"2147483648"}}},
        {"a GUID of the wrong shape", {{u"ID", u"Edm.Guid"}}, {{u"", u"1234"}}},
        {"no date", {{u"ID", u"Edm.DateTime"}}, {{u"", u"yesterday"}}},
        {"one value for two keys", {{u"A", u"Edm.Int32"}, {u"B", u"Edm.Int32"}}, {{u"", u"1"}}},
        {"an unknown name",
         {{u"A", u"Edm.Int32"}, {u"B", u"Edm.Int32"}},
         {{u"A", u"1"}, {u"C", u"2"}}},
        {"an unnamed value for a composite key",
         {{u"A", u"Edm.Int32"}, {u"B", u"Edm.Int32"}},
         {{u"", u"1"}, {u"", u"2"}}},
    };
    for (const Bad& c : cases) {
        auto type = entityWithKeys(c.keys);
        try {
            keyPredicate(context, *type, c.values);
            ADD_FAILURE() << c.why << ": accepted";
        } catch (const std::invalid_argument& error) {
            // Searching backwards from position 0 can match only at the start, so the message has
            // to begin with "key".
            EXPECT_EQ(std::string(error.what()).rfind("key", 0), 0u) << c.why << error.what();
        }
    }
}

// Here the host writes the literal itself and there is no type to check it against, so its form
// decides. Inside quotes a slash or a question mark is data and gets escaped; outside them it is
// refused, since it would end the predicate and begin another part of the address.
TEST(KeyPredicate, AWrittenPredicateAddressesOneEntityAndNothingElse) {
    const std::pair<std::u16string, std::u16string> accepted[] = {
        {u"1", u"(1)"},
        {u"'O''Brien'", u"('O''Brien')"},
        {u"OrderID=1,ProductID=2", u"(OrderID=1,ProductID=2)"},
        {u"guid'6f1a2b3c-4d5e-4f60-8a7b-000000000001'",
         u"(guid'6f1a2b3c-4d5e-4f60-8a7b-000000000001')"},
        {u"'a/b?c'", u"('a%2Fb%3Fc')"},
        {u"'東京'", u"('%E6%9D%B1%E4%BA%AC')"},
        {u"1L", u"(1L)"},
    };
    for (const auto& [text, predicate] : accepted) {
        EXPECT_EQ(toUtf8(literalKeyPredicate(text)), toUtf8(predicate));
    }
    // Besides characters with a meaning in an address, these hold an empty text, a quote that is
    // never closed, blanks outside quotes, a line break after a finished literal, and a text with
    // parentheses of its own, which the function adds itself.
    const std::u16string refused[] = {
        u"", u"1)/Category", u"1?$top=1", u"'open", u"1 or 2", u"1#x", u"'a'\n", u"(1)",
    };
    for (const auto& text : refused) {
        EXPECT_THROW(literalKeyPredicate(text), std::invalid_argument) << toUtf8(text);
    }
}

}  // namespace
}  // namespace OData
