// Small helpers the end-to-end suites share; they use the public classes only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {

// ints: one integer property of every entry of a collection, in order.
inline std::vector<int> ints(const ODataObject& feed, const std::string& property) {
    std::vector<int> values;
    for (int32_t i = 0; i < feed.Count(); ++i) {
        values.push_back(feed.Get(i).GetProperty(property).ToInt());
    }
    return values;
}

// texts: one text property of every entry, in order.
inline std::vector<std::string> texts(const ODataObject& feed, const std::string& property) {
    std::vector<std::string> values;
    for (int32_t i = 0; i < feed.Count(); ++i) {
        values.push_back(feed.Get(i).GetProperty(property).ToString());
    }
    return values;
}

// RequestCounter reads the service's request log: one line per HTTP request.
class RequestCounter {
public:
    RequestCounter() {
        folder_ =
            std::filesystem::temp_directory_path() /
            ("korvath-requests-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(folder_);
    }
    ~RequestCounter() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    RequestCounter(const RequestCounter&) = delete;
    RequestCounter& operator=(const RequestCounter&) = delete;

    std::string path() const { return (folder_ / "requests.log").string(); }
    size_t count() const { return lines().size(); }
    // lines: what the service logged, one request each ("METHOD target" and the gateway
    // headers it noted).
    std::vector<std::string> lines() const {
        std::ifstream in(path());
        std::vector<std::string> logged;
        for (std::string line; std::getline(in, line);) logged.push_back(line);
        return logged;
    }

private:
    static int& counter() {
        static int next = 0;
        return next;
    }
    std::filesystem::path folder_;
};

// describe: an ODataException as a test failure shows it; its what() is a fixed text.
inline std::string describe(const ODataException& error) {
    return "ODataException: " + error.message + " (code " + std::to_string(error.code) +
           ", HTTP status " + std::to_string(error.httpStatus) + ")";
}

// QueryCase: options set on a fresh query and the keys expected back, in order.
struct QueryCase {
    const char* what;
    std::function<void(ODataQueryService&)> build;
    std::vector<int> keys;
};

}  // namespace Korvath::E2e
