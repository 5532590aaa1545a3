/*
 * Implements the public value object as a layer over one core handle that each object owns. Most
 * readings go through handleOf, which substitutes a shared empty handle for a missing one, so a
 * disposed or moved-from object can still be read. Names are converted to the core's UTF-16 on the
 * way in and text to UTF-8 on the way out, and objects the core returns leave through wrap with a
 * handle of their own. Calls placed inside translateErrors report core failures as ODataException.
 */
#include "korvath/ODataObject.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "api/CoreCall.h"
#include "core/MediaResource.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "korvath/ODataMethod.h"
#include "model/EdmTypes.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "model/TypedValue.h"

namespace Korvath {

namespace {

// A disposed object answers like one that holds nothing.
const OData::OObject& nullHandle() {
    // Built on the first call and then shared by every object without a handle, so it is handed
    // out as const: a value written into it would show up in all of them.
    static const OData::OObject none;
    return none;
}

}  // namespace

ODataObject::ODataObject() : m_ODataObject(std::make_unique<OData::OObject>()) {}

ODataObject::ODataObject(const OData::OObject& handle)
    : m_ODataObject(std::make_unique<OData::OObject>(handle)) {}

// The copy gets its own handle even when the source has none, so a copy of a disposed object is an
// empty object that can be written to, not another disposed one.
ODataObject::ODataObject(const ODataObject& other)
    : m_ODataObject(std::make_unique<OData::OObject>(other.m_ODataObject ? *other.m_ODataObject
                                                                         : nullHandle())) {}

ODataObject& ODataObject::operator=(const ODataObject& other) {
    if (this != &other) {
        // The new handle is complete before the old one is released, so a copy that throws leaves
        // this object as it was. Pointers taken earlier from GetCurrentObject() are no longer
        // valid afterwards.
        m_ODataObject = std::make_unique<OData::OObject>(other.m_ODataObject ? *other.m_ODataObject
                                                                             : nullHandle());
    }
    return *this;
}

// Defaulted here, where OData::OObject is a complete type, because unique_ptr must be able to
// delete the handle. A move leaves the source with a null pointer, the same state as after
// Dispose.
ODataObject::ODataObject(ODataObject&& other) noexcept = default;
ODataObject& ODataObject::operator=(ODataObject&& other) noexcept = default;
ODataObject::~ODataObject() = default;

namespace {

// The reference is borrowed from the owning object, so it must not be kept beyond a Dispose or an
// assignment.
const OData::OObject& handleOf(const std::unique_ptr<OData::OObject>& handle) {
    return handle ? *handle : nullHandle();
}

// wrap moves a handle the core returned into a new public object without a second copy.
ODataObject wrap(OData::OObject handle) {
    // The default constructor has already made an empty handle, so the pointer dereferenced next
    // is not null.
    ODataObject result;
    *result.GetCurrentObject() = std::move(handle);
    return result;
}

std::string utf8(const std::u16string& text) {
    return toHost(text);
}

}  // namespace

int32_t ODataObject::ToInt() const {
    return handleOf(m_ODataObject).toInt();
}

std::string ODataObject::ToString() const {
    return utf8(handleOf(m_ODataObject).toString());
}

bool ODataObject::ToBoolean() const {
    return handleOf(m_ODataObject).toBool();
}

namespace {

// typedReading applies a typed reading of the core to a value: `none` on nothing (or a
// primitive without text), the reading of the value's type and literal otherwise, which
// refuses what is not a primitive of a suitable type.
template <typename Result, typename Read>
Result typedReading(const OData::OObject& handle, Result none, Read read) {
    const OData::ODataObject* value = handle.value();
    if (value == nullptr || value->objectClass() == nullptr) return none;
    bool primitive = value->kind() == OData::ValueKind::Primitive;
    if (primitive && !value->hasText()) return none;
    return translateErrors([&] {
        // The conditional yields a temporary string that lives until `read` returns, so a reader
        // may use the views it receives but its result must not refer to them. A value that is not
        // primitive is passed with its type name and an empty literal.
        return read(value->objectClass()->fullName(),
                    primitive ? value->literal() : std::u16string());
    });
}

}  // namespace

// A result of 0 can mean that there is no value as well as a stored zero.
int64_t ODataObject::ToInt64() const {
    return typedReading<int64_t>(handleOf(m_ODataObject), 0, OData::readInt64);
}

double ODataObject::ToDouble() const {
    // NaN marks a missing value, and since it compares unequal to itself, callers need std::isnan
    // to detect it.
    return typedReading<double>(handleOf(m_ODataObject), std::numeric_limits<double>::quiet_NaN(),
                                OData::readDouble);
}

// The number stays text, so no digits are lost to binary floating point; an empty string means
// there was nothing to read.
std::string ODataObject::ToDecimal() const {
    return typedReading<std::string>(handleOf(m_ODataObject), std::string(),
                                     [](std::u16string_view type, std::u16string_view literal) {
                                         return utf8(OData::readDecimal(type, literal));
                                     });
}

ODataDateTime ODataObject::ToDateTime() const {
    return typedReading<ODataDateTime>(
        handleOf(m_ODataObject), ODataDateTime{},
        [](std::u16string_view type, std::u16string_view literal) {
            OData::DateTimeValue read = OData::readDateTime(type, literal);
            ODataDateTime result;
            // The core's tick count becomes a time point through the Ticks duration. The offset is
            // carried beside it and is not applied to utc here.
            result.utc = decltype(result.utc)(ODataDateTime::Ticks(read.ticksSinceEpoch));
            result.offsetMinutes = read.offsetMinutes;
            return result;
        });
}

std::vector<uint8_t> ODataObject::ToBinary() const {
    return typedReading<std::vector<uint8_t>>(handleOf(m_ODataObject), {}, OData::readBinary);
}

int64_t ODataObject::TotalCount() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    // This is the core's inline count, which is separate from the number of items held that Count
    // returns; -1 means there is no value at all.
    return value == nullptr ? -1 : value->inlineCount();
}

