// Malformed and hostile input: every request gets a 4xx with an OData error document, the
// service keeps answering and the data stays as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Http.h"
#include "SampleServiceProcess.h"

namespace SampleTest {

using KorvathTest::SampleServiceProcess;
namespace {

// raw sends bytes as they are and reads one answer. It sets no time limit of its own: a request
// the service cannot complete (a body shorter than its length) is answered when the service's
// read timeout ends it, and what the test checks is that answer, not how long it took.
std::string raw(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An empty answer stands for "no connection". statusOf turns it into 0, so the caller's status
    // check fails with the name of the case instead of throwing.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    // send may take only part of a long request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL matters because the service can refuse and close before it has read everything:
    // without it the SIGPIPE would end the whole test program. A failed send only leaves the loop,
    // since an answer may already be waiting to be read.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Read one answer: the head, then as many bytes as its Content-Length names. (A half-closed
    // socket would make the server drop the request, so the connection stays open.)
    std::string out;
    char buf[8192];
    // The loop also ends when the peer closes (0) or the read fails (negative), and whatever
    // arrived until then is returned.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));
        // The search runs over all the bytes gathered so far, because the blank line that ends the
        // head can be split between two reads.
        const auto head = out.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        const auto length = out.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits. A match behind the head belongs to the body and counts as no length, which means
        // 0. Example: with the head ending at offset 80 and a length of 120, reading stops at 80 +
        // 4 + 120 = 204 bytes. Without this count the loop would wait on a connection that the
        // service may keep open.
        const std::size_t want =
            length == std::string::npos || length > head ? 0 : std::stoul(out.substr(length + 16));
        if (out.size() >= head + 4 + want) break;
    }
    close(fd);
    return out;
}

// The prefix "HTTP/1.1 " takes 9 characters and the code 3 more, hence the minimum of 12:
// "HTTP/1.1 404 Not Found" gives 404. A shorter or different start gives 0, which lies outside
// every range the tests accept.
int statusOf(const std::string& answer) {
    if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Demands well-formed XML whose root is m:error with exactly one code and one message. An empty
// body, plain text or a document with a repeated code therefore fails.
bool hasErrorDocument(const std::string& body) {
    Xml x(body);
    return x.ok() && x.count("/m:error/m:code") == 1 && x.count("/m:error/m:message") == 1;
}

// Gives each test its own service process and compares the data before and after it. A test that
// uses this fixture may send only requests that are refused or that read, because a successful
// write fails it in TearDown.
class Malformed : public ::testing::Test {
protected:
    // The order is fixed: the client needs the port of the running service, and the snapshot needs
    // the client.
    void SetUp() override {
        service_ = std::make_unique<SampleServiceProcess>();
        http_ = std::make_unique<Http>(service_->port());
        before_ = snapshot();
    }
    // The snapshot comes first because it still needs the service and the client. The exit status
    // is checked last, so a process that crashed after its final answer is noticed too.
    void TearDown() override {
        EXPECT_EQ(snapshot(), before_) << "the data changed";
        http_.reset();
        EXPECT_EQ(service_->stop(), 0) << "the service did not survive";
    }

    // snapshot: every set's entries without the <updated> stamps.
    std::string snapshot() {
        std::string all;
        // Only these four sets are compared; a change in a set that is not named here does not
        // show up in TearDown.
        for (const char* set : {"Categories", "Products", "Suppliers", "Pictures"}) {
            std::string s = http_->get(std::string("/svc/") + set).body;
            // Each pass removes one element, so the search can start at the front again and ends
            // when no start tag is left. 10 is the length of "</updated>": with the start tag at
            // 100 and the end tag at 129, 29 + 10 = 39 characters go.
            for (std::size_t at; (at = s.find("<updated>")) != std::string::npos;)
                s.erase(at, s.find("</updated>") - at + 10);
            all += s;
        }
        return all;
    }

    std::unique_ptr<SampleServiceProcess> service_;
    std::unique_ptr<Http> http_;
    // Filled at the end of SetUp, before the test has sent anything, and compared in TearDown.
    std::string before_;
};

TEST_F(Malformed, BrokenRequestLinesAndHeadersGetAnErrorDocument) {
    const std::string longUri(10000, 'a');
    const std::string hugeHeader(20000, 'h');
    // The field what labels failures and also picks out the "evil host" case in the loop below, so
    // renaming that case changes how it is checked. "short body" promises 100 bytes and sends 6.
    // "nul in path" passes an explicit length because a plain C string would end at the \0; sizeof
    // counts the closing terminator as well, hence the - 1.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"garbage", "GARBAGE\r\n\r\n"},
        {"no version", "GET /svc/\r\n\r\n"},
        {"MERGE on the wire",
         "MERGE /svc/Products(1) HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab"},
        {"long URI", "GET /svc/" + longUri + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"long header", "GET /svc/ HTTP/1.1\r\nHost: x\r\nX-Big: " + hugeHeader + "\r\n\r\n"},
        {"bad percent", "GET /svc/Products%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"bad length", "POST /svc/Products HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n"},
        {"short body",
         "PUT /svc/Products(1) HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<entry"},
        {"nul in path", std::string("GET /svc/Prod\0ucts HTTP/1.1\r\nHost: x\r\n\r\n",
                                    sizeof "GET /svc/Prod\0ucts HTTP/1.1\r\nHost: x\r\n\r\n" - 1)},
        {"evil host", "GET /svc/ HTTP/1.1\r\nHost: a\"><x>\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const std::string answer = raw(service_->port(), c.bytes);
        const int status = statusOf(answer);
        // The body is what follows the blank line. The npos check is needed because npos + 4 wraps
        // around to 3, which would take part of the status line for the body; substr at
        // answer.size() gives an empty string instead.
        const std::string body = answer.substr(answer.find("\r\n\r\n") == std::string::npos
                                                   ? answer.size()
                                                   : answer.find("\r\n\r\n") + 4);
        // This request is well formed, so it is answered with 200 and skips the 4xx checks. What
        // counts is that the quote and brackets of the Host header do not come back as live markup
        // in the document.
        if (std::string(c.what) == "evil host") {
            EXPECT_EQ(status, 200);
            EXPECT_EQ(body.find("\"><x>"), std::string::npos)
                << "a Host header reaches the documents unchecked";
            continue;
        }
        // EXPECT rather than ASSERT lets the remaining cases run after a failure. A missing or
        // unreadable answer arrives here as 0 and fails this line.
        EXPECT_GE(status, 400) << c.what << "\n" << answer.substr(0, 300);
        EXPECT_LT(status, 500) << c.what;
        EXPECT_TRUE(hasErrorDocument(body)) << c.what << "\n" << body;
    }
}

TEST_F(Malformed, BadQueriesAndPathsAnswer4xxWithAnErrorDocument) {
    // The filter is valid apart from its depth, so a refusal can only come from the nesting. The
    // URI has 22 + 6004 characters; if it grew past a length limit, the test would check that
    // limit and not the depth.
    const std::string deep = std::string(3000, '(') + "true" + std::string(3000, ')');
    // Each path breaks one rule. Some sit just over an edge: 2147483648 is one more than an Int32
    // holds, 9223372036854775807 is the largest Int64 and is used as a factor, 2020-02-30 has the
    // form of a date but is none, and %FF%FE decodes to bytes that are not UTF-8. Others are well
    // formed but wrongly typed, such as comparing Name with 5 or using Rating alone as a
    // condition.
    const char* paths[] = {
        "/svc/Nope",
        "/svc/Products(abc)",
        "/svc/Products(1",
        "/svc/Products(2147483648)",
        "/svc/Products(+1)",
        "/svc/Products(1)/Nope",
        "/svc/Products(1)/Name/Nope",
        "/svc/Products/Name",
        "/svc/Products(1)/$links",
        "/svc/Products(1)/$value",
        "/svc/Products//x",
        "/svc/$metadata/x",
        "/svc/Products?$top=-1",
        "/svc/Products?$top=abc",
        "/svc/Products?$skip=99999999999",
        "/svc/Products?$bogus=1",
        "/svc/Products?$top=1&$top=2",
        "/svc/Products?$inlinecount=some",
        "/svc/Products?$format=json",
        "/svc/Products?$filter=",
        "/svc/Products?$filter=Name%20eq",
        "/svc/Products?$filter=Name%20eq%20'open",
        "/svc/Products?$filter=Name%20eq%205",
        "/svc/Products?$filter=Rating%20add%20'x'%20eq%201",
        "/svc/Products?$filter=Nope%20eq%201",
        "/svc/Products?$filter=substringof(Name)",
        "/svc/Products?$filter=frobnicate(Name)",
        "/svc/Products?$filter=Rating",
        "/svc/Products?$filter=Rating%20div%200%20eq%201",
        "/svc/Products?$filter=Barcode%20mul%209223372036854775807L%20gt%200",
        "/svc/Products?$filter=datetime'2020-02-30T00:00'%20eq%20ReleaseDate",
        "/svc/Products?$filter=Products/Name%20eq%20'x'",
        "/svc/Categories?$filter=Products/Name%20eq%20'x'",
        "/svc/Products?$orderby=Nope",
        "/svc/Products?$orderby=Supplier/Address",
        "/svc/Products?$select=Nope",
        "/svc/Products?$expand=Nope",
        "/svc/Products?$skiptoken=1,2,3",
        "/svc/Products?$skiptoken='x",
        "/svc/Products(1)?$top=1",
        "/svc/Products(1)/Name?$select=Name",
        "/svc/Products?$filter=%FF%FE",
    };
    for (const char* p : paths) {
        Reply r = http_->get(p);
        EXPECT_GE(r.status, 400) << p;
        EXPECT_LT(r.status, 500) << p << "\n" << r.body;
        EXPECT_TRUE(hasErrorDocument(r.body)) << p << "\n" << r.body;
    }
    Reply nested = http_->get("/svc/Products?$filter=" + deep);
    EXPECT_EQ(nested.status, 400) << "deep nesting must be refused, not recursed into";
    EXPECT_TRUE(hasErrorDocument(nested.body));
    // The path is valid on its own, so these two refusals come from the version headers: one names
    // a version that is too high, the other is not a version at all.
    EXPECT_EQ(http_->get("/svc/Products", {{"DataServiceVersion", "9.0"}}).status, 400);
    EXPECT_EQ(http_->get("/svc/Products", {{"MaxDataServiceVersion", "x"}}).status, 400);
}

TEST_F(Malformed, BadEntriesAndLinkDocumentsChangeNothing) {
    // Binds the default, d and m prefixes, so that a body is refused for the defect it was written
    // for and not for an undeclared prefix.
    const std::string ns =
        std::string(" xmlns=\"") + kAtom + "\" xmlns:d=\"" + kData + "\" xmlns:m=\"" + kMeta + "\"";
    // 5000 nested start tags that are never closed, which tries the depth a reader accepts as well
    // as the missing end tags.
    std::string deepXml;
    for (int i = 0; i < 5000; ++i) deepXml += "<d:x>";
    // The bodies go from no XML at all, through XML that is not well formed or carries a document
    // type, to well-formed entries with wrong content. The entity case expands to only 8 * 10 = 80
    // characters, so it cannot be refused for its size. &#1; is a character that XML 1.0 forbids
    // even as a reference. The link cases name a missing row, a row of another set and a foreign
    // service root.
    const std::string bodies[] = {
        "",
        "not xml",
        "<entry" + ns + "><content><m:properties><d:Name>x</d:Name>",
        "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><entry" +
            ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Name>&b;</d:Name></m:properties></content></"
            "entry>",
        "<!DOCTYPE e SYSTEM \"file:///etc/passwd\"><entry" + ns + "/>",
        "<feed" + ns + "/>",
        "<entry" + ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Name>x&#1;</d:Name></m:properties></"
            "content></entry>",
        "<entry" + ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Name>\xff\xfe</d:Name></m:properties></"
            "content></entry>",
        "<entry" + ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Name><d:x/></d:Name></m:properties></"
            "content></entry>",
        "<entry" + ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Name>a</d:Name><d:Name>b</d:Name></"
            "m:properties></content></entry>",
        "<entry" + ns +
            "><category term=\"SampleModel.Category\" "
            "scheme=\"http://schemas.microsoft.com/ado/2007/08/dataservices/scheme\"/></entry>",
        "<entry" + ns +
            "><link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Category\" "
            "href=\"Categories(999)\"/></entry>",
        "<entry" + ns +
            "><link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Category\" "
            "href=\"Suppliers(1)\"/></entry>",
        "<entry" + ns +
            "><link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/Category\" "
            "href=\"http://elsewhere/x/Categories(1)\"/></entry>",
        "<entry" + ns +
            "><content "
            "type=\"application/xml\"><m:properties><d:Supplier>1</d:Supplier></m:properties></"
            "content></entry>",
        "<entry" + ns + "><content type=\"application/xml\"><m:properties>" + deepXml +
            "</m:properties></content></entry>",
        "<entry" + ns +
            "><content type=\"application/xml\"><m:properties><d:Name "
            "m:null=\"maybe\">x</d:Name></m:properties></content></entry>",
    };
    for (const auto& b : bodies) {
        // Creating and updating are both tried with each body. POST addresses the set, while PUT
        // and PATCH need an existing row, or a 404 for the row would hide how the body is judged.
        for (const char* method : {"POST", "PUT", "PATCH"}) {
            const std::string path =
                std::string(method) == "POST" ? "/svc/Products" : "/svc/Products(1)";
            Reply r = http_->send(method, path, b, "application/atom+xml");
            EXPECT_GE(r.status, 400) << method << " " << b.substr(0, 200);
            EXPECT_LT(r.status, 500) << method << " " << b.substr(0, 200) << "\n" << r.body;
            EXPECT_TRUE(hasErrorDocument(r.body)) << b.substr(0, 200);
        }
        // The same bodies serve as link documents. Those that are well-formed entries must fail
        // here too, because an entry is not a link document.
        Reply link = http_->send("PUT", "/svc/Products(1)/$links/Category", b, "application/xml");
        EXPECT_GE(link.status, 400);
        EXPECT_LT(link.status, 500);
    }
    // The JSON is well formed, so the exact 415 shows that the media type was the reason.
    EXPECT_EQ(http_->send("PUT", "/svc/Products(1)", "{\"Name\":1}", "application/json").status,
              415);
    // 17 MiB of 'x' is no XML either, so a general 4xx check would prove nothing about size. Only
    // the exact 413 shows that the length was the reason.
    const std::string huge(17 * 1024 * 1024, 'x');
    Reply tooBig = http_->send("POST", "/svc/Products", huge, "application/atom+xml");
    EXPECT_EQ(tooBig.status, 413);
}

TEST_F(Malformed, BadBatchesAreRefusedWholeOrPartByPart) {
    // A valid read without its delimiter, which each case adds. Because the part itself is in
    // order, a refusal comes from what is wrapped around it.
    const std::string getPart =
        "Content-Type: application/http\r\n\r\nGET Products(1) HTTP/1.1\r\n\r\n";
    // A status of 400 marks batches whose structure cannot be read, so nothing in them is answered
    // singly. 202 marks batches that can be read but hold a request that is not allowed; the
    // refusal is then inside the answer's part. In "long content length" the inner request claims
    // 999 bytes and has 4.
    struct Case {
        const char* what;
        std::string contentType, body;
        int status;  // of the outer answer
    } cases[] = {
        {"no boundary", "multipart/mixed", "--b\r\n" + getPart + "\r\n--b--", 400},
        {"not multipart", "application/xml", "<x/>", 400},
        {"no delimiter", "multipart/mixed; boundary=b", "hello", 400},
        {"no close", "multipart/mixed; boundary=b", "--b\r\n" + getPart, 400},
        {"not http", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b--", 400},
        {"no request line", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\n\r\n--b--", 400},
        {"bad version", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\nGET Products HTTP/9\r\n\r\n\r\n--b--", 400},
        {"bad header", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\nGET Products "
         "HTTP/1.1\r\nnocolon\r\n\r\n\r\n--b--",
         400},
        {"long content length", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: "
         "application/http\r\n\r\nPUT Products(1) HTTP/1.1\r\nContent-Length: "
         "999\r\n\r\n<x/>\r\n--c--\r\n--b--",
         400},
        {"nested change set", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: "
         "multipart/mixed; boundary=d\r\n\r\n--d--\r\n--c--\r\n--b--",
         400},
        {"GET in change set", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\n" + getPart +
             "\r\n--c--\r\n--b--",
         202},
        {"change outside", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\nDELETE Products(1) "
         "HTTP/1.1\r\n\r\n\r\n--b--",
         202},
        {"other root", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\nGET http://127.0.0.1:1/other/Products "
         "HTTP/1.1\r\n\r\n\r\n--b--",
         202},
        {"batch in batch", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: application/http\r\n\r\nGET $batch HTTP/1.1\r\n\r\n\r\n--b--", 202},
        {"unknown reference", "multipart/mixed; boundary=b",
         "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: "
         "application/http\r\n\r\nDELETE $7 HTTP/1.1\r\n\r\n\r\n--c--\r\n--b--",
         202},
    };
    for (const auto& c : cases) {
        Reply r = http_->send("POST", "/svc/$batch", c.body, c.contentType);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.body;
        // A refused batch has the error document as its whole body. An accepted one is multipart,
        // so the test looks for an inner status line of the 4xx class; the leading line break
        // keeps the match at the start of a line.
        if (c.status == 400)
            EXPECT_TRUE(hasErrorDocument(r.body)) << c.what;
        else
            EXPECT_NE(r.body.find("\r\nHTTP/1.1 4"), std::string::npos) << c.what << "\n" << r.body;
    }
    std::string many = "";
    // Every part is valid and the batch is properly closed, so the number of parts is the only
    // reason left for the 400.
    for (int i = 0; i < 1200; ++i) many += "--b\r\n" + getPart + "\r\n";
    EXPECT_EQ(
        http_->send("POST", "/svc/$batch", many + "--b--", "multipart/mixed; boundary=b").status,
        400);
    EXPECT_EQ(http_->get("/svc/$batch").status, 405);
}

// A chain of operators is parsed by a loop, not by recursion, so only its length bounds the
// tree the evaluator walks. Inside a batch no URI length limit stops a megabyte of it first.
TEST_F(Malformed, LongOperatorChainsInABatchAreRefusedAndTheServiceGoesOn) {
    // Appends whole links until the text has at least the given size, so it can end up to one link
    // longer and is never cut inside an operator.
    auto chain = [](const std::string& first, const std::string& link, size_t bytes) {
        std::string text = first;
        while (text.size() < bytes) text += link;
        return text;
    };
    // The outer answer is 202 in every case and partStatus is looked for inside it. The add chain
    // ends in "eq 0" to make it a condition, so that it is not refused for its type. The last case
    // guards against a limit that is too strict: 18 characters plus 26 per link reach 10400 after
    // 400 links, which makes 401 comparisons that must still work.
    struct Case {
        const char* what;
        std::string filter;
        const char* partStatus;
    } cases[] = {
        {"a megabyte of or", chain("ProductID%20eq%201", "%20or%20ProductID%20eq%201", 1 << 20),
         "HTTP/1.1 400"},
        {"a megabyte of add", chain("ProductID", "%20add%201", 1 << 20) + "%20eq%200",
         "HTTP/1.1 400"},
        {"four hundred keys", chain("ProductID%20eq%201", "%20or%20ProductID%20eq%202", 400 * 26),
         "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        const std::string body =
            "--b\r\nContent-Type: application/http\r\n\r\nGET Products?$filter=" + c.filter +
            " HTTP/1.1\r\n\r\n\r\n--b--";
        Reply r = http_->send("POST", "/svc/$batch", body, "multipart/mixed; boundary=b");
        EXPECT_EQ(r.status, 202) << c.what;
        EXPECT_NE(r.body.find(c.partStatus), std::string::npos) << c.what << "\n"
                                                                << r.body.substr(0, 400);
        if (std::string(c.partStatus) == "HTTP/1.1 400") {
            // hasErrorDocument needs one complete XML document, so the part headers and delimiters
            // around it are cut off. 10 is the length of "</m:error>". The ASSERT stands before
            // the substr because the arithmetic makes no sense with npos.
            const size_t start = r.body.find("<?xml"), end = r.body.rfind("</m:error>");
            ASSERT_NE(end, std::string::npos) << c.what;
            EXPECT_TRUE(hasErrorDocument(r.body.substr(start, end + 10 - start))) << c.what;
        }
        // A separate request after each case shows that the process is still there; a stack
        // overflow while parsing or evaluating would have ended it.
        EXPECT_EQ(http_->get("/svc/Products(1)").status, 200) << "after " << c.what;
    }
}

}  // namespace
}  // namespace SampleTest
