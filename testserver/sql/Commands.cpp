// Language batches, statements, procedure calls and options.
#include "testserver/features/Dtm.h"
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/QueryPlans.h"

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
#include <strings.h>
#include <optional>
#include <thread>
#include <unordered_map>

namespace ts {

// ---------------------------------------------------------------------------
// Execution context

uint16_t ExecContext::tranState() const
{
    if (s.tranAborted) return TRAN_ABORTED;
    return s.tranCount > 0 ? TRAN_IN_PROGRESS : TRAN_NONE;
}

namespace {

// Where in the batch a message of statement st points: the word a syntax
// error names, else the statement's start.
std::size_t messageOffset(const ServerMessage& m, const SqlStatement& st)
{
    if (m.number == MSG_SYNTAX || m.number == MSG_SYNTAX_KEYWORD) {
        const std::size_t close = m.text.rfind('\'');
        const std::size_t open = close == std::string::npos || close == 0 ? std::string::npos : m.text.rfind('\'', close - 1);
        if (open != std::string::npos) {
            const std::string near = m.text.substr(open + 1, close - open - 1);
            for (const SqlToken& t : st.tokens)
                if (strcasecmp(t.text.c_str(), near.c_str()) == 0) return t.begin;
        }
    }
    return st.tokens.empty() ? 0 : st.tokens[0].begin;
}

} // namespace

uint16_t ExecContext::lineAt(std::size_t offset)
{
    if (batchText == nullptr) return 1;
    if (!newlinesMade_) {
        for (std::size_t k = batchText->find('\n'); k != std::string::npos; k = batchText->find('\n', k + 1))
            newlines_.push_back(k);
        newlinesMade_ = true;
    }
    const auto before = std::lower_bound(newlines_.begin(), newlines_.end(), offset) - newlines_.begin();
    return static_cast<uint16_t>(std::min<std::ptrdiff_t>(before + 1, UINT16_MAX));
}

StmtOutcome statementFailed(ExecContext& cx, int32_t number, std::initializer_list<std::string> args)
{
    cx.message(number, args);
    StmtOutcome o;
    o.status = DONE_ERROR;
    return o;
}

void ExecContext::message(const ServerMessage& m)
{
    if (compileOnly) {
        compiled.push_back(m);
        return;
    }
    if (batchStatement != nullptr && m.line == 1) {
        ServerMessage placed = m;
        placed.line = lineAt(messageOffset(m, *batchStatement));
        const SqlStatement* kept = batchStatement;
        batchStatement = nullptr;
        message(placed);
        batchStatement = kept;
        return;
    }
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
    if (resultsOnly_) {
        if (tw.formats() == formatsSeen_) return;
        formatsSeen_ = tw.formats();
    }
    // A transaction still open after the statement (begun by begin tran or
    // by chained mode) is told by every completion.
    if (s.tranCount > 0) status |= DONE_INXACT;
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
        // Rows paced by the fault go out one by one, as a server sends
        // rows it produces slowly.
        if (s.faults.rowDelayMs > 0) tw.reply().flush();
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
    if (name == "identity") { lit = std::to_string(s.lastIdentity); return true; }
    if (name == "language") { lit = "'us_english'"; return true; }
    if (name == "langid") return num(0);  // us_english
    if (name == "dbts") { lit = databaseTimestampLiteral(); return true; }
    if (name == "client_csname") { lit = storageLiteral(s.latin1 ? "iso_1" : "utf8"); return true; }
    if (name == "sqlstatus") return num(s.sqlStatus);
    // @@transtate: 0 a transaction in progress, 2 its last statement
    // failed; 1 none open (the last one ended).
    if (name == "transtate") return num(s.tranCount > 0 ? (s.previousError != 0 ? 2 : 0) : 1);
    if (name == "nestlevel") return num(s.nestLevel);
    if (name == "procid") return num(s.procId);
    if (name == "char_convert") return num(0);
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
    // The catalogued columns of that name, read on the reader's connection
    // (outside any transaction, so from a snapshot taken after the schema
    // epoch was read) and kept on the thread while the epoch stays: a
    // query run again asks the catalogue nothing for its operands.
    struct NamedColumn {
        std::string type, table;
    };
    thread_local struct {
        uint64_t epoch = 0;
        std::string path;
        std::unordered_map<std::string, std::vector<NamedColumn>> byName;  // name folded to lower case
    } memo;
    const uint64_t epoch = schemaEpoch();
    if (memo.epoch != epoch || memo.path != cx.s.server.storagePath) {
        memo.byName.clear();
        memo.epoch = epoch;
        memo.path = cx.s.server.storagePath;
    }
    std::string name = identifierText(t);
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // as NOCASE compares
    auto known = memo.byName.find(key);
    if (known == memo.byName.end()) {
        sqlite3* db = catalogueReader(cx.s);
        sqlite3_stmt* q =
            db ? keptQuery(db, "SELECT type_name, table_name FROM tds_columns WHERE col_name = ?1 COLLATE NOCASE")
               : nullptr;
        if (q == nullptr) return false;
        sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<NamedColumn> cols;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            const char* table = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
            cols.push_back({type ? type : "", table ? table : ""});
        }
        finishQuery(db, q);
        known = memo.byName.emplace(std::move(key), std::move(cols)).first;
    }
    const std::vector<std::string>* tables = st ? &cx.namedTables(*st) : nullptr;
    std::vector<std::pair<std::string_view, bool>> found;  // type name, of a table the statement names
    bool named = false;
    for (const NamedColumn& c : known->second) {
        bool in = tables && std::binary_search(tables->begin(), tables->end(), std::string_view(c.table));
        named = named || in;
        found.emplace_back(c.type, in);
    }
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
    sqlite3* db = s.db;
    o.ownerPart = [db](const std::string& owner, const std::string& name) {
        // (Until a user other than dbo owns a table, only "dbo." names one.)
        bool dbo = strcasecmp(owner.c_str(), "dbo") == 0;
        if (db == nullptr || !ownedTablesExist(db)) return dbo;
        int uid = 1;
        return (dbo || userUid(db, owner, uid)) && tableOwner(db, name) == uid;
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
        cx.message(MSG_DEADLOCK, {"0", std::to_string(cx.s.spid)});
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
    // Asked before each wait: from then on an attention is seen at once.
    auto stop = [&cx] {
        if (cx.s.channel != nullptr) cx.s.channel->watchForAttention();
        return cx.interrupted();
    };
    if (sqlite3_get_autocommit(s.db) == 0) {
        LockResult r = acquireLock(s.lockOwnerId(), table, mode, 0, stop);
        if (r == LockResult::Granted) return r;
        sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
        if (r != LockResult::TimedOut) return r;
    }
    return acquireLock(s.lockOwnerId(), table, mode, s.lockWaitMs, stop);
}

// sp_testserver 'fault', 'deadlock_victim': whether this statement is the
// victim. The statements of the batch so far commit in the store first, as
// before a real deadlock's rollback (takeLock).
bool deadlockFaultDue(SessionState& s)
{
    long& left = s.faults.deadlockVictimAfter;
    if (left < 0) return false;
    if (left-- > 0) return false;
    if (s.db != nullptr && sqlite3_get_autocommit(s.db) == 0) sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
}

} // namespace

