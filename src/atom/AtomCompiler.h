// AtomCompiler writes one operation as one request: the request line, the common headers and
// the XML payload of its kind (an Atom entry, a link document or a parameters document).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/OperationCompiler.h"

namespace OData {

class ODataObject;

class AtomCompiler : public OperationCompiler {
public:
    void compile(const Operation& operation, HttpRequest& request) override;

    // Bindings: navigation property and target of each link a new entity is created with.
    using Bindings = std::vector<std::pair<std::u16string, ODataObject*>>;

    // entryDocument: the Atom entry of a value; `partial` writes only the properties that were
    // read or set (an update of an entity read with $select, a creation), `bindings` the link
    // elements of a creation.
    static std::u16string entryDocument(const ODataObject& value, bool partial,
                                        const Bindings& bindings = {});
    // linkDocument: the <uri> or <links> document of a link target; empty for null.
    static std::u16string linkDocument(const ODataObject* target);
};

}  // namespace OData
