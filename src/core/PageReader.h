// PageReader reads a paged entity set page after page: the first request, then each next link
// the service gives, until a page comes without one. It holds nothing of a page once the next
// one is read, so with a read that does not track, memory stays that of one page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/ReadOptions.h"

namespace OData {

class ObjectClass;
class ObjectContext;
class OObject;

class PageReader {
public:
    // DefaultMaxPages: more pages than any real read needs (ten million entities in pages of
    // a hundred), and a bound on a service whose next links never end.
    static constexpr uint32_t DefaultMaxPages = 100000;

    PageReader(ObjectContext* context, std::u16string firstPath, const ObjectClass* resultClass,
               ReadOptions options, uint32_t maxPages);

    // next reads the following page; a null handle once the last page was read. Raises the
    // service's error, and raises when the service names a next page past the page limit, one
    // already read (a next link that repeats would never end), or one outside the service.
    OObject next();
    bool done() const { return !pending_.has_value(); }
    uint32_t pagesRead() const { return pagesRead_; }

private:
    std::u16string requestPath(const std::u16string& nextLink) const;

    ObjectContext* context_;
    const ObjectClass* resultClass_;
    ReadOptions options_;
    uint32_t maxPages_;
    uint32_t pagesRead_ = 0;
    std::optional<std::u16string> pending_;
    std::unordered_set<std::u16string> followed_;
};

}  // namespace OData
