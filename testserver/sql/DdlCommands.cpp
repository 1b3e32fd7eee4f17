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

} // namespace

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
