/*
 * Follows a chain of next links, one page for each successful call of next(). pending_ holds what
 * to read next; a page that arrives replaces it with the link that page names, or clears it, after
 * which next() gives a null handle. followed_ and pagesRead_ persist between calls and bound the
 * chain.
 */
#include "core/PageReader.h"

#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/Exception.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace OData {

// A limit of 0 becomes 1, so the first page can still be requested.
PageReader::PageReader(ObjectContext* context, std::u16string firstPath,
                       const ObjectClass* resultClass, ReadOptions options, uint32_t maxPages)
    : context_(context),
      resultClass_(resultClass),
      options_(options),
      maxPages_(maxPages == 0 ? 1 : maxPages),
      pending_(std::move(firstPath)) {}

std::u16string PageReader::requestPath(const std::u16string& nextLink) const {
    // Services write the next link absolute, below the service root; requests name paths
    // relative to it. A relative link is already one.
    if (nextLink.find(u"://") == std::u16string::npos) return stripLeading(nextLink, u"/");
    if (auto below = pathBelowRoot(nextLink, context_->getEnv(EnvKey::ServiceUrl))) return *below;
    throw Exception(u"the service's next link leads outside the service: " + nextLink);
}

OObject PageReader::next() {
    if (!pending_) return OObject();
    // With a limit of 2, the third call raises if page 2 named a next link. pending_ stays set, so
    // done() remains false and a further call raises again.
    if (pagesRead_ >= maxPages_) {
        throw Exception(u"stopped after " + appendInt(u"", static_cast<int32_t>(maxPages_)) +
                        u" pages: the service still names a next page (" + *pending_ + u")");
    }
    // The page in hand is the host's before a bad next link is reported.
    std::u16string path = pagesRead_ == 0 ? *pending_ : requestPath(*pending_);
    // The path is recorded before the request goes out, so a loop of links ends without a repeated
    // request.
    if (!followed_.insert(path).second) {
        throw Exception(u"the service's next link repeats a page already read: " + *pending_);
    }
    Operation read(nullptr, OperationType::Read, path, nullptr);
    read.resultClass = resultClass_;
    read.readOptions = options_;
    Exception error;
    context_->executeOperations({&read}, error);
    // An empty message means success. After a failure a free result has no other owner and is
    // deleted here, while a tracked one stays with the context. Clearing pending_ ends the
    // reading: a later call returns a null handle instead of retrying.
    if (!error.message.empty()) {
        if (read.result && read.result->isFree()) delete read.result;
        read.result = nullptr;
        pending_.reset();
        throw error;
    }
    OObject page(read.result);
    read.result = nullptr;
    ++pagesRead_;
    std::u16string nextLink = page.isNull() ? std::u16string() : page.value()->linkOf(NextLinkKey);
    if (nextLink.empty()) {
        pending_.reset();
    } else {
        pending_ = std::move(nextLink);
    }
    return page;
}

}  // namespace OData