bool ODataObject::IsExpanded(const std::string& name) const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    return value != nullptr && value->isExpanded(fromHost(name));
}

namespace {

// isNormalDateTime: "yyyy-mm-ddThh:mm:ss", a fraction, then "Z" or an offset "+hh:mm": the form
// the reading normalises a date-time to, which it gives back unchanged (an out-of-range field
// makes it give back the text as received, which is the same text).
bool isNormalDateTime(std::string_view text) {
    // In the shape a 'd' stands for one digit and every other character must match exactly. Only
    // the form is checked, so a month of 13 passes.
    static constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:dd";
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    // `digit` does no bounds check of its own; this test keeps the loop below inside the text.
    if (text.size() < Shape.size()) return false;
    for (size_t i = 0; i < Shape.size(); ++i) {
        if (Shape[i] == 'd' ? !digit(i) : text[i] != Shape[i]) return false;
    }
    size_t i = Shape.size();
    if (i < text.size() && text[i] == '.') {
        const size_t start = ++i;
        while (i < text.size() && digit(i)) ++i;
        // A point needs at least one digit after it: in "2024-01-02T03:04:05." both `start` and
        // `i` are 20, so the text is refused.
        if (i == start) return false;
    }
    // A text with neither "Z" nor an offset is accepted too.
    if (i == text.size()) return true;
    if (text[i] == 'Z') return i + 1 == text.size();
    if (text[i] != '+' && text[i] != '-') return false;
    // The length is compared first so that the indexing after it stays in range. For
    // "2024-01-02T03:04:05+01:00", `i` is 19 and the size is 25, which is 19 + 6.
    return text.size() == i + 6 && digit(i + 1) && digit(i + 2) && text[i + 3] == ':' &&
           digit(i + 4) && digit(i + 5);
}

}  // namespace

ODataObject ODataObject::GetProperty(const std::string& name) const {
    return translateErrors(
        [&] { return wrap(handleOf(m_ODataObject).getProperty(fromHost(name))); });
}

