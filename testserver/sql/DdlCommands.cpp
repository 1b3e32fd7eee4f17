// CREATE and DROP of tables, indexes and databases, and which of them a
// transaction may hold.
#include "testserver/sql/CommandFamilies.h"

#include "testserver/features/Dtm.h"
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

namespace {

// A column defined under a reserved word (user, key, rows...) that is not
// delimited: the word where a name must stand.
const SqlToken* reservedColumnName(const std::vector<SqlToken>& tk, std::size_t open)
{
    if (open >= tk.size() || tk[open].text != "(") return nullptr;
    const std::size_t close = closingParen(tk, open, tk.size());
    for (const auto& [b, e] : topLevelItems(tk, open + 1, std::min(close, tk.size()))) {
        const SqlToken& name = tk[b];
        if (b + 1 >= e || name.kind != SqlToken::Word || !isReservedWord(name.text)) continue;
        // Table constraints start with words of their own.
        if (name.is("CONSTRAINT") || name.is("PRIMARY") || name.is("UNIQUE") || name.is("FOREIGN") ||
            name.is("CHECK"))
            continue;
        return &name;
    }
    return nullptr;
}

// (Below.)
std::string stampedDdl(const CreateTablePlan& plan);

StmtOutcome createTable(ExecContext& cx, const SqlStatement& st)
{
    CreateTablePlan plan;
    PlanError err;
    StmtOutcome o;
    std::size_t open = 2;
    while (open + 2 < st.tokens.size() && st.tokens[open + 1].text == ".") open += st.tokens[open + 2].text == "." ? 3 : 2;
    if (const SqlToken* word = reservedColumnName(st.tokens, open + 1)) return syntaxError(cx, word->text);
    if (!planCreateTable(st, cx.rewriteOptions(), plan, err)) {
        if (err.kind == PlanError::UnknownType) {
            cx.message(MSG_NO_TYPE, {err.near});
            o.status = DONE_ERROR;
            o.abortBatch = true;
            return o;
        }
        return syntaxError(cx, err.near);
    }
    // A key of a text, image or unitext column is refused (1919).
    for (const CreateTablePlan::KeyConstraint& key : plan.keys)
        for (const std::string& name : key.columns)
            for (const CatalogColumn& c : plan.columns)
                if (c.name == name && (c.type.family == Family::Text || c.type.family == Family::Image ||
                                       c.type.family == Family::UniText)) {
                    cx.message(MSG_TEXT_INDEX, {name});
                    o.status = DONE_ERROR;
                    o.abortBatch = true;
                    return o;
                }
    std::string error;
    int rc = 0;
    execStorage(cx.s, "SAVEPOINT tds_create", error, rc);
    bool ok = execStorage(cx.s, stampedDdl(plan), error, rc);
    for (std::size_t i = 0; ok && i < plan.triggers.size(); i++) ok = execStorage(cx.s, plan.triggers[i], error, rc);
    if (ok) ok = Catalogue::store(cx.s.db, plan.table, plan.columns);
    if (ok) ok = Catalogue::storeDefaults(cx.s.db, plan.table, plan.columns, plan.defaultTexts);
    if (ok) noteKeyIndexes(cx.s.db, plan);
    if (ok) ok = applyTypeBindings(cx, plan, error);
    // The table belongs to its creator (a temporary table to the session).
    if (ok && plan.table[0] != '#') noteTableOwner(cx.s.db, plan.table, cx.s.uid);
    if (ok && plan.table[0] != '#') noteTableDatabase(cx.s.db, plan.table, cx.s.database);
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

// The pieces of a list between its outer parentheses at its top-level
// commas (a storage CREATE TABLE's column definitions).
std::vector<std::string> topLevelPieces(const std::string& ddl)
{
    std::vector<std::string> out;
    std::size_t open = ddl.find('(');
    std::size_t close = ddl.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) return out;
    int depth = 0;
    char quote = 0;
    std::size_t b = open + 1;
    for (std::size_t i = open + 1; i <= close; i++) {
        const char c = ddl[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        else if (c == '(') depth++;
        else if (c == ')' && depth > 0) depth--;
        else if ((c == ',' && depth == 0) || i == close) {
            out.push_back(ddl.substr(b, i - b));
            b = i + 1;
        }
    }
    return out;
}

// The storage DDL with each timestamp column taking the database's next
// timestamp in every row inserted without one.
std::string stampedDdl(const CreateTablePlan& plan)
{
    bool any = false;
    for (const CatalogColumn& c : plan.columns) any = any || c.type.family == Family::Timestamp;
    if (!any) return plan.storageDdl;
    const std::vector<std::string> pieces = topLevelPieces(plan.storageDdl);
    if (pieces.size() < plan.columns.size()) return plan.storageDdl;
    std::string ddl = plan.storageDdl.substr(0, plan.storageDdl.find('(') + 1);
    for (std::size_t i = 0; i < pieces.size(); i++) {
        std::string piece = pieces[i];
        if (i < plan.columns.size() && plan.columns[i].type.family == Family::Timestamp &&
            piece.find(" DEFAULT ") == std::string::npos)
            piece += " DEFAULT (tds_next_timestamp())";
        ddl += (i ? ", " : "") + piece;
    }
    return ddl + ")";
}


} // namespace

namespace {

// A column definition whose DEFAULT holds the value its expression gives:
// a column added to a table takes only a constant default in the storage
// engine, and the rows there are take that value.
std::string constantDefault(sqlite3* db, const std::string& piece)
{
    const std::size_t at = piece.find(" DEFAULT (");
    if (at == std::string::npos) return piece;
    const std::size_t open = at + 9;
    std::size_t close = open;
    for (int depth = 0; close < piece.size(); close++) {
        if (piece[close] == '\'') close = piece.find('\'', close + 1);
        if (close == std::string::npos) return piece;
        if (piece[close] == '(') depth++;
        if (piece[close] == ')' && --depth == 0) break;
    }
    if (close >= piece.size()) return piece;
    sqlite3_stmt* st = nullptr;
    std::string literal;
    const std::string sql = "SELECT " + piece.substr(open, close - open + 1);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_INTEGER: literal = std::to_string(sqlite3_column_int64(st, 0)); break;
        case SQLITE_FLOAT: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, 0));
            literal = buf;
            break;
        }
        case SQLITE_TEXT: literal = storageLiteral(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); break;
        case SQLITE_NULL: literal = "NULL"; break;
        default: break;
        }
    }
    sqlite3_finalize(st);
    if (literal.empty()) return piece;
    return piece.substr(0, open) + "(" + literal + ")" + piece.substr(close + 1);
}

} // namespace

