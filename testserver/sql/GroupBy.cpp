// GROUP BY with the server's extended semantics: a select list that names
// a column outside the groups beside aggregates gives one row per
// qualifying row, each with its group's aggregates (with a HAVING of
// aggregates, the rows of the groups it holds for). The storage engine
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

} // namespace

bool extendedGroupBy(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                     std::string& listSql, std::string& restSql)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // GROUP BY at the top level, its end (HAVING, ORDER BY or the end), a
    // HAVING and its end, and a WHERE before them; a UNION or a compute
    // clause leaves the query as it is.
    std::size_t groupAt = 0, groupEnd = tk.size(), havingAt = 0, havingEnd = tk.size(), whereAt = 0;
    int depth = 0;
    for (std::size_t k = listTo; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (tk[k].is("UNION") || tk[k].is("COMPUTE") || tk[k].is("INTO")) return false;
        if (!groupAt && tk[k].is("WHERE")) whereAt = k;
        if (tk[k].is("GROUP") && k + 1 < tk.size() && tk[k + 1].is("BY") && !groupAt) groupAt = k;
        if (groupAt && k > groupAt && tk[k].is("HAVING") && !havingAt) {
            havingAt = k;
            groupEnd = k;
        }
        if (groupAt && k > groupAt && tk[k].is("ORDER")) {
            if (havingAt) havingEnd = k;
            else groupEnd = k;
            break;
        }
    }
    if (!groupAt || groupAt + 2 >= groupEnd || (havingAt && havingAt + 1 >= havingEnd)) return false;
    std::vector<std::string> grouped;
    for (const auto& g : topLevelItems(tk, groupAt + 2, groupEnd)) {
        grouped.push_back(plainColumn(tk, g.first, g.second));
        if (grouped.back().empty()) return false;  // grouped by an expression
    }
    // A HAVING of aggregates and grouped columns keeps the rows of the
    // groups it holds for; one naming another column is left as it is.
    bool havingAggregate = false;
    for (std::size_t k = havingAt ? havingAt + 1 : havingEnd; k < havingEnd; k++) {
        if (isAggregateWord(tk[k]) && k + 1 < havingEnd && tk[k + 1].text == "(") {
            havingAggregate = true;
            k = closingParen(tk, k + 1, havingEnd);
            continue;
        }
        if (tk[k].kind != SqlToken::Word && tk[k].kind != SqlToken::Bracketed) continue;
        if (tk[k].is("AND") || tk[k].is("OR") || tk[k].is("NOT") || tk[k].is("NULL") || tk[k].is("IS") ||
            tk[k].is("BETWEEN") || tk[k].is("IN") || tk[k].is("LIKE"))
            continue;
        if (k + 1 < havingEnd && (tk[k + 1].text == "(" || tk[k + 1].text == ".")) continue;
        bool in = false;
        for (const std::string& g : grouped) in = in || g == identifierText(tk[k]);
        if (!in) return false;
    }
    if (havingAt && !havingAggregate) return false;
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
    std::string from, cond, after;
    std::size_t fromEnd = whereAt ? whereAt : groupAt;
    if (listTo < fromEnd && !rewriteForStorage(st, listTo, fromEnd, ro, from, bad)) return false;
    if (whereAt && !rewriteForStorage(st, whereAt + 1, groupAt, ro, cond, bad)) return false;
    std::size_t restAt = havingAt ? havingEnd : groupEnd;
    if (restAt < tk.size() && !rewriteForStorage(st, restAt, tk.size(), ro, after, bad)) return false;
    std::string where = cond.empty() ? "" : "(" + cond + ")";
    if (havingAt) {
        // The rows of the groups the HAVING holds for.
        std::string having;
        if (!rewriteForStorage(st, havingAt + 1, havingEnd, ro, having, bad)) return false;
        where += std::string(where.empty() ? "" : " AND ") + "(" + partition + ") IN (SELECT " + partition + " " +
                 from + (cond.empty() ? "" : " WHERE (" + cond + ")") + " GROUP BY " + partition + " HAVING " + having +
                 ")";
    }
    restSql = from + (where.empty() ? "" : " WHERE " + where) + " " + after;
    return true;
}

} // namespace ts
