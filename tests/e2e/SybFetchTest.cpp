// Fetching through the unixODBC Driver Manager against the project's test
// server: moving on to the next result from a row left unread (not fetched,
// fetched but not read, read in part), server cursors fetching ArraySize
// rows a time, and the values of block fetches and
// SQLGetData being the same in every common C type, NULLs and the edges of
// each datatype included.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The server's command log, in the run's scratch folder (removed at exit).
std::string logPath()
{
    static const std::string path = testsupport::scratchPath("wdase-fetch", "server.log");
    return path;
}

// Lines of the server's log that start with prefix (after the session id).
std::vector<std::string> logLines(const std::string& prefix)
{
    return loggedCommands(logPath(), prefix);
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--log", logPath()});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybfetch", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
        // SELECTs through server cursors, seven rows a fetch.
        f->addDataSource("sybcursor", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 0", "ArraySize = 7"});
    });
    return *ini;
}

class SybFetch : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { openSuite("sybfetch"); }
};

// SQLMoreResults from a row that was announced but never fetched, fetched
// with no column read, or read up to its first column only: the rest of the
// result goes quietly and the next result reads whole.
TEST_F(SybFetch, MoreResultsFromAnUnreadRowGoesQuietlyToTheNextResult)
{
    ok("create table moreres (a int not null, b varchar(10) not null, c int not null)");
    ok("insert into moreres values (1, 'one', 10)\ninsert into moreres values (2, 'two', 20)");
    for (int reads = 0; reads < 3; ++reads) {
        SCOPED_TRACE(reads);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select a, b, c from moreres order by a\nselect 42, 'next'"))) << diagnostics();
        if (reads >= 1) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        }
        if (reads >= 2) {
            EXPECT_EQ(text(1), "1");
        }
        ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(diagnostics(), "");
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(1), "42");
        EXPECT_EQ(text(2), "next");
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
        // The connection stays in step: a plain query reads whole.
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select count(*) from moreres"))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(1), "2");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// The benchmark's shape and its edges, fetched in a block of bound columns
// (the int as SQL_C_SBIGINT and as SQL_C_SLONG, the rest as SQL_C_CHAR) and
// again with SQLGetData: both give the same texts, lengths and NULLs, and
// a buffer too small for a text still cuts with 01004. Decimal text has no
// leading zero before the point, and a zero is "0".
TEST_F(SybFetch, BlockFetchAndGetDataGiveTheSameValues)
{
    ok("create table shapes (k int not null, id int null, name varchar(20) null, amount numeric(18,2) null,"
       " at datetime null, fixed char(6) null, small smallint null, big bigint null, dec decimal(30,10) null)");
    struct Row {
        const char* values;
        int64_t id;
        const char* name;
        const char* amount;
        const char* at;
        const char* fixed;
        const char* small;
        const char* big;
        const char* dec;
    };
    const std::vector<Row> rows = {
        {"1, 0, 'a', 0, '1900-01-01 00:00:00.000', 'x', 0, 0, 0", 0, "a", "0", "1900-01-01 00:00:00.000", "x     ",
         "0", "0", "0"},
        {"2, 2147483647, 'twenty characters!!!', 9999999999999999.99, '9999-12-31 23:59:59.996', 'abcdef',"
         " 32767, 9223372036854775807, 12345678901234567890.0123456789",
         2147483647, "twenty characters!!!", "9999999999999999.99", "9999-12-31 23:59:59.996", "abcdef", "32767",
         "9223372036854775807", "12345678901234567890.0123456789"},
        {"3, -2147483648, 'e', -9999999999999999.99, '1753-01-01 00:00:00.003', 'e', -32768,"
         " -9223372036854775808, -0.0000000001",
         -2147483648LL, "e", "-9999999999999999.99", "1753-01-01 00:00:00.003", "e     ", "-32768",
         "-9223372036854775808", "-.0000000001"},
        {"4, -7, 'x y', -0.5, '2026-12-18 16:08:50.123', 'ab c', -1, -1, 1.5", -7, "x y", "-.50",
         "2026-12-18 16:08:50.123", "ab c  ", "-1", "-1", "1.5000000000"},
        {"5, 12, 'z', 0.01, '2001-02-03 04:05:06.500', 'q', 1, 1, -123.4560000001", 12, "z", ".01",
         "2001-02-03 04:05:06.500", "q     ", "1", "1", "-123.4560000001"},
        {"6, null, null, null, null, null, null, null, null", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr},
    };
    for (const Row& r : rows)
        ok("insert into shapes values (" + std::string(r.values) + ")");
    const std::string query = "select id, id, name, amount, at, fixed, small, big, dec from shapes order by k";
    constexpr SQLUSMALLINT kRows = 4;   // two rowsets, the second short
    constexpr SQLLEN kText = 48;
    int64_t ids[kRows];
    int32_t ids32[kRows];
    char texts[7][kRows][kText];
    SQLLEN ind[9][kRows];
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids, 0, ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_SLONG, ids32, 0, ind[1]), SQL_SUCCESS);
    for (SQLUSMALLINT c = 0; c < 7; ++c)
        ASSERT_EQ(SQLBindCol(stmt, c + 3, SQL_C_CHAR, texts[c], kText, ind[c + 2]), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(query))) << diagnostics();
    std::size_t at = 0;
    auto expectText = [](const char* want, const char* got, SQLLEN length) {
        if (want == nullptr) {
            EXPECT_EQ(length, SQL_NULL_DATA);
            return;
        }
        ASSERT_NE(length, SQL_NULL_DATA) << want;
        EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(want))) << want;
        EXPECT_STREQ(got, want);
    };
    for (;;) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
        for (SQLULEN i = 0; i < fetched; ++i, ++at) {
            SCOPED_TRACE("block row " + std::to_string(at));
            ASSERT_LT(at, rows.size());
            const Row& r = rows[at];
            if (r.name == nullptr) {
                EXPECT_EQ(ind[0][i], SQL_NULL_DATA);
                EXPECT_EQ(ind[1][i], SQL_NULL_DATA);
            } else {
                EXPECT_EQ(ind[0][i], 8);
                EXPECT_EQ(ids[i], r.id);
                EXPECT_EQ(ind[1][i], 4);
                EXPECT_EQ(ids32[i], static_cast<int32_t>(r.id));
            }
            const char* want[7] = {r.name, r.amount, r.at, r.fixed, r.small, r.big, r.dec};
            for (int c = 0; c < 7; ++c)
                expectText(want[c], texts[c][i], ind[c + 2][i]);
        }
    }
    EXPECT_EQ(at, rows.size());
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_UNBIND);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);

    // The same through SQLGetData, with a too-small buffer for one text.
    ASSERT_TRUE(SQL_SUCCEEDED(exec(query))) << diagnostics();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.values);
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        int64_t id = 99;
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, &id, 0, &length))) << diagnostics();
        if (r.name == nullptr) {
            EXPECT_EQ(length, SQL_NULL_DATA);
        } else {
            EXPECT_EQ(id, r.id);
        }
        const char* want[7] = {r.name, r.amount, r.at, r.fixed, r.small, r.big, r.dec};
        for (SQLUSMALLINT c = 0; c < 7; ++c) {
            char buffer[kText];
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, c + 3, SQL_C_CHAR, buffer, sizeof buffer, &length)))
                << diagnostics();
            expectText(want[c], buffer, length);
        }
    }
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec(query))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char small[6];
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 20);
    EXPECT_STREQ(small, "twent");
    EXPECT_NE(diagnostics().find("01004"), std::string::npos) << diagnostics();
}

