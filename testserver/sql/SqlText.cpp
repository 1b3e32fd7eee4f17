// Tokens, statement cutting and rewriting of the server's SQL dialect.
#include "testserver/sql/SqlText.h"

#include "testserver/sql/DataTypes.h"
#include "testserver/catalogue/Messages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

namespace ts {

namespace {

// ASCII classes (the server runs in the C locale): a batch's text is
// looked at byte by byte, megabytes of it for a parameter array.
bool isAsciiLetter(char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
bool isAsciiDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
bool isAsciiSpace(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }
bool isWordStart(char c)
{
    return isAsciiLetter(c) || c == '_' || c == '#' || static_cast<unsigned char>(c) >= 0x80;
}
bool isWordChar(char c)
{
    return isWordStart(c) || isAsciiDigit(c) || c == '$';
}

} // namespace

std::string upperOf(std::string_view s)
{
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool isArithmeticOp(const SqlToken& t)
{
    return t.kind == SqlToken::Op && t.text.size() == 1 && std::strchr("+-*/%&|^", t.text[0]);
}

bool isComparison(const SqlToken& t)
{
    static const char* const kOps[] = {"=", "<", ">", "<=", ">=", "<>", "!=", "!<", "!>"};
    if (t.kind != SqlToken::Op) return false;
    for (const char* op : kOps)
        if (t.text == op) return true;
    return false;
}

std::string SqlToken::upper() const { return upperOf(text); }

bool SqlToken::restIs(const char* keywordUpper) const
{
    // Compared in place: every statement asks this of many tokens.
    std::size_t i = 1;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (keywordUpper[i] == '\0' || c != keywordUpper[i]) return false;
    }
    return keywordUpper[i] == '\0';
}

KeywordSet::KeywordSet(std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        std::string_view v(w);
        words_.insert(v);
        if (v.size() < shortest_) shortest_ = v.size();
        if (v.size() > longest_) longest_ = v.size();
        if (!v.empty() && v[0] >= 'A' && v[0] <= 'Z') firstLetters_ |= 1u << (v[0] - 'A');
    }
}

bool KeywordSet::has(const SqlToken& t) const
{
    if (t.kind != SqlToken::Word) return false;
    const std::size_t n = t.text.size();
    if (n < shortest_ || n > longest_ || n > kLongest) return false;
    char up[kLongest];
    for (std::size_t i = 0; i < n; i++) {
        char c = t.text[i];
        up[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (up[0] < 'A' || up[0] > 'Z' || !(firstLetters_ & (1u << (up[0] - 'A')))) return false;
    return words_.count(std::string_view(up, n)) != 0;
}

std::string SqlStatement::firstWord() const
{
    if (tokens.empty() || tokens[0].kind != SqlToken::Word) return {};
    return tokens[0].upper();
}

bool tokenizeSql(std::string_view s, std::vector<SqlToken>& out, std::size_t& errorAt)
{
    out.clear();
    std::size_t i = 0, n = s.size();
    // About a token for every six bytes of a batch's text.
    out.reserve(n / 6 + 4);
    while (i < n) {
        char c = s[i];
        if (isAsciiSpace(c)) { i++; continue; }
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') i++;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // Block comments nest: each "/*" inside one needs its own "*/".
            std::size_t j = i + 2, depth = 1;
            while (depth > 0 && j + 1 < n) {
                if (s[j] == '*' && s[j + 1] == '/') { depth--; j += 2; }
                else if (s[j] == '/' && s[j + 1] == '*') { depth++; j += 2; }
                else j++;
            }
            if (depth > 0) { errorAt = i; return false; }
            i = j;
            continue;
        }
        // Made in its place in the list (taken back on an error).
        SqlToken& t = out.emplace_back();
        t.begin = i;
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            for (;;) {
                if (j >= n) { errorAt = i; out.pop_back(); return false; }
                if (s[j] == c) {
                    if (j + 1 < n && s[j + 1] == c) { j += 2; continue; }
                    break;
                }
                j++;
            }
            t.kind = c == '\'' ? SqlToken::String : SqlToken::Quoted;
            i = j + 1;
        } else if (c == '[') {
            std::size_t close = s.find(']', i);
            if (close == std::string_view::npos) { errorAt = i; out.pop_back(); return false; }
            t.kind = SqlToken::Bracketed;
            i = close + 1;
        } else if (c == '@') {
            // A local variable "@name" or a global one "@@name"; a name
            // may hold '@' after its first.
            std::size_t j = i + 1;
            if (j < n && s[j] == '@') j++;
            while (j < n && (isWordChar(s[j]) || s[j] == '@')) j++;
            t.kind = SqlToken::Variable;
            i = j;
        } else if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            std::size_t j = i + 2;
            while (j < n && std::isxdigit(static_cast<unsigned char>(s[j]))) j++;
            t.kind = SqlToken::Hex;
            i = j;
        } else if (isAsciiDigit(c) || (c == '.' && i + 1 < n && isAsciiDigit(s[i + 1]))) {
            std::size_t j = i;
            while (j < n && (isAsciiDigit(s[j]) || s[j] == '.')) j++;
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-')) k++;
                if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
                    j = k;
                    while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) j++;
                }
            }
            t.kind = SqlToken::Number;
            i = j;
        } else if (isWordStart(c)) {
            std::size_t j = i;
            while (j < n && isWordChar(s[j])) j++;
            t.kind = SqlToken::Word;
            i = j;
        } else {
            static const char* const two[] = {"<>", "!=", "<=", ">=", "!<", "!>", "||"};
            t.kind = SqlToken::Op;
            i++;
            // Only these begin an operator of two characters.
            if (c == '<' || c == '>' || c == '!' || c == '|')
                for (const char* op : two)
                    if (s.substr(t.begin, 2) == op) { i = t.begin + 2; break; }
        }
        t.end = i;
        t.text.assign(s.data() + t.begin, t.end - t.begin);
    }
    return true;
}

namespace {

// Words that always begin a new statement of a batch.
const std::set<std::string, std::less<>> kStarters = {
    "INSERT", "DELETE", "CREATE", "DROP", "USE", "BEGIN", "COMMIT", "ROLLBACK", "PRINT",
    "RAISERROR", "EXEC", "EXECUTE", "TRUNCATE", "ALTER", "DECLARE", "WAITFOR", "RETURN",
    "SAVE", "GRANT", "REVOKE", "DUMP", "CHECKPOINT", "OPEN", "FETCH", "CLOSE", "DEALLOCATE",
    "IF", "WHILE", "BREAK", "CONTINUE", "READTEXT", "GOTO",
};

bool startsStatement(const std::vector<SqlToken>& toks, std::size_t i, const std::string& first,
                     bool sawSet, bool sawSelect, bool sawValues, bool inCase)
{
    const SqlToken& t = toks[i];
    if (t.kind != SqlToken::Word) return false;
    // The words are compared in place: a batch asks this of every word.
    auto prevIs = [&](const char* word) { return i > 0 && toks[i - 1].is(word); };
    // A label ("name:") is a statement of its own.
    if (!inCase && i + 1 < toks.size() && toks[i + 1].kind == SqlToken::Op && toks[i + 1].text == ":") return true;
    if (first == "CREATE" || first == "GRANT" || first == "REVOKE") {
        // Bodies of views hold their own SELECT.
        if (t.is("SELECT")) return false;
    }
    // A cursor's declaration holds its SELECT ("declare c cursor for select").
    if (first == "DECLARE" && t.is("SELECT") && prevIs("FOR")) return false;
    if (t.is("UPDATE")) return !prevIs("FOR") && first != "GRANT" && first != "REVOKE";
    // (A table's "on delete" of a reference stays in its CREATE or ALTER; a
    // statement after "set nocount on" is one of its own.)
    if (t.is("DELETE") || t.is("INSERT"))
        return first != "GRANT" && first != "REVOKE" &&
               !(prevIs("ON") && (first == "CREATE" || first == "ALTER"));
    // The privileges of a grant: "grant execute on p", "revoke exec on p".
    if ((t.is("EXECUTE") || t.is("EXEC")) && (first == "GRANT" || first == "REVOKE")) return false;
    if (t.is("SET")) return !(first == "UPDATE" && !sawSet);
    if (t.is("SELECT")) {
        if (prevIs("UNION") || prevIs("ALL") || prevIs("EXISTS")) return false;
        // INSERT ... SELECT, unless the INSERT already had its VALUES.
        if (first == "INSERT" && !sawSelect && !sawValues) return false;
        return true;
    }
    if (t.is("BEGIN") || t.is("COMMIT") || t.is("ROLLBACK") || t.is("SAVE"))
        return true;
    // "rollback trigger with raiserror ..." raises as one statement.
    if (t.is("RAISERROR") && first == "ROLLBACK" && prevIs("WITH")) return false;
    // END and ELSE of a CASE expression stay in their statement; otherwise
    // they close a block or an IF's first branch.
    if (t.is("END") || t.is("ELSE")) return !inCase;
    // No starter is longer than ten letters: the word is upper-cased in
    // place of its own, with no string made.
    if (t.text.size() > 10) return false;
    char upper[10];
    for (std::size_t k = 0; k < t.text.size(); k++) upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(t.text[k])));
    return kStarters.count(std::string_view(upper, t.text.size())) > 0;
}

} // namespace

