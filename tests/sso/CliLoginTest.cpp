// `korvath login URL` over the real exchange: the verb prints whether the service accepted the
// login, as JSON when asked, and succeeds only when it did.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RealmTest.h"
#include "SampleServiceProcess.h"

namespace {

using KorvathTest::RealmTest;
using KorvathTest::SampleServiceProcess;

class CliLoginTest : public RealmTest {
protected:
    void SetUp() override {
#ifndef KORVATH_CLI_BIN
        // The skip returns from SetUp and keeps the test body from running, so the empty result
        // that login gives in such a build is never compared.
        GTEST_SKIP() << "the build has no korvath command-line client";
#else
        // The base class must come first, because it sets up the realm that supplies the keytab
        // and the directory used below.
        RealmTest::SetUp();
        SampleServiceProcess::Options options;
        options.arguments = {"--keytab", realm().serviceKeytab()};
        options.errorLog = realm().dir() + "/cli-service.log";
        service_ = std::make_unique<SampleServiceProcess>(options);
#endif
    }

    // Standard error goes to a file, so the output compared in the test is standard output alone.
    KorvathTest::ProcessResult login() const {
#ifdef KORVATH_CLI_BIN
        return KorvathTest::runProgram(
            {KORVATH_CLI_BIN, "login", service_->url("localhost"), "--format", "json"}, {}, {},
            realm().dir() + "/cli.err");
#else
        return {};
#endif
    }

    std::unique_ptr<SampleServiceProcess> service_;
};

TEST_F(CliLoginTest, PrintsWhetherTheServiceAcceptedAndSucceedsOnlyThen) {
    const KorvathTest::ProcessResult accepted = login();
    EXPECT_EQ(accepted.exitCode, 0);
    EXPECT_EQ(accepted.output, "{\n  \"accepted\": true\n}\n") << "nothing else on standard output";

    // The accepted login has to run first: this removes the user's ticket, and the second login
    // reaches the same service without one.
    realm().kdestroy();
    const KorvathTest::ProcessResult refused = login();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "{\n  \"accepted\": false\n}\n");
}

}  // namespace
