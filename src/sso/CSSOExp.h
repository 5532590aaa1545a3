// The error type of single sign-on.
#pragma once

#include <cstdint>
#include <string>

namespace OData {

// CSSOExp is raised by value by the single sign-on classes; a handler for it also catches
// CSSOClockExp.
class CSSOExp {
public:
    CSSOExp(int32_t errorCode, std::u16string errorMessage)
        : code(errorCode), message(std::move(errorMessage)) {}
    CSSOExp(const CSSOExp&) = default;
    CSSOExp& operator=(const CSSOExp&) = default;
    virtual ~CSSOExp() = default;

    int32_t code;
    std::u16string message;
};

}  // namespace OData
