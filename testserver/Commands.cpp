// Language batches, statements, procedure calls and options.
#include "testserver/Commands.h"

#include "testserver/Catalogue.h"
#include "testserver/Messages.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace ts {

// ---------------------------------------------------------------------------
// Execution context

uint16_t ExecContext::tranState() const
{
    // The aborted flag wins over the count because storageFailure sets tranCount to 0 before it
    // reports a deadlock. Without this test the client would see TRAN_NONE instead of
    // TRAN_ABORTED.
    if (s.tranAborted) return TRAN_ABORTED;
    return s.tranCount > 0 ? TRAN_IN_PROGRESS : TRAN_NONE;
}

// Messages raised through the context pass here, so this is where @@error gets its value: a
// severity above 10 records the number, while 10 or lower leaves lastError alone. The onMessage
// hook sees the message as it was raised, before a running procedure's name is filled in. A
// message that already names a procedure keeps that name.
void ExecContext::message(const ServerMessage& m)
{
    if (m.severity > 10) s.lastError = m.number;
    if (s.onMessage) s.onMessage(m);
    if (!s.procedure.empty() && m.procedure.empty()) {
        ServerMessage named = m;
        named.procedure = s.procedure;
        tw.message(named, tranState());
        return;
    }
    tw.message(m, tranState());
}

void ExecContext::message(int32_t number, std::initializer_list<std::string> args)
{
    message(serverMessage(number, args, s.server.config.serverName));
}

// The transaction state is read at the moment of writing, so a handler must update tranCount and
// tranAborted before its completion is sent.
void ExecContext::done(uint8_t token, uint16_t status, int32_t count)
{
    tw.done(token, status, tranState(), count);
}

bool ExecContext::stopped() const { return tw.reply().stopped(); }

EncodeOptions ExecContext::encodeOptions() const
{
    EncodeOptions o;
    o.textSize = s.opt.textSize;
    o.latin1 = s.latin1;
    return o;
}

// Writes the column formats, then rows until the list ends or something stops it, and returns the
// number sent rather than the number supplied. A row limit of 0 or less means no limit. With a
// limit of 2 and five rows, the third pass sees sent equal to 2 and leaves, so the count is 2.
int32_t ExecContext::resultSet(const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows)
{
    tw.rowFormat(cols, s.caps.wide);
    EncodeOptions eo = encodeOptions();
    int32_t sent = 0;
    for (const std::vector<Cell>& r : rows) {
        if (stopped()) break;
        if (s.opt.rowCountLimit > 0 && sent >= s.opt.rowCountLimit) break;
        // The delay comes before the row is written, so an attention that arrives during the wait
        // keeps that row from being sent or counted.
        if (s.faults.rowDelayMs > 0 && s.channel && s.channel->waitAttention(s.faults.rowDelayMs)) break;
        tw.row(cols, r, eo);
        sent++;
        // A negative setting turns this fault off. The test follows a written row, so 3 drops the
        // connection after the third row, 0 behaves like 1, and an empty result never triggers it.
        // The flush comes first so that the rows already written go out before the channel is
        // dropped.
        if (s.faults.dropAfterRows >= 0 && sent >= s.faults.dropAfterRows && s.channel) {
            tw.reply().flush();
            s.channel->drop();
            break;
        }
    }
    return sent;
}

namespace {

// Gives the SQL text that stands in for a global variable and returns false for a name it does not
// know, which rewriteAndRun reports as MSG_NO_VARIABLE. Strings must pass through storageLiteral
// because the text becomes part of a statement. Comparison is exact and in lower case.
bool versionVariable(SessionState& s, const std::string& name, std::string& lit)
{
    const ServerConfig& c = s.server.config;
    auto num = [&lit](long v) { lit = std::to_string(v); return true; };
    if (name == "version") { lit = storageLiteral(s.server.versionText()); return true; }
    if (name == "maxpagesize") {
        // Below version 12.5 the variable counts as unknown, so a client probing for it gets an
        // error and not a number.
        if (!s.server.versionAtLeast(12, 5)) return false;
        return num(c.pageSize);
    }
    if (name == "tranchained") return num(s.opt.chained ? 1 : 0);
    if (name == "trancount") return num(s.tranCount);
    if (name == "spid") return num(s.spid);
    if (name == "servername") { lit = storageLiteral(c.serverName); return true; }
    // Uses previousError because runLanguage has already cleared lastError for the statement that
    // is asking.
    if (name == "error") return num(s.previousError);
    if (name == "rowcount") return num(s.lastRowCount);
    if (name == "textsize") return num(static_cast<long>(s.opt.textSize));
    if (name == "isolation") return num(s.opt.isolation);
    // A function call rather than a value: the engine works it out when the statement runs, on the
    // session's own connection.
    if (name == "identity") { lit = "last_insert_rowid()"; return true; }
    if (name == "language") { lit = "'us_english'"; return true; }
    if (name == "client_csname") { lit = storageLiteral(s.latin1 ? "iso_1" : "utf8"); return true; }
    if (name == "nestlevel" || name == "procid" || name == "sqlstatus" || name == "char_convert")
        return num(0);
    return false;
}

} // namespace

// The two flags are copied now, but the callback holds a pointer to the session and reads
// variables when it is called. The options must therefore not outlive the session.
RewriteOptions ExecContext::rewriteOptions()
{
    RewriteOptions o;
    o.quotedIdentifiers = s.opt.quotedIdentifiers;
    o.ansiNull = s.opt.ansiNull;
    SessionState* sp = &s;
    o.globalVariable = [sp](const std::string& name, std::string& lit) { return versionVariable(*sp, name, lit); };
    return o;
}

