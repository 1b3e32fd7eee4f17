// The lock table: per table its holders and their modes, per owner the
// tables it holds locks on, per waiting owner what it waits for; a wait
// that would close a cycle is refused.
//
// A lock that is free or shared is granted under the lock of its table's
// shard alone, and an owner's locks are released under the lock of its
// shard of owners and those of its tables: no lock of the whole table is
// taken for a query that need not wait. Waiting, and the search for a
// cycle of waits, happen under the one lock of the waits.
#include "testserver/storage/Locks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ts {

namespace {

constexpr std::size_t kShards = 32;

struct Holder {
    int owner;
    LockMode mode;
    bool kept = false;  // a shared lock held to the transaction's end (holdlock)
};

struct Shard;

// One table's locks. Entries stay for the server's life (one per table
// ever locked), so an owner keeps pointers to them.
struct Entry {
    Shard* shard = nullptr;
    std::vector<Holder> holders;  // under shard->m
    // How many of the holders hold it exclusively: a shared lock beside
    // shared ones is granted without a look at each (under shard->m).
    int exclusives = 0;
};

struct Shard {
    std::mutex m;
    std::unordered_map<std::string, Entry> tables;
};

// The tables an owner holds locks on (its modes are in the entries).
struct OwnerShard {
    std::mutex m;
    std::unordered_map<int, std::vector<Entry*>> held;
};

struct Wait {
    Entry* entry;
    LockMode mode;
};

struct Waits {
    std::mutex m;
    std::condition_variable changed;
    std::map<int, Wait> waiting;  // owner -> what it waits for
    // Owners in the slow path of acquireLock: a release wakes waiters only
    // when there are some.
    std::atomic<int> count{0};
};

struct LockTable {
    Shard shards[kShards];
    OwnerShard owners[kShards];
    Waits waits;
};

LockTable& locks()
{
    static LockTable* t = new LockTable;
    return *t;
}

Entry& entryOf(LockTable& t, const std::string& table)
{
    // Entries stay for the server's life: each session's thread keeps the
    // ones it found, and finds them again without the shard's lock (which
    // every session's statement on the table took once more for it).
    thread_local std::unordered_map<std::string, Entry*> found;
    if (auto kept = found.find(table); kept != found.end()) return *kept->second;
    Shard& s = t.shards[std::hash<std::string>{}(table) % kShards];
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.tables.find(table);
    if (it == s.tables.end()) {
        it = s.tables.emplace(table, Entry()).first;
        it->second.shard = &s;
    }
    found.emplace(table, &it->second);
    return it->second;
}

OwnerShard& ownerShard(LockTable& t, int owner)
{
    return t.owners[static_cast<unsigned>(owner) % kShards];
}

bool conflicts(LockMode a, LockMode b) { return a == LockMode::Exclusive || b == LockMode::Exclusive; }

// The owners other than `owner` whose locks on the entry keep it from
// taking the mode (the entry's shard locked).
bool blocked(const Entry& e, int owner, LockMode mode, std::vector<int>* out)
{
    if (mode == LockMode::Shared && e.exclusives == 0) return false;
    bool any = false;
    for (const Holder& h : e.holders)
        if (h.owner != owner && conflicts(h.mode, mode)) {
            any = true;
            if (out == nullptr) break;
            out->push_back(h.owner);
        }
    return any;
}

// Grants the lock when nothing blocks it (the entry's shard locked); true
// when granted.
bool grant(LockTable& t, Entry& e, int owner, LockMode mode)
{
    if (blocked(e, owner, mode, nullptr)) return false;
    for (Holder& h : e.holders)
        if (h.owner == owner) {
            if (mode == LockMode::Exclusive && h.mode == LockMode::Shared) {
                h.mode = mode;  // a shared lock made exclusive
                e.exclusives++;
            }
            return true;  // (held already, or a stronger one)
        }
    e.holders.push_back({owner, mode, false});
    if (mode == LockMode::Exclusive) e.exclusives++;
    OwnerShard& os = ownerShard(t, owner);
    std::lock_guard<std::mutex> g(os.m);
    os.held[owner].push_back(&e);
    return true;
}

// Whether the owner holds the lock already, or a stronger one.
bool holds(const Entry& e, int owner, LockMode mode)
{
    for (const Holder& h : e.holders)
        if (h.owner == owner) return h.mode == LockMode::Exclusive || mode == LockMode::Shared;
    return false;
}

// Whether waiting for `blocking` leads back to `owner` through owners
// that wait themselves (the waits' lock held).
bool closesCycle(const Waits& w, int owner, const std::vector<int>& blocking)
{
    std::vector<int> todo = blocking;
    std::set<int> seen;
    std::vector<int> next;
    while (!todo.empty()) {
        int o = todo.back();
        todo.pop_back();
        if (o == owner) return true;
        if (!seen.insert(o).second) continue;
        auto it = w.waiting.find(o);
        if (it == w.waiting.end()) continue;
        next.clear();
        {
            std::lock_guard<std::mutex> g(it->second.entry->shard->m);
            blocked(*it->second.entry, o, it->second.mode, &next);
        }
        todo.insert(todo.end(), next.begin(), next.end());
    }
    return false;
}

// Wakes the waiters, if any, after a release.
void released(LockTable& t)
{
    if (t.waits.count.load() == 0) return;
    std::lock_guard<std::mutex> g(t.waits.m);
    t.waits.changed.notify_all();
}

// Releases the owner's locks: the shared ones only, or all.
void release(int owner, bool sharedOnly)
{
    LockTable& t = locks();
    OwnerShard& os = ownerShard(t, owner);
    // (Copied out, so that neither list gives up its room: a statement's
    // locks cost no allocation once the first statements ran.)
    thread_local std::vector<Entry*> entries;
    entries.clear();
    {
        std::lock_guard<std::mutex> g(os.m);
        auto it = os.held.find(owner);
        if (it == os.held.end() || it->second.empty()) return;
        entries.assign(it->second.begin(), it->second.end());
        it->second.clear();
        // Owners that hold nothing go now and then, so that the owners of a
        // long run do not pile up (most owners hold nothing between
        // statements; their entries are reused meanwhile).
        if (os.held.size() > 256)
            for (auto o = os.held.begin(); o != os.held.end();)
                o = o->second.empty() && o->first != owner ? os.held.erase(o) : std::next(o);
    }
    std::vector<Entry*> kept;
    bool any = false;
    for (Entry* e : entries) {
        std::lock_guard<std::mutex> g(e->shard->m);
        for (auto h = e->holders.begin(); h != e->holders.end(); ++h) {
            if (h->owner != owner) continue;
            if (sharedOnly && (h->mode == LockMode::Exclusive || h->kept)) {
                kept.push_back(e);
            } else {
                if (h->mode == LockMode::Exclusive) e->exclusives--;
                e->holders.erase(h);
                any = true;
            }
            break;
        }
    }
    if (!kept.empty()) {
        std::lock_guard<std::mutex> g(os.m);
        std::vector<Entry*>& mine = os.held[owner];
        mine.insert(mine.end(), kept.begin(), kept.end());
    }
    if (any) released(t);
}

} // namespace

