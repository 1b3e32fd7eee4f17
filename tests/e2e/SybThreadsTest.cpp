// The driver under threads against the project's test server, through the
// driver's own exports (the Driver Manager has races of its own around a
// concurrent SQLCancel): a storm of cancels from another thread while
// statements run, and connects racing on one environment. Built with
// ThreadSanitizer too (build/tsan).
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

class SybThreads : public DirectDriverSuite {
protected:
    static SQLRETURN run(SQLHSTMT s, const std::string& sql) { return OdbcHandles::execDirect(s, sql); }
};

// Threads that call SQLCancel on statements picked at random (each thread
// seeded with seed plus its number) until stopped; pause runs after each
// cancel.
class CancelStorm {
public:
    CancelStorm(const std::vector<SQLHSTMT>& statements, int threads, unsigned seed,
                std::function<void(std::minstd_rand&)> pause)
        : m_statements(statements), m_pause(std::move(pause))
    {
        for (int c = 0; c < threads; ++c) {
            m_threads.emplace_back([this, seed, c] {
                std::minstd_rand pick(seed + static_cast<unsigned>(c));
                while (!m_stop.load()) {
                    SQLCancel(m_statements[pick() % m_statements.size()]);
                    m_pause(pick);
                }
            });
        }
    }
    ~CancelStorm() { stop(); }
    void stop()
    {
        m_stop.store(true);
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }

private:
    const std::vector<SQLHSTMT>& m_statements;
    std::function<void(std::minstd_rand&)> m_pause;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// One thread a statement runs body(worker, statement, i, fault) for i from
// 0 while i < count and the worker's fault is empty; answers the faults
// once every worker has ended.
std::vector<std::string> runWorkers(const std::vector<SQLHSTMT>& statements, int count,
                                    const std::function<void(int, SQLHSTMT, int, std::string&)>& body)
{
    std::vector<std::string> faults(statements.size());
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < statements.size(); ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < count && faults[w].empty(); ++i)
                body(static_cast<int>(w), statements[w], i, faults[w]);
        });
    }
    for (std::thread& t : workers)
        t.join();
    return faults;
}

// A storm of SQLCancel calls from another thread while statements run,
// fetch and close on this one, directly and through server cursors: each
// statement either completes with its one row or fails with HY008 (rows an
// attention cut never read as complete); every close succeeds, none stalls;
// no freed command is read; and once the storm ends the next statements run.
// Of the many statements, some are cut: a cancel that does nothing fails.
TEST_F(SybThreads, CancelStormFromAnotherThread)
{
    Watchdog watchdog("the cancel storm from another thread", 60);
    int cut = 0;
    for (const char* method : {";SM=1", ";SM=0"}) {
        SCOPED_TRACE(method);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        h.stmt = h.newStatement();
        std::atomic<bool> stop{false};
        std::thread storm([&] {
            while (!stop.load())
                SQLCancel(h.stmt);
        });
        int completed = 0;
        for (int i = 0; i < 150; ++i) {
            std::string sql = "select " + std::to_string(i);
            const char* step = i % 3 == 2 ? "prepare" : "exec";
            SQLRETURN rc = i % 3 == 2 ? OdbcHandles::prepare(h.stmt, sql) : run(h.stmt, sql);
            if (rc == SQL_SUCCESS && i % 3 == 2) {
                step = "execute";
                rc = SQLExecute(h.stmt);
            }
            int rows = 0;
            while (SQL_SUCCEEDED(rc)) {
                step = "fetch";
                rc = SQLFetch(h.stmt);
                if (!SQL_SUCCEEDED(rc))
                    break;
                step = "getdata";
                SQLINTEGER v = -1;
                SQLLEN length = 0;
                rc = SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length);
                if (SQL_SUCCEEDED(rc)) {
                    ++rows;
                    EXPECT_EQ(v, i);
                }
            }
            if (rc == SQL_NO_DATA) {
                ++completed;
                EXPECT_EQ(rows, 1) << i;
            } else if (h.stmtState() == "HY008") {
                ++cut;
            } else {
                ADD_FAILURE() << i << " " << step << " " << messages(h.stmt);
            }
            EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << i << " " << messages(h.stmt);
        }
        stop.store(true);
        storm.join();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(run(h.stmt, "select 42"), SQL_SUCCESS) << h.stmtState();
            EXPECT_EQ(firstInteger(h.stmt), 42);
            SQLFreeStmt(h.stmt, SQL_CLOSE);
        }
        RecordProperty(std::string("completed") + method, completed);
        h.close();
    }
    EXPECT_GT(cut, 0) << "no statement was cut by the storm";
}

