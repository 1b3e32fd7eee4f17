// Attention handling and injected faults: an attention stops a reply and is
// answered with DONE status 0x20; drops cut the connection at the chosen
// point; logins can be refused while the server runs.
#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace tt;

namespace {

const char* const kManyRows =
    "select i, 'some padding text' from (with recursive n(i) as "
    "(select 1 union all select i + 1 from n where i < 5000) select i from n)";

void loginOk(Client& c, int port)
{
    std::vector<Token> t;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.login(t));
    ASSERT_NE(findToken(t, 0xAD), nullptr);
    ASSERT_EQ(findToken(t, 0xAD)->body[0], 5);
}

// The DONE that ends a message: its last nine bytes.
uint16_t finalDoneStatus(const Bytes& payload)
{
    if (payload.size() < 9) return 0xFFFF;
    std::size_t at = payload.size() - 9;
    if (payload[at] != 0xFD) return 0xFFFF;
    return static_cast<uint16_t>(payload[at + 1] | (payload[at + 2] << 8));
}

TEST(Attention, MidReplyStopsOutputAndEndsWithDoneAttention)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    c.query("exec sp_testserver 'fault', 'row_delay_ms', 2");
    ASSERT_TRUE(c.sendMessage(15, languageToken(kManyRows)));
    Bytes h, b;
    ASSERT_TRUE(c.readPacket(h, b));
    ASSERT_EQ(h[1] & 1, 0);  // the reply goes on
    ASSERT_TRUE(c.sendAttention());
    Reply rest = c.readReply();
    ASSERT_FALSE(rest.eof);
    EXPECT_EQ(finalDoneStatus(rest.payload), 0x20);
    Bytes all = b;
    all.insert(all.end(), rest.payload.begin(), rest.payload.end());
    int rows = 0;
    for (std::size_t i = 0; i < all.size(); i++) rows += all[i] == 0xD1;  // rough: ROW bytes seen
    EXPECT_LT(rows, 5000);
    // The session is usable afterwards.
    c.query("exec sp_testserver 'fault', 'clear'");
    std::vector<Token> t = c.query("select 7");
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    EXPECT_EQ(s.stop(), 0);
}

TEST(Attention, IdleOrDelayedRequestIsAcknowledged)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    ASSERT_TRUE(c.sendAttention());
    Reply r = c.readReply();
    ASSERT_FALSE(r.eof);
    EXPECT_EQ(r.payload.size(), 9u);
    EXPECT_EQ(finalDoneStatus(r.payload), 0x20);

    c.query("exec sp_testserver 'fault', 'delay_ms', 20000");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.sendMessage(15, languageToken("select 1")));
    ASSERT_TRUE(c.sendAttention());
    r = c.readReply();
    ASSERT_FALSE(r.eof);
    EXPECT_EQ(finalDoneStatus(r.payload), 0x20);
    EXPECT_EQ(r.payload.size(), 9u);  // the delayed request was not run
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(s.stop(), 0);
}

// An attention while a request runs: in a query inside the storage engine,
// in a loop of statements, between trickled rows, during a wait, and while
// a long reply waits for the client to read it. Each is seen while the
// request runs (the reply ends with the acknowledgement within seconds,
// every message before it ending with a DONE), and the session goes on.
TEST(Attention, IsSeenWhileTheRequestRuns)
{
    struct Case {
        const char* name;
        const char* fault;  // sp_testserver call first, or null
        const char* query;
        bool replyStarts;   // the first packet of the reply comes before the attention
    };
    const Case cases[] = {
        {"storage query", nullptr,
         "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c", false},
        {"statement loop", nullptr, "declare @i int select @i = 0 while 1 = 1 begin select @i = @i + 1 end", false},
        {"trickled rows", "exec sp_testserver 'fault', 'row_delay_ms', 20", kManyRows, true},
        {"waitfor", nullptr, "waitfor delay '00:02:00'", false},
        {"unread long reply", nullptr,
         "select i, replicate('x', 200) from (with recursive n(i) as "
         "(select 1 union all select i + 1 from n where i < 2000000) select i from n)",
         true},
    };
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c;
        ASSERT_NO_FATAL_FAILURE(loginOk(c, s.port()));
        if (k.fault) c.query(k.fault);
        ASSERT_TRUE(c.sendMessage(15, languageToken(k.query)));
        Bytes h, b;
        if (k.replyStarts) {
            ASSERT_TRUE(c.readPacket(h, b));
            ASSERT_EQ(h[1] & 1, 0);  // the reply goes on
        }
        // The request runs on (or its reply fills the connection) meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.sendAttention());
        bool acknowledged = false;
        long rowBytes = 0;
        while (!acknowledged) {
            Reply r = c.readReply(5000);
            ASSERT_FALSE(r.eof) << "no acknowledgement";
            ASSERT_GE(r.payload.size(), 9u);
            EXPECT_EQ(r.payload[r.payload.size() - 9], 0xFD);  // each message ends with a DONE
            acknowledged = (finalDoneStatus(r.payload) & 0x20) != 0;
            rowBytes += static_cast<long>(r.payload.size());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
        EXPECT_LT(rowBytes, 2000000L * 200);  // the long reply was cut
        c.query("exec sp_testserver 'fault', 'clear'");
        std::vector<Token> t = c.query("select 42");
        EXPECT_EQ(rowsText(t), "42\n");
    }
    EXPECT_EQ(s.stop(), 0);
}

