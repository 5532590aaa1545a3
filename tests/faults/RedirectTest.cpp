// A service that redirects the client elsewhere, seen from the host: the session stays at the
// origin the host named. 127.0.0.1 is that service; 127.0.0.2, a second host, records what
// reaches it. The host's header (a bearer token) and the batch body must never get there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultServer.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::Faults {
namespace {

constexpr const char* Token = "Bearer hostile-redirect-probe-7f3a";

struct RedirectCase {
    const char* name;
    const char* path;  // the request of the named service that redirects
    int status;
    // A path on the second host, "port:" and a path on the named host at another port, or a URL.
    std::string location;
    const char* message;  // a text the error holds; null when nothing fails
    bool initFails;       // the redirect comes before Initialize has finished
};

void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.name;
}

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {
protected:
    FaultServer named{"127.0.0.1"};
    FaultServer second{"127.0.0.2"};
    FaultServer otherPort{"127.0.0.1"};

    std::string location(const RedirectCase& c) const {
        if (c.location.starts_with("/")) return second.origin() + c.location;
        if (c.location.starts_with("port:")) return otherPort.origin() + c.location.substr(5);
        return c.location;
    }

    // Nothing that reached another origin carried the token, a body, or the batch.
    void expectNothingOfTheHostReachedAnotherOrigin() {
        for (const FaultServer* elsewhere : {&second, &otherPort}) {
            for (const Request& request : elsewhere->requests()) {
                EXPECT_EQ(request.headers.find("hostile-redirect-probe"), std::string::npos)
                    << request.method << " " << request.target << " carried the host's header";
                EXPECT_EQ(request.method, "GET") << request.target;
                EXPECT_TRUE(request.body.empty()) << request.target;
            }
            EXPECT_TRUE(elsewhere->batches().empty());
        }
    }
};

TEST_P(RedirectTest, TheHostsHeaderAndBatchStayWithTheNamedService) {
    const RedirectCase& c = GetParam();
    ODataContext context(named.serviceUrl(), "");
    context.SetInfo("Authorization", Token);
    context.SetEnv(ODataContext::StallTimeoutKey, "5");
    if (c.initFails || std::string(c.path) == "/svc/$metadata") {
        named.redirect(c.path, c.status, location(c));
    }

    std::string error;
    bool changesMayHaveBeenApplied = false;
    try {
        ASSERT_TRUE(context.Initialize());
        ODataObject people = context.QueryService("People").Execute();
        ASSERT_EQ(people.Count(), 2);
        people.Get(0).SetProperty("Name", std::string("Ada changed"));
        named.redirect(c.path, c.status, location(c));
        context.SaveChanges();
    } catch (const ODataException& e) {
        error = e.message;
        changesMayHaveBeenApplied = e.changesMayHaveBeenApplied;
    }
    if (c.message == nullptr) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // Only a 303 says that the service did act on the batch.
    EXPECT_EQ(changesMayHaveBeenApplied, c.status == 303 && !c.initFails) << error;
    expectNothingOfTheHostReachedAnotherOrigin();

    // The probe sees what it should: the named service got the token on every request.
    ASSERT_FALSE(named.requests().empty());
    for (const Request& request : named.requests()) {
        EXPECT_NE(request.headers.find(Token), std::string::npos) << request.target;
    }
    if (c.initFails || c.message == nullptr) return;
    // The change stays pending and goes to the named service once it behaves.
    named.redirect("", 0, "");
    EXPECT_NO_THROW(context.SaveChanges());
    ASSERT_FALSE(named.batches().empty());
    EXPECT_NE(named.batches().back().find("People(1)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectTest,
    ::testing::Values(
        // The root moving to another host would take the session, and the token, with it.
        RedirectCase{"RootToAnotherHost", "/svc", 302, "/svc/", "redirects to another origin",
                     true},
        RedirectCase{"RootToAnotherPort", "/svc", 301, "port:/svc/", "redirects to another origin",
                     true},
        RedirectCase{"RootToFtp", "/svc", 302, "ftp://127.0.0.2/svc/", "not http or https: ftp",
                     true},
        RedirectCase{"RootToGopher", "/svc", 302, "gopher://127.0.0.2:70/_GET", "gopher", true},
        // A document fetched from elsewhere carries nothing of the host's.
        RedirectCase{"MetadataToAnotherHost", "/svc/$metadata", 302, "/svc/$metadata", nullptr,
                     false},
        RedirectCase{"BatchTemporarilyElsewhere", "/svc/$batch", 307, "/svc/$batch",
                     "to another origin", false},
        RedirectCase{"BatchPermanentlyElsewhere", "/svc/$batch", 308, "/svc/$batch",
                     "to another origin", false},
        RedirectCase{"BatchFoundElsewhere", "/svc/$batch", 302, "/svc/$batch", "to another origin",
                     false},
        RedirectCase{"BatchToAnotherPort", "/svc/$batch", 307, "port:/svc/$batch",
                     "to another origin", false},
        RedirectCase{"BatchToDict", "/svc/$batch", 307, "dict://127.0.0.2:2628/d:x",
                     "not http or https: dict", false},
        // 303: the service did the work and points at a result; a batch is not read from there.
        RedirectCase{"BatchSeeOtherOnAnotherHost", "/svc/$batch", 303, "/svc/result",
                     "redirect to another resource", false}),
    [](const auto& param) { return std::string(param.param.name); });

// A batch moved within the named service is the same request sent again: it keeps its own
// headers (its Content-Type with the boundary, the host's token) and the save succeeds.
TEST(SameOriginRedirectTest, TheReplayedBatchKeepsItsHeaders) {
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        FaultServer named{"127.0.0.1"};
        ODataContext context(named.serviceUrl(), "");
        context.SetInfo("Authorization", Token);
        context.SetEnv(ODataContext::StallTimeoutKey, "5");
        try {
            ASSERT_TRUE(context.Initialize());
            ODataObject people = context.QueryService("People").Execute();
            ASSERT_EQ(people.Count(), 2);
            people.Get(0).SetProperty("Name", std::string("Ada moved"));
            named.redirect("/svc/$batch", status, named.origin() + "/svc/moved/$batch");
            context.SaveChanges();
        } catch (const ODataException& e) {
            ADD_FAILURE() << e.message;
        }
        const std::vector<Request> requests = named.requests();
        ASSERT_FALSE(requests.empty());
        const Request& replay = requests.back();
        EXPECT_EQ(replay.target.substr(0, replay.target.find('?')), "/svc/moved/$batch");
        EXPECT_NE(replay.headers.find("Content-Type: multipart/mixed; boundary=batch_"),
                  std::string::npos)
            << replay.headers;
        EXPECT_NE(replay.headers.find(Token), std::string::npos) << replay.headers;
        EXPECT_NE(replay.body.find("People(1)"), std::string::npos);
    }
}

}  // namespace
}  // namespace Korvath::Faults
