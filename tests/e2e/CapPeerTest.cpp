// The public classes against a real OData V2 server: SAP CAP behind its V2 adapter. Only what
// the peer's README does not list as deviating is asserted; it is never sent $links changes.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "CapPeer.h"
#include "E2eSupport.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

using KorvathTest::startCapPeer;

// Runs the public classes against a CAP server that SetUp starts for each test. The expected
// values rest on the peer's initial data, so a test may change or delete products without regard
// to the others. Work goes through a context from connect(): queries read at once, while property
// changes, creations and deletions wait for SaveChanges. To check what the service really stored,
// tests read back through a second context, whose objects cannot carry values left over from the
// first. An unexpected ODataException is caught at the end of a test and reported through
// describe.
class CapPeer : public ::testing::Test {
protected:
    // An empty root has two meanings. With skipped set, the test is skipped and whyNot gives the
    // reason; without it, the start failed and the test fails. The skip has to be asked first, or
    // the assertion below would report it as a failure.
    void SetUp() override {
        std::string whyNot;
        bool skipped = false;
        root_ = startCapPeer(service_, whyNot, skipped);
        if (root_.empty() && skipped) GTEST_SKIP() << whyNot;
        ASSERT_FALSE(root_.empty()) << whyNot;
    }

    // connect: a new context on the peer. The adapter answers 404 to absolute request lines
    // inside a batch, so the lines are written relative to the service root.
    std::unique_ptr<ODataContext> connect() {
        auto context = std::make_unique<ODataContext>(root_, "2.0");
        context->SetEnv("$BATCH_URI_FORM", "relative");
        // EXPECT and not ASSERT, because fatal assertions work only in functions that return void.
        // A context that failed to initialize is therefore still returned.
        EXPECT_TRUE(context->Initialize());
        return context;
    }

    // Sends a filter query on each call, so the result is what the service holds at that moment. A
    // count other than 1 is recorded with the ID but does not stop the test.
    ODataObject product(ODataContext& context, int id) {
        ODataObject feed =
            context.QueryService("Products").Filter("ID eq " + std::to_string(id)).Execute();
        EXPECT_EQ(feed.Count(), 1) << "product " << id;
        return feed.Get(0);
    }

    // Held by the fixture so that a test can stop the peer early, as the expansion test does to
    // rule out further requests.
    KorvathTest::PeerProcess service_;
    std::string root_;
};

