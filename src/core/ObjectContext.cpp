#include "core/ObjectContext.h"

#include <algorithm>
#include <unordered_map>

#include "atom/OperationCompiler.h"
#include "atom/ResponseParser.h"
#include "core/ComponentFactory.h"
#include "core/DataQueryService.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/Operation.h"
#include "metadata/MetaParser.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace OData {

namespace {

inline const std::u16string AtomContentType = u"application/atom+xml";
inline const std::u16string DefaultVersion = u"2.0";
inline const std::u16string DefaultMaxVersion = u"3.0";
inline const std::u16string MetadataRequest = u"GET $metadata";
inline const std::u16string BoundaryParameter = u"boundary=";
inline const std::u16string AbsoluteForm = u"absolute";
inline const std::u16string RelativeForm = u"relative";

namespace Text {
inline const std::u16string NotInitialised =
    u"the context is not initialised: init must succeed before requests are sent";
inline const std::u16string NoComponents = u"the context has no components to initialise with";
inline const std::u16string BadBatchUriForm =
    u"invalid $BATCH_URI_FORM (expected \"absolute\" or \"relative\"): ";
inline const std::u16string BadNumber = u"invalid number in the environment: ";
inline const std::u16string MetadataStatus = u"the metadata request failed with HTTP status ";
inline const std::u16string BatchStatus = u"the batch request was refused with HTTP status ";
inline const std::u16string BatchNotMultipart =
    u"the batch answer is not multipart (no boundary), HTTP status ";
inline const std::u16string PartStatus = u"the request failed with HTTP status ";
inline const std::u16string BatchWithoutParts =
    u"the batch answer holds no readable part, HTTP status ";
inline const std::u16string PartMissing =
    u"the batch answer ends before the part of this request, HTTP status ";
inline const std::u16string HeaderPrefix = u"the request header '";
inline const std::u16string LineBreak = u"' holds a line break or NUL in its name or value";
inline const std::u16string EmptyHeaderName = u"a request header needs a name";
inline const std::u16string BatchSeeOther =
    u"the batch was answered with a redirect to another resource, which is not followed for a "
    u"batch, HTTP status ";
inline const std::u16string MayHaveBeenApplied = u"; its changes may have been applied";
}  // namespace Text

bool isSuccess(int32_t status) {
    return status >= 100 && status <= 299;
}

bool containsIgnoringCase(std::u16string_view text, std::u16string_view part) {
    return toLower(text).find(toLower(part)) != std::u16string::npos;
}

// readNumber reads a non-negative decimal environment value; empty means "keep the default".
uint64_t readNumber(const std::u16string& key, const std::u16string& text) {
    if (text.empty()) return 0;
    uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9' || value > (UINT64_MAX - 9) / 10) {
            throw Exception(Text::BadNumber + key + u"=" + text);
        }
        value = value * 10 + static_cast<uint64_t>(c - u'0');
    }
    return value;
}

// errorOf fills `error` from an answer that failed: the service's error document when there is
// a readable one, else a message naming the status. The status is always recorded. A batch
// part whose body cannot be read at all keeps the reader's error ("Invalid xml"), as it names
// the part's failure; for a whole answer (metadata, a refused batch) the status says more.
enum class Unreadable { KeepReaderError, NameStatus };

void errorOf(ResponseParser* parser, const HttpResponse& response, const std::u16string& prefix,
             Unreadable unreadable, Exception& error) {
    Exception read;
    // An empty body is no error document: the message names the status, as for a page that is
    // not one (the reader would call the empty body invalid XML).
    const bool empty = response.body.empty() && (!response.rawBody || response.rawBody->empty());
    try {
        if (parser && !empty) parser->parseError(response, read);
    } catch (const Exception& failure) {
        read = unreadable == Unreadable::KeepReaderError ? failure : Exception();
    } catch (const ComError&) {
        read = unreadable == Unreadable::KeepReaderError ? Exception(Message::InvalidXml)
                                                         : Exception();
    }
    if (read.message.empty()) read = Exception(appendInt(prefix, response.status));
    read.httpStatus = response.status;
    error = std::move(read);
}

}  // namespace

