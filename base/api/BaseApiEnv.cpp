// Exported handle functions: SQLAllocHandle, SQLFreeHandle, the environment
// attribute calls, SQLEndTran and the diagnostic readers.
#include "base/api/BaseApi.h"
#include "base/conn/BaseHandleCall.h"
#include "base/stmt/BaseDescriptorCall.h"
#include "base/diag/BaseResource.h"

namespace {

// A connection handle is freed only when no call of another thread has
// entered one of its connections (running, or waiting for the handle's
// lock) and no statement's asynchronous execution still executes or waits
// for data at execution: else HY010, and the handle stays as it was.
SQLRETURN freeConnectionHandle(BaseStubConnection* stub)
{
    if (stub == nullptr)
        return SQL_INVALID_HANDLE;
    const auto statementAtWork = [](BaseConnection* c) {
        return c->statementExecutesAsynchronously() || c->statementNeedsData();
    };
    for (BaseConnection* c = stub->firstConnection; c != nullptr; c = c->nextInHandle) {
        if (!statementAtWork(c) && c->callGate.close(0)) {
            if (!statementAtWork(c))
                continue;
            c->callGate.reopen();
        }
        for (BaseConnection* d = stub->firstConnection; d != c; d = d->nextInHandle)
            d->callGate.reopen();
        // The record goes on the handle's list under the lock its
        // connections' calls take: the waiting call clears that list as it
        // enters.
        VoCriticalSection* lock = c->threadModelLock(nullptr);
        const bool held = lock != nullptr && lock->enter();
        const SQLRETURN r = baseHandleCall(stub, SQL_API_SQLFREEHANDLE, [] {
            basePostError(BASE_ERR_SEQUENCE, 0);
            return SQL_ERROR;
        });
        if (held)
            lock->leave();
        return r;
    }
    for (BaseConnection* c = stub->firstConnection; c != nullptr; c = c->nextInHandle)
        c->callGate.drain(0);
    delete stub;
    return SQL_SUCCESS;
}

// An environment without its lock-table entry is not handed out:
// the thread models would have no lock to take.
SQLRETURN allocEnvironment(SQLHANDLE* output)
{
    // Errors of this step have no handle to be reported on.
    BaseErrorList scratch;
    BaseErrorListScope scope(scratch);
    bool held = baseResourceAcquire() == VO_OK;
    DummyEnv* env = new DummyEnv(BASE_ENV_LOCK_SLOT);
    if (env != nullptr && env->hasLockTable() && env->initialize() == VO_OK) {
        env->holdsResource = held ? 1 : 0;
        *output = env;
        return SQL_SUCCESS;
    }
    delete env;
    if (held)
        baseResourceRelease();
    return SQL_ERROR;
}

// Under the environment's entry of the lock table: threads may allocate
// connection handles on one environment at once, and its diagnostics are
// shared.
SQLRETURN allocConnection(BaseEnv* env, SQLHANDLE* output)
{
    VoCriticalSection* lock = baseLockTableEntry(env->lockTableSlot);
    bool held = lock != nullptr && lock->enter();
    SQLRETURN r = SQL_ERROR;
    env->diagnostics.clear();
    env->diagnostics.pushCurrent();
    BaseStubConnection* stub = new BaseStubConnection(env);
    if (stub == nullptr)
        env->diagnostics.postError(BASE_ERR_NO_MEMORY);
    *output = stub;
    env->diagnostics.popCurrent();
    r = stub != nullptr ? SQL_SUCCESS : SQL_ERROR;
    if (held)
        lock->leave();
    return r;
}

// A statement or descriptor belongs to the handle's current connection.
BaseConnection* connectionForChild(BaseStubConnection* stub)
{
    if (stub->currentConnection == nullptr) {
        stub->diagnostics.clear();
        stub->diagnostics.postError(BASE_ERR_CONNECTION_NOT_OPEN);
    }
    return stub->currentConnection;
}

SQLRETURN allocStatement(BaseStubConnection* stub, SQLHANDLE* output)
{
    BaseConnection* c = connectionForChild(stub);
    if (c == nullptr)
        return SQL_ERROR;
    return baseConnectionCall<BaseRepeat::never>(c, BASE_API_ALLOC_CHILD, [&](BaseConnection*) {
        BaseStatement* s = c->allocStatement();
        if (s == nullptr) {
            if (!c->diagnostics().hasErrors())
                c->diagnostics().postError(BASE_ERR_NO_MEMORY);
            return SQL_ERROR;
        }
        if (s->createDescriptors() != VO_OK) {
            delete s;
            return SQL_ERROR;
        }
        // Server and connection names and the "[DBMS]" prefix of the
        // statement's diagnostics come from its connection.
        s->errors.setConnection(c);
        *output = s;
        return SQL_SUCCESS;
    });
}

SQLRETURN allocDescriptor(BaseStubConnection* stub, SQLHANDLE* output)
{
    BaseConnection* c = connectionForChild(stub);
    if (c == nullptr)
        return SQL_ERROR;
    return baseConnectionCall<BaseRepeat::never>(c, BASE_API_ALLOC_CHILD, [&](BaseConnection*) {
        BaseAXDWR* d = new BaseAXDWR(c, nullptr, 0);
        if (d == nullptr) {
            c->diagnostics().postError(BASE_ERR_NO_MEMORY);
            return SQL_ERROR;
        }
        d->diagnostics.setConnection(c);
        *output = d;
        return SQL_SUCCESS;
    });
}

// An environment with connection handles still allocated is not freed:
// they would be left pointing at it.
SQLRETURN freeEnvironment(BaseEnv* env)
{
    if (env == nullptr)
        return SQL_SUCCESS;
    if (env->connectionCount > 0) {
        env->diagnostics.clear();
        env->diagnostics.postError(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    bool held = env->holdsResource != 0;
    delete env;
    if (held)
        baseResourceRelease();
    return SQL_SUCCESS;
}

// The descriptor leaves the connection's list and is destroyed while the
// lock of its connection's calls is held, so that a disconnect on another
// thread never meets it half gone.
SQLRETURN freeDescriptor(BaseDescriptor* d)
{
    VoCriticalSection* lock = d->connection != nullptr ? d->connection->threadModelLock(nullptr) : nullptr;
    bool held = lock != nullptr && lock->enter();
    auto operation = [&] { return d->freeHandle(); };
    SQLRETURN r = baseDescriptorTry(d, SQL_API_SQLFREEHANDLE, operation);
    if (r == SQL_SUCCESS)
        delete d;
    if (held)
        lock->leave();
    return r;
}

// The list that a handle's diagnostics are read from, and whether its
// environment asked for ODBC 2 behaviour.
BaseErrorList* diagnosticListOf(SQLSMALLINT type, SQLHANDLE handle, bool* odbc2)
{
    BaseEnv* env;
    BaseErrorList* list;
    switch (type) {
    case SQL_HANDLE_ENV: env = baseEnvOf(handle); list = &env->diagnostics; break;
    case SQL_HANDLE_DBC: env = baseStubOf(handle)->env; list = &baseStubOf(handle)->diagnostics; break;
    case SQL_HANDLE_STMT:
        env = baseStatementOf(handle)->connection->env;
        list = baseStatementOf(handle)->currentErrors;
        break;
    case SQL_HANDLE_DESC:
        env = baseDescriptorOf(handle)->connection->env;
        list = &baseDescriptorOf(handle)->diagnostics;
        break;
    default: return nullptr;
    }
    *odbc2 = env != nullptr && env->odbc2Behaviour != 0;
    return list;
}

// The lock the handle's own calls run under (null: none): a diagnostic read
// takes it too, so that no call entry of another thread clears the list (and
// frees its records) under the read.
VoCriticalSection* diagnosticLockOf(SQLSMALLINT type, SQLHANDLE handle)
{
    switch (type) {
    case SQL_HANDLE_DBC: {
        BaseStubConnection* stub = baseStubOf(handle);
        if (BaseConnection* c = stub->currentConnection)
            return c->threadModelLock(nullptr);
        BaseHandleLock* lock = baseHandleLockOf(stub);
        return lock != nullptr && !lock->ownerPasses() ? &lock->section : nullptr;
    }
    case SQL_HANDLE_STMT: return baseStatementOf(handle)->callModelLock();
    case SQL_HANDLE_DESC: {
        BaseConnection* c = baseDescriptorOf(handle)->connection;
        return c != nullptr ? c->threadModelLock(nullptr) : nullptr;
    }
    default: return nullptr;
    }
}

// Holds the lock of a handle's calls for the scope of a diagnostic read.
class DiagnosticReadLock {
public:
    DiagnosticReadLock(SQLSMALLINT type, SQLHANDLE handle) : m_lock(diagnosticLockOf(type, handle))
    {
        if (m_lock != nullptr && !m_lock->enter())
            m_lock = nullptr;
    }
    ~DiagnosticReadLock()
    {
        if (m_lock != nullptr)
            m_lock->leave();
    }
    DiagnosticReadLock(const DiagnosticReadLock&) = delete;
    DiagnosticReadLock& operator=(const DiagnosticReadLock&) = delete;

private:
    VoCriticalSection* m_lock;
};

} // namespace

BASE_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle)
{
    if (OutputHandle == nullptr)
        return SQL_ERROR;
    *OutputHandle = SQL_NULL_HANDLE;
    if (HandleType < SQL_HANDLE_ENV || HandleType > SQL_HANDLE_DESC)
        return SQL_ERROR;
    if (HandleType == SQL_HANDLE_ENV)
        return allocEnvironment(OutputHandle);
    if (InputHandle == nullptr)
        return SQL_INVALID_HANDLE;
    switch (HandleType) {
    case SQL_HANDLE_DBC: return allocConnection(baseEnvOf(InputHandle), OutputHandle);
    case SQL_HANDLE_STMT: return allocStatement(baseStubOf(InputHandle), OutputHandle);
    default: return allocDescriptor(baseStubOf(InputHandle), OutputHandle);
    }
}

BASE_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle)
{
    switch (HandleType) {
    case SQL_HANDLE_ENV: return freeEnvironment(baseEnvOf(Handle));
    case SQL_HANDLE_DBC: return freeConnectionHandle(baseStubOf(Handle));
    case SQL_HANDLE_STMT: {
        if (Handle == nullptr)
            return SQL_INVALID_HANDLE;
        return baseFreeStatement(baseStatementOf(Handle));
    }
    case SQL_HANDLE_DESC:
        if (Handle == nullptr)
            return SQL_INVALID_HANDLE;
        return freeDescriptor(baseDescriptorOf(Handle));
    default: return SQL_ERROR;
    }
}

