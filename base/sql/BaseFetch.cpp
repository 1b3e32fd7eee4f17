// The fetch core shared by SQLFetch, SQLFetchScroll and SQLExtendedFetch:
// the rowset's rows from the orientation, positioning through the driver,
// row statuses, rows fetched and row errors; the binding check before a
// fetch, and the search for the last row of a result.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "vo/VoError.h"

#include <cstring>

using namespace basesql;

namespace {

constexpr uint16_t kWarnRowError = 8;         // 01S01
constexpr uint16_t kWarnRowsetClamped = 13;   // 01S06
constexpr uint16_t kErrFetchType = 96;        // HY106
constexpr uint16_t kErrRowValue = 97;         // HY107
constexpr uint16_t kErrBookmark = 101;        // HY111
constexpr uint32_t kMsgForwardOnly = 6064;
constexpr uint32_t kMsgBeyondColumns = 6033;

// Where the fetch stands while it reads a rowset.
struct RowsetRun {
    uint32_t firstErrorAt = UINT32_MAX;   // the first failing row's first error
    bool allFailed = true;
    bool anySucceeded = false;
    bool moved = false;                   // bound records moved (offset or steps)
};

// Demotes every diagnostic from index on to a warning.
void demoteFrom(BaseErrorList& list, uint32_t index)
{
    for (uint32_t i = index; i < list.count(); ++i) {
        VoError* e = list.element(i);
        if (e != nullptr && !e->isStatic() && !e->isWarning())
            e->demoteToWarning();
    }
}

bool isScrollable(const BaseStatement* s)
{
    return s->options.cursorType != SQL_CURSOR_FORWARD_ONLY;
}

} // namespace

SQLLEN BaseStatement::currentRowNumber() const
{
    return rowsetStart + static_cast<SQLLEN>(currentRowIndex);
}

void BaseStatement::reportRowStatus(SQLULEN rowIndex, uint16_t status)
{
    SQLUSMALLINT* app = (flags & FLAG_EXTENDED_FETCH) != 0 ? extendedFetchRowStatus
                                                           : (ird != nullptr ? ird->arrayStatusPtr : nullptr);
    if (app != nullptr)
        app[rowIndex] = status;
}

void BaseStatement::setRowStatus(SQLULEN rowIndex, uint16_t status)
{
    reportRowStatus(rowIndex, status);
    if (rowStatusBuffer != nullptr && rowIndex < rowStatusCapacity)
        rowStatusBuffer[rowIndex] = status;
}

VoStatus BaseStatement::checkBindings()
{
    if (resultColumnCount == 0) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return VO_FAIL;
    }
    bool unchecked = !ard->isCheckedFor(this);
    if (unchecked)
        flags |= FLAG_BINDINGS_CHANGED;
    if ((flags & FLAG_BINDINGS_CHANGED) != 0) {
        BaseRecord* bookmark = ard->count() >= 0 ? ard->record(0) : nullptr;
        if (bookmark != nullptr && bookmark->dataPtr != nullptr && options.useBookmarks == SQL_UB_OFF) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return VO_FAIL;
        }
        SQLULEN rows = (flags & FLAG_EXTENDED_FETCH) != 0 ? options.rowsetSize : ard->arraySize;
        lastBoundColumn = 0;
        int32_t common = ard->count() < ird->count() ? ard->count() : ird->count();
        bool failed = false;
        for (int32_t c = 1; c <= common; ++c) {
            BaseRecord* a = ard->record(c);
            if (a == nullptr || a->dataPtr == nullptr)
                continue;
            lastBoundColumn = static_cast<uint16_t>(c);
            BaseRecord* r = ird->record(c);
            int16_t sqlType = r != nullptr ? r->conciseType : SQL_VARCHAR;
            if (a->conciseType == SQL_C_DEFAULT) {
                a->conciseType = defaultCTypeForSqlType(sqlType, ansiApp(connection));
                a->applicationType = a->conciseType;
            } else if (a->conciseType != SQL_ARD_TYPE &&
                       baseCheckSqlToC(static_cast<uint16_t>(c), sqlType, a->conciseType) != VO_OK) {
                failed = true;
                continue;
            }
            // Column-wise arrays of fixed-size types step by the type's size
            // whatever buffer length the application gave.
            if (SQLLEN size = fixedCTypeSize(a->conciseType); size != 0)
                a->octetLength = size;
            if (rows == 1 && validateBoundColumn(static_cast<uint16_t>(c)) != VO_OK)
                failed = true;
        }
        for (int32_t c = common + 1; c <= ard->count(); ++c) {
            BaseRecord* a = ard->record(c);
            if (a != nullptr && a->dataPtr != nullptr)
                lastBoundColumn = static_cast<uint16_t>(c);
        }
        if (failed)
            return VO_FAIL;
        flags &= ~FLAG_BINDINGS_CHANGED;
        if (unchecked && ard->markCheckedFor(this) != VO_OK)
            return VO_FAIL;
    }
    if (lastBoundColumn > resultColumnCount - hiddenColumnCount &&
        (connection->workarounds2 & BASE_WA2_BEYOND_COLUMNS) == 0) {
        basePostError(BASE_ERR_BAD_DESCRIPTOR_INDEX, kMsgBeyondColumns);
        return VO_FAIL;
    }
    resetGetDataState();
    return VO_OK;
}

