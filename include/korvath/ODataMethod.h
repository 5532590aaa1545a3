// ODataMethod is the host's grip on one function-import call: add parameters, then Execute once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace OData {
class OMethod;
}

namespace Korvath {

class ODataObject;

class ODataMethod {
public:
    // ODataMethod() is a null call: WithParameter does nothing, Execute gives nothing.
    ODataMethod();
    ODataMethod(const ODataMethod& other);
    ODataMethod& operator=(const ODataMethod& other);
    ODataMethod(ODataMethod&& other) noexcept;
    ODataMethod& operator=(ODataMethod&& other) noexcept;
    ~ODataMethod();

    // WithParameter sets a declared parameter (undeclared names are ignored, the last value
    // wins) and returns this very object, so calls chain. A value that IsNull is an argument
    // error (std::invalid_argument naming "value").
    ODataMethod& WithParameter(const std::string& name, bool value);
    ODataMethod& WithParameter(const std::string& name, int32_t value);
    ODataMethod& WithParameter(const std::string& name, const std::string& value);
    ODataMethod& WithParameter(const std::string& name, const char* value);
    ODataMethod& WithParameter(const std::string& name, const ODataObject& value);

    // Execute sends the call alone and returns its result. Executing a call twice, or after it
    // left the context's pending list, raises std::logic_error.
    ODataObject Execute();
    bool IsNull() const;

    // Dispose releases the handle; the call itself belongs to the context.
    void Dispose();

    // Library-internal.
    explicit ODataMethod(const OData::OMethod& method);

private:
    std::unique_ptr<OData::OMethod> m_oMethod;
};

}  // namespace Korvath