// Under SelectMethod 0 a SELECT goes through a server cursor whose rows
// per fetch are set to ArraySize: 20 rows take three fetches of seven (and
// at most one more that finds the end), not one fetch a row.
TEST_F(SybFetch, ServerCursorsFetchArraySizeRowsAtATime)
{
    ok("create table cursorrows (n int not null)");
    std::string insert;
    for (int i = 1; i <= 20; ++i)
        insert += "insert into cursorrows values (" + std::to_string(i) + ")\n";
    ok(insert);
    OdbcHandles c;
    ASSERT_TRUE(c.openEnvironment()) << c.error();
    ASSERT_TRUE(c.connectDsn("sybcursor", "sa", "")) << c.error();
    SQLHSTMT s = c.newStatement();
    ASSERT_TRUE(s != SQL_NULL_HSTMT);
    const std::size_t fetchesBefore = logLines("CURFETCH").size();
    const std::size_t infosBefore = logLines("CURINFO").size();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select n from cursorrows order by n"))) << c.stmtState(s);
    std::string seen;
    int32_t n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &n, 0, &length), SQL_SUCCESS);
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS)
        seen += std::to_string(n) + ",";
    EXPECT_EQ(rc, SQL_NO_DATA) << c.stmtState(s);
    EXPECT_EQ(seen, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,");
    SQLFreeStmt(s, SQL_CLOSE);
    // The count goes with the declaration; the cursor read forward asks
    // for more rows a fetch later on (the next fetches take fewer trips),
    // and an answer shorter than its count ends the rows without a fetch
    // more: 7 rows, then 14 asked and 13 brought.
    const std::vector<std::string> infos = logLines("CURINFO");
    ASSERT_GT(infos.size(), infosBefore);
    EXPECT_NE(infos[infosBefore].find("command=1 status=0x0020 rows=7"), std::string::npos) << infos[infosBefore];
    const std::size_t fetches = logLines("CURFETCH").size() - fetchesBefore;
    EXPECT_GE(fetches, 2u);
    EXPECT_LE(fetches, 4u);
    c.close();
}

