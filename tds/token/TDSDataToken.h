// Data tokens: ROW 0xD1, ALTROW 0xD3, PARAMS 0xD7 and KEY 0xCA. Their data
// carries no length; it is laid out by the format before it and read column
// by column from the wire (streaming) or row by row into the body (a block
// of buffered rows). An outgoing PARAMS token is filled value by value.
#pragma once

#include "tds/TDSToken.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Row-state words of a buffered row (0 reads as a row).
enum : int32_t {
    TDS_ROW_STATE_END = 1,      // the reply ended after this row
    TDS_ROW_STATE_ROW = 2,      // another row followed
    TDS_ROW_STATE_RESULT = 5,   // another result followed
    TDS_ROW_STATE_FAILED = -1,  // reading the row failed
};

// An offset not known yet.
constexpr uint32_t TDS_NO_OFFSET = 0xFFFFFFFFu;

// Largest text pointer accepted in a value; a longer one is refused.
constexpr uint32_t TDS_TEXT_POINTER_MAX = 16;
constexpr uint32_t TDS_TIMESTAMP_SIZE = 8;

// What the row readers need of one column of a format (a row or parameter
// format, or a compute-row format).
struct TDSColumnShape {
    uint8_t datatype = 0;
    int prefix = 0;              // bytes of the value's length prefix: 0, 1 or 4
    uint32_t fixedSize = 0;      // size of a fixed-size value
    bool textPointer = false;    // IMAGE, TEXT, UNITEXT: text pointer and timestamp first
    uint32_t declaredLength = 0; // the format's maximum (the fixed size of a fixed type)
    uint32_t userType = 0;
};

// How a row walked in place reads a column's value: a one-byte length then
// the bytes, the bytes of a fixed size, or any other layout (a four-byte
// length, a text pointer first) read by the general value reader.
enum : uint8_t { TDS_WALK_PREFIX1 = 0, TDS_WALK_FIXED = 1, TDS_WALK_OTHER = 2 };
constexpr uint16_t TDS_WALK_FIXED_CODE = 0x100;

// The shapes of a row or parameter format, made once per parsed format and
// kept on the format token: the usable column count, then one shape per
// parsed column.
struct TDSShapeTable {
    uint32_t count;   // what tdsFormatColumnCount answers
    uint32_t parsed;  // shapes below
    bool allValid;    // every parsed column can be read in a row
    bool usable;      // allValid, and every column of the count is parsed
    bool hasText;     // a parsed column is a text pointer type (IMAGE, TEXT, UNITEXT)
    // The most bytes a row of the count can take when every column is a
    // one-byte length or a fixed size no longer than its declared length;
    // 0 when a row's size has no such bound. A row walked in bytes at least
    // this long needs no check that its values lie there.
    uint32_t boundedRowBytes;
    // With boundedRowBytes, one code per column of the count for that walk
    // (behind the entries): a one-byte length's most bytes (below 256), or
    // TDS_WALK_FIXED_CODE plus a fixed size. Null without the bound.
    const uint16_t* boundedCodes;
    struct Entry {
        TDSColumnShape shape;
        bool valid;
        // How the in-place row walk reads the value (TDS_WALK_*).
        uint8_t walk;
    } entries[1];
    // Every column of the count can be read through the table.
    bool complete() const { return usable; }
};

