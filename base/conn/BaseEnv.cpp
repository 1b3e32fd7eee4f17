// The environment object: its call bracket, environment attributes, its
// connection handles, the count of live environments, and the factory of
// physical connections.
#include "base/base.h"
#include "base/baseconn.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/api/BaseDll.h"
#include "base/diag/BaseResource.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<BaseConnectionFactory> g_factory{nullptr};

// Guarded by the environment lock.
uint32_t g_environmentCount = 0;

// Private attribute that always reads 1, like SQL_ATTR_OUTPUT_NTS.
constexpr SQLINTEGER kAttrAlwaysOne = 1065;

BaseConnection* frameworkConnection(BaseEnv* env)
{
    return new BaseConnection(env);
}

} // namespace

void baseSetConnectionFactory(BaseConnectionFactory factory)
{
    g_factory.store(factory);
}

BaseConnectionFactory baseConnectionFactory()
{
    BaseConnectionFactory f = g_factory.load();
    return f != nullptr ? f : frameworkConnection;
}

uint32_t baseEnvironmentCount()
{
    VoLockGuard hold(baseEnvironmentLock());
    return g_environmentCount;
}

// The first environment takes a reference to the resource library. The lock
// table of the thread models lives as long as the process, so it cannot be
// missing; an environment whose slot lies outside it is refused.
BaseEnv::BaseEnv(uint32_t slot) : lockTableSlot(slot)
{
    VoLockGuard hold(baseEnvironmentLock());
    if (g_environmentCount == 0)
        m_resourceHeld = baseResourceAcquire() == VO_OK;
    m_lockTableMade = baseLockTableEntry(slot) != nullptr;
    ++g_environmentCount;
}

BaseEnv::~BaseEnv()
{
    VoLockGuard hold(baseEnvironmentLock());
    --g_environmentCount;
    // The reference the first environment took goes back with it; every
    // environment also holds one of its own from its allocation.
    if (m_resourceHeld)
        baseResourceRelease();
}

// Environment calls take the environment's entry of the lock table: its
// diagnostics and attributes are shared by every thread.
void BaseEnv::enterCall(uint16_t functionNumber)
{
    BaseCallLock::enter(this, baseLockTableEntry(lockTableSlot));
    diagnostics.beginCall(functionNumber);
}

SQLRETURN BaseEnv::leaveCall(SQLRETURN result)
{
    SQLRETURN r = diagnostics.endCall(result);
    BaseCallLock::leave(this);
    return r;
}

SQLRETURN BaseEnv::getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*)
{
    SQLINTEGER answer;
    switch (attribute) {
    case SQL_ATTR_ODBC_VERSION: answer = odbc2Behaviour ? SQL_OV_ODBC2 : SQL_OV_ODBC3; break;
    case kAttrAlwaysOne:
    case SQL_ATTR_OUTPUT_NTS: answer = 1; break;
    default:
        diagnostics.postError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    if (value != nullptr)
        std::memcpy(value, &answer, sizeof answer);
    return SQL_SUCCESS;
}

// Only the ODBC version changes anything; every other attribute is taken
// and ignored.
SQLRETURN BaseEnv::setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    if (attribute == SQL_ATTR_ODBC_VERSION)
        odbc2Behaviour = reinterpret_cast<SQLLEN>(value) == SQL_OV_ODBC2 ? 1 : 0;
    return SQL_SUCCESS;
}

VoStatus BaseEnv::initialize()
{
    return VO_OK;
}

void BaseEnv::addConnection(BaseStubConnection* handle)
{
    VoLockGuard hold(connectionsLock);
    if (connections.append(handle))
        ++connectionCount;
}

void BaseEnv::removeConnection(BaseStubConnection* handle)
{
    VoLockGuard hold(connectionsLock);
    if (connections.remove(handle) && connectionCount > 0)
        --connectionCount;
}

DummyEnv::~DummyEnv() = default;

// Under the environment's entry of the lock table, as the allocation of a
// connection handle: connects on several handles of one environment make
// their connection objects at once, and the environment's diagnostics that
// this reports on are shared.
SQLRETURN DummyEnv::createConnection(BaseConnection** connection, int noInitialize)
{
    VoCriticalSection* lock = baseLockTableEntry(lockTableSlot);
    bool held = lock != nullptr && lock->enter();
    SQLRETURN result = createConnectionLocked(connection, noInitialize);
    if (held)
        lock->leave();
    return result;
}

SQLRETURN DummyEnv::createConnectionLocked(BaseConnection** connection, int noInitialize)
{
    diagnostics.clear();
    BaseErrorListScope scope(diagnostics);
    BaseConnection* made = baseConnectionFactory()(this);
    SQLRETURN result = SQL_SUCCESS;
    if (made == nullptr) {
        if (!diagnostics.hasErrors())
            diagnostics.postError(BASE_ERR_NO_MEMORY);
        result = SQL_ERROR;
    } else if (noInitialize == 0 && made->initialize() != VO_OK) {
        delete made;
        made = nullptr;
        result = SQL_ERROR;
    }
    *connection = made;
    return result;
}
