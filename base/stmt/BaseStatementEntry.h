// The short paths of the statement call bracket, inline at every statement
// operation: a word of the connection's rare states and the statement's own
// marks tested once on entry, the lock of the thread model entered, the
// call's level and its diagnostics made current; on exit the level's mark,
// the diagnostics and a cancel looked at, the list given back and the lock
// left. Anything else goes out of line (base/stmt/BaseStatementEntry.cpp).
// Included by base/basestmt.h after the statement's class.
#pragma once

#include "base/baseconn.h"
#include "base/stmt/BaseCallEntry.h"

// The short path: no rare state of the connection (a thread model other
// than 0 and 1, failover, a distributed transaction, locking off), no owner
// of the handle lock, no call hooks, no stale cancel, the lock of the model
// entered, a fixed level free, the last caller's record still this
// thread's and nothing on the list to clear. Anything else goes the whole
// way (enterStatementCallRare, enterStatementCallLocked), which does the
// same and more.
inline VoStatus BaseStatement::enterStatementCall(uint16_t f, uint16_t pieceColumn)
{
    BaseConnection* c = connection;
    const uint32_t states = c->callStates.load(std::memory_order_relaxed);
    if (((states & BASE_CALL_RARE) | static_cast<uint32_t>(callHooksArmed) |
         cancelRequested.load(std::memory_order_relaxed)) != 0) [[unlikely]]
        return enterStatementCallRare(f);
    // The lock of the thread model: the statement's own under model 0 (when
    // the statements have no session in common), else the handle's (there
    // is one: BASE_CALL_NO_HANDLE). Neither is switched off while locking
    // is on.
    VoCriticalSection* lock = (states & (BASE_CALL_MODEL_SAFE | BASE_CALL_SHARED_SESSION)) == BASE_CALL_MODEL_SAFE
                                  ? &statementLock
                                  : &c->handle->handleLock.section;
    if (!lock->tryEnterSwitchedOn()) [[unlikely]]
        waitForCallLock(lock, f);
    const uint32_t depth = callDepth;
    const bool sameCaller =
        depth < FIXED_CALL_LEVELS && callerToken == voThreadToken() && callerEpoch == voThreadEpoch();
    if (!sameCaller || !errors.clean()) [[unlikely]] {
        // The next piece of a value read in pieces: the last piece's
        // warning, alone on the list, stays there for the call to post
        // again or clear.
        if (!sameCaller || pieceColumn == 0 || !errors.holdsPieceWarningAlone(pieceColumn))
            return enterStatementCallLocked(f, lock);
        pieceWarningHeld = true;
    }
    // A kept record is never null: it is kept only when found.
    VoThreadInfo* thread = callerRecord;
    if (thread == nullptr)
        __builtin_unreachable();
    CallLevel& level = callLevels[depth];
    level.lock = lock;
    level.listPushed = true;
    level.wholeExit = keepsHeaderCounts(f);
    callDepth = depth + 1;
    // Written only as a call begins with none under way: a cancel from
    // another thread reads it while the call runs.
    if (depth == 0)
        callSerial.store(callNumber() + 1, std::memory_order_relaxed);
    apiFunction = f;
    // The list was found untouched: made current as it is.
    errors.functionNumber = f;
    errors.pushCurrentOf(thread);
    level.thread = thread;
    // What a SQLCancel from another thread reads (no cancel can be at work
    // on the statement between calls: the last exit waited for it).
    static_assert(RUNNING_ASYNC == FLAG_ASYNC << 15);
    runningCall.store(f | (flags & FLAG_ASYNC) << 15);
    if (depth == 0 && (asyncCall.load(std::memory_order_relaxed) != 0 || (flags & FLAG_ASYNC) != 0)) [[unlikely]] {
        if (besideAsyncAtEntry(f) != VO_OK)
            return VO_FAIL;
    }
    if (refusedWhileWaitingForData(f) && depth == 0 && waitsForData()) [[unlikely]]
        return refuseWhileWaitingForData();
    if (cancelRequested.load() != 0) [[unlikely]] {
        if (pieceWarningHeld) {
            pieceWarningHeld = false;
            errors.clear();
        }
        return cancelledAtEntry(f);
    }
    return VO_OK;
}

// The short path: a level its entry marked for it, no diagnostics at all
// (no warning to report, no link failure, nothing to sort), a header with
// nothing to clear, no cancel met.
// Anything else goes the whole way (leaveStatementCallRare).
inline SQLRETURN BaseStatement::leaveStatementCall(SQLRETURN r, bool pieceWarning)
{
    // Past the fixed levels (or with no call under way: it wraps) the whole
    // way.
    const uint32_t top = callDepth - 1;
    if (top >= FIXED_CALL_LEVELS) [[unlikely]]
        return leaveStatementCallRare(r);
    // The level's mark, the diagnostics and the header in one test: a
    // header that holds anything is cleared the whole way. A piece's
    // warning alone needs nothing of it: it reports SQL_SUCCESS_WITH_INFO.
    CallLevel* level = &callLevels[top];
    if ((static_cast<uint32_t>(level->wholeExit) | (pieceWarning ? 0u : errors.noisyWord()) |
         static_cast<uint32_t>(headerWritten)) != 0) [[unlikely]]
        return leaveStatementCallRare(r);
    if (pieceWarning)
        r = SQL_SUCCESS_WITH_INFO;
    const uint16_t f = apiFunction;
    lastFunction = f;
    apiFunction = NO_CALL;
    // endRunningCall, with a cancel at work or met left to the whole way.
    runningCall.store(NO_CALL);
    if ((cancelsAtWork.load() | cancelRequested.load()) != 0) [[unlikely]]
        return finishStatementCall(r, f, true);
    VoThreadInfo* thread = level->thread;
    if (thread == nullptr)
        __builtin_unreachable();
    errors.popIfCurrentOf(thread);
    callDepth = top;
    leaveCallLock(level->lock, false);
    return r;
}