VoStatus BaseStatement::fetchNextRow(uint16_t* noMore)
{
    *noMore = 0;
    if ((flags & FLAG_ASYNC) == 0 && options.maxRows != 0 && rowsetStart != 0 &&
        currentRowNumber() > static_cast<SQLLEN>(options.maxRows)) {
        *noMore = 1;
        return VO_OK;
    }
    if (textOrigin == BASE_TEXT_CATALOG) {
        uint16_t status = 1;
        if (catalogInfo == nullptr)
            return VO_OK;
        VoStatus st = catalogInfo->nextRow(&status);
        *noMore = status != 0 ? 1 : 0;
        return st;
    }
    if ((execFlags & EXEC_END_OF_DATA) != 0) {
        *noMore = 1;
        return VO_OK;
    }
    if (driverFetchNext(noMore) != VO_OK)
        return VO_FAIL;
    if (*noMore != 0 && (flags & FLAG_ASYNC) == 0)
        execFlags |= EXEC_END_OF_DATA;
    return VO_OK;
}

VoStatus BaseStatement::positionOnRow(SQLLEN row, uint16_t* status, int lock)
{
    if ((flags & FLAG_ASYNC) == 0 && options.maxRows != 0 && row > static_cast<SQLLEN>(options.maxRows)) {
        *status = SQL_ROW_NOROW;
        return VO_OK;
    }
    if (row < 1) {
        *status = SQL_ROW_NOROW;
        return VO_OK;
    }
    VoStatus st;
    if (textOrigin == BASE_TEXT_CATALOG && catalogInfo != nullptr)
        st = catalogInfo->setRow(static_cast<SQLULEN>(row), status);
    else if (options.cursorType == SQL_CURSOR_STATIC &&
             (baseCursorCapabilities(connection, SQL_CURSOR_STATIC) & CAP_CLIENT_STATIC) != 0)
        st = clientCursorRowStatus(static_cast<SQLULEN>(row), status, lock);
    else
        st = driverRowStatus(static_cast<SQLULEN>(row), status, lock);
    if (st != VO_OK)
        return VO_FAIL;
    if (lock != 0 && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED))
        pendingRow = static_cast<SQLULEN>(row);
    return VO_OK;
}

VoStatus BaseStatement::completePendingRow()
{
    if (pendingRow == 0)
        return VO_OK;
    SQLULEN row = pendingRow;
    pendingRow = 0;
    uint16_t status = rowStatusBuffer != nullptr && currentRowIndex < rowStatusValid
                          ? rowStatusBuffer[currentRowIndex]
                          : SQL_ROW_SUCCESS;
    if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW || status == SQL_ROW_ADDED || status == SQL_ROW_ERROR)
        return VO_OK;
    if (finishPendingRow(row) != VO_OK) {
        if (rowStatusBuffer != nullptr && currentRowIndex < rowStatusValid)
            rowStatusBuffer[currentRowIndex] = SQL_ROW_ERROR;
        return VO_FAIL;
    }
    return VO_OK;
}

