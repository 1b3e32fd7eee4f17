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

namespace ts {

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

StmtOutcome failed(ExecContext& cx, int number, std::initializer_list<std::string> args)
{
    cx.message(number, args);
    StmtOutcome o;
    o.status = DONE_ERROR;
    return o;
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

// Sets a table's storage text in place, as the storage engine allows for
// a change of a column's default.
std::vector<std::string> replaceTableText(ExecContext& cx, const std::string& storage, const std::string& sql)
{
    const int64_t version = countOf(cx.s.db, "PRAGMA schema_version");
    return {"PRAGMA writable_schema = ON",
            "UPDATE sqlite_master SET sql = " + storageLiteral(sql) + " WHERE type = 'table' AND name = " +
                storageLiteral(storage),
            "PRAGMA schema_version = " + std::to_string(version + 1), "PRAGMA writable_schema = OFF"};
}

std::string tableText(ExecContext& cx, const std::string& storage)
{
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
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
// column before each insert and each update of it; NULL passes.
void ruleTriggers(const std::string& rule, const std::string& expression, const std::string& storage,
                  const std::string& column, std::vector<std::string>& sqls)
{
    const std::string fails = "SELECT RAISE(ABORT, " +
                              storageLiteral(std::string(kRuleErrorPrefix) + rule + "|" + tableNameOf(storage) + "|" +
                                             column) + "); END";
    const std::string when = " WHEN NEW." + storageName(column) + " IS NOT NULL AND NOT (" + expression + ") BEGIN ";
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

// sp_bindefault default, 'table.column' and sp_bindrule rule,
// 'table.column': the default or rule replaces the one bound before.
bool bindObject(ExecContext& cx, const std::vector<Param>& args, int& status, bool rule)
{
    const char* procedure = rule ? "sp_bindrule" : "sp_bindefault";
    Arg object = argument(args, rule ? "@rulename" : "@defname", 0);
    Arg target = argument(args, "@objname", 1);
    if (!object.present) return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, rule ? "@rulename" : "@defname"}, status);
    if (!target.present) return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, "@objname"}, status);
    if (cx.s.tranCount > 0) return refuse(cx, MSG_PROC_IN_TRAN, {procedure}, status);
    RuleObject r;
    if (!findRuleObject(cx, object.value, r) || r.kind != (rule ? "R" : "D"))
        return refuse(cx, MSG_NO_DEFAULT_OR_RULE, {object.value}, status);
    std::string storage;
    CatalogColumn column;
    if (!boundColumn(cx, target.value, storage, column, status)) return true;
    std::string expression;
    if (!storageExpression(cx, r, column.name, expression)) return refuse(cx, MSG_SYNTAX, {r.body}, status);
    std::vector<std::string> sqls;
    if (rule) {
        dropRuleTriggers(sqls, storage, column.name);
        ruleTriggers(object.value, expression, storage, column.name, sqls);
    } else {
        // A column declared with a default of its own takes no other.
        if (countOf(cx.s.db, "SELECT count(*) FROM tds_default_texts WHERE table_name = " + storageLiteral(storage) +
                            " AND col_name = " + storageLiteral(column.name)) > 0)
            return refuse(cx, MSG_COLUMN_HAS_DEFAULT, {column.name, tableNameOf(storage)}, status);
        std::string held = storedValueCall(expression, column.type), changed;
        if (!withBoundDefault(tableText(cx, storage), column.name, held.empty() ? expression : held, changed))
            return refuse(cx, MSG_INTERNAL, {"the column's storage text"}, status);
        for (std::string& q : replaceTableText(cx, storage, changed)) sqls.push_back(std::move(q));
    }
    const char* kind = rule ? "R" : "D";
    sqls.push_back("DELETE FROM tds_bindings" + bindingKey(storage, column.name, kind));
    sqls.push_back("INSERT INTO tds_bindings VALUES (" + storageLiteral(storage) + ", " + storageLiteral(column.name) +
                   ", '" + kind + "', " + storageLiteral(object.value) + ")");
    std::string error;
    if (!runAll(cx, sqls, error)) return refuse(cx, MSG_INTERNAL, {error}, status);
    printText(cx, rule ? "Rule bound to table column." : "Default bound to column.");
    status = 0;
    return true;
}

