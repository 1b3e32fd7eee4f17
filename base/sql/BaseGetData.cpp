// Column values of the current row: the move of the bound columns into the
// application's buffers at every fetch, SQLGetData with values read in
// pieces, and the two column paths (direct from the driver, and the full
// transfer with the MAX_LENGTH and empty-value rules). The move writes
// straight into the bound buffers and allocates nothing.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "vo/VoError.h"

using namespace basesql;

namespace {

constexpr uint16_t kErrBufferType = 62;        // HY003
constexpr uint32_t kMsgLongEmptyBuffer = 6008;

// Terminator width of a C type's text.
int terminatorFor(const BaseStatement* s, int16_t cType)
{
    if (cType != SQL_C_WCHAR)
        return 1;
    return s->connection->wideCodePage == 106 ? 3 : 2;
}

// The part of a buffer that holds whole characters' units: a UTF-16 text
// never gets half a unit (nor a 1-byte terminator) from an odd length.
SQLLEN wholeUnits(const BaseStatement* s, int16_t cType, SQLLEN bufferLength)
{
    if (cType == SQL_C_WCHAR && terminatorFor(s, cType) == 2 && bufferLength > 0)
        return bufferLength & ~static_cast<SQLLEN>(1);
    return bufferLength;
}

// The character width NULL zeroes for a C type.
int nullWidth(const BaseStatement* s, int16_t cType)
{
    if (cType == SQL_C_CHAR)
        return 1;
    if (cType == SQL_C_WCHAR)
        return s->connection->wideCodePage == 1014 ? 2 : 1;
    return 0;
}

// A row number as an 8-byte bookmark value in the C type asked for. A
// variable-length bookmark (SQL_C_VARBOOKMARK, binary) keeps to its buffer:
// a shorter one gets the first bytes, the whole length and 01004.
VoStatus deliverBookmark(BaseStatement* s, int16_t cType, BaseOutString& out)
{
    int64_t row = s->currentRowNumber();
    if (cType == SQL_C_VARBOOKMARK)
        return out.putBytes(&row, sizeof row, 0, 0);
    BaseToCContext& ctx = s->toCContext;
    ctx.odbc3 = !odbc2(s->connection);
    if (cType == SQL_C_DEFAULT || cType == SQL_C_BOOKMARK || cType == SQL_C_VARBOOKMARK)
        cType = SQL_C_UBIGINT;
    return baseConvertToC(ctx, SQL_BIGINT, 19, 0, false, cType, out, &row, sizeof row, BASE_VC_INT64, 0, nullptr);
}

bool isBinarySqlType(int16_t s)
{
    return s == SQL_BINARY || s == SQL_VARBINARY || s == SQL_LONGVARBINARY;
}

// One bound column of the current row into its element, the get-data state
// reset first as every column move does.
VoStatus moveColumn(BaseStatement* s, uint16_t c, int16_t cType, BaseOutString& out, bool transfer)
{
    s->resetPlannedMoveState();
    return transfer ? s->transferColumn(c, cType, out, 0, 0) : s->readColumnDirect(c, cType, out, 0, 0);
}

} // namespace

void BaseStatement::resetGetDataState()
{
    getDataColumn = 0;
    getDataCType = 0;
    resetPlannedMoveState();
}

