#include "core/OMethod.h"

#include <stdexcept>

#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/ODataObject.h"

namespace OData {

namespace {

inline const char* const CallGone = "OMethod: the call was already executed, saved or cleared";

}  // namespace

OMethod::OMethod(Operation* operation)
    : operation_(operation), executed_(std::make_shared<bool>(false)) {
    if (!operation) return;
    context_ = operation->context;
    id_ = operation->id;
    // A call bound to a value no context tracks joins no pending list: its handles own it.
    if (!context_) owned_ = std::shared_ptr<Operation>(operation);
}

Operation* OMethod::operation() const {
    if (!operation_ || *executed_) return nullptr;
    if (owned_) return owned_.get();
    // Compare pointers and ids without touching an operation that may be gone: another
    // operation may since have been made at the same address.
    for (const Operation* pending : context_->pendingOperations()) {
        if (pending == operation_ && pending->id == id_) return operation_;
    }
    return nullptr;
}

OMethod& OMethod::withParameter(std::u16string_view name, const OObject& value) {
    if (!operation_) return *this;
    if (value.isNull()) throw std::invalid_argument("value");
    Operation* call = operation();
    if (!call) throw std::logic_error(std::string(CallGone) + " (withParameter)");
    call->addArgument(name, value.value());
    return *this;
}

OObject OMethod::execute() {
    if (!operation_) return OObject();
    Operation* call = operation();
    if (!call) throw std::logic_error(std::string(CallGone) + " (execute)");
    if (owned_) {
        // Nothing to send it with: the call has no context.
        *executed_ = true;
        return OObject();
    }
    // The operation leaves the pending list here, so a second execute finds it gone.
    return OObject(call->executeSingle());
}

}  // namespace OData
