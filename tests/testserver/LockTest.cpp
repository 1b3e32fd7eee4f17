// Locks and rollbacks as clients see them, with two or three sessions: a
// reader at isolation 1 waits for a writer's uncommitted rows (12205 when
// its lock wait runs out), a reader at isolation 0 reads them without
// waiting, writers of different tables go on together, a deadlock's victim
// gets 1205 at the statement that closes the cycle and its writes are
// undone, a rollback (whole, to a savepoint, of a session that went away,
// of a prepared distributed branch by another session) puts back what the
// transaction wrote, and a prepared branch keeps its locks until it ends.
#include "tests/support/TimeBounds.h"
#include "tests/support/Watchdog.h"
#include "tests/testserver/ServerSuite.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace tt;

namespace {

// A statement waits at most this long for a lock unless it sets its own
// wait: within the client's bound on a reply, so a wait that should have
// ended fails with 12205 instead of a lost reply.
constexpr const char* kLockWaitMs = "5000";

// How long a statement that must not wait for a lock may take on a busy
// machine; the waits it must not make are set far longer.
constexpr auto kPrompt = std::chrono::duration<double>(timebounds::kPromptSeconds);

class Locks : public ServerSuite<Locks> {
protected:
    static void SetUpTestSuite() { startServer({"--lock-wait-ms", kLockWaitMs}); }
    void session(Client& s) { logIn(s, server->port()); }
    // A test that hangs (a waiter never woken) ends the run.
    Watchdog watchdog_{"a lock test", 120};
};

using Clock = std::chrono::steady_clock;

// The number of the reply's first message, 0 for none; -1 when no reply
// came (a lost reply must not read as success).
int number(const std::vector<Token>& t)
{
    if (lastDone(t) == nullptr) return -1;
    const Token* eed = findToken(t, 0xE5);
    return eed ? eed->msgNumber : 0;
}

// The reply of a query sent on another thread, waited for within a bound.
std::vector<Token> replyOf(std::future<std::vector<Token>>& f)
{
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply within 20 s";
        return {};
    }
    return f.get();
}

// A DTM procedure on the branch xid, with its @flags when not 0: its
// return status (-100 without one).
int dtm(Client& on, const std::string& xid, const char* proc, int timeoutMs = 10000, int32_t flags = 0)
{
    Bytes req = rpcToken(proc, true);
    std::vector<ParamSpec> params = {varcharParam("", xid)};
    if (flags != 0) {
        params.push_back(intParam("@status", 100));
        params.push_back(intParam("@flags", flags));
    }
    Bytes p = paramTokens(params);
    req.insert(req.end(), p.begin(), p.end());
    std::vector<Token> t = on.request(req, timeoutMs);
    const Token* status = findToken(t, 0x79);
    return status ? status->returnStatus : -100;
}

// A branch begun on the session, the statement run in it, then detached
// and prepared.
void prepareBranch(Client& on, const std::string& xid, const std::string& sql)
{
    ASSERT_EQ(dtm(on, xid, "$beginSybDtmXact"), 0);
    ASSERT_EQ(number(on.query(sql)), 0);
    ASSERT_EQ(dtm(on, xid, "$detachSybDtmXact"), 1);
    ASSERT_EQ(dtm(on, xid, "$prepareSybDtmXact"), 0);
}

// The statement that closes a deadlock's cycle is its victim: 1205, an
// error DONE, and the victim's transaction ended.
void expectDeadlockVictim(Client& on, const std::string& sql)
{
    std::vector<Token> closing = on.query(sql);
    EXPECT_EQ(number(closing), 1205);
    ASSERT_NE(lastDone(closing), nullptr);
    EXPECT_EQ(lastDone(closing)->doneStatus & 0x02, 0x02);
    EXPECT_EQ(rowsText(on.query("select @@trancount")), "0\n");
}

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
    EXPECT_EQ(number(replyOf(commit)), 0);
}