VoStatus BaseStatement::convertColumnToC(uint16_t column, int16_t cType, BaseOutString& out, const void* data,
                                         std::size_t length, uint16_t valueClass, int32_t dataCodePage)
{
    BaseToCContext& ctx = toCContext;
    ctx.appCodePage = connection->applicationCodePage;
    ctx.wideCodePage = connection->wideCodePage;
    ctx.odbc3 = !odbc2(connection);
    ctx.workarounds = connection->workarounds;
    // NULL needs nothing of the records: only the terminator's width.
    if (data == nullptr)
        return baseNullToC(ctx, cType, out);
    BaseToCSource source;
    BaseRecord* r = ird != nullptr && column <= ird->count() ? ird->record(column) : nullptr;
    if (r != nullptr) {
        source.sqlType = r->conciseType;
        source.lengthOrPrecision = static_cast<int32_t>(
            isCharType(r->conciseType) || isBinaryType(r->conciseType) || isLongType(r->conciseType) ? r->length
                                                                                                     : r->precision);
        source.scale = r->scale;
        source.isUnsigned = (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    }
    source.dataCodePage = dataCodePage;
    BaseToCAppFields app;
    BaseRecord* a = ard != nullptr && column <= ard->count() ? ard->record(column) : nullptr;
    if (a != nullptr) {
        app.precision = a->precision;
        app.scale = a->scale;
    }
    if (cType == SQL_C_NUMERIC) {
        // ODBC: the numeric structure takes the ARD record's precision and
        // scale, for a bound column, SQL_ARD_TYPE and SQLGetData alike; a
        // record that does not describe SQL_C_NUMERIC gives the defaults
        // (the widest precision, scale 0).
        const bool described = a != nullptr && a->conciseType == SQL_C_NUMERIC;
        app.precision = described && a->precision > 0 ? a->precision : BASE_NUMERIC_DEFAULT_PRECISION;
        app.scale = described ? a->scale : 0;
        app.gate1 = 1;
    }
    if (ctx.hook != nullptr)
        return baseConvertColumnToC(ctx, column, source, cType, out, data, length, valueClass, &app);
    // Without a hook of the driver's, text between code pages goes through
    // the converters of the statement (thread model 0) or the connection.
    BaseCacheCodePageHook hook(baseThreadModel(connection) == 0 ? &converterCache : &connection->converterCache);
    ctx.hook = &hook;
    VoStatus st = baseConvertColumnToC(ctx, column, source, cType, out, data, length, valueClass, &app);
    ctx.hook = nullptr;
    return st;
}

VoStatus BaseStatement::readColumnDirect(uint16_t column, int16_t cType, BaseOutString& out, int, int)
{
    if (pendingStream != nullptr && !pendingStream->notPoolable) {
        BaseDataStream* stream = pendingStream;
        pendingStream = nullptr;
        returnDataStream(stream, pendingStreamKind);
    }
    return driverGetData(column, cType, out);
}

VoStatus BaseStatement::getCatalogColumn(uint16_t column, int16_t cType, BaseOutString& out)
{
    if (catalogInfo == nullptr) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return VO_FAIL;
    }
    uint32_t kind = catalogInfo->kind;
    uint32_t wa = connection->workarounds;
    bool nullQualifier = (wa & BASE_WA_NO_CATALOGS) != 0 &&
                         ((column == 1 && kind >= 1 && kind <= 10 && kind != 7) ||
                          (column == 5 && (kind == 3 || kind == 8)));
    if (nullQualifier || ((wa & BASE_WA_NULL_INDEX_QUALIFIER) != 0 && column == 5 && kind == 8))
        return out.putNull(nullWidth(this, cType));
    if (cType == 32767) {
        int32_t saved = connection->wideCodePage;
        connection->wideCodePage = 1014;
        VoStatus st = catalogInfo->getData(column, SQL_C_WCHAR, out);
        connection->wideCodePage = saved;
        return st;
    }
    return catalogInfo->getData(column, cType, out);
}