// Columns of a format token (ROWFMT, ROWFMT2, COLFMT, PARAMFMT, PARAMFMT2 or
// ALTFMT); 0 for any other token or none.
uint32_t tdsFormatColumnCount(const TDSToken* format);
// Column index (from 0) of a format. False when the column or its datatype
// is missing, or the datatype cannot be read in a row (0x24 and unlisted
// bytes).
bool tdsFormatColumnShape(const TDSToken* format, uint32_t index, TDSColumnShape* out);
// The shapes of every column of a format at once, made once per parsed
// format: the first shape, the column count and the distance in bytes from
// one shape to the next; null when the format has no such table (a compute
// or name-linked format, or a column no row can carry): ask per column then.
const TDSColumnShape* tdsFormatShapes(const TDSToken* format, uint32_t* count, uint32_t* stride);
// The format's estimated row size (0 for none).
uint64_t tdsFormatRowSize(const TDSToken* format);
// The format has TEXT, IMAGE or UNITEXT columns.
bool tdsFormatHasTextColumns(const TDSToken* format);
bool tdsIsTextPointerType(uint8_t datatype);
bool tdsIsFormatByte(uint8_t tokenByte);
// What a fault says of column index (from 0) of a format: "column NAME",
// "parameter NAME" or "compute column NAME of compute ID", the name as sent
// (cut to 47 bytes), or "number N" where it has none. Written into out,
// terminated, within size bytes.
void tdsFormatColumnLabel(const TDSToken* format, uint32_t index, char* out, std::size_t size);

class TDSDataToken : public TDSToken {
public:
    // The bytes of the state word before each buffered row.
    static constexpr uint32_t kRowStateWord = 4;
    explicit TDSDataToken(uint8_t tokenByte);
    ~TDSDataToken() override;

    // Positions the cursor at the body start: 0. A data token read in place
    // of another kind of token (a byte without a class of its own) answers
    // -1, so that such a reply fails instead of filling the row token.
    int parse() override;
    // After a held token was sent: its body length and bytes used are
    // remembered and the body is emptied for the next values.
    void resetBody() override;
    // Frees the per-row and per-column arrays.
    void clear() override;
    void reinit() override;
    // The next row is read into this token from the wire: the columns start
    // over (a block keeps its allocation and is emptied).
    int restartRow() override;
    TDSDataToken* asDataToken() override { return this; }
    const TDSDataToken* asDataToken() const override { return this; }

    // --- Columns of the current row -------------------------------------

    // Sizes the per-column arrays for count columns (grown only when the
    // count grows) and resets every column. 0 or -2.
    int setColumnCount(uint32_t count);
    uint32_t columnCount() const { return m_columnCount; }
    // 1-based column the next read starts at.
    uint32_t currentColumn() const { return m_currentColumn; }
    void setCurrentColumn(uint32_t column) { m_currentColumn = static_cast<uint16_t>(column); }
    // Steps past column n: the current column becomes n + 1, or 1 after the
    // last. Answers 1 when it wrapped.
    int advanceColumn(uint32_t column);
    // Offset in the body where column n (1-based; count + 1 is the row end)
    // starts in a buffered row; TDS_NO_OFFSET when not known.
    uint32_t columnStart(uint32_t column) const;
    // Column n started (its header read) with its total value length.
    void markColumn(uint32_t column, uint32_t totalLength);
    void markColumnFinished(uint32_t column);
    bool isColumnStarted(uint32_t column) const;
    bool isColumnFinished(uint32_t column) const;
    uint32_t columnTotal(uint32_t column) const;
    uint32_t columnDelivered(uint32_t column) const;
    void addDelivered(uint32_t column, uint32_t count);
    // The column back to not started.
    void unmarkColumn(uint32_t column);
    // Every column back to not started; the current column becomes 1.
    void resetColumns();
    // Every column of the row consumed.
    bool allColumnsFinished() const;
    bool hasColumnArrays() const { return m_columnArrays != nullptr; }

