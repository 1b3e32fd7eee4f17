// Bit arrays: sizing, cleared bits, bit positions and failed resizing.
#include "vo/containers/VoBitArray.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

namespace {

bool failAll(std::size_t) { return true; }

TEST(VoBitArray, ResizeClearsAndBitsLandInTheirBytes)
{
    VoBitArray b;
    ASSERT_EQ(b.resize(10), VO_OK);
    EXPECT_EQ(b.bitCount(), 10u);
    EXPECT_EQ(b.buffer()[0], 0);
    EXPECT_EQ(b.buffer()[1], 0);
    b.set(0);
    b.set(9);
    b.set(10);   // past the count: ignored
    EXPECT_EQ(b.buffer()[0], 0x01);
    EXPECT_EQ(b.buffer()[1], 0x02);
    EXPECT_TRUE(b.test(9));
    EXPECT_FALSE(b.test(8));
    EXPECT_FALSE(b.test(10));
    b.clear(9);
    EXPECT_FALSE(b.test(9));
    ASSERT_EQ(b.resize(16), VO_OK);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_FALSE(b.test(i));
    ASSERT_EQ(b.resize(0), VO_OK);
    EXPECT_NE(b.buffer(), nullptr);
}

TEST(VoBitArray, FailedResizeKeepsTheOldBits)
{
    VoErrorListScope scope;
    VoBitArray b;
    ASSERT_EQ(b.resize(8), VO_OK);
    b.set(3);
    ramSetFailHook(failAll);
    VoStatus st = b.resize(100);
    ramSetFailHook(nullptr);
    EXPECT_EQ(st, VO_FAIL);
    EXPECT_EQ(b.bitCount(), 8u);
    EXPECT_TRUE(b.test(3));
}

// Growing keeps every set bit and adds clear ones, in the buffer it has
// (from none, inside a byte, at a byte boundary, whose spare bits were
// written before) or a larger one; a failed growth changes nothing.
TEST(VoBitArray, GrowKeepsTheSetBitsAndAddsClearOnes)
{
    struct Case {
        const char* name;
        uint32_t from;
        uint32_t to;
    };
    const Case cases[] = {
        {"from nothing", 0, 5}, {"inside a byte", 3, 6}, {"to a byte boundary", 5, 8},
        {"past a byte boundary", 8, 9}, {"by many bytes", 9, 200}, {"not smaller", 12, 4},
    };
    for (const Case& c : cases) {
        VoBitArray b;
        if (c.from != 0) {
            ASSERT_EQ(b.resize(c.from), VO_OK) << c.name;
            // The spare bits of the last byte dirtied, as a reused buffer may be.
            b.buffer()[c.from >> 3] = static_cast<uint8_t>(b.buffer()[c.from >> 3] | (0xFFu << (c.from & 7)));
            for (uint32_t i = 0; i < c.from; i += 2)
                b.set(i);
        }
        ASSERT_EQ(b.grow(c.to), VO_OK) << c.name;
        const uint32_t count = c.to > c.from ? c.to : c.from;
        EXPECT_EQ(b.bitCount(), count) << c.name;
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(b.test(i), i < c.from && i % 2 == 0) << c.name << " bit " << i;
    }
    VoErrorListScope scope;
    VoBitArray b;
    ASSERT_EQ(b.resize(8), VO_OK);
    b.set(7);
    ramSetFailHook(failAll);
    VoStatus st = b.grow(100);
    ramSetFailHook(nullptr);
    EXPECT_EQ(st, VO_FAIL);
    EXPECT_EQ(b.bitCount(), 8u);
    EXPECT_TRUE(b.test(7));
}

} // namespace
