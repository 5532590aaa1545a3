#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Exception.h"
#include "transport/ConnectionRules.h"
#include "transport/HttpRequestManager.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

// partText: the text of a batch part, which the transport hands over as the bytes it received.
std::u16string partText(const HttpResponse& part) {
    // EXPECT does not stop the function, so rawBody is tested again before it is read. The charset
    // given is UTF-8, yet a byte-order mark in the part wins over it and a zero byte ends the
    // text.
    EXPECT_TRUE(part.rawIsText && part.rawBody && part.body.empty()) << "a part is kept as bytes";
    return part.rawBody ? decodeText(*part.rawBody, Charset::Utf8) : part.body;
}

using namespace Testing;

// The boundary is fixed, which makes it possible to compare whole batch bodies byte for byte with
// stored text.
const std::string BatchContentType =
    "multipart/mixed; boundary=batch_36522ad7-fc75-4b56-8c71-56071383e77b";

// Opened in binary mode so that the CRLF line ends survive. A file that cannot be opened gives an
// empty text, which the caller uses to skip its test.
std::string sharedFile(const std::string& relative) {
    std::ifstream in(std::filesystem::path(KORVATH_SHARED_DIR) / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. `from` must not be empty: an empty text is found at every step and the loop
// would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class HttpRequestManagerTest : public ::testing::Test {
protected:
    void SetUp() override { clearProxyEnvironment(); }

    // connectTo makes a manager whose service root is `url`.
    static std::unique_ptr<HttpRequestManager> connectTo(const std::u16string& url,
                                                         BatchUriForm form = BatchUriForm::Absolute,
                                                         Charset charset = Charset::Utf8) {
        // The manager takes ownership of the connection. The root text and headers of the connect
        // answer are dropped, since the tests using this helper look at later requests. EXPECT is
        // used because gtest's ASSERT macros cannot stand in a function that returns a value.
        auto manager =
            std::make_unique<HttpRequestManager>(std::make_unique<TestConnection>(), form);
        std::u16string root;
        HeaderMap headers;
        EXPECT_TRUE(manager->connect(url, root, headers, charset));
        return manager;
    }
};

// One manager connects three times to different roots. Each connect replaces the service URL and
// the cookies of the one before.
TEST_F(HttpRequestManagerTest, ConnectRecordsTheNormalisedServiceUrlAndTheCookies) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/svc/?)", [](auto&, auto& res) {
            res.set_header("Set-Cookie", "sid=1; Path=/; HttpOnly");
            res.set_content("<service/>", "application/xml");
        });
        s.Get(R"(/old/?)",
              [](auto&, auto& res) { res.status = 301, res.set_header("Location", "/svc"); });
        s.Get(R"(/)", [](auto&, auto& res) { res.set_content("", "application/xml"); });
    });
    HttpRequestManager manager;
    EXPECT_EQ(manager.classTag(), ClassTag::HttpRequestManager);
    std::u16string root = u"untouched";
    HeaderMap headers;
    ASSERT_TRUE(manager.connect(server.url("/svc"), root, headers, Charset::Utf8));
    // The slash added at the end lets a name be appended directly: "$metadata" becomes
    // "/svc/$metadata".
    EXPECT_EQ(manager.getServiceUrl(), server.url("/svc/"));
    EXPECT_EQ(root, u"<service/>");
    EXPECT_EQ(headers[u"$status"], u"200");
    HeaderMap cookies;
    // The header "sid=1; Path=/; HttpOnly" splits at its first ";", and each half splits at its
    // first "=". The second name therefore keeps its leading blank, and its value runs to the end,
    // with the later ";" inside.
    manager.getCookies(cookies);
    // The cookie rule: the first pair under its name, the rest of the attribute list as one entry.
    EXPECT_EQ(cookies, (HeaderMap{{u"sid", u"1"}, {u" Path", u"/; HttpOnly"}}));

    // Again, at a root without path: the port and "/" are written out, cookies start empty,
    // and an empty body leaves the root text alone.
    root = u"untouched";
    ASSERT_TRUE(manager.connect(server.url(""), root, headers, Charset::Utf8));
    EXPECT_EQ(manager.getServiceUrl(), server.url("/"));
    EXPECT_EQ(root, u"untouched");
    manager.getCookies(cookies);
    EXPECT_TRUE(cookies.empty());

    // A moved root: later requests go where it really is.
    ASSERT_TRUE(manager.connect(server.url("/old"), root, headers, Charset::Utf8));
    // The URL comes from the request line after the redirect, so "/old" is recorded as "/svc/" and
    // later requests do not take the detour again.
    EXPECT_EQ(manager.getServiceUrl(), server.url("/svc/"));
}

