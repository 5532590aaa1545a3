/*
 * Implements a handle around one value pointer whose ownership is not stored but asked of the
 * value through isFree. Copies, collection items and properties go through share, which duplicates
 * free values and passes tracked ones on. Changes are forwarded to the Changes functions once null
 * handles and unsuitable targets are sorted out.
 */
#include "core/OObject.h"

#include <utility>

#include "core/OMethod.h"
#include "core/ValueChanges.h"
#include "model/ODataObject.h"

namespace OData {

namespace {

// share: a handle for a value some other holder keeps: a copy when free, the value when
// tracked.
OObject share(const ODataObject* value) {
    if (!value) return OObject();
    if (value->isFree()) return OObject(ODataObject::duplicate(value));
    // The cast lets the handle change the tracked value itself, so every handle on it sees the
    // same object.
    return OObject(const_cast<ODataObject*>(value));
}

}  // namespace

// A null pointer gives an empty text, not a null handle. Without this overload a char16_t pointer
// would convert to bool and pick that constructor.
OObject::OObject(const char16_t* text)
    : value_(new ODataObject(std::u16string_view(text ? text : u""))) {}
OObject::OObject(std::u16string_view text) : value_(new ODataObject(text)) {}
OObject::OObject(bool value) : value_(new ODataObject(value)) {}
OObject::OObject(int32_t value) : value_(new ODataObject(value)) {}
OObject::OObject(double value) : value_(new ODataObject(value)) {}

OObject::OObject(const OObject& other) : OObject(share(other.value_)) {}

// The source becomes null, so a free value is deleted only once.
OObject::OObject(OObject&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

// The parameter is already a copy or a moved value; after the swap its destructor disposes of the
// old one, which also makes self-assignment work.
OObject& OObject::operator=(OObject other) noexcept {
    std::swap(value_, other.value_);
    return *this;
}

OObject::~OObject() {
    // Asked at destruction, so a value that has become tracked since the handle took it is left to
    // its context.
    if (value_ && value_->isFree()) delete value_;
}

// After this, a free value is the caller's to delete.
ODataObject* OObject::release() {
    return std::exchange(value_, nullptr);
}

bool OObject::toBool() const {
    return value_ && value_->toBool();
}

int32_t OObject::toInt() const {
    return value_ ? value_->toInt() : 0;
}

std::u16string OObject::toString() const {
    return value_ ? value_->toString() : std::u16string();
}

int32_t OObject::size() const {
    return value_ ? value_->size() : 0;
}

OObject OObject::get(uint32_t index) const {
    if (!value_) return OObject();
    // The count must be tested for zero or less before the cast, because a negative one would turn
    // into a huge bound and let the index through.
    int32_t count = value_->size();
    // Unsigned comparison: the unsigned form of a negative index is past every end.
    if (count <= 0 || index >= static_cast<uint32_t>(count)) return OObject();
    return share(value_->get(static_cast<int32_t>(index)));
}

OObject OObject::getProperty(std::u16string_view name) const {
    if (!value_) return OObject();
    return share(Changes::getProperty(*value_, name));
}

void OObject::setProperty(std::u16string_view name, const OObject& value) {
    if (!value_) return;
    if (value.value_) {
        Changes::setProperty(*value_, name, value.value_);
    } else {
        Changes::setPropertyNull(*value_, name);
    }
}

bool OObject::link(std::u16string_view name, const OObject& target) {
    if (!value_) return false;
    // The null target is handled first because the kind test below follows the pointer. Only
    // clearing returns the answer of Changes.
    if (!target.value_) return Changes::clearLink(*value_, name);
    // A target that is no entity has nothing a link could name; nothing is recorded.
    if (target.value_->kind() != ValueKind::Entity) return false;
    Changes::link(*value_, name, target.value_);
    return true;
}

bool OObject::unlink(std::u16string_view name, const OObject& target) {
    if (!value_) return false;
    // No target means nothing to remove, which counts as success.
    if (!target.value_) return true;
    if (target.value_->kind() != ValueKind::Entity) return false;
    Changes::unlink(*value_, name, target.value_);
    return true;
}

OMethod OObject::call(std::u16string_view functionName) {
    if (!value_) return OMethod();
    // An operation without a context passes into the ownership of the OMethod built here.
    Operation* operation = Changes::call(*value_, functionName);
    return operation ? OMethod(operation) : OMethod();
}

}  // namespace OData
