/*
 * Lets a host build up a call and run it through a core OMethod handle that each ODataMethod owns.
 * The WithParameter overloads wrap their value in an OObject and meet in addParameter, which
 * checks the call and the value before the core sees them. A null or disposed method ignores
 * parameters and executes to nothing, whereas a call that is already used up raises
 * std::logic_error.
 */
#include "korvath/ODataMethod.h"

#include <stdexcept>

#include "api/CoreCall.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "korvath/ODataObject.h"

namespace Korvath {

namespace {

// A disposed method answers like a null one.
OData::OMethod& handleOf(const std::unique_ptr<OData::OMethod>& handle) {
    // All disposed methods share this one object, and it is returned without const. A caller must
    // therefore test isNull() before changing it, as addParameter and Execute do.
    static OData::OMethod none;
    return handle ? *handle : none;
}

// checkUsable turns the use of a call that is gone into a clear error before the core sees it.
void checkUsable(const OData::OMethod& method, const char* operation) {
    // A handle that is not null but has lost its operation marks a call that is used up; a null
    // handle passes.
    if (method.isNull() || method.operation() != nullptr) return;
    throw std::logic_error(std::string("ODataMethod::") + operation + ": the call of " +
                           toHost(method.functionName()) +
                           " was already executed, saved or cleared");
}

}  // namespace

ODataMethod::ODataMethod() : m_oMethod(std::make_unique<OData::OMethod>()) {}

ODataMethod::ODataMethod(const OData::OMethod& method)
    : m_oMethod(std::make_unique<OData::OMethod>(method)) {}

// Copying a disposed method gives one that owns a null handle, which behaves the same.
ODataMethod::ODataMethod(const ODataMethod& other)
    : m_oMethod(std::make_unique<OData::OMethod>(handleOf(other.m_oMethod))) {}

ODataMethod& ODataMethod::operator=(const ODataMethod& other) {
    if (this != &other) m_oMethod = std::make_unique<OData::OMethod>(handleOf(other.m_oMethod));
    return *this;
}

ODataMethod::ODataMethod(ODataMethod&& other) noexcept = default;
ODataMethod& ODataMethod::operator=(ODataMethod&& other) noexcept = default;
ODataMethod::~ODataMethod() = default;

namespace {

void addParameter(OData::OMethod& method, const std::string& name, const OData::OObject& value) {
    if (method.isNull()) return;
    // The call is checked before the value, so a used-up call raises std::logic_error even when
    // the value is null as well.
    checkUsable(method, "WithParameter");
    if (value.isNull()) {
        throw std::invalid_argument("ODataMethod::WithParameter: value of parameter " + name +
                                    " is null");
    }
    translateErrors([&] { method.withParameter(fromHost(name), value); });
}

}  // namespace

ODataMethod& ODataMethod::WithParameter(const std::string& name, bool value) {
    addParameter(handleOf(m_oMethod), name, OData::OObject(value));
    return *this;
}

ODataMethod& ODataMethod::WithParameter(const std::string& name, int32_t value) {
    addParameter(handleOf(m_oMethod), name, OData::OObject(value));
    return *this;
}

ODataMethod& ODataMethod::WithParameter(const std::string& name, const std::string& value) {
    // The view refers to a temporary string that lives until the whole statement ends, so it stays
    // valid while addParameter runs.
    addParameter(handleOf(m_oMethod), name, OData::OObject(std::u16string_view(fromHost(value))));
    return *this;
}

// Without this overload a string literal would convert to bool rather than to std::string. Null is
// refused first because std::string cannot be built from it.
ODataMethod& ODataMethod::WithParameter(const std::string& name, const char* value) {
    if (value == nullptr) {
        throw std::invalid_argument("ODataMethod::WithParameter: value of parameter " + name +
                                    " is null");
    }
    return WithParameter(name, std::string(value));
}

ODataMethod& ODataMethod::WithParameter(const std::string& name, const ODataObject& value) {
    const OData::OObject* handle = value.GetCurrentObject();
    // A disposed value is passed as a null handle, so it is refused with the same
    // std::invalid_argument as a value that holds nothing.
    static const OData::OObject none;
    addParameter(handleOf(m_oMethod), name, handle ? *handle : none);
    return *this;
}

ODataObject ODataMethod::Execute() {
    OData::OMethod& method = handleOf(m_oMethod);
    if (method.isNull()) return ODataObject();
    checkUsable(method, "Execute");
    return translateErrors([&] {
        ODataObject result;
        *result.GetCurrentObject() = method.execute();
        return result;
    });
}

bool ODataMethod::IsNull() const {
    return handleOf(m_oMethod).isNull();
}

void ODataMethod::Dispose() {
    m_oMethod.reset();
}

}  // namespace Korvath
