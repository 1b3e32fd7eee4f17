// The types of a SELECT's result columns as the server derives them,
// before any row is read: columns keep their declared types, literals,
// variables, parameters and arithmetic get the types the server gives
// them, and the side of an outer join that may find no row is nullable.
#include "testserver/sql/Commands.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ts {

// Tokens [from, to) of a statement split at its top-level commas.
std::vector<std::pair<std::size_t, std::size_t>> topLevelItems(const std::vector<SqlToken>& tk, std::size_t from,
                                                               std::size_t to)
{
    std::vector<std::pair<std::size_t, std::size_t>> items;
    int depth = 0;
    std::size_t b = from;
    for (std::size_t k = from; k < to; k++) {
        if (tk[k].kind == SqlToken::Op && tk[k].text == "(") depth++;
        if (tk[k].kind == SqlToken::Op && tk[k].text == ")") depth--;
        if (depth == 0 && tk[k].kind == SqlToken::Op && tk[k].text == ",") {
            items.emplace_back(b, k);
            b = k + 1;
        }
    }
    if (b < to) items.emplace_back(b, to);
    return items;
}

namespace {

// Tables named after FROM at the top level of a SELECT.
std::vector<std::string> fromTables(const std::vector<SqlToken>& tk, std::size_t from)
{
    std::vector<std::string> out;
    int depth = 0;
    for (std::size_t k = from; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0 || !tk[k].is("FROM")) continue;
        bool expectName = true;
        for (std::size_t j = k + 1; j < tk.size(); j++) {
            const SqlToken& t = tk[j];
            if (t.is("WHERE") || t.is("GROUP") || t.is("ORDER") || t.is("HAVING") || t.is("UNION")) break;
            if (t.text == ",") { expectName = true; continue; }
            if (t.is("JOIN")) { expectName = true; continue; }
            if (expectName && (t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed || t.kind == SqlToken::Quoted)) {
                // db..t and dbo.t name t.
                std::size_t e = j;
                while (e + 1 < tk.size() && tk[e + 1].text == ".") {
                    e++;
                    if (e + 1 < tk.size() && tk[e + 1].text == ".") e++;
                    if (e + 1 < tk.size()) e++;
                }
                out.push_back(identifierText(tk[e]));
                j = e;
                expectName = false;
            }
        }
        break;
    }
    return out;
}

} // namespace

std::vector<std::string> outerJoinedTables(const std::vector<SqlToken>& tk, std::size_t from)
{
    std::vector<std::string> out, seen;
    int depth = 0;
    std::size_t k = from;
    for (; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth == 0 && tk[k].is("FROM")) break;
    }
    enum class Side { None, Left, Right, Full } pending = Side::None;
    bool expectName = true;
    for (std::size_t j = k + 1; j < tk.size(); j++) {
        const SqlToken& t = tk[j];
        if (t.text == "(") depth++;
        if (t.text == ")") depth--;
        if (depth != 0) continue;
        if (t.is("WHERE") || t.is("GROUP") || t.is("ORDER") || t.is("HAVING") || t.is("UNION")) break;
        if (t.is("LEFT")) pending = Side::Left;
        else if (t.is("RIGHT")) pending = Side::Right;
        else if (t.is("FULL")) pending = Side::Full;
        if (t.text == "," || t.is("JOIN")) { expectName = true; continue; }
        if (t.is("ON")) { expectName = false; continue; }
        if (!expectName || !(t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed || t.kind == SqlToken::Quoted) ||
            t.is("LEFT") || t.is("RIGHT") || t.is("FULL") || t.is("OUTER") || t.is("INNER") || t.is("CROSS"))
            continue;
        std::size_t e = j;
        while (e + 1 < tk.size() && tk[e + 1].text == ".") {
            e++;
            if (e + 1 < tk.size() && tk[e + 1].text == ".") e++;
            if (e + 1 < tk.size()) e++;
        }
        std::string name = identifierText(tk[e]);
        if (pending == Side::Right || pending == Side::Full) out.insert(out.end(), seen.begin(), seen.end());
        if (pending == Side::Left || pending == Side::Full) out.push_back(name);
        seen.push_back(std::move(name));
        pending = Side::None;
        j = e;
        expectName = false;
    }
    return out;
}