struct ObjectContext::State {
    std::unique_ptr<ComponentFactory> factory;
    std::map<std::u16string, std::unique_ptr<DataQueryService>> queryServices;
    std::unique_ptr<ResponseParser> responseParser;
    std::unique_ptr<OperationCompiler> operationCompiler;
    std::list<Operation*> pendingOperations;
    // Each identity text is kept once: the key of objectsById views the identity recorded in
    // idsByObject for the value it maps to (node-based maps keep those texts in place).
    std::unordered_map<std::u16string_view, ODataObject*> objectsById;
    std::unordered_map<const ODataObject*, std::u16string> idsByObject;
    // Deleted or displaced entities, unregistered but alive until the context goes.
    std::vector<ODataObject*> discarded;
    std::map<std::u16string, std::u16string> qualifiedTypesByShortName;
    std::unique_ptr<RequestManager> requestManager;
    SchemaTables schema;
    std::map<std::u16string, std::u16string> environment;
    std::map<std::u16string, std::u16string> defaultHeaders;
    std::map<std::u16string, std::u16string> info;
    bool initialized = false;

    void retire(ODataObject* value) {
        if (value) discarded.push_back(value);
    }
};

ObjectContext::ObjectContext(std::unique_ptr<ComponentFactory> factory)
    : state_(std::make_unique<State>()) {
    state_->factory = std::move(factory);
}

ObjectContext::~ObjectContext() {
    State& s = *state_;
    s.responseParser.reset();
    s.operationCompiler.reset();
    s.requestManager.reset();
    // Pending operations first: their destructors look at the values they hold.
    for (auto it = s.pendingOperations.rbegin(); it != s.pendingOperations.rend(); ++it) delete *it;
    s.pendingOperations.clear();
    // Tracked values point at one another; cut those references while every value is still
    // alive, then delete each once.
    std::vector<ODataObject*> owned;
    owned.reserve(s.idsByObject.size() + s.discarded.size());
    for (const auto& [value, id] : s.idsByObject) owned.push_back(const_cast<ODataObject*>(value));
    owned.insert(owned.end(), s.discarded.begin(), s.discarded.end());
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    for (ODataObject* value : owned) value->dropTrackedReferences();
    s.objectsById.clear();
    s.idsByObject.clear();
    s.discarded.clear();
    for (ODataObject* value : owned) delete value;
    // The schema records go after the values that point at them, the builders last.
    s.schema = SchemaTables();
    s.queryServices.clear();
}

// ---- environment ----

void ObjectContext::setEnv(const std::u16string& key, const std::u16string& value) {
    state_->environment[key] = value;
}

std::u16string ObjectContext::getEnv(const std::u16string& key) const {
    auto it = state_->environment.find(key);
    return it == state_->environment.end() ? std::u16string() : it->second;
}

const std::map<std::u16string, std::u16string>& ObjectContext::environment() const {
    return state_->environment;
}

void ObjectContext::setInfo(const std::u16string& name, const std::u16string& value) {
    // Every request carries these headers; a line break would add headers or whole parts to
    // the batch body, and a NUL would cut the line, so both are refused here, where the caller
    // can see why. The message names the header but never shows its value (a credential).
    static constexpr std::u16string_view Breaks(u"\r\n\0", 3);
    for (const std::u16string* text : {&name, &value}) {
        if (text->find_first_of(Breaks) == std::u16string::npos) continue;
        std::u16string shown = name;
        std::replace_if(
            shown.begin(), shown.end(),
            [](char16_t c) { return Breaks.find(c) != std::u16string_view::npos; }, u'?');
        throw Exception(Text::HeaderPrefix + shown + Text::LineBreak);
    }
    if (name.empty()) throw Exception(Text::EmptyHeaderName);
    state_->info[name] = value;
}

