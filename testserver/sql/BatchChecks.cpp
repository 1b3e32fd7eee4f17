// What the server's compilation of a batch refuses before any of its
// statements runs: a name longer than 255 bytes, a variable declared twice
// or of a type no variable may have, and a SELECT that both assigns
// variables and returns columns.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <unordered_set>

namespace ts {

namespace {

constexpr std::size_t kMaxIdentifier = 255;
// A database's name is a sysname (db_name() answers one): longer names are
// refused where a statement names a database to create or to use.
constexpr std::size_t kMaxDatabaseName = 30;

bool refuse(ExecContext& cx, int32_t number, std::initializer_list<std::string> args)
{
    cx.message(number, args);
    return true;
}

// DECLARE @a int, @b text: each variable and the word of its type, in a
// batch or in the body of a procedure it creates.
bool declarationRefused(ExecContext& cx, const SqlStatement& st, std::unordered_set<std::string>& declared)
{
    const std::vector<SqlToken>& tk = st.tokens;
    for (std::size_t k = 0; k + 2 < tk.size(); k++) {
        if (!tk[k].is("DECLARE") || tk[k + 1].kind != SqlToken::Variable) continue;
        for (std::size_t j = k + 1; j < tk.size() && tk[j].kind == SqlToken::Variable;) {
            if (!declared.insert(tk[j].text).second) return refuse(cx, MSG_VARIABLE_TWICE, {tk[j].text});
            std::size_t type = j + 1;
            if (type < tk.size() && tk[type].is("AS")) type++;
            if (type < tk.size() && (tk[type].is("TEXT") || tk[type].is("IMAGE") || tk[type].is("UNITEXT")))
                return refuse(cx, MSG_TEXT_VARIABLE, {});
            // Past the type and its sizes to the comma of the next one.
            std::size_t e = type + 1;
            if (e < tk.size() && tk[e].text == "(") e = closingParen(tk, e, tk.size()) + 1;
            if (e >= tk.size() || tk[e].text != ",") break;
            j = e + 1;
        }
    }
    return false;
}

// SELECT @a = x, y: an item that assigns beside one that does not.
bool assignmentMixRefused(ExecContext& cx, const SqlStatement& st)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 3 || !tk[0].is("SELECT")) return false;
    std::size_t from = 0, to = 0;
    selectListBounds(tk, 0, from, to);
    bool assigns = false, returns = false;
    for (const auto& [b, e] : topLevelItems(tk, from, to)) {
        const bool assignment = e > b + 1 && tk[b].kind == SqlToken::Variable && tk[b].text.rfind("@@", 0) != 0 &&
                                tk[b + 1].text == "=";
        (assignment ? assigns : returns) = true;
    }
    return assigns && returns && refuse(cx, MSG_ASSIGN_AND_SELECT, {});
}

// #tables a procedure's body reads or writes that neither exist for the
// session nor are made by the body itself (create table, select into).
bool missingTempTable(ExecContext& cx, const std::vector<SqlToken>& tk)
{
    std::unordered_set<std::string> made;
    for (std::size_t k = 0; k + 2 < tk.size(); k++) {
        if ((tk[k].is("CREATE") && tk[k + 1].is("TABLE")) || tk[k].is("INTO"))
            if (tk[k + 1].text[0] == '#' || tk[k + 2].text[0] == '#')
                made.insert(tk[k + 1].text[0] == '#' ? tk[k + 1].text : tk[k + 2].text);
    }
    for (std::size_t k = 1; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (t.kind != SqlToken::Word || t.text[0] != '#' || made.count(t.text)) continue;
        if (!(tk[k - 1].is("FROM") || tk[k - 1].is("JOIN") || tk[k - 1].is("UPDATE") || tk[k - 1].text == ","))
            continue;
        std::vector<CatalogColumn> cols;
        if (Catalogue::lookup(cx.s.db, storageTableName(t.text, cx.s.spid), cols)) continue;
        return refuse(cx, MSG_NO_OBJECT, {t.text});
    }
    return false;
}

} // namespace

bool procedureBodyRefused(ExecContext& cx, const std::vector<SqlToken>& tokens)
{
    SqlStatement body;
    body.tokens = tokens;
    std::unordered_set<std::string> declared;
    return declarationRefused(cx, body, declared) || missingTempTable(cx, tokens);
}

bool batchRefused(ExecContext& cx, const std::vector<SqlToken>& tokens, const std::vector<SqlStatement>& stmts)
{
    for (const SqlToken& t : tokens) {
        if (t.kind != SqlToken::Word && t.kind != SqlToken::Bracketed && t.kind != SqlToken::Variable) continue;
        const std::string name = t.kind == SqlToken::Variable ? t.text : identifierText(t);
        if (name.size() > kMaxIdentifier)
            return refuse(cx, MSG_NAME_TOO_LONG, {name.substr(0, 30), std::to_string(kMaxIdentifier)});
    }
    for (const SqlStatement& st : stmts) {
        const std::vector<SqlToken>& tk = st.tokens;
        const std::size_t at = !tk.empty() && tk[0].is("USE") ? 1
                               : tk.size() > 1 && tk[0].is("CREATE") && tk[1].is("DATABASE") ? 2
                                                                                              : 0;
        if (at == 0 || at >= tk.size() || (tk[at].kind != SqlToken::Word && tk[at].kind != SqlToken::Bracketed &&
                                           tk[at].kind != SqlToken::Quoted))
            continue;
        const std::string name = identifierText(tk[at]);
        if (name.size() > kMaxDatabaseName)
            return refuse(cx, MSG_NAME_TOO_LONG, {name.substr(0, 30), std::to_string(kMaxDatabaseName)});
    }
    std::unordered_set<std::string> declared;
    for (const SqlStatement& st : stmts)
        if (declarationRefused(cx, st, declared) || assignmentMixRefused(cx, st)) return true;
    return false;
}

} // namespace ts
