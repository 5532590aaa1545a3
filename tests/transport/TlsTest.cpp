// Server certificates are always verified. A test CA is made with openssl at test time; the
// server is cpp-httplib's TLS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Exception.h"
#include "transport/CurlDelegate.h"
#include "transport/TransportText.h"

namespace OData {
namespace {

using namespace Testing;

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ok_ = makeCertificates();
        // A connection of another platform trusts its own store: the test CA goes there (into
        // the Wine prefix, for the Windows connection), as an administrator would put it.
        if (ok_ && TestConnection::remote()) {
            ok_ = RemoteConnection(hostCommand(), {}).trust(file("ca.crt"));
        }
    }
    void SetUp() override {
        clearProxyEnvironment();
        ASSERT_TRUE(ok_) << "openssl could not make the test certificates";
    }

    static std::string file(const std::string& name) {
        static const TempDir dir;  // removed when the test program ends
        return dir.file(name);
    }

    static bool openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"openssl"};
        for (const auto& a : args) argv.push_back(a);
        return run(argv, file("openssl.log")) == 0;
    }

    // issue makes a key and a certificate signed by the test CA for the given names.
    static bool issue(const std::string& name, const std::string& altNames) {
        std::ofstream(file(name + ".ext"))
            << "subjectAltName=" << altNames
            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", file(name + ".key"), "-out", file(name + ".csr"),
                        "-subj", "/CN=" + name}) &&
               openssl({"x509", "-req", "-in", file(name + ".csr"), "-CA", file("ca.crt"), "-CAkey",
                        file("ca.key"), "-CAcreateserial", "-days", "2", "-out",
                        file(name + ".crt"), "-extfile", file(name + ".ext")});
    }

    // stranger: a certificate for the host from a second CA that nothing trusts.
    static bool stranger() {
        std::ofstream(file("stranger.ext"))
            << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", file("ca2.key"), "-out", file("ca2.crt"), "-days", "2",
                        "-subj", "/CN=Korvath Stranger CA", "-addext",
                        "basicConstraints=critical,CA:TRUE"}) &&
               openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", file("stranger.key"), "-out", file("stranger.csr"),
                        "-subj", "/CN=stranger"}) &&
               openssl({"x509", "-req", "-in", file("stranger.csr"), "-CA", file("ca2.crt"),
                        "-CAkey", file("ca2.key"), "-CAcreateserial", "-days", "2", "-out",
                        file("stranger.crt"), "-extfile", file("stranger.ext")});
    }

    // secureUrl names the server by its DNS name for the Windows connection under Wine, whose
    // certificate check (Wine 8) does not match an IP address in the certificate; libcurl's
    // connection is tested with the address.
    static std::u16string secureUrl(const LoopbackServer& server, const std::string& path) {
        if (!TestConnection::remote()) return server.url(path, "https");
        return u"https://localhost:" + u16(std::to_string(server.port())) + u16(path);
    }

    static bool makeCertificates() {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", file("ca.key"), "-out", file("ca.crt"), "-days", "2",
                        "-subj", "/CN=Korvath Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}) &&
               issue("trusted", "IP:127.0.0.1,DNS:localhost") && stranger() &&
               issue("wronghost", "DNS:other.test") &&
               openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", file("self.key"), "-out", file("self.crt"), "-days",
                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    }

    static std::unique_ptr<LoopbackServer> serverWith(const std::string& name) {
        return std::make_unique<LoopbackServer>(
            [](httplib::Server& s) {
                s.Get(".*", [](auto&, auto& res) { res.set_content("secret", "text/plain"); });
            },
            file(name + ".crt"), file(name + ".key"));
    }

    // fetch returns the body, or the message of the error raised.
    static std::string fetch(const LoopbackServer& server) {
        TestConnection c;
        c.open(secureUrl(server, "/svc"));
        try {
            c.send(nullptr, 0);
        } catch (const Exception& e) {
            lastDetail_ = u8(e.detail);
            return "error: " + u8(e.message);
        }
        EXPECT_EQ(c.getRequestLine(), u"GET " + secureUrl(server, "/svc"));
        uint32_t size = 0;
        c.readBody(nullptr, size);
        std::string body(size, '\0');
        c.readBody(body.data(), size);
        body.resize(size);
        return body;
    }

    // refusedForItsCertificate: the detail of the last fetch names a failed certificate check.
    // Wine 8 ends such a handshake with ERROR_WINHTTP_SECURE_CHANNEL_ERROR and reports no check
    // flags (its log says "cert verify failed"), so under Wine the handshake failure stands for
    // it; that a trusted certificate passes on the same server kind shows it is the check.
    static bool refusedForItsCertificate() {
        if (lastDetail_.rfind("TLS verification failed: ", 0) == 0) return true;
        return TestConnection::remote() && lastDetail_.rfind("TLS handshake failed with ", 0) == 0;
    }

    static inline bool ok_ = false;
    static inline std::string lastDetail_;  // the detail of the last failed fetch
};

const std::string CommunicationError = "error: http communication error";

