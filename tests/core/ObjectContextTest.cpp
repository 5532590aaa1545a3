/*
 * Drives an ObjectContext against a fake service, from init() to the saved batch, and checks the
 * traffic the fakes record. Changes to tracked entities become pending operations; saveChanges()
 * sends them as one batch, reads the parts of the answer by their place and raises an Exception on
 * failure. Reads and calls go out in a batch of their own, without the pending changes. init() has
 * to come first, since a request before it raises. Answers are scripted one per batch and used in
 * order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

#include "FakeComponents.h"
#include "Utf16Text.h"
#include "core/DataQueryService.h"
#include "core/OMethod.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/ValueChanges.h"

namespace OData {
namespace {

using namespace testing;

using Testing::u8;

// Without a service URL init() answers false and does not raise. It has to find this out before it
// makes a component or fills in a default, so the counts, the environment and the headers are all
// as before.
TEST(ObjectContextInit, EmptyServiceUrlFailsAndChangesNothing) {
    FakeService service;
    EXPECT_FALSE(service.context->init());
    EXPECT_FALSE(service.context->initialized());
    EXPECT_EQ(service.script->requestManagers, 0);
    EXPECT_EQ(service.script->parsers, 0);
    EXPECT_TRUE(service.context->environment().empty());
    EXPECT_TRUE(service.context->defaultHeaders().empty());
}

TEST(ObjectContextInit, FixesDefaultsConnectsAndReadsTheMetadata) {
    FakeService service;
    ObjectContext& context = *service.context;
    // The service's version, with its trailing semicolon, ends up in the environment exactly as
    // sent.
    service.script->rootHeaders[u"DataServiceVersion"] = u"1.0;";
    context.setEnv(EnvKey::ServiceUrl, u"http://fake/svc");
    // Set but empty counts as not set: the default 2.0 is used, as the headers below show.
    context.setEnv(EnvKey::ServiceVersion, u"");
    ASSERT_TRUE(context.init());
    EXPECT_TRUE(context.initialized());
    EXPECT_EQ(service.script->connectedTo, u"http://fake/svc");
    EXPECT_EQ(context.getEnv(EnvKey::ServiceUrl), u"http://fake:80/svc/");
    // Requests keep announcing the version asked for; the environment learns the service's.
    EXPECT_EQ(context.getEnv(EnvKey::ServiceVersion), u"1.0;");
    EXPECT_EQ(context.getEnv(EnvKey::MaxServiceVersion), u"3.0");
    HeaderMap expected{{u"Accept", u"application/atom+xml"},
                       {u"DataServiceVersion", u"2.0"},
                       {u"MaxDataServiceVersion", u"3.0"}};
    EXPECT_EQ(context.defaultHeaders(), expected);
    // The metadata is fetched by a direct request, which the script lists in `executed` and not
    // among the batches.
    ASSERT_EQ(service.script->executed.size(), 1u);
    EXPECT_EQ(service.script->executed[0].line, u"GET $metadata");
    EXPECT_NE(context.classByName(u"NS.Product"), nullptr);
    // Names of primitive types lead to the shared registry class, so its address is the same for
    // every context.
    EXPECT_EQ(context.classByName(u"Edm.Int32"), primitiveClass(u"Edm.Int32"));
    EXPECT_EQ(context.classByName(u"NS.Missing"), nullptr);
}

// After a second init() a type name leads to a new class object, but entities read earlier still
// point to the old one. The context therefore has to keep replaced classes alive; freeing them
// would leave those entities with a dangling class.
TEST(ObjectContextInit, SecondInitReplacesComponentsAndKeepsOldRecordsAlive) {
    FakeService service;
    service.init();
    ODataObject* old = service.product(u"Products(1)");
    const ObjectClass* oldClass = old->objectClass();
    service.context->setEnv(EnvKey::ServiceVersion, u"1.0");
    ASSERT_TRUE(service.context->init());
    EXPECT_EQ(service.script->requestManagers, 2);
    EXPECT_EQ(service.script->parsers, 2);
    EXPECT_EQ(service.script->compilers, 2);
    EXPECT_EQ(service.script->metaParsers, 2);
    // Headers keep their first values.
    EXPECT_EQ(service.context->defaultHeaders().at(u"DataServiceVersion"), u"2.0");
    EXPECT_NE(service.context->classByName(u"NS.Product"), oldClass);
    // The entity read before still reads through its (replaced) class.
    EXPECT_EQ(old->objectClass(), oldClass);
    EXPECT_EQ(old->propertyNames().size(), oldClass->fieldNames().size());
}

// Transport settings are kept as text and turned into an enum and numbers by init(). setEnv()
// accepts anything, so a bad form or number raises only when init() runs.
TEST(ObjectContextInit, PassesTransportSettingsFromTheEnvironment) {
    FakeService service;
    service.context->setEnv(EnvKey::BatchUriForm, u"relative");
    service.context->setEnv(EnvKey::ConnectTimeout, u"7");
    service.context->setEnv(EnvKey::StallTimeout, u"30");
    service.context->setEnv(EnvKey::MaxResponseBytes, u"1048576");
    service.init();
    EXPECT_EQ(service.script->form, BatchUriForm::Relative);
    EXPECT_EQ(service.script->settings.connectTimeoutSeconds, 7);
    EXPECT_EQ(service.script->settings.stallTimeoutSeconds, 30);
    EXPECT_EQ(service.script->settings.maxResponseBytes, 1048576u);

    FakeService wrong;
    wrong.context->setEnv(EnvKey::BatchUriForm, u"sideways");
    EXPECT_THROW(wrong.init(), Exception);
    FakeService notANumber;
    notANumber.context->setEnv(EnvKey::StallTimeout, u"ten");
    EXPECT_THROW(notANumber.init(), Exception);
}

TEST(ObjectContextInit, RefusedMetadataRaisesTheServiceError) {
    // A body that can be read as a service error supplies the message. With HTML or anything
    // unreadable the status has to do, and it is set on the exception in both cases.
    struct Case {
        int32_t status;
        std::u16string body;
        std::u16string message;
    } cases[] = {
        {500, u"error:Internal failure|12", u"Internal failure"},
        {404, u"<html>Not here</html>", u"the metadata request failed with HTTP status 404"},
        {401, u"garbage", u"the metadata request failed with HTTP status 401"}};
    for (const auto& c : cases) {
        FakeService service;
        service.script->metadata = HttpResponse{c.status, {}, c.body, std::nullopt};
        try {
            service.init();
            ADD_FAILURE() << "init must raise for status " << c.status;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.httpStatus, c.status);
        }
        EXPECT_FALSE(service.context->initialized());
        // The metadata parser had been made before the refusal, yet the context must not count as
        // initialised.
        EXPECT_EQ(service.script->metaParsers, 1);
    }
}

TEST(ObjectContextInit, RequestsBeforeInitRaiseAClearError) {
    FakeService service;
    try {
        // There is no connection yet, so the save has to raise before it tries to use one. The
        // test looks for part of the message only.
        service.context->saveChanges();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(e.message.find(u"not initialised"), std::u16string::npos);
    }
    EXPECT_TRUE(service.script->batches.empty());
}

// Starts every test with an initialised context and an empty pending list. The init() tests above
// make their own service, since they set the environment or the script first.
class ObjectContextTest : public ::testing::Test {
protected:
    void SetUp() override { service.init(); }
    ObjectContext& context() { return *service.context; }
    FakeService service;
};

TEST_F(ObjectContextTest, NameLookupsWithTwoTypesOfOneShortName) {
    // NS.Product sorts before Other.Product, so the short name means NS.Product.
    EXPECT_EQ(context().entitySet(u"Product"), u"Products");
    EXPECT_EQ(context().entitySet(u"NS.Product"), u"Products");
    EXPECT_EQ(context().entitySet(u"Other.Product"), u"OtherProducts");
    // Each lookup takes particular kinds of name. entitySet() wants a type name, full or short,
    // and entityTypeOf() wants a set name or a short type name. A name of another kind gives an
    // empty text and no error, so Products has no set and NS.Product no type here.
    EXPECT_EQ(context().entitySet(u"Products"), u"");
    EXPECT_EQ(context().entityTypeOf(u"Products"), u"NS.Product");
    EXPECT_EQ(context().entityTypeOf(u"OtherProducts"), u"Other.Product");
    EXPECT_EQ(context().entityTypeOf(u"Product"), u"NS.Product");
    EXPECT_EQ(context().entityTypeOf(u"NS.Product"), u"");

    DataQueryService* bySet = context().queryService(u"Products");
    ASSERT_NE(bySet, nullptr);
    EXPECT_EQ(bySet->entitySet(), u"Products");
    // There is one builder for a set, so asking by the short type name returns the same pointer.
    EXPECT_EQ(context().queryService(u"Product"), bySet);
    EXPECT_EQ(context().queryService(u"NS.Product"), nullptr);
    EXPECT_EQ(context().queryService(u"Nothing"), nullptr);
    // A complex type's short name resolves to no set: no builder.
    EXPECT_EQ(context().queryService(u"Address"), nullptr);
}

TEST_F(ObjectContextTest, InfoHeadersGoOnEveryRequestAndTheOuterOne) {
    context().setInfo(u"X-Client", u"tests");
    // Accept is a default header too, which makes the precedence visible: inside a part the host's
    // value wins over the default.
    context().setInfo(u"Accept", u"application/xml");
    ODataObject* p = service.product(u"Products(1)");
    ODataObject name{std::u16string_view(u"Chai")};
    Changes::setProperty(*p, u"Name", &name);
    context().saveChanges();
    ASSERT_EQ(service.script->batches.size(), 1u);
    const Batch& batch = service.script->batches[0];
    ASSERT_EQ(batch.requests.size(), 1u);
    EXPECT_EQ(batch.requests[0].headers.at(u"X-Client"), u"tests");
    EXPECT_EQ(batch.requests[0].headers.at(u"Accept"), u"application/xml");
    EXPECT_EQ(batch.headers.at(u"X-Client"), u"tests");
    EXPECT_EQ(batch.headers.at(u"Accept"), u"application/atom+xml");  // defaults win outside
    EXPECT_EQ(batch.headers.at(u"DataServiceVersion"), u"2.0");
}

// A bearer token goes on the batch request itself, not into its parts; the file wins over the
// environment value, and a token that could break the header line is refused without showing it.
TEST_F(ObjectContextTest, ABearerTokenGoesOnTheOuterRequestOnly) {
    // A real file is needed because init() reads the token from disk.
    const std::string file = ::testing::TempDir() + "korvath-bearer-token";
    ODataObject name{std::u16string_view(u"Chai")};
    const struct {
        std::u16string environment;
        std::string content;  // of the file; none when empty
        std::u16string sent;
    } cases[] = {
        {u"env-token", "", u"Bearer env-token"},
        {u"env-token", "  file-token\n", u"Bearer file-token"},
    };
    for (const auto& c : cases) {
        context().setEnv(EnvKey::BearerToken, c.environment);
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before init() opens the file. Blanks and the line break around the token are
        // trimmed off.
        if (!c.content.empty()) std::ofstream(file) << c.content;
        context().setEnv(EnvKey::BearerTokenFile, c.content.empty() ? u"" : fromUtf8(file));
        // The token is read here, so each row needs another init() after it has changed the
        // setting.
        ASSERT_TRUE(context().init());
        Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
        context().saveChanges();
        // Batches of earlier rows are still listed, so the latest one is taken.
        const Batch& batch = service.script->batches.back();
        EXPECT_EQ(batch.headers.at(u"Authorization"), c.sent);
        ASSERT_EQ(batch.requests.size(), 1u);
        EXPECT_EQ(batch.requests[0].headers.count(u"Authorization"), 0u);
    }
    std::ofstream(file) << "two words\n";
    try {
        context().init();
        ADD_FAILURE() << "a token with a blank must be refused";
    } catch (const Exception& e) {
        // The message may say what is wrong but must not quote the token, so a word of it is
        // searched for.
        EXPECT_EQ(e.message.find(u"words"), std::u16string::npos);
    }
    std::remove(file.c_str());
    // A token file that is named but missing is an error: the token in the environment, still set
    // here, is not used in its place.
    EXPECT_THROW(context().init(), Exception);  // the named file is gone
}

// A request outside a batch (a media stream, a $value) carries the bearer token and the host's
// headers to the service's origin only: an edit-media link may name another host, which gets
// neither. The service URL is "http://fake:80/svc/".
TEST_F(ObjectContextTest, ABearerTokenAndTheHostsHeadersGoOnlyToTheServicesOrigin) {
    context().setEnv(EnvKey::BearerToken, u"origin-token");
    context().setInfo(u"X-Client", u"tests");
    ASSERT_TRUE(context().init());
    const struct {
        std::u16string line;
        bool withToken;
    } cases[] = {
        {u"GET Products(1)/$value", true},
        {u"PUT http://fake/svc/Pictures(1)/$value", true},
        {u"GET HTTP://FAKE:80/svc/Pictures(1)/$value", true},
        {u"GET http://media.example:80/pictures/1", false},
        {u"PUT https://fake/svc/Pictures(1)/$value", false},  // another scheme is another origin
        {u"GET http://fake:8080/svc/Pictures(1)/$value", false},
        {u"GET http://fake.evil/svc/Pictures(1)/$value", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.line));
        HttpRequest request;
        request.line = c.line;
        HttpResponse response;
        context().executeDirect(request, response);
        // The metadata request and earlier rows are listed as well, so the last entry is the one
        // just sent.
        const HttpRequest& sent = service.script->executed.back();
        EXPECT_EQ(sent.headers.count(u"Authorization"), c.withToken ? 1u : 0u);
        EXPECT_EQ(sent.headers.count(u"X-Client"), c.withToken ? 1u : 0u);
        EXPECT_EQ(sent.headers.count(u"DataServiceVersion"), 1u);  // the protocol's, not secret
    }
}

// The refusal names the header, never its value (often a credential).
TEST_F(ObjectContextTest, InfoHeadersWithLineBreaksOrNulAreRefusedByName) {
    // The value with the NUL needs its length, 11, because the literal alone would end at the NUL.
    // A line break in the name is shown as a question mark, so the message itself stays on one
    // line.
    const struct {
        std::u16string name;
        std::u16string value;
        std::u16string message;
    } cases[] = {
        {u"X-A", u"s3cret\r\nX-B: 2",
         u"the request header 'X-A' holds a line break or NUL in its "
         u"name or value"},
        {u"X-A", std::u16string(u"s3cret\0tail", 11),
         u"the request header 'X-A' holds a line "
         u"break or NUL in its name or value"},
        {u"X-A\n", u"s3cret",
         u"the request header 'X-A?' holds a line break or NUL in its name "
         u"or value"},
        {u"", u"s3cret", u"a request header needs a name"},
    };
    for (const auto& c : cases) {
        try {
            context().setInfo(c.name, c.value);
            ADD_FAILURE() << u8(c.message);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
    // A refused header is not kept, so it cannot go out with a later request.
    EXPECT_TRUE(context().info().empty());
}

// An empty pending list is no reason to skip the request. As no change depends on the answer, even
// a status of 400 raises nothing.
TEST_F(ObjectContextTest, EmptySaveStillSendsAnEmptyBatchAndIgnoresItsAnswer) {
    service.script->answers.push_back(refuse(400, u"text/plain", u"no parts"));
    EXPECT_NO_THROW(context().saveChanges());
    ASSERT_EQ(service.script->batches.size(), 1u);
    EXPECT_TRUE(service.script->batches[0].requests.empty());
}

// An update written as PUT carries the whole entity, so the second and third change of one entity
// need no operation of their own.
TEST_F(ObjectContextTest, TwoChangesOfOneEntityMakeOneUpdate) {
    ODataObject* p = service.product(u"Products(1)");
    ODataObject name{std::u16string_view(u"Chai")};
    ODataObject id(int32_t{1});
    Changes::setProperty(*p, u"Name", &name);
    Changes::setProperty(*p, u"ID", &id);
    Changes::setPropertyNull(*p, u"Rating");
    EXPECT_EQ(service.pendingLines(), std::vector<std::u16string>{u"PUT Products(1)"});
    // An entity value in a primitive property stores nothing but still records the update.
    ODataObject* q = service.product(u"Products(2)");
    // create() leaves the value with the caller, and no handle takes it over here, so the test has
    // to free it.
    std::unique_ptr<ODataObject> category(ODataObject::create(service.schema().category));
    EXPECT_TRUE(Changes::setProperty(*q, u"Name", category.get()));
    EXPECT_EQ(q->slot(u"Name"), nullptr);
    EXPECT_EQ(context().pendingOperations().size(), 2u);

    // A change to an entity whose create is still pending goes out with the create.
    ODataObject* fresh = service.product(u"Products(9)");
    // Made with new and handed to the context; the test does not delete it. Its argument ties the
    // operation to `fresh`, so the change below finds a create already pending.
    auto* create = new Operation(nullptr, OperationType::Create, u"Products", &context());
    create->addArgument(u"create", fresh);
    context().addOperation(create);
    Changes::setProperty(*fresh, u"Name", &name);
    std::vector<std::u16string> expected{u"PUT Products(1)", u"PUT Products(2)", u"POST Products"};
    EXPECT_EQ(service.pendingLines(), expected);
}

// PUT replaces the entity, so properties that were never read would be lost at the service. MERGE
// changes only what is sent, which is why an entity read in part has to use it. The `false` is
// what sets the first product apart from the second.
TEST_F(ObjectContextTest, PartlyReadEntityIsUpdatedWithMerge) {
    ODataObject* partial = service.product(u"Products(3)", false);
    ODataObject name{std::u16string_view(u"Chai")};
    // storeProperty() fills in a value without recording an operation; only Changes::setProperty()
    // below counts as a change.
    partial->storeProperty(u"ID", &name);  // as a $select read of ID would
    Changes::setProperty(*partial, u"Name", &name);
    ODataObject* whole = service.product(u"Products(4)");
    Changes::setProperty(*whole, u"Name", &name);
    std::vector<std::u16string> expected{u"MERGE Products(3)", u"PUT Products(4)"};
    EXPECT_EQ(service.pendingLines(), expected);
}

TEST_F(ObjectContextTest, LinkChangesAreDroppedOnlyWhenTheyRepeatTheSameChange) {
    ODataObject* p = service.product(u"Products(1)");
    ODataObject* c = context().findOrCreateObject(service.schema().category,
                                                  u"http://fake:80/svc/Categories(7)");
    // The identity is the absolute address under which the context tracks the entity. Request
    // lines use the edit link.
    c->setEditLink(u"Categories(7)");
    ODataObject* o =
        context().findOrCreateObject(service.schema().order, u"http://fake:80/svc/Orders(5)");
    o->setEditLink(u"Orders(5)");

    // `pending` is the length of the list after the step, so a step with the same number as the
    // one before it was dropped.
    struct Step {
        std::function<void()> change;
        size_t pending;
    } steps[] = {
        {[&] { Changes::link(*p, u"Category", c); }, 1},
        {[&] { Changes::link(*p, u"Category", c); }, 1},  // the same link again: dropped
        {[&] { Changes::link(*p, u"Backup", c); }, 2},    // same target, other property: kept
        {[&] { Changes::unlink(*p, u"Category", c); }, 3},
        {[&] { Changes::link(*p, u"Category", c); }, 4},  // link, unlink, link: all three go
        {[&] { Changes::unlink(*p, u"Orders", o); }, 5},
        {[&] { Changes::unlink(*p, u"Orders", o); }, 6},  // unlinks are never dropped
        {[&] { Changes::link(*p, u"Orders", o); }, 7},
        {[&] { Changes::clearLink(*p, u"Backup"); }, 8},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        EXPECT_EQ(context().pendingOperations().size(), steps[i].pending) << "step " << i;
    }
    // A to-one link is set with PUT and removed by naming the property alone. A to-many link is
    // added with POST, and its removal has to name the target's key, as in Orders(5). The order
    // matches that of the changes, since link, unlink and link would end differently in another
    // order.
    std::vector<std::u16string> expected{
        u"PUT Products(1)/$links/Category",     u"PUT Products(1)/$links/Backup",
        u"DELETE Products(1)/$links/Category",  u"PUT Products(1)/$links/Category",
        u"DELETE Products(1)/$links/Orders(5)", u"DELETE Products(1)/$links/Orders(5)",
        u"POST Products(1)/$links/Orders",      u"DELETE Products(1)/$links/Backup"};
    EXPECT_EQ(service.pendingLines(), expected);
}

TEST_F(ObjectContextTest, UnlinkOfATargetWithoutKeyRecordsNothing) {
    ODataObject* p = service.product(u"Products(1)");
    ODataObject* o = context().findOrCreateObject(service.schema().order, u"O");
    // An edit link without a key in parentheses. Removing one link of Orders needs the target's
    // key, and without it the DELETE would address the whole property, so the unlink answers
    // false.
    o->setEditLink(u"Orders");
    EXPECT_FALSE(Changes::unlink(*p, u"Orders", o));
    EXPECT_TRUE(context().pendingOperations().empty());
}

// Clearing a to-many property names no target: a $links DELETE of the whole property would
// remove every link of it. It is refused, as a link to a value without a key is.
TEST_F(ObjectContextTest, ClearingAToManyLinkIsRefusedAndRecordsNothing) {
    ODataObject* p = service.product(u"Products(1)");
    // Three ways lead to the same request: a null target on the handle, clearLink(), and setting
    // the property to null. Each of them has to refuse.
    EXPECT_FALSE(OObject(p).link(u"Orders", OObject()));
    EXPECT_FALSE(Changes::clearLink(*p, u"Orders"));
    EXPECT_FALSE(Changes::setPropertyNull(*p, u"Orders"));
    EXPECT_TRUE(context().pendingOperations().empty());
    // A to-one property is cleared as before.
    EXPECT_TRUE(OObject(p).link(u"Category", OObject()));
    EXPECT_EQ(service.pendingLines(),
              std::vector<std::u16string>{u"DELETE Products(1)/$links/Category"});
}

TEST_F(ObjectContextTest, SaveWithFailingPartsRaisesTheLastAndEmptiesTheList) {
    ODataObject name{std::u16string_view(u"Chai")};
    for (const char16_t* key : {u"Products(1)", u"Products(2)", u"Products(3)"}) {
        Changes::setProperty(*service.product(key), u"Name", &name);
    }
    // One part for each update, in the same order. The second and third fail, and the later
    // failure is the one raised.
    service.script->answers.push_back(
        answerParts({{204, u""}, {400, u"error:Bad name|17"}, {500, u"error:Down|not numeric"}}));
    try {
        context().saveChanges();
        FAIL() << "a failing part must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"Down");
        EXPECT_EQ(e.stacktrace, u"at the service");
        // The code "not numeric" cannot be read as a number and becomes 0; the HTTP status still
        // tells the failure apart from a success.
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.httpStatus, 500);
    }
    // The service has answered the parts, so the operations are gone even where they failed, and
    // trying again takes new changes. A batch refused as a whole keeps its list instead.
    EXPECT_TRUE(context().pendingOperations().empty());

    Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
    // The same way with a single failing part, whose code 17 is numeric and arrives as a number.
    service.script->answers.push_back(answerParts({{400, u"error:Bad name|17"}}));
    try {
        context().saveChanges();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"Bad name");
        EXPECT_EQ(e.code, 17);
        EXPECT_EQ(e.httpStatus, 400);
    }
    EXPECT_TRUE(context().pendingOperations().empty());
}

TEST_F(ObjectContextTest, FailedPartsAreRecognisedByStatusAndUnreadableOnesDoNotStopTheRest) {
    // `parts` is the answer to a batch of two updates. The first two rows answer only one of them,
    // but that part has failed, and its failure is raised and not the missing second part. An
    // unreadable body is an error even under status 204. In the last row there is no part to take
    // a status from, so the 202 of the outer answer is reported.
    struct Case {
        std::vector<std::pair<int32_t, std::u16string>> parts;
        std::u16string message;
        int32_t status;
    } cases[] = {
        {{{404, u"<html>missing</html>"}}, u"the request failed with HTTP status 404", 404},
        {{{500, u""}}, u"the request failed with HTTP status 500", 500},
        {{{500, u"garbage"}, {204, u""}}, u"Invalid xml", 500},
        {{{204, u"garbage"}, {204, u""}}, u"Invalid xml", 204},
        // A 1xx status is no final answer: the request was never finished.
        {{{204, u""}, {100, u""}}, u"the request failed with HTTP status 100", 100},
        {{{102, u""}, {204, u""}}, u"the request failed with HTTP status 102", 102},
        // The answer ends after the first part: the second change is not passed off as done.
        {{{204, u""}},
         u"the batch answer ends before the part of this request, HTTP status 202",
         202},
    };
    ODataObject name{std::u16string_view(u"Chai")};
    for (const auto& c : cases) {
        // The rows before this one emptied the list, so both updates are recorded again for each
        // row.
        Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
        Changes::setProperty(*service.product(u"Products(2)"), u"Name", &name);
        service.script->answers.push_back(answerParts(c.parts));
        try {
            context().saveChanges();
            ADD_FAILURE() << u8(c.message);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.httpStatus, c.status);
        }
        EXPECT_TRUE(context().pendingOperations().empty());
    }
}

TEST_F(ObjectContextTest, AnUnreadablePartDoesNotLoseTheResultsAfterIt) {
    ODataObject* p = service.product(u"Products(1)");
    // These operations do not join the pending list. The test owns them and passes plain pointers,
    // and the failure comes back through the `error` argument and not as an exception.
    auto first =
        std::make_unique<Operation>(nullptr, OperationType::Read, u"Products(1)", &context());
    auto second =
        std::make_unique<Operation>(nullptr, OperationType::Read, u"Products(2)", &context());
    second->resultClass = service.schema().product;
    service.script->answers.push_back(
        answerParts({{500, u"garbage"}, {200, u"entity:http://fake:80/svc/Products(2)"}}));
    Exception error;
    // Both parts have to be read before the error is judged: stopping at the unreadable first part
    // would leave the second operation without its result although the service sent one.
    context().executeOperations({first.get(), second.get()}, error);
    EXPECT_EQ(error.message, u"Invalid xml");
    ASSERT_NE(second->result, nullptr);
    EXPECT_EQ(second->result->identity(), u"http://fake:80/svc/Products(2)");
    // The result belongs to the second address, so it must not be the entity tracked for the
    // first.
    EXPECT_NE(second->result, p);
}

TEST_F(ObjectContextTest, TransportFailureAndRefusedBatchKeepThePendingList) {
    ODataObject name{std::u16string_view(u"Chai")};
    // This one change is carried through all the rows. Each failed save has to leave it pending,
    // so that the next row has something to send.
    Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
    // `applied`: the service may have acted on the batch (it accepted it or answered 303, and
    // its answer says nothing of the parts); a refusal says it did not.
    struct Case {
        BatchAnswer answer;
        std::u16string message;
        // Zero when the request never got an HTTP answer.
        int32_t status;
        bool applied = false;
    } cases[] = {
        {transportFailure(), u"http communication error", 0},
        {refuse(400, u"application/xml", u"error:Expected CRLF after version|0"),
         u"Expected CRLF after version", 400},
        // 404 is how a service without $batch answers: the message says what would help.
        {refuse(404, u"text/html", u"<html/>"),
         u"the batch request was refused with HTTP status 404; the service has no $batch: "
         u"$SEPARATE_CHANGES=on sends each change as a request of its own",
         404},
        {refuse(503, u"text/plain", u"garbage"),
         u"the batch request was refused with HTTP status 503", 503},
        // The status decides, even when the body is framed as a batch answer.
        {refuse(500, MultipartType, u"--batchresponse_1--"),
         u"the batch request was refused with HTTP status 500", 500},
        {refuse(200, u"application/xml", u"<feed/>"),
         u"the batch answer is not multipart (no boundary), HTTP status 200; its changes may have "
         u"been applied",
         200, true},
        {refuse(303, u"text/plain", u""),
         u"the batch was answered with a redirect to another resource, which is not followed for "
         u"a batch, HTTP status 303; its changes may have been applied",
         303, true},
    };
    for (const auto& c : cases) {
        service.script->answers.push_back(c.answer);
        try {
            context().saveChanges();
            ADD_FAILURE() << u8(c.message);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.httpStatus, c.status);
            EXPECT_EQ(e.mayHaveBeenApplied, c.applied) << u8(c.message);
        }
        // Compares the line itself, so a change that was doubled or altered by the failed save
        // would show too.
        EXPECT_EQ(service.pendingLines(), std::vector<std::u16string>{u"PUT Products(1)"});
    }
    // Nothing is scripted any more, so this save succeeds, and only now does the list become
    // empty.
    EXPECT_NO_THROW(context().saveChanges());
    EXPECT_TRUE(context().pendingOperations().empty());
}

// A refusal for missing credentials says which schemes were asked for, without their tokens.
TEST_F(ObjectContextTest, AnAuthenticationRefusalNamesTheSchemesAskedFor) {
    // With Negotiate, what is missing is the user's ticket; the refusal says so.
    const std::u16string NegotiateHint =
        u" (Negotiate takes the user's Kerberos ticket for the service, from kinit, unless "
        u"$NEGOTIATE is off)";
    ODataObject name{std::u16string_view(u"Chai")};
    Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
    // A header may list several challenges parted by commas, but commas also part the parameters
    // of one challenge and may stand inside quotes. So neither the quoted realm of the first row
    // nor scope= in the third may be taken for a scheme. Status 401 is explained from
    // WWW-Authenticate, in any letter case, and 407 from Proxy-Authenticate, while 403 gets no
    // detail.
    struct Case {
        int32_t status;
        std::u16string header;
        std::u16string challenge;
        std::u16string detail;
    } cases[] = {
        {401, u"WWW-Authenticate", u"Basic realm=\"Korvath, sample\"",
         u"the service asks for authentication: Basic"},
        {401, u"www-authenticate", u"Negotiate",
         u"the service asks for authentication: Negotiate" + NegotiateHint},
        {401, u"WWW-Authenticate",
         u"Basic realm=\"a\", Bearer error=\"invalid_token\", scope=\"x y\", Negotiate oRQw",
         u"the service asks for authentication: Basic, Bearer, Negotiate" + NegotiateHint},
        // A scheme that merely begins with the name is another scheme.
        {401, u"WWW-Authenticate", u"NegotiateLater x=1",
         u"the service asks for authentication: NegotiateLater"},
        {401, u"X-Other", u"Basic", u"the service asks for authentication and names no scheme"},
        {407, u"Proxy-Authenticate", u"Basic realm=\"proxy\"",
         u"the proxy asks for authentication: Basic"},
        {403, u"WWW-Authenticate", u"Basic", u""},  // not a request for credentials
    };
    for (const auto& c : cases) {
        // The lambda refers to the current row, which is still there when the save in the same
        // round runs it.
        service.script->answers.push_back(
            [&](const std::vector<HttpRequest>&, std::vector<HttpResponse>&, HttpResponse& outer) {
                outer.status = c.status;
                outer.headers[Header::ContentType] = u"text/html";
                outer.headers[c.header] = c.challenge;
            });
        try {
            context().saveChanges();
            ADD_FAILURE() << u8(c.challenge);
        } catch (const Exception& e) {
            // The message is the plain refusal; the schemes are kept apart from it in `detail`.
            EXPECT_EQ(e.message,
                      appendInt(u"the batch request was refused with HTTP status ", c.status));
            EXPECT_EQ(e.detail, c.detail) << u8(c.challenge);
            // This is the token that follows Negotiate in one of the challenges. Only the scheme's
            // name may be shown.
            EXPECT_EQ(e.detail.find(u"oRQw"), std::u16string::npos);
        }
    }
}

TEST_F(ObjectContextTest, ContentIdsNeverRepeatWithinABatch) {
    ODataObject name{std::u16string_view(u"Chai")};
    Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
    // The call is recorded between two updates and then leaves the list. If ids were taken from
    // the list's length, the list of three would shrink to two, and the next update would get
    // number three a second time.
    OMethod total = context().call(u"GetTotal", u"");
    Changes::setProperty(*service.product(u"Products(2)"), u"Name", &name);
    service.script->answers.push_back(answerAll(200, u"text:5"));
    EXPECT_EQ(total.execute().toInt(), 5);
    Changes::setProperty(*service.product(u"Products(3)"), u"Name", &name);
    context().saveChanges();
    // U(1), U(2) pending; the call between them went alone; then U(3).
    const Batch& batch = service.script->batches.back();
    ASSERT_EQ(batch.requests.size(), 3u);
    std::set<std::u16string> ids;
    // A set drops duplicates, so three entries for three requests mean that all ids differ.
    for (const auto& request : batch.requests) ids.insert(request.headers.at(u"Content-ID"));
    EXPECT_EQ(ids.size(), 3u);
}

// The parts of an answer whose Content-IDs contradict the request are still read by their
// place, and the save says so, unless a part's own failure says more.
TEST_F(ObjectContextTest, AnswersWhoseContentIdsContradictTheRequestAreReported) {
    // Each part echoes the Content-ID of the request at that index, or -1 for none, or a
    // number beyond any request for an id nobody sent.
    constexpr int Unknown = 1000;
    // Requests are matched to parts by place even when the ids disagree. A row with an empty
    // message expects the save to succeed.
    struct Case {
        const char* why;
        std::vector<int> echoes;
        std::vector<int32_t> statuses;
        std::string message;  // "%d" stands for the offending Content-ID
    } cases[] = {
        {"echoed in order", {0, 1, 2}, {204, 204, 204}, ""},
        {"none echoed", {-1, -1, -1}, {204, 204, 204}, ""},
        {"one id twice",
         {0, 0, 2},
         {204, 204, 204},
         "the batch answer contradicts the request: two parts answer Content-ID %d"},
        {"an id nobody sent",
         {0, Unknown, 2},
         {204, 204, 204},
         "the batch answer contradicts the request: a part answers Content-ID %d, which no "
         "request has"},
        {"a failed part says more", {0, 0, 2}, {204, 400, 204}, "Bad name"},
    };
    ODataObject name{std::u16string_view(u"Chai")};
    for (const Case& c : cases) {
        for (const char16_t* key : {u"Products(1)", u"Products(2)", u"Products(3)"})
            Changes::setProperty(*service.product(key), u"Name", &name);
        // The ids are known only once the batch has been built, so the fake notes the one on the
        // second part while it answers. It takes the place of %d in the expected message.
        std::u16string offending;
        service.script->answers.push_back([&](const std::vector<HttpRequest>& requests,
                                              std::vector<HttpResponse>& responses,
                                              HttpResponse& outer) {
            outer.status = 202;
            outer.headers[Header::ContentType] = MultipartType;
            for (size_t i = 0; i < c.echoes.size(); ++i) {
                HttpResponse part;
                part.status = c.statuses[i];
                if (part.status == 400) part.body = u"error:Bad name|17";
                const int echo = c.echoes[i];
                if (echo == Unknown) part.headers[Header::ContentId] = u"999999";
                if (echo >= 0 && echo != Unknown)
                    part.headers[Header::ContentId] =
                        requests[static_cast<size_t>(echo)].headers.at(Header::ContentId);
                // In the rows with a contradiction it is the second part that causes it.
                if (i == 1) offending = part.headers[Header::ContentId];
                responses.push_back(part);
            }
        });
        // Cleared once an exception has been checked, so any text left at the end means that a row
        // expected an exception and none came.
        std::string expected = c.message;
        try {
            context().saveChanges();
        } catch (const Exception& e) {
            if (size_t at = expected.find("%d"); at != std::string::npos)
                expected.replace(at, 2, u8(offending));
            EXPECT_EQ(u8(e.message), expected) << c.why;
            // A contradiction concerns the answer as a whole and carries the outer status 202; a
            // failed part brings its own 400.
            EXPECT_EQ(e.httpStatus, c.statuses[1] == 400 ? 400 : 202) << c.why;
            expected.clear();
        }
        EXPECT_EQ(expected, "") << c.why << ": nothing was raised";
        EXPECT_TRUE(context().pendingOperations().empty()) << c.why;
    }
}

TEST_F(ObjectContextTest, DeleteObjectRecordsADeleteAndKeepsTheEntityReadable) {
    ODataObject* p = service.product(u"Products(1)");
    ODataObject name{std::u16string_view(u"Chai")};
    p->storeProperty(u"Name", &name);
    // The feed is a third holder of the entity, beside the two handles, and has to keep giving it
    // out after the delete.
    ODataObject* feed = context().findOrCreateObject(service.schema().products, u"");
    feed->append(p);
    OObject handle(p);
    OObject copy(handle);
    context().deleteObject(handle);
    EXPECT_EQ(service.pendingLines(), std::vector<std::u16string>{u"DELETE Products(1)"});
    // The entity is no longer tracked as soon as the delete is recorded, without waiting for the
    // save.
    EXPECT_FALSE(context().isTracked(p));
    // With a null class the lookup creates nothing, so null here means that the identity is no
    // longer known.
    EXPECT_EQ(context().findOrCreateObject(nullptr, u"http://fake:80/svc/Products(1)"), nullptr);
    // Every holder can still read it; the sanitizer build proves nothing was freed.
    EXPECT_EQ(handle.getProperty(u"Name").toString(), u"Chai");
    EXPECT_EQ(copy.getProperty(u"Name").toString(), u"Chai");
    EXPECT_EQ(OObject(feed).get(0).getProperty(u"Name").toString(), u"Chai");
    // The entity has been moved to the discarded ones and not freed, which is what keeps the
    // handles above valid.
    EXPECT_EQ(context().discardedCount(), 1u);

    // A value that is no entity records nothing; a null handle does nothing.
    OObject text(u"free");
    context().deleteObject(text);
    OObject none;
    context().deleteObject(none);
    // The one operation is still the DELETE of the product.
    EXPECT_EQ(context().pendingOperations().size(), 1u);
}

TEST_F(ObjectContextTest, ADeletedEntityTakesNoMoreChanges) {
    ODataObject* p = service.product(u"Products(1)");
    ODataObject* c = service.context->findOrCreateObject(service.schema().category, u"C1");
    c->setEditLink(u"Categories(1)");
    ODataObject* o = service.context->findOrCreateObject(service.schema().order, u"O1");
    o->setEditLink(u"Orders(1)");
    ODataObject name{std::u16string_view(u"Chai")};
    ODataObject before{std::u16string_view(u"Before")};
    // Stored without recording a change. This is the text that every refused change has to leave
    // in place.
    p->storeProperty(u"Name", &before);
    OObject handle(p);
    context().deleteObject(handle);
    const std::vector<std::u16string> deleteOnly{u"DELETE Products(1)"};
    struct Case {
        const char* operation;  // named by the error
        std::function<void()> change;
    } cases[] = {
        {"SetProperty", [&] { Changes::setProperty(*p, u"Name", &name); }},
        {"SetProperty", [&] { Changes::setPropertyNull(*p, u"Name"); }},
        {"SetProperty", [&] { Changes::setProperty(*p, u"Category", c); }},
        {"Link", [&] { Changes::link(*p, u"Category", c); }},
        {"Link", [&] { Changes::clearLink(*p, u"Category"); }},
        {"Link", [&] { Changes::link(*p, u"Orders", o); }},
        {"Unlink", [&] { Changes::unlink(*p, u"Orders", o); }},
        {"Unlink", [&] { Changes::unlink(*p, u"Category", c); }},
    };
    // Pending and after the save alike.
    for (bool saved : {false, true}) {
        for (const Case& row : cases) {
            try {
                row.change();
                ADD_FAILURE() << row.operation << " was taken after the delete";
            } catch (const std::logic_error& e) {
                // Only the name of the operation is looked for. clearLink() reports as Link and
                // setPropertyNull() as SetProperty, since they are forms of these.
                EXPECT_NE(std::string(e.what()).find(row.operation), std::string::npos) << e.what();
            }
        }
        ASSERT_NE(p->slot(u"Name"), nullptr) << "a refused change changes nothing";
        EXPECT_EQ(u8(p->slot(u"Name")->literal()), "Before");
        // A second delete does nothing.
        OObject again(p);
        context().deleteObject(again);
        EXPECT_EQ(service.pendingLines(), saved ? std::vector<std::u16string>{} : deleteOnly);
        // Saving at the end of the first round only is why exactly one batch with one request is
        // expected below.
        if (!saved) context().saveChanges();
    }
    ASSERT_EQ(service.script->batches.size(), 1u);
    EXPECT_EQ(service.script->batches[0].requests.size(), 1u);
    // An added entity deleted before any save: nothing is sent for it, then or later.
    ODataObject* added = context().createObject(u"Products");
    ASSERT_NE(added, nullptr);
    OObject addedHandle(added);
    context().deleteObject(addedHandle);
    EXPECT_THROW(Changes::setProperty(*added, u"Name", &name), std::logic_error);
    EXPECT_THROW(Changes::link(*added, u"Category", c), std::logic_error);
    EXPECT_TRUE(context().pendingOperations().empty());
    // Other entities still record.
    EXPECT_TRUE(Changes::setProperty(*c, u"Name", &name));
    // MERGE, because this category was only made from its identity here and never read as a whole.
    EXPECT_EQ(service.pendingLines(), std::vector<std::u16string>{u"MERGE Categories(1)"});
}

TEST_F(ObjectContextTest, NavigationPropertyIsReadEachTimeItIsAsked) {
    ODataObject* p = service.product(u"Products(1)");
    // The address from which the property is read. The entity is found through it, not by putting
    // the name behind the edit link.
    p->setLinkTarget(u"Category", u"Products(1)/Category");
    // Two answers with one identity: the property is read twice, yet both reads give the same
    // tracked entity.
    service.script->answers.push_back(answerAll(200, u"entity:http://fake:80/svc/Categories(7)"));
    service.script->answers.push_back(answerAll(200, u"entity:http://fake:80/svc/Categories(7)"));
    ODataObject* first = Changes::getProperty(*p, u"Category");
    ODataObject* second = Changes::getProperty(*p, u"Category");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->objectClass(), service.schema().category);
    EXPECT_EQ(p->slot(u"Category"), first);
    // Two batches show that the value kept in the slot does not stand in for the second read.
    ASSERT_EQ(service.script->batches.size(), 2u);
    EXPECT_EQ(service.script->batches[0].requests[0].line, u"GET Products(1)/Category");

    service.script->answers.push_back(answerAll(500, u"error:Broken|0"));
    try {
        Changes::getProperty(*p, u"Category");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"Broken");
    }
    // A failed read leaves the target of the earlier read in place.
    EXPECT_EQ(p->slot(u"Category"), first);
    // Without a link target there is nothing to read.
    EXPECT_EQ(Changes::getProperty(*p, u"Backup"), nullptr);
    EXPECT_EQ(service.script->batches.size(), 3u);
}

TEST_F(ObjectContextTest, AToOneNavigationWithoutTargetReadsAsNothing) {
    // Services answer the segment of a to-one property without a target with 204 and no body,
    // or (the WCF lineage) with 404; a to-many one always has a feed, so 404 is a failure there.
    struct Case {
        const char* property;
        int32_t status;
        std::u16string body;
        bool raises;
    } cases[] = {
        {"Category", 204, u"", false},
        {"Category", 404, u"error:Resource not found for the segment 'Category'|404", false},
        {"Category", 404, u"", false},
        {"Category", 500, u"error:Broken|0", true},
        {"Category", 403, u"error:Forbidden|0", true},
        {"Orders", 404, u"error:Resource not found|404", true},
    };
    for (const Case& c : cases) {
        ODataObject* p = service.product(u"Products(1)");
        std::u16string name = fromUtf8(c.property);
        p->setLinkTarget(name, u"Products(1)/" + name);
        // The first read fills the slot and the second gets the row's answer. Only so can it be
        // seen that a missing target also clears what an earlier read had stored.
        service.script->answers.push_back(answerAll(200, u"entity:http://fake:80/svc/X(7)"));
        service.script->answers.push_back(answerAll(c.status, c.body));
        Changes::getProperty(*p, name);
        ODataObject* read = nullptr;
        try {
            read = Changes::getProperty(*p, name);
            EXPECT_FALSE(c.raises) << c.property << " " << c.status;
            EXPECT_EQ(read, nullptr) << c.property << " " << c.status;
            EXPECT_EQ(p->slot(name), nullptr) << "the earlier target is gone";
        } catch (const Exception& e) {
            EXPECT_TRUE(c.raises) << c.property << " " << c.status << ": " << u8(e.message);
            // The exception has to carry the status of the part, not that of the outer answer.
            EXPECT_EQ(e.httpStatus, c.status);
        }
    }
}

TEST_F(ObjectContextTest, CallsAreSentAloneAndLeaveThePendingList) {
    // The second argument names no type of the schema and still does not keep the call from being
    // found.
    OMethod total = context().call(u"GetTotal", u"Ignored.Type");
    ASSERT_FALSE(total.isNull());
    total.withParameter(u"year", OObject(int32_t{2010}))
        .withParameter(u"name", OObject(u"O'Brien"))
        .withParameter(u"undeclared", OObject(int32_t{1}));
    // The refused null leaves the year given before in place: the request line below still says
    // 2010.
    EXPECT_THROW(total.withParameter(u"year", OObject()), std::invalid_argument);
    service.script->answers.push_back(answerAll(200, u"text:42"));
    OObject result = total.execute();
    EXPECT_EQ(result.toInt(), 42);
    const Batch& batch = service.script->batches.back();
    ASSERT_EQ(batch.requests.size(), 1u);
    EXPECT_EQ(batch.requests[0].line, u"GET GetTotal?name='O%27%27Brien'&year=2010");
    // The call joined the pending list when it was made, so executing it has to take it off again,
    // or a save would send it a second time.
    EXPECT_TRUE(context().pendingOperations().empty());
    try {
        total.execute();
        FAIL() << "a second execute must be refused";
    } catch (const std::logic_error& e) {
        // The message names the function, so a host with several calls can tell which one was used
        // twice.
        EXPECT_NE(std::string(e.what()).find("OMethod::execute: the call GetTotal"),
                  std::string::npos);
    }
    EXPECT_THROW(total.withParameter(u"year", OObject(int32_t{1})), std::logic_error);

    EXPECT_TRUE(context().call(u"Unknown", u"").isNull());
    // An unknown function gives a null call, and executing that gives a null result without a
    // request.
    EXPECT_TRUE(context().call(u"Unknown", u"").execute().isNull());

    OMethod saved = context().call(u"GetTotal", u"");
    // A save sends the pending call as well and uses it up just as execute() would.
    context().saveChanges();
    EXPECT_THROW(saved.execute(), std::logic_error);
}

TEST_F(ObjectContextTest, FailedCallRaisesTheServiceError) {
    OMethod total = context().call(u"GetTotal", u"");
    service.script->answers.push_back(answerAll(500, u"error:No total|3"));
    try {
        total.execute();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, u"No total");
        EXPECT_EQ(e.code, 3);
    }
    // A failed call leaves the list too, so the next save does not repeat it.
    EXPECT_TRUE(context().pendingOperations().empty());
}

TEST_F(ObjectContextTest, BoundCallsCarryTheEntitysEditLink) {
    OObject p(service.product(u"Products(1)"));
    OMethod discount = p.call(u"Discount");
    ASSERT_FALSE(discount.isNull());
    discount.withParameter(u"percent", OObject(int32_t{10}));
    // The call is pending with its full request line before it is executed, which is how its
    // address can be read here without sending it.
    EXPECT_EQ(service.pendingLines(),
              std::vector<std::u16string>{u"POST Products(1)/Discount?percent=10"});
    EXPECT_TRUE(p.call(u"GetTotal").isNull());  // not bound to products

    // A call on a value no context tracks joins no list and sends nothing.
    OObject loose(ODataObject::create(service.schema().product));
    // The function is found through the value's class, so the call is not null. Without a context
    // execute() has nowhere to send it and gives null.
    OMethod offline = loose.call(u"Discount");
    ASSERT_FALSE(offline.isNull());
    EXPECT_TRUE(offline.execute().isNull());
    // This is the first Discount call, which has not been executed; the one on the loose value
    // added nothing.
    EXPECT_EQ(context().pendingOperations().size(), 1u);
}

// Updates and calls are dropped alike. The save afterwards still sends its batch, and that it has
// no parts shows that nothing was kept back elsewhere.
TEST_F(ObjectContextTest, ClearOperationsDropsEverything) {
    ODataObject name{std::u16string_view(u"Chai")};
    Changes::setProperty(*service.product(u"Products(1)"), u"Name", &name);
    context().call(u"GetTotal", u"");
    context().clearOperations();
    EXPECT_TRUE(context().pendingOperations().empty());
    context().saveChanges();
    EXPECT_TRUE(service.script->batches.back().requests.empty());
}

}  // namespace
}  // namespace OData