// Probes whether a row exists (its status is not "no row").
static VoStatus probeRow(BaseStatement* s, SQLLEN row, bool* exists)
{
    uint16_t status = SQL_ROW_NOROW;
    if (s->positionOnRow(row, &status, 0) != VO_OK)
        return VO_FAIL;
    *exists = status != SQL_ROW_NOROW;
    return VO_OK;
}

VoStatus BaseStatement::findLastRow(SQLLEN* row)
{
    *row = -1;
    auto table = [](uint32_t k) -> SQLLEN { return k <= 30 ? (SQLLEN{1} << k) : SQLLEN{2147483647}; };
    bool exists = false;
    if (probeRow(this, 2, &exists) != VO_OK)
        return VO_FAIL;
    uint32_t found = 0;     // largest index whose row exists
    uint32_t missing = 0;   // first index whose row is missing
    if (!exists) {
        if (probeRow(this, 1, &exists) != VO_OK)
            return VO_FAIL;
        *row = exists ? 1 : 0;
        return VO_OK;
    }
    found = 1;
    missing = 32 + 1;
    for (uint32_t k = 2; k <= 32; k *= 2) {
        if (probeRow(this, table(k), &exists) != VO_OK)
            return VO_FAIL;
        if (!exists) {
            missing = k;
            break;
        }
        found = k;
        if (k == 32)
            break;
    }
    if (missing == 33) {
        *row = table(32);
        return VO_OK;
    }
    // Narrow the index interval (found, missing).
    while (missing - found > 1) {
        uint32_t mid = found + (missing - found) / 2;
        if (probeRow(this, table(mid), &exists) != VO_OK)
            return VO_FAIL;
        if (exists)
            found = mid;
        else
            missing = mid;
    }
    SQLLEN lo = table(found);
    SQLLEN hi = table(missing) - 1;
    while (lo < hi) {
        SQLLEN probe = lo + (hi - lo + 1) / 2;
        if (probeRow(this, probe, &exists) != VO_OK)
            return VO_FAIL;
        if (exists)
            lo = probe;
        else
            hi = probe - 1;
    }
    *row = hi;
    return VO_OK;
}

namespace {

// A new fetch's checks of the cursor and the rowset size, and the rowset's
// statuses made ready for n rows, all "no row".
VoStatus readyRowStatuses(BaseStatement& s, int16_t o, SQLULEN n, bool scrollable)
{
    if (s.options.cursorType == SQL_CURSOR_KEYSET_DRIVEN && s.options.keysetSize != 0 && s.options.keysetSize < n) {
        baseStmtPost(kErrRowValue);
        return VO_FAIL;
    }
    if (!scrollable && o != SQL_FETCH_NEXT) {
        basePostError(kErrFetchType, kMsgForwardOnly);
        return VO_FAIL;
    }
    if (n > SIZE_MAX / sizeof(SQLUSMALLINT) / 2) {
        baseStmtPost(kErrRowValue);
        return VO_FAIL;
    }
    if (s.rowStatusBuffer == nullptr || n > s.rowStatusCapacity) {
        if (s.rowStatusBuffer != nullptr && s.completePendingRow() != VO_OK)
            return VO_FAIL;
        auto* grown = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<std::size_t>(n) * sizeof(SQLUSMALLINT)));
        if (grown == nullptr) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        ramFree(s.rowStatusBuffer);
        s.rowStatusBuffer = grown;
        s.rowStatusCapacity = n;
    } else if (s.completePendingRow() != VO_OK) {
        return VO_FAIL;
    }
    s.rowStatusValid = n;
    for (SQLULEN r = 0; r < n; ++r)
        s.rowStatusBuffer[r] = SQL_ROW_NOROW;
    return VO_OK;
}

// Where the fetch's rowset starts. NoRows: the fetch ends before the start
// or after the end and reads no rows (*noRowsAt: the new start, 0 or -1).
enum class RowsetStart { At, NoRows, Failed };