namespace {

bool columnType(ExecContext& cx, const std::vector<std::string>& tables, const std::string& column, DeclaredType& out)
{
    for (const std::string& t : tables) {
        const std::vector<CatalogColumn>* cols = Catalogue::find(cx.s.db, storageTableName(t, cx.s.spid));
        if (cols == nullptr) continue;
        for (const CatalogColumn& c : *cols)
            if (strcasecmp(c.name.c_str(), column.c_str()) == 0) {
                out = c.type;
                return true;
            }
    }
    return false;
}

bool expressionType(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                    const std::vector<std::string>& tables, const std::vector<Param>& params, DeclaredType& out);
DeclaredType holdingType(const DeclaredType& a, const DeclaredType& b);

bool isBigUnsigned(const DeclaredType& t) { return t.family == Family::UInt && t.length == 8; }

// Precision and scale of an exact operand: integers count as numerics of
// their digits.
bool exactShape(const DeclaredType& t, int& p, int& s)
{
    if (t.family == Family::Numeric || t.family == Family::Decimal) {
        p = t.precision;
        s = t.scale;
        return true;
    }
    if (t.family == Family::Int || t.family == Family::UInt) {
        p = t.length >= 8 ? 19 : t.length == 4 ? 10 : t.length == 2 ? 5 : 3;
        s = 0;
        return true;
    }
    return false;
}

// The type of a number written in the statement: an integer is an int
// (a numeric when too large for one), a decimal fraction a numeric of its
// digits, a number with an exponent a float.
bool literalType(const SqlToken& t, DeclaredType& out)
{
    std::string why;
    const std::string& x = t.text;
    if (x.find_first_of("eE") != std::string::npos) return parseDeclaredType("float", out, why);
    std::size_t dot = x.find('.');
    std::string ip = x.substr(0, dot), fp = dot == std::string::npos ? "" : x.substr(dot + 1);
    ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
    if (dot == std::string::npos && ip.size() <= 10 && std::strtoll(ip.c_str(), nullptr, 10) <= 2147483647LL)
        return parseDeclaredType("int", out, why);
    int p = static_cast<int>(ip.size() + fp.size()), sc = static_cast<int>(fp.size());
    if (p == 0) p = 1;
    if (p > 38) return false;
    return parseDeclaredType("numeric(" + std::to_string(p) + "," + std::to_string(sc) + ")", out, why);
}

// The type of "l op r" where both sides have types: exact numerics keep
// exact results with the precision and scale the server derives for the
// operator; a float on either side makes a float.
bool arithmeticType(const DeclaredType& l, const DeclaredType& r, char op, DeclaredType& out)
{
    std::string why;
    if (l.family == Family::Float || r.family == Family::Float) {
        // A float on either side makes a float; reals with each other or
        // with any exact number stay real.
        const bool real = (l.family != Family::Float || l.length == 4) && (r.family != Family::Float || r.length == 4);
        return parseDeclaredType(real ? "real" : "float", out, why);
    }
    bool lInt = l.family == Family::Int || l.family == Family::UInt;
    bool rInt = r.family == Family::Int || r.family == Family::UInt;
    if (lInt && rInt) {
        // The wider of the two integer types: smallint + smallint is a
        // smallint, and overflows past 32767.
        out = l.length >= r.length ? l : r;
        return true;
    }
    // Money with an integer, an exact numeric or money stays money (both
    // smallmoney, or smallmoney and an integer: smallmoney).
    bool lMoney = l.family == Family::Money || l.family == Family::SmallMoney;
    bool rMoney = r.family == Family::Money || r.family == Family::SmallMoney;
    if (lMoney || rMoney) {
        if (!(lMoney || lInt || isExactFamily(l.family)) || !(rMoney || rInt || isExactFamily(r.family))) return false;
        bool small = (l.family == Family::SmallMoney || lInt) && (r.family == Family::SmallMoney || rInt);
        return parseDeclaredType(small ? "smallmoney" : "money", out, why);
    }
    int p1, s1, p2, s2;
    if (!exactShape(l, p1, s1) || !exactShape(r, p2, s2)) return false;
    int p, sc, whole;
    switch (op) {
    case '+': case '-':
        sc = std::max(s1, s2);
        whole = std::max(p1 - s1, p2 - s2);
        p = whole + sc + 1;
        break;
    case '*':
        p = p1 + p2 + 1;
        sc = s1 + s2;
        whole = p - sc;
        break;
    case '/':
        sc = std::max(s1 + p2 + 1, 6);
        p = p1 - s1 + s2 + sc;
        whole = p - sc;
        break;
    default: return false;
    }
    // Past 38 digits the precision is 38 and the scale gives way to the
    // integer digits, but not below 6 (nor below its own when smaller):
    // a value whose integer part then does not fit is an arithmetic
    // overflow, not a fraction cut off.
    if (p > 38) {
        sc = std::max(std::min(sc, 38 - whole), std::min(sc, 6));
        p = 38;
    }
    return parseDeclaredType("numeric(" + std::to_string(p) + "," + std::to_string(sc) + ")", out, why);
}

// The type of "l + r" of character values: a varchar (univarchar when
// either side is one) as long as both together, up to the longest value.
bool concatenationType(const DeclaredType& l, const DeclaredType& r, DeclaredType& out)
{
    std::string why;
    const auto uni = [](Family f) { return f == Family::UniChar || f == Family::UniVarChar || f == Family::UniText; };
    if (l.family == Family::Text || r.family == Family::Text || l.family == Family::UniText || r.family == Family::UniText)
        return false;
    const bool u = uni(l.family) || uni(r.family);
    const uint32_t length = std::min<uint32_t>(l.length + r.length, 16384);
    if (!parseDeclaredType(u ? "univarchar" : "varchar", out, why)) return false;
    out.length = length;
    out.nullable = l.nullable && r.nullable;  // NULL + 'a' is 'a'

    return true;
}

// An integer written in the statement, beside an exact numeric, counts as
// a numeric of its own digits (3 is numeric(1,0)): 1.0 / 3 is
// numeric(7,6), not a quotient as wide as an int's ten digits make it.
void literalAsDigits(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e, const DeclaredType& other,
                     DeclaredType& t)
{
    if (b < e && (tk[b].text == "-" || tk[b].text == "+")) b++;
    if (b + 1 != e || tk[b].kind != SqlToken::Number || (t.family != Family::Int && t.family != Family::UInt) ||
        (other.family != Family::Numeric && other.family != Family::Decimal))
        return;
    const std::string& x = tk[b].text;
    std::size_t digits = x.size() - std::min(x.find_first_not_of('0'), x.size());
    std::string why;
    DeclaredType n;
    if (parseDeclaredType("numeric(" + std::to_string(std::max<std::size_t>(digits, 1)) + ",0)", n, why)) t = n;
}

// Splits tokens [b, e) at its last top-level operator of the lowest
// precedence; false when there is none.
bool splitArithmetic(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e, std::size_t& at)
{
    for (const char* ops : {"+-", "*/"}) {
        int depth = 0;
        for (std::size_t k = e; k-- > b;) {
            // CASE ... END nests as parentheses do.
            if (tk[k].text == ")" || tk[k].is("END")) depth++;
            if (tk[k].text == "(" || tk[k].is("CASE")) depth--;
            if (depth != 0 || k == b || tk[k].kind != SqlToken::Op || tk[k].text.size() != 1 ||
                !std::strchr(ops, tk[k].text[0]))
                continue;
            // A sign after another operator is not a binary operator.
            if (tk[k - 1].kind == SqlToken::Op && tk[k - 1].text != ")") continue;
            at = k;
            return true;
        }
    }
    return false;
}

// The declared type of a "?" marker or a parameter sent with the command.
bool markerType(ExecContext& cx, const SqlStatement& st, std::size_t at, const std::vector<Param>& params,
                DeclaredType& out)
{
    const std::vector<Param>& m = cx.markers ? *cx.markers : params;
    std::size_t index = cx.markers ? cx.markerBase : 0;
    for (std::size_t k = 0; k < at; k++)
        if (st.tokens[k].text == "?") index++;
    if (index >= m.size() || m[index].value.kind == Cell::Null) return false;
    out = declaredTypeOfParam(m[index]);
    return true;
}

} // namespace

