// The result stream of a batch through the unixODBC Driver Manager against
// the project's test server: every statement's outcome in order, whatever
// stands between them (a print, an error, a text column, a declaration).
#include "tests/e2e/ResultLifecycleSweep.h"
#include "tests/e2e/ResultStreamSweep.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace resultsweep;

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("streamcursors", {address});
        f->addDataSource("streamdirect", {address, "SelectMethod = 1"});
        // SQLCancel with no call running closes as SQLFreeStmt(SQL_CLOSE).
        f->addDataSource("streamcursorscancel", {address, "WorkArounds2 = 262144"});
        f->addDataSource("streamdirectcancel", {address, "SelectMethod = 1", "WorkArounds2 = 262144"});
    });
    return *ini;
}

struct SweepCase {
    const char* dsn;
    bool prepared;
};

void PrintTo(const SweepCase& c, std::ostream* os)
{
    *os << c.dsn << (c.prepared ? " prepared" : " direct");
}

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info)
{
    return std::string(info.param.dsn) + (info.param.prepared ? "Prepared" : "Direct");
}

class ResultStream : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<SweepCase>> {
protected:
    void SetUp() override
    {
        openSuite(GetParam().dsn);
        if (!HasFatalFailure())
            resultlife::makeTables(stmt);
    }
};

// Every batch of the sweep gives the outcomes its pieces predict, on a
// rowset of one row, of a hundred, and with its rows left unread.
TEST_P(ResultStream, EveryBatchGivesWhatItsPiecesPredict)
{
    runSweep(stmt, GetParam().prepared);
}

// A procedure's counts, prints and selects: each select's rows come, with
// the print before it, in the order of the procedure.
TEST_P(ResultStream, AProcedureGivesItsResultsInOrder)
{
    EXPECT_EQ(traceBatch(stmt, "exec rs_mixed", GetParam().prepared, 1),
              "info{01000 0 x;} rows(5)\ninfo{01000 0 y;} rows(2)\nend");
}

// A print with an argument after an assignment's count, and after a
// select whose rows stay unread: the print comes with a call of its own
// (SQL_SUCCESS_WITH_INFO), then the end; no call fails without a record.
TEST_P(ResultStream, APrintAfterACountOrUnreadRowsComesWithACallOfItsOwn)
{
    const bool prepared = GetParam().prepared;
    EXPECT_EQ(traceBatch(stmt, "declare @v int select @v = 7 print 'x %1!', @v", prepared, 1),
              "ok count 1\ninfo{01000 0 x 7;} count -1\nend");
    EXPECT_EQ(traceBatch(stmt, "declare @v int select @v = 7 print 'x %1!', @v", prepared, 0),
              "ok count 1\ninfo{01000 0 x 7;} count -1\nend");
    EXPECT_EQ(traceBatch(stmt, "select id from t print 'x %1!', 8", prepared, 0),
              "ok rows unread\ninfo{01000 0 x 8;} count -1\nend");
    EXPECT_EQ(traceBatch(stmt, "select id from t print 'x' select 2", prepared, 0),
              "ok rows unread\ninfo{01000 0 x;} rows unread\nend");
}

// A cursor declared in SQL: its positioned update goes to the server as
// written (no statement of the driver has the name) and changes the row the
// cursor stands on.
TEST_P(ResultStream, APositionedUpdateOnACursorDeclaredInSqlChangesItsRow)
{
    const std::string name = std::string("sc_") + (GetParam().prepared ? "p" : "d") + GetParam().dsn;
    for (const std::string& sql :
         {"declare " + name + " cursor for select id, v from t where id = 3 for update of v", "open " + name}) {
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << diagnostics();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_EQ(traceBatch(stmt, "fetch " + name, false, 1), "ok rows(3,30)\nend");
    EXPECT_EQ(traceBatch(stmt, "update t set v = 77 where current of " + name, GetParam().prepared, 1),
              "ok count 1\nend");
    EXPECT_EQ(
        traceBatch(stmt, "close " + name + " deallocate cursor " + name + " select v from t where id = 3", false, 1),
        "ok rows(77)\nend");
    ok("update t set v = 30 where id = 3");
}

// A cursor loop in a procedure ends at the cursor's last row: a fetch past it
// sets @@sqlstatus to 2 (the loop is bounded, so that a status that stays 0
// fails the test instead of running on).
TEST_P(ResultStream, ACursorLoopInAProcedureEndsAtItsLastRow)
{
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0)));
    EXPECT_EQ(traceBatch(stmt, "exec rs_loop", GetParam().prepared, 1), "ok rows(3,60,2)\nend");
}