// The start a bookmark names (SQL_FETCH_BOOKMARK), offset by f: a row
// number under emulated bookmarks (mode 2 reads the bookmark the statement
// points at), else the current start. NoRows: it names no row before the
// first one, which is before the start.
RowsetStart bookmarkedStart(BaseStatement& s, SQLLEN f, int mode, SQLLEN* start)
{
    if (s.options.useBookmarks == SQL_UB_OFF) {
        baseStmtPost(kErrFetchType);
        return RowsetStart::Failed;
    }
    SQLLEN S = 0;
    if ((baseCursorCapabilities(s.connection, s.options.cursorType) & CAP_EMULATED_BOOKMARKS) != 0) {
        if (mode == 2) {
            if (s.options.fetchBookmarkPtr == nullptr) {
                baseStmtPost(kErrBookmark);
                return RowsetStart::Failed;
            }
            // Bookmarks are 8 bytes: the row number as SQLLEN.
            SQLLEN bookmark = 0;
            std::memcpy(&bookmark, s.options.fetchBookmarkPtr, sizeof bookmark);
            S = bookmark + f;
        } else {
            S = f;
        }
    } else {
        S = s.rowsetStart;
    }
    *start = S;
    return S < 1 ? RowsetStart::NoRows : RowsetStart::At;
}

// The new rowset start from the current one, by ODBC's cursor positioning
// rules; *clamped when a rowset that would begin before row 1 begins at it
// (01S06).
RowsetStart findRowsetStart(BaseStatement& s, int16_t o, SQLLEN f, SQLULEN n, int mode, SQLLEN* start,
                            SQLLEN* noRowsAt, bool* clamped)
{
    const SQLLEN R = s.rowsetStart;
    const auto sn = static_cast<SQLLEN>(n);
    auto noRows = [&](SQLLEN at) {
        *noRowsAt = at;
        return RowsetStart::NoRows;
    };
    SQLLEN S = 0;
    bool fromEnd = false;
    SQLLEN g = 0;
    switch (o) {
    case SQL_FETCH_NEXT:
        if (R == -1)
            return noRows(-1);
        if (R == 0)
            S = 1;
        else
            S = R + static_cast<SQLLEN>(s.previousRowsetSize != 0 ? s.previousRowsetSize : n);
        break;
    case SQL_FETCH_FIRST: S = 1; break;
    case SQL_FETCH_LAST: fromEnd = true, g = -sn; break;
    case SQL_FETCH_PRIOR:
        if (R == -1)
            fromEnd = true, g = -sn;
        else if (R == 0 || R == 1)
            return noRows(0);
        else
            S = R - sn;
        break;
    case SQL_FETCH_ABSOLUTE:
        if (f == 0)
            return noRows(0);
        if (f > 0)
            S = f;
        else
            fromEnd = true, g = f;
        break;
    case SQL_FETCH_RELATIVE:
        if (R == 0) {
            if (f <= 0)
                return noRows(0);
            S = f;
        } else if (R == -1) {
            if (f >= 0)
                return noRows(-1);
            fromEnd = true, g = f;
        } else if (R == 1 && f < 0) {
            return noRows(0);
        } else {
            S = R + f;
        }
        break;
    case 7: S = R; break;
    case SQL_FETCH_BOOKMARK: {
        const RowsetStart named = bookmarkedStart(s, f, mode, &S);
        if (named == RowsetStart::NoRows)
            return noRows(0);
        if (named == RowsetStart::Failed)
            return named;
        break;
    }
    default:
        baseStmtPost(kErrFetchType);
        return RowsetStart::Failed;
    }
    if (fromEnd) {
        SQLLEN c = s.resultRowCount();
        if (c < 0) {
            if (!s.hasErrors())
                baseStmtPost(BASE_ERR_GENERAL);
            return RowsetStart::Failed;
        }
        S = c + g + 1;
    }
    if (S < 1) {
        // A rowset that would begin before row 1: PRIOR, RELATIVE and
        // ABSOLUTE back by no more than a rowset start at row 1 with
        // 01S06 (LAST of a result shorter than a rowset without it);
        // further back is before the start. A backward walk by
        // RELATIVE -1 thus ends with SQL_NO_DATA.
        auto back = static_cast<SQLULEN>(-(o == SQL_FETCH_PRIOR || o == SQL_FETCH_LAST ? g : f));
        if (o != SQL_FETCH_LAST && back > n)
            return noRows(0);
        S = 1;
        *clamped = o != SQL_FETCH_LAST;
    }
    *start = S;
    return RowsetStart::At;
}

