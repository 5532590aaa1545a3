// The command-line client under a batch that went out and got no answer: the update fails and
// says that the service may have applied it, so its user checks before running it again.
#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace Korvath::Faults
