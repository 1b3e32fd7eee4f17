// Arrays of pointer-sized words: growth, moves, ownership and failed growth.
#include "vo/containers/VoArray.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Checks an array of pointer-sized words through its public calls: how capacity grows, how
// elements shift, and who deletes what is stored. Most tests store small integers dressed as
// pointers, so a position is checked by plain comparison. The ownership tests store heap objects
// whose destructors raise a shared counter, which each of them resets first. Failures are forced
// through a global allocation hook, set only within a scope object.
int g_deleted = 0;

struct Counted : VoObject {
    ~Counted() override { ++g_deleted; }
};

bool failAll(std::size_t) { return true; }

// The hook is global, so the destructor clears it even when an assertion leaves the test early;
// otherwise later tests would fail to allocate. It resets to null, not to an earlier hook, so
// scopes must not be nested.
struct FailScope {
    FailScope() { ramSetFailHook(failAll); }
    ~FailScope() { ramSetFailHook(nullptr); }
};

// These words are never valid addresses, so they may only go into arrays that do not own their
// elements.
void* word(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(VoArray, StartsEmptyWithStepSixteen)
{
    VoArray a;
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.growthStep(), 16u);
    EXPECT_EQ(a.flags(), 0u);
    EXPECT_EQ(a.buffer(), nullptr);
}

TEST(VoArray, InsertGrowsByTheStepAndMovesLaterElementsUp)
{
    VoArray a;
    // The first 16 appends fill one step and the 17th adds another, giving capacity 32.
    for (uintptr_t i = 1; i <= 17; ++i)
        ASSERT_EQ(a.append(word(i)), VO_OK);
    EXPECT_EQ(a.capacity(), 32u);
    ASSERT_EQ(a.insertAt(word(100), 1), VO_OK);
    EXPECT_EQ(a.count(), 18u);
    EXPECT_EQ(a.at(0), word(1));
    EXPECT_EQ(a.at(1), word(100));
    EXPECT_EQ(a.at(2), word(2));
    EXPECT_EQ(a.at(17), word(17));
    // Past the count appends.
    ASSERT_EQ(a.insertAt(word(200), 1000), VO_OK);
    EXPECT_EQ(a.at(18), word(200));
    // Before this there are 19 elements at 0 to 18. Removal shifts them down, so the last value
    // now sits at 17 and slot 18 is free.
    a.removeAt(0);
    EXPECT_EQ(a.at(0), word(100));
    EXPECT_EQ(a.count(), 18u);
    EXPECT_EQ(a.at(18), nullptr);   // vacated slot cleared
    a.removeAt(500);                // ignored
    EXPECT_EQ(a.count(), 18u);
}

TEST(VoArray, StepZeroDoublesFromOne)
{
    VoArray a;
    a.setGrowthStep(0);
    // Capacity after each append: the third element doubles 2 to 4, the fourth still fits, and the
    // fifth doubles 4 to 8.
    const uint32_t expected[] = {1, 2, 4, 4, 8};
    for (uint32_t cap : expected) {
        ASSERT_EQ(a.append(word(1)), VO_OK);
        EXPECT_EQ(a.capacity(), cap);
    }
}

TEST(VoArray, GrowWithoutKeepingGivesZeroedSlots)
{
    VoArray a;
    ASSERT_EQ(a.append(word(7)), VO_OK);
    // The argument is added to the capacity, 16 + 4 = 20. Without keeping, even the 7 in slot 0 is
    // gone.
    ASSERT_EQ(a.grow(4, false), VO_OK);
    EXPECT_EQ(a.capacity(), 20u);
    for (uint32_t i = 0; i < a.capacity(); ++i)
        EXPECT_EQ(a.at(i), nullptr);
    ASSERT_EQ(a.grow(4, true), VO_OK);
    EXPECT_EQ(a.capacity(), 24u);
}

