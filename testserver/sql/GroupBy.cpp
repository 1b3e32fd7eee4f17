// GROUP BY with the server's extended semantics: a select list that names
// a column outside the groups beside aggregates gives one row per
// qualifying row, each with its group's aggregates. The storage engine
// collapses such a group to one row, so the query runs with each aggregate
// as a window over its group instead.
#include "testserver/sql/Commands.h"

namespace ts {

namespace {

bool isAggregateWord(const SqlToken& t)
{
    return t.is("COUNT") || t.is("SUM") || t.is("AVG") || t.is("MIN") || t.is("MAX");
}

// The name a plain column item [b, e) ends with ("c", "t.c"); empty for
// any other expression.
std::string plainColumn(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e)
{
    auto isName = [](const SqlToken& t) { return t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed; };
    if (e == b + 1 && isName(tk[b])) return identifierText(tk[b]);
    if (e == b + 3 && isName(tk[b]) && tk[b + 1].text == "." && isName(tk[b + 2])) return identifierText(tk[b + 2]);
    return {};
}

std::size_t closingParen(const std::vector<SqlToken>& tk, std::size_t open, std::size_t to)
{
    int depth = 0;
    for (std::size_t k = open; k < to; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")" && --depth == 0) return k;
    }
    return to;
}

} // namespace

bool extendedGroupBy(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                     std::string& listSql, std::string& restSql)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // GROUP BY at the top level, and its end (ORDER BY or the end); a
    // HAVING, a UNION or a compute clause leaves the query as it is.
    std::size_t groupAt = 0, groupEnd = tk.size();
    int depth = 0;
    for (std::size_t k = listTo; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("HAVING") || tk[k].is("UNION") || tk[k].is("COMPUTE") || tk[k].is("INTO")) return false;
        if (tk[k].is("GROUP") && k + 1 < tk.size() && tk[k + 1].is("BY") && !groupAt) groupAt = k;
        if (groupAt && k > groupAt && tk[k].is("ORDER")) {
            groupEnd = k;
            break;
        }
    }
    if (!groupAt || groupAt + 2 >= groupEnd) return false;
    std::vector<std::string> grouped;
    for (const auto& g : topLevelItems(tk, groupAt + 2, groupEnd)) grouped.push_back(plainColumn(tk, g.first, g.second));
    // Aggregate items (an aggregate call, with its alias) and whether some
    // plain column is outside the groups.
    auto items = topLevelItems(tk, listFrom, listTo);
    std::vector<std::size_t> aggregateClose(items.size(), 0);
    bool outside = false, anyAggregate = false;
    for (std::size_t n = 0; n < items.size(); n++) {
        std::size_t b = items[n].first, e = items[n].second;
        if (b + 1 < e && tk[b + 1].text == "=") return false;  // "name = expr", "@v = expr"
        if (b + 1 < e && isAggregateWord(tk[b]) && tk[b + 1].text == "(") {
            std::size_t close = closingParen(tk, b + 1, e);
            if (close >= e) return false;
            for (std::size_t k = b + 2; k < close; k++)
                if (tk[k].is("DISTINCT")) return false;  // no window takes a DISTINCT aggregate
            // Only an alias may follow the call.
            if (close + 1 < e && !(tk[close + 1].is("AS") || (close + 2 == e && tk[close + 1].kind != SqlToken::Op)))
                return false;
            aggregateClose[n] = close;
            anyAggregate = true;
            continue;
        }
        for (std::size_t k = b; k < e; k++)
            if (isAggregateWord(tk[k]) && k + 1 < e && tk[k + 1].text == "(") return false;  // nested aggregate
        std::string name = plainColumn(tk, b, e);
        if (name.empty()) continue;
        bool in = false;
        for (const std::string& g : grouped) in = in || g == name;
        outside = outside || !in;
    }
    if (!anyAggregate || !outside) return false;
    RewriteOptions ro = cx.rewriteOptions();
    std::string bad, partition, piece;
    if (!rewriteForStorage(st, groupAt + 2, groupEnd, ro, partition, bad)) return false;
    listSql.clear();
    for (std::size_t n = 0; n < items.size(); n++) {
        std::size_t b = items[n].first, e = items[n].second, close = aggregateClose[n];
        if (!close) {
            if (!rewriteForStorage(st, b, e, ro, piece, bad)) return false;
        } else {
            std::string call, alias;
            if (!rewriteForStorage(st, b, close + 1, ro, call, bad)) return false;
            if (close + 1 < e && !rewriteForStorage(st, close + 1, e, ro, alias, bad)) return false;
            piece = call + " OVER (PARTITION BY " + partition + ") " + alias;
        }
        listSql += (n ? ", " : "") + piece;
    }
    std::string before, after;
    if (listTo < groupAt && !rewriteForStorage(st, listTo, groupAt, ro, before, bad)) return false;
    if (groupEnd < tk.size() && !rewriteForStorage(st, groupEnd, tk.size(), ro, after, bad)) return false;
    restSql = before + " " + after;
    return true;
}

} // namespace ts
