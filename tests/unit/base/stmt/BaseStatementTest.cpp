// The statement object with the fake statement driver: the exit's SQLRETURN
// rules (the ODBC 3 no-data rule, success with information, the repeat
// after a failover), the failover states at entry, the cancel that arrives
// while a call waits for the lock, the pools, the descriptors made at
// allocation, the saved text and the saved-argument stack.
#include "base/api/BaseApi.h"
#include "base/stmt/BaseCallEntry.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A stream that counts its resets, and can refuse them.
class CountingStream : public BaseDataStream {
public:
    VoStatus reset() override
    {
        ++resets;
        return refuse ? VO_FAIL : VO_OK;
    }
    int resets = 0;
    bool refuse = false;
};

class Statements : public FakeStatementTest {
protected:
    void SetUp() override
    {
        FakeStatementTest::SetUp();
        stmt = newStatement();
        ASSERT_NE(stmt, nullptr);
    }
    void odbcVersion(SQLLEN version)
    {
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0), SQL_SUCCESS);
    }
    FakeStatement* stmt = nullptr;
};

SQLRETURN callExport(FakeStatement* s, uint16_t function)
{
    SQLPOINTER token = nullptr;
    switch (function) {
    case SQL_API_SQLEXECUTE: return SQLExecute(s);
    case SQL_API_SQLEXECDIRECT:
        return SQLExecDirectW(s, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"x")), SQL_NTS);
    case SQL_API_SQLPARAMDATA: return SQLParamData(s, &token);
    default: return SQLFetch(s);
    }
}

// Whether another thread finds a lock free (tried, so that a held lock
// fails the check rather than hanging it).
bool freeForAnotherThread(VoCriticalSection* lock)
{
    bool free = false;
    std::thread([&] {
        free = lock->tryEnter();
        if (free)
            lock->leave();
    }).join();
    return free;
}

TEST_F(Statements, NoDataRuleForSearchedChangesThatTouchNoRows)
{
    struct Case {
        const char* what;
        SQLLEN version;
        uint16_t function;
        uint32_t type;
        int32_t rows;
        uint16_t columns;
        int warnings;
        SQLRETURN result;
        SQLRETURN expected;
    } cases[] = {
        {"update", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 0, 0, SQL_SUCCESS, SQL_NO_DATA},
        {"delete direct", SQL_OV_ODBC3, SQL_API_SQLEXECDIRECT, BASE_SQL_DELETE, 0, 0, 0, SQL_SUCCESS, SQL_NO_DATA},
        {"insert after data", SQL_OV_ODBC3, SQL_API_SQLPARAMDATA, BASE_SQL_INSERT, 0, 0, 0, SQL_SUCCESS,
         SQL_NO_DATA},
        {"update with warnings", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 0, 2, SQL_SUCCESS,
         SQL_NO_DATA},
        {"update with info", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 0, 0, SQL_SUCCESS_WITH_INFO,
         SQL_NO_DATA},
        {"update of rows", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 3, 0, 0, SQL_SUCCESS, SQL_SUCCESS},
        {"select of no rows", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_SELECT, 0, 0, 0, SQL_SUCCESS,
         SQL_SUCCESS},
        {"ODBC 2 update", SQL_OV_ODBC2, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 0, 0, SQL_SUCCESS, SQL_SUCCESS},
        {"update with a result", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 1, 0, SQL_SUCCESS,
         SQL_SUCCESS},
        {"fetch", SQL_OV_ODBC3, SQL_API_SQLFETCH, BASE_SQL_UPDATE, 0, 0, 0, SQL_SUCCESS, SQL_SUCCESS},
        {"failed update", SQL_OV_ODBC3, SQL_API_SQLEXECUTE, BASE_SQL_UPDATE, 0, 0, 0, SQL_ERROR, SQL_ERROR},
    };
    for (const Case& c : cases) {
        odbcVersion(c.version);
        stmt->script.statementType = c.type;
        stmt->script.rowsAffected = c.rows;
        stmt->script.resultColumns = c.columns;
        stmt->script.warnings = c.warnings;
        stmt->script.result = c.result;
        EXPECT_EQ(callExport(stmt, c.function), c.expected) << c.what;
        // The classification of an execution lasts for its call only.
        if (c.function == SQL_API_SQLEXECUTE || c.function == SQL_API_SQLEXECDIRECT) {
            EXPECT_EQ(stmt->statementType, 0u) << c.what;
        }
    }
}