// The Content-Type decides where a body goes. XML becomes text in body; image/png and also
// text/plain stay bytes in rawBody; an answer without a type is read as text. The status plays no
// part in this, as the 404 case shows.
TEST_F(HttpRequestManagerTest, ExecuteResolvesTheLineAndKeepsNonTextBodiesAsBytes) {
    RawServer server([](const std::string& request) -> std::optional<std::string> {
        // head is the status text and may carry header lines behind it, joined by CRLF.
        // Content-Length is computed from the body, so a body with zero bytes gets its true
        // length.
        const auto answer = [](const std::string& head, const std::string& body) {
            return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body;
        };
        if (request.starts_with("GET /svc ")) return answer("200 OK", "");
        if (request.starts_with("GET /svc/$metadata ")) {
            return answer("200 OK\r\ncontent-type: application/xml", "<edmx/>");
        }
        if (request.starts_with("GET /svc/Photo ")) {
            // The explicit length of 6 keeps the zero inside the picture bytes; built from the
            // literal alone, the string would end after "PNG".
            return answer("200 OK\r\nContent-Type: image/png", std::string("\x89PNG\0\x01", 6));
        }
        if (request.starts_with("GET /svc/Plain ")) {
            return answer("200 OK\r\nContent-Type: text/plain", "plain");
        }
        if (request.starts_with("GET /svc/Bare ")) return answer("404 Not Found", "<error/>");
        if (request.starts_with("PUT /svc/Raw ")) {
            return answer("204 No Content\r\nX-Echo: " + std::to_string(request.size()), "");
        }
        return answer("500 Unexpected", "");
    });
    auto manager = connectTo(server.url("/svc"));

    struct Case {
        std::u16string line;
        int32_t status;
        std::u16string body;
        // Without a value the body is expected as text in `body`; with one, as these exact bytes.
        std::optional<std::string> raw;
        std::u16string contentType;
    } cases[] = {
        {u"GET $metadata", 200, u"<edmx/>", std::nullopt, u"application/xml"},
        {u"GET Photo", 200, u"", std::string("\x89PNG\0\x01", 6), u"image/png"},
        {u"GET Plain", 200, u"", std::string("plain"), u"text/plain"},
        {u"GET   Bare", 404, u"<error/>", std::nullopt, u""},
    };
    for (const auto& c : cases) {
        HttpResponse response;
        // The line is resolved against the root: "GET Photo" reaches the server as "GET
        // /svc/Photo". Extra blanks behind the method, as in "GET   Bare", are skipped.
        manager->execute({c.line, {}, u"", std::nullopt}, response);
        EXPECT_EQ(response.status, c.status) << u8(c.line);
        EXPECT_EQ(response.body, c.body) << u8(c.line);
        EXPECT_EQ(response.rawBody, c.raw) << u8(c.line);
        // A missing Content-Type is entered empty; the lookup does not mind the case.
        const std::u16string* type = findHeader(response.headers, u"Content-Type");
        ASSERT_NE(type, nullptr) << u8(c.line);
        EXPECT_EQ(*type, c.contentType);
        // The connection's "$status" entry has moved into response.status and must not remain
        // among the real headers.
        EXPECT_EQ(response.headers.count(u"$status"), 0u);
        // Asked for, a text body comes as the bytes received, marked as text; bytes stay bytes.
        HttpRequest asBytes{c.line, {}, u"", std::nullopt};
        asBytes.textAsBytes = true;
        HttpResponse kept;
        manager->execute(asBytes, kept);
        EXPECT_EQ(kept.body, u"") << u8(c.line);
        // For a text answer the bytes are the UTF-8 form of what body held before. For the others
        // nothing changes, and rawIsText tells the two apart.
        EXPECT_EQ(kept.rawBody, c.raw ? c.raw : toUtf8(c.body)) << u8(c.line);
        EXPECT_EQ(kept.rawIsText, !c.raw) << u8(c.line);
    }

    // A raw body goes unchanged and wins over the text body.
    HttpRequest put{
        u"PUT Raw", {{u"Content-Type", u"image/png"}}, u"ignored", std::string("\0\xFF\x01", 3)};
    HttpResponse response;
    manager->execute(put, response);
    EXPECT_EQ(response.status, 204);
    const std::string sent = server.requests().back();
    // The ending is 7 bytes long: four for the blank line that closes the head and three of body.
    // Content-Length is 3, not 7 as it would be for "ignored".
    EXPECT_TRUE(sent.ends_with(std::string("\r\n\r\n\0\xFF\x01", 7)));
    EXPECT_NE(sent.find("Content-Length: 3\r\n"), std::string::npos);
}

