// Paged temporary file: the page cache's replacement order and write-back,
// zeros for bytes never written, reset, and a random run against a plain
// byte vector.
#include "vo/VoError.h"
#include "vo/file/VoFile.h"
#include "vo/file/VoTmpFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a paged temporary file through its public calls and compares what comes back with bytes
// worked out in the test. The cache is arranged in two-way sets, and the fixed cases pick page
// numbers that fall into one set, so that each eviction and write-back can be foretold. Checks on
// the cached pages, the file name and the page count then show what has been written out. A longer
// random run and a two-thread run cover mixes that the fixed cases do not list.
constexpr uint32_t kPage = VoTmpFile::PAGE_SIZE;

// Each byte is the seed plus 13 times its index, cut to eight bits: seed 1 gives 1, 14, 27. The
// sequence repeats after 256 bytes, while two different seeds differ at every index, so a page
// served in place of another cannot compare equal.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

TEST(VoTmpFileTest, SetsAndReplacementOrder)
{
    VoErrorListScope scope;
    VoTmpFile file(32768, 1);
    // The set count is the cache size over 4096, here 32768 / 4096 = 8. Below, 100 bytes would
    // give 0 and is raised to 1, and 12288 gives 3, which drops to 2.
    EXPECT_EQ(file.setCount(), 8u);
    EXPECT_EQ(VoTmpFile(4096, 1).setCount(), 1u);
    EXPECT_EQ(VoTmpFile(100, 1).setCount(), 1u) << "at least one set";
    EXPECT_EQ(VoTmpFile(3 * 4096, 1).setCount(), 2u) << "rounded down to a power of two";

    // Pages 0, 8 and 16 share set 0: the third evicts page 0, written back.
    std::vector<uint8_t> p0 = pattern(kPage, 1), p8 = pattern(kPage, 2), p16 = pattern(kPage, 3);
    ASSERT_EQ(file.write(0, p0.data(), kPage), VO_OK);
    ASSERT_EQ(file.write(8 * kPage, p8.data(), kPage), VO_OK);
    EXPECT_EQ(file.fileName(), nullptr) << "nothing written out yet";
    // The set is the page number modulo 8, so 16 joins 0 and 8, which already hold both ways. The
    // older page must leave, and this first write-back is what creates the file.
    ASSERT_EQ(file.write(16 * kPage, p16.data(), kPage), VO_OK);
    EXPECT_FALSE(file.cachesPage(0));
    EXPECT_TRUE(file.cachesPage(8));
    EXPECT_TRUE(file.cachesPage(16));
    ASSERT_NE(file.fileName(), nullptr);
    EXPECT_EQ(file.pagesInFile(), 1u);

    // Reading page 0 back loads it from the file and evicts page 8.
    std::vector<uint8_t> back(kPage);
    ASSERT_EQ(file.read(0, back.data(), kPage), VO_OK);
    EXPECT_EQ(back, p0);
    EXPECT_FALSE(file.cachesPage(8));
    // Page 8 was written back to make room. The count follows the highest page stored, 8 + 1,
    // although only pages 0 and 8 were written out.
    EXPECT_EQ(file.pagesInFile(), 9u);
    ASSERT_EQ(file.read(8 * kPage, back.data(), kPage), VO_OK);
    EXPECT_EQ(back, p8);
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(VoTmpFileTest, FirstPartialWriteAndUnwrittenPagesReadAsZeros)
{
    VoErrorListScope scope;
    VoTmpFile file(4096, 1);   // one set, two ways
    ASSERT_EQ(file.write(5, "hello", 5), VO_OK) << "no file exists yet";
    std::vector<uint8_t> back(20, 0xEE);
    ASSERT_EQ(file.read(0, back.data(), 20), VO_OK);
    std::vector<uint8_t> want(20, 0);
    std::memcpy(want.data() + 5, "hello", 5);
    EXPECT_EQ(back, want);

    // Fill both ways with other bytes, push them out, then read a page above
    // every page written: it holds zeros, not the bytes of a page evicted
    // from its cache slot.
    std::vector<uint8_t> full = pattern(kPage, 9);
    ASSERT_EQ(file.write(1 * kPage, full.data(), kPage), VO_OK);
    ASSERT_EQ(file.write(2 * kPage, full.data(), kPage), VO_OK);
    // With two ways, page 2 pushed out page 0 and this write pushes out page 1, leaving 2 and 3
    // cached.
    ASSERT_EQ(file.write(3 * kPage, full.data(), kPage), VO_OK);
    std::vector<uint8_t> page(kPage, 0xEE);
    ASSERT_EQ(file.read(40 * kPage + 100, page.data(), kPage), VO_OK);
    EXPECT_EQ(page, std::vector<uint8_t>(kPage, 0));
    // And a hole below the highest page written reads as zeros too.
    ASSERT_EQ(file.write(60 * kPage, full.data(), 10), VO_OK);
    ASSERT_EQ(file.write(61 * kPage, full.data(), kPage), VO_OK);
    ASSERT_EQ(file.write(62 * kPage, full.data(), kPage), VO_OK);
    // Page 62 forced page 60 out, so the file now reaches beyond page 50, which was never written.
    ASSERT_EQ(file.read(50 * kPage, page.data(), kPage), VO_OK);
    EXPECT_EQ(page, std::vector<uint8_t>(kPage, 0));
    EXPECT_EQ(scope.list().count(), 0u);
}

TEST(VoTmpFileTest, ReadBeforeWriteFailsAndResetDeletesTheFile)
{
    VoErrorListScope scope;
    VoTmpFile file(8192, 0);
    char byte;
    EXPECT_EQ(file.read(0, &byte, 1), VO_FAIL);
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), 1507);
    scope.list().clear();

    std::vector<uint8_t> data = pattern(20 * kPage, 4);
    ASSERT_EQ(file.write(0, data.data(), static_cast<uint32_t>(data.size())), VO_OK);
    ASSERT_NE(file.fileName(), nullptr);
    std::string name = file.fileName();
    EXPECT_EQ(bosFileExistsA(name.c_str()), 1);
    file.reset(1);
    EXPECT_EQ(bosFileExistsA(name.c_str()), 0);
    EXPECT_EQ(file.fileName(), nullptr);
    EXPECT_EQ(file.read(0, &byte, 1), VO_FAIL) << "empty again";
    scope.list().clear();
    ASSERT_EQ(file.write(3, "z", 1), VO_OK);
    ASSERT_EQ(file.read(0, &byte, 1), VO_OK);
    EXPECT_EQ(byte, 0) << "a new file starts empty";
    EXPECT_EQ(scope.list().count(), 0u);
}

