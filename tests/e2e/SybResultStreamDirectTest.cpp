// The result stream of a batch with the driver's exports called directly,
// without the Driver Manager: the same sweep of batches as through it, on
// both SelectMethods, executed directly and prepared.
#include "base/basestmt.h"
#include "base/stmt/BaseCallEntry.h"
#include "tests/e2e/ResultLifecycleSweep.h"
#include "tests/e2e/ResultStreamSweep.h"
#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

class ResultStreamDirect : public DirectDriverSuite {
protected:
    void sweep(const char* selectMethod, bool prepared)
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        resultsweep::makeTables(s);
        resultsweep::runSweep(s, prepared);
    }
};

// The lifecycle cases of the same tests through the Driver Manager, on
// both SelectMethods, executed directly and prepared.
class ResultLifecycleDirect : public DirectDriverSuite, public ::testing::WithParamInterface<int> {
protected:
    const char* selectMethod() const { return GetParam() / 2 == 0 ? "0" : "1"; }
    bool prepared() const { return GetParam() % 2 != 0; }
    SQLHSTMT open(OdbcHandles& h, const std::string& more = "")
    {
        EXPECT_TRUE(h.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod() + more))) << h.error();
        SQLHSTMT s = h.newStatement();
        EXPECT_TRUE(s != SQL_NULL_HSTMT);
        resultlife::makeTables(s);
        return s;
    }
};

TEST_P(ResultLifecycleDirect, AClosedRestTakesItsErrorsAlong)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::theFirstCaseGivesItsError(s, prepared());
    resultlife::closesThrowTheRestAway(s, prepared(), resultlife::Close::FREE_STMT);
    resultlife::closesThrowTheRestAway(s, prepared(), resultlife::Close::CLOSE_CURSOR);
}

TEST_P(ResultLifecycleDirect, ACancelThatClosesTakesTheErrorsAlong)
{
    OdbcHandles h;
    SQLHSTMT s = open(h, ";WorkArounds2=262144");
    resultlife::closesThrowTheRestAway(s, prepared(), resultlife::Close::CANCEL,
                                       "info{01S05 0 Cancel treated as FreeSt;}");
}

// Called directly, an ODBC 3 application's cancel between calls does
// nothing: the results stay whole to read, and an execution before they are
// closed answers 24000.
TEST_P(ResultLifecycleDirect, ACancelBetweenCallsLeavesTheResults)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    const std::string sql = resultlife::kCloseCases[0].sql;
    const std::string whole = resultlife::traceBatch(s, sql, prepared(), 1);
    SQLRETURN rc = resultlife::runText(s, sql, prepared());
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << resultlife::outcome(s, rc);
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(resultlife::traceFrom(s, rc, 1), whole);
    ASSERT_TRUE(SQL_SUCCEEDED(resultlife::runText(s, sql, prepared())));
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);
    EXPECT_EQ(OdbcHandles::execDirect(s, "select 9"), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "24000");
    EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(resultlife::traceBatch(s, "select 9", prepared(), 1), "ok rows(9)\nend");
}

TEST_P(ResultLifecycleDirect, AParameterArrayGivesEverySetsResults)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::arrayInfoKeepsItsPromise(h.dbc);
    resultlife::arraysGiveEverySet(s, prepared());
    resultlife::asyncArraysGiveEverySet(s, prepared());
}

TEST_P(ResultLifecycleDirect, AParameterArrayStaysOnTheSessionItTook)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::arraysStayOnTheSessionTheyTook(h.newStatement(), s, prepared(), false);
    resultlife::arraysUnderManualCommit(h.dbc, h.newStatement(), s, prepared());
}

TEST_P(ResultLifecycleDirect, AFreedAsynchronousStatementLeavesNothingBehind)
{
    OdbcHandles h;
    open(h);
    resultlife::aFreedAsynchronousStatementLeavesNothingBehind(h.dbc, prepared());
}

TEST_P(ResultLifecycleDirect, SingleStatementsKeepTheirResults)
{
    OdbcHandles h;
    resultlife::singleStatementsKeepTheirResults(open(h), prepared());
}

