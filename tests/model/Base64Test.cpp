// The one base64 decoder under both of its rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/Base64.h"

namespace OData {
namespace {

std::optional<std::string> decoded(std::u16string_view text, Base64Rule rule) {
    std::optional<std::vector<uint8_t>> bytes = decodeBase64(text, rule);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, StrictRefusesWhatLenientCutsShort) {
    struct Case {
        std::u16string text;
        std::optional<std::string> strict;
        std::string lenient;
    } cases[] = {
        {u"TWFu", "Man", "Man"},
        {u"TWE=", "Ma", "Ma"},
        {u"TQ==", "M", "M"},
        {u"TW Fu\r\n", "Man", "M"},        // white space: skipped, or the end of the token
        {u"TWE", std::nullopt, "Ma"},      // no padding
        {u"TQ==TWFu", std::nullopt, "M"},  // data after the padding
        {u"TW*u", std::nullopt, "M"},      // a foreign character
        {u"T", std::nullopt, ""},          // a lone character is no byte
        {u"", "", ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (char16_t unit : c.text) label += static_cast<char>(unit);
        EXPECT_EQ(decoded(c.text, Base64Rule::Strict), c.strict) << label;
        EXPECT_EQ(decoded(c.text, Base64Rule::Lenient), c.lenient) << label;
    }
}

}  // namespace
}  // namespace OData
