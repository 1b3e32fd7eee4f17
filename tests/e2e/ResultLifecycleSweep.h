// What becomes of a statement's results over its life, shared by the tests
// through the Driver Manager and with the driver called directly: a close or
// cancel whose unread rest holds an error, parameter arrays over texts of
// several results, single statements that give no rows to the client, and
// the driver's own queries while another statement holds unread results.
// The ODBC calls bind to the entry points of the program that includes it.
#pragma once

#include "tests/e2e/ResultStreamSweep.h"

#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace resultlife {

using resultsweep::codeOf;
using resultsweep::outcome;
using resultsweep::runText;
using resultsweep::traceBatch;
using resultsweep::traceFrom;

// The image of row id of lc_img: 3000 bytes, each row's its own.
inline std::string imageOf(int id)
{
    std::string out;
    for (int k = 0; k < 3000; ++k)
        out += static_cast<char>((k * 7 + id * 13) & 0xff);
    return out;
}

inline std::string imageTableText()
{
    static const char* hex = "0123456789abcdef";
    std::string sql = "create table lc_img (id int primary key, t text null, i image null)";
    for (int id = 1; id <= 4; ++id) {
        std::string literal = "0x";
        for (unsigned char b : imageOf(id)) {
            literal += hex[b >> 4];
            literal += hex[b & 15];
        }
        sql += "\ninsert into lc_img values (" + std::to_string(id) + ", 'text " + std::to_string(id) + "', " +
               literal + ")";
    }
    return sql;
}

// The tables and procedures of these cases (beside the sweep's t, uk and
// u), made once a server.
inline void makeTables(SQLHSTMT s)
{
    resultsweep::makeTables(s);
    if (resultsweep::tableExists(s, "lc_log"))
        return;
    std::string big = "create table lc_big (id int primary key, pad char(1500) not null)";
    for (int i = 1; i <= 30; ++i)
        big += "\ninsert into lc_big values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
    for (const std::string& sql :
         {std::string("create table lc_log (n int)"), std::string("create table lc_tv (id int, s varchar(10))"),
          std::string("insert into lc_tv values (1, '5') insert into lc_tv values (2, 'five')"),
          std::string("create procedure lc_inner as select 1 raiserror 20001 'inner' select 2"),
          std::string("create procedure lc_outer as select id from t exec lc_inner select 3"),
          std::string("create procedure lc_rows @x int as select @x + 100"),
          std::string("create procedure lc_logged @x int as insert into lc_log values (@x) select @x + 100"), big,
          std::string("create procedure lc_outs @a int, @b int output as select @b = @a + 1 "
                      "select id, pad from lc_big order by id return @a + 2"),
          imageTableText()}) {
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << statementDiagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
}

// ---------------------------------------------------------------------------
// Closes and cancels.

enum class Close { FREE_STMT, CLOSE_CURSOR, CANCEL };

inline SQLRETURN closeBy(SQLHSTMT s, Close how)
{
    switch (how) {
    case Close::FREE_STMT:
        return SQLFreeStmt(s, SQL_CLOSE);
    case Close::CLOSE_CURSOR:
        return SQLCloseCursor(s);
    default:
        return SQLCancel(s);
    }
}

// Texts whose unread rest holds an error, or whose first result set
// follows statements that give no result of their own (set nocount, a
// count the server keeps back, a print) or a count; the results moved on
// from before the close (0: the first result only) and the rows fetched of
// the result the close meets.
struct CloseCase {
    const char* sql;
    int moreBefore;
    int fetchBefore = 0;
};

inline const CloseCase kCloseCases[] = {
    {"select id from t print 'q' raiserror 20001 'z' select 4", 0},
    {"select 1 select 2 raiserror 20001 'late' select 3", 1},
    {"select 1 select 2 raiserror 20001 'late' select 3", 0},
    {"select id from t raiserror 20001 'end'", 0},
    {"exec lc_outer", 0},
    {"exec lc_outer", 1},
    {"select id from lc_big print 'q' raiserror 20001 'z'", 0},
    {"set nocount on insert into lc_log values (5) set nocount off select v from t where id = 2", 0},
    {"set nocount on insert into lc_log values (5) set nocount off select v from t", 0, 1},
    {"print 'p' select v from t", 0},
    {"print 'p' select v from t", 0, 1},
    {"insert into lc_log values (6) print 'p' select v from t", 1},
    {"insert into lc_log values (6) print 'p' select v from t", 1, 1},
};

// A close (or a cancel that closes) throws the unread rest away with its
// errors: the close succeeds without an error (a cancel with its warning,
// which the Driver Manager may keep to itself), the next
// execution of the same text gives everything it gave before, and another
// text on the handle starts clean.
inline void closesThrowTheRestAway(SQLHSTMT s, bool prepared, Close how, const std::string& closeWant = "ok")
{
    for (const CloseCase& c : kCloseCases) {
        const std::string whole = traceBatch(s, c.sql, prepared, 1);
        SQLRETURN rc = runText(s, c.sql, prepared);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << c.sql << ": " << outcome(s, rc);
        for (int i = 0; i < c.moreBefore; ++i)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLMoreResults(s))) << c.sql << ": " << outcome(s, SQL_ERROR);
        for (int i = 0; i < c.fetchBefore; ++i)
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << c.sql << ": " << outcome(s, SQL_ERROR);
        rc = closeBy(s, how);
        const std::string closed = outcome(s, rc);
        EXPECT_TRUE(closed == closeWant || (how == Close::CANCEL && closed == "ok"))
            << closed << ": " << c.sql << " after " << c.moreBefore << " more, " << c.fetchBefore << " rows";
        if (prepared) {
            // Every execution gives what the first gave, however the last
            // one's results were left.
            EXPECT_EQ(traceFrom(s, SQLExecute(s), 1), whole)
                << c.sql << " after " << c.moreBefore << " more, " << c.fetchBefore << " rows";
        }
        EXPECT_EQ(traceBatch(s, "select 9", prepared, 1), "ok rows(9)\nend") << "after " << c.sql;
    }
}

// What the first case gives whole, so that the sweep above compares with a
// trace that holds the error.
inline void theFirstCaseGivesItsError(SQLHSTMT s, bool prepared)
{
    EXPECT_EQ(traceBatch(s, kCloseCases[0].sql, prepared, 1),
              "ok rows(1;2;3)\ninfo{HY000 20001 z;01000 0 q;} rows(4)\nend");
    EXPECT_EQ(traceBatch(s, "exec lc_outer", prepared, 1),
              "ok rows(1;2;3)\nok rows(1)\ninfo{HY000 20001 inner;} rows(2)\nok rows(3)\nend");
}

// ---------------------------------------------------------------------------
// Parameter arrays.

// Runs the text over the integer sets (one parameter each) and traces
// every outcome, then the statuses and the sets processed.
inline std::string traceArray(SQLHSTMT s, const std::string& sql, bool prepared, const std::vector<SQLINTEGER>& sets)
{
    std::vector<SQLINTEGER> values = sets;
    std::vector<SQLLEN> lengths(sets.size(), 0);
    std::vector<SQLUSMALLINT> statuses(sets.size(), 99);
    SQLULEN processed = 0;
    SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets.size()), 0);
    SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
    SQLSetStmtAttrW(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, lengths.data());
    std::string out = traceFrom(s, runText(s, sql, prepared), 1);
    out += "|statuses";
    for (SQLUSMALLINT v : statuses)
        out += " " + std::to_string(v);
    out += " processed " + std::to_string(processed);
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttrW(s, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    return out;
}

struct ArrayCase {
    const char* sql;
    const char* want;
};

// Every set runs, in order, and gives its results: the counts of sets
// without a result set add up into one count, and each set's result sets
// come in the order of the sets.
inline const ArrayCase kArrayCases[] = {
    {"insert into lc_log values (?) insert into lc_log values (1)", "ok count 6\nend|statuses 0 0 0 processed 3"},
    {"insert into lc_log values (?)", "ok count 3\nend|statuses 0 0 0 processed 3"},
    {"insert into lc_log values (?) print 'x'",
     "info{01000 0 x;01000 0 x;01000 0 x;} count 3\nend|statuses 6 6 6 processed 3"},
    {"insert into lc_log values (?) select count(*) from lc_log where n < 10",
     "ok rows(1)\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3"},
    {"update t set v = v where id = ? select 1", "ok rows(1)\nok rows(1)\nok rows(1)\nend|statuses 0 0 0 processed 3"},
    {"declare @x int select @x = ? select @x", "ok rows(1)\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3"},
    {"select ?", "ok rows(1)\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3"},
    {"declare @y int select @y = ? select @y select @y + 10",
     "ok rows(1)\nok rows(11)\nok rows(2)\nok rows(12)\nok rows(3)\nok rows(13)\nend|statuses 0 0 0 processed 3"},
    {"insert into lc_log values (?) insert into uk values (1)",
     "error{23000 2601 Attempt to insert duplic;23000 2601 Attempt to insert duplic;23000 2601 Attempt to insert "
     "duplic;}\nend|statuses 5 5 5 processed 3"},
    {"exec lc_rows ?", "ok rows(101)\nok rows(102)\nok rows(103)\nend|statuses 0 0 0 processed 3"},
    {"{call lc_rows(?)}", "ok rows(101)\nok rows(102)\nok rows(103)\nend|statuses 0 0 0 processed 3"},
};

// What SQLGetInfo promises of parameter arrays is what they do: a result
// set for each set that gives one (SQLMoreResults goes from one to the
// next), the counts of the others as one count.
inline void arrayInfoKeepsItsPromise(SQLHDBC c)
{
    SQLUINTEGER selects = 0, counts = 0;
    ASSERT_EQ(SQLGetInfoW(c, SQL_PARAM_ARRAY_SELECTS, &selects, sizeof selects, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetInfoW(c, SQL_PARAM_ARRAY_ROW_COUNTS, &counts, sizeof counts, nullptr), SQL_SUCCESS);
    EXPECT_EQ(selects, static_cast<SQLUINTEGER>(SQL_PAS_BATCH));
    EXPECT_EQ(counts, static_cast<SQLUINTEGER>(SQL_PARC_NO_BATCH));
}

inline void clearLog(SQLHSTMT s)
{
    const SQLRETURN rc = OdbcHandles::execDirect(s, "delete from lc_log");
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << outcome(s, rc);
    SQLFreeStmt(s, SQL_CLOSE);
}

inline void arraysGiveEverySet(SQLHSTMT s, bool prepared)
{
    for (const ArrayCase& c : kArrayCases) {
        clearLog(s);
        EXPECT_EQ(traceArray(s, c.sql, prepared, {1, 2, 3}), c.want) << c.sql;
    }
    // Closed at its first set's result set, an array runs its other sets
    // all the same.
    clearLog(s);
    for (const char* sql : {"insert into lc_log values (?) select count(*) from lc_log", "exec lc_rows ?"}) {
        std::vector<SQLINTEGER> values = {1, 2, 3};
        std::vector<SQLUSMALLINT> statuses(3, 99);
        SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, nullptr);
        SQLRETURN rc = runText(s, sql, prepared);
        EXPECT_EQ(outcome(s, rc), "ok") << sql;
        EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << sql;
        EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses), (std::vector<SQLUSMALLINT>{0, 0, 0})) << sql;
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    }
    EXPECT_EQ(traceBatch(s, "select count(*) from lc_log", false, 1), "ok rows(3)\nend");
    // Every set of the first case ran: two rows each.
    clearLog(s);
    traceArray(s, kArrayCases[0].sql, prepared, {1, 2, 3});
    EXPECT_EQ(traceBatch(s, "select count(*), sum(n) from lc_log", false, 1), "ok rows(6,9)\nend");
}

// The same with SQL_ATTR_ASYNC_ENABLE on, every call polled to its end:
// SQLMoreResults runs the next sets as the synchronous walk does, and a
// close after the first set's result set runs the sets after it.
inline void asyncArraysGiveEverySet(SQLHSTMT s, bool prepared)
{
    auto poll = [](const std::function<SQLRETURN()>& call) {
        SQLRETURN rc;
        for (int guard = 0; (rc = call()) == SQL_STILL_EXECUTING && guard < 10000000; ++guard) {
        }
        return rc;
    };
    struct AsyncCase {
        const char* sql;
        std::vector<int> rows; // the one row of each set's result set
    };
    const AsyncCase cases[] = {
        {"insert into lc_log values (?) select count(*) from lc_log where n < 10", {1, 2, 3}},
        {"exec lc_rows ?", {101, 102, 103}},
        {"declare @x int select @x = ? select @x", {1, 2, 3}},
    };
    for (const AsyncCase& c : cases) {
        for (bool readWhole : {true, false}) {
            clearLog(s);
            SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
            std::vector<SQLINTEGER> values = {1, 2, 3};
            std::vector<SQLUSMALLINT> statuses(3, 99);
            SQLULEN processed = 0;
            SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
            SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
            SQLSetStmtAttrW(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, nullptr);
            std::u16string text = odbcWide(c.sql);
            SQLRETURN rc = prepared ? poll([&] { return SQLPrepareW(s, odbcWideArg(text), SQL_NTS); }) : SQL_SUCCESS;
            if (SQL_SUCCEEDED(rc))
                rc = prepared ? poll([&] { return SQLExecute(s); })
                              : poll([&] { return SQLExecDirectW(s, odbcWideArg(text), SQL_NTS); });
            EXPECT_EQ(outcome(s, rc), "ok") << c.sql;
            std::string got;
            for (std::size_t set = 0; SQL_SUCCEEDED(rc) && set < c.rows.size(); ++set) {
                if (set > 0 && !SQL_SUCCEEDED(rc = poll([&] { return SQLMoreResults(s); })))
                    break;
                SQLINTEGER v = -1;
                SQLLEN length = 0;
                while (SQL_SUCCEEDED(poll([&] { return SQLFetch(s); })) &&
                       SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length)))
                    got += std::to_string(v) + ",";
                got += ";";
                if (!readWhole)
                    break;
            }
            if (readWhole) {
                EXPECT_EQ(poll([&] { return SQLMoreResults(s); }), SQL_NO_DATA) << c.sql;
                std::string want;
                for (int v : c.rows)
                    want += std::to_string(v) + ",;";
                EXPECT_EQ(got, want) << c.sql;
            }
            EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << c.sql;
            EXPECT_EQ(statuses, (std::vector<SQLUSMALLINT>{0, 0, 0})) << c.sql << (readWhole ? "" : " closed early");
            EXPECT_EQ(processed, 3u) << c.sql;
            SQLFreeStmt(s, SQL_RESET_PARAMS);
            SQLSetStmtAttrW(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            SQLSetStmtAttrW(s, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            SQLSetStmtAttrW(s, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
            // Every set of the inserting text ran.
            SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
            if (c.sql == cases[0].sql) {
                EXPECT_EQ(traceBatch(s, "select count(*) from lc_log", false, 1), "ok rows(3)\nend")
                    << (readWhole ? "" : "closed early");
            }
        }
    }
}

// A statement that ran with SQL_ATTR_ASYNC_ENABLE on and is freed with its
// results open leaves nothing of itself on the session: another statement's
// request after it, and the disconnect, go as usual. An execution that reads
// its first results on the call itself (a cursor's, a prepared statement's)
// once left the session pointing at the freed statement's asynchronous
// state, and the next request there read freed memory.
inline void aFreedAsynchronousStatementLeavesNothingBehind(SQLHDBC c, bool prepared)
{
    auto poll = [](const std::function<SQLRETURN()>& call) {
        SQLRETURN rc;
        for (int guard = 0; (rc = call()) == SQL_STILL_EXECUTING && guard < 10000000; ++guard) {
        }
        return rc;
    };
    for (const char* sql : {"select id from t order by id", "select v from t where id = 2 select count(*) from t"}) {
        SQLHSTMT a = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &a)));
        SQLSetStmtAttrW(a, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        std::u16string text = odbcWide(sql);
        SQLRETURN rc = prepared ? poll([&] { return SQLPrepareW(a, odbcWideArg(text), SQL_NTS); }) : SQL_SUCCESS;
        if (SQL_SUCCEEDED(rc))
            rc = prepared ? poll([&] { return SQLExecute(a); })
                          : poll([&] { return SQLExecDirectW(a, odbcWideArg(text), SQL_NTS); });
        EXPECT_EQ(outcome(a, rc), "ok") << sql;
        EXPECT_EQ(poll([&] { return SQLFetch(a); }), SQL_SUCCESS) << sql;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS) << sql;
        SQLHSTMT b = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &b)));
        EXPECT_EQ(traceBatch(b, "select count(*) from t", prepared, 1), "ok rows(3)\nend") << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, b);
    }
    // Prepared on a session of its own (beside another statement's unread
    // rows), executed once the application's transaction or manual commit
    // sends it back to the connection's session: the session it gave back
    // to the connection's pool once kept a pointer to its asynchronous
    // state, which the next statement to take that session met after the
    // free.
    for (bool manual : {false, true}) {
        const std::string where = manual ? "manual commit" : "a transaction";
        SQLHSTMT holder = SQL_NULL_HSTMT, a = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &holder)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &a)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(holder, "select id, pad from lc_big select 2")));
        SQLSetStmtAttrW(a, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        std::u16string text = odbcWide("select id from t order by id");
        EXPECT_EQ(outcome(a, poll([&] { return SQLPrepareW(a, odbcWideArg(text), SQL_NTS); })), "ok") << where;
        SQLFreeStmt(holder, SQL_CLOSE);
        if (manual)
            SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
        else
            EXPECT_EQ(traceBatch(holder, "begin tran", false, 1), "ok count -1\nend") << where;
        EXPECT_EQ(outcome(a, poll([&] { return SQLExecute(a); })), "ok") << where;
        EXPECT_EQ(poll([&] { return SQLFetch(a); }), SQL_SUCCESS) << where;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS) << where;
        if (manual) {
            SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
            SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        } else {
            EXPECT_EQ(traceBatch(holder, "rollback tran", false, 1), "ok count -1\nend") << where;
        }
        // Another statement beside the holder's rows takes the pooled session.
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(holder, "select id, pad from lc_big select 2")));
        SQLHSTMT b = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &b)));
        EXPECT_EQ(traceBatch(b, "select count(*) from t", prepared, 1), "ok rows(3)\nend") << where;
        SQLFreeHandle(SQL_HANDLE_STMT, b);
        int rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(holder)))
            ++rows;
        EXPECT_EQ(rows, 30) << where << ": the rows of the statement beside";
        SQLFreeHandle(SQL_HANDLE_STMT, holder);
    }
}