VoStatus BaseStatement::transferColumn(uint16_t column, int16_t cType, BaseOutString& out, int continuation,
                                       int reserved)
{
    (void)continuation;
    (void)reserved;
    if (cType == SQL_ARD_TYPE) {
        BaseRecord* a = ard != nullptr && column <= ard->count() ? ard->record(column) : nullptr;
        cType = a != nullptr ? a->conciseType : SQL_C_DEFAULT;
    }
    if (textOrigin == BASE_TEXT_CATALOG)
        return getCatalogColumn(column, cType, out);
    BaseRecord* r = ird != nullptr && column <= ird->count() ? ird->record(column) : nullptr;
    int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
    if (cType == SQL_C_DEFAULT)
        cType = defaultCTypeForSqlType(s, ansiApp(connection));
    auto readValue = [&](BaseOutString& target) -> VoStatus {
        if (options.cursorType == SQL_CURSOR_STATIC &&
            (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & CAP_CLIENT_STATIC) != 0)
            return clientCursorColumn(column, cType, target);
        if ((connection->workarounds2 & BASE_WA2_LONG_EMPTY_BUFFER) != 0 && target.dataRoom(cType) == 0 &&
            isLongType(s)) {
            SQLLEN cap = static_cast<SQLLEN>(connection->keywords.number(BASE_KW_DEFAULTLONGDATABUFFLEN));
            target.setLength(cap);
            postNumbered(BASE_WARN_TRUNCATED, kMsgLongEmptyBuffer, column, true);
            return VO_OK;
        }
        return driverGetData(column, cType, target);
    };
    const SQLULEN m = options.maxLength;
    if (m != 0 && isLongType(s)) {
        int64_t remaining = static_cast<int64_t>(m) - getDataDelivered;
        if (remaining < 0)
            remaining = 0;
        bool text = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
        int64_t unit = cType == SQL_C_WCHAR ? 2 : 1;
        int64_t roomLimit = remaining;
        if (text) {
            if (s == SQL_LONGVARBINARY)
                roomLimit *= 2;
            roomLimit = roomLimit * unit + unit;
        }
        if (out.bufferLength() > roomLimit) {
            BaseOutString cut = out;
            cut.setBufferLength(static_cast<int32_t>(roomLimit));
            uint32_t before = errors.count();
            if (readValue(cut) != VO_OK)
                return VO_FAIL;
            // The value was cut at the maximum length: that is no truncation
            // for the application. Only the truncation warning goes; any
            // other warning stays.
            VoError* last = errors.count() > before ? errors.element(errors.count() - 1) : nullptr;
            if (last != nullptr && last->isWarning() && last->sqlStateId() == BASE_WARN_TRUNCATED) {
                VoError* taken = errors.takeLast();
                if (taken != nullptr && !taken->isStatic())
                    delete taken;
                out.setLength(text ? roomLimit - unit : roomLimit);
            }
            return VO_OK;
        }
    }
    if (readValue(out) != VO_OK)
        return VO_FAIL;
    if (out.lengthAt(0) == 0 && out.hasLengthTarget()) {
        if ((connection->workarounds & BASE_WA_EMPTY_AS_NULL) != 0)
            return out.putNull(nullWidth(this, cType));
        if ((connection->workarounds2 & BASE_WA2_EMPTY_AS_BYTE) != 0) {
            static const char zero = 0;
            return out.putBytes(&zero, 1, 0, 0);
        }
    }
    return VO_OK;
}