// Reads type name and literal straight from the stored value, without making a public object for
// the property. It returns false for a missing value, an unknown or navigation property, an empty
// slot or a slot that is not primitive. All of those exits come before the first write, so `into`
// then keeps its former content. Reusing one `into` over many calls lets its strings keep their
// capacity.
bool ODataObject::ReadPrimitive(const std::string& name, ODataPrimitiveText& into) const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    if (value == nullptr) return false;
    const OData::ValueKind kind = value->kind();
    if (kind != OData::ValueKind::Entity && kind != OData::ValueKind::Complex) return false;
    // Property names are nearly always short ASCII: widened on the stack, not on the heap.
    char16_t units[64];
    // Declared outside the branch because `key` may view it until the last lookup.
    std::u16string wide;
    std::u16string_view key;
    // The length test comes first, so the copy cannot overrun `units`. A name of exactly 64
    // characters still fits, as the view carries its length and needs no terminator. Names with a
    // zero byte or a non-ASCII byte take the full conversion.
    if (name.size() <= std::size(units) && std::all_of(name.begin(), name.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte != 0 && byte < 0x80;
        })) {
        std::copy(name.begin(), name.end(), units);
        key = std::u16string_view(units, name.size());
    } else {
        wide = fromHost(name);
        key = wide;
    }
    const OData::ObjectField* field = value->field(key);
    if (field == nullptr || field->isNavigation()) return false;
    const OData::ODataObject* stored = value->slot(key);
    if (stored == nullptr || stored->objectClass() == nullptr ||
        stored->kind() != OData::ValueKind::Primitive) {
        return false;
    }
    const std::u16string& type = stored->objectClass()->fullName();
    // Edm type names are ASCII: copied unit by unit into the buffer the caller keeps.
    into.typeName.resize(type.size());
    for (size_t i = 0; i < type.size(); ++i) {
        // One unit outside ASCII discards what was copied so far and converts the whole name
        // instead.
        if (type[i] >= 0x80) {
            into.typeName = utf8(type);
            break;
        }
        into.typeName[i] = static_cast<char>(type[i]);
    }
    // The literal is appended, so the text of an earlier call has to go first.
    into.text.clear();
    stored->appendLiteralUtf8(into.text);
    // Date-times are normalised for reading; a text already in that form reads as it is.
    const bool dateTime =
        type == OData::EdmType::DateTime || type == OData::EdmType::DateTimeOffset;
    // "2024-01-02T03:04:05.12Z" passes the check and is kept as stored; "2024-01-02T03:04Z" has
    // only 17 characters, fails it and is replaced by the core's reading form.
    if (dateTime && !isNormalDateTime(into.text)) into.text = utf8(stored->toString());
    return true;
}

namespace {

// Shared by the SetProperty overloads. With no handle the write is dropped without an error, since
// the shared empty handle must not be modified.
void setOn(std::unique_ptr<OData::OObject>& handle, const std::string& name,
           const OData::OObject& value) {
    if (!handle) return;
    translateErrors([&] { handle->setProperty(fromHost(name), value); });
}

}  // namespace

void ODataObject::SetProperty(const std::string& name, double value) {
    setOn(m_ODataObject, name, OData::OObject(value));
}

void ODataObject::SetProperty(const std::string& name, const std::string& value) {
    // The converted string lives until setOn returns, so the view stays valid for the whole call.
    setOn(m_ODataObject, name, OData::OObject(std::u16string_view(fromHost(value))));
}

// Without this overload a string literal would choose the bool one, because pointer to bool is a
// standard conversion and ranks above the conversion to std::string. Null is refused before
// std::string is built from it, which would be undefined behaviour.
void ODataObject::SetProperty(const std::string& name, const char* value) {
    if (value == nullptr) throw std::invalid_argument("ODataObject::SetProperty: value is null");
    SetProperty(name, std::string(value));
}

void ODataObject::SetProperty(const std::string& name, bool value) {
    setOn(m_ODataObject, name, OData::OObject(value));
}

void ODataObject::SetProperty(const std::string& name, int32_t value) {
    setOn(m_ODataObject, name, OData::OObject(value));
}

void ODataObject::SetProperty(const std::string& name, const ODataObject& value) {
    // A disposed `value` is passed on as the empty handle.
    setOn(m_ODataObject, name, handleOf(value.m_ODataObject));
}

bool ODataObject::Link(const std::string& name, const ODataObject& value) {
    // Unlike SetProperty, linking reports the missing handle to the caller through its result.
    if (!m_ODataObject) return false;
    return translateErrors(
        [&] { return m_ODataObject->link(fromHost(name), handleOf(value.m_ODataObject)); });
}

bool ODataObject::Unlink(const std::string& name, const ODataObject& value) {
    if (!m_ODataObject) return false;
    return translateErrors(
        [&] { return m_ODataObject->unlink(fromHost(name), handleOf(value.m_ODataObject)); });
}

ODataMethod ODataObject::Call(const std::string& name) const {
    if (!m_ODataObject) return ODataMethod();
    return translateErrors([&] { return ODataMethod(m_ODataObject->call(fromHost(name))); });
}

int32_t ODataObject::Count() const {
    return handleOf(m_ODataObject).size();
}

ODataObject ODataObject::Get(int32_t index) const {
    // The index is taken as unsigned, so a negative one lies past every end.
    return translateErrors(
        [&] { return wrap(handleOf(m_ODataObject).get(static_cast<uint32_t>(index))); });
}

bool ODataObject::IsNull() const {
    return handleOf(m_ODataObject).isNull();
}

bool ODataObject::IsNotNull() const {
    return !IsNull();
}

