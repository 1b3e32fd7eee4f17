// Open-addressing set: sizing and growth, probe order, replacement, failed
// growth and tables beyond 65536 slots.
#include "vo/containers/VoSet.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Entries carry their own hash, so tests choose home slots.
struct Entry {
    uint32_t hash;
    int key;
};

// Makes initialize() and reset() callable from tests and takes both hash and equality from Entry.
// The set stores the pointers it is given, so every Entry must stay at its address as long as the
// set is used.
class TestSet : public VoSet {
public:
    ~TestSet() override = default;
    using VoSet::initialize;
    using VoSet::reset;
    uint32_t hashKey(const void* e) const override { return static_cast<const Entry*>(e)->hash; }
    // Compares key only. Entries with equal keys must therefore carry equal hashes, or a lookup
    // would start at another home slot and miss the stored one.
    bool isEqual(const void* stored, const void* key) const override
    {
        return static_cast<const Entry*>(stored)->key == static_cast<const Entry*>(key)->key;
    }
    // Gives the slot of the entry with an equal key, the empty slot where the probe ended, or
    // NO_SLOT when there is no table.
    uint32_t slotOf(const Entry& e) const { return findSlot(&e); }
    // Compares addresses, not keys, so an equal entry stored in place of e gives false. An absent
    // key ends on an empty slot, whose null entry also gives false.
    bool holds(const Entry& e) const { return entryAt(findSlot(&e)) == &e; }
    uint32_t tableCapacity() const { return m_table.capacity(); }
};

// Hook for ramSetFailHook() that refuses a request of any size.
bool failAll(std::size_t) { return true; }

// A hash whose home slot in a table of the given size is the wanted one.
uint32_t hashFor(uint32_t slot, uint32_t size)
{
    // Tries hashes from 0 upward and returns the smallest that fits. The slot must be below size,
    // because a match is the only way out of the loop.
    for (uint32_t h = 0;; ++h)
        if (VoSet::slotIndex(h, size) == slot)
            return h;
}

TEST(VoSet, InitializeSizesAndTheEleventhInsertGrows)
{
    TestSet s;
    ASSERT_EQ(s.initialize(10), VO_OK);
    EXPECT_EQ(s.size(), 14u);
    EXPECT_EQ(s.limit(), 10u);
    // Sized once, since a vector that grew would move the entries the set points to.
    std::vector<Entry> e(11);
    for (int i = 0; i < 10; ++i) {
        e[i] = Entry{static_cast<uint32_t>(i * 7919), i};
        ASSERT_EQ(s.insert(&e[i]), VO_OK);
    }
    EXPECT_EQ(s.size(), 14u);
    // Ten entries reach the limit (75 percent of 14 is 10.5, cut to 10). One more grows the table
    // by 25 percent: 17.5, rounded up to 18.
    e[10] = Entry{12345, 10};
    ASSERT_EQ(s.insert(&e[10]), VO_OK);
    EXPECT_EQ(s.size(), 18u);
    EXPECT_EQ(s.count(), 11u);
    for (const Entry& x : e)
        EXPECT_TRUE(s.holds(x)) << x.key;
}

TEST(VoSet, ZeroGivesOneSlotAndTheFirstInsertGrowsToTwo)
{
    TestSet s;
    ASSERT_EQ(s.initialize(0), VO_OK);
    // One slot at 75 percent load gives a limit of 0, so even the first entry has to grow the
    // table.
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.limit(), 0u);
    Entry a{5, 1};
    ASSERT_EQ(s.insert(&a), VO_OK);
    EXPECT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.holds(a));
    // A set never initialized starts the same way.
    TestSet fresh;
    ASSERT_EQ(fresh.insert(&a), VO_OK);
    EXPECT_EQ(fresh.size(), 2u);
}

TEST(VoSet, ProbesDownwardAndWrapsToTheLastSlot)
{
    TestSet s;
    ASSERT_EQ(s.initialize(10), VO_OK);
    // Both hashes are worked out for 14 slots. They stay valid because five inserts are below the
    // limit of 10 and the table does not grow.
    uint32_t h0 = hashFor(0, 14);
    uint32_t h5 = hashFor(5, 14);
    Entry a{h0, 1}, b{h0, 2}, c{h0, 3}, d{h5, 4}, f{h5, 5};
    for (Entry* x : {&a, &b, &c, &d, &f})
        ASSERT_EQ(s.insert(x), VO_OK);
    // a takes slot 0, b steps down from 0 and wraps to 13, and c goes on to 12. d and f share home
    // 5, so f lands in 4.
    EXPECT_EQ(s.slotOf(a), 0u);
    EXPECT_EQ(s.slotOf(b), 13u);
    EXPECT_EQ(s.slotOf(c), 12u);
    EXPECT_EQ(s.slotOf(d), 5u);
    EXPECT_EQ(s.slotOf(f), 4u);
    // A key that is absent ends at the first empty slot of its probe.
    Entry absent{h0, 99};
    EXPECT_EQ(s.slotOf(absent), 11u);
    EXPECT_EQ(s.entryAt(11), nullptr);
}

