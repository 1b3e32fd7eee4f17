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
    alignas(VoCriticalSection) static unsigned char storage[6][sizeof(VoCriticalSection)];
    static VoCriticalSection* locks[6] = {
        new (storage[0]) VoCriticalSection, new (storage[1]) VoCriticalSection,
        new (storage[2]) VoCriticalSection, new (storage[3]) VoCriticalSection,
        new (storage[4]) VoCriticalSection, new (storage[5]) VoCriticalSection};
    return *locks[which];
}

} // namespace

VoCriticalSection& voProfileLock() { return staticLock(0); }
VoCriticalSection& voLibraryRegistryLock() { return staticLock(1); }
VoCriticalSection& voThreadRecordsLock() { return staticLock(2); }
VoCriticalSection& voTlsLibraryLock() { return staticLock(3); }
VoCriticalSection& voGssApiLock() { return staticLock(4); }
VoCriticalSection& voInstallerLock() { return staticLock(5); }

namespace {

// Taken by a thread that makes an orphaned section anew, so that two
// threads of a child never both make the same one; made anew itself in
// every child (it may have been held at the fork).
std::mutex g_renewLock;
[[maybe_unused]] const bool g_renewLockRenewed = voRenewInChild(g_renewLock);

} // namespace

void VoCriticalSection::lockContended()
{
    const uint32_t generation = voProcessGeneration();
    if (generation == 0) {
        m_section.lock();
        return;
    }
    const uintptr_t stamp = static_cast<uintptr_t>(generation & 0xFFFFu);
    // A holder of this process has its token in place a few instructions
    // after it took the section (and clears it a few before it lets go):
    // a section held with no token for seconds was taken by a thread of
    // the parent that stopped in between at the fork. The bound is time,
    // not a count of yields: a thread of this process preempted between
    // the two steps on a loaded machine must never be taken for one of the
    // parent's, which would let two threads into the section; waiting long
    // for a section that is really orphaned only delays the child once.
    uintptr_t holder = m_holder.load(std::memory_order_acquire);
    if (holder == 0) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (uint32_t i = 1; holder == 0; ++i) {
            if (m_section.try_lock())
                return;
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= giveUp)
                break;
            if (i < 4096)
                sched_yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            holder = m_holder.load(std::memory_order_acquire);
        }
    }
    if (holder != 0 && (holder >> 48) == stamp) {
        m_section.lock();
        return;
    }
    std::lock_guard<std::mutex> renewing(g_renewLock);
    if (m_section.try_lock())
        return;
    holder = m_holder.load(std::memory_order_acquire);
    if (holder != 0 && (holder >> 48) == stamp) {
        m_section.lock();
        return;
    }
    // Held by a thread of an ancestor process: made anew and taken before
    // the renewal lock goes, so that a second waiter sees it held here.
    new (&m_section) std::recursive_mutex();
    m_depth = 0;
    m_section.lock();
    m_holder.store(callerToken(), std::memory_order_release);
}

bool VoCriticalSection::tryEnter()
{
    if (m_noLock.load(std::memory_order_acquire))
        return true;
    // The recursive mutex's try_lock succeeds for its holder too.
    if (!m_section.try_lock())
        return false;
    if (m_depth++ == 0)
        m_holder.store(callerToken(), std::memory_order_relaxed);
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
