// Inserts, updates and deletes through a view: a view over one table whose
// columns are that table's columns (renamed or not) writes that table's
// rows. A view made "with check option" refuses a write whose rows it
// would not show (550): the check is a trigger of the storage engine on
// the table, so the failing statement leaves nothing behind.
#include "testserver/sql/CommandFamilies.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <cstring>
#include <strings.h>

namespace ts {

namespace {

// The view a write of this thread goes through, for the check triggers
// (empty: none).
thread_local std::string t_viewWrite;

void fnViewWrite(sqlite3_context* ctx, int, sqlite3_value**)
{
    if (t_viewWrite.empty()) return sqlite3_result_null(ctx);
    sqlite3_result_text(ctx, t_viewWrite.data(), static_cast<int>(t_viewWrite.size()), SQLITE_TRANSIENT);
}

// What a simple view is made of.
struct ViewShape {
    std::string table;                                    // the one table it reads
    std::vector<std::pair<std::string, std::string>> columns;  // its column, the table's column
    std::string condition;                                // its WHERE, as written (empty: none)
    bool checked = false;                                 // "with check option"
};

// Where the name at token k ends (owner and database parts skipped); the
// name itself is the token before.
std::size_t nameEnd(const std::vector<SqlToken>& tk, std::size_t k)
{
    std::size_t e = k + 1;
    while (e + 1 < tk.size() && tk[e].text == ".") e += tk[e + 1].text == "." ? 1 : 2;
    return e;
}

std::string tokensText(const std::vector<SqlToken>& tk, const std::string& text, std::size_t b, std::size_t e)
{
    if (b >= e) return {};
    const std::size_t base = tk[0].begin;
    return text.substr(tk[b].begin - base, tk[e - 1].end - tk[b].begin);
}

// "create view v [(c, ...)] as select items from t [where cond] [with check
// option]": false for any other shape (several tables, a join, distinct,
// grouping, a union, computed columns).
bool parseView(ExecContext& cx, const std::string& text, ViewShape& out)
{
    std::vector<SqlToken> tk;
    std::size_t errAt = 0;
    if (!tokenizeSql(text, tk, errAt) || tk.size() < 7) return false;
    std::size_t k = nameEnd(tk, 2);
    std::vector<std::string> named;
    if (k < tk.size() && tk[k].text == "(") {
        for (k++; k < tk.size() && tk[k].text != ")"; k++)
            if (tk[k].text != ",") named.push_back(identifierText(tk[k]));
        k++;
    }
    if (k + 1 >= tk.size() || !tk[k].is("AS") || !tk[k + 1].is("SELECT")) return false;
    std::size_t end = tk.size();
    if (end >= 3 && tk[end - 3].is("WITH") && tk[end - 2].is("CHECK") && tk[end - 1].is("OPTION")) {
        out.checked = true;
        end -= 3;
    }
    std::size_t from = 0, to = 0;
    selectListBounds(tk, k + 1, from, to);
    if (from != k + 2 || to >= end || !tk[to].is("FROM")) return false;  // distinct, top
    std::size_t t = to + 1;
    if (t >= end || tk[t].kind == SqlToken::Op) return false;
    const std::size_t te = nameEnd(tk, t);
    out.table = identifierText(tk[te - 1]);
    std::size_t w = te;
    if (w < end && !tk[w].is("WHERE")) return false;  // an alias, a join, another table
    if (w < end) out.condition = tokensText(tk, text, w + 1, end);
    for (std::size_t j = w; j < end; j++)
        if (tk[j].is("GROUP") || tk[j].is("HAVING") || tk[j].is("UNION") || tk[j].is("ORDER")) return false;
    std::vector<CatalogColumn> base;
    if (!Catalogue::lookup(cx.s.db, storageTableName(out.table, cx.s.spid), base)) return false;
    for (const auto& [b, e] : topLevelItems(tk, from, to)) {
        if (e == b + 1 && tk[b].text == "*") {
            for (const CatalogColumn& c : base) out.columns.emplace_back(c.name, c.name);
            continue;
        }
        // "col", "t.col", "col [as] name" or "name = col".
        std::size_t c = b;
        std::string name;
        if (e == b + 3 && tk[b + 1].text == "=") {
            name = identifierText(tk[b]);
            c = b + 2;
        } else {
            while (c + 2 < e && tk[c + 1].text == ".") c += 2;
            if (c + 1 < e) {
                const std::size_t a = tk[c + 1].is("AS") ? c + 2 : c + 1;
                if (a + 1 != e) return false;
                name = identifierText(tk[a]);
            }
        }
        if (tk[c].kind == SqlToken::Op || tk[c].kind == SqlToken::Number || tk[c].kind == SqlToken::String) return false;
        const std::string column = identifierText(tk[c]);
        bool known = false;
        for (const CatalogColumn& bc : base) known = known || bc.name == column;
        if (!known) return false;
        out.columns.emplace_back(name.empty() ? column : name, column);
    }
    if (!named.empty()) {
        if (named.size() != out.columns.size()) return false;
        for (std::size_t i = 0; i < named.size(); i++) out.columns[i].first = named[i];
    }
    return true;
}

bool viewDefinition(sqlite3* db, const std::string& view, std::string& text)
{
    bool found = false;
    if (sqlite3_stmt* q = keptQuery(db, "SELECT definition FROM tds_views WHERE name = ?1")) {
        sqlite3_bind_text(q, 1, view.data(), static_cast<int>(view.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            found = true;
        }
        finishQuery(db, q);
    }
    return found;
}

// Names of view columns in tokens [b, e) as the table's.
std::string mapped(const std::vector<SqlToken>& tk, const std::string& text, std::size_t b, std::size_t e,
                   const ViewShape& v)
{
    std::string out;
    for (std::size_t k = b; k < e; k++) {
        std::string piece = tk[k].text;
        if ((tk[k].kind == SqlToken::Word || tk[k].kind == SqlToken::Bracketed) && !(k > 0 && tk[k - 1].text == ".") &&
            !(k + 1 < tk.size() && tk[k + 1].text == "("))
            for (const auto& [name, column] : v.columns)
                if (name == identifierText(tk[k])) piece = "[" + column + "]";
        if (k > b) out += text.substr(tk[k - 1].end - tk[0].begin, tk[k].begin - tk[k - 1].end);
        out += piece;
    }
    return out;
}

// Why a view that is not a simple one refuses writes: several tables
// (4405), aggregates or grouping (4403), a computed column (4406); 0 for
// a shape not told apart here.
int32_t notUpdatable(const std::string& text)
{
    std::vector<SqlToken> tk;
    std::size_t errAt = 0;
    if (!tokenizeSql(text, tk, errAt)) return 0;
    std::size_t as = 0;
    while (as < tk.size() && !tk[as].is("AS")) as++;
    if (as + 1 >= tk.size() || !tk[as + 1].is("SELECT")) return 0;
    std::size_t from = 0, to = 0;
    selectListBounds(tk, as + 1, from, to);
    int depth = 0;
    bool inFrom = false;
    for (std::size_t k = as + 1; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("UNION")) return 0;
        if (tk[k].is("FROM")) inFrom = true;
        if (tk[k].is("WHERE") || tk[k].is("GROUP")) inFrom = false;
        if (inFrom && (tk[k].text == "," || tk[k].is("JOIN"))) return MSG_VIEW_TABLES;
    }
    for (std::size_t k = as + 1; k < tk.size(); k++) {
        static const char* const kAggregates[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "DISTINCT", "GROUP"};
        for (const char* a : kAggregates)
            if (tk[k].is(a)) return MSG_VIEW_AGGREGATES;
    }
    for (const auto& [b, e] : topLevelItems(tk, from, to))
        for (std::size_t k = b; k < e; k++)
            if (tk[k].kind == SqlToken::Number || tk[k].kind == SqlToken::String ||
                (tk[k].kind == SqlToken::Op && tk[k].text != "." && tk[k].text != "=") || tk[k].text == "(")
                return MSG_VIEW_DERIVED;
    return 0;
}

struct ViewWriteScope {
    explicit ViewWriteScope(const std::string& view) : outer(t_viewWrite) { t_viewWrite = view; }
    ~ViewWriteScope() { t_viewWrite = outer; }
    std::string outer;
};

} // namespace

void registerViewWriteFunction(sqlite3* db)
{
    sqlite3_create_function(db, "tds_viewwrite", 0, SQLITE_UTF8, nullptr, fnViewWrite, nullptr, nullptr);
}

bool noteView(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::string view = identifierText(tk[nameEnd(tk, 2) - 1]);
    std::string error;
    int rc = 0;
    std::string record = "INSERT OR REPLACE INTO tds_views VALUES (" + storageLiteral(view) + ", " +
                         storageLiteral(st.text) + ")";
    if (!execStorage(cx.s, record, error, rc)) {
        failure = storageFailure(cx, rc, error, false, view);
        return false;
    }
    ViewShape v;
    if (!parseView(cx, st.text, v) || !v.checked || v.condition.empty()) return true;
    // The check: a row the write through the view leaves in the table must
    // be one the view shows.
    SqlStatement cond;
    cond.text = "select 1 where " + v.condition;
    std::size_t errAt = 0;
    std::string where, bad;
    if (!tokenizeSql(cond.text, cond.tokens, errAt) ||
        !rewriteForStorage(cond, 3, cond.tokens.size(), cx.rewriteOptions(), where, bad))
        return true;
    const std::string table = storageName(storageTableName(v.table, cx.s.spid));
    for (const char* event : {"INSERT", "UPDATE"}) {
        const std::string trigger = storageName("tds_check_" + view + "_" + event);
        const std::string ddl = "DROP TRIGGER IF EXISTS " + trigger + "; CREATE TRIGGER " + trigger + " AFTER " + event +
                                " ON " + table + " WHEN tds_viewwrite() = " + storageLiteral(view) +
                                " AND NOT EXISTS (SELECT 1 FROM " + table + " WHERE rowid = NEW.rowid AND (" + where +
                                ")) BEGIN SELECT RAISE(ABORT, '" + kMessageErrorPrefix +
                                std::to_string(MSG_CHECK_OPTION) + "'); END";
        if (!execStorage(cx.s, ddl, error, rc)) {
            failure = storageFailure(cx, rc, error, false, view);
            return false;
        }
    }
    return true;
}

void forgetView(ExecContext& cx, const std::string& view)
{
    std::string error;
    int rc = 0;
    execStorage(cx.s,
                "DELETE FROM tds_views WHERE name = " + storageLiteral(view) + "; DROP TRIGGER IF EXISTS " +
                    storageName("tds_check_" + view + "_INSERT") + "; DROP TRIGGER IF EXISTS " +
                    storageName("tds_check_" + view + "_UPDATE"),
                error, rc);
}

std::string viewCreateText(const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    if (n < 3 || !tk[n - 3].is("WITH") || !tk[n - 2].is("CHECK") || !tk[n - 1].is("OPTION")) return st.text;
    return st.text.substr(0, tk[n - 4].end - tk[0].begin);
}

bool writeThroughView(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params, StmtOutcome& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const bool insert = tk[0].is("INSERT"), del = tk[0].is("DELETE");
    std::size_t at = 1;
    if (at < tk.size() && ((insert && tk[at].is("INTO")) || (del && tk[at].is("FROM")))) at++;
    if (at >= tk.size() || tk[at].kind == SqlToken::Op) return false;
    const std::size_t te = nameEnd(tk, at);
    const std::string view = identifierText(tk[te - 1]);
    std::string definition;
    if (!viewDefinition(cx.s.db, view, definition)) return false;
    ViewShape v;
    if (!parseView(cx, definition, v)) {
        const int32_t why = notUpdatable(definition);
        if (why == 0) return false;
        cx.message(why, {view});
        out = StmtOutcome();
        out.status = DONE_ERROR;
        return true;
    }
    const std::string head = tokensText(tk, st.text, 0, at) + " [" + v.table + "]";
    std::string text;
    if (insert) {
        // The view's columns named, or all of them in its order.
        std::size_t k = te;
        std::string list;
        if (k < tk.size() && tk[k].text == "(" && !(k + 1 < tk.size() && tk[k + 1].is("SELECT"))) {
            const std::size_t close = closingParen(tk, k, tk.size());
            list = "(" + mapped(tk, st.text, k + 1, close, v) + ")";
            k = close + 1;
        } else {
            for (const auto& c : v.columns) list += (list.empty() ? "(" : ", ") + ("[" + c.second + "]");
            list += ")";
        }
        text = head + " " + list + " " + tokensText(tk, st.text, k, tk.size());
    } else {
        // The rows the view shows, with its column names as the table's.
        std::size_t where = tk.size();
        for (std::size_t k = te, depth = 0; k < tk.size(); k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            if (depth == 0 && tk[k].is("FROM") && !del) return false;  // a join of the view
            if (depth == 0 && tk[k].is("WHERE")) {
                where = k;
                break;
            }
        }
        text = head + " " + mapped(tk, st.text, te, where, v);
        std::string cond = where < tk.size() ? "(" + mapped(tk, st.text, where + 1, tk.size(), v) + ")" : "";
        if (!v.condition.empty()) cond += (cond.empty() ? "(" : " and (") + v.condition + ")";
        if (!cond.empty()) text += " where " + cond;
    }
    SqlStatement rewritten;
    rewritten.text = text;
    std::size_t errAt = 0;
    if (!tokenizeSql(rewritten.text, rewritten.tokens, errAt)) return false;
    if (!cx.s.opt.quotedIdentifiers) readQuotedAsStrings(rewritten);
    const SqlStatement* outer = cx.statement;
    cx.setStatement(&rewritten);
    ViewWriteScope scope(view);
    // The table's triggers fire as for a write of the table itself.
    TriggerRun triggers;
    if (!cx.compileOnly) prepareTriggers(cx, rewritten, tk[0].upper(), triggers);
    out = insert ? doInsert(cx, rewritten, params) : del ? doDelete(cx, rewritten, params) : doUpdate(cx, rewritten, params);
    cx.setStatement(outer);
    if (!triggers.table.empty()) fireTriggers(cx, triggers, out);
    return true;
}

} // namespace ts
