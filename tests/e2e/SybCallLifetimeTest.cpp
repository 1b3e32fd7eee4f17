// A handle's life against the calls of other threads, through the driver's
// exports against the project's test server: SQLDisconnect and
// SQLFreeHandle while other threads' calls wait for the connection's lock
// (a call that has entered the driver finishes, or the free is refused with
// HY010, and nothing is freed under it), and fork() while other threads are
// inside the driver (the child connects, and a connection opened before the
// fork answers 08S01 there, without waiting for a lock the parent held).
#include "base/stmt/BaseCallEntry.h"
#include "syb/stmt/SybStatement.h"
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class SybCallLifetime : public DirectDriverSuite {
protected:
    // The child's exit status, or -1 when it outlived the bound (killed
    // then): a hang fails instead of hanging the suite.
    static int waitChild(pid_t child, double boundSeconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (std::getenv("WDASE_HANG_STACKS") != nullptr) {
            const std::string gdb = "gdb -p " + std::to_string(child) + " -batch -ex 'thread apply all bt' >&2";
            if (std::system(gdb.c_str()) != 0)
                std::fprintf(stderr, "no stacks of the hung child\n");
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    // A call of a child on its parent's connection: 0 when it answers
    // 08S01, 1 when it ran, 2 when it failed otherwise.
    static int linkErrorVerdict(SQLHSTMT s, const char* text)
    {
        if (OdbcHandles::execDirect(s, text) != SQL_ERROR)
            return 1;
        return OdbcHandles::state(SQL_HANDLE_STMT, s) != "08S01" ? 2 : 0;
    }
    // That call, then the child's free of the statement, disconnect and
    // free of the connection (each must end without waiting).
    static int linkErrorThenLetGo(OdbcHandles& h, SQLHSTMT s, const char* text)
    {
        const int verdict = linkErrorVerdict(s, text);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLDisconnect(h.dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, h.dbc);
        return verdict;
    }
    // Forks a child that runs `inChild` and exits with its code; the
    // child's code as it wrote it (a sanitizer's exit in the child may
    // change the exit status, which then stands), or -1 when it hung.
    static int runInChild(const std::function<int()>& inChild, double boundSeconds = 30)
    {
        int verdict[2] = {-1, -1};
        if (pipe(verdict) != 0)
            return 32;
        const pid_t child = fork();
        if (child < 0)
            return 32;
        if (child == 0) {
            close(verdict[0]);
            const int code = inChild();
            const char byte = static_cast<char>(code);
            _exit(write(verdict[1], &byte, 1) == 1 ? code : 16);
        }
        close(verdict[1]);
        const int exited = waitChild(child, boundSeconds);
        char byte = -1;
        const int code = exited == -1 ? -1 : read(verdict[0], &byte, 1) == 1 ? byte : exited;
        close(verdict[0]);
        return code;
    }
};

// How a round frees what the waiting calls entered: a disconnect (of a
// pooled connection too, whose refused close once freed it all the same),
// or the free of a statement.
enum class Free { Disconnect, PooledDisconnect, FreeStatement };

// Calls that have come to wait for the connection's lock: a waiting call
// has entered the driver, so a free after it must wait for it or be refused.
// And requests about to go: the call that sends one holds the lock.
std::atomic<int> g_lockWaits{0};
std::atomic<int> g_requestsGoing{0};
void countLockWaits(BaseStatement*, int point)
{
    if (point == BASE_POINT_LOCK_WAIT)
        g_lockWaits.fetch_add(1);
    else if (point == SYB_POINT_REQUEST_GOING)
        g_requestsGoing.fetch_add(1);
}

// Waits until counter reaches n (false after a minute).
bool awaitCount(const std::atomic<int>& counter, int n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counter.load() < n && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter.load() >= n;
}

// One statement runs a wait, holding the connection's lock; another
// thread disconnects (or frees a statement) and waits for that lock; then
// four threads call SQLExecDirect on statements of their own and wait too.
// Each waiting call finishes with its own row; the disconnect or the free
// either comes after them or is refused with HY010 while they are in
// flight, and goes through once they are done. Several rounds, so that the
// free wins the lock before the waiting calls in some of them (the address
// sanitizer saw the statements freed under those calls before).
TEST_F(SybCallLifetime, AFreeWaitsForTheCallsThatEnteredOrIsRefused)
{
    Watchdog watchdog("frees beside waiting calls", 240);
    constexpr int kWaiters = 4;
    for (Free how : {Free::Disconnect, Free::PooledDisconnect, Free::FreeStatement}) {
        int refused = 0;
        const bool disconnect = how != Free::FreeStatement;
        for (int round = 0; round < 8; ++round) {
            const std::string name0 = std::string(how == Free::Disconnect         ? "disconnect"
                                                 : how == Free::PooledDisconnect ? "pooled disconnect"
                                                                                 : "free") +
                                     " round " + std::to_string(round);
            OdbcHandles h;
            const std::string method = round % 2 == 0 ? ";SM=1" : ";SM=0";
            // Every other pair of rounds the waiting calls execute prepared
            // statements.
            const bool prepared = round / 2 % 2 == 1;
            const std::string name = name0 + (prepared ? " prepared" : " direct");
            ASSERT_TRUE(h.driverConnect(connectString(method + (how == Free::PooledDisconnect ? ";Pooling=1" : ""))))
                << h.error();
            // Made here rather than by h, which would free them again after
            // the disconnect has.
            auto statement = [&] {
                SQLHSTMT s = SQL_NULL_HSTMT;
                SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &s);
                return s;
            };
            SQLHSTMT holder = statement();
            std::vector<SQLHSTMT> waiting;
            for (int i = 0; i < kWaiters; ++i) {
                waiting.push_back(statement());
                if (prepared) {
                    ASSERT_EQ(OdbcHandles::prepare(waiting[i], "select " + std::to_string(100 + i)), SQL_SUCCESS)
                        << name << ": " << messages(waiting[i]);
                }
            }
            // The holder's wait ends when every waiting call has entered
            // (a cancel cuts it then), not at a fixed time: on a loaded
            // machine a waiter's thread may start late, and a call that
            // begins after the free is the application's use of a freed
            // handle, not the driver's fault.
            // The free begins once the holder's request goes, so that the
            // holder has the lock (a free before it would free the
            // holder's own handles under its call).
            g_lockWaits = 0;
            g_requestsGoing = 0;
            baseSetCallPointHook(countLockWaits);
            std::thread holding([&] { OdbcHandles::execDirect(holder, "waitfor delay '00:00:30'"); });
            EXPECT_TRUE(awaitCount(g_requestsGoing, 1)) << name << ": the holder's request never went";
            // The free waits for the lock first, the calls after it: the
            // lock hands itself on in turn, so that the free comes first.
            SQLRETURN rc = SQL_ERROR;
            std::string state;
            std::thread freeing([&] {
                if (disconnect)
                    rc = SQLDisconnect(h.dbc);
                else
                    rc = SQLFreeHandle(SQL_HANDLE_STMT, waiting[0]);
                if (rc == SQL_ERROR)
                    state = disconnect ? OdbcHandles::state(SQL_HANDLE_DBC, h.dbc)
                                       : OdbcHandles::state(SQL_HANDLE_STMT, waiting[0]);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // One call each: once it is back, a disconnect may free the
            // statement.
            std::vector<SQLRETURN> outcome(kWaiters, SQL_ERROR);
            std::vector<std::thread> waiters;
            for (int i = 0; i < kWaiters; ++i) {
                waiters.emplace_back([&, i] {
                    outcome[i] = prepared ? SQLExecute(waiting[i])
                                          : OdbcHandles::execDirect(waiting[i], "select " + std::to_string(100 + i));
                });
            }
            EXPECT_TRUE(awaitCount(g_lockWaits, kWaiters)) << name << ": the waiting calls never came to the lock";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            SQLCancel(holder);
            freeing.join();
            holding.join();
            baseSetCallPointHook(nullptr);
            for (std::thread& t : waiters)
                t.join();
            for (int i = 0; i < kWaiters; ++i)
                EXPECT_EQ(outcome[i], SQL_SUCCESS) << name << " waiter " << i;
            if (rc == SQL_ERROR) {
                // (A waiting call on the freed statement clears its record
                // as it enters: none may be left to read there.)
                if (disconnect || state != "none") {
                    EXPECT_EQ(state, "HY010") << name;
                }
                ++refused;
                // Each waiting call ran its own statement.
                for (int i = 0; i < kWaiters; ++i)
                    if (outcome[i] == SQL_SUCCESS) {
                        EXPECT_EQ(firstInteger(waiting[i]), 100 + i) << name << " waiter " << i;
                    }
                // Refused: everything still stands, and the free goes
                // through now.
                if (disconnect) {
                    EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS) << name;
                } else {
                    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, waiting[0]), SQL_SUCCESS) << name;
                }
            } else {
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << name << " " << rc;
            }
            if (how == Free::FreeStatement) {
                EXPECT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS) << name;
            }
            // Every statement went with the disconnect.
            h.connected = false;
            h.close();
            if (HasFailure())
                return;
        }
        RecordProperty(disconnect ? "disconnects refused" : "frees refused", refused);
    }
}