    // --- Row path: the per-column state inline, for the readers of whole
    // values (column 1-based and within the count; the arrays exist) ------
    bool columnUntouched(uint32_t column) const { return column > m_wholeThrough && m_started[column - 1] == 0; }
    bool columnDone(uint32_t column) const { return column <= m_wholeThrough || m_finished[column - 1] != 0; }
    // The value of the column was consumed whole: total bytes.
    void setColumnWhole(uint32_t column, uint32_t total)
    {
        if (m_wholeThrough != 0)
            writeWholeMarks();
        m_started[column - 1] = 1;
        m_finished[column - 1] = 1;
        m_totals[column - 1] = total;
        m_delivered[column - 1] = total;
    }
    // Column start in a buffered row, as columnStart without its checks.
    uint32_t startOf(uint32_t column) const { return m_starts[column - 1]; }
    // The current buffered row was walked by its reader: where each value's
    // bytes begin in the body is known (valueStartOf), and a value ends
    // where the next column starts.
    bool valuesKnown() const { return m_valuesKnown; }
    uint32_t valueStartOf(uint32_t column) const { return m_valueStarts[column - 1]; }
    // The row-state word of a streamed row.
    int32_t streamState() const { return m_streamState; }
    // The next streamed row of the same format: as restartRow for a token
    // that is not a block.
    // Only the read state is reset: a streamed row has no column starts, and
    // a column's total and delivered count are read only once it started.
    void restartStreamedRow()
    {
        m_cursor = bodyStart();
        m_streamState = TDS_ROW_STATE_ROW;
        m_currentColumn = 1;
        clearColumnFlags();
    }
    // Every column back to not started and not finished: the two flag rows
    // cleared a word at a time (the column arrays keep a word of room behind
    // them for it).
    void clearColumnFlags()
    {
        m_wholeThrough = 0;
        const uint32_t bytes = 2u * m_columnCapacity;
        for (uint32_t i = 0; i < bytes; i += 8) {
            const uint64_t zero = 0;
            std::memcpy(m_started + i, &zero, sizeof zero);
        }
    }

    // --- Buffered rows ---------------------------------------------------

    // Row slots of a block (the row-start array) and the block flag; the
    // block is prepared. 0 or -2.
    int setupBlock(uint32_t rowSlots, int blockFlag);
    int allocRowSlots(uint32_t rowSlots);
    bool isBlock() const { return m_block; }
    bool isBlockPrepared() const { return m_blockPrepared; }
    // Back to streaming: an empty body, no block, no row slots.
    void setStreaming();
    uint32_t rowSlots() const { return m_rowSlots; }
    uint32_t rowsInBlock() const { return m_rowsInBlock; }
    void setRowsInBlock(uint32_t rows) { m_rowsInBlock = rows; }
    bool isBlockFull() const { return m_rowSlots != 0 && m_rowsInBlock >= m_rowSlots; }
    // The block holds rows not yet made current.
    bool hasBufferedRows() const { return m_block && m_nextBuffered < m_rowsInBlock; }
    uint32_t bufferedRowsLeft() const { return hasBufferedRows() ? m_rowsInBlock - m_nextBuffered : 0; }
    // The current row's bytes are in the body.
    bool hasCurrentBufferedRow() const { return m_block && m_currentSlot != TDS_NO_OFFSET; }

