/*
 * Pins down the base64 and text conversions that tokens pass through between client and service.
 * Encoding gives the standard alphabet with padding, and replaceSymbol then swaps out the symbols
 * that have a meaning in a URI. Decoding knows only the standard alphabet, so substituted text has
 * to be turned back before it is decoded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sso/stringEncode.h"

namespace OData {
namespace {

// A literal is measured up to its first zero byte, so input that contains 0x00 is written as a
// byte list instead.
std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(stringEncode, EncodesWithStandardAlphabetAndPadding) {
    struct Case {
        std::vector<unsigned char> bytes;
        std::string expected;
    };
    // The last row walks the alphabet in order: 00 10 83 splits into the 6-bit values 0, 1, 2, 3,
    // which are "ABCD", and 10 51 87 into 4 to 7, "EFGH".
    const Case cases[] = {
        {{}, ""},
        {bytesOf("a"), "YQ=="},
        {bytesOf("ab"), "YWI="},
        {bytesOf("abc"), "YWJj"},
        {bytesOf("abcd"), "YWJjZA=="},
        {{0xFB, 0xFF}, "+/8="},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "ABCDEFGH"},
    };
    for (const Case& c : cases) {
        // For the empty row data() may be null, so both encoders have to accept a null pointer
        // with length 0.
        EXPECT_EQ(stringEncode::base64_encodeA(c.bytes.data(), c.bytes.size()), c.expected);
        EXPECT_EQ(stringEncode::base64_encodeW(c.bytes.data(), c.bytes.size()),
                  stringEncode::StringToWString(c.expected));
    }
}

TEST(stringEncode, TokenTextForTheServiceHoldsNoUriSymbols) {
    struct Case {
        std::vector<unsigned char> bytes;
        std::u16string expected;
    };
    // The mapping is "+" to "_" and "/" to "-", the reverse of the usual URL-safe base64, so a
    // stock URL-safe decoder would misread these tokens.
    const Case cases[] = {
        {bytesOf("abc"), u"YWJj"},
        {bytesOf("a"), u"YQ**"},
        {{0xFB, 0xFF}, u"_-8*"},
    };
    for (const Case& c : cases) {
        std::u16string text = stringEncode::base64_encodeW(c.bytes.data(), c.bytes.size());
        const std::u16string copy = stringEncode::replaceSymbol(text);
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(text, c.expected) << "replaceSymbol changes its argument in place";
    }
}

TEST(stringEncode, DecodeStopsAtPaddingOrFirstForeignSymbol) {
    struct Case {
        std::string text;
        std::vector<unsigned char> expected;
    };
    // The decoder reports no error: it returns the whole bytes gathered so far and drops spare
    // bits. "YW-j" stops after "YW", whose 12 bits give "a" and four unused bits. An empty result
    // can therefore come from "" or from "Y".
    const Case cases[] = {
        {"YWJj", bytesOf("abc")},
        {"YWI=", bytesOf("ab")},
        {"YQ==", bytesOf("a")},
        {"YWI", bytesOf("ab")},  // a final group of three gives two bytes
        {"YQ", bytesOf("a")},    // of two, one byte
        {"Y", {}},               // of one, nothing
        {"+/8=", {0xFB, 0xFF}},
        {"YWJjYQ**", bytesOf("abca")},  // "*" stops the decoding; "YQ" still counts
        {"YWJj_-8*", bytesOf("abc")},   // stops at the first substituted symbol
        {"YW-j", bytesOf("a")},
        {"YWJj=YWJj", bytesOf("abc")},  // nothing after the padding
        {"YWJj YWJj", bytesOf("abc")},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringEncode::base64_decode(c.text), c.expected) << c.text;
    }
}

TEST(stringEncode, RoundTripsEveryByteValue) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(255 - i));
    // 37 leaves remainder 1 when divided by 3, so successive lengths 0, 37, 74 and 111 go through
    // each padding case in turn.
    for (size_t n = 0; n <= bytes.size(); n += 37) {
        const std::string text = stringEncode::base64_encodeA(bytes.data(), n);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(stringEncode::base64_decode(text),
                  std::vector<unsigned char>(bytes.begin(), bytes.begin() + n));
    }
}

TEST(stringEncode, IsBase64AcceptsOnlyTheAlphabet) {
    const std::string accepted = "AZaz09+/";
    const std::string rejected = "=-_* \n\x80\xff";
    for (char c : accepted)
        EXPECT_TRUE(stringEncode::is_base64(static_cast<unsigned char>(c))) << c;
    // The cast keeps the last two symbols at 128 and 255 where char is signed. Padding counts as
    // outside the alphabet.
    for (char c : rejected) EXPECT_FALSE(stringEncode::is_base64(static_cast<unsigned char>(c)));
}

TEST(stringEncode, ConversionsBetweenNarrowAndWideText) {
    EXPECT_EQ(stringEncode::StringToWString("YQ=="), u"YQ==");
    EXPECT_EQ(stringEncode::WStringToString(u"YQ**"), "YQ**");
    EXPECT_EQ(stringEncode::WStringToString(u"HTTP/h\u00f6st"), "HTTP/h\xc3\xb6st");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape. One bad unit empties the whole result, including the valid "a".
    EXPECT_EQ(stringEncode::WStringToString(u"a\xd800"
                                            u"b"),
              "")
        << "a lone surrogate fails";
}

}  // namespace
}  // namespace OData