// A forward-only cursor read a rowset at a time fetches at least the rowset
// per round trip: a rowset of 10 over the 20 rows takes a fetch of ten and
// one of twenty that brings the other ten (a short answer ends the rows: at
// most one more fetch); a rowset under ArraySize keeps ArraySize rows a
// fetch. Every row comes once and in order either way.
TEST_F(SybFetch, ForwardOnlyCursorsFetchAtLeastTheRowsetAtATime)
{
    ok("create table rowsetrows (n int not null)");
    std::string insert;
    for (int i = 1; i <= 20; ++i)
        insert += "insert into rowsetrows values (" + std::to_string(i) + ")\n";
    ok(insert);
    struct Case {
        SQLULEN rowset;
        const char* rowsSent;
        std::size_t leastFetches, mostFetches;
    };
    for (const Case& k : {Case{10, "rows=10", 2, 3}, Case{5, "rows=7", 2, 4}}) {
        SCOPED_TRACE("rowset " + std::to_string(k.rowset));
        OdbcHandles c;
        ASSERT_TRUE(c.openEnvironment()) << c.error();
        ASSERT_TRUE(c.connectDsn("sybcursor", "sa", "")) << c.error();
        SQLHSTMT s = c.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        int32_t n[10] = {};
        SQLLEN length[10] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, n, 0, length), SQL_SUCCESS);
        const std::size_t fetchesBefore = logLines("CURFETCH").size();
        const std::size_t infosBefore = logLines("CURINFO").size();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select n from rowsetrows order by n")))
            << c.stmtState(s);
        std::string seen;
        SQLRETURN rc;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS)
            for (SQLULEN i = 0; i < fetched; ++i)
                seen += std::to_string(n[i]) + ",";
        EXPECT_EQ(rc, SQL_NO_DATA) << c.stmtState(s);
        EXPECT_EQ(seen, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,");
        SQLFreeStmt(s, SQL_CLOSE);
        const std::vector<std::string> infos = logLines("CURINFO");
        ASSERT_GT(infos.size(), infosBefore);
        EXPECT_NE(infos[infosBefore].find(std::string("command=1 status=0x0020 ") + k.rowsSent), std::string::npos)
            << infos[infosBefore];
        const std::size_t fetches = logLines("CURFETCH").size() - fetchesBefore;
        EXPECT_GE(fetches, k.leastFetches);
        EXPECT_LE(fetches, k.mostFetches);
        c.close();
    }
}

