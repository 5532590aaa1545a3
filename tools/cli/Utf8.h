// Utf8 holds the few UTF-8 text operations the tool's output needs: characters are counted and
// cut as code points, never as bytes, so a table never splits a character in half.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KorvathCli::Utf8 {

// ReplacementCharacter (U+FFFD) stands for every byte that is not part of valid UTF-8.
inline constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// SequenceLength gives the length of the well-formed sequence starting at `pos` (1 for ASCII),
// or 0 when the bytes there are not one (overlong forms, surrogates and values above U+10FFFF
// included).
std::size_t SequenceLength(std::string_view text, std::size_t pos);

// AppendSanitized appends what Sanitize returns, without a copy of its own.
void AppendSanitized(std::string& out, std::string_view text);

// Sanitize returns the text with every invalid or truncated sequence replaced by U+FFFD, so the
// output is always well-formed UTF-8 whatever a service sent.
std::string Sanitize(std::string_view text);

// CountChars counts code points; an invalid byte counts as one character (it prints as U+FFFD).
std::size_t CountChars(std::string_view text);

// Truncate keeps at most `maxChars` characters; a longer text keeps `maxChars - 1` of them and
// ends in "…". The input must be valid UTF-8 (see Sanitize).
std::string Truncate(std::string_view text, std::size_t maxChars);

// DisplayWidth counts the columns a terminal gives the text: East Asian wide and fullwidth
// characters (CJK, Hangul, fullwidth forms, most emoji) take two, combining marks none, every
// other character one. The input must be valid UTF-8.
std::size_t DisplayWidth(std::string_view text);

// TruncateToWidth keeps what fits in `columns`; a longer text keeps what fits in `columns - 1`
// and ends in "…". A wide character that would straddle the end is left out whole.
std::string TruncateToWidth(std::string_view text, std::size_t columns);

// OneLine replaces line breaks, tabs and other control characters with a blank, so that a value
// or a message occupies exactly one line of a terminal.
std::string OneLine(std::string_view text);

}  // namespace KorvathCli::Utf8
