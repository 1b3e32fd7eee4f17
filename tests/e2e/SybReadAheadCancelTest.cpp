// A cancel from another thread that lands while a cursor read forward has
// its next fetch out (sent ahead, its answer not read yet), against the
// project's test server through the driver's own exports. The cancel is the
// driver's hook that SQLCancel calls while a call runs on the statement,
// called from a thread of its own at the point where the fetch sent ahead
// is out: the call that then meets the attention's acknowledgement reads it
// with the answer of that fetch, and neither is taken for the reply of a
// later request.
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/stmt/SybStatement.h"
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls the function until it stops answering SQL_STILL_EXECUTING, for at
// most 20 seconds (a poll that never ends answers SQL_STILL_EXECUTING).
template <typename Call> SQLRETURN polled(Call call)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    SQLRETURN rc = call();
    while (rc == SQL_STILL_EXECUTING && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rc = call();
    }
    return rc;
}

SQLRETURN setAttr(SQLHSTMT s, SQLINTEGER attribute, SQLULEN value)
{
    return SQLSetStmtAttrW(s, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
}

struct ScrollRowset;
struct ScrollStep;

class SybReadAheadCancel : public DirectDriverSuite {
protected:
    // One step of a walk over a scrollable cursor, fetched and checked
    // (defined with the walk).
    static void walkStep(ScrollRowset& rowset, SQLHSTMT s, bool extended, const ScrollStep& step);
    // A connection to the suite's server (the pairs given after the
    // password) with two statements: the one under test and another whose
    // requests share its session.
    static void openTwo(OdbcHandles& h, const std::string& more, SQLHSTMT* stmt, SQLHSTMT* other)
    {
        ASSERT_TRUE(h.driverConnect(connectString(more))) << h.error();
        *stmt = h.newStatement();
        *other = h.newStatement();
    }
    // What a statement reads of its result: the first column's integers
    // and how the reading ended, "1,2,NO_DATA" or "1,2,HY008"; each call is
    // polled while it answers SQL_STILL_EXECUTING.
    static std::string rowsRead(SQLHSTMT s)
    {
        std::string seen;
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        SQLRETURN rc;
        while ((rc = polled([&] { return SQLFetch(s); })) == SQL_SUCCESS &&
               (rc = polled([&] { return SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length); })) == SQL_SUCCESS)
            seen += std::to_string(v) + ",";
        return seen + (rc == SQL_NO_DATA ? "NO_DATA" : OdbcHandles::state(SQL_HANDLE_STMT, s));
    }
};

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
        EXPECT_EQ(rowsRead(h.stmt), "42,NO_DATA");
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
        // A fatal failure ends its case only: every case reports.
        [&] {
            OdbcHandles h;
            SQLHSTMT other = SQL_NULL_HSTMT;
            ASSERT_NO_FATAL_FAILURE(openTwo(h, std::string(";SM=0;AS=") + k.arraySize, &h.stmt, &other));
            // The rowset at the execution is the cursor's fetch count; no
            // read-ahead (a row limit); then one row a call.
            ASSERT_EQ(setAttr(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, k.rowset), SQL_SUCCESS);
            ASSERT_EQ(setAttr(h.stmt, SQL_ATTR_MAX_ROWS, 1000), SQL_SUCCESS);
            ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select n from lostrows order by n"), SQL_SUCCESS)
                << messages(h.stmt);
            ASSERT_EQ(setAttr(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
            std::string seen;
            SQLRETURN rc = SQL_SUCCESS;
            for (int i = 0; i < 2 * kRows && (rc = SQLFetch(h.stmt)) == SQL_SUCCESS; ++i) {
                SQLINTEGER v = -1;
                SQLLEN length = 0;
                ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(h.stmt);
                seen += std::to_string(v) + ",";
                ASSERT_EQ(OdbcHandles::execDirect(other, "select 42"), SQL_SUCCESS) << messages(other);
                EXPECT_EQ(rowsRead(other), "42,NO_DATA");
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
        }();
    }
}


// Rows of the scrollable cursors' table: an id and a text of its own,
// 290 to 296 characters long, so that a fetch answer of several rows
// spans packets of 512 bytes and its rows cross them at varying points.
constexpr int kWideRows = 40;
std::string wideText(int id)
{
    return std::string(static_cast<std::size_t>(290 + id % 7), static_cast<char>('a' + id % 26));
}
void makeWideRows(const std::string& connect, const char* table)
{
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connect)) << h.error();
    SQLHSTMT s = h.newStatement();
    std::string sql = std::string("create table ") + table + " (id int not null, v varchar(300) not null)\n";
    for (int i = 1; i <= kWideRows; ++i)
        sql += std::string("insert into ") + table + " values (" + std::to_string(i) + ", '" + wideText(i) + "')\n";
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
    h.close();
}

