// Chief header of the driver framework: the environment object, the
// internal result codes and function numbers, and the driver factory.
#pragma once

#include "vo/containers/VoList.h"
#include "vo/VoObject.h"
#include "vo/os/VoThread.h"
#include "base/diag/BaseError.h"
#include "base/diag/BaseError.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

class BaseEnv;
class BaseStubConnection;
class BaseConnection;
class BaseStatement;
class BaseDescriptor;

// Internal result codes beside the SQLRETURN values: call the operation
// once more after a failover reconnect; the pool has no idle connection.
constexpr SQLRETURN BASE_RETRY = -5;
// A statement operation's answer for a piece read by SQLGetData whose list
// holds just the last piece's truncation warning: the call's exit reports
// SQL_SUCCESS_WITH_INFO and leaves the list as it is.
constexpr SQLRETURN BASE_PIECE_WARNING = -6;
constexpr SQLRETURN BASE_POOL_OPEN_NEW = -55;

// Internal function numbers beside ODBC's SQL_API values.
constexpr uint16_t BASE_API_ALLOC_CHILD = 1001;
constexpr uint16_t BASE_API_LOAD_TABLE = 2000;
constexpr uint16_t BASE_API_EXPORT_TABLE = 2001;
constexpr uint16_t BASE_API_VALIDATE_TABLE = 2002;

// Error indexes of the framework (each names its SQLSTATE in the resource
// library; the default text is the index + 149).
constexpr uint16_t BASE_ERR_CONNECTION_NOT_OPEN = 23;   // 08003
constexpr uint16_t BASE_ERR_FAILOVER_NOTICE = 50;
constexpr uint16_t BASE_ERR_GENERAL = 60;                // HY000
constexpr uint16_t BASE_ERR_NO_MEMORY = 61;              // HY001
constexpr uint16_t BASE_ERR_NULL_POINTER = 66;           // HY009
constexpr uint16_t BASE_ERR_SEQUENCE = 67;               // HY010
constexpr uint16_t BASE_ERR_AUTO_DESCRIPTOR = 74;        // HY017
constexpr uint16_t BASE_ERR_BAD_LENGTH = 82;             // HY090
constexpr uint16_t BASE_ERR_BAD_OPTION = 84;             // HY092
constexpr uint16_t BASE_ERR_CURSOR_POSITION = 99;        // HY109
constexpr uint16_t BASE_ERR_NOT_IMPLEMENTED = 102;       // HYC00

// Lock-table slot that every environment of this driver uses.
constexpr uint32_t BASE_ENV_LOCK_SLOT = 17;

// Live environments.
uint32_t baseEnvironmentCount();

// The environment behind an ODBC environment handle.
class BaseEnv : public VoObject {
public:
    explicit BaseEnv(uint32_t lockTableSlot);
    ~BaseEnv() override;

    virtual SQLRETURN getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                 SQLINTEGER* stringLength);
    virtual SQLRETURN setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
    virtual SQLRETURN endTran(SQLSMALLINT completionType);
    virtual VoStatus initialize();
    // Makes one physical connection; noInitialize 1 skips its initialize.
    virtual SQLRETURN createConnection(BaseConnection** connection, int noInitialize) = 0;

    // Bracket of every environment operation, run only by baseHandleCall
    // (base/conn/BaseHandleCall.h): the operations above answer their
    // status and have no exit of their own.
    void enterCall(uint16_t functionNumber);
    SQLRETURN leaveCall(SQLRETURN result);

    void addConnection(BaseStubConnection* handle);
    void removeConnection(BaseStubConnection* handle);

    // Whether the environment's entry of the process-wide lock table is
    // there; an environment without it is not handed to the application.
    bool hasLockTable() const { return m_lockTableMade; }

    BaseErrorList diagnostics;
    uint16_t connectionCount = 0;
    uint32_t lockTableSlot;
    // The connection handles allocated on this environment, changed and
    // walked under connectionsLock (FW).
    VoList connections;
    VoCriticalSection connectionsLock;
    uint32_t odbc2Behaviour = 0;
    // 1 while the environment holds the reference to the resource library
    // taken at its allocation.
    uint8_t holdsResource = 0;

private:
    bool m_lockTableMade = false;
    bool m_resourceHeld = false;
};

// The environment's connectionsLock held for a scope (nothing for a
// connection or handle without environment, such as the pool's own).
class BaseEnvListHold {
public:
    explicit BaseEnvListHold(BaseEnv* env) : m_lock(env != nullptr ? &env->connectionsLock : nullptr)
    {
        if (m_lock != nullptr)
            m_lock->enter();
    }
    ~BaseEnvListHold()
    {
        if (m_lock != nullptr)
            m_lock->leave();
    }
    BaseEnvListHold(const BaseEnvListHold&) = delete;
    BaseEnvListHold& operator=(const BaseEnvListHold&) = delete;

private:
    VoCriticalSection* m_lock;
};

// Makes the server-specific driver's connection for an environment; null
// after posting on the thread's current list when it cannot.
using BaseConnectionFactory = BaseConnection* (*)(BaseEnv* env);

// The server-specific layer installs its factory once, before the first
// handle is allocated. Without one the framework's own connection is made,
// which answers that connecting is not available.
void baseSetConnectionFactory(BaseConnectionFactory factory);
BaseConnectionFactory baseConnectionFactory();

// The environment the driver always makes.
class DummyEnv : public BaseEnv {
public:
    explicit DummyEnv(uint32_t lockTableSlot) : BaseEnv(lockTableSlot) {}
    ~DummyEnv() override;
    SQLRETURN createConnection(BaseConnection** connection, int noInitialize) override;

private:
    SQLRETURN createConnectionLocked(BaseConnection** connection, int noInitialize);
};
