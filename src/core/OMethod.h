// OMethod is the handle on one function-import call: parameters are added to the call's
// operation, and executing it sends the call alone. The operation belongs to the context's
// pending list; the handle only refers to it and notices when it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace OData {

class ObjectContext;
class OObject;
class Operation;

class OMethod {
public:
    // OMethod() is a null call: withParameter does nothing, execute gives a null handle.
    OMethod() = default;
    // OMethod(operation) refers to a call operation. One that no context records (a call bound
    // to a free value) is owned by the handle and its copies, and executing it sends nothing.
    explicit OMethod(Operation* operation);

    bool isNull() const { return state_ == nullptr; }
    // withParameter adds an argument (undeclared names ignored, the last value wins). Raises
    // std::invalid_argument for a null value, std::logic_error when the call is gone.
    OMethod& withParameter(std::u16string_view name, const OObject& value);
    // execute sends the call in a batch of its own and returns the result. Raises the service's
    // error as OData::Exception; std::logic_error when the call was executed already, saved or
    // cleared.
    OObject execute();

    // operation: the call's operation while it can still be used, else null.
    Operation* operation() const;
    // functionName: the name of the called function, also after the call is gone.
    const std::u16string& functionName() const;

private:
    struct State;
    Operation* liveOperation(const char* what) const;

    // Copies share the state, so a call executed through one copy is gone for all of them.
    std::shared_ptr<State> state_;
};

}  // namespace OData
