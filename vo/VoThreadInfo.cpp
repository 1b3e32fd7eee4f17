// Per-thread records: a process-wide list read without a lock and changed
// under the thread-list lock, with each thread's own record cached locally.
#include "vo/VoError.h"

#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

struct VoThreadRegistry {
    static std::mutex lock;
    static std::atomic<VoThreadInfo*> head;
    // Raised when the list is deleted, so cached records are not used again.
    static constexpr std::atomic<uint64_t>& generation = g_voThreadRecordsGeneration;

    static VoThreadInfo* find(uint32_t threadId);
    static VoThreadInfo* findOrGive(uint32_t threadId);
    static void give(VoThreadInfo* record, uint32_t threadId);
    static void release(VoThreadInfo* record, uint64_t generation);
};

std::mutex VoThreadRegistry::lock;
std::atomic<VoThreadInfo*> VoThreadRegistry::head{nullptr};
std::atomic<uint64_t> g_voThreadRecordsGeneration{1};
std::atomic<uint64_t> g_voThreadEpoch{1};

namespace {

// The calling thread's record, cached. It is trivially destructible on
// purpose: a thread_local with a destructor makes the C runtime keep the
// module loaded until that thread ends, so the library could never unload.
struct ThreadOwn {
    VoThreadInfo* record;
    uint64_t generation;
};
thread_local ThreadOwn t_own = {nullptr, 0};
thread_local uint32_t t_threadId = 0;

// Gives the calling thread's record back when the thread ends, so that a
// thread id the system hands out again starts with empty slots and the list
// stays as long as the number of live threads. The exit hook is a thread
// key, deleted when the list is, so nothing calls into an unloaded module.
std::mutex g_exitKeyLock;
pthread_key_t g_exitKey;
bool g_exitKeyMade = false;

void onThreadExit(void* value)
{
    auto* record = static_cast<VoThreadInfo*>(value);
    if (record != nullptr && t_own.record == record)
        VoThreadRegistry::release(record, t_own.generation);
    t_own.record = nullptr;
    // The thread's token may pass to the next thread made.
    g_voThreadEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void watchThreadExit(VoThreadInfo* record)
{
    std::lock_guard<std::mutex> hold(g_exitKeyLock);
    if (!g_exitKeyMade)
        g_exitKeyMade = pthread_key_create(&g_exitKey, onThreadExit) == 0;
    if (g_exitKeyMade)
        pthread_setspecific(g_exitKey, record);
}

void unwatchThreadExits()
{
    std::lock_guard<std::mutex> hold(g_exitKeyLock);
    if (g_exitKeyMade)
        pthread_key_delete(g_exitKey);
    g_exitKeyMade = false;
}

void adopt(VoThreadInfo* record)
{
    t_own.record = record;
    t_own.generation = VoThreadRegistry::generation.load(std::memory_order_acquire);
    watchThreadExit(record);
}

// The calling thread's record; made when create is set and it has none.
VoThreadInfo* ownRecord(bool create)
{
    if (t_own.record != nullptr &&
        t_own.generation == VoThreadRegistry::generation.load(std::memory_order_acquire))
        return t_own.record;
    uint32_t id = voCurrentThreadId();
    VoThreadInfo* record = create ? voGetThreadInfo(id) : VoThreadRegistry::find(id);
    if (record != nullptr)
        adopt(record);
    return record;
}

} // namespace

VoThreadInfo* VoThreadRegistry::find(uint32_t threadId)
{
    for (VoThreadInfo* r = head.load(std::memory_order_acquire); r != nullptr; r = r->next()) {
        if (!r->isFree() && r->threadId() == threadId)
            return r;
    }
    return nullptr;
}

void VoThreadRegistry::give(VoThreadInfo* record, uint32_t threadId)
{
    for (void*& slot : record->m_slots)
        slot = nullptr;
    record->m_threadId.store(threadId, std::memory_order_release);
    record->m_free.store(0, std::memory_order_release);
}

// Under the lock: a record for the id, reusing a free one before making one.
VoThreadInfo* VoThreadRegistry::findOrGive(uint32_t threadId)
{
    VoThreadInfo* last = nullptr;
    VoThreadInfo* freeRecord = nullptr;
    for (VoThreadInfo* r = head.load(std::memory_order_acquire); r != nullptr; r = r->next()) {
        if (!r->isFree() && r->threadId() == threadId)
            return r;
        if (freeRecord == nullptr && r->isFree())
            freeRecord = r;
        last = r;
    }
    if (freeRecord != nullptr) {
        give(freeRecord, threadId);
        return freeRecord;
    }
    auto* record = new VoThreadInfo(threadId);
    if (record == nullptr)
        return nullptr;
    if (last == nullptr)
        head.store(record, std::memory_order_release);
    else
        last->m_next.store(record, std::memory_order_release);
    return record;
}

void VoThreadRegistry::release(VoThreadInfo* record, uint64_t recordGeneration)
{
    std::lock_guard<std::mutex> hold(lock);
    if (recordGeneration != generation.load(std::memory_order_acquire))
        return;
    for (void*& slot : record->m_slots)
        slot = nullptr;
    record->m_free.store(1, std::memory_order_release);
}

uint32_t voCurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = static_cast<uint32_t>(gettid());
    return t_threadId;
}

