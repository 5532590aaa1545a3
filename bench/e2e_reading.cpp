// Reading as a full client, against the sample service:
//  - korvath query --all over 100,000 products in pages of 1,000, its peak memory (the child
//    process's maximum resident set) against that of the same tool reading one page of 1,000:
//    a read that lets every page go stays near one page's worth whatever the set's size
//    (goal: at most two pages' worth plus the process's constant);
//  - one read of 1,000 products with $expand=Category against the 1,001 reads of reading the
//    products and then each product's category: wall time, and requests sent.
// The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace {

using KorvathTest::SampleServiceProcess;
using namespace std::chrono_literals;

constexpr int SetSize = 100000;
constexpr int PageSize = 1000;
constexpr int ExpandedEntities = 1000;

struct Service {
    std::unique_ptr<SampleServiceProcess> process;
    std::string root;
};

void start(Service& instance, const std::vector<std::string>& options) {
    std::string whyNot;
    instance.process = SampleServiceProcess::tryStart({.arguments = options}, whyNot);
    if (instance.process) instance.root = instance.process->url();
}

// pagedService: the 20 sample products and copies of them up to 100,000, paged by 1,000.
Service& pagedService() {
    static Service instance;
    static bool started = false;
    if (!started) {
        started = true;
        start(instance, {"--extra-products", std::to_string(SetSize - 20), "--page-size",
                         std::to_string(PageSize)});
    }
    return instance;
}

// smallService: 1,000 products, unpaged, so that the reads compared cost what their requests
// cost rather than a large set's sorting.
Service& smallService() {
    static Service instance;
    static bool started = false;
    if (!started) {
        started = true;
        start(instance, {"--extra-products", std::to_string(ExpandedEntities - 20)});
    }
    return instance;
}

// PeakOf runs the tool with its output thrown away and gives the child's peak resident set in
// KiB, or -1 when it failed.
long PeakOf(const std::vector<std::string>& args) {
#ifdef KORVATH_CLI_BINARY
    std::vector<std::string> argv{KORVATH_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
#else
    (void)args;
    return -1;
#endif
}

long onePagePeak = 0;
long allPagesPeak = 0;
double expandSeconds = 0;
double separateSeconds = 0;

void CliOnePage(benchmark::State& state) {
    Service& s = pagedService();
    if (s.root.empty()) return state.SkipWithError("the sample service did not start");
    for (auto _ : state) {
        // One page: the service answers the first 1,000 and names the rest.
        long peak = PeakOf({"query", s.root, "Products", "--format", "json"});
        if (peak < 0) return state.SkipWithError("korvath failed");
        onePagePeak = onePagePeak == 0 ? peak : std::min(onePagePeak, peak);
    }
    state.counters["peak_KiB"] = static_cast<double>(onePagePeak);
}

void CliAllPages(benchmark::State& state) {
    Service& s = pagedService();
    if (s.root.empty()) return state.SkipWithError("the sample service did not start");
    for (auto _ : state) {
        long peak = PeakOf({"query", s.root, "Products", "--all", "--format", "json"});
        if (peak < 0) return state.SkipWithError("korvath failed");
        allPagesPeak = allPagesPeak == 0 ? peak : std::min(allPagesPeak, peak);
    }
    state.counters["peak_KiB"] = static_cast<double>(allPagesPeak);
    state.counters["entities"] = SetSize;
}

// readCategories reads the category name of every product; with `expand` they came with the
// products, without it each is a request of its own.
int readCategories(Korvath::ODataContext& context, bool expand) {
    Korvath::ODataQueryService query =
        context.QueryService("Products").OrderBy("ProductID").Top(ExpandedEntities);
    if (expand) query.Expand("Category");
    Korvath::ODataObject products = query.Execute();
    int named = 0;
    for (const Korvath::ODataObject& product : products) {
        named += product.GetProperty("Category").GetProperty("Name").ToString().empty() ? 0 : 1;
    }
    return named;
}

void ReadWith(benchmark::State& state, bool expand, double& best) {
    Service& s = smallService();
    if (s.root.empty()) return state.SkipWithError("the sample service did not start");
    Korvath::ODataContext context(s.root, "2.0");
    if (!context.Initialize()) return state.SkipWithError("Initialize failed");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int named = readCategories(context, expand);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (named != ExpandedEntities) return state.SkipWithError("categories are missing");
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["requests"] = expand ? 1 : 1 + ExpandedEntities;
}

void ExpandedRead(benchmark::State& state) {
    ReadWith(state, true, expandSeconds);
}

void SeparateReads(benchmark::State& state) {
    ReadWith(state, false, separateSeconds);
}

BENCHMARK(CliOnePage)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(CliAllPages)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpandedRead)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(SeparateReads)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (onePagePeak > 0 && allPagesPeak > 0) {
        std::printf(
            "--all over %d entities in pages of %d: peak memory %.2fx one page's read "
            "(%ld KiB vs %ld KiB; goal: at most 2x)\n",
            SetSize, PageSize, static_cast<double>(allPagesPeak) / onePagePeak, allPagesPeak,
            onePagePeak);
    }
    if (expandSeconds > 0 && separateSeconds > 0) {
        std::printf(
            "%d products with their categories: 1,001 separate reads take %.1fx the "
            "time of one read with $expand (best of 5: %.3f s vs %.3f s; 1 request vs "
            "1,001)\n",
            ExpandedEntities, separateSeconds / expandSeconds, separateSeconds, expandSeconds);
    }
    return 0;
}
