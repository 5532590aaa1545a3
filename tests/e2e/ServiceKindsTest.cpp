// The kinds of service users run, played by the sample service in its modes, through the public
// classes: SAP Gateway's CSRF token on changes, a service without $batch (read by plain GETs,
// changed one request at a time), and methods tunnelled through POST. The service logs every
// request with the gateway headers it carried, and the tests read that log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "SampleServiceSuite.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

using Lines = std::vector<std::string>;

class ServiceKinds : public SampleServiceSuite {
protected:
    // Each test starts the service itself, in the mode it needs, with its request log.
    void SetUp() override {}
    void start(std::vector<std::string> options) {
        options.insert(options.end(), {"--request-log", requests_.path()});
        SampleServiceSuite::start(options);
    }
    // connect opens the service with these settings; the requests of Initialize are left out
    // of what since() reports.
    std::unique_ptr<ODataContext> connect(
        const std::vector<std::pair<std::string, std::string>>& settings = {},
        const std::string& query = "") {
        auto context = std::make_unique<ODataContext>(root_ + query, "2.0");
        for (const auto& [key, value] : settings) context->SetEnv(key, value);
        EXPECT_TRUE(context->Initialize());
        mark();
        return context;
    }
    void mark() { seen_ = requests_.count(); }
    // since: the requests logged after the last mark, without the host and port.
    Lines since() {
        Lines lines = requests_.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(seen_));
        mark();
        return lines;
    }
    static void rename(ODataContext& context, int product, const std::string& name) {
        ODataObject entity = context.QueryService("Products").ByKey(product);
        ASSERT_FALSE(entity.IsNull());
        entity.SetProperty("Name", name);
    }
    std::string nameOf(int product) {
        ODataContext fresh(root_, "2.0");
        fresh.SetEnv(ODataContext::PlainReadsKey, "on");
        EXPECT_TRUE(fresh.Initialize());
        const std::string name =
            fresh.QueryService("Products").ByKey(product).GetProperty("Name").ToString();
        mark();
        return name;
    }

    RequestCounter requests_;
    size_t seen_ = 0;
};

// ---- SAP Gateway's CSRF token ----