// The lock of a call's level left, the last step of every exit (the call
// is counted out of the statement's gate after it, by baseStatementCall).
inline void BaseStatement::leaveCallLock(VoCriticalSection* lock, bool checked)
{
    if (lock != nullptr)
        checked ? lock->leave() : lock->leaveEntered();
}

// How a call runs its operation again: never; once more when the exit asks
// for it (BASE_RETRY, after a failover reconnect); or that, and on a
// connection just handed out by the pool once more after an SQL_ERROR whose
// diagnostics hold the failover notice, with the pool's settings undone. At
// most one second try.
enum class BaseRepeat : uint8_t { never, onRetry, onRetryOrPoolNotice };

// An exception met inside a statement operation, posted on its list: no
// exception leaves the call bracket. Answers SQL_ERROR.
[[gnu::cold, gnu::noinline]] SQLRETURN baseStatementCallThrew();

// One try of a statement operation inside the call bracket: the entry, the
// operation, which answers its status and has no exit of its own, and the
// exit. pieceColumn is SQLGetData's column (enterStatementCall); an
// operation answering BASE_PIECE_WARNING leaves the list as it is. Always
// inlined into the export, so that the entry's tests of the function
// number fold to constants and the call of each piece of a long value
// pays no call of its own; a second try goes through baseStatementTryAgain.
template <typename Operation>
[[gnu::always_inline]] inline SQLRETURN baseStatementTry(BaseStatement* s, uint16_t f, Operation& operation,
                                                         uint16_t pieceColumn = 0)
{
    if (s->enterStatementCall(f, pieceColumn) != VO_OK) [[unlikely]]
        return s->leaveStatementCall(SQL_ERROR);
    SQLRETURN r;
    try {
        r = operation();
    } catch (...) {
        r = baseStatementCallThrew();
    }
    if ((r == SQL_STILL_EXECUTING || s->asyncCall.load(std::memory_order_relaxed) != 0) && s->callDepth == 1)
        [[unlikely]] s->noteAsyncAnswer(f, r);
    // One exit for both answers: inlined whole, as the entry is.
    const bool piece = r == BASE_PIECE_WARNING;
    return s->leaveStatementCall(piece ? SQL_SUCCESS_WITH_INFO : r, piece);
}

// The second try of a call (after a failover reconnect, or on a connection
// just handed out by the pool), out of the export's usual path.
template <typename Operation>
[[gnu::cold, gnu::noinline]] SQLRETURN baseStatementTryAgain(BaseStatement* s, uint16_t f, Operation& operation,
                                                             uint16_t pieceColumn)
{
    return baseStatementTry(s, f, operation, pieceColumn);
}

// The call bracket of a statement operation, the one way every export (and
// a call the driver makes of an operation itself) runs it: the call counted
// in on the statement's gate for its whole span, so that a free from
// another thread waits for it or is refused (a call arriving while the
// statement is freed answers SQL_INVALID_HANDLE and touches nothing else);
// each try enters and leaves through baseStatementTry, and the repeat rule
// decides a second. Counting out is the last thing the call does with the
// statement.
template <BaseRepeat Repeat = BaseRepeat::onRetry, typename Operation>
SQLRETURN baseStatementCall(BaseStatement* s, uint16_t f, Operation&& operation, uint16_t pieceColumn = 0)
{
    BaseCallGatePass pass(s->callGate);
    if (!pass.passed()) [[unlikely]]
        return SQL_INVALID_HANDLE;
    if constexpr (Repeat == BaseRepeat::never) {
        return baseStatementTry(s, f, operation, pieceColumn);
    } else {
        // What the rule reads is taken as the call begins.
        const auto& list = *s->currentErrors;
        [[maybe_unused]] BaseConnection* const c = s->connection;
        SQLRETURN r = baseStatementTry(s, f, operation, pieceColumn);
        if constexpr (Repeat == BaseRepeat::onRetryOrPoolNotice) {
            if (c != nullptr && c->poolReuseRetry.load(std::memory_order_relaxed) == 1) [[unlikely]] {
                // A connection taken from the pool is reconnected when its
                // first call finds it dead; once a call has gone through to
                // the server, a later loss is the application's to see (in
                // a forked child, the session is the parent's and answers
                // 08S01). A call that sent nothing (the Driver Manager reads
                // a new statement's descriptors) has not found it alive.
                if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA) {
                    if (c->sessionRequestCount() != c->poolReuseRequests)
                        c->endPoolReuseRetry();
                } else if (r == SQL_ERROR) {
                    if (!list.hasErrorIndex(BASE_ERR_FAILOVER_NOTICE))
                        return r;
                    c->endPoolReuseRetry();
                    return baseStatementTryAgain(s, f, operation, pieceColumn);
                }
            }
        }
        if (r == BASE_RETRY) [[unlikely]]
            r = baseStatementTryAgain(s, f, operation, pieceColumn);
        return r;
    }
}
