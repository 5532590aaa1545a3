#include "core/ObjectContext.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/ComponentFactory.h"
#include "core/DataQueryService.h"
#include "core/MetaParser.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/Operation.h"
#include "core/OperationCompiler.h"
#include "core/ResponseParser.h"
#include "core/ServiceCredentials.h"
#include "core/TrackedValues.h"
#include "model/CompactText.h"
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
inline const std::u16string ContentIdTwice =
    u"the batch answer contradicts the request: two parts answer Content-ID ";
inline const std::u16string ContentIdUnknown =
    u"the batch answer contradicts the request: a part answers Content-ID ";
inline const std::u16string ContentIdUnknownEnd = u", which no request has";
inline const std::u16string HeaderPrefix = u"the request header '";
inline const std::u16string LineBreak = u"' holds a line break or NUL in its name or value";
inline const std::u16string EmptyHeaderName = u"a request header needs a name";
inline const std::u16string BatchSeeOther =
    u"the batch was answered with a redirect to another resource, which is not followed for a "
    u"batch, HTTP status ";
inline const std::u16string MayHaveBeenApplied = u"; its changes may have been applied";
inline const std::u16string BadUpdateMethod =
    u"invalid $UPDATE_METHOD (expected \"PUT\" or \"MERGE\"): ";
inline const std::u16string BadSwitch = u"invalid ";
inline const std::u16string BadSwitchEnd = u" (expected \"on\" or \"off\"): ";
inline const std::u16string BadCsrfMode =
    u"invalid $CSRF_TOKEN (expected \"auto\", \"on\" or \"off\"): ";
inline const std::u16string NoBatchHint =
    u"; the service has no $batch: $SEPARATE_CHANGES=on sends each change as a request of its own";
inline const std::u16string StaleEntity =
    u"the service holds a newer version of the entity (HTTP status 412; read it again and retry): ";
inline const std::u16string NegotiateHint =
    u" (Negotiate takes the user's Kerberos ticket for the service, from kinit, unless "
    u"$NEGOTIATE is off)";
}  // namespace Text

inline const std::u16string CreateArgument = u"create";
inline const std::u16string PutMethod = u"PUT";
inline const std::u16string MergeMethod = u"MERGE";
inline const std::u16string LocationHeader = u"Location";
inline const std::u16string ETagHeader = u"ETag";

// forgetChangesOf: an update leaving the pending list, sent or dropped, ends the host's hold on
// the properties it changed; later reads refresh them again.
void forgetChangesOf(const Operation& operation) {
    if (operation.type != OperationType::Update && operation.type != OperationType::Create) return;
    const auto* first = operation.firstArgument();
    if (first && first->second && !first->second->isFree()) first->second->forgetChanges();
}

// Only 2xx is done: a 1xx status is no final answer, so a part that carries one tells of a
// request the service never finished.
bool isDone(int32_t status) {
    return status >= 200 && status <= 299;
}