const std::map<std::u16string, std::u16string>& ObjectContext::defaultHeaders() const {
    return state_->defaultHeaders;
}

const std::map<std::u16string, std::u16string>& ObjectContext::info() const {
    return state_->info;
}

// ---- init ----

bool ObjectContext::init() {
    State& s = *state_;
    std::u16string url = getEnv(EnvKey::ServiceUrl);
    if (url.empty()) return false;
    std::u16string version = getEnv(EnvKey::ServiceVersion);
    s.defaultHeaders.emplace(Header::Accept, AtomContentType);
    if (version.empty()) {
        version = DefaultVersion;
        setEnv(EnvKey::ServiceVersion, version);
    }
    s.defaultHeaders.emplace(Header::DataServiceVersion, version);
    std::u16string maxVersion = getEnv(EnvKey::MaxServiceVersion);
    if (maxVersion.empty()) {
        maxVersion = DefaultMaxVersion;
        setEnv(EnvKey::MaxServiceVersion, maxVersion);
    }
    s.defaultHeaders.emplace(Header::MaxDataServiceVersion, maxVersion);

    if (!s.factory) throw Exception(Text::NoComponents);
    BatchUriForm form = BatchUriForm::Absolute;
    std::u16string formText = toLower(getEnv(EnvKey::BatchUriForm));
    if (formText == RelativeForm) {
        form = BatchUriForm::Relative;
    } else if (!formText.empty() && formText != AbsoluteForm) {
        throw Exception(Text::BadBatchUriForm + getEnv(EnvKey::BatchUriForm));
    }
    ConnectionSettings settings;
    settings.connectTimeoutSeconds =
        static_cast<long>(readNumber(EnvKey::ConnectTimeout, getEnv(EnvKey::ConnectTimeout)));
    settings.stallTimeoutSeconds =
        static_cast<long>(readNumber(EnvKey::StallTimeout, getEnv(EnvKey::StallTimeout)));
    settings.transferTimeoutSeconds =
        static_cast<long>(readNumber(EnvKey::TransferTimeout, getEnv(EnvKey::TransferTimeout)));
    settings.maxResponseBytes =
        readNumber(EnvKey::MaxResponseBytes, getEnv(EnvKey::MaxResponseBytes));

    // From here on the old components are gone; requests wait for this init to succeed.
    s.initialized = false;
    s.responseParser.reset();
    s.responseParser = s.factory->makeResponseParser();
    if (!s.responseParser) throw Exception(Text::NoComponents);
    s.responseParser->bindContext(this);
    s.requestManager.reset();
    s.requestManager = s.factory->makeRequestManager(form, settings);
    if (!s.requestManager) throw Exception(Text::NoComponents);

    // The host's own headers (credentials above all) go on the root and metadata requests too;
    // the Accept and version defaults do not, as services answer those documents in their own
    // media types.
    s.requestManager->setConnectHeaders(s.info);
    std::u16string rootDocument;
    HeaderMap rootHeaders;
    if (!s.requestManager->connect(url, rootDocument, rootHeaders, Charset::Utf8)) {
        throw Exception(Message::HttpCommunication);
    }
    if (const std::u16string* reported = findHeader(rootHeaders, Header::DataServiceVersion)) {
        setEnv(EnvKey::ServiceVersion, *reported);
    }
    setEnv(EnvKey::ServiceUrl, s.requestManager->getServiceUrl());

    s.operationCompiler.reset();
    s.operationCompiler = s.factory->makeOperationCompiler();
    std::unique_ptr<MetaParser> reader = s.factory->makeMetaParser();
    if (!s.operationCompiler || !reader) throw Exception(Text::NoComponents);

    HttpRequest request;
    request.line = MetadataRequest;
    request.headers = s.info;
    HttpResponse response;
    s.requestManager->execute(request, response);
    // An error page is no metadata document: report the service's error, not "Invalid xml".
    if (response.status < 200 || response.status > 299) {
        Exception error;
        errorOf(s.responseParser.get(), response, Text::MetadataStatus, Unreadable::NameStatus,
                error);
        throw error;
    }
    reader->parse(response.body, s.schema);
    reader.reset();

    for (const auto& [qualified, set] : s.schema.entitySetsByType) {
        size_t dot = qualified.rfind(u'.');
        std::u16string shortName =
            dot == std::u16string::npos ? qualified : qualified.substr(dot + 1);
        s.qualifiedTypesByShortName.emplace(shortName, qualified);
    }
    s.initialized = true;
    return true;
}

