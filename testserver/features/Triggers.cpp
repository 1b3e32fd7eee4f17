// Triggers: "create trigger name on table for insert, update, delete as
// statements". A trigger runs once after each statement of its events on
// its table, with the rows the statement inserted and deleted (an update:
// both) as the tables "inserted" and "deleted".
//
// The rows are caught as the statement writes them: storage triggers copy
// each new and old row, marked with the session's id, into a side table of
// the table (tds_trgins_T, tds_trgdel_T); the trigger's statements read them
// through "inserted" and "deleted", and they are cleared after it ran.
#include "testserver/sql/Commands.h"
#include "testserver/sql/CommandFamilies.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/storage/Undo.h"

#include <atomic>
#include <strings.h>

namespace ts {

namespace {

// Whether any trigger may exist (-1: not asked yet): until one does, no
// statement looks for them.
std::atomic<int> gTriggers{-1};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS tds_triggers (name TEXT PRIMARY KEY, table_name TEXT NOT NULL COLLATE NOCASE,"
    " events TEXT NOT NULL, body TEXT NOT NULL)";

std::string bracketed(const std::string& name) { return "[" + name + "]"; }

// The storage statements that catch one event's rows of a table.
std::vector<std::string> catchingDdl(const std::string& table, const std::vector<CatalogColumn>& cols, char event)
{
    std::string names, fresh, old;
    for (const CatalogColumn& c : cols) {
        names += ", " + storageName(c.name);
        fresh += ", NEW." + storageName(c.name);
        old += ", OLD." + storageName(c.name);
    }
    const std::string t = storageName(table);
    const std::string ins = storageName("tds_trgins_" + table), del = storageName("tds_trgdel_" + table);
    std::vector<std::string> out = {"CREATE TABLE IF NOT EXISTS " + ins + " (tds_spid" + names + ")",
                                    "CREATE TABLE IF NOT EXISTS " + del + " (tds_spid" + names + ")"};
    const std::string trigger = storageName(std::string("tds_catch_") + event + "_" + table);
    const char* what = event == 'I' ? "INSERT" : event == 'U' ? "UPDATE" : "DELETE";
    std::string body;
    if (event != 'D') body += "INSERT INTO " + ins + " VALUES (tds_spid()" + fresh + "); ";
    if (event != 'I') body += "INSERT INTO " + del + " VALUES (tds_spid()" + old + "); ";
    out.push_back("DROP TRIGGER IF EXISTS " + trigger);
    out.push_back("CREATE TRIGGER " + trigger + " AFTER " + what + " ON " + t + " FOR EACH ROW BEGIN " + body + "END");
    return out;
}

bool triggersExist(sqlite3* db)
{
    int known = gTriggers.load();
    if (known >= 0) return known == 1;
    sqlite3_stmt* q = nullptr;
    bool any = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM tds_triggers LIMIT 1", -1, &q, nullptr) == SQLITE_OK)
        any = sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    gTriggers.store(any ? 1 : 0);
    return any;
}

// The table a DML statement writes: insert [into] t, update t, delete [from] t.
std::string writtenTable(const SqlStatement& st, int spid)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = 1;
    if (k < tk.size() && (tk[k].is("INTO") || tk[k].is("FROM"))) k++;
    while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
    if (k >= tk.size() || tk[k].kind == SqlToken::Op) return {};
    return storageTableName(identifierText(tk[k]), spid);
}

// The columns an update's set list assigns: "set a = ..., t.b = ...".
std::vector<std::string> setColumns(const SqlStatement& st)
{
    std::vector<std::string> out;
    const std::vector<SqlToken>& tk = st.tokens;
    int depth = 0;
    bool inSet = false;
    for (std::size_t k = 0; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        else if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("SET")) inSet = true;
        else if (tk[k].is("FROM") || tk[k].is("WHERE")) inSet = false;
        if (!inSet || !(tk[k].is("SET") || tk[k].text == ",")) continue;
        std::size_t n = k + 1;
        while (n + 2 < tk.size() && tk[n + 1].text == ".") n += 2;
        if (n + 1 < tk.size() && tk[n + 1].text == "=" && tk[n].kind != SqlToken::Op) out.push_back(identifierText(tk[n]));
    }
    return out;
}

// Whether update(column) holds for the statement that fired the trigger.
bool columnUpdated(const TriggerRun& run, const std::string& column)
{
    if (run.inserting) return true;
    for (const std::string& c : run.updated)
        if (c == column) return true;
    return false;
}

// The trigger's statements with "inserted" and "deleted" read from the
// rows the session's statement caught (those after the rows its side
// tables held before it: a statement of an outer trigger's), and
// "update(column)" answered for the statement.
std::string triggerText(const TriggerRun& run, const std::vector<CatalogColumn>& cols, int spid)
{
    const std::string& body = run.body;
    const std::string& table = run.table;
    std::vector<SqlToken> tk;
    std::size_t errorAt = 0;
    if (!tokenizeSql(body, tk, errorAt) || tk.empty()) return body;
    std::string list;
    for (const CatalogColumn& c : cols) list += (list.empty() ? "" : ", ") + bracketed(c.name);
    std::string out;
    std::size_t at = 0;
    for (std::size_t k = 0; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (t.is("UPDATE") && k > 0 && k + 3 < tk.size() && tk[k + 1].text == "(" && tk[k + 3].text == ")" &&
            tk[k + 2].kind != SqlToken::Op &&
            (tk[k - 1].is("IF") || tk[k - 1].is("WHILE") || tk[k - 1].is("AND") || tk[k - 1].is("OR") ||
             tk[k - 1].is("NOT") || tk[k - 1].text == "(")) {
            out += body.substr(at, t.begin - at) + (columnUpdated(run, identifierText(tk[k + 2])) ? "(1 = 1)" : "(1 = 0)");
            at = tk[k + 3].end;
            k += 3;
            continue;
        }
        const bool side = t.is("INSERTED") || t.is("DELETED");
        if (!side || k == 0 || !(tk[k - 1].is("FROM") || tk[k - 1].is("JOIN") || tk[k - 1].text == ",")) continue;
        if (k + 1 < tk.size() && tk[k + 1].text == ".") continue;
        const bool ins = t.is("INSERTED");
        const std::string rows = bracketed((ins ? "tds_trgins_" : "tds_trgdel_") + table);
        std::string source = "(select " + list + " from " + rows + " where tds_spid = " + std::to_string(spid) +
                             " and rowid > " + std::to_string(run.caughtFrom[ins ? 0 : 1]) + ")";
        // Named by an alias of its own, or by its own name.
        const bool aliased = k + 1 < tk.size() && tk[k + 1].kind == SqlToken::Word && !isReservedWord(tk[k + 1].text);
        if (!aliased) source += " " + t.text;
        out += body.substr(at, t.begin - at) + source;
        at = t.end;
    }
    return out + body.substr(at);
}

const char* const kSides[2] = {"tds_trgins_", "tds_trgdel_"};

// Where the rows the statement catches will begin in the side tables.
void noteCaughtFrom(ExecContext& cx, TriggerRun& run)
{
    for (int i = 0; i < 2; i++) {
        sqlite3_stmt* q = nullptr;
        const std::string sql = "SELECT coalesce(max(rowid), 0) FROM " + storageName(kSides[i] + run.table);
        if (sqlite3_prepare_v2(cx.s.db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
            run.caughtFrom[i] = sqlite3_column_int64(q, 0);
        sqlite3_finalize(q);
    }
}

void clearCaught(ExecContext& cx, const TriggerRun& run)
{
    std::string error;
    int rc = 0;
    for (int i = 0; i < 2; i++)
        execStorage(cx.s,
                    "DELETE FROM " + storageName(kSides[i] + run.table) + " WHERE tds_spid = " +
                        std::to_string(cx.s.spid) + " AND rowid > " + std::to_string(run.caughtFrom[i]),
                    error, rc);
}

} // namespace

StmtOutcome createTrigger(ExecContext& cx, const std::string& text, const std::vector<SqlToken>& tk)
{
    // create trigger [owner.]name on [owner.]table for {insert | update | delete} [, ...] as body
    std::size_t k = 2;
    if (k + 1 < tk.size() && tk[k + 1].text == ".") k += 2;
    if (k >= tk.size() || tk[k].kind == SqlToken::Op) return syntaxError(cx, tk.back().text);
    const std::string name = identifierText(tk[k++]);
    if (k >= tk.size() || !tk[k].is("ON")) return syntaxError(cx, k < tk.size() ? tk[k].text : tk.back().text);
    k++;
    if (k + 1 < tk.size() && tk[k + 1].text == ".") k += 2;
    if (k >= tk.size()) return syntaxError(cx, tk.back().text);
    const std::string table = storageTableName(identifierText(tk[k++]), cx.s.spid);
    if (k >= tk.size() || !tk[k].is("FOR")) return syntaxError(cx, k < tk.size() ? tk[k].text : tk.back().text);
    std::string events;
    for (k++; k < tk.size(); k++) {
        if (tk[k].is("INSERT")) events += 'I';
        else if (tk[k].is("UPDATE")) events += 'U';
        else if (tk[k].is("DELETE")) events += 'D';
        else return syntaxError(cx, tk[k].text);
        if (k + 1 < tk.size() && tk[k + 1].text == ",") {
            k++;
            continue;
        }
        k++;
        break;
    }
    if (k + 1 >= tk.size() || !tk[k].is("AS")) return syntaxError(cx, k < tk.size() ? tk[k].text : tk.back().text);
    std::vector<CatalogColumn> cols;
    if (!Catalogue::lookup(cx.s.db, table, cols)) return statementFailed(cx, MSG_NO_OBJECT, {tableNameOf(table)});
    std::string error;
    int rc = 0;
    if (!execStorage(cx.s, kSchema, error, rc)) return storageFailure(cx, rc, error, true, name);
    // A table has one trigger for each event: a new one takes the event
    // from an older one.
    std::vector<std::string> ddl;
    for (char e : events)
        for (std::string& s : catchingDdl(table, cols, e)) ddl.push_back(std::move(s));
    execStorage(cx.s, "SAVEPOINT tds_trigger", error, rc);
    bool ok = true;
    for (const std::string& s : ddl) ok = ok && execStorage(cx.s, s, error, rc);
    sqlite3_stmt* st = nullptr;
    if (ok && sqlite3_prepare_v2(cx.s.db, "INSERT OR REPLACE INTO tds_triggers VALUES (?1, ?2, ?3, ?4)", -1, &st,
                                 nullptr) == SQLITE_OK) {
        const std::string body = text.substr(tk[k + 1].begin);
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, events.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, body.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
        if (!ok) error = sqlite3_errmsg(cx.s.db);
    }
    sqlite3_finalize(st);
    std::string ignored;
    if (!ok) {
        execStorage(cx.s, "ROLLBACK TO tds_trigger", ignored, rc);
        execStorage(cx.s, "RELEASE tds_trigger", ignored, rc);
        return storageFailure(cx, rc, error, true, name);
    }
    execStorage(cx.s, "RELEASE tds_trigger", ignored, rc);
    gTriggers.store(1);
    return {};
}

StmtOutcome dropTrigger(ExecContext& cx, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    std::string table, events;
    if (triggersExist(cx.s.db) &&
        sqlite3_prepare_v2(cx.s.db, "SELECT table_name, events FROM tds_triggers WHERE name = ?1", -1, &st, nullptr) ==
            SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            events = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        }
    }
    sqlite3_finalize(st);
    if (table.empty()) return statementFailed(cx, MSG_CANNOT_DROP, {"trigger", name});
    std::string error;
    int rc = 0;
    for (char e : events)
        execStorage(cx.s, "DROP TRIGGER IF EXISTS " + storageName(std::string("tds_catch_") + e + "_" + table), error, rc);
    execStorage(cx.s, "DELETE FROM tds_triggers WHERE name = " + storageLiteral(name), error, rc);
    return {};
}

namespace {

// The savepoint of the outermost firing statement (no identifier can name
// a user's savepoint so).
const char kMark[] = "tds rollback trigger";

// Puts back, or keeps, what the outermost firing statement and its
// triggers wrote; a log begun for the statement ends with it, unless the
// statement opened a transaction (chained mode) that it now belongs to.
void endMark(ExecContext& cx, const TriggerRun& run, bool rollBack, StmtOutcome& o)
{
    if (rollBack) {
        std::string error;
        if (!rollbackUndoTo(cx.s, cx.s.db, kMark, error)) {
            cx.message(MSG_INTERNAL, {error});
            o.status |= DONE_ERROR;
        }
    }
    dropUndoMark(cx.s.db, kMark);
    if (run.mark == 2 && cx.s.tranCount == 0) forgetUndo(cx.s.db);
}

} // namespace

void prepareTriggers(ExecContext& cx, const SqlStatement& st, const std::string& word, TriggerRun& run)
{
    if (gTriggers.load() == 0 || !triggersExist(cx.s.db)) return;
    std::string table = writtenTable(st, cx.s.spid);
    if (table.empty()) return;
    const char event = word == "INSERT" ? 'I' : word == "UPDATE" ? 'U' : 'D';
    sqlite3_stmt* q = keptQuery(cx.s.db, "SELECT body, events, name FROM tds_triggers WHERE table_name = ?1");
    if (q == nullptr) return;
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    bool caught = false;
    while (sqlite3_step(q) == SQLITE_ROW) {
        caught = true;
        const std::string events = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        if (events.find(event) == std::string::npos) continue;
        run.body = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        run.name = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
    }
    finishQuery(cx.s.db, q);
    if (!caught) return;
    run.table = std::move(table);
    noteCaughtFrom(cx, run);
    // A trigger does not fire itself from its own statements (the server's
    // self_recursion is off); one fired through another trigger does, up
    // to the nesting bound.
    if (!cx.s.runningTriggers.empty() && cx.s.runningTriggers.back() == run.name) run.body.clear();
    if (run.body.empty()) return;
    run.inserting = event == 'I';
    if (event == 'U') run.updated = setColumns(st);
    if (cx.s.triggerDepth > 0) return;
    run.mark = undoActive(cx.s.db) ? 1 : 2;
    if (run.mark == 2) beginUndo(cx.s.db);
    markUndo(cx.s.db, kMark);
}

void fireTriggers(ExecContext& cx, TriggerRun& run, StmtOutcome& o)
{
    bool rolledBack = false;
    if (!run.body.empty() && !(o.status & DONE_ERROR)) {
        std::vector<CatalogColumn> cols;
        Catalogue::lookup(cx.s.db, run.table, cols);
        Frame frame;
        ExecContext inner(cx.s, cx.tw);
        inner.frame = &frame;
        inner.scope = Scope::Procedure;
        inner.depth = cx.depth + 1;
        inner.resultsOnly();
        const int before = cx.s.lastError;
        cx.s.lastError = 0;
        if (inner.depth > 16) {
            // Triggers firing each other past the bound: what the outermost
            // statement and they wrote is put back, as by rollback trigger.
            cx.message(MSG_NESTING, {"16"});
            cx.s.triggerRolledBack = true;
        } else {
            // Its messages name it as the procedure they come from.
            const std::string outerProcedure = cx.s.procedure;
            cx.s.procedure = run.name;
            cx.s.triggerDepth++;
            cx.s.runningTriggers.push_back(run.name);
            runStatements(inner, triggerText(run, cols, cx.s.spid), false);
            cx.s.runningTriggers.pop_back();
            cx.s.triggerDepth--;
            cx.s.procedure = outerProcedure;
        }
        // A trigger that failed, or rolled its transaction back, fails
        // the statement that fired it.
        if (cx.s.lastError != 0) o.status |= DONE_ERROR;
        else cx.s.lastError = before;
        rolledBack = cx.s.triggerRolledBack;
        if (rolledBack) {
            // "rollback trigger": the statement's rows are put back, and a
            // trigger that fired it stops too.
            o.hasCount = false;
            if (cx.s.triggerDepth > 0) {
                o.abortBatch = true;
                o.silent = true;
            } else {
                cx.s.triggerRolledBack = false;
            }
        }
        // A transaction a trigger rolled back ends the batch of the
        // statement that fired it.
        if (cx.s.triggerDepth == 0 && cx.s.triggerEndsBatch) {
            o.abortBatch = true;
            cx.s.triggerEndsBatch = false;
        }
    }
    if (run.mark != 0) endMark(cx, run, rolledBack, o);
    clearCaught(cx, run);
}

} // namespace ts