LockResult acquireLock(int owner, const std::string& table, LockMode mode, long waitMs,
                       const std::function<bool()>& stop)
{
    LockTable& t = locks();
    Entry& e = entryOf(t, table);
    {
        // (grant answers true for a lock held already, or a stronger one.)
        std::lock_guard<std::mutex> g(e.shard->m);
        if (grant(t, e, owner, mode)) return LockResult::Granted;
    }
    // It must wait (or fail): under the waits' lock, which a release takes
    // to wake the waiters once it changed the table's holders.
    Waits& w = t.waits;
    std::unique_lock<std::mutex> g(w.m);
    w.count++;
    struct Leave {
        Waits& w;
        int owner;
        ~Leave()
        {
            w.waiting.erase(owner);
            w.count--;
        }
    } leave{w, owner};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    std::vector<int> blocking;
    for (;;) {
        blocking.clear();
        {
            std::lock_guard<std::mutex> s(e.shard->m);
            if (holds(e, owner, mode) || grant(t, e, owner, mode)) return LockResult::Granted;
            blocked(e, owner, mode, &blocking);
        }
        if (closesCycle(w, owner, blocking)) return LockResult::Deadlock;
        if (waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return LockResult::TimedOut;
        if (stop && stop()) return LockResult::Interrupted;
        w.waiting[owner] = Wait{&e, mode};
        // Woken by a release, by wakeLockWaiters, or at the deadline.
        if (waitMs < 0) w.changed.wait(g);
        else w.changed.wait_until(g, deadline);
    }
}

void releaseSharedLocks(int owner) { release(owner, true); }

void keepLockToEnd(int owner, const std::string& table)
{
    Entry& e = entryOf(locks(), table);
    std::lock_guard<std::mutex> g(e.shard->m);
    for (Holder& h : e.holders)
        if (h.owner == owner) h.kept = true;
}

void releaseAllLocks(int owner)
{
    release(owner, false);
    LockTable& t = locks();
    if (t.waits.count.load() == 0) return;
    std::lock_guard<std::mutex> g(t.waits.m);
    t.waits.waiting.erase(owner);
}

void wakeLockWaiters()
{
    LockTable& t = locks();
    // Under the waits' lock: a waiter asks stop() and starts waiting
    // without letting go of it, so the wake cannot fall between the two.
    std::lock_guard<std::mutex> g(t.waits.m);
    t.waits.changed.notify_all();
}

} // namespace ts
