// The connection's own credentials (Basic given by the host, Basic from ~/.netrc) reach the
// service's origin and nothing else: not a resource the service links to on another origin, not
// the target of a redirect, even when ~/.netrc holds a password for that other host too.
#include <gtest/gtest.h>

#include <fstream>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "model/Base64.h"
#include "model/Text.h"
#include "transport/CurlDelegate.h"

namespace OData {
namespace {

using namespace Testing;

// A server that wants Basic: 401 with a challenge until a request carries Authorization, then
// 200; a path under /away/ redirects to `away` instead.
LoopbackServer::Routes challenging(const std::string* away) {
    return [away](httplib::Server& server) {
        server.Get(".*", [away](const httplib::Request& request, httplib::Response& response) {
            if (away != nullptr && request.path.starts_with("/away/")) {
                response.status = 302;
                response.set_header("Location", *away + request.path.substr(5));
                return;
            }
            if (!request.has_header("Authorization")) {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"probe\"");
                return;
            }
            response.set_content("ok", "text/plain");
        });
    };
}

// basicCredentialsOf: "user:password" of a request's Basic Authorization header, or "".
std::string basicCredentialsOf(const Received& request) {
    const std::string value = request.header("Authorization");
    if (!value.starts_with("Basic ")) return {};
    const auto bytes = decodeBase64(fromUtf8(value.substr(6)), Base64Rule::Strict);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

struct OriginCase {
    const char* name;
    bool givenCredentials;  // false: only ~/.netrc has them
    const char* target;     // "service:PATH", "other:PATH"
    bool serviceAnswers;    // the request ends at the service, which must have the credentials
};

TEST(CredentialOriginTest, CredentialsGoToTheServiceOriginOnly) {
    clearProxyEnvironment();
    LoopbackServer other(challenging(nullptr), "127.0.0.2");
    const std::string otherOrigin = "http://127.0.0.2:" + std::to_string(other.port());
    LoopbackServer service(challenging(&otherOrigin));
    const std::string serviceOrigin = "http://127.0.0.1:" + std::to_string(service.port());

    // ~/.netrc names both hosts, so only the origin rule keeps the other one from a password.
    TempDir home;
    std::ofstream(home.file(".netrc")) << "machine 127.0.0.1 login netrc-user password netrc-pw\n"
                                          "machine 127.0.0.2 login netrc-user password netrc-pw\n";
    ScopedEnv homeVariable("HOME", home.path().c_str());

    const OriginCase cases[] = {
        {"the service itself", true, "service:/svc/", true},
        {"the service itself, from netrc", false, "service:/svc/", true},
        {"a media link on another origin", true, "other:/media/1", false},
        {"a media link on another origin, netrc", false, "other:/media/1", false},
        {"a redirect to another origin", true, "service:/away/svc/$metadata", false},
        {"a redirect to another origin, netrc", false, "service:/away/svc/$metadata", false},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ~/.netrc is libcurl's; the Windows connection sends only credentials it is given.
        if (!c.givenCredentials && TestConnection::remote()) continue;
        ConnectionSettings settings;
        if (c.givenCredentials) {
            settings.credentials = {.basic = true, .user = "given-user", .password = "given-pw"};
        }
        TestConnection connection(settings);
        connection.setServiceOrigin(fromUtf8(serviceOrigin + "/svc/"));
        const std::string target(c.target);
        const bool atService = target.starts_with("service:");
        const std::string path = target.substr(target.find(':') + 1);
        const size_t serviceBefore = service.received().size();
        const size_t otherBefore = other.received().size();
        ASSERT_TRUE(connection.open(fromUtf8((atService ? serviceOrigin : otherOrigin) + path)));
        ASSERT_TRUE(connection.send(nullptr, 0));
        HeaderMap headers;
        connection.readHeaders(headers);
        EXPECT_EQ(headers[Header::Status], c.serviceAnswers ? u"200" : u"401");

        const std::string expected =
            c.givenCredentials ? "given-user:given-pw" : "netrc-user:netrc-pw";
        const std::vector<Received> atServiceNow = service.received();
        if (c.serviceAnswers) {
            ASSERT_GT(atServiceNow.size(), serviceBefore);
            EXPECT_EQ(basicCredentialsOf(atServiceNow.back()), expected);
        }
        const std::vector<Received> atOther = other.received();
        EXPECT_EQ(atOther.size() > otherBefore, !c.serviceAnswers);
        for (size_t i = otherBefore; i < atOther.size(); ++i) {
            EXPECT_EQ(atOther[i].headerCount("Authorization"), 0u) << atOther[i].target;
        }
    }
}

// A service that offers several schemes may write a challenge line for each; all of them are
// read, so a refusal can name every scheme, and a Negotiate offered second is still answered.
TEST(CredentialOriginTest, ChallengesOnSeveralLinesAreReadAsOneList) {
    clearProxyEnvironment();
    LoopbackServer service([](httplib::Server& server) {
        server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"a\"");
            response.set_header("WWW-Authenticate", "Negotiate");
        });
    });
    ConnectionSettings settings;
    settings.credentials.netrc = false;
    TestConnection connection(settings);
    connection.setServiceOrigin(service.url("/svc/"));
    ASSERT_TRUE(connection.open(service.url("/svc/")));
    ASSERT_TRUE(connection.send(nullptr, 0));
    HeaderMap headers;
    connection.readHeaders(headers);
    EXPECT_EQ(headers[Header::Status], u"401");
    const std::u16string* challenge = findHeader(headers, u"WWW-Authenticate");
    ASSERT_NE(challenge, nullptr);
    EXPECT_EQ(*challenge, u"Basic realm=\"a\", Negotiate");
    // Negotiate was asked for on the second line: the request went once more to answer it
    // (here without a ticket, so the 401 stands).
    EXPECT_EQ(service.received().size(), 2u);
}

}  // namespace
}  // namespace OData