int setting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Sixteen threads, each with a statement of its own on one connection, run
// SELECTs (executing, fetching, closing) while four threads call SQLCancel
// on statements picked at random. Every statement either reads its one row
// or fails with HY008, every close succeeds, no call hangs (the watchdog
// ends the run otherwise), and once the storm ends every statement runs
// again; some statements of each storm are cut (a cancel that does nothing
// fails). WDASE_STORM_ROUNDS repeats it (default 2), WDASE_STORM_STATEMENTS
// sets the statements per thread (default 30); the watchdog's bound grows
// with both.
TEST_F(SybThreads, CancelStormOverStatementsSharingOneConnection)
{
    constexpr int kWorkers = 16;
    constexpr int kCancellers = 4;
    const int rounds = setting("WDASE_STORM_ROUNDS", 2);
    const int perWorker = setting("WDASE_STORM_STATEMENTS", 30);
    // About 15 s a round of 30 statements a thread on a loaded machine.
    Watchdog watchdog("the cancel storm over one connection", 45 + rounds * (perWorker + 1) / 2);
    for (int round = 0; round < rounds; ++round) {
        for (const char* method : {";SM=1", ";SM=0"}) {
            SCOPED_TRACE(std::string(method) + " round " + std::to_string(round));
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            std::vector<SQLHSTMT> statements;
            for (int i = 0; i < kWorkers; ++i)
                statements.push_back(h.newStatement());
            CancelStorm cancels(statements, kCancellers, static_cast<unsigned>(round * 31),
                                [](std::minstd_rand&) { std::this_thread::yield(); });
            std::atomic<int> cut{0};
            const std::vector<std::string> faults = runWorkers(
                statements, perWorker, [&](int w, SQLHSTMT s, int i, std::string& fault) {
                    const int value = w * 1000 + i;
                    SQLRETURN rc = run(s, "select " + std::to_string(value));
                    int rows = 0;
                    while (SQL_SUCCEEDED(rc)) {
                        rc = SQLFetch(s);
                        if (!SQL_SUCCEEDED(rc))
                            break;
                        SQLINTEGER v = -1;
                        SQLLEN length = 0;
                        rc = SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length);
                        if (SQL_SUCCEEDED(rc)) {
                            ++rows;
                            if (v != value)
                                fault = "statement " + std::to_string(i) + " read " + std::to_string(v);
                        }
                    }
                    if (rc == SQL_NO_DATA && rows != 1)
                        fault = "statement " + std::to_string(i) + " rows " + std::to_string(rows);
                    if (rc != SQL_NO_DATA) {
                        if (OdbcHandles::state(SQL_HANDLE_STMT, s) == "HY008")
                            cut.fetch_add(1);
                        else
                            fault = "statement " + std::to_string(i) + " " + messages(s);
                    }
                    if (SQLFreeStmt(s, SQL_CLOSE) != SQL_SUCCESS)
                        fault = "close " + std::to_string(i) + " " + messages(s);
                });
            cancels.stop();
            for (int w = 0; w < kWorkers; ++w)
                EXPECT_EQ(faults[w], "") << "worker " << w;
            RecordProperty(std::string("cut") + method + "_" + std::to_string(round), cut.load());
            EXPECT_GT(cut.load(), 0) << "no statement was cut by the storm";
            for (int w = 0; w < kWorkers; ++w) {
                ASSERT_EQ(run(statements[w], "select " + std::to_string(w)), SQL_SUCCESS)
                    << w << " " << messages(statements[w]);
                EXPECT_EQ(firstInteger(statements[w]), w);
                EXPECT_EQ(SQLFreeStmt(statements[w], SQL_CLOSE), SQL_SUCCESS);
            }
            h.close();
        }
    }
}

