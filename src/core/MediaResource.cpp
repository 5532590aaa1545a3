/*
 * Reads, replaces and creates entity streams, each with one request handed to the context's
 * executeDirect. Reading and replacing first work out the stream's address from the entity, and
 * throw before anything is sent when it has none. Creating posts to the entity set instead and has
 * the context's parser turn the answered entry into an entity. The stream's bytes are moved
 * between MediaResource and the request or response, not copied.
 */
#include "core/MediaResource.h"

#include <stdexcept>
#include <utility>

#include "core/ObjectContext.h"
#include "core/ResponseParser.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"
#include "transport/HttpTypes.h"

namespace OData {

namespace {

inline const std::u16string ValueSegment = u"/$value";
inline const std::u16string AnyType = u"*/*";
inline const std::u16string OctetStream = u"application/octet-stream";
inline const std::u16string SlugHeader = u"Slug";
inline const std::u16string EntryAnswer = u"application/atom+xml,application/xml";

// mediaAddress: where the entity's stream is, or a logic error naming the operation.
std::u16string mediaAddress(const ODataObject& entity, const char* operation) {
    const ObjectClass* c = entity.objectClass();
    // The kind is tested first, so the class pointer is followed only for an entity.
    if (entity.kind() != ValueKind::Entity || !c->hasStream()) {
        throw std::logic_error(std::string(operation) + ": the value is no media link entry");
    }
    std::u16string edit = entity.editLink();
    // A link that starts with "$" is OData's reference to another request of the same batch, so it
    // addresses nothing in a request sent alone.
    if (entity.isFree() || edit.empty() || edit.front() == u'$') {
        throw std::logic_error(std::string(operation) + ": the entity is not on the service yet");
    }
    // Without a media link of its own, an edit link "Photos(1)" gives "Photos(1)/$value".
    std::u16string media = entity.linkOf(MediaLinkKey);
    return media.empty() ? edit + ValueSegment : media;
}

std::u16string line(const std::u16string& method, const std::u16string& path) {
    return method + u" " + path;
}

}  // namespace

MediaResource readMedia(ObjectContext& context, const ODataObject& entity) {
    HttpRequest request;
    request.line = line(u"GET", mediaAddress(entity, "readMedia"));
    request.headers[Header::Accept] = AnyType;
    request.bodyAsBytes = true;
    HttpResponse response;
    context.executeDirect(request, response);
    MediaResource media;
    if (const std::u16string* type = findHeader(response.headers, Header::ContentType)) {
        media.contentType = toUtf8(*type);
    }
    // An answer without raw bytes leaves the stream empty and is no error here.
    if (response.rawBody) media.bytes = std::move(*response.rawBody);
    return media;
}

// Taking media by value lets its bytes move into the request; a caller that moves its own in
// avoids copying the stream.
void writeMedia(ObjectContext& context, const ODataObject& entity, MediaResource media) {
    HttpRequest request;
    request.line = line(u"PUT", mediaAddress(entity, "writeMedia"));
    request.headers[Header::ContentType] =
        media.contentType.empty() ? OctetStream : fromUtf8(media.contentType);
    request.rawBody = std::move(media.bytes);
    // An answer (an error document) goes to the reader as the bytes received.
    request.textAsBytes = true;
    HttpResponse response;
    context.executeDirect(request, response);
}

ODataObject* createMedia(ObjectContext& context, const std::u16string& entitySet,
                         MediaResource media, const std::u16string& slug) {
    const ObjectClass* entityClass = context.classByName(context.entityTypeOf(entitySet));
    // The last test maps the type back to its set: a name that resolves to a type but is not the
    // set the context gives for it returns null, before any request is made.
    if (!entityClass || !entityClass->isEntity() || !entityClass->hasStream() ||
        context.entitySet(entityClass->fullName()) != entitySet) {
        return nullptr;
    }
    HttpRequest request;
    request.line = line(u"POST", entitySet);
    request.headers[Header::Accept] = EntryAnswer;
    request.headers[Header::ContentType] =
        media.contentType.empty() ? OctetStream : fromUtf8(media.contentType);
    // The Slug header carries text as percent-encoded UTF-8 (RFC 5023).
    if (!slug.empty()) request.headers[SlugHeader] = urlEscape(slug);
    request.rawBody = std::move(media.bytes);
    // The entry the service answers goes to the reader as the bytes received, never widened to
    // UTF-16 and narrowed back.
    request.textAsBytes = true;
    HttpResponse response;
    context.executeDirect(request, response);
    ODataObject* value = nullptr;
    // Parsing comes first because it sets value, which updateByMerge then receives.
    context.responseParser()->parse(response, value, entityClass);
    context.updateByMerge(value);
    return value;
}

}  // namespace OData