TEST_F(Statements, QueuedWarningsMakeSuccessWithInfo)
{
    stmt->script.warnings = 1;
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"01000");

    // An error queued under a success stays a success.
    stmt->script.errors = 1;
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);

    // The driver's exit hook asks for information too.
    stmt->script.warnings = 0;
    stmt->script.errors = 0;
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    stmt->leaveHookResult = 1;
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
}

TEST_F(Statements, FailedEntryStillPassesTheExit)
{
    stmt->enterHookResult = 1;
    stmt->script.statementType = BASE_SQL_UPDATE;
    bool ran = false;
    stmt->duringCall = [&] { ran = true; };
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_FALSE(ran);
    EXPECT_EQ(stmt->apiFunction, BaseStatement::NO_CALL);
    EXPECT_EQ(stmt->lastFunction, SQL_API_SQLEXECUTE);
    EXPECT_EQ(BaseHandleList::current(), nullptr);
}

// The header's counts and dynamic function are those of the last call: an
// execution sets them, any other call's exit leaves none.
TEST_F(Statements, DiagnosticsHeaderFollowsTheLastCall)
{
    auto header = [&](SQLLEN* rows, std::u16string* function) {
        SQLWCHAR text[32] = {};
        SQLSMALLINT bytes = 0;
        EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, rows, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &bytes),
                  SQL_SUCCESS);
        *function = reinterpret_cast<char16_t*>(text);
    };
    stmt->script.statementType = BASE_SQL_UPDATE;
    stmt->script.rowsAffected = 3;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    SQLLEN rows = -7;
    std::u16string function;
    header(&rows, &function);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(function, u"UPDATE WHERE");
    // Reading the header is no call: it stays.
    header(&rows, &function);
    EXPECT_EQ(rows, 3);

    SQLLEN count = 0;
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    header(&rows, &function);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(function, u"");
}

// Calls nested in a call on the same statement, fewer and more than the
// levels a statement keeps in place, under the handle lock and under the
// statement's own: each exit releases its own entry's lock, the outer
// call's diagnostics are its own again, and once out the statement is free
// for another thread.
TEST_F(Statements, NestedCallsOnOneStatementLeaveAsTheyEntered)
{
    const int fixed = static_cast<int>(BaseStatement::FIXED_CALL_LEVELS);
    // With the driver's call hooks every call goes the whole way; without,
    // the short way as deep as the fixed levels go.
    for (bool hooks : {true, false})
    for (uint32_t model : {BASE_THREAD_PER_CONNECTION, BASE_THREAD_SAFE})
    for (int depth : {1, 2, fixed - 1, fixed, fixed + 8}) {
        stmt->callHooksArmed = hooks;
        stmt->connection->threadModel = model;
        int left = depth;
        std::vector<SQLRETURN> inner;
        stmt->duringCall = [&] {
            if (left-- <= 0)
                return;
            inner.push_back(SQLFetch(stmt));
        };
        stmt->script.warnings = 1;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO) << depth;
        EXPECT_EQ(inner.size(), static_cast<std::size_t>(depth));
        for (SQLRETURN r : inner)
            EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO) << depth;
        stmt->duringCall = nullptr;
        EXPECT_EQ(BaseCallLock::depth(), 0u) << depth;
        EXPECT_EQ(stmt->callDepth, 0u) << depth;
        EXPECT_EQ(stmt->deepCallLevels, nullptr) << depth;
        EXPECT_EQ(BaseHandleList::current(), nullptr) << depth;
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"01000") << depth;
        // Another thread finds the lock of the model free.
        VoCriticalSection* lock = model == BASE_THREAD_SAFE
                                      ? &stmt->statementLock
                                      : &baseHandleLockOf(stmt->connection->handle)->section;
        ASSERT_TRUE(freeForAnotherThread(lock)) << model << " " << depth;
        SQLRETURN other = SQL_ERROR;
        std::thread([&] { other = SQLFetch(stmt); }).join();
        EXPECT_EQ(other, SQL_SUCCESS_WITH_INFO) << depth;
    }
    stmt->connection->threadModel = BASE_THREAD_PER_CONNECTION;
    stmt->callHooksArmed = true;
}

