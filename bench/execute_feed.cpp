// Reading the realistic feed through the public API from a loopback service, as an application
// does:
//  - memory per property: the heap glibc reports in use (mallinfo2, so allocator overhead is
//    included) after Initialize and Execute of 100,000 entries, with the context and the result
//    alive, less the heap before the context was made, divided by the properties read. It counts
//    everything the context holds: schema, entities, registry, and any copy of the body kept
//    after Execute (goal: at most 60 bytes);
//  - N contexts on N threads, each reading 10,000 entries: the wall time of N readers beside
//    the time of one. Contexts share nothing, so with free cores the time stays flat.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "RealisticFeed.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace {

using KorvathTest::PeerProcess;
using namespace std::chrono_literals;

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A feed_server child serving the feed of one size from a file in a temporary folder.
struct FeedService {
    std::string folder;
    PeerProcess process;
    std::string root;
    double feedBytes = 0;

    explicit FeedService(int entries) {
#ifdef KORVATH_FEED_SERVER
        char pattern[] = "/tmp/korvath-feed-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        std::string path = folder + "/feed.xml";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return;
        bool written = RealisticFeed::writeFeed(file, entries);
        if (std::fclose(file) != 0 || !written) return;
        feedBytes = static_cast<double>(std::filesystem::file_size(path));
        if (process.start({KORVATH_FEED_SERVER, path}, {}, "",
                          std::regex(R"(listening on (http://127\.0\.0\.1:\d+/\S*))"), 30s)) {
            root = process.readyText();
        }
#else
        (void)entries;
#endif
    }
    ~FeedService() {
        process.stop();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

FeedService& serviceOf(int entries) {
    static std::map<int, std::unique_ptr<FeedService>> services;
    auto& service = services[entries];
    if (!service) service = std::make_unique<FeedService>(entries);
    return *service;
}

// readAll reads the whole feed into a new context; the entry count, or -1 on a failure.
int readAll(const std::string& root, std::unique_ptr<Korvath::ODataContext>& context,
            Korvath::ODataObject& result) {
    context = std::make_unique<Korvath::ODataContext>(root, "2.0");
    if (!context->Initialize()) return -1;
    result = context->QueryService("Products").Execute();
    return result.Count();
}

void MemoryPerProperty(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    FeedService& service = serviceOf(entries);
    if (service.root.empty()) return state.SkipWithError("the feed service did not start");
    double perProperty = 0, perEntry = 0, seconds = 0, schemaBytes = 0, heldBytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heapInUse();
        auto start = std::chrono::steady_clock::now();
        auto context = std::make_unique<Korvath::ODataContext>(service.root, "2.0");
        if (!context->Initialize()) return state.SkipWithError("Initialize failed");
        const size_t initialized = heapInUse();
        Korvath::ODataObject result = context->QueryService("Products").Execute();
        const int read = result.Count();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t after = heapInUse();
        schemaBytes = static_cast<double>(initialized - before);
        heldBytes = static_cast<double>(after - before);
        if (read != entries) return state.SkipWithError("wrong entry count");
        perProperty = static_cast<double>(after - before) /
                      (static_cast<double>(entries) * RealisticFeed::PropertyCount);
        perEntry = static_cast<double>(after - initialized) / entries;
        state.PauseTiming();
        result = Korvath::ODataObject();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_property"] = perProperty;
    // What one entry costs beyond the schema: its value, block, texts and registry entry, and
    // its share of the feed's item list.
    state.counters["bytes_per_entry"] = perEntry;
    state.counters["read_s"] = seconds;
    // Of the bytes counted, what the context held after Initialize alone.
    state.counters["schema_KiB"] = schemaBytes / 1024;
    // The heap held against the size of the feed: a receive buffer (or any copy of the body)
    // kept after Execute would make this 1.0 or more on its own.
    state.counters["held_vs_feed"] = heldBytes / service.feedBytes;
}

void ContextsOnThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int Entries = 10000;
    FeedService& service = serviceOf(Entries);
    if (service.root.empty()) return state.SkipWithError("the feed service did not start");
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::thread> readers;
        std::vector<int> counts(static_cast<size_t>(threads), 0);
        for (int t = 0; t < threads; ++t) {
            readers.emplace_back([&, t] {
                std::unique_ptr<Korvath::ODataContext> context;
                Korvath::ODataObject result;
                try {
                    counts[static_cast<size_t>(t)] = readAll(service.root, context, result);
                } catch (...) {
                    counts[static_cast<size_t>(t)] = -1;
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        for (int count : counts) failed = failed || count != Entries;
    }
    if (failed) state.SkipWithError("a reader failed");
    state.counters["threads"] = threads;
}

BENCHMARK(MemoryPerProperty)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextsOnThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
