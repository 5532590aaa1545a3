// The extension contract: a protected set answers 401 until a function call logs the session
// in, and a cookie set by a call inside $batch reaches the outer HTTP answer.
#include <gtest/gtest.h>

#include "Http.h"
#include "SampleServiceProcess.h"

namespace SampleTest {

using KorvathTest::SampleServiceProcess;
namespace {

// Walks one session from locked to open: a refused read supplies the session cookie, a wrong
// password leaves the set closed, and the right one opens it. Both login calls travel as a POST
// inside a change set, so their own status appears in the batch body while cookies appear in the
// outer headers. The order matters, because the session is logged in from the accepted call on.
TEST(SampleServiceExtension, ProtectedSetOpensAfterALoginCallInsideABatch) {
    SampleServiceProcess service({"--test-password", "s3cret"}, KORVATH_SAMPLE_SERVICE_EXT_BIN);
    Http http(service.port());
    Reply first = http.get("/svc/Secrets");
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(Xml(first.body).count("/m:error/m:message"), 1u);
    // Even the 401 must start a session. Only the name=value pair before the first semicolon is
    // kept, as attributes like Path do not belong in a Cookie header.
    const std::string session =
        first.header("Set-Cookie").substr(0, first.header("Set-Cookie").find(';'));
    ASSERT_FALSE(session.empty());
    // The client keeps no cookies of its own, so a request belongs to the session only if this
    // header is passed along.
    const httplib::Headers withSession{{"Cookie", session}};

    // The metadata is read without the session: the protected set is listed there before a login.
    Reply metadata = http.get("/svc/$metadata");
    EXPECT_NE(metadata.body.find("<EntitySet Name=\"Secrets\""), std::string::npos);
    EXPECT_NE(
        metadata.body.find(
            "<FunctionImport Name=\"TestLogIn\" ReturnType=\"Edm.String\" m:HttpMethod=\"POST\">"),
        std::string::npos);

    // The password goes into the URL literal as it is, so it must not hold quotes or spaces.
    auto login = [&](const std::string& password) {
        const std::string body =
            "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: "
            "application/http\r\n\r\n"
            "POST TestLogIn?password='" +
            password + "' HTTP/1.1\r\nContent-ID: 1\r\n\r\n\r\n--c--\r\n--b--\r\n";
        return http.send("POST", "/svc/$batch", body, "multipart/mixed; boundary=b", withSession);
    };
    Reply refused = login("wrong");
    EXPECT_NE(refused.body.find("HTTP/1.1 403 Forbidden"), std::string::npos) << refused.body;
    // A refused call must set no login cookie, and the next read shows that the session itself was
    // not opened either.
    EXPECT_EQ(refused.headers.count("Set-Cookie"), 0u);
    EXPECT_EQ(http.get("/svc/Secrets", withSession).status, 401);

    Reply accepted = login("s3cret");
    ASSERT_EQ(accepted.status, 202);
    EXPECT_NE(accepted.body.find("welcome"), std::string::npos) << accepted.body;
    EXPECT_EQ(accepted.header("Set-Cookie"), "SampleLogin=yes; Path=/svc/; HttpOnly");
    Reply open = http.get("/svc/Secrets(1)/Text", withSession);
    EXPECT_EQ(open.status, 200);
    EXPECT_EQ(Xml(open.body).text("/d:Text"), "geheim");
    EXPECT_EQ(http.get("/svc/Secrets").status, 401) << "another session is still locked out";
}

}  // namespace
}  // namespace SampleTest
