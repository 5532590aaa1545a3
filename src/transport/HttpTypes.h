// The records in which the core hands requests to the transport and receives answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OData {

// HeaderMap is ordered by code units; its order is the order in which headers are written.
using HeaderMap = std::map<std::u16string, std::u16string>;

// findHeader looks a response header up without regard to case (HTTP names are
// case-insensitive and real servers answer "content-type"); null when absent.
const std::u16string* findHeader(const HeaderMap& headers, std::u16string_view name);

// Charset names how bodies are encoded on the wire; the object context always uses Utf8.
enum class Charset : int32_t { Utf8 = 1, Utf16 = 2 };

// HttpRequest is one request as the core describes it: "METHOD path" with the path relative to
// the service root, the headers, and a text body or a raw byte body.
struct HttpRequest {
    std::u16string line;
    HeaderMap headers;
    std::u16string body;
    std::optional<std::string> rawBody;
    // bodyAsBytes: the answer's body stays bytes whatever its type (a media resource, which may
    // be XML or text too).
    bool bodyAsBytes = false;
    // textAsBytes: a text answer (XML, JSON) on a UTF-8 connection is handed over as the bytes
    // received, marked as text (HttpResponse::rawIsText), for a reader that takes bytes; it is
    // then never widened to UTF-16 and narrowed back.
    bool textAsBytes = false;
};

// HttpResponse is one answer: status, headers, the body as text, or raw bytes. Raw bytes are a
// body that is not text (a media resource), or, with `rawIsText`, a text body (XML, JSON) kept as
// it came so that it is not converted twice: decodeText of the bytes is its text.
struct HttpResponse {
    int32_t status = 0;
    HeaderMap headers;
    std::u16string body;
    std::optional<std::string> rawBody;
    bool rawIsText = false;
};

// decodeText: the text of a body received in `charset`. A body that starts with a UTF-16
// byte-order mark (a document saved by a Windows tool) is UTF-16 whatever the charset, and the
// mark is no part of the text; a zero byte (a zero unit in UTF-16) ends the text; invalid UTF-8
// becomes U+FFFD.
std::u16string decodeText(std::string_view bytes, Charset charset);

// changesData: a batch of these requests holds something other than reads (a change set, or a
// call that may act), so it must not reach the service twice.
bool changesData(const std::vector<HttpRequest>& requests);

namespace Header {
inline const std::u16string Accept = u"Accept";
inline const std::u16string ContentId = u"Content-ID";
inline const std::u16string ContentType = u"Content-Type";
inline const std::u16string ContentLength = u"Content-length";
inline const std::u16string DataServiceVersion = u"DataServiceVersion";
inline const std::u16string MaxDataServiceVersion = u"MaxDataServiceVersion";
inline const std::u16string IfMatch = u"If-Match";
inline const std::u16string SetCookie = u"Set-Cookie";
inline const std::u16string Status = u"$status";
inline const std::u16string CsrfToken = u"X-CSRF-Token";
inline const std::u16string MethodTunnel = u"X-HTTP-Method";
}  // namespace Header

}  // namespace OData