// After a reconnect the exit asks the export for one repeat of the call.
TEST_F(Statements, RepeatAfterAFailoverReconnectIsAskedOnce)
{
    stmt->askRepeat = true;
    // One try inside the call bracket, without the repeat rule.
    auto executeOnce = [&] {
        return baseStatementCall<BaseRepeat::never>(stmt, SQL_API_SQLEXECUTE, [&] { return stmt->executeStatement(); });
    };
    stmt->connection->failoverMode = 0;
    EXPECT_EQ(executeOnce(), SQL_SUCCESS);

    stmt->connection->failoverMode = 2;
    EXPECT_EQ(executeOnce(), BASE_RETRY);
    EXPECT_EQ(executeOnce(), SQL_SUCCESS);

    stmt->clearFailoverState();
    stmt->calls = 0;
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS);
    EXPECT_EQ(stmt->calls, 2);
    stmt->connection->failoverMode = 0;
}

// A connection failure that cannot be reconnected gives failover up.
TEST_F(Statements, ConnectionFailureWithoutReconnect)
{
    // The handle has given up failover: the failure is reported as it came
    // and nothing is replayed.
    stmt->connection->failoverMode = 1;
    ASSERT_NE(stmt->connection->handle, nullptr);
    stmt->connection->handle->failoverStopped = 1;
    stmt->failureIndex = BASE_ERR_LINK_FAILURE;
    stmt->script.errors = 1;
    stmt->script.result = SQL_ERROR;
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"08S01");
    EXPECT_EQ(stmt->failoverState, BASE_FO_NORMAL);
    stmt->connection->handle->failoverStopped = 0;
    stmt->connection->failoverMode = 0;
}

TEST_F(Statements, FailoverStatesAtEntry)
{
    stmt->connection->failoverMode = 1;
    struct Case {
        uint32_t state;
        SQLRETURN result;
        const char16_t* sqlState;
        uint32_t after;
    } cases[] = {
        {BASE_FO_ERROR_DUE, SQL_ERROR, u"40001", BASE_FO_ERROR_GIVEN},
        {BASE_FO_LOST, SQL_ERROR, u"08S01", BASE_FO_GIVEN_UP},
        {BASE_FO_WARNING_DUE, SQL_SUCCESS_WITH_INFO, u"01000", BASE_FO_RESTORED},
        {BASE_FO_ERROR_GIVEN, SQL_SUCCESS, u"none", BASE_FO_NORMAL},
        {BASE_FO_GIVEN_UP, SQL_SUCCESS, u"none", BASE_FO_GIVEN_UP},
    };
    for (const Case& c : cases) {
        stmt->failoverState = c.state;
        // Closing and freeing leave the failover state alone.
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << c.state;
        EXPECT_EQ(SQLCloseCursor(stmt), SQL_ERROR) << c.state;
        EXPECT_EQ(stmt->failoverState, c.state);
        EXPECT_EQ(SQLFetch(stmt), c.result) << c.state;
        EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), c.sqlState) << c.state;
        EXPECT_EQ(stmt->failoverState, c.after) << c.state;
    }
    stmt->connection->failoverMode = 0;
}

// SQLCancel from another thread while a call waits for the statement's lock
// is for that call: it fails with HY008, and the exit clears the flag and
// gives back the stream the statement held.
TEST_F(Statements, CancelBetweenTheFlagClearAndTheLockFailsTheCall)
{
    stmt->connection->threadModel = BASE_THREAD_SAFE;
    stmt->pendingStream = new BaseDataStream();
    stmt->pendingStreamKind = 1;
    bool ran = false;
    stmt->duringCall = [&] { ran = true; };
    ASSERT_TRUE(stmt->statementLock.enter());
    stmt->cancelRequested.store(1);
    SQLRETURN result = SQL_SUCCESS;
    std::thread caller([&] { result = SQLFetch(stmt); });
    // The call has cleared the flag and now waits for the lock.
    while (stmt->cancelRequested.load() != 0)
        std::this_thread::yield();
    stmt->cancelRequested.store(1);
    stmt->statementLock.leave();
    caller.join();
    EXPECT_EQ(result, SQL_ERROR);
    EXPECT_FALSE(ran);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"HY008");
    EXPECT_EQ(stmt->cancelRequested.load(), 0u);
    EXPECT_EQ(stmt->pendingStream, nullptr);
    EXPECT_EQ(stmt->dataPool.idleStreams(1), 1u);

    // The next call runs normally.
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_TRUE(ran);
    stmt->connection->threadModel = BASE_THREAD_PER_CONNECTION;
}