// A statement's own descriptor while another thread's call runs on the
// statement: SQLSetDescField and SQLGetDescField answer HY010 at once
// rather than touching the records that call works on (or waiting behind
// it), and work again once the call is back.
TEST_F(SybCallLifetime, AStatementsDescriptorIsRefusedWhileAnotherThreadsCallRunsOnIt)
{
    Watchdog watchdog("a descriptor beside a running call", 60);
    for (const char* method : {";SM=1", ";SM=0"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        SQLHSTMT s = h.newStatement();
        SQLHDESC ard = SQL_NULL_HDESC;
        ASSERT_EQ(SQLGetStmtAttrW(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        SQLRETURN running = SQL_ERROR;
        std::thread holding([&] { running = OdbcHandles::execDirect(s, "waitfor delay '00:00:01' select 5"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto start = std::chrono::steady_clock::now();
        SQLULEN size = 0;
        const SQLRETURN get = SQLGetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, &size, sizeof size, nullptr);
        const SQLRETURN set = SQLSetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // (Reading the record waits for the call, as every diagnostic read
        // of a handle a call holds does.)
        const std::string setState = OdbcHandles::state(SQL_HANDLE_DESC, ard);
        holding.join();
        EXPECT_EQ(get, SQL_ERROR) << method;
        EXPECT_EQ(set, SQL_ERROR) << method;
        EXPECT_EQ(setState, "HY010") << method;
        EXPECT_LT(seconds, 0.5) << method << ": the refusal waited for the call";
        ASSERT_EQ(running, SQL_SUCCESS) << method << " " << messages(s);
        EXPECT_EQ(firstInteger(s), 5) << method;
        EXPECT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
            << method;
        h.close();
    }
}

// The free of a statement from another thread while a call of another
// handle reads its reply away (its described reply as a transaction
// begins, its unread rest as one ends): the statement is never destroyed
// under that call. Under a thread model with locks the free waits for the
// call; without locks it is refused (HY010), the statement stays whole,
// and it goes afterwards.
SQLHSTMT g_freedAtDrop = SQL_NULL_HSTMT;
int g_freePoint = SYB_POINT_DESCRIBED_DROP;
std::atomic<int> g_freeAtDropDone{0};
SQLRETURN g_freeAtDrop = SQL_SUCCESS;
std::string g_freeAtDropState;
std::thread g_freeingAtDrop;
// What the other thread calls there: the free, or another call on the
// statement (armActAt); and whether it was over before the hook let the
// call that reached the point go on.
std::function<SQLRETURN(SQLHSTMT)> g_armedCall;
bool g_armedCallDoneAtPoint = false;

// (Once per arming: a point may be reached again, by the free too.)
std::atomic<bool> g_freeArmed{false};

void freeAtDescribedDrop(BaseStatement* statement, int point)
{
    if (point != g_freePoint || statement != static_cast<BaseStatement*>(g_freedAtDrop) || !g_freeArmed.exchange(false))
        return;
    g_freeingAtDrop = std::thread([] {
        g_freeAtDrop = g_armedCall(g_freedAtDrop);
        if (g_freeAtDrop == SQL_ERROR)
            g_freeAtDropState = OdbcHandles::state(SQL_HANDLE_STMT, g_freedAtDrop);
        g_freeAtDropDone = 1;
    });
    // A free that takes no lock is over at once; one waiting for the lock
    // this call holds is left waiting.
    for (int i = 0; i < 500 && g_freeAtDropDone.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_armedCallDoneAtPoint = g_freeAtDropDone.load() != 0;
}

// The next call that reaches `point` for `statement` makes `call` on it
// from another thread.
void armActAt(SQLHSTMT statement, int point, std::function<SQLRETURN(SQLHSTMT)> call)
{
    g_armedCall = std::move(call);
    g_armedCallDoneAtPoint = false;
    g_freedAtDrop = statement;
    g_freePoint = point;
    g_freeAtDropDone = 0;
    g_freeAtDrop = SQL_SUCCESS;
    g_freeAtDropState.clear();
    g_freeArmed = true;
    baseSetCallPointHook(freeAtDescribedDrop);
}

// The next call that reaches `point` for `statement` frees it from another
// thread.
void armFreeAt(SQLHSTMT statement, int point)
{
    armActAt(statement, point, [](SQLHSTMT s) { return SQLFreeHandle(SQL_HANDLE_STMT, s); });
}

// The free armed by armFreeAt: under a thread model with locks it waited for
// the call and went; without them it was refused (HY010), and the statement
// still serves (`again` runs on it and must give `want`) before it goes.
void expectTheArmedFreeWaitedOrWasRefused(const char* keywords, bool locks, SQLHSTMT statement,
                                          const std::function<SQLRETURN(SQLHSTMT)>& again, int want)
{
    if (locks) {
        EXPECT_EQ(g_freeAtDrop, SQL_SUCCESS) << keywords;
        return;
    }
    EXPECT_EQ(g_freeAtDrop, SQL_ERROR) << keywords;
    EXPECT_EQ(g_freeAtDropState, "HY010") << keywords;
    ASSERT_EQ(again(statement), SQL_SUCCESS) << keywords << " " << OdbcHandles::state(SQL_HANDLE_STMT, statement);
    EXPECT_EQ(firstInteger(statement), want) << keywords;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, statement), SQL_SUCCESS) << keywords;
}

// The connection under manual commit, and a statement of its own (not one
// of the OdbcHandles': a case frees it) whose three rows stay unread on the
// session; null when a step failed.
SQLHSTMT unreadRowsUnderManualCommit(SQLHDBC dbc)
{
    SQLHSTMT held = SQL_NULL_HSTMT;
    if (SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0) != SQL_SUCCESS ||
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &held) != SQL_SUCCESS)
        return SQL_NULL_HSTMT;
    if (OdbcHandles::execDirect(held, "select 1 union all select 2 union all select 3") != SQL_SUCCESS) {
        ADD_FAILURE() << OdbcHandles::states(SQL_HANDLE_STMT, held);
        SQLFreeHandle(SQL_HANDLE_STMT, held);
        return SQL_NULL_HSTMT;
    }
    return held;
}

TEST_F(SybCallLifetime, AStatementWhoseDescribedReplyAnotherCallReadsAwayIsNotFreedUnderIt)
{
    Watchdog watchdog("a free beside a described reply read away", 60);
    struct Case {
        const char* keywords;
        bool locks;
    };
    for (const Case& k : {Case{"", true}, Case{";TCA=THREADSAFE", true}, Case{";TCA=THREADPERDRIVER", true},
                          Case{";AUT=0", false}}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SM=1") + k.keywords))) << h.error();
        // (Not one of h's statements: the case frees it.)
        SQLHSTMT described = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &described), SQL_SUCCESS);
        SQLHSTMT other = h.newStatement();
        ASSERT_EQ(OdbcHandles::prepare(described, "select 7"), SQL_SUCCESS) << messages(described);
        SQLSMALLINT columns = 0;
        ASSERT_EQ(SQLNumResultCols(described, &columns), SQL_SUCCESS) << messages(described);
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        armFreeAt(described, SYB_POINT_DESCRIBED_DROP);
        const SQLRETURN rc = OdbcHandles::execDirect(other, "select 8");
        baseSetCallPointHook(nullptr);
        ASSERT_TRUE(g_freeingAtDrop.joinable()) << k.keywords << ": the described reply was not read away";
        g_freeingAtDrop.join();
        ASSERT_EQ(rc, SQL_SUCCESS) << k.keywords << " " << messages(other);
        EXPECT_EQ(firstInteger(other), 8) << k.keywords;
        // A statement that stands runs its text again at its execution,
        // inside the transaction.
        expectTheArmedFreeWaitedOrWasRefused(k.keywords, k.locks, described, SQLExecute, 7);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << k.keywords;
        h.close();
    }
}

