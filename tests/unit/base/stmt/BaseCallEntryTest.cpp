// The connection call bracket under each thread model: calls serialised or
// overlapping, the owner thread passing the handle lock, locks released by
// the exit whatever changed during the call, APPLICATIONUSINGTHREADS=0
// switching off only the connection's own locks, and the connection's own
// lock released from another thread.
#include "base/api/BaseApi.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

// Counts the calls inside the driver at once. A call waits inside until a
// second one joins it or the test releases it.
class Gate {
public:
    void inside()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        ++m_inside;
        if (m_inside > m_most)
            m_most = m_inside;
        m_cond.notify_all();
        m_cond.wait_for(hold, 5s, [this] { return m_released || m_inside >= 2; });
        m_cond.notify_all();
        --m_inside;
    }
    // Waits until n calls are or have been inside.
    bool reached(int n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_cond.wait_for(hold, limit, [&] { return m_most >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_cond.notify_all();
    }
    int most()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_most;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_inside = 0;
    int m_most = 0;
    bool m_released = false;
};

SQLRETURN nativeSql(SQLHANDLE dbc)
{
    SQLWCHAR out[32];
    SQLINTEGER len = 0;
    return SQLNativeSqlW(dbc, w(u"select 1"), SQL_NTS, out, 32, &len);
}

struct Handles {
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    FakeConnection* fake() const { return static_cast<FakeConnection*>(baseStubOf(dbc)->currentConnection); }
};

class CallEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeConnectionFactory);
    }
    void TearDown() override
    {
        for (Handles& h : handles) {
            if (h.dbc != nullptr) {
                SQLDisconnect(h.dbc);
                EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h.dbc), SQL_SUCCESS);
            }
            if (h.env != nullptr) {
                EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, h.env), SQL_SUCCESS);
            }
        }
        baseSetConnectionFactory(nullptr);
        EXPECT_EQ(BaseCallLock::depth(), 0u);
    }
    // A connected handle on an environment of its own.
    Handles& open(const char16_t* connectString)
    {
        Handles h;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env), SQL_SUCCESS);
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLDriverConnectW(h.dbc, nullptr, w(connectString), SQL_NTS, nullptr, 0, nullptr,
                                    SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS);
        handles.push_back(h);
        return handles.back();
    }
    // Two threads call into the driver, on a and b; the number of calls that
    // were inside at once.
    int concurrentCalls(Handles& a, Handles& b)
    {
        Gate gate;
        a.fake()->insideCall = [&] { gate.inside(); };
        b.fake()->insideCall = [&] { gate.inside(); };
        std::thread first([&] { EXPECT_EQ(nativeSql(a.dbc), SQL_SUCCESS); });
        EXPECT_TRUE(gate.reached(1, 5s));
        std::thread second([&] { EXPECT_EQ(nativeSql(b.dbc), SQL_SUCCESS); });
        // Overlapping calls meet inside; serialised ones never do.
        gate.reached(2, 200ms);
        gate.release();
        first.join();
        second.join();
        a.fake()->insideCall = nullptr;
        b.fake()->insideCall = nullptr;
        return gate.most();
    }
    std::deque<Handles> handles;
};

TEST_F(CallEntry, ModelsSerialiseOrOverlapCallsOnOneConnection)
{
    struct Case {
        const char16_t* connectString;
        uint32_t model;
        int together;
    } const cases[] = {
        {u"DRIVER={fake}", BASE_THREAD_PER_CONNECTION, 1},
        {u"DRIVER={fake};TCA=ThreadPerConnection", BASE_THREAD_PER_CONNECTION, 1},
        {u"DRIVER={fake};THREADCAPABILITY=threadperdriver", BASE_THREAD_PER_DRIVER, 1},
        // Under THREADSAFE statements run side by side; calls on the
        // connection itself share its diagnostics and still take turns.
        {u"DRIVER={fake};TCA=THREADSAFE", BASE_THREAD_SAFE, 1},
    };
    for (const Case& c : cases) {
        Handles& h = open(c.connectString);
        EXPECT_EQ(h.fake()->threadModel, c.model);
        EXPECT_EQ(concurrentCalls(h, h), c.together) << c.model;
    }
}