bool valueDateType(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                   const std::vector<Param>& params, const RewriteOptions& ro, DeclaredType& out)
{
    if (e == b + 1 && st.tokens[b].text == "?") return markerType(cx, st, b, params, out) && isDateFamily(out.family);
    // A variable (a parameter sent with the command is one) holding a date.
    if (e == b + 1 && st.tokens[b].kind == SqlToken::Variable) {
        const Variable* v = cx.frame != nullptr ? cx.frame->find(st.tokens[b].text) : nullptr;
        if (v == nullptr || v->value.kind == Cell::Null || !isDateFamily(v->type.family)) return false;
        out = v->type;
        return true;
    }
    return dateTypeOf(st, b, e, ro, out);
}

namespace {

// Declared type of one select-list expression, when the server would give
// it one: a column, a variable, a parameter, a literal, arithmetic of
// typed operands, convert and cast, and aggregates or isnull of a column.
bool expressionType(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                    const std::vector<std::string>& tables, const std::vector<Param>& params, DeclaredType& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (b >= e) return false;
    std::string why;
    if (e - b == 1 && tk[b].kind == SqlToken::Variable) {
        Variable* v = cx.frame ? cx.frame->find(tk[b].text) : nullptr;
        if (!v) return false;
        out = v->type;
        return true;
    }
    if (e - b == 1 && tk[b].kind == SqlToken::Number) return literalType(tk[b], out);
    if (e - b == 2 && tk[b].text == "$" && tk[b + 1].kind == SqlToken::Number) return parseDeclaredType("money", out, why);
    if (e - b == 1 && tk[b].text == "?") return markerType(cx, st, b, params, out);
    if (e - b == 1 && tk[b].kind == SqlToken::String) {
        // A character literal: a varchar of its length ('' is one blank),
        // in bytes of the session's character set.
        const std::string text = unquoteString(tk[b]);
        std::size_t n = text.size();
        if (cx.s.latin1)
            n = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
        n = std::max<std::size_t>(1, n);
        if (!parseDeclaredType("varchar(" + std::to_string(std::min<std::size_t>(n, 16384)) + ")", out, why)) return false;
        out.nullable = false;
        return true;
    }
    std::size_t at = 0;
    if (splitArithmetic(tk, b, e, at)) {
        DeclaredType l, r;
        if (!expressionType(cx, st, b, at, tables, params, l) || !expressionType(cx, st, at + 1, e, tables, params, r)) return false;
        const DeclaredType lWas = l;
        literalAsDigits(tk, b, at, r, l);
        literalAsDigits(tk, at + 1, e, lWas, r);
        if (tk[at].text == "+" && isCharFamily(l.family) && isCharFamily(r.family))
            return concatenationType(l, r, out);
        return arithmeticType(l, r, tk[at].text[0], out);
    }
    if (tk[b].text == "-" || tk[b].text == "+") return expressionType(cx, st, b + 1, e, tables, params, out);
    if (tk[b].is("CASE") && tk[e - 1].is("END")) {
        // The type that holds every branch's value (a NULL branch counts
        // for none).
        bool any = false;
        int nest = 0;
        std::size_t branch = 0;
        for (std::size_t k = b; k < e; k++) {
            bool open = tk[k].is("CASE"), close = tk[k].is("END");
            if (open && nest++ > 0) continue;
            if (close && --nest > 0) continue;
            if (nest != 1 && !close) continue;
            bool mark = tk[k].is("WHEN") || tk[k].is("ELSE") || close;
            if (mark && branch) {
                if (!(k == branch + 1 && tk[branch].is("NULL"))) {
                    DeclaredType t;
                    if (!expressionType(cx, st, branch, k, tables, params, t)) return false;
                    out = any ? holdingType(out, t) : t;
                    any = true;
                }
                branch = 0;
            }
            if (tk[k].is("THEN") || tk[k].is("ELSE")) branch = k + 1;
        }
        return any;
    }
    if (tk[b].is("SELECT")) {
        // A scalar subquery: the type of its one column, named from its
        // own tables; NULL when it finds no row.
        std::size_t k = b + 1;
        if (k < e && (tk[k].is("DISTINCT") || tk[k].is("ALL"))) k++;
        std::size_t itemEnd = k;
        for (int depth = 0; itemEnd < e; itemEnd++) {
            if (tk[itemEnd].text == "(") depth++;
            else if (tk[itemEnd].text == ")") depth--;
            if (depth == 0 && (tk[itemEnd].text == "," || tk[itemEnd].is("FROM"))) break;
        }
        std::size_t itemBegin = k;
        itemExpression(tk, itemBegin, itemEnd);
        if (!expressionType(cx, st, itemBegin, itemEnd, fromTables(tk, b), params, out)) return false;
        out.nullable = true;
        return true;
    }
    if (tk[b].text == "(" && tk[e - 1].text == ")") {
        int depth = 0;
        std::size_t k = b;
        for (; k < e; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")" && --depth == 0) break;
        }
        if (k == e - 1) return expressionType(cx, st, b + 1, e - 1, tables, params, out);
    }
    if (e - b == 1 && (tk[b].kind == SqlToken::Word || tk[b].kind == SqlToken::Bracketed))
        return columnType(cx, tables, identifierText(tk[b]), out);
    if (e - b == 3 && tk[b + 1].text == "." && tk[b + 2].kind == SqlToken::Word)
        return columnType(cx, tables, identifierText(tk[b + 2]), out);
    // Built-in functions of a fixed result type.
    static const struct {
        const char* name;
        const char* type;
    } kFunctionTypes[] = {
        {"GETDATE", "datetime"}, {"SQRT", "float"}, {"DATEPART", "int"},       {"DATEDIFF", "int"},    {"DATENAME", "varchar(30)"},
        {"ASCII", "int"},        {"CHAR_LENGTH", "int"},    {"DATALENGTH", "int"},  {"LEN", "int"},
        {"OBJECT_ID", "int"},    {"USER_ID", "int"},        {"DB_ID", "int"},       {"OBJECT_NAME", "varchar(255)"},
        {"USER_NAME", "varchar(30)"}, {"DB_NAME", "varchar(30)"}, {"SUSER_NAME", "varchar(30)"}, {"HOST_NAME", "varchar(30)"},
        {"ATN2", "float"},       {"PATINDEX", "int"},       {"TEXTPTR", "varbinary(16)"}, {"USCALAR", "int"},
        {"DAY", "int"},          {"MONTH", "int"},          {"YEAR", "int"},         {"GETUTCDATE", "datetime"},
        {"CURRENT_DATE", "date"}, {"CURRENT_TIME", "time"}, {"CURRENT_BIGDATETIME", "bigdatetime"},
        {"CURRENT_BIGTIME", "bigtime"}, {"COL_NAME", "varchar(255)"}, {"COL_LENGTH", "int"},
        {"NEWID", "varchar(36)"}, {"INTTOHEX", "varchar(8)"}, {"HEXTOINT", "int"}, {"VALID_NAME", "int"},
        {"SUSER_ID", "int"},
    };
    if (e - b >= 3 && tk[b + 1].text == "(" && tk[e - 1].text == ")")
        for (const auto& f : kFunctionTypes)
            if (tk[b].is(f.name)) return parseDeclaredType(f.type, out, why);
    if (e - b < 4 || tk[b + 1].text != "(" || tk[e - 1].text != ")") return false;
    std::size_t base = tk[0].begin;
    if (tk[b].is("CONVERT")) {
        std::size_t k = b + 2;
        int depth = 0;
        while (k < e && !(depth == 0 && tk[k].text == ",")) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            k++;
        }
        if (k >= e || k == b + 2) return false;
        return parseConversionType(st.text.substr(tk[b + 2].begin - base, tk[k - 1].end - tk[b + 2].begin), out, why);
    }
    if (tk[b].is("CAST")) {
        std::size_t k = e - 2;
        while (k > b + 2 && !tk[k].is("AS")) k--;
        if (!tk[k].is("AS") || k + 1 >= e - 1) return false;
        return parseConversionType(st.text.substr(tk[k + 1].begin - base, tk[e - 2].end - tk[k + 1].begin), out, why);
    }
    std::size_t argEnd = b + 2;
    int depth = 0;
    while (argEnd < e - 1 && !(depth == 0 && tk[argEnd].text == ",")) {
        if (tk[argEnd].text == "(") depth++;
        if (tk[argEnd].text == ")") depth--;
        argEnd++;
    }
    if (tk[b].is("ISNULL")) return expressionType(cx, st, b + 2, argEnd, tables, params, out);
    if (tk[b].is("DATEADD")) {
        // The type of the date added to (a date stays a date); a text or
        // anything else gives a datetime.
        std::size_t k = argEnd + 1;
        for (int depth = 0; k < e - 1 && !(depth == 0 && tk[k].text == ","); k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
        }
        DeclaredType d;
        if (k < e - 1 && expressionType(cx, st, k + 1, e - 1, tables, params, d) && isDateFamily(d.family)) {
            out = d;
            return true;
        }
        return parseDeclaredType("datetime", out, why);
    }
    if (tk[b].is("CEILING") || tk[b].is("FLOOR") || tk[b].is("SIGN") || tk[b].is("ABS") || tk[b].is("POWER")) {
        // These keep their (first) argument's type: ceiling(1.5) is a
        // numeric(2,1), power(2, 3) an int.
        if (!expressionType(cx, st, b + 2, argEnd, tables, params, out) ||
            !(isNumberFamily(out.family) && out.family != Family::Bit))
            return false;
        return true;
    }
    if (tk[b].is("UPPER") || tk[b].is("LOWER") || tk[b].is("LTRIM") || tk[b].is("RTRIM") || tk[b].is("REVERSE") ||
        tk[b].is("SUBSTRING") || tk[b].is("LEFT") || tk[b].is("RIGHT")) {
        // A part of a character value, or the value changed letter by
        // letter: a varchar (univarchar) as long as the value, even when
        // the part is empty and so NULL.
        DeclaredType arg;
        if (!expressionType(cx, st, b + 2, argEnd, tables, params, arg) || !isCharFamily(arg.family) ||
            arg.family == Family::Text || arg.family == Family::UniText)
            return false;
        const bool uni = arg.family == Family::UniChar || arg.family == Family::UniVarChar;
        if (!parseDeclaredType(uni ? "univarchar" : "varchar", out, why)) return false;
        out.length = std::max<uint32_t>(arg.length, 1);
        return true;
    }
    if (tk[b].is("ROUND") && argEnd < e - 1) {
        // The argument's type; an exact number one digit wider, for the
        // carry of rounding up (round(99.5, 0) is 100.0).
        if (!expressionType(cx, st, b + 2, argEnd, tables, params, out)) return false;
        if ((out.family == Family::Numeric || out.family == Family::Decimal) && out.precision < 38) {
            out.precision++;
            out.length = static_cast<uint32_t>(numericLength(out.precision));
        }
        return true;
    }
    bool sum = tk[b].is("SUM"), avg = tk[b].is("AVG");
    if (sum || avg || tk[b].is("MIN") || tk[b].is("MAX")) {
        if (argEnd != e - 1 || !expressionType(cx, st, b + 2, argEnd, tables, params, out)) return false;
        if ((sum || avg) && (out.family == Family::Numeric || out.family == Family::Decimal)) {
            out.precision = 38;
            out.length = static_cast<uint32_t>(numericLength(38));
            if (avg && out.scale < 6) out.scale = 6;
        }
        if ((sum || avg) && out.family == Family::SmallMoney) parseDeclaredType("money", out, why);
        if ((sum || avg) && (out.family == Family::Int || out.family == Family::UInt) && out.length < 4)
            parseDeclaredType("int", out, why);
        if ((sum || avg) && (out.family != Family::Int && out.family != Family::UInt && out.family != Family::Float &&
                             out.family != Family::Numeric && out.family != Family::Decimal &&
                             out.family != Family::Money && out.family != Family::SmallMoney))
            return false;
        return true;
    }
    return false;
}

} // namespace

