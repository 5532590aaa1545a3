// Every way a service can fail a $batch, seen from the host: the failure arrives as
// ODataException (or as the quiet result), a stalled answer as the timeout's error, pending
// changes stay when no answer arrived or the batch was refused as a whole, parts that were read
// are reported, and the same context serves the next request.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "FaultServer.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::Faults {
namespace {

constexpr int StallSeconds = 2;
// Over curl's speed window (about six seconds, the sent request counted), so that it is the
// stall timeout that ends a silent answer.
constexpr int TransferSeconds = 8;
constexpr uint64_t MaxResponseBytes = 16ull << 20;
// What the transport reports when the stall timeout ends a request.
constexpr const char* StallError = "http communication error";

enum class Outcome { Raises, Quiet };
enum class Pending { Kept, Emptied };
// Whether the error tells the host that the batch's changes may have been applied: the batch
// went out and no answer said what became of it.
enum class Applied { Maybe, No };

// The answer's status line and headers, and its body, apart.
std::string headOf(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n\r\n") + 4);
}
std::string bodyOf(const std::string& answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

// The answer with another body, its length made true again.
std::string withBody(const std::string& answer, const std::string& body) {
    std::string head = headOf(answer);
    const size_t value = head.find("Content-Length: ") + 16;
    head.replace(value, head.find("\r\n", value) - value, std::to_string(body.size()));
    return head + body;
}

std::string refusal(int status, bool withDocument) {
    const std::string body = withDocument ? FaultServer::ErrorDocument : "<html>no</html>";
    const std::string type = withDocument ? "application/xml" : "text/html";
    std::string s = "HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (status == 401) s += "WWW-Authenticate: Basic realm=\"svc\"\r\n";
    return s + "\r\n" + body;
}

// Streams `total` bytes of a plausible body without holding them.
void streamHuge(Peer& peer, uint64_t total, bool declareLength) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=b\r\n";
    head += declareLength ? "Content-Length: " + std::to_string(total) + "\r\n"
                          : "Connection: close\r\n";
    if (!peer.send(head + "\r\n--b\r\nContent-Type: application/http\r\n\r\n")) return;
    const std::string chunk(1 << 20, 'x');
    for (uint64_t sent = 0; sent < total && peer.send(chunk); sent += chunk.size()) {
    }
    peer.close();
}

struct FaultCase {
    const char* name;
    BatchFault fault;
    Outcome outcome;
    Pending pending;
    int status = 0;                 // the httpStatus the exception carries, when not 0
    const char* message = nullptr;  // a text the exception's message holds
    Applied applied = Applied::No;
    size_t sends = 1;  // how often the service receives the batch: the transport never resends
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<FaultCase> faultCases() {
    std::vector<FaultCase> cases;
    auto add = [&](FaultCase c) -> FaultCase& { return cases.emplace_back(std::move(c)); };
    // The service reads the batch and closes the (reused) connection without a word: libcurl
    // would send the batch again on a new one, and the changes would be applied twice.
    add({"CloseBeforeHeaders", [](Peer& p, const Request&, const std::string&) { p.close(); },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    add({"CloseInsideStatusLine",
         [](Peer& p, const Request&, const std::string&) {
             p.send("HTTP/1.1 20");
             p.close();
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    // The status arrives and the rest of the headers never does: an answer without a body or
    // boundary, refused with a message that names its status.
    add({"CloseDuringHeaders",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(a.substr(0, a.find("Content-Type") + 20));
             p.close();
         },
         Outcome::Raises, Pending::Kept, 0, "HTTP status 202"})
        .applied = Applied::Maybe;
    add({"CloseAfterHeaders",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(headOf(a));
             p.close();
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    add({"CloseDuringBody",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(a.substr(0, headOf(a).size() + bodyOf(a).size() / 2));
             p.close();
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    add({"CloseAfterBody",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(a);
             p.close();
         },
         Outcome::Quiet, Pending::Emptied});
    // Without a length the end of the connection is the end of the body, so a cut answer
    // reads as a whole one whose later parts are missing.
    add({"TruncatedWithoutLength",
         [](Peer& p, const Request&, const std::string& a) {
             std::string head = headOf(a);
             head.replace(
                 head.find("Content-Length"),
                 head.find("\r\n", head.find("Content-Length")) - head.find("Content-Length"),
                 "Connection: close");
             const std::string body = bodyOf(a);
             // Cut inside the last part's own headers: every part before it is whole.
             const size_t last = body.rfind("--batchresponse", body.size() - 30);
             p.send(head + body.substr(0, last + 40));
             p.close();
         },
         Outcome::Raises, Pending::Emptied});
    // Whole HTTP answers whose multipart body is not a whole success.
    add({"LastPartWithAnInterimStatus",
         [](Peer& p, const Request&, const std::string& a) {
             std::string body = bodyOf(a);
             const size_t status = body.rfind("HTTP/1.1 2");
             body.replace(status, body.find("\r\n", status) - status, "HTTP/1.1 100 Continue");
             p.send(withBody(a, body));
         },
         Outcome::Raises, Pending::Emptied, 100, "HTTP status 100"});
    add({"EndsAfterTheLastStatusLine",
         [](Peer& p, const Request&, const std::string& a) {
             const std::string body = bodyOf(a);
             const size_t status = body.rfind("HTTP/1.1 ");
             p.send(withBody(a, body.substr(0, body.find("\r\n", status) + 2)));
         },
         Outcome::Raises, Pending::Emptied, 0, nullptr});
    add({"GarbledAnswer",
         [](Peer& p, const Request&, const std::string& a) {
             const std::string body = "\x01\x02 this is no multipart body \xff\xfe\r\n--\r\n";
             std::string head = headOf(a);
             head.replace(head.find("Content-Length: ") + 16,
                          head.find("\r\n", head.find("Content-Length: ")) -
                              (head.find("Content-Length: ") + 16),
                          std::to_string(body.size()));
             p.send(head + body);
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    for (int status : {401, 403, 500, 503}) {
        for (bool document : {true, false}) {
            static std::vector<std::string> names;
            names.push_back("Status" + std::to_string(status) +
                            (document ? "WithDocument" : "WithoutDocument"));
            add({names.back().c_str(),
                 [status, document](Peer& p, const Request&, const std::string&) {
                     p.send(refusal(status, document));
                 },
                 Outcome::Raises, Pending::Kept, status,
                 document ? "The service refuses this batch." : nullptr});
        }
    }
    // The peer stalls until the client goes: only the client's stall timeout ends these (a
    // client without one would hang the test until the test runner's own limit).
    add({"StallBeforeAnswer", [](Peer& p, const Request&, const std::string&) { p.stall(); },
         Outcome::Raises, Pending::Kept, 0, StallError})
        .applied = Applied::Maybe;
    add({"StallInsideBody",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(a.substr(0, headOf(a).size() + 20));
             p.stall();
         },
         Outcome::Raises, Pending::Kept, 0, StallError})
        .applied = Applied::Maybe;
    // Four bytes a second pass the stall timeout (under one byte a second on average); the
    // transfer timeout ends it.
    add({"DripOfAByteEvery250ms",
         [](Peer& p, const Request&, const std::string& a) {
             p.send(headOf(a));
             p.drip(bodyOf(a));
         },
         Outcome::Raises, Pending::Kept, 0, "took longer than the transfer timeout"})
        .applied = Applied::Maybe;
    add({"HugeBodyWithLength",
         [](Peer& p, const Request&, const std::string&) { streamHuge(p, 600ull << 20, true); },
         Outcome::Raises, Pending::Kept, 0, "larger than the allowed size"})
        .applied = Applied::Maybe;
    add({"HugeBodyUntilClose",
         [](Peer& p, const Request&, const std::string&) { streamHuge(p, 600ull << 20, false); },
         Outcome::Raises, Pending::Kept, 0, "larger than the allowed size"})
        .applied = Applied::Maybe;
    // Compression no one asked for: a few bytes of gzip may unpack to gigabytes, so the answer
    // is refused on its headers, before any byte of it is decoded.
    for (const char* header : {"Transfer-Encoding: gzip, chunked", "Content-Encoding: gzip"}) {
        static std::vector<std::string> names;
        names.push_back(std::string(header).substr(0, std::string(header).find(':')) + "Gzip");
        std::erase(names.back(), '-');
        add({names.back().c_str(),
             [header](Peer& p, const Request&, const std::string&) {
                 p.send(std::string("HTTP/1.1 202 Accepted\r\nContent-Type: multipart/mixed; "
                                    "boundary=b\r\n") +
                        header + "\r\nConnection: close\r\n\r\n\x1f\x8b\x08\x00\x00\x00");
                 p.close();
             },
             Outcome::Raises, Pending::Kept, 0, "encoding the client did not ask for: gzip"})
            .applied = Applied::Maybe;
    }
    // A 303 says the service did the work and points at the result; a batch is not read from
    // there, and the host learns that its changes may have been applied.
    add({"SeeOther",
         [](Peer& p, const Request&, const std::string&) {
             p.send("HTTP/1.1 303 See Other\r\nLocation: /svc/result\r\nContent-Length: 0\r\n\r\n");
         },
         Outcome::Raises, Pending::Kept, 303, "redirect to another resource"})
        .applied = Applied::Maybe;
    // Each 307 answers that the service did not act; the replays are redirects, not resends.
    add({"RedirectLoop",
         [](Peer& p, const Request&, const std::string&) {
             p.send(
                 "HTTP/1.1 307 Temporary Redirect\r\nLocation: /svc/$batch\r\n"
                 "Content-Length: 0\r\n\r\n");
         },
         Outcome::Raises, Pending::Kept})
        .sends = 11;
    add({"SetCookieOfMegabytes",
         [](Peer& p, const Request&, const std::string& a) {
             std::string head = headOf(a);
             head.insert(head.size() - 2, "Set-Cookie: big=" + std::string(4 << 20, 'c') + "\r\n");
             p.send(head + bodyOf(a));
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    add({"HeaderBlockOfMegabytes",
         [](Peer& p, const Request&, const std::string& a) {
             std::string head = headOf(a);
             std::string filler;
             for (int i = 0; i < 40000; ++i) {
                 filler += "X-Filler-" + std::to_string(i) + ": " + std::string(200, 'f') + "\r\n";
             }
             head.insert(head.size() - 2, filler);
             p.send(head + bodyOf(a));
         },
         Outcome::Raises, Pending::Kept})
        .applied = Applied::Maybe;
    return cases;
}

class BatchFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        context = std::make_unique<ODataContext>(server.serviceUrl(), "");
        context->SetEnv(ODataContext::StallTimeoutKey, std::to_string(StallSeconds));
        context->SetEnv(ODataContext::TransferTimeoutKey, std::to_string(TransferSeconds));
        context->SetEnv(ODataContext::ConnectTimeoutKey, "5");
        context->SetEnv(ODataContext::MaxResponseBytesKey, std::to_string(MaxResponseBytes));
        try {
            ASSERT_TRUE(context->Initialize());
        } catch (const ODataException& e) {
            FAIL() << "Initialize: " << e.message << " (HTTP " << e.httpStatus << ")";
        }
    }

    int peopleCount() { return context->QueryService("People").Execute().Count(); }

    // Two pending updates, of People(1) and People(2).
    void changeBoth() {
        ODataObject people = context->QueryService("People").Execute();
        ASSERT_EQ(people.Count(), 2);
        people.Get(0).SetProperty("Name", std::string("Ada changed"));
        people.Get(1).SetProperty("Name", std::string("Bob changed"));
    }

    // pendingKept saves against a well-behaved server: true when the batch still carried the
    // two changes, false when it carried none.
    std::optional<bool> pendingKept() {
        server.misbehave(nullptr);
        const size_t before = server.batches().size();
        try {
            context->SaveChanges();
        } catch (const ODataException& e) {
            ADD_FAILURE() << "the save after the fault failed: " << e.message;
            return std::nullopt;
        }
        const auto batches = server.batches();
        if (batches.size() != before + 1) return std::nullopt;
        const std::string& sent = batches.back();
        const bool first = sent.find("People(1)") != std::string::npos;
        const bool second = sent.find("People(2)") != std::string::npos;
        if (first != second) return std::nullopt;
        return first;
    }

    FaultServer server;
    std::unique_ptr<ODataContext> context;
};

// A stall ends with the general message; the detail says that it was the stall timeout, and
// how long it was.
void expectStallNamed(const FaultCase& c, const ODataException& e) {
    if (c.message == nullptr || std::string(c.message) != StallError) return;
    EXPECT_NE(e.detail.find("for the stall timeout of " + std::to_string(StallSeconds) + " s"),
              std::string::npos)
        << e.message << " / " << e.detail;
}

TEST_P(BatchFaultTest, HostSeesTheFailureAndTheContextRecovers) {
    const FaultCase& c = GetParam();
    changeBoth();
    server.misbehave(c.fault);

    std::optional<ODataException> raised;
    const size_t before = server.batches().size();
    try {
        context->SaveChanges();
    } catch (const ODataException& e) {
        raised.emplace(e);
    }
    EXPECT_EQ(server.batches().size() - before, c.sends) << "the batch reached the service again";

    if (c.outcome == Outcome::Raises) {
        ASSERT_TRUE(raised.has_value()) << "the save reported success";
        EXPECT_FALSE(raised->message.empty());
        if (c.status != 0) {
            EXPECT_EQ(raised->httpStatus, c.status);
        }
        if (c.message != nullptr) {
            EXPECT_NE(raised->message.find(c.message), std::string::npos) << raised->message;
        }
        expectStallNamed(c, *raised);
        EXPECT_EQ(raised->changesMayHaveBeenApplied, c.applied == Applied::Maybe)
            << raised->message;
    } else {
        EXPECT_FALSE(raised.has_value()) << raised->message;
    }

    std::optional<bool> kept = pendingKept();
    ASSERT_TRUE(kept.has_value()) << "the next batch carried a part of the changes";
    EXPECT_EQ(*kept, c.pending == Pending::Kept);
    // The same context reads again, and a later save sends nothing old.
    EXPECT_EQ(peopleCount(), 2);
    std::optional<bool> again = pendingKept();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
}

// A read under the same fault: the query raises (or reads, for the quiet cases) and the next
// read of the same context succeeds.
TEST_P(BatchFaultTest, QueryUnderTheFaultRaisesAndTheNextOneReads) {
    const FaultCase& c = GetParam();
    server.misbehave(c.fault);
    try {
        const int count = peopleCount();
        EXPECT_EQ(c.outcome, Outcome::Quiet) << "the read passed as success";
        EXPECT_EQ(count, 2);
    } catch (const ODataException& e) {
        EXPECT_EQ(c.outcome, Outcome::Raises) << e.message;
        EXPECT_FALSE(e.changesMayHaveBeenApplied) << "a read changes nothing: " << e.message;
        if (c.message != nullptr) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        }
        expectStallNamed(c, e);
    }
    server.misbehave(nullptr);
    EXPECT_EQ(peopleCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, BatchFaultTest, ::testing::ValuesIn(faultCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// A batch whose answer reports each part: the failed part raises with its own message, the
// successful one counts, and the list is emptied because the service acted on it.
class PartFaultTest : public BatchFaultTest {};

TEST_F(PartFaultTest, FailedPartIsReportedAndTheListEmptied) {
    changeBoth();
    server.misbehave([](Peer& p, const Request&, const std::string& a) {
        std::string body = bodyOf(a);
        const size_t second = body.find("HTTP/1.1 204", body.find("HTTP/1.1 204") + 1);
        const std::string doc = FaultServer::ErrorDocument;
        body.replace(
            second,
            std::string("HTTP/1.1 204 No Content\r\nDataServiceVersion: 1.0;\r\n\r\n").size(),
            "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/xml\r\n"
            "Content-Length: " +
                std::to_string(doc.size()) + "\r\n\r\n" + doc);
        p.send(
            "HTTP/1.1 202 Accepted\r\nContent-Type: multipart/mixed; "
            "boundary=batchresponse_6c1b2d\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    try {
        context->SaveChanges();
        FAIL() << "a failed part passed as success";
    } catch (const ODataException& e) {
        EXPECT_EQ(e.httpStatus, 500);
        EXPECT_NE(e.message.find("The service refuses this batch."), std::string::npos)
            << e.message;
    }
    std::optional<bool> kept = pendingKept();
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(*kept);
    EXPECT_EQ(peopleCount(), 2);
}

// A header block under what libcurl accepts but over $MAX_RESPONSE_BYTES is refused like a
// body over it, and the changes stay.
TEST(HeaderBoundTest, HeadersCountAgainstTheResponseBound) {
    FaultServer server;
    ODataContext context(server.serviceUrl(), "");
    context.SetEnv(ODataContext::StallTimeoutKey, std::to_string(StallSeconds));
    context.SetEnv(ODataContext::MaxResponseBytesKey, "65536");
    ASSERT_TRUE(context.Initialize());
    ODataObject people = context.QueryService("People").Execute();
    ASSERT_EQ(people.Count(), 2);
    people.Get(0).SetProperty("Name", std::string("Ada changed"));

    server.misbehave([](Peer& p, const Request&, const std::string& a) {
        std::string head = headOf(a);
        std::string filler;
        for (int i = 0; i < 2000; ++i)
            filler += "X-Filler-" + std::to_string(i) +
                      ": 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n";
        head.insert(head.size() - 2, filler);
        p.send(head + bodyOf(a));
    });
    try {
        context.SaveChanges();
        FAIL() << "a header block over the bound was read";
    } catch (const ODataException& e) {
        EXPECT_NE(e.message.find("larger than the allowed size"), std::string::npos) << e.message;
    }
    server.misbehave(nullptr);
    context.SaveChanges();
    ASSERT_FALSE(server.batches().empty());
    EXPECT_NE(server.batches().back().find("People(1)"), std::string::npos);
}

}  // namespace
}  // namespace Korvath::Faults
