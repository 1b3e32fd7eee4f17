// The entry and exit that bracket every statement operation: locking by
// thread model, the diagnostics list, the cancel flag, the failover states,
// the diagnostics header and the exit's SQLRETURN rules.
#include "base/basestmt.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/baseconn.h"
#include "base/diag/BaseError.h"
#include "vo/VoError.h"

#include <exception>
#include <new>

namespace {

// Cursor capability bit: the cursor knows its row count.
constexpr uint32_t kCapRowCount = 0x200;

bool isExecution(uint16_t f)
{
    return f == SQL_API_SQLEXECDIRECT || f == SQL_API_SQLEXECUTE;
}

// The header of a list that keeps one: the row counts, and the dynamic
// function of an execution from the statement's classification.
template <typename List>
void writeHeader(List& list, const BaseStatement& s, bool execution)
{
    if constexpr (requires { list.rowCount = s.headerRowCount; })
        list.rowCount = static_cast<decltype(list.rowCount)>(s.headerRowCount);
    if constexpr (requires { list.cursorRowCount = s.headerCursorRowCount; })
        list.cursorRowCount = static_cast<decltype(list.cursorRowCount)>(s.headerCursorRowCount);
    if constexpr (requires { list.setDynamicFunction(s.statementType, s.statementSubtype, s.positioned, s.isCall); }) {
        if (execution)
            list.setDynamicFunction(s.statementType, s.statementSubtype, s.positioned, s.isCall);
        else
            list.clearDynamicFunction();
    }
}

// The header of every other function: no counts, no dynamic function.
template <typename List>
void writeEmptyHeader(List& list)
{
    if constexpr (requires { list.rowCount = 0; })
        list.rowCount = 0;
    if constexpr (requires { list.cursorRowCount = 0; })
        list.cursorRowCount = 0;
    if constexpr (requires { list.clearDynamicFunction(); })
        list.clearDynamicFunction();
}

// The lock of the thread model for a statement call: the two usual models
// here, the rest as the connection gives them. THREADSAFE statements whose
// connection has one session for all of them take the connection's lock,
// as under THREADPERCONNECTION: their requests and replies share one wire.
inline VoCriticalSection* callLock(BaseConnection* c, VoCriticalSection* statementLock)
{
    if (c->threadModel == BASE_THREAD_PER_CONNECTION && !c->lockingOff() && c->handle != nullptr) {
        BaseHandleLock& lock = c->handle->handleLock;
        return lock.ownerPasses() ? nullptr : &lock.section;
    }
    if (c->threadModel == BASE_THREAD_SAFE && !c->lockingOff())
        return c->statementsShareSession() ? c->threadModelLock(nullptr) : statementLock;
    return c->threadModelLock(statementLock);
}

// The handle lock records an owner: a failover replay runs.
inline bool recordsOwner(const BaseConnection* c)
{
    return c->handle != nullptr && c->handle->handleLock.ownerThread() != BASE_NO_OWNER_THREAD;
}

inline bool dtcEnlisted(const BaseConnection* c)
{
    return c->dtcState == BASE_DTC_ENLISTED || c->dtcState == BASE_DTC_XA;
}

// Calls that end a statement's results.
bool closesResults(uint16_t f)
{
    return f == SQL_API_SQLFREESTMT || f == SQL_API_SQLCLOSECURSOR || f == SQL_API_SQLCANCEL;
}

// Calls that may send a request of their own: a cancel while one waits
// for its lock is that call's. (An attribute's or a binding's call is left
// to run.)
bool mayRunRequests(uint16_t f)
{
    switch (f) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
    case SQL_API_SQLPREPARE:
    case SQL_API_SQLFETCH:
    case SQL_API_SQLFETCHSCROLL:
    case SQL_API_SQLEXTENDEDFETCH:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLGETDATA:
    case SQL_API_SQLSETPOS:
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLTABLES:
    case SQL_API_SQLCOLUMNS:
    case SQL_API_SQLSTATISTICS:
    case SQL_API_SQLSPECIALCOLUMNS:
    case SQL_API_SQLPRIMARYKEYS:
    case SQL_API_SQLFOREIGNKEYS:
    case SQL_API_SQLPROCEDURES:
    case SQL_API_SQLPROCEDURECOLUMNS:
    case SQL_API_SQLTABLEPRIVILEGES:
    case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLGETTYPEINFO:
        return true;
    default:
        return false;
    }
}

} // namespace

