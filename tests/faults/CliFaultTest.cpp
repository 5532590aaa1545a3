// The command-line client under a batch that went out and got no answer: the update fails and
// says that the service may have applied it, so its user checks before running it again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Cli.h"
#include "FaultServer.h"

namespace Korvath::Faults {
namespace {

TEST(CliFaultTest, AnUpdateWithoutAnswerSaysItMayHaveBeenApplied) {
    FaultServer server;
    server.misbehave([](Peer& p, const Request& request, const std::string& answer) {
        // Reads go through; the change batch is read and the connection closed without a word.
        if (request.body.find("PUT ") == std::string::npos) {
            p.send(answer);
        } else {
            p.close();
        }
    });
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    KorvathCli::Io io{out, err, in};
    const int status = KorvathCli::Cli::Run({"update", server.serviceUrl(), "People", "--filter",
                                             "Id eq 1", "--set", "Name=Ada changed"},
                                            io);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.str().find("its changes may have been applied"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("korvath: the service may have applied the changes"),
              std::string::npos)
        << err.str();
    size_t changeBatches = 0;
    for (const std::string& batch : server.batches()) {
        changeBatches += batch.find("PUT ") != std::string::npos;
    }
    EXPECT_EQ(changeBatches, 1u) << "the change reached the service more than once";
}

// The library's own message names the status already ("... refused with HTTP status 500");
// the one line says it once. A service's message gets the status after it, its trailing blanks
// dropped.
TEST(CliFaultTest, TheStatusIsNamedOnceInTheErrorLine) {
    struct Case {
        const char* what;
        std::string answer;
        std::string line;
    } cases[] = {
        {"a refused batch", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
         "korvath: the batch request was refused with HTTP status 500\n"},
        {"a service message with trailing blanks",
         "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/xml\r\n"
         "Content-Length: 134\r\n\r\n"
         "<m:error xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\">"
         "<m:message>Try again later.   </m:message></m:error>",
         "korvath: Try again later. (HTTP status 503)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server;
        server.misbehave([&](Peer& p, const Request& request, const std::string& answer) {
            p.send(request.body.find("PUT ") == std::string::npos ? answer : c.answer);
        });
        std::ostringstream out;
        std::ostringstream err;
        std::istringstream in;
        KorvathCli::Io io{out, err, in};
        const int status = KorvathCli::Cli::Run(
            {"update", server.serviceUrl(), "People", "--filter", "Id eq 1", "--set", "Name=Ada"},
            io);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.str(), c.line);
    }
}

}  // namespace
}  // namespace Korvath::Faults
