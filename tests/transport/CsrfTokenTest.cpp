// SAP Gateway's CSRF token as the request manager handles it, against gateways that answer the
// token fetch in odd ways: however the fetch goes, a refused change is sent at most twice.
#include <gtest/gtest.h>

#include "RemoteConnection.h"
#include "TestServers.h"
#include "transport/HttpRequestManager.h"

namespace OData {
namespace {

using namespace Testing;

// A gateway whose fetch answers `fetchStatus` with `fetchToken` (none when empty) and which takes
// a change only with the token "good"; a refusal says `refusal` in X-CSRF-Token (none when
// empty).
struct Gateway {
    int fetchStatus = 200;
    std::string fetchToken = "good";
    std::string refusal = "Required";
};

struct Exchange {
    int status = 0;
    std::vector<std::string> seen;  // "GET Fetch", "PUT <token or ->"
};

Exchange changeAgainst(const Gateway& gateway, CsrfMode mode, const HeaderMap& hostHeaders = {}) {
    LoopbackServer server([gateway](httplib::Server& s) {
        s.Get("/svc/", [gateway](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("X-CSRF-Token") != "Fetch") return;
            res.status = gateway.fetchStatus;
            if (!gateway.fetchToken.empty()) res.set_header("X-CSRF-Token", gateway.fetchToken);
        });
        s.Put("/svc/Products\\(1\\)",
              [gateway](const httplib::Request& req, httplib::Response& res) {
                  if (req.get_header_value("X-CSRF-Token") == "good") {
                      res.status = 204;
                      return;
                  }
                  res.status = 403;
                  if (!gateway.refusal.empty()) res.set_header("X-CSRF-Token", gateway.refusal);
                  res.set_content("CSRF token validation failed", "text/plain");
              });
    });
    ConnectionSettings settings;
    settings.csrf = mode;
    HttpRequestManager manager(std::make_unique<TestConnection>(settings), BatchUriForm::Absolute,
                               settings);
    std::u16string root;
    HeaderMap rootHeaders;
    EXPECT_TRUE(manager.connect(server.url("/svc/"), root, rootHeaders, Charset::Utf8));
    HttpResponse response;
    manager.execute({u"PUT Products(1)", hostHeaders, u"<entry/>", std::nullopt}, response);
    Exchange exchange{.status = response.status, .seen = {}};
    for (const Received& request : server.received()) {
        if (request.method == "GET" && request.header("X-CSRF-Token") == "Fetch") {
            exchange.seen.push_back("GET Fetch");
        } else if (request.method == "PUT") {
            const std::string token = request.header("X-CSRF-Token");
            EXPECT_LE(request.headerCount("X-CSRF-Token"), 1u);
            exchange.seen.push_back("PUT " + (token.empty() ? "-" : token));
        }
    }
    return exchange;
}

TEST(CsrfTokenTest, ARefusedChangeIsSentAtMostTwiceHoweverTheFetchGoes) {
    struct Case {
        const char* what;
        Gateway gateway;
        CsrfMode mode;
        int status;
        std::vector<std::string> seen;
    } cases[] = {
        {"a token that works", {}, CsrfMode::Auto, 204, {"PUT -", "GET Fetch", "PUT good"}},
        {"asked for before the change", {}, CsrfMode::On, 204, {"GET Fetch", "PUT good"}},
        {"the refusal's word in another case",
         {.refusal = "required"},
         CsrfMode::Auto,
         204,
         {"PUT -", "GET Fetch", "PUT good"}},
        {"a fetch without a token",
         {.fetchToken = ""},
         CsrfMode::Auto,
         403,
         {"PUT -", "GET Fetch", "PUT -"}},
        {"a fetch refused",
         {.fetchStatus = 401},
         CsrfMode::Auto,
         403,
         {"PUT -", "GET Fetch", "PUT -"}},
        {"a fetch that gives a stale token",
         {.fetchToken = "stale"},
         CsrfMode::Auto,
         403,
         {"PUT -", "GET Fetch", "PUT stale"}},
        {"a fetch that answers 'Required'",
         {.fetchToken = "Required"},
         CsrfMode::On,
         403,
         {"GET Fetch", "PUT -", "GET Fetch", "PUT -"}},
        {"a 403 that names no token", {.refusal = ""}, CsrfMode::Auto, 403, {"PUT -"}},
        {"a 403 that says something else", {.refusal = "Invalid"}, CsrfMode::Auto, 403, {"PUT -"}},
        {"tokens off", {}, CsrfMode::Off, 403, {"PUT -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Exchange exchange = changeAgainst(c.gateway, c.mode);
        EXPECT_EQ(exchange.status, c.status);
        EXPECT_EQ(exchange.seen, c.seen);
    }
}

// A token the host set itself goes as it is: the client adds none of its own beside it.
TEST(CsrfTokenTest, ATokenTheHostSetIsTheOnlyOneSent) {
    const Exchange exchange = changeAgainst({}, CsrfMode::On, {{u"X-CSRF-Token", u"host-token"}});
    EXPECT_EQ(exchange.status, 403);
    EXPECT_EQ(exchange.seen, (std::vector<std::string>{"GET Fetch", "PUT host-token", "GET Fetch",
                                                       "PUT host-token"}));
}

}  // namespace
}  // namespace OData