// The charset is given once, at connect, and then applies to bodies in both directions.
TEST_F(HttpRequestManagerTest, Utf16BodiesTravelAsTheirCodeUnits) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/svc/?)", [](auto&, auto& res) { res.set_content("", "application/xml"); });
        s.Post(R"(/svc/Echo/?)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/xml");
        });
    });
    auto manager = connectTo(server.url("/svc"), BatchUriForm::Absolute, Charset::Utf16);
    HttpResponse response;
    manager->execute({u"POST Echo", {}, u"<\u00E9\u20AC/>", std::nullopt}, response);
    // Five characters make 10 bytes, the low byte of each first: U+20AC goes out as AC 20. No
    // byte-order mark is put in front.
    EXPECT_EQ(server.received().back().body, std::string("<\0\xE9\0\xAC\x20/\0>\0", 10));
    EXPECT_EQ(response.body, u"<\u00E9\u20AC/>");
    // Bytes marked as text are UTF-8, so a UTF-16 answer is decoded even when bytes are asked for.
    HttpRequest asBytes{u"POST Echo", {}, u"<\u00E9/>", std::nullopt};
    asBytes.textAsBytes = true;
    HttpResponse decoded;
    manager->execute(asBytes, decoded);
    EXPECT_EQ(decoded.body, u"<\u00E9/>");
    // The request for bytes is overruled here, so a caller that sets textAsBytes still has to
    // check rawBody before it reads it.
    EXPECT_FALSE(decoded.rawBody);
}

