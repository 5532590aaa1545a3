// ODataQueryService builds a query of one entity set. Every wrapper of one set shares the one
// builder its context caches, so options accumulate whichever wrapper sets them, until Execute
// sends them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "korvath/ODataPages.h"

namespace OData {
class DataQueryService;
}

namespace Korvath {

class ODataObject;

class ODataQueryService {
public:
    // A query service for a name that names no entity set holds no builder; its operations
    // raise std::logic_error naming the operation.
    ODataQueryService() = default;

    // OrderBy adds one order expression ("Name", "Price desc"); expressions keep the order
    // in which they were added.
    ODataQueryService OrderBy(const std::string& expression);
    ODataQueryService Select(const std::string& expression);
    ODataQueryService Top(int32_t num);
    ODataQueryService Skip(int32_t num);
    ODataQueryService Filter(const std::string& expression);
    // Expand reads a navigation path with the entities ("Category", "Category/Products");
    // paths accumulate, each sent once. Reading an expanded navigation property of a result
    // then sends nothing; one the service inlined empty reads as nothing.
    ODataQueryService Expand(const std::string& path);
    // InlineCount asks for the total the filter selects, on every page: TotalCount() of the
    // result collection.
    ODataQueryService InlineCount();
    // NoTracking makes the next read give values the context does not keep: each result owns
    // its entities and they go with it, so reading a large set page by page holds one page.
    // Such entities record no changes and load no navigation property that was not expanded.
    ODataQueryService NoTracking();

    // Execute reads the set with the options and clears them, also when the read fails, so the
    // next query of the set starts without options; the result is the collection of entries
    // (nothing for an empty answer without a total).
    ODataObject Execute();
    // Count: how many entities of the set the filter selects, asked of the service ($count);
    // other options are not sent. The options are cleared afterwards.
    int64_t Count();
    // ByKey reads one entity by its key, with the Expand and Select options; nothing when the
    // service has no such entity (404). A single key takes one value, a composite key one value
    // per key name; each is given as text and written as the URI literal of the key's declared
    // type ("1", "O'Brien", a GUID's 36 characters, "2010-01-05T03:04:05"). A value that does
    // not fit the type, or wrong names, raise std::invalid_argument naming the key. The options
    // are cleared afterwards.
    ODataObject ByKey(const std::string& value);
    ODataObject ByKey(int64_t value);
    ODataObject ByKey(const std::vector<std::pair<std::string, std::string>>& values);
    // ByKeyLiteral takes the key as written inside the parentheses of a URL ("1",
    // "'O''Brien'", "OrderID=1,ProductID=2", "guid'…'"); text that is not one key (a slash,
    // "?" or unbalanced quotes) raises std::invalid_argument.
    ODataObject ByKeyLiteral(const std::string& predicate);
    // Pages reads every page of the query, following the service's next links: see
    // ODataPages. The options are cleared once the pages have them.
    ODataPages Pages(int32_t maxPages = ODataPages::DefaultMaxPages);
    bool IsNull() const { return m_DataQueryService == nullptr; }

    // Library-internal.
    explicit ODataQueryService(OData::DataQueryService* queryserver)
        : m_DataQueryService(queryserver) {}

private:
    OData::DataQueryService* m_DataQueryService = nullptr;
};

}  // namespace Korvath
