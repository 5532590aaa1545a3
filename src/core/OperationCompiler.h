// The request compiler as the object context sees it: one operation into one request.
#pragma once

#include <memory>

#include "transport/HttpTypes.h"

namespace OData {

class Operation;

class OperationCompiler {
public:
    virtual ~OperationCompiler() = default;
    virtual void compile(const Operation& operation, HttpRequest& request) = 0;
};

std::unique_ptr<OperationCompiler> makeOperationCompiler();

}  // namespace OData
