// The statement handlers of a language batch, one source file per family
// of statements (DmlCommands, DdlCommands, SetCommands,
// TransactionCommands, ProcedureCommands), and the helpers they share with
// the batch runner (Commands.cpp).
#pragma once

#include "testserver/sql/Commands.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ts {

// Commands.cpp: the syntax error (102) near a word, ending the batch.
StmtOutcome syntaxError(ExecContext& cx, const std::string& near);
// Runs SQL on the storage engine without results; the engine's message and
// code on failure.
bool execStorage(SessionState& s, const std::string& sql, std::string& error, int& rc);
// Maps an engine failure onto the server's message; fills the outcome.
StmtOutcome storageFailure(ExecContext& cx, int rc, const std::string& msg, bool atPrepare,
                           const std::string& lastWord);

// Releases a statement's locks when it ends.
struct StatementLocks {
    SessionState& s;
    ~StatementLocks() { endStatementLocks(s); }
};

// DmlCommands.cpp
// A DML statement rewritten for the storage engine from token `from`, with
// `prefix` before it, and run.
StmtOutcome rewriteAndRun(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                          const std::string& prefix, std::size_t from, bool isQuery);
StmtOutcome doQuery(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome variableError(ExecContext& cx, const std::string& bad);
StmtOutcome doSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doInsert(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params);
StmtOutcome doUpdate(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params);
StmtOutcome doDelete(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doTruncate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// Value of an expression (tokens [from, to)) of the statement, computed by
// the storage engine.
bool evaluate(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
              StmtOutcome& failure, bool condition = false);
// "select @a = expr, @b = expr [from ...]" (and "set @a = expr").
StmtOutcome selectIntoVariables(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// INSERT OR REPLACE / OR IGNORE refused as the server refuses them.
bool usesForeignSyntax(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);

// ViewWrites.cpp: writes through a view over one table. A view's
// definition is noted when it is made (with its check, 550, for a view
// "with check option"), and forgotten when it is dropped.
bool noteView(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);
void forgetView(ExecContext& cx, const std::string& view);
// The text of a CREATE VIEW for the storage engine (without "with check
// option").
std::string viewCreateText(const SqlStatement& st);
// An INSERT, UPDATE or DELETE whose target is such a view runs on the
// view's table (out holds its outcome); false for any other statement.
bool writeThroughView(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params, StmtOutcome& out);

// DdlCommands.cpp
StmtOutcome doCreate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doDrop(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// DDL a transaction may not hold (2762); true with the failure's outcome.
bool ddlRefusedInTran(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);

// SetCommands.cpp
StmtOutcome doUse(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doSet(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);

// TransactionCommands.cpp
StmtOutcome doBegin(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doCommit(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doRollback(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doSave(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);

// PermissionCommands.cpp
StmtOutcome doGrant(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doRevoke(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// True, with the statement's outcome (229), when the session's user may not
// read or write a table the prepared statement names.
bool permissionRefused(ExecContext& cx, sqlite3_stmt* st, StmtOutcome& failure);
// True, with the table's name, when the statement reads or writes a table
// of another database than the session's without naming that database.
bool otherDatabaseTable(ExecContext& cx, sqlite3_stmt* st, std::string& name);
// The same for running another user's procedure.
bool executeRefused(ExecContext& cx, const std::string& procedure, int owner, StmtOutcome& failure);

// ProcedureCommands.cpp
StmtOutcome doPrint(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doRaiserror(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doWaitfor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doDeclare(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doReturn(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// "exec name args" with the procedure's name at token nameAt.
StmtOutcome execProcedure(ExecContext& cx, const SqlStatement& st, std::size_t nameAt, bool last);

} // namespace ts
