/*
 * Checks on plain text, without a connection, how a header block becomes a map and how a name is
 * looked up in it.
 */
#include <gtest/gtest.h>

#include "model/Text.h"
#include "transport/HeaderBlock.h"

namespace OData {
namespace {

// A line splits at its first colon and the value loses its outer blanks: "B: x: y" gives "x: y". A
// line with an empty name is dropped, while one without a colon becomes a name with an empty
// value, as the status line does.
TEST(HeaderBlock, ParsesLinesFromLastToFirst) {
    struct Case {
        std::u16string block;
        HeaderMap headers;
    } cases[] = {
        {u"HTTP/1.1 200 OK\r\nA: 1\r\nB: x: y\r\n\r\n",
         {{u"HTTP/1.1 200 OK", u""}, {u"A", u"1"}, {u"B", u"x: y"}}},
        {u"A: 1\nA: 2\n", {{u"A", u"2"}}},  // a repeated header keeps its last value
        {u"A:1\nB:  2  \nC:\n", {{u"A", u"1"}, {u"B", u"2"}, {u"C", u""}}},
        {u": \n:\n: x\n\n\n", {}},
        {u"", {}},
        {u"no colon", {{u"no colon", u""}}},
    };
    for (const auto& c : cases) {
        HeaderMap headers;
        parseHeaderLines(c.block, headers);
        EXPECT_EQ(headers, c.headers) << toUtf8(c.block);
    }
}

// The whole name has to match: "Content" finds neither entry. Nothing found, as in an empty map,
// gives null, so callers must test before they read.
TEST(HeaderBlock, FindHeaderIgnoresCase) {
    const HeaderMap headers{{u"content-type", u"a"}, {u"Content-ID", u"1"}};
    ASSERT_NE(findHeader(headers, u"Content-Type"), nullptr);
    EXPECT_EQ(*findHeader(headers, u"Content-Type"), u"a");
    EXPECT_EQ(*findHeader(headers, u"CONTENT-id"), u"1");
    EXPECT_EQ(findHeader(headers, u"Content"), nullptr);
    EXPECT_EQ(findHeader({}, u"A"), nullptr);
}

}  // namespace
}  // namespace OData