TEST_P(ResultLifecycleDirect, InternalQueriesLeaveAnotherStatementsRows)
{
    // Transactions begun by the driver, and chained ones.
    for (const char* mode : {"", ";TransactionMode=1"}) {
        OdbcHandles h;
        SQLHSTMT s = open(h, mode);
        SQLHSTMT other = h.newStatement();
        resultlife::internalQueriesLeaveOtherResults(h.dbc, s, other, prepared());
        resultlife::autocommitAroundPendingRows(h.dbc, s, other, prepared());
        resultlife::aCursorTheEndOfATransactionClosedSaysSo(h.dbc, s, prepared(), false);
        if (prepared())
            continue;
        if (mode[0] == 0)
            resultlife::internalQueriesLeaveAnAsynchronousExecution(h.dbc, s, other);
        resultlife::streamedRowLeavesOtherResults(h.dbc, s, other);
    }
}

// Calls that ODBC refuses while an asynchronous execution still executes
// are refused by the driver itself, as the Driver Manager refuses them.
TEST_P(ResultLifecycleDirect, CallsBesideAnAsynchronousExecutionAreRefused)
{
    if (prepared())
        GTEST_SKIP() << "the execution is direct, once a SelectMethod";
    {
        OdbcHandles h;
        open(h);
    }
    const std::string more = std::string(";SelectMethod=") + selectMethod();
    const auto connect = [&](OdbcHandles& h) { return h.driverConnect(connectString(more)); };
    resultlife::callsBesideAnAsynchronousExecution(connect);
    resultlife::callsBesidePollsOfAnotherThread(connect);
}

TEST_P(ResultLifecycleDirect, ACallsOutputsBesideOtherOperations)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aCallsOutputsBesideOtherOperations(h.dbc, s, h.newStatement(), prepared());
}

// A statement whose gate a disconnect has closed to look at it, and the
// call of another thread that meets it there: its answer.
std::atomic<BaseStatement*> g_gateStatement{nullptr};
std::atomic<SQLRETURN> g_gateAnswer{SQL_NO_DATA};
std::thread g_gateCaller;

