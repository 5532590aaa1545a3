// OMethod is the call handle of a function import: a grip on the call's operation, which the
// context's pending list owns until the call is executed, saved or cleared.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace OData {

class OObject;
class ObjectContext;
class Operation;

class OMethod {
public:
    OMethod() = default;
    // OMethod(operation): a call pending in the operation's context; an operation without a
    // context belongs to the handle (and its copies) and sends nothing when executed.
    explicit OMethod(Operation* operation);

    bool isNull() const { return operation_ == nullptr; }
    // withParameter adds a parameter (undeclared names are ignored, a re-added name replaces
    // the earlier value); nothing on a null handle. A null value raises std::invalid_argument,
    // a call that is no longer pending std::logic_error.
    OMethod& withParameter(std::u16string_view name, const OObject& value);
    // execute sends the call alone and returns its result; a null handle on a null call
    // handle. Executing twice, or after a save or clear took the call, raises std::logic_error.
    OObject execute();
    // operation: the call's operation while it exists, else null.
    Operation* operation() const;

private:
    Operation* operation_ = nullptr;
    ObjectContext* context_ = nullptr;
    int32_t id_ = 0;
    std::shared_ptr<Operation> owned_;
    std::shared_ptr<bool> executed_;
};

}  // namespace OData
