// Errors come back as EED tokens with the server's message numbers, and the
// DONE that follows carries the error bit; print and raiserror messages.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace tt;

namespace {

struct ErrorCase {
    const char* sql;
    int32_t number;
    uint8_t severity;
};

const ErrorCase kErrors[] = {
    {"select * form et", 102, 15},
    {"select 'open", 105, 15},
    {"select * from missing_table", 208, 16},
    {"select nosuch from et", 207, 16},
    {"insert et values (1, 'dup')", 2601, 14},
    {"insert et values (null, 'x')", 233, 16},
    {"insert et values (5)", 213, 16},
    {"exec sp_no_such_proc", 2812, 16},
    {"use no_such_db", 911, 11},
    {"drop table never_made", 3701, 11},
    {"select @@no_such_variable", 137, 15},
    {"create table et (x int)", 2714, 16},
    {"create table bad (x strange_type)", 2715, 16},
    {"commit tran", 3902, 16},
    {"raiserror 20001 'custom %1!', 'text'", 20001, 16},
};

class Errors : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite()
    {
        server = new TestServer;
        std::string err;
        ASSERT_TRUE(server->start({}, &err)) << err;
        Client c;
        ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
        c.query("create table et (a int primary key, b varchar(5) null) insert et values (1, 'one')");
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    static TestServer* server;
};
TestServer* Errors::server = nullptr;

TEST_P(Errors, ComeBackAsEedWithTheirNumber)
{
    const ErrorCase& ec = kErrors[GetParam()];
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query(ec.sql);
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr) << ec.sql;
    EXPECT_EQ(eed->msgNumber, ec.number) << ec.sql;
    EXPECT_EQ(eed->msgSeverity, ec.severity) << ec.sql;
    EXPECT_FALSE(eed->msgText.empty());
    const Token* done = lastDone(t);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->doneStatus & 0x01, 0) << ec.sql;  // the reply ends here
    if (ec.number < 20000) {
        EXPECT_EQ(done->doneStatus & 0x02, 0x02) << ec.sql;
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, Errors, ::testing::Range<std::size_t>(0, std::size(kErrors)));

TEST_F(Errors, BatchGoesOnAfterAStatementErrorButStopsAtAParseError)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query("insert et values (1, 'dup') select 5");
    ASSERT_EQ(countTokens(t, 0xFD), 2);
    EXPECT_EQ(findToken(t, 0xFD, 0)->doneStatus, 0x03);  // error, more follows
    EXPECT_EQ(findToken(t, 0xFD, 1)->doneStatus, 0x10);
    EXPECT_EQ(countTokens(t, 0xD1), 1);
    t = c.query("select * from nowhere select 5");
    EXPECT_EQ(countTokens(t, 0xFD), 1);
    EXPECT_EQ(countTokens(t, 0xD1), 0);
}

// The batch is compiled before it runs: a syntax error in its third line
// leaves the first two statements unrun, and the error names that line.
TEST_F(Errors, ASyntaxErrorLaterInTheBatchRunsNothingOfIt)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query("insert et values (7, 'a')\nselect 5\ninsert et values (8, 'b') where 1 = 1");
    ASSERT_EQ(countTokens(t, 0xE5), 1);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 156);
    EXPECT_EQ(findToken(t, 0xE5)->msgLine, 3);
    EXPECT_EQ(countTokens(t, 0xD1), 0);
    ASSERT_EQ(countTokens(t, 0xFD), 1);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    t = c.query("select count(*) from et where a in (7, 8)");
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), "00 00 00 00");
    // A statement's error, and a syntax error of the first statement, name
    // their lines too.
    t = c.query("select 1\n\nselect * from nowhere");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 208);
    EXPECT_EQ(findToken(t, 0xE5)->msgLine, 3);
    t = c.query("\nselect *\nform et");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgLine, 3);
    // A statement naming a table the batch makes before it compiles.
    t = c.query("create table et2 (k int null) insert et2 values (1) select k from et2 drop table et2");
    EXPECT_EQ(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(countTokens(t, 0xD1), 1);
}

TEST_F(Errors, PrintIsMessageZeroAndUseReportsTheChange)
{
    Client c;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(c, server->port()));
    t = c.query("print 'hello %1!', 'there'");
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr);
    EXPECT_EQ(eed->msgNumber, 0);
    EXPECT_EQ(eed->msgSeverity, 10);
    EXPECT_EQ(eed->msgText, "hello there");
    EXPECT_EQ(lastDone(t)->doneStatus, 0);
    t = c.query("use tempdb");
    const Token* env = findToken(t, 0xE3);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(toHex(env->body), toHex(Bytes{1, 6, 't', 'e', 'm', 'p', 'd', 'b', 6, 'm', 'a', 's', 't', 'e', 'r'}));
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 5701);
    t = c.query("select DB_NAME()");
    ASSERT_EQ(countTokens(t, 0xD1), 1);
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), toHex(Bytes{6, 't', 'e', 'm', 'p', 'd', 'b'}));
}

