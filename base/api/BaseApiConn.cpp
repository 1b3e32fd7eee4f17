// Exported connection functions: the connect family and SQLDisconnect
// (their pooling decisions are the pool's), and the calls answered by the
// current connection or, before one exists, by the handle.
#include "base/api/BaseApi.h"
#include "base/conn/BaseHandleCall.h"
#include "base/conn/BasePool.h"
#include "vo/profile/VoProfileSnapshot.h"

namespace {

// Calls that need a connection object answer 08003 on a handle without one.
BaseConnection* requireConnection(BaseStubConnection* stub)
{
    // Null tells the caller to return SQL_ERROR at once, as the record is already posted. When a
    // connection exists the handle's diagnostics are left alone here.
    if (stub->currentConnection == nullptr) {
        stub->diagnostics.clear();
        stub->diagnostics.postError(BASE_ERR_CONNECTION_NOT_OPEN);
    }
    return stub->currentConnection;
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                                          SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // The connect's reads of the installer's profiles are answered once.
    VoProfileReadScope profileReads;
    // The handle is passed rather than a connection, because there may be none yet. The profile
    // scope above is a named local, so it lasts until this call has returned.
    return baseConnectHandle(baseStubOf(handle), szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

BASE_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                                SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                                SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                SQLUSMALLINT fDriverCompletion)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // The connect's reads of the installer's profiles are answered once.
    VoProfileReadScope profileReads;
    return baseDriverConnectHandle(baseStubOf(handle), hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                                   cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}

BASE_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC handle, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                SQLSMALLINT* pcbConnStrOut)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // The connect's reads of the installer's profiles are answered once.
    VoProfileReadScope profileReads;
    // Browsing needs a connection object before the first round, so it is obtained here instead of
    // answering 08003 as requireConnection does. Null ends the call with SQL_ERROR.
    BaseConnection* c = baseEnsureConnection(baseStubOf(handle));
    if (c == nullptr)
        return SQL_ERROR;
    // Never repeated by the bracket: a browse is a dialogue over several calls, each going on from
    // where the last one stopped, so running one round twice could upset it.
    return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLBROWSECONNECT, [&](BaseConnection* k) {
        return k->browseConnect(szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
    });
}

// Takes no bracket here and does not look for a current connection; the handle goes straight to
// the disconnect code, which settles both.
BASE_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    return baseDisconnectHandle(baseStubOf(handle));
}

BASE_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    // Which functions are there depends on the connection, for instance on its workaround bits, so
    // the handle alone cannot answer.
    BaseConnection* c = requireConnection(stub);
    if (c == nullptr)
        return SQL_ERROR;
    return baseConnectionCall(c, SQL_API_SQLGETFUNCTIONS,
                              [&](BaseConnection* k) { return k->getFunctions(FunctionId, Supported); });
}

BASE_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC handle, SQLWCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn,
                                            SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = requireConnection(stub);
    if (c == nullptr)
        return SQL_ERROR;
    // Runs under a different repeat rule from SQLGetFunctions, which takes the bracket's default.
    // As the operation may run more than once, it has to stay repeatable with the same arguments
    // and output buffers.
    return baseConnectionCall<BaseRepeat::onRetryOrPoolNotice>(c, SQL_API_SQLNATIVESQL, [&](BaseConnection* k) {
        return k->nativeSql(szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
    });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                 SQLINTEGER cbValueMax, SQLINTEGER* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // Without a connection the answer is SQL_NO_DATA, not an error: no record is posted, and the
    // value and length buffers stay untouched. Attributes set earlier on the handle are not read
    // back here.
    if (c == nullptr)
        return SQL_NO_DATA;
    return baseConnectionCall<BaseRepeat::onRetryOrPoolNotice>(c, SQL_API_SQLGETCONNECTATTR, [&](BaseConnection* k) {
        return k->getConnectAttr(fAttribute, rgbValue, cbValueMax, pcbValue);
    });
}

BASE_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                 SQLINTEGER cbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // Before connecting, the handle takes the attribute itself, under its own bracket, so the
    // application can set options ahead of the connect.
    if (c == nullptr)
        return baseHandleCall(stub, SQL_API_SQLSETCONNECTATTR,
                              [&] { return stub->setConnectAttr(fAttribute, rgbValue, cbValue); });
    return baseConnectionCall<BaseRepeat::onRetryOrPoolNotice>(c, SQL_API_SQLSETCONNECTATTR, [&](BaseConnection* k) {
        // Both checks come before the change, so a refused call leaves the attribute as it was.
        // They run in order, and the second is skipped once the first refuses; any answer but
        // SQL_SUCCESS counts as a refusal. The braces give SQL_ERROR the type SQLRETURN, so that
        // the lambda's return statements can agree on one type.
        if (k->refuseBesideAsyncStatement() != SQL_SUCCESS ||
            k->refuseBesideStatementWaitingForData() != SQL_SUCCESS)
            return SQLRETURN{SQL_ERROR};
        return k->setConnectAttr(fAttribute, rgbValue, cbValue);
    });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                          SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // Information can be asked for before connecting: the handle answers through its own getInfo,
    // so what it says may differ from the connected answer. SQLGetFunctions, by contrast, fails
    // with 08003 at this point.
    if (c == nullptr)
        return baseHandleCall(stub, SQL_API_SQLGETINFO,
                              [&] { return stub->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue); });
    // Once a connection exists it alone answers, with the caller's buffer and length pointer
    // passed on unchanged.
    return baseConnectionCall(c, SQL_API_SQLGETINFO, [&](BaseConnection* k) {
        return k->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
    });
}
