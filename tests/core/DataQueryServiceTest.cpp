/*
 * Pins the query text that a DataQueryService builds from its options, without a context or a
 * request. Each table row fills a fresh builder, and queryString() must give exactly the escaped
 * text expected. requestPath() is checked on top of that: it puts the set name in front and adds a
 * question mark only when there is a query. The text is put together when it is asked for, so its
 * order follows the kind of option and not the order of the calls, except within the order list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/DataQueryService.h"
#include "model/Text.h"

namespace OData {
namespace {

// `build` applies its calls to an empty builder, `query` is the whole text expected, and `what`
// labels a failing row.
struct QueryCase {
    const char* what;
    std::function<void(DataQueryService&)> build;
    std::u16string query;
};

// The exact query strings, escaping included: "$" is %24, "," %2C, " " %20.
const QueryCase QueryCases[] = {
    {"no options", [](DataQueryService&) {}, u""},
    {"a later top replaces an earlier one", [](DataQueryService& q) { q.top(5).top(10); },
     u"%24top=10"},
    {"top 0 and skip -1 are kept", [](DataQueryService& q) { q.top(0).skip(-1); },
     u"%24skip=-1&%24top=0"},
    {"order expressions keep the order they were added in",
     [](DataQueryService& q) { q.orderBy(u"Name").orderBy(u"Age desc"); },
     u"%24orderby=Name%2CAge%20desc"},
    {"an order expression added twice goes out once",
     [](DataQueryService& q) { q.orderBy(u"Name").orderBy(u"Price").orderBy(u" Name "); },
     u"%24orderby=Name%2CPrice"},
    {"select expressions are sorted and kept once",
     [](DataQueryService& q) { q.select(u"Price").select(u"Name").select(u"Price"); },
     u"%24select=Name%2CPrice"},
    {"a filter of blanks only is ignored", [](DataQueryService& q) { q.filter(u"   "); }, u""},
    {"only U+0020 counts as a blank", [](DataQueryService& q) { q.filter(u"\tx"); },
     u"%24filter=%09x"},
    {"blanks around the value are dropped",
     [](DataQueryService& q) { q.filter(u"  Name eq 'x'  "); }, u"%24filter=Name%20eq%20%27x%27"},
    {"quotes, ampersand, percent and non-ASCII are escaped",
     [](DataQueryService& q) { q.filter(u"Name eq 'A&B 100% \u00dc\u20ac'"); },
     u"%24filter=Name%20eq%20%27A%26B%20100%25%20%C3%9C%E2%82%AC%27"},
    {"everything in one query: options by name, then order list, then select list",
     [](DataQueryService& q) {
         // Price desc stays ahead of Name in the order list because it was added first, while the
         // select list is sorted and so puts Name ahead of Price.
         q.select(u"Price").orderBy(u"Price desc").top(3).filter(u"Price gt 5").skip(1);
         q.orderBy(u"Name").select(u"Name");
     },
     u"%24filter=Price%20gt%205&%24skip=1&%24top=3&%24orderby=Price%20desc%2CName"
     u"&%24select=Name%2CPrice"},
    {"unknown names are ignored; names are trimmed too; $expand paths come last, once each",
     [](DataQueryService& q) {
         // A path given as the $expand option joins those given to expand(), so Category, given
         // both ways, goes out once.
         q.addOption(u"$expand", u"Category").addOption(u"$format", u"json");
         q.addOption(u"Name", u"x").addOption(u" $top ", u" 7 ");
         q.expand(u"Supplier/Products").expand(u"Category");
     },
     u"%24top=7&%24expand=Category%2CSupplier%2FProducts"},
    {"the other single-valued options sort among the rest",
     [](DataQueryService& q) {
         // The second $skiptoken replaces the first, as a repeated top() does: k2 goes out and k1
         // does not.
         q.addOption(u"$skiptoken", u"k1").addOption(u"$inlinecount", u"allpages");
         q.top(2).addOption(u"$skiptoken", u"k2").filter(u"a");
     },
     u"%24filter=a&%24inlinecount=allpages&%24skiptoken=k2&%24top=2"},
    {"an empty name is ignored", [](DataQueryService& q) { q.addOption(u"  ", u"1"); }, u""},
    {"trailing commas of the order list are dropped",
     [](DataQueryService& q) { q.orderBy(u"Name,"); }, u"%24orderby=Name"},
};

TEST(DataQueryService, BuildsTheExactQueryString) {
    for (const auto& c : QueryCases) {
        // A builder keeps what it was given, so a shared one would carry the options of one row
        // into the next. No context is needed, as building the text sends nothing.
        DataQueryService query(u"Products", nullptr);
        c.build(query);
        EXPECT_EQ(toUtf8(query.queryString()), toUtf8(c.query)) << c.what;
    }
}

// One builder passes through three states: no option, an empty filter, which counts as none, and a
// top, which brings the question mark.
TEST(DataQueryService, PathIsTheBareSetWithoutOptions) {
    DataQueryService query(u"Products", nullptr);
    EXPECT_EQ(toUtf8(query.requestPath()), "Products");
    query.filter(u"");
    EXPECT_EQ(toUtf8(query.requestPath()), "Products");
    query.top(1);
    EXPECT_EQ(toUtf8(query.requestPath()), "Products?%24top=1");
}

// The addresses are compared because a returned copy would collect the later options of a chain
// while the original builder went without them.
TEST(DataQueryService, OperationsReturnTheSameBuilderForChaining) {
    DataQueryService query(u"Products", nullptr);
    EXPECT_EQ(&query.top(1), &query);
    EXPECT_EQ(&query.skip(1), &query);
    EXPECT_EQ(&query.filter(u"x"), &query);
    EXPECT_EQ(&query.orderBy(u"x"), &query);
    EXPECT_EQ(&query.select(u"x"), &query);
    EXPECT_EQ(&query.addOption(u"$expand", u"x"), &query);
}

}  // namespace
}  // namespace OData
