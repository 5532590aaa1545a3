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
    for (const char* marker : {"scripts/setup.sh", "scripts/test.sh", "scripts/demo.sh",
                               "scripts/mutants.sh", "bench/", "benchmark"}) {
        if (line.find(marker) != std::string::npos) return true;
    }
    return false;
}

// BlockCommands: the command lines of one shell block, continuations joined.
std::vector<std::string> BlockCommands(const std::string& block) {
    std::vector<std::string> commands;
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
    return commands;
}

// ShellCommands: the command lines of every shell block, in order.
std::vector<std::string> ShellCommands(const std::string& document) {
    std::vector<std::string> commands;
    for (const std::string& block : Blocks(document, "sh")) {
        for (std::string& command : BlockCommands(block)) commands.push_back(std::move(command));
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
    KorvathTest::SampleServiceProcess service({}, SampleBinary());
    const std::string url = service.url();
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
    service.stop();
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

// The tour's start of the sample service must not wait forever for a service that is not there:
// its block runs alone, with no service or one that fails at once, and ends saying why.
TEST(CliTourTest, TheWaitForTheServiceEndsWhenTheServiceCannotStart) {
    std::string start;
    for (const std::string& block : Blocks(ReadText(TourDocument()), "sh")) {
        if (block.find("korvath-sample-service --port") == std::string::npos) continue;
        for (const std::string& command : BlockCommands(block)) start += command + "\n";
        break;
    }
    ASSERT_FALSE(start.empty()) << "the tour no longer starts the sample service";

    const struct {
        const char* name;
        const char* service;  // the program found as korvath-sample-service; null: none
    } cases[] = {
        {"not built, so not on the PATH", nullptr},
        {"fails to start", "#!/bin/sh\necho 'cannot listen: address in use' >&2\nexit 1\n"},
    };
    for (const auto& c : cases) {
        const fs::path workspace =
            fs::temp_directory_path() / ("korvath-tour-start-" + std::to_string(getpid()));
        fs::remove_all(workspace);
        fs::create_directories(workspace / "build" / "tools" / "sample-service");
        if (c.service != nullptr) {
            const fs::path fake =
                workspace / "build" / "tools" / "sample-service" / "korvath-sample-service";
            std::ofstream(fake) << c.service;
            fs::permissions(fake, fs::perms::owner_all);
        }
        std::ofstream(workspace / "start.sh") << "set -euo pipefail\n"
                                              << start << "echo \"root: ${SVC:-none}\"\n";
        RunOptions options;
        options.workingDirectory = workspace.string();
        options.timeoutSeconds = 20;  // the wait itself gives up only after about 30 seconds
        options.env = {{"PATH", "/usr/bin:/bin"}};
        const RunResult result = RunProgram({"bash", "start.sh"}, options);
        EXPECT_FALSE(result.timedOut) << c.name << ": the tour waits on";
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_NE(result.out.find("root: none"), std::string::npos) << c.name << ": " << result.out;
        EXPECT_NE(result.out.find("the sample service did not start"), std::string::npos)
            << c.name << ": " << result.out;
        if (c.service != nullptr) {
            EXPECT_NE(result.err.find("cannot listen"), std::string::npos) << result.err;
        }
        fs::remove_all(workspace);
    }
}

// The Windows build of korvath, run under Wine, takes the tour's commands against the Linux
// sample service and prints what the Linux korvath prints for each, byte for byte (JSON, tables,
// CSV, error lines, exit status, and the file media get writes). Each client gets a fresh
// service, so both see the same data; the service roots, which differ by port, are compared as
// "$SVC". The Windows client is the one WindowsCli names (scripts/test-windows.sh sets it).
TEST(CliTourTest, TheWindowsClientAnswersEachTourCommandAsTheLinuxClient) {
    const std::vector<std::string> windows = WindowsCli();
    if (windows.empty()) GTEST_SKIP() << "KORVATH_WINDOWS_CLI names no Windows build of korvath";
    if (SampleBinary().empty()) GTEST_SKIP() << "the build has no korvath-sample-service";
    std::vector<std::string> tour;
    for (const std::string& command : ShellCommands(ReadText(TourDocument()))) {
        if (command.starts_with("korvath ")) tour.push_back(command);
    }
    ASSERT_GE(tour.size(), 15u) << "the tour lost its commands";

    struct Answer {
        int exitCode = 0;
        std::string out, err, written;
    };
    // runTour runs every tour command with `korvath` standing for `program`, in a folder of
    // its own, against a fresh service.
    const auto runTour = [&](const std::string& name, const std::string& program) {
        KorvathTest::SampleServiceProcess service({}, SampleBinary());
        const std::string url = service.url();
        const fs::path workspace =
            fs::temp_directory_path() / ("korvath-tour-" + name + "-" + std::to_string(getpid()));
        fs::remove_all(workspace);
        fs::create_directories(workspace);
        const auto asSvc = [&](std::string text) {
            for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at)) {
                text.replace(at, url.size(), "$SVC");
            }
            return text;
        };
        std::vector<Answer> answers;
        for (const std::string& command : tour) {
            RunOptions options;
            options.workingDirectory = workspace.string();
            options.timeoutSeconds = 120;
            const RunResult result =
                RunProgram({"bash", "-c",
                            "korvath() { " + program + " \"$@\"; }\nSVC='" + url + "'\n" + command},
                           options);
            Answer answer{result.exitCode, asSvc(result.out), asSvc(result.err), {}};
            std::ifstream written(workspace / "picture.bin", std::ios::binary);
            std::ostringstream bytes;
            bytes << written.rdbuf();
            answer.written = bytes.str();
            answers.push_back(answer);
        }
        fs::remove_all(workspace);
        return answers;
    };

    const std::vector<Answer> linux = runTour("linux", "'" + CliBinary() + "'");
    std::string wine;
    for (const std::string& word : windows) wine += (wine.empty() ? "'" : " '") + word + "'";
    const std::vector<Answer> onWindows = runTour("windows", wine);
    ASSERT_EQ(onWindows.size(), linux.size());
    for (size_t i = 0; i < tour.size(); ++i) {
        SCOPED_TRACE(tour[i]);
        EXPECT_EQ(onWindows[i].exitCode, linux[i].exitCode) << onWindows[i].err;
        EXPECT_EQ(onWindows[i].out, linux[i].out);
        EXPECT_EQ(onWindows[i].err, linux[i].err);
        EXPECT_EQ(onWindows[i].written, linux[i].written);
    }
    // The tour shows data, not only errors: the comparison is of real answers.
    EXPECT_NE(linux.front().out.find("Products"), std::string::npos) << linux.front().out;
}

}  // namespace
}  // namespace KorvathCliTest
