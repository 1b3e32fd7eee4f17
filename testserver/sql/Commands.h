// Execution of commands on a session: language batches cut into
// statements and run on the storage engine, procedure calls, and options.
// Each statement kind and each built-in procedure is one entry of a table,
// so new commands are added as table rows.
#pragma once

#include "testserver/protocol/Session.h"
#include "testserver/sql/SqlText.h"
#include "testserver/storage/Locks.h"

#include <string>
#include <unordered_map>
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
    // Where the variable of a name (compared case-blind) stands, or npos.
    // Variables appended to vars directly are indexed by the next call.
    std::size_t position(std::string_view name);
    // Indexes vars[indexed] on: the first variable of a name wins.
    void indexNew();
    // Room in the index for n variables, made before they come (vars
    // itself is not moved).
    void reserve(std::size_t n);
    // Positions in vars by case-blind name, open addressed (a position + 1;
    // 0 is a free slot): a batch of parameter sets brings thousands of
    // parameters, each looked up by every statement, and none costs an
    // allocation or a lower-case copy of its name.
    std::vector<uint32_t> slots;
    std::size_t indexed = 0;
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

struct QueryPlan;
struct KnownColumns;
struct LiftedLiterals;

// Marks the start and the end of a statement on this thread: the columns
// Catalogue::lookup finds while one statement runs are read from the
// storage once (the typing of a query asks for a table's columns for every
// column it meets) (Catalogue.cpp).
void catalogueStatementBoundary();

class ExecContext {
public:
    // The session's value options are put in force on the thread that
    // runs the request.
    ExecContext(SessionState& s, TokenWriter& tw) : s(s), tw(tw) { setValueOptions(s.opt.values); }
    SessionState& s;
    TokenWriter& tw;
    Frame* frame = nullptr;                    // variables in scope
    const std::vector<Param>* markers = nullptr;  // values of "?" markers
    std::size_t markerBase = 0;                // markers of the batch's earlier statements
    Scope scope = Scope::Batch;
    int depth = 0;                             // procedure nesting
    bool holdLock = false;                     // the statement reads with holdlock
    int chainOwner = 0;                        // uid of the running procedure's owner (0: none)
    bool returned = false;                     // "return" ran
    RowSink* defaultSink = nullptr;            // rows go here instead of to the client
    // The batch's compilation before it runs: storage statements are only
    // prepared (nothing is stepped or sent) and messages are kept in
    // compiled, not sent.
    bool compileOnly = false;
    std::vector<ServerMessage> compiled;
    // A dynamic prepare's description of its text: the batch is compiled
    // whole and only its first statement (a SELECT, under format only)
    // runs; nothing after it runs, says anything or waits.
    bool firstStatementOnly = false;
    // The language batch being run and its statement now running (as cut
    // from the batch): a message tells the line of the batch it came from.
    const std::string* batchText = nullptr;
    const SqlStatement* batchStatement = nullptr;
    // The line of the batch at offset (from 1).
    uint16_t lineAt(std::size_t offset);
    // "select ..., identity(p) ... into t": the position of the identity
    // item in the select list and its precision (-1: none).
    int intoIdentity = -1;
    int intoIdentityPrecision = 0;
    bool quiet = false;                        // no completion tokens (a cursor's query)
    int returnStatus = 0;
    // Tables on the side of an outer join that may have no matching row:
    // their columns are nullable in the query's row format.
    const std::vector<std::string>* outerJoined = nullptr;
    // The query's column types are the hints given to runStorage (a
    // UNION: the type that holds every branch), not its first branch's
    // columns.
    bool hintsFirst = false;
    // The statement being run: its column names are looked up in the
    // tables it names.
    const SqlStatement* statement = nullptr;
    // The batch may leave its translation for the next run of its text
    // (QueryPlans.h): a top-level language batch without parameters.
    bool planWanted = false;
    const std::string* planKey = nullptr;  // the key a plan is kept by (null: the batch's text)
    // The batch's literals a translation of its shape may share (null: none).
    const LiftedLiterals* planShape = nullptr;
    // The plan being made for statement planFor: the SELECT's rewrite
    // fills it as it hands its storage text over.
    QueryPlan* planning = nullptr;
    const SqlStatement* planFor = nullptr;
    // The row format of the next storage query, described once for a plan
    // and kept there (runStorage fills it at the plan's first run).
    KnownColumns* known = nullptr;
    void setStatement(const SqlStatement* st)
    {
        catalogueStatementBoundary();
        statement = st;
        namedFor_ = nullptr;
    }
    // The storage names of every table a statement's words could name,
    // sorted; made once per statement (the column lookups of
    // operandTypeOf ask for them for every catalogued column they meet).
    const std::vector<std::string>& namedTables(const SqlStatement& st);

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
    // Steps a bound storage statement without result columns and counts
    // its rows; on a failure (failed set) the statement is finished and
    // the outcome is the failure's.
    StmtOutcome stepCommand(sqlite3_stmt* st, bool isQuery, bool& failed);
    // Finishes a statement whose step failed with code; the failure's
    // message is posted and its outcome answered.
    StmtOutcome storageStepFailure(sqlite3_stmt* st, int code);
    // Opens the implicit transaction of chained mode.
    bool beginImplicit();
    // A trigger's statements: only those that sent a result end with
    // their completion (a select's rows with their DONEINPROC and count).
    void resultsOnly()
    {
        quiet = false;
        resultsOnly_ = true;
        formatsSeen_ = tw.formats();
    }

private:
    std::vector<std::size_t> newlines_;  // offsets of the batch's line ends, made at the first message
    bool newlinesMade_ = false;
    bool resultsOnly_ = false;
    uint64_t formatsSeen_ = 0;  // row formats written before the statement
    const SqlStatement* namedFor_ = nullptr;
    std::vector<std::string> named_;
};