// With the key on, the token is fetched before the first change, serves the changes it is
// good for (two here), and a change refused as expired fetches a new one and goes again.
TEST_F(ServiceKinds, ACsrfTokenIsFetchedBeforeTheFirstChangeAndRenewedWhenItExpires) {
    start({"--csrf-token-uses", "2"});
    try {
        auto context = connect({{ODataContext::CsrfTokenKey, "on"}});
        rename(*context, 1, "Chai 1");
        mark();
        context->SaveChanges();
        EXPECT_EQ(since(),
                  (Lines{"GET /svc/ X-CSRF-Token:Fetch", "POST /svc/$batch X-CSRF-Token:sent"}));

        rename(*context, 1, "Chai 2");
        mark();
        context->SaveChanges();
        EXPECT_EQ(since(), (Lines{"POST /svc/$batch X-CSRF-Token:sent"}));

        rename(*context, 1, "Chai 3");
        mark();
        context->SaveChanges();
        EXPECT_EQ(since(),
                  (Lines{"POST /svc/$batch X-CSRF-Token:sent", "GET /svc/ X-CSRF-Token:Fetch",
                         "POST /svc/$batch X-CSRF-Token:sent"}));
        EXPECT_EQ(nameOf(1), "Chai 3");

        // A call that acts is a change too; a read batch needs no token but carries the one held.
        ODataObject raised = context->Call("RaisePrices")
                                 .WithParameter("categoryID", 1)
                                 .WithParameter("percent", 0)
                                 .Execute();
        EXPECT_EQ(raised.ToInt(), 5);
        context->QueryService("Products").Top(1).Execute();
        // So is a media stream, which goes on its own, outside a batch; the token has served
        // its two changes (the third save and the call), so this one renews it.
        context->QueryService("Pictures").ByKey(1).SetMediaStream({"image/png", "png bytes"});
        EXPECT_EQ(
            since(),
            (Lines{"POST /svc/$batch X-CSRF-Token:sent", "POST /svc/$batch X-CSRF-Token:sent",
                   "POST /svc/$batch X-CSRF-Token:sent",
                   "PUT /svc/Pictures(1)/$value X-CSRF-Token:sent", "GET /svc/ X-CSRF-Token:Fetch",
                   "PUT /svc/Pictures(1)/$value X-CSRF-Token:sent"}));
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// Left at auto, the token is used once the service asks for it: the refusal says "Required",
// the client fetches a token and replays the batch, once. A service that refuses the replay
// too gets no third try, and the change stays pending; with the key off nothing is fetched.
TEST_F(ServiceKinds, ARefusedChangeFetchesATokenAndIsReplayedOnceNeverTwice) {
    struct Case {
        const char* what;
        const char* uses;
        std::string setting;
        Lines sent;
        int status;  // 0: saved
    } cases[] = {
        {"auto, a token that works",
         "5",
         "",
         {"POST /svc/$batch", "GET /svc/ X-CSRF-Token:Fetch", "POST /svc/$batch X-CSRF-Token:sent"},
         0},
        {"auto, every token refused",
         "0",
         "auto",
         {"POST /svc/$batch", "GET /svc/ X-CSRF-Token:Fetch", "POST /svc/$batch X-CSRF-Token:sent"},
         403},
        {"off", "5", "off", {"POST /svc/$batch"}, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stop();
        start({"--csrf-token-uses", c.uses});
        std::vector<std::pair<std::string, std::string>> settings;
        if (!c.setting.empty()) settings.emplace_back(ODataContext::CsrfTokenKey, c.setting);
        auto context = connect(settings);
        rename(*context, 2, "Chang again");
        mark();
        try {
            context->SaveChanges();
            EXPECT_EQ(c.status, 0);
        } catch (const ODataException& error) {
            EXPECT_EQ(error.httpStatus, c.status) << describe(error);
            EXPECT_NE(error.message.find("CSRF token"), std::string::npos) << error.message;
            EXPECT_FALSE(error.changesMayHaveBeenApplied);
        }
        EXPECT_EQ(since(), c.sent);
        EXPECT_EQ(nameOf(2), c.status == 0 ? "Chang again" : "Chang");
        if (c.setting != "auto") continue;
        // The refused change is still pending: the next save goes through the same steps (an
        // empty batch needs no token and would pass in one request).
        EXPECT_THROW(context->SaveChanges(), ODataException);
        EXPECT_EQ(since(),
                  (Lines{"POST /svc/$batch X-CSRF-Token:sent", "GET /svc/ X-CSRF-Token:Fetch",
                         "POST /svc/$batch X-CSRF-Token:sent"}));
    }
}

// ---- a service without $batch ----

// One refused read batch, and every read after it goes as a plain GET: a query, a read by
// key, a navigation load, a GET function call and $count.
TEST_F(ServiceKinds, AServiceWithoutBatchIsReadByPlainGetsAfterOneRefusedBatch) {
    for (const char* status : {"404", "405", "501"}) {
        SCOPED_TRACE(status);
        stop();
        start({"--no-batch", status});
        try {
            auto context = connect();
            EXPECT_EQ(context->GetEnv(ODataContext::PlainReadsKey), "");
            ODataObject products =
                context->QueryService("Products").OrderBy("ProductID").Top(2).Execute();
            EXPECT_EQ(ints(products, "ProductID"), (std::vector<int>{1, 2}));
            EXPECT_EQ(since(), (Lines{"POST /svc/$batch",
                                      "GET /svc/Products?%24top=2&%24orderby=ProductID"}));
            EXPECT_EQ(context->GetEnv(ODataContext::PlainReadsKey), "on");

            EXPECT_EQ(products.Get(0).GetProperty("Category").GetProperty("Name").ToString(),
                      "Getränke");
            EXPECT_EQ(context->QueryService("Products").Filter("Rating ge 4").Count(), 12);
            EXPECT_EQ(context->Call("ProductCount").Execute().ToInt(), 20);
            Lines reads = since();
            EXPECT_EQ(reads.size(), 3u);
            for (const std::string& line : reads) EXPECT_TRUE(line.starts_with("GET ")) << line;
        } catch (const ODataException& error) {
            FAIL() << describe(error);
        }
    }
}

// Asked for, a service without $batch gets each change as a request of its own, in order; the
// first failure stops the save, what came before it is done and what follows stays pending.
// Not asked for, a change is refused with a message that names the key, and stays.
TEST_F(ServiceKinds, ChangesGoOneRequestEachWhenAskedAndStopAtTheFirstFailure) {
    start({"--no-batch", "404"});
    try {
        auto refused = connect({{ODataContext::PlainReadsKey, "on"}});
        rename(*refused, 1, "never");
        mark();
        try {
            refused->SaveChanges();
            ADD_FAILURE() << "a change went to a service without $batch";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.httpStatus, 404);
            EXPECT_NE(error.message.find("$SEPARATE_CHANGES=on"), std::string::npos)
                << error.message;
        }
        EXPECT_EQ(since(), (Lines{"POST /svc/$batch"}));
        refused->ClearOperations();

        auto context = connect(
            {{ODataContext::PlainReadsKey, "on"}, {ODataContext::SeparateChangesKey, "on"}});
        // A new category with a new product linked to it, an update and a delete.
        ODataObject tea = context->CreateObject("Categories");
        tea.SetProperty("Name", std::string("Tee"));
        ODataObject sencha = context->CreateObject("Products");
        sencha.SetProperty("Name", std::string("Sencha"));
        sencha.Link("Category", tea);
        rename(*context, 3, "Aniseed");
        context->DeleteObject(context->QueryService("Products").ByKey(20));
        mark();
        context->SaveChanges();
        EXPECT_EQ(since(), (Lines{"POST /svc/$batch", "POST /svc/Categories", "POST /svc/Products",
                                  "PUT /svc/Products(3)", "DELETE /svc/Products(20)"}));
        EXPECT_EQ(sencha.GetProperty("Category").GetProperty("Name").ToString(), "Tee");
        EXPECT_EQ(nameOf(3), "Aniseed");

        // The second of three updates fails (its entity is gone): the first stays done, the
        // third was never sent and is saved by the next SaveChanges.
        rename(*context, 4, "first");
        rename(*context, 5, "second");
        rename(*context, 6, "third");
        auto other = connect({{ODataContext::SeparateChangesKey, "on"}});
        other->DeleteObject(other->QueryService("Products").ByKey(5));
        other->SaveChanges();
        mark();
        EXPECT_THROW(context->SaveChanges(), ODataException);
        EXPECT_EQ(since(), (Lines{"PUT /svc/Products(4)", "PUT /svc/Products(5)"}));
        EXPECT_EQ(nameOf(4), "first");
        EXPECT_NE(nameOf(6), "third");
        context->SaveChanges();
        EXPECT_EQ(since(), (Lines{"PUT /svc/Products(6)"}));
        EXPECT_EQ(nameOf(6), "third");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// The root's custom query options go with plain reads and with changes sent on their own.
TEST_F(ServiceKinds, PlainRequestsKeepTheQueryOfTheServiceRoot) {
    start({"--no-batch", "501"});
    try {
        auto context =
            connect({{ODataContext::PlainReadsKey, "on"}, {ODataContext::SeparateChangesKey, "on"}},
                    "?sap-client=100");
        rename(*context, 7, "Uncle Bob's");
        context->SaveChanges();
        EXPECT_EQ(context->QueryService("Products").Count(), 20);
        EXPECT_EQ(since(),
                  (Lines{"GET /svc/Products(7)?sap-client=100", "POST /svc/$batch?sap-client=100",
                         "PUT /svc/Products(7)?sap-client=100",
                         "GET /svc/Products/$count?sap-client=100"}));
        EXPECT_EQ(nameOf(7), "Uncle Bob's");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

// ---- tunnelling ----

// Outside a batch, PUT, MERGE and DELETE go as POST naming the method, and the service acts
// on them as if they had come as themselves; a batch is a POST already and stays as it is.
TEST_F(ServiceKinds, MethodsOutsideABatchAreTunnelledThroughPost) {
    start({"--no-batch", "405"});
    try {
        auto context = connect({{ODataContext::PlainReadsKey, "on"},
                                {ODataContext::SeparateChangesKey, "on"},
                                {ODataContext::TunnelMethodsKey, "on"},
                                {ODataContext::UpdateMethodKey, "MERGE"}});
        rename(*context, 8, "Cranberry");
        context->DeleteObject(context->QueryService("Products").ByKey(19));
        mark();
        context->SaveChanges();
        context->QueryService("Pictures").ByKey(1).SetMediaStream({"image/png", "png bytes"});
        EXPECT_EQ(since(),
                  (Lines{"POST /svc/$batch", "POST /svc/Products(8) X-HTTP-Method:MERGE",
                         "POST /svc/Products(19) X-HTTP-Method:DELETE", "GET /svc/Pictures(1)",
                         "POST /svc/Pictures(1)/$value X-HTTP-Method:PUT"}));
        EXPECT_EQ(nameOf(8), "Cranberry");
        EXPECT_TRUE(context->QueryService("Products").ByKey(19).IsNull());
        ODataStream stored = context->QueryService("Pictures").ByKey(1).GetMediaStream();
        EXPECT_EQ(stored.contentType, "image/png");
        EXPECT_EQ(stored.bytes, "png bytes");
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

}  // namespace
}  // namespace Korvath::E2e
