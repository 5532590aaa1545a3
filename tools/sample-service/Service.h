// Service: answers one OData request (from HTTP or from a $batch part) against the data.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Functions.h"
#include "Model.h"
#include "Session.h"
#include "Store.h"

namespace Sample {

// Headers: names compared without case, as HTTP defines them.
class Headers {
public:
    void add(std::string name, std::string value) {
        items_.emplace_back(std::move(name), std::move(value));
    }
    void set(const std::string& name, std::string value);
    const std::string* find(const std::string& name) const;
    std::string get(const std::string& name) const {
        const std::string* v = find(name);
        return v ? *v : std::string();
    }
    bool has(const std::string& name) const { return find(name) != nullptr; }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct ServiceRequest {
    std::string method;
    std::string
        target;  // relative to the service root, still percent-encoded: "Products(1)?$select=Name"
    Headers headers;
    std::string body;
};

struct ServiceResponse {
    int status = 200;
    Headers headers;
    std::string body;
    std::string resourcePath;  // the entity the request addressed or created, for Content-ID
};

struct ServiceOptions {
    std::size_t pageSize = 0;      // 0: no server-driven paging
    bool navigationTitles = true;  // false: navigation links without title
};

// RequestScope: what one outer HTTP request shares with the parts of its batch.
struct RequestScope {
    std::string base;  // absolute service root, ending in "/"
    Session* session = nullptr;
    std::vector<std::string> setCookies;
    std::map<std::string, std::string> contentIds;  // "$1" -> "Products(21)" in one change set
    bool inBatch = false;
};

class Service {
public:
    Service(const Model& model, const FunctionTable& functions, ServiceOptions options);

    // execute answers one request; the caller holds mutex(). Every failure becomes an error
    // document; nothing escapes as an exception.
    ServiceResponse execute(const ServiceRequest& request, RequestScope& scope);

    std::mutex& mutex() { return mutex_; }
    Store& store() { return store_; }
    const Model& model() const { return model_; }
    SessionTable& sessions() { return sessions_; }

private:
    ServiceResponse dispatch(const ServiceRequest& request, RequestScope& scope);

    const Model& model_;
    const FunctionTable& functions_;
    ServiceOptions options_;
    std::mutex mutex_;
    Store store_;
    SessionTable sessions_;
};

// errorResponse: the error document answer of a failure.
ServiceResponse errorResponse(int status, const std::string& message, const std::string& code = "");
std::string percentDecode(std::string_view text, bool plusIsSpace);
std::string reasonPhrase(int status);

}  // namespace Sample