TEST_F(SybCallLifetime, AStatementWhoseRestTheEndOfATransactionReadsAwayIsNotFreedUnderIt)
{
    Watchdog watchdog("a free beside a rest read away", 60);
    struct Case {
        const char* keywords;
        bool locks;
    };
    for (const Case& k : {Case{"", true}, Case{";TCA=THREADSAFE", true}, Case{";AUT=0", false}}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SM=1") + k.keywords))) << h.error();
        const SQLHSTMT held = unreadRowsUnderManualCommit(h.dbc);
        ASSERT_TRUE(held != SQL_NULL_HSTMT) << k.keywords;
        armFreeAt(held, SYB_POINT_REST_READ_AWAY);
        const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
        baseSetCallPointHook(nullptr);
        ASSERT_TRUE(g_freeingAtDrop.joinable()) << k.keywords << ": the rest was not read away";
        g_freeingAtDrop.join();
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << k.keywords << " " << OdbcHandles::state(SQL_HANDLE_DBC, h.dbc);
        // A statement that stands was closed by the end and serves again.
        expectTheArmedFreeWaitedOrWasRefused(
            k.keywords, k.locks, held, [](SQLHSTMT s) { return OdbcHandles::execDirect(s, "select 9"); }, 9);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << k.keywords;
        h.close();
    }
}

// The connection's calls that look at the other statements' results, or
// close their cursors: a free of such a statement from another thread
// while the call has reached it waits for the call, or is refused, and the
// statement stands meanwhile.
TEST_F(SybCallLifetime, AStatementAConnectionCallWalksPastIsNotFreedUnderIt)
{
    Watchdog watchdog("a free beside a walk of the statements", 120);
    const auto autocommit = [](SQLHDBC dbc, SQLULEN on) {
        return SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
    };
    struct Walker {
        const char* name;
        const char* keywords;   // SM=0 with chained transactions: a server cursor that the call closes
        bool manual;            // the call runs under manual commit
        std::function<SQLRETURN(SQLHDBC)> call;
        SQLRETURN answer;
    };
    const Walker walkers[] = {
        {"SQLGetConnectAttr(CONNECTION_DEAD) beside unread rows", ";SM=1", false,
         [](SQLHDBC dbc) {
             SQLUINTEGER dead = 0;
             return SQLGetConnectAttrW(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
         },
         SQL_SUCCESS},
        {"SQLSetConnectAttr(CURRENT_CATALOG) beside unread rows", ";SM=1", false,
         [](SQLHDBC dbc) {
             SQLWCHAR name[] = {'m', 'a', 's', 't', 'e', 'r', 0};
             return SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name, SQL_NTS);
         },
         SQL_ERROR},
        {"SQLSetConnectAttr(AUTOCOMMIT OFF) closing a server cursor", ";SM=0;TransactionMode=1", false,
         [&](SQLHDBC dbc) { return autocommit(dbc, SQL_AUTOCOMMIT_OFF); }, SQL_SUCCESS},
        {"SQLEndTran closing a server cursor", ";SM=0;TransactionMode=1", true,
         [](SQLHDBC dbc) { return SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT); }, SQL_SUCCESS},
    };
    struct Model {
        const char* keywords;
        bool locks;
    };
    for (const Walker& w : walkers) {
        for (const Model& m : {Model{"", true}, Model{";TCA=THREADSAFE", true}, Model{";AUT=0", false}}) {
            const std::string name = std::string(w.name) + m.keywords;
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(std::string(w.keywords) + m.keywords))) << h.error();
            if (w.manual) {
                ASSERT_EQ(autocommit(h.dbc, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS) << name;
            }
            // (Not one of h's statements: the case frees it.)
            SQLHSTMT held = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &held), SQL_SUCCESS);
            ASSERT_EQ(OdbcHandles::execDirect(held, "select 1 union all select 2 union all select 3"), SQL_SUCCESS)
                << name << " " << messages(held);
            armFreeAt(held, SYB_POINT_WALKED);
            const SQLRETURN rc = w.call(h.dbc);
            baseSetCallPointHook(nullptr);
            ASSERT_TRUE(g_freeingAtDrop.joinable()) << name << ": the call walked past no statement";
            g_freeingAtDrop.join();
            EXPECT_EQ(rc, w.answer) << name << " " << OdbcHandles::state(SQL_HANDLE_DBC, h.dbc);
            expectTheArmedFreeWaitedOrWasRefused(
                name.c_str(), m.locks, held,
                [](SQLHSTMT s) {
                    SQLFreeStmt(s, SQL_CLOSE);
                    return OdbcHandles::execDirect(s, "select 9");
                },
                9);
            // (A warning where the rows of the statement that stands go unread.)
            EXPECT_TRUE(SQL_SUCCEEDED(autocommit(h.dbc, SQL_AUTOCOMMIT_ON))) << name;
            h.close();
        }
    }
}

// The call `armed` makes from another thread when `call` reaches `point`
// for `statement` waits for `call` (the lock of the thread model) and then
// succeeds; `call` answers `want`.
void expectTheArmedCallWaitedForTheCall(const char* model, SQLHSTMT statement, int point,
                                        std::function<SQLRETURN(SQLHSTMT)> armed,
                                        const std::function<SQLRETURN()>& call, SQLRETURN want)
{
    armActAt(statement, point, std::move(armed));
    const SQLRETURN rc = call();
    baseSetCallPointHook(nullptr);
    ASSERT_TRUE(g_freeingAtDrop.joinable()) << model << ": the call did not reach its point";
    g_freeingAtDrop.join();
    EXPECT_EQ(rc, want) << model << " " << OdbcHandles::states(SQL_HANDLE_STMT, statement);
    EXPECT_FALSE(g_armedCallDoneAtPoint) << model << ": the other thread's call ran inside this one";
    EXPECT_EQ(g_freeAtDrop, SQL_SUCCESS) << model << " " << g_freeAtDropState;
}

// Under every thread model with locks (THREADSAFE too: the statements share
// the connection's session), a call of another statement that replaces its
// command (a close) waits for the connection's call that walks past it,
// and never runs while the walk looks at that command.
TEST_F(SybCallLifetime, AStatementsCallWaitsForAConnectionCallThatWalksPastIt)
{
    Watchdog watchdog("a close beside a walk of the statements", 60);
    for (const char* model : {"", ";TCA=THREADSAFE", ";TCA=THREADPERDRIVER"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SM=1") + model))) << h.error();
        SQLHSTMT held = h.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(held, "select 1 union all select 2 union all select 3"), SQL_SUCCESS)
            << model << " " << messages(held);
        SQLUINTEGER dead = SQL_CD_TRUE;
        expectTheArmedCallWaitedForTheCall(
            model, held, SYB_POINT_WALKED, [](SQLHSTMT s) { return SQLFreeStmt(s, SQL_CLOSE); },
            [&] { return SQLGetConnectAttrW(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr); },
            SQL_SUCCESS);
        EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE)) << model;
        ASSERT_EQ(OdbcHandles::execDirect(held, "select 9"), SQL_SUCCESS) << model << " " << messages(held);
        EXPECT_EQ(firstInteger(held), 9) << model;
        h.close();
    }
}

