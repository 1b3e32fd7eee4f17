// Bounds of the waits a call makes for a reply that is not its own, against
// the project's test server through the driver's own exports: a statement's
// request waits on the default path for the answer of a cursor fetch another
// statement sent ahead, and that wait is the waiting call's (its query
// time-out bounds it, its SQLCancel ends it); and SQLEndTran, bounded by
// the connection's time-out.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class SybWaitBounds : public DirectDriverSuite {
protected:
    static void SetUpTestSuite()
    {
        DirectDriverSuite::SetUpTestSuite();
        makeRows(connectString(), "waitrows", 20);
    }

    using Clock = std::chrono::steady_clock;
    static double secondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // A cursor read three rows a fetch whose fetch sent ahead trickles: A
    // reads rows 1 to 4 (taking over the answer sent ahead before the fault
    // was set), so that its next fetch, rows 7 to 9, is out with a row every
    // 8 s.
    static void startTricklingCursor(OdbcHandles& h, SQLHSTMT a)
    {
        ASSERT_EQ(OdbcHandles::execDirect(a, "select n from waitrows order by n"), SQL_SUCCESS) << messages(a);
        std::string seen;
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << messages(a);
        SQLHSTMT c = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(c, "exec sp_testserver 'fault', 'row_delay_ms', 8000")))
            << messages(c);
        h.freeStatement(c);
        for (int row = 2; row <= 4; ++row) {
            ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << row << " " << messages(a);
            ASSERT_EQ(SQLGetData(a, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(a);
            EXPECT_EQ(v, row);
        }
    }

    // After the wait: the cursor's statement closes, the fault is cleared
    // and the connection serves the next statement.
    static void expectConnectionServes(SQLHSTMT a, SQLHSTMT b)
    {
        EXPECT_EQ(SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS) << messages(a);
        SQLFreeStmt(b, SQL_CLOSE);
        SQLULEN none = 0;
        SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(none), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, "exec sp_testserver 'fault', 'clear'"))) << messages(b);
        SQLFreeStmt(b, SQL_CLOSE);
        ASSERT_EQ(OdbcHandles::execDirect(b, "select 42"), SQL_SUCCESS) << messages(b);
        EXPECT_EQ(firstInteger(b), 42);
        SQLFreeStmt(b, SQL_CLOSE);
    }
};

