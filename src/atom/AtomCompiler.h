// AtomCompiler writes one operation as one request: the request line, the common headers and
// the XML payload of its kind (an Atom entry, a link document or a parameters document).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/OperationCompiler.h"

namespace OData {

class ODataObject;

// EntryProperties: which properties an entry document carries. Present: those read or set (an
// update of an entity read with $select, a creation); Changed: those the host set since the
// entity was read or saved (a MERGE asked for by $UPDATE_METHOD).
enum class EntryProperties { All, Present, Changed };

class AtomCompiler : public OperationCompiler {
public:
    void compile(const Operation& operation, HttpRequest& request) override;

    // Bindings: navigation property and target of each link a new entity is created with.
    using Bindings = std::vector<std::pair<std::u16string, ODataObject*>>;

    // entryDocument: the Atom entry of a value with the properties `which` selects, and the link
    // elements of a creation's `bindings`.
    static std::u16string entryDocument(const ODataObject& value, EntryProperties which,
                                        const Bindings& bindings = {});
    // linkDocument: the <uri> or <links> document of a link target; empty for null.
    static std::u16string linkDocument(const ODataObject* target);
};

}  // namespace OData