// SQLEndTran on the environment ends each connection's transaction as the
// connection's own SQLEndTran would: after a call of another thread that
// runs on one of its statements, never inside it (it would read that
// call's reply away under it, and send its commit beside the call's
// request).
TEST_F(SybCallLifetime, AnEndOfTheEnvironmentsTransactionsWaitsForACallRunningOnAStatement)
{
    Watchdog watchdog("an environment's end beside a running call", 60);
    for (const char* model : {"", ";TCA=THREADSAFE", ";TCA=THREADPERDRIVER"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SM=1") + model))) << h.error();
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        SQLHSTMT running = h.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(running, "select 1"), SQL_SUCCESS) << model << " " << messages(running);
        ASSERT_EQ(SQLFreeStmt(running, SQL_CLOSE), SQL_SUCCESS);
        SQLHENV env = h.env;
        expectTheArmedCallWaitedForTheCall(
            model, running, SYB_POINT_EXECUTED, [env](SQLHSTMT) { return SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT); },
            [&] { return OdbcHandles::execDirect(running, "select 1 union all select 2 union all select 3"); },
            SQL_SUCCESS);
        ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                  SQL_SUCCESS) << model;
        ASSERT_EQ(OdbcHandles::execDirect(running, "select 9"), SQL_SUCCESS) << model << " " << messages(running);
        EXPECT_EQ(firstInteger(running), 9) << model;
        h.close();
    }
    // A call that outlasts the end's wait: nothing ends (HY010), and the
    // end goes once the call is over.
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=1"))) << h.error();
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLHSTMT waiting = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(waiting, "select 1"), SQL_SUCCESS) << messages(waiting);
    ASSERT_EQ(SQLFreeStmt(waiting, SQL_CLOSE), SQL_SUCCESS);
    std::atomic<bool> over{false};
    std::thread call([&] {
        OdbcHandles::execDirect(waiting, "waitfor delay '00:00:08'");
        over = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_COMMIT), SQL_ERROR);
    EXPECT_FALSE(over.load()) << "the end waited for the whole call";
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_ENV, h.env), "HY010");
    const std::vector<OdbcDiag> records = OdbcHandles::diagnostics(SQL_HANDLE_ENV, h.env);
    EXPECT_TRUE(!records.empty() && records[0].message.find("did not end in time") != std::string::npos);
    call.join();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_COMMIT), SQL_SUCCESS) << OdbcHandles::state(SQL_HANDLE_ENV, h.env);
    h.close();
}

// SQLEndTran on the environment every few milliseconds while another
// thread of the environment connects, works in a transaction and
// disconnects, round after round, under each thread model: a connect that
// names a model other than the one its call entered under switches, while it
// runs, the lock its connection's calls take. Every end and every step of the
// other thread succeeds. Before,
// the end walked the handle's list of connections while the connect linked
// its connection into it, and read the connection's state while the connect
// wrote it, under another lock than the connect's: ThreadSanitizer reports
// those races (the address sanitizer seldom sees them, so this guards the
// case there).
TEST_F(SybCallLifetime, AnEndOfTheEnvironmentsTransactionsPassesAConnectUnderWay)
{
    Watchdog watchdog("an environment's end beside connects", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=1"))) << h.error();
    ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    std::atomic<bool> stop{false};
    std::string fault;
    int rounds = 0;
    std::thread connecting([&] {
        const char* const models[] = {";TCA=THREADPERDRIVER", "", ";TCA=THREADSAFE"};
        for (; !stop.load() && fault.empty(); ++rounds) {
            const std::string model = models[rounds % 3];
            SQLHDBC dbc = SQL_NULL_HDBC;
            if (SQLAllocHandle(SQL_HANDLE_DBC, h.env, &dbc) != SQL_SUCCESS) {
                fault = "alloc";
                return;
            }
            std::u16string in = odbcWide(connectString(";SM=1" + model));
            SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, odbcWideArg(in), SQL_NTS, nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT);
            const auto step = [&](const char* what, SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle) {
                if (!SQL_SUCCEEDED(r) && fault.empty())
                    fault = std::string(what) + model + " round " + std::to_string(rounds) + ": " +
                            OdbcHandles::state(type, handle);
                return SQL_SUCCEEDED(r);
            };
            if (step("connect", rc, SQL_HANDLE_DBC, dbc)) {
                SQLHSTMT s = SQL_NULL_HSTMT;
                if (step("autocommit off",
                         SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                         SQL_HANDLE_DBC, dbc) &&
                    step("statement", SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_HANDLE_DBC, dbc)) {
                    step("select", OdbcHandles::execDirect(s, "select 1"), SQL_HANDLE_STMT, s);
                    SQLFreeHandle(SQL_HANDLE_STMT, s);
                }
                step("own commit", SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc);
                step("disconnect", SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
    });
    const SQLHSTMT first = h.newStatement();
    std::string endFault;
    int ends = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && endFault.empty()) {
        // A transaction of the first connection for each end to commit.
        const SQLRETURN selected = OdbcHandles::execDirect(first, "select 1");
        if (selected != SQL_SUCCESS || SQLFreeStmt(first, SQL_CLOSE) != SQL_SUCCESS)
            endFault = "select " + std::to_string(ends) + " rc " + std::to_string(selected) + ": " + messages(first);
        else if (SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_COMMIT) != SQL_SUCCESS)
            endFault = "end " + std::to_string(ends) + ": " + OdbcHandles::states(SQL_HANDLE_ENV, h.env);
        ++ends;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    connecting.join();
    EXPECT_EQ(endFault, "");
    EXPECT_EQ(fault, "");
    EXPECT_GE(rounds, 3) << "the connects never came round to every model";
    RecordProperty("ends", ends);
    RecordProperty("rounds", rounds);
    h.close();
}

// SQLFreeHandle of a connection handle while SQLEndTran on its environment
// ends the connection's transaction: the handle goes once the end is done
// with it, never under it.
TEST_F(SybCallLifetime, AConnectionHandleFreedDuringTheEnvironmentsEndGoesAfterIt)
{
    Watchdog watchdog("a connection handle freed during the environment's end", 60);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=1"))) << h.error();
    // A second handle of the environment, in a transaction, with rows
    // unread that the end reads away.
    OdbcHandles freed;
    freed.env = h.env;
    ASSERT_TRUE(freed.driverConnect(connectString(";SM=1"))) << freed.error();
    const SQLHSTMT held = unreadRowsUnderManualCommit(freed.dbc);
    ASSERT_TRUE(held != SQL_NULL_HSTMT);
    SQLHDBC dbc = freed.dbc;
    expectTheArmedCallWaitedForTheCall(
        "", held, SYB_POINT_REST_READ_AWAY, [dbc](SQLHSTMT) { return SQLFreeHandle(SQL_HANDLE_DBC, dbc); },
        [&] { return SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_COMMIT); }, SQL_SUCCESS);
    // (Gone with its handle: nothing left for `freed` to let go.)
    freed.connected = false;
    freed.dbc = SQL_NULL_HDBC;
    freed.env = SQL_NULL_HENV;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, h.env, SQL_COMMIT), SQL_SUCCESS);
    h.close();
}

// SQLFreeHandle on a connection handle while another thread's call on it
// waits for its lock: refused (HY010), and the handle stays usable.
TEST_F(SybCallLifetime, FreeingAConnectionHandleUnderAWaitingCallIsRefused)
{
    Watchdog watchdog("a connection handle freed beside a waiting call", 60);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString())) << h.error();
    SQLHSTMT s = h.newStatement();
    std::thread holding([&] { OdbcHandles::execDirect(s, "waitfor delay '00:00:01'"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SQLRETURN infoRc = SQL_ERROR;
    std::thread asking([&] {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0;
        infoRc = SQLGetInfoW(h.dbc, SQL_DBMS_NAME, name, sizeof name, &length);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const SQLRETURN rc = SQLFreeHandle(SQL_HANDLE_DBC, h.dbc);
    holding.join();
    asking.join();
    // The HY010 record went with the next call on the handle, the waiting
    // one; the handle serves on.
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(infoRc, SQL_SUCCESS);
    ASSERT_EQ(OdbcHandles::execDirect(s, "select 3"), SQL_SUCCESS) << messages(s);
    EXPECT_EQ(firstInteger(s), 3);
    h.close();
}

// SQLFreeHandle on a connection handle still connected, with statements
// (one of them asynchronous) and a descriptor of its own: the statements go
// while the connection is still whole (their teardown once reached the
// connection through its driver type after that part was gone), and the
// server serves on.
TEST_F(SybCallLifetime, FreeingAConnectedHandleTakesItsStatementsAlong)
{
    for (const char* method : {";SM=1", ";SM=0"}) {
        SQLHENV env = SQL_NULL_HENV;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::u16string in = odbcWide(connectString(method));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnectW(dbc, nullptr, odbcWideArg(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
        SQLHSTMT plain = SQL_NULL_HSTMT;
        SQLHSTMT async = SQL_NULL_HSTMT;
        SQLHDESC desc = SQL_NULL_HDESC;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &plain)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &async)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc)));
        ASSERT_EQ(OdbcHandles::execDirect(plain, "select 1"), SQL_SUCCESS) << messages(plain);
        SQLSetStmtAttrW(async, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        std::u16string text = odbcWide("select 2");
        SQLRETURN rc;
        while ((rc = SQLExecDirectW(async, odbcWideArg(text), SQL_NTS)) == SQL_STILL_EXECUTING) {
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << method;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS) << method;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS) << method;
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(s, "select 3"), SQL_SUCCESS) << messages(s);
        EXPECT_EQ(firstInteger(s), 3);
        h.close();
    }
}