// ---------------------------------------------------------------------------
// Single statements on the default path.

inline void singleStatementsKeepTheirResults(SQLHSTMT s, bool prepared)
{
    // A SELECT that gives no rows to the client runs as the text it is.
    EXPECT_EQ(traceBatch(s, "select id, v into #lc_tt from t where id > 2", prepared, 1), "ok count 1\nend");
    EXPECT_EQ(traceBatch(s, "select id from #lc_tt", prepared, 1), "ok rows(3)\nend");
    EXPECT_EQ(traceBatch(s, "drop table #lc_tt", false, 1), "ok count -1\nend");
    // An error between two results comes with the next one, no result of
    // its own.
    EXPECT_EQ(traceBatch(s, "select 1 select id, convert(int, s) from lc_tv order by id print 'z' select 4", prepared,
                         1),
              "ok rows(1)\ninfo{HY000 249 Syntax error during expl;01000 0 z;} rows(4)\nend");
    // An error before an update or delete of no rows is not lost.
    EXPECT_EQ(traceBatch(s, "insert into uk values (1) update u set k = 1 where 1 = 0", prepared, 1),
              "info{23000 2601 Attempt to insert duplic;} count 0\nend");
    EXPECT_EQ(traceBatch(s, "insert into uk values (1) delete from u where 1 = 0", prepared, 1),
              "info{23000 2601 Attempt to insert duplic;} count 0\nend");
    // A prepared searched DELETE or UPDATE that touches no rows answers
    // SQL_NO_DATA at every execution, not at the first only.
    if (prepared) {
        for (const char* sql : {"delete from lc_log where n < 0", "update u set k = 1 where 1 = 0"}) {
            ASSERT_EQ(OdbcHandles::prepare(s, sql), SQL_SUCCESS) << sql;
            for (int run = 1; run <= 3; ++run) {
                const SQLRETURN rc = SQLExecute(s);
                EXPECT_EQ(rc, SQL_NO_DATA) << sql << " at execution " << run << ": " << outcome(s, rc);
                SQLFreeStmt(s, SQL_CLOSE);
            }
            // The same text executed directly first, then prepared on the
            // handle: the prepare is a prepare of its own.
            EXPECT_EQ(OdbcHandles::execDirect(s, sql), SQL_NO_DATA) << sql;
            ASSERT_EQ(OdbcHandles::prepare(s, sql), SQL_SUCCESS) << sql;
            const SQLRETURN rc = SQLExecute(s);
            EXPECT_EQ(rc, SQL_NO_DATA) << sql << " prepared after its direct run: " << outcome(s, rc);
            SQLFreeStmt(s, SQL_CLOSE);
        }
    }
}

// ---------------------------------------------------------------------------
// The driver's own queries while another statement holds unread results.

// An operation on the connection while statement b's reply is pending: it
// succeeds or is refused with a diagnostic, and b reads its rows in order.
struct InternalCase {
    const char* name;
    std::function<SQLRETURN(SQLHDBC, SQLHSTMT other)> run;
    // The operation may end the transaction, which closes b's cursor as
    // SQL_CURSOR_COMMIT_BEHAVIOR says: b is then told it has none.
    bool mayClose = false;
};

inline std::vector<InternalCase> internalCases()
{
    auto setAttr = [](SQLINTEGER attribute, SQLULEN value) {
        return [attribute, value](SQLHDBC c, SQLHSTMT) {
            return SQLSetConnectAttrW(c, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        };
    };
    auto info = [](SQLUSMALLINT type) {
        return [type](SQLHDBC c, SQLHSTMT) {
            SQLWCHAR buffer[128];
            SQLSMALLINT length = 0;
            return SQLGetInfoW(c, type, buffer, sizeof buffer, &length);
        };
    };
    return {
        {"autocommit off", setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), true},
        {"autocommit on", setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), true},
        {"isolation", setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE)},
        {"isolation back", setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED)},
        {"current catalog",
         [](SQLHDBC c, SQLHSTMT) {
             std::u16string name = odbcWide("master");
             return SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS);
         }},
        {"packet size", setAttr(SQL_ATTR_PACKET_SIZE, 4096)},
        {"database name", info(SQL_DATABASE_NAME)},
        {"user name", info(SQL_USER_NAME)},
        {"commit", [](SQLHDBC c, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); }, true},
        {"rollback", [](SQLHDBC c, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK); }, true},
        {"tables of a catalog",
         [](SQLHDBC, SQLHSTMT other) {
             std::u16string catalog = odbcWide("master"), table = odbcWide("lc_big");
             SQLRETURN rc = SQLTablesW(other, odbcWideArg(catalog), SQL_NTS, nullptr, 0, odbcWideArg(table), SQL_NTS, nullptr, 0);
             if (SQL_SUCCEEDED(rc)) {
                 while (SQL_SUCCEEDED(SQLFetch(other))) {
                 }
                 SQLFreeStmt(other, SQL_CLOSE);
             }
             return rc;
         }},
        {"positioned update",
         [](SQLHDBC, SQLHSTMT other) {
             // SetPos runs a statement of its own on the connection.
             SQLSetStmtAttrW(other, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
             SQLSetStmtAttrW(other, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0);
             SQLRETURN rc = OdbcHandles::execDirect(other, "select id, v from t where id = 1");
             static SQLINTEGER v = 0;
             static SQLLEN length = 0;
             if (SQL_SUCCEEDED(rc)) {
                 SQLBindCol(other, 2, SQL_C_SLONG, &v, 0, &length);
                 rc = SQLFetchScroll(other, SQL_FETCH_NEXT, 0);
             }
             if (SQL_SUCCEEDED(rc))
                 rc = SQLSetPos(other, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
             return rc;
         }},
    };
}

// The rows b reads of lc_big from where it stands: "ids|end".
inline std::string readIds(SQLHSTMT b)
{
    std::string out;
    SQLRETURN rc;
    while ((rc = SQLFetch(b)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        SQLINTEGER id = -1;
        SQLLEN length = 0;
        SQLGetData(b, 1, SQL_C_SLONG, &id, 0, &length);
        out += std::to_string(id) + ",";
    }
    return out + "|" + outcome(b, rc);
}

// What a fetch answers on a cursor that the end of a transaction closed
// (through the Driver Manager, or from the driver itself).
inline bool closedCursor(const std::string& read)
{
    return read == "|error{HY010 0 Function sequence error;}" || read == "|error{24000 0 Invalid cursor state;}";
}

// After an operation of the table: the connection goes on (a statement runs
// on it), and its transaction, autocommit and isolation are as before.
inline void connectionGoesOn(SQLHDBC c, SQLHSTMT other, const char* name, SQLULEN autocommit)
{
    SQLFreeStmt(other, SQL_CLOSE);
    SQLFreeStmt(other, SQL_UNBIND);
    SQLSetStmtAttrW(other, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    SQLSetStmtAttrW(other, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    EXPECT_EQ(traceBatch(other, "select 5", false, 1), "ok rows(5)\nend") << name;
    SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT);
    SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0);
    SQLSetConnectAttrW(c, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0);
}

// What readIds reads of lc_big from its first row.
inline std::string allBigIds()
{
    std::string all;
    for (int i = 1; i <= 30; ++i)
        all += std::to_string(i) + ",";
    return all + "|end";
}

// An operation of the tables went, or failed saying why.
inline void expectDoneOrSaidWhy(SQLHDBC c, SQLHSTMT other, SQLRETURN rc, const std::string& where)
{
    const std::string why = SQL_SUCCEEDED(rc) ? "" : OdbcHandles::states(SQL_HANDLE_DBC, c) +
                                                         OdbcHandles::states(SQL_HANDLE_STMT, other);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || (why != "" && why.find("none") == std::string::npos))
        << where << ": " << rc << " " << why;
}

// Each operation with b's reply pending, in autocommit and in a manual
// transaction: b's rows come whole and in order, and an operation that
// failed says why. Prepared, b's text is prepared once and executed again
// for each operation, as an application runs its prepared query.
inline void internalQueriesLeaveOtherResults(SQLHDBC c, SQLHSTMT b, SQLHSTMT other, bool prepared = false)
{
    const std::string allIds = allBigIds();
    const char* text = "select id, pad from lc_big";
    if (prepared) {
        ASSERT_EQ(OdbcHandles::prepare(b, text), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    }
    for (SQLULEN autocommit : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0)));
        for (const InternalCase& k : internalCases()) {
            SQLRETURN rc = prepared ? SQLExecute(b) : OdbcHandles::execDirect(b, text);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << k.name << " autocommit " << autocommit << ": " << outcome(b, rc);
            rc = k.run(c, other);
            expectDoneOrSaidWhy(c, other, rc, std::string(k.name) + " autocommit " + std::to_string(autocommit));
            const std::string got = readIds(b);
            EXPECT_TRUE(got == allIds || (k.mayClose && closedCursor(got)))
                << got << ": " << k.name << " autocommit " << autocommit;
            SQLFreeStmt(b, SQL_CLOSE);
            connectionGoesOn(c, other, k.name, autocommit);
        }
    }
    SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// Each operation while b's asynchronous execution is still under way (its
// request out, nothing of its reply read): the operation is refused with a
// diagnostic or comes after it, and b's polls then give its rows whole and
// in order (the connection's own queries once read b's reply away, and
// waited without bound when its text waited on the server).
inline void internalQueriesLeaveAnAsynchronousExecution(SQLHDBC c, SQLHSTMT b, SQLHSTMT other)
{
    const std::string allIds = allBigIds();
    std::u16string text = odbcWide("waitfor delay '00:00:00.300' select id, pad from lc_big");
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    for (const InternalCase& k : internalCases()) {
        SQLRETURN rc = SQLExecDirectW(b, odbcWideArg(text), SQL_NTS);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << k.name << ": " << outcome(b, rc);
        rc = k.run(c, other);
        std::string why = SQL_SUCCEEDED(rc) ? "" : OdbcHandles::states(SQL_HANDLE_DBC, c) +
                                                      OdbcHandles::states(SQL_HANDLE_STMT, other);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || (why != "" && why.find("none") == std::string::npos))
            << k.name << ": " << rc << " " << why;
        for (int polls = 0; (rc = SQLExecDirectW(b, odbcWideArg(text), SQL_NTS)) == SQL_STILL_EXECUTING && polls < 20000;
             ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(outcome(b, rc), "ok") << k.name;
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        const std::string got = readIds(b);
        EXPECT_TRUE(got == allIds || (k.mayClose && closedCursor(got))) << got << ": " << k.name;
        SQLFreeStmt(b, SQL_CLOSE);
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        connectionGoesOn(c, other, k.name, SQL_AUTOCOMMIT_ON);
    }
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
}

// ---------------------------------------------------------------------------
// Calls while a statement's asynchronous execution still executes.

// A call made while b's asynchronous execution still executes (it answered
// SQL_STILL_EXECUTING and has not been polled to its end): on the
// environment, the connection or b itself. ODBC refuses every one of them
// with HY010 but the poll itself (the same function again, whatever its
// arguments), SQLCancel, the diagnostic readers and the connection's own
// reads.
struct AsyncCallCase {
    const char* name;
    std::function<SQLRETURN(SQLHENV, SQLHDBC, SQLHSTMT b)> run;
    // The handle whose records say why: SQL_HANDLE_ENV, _DBC or _STMT (b).
    SQLSMALLINT on;
    // "HY010", or "ok" for a call that goes through.
    const char* want;
};

// The row descriptor of the case's statement, read before its execution
// (SQLGetStmtAttr is refused while it runs).
inline SQLHDESC& asyncRowDescriptor()
{
    static SQLHDESC d = SQL_NULL_HDESC;
    return d;
}

inline std::vector<AsyncCallCase> asyncCallCases()
{
    auto setAttr = [](SQLINTEGER attribute, SQLULEN value) {
        return [attribute, value](SQLHENV, SQLHDBC c, SQLHSTMT) {
            return SQLSetConnectAttrW(c, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
        };
    };
    auto info = [](SQLUSMALLINT type) {
        return [type](SQLHENV, SQLHDBC c, SQLHSTMT) {
            SQLWCHAR buffer[128];
            SQLSMALLINT length = 0;
            return SQLGetInfoW(c, type, buffer, sizeof buffer, &length);
        };
    };
    auto onB = [](SQLRETURN (*call)(SQLHSTMT)) {
        return [call](SQLHENV, SQLHDBC, SQLHSTMT b) { return call(b); };
    };
    static SQLINTEGER bound = 0;
    static SQLLEN boundLength = 0;
    return {
        {"SQLDisconnect", [](SQLHENV, SQLHDBC c, SQLHSTMT) { return SQLDisconnect(c); }, SQL_HANDLE_DBC, "HY010"},
        {"SQLFreeHandle of the connection",
         [](SQLHENV, SQLHDBC c, SQLHSTMT) { return SQLFreeHandle(SQL_HANDLE_DBC, c); }, SQL_HANDLE_DBC, "HY010"},
        {"SQLEndTran commit",
         [](SQLHENV, SQLHDBC c, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); }, SQL_HANDLE_DBC,
         "HY010"},
        {"SQLEndTran rollback of the environment",
         [](SQLHENV e, SQLHDBC, SQLHSTMT) { return SQLEndTran(SQL_HANDLE_ENV, e, SQL_ROLLBACK); }, SQL_HANDLE_ENV,
         "HY010"},
        {"autocommit off", setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_HANDLE_DBC, "HY010"},
        {"isolation", setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_HANDLE_DBC, "HY010"},
        {"current catalog",
         [](SQLHENV, SQLHDBC c, SQLHSTMT) {
             std::u16string name = odbcWide("master");
             return SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS);
         },
         SQL_HANDLE_DBC, "HY010"},
        {"login time-out", setAttr(SQL_ATTR_LOGIN_TIMEOUT, 20), SQL_HANDLE_DBC, "HY010"},
        {"SQLAllocHandle of another statement",
         [](SQLHENV, SQLHDBC c, SQLHSTMT) {
             SQLHSTMT other = SQL_NULL_HSTMT;
             SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, c, &other);
             if (SQL_SUCCEEDED(rc))
                 SQLFreeHandle(SQL_HANDLE_STMT, other);
             return rc;
         },
         SQL_HANDLE_DBC, "ok"},
        {"read autocommit",
         [](SQLHENV, SQLHDBC c, SQLHSTMT) {
             SQLULEN v = 0;
             return SQLGetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr);
         },
         SQL_HANDLE_DBC, "ok"},
        {"database name", info(SQL_DATABASE_NAME), SQL_HANDLE_DBC, "ok"},
        {"user name", info(SQL_USER_NAME), SQL_HANDLE_DBC, "ok"},
        {"driver name", info(SQL_DRIVER_NAME), SQL_HANDLE_DBC, "ok"},
        {"SQLFreeHandle of the statement",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLFreeHandle(SQL_HANDLE_STMT, b); }, SQL_HANDLE_STMT, "HY010"},
        {"SQL_CLOSE", [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLFreeStmt(b, SQL_CLOSE); }, SQL_HANDLE_STMT,
         "HY010"},
        {"SQL_UNBIND", [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLFreeStmt(b, SQL_UNBIND); }, SQL_HANDLE_STMT,
         "HY010"},
        {"SQL_RESET_PARAMS", [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLFreeStmt(b, SQL_RESET_PARAMS); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLCloseCursor", onB(SQLCloseCursor), SQL_HANDLE_STMT, "HY010"},
        {"SQLFetch", onB(SQLFetch), SQL_HANDLE_STMT, "HY010"},
        {"SQLMoreResults", onB(SQLMoreResults), SQL_HANDLE_STMT, "HY010"},
        {"SQLExecute", onB(SQLExecute), SQL_HANDLE_STMT, "HY010"},
        {"SQLPrepare",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) { return OdbcHandles::prepare(b, "select 98"); }, SQL_HANDLE_STMT, "HY010"},
        {"SQLBindCol",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLBindCol(b, 1, SQL_C_SLONG, &bound, 0, &boundLength); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetData",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLGetData(b, 1, SQL_C_SLONG, &bound, 0, &boundLength); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLDescribeCol",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLWCHAR name[64];
             SQLSMALLINT length = 0, type = 0, scale = 0, nullable = 0;
             SQLULEN size = 0;
             return SQLDescribeColW(b, 1, name, 64, &length, &type, &size, &scale, &nullable);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLBindParameter",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             return SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &bound, 0, nullptr);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLTables",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) { return SQLTablesW(b, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetDescField of its row descriptor",
         [](SQLHENV, SQLHDBC, SQLHSTMT) {
             SQLSMALLINT count = 0;
             return SQLGetDescFieldW(asyncRowDescriptor(), 0, SQL_DESC_COUNT, &count, 0, nullptr);
         },
         SQL_HANDLE_DESC, "HY010"},
        {"SQLSetDescField of its row descriptor",
         [](SQLHENV, SQLHDBC, SQLHSTMT) {
             return SQLSetDescFieldW(asyncRowDescriptor(), 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
         },
         SQL_HANDLE_DESC, "HY010"},
        {"SQLNumResultCols",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLSMALLINT n = 0;
             return SQLNumResultCols(b, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLRowCount",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLLEN n = 0;
             return SQLRowCount(b, &n);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLSetStmtAttr",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             return SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetStmtAttr",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLULEN v = 0;
             return SQLGetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr);
         },
         SQL_HANDLE_STMT, "HY010"},
        {"SQLGetCursorName",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLWCHAR name[64];
             SQLSMALLINT length = 0;
             return SQLGetCursorNameW(b, name, 64, &length);
         },
         SQL_HANDLE_STMT, "HY010"},
        // The poll: the same function again, its arguments not looked at.
        {"SQLExecDirect of another text",
         [](SQLHENV, SQLHDBC, SQLHSTMT b) {
             SQLRETURN rc = OdbcHandles::execDirect(b, "select 97");
             return rc == SQL_STILL_EXECUTING ? SQL_SUCCESS : rc;
         },
         SQL_HANDLE_STMT, "poll"},
    };
}

