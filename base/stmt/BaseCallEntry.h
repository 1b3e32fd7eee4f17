// The locks that connection and statement calls run under: the process-wide
// lock table of thread model 2, the handle lock of model 1 with its owner
// check, the per-thread record of what each running connection or
// descriptor call took, so that every exit releases exactly the lock its own
// entry took (a statement keeps that record itself), and the connection's
// summary of the states that send a statement call the whole way.
#pragma once

#include "vo/VoError.h"
#include "vo/VoObject.h"
#include "vo/os/VoThread.h"
#include "vo/os/VoProcess.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class BaseConnection;
class BaseStubConnection;

// Entries of the process-wide lock table; every environment uses entry 17.
constexpr uint32_t BASE_LOCK_TABLE_ENTRIES = 33;
// Owner thread id while no thread owns the handle lock.
constexpr uint32_t BASE_NO_OWNER_THREAD = 0xFEDCBA89u;

// Entry slot of the table; null for a slot outside it. The table lives as
// long as the process, so an entry can never vanish under a running call.
VoCriticalSection* baseLockTableEntry(uint32_t slot);

// The lock of thread model 1 on a connection handle. While the owner check is
// set, the owner thread passes it without entering (a failover reconnect
// drives the new connection from inside a call that holds the lock).
class BaseHandleLock : public VoObject {
public:
    BaseHandleLock() = default;

    // The calling thread passes: the owner check is set and names it.
    // Inline: every call asks, and the check is set only during a replay.
    bool ownerPasses() const
    {
        return m_ownerCheck.load(std::memory_order_acquire) != 0 &&
               m_ownerThread.load(std::memory_order_acquire) == voCurrentThreadId();
    }
    // An owner is recorded (a reconnect drives the handle).
    bool ownerRecorded() const { return m_ownerCheck.load(std::memory_order_acquire) != 0; }
    // Both mark the call states of every connection of the handle the lock
    // belongs to (BASE_CALL_OWNER), so that their statements' calls go the
    // whole way while an owner is recorded.
    void setOwner(uint32_t threadId);
    void clearOwner();
    uint32_t ownerThread() const { return m_ownerThread.load(std::memory_order_acquire); }
    // The handle the lock belongs to (its constructor says so).
    void belongsTo(BaseStubConnection* handle) { m_handle = handle; }

    VoCriticalSection section;

private:
    std::atomic<uint32_t> m_ownerCheck{0};
    std::atomic<uint32_t> m_ownerThread{BASE_NO_OWNER_THREAD};
    BaseStubConnection* m_handle = nullptr;
};

// The handle lock of a connection handle; null for none.
BaseHandleLock* baseHandleLockOf(BaseStubConnection* handle);

// The connection's own lock (distributed transactions). The transaction
// manager's requests take it on one thread and the thread that carries the
// request out releases it, so it is a binary semaphore rather than a lock
// owned by a thread; the taking thread may enter it again (a nested call on
// the same connection) and leaves those nested entries one by one.
class BaseConnectionLock : public VoObject {
public:
    BaseConnectionLock() = default;
    void enter();
    bool tryEnter();
    // By any thread: the holder's nested entries one at a time, any other
    // thread's leave releases the lock.
    void leave();
    bool held();

private:
    VoBinarySemaphore m_semaphore{true};
    std::mutex m_mutex;
    uint32_t m_holder = 0;
    uint32_t m_depth = 0;
};

// The calls in flight on a handle (a statement or a connection): every
// call's entry counts itself in before it waits for the lock of its thread
// model, and its exit counts itself out as the last thing it does, so that
// whoever frees the handle (SQLFreeHandle, SQLDisconnect) knows whether a
// call of another thread has entered it. Freeing closes the gate first,
// and only when no such call is in flight (else the free is refused, HY010).
// A call that comes while the gate is closed touches nothing but the gate
// and waits for the closer's decision: a close that is given up (the free
// or disconnect refused after all) opens the gate and the call goes on; a
// free that goes through answers it SQL_INVALID_HANDLE, and waits for
// those calls to pass back out before the memory goes. The closing
// thread's own calls still pass.
class BaseCallGate {
public:
    static constexpr uint32_t CLOSED = 1u << 31;

