// The server's catalog procedures (sp_tables, sp_columns, sp_pkeys, ...),
// answered from the side catalogue and the storage engine's own list of
// tables and views.
#pragma once

#include "testserver/sql/Commands.h"

#include <string>
#include <vector>

namespace ts {

// Answers false for a name that is not a catalog procedure; otherwise writes
// the procedure's result set and sets its return status.
bool runCatalogProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome);

// The procedures that change or report on the database rather than
// describe it (SystemProcedures.cpp): sp_rename, sp_addtype, sp_droptype,
// sp_bindefault, sp_bindrule and their unbinding, sp_who, sp_spaceused and
// sp_datatype_info. False for any other name.
bool runSystemProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                        int& returnStatus, StmtOutcome& outcome);

// Defaults and rules (DefaultsAndRules.cpp): create default|rule name as
// ..., drop default|rule name, and sp_bindefault, sp_bindrule,
// sp_unbindefault and sp_unbindrule (false for any other name).
StmtOutcome createDefaultOrRule(ExecContext& cx, const SqlStatement& st);
StmtOutcome dropDefaultOrRule(ExecContext& cx, const SqlStatement& st);
bool runBindingProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus);
// The default or rule (kind "D" or "R") bound to a column, by name; empty
// when none is. A user type's are kept under an empty table name.
std::string boundObjectName(ExecContext& cx, const std::string& storage, const std::string& column, const char* kind);
// After CREATE TABLE ran: the defaults and rules bound to the user types of
// its columns are bound to those columns.
struct CreateTablePlan;
bool applyTypeBindings(ExecContext& cx, const CreateTablePlan& plan, std::string& error);
// The statements that rename a default or rule, with the checks of the
// columns a rule is bound to.
void renameDefaultOrRule(ExecContext& cx, const std::string& from, const std::string& to,
                         std::vector<std::string>& sqls);
// The statements that make the checks of the rules bound to a table's
// columns again after a rename: of the table (column empty) or of one
// column; run after the rename itself.
void rebindRules(ExecContext& cx, const std::string& storage, const std::string& newStorage,
                 const std::string& column, const std::string& newColumn, std::vector<std::string>& sqls);

// An object of sysobjects by name ("t", "owner.t", "db.owner.t"): its
// storage name, kind (U, V, P, S, D, R) and owner. Without an owner, the
// user's own object or else the database owner's.
bool findObject(ExecContext& cx, const std::string& name, std::string& storage, std::string& kind,
                std::string& owner);

} // namespace ts