// A statement's failure: the server's message number sent with its
// arguments, the statement done with an error.
StmtOutcome statementFailed(ExecContext& cx, int32_t number, std::initializer_list<std::string> args);

// Families of declared types: character data, and numbers (integers, bit,
// floats, exact numerics and money).
bool isCharFamily(Family f);
bool isNumberFamily(Family f);
// The declared type of a variable or a column name of a statement (the
// type of every catalogued column of that name when they share a family).
// A column counts only the tables statement st names, when one of them has it.
bool operandTypeOf(ExecContext& cx, Frame* frame, const SqlToken& t, DeclaredType& out,
                   const SqlStatement* st = nullptr);

// Binds a value to a storage statement's parameter.
void bindParam(sqlite3_stmt* st, int idx, const Cell& v);

// A run of INSERT statements that differ only in the names of their
// variables (the statement copies of a parameter-array batch), handled
// once for the run (RepeatedInserts.cpp): the first runs as any statement
// does and becomes the model; each later copy binds its own variables, by
// position, to the storage statement prepared for the model, with no
// rewrite, name check or statement lookup of its own.
class RepeatedInsert {
public:
    explicit RepeatedInsert(SessionState& s) : s_(s) {}
    ~RepeatedInsert() { drop(); }
    RepeatedInsert(const RepeatedInsert&) = delete;
    RepeatedInsert& operator=(const RepeatedInsert&) = delete;
    // Runs st when it is a copy of the model; false leaves it to the
    // statement's own path.
    bool run(ExecContext& cx, const SqlStatement& st, StmtOutcome& out);
    // After st ran its own path with outcome o: st becomes the model when
    // it can serve as one; any other statement ends the run.
    void learn(ExecContext& cx, const SqlStatement& st, const StmtOutcome& o);
    void drop();

private:
    bool sameShape(const SqlStatement& st) const;
    SessionState& s_;
    const SqlStatement* model_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    uint64_t epoch_ = 0;
    std::vector<std::size_t> varTokens_;   // the model's variable tokens
    std::vector<Family> families_;         // their variables' type families
    std::vector<std::size_t> paramVar_;    // per storage parameter: its variable
    std::vector<std::size_t> lastAt_;      // frame positions of the last copy's variables
    std::vector<std::size_t> at_;          // those of the copy being run
};

