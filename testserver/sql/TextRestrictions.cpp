// What the server refuses of text, image and unitext columns, before the
// statement runs: to sort by one (ORDER BY, 420), to group by one (GROUP
// BY, 420), to select one as DISTINCT (421), to compare one other than
// with LIKE or IS NULL (306), and to make one an index key (1919). The
// storage engine would do each of these.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

namespace ts {

namespace {

bool isTextFamily(Family f) { return f == Family::Text || f == Family::Image || f == Family::UniText; }

std::string lowered(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The names of the catalogue's text, image and unitext columns, read again
// when the schema changes: most statements name none, and are let through
// without a look at their tokens' types.
class TextColumnNames {
public:
    // The names (lower case), or null when there are none. Each session's
    // thread keeps them while the epoch stays: a statement takes no lock
    // of all sessions for them.
    const std::shared_ptr<const std::set<std::string>>& names(ExecContext& cx)
    {
        thread_local uint64_t seen = 0;
        thread_local std::shared_ptr<const std::set<std::string>> kept;
        const uint64_t epoch = schemaEpoch();
        if (seen != epoch) {
            kept = shared(cx, epoch);
            seen = epoch;
        }
        return kept;
    }

private:
    std::shared_ptr<const std::set<std::string>> shared(ExecContext& cx, uint64_t epoch)
    {
        std::lock_guard<std::mutex> g(m_);
        if (epoch != epoch_) {
            auto names = std::make_shared<std::set<std::string>>();
            sqlite3* db = catalogueReader(cx.s);
            sqlite3_stmt* q = nullptr;
            if (db && sqlite3_prepare_v2(db,
                                         "SELECT DISTINCT col_name FROM tds_columns WHERE lower(type_name) IN"
                                         " ('text', 'image', 'unitext')",
                                         -1, &q, nullptr) == SQLITE_OK)
                while (sqlite3_step(q) == SQLITE_ROW)
                    names->insert(lowered(reinterpret_cast<const char*>(sqlite3_column_text(q, 0))));
            sqlite3_finalize(q);
            if (names->empty()) names_.reset();
            else names_ = std::move(names);
            epoch_ = epoch;
        }
        return names_;
    }

    std::mutex m_;
    uint64_t epoch_ = 0;
    std::shared_ptr<const std::set<std::string>> names_;
};

TextColumnNames g_textColumns;

bool isName(const SqlToken& t) { return t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed; }

bool textComparison(const SqlToken& t)
{
    if (t.kind != SqlToken::Op) return t.is("IN") || t.is("BETWEEN");
    static const char* const kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"};
    for (const char* o : kOps)
        if (t.text == o) return true;
    return false;
}

class TextCheck {
public:
    TextCheck(ExecContext& cx, const SqlStatement& st, const std::set<std::string>& names)
        : cx_(cx), st_(st), names_(names)
    {
    }

    // Whether tokens [b, e) are one column (maybe qualified) of a text type.
    bool textColumn(std::size_t b, std::size_t e) const
    {
        const std::vector<SqlToken>& tk = st_.tokens;
        if (b >= e || e > tk.size()) return false;
        for (std::size_t k = b; k < e; k++) {
            bool nameAt = (k - b) % 2 == 0;
            if (nameAt ? !isName(tk[k]) : tk[k].text != ".") return false;
        }
        if ((e - b) % 2 == 0) return false;
        return textName(e - 1);
    }

    // Whether token k is the name of a text column (a column of the
    // statement's tables when one of them has it).
    bool textName(std::size_t k) const
    {
        const SqlToken& t = st_.tokens[k];
        if (!isName(t) || names_.count(lowered(identifierText(t))) == 0) return false;
        DeclaredType d;
        return operandTypeOf(cx_, cx_.frame, t, d, &st_) && isTextFamily(d.family);
    }

    // The column operand that ends just before token k (or starts just
    // after it): a name, maybe qualified, that is not a function's.
    bool textBefore(std::size_t k) const
    {
        const std::vector<SqlToken>& tk = st_.tokens;
        if (k == 0 || !isName(tk[k - 1])) return false;
        std::size_t b = k - 1;
        while (b >= 2 && tk[b - 1].text == "." && isName(tk[b - 2])) b -= 2;
        return textColumn(b, k);
    }
    bool textAfter(std::size_t k) const
    {
        const std::vector<SqlToken>& tk = st_.tokens;
        std::size_t e = k + 1;
        if (e >= tk.size() || !isName(tk[e])) return false;
        while (e + 2 < tk.size() && tk[e + 1].text == "." && isName(tk[e + 2])) e += 2;
        if (e + 1 < tk.size() && tk[e + 1].text == "(") return false;
        return textColumn(k + 1, e + 1);
    }

private:
    ExecContext& cx_;
    const SqlStatement& st_;
    const std::set<std::string>& names_;
};

// Items of a list from token `from` at this depth, up to a word that ends
// the clause or the closing parenthesis.
bool listHasText(const TextCheck& check, const std::vector<SqlToken>& tk, std::size_t from)
{
    int depth = 0;
    std::size_t itemStart = from;
    for (std::size_t k = from; k <= tk.size(); k++) {
        bool end = k == tk.size();
        if (!end && tk[k].text == "(") depth++;
        if (!end && tk[k].text == ")" && --depth < 0) end = true;
        if (!end && depth == 0 &&
            (tk[k].is("HAVING") || tk[k].is("ORDER") || tk[k].is("UNION") || tk[k].is("COMPUTE") ||
             tk[k].is("FOR") || tk[k].is("AT") || tk[k].is("FROM") || tk[k].is("INTO") || tk[k].is("WHERE") ||
             tk[k].is("GROUP") || tk[k].is("PLAN")))
            end = true;
        if (!end && !(depth == 0 && tk[k].text == ",")) continue;
        std::size_t e = k;
        // An ORDER BY item's direction is not part of it.
        if (e > itemStart && (tk[e - 1].is("ASC") || tk[e - 1].is("DESC"))) e--;
        // A select item's alias neither.
        if (e > itemStart + 2 && tk[e - 2].is("AS")) e -= 2;
        if (check.textColumn(itemStart, e)) return true;
        if (end) return false;
        itemStart = k + 1;
    }
    return false;
}

} // namespace

bool textRestrictionRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::shared_ptr<const std::set<std::string>>& held = g_textColumns.names(cx);
    if (!held) return false;
    const std::set<std::string>& names = *held;
    const std::vector<SqlToken>& tk = st.tokens;
    bool mentioned = false;
    for (const SqlToken& t : tk) mentioned = mentioned || (isName(t) && names.count(lowered(identifierText(t))) != 0);
    if (!mentioned) return false;
    TextCheck check(cx, st, names);
    bool update = !tk.empty() && tk[0].is("UPDATE");
    bool inSet = false;   // an UPDATE's SET list: '=' assigns there
    bool inList = false;  // a select list: "@v = column" assigns there
    for (std::size_t k = 0; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (t.is("SET")) inSet = update;
        if (t.is("WHERE") || t.is("FROM")) inSet = false;
        if (t.is("SELECT")) inList = true;
        if (t.is("FROM") || t.is("WHERE") || t.is("INTO")) inList = false;
        if (t.is("BY") && k > 0 && (tk[k - 1].is("ORDER") || tk[k - 1].is("GROUP")) && listHasText(check, tk, k + 1)) {
            failure = statementFailed(cx, MSG_TEXT_ORDER, {tk[k - 1].is("ORDER") ? "ORDER BY" : "GROUP BY"});
            return true;
        }
        if (t.is("DISTINCT") && k > 0 && tk[k - 1].is("SELECT") && listHasText(check, tk, k + 1)) {
            failure = statementFailed(cx, MSG_TEXT_DISTINCT, {});
            return true;
        }
        if (textComparison(t) && !(t.text == "=" && (inSet || (inList && k > 0 && tk[k - 1].kind == SqlToken::Variable)))) {
            bool before = check.textBefore(k);
            // "x not in", "x not between": the operand stands before NOT.
            if (!before && t.kind != SqlToken::Op && k > 0 && tk[k - 1].is("NOT")) before = check.textBefore(k - 1);
            if (before || (t.kind == SqlToken::Op && check.textAfter(k))) {
                failure = statementFailed(cx, MSG_TEXT_COMPARE, {});
                return true;
            }
        }
    }
    return false;
}

bool textIndexRefused(ExecContext& cx, const std::string& table, const std::vector<std::string>& columns,
                      StmtOutcome& failure)
{
    std::vector<CatalogColumn> cols;
    if (!Catalogue::lookup(cx.s.db, table, cols)) return false;
    for (const std::string& name : columns)
        for (const CatalogColumn& c : cols)
            if (c.name == name && isTextFamily(c.type.family)) {
                failure = statementFailed(cx, MSG_TEXT_INDEX, {name});
                failure.abortBatch = true;
                return true;
            }
    return false;
}

} // namespace ts