bool statementOfText(std::string text, SqlStatement& out)
{
    std::size_t errorAt = 0;
    if (!tokenizeSql(text, out.tokens, errorAt) || out.tokens.empty()) return false;
    out.text = std::move(text);
    return true;
}

std::size_t nestingDepth(const std::vector<SqlToken>& tokens)
{
    // Per open parenthesis, the unary operators waiting for their operand
    // at that level: each is a level of nesting until the operand comes (a
    // parenthesis closed is the operand of the level outside it).
    std::vector<std::size_t> waiting(1, 0);
    std::size_t unary = 0, deepest = 0;
    auto operand = [&] {
        unary -= waiting.back();
        waiting.back() = 0;
    };
    for (std::size_t k = 0; k < tokens.size(); k++) {
        const SqlToken& t = tokens[k];
        if (t.kind == SqlToken::Op && t.text == "(") {
            waiting.push_back(0);
        } else if (t.kind == SqlToken::Op && t.text == ")") {
            if (waiting.size() > 1) {
                unary -= waiting.back();
                waiting.pop_back();
            }
            operand();
        } else if (t.kind == SqlToken::Op && (t.text == "-" || t.text == "+" || t.text == "~")) {
            const SqlToken* p = k > 0 ? &tokens[k - 1] : nullptr;
            const bool prefix = p == nullptr || (p->kind == SqlToken::Op && p->text != ")") ||
                                (p->kind == SqlToken::Word && isReservedWord(p->text));
            if (prefix) {
                waiting.back()++;
                unary++;
            }
        } else if (t.is("NOT")) {
            waiting.back()++;
            unary++;
        } else if (t.kind != SqlToken::Op) {
            operand();  // a value, a name, or a keyword that ends the operators (is, exists, select)
        }
        deepest = std::max(deepest, waiting.size() - 1 + unary);
    }
    return deepest;
}

std::vector<SqlStatement> splitBatch(std::string_view text, const std::vector<SqlToken>& toks)
{
    std::vector<SqlStatement> out;
    // The current statement is the tokens [from, i): each statement's
    // tokens are copied once, when it closes.
    std::size_t from = 0;
    // Its first word, made once for all its tokens.
    std::string first;
    int depth = 0, caseDepth = 0;
    bool sawSet = false, sawSelect = false, sawValues = false;
    // The last statement, when a copy of it would be cut alike: it began
    // outside any CASE and ended at the word of the next statement, outside
    // any CASE too. A parameter array's batch is that statement again and
    // again with other variables: a copy, its tokens alike but for the
    // variables' names and followed by the same word (or the batch's end),
    // is cut where the statement was without asking each of its words.
    std::size_t modelFrom = 0, modelTo = 0;
    bool model = false, startClean = true;
    auto close = [&](std::size_t to, std::size_t endOffset) {
        if (to == from) return;
        SqlStatement& st = out.emplace_back();
        st.tokens.assign(toks.begin() + static_cast<std::ptrdiff_t>(from), toks.begin() + static_cast<std::ptrdiff_t>(to));
        std::size_t b = toks[from].begin;
        st.text = std::string(text.substr(b, endOffset - b));
        first.clear();
        sawSet = sawSelect = sawValues = false;
    };
    auto copyOfModel = [&](std::size_t at) {
        const std::size_t n = modelTo - modelFrom;
        if (at + n > toks.size()) return false;
        for (std::size_t k = 0; k < n; k++) {
            const SqlToken& a = toks[modelFrom + k];
            const SqlToken& b = toks[at + k];
            if (a.kind != b.kind || (a.kind != SqlToken::Variable && a.text != b.text)) return false;
        }
        if (at + n == toks.size()) return true;
        const SqlToken& next = toks[at + n];
        return next.kind == toks[modelTo].kind && next.text == toks[modelTo].text;
    };
    // Cuts the copies of the model from token at on (the statement begins
    // there); answers the token after the last.
    auto cutCopies = [&](std::size_t at) {
        while (at < toks.size() && copyOfModel(at)) {
            const std::size_t to = at + (modelTo - modelFrom);
            close(to, toks[to - 1].end);
            modelFrom = at;
            modelTo = to;
            from = at = to;
        }
        return at;
    };
    for (std::size_t i = 0; i < toks.size(); i++) {
        const SqlToken& t = toks[i];
        if (t.kind == SqlToken::Op && t.text == ";" && depth == 0) {
            close(i, t.begin);
            from = i + 1;
            model = false;
            startClean = caseDepth == 0;
            continue;
        }
        if (depth == 0 && i != from && startsStatement(toks, i, first, sawSet, sawSelect, sawValues, caseDepth > 0)) {
            close(i, toks[i - 1].end);
            model = startClean && caseDepth == 0;
            modelFrom = from;
            modelTo = i;
            from = i;
            startClean = caseDepth == 0;
            if (model) {
                // (A copy begins and ends outside any parenthesis or CASE,
                // as the statement did: the counts stay at zero.)
                const std::size_t after = cutCopies(i);
                if (after != i) {
                    i = after - 1;
                    continue;
                }
            }
        }
        if (t.is("CASE")) caseDepth++;
        if (t.is("END") && caseDepth > 0) caseDepth--;
        if (t.kind == SqlToken::Op && t.text == "(") depth++;
        if (t.kind == SqlToken::Op && t.text == ")" && depth > 0) depth--;
        if (depth == 0 && t.is("SET")) sawSet = true;
        if (t.is("SELECT")) sawSelect = true;
        if (depth == 0 && t.is("VALUES")) sawValues = true;
        if (i == from && t.kind == SqlToken::Word) first = t.upper();
    }
    close(toks.size(), toks.size() > from ? toks.back().end : 0);
    return out;
}

std::string unquoteString(const SqlToken& t)
{
    if (t.text.size() < 2) return t.text;
    char q = t.text[0];
    std::string out;
    for (std::size_t i = 1; i + 1 < t.text.size(); i++) {
        out += t.text[i];
        if (t.text[i] == q && i + 1 < t.text.size() - 1 && t.text[i + 1] == q) i++;
    }
    return out;
}

std::string identifierText(const SqlToken& t)
{
    if (t.kind == SqlToken::Bracketed) return t.text.substr(1, t.text.size() - 2);
    if (t.kind == SqlToken::Quoted) return unquoteString(t);
    return t.text;
}

void readQuotedAsStrings(SqlStatement& st)
{
    for (SqlToken& t : st.tokens) {
        if (t.kind != SqlToken::Quoted) continue;
        t.text = storageLiteral(unquoteString(t));
        t.kind = SqlToken::String;
    }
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

std::string storageLiteral(std::string_view v)
{
    std::string out = "'";
    for (char c : v) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

namespace {

bool isCharTypeText(const std::string& t)
{
    std::string u;
    for (char c : t) u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* k : {"char", "varchar", "nchar", "nvarchar", "unichar", "univarchar", "text", "sysname",
                          "longsysname", "unitext"})
        if (u.rfind(k, 0) == 0 && (u.size() == std::strlen(k) || u[std::strlen(k)] == '(' || u[std::strlen(k)] == ' '))
            return true;
    return false;
}

// The type text of "convert(type, ...)" starting at the word CONVERT, and
// the index of the comma after it.
bool convertType(const SqlStatement& st, std::size_t at, std::size_t to, std::string& type, std::size_t& comma)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (at + 3 >= to || tk[at + 1].text != "(") return false;
    int depth = 0;
    for (std::size_t k = at + 2; k < to; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") {
            if (depth == 0) return false;
            depth--;
        }
        if (depth == 0 && tk[k].text == ",") {
            if (k == at + 2) return false;
            std::size_t base = tk[0].begin;
            type = st.text.substr(tk[at + 2].begin - base, tk[k - 1].end - tk[at + 2].begin);
            comma = k;
            return true;
        }
    }
    return false;
}

