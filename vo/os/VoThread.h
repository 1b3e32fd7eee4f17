// Concurrency primitives: the switchable critical section, a binary semaphore
// that another thread may release, thread objects and the worker thread.
#pragma once

#include "vo/VoObject.h"
#include "vo/os/VoProcess.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <thread>

// A recursive lock that does nothing while its no-lock flag is set. Every lock
// of the library and the framework is one of these. The lock word is the
// holder's token (0: free), taken and given back by one atomic operation
// each, without a call into the C library: the section knows its holder,
// so a thread that entered it before the flag was set still leaves it
// properly, and a leave by a thread that does not hold it does nothing.
// The holder's token carries the process generation (VoProcess.h): in the
// child of a fork a section that a thread of the parent held at the fork
// is held by no thread that exists, and the first thread of the child that
// waits for it takes it over (lockContended).
class VoCriticalSection : public VoObject {
public:
    VoCriticalSection() = default;
    ~VoCriticalSection() override = default;
    VoCriticalSection(const VoCriticalSection&) = delete;
    VoCriticalSection& operator=(const VoCriticalSection&) = delete;

    // True when the section was entered (the caller must leave it); false
    // while the no-lock flag is set.
    bool enter()
    {
        if (m_noLock.load(std::memory_order_acquire))
            return false;
        enterSwitchedOn();
        return true;
    }
    // enter() of a section the caller knows is not switched off (the short
    // entry of a statement call, taken only while locking is on).
    void enterSwitchedOn()
    {
        if (!tryEnterSwitchedOn()) [[unlikely]]
            lockContended(callerToken());
    }
    // enterSwitchedOn() without the wait: false, with nothing entered, while
    // another thread holds the section.
    bool tryEnterSwitchedOn()
    {
        const uintptr_t me = callerToken();
        uintptr_t seen = 0;
        if (m_holder.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed))
            [[likely]] {
            m_depth = 1;
            return true;
        }
        if (seen == me) {
            ++m_depth;   // the holder's own re-entry
            return true;
        }
        return false;
    }
    void leave()
    {
        if (!heldByCaller())
            return;
        leaveEntered();
    }
    // leave() by a caller that knows it entered the section (a call's exit
    // leaving what its entry entered): no check of the holder.
    void leaveEntered()
    {
        if (--m_depth != 0)
            return;
        // Ordered before the look at the waiters: a waiter counts itself in
        // before it looks at the word, so one of the two sees the other.
        m_holder.store(0, std::memory_order_seq_cst);
        if (m_waiters.load(std::memory_order_seq_cst) != 0) [[unlikely]]
            wakeWaiters();
    }
    // Enters when free or already held by the caller; true also while the
    // no-lock flag is set.
    bool tryEnter();
    void setNoLock(bool off) { m_noLock.store(off, std::memory_order_release); }
    bool noLock() const { return m_noLock.load(std::memory_order_acquire); }
    bool initialised() const { return true; }
    // Whether the calling thread holds the section.
    bool heldByCaller() const { return m_holder.load(std::memory_order_relaxed) == callerToken(); }
    // In the child of a fork, before any thread of it uses the section: free,
    // whoever of the parent held it or waited for it.
    void forgetHolder()
    {
        m_holder.store(0, std::memory_order_relaxed);
        m_waiters.store(0, std::memory_order_relaxed);
        m_depth = 0;
    }

private:
    // The calling thread's token: its thread pointer where the compiler
    // reads it in one instruction (unique among live threads, as
    // pthread_self is), else pthread_self, a call into the C library on
    // every enter and leave; the process generation in its top 16 bits
    // (user-space addresses never reach them), so that no thread of a
    // child takes the token of a thread of its parent for its own.
    static uintptr_t callerToken()
    {
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
        const uintptr_t thread = reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
        const uintptr_t thread = static_cast<uintptr_t>(pthread_self());
#endif
#else
        const uintptr_t thread = static_cast<uintptr_t>(pthread_self());
#endif
        return thread ^ (static_cast<uintptr_t>(voProcessGeneration() & 0xFFFFu) << 48);
    }
    // The wait of an entry that found the section held by another thread:
    // until the word is free, or holds the token of a thread of an
    // ancestor process (a fork came while it held the section), which no
    // thread of this process will ever give back.
    void lockContended(uintptr_t me);
    void wakeWaiters();

    // The holding thread's token, 0 while the section is free: the lock
    // itself.
    std::atomic<uintptr_t> m_holder{0};
    // Threads waiting in lockContended.
    std::atomic<uint32_t> m_waiters{0};
    uint32_t m_depth = 0;   // touched by the holder only
    std::atomic<bool> m_noLock{false};
};

