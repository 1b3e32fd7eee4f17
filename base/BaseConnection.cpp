// The framework's physical connection: its call bracket, the lists of its
// statements and descriptors, and the operations the framework answers
// until the connect path and the server-specific driver supply them.
#include "base/baseconn.h"
#include "base/BaseInfoTable.h"
#include "base/BaseResource.h"
#include "base/basedesc.h"
#include "base/basestmt.h"

#include <unicode/ustring.h>

#include <cstring>

// The environment is stored at once because diagnostics() falls back on it while handle is null.
// Errors raised during creation or initialize() therefore have a list to go to.
BaseConnection::BaseConnection(BaseEnv* environment) : env(environment)
{
}

BaseConnection::~BaseConnection()
{
    // The head is read again on each pass, so the loop relies on a statement's destructor taking
    // the statement out of this list. A destructor that did not would make the next pass delete
    // the same object again.
    while (firstStatement != nullptr)
        delete firstStatement;
    // Listed descriptors are those with allocation kind 0, and ~BaseAXDWR unlinks them, which
    // moves the head forward. They call back into this connection, so they must go while its
    // members still exist.
    while (firstDescriptor != nullptr)
        delete firstDescriptor;
}

// A connection keeps no list of its own: records go to the owning handle, where the application
// reads them, or to the environment while there is no handle.
BaseDiagStore& BaseConnection::diagnostics()
{
    return handle != nullptr ? handle->diagnostics : env->diagnostics;
}

// Opens a call: old records go, the function number is noted and the list becomes the thread's
// current one. Each entry needs one leaveConnectionCall(), which undoes the push.
VoStatus BaseConnection::enterConnectionCall(uint16_t functionNumber)
{
    BaseDiagStore& list = diagnostics();
    list.clear();
    list.functionNumber = functionNumber;
    list.pushCurrent();
    return VO_OK;
}

SQLRETURN BaseConnection::leaveConnectionCall(SQLRETURN result)
{
    BaseDiagStore& list = diagnostics();
    // A plain success with at least one warning and no error becomes SQL_SUCCESS_WITH_INFO, which
    // tells the application to fetch records. Other results, such as SQL_ERROR or SQL_NO_DATA,
    // pass unchanged.
    if (result == SQL_SUCCESS && list.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    list.popCurrent();
    return result;
}

SQLRETURN BaseConnection::notImplemented(uint16_t functionNumber)
{
    // Even a refused entry goes through leaveConnectionCall(), so that the thread's current list
    // is restored on this path too.
    if (enterConnectionCall(functionNumber) != VO_OK)
        return leaveConnectionCall(SQL_ERROR);
    diagnostics().postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveConnectionCall(SQL_ERROR);
}

SQLRETURN BaseConnection::browseConnect(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*)
{
    return notImplemented(SQL_API_SQLBROWSECONNECT);
}

SQLRETURN BaseConnection::connect(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLCONNECT);
}

SQLRETURN BaseConnection::driverConnect(SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                        SQLSMALLINT*, SQLUSMALLINT)
{
    return notImplemented(SQL_API_SQLDRIVERCONNECT);
}

// Nothing is ever connected by the framework's own connection.
SQLRETURN BaseConnection::disconnect()
{
    if (enterConnectionCall(SQL_API_SQLDISCONNECT) != VO_OK)
        return leaveConnectionCall(SQL_ERROR);
    // The error is "not open" rather than "not implemented", so a disconnect here reads like one
    // on an unconnected handle.
    diagnostics().postError(BASE_ERR_CONNECTION_NOT_OPEN);
    return leaveConnectionCall(SQL_ERROR);
}

SQLRETURN BaseConnection::getConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    return notImplemented(SQL_API_SQLGETCONNECTATTR);
}

SQLRETURN BaseConnection::getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    if (enterConnectionCall(SQL_API_SQLGETFUNCTIONS) != VO_OK)
        return leaveConnectionCall(SQL_ERROR);
    SQLRETURN r = baseAnswerFunctions(functionId, supported);
    // An SQL_ERROR from baseAnswerFunctions is reported as a null pointer error. It is posted
    // before leaving, while this call's list is still current.
    if (r == SQL_ERROR)
        diagnostics().postError(BASE_ERR_NULL_POINTER);
    return leaveConnectionCall(r);
}

SQLRETURN BaseConnection::getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength)
{
    if (enterConnectionCall(SQL_API_SQLGETINFO) != VO_OK)
        return leaveConnectionCall(SQL_ERROR);
    // The argument is evaluated before leaveConnectionCall() runs, so baseAnswerInfo works inside
    // the bracket. A warning it posts, such as for a cut string, can still turn success into
    // SQL_SUCCESS_WITH_INFO.
    return leaveConnectionCall(baseAnswerInfo(this, diagnostics(), infoType, value, bufferLength, stringLength));
}

SQLRETURN BaseConnection::nativeSql(SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*)
{
    return notImplemented(SQL_API_SQLNATIVESQL);
}

SQLRETURN BaseConnection::setConnectAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER)
{
    return notImplemented(SQL_API_SQLSETCONNECTATTR);
}

SQLRETURN BaseConnection::endTran(SQLSMALLINT)
{
    return notImplemented(SQL_API_SQLENDTRAN);
}