// fork() while eight threads are inside the driver, each running wait after
// wait on a connection of its own (holding its handle's lock, its session's
// locks, reading): every child connects to the server, reads its row and
// exits within the bound, with and without pooling (a child's pool is its
// own). The parent's threads spend their time waiting for the server, not
// allocating: the address sanitizer's allocator has no fork handler of its
// own, and a child forked while another thread is inside it hangs there.
TEST_F(SybCallLifetime, AChildConnectsWhileOtherThreadsAreInsideTheDriver)
{
    Watchdog watchdog("children forked beside busy threads", 240);
    for (const char* pooling : {"", ";Pooling=1"}) {
        std::atomic<bool> stop{false};
        std::atomic<int> ready{0};
        std::vector<std::thread> busy;
        for (int t = 0; t < 8; ++t) {
            busy.emplace_back([&] {
                OdbcHandles h;
                if (!h.driverConnect(connectString(pooling)))
                    return;
                SQLHSTMT s = h.newStatement();
                ready.fetch_add(1);
                while (!stop.load())
                    OdbcHandles::execDirect(s, "waitfor delay '00:00:00.250'");
                h.close();
            });
        }
        while (ready.load() < 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int hung = 0;
        int failed = 0;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * (i % 5)));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                OdbcHandles h;
                if (!h.driverConnect(connectString(pooling)))
                    _exit(1);
                SQLHSTMT s = h.newStatement();
                if (OdbcHandles::execDirect(s, "select 7") != SQL_SUCCESS || firstInteger(s) != 7)
                    _exit(2);
                SQLFreeStmt(s, SQL_CLOSE);
                h.close();
                _exit(0);
            }
            const int code = waitChild(child, 30);
            if (code == -1)
                ++hung;
            else if (code != 0)
                ++failed;
        }
        stop.store(true);
        for (std::thread& t : busy)
            t.join();
        EXPECT_EQ(hung, 0) << "children that hung" << pooling;
        EXPECT_EQ(failed, 0) << "children that failed" << pooling;
    }
}

// fork() while a thread of the parent runs a statement on a connection and
// so holds its lock: in the child, another statement of that connection
// answers 08S01 at once (the connection is the parent's), and the child's
// disconnect and free end without waiting; the parent's statement ends
// with its result and the connection serves on.
TEST_F(SybCallLifetime, AChildUsingItsParentsBusyConnectionGetsALinkError)
{
    Watchdog watchdog("a child on its parent's busy connection", 240);
    for (const char* method : {";SM=1", ";SM=0"}) {
        for (int round = 0; round < 4; ++round) {
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            SQLHSTMT busy = h.newStatement();
            SQLHSTMT other = h.newStatement();
            SQLRETURN busyRc = SQL_ERROR;
            std::thread running([&] { busyRc = OdbcHandles::execDirect(busy, "waitfor delay '00:00:00.800' select 5"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200 + 50 * round));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                _exit(linkErrorThenLetGo(h, other, "select 6"));
            const int code = waitChild(child, 20);
            running.join();
            EXPECT_EQ(code, 0) << method << " round " << round
                               << " (-1: hung, 1: the statement ran, 2: not 08S01)";
            ASSERT_EQ(busyRc, SQL_SUCCESS) << messages(busy);
            EXPECT_EQ(firstInteger(busy), 5);
            SQLFreeStmt(busy, SQL_CLOSE);
            ASSERT_EQ(OdbcHandles::execDirect(other, "select 8"), SQL_SUCCESS) << messages(other);
            EXPECT_EQ(firstInteger(other), 8);
            h.close();
        }
    }
}

// fork() while another statement of the connection holds its session with
// a reply not read to its end: its rows unread, with no call running, or a
// thread of the parent inside SQLMoreResults, waiting for the next result.
// In the parent a statement takes a session of its own then (under manual
// commit it is refused); in the child the connection is the parent's, so
// that a statement answers 08S01 at once and logs in nowhere. The parent's
// statement reads on, and the other statement serves there after.
TEST_F(SybCallLifetime, AChildBesideItsParentsPendingReplyGetsALinkError)
{
    Watchdog watchdog("a child beside its parent's pending reply", 240);
    for (const char* method : {";SM=1", ";SM=0"}) {
        for (const int shape : {0, 1, 2}) {
            const bool inFlight = shape == 1;
            const bool manual = shape == 2;
            const std::string name = std::string(method) + (inFlight ? " a call in flight"
                                                             : manual ? " rows unread, manual commit"
                                                                      : " rows unread");
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            if (manual) {
                ASSERT_EQ(SQLSetConnectAttrW(h.dbc, SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                          SQL_SUCCESS);
            }
            SQLHSTMT holder = h.newStatement();
            SQLHSTMT other = h.newStatement();
            ASSERT_EQ(OdbcHandles::execDirect(holder, inFlight ? "select 1 waitfor delay '00:00:00.800' select 5"
                                                               : "select 1 select 5"),
                      SQL_SUCCESS)
                << messages(holder);
            ASSERT_EQ(firstInteger(holder), 1) << name;
            SQLRETURN moreRc = SQL_ERROR;
            std::thread reading;
            if (inFlight) {
                reading = std::thread([&] { moreRc = SQLMoreResults(holder); });
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            const int code = runInChild([&] { return linkErrorThenLetGo(h, other, "select @@spid"); });
            if (inFlight)
                reading.join();
            else
                moreRc = SQLMoreResults(holder);
            EXPECT_EQ(code, 0) << name << " (-1: hung, 1: the statement ran, 2: not 08S01)";
            ASSERT_EQ(moreRc, SQL_SUCCESS) << name << " " << messages(holder);
            EXPECT_EQ(firstInteger(holder), 5) << name;
            EXPECT_EQ(SQLMoreResults(holder), SQL_NO_DATA) << name;
            ASSERT_EQ(OdbcHandles::execDirect(other, "select 8"), SQL_SUCCESS) << name << " " << messages(other);
            EXPECT_EQ(firstInteger(other), 8) << name;
            if (manual) {
                EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << name;
            }
            h.close();
        }
    }
}

// fork() while a thread of the parent closes, ahead of its own request, the
// cursor that an earlier SQLFreeStmt(SQL_CLOSE) left open on the session
// (the server slow to answer): that call sorts out the closes' answers
// itself, holding back the session's report of records meanwhile. In the
// child the connection's other statement answers 08S01 with its record all
// the same (before, SQL_ERROR with none: the record stayed in the report
// held back by a call that exists only in the parent). The parent's call
// ends with its row.
TEST_F(SybCallLifetime, AChildBesideItsParentsCloseOfAKeptCursorGetsALinkErrorWithItsRecord)
{
    Watchdog watchdog("a child beside its parent's close of a kept cursor", 120);
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(";SM=0"))) << h.error();
    SQLHSTMT s = h.newStatement();
    SQLHSTMT other = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(other, "exec sp_testserver 'fault', 'delay_ms', 700"), SQL_SUCCESS)
        << messages(other);
    ASSERT_EQ(OdbcHandles::execDirect(s, "select 1"), SQL_SUCCESS) << messages(s);
    // Read to its end: the cursor's close waits for the next request.
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << messages(s);
    ASSERT_EQ(SQLFetch(s), SQL_NO_DATA) << messages(s);
    ASSERT_EQ(SQLMoreResults(s), SQL_NO_DATA) << messages(s);
    ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS) << messages(s);
    SQLRETURN parentRc = SQL_ERROR;
    // (A batch, not a cursor: the kept close goes ahead as a request of its
    // own, its answer read before the batch is sent.)
    std::thread running([&] { parentRc = OdbcHandles::execDirect(s, "print 'p' select 5"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int code = runInChild(
        [&] {
            if (OdbcHandles::execDirect(other, "select 6") != SQL_ERROR)
                return 1;
            const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, other);
            return state == "08S01" ? 0 : state == "none" ? 4 : 2;
        },
        20);
    running.join();
    EXPECT_EQ(code, 0) << "(-1: hung, 1: the statement ran, 2: not 08S01, 4: SQL_ERROR without a record)";
    ASSERT_EQ(parentRc, SQL_SUCCESS_WITH_INFO) << messages(s);
    EXPECT_EQ(firstInteger(s), 5);
    SQLFreeStmt(s, SQL_CLOSE);
    ASSERT_EQ(OdbcHandles::execDirect(other, "exec sp_testserver 'fault', 'delay_ms', 0"), SQL_SUCCESS)
        << messages(other);
    h.close();
}

// fork() on a connection with an alternate server and failover: in the
// child, the parent's connection answers 08S01 call after call, and the
// failover never reconnects it there (a login from the child, a session of
// its own where the connection is the parent's). The parent's connection
// serves on with its session.
TEST_F(SybCallLifetime, AChildNeverFailsOverItsParentsConnection)
{
    Watchdog watchdog("a child beside its parent's failover connection", 240);
    for (const char* failoverMode : {"1", "2"}) {
        for (const char* method : {";SM=1", ";SM=0"}) {
            const std::string name = std::string("FailoverMode=") + failoverMode + method;
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(std::string(method) +
                                                      ";AlternateServers=(NetworkAddress=\"127.0.0.1," +
                                                      std::to_string(server().port()) + "\");FailoverMode=" +
                                                      failoverMode)))
                << h.error();
            SQLHSTMT s = h.newStatement();
            ASSERT_EQ(OdbcHandles::execDirect(s, "select @@spid"), SQL_SUCCESS) << messages(s);
            const long session = firstInteger(s);
            SQLFreeStmt(s, SQL_CLOSE);
            const int code = runInChild([&] {
                int found = 0;
                for (int call = 0; call < 3; ++call) {
                    found |= linkErrorVerdict(s, "select @@spid");
                    SQLFreeStmt(s, SQL_CLOSE);
                }
                return found;
            });
            EXPECT_EQ(code, 0) << name << " (-1: hung, 1: a call ran, 2: not 08S01)";
            ASSERT_EQ(OdbcHandles::execDirect(s, "select @@spid"), SQL_SUCCESS) << name << " " << messages(s);
            EXPECT_EQ(firstInteger(s), session) << name;
            SQLFreeStmt(s, SQL_CLOSE);
            h.close();
        }
    }
}

