// Locks as clients see them, with two or three sessions: a reader at
// isolation 1 waits for a writer's uncommitted rows (12205 when its lock
// wait runs out), a reader at isolation 0 does not wait, a deadlock's
// victim gets 1205 at the statement that closes the cycle and its
// transaction is rolled back, and a prepared distributed branch keeps its
// locks until it is committed.
#include "tests/testserver/ServerSuite.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace tt;

namespace {

class Locks : public ServerSuite<Locks> {
protected:
    void session(Client& s)
    {
        std::vector<Token> t;
        ASSERT_TRUE(s.connect(server->port()));
        ASSERT_TRUE(s.login(t));
    }
    static int number(const std::vector<Token>& t)
    {
        const Token* eed = findToken(t, 0xE5);
        return eed ? eed->msgNumber : 0;
    }
};

using Clock = std::chrono::steady_clock;

TEST_F(Locks, ReaderWaitsForTheWritersCommit)
{
    Client b;
    session(b);
    c.query("create table lr (k int not null)");
    ASSERT_EQ(number(c.query("begin tran insert lr values (1)")), 0);
    // Committed after the reader has begun to wait: the reader sees the row.
    auto commit = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return c.query("commit");
    });
    auto started = Clock::now();
    std::vector<Token> t = b.query("select count(*) from lr");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(number(t), 0);
    EXPECT_EQ(rowsText(t), "1\n");
    EXPECT_EQ(number(commit.get()), 0);
}

TEST_F(Locks, ReaderGivesUpAfterItsLockWait)
{
    Client b;
    session(b);
    c.query("create table lg (k int not null) insert lg values (1) create table lh (k int not null)");
    ASSERT_EQ(number(c.query("begin tran update lg set k = 2")), 0);
    b.query("set lock wait 1");
    auto started = Clock::now();
    std::vector<Token> t = b.query("begin tran select k from lg");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(number(t), 12205);
    EXPECT_EQ(rowsText(b.query("select @@trancount")), "0\n");  // its transaction ended
    // A reader at isolation 0 does not wait; the reader of another table
    // does not either.
    started = Clock::now();
    EXPECT_EQ(number(b.query("select k from lg at isolation 0")), 0);
    EXPECT_EQ(number(b.query("select count(*) from lh")), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(900));
    c.query("rollback");
    EXPECT_EQ(rowsText(b.query("select k from lg")), "1\n");
}

TEST_F(Locks, DeadlockVictimIsTheStatementThatClosesTheCycle)
{
    Client b;
    session(b);
    c.query("create table da (k int not null) create table db (k int not null)");
    // Readers at isolation 3 keep their shared locks to the end of their
    // transactions; each then writes the table the other read.
    c.query("set transaction isolation level 3");
    b.query("set transaction isolation level 3");
    ASSERT_EQ(number(c.query("begin tran select count(*) from da")), 0);
    ASSERT_EQ(number(b.query("begin tran select count(*) from db")), 0);
    auto first = std::async(std::launch::async, [this] { return c.query("insert db values (1)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Token> closing = b.query("insert da values (1)");
    EXPECT_EQ(number(closing), 1205);
    EXPECT_EQ(lastDone(closing)->doneStatus & 0x02, 0x02);
    EXPECT_EQ(rowsText(b.query("select @@trancount")), "0\n");
    // The other transaction goes on once the victim's locks are gone.
    std::vector<Token> t = first.get();
    EXPECT_EQ(number(t), 0);
    EXPECT_EQ(number(c.query("commit")), 0);
    c.query("set transaction isolation level 1");
    b.query("set transaction isolation level 1");
    EXPECT_EQ(rowsText(b.query("select count(*) from db")), "1\n");
    EXPECT_EQ(rowsText(b.query("select count(*) from da")), "0\n");
}

TEST_F(Locks, CrossingWritersEndInADeadlockOfTheSecondWrite)
{
    Client b;
    session(b);
    c.query("create table wa (k int not null) create table wb (k int not null)");
    ASSERT_EQ(number(c.query("begin tran insert wa values (1)")), 0);
    // The second writer has its table and waits for the storage's writer.
    auto second = std::async(std::launch::async, [&b] { return b.query("begin tran insert wb values (1)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Token> closing = c.query("insert wb values (2)");
    EXPECT_EQ(number(closing), 1205);
    EXPECT_EQ(number(second.get()), 0);
    EXPECT_EQ(number(b.query("commit")), 0);
    EXPECT_EQ(rowsText(b.query("select count(*) from wa")), "0\n");
    EXPECT_EQ(rowsText(b.query("select k from wb")), "1\n");
}

TEST_F(Locks, PreparedBranchKeepsItsLocks)
{
    Client b;
    session(b);
    c.query("create table xb (k int not null)");
    const std::string xid = "1_gtrid01_bqual01_:xb";
    auto dtm = [this, &xid](const char* proc) {
        Bytes req = rpcToken(proc, true);
        Bytes p = paramTokens({varcharParam("", xid)});
        req.insert(req.end(), p.begin(), p.end());
        std::vector<Token> t = c.request(req);
        const Token* status = findToken(t, 0x79);
        return status ? status->returnStatus : -100;
    };
    ASSERT_EQ(dtm("$beginSybDtmXact"), 0);
    ASSERT_EQ(number(c.query("insert xb values (1)")), 0);
    ASSERT_EQ(dtm("$detachSybDtmXact"), 1);
    ASSERT_EQ(dtm("$prepareSybDtmXact"), 0);
    b.query("set lock wait 1");
    EXPECT_EQ(number(b.query("select count(*) from xb")), 12205);
    ASSERT_EQ(dtm("$commitSybDtmXact"), 0);
    EXPECT_EQ(rowsText(b.query("select count(*) from xb")), "1\n");
}

} // namespace
