// Rows: reading a row or a block of rows into a data token, fetch (in-line
// rows, streamed or buffered, and server cursors), skipping rows, and the
// sending of prepared bulk rows as BULK packets.
#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/token/TDSControlToken.h"
#include "tds/token/TDSCursorToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"
#include "tds/token/TDSInfoToken.h"
#include "vo/file/VoBlkTmpFile.h"
#include "vo/net/VoSock.h"

#include <algorithm>
#include <cstring>

using namespace tdscmd;

namespace {

// Fetch type of a cursor fetch that continues where the last one ended:
// NEXT, as 0 is no fetch type on the wire.
constexpr uint8_t FETCH_CONTINUE = TDS_FETCH_NEXT;
constexpr uint32_t BULK_HEADER = 8;
// The most bytes of a block that holds a cursor's whole fetch answer.
constexpr uint64_t READ_AHEAD_BLOCK_BYTES = 4u * 1024u * 1024u;

// Reads count bytes of the row into the body.
int readInto(TDSClientAPI& s, TDSCMDStatement* c, TDSDataToken* data, uint32_t count, uint8_t** at)
{
    uint8_t* p = data->reserveBytes(count);
    if (p == nullptr) {
        // More bytes than the format's row size allows.
        postMalformed(s, data->tokenByte());
        return TDS_FAIL;
    }
    if (at != nullptr)
        *at = p;
    return readExact(s, c, count, p, data->tokenByte());
}

// A value's length checked against the format's maximum; a longer one is
// a fault that names the column.
int checkLength(TDSClientAPI& s, uint32_t length, const TDSColumnShape& shape, const TDSToken* format,
                uint32_t index)
{
    if (length > shape.declaredLength) {
        postValueTooLong(s, format, index, shape, length);
        return TDS_FAIL;
    }
    return 0;
}

// Column index (from 0) of the format read into the body.
int readColumnInto(TDSClientAPI& s, TDSCMDStatement* c, TDSDataToken* data, const TDSColumnShape& shape,
                   const TDSToken* format, uint32_t index)
{
    uint8_t* p = nullptr;
    if (shape.prefix == 0)
        return readInto(s, c, data, shape.fixedSize, nullptr);
    uint32_t length = 0;
    if (shape.textPointer) {
        int rc = readInto(s, c, data, 1, &p);
        if (rc != 0 || *p == 0)
            return rc;
        if (*p > TDS_TEXT_POINTER_MAX) {
            postMalformed(s, data->tokenByte());
            return TDS_FAIL;
        }
        rc = readInto(s, c, data, *p + TDS_TIMESTAMP_SIZE, nullptr);
        if (rc == 0)
            rc = readInto(s, c, data, 4, &p);
        if (rc != 0)
            return rc;
        length = tdsGetInt4(p);
    } else {
        int rc = readInto(s, c, data, static_cast<uint32_t>(shape.prefix), &p);
        if (rc != 0)
            return rc;
        length = shape.prefix == 1 ? *p : tdsGetInt4(p);
    }
    if (checkLength(s, length, shape, format, index) != 0)
        return TDS_FAIL;
    return readInto(s, c, data, length, nullptr);
}

// The common case of a row read into a block: the whole row is in the
// current packet. Its columns are walked once in place (their starts kept
// for get-data) and the row is copied into the body in one piece. True when
// done; false with nothing consumed or changed otherwise (the general reader
// then reads it, and posts what is wrong with it).
bool readRowInPacket(TDSClientAPI& s, const TDSShapeTable* table, const TDSToken* format, TDSDataToken* data,
                     uint32_t slot)
{
    uint32_t* starts = data->startsToRecord(slot);
    if (starts == nullptr || data->columnCount() != table->count)
        return false;
    TDSCommunication& comm = s.communication();
    uint32_t available = 0;
    const uint8_t* p = comm.packetBytes(&available);
    if (p == nullptr)
        return false;
    const uint32_t at = walkRowInPlace(p, available, TDSRowWalk(table), starts, data->nextRowDataOffset());
    if ((at == 0 && table->count != 0) || !data->appendWalkedRow(slot, format, p, at))
        return false;
    comm.consumePacketBytes(at);
    return true;
}

// The values of columns from, from + 1, ... that lie whole in the current
// packet and have a one-byte length (within the declared length) or a fixed
// size, copied into the body in one piece with their starts recorded:
// answers how many (0: column from is not such a value), UINT32_MAX when
// the body has no room.
uint32_t copyWholeRun(TDSCommunication& comm, const TDSShapeTable* table, TDSDataToken* data, uint32_t from,
                      uint32_t* starts, uint32_t* values)
{
    uint32_t available = 0;
    const uint8_t* p = comm.packetBytes(&available);
    if (p == nullptr)
        return 0;
    const uint32_t base = data->fill();
    const TDSShapeTable::Entry* const entries = table->entries;
    uint32_t at = 0;
    uint32_t j = from;
    for (; j < table->count; ++j) {
        const TDSShapeTable::Entry& e = entries[j];
        uint32_t header = 0;
        uint32_t n = 0;
        if (e.walk == TDS_WALK_PREFIX1) {
            if (at >= available || p[at] > e.shape.declaredLength)
                break;
            header = 1;
            n = p[at];
        } else if (e.walk == TDS_WALK_FIXED) {
            n = e.shape.fixedSize;
        } else {
            break;
        }
        if (header + n > available - at)
            break;
        starts[j] = base + at;
        values[j] = base + at + header;
        at += header + n;
    }
    if (j == from)
        return 0;
    uint8_t* q = data->reserveBytes(at);
    if (q == nullptr)
        return UINT32_MAX;
    std::memcpy(q, p, at);
    comm.consumePacketBytes(at);
    return j - from;
}

// A row of a block that does not lie whole in the current packet (it runs
// on into the next one): read column by column into the slot as
// readRowData reads it, each value that lies whole in the packet copied in
// one piece, and its starts recorded as readRowInPacket records them, so
// that handing it out need not walk it again. 0, or the failure posted; 1,
// with nothing read, for a row this reader does not take (a text or image
// column, no table for the starts): readRowData reads it then.
int readRowAcrossPackets(TDSClientAPI& s, TDSCMDStatement* c, const TDSShapeTable* table, const TDSToken* format,
                         TDSDataToken* data, uint32_t slot)
{
    uint32_t* starts = data->startsToRecord(slot);
    const uint32_t count = table->count;
    if (starts == nullptr || data->columnCount() != count)
        return 1;
    for (uint32_t i = 0; table->hasText && i < count; ++i)
        if (table->entries[i].shape.textPointer)
            return 1;
    if (data->beginRow(slot) != 0) {
        postMalformed(s, data->tokenByte());
        return TDS_FAIL;
    }
    TDSCommunication& comm = s.communication();
    uint32_t* values = starts + count + 1;
    for (uint32_t i = 0; i < count; ++i) {
        // The run of values from column i that lie whole in the packet, of
        // the commonest layouts (a one-byte length, a fixed size), walked
        // and copied in one piece: a wide row pays for its packet ends, not
        // for a read of each value.
        if (const uint32_t run = copyWholeRun(comm, table, data, i, starts, values); run != 0) {
            if (run == UINT32_MAX) {
                postMalformed(s, data->tokenByte());
                return TDS_FAIL;
            }
            i += run - 1;
            continue;
        }
        const TDSColumnShape& shape = table->entries[i].shape;
        const uint32_t at = data->fill();
        uint32_t available = 0;
        const uint8_t* p = comm.packetBytes(&available);
        uint32_t header = 0;
        uint32_t total = 0;
        if (p != nullptr && valueExtent(p, available, shape, &header, &total) == 1) {
            uint8_t* q = data->reserveBytes(header + total);
            if (q == nullptr) {
                postMalformed(s, data->tokenByte());
                return TDS_FAIL;
            }
            copyValue(q, p, header + total);
            comm.consumePacketBytes(header + total);
        } else if (p != nullptr && available != 0 && table->entries[i].walk != TDS_WALK_OTHER &&
                   (table->entries[i].walk == TDS_WALK_FIXED || p[0] <= shape.declaredLength)) {
            // The value starts here and runs on into the next packet: its
            // length byte and the bytes here are copied, the rest read in
            // one read (not a read of the length byte first).
            header = table->entries[i].walk == TDS_WALK_PREFIX1 ? 1u : 0u;
            total = header != 0 ? p[0] : shape.fixedSize;
            uint8_t* q = data->reserveBytes(header + total);
            if (q == nullptr) {
                postMalformed(s, data->tokenByte());
                return TDS_FAIL;
            }
            // valueExtent found the value not whole here (a fixed size past
            // its declared length aside): the bytes here, then the rest.
            const uint32_t here = available < header + total ? available : header + total;
            std::memcpy(q, p, here);
            comm.consumePacketBytes(here);
            if (here < header + total) {
                const int rc = readExact(s, c, header + total - here, q + here, data->tokenByte());
                if (rc != 0)
                    return rc;
            }
        } else {
            const int rc = readColumnInto(s, c, data, shape, format, i);
            if (rc != 0)
                return rc;
            header = static_cast<uint32_t>(shape.prefix);
        }
        starts[i] = at;
        values[i] = at + header;
    }
    starts[count] = data->fill();
    data->markRowWalked(slot, format);
    return 0;
}

// The rows of a block that lie whole in the current packet, each followed
// there by the next row's token byte, walked and appended in one pass (see
// appendWalkedRun): answers how many; the row after them goes by row.
uint32_t readRowRunInPacket(TDSCommunication& comm, const TDSShapeTable* table, const TDSToken* format,
                            TDSDataToken* data, uint32_t slot)
{
    const uint32_t count = table->count;
    if (count == 0 || data->columnCount() != count || table->hasText)
        return 0;
    uint32_t available = 0;
    const uint8_t* p = comm.packetBytes(&available);
    if (p == nullptr)
        return 0;
    const TDSRowWalk w(table);
    auto walk = [w](const uint8_t* row, uint32_t room, uint32_t* starts, uint32_t base) -> uint32_t {
        return walkRowInPlace(row, room, w, starts, base);
    };
    uint32_t used = 0;
    const uint32_t rows = data->appendWalkedRun(slot, format, p, available, TDS_TOKEN_ROW, &used, walk);
    comm.consumePacketBytes(used);
    return rows;
}

bool isCursorMode(int32_t mode)
{
    return mode == TDS_FETCH_CURSOR || mode == TDS_FETCH_SCROLL;
}

} // namespace