// Waits (a bounded while) until the server's log holds at least count lines
// that start with prefix; answers how many it holds.
std::size_t awaitLogLines(const std::string& prefix, std::size_t count)
{
    std::size_t n = 0;
    for (int i = 0; i < 200 && (n = logLines(prefix).size()) < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n;
}

// A read-only cursor read forward sends its next fetch as soon as a fetch
// answer is in, before the application asks for those rows: after the first
// row of a fetch of seven the server has the second fetch already. Other
// requests on the same connection meet that answer still on the wire at any
// point of the reading (a statement's SELECT, an INSERT, a commit of the
// transaction, a close of the cursor itself): the answer is kept apart,
// every row comes once and in order, the other statement reads its own
// result (and the server has its row), and a cursor closed midway leaks no
// row into the next statement.
TEST_F(SybFetch, ForwardCursorsFetchAheadAndKeepTheAnswerApart)
{
    ok("create table aheadrows (n int not null)");
    ok("create table aheadlog (k int not null)");
    std::string insert;
    std::string all;
    for (int i = 1; i <= 30; ++i) {
        insert += "insert into aheadrows values (" + std::to_string(i) + ")\n";
        all += std::to_string(i) + ",";
    }
    ok(insert);
    OdbcHandles c;
    ASSERT_TRUE(c.openEnvironment()) << c.error();
    ASSERT_TRUE(c.connectDsn("sybcursor", "sa", "")) << c.error();
    SQLHSTMT a = c.newStatement();
    SQLHSTMT b = c.newStatement();
    ASSERT_TRUE(a != SQL_NULL_HSTMT && b != SQL_NULL_HSTMT);
    int32_t n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLBindCol(a, 1, SQL_C_SLONG, &n, 0, &length), SQL_SUCCESS);
    const std::string query = "select n from aheadrows order by n";

    // The early fetch: seven rows a fetch, the second out after one row.
    const std::size_t before = logLines("CURFETCH").size();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, query))) << c.stmtState(a);
    ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << c.stmtState(a);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(awaitLogLines("CURFETCH", before + 2), before + 2);
    SQLFreeStmt(a, SQL_CLOSE);

    // Another statement's request at rows of every position in a fetch
    // (first, middle, last, first of the next): the rows stay whole.
    auto countOf = [&](const std::string& sql) {
        int32_t v = -1;
        SQLLEN l = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(b, sql))) << sql << ": " << c.stmtState(b);
        EXPECT_EQ(SQLFetch(b), SQL_SUCCESS) << sql << ": " << c.stmtState(b);
        EXPECT_EQ(SQLGetData(b, 1, SQL_C_SLONG, &v, 0, &l), SQL_SUCCESS) << c.stmtState(b);
        SQLFreeStmt(b, SQL_CLOSE);
        return v;
    };
    struct Case {
        const char* what;
        bool insert;
        bool commit; // in a transaction, committed there (the cursor stays)
    };
    for (const Case& k : {Case{"select", false, false}, Case{"insert", true, false}, Case{"commit", true, true}}) {
        SCOPED_TRACE(k.what);
        const SQLULEN autocommit = k.commit ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(autocommit), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, query))) << c.stmtState(a);
        std::string seen;
        SQLRETURN rc;
        while ((rc = SQLFetch(a)) == SQL_SUCCESS) {
            seen += std::to_string(n) + ",";
            if (n % 7 == 1 || n % 7 == 4 || n % 7 == 0) {
                if (k.insert) {
                    EXPECT_TRUE(SQL_SUCCEEDED(
                        OdbcHandles::execDirect(b, "insert into aheadlog values (" + std::to_string(n) + ")")))
                        << c.stmtState(b);
                    SQLFreeStmt(b, SQL_CLOSE);
                    if (k.commit) {
                        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT), SQL_SUCCESS)
                            << OdbcHandles::states(SQL_HANDLE_DBC, c.dbc);
                    }
                } else {
                    EXPECT_EQ(countOf("select count(*) from aheadrows where n <= " + std::to_string(n)), n);
                }
            }
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << c.stmtState(a);
        EXPECT_EQ(seen, all);
        SQLFreeStmt(a, SQL_CLOSE);
        SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
    // The server holds every row the other statement inserted meanwhile.
    EXPECT_EQ(countOf("select count(*) from aheadlog"), 26);
    EXPECT_EQ(countOf("select sum(k) from aheadlog"), 2 * (1 + 4 + 7 + 8 + 11 + 14 + 15 + 18 + 21 + 22 + 25 + 28 + 29));

    // Closed midway, with the next fetch out: the next statement on the
    // connection reads its own answer, and the cursor reads again from the
    // start.
    for (int stop : {3, 7, 8}) {
        SCOPED_TRACE("closed after row " + std::to_string(stop));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, query))) << c.stmtState(a);
        for (int i = 1; i <= stop; ++i) {
            ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << c.stmtState(a);
            EXPECT_EQ(n, i);
        }
        EXPECT_EQ(SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS) << c.stmtState(a);
        EXPECT_EQ(countOf("select max(n) from aheadrows"), 30);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, query))) << c.stmtState(a);
    std::string again;
    while (SQLFetch(a) == SQL_SUCCESS)
        again += std::to_string(n) + ",";
    EXPECT_EQ(again, all);
    SQLFreeStmt(a, SQL_CLOSE);
    c.close();
}