// Stored files give the batch body expected for each form of request address. The answer has a
// multipart part inside the outer one: cs1 holds the answers to the two changes, and the read
// follows on the outer level. All three come back in one flat list, in the order of the requests.
TEST_F(HttpRequestManagerTest, BatchGoesOutAsTheGoldenBytesAndItsAnswerIsSplit) {
    const std::string goldenRelative = sharedFile("golden/batch-mixed-relative.txt");
    const std::string goldenAbsolute = sharedFile("golden/batch-mixed-absolute.txt");
    if (goldenRelative.empty() || goldenAbsolute.empty()) GTEST_SKIP() << "shared folder absent";

    // The answer as the CAP peer writes it: lower-case header name, a quoted boundary with a
    // further parameter, CRLF line ends.
    const std::string answer =
        "--resp\r\nContent-Type: multipart/mixed; boundary=cs1\r\n\r\n"
        "--cs1\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n<entry/>\r\n"
        "--cs1\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n\r\n"
        "--cs1--\r\n"
        "--resp\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n"
        "Content-Type: application/atom+xml\r\n\r\n<feed/>\r\n--resp--\r\n";
    LoopbackServer server([&](httplib::Server& s) {
        s.Get(R"(/svc/?)", [](auto&, auto& res) { res.set_content("", "application/xml"); });
        // "$" is escaped because the route is a regular expression, in which it would mean the end
        // of the text.
        s.Post(R"(/svc/\$batch)", [&](auto&, httplib::Response& res) {
            res.status = 202;
            res.set_header("content-type", "multipart/mixed; boundary=\"resp\"; charset=utf-8");
            // The body is set directly, since set_content would also write a Content-Type and the
            // lower-case one above is the point of the test.
            res.body = answer;
        });
    });

    const std::u16string accept = u"application/atom+xml,application/xml";
    // The compiled entry, exactly as the golden file carries it.
    const size_t entryStart = goldenRelative.find("<?xml");
    // The entry runs from the XML declaration up to the line break before the next changeset
    // delimiter. That break belongs to the delimiter and is not part of the entry.
    const std::u16string entry = fromUtf8(goldenRelative.substr(
        entryStart, goldenRelative.find("\r\n--changeset", entryStart) - entryStart));
    // Guards the Content-length of 492 written by hand in the request below. If the stored file
    // changes, this fails first and names the cause.
    ASSERT_EQ(toUtf8(entry).size(), 492u);
    const std::vector<HttpRequest> requests = {
        {u"PUT Products(1)",
         {{u"Accept", accept},
          {u"Content-ID", u"1"},
          {u"Content-Type", u"application/atom+xml;type=entry"},
          {u"Content-length", u"492"}},
         entry,
         std::nullopt},
        {u"DELETE Products(0)",
         {{u"Accept", accept}, {u"Content-ID", u"2"}, {u"If-Match", u"*"}},
         u"",
         std::nullopt},
        {u"GET Products?%24top=2", {{u"Accept", accept}, {u"Content-ID", u"3"}}, u"", std::nullopt},
    };

    for (auto form : {BatchUriForm::Relative, BatchUriForm::Absolute}) {
        auto manager = connectTo(server.url("/svc"), form);
        std::vector<HttpResponse> responses;
        HttpResponse outer;
        manager->executeBatch(requests, responses,
                              {{u"DataServiceVersion", u"2.0"}, {u"Accept", accept}}, outer);

        const Received sent = server.received().back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/svc/$batch");
        EXPECT_EQ(sent.header("Content-Type"), BatchContentType);
        EXPECT_EQ(sent.header("DataServiceVersion"), "2.0");
        // The relative file can be compared as it is. The absolute one names a fixed host in its
        // request lines, which is exchanged for the root of the server running now.
        const std::string expected =
            form == BatchUriForm::Relative
                ? goldenRelative
                : replaced(goldenAbsolute, "http://example.test:80/svc/", u8(server.url("/svc/")));
        EXPECT_EQ(sent.body, expected);

        ASSERT_EQ(responses.size(), 3u);
        EXPECT_EQ(responses[0].status, 200);
        EXPECT_EQ(partText(responses[0]), u"<entry/>");
        EXPECT_EQ(responses[1].status, 204);
        EXPECT_EQ(responses[2].status, 200);
        EXPECT_EQ(partText(responses[2]), u"<feed/>");
        EXPECT_EQ(outer.status, 202);
        // The server wrote the name as "content-type"; the lookup finds it all the same.
        EXPECT_NE(findHeader(outer.headers, u"Content-Type"), nullptr);
        EXPECT_EQ(outer.body, u"");  // the parts carry the answer
    }
}