void callAtClosedGate(BaseStatement* statement, int point)
{
    if (point != BASE_POINT_GATE_CHECK || statement != g_gateStatement.load() || g_gateCaller.joinable())
        return;
    g_gateCaller = std::thread([statement] {
        SQLULEN v = 0;
        g_gateAnswer = SQLGetStmtAttrW(statement, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr);
    });
    // Long enough for that call to meet the gate before the disconnect
    // opens it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A disconnect refused for another statement's asynchronous execution may
// close an idle statement's gate for a moment: a call of another thread
// that meets it waits and goes on (never SQL_INVALID_HANDLE on a live
// handle), and the execution gives its rows.
TEST_P(ResultLifecycleDirect, ACallAtAGateClosedForADisconnectsCheckGoesOn)
{
    if (prepared())
        GTEST_SKIP() << "the execution is direct, once a SelectMethod";
    OdbcHandles h;
    {
        OdbcHandles made;
        open(made);
    }
    ASSERT_TRUE(h.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod()))) << h.error();
    // The disconnect looks at the statements newest first: the idle one
    // before the executing one.
    SQLHSTMT busy = h.newStatement();
    SQLHSTMT idle = h.newStatement();
    SQLSetStmtAttrW(busy, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    const std::string sql = "waitfor delay '00:00:00.300' select id from lc_big order by id";
    SQLRETURN rc = OdbcHandles::execDirect(busy, sql);
    ASSERT_EQ(rc, SQL_STILL_EXECUTING) << resultsweep::outcome(busy, rc);
    g_gateStatement = static_cast<BaseStatement*>(idle);
    g_gateAnswer = SQL_NO_DATA;
    baseSetCallPointHook(callAtClosedGate);
    rc = SQLDisconnect(h.dbc);
    baseSetCallPointHook(nullptr);
    const bool met = g_gateCaller.joinable();
    if (met)
        g_gateCaller.join();
    g_gateStatement = nullptr;
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HY010");
    ASSERT_TRUE(met) << "the disconnect closed no idle statement's gate";
    EXPECT_EQ(resultsweep::codeOf(g_gateAnswer.load()), resultsweep::codeOf(SQL_SUCCESS));
    for (int polls = 0; (rc = OdbcHandles::execDirect(busy, sql)) == SQL_STILL_EXECUTING && polls < 20000; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(resultsweep::outcome(busy, rc), "ok");
    SQLSetStmtAttrW(busy, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    EXPECT_EQ(resultlife::readIds(busy).substr(0, 6), "1,2,3,");
}

TEST_P(ResultLifecycleDirect, ACursorBesideAnotherStatementsResultsKeepsBoth)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::cursorBesideAnotherReply(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, ACloseCutByItsTimeOutClosesAllTheSame)
{
    if (prepared())
        GTEST_SKIP() << "the text runs directly, once a SelectMethod";
    OdbcHandles h;
    resultlife::aCloseCutByItsTimeOutClosesAllTheSame(open(h));
}

TEST_P(ResultLifecycleDirect, ACancelledCursorCloseKeepsThePreparedStatement)
{
    if (!prepared())
        GTEST_SKIP() << "a prepared statement's case";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aCancelledCursorCloseKeepsThePreparedStatement(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, AStatementBesideAnOpenTransactionIsRefused)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aStatementBesideAnOpenTransactionIsRefused(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, AnEndReadsAwayTheUnreadRests)
{
    OdbcHandles h, other;
    SQLHSTMT s = open(h);
    SQLHSTMT checker = open(other);
    resultlife::anEndReadsAwayTheUnreadRests(h.env, h.dbc, s, h.newStatement(), prepared(), checker, false);
    if (!prepared())
        resultlife::anEndWhoseRestFails([this](OdbcHandles& o) {
            return o.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod()));
        }, checker);
}

TEST_P(ResultLifecycleDirect, ACutTextLeavesNoTransactionOnTheSessionItTook)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aCutTextLeavesNoTransactionOnTheSessionItTook(s, h.newStatement(), h.newStatement());
    resultlife::aCancelledTextLeavesNoTransactionOnTheSessionItTook(s, h.newStatement(), h.newStatement());
    resultlife::aCancelledTextLeavesNoTransactionOfItsOwn(s, h.newStatement());
    resultlife::aCutUnderManualCommitLeavesTheTransactionAsTheServerHasIt(h.dbc, s, h.newStatement());
    resultlife::aTextCutWithALateAcknowledgementLeavesNoTransactionOfItsOwn([this](OdbcHandles& o) {
        return o.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod()));
    });
}

// SQLCancel from another thread whose attention cannot be written.
TEST_P(ResultLifecycleDirect, ACancelWhoseAttentionCannotGoAnswersWithoutAnError)
{
    if (prepared())
        GTEST_SKIP() << "the text runs directly, once a SelectMethod";
    resultlife::aCancelWhoseAttentionCannotGoLeavesTheFaultToTheCalls([this](OdbcHandles& o) {
        return o.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod()));
    });
}

TEST_P(ResultLifecycleDirect, MoreResultsOfACursorBesideAnotherReply)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::moreResultsOfACursorBesideAnotherReply(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, AStreamedRowBesideAnotherStatementsCursorIsLeftWhole)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::streamedRowBesideACursor(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, AStreamedRowOnAPooledSessionStaysItsOwn)
{
    if (prepared())
        GTEST_SKIP() << "the texts run directly, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::streamedRowOnAPooledSession(s, h.newStatement(), h.newStatement());
}

