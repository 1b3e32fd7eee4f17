// Fetching rows, closing cursors and reading column data.
#include "base/basestmt.h"
#include "base/baseconn.h"

SQLRETURN BaseStatement::bulkOperations(SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLBULKOPERATIONS);
}

SQLRETURN BaseStatement::sqlCloseCursor()
{
    return notImplemented(SQL_API_SQLCLOSECURSOR);
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*)
{
    return notImplemented(SQL_API_SQLEXTENDEDFETCH);
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT, SQLLEN)
{
    return notImplemented(SQL_API_SQLFETCHSCROLL);
}

SQLRETURN BaseStatement::fetch()
{
    return notImplemented(SQL_API_SQLFETCH);
}

SQLRETURN BaseStatement::getData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLGETDATA);
}

SQLRETURN BaseStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSETPOS);
}

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT, SQLLEN, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSETSCROLLOPTIONS);
}