bool BaseStatement::sendsRequests(uint16_t f)
{
    return mayRunRequests(f) || f == SQL_API_SQLPARAMDATA || f == SQL_API_SQLPUTDATA;
}

bool BaseStatement::cancelledWithTheCall(uint16_t f)
{
    switch (f) {
    case SQL_API_SQLNUMRESULTCOLS:
    case SQL_API_SQLDESCRIBECOL:
    case SQL_API_SQLCOLATTRIBUTE:
    case SQL_API_SQLDESCRIBEPARAM:
    case SQL_API_SQLNUMPARAMS:
        return true;
    default:
        return sendsRequests(f);
    }
}

VoCriticalSection* BaseStatement::callModelLock()
{
    return callLock(connection, &statementLock);
}

VoStatus BaseStatement::enterStatementCallRare(uint16_t f)
{
    // A cancel marks only a call it saw running, and this call is published
    // below: a mark found now is a stale one. Cleared only when set, so that
    // the usual entry makes no locked store for it.
    if (cancelRequested.load(std::memory_order_relaxed) != 0)
        cancelRequested.store(0);
    // The lock of the thread model: the statement's own under model 0.
    VoCriticalSection* lock = callLock(connection, &statementLock);
    if (lock == nullptr || lock->noLock())
        return enterStatementCallLocked(f, nullptr);
    if (!lock->tryEnterSwitchedOn())
        waitForCallLock(lock, f);
    return enterStatementCallLocked(f, lock);
}

// The lock of the call's thread model is another call's: the call waits,
// counted as waiting when it may send a request, so that a SQLCancel from
// another thread meanwhile is this call's (its entry finds the cancel flag
// once in, and answers HY008 without running).
void BaseStatement::waitForCallLock(VoCriticalSection* lock, uint16_t f)
{
    if (!mayRunRequests(f)) {
        lock->enterSwitchedOn();
        return;
    }
    callsWaiting.fetch_add(1);
    baseAtCallPoint(this, BASE_POINT_LOCK_WAIT);
    lock->enterSwitchedOn();
    callsWaiting.fetch_sub(1);
}