void selectListBounds(const std::vector<SqlToken>& tk, std::size_t k, std::size_t& from, std::size_t& to)
{
    const std::size_t n = tk.size();
    from = k + 1;
    if (from < n && (tk[from].is("DISTINCT") || tk[from].is("ALL"))) from++;
    if (from + 1 < n && tk[from].is("TOP") && tk[from + 1].kind == SqlToken::Number) from += 2;
    to = from;
    for (int depth = 0; to < n; to++) {
        if (tk[to].text == "(") depth++;
        if (tk[to].text == ")") depth--;
        if (depth == 0 && (tk[to].is("FROM") || tk[to].is("WHERE") || tk[to].is("UNION") || tk[to].is("ORDER") ||
                           tk[to].is("GROUP") || tk[to].is("INTO")))
            break;
    }
}

namespace {

// A column heading written after its expression (token e - 1): a name,
// or a string (as "..." is under quoted_identifier off) after a value, not
// after a keyword ("select distinct 'x'").
bool headingToken(const std::vector<SqlToken>& tk, std::size_t e)
{
    const SqlToken& t = tk[e - 1];
    if (t.kind == SqlToken::Word || t.kind == SqlToken::Quoted) return true;
    const SqlToken& p = tk[e - 2];
    return t.kind == SqlToken::String && !(p.kind == SqlToken::Word && isReservedWord(p.text));
}

} // namespace

