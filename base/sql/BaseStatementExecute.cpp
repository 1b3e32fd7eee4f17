// Parameters, data at execution and execution over parameter sets.
#include "base/basestmt.h"
#include "base/baseconn.h"

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLBINDPARAMETER);
}

SQLRETURN BaseStatement::cancel()
{
    return notImplemented(SQL_API_SQLCANCEL);
}

SQLRETURN BaseStatement::describeParameter(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLDESCRIBEPARAM);
}

SQLRETURN BaseStatement::execDirect(SQLWCHAR*, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLEXECDIRECT);
}

SQLRETURN BaseStatement::executeStatement()
{
    return notImplemented(SQL_API_SQLEXECUTE);
}

SQLRETURN BaseStatement::moreResults()
{
    return notImplemented(SQL_API_SQLMORERESULTS);
}

SQLRETURN BaseStatement::numParams(SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLNUMPARAMS);
}

SQLRETURN BaseStatement::paramData(SQLPOINTER*)
{
    return notImplemented(SQL_API_SQLPARAMDATA);
}

SQLRETURN BaseStatement::putData(SQLPOINTER, SQLLEN)
{
    return notImplemented(SQL_API_SQLPUTDATA);
}

SQLRETURN BaseStatement::rowCount(SQLLEN*)
{
    return notImplemented(SQL_API_SQLROWCOUNT);
}
