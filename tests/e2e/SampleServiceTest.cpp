// The public classes against the project's sample service: every kind of request the library
// makes, each result shape of a function call by GET and by POST, and the failures a host sees.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "E2eSupport.h"
#include "SampleServiceSuite.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

using SampleService = SampleServiceSuite;

// EntitySet maps a type name to its set, with or without the namespace, and gives empty text for a
// name that is no type, such as the set's own name "Products".
TEST_F(SampleService, InitializeReadsTheSchema) {
    try {
        auto context = connect();
        EXPECT_EQ(context->EntitySet("Product"), "Products");
        EXPECT_EQ(context->EntitySet("SampleModel.Product"), "Products");
        EXPECT_EQ(context->EntitySet("Products"), "");
        // QueryService is less lenient than EntitySet: the short type name finds a service, while
        // the qualified name that EntitySet accepts gives a null one.
        EXPECT_FALSE(context->QueryService("Product").IsNull());
        EXPECT_TRUE(context->QueryService("SampleModel.Product").IsNull());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Table-driven: each case builds its query through a callback, and the keys that come back are
// compared in order, so a wrong sort fails as surely as a wrong filter.
TEST_F(SampleService, QueriesWithEachOptionAndAllTogether) {
    try {
        const QueryCase cases[] = {
            {"no options", [](ODataQueryService&) {}, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
            {"filter", [](ODataQueryService& q) { q.Filter("Rating eq 5"); }, {4, 7, 9, 16, 20}},
            {"top", [](ODataQueryService& q) { q.Top(3); }, {1, 2, 3}},
            {"skip", [](ODataQueryService& q) { q.Skip(18); }, {19, 20}},
            {"top 0", [](ODataQueryService& q) { q.Top(0); }, {}},
            {"orderby", [](ODataQueryService& q) { q.OrderBy("Price desc").Top(2); }, {20, 19}},
            // The first expression added is the first sort key; sorted by text it would be Price.
            {"two order keys",
             [](ODataQueryService& q) { q.OrderBy("Rating desc").OrderBy("Price").Top(3); },
             {7, 16, 4}},
            {"select", [](ODataQueryService& q) { q.Select("ProductID").Top(2); }, {1, 2}},
            {"all together",
             [](ODataQueryService& q) {
                 // The dearest product, 20, has a rating of 5 and passes the filter, so Skip(1)
                 // drops it and Top(2) takes 19 and 9. The two Select calls add up. ProductID has
                 // to be among the selected properties because the comparison reads it from the
                 // result.
                 q.Filter("Rating ge 4").OrderBy("Price desc").Skip(1).Top(2);
                 q.Select("Price").Select("ProductID");
             },
             {19, 9}},
            {"non-ASCII filter",
             [](ODataQueryService& q) { q.Filter("Name eq 'Café ☕ Brasil'"); },
             {19}},
            {"ampersand and percent",
             [](ODataQueryService& q) {
                 // Both characters have a meaning in a URL: a bare ampersand would end the filter
                 // option and a bare percent sign would start an escape. The expected result is
                 // empty, so this case shows that the request is well formed, not that a match is
                 // found.
                 q.Filter("substringof('&', Name) or substringof('%', Name)");
             },
             {}},
        };
        for (const auto& c : cases) {
            // A context per case keeps the cases apart, because queries for one set on the same
            // context share their pending options and the collection they fill.
            auto context = connect();
            ODataQueryService query = context->QueryService("Products");
            c.build(query);
            EXPECT_EQ(ints(query.Execute(), "ProductID"), c.keys) << c.what;
        }
        // The positive counterpart of the ampersand case: category 4 is found only if the
        // character reaches the service as part of the literal.
        auto context = connect();
        ODataObject meat =
            context->QueryService("Categories").Filter("Name eq 'Fleisch & Fisch'").Execute();
        EXPECT_EQ(ints(meat, "CategoryID"), std::vector<int>{4});
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Pending options belong to the context and the set, not to the handle that QueryService returns,
// and Execute uses them up.
TEST_F(SampleService, OptionsAccumulateUntilExecuteAndTheFeedIsRefilled) {
    try {
        auto context = connect();
        // The handle is dropped at once, yet Top(5) still applies to the next line, which asks for
        // the same set by its type name.
        context->QueryService("Products").Top(5);
        ODataObject first = context->QueryService("Product").Execute();
        EXPECT_EQ(first.Count(), 5);
        context->QueryService("Products").Skip(3).Top(2);
        ODataObject second = context->QueryService("Products").Execute();
        // Skip(3) passes over products 1 to 3 and Top(2) takes 4 and 5.
        EXPECT_EQ(ints(second, "ProductID"), (std::vector<int>{4, 5}));
        // Both handles share the collection the context tracks for the feed.
        EXPECT_EQ(ints(first, "ProductID"), (std::vector<int>{4, 5}));
        // Each query starts empty: neither the skip nor the filter of an earlier one stays.
        ODataObject seventh = context->QueryService("Products").Filter("ProductID eq 7").Execute();
        EXPECT_EQ(ints(seventh, "ProductID"), std::vector<int>{7});
        // A filter left over from the query before would give 7 here, and a skip of 3 left over
        // would give 4.
        ODataObject firstOnly = context->QueryService("Products").Top(1).Execute();
        EXPECT_EQ(ints(firstOnly, "ProductID"), std::vector<int>{1});
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Covers the typed values of one entity by type name and text form, then a complex value and the
// names of its members.
TEST_F(SampleService, ReadsPropertiesOfEachType) {
    try {
        auto context = connect();
        ODataObject chai = product(*context, 1);
        struct Expect {
            const char* property;
            const char* type;
            const char* text;
        } expected[] = {
            {"ProductID", "Edm.Int32", "1"},
            {"Name", "Edm.String", "Chai"},
            {"Description", "Edm.String", "Gewürztee aus Assam"},
            {"ReleaseDate", "Edm.DateTime", "2005-01-01T09:30:00"},
            {"Rating", "Edm.Int32", "4"},
            {"Price", "Edm.Decimal", "18.00"},
            {"InStock", "Edm.Boolean", "true"},
            // No registry class: held as its text, but still saying what it is.
            {"UnitsInStock", "Edm.Int16", "39"},
            {"Weight", "Edm.Double", "0.5"},
            {"Volume", "Edm.Single", "0.625"},
            {"Barcode", "Edm.Int64", "4006382333903"},
            {"Sku", "Edm.Guid", "6f1a2b3c-4d5e-4f60-8a7b-000000000001"},
            {"Thumbnail", "Edm.Binary", "AQIDAQ=="},
            {"LastModified", "Edm.DateTimeOffset", "2021-03-01T08:15:00Z"},
            {"ShelfLife", "Edm.Time", "PT1H30M"},
        };
        // The text is the wire form of the value: decimals keep their trailing zeros, binary stays
        // Base64 and a time stays an ISO duration. A change to how values are held must leave
        // these texts alone.
        for (const auto& e : expected) {
            ODataObject value = chai.GetProperty(e.property);
            EXPECT_EQ(value.Kind(), ODataKind::Primitive) << e.property;
            EXPECT_EQ(value.TypeName(), e.type) << e.property;
            EXPECT_EQ(value.ToString(), e.text) << e.property;
        }
        EXPECT_EQ(chai.GetProperty("Rating").ToInt(), 4);
        EXPECT_TRUE(chai.GetProperty("InStock").ToBoolean());
        // ToInt also works on the Int16 value, which is held as text.
        EXPECT_EQ(chai.GetProperty("UnitsInStock").ToInt(), 39);
        // A date without a value reads as empty text and does not throw. Region below reads as
        // empty text too.
        EXPECT_EQ(chai.GetProperty("DiscontinuedDate").ToString(), "");

        ODataObject supplier = entity(*context, "Suppliers", "SupplierID", 1);
        ODataObject address = supplier.GetProperty("Address");
        EXPECT_EQ(address.Kind(), ODataKind::Complex);
        EXPECT_EQ(address.TypeName(), "SampleModel.Address");
        EXPECT_EQ(address.GetProperty("City").ToString(), "London");
        EXPECT_EQ(address.GetProperty("Region").ToString(), "");
        // The names come sorted, and Region is listed although its text is empty.
        EXPECT_EQ(address.PropertyNames(),
                  (std::vector<std::string>{"City", "Country", "PostalCode", "Region", "Street"}));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// GetProperty serves navigation properties as well: a to-one property gives an entity and a
// to-many property a collection, so callers tell them apart by Kind.
TEST_F(SampleService, NavigatesToOneAndToManyProperties) {
    try {
        auto context = connect();
        ODataObject chai = product(*context, 1);
        EXPECT_TRUE(chai.IsNavigationProperty("Category"));
        ODataObject category = chai.GetProperty("Category");
        EXPECT_EQ(category.Kind(), ODataKind::Entity);
        EXPECT_EQ(category.GetProperty("Name").ToString(), "Getränke");
        ODataObject products =
            entity(*context, "Categories", "CategoryID", 2).GetProperty("Products");
        EXPECT_EQ(products.Kind(), ODataKind::Collection);
        // Products 3, 14 and 15 make up category 2 in the initial data. The link test and the
        // price tests build on the same membership.
        EXPECT_EQ(ints(products, "ProductID"), (std::vector<int>{3, 14, 15}));
        // A loaded entity can be read on directly, so a navigation and a property read chain in
        // one expression.
        EXPECT_EQ(chai.GetProperty("Supplier").GetProperty("Name").ToString(), "Exotic Liquids");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Changes are recorded on the context as properties are set and go out with SaveChanges. The
// values are then checked through a second context, which has to get them from the service.
TEST_F(SampleService, SavesChangesOfTwoEntitiesInOneBatchAndReadsThemBack) {
    try {
        {
            auto context = connect();
            ODataObject chai = product(*context, 1);
            ODataObject chang = product(*context, 2);
            chai.SetProperty("Name", std::string("Masala Chai"));
            chai.SetProperty("Rating", 5);
            chai.SetProperty("Weight", 0.75);
            chang.SetProperty("InStock", false);
            // An empty string is a value of its own, not a null. ToString cannot tell the two
            // apart, so the read-back below also checks IsNotNull.
            chang.SetProperty("Description", std::string(""));
            // One call carries the pending changes of both entities: three properties of product 1
            // and two of product 2.
            context->SaveChanges();
        }
        // Reading through the first context could show its own tracked values, so the check needs
        // a new one.
        auto context = connect();
        ODataObject chai = product(*context, 1);
        EXPECT_EQ(chai.GetProperty("Name").ToString(), "Masala Chai");
        EXPECT_EQ(chai.GetProperty("Rating").ToInt(), 5);
        EXPECT_EQ(chai.GetProperty("Weight").ToString(), "0.75");
        // Properties that were not changed keep their values, offsets and fractions included.
        EXPECT_EQ(chai.GetProperty("LastModified").ToString(), "2021-03-01T08:15:00Z");
        EXPECT_EQ(chai.GetProperty("Thumbnail").ToString(), "AQIDAQ==");
        ODataObject chang = product(*context, 2);
        EXPECT_FALSE(chang.GetProperty("InStock").ToBoolean());
        EXPECT_EQ(chang.GetProperty("Description").ToString(), "");
        EXPECT_TRUE(chang.GetProperty("Description").IsNotNull());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// The link is made from the product's to-one side and removed from the category's to-many side,
// which shows that both ends work on the same relation.
TEST_F(SampleService, LinksAndUnlinks) {
    try {
        {
            auto context = connect();
            ODataObject syrup = product(*context, 3);
            // Product 3 starts in category 2, so linking it to category 1 moves it. No explicit
            // unlink from the old category is needed.
            EXPECT_TRUE(syrup.Link("Category", entity(*context, "Categories", "CategoryID", 1)));
            context->SaveChanges();
        }
        {
            auto context = connect();
            ODataObject drinks =
                entity(*context, "Categories", "CategoryID", 1).GetProperty("Products");
            // Category 1 holds 1, 2, 9, 10 and 19 to begin with, and product 3 now appears among
            // them in key order.
            EXPECT_EQ(ints(drinks, "ProductID"), (std::vector<int>{1, 2, 3, 9, 10, 19}));
            ODataObject category = entity(*context, "Categories", "CategoryID", 1);
            // Removing the link here does not put product 3 back into category 2; it ends up with
            // no category, as the last two checks show.
            EXPECT_TRUE(category.Unlink("Products", product(*context, 3)));
            context->SaveChanges();
        }
        auto context = connect();
        EXPECT_EQ(ints(entity(*context, "Categories", "CategoryID", 1).GetProperty("Products"),
                       "ProductID"),
                  (std::vector<int>{1, 2, 9, 10, 19}));
        // A to-one link that is gone reads as nothing, although the service answers 404 for it.
        EXPECT_TRUE(product(*context, 3).GetProperty("Category").IsNull());
        EXPECT_EQ(product(*context, 3).GetProperty("Category").Kind(), ODataKind::Null);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Three contexts in turn: the first changes a copy and saves nothing, the second assigns the
// changed copy to the entity and saves it, the third reads the outcome from the service.
TEST_F(SampleService, AComplexValueReadIsACopyAndChangesGoThroughItsEntity) {
    try {
        {
            auto context = connect();
            ODataObject supplier = entity(*context, "Suppliers", "SupplierID", 1);
            ODataObject address = supplier.GetProperty("Address");
            address.SetProperty("City", std::string("Leeds"));
            EXPECT_EQ(address.GetProperty("City").ToString(), "Leeds");
            // The copy changed; the entity did not, and nothing is recorded for it.
            EXPECT_EQ(supplier.GetProperty("Address").GetProperty("City").ToString(), "London");
            // With nothing recorded, this save must leave the address as it is. The next block
            // reads London again through a new context.
            context->SaveChanges();
        }
        {
            auto context = connect();
            ODataObject supplier = entity(*context, "Suppliers", "SupplierID", 1);
            EXPECT_EQ(supplier.GetProperty("Address").GetProperty("City").ToString(), "London");
            // Set on the entity, the changed copy is the change.
            ODataObject address = supplier.GetProperty("Address");
            address.SetProperty("City", std::string("Leeds"));
            // The whole complex value is assigned, with the members the copy took from the entity,
            // so Country is still UK after the save although only City was changed.
            supplier.SetProperty("Address", address);
            EXPECT_EQ(supplier.GetProperty("Address").GetProperty("City").ToString(), "Leeds");
            context->SaveChanges();
        }
        auto context = connect();
        ODataObject address = entity(*context, "Suppliers", "SupplierID", 1).GetProperty("Address");
        EXPECT_EQ(address.GetProperty("City").ToString(), "Leeds");
        EXPECT_EQ(address.GetProperty("Country").ToString(), "UK");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Entities are tracked by identity within a context, so a second read lands on the same entity and
// must not overwrite a value that is waiting to be saved.
TEST_F(SampleService, ReadingAnEntityAgainKeepsThePendingChange) {
    try {
        {
            auto context = connect();
            ODataObject chai = product(*context, 1);
            chai.SetProperty("Price", std::string("99.50"));
            // The same entity read again, by its set and through a navigation property.
            ODataObject again = product(*context, 1);
            // Nothing has been saved yet and the service still holds 18.00, so 99.50 can come only
            // from the pending change.
            EXPECT_EQ(again.GetProperty("Price").ToString(), "99.50");
            EXPECT_EQ(again.GetProperty("Name").ToString(), "Chai");
            ODataObject viaCategory =
                entity(*context, "Categories", "CategoryID", 1).GetProperty("Products").Get(0);
            // Makes sure that the first product of the category is the changed one before its
            // price is compared.
            EXPECT_EQ(viaCategory.GetProperty("ProductID").ToInt(), 1);
            EXPECT_EQ(viaCategory.GetProperty("Price").ToString(), "99.50");
            context->SaveChanges();
            // Saved, the entity refreshes whole again.
            EXPECT_EQ(product(*context, 1).GetProperty("Price").ToString(), "99.50");
        }
        auto context = connect();
        ODataObject chai = product(*context, 1);
        EXPECT_EQ(chai.GetProperty("Price").ToString(), "99.50");
        EXPECT_EQ(chai.GetProperty("Name").ToString(), "Chai");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Link and Unlink report an unsuitable target by returning false, not by throwing.
TEST_F(SampleService, LinksToValuesThatAreNoEntitiesAreRefused) {
    try {
        auto context = connect();
        ODataObject chai = product(*context, 1);
        ODataObject supplier = entity(*context, "Suppliers", "SupplierID", 1);
        // One target of each kind that is no entity: a primitive, a complex value and a
        // collection. The collection is refused even though its members are categories.
        for (const ODataObject& target : {chai.GetProperty("Name"), supplier.GetProperty("Address"),
                                          context->QueryService("Categories").Execute()}) {
            EXPECT_FALSE(chai.Link("Category", target)) << target.TypeName();
            EXPECT_FALSE(chai.Unlink("Category", target)) << target.TypeName();
            // The to-many side applies the same rule as the to-one side.
            EXPECT_FALSE(supplier.Link("Products", target)) << target.TypeName();
        }
        // Nothing was recorded: the save sends an empty batch and nothing changes.
        context->SaveChanges();
        // The context made by connect() is a temporary that lives to the end of the full
        // expression, which covers the navigation load in the chain too.
        EXPECT_EQ(product(*connect(), 1).GetProperty("Category").GetProperty("CategoryID").ToInt(),
                  1);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Goes through the result shapes one after the other: a single primitive, a collection of
// primitives, a complex value, a collection of complex values, a collection of entities and a
// single entity.
TEST_F(SampleService, CallsFunctionsOfEachResultShapeByGet) {
    try {
        auto context = connect();
        EXPECT_EQ(context->Call("ProductCount").Execute().ToInt(), 20);

        // The apostrophe has to be doubled inside an OData string literal, the ampersand, percent
        // sign and spaces have to be escaped in the URL, and the rest has to travel as UTF-8. The
        // echo equals the input only when each step is undone once.
        const std::string text = "O'Brien & 100% ü 抹茶";
        EXPECT_EQ(context->Call("EchoString").WithParameter("text", text).Execute().ToString(),
                  text);
        // A text given for a DateTime parameter goes out as a datetime literal, fractions kept.
        ODataObject echoed = context->Call("EchoDateTime")
                                 .WithParameter("value", "2010-01-05T03:04:05.125")
                                 .Execute();
        EXPECT_EQ(echoed.TypeName(), "Edm.DateTime");
        EXPECT_EQ(echoed.ToString(), "2010-01-05T03:04:05.125");
        // A value read back from an Edm.Int16 property goes out as the bare number it is.
        ODataObject units = product(*context, 1).GetProperty("UnitsInStock");
        ODataObject small = context->Call("EchoInt16").WithParameter("value", units).Execute();
        EXPECT_EQ(small.ToString(), "39");
        EXPECT_EQ(small.TypeName(), "Edm.Int16");

        ODataObject names = context->Call("CategoryNames").Execute();
        EXPECT_EQ(names.Kind(), ODataKind::Collection);
        // ASSERT leaves the test on a mismatch, so Get(3) is not tried on a shorter collection.
        ASSERT_EQ(names.Count(), 5);
        // Get counts from zero, so index 3 is the fourth name, the one of category 4.
        EXPECT_EQ(names.Get(3).ToString(), "Fleisch & Fisch");

        ODataObject address =
            context->Call("SupplierAddress", "Supplier").WithParameter("supplierID", 1).Execute();
        EXPECT_EQ(address.Kind(), ODataKind::Complex);
        EXPECT_EQ(address.GetProperty("City").ToString(), "London");

        ODataObject addresses =
            context->Call("AddressesByCountry").WithParameter("country", "UK").Execute();
        ASSERT_GE(addresses.Count(), 1);
        EXPECT_EQ(addresses.Get(0).GetProperty("Country").ToString(), "UK");

        ODataObject rated = context->Call("ProductsByRating").WithParameter("rating", 5).Execute();
        // The same five products as the "Rating eq 5" filter finds, reached through a function.
        EXPECT_EQ(ints(rated, "ProductID"), (std::vector<int>{4, 7, 9, 16, 20}));
        EXPECT_EQ(context->Call("MostExpensiveProduct").Execute().GetProperty("ProductID").ToInt(),
                  20);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// These functions change the data. Each test has a service of its own, so the raised prices and
// ratings do not reach other tests.
TEST_F(SampleService, CallsFunctionsOfEachResultShapeByPost) {
    try {
        auto context = connect();
        ODataObject changed = context->Call("RaisePrices")
                                  .WithParameter("categoryID", 2)
                                  .WithParameter("percent", 10)
                                  .Execute();
        // The result is the number of products changed: 3, 14 and 15 are in category 2.
        EXPECT_EQ(changed.ToInt(), 3);
        // Product 3 costs 10.00 at the start, and 10 percent more makes 11.00. It is first read on
        // this context after the call, so no older price is tracked.
        EXPECT_EQ(product(*context, 3).GetProperty("Price").ToString(), "11.00");

        ODataObject moved = context->Call("RelocateSupplier")
                                .WithParameter("supplierID", 1)
                                .WithParameter("city", "Zürich")
                                .Execute();
        EXPECT_EQ(moved.GetProperty("City").ToString(), "Zürich");

        ODataObject discontinued = context->Call("DiscontinueProducts")
                                       .WithParameter("releasedBefore", "2005-06-01T00:00:00")
                                       .Execute();
        EXPECT_EQ(discontinued.Kind(), ODataKind::Collection);
        // Product 1, released on 2005-01-01, lies before the given date, which fits a count of at
        // least one.
        EXPECT_GE(discontinued.Count(), 1);

        ODataObject addresses = context->Call("SupplierAddresses").Execute();
        EXPECT_EQ(addresses.Count(), 5);
        // Every product rated below the minimum is raised to it and returned.
        ODataObject promoted =
            context->Call("PromoteProducts").WithParameter("minimumRating", 4).Execute();
        // Twelve of the twenty products are rated 4 or higher already, which leaves these eight.
        EXPECT_EQ(ints(promoted, "ProductID"), (std::vector<int>{2, 3, 6, 10, 12, 14, 15, 18}));
        // Parentheses matter here: this vector is eight times the value 4, while braces would make
        // the two elements 8 and 4.
        EXPECT_EQ(ints(promoted, "Rating"), std::vector<int>(8, 4));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// A call runs at most once, by its own Execute or by a save, and trying again throws instead of
// repeating the action on the service.
TEST_F(SampleService, ACallExecutedTwiceOrSavedIsALogicError) {
    try {
        auto context = connect();
        ODataMethod count = context->Call("ProductCount");
        EXPECT_EQ(count.Execute().ToInt(), 20);
        EXPECT_THROW(count.Execute(), std::logic_error);

        // A call created and not executed goes out with the next save and is gone afterwards.
        ODataMethod raise = context->Call("RaisePrices")
                                .WithParameter("categoryID", 2)
                                .WithParameter("percent", 100);
        context->SaveChanges();
        // The handle outlives the save, but its call is spent.
        EXPECT_THROW(raise.Execute(), std::logic_error);
        // 100 percent on 10.00 gives 20.00. Had the call run a second time, the price would be
        // 40.00.
        EXPECT_EQ(product(*context, 3).GetProperty("Price").ToString(), "20.00");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// A save with one good and one failing part: the error comes from the failing part, while the good
// part stays applied.
TEST_F(SampleService, ARefusedSaveCarriesTheServiceMessageStackTraceAndCode) {
    try {
        auto context = connect();
        // The entity handle is a temporary, but the change is recorded on the context and outlives
        // it.
        product(*context, 1).SetProperty("Rating", 1);
        // A pending call that fails on purpose goes out with the save.
        context->Call("FailWithError");
        // The inner try expects the refusal, the outer one reports exceptions nobody expected.
        // FAIL returns from the test and does not throw, so the inner catch cannot swallow it.
        try {
            context->SaveChanges();
            FAIL() << "the refused part was reported as success";
        } catch (const ODataException& error) {
            // Position 0 means that the message begins with the service's text; more may follow
            // it.
            EXPECT_EQ(error.message.find("The operation failed on purpose."), 0u) << error.message;
            EXPECT_NE(error.stacktrace.find("at Sample.Functions.FailWithError()"),
                      std::string::npos)
                << error.stacktrace;
            // The code is the service's own error number and is separate from the HTTP status
            // checked next.
            EXPECT_EQ(error.code, 1001);
            EXPECT_EQ(error.httpStatus, 500);
        }
        // The part that was accepted took effect; the pending list is empty.
        auto after = connect();
        EXPECT_EQ(product(*after, 1).GetProperty("Rating").ToInt(), 1);
        // If the failing call were still pending, this save would send it again and throw.
        EXPECT_NO_THROW(context->SaveChanges());

        ODataObject chai = product(*context, 1);
        // A default-constructed ODataObject stands for null. SetProperty accepts it, and the
        // refusal comes with the save.
        chai.SetProperty("Name", ODataObject());  // Name must not be null
        try {
            context->SaveChanges();
            FAIL() << "a null for a non-nullable property was reported as success";
        } catch (const ODataException& error) {
            EXPECT_NE(error.message.find("Name"), std::string::npos) << error.message;
            EXPECT_EQ(error.httpStatus, 400);
        }
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Unlike in a save, the failure of a call run on its own surfaces from Execute.
TEST_F(SampleService, ACallTheServiceRefusesRaisesODataException) {
    try {
        auto context = connect();
        try {
            context->Call("FailWithError").Execute();
            FAIL() << "the failed call was reported as success";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.message.find("The operation failed on purpose."), 0u) << error.message;
            EXPECT_EQ(error.code, 1001);
        }
        // A refused argument raises the same exception type as a failing function; percentages of
        // 10 and 100 are accepted by this function in the tests above.
        EXPECT_THROW(context->Call("RaisePrices")
                         .WithParameter("categoryID", 1)
                         .WithParameter("percent", 5000)
                         .Execute(),
                     ODataException);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Looking up an unknown name gives a null object and does not throw. What happens when that object
// is used differs by class, and the checks below pin this down.
TEST_F(SampleService, BadNamesGiveQuietResultsOrClearErrors) {
    try {
        auto context = connect();
        EXPECT_TRUE(context->QueryService("NoSuchSet").IsNull());
        EXPECT_TRUE(context->QueryService("").IsNull());
        // A null query service throws as soon as an option or Execute is used on it, whereas a
        // null method, two checks further on, executes quietly to a null result.
        EXPECT_THROW(context->QueryService("NoSuchSet").Top(1), std::logic_error);
        EXPECT_THROW(context->QueryService("").Execute(), std::logic_error);
        EXPECT_TRUE(context->Call("NoSuchFunction").IsNull());
        EXPECT_TRUE(context->Call("").Execute().IsNull());
        EXPECT_EQ(context->EntitySet(""), "");

        ODataObject chai = product(*context, 1);
        EXPECT_TRUE(chai.GetProperty("NoSuchProperty").IsNull());
        EXPECT_TRUE(chai.GetProperty("").IsNull());
        EXPECT_TRUE(chai.Call("NoSuchFunction").IsNull());
        // Setting an unknown or empty property name is ignored and records no change, so the save
        // below has nothing to send.
        chai.SetProperty("NoSuchProperty", 1);
        chai.SetProperty("", std::string("x"));
        EXPECT_FALSE(chai.IsNavigationProperty(""));
        // Nothing was asked for, so the save sends an empty batch and changes nothing.
        context->SaveChanges();
        EXPECT_EQ(product(*connect(), 1).GetProperty("Name").ToString(), "Chai");

        // Unknown parameter names are ignored; the call still works.
        EXPECT_EQ(context->Call("ProductCount").WithParameter("bogus", 1).Execute().ToInt(), 20);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Sizes and characters at the edge of what the transport and XML can carry, sent to the service
// and read back through new contexts.
TEST_F(SampleService, HugeValuesAndEveryCharacterClass) {
    try {
        auto context = connect();
        // A huge filter: the service answers or refuses it; the library neither crashes nor hangs.
        std::string huge = "Name eq '" + std::string(200000, 'x') + "'";
        // Either outcome passes: an answer has to be empty, as no name consists of 200000 letters
        // x, and a refusal has to come with a message.
        try {
            EXPECT_EQ(context->QueryService("Products").Filter(huge).Execute().Count(), 0);
        } catch (const ODataException& error) {
            EXPECT_FALSE(error.message.empty());
        }

        // Text of every class: ASCII punctuation, XML specials, tab, CR, LF, other C0 controls,
        // Latin-1, CJK, an astral character and a broken UTF-8 byte.
        const std::string sent = "a<b>&\"'\t\r\n\x01z é 抹 𝄞 \xff!";
        // XML 1.0 has no way to carry the control character 1, and the byte 0xFF cannot occur in
        // UTF-8. Each comes back as the replacement character U+FFFD, whose UTF-8 form is EF BF
        // BD. Tab, CR and LF survive, though an XML parser turns a raw CR into LF, so it cannot be
        // sent bare.
        const std::string kept = "a<b>&\"'\t\r\n\xef\xbf\xbdz é 抹 𝄞 \xef\xbf\xbd!";
        product(*context, 5).SetProperty("Description", sent);
        context->SaveChanges();
        EXPECT_EQ(product(*connect(), 5).GetProperty("Description").ToString(), kept);

        std::string long_text(100000, 'y');
        product(*context, 6).SetProperty("Description", long_text);
        context->SaveChanges();
        // The full text is compared, so a value cut off at some buffer size would fail here.
        EXPECT_EQ(product(*connect(), 6).GetProperty("Description").ToString(), long_text);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

}  // namespace
}  // namespace Korvath::E2e
