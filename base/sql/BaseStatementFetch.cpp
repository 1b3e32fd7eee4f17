// The ODBC fetch operations of the statement (SQLFetch, SQLFetchScroll,
// SQLExtendedFetch) over the fetch core, SQLCloseCursor and
// SQLSetScrollOptions. SQLSetPos and SQLBulkOperations are in
// base/sql/BaseSetPos.cpp.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"

namespace {

// The fetch operations need an open cursor.
bool fetchAllowed(BaseStatement* s)
{
    // Two states pass: a statement just executed may fetch as well as one whose cursor is already
    // open. The refusal is posted here, so callers only return SQL_ERROR.
    if (s->state == BASE_STMT_CURSOR_OPEN || s->state == BASE_STMT_EXECUTED)
        return true;
    baseStmtPost(BASE_ERR_SEQUENCE);
    return false;
}

// The order of the tests matters: a failure outranks a pending fetch, and noData counts only once
// the fetch has finished.
SQLRETURN fetchResult(BaseStatement* s, VoStatus st, uint16_t noData)
{
    if (st != VO_OK)
        return SQL_ERROR;
    if ((s->flags & BaseStatement::FLAG_ASYNC) != 0)
        return SQL_STILL_EXECUTING;
    return noData != 0 ? SQL_NO_DATA : SQL_SUCCESS;
}

} // namespace

SQLRETURN BaseStatement::sqlCloseCursor()
{
    if (state != BASE_STMT_EXECUTED && state != BASE_STMT_CURSOR_OPEN) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return SQL_ERROR;
    }
    // An execution that gave only a row count has no columns, hence no cursor to close.
    if (resultColumnCount == 0) {
        baseStmtPost(BASE_ERR_INVALID_CURSOR_STATE);
        return SQL_ERROR;
    }
    // A prepared statement closes just its cursor, so that it can be executed again; one of
    // another origin is reset.
    VoStatus st = textOrigin == BASE_TEXT_PREPARE ? closeCursor() : resetStatement(0, 0);
    return st == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                       SQLUSMALLINT* rowStatus)
{
    // With FLAG_ASYNC set the call continues pending work, so the state is not checked again.
    if ((flags & FLAG_ASYNC) == 0 && !fetchAllowed(this))
        return SQL_ERROR;
    flags |= FLAG_EXTENDED_FETCH;
    // fetchRowset takes no status array, so it is left in the member before the call.
    extendedFetchRowStatus = rowStatus;
    uint16_t noData = 0;
    // A rowset size of 0 fetches one row; 10 fetches ten.
    SQLULEN n = options.rowsetSize != 0 ? options.rowsetSize : 1;
    VoStatus st = fetchRowset(static_cast<int16_t>(orientation), offset, n, 3, rowCount, &noData);
    return fetchResult(this, st, noData);
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT orientation, SQLLEN offset)
{
    if ((flags & FLAG_ASYNC) == 0 && !fetchAllowed(this))
        return SQL_ERROR;
    uint16_t noData = 0;
    VoStatus st = fetchRowset(orientation, offset, ard->arraySize, 2, ird->rowsProcessedPtr, &noData);
    return fetchResult(this, st, noData);
}

SQLRETURN BaseStatement::fetch()
{
    if ((flags & FLAG_ASYNC) == 0 && !fetchAllowed(this))
        return SQL_ERROR;
    uint16_t noData = 0;
    SQLULEN n = ard->arraySize != 0 ? ard->arraySize : 1;
    // Both paths fill the same row count pointer and noData, so fetchResult serves either.
    VoStatus st = oneRowFetchApplies() ? fetchOneRow(ird->rowsProcessedPtr, &noData)
                                       : fetchRowset(SQL_FETCH_NEXT, 0, n, 1, ird->rowsProcessedPtr, &noData);
    return fetchResult(this, st, noData);
}

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize)
{
    return setScrollOptionsCore(concurrency, keysetSize, rowsetSize);
}
