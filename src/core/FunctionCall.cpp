#include "core/FunctionCall.h"

#include "model/Base64.h"
#include "model/EdmTypes.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

namespace {

const std::u16string NullLiteral = u"null";

struct QuotedForm {
    const std::u16string& type;
    std::u16string prefix;  // written before the opening quote
};

const QuotedForm QuotedForms[] = {
    {EdmType::String, u""},
    {EdmType::DateTime, u"datetime"},
    {EdmType::DateTimeOffset, u"datetimeoffset"},
    {EdmType::Time, u"time"},
    {EdmType::Guid, u"guid"},
};

struct SuffixForm {
    const std::u16string& type;
    char16_t suffix;
};

// The CAP V2 adapter and WCF Data Services both read these suffixes in either case; the
// upper-case L and M and the lower-case d and f are the forms the V2 documents show.
const SuffixForm SuffixForms[] = {
    {EdmType::Int64, u'L'},
    {EdmType::Decimal, u'M'},
    {EdmType::Double, u'd'},
    {EdmType::Single, u'f'},
};

char16_t lowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

std::u16string quoted(std::u16string_view prefix, std::u16string_view literal) {
    return std::u16string(prefix) + u"'" + urlEscape(replaceAll(literal, u"'", u"''")) + u"'";
}

// base64ToHex reads the Atom form of a binary value; nothing when the text is no base64, in
// which case the text is taken to be hexadecimal already.
std::optional<std::u16string> base64ToHex(std::u16string_view text) {
    static const char16_t* hexDigits = u"0123456789ABCDEF";
    // White space makes the text no base64 here, where the strict rule would skip it.
    if (text.find_first_of(u" \t\r\n") != std::u16string_view::npos) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = decodeBase64(text, Base64Rule::Strict);
    if (!bytes) return std::nullopt;
    std::u16string hex;
    for (uint8_t byte : *bytes) {
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 0xF];
    }
    return hex;
}

std::u16string booleanLiteral(std::u16string_view literal) {
    std::u16string lower = toLower(literal);
    if (lower == TrueText || lower == u"1") return TrueText;
    if (lower == FalseText || lower == u"0") return FalseText;
    return urlEscape(literal);
}

// declaredForm formats a literal by a declared primitive type.
std::u16string declaredForm(const std::u16string& type, std::u16string_view literal) {
    for (const auto& form : QuotedForms) {
        if (type == form.type) return quoted(form.prefix, literal);
    }
    for (const auto& form : SuffixForms) {
        if (type != form.type) continue;
        std::u16string text = urlEscape(literal);
        if (text.empty() || lowerAscii(text.back()) != lowerAscii(form.suffix)) {
            text += form.suffix;
        }
        return text;
    }
    if (type == EdmType::Boolean) return booleanLiteral(literal);
    if (type == EdmType::Binary) {
        auto hex = base64ToHex(literal);
        return u"X'" + urlEscape(hex ? *hex : std::u16string(literal)) + u"'";
    }
    // Edm.Int32 and every other integer type: the digits as they are.
    return urlEscape(literal);
}

// valueClassForm is the rule for parameters whose declared type has no class: texts quoted,
// everything else bare.
std::u16string valueClassForm(const ObjectClass& valueClass, std::u16string_view literal) {
    if (valueClass.fullName() == EdmType::String) return quoted(u"", literal);
    return urlEscape(replaceAll(literal, u"'", u"''"));
}

}  // namespace

std::optional<std::u16string> callArgumentLiteral(std::u16string_view declaredType,
                                                  const ObjectClass* declaredClass,
                                                  const ObjectClass* valueClass, bool hasText,
                                                  std::u16string_view literal) {
    // Only primitive values go into the request line; structured ones travel in the payload.
    if (valueClass == nullptr || !valueClass->isPrimitive()) return std::nullopt;
    // Edm.Int16, Edm.Byte and Edm.SByte have no registry class, but their literal is as plain
    // as Edm.Int32's: the bare integer, whatever class the value has.
    if (declaredClass == nullptr) declaredClass = textHeldClass(declaredType);
    if (declaredClass != nullptr) {
        if (!declaredClass->isPrimitive()) return std::nullopt;
        if (!hasText) return NullLiteral;
        return declaredForm(declaredClass->fullName(), literal);
    }
    // Another declared primitive without a class of its own, or no declared type at all:
    // formatted by the value's class.
    if (declaredType.empty() || declaredType.substr(0, EdmType::Prefix.size()) == EdmType::Prefix) {
        if (!hasText) return NullLiteral;
        return valueClassForm(*valueClass, literal);
    }
    // A type the schema does not know: nothing sensible can be written for it.
    return std::nullopt;
}

std::optional<std::u16string> callArgumentText(std::u16string_view declaredType,
                                               const ObjectClass* declaredClass,
                                               const ODataObject& value) {
    return callArgumentLiteral(declaredType, declaredClass, value.objectClass(), value.hasText(),
                               value.literal());
}

std::u16string functionRequestLine(const ObjectMethod& method, std::u16string_view path,
                                   const std::map<std::u16string, ODataObject*>& arguments) {
    std::u16string line = method.httpMethod() + u" ";
    if (!path.empty()) {
        line += path;
        line += u"/";
    }
    line += method.name();

    std::u16string query;
    for (const auto& [name, value] : arguments) {
        if (value == nullptr) continue;
        auto declared = method.parameterTypeNames.find(name);
        std::u16string_view declaredType =
            declared == method.parameterTypeNames.end() ? std::u16string_view() : declared->second;
        auto text = callArgumentText(declaredType, method.parameterType(name), *value);
        if (!text) continue;
        if (!query.empty()) query += u"&";
        query += urlEscape(name);
        query += u"=";
        query += *text;
    }
    if (!query.empty()) line += u"?" + query;
    return line;
}

}  // namespace OData