// In chained mode the first data statement opens a transaction by itself; otherwise, or with one
// already open, there is nothing to do. The count becomes 1 only after the engine accepted BEGIN,
// so on failure tranCount still matches the engine and the caller can read the error from the
// connection.
bool ExecContext::beginImplicit()
{
    if (!s.opt.chained || s.tranCount > 0) return true;
    if (sqlite3_exec(s.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    s.tranCount = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Storage engine errors

namespace {

// Returns what follows the prefix, or an empty string when the prefix is absent or ends the
// message. storageFailure relies on this by using a non-empty result as its test for a match.
std::string after(const std::string& msg, const char* prefix)
{
    std::size_t p = msg.find(prefix);
    return p == std::string::npos ? std::string() : msg.substr(p + std::strlen(prefix));
}

std::string quotedPart(const std::string& msg)
{
    std::size_t a = msg.find('"');
    std::size_t b = a == std::string::npos ? a : msg.find('"', a + 1);
    return b == std::string::npos ? std::string() : msg.substr(a + 1, b - a - 1);
}

// Ends the whole transaction whatever the nesting depth, since the engine holds a single one.
// ROLLBACK is skipped at a count of 0 because SQLite rejects it when no transaction is active.
void rollbackAll(SessionState& s)
{
    if (s.tranCount > 0) sqlite3_exec(s.db, "ROLLBACK", nullptr, nullptr, nullptr);
    s.tranCount = 0;
}

} // namespace

// Maps an engine failure onto the server's message; fills the outcome.
static StmtOutcome storageFailure(ExecContext& cx, int rc, const std::string& msg, bool atPrepare,
                                  const std::string& lastWord)
{
    StmtOutcome o;
    o.status = DONE_ERROR;
    // Extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT, 517, becomes
    // 517 & 0xFF = 5, which is SQLITE_BUSY.
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        // Roll back and set the flag before the message is sent, because the message carries the
        // transaction state. The deadlock outcome also ends the batch, so later statements do not
        // run outside the transaction they expected.
        rollbackAll(cx.s);
        cx.s.tranAborted = true;
        cx.message(MSG_DEADLOCK, {std::to_string(cx.s.spid)});
        o.abortBatch = true;
        return o;
    }
    // A statement that could not be compiled ends the batch, while one that failed when run lets
    // the next statement go on. The tests below match SQLite's English message text, so their
    // wording and order matter when the engine library changes.
    o.abortBatch = atPrepare;
    if (msg.find("syntax error") != std::string::npos) {
        // SQLite reports the spot in quotes, as in: near "FROM": syntax error. That yields FROM;
        // without quotes the last word of the statement is used.
        std::string near = quotedPart(msg);
        cx.message(MSG_SYNTAX, {near.empty() ? lastWord : near});
    } else if (msg.find("incomplete input") != std::string::npos) {
        cx.message(MSG_SYNTAX, {lastWord});
    } else if (msg.rfind("unrecognized token", 0) == 0) {
        cx.message(MSG_SYNTAX, {quotedPart(msg)});
    } else if (!after(msg, "no such table: ").empty()) {
        std::string t = after(msg, "no such table: ");
        if (t.rfind("main.", 0) == 0) t = t.substr(5);
        cx.message(MSG_NO_OBJECT, {t});
    } else if (!after(msg, "no such column: ").empty()) {
        cx.message(MSG_BAD_COLUMN, {after(msg, "no such column: ")});
    } else if (!after(msg, "UNIQUE constraint failed: ").empty()) {
        std::string what = after(msg, "UNIQUE constraint failed: ");
        // For a key over two columns the text is "t.a, t.b"; cutting at the first dot gives table
        // t and the key name t_key.
        std::string table = what.substr(0, what.find('.'));
        cx.message(MSG_DUPLICATE_KEY, {table, table + "_key"});
    } else if (!after(msg, "NOT NULL constraint failed: ").empty()) {
        std::string what = after(msg, "NOT NULL constraint failed: ");
        std::size_t dot = what.find('.');
        cx.message(MSG_NOT_NULL, {dot == std::string::npos ? what : what.substr(dot + 1), what.substr(0, dot)});
    } else if (msg.find("already exists") != std::string::npos) {
        // From "table t already exists" the cut leaves "table t", and the part after the last
        // space is t. This case ends the batch even when the failure came at run time.
        std::string name = msg.substr(0, msg.find(" already exists"));
        name = name.substr(name.rfind(' ') + 1);
        cx.message(MSG_OBJECT_EXISTS, {name});
        o.abortBatch = true;
    } else if (msg.find("values for") != std::string::npos || msg.find("values were supplied") != std::string::npos) {
        cx.message(MSG_INSERT_COUNT, {});
    } else if (!after(msg, "no such function: ").empty()) {
        cx.message(MSG_NO_FUNCTION, {after(msg, "no such function: ")});
    } else {
        cx.message(MSG_INTERNAL, {msg});
    }
    return o;
}

namespace {

// Reads by the type of the stored value, not the declared type of the column, because SQLite may
// hold different types in one column. NULL takes the default branch and leaves the cell as
// constructed.
Cell cellOf(sqlite3_stmt* st, int i)
{
    Cell c;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: c.kind = Cell::Int; c.i = sqlite3_column_int64(st, i); break;
    case SQLITE_FLOAT: c.kind = Cell::Real; c.d = sqlite3_column_double(st, i); break;
    case SQLITE_TEXT:
        c.kind = Cell::Text;
        // The length comes from the engine, so text with a zero byte inside is kept whole.
        c.s.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                   static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        break;
    case SQLITE_BLOB: {
        c.kind = Cell::Blob;
        const void* p = sqlite3_column_blob(st, i);
        int n = sqlite3_column_bytes(st, i);
        // SQLite returns a null pointer for a blob of zero length. The cell then keeps kind Blob
        // with no bytes, which sets it apart from NULL.
        if (p && n > 0) c.s.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
        break;
    }
    default: break;
    }
    return c;
}

// SQLITE_TRANSIENT makes the engine copy the bytes, so the statement does not depend on the cell
// staying alive. Kinds not listed are bound as NULL.
void bindParam(sqlite3_stmt* st, int idx, const Cell& v)
{
    switch (v.kind) {
    case Cell::Int: sqlite3_bind_int64(st, idx, v.i); break;
    case Cell::Real: sqlite3_bind_double(st, idx, v.d); break;
    case Cell::Text: sqlite3_bind_text(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Cell::Blob: sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(st, idx); break;
    }
}

// A result column name that came from an alias or a column, not from the
// text of an expression (which the server leaves unnamed).
bool isPlainName(const char* n)
{
    if (!n || !*n || std::isdigit(static_cast<unsigned char>(*n))) return false;
    for (const char* p = n; *p; p++)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '#' || *p == '$')) return false;
    return std::strcmp(n, "NULL") != 0 && std::strcmp(n, "null") != 0;
}

// Works out the wire type of each result column. A column traced to a catalogue table takes its
// declared type; other columns, such as expressions, take a type from the fetched values. It must
// therefore run after the rows are read and before the statement is finalized, as the name
// pointers belong to the statement.
std::vector<WireColumn> describeColumns(ExecContext& cx, sqlite3_stmt* st,
                                        const std::vector<std::vector<Cell>>& rows)
{
    int n = sqlite3_column_count(st);
    std::vector<WireColumn> cols;
    std::map<std::string, std::vector<CatalogColumn>> tables;
    for (int i = 0; i < n; i++) {
        const char* table = sqlite3_column_table_name(st, i);
        const char* origin = sqlite3_column_origin_name(st, i);
        const char* name = sqlite3_column_name(st, i);
        WireColumn c;
        bool described = false;
        if (table && origin) {
            auto it = tables.find(table);
            // Each table is looked up once per result. A table without an entry is remembered as
            // an empty list, so its columns fall through to typing by value without another query.
            if (it == tables.end()) {
                std::vector<CatalogColumn> cc;
                Catalogue::lookup(cx.s.db, table, cc);
                it = tables.emplace(table, std::move(cc)).first;
            }
            for (const CatalogColumn& cc : it->second) {
                if (strcasecmp(cc.name.c_str(), origin) != 0) continue;
                c = wireColumnFor(cc.type, cx.s.caps);
                described = true;
                break;
            }
            if (described) {
                c.table = table;
                c.catalog = cx.s.database;
                c.schema = "dbo";
                c.name = origin;
                c.label = name ? name : origin;
                // For "select qty as q" a wide client gets name qty and label q. Without wide
                // formats the alias goes into the name as well, so the client still sees q.
                if (!cx.s.caps.wide) c.name = c.label;
            }
        }
        if (!described) {
            std::vector<const Cell*> values;
            values.reserve(rows.size());
            for (const std::vector<Cell>& r : rows) values.push_back(&r[static_cast<std::size_t>(i)]);
            c = wireColumnForValues(values, cx.s.caps);
            if (table) c.table = table;
            // An expression such as count(*) fails isPlainName and goes out unnamed, while
            // "count(*) as n" is sent as n.
            std::string label = isPlainName(name) ? name : "";
            c.name = c.label = label;
        }
        cols.push_back(std::move(c));
    }
    return cols;
}

// Finds the word to blame when the engine names none. For "SELECT a FROM " the trailing space is
// skipped, the last separator before FROM is at index 8, and the four characters from index 9 are
// returned.
std::string lastWordOf(const std::string& sql)
{
    std::size_t e = sql.find_last_not_of(" \t\r\n");
    if (e == std::string::npos) return sql;
    std::size_t b = sql.find_last_of(" \t\r\n(", e);
    return sql.substr(b == std::string::npos ? 0 : b + 1, e - (b == std::string::npos ? 0 : b + 1) + 1);
}

} // namespace

