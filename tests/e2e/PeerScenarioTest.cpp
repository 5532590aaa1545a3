// The scenarios that are the same against every peer, the sample service and the CAP peer, as
// one suite run once per peer: only the data differ (the keys, the names the peers hold).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapPeer.h"
#include "E2eSupport.h"
#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataException.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {
namespace {

// A peer the suite starts for each test and may stop and start again on the same port.
class Peer {
public:
    virtual ~Peer() = default;
    // start: the service root, or empty text with the reason (and `skipped` for a peer this
    // machine cannot run).
    virtual std::string start(const std::string& port, std::string& whyNot, bool& skipped) = 0;
    virtual void stop() = 0;
};

class SamplePeer : public Peer {
public:
    std::string start(const std::string& port, std::string& whyNot, bool& skipped) override {
        skipped = false;
        process_ = KorvathTest::SampleServiceProcess::tryStart(
            {.arguments = {"--port", port}, .keepStandardError = true}, whyNot);
        return process_ ? process_->url() : std::string();
    }
    void stop() override {
        if (process_) process_->stop();
    }

private:
    std::unique_ptr<KorvathTest::SampleServiceProcess> process_;
};

class CapPeer : public Peer {
public:
    std::string start(const std::string& port, std::string& whyNot, bool& skipped) override {
        return KorvathTest::startCapPeer(process_, whyNot, skipped, port);
    }
    void stop() override { process_.stop(); }

private:
    KorvathTest::PeerProcess process_;
};

struct PeerData {
    const char* name;
    std::function<std::unique_ptr<Peer>()> make;
    // CAP's adapter answers 404 to absolute request lines inside a batch.
    bool relativeBatchLines;
    const char* productKey;
    // The product renamed to a text with quotes, an ampersand, a percent sign and non-ASCII.
    int awkwardProduct;
    const char* awkwardName;
    // The product deleted, and the keys of the products left.
    int deletedProduct;
    std::vector<int> keysLeft;
    // The product changed while the peer is down, and its new name.
    int keptProduct;
    const char* keptName;
};

const PeerData Peers[] = {
    {"SampleService",
     [] { return std::make_unique<SamplePeer>(); },
     false,
     "ProductID",
     2,
     "O'Neil & 100% Ünï 抹茶 𝄞",
     20,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
     1,
     "Yerba Mate"},
    {"CapPeer",
     [] { return std::make_unique<CapPeer>(); },
     true,
     "ID",
     1,
     "Tom's & 100% Ünïcödé € 𝄞",
     3,
     {0, 1, 2},
     0,
     "Sourdough"},
};

class PeerScenario : public ::testing::TestWithParam<PeerData> {
protected:
    void SetUp() override { start("0"); }

    void start(const std::string& port) {
        if (!peer_) peer_ = GetParam().make();
        std::string whyNot;
        bool skipped = false;
        root_ = peer_->start(port, whyNot, skipped);
        if (root_.empty() && skipped) GTEST_SKIP() << whyNot;
        ASSERT_FALSE(root_.empty()) << whyNot;
    }
    std::string port() const {
        const std::string afterHost = root_.substr(root_.rfind(':') + 1);
        return afterHost.substr(0, afterHost.find('/'));
    }

    std::unique_ptr<ODataContext> connect() {
        auto context = std::make_unique<ODataContext>(root_, "2.0");
        if (GetParam().relativeBatchLines) context->SetEnv("$BATCH_URI_FORM", "relative");
        EXPECT_TRUE(context->Initialize());
        return context;
    }
    ODataObject product(ODataContext& context, int id) {
        ODataObject feed =
            context.QueryService("Products")
                .Filter(std::string(GetParam().productKey) + " eq " + std::to_string(id))
                .Execute();
        EXPECT_EQ(feed.Count(), 1) << "product " << id;
        return feed.Get(0);
    }

    std::unique_ptr<Peer> peer_;
    std::string root_;
};

TEST_P(PeerScenario, FilterTextWithQuotesAmpersandPercentAndNonAscii) {
    const PeerData& peer = GetParam();
    try {
        const std::string name = peer.awkwardName;
        {
            auto context = connect();
            product(*context, peer.awkwardProduct).SetProperty("Name", name);
            context->SaveChanges();
        }
        // In the filter the quote is doubled, as in any OData string literal.
        std::string literal;
        for (char c : name) literal += c == '\'' ? std::string("''") : std::string(1, c);
        auto context = connect();
        ODataObject feed =
            context->QueryService("Products").Filter("Name eq '" + literal + "'").Execute();
        EXPECT_EQ(ints(feed, peer.productKey), std::vector<int>{peer.awkwardProduct});
        EXPECT_EQ(texts(feed, "Name"), std::vector<std::string>{name});
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_P(PeerScenario, DeletesAnEntity) {
    const PeerData& peer = GetParam();
    try {
        {
            auto context = connect();
            context->DeleteObject(product(*context, peer.deletedProduct));
            context->SaveChanges();
        }
        auto context = connect();
        EXPECT_EQ(ints(context->QueryService("Products").OrderBy(peer.productKey).Execute(),
                       peer.productKey),
                  peer.keysLeft);
        EXPECT_EQ(
            context->QueryService("Products")
                .Filter(std::string(peer.productKey) + " eq " + std::to_string(peer.deletedProduct))
                .Execute()
                .Count(),
            0);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

TEST_P(PeerScenario, AServiceThatIsDownKeepsThePendingChanges) {
    const PeerData& peer = GetParam();
    try {
        auto context = connect();
        product(*context, peer.keptProduct).SetProperty("Name", std::string(peer.keptName));
        const std::string samePort = port();
        peer_->stop();
        try {
            context->SaveChanges();
            FAIL() << "a save to a stopped service was reported as success";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.message, "http communication error");
            EXPECT_EQ(error.code, 0);
        }
        ODataContext down(root_, "2.0");
        try {
            down.Initialize();
            FAIL() << "Initialize against a stopped service succeeded";
        } catch (const ODataException& error) {
            EXPECT_EQ(error.message, "http communication error");
        }

        // The same service back on the same port: the kept change goes out with the next save.
        start(samePort);
        ASSERT_FALSE(HasFatalFailure());
        context->SaveChanges();
        EXPECT_EQ(product(*connect(), peer.keptProduct).GetProperty("Name").ToString(),
                  peer.keptName);
    } catch (const ODataException& error) {
        FAIL() << describe(error);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerScenario, ::testing::ValuesIn(Peers),
                         [](const ::testing::TestParamInfo<PeerData>& peer) {
                             return std::string(peer.param.name);
                         });

}  // namespace
}  // namespace Korvath::E2e
