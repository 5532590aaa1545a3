// The connection honours the conventional proxy variables; shown with a real tinyproxy.
#include <gtest/gtest.h>

#include <fstream>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "transport/CurlDelegate.h"

namespace OData {
namespace {

using namespace Testing;

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        if (!std::filesystem::exists("/usr/bin/tinyproxy"))
            GTEST_SKIP() << "tinyproxy not installed";
        proxy_ = std::make_unique<Tinyproxy>(dir_);
        ASSERT_TRUE(proxy_->started()) << "tinyproxy did not start";
    }

    // viaOf sends one request to the origin and returns the Via header the origin saw.
    std::string viaOf(LoopbackServer& origin) {
        TestConnection c;
        c.open(origin.url("/data"));
        EXPECT_TRUE(c.send(nullptr, 0));
        HeaderMap headers;
        c.readHeaders(headers);
        EXPECT_EQ(headers[u"$status"], u"200");
        const auto seen = origin.received();
        return seen.empty() ? "(nothing arrived)" : seen.back().header("Via");
    }

    TempDir dir_;
    std::unique_ptr<Tinyproxy> proxy_;
};

TEST_F(ProxyTest, RequestsGoThroughTheProxyNamedByHttpProxy) {
    LoopbackServer origin([](httplib::Server& s) {
        s.Get(".*", [](auto&, auto& res) { res.set_content("hello", "text/plain"); });
    });
    EXPECT_EQ(viaOf(origin), "");  // no variable: straight to the origin

    // Wine 8's WinHTTP writes the origin form ("GET /data") to a proxy whose host name equals
    // the origin's, port aside; under another name for the same address it writes the absolute
    // form as it must.
    std::string url = proxy_->url();
    if (TestConnection::remote()) url.replace(url.find("127.0.0.1"), 9, "localhost");
    ScopedEnv proxy("http_proxy", url.c_str());
    EXPECT_NE(viaOf(origin).find(Tinyproxy::ViaName), std::string::npos);

    if (TestConnection::remote()) return;  // Wine 8 reads http_proxy but not no_proxy
    ScopedEnv bypass("no_proxy", "127.0.0.1");
    EXPECT_EQ(viaOf(origin), "");
}

}  // namespace
}  // namespace OData
