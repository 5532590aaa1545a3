// Function imports: a table that the service reads for $metadata and dispatch, and that other
// files extend with registerFunction (single sign-on adds its three calls this way).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Edm.h"
#include "Model.h"
#include "Session.h"
#include "Store.h"

namespace Sample {

enum class ResultShape {
    None,                 // no return type: 204
    Primitive,            // <d:Name m:type=...>v</d:Name>
    Complex,              // <d:Name m:type="NS.T"><d:F>..</d:F></d:Name>
    PrimitiveCollection,  // <Name xmlns=data><element>..</element></Name>
    ComplexCollection,    // <Name xmlns=data><element m:type="NS.T">..</element></Name>
    Entity,               // an Atom entry of entitySet
    EntityCollection,     // an Atom feed of entitySet
};

struct FunctionParameter {
    std::string name;
    EdmType type = EdmType::String;
};

// FunctionCall: what a handler receives. It runs with the data locked.
struct FunctionCall {
    std::map<std::string, Value> arguments;  // every declared parameter; null when not given
    Store& store;
    const Model& model;
    Session& session;
    // Cookies to set on the outer HTTP response ("name=value; Path=/svc/"): a call inside a
    // $batch cannot set headers the client's HTTP layer sees, the outer answer can.
    std::vector<std::string>& setCookies;
};

// FunctionResult: the handler's answer, read according to the function's shape.
struct FunctionResult {
    std::vector<Value> values;  // one for Primitive/Complex, any number for collections
    std::vector<int> keys;      // entity keys for Entity/EntityCollection
};

// FunctionImport: one function import. Rows name their fields; those left out keep the defaults
// below.
struct FunctionImport {
    std::string name;
    std::string httpMethod;  // "GET" or "POST"
    std::vector<FunctionParameter> parameters{};
    ResultShape shape = ResultShape::None;
    EdmType returnType = EdmType::String;  // item type for primitive shapes
    const ComplexType* complex = nullptr;  // for complex shapes
    std::string entitySet{};               // for entity shapes
    std::string entityTypeName{};          // for entity shapes: "SampleModel.Product"
    // handler raises ServiceError to answer with an error document.
    std::function<FunctionResult(FunctionCall&)> handler;

    std::string returnTypeText() const;  // "Edm.Int32", "Collection(SampleModel.Address)", ""
};

class FunctionTable {
public:
    void registerFunction(FunctionImport function);
    const FunctionImport* find(const std::string& name) const;
    const std::vector<FunctionImport>& all() const { return functions_; }

private:
    std::vector<FunctionImport> functions_;
};

// registerSampleFunctions adds the sample service's own function imports.
void registerSampleFunctions(FunctionTable& table, const Model& model);

}  // namespace Sample
