// The OData error-document reader: any body fills the error record or raises the reader's
// error; the record's texts stay valid UTF-16 the host can convert.
#include "FuzzText.h"
#include "atom/AtomParser.h"
#include "core/ObjectContext.h"
#include "model/Exception.h"
#include "transport/HttpTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OData::ObjectContext context;
    static OData::AtomParser& parser = *[] {
        auto* p = new OData::AtomParser;
        p->bindContext(&context);
        return p;
    }();
    OData::HttpResponse response;
    response.status = 500;
    if (size > 0 && (data[0] & 1)) {
        response.rawBody = std::string(fuzz::bytes(data, size));
    } else {
        response.body = fuzz::text(data, size);
    }
    OData::Exception error;
    try {
        parser.parseError(response, error);
    } catch (const OData::Exception&) {
        return 0;
    }
    (void)OData::toUtf8(error.message);
    (void)OData::toUtf8(error.stacktrace);
    return 0;
}
