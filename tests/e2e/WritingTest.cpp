// Creating entities, linking new ones, optimistic concurrency and update methods through the
// public classes, against the project's sample service.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "E2eSupport.h"
#include "SampleServiceSuite.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

using Writing = SampleServiceSuite;

TEST_F(Writing, ACreationReadsBackTheKeyTheServiceAssigned) {
    try {
        auto context = connect();
        ODataObject category = context->CreateObject("Categories");
        ASSERT_EQ(category.Kind(), ODataKind::Entity);
        EXPECT_TRUE(category.IsAdded());
        category.SetProperty("Name", std::string("Gewürze"));
        // Set after the creation was recorded: it goes in the same POST.
        category.SetProperty("Description", std::string("Pfeffer & Salz"));
        context->SaveChanges();

        EXPECT_FALSE(category.IsAdded());
        EXPECT_EQ(category.GetProperty("CategoryID").ToInt(), 6);
        EXPECT_EQ(category.EditLink(), "Categories(6)");
        EXPECT_EQ(category.Identity(), root_ + "Categories(6)");
        ODataObject stored = entity(*context, "Categories", "CategoryID", 6);
        EXPECT_EQ(stored.GetProperty("Name").ToString(), "Gewürze");
        EXPECT_EQ(stored.GetProperty("Description").ToString(), "Pfeffer & Salz");

        // From now on it is a tracked entity like any read one.
        category.SetProperty("Description", std::string("scharf"));
        context->SaveChanges();
        EXPECT_EQ(connect()
                      ->QueryService("Categories")
                      .Filter("CategoryID eq 6")
                      .Execute()
                      .Get(0)
                      .GetProperty("Description")
                      .ToString(),
                  "scharf");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, PropertiesTheHostDidNotSetAreNotSent) {
    try {
        auto context = connect();
        // Every other property of a product is required; sent as null they would be refused.
        ODataObject product = context->CreateObject("Products");
        product.SetProperty("Name", std::string("Yerba Mate"));
        context->SaveChanges();
        EXPECT_EQ(product.GetProperty("ProductID").ToInt(), 21);
        EXPECT_EQ(product.GetProperty("Rating").ToInt(), 0);
        EXPECT_TRUE(product.GetProperty("Weight").IsNull());
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Links from and to new entities in one save: a new entity's own links travel in its POST as
// link elements (naming a target created before it by "$n"); a link from an entity on the
// service to a new one, or to a new one created later, goes as $links addressed by "$n".
TEST_F(Writing, NewEntitiesAreCreatedAndLinkedInOneSave) {
    try {
        {
            auto context = connect();
            ODataObject category = context->CreateObject("Categories");
            category.SetProperty("Name", std::string("Tee"));
            ODataObject green = context->CreateObject("Products");
            green.SetProperty("Name", std::string("Sencha"));
            EXPECT_TRUE(green.Link("Category", category));
            ODataObject black = context->CreateObject("Products");
            black.SetProperty("Name", std::string("Assam"));
            ODataObject supplier = context->CreateObject("Suppliers");
            supplier.SetProperty("Name", std::string("Teehaus"));
            // The supplier is created after the product: this link cannot ride in its POST.
            EXPECT_TRUE(black.Link("Supplier", supplier));
            EXPECT_TRUE(category.Link("Products", black));
            ODataObject existing = entity(*context, "Suppliers", "SupplierID", 1);
            EXPECT_TRUE(existing.Link("Products", green));
            context->SaveChanges();
            EXPECT_EQ(category.GetProperty("CategoryID").ToInt(), 6);
            EXPECT_EQ(green.GetProperty("ProductID").ToInt(), 21);
            EXPECT_EQ(black.GetProperty("ProductID").ToInt(), 22);
            EXPECT_EQ(supplier.GetProperty("SupplierID").ToInt(), 6);
        }
        auto context = connect();
        EXPECT_EQ(ints(entity(*context, "Categories", "CategoryID", 6).GetProperty("Products"),
                       "ProductID"),
                  (std::vector<int>{21, 22}));
        ODataObject green = entity(*context, "Products", "ProductID", 21);
        EXPECT_EQ(green.GetProperty("Supplier").GetProperty("SupplierID").ToInt(), 1);
        ODataObject black = entity(*context, "Products", "ProductID", 22);
        EXPECT_EQ(black.GetProperty("Supplier").GetProperty("SupplierID").ToInt(), 6);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, ARefusedCreationIsReportedAndTheEntityStaysAdded) {
    auto context = connect();
    ODataObject refused = context->CreateObject("Categories");
    refused.SetProperty("Description", std::string("ohne Namen"));
    // Set to null, a property is sent as null: the name is required.
    refused.SetProperty("Name", ODataObject());
    ODataObject accepted = entity(*context, "Categories", "CategoryID", 2);
    accepted.SetProperty("Description", std::string("geändert"));
    try {
        context->SaveChanges();
        FAIL() << "a category without a name was accepted";
    } catch (const ODataException& error) {
        EXPECT_EQ(error.httpStatus, 400);
        EXPECT_NE(error.message.find("Name"), std::string::npos) << error.message;
    }
    EXPECT_TRUE(refused.IsAdded());
    EXPECT_EQ(refused.GetProperty("Description").ToString(), "ohne Namen");
    try {
        // Nothing of the creation was lost: naming it is all the retry needs.
        refused.SetProperty("Name", std::string("Namenlos"));
        context->SaveChanges();
        EXPECT_FALSE(refused.IsAdded());
        auto fresh = connect();
        ODataObject stored =
            entity(*fresh, "Categories", "CategoryID", refused.GetProperty("CategoryID").ToInt());
        EXPECT_EQ(stored.GetProperty("Name").ToString(), "Namenlos");
        EXPECT_EQ(stored.GetProperty("Description").ToString(), "ohne Namen");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, DeletingAnAddedEntityDropsItsCreation) {
    try {
        auto context = connect();
        ODataObject category = context->CreateObject("Categories");
        category.SetProperty("Name", std::string("Vergessen"));
        ODataObject product = entity(*context, "Products", "ProductID", 1);
        EXPECT_TRUE(product.Link("Category", category));
        ODataObject kept = context->CreateObject("Categories");
        kept.SetProperty("Name", std::string("Behalten"));
        context->DeleteObject(category);
        EXPECT_FALSE(category.IsAdded());
        context->SaveChanges();
        auto fresh = connect();
        EXPECT_EQ(fresh->QueryService("Categories").Execute().Count(), 6);
        EXPECT_EQ(entity(*fresh, "Categories", "CategoryID", 6).GetProperty("Name").ToString(),
                  "Behalten");
        EXPECT_EQ(entity(*fresh, "Products", "ProductID", 1)
                      .GetProperty("Category")
                      .GetProperty("CategoryID")
                      .ToInt(),
                  1);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, ANameThatIsNoEntitySetCreatesNothing) {
    auto context = connect();
    EXPECT_TRUE(context->CreateObject("Product").IsNull());
    EXPECT_TRUE(context->CreateObject("Nowhere").IsNull());
}

// bytesOfEveryValue: `size` bytes cycling through 0..255 with a stride that is no power of two,
// so a lost, doubled or re-encoded byte shows anywhere in the stream.
std::string bytesOfEveryValue(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(Writing, AMediaStreamIsWrittenAndReadBackByteForByte) {
    // Text-like types too: the bytes (not valid UTF-8) must not be decoded as text.
    for (const char* type : {"image/png", "text/xml"}) {
        SCOPED_TRACE(type);
        const std::string bytes = bytesOfEveryValue(5 * 1024 * 1024 + 3);
        try {
            {
                auto context = connect();
                ODataObject picture = entity(*context, "Pictures", "PictureID", 2);
                picture.SetMediaStream({type, bytes});
            }
            auto context = connect();
            ODataStream read = entity(*context, "Pictures", "PictureID", 2).GetMediaStream();
            EXPECT_EQ(read.contentType, type);
            EXPECT_TRUE(read.bytes == bytes)
                << "sizes " << read.bytes.size() << " and " << bytes.size();
        } catch (const ODataException& error) {
            FAIL() << describe(error);
        }
    }
}

TEST_F(Writing, AMediaLinkEntryIsCreatedFromBytesAndItsPropertiesMerged) {
    try {
        const std::string bytes = bytesOfEveryValue(70000);
        {
            auto context = connect();
            ODataObject picture =
                context->CreateMediaObject("Pictures", {"image/jpeg", bytes}, "Mond über Tōkyō");
            ASSERT_EQ(picture.Kind(), ODataKind::Entity);
            EXPECT_EQ(picture.GetProperty("PictureID").ToInt(), 4);
            EXPECT_EQ(picture.GetProperty("Name").ToString(), "Mond über Tōkyō");
            picture.SetProperty("Width", 640);
            context->SaveChanges();
        }
        auto context = connect();
        ODataObject picture = entity(*context, "Pictures", "PictureID", 4);
        EXPECT_EQ(picture.GetProperty("Width").ToInt(), 640);
        EXPECT_EQ(picture.GetProperty("Name").ToString(), "Mond über Tōkyō");
        ODataStream read = picture.GetMediaStream();
        EXPECT_EQ(read.contentType, "image/jpeg");
        EXPECT_TRUE(read.bytes == bytes);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, MediaOperationsOnValuesWithoutAStreamAreLogicErrors) {
    auto context = connect();
    ODataObject category = entity(*context, "Categories", "CategoryID", 1);
    EXPECT_THROW(category.GetMediaStream(), std::logic_error);
    EXPECT_THROW(category.SetMediaStream({"image/png", "x"}), std::logic_error);
    EXPECT_THROW(ODataObject().GetMediaStream(), std::logic_error);
    ODataObject added = context->CreateObject("Pictures");
    EXPECT_THROW(added.GetMediaStream(), std::logic_error);
    EXPECT_TRUE(context->CreateMediaObject("Categories", {"image/png", "x"}).IsNull());
}

// Suppliers carry etags on the sample service: a change goes only to the version that was read.
TEST_F(Writing, AStaleVersionIsRefusedWith412AndTheChangeKeptForARetry) {
    try {
        auto mine = connect();
        auto theirs = connect();
        ODataObject stale = entity(*mine, "Suppliers", "SupplierID", 1);
        ODataObject fresh = entity(*theirs, "Suppliers", "SupplierID", 1);
        EXPECT_EQ(stale.ETag(), "W/\"1\"");
        fresh.SetProperty("Name", std::string("Exotic Liquids Ltd"));
        theirs->SaveChanges();
        // The answer's new version replaces the old one: a second change needs no read.
        EXPECT_EQ(fresh.ETag(), "W/\"2\"");
        fresh.SetProperty("Phone", std::string("(171) 555-0000"));
        theirs->SaveChanges();

        stale.SetProperty("Phone", std::string("(171) 555-2222"));
        try {
            mine->SaveChanges();
            FAIL() << "a change of a stale version was accepted";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.httpStatus, 412);
            EXPECT_NE(error.message.find("Suppliers(1)"), std::string::npos) << error.message;
        }
        // Read again, the entity has the current version; the kept change goes to it.
        ODataObject reread = entity(*mine, "Suppliers", "SupplierID", 1);
        EXPECT_EQ(reread.ETag(), "W/\"3\"");
        mine->SaveChanges();
        auto check = connect();
        ODataObject stored = entity(*check, "Suppliers", "SupplierID", 1);
        EXPECT_EQ(stored.GetProperty("Name").ToString(), "Exotic Liquids Ltd");
        EXPECT_EQ(stored.GetProperty("Phone").ToString(), "(171) 555-2222");
        EXPECT_EQ(stored.ETag(), "W/\"4\"");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_F(Writing, AStaleDeletionIsKeptAndEntitiesWithoutVersionsMatchAny) {
    try {
        auto mine = connect();
        ODataObject supplier = entity(*mine, "Suppliers", "SupplierID", 5);
        ODataObject category = entity(*mine, "Categories", "CategoryID", 4);
        EXPECT_EQ(category.ETag(), "");
        {
            auto theirs = connect();
            entity(*theirs, "Suppliers", "SupplierID", 5).SetProperty("Phone", std::string("0"));
            theirs->SaveChanges();
        }
        // Without a version the deletion matches any ("*").
        mine->DeleteObject(category);
        mine->SaveChanges();
        mine->DeleteObject(supplier);
        try {
            mine->SaveChanges();
            FAIL() << "the deletion of a stale version was accepted";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.httpStatus, 412);
        }
        entity(*mine, "Suppliers", "SupplierID", 5);
        mine->SaveChanges();
        auto check = connect();
        EXPECT_EQ(check->QueryService("Suppliers").Filter("SupplierID eq 5").Execute().Count(), 0);
        EXPECT_EQ(check->QueryService("Categories").Filter("CategoryID eq 4").Execute().Count(), 0);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// What another client changed in between survives a MERGE of the update method, which carries
// only the changed properties; a PUT sends the whole entity as it was read.
TEST_F(Writing, UpdateMethodMergeSendsOnlyTheChangedProperties) {
    struct Case {
        const char* method;
        int product;
        bool keepsTheirs;
    } cases[] = {{"PUT", 3, false}, {"MERGE", 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        try {
            auto mine = connect();
            mine->SetEnv(ODataContext::UpdateMethodKey, c.method);
            ASSERT_TRUE(mine->Initialize());
            ODataObject read = entity(*mine, "Products", "ProductID", c.product);
            const int rating = read.GetProperty("Rating").ToInt();
            {
                auto theirs = connect();
                entity(*theirs, "Products", "ProductID", c.product)
                    .SetProperty("Rating", rating + 1);
                theirs->SaveChanges();
            }
            read.SetProperty("Name", std::string("Umbenannt"));
            mine->SaveChanges();
            auto check = connect();
            ODataObject stored = entity(*check, "Products", "ProductID", c.product);
            EXPECT_EQ(stored.GetProperty("Name").ToString(), "Umbenannt");
            EXPECT_EQ(stored.GetProperty("Rating").ToInt(), c.keepsTheirs ? rating + 1 : rating);
        } catch (const ODataException& error) {
            FAIL() << describe(error);
        }
    }
}

}  // namespace
}  // namespace Korvath::E2e