// Columns read in any order around a long text that spans packets: the
// values read before the text are still whole after it, and again after
// the columns behind it.
TEST_F(SybFetch, ColumnsReadAroundALongTextKeepTheirValues)
{
    ok("create table around (k int not null, name varchar(20) not null, body text null, tail int not null)");
    std::string body;
    for (int i = 0; body.size() < 12000; ++i)
        body += "line " + std::to_string(i) + ";";
    ok("insert into around values (1, 'first', '" + body + "', 11)");
    ok("insert into around values (2, 'second', null, 22)");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select k, name, body, tail from around order by k"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(2), "first");
    EXPECT_EQ(text(1), "1");
    // The text in pieces of 1000 bytes.
    std::string got;
    char piece[1001];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &length)) != SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
        got += piece;
    }
    EXPECT_EQ(got, body);
    EXPECT_EQ(text(4), "11");
    EXPECT_EQ(text(2), "first");
    EXPECT_EQ(text(1), "1");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(4), "22");
    EXPECT_EQ(text(3), "NULL");
    EXPECT_EQ(text(2), "second");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

} // namespace

namespace {

// One way of setting up a statement for the one-row-a-fetch read below.
struct OneRowSetup {
    const char* name;
    bool pointers;       // rows fetched and row status pointers set
    bool boundA;         // column 1 bound before the execution
    int afterFirstRow;   // 0 nothing, 1 bind column 1, 2 unbind, 3 bind column 1 through a shared ARD
    SQLULEN maxRows;
    SQLULEN cursorType;
    bool bookmark;       // a variable bookmark bound
    bool async;
};

// The statement left as it was before the set-up.
void resetOneRowStatement(SQLHSTMT s)
{
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(0), 0);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
    SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_OFF), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0);
}

} // namespace

