// The connection's work on its sessions: running set-up queries and reading
// their answers, "use" of a database, the InitializationString, and the pool
// of extra sessions that statements take while another statement holds
// pending results.
#include "syb/conn/SybConnection.h"
#include "syb/conn/SybStatementWalk.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "base/diag/BaseError.h"
#include "base/basestmt.h"
#include "base/sql/BaseSqlQuote.h"
#include "syb/stmt/SybStatement.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/TDSLogin.h"
#include "vo/VoError.h"
#include "vo/text/VoNumber.h"

#include <cstdio>
#include <cstring>

namespace {

bool threadHasErrors()
{
    VoErrorList* list = VoErrorList::current();
    return list != nullptr && list->hasErrors();
}

// TDS datatypes read as integers and as text.
bool isIntegerType(uint8_t type)
{
    return type == 38 || type == 48 || type == 52 || type == 56 || type == 57 || type == 191;
}
bool isCharacterType(uint8_t type)
{
    return type == 39 || type == 47 || type == 175;
}

// Consecutive failing results calls after which a reply counts as lost.
constexpr int kMaxFailures = 64;

SybConnection::StatementFactory g_statementFactory = nullptr;
SybConnection::CommandOfStatement g_commandOf = nullptr;

} // namespace

void SybConnection::setStatementHooks(StatementFactory factory, CommandOfStatement reader)
{
    g_statementFactory = factory;
    g_commandOf = reader;
}

BaseStatement* SybConnection::allocStatement()
{
    if (g_statementFactory != nullptr)
        return g_statementFactory(this);
    return BaseConnection::allocStatement();
}

// The message a request gets while another statement's reply holds the
// session.
constexpr uint16_t SYB_MSG_CONNECTION_BUSY = 1220;

bool SybConnection::wireHeldByOther(TDSClientAPI* target, const BaseStatement* owner)
{
    // A reply read to its end (a statement's state may still say otherwise
    // after a cancel or a time-out cut it) holds nothing.
    return target != nullptr && !target->communication().replyDrained() && sessionHeldByOther(owner, target);
}

bool SybConnection::refuseWhileSessionHeld(TDSClientAPI* target, const BaseStatement* owner)
{
    if (!wireHeldByOther(target, owner))
        return false;
    baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_CONNECTION_BUSY);
    return true;
}

VoStatus SybConnection::runSessionQuery(SybTDSClientAPI* target, const char* text, uint32_t column, VoString* out,
                                        VoString* later, SybCallBound* bound, const BaseStatement* owner)
{
    if (target == nullptr) {
        baseConnPostError(BASE_ERR_CONNECTION_NOT_OPEN);
        return VO_FAIL;
    }
    if (refuseWhileSessionHeld(target, owner))
        return VO_FAIL;
    TDSCMDStatement* command = nullptr;
    if (target->createCommand(&command) != 0 || command == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    command->attach(target);
    if (bound != nullptr) {
        command->setOwner(bound);
        bound->command = command;
    }
    // The rows of a language command follow their format.
    command->fetchMode = TDS_FETCH_INLINE;
    bool firstRow = true;
    bool firstLaterRow = true;
    uint32_t rowResults = 0;
    bool readFailed = false;
    int failures = 0;
    int rc = target->tdsExecute(command, text);
    while (rc != TDS_END) {
        if (rc == TDS_ROW) {
            VoString* into = later != nullptr && rowResults != 0 ? later : out;
            bool& first = into == later && later != nullptr ? firstLaterRow : firstRow;
            ++rowResults;
            while ((rc = target->tdsFetch(command, 0, 0)) == TDS_ROW) {
                auto* format = static_cast<TDSDataFmtToken*>(command->getFormatToken(column, 0));
                char value[256];
                value[0] = 0;
                uint32_t got = 0;
                uint8_t buffer[255];
                if (format == nullptr ||
                    target->tdsGetData(command, column, buffer, sizeof buffer, &got) < 0) {
                    readFailed = true;
                    continue;
                }
                const uint8_t type = format->getColumnType();
                if (isIntegerType(type)) {
                    int64_t number = 0;
                    for (uint32_t i = 0; i < got && i < 8; ++i)
                        number |= static_cast<int64_t>(buffer[i]) << (8 * i);
                    if (got > 0 && got < 8 && (buffer[got - 1] & 0x80) != 0 && type != 48)
                        number |= ~int64_t{0} << (8 * got);
                    value[strFormatI64(value, sizeof value - 1, number)] = '\0';
                } else if (isCharacterType(type)) {
                    std::memcpy(value, buffer, got);
                    value[got] = 0;
                } else {
                    continue;
                }
                if (into != nullptr) {
                    if ((!first && into->append(",", 1) != VO_OK) || into->append(value, std::strlen(value)) != VO_OK)
                        readFailed = true;
                }
                first = false;
            }
            if (rc == TDS_ROW)
                continue;
        }
        if (rc < 0 && ((target->state & TDS_STATE_DEAD) != 0 || ++failures > kMaxFailures))
            break;
        rc = target->tdsResults(command, 0);
    }
    if (bound != nullptr)
        bound->command = nullptr;
    delete command;
    if (readFailed && !threadHasErrors())
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_BAD_ANSWER);
    return threadHasErrors() ? VO_FAIL : VO_OK;
}