// A close is never failed by a cancel that arrives as it begins: a failed
// close would leave the cursor open and the next statement would meet it
// (24000).
TEST_F(Statements, CancelAsACloseBeginsLetsTheCloseRun)
{
    stmt->connection->threadModel = BASE_THREAD_SAFE;
    ASSERT_TRUE(stmt->statementLock.enter());
    stmt->cancelRequested.store(1);
    SQLRETURN closed = SQL_ERROR;
    std::thread caller([&] { closed = SQLFreeStmt(stmt, SQL_CLOSE); });
    // The call has cleared the flag and now waits for the lock.
    while (stmt->cancelRequested.load() != 0)
        std::this_thread::yield();
    stmt->cancelRequested.store(1);
    stmt->statementLock.leave();
    caller.join();
    EXPECT_EQ(closed, SQL_SUCCESS);
    EXPECT_EQ(stmt->cancelRequested.load(), 0u);
}

// Each rare state of the connection or the statement sends a call the whole
// way, with that way's behaviour, and once the state is gone again the next
// call takes the short path with the short path's: the summary of the rare
// states never falls behind the fields it stands for. The statement's
// driver hooks are switched off, as they alone would send every call the
// whole way.
TEST_F(Statements, EachRareStateTakesTheWholeWayAndItsEndTheShortOneAgain)
{
    stmt->callHooksArmed = false;
    BaseConnection* c = stmt->connection;
    ASSERT_NE(c->handle, nullptr);
    VoCriticalSection* handleLock = &c->handle->handleLock.section;
    VoCriticalSection* tableLock = baseLockTableEntry(c->env->lockTableSlot);
    // What a call saw of itself from inside.
    struct Seen {
        bool handleLockFree = false;
        bool statementLockFree = false;
        bool tableLockFree = false;
        bool listCurrent = false;
    } seen;
    stmt->duringCall = [&] {
        seen.handleLockFree = freeForAnotherThread(handleLock);
        seen.statementLockFree = freeForAnotherThread(&stmt->statementLock);
        seen.tableLockFree = freeForAnotherThread(tableLock);
        seen.listCurrent = BaseHandleList::current() == &stmt->errors;
    };
    // The short path under model 1: the handle lock held, the list current,
    // no hook of an enlisted connection, success.
    auto expectShortPath = [&](const char* after) {
        stmt->enlistedEnters = 0;
        EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << after;
        EXPECT_FALSE(seen.handleLockFree) << after;
        EXPECT_TRUE(seen.statementLockFree) << after;
        EXPECT_TRUE(seen.listCurrent) << after;
        EXPECT_EQ(stmt->enlistedEnters, 0) << after;
        EXPECT_EQ(stmt->callDepth, 0u) << after;
        EXPECT_EQ(BaseHandleList::current(), nullptr) << after;
    };
    expectShortPath("nothing set");
    BaseStubConnection* handle = nullptr;

    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void()> check;   // after the call made with the state set
        std::function<void()> unset;
    } cases[] = {
        {"thread model 0", [&] { c->threadModel = BASE_THREAD_SAFE; },
         [&] {
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_FALSE(seen.statementLockFree);
         },
         [&] { c->threadModel = BASE_THREAD_PER_CONNECTION; }},
        {"thread model 2", [&] { c->threadModel = BASE_THREAD_PER_DRIVER; },
         [&] {
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_FALSE(seen.tableLockFree);
         },
         [&] { c->threadModel = BASE_THREAD_PER_CONNECTION; }},
        {"failover", [&] {
             c->failoverMode = 1;
             stmt->failoverState = BASE_FO_WARNING_DUE;
         },
         [&] {
             EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"01000");
             EXPECT_EQ(stmt->failoverState, BASE_FO_RESTORED);
         },
         [&] {
             c->failoverMode = 0;
             stmt->clearFailoverState();
         }},
        {"enlisted", [&] { c->dtcState = 1; },
         [&] {
             EXPECT_EQ(stmt->enlistedEnters, 1);
             EXPECT_EQ(stmt->enlistedLeaves, 1);
         },
         [&] { c->dtcState = 0; }},
        {"owner of the handle lock", [&] { c->handle->handleLock.setOwner(voCurrentThreadId()); },
         [&] {
             // The owner passes the lock, and a replay's calls keep the
             // running call's list.
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_FALSE(seen.listCurrent);
         },
         [&] { c->handle->handleLock.clearOwner(); }},
        // The connection given its handle again while the owner is
        // recorded, as a replacement connection joins it during a replay:
        // the owner is still seen.
        {"owner, the handle given again", [&] {
             BaseStubConnection* h = c->handle;
             h->handleLock.setOwner(voCurrentThreadId());
             c->handle = nullptr;
             c->handle = h;
         },
         [&] {
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_FALSE(seen.listCurrent);
         },
         [&] { c->handle->handleLock.clearOwner(); }},
        {"no handle", [&] {
             handle = c->handle;
             c->handle = nullptr;
         },
         // No handle lock to take under model 1.
         [&] {
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_TRUE(seen.listCurrent);
         },
         [&] { c->handle = handle; }},
        {"call hooks", [&] {
             stmt->callHooksArmed = true;
             stmt->leaveHookResult = 1;
         },
         [&] { EXPECT_EQ(SQLRowCount(stmt, nullptr), SQL_SUCCESS_WITH_INFO); },
         [&] {
             stmt->callHooksArmed = false;
             stmt->leaveHookResult = 0;
         }},
        {"stale cancel", [&] { stmt->cancelRequested.store(1); },
         // The mark came before the call began: the call runs.
         [&] { EXPECT_EQ(stmt->cancelRequested.load(), 0u); }, [] {}},
        // Last: locking once off stays off.
        {"locking off", [&] { c->switchLockingOff(); },
         [&] {
             EXPECT_TRUE(seen.handleLockFree);
             EXPECT_TRUE(seen.listCurrent);
         },
         nullptr},
    };
    for (const Case& k : cases) {
        k.set();
        stmt->enlistedEnters = stmt->enlistedLeaves = 0;
        const SQLRETURN r = SQLFetch(stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << k.name;
        k.check();
        EXPECT_EQ(stmt->callDepth, 0u) << k.name;
        EXPECT_TRUE(freeForAnotherThread(handleLock)) << k.name;
        EXPECT_TRUE(freeForAnotherThread(&stmt->statementLock)) << k.name;
        EXPECT_TRUE(freeForAnotherThread(tableLock)) << k.name;
        if (k.unset) {
            k.unset();
            expectShortPath(k.name);
        }
    }
    stmt->duringCall = nullptr;
}