// Whether the operand beside a '+' is character data.
bool charOperandAt(const SqlStatement& st, std::size_t k, std::size_t from, std::size_t to, bool before,
                   const RewriteOptions& opt)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (k < from || k >= to) return false;
    const SqlToken& t = tk[k];
    if (t.kind == SqlToken::String) return true;
    // A parenthesised operand is character data when what it holds is.
    if (before && t.text == "(") return charOperandAt(st, k + 1, from, to, true, opt);
    if ((t.kind == SqlToken::Variable || t.kind == SqlToken::Word) && opt.isCharOperand) {
        if (before && t.kind == SqlToken::Word && k + 1 < to && tk[k + 1].text == "(") {
            // A function call after the '+'.
        } else if (t.kind == SqlToken::Word && !t.is("CONVERT")) {
            return opt.isCharOperand(t);
        } else if (t.kind == SqlToken::Variable) {
            return opt.isCharOperand(t);
        }
    }
    static const char* const kStringFunctions[] = {"SUBSTRING", "UPPER", "LOWER", "LTRIM", "RTRIM", "STR", "CHAR",
                                                   "SPACE", "REPLICATE", "RIGHT", "LEFT", "DB_NAME", "USER_NAME",
                                                   "SUSER_NAME", "HOST_NAME", "REVERSE", "STUFF"};
    std::size_t fn = k;
    if (!before) {
        // The operand before '+' ends with ')': find its function word.
        if (t.text != ")") return false;
        int depth = 0;
        std::size_t j = k + 1;
        while (j-- > from) {
            if (tk[j].text == ")") depth++;
            if (tk[j].text == "(" && --depth == 0) break;
        }
        if (j == static_cast<std::size_t>(-1) || j < from) return false;
        if ((j == from || tk[j - 1].kind != SqlToken::Word) && k > from)
            return charOperandAt(st, k - 1, from, to, false, opt);
        fn = j - 1;
    }
    if (tk[fn].kind != SqlToken::Word) return false;
    std::string type;
    std::size_t comma;
    if (tk[fn].is("CONVERT")) return convertType(st, fn, to, type, comma) && isCharTypeText(type);
    for (const char* f : kStringFunctions)
        if (tk[fn].is(f)) return true;
    return false;
}

} // namespace

