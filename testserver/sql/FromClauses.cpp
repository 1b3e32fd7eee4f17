// Transact-SQL's extensions of the FROM clause in the storage engine's
// terms: the lock and access hints a table may carry (holdlock,
// noholdlock, readpast, shared, "(index i prefetch n lru)"), which change
// nothing here, and the outer joins of a WHERE clause (`a.x *= b.x` keeps
// every row of a, `a.x =* b.x` every row of b), which become LEFT JOINs
// whose ON holds the join's conditions and the restrictions of its inner
// table, as the server applies those before the join.
#include "testserver/sql/Commands.h"

#include <algorithm>

namespace ts {

namespace {

bool isName(const SqlToken& t)
{
    return t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed || t.kind == SqlToken::Quoted;
}

bool isLockHint(const SqlToken& t)
{
    return t.is("HOLDLOCK") || t.is("NOHOLDLOCK") || t.is("READPAST") || t.is("SHARED");
}

// "(index i [prefetch n] [lru | mru])", "(prefetch n)", "(lru)", "(mru)",
// "(parallel [n])" at token k: the index of its ")", or 0.
std::size_t accessHintEnd(const std::vector<SqlToken>& tk, std::size_t k, std::size_t to)
{
    if (k + 2 >= to || tk[k].text != "(") return 0;
    const SqlToken& w = tk[k + 1];
    if (!(w.is("INDEX") || w.is("PREFETCH") || w.is("LRU") || w.is("MRU") || w.is("PARALLEL"))) return 0;
    std::size_t close = closingParen(tk, k, to);
    return close < to ? close : 0;
}

// Words that end a FROM clause or one of its entries.
bool endsEntry(const SqlToken& t)
{
    static const KeywordSet kWords = {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "ON", "JOIN", "INNER",
                                      "LEFT", "RIGHT", "FULL", "CROSS", "OUTER", "COMPUTE", "FOR", "AT",
                                      "PLAN", "INTO", "SET", "SELECT", "UPDATE", "DELETE", "INSERT"};
    return kWords.has(t);
}

// Marks the hints that follow the table entries of every FROM clause and
// join of tokens [0, n); false when there are none.
bool markHints(const std::vector<SqlToken>& tk, std::vector<bool>& drop)
{
    const std::size_t n = tk.size();
    bool any = false;
    for (std::size_t k = 0; k < n; k++) {
        if (!(tk[k].is("FROM") || tk[k].is("JOIN") || (tk[k].text == "," && k > 0))) continue;
        // A comma separates table entries only inside a FROM clause: go back
        // at this depth to the clause's word.
        if (tk[k].text == ",") {
            bool inFrom = false;
            for (std::size_t j = k, depth = 0; j-- > 0;) {
                if (tk[j].text == ")") depth++;
                else if (tk[j].text == "(") {
                    if (depth == 0) break;
                    depth--;
                } else if (depth == 0 && (tk[j].is("FROM") || tk[j].is("JOIN"))) {
                    inFrom = true;
                    break;
                } else if (depth == 0 && endsEntry(tk[j])) {
                    break;
                }
            }
            if (!inFrom) continue;
        }
        // The entry: a dotted name or a parenthesised query, [as] alias,
        // then its hints (before the alias too).
        std::size_t e = k + 1;
        if (e < n && tk[e].text == "(") {
            std::size_t close = closingParen(tk, e, n);
            if (close >= n) continue;
            e = close + 1;
        } else {
            if (e >= n || !isName(tk[e])) continue;
            e++;
            while (e + 1 < n && tk[e].text == ".") e += tk[e + 1].text == "." ? 1 : 2;
        }
        for (int pass = 0; pass < 2 && e < n; pass++) {
            for (;;) {
                if (e < n && isLockHint(tk[e])) {
                    drop[e++] = true;
                    any = true;
                    continue;
                }
                std::size_t close = e < n ? accessHintEnd(tk, e, n) : 0;
                if (close) {
                    for (std::size_t j = e; j <= close; j++) drop[j] = true;
                    e = close + 1;
                    any = true;
                    continue;
                }
                break;
            }
            // The alias, then its hints.
            if (pass == 0 && e < n && tk[e].is("AS")) e++;
            if (pass == 0 && e < n && isName(tk[e]) && !endsEntry(tk[e]) && !isLockHint(tk[e])) e++;
        }
    }
    return any;
}

struct Entry {
    std::size_t b = 0, e = 0;  // its tokens
    std::string table, alias;
};

// Whether tokens i, i + 1 are "*=" (left) or "=*" (right) written without
// a blank between.
int outerOperatorAt(const std::vector<SqlToken>& tk, std::size_t i)
{
    if (i + 1 >= tk.size() || tk[i].end != tk[i + 1].begin || tk[i].kind != SqlToken::Op) return 0;
    if (tk[i].text == "*" && tk[i + 1].text == "=") return 1;
    if (tk[i].text == "=" && tk[i + 1].text == "*") return 2;
    return 0;
}

// The entries that the qualified names of tokens [b, e) name ("q.c": q an
// alias or a table's name); false when a name is not qualified or names
// no entry.
bool namedEntries(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e, const std::vector<Entry>& entries,
                  std::vector<std::size_t>& out)
{
    for (std::size_t k = b; k < e; k++) {
        if (!isName(tk[k]) || (k > b && tk[k - 1].text == ".")) continue;
        if (k + 1 < e && tk[k + 1].text == "(") continue;  // a function
        if (k + 2 >= e || tk[k + 1].text != ".") {
            if (tk[k].is("AND") || tk[k].is("OR") || tk[k].is("NOT") || tk[k].is("NULL") || tk[k].is("IS") ||
                tk[k].is("LIKE") || tk[k].is("BETWEEN") || tk[k].is("IN"))
                continue;
            return false;
        }
        const std::string q = identifierText(tk[k]);
        std::size_t found = entries.size();
        for (std::size_t x = 0; x < entries.size(); x++)
            if (entries[x].alias == q || (entries[x].alias.empty() && entries[x].table == q)) found = x;
        if (found == entries.size()) return false;
        if (std::find(out.begin(), out.end(), found) == out.end()) out.push_back(found);
    }
    return true;
}

// SELECT ... FROM a, b WHERE a.x *= b.x AND ...: the statement's text with
// the outer joins as LEFT JOINs; false when it has none or a form this does
// not take (joins already, OR beside them, a name it cannot place).
bool outerJoinText(const SqlStatement& st, std::string& text)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    bool any = false;
    for (std::size_t k = 0; k + 1 < n && !any; k++) any = outerOperatorAt(tk, k) != 0;
    if (!any || !tk[0].is("SELECT")) return false;
    // The top-level FROM and WHERE, and where the WHERE ends.
    std::size_t fromAt = n, whereAt = n, whereEnd = n;
    for (std::size_t k = 0, depth = 0; k < n; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("FROM") && fromAt == n) fromAt = k;
        else if (tk[k].is("WHERE") && whereAt == n) whereAt = k;
        else if (whereAt < n && whereEnd == n &&
                 (tk[k].is("GROUP") || tk[k].is("ORDER") || tk[k].is("HAVING") || tk[k].is("UNION") ||
                  tk[k].is("COMPUTE") || tk[k].is("FOR") || tk[k].is("AT") || tk[k].is("PLAN")))
            whereEnd = k;
    }
    if (fromAt >= whereAt || whereAt >= n) return false;
    std::vector<Entry> entries;
    for (const auto& [b, e] : topLevelItems(tk, fromAt + 1, whereAt)) {
        Entry x;
        x.b = b;
        x.e = e;
        std::size_t k = b;
        if (!isName(tk[k])) return false;
        while (k + 2 < e && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 1 : 2;
        x.table = identifierText(tk[k]);
        k++;
        if (k < e && tk[k].is("AS")) k++;
        if (k < e) x.alias = identifierText(tk[k++]);
        if (k != e || endsEntry(tk[b])) return false;
        entries.push_back(x);
    }
    // The WHERE clause's conjuncts.
    std::vector<std::pair<std::size_t, std::size_t>> conj;
    std::size_t b = whereAt + 1;
    for (std::size_t k = b, depth = 0; k <= whereEnd; k++) {
        if (k < whereEnd && tk[k].text == "(") depth++;
        if (k < whereEnd && tk[k].text == ")") depth--;
        if (k < whereEnd && depth == 0 && tk[k].is("OR")) return false;
        if (k == whereEnd || (depth == 0 && tk[k].is("AND") && !(k >= 2 && tk[k - 2].is("BETWEEN")))) {
            if (k == b) return false;
            conj.emplace_back(b, k);
            b = k + 1;
        }
    }
    // Per inner entry: the preserved entries it joins and its conditions.
    const std::size_t base = tk[0].begin;
    auto slice = [&](std::size_t from, std::size_t to) {
        return from < to ? st.text.substr(tk[from].begin - base, tk[to - 1].end - tk[from].begin) : std::string();
    };
    std::vector<std::vector<std::size_t>> joins(entries.size());
    std::vector<std::string> on(entries.size());
    std::vector<bool> inner(entries.size(), false), moved(conj.size(), false);
    for (std::size_t c = 0; c < conj.size(); c++) {
        auto [cb, ce] = conj[c];
        std::size_t op = ce;
        int kind = 0;
        for (std::size_t k = cb; k + 1 < ce; k++)
            if ((kind = outerOperatorAt(tk, k)) != 0) {
                op = k;
                break;
            }
        if (!kind) continue;
        std::vector<std::size_t> left, right;
        if (!namedEntries(tk, cb, op, entries, left) || !namedEntries(tk, op + 2, ce, entries, right) ||
            left.size() != 1 || right.size() != 1 || left[0] == right[0])
            return false;
        const std::size_t keep = kind == 1 ? left[0] : right[0], in = kind == 1 ? right[0] : left[0];
        inner[in] = true;
        joins[in].push_back(keep);
        on[in] += (on[in].empty() ? "" : " AND ") + slice(cb, op) + " = " + slice(op + 2, ce);
        moved[c] = true;
    }
    // The inner table's own restrictions join with it.
    for (std::size_t c = 0; c < conj.size(); c++) {
        if (moved[c]) continue;
        std::vector<std::size_t> named;
        if (!namedEntries(tk, conj[c].first, conj[c].second, entries, named) || named.size() != 1 || !inner[named[0]])
            continue;
        on[named[0]] += " AND (" + slice(conj[c].first, conj[c].second) + ")";
        moved[c] = true;
    }
    // The preserved entries in their order, then each inner one once all it
    // joins are placed.
    std::string from;
    std::vector<bool> placed(entries.size(), false);
    for (std::size_t x = 0; x < entries.size(); x++)
        if (!inner[x]) {
            from += (from.empty() ? "" : ", ") + slice(entries[x].b, entries[x].e);
            placed[x] = true;
        }
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t x = 0; x < entries.size(); x++) {
            if (placed[x]) continue;
            bool ready = true;
            for (std::size_t j : joins[x]) ready = ready && placed[j];
            if (!ready) continue;
            from += " LEFT JOIN " + slice(entries[x].b, entries[x].e) + " ON " + on[x];
            placed[x] = progress = true;
        }
    }
    if (from.empty() || std::find(placed.begin(), placed.end(), false) != placed.end()) return false;
    std::string where;
    for (std::size_t c = 0; c < conj.size(); c++)
        if (!moved[c]) where += (where.empty() ? " WHERE " : " AND ") + slice(conj[c].first, conj[c].second);
    text = slice(0, fromAt + 1) + " " + from + where + (whereEnd < n ? " " + slice(whereEnd, n) : "");
    return true;
}

} // namespace

bool transactSqlFrom(const SqlStatement& st, SqlStatement& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    bool candidate = false;
    for (std::size_t k = 0; k < n && !candidate; k++)
        candidate = isLockHint(tk[k]) || (tk[k].text == "(" && accessHintEnd(tk, k, n)) || outerOperatorAt(tk, k);
    if (!candidate) return false;
    std::vector<bool> drop(n, false);
    std::string text;
    bool changed = markHints(tk, drop);
    if (changed) {
        const std::size_t base = tk[0].begin;
        std::size_t last = n;
        for (std::size_t k = 0; k < n; k++) {
            if (drop[k]) continue;
            if (last != n) text += k == last + 1 ? st.text.substr(tk[last].end - base, tk[k].begin - tk[last].end) : " ";
            text += st.text.substr(tk[k].begin - base, tk[k].end - tk[k].begin);
            last = k;
        }
    } else {
        text = st.text;
    }
    SqlStatement plain;
    if (!statementOfText(std::move(text), plain)) return false;
    std::string joined;
    if (outerJoinText(plain, joined)) return statementOfText(std::move(joined), out);
    if (!changed) return false;
    out = std::move(plain);
    return true;
}

} // namespace ts
