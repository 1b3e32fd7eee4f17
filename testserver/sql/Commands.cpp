// Language batches, statements, procedure calls and options.
#include "testserver/features/Dtm.h"
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/CatalogProcedures.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/storage/Locks.h"
#include "testserver/storage/Undo.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

namespace ts {

// ---------------------------------------------------------------------------
// Execution context

uint16_t ExecContext::tranState() const
{
    if (s.tranAborted) return TRAN_ABORTED;
    return s.tranCount > 0 ? TRAN_IN_PROGRESS : TRAN_NONE;
}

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
    // A syntax error at one of the server's reserved words says so.
    if (number == MSG_SYNTAX && args.size() == 1 && isReservedWord(*args.begin())) number = MSG_SYNTAX_KEYWORD;
    message(serverMessage(number, args, s.server.config.serverName));
}

void ExecContext::done(uint8_t token, uint16_t status, int32_t count)
{
    if (quiet) return;
    tw.done(token, status, tranState(), count);
}

bool ExecContext::stopped() const { return tw.reply().stopped() || interrupted(); }

EncodeOptions ExecContext::encodeOptions() const
{
    EncodeOptions o;
    o.textSize = s.opt.textSize;
    o.latin1 = s.latin1;
    return o;
}

int32_t ExecContext::resultSet(const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows)
{
    tw.rowFormat(cols, s.caps.wide);
    EncodeOptions eo = encodeOptions();
    int32_t sent = 0;
    for (const std::vector<Cell>& r : rows) {
        if (stopped()) break;
        if (s.opt.rowCountLimit > 0 && sent >= s.opt.rowCountLimit) break;
        if (s.faults.rowDelayMs > 0 && s.channel && s.channel->waitAttention(s.faults.rowDelayMs)) break;
        tw.row(cols, r, eo);
        sent++;
        if (s.faults.dropAfterRows >= 0 && sent >= s.faults.dropAfterRows && s.channel) {
            tw.reply().flush();
            s.channel->drop();
            break;
        }
    }
    return sent;
}

namespace {

bool versionVariable(SessionState& s, const std::string& name, std::string& lit)
{
    const ServerConfig& c = s.server.config;
    auto num = [&lit](long v) { lit = std::to_string(v); return true; };
    if (name == "version") { lit = storageLiteral(s.server.versionText()); return true; }
    if (name == "maxpagesize") {
        if (!s.server.versionAtLeast(12, 5)) return false;
        return num(c.pageSize);
    }
    if (name == "tranchained") return num(s.opt.chained ? 1 : 0);
    if (name == "trancount") return num(s.tranCount);
    if (name == "spid") return num(s.spid);
    if (name == "servername") { lit = storageLiteral(c.serverName); return true; }
    if (name == "error") return num(s.previousError);
    if (name == "rowcount") return num(s.lastRowCount);
    if (name == "textsize") return num(static_cast<long>(s.opt.textSize));
    if (name == "isolation") return num(s.opt.isolation);
    if (name == "identity") { lit = "last_insert_rowid()"; return true; }
    if (name == "language") { lit = "'us_english'"; return true; }
    if (name == "client_csname") { lit = storageLiteral(s.latin1 ? "iso_1" : "utf8"); return true; }
    if (name == "nestlevel" || name == "procid" || name == "sqlstatus" || name == "char_convert")
        return num(0);
    return false;
}

} // namespace

bool isCharFamily(Family f)
{
    return f == Family::Char || f == Family::VarChar || f == Family::Text || f == Family::UniChar ||
           f == Family::UniVarChar || f == Family::UniText;
}

bool isNumberFamily(Family f)
{
    return f == Family::Int || f == Family::UInt || f == Family::Float || f == Family::Bit || isExactFamily(f);
}

const std::vector<std::string>& ExecContext::namedTables(const SqlStatement& st)
{
    if (namedFor_ == &st) return named_;
    named_.clear();
    for (const SqlToken& w : st.tokens)
        if (w.kind == SqlToken::Word || w.kind == SqlToken::Bracketed || w.kind == SqlToken::Quoted)
            named_.push_back(storageTableName(identifierText(w), s.spid));
    std::sort(named_.begin(), named_.end());
    named_.erase(std::unique(named_.begin(), named_.end()), named_.end());
    namedFor_ = &st;
    return named_;
}

bool operandTypeOf(ExecContext& cx, Frame* frame, const SqlToken& t, DeclaredType& out, const SqlStatement* st)
{
    if (t.kind == SqlToken::Variable) {
        Variable* v = frame ? frame->find(t.text) : nullptr;
        if (v) out = v->type;
        return v != nullptr;
    }
    if (t.kind != SqlToken::Word && t.kind != SqlToken::Bracketed) return false;
    // A column name: the type of every catalogued column of that name when
    // they are all of one family, counting only the tables the statement
    // names when any of them has such a column.
    sqlite3_stmt* q = nullptr;
    sqlite3* db = catalogueReader(cx.s);
    if (!db || sqlite3_prepare_v2(db, "SELECT type_name, table_name FROM tds_columns WHERE col_name = ?1 COLLATE NOCASE",
                                  -1, &q, nullptr) != SQLITE_OK)
        return false;
    std::string name = identifierText(t);
    sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const std::vector<std::string>* tables = st ? &cx.namedTables(*st) : nullptr;
    std::vector<std::pair<std::string, bool>> found;  // type name, of a table the statement names
    bool named = false;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        const char* table = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        bool in = tables && table && std::binary_search(tables->begin(), tables->end(), std::string_view(table));
        named = named || in;
        found.emplace_back(type ? type : "", in);
    }
    sqlite3_finalize(q);
    bool any = false, same = true;
    for (const auto& [type, in] : found) {
        if (named && !in) continue;
        DeclaredType d;
        std::string why;
        if (!parseDeclaredType(type, d, why) || (any && d.family != out.family))
            same = false;
        else if (!any)
            out = d;
        any = true;
    }
    return any && same;
}

RewriteOptions ExecContext::rewriteOptions()
{
    RewriteOptions o;
    o.quotedIdentifiers = s.opt.quotedIdentifiers;
    o.ansiNull = s.opt.ansiNull;
    o.tempSession = s.spid;
    SessionState* sp = &s;
    o.globalVariable = [sp](const std::string& name, std::string& lit) { return versionVariable(*sp, name, lit); };
    Frame* fp = frame;
    const SqlStatement* stp = statement;
    ExecContext* cxp = this;
    o.operandType = [cxp, fp, stp](const SqlToken& t, DeclaredType& out) { return operandTypeOf(*cxp, fp, t, out, stp); };
    o.expression = [cxp](const SqlStatement& st, std::size_t at, std::size_t to, bool predicate, bool orderItem,
                         const RewriteOptions& self, std::size_t& end, std::string& text) {
        return exactStorageExpression(*cxp, st, at, to, predicate, orderItem, self, end, text);
    };
    o.isCharOperand = [cxp, fp, stp](const SqlToken& t) {
        DeclaredType d;
        return operandTypeOf(*cxp, fp, t, d, stp) && isCharFamily(d.family);
    };
    return o;
}

bool ExecContext::beginImplicit()
{
    if (!s.opt.chained || s.tranCount > 0) return true;
    beginUndo(s.db);
    s.tranCount = 1;
    return true;
}

// ---------------------------------------------------------------------------
// Storage engine errors

namespace {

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

} // namespace

// The session's transaction ends: what it wrote is put back, then its
// locks go (not before: no other writer may meet its rows half restored).
bool rollbackTransaction(SessionState& s, std::string& error)
{
    bool ok = true;
    if (s.tranCount > 0 && s.db != nullptr) {
        ok = rollbackUndo(s, s.db, error);
        if (!ok) s.server.log.write(s.spid, "ROLLBACK INCOMPLETE " + error);
    }
    s.tranCount = 0;
    releaseAllLocks(s.lockOwnerId());
    return ok;
}

namespace {

void rollbackAll(SessionState& s)
{
    std::string ignored;  // in the server's log
    rollbackTransaction(s, ignored);
}

// A lock the statement could not have: the lock wait ran out (12205) or
// the wait would have closed a deadlock (1205, this statement's session
// the victim); either way its transaction is rolled back and the batch
// ends.
StmtOutcome lockFailure(ExecContext& cx, LockResult r)
{
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    if (r == LockResult::Interrupted) return o;  // the attention is answered by the session
    rollbackAll(cx.s);
    cx.s.tranAborted = true;
    if (r == LockResult::TimedOut)
        cx.message(MSG_LOCK_WAIT, {std::to_string(cx.s.lockWaitMs / 1000), std::to_string(cx.s.spid)});
    else
        cx.message(MSG_DEADLOCK, {std::to_string(cx.s.spid)});
    return o;
}

// One lock of a statement. A batch of inserts holds the store's write
// lock from one statement to the next (Storage.cpp); it must not wait for
// a table lock holding it, since the lock's holder may be waiting for the
// store. Its statements so far commit first (each commits as it ends
// anyway), then it waits; so too before a deadlock's rollback.
LockResult takeLock(ExecContext& cx, const std::string& table, LockMode mode)
{
    SessionState& s = cx.s;
    auto stop = [&cx] { return cx.interrupted(); };
    if (sqlite3_get_autocommit(s.db) == 0) {
        LockResult r = acquireLock(s.lockOwnerId(), table, mode, 0, stop);
        if (r == LockResult::Granted) return r;
        sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
        if (r != LockResult::TimedOut) return r;
    }
    return acquireLock(s.lockOwnerId(), table, mode, s.lockWaitMs, stop);
}

} // namespace

// The locks of a statement: exclusive on the tables it writes, to the end
// of the transaction (of the statement in autocommit); shared on the
// tables it reads at isolation 1 and above, to the statement's end (the
// transaction's at level 3). A reader at isolation 0 takes none, and reads
// the rows other transactions have not committed yet.
LockResult takeStatementLocks(ExecContext& cx, sqlite3_stmt* st)
{
    const StatementTables* t = tablesOf(st);
    if (t == nullptr) return LockResult::Granted;
    for (const std::string& table : t->written)
        if (LockResult r = takeLock(cx, table, LockMode::Exclusive); r != LockResult::Granted) return r;
    if (cx.s.opt.isolation < 1) return LockResult::Granted;
    for (const std::string& table : t->read) {
        bool written = false;
        for (const std::string& w : t->written) written = written || strcasecmp(w.c_str(), table.c_str()) == 0;
        if (written) continue;
        if (LockResult r = takeLock(cx, table, LockMode::Shared); r != LockResult::Granted) return r;
    }
    return LockResult::Granted;
}

bool lockStatement(ExecContext& cx, sqlite3_stmt* st, StmtOutcome& failure)
{
    LockResult r = takeStatementLocks(cx, st);
    if (r == LockResult::Granted) return true;
    failure = lockFailure(cx, r);
    return false;
}

bool lockTable(ExecContext& cx, const std::string& table, StmtOutcome& failure)
{
    if (table.empty() || table[0] == '#') return true;  // a session's own
    LockResult r = takeLock(cx, table, LockMode::Exclusive);
    if (r == LockResult::Granted) return true;
    failure = lockFailure(cx, r);
    return false;
}

void endStatementLocks(SessionState& s)
{
    if (s.tranCount == 0) releaseAllLocks(s.lockOwnerId());
    else if (s.opt.isolation < 3) releaseSharedLocks(s.lockOwnerId());
}

namespace {

// Releases a statement's locks when it ends.
struct StatementLocks {
    SessionState& s;
    ~StatementLocks() { endStatementLocks(s); }
};

} // namespace

