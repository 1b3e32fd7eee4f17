// The XA layer's data: every row of the state map, the XID text form and
// its bounds, the open string's options and the masking of its password.
#include "tds/xa/TDSXa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct StateCase {
    TDSXaList list;
    bool tight;
    int32_t outcome, transtat, rpcret, rpcstat;
    int expected;
};

constexpr int32_t kFF01 = static_cast<int32_t>(0xFF000001u);
constexpr int32_t kFF02 = static_cast<int32_t>(0xFF000002u);
constexpr int32_t kFF03 = static_cast<int32_t>(0xFF000003u);

// One case per row of each set, reached through a list that starts with
// the set, and the ending value of each list.
const StateCase kStateCases[] = {
    // R1 (prepare, commit, rollback, abort, completion wait): completion under way.
    {TDSXaList::Prepare, false, 0, 9, 7, -9, 4},
    // R2: active branch prepared.
    {TDSXaList::Prepare, false, 0, 1, 0, 0, 0},
    // R13: prepared, and read-only.
    {TDSXaList::Prepare, false, 0, 0, 0, 0, 0},
    {TDSXaList::Prepare, false, 0, -1, 1, -256, 3},
    // A branch the server rolled back (state 6) does not prepare or commit.
    {TDSXaList::Prepare, false, 0, 6, 0, 0, 100},
    {TDSXaList::CommitOnePhase, false, 0, 6, 0, 0, 100},
    {TDSXaList::Commit, false, 0, 6, 0, 0, -3},
    // R3: one-phase commit, also of a read-only branch.
    {TDSXaList::CommitOnePhase, false, 0, 5, 0, 0, 0},
    {TDSXaList::CommitOnePhase, false, 0, -1, 1, -256, 0},
    // R4: failures of the call and of the server.
    {TDSXaList::Commit, false, -1, 0, 0, 0, -3},
    {TDSXaList::Commit, false, 0, 0, -4, 0, -3},
    {TDSXaList::Commit, false, 0, 0, -5, 0, -3},
    {TDSXaList::Commit, false, 0, 0, -9999, 0, -3},
    {TDSXaList::Commit, false, 0, 0, 1, kFF01, -7},
    {TDSXaList::Commit, false, 0, 0, 1, kFF02, -7},
    {TDSXaList::Commit, false, 0, 0, 1, kFF03, -7},
    {TDSXaList::Commit, false, 0, 0, 1, -5, -5},
    {TDSXaList::Commit, false, 0, 0, 1, -6, -3},
    // R5: the server's statuses and transaction states.
    {TDSXaList::Forget, false, 0, -1, 1, -2, -4},
    {TDSXaList::Forget, false, 0, -1, 1, -3, -8},
    {TDSXaList::Begin, false, 0, -1, 1, -9, -7},
    {TDSXaList::Forget, false, 0, -1, 1, -4, -6},
    {TDSXaList::Forget, false, 0, -1, 1, -128, -6},
    {TDSXaList::Forget, false, 0, -1, 1, -1, -3},
    {TDSXaList::Begin, false, 0, 6, 0, 0, 100},
    {TDSXaList::Begin, false, 0, 100, 0, 0, -4},
    {TDSXaList::Begin, false, 0, 101, 0, 0, -4},
    {TDSXaList::Begin, false, 0, 102, 0, 0, -4},
    {TDSXaList::Begin, false, 0, 255, 0, 0, 4},
    {TDSXaList::Begin, false, 0, 7, 0, 0, -6},
    {TDSXaList::Begin, false, 0, 7, 1, 77, -3},  // nothing matches: the last ending value
    // R6 (join).
    {TDSXaList::Join, false, 0, 4, 0, 0, 0},
    {TDSXaList::Join, false, 0, 3, 0, 0, 0},
    {TDSXaList::Join, false, 0, 2, 0, 0, 0},
    {TDSXaList::Join, false, 0, -1, 1, -4, 4},
    // R7 (resume).
    {TDSXaList::Resume, false, 0, 4, 0, 0, 0},
    {TDSXaList::Resume, false, 0, 2, 0, 0, 0},
    {TDSXaList::Resume, false, 0, 0, 0, 0, 0},
    {TDSXaList::Resume, false, 0, -1, 1, -4, 4},
    {TDSXaList::Join, false, 0, 0, 0, 0, -6},  // state 0 is no join state: R5's last row
    // R8 (end).
    {TDSXaList::End, false, 0, 1, 0, 0, 0},
    {TDSXaList::End, false, 0, 3, 0, 0, 0},
    {TDSXaList::End, false, 0, 4, 0, 0, 0},
    // R9 (suspend).
    {TDSXaList::Suspend, false, 0, 1, 0, 0, 0},
    {TDSXaList::Suspend, false, 0, -2, 1, -128, 105},
    // R10 and R16 with -O1.
    {TDSXaList::End, true, 0, 2, 0, 0, 0},
    {TDSXaList::End, false, 0, 2, 0, 0, -6},
    {TDSXaList::Join, true, 0, 1, 0, 0, 0},
    {TDSXaList::Resume, true, 0, 1, 0, 0, 0},
    // R11 (rollback) and R12 (abort).
    {TDSXaList::Rollback, false, 0, 0, 0, 0, 0},
    {TDSXaList::Rollback, false, 0, -1, 1, -1, 104},
    {TDSXaList::Abort, false, 0, 0, 0, 0, 0},
    {TDSXaList::Abort, false, 0, -1, 1, -128, 104},
    // R14 (commit, forget).
    {TDSXaList::Commit, false, 0, 5, 0, 0, 0},
    // R15 (begin).
    {TDSXaList::Begin, false, 0, 0, 0, 0, 0},
    // R17 (connection check).
    {TDSXaList::ConnectionCheck, false, 0, -1, 1, -2, -4},
    {TDSXaList::ConnectionCheck, false, 0, -1, 1, -3, -8},
    {TDSXaList::ConnectionCheck, false, 0, 2, 0, 0, 0},
    {TDSXaList::ConnectionCheck, false, -1, 0, 0, 0, -3},
    // R18 (completion wait): still busy, gone, and its ending value -7
    // reached only when R1 and R4 do not match either.
    {TDSXaList::CompletionWait, false, 0, 3, 0, 0, 4},
    {TDSXaList::CompletionWait, false, 0, -1, 1, -2, -4},
    {TDSXaList::CompletionWait, false, 0, -1, 1, 42, -3},
};

