// The results loop: reads the reply to a sent command token by token, files
// each token into the command or acts on it, and stops at a row, at a result
// that is not a row, at the end of the reply or at an error.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDynamicToken.h"
#include "tds/TDSErrorHandler.h"
#include "tds/token/TDSInfoToken.h"
#include "tds/token/TDSNameToken.h"

using namespace tdscmd;

namespace {

// The state of one call of the loop.
struct Pass {
    int mode = 0;
    uint8_t previous = 0;        // byte of the token read in the previous pass
    bool dynamicSeen = false;
    bool cursorInfoSeen = false;
    bool messageSeen = false;
    bool firstReturnValue = true;
};

bool isParamFormat(uint8_t b)
{
    return b == TDS_TOKEN_PARAMFMT || b == TDS_TOKEN_PARAMFMT2;
}

// The previous results already reached the end of the reply.
bool resultsEnded(const TDSCMDStatement* c)
{
    if (c->replyEnded != 0 && c->rowPending == 0) {
        // Rows still buffered in a block are the caller's to fetch.
        const TDSDataToken* data = c->getDataToken(0);
        if (c->currentToken != TDS_TOKEN_ROW || data == nullptr || !data->hasBufferedRows())
            return true;
    }
    if (c->getResultStatus() == TDS_END)
        return true;
    if (c->doneStatus == TDS_DONE_COUNT)
        return true;
    // An error completion ends the reply only when nothing follows it.
    return (c->doneToken == TDS_TOKEN_DONE || c->doneToken == TDS_TOKEN_DONEPROC) &&
           (c->doneStatus & TDS_DONE_ERROR) != 0 && (c->doneStatus & TDS_DONE_MORE) == 0;
}

// Stores the loop's token in a slot: the slot counts a reference of its
// own and the token is marked held.
template <typename Setter>
void file(TDSToken* t, Setter set)
{
    t->addRef();
    t->setHeld(1);
    set(t);
}

} // namespace

// ---------------------------------------------------------------------------

namespace {

class ResultsLoop {
public:
    ResultsLoop(TDSClientAPI& s, TDSCMDStatement* c, int mode) : m_s(s), m_c(c) { m_pass.mode = mode; }
    int run();

private:
    int step();
    int dispatch(TDSToken* t, bool reused);
    int serverMessage(TDSToken* t);
    int message(TDSToken* t);
    int returnValues(TDSToken* t);
    int params(TDSToken* t, bool reused);
    int done(TDSToken* t);
    void sessionEnded();
    int doneInProc(TDSToken* t);
    int failover();
    int fail(uint8_t b);