// Under nocount: an insert of a select's rows only inserts them (no rows to
// the client, no count), a duplicate key fails with its error, and a
// statement after "set nocount on" in one batch is a statement of its own.
TEST_P(ResultStream, NocountSendsNoCountsAndKeepsTheErrors)
{
    const std::string table = std::string("nc_") + (GetParam().prepared ? "p" : "d") + GetParam().dsn;
    ok("create table " + table + " (id int, v int)");
    ok("set nocount on");
    const bool prepared = GetParam().prepared;
    EXPECT_EQ(traceBatch(stmt, "insert into " + table + " select id, v from t", prepared, 1), "ok count -1\nend");
    EXPECT_EQ(traceBatch(stmt, "insert into uk values (1)", prepared, 1),
              "error{23000 2601 Attempt to insert duplic;}\nend");
    EXPECT_EQ(traceBatch(stmt, "select count(*) from " + table, prepared, 1), "ok rows(3)\nend");
    ok("set nocount off");
    EXPECT_EQ(traceBatch(stmt,
                         "set nocount on insert into " + table + " select id, v from t insert into uk values (1) "
                         "delete from " + table + " where id = 1 select count(*) from " + table + " set nocount off",
                         prepared, 1),
              "info{23000 2601 Attempt to insert duplic;} rows(4)\nend");
}

// An attention whose acknowledgement comes late: a query time-out (or a
// cancel) cuts the rows while more of them and a pause stand before the
// acknowledgement. Every call after it that fails says why, and the
// statement runs again.
TEST_P(ResultStream, ALateAcknowledgementLeavesNoFailureWithoutItsRecord)
{
    SQLHSTMT control = h.newStatement();
    ok(control, "exec sp_testserver 'fault', 'row_delay_ms', 1500");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    // The rows come one at a time, each later than the time-out of the call
    // that waits for it: the execution or a fetch meets it.
    SQLRETURN rc = exec("select a.id, convert(char(1000), 'x') from t a, t b, t c select 2");
    for (int i = 0; i < 40 && rc != SQL_ERROR && rc != SQL_NO_DATA; ++i)
        rc = SQLFetch(stmt);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HYT00") << diagnostics();
    // What the time-out cut is over: SQLMoreResults says so once, with its
    // record, and then finds no more results.
    std::string seen;
    for (int i = 0; i < 3 && rc != SQL_NO_DATA; ++i) {
        rc = SQLMoreResults(stmt);
        seen += outcome(stmt, rc) + ";";
    }
    EXPECT_TRUE(seen == "end;" || seen == "error{HY008 0 Operation canceled;};end;") << seen;
    ok(control, "exec sp_testserver 'fault', 'row_delay_ms', 0");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 7"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "7");
}

// Through the Driver Manager too, the query time-out bounds an
// asynchronous execution across its polls: a wait of 10 s under a time-out
// of 1 s answers SQL_STILL_EXECUTING and then HYT00 with its record, well
// before the wait is over, and the statement serves its next text.
TEST_P(ResultStream, AnAsynchronousExecutionEndsAtTheQueryTimeout)
{
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    std::u16string text = odbcWide("waitfor delay '00:00:10' select 1");
    auto call = [&] {
        return GetParam().prepared ? SQLExecute(stmt) : SQLExecDirectW(stmt, odbcWideArg(text), SQL_NTS);
    };
    SQLRETURN rc;
    if (GetParam().prepared) {
        while ((rc = SQLPrepareW(stmt, odbcWideArg(text), SQL_NTS)) == SQL_STILL_EXECUTING)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
    }
    const auto start = std::chrono::steady_clock::now();
    int polls = 0;
    while ((rc = call()) == SQL_STILL_EXECUTING && timebounds::secondsSince(start) < 30) {
        ++polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double took = timebounds::secondsSince(start);
    EXPECT_GT(polls, 0) << "the execution did not run asynchronously";
    EXPECT_EQ(outcome(stmt, rc), "error{HYT00 0 Timeout expired;}");
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, timebounds::upperLimit(1.0)) << "the execution ran to the server's end";
    SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(traceBatch(stmt, "select 7", false, 1), "ok rows(7)\nend");
}

