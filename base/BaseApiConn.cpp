// Exported connection functions: the connect family with its pooling
// decisions, SQLDisconnect, and the calls answered by the current
// connection or, before one exists, by the handle.
#include "base/BaseApi.h"
#include "base/BasePool.h"

namespace {

// Makes and attaches the physical connection on first use.
BaseConnection* ensureConnection(BaseStubConnection* stub)
{
    // SQLDisconnect leaves the current connection attached, so a reconnect on the same handle
    // takes this path and uses the same object again.
    if (stub->currentConnection != nullptr)
        return stub->currentConnection;
    BaseConnection* c = nullptr;
    // The 0 asks createConnection to run initialize() as well. DummyEnv deletes a connection whose
    // initialize() fails and hands back null, so there is nothing to free here.
    if (stub->env->createConnection(&c, 0) != SQL_SUCCESS || c == nullptr)
        return nullptr;
    // Attaching comes after the checks, so the handle does not get a connection that could not be
    // made or initialized.
    stub->attach(c);
    return c;
}

// Calls that need a connection object answer 08003 on a handle without one.
BaseConnection* requireConnection(BaseStubConnection* stub)
{
    if (stub->currentConnection == nullptr) {
        // No connection means no call bracket that would empty the list, so it is emptied here.
        // Otherwise records of an earlier call would come before this error.
        stub->diagnostics.clear();
        stub->diagnostics.postError(BASE_ERR_CONNECTION_NOT_OPEN);
    }
    return stub->currentConnection;
}

// The connection a repeated call goes to: after a failover the handle's
// current connection is the replacement, not the one the first call used.
BaseConnection* liveConnection(BaseStubConnection* stub, BaseConnection* first)
{
    return stub->currentConnection != nullptr ? stub->currentConnection : first;
}

// Length of a text in UTF-16 units, from an ODBC length argument. 5 gives 5, SQL_NTS counts up to
// the terminator, and another negative value such as -1 gives 0, as does a null text.
int measureUnits(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr || length == 0)
        return 0;
    // An explicit length is taken without reading the text, which then needs no terminator.
    if (length != SQL_NTS)
        return length < 0 ? 0 : length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                                          SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    // No pool manager: a connect that asks for pooling runs unpooled and
    // says so; no pool key (which would name the credentials) is made.
    bool pooling = baseDataSourcePools(szDSN, cbDSN);
    // The pooling answer is taken before this call, but it does not change which connection is
    // used; it decides how the result is reported at the end.
    BaseConnection* c = ensureConnection(stub);
    // Without a connection the result is SQL_ERROR, and it still passes through basePoolRefused
    // when pooling was asked for. The strings and lengths go to connect() as the application gave
    // them.
    SQLRETURN r = c == nullptr ? SQL_ERROR : c->connect(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
    return pooling ? basePoolRefused(stub, r) : r;
}

BASE_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC handle, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                                SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                                SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                SQLUSMALLINT fDriverCompletion)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    // SQL_NTS is replaced by the real count once, so the pooling check and driverConnect() work
    // with the same explicit length.
    if (cbConnStrIn == SQL_NTS)
        cbConnStrIn = static_cast<SQLSMALLINT>(measureUnits(szConnStrIn, SQL_NTS));
    // The second measuring turns a null text or a negative length into 0 for the pooling check
    // alone; driverConnect() still receives cbConnStrIn.
    bool pooling = baseDriverConnectPools(szConnStrIn, measureUnits(szConnStrIn, cbConnStrIn), fDriverCompletion);
    BaseConnection* c = ensureConnection(stub);
    SQLRETURN r = c == nullptr ? SQL_ERROR
                               : c->driverConnect(hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                                                  pcbConnStrOut, fDriverCompletion);
    return pooling ? basePoolRefused(stub, r) : r;
}

// Browsing takes several calls that build on each other. ensureConnection() attaches the
// connection on the first one, so later calls on the handle reach the same object. Pooling is not
// considered here.
BASE_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC handle, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                SQLSMALLINT* pcbConnStrOut)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseConnection* c = ensureConnection(baseStubOf(handle));
    if (c == nullptr)
        return SQL_ERROR;
    return c->browseConnect(szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
}

// Every connection of the handle is disconnected; the current one stays
// attached for the next connect, the others are freed.
BASE_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC handle)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    // This value stands when the handle has no current connection in its list, for example when
    // nothing was ever attached.
    SQLRETURN result = SQL_SUCCESS;
    BaseConnection* c = stub->firstConnection;
    while (c != nullptr) {
        // The successor is read first because c may be deleted before the loop moves on.
        BaseConnection* next = c->nextInHandle;
        SQLRETURN r = c->disconnect();
        if (c == stub->currentConnection) {
            // The application sees the result for the current connection. Results of the other
            // connections in the list are dropped.
            result = r;
        } else {
            // Detaching must come before the delete, or the handle's list would keep a pointer to
            // freed memory.
            stub->detach(c);
            delete c;
        }
        c = next;
    }
    return result;
}

BASE_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC handle, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = requireConnection(stub);
    if (c == nullptr)
        return SQL_ERROR;
    // liveConnection() is called inside the lambda, so each repetition looks up the current
    // connection again. Capturing a fixed pointer would send the repeat to the connection used by
    // the first attempt.
    return baseRepeatR([&] { return liveConnection(stub, c)->getFunctions(FunctionId, Supported); });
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
    // baseRepeatF also receives the first connection and the handle's list, unlike baseRepeatR.
    // The lambda again picks the connection at the time of each attempt.
    return baseRepeatF(c, stub->diagnostics,
                       [&] { return liveConnection(stub, c)->nativeSql(szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                 SQLINTEGER cbValueMax, SQLINTEGER* pcbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // Before a connection exists this answers SQL_NO_DATA without touching the diagnostics, where
    // SQLNativeSqlW would post an error.
    if (c == nullptr)
        return SQL_NO_DATA;
    return baseRepeatF(c, stub->diagnostics,
                       [&] { return liveConnection(stub, c)->getConnectAttr(fAttribute, rgbValue, cbValueMax, pcbValue); });
}

BASE_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC handle, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                 SQLINTEGER cbValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // Attributes may be set before connecting, as with a login timeout, so the handle takes them
    // while it has no connection. After SQLDisconnect the connection is still attached, and
    // attributes then go to it instead.
    if (c == nullptr)
        return stub->setConnectAttr(fAttribute, rgbValue, cbValue);
    return baseRepeatF(c, stub->diagnostics, [&] { return liveConnection(stub, c)->setConnectAttr(fAttribute, rgbValue, cbValue); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC handle, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                          SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseStubConnection* stub = baseStubOf(handle);
    BaseConnection* c = stub->currentConnection;
    // The handle has its own getInfo() for the time before the first connect. Once a connection is
    // attached, it answers, even after a disconnect.
    if (c == nullptr)
        return stub->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
    return baseRepeatR([&] { return liveConnection(stub, c)->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue); });
}
