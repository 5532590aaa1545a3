// Memory and time of a large feed held by the object model: 100,000 entities with 20 primitive
// properties each, registered with a context the way the Atom parser registers them (identity,
// edit link, one typed store per property, one feed collection), then released with the
// context. Reports the heap bytes per property while the feed is alive (glibc's own count of
// bytes in use, so allocator overhead is included), and build and teardown times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/ComponentFactory.h"
#include "core/ObjectContext.h"
#include "model/ODataObject.h"
#include "model/ObjectClass.h"
#include "model/Text.h"

namespace {

using namespace OData;

constexpr int PropertyCount = 20;

size_t heapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A product type of a typical line-of-business service: numbers, short and long texts, dates,
// flags, a decimal and a GUID.
struct Schema {
    SchemaTables tables;
    ObjectClass* product = nullptr;
    ObjectClass* feed = nullptr;
    std::vector<std::u16string> names;
    std::vector<std::u16string> types;

    Schema() {
        tables.ownedClasses.push_back(std::make_unique<ObjectClass>(
            u"Bench.Product", true, u"Products", std::vector<std::u16string>{u"ID"}, nullptr));
        product = tables.ownedClasses.back().get();
        const char16_t* layout[PropertyCount] = {
            u"Edm.Int32",    u"Edm.String",  u"Edm.String",  u"Edm.String",   u"Edm.Decimal",
            u"Edm.Int32",    u"Edm.Int32",   u"Edm.Boolean", u"Edm.DateTime", u"Edm.String",
            u"Edm.Int64",    u"Edm.Double",  u"Edm.String",  u"Edm.Guid",     u"Edm.Int32",
            u"Edm.DateTime", u"Edm.Boolean", u"Edm.Decimal", u"Edm.String",   u"Edm.Int32"};
        for (int i = 0; i < PropertyCount; ++i) {
            std::u16string name = appendInt(u"Property", 10 + i);
            names.push_back(name);
            types.push_back(layout[i]);
            product->setField(std::make_unique<ObjectField>(
                name, nullptr,
                std::map<std::u16string, std::u16string>{{u"Name", name}, {u"Type", layout[i]}}));
        }
        tables.ownedClasses.push_back(std::make_unique<ObjectClass>(
            u"Collection(Bench.Product)", false, u"", std::vector<std::u16string>{}, product));
        feed = tables.ownedClasses.back().get();
    }

    std::u16string text(int entity, int property) const {
        const std::u16string& type = types[static_cast<size_t>(property)];
        if (type == u"Edm.Int32" || type == u"Edm.Int64")
            return appendInt(u"", entity * 7 + property);
        if (type == u"Edm.Decimal") return appendInt(u"", entity % 1000) + u".25";
        if (type == u"Edm.Double") return appendInt(u"", entity) + u".5";
        if (type == u"Edm.Boolean") return entity % 2 ? u"true" : u"false";
        if (type == u"Edm.DateTime") return u"1996-07-04T00:00:00";
        if (type == u"Edm.Guid")
            return u"3A1B2C3D-0000-4000-8000-" + appendInt(u"", 100000000 + entity) + u"000";
        // Texts of several lengths: a code, a name, a sentence.
        switch (property % 3) {
            case 0:
                return appendInt(u"C", entity);
            case 1:
                return appendInt(u"Product name ", entity);
            default:
                return appendInt(u"A longer description of product number ", entity);
        }
    }
};

void BM_MaterialiseFeed(benchmark::State& state) {
    const int entities = static_cast<int>(state.range(0));
    Schema schema;
    double bytesPerProperty = 0;
    double buildMs = 0;
    double teardownMs = 0;
    for (auto _ : state) {
        malloc_trim(0);
        size_t before = heapInUse();
        auto start = std::chrono::steady_clock::now();
        auto context = std::make_unique<ObjectContext>(std::unique_ptr<ComponentFactory>());
        ODataObject* feed = context->findOrCreateObject(schema.feed, u"");
        std::unique_ptr<ODataObject> scratch(ODataObject::create(primitiveClass(u"Edm.String")));
        for (int e = 0; e < entities; ++e) {
            std::u16string key = appendInt(u"Products(", e) + u")";
            ODataObject* entity = context->findOrCreateObject(
                schema.product, u"http://localhost:4004/odata/v2/" + key);
            entity->setEditLink(key);
            for (int p = 0; p < PropertyCount; ++p) {
                scratch->setText(schema.text(e, p));
                entity->storeProperty(schema.names[static_cast<size_t>(p)], scratch.get());
            }
            feed->append(entity);
        }
        auto built = std::chrono::steady_clock::now();
        size_t after = heapInUse();
        benchmark::DoNotOptimize(feed->size());
        context.reset();
        auto done = std::chrono::steady_clock::now();
        bytesPerProperty = static_cast<double>(after - before) / (double(entities) * PropertyCount);
        buildMs = std::chrono::duration<double, std::milli>(built - start).count();
        teardownMs = std::chrono::duration<double, std::milli>(done - built).count();
    }
    state.counters["bytes_per_property"] = bytesPerProperty;
    state.counters["build_ms"] = buildMs;
    state.counters["teardown_ms"] = teardownMs;
    state.counters["value_bytes"] = sizeof(ODataObject);
}

BENCHMARK(BM_MaterialiseFeed)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
