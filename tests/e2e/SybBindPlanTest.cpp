// The block fetch's bind plan against the move without one: the same
// bindings and the same calls, once with the plan and once with
// SQL_ATTR_MAX_LENGTH set (which sends every column through the general
// transfer, no value here being long), must leave every byte of the bound
// arrays, the row statuses, the rows fetched, the return codes and the
// diagnostics (SQLSTATE, row and column numbers, texts) the same. Cases:
// column-wise and row-wise binding, bind offsets changed between fetches,
// separate indicator cells, NULLs, cuts (01004), overflow (22003) and
// conversions the plan does not specialise, one row a fetch with later
// columns read by SQLGetData, bindings, array size and bind type changed in
// the middle of a result, over a plain result and over a server cursor.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer({});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("plandirect", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
        f->addDataSource("plancursor", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 0", "ArraySize = 3"});
    });
    return *ini;
}

constexpr std::size_t kArena = 16384;
constexpr SQLUSMALLINT kMaxRows = 8;

// What one fetch run did, as text to compare.
struct FetchRun {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    std::vector<unsigned char> arena = std::vector<unsigned char>(kArena);
    SQLUSMALLINT status[kMaxRows] = {};
    SQLULEN fetched = 0;
    std::string log;

    unsigned char* at(std::size_t offset) { return arena.data() + offset; }
    SQLLEN* cell(std::size_t offset) { return reinterpret_cast<SQLLEN*>(arena.data() + offset); }

    void note(const std::string& s) { log += s + "\n"; }
    void diagnostics()
    {
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
            note("  " + d.state + " row " + std::to_string(d.row) + " col " + std::to_string(d.column) + " " +
                 std::to_string(d.native) + " " + d.message);
    }
    // One SQLFetch over a freshly scribbled arena; everything it left.
    SQLRETURN fetch()
    {
        std::memset(arena.data(), 0xCD, arena.size());
        std::memset(status, 0xEE, sizeof status);
        fetched = 777;
        const SQLRETURN rc = SQLFetch(stmt);
        note("fetch " + std::to_string(rc) + " rows " + std::to_string(fetched));
        diagnostics();
        std::string s = "  status";
        for (SQLUSMALLINT k = 0; k < kMaxRows; ++k)
            s += " " + std::to_string(status[k]);
        note(s);
        std::string hex;
        char b[3];
        for (std::size_t k = 0; k < arena.size(); ++k) {
            std::snprintf(b, sizeof b, "%02x", arena[k]);
            hex += b;
        }
        note("  " + hex);
        return rc;
    }
};

const char* const kQuery = "select i, s, b, v, c, n, d, t, sd from planvals order by k";

// A binding case: binds before the first fetch; between fetches may change
// what it likes (step counts the fetches done).
struct Case {
    const char* name;
    std::function<void(FetchRun&)> bind;
    std::function<void(FetchRun&, int step)> between;
};

void bindCol(FetchRun& r, SQLUSMALLINT column, SQLSMALLINT cType, std::size_t data, SQLLEN length, std::size_t cell)
{
    ASSERT_EQ(SQLBindCol(r.stmt, column, cType, r.at(data), length, r.cell(cell)), SQL_SUCCESS) << column;
}

void arraySize(FetchRun& r, SQLULEN n)
{
    ASSERT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
}

// Column-wise arrays: column c's data at 1024 * c, its cells at 12288 + 80 * c.
std::size_t dataOf(int c) { return 1024 * static_cast<std::size_t>(c); }
std::size_t cellsOf(int c) { return 12288 + 80 * static_cast<std::size_t>(c); }

