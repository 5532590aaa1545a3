// The text conversions the XML backends share; the conversion between encodings is the
// platform's (IconvEncoding.cpp on Linux, WinEncoding.cpp on Windows).
#pragma once

#include <string>
#include <string_view>

namespace OData::Xml {

class XmlDocument;

// convertToUtf8 converts the whole of `bytes`, written in `encoding` (a name as an XML
// declaration gives it), to UTF-8; false when the encoding is unknown or the bytes are not valid
// in it.
bool convertToUtf8(std::string_view bytes, const std::string& encoding, std::string& out);

// narrowForParser: the UTF-8 of decoded document text, as the strict converter makes it, with
// ASCII runs copied directly.
std::string narrowForParser(std::u16string_view text);

// loadUtf8 is the backend's parse of document bytes; `originalText` is the caller's text when
// the bytes were converted from it, for the stack trace of a refusal.
XmlDocument loadUtf8(std::string_view bytes, const std::u16string_view* originalText);

}  // namespace OData::Xml
