// Attention handling and injected faults: an attention stops a reply and is
// answered with DONE status 0x20; drops cut the connection at the chosen
// point; logins can be refused while the server runs.
#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <chrono>
#include <gtest/gtest.h>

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