namespace {

// One past the last token of the operand starting at i: unary signs, then a
// parenthesised expression, a function call, a (qualified) name, a variable
// or a literal; i when there is none.
std::size_t operandEnd(const std::vector<SqlToken>& tk, std::size_t i, std::size_t to)
{
    while (i < to && tk[i].kind == SqlToken::Op && (tk[i].text == "-" || tk[i].text == "+" || tk[i].text == "~")) i++;
    if (i >= to) return i;
    auto matching = [&](std::size_t open) {
        for (std::size_t j = open, depth = 0; j < to; j++) {
            if (tk[j].text == "(") depth++;
            else if (tk[j].text == ")" && --depth == 0) return j + 1;
        }
        return static_cast<std::size_t>(0);
    };
    if (tk[i].text == "(") return matching(i);
    // A parameter marker (a dynamic statement's "?") is an operand too.
    if (tk[i].kind == SqlToken::Op) return tk[i].text == "?" ? i + 1 : 0;
    if (tk[i].kind == SqlToken::Word && i + 1 < to && tk[i + 1].text == "(") return matching(i + 1);
    std::size_t j = i + 1;
    while (tk[i].kind != SqlToken::Number && j + 1 < to && tk[j].text == "." && tk[j + 1].kind != SqlToken::Op) j += 2;
    return j;
}

// The first token of the operand that ends just before token i: a
// parenthesised expression, a function call, a (qualified) name, a
// variable or a literal; npos when there is none.
std::size_t operandStart(const std::vector<SqlToken>& tk, std::size_t from, std::size_t i)
{
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    if (i <= from) return npos;
    std::size_t k = i - 1;
    if (tk[k].text == ")") {
        int depth = 0;
        for (std::size_t j = k + 1; j-- > from;) {
            if (tk[j].text == ")") depth++;
            if (tk[j].text == "(" && --depth == 0) {
                if (j > from && tk[j - 1].kind == SqlToken::Word) return j - 1;
                return j;
            }
        }
        return npos;
    }
    if (tk[k].kind == SqlToken::Op) return npos;
    while (k >= from + 2 && tk[k - 1].text == "." && tk[k - 2].kind != SqlToken::Op) k -= 2;
    return k;
}

// Types whose conversions from text must meet a number.
bool convertsToNumber(Family f)
{
    return f == Family::Int || f == Family::UInt || f == Family::Float || isExactFamily(f);
}

// The type's name as the server's conversion messages give it.
std::string numberTypeName(const std::string& typeText)
{
    std::string n;
    for (char ch : typeText) {
        if (ch == '(') break;
        n += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    while (!n.empty() && n.back() == ' ') n.pop_back();
    while (!n.empty() && n.front() == ' ') n.erase(n.begin());
    if (n == "INTEGER") n = "INT";
    if (n == "DOUBLE PRECISION") n = "FLOAT";
    return n;
}

// Whether the operand next to a '+' at token k is a number (a numeric
// literal, or a variable or column of a number type), with the name of its
// type as the server's conversion messages give it. `right`: the operand
// follows the operator.
bool numberOperandAt(const std::vector<SqlToken>& tk, std::size_t k, std::size_t to, bool right,
                     const RewriteOptions& opt, std::string& type)
{
    if (k >= to) return false;
    const SqlToken& t = tk[k];
    if (t.kind == SqlToken::Number) {
        if (t.text.find_first_of("eE") != std::string::npos) type = "FLOAT";
        else if (t.text.find('.') != std::string::npos || t.text.size() > 10 ||
                 std::strtoll(t.text.c_str(), nullptr, 10) > 2147483647LL)
            type = "NUMERIC";
        else type = "INT";
        return true;
    }
    if (t.kind != SqlToken::Word && t.kind != SqlToken::Variable && t.kind != SqlToken::Bracketed) return false;
    if (right && k + 1 < to && (tk[k + 1].text == "(" || tk[k + 1].text == ".")) return false;
    DeclaredType d;
    if (!opt.operandType || !opt.operandType(t, d)) return false;
    if (!(d.family == Family::Int || d.family == Family::UInt || d.family == Family::Float || isExactFamily(d.family)))
        return false;
    type = upperOf(d.name);
    return true;
}

// Whether the string literal at token i is compared with a date or time
// column or variable (by a comparison operator, BETWEEN or IN), with that
// operand's type name.
bool dateOperandOf(const std::vector<SqlToken>& tk, std::size_t from, std::size_t i, std::size_t to,
                   const RewriteOptions& opt, std::string& type)
{
    if (!opt.operandType) return false;
    auto dated = [&](std::size_t k, bool right) {
        if (k < from || k >= to) return false;
        const SqlToken& t = tk[k];
        if (t.kind != SqlToken::Word && t.kind != SqlToken::Variable && t.kind != SqlToken::Bracketed) return false;
        if (right && k + 1 < to && (tk[k + 1].text == "(" || tk[k + 1].text == ".")) return false;
        DeclaredType d;
        if (!opt.operandType(t, d)) return false;
        if (d.family != Family::DateTime && d.family != Family::SmallDateTime && d.family != Family::Date &&
            d.family != Family::Time)
            return false;
        type = d.name;
        return true;
    };
    if (i >= from + 2 && isComparison(tk[i - 1]) && dated(i - 2, false)) return true;
    if (i + 2 < to && isComparison(tk[i + 1]) && dated(i + 2, true)) return true;
    // '...' = t.d
    if (i + 4 < to && isComparison(tk[i + 1]) && tk[i + 3].text == "." && dated(i + 4, true)) return true;
    if (i >= from + 2 && tk[i - 1].is("BETWEEN") && dated(i - 2, false)) return true;
    if (i >= from + 4 && tk[i - 1].is("AND") && tk[i - 3].is("BETWEEN") && dated(i - 4, false)) return true;
    // d in ('...', '...')
    std::size_t k = i;
    while (k > from && (tk[k - 1].text == "," || tk[k - 1].kind == SqlToken::String)) k--;
    return k >= from + 3 && tk[k - 1].text == "(" && tk[k - 2].is("IN") && dated(k - 3, false);
}

// Whether token i can start an expression of its own: an operand after
// an opening parenthesis, a comma, a comparison or a keyword, not one in
// the middle of arithmetic or a qualified name.
bool expressionStart(const std::vector<SqlToken>& tk, std::size_t from, std::size_t i)
{
    const SqlToken& t = tk[i];
    bool operand = t.kind == SqlToken::Word || t.kind == SqlToken::Bracketed || t.kind == SqlToken::Number ||
                   t.kind == SqlToken::Variable || (t.kind == SqlToken::Op && (t.text == "(" || t.text == "-" || t.text == "?"));
    if (!operand) return false;
    if (i == from) return true;
    const SqlToken& p = tk[i - 1];
    if (p.kind == SqlToken::Op) {
        static const char* const kNot[] = {")", ".", "+", "-", "*", "/", "%", "&", "|", "^", "~"};
        for (const char* n : kNot)
            if (p.text == n) return false;
        return true;
    }
    static const KeywordSet kAfter = {"WHERE", "AND", "OR", "NOT", "ON", "HAVING", "WHEN", "THEN", "ELSE",
                                      "BY", "SELECT", "RETURN", "DISTINCT", "IF", "WHILE"};
    return kAfter.has(p);
}

// Whether the argument of the function call whose "(" is at token open
// holds unichar, univarchar or unitext data: a column or variable of such
// a type, or a conversion to one.
bool unicodeArgument(const std::vector<SqlToken>& tk, std::size_t open, std::size_t to, const RewriteOptions& opt)
{
    std::size_t close = open + 1;
    for (int depth = 0; close < to; close++) {
        if (tk[close].text == "(") depth++;
        if (tk[close].text == ")" && depth-- == 0) break;
    }
    if (close >= to || close == open + 1) return false;
    std::size_t b = open + 1, n = close - b;
    auto uniName = [](const SqlToken& t) { return t.is("UNICHAR") || t.is("UNIVARCHAR") || t.is("UNITEXT"); };
    if (n >= 3 && tk[b].is("CONVERT") && tk[b + 1].text == "(") return uniName(tk[b + 2]);
    if (n >= 3 && tk[b].is("CAST") && tk[b + 1].text == "(") {
        for (std::size_t k = b + 2; k + 1 < close; k++)
            if (tk[k].is("AS")) return uniName(tk[k + 1]);
        return false;
    }
    if (n == 3 && tk[b + 1].text == ".") b += 2;
    else if (n != 1) return false;
    DeclaredType d;
    return opt.operandType && opt.operandType(tk[b], d) &&
           (d.family == Family::UniChar || d.family == Family::UniVarChar || d.family == Family::UniText);
}

// The size datalength answers for a value of a fixed-length type (0: the
// type is not one, or not known).
uint32_t fixedBytesOf(const DeclaredType& d)
{
    switch (d.family) {
    case Family::Int:
    case Family::UInt:
    case Family::Float:
    case Family::Bit:
    case Family::Money:
    case Family::SmallMoney:
    case Family::DateTime:
    case Family::SmallDateTime:
    case Family::Date: return d.length;
    // A time is held in 4 bytes; a bigtime, though sent as a time, in 8.
    case Family::Time: return d.name == "bigtime" ? 8 : d.length;
    default: return 0;
    }
}

// The byte size of datalength's argument (its "(" at open) when it is of a
// fixed-length type: a column or variable of one, an integer literal,
// getdate(), a convert or cast to one. The storage holds such values as
// numbers or texts, whose own lengths are no measure.
uint32_t fixedArgumentBytes(const std::vector<SqlToken>& tk, std::size_t open, std::size_t to,
                            const RewriteOptions& opt)
{
    std::size_t close = open + 1;
    for (int depth = 0; close < to; close++) {
        if (tk[close].text == "(") depth++;
        if (tk[close].text == ")" && depth-- == 0) break;
    }
    if (close >= to || close == open + 1) return 0;
    std::size_t b = open + 1, n = close - b;
    if (n >= 3 && (tk[b].is("ISNULL") || tk[b].is("COALESCE")) && tk[b + 1].text == "(") {
        // Of its first argument's type: the range up to that argument's
        // comma stands in as a call's argument list.
        std::size_t comma = b + 2;
        for (int depth = 0; comma < close; comma++) {
            if (tk[comma].text == "(") depth++;
            if (tk[comma].text == ")") depth--;
            if (depth == 0 && tk[comma].text == ",") break;
        }
        if (comma >= close) return 0;
        std::vector<SqlToken> first(tk.begin() + static_cast<std::ptrdiff_t>(b + 1),
                                    tk.begin() + static_cast<std::ptrdiff_t>(comma));
        first.push_back(tk[close]);
        return fixedArgumentBytes(first, 0, first.size(), opt);
    }
    auto typeBytes = [](const SqlToken& t) -> uint32_t {
        DeclaredType d;
        std::string why;
        return t.kind == SqlToken::Word && parseDeclaredType(t.text, d, why) ? fixedBytesOf(d) : 0;
    };
    if (n == 3 && tk[b].is("GETDATE") && tk[b + 1].text == "(") return 8;
    if (n == 3 && (tk[b].is("CURRENT_TIME") || tk[b].is("CURRENT_DATE")) && tk[b + 1].text == "(") return 4;
    if (n >= 3 && tk[b].is("CONVERT") && tk[b + 1].text == "(") return typeBytes(tk[b + 2]);
    if (n >= 3 && tk[b].is("CAST") && tk[b + 1].text == "(" && tk[close - 1].text == ")" && tk[close - 3].is("AS"))
        return typeBytes(tk[close - 2]);
    if (n == 1 && tk[b].kind == SqlToken::Number) {
        const std::string& v = tk[b].text;
        return v.find_first_not_of("0123456789") == std::string::npos && v.size() <= 10 &&
                       std::strtoll(v.c_str(), nullptr, 10) <= 2147483647LL
                   ? 4
                   : 0;
    }
    if (n == 3 && tk[b + 1].text == ".") b += 2;
    else if (n != 1) return 0;
    DeclaredType d;
    return opt.operandType && opt.operandType(tk[b], d) ? fixedBytesOf(d) : 0;
}

} // namespace

namespace {

// Whether the comma at token k separates the tables of a FROM clause:
// going back at its own depth, a FROM comes before any other clause's
// keyword (a comma inside parentheses is an argument list's).
bool commaInFromClause(const std::vector<SqlToken>& tk, std::size_t k)
{
    for (std::size_t j = k; j-- > 0;) {
        const SqlToken& t = tk[j];
        if (t.kind == SqlToken::Op && t.text == ")") {
            int depth = 0;
            for (; j > 0; j--) {
                if (tk[j].text == ")") depth++;
                if (tk[j].text == "(" && --depth == 0) break;
            }
            continue;
        }
        if (t.kind == SqlToken::Op && t.text == "(") return false;
        if (t.is("FROM")) return true;
        static const KeywordSet kOther = {"SELECT", "WHERE", "SET", "VALUES", "BY", "HAVING", "WHEN", "THEN",
                                          "ELSE", "RETURN", "IF", "WHILE"};
        if (kOther.has(t)) return false;
    }
    return false;
}

} // namespace

namespace {

// coalesce(...) at token i the server refuses before it runs: when every
// argument is the NULL constant (11409, as a CASE of NULL results), or when character data and
// numbers meet among them, which the server converts neither way (257).
// Answers the storage call that raises the refusal and the call's closing
// parenthesis; false for any other coalesce.
bool refusedCoalesce(const SqlStatement& st, std::size_t i, std::size_t to, const RewriteOptions& opt,
                     std::string& raise, std::size_t& close)
{
    const std::vector<SqlToken>& tk = st.tokens;
    if (!tk[i].is("COALESCE") || i + 1 >= to || tk[i + 1].text != "(") return false;
    close = closingParen(tk, i + 1, to);
    if (close >= to) return false;
    bool allNull = true, character = false;
    std::string number;
    std::size_t b = i + 2;
    for (std::size_t k = b, depth = 0; k <= close; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")" && k < close) depth--;
        if (!(depth == 0 && tk[k].text == ",") && k != close) continue;
        // The argument [b, k).
        const std::size_t n = k - b;
        if (!(n == 1 && tk[b].is("NULL"))) allNull = false;
        std::string type;
        if (n == 1 && tk[b].kind == SqlToken::String) character = true;
        else if (n == 1 && numberOperandAt(tk, b, k, false, opt, type)) number = number.empty() ? type : number;
        else if (n == 1 && charOperandAt(st, b, b, k, true, opt)) character = true;
        b = k + 1;
    }
    if (allNull) {
        raise = "tds_raise(11409)";
        return true;
    }
    if (character && !number.empty()) {
        raise = "tds_raise(257, 'VARCHAR', " + storageLiteral(number) + ")";
        return true;
    }
    return false;
}

// A CASE at token i whose every result is the NULL constant (coalesce is
// a CASE of its arguments): the server refuses it (11409). Answers its END.
bool allNullCase(const std::vector<SqlToken>& tk, std::size_t i, std::size_t to, std::size_t& end)
{
    if (!tk[i].is("CASE")) return false;
    int nest = 0;
    bool any = false;
    for (std::size_t k = i; k < to; k++) {
        if (tk[k].is("CASE")) nest++;
        if (tk[k].is("END") && --nest == 0) {
            end = k;
            return any;
        }
        if (nest != 1 || !(tk[k].is("THEN") || tk[k].is("ELSE"))) continue;
        if (!(k + 2 < to && tk[k + 1].is("NULL") &&
              (tk[k + 2].is("WHEN") || tk[k + 2].is("ELSE") || tk[k + 2].is("END"))))
            return false;
        any = true;
    }
    return false;
}

} // namespace

