// Texts the transport writes on the wire or raises, kept in one place.
#pragma once

#include <string>

namespace OData::Wire {

// Fixed UTF-16 pieces of requests, multipart batches and error messages, joined by plain
// concatenation, so the spaces, colons and line breaks at their ends are part of the format. Being
// inline, each is one object shared by the whole program.
inline const std::u16string UserAgent = u"Korvath WinHttp";
inline const std::u16string BatchBoundary = u"batch_36522ad7-fc75-4b56-8c71-56071383e77b";
inline const std::u16string ChangesetBoundary = u"changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621";
inline const std::u16string BatchPath = u"$batch";
inline const std::u16string MethodGet = u"GET";
inline const std::u16string MethodPost = u"POST";
inline const std::u16string MethodPut = u"PUT";
inline const std::u16string MethodMerge = u"MERGE";
inline const std::u16string MethodDelete = u"DELETE";
// The leading space separates the version from the path in a request line.
inline const std::u16string HttpVersionSuffix = u" HTTP/1.1";
inline const std::u16string Crlf = u"\r\n";
inline const std::u16string CsrfFetch = u"Fetch";
inline const std::u16string CsrfRequired = u"Required";
inline const std::u16string MultipartMixed = u"multipart/mixed; boundary=";
// Ends with the blank line that closes the part's headers, so the embedded request must follow
// directly.
inline const std::u16string PartMimeHeaders =
    u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";

// Messages of our own; the two the core already knows live in model/Exception.h.
inline const std::u16string ResponseTooLarge = u"http response larger than the allowed size";
inline const std::u16string TransferTimedOut =
    u"http request took longer than the transfer timeout ($TRANSFER_TIMEOUT) of ";
inline const std::u16string EncodingRefused =
    u"http response in an encoding the client did not ask for: ";
inline const std::u16string MayHaveBeenApplied =
    u"; the request was sent and no complete answer came, so its changes may have been applied";
inline const std::u16string RedirectSchemeRefused =
    u"refused to follow a redirect to a location that is not http or https: ";
inline const std::u16string RedirectDowngradeRefused =
    u"refused to follow a redirect from https to plain http: ";
inline const std::u16string RedirectActionRefused =
    u"refused to resend the request (its method and body) to another origin after a redirect: ";
inline const std::u16string RootMovedElsewhere =
    u"the service root redirects to another origin; give that URL as the service root if it is "
    u"to be trusted: ";
inline const std::u16string LineBreakInRequest =
    u"a request header or path holds a line break (CR or LF)";
inline const std::u16string RequestTooLarge =
    u"request too large: a request body can hold at most 4294967295 bytes";

}  // namespace OData::Wire
