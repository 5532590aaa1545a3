// Start-up time of korvath-sample-service --port 0: from fork to the "listening on" line, then
// the first answer (the service document), then a clean stop. Every end-to-end test pays this.
#include <benchmark/benchmark.h>

#include "../tests/sample-service/Http.h"
#include "SampleServiceProcess.h"

namespace {

void SampleServiceStartToListening(benchmark::State& state) {
    for (auto _ : state) {
        KorvathTest::SampleServiceProcess service;
        benchmark::DoNotOptimize(service.port());
        state.PauseTiming();
        service.stop();
        state.ResumeTiming();
    }
}
BENCHMARK(SampleServiceStartToListening)->Unit(benchmark::kMillisecond)->Iterations(50);

void SampleServiceStartToFirstAnswer(benchmark::State& state) {
    for (auto _ : state) {
        KorvathTest::SampleServiceProcess service;
        SampleTest::Reply r;
        {
            SampleTest::Http http(service.port());
            r = http.get("/svc/");
        }
        if (r.status != 200) {
            state.SkipWithError("no service document");
            break;
        }
        state.PauseTiming();
        service.stop();
        state.ResumeTiming();
    }
}
BENCHMARK(SampleServiceStartToFirstAnswer)->Unit(benchmark::kMillisecond)->Iterations(50);

void SampleServiceStop(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        KorvathTest::SampleServiceProcess service;
        state.ResumeTiming();
        if (service.stop() != 0) {
            // The loop must end here: timing calls after an error abort the program.
            state.SkipWithError("unclean stop");
            break;
        }
    }
}
BENCHMARK(SampleServiceStop)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
