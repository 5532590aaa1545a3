/*
 * Checks the public context against scripted components, with no network involved. FakeContext
 * builds an ObjectContext on a FakeFactory, and the two share a Script that supplies the answers
 * and records what the core asked for. Tests act through the public methods, then look at the
 * Script or, through core(), at the state behind them. The public side takes UTF-8 and the core
 * holds UTF-16, so several checks compare the same text in both forms. Most of the scripts have to
 * be set before Initialize or SaveChanges, the calls that use them.
 */
#include <gtest/gtest.h>
#include <korvath/ODataContext.h>
#include <korvath/ODataException.h>

#include "FakeComponents.h"
#include "api/ContextAccess.h"
#include "core/ValueChanges.h"

namespace Korvath {
namespace {

using OData::testing::FakeFactory;
using OData::testing::Script;

struct FakeContext {
    // Declared before context because members are initialised in declaration order and the
    // constructor hands script to the factory.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ODataContext context;

    explicit FakeContext(const char* url = "http://fake/svc", const char* version = "")
        : context(makeODataContext(new OData::ObjectContext(std::make_unique<FakeFactory>(script)),
                                   url, version)) {}
    // Dereferences the core without a check, so it must not be called once the context is disposed
    // and the pointer is null.
    OData::ObjectContext& core() { return *GetCurrentODataContext(context); }
};

TEST(ODataContext, ConstructorStoresUrlAndVersionInTheEnvironment) {
    // The bytes C3 A9 are the UTF-8 form of U+00E9, which the core must hold as a single UTF-16
    // unit.
    FakeContext fake("http://h\xc3\xa9/svc", "1.0");
    EXPECT_EQ(fake.context.GetEnv(ODataContext::ServiceUrlKey), "http://h\xc3\xa9/svc");
    EXPECT_EQ(fake.core().getEnv(OData::EnvKey::ServiceUrl), u"http://h\u00e9/svc");
    EXPECT_EQ(fake.context.GetEnv(ODataContext::ServiceVersionKey), "1.0");
    // Just the URL and the version: construction adds no defaults and, as the next check shows,
    // creates no request manager.
    EXPECT_EQ(fake.context.Environment().size(), 2u);
    EXPECT_EQ(fake.script->requestManagers, 0);
}

TEST(ODataContext, InitializeIsFalseForAnEmptyUrlAndSendsNothing) {
    FakeContext fake("");
    EXPECT_FALSE(fake.context.Initialize());
    EXPECT_EQ(fake.script->requestManagers, 0);
    EXPECT_TRUE(fake.script->executed.empty());
}

TEST(ODataContext, InitializeRaisesCoreErrorsAndTurnsOthersIntoFalse) {
    FakeContext unreachable;
    unreachable.script->unreachable = true;
    try {
        unreachable.context.Initialize();
        FAIL() << "an unreachable service must raise";
    } catch (const ODataException& e) {
        EXPECT_EQ(e.message, "http communication error");
        // Empty because the failure did not come from a service error document.
        EXPECT_EQ(e.stacktrace, "");
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.httpStatus, 0);
        EXPECT_EQ(e.detail, "connection refused by 127.0.0.1:9");  // kept apart from the message
    }

    FakeContext componentFailure;
    // A failure inside a component is not a core error, so Initialize reports it as false and does
    // not throw.
    componentFailure.script->metadata.body = u"component failure";
    EXPECT_FALSE(componentFailure.context.Initialize());

    FakeContext fine;
    EXPECT_TRUE(fine.context.Initialize());
}

TEST(ODataContext, EnvironmentIsReadAndWrittenByTheHost) {
    FakeContext fake;
    // Set before Initialize, which turns it into the default header checked below.
    fake.context.SetEnv(ODataContext::MaxServiceVersionKey, "2.0");
    fake.context.SetEnv(ODataContext::BatchUriFormKey, "relative");
    ASSERT_TRUE(fake.context.Initialize());
    EXPECT_EQ(fake.core().defaultHeaders().at(u"MaxDataServiceVersion"), u"2.0");
    EXPECT_EQ(fake.script->form, OData::BatchUriForm::Relative);
    // The context was built with an empty version, so this value was filled in during Initialize.
    EXPECT_EQ(fake.context.GetEnv(ODataContext::ServiceVersionKey), "2.0");
    EXPECT_EQ(fake.context.GetEnv("$NOT_SET"), "");
}

// A NUL would cut the header at the conversion; it is refused, and the value is not shown.
TEST(ODataContext, SetInfoRefusesNulInsteadOfCuttingTheHeader) {
    FakeContext fake;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"X-Token", std::string("s3cret\0tail", 11)},
          {std::string("X-Token\0Evil", 12), "s3cret"}}) {
        try {
            fake.context.SetInfo(name, value);
            ADD_FAILURE() << "accepted";
        } catch (const ODataException& e) {
            // Searched without a closing quote, so the check holds for both names, whatever
            // follows X-Token in the second.
            EXPECT_NE(e.message.find("the request header 'X-Token"), std::string::npos)
                << e.message;
            EXPECT_EQ(e.message.find("s3cret"), std::string::npos) << e.message;
        }
    }
    EXPECT_TRUE(fake.core().info().empty());
}

