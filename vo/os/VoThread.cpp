// Concurrency primitives: process-wide locks, semaphores, threads, worker.
#include "vo/os/VoThread.h"

#include <chrono>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Built on first use and kept to the end of the process, so code that runs
// while the module unloads can still take them.
VoCriticalSection& staticLock(int which)
{
    alignas(VoCriticalSection) static unsigned char storage[7][sizeof(VoCriticalSection)];
    static VoCriticalSection* locks[7] = {
        new (storage[0]) VoCriticalSection, new (storage[1]) VoCriticalSection,
        new (storage[2]) VoCriticalSection, new (storage[3]) VoCriticalSection,
        new (storage[4]) VoCriticalSection, new (storage[5]) VoCriticalSection,
        new (storage[6]) VoCriticalSection};
    return *locks[which];
}

} // namespace

VoCriticalSection& voProfileLock() { return staticLock(0); }
VoCriticalSection& voLibraryRegistryLock() { return staticLock(1); }
VoCriticalSection& voThreadRecordsLock() { return staticLock(2); }
VoCriticalSection& voTlsLibraryLock() { return staticLock(3); }
VoCriticalSection& voGssApiLock() { return staticLock(4); }
VoCriticalSection& voInstallerLock() { return staticLock(5); }
VoCriticalSection& voProfileSnapshotLock() { return staticLock(6); }

namespace {
// A connect's profile reads change the snapshot of the installer's files
// under its lock (an answer inserted, the held answers dropped): a fork
// while another thread was inside left the snapshot half changed, and the
// child, taking the lock over, freed again what that thread had freed.
// fork() waits for it, before the installer's lock: a read holds the
// snapshot's lock while it calls into the installer. (Added first, so that
// the fork enters the two in the order every read takes them.)
[[maybe_unused]] const bool g_snapshotHeldAcrossFork = voHoldAcrossFork(voProfileSnapshotLock());
// The installer library's profile calls take a lock of its own, which a
// fork while another thread is inside one leaves held in the child for
// ever (the child's first profile read, in its first connect, would wait
// for it): fork() waits for the driver's calls into it.
[[maybe_unused]] const bool g_installerHeldAcrossFork = voHoldAcrossFork(voInstallerLock());
} // namespace

void VoCriticalSection::lockContended(uintptr_t me)
{
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    for (uint32_t spins = 0;;) {
        uintptr_t seen = m_holder.load(std::memory_order_seq_cst);
        // A token of another generation is a thread of an ancestor that
        // held the section at a fork: the section is taken over as free.
        if (seen == 0 || (seen >> 48) != (me >> 48)) {
            if (m_holder.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            continue;
        }
        // A short spin first: a holder of a statement call leaves within
        // microseconds.
        if (spins < 64) {
            ++spins;
            sched_yield();
            continue;
        }
        m_holder.wait(seen, std::memory_order_seq_cst);
    }
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
    m_depth = 1;
}

void VoCriticalSection::wakeWaiters()
{
    m_holder.notify_all();
}

bool VoCriticalSection::tryEnter()
{
    if (m_noLock.load(std::memory_order_acquire))
        return true;
    const uintptr_t me = callerToken();
    uintptr_t seen = 0;
    if (m_holder.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        m_depth = 1;
        return true;
    }
    if (seen != me)
        return false;
    ++m_depth;
    return true;
}

void voDisableGlobalLocks()
{
    voThreadRecordsLock().setNoLock(true);
}

void VoBinarySemaphore::acquire()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    m_cond.wait(hold, [this] { return m_available; });
    m_available = false;
}

bool VoBinarySemaphore::tryAcquire()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_available)
        return false;
    m_available = false;
    return true;
}

bool VoBinarySemaphore::available()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_available;
}

bool VoBinarySemaphore::tryAcquireFor(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    if (!m_cond.wait_for(hold, std::chrono::milliseconds(milliseconds),
                         [this] { return m_available; }))
        return false;
    m_available = false;
    return true;
}

void VoBinarySemaphore::release()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_available = true;
    }
    m_cond.notify_one();
}

VoThread::~VoThread()
{
    kill();
}

int VoThread::start(VoThreadProc proc, void* argument)
{
    if (m_running)
        return 1;
    m_exitRequest.store(false, std::memory_order_release);
    try {
        m_thread = std::thread([this, proc, argument] {
            m_threadId.store(static_cast<uint64_t>(syscall(SYS_gettid)));
            proc(argument);
        });
    } catch (...) {
        return 1;
    }
    m_running = true;
    return 0;
}

int VoThread::join()
{
    if (!m_running)
        return 0;
    if (m_thread.get_id() == std::this_thread::get_id())
        return 1;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    m_exitRequest.store(false, std::memory_order_release);
    m_threadId.store(0);
    return 0;
}

int VoThread::kill()
{
    if (!m_running)
        return 0;
    requestExit();
    return join();
}

VoThreadHandle const VO_THREAD_FAILED = reinterpret_cast<VoThreadHandle>(static_cast<intptr_t>(-1));

VoThreadHandle utlThreadCreate(void (*proc)(void*), void* argument, VoThreadHandle* out)
{
    VoThreadHandle handle = VO_THREAD_FAILED;
    try {
        handle = new std::thread(proc, argument);
    } catch (...) {
        handle = VO_THREAD_FAILED;
    }
    if (out != nullptr)
        *out = handle;
    return handle;
}

int utlThreadFailed(VoThreadHandle handle)
{
    return handle == VO_THREAD_FAILED || handle == nullptr ? 1 : 0;
}

void utlThreadJoin(VoThreadHandle handle)
{
    if (utlThreadFailed(handle))
        return;
    if (handle->joinable())
        handle->join();
    delete handle;
}

void bosSleep(uint16_t milliseconds)
{
    if (milliseconds != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

VoWorker::~VoWorker()
{
    shutdown();
}

int VoWorker::start()
{
    if (m_state == FAILED)
        return 1;
    if (m_state == RUNNING || m_state == STOP_ASKED) {
        m_state = RUNNING;
        return 0;
    }
    if (VoThread::start(&VoWorker::loop, this) != 0) {
        m_state = FAILED;
        return 1;
    }
    m_state = RUNNING;
    return 0;
}

uint32_t VoWorker::loop(void* self)
{
    auto* worker = static_cast<VoWorker*>(self);
    for (;;) {
        worker->m_request.acquire();
        if (worker->exitRequested())
            return 0;
        worker->m_result = worker->handleRequest(worker->m_code, worker->m_count, worker->m_args);
        worker->m_done.release();
    }
}

int32_t VoWorker::call(int32_t code, int count, const uintptr_t* args)
{
    if (count > MAX_ARGS || count < 0 || !running())
        return -1;
    VoLockGuard hold(m_lock);
    for (int i = 0; i < count; ++i)
        m_args[i] = args[i];
    m_count = count;
    m_result = 0;
    m_code = code;
    m_request.release();
    m_done.acquire();
    return m_result;
}

void VoWorker::stop()
{
    VoLockGuard hold(m_lock);
    if (m_state == RUNNING || m_state == STOP_ASKED)
        m_state = STOP_ASKED;
}

void VoWorker::shutdown()
{
    if (!running())
        return;
    requestExit();
    m_request.release();
    join();
}
