// The client cases of bench_odbc, each run in a child process of its own:
// block fetch, the empty query, single-row fetch with SQLGetData, the call
// bracket, the one-row query (over one connection and many), the
// parameter-array and bulk inserts, and connect and disconnect.
#include <sql.h>
#include <sqlext.h>

// Callgrind's client requests mark the measured part; without valgrind's
// headers they are no-ops.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OdbcBenchCases.h"
#include "OdbcBenchFetch.h"
#include "OdbcBenchSupport.h"

namespace bench {

namespace {

std::string fetchQuery(const std::string& table, bool empty)
{
    return "select id, name, amount, at from " + table + (empty ? " where id < 0" : "");
}

// ---------------------------------------------------------------------------
// The cases, each in a child process.

constexpr SQLULEN ROWSET = 1000;
constexpr SQLLEN NAME_LEN = 21;
constexpr SQLLEN AMOUNT_LEN = 24;
constexpr SQLLEN AT_LEN = 32;

uint64_t checksum = 0;

// The rowset of the block fetch and the empty query: 1000 rows, column-wise,
// the int as SQL_C_SBIGINT and the rest as SQL_C_CHAR.
struct BlockRowset {
    int64_t ids[ROWSET];
    char names[ROWSET][NAME_LEN];
    char amounts[ROWSET][AMOUNT_LEN];
    char ats[ROWSET][AT_LEN];
    SQLLEN ind[4][ROWSET];
    SQLULEN fetched = 0;
};

void bindBlockRowset(SQLHSTMT s, BlockRowset& b)
{
    NEED(SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
         SQL_HANDLE_STMT, s, "column-wise binding");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(ROWSET), 0), SQL_HANDLE_STMT, s,
         "rowset size 1000");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0), SQL_HANDLE_STMT, s, "rows fetched pointer");
    NEED(SQLBindCol(s, 1, SQL_C_SBIGINT, b.ids, 0, b.ind[0]), SQL_HANDLE_STMT, s, "bind 1");
    NEED(SQLBindCol(s, 2, SQL_C_CHAR, b.names, NAME_LEN, b.ind[1]), SQL_HANDLE_STMT, s, "bind 2");
    NEED(SQLBindCol(s, 3, SQL_C_CHAR, b.amounts, AMOUNT_LEN, b.ind[2]), SQL_HANDLE_STMT, s, "bind 3");
    NEED(SQLBindCol(s, 4, SQL_C_CHAR, b.ats, AT_LEN, b.ind[3]), SQL_HANDLE_STMT, s, "bind 4");
}

} // namespace


// Block fetch: the block rowset over a forward-only, read-only cursor.
void caseBlockFetch(const std::string& dsn, const std::string& table, bool empty, uint64_t expected)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    static BlockRowset b;
    NEED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0),
         SQL_HANDLE_STMT, s, "forward-only cursor");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0),
         SQL_HANDLE_STMT, s, "read-only concurrency");
    bindBlockRowset(s, b);
    const std::string sql = fetchQuery(table, empty);
    uint64_t rows = 0;
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "execute");
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s))) {
        rows += b.fetched;
        checksum += static_cast<uint64_t>(b.ids[0]) + static_cast<uint64_t>(b.ind[1][0]);
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    if (rc != SQL_NO_DATA)
        notRun("block fetch: " + diagnostic(SQL_HANDLE_STMT, s));
    SQLCloseCursor(s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (rows != expected)
        fail("block fetch gave " + std::to_string(rows) + " rows of " + std::to_string(expected));
    report(rows, u);
}

// A query of no rows executed again and again with the block fetch's
// bindings: execute, the fetch that finds no row, close. Its peak RSS is
// the base the fetch cases' memory is told against.
void caseEmptyQuery(const std::string& dsn, const std::string& table, uint64_t times)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    static BlockRowset b;
    bindBlockRowset(s, b);
    const std::string sql = fetchQuery(table, true);
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i) {
        NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT,
             s, "execute");
        const SQLRETURN rc = SQLFetch(s);
        if (rc != SQL_NO_DATA)
            notRun("empty query: " + (SQL_SUCCEEDED(rc) ? std::string("a row") : diagnostic(SQL_HANDLE_STMT, s)));
        NEED(SQLCloseCursor(s), SQL_HANDLE_STMT, s, "close");
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    report(times, u);
}

