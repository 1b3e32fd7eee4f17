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
    bool silent = false;           // no completion token of its own (declare, return)
    int returnStatus = 0;          // of a procedure call
};

// A local variable of a batch or a procedure ("declare @x int", a
// procedure's parameter, a parameter sent with a language command).
struct Variable {
    std::string name;  // with its '@'
    DeclaredType type;
    Cell value;
    bool output = false;  // a procedure parameter declared "output"
};

struct Frame {
    std::vector<Variable> vars;
    Variable* find(const std::string& name);
    Variable& add(const std::string& name, const DeclaredType& type);
};

// Where the rows of a query go when they are not sent to the client.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void format(const std::vector<WireColumn>& cols) = 0;
    // Answers false to stop the query.
    virtual bool row(const std::vector<Cell>& values) = 0;
};

// How a statement's completion is reported: DONE in a batch, DONEINPROC in
// a procedure body.
enum class Scope { Batch, Procedure };

class ExecContext {
public:
    ExecContext(SessionState& s, TokenWriter& tw) : s(s), tw(tw) {}
    SessionState& s;
    TokenWriter& tw;
    Frame* frame = nullptr;                    // variables in scope
    const std::vector<Param>* markers = nullptr;  // values of "?" markers
    Scope scope = Scope::Batch;
    int depth = 0;                             // procedure nesting
    bool returned = false;                     // "return" ran
    RowSink* defaultSink = nullptr;            // rows go here instead of to the client
    bool quiet = false;                        // no completion tokens (a cursor's query)
    int returnStatus = 0;

    uint16_t tranState() const;
    void message(const ServerMessage& m);
    void message(int32_t number, std::initializer_list<std::string> args);
    void done(uint8_t token, uint16_t status, int32_t count);
    // The reply can no longer reach the client (attention, dropped link).
    bool stopped() const;
    // An attention or the server's stop asks the running query to end.
    bool interrupted() const;
    // Row format and rows with the row delay, row limit and drop faults
    // applied; answers the rows sent.
    int32_t resultSet(const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows);
    EncodeOptions encodeOptions() const;
    RewriteOptions rewriteOptions();
    // Storage-engine statement with its rows or count; maps engine errors.
    // Rows stream to the client as they are stepped, or go to the sink.
    // Hints give the declared types of computed columns by position.
    StmtOutcome runStorage(const std::string& sql, const std::vector<Param>& params, bool isQuery,
                           RowSink* sink = nullptr, const std::vector<DeclaredType>* hints = nullptr);
    // Opens the implicit transaction of chained mode.
    bool beginImplicit();
};

// Runs one language batch; `last` is set when it ends the reply.
void runLanguage(ExecContext& cx, const std::string& text, const std::vector<Param>& params, bool last);
// Runs the statements of a text in the context's scope (a batch or a
// procedure body); answers false when the batch was aborted.
bool runStatements(ExecContext& cx, const std::string& text, bool last);
// User procedures (UserProcedures.cpp): "create procedure" and a call.
StmtOutcome createProcedure(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tokens);
StmtOutcome dropProcedure(ExecContext& cx, const std::string& name);
// Answers false when no such procedure is stored.
bool runUserProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args,
                      int& returnStatus, StmtOutcome& outcome);
// Converts a value to a declared type as the server would on assignment.
Cell coerceValue(const Cell& v, const DeclaredType& t);
// The declared type of a parameter sent with its wire format.
DeclaredType declaredTypeOfParam(const Param& p);
// The message of a storage failure (used by the cursor and dynamic code).
StmtOutcome storageError(ExecContext& cx, int rc, const std::string& msg);
// Cursor and dynamic commands of the request tokens (Cursors.cpp); each
// writes its answer and the completion token.
struct Command;
void runCursorCommand(ExecContext& cx, const Command& c, bool last);
void runDynamicCommand(ExecContext& cx, const Command& c, bool last);
// "... where current of c": the storage row of the cursor's current row.
bool currentOfCursor(ExecContext& cx, const std::string& cursor, const std::string& table, int64_t& rowid);
// The statements of the cursor language forms (Cursors.cpp).
StmtOutcome declareLanguageCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doOpenCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doFetchCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doCloseCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doDeallocateCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);

// Runs a procedure called by name (RPC or "exec").
StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last);
// OPTIONCMD: command 1 sets an option.
void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last);

// Built-in procedures (Procedures.cpp). Answers false for an unknown name;
// otherwise writes the procedure's results and sets its return status.
bool runBuiltinProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome);

} // namespace ts