// Maps an engine failure onto the server's message; fills the outcome.
static StmtOutcome storageFailure(ExecContext& cx, int rc, const std::string& msg, bool atPrepare,
                                  const std::string& lastWord)
{
    StmtOutcome o;
    o.status = DONE_ERROR;
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        o.abortBatch = true;
        if (cx.interrupted()) return o;  // the attention is answered by the session
        rollbackAll(cx.s);
        cx.s.tranAborted = true;
        if (cx.s.lockWaitExpired && rc != SQLITE_BUSY_SNAPSHOT) {
            // The lock holder did not finish within the lock wait.
            cx.s.lockWaitExpired = false;
            cx.message(MSG_LOCK_WAIT, {std::to_string(cx.s.lockWaitMs / 1000), std::to_string(cx.s.spid)});
        } else {
            // Waiting could never succeed: the sessions wait on each other.
            cx.message(MSG_DEADLOCK, {std::to_string(cx.s.spid)});
        }
        return o;
    }
    o.abortBatch = atPrepare;
    if (msg.rfind(kOverflowErrorPrefix, 0) == 0) {
        // An exact number too large for its column: the batch ends and the
        // transaction is rolled back (the server's arithabort default).
        std::vector<std::string> f;
        std::size_t b = std::strlen(kOverflowErrorPrefix);
        for (std::size_t e; (e = msg.find('|', b)) != std::string::npos; b = e + 1) f.push_back(msg.substr(b, e - b));
        f.push_back(msg.substr(b));
        f.resize(4);
        o.abortBatch = true;
        rollbackAll(cx.s);
        cx.message(MSG_ARITH_OVERFLOW, {f[0], f[1], f[2], f[3]});
        return o;
    }
    if (msg.rfind(kMessageErrorPrefix, 0) == 0) {
        // A message the storage engine's functions raise: its number, then
        // its arguments. An overflow ends the batch and rolls the
        // transaction back (the server's arithabort default); the others
        // end their statement.
        std::vector<std::string> f;
        std::size_t b = std::strlen(kMessageErrorPrefix);
        for (std::size_t e; (e = msg.find('|', b)) != std::string::npos; b = e + 1) f.push_back(msg.substr(b, e - b));
        f.push_back(msg.substr(b));
        int32_t number = std::atoi(f[0].c_str());
        f.erase(f.begin());
        f.resize(4);
        if (number == MSG_ARITH_OVERFLOW || number == MSG_ARITH_OVERFLOW_OCCURRED) {
            o.abortBatch = true;
            rollbackAll(cx.s);
        }
        cx.message(number, {f[0], f[1], f[2], f[3]});
        return o;
    }
    if (msg == kDivideErrorText) {
        // A division by zero ends the batch and rolls the transaction back,
        // as an overflow does (the server's arithabort default).
        o.abortBatch = true;
        rollbackAll(cx.s);
        cx.message(MSG_DIVIDE_BY_ZERO, {});
        return o;
    }
    if (msg.rfind(kScaleErrorPrefix, 0) == 0) {
        // Lost fraction digits end the statement only.
        cx.message(MSG_SCALE_ERROR, {msg.substr(std::strlen(kScaleErrorPrefix))});
        return o;
    }
    if (msg.rfind(kConvertErrorPrefix, 0) == 0) {
        std::string rest = msg.substr(std::strlen(kConvertErrorPrefix));
        std::size_t bar = rest.rfind('|');
        cx.message(MSG_CONVERT_SYNTAX, {"explicit", "VARCHAR", rest.substr(0, bar), rest.substr(bar + 1)});
        return o;
    }
    if (msg.find("syntax error") != std::string::npos) {
        std::string near = quotedPart(msg);
        cx.message(MSG_SYNTAX, {near.empty() ? lastWord : near});
    } else if (msg.find("incomplete input") != std::string::npos) {
        cx.message(MSG_SYNTAX, {lastWord});
    } else if (msg.rfind("unrecognized token", 0) == 0) {
        cx.message(MSG_SYNTAX, {quotedPart(msg)});
    } else if (!after(msg, "no such table: ").empty()) {
        std::string t = after(msg, "no such table: ");
        if (t.rfind("main.", 0) == 0) t = t.substr(5);
        cx.message(MSG_NO_OBJECT, {tableNameOf(t)});
    } else if (!after(msg, "no such column: ").empty()) {
        cx.message(MSG_BAD_COLUMN, {after(msg, "no such column: ")});
    } else if (!after(msg, "UNIQUE constraint failed: ").empty()) {
        // "t.a, t.b": the index is the table's unique index on those
        // columns, by the name it was declared with.
        std::string what = after(msg, "UNIQUE constraint failed: ");
        std::string table = what.substr(0, what.find('.'));
        std::vector<std::string> columns;
        for (std::size_t b = 0; b < what.size();) {
            std::size_t e = what.find(", ", b);
            std::string one = what.substr(b, e == std::string::npos ? std::string::npos : e - b);
            columns.push_back(one.substr(one.find('.') + 1));
            b = e == std::string::npos ? what.size() : e + 2;
        }
        std::string index = indexNameOf(cx.s.db, table, columns);
        cx.message(MSG_DUPLICATE_KEY, {tableNameOf(table), index.empty() ? tableNameOf(table) + "_key" : index});
    } else if (!after(msg, "NOT NULL constraint failed: ").empty()) {
        std::string what = after(msg, "NOT NULL constraint failed: ");
        std::size_t dot = what.find('.');
        cx.message(MSG_NOT_NULL, {dot == std::string::npos ? what : what.substr(dot + 1), what.substr(0, dot)});
    } else if (msg.find("FOREIGN KEY constraint failed") != std::string::npos) {
        cx.message(MSG_FOREIGN_KEY, {cx.s.database, lastWord, ""});
    } else if (msg.rfind("index ", 0) == 0 && msg.find(" already exists") != std::string::npos) {
        std::string index = msg.substr(6, msg.find(" already exists") - 6);
        cx.message(MSG_INDEX_EXISTS, {lastWord, index});
        o.abortBatch = true;
    } else if (!after(msg, "duplicate column name: ").empty()) {
        cx.message(MSG_DUPLICATE_COLUMN, {after(msg, "duplicate column name: "), lastWord});
        o.abortBatch = true;
    } else if (msg.find("already exists") != std::string::npos) {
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

StmtOutcome overflowError(ExecContext& cx, const Cell& v, const DeclaredType& t)
{
    std::string e = overflowErrorText("implicit", v, t);
    return storageFailure(cx, SQLITE_ERROR, e, false, "");
}

namespace {

// Reads a column into a cell, reusing the cell's text buffer. The column's
// value is read once and then through the value interface: the storage
// connections run without mutexes (one session thread each), so the value
// needs no protection, and each row saves the column calls' bookkeeping.
void cellInto(sqlite3_stmt* st, int i, Cell& c)
{
    sqlite3_value* v = sqlite3_column_value(st, i);
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: c.kind = Cell::Int; c.i = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: c.kind = Cell::Real; c.d = sqlite3_value_double(v); break;
    case SQLITE_TEXT: {
        const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        c.kind = Cell::Text;
        c.s.assign(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
        break;
    }
    case SQLITE_BLOB: {
        c.kind = Cell::Blob;
        const void* p = sqlite3_column_blob(st, i);
        int n = sqlite3_column_bytes(st, i);
        if (p && n > 0) c.s.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
        else c.s.clear();
        break;
    }
    default: c.kind = Cell::Null; break;
    }
}

} // namespace

// A float that is no number or infinite is bound as text, which the
// column's store check refuses (the storage engine would make it NULL).
void bindParam(sqlite3_stmt* st, int idx, const Cell& v)
{
    switch (v.kind) {
    case Cell::Int: sqlite3_bind_int64(st, idx, v.i); break;
    case Cell::Real:
        if (std::isfinite(v.d)) sqlite3_bind_double(st, idx, v.d);
        else sqlite3_bind_text(st, idx, std::isnan(v.d) ? "NaN" : v.d > 0 ? "Inf" : "-Inf", -1, SQLITE_STATIC);
        break;
    case Cell::Text:
        // Bound as terminated when it holds no NUL: the stored-value calls
        // then read it without a copy to terminate it.
        sqlite3_bind_text(st, idx, v.s.c_str(),
                          std::memchr(v.s.data(), 0, v.s.size()) == nullptr ? -1 : static_cast<int>(v.s.size()),
                          SQLITE_TRANSIENT);
        break;
    case Cell::Blob: sqlite3_bind_blob(st, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_null(st, idx); break;
    }
}

namespace {

// Binds "@name" from the variables in scope (then the command's named
// parameters) and "?" markers in order. Answers the name of a variable
// that is not declared.
bool bindAll(ExecContext& cx, sqlite3_stmt* st, const std::vector<Param>& params, std::string& missing)
{
    int n = sqlite3_bind_parameter_count(st);
    std::size_t pos = 0;
    for (int i = 1; i <= n; i++) {
        const char* nm = sqlite3_bind_parameter_name(st, i);
        if (!nm || nm[0] == '?') {
            const std::vector<Param>& m = cx.markers ? *cx.markers : params;
            const std::size_t at = (cx.markers ? cx.markerBase : 0) + pos++;
            if (at < m.size()) bindParam(st, i, m[at].value);
            continue;
        }
        if (cx.frame) {
            if (Variable* v = cx.frame->find(nm)) {
                bindParam(st, i, v->value);
                continue;
            }
        }
        bool found = false;
        for (const Param& p : params) {
            if (strcasecmp(p.name.c_str(), nm) != 0) continue;
            bindParam(st, i, p.value);
            found = true;
            break;
        }
        if (!found) {
            missing = nm;
            return false;
        }
    }
    return true;
}

// A result column name that came from an alias or a column, not from the
// text of an expression (which the server leaves unnamed).
bool isPlainName(const char* n)
{
    if (!n || !*n || std::isdigit(static_cast<unsigned char>(*n))) return false;
    // Bytes of 0x80 and above are the UTF-8 of letters outside ASCII.
    for (const char* p = n; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c >= 0x80 || c == '_' || c == '#' || c == '$')) return false;
    }
    return std::strcmp(n, "NULL") != 0 && std::strcmp(n, "null") != 0;
}

// Formats of the columns the catalogue, a variable or a hint describes;
// `open` marks the columns whose format must come from their values.
std::vector<WireColumn> describeKnown(ExecContext& cx, sqlite3_stmt* st, const std::vector<DeclaredType>* hints,
                                      std::vector<bool>& open, std::vector<std::pair<int, int>>& intChecks)
{
    int n = sqlite3_column_count(st);
    std::vector<WireColumn> cols(static_cast<std::size_t>(n));
    open.assign(static_cast<std::size_t>(n), false);
    std::map<std::string, std::vector<CatalogColumn>> tables;
    for (int i = 0; i < n; i++) {
        const char* table = sqlite3_column_table_name(st, i);
        const char* origin = sqlite3_column_origin_name(st, i);
        const char* name = sqlite3_column_name(st, i);
        WireColumn& c = cols[static_cast<std::size_t>(i)];
        bool described = false;
        if (table && origin && !cx.hintsFirst) {
            auto it = tables.find(table);
            if (it == tables.end()) {
                std::vector<CatalogColumn> cc;
                Catalogue::lookup(cx.s.db, table, cc);
                it = tables.emplace(table, std::move(cc)).first;
            }
            for (const CatalogColumn& cc : it->second) {
                if (strcasecmp(cc.name.c_str(), origin) != 0) continue;
                bool outer = false;
                if (cx.outerJoined)
                    for (const std::string& t : *cx.outerJoined) outer = outer || strcasecmp(t.c_str(), table) == 0;
                if (outer && !cc.type.nullable) {
                    DeclaredType t = cc.type;
                    t.nullable = true;
                    c = wireColumnFor(t, cx.s.caps);
                } else {
                    c = wireColumnFor(cc.type, cx.s.caps);
                }
                described = true;
                break;
            }
            if (described) {
                c.table = tableNameOf(table);
                c.catalog = cx.s.database;
                c.schema = "dbo";
                c.name = origin;
                c.label = name ? name : origin;
                if (!cx.s.caps.wide) c.name = c.label;
                continue;
            }
        }
        const DeclaredType* hint = nullptr;
        if (hints && static_cast<std::size_t>(i) < hints->size() && !(*hints)[static_cast<std::size_t>(i)].name.empty())
            hint = &(*hints)[static_cast<std::size_t>(i)];
        Variable* var = name && name[0] == '@' && cx.frame ? cx.frame->find(name) : nullptr;
        if (var) hint = &var->type;
        std::string label = isPlainName(name) ? name : "";
        if (hint) {
            DeclaredType t = *hint;
            t.nullable = true;
            t.identity = t.key = false;
            c = wireColumnFor(t, cx.s.caps);
            // Integer arithmetic beyond its type's range is an overflow
            // (unsigned types as negative lengths).
            if (!var && (t.family == Family::Int || t.family == Family::UInt))
                intChecks.emplace_back(i, t.family == Family::UInt && t.length > 1 ? -static_cast<int>(t.length)
                                                                                    : static_cast<int>(t.length));
        } else {
            open[static_cast<std::size_t>(i)] = true;
        }
        if (table) c.table = table;
        c.name = c.label = label;
    }
    return cols;
}

std::string lastWordOf(const std::string& sql)
{
    std::size_t e = sql.find_last_not_of(" \t\r\n");
    if (e == std::string::npos) return sql;
    std::size_t b = sql.find_last_of(" \t\r\n(", e);
    return sql.substr(b == std::string::npos ? 0 : b + 1, e - (b == std::string::npos ? 0 : b + 1) + 1);
}

// Rows read to choose the formats of computed columns before any is sent.
constexpr std::size_t kTypingRows = 1000;

// Sends rows to the client as they come, with the row faults and the row
// count limit applied.
class ClientRows {
public:
    explicit ClientRows(ExecContext& cx) : cx_(cx), eo_(cx.encodeOptions()) {}
    void format(const std::vector<WireColumn>& cols)
    {
        cols_ = &cols;
        cx_.tw.rowFormat(cols, cx_.s.caps.wide);
    }
    // False when no more rows are wanted.
    bool row(const std::vector<Cell>& r)
    {
        SessionState& s = cx_.s;
        if (cx_.stopped()) return false;
        if (s.opt.rowCountLimit > 0 && sent >= s.opt.rowCountLimit) return false;
        if (s.faults.rowDelayMs > 0 && s.channel && s.channel->waitAttention(s.faults.rowDelayMs)) return false;
        cx_.tw.row(*cols_, r, eo_);
        sent++;
        if (s.faults.dropAfterRows >= 0 && sent >= s.faults.dropAfterRows && s.channel) {
            cx_.tw.reply().flush();
            s.channel->drop();
            return false;
        }
        return true;
    }
    int32_t sent = 0;

private:
    ExecContext& cx_;
    EncodeOptions eo_;
    const std::vector<WireColumn>* cols_ = nullptr;
};

} // namespace

