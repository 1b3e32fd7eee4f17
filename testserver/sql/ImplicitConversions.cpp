// The server converts character data to a number, or a number to
// character data, only when asked (convert, cast): a comparison of the two
// (`where i = '5'`, `where c = 5`, IN lists and BETWEEN of such values)
// and INSERT ... SELECT of a character column into a number column are
// refused before anything runs (257). A character literal compared with a
// date or time is converted, as the server does (SqlText.cpp).
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

namespace ts {

namespace {

// What one side of a comparison holds.
enum class Side { Unknown, Char, Number };

struct Operand {
    Side side = Side::Unknown;
    std::string typeName;  // upper case, for the message
};

Operand literalOperand(const SqlToken& t)
{
    Operand o;
    if (t.kind == SqlToken::String) {
        o.side = Side::Char;
        o.typeName = "VARCHAR";
    } else if (t.kind == SqlToken::Number) {
        o.side = Side::Number;
        o.typeName = t.text.find_first_of("eE") != std::string::npos ? "FLOAT"
                     : t.text.find('.') != std::string::npos         ? "NUMERIC"
                                                                     : "INT";
    }
    return o;
}

Operand ofType(const DeclaredType& d)
{
    Operand o;
    if (isCharFamily(d.family)) o.side = Side::Char;
    else if (isNumberFamily(d.family)) o.side = Side::Number;
    o.typeName = upperOf(d.name);
    return o;
}

// A "?" marker at token k: the type its value was sent with.
Operand markerOperand(ExecContext& cx, const std::vector<SqlToken>& tk, std::size_t k)
{
    if (!cx.markers) return {};
    std::size_t index = cx.markerBase;
    for (std::size_t j = 0; j < k; j++)
        if (tk[j].kind == SqlToken::Op && tk[j].text == "?") index++;
    // (A statement being prepared has markers of no format yet; a NULL
    // sent in a character format stands for a value of no type.)
    if (index >= cx.markers->size() || (*cx.markers)[index].type == 0 ||
        (*cx.markers)[index].value.kind == Cell::Null)
        return {};
    return ofType(declaredTypeOfParam((*cx.markers)[index]));
}

// A variable (a parameter sent with the command is one) by its declared
// type: literals, variables and parameters follow one rule.
// (One holding NULL, as a NULL parameter sent in a character format does,
// stands for a value of no type.)
Operand variableOperand(ExecContext& cx, const SqlToken& t)
{
    if (t.kind != SqlToken::Variable || t.text.size() < 2 || t.text[1] == '@' || !cx.frame) return {};
    const Variable* v = cx.frame->find(t.text);
    if (!v || v->value.kind == Cell::Null) return {};
    return ofType(v->type);
}

Operand typedOperand(ExecContext& cx, const SqlToken& t)
{
    Operand o;
    if (t.kind == SqlToken::Variable) return variableOperand(cx, t);
    if (t.kind != SqlToken::Word && t.kind != SqlToken::Bracketed) return o;
    if (t.is("NULL") || t.is("END") || t.is("SELECT")) return o;
    DeclaredType d;
    if (!operandTypeOf(cx, cx.frame, t, d, cx.statement)) return o;
    if (isCharFamily(d.family)) o.side = Side::Char;
    else if (isNumberFamily(d.family)) o.side = Side::Number;
    o.typeName = upperOf(d.name);
    return o;
}

// The operand that ends at token e - 1 (a literal, or a column named
// plainly or qualified); Unknown for anything else.
Operand operandEndingAt(ExecContext& cx, const std::vector<SqlToken>& tk, std::size_t from, std::size_t e)
{
    if (e <= from) return {};
    const SqlToken& t = tk[e - 1];
    if (t.kind == SqlToken::String || t.kind == SqlToken::Number) return literalOperand(t);
    if (t.kind == SqlToken::Op && t.text == "?") return markerOperand(cx, tk, e - 1);
    // A function's name is followed by its "(", so a word here names a
    // column or a variable.
    return typedOperand(cx, t);
}

// The operand that starts at token b; its end in e.
Operand operandStartingAt(ExecContext& cx, const std::vector<SqlToken>& tk, std::size_t b, std::size_t to,
                          std::size_t& e)
{
    e = b;
    if (b >= to) return {};
    std::size_t k = b;
    if (tk[k].text == "-" && k + 1 < to && tk[k + 1].kind == SqlToken::Number) k++;
    const SqlToken& t = tk[k];
    if (t.kind == SqlToken::String || (t.kind == SqlToken::Number && (k == b || tk[b].text == "-"))) {
        e = k + 1;
        return literalOperand(t);
    }
    if (t.kind == SqlToken::Op && t.text == "?") {
        e = k + 1;
        return markerOperand(cx, tk, k);
    }
    if (t.kind == SqlToken::Variable) {
        e = k + 1;
        return variableOperand(cx, t);
    }
    if (t.kind != SqlToken::Word && t.kind != SqlToken::Bracketed) return {};
    // t.col, db..t.col: the column is the last name.
    while (k + 2 < to && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
    if (k >= to || (k + 1 < to && tk[k + 1].text == "(")) return {};
    e = k + 1;
    return typedOperand(cx, tk[k]);
}

bool mismatch(const Operand& a, const Operand& b)
{
    return (a.side == Side::Char && b.side == Side::Number) || (a.side == Side::Number && b.side == Side::Char);
}

void refuse(ExecContext& cx, const Operand& a, const Operand& b, StmtOutcome& failure)
{
    const Operand& ch = a.side == Side::Char ? a : b;
    const Operand& num = a.side == Side::Char ? b : a;
    cx.message(MSG_IMPLICIT_CONVERSION, {ch.typeName, num.typeName});
    failure = StmtOutcome();
    failure.status = DONE_ERROR;
}

// Comparisons, IN lists and BETWEEN of character data with numbers.
bool comparisonMismatch(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    bool inPredicate = false;
    for (std::size_t k = 0; k < tk.size(); k++) {
        const SqlToken& t = tk[k];
        if (t.is("WHERE") || t.is("ON") || t.is("HAVING") || t.is("WHEN") || t.is("AND") || t.is("OR") ||
            t.is("NOT") || t.is("IF") || t.is("WHILE"))
            inPredicate = true;
        else if (t.is("SET") || t.is("SELECT") || t.is("VALUES"))
            inPredicate = false;
        if (!inPredicate) continue;
        if (isComparison(t)) {
            if (k == 0 || isArithmeticOp(tk[k - 1])) continue;
            std::size_t e = 0;
            Operand r = operandStartingAt(cx, tk, k + 1, tk.size(), e);
            if (r.side == Side::Unknown || (e < tk.size() && isArithmeticOp(tk[e]))) continue;
            if (k >= 2 && isArithmeticOp(tk[k - 2])) continue;  // "a + 1 = ..." takes the sum's type
            Operand l = operandEndingAt(cx, tk, 0, k);
            if (mismatch(l, r)) {
                refuse(cx, l, r, failure);
                return true;
            }
            continue;
        }
        if ((t.is("IN") || t.is("BETWEEN")) && k > 0) {
            std::size_t at = k > 1 && tk[k - 1].is("NOT") ? k - 1 : k;
            if (at >= 2 && isArithmeticOp(tk[at - 2])) continue;
            Operand l = operandEndingAt(cx, tk, 0, at);
            if (l.side == Side::Unknown) continue;
            if (t.is("BETWEEN")) {
                std::size_t e = 0;
                Operand r = operandStartingAt(cx, tk, k + 1, tk.size(), e);
                if (mismatch(l, r) && !(e < tk.size() && isArithmeticOp(tk[e]))) {
                    refuse(cx, l, r, failure);
                    return true;
                }
                continue;
            }
            if (k + 1 >= tk.size() || tk[k + 1].text != "(" || (k + 2 < tk.size() && tk[k + 2].is("SELECT"))) continue;
            for (std::size_t j = k + 2; j < tk.size() && tk[j].text != ")"; j++) {
                // Each item of the list that stands alone: a literal, a
                // marker, a variable.
                if (tk[j].kind == SqlToken::Op && tk[j].text != "?") continue;
                if (!(tk[j - 1].text == "(" || tk[j - 1].text == ",") ||
                    !(j + 1 < tk.size() && (tk[j + 1].text == ")" || tk[j + 1].text == ",")))
                    continue;
                std::size_t end = 0;
                Operand r = tk[j].kind == SqlToken::String || tk[j].kind == SqlToken::Number
                                ? literalOperand(tk[j])
                                : operandStartingAt(cx, tk, j, j + 1, end);
                if (mismatch(l, r)) {
                    refuse(cx, l, r, failure);
                    return true;
                }
            }
        }
    }
    return false;
}

// INSERT [INTO] t [(columns)] SELECT ...: a character value of the select
// list for a number column, or a number for a character column.
bool insertSelectMismatch(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 4 || !tk[0].is("INSERT")) return false;
    std::size_t k = tk[1].is("INTO") ? 2 : 1;
    if (k >= tk.size() || tk[k].kind == SqlToken::Op) return false;
    while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
    if (k >= tk.size()) return false;
    std::size_t nameAt = k++;
    std::vector<std::string> names;
    if (k < tk.size() && tk[k].text == "(") {
        for (k++; k < tk.size() && tk[k].text != ")"; k++)
            if (tk[k].text != ",") names.push_back(identifierText(tk[k]));
        k++;
    }
    if (k >= tk.size() || !tk[k].is("SELECT")) return false;
    std::size_t listFrom = 0, listTo = 0;
    selectListBounds(tk, k, listFrom, listTo);
    sqlite3* db = catalogueReader(cx.s);
    std::vector<CatalogColumn> cols;
    if (!db || !Catalogue::lookup(db, storageTableName(identifierText(tk[nameAt]), cx.s.spid), cols)) return false;
    std::vector<const CatalogColumn*> targets;
    if (names.empty()) {
        for (const CatalogColumn& c : cols) targets.push_back(&c);
    } else {
        for (const std::string& n : names) {
            const CatalogColumn* found = nullptr;
            for (const CatalogColumn& c : cols)
                if (c.name == n) found = &c;
            targets.push_back(found);
        }
    }
    auto items = topLevelItems(tk, listFrom, listTo);
    std::vector<DeclaredType> hints = selectHints(cx, st, listFrom, listTo, {});
    for (std::size_t i = 0; i < items.size() && i < targets.size(); i++) {
        if (!targets[i]) continue;
        Operand into;
        into.typeName = upperOf(targets[i]->type.name);
        if (isCharFamily(targets[i]->type.family)) into.side = Side::Char;
        else if (isNumberFamily(targets[i]->type.family)) into.side = Side::Number;
        Operand value;
        if (items[i].second == items[i].first + 1) value = literalOperand(tk[items[i].first]);
        if (value.side == Side::Unknown && i < hints.size() && !hints[i].name.empty()) {
            value.typeName = upperOf(hints[i].name);
            if (isCharFamily(hints[i].family)) value.side = Side::Char;
            else if (isNumberFamily(hints[i].family)) value.side = Side::Number;
        }
        // Character data is never copied into a number column.
        if (value.side == Side::Char && into.side == Side::Number) {
            refuse(cx, value, into, failure);
            return true;
        }
    }
    return false;
}

} // namespace

// CASE whose results mix character data and numbers: the result has the
// number's type, and character data is not converted to it.
bool caseMismatch(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    const std::vector<SqlToken>& tk = st.tokens;
    for (std::size_t k = 0; k < tk.size(); k++) {
        if (!tk[k].is("CASE")) continue;
        Operand ch, num;
        int nest = 0;
        for (std::size_t j = k; j < tk.size(); j++) {
            if (tk[j].is("CASE")) nest++;
            if (tk[j].is("END") && --nest == 0) break;
            if (nest != 1 || !(tk[j].is("THEN") || tk[j].is("ELSE"))) continue;
            // A result that is one operand up to the next WHEN, ELSE or END.
            std::size_t e = 0;
            Operand r = operandStartingAt(cx, tk, j + 1, tk.size(), e);
            if (e >= tk.size() || !(tk[e].is("WHEN") || tk[e].is("ELSE") || tk[e].is("END"))) continue;
            if (r.side == Side::Char && ch.side == Side::Unknown) ch = r;
            if (r.side == Side::Number && num.side == Side::Unknown) num = r;
        }
        if (ch.side != Side::Unknown && num.side != Side::Unknown) {
            refuse(cx, ch, num, failure);
            return true;
        }
    }
    return false;
}

bool implicitConversionRefused(ExecContext& cx, const SqlStatement& st, StmtOutcome& failure)
{
    return insertSelectMismatch(cx, st, failure) || comparisonMismatch(cx, st, failure) ||
           caseMismatch(cx, st, failure);
}

} // namespace ts
