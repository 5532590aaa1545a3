// GatewayModes: how the HTTP front can stand in for services that are not plain WCF lineage:
// one that wants SAP Gateway's CSRF token on every change, and one without $batch.
#pragma once

#include <optional>
#include <string>

#include "Service.h"
#include "Session.h"

namespace Sample {

struct GatewayModes {
    // csrfUses: a change needs the session's token, fetched by a GET with "X-CSRF-Token: Fetch";
    // each token serves this many changes and then expires (0: every token has expired, so the
    // service never takes a change). Empty: no token needed.
    std::optional<std::size_t> csrfUses;
    // batchStatus: $batch is answered with this status (404, 405 or 501), as by a service that
    // has none; 0: $batch works.
    int batchStatus = 0;
};

// screenRequest answers a request the modes refuse (a change without a valid token, a $batch
// the service does not have) or null when it goes on to the service. `relative` is the
// target after the service root; `answerHeaders` receives what the answer carries in any case
// (a fetched token).
std::optional<ServiceResponse> screenRequest(const GatewayModes& modes,
                                             const ServiceRequest& request,
                                             const std::string& relative, Session& session,
                                             Headers& answerHeaders);

}  // namespace Sample
