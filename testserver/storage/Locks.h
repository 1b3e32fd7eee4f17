// The server's locks as clients see them: table locks, shared for readers
// and exclusive for writers, held by a lock owner (a session, or a
// distributed transaction's branches) for a statement or to the end of its
// transaction. The storage engine has a single writer: its write lock is
// one more exclusive lock here (kStorageWriter), held from a transaction's
// first write to its end, so that a transaction waiting for it takes part
// in the deadlock search like one waiting for a table.
#pragma once

#include <functional>
#include <string>

namespace ts {

enum class LockMode { Shared, Exclusive };
enum class LockResult { Granted, TimedOut, Deadlock, Interrupted };

// The name of the storage engine's write lock among the tables.
extern const char* const kStorageWriter;

// Takes the lock, waiting while another owner holds one that conflicts:
// at most waitMs (-1: for ever, 0: not at all), until stop() answers true,
// or not at all when the wait would close a cycle of owners waiting on
// each other (the requester is the deadlock's victim). Holding the lock
// already, or a stronger one, grants at once.
LockResult acquireLock(int owner, const std::string& table, LockMode mode, long waitMs,
                       const std::function<bool()>& stop);
// Releases the owner's shared locks (a statement's reads ended), or all of
// its locks (its transaction ended).
void releaseSharedLocks(int owner);
void releaseAllLocks(int owner);
// Whether the owner holds an exclusive lock on the table.
bool holdsExclusive(int owner, const std::string& table);

} // namespace ts