// contentIdOf: the Content-ID a part's answer echoes, when it is a plain number.
std::optional<int32_t> contentIdOf(const HttpResponse& response) {
    const std::u16string* text = findHeader(response.headers, Header::ContentId);
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    int32_t value = 0;
    for (char16_t c : *text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// answersOf pairs each operation with its part of the answer. A part that echoes the
// Content-ID of an operation answers that one; the others answer the next operation without
// an answer, in order. A change set the service refused answers once for all its requests, and
// that answer belongs to the request that failed, not to the first of the change set.
// An echoed Content-ID that names no request of the batch, or one echoed twice, contradicts
// the request: such a part is still paired by its place, and `contradiction` names the first.
std::vector<const HttpResponse*> answersOf(const std::vector<Operation*>& operations,
                                           const std::vector<HttpResponse>& responses,
                                           std::u16string& contradiction) {
    std::vector<const HttpResponse*> answers(operations.size(), nullptr);
    std::unordered_map<int32_t, size_t> byId;
    for (size_t i = 0; i < operations.size(); ++i) byId.emplace(operations[i]->id, i);
    std::unordered_set<int32_t> echoed;
    size_t cursor = 0;
    for (const HttpResponse& response : responses) {
        size_t at = operations.size();
        if (auto id = contentIdOf(response)) {
            auto found = byId.find(*id);
            if (found != byId.end() && !answers[found->second]) at = found->second;
            const bool twice = !echoed.insert(*id).second;
            if ((twice || found == byId.end()) && contradiction.empty())
                contradiction =
                    twice ? appendInt(Text::ContentIdTwice, *id)
                          : appendInt(Text::ContentIdUnknown, *id) + Text::ContentIdUnknownEnd;
        }
        if (at == operations.size()) {
            while (cursor < operations.size() && answers[cursor]) ++cursor;
            if (cursor == operations.size()) break;
            at = cursor;
        }
        answers[at] = &response;
        cursor = std::max(cursor, at + 1);
    }
    return answers;
}

// namesReference: `path` is the new entity `reference` ("$5") or a resource below it.
bool namesReference(std::u16string_view path, std::u16string_view reference) {
    if (!path.starts_with(reference)) return false;
    return path.size() == reference.size() || path[reference.size()] == u'/';
}

// refersTo: the operation changes, names or links the new entity of `creation`.
bool refersTo(const Operation& operation, const Operation& creation) {
    const ODataObject* value = creation.entity;
    if (&operation == &creation || operation.subject() == value) return true;
    if (namesReference(operation.path, creation.reference())) return true;
    for (const auto& [name, argument] : operation.arguments) {
        if (argument == value) return true;
    }
    for (const auto& [name, target] : operation.bindings) {
        if (target == value) return true;
    }
    return false;
}

// creationNamed: the pending creation whose new entity `path` names ("$5"), or null.
Operation* creationNamed(const std::list<Operation*>& pending, std::u16string_view path) {
    if (path.empty() || path.front() != u'$') return nullptr;
    for (Operation* operation : pending) {
        if (operation->type == OperationType::Create && operation->reference() == path) {
            return operation;
        }
    }
    return nullptr;
}

Operation* creationOfValue(const std::list<Operation*>& pending, const ODataObject* value) {
    if (!value) return nullptr;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if ((*it)->type == OperationType::Create && (*it)->entity == value) return *it;
    }
    return nullptr;
}

// comesBefore: `first` stands before `second` in the pending list.
bool comesBefore(const std::list<Operation*>& pending, const Operation* first,
                 const Operation* second) {
    for (const Operation* operation : pending) {
        if (operation == first) return true;
        if (operation == second) return false;
    }
    return false;
}

// foldIntoCreation: a link change of an entity whose creation is still pending travels in
// that creation's entry document (a link element), which every V2 server that binds on create
// reads, instead of a $links request addressed through the Content-ID. A target that is itself
// new can be named that way only when it is created first; otherwise the change stays a
// $links request after both. True when the change was taken in (the caller drops it).
bool foldIntoCreation(const std::list<Operation*>& pending, const Operation& change) {
    if (!change.isLinkChange()) return false;
    Operation* creation = creationNamed(pending, change.path);
    const auto* first = change.firstArgument();
    if (!creation || !first) return false;
    const std::u16string& navigation = first->first;
    auto& bindings = creation->bindings;
    if (change.type == OperationType::DeleteLink) {
        // Nothing of a new entity's links is on the service yet: unlinking takes a binding
        // back. A to-many unlink names its target by edit link, a to-one one by the property.
        const std::u16string named = first->second ? first->second->literal() : u"";
        size_t before = bindings.size();
        std::erase_if(bindings, [&](const auto& binding) {
            return binding.first == navigation &&
                   (named == navigation || binding.second->editLink() == named);
        });
        return bindings.size() != before;
    }
    ODataObject* target = first->second;
    if (!target || target->isFree() || target->kind() != ValueKind::Entity) return false;
    if (Operation* targetCreation = creationOfValue(pending, target);
        targetCreation && !comesBefore(pending, targetCreation, creation)) {
        return false;
    }
    if (change.type == OperationType::SetLink) {
        std::erase_if(bindings, [&](const auto& binding) { return binding.first == navigation; });
    } else {
        for (const auto& binding : bindings) {
            if (binding.first == navigation && binding.second == target) return true;
        }
    }
    bindings.emplace_back(navigation, target);
    return true;
}

// relativeToRoot: a URL below the service root as a path relative to it; other text as it is.
std::u16string relativeToRoot(const std::u16string& url, const std::u16string& root) {
    if (!root.empty() && url.size() > root.size() && url.starts_with(root)) {
        return url.substr(root.size());
    }
    return url;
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

// bearerToken is the token of $BEARER_TOKEN_FILE (its first line, blanks around it dropped) or
// else of $BEARER_TOKEN. Neither the token nor the file's content is ever part of an error.
std::u16string bearerToken(const std::u16string& fromEnvironment, const std::string& file) {
    std::string token = toUtf8(fromEnvironment);
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw Exception(u"cannot read the bearer token file " + fromUtf8(file));
        std::getline(in, token);
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!token.empty() && blank(token.back())) token.pop_back();
    size_t start = 0;
    while (start < token.size() && blank(token[start])) ++start;
    token.erase(0, start);
    for (const char c : token) {
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
            throw Exception(u"the bearer token holds a blank or control character");
        }
    }
    return fromUtf8(token);
}

