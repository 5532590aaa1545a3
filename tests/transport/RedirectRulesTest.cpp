// What a redirect may do to a request: the connection follows http and https only, sends an
// action (a method other than GET or HEAD, its body) to the origin it was addressed to and
// nowhere else, and keeps that origin's cookies from every other one. 127.0.0.2 stands for
// another host; another port of 127.0.0.1 is another origin too.
#include <gtest/gtest.h>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Exception.h"
#include "transport/CurlDelegate.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

using namespace Testing;

class RedirectRulesTest : public ::testing::Test {
protected:
    void SetUp() override { clearProxyEnvironment(); }

    // elsewhere records whatever reaches it and answers "elsewhere".
    static LoopbackServer::Routes recorder() {
        return [](httplib::Server& s) {
            const auto answer = [](const httplib::Request& req, httplib::Response& res) {
                res.set_content("elsewhere " + req.get_header_value("Cookie"), "text/plain");
            };
            s.Get(".*", answer);
            s.Post(".*", answer);
            s.Delete(".*", answer);
        };
    }

    static std::string body(ConnectionDelegate& c) {
        uint32_t size = 0;
        c.readBody(nullptr, size);
        std::string bytes(size, '\0');
        c.readBody(bytes.data(), size);
        bytes.resize(size);
        return bytes;
    }

    static std::u16string messageOf(ConnectionDelegate& c, const std::string& body = "") {
        try {
            c.send(body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()));
        } catch (const Exception& e) {
            return e.message;
        }
        return u"(followed)";
    }
};

TEST_F(RedirectRulesTest, LocationsThatAreNotHttpAreRefusedNotRebuiltAsHttp) {
    LoopbackServer other(recorder(), "127.0.0.2");
    const std::string port = std::to_string(other.port());
    const std::pair<std::string, std::u16string> locations[] = {
        {"ftp://127.0.0.2:" + port + "/svc/", u"ftp"},
        {"dict://127.0.0.2:" + port + "/d:secret", u"dict"},
        {"gopher://127.0.0.2:" + port + "/_GET%20/", u"gopher"},
        {"FTP://127.0.0.2:" + port + "/", u"ftp"},  // curl reports the scheme in lower case
        {"file:///etc/passwd", u"file"},
    };
    std::string next;
    LoopbackServer named([&](httplib::Server& s) {
        s.Get(".*", [&](auto&, auto& res) { res.status = 302, res.set_header("Location", next); });
    });
    TestConnection c;
    for (const auto& [location, scheme] : locations) {
        next = location;
        c.open(named.url("/svc"));
        EXPECT_EQ(messageOf(c), Wire::RedirectSchemeRefused + scheme) << location;
    }
    EXPECT_TRUE(other.received().empty());
}

TEST_F(RedirectRulesTest, AnActionGoesOnlyToTheOriginItWasAddressedTo) {
    LoopbackServer otherHost(recorder(), "127.0.0.2");
    LoopbackServer otherPort(recorder(), "127.0.0.1");
    std::string next;
    int status = 0;
    LoopbackServer named([&](httplib::Server& s) {
        const auto move = [&](auto&, auto& res) {
            res.status = status, res.set_header("Location", next);
        };
        s.Post("/move", move);
        s.Delete("/move", move);
        s.Get("/move", move);
        s.Post("/here", [](const httplib::Request& req, auto& res) {
            res.set_content("here " + req.body, "text/plain");
        });
    });
    struct Case {
        const char* method;
        int status;
        const LoopbackServer* target;
        std::u16string outcome;  // the error, or "(followed)"
    } cases[] = {
        {"POST", 307, &otherHost, Wire::RedirectActionRefused + otherHost.url("/take")},
        {"POST", 308, &otherHost, Wire::RedirectActionRefused + otherHost.url("/take")},
        {"POST", 301, &otherPort, Wire::RedirectActionRefused + otherPort.url("/take")},
        {"POST", 302, &otherPort, Wire::RedirectActionRefused + otherPort.url("/take")},
        {"DELETE", 307, &otherHost, Wire::RedirectActionRefused + otherHost.url("/take")},
        // 303 to an action: the answer stands, nothing is sent to the Location.
        {"POST", 303, &otherHost, u"(followed)"},
        // A read may go anywhere http goes, without the headers of the first request.
        {"GET", 302, &otherHost, u"(followed)"},
        {"GET", 303, &otherPort, u"(followed)"},
    };
    TestConnection c;
    for (const Case& k : cases) {
        next = u8(k.target->url("/take"));
        status = k.status;
        const size_t before = k.target->received().size();
        c.open(u16(std::string(k.method)) + u" " + named.url("/move"));
        c.addHeader(u"X-Host-Secret", u"s3cret");
        const std::u16string outcome = messageOf(c, std::string(k.method) == "GET" ? "" : "body");
        EXPECT_EQ(outcome, k.outcome) << k.method << " " << k.status;
        const auto seen = k.target->received();
        if (std::string(k.method) == "GET") {
            ASSERT_EQ(seen.size(), before + 1) << k.status;
            EXPECT_EQ(seen.back().method, "GET");
            EXPECT_EQ(seen.back().headerCount("X-Host-Secret"), 0u);
            EXPECT_EQ(body(c), "elsewhere ");
        } else {
            EXPECT_EQ(seen.size(), before) << k.method << " " << k.status << " reached the target";
        }
        if (k.status == 303 && std::string(k.method) == "POST") {
            HeaderMap headers;
            c.readHeaders(headers);
            EXPECT_EQ(headers[u"$status"], u"303");
        }
    }
    // The probe: the same action is replayed to its own origin, body and all.
    next = "/here";
    status = 307;
    c.open(u"POST " + named.url("/move"));
    EXPECT_EQ(messageOf(c, "body"), u"(followed)");
    EXPECT_EQ(body(c), "here body");
}

