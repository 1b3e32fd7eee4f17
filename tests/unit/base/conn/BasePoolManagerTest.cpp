// The connection pool through the connect exports against the in-memory
// fake driver, with a counting connection factory and a short clock: reuse
// of one physical connection, the wait limit, MinPoolSize pre-opening,
// idle time-outs, retiring, statistics, and what a reused connection
// carries over.
#include "base/api/BaseApi.h"
#include "base/conn/BasePool.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

std::string narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

// Time moves only by the pool's own sleeps. The pool's maintenance thread
// reads it while connects sleep on it.
class ShortClock : public BasePoolClock {
public:
    int64_t nowSeconds() override { return base + static_cast<int64_t>(sleptMs.load() / 1000); }
    void sleepMilliseconds(uint32_t ms) override { sleptMs += ms; }
    int64_t base = 1000;
    std::atomic<uint64_t> sleptMs{0};
};

// Every connection the framework makes, in order; the ones whose connect
// is to fail are named by their position.
std::vector<FakeConnection*> g_live;
size_t g_madeCount = 0;
int g_connectsOfDeleted = 0;
std::vector<size_t> g_failing;

// Leaves the list of live connections when deleted, keeping its count of
// connects.
class CountedConnection : public FakeConnection {
public:
    explicit CountedConnection(BaseEnv* env) : FakeConnection(env) {}
    ~CountedConnection() override
    {
        g_connectsOfDeleted += connects;
        g_live.erase(std::find(g_live.begin(), g_live.end(), this));
    }
};

BaseConnection* countingFactory(BaseEnv* env)
{
    auto* c = new CountedConnection(env);
    for (size_t n : g_failing)
        if (n == g_madeCount)
            c->failConnect = true;
    ++g_madeCount;
    g_live.push_back(c);
    return c;
}

class BasePoolManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        g_madeCount = 0;
        g_connectsOfDeleted = 0;
        g_failing.clear();
        baseSetConnectionFactory(countingFactory);
        basePoolSetClock(&clock);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    }
    void TearDown() override
    {
        for (SQLHDBC h : handles) {
            SQLDisconnect(h);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h), SQL_SUCCESS);
        }
        auto began = std::chrono::steady_clock::now();
        basePoolShutdown();
        // Shutdown joins the maintenance thread without waiting a period.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        basePoolSetClock(nullptr);
        baseSetConnectionFactory(nullptr);
    }
    SQLHDBC handle()
    {
        SQLHDBC h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &h), SQL_SUCCESS);
        handles.push_back(h);
        return h;
    }
    static SQLRETURN connect(SQLHDBC h, const char16_t* text)
    {
        return SQLDriverConnectW(h, nullptr, w(text), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    static FakeConnection* physical(SQLHDBC h)
    {
        return static_cast<FakeConnection*>(baseStubOf(h)->currentConnection);
    }
    static std::vector<SQLINTEGER> statistics(SQLHDBC h)
    {
        SQLINTEGER six[6] = {-1, -1, -1, -1, -1, -1};
        SQLINTEGER len = 0;
        EXPECT_EQ(SQLGetConnectAttrW(h, 1070, six, sizeof six, &len), SQL_SUCCESS);
        EXPECT_EQ(len, 24);
        return std::vector<SQLINTEGER>(six, six + 6);
    }
    static std::u16string state(SQLHDBC h)
    {
        SQLWCHAR s[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, h, 1, s, &native, nullptr, 0, &len)))
            return u"none";
        return std::u16string(reinterpret_cast<const char16_t*>(s));
    }
    static BaseConnPool* pool(int32_t index = 0)
    {
        BaseConnPoolManager* m = basePoolManager(false);
        return m != nullptr ? m->poolAt(index) : nullptr;
    }
    int connectsMade() const
    {
        int n = g_connectsOfDeleted;
        for (FakeConnection* c : g_live)
            n += c->connects;
        return n;
    }

    ShortClock clock;
    SQLHENV env = nullptr;
    std::vector<SQLHDBC> handles;
};

