/*
 * Runs whole Kerberos logins through SSOlogin and SSO against an in-memory service whose handlers
 * pass tokens to a real acceptor with a keytab of the test realm. A login asks the fake for a
 * principal name, then sends it a token and checks the answer. Tests break a step by replacing a
 * handler, the tickets or a clock, and read the recorded calls to see how far the client got.
 * serve() installs the handlers, so it has to run before a test replaces one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "RealmTest.h"
#include "SsoAcceptor.h"
#include "core/ObjectContext.h"
#include "model/Exception.h"
#include "sso/CSSOClockExp.h"
#include "sso/SSO.h"
#include "sso/SSOlogin.h"
#include "sso/ServicePrincipalPolicy.h"
#include "sso/stringEncode.h"

namespace OData {
namespace {

using KorvathTest::RealmTest;
using Sample::SsoAcceptor;

std::u16string wide(const std::string& text) {
    return stringEncode::StringToWString(text);
}
std::string narrow(const std::u16string& text) {
    return stringEncode::WStringToString(text);
}

// FakeService answers the function imports it has a handler for and raises, as a failed call
// does, for the others; it records every call.
class FakeService : public SsoService {
public:
    struct Call {
        std::u16string function;
        std::u16string parameter;
        std::u16string value;
    };
    using Handler = std::function<std::u16string(const std::u16string& value)>;

    std::u16string callFunction(const std::u16string& functionName,
                                const std::u16string& parameterName,
                                const std::u16string& parameterValue) override {
        calls.push_back({functionName, parameterName, parameterValue});
        auto handler = handlers.find(functionName);
        if (handler == handlers.end()) {
            throw Exception(u"Resource not found for the segment '" + functionName + u"'.");
        }
        return handler->second(parameterValue);
    }
    std::u16string serviceUrl() override { return url; }
    std::u16string environment(const std::u16string& key) override {
        auto entry = env.find(key);
        return entry == env.end() ? std::u16string() : entry->second;
    }

    std::map<std::u16string, Handler> handlers;
    // In order of arrival. A login that completes adds two entries, the name lookup and then the
    // token, so two logins in a row put their tokens at indexes 1 and 3.
    std::vector<Call> calls;
    std::u16string url = u"http://localhost:8080/odata/";
    std::map<std::u16string, std::u16string> env;
};

class SSOTest : public RealmTest {
protected:
    // serve wires the fake to a real acceptor of the service principal `service`.
    void serve(const std::string& service = Service) {
        acceptor = std::make_unique<SsoAcceptor>(realm().keytabFor(service));
        const std::u16string name = wide(realm().principal(service));
        service_.handlers[SsoFunction::ServicePrincipalName] = [name](auto&) { return name; };
        service_.handlers[SsoFunction::AcceptAuthenticateRequest] = [this](auto& token) {
            return wide(acceptor->acceptAuthenticateRequest(narrow(token)));
        };
        service_.handlers[SsoFunction::AcceptClientResponse] = [this](auto& token) {
            return wide(acceptor->acceptClientResponse(narrow(token)));
        };
    }
    std::vector<std::u16string> calledFunctions() const {
        std::vector<std::u16string> names;
        for (const FakeService::Call& call : service_.calls) names.push_back(call.function);
        return names;
    }

    FakeService service_;
    std::unique_ptr<SsoAcceptor> acceptor;
};

TEST_F(SSOTest, KerberosMutualAuthLogsInWithTwoCalls) {
    serve();
    SSOlogin login(service_);
    ASSERT_TRUE(login.LogIn()) << acceptor->lastError();

    EXPECT_EQ(calledFunctions(),
              (std::vector<std::u16string>{u"ServicePrincipalName", u"AcceptAuthenticateRequest"}));
    const FakeService::Call& request = service_.calls.at(1);
    EXPECT_EQ(request.parameter, u"AuthenticateRequest");
    // Standard base64 uses these three characters, which a URI can read as separators or as a
    // space; finding even one of them fails the test.
    EXPECT_EQ(request.value.find_first_of(u"/+="), std::u16string::npos)
        << "the token text must be able to stand in a request URI";
    EXPECT_TRUE(acceptor->isEstablished());
    EXPECT_EQ(acceptor->clientPrincipal(), realm().userPrincipal());

    const ClientContext* context = login.sso().GetClientContext();
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(context->IsOK());
    EXPECT_FALSE(context->IsContinueProcessing()) << "the service's answer was verified";
}

TEST_F(SSOTest, AnswerThatDoesNotVerifyGivesFalse) {
    serve();
    service_.handlers[SsoFunction::AcceptAuthenticateRequest] = [this](auto& token) {
        std::vector<unsigned char> answer;
        SsoAcceptor::decodeBase64(acceptor->acceptAuthenticateRequest(narrow(token)), answer);
        // Changes one byte near the end, so the answer still decodes from base64 and it is the
        // verification that fails. XOR with a nonzero value cannot leave the byte as it was, and
        // at() throws if the answer has fewer than eight bytes.
        answer.at(answer.size() - 8) ^= 0x5a;
        return wide(SsoAcceptor::encodeBase64(answer));
    };
    SSOlogin login(service_);
    EXPECT_FALSE(login.LogIn());
    EXPECT_TRUE(acceptor->isEstablished()) << "the service accepted; the client refused";
}

TEST_F(SSOTest, PrincipalOfAnotherServiceIsRefusedUnlessAllowed) {
    serve(OtherService);
    const std::string other = realm().principal(OtherService);
    // Reads the ticket cache anew at each call. The refused login has to come first: a ticket got
    // by the allowed one would stay in the cache and spoil the check that there is none.
    auto holdsTicket = [&] {
        for (const std::string& name : realm().cachedServices()) {
            if (name == other) return true;
        }
        return false;
    };

    SSOlogin refused(service_);
    EXPECT_FALSE(refused.LogIn());
    EXPECT_EQ(calledFunctions(), std::vector<std::u16string>{u"ServicePrincipalName"});
    EXPECT_FALSE(holdsTicket()) << "no ticket for the other service is requested";

    service_.env[EnvKey::SsoAllowedSpn] = wide("HTTP/a.test, " + other);
    SSOlogin allowed(service_);
    EXPECT_TRUE(allowed.LogIn()) << acceptor->lastError();
    EXPECT_TRUE(holdsTicket());
}

TEST_F(SSOTest, EveryFailureGivesFalseAndRaisesNothing) {
    struct Case {
        const char* what;
        std::function<void(FakeService&)> change;
    };
    const Case cases[] = {
        {"no ServicePrincipalName import",
         [](FakeService& s) { s.handlers.erase(SsoFunction::ServicePrincipalName); }},
        {"no AcceptAuthenticateRequest import",
         [](FakeService& s) { s.handlers.erase(SsoFunction::AcceptAuthenticateRequest); }},
        {"empty principal name",
         [](FakeService& s) {
             s.handlers[SsoFunction::ServicePrincipalName] = [](auto&) { return u""; };
         }},
        {"unknown principal",
         [](FakeService& s) {
             // The URL is moved to the same host as the name; otherwise the client's own host
             // check would refuse it first and the KDC would never be asked.
             const std::u16string name = wide(realm().principal("HTTP/nosuch.test"));
             s.handlers[SsoFunction::ServicePrincipalName] = [name](auto&) { return name; };
             s.url = u"http://nosuch.test/odata/";
         }},
        {"empty answer",
         [](FakeService& s) {
             s.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto&) { return u""; };
         }},
        {"answer that is no token",
         [](FakeService& s) {
             s.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto&) { return u"YWJj"; };
         }},
        {"call failing with another error",
         [](FakeService& s) {
             // A body that only throws would deduce void, which does not convert to Handler, so
             // the return type is written out. The error is a std::runtime_error, unlike the
             // Exception of a missing handler, and LogIn has to turn both into false.
             s.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto&) -> std::u16string {
                 throw std::runtime_error("connection reset");
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the handlers, calls, URL and environment left by the case before; serve() then
        // restores a working service, and only after that is the one fault put in.
        service_ = FakeService();
        serve();
        c.change(service_);
        SSOlogin login(service_);
        EXPECT_FALSE(login.LogIn());
        EXPECT_FALSE(acceptor->isEstablished());
    }
}

// The name is asked for before the ticket is needed, so one call is recorded even with an empty
// cache. The next test is not affected, since SetUp runs kinit again.
TEST_F(SSOTest, NoTicketGivesFalseBeforeAnyTokenIsSent) {
    serve();
    realm().kdestroy();
    SSOlogin login(service_);
    EXPECT_FALSE(login.LogIn());
    EXPECT_EQ(calledFunctions(), std::vector<std::u16string>{u"ServicePrincipalName"});
}

TEST_F(SSOTest, ClockSkewTextOfTheServiceGivesFalse) {
    serve();
    service_.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto&) {
        return SsoFunction::ClockSkewAnswer;
    };
    EXPECT_THROW(SSO().SSOAuthentication(service_), CSSOClockExp);
    EXPECT_FALSE(SSOlogin(service_).LogIn());
}

TEST_F(SSOTest, AcceptorClockAnHourOffGivesFalseThroughEitherPath) {
    serve();
    // The service's text: what the sample service answers on a skew.
    service_.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto& token) {
        return wide(acceptWithClockOffset("+1h", narrow(token)).answer);
    };
    EXPECT_THROW(SSO().SSOAuthentication(service_), CSSOClockExp);
    EXPECT_FALSE(SSOlogin(service_).LogIn());

    // The context step: a service that passes the Kerberos error token on.
    service_.handlers[SsoFunction::AcceptAuthenticateRequest] = [](auto& token) {
        // Sends back the helper's error token instead of its text, so the client has to find the
        // skew itself. The outcome check runs twice, once for each exchange below.
        const HelperAnswer answer = acceptWithClockOffset("+1h", narrow(token));
        EXPECT_EQ(answer.outcome, "clock-skew");
        return wide(answer.token);
    };
    EXPECT_THROW(SSO().SSOAuthentication(service_), CSSOClockExp);
    EXPECT_FALSE(SSOlogin(service_).LogIn());
}

TEST_F(SSOTest, KdcClockAnHourOffGivesFalseBeforeAnyTokenIsSent) {
    serve();
    // SetUp has already fetched the user's ticket under the true clock, so the skew shows up only
    // when the client asks the KDC for the service ticket.
    realm().restartKdc("+1h");
    EXPECT_THROW(SSO().SSOAuthentication(service_), CSSOClockExp);
    EXPECT_FALSE(SSOlogin(service_).LogIn());
    realm().restartKdc("");
    for (const FakeService::Call& call : service_.calls) {
        EXPECT_EQ(call.function, SsoFunction::ServicePrincipalName);
    }
}

TEST_F(SSOTest, EachLogInIsAFreshExchange) {
    serve();
    SSOlogin login(service_);
    std::vector<bool> contextAtStart;
    // A copy of the old handler, taken before it is replaced: looking it up in the map from inside
    // the new one would call itself without end.
    auto spn = service_.handlers[SsoFunction::ServicePrincipalName];
    service_.handlers[SsoFunction::ServicePrincipalName] = [&](auto& value) {
        // Runs at the first call of each exchange. The second entry is false only if LogIn dropped
        // the first context before asking for the name, not when the new one replaced it.
        contextAtStart.push_back(login.sso().GetClientContext() != nullptr);
        return spn(value);
    };

    ASSERT_TRUE(login.LogIn());
    const ClientContext* first = login.sso().GetClientContext();
    ASSERT_NE(first, nullptr) << "the context of the last exchange is kept";
    ASSERT_TRUE(login.LogIn());

    EXPECT_EQ(contextAtStart, (std::vector<bool>{false, false}))
        << "the first context is destroyed when the second exchange begins";
    EXPECT_EQ(calledFunctions().size(), 4u);
    EXPECT_NE(service_.calls[1].value, service_.calls[3].value) << "a new token each time";
}

TEST_F(SSOTest, NothingButTheReleaseTextIsWritten) {
    serve();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The block ends the login, and with it the context it still holds, before stderr is read;
        // the release text would otherwise be missing from the capture.
        SSOlogin login(service_);
        EXPECT_TRUE(login.LogIn());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, CredentialRelease::Succeeded);
}

}  // namespace
}  // namespace OData
