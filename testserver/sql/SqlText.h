// SQL text of the server's dialect: tokens, the cutting of a batch into
// statements (a batch needs no separators between statements), and the
// rewriting of a statement into the storage engine's dialect.
#pragma once

#include <functional>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ts {

struct DeclaredType;

struct SqlToken {
    enum Kind { Word, Variable, String, Quoted, Bracketed, Number, Hex, Op } kind = Word;
    std::string text;        // as written (strings with their quotes)
    std::size_t begin = 0;   // offsets into the batch text
    std::size_t end = 0;
    // Upper-case text of a word, for keyword tests.
    std::string upper() const;
    // Whether the token is the word (given in upper case). The first letter
    // is compared in line: most tokens a scan asks about differ there.
    bool is(const char* keywordUpper) const
    {
        if (kind != Word || text.empty()) return false;
        char c = text[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return c == keywordUpper[0] && restIs(keywordUpper);
    }

private:
    bool restIs(const char* keywordUpper) const;
};

struct SqlStatement {
    std::vector<SqlToken> tokens;
    std::string text;  // the statement's own slice of the batch
    std::string firstWord() const;  // upper case; empty when none
};

// A local variable's name as a named parameter of the storage engine, whose
// parameter names after the '@' hold only letters, digits, '_' and '$':
// '$' is written "$0", '#' "$1" and an '@' after the first "$2" (every other
// byte as it stands), so that each name has one spelling and
// variableOfStorage reads the name back.
std::string storageVariable(std::string_view name);
std::string variableOfStorage(std::string_view name);

// Splits a batch into tokens; false with a position on an unterminated
// string or comment.
bool tokenizeSql(std::string_view text, std::vector<SqlToken>& out, std::size_t& errorAt);
// A rewritten statement of text: out takes its tokens and the text; false
// when the text does not tokenize or holds no token.
bool statementOfText(std::string text, SqlStatement& out);
// The deepest nesting of the batch's expressions: parentheses, and the
// unary operators (-, +, ~, not) that stand before an operand, each a level.
std::size_t nestingDepth(const std::vector<SqlToken>& tokens);
// The deepest nesting the server compiles (deeper: message 191).
constexpr std::size_t kMaxNesting = 96;
// Cuts a batch into statements.
std::vector<SqlStatement> splitBatch(std::string_view text, const std::vector<SqlToken>& tokens);

// Upper-case keywords a word token is looked up among at once (the
// statements' scans ask this of every token: a comparison with each word
// in turn cost more than the rest of the scan).
class KeywordSet {
public:
    KeywordSet(std::initializer_list<const char*> words);
    bool has(const SqlToken& t) const;

private:
    static constexpr std::size_t kLongest = 16;
    std::unordered_set<std::string_view> words_;
    uint32_t firstLetters_ = 0;  // bit c - 'A' for each first letter
    std::size_t shortest_ = kLongest, longest_ = 0;
};

// Upper-case ASCII of a text (type names in the server's messages).
std::string upperOf(std::string_view s);
// Operators between two operands: arithmetic and bitwise (+ - * / % & | ^),
// and comparisons (= <> != < > <= >= !< !>).
bool isArithmeticOp(const SqlToken& t);
bool isComparison(const SqlToken& t);

// Unquoted value of a string token ('it''s' gives it's).
std::string unquoteString(const SqlToken& t);
// Value of an identifier token without brackets or quotes.
std::string identifierText(const SqlToken& t);
// Under quoted_identifier off, the server's default, "..." is a character
// string wherever it stands, as '...' is: the statement's quoted tokens
// become string tokens (written with single quotes). Only brackets, or
// "..." once quoted_identifier is on, delimit a name.
void readQuotedAsStrings(SqlStatement& st);
// The index of the ")" that closes the "(" at open, or to when it is not
// closed before to.
std::size_t closingParen(const std::vector<SqlToken>& tk, std::size_t open, std::size_t to);

struct RewriteOptions {
    bool quotedIdentifiers = false;
    bool ansiNull = true;
    // The session whose temporary tables "#name" names.
    int tempSession = 0;
    // The tokens are a condition (of IF or WHILE): "= null" compares as a
    // predicate does.
    bool condition = false;
    // Answers the literal text of a global variable (@@name), or false when
    // the server has no such variable.
    std::function<bool(const std::string& lowerName, std::string& literal)> globalVariable;
    // Answers whether a variable or column name holds character data, so
    // that '+' beside it joins texts.
    std::function<bool(const SqlToken& operand)> isCharOperand;
    // Answers whether "owner.name" names a table of that owner (the
    // owner part then goes: the storage engine has one name per table);
    // when not, the name stays as written and names nothing. Unset: only
    // "dbo." goes.
    std::function<bool(const std::string& owner, const std::string& name)> ownerPart;
    // Answers the declared type of a variable or column name, when known.
    std::function<bool(const SqlToken& operand, DeclaredType& type)> operandType;
    // Rewrites the expression that starts at token `at` (ending before
    // `to`) where the server computes it otherwise than the storage engine
    // would (exact numbers): answers its storage text and the token after
    // it, or false to leave it to the token-by-token rewrite. `predicate`:
    // it stands in a condition; `orderItem`: it is an ORDER BY item.
    std::function<bool(const SqlStatement& st, std::size_t at, std::size_t to, bool predicate, bool orderItem,
                       const RewriteOptions& self, std::size_t& end, std::string& text)>
        expression;
};

// The date or time type of the expression in tokens [a, b), where it is
// known: a column or variable of such a type, getdate(), a conversion to
// such a type, or dateadd() of one.
bool dateTypeOf(const SqlStatement& st, std::size_t a, std::size_t b, const RewriteOptions& opt, DeclaredType& type);

// Whether the "(" at token i opens a subquery whose single value is used
// (after an operator, in a select list, an argument...), not a table, the
// list of IN or EXISTS; its select list ends before token listEnd (FROM).
// False for a subquery that gives one row by its form (no FROM).
bool scalarSubquery(const std::vector<SqlToken>& tk, std::size_t i, std::size_t to, std::size_t& listEnd);

// Rewrites tokens [from, to) of a statement into the storage dialect.
// On an unknown global variable answers false and names it in badVariable.
bool rewriteForStorage(const SqlStatement& st, std::size_t from, std::size_t to,
                       const RewriteOptions& opt, std::string& out, std::string& badVariable);

// A word the storage engine's grammar reserves that the server's SQL does
// not (limit, glob, pragma, autoincrement...): a name in the server's SQL,
// quoted for the storage engine (Identifiers.cpp).
bool isStorageOnlyKeyword(const SqlToken& t);

// Text of a string literal in the storage dialect.
std::string storageLiteral(std::string_view value);

} // namespace ts
