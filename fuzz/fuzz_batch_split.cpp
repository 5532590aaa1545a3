// The batch response splitter. The first line of the input is taken as the Content-Type of the
// answer, so the fuzzer explores boundary parameters as well as bodies. The rest is split as
// text and as the bytes received (the split of a UTF-8 answer), which must find the same parts:
// the bytes as one code unit each give the same statuses, and each part's bytes are its units.
#include <string>
#include <string_view>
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

    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const size_t rawLineEnd = raw.find('\n');
    const std::string_view bytes =
        rawLineEnd == std::string_view::npos ? std::string_view() : raw.substr(rawLineEnd + 1);
    std::u16string units(bytes.begin(), bytes.end());
    for (size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    std::vector<OData::HttpResponse> asUnits, asBytes;
    OData::BatchCodec::split(units, boundary, asUnits);
    OData::BatchCodec::splitBytes(bytes, boundary, asBytes);
    fuzz::check(asUnits.size() == asBytes.size());
    for (size_t i = 0; i < asUnits.size() && i < asBytes.size(); ++i) {
        fuzz::check(asUnits[i].status == asBytes[i].status);
        fuzz::check(asBytes[i].rawIsText && asBytes[i].rawBody);
        const std::u16string& text = asUnits[i].body;
        std::string back(text.size(), '\0');
        for (size_t k = 0; k < text.size(); ++k) back[k] = static_cast<char>(text[k]);
        fuzz::check(*asBytes[i].rawBody == back);
    }
    // A body handed over (as executeBatch does) gives the same parts as one viewed; only where
    // the bytes live may differ.
    std::string owned(bytes);
    std::vector<OData::HttpResponse> handed;
    OData::BatchCodec::splitBytes(std::move(owned), boundary, handed);
    fuzz::check(handed.size() == asBytes.size());
    for (size_t i = 0; i < handed.size() && i < asBytes.size(); ++i) {
        fuzz::check(handed[i].status == asBytes[i].status);
        fuzz::check(handed[i].headers == asBytes[i].headers);
        fuzz::check(handed[i].rawIsText && handed[i].rawBody == asBytes[i].rawBody);
    }
    return 0;
}
