// A call's end by SQLCancel from another thread or by the query time-out,
// through the driver's exports against the project's test server: while
// SQLMoreResults waits for the next result of a batch, and while the server
// streams messages without end. The call fails (HY008 or HYT00), what it
// cut is over, and the statement runs again afterwards.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How a case ends its call: SQLCancel from another thread after 1 s, or a
// query time-out of 2 s.
struct EndCase {
    const char* name;
    const char* connect; // SelectMethod
    bool prepared;
    bool cancel; // else the query time-out
};

const EndCase kEndCases[] = {
    {"cancel, direct, SM=0", ";SM=0", false, true},     {"cancel, direct, SM=1", ";SM=1", false, true},
    {"cancel, prepared, SM=0", ";SM=0", true, true},    {"cancel, prepared, SM=1", ";SM=1", true, true},
    {"time-out, direct, SM=0", ";SM=0", false, false},  {"time-out, direct, SM=1", ";SM=1", false, false},
    {"time-out, prepared, SM=0", ";SM=0", true, false}, {"time-out, prepared, SM=1", ";SM=1", true, false},
};

constexpr double kCancelAfter = 1.0;
constexpr SQLULEN kTimeout = 2;

class SybCallDeadline : public DirectDriverSuite {
protected:
    static SQLRETURN run(SQLHSTMT s, const EndCase& c, const std::string& sql)
    {
        if (!c.prepared)
            return OdbcHandles::execDirect(s, sql);
        SQLRETURN rc = OdbcHandles::prepare(s, sql);
        return SQL_SUCCEEDED(rc) ? SQLExecute(s) : rc;
    }

    // Arms the case's end for the next call on s: the time-out attribute, or
    // a thread that cancels s after kCancelAfter.
    static std::thread arm(SQLHSTMT s, const EndCase& c)
    {
        if (!c.cancel) {
            SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kTimeout), 0);
            return std::thread();
        }
        return std::thread([s] {
            std::this_thread::sleep_for(std::chrono::duration<double>(kCancelAfter));
            SQLCancel(s);
        });
    }

    // The call ended by the case's end: SQL_ERROR with its SQLSTATE, not
    // before the end was due and well before the server would have ended.
    static void expectEnded(SQLRETURN rc, SQLHSTMT s, const EndCase& c, double took, double serverWould)
    {
        const double due = c.cancel ? kCancelAfter : static_cast<double>(kTimeout);
        EXPECT_EQ(rc, SQL_ERROR) << c.name << " " << messages(s);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), c.cancel ? "HY008" : "HYT00") << c.name << " " << messages(s);
        EXPECT_GE(took, due - 0.1) << c.name << ": the call ended before its end was due";
        EXPECT_LT(took, serverWould) << c.name << ": the call ran to the server's end";
        EXPECT_LE(took, 3 * due + 5.0) << c.name << ": the call outlived its end";
    }

    // The server sends each row of the session alone, after a pause of
    // ms: what comes before a wait of the batch reaches the driver before
    // the wait (0 ends the pacing).
    static void paceRows(SQLHSTMT s, int ms)
    {
        const std::string sql = ms > 0 ? "exec sp_testserver 'fault', 'row_delay_ms', " + std::to_string(ms)
                                       : "exec sp_testserver 'fault', 'clear'";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << messages(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }

    // What the end cut is over: no more results, and the statement runs a
    // new query to its rows.
    static void expectStatementServes(SQLHSTMT s, const EndCase& c)
    {
        EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << c.name << " " << messages(s);
        SQLFreeStmt(s, SQL_CLOSE);
        SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
        ASSERT_NO_FATAL_FAILURE(paceRows(s, 0));
        ASSERT_EQ(OdbcHandles::execDirect(s, "select 42"), SQL_SUCCESS) << c.name << " " << messages(s);
        EXPECT_EQ(firstInteger(s), 42) << c.name;
        SQLFreeStmt(s, SQL_CLOSE);
    }
};

// SQLMoreResults waits for a batch's second result, which the server sends
// after a delay of 6 s: a cancel or a time-out ends that wait with SQL_ERROR
// and its SQLSTATE, the second result never comes, and the statement runs
// again afterwards.
TEST_F(SybCallDeadline, SQLMoreResultsWaitingForTheNextResultEnds)
{
    Watchdog watchdog("SQLMoreResults ended while it waits", 300);
    for (const EndCase& c : kEndCases) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(c.connect))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_NO_FATAL_FAILURE(paceRows(s, 300));
        ASSERT_EQ(run(s, c, "select 1 waitfor delay '00:00:06' select 2"), SQL_SUCCESS) << c.name << " " << messages(s);
        EXPECT_EQ(firstInteger(s), 1) << c.name;
        std::thread canceller = arm(s, c);
        const Clock::time_point start = Clock::now();
        const SQLRETURN rc = SQLMoreResults(s);
        const double took = secondsSince(start);
        if (canceller.joinable())
            canceller.join();
        expectEnded(rc, s, c, took, 6.0);
        expectStatementServes(s, c);
        h.close();
    }
}

}  // namespace