StmtOutcome doAlter(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    // alter table t add c type [null | default ...] [, c type ...]: the
    // columns as CREATE TABLE declares them, added one by one, and kept in
    // the catalogue. Other forms go to the storage as written.
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t t = 2;
    if (tk.size() < 5 || !tk[1].is("TABLE")) return doQuery(cx, st, params);
    while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    if (t + 2 >= tk.size() || !tk[t + 1].is("ADD")) return doQuery(cx, st, params);
    const std::size_t from = tk[t + 2].is("COLUMN") ? t + 3 : t + 2;
    if (from >= tk.size() || tk[from].is("CONSTRAINT") || tk[from].is("PRIMARY") || tk[from].is("UNIQUE") ||
        tk[from].is("FOREIGN") || tk[from].is("CHECK"))
        return doQuery(cx, st, params);
    if (tk[from].kind == SqlToken::Word && isReservedWord(tk[from].text)) return syntaxError(cx, tk[from].text);
    const std::string table = storageTableName(identifierText(tk[t]), cx.s.spid);
    std::vector<CatalogColumn> existing;
    if (!Catalogue::lookup(cx.s.db, table, existing)) return doQuery(cx, st, params);
    // The definitions planned as a table of their own would be.
    SqlStatement probe;
    std::size_t errAt = 0;
    const std::string text = "create table " + identifierText(tk[t]) + " (" +
                             st.text.substr(tk[from].begin - tk[0].begin) + ")";
    probe.text = text;
    CreateTablePlan plan;
    PlanError err;
    if (!tokenizeSql(text, probe.tokens, errAt) || !planCreateTable(probe, cx.rewriteOptions(), plan, err)) {
        if (err.kind == PlanError::UnknownType) {
            cx.message(MSG_NO_TYPE, {err.near});
            StmtOutcome o;
            o.status = DONE_ERROR;
            return o;
        }
        return syntaxError(cx, err.near.empty() ? tk.back().text : err.near);
    }
    for (std::size_t i = 0; i < plan.columns.size(); i++) {
        const CatalogColumn& c = plan.columns[i];
        if (c.type.nullable || c.type.identity || (i < plan.defaultTexts.size() && !plan.defaultTexts[i].empty()))
            continue;
        // The rows there are have no value for a column that takes no NULL.
        cx.message(MSG_ADD_NOT_NULL, {identifierText(tk[t]), c.name});
        StmtOutcome o;
        o.status = DONE_ERROR;
        return o;
    }
    const std::vector<std::string> pieces = topLevelPieces(plan.storageDdl);
    if (pieces.size() < plan.columns.size()) return syntaxError(cx, tk.back().text);
    std::string error;
    int rc = 0;
    execStorage(cx.s, "SAVEPOINT tds_alter", error, rc);
    bool ok = true;
    for (std::size_t i = 0; ok && i < plan.columns.size(); i++)
        ok = execStorage(cx.s, "ALTER TABLE " + storageName(table) + " ADD COLUMN " + constantDefault(cx.s.db, pieces[i]),
                         error, rc);
    if (ok) ok = Catalogue::append(cx.s.db, table, plan.columns, static_cast<int>(existing.size()) + 1);
    if (ok) ok = Catalogue::storeDefaults(cx.s.db, table, plan.columns, plan.defaultTexts);
    std::string ignored;
    if (!ok) {
        execStorage(cx.s, "ROLLBACK TO tds_alter", ignored, rc);
        execStorage(cx.s, "RELEASE tds_alter", ignored, rc);
        return storageFailure(cx, rc, error, true, identifierText(tk[t]));
    }
    execStorage(cx.s, "RELEASE tds_alter", ignored, rc);
    return {};
}