BASE_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER Attribute, SQLPOINTER Value,
                                            SQLINTEGER BufferLength, SQLINTEGER* StringLength)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseEnv* env = baseEnvOf(handle);
    return baseHandleCall(env, SQL_API_SQLGETENVATTR,
                          [&] { return env->getEnvAttr(Attribute, Value, BufferLength, StringLength); });
}

BASE_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER Attribute, SQLPOINTER Value,
                                            SQLINTEGER StringLength)
{
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseEnv* env = baseEnvOf(handle);
    return baseHandleCall(env, SQL_API_SQLSETENVATTR, [&] { return env->setEnvAttr(Attribute, Value, StringLength); });
}

BASE_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType)
{
    if (HandleType == SQL_HANDLE_ENV) {
        if (Handle == nullptr)
            return SQL_INVALID_HANDLE;
        BaseEnv* env = baseEnvOf(Handle);
        return baseHandleCall(env, SQL_API_SQLTRANSACT, [&] { return env->endTran(CompletionType); });
    }
    if (HandleType != SQL_HANDLE_DBC)
        return SQL_SUCCESS;
    if (Handle == nullptr)
        return SQL_INVALID_HANDLE;
    BaseConnection* c = connectionForChild(baseStubOf(Handle));
    if (c == nullptr)
        return SQL_ERROR;
    BaseStubConnection* stub = baseStubOf(Handle);
    BaseConnection* now = stub->currentConnection;
    return baseConnectionCall(now != nullptr ? now : c, SQL_API_SQLTRANSACT,
                              [&](BaseConnection* k) { return k->endTran(CompletionType); });
}