bool scalarSubquery(const std::vector<SqlToken>& tk, std::size_t i, std::size_t to, std::size_t& listEnd)
{
    if (i == 0 || i + 2 >= to || tk[i].text != "(" || !tk[i + 1].is("SELECT")) return false;
    const SqlToken& p = tk[i - 1];
    bool scalar = false;
    if (p.kind == SqlToken::Op && p.text == ",") {
        scalar = !commaInFromClause(tk, i - 1);
    } else if (p.kind == SqlToken::Op && p.text == "(") {
        // A function's argument or a parenthesised expression, not the
        // list of IN, EXISTS or a table's place.
        const SqlToken* pp = i >= 2 ? &tk[i - 2] : nullptr;
        scalar = !(pp && (pp->is("IN") || pp->is("EXISTS") || pp->is("FROM") || pp->is("JOIN") || pp->is("ANY") ||
                          pp->is("ALL") || pp->is("SOME") || pp->is("UNION")));
    } else if (p.kind == SqlToken::Op) {
        scalar = p.text != ")" && p.text != "." && p.text != "?";
    } else if (p.kind == SqlToken::Word) {
        static const KeywordSet kBefore = {"SELECT", "WHEN", "THEN", "ELSE", "RETURN", "AND", "OR", "NOT", "WHERE",
                                           "HAVING", "ON", "IF", "WHILE", "CASE", "BETWEEN", "LIKE"};
        scalar = scalar || kBefore.has(p);
    }
    if (!scalar) return false;
    const std::size_t close = closingParen(tk, i, to);
    if (close >= to) return false;
    const std::size_t first = i + 2;
    if (tk[first].is("DISTINCT") || tk[first].is("ALL") || tk[first].is("TOP")) return false;
    std::size_t end = first;
    for (int depth = 0; end < close; end++) {
        const SqlToken& t = tk[end];
        if (t.text == "(") depth++;
        if (t.text == ")") depth--;
        if (depth != 0) continue;
        if (t.text == ",") return false;  // more than one column: refused elsewhere
        if (t.is("FROM") || t.is("WHERE") || t.is("GROUP") || t.is("HAVING") || t.is("ORDER") || t.is("UNION") ||
            t.is("INTO") || t.is("FOR") || t.is("AT") || t.is("PLAN") || t.is("COMPUTE"))
            break;
    }
    // Without FROM the query gives one row; '*' is no scalar value.
    if (end >= close || !tk[end].is("FROM") || end == first || (end == first + 1 && tk[first].text == "*")) return false;
    for (std::size_t k = end, depth = 0; k < close; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")") depth--;
        if (depth == 0 && tk[k].is("UNION")) return false;
    }
    listEnd = end;
    return true;
}

bool isDateFamily(Family f)
{
    return f == Family::DateTime || f == Family::SmallDateTime || f == Family::Date || f == Family::Time;
}

// The date or time type of the expression in tokens [a, b), where it is
// known: a column or variable of such a type, getdate(), a conversion to
// such a type, or dateadd() of one (or of a literal, which it reads as a
// datetime).
bool dateTypeOf(const SqlStatement& st, std::size_t a, std::size_t b, const RewriteOptions& opt, DeclaredType& type)
{
    const std::vector<SqlToken>& tk = st.tokens;
    while (b > a + 2 && tk[a].text == "(" && tk[b - 1].text == ")") {
        // A parenthesised expression is what it holds, when the outer
        // parentheses enclose all of it.
        int depth = 0;
        bool whole = true;
        for (std::size_t k = a; k + 1 < b && whole; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")" && --depth == 0) whole = false;
        }
        if (!whole) break;
        a++;
        b--;
    }
    if (b <= a) return false;
    const SqlToken& t = tk[a];
    auto named = [&](const SqlToken& n) {
        return (n.kind == SqlToken::Word || n.kind == SqlToken::Variable || n.kind == SqlToken::Bracketed) &&
               opt.operandType && opt.operandType(n, type) && isDateFamily(type.family);
    };
    if (b == a + 1) return named(t);
    if (b == a + 3 && tk[a + 1].text == "." && t.kind != SqlToken::Op) return named(tk[a + 2]);
    if (t.kind != SqlToken::Word || tk[a + 1].text != "(" || tk[b - 1].text != ")") return false;
    // A call whose parenthesis closes at the end of the range.
    int depth = 0;
    for (std::size_t k = a + 1; k + 1 < b; k++) {
        if (tk[k].text == "(") depth++;
        if (tk[k].text == ")" && --depth == 0) return false;
    }
    std::string why;
    if (t.is("GETDATE") && b == a + 3) return parseConversionType("datetime", type, why);
    std::string target;
    std::size_t comma = 0;
    if (t.is("CONVERT") && convertType(st, a, b, target, comma))
        return parseConversionType(target, type, why) && isDateFamily(type.family);
    if (t.is("CAST")) {
        std::size_t as = 0;
        depth = 0;
        for (std::size_t k = a + 2; k + 1 < b; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            if (depth == 0 && tk[k].is("AS")) as = k;
        }
        if (as == 0 || as + 1 >= b - 1) return false;
        std::size_t base = tk[0].begin;
        target = st.text.substr(tk[as + 1].begin - base, tk[b - 2].end - tk[as + 1].begin);
        return parseConversionType(target, type, why) && isDateFamily(type.family);
    }
    if (t.is("DATEADD")) {
        // dateadd(part, n, d): of the type of d.
        std::size_t commas[2] = {0, 0};
        int n = 0;
        depth = 0;
        for (std::size_t k = a + 2; k + 1 < b; k++) {
            if (tk[k].text == "(") depth++;
            if (tk[k].text == ")") depth--;
            if (depth == 0 && tk[k].text == ",") {
                if (n == 2) return false;
                commas[n++] = k;
            }
        }
        if (n != 2) return false;
        if (commas[1] + 2 == b - 1 && tk[commas[1] + 1].kind == SqlToken::String)
            return parseConversionType("datetime", type, why);
        return dateTypeOf(st, commas[1] + 1, b - 1, opt, type);
    }
    return false;
}