// The rest of the entry once the lock of the model is entered (taken; null
// when none was): the call's level, the call published, its diagnostics
// made current, then the cancel, failover and hook checks.
VoStatus BaseStatement::enterStatementCallLocked(uint16_t f, VoCriticalSection* taken)
{
    const uint32_t depth = callDepth;
    CallLevel* level = depth < FIXED_CALL_LEVELS ? &callLevels[depth] : growCallLevels(depth);
    VoThreadInfo* thread = nullptr;
    if (level != nullptr) {
        thread = callerThread(taken != nullptr);
        level->lock = taken;
        level->thread = thread;
        level->listPushed = false;
        level->wholeExit = true;
    } else {
        // No level to be had (out of memory): the call runs without the
        // lock, and its exit finds no level of its own and releases nothing.
        if (taken != nullptr)
            taken->leave();
        voPostOutOfMemory();
        thread = voOwnThreadInfo();
    }
    callDepth = depth + 1;
    if (depth == 0)
        callSerial.store(callNumber() + 1, std::memory_order_relaxed);
    apiFunction = f;
    runningCall.store((flags & FLAG_ASYNC) != 0 ? f | RUNNING_ASYNC : f);
    if (!recordsOwner(connection)) {
        const bool pushed = errors.beginCallOn(f, thread);
        if (level != nullptr)
            level->listPushed = pushed;
    } else {
        // During a replay the calls it makes keep the running call's list.
        errors.clear();
        baseListSetFunction(errors, f);
    }
    // In a child after fork, a statement a thread of the parent was inside
    // a call on at the fork is left as that call left it, half changed
    // (a block freed and not yet let go): the child's calls on it answer as
    // a request on the parent's session would (08S01) and touch nothing of
    // it. Its free, close and cancel go on as ever (the child lets go of
    // the statement without waiting for the parent's call). (No caller is
    // kept: every such call comes the whole way, to this check.)
    if (f != SQL_API_SQLFREESTMT && f != SQL_API_SQLCANCEL && !callGate.madeInThisProcess() &&
        parentsCallWasInside(depth)) {
        callerToken = 0;
        baseStmtPost(BASE_ERR_LINK_FAILURE, BASE_MSG_PARENTS_CALL_INSIDE);
        return VO_FAIL;
    }
    // Nothing below touches the level: a replay may nest calls that move the
    // deep levels. (In a child after fork a call of the parent's thread may
    // have been under way: the child's own call is a top one all the same.)
    if ((depth == 0 || !callGate.madeInThisProcess()) &&
        (asyncCall.load(std::memory_order_relaxed) != 0 || (flags & FLAG_ASYNC) != 0) && besideAsyncAtEntry(f) != VO_OK)
        return VO_FAIL;
    if (refusedWhileWaitingForData(f) && depth == 0 && waitsForData())
        return refuseWhileWaitingForData();
    if (cancelRequested.load() != 0 && !closesResults(f) && cancelledWithTheCall(f)) {
        // SQLCancel came from another thread as this call began: the cancel
        // is for this call. A close is never cancelled: failing it would
        // leave the cursor open for the next statement to meet (24000). An
        // attribute's or a binding's call runs: the cancel was for a call
        // waiting for the lock, and is not among what such a call answers.
        baseStmtPost(BASE_ERR_CANCELLED);
        return VO_FAIL;
    }
    if (connection->failoverMode != 0 && failoverAtEntry(f) != VO_OK)
        return VO_FAIL;
    if (callHooksArmed && enterHook2() != 0)
        return VO_FAIL;
    if (dtcEnlisted(connection))
        enterHook();
    return VO_OK;
}

SQLRETURN baseStatementCallThrew()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        baseStmtNoMemory();
    } catch (...) {
        baseStmtPost(BASE_ERR_GENERAL);
    }
    return SQL_ERROR;
}

// A call of the application while the statement's asynchronous execution
// still executes: the same function again polls it (its arguments are not
// looked at), and SQLCancel ends it; every other function answers HY010 and
// leaves it running. The first call of the function after SQLCancel ended
// it answers HY008, and the statement is free again.
VoStatus BaseStatement::besideAsyncAtEntry(uint16_t f)
{
    const uint32_t a = asyncCall.load(std::memory_order_relaxed);
    // (Also where the mark is not yet set: a thread of the parent was
    // inside the call that started the execution, before its answer.)
    if (!callGate.madeInThisProcess())
        return parentsAsyncAtEntry(f, a);
    if (a == 0)
        return VO_OK;
    if (!executesAsynchronously()) {
        clearAsyncMark();
        return VO_OK;
    }
    if (f == SQL_API_SQLCANCEL)
        return VO_OK;
    if (f != (a & 0xFFFF)) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return VO_FAIL;
    }
    if ((a & ASYNC_CANCELLED) != 0) {
        clearAsyncMark();
        baseStmtPost(BASE_ERR_CANCELLED);
        return VO_FAIL;
    }
    return VO_OK;
}