// Runs one storage statement from compile to reply. With isQuery set it may open the implicit
// transaction and reports a row count; definition statements pass false and do neither, unless
// they return columns. Only the first statement in the text is compiled, so callers pass one at a
// time.
StmtOutcome ExecContext::runStorage(const std::string& sql, const std::vector<Param>& params, bool isQuery)
{
    StmtOutcome o;
    if (isQuery && !beginImplicit())
        return storageFailure(*this, sqlite3_errcode(s.db), sqlite3_errmsg(s.db), true, "");
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        // Copy the message before finalizing, since later calls on the connection may replace the
        // text.
        std::string msg = sqlite3_errmsg(s.db);
        sqlite3_finalize(st);
        return storageFailure(*this, rc, msg, true, lastWordOf(sql));
    }
    if (!st) return o;  // only a comment
    // Parameters are matched by name. Unnamed ones, and names the statement does not use, are
    // skipped; a variable with no matching parameter stays NULL, which is SQLite's default for an
    // unbound one.
    for (const Param& p : params) {
        if (p.name.empty()) continue;
        int idx = sqlite3_bind_parameter_index(st, p.name.c_str());
        if (idx > 0) bindParam(st, idx, p.value);
    }
    int ncols = sqlite3_column_count(st);
    if (ncols == 0) {
        // FMTONLY still compiles the statement, so syntax and name errors are reported, but
        // nothing is executed.
        if (s.opt.formatOnly) {
            sqlite3_finalize(st);
            return o;
        }
        rc = sqlite3_step(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            std::string msg = sqlite3_errmsg(s.db);
            // The extended code has to be read before finalize for the same reason as the text;
            // storageFailure reduces it to the primary code.
            int ext = sqlite3_extended_errcode(s.db);
            sqlite3_finalize(st);
            return storageFailure(*this, ext ? ext : rc, msg, false, "");
        }
        sqlite3_finalize(st);
        o.hasCount = isQuery;
        o.count = isQuery ? sqlite3_changes(s.db) : 0;
        s.lastRowCount = o.count;
        return o;
    }
    // Rows are collected before anything is sent. An error halfway then produces only the error,
    // never a partial result, and describeColumns has the values it needs. Under FMTONLY the list
    // stays empty and only the column formats go out.
    std::vector<std::vector<Cell>> rows;
    if (!s.opt.formatOnly) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<Cell> r;
            r.reserve(static_cast<std::size_t>(ncols));
            for (int i = 0; i < ncols; i++) r.push_back(cellOf(st, i));
            rows.push_back(std::move(r));
        }
        if (rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(s.db);
            sqlite3_finalize(st);
            return storageFailure(*this, rc, msg, false, "");
        }
    }
    std::vector<WireColumn> cols = describeColumns(*this, st, rows);
    sqlite3_finalize(st);
    o.count = resultSet(cols, rows);
    o.hasCount = true;
    // @@rowcount follows the rows actually sent, so a row limit or an attention lowers it.
    s.lastRowCount = o.count;
    return o;
}

