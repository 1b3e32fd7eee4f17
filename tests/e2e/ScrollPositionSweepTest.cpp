// Where SQLFetchScroll puts the rowset, swept through the unixODBC Driver
// Manager against the project's test server: every cursor type the driver
// serves, every orientation from every kind of position (before the start,
// row 1, a row inside the first rowset, the middle, the last rowset, after
// the end), rowsets of 1, 3 and 10 over results of 0, 1, 9, 10 and 11 rows.
// The expected rowset comes from ODBC's cursor positioning rules, written
// here as an oracle; each fetch is checked for its return code, SQLSTATE,
// rows, row statuses and rows fetched.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sweepdirect", {address, "SelectMethod = 1"});
        f->addDataSource("sweepcursors", {address, "SelectMethod = 0"});
    });
    return *ini;
}

constexpr SQLLEN kBeforeStart = 0;
constexpr SQLLEN kAfterEnd = -1;
constexpr SQLULEN kMaxRowset = 10;

// ODBC's answer to one fetch: the new rowset start (or before the start,
// after the end) and whether it comes with 01S06.
struct Expected {
    SQLLEN start = kBeforeStart;
    bool clamped = false;
};

// The cursor as the oracle sees it: where the rowset starts and the rowset
// size of the last fetch that read rows.
struct Cursor {
    SQLLEN start = kBeforeStart;
    SQLLEN previous = 0;
};

// ODBC's cursor positioning rules for a result of c rows, rowset size n;
// bookmark is the row the bookmark names.
Expected odbcRule(SQLSMALLINT o, SQLLEN f, const Cursor& cur, SQLLEN n, SQLLEN c, SQLLEN bookmark)
{
    const SQLLEN r = cur.start;
    auto at = [c](SQLLEN s, bool clamped = false) {
        // A rowset that would begin after the last row is after the end;
        // there is nothing to warn about.
        return s > c ? Expected{kAfterEnd, false} : Expected{s, clamped};
    };
    auto absolute = [&](SQLLEN off) {
        if (off == 0)
            return Expected{kBeforeStart};
        if (off > 0)
            return at(off);
        if (-off <= c)
            return at(c + off + 1);
        return -off > n ? Expected{kBeforeStart} : at(1, true);
    };
    switch (o) {
    case SQL_FETCH_NEXT:
        if (r == kBeforeStart)
            return at(1);
        if (r == kAfterEnd)
            return Expected{kAfterEnd};
        return at(r + cur.previous);
    case SQL_FETCH_PRIOR:
        if (r == kBeforeStart || r == 1)
            return Expected{kBeforeStart};
        if (r == kAfterEnd)
            return c < n ? at(1, true) : at(c - n + 1);
        return r <= n ? at(1, true) : at(r - n);
    case SQL_FETCH_FIRST: return at(1);
    case SQL_FETCH_LAST: return at(n <= c ? c - n + 1 : 1);
    case SQL_FETCH_ABSOLUTE: return absolute(f);
    case SQL_FETCH_RELATIVE:
        if (r == kBeforeStart)
            return f > 0 ? absolute(f) : Expected{kBeforeStart};
        if (r == kAfterEnd)
            return f < 0 ? absolute(f) : Expected{kAfterEnd};
        if (r + f < 1) {
            if (r == 1)
                return Expected{kBeforeStart};
            return -f > n ? Expected{kBeforeStart} : at(1, true);
        }
        return at(r + f);
    case SQL_FETCH_BOOKMARK: return bookmark + f < 1 ? Expected{kBeforeStart} : at(bookmark + f);
    default: return Expected{};
    }
}

struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLLEN bookmarkRow = 0;   // BOOKMARK: the row whose bookmark is used
};

std::string describe(const Step& s)
{
    static const char* names[] = {"", "NEXT", "FIRST", "LAST", "PRIOR", "ABSOLUTE", "RELATIVE", "", "BOOKMARK"};
    std::string text = names[s.orientation];
    if (s.orientation == SQL_FETCH_ABSOLUTE || s.orientation == SQL_FETCH_RELATIVE ||
        s.orientation == SQL_FETCH_BOOKMARK)
        text += " " + std::to_string(s.offset);
    if (s.orientation == SQL_FETCH_BOOKMARK)
        text += " from the bookmark of row " + std::to_string(s.bookmarkRow);
    return text;
}

