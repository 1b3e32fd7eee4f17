// The fetch and get-data hooks of the server-specific statement: the next
// row of the current result, and one column of the current row converted
// into the application's C type.
//
// Columns arrive in order on the wire. Every column read on the way to the
// one asked for is kept in its IRD record's buffer (made when the result was
// described, grown only by a longer value than it holds), so that SQLGetData
// may read the columns of a row in any order and read one again; nothing is
// allocated per row.
#include "syb/fetch/SybDescriptor.h"
#include "syb/fetch/SybFetchDirect.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "syb/fetch/SybTypeMap.h"
#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseConvToC.h"
#include "base/sql/BaseExecuteSupport.h"
#include "vo/VoError.h"
#include "tds/command/TDSCMDStatement.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>
#include <string>

namespace {

// The statement's IRD is always a SybIRD (createIRD), whose records are all
// SybIRDRecords, so the record needs no checked cast on this per-value path.
// record() answers null past the last record, so no count is asked first.
SybIRDRecord* columnRecord(SybStatement* s, uint16_t column)
{
    if (s->ird == nullptr || column == 0)
        return nullptr;
    return static_cast<SybIRDRecord*>(s->ird->record(column));
}

bool isLongType(uint8_t datatype)
{
    return tdsIsTextPointerType(datatype);
}

// The most columns a fresh row reads at once.
constexpr uint16_t PEEK_ROW_MAX = SybStatement::kPeekColumnsMax;

VoStatus readThrough(SybStatement* s, uint16_t column, SybIRDRecord** record, const uint8_t** value,
                     uint32_t* length);
VoStatus convertRecordValue(SybStatement* s, SybIRDRecord* r, uint16_t column, int16_t cType, const uint8_t* value,
                            uint32_t length, BaseOutString& target);

} // namespace

void SybStatement::loadConversionContext()
{
    SybConnection* c = sybConnection();
    BaseToCContext& cx = toCContext;
    cx.appCodePage = c->applicationCodePage;
    cx.wideCodePage = c->wideCodePage;
    cx.appCharWidth = c->minCharSize != 0 ? c->minCharSize : 1;
    cx.odbc3 = !basesql::odbc2(c);
    cx.workarounds = c->workarounds;
    cx.hook = &m_codePageHook;
}

namespace {

// The errors held for the statement: on its own list and on the call's
// pending list. A read fails on the errors it posts itself, not on an error
// of an earlier row of the same rowset that is still held.
uint32_t heldErrors(const BaseErrorList& own, const VoErrorList* pending)
{
    return own.errorCount() + (pending != nullptr ? pending->errorCount() : 0);
}

} // namespace

bool SybStatement::reservePeekArrays(uint16_t columns)
{
    if (columns <= peekCapacity)
        return true;
    // Grown in steps, so that results of a few more columns each time do
    // not make the arrays again and again.
    uint32_t want = peekCapacity < 16 ? 16 : peekCapacity * 2u;
    while (want < columns)
        want *= 2;
    if (want > PEEK_ROW_MAX)
        want = PEEK_ROW_MAX;
    // Each array keeps its entries as it grows: a plan's records and views
    // stay what they were.
    if (ramRealloc(&rowPeekRecords, sizeof(SybIRDRecord*) * want) != VO_OK ||
        ramRealloc(&planRecords, sizeof(SybIRDRecord*) * want) != VO_OK ||
        ramRealloc(&planViews, sizeof(TDSColumnView) * want) != VO_OK ||
        ramRealloc(&rowPeekTargets, sizeof(TDSValueTarget) * want) != VO_OK)
        return false;
    peekCapacity = static_cast<uint16_t>(want);
    return true;
}

uint16_t SybStatement::freshRowPeekCount()
{
    if (rowPeekResult == resultGeneration + 1)
        return rowPeekCount;
    rowPeekCount = 0;
    rowPeekResult = resultGeneration + 1;
    const uint16_t most = resultColumnCount < PEEK_ROW_MAX ? resultColumnCount : PEEK_ROW_MAX;
    if (!reservePeekArrays(most))
        return 0;
    // As the first read of a row's columns counts them (peekFreshRow).
    uint16_t count = 0;
    while (count < most) {
        SybIRDRecord* r = columnRecord(this, static_cast<uint16_t>(count + 1));
        if (r == nullptr || isLongType(r->tdsType) || r->valueBuffer == nullptr)
            break;
        rowPeekTargets[count] = TDSValueTarget{&r->peekedValue, &r->valueLength};
        rowPeekRecords[count++] = r;
    }
    rowPeekCount = count;
    return rowPeekCount;
}