// ---------------------------------------------------------------------------
// Statements

namespace {

using Handler = StmtOutcome (*)(ExecContext&, const SqlStatement&, const std::vector<Param>&);

StmtOutcome syntaxError(ExecContext& cx, const std::string& near)
{
    cx.message(MSG_SYNTAX, {near});
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    return o;
}

// Translates the tokens from index "from" to the end and puts the prefix in front, which lets a
// handler replace leading keywords. A failed rewrite reports the offending variable and ends the
// batch before the engine is touched.
StmtOutcome rewriteAndRun(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                          const std::string& prefix, std::size_t from, bool isQuery)
{
    std::string sql, bad;
    if (!rewriteForStorage(st, from, st.tokens.size(), cx.rewriteOptions(), sql, bad)) {
        cx.message(MSG_NO_VARIABLE, {bad});
        StmtOutcome o;
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    return cx.runStorage(prefix + sql, params, isQuery);
}

StmtOutcome doQuery(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    return rewriteAndRun(cx, st, params, "", 0, true);
}

StmtOutcome doInsert(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    // "insert t ..." names the table without INTO.
    if (st.tokens.size() > 1 && !st.tokens[1].is("INTO"))
        return rewriteAndRun(cx, st, params, "INSERT INTO ", 1, true);
    return doQuery(cx, st, params);
}

StmtOutcome doDelete(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    // "delete t where a = 1" has no FROM, which the engine requires, so the first token is dropped
    // and the statement runs as DELETE FROM t where a = 1.
    if (st.tokens.size() > 1 && !st.tokens[1].is("FROM"))
        return rewriteAndRun(cx, st, params, "DELETE FROM ", 1, true);
    return doQuery(cx, st, params);
}

StmtOutcome doTruncate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    if (st.tokens.size() < 3 || !st.tokens[1].is("TABLE")) return syntaxError(cx, st.tokens.back().text);
    // The engine has no TRUNCATE, so the table is emptied by a DELETE from token 2 on. The count
    // is then withheld from the completion.
    StmtOutcome o = rewriteAndRun(cx, st, params, "DELETE FROM ", 2, true);
    o.hasCount = false;
    return o;
}

// Runs SQL whose rows do not matter. On failure the text and code are handed out and the buffer
// SQLite allocated is released; on success error keeps its old content.
bool execStorage(SessionState& s, const std::string& sql, std::string& error, int& rc)
{
    char* msg = nullptr;
    rc = sqlite3_exec(s.db, sql.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return true;
    error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
}

StmtOutcome createTable(ExecContext& cx, const SqlStatement& st)
{
    CreateTablePlan plan;
    PlanError err;
    StmtOutcome o;
    if (!planCreateTable(st, cx.rewriteOptions(), plan, err)) {
        if (err.kind == PlanError::UnknownType) {
            cx.message(MSG_NO_TYPE, {err.near});
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        return syntaxError(cx, err.near);
    }
    std::string error;
    int rc = 0;
    // The savepoint makes the table, its triggers and its catalogue entry succeed or fail
    // together, and unlike BEGIN it also works inside an open transaction. The first failed step
    // stops the ones after it.
    execStorage(cx.s, "SAVEPOINT tds_create", error, rc);
    bool ok = execStorage(cx.s, plan.storageDdl, error, rc);
    for (std::size_t i = 0; ok && i < plan.triggers.size(); i++) ok = execStorage(cx.s, plan.triggers[i], error, rc);
    if (ok) ok = Catalogue::store(cx.s.db, plan.table, plan.columns);
    std::string ignored;
    if (!ok) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow. Both
        // write to a separate string to keep the text of the first failure for storageFailure.
        execStorage(cx.s, "ROLLBACK TO tds_create", ignored, rc);
        execStorage(cx.s, "RELEASE tds_create", ignored, rc);
        return storageFailure(cx, rc, error, true, plan.table);
    }
    execStorage(cx.s, "RELEASE tds_create", ignored, rc);
    return o;
}

// Words of index definitions the storage engine does not know.
bool isStorageNoise(const SqlToken& t) { return t.is("CLUSTERED") || t.is("NONCLUSTERED"); }

StmtOutcome doCreate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    if (tk[1].is("TABLE")) return createTable(cx, st);
    if (tk[1].is("DATABASE")) {
        // A database is just a name in a list here; doUse checks that list, and tables of
        // different databases share one store.
        Catalogue::addDatabase(cx.s.db, identifierText(tk[2]));
        return {};
    }
    // Index definitions lose the words the engine cannot parse, so "create clustered index i on t
    // (a)" runs without CLUSTERED. The copy is needed because the parsed statement is const.
    SqlStatement clean = st;
    clean.tokens.clear();
    for (const SqlToken& t : tk)
        if (!isStorageNoise(t)) clean.tokens.push_back(t);
    return rewriteAndRun(cx, clean, params, "", 0, false);
}

StmtOutcome doDrop(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    if (tk[1].is("DATABASE")) {
        std::string error;
        int rc;
        execStorage(cx.s, "DELETE FROM tds_databases WHERE name = " + storageLiteral(identifierText(tk[2])), error, rc);
        return {};
    }
    if (tk[1].is("INDEX")) {
        // "drop index table.index" names the index alone in the storage engine.
        std::string name = identifierText(tk.back());
        std::string error;
        int rc;
        if (!execStorage(cx.s, "DROP INDEX " + storageName(name), error, rc))
            return storageFailure(cx, rc, error, true, name);
        return {};
    }
    if (!tk[1].is("TABLE")) return rewriteAndRun(cx, st, params, "", 0, false);
    StmtOutcome o;
    // Handles a list with qualified names. In "drop table db.dbo.a, b" both db and dbo are
    // followed by a dot and skipped, then a and b are dropped in turn. A missing table is reported
    // and the loop goes on; another failure stops it, with earlier drops left in place.
    for (std::size_t k = 2; k < tk.size(); k++) {
        if (tk[k].text == "," || tk[k].text == ".") continue;
        if (k + 1 < tk.size() && tk[k + 1].text == ".") continue;  // db or owner part
        std::string name = identifierText(tk[k]);
        std::string error;
        int rc;
        if (!execStorage(cx.s, "DROP TABLE " + storageName(name), error, rc)) {
            if (error.find("no such table") != std::string::npos) {
                cx.message(MSG_CANNOT_DROP, {name});
                o.status = DONE_ERROR;
                continue;
            }
            return storageFailure(cx, rc, error, true, name);
        }
        // The catalogue entry goes with the table, so a later table of the same name is not
        // described with the old column types.
        Catalogue::remove(cx.s.db, name);
    }
    return o;
}

StmtOutcome doUse(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() != 2 || st.tokens[1].kind == SqlToken::Op) return syntaxError(cx, st.tokens.back().text);
    std::string name = identifierText(st.tokens[1]);
    StmtOutcome o;
    if (!Catalogue::databaseExists(cx.s.db, name)) {
        cx.message(MSG_NO_DATABASE, {name});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    std::string old = cx.s.database;
    // Switching changes only the session's name for the database, not the connection. The old name
    // is saved first because the environment change reports both.
    cx.s.database = name;
    cx.tw.envChange(ENV_DATABASE, name, old);
    cx.message(MSG_DB_CHANGED, {name});
    return o;
}

// Writes to value only when the word is ON or OFF, which lets doSet pass a live option directly
// and have it unchanged after a syntax error.
bool onOff(const SqlStatement& st, std::size_t at, bool& value)
{
    if (at >= st.tokens.size()) return false;
    if (st.tokens[at].is("ON")) { value = true; return true; }
    if (st.tokens[at].is("OFF")) { value = false; return true; }
    return false;
}

StmtOutcome doSet(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    std::string opt = tk[1].upper();
    SessionOptions& o = cx.s.opt;
    bool flag = false;
    StmtOutcome out;
    if (opt == "CHAINED") {
        if (!onOff(st, 2, flag)) return syntaxError(cx, tk[2].text);
        // The mode cannot be changed inside a transaction, but setting it to its current value is
        // accepted. That is why the word is read into a local flag first. The refusal is an error
        // that does not end the batch.
        if (cx.s.tranCount > 0 && flag != o.chained) {
            cx.message(MSG_CHAINED_IN_TRAN, {});
            out.status = DONE_ERROR;
            return out;
        }
        o.chained = flag;
    } else if (opt == "ANSINULL") {
        if (!onOff(st, 2, o.ansiNull)) return syntaxError(cx, tk[2].text);
    } else if (opt == "QUOTED_IDENTIFIER") {
        if (!onOff(st, 2, o.quotedIdentifiers)) return syntaxError(cx, tk[2].text);
    } else if (opt == "NOCOUNT") {
        if (!onOff(st, 2, o.noCount)) return syntaxError(cx, tk[2].text);
    } else if (opt == "FMTONLY") {
        if (!onOff(st, 2, o.formatOnly)) return syntaxError(cx, tk[2].text);
    } else if (opt == "TEXTSIZE" || opt == "ROWCOUNT") {
        if (tk[2].kind != SqlToken::Number) return syntaxError(cx, tk[2].text);
        long v = std::strtol(tk[2].text.c_str(), nullptr, 10);
        // TEXTSIZE 0 restores the default of 32768, whereas ROWCOUNT 0 is stored as it is and
        // means no limit in resultSet.
        if (opt == "TEXTSIZE") o.textSize = v > 0 ? static_cast<uint32_t>(v) : 32768;
        else o.rowCountLimit = v;
    } else if (opt == "TRANSACTION" && tk.size() >= 5 && tk[2].is("ISOLATION") && tk[3].is("LEVEL")) {
        if (tk[4].kind == SqlToken::Number) o.isolation = std::atoi(tk[4].text.c_str());
        else if (tk[4].is("READ") && tk.size() >= 6) o.isolation = tk[5].is("UNCOMMITTED") ? 0 : 1;
        else if (tk[4].is("REPEATABLE")) o.isolation = 2;
        else if (tk[4].is("SERIALIZABLE")) o.isolation = 3;
        else return syntaxError(cx, tk[4].text);
    }
    // Other options are accepted and have no effect here.
    return out;
}

// Steps k over the optional keyword. BEGIN and SAVE insist on it, COMMIT and ROLLBACK ignore the
// result.
bool tranWord(const SqlStatement& st, std::size_t& k)
{
    if (k < st.tokens.size() && (st.tokens[k].is("TRAN") || st.tokens[k].is("TRANSACTION") || st.tokens[k].is("WORK"))) {
        k++;
        return true;
    }
    return false;
}

StmtOutcome storageStep(ExecContext& cx, const std::string& sql)
{
    std::string error;
    int rc;
    if (!execStorage(cx.s, sql, error, rc)) return storageFailure(cx, rc, error, false, "");
    return {};
}

StmtOutcome doBegin(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k)) return syntaxError(cx, st.tokens.size() > 1 ? st.tokens[1].text : "begin");
    // Only the outermost begin reaches the engine, which cannot nest transactions; inner ones just
    // raise the count. If BEGIN fails the count is not raised.
    if (cx.s.tranCount == 0) {
        StmtOutcome o = storageStep(cx, "BEGIN");
        if (o.status) return o;
    }
    cx.s.tranCount++;
    return {};
}

