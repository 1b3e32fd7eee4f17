// Switchable locks, the cross-thread semaphore, thread objects and the worker.
#include "vo/os/VoThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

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
    other.join();
    EXPECT_TRUE(entered);
    cs.leave();
}

TEST(VoCriticalSection, RecursiveForItsOwnerAndExclusiveForOthers)
{
    VoCriticalSection cs;
    cs.enter();
    cs.enter();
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

TEST(VoBinarySemaphore, ReleasedFromAnotherThread)
{
    VoBinarySemaphore sem(true);
    sem.acquire();
    EXPECT_FALSE(sem.tryAcquireFor(1));
    std::thread other([&] { sem.release(); });
    other.join();
    EXPECT_TRUE(sem.tryAcquireFor(1000));
}

uint32_t spin(void* arg)
{
    auto* t = static_cast<VoThread*>(arg);
    while (!t->exitRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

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
    VoThreadHandle h = utlThreadCreate([](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &ran, nullptr);
    EXPECT_EQ(utlThreadFailed(h), 0);
    utlThreadJoin(h);
    EXPECT_EQ(ran, 1);
}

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
    EXPECT_EQ(w.start(), 0);
    EXPECT_EQ(w.call(1, 1, args), 2);
}

} // namespace
