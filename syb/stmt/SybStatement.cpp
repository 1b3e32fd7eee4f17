// The server-specific statement object: construction, the session it works
// on, closing results and resetting the execution state, the batching
// answer, cancel, and the asynchronous machinery that runs without a thread.
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "base/conn/BaseKeywords.h"
#include "base/sql/BaseSqlText.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSNameToken.h"
#include "vo/net/VoTCPIP.h"

#include <poll.h>

#include <cstring>

// ---------------------------------------------------------------------------
// CAsync

void CAsync::resetState(uint32_t newState)
{
    bool entered = lock.enter();
    operationState = newState;
    context[0] = context[1] = context[2] = 0;
    started = resumePending = armed = cancelRequested = 0;
    if (entered)
        lock.leave();
}

uint32_t CAsync::get(const uint32_t& word)
{
    bool entered = lock.enter();
    uint32_t value = word;
    if (entered)
        lock.leave();
    return value;
}

void CAsync::set(uint32_t& word, uint32_t value)
{
    bool entered = lock.enter();
    word = value;
    if (entered)
        lock.leave();
}

uint8_t CAsync::marker(int level)
{
    return static_cast<uint8_t>(get(context[1]) >> (8 * level));
}

void CAsync::setMarker(int level, uint8_t value)
{
    bool entered = lock.enter();
    uint32_t shift = 8u * static_cast<uint32_t>(level);
    context[1] = (context[1] & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    if (entered)
        lock.leave();
}

// The packet layer waits for the lock before each read while draining, so
// that a cancel in progress on another thread completes first.
void CAsync::waitUntilFree()
{
    if (lock.enter())
        lock.leave();
}

// The command was sent and its reply left unread by an earlier pass.
int CAsync::sentPending()
{
    return get(resumePending) != 0 && marker(SYB_MARK_COMMAND) != 0 ? 1 : 0;
}

void CAsync::clearSentPending()
{
    setMarker(SYB_MARK_COMMAND, 0);
}

int CAsync::leaveReplyPending()
{
    if (get(armed) == 0)
        return 0;
    setMarker(SYB_MARK_COMMAND, 111);
    return 1;
}

int CAsync::cancelled()
{
    return get(cancelRequested) != 0 ? 1 : 0;
}

void CAsync::setCancelled()
{
    set(cancelRequested, 1);
}

uint8_t CAsync::resumePhase()
{
    return marker(SYB_MARK_COMMAND);
}

void CAsync::setResumePhase(uint8_t phase)
{
    setMarker(SYB_MARK_COMMAND, phase);
}

// ---------------------------------------------------------------------------
// CAsyncSyb

int CAsyncSyb::pollReply()
{
    SybTDSClientAPI* s = statement != nullptr ? statement->session() : nullptr;
    if (s == nullptr)
        return 1;
    TDSCommunication& comm = s->communication();
    // Bytes already received and not yet read answer at once.
    if (comm.readPosition() < comm.payloadPresent())
        return 2;
    // A reply another request of the session read away will not come: the
    // read finds it gone at once (waiting on the wire would wait forever).
    const TDSCMDStatement* command = statement->command;
    if (command != nullptr && command->requestSerial.load(std::memory_order_relaxed) != 0 &&
        command->replyEnded == 0 && !tdsCommandOwnsWire(*s, command))
        return 2;
    auto* tcp = dynamic_cast<VoTCPIP*>(comm.socket());
    if (tcp == nullptr || tcp->descriptor() < 0)
        return 1;
    pollfd p{};
    p.fd = tcp->descriptor();
    p.events = POLLIN;
    int n = ::poll(&p, 1, 0);
    if (n < 0)
        return 1;
    if (n == 0)
        return 0;
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 2 : 0;
}

int CAsyncSyb::readReply()
{
    VoStatus st = statement->driverSendAndWait();
    set(cancelRequested, (statement->sybFlags & SybStatement::SF_CANCELLED) != 0 ? 1 : 0);
    if (st != VO_OK)
        return 1;
    set(resumePending, 0);
    statement->resetExecution(0);
    return 0;
}

int CAsyncSyb::startOperation()
{
    statement->flags |= SYB_STMT_ASYNC_RUNNING;
    statement->commandOwner.startDeadline();
    bool entered = lock.enter();
    started = 1;
    resumePending = 1;
    armed = 0;
    cancelRequested = 0;
    if (entered)
        lock.leave();
    return 0;
}

int CAsyncSyb::checkComplete()
{
    bool cancelled = (statement->sybFlags & SybStatement::SF_CANCELLED) != 0 || get(cancelRequested) != 0;
    bool timedOut = false;
    if (!cancelled) {
        int r = pollReply();
        // The query time-out is over while no reply has come: the reply is
        // read now against that deadline, which ends the request with an
        // attention and posts the time-out, as a synchronous call does.
        timedOut = r == 0 && statement->commandOwner.deadlinePassed();
        if (r != 2 && !timedOut)
            return r;
    }
    // What this call reads of the reply is bounded by the execution's
    // deadline, not one of its own.
    statement->commandOwner.carryDeadline();
    statement->flags &= ~SYB_STMT_ASYNC_RUNNING;
    if (timedOut) {
        // The attention ends the request (readReply drains up to its
        // acknowledgement); the call fails with the time-out, in front of
        // anything the drain posted.
        readReply();
        tdsPostConnectTimeoutError();
        return 1;
    }
    cancelled = (statement->sybFlags & SybStatement::SF_CANCELLED) != 0 || get(cancelRequested) != 0;
    if (!cancelled)
        return 2;
    readReply();
    baseStmtPost(BASE_ERR_CANCELLED);
    return 1;
}

// ---------------------------------------------------------------------------
// SybStatement

SybStatement::SybStatement(SybConnection* owner) : BaseStatement(owner)
{
    asyncState.resetState(0);
    {
        bool entered = asyncState.lock.enter();
        asyncState.statement = this;
        if (entered)
            asyncState.lock.leave();
    }
    activeAsync = nullptr;
    loadSettings();
    loadConversionContext();
}

SybStatement::~SybStatement()
{
    // The framework has closed the results and reset the execution before;
    // what is still held goes now, and no session points at this
    // statement's asynchronous state any longer.
    disarmAsync();
    deleteCommand();
    ramFree(planRecords);
    ramFree(planViews);
    ramFree(rowPeekRecords);
    ramFree(rowPeekTargets);
    ramFree(getDataPlan.columns);
    sybFreeBulkShape(bulkShape);
    delete describedRecords;
    describedRecords = nullptr;
    if (pendingMessages != nullptr) {
        delete pendingMessages;
        pendingMessages = nullptr;
    }
    releaseOwnSession();
    ramFree(serverText);
    ramFree(insertTableName);
    ramFree(describeText);
    ramFree(outputScratch);
    keepPreparedFormat(nullptr);
}

BaseStatement* sybCreateStatement(SybConnection* connection)
{
    auto* s = new SybStatement(connection);
    if (s == nullptr)
        baseStmtNoMemory();
    return s;
}

namespace {

TDSCMDStatement* commandOfStatement(BaseStatement* statement)
{
    auto* s = dynamic_cast<SybStatement*>(statement);
    return s != nullptr ? s->command : nullptr;
}

// The connection makes its statements through this factory from the moment
// the module loads.
struct InstallStatement {
    InstallStatement() { SybConnection::setStatementHooks(sybCreateStatement, commandOfStatement); }
} g_installStatement;

} // namespace

void SybStatement::loadSettings()
{
    const SybConnection* c = sybConnection();
    SybStatementSettings s;
    if (c != nullptr) {
        const SybConnSettings& k = c->sybSettings();
        s.skipDmlInBatches = k.skipDmlInBatches;
        s.raiserrorStatus = k.raiserrorBehavior;
        s.raiserrorPosition = k.raiserrorPositionBehavior;
        s.printStatus = k.printStatusBehavior;
        s.printPosition = k.printPositionBehavior;
        s.describeUtf8AsUnicode = k.describeUtf8AsUnicode != 0;
        s.truncateTimeFractions = k.truncateTimeTypeFractions != 0;
        s.reportUnknownForUpdatable = k.reportUnknownForUpdatable != 0;
        s.selectMethod = k.selectMethod;
        s.disableChainedMode = k.disableChainedMode != 0;
        s.maxParamsInBatches = k.maximumParametersAllowedInBatches;
        s.driverCompatibility = static_cast<uint16_t>(c->driverCompatibility);
        s.columnSizeAsCharacter = c->keywords.number(BASE_KW_COLUMNSIZEASCHARACTER) != 0;
    }
    settings = s;
}

bool SybStatement::usesOwnSession() const
{
    return !(settings.driverCompatibility == 1 && !settings.disableChainedMode && settings.selectMethod == 0 &&
             !runningCatalog());
}

SybTDSClientAPI* SybStatement::session()
{
    SybConnection* c = sybConnection();
    SybTDSClientAPI* main = c != nullptr ? c->session : nullptr;
    if (ownSession == nullptr || !usesOwnSession())
        return main;
    return ownSession;
}

VoStatus SybStatement::ensureCommand()
{
    if (command != nullptr)
        return VO_OK;
    SybTDSClientAPI* s = session();
    if (s == nullptr) {
        baseStmtPost(BASE_ERR_LINK_FAILURE);
        return VO_FAIL;
    }
    TDSCMDStatement* made = nullptr;
    if (s->createCommand(&made) != 0 || made == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    made->attach(s);
    made->setOwner(&commandOwner);
    // Rows of a language or procedure command follow their format; the
    // execute hook switches to a cursor fetch for a server cursor.
    made->fetchMode = TDS_FETCH_INLINE;
    setCommand(made);
    return VO_OK;
}

TDSCMDStatement* SybStatement::setCommand(TDSCMDStatement* next)
{
    bool entered = exitLock.enter();
    TDSCMDStatement* previous = command;
    command = next;
    if (entered)
        exitLock.leave();
    return previous;
}

void SybStatement::setOwnSession(SybTDSClientAPI* next)
{
    bool entered = exitLock.enter();
    ownSession = next;
    if (entered)
        exitLock.leave();
}

void SybStatement::armAsync()
{
    if (options.asyncEnable == SQL_ASYNC_ENABLE_ON) {
        activeAsync = &asyncState;
        if (SybTDSClientAPI* s = session())
            s->asyncCall = &asyncState;
        asyncState.resetState(1);
    } else {
        disarmAsync();
    }
}

int SybStatement::asyncResume()
{
    if ((flags & SYB_STMT_ASYNC_RUNNING) == 0 || activeAsync == nullptr)
        return ASYNC_NOT_RESUMING;
    baseAtCallPoint(this, SYB_POINT_ASYNC_POLL);
    int r = asyncState.checkComplete();
    if (r == 0)
        return ASYNC_STILL_EXECUTING;
    if (r != 2) {
        disarmAsync();
        return ASYNC_FAILED;
    }
    // The reply is read synchronously from here on.
    asyncState.set(asyncState.resumePending, 0);
    disarmAsync();
    return ASYNC_REPLY_ARRIVED;
}

int SybStatement::asyncSent()
{
    if (activeAsync == nullptr)
        return 0;
    asyncState.startOperation();
    baseAtCallPoint(this, SYB_POINT_ASYNC_STARTED);
    return 1;
}

VoStatus SybStatement::asyncFinishExecute()
{
    uint16_t noResult = 0;
    affectedRows = (sybFlags & SF_RPC) != 0 ? -1 : 0;
    if (readResults(&noResult, 0, READ_AFTER_EXECUTE) != VO_OK)
        return VO_FAIL;
    return hasErrors() != 0 ? VO_FAIL : VO_OK;
}

void SybStatement::disarmAsync()
{
    // The state was armed on the session the statement had then: the main
    // session, or one of its own taken since (or the other way round).
    SybConnection* c = sybConnection();
    for (SybTDSClientAPI* s : {c != nullptr ? c->session : nullptr, ownSession})
        if (s != nullptr && s->asyncCall == &asyncState)
            s->asyncCall = nullptr;
    activeAsync = nullptr;
}

// The own session is either logged out and deleted, or handed to the
// connection, which keeps it in its pool of extra sessions when there is
// room (and logs it out and deletes it otherwise); never both, so that the
// pool never holds a session already logged out and freed.
void SybStatement::releaseOwnSession()
{
    SybTDSClientAPI* own = ownSession;
    if (own == nullptr)
        return;
    // A session armed for this statement's asynchronous call (the call then
    // went to the connection's session) keeps no pointer to its state: the
    // next statement to take it from the pool would meet that state, freed
    // with this statement.
    if (own->asyncCall == &asyncState)
        own->asyncCall = nullptr;
    setOwnSession(nullptr);
    if (command != nullptr && command->session() == own)
        deleteCommand();
    const bool logOut = settings.driverCompatibility == 1 && (sessionFlags & SS_LOGOUT_OWN) != 0;
    sessionFlags &= ~SS_LOGOUT_OWN;
    SybConnection* c = sybConnection();
    if (logOut || c == nullptr) {
        SybConnection::closeSession(own);
        return;
    }
    // A session that could not be reset for reuse is logged out instead;
    // what its reset answered is no diagnostic of the statement's call.
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    if (c->returnExtraSession(own) != VO_OK) {
        SybConnection::closeSession(own);
        while (list != nullptr && list->count() > before)
            if (VoError* e = list->takeLast(); e != nullptr && !e->isStatic())
                delete e;
    }
}

// The results of a parameter array's set that stopped the walk close
// before its next set runs: the walk's sets all run on the session its
// first set ran on, which goes back only when the walk ends. Given back
// between sets, the next set would look for a session anew, and could be
// refused where the first ran (another statement's open transaction on the
// connection's session) or run in another transaction than the first.
void SybStatement::releaseOwnSessionAfterWalk()
{
    if (!continuingParamSets)
        releaseOwnSession();
}

// A text a cancel cut inside the transaction it began, on a session the
// statement took for itself under autocommit: the transaction is rolled
// back at the cut, not only when the session goes back at the close. Until
// then its locks would hold the connection's other statements, which wait
// on the server holding the connection, while this statement's close waits
// for the connection.
//
// On the connection's session the same holds for a transaction the cut text
// itself began: none was open there when the request went, and one is now.
// A transaction open before (the application's `begin tran` in an earlier
// execution) stays, for the application to end. Kept, the cut text's
// transaction would take every later autocommit statement into it, and
// they would be rolled back unseen at the disconnect. The mode is the one
// the text ran in: with autocommit switched off before the rest is read
// (no transaction of the application's can begin on the session while the
// rest holds it), the cut text's transaction would otherwise stay open and
// take the application's transactions and every later statement into it.
void SybStatement::endCutTransactionOnOwnSession()
{
    SybConnection* c = sybConnection();
    SybTDSClientAPI* own = ownSession;
    if (own == nullptr && c != nullptr && noTransactionBeforeRequest != 0 && session() == c->session)
        own = c->session;
    if (own == nullptr || session() != own || c == nullptr || own->serverTransactionOpen == 0 ||
        autocommitAtRequest == 0 || baseDtcEnlisted(c) || c->usesChainedTransactions() ||
        (own->state & TDS_STATE_DEAD) != 0 || command == nullptr || command->replyEnded == 0)
        return;
    // What the rollback answers is no record of the cut call.
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    c->rollbackOpenWorkOn(own);
    while (list != nullptr && list->count() > before)
        if (VoError* e = list->takeLast(); e != nullptr && !e->isStatic())
            delete e;
}

void SybStatement::leaveOwnSessionOutsideAutocommit()
{
    // The sets after the first of a parameter array that stopped at a
    // result set are that execution's, begun under autocommit on the
    // session of its own: they run there too (each one commits there as the
    // first did), rather than be refused beside another statement's reply
    // or run inside a transaction the first set is not part of.
    if (ownSession == nullptr || runningCatalog() || runningLaterSet())
        return;
    SybConnection* c = sybConnection();
    if (c == nullptr || (c->autocommit != 0 && !baseDtcEnlisted(c)))
        return;
    // What is left of its reply there is read away before the session goes.
    if (command != nullptr && command->session() == ownSession && session() == ownSession)
        discardReply();
    releaseOwnSession();
}

void SybStatement::dropCommand(bool keepPrepared)
{
    if (command == nullptr)
        return;
    if (keepPrepared)
        return;
    deleteCommand();
}

void SybStatement::keepPreparedFormat(TDSToken* token)
{
    if (token != nullptr) {
        // The format may outlive the session it was read on (an extra
        // session given back and closed): it and the names it links belong
        // to no session's pool, and go when their last holder lets them go.
        token->addRef();
        token->setOwner(nullptr, token->poolIndex());
        if (auto* format = dynamic_cast<TDSDataFmtToken*>(token); format != nullptr && format->columnNames() != nullptr)
            format->columnNames()->setOwner(nullptr, format->columnNames()->poolIndex());
    }
    if (preparedFormat != nullptr)
        preparedFormat->release();
    preparedFormat = token;
}

VoStatus SybStatement::resetExecution(int fullReset)
{
    // A catalog call that ends here unfinished (abandoned while it ran
    // asynchronously) turns its session option back as well.
    if (catalogAnsiNullOff)
        catalogCallEnded();
    // A describe that ran the prepared text left its reply for the
    // execution; with the text reset, that execution never comes (the reply
    // is read away below).
    forgetDescribedRun();
    sybFlags &= ~SF_CANCELLED;
    flags2 &= ~0x1Fu;
    sessionFlags |= SS_NO_ROW_YET;
    catalogColumnCount = 0;
    affectedRows = 0;
    lastResult = 0;
    resultsEnded = 0;
    rowsExhausted = 0;
    batchCounts = 0;
    outputValues = 0;
    bulkDecision = -3;
    wireColumn = 0;
    ramFree(describeText);
    describeText = nullptr;
    keepPreparedFormat(nullptr);
    delete pendingMessages;
    pendingMessages = nullptr;
    if (fullReset != 0) {
        sybFlags &= ~(SF_CURSOR | SF_PROC_MARKERS | SF_AS_TEXT | SF_RPC | SF_MULTI_RESULTS | SF_RETURN_VALUE);
        procedureName.freeBuffer();
    }
    // The text's buffer stays for the next execution's text (its room in
    // serverTextCapacity); its text goes.
    if (serverText != nullptr)
        serverText[0] = 0;
    serverTextLength = 0;
    ramFree(insertTableName);
    insertTableName = nullptr;
    insertTableLength = 0;
    // A prepared statement keeps its command (it may hold a dynamic
    // statement prepared on the server) unless the reset is full.
    bool keep = fullReset == 0 && textOrigin == BASE_TEXT_PREPARE && state != BASE_STMT_ALLOCATED;
    if (command != nullptr) {
        // Whatever is left of the reply is read away first, so that the
        // session can take the next command (the kept command of a prepared
        // text too: its results are over, and a new text's transaction may
        // begin on that session next).
        if (command->replyEnded == 0 && command->lastResultCode != 0 && command->lastResultCode != TDS_END)
            discardClosedRest();
    }
    // A cursor read to its end lets its close go with the next request.
    if (command != nullptr && !runningCatalog() && command->session() != nullptr &&
        (command->getCursorStatus() & TDS_CURSOR_OPEN) != 0)
        deferCloseWhenEnded();
    // A cursor or dynamic statement is closed when its command goes; while
    // another statement's reply holds the session, the command is parked
    // instead of writing into that reply (and reading that reply's return
    // status and output parameters as its own). A catalog function's reset
    // too: its statement may still hold the command of a text prepared
    // before it.
    if (command != nullptr && !keep && command->session() != nullptr &&
        ((command->getCursorStatus() & TDS_CURSOR_DEALLOCATED) == 0 || command->getDynamicToken() != nullptr)) {
        SybConnection* c = sybConnection();
        if (c != nullptr && c->sessionHeldByOther(this, command->session())) {
            c->parkCommand(setCommand(nullptr));
        }
    }
    dropCommand(keep);
    // With its command gone the statement has no results left on its own
    // session (they ended, through SQLMoreResults too): the session goes
    // back to the connection now rather than at the next close.
    if (ownSession != nullptr && (fullReset != 0 || runningCatalog() || command == nullptr))
        releaseOwnSession();
    toCContext.resetCache();
    return VO_OK;
}

// The rest of a reply that a close throws away is read away. A time-out
// that cut it on the way ends as a warning (below), and a transaction the
// cut text began goes with it, as at the cut of a call that read it.
void SybStatement::discardClosedRest()
{
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    discardReply();
    warnOfRestTimedOut(list, before);
    if (command != nullptr && command->replyEnded != 0 && replyEndedAtAttention())
        endCutTransactionOnOwnSession();
}

// A rest that waited on the server past the query time-out was cut by the
// attention: once its acknowledgement came the results are gone all the
// same and the session serves on, so the close did its work. The
// time-out's record becomes a warning that the rest of the text may not
// have run; any other failure on the way stays.
void SybStatement::warnOfRestTimedOut(VoErrorList* list, uint32_t before, uint16_t message)
{
    SybTDSClientAPI* s = session();
    if (list == nullptr || command == nullptr || command->replyEnded == 0 || s == nullptr ||
        (s->state & TDS_STATE_DEAD) != 0 || connection->sessionLost != 0)
        return;
    bool timedOut = false;
    for (uint32_t i = before; i < list->count(); ++i) {
        const VoError* e = list->element(i);
        const uint16_t index = e != nullptr ? e->sqlStateId() : 0;
        if (index != VO_ERR_TIMED_OUT && !(e != nullptr && e->isWarning()))
            return;
        timedOut = timedOut || index == VO_ERR_TIMED_OUT;
    }
    if (!timedOut)
        return;
    while (list->count() > before)
        if (VoError* e = list->takeLast(); e != nullptr && !e->isStatic())
            delete e;
    basePostWarning(SYB_WARN_GENERAL, message);
}

VoStatus SybStatement::closeResults()
{
    if (catalogAnsiNullOff)
        catalogCallEnded();
    if (command == nullptr) {
        releaseOwnSessionAfterWalk();
        return VO_OK;
    }
    // A reply a describe left for the execution goes with the close: the
    // execution that follows runs the text again.
    forgetDescribedRun();
    sybFlags &= ~SF_AS_TEXT;
    sessionFlags |= SS_NO_ROW_YET;
    affectedRows = 0;
    lastResult = 0;
    resultsEnded = 0;
    rowsExhausted = 0;
    wireColumn = 0;
    // The rest of the reply is read away so that the session can take the
    // next command.
    if (command->replyEnded == 0)
        discardClosedRest();
    if ((command->getCursorStatus() & TDS_CURSOR_OPEN) != 0) {
        SybConnection* c = sybConnection();
        if (c != nullptr && !runningCatalog() && c->sessionHeldByOther(this, command->session())) {
            // Another statement's reply holds the session: the cursor of a
            // prepared statement stays for its next execution, any other
            // command is parked until the session is free.
            if (textOrigin != BASE_TEXT_PREPARE) {
                c->parkCommand(setCommand(nullptr));
            }
        } else if (deferCloseWhenEnded()) {
            // The close goes with the session's next request.
        } else if (SybTDSClientAPI* s = session()) {
            VoErrorList* list = VoErrorList::current();
            const uint32_t before = list != nullptr ? list->count() : 0;
            s->tdsCursor(command, TDS_TOKEN_CURCLOSE, command->name(), static_cast<uint32_t>(std::strlen(command->name())),
                         {.options = TDS_CURCLOSE_DEALLOCATE});
            // The cursor is gone with its id: the next declaration of the
            // command names its new cursor, which the server numbers anew
            // (under a new name when the close was not answered).
            command->setCursorInfoToken(nullptr);
            // A close the query time-out cut has still ended the results.
            warnOfRestTimedOut(list, before, SYB_MSG_CLOSE_TIMED_OUT);
        }
    }
    ramFree(describeText);
    describeText = nullptr;
    if ((sybFlags & SF_RPC) != 0 && command != nullptr) {
        command->reset();
        deleteCommand();
    }
    releaseOwnSessionAfterWalk();
    VoErrorList* current = VoErrorList::current();
    const bool failed = current != nullptr && current->hasErrors();
    // The rest of this reply was what held the session: the cursors parked
    // behind it close now.
    if (!failed)
        if (SybConnection* c = sybConnection())
            c->releaseParkedWhenFree();
    return failed ? VO_FAIL : VO_OK;
}

namespace {
// Failing results calls after which the rest of a reply counts as lost.
constexpr int kDiscardFailures = 64;
} // namespace

bool SybStatement::deferCloseWhenEnded()
{
    SybTDSClientAPI* s = session();
    if (s == nullptr || command->session() != s || !closeMayWait(s))
        return false;
    SybConnection* c = sybConnection();
    if (c != nullptr && c->sessionHeldByOther(this, s))
        return false;
    // Its rows have all been read: the close goes with the next request
    // instead of a round trip of its own.
    s->tdsDeferCursorClose(command);
    return true;
}

bool SybStatement::closeMayWait(SybTDSClientAPI* s) const
{
    // Only a read-only cursor read forward synchronously: at its end it
    // holds no locks, and no one may name it for a positioned statement.
    if (command->readAheadRows <= 0 || command->replyEnded == 0 ||
        command->aheadState != 0 || options.asyncEnable == SQL_ASYNC_ENABLE_ON)
        return false;
    if (s->deferredCloseId != 0 || s->readAheadOwner != nullptr || s->openFetchAnswer != nullptr ||
        s->asyncCall != nullptr || (s->state & TDS_STATE_DEAD) != 0)
        return false;
    return tdsCursorAnswerWasLast(command);
}

bool SybStatement::holdsDescribedReply(const TDSClientAPI* on) const
{
    return (sybFlags & SF_FMTONLY) != 0 && command != nullptr && on != nullptr && command->session() == on &&
           command->replyEnded == 0;
}

bool SybStatement::holdsDescribedRun() const
{
    return (sybFlags & SF_FMTONLY) != 0 && command != nullptr;
}

void SybStatement::dropDescribedReply()
{
    closeResults();
}

void SybStatement::keepDescribedRecords(VoErrorList* list, uint32_t before)
{
    if (list == nullptr || list->count() <= before)
        return;
    if (describedRecords == nullptr) {
        describedRecords = new VoErrorList(nullptr, 1);
        // Without room to keep them they stay with the describe.
        if (describedRecords == nullptr)
            return;
    }
    while (list->count() > before) {
        VoError* e = list->take(before);
        if (e == nullptr)
            break;
        if (describedRecords->add(e) != VO_OK && !e->isStatic())
            delete e;
    }
}

void SybStatement::giveDescribedRecords()
{
    if (describedRecords == nullptr)
        return;
    if (VoErrorList* list = VoErrorList::current(); list != nullptr)
        list->moveAllFrom(*describedRecords);
    delete describedRecords;
    describedRecords = nullptr;
}

void SybStatement::forgetDescribedRun()
{
    sybFlags &= ~SF_FMTONLY;
    delete describedRecords;
    describedRecords = nullptr;
}

VoStatus SybStatement::discardReply()
{
    SybTDSClientAPI* s = session();
    if (s == nullptr || command == nullptr)
        return VO_OK;
    if (command->replyEnded != 0)
        return VO_OK;
    // The rows and results still on the wire are read token by token, so
    // that the session stays in step with the server. An error among them
    // (a raiserror, a failed statement, one inside a procedure) does not
    // end the reply: the reading goes on to its last DONE.
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    int failures = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (command->rowPending != 0 || command->getResultStatus() == TDS_ROW) {
            // A fetched row's unread columns go first. A row announced but
            // not fetched has no columns laid out yet: skipping the rows
            // fetches and consumes it.
            if (command->rowPending == 0)
                s->tdsSkipColumns(command, 1, 1);
            const int32_t fetched = command->rowsFetched;
            s->tdsSkipRows(command, 2147483647);
            if (command->rowsFetched != fetched)
                restRowsDropped = 1;
        }
        if (command->replyEnded != 0 || (s->state & TDS_STATE_DEAD) != 0)
            break;
        int rc = s->tdsResults(command, TDS_RESULTS_REUSE_ROW);
        if (rc == TDS_END || (rc < 0 && ++failures > kDiscardFailures))
            break;
    }
    // What the thrown-away rest said goes with it. A rest not read to its
    // end (a time-out, a cancel, a session lost on the way) keeps its
    // records, so that the caller fails and says why.
    bool cut = list == nullptr || command->replyEnded == 0 || (s->state & TDS_STATE_DEAD) != 0 ||
               connection->sessionLost != 0;
    for (uint32_t i = before; !cut && i < list->count(); ++i) {
        const VoError* e = list->element(i);
        const uint16_t index = e != nullptr ? e->sqlStateId() : 0;
        cut = index == BASE_ERR_LINK_FAILURE || index == BASE_ERR_CANCELLED || index == VO_ERR_TIMED_OUT;
    }
    if (!cut)
        while (list->count() > before)
            if (VoError* e = list->takeLast(); e != nullptr && !e->isStatic())
                delete e;
    return VO_OK;
}

const char16_t* SybStatement::statementText(uint32_t* length) const
{
    const char16_t* t = sqlText.text();
    uint32_t n = sqlText.length();
    if (parsedText != nullptr && parsedText->length() != 0) {
        t = parsedText->text();
        n = parsedText->length();
    } else if (n == 0 && savedSqlText != nullptr) {
        t = savedSqlText;
        n = static_cast<uint32_t>(std::char_traits<char16_t>::length(savedSqlText));
    }
    *length = t != nullptr ? n : 0;
    return t != nullptr ? t : u"";
}

int32_t SybStatement::preExecute()
{
    // The text the prepare left (SQLExecDirect keeps no sqlText).
    uint32_t length = 0;
    const char16_t* t = statementText(&length);
    uint32_t type = BaseSqlStringW::statementTypeOf(t, length);
    // A text of several statements runs set by set: each set's results are
    // read in their order, which a batch of copies would mix. The text is
    // scanned only where the answer turns on it.
    auto batchable = [&]() {
        return BaseSqlStringW(t, static_cast<int32_t>(length)).changeHoldsSeveralStatements() ? 0 : 1;
    };
    // Under EnableBulkLoad an INSERT's sets are staged together for the
    // bulk road even when batches are off.
    const bool bulk = type == BASE_SQL_INSERT && sybConnection()->keywords.number(BASE_KW_ENABLEBULKLOAD) != 0;
    if (settings.maxParamsInBatches == -1 && !bulk)
        return 0;
    if (type == BASE_SQL_DELETE)
        return batchable();
    if (type != BASE_SQL_INSERT && type != BASE_SQL_UPDATE)
        return 0;
    uint16_t n = parameterCount;
    if (n == 0 && ipd != nullptr)
        n = static_cast<uint16_t>(ipd->count());
    if (n == 0)
        return 0;
    for (uint16_t i = 1; i <= n; ++i) {
        BaseRecord* r = ipd != nullptr && i <= ipd->count() ? ipd->record(i) : nullptr;
        if (r == nullptr)
            continue;
        if (r->conciseType == SQL_LONGVARCHAR || r->conciseType == SQL_WLONGVARCHAR ||
            r->conciseType == SQL_LONGVARBINARY)
            return 0;
    }
    return batchable();
}

// SQLCancel, possibly from another thread than the one that reads the
// session: the protocol library then only sends the attention and the
// reading call meets its acknowledgement; from the reading thread itself
// the reply is read up to the acknowledgement at once.
uint32_t SybCommandOwner::queryTimeoutSeconds() const
{
    // Below the read's code for "the command's own time-out".
    const SQLULEN seconds = m_statement.options.queryTimeout;
    return seconds >= TDS_TIMEOUT_DEFAULT ? TDS_TIMEOUT_DEFAULT - 1 : static_cast<uint32_t>(seconds);
}

uint64_t SybCommandOwner::queryDeadlineMs()
{
    const uint32_t seconds = queryTimeoutSeconds();
    if (seconds == 0)
        return 0;
    // The deadline starts with the call's first read and holds for the
    // call's every read after it. A read made for the statement while no
    // call of its own runs (another statement's request reads this one's
    // reply apart first) is bounded on its own.
    const uint32_t call = m_statement.callNumber();
    if (m_statement.runningCall.load(std::memory_order_relaxed) == BaseStatement::NO_CALL)
        return baseSocketClockMs() + static_cast<uint64_t>(seconds) * 1000u;
    if (m_deadlineMs == 0 || call != m_call) {
        m_call = call;
        m_deadlineMs = baseSocketClockMs() + static_cast<uint64_t>(seconds) * 1000u;
    }
    return m_deadlineMs;
}

void SybCommandOwner::startDeadline()
{
    const uint32_t seconds = queryTimeoutSeconds();
    m_call = m_statement.callNumber();
    m_deadlineMs = seconds != 0 ? baseSocketClockMs() + static_cast<uint64_t>(seconds) * 1000u : 0;
}

void SybCommandOwner::carryDeadline()
{
    m_call = m_statement.callNumber();
}

bool SybCommandOwner::deadlinePassed() const
{
    return queryTimeoutSeconds() != 0 && m_deadlineMs != 0 && baseSocketClockMs() >= m_deadlineMs;
}

uint32_t SybCommandOwner::callOf(const TDSCMDStatement* command) const
{
    if (command != m_statement.command ||
        m_statement.runningCall.load(std::memory_order_relaxed) == BaseStatement::NO_CALL)
        return 0;
    return m_statement.callNumber();
}

void SybCommandOwner::keepCancel()
{
    // Told by a cancel of the running call, whose exit waits for it: the
    // call's number is read as that call's entry left it.
    const uint32_t call = m_statement.callNumber();
    if (m_requestCall.load() != call)
        m_keptCancel.store(call);
}

bool SybCommandOwner::cancelBeforeRequest(const TDSCMDStatement* command)
{
    // A cancel kept happens before this look (under the statement's exit
    // lock, or the session's time-out lock), or is met after the send.
    if (m_keptCancel.load(std::memory_order_relaxed) == 0) {
        baseAtCallPoint(&m_statement, SYB_POINT_REQUEST_GOING);
        return false;
    }
    const uint32_t call = callOf(command);
    if (call == 0 || m_keptCancel.exchange(0) != call)
        return false;
    m_requestCall.store(call);
    return true;
}

bool SybCommandOwner::requestOut(const TDSCMDStatement* command, const std::atomic<uint32_t>& cancelsUnderWay)
{
    const uint32_t call = callOf(command);
    if (call == 0)
        return false;
    // The mark comes before both looks (all three sequentially consistent):
    // a cancel that counts itself after the look at the count reads the
    // mark and keeps nothing; one that ended before it kept what it kept
    // before its count went down.
    m_requestCall.store(call);
    return cancelsUnderWay.load() != 0 || m_keptCancel.load() != 0;
}

bool SybCommandOwner::cancelAfterRequest(const TDSCMDStatement* command)
{
    // Under the session's time-out lock, as the cancel's look at the mark
    // and its keeping are.
    const uint32_t call = callOf(command);
    return call != 0 && m_keptCancel.load(std::memory_order_relaxed) != 0 && m_keptCancel.exchange(0) == call;
}

void SybCommandOwner::queryTimedOut()
{
    // The read has returned with the time-out error posted: the request is
    // ended on the server (attention and its acknowledgement), so that the
    // session serves the next statement.
    SybTDSClientAPI* s = m_statement.session();
    TDSCMDStatement* c = m_statement.command;
    if (s == nullptr || c == nullptr)
        return;
    // The cancel reads the rest up to the acknowledgement and drops it
    // unparsed: a reply still coming in ended there all the same, which
    // the cut's clean-up (a transaction the cut text began) needs to know.
    const uint32_t request = c->requestSerial.load(std::memory_order_relaxed);
    const bool open = c->replyEnded == 0 && request != 0 && request == s->communication().requestSerial();
    if (s->tdsCancel(c) == 0 && open)
        m_statement.timeOutCutRequest = request;
}

bool SybStatement::replyEndedAtAttention() const
{
    if (command == nullptr)
        return false;
    if ((command->doneStatus & TDS_DONE_ATTN) != 0)
        return true;
    const uint32_t request = command->requestSerial.load(std::memory_order_relaxed);
    return request != 0 && request == timeOutCutRequest;
}

//
// The framework calls it under the exit lock while the statement's call runs
// on another thread: the command and the session are only read here (they
// change under that lock), never the command's reply state, which the
// running call writes as it reads. An attention after the reply ended is
// acknowledged by the server and read before the session's next request.
VoStatus SybStatement::driverCancel()
{
    // A cancel of this statement's own call (not of the row statement of
    // its SetPos) is kept for a request of the call not yet out: with no
    // command, or one on no session, none is.
    const bool keep = cancelsAtWork.load() != 0;
    // The attention goes on the session that carries the command's request
    // (the statement's settings, which pick its session, are the running
    // call's and are not read here).
    TDSCMDStatement* c = command;
    TDSClientAPI* s = c != nullptr ? c->session() : nullptr;
    if (s == nullptr) {
        if (keep)
            commandOwner.keepCancel();
        return VO_OK;
    }
    int rc = s->tdsCancelFromOtherThread(c, keep);
    // An asynchronous call in progress sees the cancel at its next poll.
    // (Only through the asynchronous state, under its lock: the statement's
    // flags are the running call's, which writes them as it goes.)
    if (activeAsync != nullptr)
        asyncState.set(asyncState.cancelRequested, 1);
    return rc == 0 ? VO_OK : VO_FAIL;
}

// Cancels and drains the command of an abandoned asynchronous call.
VoStatus SybStatement::driverSendAndWait()
{
    SybTDSClientAPI* s = session();
    if (s == nullptr || command == nullptr)
        return VO_OK;
    int rc = 0;
    if (command->replyEnded == 0 || command->rowPending != 0) {
        // The asynchronous call's own flags would make the library skip the
        // drain: it runs here as a plain cancel.
        TDSAsyncCall* saved = s->asyncCall;
        s->asyncCall = nullptr;
        const bool open = command->replyEnded == 0;
        // This call holds the session (SQLCancel between two polls, or the
        // poll that ends a cancelled execution), though another thread may
        // have polled last: the rest is read here, so that no reply is left
        // on the session for the next request to read away.
        rc = s->tdsCancel(command, true);
        // The reply ended at the acknowledgement, read away unparsed: a
        // transaction the cut text began goes with it, as at the cut of a
        // synchronous call (its rollback's reply read now, not left to a
        // poll).
        if (rc == 0 && open)
            endCutTransactionOnOwnSession();
        s->asyncCall = saved;
    }
    if (rc == 0)
        sybFlags |= SF_CANCELLED;
    // An abandoned catalog call leaves no session option of its own behind.
    if (rc == 0 && catalogAnsiNullOff && catalogCallEnded() != VO_OK)
        rc = -1;
    return rc == 0 ? VO_OK : VO_FAIL;
}

// Also called as a failover moves the statement onto the new connection:
// the command of the lost session goes with its dynamic statement and
// cursor, which died there (nothing is sent to that session), and the
// statement's next prepare or execution makes its own on the new session.
VoStatus SybStatement::setStreamConverter(BaseConnection* newConnection)
{
    auto* c = dynamic_cast<SybConnection*>(newConnection);
    if (command != nullptr && (c == nullptr || command->session() != c->session)) {
        command->attach(nullptr);
        deleteCommand();
    }
    return BaseStatement::setStreamConverter(newConnection);
}
