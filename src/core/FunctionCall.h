// The request line of a function-import call: the function's HTTP method, the bound path, the
// name, and the primitive arguments as URI literals of their declared types.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace OData {

class ObjectClass;
class ObjectMethod;
class ODataObject;

// callArgumentText: the URL-escaped literal of one argument in a call's request line, or nothing
// when the argument is left out (a complex or entity value, which the payload carries, or a
// parameter of a declared type the schema does not know). `declaredType` is the parameter's type
// text as declared, `declaredClass` its class (null for types without one, such as Edm.Int16).
// The stored literal is used as given, never its normalised reading, so a date-time keeps its
// offset and fractions.
std::optional<std::u16string> callArgumentText(std::u16string_view declaredType,
                                               const ObjectClass* declaredClass,
                                               const ODataObject& value);

// callArgumentLiteral: the same from the parts of a value; `literal` is ignored without text,
// which gives the null literal.
std::optional<std::u16string> callArgumentLiteral(std::u16string_view declaredType,
                                                  const ObjectClass* declaredClass,
                                                  const ObjectClass* valueClass, bool hasText,
                                                  std::u16string_view literal);

// functionRequestLine: "METHOD [path/]Name[?a=..&b=..]" with the arguments in code-unit order of
// their names, each name escaped.
std::u16string functionRequestLine(const ObjectMethod& method, std::u16string_view path,
                                   const std::map<std::u16string, ODataObject*>& arguments);

}  // namespace OData
