// The server's locks as clients see them: table locks, shared for readers
// and exclusive for writers, held by a lock owner (a session, or a
// distributed transaction's branches) for a statement or to the end of its
// transaction. The store's own write lock is held for a statement only
// (Undo.h), so writers of different tables go on together.
#pragma once

#include <functional>
#include <string>

namespace ts {

enum class LockMode { Shared, Exclusive };
enum class LockResult { Granted, TimedOut, Deadlock, Interrupted };

// Takes the lock, waiting while another owner holds one that conflicts:
// at most waitMs (-1: for ever, 0: not at all), until stop() answers true,
// or not at all when the wait would close a cycle of owners waiting on
// each other (the requester is the deadlock's victim). Holding the lock
// already, or a stronger one, grants at once. A waiter wakes when locks
// are released or wakeLockWaiters is called, and asks stop() then.
LockResult acquireLock(int owner, const std::string& table, LockMode mode, long waitMs,
                       const std::function<bool()>& stop);
// Releases the owner's shared locks (a statement's reads ended), or all of
// its locks (its transaction ended).
void releaseSharedLocks(int owner);
// Keeps the owner's lock on the table past its statement, to the end of its
// transaction (a read with holdlock).
void keepLockToEnd(int owner, const std::string& table);
void releaseAllLocks(int owner);
// Wakes every waiter to ask its stop() again (an attention arrived, or the
// server is stopping).
void wakeLockWaiters();

} // namespace ts
