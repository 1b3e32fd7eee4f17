// Views take 32-bit lengths: a length past 32 bits is refused (an empty view,
// a failed set and the out-of-memory mark the owned strings also post for a
// length they cannot hold), never cut to its low bits.
#include "vo/VoError.h"
#include "vo/text/VoString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Never read: the views only keep the pointer.
char g_bytes[4] = "abc";
char16_t g_units[4] = u"abc";

constexpr std::size_t kTooLong = std::size_t{std::numeric_limits<uint32_t>::max()} + 4;

TEST(VoStringViewLength, LengthsPastThirtyTwoBitsAreRefusedNotCut)
{
    {
        VoErrorListScope errors;
        VoSubStringW wide(g_units, kTooLong);
        EXPECT_EQ(wide.length(), 0u);
        EXPECT_EQ(wide.text(), nullptr);
        EXPECT_TRUE(errors.list().outOfMemoryPending());
    }
    {
        VoErrorListScope errors;
        VoSubStringW wide(g_units, 3);
        EXPECT_EQ(wide.set(g_units, kTooLong), VO_FAIL);
        EXPECT_TRUE(wide.isEmpty());
        EXPECT_EQ(wide.set(g_units, 2), VO_OK);
        EXPECT_EQ(wide.length(), 2u);
        EXPECT_EQ(wide.text(), g_units);
    }
    {
        VoErrorListScope errors;
        VoSubString narrow(g_bytes, kTooLong, VO_ENC_UTF8);
        EXPECT_EQ(narrow.length(), 0u);
        EXPECT_EQ(narrow.assignedLength(), 0u);
        EXPECT_EQ(narrow.text(), nullptr);
        EXPECT_EQ(narrow.codePage(), VO_ENC_UTF8);
        EXPECT_TRUE(errors.list().outOfMemoryPending());
        EXPECT_EQ(narrow.set(g_bytes, 3), VO_OK);
        EXPECT_EQ(narrow.length(), 3u);
        EXPECT_EQ(narrow.set(g_bytes, kTooLong), VO_FAIL);
        EXPECT_TRUE(narrow.isEmpty());
    }
    // The largest length that fits is kept as it is.
    VoErrorListScope errors;
    VoSubString edge(g_bytes, std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(edge.length(), std::numeric_limits<uint32_t>::max());
    EXPECT_FALSE(errors.list().outOfMemoryPending());
    EXPECT_EQ(errors.list().count(), 0u);
}

} // namespace
