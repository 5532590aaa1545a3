// ODataContext is a host's entry point to one OData service: one instance per service root.
// It reads the service's metadata on Initialize, records changes until SaveChanges sends them
// as one $batch, and keeps the configuration in an environment of named texts.
//
// Texts are UTF-8. Failures inside the library raise ODataException; misuse of an argument
// raises std::invalid_argument naming the parameter. The destructor disposes of the context;
// objects obtained from a context must not be used after it is disposed.
#pragma once

#include <map>
#include <string>

#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"
#include "korvath/ODataSchema.h"

namespace OData {
class ObjectContext;
}

namespace Korvath {

class ODataContext {
public:
    // Environment keys a host may set before Initialize.
    static constexpr const char* ServiceUrlKey = "$SERVICE_URL";
    static constexpr const char* ServiceVersionKey = "$DATA_SERVICE_VER";
    static constexpr const char* MaxServiceVersionKey = "$MAX_DATA_SERVICE_VER";
    static constexpr const char* BatchUriFormKey = "$BATCH_URI_FORM";     // "absolute" | "relative"
    static constexpr const char* ConnectTimeoutKey = "$CONNECT_TIMEOUT";  // seconds
    static constexpr const char* StallTimeoutKey = "$STALL_TIMEOUT";      // seconds
    static constexpr const char* TransferTimeoutKey = "$TRANSFER_TIMEOUT";  // seconds
    static constexpr const char* MaxResponseBytesKey = "$MAX_RESPONSE_BYTES";
    // "stderr" or a file: every request and answer is written there, with credentials, cookies,
    // CSRF and single sign-on tokens and URL userinfo redacted; bodies up to TraceBodyBytesKey
    // bytes (default 4096).
    static constexpr const char* TraceKey = "$TRACE";
    // A bearer token, or a file holding it (the file wins): "Authorization: Bearer" on every
    // request to the service.
    static constexpr const char* BearerTokenKey = "$BEARER_TOKEN";
    static constexpr const char* BearerTokenFileKey = "$BEARER_TOKEN_FILE";
    // Basic credentials; without them, a "user:password@" in the service URL gives them. They go
    // with every request to the service's origin and to no other origin.
    static constexpr const char* BasicUserKey = "$BASIC_USER";
    static constexpr const char* BasicPasswordKey = "$BASIC_PASSWORD";
    // "on" (default) or "off": a service that answers 401 asking for Basic gets the user and
    // password ~/.netrc holds for its host; one that asks for Negotiate gets the user's Kerberos
    // ticket for HTTP/<host of the service URL>.
    static constexpr const char* NetrcKey = "$NETRC";
    static constexpr const char* NegotiateKey = "$NEGOTIATE";
    static constexpr const char* TraceBodyBytesKey = "$TRACE_BODY_BYTES";
    static constexpr const char* SsoAllowedSpnKey = "$SSO_ALLOWED_SPN";  // comma-separated
    // "PUT" (default) or "MERGE": with MERGE every update carries only the changed properties.
    static constexpr const char* UpdateMethodKey = "$UPDATE_METHOD";
    // "auto" (default), "on" or "off": changes carry SAP Gateway's CSRF token, fetched from the
    // service root before the first change and again when a change is refused for want of one;
    // auto once the service has sent the X-CSRF-Token header.
    static constexpr const char* CsrfTokenKey = "$CSRF_TOKEN";
    // "on" or "off" (default): single reads go as plain GETs, not as a one-part $batch. A read
    // batch answered 404, 405 or 501 turns it on (and sets the key) for the context.
    static constexpr const char* PlainReadsKey = "$PLAIN_READS";
    // "on" or "off" (default): a service without $batch gets each change as a request of its
    // own, in order, stopping at the first failure; what was not sent stays pending.
    static constexpr const char* SeparateChangesKey = "$SEPARATE_CHANGES";
    // "on" or "off" (default): outside a batch, MERGE, PUT and DELETE go as POST with
    // X-HTTP-Method, for proxies that pass only GET and POST.
    static constexpr const char* TunnelMethodsKey = "$TUNNEL_METHODS";

