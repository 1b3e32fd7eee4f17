// The driver's connection pool: the process-wide pool manager with its
// pools and slots, the maintenance thread that closes idle connections, the
// pool key, and the pooling decisions of the connect exports.
#pragma once

#include "base/base.h"
#include "base/diag/BaseError.h"
#include "vo/os/VoThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A key that names one set of credentials unambiguously without holding
// them: the SHA-256 digest, in hexadecimal (64 units), of each field fed
// as its length in decimal, ':', then its units. Lengths of SQL_NTS are
// measured. A new block (ramFree), or null after posting.
char16_t* basePoolKey(const SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength, const SQLWCHAR* user,
                      SQLSMALLINT userLength, const SQLWCHAR* password, SQLSMALLINT passwordLength);
// The same for a connection string of SQLDriverConnect (a distinct domain,
// so that no string gives the key of a data source, user and password).
char16_t* basePoolKeyOfString(const SQLWCHAR* text, int units);

// The value of a keyword in a connection string of keyword=value pairs
// separated by ';' (a value may be braced), case-blind on the keyword.
// False when the keyword is absent.
bool baseConnectStringValue(const SQLWCHAR* text, int units, const char16_t* keyword, const SQLWCHAR** value,
                            int* valueUnits);

// Whether a data source asks for pooling through its "Pooling" key of
// "ODBC.INI" (default "0"; pooling when the value begins with "1").
bool baseDataSourcePools(const SQLWCHAR* dataSource, SQLSMALLINT length);

// Whether SQLDriverConnectW with this string and completion pools.
bool baseDriverConnectPools(const SQLWCHAR* text, int units, SQLUSMALLINT completion);

// The time and the sleeps of the pool: a test puts a short clock in place.
class BasePoolClock {
public:
    virtual ~BasePoolClock() = default;
    // Seconds on a steady clock.
    virtual int64_t nowSeconds();
    virtual void sleepMilliseconds(uint32_t milliseconds);
};
// Null restores the real clock. Only while no pooled connect runs.
void basePoolSetClock(BasePoolClock* clock);

// One place of a pool.
struct PoolSlot {
    BaseConnection* connection = nullptr;
    uint32_t inUse = 0;
    uint32_t reserved = 0;   // a connect into this empty slot is under way
    uint32_t close = 0;      // closed at the next chance, never handed out again
    int64_t lastUse = 0;     // seconds
};

// The connections opened with one key, with the settings of the connection
// whose registration made the pool.
class BaseConnPool : public VoObject {
public:
    BaseConnPool(uint32_t resetOnReuse, int32_t idleTimeout, int32_t maximum, int32_t minimum);
    ~BaseConnPool() override;
    BaseConnPool(const BaseConnPool&) = delete;
    BaseConnPool& operator=(const BaseConnPool&) = delete;

    // maximum zeroed slots; 1 when out of memory.
    VoStatus allocateSlots();

    int32_t total = 0;
    int32_t inUse = 0;
    uint32_t id = 0;
    char16_t key[65] = {};
    int32_t keyLength = 0;
    // Seconds a connect waits for a slot of a full pool; 0 waits without limit.
    int32_t waitLimit = 15;
    uint32_t resetOnReuse;
    int32_t idleTimeout;
    int32_t maximum;
    int32_t minimum;
    PoolSlot* slots = nullptr;
    // Copies of the connect diagnostics of each connection put into the pool.
    BaseErrorList diagnostics;
};

// What a connect hands the pool for pre-opening the MinPoolSize
// connections: the caller's own strings, read during the put and never
// kept.
struct BasePoolCredentials {
    // SQLConnect: the three strings; SQLDriverConnect: text only.
    SQLWCHAR* dataSource = nullptr;
    SQLSMALLINT dataSourceLength = 0;
    SQLWCHAR* user = nullptr;
    SQLSMALLINT userLength = 0;
    SQLWCHAR* password = nullptr;
    SQLSMALLINT passwordLength = 0;
    SQLWCHAR* text = nullptr;
    SQLSMALLINT textLength = 0;
    bool driverConnect = false;
};

// Result of getConnection besides 0, 1 and -1: open a new connection.
constexpr int16_t BASE_POOL_NONE_IDLE = -55;

class BaseConnPoolManager : public VoObject {
public:
    BaseConnPoolManager();
    ~BaseConnPoolManager() override;
    BaseConnPoolManager(const BaseConnPoolManager&) = delete;
    BaseConnPoolManager& operator=(const BaseConnPoolManager&) = delete;

    // 0, or -1 when the maintenance thread cannot be started.
    int start(bool withThread = true);

