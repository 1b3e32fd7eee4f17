// GRANT and REVOKE of SELECT, INSERT, UPDATE, DELETE (and REFERENCES) on
// tables and views and EXECUTE on procedures, and the checks of the
// statements and procedure calls of a user who does not own the object.
// The database owner (the "sa" login) passes every check; an object's owner
// holds every privilege on it; anyone else needs the action granted to
// itself or to public. A view or procedure reaches the objects of its own
// owner without a check of them (an unbroken ownership chain).
#include "testserver/sql/CommandFamilies.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <cstring>
#include <strings.h>

namespace ts {

namespace {

bool objectOfType(sqlite3* db, const char* sql, const std::string& name)
{
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(q) == SQLITE_ROW;
    }
    sqlite3_finalize(q);
    return found;
}

bool isTableOrView(sqlite3* db, const std::string& name)
{
    return objectOfType(db, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1", name);
}

bool isProcedure(sqlite3* db, const std::string& name)
{
    return objectOfType(db, "SELECT 1 FROM tds_procedures WHERE name = ?1", name);
}

StmtOutcome refusedAt(ExecContext& cx, const SqlStatement& st, std::size_t k)
{
    return syntaxError(cx, k < st.tokens.size() ? st.tokens[k].text : st.tokens.back().text);
}

StmtOutcome denied(ExecContext& cx, const std::string& action, const std::string& object, int owner)
{
    StmtOutcome o;
    cx.message(MSG_PERMISSION_DENIED, {action, object, cx.s.database, userNameOf(cx.s.db, owner)});
    o.status = DONE_ERROR;
    return o;
}

// Whether the session's user may do the action on the object.
bool allowed(const ExecContext& cx, const std::string& object, int owner, const std::string& action)
{
    if (action == "SELECT" && publicCatalogObject(object)) return true;
    return cx.s.uid == 1 || owner == cx.s.uid || (cx.chainOwner != 0 && owner == cx.chainOwner) ||
           actionGranted(cx.s.db, object, cx.s.uid, action);
}

StmtOutcome grantOrRevoke(ExecContext& cx, const SqlStatement& st, bool grant)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t k = 1;
    if (!grant && k + 2 < tk.size() && tk[k].is("GRANT") && tk[k + 1].is("OPTION") && tk[k + 2].is("FOR")) k += 3;
    // The privileges.
    std::vector<std::string> actions;
    bool all = false;
    if (k < tk.size() && tk[k].is("ALL")) {
        all = true;
        if (++k < tk.size() && tk[k].is("PRIVILEGES")) k++;
    } else {
        for (;;) {
            if (k >= tk.size() || tk[k].kind != SqlToken::Word) return refusedAt(cx, st, k);
            std::string a = tk[k].upper();
            if (a == "EXEC") a = "EXECUTE";
            if (a != "SELECT" && a != "INSERT" && a != "UPDATE" && a != "DELETE" && a != "REFERENCES" &&
                a != "EXECUTE")
                return refusedAt(cx, st, k);
            actions.push_back(a);
            // (Privileges on columns are not served: the whole object only.)
            if (++k < tk.size() && tk[k].text == ",") {
                k++;
                continue;
            }
            break;
        }
    }
    if (k >= tk.size() || !tk[k].is("ON")) return refusedAt(cx, st, k);
    // [database.][owner.]object
    std::vector<std::string> parts;
    for (k++; k < tk.size(); k++) {
        parts.push_back(identifierText(tk[k]));
        if (k + 1 < tk.size() && tk[k + 1].text == ".") {
            k++;
            continue;
        }
        k++;
        break;
    }
    if (parts.empty() || parts.size() > 3) return refusedAt(cx, st, k);
    const std::string name = parts.back();
    const std::string owner = parts.size() >= 2 ? parts[parts.size() - 2] : "";
    std::string written;
    for (const std::string& p : parts) written += (written.empty() ? "" : ".") + p;
    const bool table = isTableOrView(cx.s.db, name);
    const bool procedure = !table && isProcedure(cx.s.db, name);
    if ((!table && !procedure) || !ownerNamesTable(cx.s.db, owner, name, cx.s.uid)) {
        StmtOutcome o;
        cx.message(MSG_NO_OBJECT, {written});
        o.status = DONE_ERROR;
        return o;
    }
    // Only the object's owner (or the database owner) grants and revokes.
    const int objectOwner = tableOwner(cx.s.db, name);
    if (cx.s.uid != 1 && objectOwner != cx.s.uid) return denied(cx, grant ? "GRANT" : "REVOKE", name, objectOwner);
    if (k >= tk.size() || !tk[k].is(grant ? "TO" : "FROM")) return refusedAt(cx, st, k);
    std::vector<int> grantees;
    for (k++;; k++) {
        if (k >= tk.size()) return refusedAt(cx, st, k);
        int uid = 0;
        if (!userUid(cx.s.db, identifierText(tk[k]), uid)) {
            StmtOutcome o;
            cx.message(MSG_NO_USER, {identifierText(tk[k])});
            o.status = DONE_ERROR;
            return o;
        }
        grantees.push_back(uid);
        if (k + 1 < tk.size() && tk[k + 1].text == ",") {
            k++;
            continue;
        }
        k++;
        break;
    }
    // WITH GRANT OPTION and CASCADE are taken; the grant option is not kept.
    if (grant && k + 2 < tk.size() && tk[k].is("WITH") && tk[k + 1].is("GRANT") && tk[k + 2].is("OPTION")) k += 3;
    if (!grant && k < tk.size() && tk[k].is("CASCADE")) k++;
    if (k < tk.size()) return refusedAt(cx, st, k);
    if (all) {
        if (table) actions = {"SELECT", "INSERT", "UPDATE", "DELETE", "REFERENCES"};
        else actions = {"EXECUTE"};
    }
    for (const std::string& a : actions)
        if ((a == "EXECUTE") == table) {
            // A privilege the object does not have.
            StmtOutcome o;
            cx.message(MSG_PRIVILEGE_NOT_APPLICABLE, {a, name});
            o.status = DONE_ERROR;
            return o;
        }
    for (int uid : grantees)
        for (const std::string& a : actions) setGrant(cx.s.db, name, uid, a, objectOwner, grant);
    return {};
}

} // namespace

