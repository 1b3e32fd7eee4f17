// Switchable locks, the cross-thread semaphore, thread objects and the worker.
#include "vo/os/VoThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Each lock test shares one section between the test's own thread and others. A thread may enter
// again what it already holds, so whether a section is taken is asked from a second thread, with
// tryEnter, which answers at once. Threads are joined before their results are read. Further down,
// spin and joinSelf are thread bodies that receive their own VoThread as argument, and Adder is
// the handler behind the worker's calls.
TEST(VoCriticalSection, NoLockFlagMakesEnterAndLeaveNothing)
{
    VoCriticalSection cs;
    cs.setNoLock(true);
    cs.enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        cs.enter();
        entered = true;
        cs.leave();
    });
    // The test thread leaves only after this join, so an enter that still locked in spite of the
    // flag would hang here.
    other.join();
    EXPECT_TRUE(entered);
    cs.leave();
}

TEST(VoCriticalSection, RecursiveForItsOwnerAndExclusiveForOthers)
{
    VoCriticalSection cs;
    cs.enter();
    cs.enter();
    // Starts as true, so the false checked after the join must come from a refused tryEnter.
    std::atomic<bool> got{true};
    std::thread other([&] { got = cs.tryEnter(); });
    other.join();
    EXPECT_FALSE(got);
    cs.leave();
    cs.leave();
}

TEST(VoCriticalSection, LeaveByAThreadThatDoesNotHoldItDoesNothing)
{
    VoCriticalSection cs;
    EXPECT_TRUE(cs.enter());
    std::thread other([&] {
        cs.leave();
        // Asked right after the foreign leave: had that leave released the section, this would
        // succeed.
        EXPECT_FALSE(cs.tryEnter());
    });
    other.join();
    EXPECT_TRUE(cs.heldByCaller());
    cs.leave();
    EXPECT_FALSE(cs.heldByCaller());
}

TEST(VoCriticalSection, HolderStillLeavesAfterTheFlagIsSwitchedOff)
{
    VoCriticalSection cs;
    EXPECT_TRUE(cs.enter());
    cs.setNoLock(true);
    // A false return adds no level, so the single leave below matches the first enter.
    EXPECT_FALSE(cs.enter());
    cs.leave();
    EXPECT_FALSE(cs.heldByCaller());
    cs.setNoLock(false);
    bool free = false;
    std::thread other([&] {
        free = cs.tryEnter();
        if (free)
            cs.leave();
    });
    other.join();
    EXPECT_TRUE(free);
}

// Threads that find the section taken sleep and are woken one by one: no
// increment is lost, none runs beside another, and nobody sleeps forever
// (a holder that sleeps inside makes the others wait in the kernel).
TEST(VoCriticalSection, ContendedSectionExcludesAndWakesEveryWaiter)
{
    VoCriticalSection cs;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    // Not atomic: the section alone keeps the increments apart, and a lost one leaves the total
    // below 8 * 4000 = 32000.
    int64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(cs.enter());
                ASSERT_TRUE(cs.enter());   // the holder enters again
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                ++counter;
                // Thread 3 sleeps in rounds 3, 503 and so on up to 3503, holding both levels, so
                // the others have time to queue up.
                if (i % 500 == t)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
                cs.leave();
                EXPECT_TRUE(cs.heldByCaller());
                cs.leave();
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<int64_t>(kThreads) * kRounds);
    EXPECT_FALSE(cs.heldByCaller());
    EXPECT_TRUE(cs.tryEnter());
    cs.leave();
}

// A thread that takes the section with tryEnter while others sleep on it
// must leave it so that the sleepers are still woken: every waiter gets in
// and the section ends free.
TEST(VoCriticalSection, TryEnterBesideSleepersLosesNoWakeup)
{
    VoCriticalSection cs;
    constexpr int kWaiters = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> done{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(cs.enter());
                if (i % 200 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                cs.leave();
            }
            done.fetch_add(1);
        });
    }
    std::thread trier([&] {
        while (done.load() < kWaiters) {
            if (cs.tryEnter()) {
                taken.fetch_add(1);
                cs.leave();
            }
        }
    });
    for (std::thread& th : threads)
        th.join();
    trier.join();
    EXPECT_EQ(done.load(), kWaiters);
    EXPECT_FALSE(cs.heldByCaller());
    EXPECT_TRUE(cs.tryEnter());
    cs.leave();
}

TEST(VoBinarySemaphore, ReleasedFromAnotherThread)
{
    VoBinarySemaphore sem(true);
    sem.acquire();
    // The section would let its holder in again, but the semaphore has no owner and refuses even
    // the thread that took it.
    EXPECT_FALSE(sem.tryAcquireFor(1));
    std::thread other([&] { sem.release(); });
    other.join();
    EXPECT_TRUE(sem.tryAcquireFor(1000));
}

// Ends only once an exit is asked for, so a start while it runs meets a live thread.
uint32_t spin(void* arg)
{
    auto* t = static_cast<VoThread*>(arg);
    while (!t->exitRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

// A join that waited for its own thread would never return, and the outer join would hang with it.
uint32_t joinSelf(void* arg)
{
    auto* t = static_cast<VoThread*>(arg);
    return static_cast<uint32_t>(t->join());
}

TEST(VoThread, SecondStartFailsAndKillIsCooperative)
{
    VoThread t;
    EXPECT_EQ(t.join(), 0);
    ASSERT_EQ(t.start(spin, &t), 0);
    EXPECT_EQ(t.start(spin, &t), 1);
    EXPECT_EQ(t.kill(), 0);
    // There is no join in between: kill has to wait until spin has seen the request and returned.
    EXPECT_FALSE(t.running());
    // A thread that joins itself is refused instead of failing.
    VoThread self;
    ASSERT_EQ(self.start(joinSelf, &self), 0);
    EXPECT_EQ(self.join(), 0);
}

TEST(UtlThread, FailedHandleIsRecognised)
{
    EXPECT_EQ(utlThreadFailed(VO_THREAD_FAILED), 1);
    std::atomic<int> ran{0};
    // A lambda without captures converts to a plain function pointer, so the counter travels as
    // the argument; it must outlive the thread, which the join ensures.
    VoThreadHandle h = utlThreadCreate([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &ran, nullptr);
    EXPECT_EQ(utlThreadFailed(h), 0);
    utlThreadJoin(h);
    EXPECT_EQ(ran, 1);
}

// Adds the code to every word, so the reply shows that all of them arrived: 10 and 32 ones give
// 42.
struct Adder : VoWorker {
    int32_t handleRequest(int32_t code, int count, const uintptr_t* args) override
    {
        int32_t sum = code;
        for (int i = 0; i < count; ++i)
            sum += static_cast<int32_t>(args[i]);
        return sum;
    }
};

TEST(VoWorker, ServesCallsAndRefusesTooManyWords)
{
    Adder w;
    uintptr_t args[33];
    for (auto& a : args)
        a = 1;
    // Before start no thread could answer: the call is refused, not stuck.
    EXPECT_EQ(w.call(10, 1, args), -1);
    ASSERT_EQ(w.start(), 0);
    EXPECT_EQ(w.call(10, 32, args), 42);
    EXPECT_EQ(w.call(10, 33, args), -1);
    w.stop();
    EXPECT_EQ(w.state(), VoWorker::STOP_ASKED);
    // A stopped worker can be started again and answers as before.
    EXPECT_EQ(w.start(), 0);
    EXPECT_EQ(w.call(1, 1, args), 2);
}

} // namespace
