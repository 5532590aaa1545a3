// How the public object, method and query classes reach the core: texts cross as UTF-8 on the
// host's side and UTF-16 on the core's, and a core error becomes an ODataException with the
// same four values. Every other failure passes to the host unchanged.
#pragma once

#include <string>
#include <utility>

#include "korvath/ODataException.h"
#include "model/Exception.h"
#include "model/Text.h"

namespace Korvath {

inline std::u16string fromHost(const std::string& text) {
    return OData::fromUtf8(text);
}
inline std::string toHost(const std::u16string& text) {
    return OData::toUtf8(text);
}

// translated runs one core call; an OData::Exception leaves it as ODataException.
template <typename Call>
decltype(auto) translated(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const OData::Exception& error) {
        throw ODataException(toHost(error.message), toHost(error.stacktrace), error.code,
                             error.httpStatus);
    }
}

}  // namespace Korvath
