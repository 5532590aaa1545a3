// DataQueryService is the query builder of one entity set; the context keeps one per set.
#pragma once

#include <string>

namespace OData {

class ObjectContext;

class DataQueryService {
public:
    DataQueryService(std::u16string entitySet, ObjectContext* context);
    DataQueryService(const DataQueryService&) = delete;
    DataQueryService& operator=(const DataQueryService&) = delete;

    const std::u16string& entitySet() const { return entitySet_; }
    ObjectContext* context() const { return context_; }

private:
    std::u16string entitySet_;
    ObjectContext* context_;
};

}  // namespace OData
