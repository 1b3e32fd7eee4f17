// Defaults and rules as objects of their own: create default / create rule,
// their drop, and sp_bindefault, sp_unbindefault, sp_bindrule and
// sp_unbindrule on a table's column. A bound default becomes the column's
// default in the storage (its table text changed in place); a bound rule is
// checked by storage triggers before each insert and update of the column,
// which fail the statement with message 513.
#include "testserver/catalogue/CatalogProcedures.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"
#include "testserver/catalogue/ProcedureRows.h"
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/SqlText.h"

#include <map>

namespace ts {

// The default or rule bound to a column (kind "D" or "R"), by name; empty
// when none is. A user type's bindings are kept under an empty table name.
std::string boundObjectName(ExecContext& cx, const std::string& storage, const std::string& column, const char* kind)
{
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT object FROM tds_bindings WHERE table_name = ?1 AND col_name = ?2 AND"
                                    " kind = ?3", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, column.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, kind, -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
}

namespace {

using namespace procrows;

// What the storage holds of a default or rule.
struct RuleObject {
    std::string kind;      // "D" or "R"
    std::string body;      // the value or condition as written
    std::string variable;  // a rule's variable ("@v")
};

bool findRuleObject(ExecContext& cx, const std::string& name, RuleObject& out)
{
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT kind, body, variable FROM tds_rules WHERE name = ?1", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            found = true;
            out.kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.body = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            out.variable = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        }
    }
    sqlite3_finalize(st);
    return found;
}

// The storage form of a default's value or a rule's condition, its
// variable standing for the column's new value; false when it does not
// read as an expression.
const char* const kValueWord = "tds_rule_value";

bool storageExpression(ExecContext& cx, const RuleObject& r, const std::string& column, std::string& out)
{
    std::string text = "select " + r.body;
    std::vector<SqlToken> tk;
    std::size_t errorAt = 0;
    if (!tokenizeSql(text, tk, errorAt) || tk.size() < 2) return false;
    // The variable becomes a plain word, read back as the new row's column.
    std::string swapped;
    std::size_t at = 0;
    for (const SqlToken& t : tk) {
        if (t.kind != SqlToken::Variable || r.variable.empty() || lower(t.text) != lower(r.variable)) continue;
        swapped += text.substr(at, t.begin - tk[0].begin - at) + kValueWord;
        at = t.end - tk[0].begin;
    }
    swapped += text.substr(at);
    SqlStatement st;
    st.text = swapped;
    if (!tokenizeSql(swapped, st.tokens, errorAt)) return false;
    std::string bad;
    if (!rewriteForStorage(st, 1, st.tokens.size(), cx.rewriteOptions(), out, bad) || !bad.empty()) return false;
    const std::string value = "NEW." + storageName(column);
    for (const std::string& form : {storageName(kValueWord), std::string("[") + kValueWord + "]",
                                    std::string(kValueWord)})
        for (std::size_t p = out.find(form); p != std::string::npos; p = out.find(form, p + value.size()))
            out.replace(p, form.size(), value);
    return true;
}

// "table.column" of a binding: the table's storage name and the column as
// the catalogue has it; false (with the message sent) when either is none.
bool boundColumn(ExecContext& cx, const std::string& written, std::string& storage, CatalogColumn& column,
                 int& status)
{
    const std::size_t dot = written.rfind('.');
    std::string kind, owner;
    if (dot == std::string::npos || !findObject(cx, written.substr(0, dot), storage, kind, owner) || kind != "U") {
        cx.message(serverMessage(MSG_NO_SUCH_OBJECT, {}, cx.s.server.config.serverName));
        status = 1;
        return false;
    }
    const std::string name = written.substr(dot + 1);
    std::vector<CatalogColumn> cols;
    Catalogue::lookup(cx.s.db, storage, cols);
    for (const CatalogColumn& c : cols)
        if (c.name == name) {
            column = c;
            return true;
        }
    cx.message(serverMessage(MSG_NO_SUCH_COLUMN, {name, tableNameOf(storage)}, cx.s.server.config.serverName));
    status = 1;
    return false;
}

// The markers around a bound default in a table's storage text.
const char* const kBoundOpen = " /*bound default*/ DEFAULT (";
const char* const kBoundClose = ") /*end bound default*/";