// Calls between a prepared SELECT's describe (which ran it) and its
// execution.
TEST_P(ResultLifecycleDirect, ADescribedSelectAcrossConnectionCalls)
{
    if (!prepared())
        GTEST_SKIP() << "a prepared statement's case";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aDescribedSelectAcrossConnectionCalls(h.dbc, s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, ADescribeBesideAnotherReply)
{
    if (prepared())
        GTEST_SKIP() << "the texts are the case's own, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aDescribeBesideAnotherReply(s, h.newStatement());
}

TEST_P(ResultLifecycleDirect, AClosedStatementHoldsNoResults)
{
    OdbcHandles h;
    SQLHSTMT s = open(h);
    resultlife::aClosedStatementHoldsNoResults(h.dbc, s, prepared());
}

TEST_P(ResultLifecycleDirect, ANewTextAfterAPreparedTextsUnreadResults)
{
    if (!prepared())
        GTEST_SKIP() << "a prepared statement's case";
    OdbcHandles h;
    resultlife::aNewTextAfterAPreparedTextsUnreadResults(h.dbc, open(h));
}

// A text of several results closed at any point is described as the same
// text freshly prepared (executed directly: as a handle without a text).
TEST_P(ResultLifecycleDirect, AClosedTextIsDescribedAsAFreshOne)
{
    // Prepared: every text prepared on the server (0), those with markers
    // (1, the default), or described at the prepare (3).
    for (const char* optimize : {"1", "0", "3"}) {
        if (!prepared() && optimize[0] != '1')
            continue;
        SCOPED_TRACE(std::string("OptimizePrepare=") + optimize);
        OdbcHandles h;
        SQLHSTMT s = open(h, std::string(";OptimizePrepare=") + optimize);
        resultlife::aClosedTextIsDescribedAsAFreshOne(h.dbc, s, prepared(), false);
    }
}

// A text executed directly whose results ended has no columns to describe
// (the Driver Manager answers HY010 itself): it is not run again, whether
// the application closed it after its end or not, and the connection's next
// request and the next text on the handle meet none of its rows. A close
// after the end once made the statement a prepared one of the old text,
// which the describe then ran again: its reply stood pending, and a change
// of the current catalog answered 24000.
TEST_P(ResultLifecycleDirect, AnEndedTextIsNotRunAgainToDescribeIt)
{
    if (prepared())
        GTEST_SKIP() << "a prepared text is described by its next execution";
    OdbcHandles h;
    SQLHSTMT s = open(h);
    struct EndedCase {
        const char* sql;
        SQLULEN sets; // a parameter array of this many sets, walked by SQLMoreResults
        bool closed;
    };
    const EndedCase cases[] = {
        {"select v from t where id = 2", 1, false},
        {"select v from t where id = 2", 1, true},
        {"select ?", 1, true},
        {"select ?", 3, false},
        {"select ?", 3, true},
    };
    for (const EndedCase& c : cases) {
        const std::string where = std::string(c.sql) + ", " + std::to_string(c.sets) + " sets" +
                                  (c.closed ? ", closed" : "");
        SQLINTEGER values[3] = {7, 8, 9};
        SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(c.sets), 0);
        if (std::string(c.sql).find('?') != std::string::npos)
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, c.sql))) << where;
        for (SQLULEN set = 0; set < c.sets; ++set) {
            if (set > 0) {
                EXPECT_EQ(SQLMoreResults(s), SQL_SUCCESS) << where;
            }
            EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << where;
            EXPECT_EQ(SQLFetch(s), SQL_NO_DATA) << where;
        }
        ASSERT_EQ(SQLMoreResults(s), SQL_NO_DATA) << where;
        if (c.closed) {
            EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << where;
        }
        SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS) << where;
        EXPECT_EQ(columns, 0) << where;
        std::u16string catalog = odbcWide("master");
        EXPECT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, catalog.data(), SQL_NTS), SQL_SUCCESS)
            << where << ": " << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        EXPECT_EQ(resultlife::traceBatch(s, "select count(*) from t", false, 1), "ok rows(3)\nend") << where;
    }
    // Closed before their end (the close reads the rest away): texts that
    // run procedures, a call, and a catalog function (nullptr) have no
    // columns either, and are not run again (lc_logged logs a row a run).
    SQLHSTMT counter = h.newStatement();
    for (const char* sql : {"select v from t where id = 2 select 1", "print 'p' exec lc_logged 7",
                            "{call lc_logged(7)}", "exec lc_rows 3 select 2", static_cast<const char*>(nullptr)}) {
        const std::string where = std::string(sql != nullptr ? sql : "SQLTables(t)") + ", closed before its end";
        std::u16string table = odbcWide("t");
        const SQLRETURN rc = sql != nullptr ? OdbcHandles::execDirect(s, sql)
                                            : SQLTablesW(s, nullptr, 0, nullptr, 0,
                                                         reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS, nullptr, 0);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << resultlife::outcome(s, rc);
        EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << where;
        const std::string logged = resultlife::traceBatch(counter, "select count(*) from lc_log", false, 1);
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS) << where;
        EXPECT_EQ(columns, 0) << where;
        EXPECT_EQ(resultlife::traceBatch(counter, "select count(*) from lc_log", false, 1), logged) << where;
        std::u16string catalog = odbcWide("master");
        EXPECT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CURRENT_CATALOG, catalog.data(), SQL_NTS), SQL_SUCCESS)
            << where << ": " << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        EXPECT_EQ(resultlife::traceBatch(s, "select count(*) from t", false, 1), "ok rows(3)\nend") << where;
    }
    // An end of the transaction that closes the cursors closes a direct
    // text's results as a close does.
    SQLUSMALLINT behaviour = 0;
    SQLGetInfoW(h.dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr);
    if (behaviour == SQL_CB_CLOSE) {
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, v from t order by id")));
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        SQLSMALLINT columns = -1;
        EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 0) << "after the end of the transaction";
        EXPECT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(resultlife::traceBatch(s, "select count(*) from t", false, 1), "ok rows(3)\nend");
    }
    SQLSMALLINT columns = -1;
    // A text prepared after such a describe (of an ended text, of a handle
    // without one) is described as its own.
    for (SQLHSTMT on : {s, h.newStatement()}) {
        if (on == s) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select v from t where id = 2")));
            ASSERT_EQ(SQLMoreResults(s), SQL_NO_DATA);
        }
        EXPECT_EQ(SQLNumResultCols(on, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 0);
        ASSERT_EQ(OdbcHandles::prepare(on, "select id, v from t where id = 1 insert into lc_log values (1)"),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLNumResultCols(on, &columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 2) << (on == s ? "after an ended text" : "on a new handle");
        EXPECT_EQ(resultlife::traceFrom(on, SQLExecute(on), 1), "ok rows(1,10)\nok count 1\nend");
    }
}

