// Building and splitting $batch bodies of 1,000 and 10,000 parts, each an update with a 1.5 KB
// Atom entry. Both must grow linearly with the number of parts; the complexity fit shows it.
#include <benchmark/benchmark.h>

#include "model/Text.h"
#include "transport/BatchCodec.h"

namespace {

using namespace OData;

const std::u16string ServiceUrl = u"http://example.test:80/svc/";

// entry gives an Atom entry of about 1.5 KB, as the compiler writes for an update.
std::u16string entry(int id) {
    std::u16string text =
        u"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><entry "
        u"xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
        u"xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
        u"xmlns=\"http://www.w3.org/2005/Atom\">\n<title />\n<author><name /></author>\n"
        u"<updated>2026-12-22T18:00:00Z</updated>\n<id/>\n"
        u"<content type=\"application/xml\"><m:properties>\n";
    text += appendInt(u"<d:ID m:type=\"Edm.Int32\" >", id) + u"</d:ID>\n";
    for (int field = 0; text.size() < 1450; ++field) {
        text += appendInt(u"<d:Field", field) +
                u" m:type=\"Edm.String\" >value of a text field</d:Field" + appendInt(u"", field) +
                u">\n";
    }
    return text + u"</m:properties></content></entry>\n";
}

std::vector<HttpRequest> updates(int parts) {
    std::vector<HttpRequest> requests;
    requests.reserve(static_cast<size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        std::u16string body = entry(i);
        const auto length = static_cast<int32_t>(toUtf8(body).size());
        requests.push_back({appendInt(u"PUT Products(", i) + u")",
                            {{u"Accept", u"application/atom+xml,application/xml"},
                             {u"Content-ID", appendInt(u"", i + 1)},
                             {u"Content-Type", u"application/atom+xml;type=entry"},
                             {u"Content-length", appendInt(u"", length)}},
                            std::move(body),
                            std::nullopt});
    }
    return requests;
}

// answer gives the service's answer to such a batch: one change set with one part per update,
// each with the entry written back.
std::string answer(int parts) {
    std::u16string text = u"--resp\r\nContent-Type: multipart/mixed; boundary=cs\r\n\r\n";
    for (int i = 0; i < parts; ++i) {
        const std::u16string body = entry(i);
        text +=
            u"--cs\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            u"HTTP/1.1 200 OK\r\nContent-Type: application/atom+xml;type=entry\r\n";
        text += appendInt(u"Content-ID: ", i + 1) + u"\r\n" +
                appendInt(u"Content-Length: ", static_cast<int32_t>(body.size())) + u"\r\n\r\n";
        text += body + u"\r\n";
    }
    text += u"--cs--\r\n--resp--\r\n";
    return toUtf8(text);
}

// What executeBatch does before sending: build the body and encode it as UTF-8.
void BuildBatch(benchmark::State& state) {
    const auto requests = updates(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string wire =
            BatchCodec::buildUtf8(requests, ServiceUrl, BatchUriForm::Absolute);
        bytes = wire.size();
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetComplexityN(state.range(0));
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6;
}

// What executeBatch does with a UTF-8 answer: split the bytes received into responses, the body
// handed over (the largest part keeps its buffer). Each round gets a fresh copy of the answer, as
// from the connection; making it is not timed.
void SplitBatch(benchmark::State& state) {
    const int parts = static_cast<int>(state.range(0));
    const std::string wire = answer(parts);
    for (auto _ : state) {
        state.PauseTiming();
        std::string received = wire;
        std::vector<HttpResponse> responses;
        state.ResumeTiming();
        BatchCodec::splitBytes(std::move(received), u"resp", responses);
        if (responses.size() != static_cast<size_t>(parts)) state.SkipWithError("parts lost");
        benchmark::DoNotOptimize(responses.data());
        state.PauseTiming();
        responses.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
    state.SetComplexityN(state.range(0));
    state.counters["body_MB"] = static_cast<double>(wire.size()) / 1e6;
}

// 1,000 and 10,000 parts are the sizes asked for; 3,000 and 30,000 show that the cost per part
// stays flat once the body no longer fits in the cache.
BENCHMARK(BuildBatch)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(SplitBatch)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
