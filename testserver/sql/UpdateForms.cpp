// UPDATE in forms of the server's SQL that the storage engine's lacks: a
// SET column named with its table (`set t.c = 1`, `set dbo.t.c = 1`), and
// a FROM clause that names the updated table again (`update t set ... from
// t, u where ...`), where that name stands for the rows being updated, not
// for a second copy of the table.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Messages.h"

namespace ts {

namespace {

bool isName(const SqlToken& t)
{
    return t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed || t.kind == SqlToken::Quoted;
}

// The token after the dotted name that starts at k (t, dbo.t, db.dbo.t,
// db..t, t.c), before `to`.
std::size_t nameEnd(const std::vector<SqlToken>& tk, std::size_t k, std::size_t to)
{
    std::size_t e = k + 1;
    while (e + 1 < to && tk[e].text == ".") {
        if (isName(tk[e + 1])) e += 2;
        else if (tk[e + 1].text == "." && e + 2 < to && isName(tk[e + 2])) e += 3;
        else break;
    }
    return e;
}

// Marks the FROM entries that name the updated table alone; all of the
// clause when it names nothing else. A clause with joins, or that names
// the table twice, is left as it stands.
bool dropRepeatedTarget(const std::vector<SqlToken>& tk, std::size_t fromAt, const std::string& target,
                        std::vector<bool>& drop)
{
    std::size_t end = fromAt + 1;
    for (int depth = 0; end < tk.size(); end++) {
        const SqlToken& t = tk[end];
        if (t.text == "(") depth++;
        else if (t.text == ")") depth--;
        if (depth != 0) continue;
        if (t.is("WHERE") || t.is("ORDER") || t.is("PLAN")) break;
        if (t.is("JOIN") || t.is("ON")) return false;
    }
    const auto entries = topLevelItems(tk, fromAt + 1, end);
    std::vector<std::pair<std::size_t, std::size_t>> same;
    for (const auto& [b, e] : entries)
        if (isName(tk[b]) && nameEnd(tk, b, e) == e && identifierText(tk[e - 1]) == target) same.emplace_back(b, e);
    if (same.empty()) return false;
    if (same.size() == entries.size()) {
        if (same.size() > 1) return false;
        for (std::size_t k = fromAt; k < end; k++) drop[k] = true;
        return true;
    }
    if (same.size() > 1) return false;
    // The entry goes with the comma after it, or before it when it is last.
    auto [b, e] = same.front();
    if (e < end && tk[e].text == ",") e++;
    else if (b > fromAt + 1 && tk[b - 1].text == ",") b--;
    for (std::size_t k = b; k < e; k++) drop[k] = true;
    return true;
}

} // namespace

bool normalizedUpdate(const SqlStatement& st, SqlStatement& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    if (n < 4 || !tk[0].is("UPDATE") || !isName(tk[1])) return false;
    const std::size_t targetEnd = nameEnd(tk, 1, n);
    if (targetEnd >= n || !tk[targetEnd].is("SET")) return false;
    const std::string target = identifierText(tk[targetEnd - 1]);
    std::size_t setEnd = targetEnd + 1;
    for (int depth = 0; setEnd < n; setEnd++) {
        if (tk[setEnd].text == "(") depth++;
        else if (tk[setEnd].text == ")") depth--;
        else if (depth == 0 && (tk[setEnd].is("FROM") || tk[setEnd].is("WHERE"))) break;
    }
    std::vector<bool> drop(n, false);
    bool changed = false;
    for (const auto& [b, e] : topLevelItems(tk, targetEnd + 1, setEnd)) {
        // "t.c = ...": the part before the column names the updated table.
        if (!isName(tk[b])) continue;
        const std::size_t ne = nameEnd(tk, b, e);
        if (ne < b + 3 || ne >= e || tk[ne].text != "=" || identifierText(tk[ne - 3]) != target) continue;
        for (std::size_t k = b; k + 1 < ne; k++) drop[k] = true;
        changed = true;
    }
    if (setEnd < n && tk[setEnd].is("FROM")) changed = dropRepeatedTarget(tk, setEnd, target, drop) || changed;
    if (!changed) return false;
    // The statement again without the dropped tokens, tokenized afresh so
    // that its tokens and text agree.
    const std::size_t base = tk[0].begin;
    std::string text;
    std::size_t last = n;
    for (std::size_t k = 0; k < n; k++) {
        if (drop[k]) continue;
        if (last != n) text += k == last + 1 ? st.text.substr(tk[last].end - base, tk[k].begin - tk[last].end) : " ";
        text += st.text.substr(tk[k].begin - base, tk[k].end - tk[k].begin);
        last = k;
    }
    return statementOfText(std::move(text), out);
}

} // namespace ts