// fork() with pooling, while a thread of the parent runs a statement on a
// pooled connection and another pooled session waits idle in the pool: in
// the child, the busy connection answers 08S01 and its disconnect ends
// without waiting or reaching the link; the child's pooled connect gets a
// session of its own (never the parent's idle one) and gives it back to a
// pool of its own. The parent's connection, and its idle pooled session at
// its next connect, serve on with the same server sessions.
TEST_F(SybCallLifetime, AChildWithPoolingLeavesItsParentsPooledSessionsAlone)
{
    Watchdog watchdog("a pooled child beside its parent's pooled sessions", 240);
    for (const char* method : {";SM=1", ";SM=0"}) {
        const std::string pooled = connectString(std::string(method) + ";Pooling=1");
        {
            // The parent's connection is one the pool gave again: the
            // reconnect the pool arms for a reused connection's first call
            // is spent by the call that went through, so that the child's
            // call meets its parent's session and is not reconnected.
            OdbcHandles first;
            ASSERT_TRUE(first.driverConnect(pooled)) << first.error();
            first.close();
        }
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(pooled)) << h.error();
        long idleSession = -1;
        {
            OdbcHandles idle;
            ASSERT_TRUE(idle.driverConnect(pooled)) << idle.error();
            SQLHSTMT s = idle.newStatement();
            ASSERT_EQ(OdbcHandles::execDirect(s, "select @@spid"), SQL_SUCCESS) << messages(s);
            idleSession = firstInteger(s);
            SQLFreeStmt(s, SQL_CLOSE);
            idle.close();   // back to the pool
        }
        SQLHSTMT busy = h.newStatement();
        SQLHSTMT other = h.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(other, "select @@spid"), SQL_SUCCESS) << messages(other);
        const long busySession = firstInteger(other);
        SQLFreeStmt(other, SQL_CLOSE);
        ASSERT_NE(busySession, idleSession);
        SQLRETURN busyRc = SQL_ERROR;
        std::thread running([&] { busyRc = OdbcHandles::execDirect(busy, "waitfor delay '00:00:00.800' select 5"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const int code = runInChild([&] {
            int found = linkErrorThenLetGo(h, other, "select 6") != 0 ? 1 : 0;
            long sessions[2] = {-1, -1};
            for (long& session : sessions) {
                OdbcHandles own;
                if (!own.driverConnect(pooled))
                    return found | 2;
                SQLHSTMT s = own.newStatement();
                if (OdbcHandles::execDirect(s, "select @@spid") != SQL_SUCCESS)
                    return found | 2;
                session = firstInteger(s);
                SQLFreeStmt(s, SQL_CLOSE);
                own.close();
            }
            // Its own session, given back to its own pool and taken again.
            if (sessions[0] == idleSession || sessions[0] == busySession)
                found |= 4;
            if (sessions[1] != sessions[0])
                found |= 8;
            return found;
        });
        running.join();
        EXPECT_EQ(code, 0) << method
                           << " (-1: hung, 1: the parent's connection not 08S01, 2: no connection of its own, "
                              "4: a session of its parent, 8: not its own pool's)";
        ASSERT_EQ(busyRc, SQL_SUCCESS) << messages(busy);
        EXPECT_EQ(firstInteger(busy), 5);
        SQLFreeStmt(busy, SQL_CLOSE);
        ASSERT_EQ(OdbcHandles::execDirect(other, "select @@spid"), SQL_SUCCESS) << messages(other);
        EXPECT_EQ(firstInteger(other), busySession) << method;
        SQLFreeStmt(other, SQL_CLOSE);
        // The idle pooled session is the next connect's, and whole.
        OdbcHandles again;
        ASSERT_TRUE(again.driverConnect(pooled)) << again.error();
        SQLHSTMT s = again.newStatement();
        ASSERT_EQ(OdbcHandles::execDirect(s, "select @@spid"), SQL_SUCCESS) << messages(s);
        EXPECT_EQ(firstInteger(s), idleSession) << method;
        SQLFreeStmt(s, SQL_CLOSE);
        again.close();
        h.close();
    }
}

// Where the parent's threads are when the fork comes: a call on the
// statement waits for the connection's lock (another statement runs a
// wait); the call is inside, past the check of the wire or about to send;
// the call runs the wait itself, or is about to end it (forks a few
// milliseconds apart around its end, so that some meet its exit); a free of the statement or a disconnect
// waits for the lock that call holds; a free waits for the lock with the
// statement's call queued behind it (the free is refused or goes after it).
enum class ForkAt { LockWait, WireFree, RequestGoing, InsideWait, NearItsEnd, FreeWaits, FreeBeforeWaiter, DisconnectWaits };

struct ForkHold {
    std::atomic<BaseStatement*> statement{nullptr};
    std::atomic<int> point{0};
    std::atomic<int> arrived{0};
    std::atomic<int> go{0};
};
ForkHold g_forkHold;

void holdForFork(BaseStatement* statement, int point)
{
    ForkHold& h = g_forkHold;
    if (h.statement.load() != statement || h.point.load() != point || h.arrived.exchange(1) != 0)
        return;
    for (int i = 0; i < 10000 && h.go.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The calls of a child on its parent's statements: every SQL_ERROR has a
// record, 08S01 where the call meets the parent's session (or 24000 where
// the parent's call ended with the statement's cursor open); bit 1 for a
// record missing, 2 for another error where the link's is due.
int childCallsAnswerWithRecords(SQLHSTMT s, SQLHSTMT other, SQLHDBC dbc, std::string& seen)
{
    int found = 0;
    auto check = [&](const char* what, SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, bool linkDue) {
        const std::string state = rc == SQL_ERROR ? OdbcHandles::state(type, handle) : "";
        seen += std::string(what) + "=" + std::to_string(rc) + (state.empty() ? "" : " " + state) + "; ";
        if (rc != SQL_ERROR)
            return;
        if (state.empty())
            found |= 1;
        else if (linkDue && state != "08S01" && state != "24000")
            found |= 2;
    };
    for (SQLHSTMT x : {s, other}) {
        check("cancel first", SQL_HANDLE_STMT, x, SQLCancel(x), false);
        check("exec", SQL_HANDLE_STMT, x, OdbcHandles::execDirect(x, "select 6"), true);
        check("fetch", SQL_HANDLE_STMT, x, SQLFetch(x), false);
        check("close", SQL_HANDLE_STMT, x, SQLFreeStmt(x, SQL_CLOSE), false);
        check("cancel", SQL_HANDLE_STMT, x, SQLCancel(x), false);
        check("exec again", SQL_HANDLE_STMT, x, OdbcHandles::execDirect(x, "select 7"), true);
        SQLINTEGER records = -1;
        check("records", SQL_HANDLE_STMT, x,
              SQLGetDiagFieldW(SQL_HANDLE_STMT, x, 0, SQL_DIAG_NUMBER, &records, 0, nullptr), false);
        if (records < 1)
            found |= 1;
    }
    check("free", SQL_HANDLE_STMT, s, SQLFreeHandle(SQL_HANDLE_STMT, s), false);
    check("commit", SQL_HANDLE_DBC, dbc, SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), false);
    check("disconnect", SQL_HANDLE_DBC, dbc, SQLDisconnect(dbc), false);
    return found;
}

// fork() with a thread of the parent held at each point of a call on a
// statement: in the child every call on that statement, on another of the
// connection and on the connection answers, and every SQL_ERROR carries
// its record (08S01 for a request on the parent's session); nothing hangs.
// The parent's calls end as they would have.
TEST_F(SybCallLifetime, EveryErrorOfAChildHasARecordWhereverTheParentsCallWas)
{
    Watchdog watchdog("a child beside its parent's call at each point", 300);
    baseSetCallPointHook(holdForFork);
    struct Case {
        ForkAt at;
        int point;   // where the statement's call is held; 0: none
        const char* name;
        int forkAfterMs = 150;   // with no point: the fork this long after the call began
    };
    const Case cases[] = {
        {ForkAt::LockWait, BASE_POINT_LOCK_WAIT, "waiting for the lock"},
        {ForkAt::WireFree, SYB_POINT_WIRE_FREE, "the wire found free"},
        {ForkAt::RequestGoing, SYB_POINT_REQUEST_GOING, "the request about to go"},
        {ForkAt::InsideWait, 0, "inside its wait"},
        {ForkAt::NearItsEnd, 0, "near its end, 0 ms", 195},
        {ForkAt::NearItsEnd, 0, "near its end, 3 ms", 198},
        {ForkAt::NearItsEnd, 0, "near its end, 6 ms", 201},
        {ForkAt::NearItsEnd, 0, "near its end, 9 ms", 204},
        {ForkAt::NearItsEnd, 0, "near its end, 12 ms", 207},
        {ForkAt::NearItsEnd, 0, "near its end, 15 ms", 210},
        {ForkAt::NearItsEnd, 0, "near its end, 20 ms", 215},
        {ForkAt::NearItsEnd, 0, "near its end, 30 ms", 225},
        {ForkAt::FreeWaits, 0, "a free waiting for it"},
        {ForkAt::FreeBeforeWaiter, BASE_POINT_LOCK_WAIT, "a free queued before it"},
        {ForkAt::DisconnectWaits, 0, "a disconnect waiting for it"},
    };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    for (const char* method : {";SM=1", ";SM=0"}) {
        for (const Case& c : cases) {
            const std::string name = std::string(method) + " " + c.name;
            OdbcHandles h;
            ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
            // Made here rather than by h: the cases that free them or
            // disconnect free them themselves.
            SQLHSTMT s = SQL_NULL_HSTMT;
            SQLHSTMT other = SQL_NULL_HSTMT;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &s), SQL_SUCCESS) << name;
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h.dbc, &other), SQL_SUCCESS) << name;
            g_forkHold.arrived = 0;
            g_forkHold.go = 0;
            g_forkHold.point = c.point;
            g_forkHold.statement = c.point != 0 ? static_cast<BaseStatement*>(s) : nullptr;
            std::vector<std::thread> threads;
            SQLRETURN sRc = SQL_ERROR;
            SQLRETURN freeRc = SQL_ERROR;
            // Another statement holds the lock, so that the statement's call
            // waits for it.
            const bool otherWaits = c.at == ForkAt::LockWait || c.at == ForkAt::FreeBeforeWaiter;
            if (otherWaits) {
                threads.emplace_back([&] { OdbcHandles::execDirect(other, "waitfor delay '00:00:00.600' select 1"); });
                settle();
            }
            if (c.at == ForkAt::FreeBeforeWaiter) {
                threads.emplace_back([&] { freeRc = SQLFreeHandle(SQL_HANDLE_STMT, s); });
                settle();
            }
            threads.emplace_back([&] {
                sRc = OdbcHandles::execDirect(s, c.point != 0 && !otherWaits       ? "select 5"
                                                 : c.at == ForkAt::NearItsEnd ? "waitfor delay '00:00:00.200' select 5"
                                                                              : "waitfor delay '00:00:00.600' select 5");
            });
            if (c.point != 0) {
                for (int i = 0; i < 5000 && g_forkHold.arrived.load() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(g_forkHold.arrived.load(), 1) << name;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.forkAfterMs));
            }
            if (c.at == ForkAt::FreeWaits)
                threads.emplace_back([&] { freeRc = SQLFreeHandle(SQL_HANDLE_STMT, s); });
            if (c.at == ForkAt::DisconnectWaits)
                threads.emplace_back([&] { freeRc = SQLDisconnect(h.dbc); });
            if (c.at == ForkAt::FreeWaits || c.at == ForkAt::DisconnectWaits)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string seen;
            const int code = runInChild(
                [&] {
                    const int found = childCallsAnswerWithRecords(s, other, h.dbc, seen);
                    if (found != 0)
                        std::fprintf(stderr, "%s: %s\n", name.c_str(), seen.c_str());
                    return found;
                },
                20);
            g_forkHold.go = 1;
            for (std::thread& t : threads)
                t.join();
            g_forkHold.statement = nullptr;
            EXPECT_EQ(code, 0) << name << " (-1: hung, 1: an error without a record, 2: not 08S01)";
            // The statement's call was in before the free: it ends with its
            // row, and the free went after it or was refused.
            EXPECT_EQ(sRc, c.at == ForkAt::FreeBeforeWaiter && freeRc == SQL_SUCCESS ? sRc : SQL_SUCCESS) << name;
            const bool freed = (c.at == ForkAt::FreeWaits || c.at == ForkAt::FreeBeforeWaiter) && freeRc == SQL_SUCCESS;
            // A free refused (HY010) beside the statement's call: the call's
            // own list has replaced its record since.
            if (c.at == ForkAt::FreeWaits || c.at == ForkAt::FreeBeforeWaiter) {
                EXPECT_TRUE(freeRc == SQL_SUCCESS || freeRc == SQL_ERROR) << name << " " << freeRc;
            }
            if (c.at == ForkAt::DisconnectWaits) {
                // The disconnect waited for the call and went, or met the
                // call under way and was refused (HY010, nothing freed): the
                // connection is then closed now that the call is over.
                if (freeRc == SQL_ERROR) {
                    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "HY010") << name;
                    freeRc = SQLDisconnect(h.dbc);
                }
                EXPECT_TRUE(SQL_SUCCEEDED(freeRc)) << name;
                SQLFreeHandle(SQL_HANDLE_DBC, h.dbc);
                h.dbc = SQL_NULL_HDBC;
                continue;
            }
            if (!freed)
                SQLFreeHandle(SQL_HANDLE_STMT, s);
            SQLFreeStmt(other, SQL_CLOSE);
            ASSERT_EQ(OdbcHandles::execDirect(other, "select 8"), SQL_SUCCESS) << name << " " << messages(other);
            EXPECT_EQ(firstInteger(other), 8) << name;
            SQLFreeHandle(SQL_HANDLE_STMT, other);
            h.close();
        }
    }
    baseSetCallPointHook(nullptr);
}