VoThreadInfo* voGetThreadInfo(uint32_t threadId)
{
    VoThreadInfo* record = VoThreadRegistry::find(threadId);
    if (record == nullptr) {
        std::lock_guard<std::mutex> hold(VoThreadRegistry::lock);
        record = VoThreadRegistry::findOrGive(threadId);
    }
    if (record != nullptr && threadId == voCurrentThreadId() && t_own.record != record)
        adopt(record);
    return record;
}

void voThreadRecordsForked()
{
    g_voThreadEpoch.fetch_add(1, std::memory_order_acq_rel);
    // A thread of the parent may have held them at the fork.
    new (&VoThreadRegistry::lock) std::mutex();
    new (&g_exitKeyLock) std::mutex();
}

VoThreadInfo* voOwnThreadInfo()
{
    return ownRecord(true);
}

VoThreadInfo* voThreadListHead()
{
    return VoThreadRegistry::head.load(std::memory_order_acquire);
}

void voThreadListTerm()
{
    unwatchThreadExits();
    std::lock_guard<std::mutex> hold(VoThreadRegistry::lock);
    VoThreadInfo* r = VoThreadRegistry::head.exchange(nullptr, std::memory_order_acq_rel);
    VoThreadRegistry::generation.fetch_add(1, std::memory_order_acq_rel);
    g_voThreadEpoch.fetch_add(1, std::memory_order_acq_rel);
    while (r != nullptr) {
        VoThreadInfo* next = r->next();
        delete r;
        r = next;
    }
}

void* voGetThreadSlot(int index)
{
    if (index < 0 || index >= VO_THREAD_SLOTS)
        return nullptr;
    VoThreadInfo* record = ownRecord(false);
    return record != nullptr ? record->slot(index) : nullptr;
}

void** voGetThreadSlotAddress(int index)
{
    if (index < 0 || index >= VO_THREAD_SLOTS)
        return nullptr;
    VoThreadInfo* record = ownRecord(true);
    return record != nullptr ? record->slotAddress(index) : nullptr;
}

void voSetThreadSlot(int index, void* value)
{
    void** slot = voGetThreadSlotAddress(index);
    if (slot != nullptr)
        *slot = value;
}

// Current list of the calling thread, without making a record: posting out
// of memory must not allocate.
VoErrorList* VoErrorList::current()
{
    VoThreadInfo* record = ownRecord(false);
    return record != nullptr ? static_cast<VoErrorList*>(record->slot(0)) : nullptr;
}

VoStatus VoErrorList::pushCurrent()
{
    VoThreadInfo* record = ownRecord(true);
    if (record == nullptr)
        return VO_FAIL;
    return pushCurrentOf(record);
}

VoErrorList* VoErrorList::popCurrent()
{
    VoThreadInfo* record = ownRecord(false);
    if (record == nullptr)
        return nullptr;
    void** slot = record->slotAddress(0);
    auto* list = static_cast<VoErrorList*>(*slot);
    if (list == nullptr)
        return nullptr;
    *slot = list->m_previous;
    list->m_previous = nullptr;
    return list;
}

bool VoErrorList::popIfCurrent()
{
    return popIfCurrentOf(ownRecord(false));
}

void* VoErrorList::currentOwner()
{
    VoErrorList* list = current();
    return list != nullptr ? list->m_ownerWord : nullptr;
}
