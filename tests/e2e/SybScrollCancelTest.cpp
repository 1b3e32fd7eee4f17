// SQLCancel from another thread while a scrollable cursor's call waits on
// the server, against the project's test server through the driver's own
// exports. The wait is a lock: a second connection holds a row of the
// table in an open transaction, so the cursor's open (its rows read into
// the cursor) or the statement SQLSetPos or SQLBulkOperations runs for a
// row waits for it. The cancel, one second in, ends the call with HY008
// within the bound of an attention; the second connection then rolls
// back, and the cursor's connection serves the next statements with their
// own rows, the table as it was.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class SybScrollCancel : public DirectDriverSuite {};

constexpr int kRows = 12;
constexpr SQLULEN kRowset = 4;

// What the table holds, as "id=name;" in id order, read by a statement of
// its own on the connection.
std::string tableRows(OdbcHandles& h)
{
    SQLHSTMT s = h.newStatement();
    std::string seen;
    if (OdbcHandles::execDirect(s, "select id, name from scancel order by id") != SQL_SUCCESS)
        return "failed: " + OdbcHandles::states(SQL_HANDLE_STMT, s);
    while (SQLFetch(s) == SQL_SUCCESS) {
        SQLINTEGER id = 0;
        char name[21] = {};
        SQLLEN length = 0;
        SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &length);
        SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &length);
        seen += std::to_string(id) + "=" + name + ";";
    }
    h.freeStatement(s);
    return seen;
}

std::string originalRows()
{
    std::string all;
    for (int i = 1; i <= kRows; ++i)
        all += std::to_string(i) + "=n" + std::to_string(i) + ";";
    return all;
}

// The call cancelled, and how it ends.
enum class Call { Open, SetPosUpdate, SetPosDelete, BulkAdd };