bool ObjectContext::initialized() const {
    return state_->initialized;
}

// ---- name lookups ----

std::u16string ObjectContext::entitySet(const std::u16string& typeName) const {
    const State& s = *state_;
    std::u16string qualified = typeName;
    if (auto shortName = s.qualifiedTypesByShortName.find(typeName);
        shortName != s.qualifiedTypesByShortName.end()) {
        qualified = shortName->second;
    }
    auto set = s.schema.entitySetsByType.find(qualified);
    return set == s.schema.entitySetsByType.end() ? std::u16string() : set->second;
}

std::u16string ObjectContext::entityTypeOf(const std::u16string& name) const {
    const State& s = *state_;
    if (auto type = s.schema.entityTypesBySet.find(name); type != s.schema.entityTypesBySet.end()) {
        return type->second;
    }
    auto shortName = s.qualifiedTypesByShortName.find(name);
    return shortName == s.qualifiedTypesByShortName.end() ? std::u16string() : shortName->second;
}

const ObjectClass* ObjectContext::classByName(std::u16string_view qualifiedName) const {
    const auto& classes = state_->schema.classes;
    auto it = classes.find(std::u16string(qualifiedName));
    if (it != classes.end()) return it->second;
    // The primitive classes are every context's, whether the reader listed them or not.
    return primitiveClass(qualifiedName);
}

const SchemaTables& ObjectContext::schema() const {
    return state_->schema;
}

DataQueryService* ObjectContext::queryService(const std::u16string& name) {
    State& s = *state_;
    std::u16string set;
    if (s.schema.entityTypesBySet.count(name)) {
        set = name;
    } else if (auto shortName = s.qualifiedTypesByShortName.find(name);
               shortName != s.qualifiedTypesByShortName.end()) {
        auto found = s.schema.entitySetsByType.find(shortName->second);
        if (found != s.schema.entitySetsByType.end()) set = found->second;
    }
    // Complex types and set-less entity types resolve to no set: there is nothing to query.
    if (set.empty()) return nullptr;
    auto& builder = s.queryServices[set];
    if (!builder) builder = std::make_unique<DataQueryService>(set, this);
    return builder.get();
}

OMethod ObjectContext::call(const std::u16string& functionName, const std::u16string&) {
    auto found = state_->schema.functions.find(functionName);
    if (found == state_->schema.functions.end() || !found->second) return OMethod();
    auto* operation = new Operation(found->second, OperationType::CallFunction, u"", this);
    addOperation(operation);
    return OMethod(operation);
}

// ---- pending operations ----

void ObjectContext::addOperation(Operation* operation) {
    if (!operation) return;
    auto& pending = state_->pendingOperations;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (operation->isDuplicateOf(**it)) {
            delete operation;
            return;
        }
        // A link change is redundant only while no other change of that same link came after
        // the one it repeats: link, unlink, link must send all three.
        if (operation->isLinkChange() && operation->changesSameLinkAs(**it)) break;
    }
    pending.push_back(operation);
}

void ObjectContext::removeOperation(Operation* operation) {
    auto& pending = state_->pendingOperations;
    auto it = std::find(pending.begin(), pending.end(), operation);
    if (it == pending.end()) return;
    pending.erase(it);
    delete operation;
}

void ObjectContext::clearOperations() {
    auto& pending = state_->pendingOperations;
    while (!pending.empty()) {
        Operation* newest = pending.back();
        pending.pop_back();
        delete newest;
    }
}

