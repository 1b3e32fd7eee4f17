// Exported connection functions: the connect family with its pooling
// decisions, SQLDisconnect, and the calls answered by the current
// connection or, before one exists, by the handle.
#include "base/api/BaseApi.h"
#include "base/conn/BasePool.h"
#include "vo/profile/VoProfileSnapshot.h"

#include <cstring>

namespace {

// Makes and attaches the physical connection on first use.
BaseConnection* ensureConnection(BaseStubConnection* stub)
{
    if (stub->currentConnection != nullptr)
        return stub->currentConnection;
    BaseConnection* c = nullptr;
    if (stub->env->createConnection(&c, 0) != SQL_SUCCESS || c == nullptr)
        return nullptr;
    stub->attach(c);
    return c;
}

// Calls that need a connection object answer 08003 on a handle without one.
BaseConnection* requireConnection(BaseStubConnection* stub)
{
    if (stub->currentConnection == nullptr) {
        stub->diagnostics.clear();
        stub->diagnostics.postError(BASE_ERR_CONNECTION_NOT_OPEN);
    }
    return stub->currentConnection;
}

int measureUnits(const SQLWCHAR* text, SQLSMALLINT length)
{
    if (text == nullptr || length == 0)
        return 0;
    if (length != SQL_NTS)
        return length < 0 ? 0 : length;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

namespace {

// A connect that pools: an idle connection of the key's pool is handed to
// the handle, or a new one is opened (connectNew) and registered. The key
// is freed here. For SQLDriverConnect a reused connection writes its
// connect string into the output buffer.
template <typename ConnectNew>
SQLRETURN connectPooled(BaseStubConnection* stub, char16_t* key, const BasePoolCredentials& credentials,
                        SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength, ConnectNew connectNew)
{
    stub->diagnostics.clear();
    if (key == nullptr) {
        stub->diagnostics.postError(BASE_ERR_NO_MEMORY);
        return SQL_ERROR;
    }
    BaseConnPoolManager* pool = basePoolManager(true);
    if (pool == nullptr) {
        ramFree(key);
        stub->diagnostics.postError(BASE_ERR_NO_MEMORY);
        return SQL_ERROR;
    }
    int32_t poolIndex = -1;
    int32_t slotIndex = -1;
    int16_t got = pool->getConnection(stub, &poolIndex, &slotIndex, key);
    if (got != BASE_POOL_NONE_IDLE) {
        ramFree(key);
        if (got < 0)
            return SQL_ERROR;
        if (credentials.driverConnect && (outMax != 0 || outLength != nullptr)) {
            VoStringW text;
            BaseErrorListScope scope(stub->diagnostics);
            if (stub->currentConnection->connectStringForReuse(text) == VO_OK)
                basePutConnectText(text.text(), text.length(), out, outMax, outLength);
            if (!text.isEmpty())
                std::memset(const_cast<char16_t*>(text.text()), 0, text.length() * sizeof(char16_t));
        }
        return stub->diagnostics.warningCount() != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    BaseConnection* c = ensureConnection(stub);
    SQLRETURN r = c == nullptr ? SQL_ERROR : connectNew(c);
    if (SQL_SUCCEEDED(r))
        pool->putConnection(stub, poolIndex, slotIndex, key, credentials);
    else
        pool->cancelReservation(poolIndex, slotIndex);
    ramFree(key);
    return r;
}

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC handle, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                                          SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // The connect's reads of the installer's profiles are answered once.
    VoProfileReadScope profileReads;
    BaseStubConnection* stub = baseStubOf(handle);
    auto connectNew = [&](BaseConnection* c) {
        return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLCONNECT, [&](BaseConnection* k) {
            return k->connect(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
        });
    };
    if (!baseDataSourcePools(szDSN, cbDSN)) {
        BaseConnection* c = ensureConnection(stub);
        return c == nullptr ? SQL_ERROR : connectNew(c);
    }
    BasePoolCredentials credentials;
    credentials.dataSource = szDSN;
    credentials.dataSourceLength = cbDSN;
    credentials.user = szUID;
    credentials.userLength = cbUID;
    credentials.password = szAuthStr;
    credentials.passwordLength = cbAuthStr;
    return connectPooled(stub, basePoolKey(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr), credentials, nullptr,
                         0, nullptr, connectNew);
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
    BaseStubConnection* stub = baseStubOf(handle);
    // A terminated string stays SQL_NTS all the way down: its length may be
    // more than a SQLSMALLINT holds.
    int units = measureUnits(szConnStrIn, cbConnStrIn);
    auto connectNew = [&](BaseConnection* c) {
        return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection* k) {
            return k->driverConnect(hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                                    fDriverCompletion);
        });
    };
    if (!baseDriverConnectPools(szConnStrIn, units, fDriverCompletion)) {
        BaseConnection* c = ensureConnection(stub);
        return c == nullptr ? SQL_ERROR : connectNew(c);
    }
    BasePoolCredentials credentials;
    credentials.text = szConnStrIn;
    credentials.textLength = cbConnStrIn;
    credentials.driverConnect = true;
    return connectPooled(stub, basePoolKeyOfString(szConnStrIn, units), credentials, szConnStrOut, cbConnStrOutMax,
                         pcbConnStrOut, connectNew);
}

BASE_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC handle, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                SQLSMALLINT* pcbConnStrOut)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // The connect's reads of the installer's profiles are answered once.
    VoProfileReadScope profileReads;
    BaseConnection* c = ensureConnection(baseStubOf(handle));
    if (c == nullptr)
        return SQL_ERROR;
    return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLBROWSECONNECT, [&](BaseConnection* k) {
        return k->browseConnect(szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut);
    });
}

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
    if (c == nullptr)
        return stub->setConnectAttr(fAttribute, rgbValue, cbValue);
    return baseConnectionCall<BaseRepeat::onRetryOrPoolNotice>(c, SQL_API_SQLSETCONNECTATTR, [&](BaseConnection* k) {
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
    if (c == nullptr)
        return stub->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
    return baseConnectionCall(c, SQL_API_SQLGETINFO, [&](BaseConnection* k) {
        return k->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
    });
}
