// The lock table: per table its holders and their modes, per waiting owner
// what it waits for; a wait that would close a cycle is refused.
#include "testserver/storage/Locks.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace ts {

namespace {

struct Wait {
    std::string table;
    LockMode mode;
};

struct LockTable {
    std::mutex m;
    std::condition_variable changed;
    std::map<std::string, std::map<int, LockMode>> held;  // table -> owner -> mode
    std::map<int, Wait> waiting;                          // owner -> what it waits for
};

LockTable& locks()
{
    static LockTable* t = new LockTable;
    return *t;
}

bool conflicts(LockMode a, LockMode b) { return a == LockMode::Exclusive || b == LockMode::Exclusive; }

// The owners other than `owner` whose locks on the table keep it from
// taking the mode.
std::vector<int> blockers(const LockTable& t, int owner, const std::string& table, LockMode mode)
{
    std::vector<int> out;
    auto it = t.held.find(table);
    if (it == t.held.end()) return out;
    for (const auto& [o, m] : it->second)
        if (o != owner && conflicts(m, mode)) out.push_back(o);
    return out;
}

// Whether waiting for `blocking` leads back to `owner` through owners
// that wait themselves.
bool closesCycle(const LockTable& t, int owner, const std::vector<int>& blocking)
{
    std::vector<int> todo = blocking;
    std::set<int> seen;
    while (!todo.empty()) {
        int o = todo.back();
        todo.pop_back();
        if (o == owner) return true;
        if (!seen.insert(o).second) continue;
        auto w = t.waiting.find(o);
        if (w == t.waiting.end()) continue;
        for (int b : blockers(t, o, w->second.table, w->second.mode)) todo.push_back(b);
    }
    return false;
}

} // namespace

LockResult acquireLock(int owner, const std::string& table, LockMode mode, long waitMs,
                       const std::function<bool()>& stop)
{
    LockTable& t = locks();
    std::unique_lock<std::mutex> g(t.m);
    // (No entry is made for the table until the lock is granted: a request
    // that fails leaves none behind.)
    if (auto h = t.held.find(table); h != t.held.end()) {
        auto mine = h->second.find(owner);
        if (mine != h->second.end() && (mine->second == LockMode::Exclusive || mode == LockMode::Shared))
            return LockResult::Granted;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    for (;;) {
        std::vector<int> blocking = blockers(t, owner, table, mode);
        if (blocking.empty()) {
            t.waiting.erase(owner);
            t.held[table][owner] = mode;
            return LockResult::Granted;
        }
        if (closesCycle(t, owner, blocking)) {
            t.waiting.erase(owner);
            return LockResult::Deadlock;
        }
        if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
            t.waiting.erase(owner);
            return LockResult::TimedOut;
        }
        if (stop && stop()) {
            t.waiting.erase(owner);
            return LockResult::Interrupted;
        }
        t.waiting[owner] = Wait{table, mode};
        // Woken by a release, by wakeLockWaiters, or at the deadline.
        if (waitMs < 0) t.changed.wait(g);
        else t.changed.wait_until(g, deadline);
    }
}

void releaseSharedLocks(int owner)
{
    LockTable& t = locks();
    std::lock_guard<std::mutex> g(t.m);
    bool any = false;
    for (auto it = t.held.begin(); it != t.held.end();) {
        auto o = it->second.find(owner);
        if (o != it->second.end() && o->second == LockMode::Shared) {
            it->second.erase(o);
            any = true;
        }
        it = it->second.empty() ? t.held.erase(it) : std::next(it);
    }
    // Only a waiter needs the news (a wake of no one still costs a call).
    if (any && !t.waiting.empty()) t.changed.notify_all();
}

void releaseAllLocks(int owner)
{
    LockTable& t = locks();
    std::lock_guard<std::mutex> g(t.m);
    bool any = false;
    for (auto it = t.held.begin(); it != t.held.end();) {
        any = it->second.erase(owner) != 0 || any;
        it = it->second.empty() ? t.held.erase(it) : std::next(it);
    }
    t.waiting.erase(owner);
    if (any && !t.waiting.empty()) t.changed.notify_all();
}

void wakeLockWaiters()
{
    LockTable& t = locks();
    // Under the table's mutex: a waiter asks stop() and starts waiting
    // without letting go of it, so the wake cannot fall between the two.
    std::lock_guard<std::mutex> g(t.m);
    t.changed.notify_all();
}

} // namespace ts
