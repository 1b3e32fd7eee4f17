// Local transactions in manual-commit mode: the implicit begin before a
// statement reaches the server, SQLEndTran on a connection and on an
// environment, and the cursor behaviours applied to the statements after
// the transaction ended.
#include "base/baseconn.h"
#include "base/basestmt.h"
#include "base/conn/BaseInfoTable.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/os/VoThread.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kErrBadCompletion = 69;   // HY012
constexpr uint16_t kErrSerialization = 50;   // 40001
constexpr uint16_t kMsgTransactionLost = 6198;
constexpr uint16_t kMsgConnectionInCall = 7180;
constexpr uint16_t kMsgStatementNeedsData = 7240;
// How long SQLEndTran on an environment waits for a call of another thread
// on one of its connections.
constexpr auto kConnectionCallWait = std::chrono::seconds(5);
// Statement flag: SQLExecute prepares the statement again before it runs.
constexpr uint32_t kStmtReprepare = 0x8;

bool validCompletion(SQLSMALLINT completionType)
{
    return completionType == SQL_COMMIT || completionType == SQL_ROLLBACK;
}

// Enters the lock, waiting until the deadline at most; false when it could
// not be had by then.
bool enterBefore(VoCriticalSection* lock, std::chrono::steady_clock::time_point deadline)
{
    while (!lock->tryEnter()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

VoStatus BaseConnection::beginImplicitTransaction()
{
    // Work sent after a failed rollback is work the application has not
    // asked to undo: a disconnect refuses to drop it again (25000).
    flags2 &= ~BASE_CONN2_ROLLBACK_FAILED;
    if (autocommit != 0 || (flags2 & BASE_CONN2_IN_TRANSACTION) != 0 || dtcState == BASE_DTC_ENLISTED ||
        dtcState == BASE_DTC_XA)
        return VO_OK;
    if (beginTransaction() != VO_OK)
        return VO_FAIL;
    flags2 |= BASE_CONN2_IN_TRANSACTION;
    return VO_OK;
}

bool BaseConnection::statementNeedsData()
{
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = baseNextStatement(s))
        if (s->waitsForData())
            return true;
    return false;
}

SQLRETURN BaseConnection::refuseBesideStatementWaitingForData(uint16_t message)
{
    if (!statementNeedsData())
        return SQL_SUCCESS;
    basePostError(BASE_ERR_SEQUENCE, message);
    return SQL_ERROR;
}

VoStatus BaseConnection::endTransactionAndCursors(SQLSMALLINT completionType)
{
    // A statement waiting for data at execution has sent nothing yet: the
    // end would close it under the application, whose next piece then
    // finds no execution to take it. Nothing ends (HY010), as ODBC's
    // sequence rules have it.
    if (statementNeedsData()) {
        basePostError(BASE_ERR_SEQUENCE, kMsgStatementNeedsData);
        return VO_FAIL;
    }
    if ((flags2 & BASE_CONN2_TRANSACTION_LOST) != 0) {
        // The transaction the application is ending began on a server that
        // went away: what it did there is gone, and what ran on this server
        // since is only part of it. A commit would report the whole as done:
        // it fails, and the part here is rolled back; a rollback is what
        // happened anyway.
        flags2 &= ~BASE_CONN2_TRANSACTION_LOST;
        if (completionType == SQL_COMMIT) {
            if (autocommit == 0 && (flags2 & BASE_CONN2_IN_TRANSACTION) != 0) {
                endTransaction(SQL_ROLLBACK);
                flags2 &= ~BASE_CONN2_IN_TRANSACTION;
            }
            basePostError(kErrSerialization, kMsgTransactionLost);
            return VO_FAIL;
        }
    }
    if (autocommit != 0 || (flags2 & BASE_CONN2_IN_TRANSACTION) == 0)
        return VO_OK;
    BaseInfoValue value;
    uint32_t kind = 0;
    bool allocated = false;
    uint16_t item = completionType == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR;
    uint32_t behaviour = SQL_CB_PRESERVE;
    if (baseGetInfoValue(this, item, &value, &kind, &allocated) == VO_OK) {
        if (kind == BASE_INFO_U16 || kind == BASE_INFO_U32 || kind == BASE_INFO_MASK)
            behaviour = value.number;
        if (allocated)
            ramFree(const_cast<void*>(value.pointer));
    }
    // The texts executed directly whose results the end closes (the driver
    // reads them away before its commit or rollback): marked before, since
    // the close takes their state.
    const auto markResults = [&](bool mark) {
        VoLockGuard guard(listLock);
        for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement)
            s->resultsAtEnd = mark && s->state >= BASE_STMT_EXECUTED && s->textOrigin != BASE_TEXT_PREPARE;
    };
    if (behaviour == SQL_CB_CLOSE)
        markResults(true);
    if (endTransaction(completionType) != VO_OK) {
        if (behaviour == SQL_CB_CLOSE)
            markResults(false);
        flags2 = completionType == SQL_ROLLBACK ? flags2 | BASE_CONN2_ROLLBACK_FAILED
                                                : flags2 & ~BASE_CONN2_ROLLBACK_FAILED;
        return VO_FAIL;
    }
    flags2 &= ~(BASE_CONN2_IN_TRANSACTION | BASE_CONN2_ROLLBACK_FAILED);
    if (behaviour != SQL_CB_DELETE && behaviour != SQL_CB_CLOSE)
        return VO_OK;
    bool failed = false;
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement) {
        if (behaviour == SQL_CB_CLOSE) {
            if (s->state != BASE_STMT_ALLOCATED)
                failed = s->closeCursor() != VO_OK || failed;
            if (s->resultsAtEnd && s->state == BASE_STMT_ALLOCATED)
                s->flags |= BaseStatement::FLAG_ENDED_BY_TRANSACTION;
            s->resultsAtEnd = false;
        } else if (s->state == BASE_STMT_ALLOCATED) {
            continue;
        } else if ((workarounds & BASE_WA_KEEP_PREPARED) != 0) {
            s->flags |= kStmtReprepare;
            s->setState(BASE_STMT_PREPARED);
        } else {
            failed = s->resetStatement(1, 0) != VO_OK || failed;
        }
    }
    return failed ? VO_FAIL : VO_OK;
}