TEST_F(CallEntry, ThreadPerDriverSerialisesConnectionsOfDifferentEnvironments)
{
    Handles& a = open(u"DRIVER={fake};TCA=THREADPERDRIVER");
    Handles& b = open(u"DRIVER={fake};TCA=THREADPERDRIVER");
    EXPECT_NE(a.env, b.env);
    EXPECT_EQ(concurrentCalls(a, b), 1);
    // Under thread model 1 two handles do not wait for each other.
    Handles& c = open(u"DRIVER={fake}");
    Handles& d = open(u"DRIVER={fake}");
    EXPECT_EQ(concurrentCalls(c, d), 2);
}

TEST_F(CallEntry, OwnerThreadPassesTheHandleLockAndCallsNest)
{
    Handles& h = open(u"DRIVER={fake}");
    BaseHandleLock* lock = baseHandleLockOf(baseStubOf(h.dbc));
    ASSERT_NE(lock, nullptr);

    // A call made from inside a call on the same thread re-enters the lock.
    SQLRETURN nested = SQL_ERROR;
    h.fake()->insideCall = [&] {
        h.fake()->insideCall = nullptr;
        nested = nativeSql(h.dbc);
    };
    EXPECT_EQ(nativeSql(h.dbc), SQL_SUCCESS);
    EXPECT_EQ(nested, SQL_SUCCESS);

    // While another thread holds the lock, the recorded owner passes it.
    Gate gate;
    h.fake()->insideCall = [&] { gate.inside(); };
    std::thread holder([&] { EXPECT_EQ(nativeSql(h.dbc), SQL_SUCCESS); });
    ASSERT_TRUE(gate.reached(1, 5s));
    h.fake()->insideCall = nullptr;
    lock->setOwner(voCurrentThreadId());
    SQLUSMALLINT supported = 0;
    EXPECT_EQ(SQLGetFunctions(h.dbc, SQL_API_SQLCONNECT, &supported), SQL_SUCCESS);
    lock->clearOwner();
    EXPECT_EQ(lock->ownerThread(), BASE_NO_OWNER_THREAD);
    gate.release();
    holder.join();
}

bool freeForOthers(VoCriticalSection* lock)
{
    bool free = false;
    std::thread other([&] {
        free = lock->tryEnter();
        if (free)
            lock->leave();
    });
    other.join();
    return free;
}

