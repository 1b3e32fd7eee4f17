// The ODBC execution operations of the statement: SQLExecDirectW,
// SQLExecute, SQLMoreResults, SQLRowCount and SQLCancel, with the checks of
// output parameters after an execution.
#include "base/sql/BaseParam.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseSqlText.h"
#include "base/stmt/BaseCallEntry.h"

using namespace basesql;

namespace {

// Resume points of the two execution calls.
constexpr uintptr_t kResumePrepare = 1;
constexpr uintptr_t kResumeWalk = 2;

// Return value and output parameters need somewhere to go.
VoStatus checkOutputs(BaseStatement* s)
{
    if ((s->flags & BaseStatement::FLAG_RETURN_VALUE) != 0) {
        BaseRecord* r = s->paramRecord(1);
        BaseRecord* a = r != nullptr && s->apd->count() >= 1 ? s->apd->record(1) : nullptr;
        if (a == nullptr || (a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr)) {
            baseStmtPost(BASE_ERR_INDICATOR_REQUIRED);
            return VO_FAIL;
        }
        // Until the driver delivers the return value it reads as NULL; a
        // single cell bound for both ends up SQL_NULL_DATA.
        if (a->indicatorPtr != nullptr)
            *a->indicatorPtr = 1;
        if (a->octetLengthPtr != nullptr)
            *a->octetLengthPtr = SQL_NULL_DATA;
    }
    for (uint16_t n = 1; n <= s->parameterCount; ++n) {
        const BaseParamState* ps = baseParamState(s, n);
        BaseRecord* a = n <= s->apd->count() ? s->apd->record(n) : nullptr;
        if (ps == nullptr || a == nullptr)
            continue;
        if (ps->effectiveIoType != SQL_PARAM_OUTPUT && ps->effectiveIoType != SQL_PARAM_INPUT_OUTPUT)
            continue;
        if (a->octetLengthPtr == nullptr && a->indicatorPtr == nullptr && a->dataPtr == nullptr) {
            baseStmtPost(BASE_ERR_INDICATOR_REQUIRED);
            return VO_FAIL;
        }
    }
    return VO_OK;
}

// resetStatement with the saved text kept.
VoStatus resetKeepingText(BaseStatement* s)
{
    char16_t* kept = s->savedSqlText;
    s->savedSqlText = nullptr;
    VoStatus st = s->resetStatement(0, 0);
    ramFree(s->savedSqlText);
    s->savedSqlText = kept;
    return st;
}

} // namespace

