#include "GatewayModes.h"

#include <strings.h>

#include <string_view>

namespace Sample {

namespace {

constexpr const char* kHeaderCsrf = "X-CSRF-Token";
constexpr const char* kFetch = "Fetch";
constexpr const char* kRequired = "Required";
// Session state keys: the token and how many changes it has served.
constexpr const char* kTokenState = "csrf.token";
constexpr const char* kUsesState = "csrf.uses";
// Tokens carry a fixed prefix, so a test can look for any of them in a trace.
constexpr const char* kTokenPrefix = "sample-csrf-";

bool isBatch(const std::string& relative) {
    const std::string_view path = std::string_view(relative).substr(0, relative.find('?'));
    return path == "$batch";
}

// batchChanges: a batch body holds a request other than GET (in a change set or a call by
// POST), which is what makes it a change.
bool batchChanges(std::string_view body) {
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.ends_with(" HTTP/1.1") && !line.ends_with(" HTTP/1.0")) continue;
        if (!line.starts_with("GET ")) return true;
    }
    return false;
}

ServiceResponse tokenRequired(const std::string& message) {
    ServiceResponse refused = errorResponse(403, message);
    refused.headers.set(kHeaderCsrf, kRequired);
    return refused;
}

}  // namespace

std::optional<ServiceResponse> screenRequest(const GatewayModes& modes,
                                             const ServiceRequest& request,
                                             const std::string& relative, Session& session,
                                             Headers& answerHeaders) {
    if (modes.batchStatus != 0 && isBatch(relative)) {
        return errorResponse(modes.batchStatus, "This service has no $batch resource.");
    }
    if (!modes.csrfUses) return std::nullopt;
    const std::string sent = request.headers.get(kHeaderCsrf);
    if (request.method == "GET") {
        if (strcasecmp(sent.c_str(), kFetch) == 0) {
            const std::string token = kTokenPrefix + randomToken();
            session.state[kTokenState] = token;
            session.state[kUsesState] = "0";
            answerHeaders.set(kHeaderCsrf, token);
        }
        return std::nullopt;
    }
    if (isBatch(relative) && !batchChanges(request.body)) return std::nullopt;
    const auto token = session.state.find(kTokenState);
    if (sent.empty() || token == session.state.end() || sent != token->second) {
        return tokenRequired("CSRF token validation failed");
    }
    const std::size_t uses = std::stoul(session.state[kUsesState]);
    if (uses >= *modes.csrfUses) return tokenRequired("CSRF token expired");
    session.state[kUsesState] = std::to_string(uses + 1);
    return std::nullopt;
}

}  // namespace Sample
