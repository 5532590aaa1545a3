// JsonWriter builds JSON text with two-space indentation. Strings are escaped as RFC 8259 asks:
// quote, backslash and every control character (U+0000–U+001F, and U+007F for safety) become
// escapes; everything else, non-ASCII included, is kept as UTF-8. Invalid UTF-8 becomes U+FFFD,
// so the output is always valid JSON whatever a service sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KorvathCli {

class JsonWriter {
public:
    // A compact writer puts the whole document on one line (a CSV cell holds it). `baseLevel`
    // indents every line but the first that many levels more (a value inside an array that
    // another writer opened).
    explicit JsonWriter(bool compact = false, std::size_t baseLevel = 0)
        : m_baseLevel(baseLevel), m_compact(compact) {}

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // Key names the next value of the current object.
    void Key(std::string_view name);
    // QuotedKey: Key with the name already in its quoted JSON form (Quote), for names that
    // repeat in every object.
    void QuotedKey(std::string_view quoted);
    void String(std::string_view text);
    void Number(int64_t value);
    // NumberText writes a number already in JSON's form ("-1.5e-07"); the caller checks it.
    void NumberText(std::string_view number);
    void Bool(bool value);
    void Null();

    // Text is the document so far; complete once every object and array is closed.
    const std::string& Text() const { return m_out; }
    // Buffer gives the text to a caller that writes it out and empties it as it goes (a long
    // stream of values need not be held whole).
    std::string& Buffer() { return m_out; }
    // NextTopLevel allows one more top-level value once the last one is closed.
    void NextTopLevel();

    // Quote gives the escaped, quoted JSON form of one text; AppendQuoted appends it.
    static std::string Quote(std::string_view text);
    static void AppendQuoted(std::string& out, std::string_view text);

private:
    struct Level {
        bool isObject = false;
        bool empty = true;
    };
    void BeforeValue();
    void BeforeKey();
    void AfterKey();
    void Open(bool isObject, char bracket);
    void Close(char bracket);
    void Indent();

    std::string m_out;
    std::vector<Level> m_levels;
    std::size_t m_baseLevel = 0;
    bool m_afterKey = false;
    bool m_compact = false;
    bool m_topLevelDone = false;
};

}  // namespace KorvathCli