std::vector<Case> cases()
{
    static SQLLEN offset = 0;
    return {
        {"every column in the plan's own forms",
         [](FetchRun& r) {
             arraySize(r, 4);
             bindCol(r, 1, SQL_C_SBIGINT, dataOf(0), 0, cellsOf(0));
             bindCol(r, 2, SQL_C_SLONG, dataOf(1), 0, cellsOf(1));
             bindCol(r, 3, SQL_C_SBIGINT, dataOf(2), 0, cellsOf(2));
             bindCol(r, 4, SQL_C_CHAR, dataOf(3), 40, cellsOf(3));
             bindCol(r, 5, SQL_C_CHAR, dataOf(4), 40, cellsOf(4));
             bindCol(r, 6, SQL_C_CHAR, dataOf(5), 40, cellsOf(5));
             bindCol(r, 7, SQL_C_CHAR, dataOf(6), 40, cellsOf(6));
             bindCol(r, 8, SQL_C_CHAR, dataOf(7), 40, cellsOf(7));
             bindCol(r, 9, SQL_C_TYPE_TIMESTAMP, dataOf(8), 0, cellsOf(8));
         },
         nullptr},
        {"cuts, overflow and forms left to the general conversion",
         [](FetchRun& r) {
             arraySize(r, 3);
             bindCol(r, 1, SQL_C_DOUBLE, dataOf(0), 0, cellsOf(0));
             bindCol(r, 3, SQL_C_SLONG, dataOf(2), 0, cellsOf(2));
             bindCol(r, 4, SQL_C_CHAR, dataOf(3), 8, cellsOf(3));
             bindCol(r, 5, SQL_C_WCHAR, dataOf(4), 40, cellsOf(4));
             bindCol(r, 6, SQL_C_CHAR, dataOf(5), 5, cellsOf(5));
             bindCol(r, 7, SQL_C_WCHAR, dataOf(6), 64, cellsOf(6));
             bindCol(r, 8, SQL_C_CHAR, dataOf(7), 20, cellsOf(7));
             bindCol(r, 9, SQL_C_WCHAR, dataOf(8), 64, cellsOf(8));
         },
         nullptr},
        {"row-wise with a bind offset that changes between fetches",
         [](FetchRun& r) {
             // Rows of 96 bytes: an int64, a 24-byte text, a 40-byte text,
             // a timestamp struct, then the four cells.
             arraySize(r, 4);
             ASSERT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(128), 0),
                       SQL_SUCCESS);
             offset = 128;
             ASSERT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
             bindCol(r, 1, SQL_C_SBIGINT, 0, 0, 96);
             bindCol(r, 4, SQL_C_CHAR, 8, 24, 104);
             bindCol(r, 6, SQL_C_CHAR, 32, 40, 112);
             bindCol(r, 9, SQL_C_TYPE_TIMESTAMP, 72, 0, 120);
         },
         [](FetchRun&, int step) { offset = step % 2 == 0 ? 0 : 128 * 3; }},
        {"separate indicator and length cells",
         [](FetchRun& r) {
             arraySize(r, 4);
             SQLHDESC ard = SQL_NULL_HDESC;
             ASSERT_EQ(SQLGetStmtAttr(r.stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
             bindCol(r, 1, SQL_C_SBIGINT, dataOf(0), 0, cellsOf(0));
             bindCol(r, 4, SQL_C_CHAR, dataOf(3), 40, cellsOf(3));
             bindCol(r, 8, SQL_C_CHAR, dataOf(7), 40, cellsOf(7));
             for (SQLSMALLINT c : {1, 4, 8}) {
                 ASSERT_EQ(SQLSetDescField(ard, c, SQL_DESC_INDICATOR_PTR, r.cell(11000 + 80 * c), 0),
                           SQL_SUCCESS);
             }
             // The application's indicators start as NULL marks.
             for (SQLSMALLINT c : {1, 4, 8})
                 for (int k = 0; k < 4; ++k)
                     r.cell(11000 + 80 * c)[k] = SQL_NULL_DATA;
         },
         nullptr},
        {"one row a fetch, its later columns read by SQLGetData",
         [](FetchRun& r) {
             arraySize(r, 1);
             bindCol(r, 1, SQL_C_SBIGINT, dataOf(0), 0, cellsOf(0));
             bindCol(r, 4, SQL_C_CHAR, dataOf(3), 40, cellsOf(3));
         },
         [](FetchRun& r, int) {
             // The row the last fetch made current, whichever way it came.
             for (SQLUSMALLINT c : {5, 7, 9}) {
                 char text[64] = {};
                 SQLLEN length = 0;
                 const SQLRETURN rc = SQLGetData(r.stmt, c, SQL_C_CHAR, text, sizeof text, &length);
                 r.note("  getdata " + std::to_string(c) + " " + std::to_string(rc) + " " + std::to_string(length) +
                        " " + (length > 0 ? text : ""));
             }
         }},
        {"bindings, array size and bind type changed in the middle",
         [](FetchRun& r) {
             arraySize(r, 2);
             bindCol(r, 1, SQL_C_SLONG, dataOf(0), 0, cellsOf(0));
             bindCol(r, 4, SQL_C_CHAR, dataOf(3), 40, cellsOf(3));
             bindCol(r, 7, SQL_C_CHAR, dataOf(6), 40, cellsOf(6));
         },
         [](FetchRun& r, int step) {
             if (step == 1) {
                 bindCol(r, 4, SQL_C_CHAR, dataOf(3), 4, cellsOf(3));
                 bindCol(r, 8, SQL_C_CHAR, dataOf(7), 40, cellsOf(7));
                 arraySize(r, 3);
             } else if (step == 2) {
                 bindCol(r, 1, SQL_C_SBIGINT, dataOf(0), 0, cellsOf(0));
                 ASSERT_EQ(SQLBindCol(r.stmt, 7, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
                 ASSERT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(200), 0),
                           SQL_SUCCESS);
             }
         }},
    };
}

