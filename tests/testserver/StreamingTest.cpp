// Rows stream as they are stepped, in full packets; an attention stops a
// query running inside the storage engine at once, and SIGTERM ends the
// server within a second even while a query runs.
#include "tests/support/TestServer.h"
#include "tests/support/TimeBounds.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using namespace tt;
using Clock = std::chrono::steady_clock;

namespace {

// A query that would run for ever.
const char* const kEndless = "with recursive c(x) as (select 1 union all select x + 1 from c) "
                             "select count(*) from c";

// How long an answer that must come at once may take on a busy machine; the
// queries below would run for ever without it.
constexpr long kPromptMs = static_cast<long>(timebounds::kPromptSeconds * 1000);

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A loop of the server's own language that would run for ever.
const char* const kEndlessLoop = "declare @i int select @i = 0 while 1 = 1 begin select @i = @i + 1 end";

// Starts the server and, over a client logged in to it, the endless query.
void startEndless(TestServer& s, Client& c, const char* query = kEndless)
{
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
    ASSERT_TRUE(c.sendMessage(15, languageToken(query)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

class Endless : public ::testing::TestWithParam<const char*> {};

TEST_P(Endless, AttentionStopsItWithinASecond)
{
    TestServer s;
    Client c;
    ASSERT_NO_FATAL_FAILURE(startEndless(s, c, GetParam()));
    auto sent = Clock::now();
    ASSERT_TRUE(c.sendAttention());
    // What the query had produced is discarded; the answer ends with the
    // acknowledgement, and every message before it ends with a DONE (never
    // an empty one).
    bool acknowledged = false;
    while (!acknowledged) {
        Reply r = c.readReply(kPromptMs);
        ASSERT_FALSE(r.eof) << "no answer " << msSince(sent) << " ms after the attention";
        std::vector<Token> k;
        ASSERT_TRUE(parseTokens(r.payload, k));
        const Token* d = lastDone(k);
        ASSERT_TRUE(d != nullptr) << "a message of " << r.payload.size() << " bytes without a DONE";
        acknowledged = (d->doneStatus & 0x20) != 0;
    }
    EXPECT_LT(msSince(sent), kPromptMs);
    std::vector<Token> t = c.query("select 42");
    EXPECT_EQ(rowsText(t), "42\n");
    EXPECT_EQ(s.stop(), 0);
}

TEST_P(Endless, SigtermDuringItEndsTheServerWithinASecond)
{
    TestServer s;
    Client c;
    ASSERT_NO_FATAL_FAILURE(startEndless(s, c, GetParam()));
    auto sent = Clock::now();
    EXPECT_EQ(s.stop(2 * kPromptMs), 0);
    EXPECT_LT(msSince(sent), kPromptMs);
}

// A query inside the storage engine, and a loop of statements.
INSTANTIATE_TEST_SUITE_P(Streaming, Endless, ::testing::Values(kEndless, kEndlessLoop),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.index == 0 ? "StorageQuery" : "StatementLoop");
                         });

TEST(Streaming, LargeResultGoesOutInFullPacketsAsItIsStepped)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    ASSERT_TRUE(c.connect(s.port()));
    std::vector<Token> t;
    LoginOptions o;
    o.packetSize = 4096;
    ASSERT_TRUE(c.login(o, t));
    t = c.query("create table big (i int, v varchar(20), n numeric(18,2), d datetime) "
                "create view seq as with recursive c(x) as (select 1 union all select x + 1 from c where x < 50000) "
                "select x from c");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    t = c.query("insert big select x, 'row ' || x, x * 1.25, '2024-05-06 07:08:09' from seq");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << findToken(t, 0xE5)->msgText;
    ASSERT_EQ(lastDone(t)->doneCount, 50000);

    auto start = Clock::now();
    ASSERT_TRUE(c.sendMessage(15, languageToken("select * from big"), c.packetSize()));
    Bytes h, b;
    ASSERT_TRUE(c.readPacket(h, b));
    long firstPacketMs = msSince(start);
    int packets = 1, shortPackets = 0;
    std::size_t full = static_cast<std::size_t>(c.packetSize());
    Bytes payload = b;
    while (!(h[1] & 1)) {
        ASSERT_TRUE(c.readPacket(h, b));
        if (!(h[1] & 1) && b.size() + 8 != full) shortPackets++;
        payload.insert(payload.end(), b.begin(), b.end());
        packets++;
    }
    const long totalMs = msSince(start);
    // The first rows leave before the last is read from storage: the first
    // packet comes within a small part of the whole answer's time (a
    // thirtieth on a quiet machine, a quarter on a busy one), where an answer
    // read whole first would send its first packet near its end.
    EXPECT_LT(firstPacketMs * 2, totalMs) << "first packet after " << firstPacketMs << " ms";
    EXPECT_GT(packets, 100);
    EXPECT_EQ(shortPackets, 0);
    std::vector<Token> k;
    ASSERT_TRUE(parseTokens(payload, k));
    EXPECT_EQ(countTokens(k, 0xD1), 50000);
    ASSERT_NE(lastDone(k), nullptr);
    EXPECT_EQ(lastDone(k)->doneCount, 50000);
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