// SQLDisconnect through the Driver Manager while one statement's wait holds
// the connection and four threads' executions wait behind it: each waiting
// call gives its own row or fails with a record; the disconnect goes, or is
// refused with HY010 while they are in flight and goes once they are done.
TEST_P(ResultStream, ADisconnectBesideWaitingCallsWaitsOrIsRefused)
{
    constexpr int kWaiters = 4;
    for (int round = 0; round < 3; ++round) {
        const std::string name = "round " + std::to_string(round);
        OdbcHandles c;
        ASSERT_TRUE(c.openEnvironment()) << c.error();
        ASSERT_TRUE(c.connectDsn(GetParam().dsn, "sa", "")) << c.error();
        // Made here rather than by c, which would free them again after
        // the disconnect has.
        auto statement = [&] {
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s);
            return s;
        };
        SQLHSTMT holder = statement();
        std::vector<SQLHSTMT> waiting;
        for (int i = 0; i < kWaiters; ++i) {
            waiting.push_back(statement());
            if (GetParam().prepared) {
                ASSERT_EQ(OdbcHandles::prepare(waiting[i], "select " + std::to_string(100 + i)), SQL_SUCCESS) << name;
            }
        }
        SQLRETURN held = SQL_ERROR;
        std::thread holding([&] { held = OdbcHandles::execDirect(holder, "waitfor delay '00:00:00.800' select 1"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::vector<std::string> outcomes(kWaiters);
        std::vector<std::thread> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&, i] {
                const SQLRETURN rc = GetParam().prepared
                                         ? SQLExecute(waiting[i])
                                         : OdbcHandles::execDirect(waiting[i], "select " + std::to_string(100 + i));
                outcomes[i] = rc == SQL_INVALID_HANDLE ? "invalid handle" : traceFrom(waiting[i], rc, 1);
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 100 * round));
        SQLRETURN rc = SQLDisconnect(c.dbc);
        const std::string refused = rc == SQL_ERROR ? OdbcHandles::states(SQL_HANDLE_DBC, c.dbc) : "";
        holding.join();
        for (std::thread& t : waiters)
            t.join();
        if (rc == SQL_ERROR) {
            EXPECT_EQ(refused, "HY010") << name;
            EXPECT_EQ(traceFrom(holder, held, 1), "ok rows(1)\nend") << name;
            for (int i = 0; i < kWaiters; ++i)
                EXPECT_EQ(outcomes[i], "ok rows(" + std::to_string(100 + i) + ")\nend") << name << " waiter " << i;
            EXPECT_EQ(SQLDisconnect(c.dbc), SQL_SUCCESS) << name << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c.dbc);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << name << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c.dbc);
            // The calls ended before the disconnect went, each with its
            // own row (read by the thread before the handles went); on a
            // machine so busy that a waiting thread started only after the
            // disconnect, its call met a freed handle, which the Driver
            // Manager refuses.
            EXPECT_EQ(held, SQL_SUCCESS) << name;
            for (int i = 0; i < kWaiters; ++i)
                EXPECT_TRUE(outcomes[i] == "ok rows(" + std::to_string(100 + i) + ")\nend" ||
                            outcomes[i] == "invalid handle")
                    << name << " waiter " << i << ": " << outcomes[i];
        }
        c.connected = false;
        c.close();
    }
    EXPECT_EQ(traceBatch(stmt, "select 7", false, 1), "ok rows(7)\nend");
}

// A close whose unread rest holds an error (in a procedure too) throws it
// away: the close succeeds, and the handle's next execution starts clean.
TEST_P(ResultStream, AClosedRestTakesItsErrorsAlong)
{
    resultlife::theFirstCaseGivesItsError(stmt, GetParam().prepared);
    resultlife::closesThrowTheRestAway(stmt, GetParam().prepared, resultlife::Close::FREE_STMT);
    resultlife::closesThrowTheRestAway(stmt, GetParam().prepared, resultlife::Close::CLOSE_CURSOR);
}

// SQLCancel with no call running closes where it is made to (an ODBC 3
// application's cancel between calls does nothing).
TEST_P(ResultStream, ACancelThatClosesTakesTheErrorsAlong)
{
    h.close();
    connectStatement(std::string(GetParam().dsn) + "cancel");
    resultlife::closesThrowTheRestAway(stmt, GetParam().prepared, resultlife::Close::CANCEL,
                                       "info{01S05 0 Cancel treated as FreeSt;}");
}

// Through the Driver Manager, which takes a cancel between calls as a close
// whatever the application's ODBC version, an ODBC 3 application's cancel
// closes too (no warning): the next execution runs and gives its rows,
// where the driver's cursor left open answered 24000 to every execution.
TEST_P(ResultStream, ACancelBetweenCallsClosesAsTheDriverManagerHasIt)
{
    resultlife::closesThrowTheRestAway(stmt, GetParam().prepared, resultlife::Close::CANCEL);
}