StmtOutcome doCommit(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    tranWord(st, k);
    StmtOutcome o;
    if (cx.s.tranCount == 0) {
        // In chained mode a commit with nothing open is normal, because no statement may have
        // started a transaction yet.
        if (!cx.s.opt.chained) {
            cx.message(MSG_COMMIT_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    // At a count of 2 the first commit only lowers it to 1 and the work stays open; the second
    // reaches 0 and commits in the engine.
    if (--cx.s.tranCount == 0) {
        o = storageStep(cx, "COMMIT");
        if (o.status) cx.s.tranCount = 0;
    }
    return o;
}

StmtOutcome doRollback(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    tranWord(st, k);
    StmtOutcome o;
    if (k < st.tokens.size()) {
        // A savepoint name rolls back to that savepoint only.
        std::string name = identifierText(st.tokens[k]);
        // The transaction remains open after this, so tranCount is left alone. The sp_ prefix must
        // match the one doSave uses.
        if (cx.s.tranCount > 0) return storageStep(cx, "ROLLBACK TO " + storageName("sp_" + name));
    }
    if (cx.s.tranCount == 0) {
        if (!cx.s.opt.chained) {
            cx.message(MSG_ROLLBACK_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    // One rollback undoes all nesting levels, unlike commit, which takes them off one by one.
    cx.s.tranCount = 0;
    return storageStep(cx, "ROLLBACK");
}

StmtOutcome doSave(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k) || k >= st.tokens.size()) return syntaxError(cx, st.tokens.back().text);
    // In chained mode the transaction must be open and counted before the savepoint is set, since
    // doRollback goes back to a savepoint only while tranCount is above 0.
    if (!cx.beginImplicit()) return storageFailure(cx, SQLITE_ERROR, sqlite3_errmsg(cx.s.db), false, "");
    return storageStep(cx, "SAVEPOINT " + storageName("sp_" + identifierText(st.tokens[k])));
}

// Text of a print or raiserror format with %N! replaced by the arguments.
std::string formatMessage(const SqlStatement& st, std::size_t fmtAt)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::string fmt = tk[fmtAt].kind == SqlToken::String || tk[fmtAt].kind == SqlToken::Quoted
                          ? unquoteString(tk[fmtAt]) : tk[fmtAt].text;
    std::vector<std::string> args;
    for (std::size_t k = fmtAt + 1; k < tk.size(); k++) {
        if (tk[k].text == ",") continue;
        args.push_back(tk[k].kind == SqlToken::String ? unquoteString(tk[k]) : tk[k].text);
    }
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
            std::size_t j = i + 1;
            int n = 0;
            while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) n = n * 10 + (fmt[j++] - '0');
            if (j < fmt.size() && fmt[j] == '!') j++;
            if (n >= 1 && static_cast<std::size_t>(n) <= args.size()) out += args[static_cast<std::size_t>(n - 1)];
            // The loop adds one, so stepping back here resumes at the first character after the
            // placeholder.
            i = j - 1;
            continue;
        }
        out += fmt[i];
    }
    return out;
}