// Each call of the table while b's asynchronous execution still executes,
// on a connection of its own (connect opens it): its answer and record, and
// then b's polls give its rows whole and in order.
inline void callsBesideAnAsynchronousExecution(const std::function<bool(OdbcHandles&)>& connect)
{
    std::string allIds;
    for (int i = 1; i <= 30; ++i)
        allIds += std::to_string(i) + ",";
    allIds += "|end";
    const std::string sql = "waitfor delay '00:00:00.300' select id from lc_big order by id";
    for (const AsyncCallCase& k : asyncCallCases()) {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        SQLHSTMT b = h.newStatement();
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        ASSERT_EQ(SQLGetStmtAttrW(b, SQL_ATTR_APP_ROW_DESC, &asyncRowDescriptor(), 0, nullptr), SQL_SUCCESS);
        SQLRETURN rc = OdbcHandles::execDirect(b, sql);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << k.name << ": " << outcome(b, rc);
        rc = k.run(h.env, h.dbc, b);
        const SQLHANDLE on = k.on == SQL_HANDLE_ENV    ? SQLHANDLE(h.env)
                             : k.on == SQL_HANDLE_DBC  ? SQLHANDLE(h.dbc)
                             : k.on == SQL_HANDLE_DESC ? SQLHANDLE(asyncRowDescriptor())
                                                       : b;
        const std::string state = OdbcHandles::state(k.on, on);
        const std::string got = SQL_SUCCEEDED(rc) ? std::string(k.want) == "poll" ? "poll" : "ok"
                                : rc == SQL_ERROR ? state : codeOf(rc) + " " + state;
        EXPECT_EQ(got, k.want) << k.name;
        for (int polls = 0; (rc = OdbcHandles::execDirect(b, sql)) == SQL_STILL_EXECUTING && polls < 20000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(outcome(b, rc), "ok") << k.name;
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        EXPECT_EQ(readIds(b), allIds) << k.name;
        SQLFreeStmt(b, SQL_CLOSE);
        EXPECT_EQ(traceBatch(b, "select 6", false, 1), "ok rows(6)\nend") << k.name;
    }
    // Allocated descriptors set as the statement's ARD and APD are refused
    // like its own until the execution's end, SQLCopyDesc from or to them
    // too; a descriptor no executing statement uses goes through.
    {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        SQLHSTMT b = h.newStatement();
        SQLHDESC ard = SQL_NULL_HDESC, apd = SQL_NULL_HDESC, spare = SQL_NULL_HDESC;
        for (SQLHDESC* d : {&ard, &apd, &spare})
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, d), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(b, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(b, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        SQLRETURN rc = OdbcHandles::execDirect(b, sql);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << outcome(b, rc);
        struct DescCase {
            const char* name;
            std::function<SQLRETURN()> run;
            SQLHDESC on;
            const char* want;
        };
        SQLSMALLINT count = 0;
        SQLWCHAR name[32];
        SQLSMALLINT nameLength = 0, type = 0, subType = 0, precision = 0, scale = 0, nullable = 0;
        SQLLEN length = 0;
        auto getCount = [&](SQLHDESC d) { return SQLGetDescFieldW(d, 0, SQL_DESC_COUNT, &count, 0, nullptr); };
        const std::vector<DescCase> cases = {
            // First: the record is the source's, which no call before cleared.
            {"SQLCopyDesc from the ARD", [&] { return SQLCopyDesc(ard, spare); }, ard, "HY010"},
            {"SQLGetDescField of the ARD", [&] { return getCount(ard); }, ard, "HY010"},
            {"SQLSetDescField of the ARD",
             [&] { return SQLSetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0); }, ard,
             "HY010"},
            {"SQLGetDescRec of the APD",
             [&] {
                 return SQLGetDescRecW(apd, 1, name, 32, &nameLength, &type, &subType, &length, &precision, &scale,
                                       &nullable);
             },
             apd, "HY010"},
            {"SQLSetDescRec of the APD",
             [&] { return SQLSetDescRec(apd, 1, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr); }, apd,
             "HY010"},
            {"SQLCopyDesc to the APD", [&] { return SQLCopyDesc(spare, apd); }, apd, "HY010"},
            {"SQLGetDescField of a descriptor not in use", [&] { return getCount(spare); }, spare, "ok"},
        };
        for (const DescCase& k : cases) {
            rc = k.run();
            const std::string state = OdbcHandles::state(SQL_HANDLE_DESC, k.on);
            EXPECT_EQ(SQL_SUCCEEDED(rc) ? "ok" : rc == SQL_ERROR ? state : codeOf(rc) + " " + state, k.want) << k.name;
        }
        for (int polls = 0; (rc = OdbcHandles::execDirect(b, sql)) == SQL_STILL_EXECUTING && polls < 20000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(outcome(b, rc), "ok");
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        EXPECT_EQ(readIds(b), allIds);
        count = -1;
        EXPECT_EQ(getCount(apd), SQL_SUCCESS);
        EXPECT_EQ(count, 0) << "the APD was changed while the execution ran";
        EXPECT_EQ(SQLCopyDesc(ard, spare), SQL_SUCCESS) << OdbcHandles::state(SQL_HANDLE_DESC, spare);
        // Again on the same connection, through a cancel: refused while the
        // cancelled execution waits for its function's next call (HY008),
        // free after it, and refused once more in the execution after that.
        const auto descriptorState = [&](SQLHDESC d) {
            return getCount(d) == SQL_SUCCESS ? std::string("ok") : OdbcHandles::state(SQL_HANDLE_DESC, d);
        };
        SQLFreeStmt(b, SQL_CLOSE);
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        rc = OdbcHandles::execDirect(b, sql);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << outcome(b, rc);
        EXPECT_EQ(outcome(b, SQLCancel(b)), "ok");
        EXPECT_EQ(descriptorState(ard), "HY010") << "after SQLCancel";
        rc = OdbcHandles::execDirect(b, sql);
        EXPECT_EQ(outcome(b, rc).substr(0, 11), "error{HY008") << outcome(b, rc);
        EXPECT_EQ(descriptorState(ard), "ok") << "after the cancelled execution's end";
        rc = OdbcHandles::execDirect(b, sql);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << outcome(b, rc);
        EXPECT_EQ(descriptorState(apd), "HY010") << "in the next execution";
        for (int polls = 0; (rc = OdbcHandles::execDirect(b, sql)) == SQL_STILL_EXECUTING && polls < 20000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(outcome(b, rc), "ok");
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        EXPECT_EQ(readIds(b), allIds) << "after a cancelled execution";
        EXPECT_EQ(descriptorState(apd), "ok") << "after the last execution's end";
    }
    // A prepared statement's execution: SQLExecute is the poll, and a text
    // run directly is refused.
    {
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        SQLHSTMT b = h.newStatement();
        ASSERT_EQ(OdbcHandles::prepare(b, sql), SQL_SUCCESS) << outcome(b, SQL_ERROR);
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        SQLRETURN rc = SQLExecute(b);
        ASSERT_EQ(rc, SQL_STILL_EXECUTING) << outcome(b, rc);
        rc = OdbcHandles::execDirect(b, "select 96");
        EXPECT_EQ(outcome(b, rc).substr(0, 11), "error{HY010") << outcome(b, rc);
        for (int polls = 0; (rc = SQLExecute(b)) == SQL_STILL_EXECUTING && polls < 20000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(outcome(b, rc), "ok");
        SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
        EXPECT_EQ(readIds(b), allIds) << "prepared";
    }
    // SQLCancel ends the execution. Its function's next call answers HY008
    // (never runs the text again); other calls until then answer HY010.
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    SQLHSTMT b = h.newStatement();
    clearLog(b);
    const std::string write = "waitfor delay '00:00:00.500' insert into lc_log values (77)";
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    SQLRETURN rc = OdbcHandles::execDirect(b, write);
    ASSERT_EQ(rc, SQL_STILL_EXECUTING) << outcome(b, rc);
    EXPECT_EQ(outcome(b, SQLCancel(b)), "ok");
    EXPECT_EQ(outcome(b, SQLFreeStmt(b, SQL_CLOSE)).substr(0, 11), "error{HY010");
    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HY010");
    rc = OdbcHandles::execDirect(b, write);
    EXPECT_EQ(outcome(b, rc).substr(0, 11), "error{HY008") << outcome(b, rc);
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    EXPECT_EQ(traceBatch(b, "select count(*) from lc_log where n = 77", false, 1), "ok rows(0)\nend");
}

// Another thread polls b's execution while this one calls SQLDisconnect,
// SQLEndTran and SQLFreeHandle of b: each answers HY010, whether it meets a
// poll under way or comes between two, and the polls give b's rows.
inline void callsBesidePollsOfAnotherThread(const std::function<bool(OdbcHandles&)>& connect)
{
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    SQLHSTMT b = h.newStatement();
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    const std::string sql = "waitfor delay '00:00:01.500' select id from lc_big order by id";
    SQLRETURN last = OdbcHandles::execDirect(b, sql);
    ASSERT_EQ(last, SQL_STILL_EXECUTING) << outcome(b, last);
    std::atomic<bool> ended{false};
    std::thread poller([&] {
        while ((last = OdbcHandles::execDirect(b, sql)) == SQL_STILL_EXECUTING)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended.store(true);
    });
    std::string answers;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int call = 0; std::chrono::steady_clock::now() < until && !ended.load(); ++call) {
        switch (call % 3) {
        case 0:
            if (SQLDisconnect(h.dbc) != SQL_ERROR || OdbcHandles::state(SQL_HANDLE_DBC, h.dbc) != "HY010")
                answers += "disconnect;";
            break;
        case 1:
            if (SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT) != SQL_ERROR ||
                OdbcHandles::state(SQL_HANDLE_DBC, h.dbc) != "HY010")
                answers += "commit;";
            break;
        default:
            // Its record is b's, which the next poll clears.
            if (SQLFreeHandle(SQL_HANDLE_STMT, b) != SQL_ERROR)
                answers += "free;";
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const bool endedEarly = ended.load();
    poller.join();
    EXPECT_FALSE(endedEarly) << "the execution ended before the calls beside it";
    EXPECT_EQ(answers, "") << "calls that went through beside the polls";
    EXPECT_EQ(outcome(b, last), "ok");
    SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    std::string allIds;
    for (int i = 1; i <= 30; ++i)
        allIds += std::to_string(i) + ",";
    EXPECT_EQ(readIds(b), allIds + "|end");
}

// The shape that lost b's rows: autocommit switched off while b's reply is
// pending, another statement refused meanwhile, autocommit back on. Every
// call says what it did, and b reads its rows whole, or (the end of the
// transaction closed its cursor) is told that it has none.
inline void autocommitAroundPendingRows(SQLHDBC c, SQLHSTMT b, SQLHSTMT other, bool prepared = false)
{
    SQLRETURN rc = runText(b, "select id, pad from lc_big", prepared);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
    rc = SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || OdbcHandles::state(SQL_HANDLE_DBC, c) != "none");
    const std::string a = traceBatch(other, "select 5", false, 1);
    EXPECT_TRUE(a == "ok rows(5)\nend" || a.rfind("error{HY000 0 ", 0) == 0) << a;
    rc = SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_DBC, c);
    std::string all;
    for (int i = 1; i <= 30; ++i)
        all += std::to_string(i) + ",";
    const std::string got = readIds(b);
    EXPECT_TRUE(got == all + "|end" || closedCursor(got)) << got;
    SQLFreeStmt(b, SQL_CLOSE);
    EXPECT_EQ(traceBatch(other, "select 5", false, 1), "ok rows(5)\nend");
    EXPECT_EQ(traceBatch(b, "select 6", false, 1), "ok rows(6)\nend");
}

// A text executed directly whose cursor the end of a transaction closed
// (SQL_CURSOR_COMMIT_BEHAVIOR SQL_CB_CLOSE): the switch of autocommit back
// on, SQLEndTran, or the switch into chained transactions, which closes
// the cursors as an end does. The statement has no result set any more:
// through the Driver Manager its describe calls say so with HY010, as ODBC
// has them answer a statement with no text (the Driver Manager, which sees
// only SQLEndTran end the transaction, still holds the cursor open after a
// switch); called directly it is described as a close leaves it (no
// columns, 07005). Its fetch is refused, and it runs its next text.
// Through the Driver Manager the describe answered no columns and
// SQL_SUCCESS: pyodbc read "Previous SQL was not a query" of a SELECT whose
// cursor another thread's switch closed. Where the cursors outlive the
// end, the statement reads on.
inline void aCursorTheEndOfATransactionClosedSaysSo(SQLHDBC c, SQLHSTMT b, bool prepared, bool throughManager)
{
    SQLUSMALLINT behaviour = 0;
    ASSERT_EQ(SQLGetInfoW(c, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
    const std::string sequence = "error{HY010 0 Function sequence error;}";
    const std::string noColumns = throughManager ? sequence : "0";
    const std::string noResult = throughManager ? sequence : "error{07005 0 Prepared statement not a;}";
    const std::string integer = "type " + std::to_string(SQL_INTEGER);
    for (const std::string how : {"autocommit on", "commit", "rollback", "autocommit off"}) {
        const bool switchOff = how == "autocommit off";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(
            c, SQL_ATTR_AUTOCOMMIT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(switchOff ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0)));
        SQLRETURN rc = runText(b, "select id, pad from lc_big where id < 4 order by id", prepared);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << how << ": " << outcome(b, rc);
        ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << how;
        if (how == "commit" || how == "rollback")
            rc = SQLEndTran(SQL_HANDLE_DBC, c, how == "commit" ? SQL_COMMIT : SQL_ROLLBACK);
        else
            rc = SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT,
                                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(switchOff ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON)), 0);
        // The switch into chained transactions may be refused beside the
        // statement's reply, saying why.
        if (switchOff && rc == SQL_ERROR)
            EXPECT_NE(OdbcHandles::state(SQL_HANDLE_DBC, c), "none") << how;
        else
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << how << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c);
        SQLSMALLINT columns = -1;
        rc = SQLNumResultCols(b, &columns);
        const std::string counted = SQL_SUCCEEDED(rc) ? std::to_string(columns) : outcome(b, rc);
        SQLWCHAR name[32];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeColW(b, 1, name, 32, &nameLength, &type, &size, &digits, &nullable);
        const std::string described = SQL_SUCCEEDED(rc) ? "type " + std::to_string(type) : outcome(b, rc);
        const std::string rest = readIds(b);
        // A prepared statement keeps its description, and is executed again.
        const bool readOn = counted == "2" && described == integer && rest == "2,3,|end";
        const bool closed = counted == (prepared ? "2" : noColumns) &&
                            described == (prepared ? integer : noResult) && closedCursor(rest);
        if (switchOff)
            EXPECT_TRUE(readOn || closed) << how << ": " << counted << " / " << described << " / " << rest;
        else if (behaviour == SQL_CB_PRESERVE)
            EXPECT_TRUE(readOn) << how << ": " << counted << " / " << described << " / " << rest;
        else
            EXPECT_TRUE(closed) << how << ": " << counted << " / " << described << " / " << rest;
        SQLFreeStmt(b, SQL_CLOSE);
        SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK);
        SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        EXPECT_EQ(traceBatch(b, "select 6", prepared, 1), "ok rows(6)\nend") << how;
    }
}

// Statement requests of another statement: each sends a request of its own.
inline std::vector<InternalCase> statementCases()
{
    auto prepared = [](const char* sql, bool execute, bool describe) {
        return [sql, execute, describe](SQLHDBC, SQLHSTMT other) {
            std::u16string text = odbcWide(sql);
            SQLRETURN rc = SQLPrepareW(other, odbcWideArg(text), SQL_NTS);
            SQLSMALLINT columns = 0;
            if (SQL_SUCCEEDED(rc) && describe) {
                rc = SQLNumResultCols(other, &columns);
                if (SQL_SUCCEEDED(rc) && columns != 2)
                    return SQLRETURN{-99};
            }
            if (SQL_SUCCEEDED(rc) && execute) {
                rc = SQLExecute(other);
                SQLINTEGER v = 0;
                SQLLEN length = 0;
                if (SQL_SUCCEEDED(rc) && (SQLFetch(other) != SQL_SUCCESS ||
                                          SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &length) != SQL_SUCCESS || v != 1))
                    return SQLRETURN{-98};
            }
            // A refusal keeps its record for the caller.
            if (SQL_SUCCEEDED(rc))
                SQLFreeStmt(other, SQL_CLOSE);
            return rc;
        };
    };
    return {
        {"prepare", prepared("select id, v from t where id = 1", false, false)},
        {"prepare and describe", prepared("select id, v from t where id = 1", false, true)},
        {"prepared select", prepared("select id, v from t where id = 1", true, false)},
        {"described prepared select", prepared("select id, v from t where id = 1", true, true)},
        {"direct select",
         [](SQLHDBC, SQLHSTMT other) {
             SQLRETURN rc = OdbcHandles::execDirect(other, "select id, v from t where id = 1");
             if (SQL_SUCCEEDED(rc))
                 SQLFreeStmt(other, SQL_CLOSE);
             return rc;
         }},
    };
}