bool ExecContext::interrupted() const
{
    return (s.channel && s.channel->attentionPending()) || serverStopping();
}

StmtOutcome ExecContext::storageStepFailure(sqlite3_stmt* st, int code)
{
    std::string msg = sqlite3_errmsg(s.db);
    int ext = sqlite3_extended_errcode(s.db);
    finishStatement(s, st);
    if ((code & 0xFF) == SQLITE_INTERRUPT && interrupted()) {
        // An attention (or the server's stop) ended the query; the
        // session answers the attention.
        StmtOutcome c;
        c.status = DONE_ERROR;
        c.abortBatch = true;
        return c;
    }
    return storageFailure(*this, ext ? ext : code, msg, false, "");
}

StmtOutcome ExecContext::stepCommand(sqlite3_stmt* st, bool isQuery, bool& failed)
{
    StmtOutcome o;
    int rc = sqlite3_step(st);
    failed = rc != SQLITE_DONE && rc != SQLITE_ROW;
    if (failed) return storageStepFailure(st, rc);
    o.hasCount = isQuery;
    o.count = isQuery ? sqlite3_changes(s.db) : 0;
    s.lastRowCount = o.count;
    return o;
}

StmtOutcome ExecContext::runStorage(const std::string& sql, const std::vector<Param>& params, bool isQuery,
                                    RowSink* sink, const std::vector<DeclaredType>* hints)
{
    StmtOutcome o;
    if (!sink) sink = defaultSink;
    // A type error the rewrite found (character data beside a number)
    // fails the statement before any row is read, as the server's
    // compilation does.
    static const std::string kRaise = "|| tds_raise(257, 'VARCHAR', '";
    if (std::size_t at = sql.find(kRaise); at != std::string::npos) {
        std::size_t b = at + kRaise.size(), e = sql.find('\'', b);
        return storageFailure(*this, SQLITE_ERROR,
                              std::string(kMessageErrorPrefix) + std::to_string(MSG_IMPLICIT_CONVERSION) + "|VARCHAR|" +
                                  sql.substr(b, e == std::string::npos ? 0 : e - b),
                              false, "");
    }
    if (isQuery && !beginImplicit())
        return storageFailure(*this, sqlite3_errcode(s.db), sqlite3_errmsg(s.db), true, "");
    sqlite3_stmt* st = nullptr;
    int rc = prepareStatement(s, sql, &st);
    if (rc != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(s.db);
        finishStatement(s, st);
        return storageFailure(*this, rc, msg, true, lastWordOf(sql));
    }
    if (!st) return o;  // only a comment
    std::string missing;
    if (!bindAll(*this, st, params, missing)) {
        finishStatement(s, st);
        message(MSG_NO_VARIABLE, {missing});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    StatementLocks statementLocks{s};
    if (LockResult lr = takeStatementLocks(*this, st); lr != LockResult::Granted) {
        finishStatement(s, st);
        return lockFailure(*this, lr);
    }
    auto stepFailed = [&](int code) { return storageStepFailure(st, code); };
    int ncols = sqlite3_column_count(st);
    if (ncols == 0) {
        if (s.opt.formatOnly) {
            finishStatement(s, st);
            return o;
        }
        bool failed = false;
        o = stepCommand(st, isQuery, failed);
        if (!failed) finishStatement(s, st);
        return o;
    }
    std::vector<bool> open;
    std::vector<std::pair<int, int>> intChecks;
    std::vector<WireColumn> cols = describeKnown(*this, st, hints, open, intChecks);
    auto overflows = [&](const std::vector<Cell>& r) {
        for (const auto& [i, len] : intChecks) {
            const Cell& c = r[static_cast<std::size_t>(i)];
            // The storage engine's integers turn into floats beyond 64 bits.
            if (c.kind == Cell::Real) {
                if (len == 8 && !(std::fabs(c.d) < 9.223372036854775807e18)) return true;
                if (len == -8 && !(c.d >= 0 && c.d < 1.8446744073709552e19)) return true;
                continue;
            }
            if (c.kind != Cell::Int || len == 8) continue;
            if (len == -8) {
                if (c.i < 0) return true;
                continue;
            }
            int64_t lo = len == 1 ? 0 : len == 2 ? -32768 : len == -2 || len == -4 ? 0 : INT32_MIN;
            int64_t hi = len == 1 ? 255 : len == 2 ? 32767 : len == -2 ? 65535 : len == -4 ? 4294967295LL : INT32_MAX;
            if (c.i < lo || c.i > hi) return true;
        }
        return false;
    };
    auto overflowFailure = [&]() {
        finishStatement(s, st);
        return storageFailure(*this, SQLITE_ERROR, std::string(kMessageErrorPrefix) + std::to_string(MSG_ARITH_OVERFLOW_OCCURRED),
                              false, "");
    };
    bool anyOpen = false;
    for (bool b : open) anyOpen = anyOpen || b;
    // Computed columns without a declared type take their format from the
    // first rows; the rest stream behind them.
    std::vector<std::vector<Cell>> early;
    bool finished = false;
    if (anyOpen && !s.opt.formatOnly) {
        while (early.size() < kTypingRows) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) { finished = true; break; }
            if (rc != SQLITE_ROW) return stepFailed(rc);
            std::vector<Cell> r(static_cast<std::size_t>(ncols));
            for (int i = 0; i < ncols; i++) cellInto(st, i, r[static_cast<std::size_t>(i)]);
            if (!intChecks.empty() && overflows(r)) return overflowFailure();
            early.push_back(std::move(r));
        }
    }
    if (anyOpen) {
        std::vector<const Cell*> values;
        values.reserve(early.size());
        for (int i = 0; i < ncols; i++) {
            std::size_t k = static_cast<std::size_t>(i);
            if (!open[k]) continue;
            values.clear();
            for (const std::vector<Cell>& r : early) values.push_back(&r[k]);
            WireColumn c = wireColumnForValues(values, s.caps);
            if (!finished && !s.opt.formatOnly) widenForLaterRows(c, s.caps);
            c.name = cols[k].name;
            c.label = cols[k].label;
            c.table = cols[k].table;
            cols[k] = std::move(c);
        }
    }
    ClientRows client(*this);
    if (sink) sink->format(cols);
    else client.format(cols);
    int32_t count = 0;
    bool more = !s.opt.formatOnly;
    for (const std::vector<Cell>& r : early) {
        if (!more) break;
        more = sink ? sink->row(r) : client.row(r);
        if (more || sink) count++;
    }
    if (more && !finished && !s.opt.formatOnly) {
        std::vector<Cell> r(static_cast<std::size_t>(ncols));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int i = 0; i < ncols; i++) cellInto(st, i, r[static_cast<std::size_t>(i)]);
            if (!intChecks.empty() && overflows(r)) return overflowFailure();
            bool ok = sink ? sink->row(r) : client.row(r);
            if (ok || sink) count++;
            if (!ok) break;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return stepFailed(rc);
    }
    finishStatement(s, st);
    o.count = sink ? count : client.sent;
    o.hasCount = true;
    s.lastRowCount = o.count;
    if (stopped()) o.abortBatch = true;
    return o;
}