// A parameter array over a text of several results: every set runs and
// gives its results in order.
TEST_P(ResultStream, AParameterArrayGivesEverySetsResults)
{
    resultlife::arrayInfoKeepsItsPromise(h.dbc);
    resultlife::arraysGiveEverySet(stmt, GetParam().prepared);
    resultlife::asyncArraysGiveEverySet(stmt, GetParam().prepared);
}

// An array that took a session of its own runs every set there, beside
// another statement's open transaction on the connection's session.
TEST_P(ResultStream, AParameterArrayStaysOnTheSessionItTook)
{
    resultlife::arraysStayOnTheSessionTheyTook(h.newStatement(), stmt, GetParam().prepared, true);
    resultlife::arraysUnderManualCommit(h.dbc, h.newStatement(), stmt, GetParam().prepared);
}

// A statement freed after an asynchronous execution leaves nothing behind.
TEST_P(ResultStream, AFreedAsynchronousStatementLeavesNothingBehind)
{
    resultlife::aFreedAsynchronousStatementLeavesNothingBehind(h.dbc, GetParam().prepared);
}

// SELECT INTO, an error between results, an error before a count of 0.
TEST_P(ResultStream, SingleStatementsKeepTheirResults)
{
    resultlife::singleStatementsKeepTheirResults(stmt, GetParam().prepared);
}

// The connection's own queries while another statement holds its rows.
TEST_P(ResultStream, InternalQueriesLeaveAnotherStatementsRows)
{
    SQLHSTMT other = h.newStatement();
    resultlife::internalQueriesLeaveOtherResults(h.dbc, stmt, other, GetParam().prepared);
    resultlife::autocommitAroundPendingRows(h.dbc, stmt, other, GetParam().prepared);
    resultlife::aCursorTheEndOfATransactionClosedSaysSo(h.dbc, stmt, GetParam().prepared, true);
    if (!GetParam().prepared)
        resultlife::streamedRowLeavesOtherResults(h.dbc, stmt, other);
}

// Calls that ODBC refuses while an asynchronous execution still executes.
TEST_P(ResultStream, CallsBesideAnAsynchronousExecutionAreRefused)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the execution is direct, once a data source";
    const std::string dsn = GetParam().dsn;
    resultlife::callsBesideAnAsynchronousExecution([&](OdbcHandles& c) { return c.connectDsn(dsn, "sa", ""); });
}

// A call's outputs after the connection's own queries and another
// statement's requests while its rows were pending.
TEST_P(ResultStream, ACallsOutputsBesideOtherOperations)
{
    resultlife::aCallsOutputsBesideOtherOperations(h.dbc, stmt, h.newStatement(), GetParam().prepared);
}

// A cursor read in turns with another statement's text of several
// results: each statement reads exactly its own rows.
TEST_P(ResultStream, ACursorBesideAnotherStatementsResultsKeepsBoth)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::cursorBesideAnotherReply(stmt, h.newStatement());
}

// Calls between a prepared SELECT's describe (which ran it) and its
// execution.
TEST_P(ResultStream, ADescribedSelectAcrossConnectionCalls)
{
    if (!GetParam().prepared)
        GTEST_SKIP() << "a prepared statement's case";
    resultlife::aDescribedSelectAcrossConnectionCalls(h.dbc, stmt, h.newStatement());
}

// A describe's own query beside another statement's reply.
TEST_P(ResultStream, ADescribeBesideAnotherReply)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts are the case's own, once a data source";
    resultlife::aDescribeBesideAnotherReply(stmt, h.newStatement());
}

// The current catalog changes after a close.
TEST_P(ResultStream, AClosedStatementHoldsNoResults)
{
    resultlife::aClosedStatementHoldsNoResults(h.dbc, stmt, GetParam().prepared);
}

// A new text on a statement whose prepared text's results are unread.
TEST_P(ResultStream, ANewTextAfterAPreparedTextsUnreadResults)
{
    if (!GetParam().prepared)
        GTEST_SKIP() << "a prepared statement's case";
    resultlife::aNewTextAfterAPreparedTextsUnreadResults(h.dbc, stmt);
}

// A close cut by the query time-out closes: the next execution starts clean.
TEST_P(ResultStream, ACloseCutByItsTimeOutClosesAllTheSame)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the text runs directly, once a data source";
    resultlife::aCloseCutByItsTimeOutClosesAllTheSame(stmt);
}

