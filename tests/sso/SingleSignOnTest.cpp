// Single sign-on end to end: the public classes against the sample service, started here with a
// keytab of the test realm, on a real KDC.
#include <gtest/gtest.h>
#include <httplib.h>
#include <korvath/ODataContext.h>
#include <korvath/ODataException.h>
#include <korvath/ODataObject.h>
#include <korvath/ODataQueryService.h>
#include <korvath/SingleSignOn.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RealmTest.h"
#include "SampleServiceProcess.h"
#include "api/ContextAccess.h"
#include "core/ObjectContext.h"
#include "sso/CSSOClockExp.h"
#include "sso/Credential.h"
#include "sso/ObjectContextSsoService.h"
#include "sso/SSO.h"

namespace {

using Korvath::ODataContext;
using Korvath::ODataException;
using Korvath::SingleSignOn;
using KorvathTest::RealmTest;
using KorvathTest::SampleServiceProcess;

constexpr const char* ProtectedSet = "Invoices";
constexpr int ProtectedRows = 3;

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// longestBase64Run: the longest stretch of base64 characters (either alphabet) in the text. A
// Kerberos token or key written out in base64 runs to hundreds of them.
size_t longestBase64Run(const std::string& text) {
    size_t longest = 0;
    size_t run = 0;
    for (const char c : text) {
        const bool base64 = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
                            c == '-' || c == '_' || c == '*' || c == '=';
        run = base64 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class SingleSignOnTest : public RealmTest {
protected:
    struct Start {
        std::vector<std::string> arguments;
        std::string clockOffset;
        bool keytab = true;  // --keytab with the keytab of `service`
        std::string service = Service;

        Start& args(std::vector<std::string> more) {
            arguments = std::move(more);
            return *this;
        }
        Start& clock(std::string offset) {
            clockOffset = std::move(offset);
            return *this;
        }
        Start& keytabOf(std::string name) {
            service = std::move(name);
            return *this;
        }
        Start& withoutKeytab() {
            keytab = false;
            return *this;
        }
    };

    // startService runs the sample service. KRB5_KTNAME is taken out of its environment, so only
    // an explicit --keytab turns single sign-on on.
    std::unique_ptr<SampleServiceProcess> startService(const Start& start) {
        SampleServiceProcess::Options options;
        options.arguments = start.arguments;
        if (start.keytab) {
            options.arguments.push_back("--keytab");
            options.arguments.push_back(realm().keytabFor(start.service));
        }
        options.unsetVariables = {"KRB5_KTNAME"};
        options.clockOffset = start.clockOffset;
        if (!start.clockOffset.empty()) {
            options.fakeTimeLibrary = KorvathTest::KrbRealm::fakeTimeLibrary();
        }
        options.errorLog = realm().dir() + "/service" + std::to_string(++started_) + ".log";
        return std::make_unique<SampleServiceProcess>(options);
    }

    static std::unique_ptr<ODataContext> connect(const SampleServiceProcess& service,
                                                 const std::string& host = "localhost") {
        auto context = std::make_unique<ODataContext>(service.url(host), "");
        EXPECT_TRUE(context->Initialize());
        return context;
    }

    // readProtected gives the rows of the protected set, or the HTTP status that refused them.
    static int readProtected(ODataContext& context) {
        try {
            return context.QueryService(ProtectedSet).Execute().Count();
        } catch (const ODataException& error) {
            return -error.httpStatus;
        }
    }

    bool holdsTicketFor(const std::string& principal) const {
        const std::vector<std::string> names = realm().cachedServices();
        return std::find(names.begin(), names.end(), principal) != names.end();
    }

    static inline int started_ = 0;  // numbers the log files of the whole run
};

TEST_F(SingleSignOnTest, UserWithATicketLogsInAndReadsTheProtectedSet) {
    auto service = startService(Start());
    auto context = connect(*service);
    EXPECT_EQ(readProtected(*context), -401) << "locked before the login";

    SingleSignOn sso(*context);
    ASSERT_TRUE(sso.LogIn()) << service->errors();
    EXPECT_EQ(countOf(service->errors(), "sso: accepted " + realm().userPrincipal()), 1u)
        << service->errors();
    EXPECT_TRUE(holdsTicketFor(spn()));

    EXPECT_EQ(readProtected(*context), ProtectedRows) << "the session cookie travels";
    auto stranger = connect(*service);
    EXPECT_EQ(readProtected(*stranger), -401) << "another session stays locked";
}

TEST_F(SingleSignOnTest, FailuresGiveFalseAndLeaveTheSetLocked) {
    struct Case {
        const char* what;
        Start start;
        std::function<void(ODataContext&)> prepare;
        bool hasProtectedSet;
        const char* serviceLog;  // what the service says of it: "" when no token reached it
    };
    const std::string gone = "HTTP/gone.test";
    realm().addService(gone);
    realm().removePrincipal(gone);

    const Case cases[] = {
        {"no ticket", Start(), [](ODataContext&) { realm().kdestroy(); }, true, ""},
        {"a principal the KDC does not know", Start().keytabOf(gone),
         [&](ODataContext& context) {
             // Allowed explicitly, so that it is the KDC that refuses, not the client's policy.
             context.SetEnv(ODataContext::SsoAllowedSpnKey, realm().principal(gone));
         },
         true, ""},
        {"a service without the function imports", Start().withoutKeytab(), [](ODataContext&) {},
         false, ""},
        {"a service that answers an empty token", Start().args({"--sso-answer", "empty"}),
         [](ODataContext&) {}, true, "sso: answering an empty token (--sso-answer empty)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        realm().kinit();
        auto service = startService(c.start);
        auto context = connect(*service);
        c.prepare(*context);

        EXPECT_FALSE(SingleSignOn(*context).LogIn());
        if (c.hasProtectedSet) {
            EXPECT_EQ(readProtected(*context), -401);
        }
        EXPECT_EQ(service->errors(), c.serviceLog);
        EXPECT_EQ(service->stop(), 0) << service->errors();
    }
    EXPECT_FALSE(holdsTicketFor(realm().principal(gone)));
}

TEST_F(SingleSignOnTest, ServiceNamingAnotherPrincipalGetsFalseAndNoTicketUnlessAllowed) {
    auto service = startService(Start().keytabOf(OtherService));
    auto context = connect(*service);
    const std::string other = realm().principal(OtherService);

    EXPECT_FALSE(SingleSignOn(*context).LogIn());
    EXPECT_FALSE(holdsTicketFor(other)) << "no ticket for the other service is requested";
    EXPECT_EQ(readProtected(*context), -401);

    context->SetEnv(ODataContext::SsoAllowedSpnKey, other);
    EXPECT_TRUE(SingleSignOn(*context).LogIn()) << service->errors();
    EXPECT_TRUE(holdsTicketFor(other));
    EXPECT_EQ(readProtected(*context), ProtectedRows);
}

TEST_F(SingleSignOnTest, AcceptorClockAnHourOffGivesFalse) {
    // "standard": the service answers the clock-skew text; "error-token": it passes the
    // mechanism's error token on, and the client's context step reports the skew.
    for (const char* mode : {"standard", "error-token"}) {
        SCOPED_TRACE(mode);
        auto service = startService(Start().args({"--sso-answer", mode}).clock("+1h"));
        auto context = connect(*service);

        EXPECT_FALSE(SingleSignOn(*context).LogIn());
        EXPECT_EQ(readProtected(*context), -401);
        EXPECT_EQ(countOf(service->errors(), "Clock skew too great"), 1u) << service->errors();

        OData::ObjectContextSsoService core(*Korvath::GetCurrentODataContext(*context));
        EXPECT_THROW(OData::SSO().SSOAuthentication(core), OData::CSSOClockExp);
        EXPECT_EQ(service->stop(), 0) << service->errors();
    }
}

TEST_F(SingleSignOnTest, LogInTwiceRunsTwoExchangesAndReleasesTheFirstWhenTheSecondBegins) {
    auto service = startService(Start());
    auto context = connect(*service);
    SingleSignOn sso(*context);
    const std::string released = OData::CredentialRelease::Succeeded;

    testing::internal::CaptureStderr();
    const bool first = sso.LogIn();
    const std::string afterFirst = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const bool second = sso.LogIn();
    const std::string afterSecond = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    sso.Dispose();
    sso.Dispose();
    const bool afterDispose = sso.LogIn();
    const std::string atDispose = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(afterFirst, "") << "the first context lives until the next exchange";
    EXPECT_EQ(afterSecond, released) << "released when the second exchange began";
    EXPECT_EQ(atDispose, released) << "Dispose releases the second, once";
    EXPECT_FALSE(afterDispose);
    EXPECT_EQ(countOf(service->errors(), "sso: accepted"), 2u) << service->errors();
    EXPECT_EQ(readProtected(*context), ProtectedRows);
    EXPECT_EQ(service->stop(), 0) << service->errors();
}

// The probe's attack: a service reached by IP address (whose principal would need the host's
// allowance) answers everything with a redirect to http://localhost:PORT/svc/, whose principal
// matches the host it names. Followed, the session moved there, and the client got a ticket for
// HTTP/localhost and sent it. The root is refused instead, so no ticket is asked for or sent.
TEST_F(SingleSignOnTest, RootRedirectedToAnotherHostGetsNoTicket) {
    auto service = startService(Start());
    std::string origin = service->url("localhost");
    origin.resize(origin.find("/svc/"));
    httplib::Server front;
    const auto redirect = [&](const httplib::Request& request, httplib::Response& response) {
        response.status = request.method == "GET" ? 302 : 307;
        response.set_header("Location", origin + request.path);
    };
    front.Get(".*", redirect);
    front.Post(".*", redirect);
    const int port = front.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { front.listen_after_bind(); });
    while (!front.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    {
        ODataContext context("http://127.0.0.1:" + std::to_string(port) + "/svc/", "");
        try {
            context.Initialize();
            ADD_FAILURE() << "the session followed the root to localhost";
        } catch (const ODataException& e) {
            EXPECT_NE(e.message.find("redirects to another origin"), std::string::npos)
                << e.message;
        }
        EXPECT_FALSE(SingleSignOn(context).LogIn());
    }  // its connection closes, so the front's workers can end
    front.stop();
    serving.join();

    EXPECT_FALSE(holdsTicketFor(spn())) << "a ticket for the redirected host was requested";
    EXPECT_EQ(countOf(service->errors(), "sso: accepted"), 0u) << service->errors();
}

TEST_F(SingleSignOnTest, UnusableContextsAndUnreachableServicesGiveFalse) {
    auto service = startService(Start());
    ODataContext uninitialised(service->url("localhost"), "");
    EXPECT_FALSE(SingleSignOn(uninitialised).LogIn());

    ODataContext disposed(service->url("localhost"), "");
    disposed.Dispose();
    EXPECT_FALSE(SingleSignOn(disposed).LogIn());
    EXPECT_EQ(countOf(service->errors(), "sso:"), 0u);

    // A call that cannot be sent would otherwise stay pending and go out, with its stale
    // token, in the host's next save.
    auto context = connect(*service);
    ASSERT_EQ(service->stop(), 0);
    EXPECT_FALSE(SingleSignOn(*context).LogIn());
    EXPECT_TRUE(Korvath::GetCurrentODataContext(*context)->pendingOperations().empty());
}

TEST_F(SingleSignOnTest, NoTokenReachesAnyOutputOrLog) {
    auto service = startService(Start());
    auto skewed = startService(Start().clock("+1h"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        auto context = connect(*service);
        EXPECT_TRUE(SingleSignOn(*context).LogIn());
        auto refused = connect(*skewed);
        EXPECT_FALSE(SingleSignOn(*refused).LogIn());
        auto unknown = connect(*service, "127.0.0.1");
        EXPECT_FALSE(SingleSignOn(*unknown).LogIn()) << "a service reached by address";
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_LT(longestBase64Run(err), 40u) << err;
    EXPECT_LT(longestBase64Run(service->errors()), 40u) << service->errors();
    EXPECT_LT(longestBase64Run(skewed->errors()), 40u) << skewed->errors();
}

}  // namespace
