// The sample service's side of single sign-on at the HTTP level: a login call travels inside a
// $batch, so the cookie that marks the session must be on the outer answer, the only one the
// client's HTTP layer reads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "RealmTest.h"
#include "SampleServiceProcess.h"
#include "sso/ClientContext.h"
#include "sso/stringEncode.h"

namespace {

using KorvathTest::RealmTest;
using KorvathTest::SampleServiceProcess;
using OData::stringEncode;

class SsoServiceContractTest : public RealmTest {
protected:
    void SetUp() override {
        RealmTest::SetUp();
        SampleServiceProcess::Options options;
        options.arguments = {"--keytab", realm().serviceKeytab()};
        options.errorLog = realm().dir() + "/contract.log";
        service_ = std::make_unique<SampleServiceProcess>(options);
        http_ = std::make_unique<httplib::Client>("127.0.0.1", service_->port());
    }

    // batch sends one request line in a $batch with the session cookie; anything but a GET
    // goes in a change set.
    httplib::Result batch(const std::string& requestLine) {
        std::string part =
            "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
            requestLine + " HTTP/1.1\r\n\r\n\r\n";
        if (requestLine.rfind("GET ", 0) != 0) {
            part = "Content-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\n" + part + "--c--\r\n";
        }
        const std::string body = "--b\r\n" + part + "--b--\r\n";
        return http_->Post("/svc/$batch", {{"Cookie", session_}}, body,
                           "multipart/mixed; boundary=b");
    }

    // answerOf: the text of the function's result element in a batch answer.
    static std::string answerOf(const std::string& body, const std::string& function) {
        const size_t open = body.find("<d:" + function);
        const size_t start = body.find('>', open);
        const size_t end = body.find("</d:" + function + ">");
        if (open == std::string::npos || end == std::string::npos) return "<none>";
        return body.substr(start + 1, end - start - 1);
    }

    std::unique_ptr<SampleServiceProcess> service_;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

TEST_F(SsoServiceContractTest, LoginInsideABatchMarksTheSessionThroughTheOuterAnswer) {
    const auto first = http_->Get("/svc/Invoices");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 401);
    const std::string cookie = first->get_header_value("Set-Cookie");
    session_ = cookie.substr(0, cookie.find(';'));
    ASSERT_EQ(session_.rfind("KorvathSampleSession=", 0), 0u) << cookie;

    const auto name = batch("GET ServicePrincipalName");
    ASSERT_TRUE(name);
    EXPECT_EQ(answerOf(name->body, "ServicePrincipalName"), spn());

    // A token that is no Kerberos token: refused, and the session gets no cookie.
    const auto refused = batch("POST AcceptAuthenticateRequest?AuthenticateRequest='YWJj'");
    ASSERT_TRUE(refused);
    EXPECT_EQ(answerOf(refused->body, "AcceptAuthenticateRequest"), "") << refused->body;
    EXPECT_FALSE(refused->has_header("Set-Cookie"));

    // The client's own token, in the form it sends: substituted symbols, percent-escaped "*".
    OData::ClientContext client(OData::Package::Kerberos, stringEncode::StringToWString(spn()),
                                OData::ContextAttributeFlags::MutualAuth);
    ASSERT_TRUE(client.IsOK());
    std::u16string text = stringEncode::base64_encodeW(client.GetToken(), client.GetTokenSize());
    std::string token = stringEncode::WStringToString(stringEncode::replaceSymbol(text));
    for (size_t at = token.find('*'); at != std::string::npos; at = token.find('*', at)) {
        token.replace(at, 1, "%2A");
    }
    const auto accepted =
        batch("POST AcceptAuthenticateRequest?AuthenticateRequest='" + token + "'");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 202);
    EXPECT_EQ(accepted->get_header_value("Set-Cookie"), session_ + "; Path=/svc/; HttpOnly");

    const std::string answer = answerOf(accepted->body, "AcceptAuthenticateRequest");
    const std::vector<unsigned char> bytes = stringEncode::base64_decode(answer);
    client.Initialize(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(client.IsOK()) << "the answer is standard base64 of the service's token";
    EXPECT_FALSE(client.IsContinueProcessing());

    const auto open = http_->Get("/svc/Invoices", {{"Cookie", session_}});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    const auto stranger = http_->Get("/svc/Invoices");
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 401);
}

}  // namespace