// The bound records moved by the binding offset, unless a bind plan
// addresses every element itself; true when they moved.
bool applyBindOffset(BaseStatement& s, bool planned, bool retrieve)
{
    BaseDescriptor* ard = s.ard;
    if (!planned && retrieve && ard->bindOffsetPtr != nullptr && *ard->bindOffsetPtr != 0) {
        SQLLEN offset = *ard->bindOffsetPtr;
        for (int32_t c = 0; c <= s.lastBoundColumn && c <= ard->count(); ++c)
            if (BaseRecord* a = ard->record(c))
                a->pushOffset(offset);
        s.execFlags |= BaseStatement::EXEC_OFFSET_APPLIED;
        return true;
    }
    s.execFlags &= ~BaseStatement::EXEC_OFFSET_APPLIED;
    return false;
}

// The diagnostics of a row that failed to read or move (its first is at
// k): under mode 3 (SQLExtendedFetch) the row's conversion errors become
// warnings and the row is marked by 01S01; otherwise the first failing row
// keeps its first error only and later rows' errors become warnings.
void noteFailedRow(BaseStatement& s, RowsetRun& run, uint32_t k, int mode)
{
    BaseErrorList& errors = s.errors;
    if (mode == 3) {
        bool allDemotable = true;
        for (uint32_t e = k; e < errors.count(); ++e) {
            VoError* err = errors.element(e);
            if (err == nullptr || err->isWarning())
                continue;
            if (err->sqlStateId() >= 33 && err->sqlStateId() <= 41)
                err->demoteToWarning();
            else
                allDemotable = false;
        }
        if (allDemotable)
            run.allFailed = false;
        basePostWarning(kWarnRowError, 0);
        errors.moveLastTo(k);
    } else if (run.firstErrorAt == UINT32_MAX) {
        run.firstErrorAt = k;
        demoteFrom(errors, k + 1);
    } else {
        demoteFrom(errors, k);
    }
}

// The bound records of columns 0 to v stepped on to row i + 1 (the first
// step keeps the rowset's start to come back to).
void stepBoundRecords(BaseStatement& s, SQLULEN i, uint16_t v, SQLULEN bindType, RowsetRun& run)
{
    BaseDescriptor* ard = s.ard;
    for (int32_t c = 0; c <= v && c <= ard->count(); ++c) {
        BaseRecord* a = ard->record(c);
        if (a == nullptr)
            continue;
        if (i == 0 && !run.moved)
            a->pushNextRow(bindType);
        else
            a->stepRow(bindType);
    }
    if (i == 0 && !run.moved) {
        run.moved = true;
        s.execFlags |= BaseStatement::EXEC_OFFSET_APPLIED;
    }
}

// The end of a rowset of which i rows were read: the bound records back at
// the rowset's start, the rowset's diagnostics settled, its statuses and
// row count handed out, and a scrollable cursor back on the rowset's first
// row.
VoStatus finishRowset(BaseStatement& s, RowsetRun& run, SQLULEN i, SQLULEN n, int mode, bool resumed, bool clamped,
                      bool lockRows, uint16_t v, SQLULEN* p, uint16_t* noData)
{
    BaseDescriptor* ard = s.ard;
    if (run.moved) {
        for (int32_t c = 0; c <= v && c <= ard->count(); ++c)
            if (BaseRecord* a = ard->record(c))
                a->popOffset();
        s.execFlags &= ~BaseStatement::EXEC_OFFSET_APPLIED;
    }
    if (mode != 3 && run.anySucceeded && run.firstErrorAt != UINT32_MAX)
        demoteFrom(s.errors, run.firstErrorAt);
    s.errors.rowSource = nullptr;
    // The rows past the last one read are still "no row" from the fill
    // before the read; a read resumed after an asynchronous return fills
    // them anew.
    if (resumed)
        for (SQLULEN r = i; r < n; ++r)
            s.rowStatusBuffer[r] = SQL_ROW_NOROW;
    if (p != nullptr)
        *p = i;
    s.currentRowIndex = 0;
    if (i == 0) {
        s.rowsetStart = -1;
        *noData = 1;
        return VO_OK;
    }
    if (clamped)
        baseStmtWarn(kWarnRowsetClamped);
    SQLUSMALLINT* app =
        (s.flags & BaseStatement::FLAG_EXTENDED_FETCH) != 0 ? s.extendedFetchRowStatus : s.ird->arrayStatusPtr;
    if (app != nullptr)
        std::memcpy(app, s.rowStatusBuffer, static_cast<std::size_t>(n) * sizeof(SQLUSMALLINT));
    if (isScrollable(&s) && n > 1) {
        uint16_t status = 0;
        if (s.positionOnRow(s.rowsetStart, &status, lockRows ? 1 : 0) != VO_OK)
            return VO_FAIL;
    }
    return run.allFailed ? VO_FAIL : VO_OK;
}

