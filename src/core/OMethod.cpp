#include "core/OMethod.h"

#include <stdexcept>

#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace OData {

struct OMethod::State {
    Operation* operation = nullptr;
    // The context and id are kept apart from the operation so that a deleted operation is
    // recognised without touching it: the context answers by address, and the id tells a new
    // operation at a reused address from the old one.
    ObjectContext* context = nullptr;
    int32_t id = 0;
    std::u16string name;
    // Only for calls no context records.
    std::unique_ptr<Operation> owned;
    bool executed = false;
};

OMethod::OMethod(Operation* operation) {
    if (operation == nullptr) return;
    state_ = std::make_shared<State>();
    state_->operation = operation;
    state_->context = operation->context;
    state_->id = operation->id;
    if (operation->method != nullptr) state_->name = operation->method->name();
    if (operation->context == nullptr) state_->owned.reset(operation);
}

Operation* OMethod::operation() const {
    if (!state_ || state_->executed) return nullptr;
    if (state_->owned) return state_->operation;
    if (!state_->context->isPending(state_->operation)) return nullptr;
    if (state_->operation->id != state_->id) return nullptr;
    return state_->operation;
}

const std::u16string& OMethod::functionName() const {
    static const std::u16string none;
    return state_ ? state_->name : none;
}

Operation* OMethod::liveOperation(const char* what) const {
    Operation* operation = this->operation();
    if (operation == nullptr) {
        throw std::logic_error("OMethod::" + std::string(what) + ": the call " +
                               toUtf8(state_->name) + " was already executed, saved or cleared");
    }
    return operation;
}

OMethod& OMethod::withParameter(std::u16string_view name, const OObject& value) {
    if (!state_) return *this;
    if (value.isNull()) {
        throw std::invalid_argument("OMethod::withParameter: value of parameter " + toUtf8(name) +
                                    " is null");
    }
    liveOperation("withParameter")->addArgument(name, value.value());
    return *this;
}

OObject OMethod::execute() {
    if (!state_) return OObject();
    Operation* operation = liveOperation("execute");
    if (state_->owned) {
        // Nothing to send it with; the call stays unexecuted on the service.
        state_->executed = true;
        ODataObject* result = operation->result;
        operation->result = nullptr;
        return OObject(result);
    }
    // executeSingle removes and deletes the operation, also when the service refused the call;
    // only a transport failure leaves it pending, and then the handle stays usable.
    return OObject(operation->executeSingle());
}

}  // namespace OData