// A scrollable cursor's rowset of ten rows, bound column-wise, with its
// row status array and rows-fetched count (SQLExtendedFetch's own, or the
// statement's).
struct ScrollRowset {
    static constexpr SQLULEN kSize = 10;
    SQLINTEGER ids[kSize] = {};
    SQLLEN idLengths[kSize] = {};
    char texts[kSize][301] = {};
    SQLLEN textLengths[kSize] = {};
    SQLUSMALLINT status[kSize] = {};
    SQLULEN fetched = 0;

    void bind(SQLHSTMT s)
    {
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, texts, sizeof texts[0], textLengths), SQL_SUCCESS);
    }
    SQLRETURN fetch(SQLHSTMT s, bool extended, SQLSMALLINT orientation, SQLLEN offset)
    {
        for (SQLULEN i = 0; i < kSize; ++i) {
            ids[i] = -1;
            texts[i][0] = 0;
            status[i] = 99;
        }
        fetched = 99;
        return extended ? SQLExtendedFetch(s, static_cast<SQLUSMALLINT>(orientation), offset, &fetched, status)
                        : SQLFetchScroll(s, orientation, offset);
    }
    // What the rowset holds, as "first+count" or what is wrong with it.
    std::string check(int first, int count) const
    {
        if (fetched != static_cast<SQLULEN>(count))
            return "fetched " + std::to_string(fetched);
        for (int i = 0; i < static_cast<int>(kSize); ++i) {
            const bool held = i < count;
            if (status[i] != (held ? SQL_ROW_SUCCESS : SQL_ROW_NOROW))
                return "status " + std::to_string(i) + "=" + std::to_string(status[i]);
            if (held && (ids[i] != first + i || texts[i] != wideText(first + i)))
                return "row " + std::to_string(i) + " id " + std::to_string(ids[i]);
        }
        return std::to_string(first) + "+" + std::to_string(count);
    }
};

// One step of a walk over the scrollable cursor, and the rowset it gives
// (first 0: SQL_NO_DATA).
struct ScrollStep {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int first;
    int count;
};
const ScrollStep kScrollWalk[] = {
    {SQL_FETCH_NEXT, 0, 1, 10},      {SQL_FETCH_NEXT, 0, 11, 10},    {SQL_FETCH_PRIOR, 0, 1, 10},
    {SQL_FETCH_ABSOLUTE, 25, 25, 10}, {SQL_FETCH_RELATIVE, -3, 22, 10}, {SQL_FETCH_LAST, 0, 31, 10},
    {SQL_FETCH_NEXT, 0, 0, 0},       {SQL_FETCH_PRIOR, 0, 31, 10},   {SQL_FETCH_ABSOLUTE, 35, 35, 6},
    {SQL_FETCH_RELATIVE, 3, 38, 3},  {SQL_FETCH_RELATIVE, 5, 0, 0},  {SQL_FETCH_ABSOLUTE, -12, 29, 10},
};

void SybReadAheadCancel::walkStep(ScrollRowset& rowset, SQLHSTMT s, bool extended, const ScrollStep& step)
{
    SCOPED_TRACE("orientation " + std::to_string(step.orientation) + " " + std::to_string(step.offset));
    const SQLRETURN rc = rowset.fetch(s, extended, step.orientation, step.offset);
    if (step.first == 0) {
        EXPECT_EQ(rc, SQL_NO_DATA) << messages(s);
    } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << messages(s);
        EXPECT_EQ(rowset.check(step.first, step.count), std::to_string(step.first) + "+" + std::to_string(step.count));
    }
}

// The other statement's requests that cut in: a query, a prepared
// statement's execution, and a forward-only cursor that reads one row of a
// fetch answer of seven and leaves the rest of it on the wire (a row limit
// keeps it from reading ahead), its first row checked.
enum class Cutter { Query, Prepared, OpenCursor };
std::string states(SQLHSTMT s)
{
    return OdbcHandles::states(SQL_HANDLE_STMT, s);
}
void cutIn(SQLHSTMT other, Cutter how)
{
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    if (how == Cutter::Query) {
        ASSERT_EQ(OdbcHandles::execDirect(other, "select 42"), SQL_SUCCESS) << states(other);
    } else if (how == Cutter::Prepared) {
        ASSERT_EQ(OdbcHandles::prepare(other, "select 40 + 2"), SQL_SUCCESS) << states(other);
        ASSERT_EQ(SQLExecute(other), SQL_SUCCESS) << states(other);
    } else {
        ASSERT_EQ(setAttr(other, SQL_ATTR_MAX_ROWS, 1000), SQL_SUCCESS);
        ASSERT_EQ(OdbcHandles::execDirect(other, "select id + 41 from scrollcut order by id"), SQL_SUCCESS)
            << states(other);
    }
    ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << states(other);
    ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << states(other);
    EXPECT_EQ(v, 42);
    if (how != Cutter::OpenCursor) {
        EXPECT_EQ(SQLFetch(other), SQL_NO_DATA) << states(other);
        SQLFreeStmt(other, SQL_CLOSE);
    }
}