// What a connection of its own (autocommit, each wait bounded at 3 s)
// reads of lc_log: "n,n," in order, or the failure (a time-out: another
// connection's transaction still holds the table); and its update of every
// row, which must not wait for such a transaction either. The rows go.
inline std::string logReadAndLocked(SQLHSTMT checker)
{
    SQLSetStmtAttrW(checker, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
    std::string out;
    SQLRETURN rc = OdbcHandles::execDirect(checker, "select n from lc_log order by n");
    while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = SQLFetch(checker))) {
        SQLINTEGER n = -1;
        SQLLEN length = 0;
        SQLGetData(checker, 1, SQL_C_SLONG, &n, 0, &length);
        out += std::to_string(n) + ",";
    }
    if (rc != SQL_NO_DATA)
        out += outcome(checker, rc);
    SQLFreeStmt(checker, SQL_CLOSE);
    rc = OdbcHandles::execDirect(checker, "update lc_log set n = n");
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        out += "|update " + outcome(checker, rc);
    SQLFreeStmt(checker, SQL_CLOSE);
    clearLog(checker);
    return out;
}

// Whether a handle's records hold the warning that the end of a transaction
// threw unread rows away (they could not be kept, although the cursors were
// to be).
inline bool warnedOfDroppedRows(SQLSMALLINT type, SQLHANDLE handle)
{
    for (const OdbcDiag& d : OdbcHandles::diagnostics(type, handle))
        if (d.state == "01000" && d.message.find("their unread rows were discarded") != std::string::npos)
            return true;
    return false;
}

// In manual-commit mode an end of the transaction (SQLEndTran of the
// connection or of the environment, autocommit switched on) reads away
// every unread rest of a reply that holds the session, as a close of its
// statement would, and then ends the transaction: what the texts did is
// committed or rolled back whole, as another connection reads it at once
// (no lock left behind), the statement serves its next text at once with
// no record of the rest, and another statement's server cursor keeps its
// place where the cursors outlive the end. Rows of a result set thrown
// away so are reported where the cursors were to outlive the end. The end
// was once refused (1220) by the very statement's own unread rest, and the
// transaction could not end at all: a close's rollback failed too, and the
// session stayed with its locks.
inline void anEndReadsAwayTheUnreadRests(SQLHENV env, SQLHDBC c, SQLHSTMT a, SQLHSTMT b, bool prepared,
                                         SQLHSTMT checker, bool throughDriverManager)
{
    struct Holder {
        const char* name;
        const char* text;
        bool rowsLeft;       // b stands in the rows of its second result
        bool besideCursor;   // a's cursor is open, one row read
    };
    const Holder holders[] = {
        {"its own counts", "insert into lc_log values (1) insert into lc_log values (2) print 'rest'", false, false},
        {"its rows", "insert into lc_log values (1) select id, pad from lc_big insert into lc_log values (2)", true,
         false},
        {"beside a cursor", "insert into lc_log values (1) insert into lc_log values (2) print 'rest'", false, true},
    };
    struct End {
        const char* name;
        bool commits;
        SQLSMALLINT type;   // where its records go
        std::function<SQLRETURN()> run;
    };
    const End ends[] = {
        {"commit", true, SQL_HANDLE_DBC, [c] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); }},
        {"rollback", false, SQL_HANDLE_DBC, [c] { return SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK); }},
        {"autocommit on", true, SQL_HANDLE_DBC,
         [c] {
             return SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
         }},
        {"environment commit", true, SQL_HANDLE_ENV, [env] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); }},
        {"environment rollback", false, SQL_HANDLE_ENV,
         [env] { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK); }},
    };
    SQLUSMALLINT behaviour = 0;
    ASSERT_EQ(SQLGetInfoW(c, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
    const bool preserve = behaviour == SQL_CB_PRESERVE;
    clearLog(checker);
    for (const Holder& k : holders) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(k.name) + ", " + e.name);
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
            SQLRETURN rc;
            if (k.besideCursor) {
                rc = OdbcHandles::execDirect(a, "select id from t where id = 1");
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
                ASSERT_EQ(SQLFetch(a), SQL_SUCCESS);
            }
            rc = runText(b, k.text, prepared);
            ASSERT_EQ(rc, SQL_SUCCESS) << outcome(b, rc);
            if (k.rowsLeft) {
                rc = SQLMoreResults(b);
                ASSERT_EQ(rc, SQL_SUCCESS) << outcome(b, rc);
                ASSERT_EQ(SQLFetch(b), SQL_SUCCESS);
            }
            rc = e.run();
            const SQLHANDLE ended = e.type == SQL_HANDLE_ENV ? env : c;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << OdbcHandles::states(e.type, ended);
            // (The Driver Manager ends each connection of an environment
            // itself, and answers SQL_SUCCESS without their records.)
            if (e.type == SQL_HANDLE_DBC || !throughDriverManager) {
                EXPECT_EQ(warnedOfDroppedRows(e.type, ended), preserve && k.rowsLeft)
                    << OdbcHandles::states(e.type, ended);
            }
            EXPECT_EQ(logReadAndLocked(checker), e.commits ? "1,2," : "");
            if (k.rowsLeft) {
                const std::string read = readIds(b);
                EXPECT_TRUE(closedCursor(read)) << read;
                EXPECT_EQ(outcome(b, SQLFreeStmt(b, SQL_CLOSE)), "ok");
            }
            // The rest's print is gone with it.
            EXPECT_EQ(traceBatch(b, "select 9", prepared, 1), "ok rows(9)\nend");
            if (k.besideCursor) {
                const std::string read = outcome(a, SQLFetch(a));
                EXPECT_TRUE(preserve ? read == "end" : closedCursor("|" + read)) << read;
                SQLFreeStmt(a, SQL_CLOSE);
                EXPECT_EQ(traceBatch(a, "select 8", false, 1), "ok rows(8)\nend");
            }
            SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        }
    }
    // A prepared SELECT described inside the transaction (its describe may
    // run the text, whose reply then waits for the execution): the end
    // takes that reply away without a word, and the execution gives every
    // row.
    // (A text of two statements, so that it runs without a server cursor on
    // either path.)
    if (!prepared)
        return;
    const char* described = "select id, v from t order by id print 'ahead'";
    const std::string alone = traceBatch(b, described, true, 1);
    for (const End& e : ends) {
        SCOPED_TRACE(std::string("described, ") + e.name);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
        ASSERT_EQ(traceBatch(a, "insert into lc_log values (1)", false, 1), "ok count 1\nend");
        ASSERT_EQ(OdbcHandles::prepare(b, described), SQL_SUCCESS);
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQLNumResultCols(b, &columns), SQL_SUCCESS);
        const SQLRETURN rc = e.run();
        const SQLHANDLE ended = e.type == SQL_HANDLE_ENV ? env : c;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << OdbcHandles::states(e.type, ended);
        EXPECT_FALSE(warnedOfDroppedRows(e.type, ended));
        EXPECT_EQ(logReadAndLocked(checker), e.commits ? "1," : "");
        EXPECT_EQ(traceFrom(b, SQLExecute(b), 1), alone);
        SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
}

// The rest an end of the transaction reads away is cut on the way (by the
// statement's query time-out, by the connection's time-out, one deadline for
// the whole end, or by the link lost), or the server rolled the transaction
// back in it. The end answers as the rules say and always with a record;
// what the end committed is what another connection reads at once, and the
// disconnect that follows (after the rollback a failed end calls for)
// leaves no session holding locks behind. A commit once answered
// SQL_SUCCESS for a transaction the server had rolled back in the rest,
// and one past the connection's deadline ran on the server although it
// answered HYT00.
inline void anEndWhoseRestFails(const std::function<bool(OdbcHandles&)>& connect, SQLHSTMT checker)
{
    struct CutCase {
        const char* name;
        const char* fault;          // a test-server fault first ("" none)
        SQLULEN queryTimeout;       // b's
        SQLUINTEGER connectionTimeout;
        const char* text;
        SQLSMALLINT completion;
        const char* endWant;        // the end's code and first record's state
        const char* logWant;        // lc_log as another connection reads it after the close
    };
    // (Rows of more than a packet: the first results come before the wait.)
    const char* waiting = "insert into lc_log values (1) select id, pad from lc_big waitfor delay '00:00:03' "
                          "insert into lc_log values (2)";
    const CutCase cases[] = {
        // The close's own rule: the rest cut by the time-out, its attention
        // answered, is a warning, and what ran before the cut is committed.
        {"query time-out", "", 1, 0, waiting, SQL_COMMIT, "info 01000", "1,"},
        // The connection's deadline passed in the rest: the commit cannot
        // go in time, and the transaction stays for the rollback; a
        // rollback goes all the same.
        {"connection time-out", "", 0, 1, waiting, SQL_COMMIT, "error HYT00", ""},
        {"connection time-out, rollback", "", 0, 1, waiting, SQL_ROLLBACK, "info 01000", ""},
        {"link lost", "exec sp_testserver 'fault', 'drop_after_rows', 3", 0, 0,
         "insert into lc_log values (1) select id, pad from lc_big", SQL_COMMIT, "error 08S01", ""},
        // The server rolled the transaction back in the rest (its second
        // insert a deadlock's victim): the commit cannot say it kept it.
        {"rolled back in the rest", "exec sp_testserver 'fault', 'deadlock_victim', 1", 0, 0,
         "insert into lc_log values (1) insert into lc_log values (2) print 'rest'", SQL_COMMIT, "error 40001", ""},
    };
    for (const CutCase& k : cases) {
        SCOPED_TRACE(k.name);
        OdbcHandles h;
        ASSERT_TRUE(connect(h)) << h.error();
        SQLHSTMT b = h.newStatement();
        // (The Driver Manager asks the connection's cursor behaviour after
        // its first end, which clears that end's records: it ends once
        // first.)
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS);
        if (k.fault[0] != 0) {
            ASSERT_EQ(traceBatch(b, k.fault, false, 1), "ok count -1\nend");
        }
        SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(k.queryTimeout), 0);
        SQLSetConnectAttrW(h.dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(k.connectionTimeout)), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
        SQLRETURN rc = OdbcHandles::execDirect(b, k.text);
        ASSERT_EQ(rc, SQL_SUCCESS) << outcome(b, rc);
        rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, k.completion);
        EXPECT_EQ(codeOf(rc) + " " + OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), k.endWant)
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        // An application's close: a rollback, the disconnect, the free.
        const SQLRETURN rollback = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
        EXPECT_TRUE(SQL_SUCCEEDED(rollback) || k.endWant == std::string("error 08S01"))
            << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        h.freeStatements();
        rc = SQLDisconnect(h.dbc);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        h.connected = !SQL_SUCCEEDED(rc);
        EXPECT_EQ(logReadAndLocked(checker), k.logWant);
    }
}

// The call of lc_outs with its return status and output parameter bound.
struct Outs {
    SQLINTEGER ret = -1, a = 4, out = -1;
    SQLLEN retLength = 0, aLength = 0, outLength = 0;
    SQLRETURN call(SQLHSTMT b, bool prepared)
    {
        SQLBindParameter(b, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &retLength);
        SQLBindParameter(b, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aLength);
        SQLBindParameter(b, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &outLength);
        return runText(b, "{? = call lc_outs(?, ?)}", prepared);
    }
    std::string values() const { return std::to_string(ret) + " " + std::to_string(out); }
};

// A call's return status and output parameter come when its results end,
// whatever ran on the connection while they were pending: each operation of
// the tables runs while b's call holds its unread rows (in autocommit and in
// a manual transaction, the call direct or prepared), and then b reads its
// rows whole, reaches the end, and finds the procedure's values in its
// buffers (or, the end of the transaction having closed its cursor, is told
// that it has none).
inline void aCallsOutputsBesideOtherOperations(SQLHDBC c, SQLHSTMT b, SQLHSTMT other, bool prepared)
{
    std::vector<InternalCase> cases = internalCases();
    for (InternalCase& k : statementCases())
        cases.push_back(std::move(k));
    cases.push_back({"nothing", [](SQLHDBC, SQLHSTMT) { return SQLRETURN{SQL_SUCCESS}; }});
    const std::string allIds = allBigIds();
    for (SQLULEN autocommit : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0)));
        for (const InternalCase& k : cases) {
            const std::string where = std::string(k.name) + " autocommit " + std::to_string(autocommit);
            Outs o;
            SQLRETURN rc = o.call(b, prepared);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(b, rc);
            expectDoneOrSaidWhy(c, other, k.run(c, other), where);
            const std::string got = readIds(b);
            if (!(k.mayClose && closedCursor(got))) {
                EXPECT_EQ(got, allIds) << where;
                EXPECT_EQ(outcome(b, SQLMoreResults(b)), "end") << where;
                EXPECT_EQ(o.values(), "6 5") << where;
            }
            SQLFreeStmt(b, SQL_CLOSE);
            SQLFreeStmt(b, SQL_RESET_PARAMS);
            connectionGoesOn(c, other, k.name, autocommit);
        }
        // A catalog function naming a catalog, on a statement that still
        // holds a text it prepared and ran before b's call: refused beside
        // b's rows, it drops that prepared text without reading b's reply.
        for (const char* function : {"SQLPrimaryKeys", "SQLTables"}) {
            const std::string where = std::string(function) + " after a prepared text, autocommit " +
                                      std::to_string(autocommit);
            SQLINTEGER key = 1;
            SQLLEN keyLength = 0;
            SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &keyLength);
            EXPECT_EQ(traceBatch(other, "select id from t where id = ?", true, 1), "ok rows(1)\nend") << where;
            SQLFreeStmt(other, SQL_CLOSE);
            SQLFreeStmt(other, SQL_RESET_PARAMS);
            Outs o;
            SQLRETURN rc = o.call(b, prepared);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(b, rc);
            std::u16string catalog = odbcWide("master"), table = odbcWide("t");
            rc = function[3] == 'P' ? SQLPrimaryKeysW(other, odbcWideArg(catalog), SQL_NTS, nullptr, 0, odbcWideArg(table), SQL_NTS)
                                    : SQLTablesW(other, odbcWideArg(catalog), SQL_NTS, nullptr, 0, odbcWideArg(table), SQL_NTS,
                                                 nullptr, 0);
            expectDoneOrSaidWhy(c, other, rc, where);
            EXPECT_EQ(readIds(b), allIds) << where;
            EXPECT_EQ(outcome(b, SQLMoreResults(b)), "end") << where;
            EXPECT_EQ(o.values(), "6 5") << where;
            SQLFreeStmt(b, SQL_CLOSE);
            SQLFreeStmt(b, SQL_RESET_PARAMS);
            connectionGoesOn(c, other, where.c_str(), autocommit);
        }
    }
    SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// The image of row 1 as characters, in pieces of 19 (and a terminator).
inline std::string hexOf(const std::string& bytes)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Reads b's column 3 as characters in pieces of 19 until at least upTo of
// them came or the value ended: SQL_NO_DATA, or the last piece's return.
inline SQLRETURN readImagePieces(SQLHSTMT b, std::string& into, std::size_t upTo)
{
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    while (rc == SQL_SUCCESS_WITH_INFO && into.size() < upTo) {
        char piece[20];
        SQLLEN length = 0;
        rc = SQLGetData(b, 3, SQL_C_CHAR, piece, sizeof piece, &length);
        if (SQL_SUCCEEDED(rc))
            into += piece;
    }
    return rc;
}

// b's text (its first result the rows of lc_img) runs; b fetches row 1 and
// reads its id, its text, and its image as characters up to stop of them.
inline void enterImageRow(SQLHSTMT b, const char* text, std::size_t stop, SQLINTEGER* id, std::string* image)
{
    SQLRETURN rc = OdbcHandles::execDirect(b, text);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
    ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    char value[64];
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(b, 1, SQL_C_SLONG, id, 0, &length), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    ASSERT_EQ(SQLGetData(b, 2, SQL_C_CHAR, value, sizeof value, &length), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    rc = readImagePieces(b, *image, stop);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
}

// The rest of row 1's image, then the ids of b's rows after it:
// "1,2,3,4,|end" when row 1 came whole and every row after it.
inline std::string restOfImageRows(SQLHSTMT b, SQLINTEGER id, std::string& image)
{
    const SQLRETURN rc = readImagePieces(b, image, std::string::npos);
    return (id == 1 && image == hexOf(imageOf(1)) ? "1," : "cut(" + outcome(b, rc) + "),") + readIds(b);
}

// Statement b stands inside row 1 of lc_img (its image read halfway, or
// all but its last pieces), or just past its last piece, of a single select
// or of a text of two, while each request of the connection or of another
// statement goes: b's row and rows come whole (or the request is refused
// with its record), and the other statement's own results are right.
inline void streamedRowLeavesOtherResults(SQLHDBC c, SQLHSTMT b, SQLHSTMT other)
{
    std::vector<InternalCase> cases = internalCases();
    for (InternalCase& k : statementCases())
        cases.push_back(std::move(k));
    const std::string want = hexOf(imageOf(1));
    for (SQLULEN autocommit : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0)));
        // (On the default path the single select is a server cursor, whose
        // rows are read whole; the text of two runs as language text.)
        for (const char* text : {"select id, t, i from lc_img order by id",
                                 "select id, t, i from lc_img order by id select 7"})
        for (std::size_t stop : {want.size() / 2, want.size() - 30, want.size()}) {
            for (const InternalCase& k : cases) {
                const std::string where = std::string(k.name) + " at " + std::to_string(stop) + " autocommit " +
                                          std::to_string(autocommit) + " in '" + text + "'";
                SQLINTEGER id = 0;
                std::string image;
                enterImageRow(b, text, stop, &id, &image);
                if (::testing::Test::HasFatalFailure())
                    return;
                SQLRETURN rc = k.run(c, other);
                std::string why = SQL_SUCCEEDED(rc) ? "" : OdbcHandles::states(SQL_HANDLE_DBC, c) +
                                                              OdbcHandles::states(SQL_HANDLE_STMT, other);
                EXPECT_TRUE(SQL_SUCCEEDED(rc) || (why != "" && why.find("none") == std::string::npos))
                    << where << ": " << rc << " " << why;
                const std::string got = restOfImageRows(b, id, image);
                EXPECT_TRUE(got == "1,2,3,4,|end" || (k.mayClose && got.find("|error{") != std::string::npos &&
                                                      closedCursor(got.substr(got.find('|')))))
                    << got << ": " << where;
                SQLFreeStmt(b, SQL_CLOSE);
                connectionGoesOn(c, other, where.c_str(), autocommit);
            }
        }
    }
    SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// A cursor of another statement opened before b's text: its calls while b