SQLRETURN BaseStatement::execDirect(SQLWCHAR* textArg, SQLINTEGER lengthArg)
{
    auto* text = reinterpret_cast<char16_t*>(textArg);
    SQLINTEGER length = lengthArg;
    uintptr_t resume = 0;
    if ((flags & FLAG_ASYNC) != 0) {
        length = static_cast<SQLINTEGER>(popAsyncArg());
        text = reinterpret_cast<char16_t*>(popAsyncArg());
        resume = popAsyncArg();
    }
    if (text == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return SQL_ERROR;
    }
    BaseSqlStringW sql(text, length);
    uint16_t needData = 0;
    // Keeps the text and the resume point for the next asynchronous call.
    auto suspend = [&](uintptr_t at) {
        SQLINTEGER n = length;
        if (saveSqlText(text, &n) != VO_OK || pushAsyncArg(at) != VO_OK ||
            pushAsyncArg(reinterpret_cast<uintptr_t>(execDirectText)) != VO_OK ||
            pushAsyncArg(static_cast<uintptr_t>(execDirectLength)) != VO_OK)
            return SQL_ERROR;
        return SQL_STILL_EXECUTING;
    };
    if (resume != kResumeWalk) {
        if (resume != kResumePrepare) {
            const bool closeFirst = closesOpenCursorBeforeExecution();
            if (state == BASE_STMT_CURSOR_OPEN) {
                if (!closeFirst) {
                    baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
                    return SQL_ERROR;
                }
                if (resetStatement(0, 0) != VO_OK)
                    return SQL_ERROR;
            }
            if (state != BASE_STMT_ALLOCATED && resetStatement(0, 0) != VO_OK)
                return SQL_ERROR;
            textOrigin = BASE_TEXT_EXEC_DIRECT;
        }
        if (preparseSql(sql) != VO_OK) {
            resetStatement(0, 0);
            return SQL_ERROR;
        }
        if ((flags & FLAG_ASYNC) != 0)
            return suspend(kResumePrepare);
        currentParamSet = 0;
    }
    if (executeParamSets(0, &needData, nullptr) != VO_OK) {
        resetStatement(0, 0);
        return SQL_ERROR;
    }
    if ((flags & FLAG_ASYNC) != 0)
        return suspend(kResumeWalk);
    if (needData != 0)
        return SQL_NEED_DATA;
    if (checkOutputs(this) != VO_OK)
        return SQL_ERROR;
    downgradeConcurrency();
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::executeStatement()
{
    uintptr_t resume = (flags & FLAG_ASYNC) != 0 ? popAsyncArg() : 0;
    uint16_t needData = 0;
    if (resume != kResumeWalk) {
        if (resume != kResumePrepare) {
            bool replayDirect = textOrigin == BASE_TEXT_EXEC_DIRECT && failoverState == BASE_FO_REPLAYING;
            if (textOrigin != BASE_TEXT_PREPARE && !replayDirect) {
                baseStmtPost(BASE_ERR_SEQUENCE);
                return SQL_ERROR;
            }
            const bool closeFirst = closesOpenCursorBeforeExecution();
            if (state == BASE_STMT_CURSOR_OPEN) {
                if (!closeFirst) {
                    baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
                    return SQL_ERROR;
                }
                if (closeCursor() != VO_OK)
                    return SQL_ERROR;
            }
            // Its own unread rest (a count's, no cursor open) ends before
            // the transaction that manual commit begins with this execution:
            // that begin would otherwise meet the session held by this very
            // statement's reply and be refused as if another held it.
            if (state == BASE_STMT_EXECUTED && connection->autocommit == 0 &&
                (connection->flags2 & BASE_CONN2_IN_TRANSACTION) == 0 && closeCursor() != VO_OK)
                return SQL_ERROR;
        }
        if (resume == kResumePrepare ||
            ((execFlags & EXEC_REPREPARE) != 0 && (connection->workarounds & BASE_WA_KEEP_PREPARED) != 0)) {
            if (resume != kResumePrepare && resetKeepingText(this) != VO_OK)
                return SQL_ERROR;
            BaseSqlStringW sql(savedSqlText != nullptr ? savedSqlText : u"", SQL_NTS);
            if (preparseSql(sql) != VO_OK)
                return SQL_ERROR;
            if ((flags & FLAG_ASYNC) != 0) {
                if (pushAsyncArg(kResumePrepare) != VO_OK)
                    return SQL_ERROR;
                return SQL_STILL_EXECUTING;
            }
            textOrigin = BASE_TEXT_PREPARE;
            execFlags &= ~EXEC_REPREPARE;
        }
        currentParamSet = 0;
    }
    if (executeParamSets(0, &needData, nullptr) != VO_OK)
        return SQL_ERROR;
    if ((flags & FLAG_ASYNC) != 0) {
        if (pushAsyncArg(kResumeWalk) != VO_OK)
            return SQL_ERROR;
        return SQL_STILL_EXECUTING;
    }
    if (needData != 0)
        return SQL_NEED_DATA;
    if (checkOutputs(this) != VO_OK)
        return SQL_ERROR;
    downgradeConcurrency();
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::rowCount(SQLLEN* count)
{
    if (count != nullptr) {
        if (setPosRowCount != -2)
            *count = setPosRowCount;
        else if (resultColumnCount > 0)
            *count = -1;
        else if (rowsAffected == -1 && (connection->workarounds & BASE_WA_ROWCOUNT_ONE) != 0)
            *count = 1;
        else
            *count = rowsAffected;
    }
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::moreResults()
{
    bool resumed = (flags & FLAG_ASYNC) != 0;
    if (!resumed && state != BASE_STMT_EXECUTED && state != BASE_STMT_CURSOR_OPEN)
        return SQL_NO_DATA;
    uint16_t noMore = 1;
    bool nextSets = false;
    if (textOrigin != BASE_TEXT_CATALOG) {
        currentParamSet = 0;
        if (driverMoreResults(&noMore) != VO_OK)
            return SQL_ERROR;
        if ((flags & FLAG_ASYNC) != 0)
            return SQL_STILL_EXECUTING;
        // The results of a parameter set that stopped the walk are over:
        // the next sets run, and their first result comes now.
        if (noMore != 0 && pausedParamSet != 0) {
            // The next set runs to its first result within this call,
            // whatever SQL_ATTR_ASYNC_ENABLE says (as a close runs the sets
            // left): the Driver Manager refuses (HY010) a second poll of an
            // SQLMoreResults whose set's execution was left running.
            const uint32_t async = options.asyncEnable;
            options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
            const VoStatus ran = continueParamSets(&noMore);
            options.asyncEnable = async;
            if (ran != VO_OK)
                return SQL_ERROR;
            nextSets = noMore == 0;
        }
    }
    if (noMore == 0) {
        SQLLEN count = rowsAffected;
        if (!nextSets && driverRowCount(&count) != VO_OK)
            return SQL_ERROR;
        rowsAffected = count;
        flags |= FLAG_LATER_RESULT;
        if ((flags & FLAG_DESCRIBED) != 0)
            normalizeColumnSizes();
        setExecutedState();
        if ((flags & FLAG_DESCRIBED) != 0 && resultColumnCount > 0 && options.cursorType == SQL_CURSOR_STATIC &&
            (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & CAP_CLIENT_STATIC) != 0 &&
            fillClientCursor() != VO_OK)
            return SQL_ERROR;
        return SQL_SUCCESS;
    }
    rowsAffected = 0;
    VoStatus closed = textOrigin == BASE_TEXT_PREPARE ? closeCursor() : resetStatement(0, 0);
    return closed == VO_OK ? SQL_NO_DATA : SQL_ERROR;
}

// SQLCancel may come from another thread while a call runs. It then only
// raises the cancel flag and asks the driver to cancel on the server, under
// the exit lock, marked as at work so that the running call's exit waits
// for it (endRunningCall). A call still waiting for the lock of its thread
// model is cancelled by the flag alone. A statement that runs nothing (no
// call, no asynchronous call, no data at execution) is left as it is: no
// call, no diagnostics cleared or posted, unless ODBC 2 behaviour, the
// workaround or the Driver Manager makes the cancel a close.
SQLRETURN BaseStatement::cancel()
{
    bool entered = exitLock.enter();
    cancelsAtWork.fetch_add(1);
    if (baseDriverManagerLoaded())
        cancelledUnderDriverManager.store(true);
    // The running call's flags are its own: whether it goes on with an
    // asynchronous execution, and which function it is, are read from what
    // its entry published.
    uint32_t call = runningCall.load();
    // In the child of a fork, a call that a thread of the parent had under
    // way (or waiting for its lock) at the fork runs in the parent only:
    // nothing of this process is there to cancel, and an attention would go
    // on the parent's link, cutting the parent's own request.
    const bool parentsCall = !callGate.madeInThisProcess();
    if (parentsCall)
        call = NO_CALL;
    bool needsData = state == BASE_STMT_MUST_PUT || state == BASE_STMT_CAN_PUT || state == BASE_STMT_NEED_DATA;
    if (!parentsCall && call == NO_CALL && callsWaiting.load() != 0 && (flags & FLAG_ASYNC) == 0 && !needsData) {
        // A call of the statement that may send a request waits for the
        // lock another call holds: the cancel is that call's, which finds
        // the flag once in and runs nothing. (An asynchronous execution or
        // one waiting for data is ended as below, as between calls.) Looked
        // at again: when the call came in meanwhile, past its own look at
        // the flag, its request is cancelled as a running call's is.
        cancelRequested.store(1);
        call = runningCall.load();
        if (call == NO_CALL) {
            cancelsAtWork.fetch_sub(1);
            if (entered)
                exitLock.leave();
            return SQL_SUCCESS;
        }
    }
    // A running call that sends no request and reads no reply (an
    // attribute, a binding, a described result's columns, the row count) is
    // left alone, as between calls: an attention would cut the statement's
    // result still arriving, which the same cancel between calls leaves.
    // (Its flags are its own: no asynchronous execution runs beside it.)
    const bool passedBy = call != NO_CALL && (call & (RUNNING_ASYNC | RUNNING_REQUEST)) == 0 &&
                          !sendsRequests(static_cast<uint16_t>(call));
    if (passedBy)
        call = NO_CALL;
    const bool running = call != NO_CALL;
    bool async = running ? (call & RUNNING_ASYNC) != 0 : !passedBy && (flags & FLAG_ASYNC) != 0;
    const uint32_t function = call & 0xFFFF;
    if (running && !async && (function == SQL_API_SQLFREESTMT || function == SQL_API_SQLCLOSECURSOR)) {
        // A close is never cancelled: an attention cutting its cursor close
        // would leave the cursor on the server for the next declaration.
        cancelsAtWork.fetch_sub(1);
        if (entered)
            exitLock.leave();
        return SQL_SUCCESS;
    }
    if (running && !async) {
        // The cancel is processed whether or not its attention could be
        // written: where it could not, the link is broken under the running
        // call, which (or the next request) meets that itself and reports
        // it with its record. An error here would have none: the
        // statement's diagnostics belong to the running call, not to this
        // thread.
        cancelRequested.store(1);
        driverCancel();
        // A SetPos or bulk operation's row statement has its request out.
        if (runningAuxiliary != nullptr)
            runningAuxiliary->driverCancel();
        cancelsAtWork.fetch_sub(1);
        if (entered)
            exitLock.leave();
        return SQL_SUCCESS;
    }
    cancelsAtWork.fetch_sub(1);
    // The unixODBC Driver Manager takes a cancel of a statement that runs
    // nothing as a close whatever the application's ODBC version, and its
    // state moves so (no cursor open, results gone): the statement closes
    // with it, or every later execution would answer 24000 for a cursor the
    // Driver Manager no longer lets the application close. Called directly,
    // an ODBC 3 application's statement is left as it is.
    const bool closeAsAsked = odbc2(connection) || (connection->workarounds2 & BASE_WA2_CANCEL_AS_CLOSE) != 0;
    bool asClose = closeAsAsked || baseDriverManagerLoaded();
    if (entered)
        exitLock.leave();
    if (!async && !needsData && !asClose)
        return SQL_SUCCESS;
    // The rest is a call of its own on the statement, inside the bracket.
    // An asynchronous execution it ends answers HY008 at its function's
    // next call, as ODBC has it: the application polls it to that end.
    auto markCancelled = [this] {
        // Only while a function is marked: one whose last poll ended it
        // meanwhile stays ended.
        uint32_t a = asyncCall.load(std::memory_order_relaxed);
        while (a != 0 && !asyncCall.compare_exchange_weak(a, a | ASYNC_CANCELLED, std::memory_order_relaxed)) {
        }
    };
    auto inCall = [&]() -> SQLRETURN {
        if (setPosRun.active) {
            // A SetPos row waiting for its data or still executing: the call
            // is abandoned, the cursor stays open.
            abandonSetPos();
            markCancelled();
            return SQL_SUCCESS;
        }
        if ((flags & FLAG_ASYNC) != 0) {
            VoStatus done = driverSendAndWait();
            flags &= ~FLAG_ASYNC;
            while (asyncArgCount() > 0)
                popAsyncArg();
            markCancelled();
            return done == VO_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        // Looked at again now that the cancel holds the statement's lock:
        // the statement seen waiting for data may have had its last
        // SQLParamData since (that call held the lock), which ran the
        // execution or gave it up. Its results are then the application's,
        // and a cancel with no call running leaves them.
        const bool stillNeedsData = waitsForData();
        if (stillNeedsData || asClose) {
            if (cancelAsClose() != VO_OK)
                return SQL_ERROR;
            // 01S05: what ODBC 2 and the workaround report; the Driver
            // Manager's close of an ODBC 3 application is reported by none.
            if (stillNeedsData || closeAsAsked)
                baseStmtWarn(12);
        }
        return SQL_SUCCESS;
    };
    return baseStatementTry(this, SQL_API_SQLCANCEL, inCall);
}

// An execution (a prepare, a catalog function) that finds the statement's
// cursor open is refused with 24000, unless the workaround closes it first,
// or a cancel under the Driver Manager came since the last execution. That
// Driver Manager takes a cancel as a close even while a call runs on
// another thread, so that its state may say closed while the cursor stays
// open (the cancel cut the running call, or came after its last look at
// the cursor): it then lets the next execution through, and the
// application, told its cursor is closed, has no reason to close it.
bool BaseStatement::closesOpenCursorBeforeExecution()
{
    const bool cancelled = cancelledUnderDriverManager.load(std::memory_order_relaxed) &&
                           cancelledUnderDriverManager.exchange(false);
    return cancelled || (connection->workarounds2 & BASE_WA2_CLOSE_OPEN_CURSOR) != 0;
}

VoStatus BaseStatement::cancelAsClose()
{
    baseReleaseParamValues(this);
    if (textOrigin == BASE_TEXT_PREPARE)
        return closeCursor();
    if (state == BASE_STMT_PREPARED)
        return VO_OK;
    return resetStatement(0, 0);
}