// The cursor type asked for and the one the driver serves for it (keyset
// and dynamic cursors are served as static ones, with 01S02).
struct Kind {
    const char* name;
    const char* dsn;
    SQLULEN cursorType;
    SQLULEN served;
};

const Kind kKinds[] = {
    {"forward-only", "sweepdirect", SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY},
    {"static", "sweepdirect", SQL_CURSOR_STATIC, SQL_CURSOR_STATIC},
    {"static, server cursors", "sweepcursors", SQL_CURSOR_STATIC, SQL_CURSOR_STATIC},
    {"keyset-driven", "sweepdirect", SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC},
    {"keyset-driven, server cursors", "sweepcursors", SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC},
    {"dynamic", "sweepdirect", SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC},
    {"dynamic, server cursors", "sweepcursors", SQL_CURSOR_DYNAMIC, SQL_CURSOR_STATIC},
};
const SQLLEN kRowsets[] = {1, 3, 10};
const SQLLEN kResults[] = {0, 1, 9, 10, 11};

class ScrollPositionSweep : public ServerSuiteTest<server, configuration> {
protected:
    // Tables sweep0 .. sweep11 of rows 1..c, made once for the program.
    void makeTables()
    {
        static bool made = false;
        if (made)
            return;
        connectSa("sweepdirect");
        SQLHSTMT s = h.newStatement();
        for (SQLLEN c : kResults) {
            std::string sql = "create table sweep" + std::to_string(c) + " (id int not null primary key)\n";
            for (SQLLEN i = 1; i <= c; ++i)
                sql += "insert into sweep" + std::to_string(c) + " values (" + std::to_string(i) + ")\n";
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << statementDiagnostics(s);
            SQLFreeStmt(s, SQL_CLOSE);
        }
        h.close();
        made = true;
    }

    // Opens the cursor of the kind over sweep<c> with rowsets of n rows,
    // ids and (for scrollable cursors) bookmarks bound.
    void open(const Kind& kind, SQLLEN n, SQLLEN c)
    {
        if (stmt == SQL_NULL_HSTMT || currentDsn != kind.dsn) {
            h.close();
            connectStatement(kind.dsn);
            currentDsn = kind.dsn;
        } else {
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
        const bool scrollable = kind.cursorType != SQL_CURSOR_FORWARD_ONLY;
        const SQLRETURN set =
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(kind.cursorType), 0);
        if (kind.served == kind.cursorType) {
            ASSERT_EQ(set, SQL_SUCCESS) << diagnostics();
        } else {
            ASSERT_EQ(set, SQL_SUCCESS_WITH_INFO) << diagnostics();
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "01S02");
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS,
                                                 reinterpret_cast<SQLPOINTER>(scrollable ? SQL_UB_VARIABLE : SQL_UB_OFF),
                                                 0)))
            << diagnostics();
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &fetchBookmark, 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id from sweep" + std::to_string(c) +
                                                                    " order by id")))
            << diagnostics();
        SQLULEN type = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
        ASSERT_EQ(type, kind.served);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
        if (scrollable) {
            ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], bookmarkLengths),
                      SQL_SUCCESS)
                << diagnostics();
        }
        cursor = Cursor{};
    }

    // Does one fetch and compares it with the oracle's answer.
    void fetchAndCheck(const Step& step, SQLLEN n, SQLLEN c)
    {
        SCOPED_TRACE(describe(step) + " from " +
                     (cursor.start == kBeforeStart ? std::string("before the start")
                      : cursor.start == kAfterEnd  ? std::string("after the end")
                                                   : "row " + std::to_string(cursor.start)));
        const Expected want = odbcRule(step.orientation, step.offset, cursor, n, c, step.bookmarkRow);
        std::fill(std::begin(ids), std::end(ids), -7);
        std::fill(std::begin(status), std::end(status), static_cast<SQLUSMALLINT>(99));
        std::memset(bookmarks, 0, sizeof bookmarks);
        fetched = 12345;
        if (step.orientation == SQL_FETCH_BOOKMARK)
            fetchBookmark = bookmarkOf[step.bookmarkRow];
        const SQLRETURN rc = SQLFetchScroll(stmt, step.orientation, step.offset);
        if (want.start == kBeforeStart || want.start == kAfterEnd) {
            ASSERT_EQ(rc, SQL_NO_DATA) << diagnostics();
            // A fetch with no rows leaves the status array alone.
            EXPECT_EQ(status[0], 99);
            EXPECT_EQ(fetched, 0u);
            cursor.start = want.start;
            return;
        }
        const SQLLEN rows = std::min(n, c - want.start + 1);
        ASSERT_EQ(rc, want.clamped ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << diagnostics();
        if (want.clamped) {
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "01S06");
        }
        EXPECT_EQ(fetched, static_cast<SQLULEN>(rows));
        for (SQLLEN i = 0; i < n; ++i) {
            if (i < rows) {
                EXPECT_EQ(status[i], SQL_ROW_SUCCESS) << "row index " << i;
                EXPECT_EQ(ids[i], want.start + i) << "row index " << i;
            } else {
                EXPECT_EQ(status[i], SQL_ROW_NOROW) << "row index " << i;
            }
        }
        for (SQLLEN i = 0; i < rows; ++i)
            bookmarkOf[want.start + i] = bookmarks[i];
        cursor.start = want.start;
        cursor.previous = n;
    }

    SQLUSMALLINT status[kMaxRowset] = {};
    SQLULEN fetched = 0;
    SQLINTEGER ids[kMaxRowset] = {};
    SQLLEN idLengths[kMaxRowset] = {};
    uint64_t bookmarks[kMaxRowset] = {};
    SQLLEN bookmarkLengths[kMaxRowset] = {};
    uint64_t fetchBookmark = 0;
    uint64_t bookmarkOf[16] = {};
    Cursor cursor;
    std::string currentDsn;
};

