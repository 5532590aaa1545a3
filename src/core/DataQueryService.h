// DataQueryService collects the query options of one entity set and reads the set with them.
// The context caches one builder per set, so options set through any handle accumulate here
// until the next execute sends them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/PageReader.h"
#include "core/ReadOptions.h"

namespace OData {

class ObjectContext;
class OObject;
class ObjectClass;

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
    // expand adds a navigation path to inline ("Category", "Category/Products"); each path is
    // sent once, in the order added, and the answer's inline content fills the properties.
    DataQueryService& expand(std::u16string_view path);
    // inlineCount asks for the total of the set (as filtered) with the page.
    DataQueryService& inlineCount();
    // noTracking makes the next read give free values the context does not keep.
    DataQueryService& noTracking();
    // addOption: blanks around name and value are dropped; an empty name or value and names
    // the builder does not know are ignored; single-valued options are replaced.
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
    // count: the number of entities the filter selects ($count), read as a number; the
    // options are cleared afterwards. Raises the service's error, and for an answer that is
    // no count.
    int64_t count();
    // readByKey reads one entity by its key predicate ("(1)", see KeyPredicate.h) with the
    // $expand and $select options; a null handle when the service has no such entity (404).
    // The options are cleared afterwards.
    OObject readByKey(const std::u16string& predicate);
    // pages: a reader of every page of the query, the options cleared once it has them.
    std::unique_ptr<PageReader> pages(uint32_t maxPages);
    // readOptions: how the next read materialises its answer.
    ReadOptions readOptions() const;

    const std::u16string& entitySet() const { return entitySet_; }
    ObjectContext* context() const { return context_; }

private:
    void appendExpand(std::u16string& query) const;
    void clearOptions();

    std::u16string entitySet_;
    ObjectContext* context_;
    std::map<std::u16string, std::u16string> options_;
    // Order expressions keep the order they were added in, because that order is the sort
    // priority; sorting them would sort by a different key first.
    std::vector<std::u16string> orderKeys_;
    std::set<std::u16string> selectKeys_;
    std::vector<std::u16string> expandPaths_;
    bool tracking_ = true;
};

}  // namespace OData
