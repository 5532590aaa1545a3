/*
 * Runs the curl-backed connection against small local servers and checks both what goes over the
 * wire and what the caller gets back. A test opens a request, may add headers, sends, and then
 * reads headers or body; that order matters, since the calls refuse to work before an open.
 * LoopbackServer routes requests through httplib and records them for later inspection, while
 * RawServer replies with literal bytes, so it can also stay silent, hang up or break the protocol.
 * Many tests reuse one connection for several requests, because cookies, the TCP connection and
 * the last server address are state that lives in it. Failures surface as exceptions whose message
 * is general and whose detail names the cause.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Exception.h"
#include "transport/CurlDelegate.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

using namespace Testing;

// Fixture whose helpers turn a body or a raised exception into a plain value, so a test can
// compare it in a single expectation.
class CurlDelegateTest : public ::testing::Test {
protected:
    void SetUp() override { clearProxyEnvironment(); }

    // fetch runs one request and returns the body it read.
    static std::string readAll(ConnectionDelegate& c) {
        // The first call, with a null buffer, gives the room needed including the terminating
        // zero; the second copies and sets size to the bytes without it. For the body "ok" size is
        // 3, then 2, and the resize drops the zero from the string.
        uint32_t size = 0;
        EXPECT_TRUE(c.readBody(nullptr, size));
        std::string body(size, '\0');
        EXPECT_TRUE(c.readBody(body.data(), size));
        body.resize(size);
        return body;
    }

    // Returns a fixed text when nothing was raised, so a missing exception shows up as a failed
    // comparison with the expected message rather than passing unnoticed.
    static std::u16string messageOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            return e.message;
        }
        return u"(no error)";
    }

    // failureOf returns the message and the detail of the error a request raised.
    static std::pair<std::u16string, std::string> failureOf(ConnectionDelegate& c) {
        // The caller must have opened the request already: an error from open would not be caught
        // here. The detail is converted to a narrow string so that it compares with plain
        // literals.
        try {
            c.send(nullptr, 0);
        } catch (const Exception& e) {
            return {e.message, u8(e.detail)};
        }
        return {u"(no error)", ""};
    }
};

// Covers how a request text splits into method, scheme, host, port and path. A missing method
// gives GET and a missing path gives "/"; a missing port gives 80, or 443 for https. A port that
// is no number gives 0 instead of an error, and a blank before the digits is skipped, so ": 81" is
// 81.
TEST_F(CurlDelegateTest, ParsesRequestTexts) {
    struct Case {
        std::u16string text;
        std::u16string method;
        bool secure;
        std::u16string host;
        int32_t port;
        std::u16string path;
    } cases[] = {
        {u"http://h/svc", u"GET", false, u"h", 80, u"/svc"},
        {u"https://h", u"GET", true, u"h", 443, u"/"},
        {u"POST http://h:8080/svc/$batch", u"POST", false, u"h", 8080, u"/svc/$batch"},
        {u"http://h:8080/svc/Orders?$top=5", u"GET", false, u"h", 8080, u"/svc/Orders?$top=5"},
        {u"DELETE https://h/x/", u"DELETE", true, u"h", 443, u"/x/"},
        // A ":" behind the first "/" is part of the path, not a port separator.
        {u"http://h/a:b", u"GET", false, u"h", 80, u"/a:b"},
        {u"http://h: 81/x", u"GET", false, u"h", 81, u"/x"},
        {u"http://h:abc/x", u"GET", false, u"h", 0, u"/x"},
        {u"MERGE h:81/x", u"MERGE", false, u"h", 81, u"/x"},
        {u"http://[::1]:8080/x", u"GET", false, u"[::1]", 8080, u"/x"},
        {u"http://[::1]/x", u"GET", false, u"[::1]", 80, u"/x"},
        {u"ftp://h/x", u"ftp://h/x", false, u"", 80, u"/"},  // no "http": a method without URL
        {u"", u"", false, u"", 80, u"/"},
    };
    for (const auto& c : cases) {
        // An empty target is passed as the previous one, so a row cannot inherit a host or port
        // from the row before it.
        const RequestTarget t = CurlDelegate::parseRequestText(c.text, RequestTarget{});
        EXPECT_EQ(t.method, c.method) << u8(c.text);
        EXPECT_EQ(t.secure, c.secure) << u8(c.text);
        EXPECT_EQ(t.host, c.host) << u8(c.text);
        EXPECT_EQ(t.port, c.port) << u8(c.text);
        EXPECT_EQ(t.path, c.path) << u8(c.text);
    }
}

// A text that is only a path changes the path and keeps the rest of the previous request, while a
// full URL starts afresh. The request line names the port even when it is the scheme's default.
TEST_F(CurlDelegateTest, PathAloneReusesTheServerAndRequestLineShowsThePort) {
    TestConnection c;
    EXPECT_EQ(CurlDelegate().classTag(), ClassTag::Connection);
    c.open(u"POST http://example.test:8080/svc");
    EXPECT_EQ(c.getRequestLine(), u"POST http://example.test:8080/svc");
    // No method and no server are given, so POST, example.test and 8080 stay from the open above
    // and only /svc becomes /other.
    c.open(u"/other");
    EXPECT_EQ(c.getRequestLine(), u"POST http://example.test:8080/other");
    // A full URL without a method goes back to GET; the POST of the earlier requests must not
    // stick.
    c.open(u"https://example.test/svc");
    EXPECT_EQ(c.getRequestLine(), u"GET https://example.test:443/svc");
    c.open(u"http://example.test");
    EXPECT_EQ(c.getRequestLine(), u"GET http://example.test:80/");
}

// Before an open, the calls report false and leave their output arguments as they were, and no
// request reaches the server.
TEST_F(CurlDelegateTest, NothingHappensWithoutAnOpenRequest) {
    // Atomic because httplib runs the handler on a thread of the server, while the test reads the
    // count on its own.
    std::atomic<int> hits = 0;
    LoopbackServer server([&](httplib::Server& s) { s.Get(".*", [&](auto&, auto&) { ++hits; }); });
    TestConnection c;
    // The map and the size start with recognisable values, so the checks below can tell "left
    // alone" from "cleared" or "set to zero".
    HeaderMap headers{{u"x", u"y"}};
    uint32_t size = 7;
    EXPECT_FALSE(c.addHeader(u"A", u"b"));
    EXPECT_FALSE(c.send(nullptr, 0));
    EXPECT_FALSE(c.readHeaders(headers));
    EXPECT_FALSE(c.readBody(nullptr, size));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(hits, 0);
}

// Fixes the exact bytes of a request, including the order of the headers. A raw server is used
// because it keeps the request as text instead of a parsed form.
TEST_F(CurlDelegateTest, WritesExactlyTheRequestItWasGiven) {
    RawServer server([](const std::string&) {
        return std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
    });
    TestConnection c;
    c.open(u"PUT " + server.url("/svc/Items(1)"));
    c.addHeader(u"X-A", u"1");
    c.addHeader(u"X-A", u"2");  // added again, not replaced
    c.addHeader(u"Content-Type", u"text/plain");
    // An empty value must still produce a header line. libcurl by itself drops a header given as
    // "Name:" with nothing behind it, so this case needs its own handling.
    c.addHeader(u"X-Empty", u"");
    // The accented letter takes two bytes in UTF-8, so five characters make six bytes, and
    // Content-Length below must be 6: it counts bytes, not characters.
    const std::string body = "h\xC3\xA9llo";
    ASSERT_TRUE(c.send(body.data(), static_cast<uint32_t>(body.size())));
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string expected =
        "PUT /svc/Items(1) HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nUser-Agent: Korvath WinHttp\r\n"
        "X-A: 1\r\nX-A: 2\r\nContent-Type: text/plain\r\nX-Empty:\r\n"
        "Content-Length: 6\r\n\r\nh\xC3\xA9llo";
    EXPECT_EQ(comparableRequest(server.requests()[0]), comparableRequest(expected));
}

TEST_F(CurlDelegateTest, GetWithoutBodyAndPathsThatNeedEncoding) {
    RawServer server([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    TestConnection c;
    // The blank becomes %20, the accented letter %C3%A9 and "#" becomes %23; left bare, "#" would
    // start a fragment and "x" would never be sent. The quotes stay as they are.
    c.open(server.url(u8(u"/svc/Name eq '\u00E9'#x")));
    ASSERT_TRUE(c.send(nullptr, 0));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(comparableRequest(server.requests()[0]),
              "GET /svc/Name%20eq%20'%C3%A9'%23x HTTP/1.1\r\nHost: 127.0.0.1:" +
                  std::to_string(server.port()) + "\r\nUser-Agent: Korvath WinHttp\r\n\r\n");
}

// A header is checked when it is added, not when the request is sent, so nothing has to listen at
// the address opened here.
TEST_F(CurlDelegateTest, HeaderLinesWithBreaksAreRefused) {
    TestConnection c;
    c.open(u"http://127.0.0.1:1/");
    // A line break in the value or the name would start a header line of its own, and an empty
    // name or one with a colon would be split differently by the receiver. The last value needs
    // its explicit length 3, as the string would otherwise end at the embedded zero.
    for (const auto& header : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"X-A", u"1\r\nX-Injected: 1"},
             {u"X-A\n", u"1"},
             {u"", u"1"},
             {u"A:B", u"1"},
             {u"X", std::u16string(u"a\0b", 3)}}) {
        EXPECT_EQ(messageOf([&] { c.addHeader(header.first, header.second); }),
                  Message::HttpHeaders);
    }
}

// The header map holds one value per name, so of two Set-Cookie lines "b=2" remains. The status
// line is a key with an empty value, and its number is stored again under "$status". A line splits
// at its first colon only, which leaves "a: b: c" whole.
TEST_F(CurlDelegateTest, ReadsRawHeadersWithStatusLineAndLastRepeatedValue) {
    RawServer server([](const std::string&) {
        return std::string(
            "HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
            "X-NoSpace:v\r\nX-Colons: a: b: c\r\nX-Empty:\r\nContent-Length: 3\r\n\r\nabc");
    });
    TestConnection c;
    c.open(server.url("/"));
    ASSERT_TRUE(c.send(nullptr, 0));
    // The entry put in beforehand must be gone afterwards: readHeaders replaces the content of the
    // map instead of adding to it.
    HeaderMap headers{{u"stale", u"1"}};
    ASSERT_TRUE(c.readHeaders(headers));
    const HeaderMap expected{{u"HTTP/1.1 201 Created", u""},
                             {u"Set-Cookie", u"b=2"},
                             {u"X-NoSpace", u"v"},
                             {u"X-Colons", u"a: b: c"},
                             {u"X-Empty", u""},
                             {u"Content-Length", u"3"},
                             {u"$status", u"201"}};
    EXPECT_EQ(headers, expected);
}

// A null buffer asks for the size, a real one receives a copy. The size goes in as the capacity
// and comes out as the bytes copied without the terminating zero, so a caller that passes too
// little room gets a shortened text and not an error.
TEST_F(CurlDelegateTest, TwoCallBodyRead) {
    RawServer server([](const std::string& request) {
        const bool empty = request.find("/empty") != std::string::npos;
        return std::string(empty ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcde");
    });
    TestConnection c;
    c.open(server.url("/full"));
    ASSERT_TRUE(c.send(nullptr, 0));
    uint32_t size = 0;
    ASSERT_TRUE(c.readBody(nullptr, size));
    EXPECT_EQ(size, 6u);  // room for the terminating zero

    // With capacity 3 and the body "abcde", two bytes and the zero fit, so the buffer holds "ab"
    // and 2 is reported. Capacity 1 has room for the zero alone, and capacity 0 writes nothing.
    struct Copy {
        uint32_t capacity;
        std::string bytes;  // what the buffer holds, zero included
        uint32_t reported;
    } copies[] = {{6, std::string("abcde\0", 6), 5},
                  {10, std::string("abcde\0", 6), 5},
                  {3, std::string("ab\0", 3), 2},  // fills n - 1 bytes, zero as byte n
                  {1, std::string("\0", 1), 0},
                  {0, "", 0}};
    for (const auto& copy : copies) {
        // Filled with "X" rather than zeros, so the terminating zero found afterwards must have
        // been written by readBody.
        std::string buffer(copy.capacity, 'X');
        uint32_t n = copy.capacity;
        ASSERT_TRUE(c.readBody(buffer.data(), n));  // the copy can be repeated
        EXPECT_EQ(n, copy.reported) << copy.capacity;
        EXPECT_EQ(buffer.substr(0, copy.bytes.size()), copy.bytes) << copy.capacity;
    }
    ASSERT_TRUE(c.readBody(nullptr, size));
    EXPECT_EQ(size, 1u);  // the body was taken by the first size query

    c.open(server.url("/empty"));
    ASSERT_TRUE(c.send(nullptr, 0));
    ASSERT_TRUE(c.readBody(nullptr, size));
    // An empty body still needs one byte, for the terminating zero.
    EXPECT_EQ(size, 1u);
    char one = 'X';
    uint32_t n = 1;
    ASSERT_TRUE(c.readBody(&one, n));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(one, '\0');
}

// At the same origin a redirect replays the same request: method, body and headers. (Across
// origins the headers stay behind: RedirectTest shows that.)
TEST_F(CurlDelegateTest, RedirectsAtTheSameOriginAreReplayedWithMethodBodyAndHeaders) {
    // Each hop answers with a different status, so one POST passes through 301, 302 and 307 before
    // it arrives. Many clients turn a POST into a GET on 301 and 302; here the method and the body
    // must survive these too.
    LoopbackServer server([](httplib::Server& s) {
        s.Post(R"(/r301/?)",
               [](auto&, auto& res) { res.status = 301, res.set_header("Location", "/r302"); });
        s.Post(R"(/r302/?)",
               [](auto&, auto& res) { res.status = 302, res.set_header("Location", "/r307"); });
        s.Post(R"(/r307/?)", [](auto&, auto& res) {
            res.status = 307, res.set_header("Location", "/final?q=1");
        });
        s.Post(R"(/final.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("got " + req.body, "text/plain");
        });
    });
    TestConnection c;
    c.open(u"POST " + server.url("/r301"));
    c.addHeader(u"X-Before", u"1");
    c.addHeader(u"Content-Type", u"text/plain");
    const std::string body = "payload";
    ASSERT_TRUE(c.send(body.data(), static_cast<uint32_t>(body.size())));
    HeaderMap headers;
    c.readHeaders(headers);
    EXPECT_EQ(headers[u"$status"], u"200");
    EXPECT_EQ(readAll(c), "got payload");
    // After redirects the request line names the address that finally answered, not the one that
    // was opened.
    EXPECT_EQ(c.getRequestLine(), u"POST " + server.url("/final?q=1"));

    const auto seen = server.received();
    ASSERT_EQ(seen.size(), 4u);
    const char* targets[] = {"/r301", "/r302", "/r307", "/final?q=1"};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].target, targets[i]);
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].body, "payload");
        // Exactly one of each at every hop: a replay that added the headers again to those already
        // set would show 2 at the second server path.
        EXPECT_EQ(seen[i].headerCount("X-Before"), 1u) << i;
        EXPECT_EQ(seen[i].headerCount("Content-Type"), 1u) << i;
    }
}

TEST_F(CurlDelegateTest, EveryRedirectStatusIsFollowed) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/moved/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The status to answer with comes from the path, so /moved/308 is answered with 308
            // and one route serves the whole list.
            res.status = std::stoi(req.matches[1]);
            res.set_header("Location", "/final");
        });
        s.Get("/final", [](auto&, auto& res) { res.set_content("arrived", "text/plain"); });
    });
    for (const int status : {301, 302, 303, 307, 308}) {
        TestConnection c;
        c.open(server.url("/moved/" + std::to_string(status)));
        ASSERT_TRUE(c.send(nullptr, 0)) << status;
        HeaderMap headers;
        c.readHeaders(headers);
        EXPECT_EQ(headers[u"$status"], u"200") << status;
        EXPECT_EQ(readAll(c), "arrived") << status;
        EXPECT_EQ(c.getRequestLine(), u"GET " + server.url("/final")) << status;
    }
}

// The replay limit is what ends a loop. The first request and ten replays reach the server, 11 in
// all, and the redirect in the last answer raises the error instead of a twelfth request.
TEST_F(CurlDelegateTest, RedirectLoopEndsAfterTenReplays) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(".*",
              [](auto&, auto& res) { res.status = 302, res.set_header("Location", "/loop"); });
    });
    TestConnection c;
    c.open(server.url("/loop"));
    EXPECT_EQ(failureOf(c),
              std::make_pair(Message::HttpCommunication, std::string("more than 10 redirects")));
    EXPECT_EQ(server.received().size(), 1u + CurlDelegate::MaxRedirects);
}

// A status in the 300s counts as a redirect only when it names a target; a 304 goes to the caller
// as an ordinary answer.
TEST_F(CurlDelegateTest, ThreeHundredWithoutLocationIsAnAnswer) {
    LoopbackServer server(
        [](httplib::Server& s) { s.Get(".*", [](auto&, auto& res) { res.status = 304; }); });
    TestConnection c;
    c.open(server.url("/x"));
    ASSERT_TRUE(c.send(nullptr, 0));
    HeaderMap headers;
    c.readHeaders(headers);
    EXPECT_EQ(headers[u"$status"], u"304");
}

TEST_F(CurlDelegateTest, CookiesGoBackOnLaterRequestsOfTheSameConnectionOnly) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/set/?)",
              [](auto&, auto& res) { res.set_header("Set-Cookie", "session=abc; Path=/"); });
        s.Get(R"(/check/?)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
    });
    TestConnection c;
    c.open(server.url("/set"));
    ASSERT_TRUE(c.send(nullptr, 0));
    for (int i = 0; i < 2; ++i) {  // still there after a further request
        c.open(server.url("/check"));
        ASSERT_TRUE(c.send(nullptr, 0));
        EXPECT_EQ(readAll(c), "session=abc");
    }
    // A second connection has cookies of its own, so the server sees none from it although the
    // first is still alive.
    TestConnection other;
    other.open(server.url("/check"));
    ASSERT_TRUE(other.send(nullptr, 0));
    EXPECT_EQ(readAll(other), "");
}

TEST_F(CurlDelegateTest, KeepsTheConnectionAliveBetweenRequests) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(".*", [](auto&, auto& res) { res.set_content("x", "text/plain"); });
        s.Post(".*", [](auto&, auto& res) { res.set_content("y", "text/plain"); });
    });
    TestConnection c;
    for (int i = 0; i < 3; ++i) {
        // A POST with a body is placed between two GETs. Options set on a libcurl handle persist
        // until changed, so the third request would show a method or body left over from the
        // second.
        c.open(i == 1 ? u"POST " + server.url("/a") : server.url("/a"));
        ASSERT_TRUE(c.send(i == 1 ? "body" : nullptr, i == 1 ? 4 : 0));
    }
    const auto seen = server.received();
    ASSERT_EQ(seen.size(), 3u);
    // The remote port is the client's end of the TCP connection, so equal ports mean that the same
    // connection carried the requests.
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
    EXPECT_EQ(seen[1].remotePort, seen[2].remotePort);
    EXPECT_EQ(seen[2].method, "GET");  // nothing of the POST carried over
    EXPECT_EQ(seen[2].body, "");
}

// libcurl on its own can add "Expect: 100-continue" to a large body and then wait for the server,
// and it labels a POST as form data. Neither header may appear unless the caller added it.
TEST_F(CurlDelegateTest, LargeBodiesGoWholeWithoutWaitingForContinue) {
    LoopbackServer server([](httplib::Server& s) {
        s.Post(".*", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.body.size()), "text/plain");
        });
    });
    TestConnection c;
    const std::string body(3 << 20, 'z');
    c.open(u"POST " + server.url("/big"));
    ASSERT_TRUE(c.send(body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_EQ(readAll(c), std::to_string(body.size()));
    const Received seen = server.received().back();
    EXPECT_EQ(seen.headerCount("Expect"), 0u);
    EXPECT_EQ(seen.headerCount("Content-Type"), 0u);  // none of curl's own making
}

// A large body arrives whole, past the first room made for it: with its length announced into one
// buffer of that length, without one by doubling, but never into more room than the bound.
TEST_F(CurlDelegateTest, LargeBodiesArriveWholeInRoomTheBoundAllows) {
    std::string body(17 << 20, '\0');
    // The pattern repeats after 23 letters, which does not divide the piece size used below:
    // 1048576 leaves a remainder of 6. A piece lost or repeated therefore shifts the letters and
    // the comparison fails.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    LoopbackServer server([&body](httplib::Server& s) {
        s.Get("/sized",
              [&body](auto&, httplib::Response& res) { res.set_content(body, "text/plain"); });
        s.Get("/chunked", [&body](auto&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [&body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    // The offset is the number of bytes sent so far, so the body goes out in
                    // pieces of at most 1 MiB and the last one is cut to what remains.
                    return sink.write(body.data() + offset,
                                      std::min<size_t>(1 << 20, body.size() - offset));
                });
        });
    });
    struct Case {
        const char* path;
        uint64_t bound;
        // The most capacity the received string may have. With a length announced it is the body
        // itself; while doubling it may reach twice that; with a bound equal to the body it must
        // stay at the bound, which also shows that a body of exactly the permitted size is
        // accepted.
        size_t mostRoom;
    } cases[] = {
        {"/sized", 0, body.size()},
        {"/chunked", 0, 2 * body.size()},
        {"/chunked", body.size(), body.size()},
    };
    for (const Case& c : cases) {
        ConnectionSettings settings;
        settings.maxResponseBytes = c.bound;
        CurlDelegate connection(settings);
        connection.open(server.url(c.path));
        ASSERT_TRUE(connection.send(nullptr, 0)) << c.path;
        std::string received;
        // takeBody hands over the string itself, which makes its capacity visible; a copy through
        // readBody would show only the size.
        ASSERT_TRUE(connection.takeBody(received));
        // Compared inside EXPECT_TRUE so that a failure prints the byte count and not two bodies
        // of 17 MiB.
        EXPECT_TRUE(received == body) << c.path << ": " << received.size() << " bytes";
        EXPECT_LE(received.capacity(), c.mostRoom) << c.path << " within " << c.bound;
    }
}

// A byte now and then keeps the stall timeout quiet; the transfer timeout still ends the request.
TEST_F(CurlDelegateTest, ATrickleEndsAtTheTransferTimeout) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(".*", [](auto&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "text/plain", [](size_t offset, httplib::DataSink& sink) {
                    // Sixty bytes at 100 ms each take about 6 s, well past the transfer timeout of
                    // 1 s, while no gap comes near the stall timeout of 5 s. Only the transfer
                    // timeout can end the request in time.
                    if (offset >= 60) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return sink.write("x", 1);
                });
        });
    });
    ConnectionSettings settings;
    settings.stallTimeoutSeconds = 5;
    settings.transferTimeoutSeconds = 1;
    TestConnection c(settings);
    c.open(server.url("/"));
    EXPECT_EQ(messageOf([&] { c.send(nullptr, 0); }), Wire::TransferTimedOut + u"1 s");
}

TEST_F(CurlDelegateTest, AStalledServerGivesAnErrorInsteadOfAHang) {
    // Returning no value makes the server take the request and send nothing, so only the stall
    // timeout gets the client out of the wait.
    RawServer server([](const std::string&) { return std::nullopt; });
    ConnectionSettings settings;
    settings.stallTimeoutSeconds = 1;
    TestConnection c(settings);
    c.open(server.url("/"));
    EXPECT_EQ(messageOf([&] { c.send(nullptr, 0); }), Message::HttpCommunication);
}

// The limit holds whether or not a length is announced. The first route declares 5000 bytes; the
// second sends 8 pieces of 700 without a length, so the excess shows only as they arrive: 700 is
// within 1000, 1400 is not.
TEST_F(CurlDelegateTest, ResponsesOverTheSizeLimitAreRefusedAndTheConnectionStaysUsable) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/sized/?)",
              [](auto&, auto& res) { res.set_content(std::string(5000, 'a'), "text/plain"); });
        s.Get(R"(/chunked/?)", [](auto&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                const std::string piece(700, 'b');
                for (int i = 0; i < 8; ++i) sink.write(piece.data(), piece.size());
                sink.done();
                return true;
            });
        });
        s.Get(R"(/small/?)", [](auto&, auto& res) { res.set_content("ok", "text/plain"); });
    });
    ConnectionSettings settings;
    settings.maxResponseBytes = 1000;
    TestConnection c(settings);
    for (const char* path : {"/sized", "/chunked"}) {
        c.open(server.url(path));
        const auto [message, detail] = failureOf(c);
        EXPECT_EQ(message, Wire::ResponseTooLarge) << path;
        EXPECT_EQ(detail, "answer too large: more than 1000 bytes") << path;
    }
    // The same connection serves a small answer after two refusals, so nothing of the aborted
    // transfers may remain in it.
    c.open(server.url("/small"));
    ASSERT_TRUE(c.send(nullptr, 0));
    EXPECT_EQ(readAll(c), "ok");
}

// An announced length is only the service's word: a body that claims 1.5 GB and brings three
// bytes must not make the connection take (and keep) room for 1.5 GB. glibc's count of mapped
// blocks shows what the buffer took; a build whose allocator does not report to it skips.
TEST_F(CurlDelegateTest, AnAnnouncedLengthIsNotReservedBeforeTheBytesArrive) {
    RawServer liar([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1500000000\r\n\r\nabc");
    });
    if (mallinfo2().uordblks == 0 && mallinfo2().hblkhd == 0) {
        GTEST_SKIP() << "the allocator of this build keeps no glibc counts";
    }
    CurlDelegate c;
    // hblkhd counts the bytes glibc holds in separately mapped blocks, which is how it serves very
    // large allocations. The connection must still exist when the count is read again, so that
    // room it kept is included.
    const size_t mappedBefore = mallinfo2().hblkhd;
    c.open(liar.url("/"));
    EXPECT_EQ(failureOf(c).first, Message::HttpCommunication);
    const size_t mappedAfter = mallinfo2().hblkhd;
    // The 64 MiB allowance leaves space for unrelated allocations, yet is far below the 1.5 GB
    // that reserving the announced length would take.
    EXPECT_LT(mappedAfter, mappedBefore + (size_t{64} << 20))
        << "mapped " << (mappedAfter - mappedBefore) << " bytes for a three-byte body";
}

// Each kind of transport failure keeps the general message and says what happened in the detail.
TEST_F(CurlDelegateTest, EachTransportFailureSaysWhatHappened) {
    RawServer silent([](const std::string&) { return std::nullopt; });
    RawServer hangsUp([](const std::string&) { return std::string(); });
    RawServer halfAnswer([](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    });
    const int closedPort = freePort();
    struct Case {
        const char* name;
        std::u16string url;
        // Only the beginning is compared, because what follows can vary from run to run, such as
        // the time elapsed before the stall was noticed.
        std::string detail;  // the detail starts with this
    } cases[] = {
        {"refused", u16("http://127.0.0.1:" + std::to_string(closedPort) + "/"),
         "connection refused by 127.0.0.1:" + std::to_string(closedPort)},
        // A label of 64 characters cannot be written into a DNS query, so the name fails to
        // resolve on this machine without a packet leaving it.
        {"not resolved", u"http://" + std::u16string(64, u'x') + u".invalid:80/",
         "name not resolved: "},
        {"stalled", silent.url("/"),
         "timed out: no data from 127.0.0.1:" + std::to_string(silent.port()) +
             " for the stall timeout of 1 s (after "},
        {"hung up", hangsUp.url("/"),
         "connection closed before an answer by 127.0.0.1:" + std::to_string(hangsUp.port())},
        {"cut short", halfAnswer.url("/"), "connection closed before the whole answer by "},
    };
    ConnectionSettings settings;
    // Needed for the silent server, whose expected detail quotes this value as "1 s"; the other
    // rows fail for their own reasons.
    settings.stallTimeoutSeconds = 1;
    for (const Case& k : cases) {
        TestConnection c(settings);
        c.open(k.url);
        const auto [message, detail] = failureOf(c);
        EXPECT_EQ(message, Message::HttpCommunication) << k.name;
        EXPECT_EQ(detail.substr(0, k.detail.size()), k.detail) << k.name << ": " << detail;
    }
}

TEST_F(CurlDelegateTest, RefusedConnectionIsACommunicationError) {
    TestConnection c;
    c.open(u16("http://127.0.0.1:" + std::to_string(freePort()) + "/"));
    EXPECT_EQ(messageOf([&] { c.send(nullptr, 0); }), Message::HttpCommunication);
    HeaderMap headers;
    // The request was opened and sent, so readHeaders succeeds even though no answer came; the
    // empty "$status" is how a caller recognises that. Without an open it would return false.
    EXPECT_TRUE(c.readHeaders(headers));
    EXPECT_EQ(headers, (HeaderMap{{u"$status", u""}}));
}

// Answers of any shape: the connection returns what it could read or raises the communication
// error, and stays usable for the next request.
TEST_F(CurlDelegateTest, MalformedAnswersNeverCrash) {
    const std::string huge(300 * 1024, 'h');
    // Holds each byte value once. The header case below skips the first 32, since CR and LF among
    // them would end the line early; the last answer uses them all, as a body whose end is marked
    // only by the connection closing.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    const std::vector<std::string> answers = {
        "",
        "garbage\r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        "HTTP/1.1 abc Weird\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",  // truncated body
        "HTTP/1.1 200 OK\r\nX-Trunc",                        // truncated head
        "HTTP/1.1 200 OK\r\nX-Bin: " + binary.substr(32) + "\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Huge: " + huge + "\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\n: no name\r\n:\r\n: \r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\n\r\n" + binary + binary,
    };
    size_t next = 0;
    // Captures next by reference, so the loop below picks the malformed answer by moving the
    // index. Requests for /good get the same valid answer whatever the index is.
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
        if (request.find("/good") != std::string::npos) {
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        return answers[next];
    });
    TestConnection c;
    for (next = 0; next < answers.size(); ++next) {
        c.open(server.url("/bad"));
        // Both outcomes are accepted: a returned answer must have a "$status" and a readable body,
        // and an exception must carry one of two messages. The redirect refusal is matched by its
        // beginning only, as more text may follow it.
        try {
            c.send(nullptr, 0);
            HeaderMap headers;
            EXPECT_TRUE(c.readHeaders(headers));
            EXPECT_EQ(headers.count(u"$status"), 1u);
            readAll(c);
        } catch (const Exception& e) {
            const bool refusedRedirect = e.message.starts_with(Wire::RedirectSchemeRefused);
            EXPECT_TRUE(e.message == Message::HttpCommunication || refusedRedirect)
                << next << ": " << u8(e.message);
        }
        // Sent on the same connection after each malformed answer, so leftover bytes or a lasting
        // error state would show up here, with the index of the answer that caused it.
        c.open(server.url("/good"));
        ASSERT_TRUE(c.send(nullptr, 0)) << next;
        EXPECT_EQ(readAll(c), "ok") << next;
    }
}

}  // namespace
}  // namespace OData