// The table's storage text with the column's bound default set to value
// (empty: removed). False when the column is not found in it.
bool withBoundDefault(const std::string& sql, const std::string& column, const std::string& value, std::string& out)
{
    // The column's definition: its quoted name after "(" or ", ", then
    // its type word.
    const std::string name = storageName(column) + " ";
    std::size_t at = std::string::npos;
    for (std::size_t p = sql.find(name); p != std::string::npos; p = sql.find(name, p + 1))
        if (p >= 1 && (sql[p - 1] == '(' || (p >= 2 && sql.compare(p - 2, 2, ", ") == 0))) {
            at = p;
            break;
        }
    if (at == std::string::npos) return false;
    std::size_t typeEnd = sql.find_first_of(" ,)", at + name.size());
    if (typeEnd == std::string::npos) return false;
    out = sql;
    if (out.compare(typeEnd, std::string(kBoundOpen).size(), kBoundOpen) == 0) {
        const std::size_t close = out.find(kBoundClose, typeEnd);
        if (close == std::string::npos) return false;
        out.erase(typeEnd, close + std::string(kBoundClose).size() - typeEnd);
    }
    if (!value.empty()) out.insert(typeEnd, kBoundOpen + value + kBoundClose);
    return true;
}

// The names of a rule's two triggers on a column (insert, update).
std::string ruleTrigger(const char* event, const std::string& storage, const std::string& column)
{
    return storageName(std::string("tds_rule_") + event + "_" + storage + "_" + column);
}

bool dropRuleTriggers(std::vector<std::string>& sqls, const std::string& storage, const std::string& column)
{
    for (const char* event : {"insert", "update"})
        sqls.push_back("DROP TRIGGER IF EXISTS " + ruleTrigger(event, storage, column));
    return true;
}

// The triggers that check a rule's condition (in its storage form) on a
// column before each insert and each update of it; NULL passes, and a bulk
// copy is not checked.
void ruleTriggers(const std::string& rule, const std::string& expression, const std::string& storage,
                  const std::string& column, std::vector<std::string>& sqls)
{
    const std::string fails = "SELECT RAISE(ABORT, " +
                              storageLiteral(std::string(kRuleErrorPrefix) + rule + "|" + tableNameOf(storage) + "|" +
                                             column) + "); END";
    const std::string when = " WHEN tds_rules_apply() AND NEW." + storageName(column) + " IS NOT NULL AND NOT (" +
                             expression + ") BEGIN ";
    sqls.push_back("CREATE TRIGGER " + ruleTrigger("insert", storage, column) + " BEFORE INSERT ON " +
                   storageName(storage) + " FOR EACH ROW" + when + fails);
    sqls.push_back("CREATE TRIGGER " + ruleTrigger("update", storage, column) + " BEFORE UPDATE OF " +
                   storageName(column) + " ON " + storageName(storage) + " FOR EACH ROW" + when + fails);
}

std::string bindingKey(const std::string& storage, const std::string& column, const char* kind)
{
    return " WHERE table_name = " + storageLiteral(storage) + " AND col_name = " + storageLiteral(column) +
           " AND kind = '" + kind + "'";
}

// A change of bindings under way: the storage statements, and the tables'
// storage texts as the bound defaults change them (set in place at the
// end, as the storage engine allows for a change of a column's default).
struct Change {
    std::vector<std::string> sqls;
    std::map<std::string, std::string> texts;
};

// Binds the default's storage value (empty: unbinds) to a column.
bool setDefault(ExecContext& cx, Change& c, const std::string& storage, const std::string& column,
                const std::string& value)
{
    auto it = c.texts.find(storage);
    const std::string text = it != c.texts.end() ? it->second : schemaText(cx, storage);
    std::string changed;
    if (!withBoundDefault(text, column, value, changed)) return false;
    c.texts[storage] = changed;
    return true;
}

std::vector<std::string> finished(ExecContext& cx, Change& c)
{
    if (!c.texts.empty()) {
        const int64_t version = countOf(cx.s.db, "PRAGMA schema_version");
        c.sqls.push_back("PRAGMA writable_schema = ON");
        for (const auto& [storage, sql] : c.texts)
            c.sqls.push_back("UPDATE sqlite_master SET sql = " + storageLiteral(sql) +
                             " WHERE type = 'table' AND name = " + storageLiteral(storage));
        c.sqls.push_back("PRAGMA schema_version = " + std::to_string(version + 1));
        c.sqls.push_back("PRAGMA writable_schema = OFF");
    }
    return std::move(c.sqls);
}

