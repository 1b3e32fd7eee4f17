// Shared helpers of the command code: exact reads inside one reply, looking
// at the next token, DONE bookkeeping, and the set-up and finishing of rows.
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSControlToken.h"
#include "tds/TDSErrorHandler.h"
#include "vo/VoError.h"

#include <cstdio>

namespace tdscmd {

namespace {

// First body size of a single row read (grown as values arrive).
constexpr uint32_t SINGLE_ROW_START = 4096;

// Keeps reads inside the current reply message for the lifetime of a scope.
class WithinReply {
public:
    explicit WithinReply(TDSCommunication& comm) : m_comm(comm), m_outer(comm.withinItem())
    {
        m_comm.setWithinItem(true);
    }
    ~WithinReply() { m_comm.setWithinItem(m_outer); }
    WithinReply(const WithinReply&) = delete;
    WithinReply& operator=(const WithinReply&) = delete;

private:
    TDSCommunication& m_comm;
    bool m_outer;
};

} // namespace

int enterCommandCall(TDSClientAPI& s, TDSCMDStatement* command)
{
    int rc = s.checkAlive();
    if (rc != 0) {
        s.finishCall();
        return rc;
    }
    if (command == nullptr) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        s.finishCall();
        return TDS_FAIL;
    }
    return 0;
}

void postMalformed(TDSClientAPI& s, uint8_t tokenByte)
{
    s.postProtocolFault(TDS_ERR_MALFORMED_TOKEN)->setNativeError(tokenByte);
}

void postValueTooLong(TDSClientAPI& s, const TDSToken* format, uint32_t index, const TDSColumnShape& shape,
                      uint32_t length)
{
    char label[80];
    tdsFormatColumnLabel(format, index, label, sizeof label);
    char text[160];
    std::snprintf(text, sizeof text, "%s (datatype %u, length %u, at most %u)", label,
                  static_cast<unsigned>(shape.datatype), static_cast<unsigned>(length),
                  static_cast<unsigned>(shape.declaredLength));
    s.postProtocolFault(TDS_ERR_VALUE_TOO_LONG)->setNativeErrorText(text);
}

int readExact(TDSClientAPI& s, TDSCMDStatement* command, uint32_t count, void* destination, uint8_t tokenByte)
{
    if (count == 0)
        return 0;
    TDSCommunication& comm = s.communication();
    uint32_t got = 0;
    int rc = 0;
    if (comm.withinItem()) {
        rc = comm.readBytesInline(TDS_TIMEOUT_DEFAULT, count, destination, &got, command);
    } else {
        WithinReply within(comm);
        rc = comm.readBytesInline(TDS_TIMEOUT_DEFAULT, count, destination, &got, command);
    }
    if (rc != 0)
        return rc < 0 ? rc : -1;
    if (got != count) {
        postMalformed(s, tokenByte);
        return -1;
    }
    return 0;
}

int readReplyToken(TDSClientAPI& s, TDSCMDStatement* command, TDSToken*& token)
{
    // A reply read to its last packet is over: the next message is never
    // waited for from inside a reply (a new reply starts after a send,
    // which discards the old one).
    WithinReply within(s.communication());
    return s.communication().readToken(TDS_TIMEOUT_DEFAULT, token, command);
}

int peekToken(TDSClientAPI& s, TDSCMDStatement* command, uint8_t* byte)
{
    TDSCommunication& comm = s.communication();
    if (TDSToken* waiting = comm.pushedBackToken()) {
        *byte = waiting->tokenByte();
        return 0;
    }
    TDSToken* t = nullptr;
    int rc = readReplyToken(s, command, t);
    if (rc != 0)
        return rc;
    if (t == nullptr)
        return -1;
    *byte = t->tokenByte();
    comm.pushBackToken(t);
    return 0;
}

void dropPushedBack(TDSClientAPI& s)
{
    TDSCommunication& comm = s.communication();
    if (TDSToken* stale = comm.pushedBackToken()) {
        comm.pushBackToken(nullptr);
        stale->release();
    }
}

