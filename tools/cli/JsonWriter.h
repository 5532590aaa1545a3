// JsonWriter builds JSON text with two-space indentation. Strings are escaped as RFC 8259 asks:
// quote, backslash and every control character (U+0000–U+001F, and U+007F for safety) become
// escapes; everything else, non-ASCII included, is kept as UTF-8. Invalid UTF-8 becomes U+FFFD,
// so the output is always valid JSON whatever a service sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KorvathCli {

class JsonWriter {
public:
    // A compact writer puts the whole document on one line (a CSV cell holds it).
    explicit JsonWriter(bool compact = false) : m_compact(compact) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Key names the next value of the current object.
    void Key(std::string_view name);
    void String(std::string_view text);
    void Number(int64_t value);
    // NumberText writes a number already in JSON's form ("-1.5e-07"); the caller checks it.
    void NumberText(std::string_view number);
    void Bool(bool value);
    void Null();

    // Text is the document so far; complete once every object and array is closed.
    const std::string& Text() const { return m_out; }

    // Quote gives the escaped, quoted JSON form of one text.
    static std::string Quote(std::string_view text);

private:
    struct Level {
        bool isObject = false;
        bool empty = true;
    };
    void BeforeValue();
    void Open(bool isObject, char bracket);
    void Close(char bracket);
    void Indent();

    std::string m_out;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
    bool m_compact = false;
};

}  // namespace KorvathCli