namespace {

// The state one rewriteForStorage call shares between its steps.
struct StorageRewrite {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    StorageRewrite(const SqlStatement& s, std::size_t f, std::size_t t, const RewriteOptions& o, std::string& text,
                   std::string& bad)
        : st(s), tk(s.tokens), from(f), to(t), opt(o), out(text), badVariable(bad), base(s.tokens[0].begin),
          inPredicate(o.condition), outAt(t - f, 0), depthAt(f)
    {
    }
    const SqlStatement& st;
    const std::vector<SqlToken>& tk;
    const std::size_t from, to;
    const RewriteOptions& opt;
    std::string& out;
    std::string& badVariable;
    const std::size_t base;
    bool inPredicate;
    // Closing parentheses of conversions to exact types or of dates to
    // character data, with the text that replaces each: the default style,
    // the parenthesis, and the call that holds the converted value to the
    // type's precision and scale.
    std::vector<std::pair<std::size_t, std::string>> closers;
    // Casts being rewritten: the token AS and the closing parenthesis.
    std::vector<std::pair<std::size_t, std::size_t>> casts;
    // Ends of divisors wrapped in the zero check and of joined texts,
    // innermost last.
    std::vector<std::size_t> divisors;
    // Where the select lists of scalar subqueries end (before FROM): the
    // check of their row count closes there.
    std::vector<std::size_t> subqueryEnds;
    // Where each token's text starts in out, and the joined-text chain
    // that ends at token catEnd (its first token and where it starts).
    std::vector<std::size_t> outAt;
    std::size_t catEnd = npos, catStart = npos, catOut = 0;
    // Parenthesis depth before token depthAt, and that of the ORDER BY
    // whose items follow (-1: none).
    int depth = 0, orderDepth = -1;
    std::size_t depthAt;