// Compares the whole POST as raw bytes, head included. The answer uses bare LF as line ends, so
// splitting must not depend on CRLF.
TEST_F(HttpRequestManagerTest, BatchPostOnTheWireAndALowerCaseAnswerHeader) {
    const std::string answer =
        "--b1\nContent-Type: application/http\n\nHTTP/1.1 200 OK\n\n<feed/>\n--b1--\n";
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
        if (request.starts_with("GET /svc ")) {
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
        return "HTTP/1.1 202 Accepted\r\ncontent-type: multipart/mixed;boundary=b1\r\n"
               "Content-Length: " +
               std::to_string(answer.size()) + "\r\n\r\n" + answer;
    });
    auto manager = connectTo(server.url("/svc"), BatchUriForm::Relative);
    std::vector<HttpResponse> responses;
    HttpResponse outer;
    // The two extra headers are given in the opposite order to the one expected below. HeaderMap
    // sorts by name, so "DataServiceVersion" goes first.
    manager->executeBatch({{u"GET Products", {}, u"", std::nullopt}}, responses,
                          {{u"MaxDataServiceVersion", u"3.0"}, {u"DataServiceVersion", u"2.0"}},
                          outer);
    // The request line is followed by a blank line that ends its headers, and there is no body.
    // The line break before the closing delimiter belongs to that delimiter.
    const std::string body =
        "--batch_36522ad7-fc75-4b56-8c71-56071383e77b\r\n"
        "Content-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
        "GET Products HTTP/1.1\r\n\r\n"
        "\r\n--batch_36522ad7-fc75-4b56-8c71-56071383e77b--\r\n";
    // Extra headers in map order, then the batch Content-Type.
    const std::string expected =
        "POST /svc/$batch HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
        "\r\nUser-Agent: Korvath WinHttp\r\n"
        "DataServiceVersion: 2.0\r\nMaxDataServiceVersion: 3.0\r\n"
        "Content-Type: " +
        BatchContentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The first request is the GET from connect and the second the batch.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(comparableRequest(server.requests()[1]), comparableRequest(expected));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(partText(responses[0]), u"<feed/>");
    EXPECT_EQ(outer.status, 202);
}

// Each part of a batch answer is decoded on its own: one in UTF-16 with its byte-order mark
// reads as UTF-16, a zero byte in one cuts only that one, and UTF-8 text stays UTF-8.
TEST_F(HttpRequestManagerTest, BatchPartsAreDecodedEachOnItsOwn) {
    using namespace std::string_literals;
    // Takes a std::string so that zero bytes in a body survive. The "s" suffix on the literals
    // below keeps their full length, where a plain literal would be cut at the first zero.
    auto part = [](const std::string& body) {
        return "--b1\r\nContent-Type: application/http\r\n\r\nHTTP/1.1 200 OK\r\n\r\n" + body +
               "\r\n";
    };
    // The first body starts with the mark FF FE and continues in pairs, low byte first: 3C 00, E9
    // 00, 2F 00, 3E 00, which reads as an accented letter between "<" and "/>". The other two have
    // no mark and are read as UTF-8.
    const std::string answer = part("\xFF\xFE<\0\xE9\0/\0>\0"s) + part("cut\0off"s) +
                               part("<caf\xC3\xA9/>") + "--b1--\r\n";
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
        if (request.starts_with("GET /svc ")) {
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
        return "HTTP/1.1 202 Accepted\r\nContent-Type: multipart/mixed; boundary=b1\r\n"
               "Content-Length: " +
               std::to_string(answer.size()) + "\r\n\r\n" + answer;
    });
    auto manager = connectTo(server.url("/svc"));
    std::vector<HttpResponse> responses;
    HttpResponse outer;
    manager->executeBatch({{u"GET A", {}, u"", std::nullopt},
                           {u"GET B", {}, u"", std::nullopt},
                           {u"GET C", {}, u"", std::nullopt}},
                          responses, {}, outer);
    // Each part keeps exactly its own bytes, which read as the text of that part alone.
    ASSERT_EQ(responses.size(), 3u);
    // The bytes keep the mark and what follows a zero; only decoding drops them. The second part
    // holds all 7 bytes although its text is "cut".
    EXPECT_EQ(responses[0].rawBody, "\xFF\xFE<\0\xE9\0/\0>\0"s);
    EXPECT_EQ(responses[1].rawBody, "cut\0off"s);
    EXPECT_EQ(partText(responses[0]), u"<\u00E9/>");
    EXPECT_EQ(partText(responses[1]), u"cut");
    EXPECT_EQ(partText(responses[2]), u"<caf\u00E9/>");
}

