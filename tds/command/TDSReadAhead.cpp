// Read-ahead of a forward-only cursor: the next fetch goes out as soon as a
// whole fetch answer has been read into the command's block, so that the
// server prepares the next rows while the application takes these. The
// session carries one request at a time: the fetch sent ahead is carried by
// a second command of the cursor's own (same cursor, its own reply state),
// and its answer is read into that command before any other request goes
// out, then taken over by the cursor when its block is used up.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/TDSErrorHandler.h"
#include "vo/net/VoSock.h"

#include <algorithm>

namespace tdscmd {

namespace {

enum : int32_t { AHEAD_NONE = 0, AHEAD_SENT = 1, AHEAD_READ = 2 };

// A growing fetch count stops at this many rows, and at as many rows of the
// format's largest size as this many bytes hold: the block that reads an
// answer whole (the one another request may have to read it into) stays
// small, far below the largest block.
constexpr int32_t GROWN_FETCH_ROWS = 1000;
constexpr uint64_t GROWN_FETCH_BYTES = 256u * 1024u;

// The cursor's block holds a whole fetch answer that ended the reply, and
// nothing else of the session is under way: the next fetch may go now.
bool mayReadAhead(TDSClientAPI& s, TDSCMDStatement* c)
{
    if (c->aheadState != AHEAD_NONE || s.readAheadOwner != nullptr || s.asyncCall != nullptr)
        return false;
    if (c->getFetchMode() != TDS_FETCH_CURSOR || c->rowLimit > 0 || c->state == TDS_CMD_FAILED)
        return false;
    if (c->currentToken != TDS_TOKEN_ROW || c->replyEnded == 0 || c->rowPending != 0 ||
        (c->doneStatus & (TDS_DONE_ERROR | TDS_DONE_ATTN | TDS_DONE_MORE)) != 0)
        return false;
    if ((c->getCursorStatus() & TDS_CURSOR_OPEN) == 0)
        return false;
    const TDSDataToken* row = c->rowData();
    const TDSToken* format = c->rowFormatToken();
    // A short answer is the cursor's last: nothing follows to read ahead.
    if (row == nullptr || format == nullptr || !row->isBlock() || row->blockEndState() != TDS_END ||
        row->rowsInBlock() != static_cast<uint32_t>(c->readAheadRows) || tdsFormatHasTextColumns(format))
        return false;
    // The wire is free: every reply before it has been read whole.
    if ((s.state & TDS_STATE_DEAD) != 0 || !s.communication().replyDrained() ||
        s.communication().pushedBackToken() != nullptr)
        return false;
    VoLockGuard guard(s.timeoutLock);
    return s.attentionPending == 0;
}

// The read of an answer sent ahead for another command's request, ended by
// that command's deadline: the fetch read gets its attention as a time-out
// would send it, and the rest of its answer is read up to the
// acknowledgement (the session is lost when none comes).
int endExpiredCollect(TDSClientAPI& s, TDSCMDStatement* ahead)
{
    {
        VoLockGuard guard(s.timeoutLock);
        if (s.attentionPending == 0 && s.communication().sendAttention() == 0)
            s.markAttentionSent();
        s.timedOut = 1;
    }
    const int drained = tdsReadPendingAcknowledgement(s);
    ahead->replyEnded = 1;
    ahead->rowPending = 0;
    tdsPostTimeoutError();
    return drained == 0 ? TDS_CANCELLED : TDS_FAIL;
}

// How a read for another command's request ended.
struct WaitedRead {
    int rc;
    bool cancelled; // the waiter was cancelled meanwhile
    bool expired;   // the read failed at the waiter's deadline
};

// Runs read as part of waiter's call (null: no waiter): its deadline bounds
// the read, and a cancel of it from another thread sends the attention for
// the request read here.
template <typename Read>
WaitedRead readForWaiter(TDSClientAPI& s, TDSCMDStatement* waiter, Read read)
{
    TDSCommunication& comm = s.communication();
    uint64_t deadline = 0;
    if (waiter != nullptr) {
        VoLockGuard guard(s.timeoutLock);
        s.wireWaiter = waiter;
        s.waitCancelled = 0;
        deadline = s.attentionPending != 0 ? 0 : waiter->queryDeadlineMs();
    }
    comm.setDrainDeadline(deadline);
    const int rc = read();
    comm.setDrainDeadline(0);
    WaitedRead done{rc, false, false};
    if (waiter != nullptr) {
        VoLockGuard guard(s.timeoutLock);
        s.wireWaiter = nullptr;
        done.cancelled = s.waitCancelled != 0;
        s.waitCancelled = 0;
    }
    done.expired = rc < 0 && deadline != 0 && (s.state & TDS_STATE_DEAD) == 0 && baseSocketClockMs() >= deadline;
    return done;
}

// Reads the answer of the owner's fetch sent ahead into its read-ahead
// command. Forced (for another request), an answer that does not end with
// its rows cannot be held apart: the rest is dropped and the cursor's fetch
// that meets it fails. The read for another command's request (waiter) is
// part of that command's call: its deadline bounds it and its cancel from
// another thread ends it (the attention then goes for the fetch read here,
// and the waiter's request is not sent: TDS_CANCELLED).
int collect(TDSClientAPI& s, bool forced, TDSCMDStatement* waiter = nullptr)
{
    TDSCMDStatement* owner = s.readAheadOwner;
    if (owner == nullptr)
        return 0;
    s.readAheadOwner = nullptr;
    TDSCMDStatement* ahead = owner->aheadCommand;
    owner->aheadState = AHEAD_READ;
    owner->aheadCut = 0;
    if (ahead == nullptr || (s.state & TDS_STATE_DEAD) != 0) {
        owner->aheadResult = TDS_FAIL;
        return TDS_FAIL;
    }
    const WaitedRead read = readForWaiter(s, waiter, [&] { return readSentFetchAnswer(s, ahead); });
    int rc = read.rc;
    const bool waiterCancelled = read.cancelled;
    if (read.expired) {
        rc = endExpiredCollect(s, ahead);
        owner->aheadResult = TDS_CANCELLED;
        return rc;
    }
    if (forced && rc >= 0 && ahead->replyEnded == 0) {
        skipReply(s, ahead);
        owner->aheadCut = 1;
        rc = TDS_FAIL;
    }
    owner->aheadResult = rc;
    if (waiterCancelled)
        return TDS_CANCELLED;
    return rc < 0 && rc != TDS_CANCELLED ? TDS_FAIL : 0;
}

// Empties the read-ahead command: it lets go of the cursor it shares first,
// so that its reset closes nothing on the server, and its tokens go back to
// the pools of the session, which may not outlive the cursor's command.
void releaseAhead(TDSCMDStatement* ahead)
{
    if (ahead == nullptr)
        return;
    ahead->setCursorInfoToken(nullptr);
    ahead->reset();
}

// The cursor's read-ahead command, made on first use and set up to read
// the cursor's rows in blocks of rows; null when memory ran out.
TDSCMDStatement* aheadFor(TDSClientAPI& s, TDSCMDStatement* c, int32_t rows)
{
    TDSCMDStatement* ahead = c->aheadCommand;
    if (ahead == nullptr) {
        ahead = new TDSCMDStatement();
        if (ahead == nullptr)
            return nullptr;
        c->aheadCommand = ahead;
    }
    ahead->attach(&s);
    ahead->setOwner(c->owner());
    ahead->fetchMode = TDS_FETCH_CURSOR;
    ahead->rowsPerBlock = rows;
    ahead->readAheadRows = 0;
    ahead->rowLimit = 0;
    ahead->state = TDS_CMD_READY;
    ahead->clearOutgoing();
    // The same cursor (its id in the cursor answer) and the format its rows
    // are read with, until the answer brings its own.
    TDSToken* info = c->cursorInfoToken();
    info->addRef();
    ahead->setCursorInfoToken(info);
    TDSToken* format = c->rowFormatToken();
    format->addRef();
    ahead->setRowFormatToken(format);
    return ahead;
}

// The rest of the open fetch answer of the session's noted cursor, read into
// the cursor's read-ahead command before waiter's request goes, so that the
// cursor's next fetches hand its rows out. The read is waiter's wait, as for
// an answer sent ahead: its deadline or its cancel ends it (the attention
// goes for the cursor's fetch, whose next fetch then fails).
int collectRest(TDSClientAPI& s, TDSCMDStatement* waiter)
{
    TDSCMDStatement* c = s.openFetchAnswer;
    s.openFetchAnswer = nullptr;
    c->answerNoted = 0;
    if (c == waiter || c->replyEnded != 0 || c->aheadState != AHEAD_NONE || !tdsCommandOwnsWire(s, c) ||
        (s.state & TDS_STATE_DEAD) != 0 || c->cursorInfoToken() == nullptr)
        return 0;
    const TDSDataToken* row = c->rowData();
    if (row == nullptr || c->rowFormatToken() == nullptr || !row->isBlock() || row->blockEndState() != TDS_ROW)
        return 0;
    {
        // A cancelled fetch is read to its acknowledgement and dropped.
        VoLockGuard guard(s.timeoutLock);
        if (s.attentionPending != 0)
            return 0;
    }
    // What the answer may still bring: the fetch count less this block.
    const int32_t left = std::max<int32_t>(1, c->fetchAnswerRows - static_cast<int32_t>(row->rowsInBlock()));
    TDSCMDStatement* ahead = aheadFor(s, c, left);
    if (ahead == nullptr)
        return 0;
    // The read-ahead command carries the cursor's reply from here on.
    ahead->requestSerial.store(c->requestSerial.load(std::memory_order_acquire), std::memory_order_release);
    ahead->replyEnded = 0;
    ahead->replyCut = 0;
    ahead->doneStatus = 0;
    c->replyEnded = 1;
    c->aheadState = AHEAD_READ;
    c->aheadCut = 0;
    // The read is the waiter's call, bounded by its deadline alone: no
    // statement's own time-out watches it (the cursor's is not running).
    ahead->setOwner(nullptr);
    const WaitedRead read = readForWaiter(s, waiter, [&] { return readFetchAnswerRest(s, ahead, left); });
    ahead->setOwner(c->owner());
    if (read.expired) {
        c->aheadResult = TDS_CANCELLED;
        return endExpiredCollect(s, ahead);
    }
    // More than a block holds (rows too wide for one): the rest is read
    // away under the request's own wait, and the cursor's fetch that meets
    // the cut after the rows read fails.
    c->aheadResult = read.rc;
    if (read.cancelled)
        return TDS_CANCELLED;
    return read.rc < 0 && read.rc != TDS_CANCELLED ? TDS_FAIL : 0;
}

// The rows the cursor's next fetch asks for: its count so far, doubled up
// to the bound when it may grow. A count the bound does not reach (the
// application's own) stays as it is.
int32_t nextFetchRows(const TDSCMDStatement* c, const TDSToken* format)
{
    const int32_t rows = c->readAheadRows;
    if (c->growFetchRows == 0 || rows >= GROWN_FETCH_ROWS)
        return rows;
    const uint64_t byBytes = GROWN_FETCH_BYTES / (tdsFormatRowSize(format) + 4);
    const int32_t bound = static_cast<int32_t>(std::min<uint64_t>(GROWN_FETCH_ROWS, byBytes));
    return bound > rows ? std::min(bound, 2 * rows) : rows;
}

// Queues the CURINFO that sets the cursor's rows per fetch before the
// fetch sent ahead, so that both go in one request. False when no token
// could be had: the count then stays.
bool queueFetchRows(TDSClientAPI& s, TDSCMDStatement* c, TDSCMDStatement* ahead, int32_t rows)
{
    TDSToken* token = s.communication().createToken(TDS_CLASS_CURINFO, TDS_TOKEN_CURINFO);
    if (token == nullptr)
        return false;
    token->addRef();
    const bool filled = static_cast<TDSCURInfoToken*>(token)->setInfo(c->getCursorId(), nullptr, 0,
                                                                       TDS_CURINFO_SET_ROWS, TDS_CURINFO_ROW_COUNT,
                                                                       rows) == 0;
    if (filled)
        ahead->appendToken(token);
    token->release();
    return filled;
}

} // namespace

void noteOpenAnswer(TDSClientAPI& s, TDSCMDStatement* c)
{
    if (c->getFetchMode() != TDS_FETCH_CURSOR || c->replyEnded != 0 || s.readAheadOwner != nullptr)
        return;
    const TDSDataToken* row = c->rowData();
    if (row != nullptr && row->isBlock() && row->blockEndState() == TDS_ROW && tdsCommandOwnsWire(s, c)) {
        if (s.openFetchAnswer != nullptr)
            s.openFetchAnswer->answerNoted = 0;
        s.openFetchAnswer = c;
        c->answerNoted = 1;
    }
}

void forgetOpenAnswer(TDSCMDStatement* command)
{
    // Only a command once noted is looked for: the session of another (a
    // read-ahead command's, say) may be gone already.
    if (command->answerNoted == 0)
        return;
    command->answerNoted = 0;
    TDSClientAPI* s = command->session();
    if (s != nullptr && s->openFetchAnswer == command)
        s->openFetchAnswer = nullptr;
}

void sendReadAhead(TDSClientAPI& s, TDSCMDStatement* c)
{
    if (!mayReadAhead(s, c))
        return;
    int32_t rows = nextFetchRows(c, c->rowFormatToken());
    TDSCMDStatement* ahead = aheadFor(s, c, rows);
    if (ahead == nullptr)
        return;
    TDSToken* token = s.communication().createToken(TDS_CLASS_CURFETCH, TDS_TOKEN_CURFETCH);
    if (token == nullptr)
        return;
    token->addRef();
    if (static_cast<TDSCURFetchToken*>(token)->setFetch(c->getCursorId(), nullptr, 0, TDS_FETCH_NEXT, 0) != 0) {
        token->release();
        return;
    }
    if (rows != c->readAheadRows && !queueFetchRows(s, c, ahead, rows)) {
        rows = c->readAheadRows;
        ahead->rowsPerBlock = rows;
    }
    ahead->appendToken(token);
    token->release();
    // The larger count holds from this request on, whatever becomes of its
    // answer: the cursor's blocks and the bound on what an answer may still
    // bring never fall below what the server sends.
    c->readAheadRows = rows;
    c->fetchAnswerRows = rows;
    if (rows > c->rowsPerBlock)
        c->rowsPerBlock = rows;
    const int rc = s.sendCommand(ahead);
    if (rc < 0) {
        // The session failed under the send: the fetch that would take the
        // answer reports it.
        ahead->clearOutgoing();
        c->aheadState = AHEAD_READ;
        c->aheadResult = TDS_FAIL;
        c->aheadCut = 0;
        return;
    }
    // The cursor's statement cancels the fetch sent ahead: its number is the
    // command's own now.
    c->requestSerial.store(ahead->requestSerial.load(std::memory_order_acquire), std::memory_order_release);
    c->aheadState = AHEAD_SENT;
    s.readAheadOwner = c;
}

int takeReadAhead(TDSClientAPI& s, TDSCMDStatement* c)
{
    if (c->aheadState == AHEAD_SENT) {
        if (s.readAheadOwner == c) {
            collect(s, false);
        } else {
            c->aheadState = AHEAD_NONE;
            return 0;
        }
    }
    if (c->aheadState != AHEAD_READ || c->aheadCommand == nullptr) {
        c->aheadState = AHEAD_NONE;
        return 0;
    }
    c->aheadState = AHEAD_NONE;
    int rc = c->aheadResult;
    if (c->aheadCut != 0) {
        c->aheadCut = 0;
        s.postError(TDS_ERR_UNEXPECTED_FETCH, 0, nullptr, 0);
        rc = TDS_FAIL;
    }
    // A fetch sent ahead on a session that has gone since fails the fetch
    // that takes it: the loss is this call's to report (the send's own error
    // went to the call that sent it ahead), never a silent end of the rows.
    if (rc == TDS_FAIL && (s.state & TDS_STATE_DEAD) != 0)
        s.postError(TDS_ERR_DEAD_SESSION, 0, nullptr, 0);
    c->adoptReply(*c->aheadCommand);
    // An answer whose read failed (a time-out cut it) and whose rest was
    // read up to the attention's acknowledgement meanwhile has nothing left
    // on the wire: the cursor's next fetches say its rows are lost to the
    // time-out rather than fail without a word.
    if (rc < 0 && c->replyEnded == 0 && (s.state & TDS_STATE_DEAD) == 0 && s.communication().replyDrained() &&
        s.communication().pushedBackToken() == nullptr) {
        VoLockGuard guard(s.timeoutLock);
        if (s.attentionPending == 0) {
            c->replyEnded = 1;
            c->rowPending = 0;
            c->aheadLost = 1;
        }
    }
    return rc;
}

int readAheadBeforeRequest(TDSClientAPI& s, TDSCMDStatement* command)
{
    TDSCMDStatement* owner = s.readAheadOwner;
    int rc = 0;
    if (owner != nullptr && owner->aheadCommand != command)
        rc = collect(s, true, command != owner ? command : nullptr);
    if (rc == 0 && s.openFetchAnswer != nullptr)
        rc = collectRest(s, command);
    // A request of the cursor itself (its close, a new execution) makes what
    // was read ahead for it stale.
    if (command != nullptr && command->aheadState != AHEAD_NONE) {
        command->aheadState = AHEAD_NONE;
        command->aheadCut = 0;
        releaseAhead(command->aheadCommand);
    }
    return rc;
}

void dropReadAhead(TDSCMDStatement* command)
{
    TDSClientAPI* s = command->session();
    if (s != nullptr && s->readAheadOwner == command)
        collect(*s, true);
    command->aheadState = AHEAD_NONE;
    command->aheadCut = 0;
    releaseAhead(command->aheadCommand);
}

void forgetReadAhead(TDSClientAPI& s)
{
    s.deferredCloseId = 0;
    // A new link's or a lost one's cursors are none of the old ones: their
    // names may come again.
    s.orphanCursorCount = 0;
    if (TDSCMDStatement* noted = s.openFetchAnswer) {
        noted->answerNoted = 0;
        s.openFetchAnswer = nullptr;
    }
    if (TDSCMDStatement* owner = s.readAheadOwner) {
        s.readAheadOwner = nullptr;
        owner->aheadState = AHEAD_NONE;
    }
}

} // namespace tdscmd

