/*
 * Turns one request into one response. Service::execute calls dispatch, which builds a Request for
 * the call, and answerChecked takes it through version checks, query parsing and path resolution
 * before a handler picked by target kind and method runs. Failures travel back as ServiceError
 * exceptions: dispatch adds a trace to refused changes and renders them, and execute handles what
 * gets past it. Batches and function imports leave this path before the handler table is
 * consulted. What answerChecked stores on the Request before a failure is still there when
 * dispatch writes the error.
 */
#include "Service.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "AtomWriter.h"
#include "Batch.h"
#include "Request.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

// Replaces the value of the first entry whose name matches without regard to case, keeping the
// spelling and position it was added with. If add stored the same name twice, the later entry
// stays, but find and get no longer reach past the first.
void Headers::set(const std::string& name, std::string value) {
    for (auto& [n, v] : items_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            v = std::move(value);
            return;
        }
    add(name, std::move(value));
}

// The pointer refers into items_, so a later add can invalidate it when the vector grows. Null
// means absent, which get cannot tell from a header with an empty value.
const std::string* Headers::find(const std::string& name) const {
    for (const auto& [n, v] : items_)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return &v;
    return nullptr;
}

// Decodes in a single pass, so decoded characters are not examined again: "%2B" gives 2 * 16 + 11
// = 43, a plus sign that stays a plus even when plusIsSpace is set. The result is raw bytes; a
// multi-byte character arrives as several escapes, and its encoding is not checked here.
std::string percentDecode(std::string_view t, bool plusIsSpace) {
    std::string out;
    out.reserve(t.size());
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%') {
            // The length test comes first so that the two digits are read only when both exist.
            // "%4" at the end of the text and "%G1" are both refused with 400.
            if (i + 2 >= t.size() + 0 || hex(t[i + 1]) < 0 || hex(t[i + 2]) < 0)
                throw badRequest("The request URI holds an invalid percent-encoding.");
            out += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
            i += 2;
        } else if (t[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += t[i];
        }
    }
    return out;
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        default:
            return "Unknown";
    }
}

namespace {

// gmtime_r fills the local tm instead of a shared static one, so threads do not disturb each
// other. The trailing Z is literal text and is right only because the time is UTC.
std::string utcNow() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

ServiceResponse getServiceDocument(Request& req, const Target&) {
    return req.answer(200, kTypeXml, writeServiceDocument(req.ctx));
}

ServiceResponse getMetadata(Request& req, const Target&) {
    return req.answer(200, kTypeXml, writeMetadata(req.model, req.functions));
}

// Only get is filled in, so every other method on these two resources meets a null pointer in
// answerMethod and ends as 405.
const ResourceHandler kServiceDocumentHandler{.get = getServiceDocument};
const ResourceHandler kMetadataHandler{.get = getMetadata};

const ResourceHandler& handlerFor(Target::Kind kind) {
    static const ResourceHandler kNone{};
    switch (kind) {
        case Target::Kind::ServiceDoc:
            return kServiceDocumentHandler;
        case Target::Kind::Metadata:
            return kMetadataHandler;
        case Target::Kind::Collection:
            return kCollectionHandler;
        case Target::Kind::Count:
            return kCountHandler;
        case Target::Kind::Entity:
            return kEntityHandler;
        case Target::Kind::Property:
            return kPropertyHandler;
        case Target::Kind::PropertyValue:
            return kPropertyValueHandler;
        case Target::Kind::Media:
            return kMediaHandler;
        case Target::Kind::Links:
            return kLinksHandler;
        // answerChecked deals with these two kinds before it reaches the table. The switch has no
        // default, which lets a compiler warn when a new kind is left out.
        case Target::Kind::Batch:
        case Target::Kind::Function:
            break;
    }
    return kNone;
}

// answerMethod hands the request to its resource's handler; a method the resource does not
// answer is refused as it always was, by method.
ServiceResponse answerMethod(Request& req, const Target& t) {
    const ResourceHandler& handler = handlerFor(t.kind);
    const std::string& m = req.request.method;
    if (m == "GET") {
        if (!handler.get) throw ServiceError(405, "GET is not allowed on this resource.");
        return handler.get(req, t);
    }
    if (m == "POST") {
        if (!handler.post)
            throw ServiceError(
                405,
                "POST is allowed only on entity sets, collections of links, functions and $batch.");
        return handler.post(req, t);
    }
    if (m == "PUT" || m == "MERGE" || m == "PATCH") {
        if (!handler.put)
            throw ServiceError(405, "The method '" + m + "' is not allowed on this resource.");
        // PUT passes merge as false; MERGE and PATCH both pass true and are treated alike.
        return handler.put(req, t, m != "PUT");
    }
    if (m == "DELETE") {
        if (!handler.remove) throw ServiceError(405, "DELETE is not allowed on this resource.");
        return handler.remove(req, t);
    }
    throw ServiceError(405, "The method '" + m + "' is not allowed here.");
}

ServiceResponse answerChecked(Service& service, Request& req) {
    req.checkVersions();
    std::string target = req.request.target;
    // The split happens while the target is still encoded, so a "%3F" inside the path is not taken
    // for the start of the query. "Products(1)?$select=Name" gives the path "Products(1)" and the
    // query "$select=Name"; without a question mark qpos is npos and substr returns the whole
    // target.
    const auto qpos = target.find('?');
    std::string path = target.substr(0, qpos);
    req.query = parseQuery(qpos == std::string::npos ? std::string_view()
                                                     : std::string_view(target).substr(qpos + 1));
    // A leading "$n" has to become a real path first, because resolve works on the path that
    // results.
    path = req.resolveContentId(path);
    const Target t = req.resolve(path);
    // A batch is answered before checkOptions and the handler table, and its inBatch test keeps
    // batches from nesting.
    if (t.kind == Target::Kind::Batch) {
        if (req.request.method != "POST")
            throw ServiceError(405, "The $batch resource accepts only POST.");
        if (req.inBatch) throw badRequest("A $batch request cannot hold another $batch.");
        return handleBatch(service, req.request, req.scope);
    }
    req.checkOptions(t);
    const std::string& m = req.request.method;
    if (t.kind == Target::Kind::Function) return callFunction(req, t);
    // WCF answers Prefer on entity changes, failures included, and nowhere else.
    const std::string prefer = req.request.headers.get(kHeaderPrefer);
    // Stored on the request before the handler runs, so dispatch can still see it if the handler
    // throws. The comparison is exact: another spelling or an additional preference in the header
    // leaves it false. Functions have already returned above and keep the default of false.
    req.preferenceApplies = (prefer == "return-content" || prefer == "return-no-content") &&
                            m != "GET" && m != "DELETE" &&
                            (t.kind == Target::Kind::Collection || t.kind == Target::Kind::Entity);
    return answerMethod(req, t);
}

// withChangeTrace: a refused change carries an inner error with a stack trace, as WCF Data
// Services answers with verbose errors on, so a client can show where the save failed.
ServiceError withChangeTrace(const Request& req, const ServiceError& e) {
    // An inner error that is already set is kept, since it tells more than the generic trace built
    // here.
    if (e.hasInner() || req.request.method == "GET") return e;
    ServiceError out = e;
    // Caps the echoed target at 200 characters, so a very long URI does not swell the error
    // document.
    const std::string target =
        req.request.target.substr(0, std::min<std::size_t>(req.request.target.size(), 200));
    out.withInner({e.what(), "Sample.DataServiceException",
                   "   at Sample.Service." + req.request.method + "(" + target + ")\r\n" +
                       "   at Sample.Service.execute(ServiceRequest)\r\n" +
                       (req.inBatch ? "   at Sample.Batch.runChangeSet()"
                                    : "   at Sample.HttpFront.handle()")});
    return out;
}

}  // namespace

