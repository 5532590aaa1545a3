// Reading as a full client reads, against the sample service: expanded navigation read without
// further requests (the service logs every HTTP request it receives, and the test counts them),
// inline counts and $count, every page of a large paged set in one loop, reads by key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "E2eSupport.h"
#include "SampleServiceSuite.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataPages.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

// Checks how the client reads, by comparing what it returns with the number of HTTP requests the
// service logged meanwhile. Each test calls start() first, because SetUp() is emptied so that the
// options can differ, then connects and runs its queries. For a cost check it notes
// requests_.count() before a step and compares the count afterwards, so only the difference
// matters. An ODataException that escapes a test body becomes a failure with its message, code and
// HTTP status.
class Reading : public SampleServiceSuite {
protected:
    // Each test starts the service itself, with its request log and its own options.
    void SetUp() override {}
    void start(std::vector<std::string> options = {}) {
        // The list is taken by value, so appending changes only this copy. For {"--page-size",
        // "4"} the service gets --page-size 4 --request-log <path>, the test's own options first.
        options.insert(options.end(), {"--request-log", requests_.path()});
        SampleServiceSuite::start(options);
    }

    // GoogleTest builds a new fixture for each test, so every test gets its own log folder. The
    // folder exists before start() passes the path on, and a log not yet written counts as 0
    // requests.
    RequestCounter requests_;
};