// A rowset whose rows reach past those already read is refused whole while
// another statement's reply holds the session, before any row is taken:
// the rows at hand would otherwise come with the rest marked as failed
// rows and the cursor moved past them. The same fetch works once that
// reply is read or closed. A single row is checked as it is fetched, off
// the path of a row already read.
VoStatus SybStatement::driverScroll(int16_t, SQLLEN, SQLULEN rows)
{
    return rows > 1 && refuseCursorFetchWhileHeld(rows) ? VO_FAIL : VO_OK;
}

VoStatus SybStatement::driverFetchNext(uint16_t* noRow)
{
    *noRow = 1;
    if (rowsExhausted != 0) {
        rowsExhausted = 0;
        return VO_OK;
    }
    // The commonest row: the next of a block already read, after a row
    // read whole. It is made current with its leading columns read in the
    // same call, as the first read of a column would read them; nothing is
    // posted on this path.
    if (wireColumn >= resultColumnCount && (sessionFlags & SS_NO_ROW_YET) == 0 && command != nullptr &&
        options.asyncEnable != SQL_ASYNC_ENABLE_ON) {
        const uint16_t count = rowPeekResult == resultGeneration + 1 ? rowPeekCount : freshRowPeekCount();
        SybTDSClientAPI* fast = count != 0 ? session() : nullptr;
        // When the bind plan's one-pass read is this one, its views are
        // kept for the planned move too; otherwise the views go straight
        // into the records.
        const bool forPlan = count == planPeekCount;
        if (fast != nullptr && (forPlan ? fast->tdsNextBufferedRow(command, planViews, count)
                                        : fast->tdsNextBufferedRow(command, rowPeekTargets, count)) == 1) {
            if (forPlan)
                keepPlanViews(rowPeekRecords, count);
            wireColumn = count;
            planViewsFresh = forPlan;
            *noRow = 0;
            loadConversionContext();
            toCContext.resetCache();
            return VO_OK;
        }
    }
    if (refuseCursorFetchWhileHeld(1))
        return VO_FAIL;
    const VoErrorList* pending = VoErrorList::current();
    if (pending != nullptr && pending->owner() != &errors)
        pending = nullptr;
    const uint32_t errorsBefore = heldErrors(errors, pending);
    SybTDSClientAPI* s = session();
    for (;;) {
        if ((sessionFlags & SS_NO_ROW_YET) == 0 && wireColumn < resultColumnCount && command != nullptr &&
            s != nullptr)
            s->tdsSkipColumns(command, static_cast<uint32_t>(wireColumn) + 1, 1);
        if (command == nullptr || s == nullptr)
            return VO_OK;
        // The first fetch of an asynchronous statement waits for the rows
        // without blocking.
        if (options.asyncEnable == SQL_ASYNC_ENABLE_ON && !runningCatalog() &&
            (sessionFlags & SS_NO_ROW_YET) != 0 && command->replyEnded == 0) {
            TDSCommunication& comm = s->communication();
            TDSDataToken* data = command->getDataToken(0);
            bool buffered = comm.readPosition() < comm.payloadPresent() ||
                            (data != nullptr && data->hasBufferedRows());
            if (!buffered) {
                if ((flags & SYB_STMT_ASYNC_RUNNING) == 0) {
                    armAsync();
                    asyncState.startOperation();
                }
                int r = asyncState.checkComplete();
                if (r == 0)
                    return VO_OK;
                // Arrived, or ended by a cancel or the time-out: the wait is
                // over either way.
                disarmAsync();
                if (r != 2)
                    return VO_FAIL;
            }
        }
        int rc = s->tdsFetch(command, 0, 0);
        sessionFlags &= ~SS_NO_ROW_YET;
        if (command->moreSeen != 0 && (sybFlags & SF_RPC) == 0)
            sybFlags |= SF_MULTI_RESULTS;
        if (rc == TDS_CANCELLED) {
            // A cursor's fetch ended by a cancel's acknowledgement.
            VoErrorList* current = VoErrorList::current();
            if (current == nullptr || !baseListHasErrorIndex(*current, BASE_ERR_CANCELLED))
                baseStmtPost(BASE_ERR_CANCELLED);
        }
        if (rc < 0)
            return VO_FAIL;
        if (rc == TDS_END || rc == TDS_MORE_RESULTS)
            break;
        if (rc == TDS_ROW) {
            *noRow = 0;
            wireColumn = 0;
            planViewsFresh = false;
            // The conversions of this row read the connection's settings
            // from here, not again for every value.
            loadConversionContext();
            toCContext.resetCache();
            return heldErrors(errors, pending) > errorsBefore ? VO_FAIL : VO_OK;
        }
        break;
    }
    // The rows of this result ended: read on to what follows, so that the
    // row count and the messages after the rows are known.
    *noRow = 1;
    uint16_t describedCount = resultColumnCount;
    VoStatus st = readResults(nullptr, 0, READ_FOR_FETCH);
    // The result the application reads stays described until it moves on.
    if (resultColumnCount == 0 && describedCount != 0 && resultsEnded == 0) {
        resultColumnCount = describedCount;
        markDescribed();
    }
    if (st != VO_OK)
        return VO_FAIL;
    // Under a position setting of 2, messages held at the end of the rows
    // (readResults marked it) make every later fetch of this result answer
    // no row without reading on. Under every setting the reply now stands
    // at what follows the rows, where SQLMoreResults goes on from: were
    // the mark left clear, it would skip the next result's rows as the
    // rest of these.
    if ((settings.raiserrorPosition == SYB_HELD_END_ROWS || settings.printPosition == SYB_HELD_END_ROWS) && resultsEnded != 0)
        rowsExhausted = 1;
    resultsEnded = 1;
    return heldErrors(errors, pending) > errorsBefore ? VO_FAIL : VO_OK;
}