namespace {

// Whether a view's select list (after its AS) holds a "*" of its own.
bool selectsStar(const std::vector<SqlToken>& tk, std::size_t from)
{
    std::size_t k = from;
    while (k < tk.size() && !tk[k].is("SELECT")) k++;
    for (int depth = 0; ++k < tk.size();) {
        if (tk[k].text == "(") depth++;
        else if (tk[k].text == ")") depth--;
        else if (depth == 0 && tk[k].is("FROM")) return false;
        else if (depth == 0 && tk[k].text == "*" && (tk[k - 1].is("SELECT") || tk[k - 1].text == "," ||
                                                     tk[k - 1].text == "." || tk[k - 1].is("DISTINCT")))
            return true;
    }
    return false;
}

// The server expands a view's "*" when it makes the view: its columns stay
// the ones its tables had then. The storage engine expands it at each use,
// so the view is made again selecting those columns by name from its query.
void fixViewColumns(ExecContext& cx, const std::string& view)
{
    sqlite3* db = cx.s.db;
    std::string sql, columns;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'view' AND name = ?1", -1, &q, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(q, 1, view.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
    q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, view.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW)
            columns += (columns.empty() ? "" : ", ") +
                       storageName(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
    // "CREATE VIEW name AS query": the query after the first AS.
    std::string upper = upperOf(sql);
    const std::size_t as = upper.find(" AS ");
    if (sql.empty() || columns.empty() || as == std::string::npos) return;
    const std::string fixed = "CREATE VIEW " + storageName(view) + " AS SELECT " + columns + " FROM (" +
                              sql.substr(as + 4) + ")";
    std::string error;
    int rc = 0;
    execStorage(cx.s, "SAVEPOINT tds_view", error, rc);
    if (execStorage(cx.s, "DROP VIEW " + storageName(view), error, rc) && execStorage(cx.s, fixed, error, rc)) {
        execStorage(cx.s, "RELEASE tds_view", error, rc);
        return;
    }
    execStorage(cx.s, "ROLLBACK TO tds_view", error, rc);
    execStorage(cx.s, "RELEASE tds_view", error, rc);
}

} // namespace