void itemExpression(const std::vector<SqlToken>& tk, std::size_t& b, std::size_t& e)
{
    if (e - b >= 3 && (tk[b].kind == SqlToken::Word || tk[b].kind == SqlToken::Quoted) && tk[b + 1].text == "=")
        b += 2;
    else if (e - b >= 3 && tk[e - 2].is("AS"))
        e -= 2;
    else if (e - b >= 2 && headingToken(tk, e) && tk[e - 2].kind != SqlToken::Op && !tk[e - 1].is("END"))
        e -= 1;
    else if (e - b >= 2 && headingToken(tk, e) && tk[e - 2].text == ")")
        e -= 1;
}

namespace {

// The storage text of expression [b, e) with its arithmetic on exact
// numbers and money computed exactly (tds_exact at each operator, with the
// result type's precision and scale); false when it has none.
bool exactExpression(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                     const std::vector<std::string>& tables, const std::vector<Param>& params, const RewriteOptions& ro,
                     std::string& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::string bad;
    if (b >= e) return false;
    if (tk[b].text == "(" && tk[e - 1].text == ")") {
        int depth = 0;
        std::size_t k = b;
        for (; k < e; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")" && --depth == 0) break;
        }
        if (k == e - 1 && exactExpression(cx, st, b + 1, e - 1, tables, params, ro, out)) {
            out = "(" + out + ")";
            return true;
        }
        return false;
    }
    std::size_t at = 0;
    if (!splitArithmetic(tk, b, e, at)) return false;
    DeclaredType l, r, res;
    if (!expressionType(cx, st, b, at, tables, params, l) || !expressionType(cx, st, at + 1, e, tables, params, r))
        return false;
    const DeclaredType lWas = l;
    literalAsDigits(tk, b, at, r, l);
    literalAsDigits(tk, at + 1, e, lWas, r);
    if (!arithmeticType(l, r, tk[at].text[0], res)) return false;
    // An unsigned bigint's sums and products go beyond the storage
    // engine's integers: computed exactly, within 0 and 2^64 - 1.
    bool bigUnsigned = isBigUnsigned(res) && tk[at].text != "/" && tk[at].text != "%";
    if (!isExactFamily(res.family) && !bigUnsigned) return false;
    std::string ls, rs;
    if (!exactExpression(cx, st, b, at, tables, params, ro, ls) && !rewriteForStorage(st, b, at, ro, ls, bad)) return false;
    if (!exactExpression(cx, st, at + 1, e, tables, params, ro, rs) && !rewriteForStorage(st, at + 1, e, ro, rs, bad))
        return false;
    bool money = res.family == Family::Money || res.family == Family::SmallMoney;
    int p = money ? (res.family == Family::Money ? 19 : 10) : res.precision, sc = money ? 4 : res.scale;
    if (bigUnsigned) {
        out = "tds_intfit(tds_exact('" + tk[at].text + "', " + ls + ", " + rs + ", 20, 0), 8, 1)";
        return true;
    }
    out = "tds_exact('" + tk[at].text + "', " + ls + ", " + rs + ", " + std::to_string(p) + ", " + std::to_string(sc) + ")";
    return true;
}

} // namespace

namespace {

// Exact numbers, and unsigned bigints (held as text above 2^63 - 1).
bool isExactType(const DeclaredType& t) { return isExactFamily(t.family) || isBigUnsigned(t); }

// Words that end an operand's expression.
bool endsExpression(const SqlToken& t)
{
    static const KeywordSet kWords = {
        "AND", "OR", "NOT", "THEN", "ELSE", "END", "WHEN", "FROM", "WHERE", "ORDER", "GROUP", "HAVING", "ASC",
        "DESC", "UNION", "BETWEEN", "IN", "IS", "LIKE", "AS", "INTO", "VALUES", "SELECT", "SET", "COLLATE",
        "COMPUTE", "BY", "FOR", "AT", "ESCAPE", "ON", "JOIN", "INNER", "OUTER", "LEFT", "RIGHT", "FULL", "CROSS",
        "EXISTS", "WITH", "PLAN",
    };
    return kWords.has(t);
}

// The end of the expression that starts at token b: operands joined by
// arithmetic, a function call or parenthesised group counting as one, up
// to a comparison, a comma, a keyword, an unopened ")" or a second operand
// in a row (an alias).
std::size_t expressionEnd(const std::vector<SqlToken>& tk, std::size_t b, std::size_t to)
{
    bool afterOperand = false;
    std::size_t k = b;
    while (k < to) {
        const SqlToken& t = tk[k];
        if (t.kind == SqlToken::Op && t.text == "(") {
            if (afterOperand && !(k > b && (tk[k - 1].kind == SqlToken::Word || tk[k - 1].kind == SqlToken::Bracketed)))
                break;
            int depth = 0;
            for (; k < to; k++) {
                if (tk[k].text == "(") depth++;
                if (tk[k].text == ")" && --depth == 0) break;
            }
            if (k >= to) return b;  // unbalanced
            k++;
            afterOperand = true;
            continue;
        }
        if (t.kind == SqlToken::Op && t.text == "?") {
            if (afterOperand) break;
            afterOperand = true;
            k++;
            continue;
        }
        if (t.kind == SqlToken::Op) {
            if (t.text == ".") {
                afterOperand = false;
                k++;
                continue;
            }
            if (!isArithmeticOp(t)) break;
            afterOperand = false;
            k++;
            continue;
        }
        if (t.kind == SqlToken::Word && t.is("CASE")) {
            if (afterOperand) break;
            int nest = 0;
            for (; k < to; k++) {
                if (tk[k].is("CASE")) nest++;
                if (tk[k].is("END") && --nest == 0) break;
            }
            if (k >= to) return b;
            k++;
            afterOperand = true;
            continue;
        }
        if (endsExpression(t) || afterOperand) break;
        afterOperand = true;
        k++;
    }
    return k;
}

bool hasTopLevelArithmetic(const std::vector<SqlToken>& tk, std::size_t b, std::size_t e)
{
    std::size_t at = 0;
    return splitArithmetic(tk, b, e, at);
}

// The tables whose columns a statement's expressions name: those of its
// first FROM, after the table an UPDATE or DELETE writes (the columns of
// INSERT ... SELECT are its FROM tables').
std::vector<std::string> statementTables(const std::vector<SqlToken>& tk)
{
    std::vector<std::string> tables = fromTables(tk, 0);
    std::size_t k = 1;
    if (tk.empty() || !(tk[0].is("UPDATE") || tk[0].is("DELETE"))) return tables;
    if (k < tk.size() && (tk[k].is("FROM") || tk[k].is("INTO"))) k++;
    while (k + 2 < tk.size() && tk[k + 1].text == ".") k += tk[k + 2].text == "." ? 3 : 2;
    if (k < tk.size() && (tk[k].kind == SqlToken::Word || tk[k].kind == SqlToken::Bracketed))
        tables.insert(tables.begin(), identifierText(tk[k]));
    return tables;
}

bool isComparisonToken(const SqlToken& t)
{
    return t.kind == SqlToken::Op &&
           (t.text == "=" || t.text == "<>" || t.text == "!=" || t.text == "<" || t.text == ">" || t.text == "<=" ||
            t.text == ">=");
}

} // namespace

