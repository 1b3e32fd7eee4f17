// Exported statement functions: each checks its handle and runs one
// operation of the statement object through the call bracket
// (baseStatementCall), which also applies the repeat rules.
#include "base/api/BaseApi.h"

#include <cstring>
#include <dlfcn.h>

// Maps the ODBC statement calls onto BaseStatement methods, with parameter checks beyond the null
// handle left to those methods. The lambdas can capture by reference because the bracket hands
// back their result and so runs them before it returns; a repeat runs the same lambda again with
// the same arguments. Catalog, prepare, execute and most describing calls name the
// onRetryOrPoolNotice rule, while binding, fetching and data transfer keep the bracket's default.
// Three entries leave the common path: SQLCancel passes the call gate instead of the bracket,
// SQLFreeStmt hands SQL_DROP to the freeing routine, and SQLSetStmtAttrW sets a flag around its
// call.
BASE_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT handle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    // A null TargetValue is passed on and not refused, because in ODBC it unbinds the column. The
    // two pointers are deferred: later fetches write through them, so they must outlive this call.
    return baseStatementCall(s, SQL_API_SQLBINDCOL, [&] { return s->bindCol(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind); });
}

// rgbValue and pcbValue are deferred in ODBC and are read when the statement executes, not here.
// For a data-at-execution parameter rgbValue need not be a buffer at all: it may be a token that
// SQLParamData hands back, so nothing at this level may look through it.
BASE_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT handle, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                               SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                               SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                               SQLLEN* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLBINDPARAMETER, [&] { return s->bindParameter(ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue); });
}

// Operation is not checked here; an unknown code reaches bulkOperations, inside the bracket, where
// an error can still be recorded on the statement.
BASE_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT Operation)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLBULKOPERATIONS, [&] { return s->bulkOperations(Operation); });
}

// ODBC lets another thread cancel a statement while a call on it is still running, so this entry
// does not go through baseStatementCall like its neighbours. It also passes no API number.
BASE_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    // Counted in the statement's calls in flight: a free from another
    // thread waits for it or is refused.
    BaseCallGatePass pass(s->callGate);
    // A refused pass means the gate is closed to new calls, so the statement is not touched
    // further and the caller gets the same answer as for a null handle.
    if (!pass.passed())
        return SQL_INVALID_HANDLE;
    // The pass is a local of this function and so is held until cancel has returned, repeats
    // included. Moving it into a narrower scope would let a free go ahead while cancel still uses
    // the statement.
    return baseRepeatR([&] { return s->cancel(); });
}

// Goes to sqlCloseCursor and not to freeStmt. The two requests differ in ODBC: SQLCloseCursor is
// an error when no cursor is open, while SQLFreeStmt with SQL_CLOSE is not.
BASE_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLCLOSECURSOR, [&] { return s->sqlCloseCursor(); });
}

// Which output is filled depends on iField: text attributes use pCharAttr and pcbCharAttr, numeric
// ones pNumAttr. All three pointers are therefore forwarded whatever the field. This call keeps
// the default repeat rule, unlike SQLDescribeColW.
BASE_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT handle, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                               SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax,
                                               SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLCOLATTRIBUTE, [&] { return s->colAttribute(iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr); });
}

// Each name travels with its own length, which in ODBC may be SQL_NTS for terminated text. Neither
// is normalised here, so columnPrivileges still sees the difference between a null name and an
// empty one.
BASE_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                                   SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                   SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                   SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                                   SQLSMALLINT cbColumnName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLCOLUMNPRIVILEGES, [&] { return s->columnPrivileges(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName); });
}

// Takes the same eight name arguments as SQLColumnPrivilegesW. Only the API number and the method
// tell the two apart, so both must be changed together when one body is copied from the other.
BASE_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                          SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                          SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                          SQLSMALLINT cbTableName, SQLWCHAR* szColumnName,
                                          SQLSMALLINT cbColumnName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLCOLUMNS, [&] { return s->columns(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szColumnName, cbColumnName); });
}

// icol is passed as the application gave it: ODBC numbers result columns from 1 and keeps 0 for
// the bookmark column. cbColNameMax counts characters, not bytes.
BASE_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT handle, SQLUSMALLINT icol, SQLWCHAR* szColName,
                                              SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName,
                                              SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                              SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLDESCRIBECOL, [&] { return s->describeCol(icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale, pfNullable); });
}

