// A call's end by SQLCancel from another thread or by the query time-out,
// through the driver's exports against the project's test server: while
// SQLMoreResults waits for the next result of a batch, and while the server
// streams messages without end. The call fails (HY008 or HYT00), what it
// cut is over, and the statement runs again afterwards.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/TimeBounds.h"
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
    static void SetUpTestSuite()
    {
        DirectDriverSuite::SetUpTestSuite();
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
        SQLHSTMT s = h.newStatement();
        for (const char* sql : {"create procedure endless_print as while 1=1 begin print 'endless' waitfor delay '00:00:00.005' end",
                                "create procedure endless_after_rows as select 1 while 1=1 begin print 'endless' waitfor delay '00:00:00.005' end",
                                "create procedure endless_raiserror as while 1=1 begin raiserror 20001 'endless' end"}) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << sql;
            SQLFreeStmt(s, SQL_CLOSE);
        }
        h.close();
    }

    // The SQLSTATE of a statement's diagnostic record i ("" past the last).
    static std::string stateAt(SQLHSTMT s, SQLINTEGER i)
    {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[8] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, s, static_cast<SQLSMALLINT>(i), state, &native, text, 8,
                                          &length)))
            return "";
        std::string out;
        for (int k = 0; k < 5; ++k)
            out += static_cast<char>(state[k]);
        return out;
    }
    static SQLINTEGER recordCount(SQLHSTMT s)
    {
        SQLINTEGER n = 0;
        SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 0, SQL_DIAG_NUMBER, &n, 0, nullptr);
        return n;
    }
    // Whether one of the statement's records (a stream of messages among
    // them) holds the SQLSTATE.
    static bool hasState(SQLHSTMT s, const std::string& wanted)
    {
        const SQLINTEGER n = recordCount(s);
        for (SQLINTEGER i = 1; i <= n && i <= 32767; ++i)
            if (stateAt(s, i) == wanted)
                return true;
        return false;
    }
    // A statement's diagnostics in short: how many, the first and the last.
    static std::string summary(SQLHSTMT s)
    {
        const SQLINTEGER n = recordCount(s);
        return std::to_string(n) + " records, first " + stateAt(s, 1) + ", last " + stateAt(s, n);
    }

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
        const bool found = hasState(s, c.cancel ? "HY008" : "HYT00");
        EXPECT_EQ(rc, SQL_ERROR) << c.name << " " << summary(s);
        EXPECT_TRUE(found) << c.name << " " << summary(s);
        EXPECT_GE(took, due - 0.1) << c.name << ": the call ended before its end was due";
        EXPECT_LT(took, serverWould) << c.name << ": the call ran to the server's end";
        EXPECT_LE(took, 3 * due + 5.0) << c.name << ": the call outlived its end, " << summary(s);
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
        EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << c.name << " " << summary(s);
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

// A server that sends messages without end (a loop of raiserror or print,
// a packet of them every few milliseconds)
// runs past any time-out of its own: the query time-out of 2 s is a deadline
// for the whole call, whatever arrives meanwhile. The call that reads the
// stream (the execution, or SQLMoreResults after the rows of a first
// result) fails with HYT00 after about 2 s, and the
// statement runs again afterwards.
TEST_F(SybCallDeadline, AStreamOfMessagesEndsAtTheQueryTimeout)
{
    Watchdog watchdog("a stream of messages under a query time-out", 300);
    enum class Call { Execute, MoreResults };
    struct StreamCase {
        const char* name;
        const char* sql;
        Call call;
    };
    const StreamCase cases[] = {
        {"execute, raiserror", "while 1=1 begin raiserror 20001 'endless' waitfor delay '00:00:00.005' end", Call::Execute},
        {"execute, print", "while 1=1 begin print 'endless' waitfor delay '00:00:00.005' end", Call::Execute},
        {"procedure, print", "exec endless_print", Call::Execute},
        {"procedure call, print", "{call endless_print}", Call::Execute},
        {"procedure, raiserror without a pause", "exec endless_raiserror", Call::Execute},
        {"procedure after rows, print", "exec endless_after_rows", Call::MoreResults},
        {"more results, raiserror", "select 1 while 1=1 begin raiserror 20001 'endless' waitfor delay '00:00:00.005' end", Call::MoreResults},
        {"more results, print", "select 1 while 1=1 begin print 'endless' waitfor delay '00:00:00.005' end", Call::MoreResults},
    };
    const EndCase timeout{"", ";SM=1", false, false};
    for (const StreamCase& sc : cases) {
        for (const char* sm : {";SM=0", ";SM=1"}) {
            const std::string name = std::string(sc.name) + ", " + sm;
            const EndCase c{name.c_str(), sm, false, false};
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(sm))) << h.error();
            SQLHSTMT s = h.newStatement();
            arm(s, timeout);
            Clock::time_point start = Clock::now();
            SQLRETURN rc = OdbcHandles::execDirect(s, sc.sql);
            if (sc.call != Call::Execute) {
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << name << " " << summary(s);
                EXPECT_EQ(firstInteger(s), 1) << name;
                start = Clock::now();
                rc = SQLMoreResults(s);
            }
            expectEnded(rc, s, c, secondsSince(start), 1e9);
            expectStatementServes(s, c);
            h.close();
        }
    }
}

// With SQL_ATTR_ASYNC_ENABLE on, the query time-out bounds the execution
// as a whole across its polls, as it does a synchronous call: a wait of
// 10 s under a time-out of 1 s answers SQL_STILL_EXECUTING until about 1 s
// and then SQL_ERROR with HYT00 (it used to answer SQL_SUCCESS once the
// wait was over), and the statement runs again afterwards. Both paths, direct and
// prepared.
TEST_F(SybCallDeadline, AnAsynchronousExecutionEndsAtTheQueryTimeout)
{
    Watchdog watchdog("asynchronous executions under a query time-out", 240);
    for (const EndCase& c : kEndCases) {
        if (c.cancel)
            continue;
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(c.connect))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                  SQL_SUCCESS);
        const char* sql = "waitfor delay '00:00:10' select 1";
        if (c.prepared) {
            SQLRETURN rc;
            std::u16string text = odbcWide(sql);
            while ((rc = SQLPrepareW(s, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS)) == SQL_STILL_EXECUTING)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(rc, SQL_SUCCESS) << c.name << " " << messages(s);
        }
        const Clock::time_point start = Clock::now();
        std::u16string text = odbcWide(sql);
        SQLRETURN rc;
        int polls = 0;
        do {
            rc = c.prepared ? SQLExecute(s) : SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
            ++polls;
            if (rc == SQL_STILL_EXECUTING)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (rc == SQL_STILL_EXECUTING && secondsSince(start) < 30);
        const double took = secondsSince(start);
        EXPECT_GT(polls, 1) << c.name << ": the call did not run asynchronously";
        EXPECT_EQ(rc, SQL_ERROR) << c.name << " " << summary(s);
        EXPECT_TRUE(hasState(s, "HYT00")) << c.name << " " << summary(s);
        EXPECT_GE(took, 0.9) << c.name;
        EXPECT_LT(took, timebounds::upperLimit(1.0)) << c.name << ": the execution ran to the server's end";
        SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        expectStatementServes(s, c);
        h.close();
    }
}

}  // namespace