// SQLCancel from another thread while a cursor read forward waits for the
// answer of the fetch it sent ahead (the server gives a row every 150 ms):
// the reading ends with HY008 after the rows before, in order; the close
// succeeds, and the session serves the next statements (a SELECT, the
// cursor read whole again).
TEST_F(SybThreads, CancelOfAFetchSentAheadEndsTheReadingAndTheSessionGoesOn)
{
    Watchdog watchdog("the cancel of a fetch sent ahead", 60);
    makeRows(connectString(), "aheadcancel", 12);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=4"))) << h.error();
    h.stmt = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(run(h.stmt, "exec sp_testserver 'fault', 'row_delay_ms', 150"))) << messages(h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_EQ(run(h.stmt, "select n from aheadcancel order by n"), SQL_SUCCESS) << messages(h.stmt);
    SQLINTEGER v = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << messages(h.stmt);
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        while (!stop.load()) {
            SQLCancel(h.stmt);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string seen = "1,";
    const std::string end = readRows(h.stmt, &seen);
    stop.store(true);
    canceller.join();
    EXPECT_EQ(end, "HY008") << messages(h.stmt);
    EXPECT_EQ(numbers(1, 12).compare(0, seen.size(), seen), 0) << seen;
    EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);
    ASSERT_EQ(run(h.stmt, "exec sp_testserver 'fault', 'clear'"), SQL_SUCCESS) << messages(h.stmt);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_EQ(run(h.stmt, "select 42"), SQL_SUCCESS) << messages(h.stmt);
    EXPECT_EQ(firstInteger(h.stmt), 42);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    ASSERT_EQ(run(h.stmt, "select n from aheadcancel order by n"), SQL_SUCCESS) << messages(h.stmt);
    seen.clear();
    EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
    EXPECT_EQ(seen, numbers(1, 12));
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    h.close();
}

// Cancels from another thread every 50 us while this thread makes calls
// that send no request (attributes, a described result's columns, the row
// count) on a statement whose rows still arrive (the server gives one every
// 10 ms): each call answers SQL_SUCCESS (never HY008), and the reading
// afterwards gives every row, as the same cancels between calls leave them.
TEST_F(SybThreads, CancelsDuringCallsThatSendNothingLeaveTheRowsStillArriving)
{
    constexpr int kRows = 40;
    Watchdog watchdog("cancels during calls that send nothing", 120);
    makeRows(connectString(), "passedby", kRows);
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHSTMT)> call;
    };
    const std::vector<Case> cases = {
        {"SQLSetStmtAttr",
         [](SQLHSTMT s) {
             return SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
         }},
        {"SQLGetStmtAttr",
         [](SQLHSTMT s) {
             SQLULEN v = 0;
             return SQLGetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr);
         }},
        {"SQLNumResultCols",
         [](SQLHSTMT s) {
             SQLSMALLINT n = 0;
             return SQLNumResultCols(s, &n);
         }},
        {"SQLDescribeCol",
         [](SQLHSTMT s) {
             SQLWCHAR name[32];
             SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
             SQLULEN size = 0;
             return SQLDescribeColW(s, 1, name, 32, &length, &type, &size, &digits, &nullable);
         }},
        {"SQLRowCount",
         [](SQLHSTMT s) {
             SQLLEN n = 0;
             return SQLRowCount(s, &n);
         }},
    };
    for (const char* method : {";SM=1", ";SM=0"}) {
        SCOPED_TRACE(method);
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        h.stmt = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(run(h.stmt, "exec sp_testserver 'fault', 'row_delay_ms', 10"))) << messages(h.stmt);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(run(h.stmt, "select n from passedby order by n"), SQL_SUCCESS) << messages(h.stmt);
            std::string seen;
            SQLINTEGER v = -1;
            SQLLEN length = 0;
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << messages(h.stmt);
            ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
            seen += std::to_string(v) + ",";
            std::atomic<bool> stop{false};
            std::thread canceller([&] {
                while (!stop.load()) {
                    SQLCancel(h.stmt);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
            int refused = 0;
            std::string refusal;
            for (int i = 0; i < 3000; ++i) {
                if (c.call(h.stmt) != SQL_SUCCESS && refused++ == 0)
                    refusal = messages(h.stmt);
            }
            stop.store(true);
            canceller.join();
            EXPECT_EQ(refused, 0) << refusal;
            EXPECT_EQ(readRows(h.stmt, &seen), "NO_DATA") << messages(h.stmt);
            EXPECT_EQ(seen, numbers(1, kRows));
            EXPECT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);
        }
        ASSERT_EQ(run(h.stmt, "exec sp_testserver 'fault', 'clear'"), SQL_SUCCESS) << messages(h.stmt);
        h.close();
    }
}