// The control statements of a batch or procedure body (ControlFlow.cpp):
// IF, ELSE, WHILE, BREAK, CONTINUE, BEGIN/END blocks and GOTO a label
// ("name:") choose which statement runs next.
class ControlFlow {
public:
    explicit ControlFlow(const std::vector<SqlStatement>& stmts);
    bool valid() const { return ok_; }
    // Posts why the statements are refused (a syntax error near a word, a
    // label declared twice, a GOTO to no label).
    void report(ExecContext& cx) const;
    bool isControl(std::size_t i) const { return kinds_[i] != Kind::Plain; }
    // Runs control statement i and sets the next; false when its condition
    // failed (failure holds the outcome, its message is posted).
    bool step(ExecContext& cx, std::size_t i, std::size_t& next, StmtOutcome& failure);
    // The statement after plain statement i.
    std::size_t after(std::size_t i);

private:
    enum class Kind { Plain, If, Else, While, Break, Continue, Begin, End, Label, Goto };
    void fail(std::size_t at);
    void refuse(int32_t number, const std::string& name);
    std::size_t unitEnd(std::size_t k) const;  // the statement after the unit starting at k
    const std::vector<SqlStatement>& stmts_;
    std::vector<Kind> kinds_;
    std::vector<std::size_t> match_;  // BEGIN <-> END
    std::vector<std::pair<std::size_t, std::size_t>> loops_;  // running loops: condition, end of body
    std::unordered_map<std::string, std::size_t> labels_;  // a label's name: its statement
    bool ok_ = true;
    int32_t refusal_ = 0;  // the message of a refusal other than a syntax error
    std::string bad_;
};
// The value of an expression (tokens [from, to) of a statement), as a
// condition of IF or WHILE reads it.
bool evaluateCondition(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
                       StmtOutcome& failure);

// A SELECT with compute clauses (Compute.cpp): answers false when it has
// none; otherwise runs it, rows and compute rows, and fills the outcome.
bool runComputeSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params, StmtOutcome& out);
// A SELECT without compute clauses, its rows to the context's sink when set.
StmtOutcome runPlainSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);

// An UPDATE in the storage engine's terms (UpdateForms.cpp): SET columns
// named with the updated table lose the table's name, and a FROM clause
// drops the entry that names the updated table again (the whole clause
// when it names nothing else). False when the statement needs neither.
bool normalizedUpdate(const SqlStatement& st, SqlStatement& out);
// A SELECT whose list names columns as "heading = expression" with each
// such item as "expression AS heading". False when it has none.
bool headingAliases(const SqlStatement& st, SqlStatement& out);
// A SELECT with "group by all" as a plain GROUP BY that keeps the groups
// its WHERE clause leaves out: the clause goes, and each aggregate counts
// the rows it lets by alone. False when it has none.
bool groupByAll(const SqlStatement& st, SqlStatement& out);
// A statement that names syb_identity with the name of the identity column
// of the table it names (DmlCommands.cpp). False when it names none.
bool identityNamed(ExecContext& cx, const SqlStatement& st, SqlStatement& out);
// A statement with Transact-SQL's FROM extensions in the storage engine's
// terms (FromClauses.cpp): table hints dropped (holdlock, noholdlock,
// readpast, shared, "(index i prefetch n lru)"), and the outer joins of a
// SELECT's WHERE (*=, =*) made LEFT JOINs. False when it has none.
bool transactSqlFrom(const SqlStatement& st, SqlStatement& out);

// -- Result column types of a SELECT (SelectTypes.cpp).
// Tokens [from, to) of a statement split at its top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> topLevelItems(const std::vector<SqlToken>& tk, std::size_t from,
                                                               std::size_t to);
// The select list [from, to) of the query whose SELECT is token k: after
// DISTINCT, ALL or TOP n, up to the first FROM, WHERE, UNION, ORDER,
// GROUP or INTO outside parentheses.
void selectListBounds(const std::vector<SqlToken>& tk, std::size_t k, std::size_t& from, std::size_t& to);
// What the compilation of a batch refuses before any statement runs (a
// name too long, a variable declared twice or as text, a SELECT that
// assigns and returns); the message is posted (BatchChecks.cpp).
bool batchRefused(ExecContext& cx, const std::vector<SqlToken>& tokens, const std::vector<SqlStatement>& stmts);
// The same of a procedure being created, and a #table its body uses that
// does not exist (208).
bool procedureBodyRefused(ExecContext& cx, const std::vector<SqlToken>& tokens);
// The expression of a select-list item [b, e) without its alias ("name =
// expr", "expr as name", "expr name").
void itemExpression(const std::vector<SqlToken>& tk, std::size_t& b, std::size_t& e);
// Declared types of the select list [listFrom, listTo) by position (an
// empty type where the values decide); empty when the list holds a '*'.
std::vector<DeclaredType> selectHints(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                                      const std::vector<Param>& params);
// The storage text of the select list [listFrom, listTo) with arithmetic
// on exact numerics and money computed exactly to 38 digits; false when
// no item has such arithmetic (the list is rewritten as it stands).
bool exactSelectList(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                     const std::vector<Param>& params, const RewriteOptions& ro, std::string& out);
// The storage text of the expression at token `at` (the storage rewrite's
// expression hook): arithmetic on exact numerics and money computed
// exactly, comparisons with an exact number compared by value, sum and
// avg of exact numbers summed exactly, and an ORDER BY item of an exact
// type sorted by value; false for any other expression.
bool exactStorageExpression(ExecContext& cx, const SqlStatement& st, std::size_t at, std::size_t to, bool predicate,
                            bool orderItem, const RewriteOptions& ro, std::size_t& end, std::string& text);
