// ObjectContext is the core object behind one connection to one OData service: environment,
// components, schema, query builders, tracked entities and pending operations.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/EnvironmentKeys.h"
#include "model/Exception.h"
#include "model/ObjectClass.h"
#include "model/ValueRegistry.h"

namespace OData {

class ComponentFactory;
class DataQueryService;
class MetaParser;
class ODataObject;
class OMethod;
class OObject;
class Operation;
class OperationCompiler;
class RequestManager;
class ResponseParser;
struct HttpRequest;
struct HttpResponse;

class ObjectContext : public ValueRegistry {
public:
    // The default constructor uses the HTTP, Atom and EDMX components.
    ObjectContext();
    // A context whose init takes its components from `factory`; with a null factory the
    // context holds values and pending changes but init raises.
    explicit ObjectContext(std::unique_ptr<ComponentFactory> factory);
    ~ObjectContext() override;
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    void setEnv(const std::u16string& key, const std::u16string& value);
    std::u16string getEnv(const std::u16string& key) const;
    const std::map<std::u16string, std::u16string>& environment() const;
    void setInfo(const std::u16string& name, const std::u16string& value);

    // init loads the service: default headers, components, the root, $metadata. False only for
    // an empty service URL; other failures raise.
    bool init();
    bool initialized() const;

    std::u16string entitySet(const std::u16string& typeName) const;
    std::u16string entityTypeOf(const std::u16string& name) const;
    const ObjectClass* classByName(std::u16string_view qualifiedName) const;
    const SchemaTables& schema() const;
    // queryService: the cached builder of an entity set; null for unknown names and for names
    // that resolve to an empty set name.
    DataQueryService* queryService(const std::u16string& name);
    // call: an unbound function call added to the pending list; a null handle when unknown.
    OMethod call(const std::u16string& functionName, const std::u16string& entityType);

    // Pending operations.
    void addOperation(Operation* operation);
    void removeOperation(Operation* operation);
    void clearOperations();
    void saveChanges();
    void executeOperations(const std::vector<Operation*>& operations, Exception& error);
    // executeDirect sends one request on its own, outside any batch (a media resource, whose
    // bytes must not pass through the batch's text), with the host's headers and the protocol
    // versions. An answer outside 2xx raises with the service's message and its status.
    void executeDirect(HttpRequest& request, HttpResponse& response);
    const std::list<Operation*>& pendingOperations() const;
    bool isPending(const Operation* operation) const;
    // deleteObject records the DELETE of an entity once (of an added entity it drops the
    // creation and every change recorded on it); the entity then takes no more changes. Raises
    // std::logic_error for an entity without an address on the service.
    void deleteObject(OObject& handle);
    // isDeleted: the entity's deletion is pending or was sent.
    bool isDeleted(const ODataObject* value) const;

    // createObject: a new entity of an entity set's type, tracked as added: its creation is
    // pending until a save sends it, and the answer fills the same value. Null for a name that
    // is no entity set.
    ODataObject* createObject(const std::u16string& entitySet);
    // creationOf: the pending creation of an added entity, or null.
    Operation* creationOf(const ODataObject* value) const;
    // updateByMerge: later updates of the entity go as MERGE whatever $UPDATE_METHOD says (a
    // media link entry the service made from a stream: its entry is the service's, not the
    // host's, and only what the host sets afterwards is sent).
    void updateByMerge(const ODataObject* value);
    bool updatesByMerge(const ODataObject* value) const;
    // The service's concurrency tokens (etags), by identity, as it last sent them.
    void setETag(const std::u16string& identity, const std::u16string& etag);
    std::u16string etagOf(const std::u16string& identity) const;

    // Registry of tracked entities.
    ODataObject* findOrCreateObject(const ObjectClass* objectClass, const std::u16string& identity);
    void attachObject(ODataObject* value) override;
    void detachObject(ODataObject* value) override;
    void discardObject(OObject& handle);

    RequestManager* requestManager() const;
    ResponseParser* responseParser() const;
    OperationCompiler* operationCompiler() const;
    // defaultHeaders / info: the outer headers of every batch and the headers of every request.
    const std::map<std::u16string, std::u16string>& defaultHeaders() const;
    const std::map<std::u16string, std::u16string>& info() const;
    // trackedCount: values in the registry; discardedCount: deleted entities kept alive until
    // the context goes, because handles and results may still point at them.
    size_t trackedCount() const;
    size_t discardedCount() const;
    // isTracked: the registry holds the value (under whatever identity).
    bool isTracked(const ODataObject* value) const;

private:
    struct State;

    // compileRequest: the request of one pending operation, with its concurrency token and
    // the host's headers.
    HttpRequest compileRequest(const Operation& operation) const;
    // addDirectHeaders gives a request sent on its own the protocol versions and the host's
    // outer headers (credentials).
    void addDirectHeaders(HttpRequest& request) const;
    // takeAnswer reads one operation's answer into its result; a failure goes into `error`.
    void takeAnswer(Operation& operation, const HttpResponse& response, Exception& error);
    // executePlain sends each read as a plain GET, in order.
    void executePlain(const std::vector<Operation*>& operations, std::vector<HttpRequest>& requests,
                      Exception& error);
    // executeSeparately sends each change as a request of its own, in order, and stops at the
    // first failure; what was not sent stays pending.
    void executeSeparately(const std::vector<Operation*>& operations, Exception& error);
    void dropCreation(const Operation& creation);
    void fillCreated(Operation& creation, const HttpResponse& response);
    void noteConcurrencyToken(const Operation& operation, const HttpResponse& response);

    std::unique_ptr<State> state_;
};

// contextOf: the object context that tracks a value, or null for a free value.
ObjectContext* contextOf(const ODataObject& value);

}  // namespace OData
