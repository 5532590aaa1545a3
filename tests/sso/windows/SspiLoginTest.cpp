// Single sign-on over SSPI, as the Windows build runs it: the library's client contexts against
// an SSPI acceptor with the service's keytab, and a whole login through the function imports.
// The realm comes from outside (run-in-realm.sh starts it and passes KRB5_CONFIG, KRB5CCNAME and
// KRB5_KTNAME on); without one every case skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "SspiAcceptor.h"
#include "core/EnvironmentKeys.h"
#include "model/Exception.h"
#include "sso/ClientContext.h"
#include "sso/SSO.h"
#include "sso/SSOlogin.h"
#include "sso/stringEncode.h"

namespace OData {
namespace {

using KorvathTest::SspiAcceptor;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::u16string wide(const std::string& text) {
    return stringEncode::StringToWString(text);
}

std::u16string realmName() {
    std::string realm = variable("KORVATH_REALM");
    return wide(realm.empty() ? "KORVATH.TEST" : realm);
}

const std::u16string Host = u"localhost";

std::u16string servicePrincipal() {
    return u"HTTP/" + Host + u"@" + realmName();
}

std::vector<unsigned char> tokenOf(const Context& context) {
    const unsigned char* bytes = context.GetToken();
    return bytes ? std::vector<unsigned char>(bytes, bytes + context.GetTokenSize())
                 : std::vector<unsigned char>();
}

// expectClientNamed: the acceptor names the user, or (Wine, whose Kerberos package answers
// only the sizes and the negotiation state) says plainly that it cannot.
void expectClientNamed(const SspiAcceptor& acceptor) {
    constexpr long Unsupported = static_cast<long>(0x80090302);  // SEC_E_UNSUPPORTED_FUNCTION
    std::u16string name;
    long status = acceptor.queryClientName(name);
    if (status == Unsupported) {
        testing::Test::RecordProperty("client_name", "not answered by this platform's package");
        return;
    }
    EXPECT_EQ(status, 0) << std::hex << status;
    EXPECT_EQ(name, u"alice@" + realmName());
}

class SspiRealmTest : public testing::Test {
protected:
    void SetUp() override {
        if (variable("KRB5_CONFIG").empty() || variable("KRB5_KTNAME").empty())
            GTEST_SKIP() << "no realm: run through tests/sso/windows/run-in-realm.sh";
        if (!variable("KORVATH_REALM_NO_TICKET").empty())
            GTEST_SKIP() << "this run holds no ticket";
    }
};

class SspiHandshake : public SspiRealmTest, public testing::WithParamInterface<Package> {};

// Both packages complete with mutual authentication in two steps and name the user to the
// service; the client verifies the service's answer before it calls the handshake done.
TEST_P(SspiHandshake, MutualAuthCompletesAndNamesTheClient) {
    SspiAcceptor acceptor(GetParam());
    ClientContext client(GetParam(), servicePrincipal(), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    ASSERT_GT(client.GetTokenSize(), 0u);
    EXPECT_TRUE(client.IsContinueProcessing()) << "mutual authentication waits for the answer";
    EXPECT_EQ(client.GetRequestedAttributes(),
              RequestedAttribute::Base | RequestedAttribute::MutualAuth);

    SspiAcceptor::Step step = acceptor.accept(tokenOf(client));
    ASSERT_EQ(step.outcome, SspiAcceptor::Outcome::Complete) << std::hex << step.status;
    ASSERT_FALSE(step.token.empty()) << "mutual authentication answers the client";
    expectClientNamed(acceptor);

    client.Initialize(step.token.data(), static_cast<uint32_t>(step.token.size()));
    EXPECT_TRUE(client.IsOK());
    EXPECT_FALSE(client.IsContinueProcessing());
    EXPECT_EQ(client.GetRequestedAttributes(), RequestedAttribute::Base);
    EXPECT_NE(client.GetGrantedAttributes() & RequestedAttribute::MutualAuth, 0u);
}

INSTANTIATE_TEST_SUITE_P(Packages, SspiHandshake,
                         testing::Values(Package::Kerberos, Package::Negotiate),
                         [](const testing::TestParamInfo<Package>& package) {
                             return package.param == Package::Kerberos ? "Kerberos" : "Negotiate";
                         });

class SspiClientTest : public SspiRealmTest {};

// Steps that cannot succeed fail without raising and leave nothing to send.
TEST_F(SspiClientTest, FailedStepsClearOkAndTheToken) {
    ClientContext unknown(Package::Kerberos, u"HTTP/nohost@" + realmName(),
                          ContextAttributeFlags::MutualAuth);
    EXPECT_FALSE(unknown.IsOK()) << "the KDC knows no such service";
    EXPECT_EQ(unknown.GetTokenSize(), 0u);

    ClientContext forged(Package::Kerberos, servicePrincipal(), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(forged.IsOK());
    SspiAcceptor acceptor(Package::Kerberos);
    SspiAcceptor::Step step = acceptor.accept(tokenOf(forged));
    ASSERT_EQ(step.outcome, SspiAcceptor::Outcome::Complete) << std::hex << step.status;
    step.token.at(step.token.size() - 8) ^= 0x5a;
    forged.Initialize(step.token.data(), static_cast<uint32_t>(step.token.size()));
    EXPECT_FALSE(forged.IsOK()) << "an answer that does not verify";

    ClientContext delegating(Package::NTLM, servicePrincipal(), ContextAttributeFlags::Delegate);
    EXPECT_FALSE(delegating.IsOK()) << "NTLM cannot delegate";
}

// FakeService answers the function imports through an SSPI acceptor and records the calls.
class FakeService : public SsoService {
public:
    std::u16string callFunction(const std::u16string& functionName, const std::u16string&,
                                const std::u16string& parameterValue) override {
        calls.push_back(functionName);
        if (functionName == SsoFunction::ServicePrincipalName) return spn;
        if (functionName != SsoFunction::AcceptAuthenticateRequest &&
            functionName != SsoFunction::AcceptClientResponse)
            throw Exception(u"Resource not found for the segment '" + functionName + u"'.");
        // The client's substitutions ("-" for "/", "_" for "+", "*" for "=") undone.
        std::u16string text = parameterValue;
        for (char16_t& c : text) c = c == u'-' ? u'/' : c == u'_' ? u'+' : c == u'*' ? u'=' : c;
        SspiAcceptor::Step step =
            acceptor.accept(stringEncode::base64_decode(stringEncode::WStringToString(text)));
        if (step.outcome == SspiAcceptor::Outcome::Failed) return {};
        return stringEncode::base64_encodeW(step.token.data(), step.token.size());
    }
    std::u16string serviceUrl() override { return u"http://" + Host + u":8080/odata/"; }
    std::u16string environment(const std::u16string& key) override {
        auto entry = env.find(key);
        return entry == env.end() ? std::u16string() : entry->second;
    }

    SspiAcceptor acceptor{Package::Kerberos};
    std::u16string spn = servicePrincipal();
    std::vector<std::u16string> calls;
    std::map<std::u16string, std::u16string> env;
};

TEST_F(SspiClientTest, LoginThroughTheFunctionImportsVerifiesTheService) {
    FakeService service;
    SSOlogin login(service);
    ASSERT_TRUE(login.LogIn());
    EXPECT_EQ(service.calls,
              (std::vector<std::u16string>{u"ServicePrincipalName", u"AcceptAuthenticateRequest"}));
    expectClientNamed(service.acceptor);
    EXPECT_FALSE(login.sso().GetClientContext()->IsContinueProcessing());
}

// The principal rule holds on this backend too: a service naming another host's principal gets
// no token unless the host allows that name (run-in-realm.sh gives the keytab both principals).
TEST_F(SspiClientTest, APrincipalOfAnotherHostIsRefusedUnlessAllowed) {
    FakeService service;
    service.spn = u"HTTP/elsewhere.test@" + realmName();
    SSOlogin refused(service);
    EXPECT_FALSE(refused.LogIn());
    EXPECT_EQ(service.calls, std::vector<std::u16string>{u"ServicePrincipalName"});

    service.calls.clear();
    service.env[EnvKey::SsoAllowedSpn] = u"HTTP/a.test, " + service.spn;
    SSOlogin allowed(service);
    EXPECT_TRUE(allowed.LogIn());
    EXPECT_EQ(service.calls.size(), 2u);
}

// The service's own acceptor on Linux (GSS-API) must take the token Wine's SSPI makes:
// run-in-realm.sh hands the file this case writes to the sample service's acceptor helper.
TEST_F(SspiClientTest, WritesAFirstTokenForTheServicesAcceptor) {
    const std::string file = variable("KORVATH_SSPI_TOKEN_FILE");
    if (file.empty()) GTEST_SKIP() << "run-in-realm.sh names no token file";
    ClientContext client(Package::Kerberos, servicePrincipal(), ContextAttributeFlags::None);
    ASSERT_TRUE(client.IsOK());
    EXPECT_FALSE(client.IsContinueProcessing()) << "without mutual authentication one step is all";
    const std::vector<unsigned char> token = tokenOf(client);
    ASSERT_FALSE(token.empty());
    std::ofstream(file, std::ios::binary)
        << stringEncode::base64_encodeA(token.data(), token.size()) << "\n";
}

// Run by run-in-realm.sh with an empty ticket cache: nothing to log in with.
TEST(SspiWithoutTicket, TheFirstStepFailsAndNothingIsSent) {
    if (variable("KORVATH_REALM_NO_TICKET").empty())
        GTEST_SKIP() << "only in the run without a ticket";
    ClientContext client(Package::Kerberos, servicePrincipal(), ContextAttributeFlags::MutualAuth);
    EXPECT_FALSE(client.IsOK());
    EXPECT_EQ(client.GetTokenSize(), 0u);
}

}  // namespace
}  // namespace OData
