// SampleServiceSuite: the fixture of the suites that run against the sample service, a fresh one
// per test, and contexts on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace Korvath::E2e {

class SampleServiceSuite : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // start runs a service with further options of its own ("--page-size", "100", ...); a test
    // that stopped the service starts it again on its port with {"--port", port}.
    void start(const std::vector<std::string>& options = {}) {
        if (KorvathTest::SampleServiceProcess::defaultBinary().empty()) {
            GTEST_SKIP() << "korvath-sample-service is not part of this build";
        }
        try {
            service_.reset();
            service_ = std::make_unique<KorvathTest::SampleServiceProcess>(
                KorvathTest::SampleServiceProcess::Options{.arguments = options,
                                                           .keepStandardError = true});
            root_ = service_->url();
        } catch (const std::runtime_error& error) {
            FAIL() << error.what();
        }
    }
    void stop() {
        if (service_) service_->stop();
    }
    std::string port() const { return std::to_string(service_->port()); }

    std::unique_ptr<ODataContext> connect() {
        auto context = std::make_unique<ODataContext>(root_, "2.0");
        EXPECT_TRUE(context->Initialize());
        return context;
    }

    // entity: the one entity of `set` whose integer key `key` is `id`.
    static ODataObject entity(ODataContext& context, const std::string& set, const std::string& key,
                              int id) {
        ODataObject feed =
            context.QueryService(set).Filter(key + " eq " + std::to_string(id)).Execute();
        EXPECT_EQ(feed.Count(), 1) << set << " " << id;
        return feed.Get(0);
    }
    static ODataObject product(ODataContext& context, int id) {
        return entity(context, "Products", "ProductID", id);
    }

    std::unique_ptr<KorvathTest::SampleServiceProcess> service_;
    std::string root_;
};

}  // namespace Korvath::E2e