int tdscmd::readTokenAfterBlock(TDSClientAPI& s, TDSCMDStatement* command, bool compute)
{
    command->blockTokenUnread = 0;
    // A reply that ended meanwhile (read up to an attention's
    // acknowledgement, or read apart) holds nothing more for the block.
    if (command->replyEnded != 0)
        return TDS_END;
    for (;;) {
        TDSToken* next = nullptr;
        const int rc = readReplyToken(s, command, next);
        if (rc != 0 || next == nullptr) {
            command->state = TDS_CMD_FAILED;
            command->lastResultCode = TDS_FAIL;
            skipReply(s, command);
            return TDS_FAIL;
        }
        const uint8_t b = next->tokenByte();
        if (b == TDS_TOKEN_ROW && !compute) {
            next->release(); // its row is read into the block
            return TDS_ROW;
        }
        // The completion of a statement inside a procedure or a dynamic
        // statement (a trigger's select) closes the rows as well: its count
        // is theirs, not a result of its own. A failed one is the results
        // loop's to read.
        if (b == TDS_TOKEN_DONEINPROC &&
            (static_cast<TDSDoneToken*>(next)->status() & (TDS_DONE_ATTN | TDS_DONE_ERROR)) == 0) {
            applyDone(s, command, next);
            next->release();
            return TDS_MORE_RESULTS;
        }
        if ((b == TDS_TOKEN_DONE || b == TDS_TOKEN_DONEPROC) &&
            (static_cast<TDSDoneToken*>(next)->status() & TDS_DONE_ATTN) == 0) {
            applyDone(s, command, next);
            next->release();
            if ((command->doneStatus & TDS_DONE_MORE) != 0)
                return TDS_MORE_RESULTS;
            s.state &= ~TDS_STATE_RESULTS_PENDING;
            return TDS_END;
        }
        if (b == TDS_TOKEN_EED && static_cast<TDSEEDToken*>(next)->messageNumber() == TDS_MSG_ROW_MESSAGE_DROPPED) {
            next->release();
            continue;
        }
        // Anything else ends the block and is the results loop's to read:
        // an attention's acknowledgement among them, which cut the rows
        // short (a cancel, or a time-out and its error), never the plain
        // end of the rows.
        s.communication().pushBackToken(next);
        return TDS_MORE_RESULTS;
    }
}

