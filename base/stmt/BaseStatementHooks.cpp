// What the framework's statement answers for its hooks and for the
// operations that statement processing, catalogs, bulk transfer and result
// persistence supply later: each either does the base work named for it or
// answers HYC00.
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/conn/BaseInfoTable.h"

namespace {

VoStatus notProvided()
{
    baseStmtPost(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

} // namespace

// ---------------------------------------------------------------------------
// Catalog result sets.

BaseCatalogInfoW::~BaseCatalogInfoW() = default;

// The return code is success, so the outcome travels in *status alone. The pointer is written
// unchecked and must not be null.
VoStatus BaseCatalogInfoW::nextRow(uint16_t* status)
{
    *status = 1;
    return VO_OK;
}

// Ignores the row number. As in nextRow, the call succeeds and only *status, here 3, tells the
// caller how it went.
VoStatus BaseCatalogInfoW::setRow(SQLULEN, uint16_t* status)
{
    *status = 3;
    return VO_OK;
}

VoStatus BaseCatalogInfoW::getData(uint16_t, int16_t, BaseOutString&)
{
    return notProvided();
}

// ---------------------------------------------------------------------------
// Bulk operations.


int16_t BaseStatement::bulkColumnCType(const BaseRecord* record)
{
    // The integer types by their signed or unsigned C type.
    if (record == nullptr)
        return 0;
    // The sign flag matters only to the four integer types below: SQL_INTEGER with FLAG_UNSIGNED
    // gives SQL_C_ULONG, without it SQL_C_SLONG.
    const bool isUnsigned = (record->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    switch (record->conciseType) {
    case SQL_TINYINT: return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_SMALLINT: return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER: return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_BIGINT: return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    // Any other type keeps its SQL code as the C code. SQL_DOUBLE, for example, comes back as 8,
    // which is also SQL_C_DOUBLE.
    default: return record->conciseType;
    }
}

int32_t BaseStatement::resultColumnCodePage(const BaseRecord*)
{
    // One code page serves all columns: the record is not consulted, and without a connection the
    // answer is 0.
    return connection != nullptr ? connection->applicationCodePage : 0;
}

int BaseStatement::bulkCheck(const void*, const void*)
{
    return 1;
}

// ---------------------------------------------------------------------------
// Hooks.

int32_t BaseStatement::limitParamSets()
{
    return 0;
}

// The user name as SQLGetInfo(SQL_USER_NAME) answers it on the connection.
VoStatus BaseStatement::getUserName(VoStringW& name)
{
    // Emptied first, so a failed lookup leaves no earlier name behind.
    name.setLength(0);
    BaseInfoValue info;
    uint32_t kind = 0;
    bool allocated = false;
    if (connection == nullptr || baseGetInfoValue(connection, SQL_USER_NAME, &info, &kind, &allocated) != VO_OK)
        return VO_FAIL;
    VoStatus st = VO_OK;
    // A value that is not text, or a null pointer, is no error: the name stays empty and VO_OK is
    // returned, so callers must allow for an empty name.
    if (kind == BASE_INFO_TEXT && info.pointer != nullptr)
        st = name.assign(static_cast<const char16_t*>(info.pointer));
    // The buffer may be freed only after assign has read it. The result waits in st so that a
    // failed assign still reaches this release.
    if (allocated)
        ramFree(const_cast<void*>(info.pointer));
    return st;
}

VoStatus BaseStatement::releaseRowItem(void*)
{
    return VO_OK;
}

VoStatus BaseStatement::readResultPiece(uint16_t, SQLLEN, void*, SQLLEN, SQLLEN* copied)
{
    // The count is optional. It is zeroed before the failure so that a caller reading it anyway
    // sees no bytes delivered.
    if (copied != nullptr)
        *copied = 0;
    return notProvided();
}

// Posts the general error, not the "not implemented" one that driverExecute posts; driverPrepareW
// does the same.
VoStatus BaseStatement::driverPrepare(const char*, int32_t)
{
    baseStmtPost(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseStatement::driverPrepareW(BaseSqlStringW&)
{
    baseStmtPost(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseStatement::driverExecute()
{
    return notProvided();
}

// Without a driver description the parameters are what the IPD holds.
VoStatus BaseStatement::driverDescribeParams(uint16_t parameter, int16_t* sqlType, SQLULEN* size,
                                             int16_t* digits, int16_t* nullable)
{
    // A missing IPD or a number past its count gives a null record, not an error.
    BaseRecord* r = ipd != nullptr && parameter <= ipd->count() ? ipd->record(parameter) : nullptr;
    // dynamic_cast of a null pointer yields null, so p needs no check of its own. A record of
    // another class still supplies type, length and nullability, but its scale reads 0.
    const auto* p = dynamic_cast<const BaseIPDRecord*>(r);
    *sqlType = r != nullptr ? r->conciseType : 0;
    *size = r != nullptr ? static_cast<SQLULEN>(r->length) : 0;
    *digits = p != nullptr ? p->ipdScale : 0;
    *nullable = r != nullptr ? r->nullable : SQL_NULLABLE_UNKNOWN;
    // Succeeds even with no record. With two records, parameter 3 answers type 0, size 0, digits 0
    // and SQL_NULLABLE_UNKNOWN, so callers must look at the values, not the return code.
    return VO_OK;
}

// Success with the end flag set lets a loop over results finish normally. driverResultsPending
// must agree with it, and answers false.
VoStatus BaseStatement::driverMoreResults(uint16_t* noMore)
{
    *noMore = 1;
    return VO_OK;
}

bool BaseStatement::driverResultsPending()
{
    return false;
}

// The framework's keyed rewrite (base/sql/BasePositioned.cpp).
VoStatus BaseStatement::rewritePositionedStatement(BaseStatement* cursor, BaseSqlStringW& text)
{
    return rewritePositionedKeyed(cursor, text);
}

VoStatus BaseStatement::typeInfoHook(int16_t)
{
    return VO_FAIL;
}

// Reports success although the arguments are ignored and no position changes.
VoStatus BaseStatement::driverScroll(int16_t, SQLLEN, SQLULEN)
{
    return VO_OK;
}

int32_t BaseStatement::driverSetPos(SQLSETPOSIROW, uint16_t, uint16_t)
{
    return 2;
}

// The end flag is set as well as the failure, so a loop that tests only the flag also stops.
VoStatus BaseStatement::driverFetchNext(uint16_t* noMore)
{
    *noMore = 1;
    return notProvided();
}

VoStatus BaseStatement::driverRowStatus(SQLULEN, uint16_t*, int)
{
    return VO_FAIL;
}

// The client-side cursor cache slots are the framework's own
// (base/sql/BaseClientCursor.cpp).

VoStatus BaseStatement::driverGetData(uint16_t, int16_t, BaseOutString&)
{
    return notProvided();
}

// In ODBC, -1 is the row count that means "not available"; it is stored even though the call
// fails.
VoStatus BaseStatement::driverRowCount(SQLLEN* count)
{
    *count = -1;
    return notProvided();
}

// None of the output arguments is written, so the caller's buffer and number keep what they held.
SQLRETURN BaseStatement::driverColAttribute(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    baseStmtPost(BASE_ERR_BAD_FIELD);
    return SQL_ERROR;
}

VoStatus BaseStatement::describeResult()
{
    // A described result with zero columns is a valid answer, distinct from one not yet described.
    // runCatalog uses the same pair to clear a failed catalog call.
    markDescribed();
    resultColumnCount = 0;
    return VO_OK;
}

// Accepts any column number, without comparing it with resultColumnCount.
VoStatus BaseStatement::validateBoundColumn(uint16_t)
{
    return VO_OK;
}

VoStatus BaseStatement::unbindHook()
{
    return VO_OK;
}

VoStatus BaseStatement::sendParamData(uint16_t, void*, SQLLEN, int)
{
    return notProvided();
}

VoStatus BaseStatement::bindParameterHook(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                                          SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return VO_OK;
}

int32_t BaseStatement::reserved95()
{
    return 0;
}

VoStatus BaseStatement::resetParamData(int)
{
    return VO_OK;
}

// Changes no field: the column count and described mark stay as they were.
VoStatus BaseStatement::closeResults()
{
    return VO_OK;
}

VoStatus BaseStatement::resetExecution(int)
{
    return VO_OK;
}

// Hands out the statement's own text, not a copy, so the caller must not free it.
const char16_t* BaseStatement::cursorName()
{
    return cursorNameText;
}

// Fails without posting a diagnostic, unlike driverExecute.
VoStatus BaseStatement::driverSendAndWait()
{
    return VO_FAIL;
}

VoStatus BaseStatement::driverCancel()
{
    return VO_OK;
}

// findLastRow: base/sql/BaseFetch.cpp.

void BaseStatement::releaseHook()
{
}

VoStatus BaseStatement::deleteRowHook(SQLULEN)
{
    return notProvided();
}

VoStatus BaseStatement::finishInsertHook(SQLULEN)
{
    return notProvided();
}

VoStatus BaseStatement::beginUpdateHook(SQLULEN)
{
    return notProvided();
}

VoStatus BaseStatement::beginInsertHook(SQLULEN)
{
    return notProvided();
}

// Unlike the insert, update and delete hooks around it, which refuse, this one succeeds, so a
// caller may run it when no row is pending.
VoStatus BaseStatement::finishPendingRow(SQLULEN)
{
    return VO_OK;
}

VoStatus BaseStatement::setRowColumnHook(uint16_t, const void*, SQLLEN, int)
{
    return notProvided();
}

VoStatus BaseStatement::finishUpdateHook(SQLULEN)
{
    return notProvided();
}

int32_t BaseStatement::preExecute()
{
    return 0;
}

int BaseStatement::stageParamSets()
{
    return 0;
}

int32_t BaseStatement::enterHook()
{
    return 0;
}

int32_t BaseStatement::leaveHook()
{
    return 0;
}

int32_t BaseStatement::enterHook2()
{
    return 0;
}

int32_t BaseStatement::leaveHook2()
{
    return 0;
}

// The source is nulled before the refusal, so the caller is not left with a stale pointer to use
// or release.
VoStatus BaseStatement::openLongDataSource(uint16_t, VoDataSource** source)
{
    *source = nullptr;
    return notProvided();
}

VoStatus BaseStatement::setStreamConverter(BaseConnection*)
{
    return VO_OK;
}

VoStatus BaseStatement::columnsHook(void*)
{
    return VO_OK;
}

// executeParamSets: base/sql/BaseExecute.cpp.

// replayStatement, continueReplay, repositionAfterReplay, rowChecksum:
// base/stmt/BaseStatementFailover.cpp.

// ---------------------------------------------------------------------------
// Catalog driver queries (the workers are in base/catalog/).

VoStatus BaseStatement::catalogColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

// The one catalog query here that succeeds. It builds nothing and signals through *flag, which
// must not be null.
VoStatus BaseStatement::catalogSpecialColumns(uint16_t, BaseInStringW&, BaseInStringW&, BaseInStringW&, uint16_t,
                                              uint16_t, uint16_t* flag)
{
    *flag = 1;
    return VO_OK;
}

VoStatus BaseStatement::catalogStatistics(BaseInStringW&, BaseInStringW&, BaseInStringW&, uint16_t)
{
    return VO_FAIL;
}

// This and catalogTables post the general error before failing; the other failing catalog queries
// here return VO_FAIL with nothing posted.
VoStatus BaseStatement::catalogTablesExtra(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    baseStmtPost(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseStatement::catalogTables(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    baseStmtPost(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseStatement::catalogColumnPrivileges(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

VoStatus BaseStatement::catalogForeignKeys(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&,
                                           BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

VoStatus BaseStatement::catalogPrimaryKeys(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

VoStatus BaseStatement::catalogProcedureColumns(BaseInStringW&, BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

VoStatus BaseStatement::catalogProcedures(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}

VoStatus BaseStatement::catalogTablePrivileges(BaseInStringW&, BaseInStringW&, BaseInStringW&)
{
    return VO_FAIL;
}