bool exactStorageExpression(ExecContext& cx, const SqlStatement& st, std::size_t at, std::size_t to, bool predicate,
                            bool orderItem, const RewriteOptions& ro, std::size_t& end, std::string& text)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::size_t e1 = expressionEnd(tk, at, to);
    if (e1 <= at) return false;
    bool comparison = predicate && !orderItem && e1 + 1 < to && isComparisonToken(tk[e1]);
    bool negated = predicate && e1 + 1 < to && tk[e1].is("NOT") && tk[e1 + 1].is("BETWEEN");
    bool between = predicate && !orderItem && e1 + 1 < to && (tk[e1].is("BETWEEN") || negated);
    bool arithmetic = hasTopLevelArithmetic(tk, at, e1);
    bool aggregate = (tk[at].is("SUM") || tk[at].is("AVG")) && at + 1 < e1 && tk[at + 1].text == "(" &&
                     !(at + 2 < e1 && (tk[at + 2].is("DISTINCT") || tk[at + 2].is("ALL")));
    // The value converted by convert(type, x) or cast(x as type).
    bool converted = false;
    if (at >= 2 && (tk[at - 1].text == "," || tk[at - 1].text == "(")) {
        std::size_t k = at - 1;
        for (int depth = 0; k > 0; k--) {
            if (tk[k].text == ")") depth++;
            if (tk[k].text == "(" && depth-- == 0) break;
        }
        converted = k > 0 && tk[k].text == "(" && ((tk[k - 1].is("CONVERT") && tk[at - 1].text == ",") ||
                                                   (tk[k - 1].is("CAST") && k == at - 1));
    }
    if (!comparison && !between && !arithmetic && !aggregate && !orderItem && !converted) return false;
    std::vector<std::string> tables = statementTables(tk);
    const std::vector<Param> none;
    std::string bad;
    // The storage text of [b, e): exact arithmetic, else the plain rewrite.
    auto part = [&](std::size_t b, std::size_t e, std::string& out) {
        return exactExpression(cx, st, b, e, tables, none, ro, out) || rewriteForStorage(st, b, e, ro, out, bad);
    };
    if (orderItem) {
        // An exact number sorts by its value, whatever form it is held in.
        for (std::size_t k = 0; k < tk.size(); k++)
            if (tk[k].is("UNION")) return false;
        DeclaredType t;
        if (!expressionType(cx, st, at, e1, tables, none, t) || !isExactType(t)) return false;
        std::string inner;
        if (!part(at, e1, inner)) return false;
        text = "tds_numkey(" + inner + ")";
        end = e1;
        return true;
    }
    if (comparison) {
        std::size_t e2 = expressionEnd(tk, e1 + 1, to);
        DeclaredType l, r;
        if (e2 > e1 + 1 && expressionType(cx, st, at, e1, tables, none, l) &&
            expressionType(cx, st, e1 + 1, e2, tables, none, r) && isNumberFamily(l.family) &&
            isNumberFamily(r.family) && (isExactType(l) || isExactType(r))) {
            std::string ls, rs;
            if (!part(at, e1, ls) || !part(e1 + 1, e2, rs)) return false;
            text = "tds_numcmp(" + ls + ", " + rs + ") " + tk[e1].text + " 0";
            end = e2;
            return true;
        }
    }
    if (between) {
        // x [not] between a and b: both bounds compared by value.
        std::size_t lo = e1 + (negated ? 2 : 1), loEnd = expressionEnd(tk, lo, to);
        std::size_t hi = loEnd + 1, hiEnd = hi < to ? expressionEnd(tk, hi, to) : hi;
        DeclaredType x, a, b;
        if (loEnd > lo && loEnd < to && tk[loEnd].is("AND") && hiEnd > hi &&
            expressionType(cx, st, at, e1, tables, none, x) && expressionType(cx, st, lo, loEnd, tables, none, a) &&
            expressionType(cx, st, hi, hiEnd, tables, none, b) && isNumberFamily(x.family) &&
            isNumberFamily(a.family) && isNumberFamily(b.family) &&
            (isExactType(x) || isExactType(a) || isExactType(b))) {
            std::string xs, as, bs;
            if (!part(at, e1, xs) || !part(lo, loEnd, as) || !part(hi, hiEnd, bs)) return false;
            text = std::string(negated ? "NOT " : "") + "(tds_numcmp(" + xs + ", " + as + ") >= 0 AND tds_numcmp(" + xs +
                   ", " + bs + ") <= 0)";
            end = hiEnd;
            return true;
        }
    }
    if (arithmetic) {
        if (!exactExpression(cx, st, at, e1, tables, none, ro, text)) return false;
        end = e1;
        return true;
    }
    DeclaredType named;
    if (converted && !arithmetic && (e1 == at + 1 || (e1 == at + 3 && tk[at + 1].text == ".")) &&
        expressionType(cx, st, at, e1, tables, none, named) && isBigUnsigned(named)) {
        // An unsigned bigint held as text of 20 digits converts without
        // its zeros in front.
        // Rewritten without this hook, which would find the same operand.
        RewriteOptions plain = ro;
        plain.expression = nullptr;
        std::string inner;
        if (!rewriteForStorage(st, at, e1, plain, inner, bad)) return false;
        text = "tds_ubig(" + inner + ")";
        end = e1;
        return true;
    }
    if (aggregate && tk[e1 - 1].text == ")") {
        DeclaredType arg, res;
        if (!expressionType(cx, st, at + 2, e1 - 1, tables, none, arg) || !isExactType(arg) ||
            !expressionType(cx, st, at, e1, tables, none, res) || (isBigUnsigned(arg) && tk[at].is("AVG")))
            return false;
        bool money = res.family == Family::Money || res.family == Family::SmallMoney;
        std::string inner;
        if (!part(at + 2, e1 - 1, inner)) return false;
        text = std::string(tk[at].is("SUM") ? "tds_xsum(" : "tds_xavg(") + inner + ", " +
               std::to_string(money ? 4 : res.scale) + ")";
        end = e1;
        return true;
    }
    return false;
}

