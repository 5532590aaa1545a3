// Creations, concurrency tokens and the update method in the context's pending list and in the
// requests it sends, on fake components.
#include <gtest/gtest.h>

#include "FakeComponents.h"
#include "core/OObject.h"
#include "core/ObjectContext.h"
#include "core/Operation.h"
#include "core/ValueChanges.h"

namespace OData {
namespace {

using namespace testing;

// Queues changes on an ObjectContext built from fake components and checks the pending operations
// and the requests of the scripted batch. A test makes its changes through createObject, Changes
// or deleteObject, pushes an answer onto service.script->answers, and then calls saveChanges, so
// the answer has to be in place before the save. After a refused save the pending list is read
// again, because what stays in it is what the next save sends. Helpers give null instead of
// failing hard, which leaves the caller to stop with ASSERT_NE before it dereferences.
Operation* onlyPending(ObjectContext& context) {
    EXPECT_EQ(context.pendingOperations().size(), 1u);
    return context.pendingOperations().empty() ? nullptr : context.pendingOperations().front();
}

// Null means the header was not sent, which differs from a header sent with an empty value. The
// pointer leads into request.headers and is good for as long as that map is left alone.
const std::u16string* header(const HttpRequest& request, const std::u16string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? nullptr : &found->second;
}

// A property, a link, a replaced link and a cleared link all end up inside the one POST, so the
// pending count stays 1 from start to end.
TEST(ObjectContextCreation, ChangesOfANewEntityGoWithItsCreation) {
    FakeService service;
    service.init();
    ObjectContext& context = *service.context;
    ODataObject* product = context.createObject(u"Products");
    ASSERT_NE(product, nullptr);
    Operation* creation = onlyPending(context);
    ASSERT_NE(creation, nullptr);
    EXPECT_EQ(creation->requestLine(), u"POST Products");
    EXPECT_EQ(context.creationOf(product), creation);
    // Named by its creation's Content-ID until the service names it.
    EXPECT_EQ(product->editLink(), creation->reference());

    // Set while the creation is pending, so it must not queue an update of its own: the service
    // has no entity yet that a PUT could address.
    ODataObject name(std::u16string_view(u"Tea"));
    Changes::setProperty(*product, u"Name", &name);
    ODataObject* category = service.context->findOrCreateObject(
        service.schema().category, u"http://fake:80/svc/Categories(1)");
    // No entry was read for this category, so its edit link is set by hand.
    category->setEditLink(u"Categories(1)");
    EXPECT_TRUE(Changes::link(*product, u"Category", category));
    // A second link of the same to-one property replaces the first.
    ODataObject* other = service.context->findOrCreateObject(service.schema().category,
                                                             u"http://fake:80/svc/Categories(2)");
    other->setEditLink(u"Categories(2)");
    EXPECT_TRUE(Changes::link(*product, u"Category", other));
    EXPECT_EQ(onlyPending(context), creation);
    // Fatal on purpose: the next line indexes bindings[0], which an empty list does not have.
    ASSERT_EQ(creation->bindings.size(), 1u);
    EXPECT_EQ(creation->bindings[0].second, other);
    // With the creation unsent there is no link on the service to remove, so clearing takes the
    // binding out of the creation and queues no request.
    EXPECT_TRUE(Changes::clearLink(*product, u"Category"));
    EXPECT_TRUE(creation->bindings.empty());
    EXPECT_EQ(context.pendingOperations().size(), 1u);

    // createObject wants the name of an entity set. A type name and an unknown name both give
    // null, not an exception.
    EXPECT_EQ(context.createObject(u"NS.Product"), nullptr);
    EXPECT_EQ(context.createObject(u"Nowhere"), nullptr);
}

TEST(ObjectContextCreation, LinksBetweenNewEntitiesFollowTheOrderOfCreation) {
    FakeService service;
    service.init();
    ObjectContext& context = *service.context;
    // The order of these three calls is what the test is about: one category exists before the
    // product, the other after it.
    ODataObject* first = context.createObject(u"Categories");
    ODataObject* product = context.createObject(u"Products");
    ODataObject* later = context.createObject(u"Categories");
    // A target created before travels in the product's entry; one created after cannot be
    // named there and goes as a $links request behind both creations.
    EXPECT_TRUE(Changes::link(*product, u"Category", first));
    EXPECT_TRUE(Changes::link(*product, u"Backup", later));
    Operation* productCreation = context.creationOf(product);
    ASSERT_EQ(productCreation->bindings.size(), 1u);
    EXPECT_EQ(productCreation->bindings[0].second, first);
    std::vector<std::u16string> lines = service.pendingLines();
    // Three creations and one link request make four lines; the link comes last, at index 3,
    // behind the creations it refers to.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], u"PUT " + productCreation->reference() + u"/$links/Backup");

    // Deleting a new entity drops its creation and every change that names it.
    OObject handle(later);
    // The list shrinks from four lines to two: the POST of this category and the Backup link go,
    // and no DELETE takes their place.
    context.deleteObject(handle);
    handle.release();
    EXPECT_EQ(service.pendingLines(),
              (std::vector<std::u16string>{u"POST Categories", u"POST Products"}));
    OObject firstHandle(first);
    context.deleteObject(firstHandle);
    firstHandle.release();
    // This category was bound inside the product's own entry, so the product's POST survives and
    // loses just the binding.
    EXPECT_TRUE(productCreation->bindings.empty());
    EXPECT_EQ(service.pendingLines(), (std::vector<std::u16string>{u"POST Products"}));
}

TEST(ObjectContextCreation, ARefusedCreationStaysPendingAndADoneOneFillsTheEntity) {
    FakeService service;
    service.init();
    ObjectContext& context = *service.context;
    ODataObject* product = context.createObject(u"Products");
    // In the scripted error the text before the bar is what arrives as the exception's message.
    service.script->answers.push_back(answerAll(400, u"error:Name is required|7"));
    try {
        context.saveChanges();
        // FAIL returns from the test, so a save that wrongly succeeds does not reach the checks
        // below.
        FAIL() << "the refusal was not reported";
    } catch (const Exception& error) {
        EXPECT_EQ(error.message, u"Name is required");
        EXPECT_EQ(error.httpStatus, 400);
    }
    // The refused creation is still queued, so the second saveChanges can send it again without
    // another createObject.
    ASSERT_NE(context.creationOf(product), nullptr);

    // Written out by hand because the answer has to repeat the Content-ID of the request it
    // belongs to, known only once the request is there; at() throws if the request carried none.
    service.script->answers.push_back([](const std::vector<HttpRequest>& requests,
                                         std::vector<HttpResponse>& responses,
                                         HttpResponse& outer) {
        outer.status = 202;
        outer.headers[Header::ContentType] = MultipartType;
        HttpResponse created;
        created.status = 201;
        created.headers[u"Location"] = u"http://fake:80/svc/Products(9)";
        created.headers[u"ETag"] = u"W/\"1\"";
        created.headers[Header::ContentId] = requests[0].headers.at(Header::ContentId);
        responses.push_back(created);
    });
    context.saveChanges();
    EXPECT_EQ(context.creationOf(product), nullptr);
    EXPECT_TRUE(context.pendingOperations().empty());
    EXPECT_EQ(product->identity(), u"http://fake:80/svc/Products(9)");
    EXPECT_EQ(product->editLink(), u"Products(9)");
    EXPECT_EQ(context.etagOf(product->identity()), u"W/\"1\"");
    // The entity changed its identity during the save and must still be registered with the
    // context afterwards.
    EXPECT_TRUE(context.isTracked(product));
}

// Which If-Match goes with a change, and what the answer's ETag does to the kept token.
TEST(ObjectContextConcurrency, TheTokenGoesAsIfMatchAndTheAnswerReplacesIt) {
    struct Case {
        const char* why;
        std::u16string token;
        bool deletion;
        const char16_t* ifMatch;  // null: no If-Match from the context
    } cases[] = {
        {"an update of an entity without a token sends none", u"", false, nullptr},
        {"an update of an entity with one sends it", u"W/\"5\"", false, u"W/\"5\""},
        {"a deletion with one sends it instead of *", u"W/\"5\"", true, u"W/\"5\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FakeService service;
        service.init();
        ODataObject* product = service.product(u"Products(1)");
        // In the first case the token is empty, which counts as having none.
        service.context->setETag(product->identity(), c.token);
        if (c.deletion) {
            OObject handle(product);
            service.context->deleteObject(handle);
            handle.release();
        } else {
            ODataObject name(std::u16string_view(u"x"));
            Changes::setProperty(*product, u"Name", &name);
        }
        // All three cases get the same answer, ETag included, so the deletion also shows that a
        // token in its answer is not kept.
        service.script->answers.push_back([](const std::vector<HttpRequest>&,
                                             std::vector<HttpResponse>& responses,
                                             HttpResponse& outer) {
            outer.status = 202;
            outer.headers[Header::ContentType] = MultipartType;
            HttpResponse done;
            done.status = 204;
            done.headers[u"ETag"] = u"W/\"6\"";
            responses.push_back(done);
        });
        service.context->saveChanges();
        const HttpRequest& sent = service.script->batches.back().requests.at(0);
        const std::u16string* sentTag = header(sent, Header::IfMatch);
        // ifMatch can be null, and a string must not be compared with a null pointer, hence the
        // two branches.
        if (c.ifMatch) {
            ASSERT_NE(sentTag, nullptr);
            EXPECT_EQ(*sentTag, c.ifMatch);
        } else {
            EXPECT_EQ(sentTag, nullptr);
        }
        // A deleted entity's token goes; an updated one's is the answer's.
        EXPECT_EQ(service.context->etagOf(product->identity()), c.deletion ? u"" : u"W/\"6\"");
    }
}

// Two updates fail in one batch, one with 412 and one with 400. The 412 keeps its change pending,
// the 400 loses it.
TEST(ObjectContextConcurrency, AStaleVersionKeepsItsChangeAndOtherFailuresDoNot) {
    FakeService service;
    service.init();
    ODataObject* stale = service.product(u"Products(1)");
    ODataObject* refused = service.product(u"Products(2)");
    service.context->setETag(stale->identity(), u"W/\"1\"");
    ODataObject name(std::u16string_view(u"x"));
    Changes::setProperty(*stale, u"Name", &name);
    Changes::setProperty(*refused, u"Name", &name);
    // The parts answer the updates in the order they were queued: 412 for Products(1), 400 for
    // Products(2).
    service.script->answers.push_back(
        answerParts({{412, u"error:version mismatch|0"}, {400, u"error:refused|0"}}));
    try {
        service.context->saveChanges();
        FAIL() << "the failures were not reported";
    } catch (const Exception& error) {
        // With both failures present the 400 is the one reported, although the 412 comes first in
        // the answer.
        EXPECT_EQ(error.httpStatus, 400);
    }
    EXPECT_EQ(service.pendingLines(), (std::vector<std::u16string>{u"PUT Products(1)"}));

    service.script->answers.push_back(answerParts({{412, u"error:version mismatch|0"}}));
    try {
        service.context->saveChanges();
        FAIL() << "the stale version was not reported";
    } catch (const Exception& error) {
        // Now the stale update is alone in the batch, so its 412 is reported, with the entity's
        // edit link and the service's own text in the message.
        EXPECT_EQ(error.httpStatus, 412);
        EXPECT_NE(error.message.find(u"Products(1)"), std::u16string::npos);
        EXPECT_NE(error.message.find(u"version mismatch"), std::u16string::npos);
    }
    EXPECT_EQ(service.pendingLines(), (std::vector<std::u16string>{u"PUT Products(1)"}));
}

TEST(ObjectContextUpdateMethod, MergeIsAskedForByTheEnvironmentAndAnythingElseRefused) {
    struct Case {
        const char16_t* method;
        const char16_t* line;  // null: init refuses the value
    } cases[] = {
        {u"", u"PUT Products(1)"},
        {u"PUT", u"PUT Products(1)"},
        {u"merge", u"MERGE Products(1)"},
        {u"PATCH", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.method));
        FakeService service;
        // Set before init, since init is where an unsupported method is refused.
        service.context->setEnv(EnvKey::UpdateMethod, c.method);
        if (!c.line) {
            // The service URL is given here so that a missing URL cannot be the reason for the
            // exception.
            service.context->setEnv(EnvKey::ServiceUrl, u"http://fake/svc");
            EXPECT_THROW(service.context->init(), Exception);
            continue;
        }
        service.init();
        ODataObject* product = service.product(u"Products(1)");
        ODataObject name(std::u16string_view(u"x"));
        Changes::setProperty(*product, u"Name", &name);
        EXPECT_EQ(service.pendingLines(), (std::vector<std::u16string>{c.line}));
    }
}

}  // namespace
}  // namespace OData