namespace {

using Handler = StmtOutcome (*)(ExecContext&, const SqlStatement&, const std::vector<Param>&);

bool execStorage(SessionState& s, const std::string& sql, std::string& error, int& rc);

StmtOutcome syntaxError(ExecContext& cx, const std::string& near)
{
    cx.message(MSG_SYNTAX, {near});
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    return o;
}

StmtOutcome rewriteAndRun(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                          const std::string& prefix, std::size_t from, bool isQuery)
{
    std::string sql, bad;
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t to = tk.size();
    std::string positioned;
    if (to >= 6 && tk[to - 4].is("WHERE") && tk[to - 3].is("CURRENT") && tk[to - 2].is("OF") &&
        (tk[0].is("UPDATE") || tk[0].is("DELETE"))) {
        // "... where current of c": the row the cursor stands on.
        std::size_t t = tk[0].is("DELETE") && tk[1].is("FROM") ? 2 : 1;
        std::string table = identifierText(tk[t]);
        while (t + 2 < to && tk[t + 1].text == ".") {
            t += 2;
            if (tk[t].text == ".") t++;
            table = identifierText(tk[t]);
        }
        int64_t rowid = 0;
        if (!currentOfCursor(cx, identifierText(tk[to - 1]), table, rowid)) {
            cx.message(MSG_CURSOR_NOT_OPEN, {identifierText(tk[to - 1])});
            StmtOutcome o;
            o.status = DONE_ERROR;
            return o;
        }
        positioned = " WHERE rowid = " + std::to_string(rowid);
        to -= 4;
    }
    std::size_t whereAt = to;
    std::size_t tableAt = tk.size() > 1 && tk[0].is("DELETE") && tk[1].is("FROM") ? 2 : 1;
    bool limited = positioned.empty() && cx.s.opt.rowCountLimit > 0 && (tk[0].is("UPDATE") || tk[0].is("DELETE"));
    if (limited) {
        // "set rowcount n" limits the rows an UPDATE or DELETE changes too.
        int depth = 0;
        for (std::size_t k = tableAt; k < to; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            if (depth == 0 && tk[k].is("FROM") && tk[0].is("UPDATE")) limited = false;  // joined update
            if (depth == 0 && tk[k].is("WHERE") && whereAt == to) whereAt = k;
        }
    }
    std::string cond, table;
    RewriteOptions ro = cx.rewriteOptions();
    if ((!storedUpdateText(cx, st, from, limited ? whereAt : to, params, ro, sql) &&
         !rewriteForStorage(st, from, limited ? whereAt : to, ro, sql, bad)) ||
        (limited && whereAt + 1 < to && !rewriteForStorage(st, whereAt + 1, to, ro, cond, bad))) {
        cx.message(MSG_NO_VARIABLE, {bad});
        StmtOutcome o;
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    if (limited) {
        std::size_t te = tableAt + 1;
        while (te + 1 < to && tk[te].text == ".") te += tk[te + 1].text == "." ? 1 : 2;
        rewriteForStorage(st, tableAt, std::min(te, to), ro, table, bad);
        sql += " WHERE rowid IN (SELECT rowid FROM " + table + (cond.empty() ? "" : " WHERE " + cond) + " LIMIT " +
               std::to_string(cx.s.opt.rowCountLimit) + ")";
    }
    return cx.runStorage(prefix + sql + positioned, params, isQuery);
}

StmtOutcome doQuery(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    return rewriteAndRun(cx, st, params, "", 0, true);
}

StmtOutcome variableError(ExecContext& cx, const std::string& bad)
{
    cx.message(MSG_NO_VARIABLE, {bad});
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
    return o;
}

// Every row of a query with its formats.
class AllRows : public RowSink {
public:
    void format(const std::vector<WireColumn>& c) override { cols = c; }
    bool row(const std::vector<Cell>& values) override
    {
        rows.push_back(values);
        return true;
    }
    std::vector<WireColumn> cols;
    std::vector<std::vector<Cell>> rows;
};

// "select ... into t from ...": a new table with the declared types of the
// result's columns, holding its rows.
StmtOutcome selectIntoTable(ExecContext& cx, const std::string& table, const std::string& sql,
                            const std::vector<Param>& params, const std::vector<DeclaredType>& hints)
{
    AllRows sink;
    StmtOutcome o = cx.runStorage(sql, params, true, &sink, hints.empty() ? nullptr : &hints);
    if (o.status & DONE_ERROR) return o;
    std::vector<CatalogColumn> cols;
    std::string ddl = "CREATE TABLE " + storageName(table) + " (", marks;
    for (std::size_t i = 0; i < sink.cols.size(); i++) {
        const WireColumn& w = sink.cols[i];
        CatalogColumn c;
        c.name = !w.label.empty() ? w.label : !w.name.empty() ? w.name : "col" + std::to_string(i + 1);
        c.type = declaredTypeOfWire(w);
        c.type.nullable = (w.status & COL_NULLABLE) != 0;
        ddl += (i ? ", " : "") + storageName(c.name) + " " + storageTypeOf(c.type);
        marks += i ? ", ?" : "?";
        cols.push_back(std::move(c));
    }
    ddl += ")";
    std::string error;
    int rc = 0;
    if (!execStorage(cx.s, ddl, error, rc)) return storageFailure(cx, rc, error, true, table);
    Catalogue::store(cx.s.db, table, cols);
    // Made in a transaction: it goes with the transaction's rollback.
    if (cx.s.tranCount > 0) noteCreatedTable(cx.s.db, table);
    sqlite3_stmt* ins = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, ("INSERT INTO " + storageName(table) + " VALUES (" + marks + ")").c_str(), -1, &ins,
                           nullptr) != SQLITE_OK)
        return storageFailure(cx, sqlite3_errcode(cx.s.db), sqlite3_errmsg(cx.s.db), true, table);
    for (const std::vector<Cell>& r : sink.rows) {
        for (std::size_t i = 0; i < r.size(); i++) bindParam(ins, static_cast<int>(i + 1), r[i]);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    StmtOutcome done;
    done.hasCount = true;
    done.count = static_cast<int32_t>(sink.rows.size());
    cx.s.lastRowCount = done.count;
    return done;
}

// SELECT: "top n" becomes a limit, "into t" makes a table, and computed
// columns keep the declared types of what they compute.
StmtOutcome runSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    StmtOutcome computed;
    if (runComputeSelect(cx, st, params, computed)) return computed;
    const std::vector<SqlToken>& tk = st.tokens;
    RewriteOptions ro = cx.rewriteOptions();
    std::size_t listFrom = 1;
    if (listFrom < tk.size() && (tk[listFrom].is("DISTINCT") || tk[listFrom].is("ALL"))) listFrom++;
    std::string limit;
    std::size_t topAt = listFrom;
    if (listFrom + 1 < tk.size() && tk[listFrom].is("TOP") && tk[listFrom + 1].kind == SqlToken::Number) {
        limit = tk[listFrom + 1].text;
        listFrom += 2;
    }
    std::size_t listTo = listFrom, intoAt = 0;
    int depth = 0;
    for (; listTo < tk.size(); listTo++) {
        if (tk[listTo].text == "(") depth++;
        if (tk[listTo].text == ")") depth--;
        if (depth == 0 && tk[listTo].is("INTO") && !intoAt) intoAt = listTo;
        if (depth == 0 && (tk[listTo].is("FROM") || tk[listTo].is("WHERE") || tk[listTo].is("UNION") ||
                           tk[listTo].is("ORDER") || tk[listTo].is("GROUP")))
            break;
    }
    std::size_t listEnd = intoAt ? intoAt : listTo;
    std::vector<DeclaredType> hints;
    bool unionTyped = unionHints(cx, st, params, hints);
    if (!unionTyped) hints = selectHints(cx, st, listFrom, listEnd, params);
    bool keptHintsFirst = cx.hintsFirst;
    cx.hintsFirst = unionTyped;
    struct RestoreHints {
        ExecContext& cx;
        bool kept;
        ~RestoreHints() { cx.hintsFirst = kept; }
    } restoreHints{cx, keptHintsFirst};
    std::string sql, piece, bad, exactList, groupedRest;
    bool grouped = !intoAt && extendedGroupBy(cx, st, listFrom, listEnd, exactList, groupedRest);
    if (grouped || exactSelectList(cx, st, listFrom, listEnd, params, ro, exactList)) {
        if (!rewriteForStorage(st, 0, limit.empty() ? listFrom : topAt, ro, sql, bad)) return variableError(cx, bad);
        sql += " " + exactList;
    } else {
        if (!rewriteForStorage(st, 0, limit.empty() ? listEnd : topAt, ro, sql, bad)) return variableError(cx, bad);
        if (!limit.empty()) {
            if (!rewriteForStorage(st, listFrom, listEnd, ro, piece, bad)) return variableError(cx, bad);
            sql += " " + piece;
        }
    }
    if (grouped) {
        sql += " " + groupedRest;
    } else if (listTo < tk.size()) {
        if (!rewriteForStorage(st, listTo, tk.size(), ro, piece, bad)) return variableError(cx, bad);
        sql += " " + piece;
    }
    if (!limit.empty()) sql += " LIMIT " + limit;
    std::vector<std::string> outer = outerJoinedTables(tk, listTo);
    const std::vector<std::string>* keptOuter = cx.outerJoined;
    if (!outer.empty()) cx.outerJoined = &outer;
    struct Restore {
        ExecContext& cx;
        const std::vector<std::string>* kept;
        ~Restore() { cx.outerJoined = kept; }
    } restore{cx, keptOuter};
    if (intoAt) {
        if (intoAt + 1 >= listTo) return syntaxError(cx, "into");
        return selectIntoTable(cx, storageTableName(identifierText(tk[listTo - 1]), cx.s.spid), sql, params, hints);
    }
    return cx.runStorage(sql, params, true, nullptr, hints.empty() ? nullptr : &hints);
}

// The server converts no character data to a number implicitly: a
// character literal or variable given as a number column's value in
// INSERT ... VALUES or UPDATE ... SET fails the statement (257). Answers
// true with the failure's outcome.
bool textIntoNumberColumn(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = 1;
    bool insert = tk[0].is("INSERT");
    if (insert && k < tk.size() && tk[k].is("INTO")) k++;
    if (k >= tk.size() || tk[k].kind == SqlToken::Op) return false;
    while (k + 1 < tk.size() && tk[k + 1].text == ".") {
        k += k + 2 < tk.size() && tk[k + 2].text == "." ? 3 : 2;
        if (k >= tk.size()) return false;
    }
    if (k + 2 < tk.size() && tk[k + 1].text == ".") k += 2;
    // Only a character literal or variable can be such a value.
    bool maybe = false;
    for (std::size_t j = k; j < tk.size() && !maybe; j++)
        maybe = tk[j].kind == SqlToken::String || tk[j].kind == SqlToken::Variable;
    std::vector<CatalogColumn> cols;
    sqlite3* db = maybe ? catalogueReader(cx.s) : nullptr;
    if (!db || !Catalogue::lookup(db, storageTableName(identifierText(tk[k]), cx.s.spid), cols)) return false;
    auto column = [&](const std::string& name) -> const CatalogColumn* {
        for (const CatalogColumn& c : cols)
            if (c.name == name) return &c;
        return nullptr;
    };
    // Pairs of target column and value tokens [b, e).
    std::vector<std::pair<const CatalogColumn*, std::pair<std::size_t, std::size_t>>> values;
    k++;
    if (insert) {
        std::vector<const CatalogColumn*> targets;
        if (k < tk.size() && tk[k].text == "(") {
            for (k++; k < tk.size() && tk[k].text != ")"; k++)
                if (tk[k].text != ",") targets.push_back(column(identifierText(tk[k])));
            k++;
        } else {
            for (const CatalogColumn& c : cols) targets.push_back(&c);
        }
        if (k >= tk.size() || !tk[k].is("VALUES") || k + 1 >= tk.size() || tk[k + 1].text != "(") return false;
        std::size_t close = k + 2;
        for (int depth = 0; close < tk.size(); close++) {
            if (tk[close].text == "(") depth++;
            if (tk[close].text == ")" && depth-- == 0) break;
        }
        auto items = topLevelItems(tk, k + 2, std::min(close, tk.size()));
        for (std::size_t j = 0; j < items.size() && j < targets.size(); j++) values.emplace_back(targets[j], items[j]);
    } else {
        if (k >= tk.size() || !tk[k].is("SET")) return false;
        std::size_t end = k + 1;
        for (int depth = 0; end < tk.size(); end++) {
            if (tk[end].text == "(") depth++;
            if (tk[end].text == ")") depth--;
            if (depth == 0 && (tk[end].is("WHERE") || tk[end].is("FROM"))) break;
        }
        for (const auto& item : topLevelItems(tk, k + 1, end)) {
            std::size_t b = item.first;
            if (b + 3 < item.second && tk[b + 1].text == ".") b += 2;  // "t.col = ..."
            if (b + 1 < item.second && tk[b + 1].text == "=")
                values.emplace_back(column(identifierText(tk[b])), std::make_pair(b + 2, item.second));
        }
    }
    for (const auto& [col, range] : values) {
        if (!col || range.second != range.first + 1 || !isNumberFamily(col->type.family)) continue;
        const SqlToken& v = tk[range.first];
        // A variable holding NULL passes: a NULL parameter sent as
        // character data stands for a missing value of any type.
        Variable* var = v.kind == SqlToken::Variable && cx.frame ? cx.frame->find(v.text) : nullptr;
        bool text = v.kind == SqlToken::String ||
                    (var && var->value.kind != Cell::Null && isCharFamily(var->type.family));
        if (!text) continue;
        const std::string into = upperOf(col->type.name);
        failure = storageFailure(cx, SQLITE_ERROR, std::string(kMessageErrorPrefix) + std::to_string(MSG_IMPLICIT_CONVERSION) +
                                 "|VARCHAR|" + into, false, "");
        return true;
    }
    return false;
}

