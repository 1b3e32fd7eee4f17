// The connect of a handle: whether it pools, an idle connection of its
// pool handed to it, or a new connection opened and registered.
#include "base/conn/BaseConnectionCall.h"
#include "base/conn/BasePool.h"

#include <cstring>

void BaseConnectUnderWay::begin(BaseConnection* c)
{
    m_connection = c;
    m_env = c->env;
    BaseEnvListHold hold(m_env);
    ++c->connectsUnderWay;
}

void BaseConnectUnderWay::end()
{
    BaseEnvListHold hold(m_env);
    --m_connection->connectsUnderWay;
}

// Makes and attaches the physical connection on first use.
BaseConnection* baseEnsureConnection(BaseStubConnection* stub)
{
    if (stub->currentConnection != nullptr)
        return stub->currentConnection;
    BaseConnection* c = nullptr;
    if (stub->env->createConnection(&c, 0) != SQL_SUCCESS || c == nullptr)
        return nullptr;
    stub->attach(c);
    return c;
}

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
    BaseConnection* c = baseEnsureConnection(stub);
    SQLRETURN r = c == nullptr ? SQL_ERROR : connectNew(c);
    if (SQL_SUCCEEDED(r))
        pool->putConnection(stub, poolIndex, slotIndex, key, credentials);
    else
        pool->cancelReservation(poolIndex, slotIndex);
    ramFree(key);
    return r;
}

// The handle's own connection, or, for a connect that pools, one of the
// pool's (the key made only then).
template <typename MakeKey, typename ConnectNew>
SQLRETURN connectOrPool(BaseStubConnection* stub, bool pools, MakeKey makeKey, const BasePoolCredentials& credentials,
                        SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength, ConnectNew connectNew)
{
    if (!pools) {
        BaseConnection* c = baseEnsureConnection(stub);
        return c == nullptr ? SQL_ERROR : connectNew(c);
    }
    return connectPooled(stub, makeKey(), credentials, out, outMax, outLength, connectNew);
}

} // namespace

SQLRETURN baseConnectHandle(BaseStubConnection* stub, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                            SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr)
{
    auto connectNew = [&](BaseConnection* c) {
        return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLCONNECT, [&](BaseConnection* k) {
            return k->connect(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
        });
    };
    BasePoolCredentials credentials;
    credentials.dataSource = szDSN;
    credentials.dataSourceLength = cbDSN;
    credentials.user = szUID;
    credentials.userLength = cbUID;
    credentials.password = szAuthStr;
    credentials.passwordLength = cbAuthStr;
    return connectOrPool(
        stub, baseDataSourcePools(szDSN, cbDSN),
        [&] { return basePoolKey(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr); }, credentials, nullptr, 0,
        nullptr, connectNew);
}

SQLRETURN baseDriverConnectHandle(BaseStubConnection* stub, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                  SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                  SQLSMALLINT* pcbConnStrOut, SQLUSMALLINT fDriverCompletion)
{
    // A terminated string stays SQL_NTS all the way down: its length may be
    // more than a SQLSMALLINT holds.
    int units = baseTextUnits(szConnStrIn, cbConnStrIn);
    auto connectNew = [&](BaseConnection* c) {
        return baseConnectionCall<BaseRepeat::never>(c, SQL_API_SQLDRIVERCONNECT, [&](BaseConnection* k) {
            return k->driverConnect(hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                                    fDriverCompletion);
        });
    };
    BasePoolCredentials credentials;
    credentials.text = szConnStrIn;
    credentials.textLength = cbConnStrIn;
    credentials.driverConnect = true;
    return connectOrPool(
        stub, baseDriverConnectPools(szConnStrIn, units, fDriverCompletion),
        [&] { return basePoolKeyOfString(szConnStrIn, units); }, credentials, szConnStrOut, cbConnStrOutMax,
        pcbConnStrOut, connectNew);
}
