// Texts the transport writes on the wire or raises, kept in one place.
#pragma once

#include <string>

namespace OData::Wire {

inline const std::u16string UserAgent = u"Korvath WinHttp";
inline const std::u16string BatchBoundary = u"batch_36522ad7-fc75-4b56-8c71-56071383e77b";
inline const std::u16string ChangesetBoundary = u"changeset_77162fcd-b8da-41ac-a9f8-9357efbbd621";
inline const std::u16string BatchPath = u"$batch";
inline const std::u16string MethodGet = u"GET";
inline const std::u16string MethodPost = u"POST";
inline const std::u16string HttpVersionSuffix = u" HTTP/1.1";
inline const std::u16string Crlf = u"\r\n";
inline const std::u16string MultipartMixed = u"multipart/mixed; boundary=";
inline const std::u16string PartMimeHeaders =
    u"Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";

// Messages of our own; the two the core already knows live in model/Exception.h.
inline const std::u16string ResponseTooLarge = u"http response larger than the allowed size";
inline const std::u16string LineBreakInRequest =
    u"a request header or path holds a line break (CR or LF)";

}  // namespace OData::Wire