// B (query time-out 2 s) executes while A's fetch sent ahead trickles (its
// answer would take 24 s): B's wait for that answer is bounded by B's own
// deadline. B fails with HYT00 after about 2 s, not before and well before
// the answer would have ended; then the connection serves on.
TEST_F(SybWaitBounds, TheWaitForAFetchSentAheadEndsAtTheWaitingCallsDeadline)
{
    Watchdog watchdog("the wait for a fetch sent ahead, bounded", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=3"))) << h.error();
    SQLHSTMT a = h.newStatement();
    SQLHSTMT b = h.newStatement();
    ASSERT_NO_FATAL_FAILURE(startTricklingCursor(h, a));
    ASSERT_EQ(SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    const Clock::time_point start = Clock::now();
    const SQLRETURN rc = OdbcHandles::execDirect(b, "select 1");
    const double took = secondsSince(start);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HYT00") << messages(b);
    EXPECT_GE(took, 1.9) << "the call ended before its deadline";
    EXPECT_LE(took, 3 * 2 + 5.0) << "the wait outlived the call's deadline";
    expectConnectionServes(a, b);
    h.close();
}

// The same wait without a query time-out, ended by SQLCancel of the waiting
// statement from another thread after 1 s: B fails with HY008 soon after
// the cancel (within the attention's bound), not before it.
TEST_F(SybWaitBounds, TheWaitForAFetchSentAheadEndsAtTheWaitingStatementsCancel)
{
    Watchdog watchdog("the wait for a fetch sent ahead, cancelled", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=3"))) << h.error();
    SQLHSTMT a = h.newStatement();
    SQLHSTMT b = h.newStatement();
    ASSERT_NO_FATAL_FAILURE(startTricklingCursor(h, a));
    const Clock::time_point start = Clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        SQLCancel(b);
    });
    const SQLRETURN rc = OdbcHandles::execDirect(b, "select 1");
    const double took = secondsSince(start);
    canceller.join();
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HY008") << messages(b);
    EXPECT_GE(took, 0.9) << "the call ended before its cancel";
    EXPECT_LE(took, 1 + 5 + 5.0) << "the wait outlived the cancel";
    expectConnectionServes(a, b);
    h.close();
}

// Rows read in line from a server that sends one every 0.5 s: each fetch
// hands out the row that has arrived instead of waiting for a block of them
// (50 rows, or the whole result). The first row comes within a few of the
// server's intervals of the execution; every row comes, in order; and the
// reading as a whole takes the server's pace (the rows really trickled).
TEST_F(SybWaitBounds, AFetchHandsOutTheRowsThatHaveArrived)
{
    Watchdog watchdog("rows that trickle", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=1"))) << h.error();
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'row_delay_ms', 500")))
        << messages(s);
    SQLFreeStmt(s, SQL_CLOSE);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(OdbcHandles::execDirect(s, "select n from waitrows where n <= 12 order by n"), SQL_SUCCESS)
        << messages(s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
    const double first = secondsSince(start);
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    EXPECT_LE(first, 3 * 0.5 + 2.0) << "the first row was held back";
    std::string seen = "1,";
    EXPECT_EQ(readRows(s, &seen), "NO_DATA") << messages(s);
    EXPECT_EQ(seen, numbers(1, 12));
    EXPECT_GE(secondsSince(start), 12 * 0.5 * 0.8) << "the rows did not trickle";
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'clear'"))) << messages(s);
    SQLFreeStmt(s, SQL_CLOSE);
    h.close();
}

// SQLEndTran against a server that holds its answer (15 s before each
// reply) with SQL_ATTR_CONNECTION_TIMEOUT 2: the commit ends with HYT00
// after about 2 s (the attention ends the request on the server), not
// before, and the connection serves on; the connection time-out reads back
// as set.
TEST_F(SybWaitBounds, TheEndOfATransactionIsBoundedByTheConnectionTimeOut)
{
    Watchdog watchdog("the end of a transaction, bounded", 150);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
              SQL_SUCCESS);
    SQLUINTEGER timeout = 0;
    ASSERT_EQ(SQLGetConnectAttrW(h.dbc, SQL_ATTR_CONNECTION_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, 2u);
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "create table tranbound (n int not null)"))) << messages(s);
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "insert into tranbound values (1)"))) << messages(s);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'delay_ms', 15000")))
        << messages(s);
    SQLFreeStmt(s, SQL_CLOSE);
    const Clock::time_point start = Clock::now();
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
    const double took = secondsSince(start);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HYT00") << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    EXPECT_GE(took, 1.9) << "the commit ended before its bound";
    EXPECT_LE(took, 3 * 2 + 5.0) << "the commit outlived the connection's time-out";
    // The next request waits for the held answer as any other would.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'clear'"))) << messages(s);
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    ASSERT_EQ(OdbcHandles::execDirect(s, "select 42"), SQL_SUCCESS) << messages(s);
    EXPECT_EQ(firstInteger(s), 42);
    h.close();
}

// What holds the wire when SQLEndTran runs is under the call's one
// deadline: a result whose rows still come in (a row every 2 s from the
// server), either a batch's rows, which the end of the transaction closes
// before its commit (reading them away first), or a server cursor's fetch
// answer, whose rest the commit's request collects for the cursor first.
// With SQL_ATTR_CONNECTION_TIMEOUT 2 the whole call ends with HYT00 after
// about 2 s, not once the last row came; the connection serves on.
TEST_F(SybWaitBounds, WhatHoldsTheWireAtATransactionsEndIsUnderItsBound)
{
    Watchdog watchdog("what holds the wire at a transaction's end, bounded", 150);
    struct Case {
        const char* name;
        const char* text;
        SQLULEN rowset;
    };
    for (const Case& k : {Case{"a batch's rows", "select n from waitrows order by n select 1", 1},
                          Case{"a cursor's fetch answer", "select n from waitrows order by n", 8}}) {
        SCOPED_TRACE(k.name);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=1"))) << h.error();
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(
            SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
        SQLHSTMT rows = h.newStatement();
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'row_delay_ms', 2000")))
            << messages(s);
        SQLFreeStmt(s, SQL_CLOSE);
        // The cursor's rows a fetch, one a block, no read-ahead (a row limit).
        ASSERT_EQ(SQLSetStmtAttrW(rows, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(rows, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(1000), 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(rows, k.text))) << messages(rows);
        ASSERT_EQ(SQLSetStmtAttrW(rows, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(rows), SQL_SUCCESS) << messages(rows);
        const Clock::time_point start = Clock::now();
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
        const double took = secondsSince(start);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HYT00") << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        EXPECT_GE(took, 1.9) << "the call ended before its bound";
        EXPECT_LE(took, 2 + 5.0) << "the rows on the wire outlived the connection's time-out";
        SQLFreeStmt(rows, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'clear'"))) << messages(s);
        SQLFreeStmt(s, SQL_CLOSE);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK)))
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        ASSERT_EQ(OdbcHandles::execDirect(s, "select 42"), SQL_SUCCESS) << messages(s);
        EXPECT_EQ(firstInteger(s), 42);
        h.close();
    }
}

} // namespace
