// A service whose next links never end: reading every page stops with an error that says why,
// after a bounded number of requests, and the context reads on afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "FaultServer.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataPages.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::Faults {
namespace {

// Drives ODataPages against a server whose every page names another page, and checks which error
// ends the loop. Each test installs a handler with misbehave that counts the batch and sends
// pageAnswer's hand-built multipart reply; readAll then pulls pages and hands back the error text.
// Pages delivered (read) and requests seen by the server (batches_) are compared with the same
// number, so a refusal that came after one more request would show. SetUp runs Initialize before a
// handler is in place, so it meets the server's ordinary answers.
const std::string Boundary = "batchresponse_paging";

// pageAnswer: a batch answer with one feed of People whose next link is `next`.
std::string pageAnswer(int page, const std::string& next) {
    const std::string k = std::to_string(page);
    // The page number goes into the entry's id, edit link and key, so page 2 holds People(2): the
    // content differs even where the next link repeats.
    const std::string feed =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<feed xml:base=\"http://127.0.0.1/svc/\" xmlns=\"http://www.w3.org/2005/Atom\" "
        "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
        "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">"
        "<id>http://127.0.0.1/svc/People</id><title>People</title>"
        "<link rel=\"self\" href=\"People\"/><link rel=\"next\" href=\"" +
        next +
        "\"/>"
        "<entry><id>http://127.0.0.1/svc/People(" +
        k + ")</id><title/><link rel=\"edit\" href=\"People(" + k +
        ")\"/><content type=\"application/xml\"><m:properties><d:Id>" + k +
        "</d:Id></m:properties></content></entry></feed>";
    // The part's length covers the feed alone, because the CRLF before the closing boundary
    // belongs to the delimiter.
    const std::string body =
        "--" + Boundary +
        "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
        FaultServer::okStatusLine("application/atom+xml;type=feed", feed.size()) + feed + "\r\n--" +
        Boundary + "--\r\n";
    return "HTTP/1.1 202 Accepted\r\nContent-Type: multipart/mixed; boundary=" + Boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class PagingFault : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = std::make_unique<ODataContext>(server_.serviceUrl(), "2.0");
        ASSERT_TRUE(context_->Initialize());
    }
    // readAll reads pages until the reader stops; the error it stopped with, or "".
    std::string readAll(ODataPages pages, int& read) {
        // read goes up only after Next has returned true, so when Next throws it holds the pages
        // delivered before the error.
        try {
            while (pages.Next()) ++read;
        } catch (const ODataException& error) {
            return error.message;
        }
        // An ordinary end of the feed gives "", in which no expected phrase is found, so the test
        // fails.
        return {};
    }

    FaultServer server_;
    std::unique_ptr<ODataContext> context_;
    std::atomic<int> batches_{0};
};

TEST_F(PagingFault, ANextLinkThatRepeatsStopsTheRead) {
    server_.misbehave([this](Peer& peer, const Request&, const std::string&) {
        ++batches_;
        peer.send(pageAnswer(batches_, server_.serviceUrl() + "People?$skiptoken=same"));
    });
    int read = 0;
    const std::string error = readAll(context_->QueryService("People").Pages(), read);
    EXPECT_NE(error.find("repeats a page already read"), std::string::npos) << error;
    EXPECT_EQ(read, 2) << "the first page and the one the link names, then no more";
    EXPECT_EQ(batches_, 2);
}

TEST_F(PagingFault, ANextLinkThatNeverEndsStopsAtThePageLimit) {
    server_.misbehave([this](Peer& peer, const Request&, const std::string&) {
        ++batches_;
        // The token changes with each batch (1, 2, 3), so the repeat check has nothing to catch
        // and the limit of 25 must stop the read.
        peer.send(pageAnswer(batches_, "People?$skiptoken=" + std::to_string(batches_)));
    });
    int read = 0;
    const std::string error = readAll(context_->QueryService("People").Pages(25), read);
    EXPECT_NE(error.find("stopped after 25 pages"), std::string::npos) << error;
    EXPECT_EQ(read, 25);
    EXPECT_EQ(batches_, 25);

    // The context reads on.
    server_.misbehave({});
    // Two people, where pageAnswer sends one entry, show that the server's own answer is back.
    EXPECT_EQ(context_->QueryService("People").Execute().Count(), 2);
}

TEST_F(PagingFault, ANextLinkOutsideTheServiceIsNotFollowed) {
    server_.misbehave([this](Peer& peer, const Request&, const std::string&) {
        ++batches_;
        peer.send(pageAnswer(batches_, "http://127.0.0.2:1/elsewhere/People?$skiptoken=1"));
    });
    int read = 0;
    const std::string error = readAll(context_->QueryService("People").Pages(), read);
    EXPECT_NE(error.find("leads outside the service"), std::string::npos) << error;
    EXPECT_EQ(read, 1) << "the page in hand was the host's before the link was refused";
    EXPECT_EQ(batches_, 1);
}

}  // namespace
}  // namespace Korvath::Faults