class SybBindPlan : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override
    {
        checkSuite();
        if (HasFatalFailure())
            return;
        static bool made = false;
        if (!made) {
            makeTable();
            made = !HasFatalFailure();
        }
    }

    // The whole case on a data source, with or without the plan.
    std::string runCase(const Case& c, const char* dsn, bool general)
    {
        OdbcHandles h;
        EXPECT_TRUE(h.openEnvironment()) << h.error();
        EXPECT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
        FetchRun r;
        r.stmt = h.newStatement();
        EXPECT_TRUE(r.stmt != SQL_NULL_HSTMT);
        if (general) {
            EXPECT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(1 << 20), 0),
                      SQL_SUCCESS);
        }
        EXPECT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROW_STATUS_PTR, r.status, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetStmtAttr(r.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &r.fetched, 0), SQL_SUCCESS);
        c.bind(r);
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(r.stmt, kQuery)));
        for (int step = 0; step < 20; ++step) {
            if (step > 0 && c.between)
                c.between(r, step);
            if (r.fetch() == SQL_NO_DATA || step == 19)
                break;
        }
        SQLFreeStmt(r.stmt, SQL_CLOSE);
        h.close();
        return r.log;
    }

    static void makeTable()
    {
        OdbcHandles h;
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn("plandirect", "sa", "")) << h.error();
        SQLHSTMT s = h.newStatement();
        auto ok = [&](const std::string& sql) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << sql;
            SQLFreeStmt(s, SQL_CLOSE);
        };
        ok("create table planvals (k int not null, i int null, s smallint null, b bigint null, v varchar(30) null,"
           " c char(8) null, n numeric(18,2) null, d decimal(30,10) null, t datetime null, sd smalldatetime null)");
        const char* rows[] = {
            "1, 0, 0, 0, 'a', 'x', 0, 0, '1900-01-01 00:00:00.000', '1900-01-01 00:00'",
            "2, 2147483647, 32767, 9223372036854775807, 'abcdefghijklmnopqrstuvwxyz', 'abcdefgh',"
            " 9999999999999999.99, 12345678901234567890.0123456789, '9999-12-31 23:59:59.996', '2079-06-06 23:59'",
            "3, null, null, null, null, null, null, null, null, null",
            "4, -2147483648, -32768, -9223372036854775808, '', 'e', -0.5, -0.0000000001,"
            " '1753-01-01 00:00:00.003', '2001-02-03 04:05'",
            "5, -7, -1, 2147483647, 'x y', 'ab c', 0.01, 1.5, '2026-12-18 16:08:50.123', '2026-12-18 16:08'",
            "6, 12, 1, -2147483649, 'seven!!', null, -123.45, -123.4560000001, null, '1999-12-31 23:59'",
            "7, null, 5, 5, 'twenty-nine characters long!!', 'full ful', 12.34, 0, '2000-02-29 12:00:00.000', null",
        };
        for (const char* v : rows)
            ok(std::string("insert into planvals values (") + v + ")");
        h.close();
    }
};

TEST_F(SybBindPlan, ThePlanLeavesWhatTheGeneralMoveLeaves)
{
    for (const char* dsn : {"plandirect", "plancursor"}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(dsn) + ": " + c.name);
            const std::string planned = runCase(c, dsn, false);
            const std::string general = runCase(c, dsn, true);
            // The runs fetched the rows and met the cases' diagnostics.
            EXPECT_NE(planned.find("fetch 100 rows"), std::string::npos) << planned.substr(0, 400);
            EXPECT_EQ(planned, general);
        }
    }
}

