// The handler of a property, of its raw $value, and of an entity's media stream.
#include <optional>

#include "AtomReader.h"
#include "Request.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

namespace {

// The definition and the value are found by walking the same propertyPath, once through the types
// and once through the entity's values.
ServiceResponse getProperty(Request& req, const Target& t) {
    const Property& p = req.property(t);
    return req.answer(200, kTypeXml, writeProperty(p.name, p, req.propertyValue(t)));
}

ServiceResponse getPropertyValue(Request& req, const Target& t) {
    const Value v = req.propertyValue(t);
    // Raw text has no way to mark a null, so a null value is answered with 404 instead of an empty
    // body.
    if (v.null) throw notFound("$value");
    if (v.type == EdmType::Binary) return req.answer(200, kTypeOctets, v.text);
    return req.answer(200, kTypeText, toPayloadText(v));
}

// putProperty replaces a property from an XML document, or its $value from the raw text.
ServiceResponse putProperty(Request& req, const Target& t, bool merge) {
    if (merge && t.kind == Target::Kind::PropertyValue)
        throw ServiceError(405, "MERGE is not allowed on $value.");
    const Property& p = req.property(t);
    // The length test matters: a member of a complex property is not the key, even if it has the
    // same name.
    if (t.propertyPath.size() == 1 && p.name == t.set->type->key)
        throw badRequest("The key property cannot be changed.");
    // The body is parsed in full before the entity is touched, so a value that is refused leaves
    // the stored one as it was.
    Value v;
    if (t.kind == Target::Kind::Property) {
        req.requireXml();
        v = readPropertyValue(req.request.body, p);
    } else {
        auto parsed = p.type == EdmType::Binary
                          ? std::optional<Value>(Value::ofBinary(req.request.body))
                          : fromPayloadText(p.type, req.request.body);
        if (!parsed) throw badRequest("The value is not valid for the property '" + p.name + "'.");
        v = *parsed;
    }
    Entity& e = *req.store.find(t.set->name, t.key);
    // Walks to the stored value itself, not to a copy. For Suppliers(1)/Address/City the path is
    // {2, 1}: slot starts at values[2], the address, and moves to its fields[1]. A null complex
    // value on the way has no member to write to and gives 400.
    Value* slot = &e.values[static_cast<std::size_t>(t.propertyPath[0])];
    for (std::size_t i = 1; i < t.propertyPath.size(); ++i) {
        if (slot->null) throw badRequest("The complex property holding '" + p.name + "' is null.");
        slot = &slot->fields[static_cast<std::size_t>(t.propertyPath[i])];
    }
    *slot = v;
    return req.answer(204, nullptr, "");
}

ServiceResponse removePropertyValue(Request& req, const Target& t) {
    const Property& p = req.property(t);
    // Only a nullable property directly on the entity can be cleared; a member of a complex
    // property is refused even when it is nullable.
    if (!p.nullable || t.propertyPath.size() != 1)
        throw badRequest("The property '" + p.name + "' cannot be set to null.");
    req.store.find(t.set->name, t.key)->values[static_cast<std::size_t>(t.propertyPath[0])] =
        Value::nullOf(p.type);
    return req.answer(204, nullptr, "");
}

ServiceResponse getMedia(Request& req, const Target& t) {
    const Entity& e = req.entity(*t.set, t.key, t.set->name);
    return req.answer(200, e.mediaType.empty() ? kTypeOctets : e.mediaType.c_str(), e.media);
}

// Body and content type are replaced together, since getMedia sends the stored type back with the
// stored bytes.
ServiceResponse putMedia(Request& req, const Target& t, bool merge) {
    if (merge) throw ServiceError(405, "MERGE is not allowed on a media stream.");
    Entity& e = *req.store.find(t.set->name, t.key);
    e.media = req.request.body;
    e.mediaType = req.request.headers.get("Content-Type");
    if (e.mediaType.empty()) e.mediaType = kTypeOctets;
    return req.answer(204, nullptr, "");
}

}  // namespace

const ResourceHandler kPropertyHandler{.get = getProperty, .put = putProperty};
// DELETE is wired for $value only; the plain property handler has no remove function.
const ResourceHandler kPropertyValueHandler{
    .get = getPropertyValue, .put = putProperty, .remove = removePropertyValue};
const ResourceHandler kMediaHandler{.get = getMedia, .put = putMedia};

}  // namespace Sample