TEST_F(RedirectRulesTest, CookiesOfTheNamedServiceNeverGoToAnotherOrigin) {
    // Another port of the same host: curl's cookie engine ignores ports, so only the rule keeps
    // the session cookie from it.
    LoopbackServer otherPort(recorder(), "127.0.0.1");
    LoopbackServer named([&](httplib::Server& s) {
        s.Get("/login",
              [](auto&, auto& res) { res.set_header("Set-Cookie", "session=abc; Path=/"); });
        s.Get("/away", [&](auto&, auto& res) {
            res.status = 302, res.set_header("Location", u8(otherPort.url("/check")));
        });
        s.Get("/home",
              [](auto&, auto& res) { res.status = 302, res.set_header("Location", "/check"); });
        s.Get("/check", [](const httplib::Request& req, auto& res) {
            res.set_content("named " + req.get_header_value("Cookie"), "text/plain");
        });
    });
    TestConnection c;
    c.open(named.url("/login"));
    ASSERT_TRUE(c.send(nullptr, 0));
    const std::pair<const char*, const char*> hops[] = {
        {"/away", "elsewhere "},
        {"/home", "named session=abc"},   // the probe: the cookie is there to be sent
        {"/check", "named session=abc"},  // and the hop elsewhere did not cost the session
    };
    for (const auto& [path, seen] : hops) {
        c.open(named.url(path));
        ASSERT_TRUE(c.send(nullptr, 0)) << path;
        EXPECT_EQ(body(c), seen) << path;
    }
    ASSERT_EQ(otherPort.received().size(), 1u);
    EXPECT_EQ(otherPort.received()[0].headerCount("Cookie"), 0u);
}

// The authority's user information ends at its last "@": the host of http://user:pass@host/
// is "host". It is not sent; using it as credentials is a separate matter.
TEST_F(RedirectRulesTest, UserInformationIsNeitherTheHostNorSent) {
    struct Case {
        std::u16string text;
        std::u16string host;
        int32_t port;
        std::u16string path;
    } cases[] = {
        {u"http://user:pass@h:81/x", u"h", 81, u"/x"},
        {u"http://user:pass@h/x", u"h", 80, u"/x"},
        {u"https://user:p@ss:word@h/", u"h", 443, u"/"},
        {u"http://user@[::1]:8080/x", u"[::1]", 8080, u"/x"},
        {u"http://h/a@b:c", u"h", 80, u"/a@b:c"},  // an "@" in the path is the path's
    };
    for (const auto& c : cases) {
        const RequestTarget t = CurlDelegate::parseRequestText(c.text, RequestTarget{});
        EXPECT_EQ(t.host, c.host) << u8(c.text);
        EXPECT_EQ(t.port, c.port) << u8(c.text);
        EXPECT_EQ(t.path, c.path) << u8(c.text);
    }

    RawServer server([](const std::string&) {
        return std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    });
    TestConnection c;
    c.open(u"GET http://user:s3cret@127.0.0.1:" + appendInt(u"", server.port()) + u"/svc");
    ASSERT_TRUE(c.send(nullptr, 0));
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port())), std::string::npos);
    EXPECT_EQ(request.find("s3cret"), std::string::npos) << request;
    EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
    EXPECT_EQ(c.getRequestLine(), server.url("/svc").insert(0, u"GET "));
}

// A few bytes of gzip can unpack to gigabytes. An answer in a coding the client did not ask
// for is refused on its headers, before a byte is decoded; one the caller asked for passes as
// it came, undecoded, and the connection serves the next request.
TEST_F(RedirectRulesTest, EncodingsNobodyAskedForAreRefusedOnTheirHeaders) {
    const std::string gzipHello(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07"
        "\x00\x86\xa6\x10\x36\x05\x00\x00\x00",
        25);
    struct Case {
        std::string header;
        const char* asked;     // the request's Accept-Encoding, or null
        std::u16string error;  // empty when the body passes as sent
    } cases[] = {
        {"Transfer-Encoding: gzip, chunked", nullptr, Wire::EncodingRefused + u"gzip"},
        {"Transfer-Encoding: gzip, chunked", "gzip", Wire::EncodingRefused + u"gzip"},
        {"Content-Encoding: gzip", nullptr, Wire::EncodingRefused + u"gzip"},
        {"Content-Encoding: identity, br", "gzip", Wire::EncodingRefused + u"br"},
        {"Content-Encoding: GZIP", "deflate, gzip;q=0.5", u""},
        {"Content-Encoding: identity", nullptr, u""},
    };
    std::string header;
    // The raw server closes every connection after its answer; saying so keeps curl from
    // reusing one that is about to close.
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
        if (request.find("/plain") != std::string::npos) {
            return std::string(
                "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
        }
        std::string body = gzipHello;
        if (header.find("chunked") != std::string::npos) {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", body.size());
            body = size + ("\r\n" + body) + "\r\n0\r\n\r\n";
        } else {
            header += "\r\nContent-Length: " + std::to_string(body.size());
        }
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + header + "\r\n\r\n" + body;
    });
    TestConnection c;
    for (const Case& k : cases) {
        header = k.header;
        c.open(server.url("/packed"));
        if (k.asked) c.addHeader(u"Accept-Encoding", u16(std::string(k.asked)));
        try {
            c.send(nullptr, 0);
            EXPECT_EQ(k.error, u"") << k.header;
            EXPECT_EQ(body(c), gzipHello) << k.header;
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, k.error) << k.header;
        }
        c.open(server.url("/plain"));
        ASSERT_TRUE(c.send(nullptr, 0));
        EXPECT_EQ(body(c), "ok");
    }
}

}  // namespace
}  // namespace OData
