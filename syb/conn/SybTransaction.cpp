// Connection attributes the server decides (current catalog, isolation,
// autocommit, connection dead) and local transactions: chained mode or
// explicit BEGIN TRANSACTION, and their commit and rollback.
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybStatementWalk.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/stmt/SybStatement.h"
#include "base/diag/BaseError.h"
#include "base/basestmt.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSErrorHandler.h"

#include "vo/net/VoTCPIP.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Whether the server has closed an idle session's link: the socket reads
// as ended while no reply is expected.
bool linkClosed(SybTDSClientAPI* session)
{
    if ((session->state & TDS_STATE_RESULTS_PENDING) != 0)
        return false;
    auto* tcp = dynamic_cast<VoTCPIP*>(session->communication().socket());
    if (tcp == nullptr || tcp->descriptor() < 0)
        return false;
    pollfd p{tcp->descriptor(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if ((p.revents & (POLLHUP | POLLERR)) != 0)
        return true;
    char byte = 0;
    return (p.revents & POLLIN) != 0 && recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// TDS isolation option values of the ODBC levels.
uint8_t tdsIsolationOf(uint32_t odbcLevel)
{
    switch (odbcLevel) {
    case SQL_TXN_READ_UNCOMMITTED: return 0;
    case SQL_TXN_REPEATABLE_READ: return 2;
    case SQL_TXN_SERIALIZABLE: return 3;
    default: return 1;
    }
}

// The error index of a transaction the server rolled back (40001).
constexpr uint16_t kErrRolledBack = 50;

bool threadHasErrors()
{
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

} // namespace

VoStatus SybConnection::setIsolationOption(SybTDSClientAPI* target, uint32_t odbcLevel)
{
    if (target == nullptr) {
        baseConnPostError(BASE_ERR_CONNECTION_NOT_OPEN);
        return VO_FAIL;
    }
    if (refuseWhileSessionHeld(target))
        return VO_FAIL;
    TDSCMDStatement* command = nullptr;
    if (target->createCommand(&command) != 0 || command == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    command->attach(target);
    // Only an error of this option fails it: the calling thread's list may
    // hold others already (the link failure a reconnect replays after).
    VoErrorList* list = VoErrorList::current();
    const uint32_t errorsBefore = list != nullptr ? list->errorCount() : 0;
    const uint8_t level = tdsIsolationOf(odbcLevel);
    int rc = target->tdsSetOption(command, 1, 8, 1, &level);
    int failures = 0;
    while (rc != TDS_END) {
        if (rc < 0 && ((target->state & TDS_STATE_DEAD) != 0 || ++failures > 64))
            break;
        rc = target->tdsResults(command, 0);
    }
    delete command;
    if (list != nullptr && list->errorCount() > errorsBefore)
        return VO_FAIL;
    target->isolationInForce = odbcLevel;
    return VO_OK;
}

// The level the application set holds for every statement, whichever
// session runs it: a session still at another level gets the option before
// its next request. A session whose wire still carries a reply keeps its
// level until then (the option never goes into the middle of a reply).
VoStatus SybConnection::applyIsolation(SybTDSClientAPI* target)
{
    if (target == nullptr || target->isolationInForce == isolationLevel || isolationLevel == 0)
        return VO_OK;
    if (!target->communication().replyDrained())
        return VO_OK;
    return setIsolationOption(target, isolationLevel);
}

VoStatus SybConnection::setCurrentCatalog(const char16_t* name)
{
    if (name == nullptr)
        return VO_FAIL;
    // Set before the login: the login's "use" takes it.
    if (session == nullptr)
        return currentDatabase.assign(name);
    if (currentDatabase.isEmpty())
        return VO_FAIL;
    if (useDatabase(session, name) != VO_OK)
        return VO_FAIL;
    return currentDatabase.assign(name);
}

VoStatus SybConnection::driverGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength)
{
    switch (attribute) {
    case SQL_ATTR_CURRENT_CATALOG: {
        // A "use" run as a statement moves the session: the server's last
        // word counts.
        if (session != nullptr && session->databaseName != nullptr && session->databaseName[0] != 0 &&
            currentDatabase.assignNarrow(session->databaseName, std::strlen(session->databaseName),
                                         static_cast<int32_t>(serverTextEncoding())) != VO_OK)
            return VO_FAIL;
        const char16_t* text = currentDatabase.text();
        basePutAttributeText(text != nullptr ? text : u"", currentDatabase.length(), value, bufferLength,
                             stringLength);
        return VO_OK;
    }
    case SQL_ATTR_TXN_ISOLATION:
        if (isolationLevel != 0) {
            if (value != nullptr)
                *static_cast<SQLUINTEGER*>(value) = isolationLevel;
            return VO_OK;
        }
        break;
    case SQL_ATTR_CONNECTION_DEAD:
        if (session != nullptr && (session->state & TDS_STATE_DEAD) == 0 && !anyStatementHasPendingResults() &&
            linkClosed(session))
            session->state |= TDS_STATE_DEAD;
        if (value != nullptr)
            *static_cast<SQLUINTEGER*>(value) =
                session == nullptr || (session->state & TDS_STATE_DEAD) != 0 ? SQL_CD_TRUE : SQL_CD_FALSE;
        return VO_OK;
    default:
        break;
    }
    return BaseConnection::driverGetConnectAttr(attribute, value, bufferLength, stringLength);
}

VoStatus SybConnection::driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    const auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
    switch (attribute) {
    case SQL_ATTR_CURRENT_CATALOG:
        if (anyStatementHasPendingResults()) {
            baseConnPostError(44);
            return VO_FAIL;
        }
        return setCurrentCatalog(static_cast<const char16_t*>(value));
    case SQL_ATTR_AUTOCOMMIT:
        if (number == SQL_AUTOCOMMIT_OFF) {
            if (usesChainedTransactions()) {
                // Nothing is sent over another statement's reply; open
                // cursors close as the application sees them (their next
                // fetch answers that none is open), not only on the server.
                if (refuseWhileSessionHeld(session))
                    return VO_FAIL;
                if (settings.selectMethod == 0 && closeOpenCursors(false) != VO_OK)
                    return VO_FAIL;
                if (runSessionQuery(session, "set chained on", 1, nullptr) != VO_OK)
                    return VO_FAIL;
            }
        } else {
            // The isolation level stays the one the application set: it is
            // the connection's, whether or not autocommit is on.
            if ((flags2 & BASE_CONN2_IN_TRANSACTION) == 0 && usesChainedTransactions() &&
                (runSessionQuery(session, "commit", 1, nullptr) != VO_OK ||
                 runSessionQuery(session, "set chained off", 1, nullptr) != VO_OK))
                return VO_FAIL;
        }
        return BaseConnection::driverSetConnectAttr(attribute, value, length);
    case SQL_ATTR_TXN_ISOLATION: {
        // Under autocommit as under manual commit, the level goes to the
        // session at once, so that the next statement runs at it (each
        // statement is a transaction of its own under autocommit); it goes
        // even when the session should run at it already, as a "set
        // transaction isolation level" of the application's text may have
        // moved it. What a prepared SELECT's describe ran at the level
        // before goes (its reply read away where it holds a session): its
        // execution runs the text again. While another statement's reply
        // holds the session, the option waits for the session's next
        // request; the other sessions (a statement's own, those kept for
        // later statements) get it before their next request.
        const uint32_t before = isolationLevel;
        isolationLevel = static_cast<uint32_t>(number);
        if (session != nullptr) {
            dropDescribedReplies(true);
            session->isolationInForce = 0;
            for (uint32_t i = 0; i < extraSessions.count(); ++i)
                static_cast<SybTDSClientAPI*>(extraSessions.at(i))->isolationInForce = 0;
            if (applyIsolation(session) != VO_OK) {
                isolationLevel = before;
                return VO_FAIL;
            }
        }
        return BaseConnection::driverSetConnectAttr(attribute, value, length);
    }
    default:
        return BaseConnection::driverSetConnectAttr(attribute, value, length);
    }
}

// A prepared SELECT that its describe ran keeps that reply for its
// execution; the transaction beginning now must hold that execution (its
// reads, their locks): the reply, which ran outside, is read away and the
// execution runs the text again, inside. Its session is then free for the
// transaction's begin.
//
// The reply is another statement's, read away in this statement's call:
// the holder stays counted in its calls in flight meanwhile
// (sybFindStatementCountedIn).
void SybConnection::dropDescribedReplies(bool allRuns)
{
    auto holds = [&](const SybStatement* s) {
        return allRuns ? s->holdsDescribedRun() : s->holdsDescribedReply(session);
    };
    for (;;) {
        auto* holder = static_cast<SybStatement*>(sybFindStatementCountedIn(this, [&](BaseStatement* b) {
            auto* s = dynamic_cast<SybStatement*>(b);
            return s != nullptr && holds(s);
        }));
        if (holder == nullptr)
            return;
        baseAtCallPoint(holder, SYB_POINT_DESCRIBED_DROP);
        holder->dropDescribedReply();
        const bool kept = holds(holder);
        holder->callGate.leave();
        if (kept)
            return;
    }
}

// Each open cursor of the connection's statements closes, but for those
// that outlive the end of the transaction when `preserve` (SQL_CB_PRESERVE)
// holds. The closes are of other statements, made in this connection's
// call: each stays counted in while its close runs
// (sybForEachStatementCountedIn).
VoStatus SybConnection::closeOpenCursors(bool preserve)
{
    return sybForEachStatementCountedIn(
        this,
        [&](BaseStatement* s) {
            return s->state == BASE_STMT_CURSOR_OPEN && !(preserve && resultOutlivesTransaction(s));
        },
        [](BaseStatement* s) { return s->closeCursorEndedByTransaction(); });
}

VoStatus SybConnection::beginTransaction()
{
    if (session == nullptr) {
        baseConnPostError(BASE_ERR_CONNECTION_NOT_OPEN);
        return VO_FAIL;
    }
    dropDescribedReplies();
    if (applyIsolation(session) != VO_OK)
        return VO_FAIL;
    if (usesChainedTransactions()) {
        VoString answer;
        if (runSessionQuery(session, "select @@tranchained", 1, &answer) != VO_OK)
            return VO_FAIL;
        if (!(answer.length() == 1 && answer.text()[0] == '1') &&
            runSessionQuery(session, "set chained on", 1, nullptr) != VO_OK)
            return VO_FAIL;
        return VO_OK;
    }
    if (runSessionQuery(session, "BEGIN TRANSACTION", 1, nullptr) != VO_OK)
        return VO_FAIL;
    session->transactionOpen = 1;
    return threadHasErrors() ? VO_FAIL : VO_OK;
}

uint16_t SybConnection::cursorEndBehaviour()
{
    return settings.selectMethod != 0 || usesChainedTransactions() ? SQL_CB_CLOSE : SQL_CB_PRESERVE;
}

VoStatus SybConnection::endTransaction(SQLSMALLINT completionType)
{
    if (session == nullptr) {
        baseConnPostError(BASE_ERR_CONNECTION_NOT_OPEN);
        return VO_FAIL;
    }
    // The results the end of the transaction takes away are closed as the
    // application sees them (later calls answer an invalid cursor state),
    // never only on the wire: under SQL_CB_PRESERVE a server cursor keeps
    // its rows and position, and what holds the session's wire goes.
    const bool preserve = cursorEndBehaviour() == SQL_CB_PRESERVE;
    if (refuseEndBesideAwaitedReply())
        return VO_FAIL;
    // The connection's time-out bounds the end of the transaction as one
    // deadline (ODBC's SQL_ATTR_CONNECTION_TIMEOUT: 0, none): the rests read
    // away and the cursors closed before the commit as much as the commit.
    SybCallBound bound(session, connectionTimeout);
    bool rowsDropped = false;
    const uint32_t abortsBefore = session->transactionsEnded;
    {
        SybCallBoundScope within(session, &bound);
        if (readAwayRestsOnSession(&rowsDropped) != VO_OK || closeOpenCursors(preserve) != VO_OK)
            return VO_FAIL;
    }
    // Results kept across the end were promised (SQL_CB_PRESERVE); those
    // read without a server cursor could not be kept, and rows of theirs
    // went unread: the application is told, whatever the end answers.
    if (preserve && rowsDropped)
        baseConnPostWarning(SYB_WARN_GENERAL, SYB_MSG_END_DROPPED_ROWS);
    // The server rolled the transaction back inside a rest read away (a
    // deadlock's victim, an error that aborts it): what the commit was to
    // keep is gone, and it fails as reading that rest would have (40001).
    // A rollback has what it asked for.
    if (completionType == SQL_COMMIT && session->transactionsEnded != abortsBefore) {
        baseConnPostError(kErrRolledBack, TDS_ERR_TRANSACTION_ABORTED);
        return VO_FAIL;
    }
    // A transaction that the application's own text ended (its rollback
    // transaction, or a commit of every level it began) leaves nothing to
    // end: the server's last completion said no transaction is open, and a
    // COMMIT or ROLLBACK TRANSACTION would only be refused (3902, 3903).
    if (!usesChainedTransactions() && session->serverTransactionOpen == 0 && !wireHeldByOther(session, nullptr)) {
        session->transactionOpen = 0;
        return threadHasErrors() ? VO_FAIL : VO_OK;
    }
    // The deadline passed on the way (a rest that waited on the server): a
    // commit sent now could still run there after the call answered that it
    // timed out, so it is not sent, and the transaction stays for the
    // application to end. A rollback goes under a deadline of its own: it
    // does only what was asked, and a transaction left open would keep its
    // locks until a disconnect, which refuses to go while it is open.
    const bool late = bound.queryDeadlineMs() != 0 && baseSocketClockMs() >= bound.queryDeadlineMs();
    if (late && completionType == SQL_COMMIT) {
        basePostStdError(VO_ERR_TIMED_OUT);
        return VO_FAIL;
    }
    SybCallBound rollbackBound(session, connectionTimeout);
    SybCallBound* left = late ? &rollbackBound : &bound;
    if (completionType == SQL_COMMIT) {
        if (runSessionQuery(session, "COMMIT TRANSACTION", 1, nullptr, nullptr, left) != VO_OK)
            return VO_FAIL;
        session->transactionOpen = 0;
    } else {
        session->rollbackUnderWay = 1;
        VoStatus st = runSessionQuery(session, "ROLLBACK TRANSACTION", 1, nullptr, nullptr, left);
        session->rollbackUnderWay = 0;
        if (st != VO_OK)
            return VO_FAIL;
        session->transactionOpen = 0;
    }
    return threadHasErrors() ? VO_FAIL : VO_OK;
}
