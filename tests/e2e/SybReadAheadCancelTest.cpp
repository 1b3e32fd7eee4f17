// A cancel from another thread that lands while a cursor read forward has
// its next fetch out (sent ahead, its answer not read yet), against the
// project's test server through the driver's own exports. The cancel is the
// driver's hook that SQLCancel calls while a call runs on the statement,
// called from a thread of its own at the point where the fetch sent ahead
// is out: the call that then meets the attention's acknowledgement reads it
// with the answer of that fetch, and neither is taken for the reply of a
// later request.
#include "syb/stmt/SybStatement.h"
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

class SybReadAheadCancel : public DirectDriverSuite {};

// Seven rows a fetch, 30 rows: after the first row the second fetch is out.
// The cancel lands then; the application goes on in one of three ways (more
// results, reading on, closing), and each ends without a stall: more results
// end or report the cancel (HY008), reading on gives the rows in order up to
// the end or to HY008, the close succeeds, and the session serves the next
// statements with their own rows (a SELECT, the cursor read whole again).
TEST_F(SybReadAheadCancel, ACancelWithTheNextFetchOutLeavesNoReplyForTheNextRequest)
{
    Watchdog watchdog("the cancel with a fetch sent ahead", 90);
    constexpr int kRows = 30;
    makeRows(connectString(), "aheadcut", kRows);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=7"))) << h.error();
    h.stmt = h.newStatement();
    auto* st = dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(h.stmt));
    ASSERT_NE(st, nullptr);
    const std::string all = numbers(1, kRows);

    for (const char* next : {"more results", "read on", "close"}) {
        SCOPED_TRACE(next);
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from aheadcut order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        std::string seen;
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << messages(h.stmt);
        ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(v, 1);
        seen = "1,";
        VoStatus cancelled = VO_FAIL;
        std::thread([&] { cancelled = st->driverCancel(); }).join();
        EXPECT_EQ(cancelled, VO_OK);
        const std::string how = next;
        if (how == "more results") {
            // The call may be the one that meets the acknowledgement: then
            // it reports the cancel.
            const SQLRETURN rc = SQLMoreResults(h.stmt);
            EXPECT_TRUE(rc == SQL_NO_DATA ||
                        (rc == SQL_ERROR && OdbcHandles::state(SQL_HANDLE_STMT, h.stmt) == "HY008"))
                << rc << " " << messages(h.stmt);
        } else if (how == "read on") {
            const std::string end = readRows(h.stmt, &seen);
            EXPECT_TRUE(end == "NO_DATA" || end == "HY008") << end << " " << messages(h.stmt);
            EXPECT_EQ(all.compare(0, seen.size(), seen), 0) << seen;
            if (end == "NO_DATA") {
                EXPECT_EQ(seen, all);
            }
        }
        EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);

        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select 42"), SQL_SUCCESS) << messages(h.stmt);
        ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << messages(h.stmt);
        ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(h.stmt);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA) << messages(h.stmt);
        SQLFreeStmt(h.stmt, SQL_CLOSE);

        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from aheadcut order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        seen.clear();
        EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
        EXPECT_EQ(seen, all);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    h.close();
}

// A cursor fetch answer bigger than the cursor's block (ten rows a fetch,
// blocks of three; seven a fetch, blocks of one; the cursor not read ahead):
// after a row the rest of the answer is still on the wire when another
// statement of the connection sends its request, which collects that rest
// for the cursor first. Another statement's query runs after every row the
// cursor hands out, and the cursor still gives every row once, in order, to
// its end; then its close, and the cursor read whole again.
TEST_F(SybReadAheadCancel, ACursorAnswerCutByAnotherStatementsRequestStillGivesEveryRow)
{
    Watchdog watchdog("the cursor answer cut by another request", 60);
    constexpr int kRows = 30;
    makeRows(connectString(), "lostrows", kRows);
    struct Case {
        const char* arraySize;
        SQLULEN rowset;
    };
    for (const Case& k : {Case{"3", 10}, Case{"1", 7}}) {
        SCOPED_TRACE(std::string("AS=") + k.arraySize + " rowset " + std::to_string(k.rowset));
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SM=0;AS=") + k.arraySize))) << h.error();
        h.stmt = h.newStatement();
        SQLHSTMT other = h.newStatement();
        // The rowset at the execution is the cursor's fetch count; no
        // read-ahead (a row limit); then one row a call.
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(1000), 0), SQL_SUCCESS);
        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from lostrows order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        std::string seen;
        SQLRETURN rc = SQL_SUCCESS;
        for (int i = 0; i < 2 * kRows && (rc = SQLFetch(h.stmt)) == SQL_SUCCESS; ++i) {
            SQLINTEGER v = -1;
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(h.stmt);
            seen += std::to_string(v) + ",";
            ASSERT_EQ(OdbcHandles::execDirect(other, "select 42"), SQL_SUCCESS) << messages(other);
            ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << messages(other);
            ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(other);
            EXPECT_EQ(v, 42);
            EXPECT_EQ(SQLFetch(other), SQL_NO_DATA) << messages(other);
            SQLFreeStmt(other, SQL_CLOSE);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << messages(h.stmt);
        EXPECT_EQ(seen, numbers(1, kRows));
        EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);

        ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from lostrows order by n"), SQL_SUCCESS)
            << messages(h.stmt);
        seen.clear();
        EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
        EXPECT_EQ(seen, numbers(1, kRows));
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        h.close();
    }
}

} // namespace
