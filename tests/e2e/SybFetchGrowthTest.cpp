// A read-only cursor read forward asks for more rows a fetch as the read
// goes on (twice as many with each fetch sent ahead, up to 1,000 rows and
// 256 KB an answer), against the project's test server through the driver's
// own exports, the server's log counting the fetches and the counts set:
// the rows, their numbers, the rowsets' statuses and the row count are what
// a read at the first count gives; a grown answer cut by another
// statement's request, a cancel and a close behave as before; a cursor a
// positioned statement may name keeps its count.
#include "syb/stmt/SybStatement.h"
#include "tests/support/LoggedServerSuite.h"
#include "tests/support/ServerLog.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 5000;

// The text of row n of the wide table: 1,000 characters, one letter.
std::string wideText(int n)
{
    return std::string(1000, static_cast<char>('a' + n % 26));
}

class SybFetchGrowth : public LoggedServerSuite {
protected:
    static void SetUpTestSuite()
    {
        startLoggedServer("wdase-growth");
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(loggedString())) << h.error();
        SQLHSTMT s = h.newStatement();
        // 5,000 rows made from a table of ten digits.
        const char* sql[] = {
            "create table digits (d int not null)",
            "insert into digits values (0)\ninsert into digits values (1)\ninsert into digits values (2)\n"
            "insert into digits values (3)\ninsert into digits values (4)\ninsert into digits values (5)\n"
            "insert into digits values (6)\ninsert into digits values (7)\ninsert into digits values (8)\n"
            "insert into digits values (9)",
            "create table narrow (n int not null, m int null)",
            "insert into narrow select 1 + a.d + 10 * b.d + 100 * c.d + 1000 * e.d, "
            "a.d + 10 * b.d + 100 * c.d + 1000 * e.d from digits a, digits b, digits c, digits e "
            "where a.d + 10 * b.d + 100 * c.d + 1000 * e.d < 5000",
            "update narrow set m = null where n % 89 = 3",
            "create table wide (n int not null, v varchar(1000) not null)",
        };
        for (const char* text : sql)
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, text))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        std::string insert;
        for (int n = 1; n <= 1500; ++n) {
            insert += "insert into wide values (" + std::to_string(n) + ", '" + wideText(n) + "')\n";
            if (n % 250 == 0) {
                ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, insert)))
                    << OdbcHandles::states(SQL_HANDLE_STMT, s);
                insert.clear();
            }
        }
        h.close();
    }
    static void TearDownTestSuite() { stopLoggedServer(); }
    // The session's fetches and the row counts its CURINFOs set, from the
    // log (the session logged in with the application name app).
    static void counts(const std::string& app, std::size_t* fetches, std::vector<int>* rows)
    {
        *fetches = 0;
        rows->clear();
        static const std::regex setRows("^CURINFO .*command=1 .*rows=([0-9]+)");
        for (const std::string& line : sessionCommandLines(logPath(), app)) {
            std::smatch m;
            if (line.rfind("CURFETCH", 0) == 0)
                ++*fetches;
            else if (std::regex_search(line, m, setRows))
                rows->push_back(std::atoi(m[1].str().c_str()));
        }
    }
};

std::string joined(const std::vector<int>& v)
{
    std::string out;
    for (int x : v)
        out += std::to_string(x) + " ";
    return out;
}

// What a read of the narrow table gives, row by row: the number and both
// values of each row (its NULLs as "-"), SQL_ATTR_ROW_NUMBER, then the
// row count; by SQLFetch or by rowsets of seven with their statuses.
std::string readNarrow(SQLHSTMT s, bool rowsets)
{
    std::string out;
    SQLINTEGER n[7] = {}, m[7] = {};
    SQLLEN nl[7] = {}, ml[7] = {};
    SQLUSMALLINT status[7] = {};
    SQLULEN fetched = 0;
    const SQLULEN size = rowsets ? 7 : 1;
    EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, n, 0, nl), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(s, 2, SQL_C_SLONG, m, 0, ml), SQL_SUCCESS);
    EXPECT_EQ(OdbcHandles::execDirect(s, "select n, m from narrow order by n"), SQL_SUCCESS);
    SQLRETURN rc;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        SQLULEN number = 0;
        SQLGetStmtAttrW(s, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
        out += "#" + std::to_string(number) + "/" + std::to_string(fetched) + ":";
        for (SQLULEN i = 0; i < size; ++i)
            out += std::to_string(status[i]) + "," + std::to_string(n[i]) + "," +
                   (ml[i] == SQL_NULL_DATA ? std::string("-") : std::to_string(m[i])) + ";";
    }
    SQLLEN count = -2;
    SQLRowCount(s, &count);
    out += "end " + std::to_string(rc) + " count " + std::to_string(count);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtAttrW(s, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return out;
}

