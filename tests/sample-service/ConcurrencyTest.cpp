// Several clients at once: each thread changes its own entity, reads shared sets and sends
// batches; the service must answer all of them consistently (and, in a ThreadSanitizer build,
// without a data race).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Http.h"
#include "SampleServiceProcess.h"

namespace SampleTest {

using KorvathTest::SampleServiceProcess;
namespace {

// Runs six client threads against one service process, then checks from the main thread what they
// left behind. A round goes through a PATCH built by merge, a read of the value just written, a
// filtered feed, a $batch and a function call. Each thread owns the product numbered t + 1, so its
// own reads are predictable while the feed and category 1 are shared by all. Mismatches inside the
// threads only raise an atomic counter, which is read once they are joined.
std::string merge(int value) {
    return std::string("<entry xmlns=\"") + kAtom + "\" xmlns:d=\"" + kData + "\" xmlns:m=\"" +
           kMeta +
           "\"><content type=\"application/xml\"><m:properties><d:Rating m:type=\"Edm.Int32\">" +
           std::to_string(value) + "</d:Rating></m:properties></content></entry>";
}

TEST(SampleServiceConcurrency, ClientsChangingAndReadingAtOnceSeeConsistentData) {
    // The page size is smaller than the 20 products, yet the feed check below expects m:count to
    // be 20: the inline count covers the whole set, not one page.
    SampleServiceProcess service({"--threads", "8", "--page-size", "7"});
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t; the rest is
        // captured by reference and stays alive until the join.
        clients.emplace_back([&, t] {
            Http http(service.port());
            const std::string own = "/svc/Products(" + std::to_string(t + 1) + ")";
            for (int round = 1; round <= kRounds; ++round) {
                if (http.send("PATCH", own, merge(round), "application/atom+xml").status != 204)
                    ++failures;
                Reply mine = http.get(own + "/Rating");
                // No other thread writes this product, so the read must return this very round:
                // thread 0 in round 5 patches Products(1) to 5 and must read "5".
                if (Xml(mine.body).text("/d:Rating") != std::to_string(round)) ++failures;
                Reply feed = http.get(
                    "/svc/Products?$filter=Rating%20ge%200&$orderby=Name&$inlinecount=allpages");
                if (feed.status != 200 || Xml(feed.body).text("/a:feed/m:count") != "20")
                    ++failures;
                // Change set c inside batch b links the product to category 1; the $count stands
                // outside the change set because it is a read. The same link is posted in all 40
                // rounds.
                const std::string batch =
                    "--b\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n--c\r\nContent-Type: "
                    "application/http\r\n\r\n"
                    "POST Categories(1)/$links/Products HTTP/1.1\r\nContent-Type: "
                    "application/xml\r\n\r\n<uri xmlns=\"" +
                    std::string(kData) + "\">Products(" + std::to_string(t + 1) +
                    ")</uri>\r\n--c--\r\n"
                    "--b\r\nContent-Type: application/http\r\n\r\nGET "
                    "Categories(1)/Products/$count HTTP/1.1\r\n\r\n\r\n--b--\r\n";
                Reply b = http.send("POST", "/svc/$batch", batch, "multipart/mixed; boundary=b");
                if (b.status != 202 || b.body.find("HTTP/1.1 204") == std::string::npos) ++failures;
                if (http.get("/svc/ProductsByRating?rating=" + std::to_string(round)).status != 200)
                    ++failures;
            }
        });
    }
    // Joining comes first: it makes the counter final and keeps the service alive while clients
    // still use it.
    for (auto& c : clients) c.join();
    EXPECT_EQ(failures.load(), 0);
    Http http(service.port());
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Xml(http.get("/svc/Products(" + std::to_string(t + 1) + ")/Rating").body)
                      .text("/d:Rating"),
                  std::to_string(kRounds));
    // Every thread linked its product to category 1.
    Xml links(http.get("/svc/Categories(1)/$links/Products").body);
    // The text after /svc/ is compared as a whole, whatever the host and port. Forty posts of one
    // link must leave exactly one uri.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(links.count("/d:links/d:uri[substring-after(., '/svc/')='Products(" +
                              std::to_string(t + 1) + ")']"),
                  1u);
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace
}  // namespace SampleTest
