// Reading $metadata against libxml2 building the DOM of the same bytes and nothing else; the
// last lines give the ratio of the two in this run, for the read from decoded text (what the
// context holds) and from the bytes as received. Run with --benchmark_repetitions=5 on a
// quiet machine for a stable figure.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "metadata/EdmxParser.h"
#include "model/Namespaces.h"
#include "model/Text.h"

namespace {

// readCorpus: a corpus document, from the folder KORVATH_SHARED_DIR names at run time (bench/run
// finds it) or else the one the build was configured with; empty when absent.
std::string readCorpus(const char* name) {
    const char* shared = std::getenv("KORVATH_SHARED_DIR");
    std::ifstream in(
        std::string(shared && *shared ? shared : KORVATH_SHARED_DIR) + "/corpus/metadata/" + name,
        std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// generated: a document of about `bytes` bytes with entity types of twenty properties, two
// navigation properties each, their associations, entity sets and function imports.
std::string generated(size_t bytes) {
    std::string body;
    std::string associations, container;
    for (int i = 0; body.size() + associations.size() + container.size() < bytes; ++i) {
        std::string n = std::to_string(i), next = std::to_string(i + 1);
        body += "<EntityType Name=\"Type" + n + "\" m:HasStream=\"" + (i % 7 ? "false" : "true") +
                "\"><Key><PropertyRef Name=\"Id\"/><PropertyRef Name=\"Part\"/></Key>"
                "<Property Name=\"Id\" Type=\"Edm.Int32\" Nullable=\"false\"/>"
                "<Property Name=\"Part\" Type=\"Edm.String\" Nullable=\"false\" MaxLength=\"10\"/>";
        for (int p = 0; p < 18; ++p)
            body += "<Property Name=\"Field" + std::to_string(p) +
                    "\" Type=\"Edm.String\" MaxLength=\"40\" sap:label=\"Field " +
                    std::to_string(p) + "\" sap:creatable=\"false\"/>";
        body += "<NavigationProperty Name=\"Next\" Relationship=\"Gen.Link" + n +
                "\" FromRole=\"From\" ToRole=\"To\"/><NavigationProperty Name=\"Previous\" "
                "Relationship=\"Gen.Link" +
                n + "\" FromRole=\"To\" ToRole=\"From\"/></EntityType>";
        associations += "<Association Name=\"Link" + n + "\"><End Role=\"From\" Type=\"Gen.Type" +
                        n + "\" Multiplicity=\"1\"/><End Role=\"To\" Type=\"Gen.Type" + next +
                        "\" Multiplicity=\"*\"><OnDelete Action=\"Cascade\"/></End></Association>";
        container += "<EntitySet Name=\"Set" + n + "\" EntityType=\"Gen.Type" + n + "\"/>";
        container += "<FunctionImport Name=\"Call" + n + "\" ReturnType=\"Collection(Gen.Type" + n +
                     ")\" EntitySet=\"Set" + n +
                     "\" m:HttpMethod=\"GET\">"
                     "<Parameter Name=\"from\" Type=\"Edm.DateTime\" Mode=\"In\"/>"
                     "<Parameter Name=\"count\" Type=\"Edm.Int32\" Mode=\"In\"/></FunctionImport>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<edmx:Edmx Version=\"1.0\" xmlns:edmx=\"" +
           OData::toUtf8(OData::Ns::Edmx) + "\"><edmx:DataServices xmlns:m=\"" +
           OData::toUtf8(OData::Ns::Metadata) +
           "\" m:DataServiceVersion=\"2.0\"><Schema Namespace=\"Gen\" xmlns=\"" +
           OData::toUtf8(OData::Ns::Csdl2008) +
           "\" xmlns:sap=\"http://www.sap.com/Protocols/SAPData\">" + body + associations +
           "<EntityContainer Name=\"Gen\" m:IsDefaultEntityContainer=\"true\">" + container +
           "</EntityContainer></Schema></edmx:DataServices></edmx:Edmx>\n";
}

const std::string& document(const std::string& name) {
    static const std::map<std::string, std::string> documents = [] {
        std::map<std::string, std::string> d;
        d["sap_api_business_partner"] = readCorpus("sap_api_business_partner.edmx");
        d["generated_10MB"] = generated(10u << 20);
        return d;
    }();
    return documents.at(name);
}

void domOnly(benchmark::State& state, const std::string& name) {
    const std::string& bytes = document(name);
    if (bytes.empty()) return state.SkipWithError("corpus file absent");
    const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_COMPACT;
    for (auto _ : state) {
        xmlDoc* doc =
            xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
        benchmark::DoNotOptimize(doc);
        // What is measured is the building; on both sides the teardown is left out, as a
        // context keeps its schema until it goes.
        state.PauseTiming();
        xmlFreeDoc(doc);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

void readMetadata(benchmark::State& state, const std::string& name) {
    const std::string& bytes = document(name);
    if (bytes.empty()) return state.SkipWithError("corpus file absent");
    // The reader takes the text as the context holds it, decoded.
    const std::u16string text = OData::fromUtf8(bytes);
    for (auto _ : state) {
        auto tables = std::make_unique<OData::SchemaTables>();
        OData::EdmxParser().parse(text, *tables);
        benchmark::DoNotOptimize(tables->classes.size());
        state.PauseTiming();
        tables.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

// The same read from the bytes as received, as a caller that holds the response's bytes can.
void readMetadataBytes(benchmark::State& state, const std::string& name) {
    const std::string& bytes = document(name);
    if (bytes.empty()) return state.SkipWithError("corpus file absent");
    for (auto _ : state) {
        auto tables = std::make_unique<OData::SchemaTables>();
        OData::EdmxParser().parseBytes(bytes, *tables);
        benchmark::DoNotOptimize(tables->classes.size());
        state.PauseTiming();
        tables.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}

BENCHMARK_CAPTURE(domOnly, sap_api_business_partner, std::string("sap_api_business_partner"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readMetadata, sap_api_business_partner, std::string("sap_api_business_partner"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readMetadataBytes, sap_api_business_partner,
                  std::string("sap_api_business_partner"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(domOnly, generated_10MB, std::string("generated_10MB"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readMetadata, generated_10MB, std::string("generated_10MB"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readMetadataBytes, generated_10MB, std::string("generated_10MB"))
    ->Unit(benchmark::kMillisecond);

// RatioReporter prints the runs as usual and, at the end, each reader's CPU time per read
// divided by the DOM-only CPU time of the same document in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            std::string name = run.benchmark_name();
            times_[name].push_back(run.GetAdjustedCPUTime());
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* document : {"sap_api_business_partner", "generated_10MB"}) {
            double dom = median("domOnly/" + std::string(document));
            for (const char* reader : {"readMetadata", "readMetadataBytes"}) {
                double read = median(std::string(reader) + "/" + document);
                if (dom > 0 && read > 0)
                    std::printf(
                        "ratio %s %s: %.2f (read %.2f ms, DOM only %.2f ms, CPU time "
                        "medians)\n",
                        reader, document, read / dom, read, dom);
            }
        }
    }

private:
    double median(const std::string& name) {
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