void recordBinding(Change& c, const std::string& storage, const std::string& column, const char* kind,
                   const std::string& object)
{
    c.sqls.push_back("DELETE FROM tds_bindings" + bindingKey(storage, column, kind));
    if (!object.empty())
        c.sqls.push_back("INSERT INTO tds_bindings VALUES (" + storageLiteral(storage) + ", " + storageLiteral(column) +
                         ", '" + kind + "', " + storageLiteral(object) + ")");
}

// Binds a default or rule (object empty: unbinds the one bound) to one
// column of a table; false when a default is refused (one declared with the
// column) or its value does not read.
bool bindColumn(ExecContext& cx, Change& c, bool rule, const std::string& object, const std::string& storage,
                const CatalogColumn& column)
{
    std::string expression;
    if (!object.empty()) {
        RuleObject r;
        if (!findRuleObject(cx, object, r) || !storageExpression(cx, r, column.name, expression)) return false;
    }
    if (rule) {
        dropRuleTriggers(c.sqls, storage, column.name);
        if (!object.empty()) ruleTriggers(object, expression, storage, column.name, c.sqls);
    } else {
        std::string held = expression.empty() ? "" : storedValueCall(expression, column.type);
        if (!setDefault(cx, c, storage, column.name, held.empty() ? expression : held)) return false;
    }
    recordBinding(c, storage, column.name, rule ? "R" : "D", object);
    return true;
}

// Whether a column was declared with a default of its own.
bool declaresDefault(ExecContext& cx, const std::string& storage, const std::string& column)
{
    return countOf(cx.s.db, "SELECT count(*) FROM tds_default_texts WHERE table_name = " + storageLiteral(storage) +
                                " AND col_name = " + storageLiteral(column)) > 0;
}

// The columns of a user type, by table's storage name.
std::vector<std::pair<std::string, CatalogColumn>> columnsOfType(ExecContext& cx, const std::string& type)
{
    std::vector<std::pair<std::string, CatalogColumn>> out;
    std::vector<std::string> tables;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT DISTINCT table_name FROM tds_columns WHERE type_name = ?1", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, type.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    for (const std::string& t : tables) {
        std::vector<CatalogColumn> cols;
        Catalogue::lookup(cx.s.db, t, cols);
        for (const CatalogColumn& c : cols)
            if (c.type.userType == type) out.emplace_back(t, c);
    }
    return out;
}

bool isUserType(ExecContext& cx, const std::string& name)
{
    return countOf(cx.s.db, "SELECT count(*) FROM tds_usertypes WHERE name = " + storageLiteral(name)) > 0;
}