TEST_F(Errors, SecondWriterWaitsForTheLockAndGoesOnWhenTheFirstCommits)
{
    Client a, b;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(a, server->port()));
    ASSERT_NO_FATAL_FAILURE(logIn(b, server->port()));
    a.query("create table dl (k int)");
    t = a.query("begin tran insert dl values (1)");
    ASSERT_EQ(lastDone(t)->doneStatus & 0x02, 0);
    EXPECT_EQ(lastDone(t)->doneTran, 1);  // transaction in progress
    std::thread committer([&a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        a.query("commit");
    });
    // Longer than the old one-second give-up: the writer waits.
    t = b.query("begin tran insert dl values (2) commit");
    committer.join();
    EXPECT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    t = b.query("select count(*) from dl");
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), "02 00 00 00");
}

// A transaction that has only read holds no locks: another session's
// commit in between is no conflict, and its own write goes on.
TEST_F(Errors, WriteAfterAnotherSessionsCommitIsNoDeadlock)
{
    Client a, b;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(a, server->port()));
    ASSERT_NO_FATAL_FAILURE(logIn(b, server->port()));
    a.query("create table sn (k int)");
    t = a.query("begin tran select count(*) from sn");
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    t = b.query("insert sn values (1)");
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    t = a.query("insert sn values (2) select count(*) from sn commit");
    EXPECT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    EXPECT_EQ(rowsText(t), "2\n");
}

TEST_F(Errors, LockWaitBeyondTheSessionsPeriodEndsTheTransaction)
{
    Client a, b;
    std::vector<Token> t;
    ASSERT_NO_FATAL_FAILURE(logIn(a, server->port()));
    ASSERT_NO_FATAL_FAILURE(logIn(b, server->port()));
    a.query("create table lw (k int)");
    t = a.query("begin tran insert lw values (1)");
    b.query("set lock wait 1");
    auto started = std::chrono::steady_clock::now();
    t = b.query("begin tran insert lw values (2)");
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr);
    EXPECT_EQ(eed->msgNumber, 12205);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    EXPECT_EQ(lastDone(t)->doneTran, 3);  // aborted by the server
    t = b.query("select @@trancount");
    EXPECT_EQ(toHex(findToken(t, 0xD1)->values[0]), "00 00 00 00");
    a.query("commit");
}

// The statuses of the reply's DONE tokens, in order, in hexadecimal.
std::string doneStatuses(const std::vector<Token>& t)
{
    std::string out;
    char one[8];
    for (const Token& k : t)
        if (k.byte == 0xFD) {
            std::snprintf(one, sizeof one, "%s%02x", out.empty() ? "" : " ", k.doneStatus);
            out += one;
        }
    return out;
}

// Every completion says whether a transaction is open after its statement
// (DONE status 0x04): begun by begin tran or by chained mode, ended by
// commit, rollback or the server's rollback of a failed transaction.
TEST_F(Errors, CompletionsTellWhetherATransactionIsOpen)
{
    struct Case {
        const char* sql;
        const char* statuses;
    } const cases[] = {
        {"insert tx values (1)", "10"},
        {"begin tran insert tx values (2)", "05 14"},
        {"insert tx values (3) commit", "15 00"},
        {"begin tran insert tx values (4) rollback select count(*) from tx", "05 15 01 10"},
        {"begin tran insert tx values (null)", "05 06"},
        {"rollback", "00"},
        {"set chained on", "00"},
        {"insert tx values (5)", "14"},
        {"select count(*) from tx", "14"},
        {"commit set chained off", "01 00"},
    };
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    std::vector<Token> t;
    ASSERT_TRUE(c.login(t));
    c.query("create table tx (k int not null)");
    for (const Case& k : cases)
        EXPECT_EQ(doneStatuses(c.query(k.sql)), k.statuses) << k.sql;
}

// sp_testserver 'fault', 'deadlock_victim', N: the statement after N more
// writing statements is a deadlock's victim as on the real server: message
// 1205 with its text, the transaction rolled back (the writes before it in
// the transaction gone, the completion telling no transaction open and
// the transaction aborted), the rest of the batch not run. In autocommit
// the statements before it stay.
TEST_F(Errors, ADeadlockVictimLosesItsTransactionAndEndsTheBatch)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    std::vector<Token> t;
    ASSERT_TRUE(c.login(t));
    c.query("create table dv (k int not null)");
    c.query("exec sp_testserver 'fault', 'deadlock_victim', 1");
    t = c.query("begin tran insert dv values (1) insert dv values (2) insert dv values (3)");
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr);
    EXPECT_EQ(eed->msgNumber, 1205);
    EXPECT_EQ(eed->msgSeverity, 13);
    EXPECT_EQ(eed->msgText.rfind("Your server command (family id #0, process id #", 0), 0u) << eed->msgText;
    EXPECT_NE(eed->msgText.find(") encountered a deadlock situation. Please re-run your command."), std::string::npos)
        << eed->msgText;
    EXPECT_EQ(doneStatuses(t), "05 15 02");
    EXPECT_EQ(lastDone(t)->doneTran, 3);
    EXPECT_EQ(rowsText(c.query("select count(*) from dv")), "0\n");
    EXPECT_EQ(rowsText(c.query("select @@trancount")), "0\n");
    // Fired once: the next batch runs whole.
    EXPECT_EQ(doneStatuses(c.query("insert dv values (1) insert dv values (2)")), "11 10");
    c.query("exec sp_testserver 'fault', 'deadlock_victim', 1");
    EXPECT_EQ(doneStatuses(c.query("insert dv values (3) insert dv values (4) insert dv values (5)")), "11 02");
    EXPECT_EQ(rowsText(c.query("select k from dv order by k")), "1\n2\n3\n");
}

} // namespace
