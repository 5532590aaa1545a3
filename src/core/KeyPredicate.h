// Key predicates: the "(…)" that addresses one entity of a set, written from key values by the
// declared key types, or checked when a host gives it already written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OData {

class ObjectClass;
class ObjectContext;

// keyPredicate writes "(1)", "('O''Brien')", "(OrderID=1,ProductID=2)" from texts for the key
// properties of `entityType`: one unnamed value for a single key, or one value per key name.
// Each value is written as the URI literal of its declared type and URL-escaped. A value that
// does not fit its type, a missing or unknown name, or a wrong count raises
// std::invalid_argument naming the key.
std::u16string keyPredicate(const ObjectContext& context, const ObjectClass& entityType,
                            const std::vector<std::pair<std::u16string, std::u16string>>& values);

// literalKeyPredicate checks a predicate a host wrote as it appears in a URL ("1",
// "'O''Brien'", "OrderID=1,ProductID=2", "guid'…'") and gives it in parentheses, the text
// inside quotes URL-escaped. Unbalanced quotes, parentheses, slashes, "?" or "#" outside quotes,
// and control characters raise std::invalid_argument: the text must address one entity and
// nothing else.
std::u16string literalKeyPredicate(std::u16string_view predicate);

}  // namespace OData