// Single-row fetch with SQLGetData of each column.
void caseGetData(const std::string& dsn, const std::string& table, uint64_t expected)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    const std::string sql = fetchQuery(table, false);
    int64_t id = 0;
    char name[NAME_LEN];
    char amount[AMOUNT_LEN];
    char at[AT_LEN];
    SQLLEN ind = 0;
    uint64_t rows = 0;
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "execute");
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s))) {
        NEED(SQLGetData(s, 1, SQL_C_SBIGINT, &id, 0, &ind), SQL_HANDLE_STMT, s, "get data 1");
        NEED(SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &ind), SQL_HANDLE_STMT, s, "get data 2");
        NEED(SQLGetData(s, 3, SQL_C_CHAR, amount, sizeof amount, &ind), SQL_HANDLE_STMT, s, "get data 3");
        NEED(SQLGetData(s, 4, SQL_C_CHAR, at, sizeof at, &ind), SQL_HANDLE_STMT, s, "get data 4");
        checksum += static_cast<uint64_t>(id) + static_cast<uint64_t>(ind);
        ++rows;
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    if (rc != SQL_NO_DATA)
        notRun("fetch: " + diagnostic(SQL_HANDLE_STMT, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (rows != expected)
        fail("single-row fetch gave " + std::to_string(rows) + " rows of " + std::to_string(expected));
    report(rows, u);
}

// The call bracket alone: SQLRowCount, whose own work is a few loads,
// called again and again on an executed statement that posts nothing. The
// driver's instructions per call are the entry and exit of a call.
void caseBracket(const std::string& dsn, const std::string& table, uint64_t times)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    const std::string sql = "select id from " + table + " where id < 0";
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "execute");
    SQLLEN count = 0;
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i) {
        NEED(SQLRowCount(s, &count), SQL_HANDLE_STMT, s, "row count");
        checksum += static_cast<uint64_t>(count);
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    report(times, u);
}

// A one-row SELECT executed and fetched again and again: bound columns, a
// literal key that changes each time (an indexed column, so that the
// servers find the row at once), the cursor closed after the row.
void caseOneRow(const std::string& dsn, const std::string& table, uint64_t times)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    int64_t id = 0;
    char name[NAME_LEN];
    char amount[AMOUNT_LEN];
    char at[AT_LEN];
    SQLLEN ind[4] = {};
    NEED(SQLBindCol(s, 1, SQL_C_SBIGINT, &id, 0, &ind[0]), SQL_HANDLE_STMT, s, "bind 1");
    NEED(SQLBindCol(s, 2, SQL_C_CHAR, name, NAME_LEN, &ind[1]), SQL_HANDLE_STMT, s, "bind 2");
    NEED(SQLBindCol(s, 3, SQL_C_CHAR, amount, AMOUNT_LEN, &ind[2]), SQL_HANDLE_STMT, s, "bind 3");
    NEED(SQLBindCol(s, 4, SQL_C_CHAR, at, AT_LEN, &ind[3]), SQL_HANDLE_STMT, s, "bind 4");
    // The texts are made before the measured time.
    std::vector<std::string> texts;
    texts.reserve(64);
    for (int k = 1; k <= 64; ++k)
        texts.push_back(fetchQuery(table, false) + " where id = " + std::to_string(k));
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i) {
        const std::string& sql = texts[i % texts.size()];
        NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT,
             s, "execute");
        NEED(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
        checksum += static_cast<uint64_t>(id) + static_cast<uint64_t>(ind[1]);
        NEED(SQLCloseCursor(s), SQL_HANDLE_STMT, s, "close");
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    report(times, u);
}

