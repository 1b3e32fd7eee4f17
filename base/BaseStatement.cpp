// The framework's statement object: its call bracket, the implicit
// descriptors, and the operations the framework answers until statement
// processing supplies them.
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/basedesc.h"

#include <cstring>

// Implements the statement object: its link to the owning connection, its descriptors, and the
// bracket that surrounds an API call. enterStatementCall clears the diagnostics and records the
// function, and leaveStatementCall settles the return code and undoes the entry, so every path
// that enters must also leave. createDescriptors has to succeed before getStmtAttr can hand out
// descriptors. Operations that need statement processing go through notImplemented, which runs the
// bracket around a single error. The constructor links the statement to its connection and the
// destructor unlinks it, so the connection must outlive the statement.
BaseStatement::BaseStatement(BaseConnection* owner) : connection(owner), currentErrors(&errors)
{
    connection->linkStatement(this);
}

BaseStatement::~BaseStatement()
{
    // Unlinked first, so the connection no longer lists the statement while its parts are being
    // freed.
    connection->unlinkStatement(this);
    delete ird;
    delete ipd;
    // ard and apd are not deleted, because createDescriptors makes them second pointers to this
    // implicit pair and deleting them too would free the same objects twice.
    delete implicitArd;
    delete implicitApd;
}

VoStatus BaseStatement::enterStatementCall(uint16_t functionNumber)
{
    // Diagnostics of the previous call last until here, which lets an application read them
    // between calls. The clear must come before anything in the new call posts.
    errors.clear();
    errors.functionNumber = functionNumber;
    errors.pushCurrent();
    apiFunction = functionNumber;
    return VO_OK;
}

SQLRETURN BaseStatement::leaveStatementCall(SQLRETURN result)
{
    // Only a plain success is raised to SQL_SUCCESS_WITH_INFO; errors and other codes pass through
    // as given. Callers can therefore post a warning and still leave with SQL_SUCCESS.
    if (result == SQL_SUCCESS && errors.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    // Balances the pushCurrent of enterStatementCall; leaving twice or not at all would upset the
    // nesting.
    errors.popCurrent();
    apiFunction = 0xFFFF;
    return result;
}

SQLRETURN BaseStatement::notImplemented(uint16_t functionNumber)
{
    if (enterStatementCall(functionNumber) != VO_OK)
        return leaveStatementCall(SQL_ERROR);
    // Must follow the entry, which would otherwise clear the error. It stays in errors after
    // leaving, for the application to fetch.
    errors.postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveStatementCall(SQL_ERROR);
}

VoStatus BaseStatement::createDescriptors()
{
    // The descriptors are stored in the members as they are made, so the destructor is what frees
    // them.
    implicitArd = new BaseAXDWR(connection, this, 1);
    implicitApd = new BaseAXDWR(connection, this, 1);
    ird = new BaseIRDWR(connection, this);
    ipd = new BaseIPDWR(connection, this);
    if (implicitArd == nullptr || implicitApd == nullptr || ird == nullptr || ipd == nullptr) {
        BaseDiagStore* list = BaseDiagStore::current();
        if (list != nullptr)
            list->postError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    // The application descriptors in force start out as the implicit ones, and are set only once
    // all four exist.
    ard = implicitArd;
    apd = implicitApd;
    return VO_OK;
}

// SQL_DROP frees the statement; closing, unbinding and resetting parameters
// have nothing to act on while statements can neither run nor bind.
SQLRETURN BaseStatement::freeStmt(SQLUSMALLINT option)
{
    if (enterStatementCall(SQL_API_SQLFREESTMT) != VO_OK)
        return leaveStatementCall(SQL_ERROR);
    switch (option) {
    case SQL_DROP:
        // The bracket is closed before the delete because leaving still touches errors and
        // apiFunction. After the delete no member may be used, so a constant is returned. This
        // also means the statement must have been created with new, and the caller's pointer is
        // dead afterwards.
        leaveStatementCall(SQL_SUCCESS);
        delete this;
        return SQL_SUCCESS;
    case SQL_CLOSE:
    case SQL_UNBIND:
    case SQL_RESET_PARAMS:
        return leaveStatementCall(SQL_SUCCESS);
    default:
        errors.postError(BASE_ERR_BAD_OPTION);
        return leaveStatementCall(SQL_ERROR);
    }
}

// The four descriptors in force are answered; other attributes come with
// statement processing.
SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength)
{
    if (enterStatementCall(SQL_API_SQLGETSTMTATTR) != VO_OK)
        return leaveStatementCall(SQL_ERROR);
    BaseDescriptor* answer;
    // The attribute is judged before the pointer, so an unknown attribute with a null value
    // reports "not implemented" rather than a null pointer.
    switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC: answer = ard; break;
    case SQL_ATTR_APP_PARAM_DESC: answer = apd; break;
    case SQL_ATTR_IMP_ROW_DESC: answer = ird; break;
    case SQL_ATTR_IMP_PARAM_DESC: answer = ipd; break;
    default:
        errors.postError(BASE_ERR_NOT_IMPLEMENTED);
        return leaveStatementCall(SQL_ERROR);
    }
    if (value == nullptr) {
        errors.postError(BASE_ERR_NULL_POINTER);
        return leaveStatementCall(SQL_ERROR);
    }
    // The handle is the address as a BaseDescriptor pointer, so code that turns it back must cast
    // to that type and not to a derived class. Ownership stays with the statement.
    SQLHDESC h = answer;
    // Copied bytewise, so the caller's buffer need not be aligned; it must have room for a whole
    // handle, as the length argument is not looked at.
    std::memcpy(value, &h, sizeof h);
    if (stringLength != nullptr)
        *stringLength = sizeof h;
    return leaveStatementCall(SQL_SUCCESS);
}

