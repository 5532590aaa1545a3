// Writing against the sample service through the public classes: N creations saved in one
// batch (the time per creation should not grow with N), and the heap a 100 MB media stream
// needs while it is written and read back, as a multiple of its size (goal: at most 1.5).
//
// The heap is counted at operator new/delete, where every buffer that holds the stream's bytes
// comes from (the host's string, the request and answer bodies); libcurl's own buffers are
// fixed-size and small.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <regex>
#include <string>

#include "SampleServiceProcess.h"
#include "korvath/ODataContext.h"
#include "korvath/ODataMethod.h"
#include "korvath/ODataObject.h"
#include "korvath/ODataQueryService.h"

namespace {

std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

void noteAllocation(void* block) {
    if (!block) return;
    const size_t now = heapNow.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    noteAllocation(block);
    return block;
}

void operator delete(void* block) noexcept {
    if (!block) return;
    heapNow.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    operator delete(block);
}

namespace {

using KorvathTest::SampleServiceProcess;
using namespace std::chrono_literals;

constexpr size_t StreamBytes = size_t{100} << 20;

struct Service {
    std::unique_ptr<SampleServiceProcess> process;
    std::string root;
};

Service& service() {
    static Service instance;
    static bool started = false;
    if (!started) {
        started = true;
        std::string whyNot;
        instance.process =
            SampleServiceProcess::tryStart({.arguments = {"--max-request-mb", "256"}}, whyNot);
        if (instance.process) instance.root = instance.process->url();
    }
    return instance;
}

bool connect(benchmark::State& state, Korvath::ODataContext& context) {
    if (service().root.empty()) {
        state.SkipWithError("the sample service did not start");
        return false;
    }
    if (!context.Initialize()) {
        state.SkipWithError("Initialize failed");
        return false;
    }
    return true;
}

void CreationsInOneSave(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    Korvath::ODataContext context(service().root, "2.0");
    if (!connect(state, context)) return;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            Korvath::ODataObject category = context.CreateObject("Categories");
            category.SetProperty("Name", "Neu " + std::to_string(i));
            category.SetProperty("Description", std::string("eine neue Kategorie"));
        }
        context.SaveChanges();
        state.PauseTiming();
        // The set starts from its five rows again, so every round creates the same keys.
        context.Call("ResetData").Execute();
        state.ResumeTiming();
    }
    state.counters["us/creation"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string streamBytes() {
    std::string bytes(StreamBytes, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251));
    return bytes;
}

// The heap above what was in use before each call, as a multiple of the stream's size (the
// largest of the rounds): the write counts the host's own buffer (handed over), the read the
// buffer it returns. Each round uses a context of its own, so nothing one round holds is
// counted as the next one's base.
void MediaStream100MB(benchmark::State& state) {
    double writePeak = 0;
    double readPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_unique<Korvath::ODataContext>(service().root, "2.0");
        if (!connect(state, *context)) return;
        Korvath::ODataObject picture = context->QueryService("Pictures").Execute().Get(0);
        std::string bytes = streamBytes();
        const size_t before = heapNow.load() - malloc_usable_size(bytes.data());
        heapPeak.store(heapNow.load());
        state.ResumeTiming();
        picture.SetMediaStream({"application/octet-stream", std::move(bytes)});
        state.PauseTiming();
        writePeak =
            std::max(writePeak, static_cast<double>(heapPeak.load() - before) / StreamBytes);
        heapPeak.store(heapNow.load());
        const size_t beforeRead = heapNow.load();
        state.ResumeTiming();
        Korvath::ODataStream read = picture.GetMediaStream();
        state.PauseTiming();
        readPeak =
            std::max(readPeak, static_cast<double>(heapPeak.load() - beforeRead) / StreamBytes);
        if (read.bytes != streamBytes()) state.SkipWithError("the stream came back changed");
        read = {};
        picture.Dispose();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["write peak/size"] = writePeak;
    state.counters["read peak/size"] = readPeak;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * StreamBytes);
}

}  // namespace

// The sample service takes at most 1,000 parts in one batch.
BENCHMARK(CreationsInOneSave)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MediaStream100MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
