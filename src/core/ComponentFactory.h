// ComponentFactory makes the components an object context owns. The context asks for new ones
// on every init; tests hand a context fakes through it.
#pragma once

#include <memory>

#include "transport/ConnectionDelegate.h"
#include "transport/RequestManager.h"

namespace OData {

class MetaParser;
class OperationCompiler;
class ResponseParser;

class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    virtual std::unique_ptr<RequestManager> makeRequestManager(
        BatchUriForm form, const ConnectionSettings& settings) = 0;
    virtual std::unique_ptr<ResponseParser> makeResponseParser() = 0;
    virtual std::unique_ptr<OperationCompiler> makeOperationCompiler() = 0;
    virtual std::unique_ptr<MetaParser> makeMetaParser() = 0;
};

// defaultComponentFactory: the HTTP request manager, the Atom parser and compiler and the EDMX
// reader. Defined apart from the context so that code using a context with its own components
// does not depend on those implementations.
std::unique_ptr<ComponentFactory> defaultComponentFactory();

}  // namespace OData
