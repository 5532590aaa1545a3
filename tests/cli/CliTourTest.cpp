// The README's tour cannot drift: every shell line of it runs here, in order, as one script
// against a sample service it starts itself, and the C++ example it shows is the file the build
// compiles. Set-up, the test command and the benchmark command are exempt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliTestSupport.h"

namespace KorvathCliTest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// TourDocument: the README, whose shell blocks are the tour.
fs::path TourDocument() {
    return fs::path(KORVATH_SOURCE_DIR) / "README.md";
}

// Blocks gives the bodies of the fenced blocks of one language.
std::vector<std::string> Blocks(const std::string& document, const std::string& language) {
    std::vector<std::string> blocks;
    const std::string open = "```" + language + "\n";
    for (std::size_t pos = document.find(open); pos != std::string::npos;
         pos = document.find(open, pos)) {
        pos += open.size();
        const std::size_t end = document.find("\n```", pos - 1);
        if (end == std::string::npos) break;
        blocks.push_back(document.substr(pos, end + 1 - pos));
        pos = end + 4;
    }
    return blocks;
}

bool IsExempt(const std::string& line) {
    for (const char* marker :
         {"scripts/setup.sh", "scripts/test.sh", "scripts/demo.sh", "bench/", "benchmark"}) {
        if (line.find(marker) != std::string::npos) return true;
    }
    return false;
}

// ShellCommands: the command lines of the shell blocks, continuations joined.
std::vector<std::string> ShellCommands(const std::string& document) {
    std::vector<std::string> commands;
    for (const std::string& block : Blocks(document, "sh")) {
        std::string pending;
        for (const std::string& line : Lines(block)) {
            pending += line;
            if (!pending.empty() && pending.back() == '\\') {
                pending.back() = '\n';
                continue;
            }
            const auto first = pending.find_first_not_of(" \t");
            if (first != std::string::npos && pending[first] != '#' && !IsExempt(pending)) {
                commands.push_back(pending);
            }
            pending.clear();
        }
    }
    return commands;
}

TEST(CliTourTest, TheCppExampleShownIsTheOneTheBuildCompiles) {
    const std::string document = ReadText(TourDocument());
    const std::string example =
        ReadText(fs::path(KORVATH_SOURCE_DIR) / "examples" / "query_products.cpp");
    ASSERT_FALSE(example.empty());
    const std::vector<std::string> blocks = Blocks(document, "cpp");
    ASSERT_EQ(blocks.size(), 1u) << TourDocument();
    EXPECT_EQ(blocks[0], example) << "the tour's C++ block differs from the example's file";
}

TEST(CliTourTest, TheCppExampleRunsAgainstAProductWithoutACategory) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    const fs::path example = fs::path(KORVATH_BINARY_DIR) / "examples" / "korvath-example-query";
    if (!fs::exists(example)) GTEST_SKIP() << "the build has no " << example;
    KorvathCli::ServiceProcess service(SampleBinary(), {"--port", "0"});
    const std::string url = service.Url();
    // The dearest product loses its category; the service then answers 404 for the segment.
    const RunResult unlinked =
        Korvath({"unlink", url, "Products", "--filter", "ProductID eq 20", "Category", "Categories",
                 "--target-filter", "CategoryID eq 5"});
    ASSERT_EQ(unlinked.exitCode, 0) << unlinked.err;
    const RunResult result = RunProgram({example.string(), url});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Raclette Courdavault costs 55.00 (no category)\n"),
              std::string::npos)
        << result.out << result.err;
    EXPECT_NE(result.out.find("saved: Raclette Courdavault now costs 59.90"), std::string::npos)
        << result.out;
    service.Stop();
}

TEST(CliTourTest, EveryShellLineRunsAgainstAFreshSampleService) {
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    const std::vector<std::string> commands = ShellCommands(ReadText(TourDocument()));
    ASSERT_GE(commands.size(), 15u) << "the tour lost its commands";

    // The commands are written for the root of a clone with the build in build/.
    const fs::path workspace =
        fs::temp_directory_path() / ("korvath-tour-" + std::to_string(getpid()));
    fs::remove_all(workspace);
    fs::create_directories(workspace);
    fs::create_directory_symlink(KORVATH_BINARY_DIR, workspace / "build");
    fs::create_directory_symlink(fs::path(KORVATH_SOURCE_DIR) / "examples", workspace / "examples");
    std::string script =
        "set -euo pipefail\n"
        "set -x\n"
        "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n";
    for (const std::string& command : commands) script += command + "\n";
    std::ofstream(workspace / "tour.sh") << script;

    RunOptions options;
    options.workingDirectory = workspace.string();
    options.timeoutSeconds = 280;
    // A sanitizer build's library needs the same runtime in the consumer's link.
    options.env = {{"CXXFLAGS", KORVATH_CLI_SANITIZE_FLAGS},
                   {"LDFLAGS", KORVATH_CLI_SANITIZE_FLAGS}};
    const RunResult result = RunProgram({"bash", "tour.sh"}, options);
    EXPECT_EQ(result.exitCode, 0) << "stdout:\n" << result.out << "\nstderr:\n" << result.err;
    EXPECT_FALSE(result.timedOut);
    // The lines that show a failure print their status; the example ran twice, built in the
    // project and built against the installed package.
    EXPECT_NE(result.out.find("exit status 1"), std::string::npos) << result.out;
    const auto first = result.out.find("saved: ");
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("saved: ", first + 1), std::string::npos) << result.out;
    fs::remove_all(workspace);
}

}  // namespace
}  // namespace KorvathCliTest