BASE_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                             SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg,
                                             SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg)
{
    if (fHandleType < SQL_HANDLE_ENV || fHandleType > SQL_HANDLE_DESC)
        return SQL_ERROR;
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    DiagnosticReadLock hold(fHandleType, handle);
    bool odbc2 = false;
    BaseErrorList* list = diagnosticListOf(fHandleType, handle, &odbc2);
    SQLRETURN r = baseRepeatR([&] {
        return list->getDiagRec(iRecord, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
    });
    if (odbc2 && SQL_SUCCEEDED(r) && szSqlState != nullptr)
        baseOdbc2SqlStateW(list, reinterpret_cast<char16_t*>(szSqlState));
    return r;
}

BASE_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                               SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo,
                                               SQLSMALLINT cbDiagInfoMax, SQLSMALLINT* pcbDiagInfo)
{
    if (fHandleType < SQL_HANDLE_ENV || fHandleType > SQL_HANDLE_DESC)
        return SQL_ERROR;
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    DiagnosticReadLock hold(fHandleType, handle);
    bool odbc2 = false;
    BaseErrorList* list = diagnosticListOf(fHandleType, handle, &odbc2);
    SQLRETURN r = baseRepeatR([&] {
        return list->getDiagField(iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo);
    });
    if (odbc2 && SQL_SUCCEEDED(r) && fDiagField == SQL_DIAG_SQLSTATE && rgbDiagInfo != nullptr &&
        cbDiagInfoMax >= static_cast<SQLSMALLINT>(6 * sizeof(SQLWCHAR)))
        baseOdbc2SqlStateW(list, static_cast<char16_t*>(rgbDiagInfo));
    return r;
}