// Needs no W form, since a parameter is described by type, size, scale and nullability and no text
// is returned. ipar starts at 1 in ODBC.
BASE_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT handle, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType,
                                               SQLULEN* pcbParamDef, SQLSMALLINT* pibScale,
                                               SQLSMALLINT* pfNullable)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLDESCRIBEPARAM, [&] { return s->describeParameter(ipar, pfSqlType, pcbParamDef, pibScale, pfNullable); });
}

// The lambda holds the text pointer and not a copy, so a repeat reads szSqlStr again. The
// application's buffer has to stay unchanged until this function returns, and nothing here may
// modify it.
BASE_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT handle, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLEXECDIRECT, [&] { return s->execDirect(szSqlStr, cbSqlStr); });
}

// Takes no text: it runs what SQLPrepareW left on the statement. In ODBC the result may be
// SQL_NEED_DATA, after which the application goes on with SQLParamData and SQLPutData on the same
// handle.
BASE_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLEXECUTE, [&] { return s->executeStatement(); });
}

// The row count and status array are arguments of this one call, whereas SQLFetchScroll has no
// such parameters and ODBC sets them beforehand as statement attributes. That is why it has its
// own method and is not forwarded to fetchScroll.
BASE_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT fFetchType, SQLLEN irow,
                                               SQLULEN* pcrow, SQLUSMALLINT* rgfRowStatus)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLEXTENDEDFETCH, [&] { return s->extendedFetch(fFetchType, irow, pcrow, rgfRowStatus); });
}

// FetchOffset is signed because relative and absolute positions may be negative: in ODBC,
// SQL_FETCH_ABSOLUTE with -1 asks for the rowset that starts at the last row. It is forwarded even
// for orientations that ignore it.
BASE_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT FetchOrientation,
                                             SQLLEN FetchOffset)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLFETCHSCROLL, [&] { return s->fetchScroll(FetchOrientation, FetchOffset); });
}

// Runs its own operation under its own API number and is not turned into SQLFetchScroll with
// SQL_FETCH_NEXT, so the bracket can tell the two calls apart.
BASE_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLFETCH, [&] { return s->fetch(); });
}

// Six name and length pairs, first the three of the primary key table, then the three of the
// foreign key table. The pairs have identical types, so the compiler accepts a swapped pair; the
// order in the lambda must follow the parameter list exactly.
BASE_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT handle, SQLWCHAR* szPkCatalogName,
                                              SQLSMALLINT cbPkCatalogName, SQLWCHAR* szPkSchemaName,
                                              SQLSMALLINT cbPkSchemaName, SQLWCHAR* szPkTableName,
                                              SQLSMALLINT cbPkTableName, SQLWCHAR* szFkCatalogName,
                                              SQLSMALLINT cbFkCatalogName, SQLWCHAR* szFkSchemaName,
                                              SQLSMALLINT cbFkSchemaName, SQLWCHAR* szFkTableName,
                                              SQLSMALLINT cbFkTableName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLFOREIGNKEYS, [&] { return s->foreignKeys(szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName, szPkTableName, cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName, szFkTableName, cbFkTableName); });
}

BASE_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT Option)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    // SQL_DROP ends the statement itself, so it takes the path SQLFreeHandle uses for statements
    // instead of the bracket. The handle must not be used once this has succeeded.
    if (Option == SQL_DROP)
        return baseFreeStatement(s);
    // The other options, such as SQL_CLOSE, SQL_UNBIND and SQL_RESET_PARAMS, leave the handle
    // allocated. An unknown option also arrives here and is left to freeStmt.
    return baseStatementCall(s, SQL_API_SQLFREESTMT, [&] { return s->freeStmt(Option); });
}

// ColumnNumber is used twice: getData reads the column with it, and the bracket receives it as an
// extra last argument, which no other statement call in this file supplies. Keep the two in step.
BASE_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT handle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                         SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    // The arguments taken by value: the call of every piece of a long value
    // stores them once, without their addresses.
    return baseStatementCall(
        s, SQL_API_SQLGETDATA,
        [s, ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind] {
            // Only the pointers are copied into the lambda, so the data and the length still land
            // in the application's buffers. There is no default capture: a parameter added to this
            // call has to be added to the capture list too.
            return s->getData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
        },
        ColumnNumber);
}

// cbCursorMax is a number of characters in ODBC, and pcbCursor reports the full length of the name
// in the same unit, so that the caller can notice truncation.
BASE_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT handle, SQLWCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                                SQLSMALLINT* pcbCursor)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLGETCURSORNAME, [&] { return s->getCursorName(szCursor, cbCursorMax, pcbCursor); });
}