// The storage text of the expression [b, e) when it is arithmetic on
// integers of a known type (of the variables, columns of the tables, null
// for those of the statement's FROM after e, markers and literals): the
// result checked against that type's range (3606).
bool integerArithmeticText(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                           const std::vector<std::string>* tables, const std::vector<Param>& params,
                           const RewriteOptions& ro, std::string& out);
// The storage text of tokens [from, to) of an UPDATE: each value its SET
// list gives a column of the table held as that column stores it, and
// arithmetic on exact numerics or money computed exactly; false when there
// is nothing of that (the statement is rewritten as it stands).
bool storedUpdateText(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to,
                      const std::vector<Param>& params, const RewriteOptions& ro, std::string& out);
// GROUP BY with the server's extended semantics (GroupBy.cpp): when the
// select list [listFrom, listTo) names a column outside the groups beside
// aggregate calls, the storage text of the list (each aggregate a window
// over its group) and of the rest of the statement (without its GROUP BY);
// false for any other query.
bool extendedGroupBy(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                     std::string& listSql, std::string& restSql);
// The same for a SELECT whose branches a top-level UNION joins: per column
// the type that holds the values of every branch (empty where a branch's
// type is unknown); answers false when the statement has no UNION.
bool unionHints(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                std::vector<DeclaredType>& out);
// The date or time type of the value [b, e) a write stores, where it is
// known: as dateTypeOf finds it, or of a "?" marker's value (of the
// context's markers, else of params).
bool valueDateType(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                   const std::vector<Param>& params, const RewriteOptions& ro, DeclaredType& out);
// The value expression `value` (storage text) of the date or time type
// `source` as a character column receives it: in the server's default
// style, as convert() without a style writes it (StoredWrites.cpp).
std::string implicitDateText(const std::string& value, const DeclaredType& source, const DeclaredType& column);
// Tables of the FROM clause after token `from` that an outer join may
// leave without a row: the right side of a LEFT JOIN, the left side of a
// RIGHT JOIN, both sides of a FULL JOIN.
std::vector<std::string> outerJoinedTables(const std::vector<SqlToken>& tk, std::size_t from);

// -- Implicit conversions (ImplicitConversions.cpp): a statement that
// compares character data with a number, or copies character data into a
// number column by INSERT ... SELECT, fails (257) with its outcome.
bool implicitConversionRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);

// -- Names (Identifiers.cpp): a statement that names a table or column in
// another case than it was created with fails (208, 207) with its outcome.
bool checkIdentifierCase(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);
// A string (so "..." under quoted_identifier off) where the statement's
// form wants a name: a table after FROM, JOIN, INTO, UPDATE, TABLE and the
// like, a column of CREATE TABLE, of an insert's column list or that
// UPDATE sets. The server reads no name there: a syntax error (102) near
// it, and true with the failure's outcome.
bool stringNameRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);
// What the server refuses of text, image and unitext columns
// (TextRestrictions.cpp): sorting, grouping, DISTINCT and comparisons other
// than LIKE and IS NULL; true with the failure's outcome. textIndexRefused:
// an index key (of an index or a key constraint) among the columns.
bool textRestrictionRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure);
bool textIndexRefused(ExecContext& cx, const std::string& table, const std::vector<std::string>& columns,
                      StmtOutcome& failure);
// A read-only storage connection of the calling thread, outside every
// session's transaction: reading the catalogue there takes no snapshot or
// lock in the session's own (what its open transaction created is not
// seen). Null when it cannot be opened.
sqlite3* catalogueReader(SessionState& s);
// Called after a statement that may have changed tables or their columns.
void schemaChanged();
// Counts the calls of schemaChanged (of every session).
uint64_t schemaEpoch();

// The storage engine's tds_store(value, code, length) (StoredValues.cpp).
void storeValueFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv);