// sp_unbindefault 'table.column' and sp_unbindrule 'table.column'.
bool unbindObject(ExecContext& cx, const std::vector<Param>& args, int& status, bool rule)
{
    const char* procedure = rule ? "sp_unbindrule" : "sp_unbindefault";
    Arg target = argument(args, "@objname", 0);
    if (!target.present) return refuse(cx, MSG_PARAM_NOT_SUPPLIED, {procedure, "@objname"}, status);
    if (cx.s.tranCount > 0) return refuse(cx, MSG_PROC_IN_TRAN, {procedure}, status);
    std::string storage;
    CatalogColumn column;
    if (!boundColumn(cx, target.value, storage, column, status)) return true;
    const char* kind = rule ? "R" : "D";
    if (countOf(cx.s.db, "SELECT count(*) FROM tds_bindings" + bindingKey(storage, column.name, kind)) == 0)
        return refuse(cx, rule ? MSG_NO_RULE_BOUND : MSG_NO_DEFAULT_BOUND, {}, status);
    std::vector<std::string> sqls;
    if (rule) {
        dropRuleTriggers(sqls, storage, column.name);
    } else {
        std::string changed;
        if (!withBoundDefault(tableText(cx, storage), column.name, "", changed))
            return refuse(cx, MSG_INTERNAL, {"the column's storage text"}, status);
        for (std::string& q : replaceTableText(cx, storage, changed)) sqls.push_back(std::move(q));
    }
    sqls.push_back("DELETE FROM tds_bindings" + bindingKey(storage, column.name, kind));
    std::string error;
    if (!runAll(cx, sqls, error)) return refuse(cx, MSG_INTERNAL, {error}, status);
    printText(cx, rule ? "Rule unbound from table column." : "Default unbound from table column.");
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

StmtOutcome createDefaultOrRule(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const bool rule = tk[1].is("RULE");
    std::size_t n = 2;
    while (n + 2 < tk.size() && tk[n + 1].text == ".") n += 2;  // owner.name
    if (n + 2 >= tk.size() || !tk[n + 1].is("AS")) return syntaxError(cx, tk.back().text);
    const std::string name = identifierText(tk[n]);
    if (cx.s.tranCount > 0) return failed(cx, MSG_DDL_IN_TRAN, {rule ? "CREATE RULE" : "CREATE DEFAULT", cx.s.database});
    std::string storage, kind, owner;
    if (findObject(cx, name, storage, kind, owner)) return failed(cx, MSG_OBJECT_EXISTS, {name});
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
        return failed(cx, MSG_INTERNAL, {error});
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
            return failed(cx, MSG_CANNOT_DROP, {rule ? "rule" : "default", name});
        if (countOf(cx.s.db, "SELECT count(*) FROM tds_bindings WHERE object = " + storageLiteral(name)) > 0)
            return failed(cx, MSG_BOUND_OBJECT, {rule ? "rule" : "default", name});
        std::string error;
        if (!runAll(cx, {"DELETE FROM tds_rules WHERE name = " + storageLiteral(name)}, error))
            return failed(cx, MSG_INTERNAL, {error});
    }
    return {};
}

bool runBindingProcedure(ExecContext& cx, const std::string& lowerName, const std::vector<Param>& args,
                         int& returnStatus)
{
    if (lowerName == "sp_bindefault") return bindObject(cx, args, returnStatus, false);
    if (lowerName == "sp_bindrule") return bindObject(cx, args, returnStatus, true);
    if (lowerName == "sp_unbindefault") return unbindObject(cx, args, returnStatus, false);
    if (lowerName == "sp_unbindrule") return unbindObject(cx, args, returnStatus, true);
    return false;
}

} // namespace ts