namespace ts {

bool headingAliases(const SqlStatement& st, SqlStatement& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    if (n < 4 || !tk[0].is("SELECT")) return false;
    std::size_t k = 1;
    if (tk[k].is("ALL") || tk[k].is("DISTINCT")) k++;
    if (k + 1 < n && tk[k].is("TOP") && tk[k + 1].kind == SqlToken::Number) k += 2;
    // The select list's items: [b, e) at its top-level commas.
    static const KeywordSet kEnds{"FROM", "INTO", "WHERE", "GROUP", "ORDER", "UNION", "HAVING", "COMPUTE", "FOR", "AT"};
    std::vector<std::pair<std::size_t, std::size_t>> items;
    std::size_t b = k, e = k;
    for (int depth = 0; e < n; e++) {
        if (tk[e].text == "(") depth++;
        else if (tk[e].text == ")") depth--;
        if (depth != 0) continue;
        if (kEnds.has(tk[e])) break;
        if (tk[e].text == ",") {
            items.emplace_back(b, e);
            b = e + 1;
        }
    }
    items.emplace_back(b, e);
    const std::size_t listEnd = e;
    // Which items are "heading = expression".
    auto heading = [&](std::size_t from, std::size_t to) {
        if (to - from < 3 || tk[from + 1].text != "=") return false;
        const SqlToken& t = tk[from];
        return (t.kind == SqlToken::Word && !isReservedWord(t.text)) || t.kind == SqlToken::Bracketed ||
               t.kind == SqlToken::Quoted || t.kind == SqlToken::String;
    };
    bool any = false;
    for (const auto& [from, to] : items) any = any || heading(from, to);
    if (!any) return false;
    const std::size_t base = tk[0].begin;
    auto slice = [&](std::size_t from, std::size_t to) {
        return st.text.substr(tk[from].begin - base, tk[to - 1].end - tk[from].begin);
    };
    std::string text = slice(0, items.front().first) + " ";
    for (std::size_t i = 0; i < items.size(); i++) {
        const auto [from, to] = items[i];
        if (i > 0) text += ", ";
        if (from == to) continue;
        if (!heading(from, to)) {
            text += slice(from, to);
            continue;
        }
        // The name in brackets, as the storage engine reads a name of any
        // spelling.
        const SqlToken& t = tk[from];
        std::string name = t.kind == SqlToken::Word ? t.text : t.kind == SqlToken::Bracketed ? identifierText(t)
                                                                                             : unquoteString(t);
        if (name.find(']') != std::string::npos) return false;
        text += slice(from + 2, to) + " AS [" + name + "]";
    }
    if (listEnd < n) text += " " + st.text.substr(tk[listEnd].begin - base);
    return statementOfText(std::move(text), out);
}

} // namespace ts

namespace ts {

bool groupByAll(const SqlStatement& st, SqlStatement& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    const std::size_t n = tk.size();
    std::size_t where = n, group = n;
    for (std::size_t k = 0, depth = 0; k + 2 < n; k++) {
        if (tk[k].text == "(") depth++;
        else if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("WHERE") && where == n) where = k;
        if (tk[k].is("GROUP") && tk[k + 1].is("BY") && tk[k + 2].is("ALL")) {
            group = k;
            break;
        }
    }
    if (group == n) return false;
    // Without a where clause every group is there already; with one, the
    // clause goes and each aggregate counts only the rows it would let by.
    const std::size_t base = tk[0].begin;
    auto slice = [&](std::size_t from, std::size_t to) {
        return from >= to ? std::string() : st.text.substr(tk[from].begin - base, tk[to - 1].end - tk[from].begin);
    };
    const std::string predicate = where < group ? "(" + slice(where + 1, group) + ")" : "";
    static const KeywordSet kAggregates{"COUNT", "SUM", "AVG", "MIN", "MAX"};
    std::string text;
    std::vector<int> closes;  // per open parenthesis: whether an END goes before its close
    for (std::size_t k = 0; k < n; k++) {
        if (k == where) {
            k = group - 1;
            continue;
        }
        if (k == group + 2) continue;  // ALL
        const SqlToken& t = tk[k];
        if (!text.empty()) text += " ";
        if (t.text == ")" && !closes.empty()) {
            if (closes.back()) text += "END ";
            closes.pop_back();
        }
        text += st.text.substr(t.begin - base, t.end - t.begin);
        if (t.text != "(") continue;
        const bool aggregate = !predicate.empty() && k > 0 && kAggregates.has(tk[k - 1]) && (k < where || k > group);
        closes.push_back(aggregate ? 1 : 0);
        if (!aggregate) continue;
        if (k + 1 < n && tk[k + 1].text == "*") {
            text += " CASE WHEN " + predicate + " THEN 1";
            k++;
            continue;
        }
        if (k + 1 < n && (tk[k + 1].is("DISTINCT") || tk[k + 1].is("ALL"))) text += " " + tk[++k].text;
        text += " CASE WHEN " + predicate + " THEN";
    }
    return statementOfText(std::move(text), out);
}

} // namespace ts
