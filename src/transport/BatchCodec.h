// The $batch wire format: writing a multipart request body and splitting a multipart answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transport/HttpTypes.h"
#include "transport/RequestManager.h"

namespace OData {

// BatchCodec holds no state; the request manager and the benchmarks call it directly.
class BatchCodec {
public:
    // build writes the body of one $batch POST. Runs of change requests (anything but GET) form
    // one change set; a read stands alone and closes an open change set. Every framing line ends
    // in CRLF (multipart requires it and OData V2 servers refuse LF-only bodies), while each part
    // body is written exactly as given so its Content-length stays true. Request lines are made
    // absolute with `serviceUrl` unless `form` is Relative; a "$" path (a reference to an earlier
    // part of the change set) always stays relative. Raises OData::Exception when a request line
    // or a header holds CR or LF, which would smuggle headers or whole parts into the body.
    static std::u16string build(const std::vector<HttpRequest>& requests,
                                const std::u16string& serviceUrl, BatchUriForm form);
    // buildUtf8 is build followed by the UTF-8 encoding, without the UTF-16 copy in between.
    static std::string buildUtf8(const std::vector<HttpRequest>& requests,
                                 const std::u16string& serviceUrl, BatchUriForm form);

    // split appends one response per answered operation, in answer order. Accepts CRLF and LF
    // line ends; a change set is recognised by the Content-Type of the part's own MIME headers.
    // Text before the first delimiter and after the closing one is ignored. Without the closing
    // delimiter the answer is incomplete and its last part is left out. Returns the number of
    // responses appended.
    static size_t split(std::u16string_view body, std::u16string_view boundary,
                        std::vector<HttpResponse>& responses);
    // splitBytes is split over the bytes of a UTF-8 answer: each part keeps its body as the
    // bytes received (rawBody, with rawIsText), and its header values are decoded as UTF-8.
    static size_t splitBytes(std::string_view body, std::u16string_view boundary,
                             std::vector<HttpResponse>& responses);
    // splitBytes of a body handed over: the largest part takes the body's buffer instead of a
    // copy, and `body` is left empty. When no part is found, `body` is left as it was.
    static size_t splitBytes(std::string&& body, std::u16string_view boundary,
                             std::vector<HttpResponse>& responses);

    // boundaryOf reads the boundary parameter of a Content-Type value; empty when absent.
    static std::u16string boundaryOf(std::u16string_view contentType);

    // withServiceQuery appends the query of the service root ("sap-client=100") to the target
    // of a request line: after "&" when the target has a query, after "?" otherwise. Targets
    // that are full URLs outside the service root, or that carry the query already, stay.
    static std::u16string withServiceQuery(std::u16string_view line, std::u16string_view serviceUrl,
                                           std::u16string_view query);

    // absoluteLine inserts `serviceUrl` after the method and its blanks; with `keepReferences`
    // a path beginning with "$" (inside a batch, a reference to an earlier part) is left alone.
    static std::u16string absoluteLine(std::u16string_view line, std::u16string_view serviceUrl,
                                       bool keepReferences);

    // refuseLineBreaks raises when a request line, header name or value holds CR or LF.
    static void refuseLineBreaks(std::u16string_view text);
};

}  // namespace OData