// The scrollable cursors of every cut: static, and keyset-driven and
// dynamic (served as static), each with the call that waits for the lock
// of row 6 (the second rowset's second row).
TEST_F(SybScrollCancel, ACallOfAScrollableCursorWaitingOnTheServerEndsAtItsCancel)
{
    Watchdog watchdog("scrollable cursor calls cancelled", 240);
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
        SQLHSTMT s = h.newStatement();
        std::string sql = "create table scancel (id int not null primary key, name varchar(20) not null)\n";
        for (int i = 1; i <= kRows; ++i)
            sql += "insert into scancel values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << messages(s);
        h.close();
    }
    struct Case {
        const char* name;
        Call call;
        SQLULEN cursorType;
    };
    const Case cases[] = {
        {"open, static", Call::Open, SQL_CURSOR_STATIC},
        {"open, keyset", Call::Open, SQL_CURSOR_KEYSET_DRIVEN},
        {"SetPos update, static", Call::SetPosUpdate, SQL_CURSOR_STATIC},
        {"SetPos update, dynamic", Call::SetPosUpdate, SQL_CURSOR_DYNAMIC},
        {"SetPos delete, static", Call::SetPosDelete, SQL_CURSOR_STATIC},
        {"SetPos delete, keyset", Call::SetPosDelete, SQL_CURSOR_KEYSET_DRIVEN},
        {"bulk add, static", Call::BulkAdd, SQL_CURSOR_STATIC},
        {"bulk add, dynamic", Call::BulkAdd, SQL_CURSOR_DYNAMIC},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=3"))) << h.error();
        SQLHSTMT stmt = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(k.cursorType), 0)));
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0),
                  SQL_SUCCESS)
            << messages(stmt);
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0),
                  SQL_SUCCESS);
        SQLINTEGER ids[kRowset] = {};
        SQLLEN idLengths[kRowset] = {};
        char names[kRowset][21] = {};
        SQLLEN nameLengths[kRowset] = {};
        SQLUSMALLINT status[kRowset] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
        if (k.call != Call::Open) {
            ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id, name from scancel order by id"), SQL_SUCCESS)
                << messages(stmt);
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << messages(stmt);
            ASSERT_EQ(fetched, kRowset);
            ASSERT_EQ(ids[1], 6);
        }

        // The second connection holds row 6 (a bulk add waits for the
        // table's lock of a new row: the holder adds one).
        OdbcHandles holder;
        ASSERT_TRUE(holder.driverConnect(connectString())) << holder.error();
        ASSERT_EQ(SQLSetConnectAttrW(holder.dbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        SQLHSTMT hold = holder.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(hold, k.call == Call::BulkAdd
                                                    ? "insert into scancel values (106, 'held')"
                                                    : "update scancel set name = 'held' where id = 6"),
                  SQL_SUCCESS)
            << messages(hold);
        SQLFreeStmt(hold, SQL_CLOSE);
        // Were the cancel lost, the holder lets go after a while, so that
        // the test fails instead of stalling.
        std::atomic<bool> cancelled{false};
        const Clock::time_point start = Clock::now();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            SQLCancel(stmt);
            cancelled.store(true);
        });
        SQLRETURN rc = SQL_SUCCESS;
        if (k.call == Call::Open) {
            rc = OdbcHandles::execDirect(stmt, "select id, name from scancel order by id");
        } else if (k.call == Call::BulkAdd) {
            for (SQLULEN r = 0; r < kRowset; ++r) {
                ids[r] = static_cast<SQLINTEGER>(101 + r);
                idLengths[r] = 0;
                std::snprintf(names[r], sizeof names[r], "a%d", static_cast<int>(101 + r));
                nameLengths[r] = SQL_NTS;
            }
            rc = SQLBulkOperations(stmt, SQL_ADD);
        } else {
            std::snprintf(names[1], sizeof names[1], "changed");
            nameLengths[1] = SQL_NTS;
            rc = SQLSetPos(stmt, 2, k.call == Call::SetPosUpdate ? SQL_UPDATE : SQL_DELETE, SQL_LOCK_NO_CHANGE);
        }
        const double took = timebounds::secondsSince(start);
        canceller.join();
        const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, stmt);
        const std::string said = messages(stmt);
        holder.close();
        EXPECT_EQ(rc, SQL_ERROR) << said;
        EXPECT_EQ(state, "HY008") << said;
        EXPECT_GE(took, 0.9) << "the call ended before its cancel";
        EXPECT_LE(took, 1 + timebounds::kPromptSeconds + 5.0) << "the call outlived its cancel";

        // The connection serves the cursor's statement and another one, and
        // nothing of the cancelled call was done (the bulk add may have
        // added the rows before the one that waited).
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
        ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id, name from scancel where id between 5 and 8 order by id"),
                  SQL_SUCCESS)
            << messages(stmt);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << messages(stmt);
        EXPECT_EQ(fetched, kRowset);
        for (SQLULEN r = 0; r < kRowset; ++r) {
            EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << r;
            EXPECT_EQ(ids[r], static_cast<SQLINTEGER>(5 + r)) << r;
            EXPECT_EQ(std::string(names[r]), "n" + std::to_string(5 + r)) << r;
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
        std::string rows = tableRows(h);
        if (k.call == Call::BulkAdd && rows.size() > originalRows().size()) {
            // Rows the add ran before the cancel stay, in order from 101.
            EXPECT_EQ(rows.compare(0, originalRows().size(), originalRows()), 0) << rows;
            SQLHSTMT s = h.newStatement();
            ASSERT_EQ(OdbcHandles::execDirect(s, "delete from scancel where id > 100"), SQL_SUCCESS) << messages(s);
            h.freeStatement(s);
            rows = tableRows(h);
        }
        EXPECT_EQ(rows, originalRows());
        h.close();
    }
}