const std::list<Operation*>& ObjectContext::pendingOperations() const {
    return state_->pendingOperations;
}

bool ObjectContext::isPending(const Operation* operation) const {
    const auto& pending = state_->pendingOperations;
    return std::find(pending.begin(), pending.end(), operation) != pending.end();
}

void ObjectContext::executeOperations(const std::vector<Operation*>& operations, Exception& error) {
    State& s = *state_;
    if (!s.initialized || !s.requestManager || !s.operationCompiler || !s.responseParser) {
        throw Exception(Text::NotInitialised);
    }
    std::vector<HttpRequest> requests;
    requests.reserve(operations.size());
    for (const Operation* operation : operations) {
        HttpRequest request;
        s.operationCompiler->compile(*operation, request);
        for (const auto& [name, value] : s.info) request.headers[name] = value;
        requests.push_back(std::move(request));
    }
    HeaderMap outerHeaders = s.defaultHeaders;
    for (const auto& [name, value] : s.info) outerHeaders.emplace(name, value);

    std::vector<HttpResponse> responses;
    HttpResponse outer;
    s.requestManager->executeBatch(requests, responses, outerHeaders, outer);

    // A batch refused as a whole has no parts to read; passing it off as an empty success would
    // lose the changes. The answer to an empty batch is not examined. An accepted answer that
    // cannot be read, and a 303 (the service did the work and points elsewhere), leave the
    // service's state unknown: the changes stay pending, and the error says they may have
    // been applied, for the host to check before it saves again.
    const bool changes = changesData(requests);
    const auto unknownOutcome = [&](Exception& failure) {
        failure.httpStatus = outer.status;
        if (!changes) return;
        failure.mayHaveBeenApplied = true;
        failure.message += Text::MayHaveBeenApplied;
    };
    if (!requests.empty()) {
        const std::u16string* type = findHeader(outer.headers, Header::ContentType);
        bool multipart = type && containsIgnoringCase(*type, BoundaryParameter);
        bool accepted = outer.status >= 200 && outer.status <= 299;
        if (outer.status == 303) {
            Exception redirected(appendInt(Text::BatchSeeOther, outer.status));
            unknownOutcome(redirected);
            throw redirected;
        }
        if (!accepted || !multipart) {
            Exception refused;
            errorOf(s.responseParser.get(), outer,
                    accepted ? Text::BatchNotMultipart : Text::BatchStatus, Unreadable::NameStatus,
                    refused);
            if (accepted) unknownOutcome(refused);
            throw refused;
        }
    }

    // An accepted answer in which no part can be read (garbled, or cut before the first part)
    // tells nothing of what the service did: it is refused as a whole, so the changes stay.
    if (!requests.empty() && responses.empty()) {
        Exception unreadable(appendInt(Text::BatchWithoutParts, outer.status));
        unknownOutcome(unreadable);
        throw unreadable;
    }

    size_t paired = std::min(responses.size(), operations.size());
    for (size_t i = 0; i < paired; ++i) {
        Operation& operation = *operations[i];
        const HttpResponse& response = responses[i];
        if (!isSuccess(response.status)) {
            // Later failures overwrite earlier ones: the record describes the last.
            errorOf(s.responseParser.get(), response, Text::PartStatus, Unreadable::KeepReaderError,
                    error);
            continue;
        }
        try {
            ODataObject* value = operation.result;
            s.responseParser->parse(response, value, operation.resultClass);
            operation.result = value;
            if (value) operation.resultClass = value->objectClass();
        } catch (const Exception& unreadable) {
            // The service has done its part; record the failure and read the other parts.
            error = unreadable;
            if (error.httpStatus == 0) error.httpStatus = response.status;
        } catch (const ComError&) {
            error = Exception(Message::InvalidXml);
            error.httpStatus = response.status;
        }
    }
    // An answer that ends early (a connection closed without a length) reports the requests it
    // has no part for as failed instead of passing them off as done; a part the service itself
    // reported as failed says more, so its record is kept when there is one.
    if (responses.size() < operations.size() && error.message.empty()) {
        error = Exception(appendInt(Text::PartMissing, outer.status));
        error.httpStatus = outer.status;
    }
}

