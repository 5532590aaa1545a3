// 1,000 sequential queries of one small entity set against the sample service: through the
// public classes, and as the same $batch requests sent by the curl command-line tool over one
// connection. The ratio of the two times is printed at the end (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "PeerProcess.h"
#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace {

using KorvathTest::SampleServiceProcess;
using namespace std::chrono_literals;

constexpr int Queries = 1000;
const char* const EntitySet = "Categories";
// The same text has to appear in the body's delimiter lines and in the Content-Type header of the
// curl config, or the server could not split the batch.
const char* const BatchBoundary = "batch_36522ad7-fc75-4b56-8c71-56071383e77b";

struct Service {
    // Null when the service could not be started.
    std::unique_ptr<SampleServiceProcess> process;
    // Empty means no service is running, which both benchmarks test before doing anything else.
    // The set name and $batch are appended to it with no separator.
    std::string root;
    std::string folder;
};

// Starts the service and makes the scratch folder on the first call, then hands the same instance
// to both benchmarks and main. The flag is set before the attempt, so a failed start is remembered
// and not retried.
Service& service() {
    static Service instance;
    static bool started = false;
    if (!started) {
        started = true;
        std::string whyNot;
        instance.process = SampleServiceProcess::tryStart({}, whyNot);
        if (instance.process) instance.root = instance.process->url();
        // mkdtemp replaces the X characters in this array with the unique name, so it must be
        // writable and not a string literal.
        char pattern[] = "/tmp/korvath-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) instance.folder = pattern;
    }
    return instance;
}

// Shortest pass of each side in seconds, with 0 meaning that no pass has been timed yet.
double apiSeconds = 0;
double curlSeconds = 0;

void PublicApiQueries(benchmark::State& state) {
    Service& s = service();
    if (s.root.empty()) {
        state.SkipWithError("the sample service did not start");
        return;
    }
    // Built and initialised once outside the timed loop, so the figure covers the queries alone.
    Korvath::ODataContext context(s.root, "2.0");
    if (!context.Initialize()) {
        state.SkipWithError("Initialize failed");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int32_t entries = 0;
        for (int i = 0; i < Queries; ++i) {
            Korvath::ODataObject feed = context.QueryService(EntitySet).Execute();
            entries += feed.Count();
        }
        benchmark::DoNotOptimize(entries);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (apiSeconds == 0 || seconds < apiSeconds) apiSeconds = seconds;
        if (entries == 0) state.SkipWithError("the queries found nothing");
    }
    // The library multiplies the value by the iteration count and divides by the elapsed time: 5
    // passes taking 2 s in total give 1000 * 5 / 2 = 2500 queries/s.
    state.counters["queries/s"] =
        benchmark::Counter(Queries, benchmark::Counter::kIsIterationInvariantRate);
}

// The batch the library sends for one read of the set, byte for byte in its framing.
std::string batchBody(const std::string& root) {
    std::string crlf = "\r\n";
    return "--" + std::string(BatchBoundary) + crlf + "Content-Type: application/http" + crlf +
           "Content-Transfer-Encoding: binary" + crlf + crlf + "GET " + root + EntitySet +
           " HTTP/1.1" + crlf + "Accept: application/atom+xml,application/xml" + crlf +
           "Content-ID: 1" + crlf + crlf + crlf + "--" + BatchBoundary + "--" + crlf;
}

void CurlToolQueries(benchmark::State& state) {
    Service& s = service();
    std::string curl = KorvathTest::findProgram("curl");
    if (s.root.empty() || s.folder.empty() || curl.empty()) {
        state.SkipWithError("the sample service or the curl tool is missing");
        return;
    }
    std::string body = s.folder + "/batch.txt";
    // The temporary stream is closed at the end of this statement, so the body is on disk before
    // curl runs. Binary mode keeps each CRLF as written.
    std::ofstream(body, std::ios::binary) << batchBody(s.root);
    // One curl run, 1,000 URLs: curl keeps the one connection open between them.
    std::string config = s.folder + "/curl.config";
    {
        std::ofstream out(config);
        out << "silent\nfail\noutput = \"/dev/null\"\n";
        out << "header = \"Content-Type: multipart/mixed; boundary=" << BatchBoundary << "\"\n";
        out << "header = \"Accept: application/atom+xml\"\n";
        out << "header = \"DataServiceVersion: 2.0\"\n";
        out << "header = \"MaxDataServiceVersion: 3.0\"\n";
        // data-binary posts the file unchanged, whereas curl's plain data option would strip the
        // line breaks that the multipart framing needs.
        out << "data-binary = \"@" << body << "\"\n";
        for (int i = 0; i < Queries; ++i) {
            out << "url = \"" << s.root << "$batch\"\n";
            // curl pairs each url with one output. The first was written above the loop, so this
            // adds 999 more to make 1,000.
            if (i + 1 < Queries) out << "output = \"/dev/null\"\n";
        }
    }
    std::string log = s.folder + "/curl.log";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int status = KorvathTest::runCommand({curl, "--config", config}, "", log);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) state.SkipWithError("curl failed");
        if (curlSeconds == 0 || seconds < curlSeconds) curlSeconds = seconds;
    }
    state.counters["queries/s"] =
        benchmark::Counter(Queries, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is used because much of the work happens in other processes, whose CPU time this one
// would not see.
BENCHMARK(PublicApiQueries)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CurlToolQueries)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filtered or skipped benchmark leaves its time at 0, and then there is no ratio to print.
    if (apiSeconds > 0 && curlSeconds > 0) {
        std::printf("best of 5, %d queries: public API %.3f s, curl tool %.3f s, ratio %.2f\n",
                    Queries, apiSeconds, curlSeconds, apiSeconds / curlSeconds);
    }
    if (service().process) service().process->stop();
    if (!service().folder.empty()) std::filesystem::remove_all(service().folder);
    return 0;
}
