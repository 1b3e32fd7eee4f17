// Execution of commands on a session: language batches cut into
// statements and run on the storage engine, procedure calls, and options.
// Each statement kind and each built-in procedure is one entry of a table,
// so new commands are added as table rows.
#pragma once

#include "testserver/Session.h"
#include "testserver/SqlText.h"

#include <string>
#include <vector>

namespace ts {

// What a statement left for its completion token.
struct StmtOutcome {
    uint16_t status = 0;      // DONE_ERROR when it failed
    bool hasCount = false;
    int32_t count = 0;
    bool abortBatch = false;  // the rest of the batch is not run
    bool wroteCompletion = false;  // a procedure wrote its own DONEPROC
    std::vector<Param> outputs;    // output parameters sent after the return status
};

class ExecContext {
public:
    ExecContext(SessionState& s, TokenWriter& tw) : s(s), tw(tw) {}
    SessionState& s;
    TokenWriter& tw;

    uint16_t tranState() const;
    void message(const ServerMessage& m);
    void message(int32_t number, std::initializer_list<std::string> args);
    void done(uint8_t token, uint16_t status, int32_t count);
    // The reply can no longer reach the client (attention, dropped link).
    bool stopped() const;
    // Row format and rows with the row delay, row limit and drop faults
    // applied; answers the rows sent.
    int32_t resultSet(const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows);
    EncodeOptions encodeOptions() const;
    RewriteOptions rewriteOptions();
    // Storage-engine statement with its rows or count; maps engine errors.
    StmtOutcome runStorage(const std::string& sql, const std::vector<Param>& params, bool isQuery);
    // Opens the implicit transaction of chained mode.
    bool beginImplicit();
};

// Runs one language batch; `last` is set when it ends the reply.
void runLanguage(ExecContext& cx, const std::string& text, const std::vector<Param>& params, bool last);
// Runs a procedure called by name (RPC or "exec").
StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last);
// OPTIONCMD: command 1 sets an option.
void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last);

// Built-in procedures (Procedures.cpp). Answers false for an unknown name;
// otherwise writes the procedure's results and sets its return status.
bool runBuiltinProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome);

} // namespace ts