// A prepare refused while another statement holds results (manual commit)
// leaves nothing of itself behind.
TEST_P(ResultLifecycleDirect, ARefusedPrepareLeavesNothingPrepared)
{
    if (prepared())
        GTEST_SKIP() << "the prepare is the case, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT a = open(h);
    resultlife::aRefusedPrepareLeavesNothingBehind(h.dbc, a, h.newStatement());
}

// A catalog function refused while another statement's reply holds the
// connection (manual commit) leaves no result behind: the columns of the
// result set it would have made are not described (the Driver Manager
// answers HY010 there itself), and the same call runs once the reply is
// read.
TEST_P(ResultLifecycleDirect, ARefusedCatalogFunctionLeavesNoColumns)
{
    if (prepared())
        GTEST_SKIP() << "no text is prepared, once a SelectMethod";
    OdbcHandles h;
    SQLHSTMT a = open(h);
    SQLHSTMT b = h.newStatement();
    std::u16string table = odbcWide("t");
    const auto tables = [&] {
        return SQLTablesW(b, nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(table.data()), SQL_NTS, nullptr, 0);
    };
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, "select id, pad from lc_big select count(*) from t")));
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    EXPECT_EQ(tables(), SQL_ERROR);
    const std::string refused = resultlife::outcome(b, SQL_ERROR);
    EXPECT_EQ(refused.rfind("error{HY000 0 Another statement", 0), 0u) << refused;
    SQLSMALLINT columns = -1;
    EXPECT_EQ(SQLNumResultCols(b, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(tables(), SQL_SUCCESS) << resultlife::outcome(b, SQL_ERROR);
    EXPECT_EQ(SQLNumResultCols(b, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 5);
    EXPECT_EQ(SQLFetch(b), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
}

// 0, 1: SelectMethod 0 direct and prepared; 2, 3: SelectMethod 1.
INSTANTIATE_TEST_SUITE_P(Paths, ResultLifecycleDirect, ::testing::Values(0, 1, 2, 3));

TEST_F(ResultStreamDirect, CursorsDirect) { sweep("0", false); }
TEST_F(ResultStreamDirect, CursorsPrepared) { sweep("0", true); }
TEST_F(ResultStreamDirect, SentDirectly) { sweep("1", false); }
TEST_F(ResultStreamDirect, SentDirectlyPrepared) { sweep("1", true); }

} // namespace
