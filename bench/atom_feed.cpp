// The Atom reader alone on the realistic feed (bench/RealisticFeed.h), from the received bytes to
// registered entities, beside anchors that read the same bytes in the same process:
//   - libxml2's xmlReadMemory building its DOM and doing nothing else (goal: the reader takes at
//     most 0.8x its time);
//   - pugixml parsing into its DOM and walking every element, attribute and text, as a reader
//     that looked at each value would (goal: the reader takes at most 3x its time);
//   - libxml2's SAX2 parser with handlers that do nothing: the floor under any reader built on
//     libxml2, which says how much of the reader's time is the parser's.
// Time is measured with nothing counted: every side allocates through the same malloc. Peak heap
// is measured in one extra pass per size with every C++ and libxml2 allocation counted, and is
// reported beside the times, never mixed into them. "part ms" is the reader on the same bytes
// handed over as a batch part's text body (checked to be exact UTF-8 first).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "RealisticFeed.h"
#include "atom/AtomParser.h"
#include "core/ObjectContext.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

#ifdef KORVATH_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

// ---- Counting the heap, in the memory pass only ----------------------------------------------

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAllocated(void* p) {
    if (!p || !counting.load(std::memory_order_relaxed)) return;
    long long size = static_cast<long long>(malloc_usable_size(p));
    long long now = liveBytes.fetch_add(size) + size;
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void noteFreed(void* p) {
    if (p && counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

// Kept out of line: the operators below would otherwise pair new with free in the optimiser's
// view.
[[gnu::noinline]] void* countedMalloc(size_t size) {
    void* p = std::malloc(size);
    noteAllocated(p);
    return p;
}

[[gnu::noinline]] void countedFree(void* p) {
    noteFreed(p);
    std::free(p);
}

void* countedRealloc(void* p, size_t size) {
    noteFreed(p);
    void* q = std::realloc(p, size);
    noteAllocated(q);
    return q;
}

char* countedStrdup(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(countedMalloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

}  // namespace

void* operator new(size_t size) {
    void* p = countedMalloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    countedFree(p);
}
void operator delete[](void* p) noexcept {
    countedFree(p);
}
void operator delete(void* p, size_t) noexcept {
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
    countedFree(p);
}

namespace {

using namespace OData;

// peakOf runs `work` once with every allocation counted; the largest heap it held above what
// was live before, in MiB. Frees made after counting stops are not subtracted, which is harmless
// as the figure is taken first.
template <typename Work>
double peakOf(Work work) {
    liveBytes.store(0);
    peakBytes.store(0);
    counting.store(true);
    work();
    counting.store(false);
    return static_cast<double>(peakBytes.load()) / (1024.0 * 1024.0);
}

// ---- The feed and the schema the metadata reader would file for it ---------------------------

const std::string& feedOf(int entries) {
    static std::map<int, std::string> feeds;
    auto it = feeds.find(entries);
    if (it == feeds.end()) it = feeds.emplace(entries, RealisticFeed::feed(entries)).first;
    return it->second;
}

SchemaTables& tablesOf(ObjectContext& context) {
    return const_cast<SchemaTables&>(context.schema());
}

const ObjectClass* fillSchema(ObjectContext& context) {
    SchemaTables& t = tablesOf(context);
    for (const auto& name : primitiveTypeNames()) t.classes[name] = primitiveClass(name);
    const std::u16string type = fromUtf8(RealisticFeed::EntityType);
    auto related = std::make_unique<ObjectClass>(u"Bench.Related", true, u"Related",
                                                 std::vector<std::u16string>{u"ID"}, nullptr);
    auto product = std::make_unique<ObjectClass>(type, true, u"Products",
                                                 std::vector<std::u16string>{u"ID"}, nullptr);
    for (const RealisticFeed::Property& p : RealisticFeed::Properties) {
        product->setField(std::make_unique<ObjectField>(
            fromUtf8(p.name), nullptr,
            std::map<std::u16string, std::u16string>{{u"Type", fromUtf8(p.type)}}));
    }
    for (const RealisticFeed::Navigation& nav : RealisticFeed::Navigations) {
        const std::u16string name = fromUtf8(nav.name);
        auto assoc = std::make_unique<ObjectAssociation>(u"Bench", u"P_" + name);
        assoc->roleTypes[u"From"] = type;
        assoc->roleTypes[u"To"] = u"Bench.Related";
        assoc->roleMultiplicities[u"From"] = u"1";
        assoc->roleMultiplicities[u"To"] = nav.many ? u"*" : u"0..1";
        product->setField(std::make_unique<ObjectField>(
            name, assoc.get(),
            std::map<std::u16string, std::u16string>{{u"FromRole", u"From"}, {u"ToRole", u"To"}}));
        t.associations[assoc->fullName()] = assoc.get();
        t.ownedAssociations.push_back(std::move(assoc));
    }
    auto products = std::make_unique<ObjectClass>(u"Collection(" + type + u")", true, u"",
                                                  std::vector<std::u16string>{}, product.get());
    const ObjectClass* result = products.get();
    t.classes[type] = product.get();
    t.classes[u"Bench.Related"] = related.get();
    t.classes[products->fullName()] = products.get();
    t.ownedClasses.push_back(std::move(product));
    t.ownedClasses.push_back(std::move(related));
    t.ownedClasses.push_back(std::move(products));
    return result;
}

// ---- The sides -------------------------------------------------------------------------------

// domParse: libxml2's DOM of the bytes, freed untimed.
void domParse(benchmark::State* state, const std::string& bytes) {
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
    benchmark::DoNotOptimize(doc);
    if (state) state->PauseTiming();
    xmlFreeDoc(doc);
    if (state) state->ResumeTiming();
}

// saxFloor: libxml2's SAX2 parser reporting to handlers that do nothing.
void saxFloor(const std::string& bytes) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int,
                            const xmlChar**, int, int, const xmlChar**) {};
    sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    sax.characters = [](void*, const xmlChar*, int) {};
    xmlParserCtxtPtr parser =
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    xmlSAXHandlerPtr own = parser->sax;
    parser->sax = &sax;
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_HUGE);
    xmlParseDocument(parser);
    parser->sax = own;
    xmlFreeParserCtxt(parser);
}

#ifdef KORVATH_HAVE_PUGIXML
struct Walked {
    unsigned long long elements = 0, attributes = 0, textBytes = 0;
};

void walk(const pugi::xml_node& node, Walked& walked) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++walked.elements;
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                ++walked.attributes;
                walked.textBytes += std::strlen(a.value());
            }
            walk(child, walked);
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            walked.textBytes += std::strlen(child.value());
        }
    }
}