void ObjectContext::saveChanges() {
    State& s = *state_;
    Exception error;
    std::vector<Operation*> operations(s.pendingOperations.begin(), s.pendingOperations.end());
    executeOperations(operations, error);
    // The service has answered: every operation went, whatever the parts said. A result no
    // one can take any more (a saved call's free value) goes with its operation.
    for (Operation* operation : operations) {
        if (operation->result && operation->result->isFree()) {
            delete operation->result;
            operation->result = nullptr;
        }
    }
    clearOperations();
    if (!error.message.empty()) throw error;
}

void ObjectContext::deleteObject(OObject& handle) {
    ODataObject* value = handle.value();
    if (!value) return;
    if (value->kind() == ValueKind::Entity) {
        addOperation(new Operation(nullptr, OperationType::Delete, value->editLink(), nullptr));
    }
    discardObject(handle);
}

// ---- registry ----

ODataObject* ObjectContext::findOrCreateObject(const ObjectClass* objectClass,
                                               const std::u16string& identity) {
    State& s = *state_;
    if (!identity.empty()) {
        auto found = s.objectsById.find(identity);
        if (found != s.objectsById.end()) return found->second;
    }
    if (!objectClass) return nullptr;
    std::unique_ptr<ODataObject> value(ODataObject::create(objectClass));
    value->setIdentity(identity.empty() ? newGuidText() : identity);
    attachObject(value.get());
    value->setContextField(this);
    return value.release();
}

void ObjectContext::attachObject(ODataObject* value) {
    if (!value) return;
    State& s = *state_;
    auto [recorded, added] = s.idsByObject.try_emplace(value);
    // The old identity's entry goes before the recorded text changes: its key may view it.
    if (!added && !recorded->second.empty()) {
        auto entry = s.objectsById.find(recorded->second);
        if (entry != s.objectsById.end()) {
            ODataObject* holder = entry->second;
            s.objectsById.erase(entry);
            // Another value held the old identity: it leaves the registry, but handles and
            // results may still point at it, so it stays alive until the context goes.
            if (holder != value) {
                s.idsByObject.erase(holder);
                s.retire(holder);
            }
        }
    }
    recorded->second = value->identity();
    if (!recorded->second.empty()) s.objectsById.emplace(recorded->second, value);
}

void ObjectContext::detachObject(ODataObject* value) {
    State& s = *state_;
    auto recorded = s.idsByObject.find(value);
    if (recorded == s.idsByObject.end()) return;
    auto entry = s.objectsById.find(recorded->second);
    if (entry != s.objectsById.end() && entry->second == value) s.objectsById.erase(entry);
    s.idsByObject.erase(recorded);
}

void ObjectContext::discardObject(OObject& handle) {
    State& s = *state_;
    ODataObject* value = handle.value();
    auto recorded = s.idsByObject.find(value);
    if (recorded == s.idsByObject.end()) return;
    auto entry = s.objectsById.find(recorded->second);
    if (entry != s.objectsById.end() && entry->second == value) s.objectsById.erase(entry);
    s.idsByObject.erase(recorded);
    // Handles, collections and results may still point at the entity: keep it (unregistered,
    // still belonging to this context) until the context goes.
    s.retire(value);
}

size_t ObjectContext::trackedCount() const {
    return state_->idsByObject.size();
}

size_t ObjectContext::discardedCount() const {
    return state_->discarded.size();
}

bool ObjectContext::isTracked(const ODataObject* value) const {
    return state_->idsByObject.count(value) != 0;
}

RequestManager* ObjectContext::requestManager() const {
    return state_->requestManager.get();
}

ResponseParser* ObjectContext::responseParser() const {
    return state_->responseParser.get();
}

OperationCompiler* ObjectContext::operationCompiler() const {
    return state_->operationCompiler.get();
}

}  // namespace OData
