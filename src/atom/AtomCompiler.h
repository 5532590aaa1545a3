// AtomCompiler writes one operation as one request: the request line, the common headers and
// the XML payload of its kind (an Atom entry, a link document or a parameters document).
#pragma once

#include <string>

#include "core/OperationCompiler.h"

namespace OData {

class ODataObject;

class AtomCompiler : public OperationCompiler {
public:
    void compile(const Operation& operation, HttpRequest& request) override;

    // entryDocument: the Atom entry of a value; `partial` writes only the properties that were
    // read or set (an update of an entity read with $select).
    static std::u16string entryDocument(const ODataObject& value, bool partial);
    // linkDocument: the <uri> or <links> document of a link target; empty for null.
    static std::u16string linkDocument(const ODataObject* target);
};

}  // namespace OData
