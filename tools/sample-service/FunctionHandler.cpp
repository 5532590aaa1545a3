// The handler of function imports: arguments from the query string, the call with the data
// locked, and the answer in the shape the function declares.
#include <map>
#include <optional>

#include "Expression.h"
#include "Request.h"
#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

using namespace Wire;

namespace {

// Turns one query-string value into the declared type, trying in order a plain null, an exact type
// match and a numeric conversion; whatever is left ends in the 400 at the bottom. For an
// Edm.Double parameter, an integer literal 5 is written as payload text and read back as a Double.
Value argument(const FunctionParameter& p, const std::string& text) {
    auto literal = Expression::literal(text);
    if (!literal)
        throw badRequest("Bad Request - Error in query syntax: '" + text +
                         "' is not a valid value for the parameter '" + p.name + "'.");
    // The null literal has no useful type of its own, so it takes the parameter's.
    if (literal->null && text == "null") return Value::nullOf(p.type);
    Value v = *literal;
    if (v.type == p.type) return v;
    // Numbers widen; a number written without suffix may stand for any wider numeric type.
    if (isNumeric(v.type) && isNumeric(p.type)) {
        // Both directions between integer types are tried here, and fromPayloadText decides
        // whether the digits suit p.type. A fractional type given for an integer parameter matches
        // neither branch and is refused.
        if (isIntegral(p.type) && isIntegral(v.type)) {
            auto checked = fromPayloadText(p.type, toPayloadText(v));
            if (checked) return *checked;
        } else if (!isIntegral(p.type)) {
            // Binary floating point cannot hold most decimal fractions exactly, so it is refused
            // for a Decimal, while integer literals still convert.
            if (p.type == EdmType::Decimal &&
                (v.type == EdmType::Double || v.type == EdmType::Single))
                throw badRequest("The parameter '" + p.name + "' is an Edm.Decimal; '" + text +
                                 "' is a floating-point literal.");
            auto checked = fromPayloadText(p.type, toPayloadText(v));
            if (checked) return *checked;
        }
    }
    throw badRequest("Bad Request - Error in query syntax: the parameter '" + p.name +
                     "' is of type " + edmTypeName(p.type) + "; '" + text + "' is not.");
}

}  // namespace

// Runs every check on the request before the store is copied or the handler called, so a refused
// call changes nothing.
ServiceResponse callFunction(Request& req, const Target& t) {
    const FunctionImport& f = *t.function;
    if (req.request.method != f.httpMethod)
        throw ServiceError(
            405, "The function import '" + f.name + "' must be called with " + f.httpMethod + ".");
    for (const auto& [name, value] : req.query.system)
        if (name != "$format")
            throw badRequest("Query option " + name +
                             " cannot be applied to the function import '" + f.name + "'.");
    // Each declared parameter gets an entry, a typed null if omitted, which lets handlers look
    // names up with at(). Custom options that match no parameter are ignored.
    std::map<std::string, Value> args;
    for (const auto& p : f.parameters) {
        auto it = req.query.custom.find(p.name);
        args[p.name] =
            it == req.query.custom.end() ? Value::nullOf(p.type) : argument(p, it->second);
    }
    if (!req.scope.session) throw ServiceError(500, "No session.");
    // The arguments are copied into the call, but the store, session and cookie list are
    // references, so a handler works on the live data.
    FunctionCall call{args, req.store, req.model, *req.scope.session, req.scope.setCookies};
    // A handler that fails half-way must not leave half its changes behind. GET functions
    // only read, so only POST ones pay for the copy.
    std::optional<Store> before;
    if (f.httpMethod != "GET") before = req.store;
    FunctionResult result;
    try {
        result = f.handler(call);
    } catch (...) {
        // Only the store is put back; the bare throw then passes the same exception on, keeping
        // its status and message.
        if (before) req.store = std::move(*before);
        throw;
    }
    switch (f.shape) {
        case ResultShape::None:
            return req.answer(204, nullptr, "");
        case ResultShape::Primitive:
        case ResultShape::Complex: {
            // Must come before front(), which is undefined on an empty vector. The collection
            // shapes need no such test, as an empty list is a valid answer.
            if (result.values.empty())
                throw ServiceError(500, "The function '" + f.name + "' gave no result.");
            Property p{f.name, f.shape == ResultShape::Complex ? EdmType::Complex : f.returnType,
                       true, f.complex, ""};
            return req.answer(200, kTypeXml, writeProperty(f.name, p, result.values.front()));
        }
        case ResultShape::PrimitiveCollection:
        case ResultShape::ComplexCollection:
            return req.answer(
                200, kTypeXml,
                writeCollection(
                    f.name,
                    f.shape == ResultShape::ComplexCollection ? EdmType::Complex : f.returnType,
                    f.complex, result.values));
        // A single entity without a key is a 404, whereas an EntityCollection without keys gives
        // an empty feed with status 200. In both cases entitySet must name a set of the model.
        case ResultShape::Entity: {
            const EntitySet& set = *req.model.entitySet(f.entitySet);
            if (result.keys.empty()) throw notFound(f.name);
            return req.answer(200, kTypeEntry,
                              writeEntry(req.ctx, set, req.entity(set, result.keys.front(), f.name),
                                         Selection{}, ExpandNode{}));
        }
        case ResultShape::EntityCollection: {
            const EntitySet& set = *req.model.entitySet(f.entitySet);
            FeedPage feed;
            feed.title = f.name;
            feed.path = f.name;
            feed.set = &set;
            // The feed keeps the order in which the handler pushed its keys, and holds pointers to
            // the entities, not copies.
            for (int k : result.keys) feed.entries.push_back(&req.entity(set, k, f.name));
            return req.answer(200, kTypeFeed, writeFeed(req.ctx, feed, Selection{}, ExpandNode{}));
        }
    }
    return req.answer(204, nullptr, "");
}

}  // namespace Sample
