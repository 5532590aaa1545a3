// Reading a generated OData V2 feed into registered entities, against libxml2 building a DOM
// of the same bytes and doing nothing else. Time and peak heap per size; the summary at the
// end gives the ratios.
//
// Peak heap is counted exactly: every C++ allocation (operator new) and every libxml2
// allocation (xmlMemSetup) passes through one counter of live bytes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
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

#include "atom/AtomParser.h"
#include "core/ObjectContext.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"

// ---- Counting every byte -------------------------------------------------------------------

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAllocated(void* p) {
    if (!p) return;
    long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void noteFreed(void* p) {
    if (p) liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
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

// resetPeak starts a measurement at the current live size.
long long resetPeak() {
    long long now = liveBytes.load();
    peakBytes.store(now);
    return now;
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

// ---- The feed ------------------------------------------------------------------------------

namespace {

using namespace OData;

struct Property {
    const char16_t* name;
    const char16_t* type;
};

// Twenty structural properties of mixed types, in a fixed order of the payload.
const Property Properties[] = {
    {u"ID", u"Edm.Int32"},
    {u"Name", u"Edm.String"},
    {u"Description", u"Edm.String"},
    {u"Price", u"Edm.Decimal"},
    {u"Rating", u"Edm.Int32"},
    {u"Created", u"Edm.DateTime"},
    {u"Modified", u"Edm.DateTimeOffset"},
    {u"Active", u"Edm.Boolean"},
    {u"Code", u"Edm.Guid"},
    {u"Weight", u"Edm.Double"},
    {u"Stock", u"Edm.Int64"},
    {u"City", u"Edm.String"},
    {u"Country", u"Edm.String"},
    {u"Notes", u"Edm.String"},
    {u"Discount", u"Edm.Single"},
    {u"Shipped", u"Edm.DateTime"},
    {u"Phone", u"Edm.String"},
    {u"Email", u"Edm.String"},
    {u"Level", u"Edm.Int32"},
    {u"Comment", u"Edm.String"},
};

std::string u8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) out.push_back(static_cast<char>(*s));
    return out;
}

std::string value(int entry, int property) {
    switch (property) {
        case 0:
            return std::to_string(entry);
        case 1:
            return "Produkt Nr. " + std::to_string(entry) +
                   " \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC";
        case 2:
            return "A &lt;very&gt; fine product &amp; more: \"quoted\" 'single' \xE2\x82\xAC " +
                   std::string(180, 'x') +
                   " Sm\xC3\xB8rrebr\xC3\xB8"
                   "d " +
                   std::to_string(entry * 7);
        case 3:
            return std::to_string(entry % 1000) + ".2500";
        case 4:
            return std::to_string(entry % 5);
        case 5:
            return "2011-03-0" + std::to_string(1 + entry % 9) + "T12:13:14";
        case 6:
            return "2012-06-16T23:10:59.125+02:00";
        case 7:
            return entry % 2 ? "true" : "false";
        case 8:
            return "c1a7f0e2-3b4d-4e5f-8a9b-" + std::to_string(100000000000LL + entry);
        case 9:
            return std::to_string(entry) + ".125";
        case 10:
            return std::to_string(9000000000LL + entry);
        case 11:
            return "K\xC3\xB8"
                   "benhavn";
        case 12:
            return "Danmark";
        case 13:
            return "";  // written as m:null below
        case 14:
            return "0.15";
        case 15:
            return "";  // m:null
        case 16:
            return "+45 3312 " + std::to_string(1000 + entry % 9000);
        case 17:
            return "user" + std::to_string(entry) + "@example.com";
        case 18:
            return std::to_string(entry % 10);
        default:
            return "Line one&#13;\nline two &amp; three " + std::string(120, 'y');
    }
}

std::string generateFeed(int entries) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
        "<feed xml:base=\"http://svc.example/Service.svc/\" "
        "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
        "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\" "
        "xmlns=\"http://www.w3.org/2005/Atom\">\n"
        "  <title type=\"text\">Products</title>\n"
        "  <id>http://svc.example/Service.svc/Products</id>\n"
        "  <updated>2012-06-16T23:10:59Z</updated>\n"
        "  <link rel=\"self\" title=\"Products\" href=\"Products\" />\n";
    s.reserve(static_cast<size_t>(entries) * 2200 + 1000);
    for (int i = 0; i < entries; ++i) {
        std::string key = "Products(" + std::to_string(i) + ")";
        s += "  <entry>\n    <id>http://svc.example/Service.svc/" + key + "</id>\n";
        s += "    <title type=\"text\" />\n    <updated>2012-06-16T23:10:59Z</updated>\n";
        s += "    <author>\n      <name />\n    </author>\n";
        s += "    <link rel=\"edit\" title=\"Product\" href=\"" + key + "\" />\n";
        for (const char* nav : {"Category", "Supplier", "Order_Details"}) {
            s += "    <link rel=\"http://schemas.microsoft.com/ado/2007/08/dataservices/related/" +
                 std::string(nav) + "\" type=\"application/atom+xml;type=" +
                 (std::string(nav) == "Order_Details" ? "feed" : "entry") + "\" title=\"" + nav +
                 "\" href=\"" + key + "/" + nav + "\" />\n";
        }
        s += "    <category term=\"Bench.Product\" "
             "scheme=\"http://schemas.microsoft.com/ado/2007/08/dataservices/scheme\" />\n";
        s += "    <content type=\"application/xml\">\n      <m:properties>\n";
        for (int p = 0; p < 20; ++p) {
            std::string name = u8(Properties[p].name);
            std::string type = u8(Properties[p].type);
            std::string v = value(i, p);
            s += "        <d:" + name;
            if (type != "Edm.String") s += " m:type=\"" + type + "\"";
            if (v.empty()) {
                s += " m:null=\"true\" />\n";
            } else {
                s += ">" + v + "</d:" + name + ">\n";
            }
        }
        s += "      </m:properties>\n    </content>\n  </entry>\n";
    }
    s += "</feed>\n";
    return s;
}

SchemaTables& tablesOf(ObjectContext& context) {
    return const_cast<SchemaTables&>(context.schema());
}

// The schema the metadata reader would file for the generated service.
const ObjectClass* fillSchema(ObjectContext& context) {
    SchemaTables& t = tablesOf(context);
    for (const auto& name : primitiveTypeNames()) t.classes[name] = primitiveClass(name);
    auto related = std::make_unique<ObjectClass>(u"Bench.Related", true, u"Related",
                                                 std::vector<std::u16string>{u"ID"}, nullptr);
    auto product = std::make_unique<ObjectClass>(u"Bench.Product", true, u"Products",
                                                 std::vector<std::u16string>{u"ID"}, nullptr);
    for (const Property& p : Properties) {
        product->setField(std::make_unique<ObjectField>(
            p.name, nullptr, std::map<std::u16string, std::u16string>{{u"Type", p.type}}));
    }
    for (const char16_t* nav : {u"Category", u"Supplier", u"Order_Details"}) {
        auto assoc = std::make_unique<ObjectAssociation>(u"Bench", std::u16string(u"P_") + nav);
        assoc->roleTypes[u"From"] = u"Bench.Product";
        assoc->roleTypes[u"To"] = u"Bench.Related";
        assoc->roleMultiplicities[u"From"] = u"1";
        assoc->roleMultiplicities[u"To"] = std::u16string(nav) == u"Order_Details" ? u"*" : u"0..1";
        product->setField(std::make_unique<ObjectField>(
            nav, assoc.get(),
            std::map<std::u16string, std::u16string>{{u"FromRole", u"From"}, {u"ToRole", u"To"}}));
        t.associations[assoc->fullName()] = assoc.get();
        t.ownedAssociations.push_back(std::move(assoc));
    }
    auto products = std::make_unique<ObjectClass>(u"Collection(Bench.Product)", true, u"",
                                                  std::vector<std::u16string>{}, product.get());
    const ObjectClass* result = products.get();
    t.classes[u"Bench.Product"] = product.get();
    t.classes[u"Bench.Related"] = related.get();
    t.classes[u"Collection(Bench.Product)"] = products.get();
    t.ownedClasses.push_back(std::move(product));
    t.ownedClasses.push_back(std::move(related));
    t.ownedClasses.push_back(std::move(products));
    return result;
}

const std::string& feedOf(int entries) {
    static std::map<int, std::string> feeds;
    auto it = feeds.find(entries);
    if (it == feeds.end()) it = feeds.emplace(entries, generateFeed(entries)).first;
    return it->second;
}

// One entry per repetition; the summary takes the median, as other programs share the machine.
struct Figures {
    std::vector<double> seconds;  // mean per iteration, one per repetition
    double peakMiB = 0;           // largest over every iteration
    double median() const {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};
std::map<std::pair<std::string, int>, Figures> figures;

void record(const std::string& what, int entries, double seconds, long long peak,
            benchmark::State& state) {
    Figures& f = figures[{what, entries}];
    f.seconds.push_back(seconds / static_cast<double>(state.iterations()));
    f.peakMiB = std::max(f.peakMiB, static_cast<double>(peak) / (1024.0 * 1024.0));
    state.counters["peak_MiB"] = f.peakMiB;
    state.counters["bytes_per_entry"] =
        static_cast<double>(feedOf(entries).size()) / static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(feedOf(entries).size()));
}

void BM_DomParse(benchmark::State& state) {
    int entries = static_cast<int>(state.range(0));
    const std::string& bytes = feedOf(entries);
    double seconds = 0;
    long long peak = 0;
    for (auto _ : state) {
        long long base = resetPeak();
        auto start = std::chrono::steady_clock::now();
        xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_HUGE);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, peakBytes.load() - base);
        benchmark::DoNotOptimize(doc);
        state.PauseTiming();
        xmlFreeDoc(doc);
        state.ResumeTiming();
    }
    record("libxml2 DOM", entries, seconds, peak, state);
}