// challengeSchemes lists the authentication schemes of a WWW-Authenticate value ("Basic",
// "Negotiate"), leaving out their parameters and tokens. Challenges and their parameters are
// both separated by commas; a scheme is a piece whose first word is not followed by "=".
std::u16string challengeSchemes(std::u16string_view value) {
    std::u16string schemes;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == u'"') quoted = !quoted;
        if (i < value.size() && (quoted || value[i] != u',')) continue;
        std::u16string_view piece = value.substr(start, i - start);
        start = i + 1;
        while (!piece.empty() && (piece.front() == u' ' || piece.front() == u'\t')) {
            piece.remove_prefix(1);
        }
        const size_t end = piece.find_first_of(u" \t=");
        const std::u16string_view word = piece.substr(0, end);
        if (word.empty() || (end != std::u16string_view::npos && piece[end] == u'=')) continue;
        schemes += (schemes.empty() ? u"" : u", ") + std::u16string(word);
    }
    return schemes;
}

// authenticationAsked says which schemes a 401 (the service) or 407 (a proxy) asked for, so a
// user can see which credentials are missing.
std::u16string authenticationAsked(const HttpResponse& response) {
    const bool proxy = response.status == 407;
    const std::u16string* challenge =
        findHeader(response.headers, proxy ? u"Proxy-Authenticate" : u"WWW-Authenticate");
    const std::u16string schemes = challenge ? challengeSchemes(*challenge) : u"";
    const std::u16string who = proxy ? u"the proxy" : u"the service";
    if (schemes.empty()) return who + u" asks for authentication and names no scheme";
    // Negotiate has no setting of its own to get wrong: what is missing is a ticket.
    const bool negotiate =
        !proxy && (u", " + toLower(schemes) + u",").find(u", negotiate,") != std::u16string::npos;
    return who + u" asks for authentication: " + schemes +
           (negotiate ? Text::NegotiateHint : std::u16string());
}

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
    // A document without a message still gives its code and stack trace.
    if (read.message.empty()) read.message = appendInt(prefix, response.status);
    read.httpStatus = response.status;
    if (response.status == 401 || response.status == 407)
        read.detail = authenticationAsked(response);
    error = std::move(read);
}

// hasNoBatch: the status with which a service that has no $batch answers a POST to it.
bool hasNoBatch(int32_t status) {
    return status == 404 || status == 405 || status == 501;
}

// readSwitch reads an "on"/"off" environment value; empty is `fallback`.
bool readSwitch(const std::u16string& key, const std::u16string& text, bool fallback) {
    if (text.empty()) return fallback;
    if (equalsIgnoringAsciiCase(text, u"on")) return true;
    if (equalsIgnoringAsciiCase(text, u"off")) return false;
    throw Exception(Text::BadSwitch + key + Text::BadSwitchEnd + text);
}

CsrfMode readCsrfMode(const std::u16string& text) {
    if (text.empty() || equalsIgnoringAsciiCase(text, u"auto")) return CsrfMode::Auto;
    if (equalsIgnoringAsciiCase(text, u"on")) return CsrfMode::On;
    if (equalsIgnoringAsciiCase(text, u"off")) return CsrfMode::Off;
    throw Exception(Text::BadCsrfMode + text);
}

}  // namespace

struct ObjectContext::State {
    std::unique_ptr<ComponentFactory> factory;
    std::map<std::u16string, std::unique_ptr<DataQueryService>> queryServices;
    std::unique_ptr<ResponseParser> responseParser;
    std::unique_ptr<OperationCompiler> operationCompiler;
    std::list<Operation*> pendingOperations;
    TrackedValues tracked;
    // Deleted or displaced entities, unregistered but alive until the context goes.
    std::vector<ODataObject*> discarded;
    // Entities whose DELETE was recorded; they record nothing more.
    std::unordered_set<const ODataObject*> deleted;
    std::map<std::u16string, std::u16string> qualifiedTypesByShortName;
    std::unique_ptr<RequestManager> requestManager;
    SchemaTables schema;
    std::map<std::u16string, std::u16string> environment;
    std::map<std::u16string, std::u16string> defaultHeaders;
    std::map<std::u16string, std::u16string> info;
    // The credentials the context adds itself, on each request to the service (not inside
    // batch parts); empty when there are none.
    std::u16string bearer;