// The one-row query over many connections at once: threads connections,
// each on a thread of its own running the query again and again for ms
// milliseconds; the time runs from the moment every connection is made and
// has run each of its 64 texts once, and ends for all of them at once. The
// figure is the queries a second of the whole. (A number of queries for
// each thread would end the run with fewer connections than it names: on a
// loaded machine some threads finish in a fifth of the time of the last.)
// With wide, the texts go to SQLExecDirectW: a driver that has no narrow
// SQLExecDirect of its own gets an application's narrow text through the
// Driver Manager's conversion, which unixODBC makes under one process-wide
// lock that 64 connections' queries meet; the wide call passes straight
// through to either driver.
void caseOneRowParallel(const std::string& dsn, const std::string& table, uint64_t threads, uint64_t ms, bool wide)
{
    if (threads == 0)
        threads = 1;
    std::atomic<uint64_t> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sum{0};
    std::atomic<uint64_t> done{0};
    std::vector<std::thread> workers;
    std::string failure;
    std::mutex failureLock;
    auto record = [&](const std::string& why) {
        std::lock_guard<std::mutex> g(failureLock);
        if (failure.empty())
            failure = why;
    };
    for (uint64_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            SQLHENV env = SQL_NULL_HENV;
            SQLHDBC dbc = SQL_NULL_HDBC;
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
            bool ok = SQL_SUCCEEDED(driverConnect(dbc, connectionString(dsn))) &&
                      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s));
            if (!ok)
                record("connect: " + diagnostic(SQL_HANDLE_DBC, dbc));
            std::vector<std::string> texts;
            for (int k = 1; k <= 64; ++k)
                texts.push_back(fetchQuery(table, false) + " where id = " + std::to_string((t * 64 + k) % 1000 + 1));
            // The same texts in UTF-16 (they are ASCII).
            std::vector<std::vector<SQLWCHAR>> wideTexts;
            for (const std::string& text : texts) {
                wideTexts.emplace_back(text.begin(), text.end());
                wideTexts.back().push_back(0);
            }
            auto execute = [&](std::size_t k) {
                return wide ? SQLExecDirectW(s, wideTexts[k].data(), SQL_NTS)
                            : SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(texts[k].c_str())), SQL_NTS);
            };
            int64_t id = 0;
            SQLLEN ind = 0;
            if (ok)
                SQLBindCol(s, 1, SQL_C_SBIGINT, &id, 0, &ind);
            // Each text runs once before the measured time, over one
            // connection as over 64: the first run of a text on a
            // connection (the server's prepare of it, the session's first
            // look at the table) is part of the connection's set-up, which
            // the 64 connections would otherwise pay on a quarter of their
            // queries and the one connection on none.
            for (std::size_t k = 0; ok && k < texts.size(); ++k) {
                ok = SQL_SUCCEEDED(execute(k)) && SQL_SUCCEEDED(SQLFetch(s)) && SQL_SUCCEEDED(SQLCloseCursor(s));
                if (!ok)
                    record("warm-up query: " + diagnostic(SQL_HANDLE_STMT, s));
            }
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            // The thread's own sum, added to the shared one once at the end:
            // a shared counter written at every query would be one cache
            // line all the threads' CPUs pass between them.
            uint64_t own = 0;
            uint64_t i = 0;
            for (; ok && !stop.load(std::memory_order_relaxed); ++i) {
                if (!SQL_SUCCEEDED(execute(i % texts.size())) || !SQL_SUCCEEDED(SQLFetch(s)) ||
                    !SQL_SUCCEEDED(SQLCloseCursor(s))) {
                    record("query: " + diagnostic(SQL_HANDLE_STMT, s));
                    ok = false;
                }
                own += static_cast<uint64_t>(id);
            }
            sum += own;
            done += ok ? i : 0;
            if (s != SQL_NULL_HSTMT)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        });
    }
    while (ready.load() < threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Span span;
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop.store(true);
    for (std::thread& w : workers)
        w.join();
    const Usage u = span.stop();
    if (!failure.empty())
        notRun(failure);
    checksum += sum.load();
    report(done.load(), u);
}

// Parameter-array INSERT: paramset 1000, column-wise parameters. With bulk,
// the same rows into their own table under EnableBulkLoad: one native bulk
// insert per SQLExecute. The numeric goes as text and the datetime as a
// structure; or both as text ("1234.56", "2001-02-03 04:05:06.789"), as
// many applications bind them; or both as structures (SQL_NUMERIC_STRUCT,
// SQL_TIMESTAMP_STRUCT).
// Sets a call: 1,000 by default, at most INSERT_SETS_MAX.
constexpr uint64_t INSERT_SETS_MAX = 10000;

