// Allocation and duplication functions of the root layer.
#include "vo/VoObject.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool failAll(std::size_t) { return true; }

struct FailScope {
    FailScope() { ramSetFailHook(failAll); }
    ~FailScope() { ramSetFailHook(nullptr); }
};

TEST(Ram, ZeroByteRequestYieldsABlock)
{
    void* p = ramAlloc(0);
    ASSERT_NE(p, nullptr);
    ramFree(p);
}

std::size_t g_lastRequest = 0;
bool recordRequest(std::size_t bytes)
{
    g_lastRequest = bytes;
    return false;
}

TEST(Ram, ZeroByteRequestsAskForOneByte)
{
    ramSetFailHook(recordRequest);
    void* p = ramMalloc(0);
    EXPECT_EQ(g_lastRequest, 1u);
    EXPECT_EQ(ramRealloc(&p, 0), VO_OK);
    EXPECT_EQ(g_lastRequest, 1u);
    ramSetFailHook(nullptr);
    ASSERT_NE(p, nullptr);
    ramFree(p);
    ramFree(nullptr);
}

TEST(Ram, FailedReallocKeepsTheBlockAndMarksOutOfMemory)
{
    VoErrorListScope scope;
    char* p = static_cast<char*>(ramAlloc(4));
    ASSERT_NE(p, nullptr);
    p[0] = 'x';
    char* before = p;
    {
        FailScope fail;
        EXPECT_EQ(ramRealloc(&p, 4096), VO_FAIL);
    }
    EXPECT_EQ(p, before);
    EXPECT_EQ(p[0], 'x');
    EXPECT_TRUE(scope.list().outOfMemoryPending());
    ASSERT_EQ(ramRealloc(&p, 64 * 1024), VO_OK);
    EXPECT_EQ(p[0], 'x');
    ramFree(p);
}

TEST(Ram, DuplicatesCopyTheTextAndATerminator)
{
    char* s = ramDupStr("abc");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    ramFree(s);
    char16_t* w = ramDupWcs(u"h\u00e9llo");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"h\u00e9llo");
    ramFree(w);
    char16_t* n = ramDupWcsN(u"abcdef", 3);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::u16string(n), u"abc");
    ramFree(n);
    char* narrow = ramDupWcsToStrN(u"xyz", 2);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "xy");
    ramFree(narrow);
}

TEST(Ram, DuplicatesThatCannotAllocateAreNullAndMarkOutOfMemory)
{
    VoErrorListScope scope;
    FailScope fail;
    EXPECT_EQ(ramDupStr("abc"), nullptr);
    EXPECT_EQ(ramDupWcs(u"abc"), nullptr);
    EXPECT_EQ(ramDupStrToWcsNClamped("abc", 3), nullptr);
    EXPECT_EQ(ramDupWcsToStr(u"abc"), nullptr);
    EXPECT_EQ(ramAlloc(16), nullptr);
    EXPECT_TRUE(scope.list().outOfMemoryPending());
}

TEST(Ram, ClampedCountGivesOnlyTheTerminator)
{
    char16_t* p = ramDupWcsNClamped(u"abc", -5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    ramFree(p);
}

TEST(Ram, WidenAndNarrowAreLatin1)
{
    char16_t* w = ramDupStrToWcsN("\x41\xE9", 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0x0041);
    EXPECT_EQ(w[1], 0x00E9);
    EXPECT_EQ(w[2], 0);
    ramFree(w);

    char* n = ramDupWcsToStr(u"\u0141z");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(static_cast<unsigned char>(n[0]), 0x41);
    EXPECT_EQ(n[1], 'z');
    EXPECT_EQ(n[2], 0);
    ramFree(n);
}

TEST(Ram, OverflowingCountFailsInsteadOfAShortBlock)
{
    EXPECT_EQ(ramDupWcsN(u"", SIZE_MAX / 2), nullptr);
    EXPECT_EQ(ramDupStrToWcsN("", SIZE_MAX), nullptr);
    EXPECT_EQ(ramDupWcsToStrN(u"", SIZE_MAX), nullptr);
}

struct Probe : VoObject {
    int value = 7;
};

TEST(Ram, ObjectsReportFailedAllocationAsNull)
{
    Probe* ok = new Probe;
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->value, 7);
    EXPECT_EQ(ok->compare(ok), 0);
    delete ok;
    FailScope fail;
    EXPECT_EQ(new Probe, nullptr);
}

} // namespace