    // Body bytes written by the row reader.
    uint32_t fill() const { return m_fill; }
    // Starts row slot n at the fill position: its 4-byte state word (2),
    // then its data. 0, or -1 when the slot or the room is missing.
    int beginRow(uint32_t slot);
    // The next count body bytes at the fill position, which moves past
    // them; null when the body has no room for them. A body that may grow
    // (setGrowLimit) is enlarged up to its limit first; pointers returned
    // before are then stale.
    uint8_t* reserveBytes(uint32_t count)
    {
        // The usual case, room in the body, in line: a wide row reserves
        // room for each of its values.
        if (m_buffer != nullptr && count <= m_bodyLength && m_fill <= m_bodyLength - count) {
            uint8_t* p = m_buffer + m_headerLength + m_fill;
            m_fill += count;
            return p;
        }
        return reserveBytesGrowing(count);
    }
    // The body may grow up to limit bytes as values arrive (0: fixed).
    void setGrowLimit(uint32_t limit) { m_growLimit = limit; }
    // reserveBytes when the body must grow first (or cannot).
    uint8_t* reserveBytesGrowing(uint32_t count);
    // Row state of the current row; 2 when there is none. setRowState
    // writes the state of the row read last (the block's end state).
    int32_t rowState() const;
    void setRowState(int32_t state)
    {
        if (m_lastStateOffset == TDS_NO_OFFSET || bodyStart() == nullptr) {
            m_streamState = state;
            return;
        }
        putStateWord(bodyStart() + m_lastStateOffset, state);
    }
    // The state word of the last row read into the block; 2 when none.
    int32_t blockEndState() const;
    // Room for the column starts (count + 1), then the value starts (count:
    // where each value's bytes begin, behind its length prefix), of the row
    // about to be read into a slot, to be filled (as body offsets, the row's
    // data starting at nextRowDataOffset) by a reader that walks the row
    // once in place; null when the block has no table for them.
    uint32_t* startsToRecord(uint32_t slot)
    {
        return m_slotStarts != nullptr && slot < m_slotCount && m_slotStride == 2u * m_columnCount + 1u
                   ? m_slotStarts + static_cast<std::size_t>(slot) * m_slotStride
                   : nullptr;
    }
    uint32_t nextRowDataOffset() const { return m_fill + 4; }
    // The row walked in place goes into a slot whole, as beginRow and
    // reserveBytes would put it (state word 2, then the bytes); its
    // recorded starts count for the next nextRowInBlock of the format, which
    // then need not walk the row again. False, with nothing changed, when
    // the slot, its table or the body's room is missing.
    bool appendWalkedRow(uint32_t slot, const TDSToken* format, const uint8_t* row, uint32_t length)
    {
        // The common case inline: the slot table is the format's already
        // and the body has the room (slots exist only with their starts).
        if (slot >= m_rowSlots || slot >= m_slotCount || m_slotRecorded == nullptr || m_growLimit != 0 ||
            m_startsFormat != format || m_buffer == nullptr || m_fill > m_bodyLength ||
            m_bodyLength - m_fill < 4u || length > m_bodyLength - m_fill - 4u)
            return appendWalkedRowFirst(slot, format, row, length);
        uint8_t* at = bodyStart() + m_fill;
        putStateWord(at, TDS_ROW_STATE_ROW);
        m_lastStateOffset = m_fill;
        m_rowStarts[slot] = m_fill + 4u;
        std::memcpy(at + 4u, row, length);
        m_fill += 4u + length;
        m_slotRecorded[slot] = 1;
        return true;
    }
    // A run of rows appended at once from bytes that hold them whole, from
    // slot on: each row as appendWalkedRow appends it, its starts recorded
    // by walk(row bytes, bytes there, the slot's starts, the row's data
    // offset), which answers the row's length (0: not whole, or not a row
    // the run takes). The run takes a row only when the byte after it is
    // rowByte (the next row's token, taken with it), and stops one slot
    // short of a full block, so that the row read by row after it sees the
    // block's end as ever. Answers the rows appended and *used the bytes
    // they took with their token bytes; 0 when the block was not set up
    // for recorded rows of this format (appendWalkedRow appends the first).
    template <class Walk>
    uint32_t appendWalkedRun(uint32_t slot, const TDSToken* format, const uint8_t* p, uint32_t available,
                             uint8_t rowByte, uint32_t* used, Walk&& walk)
    {
        *used = 0;
        if (m_slotRecorded == nullptr || m_slotStarts == nullptr || m_rowStarts == nullptr || m_growLimit != 0 ||
            m_startsFormat != format || m_buffer == nullptr || m_slotStride != 2u * m_columnCount + 1u ||
            m_fill > m_bodyLength)
            return 0;
        const uint32_t slots = m_rowSlots < m_slotCount ? m_rowSlots : m_slotCount;
        uint8_t* body = bodyStart();
        uint32_t* rowStarts = m_rowStarts;
        uint8_t* recorded = m_slotRecorded;
        uint32_t* slotStarts = m_slotStarts;
        const uint32_t stride = m_slotStride;
        const uint32_t bodyLength = m_bodyLength;
        uint32_t fill = m_fill;
        uint32_t lastState = m_lastStateOffset;
        uint32_t at = 0;
        uint32_t taken = 0;
        // Each row takes its bytes and a token byte of the packet and its
        // bytes and a state word of the body: when the body has room for
        // every row the packet can hold, no row needs to check it.
        const bool roomForAll = slot < slots && uint64_t{bodyLength} - fill >= uint64_t{available} +
                                                                                   4u * uint64_t{slots - slot};
        std::size_t startsAt = static_cast<std::size_t>(slot) * stride;
        for (; slot + 1 < slots; ++slot, startsAt += stride) {
            uint32_t* starts = slotStarts + startsAt;
            const uint32_t length = walk(p + at, available - at, starts, fill + 4u);
            if (length == 0 || length >= available - at || p[at + length] != rowByte ||
                (!roomForAll && (bodyLength - fill < 4u || length > bodyLength - fill - 4u)))
                break;
            putStateWord(body + fill, TDS_ROW_STATE_ROW);
            lastState = fill;
            rowStarts[slot] = fill + 4u;
            copyRowBytes(body + fill + 4u, p + at, length);
            fill += 4u + length;
            recorded[slot] = 1;
            at += length + 1;
            ++taken;
        }
        m_fill = fill;
        m_lastStateOffset = lastState;
        *used = at;
        return taken;
    }
    // Makes the next buffered row current and lays out its columns against
    // the format: 1, or 0 when the block is used up; -1 when the buffered
    // row does not match the format.
    int nextRowInBlock(const TDSToken* format);
    // Makes the next buffered row current, as nextRowInBlock does, when its
    // reader walked it for this format (its starts recorded): true; false,
    // with nothing changed, for any other row or none.
    bool takeWalkedRow(const TDSToken* format);
    // takeWalkedRow, with the first count columns of the row it makes
    // current (count within the column count) marked read whole in the same
    // pass: fn(index from 0, the value's offset in the body, its length) for
    // each in turn. The current column becomes the one after them (1 after
    // the last). False, with nothing changed, as takeWalkedRow.
    // Only columns before the format's first text or image column are
    // handed out so (their values need no text pointer).
    template <class Fn>
    bool takeWalkedRowValues(const TDSToken* format, uint32_t count, Fn&& fn)
    {
        if (count > m_columnCount || count > m_startsPlainLead || !takeWalkedSlot(format))
            return false;
        // Columns past count are read later: they start unread. The
        // columns up to count are marked read whole by m_wholeThrough alone
        // (their flags and counts are written only when a reader changes
        // one: writeWholeMarks), so the row's flags are cleared only when
        // some column is left.
        if (count < m_columnCount)
            clearColumnFlags();
        m_wholeThrough = static_cast<uint16_t>(count);
        // The arrays in locals: the caller's stores cannot make them reload.
        const uint32_t* ends = m_starts + 1;
        const uint32_t* values = m_valueStarts;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t start = values[i];
            fn(i, start, ends[i] - start);
        }
        m_currentColumn = static_cast<uint16_t>(count < m_columnCount ? count + 1 : 1);
        return true;
    }
    // The row just read into a slot through beginRow and reserveBytes had
    // its starts recorded (startsToRecord) by its reader for this format:
    // they count for nextRowInBlock as a walked row's do. A body that may
    // grow keeps no recorded rows.
    void markRowWalked(uint32_t slot, const TDSToken* format);
    // Makes the last buffered row current (the rows before it dropped).
    int skipToLastBufferedRow(const TDSToken* format);
    // Empties the body and the block for the next block (the allocation
    // stays).
    void prepareReread();
    // Rows made current so far (the row number of a cursor fetch).
    uint32_t currentRowNumber() const { return m_currentRow; }
    void setCurrentRowNumber(uint32_t n) { m_currentRow = n; }

    // --- Outgoing PARAMS -------------------------------------------------

    // Appends one value: its length prefix by datatype (1 or 4 bytes, none
    // for fixed types) and the bytes. A prefixed value of length 0 is NULL;
    // a fixed type given length 0 takes its fixed size. 0, -2 out of
    // memory, -10 for a length its prefix or fixed size cannot carry, a
    // datatype without a value layout, or a missing value.
    int writeValue(uint8_t datatype, uint32_t valueLength, const void* value);
    // Empties an outgoing token for a new set of values.
    void clearValues();
    // The values last sent, put back for the same request to go again (a
    // cursor declared and opened once more): only while no new value was
    // written since.
    void restoreSentValues()
    {
        if (m_bodyLength == 0 && m_savedBodyLength != 0) {
            m_bodyLength = m_savedBodyLength;
            m_used = m_savedUsed;
        }
    }
    uint32_t savedBodyLength() const { return m_savedBodyLength; }
    uint32_t savedUsed() const { return m_savedUsed; }