// stands inside a streamed row.
struct CursorCase {
    const char* name;
    // The call on the cursor; the ids it read go into ids ("new:" and the
    // ids of a new select). The cursor's rest is read after b only when the
    // call leaves it open.
    std::function<SQLRETURN(SQLHSTMT other, std::string& ids)> run;
    bool closes = false;
};

// Fetches one row of s (its first column an int) into ids.
inline SQLRETURN fetchId(SQLHSTMT s, std::string& ids)
{
    const SQLRETURN rc = SQLFetch(s);
    if (SQL_SUCCEEDED(rc)) {
        SQLINTEGER id = -1;
        SQLLEN length = 0;
        SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &length);
        ids += std::to_string(id) + ",";
    }
    return rc;
}

inline std::vector<CursorCase> cursorCases()
{
    return {
        {"SQLFetch", fetchId},
        {"SQLFetchScroll of 4 rows",
         [](SQLHSTMT other, std::string& ids) {
             SQLINTEGER id[4] = {};
             SQLLEN length[4] = {};
             SQLULEN fetched = 0;
             SQLSetStmtAttrW(other, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0);
             SQLSetStmtAttrW(other, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
             SQLBindCol(other, 1, SQL_C_SLONG, id, 0, length);
             const SQLRETURN rc = SQLFetchScroll(other, SQL_FETCH_NEXT, 0);
             for (SQLULEN r = 0; SQL_SUCCEEDED(rc) && r < fetched; ++r)
                 ids += std::to_string(id[r]) + ",";
             return rc;
         }},
        {"SQLMoreResults", [](SQLHSTMT other, std::string&) { return SQLMoreResults(other); }, true},
        {"SQLFreeStmt(SQL_CLOSE)", [](SQLHSTMT other, std::string&) { return SQLFreeStmt(other, SQL_CLOSE); }, true},
        {"SQLCloseCursor", [](SQLHSTMT other, std::string&) { return SQLCloseCursor(other); }, true},
        {"a close and a new select",
         [](SQLHSTMT other, std::string& ids) {
             SQLRETURN rc = SQLFreeStmt(other, SQL_CLOSE);
             if (SQL_SUCCEEDED(rc))
                 rc = OdbcHandles::execDirect(other, "select id from t where id = 2");
             if (SQL_SUCCEEDED(rc))
                 ids += "new:" + readIds(other);
             return rc;
         },
         true},
    };
}

// Under SelectMethod 0 a text of several statements runs as language text
// beside the server cursors of other statements, on the same session: b
// stands inside row 1 of such a text (its image read halfway, or to its
// last piece) while another statement's cursor, opened before (of no row,
// of a few rows, or of more than its first fetch brought) and read up to no row, one
// row or its last row, is fetched (a row, or a rowset that reaches past the
// rows already read), ended by SQLMoreResults, closed, or closed and
// replaced by a new select. No call sends a request into b's reply: b
// reads its rows and its next result whole, the cursor's rows come in order
// (or its call is refused with its record), and both statements serve on.
inline void streamedRowBesideACursor(SQLHSTMT b, SQLHSTMT other)
{
    const std::string want = hexOf(imageOf(1));
    for (const auto& [cursor, rows] : {std::pair<const char*, int>{"select id, v from t where id = 0", 0},
                                       {"select id, v from t where id = 1", 1},
                                       {"select id, v from t order by id", 3},
                                       {"select id, pad from lc_big order by id", 30}}) {
        std::string all;
        for (int i = 1; i <= rows; ++i)
            all += std::to_string(i) + ",";
        std::vector<int> reads{0};
        if (rows > 0)
            reads.push_back(1);
        if (rows > 1)
            reads.push_back(rows);
        for (int read : reads) {
            for (std::size_t stop : {want.size() / 2, want.size()}) {
                for (const CursorCase& k : cursorCases()) {
                    const std::string where = std::string(k.name) + " on '" + cursor + "' after " +
                                              std::to_string(read) + " rows, b at " + std::to_string(stop);
                    SQLRETURN rc = OdbcHandles::execDirect(other, cursor);
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(other, rc);
                    std::string ids;
                    for (int i = 0; i < read; ++i)
                        ASSERT_EQ(fetchId(other, ids), SQL_SUCCESS) << outcome(other, SQL_ERROR);
                    const std::string before = ids;
                    SQLINTEGER id = 0;
                    std::string image;
                    enterImageRow(b, "select id, t, i from lc_img order by id select 7", stop, &id, &image);
                    if (::testing::Test::HasFatalFailure())
                        return;
                    rc = k.run(other, ids);
                    const std::string refused = rc == SQL_SUCCESS || rc == SQL_NO_DATA ? "" : outcome(other, rc);
                    EXPECT_TRUE(refused.empty() || refused.rfind("error{HY000 0 Another statement", 0) == 0)
                        << where << ": " << refused;
                    // The first rows come with the open: the first fetch
                    // needs no request.
                    if (read == 0 && rows > 0 && std::string(k.name) == "SQLFetch") {
                        EXPECT_EQ(refused, "") << where;
                    }
                    SQLFreeStmt(other, SQL_UNBIND);
                    SQLSetStmtAttrW(other, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
                    SQLSetStmtAttrW(other, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
                    EXPECT_EQ(restOfImageRows(b, id, image), "1,2,3,4,|end") << where;
                    EXPECT_EQ(traceFrom(b, SQLMoreResults(b), 1), "ok rows(7)\nend") << where;
                    const bool closed = k.closes && refused.empty();
                    if (!closed) {
                        const std::string rest = readIds(other);
                        EXPECT_EQ(rest.substr(rest.find('|')), "|end") << where;
                        ids += rest.substr(0, rest.find('|'));
                    }
                    if (std::string(k.name) == "a close and a new select" && closed) {
                        EXPECT_EQ(ids, before + "new:2,|end") << where;
                    } else {
                        EXPECT_EQ(ids, closed ? before : all) << where;
                    }
                    SQLFreeStmt(other, SQL_CLOSE);
                    EXPECT_EQ(traceBatch(other, "select 5", false, 1), "ok rows(5)\nend") << where;
                    EXPECT_EQ(traceBatch(b, "select 6", false, 1), "ok rows(6)\nend") << where;
                }
            }
        }
    }
}

// Under autocommit, beside the rows of a text that holds the connection's
// session, b runs on a session of its own, one another statement gave back
// to the connection: while b stands inside a streamed row there, another
// statement takes a session, gives it back and takes it again from the
// connection's pool, many times. b's session is never handed out: its row,
// its rows and its next result come whole, as do the holder's.
inline void streamedRowOnAPooledSession(SQLHSTMT holder, SQLHSTMT b, SQLHSTMT other)
{
    const std::string want = hexOf(imageOf(1));
    std::string bigIds;
    for (int i = 1; i <= 30; ++i)
        bigIds += std::to_string(i) + ",";
    SQLRETURN rc = OdbcHandles::execDirect(holder, "select id, pad from lc_big select count(*) from t");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(holder, rc);
    // A session given back to the pool, for b to take (the server's process
    // id tells the sessions apart).
    const std::string pooled = traceBatch(other, "select @@spid", false, 1);
    rc = OdbcHandles::execDirect(b, "select @@spid select id, t, i from lc_img order by id select 7");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
    SQLINTEGER spid = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    SQLGetData(b, 1, SQL_C_SLONG, &spid, 0, &length);
    EXPECT_EQ("ok rows(" + std::to_string(spid) + ")\nend", pooled);
    ASSERT_EQ(SQLMoreResults(b), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    ASSERT_EQ(SQLFetch(b), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    SQLINTEGER id = 0;
    ASSERT_EQ(SQLGetData(b, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << outcome(b, SQL_ERROR);
    std::string image;
    ASSERT_TRUE(SQL_SUCCEEDED(readImagePieces(b, image, want.size() / 2))) << outcome(b, SQL_ERROR);
    std::string spids;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(traceBatch(other, "select id from t order by id", false, 1), "ok rows(1;2;3)\nend") << i;
        EXPECT_EQ(traceBatch(other, "select id, t from lc_img where id = 2", true, 1), "ok rows(2,text 2)\nend") << i;
        spids += traceBatch(other, "select @@spid", false, 1);
    }
    // The other statement took one session from the pool each time, never b's.
    EXPECT_EQ(spids.substr(0, spids.size() / 4) + spids.substr(0, spids.size() / 4) +
                  spids.substr(0, spids.size() / 4) + spids.substr(0, spids.size() / 4),
              spids);
    EXPECT_NE(spids.substr(0, spids.size() / 4), pooled);
    EXPECT_EQ(restOfImageRows(b, id, image), "1,2,3,4,|end");
    EXPECT_EQ(traceFrom(b, SQLMoreResults(b), 1), "ok rows(7)\nend");
    EXPECT_EQ(readIds(holder), bigIds + "|end");
    EXPECT_EQ(traceFrom(holder, SQLMoreResults(holder), 1), "ok rows(3)\nend");
    for (SQLHSTMT s : {holder, b, other})
        EXPECT_EQ(traceBatch(s, "select 5", false, 1), "ok rows(5)\nend");
}

// ---------------------------------------------------------------------------
// Two statements of one connection read in turns.

// Statement a reads a table through a cursor, fetched as it is read, while
// b runs a text of several results: a fetch of a gives a's next row, or is
// refused while b's reply holds the connection (it would have to send a
// request of its own); b reads every result of its text as it gives them
// alone, and a then reads the rest of its rows in order.
inline void cursorBesideAnotherReply(SQLHSTMT a, SQLHSTMT b)
{
    std::string bigIds;
    for (int i = 1; i <= 30; ++i)
        bigIds += std::to_string(i) + ",";
    for (const auto& [cursor, allIds] : {std::pair<std::string, std::string>{"select id, v from t order by id", "1,2,3,"},
                                         {"select id, pad from lc_big order by id", bigIds}})
    for (const char* text : {"select count(*) from t select id from t",
                             "set nocount on insert into lc_log values (1) set nocount off select count(*) from "
                             "lc_big select id from t",
                             "select id from t print 'p' select id, pad from lc_big where id < 3"}) {
        const std::string alone = traceBatch(b, text, false, 1);
        SQLRETURN rc = OdbcHandles::execDirect(a, cursor);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
        const SQLRETURN ran = OdbcHandles::execDirect(b, text);
        // a's fetches until its next rows would need a request.
        std::string ids;
        std::string refused;
        while ((rc = SQLFetch(a)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            SQLINTEGER id = -1;
            SQLLEN length = 0;
            SQLGetData(a, 1, SQL_C_SLONG, &id, 0, &length);
            ids += std::to_string(id) + ",";
        }
        if (rc == SQL_ERROR)
            refused = outcome(a, rc);
        EXPECT_TRUE(refused.empty() || refused.rfind("error{HY000 0 Another statement", 0) == 0)
            << refused << ": " << text;
        EXPECT_EQ(traceFrom(b, ran, 1), alone) << text << " beside " << cursor;
        SQLFreeStmt(b, SQL_CLOSE);
        if (!refused.empty()) {
            const std::string rest = readIds(a);
            EXPECT_EQ(rest.substr(rest.find('|')), "|end") << text << " beside " << cursor;
            ids += rest.substr(0, rest.find('|'));
        }
        EXPECT_EQ(ids, allIds) << text << " beside " << cursor;
        SQLFreeStmt(a, SQL_CLOSE);
    }
}

// A close whose unread rest waits on the server past the query time-out
// (here a waitfor; a lock another connection holds does the same) cuts the
// rest with an attention: the results are gone all the same, so the close
// succeeds, with a warning that the rest of the text may not have run, and
// the handle's next execution starts clean (through the Driver Manager too,
// whose state follows the close's answer).
inline void aCloseCutByItsTimeOutClosesAllTheSame(SQLHSTMT s)
{
    SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    for (const Close how : {Close::CLOSE_CURSOR, Close::FREE_STMT}) {
        // (Rows of more than a packet: the first result comes before the wait.)
        SQLRETURN rc = OdbcHandles::execDirect(s, "select id, pad from lc_big waitfor delay '00:00:03' select 2");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(s, rc);
        rc = closeBy(s, how);
        EXPECT_EQ(outcome(s, rc), "info{01000 0 The query time-out ended;}") << static_cast<int>(how);
        EXPECT_EQ(traceBatch(s, "select 5", false, 1), "ok rows(5)\nend");
    }
    SQLSetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
}

// A prepared SELECT's cursor kept open by a close while another
// statement's reply held the session is closed at the next execution; a
// cancel that cuts that close has the next cursor declared under a new name
// (the cut one may live on on the server), not under the old cursor's id.
// The statement prepared on the server keeps its own name: later
// executions read their rows, and its deallocation names it.
inline void aCancelledCursorCloseKeepsThePreparedStatement(SQLHSTMT s, SQLHSTMT other)
{
    // (A marker: the text is prepared on the server.)
    static SQLINTEGER above = 0;
    SQLRETURN rc = OdbcHandles::prepare(s, "select id from t where id > ? order by id");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(s, rc);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0, nullptr);
    rc = SQLExecute(s);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(s, rc);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << outcome(s, rc);
    rc = OdbcHandles::execDirect(other, "select id, pad from lc_big select 2");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(other, rc);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(other, SQL_CLOSE);
    rc = OdbcHandles::execDirect(other, "exec sp_testserver 'fault', 'delay_ms', 1500");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(other, rc);
    SQLFreeStmt(other, SQL_CLOSE);
    // A cancel from another thread meets the close of the kept cursor.
    std::thread canceller([s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        SQLCancel(s);
    });
    rc = SQLExecute(s);
    canceller.join();
    // The cancel ends the close it met: the execution fails with HY008, or
    // (the close being all it cut) runs on and reads its rows.
    const std::string cut = traceFrom(s, rc, 1);
    EXPECT_TRUE(cut == "ok rows(1;2;3)\nend" || cut.rfind("error{HY008 0 ", 0) == 0) << cut;
    SQLFreeStmt(s, SQL_CLOSE);
    rc = OdbcHandles::execDirect(other, "exec sp_testserver 'fault', 'delay_ms', 0");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(other, rc);
    SQLFreeStmt(other, SQL_CLOSE);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(traceFrom(s, SQLExecute(s), 1), "ok rows(1;2;3)\nend") << i;
        SQLFreeStmt(s, SQL_CLOSE);
    }
    rc = OdbcHandles::prepare(s, "select count(*) from t where id > ?");
    EXPECT_EQ(outcome(s, rc), "ok");
    EXPECT_EQ(traceFrom(s, SQLExecute(s), 1), "ok rows(3)\nend");
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_RESET_PARAMS);
}

// Under autocommit a statement takes a session of its own beside another
// statement's unread reply, but not while the application's own text holds
// a transaction open on the connection's session: there its request would
// run outside that transaction and wait for the transaction's locks, holding
// the connection while a, which alone can end the wait, could not read on.
// It is refused at once, as in manual-commit mode; a then reads its rows
// whole and ends its transaction, and b runs. So is a statement that took
// its session for its prepare; with the connection's session free it runs
// there, inside the transaction.
inline void aStatementBesideAnOpenTransactionIsRefused(SQLHSTMT a, SQLHSTMT b)
{
    clearLog(b);
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0);
    SQLRETURN rc = OdbcHandles::execDirect(a, "begin tran insert into lc_log values (1) select id, pad from lc_big");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    if (rc == SQL_NO_DATA || SQLMoreResults(a) != SQL_SUCCESS) {
        ADD_FAILURE() << "the insert's count came without the rows after it";
        return;
    }
    const std::string refused = traceBatch(b, "select count(*) from lc_log", false, 1);
    EXPECT_EQ(refused.rfind("error{HY000 0 Another statement", 0), 0u) << refused;
    std::string all;
    for (int i = 1; i <= 30; ++i)
        all += std::to_string(i) + ",";
    EXPECT_EQ(readIds(a), all + "|end");
    SQLFreeStmt(a, SQL_CLOSE);
    EXPECT_EQ(traceBatch(a, "rollback tran", false, 1), "ok count -1\nend");
    EXPECT_EQ(traceBatch(b, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    // The same for a statement that took a session of its own for its
    // prepare, beside a's rows, before a's next text began the transaction.
    rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select 2");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    ASSERT_EQ(outcome(b, OdbcHandles::prepare(b, "select count(*) from lc_log")), "ok");
    SQLFreeStmt(a, SQL_CLOSE);
    rc = OdbcHandles::execDirect(a, "begin tran insert into lc_log values (1) select id, pad from lc_big");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    ASSERT_EQ(SQLMoreResults(a), SQL_SUCCESS);
    const std::string refusedPrepared = traceFrom(b, SQLExecute(b), 1);
    EXPECT_EQ(refusedPrepared.rfind("error{HY000 0 Another statement", 0), 0u) << refusedPrepared;
    EXPECT_EQ(readIds(a), all + "|end");
    SQLFreeStmt(a, SQL_CLOSE);
    EXPECT_EQ(traceBatch(a, "rollback tran", false, 1), "ok count -1\nend");
    EXPECT_EQ(traceFrom(b, SQLExecute(b), 1), "ok rows(0)\nend");
    // With a's text read whole and its transaction still open, b's next
    // execution goes on the connection's session, inside the transaction.
    rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select 2");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    ASSERT_EQ(outcome(b, OdbcHandles::prepare(b, "select count(*) from lc_log where n > 0")), "ok");
    SQLFreeStmt(a, SQL_CLOSE);
    EXPECT_EQ(traceBatch(a, "begin tran insert into lc_log values (1)", false, 1), "ok count 1\nend");
    EXPECT_EQ(traceFrom(b, SQLExecute(b), 1), "ok rows(1)\nend");
    EXPECT_EQ(traceBatch(a, "rollback tran", false, 1), "ok count -1\nend");
    EXPECT_EQ(traceFrom(b, SQLExecute(b), 1), "ok rows(0)\nend");
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
}

// A text cut by its time-out on the session b took beside a's unread reply
// (autocommit) leaves the transaction it began open on the server. That
// session goes back to the connection's pool when b closes: it is given
// back without the transaction, whose locks would otherwise hold every
// other session's statements (of this connection too, which wait holding
// the connection), and the next statement that takes the session starts
// outside any transaction.
inline void aCutTextLeavesNoTransactionOnTheSessionItTook(SQLHSTMT a, SQLHSTMT b, SQLHSTMT check)
{
    clearLog(check);
    SQLSetStmtAttrW(check, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
    const char* holder = "select id, pad from lc_big select count(*) from t";
    SQLRETURN rc = OdbcHandles::execDirect(a, holder);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    rc = OdbcHandles::execDirect(b, "begin tran insert into lc_log values (1) waitfor delay '00:00:03' rollback tran");
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HYT00") << outcome(b, rc);
    SQLFreeStmt(b, SQL_CLOSE);
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLFreeStmt(a, SQL_CLOSE);
    // The insert was never committed, and holds no lock.
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    // b takes the pooled session again beside a's rows.
    rc = OdbcHandles::execDirect(a, holder);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    EXPECT_EQ(traceBatch(b, "select @@trancount", false, 1), "ok rows(0)\nend");
    SQLFreeStmt(a, SQL_CLOSE);
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
}

// The same cut by a cancel from another thread, with b not closed yet: the
// transaction goes at the cut, so that a's next statement on the
// connection's session does not wait for its locks (holding the connection
// while b's close waits for it).
inline void aCancelledTextLeavesNoTransactionOnTheSessionItTook(SQLHSTMT a, SQLHSTMT b, SQLHSTMT check)
{
    clearLog(check);
    SQLSetStmtAttrW(check, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLRETURN rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select count(*) from t");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    // (b's first rows come before the wait: the statement holds results
    // when the cancel cuts the rest.)
    rc = OdbcHandles::execDirect(b, "begin tran insert into lc_log values (1) select id, pad from lc_big "
                                    "waitfor delay '00:00:03' rollback tran");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
    if (rc == SQL_NO_DATA || SQLMoreResults(b) != SQL_SUCCESS) {
        ADD_FAILURE() << "the insert's count came without the rows after it";
        return;
    }
    std::thread canceller([b] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SQLCancel(b);
    });
    rc = SQLMoreResults(b);
    canceller.join();
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HY008") << outcome(b, rc);
    SQLFreeStmt(a, SQL_CLOSE);
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    SQLFreeStmt(b, SQL_CLOSE);
    SQLSetStmtAttrW(check, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
}

// Under autocommit on the connection's session: a transaction the cancelled
// text itself began is rolled back at the cut (kept, it took the later
// autocommit statements into it, and the disconnect rolled them back
// unseen); one the application began in an earlier execution stays open
// for the application to end.
inline void aCancelledTextLeavesNoTransactionOfItsOwn(SQLHSTMT b, SQLHSTMT check)
{
    const auto cancelled = [b](const char* text) {
        std::thread canceller([b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            SQLCancel(b);
        });
        const SQLRETURN rc = OdbcHandles::execDirect(b, text);
        canceller.join();
        const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, b);
        SQLFreeStmt(b, SQL_CLOSE);
        return rc == SQL_ERROR ? state : "rc " + std::to_string(rc);
    };
    const SQLRETURN emptied = OdbcHandles::execDirect(check, "delete from lc_log");
    ASSERT_TRUE(SQL_SUCCEEDED(emptied) || emptied == SQL_NO_DATA) << outcome(check, emptied);
    SQLFreeStmt(check, SQL_CLOSE);
    EXPECT_EQ(cancelled("begin tran insert into lc_log values (1) waitfor delay '00:00:03' rollback tran"), "HY008");
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(0)\nend");
    EXPECT_EQ(traceBatch(check, "insert into lc_log values (2)", false, 1), "ok count 1\nend");
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(0)\nend");
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(1)\nend");
    // The same cut by the query time-out.
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
    const SQLRETURN timedOut =
        OdbcHandles::execDirect(b, "begin tran insert into lc_log values (4) waitfor delay '00:00:03' rollback tran");
    EXPECT_EQ(timedOut == SQL_ERROR ? OdbcHandles::state(SQL_HANDLE_STMT, b) : outcome(b, timedOut), "HYT00");
    SQLFreeStmt(b, SQL_CLOSE);
    SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(0)\nend");
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(1)\nend");
    // The application's own transaction, begun before the cut text.
    EXPECT_EQ(traceBatch(b, "begin tran", false, 1), "ok count -1\nend");
    EXPECT_EQ(cancelled("insert into lc_log values (3) waitfor delay '00:00:03'"), "HY008");
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(1)\nend");
    EXPECT_EQ(traceBatch(check, "rollback tran", false, 1), "ok count -1\nend");
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log", false, 1), "ok rows(1)\nend");
}

// Under manual commit the driver knows after a cut whether the server still
// has a transaction open, from the attention's acknowledgement: a text whose
// own rollback ran before the time-out cut it leaves none, so switching
// autocommit back on sends no commit (the server would answer 3902 and
// autocommit would stay off); an insert cut in the middle of the
// application's transaction leaves it open, and the commit stores the row.
inline void aCutUnderManualCommitLeavesTheTransactionAsTheServerHasIt(SQLHDBC dbc, SQLHSTMT b, SQLHSTMT check)
{
    clearLog(check);
    const auto autocommit = [dbc](SQLULEN on) {
        const SQLRETURN rc =
            SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), SQL_IS_UINTEGER);
        if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO)
        {
            std::string all = "rc " + std::to_string(rc);
            for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_DBC, dbc))
                all += " " + d.state + " " + std::to_string(d.native) + " " + d.message;
            return all;
        }
        return "rc " + std::to_string(rc);
    };
    const auto timedOut = [b](const char* text) {
        SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        const SQLRETURN rc = OdbcHandles::execDirect(b, text);
        const std::string state = rc == SQL_ERROR ? OdbcHandles::state(SQL_HANDLE_STMT, b) : outcome(b, rc);
        SQLFreeStmt(b, SQL_CLOSE);
        SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0);
        return state;
    };
    // The switch answers as it does after the same text read to its end.
    ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), "rc 0");
    EXPECT_EQ(traceBatch(b, "begin tran insert into lc_log values (1) rollback tran select 1", false, 1),
              "ok count 1\nok rows(1)\nend");
    SQLFreeStmt(b, SQL_CLOSE);
    const std::string uncut = autocommit(SQL_AUTOCOMMIT_ON);
    EXPECT_EQ(uncut.substr(0, 4), "rc 1") << uncut;
    ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), "rc 0");
    EXPECT_EQ(timedOut("begin tran insert into lc_log values (1) rollback tran waitfor delay '00:00:03'"), "HYT00");
    EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), uncut);
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(0)\nend");

    ASSERT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), "rc 0");
    EXPECT_EQ(timedOut("insert into lc_log values (2) waitfor delay '00:00:03'"), "HYT00");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << OdbcHandles::state(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), "rc 0");
    EXPECT_EQ(traceBatch(check, "select @@trancount", false, 1), "ok rows(0)\nend");
    EXPECT_EQ(traceBatch(check, "select count(*) from lc_log where n = 2", false, 1), "ok rows(1)\nend");
}

