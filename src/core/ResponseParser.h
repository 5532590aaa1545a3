// The response parser as the object context sees it.
#pragma once

#include <memory>

#include "core/ReadOptions.h"
#include "model/Exception.h"
#include "transport/HttpTypes.h"

namespace OData {

class ObjectClass;
class ObjectContext;
class ODataObject;

class ResponseParser {
public:
    virtual ~ResponseParser() = default;
    // bindContext is called once, right after creation, with the owning context.
    virtual void bindContext(ObjectContext* context) = 0;
    // parse reads a success body into `value` (in/out; may be null and may be filled with a
    // value registered with the context) for the expected class. Raises on failure.
    // The options say whether inline content is read and whether values are tracked.
    virtual bool parse(const HttpResponse& response, ODataObject*& value,
                       const ObjectClass* expected, const ReadOptions& options) = 0;
    bool parse(const HttpResponse& response, ODataObject*& value, const ObjectClass* expected) {
        return parse(response, value, expected, ReadOptions{});
    }
    // parseError reads an OData error document into `error` (message, stacktrace, code).
    virtual bool parseError(const HttpResponse& response, Exception& error) = 0;
};

std::unique_ptr<ResponseParser> makeResponseParser();

}  // namespace OData
