// ODataException is the error the public classes raise for every failure inside the library:
// the message, the service's stack trace and numeric code when it sent them, and the HTTP
// status of the response that failed (0 when no response was involved).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Korvath {

class ODataException : public std::exception {
public:
    // Texts are UTF-8.
    ODataException(std::string exception, std::string stacktrace, int32_t code, int32_t status);

    // what() is a fixed description; the fields carry the error.
    const char* what() const noexcept override;

    const std::string message;
    const std::string stacktrace;
    const int32_t code;
    const int32_t httpStatus;
};

}  // namespace Korvath