// pugixmlWalk: pugixml's DOM of the bytes, every element, attribute and text visited.
void pugixmlWalk(const std::string& bytes) {
    pugi::xml_document document;
    document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    Walked walked;
    walk(document, walked);
    benchmark::DoNotOptimize(walked);
}
#endif

// atomParse: the reader on the bytes as the transport hands them over, into a fresh context;
// the context is made and dropped untimed.
bool atomParse(benchmark::State* state, const HttpResponse& response, int entries) {
    if (state) state->PauseTiming();
    auto context = std::make_unique<ObjectContext>();
    const ObjectClass* expected = fillSchema(*context);
    AtomParser parser;
    parser.bindContext(context.get());
    ODataObject* value = nullptr;
    if (state) state->ResumeTiming();
    parser.parse(response, value, expected);
    if (state) state->PauseTiming();
    bool right = value && value->size() == entries;
    context.reset();
    if (state) state->ResumeTiming();
    return right;
}

// ---- Figures ----------------------------------------------------------------------------------

struct Figures {
    std::vector<double> seconds;  // mean per iteration, one per repetition
    double peakMiB = 0;
    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};
std::map<std::pair<std::string, int>, Figures> figures;

template <typename Run, typename Once>
void measure(benchmark::State& state, const std::string& what, Run run, Once once) {
    const int entries = static_cast<int>(state.range(0));
    Figures& f = figures[{what, entries}];
    if (f.peakMiB == 0) f.peakMiB = peakOf(once);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    f.seconds.push_back(seconds / static_cast<double>(state.iterations()));
    const double bytes = static_cast<double>(feedOf(entries).size());
    state.counters["peak_MiB"] = f.peakMiB;
    state.counters["bytes_per_entry"] = bytes / entries;
    state.counters["MB_per_s"] = bytes / 1e6 / f.seconds.back();
}