VoStatus BaseStatement::moveBoundColumns(SQLULEN)
{
    // Nothing bound (an application that reads by SQLGetData): nothing to
    // move.
    if (lastBoundColumn == 0) {
        const BaseRecord* b = ard->record(0);
        if (b == nullptr || b->dataPtr == nullptr)
            return VO_OK;
    }
    int16_t column = 0;
    errors.columnSource = &column;
    bool failed = false;
    const uint16_t last = lastBoundColumn < resultColumnCount ? lastBoundColumn : resultColumnCount;
    const bool transfer = (execFlags & EXEC_COLUMN_TRANSFER) != 0;
    if (BaseRecord* b = ard->record(0); b != nullptr && b->dataPtr != nullptr) {
        int16_t cType = b->conciseType;
        SQLLEN* indicator = b->indicatorPtr != b->octetLengthPtr ? b->indicatorPtr : nullptr;
        BaseOutString out(b->dataPtr, wholeUnits(this, cType, b->octetLength), b->octetLengthPtr, indicator);
        out.setTerminatorWidth(terminatorFor(this, cType));
        if ((baseCursorCapabilities(connection, options.cursorType) & CAP_EMULATED_BOOKMARKS) != 0) {
            if (deliverBookmark(this, cType, out) != VO_OK)
                failed = true;
        } else if ((transfer ? transferColumn(0, cType, out, 0, 0) : readColumnDirect(0, cType, out, 0, 0)) !=
                   VO_OK) {
            failed = true;
        }
    }
    for (uint16_t c = 1; c <= last; ++c) {
        BaseRecord* a = ard->record(c);
        if (a == nullptr || a->dataPtr == nullptr)
            continue;
        column = static_cast<int16_t>(c);
        int16_t cType = a->conciseType;
        SQLLEN* indicator = a->indicatorPtr != a->octetLengthPtr ? a->indicatorPtr : nullptr;
        BaseOutString out(a->dataPtr, wholeUnits(this, cType, a->octetLength), a->octetLengthPtr, indicator);
        out.setTerminatorWidth(terminatorFor(this, cType));
        if (moveColumn(this, c, cType, out, transfer) != VO_OK)
            failed = true;
    }
    errors.columnSource = nullptr;
    return failed ? VO_FAIL : VO_OK;
}

// ---------------------------------------------------------------------------
// The bind plan.

uint64_t BaseStatement::driverBindPlanKey()
{
    return 0;
}

void BaseStatement::driverPlanColumn(BaseBindPlanColumn& column)
{
    column.writer = 0;
}

VoStatus BaseStatement::driverMovePlannedRow(SQLULEN row)
{
    bool failed = false;
    for (uint16_t k = 0; k < bindPlan.count; ++k)
        if (movePlanColumnGeneral(bindPlan.columns[k], row) != VO_OK)
            failed = true;
    return failed ? VO_FAIL : VO_OK;
}

void BaseStatement::freeBindPlan()
{
    ramFree(bindPlan.columns);
    bindPlan = BaseBindPlan{};
}

bool BaseStatement::bindPlanReady()
{
    // The plan serves forward-only, synchronous fetches of a server's result
    // that move the bound columns straight (no bookmark, no transfer rules);
    // anything else takes the general move.
    if (lastBoundColumn == 0 || !options.retrieveData() || options.cursorType != SQL_CURSOR_FORWARD_ONLY ||
        options.asyncEnable != SQL_ASYNC_ENABLE_OFF || (flags & FLAG_ASYNC) != 0 ||
        (execFlags & EXEC_COLUMN_TRANSFER) != 0 || textOrigin == BASE_TEXT_CATALOG || ard == nullptr ||
        ird == nullptr)
        return false;
    if (BaseRecord* b = ard->record(0); b != nullptr && b->dataPtr != nullptr)
        return false;
    SQLLEN* offsetPtr = ard->bindOffsetPtr;
    const SQLLEN offset = offsetPtr != nullptr ? *offsetPtr : 0;
    const uint64_t key = driverBindPlanKey();
    BaseBindPlan& p = bindPlan;
    if (p.valid && p.ard == ard && p.ardGeneration == ard->bindGeneration && p.bindType == ard->bindType &&
        p.arraySize == ard->arraySize && p.offsetPtr == offsetPtr && p.offset == offset &&
        p.resultGeneration == resultGeneration && p.lastBound == lastBoundColumn &&
        p.wideCodePage == connection->wideCodePage && p.driverKey == key)
        return true;
    p.valid = false;
    const uint16_t last = lastBoundColumn < resultColumnCount ? lastBoundColumn : resultColumnCount;
    if (last > p.capacity) {
        auto* grown = static_cast<BaseBindPlanColumn*>(ramAlloc(sizeof(BaseBindPlanColumn) * last));
        if (grown == nullptr)
            return false;   // the general move posts what it cannot do
        ramFree(p.columns);
        p.columns = grown;
        p.capacity = last;
    }
    const SQLULEN bindType = ard->bindType;
    p.count = 0;
    for (uint16_t c = 1; c <= last; ++c) {
        BaseRecord* a = ard->record(c);
        if (a == nullptr || a->dataPtr == nullptr)
            continue;
        BaseBindPlanColumn& k = p.columns[p.count++];
        k = BaseBindPlanColumn{};
        k.column = c;
        k.cType = a->conciseType;
        // Exactly where the general move's records point at row 0 (the bind
        // offset pushed) and how far each row steps them.
        auto moved = [offset](void* q) { return q != nullptr ? static_cast<char*>(q) + offset : nullptr; };
        k.data = moved(a->dataPtr);
        k.length = reinterpret_cast<SQLLEN*>(moved(a->octetLengthPtr));
        k.indicator =
            a->indicatorPtr != a->octetLengthPtr ? reinterpret_cast<SQLLEN*>(moved(a->indicatorPtr)) : nullptr;
        k.dataStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : a->elementStep();
        k.cellStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
        k.bufferLength = wholeUnits(this, k.cType, a->octetLength);
        k.terminatorWidth = static_cast<int8_t>(terminatorFor(this, k.cType));
        driverPlanColumn(k);
    }
    p.ard = ard;
    p.ardGeneration = ard->bindGeneration;
    p.bindType = bindType;
    p.arraySize = ard->arraySize;
    p.offsetPtr = offsetPtr;
    p.offset = offset;
    p.resultGeneration = resultGeneration;
    p.lastBound = lastBoundColumn;
    p.wideCodePage = connection->wideCodePage;
    p.driverKey = key;
    p.valid = true;
    return true;
}