// The same where the attention's acknowledgement comes a while after the
// server stopped the text: the time-out's own cancel (or the asynchronous
// call's) reads it away with the rest of the reply, where the results read
// a prompt one themselves. The transaction the cut text began goes all the
// same: the next autocommit insert runs outside any transaction, and is
// there after the disconnect. One the application began before the cut
// text stays open (and goes with the disconnect).
enum class Cut { TIME_OUT, CANCEL, ASYNC_TIME_OUT, ASYNC_CANCEL, CLOSE_TIME_OUT };

struct LateAcknowledgementCase {
    const char* name;
    Cut cut;
    bool applicationsTransaction; // `begin tran` in an earlier execution
    const char* text;
    bool beside = false;   // on a session b took beside another statement's unread rows
    bool prepared = false; // prepared with a marker (1 bound), then executed
    // Autocommit switched off before the close (and on again after it): the
    // text ran under autocommit, so that its transaction is its own still.
    bool switchedOff = false;
};

inline void aTextCutWithALateAcknowledgementLeavesNoTransactionOfItsOwn(
    const std::function<bool(OdbcHandles&)>& connect)
{
    const char* own = "begin tran insert into lc_log values (1) waitfor delay '00:00:05' rollback tran";
    const char* marked = "begin tran insert into lc_log values (?) waitfor delay '00:00:05' rollback tran";
    const LateAcknowledgementCase cases[] = {
        {"time-out", Cut::TIME_OUT, false, own},
        {"time-out, the application's transaction", Cut::TIME_OUT, true,
         "insert into lc_log values (1) waitfor delay '00:00:05'"},
        {"cancel", Cut::CANCEL, false, own},
        {"asynchronous time-out", Cut::ASYNC_TIME_OUT, false, own},
        {"asynchronous cancel", Cut::ASYNC_CANCEL, false, own},
        // (Rows of more than a packet: the first result comes before the wait.)
        {"close cut by the time-out", Cut::CLOSE_TIME_OUT, false,
         "begin tran insert into lc_log values (1) select id, pad from lc_big waitfor delay '00:00:05' rollback tran"},
        {"close cut by the time-out, autocommit off before it", Cut::CLOSE_TIME_OUT, false,
         "begin tran insert into lc_log values (1) select id, pad from lc_big waitfor delay '00:00:05' rollback tran",
         false, false, true},
        {"time-out on a session of its own", Cut::TIME_OUT, false, own, true},
        {"prepared, time-out", Cut::TIME_OUT, false, marked, false, true},
        {"prepared, cancel", Cut::CANCEL, false, marked, false, true},
    };
    for (const LateAcknowledgementCase& k : cases) {
        SCOPED_TRACE(k.name);
        {
            OdbcHandles h;
            ASSERT_TRUE(connect(h)) << h.error();
            SQLHSTMT b = h.newStatement();
            SQLHSTMT check = h.newStatement();
            clearLog(check);
            SQLHSTMT holder = h.newStatement();
            if (k.beside) {
                const SQLRETURN held = OdbcHandles::execDirect(holder, "select id, pad from lc_big select count(*) from t");
                ASSERT_TRUE(SQL_SUCCEEDED(held)) << outcome(holder, held);
                // (b's session goes back to the connection at each close; its
                // next text beside the holder takes it again.)
            }
            ASSERT_EQ(traceBatch(b, "exec sp_testserver 'fault', 'ack_delay_ms', 1500", false, 1), "ok count -1\nend");
            if (k.applicationsTransaction) {
                ASSERT_EQ(traceBatch(b, "begin tran", false, 1), "ok count -1\nend");
            }
            const bool cancel = k.cut == Cut::CANCEL || k.cut == Cut::ASYNC_CANCEL;
            const bool asynchronous = k.cut == Cut::ASYNC_TIME_OUT || k.cut == Cut::ASYNC_CANCEL;
            SQLSetStmtAttrW(b, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(cancel ? 0 : 1), 0);
            std::thread canceller;
            if (k.cut == Cut::CANCEL)
                canceller = std::thread([b] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    SQLCancel(b);
                });
            if (asynchronous)
                SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
            std::u16string text = odbcWide(k.text);
            SQLRETURN rc;
            if (k.cut == Cut::ASYNC_CANCEL) {
                // Cancelled between its polls: the cancel reads the reply
                // away up to the acknowledgement. The autocommit statement
                // below follows at once, before the function's next call
                // (which ends the cancelled execution; what it answers is
                // not looked at here).
                ASSERT_EQ(SQLExecDirectW(b, odbcWideArg(text), SQL_NTS), SQL_STILL_EXECUTING) << outcome(b, -1);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                rc = SQLCancel(b);
                EXPECT_EQ(rc, SQL_SUCCESS) << outcome(b, rc);
            } else if (k.prepared) {
                SQLINTEGER one = 1;
                SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
                rc = SQLPrepareW(b, odbcWideArg(text), SQL_NTS);
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
                rc = SQLExecute(b);
            } else {
                while ((rc = SQLExecDirectW(b, odbcWideArg(text), SQL_NTS)) == SQL_STILL_EXECUTING)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (canceller.joinable())
                canceller.join();
            if (k.cut == Cut::CLOSE_TIME_OUT) {
                ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
                const auto autocommit = [&h](SQLULEN on) {
                    return SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
                };
                if (k.switchedOff) {
                    EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
                }
                EXPECT_EQ(outcome(b, SQLFreeStmt(b, SQL_CLOSE)), "info{01000 0 The query time-out ended;}");
                if (k.switchedOff) {
                    EXPECT_EQ(autocommit(SQL_AUTOCOMMIT_ON), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
                }
            } else if (k.cut != Cut::ASYNC_CANCEL) {
                EXPECT_EQ(rc == SQL_ERROR ? OdbcHandles::state(SQL_HANDLE_STMT, b) : outcome(b, rc),
                          cancel ? "HY008" : "HYT00");
            }
            if (k.cut != Cut::ASYNC_CANCEL)
                SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
            // An autocommit statement, and the transactions it runs inside
            // (beside the holder, on a session of its own: b's session's
            // locks, while b is not closed yet, would hold it).
            SQLSetStmtAttrW(check, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0);
            SQLRETURN next = OdbcHandles::execDirect(check, "insert into lc_log values (2) select @@trancount");
            EXPECT_TRUE(SQL_SUCCEEDED(next)) << outcome(check, next);
            EXPECT_EQ(SQLMoreResults(check), SQL_SUCCESS) << outcome(check, next);
            EXPECT_EQ(readIds(check), k.applicationsTransaction ? "1,|end" : "0,|end");
            SQLFreeStmt(check, SQL_CLOSE);
            if (k.cut == Cut::ASYNC_CANCEL) {
                while (SQLExecDirectW(b, odbcWideArg(text), SQL_NTS) == SQL_STILL_EXECUTING)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                SQLSetStmtAttrW(b, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
            }
            SQLFreeStmt(b, SQL_CLOSE);
            SQLFreeStmt(b, SQL_RESET_PARAMS);
            SQLFreeStmt(holder, SQL_CLOSE);
            // The disconnect rolls back the application's transaction.
        }
        OdbcHandles after;
        ASSERT_TRUE(connect(after)) << after.error();
        SQLHSTMT s = after.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select n from lc_log order by n"))) << outcome(s, -1);
        EXPECT_EQ(readIds(s), k.applicationsTransaction ? "|end" : "2,|end");
    }
}

// SQLMoreResults on a cursor statement while another statement's text of
// several results holds the session: the cursor's end needs no request of
// its own there, and the other statement's reply is left whole.
inline void moreResultsOfACursorBesideAnotherReply(SQLHSTMT a, SQLHSTMT b)
{
    SQLRETURN rc = OdbcHandles::execDirect(a, "select id, v from t order by id");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << outcome(a, rc);
    const char* text = "update t set v = v where id = 3 select count(*) from t";
    rc = OdbcHandles::execDirect(b, text);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(b, rc);
    EXPECT_EQ(outcome(a, SQLMoreResults(a)), "end");
    EXPECT_EQ(traceFrom(b, SQLMoreResults(b), 1), "ok rows(3)\nend");
    SQLFreeStmt(a, SQL_CLOSE);
    SQLFreeStmt(b, SQL_CLOSE);
    EXPECT_EQ(traceBatch(a, "select count(*) from t", false, 1), "ok rows(3)\nend");
}

// ---------------------------------------------------------------------------
// A parameter array on a session of its own.

// Binds the sets 1, 2, 3 to b's one parameter, with their statuses and
// count processed.
struct BoundSets {
    SQLINTEGER values[3] = {1, 2, 3};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
    SQLHSTMT b;
    explicit BoundSets(SQLHSTMT s) : b(s)
    {
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
    }
    ~BoundSets()
    {
        SQLFreeStmt(b, SQL_CLOSE);
        SQLFreeStmt(b, SQL_RESET_PARAMS);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    }
    BoundSets(const BoundSets&) = delete;
    BoundSets& operator=(const BoundSets&) = delete;
    std::string statusText() const
    {
        return "statuses " + std::to_string(statuses[0]) + " " + std::to_string(statuses[1]) + " " +
               std::to_string(statuses[2]) + " processed " + std::to_string(processed);
    }
};

// How the application goes on from the first set's result set of an
// array: it reads every set (SQLMoreResults between), or closes there, or
// cancels there and reads on, or cancels from another thread the
// SQLMoreResults that runs the second set.
enum class SetsRead { ALL, FREE_STMT, CLOSE_CURSOR, CANCEL, CANCEL_RUNNING };

struct SetWalkCase {
    const char* sql;
    SetsRead how;
    const char* want; // what the application sees, the statuses and the sets processed
    // What the Driver Manager gives instead, where it takes the call upon
    // itself: a cancel between calls puts its statement back to before the
    // execution, so that its SQLMoreResults answers SQL_NO_DATA without
    // the driver, whose close then runs the sets after the first.
    const char* wantThroughManager = nullptr;
    int logged = 3; // the rows the sets insert into lc_log
    int setsAhead = 1; // the sets the execution runs (a failed first set and the next)
};

// Texts whose every set gives a result set (after a count, or alone); a set
// that fails (the second) among them. A close runs the sets after it all
// the same; an ODBC 3 application's cancel between calls changes nothing.
// Each set logs its value and gives it back; the second set raises an
// error first, or fails at its select.
inline constexpr const char* kLoggedSet = "declare @x int select @x = ? insert into lc_log values (@x) select @x";
inline constexpr const char* kSecondRaises =
    "declare @x int select @x = ? if @x = 2 raiserror 20001 'two' insert into lc_log values (@x) select @x";
inline constexpr const char* kSecondFails =
    "declare @x int select @x = ? insert into lc_log values (@x) select convert(int, substring('1x3', @x, 1))";

inline const SetWalkCase kSetWalkCases[] = {
    {kLoggedSet, SetsRead::ALL, "ok rows(1)\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3"},
    {kLoggedSet, SetsRead::FREE_STMT, "ok rows(1)\nclose ok\n|statuses 0 0 0 processed 3"},
    {kLoggedSet, SetsRead::CLOSE_CURSOR, "ok rows(1)\nclose ok\n|statuses 0 0 0 processed 3"},
    {kLoggedSet, SetsRead::CANCEL, "ok rows(1)\ncancel ok\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3",
     "ok rows(1)\ncancel ok\nend|statuses 0 0 0 processed 3"},
    {"insert into lc_log values (?) exec lc_rows 1", SetsRead::ALL,
     "ok rows(101)\nok rows(101)\nok rows(101)\nend|statuses 0 0 0 processed 3"},
    {"exec lc_logged ?", SetsRead::ALL, "ok rows(101)\nok rows(102)\nok rows(103)\nend|statuses 0 0 0 processed 3"},
    {"exec lc_logged ?", SetsRead::FREE_STMT, "ok rows(101)\nclose ok\n|statuses 0 0 0 processed 3"},
    {"{call lc_logged(?)}", SetsRead::ALL,
     "ok rows(101)\nok rows(102)\nok rows(103)\nend|statuses 0 0 0 processed 3"},
    {kSecondRaises, SetsRead::ALL,
     "ok rows(1)\ninfo{HY000 20001 two;} rows(2)\nok rows(3)\nend|statuses 0 5 0 processed 3"},
    {kSecondRaises, SetsRead::FREE_STMT, "ok rows(1)\nclose ok\n|statuses 0 5 0 processed 3"},
    {kSecondFails, SetsRead::ALL,
     "ok rows(1)\ninfo{HY000 249 Syntax error during expl;} rows(3)\nend|statuses 0 5 0 processed 3"},
    {kSecondFails, SetsRead::FREE_STMT, "ok rows(1)\nclose ok\n|statuses 0 5 0 processed 3"},
    // The first set fails, or the last.
    {"declare @x int select @x = ? insert into lc_log values (@x) select convert(int, substring('x23', @x, 1))",
     SetsRead::ALL,
     "info{HY000 249 Syntax error during expl;} rows(2)\nok rows(3)\nend|statuses 5 0 0 processed 3", nullptr, 3, 2},
    {"declare @x int select @x = ? insert into lc_log values (@x) select convert(int, substring('12x', @x, 1))",
     SetsRead::ALL,
     "ok rows(1)\nok rows(2)\nerror{HY000 249 Syntax error during expl;}\nend|statuses 0 0 5 processed 3"},
    // A cancel of the second set's run ends the execution there.
    {"declare @x int select @x = ? if @x = 2 waitfor delay '00:00:03' insert into lc_log values (@x) select @x",
     SetsRead::CANCEL_RUNNING,
     "ok rows(1)\nerror{HY008 0 Operation canceled;}\nend|statuses 0 5 7 processed 2", nullptr, 1},
    // A single SELECT: a server cursor a set on SelectMethod 0.
    {"select ?", SetsRead::ALL, "ok rows(1)\nok rows(2)\nok rows(3)\nend|statuses 0 0 0 processed 3", nullptr, 0},
    {"select ?", SetsRead::FREE_STMT, "ok rows(1)\nclose ok\n|statuses 0 0 0 processed 3", nullptr, 0},
};

// Runs the sets 1, 2, 3 over the text in b (already prepared when
// prepared), read as the case says, with what comes between the first set's
// result set and the rest: what the application saw, then the statuses and
// the sets processed.
inline std::string walkSets(SQLHSTMT b, const SetWalkCase& k, bool prepared,
                            const std::function<void()>& between = [] {})
{
    BoundSets sets(b);
    SQLRETURN rc = prepared ? SQLExecute(b) : OdbcHandles::execDirect(b, k.sql);
    // The first result set's rows.
    std::string out = outcome(b, rc);
    for (int guard = 0; SQL_SUCCEEDED(rc) && guard < 4; ++guard) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(b, &columns);
        if (columns > 0) {
            out += " " + resultsweep::readRows(b, columns, 1);
            break;
        }
        rc = SQLMoreResults(b);
        out += " " + outcome(b, rc);
    }
    out += "\n";
    between();
    switch (k.how) {
    case SetsRead::ALL:
        out += traceFrom(b, SQLMoreResults(b), 1);
        break;
    case SetsRead::CANCEL:
        rc = SQLCancel(b);
        out += "cancel " + outcome(b, rc) + "\n" + traceFrom(b, SQLMoreResults(b), 1);
        break;
    case SetsRead::CANCEL_RUNNING: {
        std::thread canceller([b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            SQLCancel(b);
        });
        rc = SQLMoreResults(b);
        canceller.join();
        out += traceFrom(b, rc, 1);
        break;
    }
    default:
        rc = k.how == SetsRead::FREE_STMT ? SQLFreeStmt(b, SQL_CLOSE) : SQLCloseCursor(b);
        out += "close " + outcome(b, rc) + "\n";
        break;
    }
    return out + "|" + sets.statusText();
}

// Statement b took a session of its own beside a's unread rows (at a
// prepare). Once a's next text has begun a transaction on the connection's
// session and left its rows unread, b's parameter array is refused before
// any set runs (it would run outside that transaction). Begun before that
// transaction, the array's first set runs on b's own session, committed
// there. a's text then begins a transaction while b stands at that set's
// result set: once a has read its rows, the connection's session is free,
// and b's later sets run there, inside a's transaction, whatever way the
// application goes from set to set: the same results, statuses and count of
// sets as run alone, and a's rollback takes the later sets' rows along.
// While a's rows are unread, the later sets are refused with a's
// transaction's record (the close says sets were left unrun): none runs
// outside the transaction.
inline void arraysStayOnTheSessionTheyTook(SQLHSTMT a, SQLHSTMT b, bool prepared, bool throughManager)
{
    const std::string allIds = allBigIds();
    // (Two selects: a text that holds the wire on every SelectMethod.)
    auto holdTheWire = [&](const char* sql) {
        SQLRETURN rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select 2");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
        rc = OdbcHandles::prepare(b, prepared ? sql : "select 1");
        ASSERT_EQ(outcome(b, rc), "ok") << sql;
    };
    auto beginTransaction = [a] {
        SQLFreeStmt(a, SQL_CLOSE);
        const SQLRETURN rc =
            OdbcHandles::execDirect(a, "begin tran insert into lc_tv values (9, 'x') select id, pad from lc_big");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
    };
    auto readTheRows = [&](const std::string& where) {
        if (SQLMoreResults(a) != SQL_SUCCESS)
            ADD_FAILURE() << "a's rows did not come after its insert's count: " << where;
        EXPECT_EQ(readIds(a), allIds) << where;
        SQLFreeStmt(a, SQL_CLOSE);
    };
    auto endTransaction = [&](const std::string& where) {
        EXPECT_EQ(traceBatch(a, "select @@trancount", false, 1), "ok rows(1)\nend") << where;
        EXPECT_EQ(traceBatch(a, "rollback tran", false, 1), "ok count -1\nend") << where;
        EXPECT_EQ(traceBatch(b, "select count(*) from lc_tv where id = 9", false, 1), "ok rows(0)\nend") << where;
        EXPECT_EQ(traceBatch(b, "select @@trancount", false, 1), "ok rows(0)\nend") << where;
    };
    {
        clearLog(b);
        holdTheWire(kLoggedSet);
        beginTransaction();
        {
            BoundSets sets(b);
            const SQLRETURN rc = prepared ? SQLExecute(b) : OdbcHandles::execDirect(b, kLoggedSet);
            EXPECT_EQ(rc, SQL_ERROR);
            const std::vector<OdbcDiag> records = OdbcHandles::diagnostics(SQL_HANDLE_STMT, b);
            EXPECT_FALSE(records.empty());
            for (const OdbcDiag& d : records)
                EXPECT_NE(d.message.find("Another statement"), std::string::npos) << d.message;
            for (SQLUSMALLINT status : sets.statuses)
                EXPECT_NE(status, SQL_PARAM_SUCCESS) << sets.statusText();
        }
        readTheRows("refused");
        endTransaction("refused");
        EXPECT_EQ(traceBatch(b, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    }
    for (const SetWalkCase& k : kSetWalkCases) {
        const std::string where = std::string(k.sql) + " read " + std::to_string(static_cast<int>(k.how));
        const char* want = throughManager && k.wantThroughManager != nullptr ? k.wantThroughManager : k.want;
        clearLog(b);
        if (prepared) {
            ASSERT_EQ(outcome(b, OdbcHandles::prepare(b, k.sql)), "ok") << where;
        }
        EXPECT_EQ(walkSets(b, k, prepared), want) << where << " alone";
        EXPECT_EQ(traceBatch(b, "select count(*) from lc_log", false, 1),
                  "ok rows(" + std::to_string(k.logged) + ")\nend")
            << where << " alone";
        clearLog(b);
        holdTheWire(k.sql);
        EXPECT_EQ(walkSets(b, k, prepared,
                           [&] {
                               beginTransaction();
                               readTheRows(where);
                           }),
                  want)
            << where;
        endTransaction(where);
        // Only the rows of the sets that ran before the transaction stay.
        EXPECT_EQ(traceBatch(b, "select count(*) from lc_log", false, 1),
                  "ok rows(" + std::to_string(std::min(k.logged, k.setsAhead)) + ")\nend")
            << where;
    }
    // a's rows unread: each later set is refused (SQL_PARAM_ERROR, with its
    // record), SQLMoreResults failing, a close warning that sets were left
    // unrun.
    for (SetsRead how : {SetsRead::ALL, SetsRead::FREE_STMT}) {
        const SetWalkCase k{kLoggedSet, how, nullptr};
        const std::string where = "refused at the second set, read " + std::to_string(static_cast<int>(how));
        clearLog(b);
        holdTheWire(k.sql);
        EXPECT_EQ(walkSets(b, k, prepared, beginTransaction),
                  how == SetsRead::ALL
                      ? "ok rows(1)\nerror{HY000 0 Another statement of the;HY000 0 Another statement of "
                        "the;}\nend|statuses 0 5 5 processed 3"
                      : "ok rows(1)\nclose info{01000 0 The close could not run ;}\n|statuses 0 5 5 processed 3")
            << where;
        readTheRows(where);
        endTransaction(where);
        EXPECT_EQ(traceBatch(b, "select count(*) from lc_log", false, 1), "ok rows(1)\nend") << where;
    }
}

// A prepare refused while another statement holds results (manual commit)
// leaves nothing prepared: SQLExecute answers HY010 and runs nothing. Nor
// does it leave anything of its text behind: the next text executed directly
// on the handle (one with no parameter, closed before or not) runs as
// itself. The refused text's parameter count once stayed, and a text with
// no marker answered 07002 "Parameter 1 is not bound".
inline void aRefusedPrepareLeavesNothingBehind(SQLHDBC c, SQLHSTMT a, SQLHSTMT b)
{
    auto setAutocommit = [c](SQLULEN on) {
        EXPECT_EQ(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_DBC, c);
    };
    clearLog(a);
    for (bool closed : {false, true}) {
        const std::string where = closed ? "closed after the refusal" : "not closed";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, "select id, pad from lc_big select count(*) from t")));
        setAutocommit(SQL_AUTOCOMMIT_OFF);
        SQLINTEGER values[3] = {1, 2, 3};
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
        const SQLRETURN rc = OdbcHandles::prepare(b, "insert into lc_log values (?) insert into lc_log values (5)");
        EXPECT_EQ(rc, SQL_ERROR) << OdbcHandles::states(SQL_HANDLE_STMT, b);
        SQLFreeStmt(a, SQL_CLOSE);
        EXPECT_EQ(SQLExecute(b), SQL_ERROR) << where;
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, b), "HY010") << where;
        if (closed) {
            EXPECT_EQ(SQLFreeStmt(b, SQL_CLOSE), SQL_SUCCESS) << where;
        }
        SQLFreeStmt(b, SQL_RESET_PARAMS);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        EXPECT_EQ(traceBatch(b, "insert into lc_log values (6)", false, 1), "ok count 1\nend") << where;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS);
        setAutocommit(SQL_AUTOCOMMIT_ON);
        EXPECT_EQ(traceBatch(a, "select count(*), sum(n) from lc_log", false, 1), "ok rows(1,6)\nend") << where;
        clearLog(a);
    }
}

