// ODataQueryService builds a query of one entity set. Every wrapper of one set shares the one
// builder its context caches, so options accumulate whichever wrapper sets them, until Execute
// sends them.
#pragma once

#include <cstdint>
#include <string>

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
    // Execute reads the set with the options and clears them, also when the read fails, so the
    // next query of the set starts without options; the result is the collection of entries
    // (nothing for an empty answer).
    ODataObject Execute();
    bool IsNull() const { return m_DataQueryService == nullptr; }

    // Library-internal.
    explicit ODataQueryService(OData::DataQueryService* queryserver)
        : m_DataQueryService(queryserver) {}

private:
    OData::DataQueryService* m_DataQueryService = nullptr;
};

}  // namespace Korvath