    BaseCallGate();
    BaseCallGate(const BaseCallGate&) = delete;
    BaseCallGate& operator=(const BaseCallGate&) = delete;

    // Counts a call in; false when another thread has closed the gate: the
    // call must not go on, and only counts itself out (BaseCallGatePass).
    bool enter()
    {
        const uint32_t old = m_word.fetch_add(1, std::memory_order_acq_rel);
        if ((old & CLOSED) != 0) [[unlikely]]
            return enterClosed();
        return true;
    }
    // Counts a call out: the last access of the call to its handle.
    void leave() { m_word.fetch_sub(1, std::memory_order_release); }
    // Counts a call in unless another thread has closed the gate, without
    // waiting for a reopen (for a caller that holds a lock the closer may
    // need): false, and nothing counted, when closed. The closing thread's
    // own calls still pass (a disconnect frees the statements it closed one
    // by one, and each looks at the others).
    bool enterUnlessClosed()
    {
        if ((m_word.fetch_add(1, std::memory_order_acq_rel) & CLOSED) == 0) [[likely]]
            return true;
        if (m_closer.load(std::memory_order_acquire) == voThreadToken())
            return true;
        leave();
        return false;
    }
    // Closes the gate when no calls but the caller's own `own` are in
    // flight; false, with the gate left open, otherwise. A handle made in
    // a parent process before a fork (the parent's calls never come back
    // out in the child) closes whatever its count.
    bool close(uint32_t own);
    // Opens a gate closed by the calling thread again (the free did not
    // go through).
    void reopen();
    // Waits until no calls but the caller's own `own` are in flight: the
    // calls refused since the close have passed back out.
    void drain(uint32_t own);
    // The gate is closed, by the calling thread.
    bool closedByCaller() const
    {
        return (m_word.load(std::memory_order_acquire) & CLOSED) != 0 &&
               m_closer.load(std::memory_order_acquire) == voThreadToken();
    }
    uint32_t inFlight() const { return m_word.load(std::memory_order_acquire) & ~CLOSED; }
    // The handle was made in this process, not in a parent before a fork.
    bool madeInThisProcess() const { return m_generation == voProcessGeneration(); }

private:
    bool enterClosed();

    std::atomic<uint32_t> m_word{0};
    std::atomic<uintptr_t> m_closer{0};
    // Set by the drain: the handle goes, and calls waiting at the closed
    // gate are refused.
    std::atomic<bool> m_final{false};
    // The process generation of the close: a gate a parent closed before a
    // fork stays closed in the child, whose calls do not wait for it.
    std::atomic<uint32_t> m_closeGeneration{0};
    // The process generation the handle was made in, and, for a handle
    // closed in a later one, the calls its parent left counted.
    uint32_t m_generation;
    uint32_t m_residue = 0;
};

// A call counted in on a gate for its whole span: the count of the call
// brackets (baseStatementCall, baseConnectionCall), of descriptor calls on
// their owner, and of SQLCancel from another thread, which takes no lock.
class BaseCallGatePass {
public:
    explicit BaseCallGatePass(BaseCallGate& gate) : m_gate(gate), m_passed(gate.enter()) {}
    ~BaseCallGatePass() { m_gate.leave(); }
    BaseCallGatePass(const BaseCallGatePass&) = delete;
    BaseCallGatePass& operator=(const BaseCallGatePass&) = delete;
    bool passed() const { return m_passed; }

private:
    BaseCallGate& m_gate;
    bool m_passed;
};

