/*
 * Turns key values into the parenthesised text that addresses one entity, or checks such text when
 * it comes already written. keyPredicate walks the declared keys, finds a value for each and hands
 * it to keyLiteral, which range-checks integers itself, tests other types with fits and leaves
 * their spelling to callArgumentLiteral. literalKeyPredicate consults no schema: it scans the
 * characters once and tracks whether it is inside quotes. Checks that fail end in badKey, so no
 * partial predicate is returned.
 */
#include "core/KeyPredicate.h"

#include <stdexcept>

#include "core/FunctionCall.h"
#include "core/ObjectContext.h"
#include "model/Base64.h"
#include "model/EdmTypes.h"
#include "model/Exception.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "model/TypedValue.h"

namespace OData {

namespace {

// Both bounds are inclusive. The suffix goes straight after the digits.
struct IntegerType {
    std::u16string_view name;
    int64_t low;
    int64_t high;
    std::u16string_view suffix;
};

const IntegerType IntegerTypes[] = {
    {EdmType::Byte, 0, 255, u""},
    {EdmType::SByte, -128, 127, u""},
    {EdmType::Int16, -32768, 32767, u""},
    {EdmType::Int32, INT32_MIN, INT32_MAX, u""},
    {EdmType::Int64, INT64_MIN, INT64_MAX, u"L"},
};

// Being noreturn, it lets callers use a pointer or optional right after the check that rejects its
// empty state.
[[noreturn]] void badKey(const std::u16string& why) {
    throw std::invalid_argument("key: " + toUtf8(why));
}

bool isHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Accepts the bare 8-4-4-4-12 form with hex digits of either case; braces make the text too long
// and fail the length test.
bool isGuid(std::u16string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isHex(text[i])) return false;
    }
    return true;
}

// fits: whether a text is a value of the declared type; types without a check of their own
// (Edm.String, Edm.Time) take any text, which the literal's quotes then hold.
bool fits(std::u16string_view type, std::u16string_view text) {
    try {
        // The readers are called only for their verdict: an Exception means the text does not fit,
        // and the value read is dropped.
        if (type == EdmType::Decimal) return !readDecimal(type, text).empty();
        if (type == EdmType::Double || type == EdmType::Single) {
            readDouble(type, text);
            return true;
        }
        if (type == EdmType::DateTime || type == EdmType::DateTimeOffset) {
            readDateTime(type, text);
            return true;
        }
    } catch (const Exception&) {
        return false;
    }
    // Stricter than booleanLiteral, which would also take 1, 0 and other letter cases.
    if (type == EdmType::Boolean) return text == TrueText || text == FalseText;
    if (type == EdmType::Guid) return isGuid(text);
    // Binary keys are given as base64 and written as hexadecimal: AQI= holds the bytes 01 and 02
    // and becomes X'0102'.
    if (type == EdmType::Binary) return decodeBase64(text, Base64Rule::Strict).has_value();
    return true;
}

std::u16string keyLiteral(const ObjectContext& context, const ObjectField& field,
                          std::u16string_view text) {
    const std::u16string type = field.typeName();
    const std::u16string name = field.name();
    for (const IntegerType& integer : IntegerTypes) {
        if (type != integer.name) continue;
        int64_t value = 0;
        try {
            // Every integer type is read as 64 bits first, so 300 for an Edm.Byte parses here and
            // is then refused by the range test with a message of its own.
            value = readInt64(EdmType::Int64, text);
        } catch (const Exception&) {
            badKey(name + u" is an " + type + u", not '" + std::u16string(text) + u"'");
        }
        if (value < integer.low || value > integer.high) {
            badKey(name + u" is an " + type + u": '" + std::u16string(text) + u"' is out of range");
        }
        // Printed from the number and not from the text, so the result needs no escaping; 42 as an
        // Edm.Int64 gives 42L.
        return fromUtf8(std::to_string(value)) + std::u16string(integer.suffix);
    }
    if (!fits(type, text)) {
        badKey(name + u" is an " + type + u", not '" + std::u16string(text) + u"'");
    }
    // The value's class is Edm.String because keys arrive as text. It decides the form only for an
    // Edm type without a class, which is then quoted. Passing true for hasText keeps the null
    // literal out of a key.
    auto literal = callArgumentLiteral(type, context.classByName(type),
                                       primitiveClass(EdmType::String), true, text);
    if (!literal) badKey(name + u" has a type no key literal is written for: " + type);
    // Quotes are plain characters of a path segment; the literal's own (and the doubled ones
    // inside a text) read best as written.
    return replaceAll(*literal, u"%27", u"'");
}

}  // namespace