// A state that changes while a call of the short way runs is seen from the
// next call on: the call's exit leaves what its entry took (the lock of the
// model it entered under) and runs no exit hook whose entry hook did not
// run, and the next call goes the whole way with both.
TEST_F(Statements, AStateChangedDuringAShortCallCountsFromTheNextCall)
{
    stmt->callHooksArmed = false;
    BaseConnection* c = stmt->connection;
    VoCriticalSection* handleLock = &c->handle->handleLock.section;
    // The statement's first call finds no record kept and goes the whole
    // way; the calls below go the short way.
    SQLRETURN result = SQLFetch(stmt);
    ASSERT_EQ(result, SQL_SUCCESS);
    struct Case {
        const char* name;
        std::function<void()> set;      // inside the call
        std::function<void()> after;    // after that call, then after the next
        std::function<void()> next;
        std::function<void()> unset;
    } cases[] = {
        {"enlisted", [&] { c->dtcState = 1; },
         [&] {
             EXPECT_EQ(stmt->enlistedEnters, 0);
             EXPECT_EQ(stmt->enlistedLeaves, 0);
         },
         [&] {
             EXPECT_EQ(stmt->enlistedEnters, 1);
             EXPECT_EQ(stmt->enlistedLeaves, 1);
         },
         [&] { c->dtcState = 0; }},
        {"call hooks", [&] {
             stmt->callHooksArmed = true;
             stmt->leaveHookResult = 1;
         },
         [&] { EXPECT_EQ(result, SQL_SUCCESS); },
         [&] { EXPECT_EQ(result, SQL_SUCCESS_WITH_INFO); },
         [&] {
             stmt->callHooksArmed = false;
             stmt->leaveHookResult = 0;
         }},
        // Entered under model 1: the exit leaves the handle lock, not the
        // statement's.
        {"thread model 0", [&] { c->threadModel = BASE_THREAD_SAFE; },
         [&] {
             EXPECT_TRUE(freeForAnotherThread(handleLock));
             EXPECT_TRUE(freeForAnotherThread(&stmt->statementLock));
         },
         [&] {
             EXPECT_TRUE(freeForAnotherThread(handleLock));
             EXPECT_TRUE(freeForAnotherThread(&stmt->statementLock));
         },
         [&] { c->threadModel = BASE_THREAD_PER_CONNECTION; }},
    };
    for (const Case& k : cases) {
        stmt->enlistedEnters = stmt->enlistedLeaves = 0;
        stmt->duringCall = k.set;
        result = SQLFetch(stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(result)) << k.name;
        EXPECT_EQ(stmt->callDepth, 0u) << k.name;
        k.after();
        stmt->duringCall = nullptr;
        stmt->enlistedEnters = stmt->enlistedLeaves = 0;
        result = SQLFetch(stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(result)) << k.name;
        k.next();
        k.unset();
    }
}