VoStatus BaseStatement::movePlanColumnGeneral(const BaseBindPlanColumn& k, SQLULEN row)
{
    const auto i = static_cast<SQLLEN>(row);
    auto cell = [&](SQLLEN* q) {
        return q != nullptr ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(q) + i * k.cellStep) : nullptr;
    };
    BaseOutString out(k.data + i * k.dataStep, k.bufferLength, cell(k.length), cell(k.indicator));
    out.setTerminatorWidth(k.terminatorWidth);
    planColumn = static_cast<int16_t>(k.column);
    return moveColumn(this, k.column, k.cType, out, false);
}

SQLULEN BaseStatement::driverFetchPlannedRun(SQLULEN, SQLULEN, bool* taken)
{
    *taken = false;
    return 0;
}

void BaseStatement::resetPlannedMoveState()
{
    toCContext.resetCache();
    toCContext.getDataOffset = 0;
    toCContext.consumed = 0;
    getDataDelivered = 0;
    execFlags &= ~EXEC_NO_MORE_DATA;
}

VoStatus BaseStatement::movePlannedRow(SQLULEN row)
{
    planColumn = 0;
    errors.columnSource = &planColumn;
    // The state every column's move leaves for SQLGetData.
    resetPlannedMoveState();
    const VoStatus st = driverMovePlannedRow(row);
    errors.columnSource = nullptr;
    return st;
}