// ---------------------------------------------------------------------------
// Rows into the body

int TDSClientAPI::readRowData(TDSToken* format, TDSDataToken* data, uint32_t slot, TDSCMDStatement* command)
{
    if (format == nullptr || data == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    if (data->beginRow(slot) != 0) {
        postMalformed(*this, data->tokenByte());
        return TDS_FAIL;
    }
    uint32_t count = 0;
    uint32_t stride = 0;
    const TDSColumnShape* shapes = tdsFormatShapes(format, &count, &stride);
    if (shapes == nullptr)
        count = tdsFormatColumnCount(format);
    for (uint32_t i = 0; i < count; ++i) {
        TDSColumnShape shape;
        if (shapes != nullptr) {
            shape = *reinterpret_cast<const TDSColumnShape*>(reinterpret_cast<const uint8_t*>(shapes) + i * stride);
        } else if (!tdsFormatColumnShape(format, i, &shape)) {
            postMalformed(*this, data->tokenByte());
            return TDS_FAIL;
        }
        int rc = readColumnInto(*this, command, data, shape, format, i);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int TDSClientAPI::readRowBlock(TDSCMDStatement* command, TDSToken* format, TDSDataToken* data)
{
    const bool params = data->tokenByte() == TDS_TOKEN_PARAMS;
    const bool compute = data->tokenByte() == TDS_TOKEN_ALTROW;
    uint32_t n = 0;
    int result = 0;
    const TDSShapeTable* table = readyShapes(format);
    // Runs of rows in one pass, as the loop below would read them one by
    // one (every row of a run followed by another in the packet); from the
    // second row on, so that a result of one row is not walked twice.
    const bool runs = table != nullptr && !params && !compute && m_comm.pushedBackToken() == nullptr;
    for (;;) {
        if (runs && n != 0) {
            if (const uint32_t rows = readRowRunInPacket(m_comm, table, format, data, n); rows != 0) {
                n += rows;
                data->setRowsInBlock(n);
                command->rowPending = 0;
            }
        }
        int rc = 1;
        if (table != nullptr)
            rc = readRowInPacket(*this, table, format, data, n) ? 0
                                                                : readRowAcrossPackets(*this, command, table, format, data, n);
        if (rc == 1)
            rc = readRowData(format, data, n, command);
        if (rc != 0) {
            command->state = TDS_CMD_FAILED;
            command->lastResultCode = rc;
            data->setRowState(TDS_ROW_STATE_FAILED);
            return rc;
        }
        ++n;
        data->setRowsInBlock(n);
        command->rowPending = 0;
        uint32_t available = 0;
        const uint8_t* ahead = m_comm.packetBytes(&available);
        if (params) {
            result = TDS_MORE_RESULTS;
        } else if (!compute && ahead != nullptr && available != 0 && ahead[0] == TDS_TOKEN_ROW &&
                   m_comm.pushedBackToken() == nullptr) {
            // Another row, its byte in the current packet: read into this
            // block without a token of its own.
            m_comm.consumePacketBytes(1);
            result = TDS_ROW;
        } else if (!compute && available == 0 && m_comm.pushedBackToken() == nullptr &&
                   command->getFetchMode() == TDS_FETCH_INLINE &&
                   (m_comm.currentPacketStatus() & TDS_STATUS_EOM) == 0 && !m_comm.replyBytesWaiting()) {
            // The row is whole and nothing of the next token has come in:
            // the block ends here, so that the rows that have arrived are
            // handed out now rather than held until more of them come. The
            // next token is read when the rows are asked for again.
            command->blockTokenUnread = 1;
            result = TDS_ROW;
        } else {
            result = tdscmd::readTokenAfterBlock(*this, command, compute);
            if (result == TDS_FAIL) {
                data->setRowState(TDS_ROW_STATE_FAILED);
                return TDS_FAIL;
            }
        }
        data->setRowState(result);
        if (data->isBlockFull() || result != TDS_ROW || command->blockTokenUnread != 0)
            break;
    }
    command->rowsFetched++;
    if (data->nextRowInBlock(format) != 1) {
        command->state = TDS_CMD_FAILED;
        postMalformed(*this, data->tokenByte());
        return TDS_FAIL;
    }
    return TDS_ROW;
}

// ---------------------------------------------------------------------------
// Fetch

namespace {

class Fetch {
public:
    Fetch(TDSClientAPI& s, TDSCMDStatement* c) : m_s(s), m_c(c), m_mode(c->getFetchMode()) {}
    int run(int32_t offset, int32_t rowNumber);
    int readSentReply();
    int readAnswerRest(uint32_t rows);

private:
    int rowResult(int32_t offset, int32_t rowNumber);
    int readRow(int32_t rowNumber);
    int setUpRows(TDSDataToken* row, TDSToken* format, int32_t status);
    int nextBlock(TDSDataToken* row, TDSToken* format, int32_t rowNumber);
    int nextStreamedRow(int32_t rowNumber);
    int cursorFetch(uint8_t type, int32_t rowNumber, int resultsMode)
    {
        return m_s.tdsCursorFetch(m_c, nullptr, 0,
                                  {.fetchType = type, .rowNumber = rowNumber, .resultsMode = resultsMode});
    }

    TDSClientAPI& m_s;
    TDSCMDStatement* m_c;
    int32_t m_mode;
};

int Fetch::run(int32_t offset, int32_t rowNumber)
{
    TDSCMDStatement* c = m_c;
    auto* row = tdsAsDataToken(c->rowToken());
    if (c->lastResultToken == 0 && row != nullptr && !row->isBlock() && c->currentToken != TDS_TOKEN_ROWFMT &&
        c->currentToken != TDS_TOKEN_ROWFMT2 && (c->getCursorStatus() & TDS_CURSOR_OPEN) == 0)
        return TDS_END;
    switch (c->currentToken) {
    case TDS_TOKEN_ROWFMT:
    case TDS_TOKEN_ROWFMT2: {
        // A cursor was opened and nothing fetched yet.
        if (c->formatChanged == 0 || !isCursorMode(m_mode))
            return TDS_END;
        int rc = cursorFetch(m_mode == TDS_FETCH_CURSOR ? TDS_FETCH_NEXT : TDS_FETCH_FIRST, 0, TDS_RESULTS_FRESH);
        if (rc != TDS_ROW)
            return rc;
        return readRow(rowNumber);
    }
    case TDS_TOKEN_ROW:
        return rowResult(offset, rowNumber);
    case TDS_TOKEN_MSG:
    case TDS_TOKEN_ALTROW:
    case TDS_TOKEN_PARAMS: {
        TDSDataToken* data = c->getDataToken(0);
        if (data != nullptr && data->currentRowNumber() != data->rowsInBlock()) {
            data->setCurrentRowNumber(data->currentRowNumber() + 1);
            c->rowsFetched++;
            return TDS_ROW;
        }
        return c->getResultStatus();
    }
    default:
        if (c->lastResultToken == 0 || c->lastResultToken == TDS_TOKEN_ROWFMT2 ||
            c->lastResultToken == TDS_TOKEN_CURINFO || c->lastResultToken == TDS_TOKEN_ROWFMT)
            return TDS_END;
        if (c->lastResultToken == TDS_TOKEN_RETURNSTATUS || c->lastResultToken == TDS_TOKEN_RETURNVALUE)
            return c->getResultStatus();
        m_s.postError(TDS_ERR_UNEXPECTED_FETCH, 0, nullptr, 0);
        m_s.tdsCancel(c);
        return TDS_FAIL;
    }
}

// The answer of a cursor fetch already sent, read as cursorFetch and the
// block read after it would read it (the same loop as executing it).
int Fetch::readSentReply()
{
    TDSCMDStatement* c = m_c;
    int rc = 0;
    for (;;) {
        rc = m_s.tdsResults(c, TDS_RESULTS_REUSE_ROW);
        if (rc != TDS_MORE_RESULTS)
            break;
        if (c->lastResultToken == 0 && (c->doneStatus & TDS_DONE_ATTN) != 0) {
            rc = TDS_CANCELLED;
            break;
        }
    }
    if (rc != TDS_ROW) {
        c->formatChanged = 1;
        return rc;
    }
    auto* row = tdsAsDataToken(c->rowToken());
    TDSToken* format = c->rowFormatToken();
    if (row == nullptr || format == nullptr) {
        m_s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    c->formatChanged = 1;
    return setUpRows(row, format, TDS_ROW);
}

// The rest of a cursor's fetch answer, read apart for another request: the
// command carries the cursor's reply from the row whose columns are next on
// the wire, and its block is laid out for what the answer may still bring.
int Fetch::readAnswerRest(uint32_t rows)
{
    TDSCMDStatement* c = m_c;
    TDSToken* format = c->rowFormatToken();
    TDSToken* token = m_s.communication().createToken(TDS_CLASS_ROW, TDS_TOKEN_ROW);
    if (format == nullptr || token == nullptr) {
        m_s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    token->addRef();
    token->setHeld(1);
    c->setRowToken(token, 0);
    c->rowsPerBlock = static_cast<int32_t>(rows);
    c->currentToken = c->lastResultToken = TDS_TOKEN_ROW;
    c->lastResultCode = TDS_ROW;
    c->rowPending = 1;
    c->formatChanged = 1;
    return setUpRows(c->rowData(), format, TDS_ROW);
}

int Fetch::rowResult(int32_t offset, int32_t rowNumber)
{
    TDSCMDStatement* c = m_c;
    if (offset > 0) {
        if (m_mode == TDS_FETCH_SCROLL) {
            int rc = c->formatChanged != 0 ? cursorFetch(TDS_FETCH_ABSOLUTE, offset + 1, TDS_RESULTS_FRESH)
                                           : cursorFetch(TDS_FETCH_RELATIVE, offset, TDS_RESULTS_REUSE_ROW);
            if (rc < 0 || rc == TDS_END || rc == TDS_MORE_RESULTS)
                return rc;
        } else {
            int rc = m_s.tdsSkipRows(c, offset);
            if (rc == TDS_END || rc < 0)
                return rc;
        }
    } else if (offset < 0) {
        if (m_mode != TDS_FETCH_SCROLL)
            return TDS_END;
        int rc = cursorFetch(TDS_FETCH_RELATIVE, offset, TDS_RESULTS_FRESH);
        if (rc < 0 || rc == TDS_END || rc == TDS_MORE_RESULTS)
            return rc;
    }
    if (rowNumber != 0 && m_mode == TDS_FETCH_SCROLL && c->formatChanged != 0) {
        int rc = cursorFetch(TDS_FETCH_ABSOLUTE, rowNumber, TDS_RESULTS_FRESH);
        if (rc < 0) {
            m_s.tdsCancel(c);
            return rc;
        }
    }
    return readRow(rowNumber);
}

int Fetch::readRow(int32_t rowNumber)
{
    TDSCMDStatement* c = m_c;
    auto* row = tdsAsDataToken(c->rowToken());
    TDSToken* format = c->rowFormatToken();
    if (row == nullptr || format == nullptr) {
        m_s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    const int32_t status = c->getResultStatus();
    if (!rowTokenReady(c, row, format))
        return setUpRows(row, format, status);
    if (row->isBlock())
        return nextBlock(row, format, rowNumber);
    return nextStreamedRow(rowNumber);
}

// The first fetch of a result: the row token is laid out for the format and
// either reads a block of rows or leaves the row on the wire.
int Fetch::setUpRows(TDSDataToken* row, TDSToken* format, int32_t status)
{
    TDSCMDStatement* c = m_c;
    if (c->rowPending == 0) {
        // No row of this result is on the wire any more: its rows ended.
        return c->lastResultCode == TDS_MORE_RESULTS ? TDS_MORE_RESULTS : TDS_END;
    }
    if (row->setColumnCount(tdsFormatColumnCount(format)) != 0)
        return TDS_NO_MEMORY;
    int rc = status;
    bool streaming = true;
    int32_t perBlock = c->getRowsPerBlock();
    if (perBlock > 0) {
        if (tdsFormatRowSize(format) == 0) {
            postMalformed(m_s, TDS_TOKEN_ROW);
            skipReply(m_s, c);
            return TDS_FAIL;
        }
        if (tdsFormatHasTextColumns(format) || m_mode == TDS_FETCH_SCROLL) {
            perBlock = 1;
            c->rowsPerBlock = 1;
        } else if (c->readAheadRows > 0 && perBlock > m_s.rowsPerBlock) {
            // A block that holds a whole fetch answer of a cursor read
            // ahead stays within a bound: wider rows fetch on demand.
            const uint64_t size = static_cast<uint64_t>(tdsFormatRowSize(format)) + 4;
            if (size * static_cast<uint64_t>(perBlock) > READ_AHEAD_BLOCK_BYTES)
                perBlock = std::max<int32_t>(m_s.rowsPerBlock, static_cast<int32_t>(READ_AHEAD_BLOCK_BYTES / size));
        }
        // A cursor's row with text or image columns is read whole into a
        // body that grows with its values, so that nothing of the fetch
        // answer is left on the wire between fetches for another
        // statement's request to cut.
        int prepared = perBlock == 1 && m_mode == TDS_FETCH_CURSOR && c->wholeLongRows != 0 &&
                               tdsFormatHasTextColumns(format)
                           ? prepareSingleRow(row, format)
                           : prepareBlock(row, format, static_cast<uint32_t>(perBlock));
        if (prepared == 0) {
            streaming = false;
            rc = m_s.readRowBlock(c, format, row);
        } else if (prepared == TDS_NO_MEMORY) {
            // Too large for one allocation: the rows are read from the wire.
            c->rowsPerBlock = 0;
        }
    }
    if (streaming)
        row->setStreaming();
    row->setCurrentRowNumber(row->currentRowNumber() + 1);
    c->formatChanged = 0;
    if (streaming && rc == TDS_ROW)
        c->rowsFetched++;
    return rc;
}

int Fetch::nextBlock(TDSDataToken* row, TDSToken* format, int32_t rowNumber)
{
    TDSCMDStatement* c = m_c;
    if (row->hasBufferedRows()) {
        if (row->nextRowInBlock(format) != 1) {
            c->state = TDS_CMD_FAILED;
            postMalformed(m_s, TDS_TOKEN_ROW);
            return TDS_FAIL;
        }
        c->rowsFetched++;
        row->setCurrentRowNumber(row->currentRowNumber() + 1);
        return TDS_ROW;
    }
    int32_t end = row->blockEndState();
    if (end == TDS_MORE_RESULTS && c->lastResultCode == TDS_END)
        end = TDS_END;
    if (end != TDS_ROW) {
        // The block ended the rows of this result.
        int rc = end;
        if (m_mode == TDS_FETCH_CURSOR && end == TDS_END) {
            if (c->rowLimit > 0 && c->rowsFetched >= c->rowLimit) {
                c->formatChanged = 1;
                return TDS_END;
            }
            if (c->aheadState != 0) {
                // The next fetch went out when this block came in: its
                // answer, read into a block of its own, is taken over.
                rc = takeReadAhead(m_s, c);
                if (rc != TDS_ROW)
                    c->formatChanged = 1;
                return rc;
            }
            if (tdsCursorAnswerWasLast(c)) {
                // The answer brought fewer rows than asked: the cursor's
                // rows have ended, with nothing to ask the server for.
                c->formatChanged = 1;
                return TDS_END;
            }
            rc = cursorFetch(FETCH_CONTINUE, 0, TDS_RESULTS_REUSE_ROW);
        } else if (m_mode == TDS_FETCH_SCROLL && end == TDS_END) {
            rc = cursorFetch(TDS_FETCH_ABSOLUTE, rowNumber, TDS_RESULTS_REUSE_ROW);
        }
        if (rc != TDS_ROW) {
            c->formatChanged = 1;
            return rc;
        }
        // A cursor's fetch answer may bring its row format again: the
        // block is laid out anew for the format now held.
        if (c->formatChanged != 0 || c->rowFormatToken() != format) {
            TDSToken* current = c->rowFormatToken();
            if (current == nullptr) {
                m_s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
                return TDS_FAIL;
            }
            return setUpRows(row, current, TDS_ROW);
        }
    }
    if (m_mode == TDS_FETCH_CURSOR && c->aheadState != 0) {
        // Another request needed the wire while the rest of this answer was
        // on it: the rest was read into a block of its own, taken over now.
        const int rc = takeReadAhead(m_s, c);
        if (rc != TDS_ROW)
            c->formatChanged = 1;
        return rc;
    }
    // More rows follow on the wire: the next block; unless a later request
    // superseded the reply (nothing of it is on the wire then).
    if (c->replyEnded != 0 && !tdsCommandOwnsWire(m_s, c)) {
        c->formatChanged = 1;
        return TDS_END;
    }
    if (c->blockTokenUnread != 0) {
        // The block ended before the token behind its rows came in: when
        // it ends the rows, the block's end is handled as any other.
        const int next = tdscmd::readTokenAfterBlock(m_s, c, false);
        if (next == TDS_FAIL) {
            row->setRowState(TDS_ROW_STATE_FAILED);
            return TDS_FAIL;
        }
        if (next != TDS_ROW) {
            row->setRowState(next);
            return nextBlock(row, format, rowNumber);
        }
    }
    row->prepareReread();
    int rc = m_s.readRowBlock(c, format, row);
    if (rc == TDS_ROW)
        row->setCurrentRowNumber(row->currentRowNumber() + 1);
    return rc;
}

int Fetch::nextStreamedRow(int32_t rowNumber)
{
    TDSCMDStatement* c = m_c;
    // The columns the caller did not read go first.
    int rc = finishPendingRow(m_s, c);
    if (rc < 0)
        return rc;
    if (m_mode == TDS_FETCH_SCROLL) {
        rc = cursorFetch(TDS_FETCH_ABSOLUTE, rowNumber, TDS_RESULTS_REUSE_ROW);
    } else if (m_mode == TDS_FETCH_CURSOR) {
        // A fetch answer may hold several rows (the cursor's fetch count):
        // those still on the wire come first, the next fetch after them.
        rc = c->replyEnded == 0 ? m_s.tdsResults(c, TDS_RESULTS_REUSE_ROW) : TDS_END;
        if (rc == TDS_END) {
            if (c->rowLimit > 0 && c->rowsFetched >= c->rowLimit) {
                c->formatChanged = 1;
                return TDS_END;
            }
            rc = cursorFetch(FETCH_CONTINUE, 0, TDS_RESULTS_REUSE_ROW);
        }
    } else {
        rc = m_s.tdsResults(c, TDS_RESULTS_REUSE_ROW);
    }
    if (rc == TDS_END || rc == TDS_MORE_RESULTS) {
        c->formatChanged = 1;
        return rc;
    }
    if (rc < 0)
        return rc;
    if (m_mode != TDS_FETCH_INLINE && c->formatChanged != 0 && c->rowFormatToken() != nullptr) {
        // The cursor's fetch answer brought its row format again.
        if (auto* row = tdsAsDataToken(c->rowToken()))
            return setUpRows(row, c->rowFormatToken(), rc);
    }
    c->rowsFetched++;
    if (auto* row = tdsAsDataToken(c->rowToken()))
        row->setCurrentRowNumber(row->currentRowNumber() + 1);
    return rc;
}

} // namespace

namespace {

// The common cases of fetch in one pass: the next row of a block already
// read, or, for rows read inline and streamed, the row before consumed whole
// and the next token a ROW whose byte is in the current packet (the row
// token starts the row as the results loop would: same token, columns
// reset, the row counted). 1 a row; 0, with nothing done, when neither case
// applies; -1 when a buffered row does not match its format (posted).
int fastNextRow(TDSClientAPI& s, TDSCMDStatement* c, int32_t offset, int32_t rowNumber)
{
    if (offset != 0 || rowNumber != 0 || c->currentToken != TDS_TOKEN_ROW || c->formatChanged != 0)
        return 0;
    TDSDataToken* row = c->rowData();
    if (row == nullptr || !row->hasColumnArrays())
        return 0;
    const TDSShapeTable* table = readyShapes(c->rowFormatToken());
    if (table == nullptr || row->columnCount() != table->count)
        return 0;
    if (row->isBlock()) {
        // The next row of a block already read.
        if (!row->hasBufferedRows())
            return 0;
        if (row->nextRowInBlock(c->rowFormatToken()) != 1) {
            c->state = TDS_CMD_FAILED;
            postMalformed(s, TDS_TOKEN_ROW);
            return -1;
        }
        c->rowsFetched++;
        row->setCurrentRowNumber(row->currentRowNumber() + 1);
        return 1;
    }
    // A streamed row is read from the wire, which must still hold this
    // command's reply (a later request may have read it apart).
    if (c->lastResultToken != TDS_TOKEN_ROW || c->rowPending != 0 || c->replyEnded != 0 ||
        row->streamState() != TDS_ROW_STATE_ROW || !tdsCommandOwnsWire(s, c))
        return 0;
    // A completion seen before ends the results (as the results loop decides).
    const uint16_t done = c->doneStatus;
    if (done == TDS_DONE_COUNT || ((c->doneToken == TDS_TOKEN_DONE || c->doneToken == TDS_TOKEN_DONEPROC) &&
                                   (done & TDS_DONE_ERROR) != 0 && (done & TDS_DONE_MORE) == 0))
        return 0;
    TDSCommunication& comm = s.communication();
    const int32_t mode = c->fetchMode != TDS_FETCH_SESSION_DEFAULT ? c->fetchMode : s.fetchModeDefault;
    if (comm.pushedBackToken() != nullptr || mode != TDS_FETCH_INLINE)
        return 0;
    uint32_t available = 0;
    const uint8_t* p = comm.packetBytes(&available);
    if (p == nullptr || available == 0 || p[0] != TDS_TOKEN_ROW)
        return 0;
    comm.consumePacketBytes(1);
    row->restartStreamedRow();
    s.state |= TDS_STATE_RESULTS_PENDING;
    c->rowPending = 1;
    c->lastResultCode = TDS_ROW;
    c->rowsFetched++;
    row->setCurrentRowNumber(row->currentRowNumber() + 1);
    return 1;
}

// Fetch of every other case, with the call bracket; kept out of line so that
// the one-pass case stays small.
__attribute__((noinline)) int generalFetch(TDSClientAPI& s, TDSCMDStatement* command, int32_t offset,
                                           int32_t rowNumber)
{
    int rc = tdscmd::enterCommandCall(s, command);
    if (rc != 0)
        return rc;
    if (command->state == TDS_CMD_FAILED) {
        // Rows that a failed call cut (a time-out), whose reply was then read
        // to its end, are lost: the fetch says so as for any reply lost with
        // rows, never with a failure that tells nothing.
        if (command->replyEnded != 0 && (s.state & TDS_STATE_DEAD) == 0)
            s.postError(TDS_ERR_UNEXPECTED_FETCH, 0, nullptr, 0);
        s.finishCall();
        return TDS_FAIL;
    }
    // A reply cut when a later request went out ends here, once the rows
    // its block holds are taken.
    rc = tdsReplyCut(s, command);
    if (rc != 0) {
        command->formatChanged = 1;
        s.state &= ~TDS_STATE_RESULTS_PENDING;
        s.finishCall();
        return rc;
    }
    Fetch fetch(s, command);
    rc = fetch.run(offset, rowNumber);
    if (rc == TDS_ROW && command->readAheadRows > 0)
        sendReadAhead(s, command);
    else if (rc == TDS_ROW)
        noteOpenAnswer(s, command);
    rc = tdsAcknowledgeAfterReply(s, command, rc);
    if (rc == TDS_END || rc < 0)
        s.state &= ~TDS_STATE_RESULTS_PENDING;
    s.finishCall();
    return rc;
}

} // namespace

int tdscmd::readSentFetchAnswer(TDSClientAPI& s, TDSCMDStatement* command)
{
    Fetch fetch(s, command);
    return fetch.readSentReply();
}

int tdscmd::readFetchAnswerRest(TDSClientAPI& s, TDSCMDStatement* command, uint32_t rows)
{
    Fetch fetch(s, command);
    return fetch.readAnswerRest(rows);
}

int TDSClientAPI::tdsFetch(TDSCMDStatement* command, int32_t offset, int32_t rowNumber)
{
    if (command != nullptr && command->heldFetchResult != 0) {
        const int held = command->heldFetchResult;
        command->heldFetchResult = 0;
        return held;
    }
    if ((state & TDS_STATE_DEAD) == 0 && command != nullptr && command->state != TDS_CMD_FAILED) {
        const int fast = fastNextRow(*this, command, offset, rowNumber);
        if (fast != 0) {
            if (fast < 0)
                state &= ~TDS_STATE_RESULTS_PENDING;
            if (m_errors.hasErrors())
                finishCall();
            return fast > 0 ? TDS_ROW : TDS_FAIL;
        }
    }
    return generalFetch(*this, command, offset, rowNumber);
}

int TDSClientAPI::tdsSkipRows(TDSCMDStatement* command, int32_t count)
{
    if (command == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    int32_t status = command->getResultStatus();
    if (status == TDS_FAIL || status == TDS_END || status == TDS_MORE_RESULTS)
        return status;
    // Rows a failed call cut, its reply read to its end since: none is left
    // to skip.
    if (command->state == TDS_CMD_FAILED && command->replyEnded != 0)
        return TDS_END;
    if (command->currentToken != TDS_TOKEN_ROW)
        return TDS_MORE_RESULTS;
    if (command->rowFormatToken() == nullptr)
        return 0;
    int rc = 0;
    for (int32_t i = 0; i < count; ++i) {
        rc = tdsFetch(command, 0, 0);
        if (rc == TDS_NO_MEMORY || rc == TDS_FAIL || rc == TDS_END || rc == TDS_MORE_RESULTS || rc < 0)
            return rc;
        // Every column of the row is consumed; the row was counted by its
        // fetch.
        int skipped = tdsSkipColumns(command, 1, 1);
        if (skipped < 0)
            return skipped;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Bulk rows

int TDSClientAPI::tdsSendBulk(TDSCMDStatement* command, BlkTmpFile* bulk, int lastBatch)
{
    int rc = checkAlive();
    if (rc != 0) {
        if (command != nullptr)
            command->clearOutgoing();
        finishCall();
        return rc;
    }
    if (command == nullptr || bulk == nullptr || bulk->length() < BULK_HEADER) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    // What is left of the previous reply is read first, so the reply to
    // these rows starts at a packet of its own. One request at a time: the
    // reply to another command's request is read to its end (or to the
    // acknowledgement of its attention) before these rows go. The bulk
    // command's own batches go on without a reply between them: the wire's
    // last request is then its own.
    rc = tdscmd::readAheadBeforeRequest(*this, command);
    if (rc != 0) {
        finishCall();
        return rc == TDS_CANCELLED ? TDS_CANCELLED : TDS_FAIL;
    }
    if (!tdsCommandOwnsWire(*this, command)) {
        rc = tdsEndOtherReply(*this, command);
        if (rc == 0 && tdsReadPendingAcknowledgement(*this) != 0)
            rc = TDS_FAIL;
        if (rc != 0) {
            finishCall();
            return rc == TDS_CANCELLED ? TDS_CANCELLED : TDS_FAIL;
        }
    }
    tdscmd::dropPushedBack(*this);
    if (m_comm.skipToEndOfMessage() == -1) {
        finishCall();
        return TDS_FAIL;
    }
    command->prepareForResults();
    command->replyEnded = 0;
    command->replyCut = 0;
    command->rowPending = 0;
    command->currentToken = 0;
    // The rows go through the packet layer like any message: each packet
    // is filled in place from the store, and whole packets go out several
    // at a time. Every batch ends its last packet, so that the empty batch
    // of an abort is an empty last packet; only the last batch ends the
    // message, whose number the command takes, as a request's.
    if (lastBatch != 0)
        command->requestSerial.store(m_comm.requestSerial() + 1, std::memory_order_release);
    uint64_t remaining = bulk->length() - BULK_HEADER;
    uint64_t offset = BULK_HEADER;
    // The rows go within the call's deadline, as its reads do.
    m_comm.setSendDeadline(command->queryDeadlineMs());
    rc = 0;
    while (rc == 0 && remaining != 0) {
        uint32_t room = 0;
        uint8_t* at = m_comm.payloadSpace(TDS_PKT_BULK, &room, &rc);
        if (at == nullptr || room == 0) {
            rc = TDS_FAIL;
            break;
        }
        const uint32_t n = remaining < room ? static_cast<uint32_t>(remaining) : room;
        if (bulk->readAt(offset, at, n) != VO_OK) {
            rc = TDS_FAIL;
            break;
        }
        m_comm.commitPayload(n);
        offset += n;
        remaining -= n;
    }
    if (rc == 0 && bulk->length() == BULK_HEADER) {
        // An empty store (an abort) still opens the message of its one,
        // empty, packet.
        uint32_t room = 0;
        if (m_comm.payloadSpace(TDS_PKT_BULK, &room, &rc) == nullptr)
            rc = TDS_FAIL;
    }
    if (rc == 0 && m_comm.sendPacket(lastBatch != 0 ? TDS_STATUS_EOM : 0) < 0)
        rc = TDS_FAIL;
    if (rc == 0 && lastBatch == 0 && m_comm.flushUnsent() != 0)
        rc = TDS_FAIL;
    m_comm.setSendDeadline(0);
    if (rc != 0)
        command->requestSerial.store(0, std::memory_order_release);
    finishCall();
    return rc;
}
