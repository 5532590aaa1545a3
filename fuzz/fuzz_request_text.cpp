// The connection's request-text parser: method, scheme, host, port and path of any text.
#include "FuzzText.h"
#include "transport/CurlDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OData::RequestTarget previous;
    previous.host = u"127.0.0.1";
    OData::RequestTarget target =
        OData::CurlDelegate::parseRequestText(fuzz::text(data, size), previous);
    fuzz::check(!target.path.empty() && target.path.front() == u'/');
    return 0;
}