bool exactSelectList(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                     const std::vector<Param>& params, const RewriteOptions& ro, std::string& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::vector<std::string> tables = fromTables(tk, listTo);
    bool any = false;
    out.clear();
    std::string bad;
    for (const auto& item : topLevelItems(tk, listFrom, listTo)) {
        std::size_t b = item.first, e = item.second;
        itemExpression(tk, b, e);
        std::string piece, head, tail, expr;
        if (exactExpression(cx, st, b, e, tables, params, ro, expr)) {
            if (b > item.first && !rewriteForStorage(st, item.first, b, ro, head, bad)) return false;
            if (e < item.second && !rewriteForStorage(st, e, item.second, ro, tail, bad)) return false;
            piece = head + " " + expr + " " + tail;
            any = true;
        } else if (!rewriteForStorage(st, item.first, item.second, ro, piece, bad)) {
            return false;
        }
        out += (out.empty() ? "" : ", ") + piece;
    }
    return any;
}

bool integerArithmeticText(ExecContext& cx, const SqlStatement& st, std::size_t b, std::size_t e,
                           const std::vector<std::string>* tables, const std::vector<Param>& params,
                           const RewriteOptions& ro, std::string& out)
{
    std::size_t at = 0;
    DeclaredType it;
    std::string bad;
    if (!splitArithmetic(st.tokens, b, e, at) ||
        !expressionType(cx, st, b, e, tables ? *tables : fromTables(st.tokens, e), params, it) ||
        (it.family != Family::Int && it.family != Family::UInt) || !rewriteForStorage(st, b, e, ro, out, bad))
        return false;
    // Integer arithmetic beyond its type's range is an overflow (3606),
    // not a conversion on the way into a column or variable.
    out = "tds_intfit(" + out + ", " + std::to_string(it.length) + ", " + (it.family == Family::UInt ? "1" : "0") + ")";
    return true;
}

bool storedUpdateText(ExecContext& cx, const SqlStatement& st, std::size_t from, std::size_t to,
                      const std::vector<Param>& params, const RewriteOptions& ro, std::string& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (tk.size() < 4 || !tk[0].is("UPDATE")) return false;
    std::size_t setAt = 0, setEnd = to;
    int depth = 0;
    for (std::size_t k = 1; k < to; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0) continue;
        if (!setAt && tk[k].is("SET")) setAt = k;
        else if (setAt && (tk[k].is("WHERE") || tk[k].is("FROM"))) {
            setEnd = k;
            break;
        }
    }
    if (!setAt || setAt < from || setAt + 1 >= setEnd) return false;
    // The updated table and those of a FROM clause.
    std::size_t t = 1;
    while (t + 2 < setAt && tk[t + 1].text == ".") t += tk[t + 2].text == "." ? 3 : 2;
    std::vector<std::string> tables = fromTables(tk, setEnd);
    tables.insert(tables.begin(), identifierText(tk[t]));
    // The updated table's columns: each value set is held as its column
    // stores it.
    std::vector<CatalogColumn> cols;
    tableColumnsForWrite(cx, storageTableName(identifierText(tk[t]), cx.s.spid), cols);
    std::string list, bad;
    bool any = false;
    for (const auto& item : topLevelItems(tk, setAt + 1, setEnd)) {
        std::size_t b = item.first, e = item.second, eq = b;
        while (eq < e && tk[eq].text != "=") eq++;
        std::string head, expr;
        if (eq + 1 >= e) {
            if (!rewriteForStorage(st, b, e, ro, head, bad)) return false;
            list += (list.empty() ? "" : ", ") + head;
            continue;
        }
        if (!rewriteForStorage(st, b, eq + 1, ro, head, bad)) return false;
        if (exactExpression(cx, st, eq + 1, e, tables, params, ro, expr)) {
            any = true;
        } else if (integerArithmeticText(cx, st, eq + 1, e, &tables, params, ro, expr)) {
            any = true;
        } else if (!rewriteForStorage(st, eq + 1, e, ro, expr, bad)) {
            return false;
        }
        // "col = ..." or "t.col = ...".
        std::size_t c = eq > b + 2 && tk[eq - 2].text == "." ? eq - 1 : b;
        const CatalogColumn* column = nullptr;
        if (c + 1 == eq && tk[c].kind != SqlToken::Variable)
            for (const CatalogColumn& cc : cols)
                if (cc.name == identifierText(tk[c])) column = &cc;
        DeclaredType source;
        const bool dated = column && valueDateType(cx, st, eq + 1, e, params, ro, source);
        if (dated)
            expr = implicitDateText(expr, source, column->type);
        std::string call = column ? storedValueCall(expr, column->type, dated ? upperOf(source.name) : "") : "";
        if (!call.empty()) {
            expr = call;
            any = true;
        }
        list += (list.empty() ? "" : ", ") + head + " " + expr;
    }
    if (!any) return false;
    std::string head, tail;
    if (!rewriteForStorage(st, from, setAt + 1, ro, head, bad)) return false;
    if (setEnd < to && !rewriteForStorage(st, setEnd, to, ro, tail, bad)) return false;
    out = head + " " + list + " " + tail;
    return true;
}