// rgbValue is untyped: depending on fAttribute it receives an integer, a pointer or text, and
// cbValueMax, in bytes, matters for text. Reading an attribute names the onRetryOrPoolNotice rule,
// while setting one in SQLSetStmtAttrW keeps the default.
BASE_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                              SQLINTEGER cbValueMax, SQLINTEGER* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLGETSTMTATTR, [&] { return s->getStmtAttr(fAttribute, rgbValue, cbValueMax, pcbValue); });
}

// Produces a result set on the statement, as the catalog calls do, and shares their repeat rule.
// DataType is one SQL type code or SQL_ALL_TYPES.
BASE_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT handle, SQLSMALLINT DataType)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLGETTYPEINFO, [&] { return s->getTypeInfo(DataType); });
}

// Steps from the current result to the next one, so it depends on where earlier calls left the
// statement. SQL_NO_DATA is the normal end of the sequence in ODBC and not a failure.
BASE_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLMORERESULTS, [&] { return s->moreResults(); });
}

// Counts the parameter markers of the statement text, not the parameters bound so far, so in ODBC
// it is valid after a prepare and before any SQLBindParameter.
BASE_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT handle, SQLSMALLINT* pcpar)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLNUMPARAMS, [&] { return s->numParams(pcpar); });
}

// A count of 0 is a valid answer in ODBC: it means that the statement returns no result set, as
// for an update.
BASE_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* ColumnCount)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLNUMRESULTCOLS, [&] { return s->numResultCols(ColumnCount); });
}

// Value is an output: it receives the rgbValue given to SQLBindParameter for the parameter whose
// data is wanted next. ODBC expects the application to alternate, sending the data with SQLPutData
// and then calling this again until it no longer returns SQL_NEED_DATA.
BASE_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT handle, SQLPOINTER* Value)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLPARAMDATA, [&] { return s->paramData(Value); });
}

// cbSqlStr counts characters, or is SQL_NTS for terminated text. As with SQLExecDirectW, a repeat
// reads the same buffer again.
BASE_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT handle, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLPREPARE, [&] { return s->prepare(szSqlStr, cbSqlStr); });
}

// Names a single table, so there is no column argument. In ODBC these names are taken literally
// and not as search patterns, unlike the table name of SQLColumnsW.
BASE_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                              SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                              SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                              SQLSMALLINT cbTableName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLPRIMARYKEYS, [&] { return s->primaryKeys(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName); });
}

// Has the shape of SQLColumnsW with the procedure name in the place of the table name. The column
// name here selects among the parameters and result columns of the procedure.
BASE_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                                   SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                   SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                                   SQLSMALLINT cbProcName, SQLWCHAR* szColumnName,
                                                   SQLSMALLINT cbColumnName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLPROCEDURECOLUMNS, [&] { return s->procedureColumns(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName, szColumnName, cbColumnName); });
}

// The procedure counterpart of SQLTablesW, without a type list: three name pairs are all that
// narrows the result.
BASE_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                             SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                             SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                             SQLSMALLINT cbProcName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLPROCEDURES, [&] { return s->procedures(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName); });
}

// Successive calls for one parameter append to its value in ODBC, so the order of calls is the
// order of the data. StrLen_or_Ind is a length in bytes or an indicator such as SQL_NULL_DATA, and
// for this reason it is signed.
BASE_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT handle, SQLPOINTER Data, SQLLEN StrLen_or_Ind)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLPUTDATA, [&] { return s->putData(Data, StrLen_or_Ind); });
}

// RowCount is signed because ODBC uses -1 for a count that is not available.
BASE_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT handle, SQLLEN* RowCount)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLROWCOUNT, [&] { return s->rowCount(RowCount); });
}

// szCursor is input only. cbCursor counts characters or is SQL_NTS, the same unit as in
// SQLGetCursorNameW, so a name read there can be set here with its length unchanged.
BASE_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT handle, SQLWCHAR* szCursor, SQLSMALLINT cbCursor)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLSETCURSORNAME, [&] { return s->setCursorName(szCursor, cbCursor); });
}

// irow counts from 1 within the current rowset and not within the whole result. 0 has a meaning of
// its own in ODBC, all rows of the rowset, so it must not be refused as out of range.
BASE_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW irow, SQLUSMALLINT fOption,
                                        SQLUSMALLINT fLock)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLSETPOS, [&] { return s->setPos(irow, fOption, fLock); });
}

