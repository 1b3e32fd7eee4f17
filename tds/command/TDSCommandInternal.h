// Helpers shared by the command, results, fetch and get-data code of the
// protocol library (not used outside tds/): exact reads of row bytes,
// looking at the next token, the common handling of a DONE token, and the
// set-up and finishing of a row read from the wire.
#pragma once

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"

#include <cstdint>
#include <cstring>

namespace tdscmd {

// The shape table of a row format (ROWFMT or ROWFMT2) when it is made and
// covers every column; null otherwise (the callers then take the general
// path, which makes it or derives each shape).
inline const TDSShapeTable* readyShapes(const TDSToken* format)
{
    if (format == nullptr || (format->tokenByte() != TDS_TOKEN_ROWFMT && format->tokenByte() != TDS_TOKEN_ROWFMT2))
        return nullptr;
    const auto* table = static_cast<const TDSShapeTable*>(static_cast<const TDSDataFmtToken*>(format)->shapeCache());
    return table != nullptr && table->complete() ? table : nullptr;
}

// Copies n bytes of a value: short values by a few overlapping word moves
// (no call), longer ones by memcpy.
__attribute__((always_inline)) inline void copyValue(void* destination, const uint8_t* from, uint32_t n)
{
    auto* to = static_cast<uint8_t*>(destination);
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a = 0;
        uint64_t b = 0;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a = 0;
        uint32_t b = 0;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

// Where a value lies in bytes held in memory (a row in the current packet or
// in a block's body): 1 when its header and all its bytes are there, with
// headerBytes and total set; 0 when more bytes are needed; -1 when the value
// cannot be what its format says (a text pointer longer than 16 bytes, a
// length past the format's maximum).
__attribute__((always_inline)) inline int valueExtent(const uint8_t* p, uint32_t available, const TDSColumnShape& shape, uint32_t* headerBytes,
                       uint32_t* total)
{
    uint32_t at = 0;
    uint32_t n = 0;
    if (shape.prefix == 0) {
        n = shape.fixedSize;
    } else if (shape.textPointer) {
        if (available < 1)
            return 0;
        at = 1;
        if (p[0] != 0) {
            if (p[0] > TDS_TEXT_POINTER_MAX)
                return -1;
            if (available - 1 < p[0] + TDS_TIMESTAMP_SIZE + 4u)
                return 0;
            at += p[0] + TDS_TIMESTAMP_SIZE;
            n = tdsGetInt4(p + at);
            at += 4;
        }
    } else if (shape.prefix == 1) {
        if (available < 1)
            return 0;
        n = p[0];
        at = 1;
    } else {
        if (available < 4)
            return 0;
        n = tdsGetInt4(p);
        at = 4;
    }
    if (n > shape.declaredLength)
        return -1;
    if (n > available - at)
        return 0;
    *headerBytes = at;
    *total = n;
    return 1;
}

// What the walk of a row held in memory reads of a row format's shape
// table, taken once (not again for every row).
struct TDSRowWalk {
    uint32_t count;
    const TDSShapeTable::Entry* entries;
    uint32_t boundedRowBytes;
    const uint16_t* boundedCodes;
    explicit TDSRowWalk(const TDSShapeTable* table)
        : count(table->count), entries(table->entries), boundedRowBytes(table->boundedRowBytes),
          boundedCodes(table->boundedCodes)
    {
    }
};

// The columns of a row lying in bytes held in memory (p, available bytes
// there) walked once, as valueExtent column by column would walk them: the
// row's length, with where each column starts (starts[0..count], the last
// the row's end) and where each value's bytes begin (starts[count + 1 ..])
// recorded as offsets from base; 0 when the row does not lie whole there or
// a value cannot be what its format says (nothing recorded counts then).
// The commonest layouts, a one-byte length and a fixed size, are read here
// without the general reader, and without a check per value that its bytes
// are there when the bytes held cover the longest row the format allows.
__attribute__((always_inline)) inline uint32_t walkRowInPlace(const uint8_t* p, uint32_t available,
                                                              const TDSRowWalk& w, uint32_t* starts, uint32_t base)
{
    const uint32_t count = w.count;
    uint32_t* values = starts + count + 1;
    uint32_t at = 0;
    if (w.boundedRowBytes != 0 && available >= w.boundedRowBytes) {
        const uint16_t* codes = w.boundedCodes;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t code = codes[i];
            starts[i] = base + at;
            if (code < TDS_WALK_FIXED_CODE) {
                // A one-byte length, at most code.
                const uint32_t n = p[at];
                if (n > code)
                    return 0;
                values[i] = base + at + 1;
                at += 1 + n;
            } else {
                values[i] = base + at;
                at += code - TDS_WALK_FIXED_CODE;
            }
        }
        starts[count] = base + at;
        return at;
    }
    const TDSShapeTable::Entry* entries = w.entries;
    for (uint32_t i = 0; i < count; ++i) {
        const TDSShapeTable::Entry& e = entries[i];
        uint32_t header = 0;
        uint32_t n = 0;
        if (e.walk == TDS_WALK_PREFIX1) {
            if (at >= available)
                return 0;
            n = p[at];
            header = 1;
        } else if (e.walk == TDS_WALK_FIXED) {
            n = e.shape.fixedSize;
        } else if (valueExtent(p + at, available - at, e.shape, &header, &n) != 1) {
            return 0;
        }
        // at + header <= available here.
        if (n > e.shape.declaredLength || n > available - at - header)
            return 0;
        starts[i] = base + at;
        values[i] = base + at + header;
        at += header + n;
    }
    starts[count] = base + at;
    return at;
}

// DONE status bit of a procedure's completion.
constexpr uint16_t DONE_PROC = 0x08;

// Reads exactly count bytes of the current reply (null destination: drops
// them), never going on into the next reply message. 0; -1 when the reply
// ends first (1328 posted with the token byte) or the read failed.
int readExact(TDSClientAPI& s, TDSCMDStatement* command, uint32_t count, void* destination, uint8_t tokenByte);

// Reads the next token of the reply, never going on into the next reply
// message. 0 or the reader's failure.
int readReplyToken(TDSClientAPI& s, TDSCMDStatement* command, TDSToken*& token);

// Reads the next token and leaves it to be read again (pushed back);
// byte receives its token byte. 0 or the reader's failure.
int peekToken(TDSClientAPI& s, TDSCMDStatement* command, uint8_t* byte);

// Drops a pushed-back token (a new reply starts).
void dropPushedBack(TDSClientAPI& s);

// Discards the rest of the reply; the command's reply is over.
void skipReply(TDSClientAPI& s, TDSCMDStatement* command);
// The token after the last row of a block (the block ended before it was
// read): TDS_ROW when it is the next row's (its row then follows), the
// block's end state when it ends the rows (TDS_END, or TDS_MORE_RESULTS
// with anything else pushed back for the results loop), or TDS_FAIL.
int readTokenAfterBlock(TDSClientAPI& s, TDSCMDStatement* command, bool compute);

// Opens a library call that works on a command: the session must be alive
// and the command given (a null command is a bad argument). 0; otherwise the
// failure, with the call already finished.
int enterCommandCall(TDSClientAPI& s, TDSCMDStatement* command);

// Posts 1328 for a token or row that does not match what it should carry.
void postMalformed(TDSClientAPI& s, uint8_t tokenByte);
// A protocol fault for a value of column index (from 0) of the format that
// is longer than the format declared: it names the column, its datatype,
// the length found and the most the format allows.
void postValueTooLong(TDSClientAPI& s, const TDSToken* format, uint32_t index, const TDSColumnShape& shape,
                      uint32_t length);

// What every DONE-family token tells the command: its status, transaction
// state and token byte, the row count, the more-seen flag, and the aborted
// transaction (1340). DONEINPROC stores no transaction state.
void applyDone(TDSClientAPI& s, TDSCMDStatement* command, TDSToken* done);

// The row token is ready for rows of its format: its column arrays match
// the format and no new format arrived since it was set up.
bool rowTokenReady(const TDSCMDStatement* command, const TDSDataToken* row, const TDSToken* format);

// A streamed row whose data is still on the wire: every column not read
// yet is read and dropped. 0 or a negative code.
int finishPendingRow(TDSClientAPI& s, TDSCMDStatement* command);

// Reads one complete row of a format into a data token as a one-row block
// with the given row state; the row is laid out for get-data and not yet
// counted as fetched. 0 or a negative code (a format without a row size
// skips the rest of the reply: -1).
int readSingleRow(TDSClientAPI& s, TDSCMDStatement* command, TDSToken* format, TDSDataToken* data,
                  int32_t rowState);

// Sizes a data token for blocks of rows of a format: its column arrays and
// a body of rows times (row size + 4), the rows cut down so that the body
// stays within the largest token body. 0; -2 when even one row does not fit
// or out of memory; -1 when the format has no row size (nothing is changed
// then).
int prepareBlock(TDSDataToken* data, const TDSToken* format, uint32_t rows);
// One buffered row whose body grows with what arrives: 0, -1 (no row size)
// or -2.
int prepareSingleRow(TDSDataToken* data, const TDSToken* format);

// --- Read-ahead of a forward-only cursor (TDSReadAhead.cpp) ---
// After a fetch of the command answered a row: when its block holds a whole
// fetch answer (the cursor's rows per fetch, the answer ended) and the
// session is free, the next fetch goes out now through the command's
// read-ahead command, its answer left on the wire.
void sendReadAhead(TDSClientAPI& s, TDSCMDStatement* command);
// The command's block is used up: the answer of the fetch sent ahead (read
// now when it is still on the wire) becomes the command's reply. The fetch
// result; 0 when nothing was sent ahead.
int takeReadAhead(TDSClientAPI& s, TDSCMDStatement* command);
// Before any request of command on the session: a fetch answer still on the
// wire for another command is read into that command's read-ahead command;
// one for command itself, or one it holds, is stale and dropped. The read is
// command's wait: its deadline bounds it and its cancel ends it. 0, -11 when
// command was cancelled meanwhile (its request does not go), or -1 when
// reading failed or the deadline passed (the time-out posted).
int readAheadBeforeRequest(TDSClientAPI& s, TDSCMDStatement* command);
// After a fetch of command: a cursor fetch answer with rows on the wire
// beyond the block just read is noted on the session, for the next request
// of another command to collect first.
void noteOpenAnswer(TDSClientAPI& s, TDSCMDStatement* command);
// The command goes (or leaves its session): the session forgets its answer.
void forgetOpenAnswer(TDSCMDStatement* command);
// Reads the rest of a cursor fetch answer, from the row whose columns are
// next on the wire, into the command's block of rows rows (the command set
// up for it); the block's first row becomes current: TDS_ROW or an error.
int readFetchAnswerRest(TDSClientAPI& s, TDSCMDStatement* command, uint32_t rows);
// The command lets go of what it sent ahead (reset, another session): an
// answer still on the wire is read and dropped.
void dropReadAhead(TDSCMDStatement* command);
// The session's link is gone: a fetch sent ahead is forgotten.
void forgetReadAhead(TDSClientAPI& s);
// Before a request of command goes out: a cursor close kept back for the
// session's next request goes now, alone, on a command of its own (unless
// the request queued it at its front). 0, or TDS_FAIL when the session died.
int sendDeferredClose(TDSClientAPI& s, TDSCMDStatement* command);
// The reply of a cursor fetch already sent, read as the fetch would: its
// results up to the rows, then the first block. A fetch result.
int readSentFetchAnswer(TDSClientAPI& s, TDSCMDStatement* command);

} // namespace tdscmd
