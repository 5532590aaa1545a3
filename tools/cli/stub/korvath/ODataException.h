// Temporary stand-in for the error header while the core branch has not landed; the build uses
// it only when include/korvath/ODataException.h is absent. Remove when merging.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Korvath {

class ODataException : public std::exception {
public:
    ODataException(std::string text, std::string stack, int32_t errorCode, int32_t status)
        : message(std::move(text)),
          stacktrace(std::move(stack)),
          code(errorCode),
          httpStatus(status) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    std::string stacktrace;
    int32_t code = 0;
    int32_t httpStatus = 0;
};

}  // namespace Korvath