// How a new fetch's rowset opens: rows to read, no rows at all (the fetch
// is done, SQL_NO_DATA with no rows fetched), or a failure.
enum class RowsetOpening { Read, NoRows, Failed };

// A new fetch's rowset opened: the bindings checked, the statuses made
// ready, the cursor scrolled, the rowset's start found (*clamped: 01S06) and
// the bound records moved by the binding offset (*planned: a bind plan
// addresses every element itself).
RowsetOpening openRowset(BaseStatement& s, RowsetRun& run, int16_t o, SQLLEN f, SQLULEN n, int mode, SQLULEN* p,
                         uint16_t* noData, bool retrieve, bool scrollable, bool* planned, bool* clamped)
{
    if (s.checkBindings() != VO_OK)
        return RowsetOpening::Failed;
    auto noRows = [&] {
        *noData = 1;
        if (p != nullptr)
            *p = 0;
        return RowsetOpening::NoRows;
    };
    if (mode == 1 && s.rowsetStart == -1)
        return noRows();
    if (readyRowStatuses(s, o, n, scrollable) != VO_OK || s.driverScroll(o, f, n) != VO_OK)
        return RowsetOpening::Failed;
    // A fetch that ends before the start or after the end reads no rows
    // and answers SQL_NO_DATA with no rows fetched.
    SQLLEN start = 0;
    SQLLEN noRowsAt = 0;
    switch (findRowsetStart(s, o, f, n, mode, &start, &noRowsAt, clamped)) {
    case RowsetStart::Failed: return RowsetOpening::Failed;
    case RowsetStart::NoRows:
        s.rowsetStart = noRowsAt;
        return noRows();
    case RowsetStart::At: break;
    }
    s.rowsetStart = start;
    s.previousRowsetSize = n;
    *planned = s.bindPlanReady();
    run.moved = applyBindOffset(s, *planned, retrieve);
    return RowsetOpening::Read;
}

// The read's place kept for its next call, when the driver is still
// reading asynchronously (the resumed call takes it back in the reverse
// order).
VoStatus keepRowsetForResume(BaseStatement& s, const RowsetRun& run, uint32_t k, SQLULEN* p, bool clamped)
{
    if (s.pushAsyncArg(clamped ? 1 : 0) != VO_OK || s.pushAsyncArg(run.firstErrorAt) != VO_OK ||
        s.pushAsyncArg(k) != VO_OK || s.pushAsyncArg(reinterpret_cast<uintptr_t>(p)) != VO_OK ||
        s.pushAsyncArg(run.allFailed ? 1 : 0) != VO_OK)
        return VO_FAIL;
    s.errors.rowSource = nullptr;
    return VO_OK;
}

} // namespace

