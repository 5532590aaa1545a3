/*
 * Tests the service-side acceptor: base64 handling and a missing keytab are checked without a
 * realm, while the fixture's cases run a real Kerberos exchange against the test realm. There the
 * fixture makes a token in the form the client sends, the acceptor answers it, and the kept client
 * context verifies that answer. A refused token shows as an empty answer.
 */
#include <gtest/gtest.h>

#include "RealmTest.h"
#include "SsoAcceptor.h"
#include "sso/ClientContext.h"
#include "sso/stringEncode.h"

namespace {

using KorvathTest::RealmTest;
using Sample::SsoAcceptor;

TEST(SsoAcceptorBase64, ReadsStandardAndSubstitutedSymbols) {
    struct Case {
        std::string text;
        bool valid;
        std::vector<unsigned char> bytes;
    };
    // Padding may be "=", "*" or absent, but half a pad as in "YQ=" is refused, and so is a lone
    // symbol, whose 6 bits cannot fill a byte. In "_-8*" the symbols count as 62, 63 and 60, so
    // 111110 111111 111100 gives FB FF with two bits left over.
    const Case cases[] = {
        {"YWJj", true, {'a', 'b', 'c'}},
        {"YQ==", true, {'a'}},
        {"YQ**", true, {'a'}},
        {"YQ", true, {'a'}},
        {"+/8=", true, {0xFB, 0xFF}},
        {"_-8*", true, {0xFB, 0xFF}},  // the client's "+" is "_", its "/" is "-"
        {"", true, {}},
        {"Y", false, {}},
        {"YQ=*=", false, {}},
        {"YQ==YWJj", false, {}},
        {"YW Jj", false, {}},
        {"YWJ\n", false, {}},
        {"YQ=", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes;
        EXPECT_EQ(SsoAcceptor::decodeBase64(c.text, bytes), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_EQ(SsoAcceptor::encodeBase64({0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(SsoAcceptor::encodeBase64({'a', 'b', 'c', 'd'}), "YWJjZA==");
}

TEST(SsoAcceptorKeytab, MissingKeytabRaises) {
    EXPECT_THROW(SsoAcceptor("/nonexistent/http.keytab"), std::runtime_error);
}

class SsoAcceptorTest : public RealmTest {
protected:
    // Each call replaces client. The service's answer must go back to the context that made the
    // token, since that context holds the state of the exchange.
    std::string clientToken() {
        client = std::make_unique<OData::ClientContext>(OData::Package::Kerberos,
                                                        OData::stringEncode::StringToWString(spn()),
                                                        OData::ContextAttributeFlags::MutualAuth);
        std::u16string text =
            OData::stringEncode::base64_encodeW(client->GetToken(), client->GetTokenSize());
        return OData::stringEncode::WStringToString(OData::stringEncode::replaceSymbol(text));
    }
    std::unique_ptr<OData::ClientContext> client;
};

TEST_F(SsoAcceptorTest, NamesThePrincipalOfItsKeytab) {
    EXPECT_EQ(SsoAcceptor(realm().serviceKeytab()).servicePrincipalName(), spn());
    EXPECT_EQ(SsoAcceptor(realm().keytabFor(OtherService)).servicePrincipalName(),
              realm().principal(OtherService));
}

TEST_F(SsoAcceptorTest, AnswersTheClientInStandardBase64) {
    SsoAcceptor acceptor(realm().serviceKeytab());
    const std::string answer = acceptor.acceptAuthenticateRequest(clientToken());
    ASSERT_FALSE(answer.empty()) << acceptor.lastError();
    // base64_decode stops at the first symbol outside the standard alphabet, so a substituted one
    // here would cut the answer short.
    EXPECT_EQ(answer.find_first_of("-_*"), std::string::npos);
    EXPECT_TRUE(acceptor.isEstablished());
    const std::vector<unsigned char> bytes = OData::stringEncode::base64_decode(answer);
    client->Initialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(client->IsOK());
    EXPECT_FALSE(client->IsContinueProcessing());
}

TEST_F(SsoAcceptorTest, RefusesBadTokensReplaysAndStrayResponses) {
    SsoAcceptor acceptor(realm().serviceKeytab());
    EXPECT_EQ(acceptor.acceptAuthenticateRequest("not base64!"), "");
    EXPECT_FALSE(acceptor.lastError().empty());
    // This text is valid base64 for "abc", so it passes the decoding and is refused as a token.
    EXPECT_EQ(acceptor.acceptAuthenticateRequest("YWJj"), "");
    EXPECT_FALSE(acceptor.isEstablished());
    EXPECT_EQ(acceptor.acceptClientResponse("YWJj"), "") << "no exchange in progress";

    const std::string token = clientToken();
    ASSERT_NE(acceptor.acceptAuthenticateRequest(token), "");
    EXPECT_EQ(acceptor.acceptAuthenticateRequest(token), "") << "a replayed token is refused";
    // The refused replay also ends the login that this acceptor had just completed.
    EXPECT_FALSE(acceptor.isEstablished());
    EXPECT_EQ(acceptor.clientPrincipal(), "");
}

}  // namespace
