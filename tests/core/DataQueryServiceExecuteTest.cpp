// Reads and calls as they leave the core: one batch with one part each, through fake components
// that record the traffic.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeComponents.h"
#include "core/DataQueryService.h"
#include "core/OMethod.h"
#include "core/OObject.h"

namespace OData {
namespace {

using testing::answerParts;
using testing::FakeService;

// Answer body in the notation of the fakes: the text after "entity:" becomes the identity of the
// value read. Successive reads are answered with this one identity, so the context has to find the
// value it already tracks.
const std::u16string FeedId = u"entity:http://fake:80/svc/Products";

// Each test gets a service of its own, so batch indexes start at zero and no pending operation
// carries over. The metadata request made by init() does not go out as a batch and so does not
// shift them.
class QueryAndCallTest : public ::testing::Test {
protected:
    void SetUp() override { service.init(); }
    // Returns the one request line of a batch. EXPECT only records a failure and goes on: a
    // missing batch then ends the test through the exception of at(), while a batch without
    // requests gives an empty line that fails the caller's comparison.
    std::u16string onlyLine(size_t batch) const {
        EXPECT_GT(service.script->batches.size(), batch);
        const auto& requests = service.script->batches.at(batch).requests;
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? u"" : requests.front().line;
    }

    FakeService service;
};

TEST_F(QueryAndCallTest, ExecuteSendsOneReadAndReturnsTheRegisteredFeed) {
    DataQueryService* query = service.context->queryService(u"Products");
    ASSERT_NE(query, nullptr);
    // Scripted answers are used up in order, one for each batch.
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    OObject first = query->top(5).top(10).orderBy(u"Name").execute();
    EXPECT_EQ(onlyLine(0), u"GET Products?%24top=10&%24orderby=Name");
    ASSERT_TRUE(first.isNotNull());
    // The result is typed as the collection behind the set, although the answer itself names no
    // type.
    EXPECT_EQ(first.value()->objectClass()->fullName(), u"Collection(NS.Product)");

    // The next query starts without the first one's options, whichever name asked for the
    // builder, and the same feed comes back as the same tracked value.
    EXPECT_EQ(service.context->queryService(u"Product"), query);
    OObject second = service.context->queryService(u"Product")->skip(2).execute();
    EXPECT_EQ(onlyLine(1), u"GET Products?%24skip=2");
    // The pointers are compared: both handles share the tracked feed, where a free value would
    // have been copied.
    EXPECT_EQ(second.value(), first.value());
    // A read runs as an operation of its own and must not stay pending, or the next save would
    // send it again.
    EXPECT_TRUE(service.context->pendingOperations().empty());
}

// All four reads go through one builder, so anything left over from a read would show in the next
// line: the third would carry $orderby, the fourth $filter and $top.
TEST_F(QueryAndCallTest, EachExecuteSendsOnlyTheOptionsGivenSinceTheLastOne) {
    DataQueryService* query = service.context->queryService(u"Products");
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    // A failed part: its body gives the message before the bar and the error code after it.
    service.script->answers.push_back(answerParts({{500, u"error:Down|500"}}));
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    query->orderBy(u"Name").select(u"Name").execute();
    query->orderBy(u"Name").execute();  // repeated, not stacked
    EXPECT_THROW(query->filter(u"Price gt 5").top(1).execute(), Exception);
    query->execute();  // a failed read leaves nothing behind either
    ASSERT_EQ(service.script->batches.size(), 4u);
    EXPECT_EQ(onlyLine(0), u"GET Products?%24orderby=Name&%24select=Name");
    EXPECT_EQ(onlyLine(1), u"GET Products?%24orderby=Name");
    EXPECT_EQ(onlyLine(2), u"GET Products?%24filter=Price%20gt%205&%24top=1");
    EXPECT_EQ(onlyLine(3), u"GET Products");
}

TEST_F(QueryAndCallTest, AReadWithoutOptionsIsTheBareSet) {
    service.script->answers.push_back(answerParts({{200, FeedId}}));
    // The filter is trimmed to nothing and dropped, so not even the question mark remains.
    service.context->queryService(u"Products")->filter(u"  ").execute();
    EXPECT_EQ(onlyLine(0), u"GET Products");
}

TEST_F(QueryAndCallTest, AFailedReadRaisesTheServiceError) {
    service.script->answers.push_back(answerParts({{404, u"error:No such set|404"}}));
    try {
        // The failed part has to arrive as an exception; a null handle would look like a read that
        // found nothing.
        service.context->queryService(u"Products")->execute();
        FAIL() << "the failed read gave a result";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message, u"No such set");
        EXPECT_EQ(error.code, 404);
    }
}

// Arguments leave in name order, not in the order given, so name goes before year. The second year
// replaces the first, 2010 for 2009, and a parameter the function does not declare is left out
// without an error.
TEST_F(QueryAndCallTest, AnUnboundCallGoesOutAloneAndIsGoneAfterwards) {
    OMethod call = service.context->call(u"GetTotal", u"AnyType");
    ASSERT_FALSE(call.isNull());
    call.withParameter(u"year", OObject(int32_t(2009)))
        .withParameter(u"name", OObject(u"O'Brien"))
        .withParameter(u"year", OObject(int32_t(2010)))
        .withParameter(u"undeclared", OObject(true));
    service.script->answers.push_back(answerParts({{200, u"text:42"}}));
    OObject result = call.execute();
    // The quote in O'Brien is doubled as the string literal requires, and both inner quotes are
    // then escaped as %27. The quotes around the literal stay bare.
    EXPECT_EQ(onlyLine(0), u"GET GetTotal?name='O%27%27Brien'&year=2010");
    EXPECT_EQ(result.toInt(), 42);
    EXPECT_TRUE(service.context->pendingOperations().empty());
    // A call is good for one execution. Afterwards execute() and withParameter() both raise, and
    // the batch count below shows that nothing more was sent.
    EXPECT_THROW(call.execute(), std::logic_error);
    EXPECT_THROW(call.withParameter(u"year", OObject(int32_t(1))), std::logic_error);
    EXPECT_EQ(service.script->batches.size(), 1u);
}

// The path is the entity's edit link, a slash and the function name. The verb comes from the
// function's description: POST here, GET for GetTotal.
TEST_F(QueryAndCallTest, ABoundCallNamesTheEntityEditLink) {
    ODataObject* product = service.product(u"Products(1)");
    OObject entity(product);
    OMethod call = entity.call(u"Discount");
    ASSERT_FALSE(call.isNull());
    call.withParameter(u"percent", OObject(int32_t(10)));
    service.script->answers.push_back(answerParts({{200, u"text:1.5"}}));
    EXPECT_EQ(call.execute().toString(), u"1.5");
    EXPECT_EQ(onlyLine(0), u"POST Products(1)/Discount?percent=10");
}

// Making a call already puts it on the pending list, so a save sends it with the parameters set so
// far. The save uses it up: the handle then has no operation and can no longer execute.
TEST_F(QueryAndCallTest, ACallNeverExecutedGoesOutWithTheNextSave) {
    OMethod call = service.context->call(u"GetTotal", u"");
    call.withParameter(u"year", OObject(int32_t(2011)));
    service.script->answers.push_back(answerParts({{200, u"text:1"}}));
    service.context->saveChanges();
    EXPECT_EQ(onlyLine(0), u"GET GetTotal?year=2011");
    EXPECT_EQ(call.operation(), nullptr);
    EXPECT_THROW(call.execute(), std::logic_error);
}

TEST_F(QueryAndCallTest, UnknownNamesSendNothing) {
    // A set name or the short name of an entity type finds a builder; the qualified type name does
    // not.
    EXPECT_EQ(service.context->queryService(u"NS.Product"), nullptr);
    EXPECT_EQ(service.context->queryService(u"Nothing"), nullptr);
    OMethod none = service.context->call(u"NoSuchFunction", u"");
    EXPECT_TRUE(none.isNull());
    // A null call can still be chained: withParameter() and execute() send nothing and the result
    // is null, so a host needs no check in between.
    EXPECT_TRUE(none.withParameter(u"x", OObject()).execute().isNull());
    EXPECT_TRUE(service.script->batches.empty());
}

// The null is refused as soon as the parameter is given, before anything is sent, and the message
// has to contain the parameter's name.
TEST_F(QueryAndCallTest, ANullParameterValueIsRefusedNamingTheParameter) {
    OMethod call = service.context->call(u"GetTotal", u"");
    try {
        call.withParameter(u"year", OObject());
        FAIL() << "a null value was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("year"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace OData