// A call clears what the statement's list held from the call before, read
// or not, whichever way it takes: records, the out-of-memory mark, and
// warnings deferred to it are reported by it and gone after it.
TEST_F(Statements, NoDiagnosticOfAPreviousCallSurvivesTheShortPath)
{
    stmt->callHooksArmed = false;
    stmt->script.warnings = 1;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
    stmt->script.warnings = 0;
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"01000");
    SQLLEN count = -1;
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"none");
    // Unread this time.
    stmt->script.errors = 1;
    stmt->script.result = SQL_ERROR;
    ASSERT_EQ(SQLFetch(stmt), SQL_ERROR);
    stmt->script = FakeStatement::Script{};
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"none");

    stmt->errors.markOutOfMemory();
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"none");

    stmt->errors.deferWarning(BASE_WARN_GENERAL, 0);
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"01000");
    EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"none");

    // The connection's calls alike.
    SQLWCHAR out[4];
    SQLINTEGER length = 0;
    SQLWCHAR* text = const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"select 1"));
    ASSERT_EQ(SQLNativeSqlW(dbc, text, SQL_NTS, out, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"01004");
    SQLWCHAR room[32];
    EXPECT_EQ(SQLNativeSqlW(dbc, text, SQL_NTS, room, 32, &length), SQL_SUCCESS);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"none");
}

// A SQLCancel from another thread reaches a call on the short path: the
// call's exit meets the cancel, gives back the stream the statement held
// and clears the mark, and the next call runs as usual. A link failure the
// call met marks the connection lost whichever way the entry took.
TEST_F(Statements, TheShortPathMeetsACancelAndALinkFailure)
{
    stmt->callHooksArmed = false;
    stmt->pendingStream = new BaseDataStream();
    stmt->pendingStreamKind = 1;
    SQLRETURN cancelled = SQL_ERROR;
    stmt->duringCall = [&] { std::thread([&] { cancelled = SQLCancel(stmt); }).join(); };
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(cancelled, SQL_SUCCESS);
    EXPECT_EQ(stmt->cancelRequested.load(), 0u);
    EXPECT_EQ(stmt->pendingStream, nullptr);
    EXPECT_EQ(stmt->dataPool.idleStreams(1), 1u);
    EXPECT_EQ(stmt->callDepth, 0u);
    stmt->duringCall = nullptr;
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);

    stmt->failureIndex = BASE_ERR_LINK_FAILURE;
    stmt->script.errors = 1;
    stmt->script.result = SQL_ERROR;
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_STMT, stmt), u"08S01");
    EXPECT_EQ(stmt->connection->sessionLost, 1u);
}

// The statement keeps the last caller's thread record. A thread made after
// that caller ended is often given the same token (the C library reuses the
// ended thread's stack and control block); it must still find a record of
// its own, or what its call posts would not land on the statement's list.
TEST_F(Statements, AThreadWithAnEndedThreadsTokenPostsOnTheStatement)
{
    stmt->callHooksArmed = false;
    stmt->script.warnings = 1;
    for (int round = 0; round < 4; ++round) {
        SQLRETURN r = SQL_ERROR;
        std::u16string state;
        std::thread([&] {
            r = SQLFetch(stmt);
            state = firstState(SQL_HANDLE_STMT, stmt);
        }).join();
        EXPECT_EQ(r, SQL_SUCCESS_WITH_INFO) << round;
        EXPECT_EQ(state, u"01000") << round;
    }
}

