// The mapping of library errors and server messages to error indexes, post
// levels and native codes.
#include "syb/conn/SybMessages.h"

#include <gtest/gtest.h>

namespace {

using M = SybDiagnosticMapping;

struct ServerCase {
    int32_t number;
    uint8_t severity;
    bool warning;
    M::Post post;
    uint16_t index;
};

TEST(SybMessages, ServerMessagesByNumberSeverityAndWarningFlag)
{
    const ServerCase cases[] = {
        {5701, 10, false, M::DROP, 0},      // database changed
        {5703, 10, false, M::DROP, 0},
        {5704, 10, false, M::DROP, 0},
        {4002, 14, false, M::DROP, 0},      // login failed: the library's 1320 says it
        {9501, 16, false, M::DROP, 0},
        {50000, 0, false, M::WARNING, 2},   // unlisted, severity 0
        {50000, 16, false, M::ERROR, 60},   // unlisted, severity 16
        {50000, 16, true, M::WARNING, 2},   // the record's warning flag wins
        {50000, 10, false, M::WARNING, 2},  // severity 10 is not an error
        {50000, 11, false, M::ERROR, 60},
        {1205, 13, false, M::ERROR, 50},
        {1205, 10, false, M::WARNING, 50},
        {2601, 14, false, M::ERROR, 43},
        {513, 16, false, M::ERROR, 43},     // every integrity constraint is 23000
        {546, 16, false, M::ERROR, 43},
        {547, 16, false, M::ERROR, 43},
        {548, 16, false, M::ERROR, 43},
        {208, 16, false, M::ERROR, 53},
        {102, 15, false, M::ERROR, 51},
        {3622, 10, false, M::ERROR, 2},     // always an error, with the level's default index
        {3622, 16, false, M::ERROR, 60},
        {2760, 10, false, M::ERROR, 57},
        {0, 16, false, M::WARNING, 2},
        {1805, 16, false, M::WARNING, 2},
        {11049, 16, false, M::ERROR, 56},
    };
    for (const ServerCase& c : cases) {
        M m = sybMapServerMessage(c.number, c.severity, c.warning);
        EXPECT_EQ(m.post, c.post) << c.number << "/" << int(c.severity);
        if (c.post != M::DROP) {
            EXPECT_EQ(m.errorIndex, c.index) << c.number << "/" << int(c.severity);
            EXPECT_EQ(m.nativeCode, c.number);
            EXPECT_TRUE(m.serverStyle);
        }
    }
    M m = sybMapServerMessage(7718, 10, false);
    EXPECT_EQ(m.post, M::WARNING);
    EXPECT_EQ(m.errorIndex, 2);
    EXPECT_TRUE(m.alsoMessage1213);
}

struct LibraryCase {
    int32_t code;
    bool warning;
    bool nativeText;
    M::Post post;
    uint16_t index;
    int32_t native;
    bool serverStyle;
};

TEST(SybMessages, LibraryErrorsByCode)
{
    const LibraryCase cases[] = {
        {1302, false, false, M::ERROR, 27, 0, false},   // dead link: failover sees 08S01
        {1302, false, true, M::ERROR, 27, 0, false},
        {1307, false, false, M::ERROR, 103, 0, false},
        {1320, false, false, M::ERROR, 46, 4002, true}, // refused login: 28000, native 4002
        {1320, false, true, M::ERROR, 46, 0, false},
        {1340, false, false, M::ERROR, 50, 0, false},
        {1328, false, true, M::ERROR, 60, 0, false},
        {1334, true, true, M::WARNING, 60, 0, false},   // a warning with a native text stays one
        {1334, true, false, M::ERROR, 60, 0, false},
    };
    for (const LibraryCase& c : cases) {
        M m = sybMapLibraryError(c.code, c.warning, c.nativeText);
        EXPECT_EQ(m.post, c.post) << c.code;
        EXPECT_EQ(m.errorIndex, c.index) << c.code;
        EXPECT_EQ(m.nativeCode, c.native) << c.code;
        EXPECT_EQ(m.serverStyle, c.serverStyle) << c.code;
    }
    // An informational record (the failover server reached) is a general
    // warning, 01000, with or without its native text.
    for (const bool nativeText : {true, false}) {
        M m = sybMapLibraryError(1334, false, nativeText, true);
        EXPECT_EQ(m.post, M::WARNING) << nativeText;
        EXPECT_EQ(m.errorIndex, 2) << nativeText;
    }
}

} // namespace
