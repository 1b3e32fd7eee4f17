// Get-data: reading one column of the current row, parameter set or compute
// row, from the wire when the row is streamed or from the body when it is
// buffered, whole or piece by piece for text and image values; skipping
// columns.
#include "tds/command/TDSCMDStatement.h"
#include "tds/command/TDSCancelWorker.h"
#include "tds/TDSClientAPI.h"
#include "tds/command/TDSCommandInternal.h"
#include "tds/command/TDSCursor.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"

#include <cstring>

using namespace tdscmd;

namespace {

// Where a value lies and what its header said.
struct ValueHeader {
    uint32_t total = 0;          // value bytes (0 for NULL)
    uint32_t valueOffset = 0;    // buffered rows: offset of the value in the body
    bool hasPointer = false;     // a text pointer came with it
    uint8_t pointerLength = 0;
    const uint8_t* pointer = nullptr; // buffered rows: text pointer and timestamp
    uint8_t pointerBytes[TDS_TEXT_POINTER_MAX + TDS_TIMESTAMP_SIZE] = {};
};

// The format describing the current data token of a command.
TDSToken* formatOf(TDSCMDStatement* c)
{
    return c->getFormatToken(0, 0);
}

// Reads a value's header from the body of a buffered row.
bool bufferedHeader(const TDSDataToken* data, uint32_t column, const TDSColumnShape& shape, ValueHeader* h)
{
    const uint32_t start = data->columnStart(column);
    const uint32_t end = data->columnStart(column + 1);
    if (start == TDS_NO_OFFSET || end == TDS_NO_OFFSET || end < start)
        return false;
    TDSCursor c(data->bodyStart() + start, end - start);
    if (shape.prefix == 0) {
        h->total = shape.fixedSize;
    } else if (shape.textPointer) {
        uint8_t n = 0;
        if (!c.readU8(&n))
            return false;
        if (n != 0) {
            h->hasPointer = true;
            h->pointerLength = n;
            h->pointer = c.take(n + TDS_TIMESTAMP_SIZE);
            if (h->pointer == nullptr || !c.readU32(&h->total))
                return false;
        }
    } else if (shape.prefix == 1) {
        uint8_t n = 0;
        if (!c.readU8(&n))
            return false;
        h->total = n;
    } else if (!c.readU32(&h->total)) {
        return false;
    }
    if (c.remaining() != h->total)
        return false;
    h->valueOffset = start + static_cast<uint32_t>(c.offset());
    return true;
}

// A value's header read from bytes in memory (a streamed row's bytes in
// the current packet): 1 when the header and the whole value are there
// (headerBytes receives the header's size), 0 when more bytes are needed,
// -1 when the value cannot be what its format says (a text pointer that is
// too long, a length past the format's maximum).
int headerInMemory(const uint8_t* p, uint32_t available, const TDSColumnShape& shape, ValueHeader* h,
                   uint32_t* headerBytes)
{
    const int rc = valueExtent(p, available, shape, headerBytes, &h->total);
    if (rc == 1 && shape.textPointer && p[0] != 0) {
        h->hasPointer = true;
        h->pointerLength = p[0];
        h->pointer = p + 1;
    }
    return rc;
}

} // namespace

namespace {

class ColumnReader {
public:
    ColumnReader(TDSClientAPI& s, TDSCMDStatement* c, TDSToken* format, TDSDataToken* data)
        : m_s(s), m_c(c), m_format(format), m_data(data)
    {
    }
    int read(uint32_t column, void* buffer, uint32_t bufferLength, uint32_t* lengthOut);
    int peek(uint32_t column, const uint8_t** out, uint32_t* length, bool* isNull);

private:
    int peekStreamed(uint32_t column, const uint8_t** out, uint32_t* length, bool* isNull);
    int takeWhole(uint32_t column, const TDSColumnShape& shape, const ValueHeader& h);
    int streamedHeader(const TDSColumnShape& shape, ValueHeader* h);
    int deliver(uint32_t column, const ValueHeader& h, uint32_t count, void* buffer);
    int continueValue(uint32_t column, const TDSColumnShape& shape, bool buffered, void* buffer,
                      uint32_t bufferLength, uint32_t* lengthOut);
    void keepTextPointer(uint32_t column, const TDSColumnShape& shape, const ValueHeader& h);
    void columnDone(uint32_t column);

