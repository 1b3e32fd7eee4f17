// A soak through the unixODBC Driver Manager against the test server: worker
// threads over pooled and unpooled connections run a mix of statements
// (full reads checked row by row, a long join, counts with parameters,
// inserts counted per thread) while other threads cancel the workers'
// statements at random. Every row read or written is accounted for, the
// only failure a cancel may cause is HY008 on the cancelled statement, and
// the sanitizers of the build watch the rest. WDASE_SOAK_SECONDS (default
// 10) and WDASE_SOAK_THREADS (default 64) size it, WDASE_SOAK_CANCELS=1
// adds the cancelling threads; `make soak` runs it for two minutes under
// ThreadSanitizer and AddressSanitizer.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 100;

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("soak", {address, "SelectMethod = 1", "LoginTimeout = 20"});
        f->addDataSource("soakpool", {address, "SelectMethod = 1", "LoginTimeout = 20", "Pooling = 1",
                                      "MaxPoolSize = 24"});
        f->addDataSource("soakcursor", {address, "SelectMethod = 0", "LoginTimeout = 20"});
    });
    return *ini;
}

int setting(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

bool open(OdbcHandles& h, const char* dsn)
{
    return openAsSa(h, dsn);
}

// A statement a worker lends to the cancelling threads. A cancel may meet
// its execution, fetches and reads, as ODBC allows; the lock keeps it apart
// from the worker's SQLFreeStmt and SQLBindParameter, whose diagnostics the
// Driver Manager clears while its SQLCancel clears them too.
struct Slot {
    std::mutex lock;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    std::atomic<long> cancels{0};   // SQLCancel calls made on the statement
    long sinceExec = 0;             // the cancels before the last execution
    // The cancels so far, read under the lock: a cancel is wholly before
    // or wholly after the call that follows.
    long cancelsSoFar()
    {
        std::lock_guard<std::mutex> hold(lock);
        return cancels.load();
    }
    void free(SQLUSMALLINT option)
    {
        std::lock_guard<std::mutex> hold(lock);
        SQLFreeStmt(statement, option);
    }
};

struct Tally {
    std::mutex lock;
    std::map<std::string, int> unexpected;   // "what: SQLSTATE" -> times
    std::atomic<long> rows{0}, statements{0}, cancelled{0}, connects{0};
    void bad(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++unexpected[what];
    }
};

class SybSoak : public ServerSuiteTest<server, configuration> {};

// Whether a failed call is a cancel's doing, the cancels made on the lent
// statement since `since` counted: HY008 always; and once a cancel reached
// the statement, what the Driver Manager makes of it. Its SQLCancel of a
// statement between two calls closes the cursor as SQLFreeStmt(SQL_CLOSE)
// does (ODBC 2 behaviour), so that its own HY010 answers the next fetch;
// and it clears the statement's diagnostics, so that a call the cancel
// ended may find none left, or its records changing while they are read
// (so that the HY010's text is not checked). Without a cancel both stay
// faults.
bool cancelled(Slot& slot, long since, SQLHSTMT s, std::string& state)
{
    const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
    state = d.empty() || d.front().state.empty() ? "none" : d.front().state;
    if (state == "HY008")
        return true;
    return slot.cancels.load() != since && (state == "none" || state == "HY010");
}

// Runs a statement on the lent handle; true when it ran, false when it was
// cancelled (HY008), any other failure recorded.
bool lentExec(Slot& slot, const std::string& sql, Tally& t, const char* what)
{
    SQLHSTMT s = slot.statement;
    const long since = slot.sinceExec = slot.cancelsSoFar();
    SQLRETURN rc = OdbcHandles::execDirect(s, sql);
    ++t.statements;
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return true;
    std::string state;
    if (cancelled(slot, since, s, state))
        ++t.cancelled;
    else
        t.bad(std::string(what) + " exec: " + state);
    slot.free(SQL_CLOSE);
    return false;
}

// Reads every row of the open result: the count must be the expected one
// unless the read was cancelled (a cancel since the execution counts: one
// that came as it ended closes the cursor before the first fetch).
void readAll(Slot& slot, long want, bool ordered, Tally& t, const char* what)
{
    SQLHSTMT s = slot.statement;
    const long since = slot.sinceExec;
    long n = 0;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s))) {
        SQLINTEGER a = -1;
        SQLLEN ind = 0;
        rc = SQLGetData(s, 1, SQL_C_SLONG, &a, 0, &ind);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (ordered && a != n)
            t.bad(std::string(what) + ": a row out of order");
        ++n;
    }
    t.rows += n;
    if (rc == SQL_NO_DATA) {
        if (n != want)
            t.bad(std::string(what) + ": rows missing");
    } else {
        std::string state;
        if (cancelled(slot, since, s, state))
            ++t.cancelled;
        else
            t.bad(std::string(what) + " fetch: " + state);
    }
    slot.free(SQL_CLOSE);
}