// Entered by the export with its function number; leaves the call itself.
SQLRETURN BaseConnection::exportTable(const char*, const char16_t*, const char*, const char16_t*, SQLINTEGER,
                                      SQLINTEGER, SQLINTEGER, const char*, const char16_t*)
{
    diagnostics().postError(BASE_ERR_NOT_IMPLEMENTED);
    return leaveConnectionCall(SQL_ERROR);
}

SQLRETURN BaseConnection::validateTableFromFile(const char*, const char16_t*, const char*, const char16_t*,
                                                SQLPOINTER, SQLINTEGER, SQLINTEGER*)
{
    return notImplemented(BASE_API_VALIDATE_TABLE);
}

BaseStatement* BaseConnection::allocStatement()
{
    return new BaseStatement(this);
}

// Returns the part after the last slash: "/opt/lib/x.so" gives "x.so", and a path without a slash
// comes back whole. The result points into the string from baseModulePath(), so the caller must
// not free it.
const char* BaseConnection::getDriverFileName()
{
    const char* path = baseModulePath();
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// DummyEnv::createConnection() calls this on a new connection unless told not to. Any status other
// than VO_OK makes it delete the connection, so an override must leave the object fit for
// destruction.
VoStatus BaseConnection::initialize()
{
    return VO_OK;
}

VoStatus BaseConnection::loadTableFromFile(const char16_t*, const char16_t*, SQLINTEGER, SQLINTEGER,
                                           const char16_t*, const char16_t*, const char16_t*, SQLINTEGER,
                                           SQLINTEGER, SQLINTEGER)
{
    // There is no enter or leave here: the record is added to the list as it stands, and the
    // VoStatus result leaves the closing of the call to the caller.
    diagnostics().postError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

// The application code page is UTF-8 here; a text that is not valid UTF-8
// is refused rather than guessed at.
char16_t* BaseConnection::convertToWide(const char* text, SQLINTEGER bytes)
{
    // Any negative length, SQL_NTS included, means terminated text; the text must not be null
    // then.
    if (bytes < 0)
        bytes = static_cast<SQLINTEGER>(std::strlen(text));
    int32_t units = 0;
    UErrorCode status = U_ZERO_ERROR;
    // This first pass has no buffer and just counts the UTF-16 units needed. A two-byte "é" counts
    // as 1, while a character outside the basic plane takes 4 bytes and counts as 2.
    u_strFromUTF8(nullptr, 0, &units, text, bytes, &status);
    // U_BUFFER_OVERFLOW_ERROR is the normal outcome of counting into a zero-sized buffer, although
    // ICU classes it as a failure. Other failures mean that the text could not be converted.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        diagnostics().postError(BASE_ERR_GENERAL);
        return nullptr;
    }
    // One extra unit holds the terminator: 3 units need (3 + 1) * 2 = 8 bytes. On success the
    // caller owns the block, which comes from ramAlloc and so has to go back through ramFree.
    auto* wide = static_cast<char16_t*>(ramAlloc((static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
    if (wide == nullptr) {
        diagnostics().postError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    // ICU functions do nothing when they are entered with a failure status, so the overflow from
    // the counting pass must be reset before the real conversion.
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide, units + 1, nullptr, text, bytes, &status);
    if (U_FAILURE(status)) {
        ramFree(wide);
        diagnostics().postError(BASE_ERR_GENERAL);
        return nullptr;
    }
    return wide;
}

// Puts the statement at the head in constant time, so the newest comes first and is also the first
// to go in the destructor. It must not be in the list already, since both of its links are
// overwritten.
void BaseConnection::linkStatement(BaseStatement* statement)
{
    statement->previousStatement = nullptr;
    statement->nextStatement = firstStatement;
    if (firstStatement != nullptr)
        firstStatement->previousStatement = statement;
    firstStatement = statement;
}

// With A, B, C in the list, removing B joins A and C, and removing A makes B the head. A statement
// that is not linked has null links and is not the head, so the call changes nothing.
void BaseConnection::unlinkStatement(BaseStatement* statement)
{
    if (statement->previousStatement != nullptr)
        statement->previousStatement->nextStatement = statement->nextStatement;
    else if (firstStatement == statement)
        firstStatement = statement->nextStatement;
    if (statement->nextStatement != nullptr)
        statement->nextStatement->previousStatement = statement->previousStatement;
    // Cleared links make a second unlink harmless; stale ones would let it rewrite the neighbours.
    statement->nextStatement = nullptr;
    statement->previousStatement = nullptr;
}

// Same head insertion as for statements. BaseAXDWR's constructor calls it for descriptors of
// allocation kind 0.
void BaseConnection::linkDescriptor(BaseDescriptor* descriptor)
{
    descriptor->previousDescriptor = nullptr;
    descriptor->nextDescriptor = firstDescriptor;
    if (firstDescriptor != nullptr)
        firstDescriptor->previousDescriptor = descriptor;
    firstDescriptor = descriptor;
}

// Works like unlinkStatement(). ~BaseAXDWR calls it, and ~BaseConnection depends on the head
// moving on here to end its loop.
void BaseConnection::unlinkDescriptor(BaseDescriptor* descriptor)
{
    if (descriptor->previousDescriptor != nullptr)
        descriptor->previousDescriptor->nextDescriptor = descriptor->nextDescriptor;
    else if (firstDescriptor == descriptor)
        firstDescriptor = descriptor->nextDescriptor;
    if (descriptor->nextDescriptor != nullptr)
        descriptor->nextDescriptor->previousDescriptor = descriptor->previousDescriptor;
    descriptor->nextDescriptor = nullptr;
    descriptor->previousDescriptor = nullptr;
}