// An old ODBC call that sets concurrency, keyset size and rowset size together. crowKeyset is
// signed because it also carries negative codes for the cursor type, for instance
// SQL_SCROLL_DYNAMIC, which is -2.
BASE_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT handle, SQLUSMALLINT fConcurrency,
                                                  SQLLEN crowKeyset, SQLUSMALLINT crowRowset)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall(s, SQL_API_SQLSETSCROLLOPTIONS, [&] { return s->setScrollOptions(fConcurrency, crowKeyset, crowRowset); });
}

namespace {

// Whether the export was called from the Driver Manager's narrow
// SQLSetStmtAttr or SQLSetStmtOption. unixODBC hands a driver attribute of
// an ANSI application on to the driver's W function unchanged, narrow text
// and all, and does not say so (its SQL_ATTR_ANSI_APP is SQL_AA_FALSE
// whatever the application): the entry that called is what tells.
bool calledFromNarrowEntry(const void* returnAddress)
{
    // dladdr reports failure with 0, and it can succeed with a null dli_sname when it finds the
    // library but no symbol for the address. Both cases, like a null address, count as not narrow,
    // so the value is then treated as wide text.
    Dl_info info{};
    if (returnAddress == nullptr || dladdr(returnAddress, &info) == 0 || info.dli_sname == nullptr)
        return false;
    // Compares whole names: a caller inside SQLSetStmtAttr gives true, one inside SQLSetStmtAttrW
    // gives false, because the trailing W makes the strings differ. A prefix comparison would take
    // wide callers for narrow ones.
    return std::strcmp(info.dli_sname, "SQLSetStmtAttr") == 0 || std::strcmp(info.dli_sname, "SQLSetStmtOption") == 0;
}

// The driver attributes whose value is a file name.
bool takesFileName(SQLINTEGER attribute)
{
    // Limits the caller lookup to these two attributes. Another driver attribute with a text value
    // that can arrive as narrow text has to be added here, or its caller is never examined.
    return attribute == 1053 || attribute == 1055;
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                              SQLINTEGER cbValueMax)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    // The attribute test comes first, so the symbol lookup is skipped for other attributes. The
    // return address has to be taken in the exported function itself: inside a helper, level 0
    // would be the helper's own caller, which is this driver.
    const bool narrow = takesFileName(fAttribute) && calledFromNarrowEntry(__builtin_return_address(0));
    // setStmtAttr has no parameter for the text width, so the answer is passed beside the call. It
    // is set outside the bracket and so holds for every run of the lambda, and it is written on
    // each call, false included.
    baseSetNarrowAttributeCall(narrow);
    SQLRETURN r = baseStatementCall(s, SQL_API_SQLSETSTMTATTR, [&] { return s->setStmtAttr(fAttribute, rgbValue, cbValueMax); });
    // The result waits in r so that the flag can be cleared before returning; otherwise it would
    // still be set after this call has ended.
    baseSetNarrowAttributeCall(false);
    return r;
}

// fColType comes before the names and picks the question: SQL_BEST_ROWID asks for columns that
// identify a row, SQL_ROWVER for columns the server updates whenever the row changes. fScope
// matters for the first of these.
BASE_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT handle, SQLUSMALLINT fColType,
                                                 SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                                 SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                                 SQLUSMALLINT fScope, SQLUSMALLINT fNullable)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLSPECIALCOLUMNS, [&] { return s->specialColumns(fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, fScope, fNullable); });
}

// fUnique chooses between unique indexes and all indexes. fAccuracy says whether cardinality and
// pages must be exact or may be returned only when readily at hand. Both have the same type, so a
// swap in the lambda would compile.
BASE_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                             SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                             SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                             SQLSMALLINT cbTableName, SQLUSMALLINT fUnique,
                                             SQLUSMALLINT fAccuracy)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLSTATISTICS, [&] { return s->statistics(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, fUnique, fAccuracy); });
}

// The argument list equals that of SQLPrimaryKeysW, but in ODBC the schema and table names are
// search patterns here, so one call can report on many tables.
BASE_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT handle, SQLWCHAR* szCatalogName,
                                                  SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                  SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                  SQLSMALLINT cbTableName)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLTABLEPRIVILEGES, [&] { return s->tablePrivileges(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName); });
}

// szTableType is a list of types separated by commas, for example TABLE,VIEW, and not a pattern
// like the names before it. It is forwarded as one string with one length; splitting it is left to
// what lies behind tables.
BASE_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT handle, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                         SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                         SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                         SQLWCHAR* szTableType, SQLSMALLINT cbTableType)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStatement* s = baseStatementOf(handle);
    return baseStatementCall<BaseRepeat::onRetryOrPoolNotice>(s, SQL_API_SQLTABLES, [&] { return s->tables(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName, szTableType, cbTableType); });
}