// SQLMoreResults on a cursor beside another statement's unread text sends
// nothing into that reply.
TEST_P(ResultStream, MoreResultsOfACursorBesideAnotherReply)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::moreResultsOfACursorBesideAnotherReply(stmt, h.newStatement());
}

// Another statement's cursor beside a text whose streamed row b stands in.
TEST_P(ResultStream, AStreamedRowBesideAnotherStatementsCursorIsLeftWhole)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::streamedRowBesideACursor(stmt, h.newStatement());
}

// A statement inside a streamed row on a session it took from the pool,
// while another statement takes and gives back sessions.
TEST_P(ResultStream, AStreamedRowOnAPooledSessionStaysItsOwn)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::streamedRowOnAPooledSession(stmt, h.newStatement(), h.newStatement());
}

// A cancelled close of a prepared statement's kept cursor: the statement
// prepared on the server keeps its name.
TEST_P(ResultStream, ACancelledCursorCloseKeepsThePreparedStatement)
{
    if (!GetParam().prepared)
        GTEST_SKIP() << "a prepared statement's case";
    resultlife::aCancelledCursorCloseKeepsThePreparedStatement(stmt, h.newStatement());
}

// No statement runs on a session of its own beside an open transaction.
TEST_P(ResultStream, AStatementBesideAnOpenTransactionIsRefused)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::aStatementBesideAnOpenTransactionIsRefused(stmt, h.newStatement());
}

// A text of several results closed at any point (an idle SQLCancel among
// the closes) is described as the same text freshly prepared.
TEST_P(ResultStream, AClosedTextIsDescribedAsAFreshOne)
{
    resultlife::aClosedTextIsDescribedAsAFreshOne(h.dbc, stmt, GetParam().prepared, true);
}

// An end of the transaction reads away the unread rests that hold the
// session and ends the transaction whole.
TEST_P(ResultStream, AnEndReadsAwayTheUnreadRests)
{
    OdbcHandles other;
    ASSERT_TRUE(other.connectDsn(GetParam().dsn, "sa", "")) << other.error();
    SQLHSTMT checker = other.newStatement();
    resultlife::anEndReadsAwayTheUnreadRests(h.env, h.dbc, stmt, h.newStatement(), GetParam().prepared, checker,
                                             true);
    if (!GetParam().prepared)
        resultlife::anEndWhoseRestFails(
            [dsn = std::string(GetParam().dsn)](OdbcHandles& o) { return o.connectDsn(dsn, "sa", ""); }, checker);
}

// A transaction a time-out left open on a session a statement took beside
// another's rows goes with that session's return to the connection.
TEST_P(ResultStream, ACutTextLeavesNoTransactionOnTheSessionItTook)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the texts run directly, once a data source";
    resultlife::aCutTextLeavesNoTransactionOnTheSessionItTook(stmt, h.newStatement(), h.newStatement());
    resultlife::aCancelledTextLeavesNoTransactionOnTheSessionItTook(stmt, h.newStatement(), h.newStatement());
    resultlife::aCancelledTextLeavesNoTransactionOfItsOwn(stmt, h.newStatement());
    resultlife::aCutUnderManualCommitLeavesTheTransactionAsTheServerHasIt(h.dbc, stmt, h.newStatement());
    resultlife::aTextCutWithALateAcknowledgementLeavesNoTransactionOfItsOwn([dsn = std::string(GetParam().dsn)](OdbcHandles& o) {
        return o.connectDsn(dsn, "sa", "");
    });
}

// SQLCancel from another thread whose attention cannot be written.
TEST_P(ResultStream, ACancelWhoseAttentionCannotGoAnswersWithoutAnError)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the text runs directly, once a data source";
    resultlife::aCancelWhoseAttentionCannotGoLeavesTheFaultToTheCalls([dsn = std::string(GetParam().dsn)](OdbcHandles& o) {
        return o.connectDsn(dsn, "sa", "");
    }, true);
}

// A prepare refused while another statement holds results (manual commit)
// leaves nothing of itself behind.
TEST_P(ResultStream, ARefusedPrepareLeavesNothingPrepared)
{
    if (GetParam().prepared)
        GTEST_SKIP() << "the prepare is the case, once a data source";
    resultlife::aRefusedPrepareLeavesNothingBehind(h.dbc, stmt, h.newStatement());
}

INSTANTIATE_TEST_SUITE_P(Paths, ResultStream,
                         ::testing::Values(SweepCase{"streamcursors", false}, SweepCase{"streamcursors", true},
                                           SweepCase{"streamdirect", false}, SweepCase{"streamdirect", true}),
                         caseName);

} // namespace
