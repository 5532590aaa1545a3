// The batch response splitter. The first line of the input is taken as the Content-Type of the
// answer, so the fuzzer explores boundary parameters as well as bodies.
#include <vector>

#include "FuzzText.h"
#include "transport/BatchCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string input = fuzz::text(data, size);
    size_t lineEnd = input.find(u'\n');
    std::u16string contentType = input.substr(0, lineEnd);
    std::u16string body = lineEnd == std::u16string::npos ? u"" : input.substr(lineEnd + 1);
    std::u16string boundary = OData::BatchCodec::boundaryOf(contentType);
    std::vector<OData::HttpResponse> responses;
    size_t added = OData::BatchCodec::split(body, boundary, responses);
    fuzz::check(added == responses.size());
    return 0;
}