// Parameter arrays and manual commit. Beside another statement's unread
// reply an array is refused before any set runs. An array on the
// connection's session stopped at its first set's result set runs its
// other sets inside the application's transaction, another statement being
// refused meanwhile. An array begun under autocommit on a session of its
// own, stopped there while the application switches autocommit off, runs
// its other sets where the first ran, committed as the first was: every set
// runs, none is refused or runs in a transaction the first is not part of.
inline void arraysUnderManualCommit(SQLHDBC c, SQLHSTMT a, SQLHSTMT b, bool prepared)
{
    const char* sql = kLoggedSet;
    const std::string everySet = "ok rows(1)\nok rows(2)\nok rows(3)\nend";
    auto setAutocommit = [c](SQLULEN on) {
        const SQLRETURN rc = SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_DBC, c);
    };
    auto run = [&](BoundSets&) { return prepared ? SQLExecute(b) : OdbcHandles::execDirect(b, sql); };
    clearLog(b);
    setAutocommit(SQL_AUTOCOMMIT_OFF);
    {
        // Refused before any set runs (a prepare is refused already).
        SQLRETURN rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select 2");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
        BoundSets sets(b);
        rc = prepared ? OdbcHandles::prepare(b, sql) : run(sets);
        EXPECT_EQ(outcome(b, rc).rfind("error{HY000 0 Another statement", 0), 0u) << outcome(b, rc);
        EXPECT_EQ(sets.processed, 0u);
        SQLFreeStmt(a, SQL_CLOSE);
        EXPECT_EQ(traceBatch(a, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    }
    {
        // On the connection's session, inside the transaction.
        if (prepared) {
            ASSERT_EQ(outcome(b, OdbcHandles::prepare(b, sql)), "ok");
        }
        BoundSets sets(b);
        const SQLRETURN rc = run(sets);
        EXPECT_EQ(traceBatch(a, "select 5", false, 1).rfind("error{HY000 0 Another statement", 0), 0u);
        const std::string got = traceFrom(b, rc, 1);
        EXPECT_EQ(got + "|" + sets.statusText(), everySet + "|statuses 0 0 0 processed 3");
        EXPECT_EQ(traceBatch(a, "select count(*) from lc_log", false, 1), "ok rows(3)\nend");
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_EQ(traceBatch(a, "select count(*) from lc_log", false, 1), "ok rows(0)\nend");
    }
    setAutocommit(SQL_AUTOCOMMIT_ON);
    {
        // Begun under autocommit on a session of its own, autocommit off
        // before its second set.
        SQLRETURN rc = OdbcHandles::execDirect(a, "select id, pad from lc_big select 2");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
        if (prepared) {
            ASSERT_EQ(outcome(b, OdbcHandles::prepare(b, sql)), "ok");
        }
        BoundSets sets(b);
        rc = run(sets);
        ASSERT_EQ(outcome(b, rc), "ok");
        std::string got = "ok " + resultsweep::readRows(b, 1, 1) + "\n";
        setAutocommit(SQL_AUTOCOMMIT_OFF);
        got += traceFrom(b, SQLMoreResults(b), 1);
        EXPECT_EQ(got + "|" + sets.statusText(), everySet + "|statuses 0 0 0 processed 3");
        std::string allIds;
        for (int i = 1; i <= 30; ++i)
            allIds += std::to_string(i) + ",";
        EXPECT_EQ(readIds(a), allIds + "|end");
        SQLFreeStmt(a, SQL_CLOSE);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
        EXPECT_EQ(traceBatch(a, "select count(*) from lc_log", false, 1), "ok rows(3)\nend");
    }
    setAutocommit(SQL_AUTOCOMMIT_ON);
}

// A prepared SELECT without markers runs at its describe, and its execution
// takes that reply. Whatever the application does on the connection in
// between (a change of a connection attribute, another statement's text, a
// close or a new prepare on the statement itself), the execution gives what
// the text gives alone, and afterwards nothing holds the connection: another
// transaction go. The records of the text's run (its first statement
// failed before the result that follows) come with its execution, as alone:
// they once stayed with the describe, and the execution answered
// SQL_SUCCESS without them. A text that fails whole fails at its describe,
// and its execution runs it again.
struct DescribedText {
    const char* sql;
    SQLSMALLINT columns; // -1: the describe fails with the text's error
};

inline void aDescribedTextAcrossConnectionCalls(SQLHDBC c, SQLHSTMT s, SQLHSTMT other, const DescribedText& d);

inline void aDescribedSelectAcrossConnectionCalls(SQLHDBC c, SQLHSTMT s, SQLHSTMT other)
{
    for (const DescribedText& d : {DescribedText{"select id, v from t order by id", 2},
                                   DescribedText{"select id, convert(int, s) from lc_tv where id = 2 select 1", 1},
                                   DescribedText{"select id, convert(int, s) from lc_tv where id = 2", -1},
                                   DescribedText{"select id from t where id = 1 print 'ahead'", 1}})
        aDescribedTextAcrossConnectionCalls(c, s, other, d);
}

inline void aDescribedTextAcrossConnectionCalls(SQLHDBC c, SQLHSTMT s, SQLHSTMT other, const DescribedText& d)
{
    const char* sql = d.sql;
    auto setAttr = [c](SQLINTEGER attribute, SQLULEN value) {
        return SQLSetConnectAttrW(c, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    };
    struct Between {
        const char* name;
        std::function<SQLRETURN()> call;
    };
    const Between cases[] = {
        {"nothing", [] { return SQLRETURN{SQL_SUCCESS}; }},
        {"autocommit off", [&] { return setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF); }},
        {"isolation", [&] { return setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE); }},
        {"current catalog",
         [c] {
             std::u16string name = odbcWide("master");
             return SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS);
         }},
        {"another statement's text",
         [other] {
             const SQLRETURN rc = OdbcHandles::execDirect(other, "select 5");
             if (SQL_SUCCEEDED(rc))
                 SQLFreeStmt(other, SQL_CLOSE);
             return rc;
         }},
        {"close", [s] { return SQLFreeStmt(s, SQL_CLOSE); }},
        {"the text prepared again", [s, sql] { return OdbcHandles::prepare(s, sql); }},
    };
    const std::string alone = traceBatch(s, sql, true, 1);
    if (std::string(sql) == "select id, v from t order by id") {
        ASSERT_EQ(alone, "ok rows(1,10;2,20;3,30)\nend");
    }
    for (const Between& k : cases) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(OdbcHandles::prepare(s, sql), SQL_SUCCESS) << k.name << ": " << outcome(s, SQL_ERROR);
        SQLSMALLINT columns = 0;
        const SQLRETURN described = SQLNumResultCols(s, &columns);
        if (d.columns < 0) {
            EXPECT_EQ(outcome(s, described), "error{HY000 249 Syntax error during expl;}") << k.name;
        } else {
            EXPECT_EQ(outcome(s, described), "ok") << k.name;
            EXPECT_EQ(columns, d.columns) << k.name;
        }
        // The call may be refused while the described reply holds the
        // session, with its record; it changes nothing then.
        const SQLRETURN rc = k.call();
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || OdbcHandles::states(SQL_HANDLE_DBC, c) +
                                             OdbcHandles::states(SQL_HANDLE_STMT, other) +
                                             OdbcHandles::states(SQL_HANDLE_STMT, s) !=
                                         "")
            << k.name;
        EXPECT_EQ(traceFrom(s, SQLExecute(s), 1), alone) << k.name;
        EXPECT_EQ(traceBatch(other, "select 5", false, 1), "ok rows(5)\nend") << k.name;
        std::u16string name = odbcWide("master");
        EXPECT_EQ(SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS), SQL_SUCCESS)
            << k.name << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT), SQL_SUCCESS) << k.name;
        EXPECT_TRUE(SQL_SUCCEEDED(setAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) << k.name;
        EXPECT_TRUE(SQL_SUCCEEDED(setAttr(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED))) << k.name;
        SQLFreeStmt(s, SQL_CLOSE);
    }
}

