// The lock table: per table its holders and their modes, per owner the
// tables it holds locks on, per waiting owner what it waits for; a wait
// that would close a cycle is refused.
//
// A shared lock of a table that no one holds or asks for exclusively is a
// count of the table's entry, taken and given back without the lock of
// the table's shard (every session's query takes one on the tables it
// reads, so that lock was the one all sessions met). Other locks are
// granted under the lock of the table's shard; an owner's locks are listed
// under the lock of its shard of owners. Waiting, and the search for a
// cycle of waits, happen under the one lock of the waits.
#include "testserver/storage/Locks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    bool used = true;  // false: a free slot, for the next holder
};

struct Shard;

// One table's locks. Entries stay for the server's life (one per table
// ever locked), so an owner keeps pointers to them.
struct Entry {
    Shard* shard = nullptr;
    // Shared locks taken while no one held or asked for the table
    // exclusively: only their count is here (the owners' lists name them).
    std::atomic<int> fastShared{0};
    // Set while someone holds the table exclusively or asks to (written
    // under shard->m): shared requests then go through the shard, and an
    // exclusive request sees every shared lock taken the fast way (the
    // flag is set before the count is read, the count raised before the
    // flag is read).
    std::atomic<bool> slowOnly{false};
    // Under shard->m: the exclusive requests being decided or waiting; the
    // other locks, each holder in a slot of its own that its owner knows,
    // so that taking and giving back a lock cost the same whatever the
    // number of holders; how many of them hold it exclusively.
    int exclusiveAsking = 0;
    std::vector<Holder> holders;
    std::vector<uint32_t> freeSlots;
    int exclusives = 0;
};

// A shared lock counted in its entry's fastShared (no slot).
constexpr uint32_t kFast = UINT32_MAX;

// A lock an owner holds: the table's entry, the holder's slot in it, and
// whether a shared lock is held to the transaction's end (holdlock).
struct Held {
    Entry* entry;
    uint32_t slot;
    bool kept = false;
};

struct Shard {
    std::mutex m;
    std::unordered_map<std::string, Entry> tables;
};

// The tables an owner holds locks on.
struct OwnerShard {
    std::mutex m;
    std::unordered_map<int, std::vector<Held>> held;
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
    // The shard is set once, when the entry is made: a thread that finds
    // the entry later reads it without the lock.
    auto [it, made] = s.tables.try_emplace(table);
    if (made) it->second.shard = &s;
    found.emplace(table, &it->second);
    return it->second;
}

OwnerShard& ownerShard(LockTable& t, int owner)
{
    return t.owners[static_cast<unsigned>(owner) % kShards];
}

// The owner's lock on the entry, or null (the owner's shard locked).
Held* heldBy(OwnerShard& os, int owner, const Entry& e)
{
    auto it = os.held.find(owner);
    if (it == os.held.end()) return nullptr;
    for (Held& k : it->second)
        if (k.entry == &e) return &k;
    return nullptr;
}

// Whether the owner holds a shared lock on the entry the fast way.
bool holdsFast(LockTable& t, int owner, const Entry& e)
{
    OwnerShard& os = ownerShard(t, owner);
    std::lock_guard<std::mutex> g(os.m);
    const Held* k = heldBy(os, owner, e);
    return k != nullptr && k->slot == kFast;
}

// The owners other than `owner` holding shared locks on the entry the fast
// way (every owners' shard is looked at: only a waiting request asks).
void fastHolders(LockTable& t, const Entry& e, int owner, std::vector<int>& out)
{
    for (OwnerShard& os : t.owners) {
        std::lock_guard<std::mutex> g(os.m);
        for (const auto& [o, mine] : os.held)
            if (o != owner)
                for (const Held& k : mine)
                    if (k.entry == &e && k.slot == kFast) out.push_back(o);
    }
}

bool conflicts(LockMode a, LockMode b) { return a == LockMode::Exclusive || b == LockMode::Exclusive; }

// The owners other than `owner` whose locks on the entry keep it from
// taking the mode (the entry's shard locked).
bool blocked(LockTable& t, const Entry& e, int owner, LockMode mode, std::vector<int>* out)
{
    if (mode == LockMode::Shared && e.exclusives == 0) return false;
    bool any = false;
    for (const Holder& h : e.holders)
        if (h.used && h.owner != owner && conflicts(h.mode, mode)) {
            any = true;
            if (out == nullptr) break;
            out->push_back(h.owner);
        }
    if (mode == LockMode::Exclusive && (out != nullptr || !any)) {
        const int fast = e.fastShared.load();
        if (fast > 0 && fast - (holdsFast(t, owner, e) ? 1 : 0) > 0) {
            any = true;
            if (out != nullptr) fastHolders(t, e, owner, *out);
        }
    }
    return any;
}

