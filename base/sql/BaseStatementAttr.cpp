// Cursor names and statement attributes.
#include "base/basestmt.h"
#include "base/baseconn.h"

SQLRETURN BaseStatement::getCursorName(SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLGETCURSORNAME);
}

SQLRETURN BaseStatement::setCursorName(SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLSETCURSORNAME);
}

SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLSETSTMTATTR);
}