// fork() with a thread of the parent held inside a call on a statement
// (past its entry, the statement's state that call's to change): in the
// child that statement is the parent's as the call left it, and every call
// of the child on it but its free, close and cancel answers 08S01 with its
// record and runs nothing (a child that ran its own execution there freed a
// block the parent's call had freed and not yet let go: a double free); its
// free goes. Another statement of the connection answers as before. The
// parent's call ends with its row.
TEST_F(SybCallLifetime, AChildsCallsOnAStatementItsParentWasInsideRunNothing)
{
    Watchdog watchdog("a child on a statement its parent was inside", 120);
    baseSetCallPointHook(holdForFork);
    for (const char* method : {";SM=1", ";SM=0"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        SQLHSTMT s = h.newStatement();
        SQLHSTMT other = h.newStatement();
        g_forkHold.arrived = 0;
        g_forkHold.go = 0;
        g_forkHold.point = SYB_POINT_WIRE_FREE;
        g_forkHold.statement = static_cast<BaseStatement*>(s);
        SQLRETURN sRc = SQL_ERROR;
        std::thread running([&] { sRc = OdbcHandles::execDirect(s, "select 5"); });
        for (int i = 0; i < 5000 && g_forkHold.arrived.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(g_forkHold.arrived.load(), 1) << method;
        const int code = runInChild(
            [&] {
                int found = 0;
                // Bit 1: a call on the statement ran (or failed otherwise);
                // bit 2: the other statement's execution did not answer 08S01.
                const auto linkError = [&](SQLRETURN rc) {
                    if (rc != SQL_ERROR || OdbcHandles::state(SQL_HANDLE_STMT, s) != "08S01")
                        found |= 1;
                };
                std::u16string text = u"select 6";
                SQLSMALLINT columns = 0;
                // (Calls that send nothing first: a request on the parent's
                // session marks the connection's session lost, and every
                // later call answers 08S01 for that.)
                linkError(SQLSetStmtAttrW(s, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0));
                linkError(SQLNumResultCols(s, &columns));
                linkError(SQLPrepareW(s, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS));
                linkError(OdbcHandles::execDirect(s, "select 6"));
                linkError(OdbcHandles::execDirect(s, "select 7"));
                if (linkErrorVerdict(other, "select 8") != 0)
                    found |= 2;
                if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS)
                    found |= 4;
                return found;
            },
            20);
        g_forkHold.go = 1;
        running.join();
        g_forkHold.statement = nullptr;
        EXPECT_EQ(code, 0) << method << " (-1: hung, 1: a call on the statement ran, 2: the other statement not 08S01, 4: the free was refused)";
        ASSERT_EQ(sRc, SQL_SUCCESS) << method << " " << messages(s);
        EXPECT_EQ(firstInteger(s), 5) << method;
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_EQ(OdbcHandles::execDirect(other, "select 9"), SQL_SUCCESS) << method << " " << messages(other);
        EXPECT_EQ(firstInteger(other), 9) << method;
        h.close();
    }
    baseSetCallPointHook(nullptr);
}

// fork() while a statement's asynchronous execution is under way (direct,
// or a prepared text's SQLExecute), between its polls or with a thread of
// the parent held inside a poll (the execution's state half taken apart):
// in the child the execution is the parent's, so that its poll answers
// 08S01 at once and reads nothing of the parent's reply, and the statement
// and the connection are free to go. The parent polls its execution to its
// row.
TEST_F(SybCallLifetime, AChildPollingItsParentsAsynchronousExecutionGetsALinkError)
{
    Watchdog watchdog("a child polling its parent's asynchronous execution", 240);
    baseSetCallPointHook(holdForFork);
    const std::string text = "waitfor delay '00:00:00.600' select 5";
    for (const char* method : {";SM=1", ";SM=0"}) {
        for (const bool prepared : {false, true}) {
            for (const bool insidePoll : {false, true}) {
                const std::string name = std::string(method) + (prepared ? " prepared" : " direct") +
                                         (insidePoll ? ", the parent inside a poll" : ", between polls");
                OdbcHandles h;
                ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
                SQLHSTMT s = h.newStatement();
                if (prepared) {
                    ASSERT_EQ(OdbcHandles::prepare(s, text), SQL_SUCCESS) << name << " " << messages(s);
                }
                ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                          SQL_SUCCESS);
                const auto call = [&] { return prepared ? SQLExecute(s) : OdbcHandles::execDirect(s, text); };
                const auto pollFor = [&](SQLRETURN rc, int milliseconds) {
                    for (int i = 0; rc == SQL_STILL_EXECUTING && i < milliseconds; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        rc = call();
                    }
                    return rc;
                };
                ASSERT_EQ(call(), SQL_STILL_EXECUTING) << name << " " << messages(s);
                g_forkHold.arrived = 0;
                g_forkHold.go = 0;
                g_forkHold.point = SYB_POINT_ASYNC_POLL;
                g_forkHold.statement = insidePoll ? static_cast<BaseStatement*>(s) : nullptr;
                SQLRETURN parentRc = SQL_STILL_EXECUTING;
                std::thread polling;
                if (insidePoll) {
                    polling = std::thread([&] { parentRc = pollFor(SQL_STILL_EXECUTING, 10000); });
                    for (int i = 0; i < 5000 && g_forkHold.arrived.load() == 0; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ASSERT_EQ(g_forkHold.arrived.load(), 1) << name;
                }
                const int code = runInChild(
                    [&] {
                        int found = 0;
                        const SQLRETURN rc = pollFor(call(), 5000);
                        if (rc != SQL_ERROR)
                            found |= 1;
                        else if (OdbcHandles::state(SQL_HANDLE_STMT, s) != "08S01")
                            found |= 2;
                        if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS || SQLDisconnect(h.dbc) != SQL_SUCCESS)
                            found |= 4;
                        return found;
                    },
                    20);
                g_forkHold.go = 1;
                if (insidePoll)
                    polling.join();
                else
                    parentRc = pollFor(SQL_STILL_EXECUTING, 10000);
                g_forkHold.statement = nullptr;
                EXPECT_EQ(code, 0) << name
                                   << " (-1: hung, 1: the poll did not fail, 2: not 08S01, 4: the free or the"
                                      " disconnect was refused)";
                ASSERT_EQ(parentRc, SQL_SUCCESS) << name << " " << messages(s);
                ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
                          SQL_SUCCESS);
                EXPECT_EQ(firstInteger(s), 5) << name;
                SQLFreeStmt(s, SQL_CLOSE);
                ASSERT_EQ(OdbcHandles::execDirect(s, "select 8"), SQL_SUCCESS) << name << " " << messages(s);
                EXPECT_EQ(firstInteger(s), 8) << name;
                h.close();
            }
        }
    }
    baseSetCallPointHook(nullptr);
}