// A call ODBC refuses while the statement waits for data at execution:
// HY010, and the statement still waits (the application goes on with
// SQLParamData and SQLPutData, or ends the exchange with SQLCancel).
VoStatus BaseStatement::refuseWhileWaitingForData()
{
    if (pieceWarningHeld) {
        pieceWarningHeld = false;
        errors.clear();
    }
    baseStmtPost(BASE_ERR_SEQUENCE);
    return VO_FAIL;
}

// A child after fork, on a statement whose asynchronous execution its
// parent started: the parent's thread may have been inside a poll at the
// fork, with the execution's state half taken apart. The execution ends
// here for the child without being looked at: its poll fails as a request
// on the parent's session would (08S01), and every other call goes on as
// beside no execution.
VoStatus BaseStatement::parentsAsyncAtEntry(uint16_t f, uint32_t a)
{
    asyncCall.store(0, std::memory_order_relaxed);
    flags &= ~FLAG_ASYNC;
    asyncArgs.setCount(0);
    if (f != (a & 0xFFFF))
        return VO_OK;
    baseStmtPost(BASE_ERR_LINK_FAILURE, BASE_MSG_PARENTS_ASYNC_CALL);
    return VO_FAIL;
}

// The first call of this process on a statement made before the fork
// finds the depth of calls the parent's threads had under way on it then
// (a call of the parent's never comes back out in the child); later calls,
// the child's own nested ones among them, keep that first answer.
bool BaseStatement::parentsCallWasInside(uint32_t depth)
{
    const uint32_t generation = voProcessGeneration();
    if (forkLookGeneration != generation) {
        forkLookGeneration = generation;
        parentsCallInside = depth != 0;
    }
    return parentsCallInside;
}

// A cancel met by the short path's entry after the call was published.
VoStatus BaseStatement::cancelledAtEntry(uint16_t f)
{
    if (closesResults(f) || !cancelledWithTheCall(f))
        return VO_OK;
    baseStmtPost(BASE_ERR_CANCELLED);
    return VO_FAIL;
}

// The calling thread's record: the last caller's when the token and the
// epoch say it is still this thread's, else looked up (and kept when the
// call holds its lock, which guards what is kept).
VoThreadInfo* BaseStatement::callerThread(bool locked)
{
    const uintptr_t token = voThreadToken();
    if (locked && callerToken == token && callerEpoch == voThreadEpoch())
        return callerRecord;
    // Read before the look-up: a thread that ends meanwhile moves it on, and
    // the record kept is then looked up again.
    const uint64_t epoch = voThreadEpoch();
    VoThreadInfo* record = voOwnThreadInfo();
    if (locked && record != nullptr) {
        callerToken = token;
        callerEpoch = epoch;
        callerRecord = record;
    }
    return record;
}

// The level at an index past the fixed ones, the deep levels grown to hold
// it; null when they cannot grow.
BaseStatement::CallLevel* BaseStatement::growCallLevels(uint32_t index)
{
    const std::size_t i = index - FIXED_CALL_LEVELS;
    if (deepCallLevels == nullptr)
        deepCallLevels.reset(new (std::nothrow) std::vector<CallLevel>());
    if (deepCallLevels == nullptr)
        return nullptr;
    if (deepCallLevels->size() <= i) {
        try {
            deepCallLevels->resize(i + 1);
        } catch (...) {
            return nullptr;
        }
    }
    return &(*deepCallLevels)[i];
}

// The level at an index; null for one never made (the entry had none).
BaseStatement::CallLevel* BaseStatement::callLevelAt(uint32_t index)
{
    if (index < FIXED_CALL_LEVELS)
        return &callLevels[index];
    const std::size_t i = index - FIXED_CALL_LEVELS;
    return deepCallLevels != nullptr && i < deepCallLevels->size() ? &(*deepCallLevels)[i] : nullptr;
}

