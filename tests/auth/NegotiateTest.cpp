// HTTP Negotiate against the sample service behind an Apache front that requires it
// (mod_auth_gssapi), in a throwaway realm: a login with the user's ticket through the library
// and the tool, a clear refusal without one, and no ticket for, nor token to, another origin
// the service sends the client to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "ApacheFront.h"
#include "KrbRealm.h"
#include "SampleServiceProcess.h"
#include "Subprocess.h"
#include "TestServers.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath {
namespace {

using KorvathCliTest::RunProgram;
using KorvathCliTest::RunResult;

constexpr const char* Principal = "HTTP/localhost";
// A principal for the second host, so that a ticket for it could be had if the client asked.
constexpr const char* OtherPrincipal = "HTTP/127.0.0.2";

class NegotiateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = KorvathTest::ApacheFront::missing(); !missing.empty()) {
            GTEST_SKIP() << "Apache with mod_auth_gssapi is not installed (" << missing
                         << "; scripts/setup.sh installs it)";
        }
        realm = std::make_unique<KorvathTest::KrbRealm>(
            std::vector<std::string>{Principal, OtherPrincipal});
        // The backend is a plain sample service: the front alone asks for Negotiate.
        service = std::make_unique<KorvathTest::SampleServiceProcess>(
            KorvathTest::SampleServiceProcess::Options{.unsetVariables = {"KRB5_KTNAME"}});
    }

    void startFront(const std::string& extraConfig = {}) {
        front = std::make_unique<KorvathTest::ApacheFront>(*realm, Principal, service->port(),
                                                           extraConfig);
    }

    bool holdsTicketFor(const std::string& principal) const {
        const std::vector<std::string> names = realm->cachedServices();
        return std::find(names.begin(), names.end(), realm->principal(principal)) != names.end();
    }

    RunResult korvath(std::vector<std::string> args) const {
        args.insert(args.begin(), KORVATH_CLI_BIN);
        return RunProgram(args);
    }

    std::unique_ptr<KorvathTest::KrbRealm> realm;
    std::unique_ptr<KorvathTest::SampleServiceProcess> service;
    std::unique_ptr<KorvathTest::ApacheFront> front;
};

