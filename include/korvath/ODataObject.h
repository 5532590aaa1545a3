// ODataObject is the host's grip on one value of a service: an entity, a complex value, a
// collection, a primitive, or nothing. Operations on nothing never fail: conversions give 0,
// empty text or false, Count 0, Get and GetProperty nothing, Link and Unlink false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvath/ODataDateTime.h"

namespace OData {
class OObject;
}

namespace Korvath {

class ODataMethod;

// ODataStream: the bytes of a media resource (any bytes, not text) and their content type.
struct ODataStream {
    std::string contentType;
    std::string bytes;
};

// ODataPrimitiveText: the type and text of one primitive value, as TypeName and ToString give
// them; ODataObject::ReadPrimitive fills it.
struct ODataPrimitiveText {
    std::string typeName;
    std::string text;
};

// ODataKind is what a value is; Null for an object that holds nothing.
enum class ODataKind { Null, Primitive, Entity, Complex, Collection };

class ODataObject {
public:
    // ODataObject() holds nothing (IsNull).
    ODataObject();
    // Copies deep-copy a free value and share a value the context tracks.
    ODataObject(const ODataObject& other);
    ODataObject& operator=(const ODataObject& other);
    ODataObject(ODataObject&& other) noexcept;
    ODataObject& operator=(ODataObject&& other) noexcept;
    ~ODataObject();

    // ToInt and ToBoolean are the lenient readings: the leading digits of the text ("3.9" is
    // 3, "12abc" is 12, beyond the 32-bit range it saturates), "true" as 1. The typed readings
    // below check instead.
    int32_t ToInt() const;
    // ToString: the text of a primitive (date-times normalised); empty text for anything else.
    std::string ToString() const;
    bool ToBoolean() const;

    // Typed readings of a primitive. Each raises ODataException naming the type and the value
    // when the value cannot be read so (a Decimal 19.99 as an integer, a date as a number, a
    // number beyond the range); on nothing they give 0, NaN, empty text, the epoch or no bytes.
    // ToInt64: an integer type, or any number whose text is an integer in range.
    int64_t ToInt64() const;
    // ToDouble: any number; NaN, INF and -INF are kept.
    double ToDouble() const;
    // ToDecimal: the exact decimal text of a number ("19.99" stays "19.99").
    std::string ToDecimal() const;
    // ToDateTime: an Edm.DateTime or Edm.DateTimeOffset as its point in time and offset.
    ODataDateTime ToDateTime() const;
    // ToBinary: the bytes of an Edm.Binary value.
    std::vector<uint8_t> ToBinary() const;

    // GetProperty reads a property; a navigation property is loaded from the service on every
    // call (a to-one property without a target gives nothing). Primitive and complex results are
    // copies: changing them does not change the entity; set the changed copy on the entity.
    ODataObject GetProperty(const std::string& name) const;
    // ReadPrimitive fills `into` with what GetProperty(name).TypeName() and ToString() give
    // for a structural property that holds a primitive, reading it where it is stored instead
    // of copying it (for a host that prints many values; `into` keeps its buffers). False, with
    // `into` unchanged, for anything else: a null or non-primitive value, a navigation or
    // unknown property, a value that is no entity or complex value.
    bool ReadPrimitive(const std::string& name, ODataPrimitiveText& into) const;
    // SetProperty changes a property of an entity and records the update for SaveChanges. A value
    // that IsNull clears the property. Reading the entity again before the save keeps the value
    // set. On a deleted entity, or one without an address on its service, SetProperty, Link and
    // Unlink raise std::logic_error.
    void SetProperty(const std::string& name, double value);
    void SetProperty(const std::string& name, const std::string& value);
    void SetProperty(const std::string& name, const char* value);
    void SetProperty(const std::string& name, bool value);
    void SetProperty(const std::string& name, int32_t value);
    void SetProperty(const std::string& name, const ODataObject& value);

    // Link / Unlink record a link change through a navigation property; false on nothing, and
    // false (recording nothing) when the target is not an entity. Link with a null value clears
    // a to-one link; on a to-many property it is refused (false): it names no link to remove.
    bool Link(const std::string& name, const ODataObject& value);
    bool Unlink(const std::string& name, const ODataObject& value);
    // Call prepares a function bound to this entity; a null method when there is none.
    ODataMethod Call(const std::string& name) const;

    // Count: items of a collection, characters of a text, 1 for an entity or complex value. For
    // Edm.Binary it is the size in bytes of the stored base64 text as UTF-16 with its terminator
    // (2 × (characters + 1)), not the size of the decoded bytes.
    int32_t Count() const;
    // Get: item `index` of a collection; a negative or too large index gives nothing.
    ODataObject Get(int32_t index) const;
    // TotalCount: the total the service gave with a page read with InlineCount, or -1.
    int64_t TotalCount() const;
    // IsExpanded: whether a navigation property was read with the entity (Expand), so that
    // reading it sends nothing.
    bool IsExpanded(const std::string& name) const;

    // Iterator walks the items of a collection for range-for (nothing for other kinds).
    class Iterator {
    public:
        Iterator(const ODataObject* owner, int32_t index) : m_owner(owner), m_index(index) {}
        ODataObject operator*() const { return m_owner->Get(m_index); }
        Iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

    private:
        const ODataObject* m_owner;
        int32_t m_index;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Kind() == ODataKind::Collection ? Count() : 0); }
    bool IsNull() const;
    bool IsNotNull() const;

    // The read-only view a host needs to print a value it did not know in advance.
    ODataKind Kind() const;
    // TypeName: the qualified type ("Edm.Int32", "NS.Product", "Collection(NS.Product)").
    std::string TypeName() const;
    // PropertyNames: the declared properties of an entity or complex value, navigation
    // properties included, in code-unit order; empty for other kinds.
    std::vector<std::string> PropertyNames() const;
    // DeclaredPropertyNames: the same names in the order the service's metadata declares them
    // (structural properties, then navigation properties), as people expect to read them.
    std::vector<std::string> DeclaredPropertyNames() const;
    // IsNavigationProperty: whether reading `name` would load from the service.
    bool IsNavigationProperty(const std::string& name) const;
    std::string Identity() const;
    std::string EditLink() const;
    // NextLink: the next-page link of a feed the service paged, or empty text.
    std::string NextLink() const;
    // GetMediaStream reads the stream of a media link entry (an entity whose type has one) at
    // once, as bytes with their content type. SetMediaStream replaces it at once (a PUT of the
    // bytes with the given content type). Both raise std::logic_error for a value that is no
    // media link entry on the service (an entity still added has no stream yet).
    ODataStream GetMediaStream() const;
    void SetMediaStream(ODataStream stream);

    // IsAdded: an entity the host created whose creation is not saved yet.
    bool IsAdded() const;
    // ETag: the entity's concurrency token as the service last sent it, or empty text. Updates
    // and deletes of an entity with one go only to that version (If-Match).
    std::string ETag() const;

    // Dispose releases the value (a free one is destroyed); a second call does nothing.
    void Dispose();

    // Library-internal.
    explicit ODataObject(const OData::OObject& handle);
    OData::OObject* GetCurrentObject() const;

private:
    std::unique_ptr<OData::OObject> m_ODataObject;
};

}  // namespace Korvath