// The narrow table read whole, by SQLFetch and by rowsets of seven, gives
// the same rows, row numbers, statuses and row count on the default path as
// through language text (no cursor); the cursor's counts double from
// ArraySize to 1,000 (ArraySize 1 needs no count at the declaration), and the fetches fall to a few dozen where 50 rows a
// fetch take a hundred; an ArraySize of 1 grows too, one of 1,200 stays.
TEST_F(SybFetchGrowth, ALongReadGivesTheSameRowsInFewerFetches)
{
    Watchdog watchdog("the long reads", 120);
    struct Case {
        const char* more;
        const char* app;
        const char* counts;
        std::size_t mostFetches;
    };
    const Case cases[] = {
        {";SM=0", "grow50", "50 100 200 400 800 1000 ", 16},
        {";SM=0;AS=1", "grow1", "2 4 8 16 32 64 128 256 512 1000 ", 20},
        {";SM=0;AS=1200", "stay1200", "1200 ", 8},
    };
    for (bool rowsets : {false, true}) {
        OdbcHandles direct;
        ASSERT_TRUE(direct.driverConnect(loggedString(";SM=1"))) << direct.error();
        const std::string expected = readNarrow(direct.newStatement(), rowsets);
        ASSERT_NE(expected.find("0,5000,4999;"), std::string::npos) << expected.substr(0, 200);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.more) + (rowsets ? " rowsets" : " rows"));
            const std::string app = std::string(k.app) + (rowsets ? "r" : "f");
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(loggedString(std::string(k.more) + ";APP=" + app))) << h.error();
            EXPECT_EQ(readNarrow(h.newStatement(), rowsets), expected);
            std::size_t fetches = 0;
            std::vector<int> rows;
            counts(app, &fetches, &rows);
            // The counts that repeat after the bound are the same bound.
            std::vector<int> distinct;
            for (int r : rows)
                if (distinct.empty() || distinct.back() != r)
                    distinct.push_back(r);
            // Rowsets of seven start the ArraySize of 1 at seven rows a fetch.
            const bool fromRowset = rowsets && std::string(k.app) == "grow1";
            EXPECT_EQ(joined(distinct), fromRowset ? "7 14 28 56 112 224 448 896 1000 " : k.counts);
            EXPECT_LE(fetches, k.mostFetches);
        }
    }
}

// Rows of 1,000 bytes grow to the rows 256 KB hold (at most 261 with the
// format's row size), never more. Another statement's request after every
// few rows meets a grown answer sent ahead, read apart whole: every row
// comes once and in order and the other statement gets its own. A cancel
// with a grown fetch out, and a close in the middle, leave the session
// serving the next statements.
TEST_F(SybFetchGrowth, GrownAnswersYieldToOtherRequestsCancelsAndCloses)
{
    Watchdog watchdog("the grown answers cut in", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(loggedString(";SM=0;APP=growcut"))) << h.error();
    h.stmt = h.newStatement();
    SQLHSTMT other = h.newStatement();
    char text[1001] = {};
    SQLINTEGER n = 0, v = 0;
    SQLLEN nl = 0, tl = 0, vl = 0;
    for (int every : {1, 37, 260}) {
        SCOPED_TRACE("another request every " + std::to_string(every) + " rows");
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n, v from wide order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        int expect = 1;
        SQLRETURN rc;
        while ((rc = SQLFetch(h.stmt)) == SQL_SUCCESS) {
            ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &n, 0, &nl), SQL_SUCCESS) << messages(h.stmt);
            ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, text, sizeof text, &tl), SQL_SUCCESS) << messages(h.stmt);
            ASSERT_EQ(n, expect);
            ASSERT_EQ(std::string(text), wideText(n));
            if (expect % every == 0) {
                ASSERT_EQ(OdbcHandles::execDirect(other, "select count(*) from wide where n <= " +
                                                             std::to_string(expect)),
                          SQL_SUCCESS)
                    << messages(other);
                ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << messages(other);
                ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &vl), SQL_SUCCESS);
                EXPECT_EQ(v, expect);
                SQLFreeStmt(other, SQL_CLOSE);
            }
            ++expect;
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << messages(h.stmt);
        EXPECT_EQ(expect, 1501);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    std::size_t fetches = 0;
    std::vector<int> rows;
    counts("growcut", &fetches, &rows);
    ASSERT_FALSE(rows.empty());
    int most = 0;
    for (int r : rows)
        most = std::max(most, r);
    EXPECT_GT(most, 200) << joined(rows);
    EXPECT_LE(most, 262) << joined(rows);

    // A cancel with a grown fetch out, then reading on, and a close after
    // the counts grew: the rows read are a prefix in order, and the next
    // statements get their own rows.
    auto* st = dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(h.stmt));
    ASSERT_NE(st, nullptr);
    for (const char* how : {"cancel", "close"}) {
        SCOPED_TRACE(how);
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from narrow order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        std::string seen;
        for (int i = 1; i <= 400; ++i) {
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << messages(h.stmt);
            ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &n, 0, &nl), SQL_SUCCESS);
            seen += std::to_string(n) + ",";
        }
        if (std::string(how) == "cancel") {
            VoStatus cancelled = VO_FAIL;
            std::thread([&] { cancelled = st->driverCancel(); }).join();
            EXPECT_EQ(cancelled, VO_OK);
            const std::string end = readRows(h.stmt, &seen);
            EXPECT_TRUE(end == "NO_DATA" || end == "HY008") << end << " " << messages(h.stmt);
            const std::string all = numbers(1, kRows);
            EXPECT_EQ(all.compare(0, seen.size(), seen), 0) << seen.substr(0, 100);
            if (end == "NO_DATA") {
                EXPECT_EQ(seen, all);
            }
        } else {
            EXPECT_EQ(seen, numbers(1, 400));
        }
        EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);
        ASSERT_EQ(OdbcHandles::execDirect(other, "select 42"), SQL_SUCCESS) << messages(other);
        ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << messages(other);
        ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &vl), SQL_SUCCESS);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(SQLFetch(other), SQL_NO_DATA);
        SQLFreeStmt(other, SQL_CLOSE);
        seen.clear();
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from narrow order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
        EXPECT_EQ(seen, numbers(1, kRows));
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    h.close();
}