    // The steps of the rewrite at token i, defined below in the order
    // rewriteForStorage tries them; a step that answers true has written
    // the token (and moved i past what it consumed).
    void writeGap(std::size_t i);
    void trackClause(std::size_t i);
    bool rewriteExpression(std::size_t& i);
    bool dropNameQualifiers(std::size_t& i);
    bool renameFunctionWord(std::size_t& i);
    bool writeRefusal(std::size_t& i);
    bool renameStorageCall(std::size_t& i);
    void openConversion(const std::string& type, std::size_t close, bool single, std::size_t x, std::size_t xEnd);
    bool rewriteConversion(std::size_t& i);
    bool rewriteOperator(std::size_t& i);
    bool writeLongNumber(std::size_t i);
    bool writeCharLiteral(std::size_t i);
    bool writeToken(std::size_t i);
};

// Closes the wrappers that end before token i and keeps the spacing before it.
void StorageRewrite::writeGap(std::size_t i)
{
    const SqlToken& t = tk[i];
    while (!divisors.empty() && divisors.back() <= i) {
        out += ")";
        divisors.pop_back();
    }
    while (!subqueryEnds.empty() && subqueryEnds.back() <= i) {
        out += " END";
        subqueryEnds.pop_back();
    }
    if (i > from) {
        // Keep the original spacing between tokens; a gap that holds a
        // comment becomes a blank (SQLite's reader does not nest them).
        std::size_t gapFrom = tk[i - 1].end - base, gapTo = t.begin - base;
        std::string_view gap = gapTo > gapFrom ? std::string_view(st.text).substr(gapFrom, gapTo - gapFrom)
                                               : std::string_view();
        if (gap.find("--") != std::string_view::npos || gap.find("/*") != std::string_view::npos)
            out += ' ';
        else
            out += gap;
    }
    outAt[i - from] = out.size();
}

// Follows the clause token i stands in: a predicate, and the parenthesis depth
// of an ORDER BY's items.
void StorageRewrite::trackClause(std::size_t i)
{
    const SqlToken& t = tk[i];
    if (t.is("WHERE") || t.is("ON") || t.is("HAVING") || t.is("WHEN")) inPredicate = true;
    if (t.is("SET")) inPredicate = false;
    for (; depthAt < i; depthAt++) {
        const SqlToken& x = tk[depthAt];
        if (x.kind == SqlToken::Op && x.text == "(") depth++;
        if (x.kind == SqlToken::Op && x.text == ")" && --depth < orderDepth) orderDepth = -1;
    }
    if (t.is("UNION") || t.is("COMPUTE") || t.is("FOR") || t.is("AT")) orderDepth = -1;
    if (t.is("BY") && i > from && tk[i - 1].is("ORDER")) orderDepth = depth;
}

// A scalar subquery, or an expression the caller rewrites, from token i.
bool StorageRewrite::rewriteExpression(std::size_t& i)
{
    std::size_t listEnd = 0;
    if (scalarSubquery(tk, i, to, listEnd) && (divisors.empty() || divisors.back() >= listEnd) &&
        (subqueryEnds.empty() || subqueryEnds.back() >= listEnd)) {
        // A subquery used as a value gives at most one row: the server
        // fails the statement (512) where the storage engine would take
        // the first. Every row of the subquery counts itself.
        out += "(SELECT CASE WHEN count(*) OVER () > 1 THEN tds_raise(512) ELSE";
        subqueryEnds.push_back(listEnd);
        i += 1;
        return true;
    }
    if (opt.expression && expressionStart(tk, from, i)) {
        std::size_t end = i;
        std::string text;
        bool orderItem = orderDepth == depth && i > from && (tk[i - 1].is("BY") || tk[i - 1].text == ",");
        if (opt.expression(st, i, to, inPredicate, orderItem, opt, end, text) && end > i && end <= to &&
            (closers.empty() || closers.back().first >= end) && (casts.empty() || casts.back().first >= end) &&
            (divisors.empty() || divisors.back() >= end) && (catEnd == npos || catEnd <= i || catEnd >= end) &&
            (subqueryEnds.empty() || subqueryEnds.back() >= end)) {
            out += text;
            for (std::size_t k = i + 1; k < end; k++) outAt[k - from] = outAt[i - from];
            i = end - 1;
            return true;
        }
    }
    return false;
}

// Drops the database and owner parts of a table's name at token i.
bool StorageRewrite::dropNameQualifiers(std::size_t& i)
{
    const SqlToken& t = tk[i];
    // db..table, db.owner.table and dbo.table name the table alone; each
    // part may be delimited ([db], and "db" under quoted_identifier).
    auto namePart = [&](const SqlToken& x) {
        return x.kind == SqlToken::Word || x.kind == SqlToken::Bracketed ||
               (x.kind == SqlToken::Quoted && opt.quotedIdentifiers);
    };
    auto isOwner = [&](const SqlToken& x) {
        if (x.kind == SqlToken::Word) return x.is("DBO");
        if (!namePart(x)) return false;
        std::string n = identifierText(x);
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n == "dbo";
    };
    if (namePart(t) && i + 2 < to && tk[i + 1].text == "." && tk[i + 2].text == ".") {
        i += 2;
        return true;
    }
    // An owner part goes when the table is that owner's; otherwise
    // "owner.name" stays and names no table.
    auto ownerGoes = [&](std::size_t o, std::size_t n) {
        if (!opt.ownerPart) return isOwner(tk[o]);
        return opt.ownerPart(identifierText(tk[o]), identifierText(tk[n]));
    };
    if (namePart(t) && i + 4 < to && tk[i + 1].text == "." && tk[i + 3].text == "." && namePart(tk[i + 2]) &&
        namePart(tk[i + 4]) && (i == from || tk[i - 1].text != ".")) {
        i += ownerGoes(i + 2, i + 4) ? 3 : 1;
        return true;
    }
    if (i + 2 < to && tk[i + 1].text == "." && tk[i + 2].kind != SqlToken::Op &&
        (isOwner(t) || (opt.ownerPart && namePart(t) && (i == from || tk[i - 1].text != "."))) &&
        ownerGoes(i, i + 2)) {
        i += 1;
        return true;
    }
    return false;
}

// A function of the server's SQL at token i that the storage engine names or
// takes otherwise.
bool StorageRewrite::renameFunctionWord(std::size_t& i)
{
    const SqlToken& t = tk[i];
    if ((t.is("DATEPART") || t.is("DATENAME") || t.is("DATEADD") || t.is("DATEDIFF")) && i + 3 < to &&
        tk[i + 1].text == "(" && tk[i + 2].kind == SqlToken::Word && tk[i + 3].text == ",") {
        // The date part is a word of the server's SQL: the storage
        // engine's function gets it as text.
        out += t.text + "(" + storageLiteral(tk[i + 2].text) + ",";
        i += 3;
        return true;
    }
    if (t.is("DATALENGTH") && i + 1 < to && tk[i + 1].text == "(" && unicodeArgument(tk, i + 1, to, opt)) {
        // Unicode data is held as UTF-8 but measured as the server's
        // UTF-16.
        out += "tds_unibytes";
        return true;
    }
    if (t.is("DATALENGTH") && i + 1 < to && tk[i + 1].text == "(") {
        if (uint32_t bytes = fixedArgumentBytes(tk, i + 1, to, opt)) {
            // NULL stays NULL; any other value has its type's size.
            out += "tds_fixedlen(" + std::to_string(bytes) + ",";
            i += 1;
            return true;
        }
    }
    if ((t.is("CURRENT_DATE") || t.is("CURRENT_TIME")) && i + 2 < to && tk[i + 1].text == "(" &&
        tk[i + 2].text == ")") {
        // Functions here, words of the storage engine's SQL.
        out += t.is("CURRENT_DATE") ? "tds_current_date()" : "tds_current_time()";
        i += 2;
        return true;
    }
    if (t.kind == SqlToken::Op && t.text == "$" && i + 1 < to && tk[i + 1].kind == SqlToken::Number &&
        tk[i + 1].begin == t.end) {
        // A money literal ($12.34): its number.
        return true;
    }
    if (t.is("USING") && i + 2 < to && tk[i + 2].text == ")" &&
        (tk[i + 1].is("BYTES") || tk[i + 1].is("CHARACTERS") || tk[i + 1].is("CHARS"))) {
        // patindex(pattern, s using bytes): the unit is the function's
        // third argument.
        out += ", " + storageLiteral(tk[i + 1].is("BYTES") ? "bytes" : "characters");
        i += 1;
        return true;
    }
    if ((t.is("RIGHT") || t.is("LEFT")) && i + 1 < to && tk[i + 1].text == "(") {
        // Words of joins in the storage engine's SQL, functions here.
        out += t.is("RIGHT") ? "tds_right" : "tds_left";
        return true;
    }
    return false;
}

// A call the server refuses at token i: it becomes the refusal.
bool StorageRewrite::writeRefusal(std::size_t& i)
{
    std::string refusal;
    std::size_t callEnd = 0;
    if (allNullCase(tk, i, to, callEnd)) refusal = "tds_raise(11409)";
    if ((!refusal.empty() || refusedCoalesce(st, i, to, opt, refusal, callEnd)) && (divisors.empty() || divisors.back() > callEnd) &&
        (subqueryEnds.empty() || subqueryEnds.back() > callEnd) &&
        (closers.empty() || closers.back().first > callEnd) && (casts.empty() || casts.back().first > callEnd)) {
        out += refusal;
        i = callEnd;
        return true;
    }
    return false;
}

// textptr and isnull at token i, the storage engine's functions.
bool StorageRewrite::renameStorageCall(std::size_t& i)
{
    const SqlToken& t = tk[i];
    if (t.is("TEXTPTR") && i + 3 < to && tk[i + 1].text == "(" &&
        (tk[i + 3].text == ")" || (i + 5 < to && tk[i + 3].text == "." && tk[i + 5].text == ")"))) {
        // textptr(column): the pointer names the column's row.
        const bool qualified = tk[i + 3].text == ".";
        std::string column = tk[i + 2].text + (qualified ? "." + tk[i + 4].text : "");
        std::string row = qualified ? tk[i + 2].text + "._rowid_" : "_rowid_";
        out += "tds_textptr(" + column + ", " + row + ")";
        i += qualified ? 5 : 3;
        return true;
    }
    if (t.is("ISNULL") && i + 1 < to && tk[i + 1].text == "(") {
        // The storage engine reads ISNULL as an operator.
        out += "tds_isnull";
        return true;
    }
    return false;
}

// convert(type, x [, style]) and cast(x as type) become the storage
// engine's tds_convert(type, x [, style]); what follows the
// converted value closes at the call's parenthesis.
// A date or time converted to character data without a style gets
// the server's default one (style 0), which the storage engine
// shapes by the type of the converted value.
void StorageRewrite::openConversion(const std::string& type, std::size_t close, bool single, std::size_t x,
                                    std::size_t xEnd)
{
    DeclaredType dt;
    std::string why;
    bool known = parseConversionType(type, dt, why);
    std::string before, after;
    DeclaredType source;
    if (known && single && (dt.family == Family::Char || dt.family == Family::VarChar) &&
        dateTypeOf(st, x, xEnd, opt, source))
        before = ", 0, " + storageLiteral(source.name);
    if (known && isExactFamily(dt.family)) {
        std::string call = numFitCall("@", dt, "explicit");
        out += call.substr(0, call.find('@'));
        after = call.substr(call.find('@') + 1);
    }
    if (known && (dt.family == Family::Char || dt.family == Family::UniChar)) {
        // A fixed-length character type holds its whole length:
        // the converted text is padded with blanks.
        out += "tds_charpad(";
        after += ", " + std::to_string(dt.length) + (dt.family == Family::UniChar ? ", 1)" : ", 0)");
    }
    out += "tds_convert(" + storageLiteral(type) + ",";
    // A text converted to a number must be one: the check wraps
    // the value (one argument only, no style).
    if (known && single && convertsToNumber(dt.family)) {
        out += " tds_numtext(" + storageLiteral(numberTypeName(type)) + ",";
        after = ")" + after;
    }
    if (!before.empty() || !after.empty()) closers.emplace_back(close, before + ")" + after);
}

// convert and cast at token i, and the "as type" of a cast.
bool StorageRewrite::rewriteConversion(std::size_t& i)
{
    const SqlToken& t = tk[i];
    if (t.is("CONVERT")) {
        std::string type;
        std::size_t comma;
        if (convertType(st, i, to, type, comma)) {
            std::size_t close = comma;
            for (int nest = 0; close < to; close++) {
                if (tk[close].text == "(") nest++;
                if (tk[close].text == ")" && nest-- == 0) break;
            }
            bool single = close < to;
            for (std::size_t j = comma + 1, nest = 0; single && j < close; j++) {
                if (tk[j].text == "(") nest++;
                else if (tk[j].text == ")") nest--;
                else if (tk[j].text == "," && nest == 0) single = false;
            }
            openConversion(type, close, single && close < to, comma + 1, close);
            i = comma;
            return true;
        }
    }
    if (t.is("CAST") && i + 1 < to && tk[i + 1].text == "(") {
        std::size_t close = i + 2, as = 0;
        for (int nest = 0; close < to; close++) {
            if (tk[close].text == "(") nest++;
            if (tk[close].text == ")" && nest-- == 0) break;
            if (nest == 0 && tk[close].is("AS")) as = close;
        }
        if (close < to && as > i + 2 && as + 1 < close) {
            std::string type = st.text.substr(tk[as + 1].begin - base, tk[close - 1].end - tk[as + 1].begin);
            openConversion(type, close, true, i + 2, as);
            casts.emplace_back(as, close);
            i = i + 1;
            return true;
        }
    }
    if (!casts.empty() && casts.back().first == i) {
        // "as type" of a cast: the type is already the call's first
        // argument.
        i = casts.back().second - 1;
        casts.pop_back();
        return true;
    }
    return false;
}

// The operators at token i the storage engine lacks or reads otherwise: '^'
// and the '+' of joined texts.
bool StorageRewrite::rewriteOperator(std::size_t& i)
{
    const SqlToken& t = tk[i];
    if (t.kind == SqlToken::Op && t.text == "^" && i > from) {
        // Exclusive or of integers, which the storage engine has no
        // operator for: "l ^ r" becomes tds_xor(l, r).
        const std::size_t left = operandStart(tk, from, i);
        const std::size_t right = operandEnd(tk, i + 1, to);
        if (left != npos && left >= from && right > i + 1 && (divisors.empty() || divisors.back() >= right)) {
            out.insert(outAt[left - from], "tds_xor(");
            out += ",";
            divisors.push_back(right);
            return true;
        }
    }
    bool charLeft = false, charRight = false;
    if (t.kind == SqlToken::Op && t.text == "+" && i > from) {
        charLeft = charOperandAt(st, i - 1, from, to, false, opt);
        charRight = charOperandAt(st, i + 1, from, to, true, opt);
        // Binary literals joined by '+' are joined bytes (0x41 + 0x42
        // is 0x4142), not a sum.
        if (tk[i - 1].kind == SqlToken::Hex && i + 1 < to && tk[i + 1].kind == SqlToken::Hex) charLeft = charRight = true;
        // Character data beside a number: the server converts neither
        // implicitly (257) and the statement fails.
        std::string number;
        if ((charLeft && !charRight && numberOperandAt(tk, i + 1, to, true, opt, number)) ||
            (charRight && !charLeft && numberOperandAt(tk, i - 1, to, false, opt, number))) {
            out += "|| tds_raise(257, 'VARCHAR', " + storageLiteral(number) + ") ||";
            return true;
        }
    }
    if (charLeft || charRight) {
        // Joined texts: a NULL side counts as empty (only two NULLs give
        // NULL), so "l + r" becomes tds_cat(l, r), chains from the left.
        std::size_t left = i == catEnd ? catStart : operandStart(tk, from, i);
        std::size_t right = operandEnd(tk, i + 1, to);
        if (left != npos && right > i + 1 && (divisors.empty() || divisors.back() >= right)) {
            std::size_t at = i == catEnd ? catOut : outAt[left - from];
            out.insert(at, "tds_cat(");
            out += ",";
            divisors.push_back(right);
            catEnd = right;
            catStart = left;
            catOut = at;
            return true;
        }
        out += "||";
        return true;
    }
    return false;
}

// A number literal at token i longer than a float keeps.
bool StorageRewrite::writeLongNumber(std::size_t i)
{
    const SqlToken& t = tk[i];
    if (t.kind == SqlToken::Number) {
        // A decimal literal with more digits than a float keeps is kept
        // exactly, as text.
        std::size_t digits = 0;
        for (char c : t.text) digits += std::isdigit(static_cast<unsigned char>(c)) ? 1 : 0;
        bool point = t.text.find('.') != std::string::npos;
        if (((point && digits > 15) || (!point && digits > 18)) && t.text.find_first_of("eE") == std::string::npos) {
            bool negative = false;
            if (i > from && tk[i - 1].text == "-") {
                const SqlToken& b = tk[i - 2 >= from && i >= 2 ? i - 2 : i - 1];
                negative = i - 1 == from || (b.kind == SqlToken::Op && b.text != ")") || b.is("SELECT") ||
                           b.is("RETURN") || b.is("AND") || b.is("OR") || b.is("WHERE") || b.is("THEN") ||
                           b.is("ELSE") || b.is("WHEN");
            }
            if (negative && out.size() && out.back() == '-') {
                out.pop_back();
                out += storageLiteral("-" + t.text);
            } else {
                out += storageLiteral(t.text);
            }
            return true;
        }
    }
    return false;
}

// A character literal at token i.
bool StorageRewrite::writeCharLiteral(std::size_t i)
{
    const SqlToken& t = tk[i];
    if (t.kind == SqlToken::String || (t.kind == SqlToken::Quoted && !opt.quotedIdentifiers)) {
        // The server reads an empty character literal as one blank,
        // wherever it stands: datalength('') is 1, '[' + '' + ']' is
        // "[ ]".
        const std::string literal = t.text.size() == 2 ? std::string("' '")
                                    : t.kind == SqlToken::String ? t.text
                                                                 : storageLiteral(unquoteString(t));
        std::string dateType;
        if (inPredicate && dateOperandOf(tk, from, i, to, opt, dateType)) {
            // A character literal compared with a date or time is that
            // date or time, as the server converts it.
            out += "tds_convert(" + storageLiteral(dateType) + ", " + literal + ")";
        } else if (inPredicate) {
            // Compared as the server compares character data: trailing
            // blanks do not count.
            out += literal + " COLLATE RTRIM";
        } else {
            out += literal;
        }
        return true;
    }
    return false;
}

// Writes token i as it stands or as the storage engine spells it; false for a
// global variable it does not know.
bool StorageRewrite::writeToken(std::size_t i)
{
    const SqlToken& t = tk[i];
    switch (t.kind) {
    case SqlToken::Hex: {
        std::string digits = t.text.substr(2);
        if (digits.size() % 2) digits.insert(digits.begin(), '0');
        out += "X'" + digits + "'";
        break;
    }
    case SqlToken::Variable:
        if (t.text.size() > 2 && t.text[1] == '@') {
            std::string name = t.text.substr(2);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string lit;
            if (!opt.globalVariable || !opt.globalVariable(name, lit)) {
                badVariable = t.text;
                return false;
            }
            out += lit;
        } else {
            out += storageVariable(t.text);
        }
        break;
    case SqlToken::Quoted:  // an identifier (a string is written above)
        out += t.text;
        break;
    case SqlToken::Op:
        if ((t.text == "/" || t.text == "%") && i > from && i + 1 < to) {
            // The storage engine answers NULL for a division by zero
            // where the server fails the statement: the divisor goes
            // through a check.
            std::size_t end = operandEnd(tk, i + 1, to);
            if (end > i + 1 && (divisors.empty() || divisors.back() >= end)) {
                out += t.text + " tds_divisor(";
                divisors.push_back(end);
                break;
            }
        }
        if (!opt.ansiNull && inPredicate && i + 1 < to && tk[i + 1].is("NULL") &&
            (t.text == "=" || t.text == "!=" || t.text == "<>")) {
            out += t.text == "=" ? "IS" : "IS NOT";
            break;
        }
        out += t.text;
        break;
    case SqlToken::Word:
        // Temporary table names keep their '#' only when quoted; each
        // names the session's own table.
        if (t.text[0] == '#') out += "\"" + t.text + (opt.tempSession ? "@" + std::to_string(opt.tempSession) : "") + "\"";
        else if (isStorageOnlyKeyword(t) && !(i + 1 < to && tk[i + 1].text == "(")) out += "\"" + t.text + "\"";
        else out += t.text;
        break;
    default:
        out += t.text;
        break;
    }
    return true;
}

} // namespace