TEST_F(NegotiateTest, AUserWithATicketLogsInThroughTheLibraryAndTheTool) {
    startFront();
    {
        ODataContext context(front->url(), "");
        try {
            ASSERT_TRUE(context.Initialize());
        } catch (const ODataException& e) {
            FAIL() << e.message << "\n" << front->errors();
        }
        ODataObject categories = context.QueryService("Categories").Execute();
        ASSERT_EQ(categories.Count(), 5);
        // A change goes as a POST whose body must arrive whole behind the login.
        categories.Get(0).SetProperty("Name", std::string("Negotiated"));
        EXPECT_NO_THROW(context.SaveChanges());
    }
    EXPECT_TRUE(holdsTicketFor(Principal));

    const RunResult run = korvath({"query", front->url(), "Categories", "--format", "csv",
                                   "--select", "Name", "--trace", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.err << front->errors();
    EXPECT_NE(run.out.find("Negotiated"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("> Authorization: Negotiate [redacted]"), std::string::npos) << run.err;
    // The token is base64 of a GSS-API token, which starts with "YII"; none is in the trace.
    EXPECT_EQ(run.err.find("Negotiate YII"), std::string::npos) << run.err;
}

TEST_F(NegotiateTest, WithoutATicketOrWithNegotiateOffTheRefusalNamesNegotiate) {
    startFront();
    const auto refusal = [&](bool negotiate) {
        ODataContext context(front->url(), "");
        if (!negotiate) context.SetEnv(ODataContext::NegotiateKey, "off");
        try {
            context.Initialize();
        } catch (const ODataException& e) {
            EXPECT_EQ(e.httpStatus, 401);
            return e.message + " | " + e.detail;
        }
        return std::string("(logged in)");
    };
    const std::string off = refusal(false);
    EXPECT_NE(off.find("asks for authentication: Negotiate"), std::string::npos) << off;
    EXPECT_FALSE(holdsTicketFor(Principal)) << "a ticket was fetched with Negotiate off";

    realm->kdestroy();
    const std::string noTicket = refusal(true);
    EXPECT_NE(noTicket.find("asks for authentication: Negotiate"), std::string::npos) << noTicket;
    EXPECT_NE(noTicket.find("Kerberos ticket"), std::string::npos) << noTicket;
    const RunResult run = korvath({"query", front->url(), "Categories"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("asks for authentication: Negotiate"), std::string::npos) << run.err;
}

// The front sends the metadata request, once logged in, to a second host that asks for
// Negotiate too. The ticket is only ever for the host the service URL names: nothing is asked
// for the other host's principal, and no token goes there.
TEST_F(NegotiateTest, AnotherOriginGetsNoTokenAndNoTicketIsFetchedForIt) {
    OData::Testing::LoopbackServer other(
        [](httplib::Server& server) {
            server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Negotiate");
            });
        },
        "127.0.0.2");
    startFront(
        "</Location>\n<Location \"/svc/$metadata\">\n    ProxyPass \"!\"\n    Redirect 302 "
        "http://127.0.0.2:" +
        std::to_string(other.port()) + "/svc/$metadata");
    ODataContext context(front->url(), "");
    EXPECT_THROW(context.Initialize(), ODataException);
    ASSERT_FALSE(other.received().empty()) << "the redirect was not followed\n" << front->errors();
    for (const auto& request : other.received()) {
        EXPECT_EQ(request.headerCount("Authorization"), 0u) << request.target;
    }
    EXPECT_TRUE(holdsTicketFor(Principal));
    EXPECT_FALSE(holdsTicketFor(OtherPrincipal));
}

// The Windows build of korvath under Wine (KORVATH_WINDOWS_CLI, run by KORVATH_WINDOWS_RUNNER)
// logs in through the same front with the same ticket, WinHTTP answering the challenge with
// Wine's Kerberos, and reads and changes what the Linux client does; without a ticket both are
// refused alike.
TEST_F(NegotiateTest, TheWindowsClientLogsInAsTheLinuxClient) {
    const char* windows = std::getenv("KORVATH_WINDOWS_CLI");
    if (windows == nullptr || *windows == '\0') {
        GTEST_SKIP() << "KORVATH_WINDOWS_CLI names no Windows build of korvath";
    }
    std::vector<std::string> command;
    if (const char* runner = std::getenv("KORVATH_WINDOWS_RUNNER"); runner && *runner) {
        command.emplace_back(runner);
    }
    command.emplace_back(windows);
    const auto onWindows = [&](std::vector<std::string> args) {
        args.insert(args.begin(), command.begin(), command.end());
        return RunProgram(args);
    };
    startFront();
    const std::vector<std::string> read = {"query", front->url(), "Categories", "--format",
                                           "csv",   "--select",   "Name"};
    const RunResult linux = korvath(read);
    ASSERT_EQ(linux.exitCode, 0) << linux.err << front->errors();
    const RunResult windowsRead = onWindows(read);
    EXPECT_EQ(windowsRead.exitCode, 0) << windowsRead.err << front->errors();
    EXPECT_EQ(windowsRead.out, linux.out);
    const std::vector<std::string> change = {"update",          front->url(),      "Categories",
                                             "--filter",        "CategoryID eq 1", "--set",
                                             "Name=FromWindows"};
    const RunResult changed = onWindows(change);
    EXPECT_EQ(changed.exitCode, 0) << changed.err << front->errors();
    EXPECT_NE(korvath(read).out.find("FromWindows"), std::string::npos);

    realm->kdestroy();
    const RunResult refusedLinux = korvath(read);
    const RunResult refusedWindows = onWindows(read);
    EXPECT_EQ(refusedLinux.exitCode, 1);
    EXPECT_EQ(refusedWindows.exitCode, 1);
    EXPECT_NE(refusedWindows.err.find("asks for authentication: Negotiate"), std::string::npos)
        << refusedWindows.err;
}

}  // namespace
}  // namespace Korvath
