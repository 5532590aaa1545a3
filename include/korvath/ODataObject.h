// ODataObject is the host's grip on one value of a service: an entity, a complex value, a
// collection, a primitive, or nothing. Operations on nothing never fail: conversions give 0,
// empty text or false, Count 0, Get and GetProperty nothing, Link and Unlink false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OData {
class OObject;
}

namespace Korvath {

class ODataMethod;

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

    int32_t ToInt() const;
    // ToString: the text of a primitive (date-times normalised); empty text for anything else.
    std::string ToString() const;
    bool ToBoolean() const;

    // GetProperty reads a property; a navigation property is loaded from the service on every
    // call (a to-one property without a target gives nothing). Primitive and complex results are
    // copies: changing them does not change the entity; set the changed copy on the entity.
    ODataObject GetProperty(const std::string& name) const;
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
    // false (recording nothing) when the target is not an entity.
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
    bool IsNull() const;
    bool IsNotNull() const;

    // The read-only view a host needs to print a value it did not know in advance.
    ODataKind Kind() const;
    // TypeName: the qualified type ("Edm.Int32", "NS.Product", "Collection(NS.Product)").
    std::string TypeName() const;
    // PropertyNames: the declared properties of an entity or complex value, navigation
    // properties included, in code-unit order; empty for other kinds.
    std::vector<std::string> PropertyNames() const;
    // IsNavigationProperty: whether reading `name` would load from the service.
    bool IsNavigationProperty(const std::string& name) const;
    std::string Identity() const;
    std::string EditLink() const;
    // NextLink: the next-page link of a feed the service paged, or empty text.
    std::string NextLink() const;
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