// Grants the lock when nothing blocks it (the entry's shard locked); true
// when granted.
bool grant(LockTable& t, Entry& e, int owner, LockMode mode)
{
    if (blocked(t, e, owner, mode, nullptr)) return false;
    OwnerShard& os = ownerShard(t, owner);
    std::lock_guard<std::mutex> g(os.m);
    Held* k = heldBy(os, owner, e);
    if (k != nullptr && (mode == LockMode::Shared || (k->slot != kFast && e.holders[k->slot].mode == mode)))
        return true;  // (held already, or a stronger one)
    uint32_t slot;
    if (e.freeSlots.empty()) {
        slot = static_cast<uint32_t>(e.holders.size());
        e.holders.push_back({owner, mode});
    } else {
        slot = e.freeSlots.back();
        e.freeSlots.pop_back();
        e.holders[slot] = {owner, mode};
    }
    if (mode == LockMode::Exclusive) e.exclusives++;
    if (k == nullptr) {
        os.held[owner].push_back({&e, slot});
        return true;
    }
    // A shared lock made exclusive.
    if (k->slot == kFast) e.fastShared--;
    else {
        e.holders[k->slot].used = false;
        e.freeSlots.push_back(k->slot);
    }
    k->slot = slot;
    return true;
}

// Whether the owner holds the lock already, or a stronger one.
bool holds(LockTable& t, const Entry& e, int owner, LockMode mode)
{
    OwnerShard& os = ownerShard(t, owner);
    std::lock_guard<std::mutex> g(os.m);
    const Held* k = heldBy(os, owner, e);
    if (k == nullptr) return false;
    return mode == LockMode::Shared || (k->slot != kFast && e.holders[k->slot].mode == LockMode::Exclusive);
}

// Whether waiting for `blocking` leads back to `owner` through owners
// that wait themselves (the waits' lock held).
bool closesCycle(LockTable& t, const Waits& w, int owner, const std::vector<int>& blocking)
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
            blocked(t, *it->second.entry, o, it->second.mode, &next);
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

// A shared lock the fast way: false when the table is held or asked for
// exclusively (the request goes through the shard then).
bool takeFast(LockTable& t, Entry& e, int owner)
{
    if (e.slowOnly.load()) return false;
    {
        OwnerShard& os = ownerShard(t, owner);
        std::lock_guard<std::mutex> g(os.m);
        if (heldBy(os, owner, e) != nullptr) return true;  // (held already, or a stronger one)
        e.fastShared++;
        if (!e.slowOnly.load()) {
            os.held[owner].push_back({&e, kFast});
            return true;
        }
        e.fastShared--;
    }
    // An exclusive request came meanwhile, and may have counted this one.
    released(t);
    return false;
}

// The entry's flag after its exclusive holders or requests changed (the
// shard locked).
void settle(Entry& e) { e.slowOnly.store(e.exclusives > 0 || e.exclusiveAsking > 0); }

// Releases the owner's locks: the shared ones only, or all.
void release(int owner, bool sharedOnly)
{
    LockTable& t = locks();
    OwnerShard& os = ownerShard(t, owner);
    // (Copied out, so that neither list gives up its room: a statement's
    // locks cost no allocation once the first statements ran.)
    thread_local std::vector<Held> entries;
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
    std::vector<Held> kept;
    bool any = false;
    for (const Held& k : entries) {
        Entry* e = k.entry;
        if (k.slot == kFast) {
            if (sharedOnly && k.kept) {
                kept.push_back(k);
                continue;
            }
            e->fastShared--;
            // (An exclusive request may wait for the count.)
            if (e->slowOnly.load()) any = true;
            continue;
        }
        std::lock_guard<std::mutex> g(e->shard->m);
        Holder& h = e->holders[k.slot];
        if (sharedOnly && (h.mode == LockMode::Exclusive || k.kept)) {
            kept.push_back(k);
            continue;
        }
        if (h.mode == LockMode::Exclusive) {
            e->exclusives--;
            settle(*e);
        }
        h.used = false;
        e->freeSlots.push_back(k.slot);
        any = true;
    }
    if (!kept.empty()) {
        std::lock_guard<std::mutex> g(os.m);
        std::vector<Held>& mine = os.held[owner];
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
    if (mode == LockMode::Shared && takeFast(t, e, owner)) return LockResult::Granted;
    // An exclusive request keeps shared ones from the fast way while it is
    // decided or waits.
    struct Asking {
        Entry& e;
        bool on;
        ~Asking()
        {
            if (!on) return;
            std::lock_guard<std::mutex> g(e.shard->m);
            e.exclusiveAsking--;
            settle(e);
        }
    } asking{e, mode == LockMode::Exclusive};
    {
        // (grant answers true for a lock held already, or a stronger one.)
        std::lock_guard<std::mutex> g(e.shard->m);
        if (asking.on) {
            e.exclusiveAsking++;
            e.slowOnly.store(true);
        }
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
            if (holds(t, e, owner, mode) || grant(t, e, owner, mode)) return LockResult::Granted;
            blocked(t, e, owner, mode, &blocking);
        }
        if (closesCycle(t, w, owner, blocking)) return LockResult::Deadlock;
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
    LockTable& t = locks();
    Entry& e = entryOf(t, table);
    OwnerShard& os = ownerShard(t, owner);
    std::lock_guard<std::mutex> g(os.m);
    if (Held* k = heldBy(os, owner, e)) k->kept = true;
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