// Cursors read forward three rows a fetch by four statements sharing one
// connection (each fetch answer read apart before the other statements'
// requests), while two threads call SQLCancel on statements picked at
// random: every reading gives its rows in order and ends with all of them
// or with HY008, some are cut, every close succeeds, nothing hangs, and
// afterwards every statement reads its rows whole.
TEST_F(SybThreads, CancelStormOverCursorsReadAheadOnOneConnection)
{
    constexpr int kWorkers = 4;
    constexpr int kRows = 10;
    const int perWorker = setting("WDASE_STORM_STATEMENTS", 30);
    Watchdog watchdog("the cancel storm over cursors read ahead", 60 + perWorker);
    makeRows(connectString(), "aheadstorm", kRows);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0;AS=3"))) << h.error();
    std::vector<SQLHSTMT> statements;
    for (int i = 0; i < kWorkers; ++i)
        statements.push_back(h.newStatement());
    CancelStorm cancels(statements, 2, 17,
                        [](std::minstd_rand&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    const std::string all = numbers(1, kRows);
    std::atomic<int> cut{0};
    const std::vector<std::string> faults =
        runWorkers(statements, perWorker, [&](int, SQLHSTMT s, int i, std::string& fault) {
            std::string seen;
            std::string end = "HY008";
            if (run(s, "select n from aheadstorm order by n") == SQL_SUCCESS)
                end = readRows(s, &seen);
            else if (OdbcHandles::state(SQL_HANDLE_STMT, s) != "HY008")
                end = OdbcHandles::state(SQL_HANDLE_STMT, s);
            if (all.compare(0, seen.size(), seen) != 0 || (end == "NO_DATA" && seen != all) ||
                (end != "NO_DATA" && end != "HY008"))
                fault = "statement " + std::to_string(i) + " read " + seen + " then " + end + " " + messages(s);
            if (end == "HY008")
                cut.fetch_add(1);
            if (SQLFreeStmt(s, SQL_CLOSE) != SQL_SUCCESS)
                fault = "close " + std::to_string(i) + " " + messages(s);
        });
    cancels.stop();
    for (int w = 0; w < kWorkers; ++w)
        EXPECT_EQ(faults[w], "") << "worker " << w;
    RecordProperty("cut", cut.load());
    EXPECT_GT(cut.load(), 0) << "no reading was cut by the storm";
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(run(statements[w], "select n from aheadstorm order by n"), SQL_SUCCESS)
            << w << " " << messages(statements[w]);
        std::string seen;
        EXPECT_EQ(readRows(statements[w], &seen), "NO_DATA") << w << " " << messages(statements[w]);
        EXPECT_EQ(seen, all) << w;
        EXPECT_EQ(SQLFreeStmt(statements[w], SQL_CLOSE), SQL_SUCCESS);
    }
    h.close();
}

// The rows 1 to 50 of a table of an int and a 100-character text (about
// 5.5 KB, so that one cursor fetch answers in many 512-byte packets), made
// once on the suite's server.
void makeWideRows(const std::string& connect, const char* table)
{
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connect)) << h.error();
    SQLHSTMT s = h.newStatement();
    std::string sql = std::string("create table ") + table + " (id int not null, v varchar(100) not null)\n";
    for (int i = 1; i <= 50; ++i)
        sql += std::string("insert into ") + table + " values (" + std::to_string(i) + ", '" +
               std::string(100, static_cast<char>('a' + i % 26)) + "')\n";
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
    h.close();
}

