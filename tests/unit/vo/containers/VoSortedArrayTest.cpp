// Sorted arrays: insertion order among equals, append mode and sort,
// duplicate removal and search positions.
#include "vo/containers/VoSortedArray.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Raised by every Item destructor, including those of probes on the stack, and shared by all tests
// here. A test that reads it must set it to 0 first.
int g_deleted = 0;

// Ordered by key only; tag tells equal items apart.
struct Item : VoObject {
    Item(int k, int t) : key(k), tag(t) {}
    ~Item() override { ++g_deleted; }
    // Leaves tag out, so items with equal keys count as duplicates and only their tags show the
    // order they arrived in. The other object must be an Item.
    int16_t compare(const VoObject* other) const override
    {
        int o = static_cast<const Item*>(other)->key;
        return static_cast<int16_t>(key < o ? -1 : (key > o ? 1 : 0));
    }
    int key;
    int tag;
};

// An array that owns its elements, which is why tests pass in new Items and do not delete them.
struct Owned : VoSortedArray {
    Owned() { setFlags(VO_ARRAY_OWNS_ELEMENTS); }
    Item* item(uint32_t i) const { return static_cast<Item*>(objectAt(i)); }
    // Shows the order as letters, key 0 as A and key 2 as C. It is readable for keys 0 to 25 only.
    std::string keys() const
    {
        std::string s;
        for (uint32_t i = 0; i < count(); ++i)
            s += static_cast<char>('A' + item(i)->key);
        return s;
    }
};

TEST(VoSortedArray, EqualElementsKeepInsertionOrder)
{
    Owned a;
    ASSERT_EQ(a.insert(new Item(1, 1)), VO_OK);   // B first
    ASSERT_EQ(a.insert(new Item(0, 0)), VO_OK);   // A
    ASSERT_EQ(a.insert(new Item(1, 2)), VO_OK);   // B second
    ASSERT_EQ(a.insert(new Item(2, 0)), VO_OK);   // C
    EXPECT_EQ(a.keys(), "ABBC");
    EXPECT_EQ(a.item(1)->tag, 1);
    EXPECT_EQ(a.item(2)->tag, 2);
}

TEST(VoSortedArray, RandomInsertsGiveStableRuns)
{
    Owned a;
    std::mt19937 rng(7);
    // Tags rise with each insert. Within a run of equal keys they must rise too, or a later item
    // was placed ahead of an earlier one.
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(a.insert(new Item(static_cast<int>(rng() % 10), i)), VO_OK);
    for (uint32_t i = 1; i < a.count(); ++i) {
        Item* p = a.item(i - 1);
        Item* q = a.item(i);
        ASSERT_LE(p->key, q->key);
        if (p->key == q->key) {
            ASSERT_LT(p->tag, q->tag);
        }
    }
}

TEST(VoSortedArray, AppendModeKeepsOrderUntilSorted)
{
    VoErrorListScope scope;
    Owned a;
    a.setAppendMode(true);
    for (int k : {2, 0, 1})
        ASSERT_EQ(a.insert(new Item(k, 0)), VO_OK);
    EXPECT_EQ(a.keys(), "CAB");
    ASSERT_EQ(a.sort(), VO_OK);
    EXPECT_EQ(a.keys(), "ABC");
    // The other ordering bit also means append mode.
    a.setOrdering(VoSortedArray::ORDER_APPEND_ALT);
    ASSERT_EQ(a.insert(new Item(0, 0)), VO_OK);
    // The new A stays at the end; a sorted insert would have given AABC.
    EXPECT_EQ(a.keys(), "ABCA");
}

TEST(VoSortedArray, SortOrdersManyObjects)
{
    VoErrorListScope scope;
    Owned a;
    a.setAppendMode(true);
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(a.insert(new Item(static_cast<int>(rng() % 1000), i)), VO_OK);
    ASSERT_EQ(a.sort(), VO_OK);
    // Checks keys only. 2000 items over 1000 possible keys must contain equals, and their order
    // among themselves is left open.
    for (uint32_t i = 1; i < a.count(); ++i)
        ASSERT_LE(a.item(i - 1)->key, a.item(i)->key);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(VoSortedArray, RemoveDuplicatesDeletesTheRepeats)
{
    // Earlier tests have already destroyed Items, so the count starts afresh.
    g_deleted = 0;
    Owned a;
    for (int k : {0, 0, 1, 1, 1, 2})
        ASSERT_EQ(a.insert(new Item(k, 0)), VO_OK);
    a.removeDuplicates();
    EXPECT_EQ(a.keys(), "ABC");
    // One repeat of 0 and two of 1. The array is still alive here, so the three survivors are not
    // in the count.
    EXPECT_EQ(g_deleted, 3);
}

TEST(VoSortedArray, SearchReportsInsertionPoints)
{
    Owned a;
    // Preset to a wrong value, so the 0 below proves that a failed search writes the index.
    uint32_t index = 99;
    Item probe(5, 0);
    EXPECT_FALSE(a.search(&probe, &index));
    EXPECT_EQ(index, 0u);
    for (int k : {2, 4, 6, 6, 6, 8})
        ASSERT_EQ(a.insert(new Item(k, 0)), VO_OK);
    struct Case {
        int key;
        bool found;
        uint32_t index;
    };
    // The array holds 2, 4, 6, 6, 6, 8 at positions 0 to 5. A missing key reports where it would
    // go: 5 before the sixes at 2, 7 after them at 5, and 9 at 6, the element count.
    const Case cases[] = {{1, false, 0}, {3, false, 1}, {5, false, 2}, {7, false, 5}, {9, false, 6}, {2, true, 0},
                          {8, true, 5}};
    for (const Case& c : cases) {
        Item e(c.key, 0);
        EXPECT_EQ(a.search(&e, &index), c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    Item six(6, 0);
    ASSERT_TRUE(a.search(&six, &index));
    // The run of sixes covers positions 2 to 4, and endOfRun() gives its last position, not the
    // one after it. The search may hit any of the three, so index itself is not checked.
    EXPECT_EQ(a.endOfRun(index), 4u);
}

} // namespace