StmtOutcome doCreate(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3) return syntaxError(cx, tk.back().text);
    if (tk[1].is("TABLE")) return createTable(cx, st);
    if (tk[1].is("DEFAULT") || tk[1].is("RULE")) return createDefaultOrRule(cx, st);
    if (tk[1].is("DATABASE")) {
        Catalogue::addDatabase(cx.s.db, identifierText(tk[2]));
        return {};
    }
    {
        // "create ... index name on t (columns)": no key of a text column.
        std::size_t i = 1;
        while (i < tk.size() && (tk[i].is("UNIQUE") || isStorageNoise(tk[i]))) i++;
        if (i + 3 < tk.size() && tk[i].is("INDEX") && tk[i + 2].is("ON")) {
            std::size_t t = i + 3;
            while (t + 2 < tk.size() && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
            std::vector<std::string> columns;
            for (std::size_t k = t + 1; k < tk.size() && tk[k].text != ")"; k++)
                if (tk[k].kind == SqlToken::Word || tk[k].kind == SqlToken::Bracketed || tk[k].kind == SqlToken::Quoted)
                    if (!tk[k].is("ASC") && !tk[k].is("DESC")) columns.push_back(identifierText(tk[k]));
            StmtOutcome refused;
            if (textIndexRefused(cx, storageTableName(identifierText(tk[t]), cx.s.spid), columns, refused))
                return refused;
        }
    }
    // The words the storage engine does not take are blanked out of the
    // text (the rewrite keeps the text between tokens) and the rest read
    // again.
    SqlStatement clean = st;
    bool noisy = false;
    // "with ignore_dup_key": an insert of a repeated key is ignored with a
    // warning (3604) instead of failing.
    const bool ignoreDup = tk.size() > 2 && tk[tk.size() - 2].is("WITH") && tk.back().is("IGNORE_DUP_KEY");
    for (std::size_t k = 0; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (isStorageNoise(t) || (ignoreDup && k + 2 >= tk.size())) {
            clean.text.replace(t.begin - tk[0].begin, t.end - t.begin, t.end - t.begin, ' ');
            noisy = true;
        }
    }
    std::size_t errAt = 0;
    if (tk[1].is("VIEW") && clean.text.size() != viewCreateText(clean).size()) {
        clean.text = viewCreateText(clean);
        noisy = true;
    }
    if (noisy) {
        clean.tokens.clear();
        if (!tokenizeSql(clean.text, clean.tokens, errAt)) return syntaxError(cx, tk.back().text);
    }
    StmtOutcome o = rewriteAndRun(cx, clean, params, "", 0, false);
    if (!(o.status & DONE_ERROR) && tk[1].is("VIEW") && !noteView(cx, st, o)) return o;
    if (!(o.status & DONE_ERROR) && tk[1].is("VIEW")) {
        // A view belongs to its creator as a table does.
        std::size_t v = 2;
        while (v + 2 < tk.size() && tk[v + 1].text == ".") v += 2;
        noteTableOwner(cx.s.db, identifierText(tk[v]), cx.s.uid);
        noteTableDatabase(cx.s.db, identifierText(tk[v]), cx.s.database);
        if (selectsStar(tk, v + 1)) fixViewColumns(cx, identifierText(tk[v]));
    }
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
        if (ignoreDup) {
            std::string error;
            int rc = 0;
            execStorage(cx.s, "CREATE TABLE IF NOT EXISTS tds_ignore_dup_key (name TEXT PRIMARY KEY)", error, rc);
            execStorage(cx.s, "INSERT OR REPLACE INTO tds_ignore_dup_key VALUES (" + storageLiteral(index) + ")", error,
                        rc);
        }
    }
    return o;
}

namespace {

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

} // namespace

