// Base fixture of the tests that need Kerberos: one throwaway realm per test suite, a fresh
// ticket for the user before every test, and the acceptor helper under a faked clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "KrbRealm.h"

namespace KorvathTest {

class RealmTest : public ::testing::Test {
protected:
    static constexpr const char* Service = "HTTP/localhost";
    static constexpr const char* OtherService = "HTTP/other.test";

    static void SetUpTestSuite() {
        try {
            realm_ = std::make_unique<KrbRealm>(std::vector<std::string>{Service, OtherService});
            const KrbRealm::Timing& t = realm_->timing();
            std::printf(
                "[ realm    ] %s up in %lld ms (database %lld ms, kdc %lld ms, kinit %lld "
                "ms), kdc on 127.0.0.1:%d\n",
                realm_->realm().c_str(), static_cast<long long>(t.total.count()),
                static_cast<long long>(t.database.count()),
                static_cast<long long>(t.kdcStart.count()), static_cast<long long>(t.kinit.count()),
                realm_->kdcPort());
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { realm_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(realm_) << startError_;
        // A test that moved the KDC's clock and failed before moving it back.
        if (!realm_->kdcClockOffset().empty()) realm_->restartKdc("");
        realm_->kinit();
    }

    static KrbRealm& realm() { return *realm_; }
    static std::string spn() { return realm_->principal(Service); }

    // HelperAnswer: what the acceptor helper reported for one token.
    struct HelperAnswer {
        std::string outcome;
        std::string token;   // base64
        std::string answer;  // what the service would send
    };

    // acceptWithClockOffset runs the acceptor helper with its clock moved by `offset` (a
    // libfaketime offset such as "+1h"; empty for the true time) on one base64 token.
    static HelperAnswer acceptWithClockOffset(const std::string& offset,
                                              const std::string& base64Token) {
        std::vector<std::string> argv;
        if (!offset.empty()) argv = {"faketime", "-f", offset};
        argv.push_back(KORVATH_SSO_ACCEPTOR_HELPER);
        argv.push_back(realm_->serviceKeytab());
        // The sanitizer runtime insists on being loaded first; libfaketime is preloaded before.
        const ProcessResult result =
            runProgram(argv, base64Token + "\n", {"ASAN_OPTIONS=verify_asan_link_order=0"},
                       realm_->errorLog());
        HelperAnswer answer;
        std::istringstream lines(result.output);
        std::getline(lines, answer.outcome);
        std::getline(lines, answer.token);
        std::getline(lines, answer.answer);
        return answer;
    }

private:
    static inline std::unique_ptr<KrbRealm> realm_;
    static inline std::string startError_;
};

}  // namespace KorvathTest
