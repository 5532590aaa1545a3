// ServiceError: a failure answered with an OData error document.
#pragma once

#include <stdexcept>
#include <string>

namespace Sample {

struct InnerError {
    std::string message;
    std::string type;
    std::string stacktrace;
};

class ServiceError : public std::runtime_error {
public:
    // The code defaults to the status number, as several V2 servers write it; a numeric code
    // also reaches clients that only read a number from it.
    ServiceError(int status, std::string message, std::string code = "")
        : std::runtime_error(message),
          status_(status),
          code_(code.empty() ? std::to_string(status) : std::move(code)) {}

    ServiceError& withInner(InnerError inner) {
        inner_ = std::move(inner);
        hasInner_ = true;
        return *this;
    }

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    bool hasInner() const { return hasInner_; }
    const InnerError& inner() const { return inner_; }

private:
    int status_;
    std::string code_;
    InnerError inner_;
    bool hasInner_ = false;
};

inline ServiceError badRequest(const std::string& message) {
    return ServiceError(400, message);
}
inline ServiceError notFound(const std::string& segment) {
    return ServiceError(404, "Resource not found for the segment '" + segment + "'.");
}

}  // namespace Sample
