// $batch: multipart/mixed requests with change sets, answered in CRLF multipart.
#pragma once

#include "Service.h"

namespace Sample {

// handleBatch runs every part in order with the data locked by the caller; a change set that
// fails is rolled back and answered by the one failing response.
ServiceResponse handleBatch(Service& service, const ServiceRequest& request, RequestScope& scope);

}  // namespace Sample