TEST(TDSXaStateMap, EveryRowGivesItsCode)
{
    int i = 0;
    for (const StateCase& c : kStateCases) {
        TDSXaOutcome o{c.rpcret, c.rpcstat, c.transtat};
        EXPECT_EQ(xaStateCheck(o, c.list, c.tight, c.outcome), c.expected) << "case " << i;
        ++i;
    }
}

std::string textOf(const TDSXid& xid, const char* name)
{
    char out[300];
    int n = TDSXaConn::formatXid(&xid, name, out, sizeof out);
    return n < 0 ? "<fail>" : std::string(out, static_cast<std::size_t>(n));
}

TDSXid xidOf(int32_t format, const std::string& gtrid, const std::string& bqual)
{
    TDSXid x{};
    x.formatID = format;
    x.gtridLength = static_cast<int32_t>(gtrid.size());
    x.bqualLength = static_cast<int32_t>(bqual.size());
    std::memcpy(x.data, gtrid.data(), gtrid.size());
    std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
    return x;
}

TEST(TDSXaXidText, EncodesAndParsesBack)
{
    TDSXid x = xidOf(0x1234, std::string("\x01\x02\x03", 3), "");
    const std::string text = textOf(x, "dsn");
    EXPECT_EQ(text, "1234_0g83__:dsn");
    TDSXid back{};
    const char* name = nullptr;
    ASSERT_TRUE(TDSXaConn::splitXidText(text.data(), static_cast<uint32_t>(text.size()), &back, &name));
    EXPECT_STREQ(name, "dsn");
    EXPECT_EQ(back.formatID, 0x1234);
    EXPECT_EQ(back.gtridLength, 3);
    EXPECT_EQ(back.bqualLength, 0);
    EXPECT_EQ(std::memcmp(back.data, x.data, 3), 0);

    char out[8];
    const uint8_t ff = 0xFF;
    const uint8_t abcd[] = {0xAB, 0xCD};
    EXPECT_EQ(TDSXaConn::encodeXidBytes(&ff, 1, out, sizeof out), 2);
    EXPECT_STREQ(out, "#M");
    EXPECT_EQ(TDSXaConn::encodeXidBytes(abcd, 2, out, sizeof out), 3);
    EXPECT_STREQ(out, "GYQ");

    TDSXid null{};
    null.formatID = -1;
    null.gtridLength = 1;
    null.bqualLength = 1;
    EXPECT_EQ(textOf(null, "dsn"), "ffffffff_00_00_:dsn");

    // Full parts of 64 bytes each round-trip.
    TDSXid big = xidOf(7, std::string(64, '\x5a'), std::string(64, '\xa5'));
    const std::string bigText = textOf(big, "n");
    ASSERT_TRUE(TDSXaConn::splitXidText(bigText.data(), static_cast<uint32_t>(bigText.size()), &back, &name));
    EXPECT_EQ(back.gtridLength, 64);
    EXPECT_EQ(back.bqualLength, 64);
    EXPECT_EQ(std::memcmp(back.data, big.data, 128), 0);
}