VoStatus BaseStatement::exportTableToFiles(const char*, const char16_t*, SQLINTEGER, SQLINTEGER, SQLINTEGER,
                                           const char*, const char16_t*)
{
    // Posts without opening a bracket, since entering here would clear what the surrounding call
    // has already posted.
    errors.postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

int16_t BaseStatement::bulkColumnCType(const BaseRecord*)
{
    return 0;
}

// Returns its second argument whatever the other three are; the record is not read.
int32_t BaseStatement::bulkColumnCodePage(int32_t, int32_t columnCodePage, int32_t, const BaseRecord*)
{
    return columnCodePage;
}

VoStatus BaseStatement::formatBulkDiagnostic(SQLLEN, SQLSMALLINT)
{
    // Like exportTableToFiles, this adds to the current diagnostics and leaves the bracket to the
    // caller.
    errors.postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

VoStatus BaseStatement::validateColumnMapping(const BaseRecord*, const void*)
{
    // No mapping is examined, so the failure says nothing about the columns passed in; neither
    // pointer is dereferenced.
    errors.postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

int BaseStatement::bulkCheck(const void*, const void*)
{
    return 1;
}

// The buffer and indicator addresses are not stored, so the application's memory is never written
// through them later.
SQLRETURN BaseStatement::bindCol(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLBINDCOL);
}

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLBINDPARAMETER);
}

SQLRETURN BaseStatement::bulkOperations(SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLBULKOPERATIONS);
}

SQLRETURN BaseStatement::cancel()
{
    return notImplemented(SQL_API_SQLCANCEL);
}

// Fails even though freeStmt with SQL_CLOSE succeeds; the two ways of closing do not give the same
// answer here.
SQLRETURN BaseStatement::sqlCloseCursor()
{
    return notImplemented(SQL_API_SQLCLOSECURSOR);
}

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*)
{
    return notImplemented(SQL_API_SQLCOLATTRIBUTE);
}

SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLCOLUMNPRIVILEGES);
}

SQLRETURN BaseStatement::columns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLCOLUMNS);
}

// None of the output arguments is written, so after the error they hold whatever the caller put
// there.
SQLRETURN BaseStatement::describeCol(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLDESCRIBECOL);
}

SQLRETURN BaseStatement::describeParameter(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLDESCRIBEPARAM);
}

// The statement text is neither read nor kept, and nothing is sent to a server.
SQLRETURN BaseStatement::execDirect(SQLWCHAR*, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLEXECDIRECT);
}

SQLRETURN BaseStatement::executeStatement()
{
    return notImplemented(SQL_API_SQLEXECUTE);
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*)
{
    return notImplemented(SQL_API_SQLEXTENDEDFETCH);
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT, SQLLEN)
{
    return notImplemented(SQL_API_SQLFETCHSCROLL);
}

// Returns SQL_ERROR and not SQL_NO_DATA, so a caller can tell this from the end of a result set.
SQLRETURN BaseStatement::fetch()
{
    return notImplemented(SQL_API_SQLFETCH);
}

SQLRETURN BaseStatement::foreignKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLFOREIGNKEYS);
}

// Neither the buffer nor the length indicator is touched.
SQLRETURN BaseStatement::getData(SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)
{
    return notImplemented(SQL_API_SQLGETDATA);
}

SQLRETURN BaseStatement::getCursorName(SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLGETCURSORNAME);
}

SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLGETTYPEINFO);
}

// Also answers SQL_ERROR, so a loop over results must stop on errors and not wait for SQL_NO_DATA
// alone.
SQLRETURN BaseStatement::moreResults()
{
    return notImplemented(SQL_API_SQLMORERESULTS);
}

SQLRETURN BaseStatement::numParams(SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLNUMPARAMS);
}

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLNUMRESULTCOLS);
}

SQLRETURN BaseStatement::paramData(SQLPOINTER*)
{
    return notImplemented(SQL_API_SQLPARAMDATA);
}

// Nothing is remembered from the text, so a later executeStatement does not depend on whether this
// was called.
SQLRETURN BaseStatement::prepare(SQLWCHAR*, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLPREPARE);
}

SQLRETURN BaseStatement::primaryKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLPRIMARYKEYS);
}

SQLRETURN BaseStatement::procedureColumns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLPROCEDURECOLUMNS);
}

SQLRETURN BaseStatement::procedures(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLPROCEDURES);
}

SQLRETURN BaseStatement::putData(SQLPOINTER, SQLLEN)
{
    return notImplemented(SQL_API_SQLPUTDATA);
}

// The count is left unset; callers must check the return code before reading it.
SQLRETURN BaseStatement::rowCount(SQLLEN*)
{
    return notImplemented(SQL_API_SQLROWCOUNT);
}

SQLRETURN BaseStatement::setCursorName(SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLSETCURSORNAME);
}

SQLRETURN BaseStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSETPOS);
}

SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT, SQLLEN, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSETSCROLLOPTIONS);
}

// Refuses every attribute, including the descriptors getStmtAttr can read, so ard and apd cannot
// be replaced through this call.
SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLSETSTMTATTR);
}

SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSPECIALCOLUMNS);
}

SQLRETURN BaseStatement::statistics(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLSTATISTICS);
}

SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLTABLEPRIVILEGES);
}

// Like the other catalog calls, it ignores its name patterns and produces no result set.
SQLRETURN BaseStatement::tables(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLTABLES);
}