void caseInsert(const std::string& dsn, uint64_t total, bool bulk, uint64_t sets, InsertBinding binding)
{
    const bool textDates = binding == InsertBinding::AllAsText;
    const bool structures = binding == InsertBinding::AllAsStructures;
    Connection c;
    open(c, dsn, bulk ? ";EnableBulkLoad=1" : "");
    const char* table = bulk ? "tib" : "ti";
    // Each run starts from an empty table (the callgrind run goes first).
    run(c, std::string("delete from ") + table);
    SQLHSTMT s = statement(c);
    static int64_t ids[INSERT_SETS_MAX];
    static char names[INSERT_SETS_MAX][NAME_LEN];
    static char amounts[INSERT_SETS_MAX][AMOUNT_LEN];
    static SQL_NUMERIC_STRUCT amountStructs[INSERT_SETS_MAX];
    static SQL_TIMESTAMP_STRUCT ats[INSERT_SETS_MAX];
    static char atTexts[INSERT_SETS_MAX][AT_LEN];
    static SQLLEN ind[4][INSERT_SETS_MAX];
    static SQLUSMALLINT status[INSERT_SETS_MAX];
    SQLULEN processed = 0;
    if (sets == 0 || sets > INSERT_SETS_MAX)
        sets = ROWSET;
    const uint64_t per = total < sets ? total : sets;
    const std::string text = std::string("insert into ") + table + " values (?, ?, ?, ?)";
    NEED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "prepare");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
         SQL_HANDLE_STMT, s, "column-wise parameters");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(per)), 0),
         SQL_HANDLE_STMT, s, "paramset size");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_HANDLE_STMT, s, "parameter status");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_HANDLE_STMT, s, "parameters processed");
    NEED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, ids, 0, ind[0]), SQL_HANDLE_STMT,
         s, "bind parameter 1");
    NEED(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, NAME_LEN, ind[1]),
         SQL_HANDLE_STMT, s, "bind parameter 2");
    if (structures) {
        NEED(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 18, 2, amountStructs, 0, ind[2]),
             SQL_HANDLE_STMT, s, "bind parameter 3");
        // A bound SQL_C_NUMERIC takes its precision and scale from the
        // application descriptor, not from SQLBindParameter.
        SQLHDESC apd = SQL_NULL_HDESC;
        NEED(SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_HANDLE_STMT, s, "parameter descriptor");
        NEED(SQLSetDescField(apd, 3, SQL_DESC_PRECISION, reinterpret_cast<SQLPOINTER>(18), 0), SQL_HANDLE_DESC, apd,
             "numeric precision");
        NEED(SQLSetDescField(apd, 3, SQL_DESC_SCALE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_HANDLE_DESC, apd,
             "numeric scale");
        NEED(SQLSetDescField(apd, 3, SQL_DESC_DATA_PTR, amountStructs, 0), SQL_HANDLE_DESC, apd, "numeric data");
    } else {
        NEED(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 2, amounts, AMOUNT_LEN, ind[2]),
             SQL_HANDLE_STMT, s, "bind parameter 3");
    }
    if (textDates)
        NEED(SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 23, 3, atTexts, AT_LEN, ind[3]),
             SQL_HANDLE_STMT, s, "bind parameter 4");
    else
        NEED(SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, ats, 0, ind[3]),
             SQL_HANDLE_STMT, s, "bind parameter 4");
    uint64_t done = 0;
    double cpu = 0, wall = 0;
    while (done < total) {
        // The values of the next set, made outside the measured time.
        const uint64_t n = total - done < per ? total - done : per;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t k = done + i + 1;
            ids[i] = static_cast<int64_t>(k);
            ind[0][i] = 0;
            ind[1][i] = std::snprintf(names[i], NAME_LEN, "customer %llu", static_cast<unsigned long long>(k % 100000));
            const uint64_t whole = k * 37 % 9999999;
            const unsigned cents = static_cast<unsigned>(k % 100);
            ind[2][i] = std::snprintf(amounts[i], AMOUNT_LEN, "%llu.%02u", static_cast<unsigned long long>(whole), cents);
            if (structures) {
                // The same amount in hundredths, little-endian.
                SQL_NUMERIC_STRUCT& a = amountStructs[i];
                a = SQL_NUMERIC_STRUCT{};
                a.precision = 18;
                a.scale = 2;
                a.sign = 1;
                uint64_t hundredths = whole * 100 + cents;
                for (int b = 0; b < SQL_MAX_NUMERIC_LEN && hundredths != 0; ++b, hundredths >>= 8)
                    a.val[b] = static_cast<SQLCHAR>(hundredths & 0xFF);
                ind[2][i] = 0;
            }
            ats[i] = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(2000 + k % 25), static_cast<SQLUSMALLINT>(1 + k % 12),
                                          static_cast<SQLUSMALLINT>(1 + k % 28), static_cast<SQLUSMALLINT>(k % 24),
                                          static_cast<SQLUSMALLINT>(k % 60), static_cast<SQLUSMALLINT>(k % 60),
                                          static_cast<SQLUINTEGER>(k % 1000) * 1000000u};
            ind[3][i] = 0;
            if (textDates) {
                const SQL_TIMESTAMP_STRUCT& t = ats[i];
                ind[3][i] = std::snprintf(atTexts[i], AT_LEN, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month,
                                          t.day, t.hour, t.minute, t.second, t.fraction / 1000000u);
            }
        }
        if (n != per)
            NEED(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)), 0),
                 SQL_HANDLE_STMT, s, "paramset size");
        CALLGRIND_TOGGLE_COLLECT;
        Span span;
        SQLRETURN rc = SQLExecute(s);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLMoreResults(s))) {
        }
        const Usage u = span.stop();
        CALLGRIND_TOGGLE_COLLECT;
        if (!SQL_SUCCEEDED(rc))
            notRun("parameter-array insert: " + diagnostic(SQL_HANDLE_STMT, s));
        if (processed != n)
            fail("parameter sets processed " + std::to_string(processed) + " of " + std::to_string(n));
        cpu += u.cpuUs;
        wall += u.wallUs;
        done += n;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    const int64_t stored = count(c, table);
    if (stored != static_cast<int64_t>(total))
        fail("parameter-array insert stored " + std::to_string(stored) + " rows of " + std::to_string(total));
    // The first and the last row's amount and datetime as their text says,
    // whichever way they were bound.
    for (const uint64_t k : {uint64_t{1}, total}) {
        char where[160];
        std::snprintf(where, sizeof where, " where id = %llu and amount = %llu.%02u and at = '%04u-%02u-%02u %02u:%02u:%02u.%03u'",
                      static_cast<unsigned long long>(k), static_cast<unsigned long long>(k * 37 % 9999999),
                      static_cast<unsigned>(k % 100), static_cast<unsigned>(2000 + k % 25),
                      static_cast<unsigned>(1 + k % 12), static_cast<unsigned>(1 + k % 28),
                      static_cast<unsigned>(k % 24), static_cast<unsigned>(k % 60), static_cast<unsigned>(k % 60),
                      static_cast<unsigned>(k % 1000));
        if (count(c, table + std::string(where)) != 1)
            fail(std::string("parameter-array insert: row ") + std::to_string(k) + " not stored as bound (" + where + ")");
    }
    report(total, {cpu, wall, maxRssKb()});
}

// Connect and disconnect, one environment, a new connection handle each
// time. Pooling by "dm" (the Driver Manager's pool) or "driver" (the
// driver's Pooling keyword in the data source) or none.
void caseConnect(const std::string& dsn, uint64_t times, const std::string& pooling)
{
    if (pooling == "dm")
        SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                      SQL_IS_INTEGER);
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        fail("no environment handle");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (pooling == "dm")
        SQLSetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_RELAXED_MATCH), 0);
    // The driver's pool is asked for in the connection string as well as in
    // the data source.
    const std::string text = connectionString(dsn) + (pooling == "driver" ? ";Pooling=1" : "");
    // The first connection fills the pool and loads the driver.
    auto once = [&]() {
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
            fail("no connection handle");
        if (!SQL_SUCCEEDED(driverConnect(dbc, text)))
            notRun("connect: " + diagnostic(SQL_HANDLE_DBC, dbc));
        if (!SQL_SUCCEEDED(SQLDisconnect(dbc)))
            notRun("disconnect: " + diagnostic(SQL_HANDLE_DBC, dbc));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    };
    once();
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i)
        once();
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    report(times, u);
}

} // namespace bench