    std::map<std::u16string, std::u16string> outerInfo() const {
        std::map<std::u16string, std::u16string> headers = info;
        if (!bearer.empty()) headers[u"Authorization"] = u"Bearer " + bearer;
        return headers;
    }
    // The root's query ("sap-client=100"), held apart from $SERVICE_URL (which holds the root
    // ids and links are compared with), and the root it belongs to, for a later init.
    std::u16string serviceQuery;
    std::u16string queryRoot;
    // The user information the service URL came with, taken off before anything was sent, and
    // the root it belongs to, for a later init ($SERVICE_URL holds the root without it).
    UrlWithoutUserInfo urlCredentials;
    std::u16string credentialRoot;
    // The service's concurrency tokens by identity; kept apart from the values so that a
    // deleted entity's token still refreshes when the same entity is read again.
    std::unordered_map<std::u16string, std::u16string> etags;
    std::unordered_set<const ODataObject*> mergedEntities;
    bool initialized = false;
    // plainReads: reads go as plain GETs ($PLAIN_READS, or learnt from a refused read batch);
    // separateChanges: the host lets changes go one request each to a service without $batch;
    // noBatch: the service answered a $batch as one that has none.
    bool plainReads = false;
    bool separateChanges = false;
    bool noBatch = false;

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
    std::vector<ODataObject*> owned = s.tracked.values();
    owned.insert(owned.end(), s.discarded.begin(), s.discarded.end());
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    for (ODataObject* value : owned) value->dropTrackedReferences();
    s.tracked.clear();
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
    // The user information is no part of any request line; it becomes Basic credentials.
    UrlWithoutUserInfo fromUrl = splitUserInfo(url);
    url = fromUrl.url;
    if (!fromUrl.hasUserInfo && url == s.credentialRoot) fromUrl = s.urlCredentials;
    if (!s.serviceQuery.empty() && url == s.queryRoot) url += u"?" + s.serviceQuery;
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
    if (std::u16string method = getEnv(EnvKey::UpdateMethod);
        !method.empty() && !equalsIgnoringAsciiCase(method, PutMethod) &&
        !equalsIgnoringAsciiCase(method, MergeMethod)) {
        throw Exception(Text::BadUpdateMethod + method);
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
    settings.traceTarget = toUtf8(getEnv(EnvKey::Trace));
    settings.traceBodyBytes = readNumber(EnvKey::TraceBodyBytes, getEnv(EnvKey::TraceBodyBytes));
    std::u16string bearer =
        bearerToken(getEnv(EnvKey::BearerToken), toUtf8(getEnv(EnvKey::BearerTokenFile)));
    readCredentials(s.environment, fromUrl, !bearer.empty(), settings.credentials);
    settings.csrf = readCsrfMode(getEnv(EnvKey::CsrfToken));
    settings.tunnelMethods =
        readSwitch(EnvKey::TunnelMethods, getEnv(EnvKey::TunnelMethods), false);
    const bool plainReads = readSwitch(EnvKey::PlainReads, getEnv(EnvKey::PlainReads), false);
    const bool separateChanges =
        readSwitch(EnvKey::SeparateChanges, getEnv(EnvKey::SeparateChanges), false);

    // From here on the old components are gone; requests wait for this init to succeed.
    s.initialized = false;
    s.plainReads = plainReads;
    s.separateChanges = separateChanges;
    s.noBatch = false;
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
    s.bearer = std::move(bearer);
    s.requestManager->setConnectHeaders(s.outerInfo());
    std::u16string rootDocument;
    HeaderMap rootHeaders;
    if (!s.requestManager->connect(url, rootDocument, rootHeaders, Charset::Utf8)) {
        throw Exception(Message::HttpCommunication);
    }
    if (const std::u16string* reported = findHeader(rootHeaders, Header::DataServiceVersion)) {
        setEnv(EnvKey::ServiceVersion, *reported);
    }
    setEnv(EnvKey::ServiceUrl, s.requestManager->getServiceUrl());
    s.queryRoot = s.requestManager->getServiceUrl();
    s.serviceQuery = s.requestManager->getServiceQuery();
    s.credentialRoot = fromUrl.hasUserInfo ? s.queryRoot : u"";
    s.urlCredentials = fromUrl;

    s.operationCompiler.reset();
    s.operationCompiler = s.factory->makeOperationCompiler();
    std::unique_ptr<MetaParser> reader = s.factory->makeMetaParser();
    if (!s.operationCompiler || !reader) throw Exception(Text::NoComponents);

    HttpRequest request;
    request.line = MetadataRequest;
    request.headers = s.outerInfo();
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
    if (foldIntoCreation(pending, *operation)) {
        delete operation;
        return;
    }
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
    forgetChangesOf(*operation);
    delete operation;
}

void ObjectContext::clearOperations() {
    auto& pending = state_->pendingOperations;
    while (!pending.empty()) {
        Operation* newest = pending.back();
        pending.pop_back();
        forgetChangesOf(*newest);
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

HttpRequest ObjectContext::compileRequest(const Operation& operation) const {
    const State& s = *state_;
    HttpRequest request;
    s.operationCompiler->compile(operation, request);
    // An entity the service gave a concurrency token is changed only in the version that
    // was read; without one, a delete still matches any version ("*").
    if (operation.type == OperationType::Update || operation.type == OperationType::Delete) {
        if (const ODataObject* subject = operation.subject()) {
            std::u16string tag = etagOf(subject->identity());
            if (!tag.empty()) request.headers[Header::IfMatch] = std::move(tag);
        }
    }
    for (const auto& [name, value] : s.info) request.headers[name] = value;
    return request;
}

void ObjectContext::executeOperations(const std::vector<Operation*>& operations, Exception& error) {
    State& s = *state_;
    if (!s.initialized || !s.requestManager || !s.operationCompiler || !s.responseParser) {
        throw Exception(Text::NotInitialised);
    }
    std::vector<HttpRequest> requests;
    requests.reserve(operations.size());
    for (const Operation* operation : operations) requests.push_back(compileRequest(*operation));
    const bool changes = changesData(requests);
    if (!requests.empty() && !changes && s.plainReads) {
        executePlain(operations, requests, error);
        return;
    }
    if (changes && s.noBatch && s.separateChanges) {
        executeSeparately(operations, error);
        return;
    }
    HeaderMap outerHeaders = s.defaultHeaders;
    for (const auto& [name, value] : s.outerInfo()) outerHeaders.emplace(name, value);

    std::vector<HttpResponse> responses;
    HttpResponse outer;
    s.requestManager->executeBatch(requests, responses, outerHeaders, outer);

    // A service without $batch refused it unread, so nothing was applied: reads go again as
    // plain GETs, and from now on only so; changes go one by one when the host allows it.
    if (!requests.empty() && hasNoBatch(outer.status)) {
        s.noBatch = true;
        if (!changes) {
            s.plainReads = true;
            setEnv(EnvKey::PlainReads, u"on");
            executePlain(operations, requests, error);
            return;
        }
        if (s.separateChanges) {
            executeSeparately(operations, error);
            return;
        }
    }

    // A batch refused as a whole has no parts to read; passing it off as an empty success would
    // lose the changes. The answer to an empty batch is not examined. An accepted answer that
    // cannot be read, and a 303 (the service did the work and points elsewhere), leave the
    // service's state unknown: the changes stay pending, and the error says they may have
    // been applied, for the host to check before it saves again.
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
            if (hasNoBatch(outer.status)) refused.message += Text::NoBatchHint;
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

    std::u16string contradiction;
    const std::vector<const HttpResponse*> answers =
        answersOf(operations, responses, contradiction);
    bool unanswered = false;
    for (size_t i = 0; i < operations.size(); ++i) {
        operations[i]->status = 0;
        if (!answers[i]) {
            unanswered = true;
            continue;
        }
        takeAnswer(*operations[i], *answers[i], error);
    }
    // An answer that ends early (a connection closed without a length) reports the requests it
    // has no part for as failed instead of passing them off as done; a part the service itself
    // reported as failed says more, so its record is kept when there is one.
    if (unanswered && error.message.empty()) {
        error = Exception(appendInt(Text::PartMissing, outer.status));
        error.httpStatus = outer.status;
    }
    // Parts paired by their place may answer other requests than they say: the host is told,
    // unless a part's own failure already says more.
    if (!contradiction.empty() && error.message.empty()) {
        error = Exception(contradiction);
        error.httpStatus = outer.status;
    }
}

void ObjectContext::takeAnswer(Operation& operation, const HttpResponse& response,
                               Exception& error) {
    State& s = *state_;
    operation.status = response.status;
    if (!isDone(response.status)) {
        // Later failures overwrite earlier ones: the record describes the last.
        errorOf(s.responseParser.get(), response, Text::PartStatus, Unreadable::KeepReaderError,
                error);
        if (response.status == 412)
            error.message = Text::StaleEntity + operation.path + u": " + error.message;
        return;
    }
    try {
        if (operation.type == OperationType::Create) {
            fillCreated(operation, response);
            return;
        }
        ODataObject* value = operation.result;
        s.responseParser->parse(response, value, operation.resultClass, operation.readOptions);
        operation.result = value;
        if (value) operation.resultClass = value->objectClass();
        noteConcurrencyToken(operation, response);
    } catch (const Exception& unreadable) {
        // The service has done its part; record the failure and read the other parts.
        error = unreadable;
        if (error.httpStatus == 0) error.httpStatus = response.status;
    } catch (const ComError&) {
        error = Exception(Message::InvalidXml);
        error.httpStatus = response.status;
    }
}

void ObjectContext::executePlain(const std::vector<Operation*>& operations,
                                 std::vector<HttpRequest>& requests, Exception& error) {
    State& s = *state_;
    for (size_t i = 0; i < operations.size(); ++i) {
        addDirectHeaders(requests[i]);
        // The reader takes the answer as the bytes received.
        requests[i].textAsBytes = true;
        HttpResponse response;
        s.requestManager->execute(requests[i], response);
        takeAnswer(*operations[i], response, error);
    }
}

void ObjectContext::executeSeparately(const std::vector<Operation*>& operations, Exception& error) {
    State& s = *state_;
    for (Operation* operation : operations) operation->status = Operation::NotSent;
    // Within a batch a later change names a new entity by its creation's Content-ID ("$5");
    // on its own it has to name the entity by the address the service gave it.
    std::vector<const Operation*> created;
    for (size_t i = 0; i < operations.size(); ++i) {
        Operation& operation = *operations[i];
        for (const Operation* creation : created) {
            const std::u16string reference = creation->reference();
            if (!namesReference(operation.path, reference) || !creation->entity) continue;
            const std::u16string address = creation->entity->editLink();
            if (!address.empty() && address != reference)
                operation.path = address + operation.path.substr(reference.size());
        }
        HttpRequest request = compileRequest(operation);
        addDirectHeaders(request);
        request.textAsBytes = true;
        HttpResponse response;
        try {
            s.requestManager->execute(request, response);
        } catch (const Exception& failure) {
            // Nothing done yet: the failure is the save's. Otherwise what went before is done
            // and is accounted for; this change and the rest stay pending.
            if (i == 0) throw;
            error = failure;
            return;
        }
        takeAnswer(operation, response, error);
        if (!error.message.empty()) return;
        if (operation.type == OperationType::Create) created.push_back(&operation);
    }
}

void ObjectContext::addDirectHeaders(HttpRequest& request) const {
    const State& s = *state_;
    for (const std::u16string* name :
         {&Header::DataServiceVersion, &Header::MaxDataServiceVersion}) {
        if (auto found = s.defaultHeaders.find(*name); found != s.defaultHeaders.end()) {
            request.headers.emplace(found->first, found->second);
        }
    }
    // A media resource may live at another origin (its edit-media link names it); neither the
    // host's headers nor the context's credentials go there, as after a redirect.
    if (!goesToService(request.line, getEnv(EnvKey::ServiceUrl))) return;
    for (const auto& [name, value] : s.outerInfo()) request.headers[name] = value;
}

void ObjectContext::executeDirect(HttpRequest& request, HttpResponse& response) {
    State& s = *state_;
    if (!s.initialized || !s.requestManager) throw Exception(Text::NotInitialised);
    addDirectHeaders(request);
    s.requestManager->execute(request, response);
    if (isDone(response.status)) return;
    Exception error;
    errorOf(s.responseParser.get(), response, Text::PartStatus, Unreadable::NameStatus, error);
    throw error;
}

void ObjectContext::saveChanges() {
    State& s = *state_;
    Exception error;
    std::vector<Operation*> operations(s.pendingOperations.begin(), s.pendingOperations.end());
    executeOperations(operations, error);
    // The service has answered: the operations went, whatever the parts said, except what the
    // host could not do again otherwise: a creation that did not succeed keeps its entity added
    // (with every change recorded on it), and a change refused for a stale version (412) stays
    // for a retry after the entity was read again. A result no one can take any more (a saved
    // call's free value) goes with its operation.
    std::vector<const Operation*> keptCreations;
    std::list<Operation*> kept;
    for (Operation* operation : operations) {
        if (operation->result && operation->result->isFree()) {
            delete operation->result;
            operation->result = nullptr;
        }
        bool keep = operation->status == 412 || operation->status == Operation::NotSent ||
                    (operation->type == OperationType::Create && !isDone(operation->status));
        for (const Operation* creation : keptCreations) {
            keep = keep || refersTo(*operation, *creation);
        }
        if (!keep) continue;
        if (operation->type == OperationType::Create) keptCreations.push_back(operation);
        kept.push_back(operation);
    }
    for (auto it = s.pendingOperations.begin(); it != s.pendingOperations.end();) {
        if (std::find(kept.begin(), kept.end(), *it) != kept.end()) {
            ++it;
            continue;
        }
        forgetChangesOf(**it);
        delete *it;
        it = s.pendingOperations.erase(it);
    }
    if (!error.message.empty()) throw error;
}

void ObjectContext::deleteObject(OObject& handle) {
    ODataObject* value = handle.value();
    // A second DELETE of one entity would fail on the service and, in a change set, take the
    // whole save with it.
    if (!value || isDeleted(value)) return;
    if (Operation* creation = creationOf(value)) {
        // The service never saw the entity: its creation and everything recorded on it go, and
        // nothing is sent.
        dropCreation(*creation);
    } else if (value->kind() == ValueKind::Entity) {
        std::u16string path = value->editLink();
        // An empty path would delete the service root; the id may name another host.
        if (path.empty()) {
            throw std::logic_error(
                "ODataContext::DeleteObject: the entity has no address on its service (no edit "
                "link, and its id lies outside the service root), so it cannot be deleted");
        }
        auto* deletion = new Operation(nullptr, OperationType::Delete, std::move(path), nullptr);
        deletion->entity = value;
        addOperation(deletion);
    }
    // Tracked entities live as long as the context, so their address names them safely. A
    // dropped creation counts too: a change recorded later would name a creation never sent.
    if (value->context() == this && value->kind() == ValueKind::Entity) {
        state_->deleted.insert(value);
    }
    discardObject(handle);
}

bool ObjectContext::isDeleted(const ODataObject* value) const {
    return state_->deleted.count(value) != 0;
}

// ---- creating ----

ODataObject* ObjectContext::createObject(const std::u16string& entitySetName) {
    State& s = *state_;
    auto type = s.schema.entityTypesBySet.find(entitySetName);
    if (type == s.schema.entityTypesBySet.end()) return nullptr;
    const ObjectClass* entityClass = classByName(type->second);
    if (!entityClass || !entityClass->isEntity()) return nullptr;
    auto creation =
        std::make_unique<Operation>(nullptr, OperationType::Create, entitySetName, this);
    // Until the answer gives it its own, the new entity is named by its creation's Content-ID,
    // so that changes recorded on it address it inside the same change set.
    const std::u16string reference = creation->reference();
    ODataObject* value = findOrCreateObject(entityClass, reference);
    if (!value) return nullptr;
    value->setEditLink(reference);
    creation->addArgument(CreateArgument, value);
    creation->entity = value;
    s.pendingOperations.push_back(creation.release());
    return value;
}

Operation* ObjectContext::creationOf(const ODataObject* value) const {
    return creationOfValue(state_->pendingOperations, value);
}

void ObjectContext::dropCreation(const Operation& creation) {
    auto& pending = state_->pendingOperations;
    const ODataObject* value = creation.entity;
    for (Operation* operation : pending) {
        std::erase_if(operation->bindings,
                      [value](const auto& binding) { return binding.second == value; });
    }
    // Collected first: refersTo reads the creation, which goes too.
    std::vector<Operation*> dropped;
    for (Operation* operation : pending) {
        if (refersTo(*operation, creation)) dropped.push_back(operation);
    }
    for (Operation* operation : dropped) {
        pending.remove(operation);
        forgetChangesOf(*operation);
        delete operation;
    }
}

void ObjectContext::fillCreated(Operation& creation, const HttpResponse& response) {
    State& s = *state_;
    ODataObject* value = creation.entity;
    if (!value) return;
    // A 201 carries the entry as the service stored it: keys it assigned, computed values, its
    // identity and edit link. A 204 (return-no-content) leaves the host's values as they are
    // and names the entity in its Location only.
    const bool withBody =
        !response.body.empty() || (response.rawBody && !response.rawBody->empty());
    // What the host set went out with the creation; the service's answer is now the truth, so
    // the read must not keep the host's texts (a service may normalise them).
    value->forgetChanges();
    if (withBody) s.responseParser->parse(response, value, value->objectClass());
    if (value->identity() == creation.reference()) {
        if (const std::u16string* location = findHeader(response.headers, LocationHeader)) {
            value->setIdentity(*location);
            value->setContext(this);
            value->setEditLink(relativeToRoot(*location, getEnv(EnvKey::ServiceUrl)));
        }
    }
    noteConcurrencyToken(creation, response);
}

void ObjectContext::noteConcurrencyToken(const Operation& operation, const HttpResponse& response) {
    const ODataObject* subject = operation.subject();
    if (!subject) return;
    if (operation.type == OperationType::Delete) {
        setETag(subject->identity(), u"");
        return;
    }
    // A single entity's answer carries its new version in the ETag header; an answer without
    // one (a 204 to an update from a service without tokens) leaves what the entry said.
    if (const std::u16string* tag = findHeader(response.headers, ETagHeader)) {
        setETag(subject->identity(), *tag);
    }
}

void ObjectContext::updateByMerge(const ODataObject* value) {
    if (value) state_->mergedEntities.insert(value);
}

bool ObjectContext::updatesByMerge(const ODataObject* value) const {
    return state_->mergedEntities.count(value) != 0;
}

void ObjectContext::setETag(const std::u16string& identity, const std::u16string& etag) {
    if (identity.empty()) return;
    if (etag.empty()) {
        state_->etags.erase(identity);
    } else {
        state_->etags[identity] = etag;
    }
}

std::u16string ObjectContext::etagOf(const std::u16string& identity) const {
    auto found = state_->etags.find(identity);
    return found == state_->etags.end() ? std::u16string() : found->second;
}

// ---- registry ----

ODataObject* ObjectContext::findOrCreateObject(const ObjectClass* objectClass,
                                               const std::u16string& identity) {
    State& s = *state_;
    // The identity is hashed once: the lookup and the registration share it.
    uint64_t hash = 0;
    if (!identity.empty()) {
        hash = TextStore::hashUnits(identity);
        if (ODataObject* found = s.tracked.find(identity, hash)) return found;
    }
    if (!objectClass) return nullptr;
    std::unique_ptr<ODataObject> value(ODataObject::create(objectClass));
    if (identity.empty()) {
        const std::u16string fresh = newGuidText();
        value->setIdentity(fresh);
        hash = TextStore::hashUnits(fresh);
    } else {
        value->setIdentity(identity);
    }
    s.tracked.add(value.get(), hash);
    value->setContextField(this);
    return value.release();
}

// attachObject registers a value under the identity it has now; a value registered before
// leaves its old entry first. When another value already holds that identity, that one stays
// the value the identity finds.
void ObjectContext::attachObject(ODataObject* value) {
    if (!value) return;
    State& s = *state_;
    s.tracked.remove(value);
    s.tracked.add(value, value->identityHash());
}

void ObjectContext::detachObject(ODataObject* value) {
    state_->tracked.remove(value);
}

void ObjectContext::discardObject(OObject& handle) {
    State& s = *state_;
    ODataObject* value = handle.value();
    if (!s.tracked.remove(value)) return;
    // Handles, collections and results may still point at the entity: keep it (unregistered,
    // still belonging to this context) until the context goes.
    s.retire(value);
}

size_t ObjectContext::trackedCount() const {
    return state_->tracked.size();
}

size_t ObjectContext::discardedCount() const {
    return state_->discarded.size();
}

bool ObjectContext::isTracked(const ODataObject* value) const {
    return value && value->context() == this && state_->tracked.contains(value);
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

ObjectContext* contextOf(const ODataObject& value) {
    // The object context is the only registry of tracked values.
    return static_cast<ObjectContext*>(value.context());
}

}  // namespace OData