namespace {

// Copies the values of columns from..to-1 that were read in place into their
// records' buffers: a copying read of a later column may move or drop the
// bytes the protocol library holds.
VoStatus keepPeekedValues(SybStatement* s, uint16_t from, uint16_t to)
{
    for (uint16_t n = from; n < to; ++n) {
        SybIRDRecord* r = columnRecord(s, n);
        if (r == nullptr || r->peekedValue == nullptr)
            continue;
        const uint8_t* value = r->peekedValue;
        const uint32_t length = r->valueLength;
        r->peekedValue = nullptr;
        if (length > r->valueCapacity && r->growValueBuffer(length) != VO_OK)
            return VO_FAIL;
        std::memcpy(r->valueBuffer, value, length);
        r->valueLength = length;
    }
    return VO_OK;
}

} // namespace

VoStatus SybStatement::readColumnsTo(uint16_t column, const uint8_t** value, uint32_t* length)
{
    SybIRDRecord* r = nullptr;
    return readThrough(this, column, &r, value, length);
}

namespace {


// A fresh row: its leading columns that are read in place (no text or image
// value, a record buffer made) are read in one pass when they are all whole
// in memory, each left in its record as the per-column read leaves it.
// Answers true when the read failed (*status holds the answer); otherwise the
// columns not read (all of them when the library answers that the row must be
// read by column) go on by column.
bool peekFreshRow(SybStatement* st, SybTDSClientAPI* s, TDSCMDStatement* command, VoStatus* status)
{
    uint16_t count = 0;
    const uint16_t most = st->resultColumnCount < PEEK_ROW_MAX ? st->resultColumnCount : PEEK_ROW_MAX;
    while (count < most) {
        const SybIRDRecord* r = columnRecord(st, static_cast<uint16_t>(count + 1));
        if (r == nullptr || isLongType(r->tdsType) || r->valueBuffer == nullptr)
            break;
        ++count;
    }
    if (count < 2 || !st->reservePeekArrays(count))
        return false;
    // The plan's views are free at a fresh row: none is the current row's.
    st->planViewsFresh = false;
    TDSColumnView* const views = st->planViews;
    const int rc = s->tdsPeekRow(command, views, count);
    if (rc == TDS_PEEK_USE_GETDATA)
        return false;
    if (rc < 0) {
        // As a failed read of the first column.
        SybIRDRecord* r = columnRecord(st, 1);
        st->wireColumn = 1;
        r->peekedValue = nullptr;
        r->valueLength = 0;
        *status = st->hasErrors() != 0 ? VO_FAIL : VO_OK;
        return true;
    }
    for (uint16_t k = 0; k < count; ++k) {
        SybIRDRecord* r = columnRecord(st, static_cast<uint16_t>(k + 1));
        const TDSColumnView& v = views[k];
        r->valueLength = v.isNull || v.data == nullptr ? 0 : v.length;
        r->peekedValue = r->valueLength != 0 ? v.data : nullptr;
    }
    st->wireColumn = count;
    return false;
}

// The first room made for a value read piece by piece.
constexpr uint32_t FIRST_PIECE = 4096;
// readGrowing's answer when the buffer could not grow (out of memory posted).
constexpr int VALUE_NO_MEMORY = -1000;

// Reads column n's value into the record's buffer piece by piece: the
// buffer grows (doubling, so a long value costs few copies) only once the
// bytes that came have filled it, never to the length the server
// announces, which a broken or hostile server may set to gigabytes and then
// not send. The buffer is kept for the next rows, so values no longer than
// the longest seen allocate nothing. Answers the protocol library's code
// (negative: posted) and *got the value's length.
int readGrowing(SybTDSClientAPI* s, TDSCMDStatement* command, uint16_t n, SybIRDRecord* r, uint32_t* got)
{
    *got = 0;
    uint8_t probe = 0;
    uint32_t total = 0;
    int rc = s->tdsGetData(command, n, &probe, 0, &total);
    if (rc < 0)
        return rc;
    uint32_t have = 0;
    for (;;) {
        if (r->valueBuffer == nullptr || have == r->valueCapacity) {
            uint64_t want = r->valueCapacity < FIRST_PIECE ? FIRST_PIECE : uint64_t{r->valueCapacity} * 2;
            // A byte beyond the value, as a short value's buffer has.
            const uint64_t whole = uint64_t{total} + 1;
            if (want > whole)
                want = whole;
            if (want > UINT32_MAX)
                want = UINT32_MAX;
            if (want <= have || r->extendValueBuffer(static_cast<uint32_t>(want)) != VO_OK)
                return VALUE_NO_MEMORY;
        }
        uint32_t piece = 0;
        rc = s->tdsGetData(command, n, r->valueBuffer + have, r->valueCapacity - have, &piece);
        if (rc < 0)
            return rc;
        have += piece;
        // A piece of nothing ends the value too: the library has no more.
        if (have >= total || piece == 0)
            break;
    }
    *got = have;
    return rc;
}

// Reads the columns of the current row up to column (each kept in its
// record) and answers that column's record and value.
VoStatus readThrough(SybStatement* st, uint16_t column, SybIRDRecord** record, const uint8_t** value,
                     uint32_t* length)
{
    *value = nullptr;
    *length = 0;
    SybTDSClientAPI* s = st->session();
    TDSCMDStatement* command = st->command;
    uint16_t& wireColumn = st->wireColumn;
    SybIRDRecord* last = nullptr;
    if (command == nullptr || s == nullptr) {
        baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    if (wireColumn == 0 && column != 0) {
        VoStatus st2 = VO_OK;
        if (peekFreshRow(st, s, command, &st2))
            return st2;
    }
    while (wireColumn < column) {
        uint16_t n = static_cast<uint16_t>(wireColumn + 1);
        SybIRDRecord* r = columnRecord(st, n);
        last = r;
        if (r == nullptr) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return VO_FAIL;
        }
        const bool longValue = isLongType(r->tdsType) || r->valueBuffer == nullptr;
        if (!longValue) {
            // Straight from the protocol library's bytes when they are whole
            // in memory.
            const uint8_t* data = nullptr;
            uint32_t got = 0;
            bool isNull = false;
            int rc = s->tdsPeekColumn(command, n, &data, &got, &isNull);
            if (rc != TDS_PEEK_USE_GETDATA) {
                wireColumn = n;
                if (rc < 0) {
                    r->peekedValue = nullptr;
                    r->valueLength = 0;
                    return st->hasErrors() != 0 ? VO_FAIL : VO_OK;
                }
                r->valueLength = isNull || data == nullptr ? 0 : got;
                r->peekedValue = r->valueLength != 0 ? data : nullptr;
                continue;
            }
        }
        // A copying read may move or drop the bytes the protocol library
        // holds: every value of the row read in place so far is kept first.
        if (keepPeekedValues(st, 1, n) != VO_OK)
            return VO_FAIL;
        r->peekedValue = nullptr;
        uint32_t got = 0;
        int rc = 0;
        if (longValue || r->valueCapacity < r->wireLength) {
            rc = readGrowing(s, command, n, r, &got);
            if (rc == VALUE_NO_MEMORY)
                return VO_FAIL;
        } else {
            rc = s->tdsGetData(command, n, r->valueBuffer, r->valueCapacity, &got);
        }
        wireColumn = n;
        if (rc < 0) {
            r->valueLength = 0;
            return st->hasErrors() != 0 ? VO_FAIL : VO_OK;
        }
        r->valueLength = got;
    }
    SybIRDRecord* r = last != nullptr && wireColumn == column ? last : columnRecord(st, column);
    if (r == nullptr) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return VO_FAIL;
    }
    *record = r;
    *value = r->peekedValue != nullptr ? r->peekedValue : r->valueBuffer;
    *length = r->valueLength;
    return VO_OK;
}

} // namespace

