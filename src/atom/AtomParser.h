// AtomParser reads the service's answers: feeds, entries and function results into values
// registered with the owning context, and OData error documents into an error record.
//
// The body is read as a stream: each entry is expanded, read and released before the next one
// is parsed, so a large feed never exists as a whole document beside the values made from it.
#pragma once

#include "core/ResponseParser.h"
#include "model/Object.h"

namespace OData {

class AtomParser : public ResponseParser, public Object {
public:
    AtomParser() : Object(ClassTag::AtomParser) {}

    void bindContext(ObjectContext* context) override { context_ = context; }
    using ResponseParser::parse;
    bool parse(const HttpResponse& response, ODataObject*& value, const ObjectClass* expected,
               const ReadOptions& options) override;
    bool parseError(const HttpResponse& response, Exception& error) override;

private:
    ObjectContext* context_ = nullptr;
};

}  // namespace OData