// A scrollable cursor's fetches read the rows the open brought in: cancels
// from another thread, as fast as it can send them, while the cursor is
// walked by rowsets in every direction leave each fetch whole (its right
// rowset, or HY008 for a fetch the cancel met), and the connection then
// serves the next statements with their own rows.
TEST_F(SybScrollCancel, CancelsDuringAScrollableCursorsFetchesLeaveEachRowsetWhole)
{
    Watchdog watchdog("cancels during scrollable fetches", 120);
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
        SQLHSTMT s = h.newStatement();
        std::string sql = "create table sstorm (id int not null primary key, name varchar(20) not null)\n";
        for (int i = 1; i <= 30; ++i)
            sql += "insert into sstorm values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << messages(s);
        h.close();
    }
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC}) {
        SCOPED_TRACE("cursor type " + std::to_string(type));
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=3"))) << h.error();
        SQLHSTMT stmt = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttrW(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0)));
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0),
                  SQL_SUCCESS);
        SQLINTEGER ids[kRowset] = {};
        SQLLEN idLengths[kRowset] = {};
        SQLUSMALLINT status[kRowset] = {};
        SQLULEN fetched = 0;
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id from sstorm order by id"), SQL_SUCCESS) << messages(stmt);
        std::atomic<bool> done{false};
        std::thread storm([&] {
            while (!done.load()) {
                SQLCancel(stmt);
                std::this_thread::yield();
            }
        });
        // The walk, in a call of its own: a failed check leaves it, and the
        // storm is still stopped.
        int whole = 0;
        [&] {
            struct Step {
                SQLSMALLINT orientation;
                SQLLEN offset;
                int first;
            };
            const Step walk[] = {
                {SQL_FETCH_FIRST, 0, 1},     {SQL_FETCH_ABSOLUTE, 20, 20}, {SQL_FETCH_PRIOR, 0, 16},
                {SQL_FETCH_RELATIVE, 7, 23}, {SQL_FETCH_LAST, 0, 27},      {SQL_FETCH_ABSOLUTE, -10, 21},
            };
            // A fetch that fails leaves the cursor where it was: a step that
            // moves from there (PRIOR, RELATIVE) after a failed one gives the
            // rowset from that place, whole all the same.
            bool lastWhole = false;
            int lastFirst = 0;
            for (int round = 0; round < 50; ++round) {
                for (const Step& step : walk) {
                    fetched = 0;
                    const SQLRETURN rc = SQLFetchScroll(stmt, step.orientation, step.offset);
                    const bool moves = step.orientation == SQL_FETCH_PRIOR || step.orientation == SQL_FETCH_RELATIVE;
                    if (rc == SQL_ERROR || (rc == SQL_NO_DATA && moves && !lastWhole)) {
                        if (rc == SQL_ERROR) {
                            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY008") << messages(stmt);
                        }
                        lastWhole = false;
                        continue;
                    }
                    ASSERT_TRUE(rc == SQL_SUCCESS || (moves && !lastWhole && SQL_SUCCEEDED(rc)))
                        << rc << " " << messages(stmt);
                    // PRIOR moves back by a rowset, RELATIVE by its offset, from
                    // the rowset before.
                    const int moved = step.orientation == SQL_FETCH_PRIOR ? lastFirst - static_cast<int>(kRowset)
                                                                          : lastFirst + static_cast<int>(step.offset);
                    const int first = !moves ? step.first : lastWhole ? moved : ids[0];
                    const SQLULEN count = std::min<SQLULEN>(kRowset, static_cast<SQLULEN>(30 - first + 1));
                    ASSERT_EQ(fetched, count) << step.orientation << " from " << first;
                    for (SQLULEN r = 0; r < count; ++r) {
                        EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << r;
                        EXPECT_EQ(ids[r], static_cast<SQLINTEGER>(first + r)) << step.orientation << " " << r;
                    }
                    lastWhole = true;
                    lastFirst = first;
                    ++whole;
                }
            }
        }();
        done.store(true);
        storm.join();
        EXPECT_GT(whole, 0);
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
        ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id from sstorm where id between 9 and 12 order by id"),
                  SQL_SUCCESS)
            << messages(stmt);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << messages(stmt);
        EXPECT_EQ(fetched, kRowset);
        for (SQLULEN r = 0; r < kRowset; ++r)
            EXPECT_EQ(ids[r], static_cast<SQLINTEGER>(9 + r)) << r;
        EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
        h.close();
    }
}

} // namespace