// fork() while another thread is inside the call that starts a statement's
// asynchronous execution (its request gone, the call not yet answered
// SQL_STILL_EXECUTING): in the child the
// statement is the parent's, so that the child's next call on it answers
// 08S01, as a request on the parent's session does, and is never taken for
// a poll of the parent's start. The parent's execution goes on to its row.
TEST_F(SybCallLifetime, AChildCallingBesideItsParentsStartOfAnAsynchronousExecutionGetsALinkError)
{
    Watchdog watchdog("a child beside its parent's start of an asynchronous execution", 120);
    baseSetCallPointHook(holdForFork);
    // (SelectMethod 0's cursor open runs whole inside its first call.)
    for (const char* method : {";SM=1"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(method))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
                  SQL_SUCCESS);
        g_forkHold.arrived = 0;
        g_forkHold.go = 0;
        g_forkHold.point = SYB_POINT_ASYNC_STARTED;
        g_forkHold.statement = static_cast<BaseStatement*>(s);
        SQLRETURN parentRc = SQL_ERROR;
        std::thread starting([&] {
            SQLRETURN rc = OdbcHandles::execDirect(s, "select 5");
            for (int i = 0; rc == SQL_STILL_EXECUTING && i < 10000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rc = OdbcHandles::execDirect(s, "select 5");
            }
            parentRc = rc;
        });
        for (int i = 0; i < 5000 && g_forkHold.arrived.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(g_forkHold.arrived.load(), 1) << method;
        const int code = runInChild(
            [&] {
                if (OdbcHandles::execDirect(s, "select 6") != SQL_ERROR)
                    return 1;
                return OdbcHandles::state(SQL_HANDLE_STMT, s) == "08S01" ? 0 : 2;
            },
            20);
        g_forkHold.go = 1;
        starting.join();
        g_forkHold.statement = nullptr;
        EXPECT_EQ(code, 0) << method << " (-1: hung, 1: the call did not fail, 2: not 08S01)";
        ASSERT_EQ(parentRc, SQL_SUCCESS) << method << " " << messages(s);
        ASSERT_EQ(SQLSetStmtAttrW(s, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(firstInteger(s), 5) << method;
        h.close();
    }
    baseSetCallPointHook(nullptr);
}

} // namespace
