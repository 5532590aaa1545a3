/*
 * Runs the client side of a login against a real acceptor and checks what it reports at each step.
 * A ClientContext takes its first step in its constructor, tokenOf passes the token to an
 * SsoAcceptor that holds the service's keytab, and the acceptor's answer goes back in through
 * Initialize until IsContinueProcessing turns false. Ordinary failures show as IsOK being false,
 * while clock skew is thrown as CSSOClockExp. The two ContextAttributes tests only compare numbers
 * and need no realm. Tests that move KRB5CCNAME or the KDC's clock put them back, because later
 * steps depend on both.
 */
#include <gtest/gtest.h>

#include "RealmTest.h"
#include "SsoAcceptor.h"
#include "sso/CSSOClockExp.h"
#include "sso/ClientContext.h"
#include "sso/GssBackend.h"
#include "sso/ServerCredential.h"
#include "sso/stringEncode.h"

namespace OData {
namespace {

using KorvathTest::RealmTest;
using Sample::SsoAcceptor;

std::u16string wide(const std::string& text) {
    return stringEncode::StringToWString(text);
}

// Copies the token, since the next Initialize replaces it. A context without a token gives a null
// pointer and size 0, which makes an empty vector.
std::vector<unsigned char> tokenOf(const Context& context) {
    return {context.GetToken(), context.GetToken() + context.GetTokenSize()};
}

// The table shows how the bits add up: the base is 0x81c, MutualAuth adds 0x2, Delegate adds 0x3
// and so includes mutual authentication, and Identify adds 0x20000. Delegate with Identify is
// therefore 0x81c + 0x3 + 0x20000 = 0x2081f.
TEST(ContextAttributes, FirstStepSetFollowsTheFlags) {
    using F = ContextAttributeFlags;
    struct Case {
        ContextAttributeFlags flags;
        uint32_t expected;
    };
    const Case cases[] = {
        {F::None, 0x81c},
        {F::MutualAuth, 0x81e},
        {F::Delegate, 0x81f},
        {F::Delegate | F::MutualAuth, 0x81f},
        {F::Identify, 0x2081c},
        {F::Identify | F::MutualAuth, 0x2081e},
        {F::Delegate | F::Identify, 0x2081f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstStepAttributes(c.flags), c.expected) << static_cast<uint32_t>(c.flags);
    }
    EXPECT_EQ(RequestedAttribute::Base, 0x81cu);
}

TEST(ContextAttributes, TranslateToGssFlagsBothWays) {
    // 0x81c has four bits but yields three GSS flags, because 0x800 has no counterpart.
    EXPECT_EQ(Gss::toGssFlags(0x81c),
              OM_uint32{GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG});
    EXPECT_EQ(Gss::toGssFlags(0x81e), Gss::toGssFlags(0x81c) | GSS_C_MUTUAL_FLAG);
    EXPECT_EQ(Gss::toGssFlags(0x2081f),
              Gss::toGssFlags(0x81e) | GSS_C_DELEG_FLAG | GSS_C_IDENTIFY_FLAG);
    // Connection has no GSS flag; everything else comes back as it went.
    EXPECT_EQ(Gss::fromGssFlags(Gss::toGssFlags(0x2081f)), 0x2081fu & ~0x800u);
}

class ClientContextTest : public RealmTest {};

TEST_F(ClientContextTest, MutualAuthCompletesWithTheAcceptorsAnswer) {
    ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    EXPECT_TRUE(client.IsContinueProcessing());
    EXPECT_EQ(client.GetRequestedAttributes(), 0x81eu);
    ASSERT_GT(client.GetTokenSize(), 0u);
    EXPECT_LE(client.GetTokenSize(), MaxTokenSize);

    SsoAcceptor acceptor(realm().serviceKeytab());
    const SsoAcceptor::Step answer = acceptor.accept(tokenOf(client));
    ASSERT_EQ(answer.outcome, SsoAcceptor::Outcome::Complete) << answer.error;
    EXPECT_EQ(acceptor.clientPrincipal(), realm().userPrincipal());
    ASSERT_FALSE(answer.token.empty()) << "mutual authentication needs an answer";

    // The answer proves the service to the client and ends the exchange. Nothing is left to send,
    // so the token must be gone and not merely unchanged from the first step.
    client.Initialize(answer.token.data(), static_cast<uint32_t>(answer.token.size()));
    EXPECT_TRUE(client.IsOK());
    EXPECT_FALSE(client.IsContinueProcessing());
    EXPECT_EQ(client.GetTokenSize(), 0u);
    EXPECT_EQ(client.GetToken(), nullptr);
    EXPECT_EQ(client.GetRequestedAttributes(), 0x81cu) << "later steps ask for the base set";
    EXPECT_NE(client.GetGrantedAttributes() & RequestedAttribute::MutualAuth, 0u);
}

TEST_F(ClientContextTest, WithoutMutualAuthTheFirstStepIsTheLast) {
    ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::None);
    ASSERT_TRUE(client.IsOK());
    // The client is done before the acceptor has seen anything, so its state says nothing about
    // whether the service accepts. That is why the acceptor's outcome is checked separately.
    EXPECT_FALSE(client.IsContinueProcessing());
    EXPECT_EQ(client.GetRequestedAttributes(), 0x81cu);
    SsoAcceptor acceptor(realm().serviceKeytab());
    const SsoAcceptor::Step answer = acceptor.accept(tokenOf(client));
    EXPECT_EQ(answer.outcome, SsoAcceptor::Outcome::Complete) << answer.error;
    EXPECT_TRUE(answer.token.empty());
}

TEST_F(ClientContextTest, NegotiateSpeaksSpnegoToTheAcceptor) {
    ClientContext client(Package::Negotiate, wide(spn()), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    SsoAcceptor acceptor(realm().serviceKeytab());
    SsoAcceptor::Step answer = acceptor.accept(tokenOf(client));
    // The limit of four rounds turns a handshake that never settles into a failed expectation
    // instead of an endless loop.
    for (int round = 0; round < 4 && client.IsContinueProcessing() && client.IsOK(); ++round) {
        ASSERT_NE(answer.outcome, SsoAcceptor::Outcome::Failed) << answer.error;
        client.Initialize(answer.token.data(), static_cast<uint32_t>(answer.token.size()));
        // The last step may leave nothing to send, and the acceptor must not be called with an
        // empty token then.
        if (client.GetTokenSize() != 0) answer = acceptor.accept(tokenOf(client));
    }
    EXPECT_TRUE(client.IsOK());
    EXPECT_FALSE(client.IsContinueProcessing());
    EXPECT_TRUE(acceptor.isEstablished());
    EXPECT_EQ(acceptor.clientPrincipal(), realm().userPrincipal());
}

TEST_F(ClientContextTest, WithoutATicketNothingIsAcquiredAndNothingIsWritten) {
    // The first round leaves KRB5CCNAME as it is and only destroys the tickets; the second also
    // points it to another cache file.
    for (const std::string& ccache : {std::string(), "FILE:" + realm().dir() + "/empty"}) {
        realm().kdestroy();
        if (!ccache.empty()) setenv("KRB5CCNAME", ccache.c_str(), 1);
        // Capturing starts before the inner block and is read after it, so text written by the
        // destructors would be caught as well.
        testing::internal::CaptureStderr();
        {
            ClientCredential credential(Package::Kerberos);
            EXPECT_FALSE(credential.IsAcquired());
            // Starts with non-zero values, so the zeros below show that GetHandle wrote them.
            CredentialHandle handle{1, 1};
            credential.GetHandle(handle);
            EXPECT_EQ(handle.lower, 0u);
            EXPECT_EQ(handle.upper, 0u);

            ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
            EXPECT_FALSE(client.IsOK());
            EXPECT_EQ(client.GetTokenSize(), 0u);
            client.Initialize(nullptr, 0);
            EXPECT_FALSE(client.IsOK());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The variable belongs to the whole process, so it has to point to the realm's cache again
        // before the next round or test.
        setenv("KRB5CCNAME", realm().ccache().c_str(), 1);
    }
}

TEST_F(ClientContextTest, UnknownOrMalformedPrincipalIsNotOk) {
    // The three targets are a well-formed name of a host the realm does not offer, an empty name
    // and one that cannot be parsed.
    for (const std::string& target :
         {realm().principal("HTTP/nosuch.test"), std::string(), std::string("@@")}) {
        ClientContext client(Package::Kerberos, wide(target), ContextAttributeFlags::MutualAuth);
        EXPECT_FALSE(client.IsOK()) << target;
        EXPECT_EQ(client.GetTokenSize(), 0u);
        // A failed handshake stays failed; a later answer does not start a new one.
        const unsigned char junk[] = {0x60, 0x01, 0x00};
        client.Initialize(junk, sizeof junk);
        EXPECT_FALSE(client.IsOK());
        EXPECT_EQ(client.GetTokenSize(), 0u);
    }
}

TEST_F(ClientContextTest, ForgedAnswerFailsTheStepWithoutRaising) {
    ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    SsoAcceptor acceptor(realm().serviceKeytab());
    std::vector<unsigned char> answer = acceptor.accept(tokenOf(client)).token;
    ASSERT_GT(answer.size(), 40u);
    // XOR with a non-zero value is certain to change the byte. The size check above keeps the
    // index valid and away from the front: an answer of 100 bytes is changed at index 92.
    answer[answer.size() - 8] ^= 0x5a;  // inside the encrypted part
    EXPECT_NO_THROW(client.Initialize(answer.data(), static_cast<uint32_t>(answer.size())));
    EXPECT_FALSE(client.IsOK());
    EXPECT_TRUE(client.IsContinueProcessing()) << "a failed step keeps the previous value";
}

TEST_F(ClientContextTest, AcceptorClockAnHourOffRaisesClockExp) {
    ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    const std::string token =
        stringEncode::base64_encodeA(client.GetToken(), client.GetTokenSize());

    const HelperAnswer inTime = acceptWithClockOffset("", token);
    ASSERT_EQ(inTime.outcome, "complete") << "the helper itself works";

    // A second context gives the helper a token it has not seen before, so the clock is the only
    // difference from the run that worked.
    ClientContext skewed(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
    const HelperAnswer late = acceptWithClockOffset(
        "+1h", stringEncode::base64_encodeA(skewed.GetToken(), skewed.GetTokenSize()));
    ASSERT_EQ(late.outcome, "clock-skew");
    EXPECT_EQ(late.answer, SsoAcceptor::ClockSkewAnswer);
    const std::vector<unsigned char> error = stringEncode::base64_decode(late.token);
    ASSERT_FALSE(error.empty()) << "the acceptor sends its Kerberos error back";
    // A try block is used instead of EXPECT_THROW because the code and message are checked too.
    // Catching by reference keeps the real type for the dynamic_cast.
    try {
        skewed.Initialize(error.data(), static_cast<uint32_t>(error.size()));
        FAIL() << "no CSSOClockExp";
    } catch (const CSSOExp& e) {  // a CSSOExp handler catches the clock error
        EXPECT_NE(dynamic_cast<const CSSOClockExp*>(&e), nullptr);
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.message, u"The clocks on the client and server machines are skewed.");
    }
    EXPECT_FALSE(skewed.IsOK());
}

TEST_F(ClientContextTest, KdcClockAnHourOffRaisesClockExpInTheFirstStep) {
    realm().restartKdc("+1h");
    // The ticket for the service is asked for in the first step; the KDC refuses it.
    EXPECT_THROW(ClientContext(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth),
                 CSSOClockExp);
    // With the clock put back the same call succeeds, which shows that the offset alone caused the
    // exception.
    realm().restartKdc("");
    ClientContext client(Package::Kerberos, wide(spn()), ContextAttributeFlags::MutualAuth);
    EXPECT_TRUE(client.IsOK());
}

TEST_F(ClientContextTest, ReleaseTextGoesToStandardErrorOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        // The release text is written when a credential is destroyed, so both live in an inner
        // block that ends before the captured output is read. Two acquired credentials give the
        // text twice.
        ClientCredential client(Package::Kerberos);
        ASSERT_TRUE(client.IsAcquired());
        CredentialHandle handle;
        client.GetHandle(handle);
        EXPECT_NE(handle.lower, 0u);
        ServerCredential server(Package::Kerberos);  // from KRB5_KTNAME
        EXPECT_TRUE(server.IsAcquired());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(CredentialRelease::Succeeded) + CredentialRelease::Succeeded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ClientContextTest, UnknownPackagesAndUsesAcquireNothing) {
    // Only one argument is out of range at a time, so each line tests the check for that argument
    // alone.
    EXPECT_FALSE(Credential(static_cast<Package>(7), CredentialType::Outbound).IsAcquired());
    EXPECT_FALSE(Credential(Package::Kerberos, static_cast<CredentialType>(5)).IsAcquired());
    ClientContext client(static_cast<Package>(7), wide(spn()), ContextAttributeFlags::None);
    EXPECT_FALSE(client.IsOK());
}

TEST_F(ClientContextTest, NtlmWorksOnlyWhereTheSystemProvidesIt) {
    const bool available = ClientCredential(Package::NTLM).IsAcquired();
    ClientContext mutual(Package::NTLM, wide(spn()), ContextAttributeFlags::MutualAuth);
    // The expectation follows what the machine offers, so this line is useful with and without the
    // mechanism. The skip comes after it because, without NTLM, the delegating context would fail
    // anyway and prove nothing.
    EXPECT_EQ(mutual.IsOK(), available);
    if (!available) {
        GTEST_SKIP() << "no NTLM mechanism here; NTLM with delegation cannot be told apart";
    }
    ClientContext delegating(Package::NTLM, wide(spn()), ContextAttributeFlags::Delegate);
    EXPECT_FALSE(delegating.IsOK()) << "NTLM cannot delegate";
}

}  // namespace
}  // namespace OData