TEST(TDSXaXidText, RowsThatDoNotFitAnXidAreRefused)
{
    TDSXid back{};
    const char* name = nullptr;
    const struct {
        std::string text;
    } bad[] = {
        {"1_" + std::string(200, 'a') + "_00_:dsn"},       // 150 bytes of gtrid
        {"1_00_" + std::string(88, 'a') + "_:dsn"},        // 66 bytes of bqual
        {"1_0g8*_00_:dsn"},                                // outside the alphabet
        {"1_0_00_:dsn"},                                   // a lone last character
        {"zz_00_00_:dsn"},                                 // not hexadecimal
        {"1_00_00:dsn"},                                   // no "_:"
        {"123456789_00_00_:dsn"},                          // format id past 32 bits
    };
    for (const auto& b : bad)
        EXPECT_FALSE(TDSXaConn::splitXidText(b.text.data(), static_cast<uint32_t>(b.text.size()), &back, &name))
            << b.text;
    // An XID with a part past 64 bytes has no text form.
    TDSXid over = xidOf(1, std::string(65, 'x'), "");
    EXPECT_EQ(textOf(over, "n"), "<fail>");
}

TEST(TDSXaOpenString, OptionsSetTheKindAndTheSettings)
{
    {
        TDSXaConn c;
        EXPECT_EQ(c.parseOpenString("-K2 -O1 -Nmydsn -Usa -Pse cret -A127.0.0.1,5000"), 0);
        EXPECT_EQ(c.kind(), TDS_XA_TM_DELAYED);
        EXPECT_STREQ(c.getName(), "mydsn");
        EXPECT_STREQ(c.userName(), "sa");
        EXPECT_STREQ(c.password(), "se cret");
        EXPECT_STREQ(c.serverAddress(), "127.0.0.1,5000");
    }
    {
        TDSXaConn c;
        EXPECT_EQ(c.parseOpenString("-K1 -KMSDTC42"), 0);
        EXPECT_EQ(c.kind(), TDS_XA_TM_SHARED);
    }
    {
        TDSXaConn c;
        EXPECT_EQ(c.parseOpenString("-K1 -Nx -Qbad -Uafter"), -1);
        EXPECT_EQ(c.kind(), TDS_XA_TM_ENLIST);
        EXPECT_EQ(c.userName(), nullptr);  // the rest is not parsed
    }
    {
        // An address longer than the session takes is cut, never overrun.
        TDSXaConn c;
        const std::string open = "-A" + std::string(5000, 'h');
        EXPECT_EQ(c.parseOpenString(open.c_str()), 0);
        EXPECT_EQ(std::strlen(c.serverAddress()), 1023u);
    }
}

TEST(TDSXaOpenString, TracesShowEveryPasswordAsFourAsterisks)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"-Usa -Psecret -Nd", "-Usa -P**** -Nd"},
        {"-Pa b c -Ud", "-P**** -Ud"},              // blanks not followed by '-' belong to it
        {"-O1-Phidden", "-O1-P****"},                // -O takes one character
        {"-Ssome-Pinside -Pout", "-Ssome-Pinside -P****"},  // -S runs to the next blank
        {"-Pone -Ptwo", "-P**** -P****"},
        {"-Qx -Pafter", "-Qx -P****"},              // past a refused option, too
        {"-Nname-with-P", "-Nname-with-P"},          // inside a value: no option
        {"-P", "-P****"},
    };
    for (const auto& c : cases) {
        char out[128];
        xaMaskOpenString(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(TDSXaSwitchRecord, GetXaSwitchAndMQStartHandOutOneRecord)
{
    TDSXaSwitch* a = nullptr;
    EXPECT_EQ(GetXaSwitch(0, &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MQStart_(), a);
    const char name[32] = "Halvornsen Sybase Server";
    EXPECT_EQ(std::memcmp(a->name, name, sizeof name), 0);
    EXPECT_EQ(a->flags, 0);
    EXPECT_EQ(a->xa_open_entry, &xa_open);
    EXPECT_EQ(a->xa_complete_entry, &xa_complete);
    // No connection for an rmid: every entry answers XAER_RMERR.
    TDSXid x{};
    EXPECT_EQ(xa_start(&x, 99, 0), TDS_XAER_RMERR);
    EXPECT_EQ(xa_commit(&x, 99, 0), TDS_XAER_RMERR);
    EXPECT_EQ(xa_close(nullptr, 99, 0), TDS_XAER_RMERR);
}

} // namespace