// SQLFetch one row at a time over two results, the statement set up in
// every way that decides how a row is fetched: nothing bound (the quick
// way), the rows fetched and status pointers, a bound column, bindings made
// or dropped after the first row (directly, and through an application
// descriptor another statement shares), a row limit, a scrollable cursor, a
// bookmark, asynchronous calls. Each gives the same rows, statuses, counts,
// SQL_NO_DATA at the end of each result and the next result after it; a
// binding made between fetches is filled from the next row on and one
// dropped is no longer written.
TEST_F(SybFetch, OneRowFetchesGiveTheSameRowsHoweverTheStatementIsSetUp)
{
    ok("create table onerow (a int not null, b varchar(10) not null)");
    ok("insert into onerow values (1, 'one')\ninsert into onerow values (2, 'two')\n"
       "insert into onerow values (3, 'three')");
    const OneRowSetup setups[] = {
        {"nothing bound", false, false, 0, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"rows fetched and row status pointers", true, false, 0, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"column 1 bound", true, true, 0, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"column 1 bound after the first row", true, false, 1, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"columns unbound after the first row", true, true, 2, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"column 1 bound through a shared descriptor", true, false, 3, 0, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"two rows at most", true, false, 0, 2, SQL_CURSOR_FORWARD_ONLY, false, false},
        {"static cursor", true, false, 0, 0, SQL_CURSOR_STATIC, false, false},
        {"bookmark bound", true, false, 0, 0, SQL_CURSOR_STATIC, true, false},
        {"asynchronous", true, false, 0, 0, SQL_CURSOR_FORWARD_ONLY, false, true},
    };
    for (const OneRowSetup& setup : setups) {
        SCOPED_TRACE(setup.name);
        resetOneRowStatement(stmt);
        SQLULEN fetched = 99;
        SQLUSMALLINT status = 99;
        if (setup.pointers) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, &status, 0), SQL_SUCCESS);
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(setup.maxRows), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(setup.cursorType), 0)))
            << diagnostics();
        SQLINTEGER a = -1;
        SQLLEN aLength = 0;
        if (setup.boundA) {
            ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &aLength), SQL_SUCCESS) << diagnostics();
        }
        unsigned char bookmark[8] = {};
        SQLLEN bookmarkLength = 0;
        if (setup.bookmark) {
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0),
                      SQL_SUCCESS)
                << diagnostics();
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmarkLength), SQL_SUCCESS)
                << diagnostics();
        }
        // The shared case: an application descriptor of the statement's
        // own, bound by a second statement that uses it too.
        SQLHDESC shared = SQL_NULL_HDESC;
        SQLHSTMT other = SQL_NULL_HSTMT;
        if (setup.afterFirstRow == 3) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, &shared), SQL_SUCCESS);
            other = h.newStatement();
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS) << diagnostics();
            ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS) << diagnostics(other);
        }
        if (setup.async) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE,
                                                     reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)))
                << diagnostics();
        }
        auto finish = [&](auto call) {
            SQLRETURN rc = call();
            while (rc == SQL_STILL_EXECUTING) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rc = call();
            }
            return rc;
        };
        ASSERT_TRUE(SQL_SUCCEEDED(finish([&] {
            return OdbcHandles::execDirect(stmt, "select a, b from onerow order by a\nselect 42, 'next'");
        }))) << diagnostics();
        bool bound = setup.boundA;
        std::vector<std::string> seen;
        auto fetchAll = [&](int result) {
            for (int row = 1;; ++row) {
                fetched = 99;
                status = 99;
                a = -1;
                const SQLRETURN rc = finish([&] { return SQLFetch(stmt); });
                std::string line = std::to_string(result) + ":" + std::to_string(rc);
                if (setup.pointers)
                    line += " fetched " + std::to_string(fetched) +
                            (rc == SQL_SUCCESS ? " status " + std::to_string(status) : "");
                if (rc != SQL_SUCCESS) {
                    if (rc != SQL_NO_DATA)
                        line += " " + diagnostics();
                    seen.push_back(line);
                    return;
                }
                if (bound) {
                    line += " a " + std::to_string(a);
                    EXPECT_EQ(aLength, static_cast<SQLLEN>(sizeof a));
                } else {
                    line += " a " + text(1);
                    EXPECT_EQ(a, -1) << "a column no longer bound was written";
                }
                line += " b " + text(2);
                if (setup.bookmark) {
                    SQLLEN number = 0;
                    std::memcpy(&number, bookmark, sizeof number);
                    line += " bookmark " + std::to_string(number);
                }
                seen.push_back(line);
                if (result == 1 && row == 1 && setup.afterFirstRow != 0) {
                    SQLRETURN changed = SQL_ERROR;
                    if (setup.afterFirstRow == 1)
                        changed = SQLBindCol(stmt, 1, SQL_C_SLONG, &a, 0, &aLength);
                    else if (setup.afterFirstRow == 2)
                        changed = SQLFreeStmt(stmt, SQL_UNBIND);
                    else
                        changed = SQLBindCol(other, 1, SQL_C_SLONG, &a, 0, &aLength);
                    EXPECT_EQ(changed, SQL_SUCCESS) << diagnostics() << diagnostics(other);
                    bound = setup.afterFirstRow != 2;
                }
            }
        };
        fetchAll(1);
        ASSERT_EQ(finish([&] { return SQLMoreResults(stmt); }), SQL_SUCCESS) << diagnostics();
        fetchAll(2);
        EXPECT_EQ(finish([&] { return SQLMoreResults(stmt); }), SQL_NO_DATA) << diagnostics();

        const std::string f = setup.pointers ? " fetched 1 status 0" : "";
        const std::string end = setup.pointers ? ":100 fetched 0" : ":100";
        auto mark = [&](int n) { return setup.bookmark ? " bookmark " + std::to_string(n) : std::string(); };
        std::vector<std::string> want = {"1:0" + f + " a 1 b one" + mark(1), "1:0" + f + " a 2 b two" + mark(2)};
        if (setup.maxRows == 0)
            want.push_back("1:0" + f + " a 3 b three" + mark(3));
        want.push_back("1" + end);
        want.push_back("2:0" + f + " a 42 b next" + mark(1));
        want.push_back("2" + end);
        EXPECT_EQ(seen, want);
        SQLFreeStmt(stmt, SQL_CLOSE);
        if (other != SQL_NULL_HSTMT) {
            SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HDESC, 0);
            h.freeStatement(other);
            SQLFreeHandle(SQL_HANDLE_DESC, shared);
        }
    }
    resetOneRowStatement(stmt);
}
