// The locks of the thread models, the record of the locks each running call
// took, and the entry and exit that bracket every connection call.
#include "base/stmt/BaseCallEntry.h"
#include "base/baseconn.h"
#include "base/conn/BaseConnectionCall.h"
#include "base/diag/BaseError.h"
#include "vo/VoError.h"

#include <exception>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <chrono>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Lock table. Built on first use and kept to the end of the process: an entry
// that a call holds can never be destroyed under it, and no environment can
// fail for want of it.
VoCriticalSection* lockTableEntry(uint32_t slot)
{
    alignas(VoCriticalSection) static unsigned char storage[BASE_LOCK_TABLE_ENTRIES][sizeof(VoCriticalSection)];
    struct Table {
        VoCriticalSection* entries[BASE_LOCK_TABLE_ENTRIES];
        Table()
        {
            for (uint32_t i = 0; i < BASE_LOCK_TABLE_ENTRIES; ++i)
                entries[i] = new (storage[i]) VoCriticalSection;
        }
    };
    static Table table;
    return table.entries[slot];
}

// ---------------------------------------------------------------------------
// Call frames of the calling thread (BaseThreadFrames).
constexpr uint32_t kMaxFrames = BASE_FIXED_CALL_FRAMES;

// A frame beyond the fixed ones; grows the deep frames on demand (null when
// out of memory). Out of line: the usual depths never come here.
[[gnu::noinline]] BaseCallFrame* deepFrameAt(BaseThreadFrames& t, uint32_t index)
{
    if (t.deep == nullptr)
        t.deep = new (std::nothrow) std::vector<BaseCallFrame>();
    if (t.deep == nullptr)
        return nullptr;
    std::size_t i = index - kMaxFrames;
    if (t.deep->size() <= i) {
        try {
            t.deep->resize(i + 1);
        } catch (...) {
            return nullptr;
        }
    }
    return &(*t.deep)[i];
}

// The frame at a depth (null when out of memory).
inline BaseCallFrame* frameAt(BaseThreadFrames& t, uint32_t index)
{
    return index < kMaxFrames ? &t.frames[index] : deepFrameAt(t, index);
}

} // namespace

constinit thread_local BaseThreadFrames t_baseCallFrames{};

VoCriticalSection* baseLockTableEntry(uint32_t slot)
{
    return slot < BASE_LOCK_TABLE_ENTRIES ? lockTableEntry(slot) : nullptr;
}

// ---------------------------------------------------------------------------
// Calls in flight (BaseCallGate).

BaseCallGate::BaseCallGate() : m_generation(voProcessGeneration()) {}

// A call that meets a closed gate stays counted while it waits for the
// closer: the gate opened again lets it go on, the drain refuses it, and
// its exit counts it out without touching the handle otherwise. A closer
// only closes a gate no other thread's call has entered, and decides
// without waiting for any call, so the wait ends.
bool BaseCallGate::enterClosed()
{
    if (m_closer.load(std::memory_order_acquire) == voThreadToken())
        return true;
    for (uint32_t turn = 0; (m_word.load(std::memory_order_acquire) & CLOSED) != 0; ++turn) {
        if (m_final.load(std::memory_order_acquire) ||
            m_closeGeneration.load(std::memory_order_acquire) != voProcessGeneration())
            return false;
        if (turn < 64)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

bool BaseCallGate::close(uint32_t own)
{
    m_closer.store(voThreadToken(), std::memory_order_release);
    m_closeGeneration.store(voProcessGeneration(), std::memory_order_release);
    if (m_generation != voProcessGeneration()) {
        const uint32_t old = m_word.fetch_or(CLOSED, std::memory_order_acq_rel) & ~CLOSED;
        m_residue = old > own ? old - own : 0;
        return true;
    }
    uint32_t expected = own;
    if (m_word.compare_exchange_strong(expected, own | CLOSED, std::memory_order_acq_rel))
        return true;
    m_closer.store(0, std::memory_order_release);
    return false;
}

void BaseCallGate::reopen()
{
    m_word.fetch_and(~CLOSED, std::memory_order_acq_rel);
    m_closer.store(0, std::memory_order_release);
}

void BaseCallGate::drain(uint32_t own)
{
    // A refused call's exit follows its entry at once, without any lock:
    // the wait is a few turns at most.
    m_final.store(true, std::memory_order_release);
    while (inFlight() > own + m_residue)
        sched_yield();
}

// The owner bit of the call states of every connection of a handle.
static void markOwner(BaseStubConnection* handle, bool recorded)
{
    if (handle == nullptr)
        return;
    for (BaseConnection* c = handle->firstConnection; c != nullptr; c = c->nextInHandle) {
        if (recorded)
            c->callStates.fetch_or(BASE_CALL_OWNER, std::memory_order_relaxed);
        else
            c->callStates.fetch_and(~BASE_CALL_OWNER, std::memory_order_relaxed);
    }
}

void BaseHandleLock::setOwner(uint32_t threadId)
{
    m_ownerThread.store(threadId, std::memory_order_release);
    m_ownerCheck.store(1, std::memory_order_release);
    markOwner(m_handle, true);
}

void BaseHandleLock::clearOwner()
{
    m_ownerCheck.store(0, std::memory_order_release);
    m_ownerThread.store(BASE_NO_OWNER_THREAD, std::memory_order_release);
    markOwner(m_handle, false);
}

BaseHandleLock* baseHandleLockOf(BaseStubConnection* handle)
{
    return handle != nullptr ? &handle->handleLock : nullptr;
}

void BaseConnectionLock::enter()
{
    uint32_t me = voCurrentThreadId();
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_depth != 0 && m_holder == me) {
            ++m_depth;
            return;
        }
    }
    m_semaphore.acquire();
    std::lock_guard<std::mutex> hold(m_mutex);
    m_holder = me;
    m_depth = 1;
}