// One reading of the wide rows with SQLFetch and SQLGetData: the ids read in
// order ("1,2,..."), each row's text checked, and how it ended: NO_DATA, the
// SQLSTATE of the failing call, or "wrong ..." for a row that is not what
// the table holds.
std::string readWideRows(SQLHSTMT s, std::string* seen)
{
    SQLRETURN rc = OdbcHandles::execDirect(s, "select id, v from wide order by id");
    if (rc != SQL_SUCCESS)
        return OdbcHandles::state(SQL_HANDLE_STMT, s);
    int expected = 1;
    while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
        SQLINTEGER id = -1;
        SQLLEN length = 0;
        char text[128];
        SQLLEN textLength = 0;
        rc = SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &length);
        if (rc == SQL_SUCCESS)
            rc = SQLGetData(s, 2, SQL_C_CHAR, text, sizeof text, &textLength);
        if (rc != SQL_SUCCESS)
            break;
        if (id != expected || textLength != 100 ||
            std::string(text, 100) != std::string(100, static_cast<char>('a' + id % 26)))
            return "wrong row " + std::to_string(id) + " after " + std::to_string(expected - 1);
        *seen += std::to_string(id) + ",";
        ++expected;
    }
    if (rc == SQL_NO_DATA)
        return expected == 51 ? "NO_DATA" : "NO_DATA after " + std::to_string(expected - 1);
    return OdbcHandles::state(SQL_HANDLE_STMT, s);
}

// Sixteen threads with statements of their own on one connection read 50
// rows through server cursors (the default path), each fetch answer many
// packets long, closing after each reading, while four threads call
// SQLCancel on statements picked at random (without a pause in even storms,
// a little apart in odd ones): one request at
// a time on the wire whoever sends it, an attention cutting only its own
// request. Ten storms in a row: every reading gives its rows in order and
// ends with all 50 or HY008, every close succeeds, no call hangs (the
// watchdog), and after each storm the connection is whole: a new statement
// reads the 50 rows. WDASE_STORM_STATEMENTS sets the readings per thread
// and storm (default 16).
TEST_F(SybThreads, CancelStormOverCursorsWhoseFetchesSpanPackets)
{
    constexpr int kWorkers = 16;
    constexpr int kCancellers = 4;
    constexpr int kStorms = 10;
    const int perWorker = setting("WDASE_STORM_STATEMENTS", 16);
    Watchdog watchdog("the cancel storm over cursors spanning packets", 60 + kStorms * (10 + perWorker * 2));
    makeWideRows(connectString(), "wide");
    const std::string all = numbers(1, 50);
    int cutTotal = 0;
    std::atomic<int> rowsRead{0};
    for (int storm = 0; storm < kStorms; ++storm) {
        SCOPED_TRACE("storm " + std::to_string(storm));
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
        std::vector<SQLHSTMT> statements;
        for (int i = 0; i < kWorkers; ++i)
            statements.push_back(h.newStatement());
        // Odd storms space the cancels a little, so that on a loaded
        // machine readings are still cut part-way through their rows and
        // not only before the first one.
        CancelStorm cancels(statements, kCancellers, static_cast<unsigned>(storm * 131),
                            [storm](std::minstd_rand& pick) {
                                if (storm % 2 == 1)
                                    std::this_thread::sleep_for(std::chrono::microseconds(200 + pick() % 1800));
                            });
        std::atomic<int> cut{0};
        const std::vector<std::string> faults =
            runWorkers(statements, perWorker, [&](int, SQLHSTMT s, int i, std::string& fault) {
                std::string seen;
                const std::string end = readWideRows(s, &seen);
                rowsRead.fetch_add(static_cast<int>(std::count(seen.begin(), seen.end(), ',')));
                if (end == "HY008")
                    cut.fetch_add(1);
                else if (end != "NO_DATA")
                    fault = "reading " + std::to_string(i) + " read " + seen + " then " + end + " " + messages(s);
                if (all.compare(0, seen.size(), seen) != 0)
                    fault = "reading " + std::to_string(i) + " read " + seen;
                if (SQLFreeStmt(s, SQL_CLOSE) != SQL_SUCCESS)
                    fault = "close " + std::to_string(i) + " " + messages(s);
            });
        cancels.stop();
        for (int w = 0; w < kWorkers; ++w)
            EXPECT_EQ(faults[w], "") << "worker " << w;
        cutTotal += cut.load();
        SQLHSTMT fresh = h.newStatement();
        std::string seen;
        EXPECT_EQ(readWideRows(fresh, &seen), "NO_DATA") << messages(fresh);
        EXPECT_EQ(seen, all);
        EXPECT_EQ(SQLFreeStmt(fresh, SQL_CLOSE), SQL_SUCCESS) << messages(fresh);
        h.close();
        if (HasFailure())
            break;
    }
    RecordProperty("cut", cutTotal);
    RecordProperty("rows", rowsRead.load());
    EXPECT_GT(cutTotal, 0) << "no reading was cut by the storms";
    EXPECT_GT(rowsRead.load(), 0) << "no reading fetched a row before its cut";
}