// Fetches that put the cursor on each kind of position of a result of c
// rows with rowsets of n.
std::vector<Step> placings(SQLLEN n, SQLLEN c)
{
    std::vector<Step> p = {{SQL_FETCH_ABSOLUTE, 0}, {SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0},
                           {SQL_FETCH_ABSOLUTE, c + 1}};
    for (SQLLEN row : {SQLLEN{2}, n, n + 1, c / 2 + 1, c - 1})
        if (row >= 2 && row <= c)
            p.push_back({SQL_FETCH_ABSOLUTE, row});
    return p;
}

// Every orientation with the offsets that reach each rule of the table.
std::vector<Step> probes(SQLLEN n, SQLLEN c)
{
    std::vector<Step> p = {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0}};
    std::set<SQLLEN> absolutes = {0, 1, 2, c, c + 1, c + 2, -1, -2, -c, -(c + 1), -n, -(n + 1), -(c + n), -(c + n + 1)};
    for (SQLLEN f : absolutes)
        p.push_back({SQL_FETCH_ABSOLUTE, f});
    std::set<SQLLEN> relatives = {0, 1, -1, 2, -2, n, -n, n + 1, -(n + 1), c, -c, c + 1, -(c + n + 1)};
    for (SQLLEN f : relatives)
        p.push_back({SQL_FETCH_RELATIVE, f});
    for (SQLLEN row : {SQLLEN{1}, SQLLEN{2}, c})
        if (row >= 1 && row <= c)
            for (SQLLEN f : {SQLLEN{0}, SQLLEN{-1}, SQLLEN{-2}, SQLLEN{1}, n, c - row + 1})
                p.push_back({SQL_FETCH_BOOKMARK, f, row});
    return p;
}