VoStatus SybConnection::runConnectionQuery(SybTDSClientAPI* target, const char16_t* text, uint32_t column,
                                           VoString* out)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    char* converted = toServerText(text, n, nullptr);
    if (converted == nullptr)
        return VO_FAIL;
    VoStatus st = runSessionQuery(target, converted, column, out);
    ramFree(converted);
    return st;
}

VoStatus SybConnection::useDatabase(SybTDSClientAPI* target, const char16_t* name)
{
    // The name is the operand of "use" and nothing else: a delimited
    // identifier. A name that cannot be delimited is refused.
    const std::size_t n = std::char_traits<char16_t>::length(name);
    const bool quotedIdentifiers = settings.enableQuotedIdentifiers != 0;
    if (baseIdentifierFault(name, n, quotedIdentifiers) != BASE_NAME_OK) {
        baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_BAD_DATABASE_NAME, name);
        return VO_FAIL;
    }
    VoStringW command;
    if (command.assign(u"use ") != VO_OK || baseAppendIdentifier(command, name, n, quotedIdentifiers) != VO_OK)
        return VO_FAIL;
    return runConnectionQuery(target, command.terminated(), 1, nullptr);
}

VoStatus SybConnection::runInitializationString(SybTDSClientAPI* target, const char16_t* text)
{
    // Every piece between ";" separators that is not empty runs as a
    // command of its own, in order.
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        if (text[i] == u';' || text[i] == 0) {
            bool blank = true;
            for (std::size_t k = start; k < i; ++k)
                if (text[k] != u' ' && text[k] != u'\t' && text[k] != u'\r' && text[k] != u'\n')
                    blank = false;
            if (!blank) {
                VoStringW piece;
                if (piece.assign(text + start, i - start) != VO_OK ||
                    runConnectionQuery(target, piece.terminated(), 1, nullptr) != VO_OK)
                    return VO_FAIL;
            }
            if (text[i] == 0)
                return VO_OK;
            start = i + 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Extra sessions.

SybTDSClientAPI* SybConnection::takeExtraSession()
{
    uint32_t n = extraSessions.count();
    if (n == 0)
        return nullptr;
    auto* s = static_cast<SybTDSClientAPI*>(extraSessions.at(n - 1));
    extraSessions.setAt(n - 1, nullptr);
    extraSessions.setCount(n - 1);
    return s;
}

SybTDSClientAPI* SybConnection::newExtraSession()
{
    auto* extra = new SybTDSClientAPI(this);
    if (extra == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    if (logIn(extra) != VO_OK) {
        closeSession(extra);
        return nullptr;
    }
    return extra;
}

VoStatus SybConnection::returnExtraSession(SybTDSClientAPI* extra)
{
    if (extra == nullptr)
        return VO_OK;
    if (extraSessions.count() < settings.cursorCacheSize && (extra->state & TDS_STATE_DEAD) == 0) {
        if (usesChainedTransactions() && (runSessionQuery(extra, "commit", 1, nullptr) != VO_OK ||
                                          runSessionQuery(extra, "set chained off", 1, nullptr) != VO_OK))
            return VO_FAIL;
        // A transaction the statement's own text began and did not end (a
        // time-out or a cancel cut the text) goes with the statement: kept,
        // its locks would hold every other session, this connection's too,
        // and the next statement to take the session would run inside it.
        if (!usesChainedTransactions() && rollbackOpenWorkOn(extra) != VO_OK)
            return VO_FAIL;
        if (extraSessions.append(extra) == VO_OK)
            return VO_OK;
        VoErrorList* list = VoErrorList::current();
        if (list != nullptr)
            delete list->takeLast();
    }
    closeSession(extra);
    return VO_OK;
}

void SybConnection::releaseExtraSessions()
{
    for (uint32_t i = 0; i < extraSessions.count(); ++i) {
        closeSession(static_cast<SybTDSClientAPI*>(extraSessions.at(i)));
        extraSessions.setAt(i, nullptr);
    }
    extraSessions.setCount(0);
}

namespace {

// The command's reply is still being read on its session: rows or results
// not yet read outside a cursor, or a row not yet read to its end.
bool commandHoldsWire(const TDSCMDStatement* command)
{
    if (command->rowPending != 0)
        return true;
    return command->replyEnded == 0 && command->lastResultCode != 0 && command->lastResultCode != TDS_END &&
           (command->getCursorStatus() & TDS_CURSOR_OPEN) == 0;
}

// An asynchronous execution under way whose request is out: its reply, not
// yet begun, is the statement's to read at its next poll, and holds the
// wire as much as rows not yet read.
bool asynchronousReplyAwaited(const BaseStatement* statement, const TDSCMDStatement* command)
{
    return (statement->flags.load(std::memory_order_relaxed) & BaseStatement::FLAG_ASYNC) != 0 &&
           command->replyEnded == 0 && command->requestSerial.load(std::memory_order_acquire) != 0;
}

} // namespace

bool SybConnection::otherStatementHasPendingResults(const BaseStatement* statement)
{
    if (g_commandOf == nullptr)
        return false;
    return sybAnyStatementMatches(this, [&](BaseStatement* s) {
        if (s == statement)
            return false;
        // A statement the application closed has no results, though its
        // command may keep a cursor whose close goes with the next request;
        // a reply still on the wire counts whatever the statement's state.
        TDSCMDStatement* command = g_commandOf(s);
        const bool open = s->state == BASE_STMT_EXECUTED || s->state == BASE_STMT_CURSOR_OPEN;
        return command != nullptr && command->getResultStatus() == TDS_ROW && (open || commandHoldsWire(command));
    });
}

bool SybConnection::resultOutlivesTransaction(BaseStatement* statement)
{
    TDSCMDStatement* command = g_commandOf != nullptr ? g_commandOf(statement) : nullptr;
    if (command == nullptr)
        return false;
    if (command->session() != session)
        return true;
    return (command->getCursorStatus() & TDS_CURSOR_OPEN) != 0 && !commandHoldsWire(command);
}

bool SybConnection::refuseEndBesideAwaitedReply()
{
    if (g_commandOf == nullptr || session == nullptr)
        return false;
    const bool awaited = sybAnyStatementMatches(this, [&](BaseStatement* s) {
        TDSCMDStatement* command = g_commandOf(s);
        return command != nullptr && command->session() == session && asynchronousReplyAwaited(s, command);
    });
    if (awaited)
        baseConnPostError(BASE_ERR_SEQUENCE);
    return awaited;
}

// The end of a transaction never waits for an application to read what it
// left unread: a statement's rest of a reply that holds the session (its
// own rows and counts, or what follows a count it stopped at) goes as the
// statement's close takes it. Its state moves as a close moves it, what
// the rest said goes with it, and the statement serves at once. A rest the
// query time-out cuts on the way ends as the close's warning; a link that
// breaks fails the end with its record.
VoStatus SybConnection::readAwayRestsOnSession(bool* rowsDropped)
{
    if (g_commandOf == nullptr || session == nullptr)
        return VO_OK;
    BaseStatement* last = nullptr;
    for (;;) {
        // The holder stays counted in while its rest is read away: the rest
        // is another statement's, read in this connection's call.
        BaseStatement* holder = sybFindStatementCountedIn(this, [&](BaseStatement* s) {
            TDSCMDStatement* command = g_commandOf(s);
            return command != nullptr && command->session() == session && commandHoldsWire(command);
        });
        if (holder == nullptr)
            return VO_OK;
        const VoStatus st = holder == last ? VO_FAIL : readAwayRest(holder, rowsDropped);
        holder->callGate.leave();
        if (st != VO_OK) {
            // A close that left its rest on the wire (a session lost on the
            // way) is not tried again.
            if (holder == last && !threadHasErrors())
                baseConnPostError(BASE_ERR_GENERAL, SYB_MSG_CONNECTION_BUSY);
            return VO_FAIL;
        }
        last = holder;
    }
}

// One statement's rest of a reply read away (readAwayRestsOnSession).
VoStatus SybConnection::readAwayRest(BaseStatement* holder, bool* rowsDropped)
{
    baseAtCallPoint(holder, SYB_POINT_REST_READ_AWAY);
    auto* statement = dynamic_cast<SybStatement*>(holder);
    // A reply a describe ran ahead of the execution goes as at a
    // transaction's begin: the execution runs the text again, and no row
    // the application asked for is lost.
    if (statement != nullptr && statement->holdsDescribedReply(session)) {
        statement->dropDescribedReply();
        return VO_OK;
    }
    if (statement != nullptr)
        statement->restRowsDropped = 0;
    if (holder->closeCursor() != VO_OK)
        return VO_FAIL;
    if (statement != nullptr && statement->restRowsDropped != 0)
        *rowsDropped = true;
    return VO_OK;
}

bool SybConnection::sessionHeldByOther(const BaseStatement* statement, const TDSClientAPI* target)
{
    if (g_commandOf == nullptr || target == nullptr)
        return false;
    return sybAnyStatementMatches(this, [&](BaseStatement* s) {
        if (s == statement)
            return false;
        TDSCMDStatement* command = g_commandOf(s);
        return command != nullptr && command->session() == target &&
               (commandHoldsWire(command) || asynchronousReplyAwaited(s, command));
    });
}

void SybConnection::parkCommand(TDSCMDStatement* command)
{
    if (command == nullptr)
        return;
    // Its statement may go before it.
    command->setOwner(nullptr);
    if (parkedCount < SYB_PARKED_ROOM) {
        parkedCommands[parkedCount++] = command;
        return;
    }
    command->attach(nullptr);
    delete command;
}

void SybConnection::releaseParkedWhenFree()
{
    if (parkedCount == 0 || session == nullptr || (session->state & TDS_STATE_DEAD) != 0 ||
        !session->communication().replyDrained() || session->communication().pushedBackToken() != nullptr ||
        sessionHeldByOther(nullptr, session))
        return;
    // What the closes answer is no record of the call they run in.
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    releaseParkedCommands();
    while (list != nullptr && list->count() > before)
        if (VoError* e = list->takeLast(); e != nullptr && !e->isStatic())
            delete e;
}

// At disconnect: the main session is free again, and each parked command
// closes what it holds there; on a session that is gone it lets go unsent.
void SybConnection::releaseParkedCommands()
{
    for (uint32_t i = 0; i < parkedCount; ++i) {
        TDSCMDStatement* command = parkedCommands[i];
        parkedCommands[i] = nullptr;
        if (session == nullptr || command->session() != session || (session->state & TDS_STATE_DEAD) != 0 ||
            sessionHeldByOther(nullptr, session))
            command->attach(nullptr);
        delete command;
    }
    parkedCount = 0;
}

void SybConnection::detachStatementCommands(SybTDSClientAPI* target)
{
    if (g_commandOf == nullptr || target == nullptr)
        return;
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement) {
        TDSCMDStatement* command = g_commandOf(s);
        if (command != nullptr && command->session() == target) {
            command->reset();
            command->attach(nullptr);
        }
    }
}

bool SybConnection::anyStatementHasPendingResults()
{
    return otherStatementHasPendingResults(nullptr);
}

void SybConnection::closeSession(SybTDSClientAPI* target)
{
    if (target == nullptr)
        return;
    if (!target->ownedByThisProcess()) {
        // A child after fork: the link is the parent's, which goes on using
        // it. Nothing is sent (no LOGOUT, no TLS close); the copy is let go.
        if (VoSock* sock = target->communication().socket())
            sock->detach();
        delete target;
        return;
    }
    // The LOGOUT answer is awaited a few seconds at most: a server that
    // stops answering does not hold the disconnect.
    if (VoSock* sock = target->communication().socket()) {
        if (BaseSocket* holder = target->communication().socketHolder())
            holder->setPhase(BASE_SOCK_PHASE_NONE);
        sock->setReadTimeout(SYB_LOGOUT_WAIT_SECONDS, 0);
    }
    if ((target->state & TDS_STATE_DEAD) != 0)
        target->communication().closeSocket();
    else
        tdsLogout(*target);
    delete target;
}
