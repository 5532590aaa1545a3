// OObject is the value handle of the core: one pointer to an ODataObject, or null. It decides
// ownership by the value's context: a free value belongs to the handle (copies of the handle
// copy it deeply), a tracked one belongs to its context (copies share it). Every operation is
// safe on a null handle and answers a fixed neutral result there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace OData {

class ODataObject;
class OMethod;

class OObject {
public:
    OObject() = default;
    // OObject(value) takes the value as it is: owned when free, shared when tracked.
    explicit OObject(ODataObject* value) : value_(value) {}
    // Free primitives: Edm.String, Edm.Boolean, Edm.Int32, Edm.Double.
    explicit OObject(const char16_t* text);
    explicit OObject(std::u16string_view text);
    explicit OObject(bool value);
    explicit OObject(int32_t value);
    explicit OObject(double value);
    OObject(const OObject& other);
    OObject(OObject&& other) noexcept;
    OObject& operator=(OObject other) noexcept;
    ~OObject();

    bool isNull() const { return value_ == nullptr; }
    bool isNotNull() const { return value_ != nullptr; }
    // The value's readings; false, 0 and empty text on a null handle.
    bool toBool() const;
    int32_t toInt() const;
    std::u16string toString() const;
    explicit operator bool() const { return toBool(); }
    explicit operator int32_t() const { return toInt(); }
    explicit operator std::u16string() const { return toString(); }
    // size: items of a collection, characters of a text, 1 for an entity; 0 on a null handle.
    int32_t size() const;
    // get: a handle on item `index` (a copy when the item is free); null past the end.
    OObject get(uint32_t index) const;
    // getProperty: a handle on the property (a copy when free); a navigation property of a
    // tracked entity is read from the service first.
    OObject getProperty(std::u16string_view name) const;

    // setProperty with a null value clears the property.
    void setProperty(std::u16string_view name, const OObject& value);
    // link with a null target clears a to-one link; false (recording nothing) for a to-many
    // property, an unknown name or a target that is no entity; otherwise true whenever this
    // handle is not null.
    bool link(std::u16string_view name, const OObject& target);
    // unlink with a null target does nothing; false for a target that is no entity; otherwise
    // true whenever this handle is not null.
    bool unlink(std::u16string_view name, const OObject& target);
    // call prepares a bound function call; a null call handle when there is none.
    OMethod call(std::u16string_view functionName);

    ODataObject* value() const { return value_; }
    // release gives the value up without deleting it; the handle becomes null.
    ODataObject* release();

private:
    ODataObject* value_ = nullptr;
};

}  // namespace OData
