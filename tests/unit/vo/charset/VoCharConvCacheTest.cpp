// The converter cache: idle converters per code page, the eight-entry limit,
// character sizes, callback contexts and code pages that cannot be opened.
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Eight code pages the Unicode library opens, and a ninth.
const int32_t kEight[] = {3, 4, 5, 6, 7, 8, 106, 2250};
constexpr int32_t kNinth = 2252;
constexpr int32_t kMissing = 2000005039;

class ConverterCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(list.pushCurrent(), VO_OK); }
    void TearDown() override { EXPECT_EQ(VoErrorList::popCurrent(), &list); }

    void fill()
    {
        for (int32_t cp : kEight) {
            VoSubstitutionContext* ctx = nullptr;
            UConverter* c = cache.acquire(cp, &ctx);
            ASSERT_NE(c, nullptr) << cp;
            cache.release(cp, c, ctx);
        }
        ASSERT_EQ(cache.entryCount(), 8u);
    }

    VoErrorList list;
    VoConverterCache cache;
};

TEST_F(ConverterCacheTest, IdleConvertersComeBackNewestFirst)
{
    VoSubstitutionContext* ctx = nullptr;
    std::vector<UConverter*> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(cache.acquire(kNinth, &ctx));
    for (UConverter* c : out)
        ASSERT_NE(c, nullptr);
    EXPECT_EQ(ctx, nullptr);   // no callback mode, no context
    EXPECT_EQ(cache.entryCount(), 1u);
    for (UConverter* c : out)
        cache.release(kNinth, c, nullptr);
    EXPECT_EQ(cache.idleCount(kNinth), 3u);   // the fourth was closed
    EXPECT_EQ(cache.acquire(kNinth, &ctx), out[2]);
    EXPECT_EQ(cache.idleCount(kNinth), 2u);
    cache.release(kNinth, out[2], nullptr);
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(ConverterCacheTest, NinthCodePageIsNeverCached)
{
    fill();
    for (int round = 0; round < 2; ++round) {
        VoSubstitutionContext* ctx = nullptr;
        UConverter* c = cache.acquire(kNinth, &ctx);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(cache.entryCount(), 8u);
        cache.release(kNinth, c, ctx);   // closes it
        EXPECT_EQ(cache.idleCount(kNinth), 0u);
    }
    uint32_t maxBytes = 0, minBytes = 0;
    cache.getCharSizes(kNinth, &maxBytes, &minBytes);
    EXPECT_EQ(maxBytes, 1u);
    EXPECT_EQ(minBytes, 1u);
    EXPECT_EQ(cache.entryCount(), 8u);
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(ConverterCacheTest, CharSizes)
{
    const struct {
        int32_t codePage;
        uint32_t maxBytes;
        uint32_t minBytes;
        uint32_t entries;   // entries after the query
    } cases[] = {
        {1013, 2, 2, 0}, {1014, 2, 2, 0}, {1015, 2, 2, 0},   // no converter opened
        {106, 3, 1, 1},  {106, 3, 1, 1},  {17, 2, 1, 2},
        {kMissing, 2, 1, 2},                                // failure: no entry, no diagnostic
    };
    for (const auto& c : cases) {
        uint32_t maxBytes = 0, minBytes = 0;
        cache.getCharSizes(c.codePage, &maxBytes, &minBytes);
        EXPECT_EQ(maxBytes, c.maxBytes) << c.codePage;
        EXPECT_EQ(minBytes, c.minBytes) << c.codePage;
        EXPECT_EQ(cache.entryCount(), c.entries) << c.codePage;
    }
    EXPECT_EQ(cache.idleCount(106), 1u);   // the size query's converter stays idle
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(ConverterCacheTest, CallbackContextRecordsSubstitution)
{
    cache.setCallbackMode(VO_CONV_MODE_WARN);
    VoSubstitutionContext* ctx = nullptr;
    UConverter* c = cache.acquire(kNinth, &ctx);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->mode, VO_CONV_MODE_WARN);
    char narrow[8];
    std::size_t written = 0;
    EXPECT_EQ(voConvertFromUnicode(narrow, sizeof narrow, u"a\u4E00", 2, &written, nullptr, c, 0),
              VO_CONV_DONE);
    EXPECT_EQ(ctx->substituted, 1);
    cache.release(kNinth, c, ctx);

    // The idle pair comes back together, its flag cleared.
    VoSubstitutionContext* again = nullptr;
    EXPECT_EQ(cache.acquire(kNinth, &again), c);
    EXPECT_EQ(again, ctx);
    EXPECT_EQ(again->substituted, 0);
    cache.release(kNinth, c, again);

    // Error mode: the unmappable character fails the conversion.
    cache.setCallbackMode(VO_CONV_MODE_ERROR);
    cache.closeAll();
    c = cache.acquire(kNinth, &ctx);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(voConvertFromUnicode(narrow, sizeof narrow, u"a\u4E00", 2, &written, nullptr, c, 0),
              VO_CONV_FAILED);
    cache.release(kNinth, c, ctx);
}

TEST_F(ConverterCacheTest, UnopenableCodePage)
{
    VoSubstitutionContext* ctx = reinterpret_cast<VoSubstitutionContext*>(1);
    EXPECT_EQ(cache.acquire(kMissing, &ctx), nullptr);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(cache.entryCount(), 0u);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.element(0)->messageNumber(), VO_MSG_CONV_UNAVAILABLE);

    // Past the eighth entry the same failure is posted.
    list.clear();
    fill();
    EXPECT_EQ(cache.acquire(kMissing, &ctx), nullptr);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.element(0)->messageNumber(), VO_MSG_CONV_UNAVAILABLE);
}

TEST_F(ConverterCacheTest, CloseAllKeepsEntries)
{
    cache.setCallbackMode(VO_CONV_MODE_WARN);
    fill();
    EXPECT_EQ(cache.idleCount(106), 1u);
    cache.closeAll();
    EXPECT_EQ(cache.idleCount(106), 0u);
    EXPECT_EQ(cache.entryCount(), 8u);
    uint32_t maxBytes = 0, minBytes = 0;
    cache.getCharSizes(106, &maxBytes, &minBytes);   // recorded in the entry
    EXPECT_EQ(maxBytes, 3u);
    EXPECT_EQ(cache.idleCount(106), 0u);
}

} // namespace