StmtOutcome doPrint(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    if (st.tokens.size() < 2) return syntaxError(cx, "print");
    ServerMessage m;
    m.number = MSG_PRINT;
    // Severity 10 keeps a print from counting as an error, so @@error reads 0 after it.
    m.severity = 10;
    m.state = 1;
    m.text = formatMessage(st, 1);
    m.server = cx.s.server.config.serverName;
    cx.message(m);
    return {};
}

StmtOutcome doRaiserror(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 2 || tk[1].kind != SqlToken::Number) return syntaxError(cx, tk.size() > 1 ? tk[1].text : "raiserror");
    ServerMessage m;
    m.number = std::atoi(tk[1].text.c_str());
    // Severity 16 is above the limit in ExecContext::message, so the user's number becomes @@error
    // for the next statement.
    m.severity = 16;
    m.state = 1;
    m.server = cx.s.server.config.serverName;
    // The comma after the number is optional: the format is token 3 with it and token 2 without. A
    // bare number sends an empty text.
    std::size_t fmt = tk.size() > 2 && tk[2].text == "," ? 3 : 2;
    if (fmt < tk.size()) m.text = formatMessage(st, fmt);
    cx.message(m);
    return {};
}

// Arguments of "exec name arg, @p = arg ...".
bool execArguments(const SqlStatement& st, std::size_t from, std::vector<Param>& args, std::string& bad)
{
    const std::vector<SqlToken>& tk = st.tokens;
    for (std::size_t k = from; k < tk.size(); k++) {
        Param p;
        if (tk[k].kind == SqlToken::Variable && k + 1 < tk.size() && tk[k + 1].text == "=") {
            p.name = tk[k].text;
            k += 2;
            if (k >= tk.size()) { bad = "="; return false; }
        }
        bool negative = false;
        if (tk[k].text == "-" && k + 1 < tk.size() && tk[k + 1].kind == SqlToken::Number) {
            negative = true;
            k++;
        }
        const SqlToken& t = tk[k];
        switch (t.kind) {
        case SqlToken::String: case SqlToken::Quoted:
            p.value.kind = Cell::Text;
            p.value.s = unquoteString(t);
            break;
        case SqlToken::Number:
            if (t.text.find_first_of(".eE") == std::string::npos) {
                p.value.kind = Cell::Int;
                p.value.i = std::strtoll(t.text.c_str(), nullptr, 10) * (negative ? -1 : 1);
            } else {
                p.value.kind = Cell::Real;
                p.value.d = std::strtod(t.text.c_str(), nullptr) * (negative ? -1 : 1);
            }
            break;
        case SqlToken::Word: case SqlToken::Bracketed:
            // A bare word is passed as text, so "sp_help titles" needs no quotes. NULL leaves the
            // value as constructed.
            if (!t.is("NULL")) {
                p.value.kind = Cell::Text;
                p.value.s = identifierText(t);
            }
            break;
        // Operators end up here, and so does a variable used as a value, since only constants and
        // words are accepted.
        default:
            bad = t.text;
            return false;
        }
        args.push_back(std::move(p));
        if (k + 1 < tk.size()) {
            if (tk[k + 1].text != ",") { bad = tk[k + 1].text; return false; }
            k++;
        }
    }
    return true;
}

