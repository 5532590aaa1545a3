// Parsing of HTTP header blocks, shared by the connection and the batch reader.
#pragma once

#include <string_view>

#include "transport/HttpTypes.h"

namespace OData {

// parseHeaderLines enters each "name: value" line of `block` (LF or CRLF line ends) into
// `headers`. Lines are walked from the last to the first and a name already entered is never
// replaced, so a repeated header keeps the value of its last occurrence. A line without ":" (a
// status line) is entered as a name with an empty value. Empty lines and lines without a name
// (": x") are skipped.
void parseHeaderLines(std::u16string_view block, HeaderMap& headers);

// HeaderValues says how the values of a header block received as bytes are read: as one code
// unit per byte, as the names always are, or as UTF-8 text (decodeText).
enum class HeaderValues { ByteUnits, Utf8 };

// parseHeaderLines of a block received as bytes, by the same rules, without a widened copy of
// the whole block.
void parseHeaderLines(std::string_view block, HeaderMap& headers, HeaderValues values);

// headerParameter reads parameter `name` (e.g. "boundary") of a header value such as a
// Content-Type, as MIME defines it: name compared without case, the value ending at ";",
// surrounding blanks dropped and quotes removed. Empty when absent.
std::u16string headerParameter(std::u16string_view value, std::u16string_view name);

}  // namespace OData