TEST_F(CallEntry, TheExitReleasesWhatTheEntryTookWhateverChanged)
{
    // The connect enters under model 1 and reads model 2 on the way.
    Handles& a = open(u"DRIVER={fake};TCA=THREADPERDRIVER");
    EXPECT_TRUE(freeForOthers(&baseHandleLockOf(baseStubOf(a.dbc))->section));
    EXPECT_TRUE(freeForOthers(baseLockTableEntry(17)));

    // A connect that fails in the driver's entry hook still releases the
    // handle lock.
    Handles& b = open(u"DRIVER={fake}");
    ASSERT_EQ(SQLDisconnect(b.dbc), SQL_SUCCESS);
    b.fake()->failEnterHook = true;
    EXPECT_EQ(SQLConnectW(b.dbc, w(u"x"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
    b.fake()->failEnterHook = false;
    EXPECT_TRUE(freeForOthers(&baseHandleLockOf(baseStubOf(b.dbc))->section));
    EXPECT_EQ(BaseCallLock::depth(), 0u);
}

TEST_F(CallEntry, ApplicationWithoutThreadsSwitchesOffOnlyItsOwnLocks)
{
    Handles& own = open(u"DRIVER={fake};APPLICATIONUSINGTHREADS=0");
    EXPECT_TRUE(own.fake()->lockingOff());
    EXPECT_EQ(concurrentCalls(own, own), 2);
    EXPECT_FALSE(own.fake()->enterHandleLock());
    EXPECT_FALSE(baseHandleLockOf(baseStubOf(own.dbc))->section.noLock());

    Handles& shared = open(u"DRIVER={fake};TCA=THREADPERDRIVER;AUT=0");
    EXPECT_EQ(concurrentCalls(shared, shared), 2);
    // The process-wide locks stay on for everyone else.
    EXPECT_FALSE(baseLockTableEntry(17)->noLock());
    EXPECT_FALSE(voThreadRecordsLock().noLock());
    Handles& a = open(u"DRIVER={fake};TCA=THREADPERDRIVER");
    Handles& b = open(u"DRIVER={fake};TCA=THREADPERDRIVER");
    EXPECT_EQ(concurrentCalls(a, b), 1);
    Handles& c = open(u"DRIVER={fake}");
    EXPECT_EQ(concurrentCalls(c, c), 1);
}

TEST_F(CallEntry, OwnLockWhileEnlistedIsReleasedByAnotherThread)
{
    Handles& h = open(u"DRIVER={fake}");
    FakeConnection* c = h.fake();
    c->flags2 |= BASE_CONN2_LOCK_WHILE_ENLISTED;
    c->dtcState = 1;
    // A call while enlisted takes the lock and gives it back.
    EXPECT_EQ(nativeSql(h.dbc), SQL_SUCCESS);
    EXPECT_FALSE(c->connectionLock.held());

    // A request thread takes it; a call waits; a third thread ends the
    // request and the call goes on.
    std::thread request([&] { c->lockConnection(); });
    request.join();
    EXPECT_TRUE(c->connectionLock.held());
    std::atomic<bool> done{false};
    std::thread caller([&] {
        EXPECT_EQ(nativeSql(h.dbc), SQL_SUCCESS);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    std::thread finisher([&] { c->unlockConnection(); });
    finisher.join();
    caller.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(c->connectionLock.held());
    c->dtcState = 0;
}

TEST(BaseConnectionLock, NestedEntriesOfTheHolderAndReleaseByAnyThread)
{
    BaseConnectionLock lock;
    lock.enter();
    lock.enter();
    lock.leave();
    EXPECT_TRUE(lock.held());
    bool other = true;
    std::thread t([&] { other = lock.tryEnter(); });
    t.join();
    EXPECT_FALSE(other);
    std::thread releaser([&] { lock.leave(); });
    releaser.join();
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(lock.tryEnter());
    lock.leave();
}

// The bracket on a connection without a handle: the environment's list, and
// never the retry code.
TEST(BaseConnectionBracket, ExitNeverAsksForARetryAndFoldsWarnings)
{
    DummyEnv env(17);
    FakeConnection c(&env);
    ASSERT_EQ(c.enterConnectionCall(SQL_API_SQLGETINFO), VO_OK);
    EXPECT_EQ(c.leaveConnectionCall(BASE_RETRY), SQL_ERROR);
    ASSERT_EQ(c.enterConnectionCall(SQL_API_SQLGETINFO), VO_OK);
    baseConnPostWarning(4);
    EXPECT_EQ(c.leaveConnectionCall(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(env.diagnostics.count(), 1);
    ASSERT_EQ(c.enterConnectionCall(SQL_API_SQLGETINFO), VO_OK);
    EXPECT_EQ(env.diagnostics.count(), 0);
    baseConnPostWarning(4);
    baseConnPostError(BASE_ERR_GENERAL);
    EXPECT_EQ(c.leaveConnectionCall(SQL_SUCCESS), SQL_SUCCESS);
    EXPECT_EQ(c.leaveConnectionCall(SQL_SUCCESS), SQL_SUCCESS);   // an exit without entry changes nothing
    EXPECT_EQ(BaseCallLock::depth(), 0u);
}

} // namespace

TEST(BaseCallLock, EntryAnswersTheFrameTopFindsAndTheExitPopsOnlyItsList)
{
    int outer = 0;
    int inner = 0;
    BaseCallFrame* a = BaseCallLock::enter(&outer, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, BaseCallLock::top(&outer));
    BaseCallFrame* b = BaseCallLock::enter(&inner, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, BaseCallLock::top(&inner));
    EXPECT_EQ(BaseCallLock::top(&outer), nullptr);

    // The exit's pop leaves a list that is not current alone.
    VoErrorList first;
    VoErrorList second;
    ASSERT_EQ(first.pushCurrent(), VO_OK);
    EXPECT_FALSE(second.popIfCurrent());
    EXPECT_EQ(VoErrorList::current(), &first);
    ASSERT_EQ(second.pushCurrent(), VO_OK);
    EXPECT_TRUE(second.popIfCurrent());
    EXPECT_EQ(VoErrorList::current(), &first);
    EXPECT_TRUE(first.popIfCurrent());
    EXPECT_FALSE(first.popIfCurrent());

    EXPECT_TRUE(BaseCallLock::leave(&inner));
    EXPECT_TRUE(BaseCallLock::leave(&outer));
    EXPECT_EQ(BaseCallLock::depth(), 0u);
}
