// The entry and exit that bracket every statement operation: locking by
// thread model, the diagnostics list, the cancel flag, the failover states,
// the diagnostics header and the exit's SQLRETURN rules.
#include "base/basestmt.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/baseconn.h"
#include "vo/VoError.h"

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

// Functions whose exit sets row counts in the diagnostics header (and may
// answer SQL_NO_DATA for a statement that touched no rows).
inline bool keepsHeaderCounts(uint16_t f)
{
    switch (f) {
    case SQL_API_SQLEXECDIRECT:
    case SQL_API_SQLEXECUTE:
    case SQL_API_SQLBULKOPERATIONS:
    case SQL_API_SQLPARAMDATA:
    case SQL_API_SQLMORERESULTS:
    case SQL_API_SQLSETPOS:
        return true;
    default:
        return false;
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
// here, the rest as the connection gives them.
inline VoCriticalSection* callLock(BaseConnection* c, VoCriticalSection* statementLock)
{
    if (c->threadModel == BASE_THREAD_PER_CONNECTION && !c->lockingOff() && c->handle != nullptr) {
        BaseHandleLock& lock = c->handle->handleLock;
        return lock.ownerPasses() ? nullptr : &lock.section;
    }
    if (c->threadModel == BASE_THREAD_SAFE && !c->lockingOff())
        return statementLock;
    return c->threadModelLock(statementLock);
}

// The handle lock records an owner: a failover replay runs.
inline bool recordsOwner(const BaseConnection* c)
{
    return c->handle != nullptr && c->handle->handleLock.ownerThread() != BASE_NO_OWNER_THREAD;
}

inline bool dtcEnlisted(const BaseConnection* c)
{
    return c->dtcState == 1 || c->dtcState == 2;
}

// Calls that end a statement's results.
bool closesResults(uint16_t f)
{
    return f == SQL_API_SQLFREESTMT || f == SQL_API_SQLCLOSECURSOR || f == SQL_API_SQLCANCEL;
}

} // namespace

VoStatus BaseStatement::enterStatementCall(uint16_t f)
{
    // A cancel marks only a call it saw running, and this call is published
    // below: a mark found now is a stale one. Cleared only when set, so that
    // the usual entry makes no locked store for it.
    if (cancelRequested.load(std::memory_order_relaxed) != 0)
        cancelRequested.store(0);
    // The lock of the thread model: the statement's own under model 0.
    BaseCallFrame* frame = BaseCallLock::enter(this, callLock(connection, &statementLock));
    if (callFrame == nullptr)
        ++callSerial;
    if (frame != nullptr) {
        // Kept for the exit, under the lock just taken: a fixed frame stays
        // where it is until the call's exit.
        frame->outer = callFrame;
        callFrame = frame->fixed() ? frame : nullptr;
    }
    apiFunction = f;
    // What a SQLCancel from another thread reads (no cancel can be at work
    // on the statement between calls: the last exit waited for it).
    runningCall.store((flags & FLAG_ASYNC) != 0 ? f | RUNNING_ASYNC : f);
    if (!recordsOwner(connection)) {
        baseBeginCallList(errors, f, frame);
    } else {
        // During a replay the calls it makes keep the running call's list.
        errors.clear();
        baseListSetFunction(errors, f);
        if (frame != nullptr)
            frame->listPushed = false;
    }
    if (cancelRequested.load() != 0 && !closesResults(f)) {
        // SQLCancel came from another thread as this call began: the cancel
        // is for this call. A close is never cancelled: failing it would
        // leave the cursor open for the next statement to meet (24000).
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
    return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO;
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

SQLRETURN BaseStatement::leaveStatementCall(SQLRETURN r)
{
    BaseCallFrame* frame = BaseCallLock::topOf(callFrame, this);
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
    } else {
        // Every other function leaves the header without counts.
        headerRowCount = 0;
        headerCursorRowCount = 0;
        writeEmptyHeader(errors);
    }
    lastFunction = f;
    apiFunction = NO_CALL;
    endRunningCall();
    if (cancelRequested.load() != 0) {
        givePendingStreamBack();
        cancelRequested.store(0);
        frame = nullptr;
    }

    int retry = 0;
    if (connection->failoverMode != 0 && !baseFailoverGivenUp(connection)) {
        retry = failoverAfterCall(&r);
        frame = nullptr;
    }
    // The frame found at the start still stands unless the steps above may
    // have run calls of their own (a reconnect, a stream given back): a
    // nested call past the fixed frames can move the growing ones.
    BaseCallFrame* own = frame != nullptr ? frame : BaseCallLock::top(this);
    baseEndCallList(errors, own);
    if (own != nullptr)
        callFrame = own->outer;
    if (isExecution(f)) {
        statementType = 0;
        statementSubtype = 0;
    }
    if (callHooksArmed && leaveHook2() != 0)
        r = SQL_SUCCESS_WITH_INFO;
    else if (dtcEnlisted(connection))
        leaveHook();
    // A fixed frame found at the start was checked there (topOf): calls
    // nested since then left their own frames above it, so it is still the
    // top and needs no second check.
    if (frame != nullptr && frame->fixed())
        BaseCallLock::leaveChecked(frame);
    else
        BaseCallLock::leave(this, nullptr, frame);
    if (retry != 0 && retryGiven == 0) {
        retryGiven = 1;
        return BASE_RETRY;
    }
    return r;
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
    bool again = baseFailoverMode(connection) == 2 && replayable == 1 &&
                 (textOrigin == BASE_TEXT_PREPARE || textOrigin == BASE_TEXT_EXEC_DIRECT);
    return again && !baseInTransaction(connection) ? 1 : 0;
}