// Scrollable cursors (static, and keyset-driven and dynamic, which the
// driver serves as static) under server cursors, read by rowsets of ten
// rows of fetch answers of seven rows that span packets: after every
// rowset another statement of the connection sends a request (a query, a
// prepared execution, a cursor that leaves its own answer open on the
// wire), and every rowset of the walk still holds the right rows, row
// statuses and rows-fetched count, by SQLFetchScroll and by
// SQLExtendedFetch; the other statement gets its own rows every time, and
// a forward-only cursor left open by it gives every row after the walk.
TEST_F(SybReadAheadCancel, AScrollableCursorsRowsetsStayWholeWhenAnotherStatementsRequestsCutIn)
{
    Watchdog watchdog("scrollable cursors cut by another statement's requests", 120);
    makeWideRows(connectString(), "scrollcut");
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=7;PS=512"))) << h.error();
    for (SQLULEN type : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_DYNAMIC})
    for (bool extended : {false, true})
    for (Cutter how : {Cutter::Query, Cutter::Prepared, Cutter::OpenCursor}) {
        SCOPED_TRACE("cursor type " + std::to_string(type) + (extended ? " SQLExtendedFetch" : " SQLFetchScroll") +
                     " cutter " + std::to_string(static_cast<int>(how)));
        // A fatal failure ends its case only: every case reports.
        [&] {
            SQLHSTMT stmt = h.newStatement();
            SQLHSTMT other = h.newStatement();
            ASSERT_TRUE(SQL_SUCCEEDED(setAttr(stmt, SQL_ATTR_CURSOR_TYPE, type))) << messages(stmt);
            ASSERT_EQ(setAttr(stmt, extended ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE, ScrollRowset::kSize),
                      SQL_SUCCESS);
            ScrollRowset rowset;
            rowset.bind(stmt);
            ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id, v from scrollcut order by id"), SQL_SUCCESS)
                << messages(stmt);
            cutIn(other, how);
            for (const ScrollStep& step : kScrollWalk) {
                walkStep(rowset, stmt, extended, step);
                if (how != Cutter::OpenCursor)
                    cutIn(other, how);
            }
            if (how == Cutter::OpenCursor) {
                // The open cursor's rows after its first, every one in order.
                std::string seen = "42,";
                EXPECT_EQ(readRows(other, &seen), "NO_DATA") << messages(other);
                std::string all;
                for (int i = 1; i <= kWideRows; ++i)
                    all += std::to_string(i + 41) + ",";
                EXPECT_EQ(seen, all);
            }
            EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
            EXPECT_EQ(SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS) << messages(other);
            h.freeStatement(stmt);
            h.freeStatement(other);
        }();
    }
    h.close();
}

// Under THREADCAPABILITY=THREADSAFE, statements of one connection are
// called from threads of their own at the same time: another thread's
// queries run on one statement while a scrollable cursor is executed and
// walked on another. The statements share the connection's one session,
// so their calls take turns: no request lands inside the cursor's fetch
// answers (whose rows cross packets), each rowset is right, and so is
// every row of the other thread's queries.
TEST_F(SybReadAheadCancel, ThreadSafeStatementsOfOneConnectionTakeTurnsOnItsSession)
{
    Watchdog watchdog("thread-safe statements on one session", 120);
    makeWideRows(connectString(), "scrollthreads");
    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_NO_FATAL_FAILURE(openTwo(h, ";SM=0;AS=7;PS=512;TCA=THREADSAFE", &stmt, &other));
    ASSERT_TRUE(SQL_SUCCEEDED(setAttr(stmt, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC)));
    ASSERT_EQ(setAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, ScrollRowset::kSize), SQL_SUCCESS);
    ScrollRowset rowset;
    rowset.bind(stmt);
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::atomic<bool> otherFailed{false};
    std::string otherFault; // the other thread's, read after it ends
    std::thread queriesThread([&] {
        for (int i = 0; i < 5000 && !done.load() && !otherFailed.load(); ++i) {
            SQLINTEGER v = -1;
            SQLLEN length = 0;
            if (OdbcHandles::execDirect(other, "select id from scrollthreads where id = 17") != SQL_SUCCESS ||
                SQLFetch(other) != SQL_SUCCESS || SQLGetData(other, 1, SQL_C_SLONG, &v, 0, &length) != SQL_SUCCESS ||
                v != 17 || SQLFetch(other) != SQL_NO_DATA)
            {
                otherFault = "query " + std::to_string(i) + ": " + std::to_string(v) + " " + messages(other);
                otherFailed.store(true);
            }
            SQLFreeStmt(other, SQL_CLOSE);
            queries.fetch_add(1);
        }
    });
    // The walks, in a call of their own: a failed check leaves them, and
    // the other thread is still stopped.
    [&] {
        for (int round = 0; round < 6 && !otherFailed.load(); ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(OdbcHandles::execDirect(stmt, "select id, v from scrollthreads order by id"), SQL_SUCCESS)
                << messages(stmt);
            for (const ScrollStep& step : kScrollWalk)
                walkStep(rowset, stmt, false, step);
            EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << messages(stmt);
        }
    }();
    done.store(true);
    queriesThread.join();
    EXPECT_EQ(otherFault, "");
    EXPECT_GT(queries.load(), 0);
    h.close();
}