StmtOutcome doUpdate(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params)
{
    SqlStatement normalized;
    const SqlStatement& st = normalizedUpdate(original, normalized) ? normalized : original;
    StmtOutcome failure;
    if (textIntoNumberColumn(cx, st, failure)) return failure;
    return doQuery(cx, st, params);
}

bool identityInsertCheck(ExecContext& cx, const SqlStatement& st, SqlStatement& rewritten, bool& changed,
                         StmtOutcome& failure);

StmtOutcome doInsert(ExecContext& cx, const SqlStatement& original, const std::vector<Param>& params)
{
    SqlStatement rewritten;
    bool changed = false;
    StmtOutcome failure;
    if (!identityInsertCheck(cx, original, rewritten, changed, failure)) return failure;
    const SqlStatement& st = changed ? rewritten : original;
    if (textIntoNumberColumn(cx, st, failure)) return failure;
    std::string sql;
    if (storedInsertText(cx, st, sql)) return cx.runStorage(sql, params, true);
    // "insert t ..." names the table without INTO.
    if (st.tokens.size() > 1 && !st.tokens[1].is("INTO"))
        return rewriteAndRun(cx, st, params, "INSERT INTO ", 1, true);
    return doQuery(cx, st, params);
}

StmtOutcome doDelete(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    if (st.tokens.size() > 1 && !st.tokens[1].is("FROM"))
        return rewriteAndRun(cx, st, params, "DELETE FROM ", 1, true);
    return doQuery(cx, st, params);
}

StmtOutcome doTruncate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    if (st.tokens.size() < 3 || !st.tokens[1].is("TABLE")) return syntaxError(cx, st.tokens.back().text);
    StmtOutcome o = rewriteAndRun(cx, st, params, "DELETE FROM ", 2, true);
    o.hasCount = false;
    return o;
}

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
    execStorage(cx.s, "SAVEPOINT tds_create", error, rc);
    bool ok = execStorage(cx.s, plan.storageDdl, error, rc);
    for (std::size_t i = 0; ok && i < plan.triggers.size(); i++) ok = execStorage(cx.s, plan.triggers[i], error, rc);
    if (ok) ok = Catalogue::store(cx.s.db, plan.table, plan.columns);
    if (ok) noteKeyIndexes(cx.s.db, plan);
    std::string ignored;
    if (!ok) {
        execStorage(cx.s, "ROLLBACK TO tds_create", ignored, rc);
        execStorage(cx.s, "RELEASE tds_create", ignored, rc);
        return storageFailure(cx, rc, error, true, plan.table);
    }
    execStorage(cx.s, "RELEASE tds_create", ignored, rc);
    // A temporary table made in a transaction goes with its rollback.
    if (cx.s.tranCount > 0) noteCreatedTable(cx.s.db, plan.table);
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
        Catalogue::addDatabase(cx.s.db, identifierText(tk[2]));
        return {};
    }
    SqlStatement clean = st;
    clean.tokens.clear();
    for (const SqlToken& t : tk)
        if (!isStorageNoise(t)) clean.tokens.push_back(t);
    StmtOutcome o = rewriteAndRun(cx, clean, params, "", 0, false);
    // "create [unique] [clustered] index name on t (...)": the index is
    // clustered when declared so.
    std::size_t at = 1;
    if (at < tk.size() && tk[at].is("UNIQUE")) at++;
    bool clustered = at < tk.size() && tk[at].is("CLUSTERED");
    if (at < tk.size() && isStorageNoise(tk[at])) at++;
    if (!(o.status & DONE_ERROR) && at + 3 < tk.size() && tk[at].is("INDEX") && tk[at + 2].is("ON")) {
        std::size_t t = at + 3;
        while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
        if (t + 1 < tk.size() && tk[t].text == ".") t++;
        std::string index = identifierText(tk[at + 1]);
        noteIndex(cx.s.db, storageTableName(identifierText(tk[t]), cx.s.spid), index, index, clustered);
    }
    return o;
}

// Whether a table of this name exists, in this case (the storage engine
// ignores the case of names).
bool tableNamedExactly(sqlite3* db, const std::string& name)
{
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &q, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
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
    if (tk[1].is("PROC") || tk[1].is("PROCEDURE")) {
        StmtOutcome o;
        for (std::size_t k = 2; k < tk.size(); k++) {
            if (tk[k].text == "," || tk[k].text == ".") continue;
            if (k + 1 < tk.size() && tk[k + 1].text == ".") continue;  // owner part
            StmtOutcome one = dropProcedure(cx, identifierText(tk[k]));
            o.status |= one.status;
        }
        return o;
    }
    if (!tk[1].is("TABLE")) return rewriteAndRun(cx, st, params, "", 0, false);
    StmtOutcome o;
    // A table another transaction has written is dropped once it ended.
    StatementLocks held{cx.s};
    for (std::size_t k = 2; k < tk.size(); k++) {
        if (tk[k].text == "," || tk[k].text == ".") continue;
        if (k + 1 < tk.size() && tk[k + 1].text == ".") continue;  // db or owner part
        std::string name = storageTableName(identifierText(tk[k]), cx.s.spid);
        std::string error;
        int rc;
        if (StmtOutcome refused; tableNamedExactly(cx.s.db, name) && !lockTable(cx, name, refused)) return refused;
        if (!tableNamedExactly(cx.s.db, name) || !execStorage(cx.s, "DROP TABLE " + storageName(name), error, rc)) {
            if (error.empty() || error.find("no such table") != std::string::npos) {
                cx.message(MSG_CANNOT_DROP, {"table", tableNameOf(name)});
                o.status = DONE_ERROR;
                continue;
            }
            return storageFailure(cx, rc, error, true, name);
        }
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
    cx.s.database = name;
    cx.tw.envChange(ENV_DATABASE, name, old);
    cx.message(MSG_DB_CHANGED, {name});
    return o;
}

bool onOff(const SqlStatement& st, std::size_t at, bool& value)
{
    if (at >= st.tokens.size()) return false;
    if (st.tokens[at].is("ON")) { value = true; return true; }
    if (st.tokens[at].is("OFF")) { value = false; return true; }
    return false;
}

// Options of "set" the server has that change nothing the test server
// does.
bool isKnownSetOption(const std::string& upper)
{
    static const char* const kOptions[] = {
        "ANSI_PERMISSIONS", "ARITHABORT", "ARITHIGNORE", "CHAR_CONVERT", "CLIENTAPPLNAME", "CLIENTHOSTNAME",
        "CLIENTNAME", "CLOSE", "CURSOR", "DATEFIRST", "DATEFORMAT", "DELAYED_COMMIT", "FIPSFLAGGER", "FLUSHMESSAGE",
        "FORCEPLAN", "IDENTITY_INSERT", "LANGUAGE", "NOEXEC", "OFFSETS", "PARSEONLY", "PROCID", "PROC_RETURN_STATUS",
        "QUOTED_IDENTIFIER", "SELF_RECURSION", "SHOWPLAN", "STATISTICS", "STATEMENT_CACHE", "STRING_RTRUNCATION",
        "TABLE", "TRANSACTIONAL_RPC", "PLAN", "ROLE", "SORT_RESOURCES", "EXPORT_OPTIONS", "BUILTIN_DATE_STRINGS",
        "TRANSACTION", "ISOLATION", "REPLICATION", "TEXTSIZE", "ROWCOUNT", "LOCK", "NOCOUNT", "FMTONLY"};
    for (const char* o : kOptions)
        if (upper == o) return true;
    return false;
}

StmtOutcome selectIntoVariables(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params);

StmtOutcome doSet(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    if (tk[1].kind == SqlToken::Variable) {
        // "set @a = expr" assigns as "select @a = expr" does, without a count.
        StmtOutcome o = selectIntoVariables(cx, st, params);
        o.hasCount = false;
        return o;
    }
    std::string opt = tk[1].upper();
    SessionOptions& o = cx.s.opt;
    bool flag = false;
    StmtOutcome out;
    if (opt == "CHAINED") {
        if (!onOff(st, 2, flag)) return syntaxError(cx, tk[2].text);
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
        if (opt == "TEXTSIZE") o.textSize = v > 0 ? static_cast<uint32_t>(v) : 32768;
        else o.rowCountLimit = v;
    } else if (opt == "LOCK") {
        // set lock wait [seconds] | set lock nowait
        if (tk[2].is("NOWAIT")) cx.s.lockWaitMs = 0;
        else if (!tk[2].is("WAIT")) return syntaxError(cx, tk[2].text);
        else if (tk.size() > 3 && tk[3].kind == SqlToken::Number) cx.s.lockWaitMs = std::strtol(tk[3].text.c_str(), nullptr, 10) * 1000;
        else cx.s.lockWaitMs = -1;
    } else if (opt == "IDENTITY_INSERT") {
        // set identity_insert t on|off
        std::size_t k = 2;
        while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
        if (k + 1 >= tk.size() || !onOff(st, k + 1, flag)) return syntaxError(cx, tk.back().text);
        std::string table = storageTableName(identifierText(tk[k]), cx.s.spid);
        if (flag) cx.s.identityInsert.insert(table);
        else cx.s.identityInsert.erase(table);
    } else if (opt == "TRANSACTION" && tk.size() >= 5 && tk[2].is("ISOLATION") && tk[3].is("LEVEL")) {
        if (tk[4].kind == SqlToken::Number) o.isolation = std::atoi(tk[4].text.c_str());
        else if (tk[4].is("READ") && tk.size() >= 6) o.isolation = tk[5].is("UNCOMMITTED") ? 0 : 1;
        else if (tk[4].is("REPEATABLE")) o.isolation = 2;
        else if (tk[4].is("SERIALIZABLE")) o.isolation = 3;
        else return syntaxError(cx, tk[4].text);
    } else if (!isKnownSetOption(opt)) {
        // The server refuses an option it does not have.
        return syntaxError(cx, tk[1].text);
    }
    // The server's other options are accepted and have no effect here.
    return out;
}

bool tranWord(const SqlStatement& st, std::size_t& k)
{
    if (k < st.tokens.size() && (st.tokens[k].is("TRAN") || st.tokens[k].is("TRANSACTION") || st.tokens[k].is("WORK"))) {
        k++;
        return true;
    }
    return false;
}

StmtOutcome doBegin(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k)) return syntaxError(cx, st.tokens.size() > 1 ? st.tokens[1].text : "begin");
    if (cx.s.tranCount == 0) {
        beginUndo(cx.s.db);
        // The outermost transaction's name: "rollback tran name" rolls it
        // back whole.
        if (k < st.tokens.size()) nameUndo(cx.s.db, identifierText(st.tokens[k]));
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
        if (!cx.s.opt.chained) {
            cx.message(MSG_COMMIT_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    if (--cx.s.tranCount == 0) {
        // Its statements committed in the store as they ran.
        forgetUndo(cx.s.db);
        releaseAllLocks(cx.s.lockOwnerId());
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
        if (cx.s.tranCount > 0 && !undoNamed(cx.s.db, name)) {
            std::string error;
            if (!rollbackUndoTo(cx.s, cx.s.db, name, error)) return storageFailure(cx, SQLITE_ERROR, error, false, "");
            return o;
        }
    }
    if (cx.s.tranCount == 0) {
        if (!cx.s.opt.chained) {
            cx.message(MSG_ROLLBACK_NO_TRAN, {});
            o.status = DONE_ERROR;
        }
        return o;
    }
    std::string error;
    if (!rollbackTransaction(cx.s, error)) return storageFailure(cx, SQLITE_ERROR, error, false, "");
    return o;
}

StmtOutcome doSave(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    std::size_t k = 1;
    if (!tranWord(st, k) || k >= st.tokens.size()) return syntaxError(cx, st.tokens.back().text);
    cx.beginImplicit();
    markUndo(cx.s.db, identifierText(st.tokens[k]));
    return {};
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
    m.severity = 16;
    m.state = 1;
    m.server = cx.s.server.config.serverName;
    std::size_t fmt = tk.size() > 2 && tk[2].text == "," ? 3 : 2;
    if (fmt < tk.size()) m.text = formatMessage(st, fmt);
    cx.message(m);
    return {};
}

// The milliseconds of a waitfor text: "hh:mm", "hh:mm:ss" and a fraction
// after a dot or a colon; -1 for anything else or a time past 24 hours.
int64_t waitforMilliseconds(const std::string& text)
{
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') i++;
    for (; count < 3; count++) {
        const std::size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 2)
            parts[count] = parts[count] * 10 + (text[i++] - '0');
        if (i == start) return -1;
        if (count == 2 || i >= text.size() || text[i] != ':') break;
        if (count == 1 && i + 1 < text.size() && !std::isdigit(static_cast<unsigned char>(text[i + 1]))) return -1;
        i++;
    }
    if (count == 0 || parts[1] > 59 || parts[2] > 59) return -1;
    int64_t fraction = 0;
    if (count == 2 && i < text.size() && (text[i] == '.' || text[i] == ':')) {
        int64_t scale = 100;
        const std::size_t start = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (scale > 0) fraction += (text[i] - '0') * scale;
            scale /= 10;
            i++;
        }
        if (i == start) return -1;
    }
    while (i < text.size() && text[i] == ' ') i++;
    if (i != text.size()) return -1;
    const int64_t ms = ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + fraction;
    return ms > 24 * 3600 * 1000 ? -1 : ms;
}