// The failover state decides whether the call goes on.
VoStatus BaseStatement::failoverAtEntry(uint16_t f)
{
    if (failoverState == BASE_FO_NORMAL) {
        rowsToSkip = 0;
        return VO_OK;
    }
    if (f == SQL_API_SQLCLOSECURSOR || f == SQL_API_SQLFREESTMT)
        return VO_OK;
    switch (failoverState) {
    case BASE_FO_ERROR_GIVEN:
        clearFailoverState();
        return VO_OK;
    case BASE_FO_REPLAY_DUE:
        failoverState = BASE_FO_REPLAY_RUNNING;
        if (continueReplay() != VO_OK) {
            failoverState = BASE_FO_GIVEN_UP;
            return VO_FAIL;
        }
        failoverState = BASE_FO_ERROR_GIVEN;
        return VO_OK;
    case BASE_FO_ERROR_DUE:
        baseStmtPost(BASE_ERR_FAILOVER_STATE, BASE_MSG_NOT_RESTORED, false, baseServerAddressText(connection));
        failoverState = BASE_FO_ERROR_GIVEN;
        return VO_FAIL;
    case BASE_FO_LOST:
        baseStmtPost(BASE_ERR_LINK_FAILURE, BASE_MSG_CONNECTION_LOST, false, baseServerText(connection));
        failoverState = BASE_FO_GIVEN_UP;
        return VO_FAIL;
    case BASE_FO_REPLAY_FAILED:
        if (repositionLostUnder == UINT32_MAX)
            return VO_OK;
        postRepositionFailure(repositionLostUnder);
        repositionLostUnder = UINT32_MAX;
        failoverState = BASE_FO_ERROR_GIVEN;
        return VO_FAIL;
    case BASE_FO_WARNING_DUE:
        baseStmtWarn(BASE_WARN_GENERAL, BASE_MSG_NOT_RESTORED, baseServerAddressText(connection));
        failoverState = BASE_FO_RESTORED;
        return VO_OK;
    default:
        return VO_OK;
    }
}

// Row counts of the diagnostics header by the function that ran (the
// exit's own fast path covers the functions that keep none).
void BaseStatement::setDiagnosticsHeader(uint16_t f)
{
    headerRowCount = keepsHeaderCounts(f) ? rowsAffected : 0;
    bool keepsCursorCount = isExecution(f) || f == SQL_API_SQLPARAMDATA || f == SQL_API_SQLMORERESULTS;
    // A static cursor of the client-side cache knows its rows: the filling
    // counted them.
    const bool cachedStatic = options.cursorType == SQL_CURSOR_STATIC && clientCursor != nullptr;
    if (!keepsCursorCount ||
        ((baseCursorCapabilities(connection, options.cursorType) & kCapRowCount) == 0 && !cachedStatic))
        headerCursorRowCount = 0;
    writeHeader(errors, *this, isExecution(f));
    headerWritten = true;
}

// A searched DELETE, UPDATE or INSERT that touched no rows reports no data
// to an ODBC 3 application.
bool BaseStatement::noDataRuleApplies(uint16_t f, SQLRETURN r) const
{
    if (!isExecution(f) && f != SQL_API_SQLPARAMDATA)
        return false;
    if (baseOdbc2Behaviour(connection))
        return false;
    if (resultColumnCount != 0 || headerRowCount != 0)
        return false;
    if (statementType != BASE_SQL_DELETE && statementType != BASE_SQL_UPDATE && statementType != BASE_SQL_INSERT)
        return false;
    if (r == SQL_SUCCESS)
        return true;
    if (r != SQL_SUCCESS_WITH_INFO)
        return false;
    // The failure of an earlier statement of the batch comes with the
    // count as a note: the call keeps it in sight rather than answering
    // SQL_NO_DATA.
    return !recordsHoldFailure(0);
}

