/*
 * Checks that query service wrappers are thin handles on a builder they are given: each call
 * through any of them changes that one builder, and the builder alone produces the request path. A
 * wrapper without a builder can be made and asked IsNull, but its query operations throw.
 */
#include "korvath/ODataQueryService.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/DataQueryService.h"
#include "korvath/ODataObject.h"
#include "model/Text.h"

namespace Korvath {
namespace {

TEST(PublicQueryService, WrappersShareTheOneBuilder) {
    OData::DataQueryService builder(u"Products", nullptr);
    ODataQueryService first(&builder);
    ODataQueryService chained = first.Top(5).Filter("Name eq 'a&b'");
    ODataQueryService again(&builder);
    again.OrderBy("Name").Select("ID").Skip(2);
    EXPECT_FALSE(chained.IsNull());
    // Options come out in the builder's fixed order, not the order of the calls: Top was called
    // before Skip, yet skip precedes top. The ampersand in the filter becomes %26, so it cannot
    // end the option early.
    EXPECT_EQ(OData::toUtf8(builder.requestPath()),
              "Products?%24filter=Name%20eq%20%27a%26b%27&%24skip=2&%24top=5&%24orderby=Name"
              "&%24select=ID");
}

TEST(PublicQueryService, WithoutABuilderEveryOperationIsALogicError) {
    ODataQueryService none;
    EXPECT_TRUE(none.IsNull());
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"OrderBy", [&] { none.OrderBy("Name"); }}, {"Select", [&] { none.Select("Name"); }},
        {"Top", [&] { none.Top(1); }},             {"Skip", [&] { none.Skip(1); }},
        {"Filter", [&] { none.Filter("x"); }},     {"Execute", [&] { none.Execute(); }},
    };
    for (const auto& [name, operation] : operations) {
        try {
            operation();
            ADD_FAILURE() << name << " did not fail";
        } catch (const std::logic_error& error) {
            // The message must contain the name of the operation that was called, so a caller can
            // tell which one failed.
            EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace Korvath
