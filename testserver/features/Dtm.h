// Distributed transactions of the test server (Dtm.cpp): the DTM
// procedures, sp_transactions and the "enable DTM" setting.
#pragma once

#include "testserver/protocol/Session.h"

#include <string>
#include <vector>

namespace ts {

struct StmtOutcome;
class ExecContext;

// A DTM procedure or sp_transactions: answers false for any other name.
bool runDtmProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args,
                     int& returnStatus, StmtOutcome& outcome);
// A session ends: the branch it is attached to is rolled back (it was
// never prepared); detached and prepared branches stay.
void dtmSessionEnded(SessionState& s);
// sp_testserver 'fault', 'dtm_cut_commit', N: the next commit request of
// any session loses its link before the commit runs (1) or after it has
// run (2); 0 clears it.
void dtmCutNextCommit(int how);
// The server stops: branches not committed are rolled back, so that a
// database kept in a file holds none of their work (it cannot recover
// them).
void dtmServerStopped(ServerState& server);
// sp_testserver 'fault', 'recover_row', TEXT: a row every xa_recover list
// adds (an empty text removes them).
void dtmAddRecoverRow(const std::string& text);
// The "enable DTM" row of sysconfigures.
bool ensureDtmSchema(sqlite3* db, std::string& error);

} // namespace ts
