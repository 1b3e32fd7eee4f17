// Values written into a table's columns pass through the call that holds
// them as the server stores them in the column's declared type (tds_store,
// or tds_numfit for exact numbers) inside the writing statement itself: an
// INSERT's values or source rows and an UPDATE's SET values are wrapped in
// it when the statement is rewritten, a column's DEFAULT when the table is
// created. A write pays one function call per value and no per-row trigger.
// A date or time written into a character column is first converted in the
// server's default style, as the server converts it implicitly.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"

#include <strings.h>

namespace ts {

std::string storedValueCall(const std::string& value, const DeclaredType& t, const std::string& sourceType)
{
    if (isExactFamily(t.family)) return numFitCall(value, t, "implicit");
    return storeCall(value, t, sourceType);
}

std::string implicitDateText(const std::string& value, const DeclaredType& source, const DeclaredType& column)
{
    if (!isCharFamily(column.family) || !isDateFamily(source.family)) return value;
    return "tds_convert('varchar', " + value + ", 0, " + storageLiteral(source.name) + ")";
}

bool tableColumnsForWrite(ExecContext& cx, const std::string& table, std::vector<CatalogColumn>& cols)
{
    // Read outside the session's transaction (a transaction that read
    // could not take the write lock after another session's commit); a
    // temporary table the open transaction made is seen by the session
    // alone.
    bool inTran = cx.s.tranCount > 0 || sqlite3_get_autocommit(cx.s.db) == 0;
    sqlite3* reader = inTran ? catalogueReader(cx.s) : cx.s.db;
    if (reader != nullptr && Catalogue::lookup(reader, table, cols)) return true;
    return inTran && table.find('@') != std::string::npos && Catalogue::lookup(cx.s.db, table, cols);
}

namespace {

const CatalogColumn* columnNamed(const std::vector<CatalogColumn>& cols, const std::string& name)
{
    for (const CatalogColumn& c : cols)
        if (c.name == name) return &c;
    return nullptr;
}

// The number of result columns of a storage query; 0 when it does not
// prepare.
int resultColumns(SessionState& s, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    int n = 0;
    if (sqlite3_prepare_v2(s.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && st != nullptr)
        n = sqlite3_column_count(st);
    sqlite3_finalize(st);
    return n;
}

// The items of the select list of the query at token k, each without its
// alias; none when the query has a '*' item or joins a UNION (its types
// are then not the first branch's).
std::vector<std::pair<std::size_t, std::size_t>> selectItems(const std::vector<SqlToken>& tk, std::size_t k)
{
    const std::size_t n = tk.size();
    if (k >= n || !tk[k].is("SELECT")) return {};
    std::size_t from = 0, to = 0;
    selectListBounds(tk, k, from, to);
    for (std::size_t j = to; j < n; j++)
        if (tk[j].is("UNION")) return {};
    auto items = topLevelItems(tk, from, to);
    for (auto& [b, e] : items) {
        for (std::size_t j = b; j < e; j++)
            if (tk[j].text == "*" && (j == b || tk[j - 1].text == ".")) return {};
        itemExpression(tk, b, e);
    }
    return items;
}

} // namespace

bool storedInsertText(ExecContext& cx, const SqlStatement& st, std::string& sql)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    if (n < 3 || !tk[0].is("INSERT")) return false;
    const bool into = tk[1].is("INTO");
    std::size_t t = into ? 2 : 1;
    if (t >= n || tk[t].kind == SqlToken::Op) return false;
    while (t + 2 < n && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    if (t >= n) return false;
    std::vector<CatalogColumn> cols;
    if (!tableColumnsForWrite(cx, storageTableName(identifierText(tk[t]), cx.s.spid), cols)) return false;
    // The target columns: the list, else the table's in order.
    std::vector<const CatalogColumn*> targets;
    std::size_t k = t + 1;
    if (k < n && tk[k].text == "(") {
        std::size_t close = closingParen(tk, k, n);
        if (close >= n) return false;
        for (const auto& item : topLevelItems(tk, k + 1, close)) {
            if (item.second != item.first + 1) return false;
            targets.push_back(columnNamed(cols, identifierText(tk[item.first])));
        }
        k = close + 1;
    } else {
        for (const CatalogColumn& c : cols) targets.push_back(&c);
    }
    if (k >= n) return false;
    bool any = false;
    for (const CatalogColumn* c : targets) any = any || (c && !storedValueCall("x", c->type).empty());
    if (!any) return false;
    RewriteOptions ro = cx.rewriteOptions();
    std::string head, bad;
    if (!rewriteForStorage(st, into ? 0 : 1, k, ro, head, bad)) return false;
    if (!into) head = "INSERT INTO " + head;
    // The value of target i: a date or time (of the expression [b, e),
    // when one is given) converted for a character column, then held as
    // the column stores it.
    auto wrapped = [&](std::size_t i, std::string value, std::size_t b, std::size_t e) {
        if (i >= targets.size() || targets[i] == nullptr) return value;
        DeclaredType source;
        const bool dated = b < e && valueDateType(cx, st, b, e, {}, ro, source);
        if (dated)
            value = implicitDateText(value, source, targets[i]->type);
        std::string call = storedValueCall(value, targets[i]->type, dated ? upperOf(source.name) : "");
        return call.empty() ? value : call;
    };
    if (tk[k].is("VALUES") && k + 1 < n && tk[k + 1].text == "(" && closingParen(tk, k + 1, n) == n - 1) {
        // One row of values: each wrapped where it stands.
        std::string list;
        std::size_t i = 0;
        for (const auto& item : topLevelItems(tk, k + 2, n - 1)) {
            std::string value;
            if (!rewriteForStorage(st, item.first, item.second, ro, value, bad)) return false;
            list += (i ? ", " : "") + wrapped(i, value, item.first, item.second);
            i++;
        }
        sql = head + " VALUES (" + list + ")";
        return true;
    }
    if (!tk[k].is("SELECT") && !tk[k].is("VALUES") && !tk[k].is("(")) return false;
    // Rows of a query: named columns of a common table expression, each
    // wrapped in the select that inserts them.
    std::string source;
    if (!rewriteForStorage(st, k, n, ro, source, bad)) return false;
    int width = resultColumns(cx.s, source);
    if (width <= 0) return false;
    const auto items = selectItems(tk, k);
    const bool typed = items.size() == static_cast<std::size_t>(width);
    std::string names, values;
    for (int i = 0; i < width; i++) {
        const std::size_t at = static_cast<std::size_t>(i);
        std::string name = "tds_c" + std::to_string(i + 1);
        names += (i ? ", " : "") + name;
        values += (i ? ", " : "") + wrapped(at, name, typed ? items[at].first : 0, typed ? items[at].second : 0);
    }
    sql = "WITH tds_rows(" + names + ") AS (" + source + ") " + head + " SELECT " + values + " FROM tds_rows";
    return true;
}

} // namespace ts