// A cursor the application named (SQLSetCursorName) or whose generated
// name it asked for (SQLGetCursorName), and one whose text says FOR UPDATE,
// keep ArraySize rows a fetch all the way; a statement's second cursor
// whose name the application never saw grows as its first did.
TEST_F(SybFetchGrowth, ACursorAPositionedStatementMayNameKeepsItsCount)
{
    Watchdog watchdog("the named cursors", 60);
    for (const char* how : {"named", "for update", "asked", "again"}) {
        SCOPED_TRACE(how);
        const std::string app = std::string("keep") + how[0];
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(loggedString(";SM=0;APP=" + app))) << h.error();
        h.stmt = h.newStatement();
        std::string sql = "select n from narrow where n <= 1000 order by n";
        if (std::string(how) == "named") {
            ASSERT_EQ(SQLSetCursorNameW(h.stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"reader")),
                                        SQL_NTS),
                      SQL_SUCCESS);
        } else if (std::string(how) == "for update") {
            sql = "select n from narrow where n <= 1000 for update";
        } else {
            // A first read, then (asked) the generated name read back.
            ASSERT_EQ(OdbcHandles::execDirect(h.stmt, sql), SQL_SUCCESS) << messages(h.stmt);
            std::string first;
            EXPECT_EQ(readRows(h.stmt, &first), "NO_DATA") << messages(h.stmt);
            SQLFreeStmt(h.stmt, SQL_CLOSE);
            if (std::string(how) == "asked") {
                SQLWCHAR name[32] = {};
                SQLSMALLINT length = 0;
                ASSERT_EQ(SQLGetCursorNameW(h.stmt, name, 32, &length), SQL_SUCCESS);
            }
        }
        std::size_t fetchesBefore = 0;
        std::vector<int> rowsBefore;
        counts(app, &fetchesBefore, &rowsBefore);
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, sql), SQL_SUCCESS) << messages(h.stmt);
        std::string seen;
        EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
        if (std::string(how) == "named" || std::string(how) == "asked" || std::string(how) == "again") {
            EXPECT_EQ(seen, numbers(1, 1000));
        } else {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), ','), 1000);
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        std::size_t fetches = 0;
        std::vector<int> rows;
        counts(app, &fetches, &rows);
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rowsBefore.size()));
        fetches -= fetchesBefore;
        if (std::string(how) == "again") {
            EXPECT_GT(rows.size(), 1u) << joined(rows);
            EXPECT_LT(fetches, 20u);
        } else {
            EXPECT_EQ(joined(rows), "50 ");
            EXPECT_GE(fetches, 20u);
        }
        h.close();
    }
}

} // namespace