VoStatus SybStatement::driverGetData(uint16_t column, int16_t cType, BaseOutString& target)
{
    // The commonest read: a column of the current row read already (the
    // fetch reads a buffered row's leading columns at once), answered from
    // its record as readThrough would answer it.
    if (column != 0 && column <= wireColumn && command != nullptr) {
        SybIRDRecord* kept = columnRecord(this, column);
        if (kept != nullptr && hasSession())
            return convertRecordValue(this, kept, column, cType,
                                      kept->peekedValue != nullptr ? kept->peekedValue : kept->valueBuffer,
                                      kept->valueLength, target);
    }
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    SybIRDRecord* r = nullptr;
    if (readThrough(this, column, &r, &value, &length) != VO_OK)
        return VO_FAIL;
    // A read that failed without an error leaves the value NULL.
    if (r == nullptr)
        r = columnRecord(this, column);
    return convertRecordValue(this, r, column, cType, value, length, target);
}

// Text and image values for the bulk export, straight from the protocol
// library piece by piece, without the record's buffer: the value is never
// held whole. The columns before it are read as get-data reads them.
VoStatus SybStatement::driverLongValueStart(uint16_t column, SQLLEN* total, int32_t* codePage, bool* offered)
{
    *offered = false;
    *total = SQL_NULL_DATA;
    longValueLeft = 0;
    SybIRDRecord* r = columnRecord(this, column);
    SybTDSClientAPI* s = session();
    if (r == nullptr || !isLongType(r->tdsType) || wireColumn >= column || command == nullptr || s == nullptr)
        return VO_OK;
    if (column > 1) {
        SybIRDRecord* before = nullptr;
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        if (readThrough(this, static_cast<uint16_t>(column - 1), &before, &value, &length) != VO_OK)
            return VO_FAIL;
    }
    if (keepPeekedValues(this, 1, column) != VO_OK)
        return VO_FAIL;
    *offered = true;
    *codePage = r->codePage != 0 ? r->codePage : toCContext.appCodePage;
    r->peekedValue = nullptr;
    r->valueLength = 0;
    wireColumn = column;
    uint8_t probe = 0;
    uint32_t length = 0;
    if (s->tdsGetData(command, column, &probe, 0, &length) < 0)
        return hasErrors() != 0 ? VO_FAIL : VO_OK;
    longValueLeft = length;
    if (length != 0) {
        *total = static_cast<SQLLEN>(length);
        return VO_OK;
    }
    // A value of no bytes is NULL, as get-data answers it; reading it ends
    // the column in the protocol library.
    uint32_t piece = 0;
    return s->tdsGetData(command, column, &probe, 1, &piece) < 0 && hasErrors() != 0 ? VO_FAIL : VO_OK;
}