VoStatus BaseStatement::fetchRowset(int16_t o, SQLLEN f, SQLULEN n, int mode, SQLULEN* p, uint16_t* noData)
{
    *noData = 0;
    if (n == 0)
        n = 1;
    RowsetRun run;
    uint32_t rowIndex32 = 0;
    uint32_t k = 0;
    SQLULEN i = 0;
    bool resumed = (flags & FLAG_ASYNC) != 0;
    bool planned = false;
    bool clamped = false;   // the rowset was moved up to row 1: 01S06
    const bool retrieve = options.retrieveData();
    const bool scrollable = isScrollable(this);
    if (resumed) {
        run.allFailed = popAsyncArg() != 0;
        p = reinterpret_cast<SQLULEN*>(popAsyncArg());
        k = static_cast<uint32_t>(popAsyncArg());
        run.firstErrorAt = static_cast<uint32_t>(popAsyncArg());
        clamped = popAsyncArg() != 0;
        run.moved = (execFlags & EXEC_OFFSET_APPLIED) != 0;
        i = currentRowIndex;
        n = previousRowsetSize;
    } else {
        switch (openRowset(*this, run, o, f, n, mode, p, noData, retrieve, scrollable, &planned, &clamped)) {
        case RowsetOpening::Failed: return VO_FAIL;
        case RowsetOpening::NoRows: return VO_OK;
        case RowsetOpening::Read: break;
        }
    }
    lastRowsetSize = n;
    errors.rowSource = &rowIndex32;
    const uint16_t v = lastBoundColumn < resultColumnCount ? lastBoundColumn : resultColumnCount;
    const bool lockRows = n == 1 && ((flags & FLAG_FOR_UPDATE) != 0 || options.concurrency == SQL_CONCUR_LOCK);
    const bool odbc3 = !odbc2(connection);
    const SQLULEN bindType = ard->bindType;
    bool resumeRead = resumed;
    // Runs of rows the driver fetches and moves itself, a call for many
    // rows: a forward-only planned fetch whose rows need no row limit and
    // no delivery checksums.
    const bool runs = planned && !scrollable && !resumed && options.maxRows == 0 && connection->failoverMode != 2;
    for (; i < n; ++i) {
        bool taken = false;
        if (runs) {
            const SQLULEN done = driverFetchPlannedRun(i, n, &taken);
            if (done != 0) {
                resetPlannedMoveState();
                for (SQLULEN r = i; r < i + done; ++r)
                    rowStatusBuffer[r] = SQL_ROW_SUCCESS;
                run.allFailed = false;
                run.anySucceeded = true;
                i += done;
                if (i >= n) {
                    currentRowIndex = n - 1;
                    i = n;
                    break;
                }
            }
        }
        currentRowIndex = i;
        rowIndex32 = static_cast<uint32_t>(i);
        if (!resumeRead)
            k = errors.count();
        resumeRead = false;
        uint16_t status = SQL_ROW_SUCCESS;
        VoStatus read;
        bool end = false;
        if (!scrollable) {
            uint16_t noMore = 0;
            read = taken ? VO_OK : fetchNextRow(&noMore);
            end = read == VO_OK && noMore != 0 && (flags & FLAG_ASYNC) == 0;
        } else {
            read = positionOnRow(rowsetStart + static_cast<SQLLEN>(i), &status, lockRows ? 1 : 0);
            end = read == VO_OK && status == SQL_ROW_NOROW;
        }
        // The driver is still reading: carry on with this row next time.
        if ((flags & FLAG_ASYNC) != 0)
            return keepRowsetForResume(*this, run, k, p, clamped);
        if (end)
            break;
        VoStatus moved = VO_OK;
        if (read == VO_OK && retrieve && status != SQL_ROW_DELETED)
            moved = planned ? movePlannedRow(i) : moveBoundColumns(i);
        if (read != VO_OK || moved != VO_OK) {
            status = SQL_ROW_ERROR;
            noteFailedRow(*this, run, k, mode);
        } else {
            run.allFailed = false;
            run.anySucceeded = true;
            if (odbc3 && errors.count() > k)
                status = SQL_ROW_SUCCESS_WITH_INFO;
            if (connection->failoverMode == 2)
                noteDeliveredRow(i);
        }
        rowStatusBuffer[i] = status;
        if (i + 1 < n && retrieve && !planned)
            stepBoundRecords(*this, i, v, bindType, run);
    }
    return finishRowset(*this, run, i, n, mode, resumed, clamped, lockRows, v, p, noData);
}

