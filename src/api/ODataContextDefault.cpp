// The public constructors of ODataContext. They make a core context with the real transport,
// Atom and metadata components; keeping them apart lets code that brings its own components
// link without those.
#include <korvath/ODataContext.h>

#include <memory>
#include <stdexcept>

#include "core/ObjectContext.h"

namespace Korvath {

namespace {

// checked: the arguments are refused before anything is created.
OData::ObjectContext* newCore(const char* baseUri, const char* version) {
    if (!baseUri) throw std::invalid_argument("baseUri");
    if (!version) throw std::invalid_argument("version");
    return new OData::ObjectContext();
}

}  // namespace

ODataContext::ODataContext(const char* baseUri, const char* version)
    : ODataContext(newCore(baseUri, version), baseUri, version) {}

ODataContext::ODataContext(const std::string& baseUri, const std::string& version)
    : ODataContext(baseUri.c_str(), version.c_str()) {}

}  // namespace Korvath