TEST(ODataContext, SaveChangesRaisesTheServiceErrorWithAllFourFields) {
    FakeContext fake;
    ASSERT_TRUE(fake.context.Initialize());
    fake.context.SetInfo("X-Caf\xc3\xa9", "cr\xc3\xa8me");
    OData::ODataObject* p = fake.core().findOrCreateObject(fake.script->schema->product, u"P1");
    // The object gets an edit link because an update needs an address to be sent to.
    p->setEditLink(u"Products(1)");
    OData::ODataObject name{std::u16string_view(u"Chai")};
    OData::Changes::setProperty(*p, u"Name", &name);
    // The scripted body holds the message and the code: "Café closed" and 42 come back in the
    // exception, next to the 400 given as status.
    fake.script->answers.push_back(OData::testing::answerAll(400, u"error:Caf\u00e9 closed|42"));
    try {
        fake.context.SaveChanges();
        FAIL();
    } catch (const ODataException& e) {
        EXPECT_EQ(e.message, "Caf\xc3\xa9 closed");
        EXPECT_EQ(e.stacktrace, "at the service");
        EXPECT_EQ(e.code, 42);
        EXPECT_EQ(e.httpStatus, 400);
        EXPECT_STREQ(e.what(), "Caf\xc3\xa9 closed");
    }
    EXPECT_EQ(fake.script->batches.back().headers.at(u"X-Caf\u00e9"), u"cr\u00e8me");
    // A failed save leaves the context usable, with its metadata still loaded.
    EXPECT_EQ(fake.context.EntitySet("Product"), "Products");
    fake.context.ClearOperations();
}

// An uninitialised context raises an ODataException, whereas a disposed one raises
// std::logic_error.
TEST(ODataContext, SaveBeforeInitializeRaisesAClearError) {
    FakeContext fake;
    try {
        fake.context.SaveChanges();
        FAIL();
    } catch (const ODataException& e) {
        EXPECT_NE(e.message.find("not initialised"), std::string::npos);
    }
}

TEST(ODataContext, DisposeIsIdempotentAndLaterUseIsRefused) {
    FakeContext fake;
    ASSERT_TRUE(fake.context.Initialize());
    fake.context.Dispose();
    EXPECT_TRUE(fake.context.IsDisposed());
    EXPECT_EQ(GetCurrentODataContext(fake.context), nullptr);
    fake.context.Dispose();
    EXPECT_THROW(fake.context.SaveChanges(), std::logic_error);
    EXPECT_THROW(fake.context.EntitySet("Product"), std::logic_error);
    // Initialize keeps to its true or false answer even after Dispose, while the calls above
    // throw.
    EXPECT_FALSE(fake.context.Initialize());

    // Moving hands the core over: only the target disposes of it.
    FakeContext source;
    ODataContext target = std::move(source.context);
    // The moved-from context reports itself as disposed, so it falls under the same rules as after
    // Dispose.
    EXPECT_TRUE(source.context.IsDisposed());
    EXPECT_FALSE(target.IsDisposed());
}

TEST(ODataContext, InternalConstructionRefusesNullArguments) {
    auto script = std::make_shared<Script>();
    for (auto [url, version, parameter] :
         {std::tuple<const char*, const char*, const char*>{nullptr, "", "baseUri"},
          {"http://x", nullptr, "version"}}) {
        try {
            // A new core for each pass, since makeODataContext is given the pointer. The refusal
            // names the parameter just as the public constructor does.
            makeODataContext(new OData::ObjectContext(std::make_unique<FakeFactory>(script)), url,
                             version);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), parameter);
        }
    }
}

}  // namespace
}  // namespace Korvath