// The completion type is checked here (HY012) so that a driver never sees
// a value other than commit or rollback. Nothing ends while a statement
// executes asynchronously (HY010).
SQLRETURN BaseConnection::endTran(SQLSMALLINT completionType)
{
    if (!validCompletion(completionType)) {
        baseConnPostError(kErrBadCompletion);
        return SQL_ERROR;
    }
    if (refuseBesideAsyncStatement() != SQL_SUCCESS)
        return SQL_ERROR;
    return endTransactionAndCursors(completionType) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

// Every physical connection of every handle is tried; the connections'
// diagnostics land on the environment's list, current during this call. The
// list lock held throughout keeps the handles' connections where they are
// (they are linked and unlinked under it) and keeps a connect from starting
// on any of them; a connection whose connect is under way is passed: it has
// no transaction yet, and the lock its connect entered under may not be the
// one its thread model names by now.
SQLRETURN BaseEnv::endTran(SQLSMALLINT completionType)
{
    if (!validCompletion(completionType)) {
        diagnostics.postError(kErrBadCompletion);
        return SQL_ERROR;
    }
    BaseErrorListScope scope(diagnostics);
    VoLockGuard hold(connectionsLock);
    const uint32_t n = connections.count();
    const auto eachConnection = [&](auto&& visit) {
        VoNode* node = connections.head();
        for (uint32_t i = 0; i < n && node != nullptr; ++i, node = node->next())
            for (BaseConnection* c = static_cast<BaseStubConnection*>(node)->firstConnection; c != nullptr;
                 c = c->nextInHandle)
                if (c->connectsUnderWay == 0 && !visit(c))
                    return false;
        return true;
    };
    // Each connection's transaction ends under the lock its own calls take,
    // as its own SQLEndTran would: never inside a call of another thread on
    // one of its statements, whose reply the end would read away under it
    // and beside whose request it would send its own. A lock that stays
    // held is not waited for beyond a few seconds (its holder may wait for
    // the environment's lock this call holds, as a failover does): nothing
    // ends then.
    std::vector<VoCriticalSection*> held;
    const auto deadline = std::chrono::steady_clock::now() + kConnectionCallWait;
    const bool locked = eachConnection([&](BaseConnection* c) {
        VoCriticalSection* lock = c->threadModelLock(nullptr);
        if (lock == nullptr)
            return true;
        if (!enterBefore(lock, deadline))
            return false;
        held.push_back(lock);
        return true;
    });
    const auto leaveAll = [&](SQLRETURN r) {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            (*it)->leave();
        return r;
    };
    if (!locked) {
        diagnostics.postError(BASE_ERR_SEQUENCE, kMsgConnectionInCall);
        return leaveAll(SQL_ERROR);
    }
    // Nothing ends while a statement of one of the connections executes
    // asynchronously.
    if (!eachConnection([](BaseConnection* c) { return c->refuseBesideAsyncStatement() == SQL_SUCCESS; }))
        return leaveAll(SQL_ERROR);
    // Nor while one of their statements waits for data at execution: no
    // connection's transaction ends before that is known.
    if (!eachConnection([](BaseConnection* c) {
            return c->refuseBesideStatementWaitingForData(kMsgStatementNeedsData) == SQL_SUCCESS;
        }))
        return leaveAll(SQL_ERROR);
    bool failed = false;
    eachConnection([&](BaseConnection* c) {
        failed = c->endTransactionAndCursors(completionType) != VO_OK || failed;
        return true;
    });
    return leaveAll(failed ? SQL_ERROR : SQL_SUCCESS);
}
