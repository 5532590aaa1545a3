// The common base of the service classes: a class tag and nothing else.
#pragma once

#include <cstdint>

namespace OData {

// Object carries a tag naming the concrete service class; no behaviour depends on it.
// Service classes derive first from their interface and second from Object.
class Object {
public:
    explicit Object(int32_t tag) : classTag_(tag) {}
    int32_t classTag() const { return classTag_; }

private:
    int32_t classTag_;
};

namespace ClassTag {
inline constexpr int32_t AtomParser = 1;
inline constexpr int32_t Connection = 5;
inline constexpr int32_t HttpRequestManager = 7;
inline constexpr int32_t EdmxParser = 20;
}  // namespace ClassTag

}  // namespace OData
