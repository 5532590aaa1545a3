// DataQueryService collects the query options of one entity set and reads the set with them.
// The context caches one builder per set, so options set through any handle accumulate here
// until the next execute sends them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

class ObjectContext;
class OObject;

// Names of the system query options the builder knows.
namespace QueryOption {
inline const std::u16string Expand = u"$expand";
inline const std::u16string Filter = u"$filter";
inline const std::u16string InlineCount = u"$inlinecount";
inline const std::u16string OrderBy = u"$orderby";
inline const std::u16string Select = u"$select";
inline const std::u16string Skip = u"$skip";
inline const std::u16string SkipToken = u"$skiptoken";
inline const std::u16string Top = u"$top";
}  // namespace QueryOption

class DataQueryService {
public:
    DataQueryService(std::u16string entitySet, ObjectContext* context);
    DataQueryService(const DataQueryService&) = delete;
    DataQueryService& operator=(const DataQueryService&) = delete;

    DataQueryService& orderBy(std::u16string_view expression);
    DataQueryService& select(std::u16string_view expression);
    DataQueryService& top(int32_t count);
    DataQueryService& skip(int32_t count);
    DataQueryService& filter(std::u16string_view expression);
    // addOption: blanks around name and value are dropped; an empty name or value, "$expand"
    // and names the builder does not know are ignored; single-valued options are replaced.
    DataQueryService& addOption(std::u16string_view name, std::u16string_view value);

    // queryString: options in name order, then $orderby (in the order added), then $select
    // (sorted), every name and value URL-escaped, joined by "&".
    std::u16string queryString() const;
    // requestPath: the entity set, with "?" and the query string when there are options.
    std::u16string requestPath() const;

    // execute reads the set with the options gathered so far, in a batch of its own, and
    // clears them (also when the read fails), so the next query of the set starts empty. It
    // returns the feed's collection, which the context tracks: a later execute of the same set
    // refills that same collection. Raises the service's error.
    OObject execute();

    const std::u16string& entitySet() const { return entitySet_; }
    ObjectContext* context() const { return context_; }

private:
    void clearOptions();

    std::u16string entitySet_;
    ObjectContext* context_;
    std::map<std::u16string, std::u16string> options_;
    // Order expressions keep the order they were added in, because that order is the sort
    // priority; sorting them would sort by a different key first.
    std::vector<std::u16string> orderKeys_;
    std::set<std::u16string> selectKeys_;
};

}  // namespace OData