TEST_F(CapPeer, InitializeReadsTheSchema) {
    try {
        auto context = connect();
        EXPECT_EQ(context->EntitySet("Products"), "Products");
        // A name qualified with the service's namespace is accepted too, and the plain set name
        // comes back.
        EXPECT_EQ(context->EntitySet("CatalogService.Categories"), "Categories");
        EXPECT_FALSE(context->QueryService("Suppliers").IsNull());
        // An unknown set gives a null query service, not an exception.
        EXPECT_TRUE(context->QueryService("NoSuchSet").IsNull());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, QueriesWithEachOptionAndAllTogether) {
    try {
        // The keys are compared in order. Prices rise with the ID, so descending price gives 3, 2,
        // 1, 0. Product 0 has rating 4 and the others 3, so sorting by rating and then price gives
        // 0, 3, 2, 1. With all options together the filter leaves 1, 2, 3, the order makes that 3,
        // 2, 1, Skip(1) drops 3 and Top(1) keeps 2.
        const QueryCase cases[] = {
            {"no options", [](ODataQueryService&) {}, {0, 1, 2, 3}},
            {"filter", [](ODataQueryService& q) { q.Filter("Price gt 10"); }, {2, 3}},
            {"top", [](ODataQueryService& q) { q.Top(2); }, {0, 1}},
            {"skip", [](ODataQueryService& q) { q.Skip(3); }, {3}},
            {"orderby", [](ODataQueryService& q) { q.OrderBy("Price desc"); }, {3, 2, 1, 0}},
            // The first expression added is the first sort key.
            {"two order keys",
             [](ODataQueryService& q) { q.OrderBy("Rating desc").OrderBy("Price desc"); },
             {0, 3, 2, 1}},
            {"select", [](ODataQueryService& q) { q.Select("ID").Select("Name"); }, {0, 1, 2, 3}},
            {"all together",
             [](ODataQueryService& q) {
                 q.Filter("Rating eq 3").OrderBy("Price desc").Skip(1).Top(1).Select("ID");
             },
             {2}},
        };
        for (const auto& c : cases) {
            // A context for each case, so that no entity read by an earlier query is at hand in a
            // later one.
            auto context = connect();
            ODataQueryService query = context->QueryService("Products");
            c.build(query);
            ODataObject feed = query.Execute();
            EXPECT_EQ(ints(feed, "ID"), c.keys) << c.what;
        }
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, SelectReadsOnlyTheSelectedProperties) {
    try {
        auto context = connect();
        ODataObject feed = context->QueryService("Products").Select("Name").Select("ID").Execute();
        ASSERT_EQ(feed.Count(), 4);
        EXPECT_EQ(feed.Get(0).GetProperty("Name").ToString(), "Bread");
        // Bread does have a description on the service, "Whole grain bread", so the empty text
        // shows that the property was left out of the answer.
        EXPECT_EQ(feed.Get(0).GetProperty("Description").ToString(), "");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, ReadsPropertiesOfEachType) {
    try {
        auto context = connect();
        ODataObject bread = product(*context, 0);
        EXPECT_EQ(bread.Kind(), ODataKind::Entity);
        EXPECT_EQ(bread.TypeName(), "CatalogService.Products");
        EXPECT_EQ(bread.GetProperty("ID").TypeName(), "Edm.Int32");
        EXPECT_EQ(bread.GetProperty("ID").ToInt(), 0);
        EXPECT_EQ(bread.GetProperty("Name").ToString(), "Bread");
        EXPECT_EQ(bread.GetProperty("Price").TypeName(), "Edm.Decimal");
        // Compared as a number, because the same decimal can be written in more than one way, such
        // as 2.5 and 2.50.
        EXPECT_DOUBLE_EQ(std::stod(bread.GetProperty("Price").ToString()), 2.5);
        // The first 19 characters are the date and time to the second; a fraction or zone the
        // server may add after them does not matter.
        EXPECT_EQ(bread.GetProperty("ReleaseDate").ToString().substr(0, 19), "1992-01-01T00:00:00");
        EXPECT_EQ(bread.GetProperty("Discontinued").TypeName(), "Edm.Boolean");
        EXPECT_FALSE(bread.GetProperty("Discontinued").ToBoolean());
        EXPECT_TRUE(product(*context, 3).GetProperty("Discontinued").ToBoolean());
        EXPECT_EQ(bread.GetProperty("Rating").ToInt(), 4);
        // A name the type does not have reads as null and does not throw.
        EXPECT_TRUE(bread.GetProperty("NoSuchProperty").IsNull());
        EXPECT_TRUE(bread.IsNavigationProperty("Category"));
        EXPECT_FALSE(bread.IsNavigationProperty("Name"));
        // Searched for, not compared whole, so that the test holds whether the link is relative or
        // absolute.
        EXPECT_NE(bread.EditLink().find("Products(0)"), std::string::npos);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, NavigatesToOneAndToManyProperties) {
    try {
        auto context = connect();
        // Neither query expands anything, so the category and then its products are loaded when
        // GetProperty asks for them.
        ODataObject category = product(*context, 1).GetProperty("Category");
        ASSERT_TRUE(category.IsNotNull());
        EXPECT_EQ(category.GetProperty("Name").ToString(), "Beverages");
        ODataObject products = category.GetProperty("Products");
        EXPECT_EQ(ints(products, "ID"), (std::vector<int>{1, 2}));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, SavesChangesOfTwoEntitiesInOneBatchAndReadsThemBack) {
    try {
        {
            // The inner block destroys this context before the values are read back, which leaves
            // the service as their only source.
            auto context = connect();
            ODataObject bread = product(*context, 0);
            ODataObject milk = product(*context, 1);
            bread.SetProperty("Name", std::string("Rye bread"));
            bread.SetProperty("Rating", 5);
            milk.SetProperty("Description", std::string("Whole milk"));
            milk.SetProperty("Discontinued", true);
            context->SaveChanges();
        }
        auto context = connect();
        ODataObject bread = product(*context, 0);
        EXPECT_EQ(bread.GetProperty("Name").ToString(), "Rye bread");
        EXPECT_EQ(bread.GetProperty("Rating").ToInt(), 5);
        // Description was not set on bread, nor Name on milk: an update has to leave the
        // properties it was not given as they were.
        EXPECT_EQ(bread.GetProperty("Description").ToString(), "Whole grain bread");
        ODataObject milk = product(*context, 1);
        EXPECT_EQ(milk.GetProperty("Description").ToString(), "Whole milk");
        EXPECT_TRUE(milk.GetProperty("Discontinued").ToBoolean());
        EXPECT_EQ(milk.GetProperty("Name").ToString(), "Milk");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, CallsTheEntityCollectionFunctionAndThePostAction) {
    try {
        auto context = connect();
        // Products 1, 2 and 3 have rating 3 and product 0 has 4, so an ignored parameter would
        // show as an extra key.
        ODataObject rated = context->Call("ProductsByRating").WithParameter("rating", 3).Execute();
        EXPECT_EQ(ints(rated, "ID"), (std::vector<int>{1, 2, 3}));

        // The action's own answer is one of the peer's non-standard shapes; its effect is not.
        context->Call("Discount").WithParameter("percent", 10).Execute();
        // The action changes prices on the service, so they are read through a new context and not
        // from objects loaded before.
        auto after = connect();
        ODataObject prices = after->QueryService("Products").OrderBy("ID").Execute();
        ASSERT_EQ(prices.Count(), 4);
        // Ten percent off 2.5 is 2.25. Ordering by ID makes position 0 product 0 and position 3
        // product 3.
        EXPECT_DOUBLE_EQ(std::stod(prices.Get(0).GetProperty("Price").ToString()), 2.25);
        EXPECT_DOUBLE_EQ(std::stod(prices.Get(3).GetProperty("Price").ToString()), 979.92);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, UnknownFunctionsGiveANullCallThatSendsNothing) {
    try {
        auto context = connect();
        ODataMethod call = context->Call("NoSuchFunction");
        EXPECT_TRUE(call.IsNull());
        // The null call can still be chained: WithParameter and Execute are accepted on it, and
        // the result is a null object.
        EXPECT_TRUE(call.WithParameter("x", 1).Execute().IsNull());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, ARefusedSaveReachesTheHostAsODataException) {
    try {
        auto first = connect();
        auto second = connect();
        // Has to be read before the first context deletes the product; afterwards the filter in
        // product() would find nothing.
        ODataObject stale = product(*second, 2);
        first->DeleteObject(product(*first, 2));
        first->SaveChanges();

        // The second context still holds the deleted product; the service refuses its delete.
        second->DeleteObject(stale);
        // The inner try takes the refusal the test expects; the outer one reports failures of the
        // steps around it.
        try {
            second->SaveChanges();
            FAIL() << "the refused delete was reported as success";
        } catch (const ODataException& error) {
            EXPECT_FALSE(error.message.empty());
            EXPECT_EQ(error.code, 404);
            EXPECT_EQ(error.httpStatus, 404);
        }
        // The failed save emptied the pending list: the next save sends nothing that fails.
        EXPECT_NO_THROW(second->SaveChanges());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Expanded navigation is read with the entities: after the read the peer is stopped, so any
// request for an expanded property would fail.
TEST_F(CapPeer, ExpandedNavigationIsReadWithoutFurtherRequests) {
    try {
        auto context = connect();
        // The two paths overlap: one names the category, the other the category and its products.
        // Both levels must be there afterwards. Ordering by ID puts milk at index 1.
        ODataObject products = context->QueryService("Products")
                                   .Expand("Category/Products")
                                   .Expand("Category")
                                   .OrderBy("ID")
                                   .Execute();
        // A second context: the first one's products would be refreshed, as any read does, by
        // the products inline in the categories.
        auto other = connect();
        ODataObject categories =
            other->QueryService("Categories").Expand("Products").OrderBy("ID").Execute();
        // Both reads must be finished by here; from now on the objects have to answer from what
        // they already hold.
        service_.stop();

        ASSERT_EQ(products.Count(), 4);
        ODataObject milk = products.Get(1);
        ASSERT_TRUE(milk.IsExpanded("Category"));
        ODataObject beverages = milk.GetProperty("Category");
        EXPECT_EQ(beverages.GetProperty("Name").ToString(), "Beverages");
        EXPECT_EQ(ints(beverages.GetProperty("Products"), "ID"), (std::vector<int>{1, 2}));
        ASSERT_EQ(categories.Count(), 3);
        std::vector<int> counts;
        for (const ODataObject& category : categories) {
            counts.push_back(category.GetProperty("Products").Count());
        }
        // The counts add up to the four products, and the 2 in the middle is Beverages with
        // products 1 and 2.
        EXPECT_EQ(counts, (std::vector<int>{1, 2, 1}));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, InlineCountCountAndReadByKey) {
    try {
        auto context = connect();
        ODataObject page =
            context->QueryService("Products").Filter("Rating eq 3").InlineCount().Top(1).Execute();
        // The filter matches products 1, 2 and 3 and Top(1) sends one of them. Count is what
        // arrived, TotalCount what matched before Top was applied.
        EXPECT_EQ(page.Count(), 1);
        EXPECT_EQ(page.TotalCount(), 3);
        EXPECT_EQ(context->QueryService("Products").Filter("Rating eq 3").Count(), 3);
        EXPECT_EQ(context->QueryService("Products").ByKey(2).GetProperty("Name").ToString(),
                  "Vint soda");
        // A key that does not exist is an ordinary result here, an object of kind Null, and not an
        // exception.
        EXPECT_EQ(context->QueryService("Products").ByKey(99).Kind(), ODataKind::Null);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Creations on a real server: its keys are the host's to choose, and its adapter binds related
// entities by their foreign key only (link elements in the entry are ignored, $links is never
// sent to it).
TEST_F(CapPeer, CreatesRelatedEntitiesInOneSaveAndReadsTheAnswerBack) {
    try {
        {
            auto context = connect();
            ODataObject category = context->CreateObject("Categories");
            category.SetProperty("ID", 90);
            category.SetProperty("Name", std::string("Tee"));
            ODataObject sencha = context->CreateObject("Products");
            sencha.SetProperty("ID", 900);
            sencha.SetProperty("Name", std::string("Sencha"));
            // This foreign key ties the product to the category created above, whose ID is also
            // 90. Both are still unsent at this point and go out with the same SaveChanges.
            sencha.SetProperty("Category_ID", 90);
            context->SaveChanges();
            EXPECT_FALSE(sencha.IsAdded());
            // The edit link comes from the creation's answer, so finding the key in it shows that
            // the answer was read into the object the host already holds.
            EXPECT_NE(sencha.EditLink().find("Products(900)"), std::string::npos)
                << sencha.EditLink();
            // Properties the host left unset are the service's: sent as nothing, read as null.
            EXPECT_TRUE(sencha.GetProperty("Price").IsNull());
        }
        auto context = connect();
        EXPECT_EQ(product(*context, 900).GetProperty("Category").GetProperty("Name").ToString(),
                  "Tee");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, ARefusedCreationStaysAddedUntilItIsFixed) {
    // Outside the try blocks, because the context and the category are used by both: first for the
    // refused save, then for the repaired one.
    auto context = connect();
    ODataObject category = context->CreateObject("Categories");
    category.SetProperty("ID", 1);  // taken
    category.SetProperty("Name", std::string("Doppelt"));
    try {
        context->SaveChanges();
        FAIL() << "a second category with the key 1 was accepted";
    } catch (const ODataException& error) {
        // Any error status will do, since which one a duplicate key gets is the server's choice.
        EXPECT_GE(error.httpStatus, 400);
    }
    EXPECT_TRUE(category.IsAdded());
    try {
        // The category is still added, so the new key goes into its pending creation and the next
        // save sends that creation again with 91 in place of 1.
        category.SetProperty("ID", 91);
        context->SaveChanges();
        EXPECT_FALSE(category.IsAdded());
        auto fresh = connect();
        EXPECT_EQ(fresh->QueryService("Categories").Filter("ID eq 91").Execute().Count(), 1);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(CapPeer, AMediaStreamIsCreatedReplacedAndReadBackByteForByte) {
    try {
        std::string bytes(5 * 1024 * 1024, '\0');
        // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the values by one after
        // each 251 bytes, so byte 251 is 222 and not 221, and a piece lost or moved within the 5
        // MiB is more likely to show.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        auto context = connect();
        ODataObject picture = context->CreateMediaObject("Pictures", {"image/png", "small"}, "x");
        ASSERT_EQ(picture.Kind(), ODataKind::Entity);
        // No SaveChanges follows: creating the media object and replacing its stream reach the
        // service directly, and the fresh context below already sees the result.
        picture.SetMediaStream({"image/gif", bytes});
        auto fresh = connect();
        ODataObject stored = fresh->QueryService("Pictures").Execute().Get(0);
        ODataStream read = stored.GetMediaStream();
        EXPECT_EQ(read.contentType, "image/gif");
        // The comparison sits inside EXPECT_TRUE so that a mismatch prints the size received and
        // not megabytes of binary data.
        EXPECT_TRUE(read.bytes == bytes) << read.bytes.size();
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

}  // namespace
}  // namespace Korvath::E2e
