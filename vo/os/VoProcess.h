// The process this code runs in, as fork() makes new ones: one count of the
// forks it came out of as a child, and the work a child does at once after
// the fork.
#pragma once

#include <cstdint>

#include <atomic>
#include <mutex>

// The forks this process came out of as a child (0 in the process that
// loaded the module): something made under another count was made by an
// ancestor. A load, no system call.
extern std::atomic<uint32_t> g_voProcessGeneration;
inline uint32_t voProcessGeneration()
{
    return g_voProcessGeneration.load(std::memory_order_relaxed);
}

// Runs the hook in the child of every later fork, after the count has moved
// on, before fork() returns there. Hooks run in the order they were added;
// at most 16. False when there is no room left.
bool voOnForkChild(void (*hook)());

// A process-wide lock made anew in the child of every later fork, before
// the hooks run (a thread of the parent may have held it at the fork, and
// that thread does not exist in the child). For statics that live as long
// as the module: at most 16. False when there is no room left. Written as
//   [[maybe_unused]] const bool g_renewed = voRenewInChild(g_lock);
bool voRenewInChild(std::mutex& lock);

// A process-wide section that fork() waits for: the forking thread enters
// it before the fork and leaves it after, in the parent; in the child it is
// free. For a section held around every call into a library whose own
// locks survive a fork held (the installer library's): no thread is inside
// such a call at the fork, so the child never meets one of those locks
// held by a thread it does not have. Only for sections held briefly and
// taken last (nothing is waited for while one is held). At most 16. False
// when there is no room left.
class VoCriticalSection;
bool voHoldAcrossFork(VoCriticalSection& section);