// In a fork's child the parent's other threads are gone without ending,
// and a thread the child makes may be given one of their tokens: the record
// the statement kept for such a thread is looked up again, so that the
// child's call posts on the statement's list.
TEST_F(Statements, AForkChildsThreadPostsOnTheStatement)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
#endif
    stmt->callHooksArmed = false;
    stmt->script.warnings = 1;
    // A thread of the parent makes a call and is still there at the fork.
    std::mutex m;
    std::condition_variable cv;
    bool called = false;
    bool release = false;
    SQLRETURN parent = SQL_ERROR;
    std::thread other([&] {
        parent = SQLFetch(stmt);
        std::unique_lock<std::mutex> hold(m);
        called = true;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return called; });
    }
    const pid_t child = fork();
    if (child == 0) {
        SQLRETURN r = SQL_ERROR;
        std::u16string state;
        std::thread([&] {
            r = SQLFetch(stmt);
            state = firstState(SQL_HANDLE_STMT, stmt);
        }).join();
        _exit(r == SQL_SUCCESS_WITH_INFO && state == u"01000" ? 0 : 1);
    }
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
        cv.notify_all();
    }
    other.join();
    EXPECT_EQ(parent, SQL_SUCCESS_WITH_INFO);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Statements, DataObjectPoolsAreLastInFirstOut)
{
    VoDataSink* a = stmt->createDataSink(VO_DATA_MEMORY);
    VoDataSink* b = stmt->createDataSink(VO_DATA_MEMORY);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    stmt->poolDataSink(a, VO_DATA_MEMORY);
    stmt->poolDataSink(b, VO_DATA_MEMORY);
    EXPECT_EQ(stmt->createDataSink(VO_DATA_MEMORY), b);
    EXPECT_EQ(stmt->acquireDataSink(VO_DATA_MEMORY), a);
    stmt->releaseDataSinkOf(a);
    stmt->releaseDataSink(b);
    EXPECT_EQ(stmt->dataPool.idleSinks(VO_DATA_MEMORY), 2u);

    VoDataSource* s = stmt->createDataSource(VO_DATA_MULTI_MEMORY);
    ASSERT_NE(s, nullptr);
    stmt->releaseDataSourceOf(s);
    EXPECT_EQ(stmt->createDataSource(VO_DATA_MULTI_MEMORY), s);
    stmt->poolDataSource(s, VO_DATA_MULTI_MEMORY);

    // The 257th idle sink of a kind is deleted, not pooled.
    for (uint32_t i = stmt->dataPool.idleSinks(VO_DATA_MEMORY); i < BaseDataPool::MAX_IDLE + 1; ++i)
        stmt->poolDataSink(new VoMemorySink(), VO_DATA_MEMORY);
    EXPECT_EQ(stmt->dataPool.idleSinks(VO_DATA_MEMORY), BaseDataPool::MAX_IDLE);

    // A stream of a kind without a pool is deleted.
    stmt->releaseDataStream(new BaseDataStream(), BaseDataPool::STREAM_KINDS);
    // A stream is pooled only once its own reset has cleared it.
    auto* stream = new CountingStream();
    stmt->releaseDataStream(stream, 2);
    EXPECT_EQ(stream->resets, 1);
    EXPECT_EQ(stmt->dataPool.idleStreams(2), 1u);
    auto* refusing = new CountingStream();
    refusing->refuse = true;
    stmt->releaseDataStream(refusing, 2);
    EXPECT_EQ(stmt->dataPool.idleStreams(2), 1u);
}

TEST_F(Statements, FailureToMakeTheDescriptorsGivesNoHandle)
{
    fakeStatementSettings().failDescriptors = true;
    SQLHANDLE h = reinterpret_cast<SQLHANDLE>(0x1);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_ERROR);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HY001");
    // Only the fixture's statement is left on the connection.
    EXPECT_EQ(baseFirstStatement(stmt->connection), stmt);
    EXPECT_EQ(baseNextStatement(stmt), nullptr);
}

TEST_F(Statements, ImplicitDescriptorsAreTheStatementsOwn)
{
    EXPECT_EQ(stmt->ard, stmt->implicitArd);
    EXPECT_EQ(stmt->apd, stmt->implicitApd);
    EXPECT_EQ(stmt->implicitApd->parameterDescriptor, 1);
    EXPECT_TRUE(stmt->ird->isIrd());
    EXPECT_TRUE(stmt->ipd->isIpd());
    ASSERT_NE(stmt->describedIpd, nullptr);
    EXPECT_NE(stmt->describedIpd, stmt->ipd);
    EXPECT_EQ(stmt->ensureDescriptorRecords(3, 1 | 4), VO_OK);
    EXPECT_EQ(stmt->ird->count(), 3);
    EXPECT_EQ(stmt->apd->count(), 3);
    EXPECT_EQ(stmt->ipd->count(), 3);
    EXPECT_EQ(stmt->ard->count(), 0);
    EXPECT_EQ(stmt->ensureCofCRecords(2), VO_OK);
    EXPECT_EQ(stmt->cofc->count(), 2);
}