// The locks of a statement: exclusive on the tables it writes, to the end
// of the transaction (of the statement in autocommit); shared on the
// tables it reads at isolation 1 and above, to the statement's end (the
// transaction's at levels 2 and 3: what a repeatable read has read stays
// as it was until the transaction ends). A reader at isolation 0 takes
// none, and reads the rows other transactions have not committed yet.
LockResult takeStatementLocks(ExecContext& cx, sqlite3_stmt* st)
{
    const StatementTables* t = tablesOf(st);
    if (t == nullptr) return LockResult::Granted;
    if (!t->written.empty() && deadlockFaultDue(cx.s)) return LockResult::Deadlock;
    for (const std::string& table : t->written)
        if (LockResult r = takeLock(cx, table, LockMode::Exclusive); r != LockResult::Granted) return r;
    if (cx.s.opt.isolation < 1) return LockResult::Granted;
    for (const std::string& table : t->read) {
        bool written = false;
        for (const std::string& w : t->written) written = written || strcasecmp(w.c_str(), table.c_str()) == 0;
        if (written) continue;
        if (LockResult r = takeLock(cx, table, LockMode::Shared); r != LockResult::Granted) return r;
        if (cx.holdLock && cx.s.tranCount > 0) keepLockToEnd(cx.s.lockOwnerId(), table);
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
    else if (s.opt.isolation < 2) releaseSharedLocks(s.lockOwnerId());
}

// Maps an engine failure onto the server's message; fills the outcome.
namespace {

// The table a DML statement names first (insert [into] t, update t,
// delete [from] t), for the messages that name it.
std::string statementTable(const ExecContext& cx)
{
    if (cx.statement == nullptr) return {};
    const std::vector<SqlToken>& tk = cx.statement->tokens;
    std::size_t k = 1;
    if (k < tk.size() && (tk[k].is("INTO") || tk[k].is("FROM"))) k++;
    while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
    return k < tk.size() && tk[k].kind != SqlToken::Op ? tableNameOf(identifierText(tk[k])) : std::string();
}

} // namespace

// Whether the index was made "with ignore_dup_key".
bool ignoresDuplicates(sqlite3* db, const std::string& index)
{
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (!index.empty() &&
        sqlite3_prepare_v2(db, "SELECT 1 FROM tds_ignore_dup_key WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, index.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

// The first key of columns that more than one row of table holds, its
// values joined by commas.
std::string repeatedKey(sqlite3* db, const std::string& table, const std::vector<std::string>& columns)
{
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + storageName(c);
    const std::string sql = "SELECT " + list + " FROM " + storageName(table) + " GROUP BY " + list +
                            " HAVING count(*) > 1 LIMIT 1";
    sqlite3_stmt* st = nullptr;
    std::string key;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); i++) {
            const unsigned char* v = sqlite3_column_text(st, i);
            key += (i ? ", " : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
        }
    sqlite3_finalize(st);
    return key;
}

StmtOutcome storageFailure(ExecContext& cx, int rc, const std::string& msg, bool atPrepare,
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
            cx.message(MSG_DEADLOCK, {"0", std::to_string(cx.s.spid)});
        }
        return o;
    }
    o.abortBatch = atPrepare;
    // An overflow or a division by zero ends the batch and rolls the
    // transaction back, unless "set arithabort arith_overflow off" has it
    // end its statement alone.
    const bool arithAborts = cx.s.opt.values.overflowAborts;
    auto arithFailure = [&]() {
        if (!arithAborts) return;
        o.abortBatch = true;
        rollbackAll(cx.s);
    };
    if (msg.rfind(kOverflowErrorPrefix, 0) == 0) {
        // An exact number too large for its column.
        std::vector<std::string> f;
        std::size_t b = std::strlen(kOverflowErrorPrefix);
        for (std::size_t e; (e = msg.find('|', b)) != std::string::npos; b = e + 1) f.push_back(msg.substr(b, e - b));
        f.push_back(msg.substr(b));
        f.resize(4);
        arithFailure();
        cx.message(MSG_ARITH_OVERFLOW, {f[0], f[1], f[2], f[3]});
        return o;
    }
    if (msg.rfind(kMessageErrorPrefix, 0) == 0) {
        // A message the storage engine's functions raise: its number, then
        // its arguments. An overflow is an arithmetic failure; the others
        // end their statement.
        std::vector<std::string> f;
        std::size_t b = std::strlen(kMessageErrorPrefix);
        for (std::size_t e; (e = msg.find('|', b)) != std::string::npos; b = e + 1) f.push_back(msg.substr(b, e - b));
        f.push_back(msg.substr(b));
        int32_t number = std::atoi(f[0].c_str());
        f.erase(f.begin());
        f.resize(4);
        if (number == MSG_ARITH_OVERFLOW || number == MSG_ARITH_OVERFLOW_OCCURRED) arithFailure();
        cx.message(number, {f[0], f[1], f[2], f[3]});
        return o;
    }
    if (msg == kDivideErrorText) {
        arithFailure();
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
    if (storeFull(rc, msg)) {
        // The data pages of the table it writes could not grow.
        const std::string table = lastWord.empty() ? statementTable(cx) : lastWord;
        cx.message(MSG_NO_SPACE, {table.empty() ? "syslogs" : table, cx.s.database, table.empty() ? "logsegment" : "default"});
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
    } else if (!after(msg, " has no column named ").empty()) {
        cx.message(MSG_BAD_COLUMN, {after(msg, " has no column named ")});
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
        if (cx.statement != nullptr && cx.statement->firstWord() == "INSERT" && ignoresDuplicates(cx.s.db, index)) {
            // The row is not stored; the statement goes on.
            cx.message(MSG_DUPLICATE_IGNORED, {});
            StmtOutcome ignored;
            ignored.hasCount = true;
            return ignored;
        }
        if (cx.statement != nullptr && cx.statement->firstWord() == "CREATE")
            // A unique index over rows that repeat a key is not made; the
            // message names the first key repeated.
            cx.message(MSG_UNIQUE_INDEX_DUPLICATES, {repeatedKey(cx.s.db, table, columns)});
        else
            cx.message(MSG_DUPLICATE_KEY, {tableNameOf(table), index.empty() ? tableNameOf(table) + "_key" : index});
    } else if (!after(msg, "NOT NULL constraint failed: ").empty()) {
        std::string what = after(msg, "NOT NULL constraint failed: ");
        std::size_t dot = what.find('.');
        cx.message(MSG_NOT_NULL, {dot == std::string::npos ? what : what.substr(dot + 1), what.substr(0, dot)});
    } else if (msg.find("FOREIGN KEY constraint failed") != std::string::npos) {
        // A delete of a row others refer to is the dependent side's
        // violation (547); a row that refers to none, the referencing one's.
        const bool dependent = cx.statement != nullptr && cx.statement->firstWord() == "DELETE";
        const std::string table = lastWord.empty() ? statementTable(cx) : lastWord;
        cx.message(dependent ? MSG_DEPENDENT_FOREIGN_KEY : MSG_FOREIGN_KEY, {cx.s.database, table, ""});
    } else if (!after(msg, "CHECK constraint failed: ").empty()) {
        cx.message(MSG_CHECK_CONSTRAINT, {cx.s.database, lastWord.empty() ? statementTable(cx) : lastWord, ""});
    } else if (!after(msg, "ambiguous column name: ").empty()) {
        std::string name = after(msg, "ambiguous column name: ");
        if (std::size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
        cx.message(MSG_AMBIGUOUS_COLUMN, {name});
    } else if (msg.rfind("index ", 0) == 0 && msg.find(" already exists") != std::string::npos) {
        std::string index = msg.substr(6, msg.find(" already exists") - 6);
        cx.message(MSG_INDEX_EXISTS, {lastWord, index});
        o.abortBatch = true;
    } else if (!after(msg, "duplicate column name: ").empty()) {
        cx.message(MSG_DUPLICATE_COLUMN, {after(msg, "duplicate column name: "), lastWord});
        o.abortBatch = true;
    } else if (msg.find("already exists") != std::string::npos) {
        const std::string head = msg.substr(0, msg.find(" already exists"));
        // As the user wrote it: unquoted (a quoted name may hold blanks), a
        // temporary table without its session's mark.
        std::string name;
        if (head.size() >= 2 && head.back() == '"' && head.find('"') < head.size() - 1) {
            // The store quotes it, doubling the quotes inside: the name has
            // them single.
            for (const char* p = head.c_str() + head.find('"') + 1; p < head.c_str() + head.size() - 1; ++p) {
                name += *p;
                if (*p == '"' && p[1] == '"')
                    ++p;
            }
        } else
            name = head.substr(head.rfind(' ') + 1);
        cx.message(MSG_OBJECT_EXISTS, {tableNameOf(name)});
        o.abortBatch = true;
    } else if (msg.find("values for") != std::string::npos || msg.find("values were supplied") != std::string::npos) {
        cx.message(MSG_INSERT_COUNT, {});
    } else if (!after(msg, "no such function: ").empty()) {
        cx.message(MSG_NO_FUNCTION, {after(msg, "no such function: ")});
    } else if (msg.find("parser stack overflow") != std::string::npos ||
               msg.find("Expression tree is too large") != std::string::npos) {
        // The storage's own bound of nesting, met under the server's.
        cx.message(MSG_NESTED_TOO_DEEPLY, {});
        o.abortBatch = true;
    } else if (!translateStorageMessage(cx, msg, o)) {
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
        const std::string name = variableOfStorage(nm);
        if (cx.frame) {
            if (Variable* v = cx.frame->find(name)) {
                bindParam(st, i, v->value);
                continue;
            }
        }
        bool found = false;
        for (const Param& p : params) {
            if (strcasecmp(p.name.c_str(), name.c_str()) != 0) continue;
            bindParam(st, i, p.value);
            found = true;
            break;
        }
        if (!found) {
            missing = name;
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

// Whether the text quotes name as an alias the statement gave: as an
// identifier ([name] or "name") or as a string ('name'), which the server
// takes as a column heading whatever characters it holds.
static bool quotedAliasIn(const char* text, const char* name)
{
    if (text == nullptr || name == nullptr || name[0] == '\0') return false;
    const std::string t = text, n = name;
    return t.find("[" + n + "]") != std::string::npos || t.find("\"" + n + "\"") != std::string::npos ||
           t.find("'" + n + "'") != std::string::npos;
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
        Variable* var = name && name[0] == '@' && cx.frame ? cx.frame->find(variableOfStorage(name)) : nullptr;
        if (var) hint = &var->type;
        // An expression has no name unless the statement gave it one: a
        // name that is no plain name stands as an alias only where the
        // statement quotes it ("as [b c]"); otherwise it is the storage
        // engine's spelling of the expression.
        std::string label = isPlainName(name) || quotedAliasIn(sqlite3_sql(st), name) ? name : "";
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
    void format(const std::vector<WireColumn>& cols, KnownColumns* known = nullptr)
    {
        cols_ = &cols;
        if (known != nullptr) cx_.tw.rowFormat(cols, cx_.s.caps.wide, known->format);
        else cx_.tw.rowFormat(cols, cx_.s.caps.wide);
    }
    // False when no more rows are wanted.
    bool row(const std::vector<Cell>& r)
    {
        SessionState& s = cx_.s;
        if (cx_.stopped()) return false;
        if (s.opt.rowCountLimit > 0 && sent >= s.opt.rowCountLimit) return false;
        if (s.faults.rowDelayMs > 0 && s.channel && s.channel->waitAttention(s.faults.rowDelayMs)) return false;
        cx_.tw.row(*cols_, r, eo_);
        if (s.faults.rowDelayMs > 0) cx_.tw.reply().flush();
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

namespace {

// A table of the statement that its name, as written, does not name: one
// of another user (neither the session's nor the database owner's) that
// the statement does not qualify with its owner's name. The storage engine
// has one table of a name; the server resolves an unqualified name to the
// user's own object, then the database owner's.
bool hiddenTable(ExecContext& cx, sqlite3_stmt* st, std::string& name)
{
    const StatementTables* t = tablesOf(st);
    if (t == nullptr) return false;
    for (const std::vector<std::string>* list : {&t->read, &t->written})
        for (const std::string& table : *list) {
            if (table.empty() || table[0] == '#') continue;
            int uid = tableOwner(cx.s.db, table);
            if (uid == 1 || uid == cx.s.uid) continue;
            bool qualified = false;
            if (cx.statement != nullptr) {
                const std::vector<SqlToken>& tk = cx.statement->tokens;
                for (std::size_t i = 1; !qualified && i + 1 < tk.size(); i++) {
                    int ou = 0;
                    qualified = tk[i].text == "." && strcasecmp(identifierText(tk[i + 1]).c_str(), table.c_str()) == 0 &&
                                userUid(cx.s.db, identifierText(tk[i - 1]), ou) && ou == uid;
                }
            }
            if (qualified) continue;
            name = table;
            return true;
        }
    return false;
}

} // namespace

bool ExecContext::interrupted() const
{
    return (s.channel && s.channel->stopAsked()) || serverStopping();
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
    // (A plan's row format serves its own statement only.)
    KnownColumns* const kept = known;
    known = nullptr;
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
    if (compileOnly) {
        // Prepared apart from the kept statements: the storage engine's
        // plan of a statement depends on what is in force when it is
        // prepared (a DELETE of every row made before a transaction began
        // would put back nothing at its rollback).
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr);
        const std::string msg = rc != SQLITE_OK ? sqlite3_errmsg(s.db) : "";
        sqlite3_finalize(st);
        // (A store busy at the prepare is no fault of the text: the run
        // meets it again, and no transaction is rolled back for it here.)
        if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED)
            return storageFailure(*this, rc, msg, true, lastWordOf(sql));
        return o;
    }
    // Under format only nothing is read: no transaction begins and no
    // lock is taken or waited for (a prepare's description of its SELECT
    // does not wait for another session's rows).
    if (isQuery && !s.opt.formatOnly && !beginImplicit())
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
    if (std::string hidden; ownedTablesExist(s.db) && hiddenTable(*this, st, hidden)) {
        finishStatement(s, st);
        return storageFailure(*this, SQLITE_ERROR, "no such table: " + hidden, true, "");
    }
    if (std::string elsewhere; otherDatabaseTable(*this, st, elsewhere)) {
        finishStatement(s, st);
        message(MSG_NO_OBJECT, {elsewhere});
        o.status = DONE_ERROR;
        return o;
    }
    if (StmtOutcome refused; permissionRefused(*this, st, refused)) {
        finishStatement(s, st);
        return refused;
    }
    StatementLocks statementLocks{s};
    if (LockResult lr = s.opt.formatOnly ? LockResult::Granted : takeStatementLocks(*this, st);
        lr != LockResult::Granted) {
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
    std::vector<std::pair<int, int>> localChecks;
    std::vector<WireColumn> described;
    const std::vector<WireColumn>* format = &described;
    const std::vector<std::pair<int, int>>* checks = &localChecks;
    if (kept != nullptr && kept->filled && kept->cols.size() == static_cast<std::size_t>(ncols)) {
        // The plan's statement under the same schema: the same columns.
        format = &kept->cols;
        checks = &kept->intChecks;
    } else {
        if (kept != nullptr) {
            kept->filled = false;
            kept->format.clear();
        }
        described = describeKnown(*this, st, hints, open, localChecks);
        bool anyOpen = false;
        for (bool b : open) anyOpen = anyOpen || b;
        if (kept != nullptr && !anyOpen) {
            kept->cols = described;
            kept->intChecks = localChecks;
            kept->filled = true;
        }
    }
    const std::vector<std::pair<int, int>>& intChecks = *checks;
    // An integer result beyond its type: the statement fails, unless
    // "set arithignore" (with arithabort arith_overflow off) makes it NULL.
    const bool ignoreOverflow = !s.opt.values.overflowAborts && s.opt.values.overflowIgnored;
    auto beyond = [](const Cell& c, int len) {
        // The storage engine's integers turn into floats beyond 64 bits.
        if (c.kind == Cell::Real) {
            if (len == 8 && !(std::fabs(c.d) < 9.223372036854775807e18)) return true;
            if (len == -8 && !(c.d >= 0 && c.d < 1.8446744073709552e19)) return true;
            return false;
        }
        if (c.kind != Cell::Int || len == 8) return false;
        if (len == -8) return c.i < 0;
        int64_t lo = len == 1 ? 0 : len == 2 ? -32768 : len == -2 || len == -4 ? 0 : INT32_MIN;
        int64_t hi = len == 1 ? 255 : len == 2 ? 32767 : len == -2 ? 65535 : len == -4 ? 4294967295LL : INT32_MAX;
        return c.i < lo || c.i > hi;
    };
    auto overflows = [&](std::vector<Cell>& r) {
        for (const auto& [i, len] : intChecks) {
            Cell& c = r[static_cast<std::size_t>(i)];
            if (!beyond(c, len)) continue;
            if (!ignoreOverflow) return true;
            c = Cell();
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
    // A row that fails (a conversion, an overflow) after others were read:
    // those rows go out first, then the failure, as the server sends rows
    // as it makes them.
    int failedStep = SQLITE_OK;
    bool failedOverflow = false;
    if (anyOpen && !s.opt.formatOnly) {
        while (early.size() < kTypingRows) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) { finished = true; break; }
            if (rc != SQLITE_ROW) {
                if (early.empty()) return stepFailed(rc);
                failedStep = rc;
                finished = true;
                break;
            }
            std::vector<Cell> r(static_cast<std::size_t>(ncols));
            for (int i = 0; i < ncols; i++) cellInto(st, i, r[static_cast<std::size_t>(i)]);
            if (!intChecks.empty() && overflows(r)) {
                if (early.empty()) return overflowFailure();
                failedOverflow = finished = true;
                break;
            }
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
            c.name = described[k].name;
            c.label = described[k].label;
            c.table = described[k].table;
            described[k] = std::move(c);
        }
    }
    ClientRows client(*this);
    if (sink) sink->format(*format);
    else client.format(*format, kept != nullptr && kept->filled ? kept : nullptr);
    int32_t count = 0;
    bool more = !s.opt.formatOnly;
    for (const std::vector<Cell>& r : early) {
        if (!more) break;
        more = sink ? sink->row(r) : client.row(r);
        if (more || sink) count++;
    }
    if (failedStep != SQLITE_OK) return stepFailed(failedStep);
    if (failedOverflow) return overflowFailure();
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

StmtOutcome syntaxError(ExecContext& cx, const std::string& near)
{
    cx.message(MSG_SYNTAX, {near});
    StmtOutcome o;
    o.status = DONE_ERROR;
    o.abortBatch = true;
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

namespace {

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

using Handler = StmtOutcome (*)(ExecContext&, const SqlStatement&, const std::vector<Param>&);

struct StatementRow {
    const char* word;
    Handler handler;
};

const StatementRow kStatements[] = {
    {"SELECT", doSelect}, {"INSERT", doInsert}, {"UPDATE", doUpdate}, {"DELETE", doDelete},
    {"CREATE", doCreate}, {"DROP", doDrop}, {"ALTER", doAlter}, {"TRUNCATE", doTruncate},
    {"USE", doUse}, {"SET", doSet}, {"BEGIN", doBegin}, {"COMMIT", doCommit},
    {"ROLLBACK", doRollback}, {"SAVE", doSave}, {"PRINT", doPrint}, {"RAISERROR", doRaiserror},
    {"DECLARE", doDeclare}, {"RETURN", doReturn}, {"WAITFOR", doWaitfor}, {"OPEN", doOpenCursor}, {"FETCH", doFetchCursor},
    {"CLOSE", doCloseCursor}, {"DEALLOCATE", doDeallocateCursor}, {"WITH", doQuery}, {"READTEXT", doReadText},
    {"GRANT", doGrant}, {"REVOKE", doRevoke},
};

// The statement in the form its handler takes: Transact-SQL's table hints
// and outer joins, headings, syb_identity and "group by all" in the
// storage engine's terms.
struct StatementForms {
    SqlStatement extended, aliased, identified, grouped;
    const SqlStatement& of(ExecContext& cx, const SqlStatement& st, const std::string& w, bool namesDml)
    {
        const SqlStatement& allGroups = w == "SELECT" && groupByAll(st, grouped) ? grouped : st;
        const SqlStatement& headed = w == "SELECT" && headingAliases(allGroups, aliased) ? aliased : allGroups;
        const SqlStatement& named = namesDml && identityNamed(cx, headed, identified) ? identified : headed;
        return namesDml && w != "INSERT" && transactSqlFrom(named, extended) ? extended : named;
    }
};

bool isDmlWord(const std::string& w)
{
    return w == "SELECT" || w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "TRUNCATE";
}

// The checks a DML statement meets before its handler; true, with the
// outcome, when one refuses it.
bool dmlRefused(ExecContext& cx, const SqlStatement& run, StmtOutcome& o)
{
    return usesForeignSyntax(cx, run, o) || !checkIdentifierCase(cx, run, o) || implicitConversionRefused(cx, run, o) ||
           textRestrictionRefused(cx, run, o);
}

// Statement b is statement a again but for the names of its variables (a
// parameter array's copies): it compiles alike.
bool sameButVariables(const SqlStatement& a, const SqlStatement& b)
{
    if (a.tokens.size() != b.tokens.size()) return false;
    for (std::size_t k = 0; k < a.tokens.size(); k++) {
        const SqlToken& x = a.tokens[k];
        const SqlToken& y = b.tokens[k];
        if (x.kind != y.kind || (x.kind != SqlToken::Variable && x.text != y.text)) return false;
    }
    return true;
}

// The server compiles a batch before running any of it: a syntax error in
// a later statement refuses the whole batch, and the statements before it
// do not run. Each DML statement after the first is prepared in the
// storage engine's terms (nothing stepped, nothing sent); only a syntax
// error counts, since the tables and variables a statement names may be
// made by the statements before it. The message answered is the syntax
// error's, with the line of the word it names.
bool compileRefused(ExecContext& cx, const std::vector<SqlStatement>& stmts, const ControlFlow& flow)
{
    if (cx.scope != Scope::Batch || stmts.size() < 2 || cx.s.opt.noExec || cx.s.opt.parseOnly) return false;
    ExecContext compile(cx.s, cx.tw);
    compile.frame = cx.frame;
    compile.markers = cx.markers;
    compile.compileOnly = true;
    compile.quiet = true;
    // What the handlers note of their statement is the session's again.
    const int32_t rowCount = cx.s.lastRowCount;
    const int64_t identity = cx.s.lastIdentity;
    const bool identityNoted = cx.s.identityNoted;
    const SqlStatement* model = nullptr;
    bool refused = false;
    std::size_t seen = 0;
    for (std::size_t i = 1; i < stmts.size() && !refused; i++) {
        if (flow.isControl(i)) continue;
        const std::string w = stmts[i].firstWord();
        if (!isDmlWord(w) || w == "TRUNCATE") continue;
        if (model != nullptr && sameButVariables(*model, stmts[i])) continue;
        model = &stmts[i];
        SqlStatement quoted;
        const SqlStatement* st = &stmts[i];
        if (!cx.s.opt.quotedIdentifiers) {
            quoted = stmts[i];
            readQuotedAsStrings(quoted);
            st = &quoted;
        }
        bool hasCompute = false;
        for (const SqlToken& t : st->tokens) hasCompute = hasCompute || t.is("COMPUTE");
        if (hasCompute) continue;
        if (cx.markers) {
            compile.markerBase = 0;
            for (std::size_t k = 0; k < i; k++)
                for (const SqlToken& t : stmts[k].tokens) compile.markerBase += t.kind == SqlToken::Op && t.text == "?";
        }
        StatementForms forms;
        compile.setStatement(st);
        const SqlStatement& run = forms.of(compile, *st, w, true);
        compile.setStatement(&run);
        StmtOutcome o;
        if (!dmlRefused(compile, run, o))
            for (const StatementRow& r : kStatements)
                if (w == r.word) o = r.handler(compile, run, {});
        compile.setStatement(nullptr);
        for (; seen < compile.compiled.size(); seen++) {
            const ServerMessage& m = compile.compiled[seen];
            if (m.number != MSG_SYNTAX && m.number != MSG_SYNTAX_KEYWORD) continue;
            // Posted as the statement's own: with the line of the word it names.
            const SqlStatement* kept = cx.batchStatement;
            cx.batchStatement = &stmts[i];
            cx.message(m);
            cx.batchStatement = kept;
            refused = true;
            break;
        }
    }
    cx.s.lastRowCount = rowCount;
    cx.s.lastIdentity = identity;
    cx.s.identityNoted = identityNoted;
    return refused;
}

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

bool runStatements(ExecContext& cx, const std::string& batch, bool last)
{
    std::vector<SqlToken> tokens;
    std::size_t errAt = 0;
    if (!tokenizeSql(batch, tokens, errAt)) {
        const uint8_t doneToken = cx.scope == Scope::Procedure ? TOK_DONEINPROC : TOK_DONE;
        if (batch.compare(errAt, 2, "/*") == 0) cx.message(MSG_UNCLOSED_COMMENT, {});
        else cx.message(MSG_UNCLOSED_QUOTE, {batch.substr(errAt, 30)});
        cx.done(doneToken, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
        return false;
    }
    return runTokenizedStatements(cx, batch, tokens, last);
}

bool runTokenizedStatements(ExecContext& cx, const std::string& batch, const std::vector<SqlToken>& tokens, bool last)
{
    const uint8_t doneToken = cx.scope == Scope::Procedure ? TOK_DONEINPROC : TOK_DONE;
    // Nesting past the server's bound is refused before anything runs, as
    // the server's parser refuses the whole batch.
    if (nestingDepth(tokens) > kMaxNesting) {
        cx.message(MSG_NESTED_TOO_DEEPLY, {});
        cx.done(doneToken, DONE_ERROR | (last && cx.scope == Scope::Batch ? 0 : DONE_MORE), 0);
        return true;
    }
    std::vector<SqlStatement> stmts = splitBatch(batch, tokens);
    if (stmts.empty()) {
        if (cx.scope == Scope::Batch) cx.done(TOK_DONE, last ? DONE_FINAL : DONE_MORE, 0);
        return true;
    }
    if (batchRefused(cx, tokens, stmts)) {
        cx.done(doneToken, DONE_ERROR | (last && cx.scope == Scope::Batch ? 0 : DONE_MORE), 0);
        return true;
    }
    bool wroteFinal = false;
    // Messages of a language batch's statements tell their lines.
    struct BatchLines {
        ExecContext& cx;
        bool mine;
        ~BatchLines()
        {
            if (mine) {
                cx.batchText = nullptr;
                cx.batchStatement = nullptr;
            }
        }
    } lines{cx, cx.scope == Scope::Batch && cx.batchText == nullptr};
    if (lines.mine) cx.batchText = &batch;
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
        flow.report(cx);
        cx.done(doneToken, DONE_ERROR | (last && cx.scope == Scope::Batch ? 0 : DONE_MORE), 0);
        return true;
    }
    if (compileRefused(cx, stmts, flow)) {
        cx.done(doneToken, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
        return true;
    }
    std::string lastWord;
    const StatementRow* lastRow = nullptr;
    for (std::size_t i = 0, next = 0; i < stmts.size() && !cx.stopped(); i = next) {
        // A prepare's description ran the first statement: the rest was
        // compiled above and runs only at the executions.
        if (i > 0 && cx.firstStatementOnly) break;
        // The setting as the statement runs decides what "..." is (a set
        // earlier in the batch counts).
        if (!cx.s.opt.quotedIdentifiers) readQuotedAsStrings(stmts[i]);
        const SqlStatement& st = stmts[i];
        if (lines.mine) cx.batchStatement = &st;
        if (!markerBase.empty()) cx.markerBase = markerBase[i];
        // Under noexec or parseonly the statements are read, not run (nor
        // the control statements, whose conditions would not move): only
        // the set that ends the option runs.
        const bool notRun = (cx.s.opt.noExec || cx.s.opt.parseOnly) &&
                            !(st.tokens.size() == 3 && st.tokens[0].is("SET") &&
                              (st.tokens[1].is("NOEXEC") || st.tokens[1].is("PARSEONLY")));
        if (notRun && flow.isControl(i)) {
            next = i + 1;
            continue;
        }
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
        bool namesDml = isDmlWord(w);
        bool copied = false;
        const SqlStatement* outerStatement = cx.statement;
        cx.setStatement(&st);
        if (w == "INSERT") cx.s.identityNoted = false;
        // A read with holdlock keeps its shared locks to the transaction's
        // end (the hint itself goes with the rest of Transact-SQL's FROM).
        cx.holdLock = false;
        if (namesDml)
            for (const SqlToken& t : st.tokens) cx.holdLock = cx.holdLock || t.is("HOLDLOCK");
        StatementForms forms;
        const SqlStatement& run = forms.of(cx, st, w, namesDml);
        if (&run != &st) cx.setStatement(&run);
        // A batch that is one SELECT may leave its translation for the
        // next run of the same text (QueryPlans.h).
        std::optional<QueryPlan> plan;
        uint64_t messagesBefore = 0;
        if (cx.planWanted && stmts.size() == 1 && row && w == "SELECT" && plannableSelect(run, cx.markers != nullptr) &&
            QueryPlans::canMake(cx.s)) {
            plan.emplace(QueryPlans::stamped(cx.s));
            cx.planning = &*plan;
            cx.planFor = &run;
            messagesBefore = cx.tw.messages();
        }
        TriggerRun triggers;
        if (!notRun && (w == "INSERT" || w == "UPDATE" || w == "DELETE")) prepareTriggers(cx, st, w, triggers);
        if (notRun) o.silent = true;
        else if (w == "EXEC" || w == "EXECUTE") o = execProcedure(cx, st, 1, ends);
        else if (row && w == "INSERT" && repeated.run(cx, st, o)) copied = true;
        else if (row && namesDml && dmlRefused(cx, run, o)) {}
        else if (row && !cx.s.opt.quotedIdentifiers && stringNameRefused(cx, st, o)) {}
        else if (row && ddlRefusedInTran(cx, st, o)) {}
        else if (row) o = row->handler(cx, run, {});
        else if (i == 0 && (st.tokens[0].kind == SqlToken::Word || st.tokens[0].kind == SqlToken::Bracketed))
            o = execProcedure(cx, st, 0, ends);  // a batch may start with a bare procedure name
        else
            o = syntaxError(cx, st.tokens[0].text);
        cx.setStatement(outerStatement);
        if (!triggers.table.empty()) fireTriggers(cx, triggers, o);
        if (plan) {
            cx.planning = nullptr;
            cx.planFor = nullptr;
            if (plan->filled && !(o.status & DONE_ERROR) && !o.abortBatch && cx.tw.messages() == messagesBefore &&
                !cx.stopped()) {
                plan->statement = run;
                if (!cx.s.plans) cx.s.plans = std::make_shared<QueryPlans>();
                if (cx.planShape != nullptr) cx.s.plans->learnShape(*cx.planShape, *plan);
                cx.s.plans->keep(cx.planKey != nullptr ? *cx.planKey : batch, std::move(*plan));
            }
        }
        // An insert into a table without an identity column sets
        // @@identity to 0; a failed one leaves it.
        if (w == "INSERT" && !cx.s.identityNoted && !(o.status & DONE_ERROR)) cx.s.lastIdentity = 0;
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
            commitFailure(cx, commitError);
            status |= DONE_ERROR;
        }
        if (o.hasCount && !cx.s.opt.noCount) status |= DONE_COUNT;
        if (!(stop && last) || cx.scope == Scope::Procedure) status |= DONE_MORE;
        cx.done(doneToken, status, o.hasCount ? o.count : 0);
        wroteFinal = stop && last;
        if (o.abortBatch) break;
    }
    if (!batchTx.commit(commitError)) commitFailure(cx, commitError);
    if (last && !wroteFinal && cx.scope == Scope::Batch && !cx.stopped()) cx.done(TOK_DONE, DONE_FINAL, 0);
    return !cx.stopped();
}

namespace {

// A batch whose plan holds: its storage text run as the batch's one
// SELECT would run it, with the SELECT's completion.
void runPlannedSelect(ExecContext& cx, QueryPlan& p, const SqlStatement& statement, bool last,
                      const std::vector<Param>* markers, const std::vector<Param>& values = {})
{
    Frame frame;
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    inner.markers = markers;
    // (A cursor's query keeps its rows and sends no completion.)
    inner.defaultSink = cx.defaultSink;
    inner.quiet = cx.quiet;
    if (inner.stopped()) return;
    SessionState& s = cx.s;
    s.tranAborted = false;
    s.previousError = s.lastError;
    s.lastError = 0;
    inner.setStatement(&statement);
    inner.hintsFirst = p.hintsFirst;
    inner.outerJoined = p.outer.empty() ? nullptr : &p.outer;
    inner.known = &p.described;
    StmtOutcome o = inner.runStorage(p.sql, values, true, nullptr, p.hints.empty() ? nullptr : &p.hints);
    inner.setStatement(nullptr);
    uint16_t status = o.status;
    if (o.hasCount && !s.opt.noCount) status |= DONE_COUNT;
    if (!last) status |= DONE_MORE;
    inner.done(TOK_DONE, status, o.hasCount ? o.count : 0);
}

} // namespace

bool runKeptTranslation(ExecContext& cx, const std::string& text, bool last, LiftedLiterals& lifted, bool& liftable)
{
    liftable = false;
    if (cx.s.plans)
        if (QueryPlan* p = cx.s.plans->find(text, cx.s)) {
            runPlannedSelect(cx, *p, p->statement, last, nullptr);
            return true;
        }
    // The same query for other keys: its shape's translation, the
    // literals bound (QueryPlans.h).
    liftable = liftLiterals(text, lifted);
    if (liftable && cx.s.plans) {
        SqlStatement statement;
        std::vector<Param> values;
        if (QueryPlan* p = cx.s.plans->findShape(lifted, cx.s, statement, values)) {
            runPlannedSelect(cx, *p, statement, last, nullptr, values);
            return true;
        }
    }
    return false;
}

void runDynamicText(ExecContext& cx, const std::string& sql, const std::vector<Param>& params, Frame& frame, bool last)
{
    // A dynamic statement that is one plain SELECT keeps its translation
    // for its next run with parameters of the same formats.
    const std::string key = dynamicPlanKey(sql, params);
    if (cx.s.plans)
        if (QueryPlan* p = cx.s.plans->find(key, cx.s)) {
            runPlannedSelect(cx, *p, p->statement, last, &params);
            return;
        }
    ExecContext inner(cx.s, cx.tw);
    inner.frame = &frame;
    inner.markers = &params;
    inner.planWanted = true;
    inner.planKey = &key;
    runStatements(inner, sql, last);
}

void runLanguage(ExecContext& cx, const std::string& text, std::vector<Param> params, bool last)
{
    std::string converted;
    if (cx.s.latin1) converted = latin1ToUtf8(text);
    const std::string& batch = cx.s.latin1 ? converted : text;
    LiftedLiterals lifted;
    bool liftable = false;
    if (params.empty() && runKeptTranslation(cx, batch, last, lifted, liftable)) return;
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
    inner.planWanted = params.empty();
    inner.planShape = liftable ? &lifted : nullptr;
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
    if (tokens.size() >= 2 && tokens[0].is("CREATE") && tokens[1].is("TRIGGER")) {
        // A trigger's body is the rest of the batch.
        cx.s.previousError = cx.s.lastError;
        cx.s.lastError = 0;
        if (cx.s.tranCount > 0) {
            cx.message(MSG_DDL_IN_TRAN, {"CREATE TRIGGER", cx.s.database});
            cx.done(TOK_DONE, DONE_ERROR | (last ? 0 : DONE_MORE), 0);
            return;
        }
        StmtOutcome o = createTrigger(inner, batch, tokens);
        schemaChanged();
        cx.done(TOK_DONE, o.status | (last ? 0 : DONE_MORE), 0);
        return;
    }
    runTokenizedStatements(inner, batch, tokens, last);
}

} // namespace ts
