/*
 * Keeps the function imports in a table searched by name, and fills it with the sample functions,
 * each a declaration plus a lambda that does the work. callFunction uses the declaration to check
 * the HTTP method, convert arguments and choose the answer's format, so a handler must fill values
 * or keys to match its shape. Handlers read arguments through arg and find columns through
 * propertyIndex, because entity values are stored by position. Many lambdas capture the model by
 * reference, so it must outlive the table. POST handlers edit the store in place and rely on
 * callFunction to restore it if they throw.
 */
#include "Functions.h"

#include <cmath>
#include <set>

#include "ServiceError.h"
#include "WireNames.h"

namespace Sample {

// Complex types get the namespace prefix here, while entityTypeName is used as it stands and must
// already be qualified. complexName is built before the switch because two shapes share it, and
// stays empty when complex is null.
std::string FunctionImport::returnTypeText() const {
    const std::string complexName =
        complex ? std::string(Wire::kModelNamespace) + "." + complex->name : "";
    switch (shape) {
        case ResultShape::None:
            return "";
        case ResultShape::Primitive:
            return edmTypeName(returnType);
        case ResultShape::Complex:
            return complexName;
        case ResultShape::PrimitiveCollection:
            return "Collection(" + edmTypeName(returnType) + ")";
        case ResultShape::ComplexCollection:
            return "Collection(" + complexName + ")";
        case ResultShape::Entity:
            return entityTypeName;
        case ResultShape::EntityCollection:
            return "Collection(" + entityTypeName + ")";
    }
    return "";
}

// Names stay unique: registering a name again replaces the earlier function at its old position,
// so the order seen through all() does not change.
void FunctionTable::registerFunction(FunctionImport function) {
    for (auto& f : functions_)
        if (f.name == function.name) {
            f = std::move(function);
            return;
        }
    functions_.push_back(std::move(function));
}

// Returns a pointer into the vector, or null for an unknown name. A later registerFunction may
// reallocate the vector and leave the pointer dangling, so don't keep it across registrations. The
// name must match exactly, including case.
const FunctionImport* FunctionTable::find(const std::string& name) const {
    for (const auto& f : functions_)
        if (f.name == name) return &f;
    return nullptr;
}

namespace {

// The name must be one the function declares, since at() throws std::out_of_range, not a
// ServiceError, for any other. The reference points into the call's arguments and lives as long as
// they do.
const Value& arg(const FunctionCall& call, const std::string& name) {
    const Value& v = call.arguments.at(name);
    // callFunction stores a null for an omitted parameter, so this one test covers both a missing
    // value and an explicit null.
    if (v.null) throw badRequest("The parameter '" + name + "' is required.");
    return v;
}

// Both names must exist in the model, because callers use the result directly as an index into an
// entity's values.
int propertyIndex(const Model& model, const char* set, const char* property) {
    return model.entitySet(set)->type->indexOf(property);
}

}  // namespace

// The address type and the product type name are looked up once, at registration, so the model
// must hold them before this runs. Property positions are looked up later, within each call.
void registerSampleFunctions(FunctionTable& table, const Model& model) {
    const ComplexType* address = model.complexType("Address");
    const std::string productType = model.entitySet("Products")->type->fullName();
    // Stamps the product type name on a row, so it suits only functions whose entitySet is
    // Products.
    auto entityFunction = [&](FunctionImport f) {
        f.entityTypeName = productType;
        return f;
    };

    // ---- GET: read-only calls, one per result shape ----
    table.registerFunction({.name = "ProductCount",
                            .httpMethod = "GET",
                            .shape = ResultShape::Primitive,
                            .returnType = EdmType::Int32,
                            .handler = [](FunctionCall& c) {
                                FunctionResult r;
                                // The row count is a size_t, so it is narrowed to fit the declared
                                // Edm.Int32.
                                r.values.push_back(Value::ofInt32(static_cast<std::int32_t>(
                                    c.store.sets.at("Products").rows.size())));
                                return r;
                            }});
    // The echo functions return the parsed argument itself, so the answer shows a value after both
    // literal parsing and payload writing. Leaving the argument out gives a 400 from arg.
    table.registerFunction({.name = "EchoString",
                            .httpMethod = "GET",
                            .parameters = {{"text", EdmType::String}},
                            .shape = ResultShape::Primitive,
                            .returnType = EdmType::String,
                            .handler = [](FunctionCall& c) {
                                FunctionResult r;
                                r.values.push_back(arg(c, "text"));
                                return r;
                            }});
    table.registerFunction({.name = "EchoDateTime",
                            .httpMethod = "GET",
                            .parameters = {{"value", EdmType::DateTime}},
                            .shape = ResultShape::Primitive,
                            .returnType = EdmType::DateTime,
                            .handler = [](FunctionCall& c) {
                                FunctionResult r;
                                r.values.push_back(arg(c, "value"));
                                return r;
                            }});
    // The small integer types, whose literal is the bare number like Edm.Int32's.
    for (const auto& [name, type] :
         {std::pair{"EchoInt16", EdmType::Int16}, std::pair{"EchoByte", EdmType::Byte}}) {
        // callFunction has already converted the number to the declared type when the handler
        // runs, so the same handler body serves both types.
        table.registerFunction({.name = name,
                                .httpMethod = "GET",
                                .parameters = {{"value", type}},
                                .shape = ResultShape::Primitive,
                                .returnType = type,
                                .handler = [](FunctionCall& c) {
                                    FunctionResult r;
                                    r.values.push_back(arg(c, "value"));
                                    return r;
                                }});
    }
    table.registerFunction({.name = "CategoryNames",
                            .httpMethod = "GET",
                            .shape = ResultShape::PrimitiveCollection,
                            .returnType = EdmType::String,
                            .handler = [&model](FunctionCall& c) {
                                FunctionResult r;
                                // The column is looked up once, before the loop. Every row then
                                // gives one item, including repeated or null names.
                                const int name = propertyIndex(model, "Categories", "Name");
                                for (const auto& [k, e] : c.store.sets.at("Categories").rows)
                                    r.values.push_back(e.values[static_cast<std::size_t>(name)]);
                                return r;
                            }});
    table.registerFunction(
        {.name = "SupplierAddress",
         .httpMethod = "GET",
         .parameters = {{"supplierID", EdmType::Int32}},
         .shape = ResultShape::Complex,
         .returnType = EdmType::Complex,
         .complex = address,
         .handler = [&model](FunctionCall& c) {
             const Value& id = arg(c, "supplierID");
             // The parameter is declared Edm.Int32, so the value in the 64-bit integer field is of
             // that type when it is cast to int.
             const Entity* s = c.store.find("Suppliers", static_cast<int>(id.integer));
             // An id with no supplier is a 404 naming the entity, for example Suppliers(7) when
             // supplierID is 7.
             if (!s) throw notFound("Suppliers(" + std::to_string(id.integer) + ")");
             FunctionResult r;
             r.values.push_back(
                 s->values[static_cast<std::size_t>(propertyIndex(model, "Suppliers", "Address"))]);
             return r;
         }});
    table.registerFunction({.name = "AddressesByCountry",
                            .httpMethod = "GET",
                            .parameters = {{"country", EdmType::String}},
                            .shape = ResultShape::ComplexCollection,
                            .returnType = EdmType::Complex,
                            .complex = address,
                            .handler = [&model, address](FunctionCall& c) {
                                const std::string country = arg(c, "country").text;
                                const int a = propertyIndex(model, "Suppliers", "Address");
                                // Fields of a complex value are stored by position too, so the
                                // index comes from the address type and not from the supplier
                                // type.
                                const auto countryField =
                                    static_cast<std::size_t>(address->indexOf("Country"));
                                FunctionResult r;
                                for (const auto& [k, e] : c.store.sets.at("Suppliers").rows) {
                                    const Value& v = e.values[static_cast<std::size_t>(a)];
                                    // The null tests must come first, as they stop the evaluation
                                    // before the fields of a null address or the text of a null
                                    // country are read. The comparison is case-sensitive.
                                    if (!v.null && !v.fields[countryField].null &&
                                        v.fields[countryField].text == country)
                                        r.values.push_back(v);
                                }
                                return r;
                            }});
    table.registerFunction(entityFunction(
        {.name = "ProductsByRating",
         .httpMethod = "GET",
         .parameters = {{"rating", EdmType::Int32}},
         .shape = ResultShape::EntityCollection,
         .returnType = EdmType::Complex,
         .entitySet = "Products",
         .handler = [&model](FunctionCall& c) {
             const std::int64_t rating = arg(c, "rating").integer;
             const auto i = static_cast<std::size_t>(propertyIndex(model, "Products", "Rating"));
             FunctionResult r;
             // Only keys are collected; callFunction fetches the entities from them when it writes
             // the feed.
             for (const auto& [k, e] : c.store.sets.at("Products").rows)
                 if (e.values[i].integer == rating) r.keys.push_back(k);
             return r;
         }}));
    table.registerFunction(entityFunction(
        {.name = "MostExpensiveProduct",
         .httpMethod = "GET",
         .shape = ResultShape::Entity,
         .returnType = EdmType::Complex,
         .entitySet = "Products",
         .handler = [&model](FunctionCall& c) {
             const auto i = static_cast<std::size_t>(propertyIndex(model, "Products", "Price"));
             FunctionResult r;
             const Entity* best = nullptr;
             // The strict comparison keeps the first of several equal prices: with 10, 25 and 25
             // in row order, the second row wins. The null test on best lets the first row in
             // without a comparison.
             for (const auto& [k, e] : c.store.sets.at("Products").rows)
                 if (!best || compareValues(e.values[i], best->values[i]) > 0) best = &e;
             // With no products best is still null, so this must come before its key is read.
             if (!best) throw notFound("MostExpensiveProduct");
             r.keys.push_back(best->key);
             return r;
         }}));
    table.registerFunction(
        {.name = "FailWithError",
         .httpMethod = "GET",
         .shape = ResultShape::Primitive,
         .returnType = EdmType::String,
         .handler = [](FunctionCall&) -> FunctionResult {
             // The lambda spells out its return type because a body that only throws would be
             // deduced as void, which does not convert to the handler's FunctionResult.
             throw ServiceError(500, "The operation failed on purpose.", "1001")
                 .withInner({"The sample service was asked to fail.", "Sample.DeliberateFailure",
                             "   at Sample.Functions.FailWithError()\r\n"
                             "   at Sample.Service.callFunction(FunctionImport)\r\n"
                             "   at Sample.Service.dispatch(Request)"});
         }});

    // ---- POST: calls with an effect, one per result shape ----
    table.registerFunction(
        {.name = "RaisePrices",
         .httpMethod = "POST",
         .parameters = {{"categoryID", EdmType::Int32}, {"percent", EdmType::Int32}},
         .shape = ResultShape::Primitive,
         .returnType = EdmType::Int32,
         .handler = [&model](FunctionCall& c) {
             const std::int64_t category = arg(c, "categoryID").integer;
             const std::int64_t percent = arg(c, "percent").integer;
             // The limits keep the factor 100 + percent between 0 and 1100, so a price can drop to
             // zero or grow elevenfold but cannot change sign.
             if (percent < -100 || percent > 1000)
                 throw badRequest("The parameter 'percent' must be between -100 and 1000.");
             const auto price = static_cast<std::size_t>(propertyIndex(model, "Products", "Price"));
             std::int32_t changed = 0;
             // Rows change one by one, so a refusal at a later product leaves earlier ones already
             // raised until callFunction restores its copy of the store.
             for (auto& [k, e] : c.store.sets.at("Products").rows) {
                 // A product without a category has an empty optional here, which never equals one
                 // holding a number, so it is skipped. A category that matches nothing gives a
                 // count of 0, not a 404.
                 if (e.links["Category"] != std::optional<int>(static_cast<int>(category)))
                     continue;
                 Value& v = e.values[price];
                 // Price is Decimal(18,2): refuse what would not fit.
                 if (std::fabs(v.decimal.toLongDouble() * (100 + percent) / 100.0L) >= 1e16L)
                     throw badRequest("The new price of product " + std::to_string(k) +
                                      " would not fit Decimal(18,2).");
                 // The scale of 2 matches the property. A price of 20.00 with percent 10 becomes
                 // 20 * 110 / 100 = 22.00.
                 v.decimal = Decimal::fromLongDouble(
                     v.decimal.toLongDouble() * (100 + percent) / 100.0L, 2);
                 // Counts the products matched, so a percent of 0 still counts them although their
                 // prices stay the same.
                 ++changed;
             }
             FunctionResult r;
             r.values.push_back(Value::ofInt32(changed));
             return r;
         }});
    table.registerFunction(
        {.name = "RelocateSupplier",
         .httpMethod = "POST",
         .parameters = {{"supplierID", EdmType::Int32}, {"city", EdmType::String}},
         .shape = ResultShape::Complex,
         .returnType = EdmType::Complex,
         .complex = address,
         .handler = [&model, address](FunctionCall& c) {
             const Value& id = arg(c, "supplierID");
             Entity* s = c.store.find("Suppliers", static_cast<int>(id.integer));
             if (!s) throw notFound("Suppliers(" + std::to_string(id.integer) + ")");
             // This must be a reference: the edit below has to reach the stored supplier, not a
             // copy.
             Value& a =
                 s->values[static_cast<std::size_t>(propertyIndex(model, "Suppliers", "Address"))];
             // The city is read only after the supplier is found, so an unknown supplier gives a
             // 404 even when the city is missing too. The other address fields stay as they were.
             a.fields[static_cast<std::size_t>(address->indexOf("City"))] = arg(c, "city");
             FunctionResult r;
             // Copied after the edit, so the answer shows the new city.
             r.values.push_back(a);
             return r;
         }});
    table.registerFunction({.name = "DiscontinueProducts",
                            .httpMethod = "POST",
                            .parameters = {{"releasedBefore", EdmType::DateTime}},
                            .shape = ResultShape::PrimitiveCollection,
                            .returnType = EdmType::String,
                            .handler = [&model](FunctionCall& c) {
                                // This refers to the call's arguments, which the loop does not
                                // touch, so it stays valid while the products are changed.
                                const Value& before = arg(c, "releasedBefore");
                                const EntityType& t = *model.entitySet("Products")->type;
                                const auto released =
                                    static_cast<std::size_t>(t.indexOf("ReleaseDate"));
                                const auto discontinued =
                                    static_cast<std::size_t>(t.indexOf("DiscontinuedDate"));
                                const auto name = static_cast<std::size_t>(t.indexOf("Name"));
                                FunctionResult r;
                                for (auto& [k, e] : c.store.sets.at("Products").rows) {
                                    // Products that already have a discontinued date keep it and
                                    // are left out of the answer. Repeating the same call
                                    // therefore returns an empty list.
                                    if (!e.values[discontinued].null) continue;
                                    // A product released exactly at the given moment is not
                                    // selected; only strictly earlier ones are.
                                    if (compareValues(e.values[released], before) >= 0) continue;
                                    // The date stored is the cutoff from the request, not the
                                    // current time.
                                    e.values[discontinued] = before;
                                    r.values.push_back(e.values[name]);
                                }
                                return r;
                            }});
    table.registerFunction({.name = "SupplierAddresses",
                            .httpMethod = "POST",
                            .shape = ResultShape::ComplexCollection,
                            .returnType = EdmType::Complex,
                            .complex = address,
                            .handler = [&model](FunctionCall& c) {
                                // Although called by POST, this handler changes nothing. It
                                // returns one item per supplier, null addresses included, whereas
                                // AddressesByCountry leaves those out.
                                const auto a = static_cast<std::size_t>(
                                    propertyIndex(model, "Suppliers", "Address"));
                                FunctionResult r;
                                for (const auto& [k, e] : c.store.sets.at("Suppliers").rows)
                                    r.values.push_back(e.values[a]);
                                return r;
                            }});
    table.registerFunction(entityFunction(
        {.name = "PromoteProducts",
         .httpMethod = "POST",
         .parameters = {{"minimumRating", EdmType::Int32}},
         .shape = ResultShape::EntityCollection,
         .returnType = EdmType::Complex,
         .entitySet = "Products",
         .handler = [&model](FunctionCall& c) {
             const std::int64_t minimum = arg(c, "minimumRating").integer;
             const auto rating =
                 static_cast<std::size_t>(propertyIndex(model, "Products", "Rating"));
             FunctionResult r;
             for (auto& [k, e] : c.store.sets.at("Products").rows) {
                 // Only products below the minimum are raised and returned. With ratings 2, 3 and
                 // 5 and a minimum of 3, the first becomes 3 and is the only one in the feed.
                 if (e.values[rating].integer >= minimum) continue;
                 e.values[rating].integer = minimum;
                 // The key is enough, because callFunction looks the entity up after the handler
                 // returns and so writes the new rating.
                 r.keys.push_back(k);
             }
             return r;
         }}));
    table.registerFunction({.name = "ResetData",
                            .httpMethod = "POST",
                            .shape = ResultShape::None,
                            .handler = [&model](FunctionCall& c) {
                                // Assigning through the reference empties the service's own store,
                                // and seeding then starts from nothing, so no earlier entity
                                // survives. Pointers to old entities must not be used after this.
                                // If seeding throws, callFunction puts the previous data back.
                                c.store = Store{};
                                seedSampleData(model, c.store);
                                // The None shape ignores the result, so an empty one is enough and
                                // the answer is a 204.
                                return FunctionResult{};
                            }});
}

}  // namespace Sample