TEST(VoArray, SetSizeReallocatesZeroedAndZeroFrees)
{
    VoArray a;
    ASSERT_EQ(a.allocate(2), VO_OK);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_NE(a.flags() & VO_ARRAY_OWNS_BUFFER, 0u);
    // Slot 1 lies past the count of 0, yet setSize keeps it: the old slots are carried over by
    // capacity, not by count.
    a.setAt(1, word(9));
    ASSERT_EQ(a.setSize(5), VO_OK);
    EXPECT_EQ(a.capacity(), 5u);
    EXPECT_EQ(a.count(), 5u);
    EXPECT_EQ(a.at(1), word(9));
    EXPECT_EQ(a.at(4), nullptr);
    ASSERT_EQ(a.setSize(0), VO_OK);
    EXPECT_EQ(a.buffer(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
}

TEST(VoArray, FailedGrowthKeepsBufferAndElements)
{
    VoErrorListScope scope;
    VoArray a;
    // With a step of 1 the buffer is full after one element, so the next append has to allocate
    // and meets the hook.
    a.setGrowthStep(1);
    ASSERT_EQ(a.append(word(1)), VO_OK);
    void** before = a.buffer();
    {
        FailScope fail;
        EXPECT_EQ(a.append(word(2)), VO_FAIL);
        EXPECT_EQ(a.grow(3, false), VO_FAIL);
        EXPECT_EQ(a.setSize(9), VO_FAIL);
    }
    EXPECT_EQ(a.buffer(), before);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(a.capacity(), 1u);
    EXPECT_EQ(a.at(0), word(1));
    EXPECT_TRUE(scope.list().outOfMemoryPending());
}

TEST(VoArray, OwnedObjectsAreDeletedOnceByEachPath)
{
    g_deleted = 0;
    {
        VoArray a;
        a.setFlags(VO_ARRAY_OWNS_ELEMENTS);
        // The cast to VoObject* comes before the conversion to void*, because the array reads the
        // word back as a VoObject*.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(a.append(static_cast<VoObject*>(new Counted)), VO_OK);
        ASSERT_EQ(a.append(nullptr), VO_OK);
        a.removeAndDeleteAt(0);
        EXPECT_EQ(g_deleted, 1);
        EXPECT_EQ(a.count(), 4u);
        VoObject* kept = a.objectAt(0);
        a.removeAt(0);          // not destroyed
        EXPECT_EQ(g_deleted, 1);
        delete kept;
        EXPECT_EQ(g_deleted, 2);
    }
    // The destructor deleted the two still held; the null slot was skipped.
    EXPECT_EQ(g_deleted, 4);
}

TEST(VoArray, DeleteAllOverTheCapacityReachesSlotsPastTheCount)
{
    g_deleted = 0;
    VoArray a;
    ASSERT_EQ(a.allocate(4), VO_OK);
    a.setAt(3, static_cast<VoObject*>(new Counted));
    a.setAt(0, static_cast<VoObject*>(new Counted));
    a.setCount(1);
    // The flag is added with OR so that the buffer ownership set by allocate stays. Slot 3 is
    // beyond the count of 1 and is reached only by walking the capacity.
    a.setFlags(a.flags() | VO_ARRAY_WALK_CAPACITY);
    a.deleteAll();
    EXPECT_EQ(g_deleted, 2);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.at(3), nullptr);
}

TEST(VoArray, RawBlocksAreFreedByTheRawArray)
{
    // Leaks would be reported by the sanitizer.
    VoArrayPVoid a;
    a.setFlags(VO_ARRAY_OWNS_ELEMENTS);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a.append(ramAlloc(10)), VO_OK);
    a.freeAt(1);
    EXPECT_EQ(a.count(), 2u);
}

TEST(VoArray, SizeArraysHoldPointerWideValues)
{
    VoArrayVOSIZE_T u;
    VoArrayVOSSIZE_T s;
    u.setFlags(VO_ARRAY_OWNS_ELEMENTS);   // meaningless for sizes: ignored
    s.setFlags(VO_ARRAY_OWNS_ELEMENTS);
    // The shifted 1 is given the wide type first, since shifting a plain int by 40 is undefined.
    // The value needs more than 32 bits, so a narrowed slot would show.
    ASSERT_EQ(u.appendSize(std::size_t{1} << 40), VO_OK);
    ASSERT_EQ(s.appendSize(-(std::ptrdiff_t{1} << 40)), VO_OK);
    ASSERT_EQ(s.insertSizeAt(-1, 0), VO_OK);
    EXPECT_EQ(u.sizeAt(0), std::size_t{1} << 40);
    EXPECT_EQ(s.sizeAt(0), -1);
    EXPECT_EQ(s.sizeAt(1), -(std::ptrdiff_t{1} << 40));
}

} // namespace