std::string storageVariable(std::string_view name)
{
    std::string out;
    out.reserve(name.size() + 4);
    for (std::size_t i = 0; i < name.size(); i++) {
        const char c = name[i];
        if (c == '$') out += "$0";
        else if (c == '#') out += "$1";
        else if (c == '@' && i > 0) out += "$2";
        else out += c;
    }
    return out;
}

std::string variableOfStorage(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); i++) {
        if (name[i] == '$' && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '2') {
            out += "$#@"[name[i + 1] - '0'];
            i++;
        } else {
            out += name[i];
        }
    }
    return out;
}

bool rewriteForStorage(const SqlStatement& st, std::size_t from, std::size_t to,
                       const RewriteOptions& opt, std::string& out, std::string& badVariable)
{
    out.clear();
    if (from >= to) return true;
    StorageRewrite w(st, from, to, opt, out, badVariable);
    for (std::size_t i = from; i < to; i++) {
        w.writeGap(i);
        if (!w.closers.empty() && w.closers.back().first == i) {
            out += w.closers.back().second;
            w.closers.pop_back();
            continue;
        }
        w.trackClause(i);
        if (w.rewriteExpression(i) || w.dropNameQualifiers(i) || w.renameFunctionWord(i) || w.writeRefusal(i) ||
            w.renameStorageCall(i) || w.rewriteConversion(i) || w.rewriteOperator(i) || w.writeLongNumber(i) ||
            w.writeCharLiteral(i))
            continue;
        if (!w.writeToken(i)) return false;
    }
    while (!w.divisors.empty()) {
        out += ")";
        w.divisors.pop_back();
    }
    while (!w.subqueryEnds.empty()) {
        out += " END";
        w.subqueryEnds.pop_back();
    }
    return true;
}

} // namespace ts
