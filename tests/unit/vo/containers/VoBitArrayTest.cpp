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

} // namespace