// waitfor delay 'hh:mm[:ss[.fff]]' waits that long; waitfor time '...' waits
// until that time of day (tomorrow's when it has passed). The time may be a
// character variable. An attention, or the server's stop, ends the wait at
// once and the session answers the attention.
StmtOutcome doWaitfor(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() != 3 || !(tk[1].is("DELAY") || tk[1].is("TIME")))
        return syntaxError(cx, tk.size() > 1 ? tk[tk.size() > 2 ? 2 : 1].text : "waitfor");
    std::string text;
    if (tk[2].kind == SqlToken::String || tk[2].kind == SqlToken::Quoted) {
        text = unquoteString(tk[2]);
    } else if (tk[2].kind == SqlToken::Variable) {
        Variable* v = cx.frame ? cx.frame->find(tk[2].text) : nullptr;
        if (v == nullptr) return variableError(cx, tk[2].text);
        text = v->value.s;
    } else {
        return syntaxError(cx, tk[2].text);
    }
    int64_t ms = waitforMilliseconds(text);
    if (ms < 0) return syntaxError(cx, tk[2].text);
    if (tk[1].is("TIME")) {
        const auto clock = std::chrono::system_clock::now();
        const std::time_t now = std::chrono::system_clock::to_time_t(clock);
        std::tm local{};
        localtime_r(&now, &local);
        const int64_t sinceMidnight =
            ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch()).count() % 1000;
        // A time already passed today is tomorrow's.
        ms = ms >= sinceMidnight ? ms - sinceMidnight : ms + 24 * 3600 * 1000 - sinceMidnight;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // An attention, the server's stop or the client gone ends the wait.
    while (!cx.interrupted() && !(cx.s.channel != nullptr && cx.s.channel->closed())) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        const int slice = static_cast<int>(left < 200 ? left : 200);
        if (cx.s.channel == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        else if (cx.s.channel->waitAttention(slice))
            break;
    }
    return {};
}

// Value of a literal or variable token of an argument list.
bool argumentValue(ExecContext& cx, const std::vector<SqlToken>& tk, std::size_t& k, Param& p, std::string& bad)
{
    bool negative = false;
    if ((tk[k].text == "-" || tk[k].text == "+") && k + 1 < tk.size() && tk[k + 1].kind == SqlToken::Number) {
        negative = tk[k].text == "-";
        k++;
    }
    const SqlToken& t = tk[k];
    switch (t.kind) {
    case SqlToken::String: case SqlToken::Quoted:
        p.value.kind = Cell::Text;
        p.value.s = unquoteString(t);
        p.type = T_VARCHAR;
        p.maxLength = static_cast<uint32_t>(std::max<std::size_t>(p.value.s.size(), 1));
        break;
    case SqlToken::Number:
        if (t.text.find_first_of(".eE") == std::string::npos) {
            p.value.kind = Cell::Int;
            p.value.i = std::strtoll(t.text.c_str(), nullptr, 10) * (negative ? -1 : 1);
            p.type = T_INT4;
        } else {
            p.value = exactNumberCell((negative ? "-" : "") + t.text);
            p.type = T_FLT8;
        }
        break;
    case SqlToken::Hex: {
        p.value.kind = Cell::Blob;
        std::string digits = t.text.substr(2);
        if (digits.size() % 2) digits.insert(digits.begin(), '0');
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
            p.value.s += static_cast<char>(std::strtol(digits.substr(i, 2).c_str(), nullptr, 16));
        p.type = T_VARBINARY;
        break;
    }
    case SqlToken::Variable: {
        Variable* v = cx.frame ? cx.frame->find(t.text) : nullptr;
        if (!v) {
            bad = t.text;
            return false;
        }
        p.value = v->value;
        p.declared = v->type;
        p.hasDeclared = true;
        p.source = v->name;
        break;
    }
    case SqlToken::Word: case SqlToken::Bracketed:
        if (!t.is("NULL")) {
            p.value.kind = Cell::Text;
            p.value.s = identifierText(t);
        }
        break;
    default:
        bad = t.text;
        return false;
    }
    return true;
}