// A prepared text's unread results end when the statement takes a new text
// (executed directly or prepared) or runs its own again, in manual-commit
// mode too: the new execution's transaction begins on a free session, and
// nothing of the old results stays. The old text's first statement is a
// count, so that the rest of its reply is pending (no cursor) on both paths.
// (Its own text run again once found the session held by its own rest, and
// was refused as if another statement held it.)
inline void aNewTextAfterAPreparedTextsUnreadResults(SQLHDBC c, SQLHSTMT s)
{
    const char* old = "insert into lc_log values (1) select id from t order by id";
    enum Next { DIRECT, PREPARED, AGAIN };
    for (Next next : {DIRECT, PREPARED, AGAIN}) {
        for (SQLULEN autocommit : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
            const std::string where = std::string(next == DIRECT ? "direct" : next == PREPARED ? "prepared" : "again") +
                                      " autocommit " + std::to_string(autocommit);
            ASSERT_EQ(OdbcHandles::prepare(s, old), SQL_SUCCESS) << where;
            SQLRETURN rc = SQLExecute(s);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(s, rc);
            EXPECT_TRUE(SQL_SUCCEEDED(
                SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0)))
                << where << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c);
            if (next == AGAIN)
                EXPECT_EQ(traceFrom(s, SQLExecute(s), 1), "ok count 1\nok rows(1;2;3)\nend") << where;
            else
                EXPECT_EQ(traceBatch(s, "select 9", next == PREPARED, 1), "ok rows(9)\nend") << where;
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS) << where;
            SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            SQLFreeStmt(s, SQL_CLOSE);
        }
    }
}

// A statement whose results the application closed (read or not; on the
// default path its cursor's close may go with the next request) holds no
// results: the current catalog changes.
inline void aClosedStatementHoldsNoResults(SQLHDBC c, SQLHSTMT s, bool prepared)
{
    for (int fetched : {0, 1, 3}) {
        SQLRETURN rc = runText(s, "select id, v from t order by id", prepared);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(s, rc);
        for (int i = 0; i < fetched; ++i)
            EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << fetched;
        EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << fetched;
        std::u16string name = odbcWide("master");
        EXPECT_EQ(SQLSetConnectAttrW(c, SQL_ATTR_CURRENT_CATALOG, name.data(), SQL_NTS), SQL_SUCCESS)
            << fetched << " rows fetched: " << OdbcHandles::states(SQL_HANDLE_DBC, c);
        EXPECT_EQ(traceBatch(s, "select count(*) from t", false, 1), "ok rows(3)\nend") << fetched;
    }
}

// What a statement describes: SQLNumResultCols, then each column (the
// first at least) by SQLDescribeCol and SQLColAttribute.
inline std::string describeAll(SQLHSTMT s)
{
    SQLSMALLINT columns = -1;
    SQLRETURN rc = SQLNumResultCols(s, &columns);
    std::string out = outcome(s, rc) + " " + std::to_string(SQL_SUCCEEDED(rc) ? columns : -1);
    for (SQLSMALLINT c = 1; c <= std::max<SQLSMALLINT>(SQL_SUCCEEDED(rc) ? columns : 0, 1); ++c) {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeColW(s, static_cast<SQLUSMALLINT>(c), name, 64, &length, &type, &size, &digits, &nullable);
        out += "; " + outcome(s, rc);
        if (SQL_SUCCEEDED(rc))
            out += " " + odbcNarrow(std::u16string(reinterpret_cast<const char16_t*>(name))) + " " +
                   std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(digits) + " " +
                   std::to_string(nullable);
        SQLWCHAR typeName[64] = {};
        SQLSMALLINT bytes = 0;
        SQLLEN octets = -1;
        rc = SQLColAttributeW(s, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &bytes,
                              nullptr);
        out += " / " + outcome(s, rc);
        if (SQL_SUCCEEDED(rc))
            out += " " + odbcNarrow(std::u16string(reinterpret_cast<const char16_t*>(typeName)));
        rc = SQLColAttributeW(s, static_cast<SQLUSMALLINT>(c), SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
        out += " " + outcome(s, rc) + " " + std::to_string(octets);
    }
    return out;
}

// A text of several results whose first result differs from a later one,
// closed at each point (before SQLMoreResults, after one, after all) by each
// way (SQLFreeStmt(SQL_CLOSE), SQLCloseCursor, an idle SQLCancel under the
// Driver Manager, an end of the transaction that reads the rest away), its
// execution synchronous or asynchronous: the statement is then described as
// the same text freshly prepared on a handle of its own (a text executed
// directly, as a handle without one), and its next execution gives what
// that one gives. A prepared text closed after SQLMoreResults once stayed
// described by the later result (the count of a SELECT INTO's table where
// the SELECT INTO itself gives no columns).
inline void aClosedTextIsDescribedAsAFreshOne(SQLHDBC c, SQLHSTMT s, bool prepared, bool throughManager)
{
    const char* texts[] = {
        "select id, v into #lc_into from t where id > 1 select count(*) from #lc_into drop table #lc_into",
        "insert into lc_log values (1) select id, v from t order by id",
        "select id from t order by id select v, id, 'x' from t where id = 2",
        "select id, v from t where id = 1 exec lc_rows 5",
        "select id, v from t where id > ? select count(*) from t",
        "exec lc_rows 3 select id, v from t where id = 2",
        "select id, v into #lc_into from t where id > ? select count(*) from #lc_into drop table #lc_into",
        "insert into lc_log values (?) select id from t order by id",
        "select ? select id, v from t where id = 3",
    };
    enum How { FREE_STMT, CLOSE_CURSOR, CANCEL, END_TRAN };
    const char* hows[] = {"SQLFreeStmt(SQL_CLOSE)", "SQLCloseCursor", "SQLCancel", "SQLEndTran"};
    auto poll = [](const std::function<SQLRETURN()>& call) {
        SQLRETURN rc;
        for (int guard = 0; (rc = call()) == SQL_STILL_EXECUTING && guard < 10000000; ++guard) {
        }
        return rc;
    };
    SQLINTEGER marker = 1;
    auto bindFor = [&marker](SQLHSTMT on, const char* sql) {
        SQLFreeStmt(on, SQL_RESET_PARAMS);
        if (std::string(sql).find('?') != std::string::npos)
            SQLBindParameter(on, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &marker, 0, nullptr);
    };
    for (const char* sql : texts) {
        // The fresh statement's description and results.
        SQLHSTMT fresh = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c, &fresh)));
        bindFor(fresh, sql);
        if (prepared) {
            ASSERT_EQ(OdbcHandles::prepare(fresh, sql), SQL_SUCCESS) << sql << ": " << outcome(fresh, SQL_ERROR);
        }
        const std::string described = describeAll(fresh);
        const std::string whole = traceBatch(fresh, sql, prepared, 1);
        SQLFreeHandle(SQL_HANDLE_STMT, fresh);
        const int results = static_cast<int>(std::count(whole.begin(), whole.end(), '\n'));
        for (bool async : {false, true}) {
            for (How how : {FREE_STMT, CLOSE_CURSOR, CANCEL, END_TRAN}) {
                // Called directly, an idle SQLCancel leaves the results.
                if (how == CANCEL && !throughManager)
                    continue;
                for (int moved = 0; moved <= results; ++moved) {
                    const std::string where = std::string(sql) + (async ? ", asynchronous" : "") + ", " +
                                              std::to_string(moved) + " SQLMoreResults, closed by " + hows[how];
                    bindFor(s, sql);
                    if (how == END_TRAN) {
                        ASSERT_EQ(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT,
                                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                                  SQL_SUCCESS)
                            << where;
                    }
                    std::u16string text = odbcWide(sql);
                    SQLRETURN rc = prepared ? SQLPrepareW(s, odbcWideArg(text), SQL_NTS) : SQL_SUCCESS;
                    ASSERT_EQ(rc, SQL_SUCCESS) << where << ": " << outcome(s, rc);
                    if (async)
                        SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
                    rc = poll([&] { return prepared ? SQLExecute(s) : SQLExecDirectW(s, odbcWideArg(text), SQL_NTS); });
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(s, rc);
                    for (int k = 0; k < moved; ++k) {
                        rc = poll([&] { return SQLMoreResults(s); });
                        EXPECT_EQ(rc, k + 1 < results ? SQL_SUCCESS : SQL_NO_DATA) << where << ": " << outcome(s, rc);
                    }
                    SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
                    // SQLCloseCursor closes a result set: over a count, or
                    // past the last result, there is none (24000), and the
                    // statement is closed as SQLFreeStmt does.
                    SQLSMALLINT columns = 0;
                    if (how == CLOSE_CURSOR && moved < results)
                        SQLNumResultCols(s, &columns);
                    switch (how) {
                    case FREE_STMT: rc = SQLFreeStmt(s, SQL_CLOSE); break;
                    case CLOSE_CURSOR: rc = SQLCloseCursor(s); break;
                    case CANCEL: rc = SQLCancel(s); break;
                    case END_TRAN: rc = SQLEndTran(SQL_HANDLE_DBC, c, SQL_COMMIT); break;
                    }
                    if (how == CLOSE_CURSOR && columns == 0) {
                        EXPECT_EQ(outcome(s, rc).substr(0, 12), "error{24000 ") << where;
                        rc = SQLFreeStmt(s, SQL_CLOSE);
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(s, rc);
                    } else if (how == END_TRAN) {
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c);
                    } else {
                        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << ": " << outcome(s, rc);
                    }
                    // Under SQL_CB_PRESERVE the Driver Manager keeps a text
                    // executed directly as executed, where the end read its
                    // rest away: the driver answers that it has no columns.
                    const std::string closed = describeAll(s);
                    EXPECT_TRUE(closed == described ||
                                (!prepared && how == END_TRAN && closed.rfind("ok 0; error{07005 ", 0) == 0))
                        << closed << "\nwhere a fresh statement has " << described << "\n" << where;
                    if (how == END_TRAN) {
                        EXPECT_EQ(SQLSetConnectAttrW(c, SQL_ATTR_AUTOCOMMIT,
                                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                                  SQL_SUCCESS)
                            << where << ": " << OdbcHandles::states(SQL_HANDLE_DBC, c);
                    }
                    const std::string again =
                        prepared ? traceFrom(s, SQLExecute(s), 1) : traceBatch(s, sql, false, 1);
                    EXPECT_EQ(again, whole) << where;
                }
            }
        }
    }
    SQLFreeStmt(s, SQL_RESET_PARAMS);
}

// A prepared query with a marker, run as a parameter array and closed, is
// described again by a query of its own while another statement's reply is
// unread: that query waits for the other reply (a session of its own, or
// refused with its record), and the other statement reads its rows whole.
inline void aDescribeBesideAnotherReply(SQLHSTMT a, SQLHSTMT b)
{
    std::string all;
    for (int i = 1; i <= 30; ++i)
        all += std::to_string(i) + ",";
    for (bool readWhole : {true, false}) {
        std::vector<SQLINTEGER> values = {7, 8, 9};
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLBindParameter(b, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values.data(), 0, nullptr);
        SQLRETURN rc = OdbcHandles::prepare(b, "select ?");
        if (SQL_SUCCEEDED(rc))
            rc = SQLExecute(b);
        for (int set = 0; SQL_SUCCEEDED(rc) && set < 3; ++set) {
            if (set > 0 && !SQL_SUCCEEDED(rc = SQLMoreResults(b)))
                break;
            while (SQL_SUCCEEDED(SQLFetch(b))) {
            }
            if (!readWhole)
                break;
        }
        if (readWhole) {
            EXPECT_EQ(SQLMoreResults(b), SQL_NO_DATA);
        }
        SQLFreeStmt(b, SQL_CLOSE);
        SQLSetStmtAttrW(b, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLFreeStmt(b, SQL_RESET_PARAMS);
        rc = OdbcHandles::execDirect(a, "select id, pad from lc_big order by id select 1");
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << outcome(a, rc);
        SQLSMALLINT columns = 0;
        rc = SQLNumResultCols(b, &columns);
        EXPECT_TRUE((SQL_SUCCEEDED(rc) && columns == 1) || (rc == SQL_ERROR && OdbcHandles::states(SQL_HANDLE_STMT, b) != ""))
            << rc << " " << columns;
        EXPECT_EQ(readIds(a), all + "|end") << (readWhole ? "every set read" : "the first set read");
        SQLFreeStmt(a, SQL_CLOSE);
        SQLFreeStmt(b, SQL_CLOSE);
    }
}

// ---------------------------------------------------------------------------
// A cancel from another thread whose attention cannot go.

// The process's TCP sockets, by descriptor.
inline std::set<int> tcpSockets()
{
    std::set<int> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat st {};
        int domain = 0;
        socklen_t size = sizeof domain;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_INET)
            out.insert(fd);
    }
    return out;
}

// Bytes of ours the peer has acknowledged on a TCP socket.
inline uint64_t bytesAcknowledged(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 ? info.tcpi_bytes_acked : 0;
}

// SQLCancel from another thread while a call waits for its reply on a link
// whose sending side is gone (the attention cannot be written): SQLCancel
// answers SQL_SUCCESS, as it cannot post a record on the statement, whose
// diagnostics belong to the call that runs. The server, whose client
// closed its side, drops the link without a reply: that call answers 08S01
// with its record, and so does the next request. (The Driver Manager's SQLCancel
// clears the statement's records while the call runs, so that through it the
// call's error may have none left: managerClears.)
inline void aCancelWhoseAttentionCannotGoLeavesTheFaultToTheCalls(const std::function<bool(OdbcHandles&)>& connect,
                                                                  bool managerClears = false)
{
    const std::set<int> before = tcpSockets();
    OdbcHandles h;
    ASSERT_TRUE(connect(h)) << h.error();
    std::vector<int> added;
    for (int fd : tcpSockets())
        if (before.count(fd) == 0)
            added.push_back(fd);
    ASSERT_EQ(added.size(), 1u) << "the connection's one link";
    const int link = added.front();
    SQLHSTMT x = h.newStatement();
    ASSERT_EQ(traceBatch(x, "exec sp_testserver 'fault', 'delay_ms', 3000", false, 1), "ok count -1\nend");
    const uint64_t sent = bytesAcknowledged(link);
    SQLRETURN rc = SQL_SUCCESS;
    std::thread running([&] { rc = OdbcHandles::execDirect(x, "select 1"); });
    // The request is out (the server has it) and the call waits for the
    // reply, which the server holds back.
    for (int i = 0; i < 10000 && bytesAcknowledged(link) == sent; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(bytesAcknowledged(link), sent) << "the request never went";
    ASSERT_EQ(shutdown(link, SHUT_WR), 0);
    const SQLRETURN cancelled = SQLCancel(x);
    running.join();
    EXPECT_EQ(codeOf(cancelled), "ok");
    const std::string call = outcome(x, rc);
    // The server drops a link whose client closed its side, with no reply:
    // the call meets the lost link and says so, with that record alone.
    EXPECT_TRUE(call == "error{08S01 0 The connection to the se;}" || (managerClears && call == "error")) << call;
    SQLFreeStmt(x, SQL_CLOSE);
    SQLHSTMT next = h.newStatement();
    rc = OdbcHandles::execDirect(next, "select 2");
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, next), "08S01") << outcome(next, rc);
}

} // namespace resultlife