    TDSClientAPI& m_s;
    TDSCMDStatement* m_c;
    TDSToken* m_format;
    TDSDataToken* m_data;
};

int ColumnReader::streamedHeader(const TDSColumnShape& shape, ValueHeader* h)
{
    const uint8_t tb = m_data->tokenByte();
    if (shape.prefix == 0) {
        h->total = shape.fixedSize;
        return 0;
    }
    uint8_t raw[4] = {};
    if (shape.textPointer) {
        int rc = readExact(m_s, m_c, 1, raw, tb);
        if (rc != 0 || raw[0] == 0)
            return rc;
        if (raw[0] > TDS_TEXT_POINTER_MAX) {
            postMalformed(m_s, tb);
            return TDS_FAIL;
        }
        h->hasPointer = true;
        h->pointerLength = raw[0];
        rc = readExact(m_s, m_c, raw[0] + TDS_TIMESTAMP_SIZE, h->pointerBytes, tb);
        if (rc == 0)
            rc = readExact(m_s, m_c, 4, raw, tb);
        if (rc != 0)
            return rc;
        h->pointer = h->pointerBytes;
        h->total = tdsGetInt4(raw);
        return 0;
    }
    int rc = readExact(m_s, m_c, static_cast<uint32_t>(shape.prefix), raw, tb);
    if (rc != 0)
        return rc;
    h->total = shape.prefix == 1 ? raw[0] : tdsGetInt4(raw);
    return 0;
}

void ColumnReader::keepTextPointer(uint32_t column, const TDSColumnShape& shape, const ValueHeader& h)
{
    TDSTextPointer* tp = m_c->textPointerRecord();
    if (tp == nullptr)
        return;
    tp->column = column;
    tp->datatype = shape.datatype;
    tp->userType = shape.userType;
    tp->pointerLength = h.pointerLength;
    tp->storedLength = h.pointerLength + 9u;
    std::memset(tp->pointer, 0, sizeof tp->pointer);
    std::memcpy(tp->pointer, h.pointer, h.pointerLength + TDS_TIMESTAMP_SIZE);
}

// Delivers count bytes of the value from where its delivery stands.
int ColumnReader::deliver(uint32_t column, const ValueHeader& h, uint32_t count, void* buffer)
{
    if (count == 0)
        return 0;
    if (m_data->hasCurrentBufferedRow()) {
        if (buffer != nullptr)
            std::memcpy(buffer, m_data->bodyStart() + h.valueOffset + m_data->columnDelivered(column), count);
        m_data->addDelivered(column, count);
        return 0;
    }
    int rc = readExact(m_s, m_c, count, buffer, m_data->tokenByte());
    if (rc == 0)
        m_data->addDelivered(column, count);
    return rc;
}

void ColumnReader::columnDone(uint32_t column)
{
    m_data->markColumnFinished(column);
    if (!m_data->hasCurrentBufferedRow() && m_data == m_c->rowToken() && m_data->allColumnsFinished())
        m_c->rowPending = 0;
}

// The next piece of a value whose header was read before.
int ColumnReader::continueValue(uint32_t column, const TDSColumnShape& shape, bool buffered, void* buffer,
                                uint32_t bufferLength, uint32_t* lengthOut)
{
    ValueHeader h;
    if (buffered && !bufferedHeader(m_data, column, shape, &h)) {
        m_s.postError(TDS_ERR_NO_COLUMN_START, 0, nullptr, 0);
        return TDS_FAIL;
    }
    const uint32_t remaining = m_data->columnTotal(column) - m_data->columnDelivered(column);
    if (bufferLength == 0) {
        if (lengthOut == nullptr) {
            m_s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
            return TDS_FAIL;
        }
        *lengthOut = remaining;
        return 0;
    }
    // After a probe of its length any value is read piece by piece, so
    // that the caller can size its buffer from the bytes that came.
    const uint32_t n = remaining < bufferLength ? remaining : bufferLength;
    int rc = deliver(column, h, n, buffer);
    if (lengthOut != nullptr)
        *lengthOut = rc == 0 ? n : 0;
    if (rc != 0)
        return rc;
    if (m_data->columnDelivered(column) == m_data->columnTotal(column))
        columnDone(column);
    return 0;
}

int ColumnReader::read(uint32_t column, void* buffer, uint32_t bufferLength, uint32_t* lengthOut)
{
    TDSColumnShape shape;
    if (!tdsFormatColumnShape(m_format, column - 1, &shape)) {
        postMalformed(m_s, m_data->tokenByte());
        return TDS_FAIL;
    }
    const bool buffered = m_data->hasCurrentBufferedRow();
    if (m_data->isColumnFinished(column)) {
        // Streamed values and text values are read once; a buffered short
        // value can be read again.
        if (!buffered || shape.textPointer)
            return TDS_MORE_COLUMNS;
        m_data->unmarkColumn(column);
    }
    if (buffered && m_data->columnStart(column) == TDS_NO_OFFSET) {
        m_s.postError(TDS_ERR_NO_COLUMN_START, 0, nullptr, 0);
        return TDS_FAIL;
    }
    if (m_data->isColumnStarted(column)) {
        if (shape.textPointer || !buffered)
            return continueValue(column, shape, buffered, buffer, bufferLength, lengthOut);
        m_data->unmarkColumn(column);
    }
    ValueHeader h;
    if (buffered) {
        if (!bufferedHeader(m_data, column, shape, &h)) {
            m_s.postError(TDS_ERR_NO_COLUMN_START, 0, nullptr, 0);
            return TDS_FAIL;
        }
    } else {
        int rc = streamedHeader(shape, &h);
        if (rc != 0)
            return rc;
    }
    if (h.total > shape.declaredLength) {
        // A value longer than its format allows: the row and its format
        // disagree.
        postValueTooLong(m_s, m_format, column - 1, shape, h.total);
        return TDS_FAIL;
    }
    if (h.hasPointer)
        keepTextPointer(column, shape, h);
    m_data->markColumn(column, h.total);
    if (bufferLength == 0) {
        if (lengthOut == nullptr) {
            m_s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
            return TDS_FAIL;
        }
        *lengthOut = h.total;
        return 0;
    }
    const uint32_t n = h.total < bufferLength ? h.total : bufferLength;
    int rc = deliver(column, h, n, buffer);
    if (rc == 0 && !shape.textPointer && n < h.total)
        rc = deliver(column, h, h.total - n, nullptr);
    if (lengthOut != nullptr)
        *lengthOut = rc == 0 ? n : 0;
    if (rc != 0)
        return rc;
    if (m_data->columnDelivered(column) == h.total)
        columnDone(column);
    return m_data->advanceColumn(column) != 0 ? TDS_LAST_COLUMN : TDS_MORE_COLUMNS;
}

// A value given whole without a copy: the column is marked read as get-data
// marks a value it delivered in full.
int ColumnReader::takeWhole(uint32_t column, const TDSColumnShape& shape, const ValueHeader& h)
{
    if (h.hasPointer)
        keepTextPointer(column, shape, h);
    m_data->markColumn(column, h.total);
    m_data->addDelivered(column, h.total);
    columnDone(column);
    return m_data->advanceColumn(column) != 0 ? TDS_LAST_COLUMN : TDS_MORE_COLUMNS;
}

int ColumnReader::peek(uint32_t column, const uint8_t** out, uint32_t* length, bool* isNull)
{
    if (!m_data->hasCurrentBufferedRow())
        return peekStreamed(column, out, length, isNull);
    TDSColumnShape shape;
    if (!tdsFormatColumnShape(m_format, column - 1, &shape)) {
        postMalformed(m_s, m_data->tokenByte());
        return TDS_FAIL;
    }
    // A text value is read once, piece by piece: one that get-data started
    // goes on there.
    if (shape.textPointer && (m_data->isColumnStarted(column) || m_data->isColumnFinished(column)))
        return TDS_PEEK_USE_GETDATA;
    ValueHeader h;
    if (!bufferedHeader(m_data, column, shape, &h)) {
        m_s.postError(TDS_ERR_NO_COLUMN_START, 0, nullptr, 0);
        return TDS_FAIL;
    }
    if (h.total > shape.declaredLength) {
        postValueTooLong(m_s, m_format, column - 1, shape, h.total);
        return TDS_FAIL;
    }
    *out = m_data->bodyStart() + h.valueOffset;
    *length = h.total;
    *isNull = shape.prefix != 0 && h.total == 0 && (!shape.textPointer || !h.hasPointer);
    return takeWhole(column, shape, h);
}

// A streamed row: the value, and the unread columns before it, are looked at
// in the current packet; when all of them are whole there they are consumed
// in place, otherwise nothing is.
int ColumnReader::peekStreamed(uint32_t column, const uint8_t** out, uint32_t* length, bool* isNull)
{
    if (m_data->isColumnStarted(column) || m_data->isColumnFinished(column))
        return TDS_PEEK_USE_GETDATA;
    TDSCommunication& comm = m_s.communication();
    uint32_t available = 0;
    const uint8_t* p = comm.packetBytes(&available);
    if (p == nullptr)
        return TDS_PEEK_USE_GETDATA;
    // First pass: everything up to the end of the value is in the packet.
    uint32_t need = 0;
    for (uint32_t k = 1; k <= column; ++k) {
        if (k < column && m_data->isColumnFinished(k))
            continue;
        if (m_data->isColumnStarted(k))
            return TDS_PEEK_USE_GETDATA; // a value get-data part-read
        TDSColumnShape shape;
        if (!tdsFormatColumnShape(m_format, k - 1, &shape)) {
            postMalformed(m_s, m_data->tokenByte());
            return TDS_FAIL;
        }
        ValueHeader h;
        uint32_t headerBytes = 0;
        const int got = headerInMemory(p + need, available - need, shape, &h, &headerBytes);
        // Not whole in the packet, or not what its format says: the reader
        // takes it (and names a value that does not fit).
        if (got <= 0)
            return TDS_PEEK_USE_GETDATA;
        need += headerBytes + h.total;
    }
    // Second pass: the columns are consumed; the value's address is the last.
    int rc = TDS_MORE_COLUMNS;
    uint32_t at = 0;
    for (uint32_t k = 1; k <= column; ++k) {
        if (k < column && m_data->isColumnFinished(k))
            continue;
        TDSColumnShape shape;
        tdsFormatColumnShape(m_format, k - 1, &shape);
        ValueHeader h;
        uint32_t headerBytes = 0;
        headerInMemory(p + at, available - at, shape, &h, &headerBytes);
        at += headerBytes;
        if (k == column) {
            *out = h.total != 0 ? p + at : nullptr;
            *length = h.total;
            *isNull = shape.prefix != 0 && h.total == 0 && (!shape.textPointer || !h.hasPointer);
        }
        at += h.total;
        rc = takeWhole(k, shape, h);
    }
    comm.consumePacketBytes(at);
    return rc;
}

// The format and data token get-data works on, and the column count; a
// negative code (posted) when they are missing.
int getDataTarget(TDSClientAPI& s, TDSCMDStatement* c, uint32_t column, TDSToken** format, TDSDataToken** data,
                  uint32_t* count)
{
    const uint8_t cur = c->currentToken;
    if (cur != TDS_TOKEN_MSG && cur != TDS_TOKEN_ROW && cur != TDS_TOKEN_PARAMS && cur != TDS_TOKEN_ALTROW) {
        s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    *format = c->getFormatToken(column, 0);
    *data = c->getDataToken(0);
    if (*format == nullptr || *data == nullptr) {
        s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    *count = tdsFormatColumnCount(*format);
    return 0;
}

// A streamed row's rest is on the wire only while the wire still carries
// its command's reply. A later request (another statement's, a query sent
// on the driver's own behalf) reads that reply apart first, and the wire
// then holds that request's reply, which is never this row's: the row is
// lost, and the read fails with the lost-rows error, the session kept.
bool streamedRowLost(TDSClientAPI& s, TDSCMDStatement* c, const TDSDataToken* data)
{
    if (data->hasCurrentBufferedRow() || tdsCommandOwnsWire(s, c))
        return false;
    c->replyEnded = 1;
    c->rowPending = 0;
    s.postError(TDS_ERR_REPLY_READ_AWAY, 0, nullptr, 0);
    return true;
}

// Get-data without the call bracket.
int getData(TDSClientAPI& s, TDSCMDStatement* c, uint32_t column, void* buffer, uint32_t bufferLength,
            uint32_t* lengthOut)
{
    TDSToken* format = nullptr;
    TDSDataToken* data = nullptr;
    uint32_t count = 0;
    int rc = getDataTarget(s, c, column, &format, &data, &count);
    if (rc != 0)
        return rc;
    if (column > count)
        return TDS_LAST_COLUMN;
    if (data->columnCount() != count) {
        // The row was not fetched: nothing lays its columns out.
        s.postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    if (streamedRowLost(s, c, data))
        return TDS_FAIL;
    // The format and data found above serve every column read here.
    ColumnReader reader(s, c, format, data);
    if (!data->hasCurrentBufferedRow()) {
        // A streamed row is read in wire order: the columns before this one
        // (a part-read value included) are consumed first.
        for (uint32_t k = 1; k < column; ++k) {
            if (!data->isColumnFinished(k)) {
                rc = reader.read(k, nullptr, UINT32_MAX, nullptr);
                if (rc < 0)
                    return rc;
            }
        }
    }
    return reader.read(column, buffer, bufferLength, lengthOut);
}

} // namespace

namespace {

// Answer of the one-pass get-data when its case does not apply.
constexpr int NOT_FAST = 100;

// The common case of get-data and peek in one pass: a column of the current
// ROW taken whole, its shape from the format's table, its bytes in the
// block's body (a buffered row) or, for the column after the last one read,
// in the current packet (a streamed row). The value's address and length go
// to value and total, and the column counts as read. Nothing is posted and
// nothing is read from the socket; NOT_FAST, with nothing done, when the
// case does not apply (the general reader decides).
__attribute__((always_inline)) inline int fastTake(TDSClientAPI& s, TDSCMDStatement* c, uint32_t column, const uint8_t** value, uint32_t* total,
                    bool* isNull)
{
    if (c->currentToken != TDS_TOKEN_ROW)
        return NOT_FAST;
    TDSDataToken* data = c->rowData();
    const TDSShapeTable* table = readyShapes(c->rowFormatToken());
    if (data == nullptr || table == nullptr || column > table->count || data->columnCount() != table->count ||
        !data->hasColumnArrays())
        return NOT_FAST;
    const TDSColumnShape& shape = table->entries[column - 1].shape;
    if (shape.textPointer || !data->columnUntouched(column))
        return NOT_FAST;
    const bool buffered = data->hasCurrentBufferedRow();
    const uint8_t* p = nullptr;
    uint32_t available = 0;
    uint32_t header = 0;
    uint32_t n = 0;
    if (buffered && data->valuesKnown()) {
        // A row its reader walked: the value's place is known.
        const uint32_t at = data->valueStartOf(column);
        p = data->bodyStart() + at;
        n = data->startOf(column + 1) - at;
    } else if (buffered) {
        const uint32_t start = data->startOf(column);
        const uint32_t end = data->startOf(column + 1);
        if (start == TDS_NO_OFFSET || end == TDS_NO_OFFSET || end < start)
            return NOT_FAST;
        p = data->bodyStart() + start;
        available = end - start;
        if (valueExtent(p, available, shape, &header, &n) != 1 || header + n != available)
            return NOT_FAST;
    } else {
        // Wire order: every column before this one was consumed, and the
        // wire still carries the row.
        if ((column > 1 && !data->columnDone(column - 1)) || !tdsCommandOwnsWire(s, c))
            return NOT_FAST;
        p = s.communication().packetBytes(&available);
        if (p == nullptr || valueExtent(p, available, shape, &header, &n) != 1)
            return NOT_FAST;
        // The bytes stay where they are until the next packet is fetched.
        s.communication().consumePacketBytes(header + n);
    }
    *value = p + header;
    *total = n;
    *isNull = shape.prefix != 0 && n == 0;
    data->setColumnWhole(column, n);
    if (column < table->count) {
        data->setCurrentColumn(column + 1);
        return TDS_MORE_COLUMNS;
    }
    data->setCurrentColumn(1);
    if (!buffered)
        c->rowPending = 0; // the row is consumed
    return TDS_LAST_COLUMN;
}

// Get-data of every other case, with the call bracket; kept out of line so
// that the one-pass case stays small.
__attribute__((noinline)) int generalGetData(TDSClientAPI& s, TDSCMDStatement* command, uint32_t column, void* buffer,
                                             uint32_t bufferLength, uint32_t* lengthOut)
{
    int rc = tdscmd::enterCommandCall(s, command);
    if (rc != 0)
        return rc;
    if (column == 0 || (bufferLength == 0 && buffer == nullptr)) {
        s.postError(TDS_ERR_INVALID, 0, nullptr, 0);
        s.finishCall();
        return TDS_FAIL;
    }
    if (command->state == TDS_CMD_FAILED) {
        s.finishCall();
        return TDS_FAIL;
    }
    rc = getData(s, command, column, buffer, bufferLength, lengthOut);
    if (rc < 0) {
        command->state = TDS_CMD_FAILED;
        command->lastResultCode = rc;
    }
    s.finishCall();
    return rc;
}

} // namespace

int TDSClientAPI::readColumnValue(TDSCMDStatement* command, uint32_t column, void* buffer, uint32_t bufferLength,
                                  uint32_t* lengthOut)
{
    if (command == nullptr || column == 0) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        return TDS_FAIL;
    }
    TDSToken* format = formatOf(command);
    TDSDataToken* data = command->getDataToken(0);
    if (format == nullptr || data == nullptr || column > data->columnCount()) {
        postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        return TDS_FAIL;
    }
    ColumnReader reader(*this, command, format, data);
    return reader.read(column, buffer, bufferLength, lengthOut);
}

int TDSClientAPI::tdsGetData(TDSCMDStatement* command, uint32_t column, void* buffer, uint32_t bufferLength,
                             uint32_t* lengthOut)
{
    if ((state & TDS_STATE_DEAD) == 0 && command != nullptr && column != 0 && command->state != TDS_CMD_FAILED &&
        buffer != nullptr && bufferLength != 0) {
        const uint8_t* value = nullptr;
        uint32_t total = 0;
        bool isNull = false;
        const int fast = fastTake(*this, command, column, &value, &total, &isNull);
        if (fast != NOT_FAST) {
            // A value longer than the buffer is cut and the rest dropped.
            const uint32_t n = total < bufferLength ? total : bufferLength;
            copyValue(buffer, value, n);
            if (lengthOut != nullptr)
                *lengthOut = n;
            if (m_errors.hasErrors())
                finishCall();
            return fast;
        }
    }
    return generalGetData(*this, command, column, buffer, bufferLength, lengthOut);
}

int TDSClientAPI::tdsPeekColumn(TDSCMDStatement* command, uint32_t column, const uint8_t** data, uint32_t* length,
                               bool* isNull)
{
    if ((state & TDS_STATE_DEAD) == 0 && command != nullptr && column != 0 && command->state != TDS_CMD_FAILED &&
        data != nullptr && length != nullptr && isNull != nullptr) {
        const int fast = fastTake(*this, command, column, data, length, isNull);
        if (fast != NOT_FAST) {
            if (*length == 0)
                *data = nullptr;
            if (m_errors.hasErrors())
                finishCall();
            return fast;
        }
    }
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    if (column == 0 || data == nullptr || length == nullptr || isNull == nullptr) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    *data = nullptr;
    *length = 0;
    *isNull = true;
    if (command->state == TDS_CMD_FAILED) {
        finishCall();
        return TDS_FAIL;
    }
    TDSToken* format = nullptr;
    TDSDataToken* row = nullptr;
    uint32_t count = 0;
    rc = getDataTarget(*this, command, column, &format, &row, &count);
    if (rc == 0 && column > count) {
        rc = TDS_LAST_COLUMN;
    } else if (rc == 0 && row->columnCount() != count) {
        postError(TDS_ERR_NO_DATA_TOKEN, 0, nullptr, 0);
        rc = TDS_FAIL;
    } else if (rc == 0 && streamedRowLost(*this, command, row)) {
        rc = TDS_FAIL;
    } else if (rc == 0) {
        ColumnReader reader(*this, command, format, row);
        rc = reader.peek(column, data, length, isNull);
    }
    if (rc < 0) {
        command->state = TDS_CMD_FAILED;
        command->lastResultCode = rc;
    }
    finishCall();
    return rc;
}

namespace {

// The views of the first count columns of a row its reader walked: each
// value's bytes stay in the block and end where the next column starts;
// the columns are marked read whole.
inline void viewWalkedColumns(TDSDataToken* data, const TDSShapeTable* table, TDSColumnView* views,
                              uint32_t count)
{
    const uint8_t* body = data->bodyStart();
    for (uint32_t k = 1; k <= count; ++k) {
        const uint32_t start = data->valueStartOf(k);
        const uint32_t n = data->startOf(k + 1) - start;
        views[k - 1].data = n != 0 ? body + start : nullptr;
        views[k - 1].length = n;
        views[k - 1].isNull = table->entries[k - 1].shape.prefix != 0 && n == 0;
        data->setColumnWhole(k, n);
    }
}

// The columns of a fresh ROW in one pass: the views are filled first, and
// only when every value is whole in memory are the columns marked read (and,
// for a streamed row, consumed). TDS_PEEK_USE_GETDATA, with nothing done,
// otherwise.
int peekRowFast(TDSClientAPI& s, TDSCMDStatement* c, TDSColumnView* views, uint32_t count)
{
    if (c->currentToken != TDS_TOKEN_ROW)
        return TDS_PEEK_USE_GETDATA;
    TDSDataToken* data = c->rowData();
    const TDSShapeTable* table = readyShapes(c->rowFormatToken());
    if (data == nullptr || table == nullptr || table->count == 0 || data->columnCount() != table->count ||
        !data->hasColumnArrays())
        return TDS_PEEK_USE_GETDATA;
    const uint32_t m = count < table->count ? count : table->count;
    const bool buffered = data->hasCurrentBufferedRow();
    const bool known = buffered && data->valuesKnown();
    if (known) {
        // A row its reader walked (the commonest: a row of a block): each
        // value's place is known and its bytes stay in the block, so the
        // views are made and the columns marked in one pass once every
        // column is seen readable.
        for (uint32_t k = 1; k <= m; ++k)
            if ((table->hasText && table->entries[k - 1].shape.textPointer) || !data->columnUntouched(k))
                return TDS_PEEK_USE_GETDATA;
        viewWalkedColumns(data, table, views, m);
        data->setCurrentColumn(m < table->count ? m + 1 : 1);
        return m < table->count ? TDS_MORE_COLUMNS : TDS_LAST_COLUMN;
    }
    const uint8_t* p = nullptr;
    uint32_t available = 0;
    if (!buffered) {
        p = s.communication().packetBytes(&available);
        if (p == nullptr || !tdsCommandOwnsWire(s, c))
            return TDS_PEEK_USE_GETDATA;
    }
    uint32_t at = 0;
    for (uint32_t k = 1; k <= m; ++k) {
        const TDSColumnShape& shape = table->entries[k - 1].shape;
        if (shape.textPointer || !data->columnUntouched(k))
            return TDS_PEEK_USE_GETDATA;
        const uint8_t* v = nullptr;
        uint32_t header = 0;
        uint32_t n = 0;
        if (buffered) {
            const uint32_t start = data->startOf(k);
            const uint32_t end = data->startOf(k + 1);
            if (start == TDS_NO_OFFSET || end == TDS_NO_OFFSET || end < start)
                return TDS_PEEK_USE_GETDATA;
            const uint8_t* q = data->bodyStart() + start;
            if (valueExtent(q, end - start, shape, &header, &n) != 1 || header + n != end - start)
                return TDS_PEEK_USE_GETDATA;
            v = q + header;
        } else {
            if (valueExtent(p + at, available - at, shape, &header, &n) != 1)
                return TDS_PEEK_USE_GETDATA;
            v = p + at + header;
            at += header + n;
        }
        views[k - 1].data = n != 0 ? v : nullptr;
        views[k - 1].length = n;
        views[k - 1].isNull = shape.prefix != 0 && n == 0;
    }
    if (!buffered)
        s.communication().consumePacketBytes(at);
    for (uint32_t k = 1; k <= m; ++k)
        data->setColumnWhole(k, views[k - 1].length);
    if (m < table->count) {
        data->setCurrentColumn(m + 1);
        return TDS_MORE_COLUMNS;
    }
    data->setCurrentColumn(1);
    if (!buffered)
        c->rowPending = 0; // the row is consumed
    return TDS_LAST_COLUMN;
}

} // namespace

int TDSClientAPI::tdsPeekRow(TDSCMDStatement* command, TDSColumnView* views, uint32_t count)
{
    if ((state & TDS_STATE_DEAD) == 0 && command != nullptr && command->state != TDS_CMD_FAILED &&
        views != nullptr && count != 0) {
        const int rc = peekRowFast(*this, command, views, count);
        if (m_errors.hasErrors())
            finishCall();
        return rc;
    }
    // The call bracket answers a dead session (posted).
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    if (views == nullptr || count == 0) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        rc = TDS_FAIL;
    } else {
        rc = command->state == TDS_CMD_FAILED ? TDS_FAIL : TDS_PEEK_USE_GETDATA;
    }
    finishCall();
    return rc;
}

namespace {

// The next buffered row made current, its columns 1 to count handed to
// put(index from 0, the value's first byte or null, its length, the
// column's shape); 1, or 0 with nothing done (tdsNextBufferedRow).
// put(index from 0, the value's first byte or null, its length); with
// Shaped, put(..., the column's shape) too.
template <bool Shaped, class Put>
__attribute__((always_inline)) inline int nextBufferedRow(uint32_t sessionState, TDSCMDStatement* command,
                                                          uint32_t count, Put&& put)
{
    if ((sessionState & TDS_STATE_DEAD) != 0 || command == nullptr || command->state == TDS_CMD_FAILED ||
        count == 0 || command->currentToken != TDS_TOKEN_ROW || command->formatChanged != 0)
        return 0;
    TDSDataToken* data = command->rowData();
    const TDSToken* format = command->rowFormatToken();
    if (data == nullptr || !data->hasColumnArrays())
        return 0;
    // A row walked for this format (the take checks it) was walked against
    // its whole shape table with the data's column count, and only columns
    // before a text column are taken: the table is read only for shapes.
    const TDSShapeTable::Entry* entries = nullptr;
    if constexpr (Shaped) {
        const TDSShapeTable* table = readyShapes(format);
        if (table == nullptr || data->columnCount() != table->count || count > table->count)
            return 0;
        entries = table->entries;
    }
    // Each value's bytes stay in the block; a value ends where the next
    // column starts.
    const uint8_t* body = data->bodyStart();
    if (!data->takeWalkedRowValues(format, count, [&put, body, entries](uint32_t k, uint32_t start, uint32_t n) {
            if constexpr (Shaped)
                put(k, n != 0 ? body + start : nullptr, n, entries[k].shape);
            else
                put(k, n != 0 ? body + start : nullptr, n);
        }))
        return 0;
    command->rowsFetched++;
    data->setCurrentRowNumber(data->currentRowNumber() + 1);
    return 1;
}

} // namespace

int TDSClientAPI::tdsNextBufferedRow(TDSCMDStatement* command, TDSColumnView* views, uint32_t count)
{
    if (views == nullptr)
        return 0;
    return nextBufferedRow<true>(state, command, count,
                           [views](uint32_t k, const uint8_t* v, uint32_t n, const TDSColumnShape& shape) {
                               views[k].data = v;
                               views[k].length = n;
                               views[k].isNull = shape.prefix != 0 && n == 0;
                           });
}

int TDSClientAPI::tdsNextBufferedRow(TDSCMDStatement* command, const TDSValueTarget* targets, uint32_t count)
{
    if (targets == nullptr)
        return 0;
    return nextBufferedRow<false>(state, command, count, [targets](uint32_t k, const uint8_t* v, uint32_t n) {
                               *targets[k].data = v;
                               *targets[k].length = n;
                           });
}

int TDSClientAPI::tdsSkipColumns(TDSCMDStatement* command, uint32_t column, int toEnd)
{
    int rc = tdscmd::enterCommandCall(*this, command);
    if (rc != 0)
        return rc;
    if (column == 0) {
        postError(TDS_ERR_INVALID, 0, nullptr, 0);
        finishCall();
        return TDS_FAIL;
    }
    if (command->state == TDS_CMD_FAILED) {
        finishCall();
        return TDS_FAIL;
    }
    TDSToken* format = nullptr;
    TDSDataToken* data = nullptr;
    uint32_t count = 0;
    rc = getDataTarget(*this, command, column, &format, &data, &count);
    if (rc == 0 && column > count) {
        rc = 0;
    } else if (rc == 0) {
        const uint32_t last = toEnd != 0 ? count : column;
        for (uint32_t k = column; k <= last && rc >= 0; ++k)
            rc = getData(*this, command, k, nullptr, UINT32_MAX, nullptr);
        if (rc < 0) {
            command->state = TDS_CMD_FAILED;
            command->lastResultCode = rc;
        }
    }
    finishCall();
    return rc;
}
