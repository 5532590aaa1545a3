// ValueRegistry is the owner of tracked values as the value model sees it: a value moved into a
// registry (setContext, or as an item of a tracked collection) is attached to it and owned by
// it alone. The object context is the registry; the model knows it only through this.
#pragma once

namespace OData {

class ODataObject;

class ValueRegistry {
public:
    virtual ~ValueRegistry() = default;
    virtual void attachObject(ODataObject* value) = 0;
    virtual void detachObject(ODataObject* value) = 0;
};

}  // namespace OData