void skipReply(TDSClientAPI& s, TDSCMDStatement* command)
{
    dropPushedBack(s);
    s.communication().skipToEndOfMessage();
    if (command != nullptr) {
        command->replyEnded = 1;
        command->rowPending = 0;
        command->blockTokenUnread = 0;
    }
}

void applyDone(TDSClientAPI& s, TDSCMDStatement* command, TDSToken* token)
{
    auto* done = static_cast<TDSDoneToken*>(token);
    const uint16_t status = done->status();
    command->doneStatus = status;
    command->doneToken = done->tokenByte();
    if ((status & TDS_DONE_MORE) != 0)
        command->moreSeen = 1;
    if ((status & TDS_DONE_COUNT) != 0)
        command->rowCount = done->rowCount();
    // A failed statement whose server sent no message of its own still
    // fails with a diagnostic; the statement after it starts afresh.
    if ((status & TDS_DONE_ERROR) == 0 || (status & TDS_DONE_ATTN) != 0) {
        command->failureNoted = 0;
    } else {
        if (command->failureNoted == 0)
            s.postError(TDS_ERR_FAILURE_WITHOUT_MESSAGE, 0, nullptr, 0);
        command->failureNoted = 1;
    }
    if ((status & TDS_DONE_ATTN) != 0) {
        // The acknowledgement of the attention: none is outstanding now.
        {
            VoLockGuard guard(s.timeoutLock);
            s.attentionPending = 0;
        }
        s.attentionAcknowledged();
    }
    const bool inProcedure = done->tokenByte() == TDS_TOKEN_DONEINPROC;
    bool ended = false;
    if ((status & TDS_DONE_ATTN) == 0) {
        // The server ended the open transaction with a failed statement: it
        // says so by the transaction state of its completion, or by a
        // failed completion after which no transaction is open any more
        // (a deadlock's victim, an arithmetic error that aborts, a rollback
        // in a procedure). The statement's messages have come before it, so
        // the note of the rollback follows them, before the completion is
        // noted: it belongs to that statement.
        const bool open = (status & TDS_DONE_INXACT) != 0;
        const bool byState = !inProcedure && done->transactionState() == TDS_DONE_TRAN_ABORTED &&
                             (s.transactionOpen != 0 || s.serverTransactionOpen != 0);
        const bool byStatus = (status & TDS_DONE_ERROR) != 0 && !open && s.serverTransactionOpen != 0;
        ended = (byState || byStatus) && s.rollbackUnderWay == 0;
        s.serverTransactionOpen = open ? 1 : 0;
        if (ended) {
            s.postError(TDS_ERR_TRANSACTION_ABORTED, 0, nullptr, 0);
            s.transactionOpen = 0;
            ++s.transactionsEnded;
            s.onTransactionAborted();
        }
    } else {
        // The acknowledgement of an attention tells the transaction state
        // the cut text left, and may be all that came of the text: one it
        // began stays open, and one its own rollback (or commit) ended
        // before the cut is gone, whatever completions the cut left unread.
        s.serverTransactionOpen = (status & TDS_DONE_INXACT) != 0 ? 1 : 0;
    }
    if (command->doneNotes != nullptr && done->tokenByte() == TDS_TOKEN_DONE && (status & TDS_DONE_ATTN) == 0) {
        // A statement's completion: the messages read before it go to the
        // thread's list now, so that their count marks where it ends.
        s.finishCall();
        TDSDoneNotes& notes = *command->doneNotes;
        if (notes.count < notes.capacity) {
            TDSDoneNote& note = notes.notes[notes.count];
            note.status = status;
            note.count = (status & TDS_DONE_COUNT) != 0 ? static_cast<int64_t>(done->rowCount()) : -1;
            const VoErrorList* list = VoErrorList::current();
            note.messages = list != nullptr ? list->count() : 0;
            note.transactionEnded = ended;
        }
        ++notes.count;
    }
    if (inProcedure)
        return;
    command->doneTranState = done->transactionState();
    if ((status & TDS_DONE_MORE) == 0)
        command->replyEnded = 1;
}

