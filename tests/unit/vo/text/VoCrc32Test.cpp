// CRC-32 without inversions: known value, continuation, and the standard
// table underneath.
#include "vo/text/VoCrc32.h"

#include <gtest/gtest.h>

namespace {

TEST(VoCrc32, AbcFromZero)
{
    EXPECT_EQ(voCrc32(0, "abc", 3), 0xCA6598D0u);
    // With the usual inversions the same table gives the standard value.
    EXPECT_EQ(~voCrc32(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
    EXPECT_EQ(~voCrc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

TEST(VoCrc32, ContinuesARunningValue)
{
    EXPECT_EQ(voCrc32(voCrc32(0, "ab", 2), "c", 1), voCrc32(0, "abc", 3));
    EXPECT_EQ(voCrc32(0x1234u, "", 0), 0x1234u);
}

} // namespace
