/*
 * Stores the values of a failed operation; what() points into the message member, so its text must
 * not be used after the exception object is gone.
 */
#include <korvath/ODataException.h>

namespace Korvath {

ODataException::ODataException(std::string message_, std::string stacktrace_, int32_t code_,
                               int32_t status, std::string detail_, bool mayHaveBeenApplied)
    : message(std::move(message_)),
      stacktrace(std::move(stacktrace_)),
      code(code_),
      httpStatus(status),
      detail(std::move(detail_)),
      changesMayHaveBeenApplied(mayHaveBeenApplied) {}

const char* ODataException::what() const noexcept {
    return message.c_str();
}

}  // namespace Korvath
