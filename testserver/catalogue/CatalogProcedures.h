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

} // namespace ts