TEST_F(TlsTest, TrustedCertificateWorksThroughEitherBundleVariable) {
    auto server = serverWith("trusted");
    if (TestConnection::remote()) {
        // The bundle variables are libcurl's; the Windows connection trusts the system store,
        // where the suite put the test CA.
        EXPECT_EQ(fetch(*server), "secret");
        return;
    }
    {
        ScopedEnv bundle("CURL_CA_BUNDLE", file("ca.crt").c_str());
        ScopedEnv other("SSL_CERT_FILE", "/nonexistent/bundle.pem");  // CURL_CA_BUNDLE wins
        EXPECT_EQ(fetch(*server), "secret");
    }
    {
        ScopedEnv unset("CURL_CA_BUNDLE", nullptr);
        ScopedEnv bundle("SSL_CERT_FILE", file("ca.crt").c_str());
        EXPECT_EQ(fetch(*server), "secret");
    }
}

TEST_F(TlsTest, CertificateOfAnUnknownAuthorityIsRefused) {
    if (TestConnection::remote()) {
        auto server = serverWith("stranger");
        EXPECT_EQ(fetch(*server), CommunicationError);
        EXPECT_TRUE(refusedForItsCertificate()) << lastDetail_;
        EXPECT_TRUE(server->received().empty());
        return;
    }
    auto server = serverWith("trusted");
    ScopedEnv noBundle("CURL_CA_BUNDLE", nullptr);
    ScopedEnv noFile("SSL_CERT_FILE", nullptr);
    EXPECT_EQ(fetch(*server), CommunicationError);  // the system store does not know the test CA
    EXPECT_EQ(lastDetail_,
              "TLS verification failed: SSL certificate problem: unable to get local "
              "issuer certificate");
}

TEST_F(TlsTest, SelfSignedAndWrongHostCertificatesAreRefused) {
    ScopedEnv bundle("CURL_CA_BUNDLE", file("ca.crt").c_str());
    const struct {
        const char* name;
        const char* why;  // the detail names the check that failed
    } cases[] = {{"self", "self-signed certificate"},
                 {"wronghost", "no alternative certificate subject name matches"}};
    for (const auto& [name, why] : cases) {
        auto server = serverWith(name);
        EXPECT_EQ(fetch(*server), CommunicationError) << name;
        EXPECT_TRUE(refusedForItsCertificate()) << lastDetail_;
        // The words after it are the TLS library's own.
        if (!TestConnection::remote()) {
            EXPECT_NE(lastDetail_.find(why), std::string::npos) << lastDetail_;
        }
        EXPECT_TRUE(server->received().empty()) << name;  // nothing was sent to it
    }
}

// A service reached over https cannot send the client on in the clear: the redirect to http is
// refused and nothing reaches the plain server, while one to https on the same host is followed.
TEST_F(TlsTest, HttpsIsNeverRedirectedToPlainHttp) {
    ScopedEnv bundle("CURL_CA_BUNDLE", file("ca.crt").c_str());
    LoopbackServer plain(
        [](httplib::Server& s) {
            s.Get(".*", [](auto&, auto& res) { res.set_content("in the clear", "text/plain"); });
        },
        "127.0.0.2");
    const std::string downgrade = u8(plain.url("/svc"));
    LoopbackServer secure(
        [&](httplib::Server& s) {
            s.Get("/down", [&](auto&, auto& res) {
                res.status = 302, res.set_header("Location", downgrade);
            });
            s.Get("/up",
                  [](auto&, auto& res) { res.status = 302, res.set_header("Location", "/svc"); });
            s.Get("/svc", [](auto&, auto& res) { res.set_content("secret", "text/plain"); });
        },
        file("trusted.crt"), file("trusted.key"));

    TestConnection c;
    c.open(u"GET " + secureUrl(secure, "/down"));
    try {
        c.send(nullptr, 0);
        ADD_FAILURE() << "the downgrade was followed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message, Wire::RedirectDowngradeRefused + plain.url("/svc")) << u8(e.message);
    }
    EXPECT_TRUE(plain.received().empty());

    c.open(u"GET " + secureUrl(secure, "/up"));
    ASSERT_TRUE(c.send(nullptr, 0));
    EXPECT_EQ(c.getRequestLine(), u"GET " + secureUrl(secure, "/svc"));
}

// An https request through the proxy named by https_proxy goes as a CONNECT tunnel, and the
// server's certificate is still verified end to end.
TEST_F(TlsTest, HttpsGoesThroughTheProxyNamedByHttpsProxy) {
    if (!std::filesystem::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy not installed";
    if (TestConnection::remote()) {
        GTEST_SKIP() << "https_proxy is libcurl's variable; the Windows connection takes the "
                        "platform's proxy settings (ProxyTest)";
    }
    TempDir dir;
    Tinyproxy proxy(dir);
    ASSERT_TRUE(proxy.started());
    ScopedEnv bundle("CURL_CA_BUNDLE", file("ca.crt").c_str());
    ScopedEnv tunnel("https_proxy", proxy.url().c_str());
    auto server = serverWith("trusted");
    EXPECT_EQ(fetch(*server), "secret");
    auto wrong = serverWith("wronghost");
    EXPECT_EQ(fetch(*wrong), CommunicationError);

    std::ostringstream log;
    log << std::ifstream(dir.file("tinyproxy.log")).rdbuf();
    const std::string text = log.str();
    EXPECT_NE(text.find("CONNECT"), std::string::npos) << text;
}

}  // namespace
}  // namespace OData
