// One fork handler for the whole module: it moves the process count on in
// the child and runs the hooks the layers above added.
#include "vo/os/VoProcess.h"
#include "vo/VoError.h"
#include "vo/os/VoThread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <pthread.h>

namespace {

constexpr int HOOK_MAX = 16;

std::atomic<void (*)()> g_hooks[HOOK_MAX] = {};
std::atomic<int> g_hookCount{0};
std::mutex g_hookLock;
std::atomic<std::mutex*> g_renewed[HOOK_MAX] = {};
std::atomic<int> g_renewedCount{0};
std::atomic<VoCriticalSection*> g_heldAcross[HOOK_MAX] = {};
std::atomic<int> g_heldAcrossCount{0};

// Before the fork, on the forking thread: the sections fork() waits for,
// in the order they were added.
void enteringFork()
{
    const int count = g_heldAcrossCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (VoCriticalSection* section = g_heldAcross[i].load(std::memory_order_acquire))
            section->enter();
}

// After the fork, in the parent: left again, last first (a section
// switched off was not entered, and leave() of it does nothing).
void leftFork()
{
    for (int i = g_heldAcrossCount.load(std::memory_order_acquire) - 1; i >= 0; --i)
        if (VoCriticalSection* section = g_heldAcross[i].load(std::memory_order_acquire))
            section->leave();
}

void enteredChildProcess()
{
    g_voProcessGeneration.fetch_add(1, std::memory_order_relaxed);
    // The parent's other threads are gone without ending: the records kept
    // for their tokens are looked up again.
    voThreadRecordsForked();
    // Another thread of the parent may have held it at the fork.
    new (&g_hookLock) std::mutex();
    // Held by the forking thread, whose token in the child is another.
    const int held = g_heldAcrossCount.load(std::memory_order_acquire);
    for (int i = 0; i < held; ++i)
        if (VoCriticalSection* section = g_heldAcross[i].load(std::memory_order_acquire))
            section->forgetHolder();
    const int locks = g_renewedCount.load(std::memory_order_acquire);
    for (int i = 0; i < locks; ++i)
        if (std::mutex* lock = g_renewed[i].load(std::memory_order_acquire))
            new (lock) std::mutex();
    const int count = g_hookCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (void (*hook)() = g_hooks[i].load(std::memory_order_acquire))
            hook();
}

// Appends to one of the lists above, under the hook lock: false when full.
template <typename T>
bool addEntry(std::atomic<T*> (&entries)[HOOK_MAX], std::atomic<int>& entryCount, T* entry)
{
    std::lock_guard<std::mutex> hold(g_hookLock);
    const int count = entryCount.load(std::memory_order_relaxed);
    if (count >= HOOK_MAX)
        return false;
    entries[count].store(entry, std::memory_order_release);
    entryCount.store(count + 1, std::memory_order_release);
    return true;
}

// Registered while the module loads, so that no fork goes uncounted.
struct ForkWatch {
    ForkWatch() { pthread_atfork(enteringFork, leftFork, enteredChildProcess); }
};
ForkWatch g_forkWatch;

} // namespace

std::atomic<uint32_t> g_voProcessGeneration{0};

bool voOnForkChild(void (*hook)())
{
    return hook != nullptr && addEntry(g_hooks, g_hookCount, hook);
}

bool voRenewInChild(std::mutex& lock)
{
    return addEntry(g_renewed, g_renewedCount, &lock);
}

bool voHoldAcrossFork(VoCriticalSection& section)
{
    return addEntry(g_heldAcross, g_heldAcrossCount, &section);
}
