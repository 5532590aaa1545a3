// What the two libxml2 backends (the document service and the streaming reader) share; private
// to src/xml/, the only place that includes libxml2.
#pragma once

#include <libxml/parser.h>

#include <mutex>

namespace OData::Xml::Libxml2 {

// initialiseOnce sets the library's global tables up once, even with contexts on several
// threads.
inline void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// stopAtFatalError ends the parse at its first fatal error: the document is refused anyway, and
// the parser reads no further than the well-formed part that XmlInput has checked.
inline void stopAtFatalError(void*, xmlErrorPtr error) {
    if (error && error->level == XML_ERR_FATAL && error->ctxt)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(error->ctxt));
}

// resolveNothing: no external entity or DTD is ever loaded.
inline xmlParserInputPtr resolveNothing(void*, const xmlChar*, const xmlChar*) {
    return nullptr;
}

}  // namespace OData::Xml::Libxml2