bool BaseConnectionLock::tryEnter()
{
    uint32_t me = voCurrentThreadId();
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth != 0 && m_holder == me) {
        ++m_depth;
        return true;
    }
    if (!m_semaphore.tryAcquire())
        return false;
    m_holder = me;
    m_depth = 1;
    return true;
}

void BaseConnectionLock::leave()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0)
        return;
    if (m_holder == voCurrentThreadId() && m_depth > 1) {
        --m_depth;
        return;
    }
    m_depth = 0;
    m_holder = 0;
    m_semaphore.release();
}

bool BaseConnectionLock::held()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_depth != 0;
}

// Every nesting depth gets a frame and its lock. Only when the growing
// frames cannot grow (out of memory, posted) is a call left without one; its
// exit then finds no frame of its own and releases nothing.
BaseCallFrame* BaseCallLock::enterElsewhere(BaseThreadFrames* t, const void* owner, VoCriticalSection* lock)
{
    const uint32_t index = t->depth;
    BaseCallFrame* frame = frameAt(*t, index);
    if (frame == nullptr) {
        voPostOutOfMemory();
        return nullptr;
    }
    t->depth = index + 1;
    *frame = BaseCallFrame{};
    frame->owner = owner;
    frame->frames = t;
    frame->index = index;
    const uint64_t generation = voThreadRecordsGeneration();
    if (t->record == nullptr || t->recordGeneration != generation) {
        t->record = voOwnThreadInfo();
        t->recordGeneration = generation;
    }
    frame->thread = t->record;
    if (lock != nullptr && lock->enter())
        frame->modelLock = lock;
    return frame;
}

BaseCallFrame* BaseCallLock::top(const void* owner)
{
    BaseThreadFrames& t = *ownFrames();
    if (t.depth == 0)
        return nullptr;
    BaseCallFrame* frame = frameAt(t, t.depth - 1);
    return frame != nullptr && frame->owner == owner ? frame : nullptr;
}

bool BaseCallLock::leaveElsewhere(const void* owner, BaseCallFrame* taken, BaseCallFrame* found)
{
    if (taken != nullptr)
        *taken = BaseCallFrame{};
    BaseThreadFrames& t = found != nullptr ? *found->frames : *ownFrames();
    BaseCallFrame* slot = t.depth != 0 ? frameAt(t, t.depth - 1) : nullptr;
    if (slot == nullptr || slot->owner != owner)
        return false;
    --t.depth;
    // The slot is made afresh by the next entry at its depth.
    VoCriticalSection* lock = slot->modelLock;
    if (taken != nullptr)
        *taken = *slot;
    slot->owner = nullptr;
    if (t.depth == kMaxFrames) {
        delete t.deep;
        t.deep = nullptr;
    }
    if (lock != nullptr)
        lock->leave();
    return true;
}

uint32_t BaseCallLock::depth()
{
    return t_baseCallFrames.depth;
}

// ---------------------------------------------------------------------------
// Thread models on a connection.