using Stats = std::vector<SQLINTEGER>;

TEST_F(BasePoolManager, ReusesOnePhysicalConnectionPerKey)
{
    SQLHDBC a = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;UID=u;PWD=p;Pooling=1"), SQL_SUCCESS);
    FakeConnection* first = physical(a);
    EXPECT_EQ(statistics(a), (Stats{1, 1, 1, 0, 0, 100}));
    SQLUSMALLINT maximum = 0;
    EXPECT_EQ(SQLGetInfoW(a, SQL_MAX_DRIVER_CONNECTIONS, &maximum, sizeof maximum, nullptr), SQL_SUCCESS);
    EXPECT_EQ(maximum, 100);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(first->disconnects, 0);
    EXPECT_EQ(baseStubOf(a)->currentConnection, nullptr);

    // The same string on another handle, and on the first handle again,
    // takes the same open connection; the output string is the connect's.
    SQLHDBC b = handle();
    SQLWCHAR out[256] = {};
    SQLSMALLINT outLength = 0;
    ASSERT_EQ(SQLDriverConnectW(b, nullptr, w(u"DRIVER={fake};HOST=h;UID=u;PWD=p;Pooling=1"), SQL_NTS, out, 256,
                                &outLength, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    EXPECT_EQ(physical(b), first);
    EXPECT_NE(std::u16string(reinterpret_cast<char16_t*>(out)).find(u"HOST=h"), std::u16string::npos);
    EXPECT_EQ(outLength, static_cast<SQLSMALLINT>(std::u16string(reinterpret_cast<char16_t*>(out)).size()));
    EXPECT_EQ(statistics(b), (Stats{1, 1, 1, 0, 0, 100}));
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;UID=u;PWD=p;Pooling=1"), SQL_SUCCESS);
    EXPECT_EQ(physical(a), first);
    EXPECT_EQ(connectsMade(), 1);

    // Another password is another pool; a connection that does not pool
    // reports 1 and five zeros.
    SQLHDBC c = handle();
    ASSERT_EQ(connect(c, u"DRIVER={fake};HOST=h;UID=u;PWD=q;Pooling=1"), SQL_SUCCESS);
    EXPECT_NE(physical(c), first);
    EXPECT_NE(pool(1), nullptr);
    SQLHDBC d = handle();
    ASSERT_EQ(connect(d, u"DRIVER={fake};HOST=h"), SQL_SUCCESS);
    EXPECT_EQ(statistics(d), (Stats{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(connectsMade(), 3);
}

TEST_F(BasePoolManager, AReuseRepeatsTheWarningsOfTheConnectThatOpenedIt)
{
    SQLHDBC a = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1;Unknown=1"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(a), u"01S00");
    FakeConnection* first = physical(a);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    SQLHDBC b = handle();
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;Unknown=1"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(physical(b), first);
    EXPECT_EQ(state(b), u"01S00");
}

TEST_F(BasePoolManager, AFullPoolWaitsUpToTheLoginTimeoutOfItsMaker)
{
    // The wait limit is the login timeout of the connection that made the
    // pool, not that of the one waiting.
    SQLHDBC a = handle();
    ASSERT_EQ(SQLSetConnectAttrW(a, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=1"), SQL_SUCCESS) << narrow(state(a));
    SQLHDBC b = handle();
    ASSERT_EQ(SQLSetConnectAttrW(b, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
    EXPECT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=1"), SQL_ERROR);
    EXPECT_EQ(state(b), u"HYT00");
    EXPECT_EQ(clock.sleptMs, 2000u);
    EXPECT_EQ(baseStubOf(b)->currentConnection, nullptr);
    // Once the first is given back the second takes it.
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=1"), SQL_SUCCESS);
    EXPECT_EQ(connectsMade(), 1);
}

TEST_F(BasePoolManager, SlotsReservedByConnectsUnderWayCountAgainstTheWaitLimit)
{
    SQLHDBC a = handle();
    ASSERT_EQ(SQLSetConnectAttrW(a, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=2"), SQL_SUCCESS);
    // The other slot is reserved by a connect that never ends: no slot can
    // be taken although the pool is not full.
    pool()->slots[1].reserved = 1;
    SQLHDBC b = handle();
    EXPECT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=2"), SQL_ERROR);
    EXPECT_EQ(state(b), u"HYT00");
    EXPECT_EQ(clock.sleptMs, 3000u);
    pool()->slots[1].reserved = 0;
}

TEST_F(BasePoolManager, MinPoolSizeOpensTheRestAtOnceAndDiscardsFailedOnes)
{
    SQLHDBC a = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_EQ(connectsMade(), 3);
    EXPECT_EQ(statistics(a), (Stats{1, 3, 1, 2, 3, 100}));
    // Two more handles take the pre-opened ones without a connect.
    SQLHDBC b = handle();
    SQLHDBC c = handle();
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    ASSERT_EQ(connect(c, u"DRIVER={fake};HOST=h;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_EQ(connectsMade(), 3);
    EXPECT_TRUE(physical(b)->connected && physical(c)->connected);

    // Pre-opened connects that fail leave nothing in the pool.
    g_failing = {g_madeCount + 1, g_madeCount + 2};
    SQLHDBC d = handle();
    ASSERT_EQ(connect(d, u"DRIVER={fake};HOST=other;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_EQ(statistics(d), (Stats{1, 1, 1, 0, 3, 100}));
    ASSERT_EQ(SQLDisconnect(d), SQL_SUCCESS);
    SQLHDBC e = handle();
    ASSERT_EQ(connect(e, u"DRIVER={fake};HOST=other;Pooling=1;MinPoolSize=3"), SQL_SUCCESS);
    EXPECT_TRUE(physical(e)->connected);
}

TEST_F(BasePoolManager, IdleConnectionsCloseAfterTheTimeoutAboveTheMinimum)
{
    struct Case {
        const char16_t* text;
        int64_t idle;
        int32_t totalAfter;
    } cases[] = {
        {u"DRIVER={fake};HOST=a;Pooling=1;LoadBalanceTimeout=30", 30, 1},
        {u"DRIVER={fake};HOST=b;Pooling=1;LoadBalanceTimeout=30", 31, 0},
        {u"DRIVER={fake};HOST=c;Pooling=1;LoadBalanceTimeout=30;MinPoolSize=1", 31, 1},
        {u"DRIVER={fake};HOST=d;Pooling=1;LoadBalanceTimeout=0", 100000, 1},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SQLHDBC h = handle();
        ASSERT_EQ(connect(h, c.text), SQL_SUCCESS);
        ASSERT_EQ(SQLDisconnect(h), SQL_SUCCESS);
        basePoolManager(false)->sweep(clock.nowSeconds() + c.idle);
        EXPECT_EQ(pool(index)->total, c.totalAfter) << index;
        ++index;
    }
}

TEST_F(BasePoolManager, RetiringClosesIdleConnectionsAtTheSweepAndInUseOnesWhenGivenBack)
{
    SQLHDBC a = handle();
    SQLHDBC b = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    EXPECT_EQ(statistics(b), (Stats{1, 2, 1, 1, 0, 100}));
    EXPECT_EQ(SQLSetConnectAttrW(b, 1068, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    basePoolManager(false)->sweep(clock.nowSeconds());
    EXPECT_EQ(statistics(b), (Stats{1, 1, 1, 0, 0, 100}));
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    EXPECT_EQ(pool()->total, 0);
    EXPECT_EQ(pool()->inUse, 0);
    // The next connect opens a new one.
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    EXPECT_EQ(connectsMade(), 3);
    // 1068 with 0 retires the connection's own pool only; before any
    // connection the handle takes 1068 and refuses to set 1070.
    SQLHDBC c = handle();
    ASSERT_EQ(connect(c, u"DRIVER={fake};HOST=other;Pooling=1"), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(a, 1068, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    EXPECT_EQ(pool(0)->slots[0].close, 1u);
    EXPECT_EQ(pool(1)->slots[0].close, 0u);
    SQLHDBC d = handle();
    EXPECT_EQ(SQLSetConnectAttrW(d, 1068, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(pool(1)->slots[0].close, 1u);
    EXPECT_EQ(SQLSetConnectAttrW(d, 1070, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(state(d), u"HY011");
}

TEST_F(BasePoolManager, AConnectionIsGivenBackCleanOrNotAtAll)
{
    SQLHDBC a = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    FakeConnection* c = physical(a);
    // Manual commit does not reach the next user.
    ASSERT_EQ(SQLSetConnectAttrW(a, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    SQLHDBC b = handle();
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(physical(b), c);
    SQLUINTEGER autocommit = 0;
    EXPECT_EQ(SQLGetConnectAttrW(b, SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    ASSERT_FALSE(c->attributesSet.empty());
    EXPECT_EQ(c->attributesSet.back().attribute, SQL_ATTR_AUTOCOMMIT);
    EXPECT_EQ(c->attributesSet.back().value, static_cast<uintptr_t>(SQL_AUTOCOMMIT_ON));

    // An open transaction refuses the disconnect: the connection stays the
    // handle's, in use, until the transaction ends.
    c->flags2 |= BASE_CONN2_IN_TRANSACTION;
    EXPECT_EQ(SQLDisconnect(b), SQL_ERROR);
    EXPECT_EQ(state(b), u"25000");
    EXPECT_EQ(physical(b), c);
    EXPECT_EQ(statistics(b), (Stats{1, 1, 1, 0, 0, 100}));
    c->flags2 &= ~BASE_CONN2_IN_TRANSACTION;

    // Statements of the last user are gone; a handle's attributes set before
    // connecting apply to the connection it takes.
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, b, &s), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    EXPECT_EQ(c->firstStatement, nullptr);
    SQLHDBC d = handle();
    ASSERT_EQ(SQLSetConnectAttrW(d, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
              SQL_SUCCESS);
    ASSERT_EQ(connect(d, u"DRIVER={fake};HOST=h;Pooling=1"), SQL_SUCCESS);
    ASSERT_EQ(physical(d), c);
    EXPECT_EQ(c->accessMode, static_cast<uint32_t>(SQL_MODE_READ_ONLY));
    // A session found lost is closed at disconnect, not pooled.
    c->sessionLost = 1;
    ASSERT_EQ(SQLDisconnect(d), SQL_SUCCESS);
    EXPECT_EQ(pool()->total, 0);
}

TEST_F(BasePoolManager, ResetOnReuseRetiresAConnectionWhoseLinkFailed)
{
    SQLHDBC a = handle();
    SQLHDBC b = handle();
    ASSERT_EQ(connect(a, u"DRIVER={fake};HOST=h;Pooling=1;ConnectionReset=1"), SQL_SUCCESS);
    ASSERT_EQ(connect(b, u"DRIVER={fake};HOST=h;Pooling=1;ConnectionReset=1"), SQL_SUCCESS);
    FakeConnection* dead = physical(a);
    FakeConnection* alive = physical(b);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(b), SQL_SUCCESS);
    dead->failReset = 27;
    SQLHDBC c = handle();
    ASSERT_EQ(connect(c, u"DRIVER={fake};HOST=h;Pooling=1;ConnectionReset=1"), SQL_SUCCESS);
    EXPECT_EQ(physical(c), alive);
    // The dead one is retired: close-marked, or already closed by the
    // maintenance thread's sweep, which may run at any moment.
    EXPECT_TRUE(pool()->slots[0].close == 1u || pool()->slots[0].connection == nullptr);
    EXPECT_NE(pool()->slots[0].connection, static_cast<BaseConnection*>(alive));
    // Another reset error is the connect's error.
    alive->failReset = BASE_ERR_GENERAL;
    ASSERT_EQ(SQLDisconnect(c), SQL_SUCCESS);
    SQLHDBC d = handle();
    EXPECT_EQ(connect(d, u"DRIVER={fake};HOST=h;Pooling=1;ConnectionReset=1"), SQL_ERROR);
    EXPECT_EQ(state(d), u"HY000");
}

// Sleeps a millisecond for each of the pool's half-second waits.
class QuickClock : public BasePoolClock {
public:
    void sleepMilliseconds(uint32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

TEST_F(BasePoolManager, ThreadsShareASmallPoolWithoutLosingASlot)
{
    // The maintenance thread may still be inside a call of it after the
    // test: it outlives the test.
    static QuickClock quick;
    basePoolSetClock(&quick);
    const char16_t* text = u"DRIVER={fake};HOST=h;Pooling=1;MaxPoolSize=2";
    std::vector<SQLHDBC> own;
    for (int t = 0; t < 6; ++t) {
        own.push_back(handle());
        // A login timeout of 0: a full pool is waited for without limit.
        ASSERT_EQ(SQLSetConnectAttrW(own.back(), SQL_ATTR_LOGIN_TIMEOUT, nullptr, 0), SQL_SUCCESS);
    }
    // The pool exists before the threads start (first connects racing each
    // other may each open a connection of their own, unpooled).
    ASSERT_EQ(connect(own[0], text), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(own[0]), SQL_SUCCESS);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (SQLHDBC h : own)
        threads.emplace_back([h, text, &failures] {
            for (int i = 0; i < 30; ++i) {
                if (!SQL_SUCCEEDED(connect(h, text)) || !SQL_SUCCEEDED(SQLDisconnect(h)))
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    basePoolSetClock(&clock);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(connectsMade(), 2);
    EXPECT_LE(pool()->total, 2);
    EXPECT_EQ(pool()->inUse, 0);
}

TEST_F(BasePoolManager, SqlConnectPoolsByTheDataSourceProfile)
{
    OdbcIniFixture ini;
    ini.addDataSource("pooled", {"HOST=h", "Pooling=1"});
    ini.addDataSource("plain", {"HOST=h"});
    SQLHDBC a = handle();
    ASSERT_EQ(SQLConnectW(a, w(u"pooled"), SQL_NTS, w(u"u"), SQL_NTS, w(u"p"), SQL_NTS), SQL_SUCCESS);
    FakeConnection* c = physical(a);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_EQ(SQLConnectW(a, w(u"pooled"), SQL_NTS, w(u"u"), SQL_NTS, w(u"p"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(physical(a), c);
    // The handle can reconnect it on failover: its saved string names the
    // data source and user, not the pool's digest.
    ASSERT_NE(baseStubOf(a)->savedConnectString, nullptr);
    std::u16string saved(baseStubOf(a)->savedConnectString->terminated());
    EXPECT_NE(saved.find(u"DSN=pooled"), std::u16string::npos);
    EXPECT_NE(saved.find(u"UID=u"), std::u16string::npos);
    SQLHDBC b = handle();
    ASSERT_EQ(SQLConnectW(b, w(u"plain"), SQL_NTS, w(u"u"), SQL_NTS, w(u"p"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(statistics(b), (Stats{1, 0, 0, 0, 0, 0}));
    // A connection string's POOL=0 wins over the profile.
    SQLHDBC d = handle();
    ASSERT_EQ(connect(d, u"DSN=pooled;POOL=0"), SQL_SUCCESS);
    EXPECT_EQ(statistics(d), (Stats{1, 0, 0, 0, 0, 0}));
}

} // namespace