void BM_AtomParser(benchmark::State& state) {
    int entries = static_cast<int>(state.range(0));
    HttpResponse response;
    response.status = 200;
    response.rawBody = feedOf(entries);
    double seconds = 0;
    long long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = std::make_unique<ObjectContext>();
        const ObjectClass* expected = fillSchema(*context);
        AtomParser parser;
        parser.bindContext(context.get());
        ODataObject* value = nullptr;
        long long base = resetPeak();
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        parser.parse(response, value, expected);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, peakBytes.load() - base);
        state.PauseTiming();
        if (!value || value->size() != entries) state.SkipWithError("wrong entry count");
        context.reset();
        state.ResumeTiming();
    }
    record("AtomParser", entries, seconds, peak, state);
}

BENCHMARK(BM_DomParse)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomParser)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    xmlMemSetup(countedFree, countedMalloc, countedRealloc, countedStrdup);
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmedian of the repetitions\n%10s %12s %12s %12s %12s %8s %8s\n", "entries",
                "dom ms", "parser ms", "dom MiB", "parser MiB", "time x", "mem x");
    for (int n : {1000, 10000, 100000}) {
        auto dom = figures.find({"libxml2 DOM", n});
        auto atom = figures.find({"AtomParser", n});
        if (dom == figures.end() || atom == figures.end()) continue;
        double domTime = dom->second.median(), atomTime = atom->second.median();
        std::printf("%10d %12.2f %12.2f %12.1f %12.1f %8.2f %8.2f\n", n, domTime * 1e3,
                    atomTime * 1e3, dom->second.peakMiB, atom->second.peakMiB, atomTime / domTime,
                    atom->second.peakMiB / dom->second.peakMiB);
    }
    return 0;
}
