/*
 * Builds the command lines for the client under test, runs them through RunProgram and checks the
 * captured result. Tests pass the RunResult of Korvath to ParseJson or ExpectOneLineError, while
 * the fixture keeps one sample service per test and its URL.
 */
#include "CliTestSupport.h"

#include <cstdlib>

namespace KorvathCliTest {

std::string CliBinary() {
    return KORVATH_CLI_BINARY;
}

std::string SampleBinary() {
    return KorvathTest::SampleServiceProcess::defaultBinary();
}

RunResult Korvath(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {CliBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}

std::vector<std::string> WindowsCli() {
    const char* program = std::getenv("KORVATH_WINDOWS_CLI");
    if (program == nullptr || *program == '\0') return {};
    std::vector<std::string> command;
    // The runner goes first, so that it receives the program as its argument; without one, the
    // program is the whole command.
    if (const char* runner = std::getenv("KORVATH_WINDOWS_RUNNER"); runner && *runner) {
        command.emplace_back(runner);
    }
    command.emplace_back(program);
    return command;
}

nlohmann::json ParseJson(const RunResult& result) {
    // A non-fatal check, so the output is still parsed and a bad exit status doesn't hide a JSON
    // error.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    try {
        return nlohmann::json::parse(result.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON (" << e.what() << "):\n" << result.out << "\n" << result.err;
        return nullptr;
    }
}

void ExpectOneLineError(const RunResult& result, int exitCode, const std::string& fragment) {
    EXPECT_EQ(result.signal, 0) << "killed by a signal: " << result.err;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = Lines(result.err);
    // Must be fatal: the checks below index lines[0], which doesn't exist when standard error is
    // empty.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("korvath: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
}

void SampleServiceTest::SetUp() {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    m_service = std::make_unique<KorvathTest::SampleServiceProcess>();
    m_url = m_service->url();
}

void SampleServiceTest::TearDown() {
    // Googletest runs TearDown even after SetUp skips, and then m_service is still null.
    if (m_service) m_service->stop();
}

}  // namespace KorvathCliTest