// Scoped enter/leave of a VoCriticalSection.
class VoLockGuard {
public:
    explicit VoLockGuard(VoCriticalSection& cs) : m_cs(cs) { m_cs.enter(); }
    ~VoLockGuard() { m_cs.leave(); }
    VoLockGuard(const VoLockGuard&) = delete;
    VoLockGuard& operator=(const VoLockGuard&) = delete;

private:
    VoCriticalSection& m_cs;
};

// A lock with count 0 or 1 that is not tied to a thread: one thread may take
// it and another release it (distributed-transaction requests need this).
class VoBinarySemaphore : public VoObject {
public:
    explicit VoBinarySemaphore(bool available = true) : m_available(available) {}
    void acquire();
    // Takes it only when available at once.
    bool tryAcquire();
    // Waits at most the given milliseconds; true when taken.
    bool tryAcquireFor(uint32_t milliseconds);
    // Releasing an available semaphore keeps it at 1.
    void release();
    bool available();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_available;
};

// Process-wide locks made when the library loads.
VoCriticalSection& voProfileLock();
VoCriticalSection& voLibraryRegistryLock();
VoCriticalSection& voThreadRecordsLock();
VoCriticalSection& voTlsLibraryLock();
VoCriticalSection& voGssApiLock();
// Held around every call into the installer library (libodbcinst), whose
// profile functions are not safe to run on two threads at once.
VoCriticalSection& voInstallerLock();
// Held while the profile snapshot of a connect's reads changes
// (vo/profile/VoProfileSnapshot.cpp); taken before the installer's.
VoCriticalSection& voProfileSnapshotLock();

// Switches the thread-records lock off for the rest of the process. The
// framework never calls it: an application's promise that one connection is
// used from one thread must not remove the locks every other connection
// relies on.
void voDisableGlobalLocks();

// Thread procedure with one pointer argument and a 32-bit result.
using VoThreadProc = uint32_t (*)(void* argument);

// A thread object. Stopping is cooperative: kill asks the loop to end and
// joins it; no thread is ever terminated from outside.
class VoThread : public VoObject {
public:
    VoThread() = default;
    ~VoThread() override;

    // 0 on start; 1 when a thread is already running or the start fails.
    int start(VoThreadProc proc, void* argument);
    // Waits for the thread to end; 1 when called on the thread itself.
    int join();
    // Asks the loop to end (exitRequested) and joins it.
    int kill();

    bool running() const { return m_running; }
    bool exitRequested() const { return m_exitRequest.load(std::memory_order_acquire); }
    void requestExit() { m_exitRequest.store(true, std::memory_order_release); }
    uint64_t threadId() const { return m_threadId.load(); }

private:
    std::thread m_thread;
    std::atomic<uint64_t> m_threadId{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitRequest{false};
};

// Plain thread wrappers of the pool manager: the handle is a heap-held
// std::thread, or VO_THREAD_FAILED when the start failed.
using VoThreadHandle = std::thread*;
extern VoThreadHandle const VO_THREAD_FAILED;
VoThreadHandle utlThreadCreate(void (*proc)(void*), void* argument, VoThreadHandle* out);
int utlThreadFailed(VoThreadHandle handle);
// Joins and frees a handle from utlThreadCreate (in place of a thread ending
// itself through the runtime, which has no clean form here).
void utlThreadJoin(VoThreadHandle handle);

// Sleeps the given milliseconds; nothing for 0.
void bosSleep(uint16_t milliseconds);

// One thread that performs one request at a time for a blocked caller.
class VoWorker : public VoThread {
public:
    enum State { NOT_STARTED = 0, RUNNING = 1, STOP_ASKED = 2, FAILED = 3 };
    static constexpr int MAX_ARGS = 32;

    VoWorker() = default;
    ~VoWorker() override;

    int start();
    // The handler's result; -1 when count exceeds 32 or no worker thread
    // runs (a call could never complete).
    int32_t call(int32_t code, int count, const uintptr_t* args);
    void stop();
    State state() const { return m_state.load(std::memory_order_acquire); }

protected:
    // Runs on the worker thread for each request.
    virtual int32_t handleRequest(int32_t code, int count, const uintptr_t* args) = 0;

private:
    static uint32_t loop(void* self);
    void shutdown();

    uintptr_t m_args[MAX_ARGS] = {};
    int m_count = 0;
    int32_t m_code = 0;
    int32_t m_result = 0;
    std::atomic<State> m_state{NOT_STARTED};
    VoCriticalSection m_lock;
    VoBinarySemaphore m_request{false};
    VoBinarySemaphore m_done{false};
};
