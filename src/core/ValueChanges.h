// The changes a host makes to tracked values, recorded with their context as pending
// operations, and navigation properties loaded from the service when asked for. The value
// model stores what is set; this is where a change becomes a request. The value handle
// (OObject) calls these; values without a context only store.
#pragma once

#include <string_view>

namespace OData {

class ODataObject;
class Operation;

namespace Changes {

// getProperty: a navigation property is loaded from the service every time it is asked for,
// unless it was expanded: then the value read with the entity is the answer. A to-one property
// the service answers with 404 reads as nothing.
ODataObject* getProperty(ODataObject& object, std::u16string_view name);
// setProperty / setPropertyNull record an update of a tracked entity (a navigation property: a
// link change); the property keeps the host's value through later reads until the update
// leaves the pending list.
bool setProperty(ODataObject& object, std::u16string_view name, const ODataObject* value);
bool setPropertyNull(ODataObject& object, std::u16string_view name);
// Link changes recorded with the context; local slots do not change. A target that is no
// entity gives false and records nothing. Changes to a tracked entity that is deleted, or that
// has no address on its service, raise std::logic_error naming the operation.
bool link(ODataObject& object, std::u16string_view name, ODataObject* target);
bool clearLink(ODataObject& object, std::u16string_view name);
bool unlink(ODataObject& object, std::u16string_view name, ODataObject* target);
// call prepares a bound function call, or null when the class binds no such function. The
// context's pending list owns the operation; for a value without a context the caller does.
Operation* call(ODataObject& object, std::u16string_view functionName);

}  // namespace Changes

}  // namespace OData
