// What the client's end-to-end tests share: the paths of the programs under test, a running
// sample service per test, and a helper that runs korvath and checks its error contract.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SampleServiceProcess.h"
#include "Subprocess.h"

namespace KorvathCliTest {

std::string CliBinary();
// SampleBinary: empty when the build has no sample service.
std::string SampleBinary();

RunResult Korvath(const std::vector<std::string>& args, const RunOptions& options = {});

// WindowsCli: the command that runs the Windows build of korvath, as KORVATH_WINDOWS_RUNNER
// (e.g. scripts/wine-run.sh) and KORVATH_WINDOWS_CLI (korvath.exe) name it; empty when they
// do not, and the comparisons with the Windows client skip.
std::vector<std::string> WindowsCli();

// ParseJson reads standard output as JSON; a test failure names the text when it is none.
nlohmann::json ParseJson(const RunResult& result);

// ExpectOneLineError checks the contract for a failure: the exit status, no output, exactly one
// line on standard error that starts with "korvath: " and holds `fragment`.
void ExpectOneLineError(const RunResult& result, int exitCode, const std::string& fragment);

class SampleServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string m_url;
    std::unique_ptr<KorvathTest::SampleServiceProcess> m_service;
};

}  // namespace KorvathCliTest