// The case of cuts and overflows meets them: in the first rowset a cut
// datetime text (01004) leaves row 1 SQL_ROW_SUCCESS_WITH_INFO and a bigint
// beyond SQL_C_SLONG (22003) makes row 2 SQL_ROW_ERROR, each diagnostic
// with its row and column; row 3, all NULLs, stays SQL_ROW_SUCCESS: the
// error of the row before it is not its own.
TEST_F(SybBindPlan, CutsAndOverflowsKeepTheirRowsAndStatuses)
{
    const std::string log = runCase(cases()[1], "plandirect", false);
    const std::string first = log.substr(0, log.find("\nfetch", 1));
    EXPECT_NE(first.find("fetch 1 rows 3"), std::string::npos) << first;
    EXPECT_NE(first.find("01004 row 1 col 8"), std::string::npos) << first;
    EXPECT_NE(first.find("22003 row 2 col 3"), std::string::npos) << first;
    EXPECT_NE(first.find("status 6 5 0 "), std::string::npos) << first;
}

} // namespace

namespace {

// An indicator bound apart from the length (SQL_DESC_INDICATOR_PTR) holds
// SQL_NULL_DATA for a NULL and 0 for any other value, whatever it held
// before and whatever the C type: a NULL mark left from an earlier row
// would show a value as NULL.
TEST_F(SybBindPlan, ASeparateIndicatorIsClearedForEveryValue)
{
    struct Column {
        SQLUSMALLINT number;
        SQLSMALLINT cType;
        SQLLEN bufferLength;
    };
    const Column columns[] = {{1, SQL_C_SLONG, 0},     {3, SQL_C_SBIGINT, 0}, {4, SQL_C_CHAR, 40},
                              {6, SQL_C_CHAR, 40},     {7, SQL_C_CHAR, 40},   {8, SQL_C_TYPE_TIMESTAMP, 0},
                              {1, SQL_C_DOUBLE, 0},    {6, SQL_C_DOUBLE, 0},  {8, SQL_C_CHAR, 40},
                              {5, SQL_C_WCHAR, 40}};
    for (const char* dsn : {"plandirect", "plancursor"}) {
        for (bool general : {false, true}) {
            SCOPED_TRACE(std::string(dsn) + (general ? " general" : " planned"));
            OdbcHandles h;
            ASSERT_TRUE(h.openEnvironment()) << h.error();
            ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
            SQLHSTMT s = h.newStatement();
            if (general) {
                ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(1 << 20), 0),
                          SQL_SUCCESS);
            }
            // One column of the result at a time: each its own statement.
            for (const Column& c : columns) {
                SCOPED_TRACE("column " + std::to_string(c.number) + " as C type " + std::to_string(c.cType));
                unsigned char data[64] = {};
                SQLLEN length = 0;
                SQLLEN indicator = SQL_NULL_DATA;
                ASSERT_EQ(SQLBindCol(s, c.number, c.cType, data, c.bufferLength, &length), SQL_SUCCESS);
                SQLHDESC ard = SQL_NULL_HDESC;
                ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
                ASSERT_EQ(SQLSetDescField(ard, static_cast<SQLSMALLINT>(c.number), SQL_DESC_INDICATOR_PTR, &indicator,
                                          0),
                          SQL_SUCCESS);
                // Rows 1 (values), 3 (NULLs), 5 (values).
                ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
                    s, "select i, s, b, v, c, n, d, t, sd from planvals where k in (1, 3, 5) order by k")));
                for (const SQLLEN expected : {SQLLEN{0}, SQLLEN{SQL_NULL_DATA}, SQLLEN{0}}) {
                    const SQLRETURN rc = SQLFetch(s);
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::state(SQL_HANDLE_STMT, s);
                    EXPECT_EQ(indicator, expected);
                    if (expected == 0) {
                        EXPECT_GT(length, 0);
                    }
                    indicator = SQL_NULL_DATA;
                }
                SQLFreeStmt(s, SQL_CLOSE);
                SQLFreeStmt(s, SQL_UNBIND);
            }
            h.close();
        }
    }
}

} // namespace