StmtOutcome doGrant(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    return grantOrRevoke(cx, st, true);
}

StmtOutcome doRevoke(ExecContext& cx, const SqlStatement& st, const std::vector<Param>&)
{
    return grantOrRevoke(cx, st, false);
}

bool permissionRefused(ExecContext& cx, sqlite3_stmt* st, StmtOutcome& failure)
{
    if (cx.s.uid == 1) return false;
    const StatementTables* t = tablesOf(st);
    if (t == nullptr) return false;
    const std::string word = cx.statement != nullptr ? cx.statement->firstWord() : "";
    const bool writes = word == "INSERT" || word == "UPDATE" || word == "DELETE";
    auto written = [&](const std::string& table) {
        for (const std::string& w : t->written)
            if (strcasecmp(w.c_str(), table.c_str()) == 0) return true;
        return false;
    };
    if (writes)
        for (const std::string& table : t->written) {
            if (!userObject(cx.s.db, table)) continue;
            const int owner = tableOwner(cx.s.db, table);
            if (!allowed(cx, table, owner, word)) {
                failure = denied(cx, word, table, owner);
                return true;
            }
        }
    // The tables read, each through the view that names it, if any; a
    // table the statement writes is checked for its write alone. Only the
    // users' tables and views are checked: a system table, and what the
    // storage reads inside one, is every login's to read.
    for (const auto& [table, view] : t->reads) {
        if (writes && written(table)) continue;
        if (!view.empty() && !userObject(cx.s.db, view)) continue;
        if (!userObject(cx.s.db, table)) continue;
        const int owner = tableOwner(cx.s.db, table);
        if (!view.empty()) {
            const int viewOwner = tableOwner(cx.s.db, view);
            if (!allowed(cx, view, viewOwner, "SELECT")) {
                failure = denied(cx, "SELECT", view, viewOwner);
                return true;
            }
            if (viewOwner == owner) continue;
        }
        if (!allowed(cx, table, owner, "SELECT")) {
            failure = denied(cx, "SELECT", table, owner);
            return true;
        }
    }
    return false;
}

// A table of another database than the session's, which the statement
// does not name with its database ("db..t", "db.owner.t"): the storage
// engine holds every database's tables in one store.
bool otherDatabaseTable(ExecContext& cx, sqlite3_stmt* st, std::string& name)
{
    const StatementTables* t = tablesOf(st);
    if (t == nullptr) return false;
    for (const std::vector<std::string>* list : {&t->read, &t->written})
        for (const std::string& table : *list) {
            if (table.empty() || table[0] == '#' || !userObject(cx.s.db, table)) continue;
            const std::string database = tableDatabase(cx.s.db, table);
            if (strcasecmp(database.c_str(), cx.s.database.c_str()) == 0) continue;
            bool qualified = false;
            if (cx.statement != nullptr) {
                const std::vector<SqlToken>& tk = cx.statement->tokens;
                for (std::size_t i = 0; !qualified && i + 3 < tk.size(); i++) {
                    if (tk[i + 1].text != "." || strcasecmp(identifierText(tk[i]).c_str(), database.c_str()) != 0) continue;
                    const std::size_t at = tk[i + 2].text == "." ? i + 3 : i + 4;
                    qualified = at < tk.size() && strcasecmp(identifierText(tk[at]).c_str(), table.c_str()) == 0;
                }
            }
            if (qualified) continue;
            name = table;
            return true;
        }
    return false;
}

bool insertRefused(ExecContext& cx, const std::string& table, StmtOutcome& failure)
{
    if (table.empty() || table[0] == '#') return false;
    const int owner = tableOwner(cx.s.db, table);
    if (allowed(cx, table, owner, "INSERT")) return false;
    failure = denied(cx, "INSERT", table, owner);
    return true;
}

bool executeRefused(ExecContext& cx, const std::string& procedure, int owner, StmtOutcome& failure)
{
    if (allowed(cx, procedure, owner, "EXECUTE")) return false;
    failure = denied(cx, "EXECUTE", procedure, owner);
    return true;
}

} // namespace ts
