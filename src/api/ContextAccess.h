// Library-internal access to the core context behind a public ODataContext.
#pragma once

#include <korvath/ODataContext.h>

namespace Korvath {

// GetCurrentODataContext: the core context, or null once the context is disposed.
OData::ObjectContext* GetCurrentODataContext(const ODataContext& context);

// makeODataContext: a public context over a core context the caller made (ownership passes),
// for code that brings its own components; the environment gets baseUri and version as the
// public constructor does.
ODataContext makeODataContext(OData::ObjectContext* core, const char* baseUri, const char* version);

}  // namespace Korvath