// A session in a waitfor whose client goes away ends at once: its
// transaction rolls back and its lock goes, so another writer of the table
// goes on well before the wait would have ended.
TEST_F(Locks, AWaitEndsWhenItsClientGoesAway)
{
    Client b;
    session(b);
    c.query("create table wg (k int not null)");
    ASSERT_EQ(number(b.query("begin tran insert wg values (1)")), 0);
    ASSERT_TRUE(b.sendMessage(15, languageToken("waitfor delay '00:00:30'")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    b.close();
    auto started = Clock::now();
    EXPECT_EQ(number(c.query("insert wg values (2)")), 0);
    EXPECT_LT(Clock::now() - started, kPrompt);
    EXPECT_EQ(rowsText(c.query("select k from wg")), "2\n");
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
    // A reader at isolation 0 does not wait, and reads the uncommitted
    // value; the reader of another table does not wait either.
    started = Clock::now();
    EXPECT_EQ(rowsText(b.query("select k from lg at isolation 0")), "2\n");
    EXPECT_EQ(number(b.query("select count(*) from lh")), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(900));
    c.query("rollback");
    EXPECT_EQ(rowsText(b.query("select k from lg")), "1\n");
}

// Readers at isolation 3 keep their shared locks to the end of their
// transactions, then write what the other read: the first write waits, the
// second closes the cycle and is its victim, and the first goes on once the
// victim's locks are gone. Over two tables each writes the table the other
// read; over one both read it, so each write waits for the other's shared
// lock but not for its own (the winner then holds it alone).
TEST_F(Locks, DeadlockVictimIsTheStatementThatClosesTheCycle)
{
    struct Case {
        const char* tables;
        const char* cReads;
        const char* bReads;
        const char* cWrites;
        const char* bWrites;
        const char* cThen;  // the winner's next write, with no wait
        const char* check[2][2];  // queries after the commit, their rows
    };
    const Case cases[] = {
        {"create table da (k int not null) create table db (k int not null)", "da", "db", "insert db values (1)",
         "insert da values (1)", nullptr, {{"select count(*) from db", "1\n"}, {"select count(*) from da", "0\n"}}},
        {"create table ua (k int not null)", "ua", "ua", "insert ua values (1)", "insert ua values (2)",
         "insert ua values (3)", {{"select k from ua order by k", "1\n3\n"}, {"select count(*) from ua", "2\n"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tables);
        Client b;
        session(b);
        c.query(k.tables);
        c.query("set transaction isolation level 3");
        b.query("set transaction isolation level 3");
        ASSERT_EQ(number(c.query(std::string("begin tran select count(*) from ") + k.cReads)), 0);
        ASSERT_EQ(number(b.query(std::string("begin tran select count(*) from ") + k.bReads)), 0);
        auto first = std::async(std::launch::async, [this, &k] { return c.query(k.cWrites); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        expectDeadlockVictim(b, k.bWrites);
        std::vector<Token> t = replyOf(first);
        EXPECT_EQ(number(t), 0);
        if (k.cThen != nullptr) {
            EXPECT_EQ(number(c.query(k.cThen)), 0);
        }
        EXPECT_EQ(number(c.query("commit")), 0);
        c.query("set transaction isolation level 1");
        b.query("set transaction isolation level 1");
        for (const auto& [query, rows] : k.check) EXPECT_EQ(rowsText(b.query(query)), rows);
    }
}

// What a reader inside a transaction has read stays locked to the end of
// the transaction at levels 2 (repeatable read) and 3, and only to the end
// of its statement at level 1; at level 0 it takes no lock: a writer of the
// table goes on at once, or waits and gives up after its lock wait.
TEST_F(Locks, EachIsolationLevelHoldsWhatItReadAsLongAsTheServerDoes)
{
    const struct {
        int level;
        int writerNumber;
    } cases[] = {{0, 0}, {1, 0}, {2, 12205}, {3, 12205}};
    Client b;
    session(b);
    c.query("create table il (k int not null) insert il values (1)");
    b.query("set lock wait 1");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.level);
        c.query("set transaction isolation level " + std::to_string(k.level));
        EXPECT_EQ(rowsText(c.query("select @@isolation")), std::to_string(k.level) + "\n");
        ASSERT_EQ(rowsText(c.query("begin tran select k from il")), "1\n");
        EXPECT_EQ(number(b.query("update il set k = 1")), k.writerNumber);
        EXPECT_EQ(number(c.query("commit")), 0);
        EXPECT_EQ(number(b.query("update il set k = 1")), 0);
    }
    c.query("set transaction isolation level 1");
}

TEST_F(Locks, WritersOfDifferentTablesGoOnTogether)
{
    Client b;
    session(b);
    c.query("create table ga (k int not null) create table gb (k int not null primary key)");
    b.query("set lock wait 30");
    ASSERT_EQ(number(c.query("begin tran insert ga values (1) update ga set k = 2")), 0);
    auto started = Clock::now();
    EXPECT_EQ(number(b.query("begin tran insert gb values (1) insert gb values (2) delete gb where k = 1")), 0);
    // (Autocommit writers too.)
    EXPECT_EQ(number(b.query("commit insert gb values (3)")), 0);
    EXPECT_LT(Clock::now() - started, kPrompt);
    EXPECT_EQ(number(c.query("commit")), 0);
    EXPECT_EQ(rowsText(b.query("select k from ga")), "2\n");
    EXPECT_EQ(rowsText(c.query("select k from gb order by k")), "2\n3\n");
}

// Writers of one storage file and readers beside them, all at once: each
// writer sees its every commit at once, a reader never sees a count go
// back or a statement fail, and the storage file's log is checkpointed
// under them (more than 1,000 commits) with every row kept.
TEST_F(Locks, ManySessionsWritingAndReadingOneFileSeeEveryCommit)
{
    constexpr int kWriters = 6, kReaders = 3, kRows = 200;
    for (int w = 0; w < kWriters; w++)
        ASSERT_EQ(number(c.query("create table mw" + std::to_string(w) + " (k int not null)")), 0);
    std::atomic<bool> writing{true};
    auto writer = [this](int w) {
        Client s;
        session(s);
        const std::string table = "mw" + std::to_string(w);
        for (int i = 1; i <= kRows; i++) {
            if (number(s.query("insert " + table + " values (" + std::to_string(i) + ")")) != 0)
                return "insert " + std::to_string(i) + " into " + table + " failed";
            const std::string seen = rowsText(s.query("select count(*) from " + table));
            if (seen != std::to_string(i) + "\n") return table + " after " + std::to_string(i) + ": " + seen;
        }
        return std::string();
    };
    auto reader = [this, &writing] {
        Client s;
        session(s);
        std::vector<long> last(kWriters, 0);
        while (writing.load()) {
            for (int w = 0; w < kWriters; w++) {
                const std::string seen = rowsText(s.query("select count(*) from mw" + std::to_string(w)));
                const long n = std::strtol(seen.c_str(), nullptr, 10);
                if (seen.empty() || n < last[w]) return "mw" + std::to_string(w) + " read " + seen;
                last[w] = n;
            }
        }
        return std::string();
    };
    std::vector<std::future<std::string>> readers, writers;
    for (int r = 0; r < kReaders; r++) readers.push_back(std::async(std::launch::async, reader));
    for (int w = 0; w < kWriters; w++) writers.push_back(std::async(std::launch::async, writer, w));
    for (auto& f : writers) EXPECT_EQ(f.get(), "");
    writing = false;
    for (auto& f : readers) EXPECT_EQ(f.get(), "");
    std::string all;
    for (int w = 0; w < kWriters; w++)
        all += rowsText(c.query("select count(*), sum(k) from mw" + std::to_string(w)));
    std::string expected;
    for (int w = 0; w < kWriters; w++) expected += std::to_string(kRows) + "|" + std::to_string(kRows * (kRows + 1) / 2) + "\n";
    EXPECT_EQ(all, expected);
}

TEST_F(Locks, ABatchOfInsertsWaitingForALockLetsTheHolderWrite)
{
    Client b;
    session(b);
    c.query("create table ba (k int not null) create table bb (k int not null)");
    c.query("set lock wait 30");
    ASSERT_EQ(number(c.query("begin tran insert ba values (1)")), 0);
    // The batch's second insert waits for the transaction's table; the
    // transaction's own next write must not wait for the batch.
    auto batch = std::async(std::launch::async,
                            [&b] { return b.query("insert bb values (1) insert ba values (2) insert bb values (3)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto started = Clock::now();
    EXPECT_EQ(number(c.query("insert bb values (2)")), 0);
    EXPECT_LT(Clock::now() - started, kPrompt);
    EXPECT_EQ(number(c.query("commit")), 0);
    EXPECT_EQ(number(replyOf(batch)), 0);
    EXPECT_EQ(rowsText(c.query("select k from bb order by k")), "1\n2\n3\n");
    EXPECT_EQ(rowsText(c.query("select k from ba order by k")), "1\n2\n");
}

TEST_F(Locks, DropOfATableAnotherTransactionWroteWaitsForIt)
{
    Client b;
    session(b);
    c.query("create table dw (k int not null) insert dw values (1)");
    ASSERT_EQ(number(c.query("begin tran delete dw")), 0);
    b.query("set lock wait 1");
    EXPECT_EQ(number(b.query("drop table dw")), 12205);
    c.query("rollback");
    EXPECT_EQ(rowsText(b.query("select k from dw")), "1\n");
    EXPECT_EQ(number(b.query("drop table dw")), 0);
}

TEST_F(Locks, CrossingWritersDeadlockAndTheVictimsWritesAreUndone)
{
    Client b;
    session(b);
    c.query("create table wa (k int not null) create table wb (k int not null) insert wb values (0)");
    ASSERT_EQ(number(c.query("begin tran insert wa values (1)")), 0);
    ASSERT_EQ(number(b.query("begin tran insert wb values (1) update wb set k = k + 10")), 0);
    // The first writer waits for the second's table; the second's write of
    // the first's table closes the cycle.
    auto first = std::async(std::launch::async, [this] { return c.query("insert wb values (2)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expectDeadlockVictim(b, "insert wa values (2)");
    EXPECT_EQ(number(replyOf(first)), 0);
    EXPECT_EQ(number(c.query("commit")), 0);
    EXPECT_EQ(rowsText(b.query("select k from wa")), "1\n");
    EXPECT_EQ(rowsText(b.query("select k from wb order by k")), "0\n2\n");
}

TEST_F(Locks, RollbackPutsBackWhatTheTransactionWrote)
{
    Client b;
    session(b);
    // A keyed table whose stored values the store's triggers shape (char
    // padding, numeric scale), and one without a key holding equal rows.
    c.query("create table ru (k int not null primary key, c char(4) not null, n numeric(6,2) null)"
            " insert ru values (1, 'a', 1.5) insert ru values (2, 'b', 2.5) insert ru values (3, 'c', null)"
            " create table rn (v varchar(10) null) insert rn values ('x') insert rn values ('x')");
    const std::string keyed = rowsText(b.query("select k, c, n from ru order by k"));
    ASSERT_EQ(number(c.query("begin tran"
                             " insert ru values (4, 'd', 4.25)"
                             " update ru set c = 'z', n = n * 2 where k <= 2"
                             " delete ru where k = 3"
                             " update ru set k = k + 10 where k = 1"
                             " delete rn where v = 'x'"
                             " insert rn values ('y')"
                             " create table #made (k int not null) insert #made values (1)")),
              0);
    EXPECT_EQ(rowsText(b.query("select k, c from ru order by k at isolation 0")), "2|z   \n4|d   \n11|z   \n");
    EXPECT_EQ(number(c.query("rollback")), 0);
    EXPECT_EQ(rowsText(b.query("select k, c, n from ru order by k")), keyed);
    EXPECT_EQ(rowsText(b.query("select v from rn")), "x\nx\n");
    EXPECT_EQ(number(c.query("select k from #made")), 208);
    // To a savepoint: what came before it stays, and the transaction goes on.
    ASSERT_EQ(number(c.query("begin tran insert rn values ('s') save tran one"
                             " update rn set v = 'u' delete rn where v = 'x' insert rn values ('t')")),
              0);
    EXPECT_EQ(number(c.query("rollback tran one")), 0);
    EXPECT_EQ(rowsText(c.query("select @@trancount")), "1\n");
    EXPECT_EQ(number(c.query("insert rn values ('w') commit")), 0);
    EXPECT_EQ(rowsText(b.query("select v from rn order by v")), "s\nw\nx\nx\n");
}

TEST_F(Locks, AFailedStatementLeavesNothingForTheRollback)
{
    Client b;
    session(b);
    c.query("create table fp (id int not null primary key) create table fc (pid int null references fp (id))"
            " insert fp values (1) insert fp values (2) insert fc values (2)");
    // The delete removes both rows before the reference to 2 fails it; the
    // store takes its changes back, and the transaction goes on.
    ASSERT_EQ(number(c.query("begin tran insert fp values (3)")), 0);
    EXPECT_NE(number(c.query("delete fp where id < 3")), 0);
    EXPECT_EQ(rowsText(c.query("select @@trancount")), "1\n");
    std::vector<Token> t = c.query("rollback");
    EXPECT_EQ(number(t), 0);
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0);
    EXPECT_EQ(rowsText(b.query("select id from fp order by id")), "1\n2\n");
}

TEST_F(Locks, ABatchOfInsertsInATransactionIsRolledBack)
{
    Client b;
    session(b);
    c.query("create table bi (k int not null primary key) insert bi values (1)");
    ASSERT_EQ(number(c.query("begin tran")), 0);
    // The duplicate fails alone; the batch goes on.
    EXPECT_EQ(number(c.query("insert bi values (2) insert bi values (1) insert bi values (3)")), 2601);
    EXPECT_EQ(rowsText(b.query("select k from bi order by k at isolation 0")), "1\n2\n3\n");
    std::vector<Token> t = c.query("rollback");
    EXPECT_EQ(number(t), 0);
    EXPECT_EQ(rowsText(b.query("select k from bi order by k")), "1\n");
}

TEST_F(Locks, SessionEndingInItsTransactionIsRolledBack)
{
    Client b;
    session(b);
    c.query("create table se (k int not null) insert se values (1)");
    {
        Client d;
        session(d);
        ASSERT_EQ(number(d.query("begin tran update se set k = 2 insert se values (3)")), 0);
    }
    // The reader waits for the locks, which go once the rows are back.
    EXPECT_EQ(rowsText(b.query("select k from se")), "1\n");
}

TEST_F(Locks, AttentionEndsALockWaitAtOnce)
{
    Client b;
    session(b);
    c.query("create table aw (k int not null)");
    ASSERT_EQ(number(c.query("begin tran insert aw values (1)")), 0);
    b.query("set lock wait 30");
    ASSERT_TRUE(b.sendMessage(15, languageToken("select count(*) from aw")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = Clock::now();
    ASSERT_TRUE(b.sendAttention());
    Reply r = b.readReply();
    ASSERT_FALSE(r.eof);
    EXPECT_LT(Clock::now() - started, kPrompt);
    std::vector<Token> t;
    ASSERT_TRUE(parseTokens(r.payload, t));
    ASSERT_NE(lastDone(t), nullptr);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x20, 0x20);
    c.query("commit");
}

TEST_F(Locks, PreparedBranchKeepsItsLocks)
{
    Client b;
    session(b);
    c.query("create table xb (k int not null)");
    const std::string xid = "1_gtrid01_bqual01_:xb";
    ASSERT_NO_FATAL_FAILURE(prepareBranch(c, xid, "insert xb values (1)"));
    b.query("set lock wait 1");
    EXPECT_EQ(number(b.query("select count(*) from xb")), 12205);
    ASSERT_EQ(dtm(c, xid, "$commitSybDtmXact"), 0);
    EXPECT_EQ(rowsText(b.query("select count(*) from xb")), "1\n");
}

TEST_F(Locks, PreparedBranchRolledBackByAnotherSession)
{
    c.query("create table xr (k int not null) insert xr values (1)");
    const std::string xid = "1_gtrid02_bqual02_:xr";
    ASSERT_NO_FATAL_FAILURE(prepareBranch(c, xid, "update xr set k = 5 insert xr values (2)"));
    c.close();
    // The branch outlives the session that prepared it.
    Client b;
    session(b);
    EXPECT_EQ(rowsText(b.query("select k from xr order by k at isolation 0")), "2\n5\n");
    ASSERT_EQ(dtm(b, xid, "$rollbackSybDtmXact"), 0);
    EXPECT_EQ(rowsText(b.query("select k from xr")), "1\n");
}

TEST_F(Locks, ABranchRollbackWaitingForTheStoreHoldsUpNoOtherBranch)
{
    // A writer whose statement runs on (a join of 10^12 rows, until its
    // attention) holds the store; the rollback of a prepared branch waits
    // for it, and the other sessions' DTM requests go on meanwhile.
    c.query("create table xw (k int not null) create table xd (k int not null) create table xn (k int not null)"
            " create table xp (k int not null)");
    ASSERT_EQ(number(c.query("insert xd values (0) insert xd values (1) insert xd values (2) insert xd values (3)"
                             " insert xd values (4) insert xd values (5) insert xd values (6) insert xd values (7)"
                             " insert xd values (8) insert xd values (9)"
                             " insert xn select a.k from xd a, xd b, xd c")),
              0);
    const std::string xid = "1_gtrid04_bqual04_:xp";
    ASSERT_NO_FATAL_FAILURE(prepareBranch(c, xid, "insert xp values (1)"));
    Client writer, other;
    session(writer);
    session(other);
    ASSERT_TRUE(writer.sendMessage(15, languageToken("insert xw select count(*) from xn a, xn b, xn c, xn d")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto rollback = std::async(std::launch::async, [&] { return dtm(c, xid, "$rollbackSybDtmXact", 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(dtm(other, "1_gtrid05_bqual05_:none", "$statusSybDtmXact", 5000), -2);  // no such branch
    ASSERT_TRUE(writer.sendAttention());
    Reply r = writer.readReply();
    ASSERT_FALSE(r.eof);
    if (rollback.wait_for(std::chrono::seconds(20)) != std::future_status::ready) FAIL() << "no rollback answer";
    EXPECT_EQ(rollback.get(), 0);
    EXPECT_EQ(rowsText(other.query("select count(*) from xp")), "0\n");
    EXPECT_EQ(rowsText(other.query("select count(*) from xw")), "0\n");
}

TEST_F(Locks, AClosedLinkEndsItsRunningStatement)
{
    // A writer's statement that would run on for hours (a join of 10^12
    // rows) ends once its client has gone: its transaction is rolled back
    // and another session's write goes through within its lock wait.
    c.query("create table cl_d (k int not null) create table cl_n (k int not null) create table cl_w (k int not null)");
    ASSERT_EQ(number(c.query("insert cl_d values (0) insert cl_d values (1) insert cl_d values (2) insert cl_d values (3)"
                             " insert cl_d values (4) insert cl_d values (5) insert cl_d values (6) insert cl_d values (7)"
                             " insert cl_d values (8) insert cl_d values (9)"
                             " insert cl_n select a.k from cl_d a, cl_d b, cl_d c insert cl_w values (1)")),
              0);
    {
        Client writer;
        session(writer);
        ASSERT_EQ(number(writer.query("begin tran update cl_w set k = 2")), 0);
        ASSERT_TRUE(writer.sendMessage(15, languageToken("select count(*) from cl_n a, cl_n b, cl_n c, cl_n d")));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    c.query("set lock wait 60");
    EXPECT_EQ(number(c.query("update cl_w set k = 3")), 0);
    EXPECT_EQ(rowsText(c.query("select k from cl_w")), "3\n");
}

// A lock wait that runs out inside a branch rolls back the branch's work
// (12205, "Aborting the transaction"): the DTM answers the aborted state
// (6) to the end, the prepare and the one-phase commit, a two-phase commit
// fails, and only the rollback ends the branch; nothing it wrote stays,
// also what it wrote after the abort.
TEST_F(Locks, ABranchWhoseWorkALockWaitRolledBackAnswersItsAbortedState)
{
    Client holder;
    session(holder);
    c.query("create table xa_work (k int not null) create table xa_held (k int not null)");
    ASSERT_EQ(number(holder.query("begin tran insert xa_held values (1)")), 0);
    c.query("set lock wait 1");
    struct Case {
        const char* xid;
        bool onePhase;
    };
    for (const Case& k : {Case{"1_gtrid06_bqual06_:xa", false}, Case{"1_gtrid07_bqual07_:xa", true}}) {
        SCOPED_TRACE(k.xid);
        ASSERT_EQ(dtm(c, k.xid, "$beginSybDtmXact"), 0);
        ASSERT_EQ(number(c.query("insert xa_work values (1)")), 0);
        EXPECT_EQ(number(c.query("insert xa_held values (2)")), 12205);
        EXPECT_EQ(dtm(c, k.xid, "$statusSybDtmXact"), 6);
        EXPECT_EQ(number(c.query("insert xa_work values (3)")), 0);
        EXPECT_EQ(dtm(c, k.xid, "$detachSybDtmXact"), 6);
        EXPECT_EQ(dtm(c, k.xid, "$attachSybDtmXact"), 6);  // no join
        if (k.onePhase) {
            EXPECT_EQ(dtm(c, k.xid, "$commitSybDtmXact", 10000, 0x6020), 6);
            EXPECT_EQ(dtm(c, k.xid, "$statusSybDtmXact"), -2);  // ended with its outcome
        } else {
            EXPECT_EQ(dtm(c, k.xid, "$prepareSybDtmXact"), 6);
            EXPECT_EQ(dtm(c, k.xid, "$commitSybDtmXact"), -1);
            EXPECT_EQ(dtm(c, k.xid, "$rollbackSybDtmXact"), 0);
            EXPECT_EQ(dtm(c, k.xid, "$statusSybDtmXact"), -2);
        }
        EXPECT_EQ(rowsText(c.query("select count(*) from xa_work")), "0\n");
    }
    holder.query("rollback");
}

// The server rolls back a branch whose session ends while it is attached
// (it was never prepared): its work goes and its locks with it.
TEST_F(Locks, ABranchAttachedToASessionThatEndsIsRolledBack)
{
    c.query("create table xa_gone (k int not null)");
    Client b;
    session(b);
    const std::string xid = "1_gtrid08_bqual08_:xa";
    ASSERT_EQ(dtm(b, xid, "$beginSybDtmXact"), 0);
    ASSERT_EQ(number(b.query("insert xa_gone values (1)")), 0);
    b.close();
    // The session's end runs on the server's side of the link: wait for it.
    int status = 0;
    for (int i = 0; i < 100 && (status = dtm(c, xid, "$statusSybDtmXact")) != -2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status, -2);
    c.query("set lock wait 1");
    EXPECT_EQ(rowsText(c.query("select count(*) from xa_gone")), "0\n");
}

TEST(LocksAtTheStop, APreparedBranchLeftAtTheStopLeavesNothingInTheFile)
{
    Watchdog watchdog("a prepared branch at the stop", 120);
    const std::string path = ::testing::TempDir() + "locks-stop-" + std::to_string(::getpid()) + ".db";
    auto removeFiles = [&path] {
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    };
    removeFiles();
    {
        TestServer first;
        std::string err;
        ASSERT_TRUE(first.start({"--db", path}, &err)) << err;
        Client c;
        ASSERT_NO_FATAL_FAILURE(logIn(c, first.port()));
        c.query("create table ps (k int not null) insert ps values (1)");
        ASSERT_NO_FATAL_FAILURE(prepareBranch(c, "1_gtrid03_bqual03_:ps", "insert ps values (2)"));
        c.close();
        EXPECT_EQ(first.stop(), 0);
    }
    TestServer second;
    std::string err;
    ASSERT_TRUE(second.start({"--db", path}, &err)) << err;
    Client c;
    ASSERT_NO_FATAL_FAILURE(logIn(c, second.port()));
    EXPECT_EQ(rowsText(c.query("select k from ps")), "1\n");
    c.close();
    EXPECT_EQ(second.stop(), 0);
    removeFiles();
}

} // namespace