// The commonest SQLFetch, an application that reads every row by
// SQLGetData: one row of a forward-only cursor, nothing bound. There is no
// orientation to work out, no row status to fill past the one row and no
// record to move, so the row is read and its status set here, with the
// same diagnostics, statuses and counts the rowset loop gives such a rowset.
bool BaseStatement::oneRowFetchApplies() const
{
    if ((flags & (FLAG_ASYNC | FLAG_BINDINGS_CHANGED | FLAG_EXTENDED_FETCH)) != 0 ||
        options.asyncEnable != SQL_ASYNC_ENABLE_OFF || options.cursorType != SQL_CURSOR_FORWARD_ONLY ||
        ard->arraySize > 1 || lastBoundColumn != 0 || resultColumnCount == 0 ||
        resultColumnCount < hiddenColumnCount || pendingRow != 0 || rowStatusBuffer == nullptr ||
        rowStatusCapacity == 0 || connection->failoverMode == 2)
        return false;
    // A bound bookmark is moved with the row: the rowset loop's.
    const BaseRecord* bookmark = ard->record(0);
    if (bookmark != nullptr && bookmark->dataPtr != nullptr)
        return false;
    return ard->isCheckedFor(this);
}

VoStatus BaseStatement::fetchOneRow(SQLULEN* rowsFetched, uint16_t* noData)
{
    *noData = 0;
    // checkBindings of bindings checked before, none of them a column.
    resetGetDataState();
    if (rowsetStart == -1) {
        *noData = 1;
        if (rowsFetched != nullptr)
            *rowsFetched = 0;
        return VO_OK;
    }
    rowStatusValid = 1;
    rowStatusBuffer[0] = SQL_ROW_NOROW;
    if (driverScroll(SQL_FETCH_NEXT, 0, 1) != VO_OK)
        return VO_FAIL;
    const SQLULEN step = previousRowsetSize != 0 ? previousRowsetSize : 1;
    rowsetStart = rowsetStart == 0 ? 1 : rowsetStart + static_cast<SQLLEN>(step);
    previousRowsetSize = 1;
    // Nothing bound, so no bind plan and no bound record to offset.
    execFlags &= ~EXEC_OFFSET_APPLIED;
    lastRowsetSize = 1;
    uint32_t rowIndex32 = 0;
    errors.rowSource = &rowIndex32;
    currentRowIndex = 0;
    const uint32_t k = errors.count();
    uint16_t noMore = 0;
    VoStatus read = VO_OK;
    if (options.maxRows == 0 && textOrigin != BASE_TEXT_CATALOG && (execFlags & EXEC_END_OF_DATA) == 0) {
        // fetchNextRow without its row limit, catalog rows and end of the
        // rows, none of which applies: the driver's next row at once.
        read = driverFetchNext(&noMore) == VO_OK ? VO_OK : VO_FAIL;
        if (read == VO_OK && noMore != 0 && (flags & FLAG_ASYNC) == 0)
            execFlags |= EXEC_END_OF_DATA;
    } else {
        read = fetchNextRow(&noMore);
    }
    if ((flags & FLAG_ASYNC) != 0) {
        // The driver is still reading: the rowset loop carries on with this
        // row next time, from what it would have kept.
        if (pushAsyncArg(0) != VO_OK || pushAsyncArg(UINT32_MAX) != VO_OK || pushAsyncArg(k) != VO_OK ||
            pushAsyncArg(reinterpret_cast<uintptr_t>(rowsFetched)) != VO_OK || pushAsyncArg(1) != VO_OK)
            return VO_FAIL;
        errors.rowSource = nullptr;
        return VO_OK;
    }
    if (read == VO_OK && noMore != 0) {
        errors.rowSource = nullptr;
        if (rowsFetched != nullptr)
            *rowsFetched = 0;
        rowsetStart = -1;
        *noData = 1;
        return VO_OK;
    }
    uint16_t status = SQL_ROW_SUCCESS;
    if (read != VO_OK) {
        // The failing row keeps its first error only.
        status = SQL_ROW_ERROR;
        demoteFrom(errors, k + 1);
    } else if (errors.count() > k && !odbc2(connection)) {
        status = SQL_ROW_SUCCESS_WITH_INFO;
    }
    rowStatusBuffer[0] = status;
    errors.rowSource = nullptr;
    if (rowsFetched != nullptr)
        *rowsFetched = 1;
    if (ird->arrayStatusPtr != nullptr)
        ird->arrayStatusPtr[0] = status;
    return read;
}