bool rowTokenReady(const TDSCMDStatement* command, const TDSDataToken* row, const TDSToken* format)
{
    return command->formatChanged == 0 && row != nullptr && row->hasColumnArrays() &&
           row->columnCount() == tdsFormatColumnCount(format);
}

int finishPendingRow(TDSClientAPI& s, TDSCMDStatement* command)
{
    if (command->rowPending == 0)
        return 0;
    auto* row = tdsAsDataToken(command->rowToken());
    TDSToken* format = command->rowFormatToken();
    if (row == nullptr || format == nullptr) {
        command->rowPending = 0;
        return 0;
    }
    if (row->hasCurrentBufferedRow()) {
        command->rowPending = 0;
        return 0;
    }
    if (!rowTokenReady(command, row, format)) {
        // The row was never fetched: its columns are laid out now.
        if (row->setColumnCount(tdsFormatColumnCount(format)) != 0)
            return TDS_NO_MEMORY;
        row->setStreaming();
    }
    const uint8_t saved = command->currentToken;
    command->currentToken = TDS_TOKEN_ROW;
    int rc = 0;
    for (uint32_t c = 1; c <= row->columnCount() && rc >= 0; ++c) {
        if (!row->isColumnFinished(c))
            rc = s.readColumnValue(command, c, nullptr, UINT32_MAX, nullptr);
    }
    command->currentToken = saved;
    command->rowPending = 0;
    return rc < 0 ? rc : 0;
}

int prepareSingleRow(TDSDataToken* data, const TDSToken* format)
{
    const uint64_t size = tdsFormatRowSize(format);
    if (size == 0)
        return -1;
    // One row of parameters, a message's values or a compute row: the body
    // starts small and grows with what arrives, never past what the format
    // allows, so a format declaring large maximums costs nothing extra.
    const uint64_t limit64 = size + 4 < UINT32_MAX - 64 ? size + 4 : UINT32_MAX - 64;
    const uint32_t limit = static_cast<uint32_t>(limit64);
    const uint32_t first = limit < SINGLE_ROW_START ? limit : SINGLE_ROW_START;
    if (data->setColumnCount(tdsFormatColumnCount(format)) != 0)
        return -2;
    if (data->setBodyLength(first) != 0)
        return -2;
    int rc = data->setupBlock(1, 1);
    data->setGrowLimit(limit);
    return rc;
}

int prepareBlock(TDSDataToken* data, const TDSToken* format, uint32_t rows)
{
    const uint64_t size = tdsFormatRowSize(format);
    if (size == 0)
        return -1;
    data->setGrowLimit(0);
    // The server's formats choose the size: a block holds as many rows as
    // fit the largest body a token may have; a row above that streams.
    const uint64_t fit = TDS_MAX_TOKEN_BODY / (size + 4);
    if (fit == 0)
        return -2;
    if (rows > fit)
        rows = static_cast<uint32_t>(fit);
    const uint64_t total = (size + 4) * rows;
    if (data->setColumnCount(tdsFormatColumnCount(format)) != 0)
        return -2;
    if (data->setBodyLength(static_cast<uint32_t>(total)) != 0)
        return -2;
    return data->setupBlock(rows, 1);
}

int readSingleRow(TDSClientAPI& s, TDSCMDStatement* command, TDSToken* format, TDSDataToken* data,
                  int32_t rowState)
{
    if (format == nullptr || data == nullptr) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    int rc = prepareSingleRow(data, format);
    if (rc == -1) {
        // A format without a row size cannot say where the row ends.
        postMalformed(s, data->tokenByte());
        skipReply(s, command);
        return TDS_FAIL;
    }
    if (rc != 0)
        return rc;
    rc = s.readRowData(format, data, 0, command);
    if (rc != 0) {
        data->setRowState(TDS_ROW_STATE_FAILED);
        return rc;
    }
    data->setRowsInBlock(1);
    data->setRowState(rowState);
    if (data->nextRowInBlock(format) != 1) {
        postMalformed(s, data->tokenByte());
        return TDS_FAIL;
    }
    data->setCurrentRowNumber(0);
    return 0;
}

} // namespace tdscmd
