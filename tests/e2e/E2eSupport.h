// Small helpers the end-to-end suites share; they use the public classes only.
#pragma once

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
