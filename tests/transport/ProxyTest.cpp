// The connection honours the conventional proxy variables; shown with a real tinyproxy.
#include <gtest/gtest.h>

#include <fstream>

#include "TestServers.h"
#include "transport/CurlDelegate.h"

namespace OData {
namespace {

using namespace Testing;

constexpr const char* ProxyName = "korvath-test-proxy";

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
        // The port is free when asked for but may be taken before tinyproxy binds it; then
        // tinyproxy ends and another port is tried.
        for (int attempt = 0; attempt < 5 && !proxy_; ++attempt) {
            port_ = freePort();
            const std::string config = dir_.file("tinyproxy.conf");
            std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                  << "LogFile \"" << dir_.file("tinyproxy.log")
                                  << "\"\nLogLevel Info\n"
                                  << "PidFile \"" << dir_.file("tinyproxy.pid") << "\"\n"
                                  << "MaxClients 10\nAllow 127.0.0.1\nViaProxyName \""
                                  << ProxyName << "\"\n";
            proxy_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config},
                dir_.file("tinyproxy.out"));
            const bool up = waitForPort(port_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!up || !proxy_->running()) proxy_.reset();
        }
        ASSERT_TRUE(proxy_) << "tinyproxy did not start";
        proxyUrl_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // viaOf sends one request to the origin and returns the Via header the origin saw.
    std::string viaOf(LoopbackServer& origin) {
        CurlDelegate c;
        c.open(origin.url("/data"));
        EXPECT_TRUE(c.send(nullptr, 0));
        HeaderMap headers;
        c.readHeaders(headers);
        EXPECT_EQ(headers[u"$status"], u"200");
        const auto seen = origin.received();
        return seen.empty() ? "(nothing arrived)" : seen.back().header("Via");
    }

    TempDir dir_;
    int port_ = 0;
    std::string proxyUrl_;
    std::unique_ptr<ChildProcess> proxy_;
};

TEST_F(ProxyTest, RequestsGoThroughTheProxyNamedByHttpProxy) {
    LoopbackServer origin([](httplib::Server& s) {
        s.Get(".*", [](auto&, auto& res) { res.set_content("hello", "text/plain"); });
    });
    EXPECT_EQ(viaOf(origin), "");  // no variable: straight to the origin

    ScopedEnv proxy("http_proxy", proxyUrl_.c_str());
    EXPECT_NE(viaOf(origin).find(ProxyName), std::string::npos);

    ScopedEnv bypass("no_proxy", "127.0.0.1");
    EXPECT_EQ(viaOf(origin), "");
}

}  // namespace
}  // namespace OData
