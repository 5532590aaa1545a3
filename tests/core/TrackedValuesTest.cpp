#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ODataObjectTestSchema.h"
#include "Utf16Text.h"
#include "core/TrackedValues.h"
#include "model/CompactText.h"
#include "model/ODataObject.h"
#include "model/Text.h"

namespace OData {
namespace {

using testing::TestSchema;
using Testing::u8;

struct Entities {
    TestSchema schema;
    std::vector<std::unique_ptr<ODataObject>> values;

    ODataObject* make(const std::u16string& identity) {
        values.emplace_back(ODataObject::create(schema.product));
        values.back()->setIdentity(identity);
        return values.back().get();
    }
};

// Random adds and removes against a plain map, with the hashes the caller gives squeezed into
// a few values in some rounds: long runs of equal keys and removals from the middle of a run
// are what an open-addressing table gets wrong (a lookup stopping at a hole, an entry moved
// before its home).
TEST(TrackedValues, FindsWhatAPlainMapFindsThroughAddsRemovesAndGrowth) {
    struct Round {
        const char* why;
        uint64_t distinctHashes;  // 0: the real hash of each identity
    };
    const Round rounds[] = {
        {"real hashes", 0},
        {"every key equal", 1},
        {"seven keys, long runs that wrap around the table", 7},
    };
    for (const Round& round : rounds) {
        Entities entities;
        TrackedValues tracked;
        std::map<std::u16string, ODataObject*> expected;
        std::vector<ODataObject*> byIndex;
        const int count = 600;
        auto hashOf = [&](const std::u16string& identity, int i) {
            return round.distinctHashes ? static_cast<uint64_t>(i) % round.distinctHashes << 40
                                        : TextStore::hashUnits(identity);
        };
        for (int i = 0; i < count; ++i) byIndex.push_back(entities.make(appendInt(u"P", i)));
        std::mt19937 random(42);
        for (int step = 0; step < 6000; ++step) {
            const int i = static_cast<int>(random() % count);
            ODataObject* value = byIndex[static_cast<size_t>(i)];
            const std::u16string identity = value->identity();
            if (expected.count(identity)) {
                ASSERT_TRUE(tracked.remove(value)) << round.why;
                expected.erase(identity);
            } else {
                tracked.add(value, hashOf(identity, i));
                expected[identity] = value;
            }
            ASSERT_EQ(tracked.size(), expected.size()) << round.why;
            // Every value, tracked or not, is found exactly when the map has it.
            for (int probe = 0; probe < 8; ++probe) {
                const int j = static_cast<int>(random() % count);
                ODataObject* other = byIndex[static_cast<size_t>(j)];
                const std::u16string id = other->identity();
                ODataObject* wanted = expected.count(id) ? other : nullptr;
                ASSERT_EQ(tracked.find(id, hashOf(id, j)), wanted) << round.why << " " << j;
                ASSERT_EQ(tracked.contains(other), wanted != nullptr) << round.why;
            }
        }
        EXPECT_EQ(tracked.values().size(), expected.size()) << round.why;
    }
}

TEST(TrackedValues, AnIdentityAlreadyHeldStaysWithItsHolder) {
    Entities entities;
    TrackedValues tracked;
    ODataObject* first = entities.make(u"P1");
    ODataObject* second = entities.make(u"P1");
    ODataObject* anonymous = entities.make(u"");
    for (ODataObject* value : {first, second, anonymous}) {
        tracked.add(value, value->identityHash());
    }
    EXPECT_EQ(tracked.size(), 3u);
    EXPECT_EQ(tracked.find(u"P1", TextStore::hashUnits(u"P1")), first);
    EXPECT_TRUE(tracked.contains(second));
    EXPECT_TRUE(tracked.contains(anonymous));
    // The second value was tracked without the identity: it does not inherit it.
    ASSERT_TRUE(tracked.remove(first));
    EXPECT_EQ(tracked.find(u"P1", TextStore::hashUnits(u"P1")), nullptr);
    EXPECT_TRUE(tracked.remove(second));
    EXPECT_FALSE(tracked.remove(second));
    EXPECT_TRUE(tracked.remove(anonymous));
    EXPECT_EQ(tracked.size(), 0u);
}

// A primitive has no room for the registry's note; it is tracked all the same.
TEST(TrackedValues, PrimitivesAreTrackedWithoutANoteOfTheirOwn) {
    TrackedValues tracked;
    ODataObject text{std::u16string_view(u"item")};
    tracked.add(&text, text.identityHash());
    EXPECT_TRUE(tracked.contains(&text));
    EXPECT_EQ(tracked.values(), std::vector<ODataObject*>{&text});
    EXPECT_TRUE(tracked.remove(&text));
    EXPECT_FALSE(tracked.contains(&text));
}

// The stored forms of a text (inline, bytes, UTF-8, UTF-16) hash and compare as its units do.
TEST(TrackedValues, StoredTextsHashAndCompareAsTheirUnits) {
    const std::u16string texts[] = {
        u"",
        u"short",
        u"http://host/Service.svc/Products(12345)",
        u"K\u00f8benhavn, a Latin-1 text longer than twelve",
        u"\u20ac 12, UTF-8 is shorter here than UTF-16 by far",
        u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059",
        u"pair \U0001F600 and more text after it",
    };
    for (const std::u16string& text : texts) {
        CompactText stored;
        stored = text;
        EXPECT_EQ(TextStore::hash(stored.store()), TextStore::hashUnits(text)) << u8(text);
        EXPECT_TRUE(TextStore::equals(stored.store(), text)) << u8(text);
        EXPECT_FALSE(TextStore::equals(stored.store(), text + u"x")) << u8(text);
        if (!text.empty()) {
            std::u16string changed = text;
            changed.back() = u'#';
            EXPECT_FALSE(TextStore::equals(stored.store(), changed)) << u8(text);
            EXPECT_NE(TextStore::hash(stored.store()), TextStore::hashUnits(changed)) << u8(text);
        }
    }
}

}  // namespace
}  // namespace OData