namespace {

// Results of one column and of more than 64 (up to the server's 1,024) read
// by the plan leave what the general move leaves: every value, NULLs past
// column 64 and rows that run over several packets among them.
TEST_F(SybBindPlan, WideAndOneColumnResultsLeaveWhatTheGeneralMoveLeaves)
{
    constexpr int kRows = 5;
    for (const int columns : {1, 130, 1024}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::string table = "planwide" + std::to_string(columns);
        auto isInt = [](int k) { return k % 2 == 1; };
        {
            OdbcHandles h;
            ASSERT_TRUE(h.openEnvironment()) << h.error();
            ASSERT_TRUE(h.connectDsn("plandirect", "sa", "")) << h.error();
            SQLHSTMT s = h.newStatement();
            std::string shape;
            for (int k = 1; k <= columns; ++k)
                shape += (k > 1 ? ", c" : "c") + std::to_string(k) + (isInt(k) ? " int null" : " varchar(12) null");
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "create table " + table + " (" + shape + ")")));
            SQLFreeStmt(s, SQL_CLOSE);
            for (int row = 1; row <= kRows; ++row) {
                std::string values;
                for (int k = 1; k <= columns; ++k) {
                    // Row 3 is NULL past column 64; row 4 NULL in every other
                    // column; the rest values of their column and row.
                    const bool null = (row == 3 && k > 64) || (row == 4 && k % 3 == 0);
                    values += k > 1 ? ", " : "";
                    values += null     ? "null"
                              : isInt(k) ? std::to_string(row * 100000 + k)
                                         : "'r" + std::to_string(row) + "c" + std::to_string(k) + "'";
                }
                ASSERT_TRUE(SQL_SUCCEEDED(
                    OdbcHandles::execDirect(s, "insert into " + table + " values (" + values + ")")));
                SQLFreeStmt(s, SQL_CLOSE);
            }
            h.close();
        }
        auto dump = [&](const char* dsn, bool general) {
            OdbcHandles h;
            EXPECT_TRUE(h.openEnvironment()) << h.error();
            EXPECT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
            SQLHSTMT s = h.newStatement();
            if (general)
                SQLSetStmtAttr(s, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(1 << 20), 0);
            constexpr SQLULEN kRowset = 2;
            std::vector<SQLINTEGER> ints(static_cast<std::size_t>(columns) * kRowset);
            std::vector<char> texts(static_cast<std::size_t>(columns) * kRowset * 13);
            std::vector<SQLLEN> cells(static_cast<std::size_t>(columns) * kRowset);
            SQLULEN fetched = 0;
            SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
            SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
            for (int k = 1; k <= columns; ++k) {
                const std::size_t at = static_cast<std::size_t>(k - 1) * kRowset;
                if (isInt(k))
                    SQLBindCol(s, static_cast<SQLUSMALLINT>(k), SQL_C_SLONG, &ints[at], 0, &cells[at]);
                else
                    SQLBindCol(s, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR, &texts[at * 13], 13, &cells[at]);
            }
            std::string out;
            EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select * from " + table)));
            while (SQL_SUCCEEDED(SQLFetch(s))) {
                for (SQLULEN r = 0; r < fetched; ++r) {
                    for (int k = 1; k <= columns; ++k) {
                        const std::size_t at = static_cast<std::size_t>(k - 1) * kRowset + r;
                        out += cells[at] == SQL_NULL_DATA ? std::string("NULL")
                               : isInt(k)                 ? std::to_string(ints[at])
                                                          : std::string(&texts[at * 13]);
                        out += k < columns ? "|" : "\n";
                    }
                }
            }
            h.close();
            return out;
        };
        for (const char* dsn : {"plandirect", "plancursor"}) {
            SCOPED_TRACE(dsn);
            const std::string planned = dump(dsn, false);
            EXPECT_EQ(planned, dump(dsn, true));
            EXPECT_EQ(std::count(planned.begin(), planned.end(), '\n'), kRows);
            const std::string last = columns % 2 == 1 ? std::to_string(100000 + columns)
                                                      : "r1c" + std::to_string(columns);
            EXPECT_EQ(planned.substr(0, planned.find('\n')).substr(planned.find('\n') - last.size()), last);
            if (columns > 64) {
                const std::size_t third = planned.find('\n', planned.find('\n') + 1) + 1;
                const std::string row3 = planned.substr(third, planned.find('\n', third) - third);
                EXPECT_NE(row3.find("r3c64|NULL|NULL"), std::string::npos) << row3.substr(0, 800);
            }
        }
    }
}

} // namespace
