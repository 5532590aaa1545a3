/*
 * Checks that the transport's trace shows the traffic but none of its secrets, from two sides. A
 * table feeds lines to WireTrace::redact and compares the exact results; the other tests drive a
 * TestConnection whose traceTarget lies in a temporary folder and then read the written file back.
 * In that file > marks what was sent, < what was received and ! a failure. The settings must be
 * complete before the connection is built from them, and the file is read after send has returned
 * or thrown.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Exception.h"
#include "transport/CurlDelegate.h"
#include "transport/WireTrace.h"

namespace OData {
namespace {

using namespace Testing;

// A file that cannot be opened gives an empty string, not an error. A check that a secret is
// absent would pass on that, so callers also look for text that must be present.
std::string readFile(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The scheme of an authentication header stays, and so does a CSRF header that says only Fetch or
// Required, since neither is a token. Cookie headers lose their whole value, attributes such as
// Path included. A header name keeps its letter case, while a missing blank after the colon is
// added: authorization:Bearer tok.en becomes authorization: Bearer [redacted].
TEST(WireTraceTest, RedactsEverySecretAndKeepsTheRest) {
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"Authorization: Basic dXNlcjpzZWNyZXQ=", "Authorization: Basic [redacted]"},
        {"authorization:Bearer tok.en", "authorization: Bearer [redacted]"},
        {"Proxy-Authorization: Negotiate YIIxyz", "Proxy-Authorization: Negotiate [redacted]"},
        {"WWW-Authenticate: Negotiate oYGxyz", "WWW-Authenticate: Negotiate [redacted]"},
        {"WWW-Authenticate: Negotiate", "WWW-Authenticate: Negotiate"},
        {"Cookie: SAP_SESSIONID=abc; other=def", "Cookie: [redacted]"},
        {"Set-Cookie: session=abc; Path=/; HttpOnly", "Set-Cookie: [redacted]"},
        {"X-CSRF-Token: 5Fq_Hx==", "X-CSRF-Token: [redacted]"},
        {"X-CSRF-Token: Fetch", "X-CSRF-Token: Fetch"},
        {"x-csrf-token: Required", "x-csrf-token: Required"},
        {"GET http://user:pa%40ss@h:80/svc/ HTTP/1.1", "GET http://[redacted]@h:80/svc/ HTTP/1.1"},
        {"Location: https://u@h/x", "Location: https://[redacted]@h/x"},
        {"GET /svc/AcceptAuthenticateRequest?AuthenticateRequest='YIIG%2Bq'&x=1 HTTP/1.1",
         "GET /svc/AcceptAuthenticateRequest?AuthenticateRequest=[redacted]&x=1 HTTP/1.1"},
        {"POST /svc/AcceptClientResponse?ClientResponse='oRsw' HTTP/1.1",
         "POST /svc/AcceptClientResponse?ClientResponse=[redacted] HTTP/1.1"},
        {"<d:AcceptAuthenticateRequest m:type=\"Edm.String\">oYG0MIGxoAMKAQA=</d:"
         "AcceptAuthenticateRequest>",
         "<d:AcceptAuthenticateRequest m:type=\"Edm.String\">[redacted]</d:"
         "AcceptAuthenticateRequest>"},
        {"<AcceptClientResponse xmlns=\"x\">tok</AcceptClientResponse>",
         "<AcceptClientResponse xmlns=\"x\">[redacted]</AcceptClientResponse>"},
        // Nothing secret: left as it is.
        {"Content-Type: multipart/mixed; boundary=b", "Content-Type: multipart/mixed; boundary=b"},
        {"GET http://h:80/svc/Products?$top=2 HTTP/1.1",
         "GET http://h:80/svc/Products?$top=2 HTTP/1.1"},
        {"<m:properties><d:Name>mail@example.test</d:Name>",
         "<m:properties><d:Name>mail@example.test</d:Name>"},
    };
    for (const auto& c : cases) EXPECT_EQ(WireTrace::redact(c.line), c.shown) << c.line;
    // Line ends and the lines of a block stay as they were.
    EXPECT_EQ(WireTrace::redact("A: 1\r\nCookie: s=1\r\n\r\nbody"),
              "A: 1\r\nCookie: [redacted]\r\n\r\nbody");
}

// A real exchange through the connection: request and answer are in the trace with their start
// lines, headers and bodies, long bodies are cut at the limit, and no secret sent or received
// appears in it.
TEST(WireTraceTest, TracesRequestsAndAnswersWithoutTheirSecrets) {
    // Through a proxy the request line would carry the whole URL, and the start line expected
    // below would not be found.
    clearProxyEnvironment();
    LoopbackServer server([](httplib::Server& s) {
        s.Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "SAP_SESSIONID=cookie-secret-1; Path=/");
            res.set_header("X-CSRF-Token", "csrf-secret-2");
            // 7 + 100 + 14 = 121 bytes: at the limit of 60 the trace keeps the first word and 53
            // of the z, and reports 61 more bytes.
            res.set_content("answer " + std::string(100, 'z') + " end-of-answer", "text/plain");
        });
    });
    TempDir dir;
    ConnectionSettings settings;
    settings.traceTarget = dir.file("trace.log");
    // The request body has 52 bytes and fits, so the token inside it has to disappear by redaction
    // and not by the cut.
    settings.traceBodyBytes = 60;
    TestConnection c(settings);
    c.open(u"POST " + server.url("/svc/$batch"));
    c.addHeader(u"Authorization", u"Basic YXU4zM6hBOAuJDHhNd==");
    c.addHeader(u"Cookie", u"other=cookie-secret-4");
    c.addHeader(u"X-CSRF-Token", u"csrf-secret-5");
    const std::string body = "request body\r\nAuthorization: Bearer inner-secret-6\r\n";
    ASSERT_TRUE(c.send(body.data(), static_cast<uint32_t>(body.size())));

    // The connection still exists here, so what send traced must be readable in the file before
    // the connection is destroyed.
    const std::string trace = readFile(dir.file("trace.log"));
    for (const char* secret : {"cookie-secret-1", "csrf-secret-2", "YXU4zM6hBOAuJDHhNd==",
                               "cookie-secret-4", "csrf-secret-5", "inner-secret-6"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
    }
    for (const char* shown :
         {"> POST /svc/$batch HTTP/1.1\n", "> Authorization: Basic [redacted]\n",
          "> X-CSRF-Token: [redacted]\n", "request body\r\nAuthorization: Bearer [redacted]",
          "< HTTP/1.1 200 OK\n", "< Set-Cookie: [redacted]\n", "answer zzz",
          "< [61 more bytes of the body not shown]\n"}) {
        EXPECT_NE(trace.find(shown), std::string::npos) << shown << " not in\n" << trace;
    }
    EXPECT_EQ(trace.find("end-of-answer"), std::string::npos);  // behind the limit
}

// Nothing is expected to listen on the free port, so the connect is refused and send throws; the
// trace must name the address and port all the same.
TEST(WireTraceTest, AFailedRequestIsTracedWithWhatHappened) {
    TempDir dir;
    ConnectionSettings settings;
    settings.traceTarget = dir.file("trace.log");
    TestConnection c(settings);
    const int port = freePort();
    c.open(u16("http://127.0.0.1:" + std::to_string(port) + "/svc/"));
    EXPECT_THROW(c.send(nullptr, 0), Exception);
    EXPECT_NE(readFile(dir.file("trace.log"))
                  .find("! connection refused by 127.0.0.1:" + std::to_string(port)),
              std::string::npos);
}

}  // namespace
}  // namespace OData