// -- Values as columns store them, applied by the writing statement
// (StoredWrites.cpp; storedValueCall in DataTypes.h).
struct CatalogColumn;
// The catalogued columns of a table (its storage name) for a statement
// that writes it; false when it has none.
bool tableColumnsForWrite(ExecContext& cx, const std::string& table, std::vector<CatalogColumn>& cols);
// The storage text of an INSERT with each value, or each column of its
// source rows, held as its target column stores it; false when the
// statement is rewritten as it stands (no catalogued table, nothing to
// hold, a shape the rewrite leaves to the storage engine's own errors).
bool storedInsertText(ExecContext& cx, const SqlStatement& st, std::string& sql);

// The functions of the system tables (SystemTables.cpp), on a session's
// storage connection.
void registerSystemTableFunctions(sqlite3* db, SessionState* s);
// The server's built-in functions the storage engine lacks
// (BuiltinFunctions.cpp).
void registerBuiltinFunctions(sqlite3* db);
// @@dbts: the last timestamp the database gave, as a storage literal.
std::string databaseTimestampLiteral();
// str_replace(), str(), charindex(), stuff(), upper() and lower()
// (StringFunctions.cpp).
void registerStringFunctions(sqlite3* db);
// Registers tds_viewwrite() (the view a write goes through, ViewWrites.cpp)
// on a storage connection.
void registerViewWriteFunction(sqlite3* db);
// Text pointers (TextPointers.cpp): tds_textptr(value, rowid), which
// textptr(column) becomes, and the readtext statement.
void registerTextPointerFunctions(sqlite3* db);
StmtOutcome doReadText(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// A datetime text in the form convert()'s style number names (0 to 12 and
// 100 to 112; 100 and above with the century); false for another style or
// a text that is no datetime.
bool styledDateText(const std::string& value, int style, std::string& out);

// Runs one language batch; `last` is set when it ends the reply.
void runLanguage(ExecContext& cx, const std::string& text, std::vector<Param> params, bool last);
// Runs the statements of a text in the context's scope (a batch or a
// procedure body); answers false when the batch was aborted.
bool runStatements(ExecContext& cx, const std::string& text, bool last);
// Runs a dynamic statement's text with its parameters (a plan of its
// translation serves its next run).
void runDynamicText(ExecContext& cx, const std::string& sql, const std::vector<Param>& params, Frame& frame, bool last);
// The same for a batch already split into tokens (of that text).
bool runTokenizedStatements(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tokens, bool last);
// User procedures (UserProcedures.cpp): "create procedure" and a call.
StmtOutcome createProcedure(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tokens);
// Triggers (Triggers.cpp): "create trigger" (the rest of the batch is its
// body), "drop trigger", and the run of the triggers of a DML statement's
// table and event after the statement (a failing trigger fails it).
StmtOutcome createTrigger(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tokens);
StmtOutcome dropTrigger(ExecContext& cx, const std::string& name);
// The triggers a DML statement fires, looked up before it runs: the
// outermost firing statement marks where its writes begin, for a
// "rollback trigger" to put them back to.
struct TriggerRun {
    std::string table;   // empty: the table has no trigger
    std::string name;    // of the trigger of the statement's event
    std::string body;    // its statements (empty: none fires)
    std::vector<std::string> updated;  // columns an update sets (update(column) is true of them)
    bool inserting = false;            // an insert: update(column) is true of every column
    int64_t caughtFrom[2] = {0, 0};    // the side tables' rows before the statement (inserted, deleted)
    uint8_t mark = 0;    // 1: marked in the open undo log, 2: in one begun for it
};
void prepareTriggers(ExecContext& cx, const SqlStatement& st, const std::string& word, TriggerRun& run);
void fireTriggers(ExecContext& cx, TriggerRun& run, StmtOutcome& o);
// Drops the procedure of that name as written (owner empty: unqualified).
StmtOutcome dropProcedure(ExecContext& cx, const std::string& owner, const std::string& name);
// Answers false when no such procedure is stored. A procedure runs only
// in the transaction mode it was made in (7112, 7113) unless
// sp_procxmode gave it another ('anymode': both).
bool runUserProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args,
                      int& returnStatus, StmtOutcome& outcome);
