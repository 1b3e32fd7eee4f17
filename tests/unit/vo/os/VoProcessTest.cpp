// The module's one fork count and its child hooks: a child of fork() sees
// the count moved on and every hook run once, in order; the parent sees
// neither. Locks another thread held at the fork are free in the child.
#include "vo/os/VoProcess.h"
#include "vo/os/VoThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int g_trail = 0;
void first() { g_trail = g_trail * 10 + 1; }
void second() { g_trail = g_trail * 10 + 2; }

TEST(VoProcess, AChildSeesTheCountMovedOnAndEveryHookRunOnceInOrder)
{
    ASSERT_TRUE(voOnForkChild(first));
    ASSERT_TRUE(voOnForkChild(second));
    EXPECT_FALSE(voOnForkChild(nullptr));
    const uint32_t before = voProcessGeneration();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit status 0 only when the child saw both.
        _exit(voProcessGeneration() == before + 1 && g_trail == 12 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's count or hooks were wrong";
    EXPECT_EQ(voProcessGeneration(), before);
    EXPECT_EQ(g_trail, 0);
}

std::mutex g_registered;

// A critical section (a connection's lock) and a registered process-wide
// mutex, each held by another thread at the fork: in the child, whose copy
// of that thread does not exist, both are entered at once (and entered
// again, and left), and a second section the thread did not hold works as
// before; the parent's holder still leaves them. Bounded: a hang fails.
TEST(VoProcess, LocksHeldByAnotherThreadAtTheForkAreFreeInTheChild)
{
    ASSERT_TRUE(voRenewInChild(g_registered));
    VoCriticalSection held;
    VoCriticalSection free;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        held.enter();
        std::lock_guard<std::mutex> hold(g_registered);
        holding.store(true);
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        held.leave();
    });
    while (!holding.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        int code = 0;
        if (!held.enter() || !held.enter())
            code |= 1;
        if (!held.heldByCaller())
            code |= 2;
        held.leave();
        held.leave();
        g_registered.lock();
        g_registered.unlock();
        if (!free.enter())
            code |= 4;
        free.leave();
        _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    release.store(true);
    holder.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(held.heldByCaller());
    EXPECT_TRUE(held.enter());
    held.leave();
}

} // namespace