// Another command of the session sends its request over the statement's
// unread reply, reading it away: what the statement then finds of it is a
// reply that is gone.
void readAwayByAnotherRequest(SybStatement* st)
{
    SybTDSClientAPI* s = st->session();
    ASSERT_NE(s, nullptr);
    TDSCMDStatement* other = nullptr;
    ASSERT_EQ(s->createCommand(&other), 0);
    other->attach(s);
    ASSERT_EQ(s->tdsCommand(other, "select 9", 33, 0, 0), 0);
    ASSERT_EQ(s->sendCommand(other), 0);
    for (int guard = 0; guard < 100; ++guard) {
        const int rc = s->tdsResults(other, 0);
        if (rc == TDS_ROW)
            s->tdsSkipRows(other, 2147483647);
        else if (rc == TDS_END || rc < 0)
            break;
    }
    delete other;
}

// A reply another request read away: the statement's close throws its
// results away anyway, so it ends quietly; a fetch, which asked for them,
// says they were lost (a polled fetch used to wait on the wire for them
// forever). Either way the statement serves on.
TEST_F(SybReadAheadCancel, AReplyReadAwayClosesQuietlyAndFailsItsFetch)
{
    Watchdog watchdog("a reply read away by another request", 60);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=1"))) << h.error();
    h.stmt = h.newStatement();
    auto* st = dynamic_cast<SybStatement*>(static_cast<BaseStatement*>(h.stmt));
    ASSERT_NE(st, nullptr);
    struct Case {
        bool prepared;
        bool polled;
        bool fetchFirst;
    };
    for (const Case k : {Case{false, false, false}, Case{false, false, true}, Case{true, false, false},
                         Case{true, true, false}, Case{true, true, true}, Case{false, true, true}}) {
        SCOPED_TRACE(std::string(k.prepared ? "prepared " : "direct ") + (k.polled ? "polled " : "") +
                     (k.fetchFirst ? "fetch" : "close"));
        // A fatal failure ends its case only: every case reports.
        [&] {
            ASSERT_EQ(setAttr(h.stmt, SQL_ATTR_ASYNC_ENABLE, k.polled ? SQL_ASYNC_ENABLE_ON : SQL_ASYNC_ENABLE_OFF),
                      SQL_SUCCESS);
            std::u16string wide = u"select 1 union all select 2 union all select 3";
            auto* text = reinterpret_cast<SQLWCHAR*>(wide.data());
            if (k.prepared) {
                ASSERT_EQ(SQLPrepareW(h.stmt, text, SQL_NTS), SQL_SUCCESS) << messages(h.stmt);
            }
            ASSERT_EQ(polled([&] { return k.prepared ? SQLExecute(h.stmt) : SQLExecDirectW(h.stmt, text, SQL_NTS); }),
                      SQL_SUCCESS)
                << messages(h.stmt);
            readAwayByAnotherRequest(st);
            if (k.fetchFirst) {
                EXPECT_EQ(polled([&] { return SQLFetch(h.stmt); }), SQL_ERROR);
                EXPECT_NE(messages(h.stmt).find("The rest of the results was lost"), std::string::npos)
                    << messages(h.stmt);
            }
            EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, h.stmt, 1, state, &native, nullptr, 0, &length), SQL_NO_DATA)
                << native;
            ASSERT_EQ(setAttr(h.stmt, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF), SQL_SUCCESS);
            ASSERT_EQ(OdbcHandles::execDirect(h.stmt, "select 42"), SQL_SUCCESS) << messages(h.stmt);
            EXPECT_EQ(rowsRead(h.stmt), "42,NO_DATA");
            SQLFreeStmt(h.stmt, SQL_CLOSE);
        }();
    }
    h.close();
}