namespace {

// Whether a foreign key of another table references table name.
bool referencedByAnother(sqlite3* db, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT 1 FROM sqlite_master m, pragma_foreign_key_list(m.name) f"
                      " WHERE m.type = 'table' AND f.\"table\" = ?1 COLLATE NOCASE AND m.name <> ?1 COLLATE NOCASE";
    bool found = false;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

} // namespace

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
    if (tk[1].is("DEFAULT") || tk[1].is("RULE")) return dropDefaultOrRule(cx, st);
    if (tk[1].is("INDEX")) {
        // "drop index table.index" names the index alone in the storage engine.
        std::string name = identifierText(tk.back());
        std::string error;
        int rc;
        if (!execStorage(cx.s, "DROP INDEX " + storageName(name), error, rc)) {
            if (error.find("no such index") == std::string::npos) return storageFailure(cx, rc, error, true, name);
            // The index as the statement names it ("t.i").
            std::string written;
            for (std::size_t k = 2; k < tk.size(); k++) written += tk[k].kind == SqlToken::Op ? tk[k].text : identifierText(tk[k]);
            cx.message(MSG_NO_INDEX, {written});
            StmtOutcome o;
            o.status = DONE_ERROR;
            return o;
        }
        return {};
    }
    if (tk[1].is("TRIGGER")) {
        std::size_t k = tk.size() > 4 && tk[3].text == "." ? 4 : 2;
        return dropTrigger(cx, identifierText(tk[k]));
    }
    if (tk[1].is("PROC") || tk[1].is("PROCEDURE")) {
        StmtOutcome o;
        std::string owner;
        for (std::size_t k = 2; k < tk.size(); k++) {
            if (tk[k].text == ",") owner.clear();
            if (tk[k].text == "," || tk[k].text == ".") continue;
            if (k + 1 < tk.size() && tk[k + 1].text == ".") {
                // db or owner part: the last before the name is the owner's.
                owner = k + 2 < tk.size() && tk[k + 2].text == "." ? "" : identifierText(tk[k]);
                continue;
            }
            StmtOutcome one = dropProcedure(cx, owner, identifierText(tk[k]));
            o.status |= one.status;
        }
        return o;
    }
    if (tk[1].is("VIEW")) {
        StmtOutcome o = rewriteAndRun(cx, st, params, "", 0, false);
        if (!(o.status & DONE_ERROR)) forgetView(cx, identifierText(tk.back()));
        return o;
    }
    if (!tk[1].is("TABLE")) return rewriteAndRun(cx, st, params, "", 0, false);
    StmtOutcome o;
    // A table another transaction has written is dropped once it ended.
    StatementLocks held{cx.s};
    std::string owner;  // of the name being read ("db.owner.t", "owner.t")
    bool qualified = false;
    for (std::size_t k = 2; k < tk.size(); k++) {
        if (tk[k].text == ",") {
            owner.clear();
            qualified = false;
            continue;
        }
        if (tk[k].text == ".") continue;
        if (k + 1 < tk.size() && tk[k + 1].text == ".") {
            // db or owner part: the last before the name is the owner's.
            owner = k + 2 < tk.size() && tk[k + 2].text == "." ? "" : identifierText(tk[k]);
            qualified = true;
            continue;
        }
        std::string name = storageTableName(identifierText(tk[k]), cx.s.spid);
        std::string error;
        int rc;
        // Another user's table is not the one an unqualified name, or
        // another owner's name, names.
        bool visible = name[0] == '#' || ownerNamesTable(cx.s.db, owner, name, cx.s.uid);
        std::string written = qualified && !owner.empty() ? owner + "." + tableNameOf(name) : tableNameOf(name);
        if (StmtOutcome refused; visible && tableNamedExactly(cx.s.db, name) && !lockTable(cx, name, refused))
            return refused;
        if (visible && referencedByAnother(cx.s.db, name)) {
            // A table another table's foreign key names stays while that
            // key does.
            cx.message(MSG_DROP_REFERENCED, {written});
            o.status = DONE_ERROR;
            continue;
        }
        if (!visible || !tableNamedExactly(cx.s.db, name) ||
            !execStorage(cx.s, "DROP TABLE " + storageName(name), error, rc)) {
            if (error.empty() || error.find("no such table") != std::string::npos) {
                cx.message(MSG_CANNOT_DROP, {"table", written});
                o.status = DONE_ERROR;
                continue;
            }
            return storageFailure(cx, rc, error, true, name);
        }
        Catalogue::remove(cx.s.db, name);
        noteTableOwner(cx.s.db, name, 1);
    }
    return o;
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

} // namespace ts