TEST(VoSet, ReplacingHandsBackTheOldEntryAndCountsOnce)
{
    TestSet s;
    Entry a{1, 7}, again{1, 7}, other{2, 8};
    // Starts non-null, so the check below proves that a fresh insert writes null here.
    void* old = &other;
    ASSERT_EQ(s.insert(&a, &old), VO_OK);
    EXPECT_EQ(old, nullptr);
    ASSERT_EQ(s.insert(&other), VO_OK);
    ASSERT_EQ(s.insert(&again, &old), VO_OK);
    EXPECT_EQ(old, &a);
    EXPECT_EQ(s.count(), 2u);
    EXPECT_EQ(s.highWater(), 2u);
    // a is only the search key here; the slot it leads to now holds the other object.
    EXPECT_EQ(s.entryAt(s.slotOf(a)), &again);
}

TEST(VoSet, FailedGrowthKeepsTheOldTable)
{
    VoErrorListScope scope;
    TestSet s;
    ASSERT_EQ(s.initialize(10), VO_OK);
    std::vector<Entry> e(11);
    for (int i = 0; i < 11; ++i)
        e[i] = Entry{static_cast<uint32_t>(i * 31), i};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(s.insert(&e[i]), VO_OK);
    // The hook is on for this one insert. It comes off before the checks, so a failed assertion
    // cannot leave it installed.
    ramSetFailHook(failAll);
    VoStatus st = s.insert(&e[10]);
    ramSetFailHook(nullptr);
    EXPECT_EQ(st, VO_FAIL);
    EXPECT_TRUE(scope.list().outOfMemoryPending());
    EXPECT_EQ(s.size(), 14u);
    EXPECT_EQ(s.count(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(s.holds(e[i])) << i;
    EXPECT_FALSE(s.holds(e[10]));
    // The same insert succeeds once memory is available, which shows that the failed attempt left
    // the set usable.
    ASSERT_EQ(s.insert(&e[10]), VO_OK);
    EXPECT_EQ(s.size(), 18u);
    EXPECT_TRUE(s.holds(e[10]));
}

TEST(VoSet, TablesBeyondSixteenBitSlotsKeepEveryEntry)
{
    TestSet s;
    const int n = 100000;
    std::vector<Entry> e(n);
    for (int i = 0; i < n; ++i) {
        // The hash is the index itself, so no two entries share a full hash and collisions come
        // from the reduction to a slot.
        e[i] = Entry{static_cast<uint32_t>(i), i};
        ASSERT_EQ(s.insert(&e[i]), VO_OK);
    }
    EXPECT_GT(s.size(), 65536u);
    EXPECT_EQ(s.count(), static_cast<uint32_t>(n));
    EXPECT_LE(s.count(), s.limit());
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(s.holds(e[i])) << i;
}

TEST(VoSet, ResetEmptiesEverything)
{
    TestSet s;
    Entry a{1, 1};
    ASSERT_EQ(s.insert(&a), VO_OK);
    s.reset();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.count(), 0u);
    EXPECT_EQ(s.highWater(), 0u);
    EXPECT_EQ(s.tableCapacity(), 0u);
    // The percentages after a reset are the ones the sizes in the other tests follow from.
    EXPECT_EQ(s.loadPercent(), 75);
    EXPECT_EQ(s.growthPercent(), 25);
    EXPECT_EQ(s.slotOf(a), VoSet::NO_SLOT);
    // entryAt() accepts NO_SLOT, which lets holds() work on a set without a table.
    EXPECT_EQ(s.entryAt(VoSet::NO_SLOT), nullptr);
}

TEST(VoSet, InitializeWithEntriesPlacesThemAnew)
{
    TestSet s;
    std::vector<Entry> e(5);
    for (int i = 0; i < 5; ++i) {
        e[i] = Entry{static_cast<uint32_t>(i * 1000003), i};
        ASSERT_EQ(s.insert(&e[i]), VO_OK);
    }
    // Home slots depend on the table size, so the five entries must be placed again. 100 entries
    // at 75 percent need 133.3 slots, rounded up to 134.
    ASSERT_EQ(s.initialize(100), VO_OK);
    EXPECT_EQ(s.size(), 134u);
    for (const Entry& x : e)
        EXPECT_TRUE(s.holds(x));
}

} // namespace
