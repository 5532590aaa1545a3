// The one error record of the core, and the stand-in for the platform's component error.
#pragma once

#include <cstdint>
#include <string>

namespace OData {

// Exception is raised by value by every core subsystem. `httpStatus` is the status of the
// response that failed (a batch part, a refused batch, the metadata answer), 0 when no response
// was involved. `detail` says what went wrong beneath a general message: for a transport
// failure, what the connection ran into ("connection refused by 127.0.0.1:8080").
// `mayHaveBeenApplied` is set when a request that changes data went out and no answer that
// tells what became of it came back.
struct Exception {
    std::u16string message;
    std::u16string stacktrace;
    int32_t code = 0;
    int32_t httpStatus = 0;
    std::u16string detail;
    bool mayHaveBeenApplied = false;

    Exception() = default;
    explicit Exception(std::u16string msg) : message(std::move(msg)) {}
    Exception(std::u16string msg, std::u16string stack)
        : message(std::move(msg)), stacktrace(std::move(stack)) {}
};

// HResult values of the document-component errors the readers raise or translate.
namespace HResult {
inline constexpr uint32_t Pointer = 0x80004003;  // E_POINTER: a needed node or attribute is missing
inline constexpr uint32_t OutOfMemory = 0x8007000E;  // E_OUTOFMEMORY
inline constexpr uint32_t Fail = 0x80004005;         // E_FAIL: any other failing document call
}  // namespace HResult

// ComError stands in for the platform's component error: the XML document service raises it for
// a missing node or attribute, the metadata reader lets it pass, the Atom reader translates it.
struct ComError {
    uint32_t hresult = HResult::Fail;
};

// Messages the core writes; texts the system raises exactly as they stand.
namespace Message {
inline const std::u16string HttpCommunication = u"http communication error";
inline const std::u16string HttpHeaders = u"Can't set or read http headers";
inline const std::u16string InvalidXml = u"Invalid xml";
inline const std::u16string DomCreation = u"Dom creation Error";
inline const std::u16string InvalidCast = u"invalid object type cast";
}  // namespace Message

}  // namespace OData