ODataKind ODataObject::Kind() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    // A value without a class counts as null, the same rule typedReading and TypeName follow.
    if (value == nullptr || value->objectClass() == nullptr) return ODataKind::Null;
    switch (value->kind()) {
        case OData::ValueKind::Collection:
            return ODataKind::Collection;
        case OData::ValueKind::Primitive:
            return ODataKind::Primitive;
        case OData::ValueKind::Entity:
            return ODataKind::Entity;
        case OData::ValueKind::Complex:
            return ODataKind::Complex;
    }
    // The switch has no default, so compilers can warn when a new ValueKind is not handled; this
    // return covers a value outside the listed ones.
    return ODataKind::Null;
}

std::string ODataObject::TypeName() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    if (value == nullptr || value->objectClass() == nullptr) return {};
    return utf8(value->objectClass()->fullName());
}

std::vector<std::string> ODataObject::PropertyNames() const {
    std::vector<std::string> names;
    ODataKind kind = Kind();
    if (kind != ODataKind::Entity && kind != ODataKind::Complex) return names;
    // Kind has just returned Entity or Complex, which it does only for a value that exists, so
    // value() needs no further null test.
    for (const auto& name : handleOf(m_ODataObject).value()->propertyNames()) {
        names.push_back(utf8(name));
    }
    return names;
}

std::vector<std::string> ODataObject::DeclaredPropertyNames() const {
    std::vector<std::string> names;
    ODataKind kind = Kind();
    if (kind != ODataKind::Entity && kind != ODataKind::Complex) return names;
    const OData::ObjectClass* type = handleOf(m_ODataObject).value()->objectClass();
    const std::vector<std::u16string>& fieldNames = type->fieldNames();
    // The slots are indexes into fieldNames; walking them gives the declared order, which need not
    // be the order of fieldNames itself.
    for (uint32_t slot : type->declaredSlots()) names.push_back(utf8(fieldNames[slot]));
    return names;
}

bool ODataObject::IsNavigationProperty(const std::string& name) const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    if (value == nullptr || value->objectClass() == nullptr) return false;
    // The question goes to the type, not to the stored data, so it can be answered for a property
    // that holds nothing. An unknown name gives false, just like an ordinary property.
    const OData::ObjectField* field = value->objectClass()->field(fromHost(name));
    return field != nullptr && field->isNavigation();
}

std::string ODataObject::Identity() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    return value == nullptr ? std::string() : utf8(value->identity());
}

std::string ODataObject::EditLink() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    return value == nullptr ? std::string() : utf8(value->editLink());
}

std::string ODataObject::NextLink() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    return value == nullptr ? std::string() : utf8(value->linkOf(OData::NextLinkKey));
}

ODataStream ODataObject::GetMediaStream() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    // Media are transferred through the value's context, so a value without one is refused here.
    // This std::logic_error is thrown outside translateErrors, while failures of the transfer
    // itself arrive as ODataException.
    if (value == nullptr || value->context() == nullptr) {
        throw std::logic_error("ODataObject::GetMediaStream: the value is no media link entry");
    }
    return translateErrors([&] {
        OData::MediaResource media = OData::readMedia(*OData::contextOf(*value), *value);
        return ODataStream{std::move(media.contentType), std::move(media.bytes)};
    });
}

// The stream is taken by value and its parts are moved on to the core, so a caller that moves its
// stream in avoids copying the bytes.
void ODataObject::SetMediaStream(ODataStream stream) {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    if (value == nullptr || value->context() == nullptr) {
        throw std::logic_error("ODataObject::SetMediaStream: the value is no media link entry");
    }
    translateErrors([&] {
        OData::writeMedia(*OData::contextOf(*value), *value,
                          {std::move(stream.contentType), std::move(stream.bytes)});
    });
}

bool ODataObject::IsAdded() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    return value != nullptr && value->context() != nullptr &&
           contextOf(*value)->creationOf(value) != nullptr;
}

std::string ODataObject::ETag() const {
    const OData::ODataObject* value = handleOf(m_ODataObject).value();
    if (value == nullptr || value->context() == nullptr) return {};
    // The tag is kept by the context under the value's identity, not in this object; without a
    // context the result is empty.
    return utf8(contextOf(*value)->etagOf(value->identity()));
}

// Gives up the handle at once instead of at destruction. Calling it again does nothing, and
// assigning another object brings this one back into use.
void ODataObject::Dispose() {
    m_ODataObject.reset();
}

// The pointer is borrowed: this object keeps ownership, and the result is null after Dispose or a
// move. It is not const although the method is, and wrap relies on that to put a core result into
// a new object.
OData::OObject* ODataObject::GetCurrentObject() const {
    return m_ODataObject.get();
}

}  // namespace Korvath
