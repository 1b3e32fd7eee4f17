// Describing and binding result columns, and preparing statements.
#include "base/basestmt.h"
#include "base/baseconn.h"

SQLRETURN BaseStatement::bindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLBINDCOL);
}

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*)
{
    return notImplemented(SQL_API_SQLCOLATTRIBUTE);
}

SQLRETURN BaseStatement::describeCol(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLDESCRIBECOL);
}

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLNUMRESULTCOLS);
}

SQLRETURN BaseStatement::prepare(SQLWCHAR*, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLPREPARE);
}