// A refusal is no exception. The answer is not multipart, so there are no parts to split, and the
// caller has to look at the outer status and body to learn why.
TEST_F(HttpRequestManagerTest, RefusedBatchHandsTheOuterAnswerBack) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/svc/?)", [](auto&, auto& res) { res.set_content("", "application/xml"); });
        s.Post(R"(/svc/\$batch)", [](auto&, auto& res) {
            res.status = 401;
            res.set_content("<error><message>denied</message></error>", "application/xml");
        });
    });
    auto manager = connectTo(server.url("/svc"));
    std::vector<HttpResponse> responses;
    HttpResponse outer;
    manager->executeBatch({{u"GET A", {}, u"", std::nullopt}}, responses, {}, outer);
    EXPECT_TRUE(responses.empty());
    EXPECT_EQ(outer.status, 401);
    EXPECT_EQ(outer.body, u"<error><message>denied</message></error>");

    // An empty batch still goes out, with an empty body.
    manager->executeBatch({}, responses, {}, outer);
    EXPECT_EQ(server.received().back().body, "");
    EXPECT_EQ(server.received().back().header("Content-Length"), "0");
}

// Request lines and header values are checked before the body is put together. A break in them
// would let one entry pass as several: the second case would put a whole further request into the
// batch.
TEST_F(HttpRequestManagerTest, LineBreaksAreRefusedBeforeAnythingIsSent) {
    LoopbackServer server([](httplib::Server& s) {
        s.Get(R"(/svc/?)", [](auto&, auto& res) { res.set_content("", "application/xml"); });
    });
    auto manager = connectTo(server.url("/svc"));
    // connect has already sent its GET, so the count starts from here and must be unchanged at the
    // end.
    const size_t before = server.received().size();
    const auto refused = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Exception& e) {
            // Only this message counts as a refusal. A different error, or none, gives false and
            // fails the check.
            return e.message == Wire::LineBreakInRequest;
        }
        return false;
    };
    std::vector<HttpResponse> responses;
    HttpResponse outer;
    EXPECT_TRUE(refused([&] {
        manager->executeBatch({{u"GET A", {}, u"", std::nullopt}}, responses,
                              {{u"X-Info", u"a\r\nX-Evil: 1"}}, outer);
    }));
    EXPECT_TRUE(refused([&] {
        manager->executeBatch({{u"GET A HTTP/1.1\r\nHost: x\r\n\r\nGET B", {}, u"", std::nullopt}},
                              responses, {}, outer);
    }));
    EXPECT_TRUE(refused([&] {
        HttpResponse response;
        manager->execute({u"GET A\nB", {}, u"", std::nullopt}, response);
    }));
    EXPECT_EQ(server.received().size(), before);
}

// A connection takes a body's length in 32 bits: every request body the manager sends goes
// through this check, so one of 4 GiB or more is refused before anything goes out instead of
// being sent cut to the low bits of its length.
TEST(RequestBodyLength, BodiesBeyondThirtyTwoBitsAreRefusedNotCut) {
    constexpr size_t Most = std::numeric_limits<uint32_t>::max();
    for (size_t fits : {size_t{0}, size_t{1}, Most}) EXPECT_EQ(requestBodyLength(fits), fits);
    for (size_t beyond : {Most + 1, Most + 2, std::numeric_limits<size_t>::max()}) {
        try {
            requestBodyLength(beyond);
            ADD_FAILURE() << beyond << " bytes were given a length";
        } catch (const Exception& e) {
            EXPECT_EQ(e.message, Wire::RequestTooLarge) << beyond;
        }
    }
}

