// ODataException is the error the public classes raise for every failure inside the library:
// the message, the service's stack trace and numeric code when it sent them, the HTTP status
// of the response that failed (0 when no response was involved), for a failure of the
// connection itself what happened on it, and whether changes may have reached the service
// although the save failed.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Korvath {

class ODataException : public std::exception {
public:
    // Texts are UTF-8.
    ODataException(std::string exception, std::string stacktrace, int32_t code, int32_t status,
                   std::string detail = {}, bool changesMayHaveBeenApplied = false);

    // what() is the message, so a handler of std::exception shows the error too.
    const char* what() const noexcept override;

    // message: the service's message (several message elements one per line, without a line
    // end after the last) or the library's own text.

    const std::string message;
    const std::string stacktrace;
    const int32_t code;
    const int32_t httpStatus;
    // detail: empty, or what the connection ran into under "http communication error": connection
    // refused, name not resolved, TLS verification failed (and why), timed out (which timeout,
    // after how long), answer too large, connection closed before an answer.
    const std::string detail;
    // changesMayHaveBeenApplied: a batch that changes data (or calls a function that may act)
    // went out and no answer that tells what became of it came back (the connection closed or
    // timed out, the answer was cut, unreadable, or a 303). The changes stay pending; check the
    // service before saving again, or ClearOperations.
    const bool changesMayHaveBeenApplied;
};

}  // namespace Korvath