    // ODataContext: the service root and the protocol version to announce ("" for "2.0").
    // A null text raises std::invalid_argument naming "baseUri" or "version". A query of the
    // root (".../svc/?sap-client=100") goes with every request of the service; after
    // Initialize, $SERVICE_URL holds the root without it.
    ODataContext(const char* baseUri, const char* version);
    ODataContext(const std::string& baseUri, const std::string& version);
    ~ODataContext();
    ODataContext(ODataContext&& other) noexcept;
    ODataContext& operator=(ODataContext&& other) noexcept;
    ODataContext(const ODataContext&) = delete;
    ODataContext& operator=(const ODataContext&) = delete;

    // Initialize connects and reads the metadata. False when the service URL is empty (nothing
    // is sent) or for a failure that is no service or protocol error; raises ODataException
    // for those ("http communication error", "Invalid xml", the service's error message).
    bool Initialize();
    // EntitySet: the entity set of an entity type given by its short or qualified name, or "".
    std::string EntitySet(const std::string& type) const;
    // SaveChanges sends every pending change as one batch. A failed part raises (the last
    // failure) after the list was emptied; a transport failure or a refused batch raises and
    // keeps the list for another try.
    void SaveChanges();
    void ClearOperations();
    // QueryService: the query of an entity set, named by the set or by its entity type's short
    // name. Every query service of one set shares one builder, so options accumulate. For any
    // other name the query service holds no builder (IsNull) and its operations raise
    // std::logic_error.
    ODataQueryService QueryService(const std::string& entitySet);
    // Call prepares a call of a function import; the call goes out with Execute or, when it is
    // never executed, with the next SaveChanges. A null method for an unknown name. The entity
    // type name is not used: Call(name, entity) behaves as Call(name).
    ODataMethod Call(const std::string& name);
    ODataMethod Call(const std::string& name, const std::string& entity);
    // CreateObject: a new entity of an entity set's type, tracked as added. SetProperty and Link
    // on it are recorded with its creation; SaveChanges sends it as a POST to the set, carrying
    // only the properties that were set (keys the service assigns may stay unset), and the
    // service's answer fills the same object: keys, identity, edit link, computed values. A
    // creation the service refuses stays pending, the entity still added. Nothing (IsNull) for
    // a name that is no entity set.
    ODataObject CreateObject(const std::string& entitySet);
    // CreateMediaObject creates a media link entry from a stream at once: a POST of the bytes to
    // the set with `slug` as the Slug header (the service may name the entity after it). The
    // entity the service answers is returned, tracked; properties set on it afterwards go with
    // the next SaveChanges, as MERGE. Nothing (IsNull) for a set whose type has no stream.
    ODataObject CreateMediaObject(const std::string& entitySet, ODataStream stream,
                                  const std::string& slug = "");
    // DeleteObject records the deletion of an entity for SaveChanges and stops tracking it;
    // objects that still hold it keep a readable value, and a second call does nothing. Nothing
    // is recorded for other values; for an entity that is still added, its creation is dropped
    // and nothing is sent. std::logic_error for an entity without an address on its service.
    void DeleteObject(const ODataObject& entity);
    // Schema: a snapshot of what the last successful Initialize read from $metadata (empty
    // before it), for hosts that discover a service instead of knowing it in advance.
    ODataSchema Schema() const;

    // SetInfo adds a header to every request to the service root's origin. A name or value
    // holding CR, LF or NUL raises ODataException, which names the header but not its value.
    void SetInfo(const std::string& name, const std::string& value);

    // The environment: read and written by name; Initialize reads it.
    std::string GetEnv(const std::string& key) const;
    void SetEnv(const std::string& key, const std::string& value);
    std::map<std::string, std::string> Environment() const;

    // Dispose releases the context and everything obtained from it; calling it again does
    // nothing. Any other operation on a disposed context raises std::logic_error.
    void Dispose();
    bool IsDisposed() const { return m_ObjectContext == nullptr; }

private:
    ODataContext(OData::ObjectContext* core, const char* baseUri, const char* version);
    OData::ObjectContext& core(const char* operation) const;

    friend OData::ObjectContext* GetCurrentODataContext(const ODataContext& context);
    friend ODataContext makeODataContext(OData::ObjectContext* core, const char* baseUri,
                                         const char* version);

    OData::ObjectContext* m_ObjectContext = nullptr;
};

}  // namespace Korvath