TEST_F(Reading, ExpandedNavigationIsReadWithoutFurtherRequests) {
    start();
    try {
        auto context = connect();
        // To-one, and a two-level path through it to a to-many.
        ODataObject products = context->QueryService("Products")
                                   .Expand("Category")
                                   .Expand("Category/Products")
                                   .OrderBy("ProductID")
                                   .Top(3)
                                   .Execute();
        // Taken after Execute(), so the requests for connecting and for the query itself are in
        // the baseline. Anything the reads below send would raise the count above it.
        size_t afterReads = requests_.count();

        // An assertion that ends the test here keeps Get(0) further down from running on an empty
        // feed.
        ASSERT_EQ(products.Count(), 3);
        std::vector<std::string> categoryNames;
        std::vector<int> siblings;
        for (const ODataObject& product : products) {
            EXPECT_TRUE(product.IsExpanded("Category"));
            // Supplier must stay unexpanded: the last step of this test relies on it to show a
            // load on demand.
            EXPECT_FALSE(product.IsExpanded("Supplier"));
            ODataObject category = product.GetProperty("Category");
            categoryNames.push_back(category.GetProperty("Name").ToString());
            siblings.push_back(category.GetProperty("Products").Count());
        }
        EXPECT_EQ(categoryNames, (std::vector<std::string>{"Getränke", "Getränke", "Würzmittel"}));
        // Category 1 holds products 1, 2, 9, 10 and 19; category 2 holds 3, 14 and 15.
        EXPECT_EQ(siblings, (std::vector<int>{5, 5, 3}));
        ODataObject beverages = products.Get(0).GetProperty("Category").GetProperty("Products");
        EXPECT_EQ(ints(beverages, "ProductID"), (std::vector<int>{1, 2, 9, 10, 19}));

        EXPECT_EQ(requests_.count(), afterReads) << "reading expanded properties sent requests";

        // To-many on its own. Its inline products refresh the products read above, as any
        // read does, so this comes second.
        ODataObject categories =
            context->QueryService("Categories").Expand("Products").OrderBy("CategoryID").Execute();
        // The Categories query has sent a request of its own, so the baseline is taken anew.
        afterReads = requests_.count();
        ASSERT_EQ(categories.Count(), 5);
        std::vector<int> counts;
        for (const ODataObject& category : categories) {
            EXPECT_TRUE(category.IsExpanded("Products"));
            counts.push_back(category.GetProperty("Products").Count());
        }
        // The counts add up to 5 + 3 + 5 + 3 + 4 = 20, the whole seeded product set, and the first
        // two agree with the sibling counts read through the products.
        EXPECT_EQ(counts, (std::vector<int>{5, 3, 5, 3, 4}));
        EXPECT_EQ(requests_.count(), afterReads) << "reading expanded properties sent requests";

        // A navigation property that was not expanded still loads on demand: one request.
        EXPECT_EQ(products.Get(0).GetProperty("Supplier").GetProperty("SupplierID").ToInt(), 1);
        // Exactly one more: fetching the supplier costs the request, and reading SupplierID from
        // the fetched entity adds none.
        EXPECT_EQ(requests_.count(), afterReads + 1);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Reading, InlineCountAndCountOfAFilteredSet) {
    start({"--page-size", "4"});
    try {
        auto context = connect();
        // Twelve products match and the service cuts pages at 4, so page size and total differ and
        // a next link has to be present.
        ODataObject page =
            context->QueryService("Products").Filter("Rating ge 4").InlineCount().Execute();
        EXPECT_EQ(page.Count(), 4) << "one page of the paged set";
        EXPECT_EQ(page.TotalCount(), 12) << "the total of the filtered set, not of the page";
        EXPECT_FALSE(page.NextLink().empty());
        // The query's own Count() must give the same 12 as the inline count, unaffected by the
        // page size.
        EXPECT_EQ(context->QueryService("Products").Filter("Rating ge 4").Count(), 12);

        // $top=0 with the count is how one asks for the total alone.
        ODataObject none = context->QueryService("Products").InlineCount().Top(0).Execute();
        EXPECT_EQ(none.Count(), 0);
        EXPECT_EQ(none.TotalCount(), 20);

        EXPECT_EQ(context->QueryService("Products").Count(), 20);
        // -1 marks a total that was not requested, which keeps it distinct from a real total of 0.
        EXPECT_EQ(context->QueryService("Products").Execute().TotalCount(), -1)
            << "no total unless asked for";
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Reading, EveryPageOfALargeSetInOneLoop) {
    // 20 seeded products and 4,980 more, in pages of 100.
    start({"--extra-products", "4980", "--page-size", "100"});
    try {
        auto context = connect();
        // Read before the reader is created, so a request sent while building it would count too.
        const size_t before = requests_.count();
        // A set drops repeats. 5000 distinct keys with lowest 1 and highest 5000 can only be 1 to
        // 5000 without a gap, so a page served twice or skipped would show.
        std::set<int> keys;
        int pages = 0;
        ODataPages reader = context->QueryService("Products").NoTracking().Pages();
        for (const ODataObject& page : reader) {
            ++pages;
            EXPECT_EQ(page.Count(), 100) << "page " << pages;
            for (const ODataObject& product : page) {
                keys.insert(product.GetProperty("ProductID").ToInt());
                EXPECT_FALSE(product.Identity().empty());
            }
        }
        // 20 + 4980 = 5000 products at 100 a page make 50 pages, the last one full as well.
        EXPECT_EQ(pages, 50);
        EXPECT_EQ(reader.PagesRead(), 50);
        EXPECT_EQ(reader.EntitiesRead(), 5000);
        EXPECT_EQ(keys.size(), 5000u);
        EXPECT_EQ(*keys.begin(), 1);
        EXPECT_EQ(*keys.rbegin(), 5000);
        EXPECT_EQ(requests_.count(), before + 50) << "one request a page, none after the last";

        // Leaving the loop early sends nothing more.
        const size_t beforeEarly = requests_.count();
        ODataPages early = context->QueryService("Products").Filter("Rating eq 5").Pages();
        ASSERT_TRUE(early.Next());
        EXPECT_EQ(early.Page().Count(), 100);
        EXPECT_EQ(requests_.count(), beforeEarly + 1);

        // The page limit stops a read that would go on.
        ODataPages limited = context->QueryService("Products").NoTracking().Pages(3);
        int read = 0;
        try {
            while (limited.Next()) ++read;
            // ADD_FAILURE does not leave the test, so the check of the number of pages read still
            // runs.
            ADD_FAILURE() << "the page limit did not stop the read";
        } catch (const ODataException& error) {
            // The limit shows as an exception, not as Next() returning false: three calls succeed
            // and the fourth throws. The inner catch keeps it from reaching the outer one, which
            // would fail the test.
            EXPECT_NE(error.message.find("stopped after 3 pages"), std::string::npos)
                << error.message;
        }
        EXPECT_EQ(read, 3);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Reading, TheLastPageHasNoNextLink) {
    // 20 products: pages of 10 end exactly on the last product.
    start({"--page-size", "10"});
    try {
        auto context = connect();
        ODataPages pages = context->QueryService("Products").Pages();
        std::vector<int> sizes;
        std::vector<bool> linked;
        while (pages.Next()) {
            sizes.push_back(pages.Page().Count());
            // The link is looked at while its page is the current one, before the next call to
            // Next() moves on.
            linked.push_back(!pages.Page().NextLink().empty());
        }
        // A reader that asked for one page too many would give a third entry here, such as {10,
        // 10, 0}.
        EXPECT_EQ(sizes, (std::vector<int>{10, 10}));
        EXPECT_EQ(linked, (std::vector<bool>{true, false}));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Reading, ReadsOneEntityByKey) {
    start();
    try {
        auto context = connect();
        ODataObject chai = context->QueryService("Products").ByKey(1);
        EXPECT_EQ(chai.GetProperty("Name").ToString(), "Chai");
        ODataObject written = context->QueryService("Products").ByKeyLiteral("4");
        EXPECT_EQ(written.GetProperty("ProductID").ToInt(), 4);
        // The key given by property name, the form that can also hold several parts.
        ODataObject named = context->QueryService("Products").ByKey({{"ProductID", "2"}});
        EXPECT_EQ(named.GetProperty("Name").ToString(), "Chang");

        const size_t before = requests_.count();
        ODataObject expanded = context->QueryService("Products").Expand("Category").ByKey("3");
        EXPECT_EQ(expanded.GetProperty("Category").GetProperty("CategoryID").ToInt(), 2);
        // The category comes with the product in the same response, so both reads together cost
        // one request.
        EXPECT_EQ(requests_.count(), before + 1);

        EXPECT_TRUE(context->QueryService("Products").ByKey(999).IsNull()) << "404 is nothing";
        EXPECT_THROW(context->QueryService("Products").ByKey("one"), std::invalid_argument);
        // The text would close the key's parenthesis and carry on the path to another resource, so
        // it is refused as an argument. The exception is std::invalid_argument, which the catch
        // below does not handle.
        EXPECT_THROW(context->QueryService("Products").ByKeyLiteral("1)/Category"),
                     std::invalid_argument);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Reading, TypedValuesOfAnEntityAndTheirRefusals) {
    start();
    try {
        auto context = connect();
        ODataObject chai = context->QueryService("Products").ByKey(1);
        // The sum is 4006382333903, far above the 32-bit maximum of 2147483647.
        EXPECT_EQ(chai.GetProperty("Barcode").ToInt64(), 4006381333900LL + 1000003LL)
            << "an Int64 beyond 32 bits";
        // ToInt() stops at the largest 32-bit value instead of throwing or wrapping round.
        EXPECT_EQ(chai.GetProperty("Barcode").ToInt(), 2147483647) << "the lenient reading";
        EXPECT_EQ(chai.GetProperty("Price").ToDecimal(), "18.00");
        EXPECT_DOUBLE_EQ(chai.GetProperty("Weight").ToDouble(), 0.5);
        EXPECT_EQ(chai.GetProperty("Thumbnail").ToBinary(), (std::vector<uint8_t>{1, 2, 3, 1}));
        ODataDateTime modified = chai.GetProperty("LastModified").ToDateTime();
        EXPECT_EQ(modified.offsetMinutes, std::optional<int32_t>(0));
        ODataDateTime released = chai.GetProperty("ReleaseDate").ToDateTime();
        // An absent offset differs from an offset of 0: LastModified above carries one,
        // ReleaseDate has none.
        EXPECT_FALSE(released.offsetMinutes.has_value());
        // Midnight of that day is 1104537600 in Unix time, and 9 h 30 min add 34200 seconds,
        // giving 1104571800.
        EXPECT_EQ(released.utc.time_since_epoch(), std::chrono::seconds(1104571800))
            << "2005-01-01T09:30:00 read as UTC";
        EXPECT_THROW(chai.GetProperty("Price").ToInt64(), ODataException) << "19.99 is no int";
        EXPECT_THROW(chai.GetProperty("ReleaseDate").ToInt64(), ODataException);
        EXPECT_THROW(chai.GetProperty("Name").ToDateTime(), ODataException);
        EXPECT_THROW(chai.ToInt64(), ODataException) << "an entity is no number";
        // A null value does not throw, unlike the text, date and entity refused above.
        EXPECT_EQ(chai.GetProperty("DiscontinuedDate").ToInt64(), 0) << "nothing reads as 0";
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

}  // namespace
}  // namespace Korvath::E2e
