// Operation is one request to be made: a kind, a target path relative to the service root, the
// values taking part, and after the request its result.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ReadOptions.h"

namespace OData {

class ObjectClass;
class ObjectContext;
class ObjectMethod;
class ODataObject;

// The numbers are fixed.
enum class OperationType : int32_t {
    Create = 0,
    Read = 1,
    Delete = 2,
    Update = 3,
    AddLink = 4,
    SetLink = 5,
    DeleteLink = 6,
    ReadValue = 7,
    CallFunction = 10,
};

class Operation {
public:
    Operation(const ObjectMethod* method, OperationType type, std::u16string path,
              ObjectContext* context);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // requestLine: "METHOD path..." per kind; for calls the function's method, the bound path,
    // the name and the primitive arguments formatted by their declared types.
    std::u16string requestLine() const;
    // addArgument ignores names the function does not declare; a free value is deep-copied, a
    // tracked one shared; re-adding a name replaces the earlier value.
    Operation& addArgument(std::u16string_view name, const ODataObject* value);
    bool isDuplicateOf(const Operation& pending) const;
    // executeSingle sends the operation alone, removes it from the pending list (deleting it)
    // and returns the result (owned by the caller when it is free). Raises service errors.
    ODataObject* executeSingle();

    // firstArgument: the entry first in code-unit order of the names, or null.
    const std::pair<const std::u16string, ODataObject*>* firstArgument() const;

    const ObjectClass* resultClass = nullptr;
    ObjectContext* context = nullptr;
    const ObjectMethod* method = nullptr;
    OperationType type;
    std::u16string path;
    std::map<std::u16string, ODataObject*> arguments;
    ODataObject* result = nullptr;
    // How a read's answer becomes values (expand, tracking).
    ReadOptions readOptions;
    // Taken from a counter that only increases, so two parts of one batch never share a
    // Content-ID.
    int32_t id;
    // entity: the entity a Create or Delete is about (an Update's is its first argument). A
    // creation's answer fills it; its concurrency token goes out as If-Match.
    ODataObject* entity = nullptr;
    // bindings: links of a new entity that travel in its creation's entry document, as
    // navigation property and target (an entity on the service, or one created before it).
    std::vector<std::pair<std::u16string, ODataObject*>> bindings;
    // status: the HTTP status of the answer to this operation in the last batch; 0 when that
    // answer held no part for it; NotSent when it was never sent (changes sent one request at
    // a time stop at the first failure), so it stays pending.
    int32_t status = 0;
    static constexpr int32_t NotSent = -1;

    static int32_t liveCount();

    // isMerge: an Update that goes as MERGE: the context's $UPDATE_METHOD asks for it, or the
    // entity was read only in part.
    bool isMerge() const;
    // mergesChangesOnly: a MERGE that carries only the properties the host changed
    // ($UPDATE_METHOD=MERGE, or an entity the service made from a media stream).
    bool mergesChangesOnly() const;
    // subject: the entity a Create, Update or Delete changes, or null.
    ODataObject* subject() const;
    // reference: "$" + id, how later parts of the same change set name what this one creates.
    std::u16string reference() const;

    // isLinkChange: AddLink, SetLink or DeleteLink.
    bool isLinkChange() const;
    // changesSameLinkAs: both are link changes of the same path and navigation property.
    bool changesSameLinkAs(const Operation& other) const;
};

// keyPredicate: the trailing "(...)" of an edit link (quotes respected), or empty text.
std::u16string keyPredicate(std::u16string_view editLink);

}  // namespace OData