inline bool BaseStatement::readNextPiece(uint16_t c, int16_t t, void* target, SQLLEN bufferLength, SQLLEN* indicator)
{
    // The state the general path would find for a piece that goes on: the
    // same column and C type, more to come, a forward-only cursor on one
    // row, the column unbound, no transfer rules nor stream, a buffer. The
    // statement's own state is as the last piece found it when no call of
    // the statement came between (only another call changes it).
    // (A piece warning held comes from an earlier call: the first call, 1,
    // never gets here, so the 0 of no piece is never taken for one.)
    const bool follows = pieceCall + 1 == callNumber();
    if (c != getDataColumn || t != getDataCType || target == nullptr || bufferLength < 1 ||
        (execFlags & (EXEC_NO_MORE_DATA | EXEC_COLUMN_TRANSFER)) != 0)
        return false;
    if (!follows &&
        ((t != SQL_C_CHAR && t != SQL_C_WCHAR && t != SQL_C_BINARY) ||
         state.load(std::memory_order_relaxed) != BASE_STMT_CURSOR_OPEN || rowsetStart <= 0 || lastRowsetSize > 1 ||
         options.cursorType != SQL_CURSOR_FORWARD_ONLY || c <= lastBoundColumn ||
         c > resultColumnCount - hiddenColumnCount || pendingStream != nullptr))
        return false;
    if (cursorRowUsable(this) == 0)
        return false;
    // The piece's layout as the general copy lays it out: text with its
    // terminator (UTF-16 in whole units and a two-byte one), bytes alone.
    int32_t width = 0;
    if (t == SQL_C_CHAR) {
        width = 1;
    } else if (t == SQL_C_WCHAR) {
        if (terminatorFor(this, t) != 2)
            return false;
        width = 2;
    } else if (toCContext.consumed != 0) {
        return false;   // the general path counts that piece apart
    }
    const SQLLEN whole = wholeUnits(this, t, bufferLength);
    const int32_t room = whole > INT32_MAX ? INT32_MAX : static_cast<int32_t>(whole);
    if (room < width || room < 1)
        return false;
    const uint8_t* source = nullptr;
    std::size_t total = 0;
    if (!driverPieceSource(c, t, &source, &total) || source == nullptr)
        return false;
    std::size_t offset = toCContext.getDataOffset > 0 ? static_cast<std::size_t>(toCContext.getDataOffset) : 0;
    if (offset > total)
        offset = total;
    const std::size_t left = total - offset;
    // The rest fits: the last piece is the general path's.
    const auto data = static_cast<std::size_t>(room - width);
    if (left <= data)
        return false;
    if (indicator != nullptr)
        *indicator = static_cast<SQLLEN>(left);
    auto* b = static_cast<unsigned char*>(target);
    std::memcpy(b, source + offset, data);
    if (width != 0) {
        b[data] = 0;
        b[data + static_cast<std::size_t>(width) - 1] = 0;
        toCContext.consumed = 0;
    }
    // notePieceDelivered: the piece's room for data delivered.
    toCContext.getDataOffset += static_cast<int64_t>(data);
    getDataDelivered += static_cast<int64_t>(data);
    errors.repostPieceWarning();
    pieceCall = callNumber();
    return true;
}

SQLRETURN BaseStatement::getData(SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER target, SQLLEN bufferLength,
                                 SQLLEN* indicator)
{
    // The next piece of a value read in pieces: the entry left the last
    // piece's warning on the list, posted again as it stands when this
    // piece is cut too; anything else clears the list as the entry would
    // have.
    if (pieceWarningHeld) {
        pieceWarningHeld = false;
        if (readNextPiece(c, t, target, bufferLength, indicator))
            return BASE_PIECE_WARNING;
        errors.clear();
    }
    // The commonest read: the next column's whole value by the driver's
    // routine for it (kept only for C types named as they stand, so the C
    // type needs no test here).
    if (nextColumnStateReadable(c) && driverReadNextColumn(c, t, target, bufferLength, indicator)) {
        // Nothing posted: the state of a column read whole.
        resetPlannedMoveState();
        getDataColumn = c;
        execFlags |= EXEC_NO_MORE_DATA;
        return SQL_SUCCESS;
    }
    return readData(c, t, target, bufferLength, indicator);
}

