// A test extension: one protected entity set and a login function, registered the way the
// single sign-on extension registers its calls. Built only into the test's own service binary.
#include "Extensions.h"
#include "ServiceError.h"
#include "Store.h"

namespace {

using namespace Sample;

// Runs when the extension is installed, not when it is registered. It adds the type, its set, a
// seeder for the first row and the login function to the model and table it is given.
void install(const std::map<std::string, std::string>& options, Model& model,
             FunctionTable& functions) {
    const std::string password =
        options.count("--test-password") ? options.at("--test-password") : "";
    EntityType secret{"Secret", "SecretID", {}, {}, false};
    secret.properties = {Property{"SecretID", EdmType::Int32, false, nullptr, ""},
                         Property{"Text", EdmType::String, false, nullptr, ""}};
    // The set and the seeder both keep this pointer, so the type must stay in place as long as the
    // model is used. secret is moved from and must not be read afterwards.
    const EntityType* type = model.addEntityType(std::move(secret));
    model.entitySets.push_back(EntitySet{"Secrets", type, true});
    // The values follow the order of the properties above. Key, row index and SecretID must all be
    // 1, and nextKey is 2 so that the next new row does not take the same key.
    model.seeders.push_back([type](const Model&, Store& store) {
        Entity e = Store::defaultEntity(*type);
        e.key = 1;
        e.values = {Value::ofInt32(1), Value::ofString("geheim")};
        store.sets["Secrets"].rows[1] = e;
        store.sets["Secrets"].nextKey = 2;
    });
    functions.registerFunction({.name = "TestLogIn",
                                .httpMethod = "POST",
                                .parameters = {{"password", EdmType::String}},
                                .shape = ResultShape::Primitive,
                                .returnType = EdmType::String,
                                .handler = [password](FunctionCall& call) {
                                    // The password is captured by value because the handler runs
                                    // long after install has returned. The throw comes before the
                                    // session and the cookies are touched, so a failed login
                                    // leaves both unchanged.
                                    const Value& given = call.arguments.at("password");
                                    if (given.null || given.text != password)
                                        throw ServiceError(403, "Wrong password.");
                                    call.session.loggedIn = true;
                                    call.setCookies.push_back(
                                        "SampleLogin=yes; Path=/svc/; HttpOnly");
                                    FunctionResult r;
                                    r.values.push_back(Value::ofString("welcome"));
                                    return r;
                                }});
}

// Initializing this constant runs the registration during program start, so no other code has to
// call it.
const bool registered = [] {
    registerExtension({"test", {{"--test-password", "TEXT  password of TestLogIn"}}, install});
    return true;
}();

}  // namespace