// sp_bindefault default, target [, futureonly] and sp_bindrule rule, target
// [, futureonly], the target a table's column ("table.column") or a user
// type; and with unbind, sp_unbindefault target [, futureonly] and
// sp_unbindrule target [, futureonly]. A default or rule bound to a user
// type goes to its columns that have none of their own (that have none, or
// the type's), unless futureonly, and to the columns made later; a newly
// bound one replaces the one before.
bool bindObject(ExecContext& cx, const std::vector<Param>& args, int& status, bool rule, bool unbind)
{
    const char* procedure = unbind ? (rule ? "sp_unbindrule" : "sp_unbindefault") : rule ? "sp_bindrule"
                                                                                          : "sp_bindefault";
    const std::size_t shift = unbind ? 0 : 1;
    Arg object = unbind ? Arg() : argument(args, rule ? "@rulename" : "@defname", 0);
    Arg target = argument(args, "@objname", shift);
    Arg future = argument(args, "@futureonly", shift + 1);
    if (!unbind && !object.present)
        return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, rule ? "@rulename" : "@defname"}, status);
    if (!target.present) return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, "@objname"}, status);
    if (cx.s.tranCount > 0) return refuse(cx, MSG_PROC_IN_TRAN, {procedure}, status);
    RuleObject r;
    if (!unbind && (!findRuleObject(cx, object.value, r) || r.kind != (rule ? "R" : "D")))
        return refuse(cx, MSG_NO_DEFAULT_OR_RULE, {object.value}, status);
    const char* kind = rule ? "R" : "D";
    Change change;
    std::string done;
    if (target.value.find('.') == std::string::npos && isUserType(cx, target.value)) {
        const std::string before = boundObjectName(cx, "", target.value, kind);
        if (unbind && before.empty()) return refuse(cx, rule ? MSG_NO_RULE_BOUND : MSG_NO_DEFAULT_BOUND, {}, status);
        if (!future.present)
            for (const auto& [storage, column] : columnsOfType(cx, target.value)) {
                const std::string own = boundObjectName(cx, storage, column.name, kind);
                if ((!own.empty() && own != before) || (!rule && declaresDefault(cx, storage, column.name))) continue;
                if (!bindColumn(cx, change, rule, object.value, storage, column))
                    return refuse(cx, MSG_SYNTAX, {r.body}, status);
            }
        recordBinding(change, "", target.value, kind, object.value);
        done = unbind ? (rule ? "Rule unbound from datatype." : "Default unbound from datatype.")
                      : rule ? "Rule bound to datatype." : "Default bound to datatype.";
    } else {
        std::string storage;
        CatalogColumn column;
        if (!boundColumn(cx, target.value, storage, column, status)) return true;
        if (unbind && boundObjectName(cx, storage, column.name, kind).empty())
            return refuse(cx, rule ? MSG_NO_RULE_BOUND : MSG_NO_DEFAULT_BOUND, {}, status);
        // A column declared with a default of its own takes no other.
        if (!unbind && !rule && declaresDefault(cx, storage, column.name))
            return refuse(cx, MSG_COLUMN_HAS_DEFAULT, {column.name, tableNameOf(storage)}, status);
        if (!bindColumn(cx, change, rule, object.value, storage, column))
            return refuse(cx, MSG_SYNTAX, {r.body}, status);
        done = unbind ? (rule ? "Rule unbound from table column." : "Default unbound from table column.")
                      : rule ? "Rule bound to table column." : "Default bound to column.";
    }
    std::string error;
    if (!runAll(cx, finished(cx, change), error)) return refuse(cx, MSG_INTERNAL, {error}, status);
    printText(cx, done);
    status = 0;
    return true;
}

} // namespace