bool TDSClientAPI::tdsFetchNeedsRequest(const TDSCMDStatement* c, uint32_t rows) const
{
    using namespace tdscmd;
    // A fetch sent ahead is this cursor's request on the wire: its answer
    // is read before anything else goes.
    if (c->aheadState == AHEAD_SENT)
        return false;
    // The rows that came with the open already ended the cursor.
    if (c->heldFetchResult == TDS_END)
        return false;
    // A cursor opened without its first fetch: that fetch is a request
    // whatever the command still holds of an earlier cursor's block (its
    // rows are none of this cursor's), as the fetch itself sends it.
    const int32_t mode = c->getFetchMode();
    if (c->heldFetchResult == 0 && c->formatChanged != 0 &&
        (c->currentToken == TDS_TOKEN_ROWFMT || c->currentToken == TDS_TOKEN_ROWFMT2) &&
        (mode == TDS_FETCH_CURSOR || mode == TDS_FETCH_SCROLL))
        return true;
    uint32_t atHand = c->heldFetchResult == TDS_ROW ? 1 : 0;
    const TDSDataToken* block = c->rowData();
    if (block != nullptr && block->isBlock())
        atHand += block->bufferedRowsLeft();
    if (c->aheadState == AHEAD_READ) {
        // An answer read ahead that failed, was cut or brought no rows ends
        // the fetches where it is taken, without a request.
        const TDSCMDStatement* ahead = c->aheadCommand;
        if (ahead == nullptr || c->aheadResult != TDS_ROW || c->aheadCut != 0)
            return false;
        const TDSDataToken* answer = ahead->rowData();
        atHand += answer != nullptr && answer->isBlock() ? answer->rowsInBlock() : 0;
    }
    if (atHand >= rows)
        return false;
    return !(c->rowLimit > 0 && c->rowsFetched + static_cast<int64_t>(atHand) >= c->rowLimit);
}