// The connection's states that a statement call's entry and exit must
// look at, one bit each, in one word kept by every writer of the fields
// they come from (BaseCallState): a word with no rare bit set lets a call
// take its short path. BASE_CALL_MODEL_SAFE is no rare state: it picks the
// statement's own lock (thread model 0) over the handle lock (model 1).
constexpr uint32_t BASE_CALL_MODEL_SAFE = 1u << 0;     // thread model 0
constexpr uint32_t BASE_CALL_MODEL_OTHER = 1u << 1;    // a thread model other than 0 and 1
constexpr uint32_t BASE_CALL_FAILOVER = 1u << 2;       // a failover mode is on
constexpr uint32_t BASE_CALL_DTC = 1u << 3;            // enlisted in a distributed transaction
constexpr uint32_t BASE_CALL_LOCKING_OFF = 1u << 4;    // APPLICATIONUSINGTHREADS=0
constexpr uint32_t BASE_CALL_OWNER = 1u << 5;          // the handle lock records an owner (a replay runs)
constexpr uint32_t BASE_CALL_NO_HANDLE = 1u << 6;      // no connection handle
// No rare state either: the statements of the connection share one session,
// so that under thread model 0 they take the handle lock too.
constexpr uint32_t BASE_CALL_SHARED_SESSION = 1u << 7;
constexpr uint32_t BASE_CALL_RARE = BASE_CALL_MODEL_OTHER | BASE_CALL_FAILOVER | BASE_CALL_DTC |
                                    BASE_CALL_LOCKING_OFF | BASE_CALL_OWNER | BASE_CALL_NO_HANDLE;

// The bits of the call states that a field's value stands for.
enum class BaseCallStateKind { failover, dtc, threadModel };

// A field of the connection that the call states summarise: read as the
// number it holds, and every assignment sets its bits of the word anew, so
// that the word cannot fall behind the field. Atomic, relaxed: a statement
// call reads the word while a call of another thread may change the field.
template <BaseCallStateKind Kind>
class BaseCallState {
public:
    BaseCallState(std::atomic<uint32_t>& states, uint32_t value) : m_states(states) { *this = value; }
    BaseCallState(const BaseCallState&) = delete;
    BaseCallState& operator=(const BaseCallState& other) { return *this = static_cast<uint32_t>(other); }
    operator uint32_t() const { return m_value.load(std::memory_order_relaxed); }
    BaseCallState& operator=(uint32_t value)
    {
        m_value.store(value, std::memory_order_relaxed);
        uint32_t mask = 0;
        uint32_t bits = 0;
        if constexpr (Kind == BaseCallStateKind::failover) {
            mask = BASE_CALL_FAILOVER;
            bits = value != 0 ? BASE_CALL_FAILOVER : 0u;
        } else if constexpr (Kind == BaseCallStateKind::dtc) {
            mask = BASE_CALL_DTC;
            bits = value != 0 ? BASE_CALL_DTC : 0u;
        } else {
            mask = BASE_CALL_MODEL_SAFE | BASE_CALL_MODEL_OTHER;
            bits = value == 0 ? BASE_CALL_MODEL_SAFE : value == 1 ? 0u : BASE_CALL_MODEL_OTHER;
        }
        uint32_t old = m_states.load(std::memory_order_relaxed);
        while (!m_states.compare_exchange_weak(old, (old & ~mask) | bits, std::memory_order_relaxed))
            ;
        return *this;
    }

private:
    std::atomic<uint32_t>& m_states;
    std::atomic<uint32_t> m_value{0};
};

// The connection's handle: read as the pointer it holds, and every
// assignment sets the bits of the call states it stands for anew (no handle;
// an owner recorded on the handle's lock), so that the word cannot fall
// behind the field. Defined with the handle (base/conn/BaseStubConnection.h).
class BaseCallHandle {
public:
    explicit BaseCallHandle(std::atomic<uint32_t>& states) : m_states(states) { *this = nullptr; }
    BaseCallHandle(const BaseCallHandle&) = delete;
    BaseCallHandle& operator=(const BaseCallHandle& other) { return *this = other.m_handle; }
    inline BaseCallHandle& operator=(BaseStubConnection* handle);
    operator BaseStubConnection*() const { return m_handle; }
    BaseStubConnection* operator->() const { return m_handle; }
    BaseStubConnection* get() const { return m_handle; }

private:
    std::atomic<uint32_t>& m_states;
    BaseStubConnection* m_handle = nullptr;
};