// With an empty code, ServiceError falls back to the status number, so 413 is also written as code
// "413".
ServiceResponse errorResponse(int status, const std::string& message, const std::string& code) {
    return fromError(ServiceError(status, message, code));
}

Service::Service(const Model& model, const FunctionTable& functions, ServiceOptions options)
    : model_(model), functions_(functions), options_(options) {
    // The members are built before this body runs, so the store is ready to be filled. The model
    // and the function table are held by reference and must outlive the service.
    seedSampleData(model_, store_);
}

ServiceResponse Service::execute(const ServiceRequest& request, RequestScope& scope) {
    try {
        return dispatch(request, scope);
    } catch (const ServiceError& e) {
        // dispatch answers the errors of answerChecked itself; this catches a ServiceError raised
        // outside its try block, such as while the Request is being built.
        return fromError(e);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler must stand before the general one
        // or memory exhaustion would be reported as 500.
        return errorResponse(413,
                             "The request needs more memory than this service grants one request.");
    } catch (const std::exception& e) {
        // Only a fault of this service lands here; say so instead of hiding it.
        return errorResponse(500, std::string("Internal error: ") + e.what());
    }
}

ServiceResponse Service::dispatch(const ServiceRequest& request, RequestScope& scope) {
    // The Request mostly holds references to the service, the incoming request and the scope, so
    // it must not outlive this call. The time is read once here and carried in ctx. Designated
    // initialisers must follow the order in which the fields are declared.
    Request req{.model = model_,
                .functions = functions_,
                .options = options_,
                .store = store_,
                .request = request,
                .scope = scope,
                .ctx = {model_, store_, scope.base, utcNow(), options_.navigationTitles},
                .inBatch = scope.inBatch};
    // req is declared outside the try so the handler below can still read its method, target and
    // preferenceApplies.
    try {
        return answerChecked(*this, req);
    } catch (const ServiceError& e) {
        ServiceResponse r = fromError(withChangeTrace(req, e));
        // Echoes the client's Prefer value on a failed change. A failure before answerChecked has
        // worked out the preference, such as a bad version or an unknown path, goes without this
        // header.
        if (req.preferenceApplies)
            r.headers.set(kHeaderPreferenceApplied, request.headers.get(kHeaderPrefer));
        return r;
    }
}

}  // namespace Sample