std::vector<DeclaredType> selectHints(ExecContext& cx, const SqlStatement& st, std::size_t listFrom, std::size_t listTo,
                                     const std::vector<Param>& params)
{
    const std::vector<SqlToken>& tk = st.tokens;
    std::vector<DeclaredType> hints;
    std::vector<std::string> tables = fromTables(tk, listTo);
    for (const auto& item : topLevelItems(tk, listFrom, listTo)) {
        std::size_t b = item.first, e = item.second;
        for (std::size_t k = b; k < e; k++)
            if (tk[k].text == "*" && (k == b || tk[k - 1].text == ".")) return {};
        itemExpression(tk, b, e);
        DeclaredType t;
        if (!expressionType(cx, st, b, e, tables, params, t)) t = DeclaredType();
        if (t.family == Family::Int && t.name.empty()) t = DeclaredType();
        hints.push_back(t);
    }
    return hints;
}

namespace {

bool isIntFamily(Family f) { return f == Family::Int || f == Family::UInt; }

// The type that holds the values of two branches' columns: character data
// the longer, numbers up the server's ranks (integers, exact numerics,
// money, floats), an exact numeric with the integer digits and the scale
// of both.
DeclaredType holdingType(const DeclaredType& a, const DeclaredType& b)
{
    std::string why;
    DeclaredType out = a;
    if (a.family == b.family && a.family != Family::Numeric && a.family != Family::Decimal) {
        if (b.length > a.length) out.length = b.length;
        return out;
    }
    if (isCharFamily(a.family) && isCharFamily(b.family)) {
        bool uni = a.family == Family::UniChar || a.family == Family::UniVarChar || b.family == Family::UniChar ||
                   b.family == Family::UniVarChar;
        parseDeclaredType(uni ? "univarchar" : "varchar", out, why);
        out.length = std::max(a.length, b.length);
        return out;
    }
    if (!isNumberFamily(a.family) || !isNumberFamily(b.family)) return a;
    if (a.family == Family::Float || b.family == Family::Float) {
        parseDeclaredType(a.family == Family::Float && a.length == 8 ? a.name : b.family == Family::Float ? b.name : "float",
                          out, why);
        if (a.family == Family::Float && b.family == Family::Float) out.length = std::max(a.length, b.length);
        return out;
    }
    bool aMoney = a.family == Family::Money || a.family == Family::SmallMoney;
    bool bMoney = b.family == Family::Money || b.family == Family::SmallMoney;
    if (aMoney || bMoney) {
        parseDeclaredType(a.family == Family::SmallMoney && b.family == Family::SmallMoney ? "smallmoney" : "money", out,
                          why);
        return out;
    }
    if ((isIntFamily(a.family) || a.family == Family::Bit) && (isIntFamily(b.family) || b.family == Family::Bit)) {
        out = a.length >= b.length ? a : b;
        if (a.family == Family::Bit) out = b;
        if (b.family == Family::Bit) out = a;
        return out;
    }
    auto shape = [](const DeclaredType& t, int& p, int& s) {
        if (t.family == Family::Numeric || t.family == Family::Decimal) {
            p = t.precision;
            s = t.scale;
        } else {
            p = t.length >= 8 ? 19 : t.length == 4 ? 10 : t.length == 2 ? 5 : 3;
            s = 0;
        }
    };
    int p1, s1, p2, s2;
    shape(a, p1, s1);
    shape(b, p2, s2);
    int sc = std::max(s1, s2), p = std::min(38, std::max(p1 - s1, p2 - s2) + sc);
    parseDeclaredType("numeric(" + std::to_string(p) + "," + std::to_string(std::min(sc, p)) + ")", out, why);
    return out;
}

} // namespace

bool unionHints(ExecContext& cx, const SqlStatement& st, const std::vector<Param>& params,
                std::vector<DeclaredType>& out)
{
    const std::vector<SqlToken>& tk = st.tokens;
    // The first token of each branch's select list.
    std::vector<std::size_t> starts;
    int depth = 0;
    for (std::size_t k = 0; k < tk.size(); k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth != 0 || !tk[k].is("SELECT") || (k > 0 && !tk[k - 1].is("UNION") && !tk[k - 1].is("ALL"))) continue;
        std::size_t b = k + 1;
        if (b < tk.size() && (tk[b].is("DISTINCT") || tk[b].is("ALL"))) b++;
        if (b + 1 < tk.size() && tk[b].is("TOP") && tk[b + 1].kind == SqlToken::Number) b += 2;
        starts.push_back(b);
    }
    if (starts.size() < 2) return false;
    out.clear();
    for (std::size_t n = 0; n < starts.size(); n++) {
        std::size_t b = starts[n], e = b;
        depth = 0;
        for (; e < tk.size(); e++) {
            if (tk[e].text == "(") depth++;
            if (tk[e].text == ")") depth--;
            if (depth == 0 && (tk[e].is("FROM") || tk[e].is("WHERE") || tk[e].is("UNION") || tk[e].is("ORDER") ||
                               tk[e].is("GROUP") || tk[e].is("INTO") || tk[e].is("HAVING")))
                break;
        }
        std::vector<DeclaredType> h = selectHints(cx, st, b, e, params);
        if (h.empty()) {
            // A '*': the values decide.
            out.clear();
            return true;
        }
        if (n == 0) {
            out = h;
            continue;
        }
        for (std::size_t i = 0; i < out.size() && i < h.size(); i++) {
            if (out[i].name.empty() || h[i].name.empty()) out[i] = DeclaredType();
            else out[i] = holdingType(out[i], h[i]);
        }
    }
    return true;
}

} // namespace ts