    TDSClientAPI& m_s;
    TDSCMDStatement* m_c;
    Pass m_pass;
};

int ResultsLoop::fail(uint8_t b)
{
    postMalformed(m_s, b);
    skipReply(m_s, m_c);
    return TDS_FAIL;
}

int ResultsLoop::run()
{
    int result = 0;
    while (result == 0)
        result = step();
    return result;
}

int ResultsLoop::step()
{
    TDSToken* passed = nullptr;
    if (m_pass.mode == TDS_RESULTS_REUSE_ROW)
        passed = m_c->rowToken();
    else if (m_pass.mode == TDS_RESULTS_REUSE_PARAMS)
        passed = m_c->receivedParamsToken();
    if (passed != nullptr && tdsAsDataToken(passed) == nullptr)
        passed = nullptr;
    if (m_pass.previous == TDS_TOKEN_DONEINPROC) {
        // Messages, compute results and parameters after a procedure's
        // statement are results of their own.
        uint8_t next = 0;
        int rc = peekToken(m_s, m_c, &next);
        if (rc != 0) {
            skipReply(m_s, m_c);
            return rc < 0 ? rc : TDS_FAIL;
        }
        if (next == TDS_TOKEN_MSG || next == TDS_TOKEN_ALTNAME || next == TDS_TOKEN_PARAMS)
            return TDS_MORE_RESULTS;
    }
    TDSToken* t = passed;
    int rc = readReplyToken(m_s, m_c, t);
    if (rc != 0 || t == nullptr) {
        if (passed != nullptr)
            m_c->formatChanged = 1; // the row token may have been read over
        skipReply(m_s, m_c);
        return rc == TDS_NO_MEMORY ? rc : TDS_FAIL;
    }
    const bool reused = t == passed;
    const uint8_t b = t->tokenByte();
    int result = dispatch(t, reused);
    if (!reused)
        t->release();
    else if (result < 0)
        m_c->formatChanged = 1; // the row token was read as something else
    m_pass.previous = b;
    return result;
}

int ResultsLoop::dispatch(TDSToken* t, bool reused)
{
    const uint8_t b = t->tokenByte();
    TDSCMDStatement* c = m_c;
    switch (b) {
    case TDS_TOKEN_PARAMFMT:
    case TDS_TOKEN_PARAMFMT2:
        file(t, [c](TDSToken* x) { c->setParamFormatToken(x); });
        c->paramFormatReceived = 1;
        c->formatChanged = 1;
        c->currentToken = b;
        return 0;
    case TDS_TOKEN_COLFMT:
        c->setGroupFormatToken(nullptr);
        static_cast<TDSDataFmtToken*>(t)->linkColumnNames(static_cast<TDSCOLNameToken*>(c->colNameToken()));
        file(t, [c](TDSToken* x) { c->setRowFormatToken(x); });
        c->formatChanged = 1;
        c->currentToken = b;
        return 0;
    case TDS_TOKEN_ROWFMT:
    case TDS_TOKEN_ROWFMT2:
        c->setGroupFormatToken(nullptr);
        file(t, [c](TDSToken* x) { c->setRowFormatToken(x); });
        c->formatChanged = 1;
        c->lastResultToken = c->currentToken = b;
        return 0;
    case TDS_TOKEN_COLNAME:
        file(t, [c](TDSToken* x) { c->setColNameToken(x); });
        return 0;
    case TDS_TOKEN_TABNAME:
        file(t, [c](TDSToken* x) { c->setTabNameToken(x); });
        return 0;
    case TDS_TOKEN_COLINFO:
        return 0;
    case TDS_TOKEN_CONTROL:
    case TDS_TOKEN_ALTCONTROL: // display formats of compute columns share the slot
        file(t, [c](TDSToken* x) { c->setControlToken(x); });
        return 0;
    case TDS_TOKEN_ORDERBY:
    case TDS_TOKEN_ORDERBY2:
        file(t, [c, b](TDSToken* x) { c->setOrderByToken(x, b == TDS_TOKEN_ORDERBY2); });
        return 0;
    case TDS_TOKEN_OPTIONCMD:
        file(t, [c](TDSToken* x) { c->setOptionCmdToken(x); });
        return 0;
    case TDS_TOKEN_CURINFO:
        file(t, [c](TDSToken* x) { c->setCursorInfoToken(x); });
        if (!c->noteHeldCursor()) {
            // The server named another open cursor of the session: this
            // cursor's rows would be that one's.
            m_s.postProtocolFault(TDS_ERR_CURSOR_ID_TAKEN)->setNativeError(static_cast<int32_t>(c->getCursorId()));
            c->setCursorInfoToken(nullptr);
            return TDS_FAIL;
        }
        c->lastResultToken = TDS_TOKEN_CURINFO;
        m_pass.cursorInfoSeen = true;
        return 0;
    case TDS_TOKEN_DYNAMIC:
        file(t, [c](TDSToken* x) { c->setDynamicAnswerToken(x); });
        m_pass.dynamicSeen = true;
        return 0;
    case TDS_TOKEN_DYNAMIC2:
        file(t, [c](TDSToken* x) { c->setDynamicToken(x); });
        m_pass.dynamicSeen = true;
        return 0;
    case TDS_TOKEN_ALTNAME:
        t->addRef();
        if (c->computes().add(t) == nullptr) {
            skipReply(m_s, c);
            return TDS_NO_MEMORY;
        }
        return 0;
    case TDS_TOKEN_ALTFMT:
        t->addRef();
        if (c->attachAltFmt(t) != 0)
            return fail(b); // no TDS_TOKEN_ALTNAME announced this compute id
        if (TDSToken* rows = c->rowFormatToken(); rows != nullptr && c->groupFormatToken() != rows) {
            rows->addRef();
            c->setGroupFormatToken(rows);
        }
        c->formatChanged = 1;
        return 0;
    case TDS_TOKEN_ALTROW: {
        const uint16_t id = t->computeId();
        t->addRef();
        if (c->attachAltRow(t) != 0)
            return fail(b);
        c->currentComputeId = id;
        c->lastResultToken = c->currentToken = b;
        int rc = m_s.readComputeRow(c, id);
        return rc < 0 ? rc : TDS_ROW;
    }
    case TDS_TOKEN_ROW:
        // The rows of a group after a compute row: the caller may have
        // dropped the row format with the compute row's result.
        if (c->currentToken == TDS_TOKEN_ALTROW && c->rowFormatToken() == nullptr) {
            TDSToken* rows = c->groupFormatToken();
            if (rows == nullptr)
                return fail(b);
            rows->addRef();
            c->setRowFormatToken(rows);
            c->formatChanged = 1;
        }
        // A row is laid out by its format: without one (or with one of no
        // columns) its bytes cannot be read, and dropping it would lose it
        // silently.
        if (c->rowFormatToken() == nullptr || tdsFormatColumnCount(c->rowFormatToken()) == 0)
            return fail(b);
        if (!reused)
            t->addRef();
        t->setHeld(1);
        c->setRowToken(t, reused ? 1 : 0);
        c->lastResultToken = c->currentToken = b;
        c->rowPending = 1;
        return TDS_ROW;
    case TDS_TOKEN_PARAMS:
        return params(t, reused);
    case TDS_TOKEN_RETURNSTATUS:
        file(t, [c](TDSToken* x) { c->setReturnStatusToken(x); });
        c->hasReturnStatus = 1;
        c->lastResultToken = b;
        return TDS_MORE_RESULTS;
    case TDS_TOKEN_RETURNVALUE:
        return returnValues(t);
    case TDS_TOKEN_MSG:
        return message(t);
    case TDS_TOKEN_ERROR:
    case TDS_TOKEN_INFO:
    case TDS_TOKEN_EED:
        return serverMessage(t);
    case TDS_TOKEN_ENVCHANGE: {
        int rc = m_s.handleEnvChange(t);
        if (rc < 0) {
            skipReply(m_s, c);
            return rc;
        }
        return 0;
    }
    case TDS_TOKEN_DONE:
    case TDS_TOKEN_DONEPROC:
        return done(t);
    case TDS_TOKEN_DONEINPROC:
        return doneInProc(t);
    default:
        return fail(b);
    }
}

int ResultsLoop::serverMessage(TDSToken* t)
{
    auto* eed = static_cast<TDSEEDToken*>(t);
    const int32_t number = eed->messageNumber();
    if (number == TDS_MSG_DATABASE_CHANGED || number == TDS_MSG_LANGUAGE_CHANGED)
        return 0;
    m_s.postError(TDS_ERR_SERVER_MESSAGE, 0, t, 0);
    m_c->failureNoted = 1;
    t->addRef();
    m_c->setMessageToken(t);
    m_pass.messageSeen = true;
    return number == 0 ? TDS_FAIL : 0;
}

int ResultsLoop::message(TDSToken* t)
{
    auto* msg = static_cast<TDSMSGToken*>(t);
    t->addRef();
    m_c->setMsgToken(t);
    m_c->lastResultToken = m_c->currentToken = TDS_TOKEN_MSG;
    if (msg->status() == 0)
        return TDS_MORE_RESULTS;
    // The parameter format and values that belong to the message.
    for (;;) {
        uint8_t next = 0;
        int rc = peekToken(m_s, m_c, &next);
        if (rc != 0) {
            skipReply(m_s, m_c);
            return TDS_FAIL;
        }
        if (!isParamFormat(next) && next != TDS_TOKEN_PARAMS)
            return TDS_MORE_RESULTS;
        TDSToken* p = nullptr;
        rc = readReplyToken(m_s, m_c, p);
        if (rc != 0 || p == nullptr) {
            skipReply(m_s, m_c);
            return TDS_FAIL;
        }
        if (isParamFormat(next)) {
            msg->setParamFormat(p);
            continue;
        }
        auto* data = tdsAsDataToken(p);
        msg->setParamData(p);
        rc = readSingleRow(m_s, m_c, msg->paramFormat(), data, TDS_ROW_STATE_RESULT);
        if (rc != 0) {
            if (rc == TDS_FAIL && !m_c->replyEnded)
                skipReply(m_s, m_c);
            return rc;
        }
    }
}

int ResultsLoop::returnValues(TDSToken* t)
{
    if (m_pass.firstReturnValue) {
        m_pass.firstReturnValue = false;
        m_c->returnValues().clear();
        m_c->hasReturnValues = 1;
        m_c->lastResultToken = TDS_TOKEN_RETURNVALUE;
    }
    t->addRef();
    if (m_c->returnValues().append(t) != 0) {
        skipReply(m_s, m_c);
        return TDS_NO_MEMORY;
    }
    for (;;) {
        uint8_t next = 0;
        int rc = peekToken(m_s, m_c, &next);
        if (rc != 0) {
            skipReply(m_s, m_c);
            return TDS_FAIL;
        }
        if (next != TDS_TOKEN_RETURNVALUE)
            return TDS_MORE_RESULTS;
        TDSToken* v = nullptr;
        rc = readReplyToken(m_s, m_c, v);
        if (rc != 0 || v == nullptr) {
            skipReply(m_s, m_c);
            return TDS_FAIL;
        }
        if (m_c->returnValues().append(v) != 0) {
            skipReply(m_s, m_c);
            return TDS_NO_MEMORY;
        }
        m_pass.previous = TDS_TOKEN_RETURNVALUE;
    }
}

int ResultsLoop::params(TDSToken* t, bool reused)
{
    TDSCMDStatement* c = m_c;
    if (!reused)
        t->addRef();
    t->setHeld(1);
    c->setReceivedParamsToken(t, reused ? 1 : 0);
    c->lastResultToken = c->currentToken = TDS_TOKEN_PARAMS;
    // The parameter format received before the values describes them.
    if (c->paramFormatReceived != 0) {
        TDSToken* format = c->paramFormatToken();
        format->addRef();
        c->setReceivedParamFormatToken(format);
        c->setParamFormatToken(nullptr);
        c->paramFormatReceived = 0;
    }
    if (c->receivedParamFormatToken() == nullptr)
        return fail(TDS_TOKEN_PARAMS);
    int rc = m_s.readParamsRow(c);
    if (rc < 0)
        return rc;
    if (m_pass.messageSeen)
        return TDS_FAIL;
    if (c->hasReturnStatus != 0) {
        c->paramsAfterReturnStatus = 1;
        return TDS_MORE_RESULTS;
    }
    return 0;
}

int ResultsLoop::failover()
{
    // The server ended the connection: log in again with the same login
    // texts (a full reset would free them and the login could not be made).
    // Nothing more of this reply is read: the old connection goes whole.
    m_c->replyEnded = 1;
    m_c->rowPending = 0;
    m_s.resetConnection();
    if (m_s.initialize() != 0 || m_s.tdsConnect(1, 0) != 0)
        m_s.state |= TDS_STATE_DEAD;
    return TDS_FAILOVER;
}

// The server ended the session (5702): the command that met it reports the
// dead session beside the server's message, so that its caller sees a link
// failure and not the message alone.
void ResultsLoop::sessionEnded()
{
    if ((m_s.state & TDS_STATE_DEAD) == 0)
        m_s.postError(TDS_ERR_DEAD_SESSION, 0, nullptr, 0);
    m_s.state |= TDS_STATE_DEAD;
}

int ResultsLoop::done(TDSToken* t)
{
    TDSCMDStatement* c = m_c;
    applyDone(m_s, c, t);
    const uint16_t status = c->doneStatus;
    const bool failoverOn = m_s.failoverAddresses().count() != 0;
    const bool connectionEnded = c->getLastMessageNumber() == TDS_MSG_CONNECTION_ENDED;
    if ((status & TDS_DONE_ERROR) != 0) {
        if (connectionEnded) {
            if (failoverOn)
                return failover();
            sessionEnded();
        }
        c->setRowFormatToken(nullptr);
        return TDS_FAIL;
    }
    if (status == 0) {
        if (connectionEnded) {
            if (failoverOn)
                return failover();
            sessionEnded();
            return TDS_FAIL;
        }
        c->markCurrentRowState(TDS_ROW_STATE_END);
        return TDS_END;
    }
    if (status == TDS_DONE_COUNT) {
        m_s.state &= ~TDS_STATE_RESULTS_PENDING;
        c->markCurrentRowState(TDS_ROW_STATE_END);
        const uint8_t cur = c->currentToken;
        // The count closes a row result; standing alone it is a result of
        // its own, and the next call answers the end.
        return cur == TDS_TOKEN_ROWFMT || cur == TDS_TOKEN_ROWFMT2 || cur == TDS_TOKEN_ROW || cur == 0 ? TDS_END : TDS_MORE_RESULTS;
    }
    if ((status & TDS_DONE_MORE) != 0) {
        if (m_pass.cursorInfoSeen) {
            uint8_t next = 0;
            if (peekToken(m_s, c, &next) != 0) {
                skipReply(m_s, c);
                return TDS_FAIL;
            }
            if (next != TDS_TOKEN_DONE) {
                c->doneStatus = 0;
                m_pass.cursorInfoSeen = false;
                return 0;
            }
        }
        // Each statement's completion is a boundary of its own, after a
        // message too: a print's or a warning's statement followed by a
        // count or a failure must not swallow them (the caller skips the
        // boundaries that carry no result).
        if ((status & DONE_PROC) != 0 && c->lastResultToken == 0)
            return 0;
        // Rows read one by one (a long column's) end here as a block's do:
        // the next call starts a new result and does not read this one's
        // row token as current.
        if (c->currentToken == TDS_TOKEN_ROW)
            c->markCurrentRowState(TDS_ROW_STATE_RESULT);
        return TDS_MORE_RESULTS;
    }
    if ((status & TDS_DONE_ATTN) != 0) {
        // The acknowledgement of the time-out worker's attention ends the
        // request with the time-out error; that of a cancel ends it quietly.
        bool expired = false;
        {
            VoLockGuard guard(m_s.timeoutLock);
            expired = m_s.timedOut != 0;
            m_s.timedOut = 0;
        }
        // The acknowledgement ends the reply. A cursor left open stays open:
        // a close sent from here would be a request inside this reply, whose
        // own reply (and an attention meeting it) this loop would then read
        // as the rest of this one; the statement's close closes it.
        c->replyEnded = 1;
        c->rowPending = 0;
        if (expired) {
            tdsPostTimeoutError();
            return TDS_FAIL;
        }
        return TDS_MORE_RESULTS;
    }
    c->markCurrentRowState(TDS_ROW_STATE_END);
    return TDS_END;
}

int ResultsLoop::doneInProc(TDSToken* t)
{
    TDSCMDStatement* c = m_c;
    applyDone(m_s, c, t);
    const uint16_t status = c->doneStatus;
    const uint8_t prev = m_pass.previous;
    if ((status & TDS_DONE_COUNT) != 0) {
        const int64_t count = c->rowCount;
        if (c->countPerStatement != 0 && (status & TDS_DONE_MORE) != 0 && (m_pass.dynamicSeen || count >= 0))
            return TDS_MORE_RESULTS;
        if (m_pass.dynamicSeen || c->getDynamicToken() != nullptr)
            return TDS_MORE_RESULTS;
        if (prev == TDS_TOKEN_CONTROL || prev == TDS_TOKEN_ROWFMT || prev == TDS_TOKEN_ROWFMT2)
            return TDS_MORE_RESULTS;
    }
    if ((status & TDS_DONE_ERROR) != 0)
        return TDS_FAIL;
    if (prev == TDS_TOKEN_CONTROL || prev == TDS_TOKEN_ROWFMT || prev == TDS_TOKEN_ROWFMT2 || prev == TDS_TOKEN_ORDERBY || prev == TDS_TOKEN_ORDERBY2)
        return TDS_MORE_RESULTS;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------

int TDSClientAPI::tdsResults(TDSCMDStatement* command, int resultsMode)
{
    int rc = checkAlive();
    if (rc != 0) {
        finishCall();
        return rc;
    }
    if (command != nullptr && command->state == TDS_CMD_FAILED && command->replyEnded != 0 &&
        command->rowPending == 0 && m_comm.pushedBackToken() == nullptr) {
        // A call that failed on the way (a time-out cut the rows) and whose
        // reply was then read to its end (the attention's acknowledgement):
        // nothing of it is left, and no failure is left to report.
        finishCall();
        return TDS_END;
    }
    if (command == nullptr || command->state == TDS_CMD_FAILED) {
        if (command == nullptr)
            postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    state |= TDS_STATE_RESULTS_PENDING;
    // Rows the caller did not read are dropped: the reply goes on behind
    // them.
    TDSDataToken* data = command->getDataToken(0);
    if (command->currentToken == TDS_TOKEN_ROW && data != nullptr && data->hasBufferedRows())
        data->skipToLastBufferedRow(command->rowFormatToken());
    // A reply that a later request superseded is over: nothing of it is
    // read from the wire, which holds another reply now.
    const int cut = tdsReplyCut(*this, command);
    if (cut != 0 || (command->replyEnded != 0 && command->rowPending == 0 && !tdsCommandOwnsWire(*this, command))) {
        rc = cut != 0 ? cut : TDS_END;
        if (cut == 0) {
            command->currentToken = 0;
            command->lastResultToken = 0;
        }
        command->lastResultCode = rc;
        state &= ~TDS_STATE_RESULTS_PENDING;
        finishCall();
        return rc;
    }
    // A full block of this reply's rows ends with the next row's token read:
    // the rows still on the wire are read and dropped as well, so that the
    // loop starts at the token behind them. (A send clears the last result
    // token and code, so a block left from an earlier reply never counts.)
    while (command->currentToken == TDS_TOKEN_ROW && command->lastResultToken == TDS_TOKEN_ROW &&
           command->lastResultCode != 0 && command->formatChanged == 0 && data != nullptr && data->isBlock() &&
           command->state != TDS_CMD_FAILED && !data->hasBufferedRows() &&
           data->blockEndState() == TDS_ROW_STATE_ROW && command->rowFormatToken() != nullptr) {
        if (command->blockTokenUnread != 0) {
            rc = tdscmd::readTokenAfterBlock(*this, command, false);
            if (rc < 0)
                break;
            if (rc != TDS_ROW) {
                data->setRowState(rc);
                break;
            }
        }
        data->prepareReread();
        rc = readRowBlock(command, command->rowFormatToken(), data);
        if (rc < 0)
            break;
        data->skipToLastBufferedRow(command->rowFormatToken());
    }
    if (rc >= 0)
        rc = finishPendingRow(*this, command);
    if (rc < 0) {
        command->state = TDS_CMD_FAILED;
    } else if (command->lastResultCode != 0 && resultsEnded(command)) {
        command->currentToken = 0;
        command->lastResultToken = 0;
        rc = TDS_END;
    } else {
        if (command->getResultStatus() == TDS_MORE_RESULTS)
            command->prepareForResults();
        ResultsLoop loop(*this, command, resultsMode);
        rc = loop.run();
    }
    rc = tdsAcknowledgeAfterReply(*this, command, rc);
    command->lastResultCode = rc;
    if (rc == TDS_END || rc == TDS_FAIL)
        state &= ~TDS_STATE_RESULTS_PENDING;
    finishCall();
    return rc;
}

int TDSClientAPI::readParamsRow(TDSCMDStatement* command)
{
    auto* data = tdsAsDataToken(command != nullptr ? command->receivedParamsToken() : nullptr);
    TDSToken* format = command != nullptr ? command->receivedParamFormatToken() : nullptr;
    if (data == nullptr || format == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    int rc = readSingleRow(*this, command, format, data, TDS_ROW_STATE_RESULT);
    if (rc != 0) {
        if (rc == TDS_FAIL && command->replyEnded == 0)
            skipReply(*this, command);
        return rc;
    }
    return TDS_MORE_RESULTS;
}

int TDSClientAPI::readComputeRow(TDSCMDStatement* command, uint16_t computeId)
{
    TDSComputeContainer* c = command != nullptr ? command->findComputeContainer(computeId) : nullptr;
    auto* data = tdsAsDataToken(c != nullptr ? c->altRowToken() : nullptr);
    TDSToken* format = c != nullptr ? c->altFmtToken() : nullptr;
    if (data == nullptr || format == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    int rc = prepareSingleRow(data, format);
    if (rc == -1) {
        postMalformed(*this, TDS_TOKEN_ALTROW);
        skipReply(*this, command);
        return TDS_FAIL;
    }
    if (rc != 0)
        return rc;
    rc = readRowBlock(command, format, data);
    if (rc < 0)
        return rc;
    data->setCurrentRowNumber(0);
    // The compute row is fetched separately from the rows around it.
    command->rowsFetched--;
    return rc;
}