// Frames a thread keeps in place for its calls; deeper calls' frames are in
// a growing array and may move while a call nested in them runs.
constexpr uint32_t BASE_FIXED_CALL_FRAMES = 32;

struct BaseThreadFrames;

// What one running call took, innermost call last on each thread.
struct BaseCallFrame {
    const void* owner = nullptr;            // the connection or statement
    VoCriticalSection* modelLock = nullptr;  // entered by this call, or null
    VoThreadInfo* thread = nullptr;          // the calling thread's record, found once at the entry
    BaseThreadFrames* frames = nullptr;      // the calling thread's frames (their exit)
    BaseCallFrame* outer = nullptr;          // the owner's kept frame when this call entered
    uint32_t index = 0;                      // this frame's depth among them
    bool ownLockTaken = false;               // the connection's own lock
    bool listPushed = false;                 // the call's list made current

    // The frame stays where it is for as long as its call runs, so that its
    // owner may keep it for the exit.
    bool fixed() const { return index < BASE_FIXED_CALL_FRAMES; }
};

// Call frames of a thread: a fixed array for the usual depths, and a
// growing one beyond it, so that a deeply nested call still takes and gives
// back its lock like any other. One block of the thread's storage, so that a
// call's entry finds the frames and the thread's record with one look-up
// (every separate thread_local of a shared module costs a call into the
// dynamic linker). Trivially destructible on purpose (a thread_local with a
// destructor keeps the module loaded until the thread ends): the growing
// frames are freed as soon as the thread climbs back out of them.
struct BaseThreadFrames {
    BaseCallFrame frames[BASE_FIXED_CALL_FRAMES];
    uint32_t depth = 0;
    std::vector<BaseCallFrame>* deep = nullptr;
    // The thread's record, kept here so that an entry finds it with the
    // same look-up as the frames; valid while the records' generation is
    // the one it was found in.
    VoThreadInfo* record = nullptr;
    uint64_t recordGeneration = 0;
};
extern constinit thread_local BaseThreadFrames t_baseCallFrames;

// The diagnostic list of a call: cleared, told the function number and made
// the calling thread's current list, so that whatever is posted below the
// entry lands on it (baseBeginCallList); given back at the exit, sorted
// (baseEndCallList). The call's frame remembers whether it was made current.
template <typename List>
void baseBeginCallList(List& list, uint16_t functionNumber, BaseCallFrame* frame)
{
    const bool pushed = list.beginCallOn(functionNumber, frame != nullptr ? frame->thread : voOwnThreadInfo());
    if (frame != nullptr)
        frame->listPushed = pushed;
}

template <typename List>
void baseEndCallList(List& list, BaseCallFrame* frame)
{
    if (frame != nullptr && !frame->listPushed)
        return;
    if (frame != nullptr)
        list.popIfCurrentOf(frame->thread);
    else
        list.popIfCurrent();
    if (list.count() > 1)
        list.sort();
}