// A SQLCancel from another thread while a statement waits for data at
// execution, racing its last SQLParamData: the cancel gives the execution
// up (the SQLParamData answers HY010, or HY008 when it cut the request),
// or comes after it, when the execution is over and the cancel leaves its
// results alone. The rows of an execution whose SQLParamData succeeded are
// there to fetch (a cancel that found the statement waiting for data but
// got its lock only once that SQLParamData had run took the statement for
// still waiting, closed its results and said so with 01S05).
TEST_F(SybThreads, ACancelRacingTheLastParamDataLeavesAnExecutionThatRanItsResults)
{
    Watchdog watchdog("a cancel racing the last SQLParamData", 240);
    for (const char* method : {";SM=1", ";SM=0"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        SQLHSTMT s = h.newStatement();
        std::minstd_rand pick(7);
        int ran = 0, givenUp = 0, lost = 0;
        std::string lostShown;
        for (int round = 0; round < 600; ++round) {
            char token = 0;
            SQLLEN atExec = SQL_DATA_AT_EXEC;
            ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &token, 0, &atExec),
                      SQL_SUCCESS)
                << messages(s);
            ASSERT_EQ(run(s, "select ?"), SQL_NEED_DATA) << method << " " << messages(s);
            SQLPOINTER asked = nullptr;
            ASSERT_EQ(SQLParamData(s, &asked), SQL_NEED_DATA) << method << " " << messages(s);
            std::string value = "v" + std::to_string(round);
            ASSERT_EQ(SQLPutData(s, value.data(), static_cast<SQLLEN>(value.size())), SQL_SUCCESS) << messages(s);
            const unsigned cancelAfter = pick() % 400, lastAfter = pick() % 400;
            std::thread cancelling([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(cancelAfter));
                SQLCancel(s);
            });
            std::this_thread::sleep_for(std::chrono::microseconds(lastAfter));
            const SQLRETURN last = SQLParamData(s, nullptr);
            cancelling.join();
            if (SQL_SUCCEEDED(last)) {
                ++ran;
                SQLCHAR got[32] = {};
                SQLLEN length = 0;
                const SQLRETURN fetched = SQLFetch(s);
                const SQLRETURN read = SQL_SUCCEEDED(fetched) ? SQLGetData(s, 1, SQL_C_CHAR, got, sizeof got, &length)
                                                              : SQL_ERROR;
                if (!SQL_SUCCEEDED(read) || value != reinterpret_cast<char*>(got)) {
                    ++lost;
                    lostShown = "round " + std::to_string(round) + ": fetch " + std::to_string(fetched) + " " +
                                OdbcHandles::state(SQL_HANDLE_STMT, s);
                }
            } else {
                ++givenUp;
            }
            SQLFreeStmt(s, SQL_CLOSE);
            SQLFreeStmt(s, SQL_RESET_PARAMS);
        }
        EXPECT_EQ(lost, 0) << method << ": " << lost << " of " << ran << " executions lost their rows (" << givenUp
                           << " given up); " << lostShown;
        ASSERT_EQ(run(s, "select 8"), SQL_SUCCESS) << method << " " << messages(s);
        EXPECT_EQ(firstInteger(s), 8) << method;
        h.close();
    }
}