VoStatus SybStatement::driverLongValueRead(uint16_t column, void* buffer, uint32_t room, uint32_t* got)
{
    *got = 0;
    if (longValueLeft == 0 || room == 0)
        return VO_OK;
    SybTDSClientAPI* s = session();
    uint32_t piece = 0;
    if (s == nullptr || command == nullptr ||
        s->tdsGetData(command, column, buffer, room < longValueLeft ? room : longValueLeft, &piece) < 0) {
        if (hasErrors() == 0)
            baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    // The library has no more of a value that announced more: the value
    // cannot be written whole.
    if (piece == 0) {
        longValueLeft = 0;
        baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    longValueLeft -= piece;
    *got = piece;
    return VO_OK;
}

VoStatus SybStatement::readColumn(uint16_t column, int16_t cType, const uint8_t* value, uint32_t length,
                                  BaseOutString& target)
{
    return convertRecordValue(this, columnRecord(this, column), column, cType, value, length, target);
}

namespace {

// A value the decoder refused: a date or time outside its type's range is
// 22008; a length its datatype never has names the column (by its name, or
// its number) or the output parameter (by its number), the datatype and the
// length.
VoStatus refuseValue(const SybDecoded& decoded, const char16_t* name, uint16_t column, uint32_t length,
                     uint8_t datatype, bool parameter = false)
{
    if (decoded.refusal == SybDecoded::OUT_OF_RANGE) {
        baseStmtPost(BASE_CONV_ERR_DT_OVERFLOW);
        return VO_FAIL;
    }
    auto number = [](std::u16string& to, uint32_t n) {
        for (char c : std::to_string(n))
            to += static_cast<char16_t>(c);
    };
    std::u16string what = parameter ? u"output parameter " : u"column ";
    if (!parameter && name != nullptr && name[0] != 0) {
        what += name;
    } else {
        what += parameter ? u"" : u"number ";
        number(what, column);
    }
    what += u" (datatype ";
    number(what, datatype);
    what += u", ";
    number(what, length);
    what += u" bytes)";
    baseStmtPost(BASE_ERR_GENERAL, SYB_MSG_BAD_VALUE_LENGTH, false, what.c_str());
    return VO_FAIL;
}

VoStatus convertRecordValue(SybStatement* s, SybIRDRecord* r, uint16_t column, int16_t cType, const uint8_t* value,
                            uint32_t length, BaseOutString& target)
{
    if (r == nullptr) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return VO_FAIL;
    }
    if (cType == SQL_C_DEFAULT)
        cType = baseDefaultCType(r->conciseType);
    if (length == 0 || value == nullptr)
        return s->convertColumnToC(column, cType, target, nullptr, 0, BASE_VC_BINARY, 0);
    // Fixed-length character and binary values are padded to the column's
    // size in the record's buffer, which holds the wire length. A value
    // read in place is copied there first.
    const bool padChar = (r->conciseType == SQL_CHAR || r->conciseType == SQL_WCHAR) && r->tdsType != TDS_TEXT;
    if ((padChar || r->padsBinary()) && length < r->wireLength && r->wireLength <= r->valueCapacity &&
        (value == r->valueBuffer || value == r->peekedValue)) {
        if (value != r->valueBuffer) {
            std::memmove(r->valueBuffer, value, length);
            r->peekedValue = nullptr;
            value = r->valueBuffer;
        }
        uint8_t* b = r->valueBuffer;
        if (!padChar) {
            std::memset(b + length, 0, r->wireLength - length);
            length = r->wireLength;
        } else if (r->codePage == 1014) {
            for (uint32_t i = length; i + 1 < r->wireLength; i += 2) {
                b[i] = ' ';
                b[i + 1] = 0;
            }
            length = r->wireLength & ~1u;
        } else {
            std::memset(b + length, ' ', r->wireLength - length);
            length = r->wireLength;
        }
    }
    const int32_t codePage = r->codePage != 0 ? r->codePage : s->toCContext.appCodePage;
    // The commonest conversions straight from the wire bytes.
    SybDirectColumn direct;
    direct.tdsType = r->tdsType;
    direct.sqlType = r->conciseType;
    direct.scale = r->scale;
    direct.isUnsigned = (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    direct.dataCodePage = codePage;
    VoStatus st = VO_OK;
    if (sybDirectToC(direct, s->toCContext, column, cType, value, length, target, &st))
        return st;
    SybDecodeRequest rq;
    rq.datatype = r->tdsType;
    rq.userType = r->userType;
    rq.precision = static_cast<uint8_t>(r->precision);
    rq.scale = static_cast<uint8_t>(r->scale);
    rq.cType = cType;
    rq.truncateTimeFractions = s->settings.truncateTimeFractions;
    SybDecodeScratch scratch;
    SybDecoded decoded;
    if (!sybDecodeValue(rq, value, length, scratch, &decoded))
        return refuseValue(decoded, r->name, column, length, r->tdsType);
    // The framework's conversion continues a value read in pieces from its
    // get-data offset.
    return s->convertColumnToC(column, cType, target, decoded.data, decoded.length, decoded.valueClass, codePage);
}

} // namespace

VoStatus SybStatement::readParameter(uint16_t number, int16_t cType, uint8_t datatype, uint32_t userType, uint8_t precision,
                                     uint8_t scale, const uint8_t* value, uint32_t length, void* buffer,
                                     SQLLEN bufferLength, SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr)
{
    SybColumnType t;
    SybTypeMapContext cx;
    cx.truncateTimeFractions = settings.truncateTimeFractions;
    if (!sybMapTdsType(datatype, userType, length, precision, scale, false, cx, &t))
        t.sqlType = SQL_VARBINARY;
    BaseToCSource source;
    source.sqlType = t.sqlType;
    source.lengthOrPrecision = t.character || t.sqlType == SQL_BINARY || t.sqlType == SQL_VARBINARY
                                   ? static_cast<int32_t>(length)
                                   : t.precision;
    source.scale = t.scale;
    source.isUnsigned = (t.flags & BaseRecord::FLAG_UNSIGNED) != 0;
    const uint32_t sessionCodePage = sybConnection()->sybSettings().serverCodePage;
    source.dataCodePage = t.codePage != 0                                  ? t.codePage
                          : sybConnection()->serverTextEncoding() == 3     ? 106
                          : sessionCodePage != 0                           ? static_cast<int32_t>(sessionCodePage)
                                                                           : toCContext.appCodePage;
    if (cType == SQL_C_DEFAULT)
        cType = baseDefaultCType(t.sqlType);
    if (length == 0 || value == nullptr)
        return baseConvertOutputParam(toCContext, source, cType, buffer, bufferLength, octetLengthPtr, indicatorPtr,
                                      nullptr, SQL_NULL_DATA, BASE_VC_BINARY, nullptr);
    SybDecodeRequest rq;
    rq.datatype = datatype;
    rq.userType = userType;
    rq.precision = precision;
    rq.scale = scale;
    rq.cType = cType;
    rq.truncateTimeFractions = settings.truncateTimeFractions;
    SybDecodeScratch scratch;
    SybDecoded decoded;
    if (!sybDecodeValue(rq, value, length, scratch, &decoded))
        return refuseValue(decoded, nullptr, number, length, datatype, true);
    // ODBC: an output parameter into a numeric structure takes the APD
    // record's precision and scale (SQLBindParameter's DecimalDigits, or
    // what SQLSetDescField set), 01S07 where fraction digits are cut.
    BaseToCAppFields app;
    const BaseToCAppFields* appRecord = nullptr;
    if (cType == SQL_C_NUMERIC) {
        const BaseRecord* a = apd != nullptr && number >= 1 && number <= apd->count() ? apd->record(number) : nullptr;
        app.precision = a != nullptr && a->precision >= 1 && a->precision <= BASE_NUMERIC_DEFAULT_PRECISION
                            ? a->precision
                            : BASE_NUMERIC_DEFAULT_PRECISION;
        app.scale = a != nullptr ? a->scale : 0;
        app.gate1 = 1;
        appRecord = &app;
    }
    return baseConvertOutputParam(toCContext, source, cType, buffer, bufferLength, octetLengthPtr, indicatorPtr,
                                  decoded.data, decoded.length, decoded.valueClass, appRecord);
}