TEST_F(ScrollPositionSweep, ScrollableCursorsPlaceEveryRowsetAsOdbcsRulesSay)
{
    makeTables();
    ASSERT_FALSE(HasFatalFailure());
    for (const Kind& kind : kKinds) {
        if (kind.cursorType == SQL_CURSOR_FORWARD_ONLY)
            continue;
        for (SQLLEN n : kRowsets) {
            for (SQLLEN c : kResults) {
                SCOPED_TRACE(std::string(kind.name) + ", rowset " + std::to_string(n) + ", " + std::to_string(c) +
                             " rows");
                open(kind, n, c);
                ASSERT_FALSE(HasFatalFailure());
                // The bookmarks of every row, read by walking the result.
                for (SQLLEN row = 1; row <= c; row += n) {
                    fetchAndCheck({SQL_FETCH_ABSOLUTE, row}, n, c);
                    ASSERT_FALSE(HasFatalFailure());
                }
                for (const Step& place : placings(n, c)) {
                    for (const Step& probe : probes(n, c)) {
                        fetchAndCheck(place, n, c);
                        ASSERT_FALSE(HasFatalFailure());
                        fetchAndCheck(probe, n, c);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                }
                // A backward walk by RELATIVE -1 from the last row ends
                // before the start, row by row.
                fetchAndCheck({SQL_FETCH_LAST, 0}, n, c);
                for (SQLLEN guard = 0; guard < c + 2 && cursor.start != kBeforeStart; ++guard) {
                    if (cursor.start == kAfterEnd)
                        break;
                    fetchAndCheck({SQL_FETCH_RELATIVE, -1}, n, c);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_TRUE(c == 0 || cursor.start == kBeforeStart) << "the walk back did not end";
            }
        }
    }
}

// A rowset size changed between fetches: NEXT moves by the size of the
// fetch before, PRIOR and the clamping to row 1 use the new size.
TEST_F(ScrollPositionSweep, AChangedRowsetSizeMovesAsOdbcsRulesSay)
{
    makeTables();
    ASSERT_FALSE(HasFatalFailure());
    struct Walk {
        SQLLEN size;
        Step step;
    };
    const Walk walk[] = {
        {3, {SQL_FETCH_ABSOLUTE, 4}}, {10, {SQL_FETCH_NEXT, 0}}, {1, {SQL_FETCH_PRIOR, 0}},
        {3, {SQL_FETCH_NEXT, 0}},     {10, {SQL_FETCH_PRIOR, 0}}, {1, {SQL_FETCH_LAST, 0}},
        {10, {SQL_FETCH_PRIOR, 0}},   {3, {SQL_FETCH_RELATIVE, -3}}, {10, {SQL_FETCH_RELATIVE, -1}},
        {1, {SQL_FETCH_NEXT, 0}},     {10, {SQL_FETCH_NEXT, 0}},  {3, {SQL_FETCH_PRIOR, 0}},
    };
    for (const Kind& kind : kKinds) {
        if (kind.cursorType == SQL_CURSOR_FORWARD_ONLY)
            continue;
        SCOPED_TRACE(kind.name);
        open(kind, 1, 11);
        ASSERT_FALSE(HasFatalFailure());
        for (const Walk& w : walk) {
            SCOPED_TRACE("rowset " + std::to_string(w.size));
            ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(w.size), 0),
                      SQL_SUCCESS);
            fetchAndCheck(w.step, w.size, 11);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// A forward-only cursor moves by NEXT alone: its rowsets follow each
// other to the end, SQL_NO_DATA stays, and every other orientation is
// refused with HY106 without moving it.
TEST_F(ScrollPositionSweep, AForwardOnlyCursorMovesByNextAlone)
{
    makeTables();
    ASSERT_FALSE(HasFatalFailure());
    const Kind& kind = kKinds[0];
    const Step refused[] = {{SQL_FETCH_PRIOR, 0},    {SQL_FETCH_FIRST, 0},    {SQL_FETCH_LAST, 0},
                            {SQL_FETCH_ABSOLUTE, 1}, {SQL_FETCH_RELATIVE, 1}, {SQL_FETCH_BOOKMARK, 0}};
    for (SQLLEN n : kRowsets) {
        for (SQLLEN c : kResults) {
            SCOPED_TRACE("rowset " + std::to_string(n) + ", " + std::to_string(c) + " rows");
            open(kind, n, c);
            ASSERT_FALSE(HasFatalFailure());
            for (const Step& step : refused) {
                SCOPED_TRACE(describe(step));
                EXPECT_EQ(SQLFetchScroll(stmt, step.orientation, step.offset), SQL_ERROR);
                EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY106");
            }
            for (SQLLEN guard = 0; guard <= c / n + 1 && cursor.start != kAfterEnd; ++guard) {
                fetchAndCheck({SQL_FETCH_NEXT, 0}, n, c);
                ASSERT_FALSE(HasFatalFailure());
            }
            EXPECT_EQ(cursor.start, kAfterEnd);
            fetchAndCheck({SQL_FETCH_NEXT, 0}, n, c);
        }
    }
}

} // namespace