// Entry and exit of the lock part of a call, used by the connection bracket
// and the descriptor bracket alike:
//
//   VoCriticalSection* lock = connection->threadModelLock(nullptr);
//   BaseCallFrame* f = BaseCallLock::enter(this, lock);  // first step of the entry
//   ...
//   BaseCallFrame taken;
//   BaseCallLock::leave(this, &taken);     // the exit's unlock step
//
// The frame stays on the calling thread between the two; a step of the
// entry may note more in it through top().
class BaseCallLock {
public:
    // Enters lock (null: none) and records it for owner. Answers the frame
    // made, which is what top(owner) answers until a nested call enters (null
    // when none could be made), so that the entry need not look it up again.
    // Inline for the usual depths; the rest out of line.
    static BaseCallFrame* enter(const void* owner, VoCriticalSection* lock)
    {
        BaseThreadFrames* t = ownFrames();
        const uint32_t index = t->depth;
        if (index >= BASE_FIXED_CALL_FRAMES || t->record == nullptr ||
            t->recordGeneration != voThreadRecordsGeneration())
            return enterElsewhere(t, owner, lock);
        BaseCallFrame* frame = &t->frames[index];
        t->depth = index + 1;
        *frame = BaseCallFrame{};
        frame->owner = owner;
        frame->frames = t;
        frame->index = index;
        frame->thread = t->record;
        if (lock != nullptr && lock->enter())
            frame->modelLock = lock;
        return frame;
    }
    // The innermost frame of the calling thread when it belongs to owner.
    static BaseCallFrame* top(const void* owner);
    // The same, answered without a look-up of the thread's storage when
    // known (a fixed frame the owner kept from its entry, or null) still is
    // that frame: a fixed frame is always the one at its depth.
    static BaseCallFrame* topOf(BaseCallFrame* known, const void* owner)
    {
        if (known != nullptr && known->owner == owner && known->fixed() && known->frames->depth == known->index + 1)
            return known;
        return top(owner);
    }
    // Leaves the lock of owner's innermost frame and removes the frame; its
    // contents go to *taken. False, with nothing changed, when the innermost
    // frame is not owner's (an exit without its entry). found, when given,
    // is that frame as enter() or top() answered it, and no call nested in
    // this one may have run since (a nested call past the fixed frames can
    // move the growing ones): the exit then needs no look-up of the
    // thread's storage. Inline for a fixed frame found at the entry.
    static bool leave(const void* owner, BaseCallFrame* taken = nullptr, BaseCallFrame* found = nullptr)
    {
        if (taken == nullptr && found != nullptr && found->owner == owner && found->fixed() &&
            found->frames->depth == found->index + 1) {
            // The slot is made afresh by the next entry at its depth.
            found->frames->depth = found->index;
            VoCriticalSection* lock = found->modelLock;
            found->owner = nullptr;
            if (lock != nullptr)
                lock->leave();
            return true;
        }
        return leaveElsewhere(owner, taken, found);
    }
    // leave() of a fixed frame that topOf() answered for its owner during
    // this call's exit: the owner and the depth were checked there, so only
    // the frame's removal and its lock remain. Every call nested since then
    // has left its own frame (a nested call never leaves one below its own).
    static void leaveChecked(BaseCallFrame* found)
    {
        found->frames->depth = found->index;
        VoCriticalSection* lock = found->modelLock;
        found->owner = nullptr;
        if (lock != nullptr)
            lock->leave();
    }
    // Frames of the calling thread (tests).
    static uint32_t depth();

private:
    // The calling thread's frames. The address is held as an opaque value,
    // so that the compiler keeps it rather than looking the thread's
    // storage up again after each call it makes.
    static BaseThreadFrames* ownFrames()
    {
        BaseThreadFrames* t = &t_baseCallFrames;
        asm("" : "+r"(t));
        return t;
    }
    // The entry past the fixed frames, or with the thread's record to find.
    static BaseCallFrame* enterElsewhere(BaseThreadFrames* t, const void* owner, VoCriticalSection* lock);
    // The exit of any other frame.
    static bool leaveElsewhere(const void* owner, BaseCallFrame* taken, BaseCallFrame* found);
};

class BaseStatement;

// Points of a statement call where a test holds the calling thread, so that
// a cancel from another thread meets the call exactly there. No program but
// a test sets the hook; a point costs a load and a test of it.
enum BaseCallPoint : int {
    // The call waits for the lock of its thread model, which another call
    // holds.
    BASE_POINT_LOCK_WAIT = 1,
    // A disconnect has closed the statement's gate to look at it, and may
    // still open it again (another statement's call is under way).
    BASE_POINT_GATE_CHECK = 2,
    // The driver's own points number on from here.
    BASE_POINT_DRIVER = 16,
};
using BaseCallPointHook = void (*)(BaseStatement* statement, int point);
void baseSetCallPointHook(BaseCallPointHook hook);
extern std::atomic<BaseCallPointHook> g_baseCallPointHook;
inline void baseAtCallPoint(BaseStatement* statement, int point)
{
    if (BaseCallPointHook hook = g_baseCallPointHook.load(std::memory_order_relaxed); hook != nullptr) [[unlikely]]
        hook(statement, point);
}