void rebindRules(ExecContext& cx, const std::string& storage, const std::string& newStorage,
                 const std::string& column, const std::string& newColumn, std::vector<std::string>& sqls)
{
    sqlite3_stmt* st = nullptr;
    std::vector<std::pair<std::string, std::string>> bound;  // column, rule
    if (sqlite3_prepare_v2(cx.s.db, "SELECT col_name, object FROM tds_bindings WHERE table_name = ?1 AND kind = 'R'",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            bound.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                               reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    for (const auto& [col, rule] : bound) {
        if (!column.empty() && col != column) continue;
        const std::string now = column.empty() ? col : newColumn;
        RuleObject r;
        std::string expression;
        if (!findRuleObject(cx, rule, r) || !storageExpression(cx, r, now, expression)) continue;
        dropRuleTriggers(sqls, storage, col);
        ruleTriggers(rule, expression, newStorage, now, sqls);
    }
}

bool applyTypeBindings(ExecContext& cx, const CreateTablePlan& plan, std::string& error)
{
    Change change;
    for (const CatalogColumn& column : plan.columns) {
        if (column.type.userType.empty()) continue;
        for (const char* kind : {"D", "R"}) {
            const std::string object = boundObjectName(cx, "", column.type.userType, kind);
            const bool rule = kind[0] == 'R';
            if (object.empty() || (!rule && declaresDefault(cx, plan.table, column.name))) continue;
            if (!bindColumn(cx, change, rule, object, plan.table, column)) {
                error = "the bound " + std::string(rule ? "rule " : "default ") + object + " does not read";
                return false;
            }
        }
    }
    return change.sqls.empty() && change.texts.empty() ? true : runAll(cx, finished(cx, change), error);
}

void renameDefaultOrRule(ExecContext& cx, const std::string& from, const std::string& to, std::vector<std::string>& sqls)
{
    sqls.push_back("UPDATE tds_rules SET name = " + storageLiteral(to) + " WHERE name = " + storageLiteral(from));
    // The checks of the columns a rule is bound to name it.
    RuleObject r;
    sqlite3_stmt* st = nullptr;
    if (findRuleObject(cx, from, r) && r.kind == "R" &&
        sqlite3_prepare_v2(cx.s.db, "SELECT table_name, col_name FROM tds_bindings WHERE object = ?1 AND kind = 'R'"
                                    " AND table_name <> ''", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            std::string expression;
            if (!storageExpression(cx, r, column, expression)) continue;
            dropRuleTriggers(sqls, table, column);
            ruleTriggers(to, expression, table, column, sqls);
        }
    }
    sqlite3_finalize(st);
    sqls.push_back("UPDATE tds_bindings SET object = " + storageLiteral(to) + " WHERE object = " + storageLiteral(from));
}

StmtOutcome createDefaultOrRule(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const bool rule = tk[1].is("RULE");
    std::size_t n = 2;
    while (n + 2 < tk.size() && tk[n + 1].text == ".") n += 2;  // owner.name
    if (n + 2 >= tk.size() || !tk[n + 1].is("AS")) return syntaxError(cx, tk.back().text);
    const std::string name = identifierText(tk[n]);
    if (cx.s.tranCount > 0) return statementFailed(cx, MSG_DDL_IN_TRAN, {rule ? "CREATE RULE" : "CREATE DEFAULT", cx.s.database});
    std::string storage, kind, owner;
    if (findObject(cx, name, storage, kind, owner)) return statementFailed(cx, MSG_OBJECT_EXISTS, {name});
    RuleObject r;
    r.kind = rule ? "R" : "D";
    r.body = st.text.substr(tk[n + 2].begin - tk[0].begin);
    for (std::size_t k = n + 2; k < tk.size() && r.variable.empty(); k++)
        if (tk[k].kind == SqlToken::Variable) r.variable = tk[k].text;
    // A rule tests its variable; a default is a value of its own.
    std::string expression;
    if ((rule == r.variable.empty()) || !storageExpression(cx, r, "c", expression))
        return syntaxError(cx, tk[n + 2].text);
    const int64_t id = 64000000 + 16 * (1 + countOf(cx.s.db, "SELECT coalesce(max(id) - 64000000, 0) / 16 FROM tds_rules"));
    std::string error;
    if (!runAll(cx,
                {"INSERT INTO tds_rules VALUES (" + storageLiteral(name) + ", '" + r.kind + "', " + std::to_string(id) +
                 ", " + storageLiteral(st.text) + ", " + storageLiteral(r.body) + ", " + storageLiteral(r.variable) +
                 ")"},
                error))
        return statementFailed(cx, MSG_INTERNAL, {error});
    return {};
}

StmtOutcome dropDefaultOrRule(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const bool rule = tk[1].is("RULE");
    // "drop default a [, b ...]": each in turn.
    for (std::size_t k = 2; k < tk.size(); k++) {
        if (tk[k].text == "," || (k + 1 < tk.size() && tk[k + 1].text == ".") || tk[k].text == ".") continue;
        const std::string name = identifierText(tk[k]);
        RuleObject r;
        if (!findRuleObject(cx, name, r) || r.kind != (rule ? "R" : "D"))
            return statementFailed(cx, MSG_CANNOT_DROP, {rule ? "rule" : "default", name});
        if (countOf(cx.s.db, "SELECT count(*) FROM tds_bindings WHERE object = " + storageLiteral(name)) > 0)
            return statementFailed(cx, MSG_BOUND_OBJECT, {rule ? "rule" : "default", name});
        std::string error;
        if (!runAll(cx, {"DELETE FROM tds_rules WHERE name = " + storageLiteral(name)}, error))
            return statementFailed(cx, MSG_INTERNAL, {error});
    }
    return {};
}

bool runBindingProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus)
{
    if (lowerName == "sp_bindefault") return bindObject(cx, args, returnStatus, false, false);
    if (lowerName == "sp_bindrule") return bindObject(cx, args, returnStatus, true, false);
    if (lowerName == "sp_unbindefault") return bindObject(cx, args, returnStatus, false, true);
    if (lowerName == "sp_unbindrule") return bindObject(cx, args, returnStatus, true, true);
    return false;
}

} // namespace ts
