// Threads on shared handles under each thread model: statements allocated
// and freed on one connection by several threads while the connection's
// list is walked and finally disconnected, connection calls posting on one
// handle's diagnostics, connection handles made and freed on one
// environment, attributes set on one handle before it has a connection, and
// calls nested deeper than the fixed call frames. Meant to be run under
// ThreadSanitizer as well as AddressSanitizer.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "tests/support/FakeStatementDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 200;

SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeStatementConnectionFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
        EXPECT_EQ(BaseCallLock::depth(), 0u);
    }
    SQLHANDLE connect(const char16_t* connectString)
    {
        SQLHANDLE dbc = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, w(connectString), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        return dbc;
    }
    template <typename Body>
    static void onThreads(Body body)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { body(t); });
        for (std::thread& th : threads)
            th.join();
    }
    SQLHANDLE env = nullptr;
};

const char16_t* const kModels[] = {
    u"DRIVER={fake};TCA=THREADSAFE",
    u"DRIVER={fake};TCA=THREADPERCONNECTION",
    u"DRIVER={fake};TCA=THREADPERDRIVER",
};

TEST_F(Threads, StatementsMadeAndFreedOnOneConnectionThenDisconnect)
{
    for (const char16_t* model : kModels) {
        SQLHANDLE dbc = connect(model);
        std::atomic<int> failures{0};
        onThreads([&](int t) {
            std::vector<SQLHANDLE> kept;
            for (int i = 0; i < kRounds; ++i) {
                SQLHANDLE s = nullptr;
                SQLHANDLE d = nullptr;
                if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS ||
                    SQLAllocHandle(SQL_HANDLE_DESC, dbc, &d) != SQL_SUCCESS) {
                    ++failures;
                    continue;
                }
                // A connection attribute walks every statement of the list.
                SQLSetConnectAttrW(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(i)),
                                   0);
                SQLFreeHandle(SQL_HANDLE_DESC, d);
                if ((i + t) % 5 == 0)
                    kept.push_back(s);   // left for the disconnect to free
                else if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS)
                    ++failures;
            }
        });
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
}

TEST_F(Threads, ConnectionCallsShareTheHandleDiagnostics)
{
    SQLHANDLE dbc = connect(kModels[0]);
    std::atomic<int> wrong{0};
    onThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            SQLUSMALLINT v = 0;
            // An unknown item posts HYC00 on the handle's list; a known one
            // clears it.
            SQLUSMALLINT item = (i + t) % 2 == 0 ? 9999 : SQL_MAX_CURSOR_NAME_LEN;
            SQLRETURN r = SQLGetInfoW(dbc, item, &v, sizeof v, nullptr);
            if ((item == 9999) != (r == SQL_ERROR))
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

TEST_F(Threads, ConnectionHandlesOnOneEnvironmentAndAttributesBeforeConnecting)
{
    SQLHANDLE shared = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &shared), SQL_SUCCESS);
    std::atomic<int> failures{0};
    onThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            SQLHANDLE dbc = nullptr;
            if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
                ++failures;
                continue;
            }
            // The shared handle has no connection object: its buffered
            // attributes are changed by every thread.
            if (SQLSetConnectAttrW(shared, SQL_ATTR_LOGIN_TIMEOUT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(t + i)), 0) != SQL_SUCCESS)
                ++failures;
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(baseStubOf(shared)->bufferedCount(), 1u);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, shared), SQL_SUCCESS);
}

// SQLDisconnect on a handle with two connections (a failover leaves the
// lost one beside its replacement) while another thread's call runs on a
// statement of one of them: that connection's close is refused, and the
// disconnect answers SQL_ERROR with the refusal's HY010 on the handle the
// application passed, whether the refused connection comes before the
// handle's current one or after it (each connection's bracket starts the
// handle's list afresh). Once the call is back, the disconnect goes through.
TEST_F(Threads, ADisconnectRefusedOnOneOfSeveralConnectionsReportsTheRefusal)
{
    for (const bool refusedFirst : {true, false}) {
        // Under THREADSAFE the statement's call takes the statement's own
        // lock, so that the disconnect does not wait for it.
        SQLHANDLE dbc = connect(kModels[0]);
        BaseStubConnection* stub = baseStubOf(dbc);
        BaseConnection* first = stub->currentConnection;
        auto* second = new FakeStatementConnection(first->env);
        second->setThreadModel(BASE_THREAD_SAFE);
        FakeStatement* busy = nullptr;
        if (refusedFirst) {
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, reinterpret_cast<SQLHANDLE*>(&busy)), SQL_SUCCESS);
            stub->attach(second);   // linked after the first, and current
        } else {
            stub->attach(second);
            ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, reinterpret_cast<SQLHANDLE*>(&busy)), SQL_SUCCESS);
            stub->currentConnection = first;
        }
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        busy->duringCall = [&] {
            inside = true;
            while (!release)
                std::this_thread::yield();
        };
        SQLRETURN running = SQL_ERROR;
        std::thread call([&] { running = SQLExecDirectW(busy, w(u"select 1"), SQL_NTS); });
        while (!inside)
            std::this_thread::yield();
        const SQLRETURN refused = SQLDisconnect(dbc);
        const std::vector<std::u16string> states = FakeStatementTest::states(SQL_HANDLE_DBC, dbc);
        release = true;
        call.join();
        EXPECT_EQ(running, SQL_SUCCESS);
        EXPECT_EQ(refused, SQL_ERROR) << "refused first: " << refusedFirst;
        EXPECT_EQ(states, std::vector<std::u16string>{u"HY010"}) << "refused first: " << refusedFirst;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << "refused first: " << refusedFirst;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
}

TEST_F(Threads, NestedCallsPastTheFixedFramesStillLock)
{
    VoCriticalSection lock;
    constexpr int kOuter = 40;
    int owners[kOuter + 1];
    auto freeElsewhere = [&] {
        bool taken = false;
        std::thread other([&] {
            taken = lock.tryEnter();
            if (taken)
                lock.leave();
        });
        other.join();
        return taken;
    };
    for (int i = 0; i < kOuter; ++i)
        BaseCallLock::enter(&owners[i], nullptr);
    // The innermost call, deeper than the fixed frames, takes its lock.
    BaseCallLock::enter(&owners[kOuter], &lock);
    EXPECT_EQ(BaseCallLock::depth(), static_cast<uint32_t>(kOuter + 1));
    EXPECT_FALSE(freeElsewhere());
    EXPECT_TRUE(BaseCallLock::leave(&owners[kOuter]));
    EXPECT_TRUE(freeElsewhere());
    for (int i = kOuter - 1; i >= 0; --i)
        EXPECT_TRUE(BaseCallLock::leave(&owners[i]));
}

} // namespace