private:
    // A row's bytes copied: a row of 16 to 64 bytes by overlapping 16-byte
    // moves in place of a call, any other by memcpy.
    static void copyRowBytes(uint8_t* to, const uint8_t* from, uint32_t n)
    {
        if (n < 16 || n > 64) {
            std::memcpy(to, from, n);
            return;
        }
        uint8_t a[16];
        uint8_t b[16];
        std::memcpy(a, from, 16);
        std::memcpy(b, from + n - 16, 16);
        if (n > 32) {
            uint8_t c[16];
            uint8_t d[16];
            std::memcpy(c, from + 16, 16);
            std::memcpy(d, from + n - 32, 16);
            std::memcpy(to + 16, c, 16);
            std::memcpy(to + n - 32, d, 16);
        }
        std::memcpy(to, a, 16);
        std::memcpy(to + n - 16, b, 16);
    }
    // A row-state word, little-endian as the body keeps it.
    static void putStateWord(uint8_t* p, int32_t state)
    {
        const auto v = static_cast<uint32_t>(state);
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
    // takeWalkedRow but for the reset of the column reads. Inline: every
    // fetch of a buffered row passes here.
    bool takeWalkedSlot(const TDSToken* format)
    {
        if (!m_block || m_nextBuffered >= m_rowsInBlock)
            return false;
        const uint32_t slot = m_nextBuffered;
        if (m_slotRecorded == nullptr || slot >= m_slotCount || m_slotRecorded[slot] == 0 || format != m_startsFormat)
            return false;
        uint32_t* starts = startsToRecord(slot);
        if (starts == nullptr)
            return false;
        // The reader walked this row as it copied it: its starts are known.
        // The row's starts are read where they were recorded (until the
        // columns are reset).
        m_nextBuffered = slot + 1;
        m_currentSlot = slot;
        m_rowStateOffset = m_rowStarts[slot] - kRowStateWord;
        m_currentColumn = 1;
        m_starts = starts;
        m_valueStarts = starts + m_columnCount + 1;
        m_valuesKnown = true;
        return true;
    }
    // The marks of the columns m_wholeThrough covers written out (started,
    // finished, total and delivered the value's length), before a reader
    // changes the marks of any column or the starts they are read from.
    void writeWholeMarks();
    // The value length of a column m_wholeThrough covers.
    uint32_t wholeLength(uint32_t column) const { return m_starts[column] - m_valueStarts[column - 1]; }
    // The recorded starts are this format's from now on (none recorded
    // yet), and m_startsPlainLead the format's.
    void recordFor(const TDSToken* format);
    // appendWalkedRow for the first row of a format, and every case the
    // inline part does not take.
    bool appendWalkedRowFirst(uint32_t slot, const TDSToken* format, const uint8_t* row, uint32_t length);
    // The arrays go; with keep, their memory waits in the spares for the
    // token's next use (a pooled token is reused at every query).
    void freeArrays(bool keep);
    // The per-column read state (totals, delivered, flags) back to none;
    // the starts stay.
    void resetColumnReads();
    int layoutRow(const TDSToken* format, uint32_t slot);

    uint32_t m_rowStateOffset = TDS_NO_OFFSET; // state word of the current row
    uint32_t m_lastStateOffset = TDS_NO_OFFSET; // state word of the row read last
    int32_t m_streamState = TDS_ROW_STATE_ROW;  // row state of a row not buffered
    uint16_t m_columnCount = 0;
    uint16_t m_columnCapacity = 0;
    uint16_t m_currentColumn = 1;
    uint32_t m_rowsInBlock = 0;
    uint32_t m_currentRow = 0;
    uint32_t m_rowSlots = 0;
    uint32_t m_nextBuffered = 0;
    uint32_t m_currentSlot = TDS_NO_OFFSET;
    bool m_block = false;
    bool m_blockPrepared = false;
    uint32_t m_fill = 0;
    uint32_t m_growLimit = 0;

    // One allocation: column starts (count + 1), totals, delivered, then
    // the started and finished flags.
    void* m_columnArrays = nullptr;
    uint32_t* m_starts = nullptr;     // the current row's starts: m_ownStarts or a recorded slot's
    uint32_t* m_ownStarts = nullptr;  // the starts array of the column arrays
    uint32_t* m_totals = nullptr;
    uint32_t* m_delivered = nullptr;
    uint32_t* m_valueStarts = nullptr;
    bool m_valuesKnown = false;
    uint8_t* m_started = nullptr;
    uint8_t* m_finished = nullptr;
    // --- row take (PERF) ---
    // Columns 1 to m_wholeThrough of the current row were read whole by
    // takeWalkedRowValues: they count as started and finished, their total
    // and delivered counts the length between their value start and the
    // next column's start, whatever the arrays above hold for them.
    uint16_t m_wholeThrough = 0;
    // --- end row take ---
    // Offsets of each row slot's data in the body.
    uint32_t* m_rowStarts = nullptr;
    uint32_t m_rowStartCapacity = 0;
    // Column starts of each row slot (count + 1 per slot) as recorded by the
    // row reader, for the format m_startsFormat; a slot's entries count only
    // when its flag is set.
    uint32_t* m_slotStarts = nullptr;
    std::size_t m_slotStartCapacity = 0; // words
    uint8_t* m_slotRecorded = nullptr;   // one flag per slot
    const TDSToken* m_startsFormat = nullptr;
    // Leading columns of m_startsFormat without a text pointer.
    uint32_t m_startsPlainLead = 0;
    uint32_t m_slotCount = 0;  // slots and words per slot the table was made for
    uint32_t m_slotStride = 0;

    uint32_t m_savedBodyLength = 0;
    uint32_t m_savedUsed = 0;

    // The arrays' memory from the token's last use, taken again when it is
    // large enough; nothing reads them. Capacities as the arrays' own.
    void* m_spareColumns = nullptr;
    uint16_t m_spareColumnCapacity = 0;
    uint32_t* m_spareRowStarts = nullptr;
    uint32_t m_spareRowStartCapacity = 0;
    uint32_t* m_spareSlotStarts = nullptr;
    std::size_t m_spareSlotStartCapacity = 0;
};

// The data token behind a token pointer, or null (none, or another kind).
inline TDSDataToken* tdsAsDataToken(TDSToken* token)
{
    return token != nullptr ? token->asDataToken() : nullptr;
}
inline const TDSDataToken* tdsAsDataToken(const TDSToken* token)
{
    return token != nullptr ? token->asDataToken() : nullptr;
}