bool BaseStatement::recordsHoldFailure(uint32_t from) const
{
    // A failure that comes as a note keeps its SQLSTATE, which is no
    // warning's.
    for (uint32_t i = from; i < errors.count(); ++i) {
        char16_t state[6] = {};
        if (const VoError* e = errors.element(i); e != nullptr) {
            baseRecordSqlState(e, state);
            if (state[0] != u'0' || state[1] != u'1')
                return true;
        }
    }
    return false;
}

// A cancel from another thread and the running call's exit meet without a
// lock on the usual path: the exit marks the statement idle, then looks for
// a cancel at work; the cancel marks itself at work, then looks for a
// running call. Both are sequentially consistent, so at least one sees the
// other: either the cancel finds the statement idle and leaves it alone, or
// the exit waits on the exit lock, under which the cancel does its work,
// until that work is done. The exit never returns while a cancel still
// works on the call's command.
[[gnu::always_inline]] inline void BaseStatement::endRunningCall()
{
    runningCall.store(NO_CALL);
    if (cancelsAtWork.load() != 0 && exitLock.enter())
        exitLock.leave();
}

// The header of a function that keeps no counts, once something wrote it.
void BaseStatement::clearHeader()
{
    headerRowCount = 0;
    headerCursorRowCount = 0;
    writeEmptyHeader(errors);
    headerWritten = false;
}

SQLRETURN BaseStatement::leaveStatementCallRare(SQLRETURN r)
{
    if (r == SQL_SUCCESS && errors.hasOnlyWarnings())
        r = SQL_SUCCESS_WITH_INFO;
    // A link failure met by a statement is the connection's: it reads as
    // dead from now on, and a pooled connection is closed, never reused.
    if (errors.count() != 0 && baseListHasErrorIndex(errors, BASE_ERR_LINK_FAILURE))
        connection->sessionLost = 1;
    uint16_t f = apiFunction;
    if (keepsHeaderCounts(f)) {
        setDiagnosticsHeader(f);
        if (noDataRuleApplies(f, r))
            r = SQL_NO_DATA;
    } else if (headerWritten) {
        // Every other function leaves the header without counts.
        clearHeader();
    }
    lastFunction = f;
    apiFunction = NO_CALL;
    endRunningCall();
    return finishStatementCall(r, f, false);
}

// The exit from the running call's end on: a cancel met, failover, the
// list given back, the hooks, the level left and its lock released.
SQLRETURN BaseStatement::finishStatementCall(SQLRETURN r, uint16_t f, bool waitForCancels)
{
    // The short exit marked the call ended and leaves the wait for a cancel
    // at work to this path.
    if (waitForCancels && cancelsAtWork.load() != 0 && exitLock.enter())
        exitLock.leave();
    if (cancelRequested.load() != 0) {
        givePendingStreamBack();
        cancelRequested.store(0);
    }
    int retry = 0;
    if (connection->failoverMode != 0 && !baseFailoverGivenUp(connection))
        retry = failoverAfterCall(&r);
    // The steps above may have run calls of their own (a reconnect, a stream
    // given back): each has left its level, and this call's is the top one
    // again. Looked up afresh, as a nested call may have moved deep levels.
    const uint32_t depth = callDepth;
    CallLevel* level = depth != 0 ? callLevelAt(depth - 1) : nullptr;
    if (level == nullptr || level->listPushed) {
        if (level != nullptr)
            errors.popIfCurrentOf(level->thread);
        else
            errors.popIfCurrent();
        if (errors.count() > 1)
            errors.sort();
    }
    // A text's classification goes with its execution, except a prepared
    // text's, which every later SQLExecute runs again (its searched DELETE
    // touching no rows answers SQL_NO_DATA each time), and that of an
    // execution still under way (waiting for data at execution, or running
    // asynchronously, beside which other calls are refused), which its
    // later calls end.
    if (isExecution(f) && r != SQL_NEED_DATA && r != SQL_STILL_EXECUTING && asyncCall.load(std::memory_order_relaxed) == 0 &&
        !(f == SQL_API_SQLEXECUTE && textOrigin == BASE_TEXT_PREPARE)) {
        statementType = 0;
        statementSubtype = 0;
    }
    if (callHooksArmed && leaveHook2() != 0)
        r = SQL_SUCCESS_WITH_INFO;
    else if (dtcEnlisted(connection))
        leaveHook();
    const bool retrying = retry != 0 && retryGiven == 0;
    if (retrying)
        retryGiven = 1;
    if (depth != 0) {
        level = callLevelAt(depth - 1);
        VoCriticalSection* lock = level != nullptr ? level->lock : nullptr;
        callDepth = depth - 1;
        if (depth - 1 == FIXED_CALL_LEVELS)
            deepCallLevels.reset();
        // Nothing of the statement is touched after this.
        leaveCallLock(lock, true);
    }
    return retrying ? BASE_RETRY : r;
}