void worker(int id, std::chrono::steady_clock::time_point end, Slot& slot, Tally& t, std::atomic<int>& inserted)
{
    std::mt19937 random(static_cast<unsigned>(id) * 7919u);
    const char* dsns[] = {"soak", "soakpool", "soakcursor"};
    int serial = 0;
    while (std::chrono::steady_clock::now() < end) {
        OdbcHandles h;
        if (!open(h, dsns[id % 3])) {
            t.bad("connect: " + h.error());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ++t.connects;
        SQLHSTMT own = h.newStatement();   // never lent: its inserts must all land
        {
            std::lock_guard<std::mutex> hold(slot.lock);
            slot.statement = h.stmt;
        }
        for (int op = 0; op < 6 && std::chrono::steady_clock::now() < end; ++op) {
            switch (random() % 4) {
            case 0:
                if (lentExec(slot, "select a, b from soak_rows order by a", t, "ordered read"))
                    readAll(slot, kRows, true, t, "ordered read");
                break;
            case 1:
                if (lentExec(slot, "select x.a from soak_rows x, soak_rows y where y.a < 30", t, "join"))
                    readAll(slot, kRows * 30, false, t, "join");
                break;
            case 2: {
                SQLINTEGER below = static_cast<SQLINTEGER>(random() % kRows), count = -1;
                SQLLEN bi = 0, ci = 0;
                {
                    std::lock_guard<std::mutex> hold(slot.lock);
                    SQLBindParameter(h.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &below, 0, &bi);
                }
                if (lentExec(slot, "select count(*) from soak_rows where a < ?", t, "count")) {
                    const long since = slot.sinceExec;
                    SQLRETURN rc = SQLFetch(h.stmt);
                    if (SQL_SUCCEEDED(rc))
                        rc = SQLGetData(h.stmt, 1, SQL_C_SLONG, &count, 0, &ci);
                    std::string state;
                    if (SQL_SUCCEEDED(rc) && count != below)
                        t.bad("count: a wrong count");
                    else if (!SQL_SUCCEEDED(rc) && !cancelled(slot, since, h.stmt, state))
                        t.bad("count fetch: " + state);
                    slot.free(SQL_CLOSE);
                }
                slot.free(SQL_RESET_PARAMS);
                break;
            }
            case 3: {
                const std::string sql = "insert into soak_log values (" + std::to_string(id) + ", " +
                                        std::to_string(serial++) + ")";
                ++t.statements;
                if (SQL_SUCCEEDED(OdbcHandles::execDirect(own, sql)))
                    ++inserted;
                else
                    t.bad("insert: " + OdbcHandles::state(SQL_HANDLE_STMT, own));
                SQLFreeStmt(own, SQL_CLOSE);
                break;
            }
            }
        }
        {
            std::lock_guard<std::mutex> hold(slot.lock);
            slot.statement = SQL_NULL_HSTMT;
        }
        h.close();
    }
}

void canceller(int id, std::chrono::steady_clock::time_point end, std::vector<Slot>& slots)
{
    std::mt19937 random(static_cast<unsigned>(id) * 104729u);
    while (std::chrono::steady_clock::now() < end) {
        Slot& s = slots[random() % slots.size()];
        {
            std::lock_guard<std::mutex> hold(s.lock);
            if (s.statement != SQL_NULL_HSTMT) {
                ++s.cancels;
                SQLCancel(s.statement);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    }
}

TEST_F(SybSoak, ThreadsOverPooledAndUnpooledConnectionsAccountForEveryRow)
{
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h, "soak")) << h.error();
        for (const std::string& sql : {std::string("create table soak_rows (a int, b varchar(30))"),
                                      std::string("create table soak_log (t int, i int)")}) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << h.stmtState();
            SQLFreeStmt(h.stmt, SQL_CLOSE);
        }
        for (int i = 0; i < kRows; ++i) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
                h.stmt, "insert into soak_rows values (" + std::to_string(i) + ", 'soak row')")));
            SQLFreeStmt(h.stmt, SQL_CLOSE);
        }
    }
    const int threads = setting("WDASE_SOAK_THREADS", 64);
    const int seconds = setting("WDASE_SOAK_SECONDS", 10);
    // Cancels from other threads go through the Driver Manager, which
    // clears diagnostics and checks states of its own around a concurrent
    // SQLCancel: WDASE_SOAK_CANCELS=1 turns them on.
    const bool cancels = setting("WDASE_SOAK_CANCELS", 0) != 0;
    const int cancellers = !cancels ? 0 : threads / 4 > 0 ? threads / 4 : 1;
    const int workers = threads - cancellers > 0 ? threads - cancellers : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<Slot> slots(static_cast<std::size_t>(workers));
    std::vector<std::atomic<int>> inserted(static_cast<std::size_t>(workers));
    Tally tally;
    std::vector<std::thread> running;
    for (int i = 0; i < workers; ++i)
        running.emplace_back(worker, i, end, std::ref(slots[static_cast<std::size_t>(i)]), std::ref(tally),
                             std::ref(inserted[static_cast<std::size_t>(i)]));
    for (int i = 0; i < cancellers; ++i)
        running.emplace_back(canceller, i, end, std::ref(slots));
    for (std::thread& t : running)
        t.join();

    for (const auto& [what, times] : tally.unexpected)
        ADD_FAILURE() << what << " (" << times << " times)";
    // Every insert that succeeded is on the server, once.
    OdbcHandles h;
    ASSERT_TRUE(open(h, "soak")) << h.error();
    long total = 0;
    for (int i = 0; i < workers; ++i) {
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            h.stmt, "select count(*), count(distinct i) from soak_log where t = " + std::to_string(i))));
        SQLINTEGER count = -1, distinct = -1;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h.stmt)));
        SQLGetData(h.stmt, 1, SQL_C_SLONG, &count, 0, nullptr);
        SQLGetData(h.stmt, 2, SQL_C_SLONG, &distinct, 0, nullptr);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        EXPECT_EQ(count, inserted[static_cast<std::size_t>(i)].load()) << "thread " << i;
        EXPECT_EQ(distinct, count) << "thread " << i;
        total += count;
    }
    std::printf("%d threads, %d s: %ld connects, %ld statements, %ld rows read, %ld inserts, %ld cancelled\n",
                threads, seconds, tally.connects.load(), tally.statements.load(), tally.rows.load(), total,
                tally.cancelled.load());
    if (cancels) {
        EXPECT_GT(tally.cancelled.load(), 0) << "no cancel met a running statement";
    }
}

} // namespace