StmtOutcome execProcedure(ExecContext& cx, const SqlStatement& st, std::size_t nameAt, bool last)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = nameAt;
    if (k + 1 < tk.size() && tk[k].kind == SqlToken::Variable && tk[k + 1].text == "=") k += 2;  // @ret =
    if (k >= tk.size()) return syntaxError(cx, tk.back().text);
    std::string name = identifierText(tk[k]);
    // Only the last part of a qualified name counts. In "db..sp_who" the loop steps from db to the
    // second dot, passes over it because the owner is empty, and ends on sp_who.
    while (k + 2 < tk.size() && tk[k + 1].text == ".") {
        k += 2;
        if (tk[k].text == ".") k++;
        name = identifierText(tk[k]);
    }
    std::vector<Param> args;
    std::string bad;
    if (!execArguments(st, k + 1, args, bad)) return syntaxError(cx, bad);
    return runProcedure(cx, name, args, last);
}

struct StatementRow {
    const char* word;
    Handler handler;
};

// Lookup is by exact match on the first word. EXEC is absent because procedures write their own
// completion and so need to know whether they come last, which this handler signature cannot
// carry.
const StatementRow kStatements[] = {
    {"SELECT", doQuery}, {"INSERT", doInsert}, {"UPDATE", doQuery}, {"DELETE", doDelete},
    {"CREATE", doCreate}, {"DROP", doDrop}, {"ALTER", doQuery}, {"TRUNCATE", doTruncate},
    {"USE", doUse}, {"SET", doSet}, {"BEGIN", doBegin}, {"COMMIT", doCommit},
    {"ROLLBACK", doRollback}, {"SAVE", doSave}, {"PRINT", doPrint}, {"RAISERROR", doRaiserror},
};

} // namespace