VoCriticalSection* BaseConnection::threadModelLock(VoCriticalSection* statementLock)
{
    if (m_lockingOff)
        return nullptr;
    switch (threadModel) {
    case BASE_THREAD_SAFE: {
        // A statement call takes the statement's own lock; a connection or
        // descriptor call takes the handle lock, which guards the handle's
        // diagnostics and the connection's lists shared by all threads.
        if (statementLock != nullptr)
            return statementLock;
        BaseHandleLock* lock = baseHandleLockOf(handle);
        if (lock == nullptr || lock->ownerPasses())
            return nullptr;
        return &lock->section;
    }
    case BASE_THREAD_PER_DRIVER:
        return env != nullptr ? baseLockTableEntry(env->lockTableSlot) : nullptr;
    default: {
        BaseHandleLock* lock = baseHandleLockOf(handle);
        if (lock == nullptr || lock->ownerPasses())
            return nullptr;
        return &lock->section;
    }
    }
}

bool BaseConnection::enterHandleLock()
{
    if (m_lockingOff)
        return false;
    BaseHandleLock* lock = baseHandleLockOf(handle);
    if (lock == nullptr || lock->ownerPasses())
        return false;
    return lock->section.enter();
}

void BaseConnection::leaveHandleLock(bool entered)
{
    BaseHandleLock* lock = baseHandleLockOf(handle);
    if (entered && lock != nullptr)
        lock->section.leave();
}

void BaseConnection::setThreadModel(uint32_t model)
{
    if (model <= static_cast<uint32_t>(BASE_THREAD_PER_DRIVER))
        threadModel = model;
}

// Runs inside the connect call that read the setting. The lock that call's
// entry took is still released by its exit: the call frame remembers it. No
// lock object is switched off: the handle lock and the table entry may serve
// other connections, which still rely on them.
void BaseConnection::switchLockingOff()
{
    m_lockingOff = true;
    callStates.fetch_or(BASE_CALL_LOCKING_OFF, std::memory_order_relaxed);
}

void BaseConnection::failoverCheck(SQLRETURN result)
{
    baseFailoverCheck(this, result);
}

VoStatus BaseConnection::lockConnection()
{
    if ((flags2 & BASE_CONN2_LOCK_WHILE_ENLISTED) != 0)
        connectionLock.enter();
    return VO_OK;
}

VoStatus BaseConnection::unlockConnection()
{
    if ((flags2 & BASE_CONN2_LOCK_WHILE_ENLISTED) != 0)
        connectionLock.leave();
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The connection bracket.

// The call is counted on the connection's gate by baseConnectionCall, for
// its whole span, before the lock is waited for.
VoStatus BaseConnection::enterConnectionCall(uint16_t functionNumber)
{
    BaseCallFrame* frame = BaseCallLock::enter(this, threadModelLock(nullptr));
    auto& list = diagnostics();
    baseBeginCallList(list, functionNumber, frame);
    list.setConnection(this);
    if (onEnterCall() != VO_OK)
        return VO_FAIL;
    if (dtcState == BASE_DTC_ENLISTED || dtcState == BASE_DTC_XA) {
        if (frame != nullptr)
            frame->ownLockTaken = true;
        return lockConnection();
    }
    return VO_OK;
}

SQLRETURN BaseConnection::leaveConnectionCall(SQLRETURN result)
{
    auto& list = diagnostics();
    BaseCallFrame* frame = BaseCallLock::top(this);
    if (result == SQL_SUCCESS && list.hasOnlyWarnings())
        result = SQL_SUCCESS_WITH_INFO;
    if (result == SQL_ERROR && list.hasErrorIndex(27))
        sessionLost = 1;
    if (failoverMode != 0)
        failoverCheck(result);
    baseEndCallList(list, frame);
    BaseCallFrame taken;
    BaseCallLock::leave(this, &taken);
    if (onLeaveCall() != VO_OK)
        result = SQL_ERROR;
    if (taken.ownLockTaken && unlockConnection() != VO_OK)
        result = SQL_ERROR;
    // Only a statement call asks the export to call again.
    if (result == BASE_RETRY)
        result = SQL_ERROR;
    return result;
}

SQLRETURN baseCallThrew()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
    } catch (...) {
        basePostError(BASE_ERR_GENERAL, 0);
    }
    return SQL_ERROR;
}

std::atomic<BaseCallPointHook> g_baseCallPointHook{nullptr};

void baseSetCallPointHook(BaseCallPointHook hook)
{
    g_baseCallPointHook.store(hook);
}