SQLRETURN BaseStatement::readData(SQLUSMALLINT c, SQLSMALLINT t, SQLPOINTER target, SQLLEN bufferLength,
                                  SQLLEN* indicator)
{
    if (nextColumnReadable(c, t)) {
        BaseOutString out(target, wholeUnits(this, t, bufferLength), indicator, nullptr);
        out.setTerminatorWidth(terminatorFor(this, t));
        BaseRecord* r = ird->record(c);
        const int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
        uint32_t rowIndex32 = static_cast<uint32_t>(currentRowIndex);
        auto column16 = static_cast<int16_t>(c);
        errors.rowSource = &rowIndex32;
        errors.columnSource = &column16;
        resetPlannedMoveState();
        getDataColumn = c;
        SQLRETURN rc = SQL_ERROR;
        if (baseCheckSqlToCInline(c, s, t) == VO_OK) {
            const uint32_t before = errors.count();
            if (driverGetData(c, t, out) != VO_OK) {
                rc = SQL_ERROR;
            } else if (errors.count() == before) {
                execFlags |= EXEC_NO_MORE_DATA;   // the whole value, nothing posted
                rc = SQL_SUCCESS;
            } else {
                rc = finishGetDataRead(s, t, out, before);
            }
        }
        errors.rowSource = nullptr;
        errors.columnSource = nullptr;
        return rc;
    }
    if (state != BASE_STMT_CURSOR_OPEN) {
        baseStmtPost(state == BASE_STMT_EXECUTED ? BASE_ERR_INVALID_CURSOR_STATE : BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    BaseOutString out(target, wholeUnits(this, t, bufferLength), indicator, nullptr);
    out.setTerminatorWidth(terminatorFor(this, t));
    if (rowsetStart == 0 || rowsetStart == -1) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return SQL_ERROR;
    }
    if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && lastRowsetSize > 1) {
        baseStmtPost(BASE_ERR_CURSOR_POSITION);
        return SQL_ERROR;
    }
    if (c == 0) {
        const uint32_t caps = baseCursorCapabilities(connection, options.cursorType);
        if (options.useBookmarks == SQL_UB_OFF) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return SQL_ERROR;
        }
        if ((caps & CAP_EMULATED_BOOKMARKS) != 0)
            return deliverBookmark(this, t, out) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
        if ((caps & CAP_BOOKMARKS) == 0) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return SQL_ERROR;
        }
    }
    if (c > resultColumnCount - hiddenColumnCount) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    if (c != 0 && (c <= lastBoundColumn || c < getDataColumn)) {
        uint32_t ext = infoNumber(connection, SQL_GETDATA_EXTENSIONS, 0);
        bool bound = c <= ard->count() && ard->record(c) != nullptr && ard->record(c)->dataPtr != nullptr;
        bool refused = (c <= lastBoundColumn && (ext & SQL_GD_ANY_COLUMN) == 0) ||
                       ((ext & SQL_GD_BOUND) == 0 && bound) || (c < getDataColumn && (ext & SQL_GD_ANY_ORDER) == 0);
        if (refused) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return SQL_ERROR;
        }
    }
    uint32_t rowIndex32 = static_cast<uint32_t>(currentRowIndex);
    errors.rowSource = &rowIndex32;
    auto done = [&](SQLRETURN r) {
        errors.rowSource = nullptr;
        errors.columnSource = nullptr;
        return r;
    };
    if (rowStatusBuffer != nullptr && currentRowIndex < rowStatusValid && cursorRowUsable(this) == 0) {
        baseStmtPost(rowStatusBuffer[currentRowIndex] == SQL_ROW_NOROW ? BASE_ERR_INVALID_CURSOR_STATE
                                                                       : BASE_ERR_CURSOR_POSITION);
        return done(SQL_ERROR);
    }
    auto column16 = static_cast<int16_t>(c);
    errors.columnSource = &column16;
    BaseRecord* r = ird->record(c);
    int16_t s = r != nullptr ? r->conciseType : SQL_VARCHAR;
    if (odbc2(connection) && t >= SQL_DATE && t <= SQL_TIMESTAMP)
        t = static_cast<SQLSMALLINT>(t + 82);
    // SQL_ARD_TYPE names the C type of the ARD record: it meets the same
    // table of conversions as a C type named in the call.
    const bool ardType = t == SQL_ARD_TYPE;
    if (ardType) {
        const BaseRecord* a = ard != nullptr && c <= ard->count() ? ard->record(c) : nullptr;
        t = a != nullptr ? a->conciseType : SQL_C_DEFAULT;
    }
    if (t == SQL_C_DEFAULT)
        t = defaultCTypeForSqlType(s, ansiApp(connection));
    // The buffer's room follows the resolved type: a wide default never
    // takes half a UTF-16 unit.
    out = BaseOutString(target, wholeUnits(this, t, bufferLength), indicator, nullptr);
    out.setTerminatorWidth(terminatorFor(this, t));
    int continuation = 0;
    if (c == getDataColumn && c != 0) {
        if ((execFlags & EXEC_NO_MORE_DATA) != 0) {
            if (indicator != nullptr)
                *indicator = 0;
            return done(SQL_NO_DATA);
        }
        if (t != getDataCType) {
            if (toCContext.getDataOffset != 0) {
                baseStmtPost(kErrBufferType);
                return done(SQL_ERROR);
            }
            if (pendingStream != nullptr && !pendingStream->notPoolable) {
                BaseDataStream* stream = pendingStream;
                pendingStream = nullptr;
                returnDataStream(stream, pendingStreamKind);
            }
            toCContext.resetCache();
        } else {
            continuation = 1;
        }
    } else {
        resetPlannedMoveState();
        getDataColumn = c;
        if (pendingStream != nullptr && !pendingStream->notPoolable) {
            BaseDataStream* stream = pendingStream;
            pendingStream = nullptr;
            returnDataStream(stream, pendingStreamKind);
        }
    }
    if (baseCheckSqlToCInline(c, s, t) != VO_OK)
        return done(SQL_ERROR);
    const uint32_t before = errors.count();
    VoStatus read = ardType || (execFlags & EXEC_COLUMN_TRANSFER) != 0
                        ? transferColumn(c, t, out, continuation, 0)
                        : readColumnDirect(c, t, out, continuation, 0);
    if (read != VO_OK)
        return done(SQL_ERROR);
    return done(finishGetDataRead(s, t, out, before));
}

