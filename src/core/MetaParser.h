// The metadata reader as the object context sees it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/ObjectClass.h"
#include "model/Text.h"
#include "transport/HttpTypes.h"

namespace OData {

class MetaParser {
public:
    virtual ~MetaParser() = default;
    // parse reads a CSDL document and rewrites the five tables; records it replaces move to the
    // tables' owned storage, never freed before the tables. Raises OData::Exception or
    // ComError.
    virtual bool parse(const std::u16string& text, SchemaTables& tables) = 0;
    // parseBytes reads the document from the bytes as received (HttpResponse::rawBody): a
    // byte-order mark or an encoding declaration decides their encoding, UTF-8 when there is
    // neither. It saves decoding a large document into UTF-16 only to encode it again for the
    // XML parser. This default decodes UTF-8 and calls parse.
    virtual bool parseBytes(std::string_view bytes, SchemaTables& tables) {
        return parse(fromUtf8(bytes), tables);
    }
    // parseResponse reads the document from an answer as the transport handed it over: the
    // decoded text, the bytes of a text body kept as received (HttpRequest::textAsBytes), whose
    // text is what decodeText gives, or bytes of another type, read as parseBytes reads them.
    // This default decodes text bodies and calls parse.
    virtual bool parseResponse(const HttpResponse& response, SchemaTables& tables) {
        if (!response.rawBody || response.rawBody->empty()) return parse(response.body, tables);
        if (!response.rawIsText) return parseBytes(*response.rawBody, tables);
        return parse(decodeText(*response.rawBody, Charset::Utf8), tables);
    }
};

std::unique_ptr<MetaParser> makeMetaParser();

}  // namespace OData
