#include "core/ComponentFactory.h"
#include "core/MetaParser.h"
#include "core/ObjectContext.h"
#include "core/OperationCompiler.h"
#include "core/ResponseParser.h"

namespace OData {

namespace {

class DefaultComponentFactory final : public ComponentFactory {
public:
    std::unique_ptr<RequestManager> makeRequestManager(
        BatchUriForm form, const ConnectionSettings& settings) override {
        return OData::makeRequestManager(form, settings);
    }
    std::unique_ptr<ResponseParser> makeResponseParser() override {
        return OData::makeResponseParser();
    }
    std::unique_ptr<OperationCompiler> makeOperationCompiler() override {
        return OData::makeOperationCompiler();
    }
    std::unique_ptr<MetaParser> makeMetaParser() override { return OData::makeMetaParser(); }
};

}  // namespace

std::unique_ptr<ComponentFactory> defaultComponentFactory() {
    return std::make_unique<DefaultComponentFactory>();
}

// The default constructor lives here, beside the factory it uses, so that contexts built with
// other components link without the real ones.
ObjectContext::ObjectContext() : ObjectContext(defaultComponentFactory()) {}

}  // namespace OData