// After a connection failure the handle reconnects; under failover mode 2 a
// replayable prepared or direct statement is then run again by the export.
int BaseStatement::failoverAfterCall(SQLRETURN* r)
{
    if (failoverState == BASE_FO_GIVEN_UP)
        return 0;
    if (*r != SQL_ERROR) {
        bool rowset = (lastFunction == SQL_API_SQLFETCH || lastFunction == SQL_API_SQLFETCHSCROLL) &&
                      ard != nullptr && ard->arraySize > 1;
        if (!rowset)
            return 0;
    }
    if (!baseListHasErrorIndex(errors, BASE_ERR_LINK_FAILURE))
        return 0;
    switch (failoverState) {
    case BASE_FO_LOST:
        baseStmtPost(BASE_ERR_LINK_FAILURE, BASE_MSG_CONNECTION_LOST, false, baseServerText(connection));
        failoverState = BASE_FO_GIVEN_UP;
        break;
    case BASE_FO_ERROR_DUE:
        baseStmtPost(BASE_ERR_FAILOVER_STATE, BASE_MSG_NOT_RESTORED, false, baseServerAddressText(connection));
        failoverState = BASE_FO_ERROR_GIVEN;
        break;
    case BASE_FO_WARNING_DUE:
        baseStmtWarn(BASE_WARN_GENERAL, BASE_MSG_NOT_RESTORED, baseServerAddressText(connection));
        failoverState = BASE_FO_RESTORED;
        break;
    default:
        break;
    }
    if (failoverState == BASE_FO_GIVEN_UP)
        return 0;
    bool current = connection->handle != nullptr && connection->handle->currentConnection == connection;
    if (failoverState == BASE_FO_NORMAL && current) {
        if (baseReconnectForStatement(connection, this) != VO_OK) {
            failoverState = BASE_FO_GIVEN_UP;
            *r = SQL_ERROR;
            return 0;
        }
        if (failoverState == BASE_FO_REPLAY_FAILED || failoverState == BASE_FO_GIVEN_UP) {
            // The connection is back but this statement could not be: the
            // replay's errors say why, and the call is not repeated.
            failoverState = failoverState == BASE_FO_GIVEN_UP ? BASE_FO_GIVEN_UP : BASE_FO_ERROR_GIVEN;
            *r = SQL_ERROR;
            return 0;
        }
        errors.clear();
        baseStmtPost(BASE_ERR_FAILOVER_STATE, BASE_MSG_NOT_RESTORED, false, baseServerAddressText(connection));
        *r = SQL_ERROR;
        failoverState = BASE_FO_ERROR_GIVEN;
    }
    // Only a SELECT is run again: a statement that writes may have run
    // before the loss, and must never run twice.
    bool again = baseFailoverMode(connection) == 2 && replayable == 1 && statementType == BASE_SQL_SELECT &&
                 (textOrigin == BASE_TEXT_PREPARE || textOrigin == BASE_TEXT_EXEC_DIRECT);
    return again && !baseInTransaction(connection) ? 1 : 0;
}