// Arguments of "exec name arg, @p = arg [output] ...".
bool execArguments(ExecContext& cx, const SqlStatement& st, std::size_t from, std::vector<Param>& args,
                   std::string& bad, bool& undeclared)
{
    const std::vector<SqlToken>& tk = st.tokens;
    undeclared = false;
    for (std::size_t k = from; k < tk.size(); k++) {
        Param p;
        if (tk[k].kind == SqlToken::Variable && k + 1 < tk.size() && tk[k + 1].text == "=") {
            p.name = tk[k].text;
            k += 2;
            if (k >= tk.size()) { bad = "="; return false; }
        }
        if (!argumentValue(cx, tk, k, p, bad)) {
            undeclared = tk[k].kind == SqlToken::Variable;
            return false;
        }
        if (k + 1 < tk.size() && (tk[k + 1].is("OUTPUT") || tk[k + 1].is("OUT"))) {
            p.status |= 1;
            k++;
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
    std::string statusVar;
    if (k + 1 < tk.size() && tk[k].kind == SqlToken::Variable && tk[k + 1].text == "=") {  // @ret =
        statusVar = tk[k].text;
        k += 2;
    }
    if (k >= tk.size()) return syntaxError(cx, tk.back().text);
    std::string name = identifierText(tk[k]);
    while (k + 2 < tk.size() && tk[k + 1].text == ".") {
        k += 2;
        if (tk[k].text == ".") k++;
        name = identifierText(tk[k]);
    }
    std::vector<Param> args;
    std::string bad;
    bool undeclared = false;
    if (!execArguments(cx, st, k + 1, args, bad, undeclared)) {
        if (!undeclared) return syntaxError(cx, bad);
        cx.message(MSG_NO_VARIABLE, {bad});
        StmtOutcome o;
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    StmtOutcome o = runProcedure(cx, name, args, last);
    // Output parameters and the return status land in the caller's variables.
    if (cx.frame) {
        for (const Param& out : o.outputs) {
            if (out.source.empty()) continue;
            if (Variable* v = cx.frame->find(out.source)) v->value = coerceValue(out.value, v->type);
        }
        if (!statusVar.empty()) {
            if (Variable* v = cx.frame->find(statusVar)) {
                Cell c;
                c.kind = Cell::Int;
                c.i = o.returnStatus;
                v->value = coerceValue(c, v->type);
            }
        }
    }
    return o;
}

// "declare @a int, @b varchar(10)"; cursor declarations go to the cursor code.
StmtOutcome doDeclare(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() >= 3 && tk[2].is("CURSOR")) return declareLanguageCursor(cx, st, params);
    if (tk.size() >= 4 && (tk[2].is("INSENSITIVE") || tk[2].is("SCROLL")))
        return declareLanguageCursor(cx, st, params);
    if (!cx.frame) return syntaxError(cx, "declare");
    StmtOutcome o;
    o.silent = true;
    for (const auto& item : topLevelItems(tk, 1, tk.size())) {
        std::size_t b = item.first, e = item.second;
        if (e - b < 2 || tk[b].kind != SqlToken::Variable) return syntaxError(cx, tk[b].text);
        std::size_t base = tk[0].begin;
        std::string typeText = st.text.substr(tk[b + 1].begin - base, tk[e - 1].end - tk[b + 1].begin);
        DeclaredType t;
        std::string why;
        if (!parseDeclaredType(typeText, t, why)) {
            if (why == "unknown type") {
                cx.message(MSG_NO_TYPE, {typeText});
                o.status = DONE_ERROR;
                o.abortBatch = true;
                return o;
            }
            return syntaxError(cx, typeText);
        }
        t.nullable = true;
        cx.frame->add(tk[b].text, t);
    }
    return o;
}

// Keeps the last row a query gives.
class LastRow : public RowSink {
public:
    void format(const std::vector<WireColumn>&) override {}
    bool row(const std::vector<Cell>& values) override
    {
        last = values;
        rows++;
        return true;
    }
    std::vector<Cell> last;
    int rows = 0;
};

// Value of an expression of the statement, computed by the storage engine.
bool evaluate(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
              StmtOutcome& failure, bool condition = false)
{
    std::string sql, bad;
    RewriteOptions ro = cx.rewriteOptions();
    ro.condition = condition;
    if (!rewriteForStorage(st, from, to, ro, sql, bad)) {
        cx.message(MSG_NO_VARIABLE, {bad});
        failure.status = DONE_ERROR;
        failure.abortBatch = true;
        return false;
    }
    LastRow sink;
    StmtOutcome o = cx.runStorage("SELECT " + sql, {}, false, &sink);
    if (o.status & DONE_ERROR) {
        failure = o;
        return false;
    }
    out = sink.last.empty() ? Cell() : sink.last[0];
    return true;
}

// "select @a = expr, @b = expr [from ...]": assigns the last row's values.
StmtOutcome selectIntoVariables(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t end = 1;
    int depth = 0;
    for (; end < tk.size(); end++) {
        if (tk[end].text == "(") depth++;
        if (tk[end].text == ")") depth--;
        if (depth == 0 && (tk[end].is("FROM") || tk[end].is("WHERE") || tk[end].is("GROUP") ||
                           tk[end].is("ORDER") || tk[end].is("HAVING") || tk[end].is("UNION")))
            break;
    }
    std::vector<Variable*> targets;
    std::string sql = "SELECT ";
    RewriteOptions ro = cx.rewriteOptions();
    for (const auto& item : topLevelItems(tk, 1, end)) {
        std::size_t b = item.first;
        if (item.second - b < 3 || tk[b].kind != SqlToken::Variable || tk[b + 1].text != "=")
            return syntaxError(cx, tk[b].text);
        Variable* v = cx.frame ? cx.frame->find(tk[b].text) : nullptr;
        if (!v) {
            cx.message(MSG_NO_VARIABLE, {tk[b].text});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        targets.push_back(v);
        std::string piece, bad;
        if (!rewriteForStorage(st, b + 2, item.second, ro, piece, bad)) {
            cx.message(MSG_NO_VARIABLE, {bad});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        sql += (targets.size() > 1 ? ", " : "") + piece;
    }
    if (end < tk.size()) {
        std::string rest, bad;
        if (!rewriteForStorage(st, end, tk.size(), ro, rest, bad)) {
            cx.message(MSG_NO_VARIABLE, {bad});
            StmtOutcome o;
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        sql += " " + rest;
    }
    LastRow sink;
    StmtOutcome o = cx.runStorage(sql, params, true, &sink);
    if (o.status & DONE_ERROR) return o;
    if (sink.rows > 0)
        for (std::size_t i = 0; i < targets.size() && i < sink.last.size(); i++)
            if (!coerceChecked(sink.last[i], targets[i]->type, targets[i]->value))
                return overflowError(cx, sink.last[i], targets[i]->type);
    o.hasCount = true;
    o.count = sink.rows;
    cx.s.lastRowCount = sink.rows;
    return o;
}

bool cutAtIsolation(SqlStatement& st, int& level);

StmtOutcome doSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() >= 3 && tk[1].kind == SqlToken::Variable && tk[2].text == "=")
        return selectIntoVariables(cx, st, params);
    int level = -1;
    if (tk.size() > 3 && tk[tk.size() - 2].kind == SqlToken::Word) {
        // "... at isolation n": the statement reads at that level.
        SqlStatement cut = st;
        if (!cutAtIsolation(cut, level)) return syntaxError(cx, tk.back().text);
        if (level >= 0) {
            int outer = cx.s.opt.isolation;
            cx.s.opt.isolation = level;
            StmtOutcome o = runSelect(cx, cut, params);
            cx.s.opt.isolation = outer;
            return o;
        }
    }
    return runSelect(cx, st, params);
}

StmtOutcome doReturn(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    StmtOutcome o;
    o.silent = true;
    o.abortBatch = true;
    cx.returned = true;
    cx.returnStatus = 0;
    if (st.tokens.size() > 1) {
        Cell v;
        if (!evaluate(cx, st, 1, st.tokens.size(), v, o)) return o;
        DeclaredType t;
        std::string why;
        parseDeclaredType("int", t, why);
        Cell c = coerceValue(v, t);
        cx.returnStatus = c.kind == Cell::Int ? static_cast<int>(c.i) : 0;
    }
    return o;
}

// INSERT OR REPLACE and INSERT OR IGNORE are the storage engine's, not
// the server's: refused as the server refuses them. (The storage engine's
// other words are names in the server's SQL.)
bool usesForeignSyntax(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() > 1 && tk[0].is("INSERT") && tk[1].is("OR")) {
        failure = syntaxError(cx, tk[1].text);
        return true;
    }
    return false;
}

// DDL in a transaction: the server refuses it (2762) in a database
// without "ddl in tran"; temporary tables may be made and dropped.
bool ddlRefusedInTran(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (cx.s.tranCount == 0 || tk.size() < 3) return false;
    std::string command;
    std::size_t nameAt = 2;
    if (tk[0].is("CREATE") || tk[0].is("DROP")) {
        std::size_t k = 1;
        while (k < tk.size() && (tk[k].is("UNIQUE") || tk[k].is("CLUSTERED") || tk[k].is("NONCLUSTERED"))) k++;
        if (k >= tk.size()) return false;
        static const char* const kObjects[] = {"TABLE", "INDEX", "VIEW", "PROC", "PROCEDURE", "TRIGGER", "DEFAULT", "RULE"};
        for (const char* o : kObjects)
            if (tk[k].is(o)) command = tk[0].upper() + " " + (tk[k].is("PROC") ? "PROCEDURE" : tk[k].upper());
        nameAt = k + 1;
    } else if ((tk[0].is("ALTER") || tk[0].is("TRUNCATE")) && tk[1].is("TABLE")) {
        command = tk[0].upper() + " TABLE";
    }
    if (command.empty()) return false;
    if (nameAt < tk.size() && !tk[nameAt].text.empty() && tk[nameAt].text[0] == '#') return false;
    cx.message(MSG_DDL_IN_TRAN, {command, cx.s.database});
    failure = StmtOutcome();
    failure.status = DONE_ERROR;
    return true;
}

// "select ... at isolation level": the level the statement reads at, its
// tokens cut from the statement; false on a level the server does not have.
bool cutAtIsolation(SqlStatement& st, int& level)
{
    std::vector<SqlToken>& tk = st.tokens;
    std::size_t n = tk.size(), at = n;
    for (std::size_t k = n >= 3 ? n - 3 : 0; k > 0 && at == n; k--)
        if (tk[k].is("AT") && tk[k + 1].is("ISOLATION")) at = k;
    if (at == n) return true;
    std::size_t k = at + 2;
    if (k < n && tk[k].is("LEVEL")) k++;
    std::size_t left = n - k;
    if (left == 1 && tk[k].kind == SqlToken::Number && tk[k].text.size() == 1 && tk[k].text[0] >= '0' &&
        tk[k].text[0] <= '3')
        level = tk[k].text[0] - '0';
    else if (left == 2 && tk[k].is("READ") && tk[k + 1].is("UNCOMMITTED")) level = 0;
    else if (left == 2 && tk[k].is("READ") && tk[k + 1].is("COMMITTED")) level = 1;
    else if (left == 2 && tk[k].is("REPEATABLE") && tk[k + 1].is("READ")) level = 2;
    else if (left == 1 && tk[k].is("SERIALIZABLE")) level = 3;
    else return false;
    tk.resize(at);
    return true;
}

// An explicit value for an identity column needs "set identity_insert t
// on" (584); without a column list the values are those of the other
// columns, unless identity_insert is on.
bool identityInsertCheck(ExecContext& cx, const SqlStatement& st, SqlStatement& rewritten, bool& changed,
                         StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    changed = false;
    std::size_t t = tk.size() > 1 && tk[1].is("INTO") ? 2 : 1;
    if (t >= tk.size() || tk[t].kind == SqlToken::Op) return true;
    while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    std::string table = storageTableName(identifierText(tk[t]), cx.s.spid);
    std::vector<CatalogColumn> cols;
    // Read outside the session's transaction (a transaction that read
    // could not take the write lock after another session's commit).
    sqlite3* reader = cx.s.tranCount > 0 || sqlite3_get_autocommit(cx.s.db) == 0 ? catalogueReader(cx.s) : cx.s.db;
    if (reader == nullptr || !Catalogue::lookup(reader, table, cols)) return true;
    const CatalogColumn* identity = nullptr;
    for (const CatalogColumn& c : cols)
        if (c.type.identity) identity = &c;
    if (identity == nullptr) return true;
    bool on = cx.s.identityInsert.count(table) != 0;
    std::size_t k = t + 1;
    if (k < tk.size() && tk[k].text == "(") {
        for (std::size_t j = k + 1; j < tk.size() && tk[j].text != ")"; j++) {
            if (tk[j].kind == SqlToken::Op || strcasecmp(identifierText(tk[j]).c_str(), identity->name.c_str()) != 0)
                continue;
            if (on) return true;
            cx.message(MSG_IDENTITY_EXPLICIT, {tableNameOf(table)});
            failure = StmtOutcome();
            failure.status = DONE_ERROR;
            return false;
        }
        return true;
    }
    if (on || k >= tk.size() || !(tk[k].is("VALUES") || tk[k].is("SELECT"))) return true;
    // The column list of the other columns, inserted before VALUES as
    // tokens of their own (the names bracketed).
    std::vector<SqlToken> list;
    auto add = [&](SqlToken::Kind kind, const std::string& text) {
        SqlToken t;
        t.kind = kind;
        t.text = text;
        t.begin = t.end = tk[k - 1].end;
        list.push_back(t);
    };
    add(SqlToken::Op, "(");
    for (const CatalogColumn& c : cols) {
        if (c.type.identity) continue;
        if (list.size() > 1) add(SqlToken::Op, ",");
        add(SqlToken::Bracketed, "[" + c.name + "]");
    }
    add(SqlToken::Op, ")");
    rewritten = st;
    rewritten.tokens.insert(rewritten.tokens.begin() + static_cast<std::ptrdiff_t>(k), list.begin(), list.end());
    changed = true;
    return true;
}

// "select ... into t": the statement creates a table.
bool selectMakesTable(const SqlStatement& st)
{
    int depth = 0;
    for (const SqlToken& t : st.tokens) {
        if (t.text == "(") depth++;
        if (t.text == ")") depth--;
        if (depth == 0 && t.is("INTO")) return true;
    }
    return false;
}

struct StatementRow {
    const char* word;
    Handler handler;
};

const StatementRow kStatements[] = {
    {"SELECT", doSelect}, {"INSERT", doInsert}, {"UPDATE", doUpdate}, {"DELETE", doDelete},
    {"CREATE", doCreate}, {"DROP", doDrop}, {"ALTER", doQuery}, {"TRUNCATE", doTruncate},
    {"USE", doUse}, {"SET", doSet}, {"BEGIN", doBegin}, {"COMMIT", doCommit},
    {"ROLLBACK", doRollback}, {"SAVE", doSave}, {"PRINT", doPrint}, {"RAISERROR", doRaiserror},
    {"DECLARE", doDeclare}, {"RETURN", doReturn}, {"WAITFOR", doWaitfor}, {"OPEN", doOpenCursor}, {"FETCH", doFetchCursor},
    {"CLOSE", doCloseCursor}, {"DEALLOCATE", doDeallocateCursor}, {"WITH", doQuery},
};

} // namespace

namespace {

// Variable names compare case-blind in ASCII.
char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t foldedHash(std::string_view name)
{
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(foldedAscii(c))) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

bool sameFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (foldedAscii(a[i]) != foldedAscii(b[i])) return false;
    return true;
}

} // namespace

void Frame::reserve(std::size_t n)
{
    // (Only the index: the variables stay where they are, found before.)
    if ((n + 1) * 2 <= slots.size()) return;
    // At twice the variables or more, a power of two.
    std::size_t size = 16;
    while (size < (n + 1) * 2) size *= 2;
    slots.assign(size, 0);
    indexed = 0;
}

void Frame::indexNew()
{
    if (indexed >= vars.size()) return;
    if ((vars.size() + 1) * 2 > slots.size()) reserve(vars.size() * 2);
    const std::size_t mask = slots.size() - 1;
    for (; indexed < vars.size(); ++indexed) {
        const std::string& name = vars[indexed].name;
        for (std::size_t k = foldedHash(name) & mask;; k = (k + 1) & mask) {
            if (slots[k] == 0) {
                slots[k] = static_cast<uint32_t>(indexed + 1);
                break;
            }
            if (sameFolded(vars[slots[k] - 1].name, name)) break;  // the first of the name stays
        }
    }
}

