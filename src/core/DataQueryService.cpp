#include "core/DataQueryService.h"

namespace OData {

DataQueryService::DataQueryService(std::u16string entitySet, ObjectContext* context)
    : entitySet_(std::move(entitySet)), context_(context) {}

}  // namespace OData