std::u16string keyPredicate(const ObjectContext& context, const ObjectClass& entityType,
                            const std::vector<std::pair<std::u16string, std::u16string>>& values) {
    const std::vector<std::u16string>& keys = entityType.keyNames();
    if (keys.empty()) badKey(entityType.fullName() + u" declares no key");
    // With equal counts, a duplicate or unknown name leaves some declared key without a value, so
    // the lookup below reports it as missing.
    if (values.size() != keys.size()) {
        badKey(entityType.fullName() + u" has " + fromUtf8(std::to_string(keys.size())) +
               u" key properties (" + join(keys, u", ") + u"), " +
               fromUtf8(std::to_string(values.size())) + u" values were given");
    }
    // A single key is written alone, named or not: every service reads that form.
    const bool single = keys.size() == 1;
    std::u16string predicate = u"(";
    // The declared order decides the output, whatever order the values came in.
    for (const std::u16string& key : keys) {
        const std::u16string* text = nullptr;
        for (const auto& [name, value] : values) {
            // An unnamed value is accepted only for a single key; with several keys, position says
            // nothing about which one is meant.
            if (name == key || (single && name.empty())) text = &value;
        }
        if (!text) badKey(u"no value for the key property " + key);
        const ObjectField* field = entityType.field(key);
        if (!field) badKey(u"the key property " + key + u" is not declared");
        // A size above 1 means a key already follows the opening parenthesis, as in
        // (OrderID=1,ProductID=2.
        if (predicate.size() > 1) predicate += u",";
        if (!single) predicate += key + u"=";
        predicate += keyLiteral(context, *field, *text);
    }
    return predicate + u")";
}

std::u16string literalKeyPredicate(std::u16string_view predicate) {
    if (predicate.empty()) badKey(u"the key is empty");
    std::u16string out = u"(";
    // Flips at each quote. A doubled quote closes and reopens the literal, so 'O''Brien' is
    // escaped as the two runs O and Brien, and both inner quotes are kept.
    bool quoted = false;
    // The text between two quotes is escaped as a whole, so characters beyond the BMP stay
    // one character.
    std::u16string inside;
    for (char16_t c : predicate) {
        // Tested before the quote state, so control characters are refused inside literals too.
        if (c < 0x20 || c == 0x7F) badKey(u"the key holds a control character");
        if (c == u'\'') {
            if (quoted) out += urlEscape(inside);
            inside.clear();
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted) {
            inside += c;
            continue;
        }
        // These cover names, numbers with signs and suffixes, prefixes such as guid, and the
        // separators = and comma. A space, slash or parenthesis outside quotes is refused.
        bool plain = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                     (c >= u'A' && c <= u'Z') || c == u'_' || c == u'.' || c == u'-' || c == u'+' ||
                     c == u':' || c == u'=' || c == u',';
        if (!plain) {
            badKey(u"'" + std::u16string(1, c) +
                   u"' may appear in a key only inside a quoted literal: " +
                   std::u16string(predicate));
        }
        out += c;
    }
    // Text is copied out only at a closing quote, so without this check an open literal would lose
    // its characters silently.
    if (quoted) badKey(u"the key has an unclosed quote: " + std::u16string(predicate));
    return out + u")";
}

}  // namespace OData