std::size_t Frame::position(std::string_view name)
{
    indexNew();
    if (slots.empty()) return std::string::npos;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t k = foldedHash(name) & mask; slots[k] != 0; k = (k + 1) & mask)
        if (sameFolded(vars[slots[k] - 1].name, name)) return slots[k] - 1;
    return std::string::npos;
}

Variable* Frame::find(const std::string& name)
{
    // The first variable of a name wins, as a scan from the start finds it.
    std::size_t at = position(name);
    return at == std::string::npos ? nullptr : &vars[at];
}

Variable& Frame::add(const std::string& name, const DeclaredType& type)
{
    if (Variable* v = find(name)) {
        v->type = type;
        return *v;
    }
    vars.push_back(Variable{name, type, Cell(), false});
    return vars.back();
}

StmtOutcome runPlainSelect(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    return runSelect(cx, st, params);
}

bool evaluateCondition(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to, Cell& out,
                       StmtOutcome& failure)
{
    return evaluate(cx, st, from, to, out, failure, true);
}

bool runStatements(ExecContext& cx, const std::string& batch, bool last)
{
    std::vector<SqlToken> tokens;
    std::size_t errAt = 0;
    if (!tokenizeSql(batch, tokens, errAt)) {
        const uint8_t doneToken = cx.scope == Scope::Procedure ? TOK_DONEINPROC : TOK_DONE;
        cx.message(MSG_UNCLOSED_QUOTE, {batch.substr(errAt, 30)});
        cx.done(doneToken, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
        return false;
    }
    return runTokenizedStatements(cx, batch, tokens, last);
}

bool runTokenizedStatements(ExecContext& cx, const std::string& batch, const std::vector<SqlToken>& tokens, bool last)
{
    const uint8_t doneToken = cx.scope == Scope::Procedure ? TOK_DONEINPROC : TOK_DONE;
    std::vector<SqlStatement> stmts = splitBatch(batch, tokens);
    if (stmts.empty()) {
        if (cx.scope == Scope::Batch) cx.done(TOK_DONE, last ? DONE_FINAL : DONE_MORE, 0);
        return true;
    }
    bool wroteFinal = false;
    // INSERTs of parameter sets: one storage transaction (Storage.cpp).
    BatchTransaction batchTx(cx.s, stmts, cx.scope == Scope::Batch);
    std::string commitError;
    ControlFlow flow(stmts);
    RepeatedInsert repeated(cx.s);
    // The "?" markers of a command count through all of its statements:
    // where each statement's first one stands among the command's values.
    std::vector<std::size_t> markerBase;
    if (cx.markers) {
        markerBase.reserve(stmts.size());
        std::size_t seen = 0;
        for (const SqlStatement& st : stmts) {
            markerBase.push_back(seen);
            for (const SqlToken& t : st.tokens) seen += t.kind == SqlToken::Op && t.text == "?" ? 1 : 0;
        }
    }
    struct RestoreBase {
        ExecContext& cx;
        std::size_t outer;
        ~RestoreBase() { cx.markerBase = outer; }
    } restoreBase{cx, cx.markerBase};
    if (!flow.valid()) {
        StmtOutcome o = syntaxError(cx, flow.badWord());
        cx.done(doneToken, o.status | (last && cx.scope == Scope::Batch ? 0 : DONE_MORE), 0);
        return true;
    }
    std::string lastWord;
    const StatementRow* lastRow = nullptr;
    for (std::size_t i = 0, next = 0; i < stmts.size() && !cx.stopped(); i = next) {
        const SqlStatement& st = stmts[i];
        if (!markerBase.empty()) cx.markerBase = markerBase[i];
        if (flow.isControl(i)) {
            // Control statements choose the next statement and send nothing.
            StmtOutcome cond;
            if (cx.interrupted()) break;
            if (flow.step(cx, i, next, cond)) continue;
            cx.done(doneToken, cond.status | (last && cx.scope == Scope::Batch ? 0 : DONE_MORE), 0);
            wroteFinal = last;
            break;
        }
        next = flow.after(i);
        bool lastStmt = next >= stmts.size();
        bool ends = last && lastStmt;
        cx.s.tranAborted = false;
        // @@error reads the outcome of the statement before this one.
        cx.s.previousError = cx.s.lastError;
        cx.s.lastError = 0;
        StmtOutcome o;
        std::string w = st.firstWord();
        // A batch's statements mostly begin with the word of the one
        // before (a parameter array's copies): its row is kept.
        if (w != lastWord) {
            lastWord = w;
            lastRow = nullptr;
            for (const StatementRow& r : kStatements)
                if (w == r.word) {
                    lastRow = &r;
                    break;
                }
        }
        const StatementRow* row = lastRow;
        bool namesDml = w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "TRUNCATE";
        bool copied = false;
        const SqlStatement* outerStatement = cx.statement;
        cx.setStatement(&st);
        if (w == "EXEC" || w == "EXECUTE") o = execProcedure(cx, st, 1, ends);
        else if (row && w == "INSERT" && repeated.run(cx, st, o)) copied = true;
        else if (row && namesDml &&
                 (usesForeignSyntax(cx, st, o) || !checkIdentifierCase(cx, st, o) || implicitConversionRefused(cx, st, o))) {}
        else if (row && ddlRefusedInTran(cx, st, o)) {}
        else if (row) o = row->handler(cx, st, {});
        else if (i == 0 && (st.tokens[0].kind == SqlToken::Word || st.tokens[0].kind == SqlToken::Bracketed))
            o = execProcedure(cx, st, 0, ends);  // a batch may start with a bare procedure name
        else
            o = syntaxError(cx, st.tokens[0].text);
        cx.setStatement(outerStatement);
        if (w == "CREATE" || w == "DROP" || w == "ALTER" || (w == "SELECT" && selectMakesTable(st))) schemaChanged();
        if (!copied) repeated.learn(cx, st, o);
        if (o.wroteCompletion) {
            wroteFinal = ends;
            if (o.abortBatch) break;
            continue;
        }
        bool stop = o.abortBatch || lastStmt;
        if (o.silent && !(stop && last && cx.scope == Scope::Batch)) {
            if (o.abortBatch) break;
            continue;
        }
        uint16_t status = o.status;
        if (stop && !batchTx.commit(commitError)) {
            cx.message(MSG_INTERNAL, {commitError});
            status |= DONE_ERROR;
        }
        if (o.hasCount && !cx.s.opt.noCount) status |= DONE_COUNT;
        if (!(stop && last) || cx.scope == Scope::Procedure) status |= DONE_MORE;
        cx.done(doneToken, status, o.hasCount ? o.count : 0);
        wroteFinal = stop && last;
        if (o.abortBatch) break;
    }
    if (!batchTx.commit(commitError)) cx.message(MSG_INTERNAL, {commitError});
    if (last && !wroteFinal && cx.scope == Scope::Batch && !cx.stopped()) cx.done(TOK_DONE, DONE_FINAL, 0);
    return !cx.stopped();
}

void runLanguage(ExecContext& cx, const std::string& text, std::vector<Param> params, bool last)
{
    std::string batch = cx.s.latin1 ? latin1ToUtf8(text) : text;
    Frame frame;
    // Parameters sent with the command are the batch's first variables (a
    // batch of parameter sets brings thousands: room made once).
    // A name sent twice is one variable with the last value.
    // Their names and values move into the variables.
    frame.vars.reserve(params.size());
    frame.reserve(params.size());
    for (Param& p : params) {
        if (p.name.empty()) continue;
        std::string name = p.name[0] == '@' ? std::move(p.name) : "@" + p.name;
        std::size_t at = frame.position(name);
        if (at == std::string::npos) {
            DeclaredType type = declaredTypeOfParam(p);
            frame.vars.push_back(Variable{std::move(name), std::move(type), std::move(p.value), false});
        } else {
            Variable& v = frame.vars[at];
            v.type = declaredTypeOfParam(p);
            v.value = std::move(p.value);
        }
    }
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    std::vector<SqlToken> tokens;
    std::size_t errAt = 0;
    if (!tokenizeSql(batch, tokens, errAt)) {
        runStatements(inner, batch, last);  // which reports the unclosed quote
        return;
    }
    if (tokens.size() >= 2 && tokens[0].is("CREATE") && (tokens[1].is("PROC") || tokens[1].is("PROCEDURE"))) {
        // A procedure's body is the rest of the batch.
        cx.s.previousError = cx.s.lastError;
        cx.s.lastError = 0;
        if (cx.s.tranCount > 0) {
            cx.message(MSG_DDL_IN_TRAN, {"CREATE PROCEDURE", cx.s.database});
            cx.done(TOK_DONE, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
            return;
        }
        StmtOutcome o = createProcedure(inner, batch, tokens);
        cx.done(TOK_DONE, o.status | (last ? 0 : DONE_MORE), 0);
        return;
    }
    runTokenizedStatements(inner, batch, tokens, last);
}

// A procedure named with its owner (dbo.p) or its database as well
// (db.dbo.p, db..p): every procedure here belongs to the database owner of
// the current database, so those prefixes name the procedure itself.
std::string ownedProcedureName(ExecContext& cx, const std::string& name)
{
    std::size_t dot = name.find('.');
    if (dot == std::string::npos) return name;
    std::string rest = name;
    std::size_t second = name.find('.', dot + 1);
    if (second != std::string::npos) {
        if (name.compare(0, dot, cx.s.database) != 0) return name;
        rest = name.substr(dot + 1);
        if (!rest.empty() && rest[0] == '.') return rest.substr(1);
        dot = rest.find('.');
    }
    if (rest.compare(0, dot, "dbo") != 0) return name;
    return rest.substr(dot + 1);
}

StmtOutcome runProcedure(ExecContext& cx, const std::string& name, const std::vector<Param>& args, bool last)
{
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    StmtOutcome o;
    int status = 0;
    std::string outer = cx.s.procedure;
    cx.s.procedure = lower;
    // System procedure names are case-sensitive like every other name.
    bool known = name == lower && runBuiltinProcedure(cx, lower, args, status, o);
    if (!known) known = runDtmProcedure(cx, name, args, status, o);  // distributed transactions
    if (!known && name == lower) known = runCatalogProcedure(cx, lower, args, status, o);  // (CAT) catalog procedures
    if (!known) known = runUserProcedure(cx, ownedProcedureName(cx, name), args, status, o);
    cx.s.procedure = outer;
    if (!known) {
        cx.message(MSG_NO_PROCEDURE, {name});
        o.status = DONE_ERROR;
        o.abortBatch = true;
        return o;
    }
    o.returnStatus = status;
    o.abortBatch = o.abortBatch && cx.stopped();
    if (cx.stopped()) {
        o.wroteCompletion = true;
        return o;
    }
    if (cx.depth > 0) {
        // A procedure called from a procedure: its caller takes the status
        // and the output parameters.
        o.silent = true;
        return o;
    }
    cx.tw.returnStatus(status);
    if (!o.outputs.empty()) cx.tw.outputParams(o.outputs, cx.s.caps, cx.encodeOptions());
    uint16_t st = (o.status & DONE_ERROR) | (last ? 0 : DONE_MORE);
    cx.done(TOK_DONEPROC, st, 0);
    o.wroteCompletion = true;
    return o;
}

void runOption(ExecContext& cx, uint8_t command, uint8_t option, const Bytes& arg, bool last)
{
    // Option numbers of OPTIONCMD.
    enum : uint8_t { OPT_TEXTSIZE = 2, OPT_ISOLATION = 8, OPT_ANSINULL = 34, OPT_QUOTED_IDENT = 35 };
    const uint8_t kSet = 1;
    uint16_t status = last ? DONE_FINAL : DONE_MORE;
    if (command == kSet) {
        uint32_t v = 0;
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
