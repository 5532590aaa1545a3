// Media resources: the stream of a media link entry (an entity whose type has a stream), read,
// replaced and created as bytes. They travel in requests of their own, never inside a batch and
// never as text, so a large stream is held once and arrives byte for byte.
#pragma once

#include <string>

namespace OData {

class ObjectContext;
class ODataObject;

// MediaResource: the bytes of a stream and their content type.
struct MediaResource {
    std::string contentType;
    std::string bytes;
};

// readMedia GETs the entity's stream (its edit-media link, else its edit link + "/$value").
// Raises std::logic_error for a value that is no media link entry the service knows.
MediaResource readMedia(ObjectContext& context, const ODataObject& entity);
// writeMedia replaces the entity's stream with `media` (a PUT of the bytes as they are).
void writeMedia(ObjectContext& context, const ODataObject& entity, MediaResource media);
// createMedia POSTs a stream to an entity set, with `slug` as the Slug header (percent-encoded
// UTF-8); the service creates the media link entry and answers it, and that answer becomes a
// tracked entity, returned. Its properties are then changed like any entity's and go by MERGE.
// Null for a name that is no entity set of a type with a stream.
ODataObject* createMedia(ObjectContext& context, const std::u16string& entitySet,
                         MediaResource media, const std::u16string& slug);

}  // namespace OData
