// Transactions over a store whose statements commit at once. The store has
// a single writer; holding it from a transaction's first write to its end
// would make writers of different tables wait for each other, which the
// server's writers do not. So each statement commits in the store when it
// ends, and while a transaction is open on a storage connection every row
// its statements insert, update or delete is noted (through the storage
// engine's pre-update hook) with what it held before. A rollback puts the
// rows back, last change first. The transaction's exclusive table locks
// keep every other writer off those tables until it ends, so the rollback
// finds the rows as the transaction left them; readers at isolation 0,
// which take no locks, see the uncommitted rows as the server's do.
#pragma once

#include <sqlite3.h>
#include <string>

namespace ts {

struct SessionState;

// Starts noting the connection's changes (a transaction begins). Noting
// already, it goes on.
void beginUndo(sqlite3* db);
// A savepoint: a later rollbackUndoTo(name) puts back what was written
// after it. Without an open transaction, nothing.
void markUndo(sqlite3* db, const std::string& name);
// Whether the connection's changes are being noted.
bool undoActive(sqlite3* db);
// Drops the last savepoint of that name (what was written after it stays
// noted, for the transaction's rollback).
void dropUndoMark(sqlite3* db, const std::string& name);
// The name the outermost transaction was begun with, and whether the
// open transaction has that name.
void nameUndo(sqlite3* db, const std::string& name);
bool undoNamed(sqlite3* db, const std::string& name);
// A table the transaction created (a temporary table): dropped again by
// the transaction's rollback.
void noteCreatedTable(sqlite3* db, const std::string& table);
// Puts back what was written since the last savepoint of that name; the
// savepoint stays, later ones go. False (with the reason) when the
// transaction has no savepoint of that name.
// The session's busy handler is the connection's again afterwards.
bool rollbackUndoTo(SessionState& s, sqlite3* db, const std::string& name, std::string& error);
// Puts back everything the transaction wrote and stops noting. False when
// a change could not be put back (the reason in error; the others are).
bool rollbackUndo(SessionState& s, sqlite3* db, std::string& error);
// Forgets what was noted (the transaction committed, or the connection is
// new at an address a closed one had). A new storage connection is passed
// here before its first statement: its pre-update hook is registered, idle,
// so that every statement it prepares tells the hook of each row it changes.
void forgetUndo(sqlite3* db);
// Told after each whole rollback by rollbackUndo, with the session that ran
// it: a distributed transaction learns that its session's rollback (a lock
// wait that ran out, a deadlock) put back its work.
using UndoRollbackObserver = void (*)(SessionState& s, sqlite3* db);
void setUndoRollbackObserver(UndoRollbackObserver observer);

// The session's busy handler on the connection (Storage.cpp): a writer
// waits for the store as long as the session's lock wait allows.
void bindBusyWait(sqlite3* db, SessionState& s);

} // namespace ts