// A prepared statement's cursor opened without its first fetch (rows
// capped, or read asynchronously) sends that fetch at the application's
// first SQLFetch. While another statement's reply holds the one session
// (SelectMethod 0), that fetch is refused (1220) before anything goes,
// under each thread model, also when the statement's cursor before had its
// first rows come with its open and was closed with rows of that block
// unread (the fetch was once let go on those stale rows, and read the other
// reply away). The other reply is then read whole, and the refused cursor
// gives all its rows.
TEST_F(SybReadAheadCancel, ACursorsFirstFetchIsRefusedWhileAnotherReplyHoldsTheSession)
{
    Watchdog watchdog("a cursor's first fetch beside another statement's reply", 90);
    constexpr int kRows = 12;
    makeRows(connectString(), "firstheld", kRows);
    struct Case {
        const char* model;  // the connection's thread model
        SQLULEN maxRows;    // a row limit keeps the first fetch from coming with the open
        bool async;         // so does an asynchronous execution
        int fetchedBefore;  // rows fetched of a cursor before on the statement, closed then; -1: none
    };
    const Case cases[] = {
        {"", 100, false, 0},
        {";TCA=THREADSAFE", 100, false, 0},
        {";TCA=THREADPERDRIVER", 100, false, 0},
        {"", 0, true, 0},
        {";TCA=THREADPERDRIVER", 0, true, 0},
        {"", 100, false, 1},
        {";TCA=THREADPERDRIVER", 0, true, 1},
        {"", 100, false, -1},
        {";TCA=THREADPERDRIVER", 0, true, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("model '") + k.model + "' max rows " + std::to_string(k.maxRows) +
                     (k.async ? " async" : "") + " rows fetched before " + std::to_string(k.fetchedBefore));
        // A fatal failure ends its case only: every case reports.
        [&] {
            OdbcHandles h;
            SQLHSTMT cursor = SQL_NULL_HSTMT;
            SQLHSTMT other = SQL_NULL_HSTMT;
            ASSERT_NO_FATAL_FAILURE(openTwo(h, std::string(";SM=0;AS=5") + k.model, &cursor, &other));
            if (k.fetchedBefore >= 0) {
                // A cursor whose first rows came with its open, closed with
                // rows of that block left.
                ASSERT_EQ(OdbcHandles::prepare(cursor, "select n from firstheld where n > 0 order by n"), SQL_SUCCESS)
                    << messages(cursor);
                ASSERT_EQ(SQLExecute(cursor), SQL_SUCCESS) << messages(cursor);
                for (int i = 0; i < k.fetchedBefore; ++i)
                    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << messages(cursor);
                ASSERT_EQ(SQLFreeStmt(cursor, SQL_CLOSE), SQL_SUCCESS) << messages(cursor);
            }
            ASSERT_EQ(setAttr(cursor, SQL_ATTR_MAX_ROWS, k.maxRows), SQL_SUCCESS);
            if (k.async) {
                ASSERT_EQ(setAttr(cursor, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_SUCCESS);
            }
            ASSERT_EQ(OdbcHandles::prepare(cursor, "select n from firstheld order by n"), SQL_SUCCESS)
                << messages(cursor);
            ASSERT_EQ(polled([&] { return SQLExecute(cursor); }), SQL_SUCCESS) << messages(cursor);
            ASSERT_EQ(OdbcHandles::execDirect(other, "select count(*) from firstheld select 7"), SQL_SUCCESS)
                << messages(other);
            EXPECT_EQ(polled([&] { return SQLFetch(cursor); }), SQL_ERROR);
            EXPECT_NE(messages(cursor).find("Another statement of the connection holds results"), std::string::npos)
                << messages(cursor);
            // The other reply is whole: both its results.
            EXPECT_EQ(rowsRead(other), std::to_string(kRows) + ",NO_DATA");
            EXPECT_EQ(SQLMoreResults(other), SQL_SUCCESS) << messages(other);
            EXPECT_EQ(rowsRead(other), "7,NO_DATA");
            EXPECT_EQ(SQLMoreResults(other), SQL_NO_DATA) << messages(other);
            // The refused cursor gives its rows once the session is free.
            EXPECT_EQ(rowsRead(cursor), numbers(1, kRows) + "NO_DATA");
        }();
    }
}

} // namespace