// Splits a batch and runs its statements in order, each followed by a completion. The last
// argument says whether the reply ends with this command; if not, every completion keeps
// DONE_MORE. A stopped reply ends the loop without further tokens.
void runLanguage(ExecContext& cx, const std::string& text, const std::vector<Param>& params, bool last)
{
    std::string batch = cx.s.latin1 ? latin1ToUtf8(text) : text;
    std::vector<SqlToken> tokens;
    std::size_t errAt = 0;
    // The whole batch is tokenized before anything runs, so an unclosed quote at the end prevents
    // the earlier statements too. The message quotes at most 30 bytes from the opening position.
    if (!tokenizeSql(batch, tokens, errAt)) {
        cx.message(MSG_UNCLOSED_QUOTE, {batch.substr(errAt, 30)});
        cx.done(TOK_DONE, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
        return;
    }
    std::vector<SqlStatement> stmts = splitBatch(batch, tokens);
    if (stmts.empty()) {
        // An empty batch still needs a completion, or the client would wait for one.
        cx.done(TOK_DONE, last ? DONE_FINAL : DONE_MORE, 0);
        return;
    }
    for (std::size_t i = 0; i < stmts.size() && !cx.stopped(); i++) {
        const SqlStatement& st = stmts[i];
        bool lastStmt = i + 1 == stmts.size();
        bool ends = last && lastStmt;
        // Cleared per statement, so a deadlock shows in the messages and completion of the
        // statement that hit it and not in those of the next.
        cx.s.tranAborted = false;
        // @@error reads the outcome of the statement before this one.
        cx.s.previousError = cx.s.lastError;
        cx.s.lastError = 0;
        StmtOutcome o;
        std::string w = st.firstWord();
        const StatementRow* row = nullptr;
        for (const StatementRow& r : kStatements)
            if (w == r.word) row = &r;
        if (w == "EXEC" || w == "EXECUTE") o = execProcedure(cx, st, 1, ends);
        else if (row) o = row->handler(cx, st, params);
        else if (i == 0 && (st.tokens[0].kind == SqlToken::Word || st.tokens[0].kind == SqlToken::Bracketed))
            o = execProcedure(cx, st, 0, ends);  // a batch may start with a bare procedure name
        else
            o = syntaxError(cx, st.tokens[0].text);
        // A procedure that ran has already sent DONEPROC, and a second completion would leave the
        // client one token out of step.
        if (o.wroteCompletion) {
            if (o.abortBatch) break;
            continue;
        }
        uint16_t status = o.status;
        // NOCOUNT removes only the flag. The number is still written, and @@rowcount is
        // unaffected.
        if (o.hasCount && !cx.s.opt.noCount) status |= DONE_COUNT;
        bool stop = o.abortBatch || lastStmt;
        // With three statements and last set, the first two carry DONE_MORE and the third does
        // not. If the second aborts the batch, it becomes the final token and loses the flag as
        // well.
        if (!(stop && last)) status |= DONE_MORE;
        cx.done(TOK_DONE, status, o.hasCount ? o.count : 0);
        if (o.abortBatch) break;
    }
}

// Runs a built-in procedure and writes its closing tokens. An unknown name writes no completion:
// it returns an error outcome without wroteCompletion, and the caller has to send one, as
// runLanguage does.
StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    StmtOutcome o;
    int status = 0;
    // While this is set, ExecContext::message stamps the name on messages that lack one. It is
    // cleared before the unknown-name error, which therefore carries no procedure, and that error
    // quotes the caller's spelling instead of the lower-case form.
    cx.s.procedure = lower;
    bool known = runBuiltinProcedure(cx, lower, args, status, o);
    cx.s.procedure.clear();
    if (!known) {
        cx.message(MSG_NO_PROCEDURE, {name});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    if (cx.stopped()) {
        // Nothing more may be written to a stopped reply, so the completion is marked as done to
        // keep runLanguage from adding one.
        o.wroteCompletion = true;
        return o;
    }
    // The protocol expects this order: return status, output parameters, then DONEPROC.
    cx.tw.returnStatus(status);
    if (!o.outputs.empty()) cx.tw.outputParams(o.outputs, cx.s.caps.wide, cx.encodeOptions());
    uint16_t st = o.status | (last ? 0 : DONE_MORE);
    cx.done(TOK_DONEPROC, st, 0);
    o.wroteCompletion = true;
    return o;
}

// Sets the same session options as doSet, but from a binary request. Other commands and unknown
// options change nothing and still get a normal completion.
void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last)
{
    // Option numbers of OPTIONCMD.
    enum : uint8_t { OPT_TEXTSIZE = 2, OPT_ISOLATION = 8, OPT_ANSINULL = 34, OPT_QUOTED_IDENT = 35 };
    const uint8_t kSet = 1;
    uint16_t status = last ? DONE_FINAL : DONE_MORE;
    if (command == kSet) {
        uint32_t v = 0;
        // The value is little-endian: bytes 00 80 00 00 give 0x80 << 8 = 32768. Missing bytes
        // count as zero, so an empty argument is 0, and bytes after the fourth are ignored to keep
        // the shift within 32 bits.
        for (std::size_t i = 0; i < arg.size() && i < 4; i++) v |= static_cast<uint32_t>(arg[i]) << (8 * i);
        switch (option) {
        case OPT_TEXTSIZE: cx.s.opt.textSize = v ? v : 32768; break;
        case OPT_ISOLATION: cx.s.opt.isolation = static_cast<int>(v); break;
        case OPT_ANSINULL: cx.s.opt.ansiNull = v != 0; break;
        case OPT_QUOTED_IDENT: cx.s.opt.quotedIdentifiers = v != 0; break;
        default: break;
        }
    }
    cx.done(TOK_DONE, status, 0);
}

} // namespace ts