// Connects on separate connection handles of one environment, at once: each
// connect's diagnostics are its own (under ThreadSanitizer: no race on the
// environment's list), every connect succeeds, and a failing one reports
// its own error on its own handle.
TEST_F(SybThreads, ConnectsOnOneEnvironmentRaceOnNothing)
{
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<std::string> outcome(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                SQLHDBC dbc = SQL_NULL_HDBC;
                if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
                    outcome[t] = "alloc";
                    return;
                }
                // Odd threads give a wrong port: their connects fail.
                bool failing = t % 2 == 1;
                std::u16string in = odbcWide(failing ? "NetworkAddress=127.0.0.1,1;UID=sa;PWD=;LoginTimeout=2"
                                                     : connectString(";APP=race" + std::to_string(t)));
                SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, odbcWideArg(in), SQL_NTS, nullptr, 0, nullptr,
                                                 SQL_DRIVER_NOPROMPT);
                std::string state = OdbcHandles::state(SQL_HANDLE_DBC, dbc);
                if (failing ? rc != SQL_ERROR || state == "none" : !SQL_SUCCEEDED(rc))
                    outcome[t] = "round " + std::to_string(round) + " rc " + std::to_string(rc) + " " + state;
                if (SQL_SUCCEEDED(rc))
                    SQLDisconnect(dbc);
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(outcome[t], "") << t;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// Connects through a data source on several threads at once: each reads
// the data source's keywords from the installer's profile, whose functions
// work in static buffers of their own, so the driver makes one call into
// them at a time (under ThreadSanitizer: no race inside the installer).
// Each data source has a query time-out of its own, which its statements
// read back: a connection that read another one's profile, or a value torn
// by a concurrent read, shows.
TEST_F(SybThreads, ConnectsThroughDataSourcesReadTheProfileOneCallAtATime)
{
    OdbcIniFixture ini;
    constexpr int kThreads = 8;
    const std::string address = "NetworkAddress = 127.0.0.1," + std::to_string(server().port());
    auto timeoutOf = [](int t) { return static_cast<SQLULEN>(100 + 11 * t); };
    for (int t = 0; t < kThreads; ++t)
        ini.addDataSource("race" + std::to_string(t), {address, "ApplicationName = race" + std::to_string(t),
                                                       "QueryTimeout = " + std::to_string(timeoutOf(t))});
    ASSERT_TRUE(ini.ready());
    SQLHENV env = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    std::vector<std::thread> threads;
    std::vector<std::string> outcome(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4 && outcome[t].empty(); ++round) {
                SQLHDBC dbc = SQL_NULL_HDBC;
                if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
                    outcome[t] = "alloc";
                    return;
                }
                std::u16string in = odbcWide("DSN=race" + std::to_string(t) + ";UID=sa;PWD=");
                SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, odbcWideArg(in), SQL_NTS, nullptr, 0, nullptr,
                                                 SQL_DRIVER_NOPROMPT);
                if (!SQL_SUCCEEDED(rc)) {
                    outcome[t] = "connect " + OdbcHandles::states(SQL_HANDLE_DBC, dbc);
                } else {
                    SQLHSTMT s = SQL_NULL_HSTMT;
                    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
                    SQLULEN timeout = 0;
                    SQLGetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr);
                    if (timeout != timeoutOf(t))
                        outcome[t] = "query time-out " + std::to_string(timeout);
                    else if (run(s, "select " + std::to_string(t)) != SQL_SUCCESS || firstInteger(s) != t)
                        outcome[t] = "query " + messages(s);
                    SQLFreeHandle(SQL_HANDLE_STMT, s);
                    SQLDisconnect(dbc);
                }
                SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(outcome[t], "") << t;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// A prepared statement that answers no rows (executed synchronously or