// An attention that arrives with a short request: read behind it in the
// same write, the request is dropped and the acknowledgement alone
// answers; sent just after it, the request's reply (whole, or cut by the
// attention) and one acknowledgement come, and nothing is left over for
// the next request.
TEST(Attention, BehindAShortRequest)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    Bytes both = {15, 1, 0, 0, 0, 0, 0, 0};
    Bytes lang = languageToken("select 7");
    both[2] = static_cast<uint8_t>((lang.size() + 8) >> 8);
    both[3] = static_cast<uint8_t>(lang.size() + 8);
    both.insert(both.end(), lang.begin(), lang.end());
    const uint8_t attention[8] = {6, 1, 0, 8, 0, 0, 0, 0};
    both.insert(both.end(), attention, attention + 8);
    ASSERT_TRUE(c.sendRaw(both));
    Reply r = c.readReply();
    ASSERT_FALSE(r.eof);
    EXPECT_EQ(r.payload.size(), 9u);  // the acknowledgement alone
    EXPECT_EQ(finalDoneStatus(r.payload), 0x20);
    EXPECT_EQ(rowsText(c.query("select 8")), "8\n");

    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(c.sendMessage(15, languageToken("select 9")));
        ASSERT_TRUE(c.sendAttention());
        bool acknowledged = false;
        while (!acknowledged) {
            Reply m = c.readReply(5000);
            ASSERT_FALSE(m.eof) << "no acknowledgement";
            acknowledged = (finalDoneStatus(m.payload) & 0x20) != 0;
        }
        EXPECT_EQ(rowsText(c.query("select 10")), "10\n");
    }
    EXPECT_EQ(s.stop(), 0);
}

TEST(Drop, AfterPacketsClosesTheSocketThere)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--drop-after-packets", "3"}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    ASSERT_TRUE(c.sendMessage(15, languageToken(kManyRows)));
    Bytes h, b;
    int packets = 0;
    while (c.readPacket(h, b)) {
        packets++;
        EXPECT_EQ(h[1] & 1, 0);
    }
    EXPECT_EQ(packets, 3);
    EXPECT_EQ(s.stop(), 0);
}

TEST(Drop, AfterRowsClosesTheSocketAfterThatRow)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--drop-after-rows", "5"}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    ASSERT_TRUE(c.sendMessage(15, languageToken(kManyRows)));
    Reply r = c.readReply();
    EXPECT_TRUE(r.eof);
    std::vector<Token> t;
    ASSERT_TRUE(parseTokens(r.payload, t));
    EXPECT_EQ(countTokens(t, 0xD1), 5);
    EXPECT_EQ(lastDone(t), nullptr);
    EXPECT_EQ(s.stop(), 0);
}

TEST(Drop, LoginsRefusedAtRunTime)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    std::vector<Token> t = c.query("exec sp_testserver 'fault', 'refuse_login'");
    ASSERT_NE(findToken(t, 0x79), nullptr);
    Client d;
    ASSERT_TRUE(d.connect(s.port()));
    ASSERT_TRUE(d.login(t));
    EXPECT_EQ(findToken(t, 0xAD)->body[0], 6);
    c.query("exec sp_testserver 'fault', 'clear'");
    Client e;
    loginOk(e, s.port());
    t = c.query("exec sp_testserver 'fault', 'no_such_fault'");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgProcedure, "sp_testserver");
    EXPECT_EQ(findToken(t, 0xE5)->msgServer, "TESTSERVER");
    EXPECT_EQ(findToken(t, 0xE5)->msgLine, 1);
    EXPECT_EQ(s.stop(), 0);
}

} // namespace

namespace {

// sp_testserver 'fault', 'end_session': the session's next request is
// answered with message 5702 and an error completion, then the link is
// closed; the work of its open transaction is gone and the server goes on.
TEST(Faults, EndSessionAnswersTheNextRequestAndCloses)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    Client c;
    loginOk(c, s.port());
    c.query("create table es (k int)");
    c.query("begin tran insert es values (1)");
    std::vector<Token> t = c.query("exec sp_testserver 'fault', 'end_session'");
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    t = c.query("select 1");
    const Token* m = findToken(t, 0xE5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->msgNumber, 5702);
    EXPECT_EQ(countTokens(t, 0xD1), 0);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    EXPECT_TRUE(c.closedByPeer());
    Client other;
    loginOk(other, s.port());
    t = other.query("select count(*) from es");
    EXPECT_EQ(rowsText(t), "0\n");
}

} // namespace
