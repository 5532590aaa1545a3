// Every public operation that reaches the core turns the core's error into ODataException with
// the same values; other failures pass unchanged.
#pragma once

#include <korvath/ODataException.h>

#include <utility>

#include "model/Exception.h"
#include "model/Text.h"

namespace Korvath {

inline ODataException translate(const OData::Exception& error) {
    return ODataException(OData::toUtf8(error.message), OData::toUtf8(error.stacktrace), error.code,
                          error.httpStatus, OData::toUtf8(error.detail), error.mayHaveBeenApplied);
}

template <typename Call>
decltype(auto) translateErrors(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const OData::Exception& error) {
        throw translate(error);
    }
}

}  // namespace Korvath