// polled) while another thread calls SQLCancel on it, or switches the
// connection's autocommit off and on again, at any point of its execution;
// then, with nothing about, a prepared batch of two SELECTs on the same
// statement: its rows and both results are whole, every time (nothing of
// the cut reply, nor an attention's acknowledgement, is read as the next
// execution's).
TEST_F(SybThreads, CancelOfAPreparedStatementLeavesTheNextPreparedBatchWhole)
{
    Watchdog watchdog("a cancel of a prepared statement, then a prepared batch", 240);
    makeRows(connectString(), "cutprep", 3);
    const int rounds = setting("WDASE_CUTPREP_ROUNDS", 120);
    // Directly and through server cursors, acknowledgements at once and
    // late, and beside another statement of the connection holding unread
    // rows (the texts then run on sessions of their own).
    struct Case {
        const char* method;
        int delay;
        bool busy;
    };
    for (const Case& c : {Case{";SM=1", 0, false}, Case{";SM=1", 20, true}, Case{";SM=0", 0, true},
                          Case{";SM=0", 20, false}, Case{";SM=1", 0, true}, Case{";SM=0", 20, true}}) {
        SCOPED_TRACE(std::string(c.method) + " ack delay " + std::to_string(c.delay) + (c.busy ? " busy" : ""));
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(c.method))) << h.error();
        h.stmt = h.newStatement();
        SQLHSTMT other = h.newStatement();
        if (c.busy) {
            ASSERT_EQ(run(other, "select n from cutprep order by n"), SQL_SUCCESS) << messages(other);
            ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << messages(other);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(run(h.stmt, "exec sp_testserver 'fault', 'ack_delay_ms', " +
                                                  std::to_string(c.delay))))
            << messages(h.stmt);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        std::minstd_rand pick(7);
        for (int i = 0; i < rounds; ++i) {
            const auto wait = std::chrono::microseconds(pick() % 1500);
            const bool window = i % 8 >= 4;
            std::thread canceller([&] {
                std::this_thread::sleep_for(wait);
                if (!window) {
                    SQLCancel(h.stmt);
                    return;
                }
                // A manual-commit window of the connection instead.
                if (SQL_SUCCEEDED(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
                    std::this_thread::sleep_for(wait);
                    for (int tries = 0; tries < 2000; ++tries) {
                        if (SQL_SUCCEEDED(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            });
            const bool async = i % 2 == 1;
            if (async)
                SQLSetStmtAttrW(h.stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
            if (SQL_SUCCEEDED(OdbcHandles::prepare(h.stmt, "delete from cutprep where n < 0")))
                while (SQLExecute(h.stmt) == SQL_STILL_EXECUTING)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            canceller.join();
            if (async)
                SQLSetStmtAttrW(h.stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
            SQLFreeStmt(h.stmt, SQL_CLOSE);
            const bool asyncBatch = i % 4 >= 2;
            if (asyncBatch)
                SQLSetStmtAttrW(h.stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
            const auto polled = [&](const std::function<SQLRETURN()>& call) {
                SQLRETURN rc = call();
                while (rc == SQL_STILL_EXECUTING) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    rc = call();
                }
                return rc;
            };
            ASSERT_EQ(polled([&] {
                          return OdbcHandles::prepare(h.stmt,
                                                      "select count(*) from cutprep select count(*) from cutprep");
                      }),
                      SQL_SUCCESS)
                << i << " " << messages(h.stmt);
            ASSERT_EQ(polled([&] { return SQLExecute(h.stmt); }), SQL_SUCCESS) << i << " " << messages(h.stmt);
            if (asyncBatch)
                SQLSetStmtAttrW(h.stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
            for (int result = 0; result < 2; ++result) {
                ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << i << " result " << result << " " << messages(h.stmt);
                SQLINTEGER v = -1;
                SQLLEN length = 0;
                ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS) << messages(h.stmt);
                EXPECT_EQ(v, 3);
                ASSERT_EQ(SQLFetch(h.stmt), SQL_NO_DATA) << i << " " << messages(h.stmt);
                ASSERT_EQ(SQLMoreResults(h.stmt), result == 0 ? SQL_SUCCESS : SQL_NO_DATA)
                    << i << " " << messages(h.stmt);
            }
            ASSERT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS) << messages(h.stmt);
        }
        SQLFreeStmt(other, SQL_CLOSE);
        ASSERT_EQ(run(h.stmt, "exec sp_testserver 'fault', 'clear'"), SQL_SUCCESS) << messages(h.stmt);
        h.close();
    }
}

} // namespace