void BM_DomParse(benchmark::State& state) {
    const std::string& bytes = feedOf(static_cast<int>(state.range(0)));
    measure(
        state, "libxml2 DOM", [&] { domParse(&state, bytes); }, [&] { domParse(nullptr, bytes); });
}

void BM_SaxFloor(benchmark::State& state) {
    const std::string& bytes = feedOf(static_cast<int>(state.range(0)));
    measure(
        state, "libxml2 SAX", [&] { saxFloor(bytes); }, [&] { saxFloor(bytes); });
}

#ifdef KORVATH_HAVE_PUGIXML
void BM_PugixmlWalk(benchmark::State& state) {
    const std::string& bytes = feedOf(static_cast<int>(state.range(0)));
    measure(
        state, "pugixml", [&] { pugixmlWalk(bytes); }, [&] { pugixmlWalk(bytes); });
}
#endif

void BM_AtomParser(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    HttpResponse response;
    response.status = 200;
    response.rawBody = feedOf(entries);
    bool right = true;
    measure(
        state, "AtomParser", [&] { right = atomParse(&state, response, entries) && right; },
        [&] { right = atomParse(nullptr, response, entries) && right; });
    if (!right) state.SkipWithError("wrong entry count");
}

// The same bytes as a batch part or a plain read hands them over: a text body kept as bytes,
// which the reader checks are exact UTF-8 before taking them as they stand.
void BM_AtomParserTextBytes(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    HttpResponse response;
    response.status = 200;
    response.rawBody = feedOf(entries);
    response.rawIsText = true;
    bool right = true;
    measure(
        state, "AtomParser text bytes",
        [&] { right = atomParse(&state, response, entries) && right; },
        [&] { right = atomParse(nullptr, response, entries) && right; });
    if (!right) state.SkipWithError("wrong entry count");
}

#define SIZES Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_DomParse)->SIZES;
BENCHMARK(BM_SaxFloor)->SIZES;
#ifdef KORVATH_HAVE_PUGIXML
BENCHMARK(BM_PugixmlWalk)->SIZES;
#endif
BENCHMARK(BM_AtomParser)->SIZES;
BENCHMARK(BM_AtomParserTextBytes)->SIZES;

}  // namespace

int main(int argc, char** argv) {
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmedian of the repetitions; ratios are the reader's time over the anchor's\n");
    std::printf("%8s %9s %9s %9s %9s %9s %11s %11s %9s %9s\n", "entries", "dom ms", "sax ms",
                "pugi ms", "atom ms", "part ms", "x dom<=0.8", "x pugi<=3", "x sax", "mem x dom");
    for (int n : {1000, 10000, 100000}) {
        auto get = [&](const char* what) {
            auto it = figures.find({what, n});
            return it == figures.end() ? Figures() : it->second;
        };
        Figures dom = get("libxml2 DOM"), sax = get("libxml2 SAX"), pugi = get("pugixml"),
                atom = get("AtomParser"), part = get("AtomParser text bytes");
        if (dom.seconds.empty() || atom.seconds.empty()) continue;
        double a = atom.median();
        auto ratio = [&](const Figures& f) { return f.seconds.empty() ? 0.0 : a / f.median(); };
        std::printf("%8d %9.2f %9.2f %9.2f %9.2f %9.2f %11.2f %11.2f %9.2f %9.2f\n", n,
                    dom.median() * 1e3, sax.median() * 1e3, pugi.median() * 1e3, a * 1e3,
                    part.median() * 1e3, ratio(dom), ratio(pugi), ratio(sax),
                    atom.peakMiB / dom.peakMiB);
    }
    return 0;
}