bool BaseStatement::driverReadNextColumn(uint16_t, int16_t, void*, SQLLEN, SQLLEN*)
{
    return false;
}

bool BaseStatement::driverPieceSource(uint16_t, int16_t, const uint8_t**, std::size_t*)
{
    return false;
}

SQLRETURN BaseStatement::finishGetDataRead(int16_t sqlType, int16_t cType, const BaseOutString& out,
                                           uint32_t errorsBefore)
{
    // A read that ended in a truncation warning (and no error) delivered a
    // piece: the next call goes on after it. Anything else was the whole
    // value, and the next call on the column has no more data.
    VoError* last = errors.count() > errorsBefore ? errors.element(errors.count() - 1) : nullptr;
    bool piece = last != nullptr && last->isWarning() && last->sqlStateId() == BASE_WARN_TRUNCATED &&
                 !errors.hasErrors();
    if (!piece) {
        execFlags |= EXEC_NO_MORE_DATA;
        return SQL_SUCCESS;
    }
    notePieceDelivered(sqlType, cType, out);
    getDataCType = cType;
    return SQL_SUCCESS;
}

void BaseStatement::notePieceDelivered(int16_t sqlType, int16_t cType, const BaseOutString& out)
{
    int64_t room = out.dataRoom(cType);
    if (isBinarySqlType(sqlType) && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)) {
        // Hex text counts its offset in digits and says how many a piece
        // wrote (none when the buffer holds no digit).
        toCContext.getDataOffset += toCContext.consumed;
        getDataDelivered += room;
        return;
    }
    toCContext.getDataOffset += toCContext.consumed != 0 ? toCContext.consumed : room;
    getDataDelivered += room;
}