// sp_procxmode [name [, 'chained' | 'unchained' | 'anymode']]: shows the
// procedures' transaction modes, or sets one.
bool spProcXMode(ExecContext& cx, const std::vector<Param>& args, int& returnStatus, StmtOutcome& outcome);
// Converts a value to a declared type as the server would on assignment.
Cell coerceValue(const Cell& v, const DeclaredType& t);
// The same, answering false when an exact number is too large for the
// type (the caller posts the overflow message).
bool coerceChecked(const Cell& v, const DeclaredType& t, Cell& out);
// Posts the arithmetic overflow of an implicit conversion and answers the
// failed statement's outcome (the batch ends, the transaction rolls back).
StmtOutcome overflowError(ExecContext& cx, const Cell& v, const DeclaredType& t);
// The declared type of a parameter sent with its wire format.
DeclaredType declaredTypeOfParam(const Param& p);
// The server's message for a storage engine failure of a statement's SQL
// (StorageMessages.cpp); false for one it has no message for.
bool translateStorageMessage(ExecContext& cx, const std::string& msg, StmtOutcome& o);
// The message of a storage commit that failed (the log could not be
// written): a store without room is the log segment full (1105).
void commitFailure(ExecContext& cx, const std::string& error);
// Whether a storage failure is a store without room to grow.
bool storeFull(int rc, const std::string& msg);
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
StmtOutcome doAlter(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doFetchCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doCloseCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
StmtOutcome doDeallocateCursor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);
// "set cursor rows n for c": each fetch of c gives n rows.
StmtOutcome setCursorRows(ExecContext& cx, const SqlStatement& st);

// Runs a procedure called by name (RPC or "exec").
// name is split at its dots into database, owner and procedure, unless it
// is one delimited name (oneName: a language call's "a.b").
StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last,
                         bool oneName = false);
// OPTIONCMD: command 1 sets an option.
void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last);

// Built-in procedures (Procedures.cpp). Answers false for an unknown name;
// otherwise writes the procedure's results and sets its return status.
bool runBuiltinProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus, StmtOutcome& outcome);

// -- Locks and transactions (Commands.cpp).
// Takes the locks of a statement of prepareStatement before it runs
// (waiting as the session's lock wait allows); endStatementLocks, when it
// has run, releases what it held only for itself. lockStatement answers
// false with the statement's outcome (12205, 1205, its transaction rolled
// back) when it could not have them.
LockResult takeStatementLocks(ExecContext& cx, sqlite3_stmt* st);
bool lockStatement(ExecContext& cx, sqlite3_stmt* st, StmtOutcome& failure);
// The same for a write of the table outside a statement (bulk rows).
bool lockTable(ExecContext& cx, const std::string& table, StmtOutcome& failure);
// True, with the outcome (229), when the session's user may not insert
// rows into the table (PermissionCommands.cpp).
bool insertRefused(ExecContext& cx, const std::string& table, StmtOutcome& failure);
void endStatementLocks(SessionState& s);
// Rolls the session's transaction back (what it wrote put back), then
// releases its locks. False when a change could not be put back.
bool rollbackTransaction(SessionState& s, std::string& error);

// -- Storage statements and batch transactions (Storage.cpp).
// sqlite3_prepare_v2 of one statement, reusing the connection's kept
// prepared INSERT, UPDATE or DELETE of the same text when there is one.
int prepareStatement(SessionState& s, const std::string& sql, sqlite3_stmt** st);
// The tables a statement of prepareStatement reads and writes (null when
// it names none the server locks).
struct StatementTables {
    std::vector<std::string> read, written;
    // Each table read with the view it is read through (empty: named by
    // the statement itself), for the permission checks.
    std::vector<std::pair<std::string, std::string>> reads;
};
const StatementTables* tablesOf(sqlite3_stmt* st);
// Ends the use of a statement of prepareStatement: a kept one is reset for
// its next use, any other finalized.
void finishStatement(SessionState& s, sqlite3_stmt* st);
// Finalizes the kept statements of a connection; called before its close.
void releaseStatements(sqlite3* db);
// Marks a new connection as one whose close calls releaseStatements: only
// such a connection keeps statements and queries (openStorage marks its own).
void keepStatementsOf(sqlite3* db);
// A batch of single-row INSERTs (not in chained mode) goes in one
// storage transaction when the write lock is free at its start: each
// statement's effect, count and errors stay as they are statement by
// statement (a failing INSERT ends alone; the ones before it stay). commit
// ends it before the batch's last completion; false with the engine's
// message when the commit failed (nothing of the batch is kept then).
class BatchTransaction {
public:
    BatchTransaction(SessionState& s, const std::vector<SqlStatement>& stmts, bool inBatch);
    ~BatchTransaction();
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;
    bool commit(std::string& error);

private:
    SessionState& s_;
    bool open_ = false;
};

} // namespace ts