// Set-Cookie of any shape: the cookie rule keeps what it can, and exactly that.
TEST_F(HttpRequestManagerTest, SetCookieOfAnyShape) {
    // CR and LF are left out because they would end the header line, and zero because the text
    // would stop there.
    std::string binary;
    for (int i = 1; i < 256; ++i) {
        if (i != '\r' && i != '\n') binary += static_cast<char>(i);
    }
    // In the bytes 1 to 255 the first ";" comes before the first "=": the rest after the ";"
    // is one pair, named "<", and each byte above 0x7F in it reads as U+FFFD.
    std::u16string binaryValue;
    // Runs from ">", the character after "=", to 0x7F, which is 66 characters. The 128 bytes above
    // follow in rising order, so no lead byte is followed by a continuation byte; none of them
    // forms a valid UTF-8 sequence and each is replaced on its own.
    for (char16_t c = u'>'; c < 0x80; ++c) binaryValue += c;
    binaryValue.append(128, u'\uFFFD');
    // A pair needs a name and a value: "a", "a=" and "=v" give no cookie. The value may hold
    // further "=" signs, as in "a=b=c". Of two Set-Cookie lines just the last is used, because the
    // header map keeps one value for a name.
    struct Case {
        std::string header;  // the Set-Cookie lines of the answer
        HeaderMap cookies;
    } cases[] = {
        {"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", {{u"b", u"2"}}},
        {"Set-Cookie:\r\n", {}},
        {"Set-Cookie: \r\n", {}},
        {"Set-Cookie: =\r\n", {}},
        {"Set-Cookie: ;;;\r\n", {}},
        {"Set-Cookie: a\r\n", {}},
        {"Set-Cookie: a=\r\n", {}},
        {"Set-Cookie: =v; x=1\r\n", {{u" x", u"1"}}},  // "=v" strips to one piece
        {"Set-Cookie: a=b=c; d\r\n", {{u"a", u"b=c"}}},
        {"Set-Cookie: k=" + std::string(64 * 1024, 'v') + "\r\n",
         {{u"k", std::u16string(64 * 1024, u'v')}}},
        {"Set-Cookie: " + binary + "\r\n", {{u"<", binaryValue}}},
    };
    // Shared with the server's function, which answers with the case the loop has reached. The
    // loop changes it only between two requests.
    size_t next = 0;
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
        if (request.starts_with("GET /svc "))
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        return "HTTP/1.1 200 OK\r\n" + cases[next].header + "Content-Length: 0\r\n\r\n";
    });
    auto manager = connectTo(server.url("/svc"));
    for (next = 0; next < std::size(cases); ++next) {
        // Wine 8's WinHTTP cuts every answer header line at 1460 characters.
        if (TestConnection::remote() && cases[next].header.size() > 1460) continue;
        // Empties the cookies first, so what is compared below comes from the answer of this case
        // alone.
        manager->setCookies({});
        HttpResponse response;
        manager->execute({u"GET X", {}, u"", std::nullopt}, response);
        EXPECT_EQ(response.status, 200) << next;
        HeaderMap cookies;
        manager->getCookies(cookies);
        EXPECT_EQ(cookies, cases[next].cookies) << next;
    }
}

// A change sent on its own (a media stream, a change of a service without $batch, a tunnelled
// one) is never resent by the transport, and when its answer does not come the error says it
// may have been applied; a read is not flagged.
TEST_F(HttpRequestManagerTest, AChangeOutsideABatchIsSentOnceAndFlaggedWhenItsAnswerIsLost) {
    // The root is answered so that connect works. All else gets an empty string, which closes the
    // connection after the request was received: the client cannot know whether it was carried
    // out.
    RawServer server([](const std::string& request) -> std::optional<std::string> {
        if (request.starts_with("GET /svc "))
            return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        return std::string();  // the connection closes without an answer
    });
    auto manager = connectTo(server.url("/svc"));
    // The flag is the expected mayHaveBeenApplied: true for PUT, DELETE and POST, false for GET,
    // which changes nothing on the server.
    for (const auto& [line, applied] :
         {std::pair{u"PUT Products(1)", true}, std::pair{u"DELETE Products(1)", true},
          std::pair{u"POST Products", true}, std::pair{u"GET Products(1)", false}}) {
        SCOPED_TRACE(u8(line));
        const size_t before = server.requests().size();
        HttpResponse response;
        try {
            manager->execute({line, {}, u"<entry/>", std::nullopt}, response);
            // Without this line a call that returned normally would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << "no error for a lost answer";
        } catch (const Exception& error) {
            EXPECT_EQ(error.mayHaveBeenApplied, applied);
        }
        if (applied) {
            // Exactly one more request arrived. A silent second attempt could apply the change
            // twice, for example create two products. The read is not counted, as repeating it
            // applies nothing.
            EXPECT_EQ(server.requests().size(), before + 1);
        }
    }
}

}  // namespace
}  // namespace OData