// A reused buffer with a new text must not run the old copy.
TEST_F(Statements, SavedTextFollowsTheContents)
{
    char16_t buffer[16];
    std::memcpy(buffer, u"select 1", sizeof(u"select 1"));
    SQLINTEGER length = SQL_NTS;
    ASSERT_EQ(stmt->saveSqlText(buffer, &length), VO_OK);
    EXPECT_EQ(length, 8);
    const char16_t* first = stmt->execDirectText;
    length = SQL_NTS;
    ASSERT_EQ(stmt->saveSqlText(buffer, &length), VO_OK);
    EXPECT_EQ(stmt->execDirectText, first);

    std::memcpy(buffer, u"select 2", sizeof(u"select 2"));
    length = SQL_NTS;
    ASSERT_EQ(stmt->saveSqlText(buffer, &length), VO_OK);
    EXPECT_EQ(std::u16string(stmt->execDirectText, 8), u"select 2");

    length = 6;
    ASSERT_EQ(stmt->saveSqlText(buffer, &length), VO_OK);
    EXPECT_EQ(std::u16string(stmt->execDirectText), u"select");

    length = -7;
    stmt->errors.clear();
    stmt->errors.pushCurrent();
    EXPECT_EQ(stmt->saveSqlText(buffer, &length), VO_FAIL);
    stmt->errors.popCurrent();
    EXPECT_TRUE(baseListHasErrorIndex(stmt->errors, BASE_ERR_BAD_LENGTH));
    EXPECT_EQ(std::u16string(stmt->execDirectText), u"select");
}

TEST_F(Statements, SavedArgumentStackKeepsWordsAndTexts)
{
    int local = 0;
    ASSERT_EQ(stmt->pushAsyncArg(reinterpret_cast<uintptr_t>(&local)), VO_OK);
    ASSERT_EQ(stmt->pushAsyncArg(7), VO_OK);
    const char16_t* texts[] = {u"abc", u"abcd", u""};
    for (const char16_t* t : texts)
        ASSERT_EQ(stmt->pushAsyncStringArg(t, SQL_NTS), VO_OK);
    for (int i = 2; i >= 0; --i) {
        uint64_t length = 99;
        char16_t* text = nullptr;
        ASSERT_EQ(stmt->popAsyncStringArg(&length, 8, &text), VO_OK);
        EXPECT_EQ(length, std::u16string(texts[i]).size());
        if (length == 0) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_EQ(std::u16string(text), texts[i]);
        }
        ramFree(text);
    }
    EXPECT_EQ(stmt->popAsyncArg(), 7u);
    EXPECT_EQ(stmt->popAsyncArg(), reinterpret_cast<uintptr_t>(&local));
    EXPECT_EQ(stmt->asyncArgCount(), 0u);
    EXPECT_EQ(stmt->popAsyncArg(), 0u);

    uint16_t shortLength = 0;
    char16_t* text = nullptr;
    ASSERT_EQ(stmt->pushAsyncStringArg(u"xyz!", 3), VO_OK);
    ASSERT_EQ(stmt->popAsyncStringArg(&shortLength, 2, &text), VO_OK);
    EXPECT_EQ(shortLength, 3);
    EXPECT_EQ(std::u16string(text), u"xyz");
    ramFree(text);
}

TEST_F(Statements, ClosingAndResettingMoveTheState)
{
    EXPECT_EQ(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"x")), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(stmt->state, BASE_STMT_PREPARED);
    stmt->state = BASE_STMT_CURSOR_OPEN;
    ASSERT_EQ(stmt->ird->resizeToRecord(2), VO_OK);
    stmt->resultColumnCount = 2;
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmt->state, BASE_STMT_PREPARED);
    EXPECT_EQ(stmt->discardPrepared(), VO_OK);
    EXPECT_EQ(stmt->state, BASE_STMT_ALLOCATED);
    EXPECT_EQ(stmt->ird->count(), 0);
    EXPECT_EQ(stmt->resultColumnCount, 0);

    stmt->textOrigin = BASE_TEXT_EXEC_DIRECT;
    stmt->state = BASE_STMT_EXECUTED;
    EXPECT_EQ(stmt->resetStatement(0, 0), VO_OK);
    EXPECT_EQ(stmt->state, BASE_STMT_ALLOCATED);
    EXPECT_EQ(stmt->textOrigin, BASE_TEXT_NONE);
}

} // namespace