    // 0 a pooled connection is now the handle's current connection; 1 the
    // same with warnings copied into the handle's list; -1 an error is in
    // the handle's list; BASE_POOL_NONE_IDLE: the caller opens a new one
    // into the place the two indexes name (pool -1: a new pool; slot -1:
    // the first of a new pool, or no free place).
    int16_t getConnection(BaseStubConnection* handle, int32_t* poolIndex, int32_t* slotIndex, const char16_t* key);
    // Registers the handle's current connection, just connected, where
    // getConnection said; pre-opens up to the minimum for a new pool. 0, or
    // 1 when it could not be pooled (it stays the handle's, unpooled).
    int putConnection(BaseStubConnection* handle, int32_t poolIndex, int32_t slotIndex, const char16_t* key,
                      const BasePoolCredentials& credentials);
    // A connect into a reserved slot that failed: the slot is free again.
    void cancelReservation(int32_t poolIndex, int32_t slotIndex);

    // SQLDisconnect on a pooled connection. giveBack: the handle's current
    // connection, disconnected (statements closed, server left open),
    // goes back to its pool, or is closed when its slot is close-marked;
    // closePooled: closes and deletes it, whatever its slot says. Both
    // detach it from the handle. A close refused while another thread's
    // call is inside one of its statements (HY010) keeps it attached, out
    // of its slot.
    void giveBack(BaseStubConnection* handle, BaseConnection* connection);
    SQLRETURN closePooled(BaseStubConnection* handle, BaseConnection* connection);
    // A handle being freed with a pooled connection in its list: the slot
    // lets go of it (the handle deletes it).
    void forget(BaseConnection* connection);
    // Whether the connection's slot is marked for closing.
    bool slotClosing(const BaseConnection* connection);

    // 0, or -1 when there is no such pool.
    int retirePool(int32_t poolIndex);
    int retireAllPools();
    // Attribute 1070: 1, total, in use, idle, minimum, maximum of the
    // connection's pool; 1 and five zeros without one.
    void statistics(const BaseConnection* connection, SQLINTEGER out[6]);
    // The pool's maximum for a pooled connection, else -1.
    int32_t maximumOf(const BaseConnection* connection);

    // One pass of the maintenance thread at the given time: idle
    // connections past the idle timeout (keeping the minimum) and idle
    // close-marked ones are closed.
    void sweep(int64_t now);
    // Stops the maintenance thread (waiting a bounded time) and closes and
    // deletes every pooled connection and every pool; 0.
    int shutdown();

    int32_t poolCount();
    BaseConnPool* poolAt(int32_t index);

    uint32_t maintenancePeriod = 10;

private:
    static void maintenanceThread(void* manager);
    void maintenanceLoop();
    int32_t findPool(const char16_t* key, uint32_t id);
    // Disconnects and deletes a connection taken out of its slot, with a
    // handle of its own for the diagnostics.
    static void closeConnection(BaseConnection* connection);
    void preOpen(BaseStubConnection* handle, int32_t poolIndex, const BasePoolCredentials& credentials);

    BaseConnPool** m_pools = nullptr;
    int32_t m_poolCount = 0;
    int32_t m_poolCapacity = 0;
    VoCriticalSection m_lock;
    // 0 running, 1 stop requested, 2 stopped.
    uint32_t m_threadState = 2;
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    VoThreadHandle m_thread = nullptr;
};

// The process-wide manager: made and started on first use (null when that
// fails), and shut down and deleted at library detach or by a test.
BaseConnPoolManager* basePoolManager(bool create);

// SQLDisconnect: every connection of the handle is disconnected; the
// current one stays attached for the next connect, the others are freed. A
// pooled current connection goes back to its pool when it is clean: a
// failed disconnect (an open transaction) keeps it attached, and one whose
// manual-commit mode could not be ended, whose session was lost or whose
// slot is retired is closed instead. A disconnect refused while another
// thread's call is inside one of a connection's statements (HY010) frees
// nothing of that connection, and the handle answers it.
SQLRETURN baseDisconnectHandle(BaseStubConnection* stub);

// SQLConnect and SQLDriverConnect on a handle: a connect that pools takes
// an idle connection of its pool or opens a new one and registers it (a
// reused one writes its connect string for SQLDriverConnect); any other
// opens the handle's own connection.
SQLRETURN baseConnectHandle(BaseStubConnection* stub, SQLWCHAR* dataSource, SQLSMALLINT dataSourceLength,
                            SQLWCHAR* user, SQLSMALLINT userLength, SQLWCHAR* password, SQLSMALLINT passwordLength);
SQLRETURN baseDriverConnectHandle(BaseStubConnection* stub, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                  SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                  SQLUSMALLINT completion);
// The units of an ODBC text argument: its length, or up to its terminator
// for SQL_NTS (0 for none).
int baseTextUnits(const SQLWCHAR* text, SQLSMALLINT length);
// The handle's current connection, made and attached on first use; null
// when it cannot be made.
BaseConnection* baseEnsureConnection(BaseStubConnection* stub);
void basePoolShutdown();