// Writes, reads (with evictions), resets with and without the cache, across
// cache sizes, against a byte vector that grows with zeros.
TEST(VoTmpFileTest, RandomRunMatchesAVector)
{
    for (uint32_t cacheBytes : {4096u, 12288u, 32768u}) {
        VoErrorListScope scope;
        std::mt19937 rng(cacheBytes);
        VoTmpFile file(cacheBytes, cacheBytes == 12288 ? 0 : 1);
        std::vector<uint8_t> model;
        bool written = false;
        for (int step = 0; step < 2500; ++step) {
            uint32_t op = rng() % 100;
            uint32_t offset = rng() % (40 * kPage);
            uint32_t length = 1 + rng() % (op < 5 ? 3 * kPage : 300);
            if (op < 45) {
                std::vector<uint8_t> data(length);
                for (auto& b : data)
                    b = static_cast<uint8_t>(rng());
                ASSERT_EQ(file.write(offset, data.data(), length), VO_OK);
                if (model.size() < offset + length)
                    model.resize(offset + length, 0);
                std::memcpy(model.data() + offset, data.data(), length);
                written = true;
            } else if (op < 98) {
                std::vector<uint8_t> back(length, 0xA5);
                VoStatus st = file.read(offset, back.data(), length);
                if (!written) {
                    ASSERT_EQ(st, VO_FAIL);
                    scope.list().clear();
                    continue;
                }
                ASSERT_EQ(st, VO_OK);
                std::vector<uint8_t> want(length, 0);
                for (uint32_t i = 0; i < length; ++i)
                    if (offset + i < model.size())
                        want[i] = model[offset + i];
                ASSERT_EQ(back, want) << "step " << step << " offset " << offset;
            } else {
                // 98 and 99 try both reset arguments; either one must leave the file refusing
                // reads until the next write.
                file.reset(op == 98 ? 1 : 0);
                model.clear();
                written = false;
            }
        }
        EXPECT_EQ(scope.list().count(), 0u);
    }
}

TEST(VoTmpFileTest, LockedFileSharedByThreads)
{
    VoTmpFile file(8192, 0);
    // The two threads' ranges, 0 to 19699 and 50000 to 69699, do not overlap, so each must read
    // back its own bytes while both compete for four cached pages. The 20 positions are each
    // rewritten ten times in 200 rounds with a different seed, so stale data shows.
    auto worker = [&](uint8_t seed, uint32_t base) {
        VoErrorListScope scope;
        for (uint32_t i = 0; i < 200; ++i) {
            std::vector<uint8_t> data = pattern(700, static_cast<uint8_t>(seed + i));
            uint32_t at = base + (i % 20) * 1000;
            ASSERT_EQ(file.write(at, data.data(), 700), VO_OK);
            std::vector<uint8_t> back(700);
            ASSERT_EQ(file.read(at, back.data(), 700), VO_OK);
            ASSERT_EQ(back, data);
        }
    };
    std::thread a(worker, 1, 0);
    std::thread b(worker, 100, 50000);
    a.join();
    b.join();
}

} // namespace
