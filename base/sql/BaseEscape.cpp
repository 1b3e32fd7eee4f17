// The escape-clause translator: finds ODBC escape clauses (brace and vendor
// forms) in a statement text, decides each clause's kind and scalar-function
// id, and lets the driver's escape hook write its own text in the clause's
// place, editing the text in one left-to-right pass.
#include "base/sql/BaseEscape.h"
#include "base/sql/BaseSqlText.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"
#include "vo/text/VoSqlComment.h"
#include "vo/text/VoString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Sorted by name in code-unit order; LOCATE's two rows in id order.
constexpr BaseScalarFunction kFunctions[] = {
    {19, u"ABS", 3},
    {20, u"ACOS", 4},
    {1, u"ASCII", 5},
    {21, u"ASIN", 4},
    {22, u"ATAN", 4},
    {23, u"ATAN2", 5},
    {68, u"BIT_LENGTH", 10},
    {24, u"CEILING", 7},
    {2, u"CHAR", 4},
    {70, u"CHARACTER_LENGTH", 16},
    {69, u"CHAR_LENGTH", 11},
    {3, u"CONCAT", 6},
    {64, u"CONVERT", 7},
    {25, u"COS", 3},
    {26, u"COT", 3},
    {43, u"CURDATE", 7},
    {73, u"CURRENT_DATE", 12},
    {74, u"CURRENT_TIME", 12},
    {75, u"CURRENT_TIMESTAMP", 17},
    {44, u"CURTIME", 7},
    {62, u"DATABASE", 8},
    {45, u"DAYNAME", 7},
    {46, u"DAYOFMONTH", 10},
    {47, u"DAYOFWEEK", 9},
    {48, u"DAYOFYEAR", 9},
    {27, u"DEGREES", 7},
    {4, u"DIFFERENCE", 10},
    {28, u"EXP", 3},
    {60, u"EXTRACT", 7},
    {29, u"FLOOR", 5},
    {49, u"HOUR", 4},
    {63, u"IFNULL", 6},
    {5, u"INSERT", 6},
    {66, u"JULIAN_DAY", 10},
    {6, u"LCASE", 5},
    {7, u"LEFT", 4},
    {9, u"LENGTH", 6},
    {10, u"LOCATE", 6},
    {67, u"LOCATE", 6},
    {30, u"LOG", 3},
    {31, u"LOG10", 5},
    {8, u"LTRIM", 5},
    {50, u"MINUTE", 6},
    {32, u"MOD", 3},
    {51, u"MONTH", 5},
    {52, u"MONTHNAME", 9},
    {53, u"NOW", 3},
    {71, u"OCTET_LENGTH", 12},
    {33, u"PI", 2},
    {72, u"POSITION", 8},
    {34, u"POWER", 5},
    {54, u"QUARTER", 7},
    {35, u"RADIANS", 7},
    {36, u"RAND", 4},
    {11, u"REPEAT", 6},
    {12, u"REPLACE", 7},
    {13, u"RIGHT", 5},
    {37, u"ROUND", 5},
    {14, u"RTRIM", 5},
    {55, u"SECOND", 6},
    {65, u"SECONDS_SINCE_MIDNIGHT", 22},
    {38, u"SIGN", 4},
    {39, u"SIN", 3},
    {15, u"SOUNDEX", 7},
    {16, u"SPACE", 5},
    {40, u"SQRT", 4},
    {17, u"SUBSTRING", 9},
    {41, u"TAN", 3},
    {56, u"TIMESTAMPADD", 12},
    {57, u"TIMESTAMPDIFF", 13},
    {42, u"TRUNCATE", 8},
    {18, u"UCASE", 5},
    {61, u"USER", 4},
    {58, u"WEEK", 4},
    {59, u"YEAR", 4},
};
constexpr uint32_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
static_assert(kFunctionCount == 75);

// First and last row of the names that begin with each letter A to Y; a
// letter without names has last < first.
struct LetterRange {
    int32_t first;
    int32_t last;
};

struct LetterIndex {
    LetterRange ranges[25];
    constexpr LetterIndex() : ranges()
    {
        for (auto& r : ranges) {
            r.first = 0;
            r.last = -1;
        }
        for (uint32_t i = 0; i < kFunctionCount; ++i) {
            int letter = kFunctions[i].name[0] - u'A';
            if (letter < 0 || letter >= 25)
                continue;
            if (ranges[letter].last < ranges[letter].first)
                ranges[letter].first = static_cast<int32_t>(i);
            ranges[letter].last = static_cast<int32_t>(i);
        }
    }
};
constexpr LetterIndex kLetters;

constexpr uint32_t kLongestName = 22;

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool isBlankUnit(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

bool isDigitUnit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Every unit but those at the separator positions is a digit.
bool digitsExcept(const char16_t* s, uint32_t n, const uint32_t* separators, std::size_t count)
{
    for (uint32_t i = 0; i < n; ++i) {
        bool separator = false;
        for (std::size_t k = 0; k < count; ++k)
            separator = separator || separators[k] == i;
        if (!separator && !isDigitUnit(s[i]))
            return false;
    }
    return true;
}

// Whether s[from, n) contains CREATE, blanks, PROCEDURE, ignoring case.
bool containsCreateProcedure(const char16_t* s, uint32_t from, uint32_t n)
{
    static const char16_t kCreate[] = u"CREATE";
    static const char16_t kProcedure[] = u"PROCEDURE";
    for (uint32_t i = from; i + 6 <= n; ++i) {
        uint32_t k = 0;
        while (k < 6 && upper(s[i + k]) == kCreate[k])
            ++k;
        if (k < 6)
            continue;
        uint32_t j = i + 6;
        if (j >= n || !isBlankUnit(s[j]))
            continue;
        while (j < n && isBlankUnit(s[j]))
            ++j;
        k = 0;
        while (k < 9 && j + k < n && upper(s[j + k]) == kProcedure[k])
            ++k;
        if (k == 9)
            return true;
    }
    return false;
}

bool startsVendor(const char16_t* s, uint32_t i, uint32_t n)
{
    return n >= 4 && i <= n - 4 && s[i] == u'-' && s[i + 1] == u'-' && s[i + 2] == u'(' && s[i + 3] == u'*';
}

bool endsVendor(const char16_t* s, uint32_t i, uint32_t n)
{
    return n >= 4 && i <= n - 4 && s[i] == u'*' && s[i + 1] == u')' && s[i + 2] == u'-' && s[i + 3] == u'-';
}

// The forms of the nested clauses a search skips, innermost last, one bit
// a level (set: the vendor form). The first 256 levels need no heap; deeper
// ones (only hostile texts nest that far) grow a vector.
class NestedForms {
public:
    bool empty() const { return m_depth == 0; }
    uint32_t depth() const { return m_depth; }
    void push(uint32_t form)
    {
        bool vendor = form == BASE_ESC_FORM_VENDOR;
        if (m_depth < kInlineLevels) {
            uint64_t bit = uint64_t{1} << (m_depth % 64);
            m_inline[m_depth / 64] = vendor ? m_inline[m_depth / 64] | bit : m_inline[m_depth / 64] & ~bit;
        } else {
            m_deeper.push_back(vendor);
        }
        ++m_depth;
    }
    void pop()
    {
        --m_depth;
        if (m_depth >= kInlineLevels)
            m_deeper.pop_back();
    }
    uint32_t top() const
    {
        uint32_t d = m_depth - 1;
        bool vendor = d < kInlineLevels ? ((m_inline[d / 64] >> (d % 64)) & 1) != 0 : m_deeper.back();
        return vendor ? BASE_ESC_FORM_VENDOR : BASE_ESC_FORM_BRACE;
    }

private:
    static constexpr uint32_t kInlineLevels = 256;
    uint64_t m_inline[kInlineLevels / 64] = {};
    std::vector<bool> m_deeper;
    uint32_t m_depth = 0;
};

// The clause finder over counted text; see BaseConnection::findEscapeClause.
// Clauses nested in the one searched for are skipped to their own end
// marker (4 units for the vendor form, 1 for the brace); the scan keeps
// their forms on a stack of its own, so that no depth of nesting can
// exhaust the thread's stack.
// closer: when looking for a clause, the form whose closing delimiter
// ends a clause the translator keeps open, reported as BASE_ESC_FORM_CLOSE;
// openLevels: the clauses open around the search, counted against the
// depth bound.
// punctuation: report each "(", "," and ")" as BASE_ESC_FORM_PUNCT (the
// open clause reads its argument list); commentEnd: where the last comment
// passed on the way ends.
void findClause(const char16_t quotes[3], const char16_t* s, uint32_t n, uint16_t* markerCount, uint32_t* position,
                uint32_t* form, uint32_t* severalStatements, uint32_t closer = BASE_ESC_FORM_NONE,
                uint32_t openLevels = 0, bool punctuation = false, uint32_t* commentEnd = nullptr)
{
    uint32_t lookFor = *form;
    uint32_t begin = *position;
    char16_t open = 0;
    NestedForms nested;
    // The ASCII units the tests below act on: quotes, markers, the units
    // that open or close a clause, the statement separator. Runs of other
    // ASCII units go by in a tight loop.
    uint64_t acts[2] = {};
    auto mark = [&acts](char16_t u) {
        if (u != 0 && u < 0x80)
            acts[u >> 6] |= uint64_t{1} << (u & 63);
    };
    for (char16_t u : {u'?', u'-', u'/', u'{', u'}', u';', u'*', quotes[0], quotes[1], quotes[2]})
        mark(u);
    if (punctuation) {
        for (char16_t u : {u'(', u',', u')'})
            mark(u);
    }
    for (uint32_t i = begin; i < n;) {
        if (open == 0) {
            while (i < n && s[i] < 0x80 && (acts[s[i] >> 6] & (uint64_t{1} << (s[i] & 63))) == 0)
                ++i;
            if (i == n)
                break;
        } else if (open < 0x80) {
            while (i < n && s[i] != open && s[i] < 0xD800)
                ++i;
            if (i == n)
                break;
        }
        char16_t c = s[i];
        uint32_t step = c >= 0xD800 && c <= 0xDBFF && i + 1 < n ? 2 : 1;
        // The form whose end marker closes the innermost open clause.
        uint32_t closes = nested.empty() ? lookFor : nested.top();
        if (open != 0) {
            if (c == open)
                open = 0;
            i += step;
            continue;
        }
        // (The "--" of a vendor clause opens no comment: it is not looked
        // for the end of, which would cost the rest of the line each time.)
        if (const uint32_t e = startsVendor(s, i, n) ? i : static_cast<uint32_t>(voSqlCommentEnd(s, i, n)); e != i) {
            i = e;   // a comment: nothing in it is a marker, a quote or a clause
            if (commentEnd != nullptr)
                *commentEnd = e;
            continue;
        }
        if (c != 0 && (c == quotes[0] || c == quotes[1] || c == quotes[2])) {
            // A bracketed identifier closes with "]".
            open = c == u'[' ? u']' : c;
        } else if (c == u'?') {
            if (markerCount != nullptr && nested.empty())
                ++*markerCount;
        } else if (uint32_t opens = c == u'-' && startsVendor(s, i, n) ? BASE_ESC_FORM_VENDOR
                                    : c == u'{'                        ? BASE_ESC_FORM_BRACE
                                                                       : BASE_ESC_FORM_NONE;
                   opens != BASE_ESC_FORM_NONE) {
            // A clause opens here: report it when looking for the first one,
            // else skip the nested clause.
            if (lookFor == BASE_ESC_FORM_NONE) {
                *form = opens;
                *position = i;
                return;
            }
            if (openLevels + nested.depth() + 1 >= BASE_ESC_MAX_DEPTH) {
                *form = BASE_ESC_FORM_TOO_DEEP;
                return;
            }
            nested.push(opens);
            i += opens == BASE_ESC_FORM_VENDOR ? 4 : 1;
            continue;
        } else if (c == u';' && severalStatements != nullptr && *severalStatements == 0 && i + 1 < n &&
                   nested.empty()) {
            if (!containsCreateProcedure(s, begin, n))
                *severalStatements = 1;
        } else if (lookFor == BASE_ESC_FORM_NONE &&
                   ((closer == BASE_ESC_FORM_BRACE && c == u'}') ||
                    (closer == BASE_ESC_FORM_VENDOR && c == u'*' && endsVendor(s, i, n)))) {
            *form = BASE_ESC_FORM_CLOSE;
            *position = i;
            return;
        } else if (punctuation && lookFor == BASE_ESC_FORM_NONE && (c == u'(' || c == u',' || c == u')')) {
            *form = BASE_ESC_FORM_PUNCT;
            *position = i;
            return;
        } else if ((closes == BASE_ESC_FORM_BRACE && c == u'}') ||
                   (closes == BASE_ESC_FORM_VENDOR && c == u'*' && endsVendor(s, i, n))) {
            if (nested.empty()) {
                *position = i;
                return;
            }
            nested.pop();
            i += closes == BASE_ESC_FORM_VENDOR ? 4 : 1;
            continue;
        }
        i += step;
    }
    *form = BASE_ESC_FORM_NONE;
}

VoStatus escapeError(uint32_t message)
{
    baseStmtPost(BASE_ERR_SYNTAX, message);
    return VO_FAIL;
}

// The interval kind from the clause's words; 0 when no field is named.
uint16_t intervalKind(const VoScannerW& scanner)
{
    if (clauseContains(scanner, u"TO MONTH"))
        return BASE_ESC_INTERVAL_YEAR_TO_MONTH;
    if (clauseContains(scanner, u"YEAR"))
        return BASE_ESC_INTERVAL_YEAR;
    if (clauseContains(scanner, u"MONTH"))
        return BASE_ESC_INTERVAL_MONTH;
    if (clauseContains(scanner, u"TO HOUR"))
        return BASE_ESC_INTERVAL_DAY_TO_HOUR;
    if (clauseContains(scanner, u"TO MIN")) {
        if (clauseContains(scanner, u"DAY"))
            return BASE_ESC_INTERVAL_DAY_TO_MINUTE;
        if (clauseContains(scanner, u"HOUR"))
            return BASE_ESC_INTERVAL_HOUR_TO_MINUTE;
        return 0;
    }
    if (clauseContains(scanner, u"TO SEC")) {
        if (clauseContains(scanner, u"DAY"))
            return BASE_ESC_INTERVAL_DAY_TO_SECOND;
        if (clauseContains(scanner, u"HOUR"))
            return BASE_ESC_INTERVAL_HOUR_TO_SECOND;
        if (clauseContains(scanner, u"MIN"))
            return BASE_ESC_INTERVAL_MINUTE_TO_SECOND;
        return 0;
    }
    if (clauseContains(scanner, u"DAY"))
        return BASE_ESC_INTERVAL_DAY;
    if (clauseContains(scanner, u"HOUR"))
        return BASE_ESC_INTERVAL_HOUR;
    if (clauseContains(scanner, u"MIN"))
        return BASE_ESC_INTERVAL_MINUTE;
    if (clauseContains(scanner, u"SEC"))
        return BASE_ESC_INTERVAL_SECOND;
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The scalar-function table.

const BaseScalarFunction* baseScalarFunctions(uint32_t* count)
{
    *count = kFunctionCount;
    return kFunctions;
}

const char16_t* baseScalarFunctionName(uint32_t id)
{
    for (const BaseScalarFunction& f : kFunctions)
        if (f.id == id)
            return f.name;
    return nullptr;
}

bool isWordToken(const VoTokenW& t)
{
    return t.type() == VO_TOKEN_WORD || t.type() == VO_TOKEN_HASH_WORD;
}

bool tokenIsWord(const VoTokenW& t, const char16_t* word)
{
    if (!isWordToken(t))
        return false;
    // The words asked for are keywords in ASCII: a token of ASCII letters is
    // compared unit by unit, and anything else takes the full case-blind
    // comparison (some letters outside ASCII upper-case to ASCII ones).
    const char16_t* s = t.text();
    const uint32_t n = t.length();
    for (uint32_t i = 0; i < n; ++i) {
        char16_t w = word[i];
        char16_t c = s[i];
        if (c >= 0x80 || w >= 0x80) {
            std::size_t m = 0;
            while (word[m] != 0)
                ++m;
            return t.equalsNoCase(word, m);
        }
        if (w == 0)
            return false;
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 0x20);
        if (w >= u'a' && w <= u'z')
            w = static_cast<char16_t>(w - 0x20);
        if (c != w)
            return false;
    }
    return word[n] == 0;
}

bool tokenIsChar(const VoTokenW& token, char16_t unit)
{
    return token.isChar(unit);
}

bool clauseContains(const VoScannerW& scanner, const char16_t* text)
{
    std::size_t m = 0;
    while (text[m] != 0)
        ++m;
    const char16_t* s = scanner.text();
    uint32_t n = scanner.length();
    if (s == nullptr || m > n)
        return false;
    for (uint32_t i = 0; i + m <= n; ++i) {
        std::size_t k = 0;
        while (k < m && upper(s[i + k]) == upper(text[k]))
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

VoStatus lookupScalarFunction(VoScannerW& scanner, VoTokenW& token, uint32_t* functionId)
{
    scanner.nextToken(token, 0);
    if (token.type() == VO_TOKEN_END)
        return escapeError(BASE_MSG_ESC_NO_FUNCTION);
    if (token.length() == 0 || token.length() > kLongestName)
        return VO_OK;
    int letter = upper(token.text()[0]) - u'A';
    if (letter < 0 || letter >= 25)
        return VO_OK;
    int32_t first = kLetters.ranges[letter].first;
    int32_t last = kLetters.ranges[letter].last;
    char16_t name[kLongestName];
    for (uint32_t i = 0; i < token.length(); ++i)
        name[i] = upper(token.text()[i]);
    while (first <= last) {
        int32_t middle = (first + last) / 2;
        const BaseScalarFunction& row = kFunctions[middle];
        uint32_t common = token.length() < row.length ? token.length() : row.length;
        int order = 0;
        for (uint32_t i = 0; i < common && order == 0; ++i)
            order = name[i] < row.name[i] ? -1 : name[i] > row.name[i] ? 1 : 0;
        if (order == 0)
            order = token.length() < row.length ? -1 : token.length() > row.length ? 1 : 0;
        if (order == 0) {
            // Of equal names (LOCATE) the first row answers.
            while (middle > 0 && kFunctions[middle - 1].length == row.length &&
                   std::memcmp(kFunctions[middle - 1].name, row.name, row.length * sizeof(char16_t)) == 0)
                --middle;
            *functionId = kFunctions[middle].id;
            return VO_OK;
        }
        if (order < 0)
            last = middle - 1;
        else
            first = middle + 1;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The clause finder and the translator.

void BaseConnection::findEscapeClause(VoReplaceStringW* editor, uint16_t* markerCount, uint32_t* position,
                                      uint32_t* form, uint32_t* severalStatements)
{
    findClause(escapeQuoteChars, editor->text(), editor->length(), markerCount, position, form, severalStatements);
}

namespace {

// What the hook must leave behind of a clause: its tail (blanks, the
// closing quote of a literal, the closing delimiter). The hook should have
// read exactly the content; what it left unread of the content is dropped
// as well.
void dropClauseRest(VoReplaceStringW& editor, const VoStringW& tail, uint32_t unreadBefore, uint32_t content)
{
    uint32_t t = tail.length();
    if (editor.length() >= t && std::memcmp(editor.text(), tail.text(), t * sizeof(char16_t)) == 0) {
        editor.advance(t);
        return;
    }
    uint32_t consumed = unreadBefore > editor.length() ? unreadBefore - editor.length() : 0;
    uint32_t clause = content + t;
    editor.advance(consumed < clause ? clause - consumed : 0);
}

VoStatus tooDeep()
{
    static_assert(BASE_ESC_MAX_DEPTH == 1024, "the message's figure");
    baseStmtPost(BASE_ERR_SYNTAX, BASE_MSG_ESC_TOO_DEEP, false, u"1024");
    return VO_FAIL;
}

// The blanks an argument of a list and a procedure's name are trimmed of.
bool isArgumentBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The translation's editor: output that a clause drops from its end (what
// follows its argument list, the blanks after an argument) goes without
// being moved.
class EscapeEditor : public VoReplaceStringW {
public:
    using VoReplaceStringW::VoReplaceStringW;
    void discardTo(uint32_t n)
    {
        if (n < m_write)
            m_write = n;
    }
    void skipBlanks()
    {
        while (length() != 0 && isArgumentBlank(text()[0]))
            advance(1);
    }
    // Drops the blanks that end the output after offset floor.
    void trimOutput(uint32_t floor)
    {
        const char16_t* out = target()->buffer();
        uint32_t n = m_write;
        while (n > floor && isArgumentBlank(out[n - 1]))
            --n;
        m_write = n;
    }
};

// Text placed before an output offset when the translation ends; order
// tells insertions at one offset apart (the later one, made by an enclosing
// clause, goes first).
struct Insertion {
    uint32_t offset;
    const char16_t* text;
    uint32_t length;
    uint32_t order;
};

// An argument of a list that has ended: its output, the markers in it and
// the insertions made inside it.
struct ArgumentSpan {
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t markers = 0;
    uint32_t firstInsertion = 0;
    uint32_t insertions = 0;
};

// How far a clause's list has been read.
enum : uint8_t {
    LIST_BEFORE = 0,   // a call's name
    LIST_IN = 1,       // inside the list (a call: after its "(")
    LIST_AFTER = 2,    // after the list's ")"
};

// A clause written by its ends (BaseEscapeWrap) that is still open.
struct OpenClause {
    uint32_t form = BASE_ESC_FORM_BRACE;   // its delimiters
    uint32_t contentOutput = 0;            // where its content's output begins
    BaseEscapeWrap wrap;
    uint16_t kind = 0;
    uint16_t functionId = 0;
    uint8_t state = LIST_BEFORE;
    bool empty = false;       // one of the first wrap.arguments was empty
    uint32_t depth = 0;       // parentheses open inside the list
    uint32_t count = 0;       // arguments ended
    uint32_t argStart = 0;    // the output of the argument being read
    uint16_t argMarkers = 0;
    uint32_t argInsertions = 0;
    uint32_t floor = 0;       // output before it holds no blank to trim
    uint32_t listEnd = 0;     // the output when the list ended
    uint16_t listMarkers = 0;
    uint32_t listInsertions = 0;
    uint32_t note = 0;
    ArgumentSpan args[BASE_ESC_MAX_ARGUMENTS];

    bool isList() const { return wrap.list == BASE_WRAP_ARGUMENTS || wrap.list == BASE_WRAP_CHECKED; }
    // Whether the finder reports the list's punctuation.
    bool readsPunctuation() const
    {
        return (wrap.list == BASE_WRAP_CALL && state == LIST_BEFORE) || (isList() && state == LIST_IN);
    }
};

// The state of one translation.
struct Translation {
    EscapeEditor& editor;
    uint16_t* markers;
    // The longest text the translation may make.
    uint64_t outputLimit;
    std::vector<OpenClause> open;
    std::vector<Insertion> insertions;

    uint16_t markerCount() const { return markers != nullptr ? *markers : 0; }
    void setMarkerCount(uint32_t n)
    {
        if (markers != nullptr)
            *markers = static_cast<uint16_t>(n);
    }
    void countMarkers(const char16_t* text)
    {
        for (; markers != nullptr && text != nullptr && *text != 0; ++text)
            *markers = static_cast<uint16_t>(*markers + (*text == u'?' ? 1 : 0));
    }
    uint32_t insertionCount() const { return static_cast<uint32_t>(insertions.size()); }
};

// The argument hook's view of a list (BaseEscapeArguments).
class ListArguments final : public BaseEscapeArguments {
public:
    ListArguments(Translation& t, OpenClause& c, uint32_t index, bool last, bool done)
        : m_t(t), m_c(c), m_index(index), m_last(last), m_done(done)
    {
    }
    uint16_t kind() const override { return m_c.kind; }
    uint16_t functionId() const override { return m_c.functionId; }
    uint32_t index() const override { return m_index; }
    bool last() const override { return m_last; }
    bool done() const override { return m_done; }
    const char16_t* text(uint32_t k) const override { return m_t.editor.target()->buffer() + span(k).start; }
    uint32_t length(uint32_t k) const override { return span(k).end - span(k).start; }
    uint32_t& note() override { return m_c.note; }
    VoStatus write(const char16_t* text) override
    {
        m_t.countMarkers(text);
        return m_t.editor.appendString(text);
    }
    VoStatus writeArgument(uint32_t k) override
    {
        const ArgumentSpan a = span(k);
        const uint32_t at = m_t.editor.writeOffset();
        if (uint64_t{at} + m_t.editor.length() + (a.end - a.start) > m_t.outputLimit)
            return escapeError(BASE_MSG_ESC_TOO_LONG);
        if (m_t.editor.append(m_t.editor.target()->buffer() + a.start, a.end - a.start) != VO_OK)
            return VO_FAIL;
        m_t.setMarkerCount(m_t.markerCount() + a.markers);
        // The insertions inside the argument go with its copy.
        for (uint32_t i = a.firstInsertion; i < a.firstInsertion + a.insertions; ++i) {
            Insertion copy = m_t.insertions[i];
            copy.offset = copy.offset - a.start + at;
            copy.order = m_t.insertionCount();
            m_t.insertions.push_back(copy);
        }
        return VO_OK;
    }
    void dropArgument() override
    {
        ArgumentSpan& a = m_c.args[m_index];
        m_t.editor.discardTo(a.start);
        m_t.setMarkerCount(m_t.markerCount() - a.markers);
        m_t.insertions.resize(a.firstInsertion);
        a.end = a.start;
        a.markers = 0;
        a.insertions = 0;
    }
    VoStatus insertBefore(uint32_t k, const char16_t* text) override
    {
        std::size_t n = 0;
        while (text[n] != 0)
            ++n;
        m_t.insertions.push_back({span(k).start, text, static_cast<uint32_t>(n), m_t.insertionCount()});
        return VO_OK;
    }

private:
    const ArgumentSpan& span(uint32_t k) const { return m_c.args[k < BASE_ESC_MAX_ARGUMENTS ? k : 0]; }

    Translation& m_t;
    OpenClause& m_c;
    uint32_t m_index;
    bool m_last;
    bool m_done;
};

// The kind of a clause from its keyword token (the scanner after it), as
// openWrapped reads it: 0 when the clause takes the whole-clause path.
struct ClauseHead {
    uint16_t kind = 0;
    uint32_t functionId = BASE_FN_UNKNOWN;
    uint32_t call = 0;
    bool returnParameter = false;
};

// The vendor form's prefix, VENDOR(MICROSOFT),PRODUCT(ODBC), read by the
// scanner: ODBC's own clause, another product's (passed on unchanged by the
// whole-clause path), or a malformed prefix.
enum class VendorPrefix { Odbc, OtherProduct, Malformed };

VendorPrefix readVendorPrefix(VoScannerW& scanner)
{
    static const char16_t* const kPrefix[] = {u"VENDOR", u"(", nullptr, u")", u",", u"PRODUCT", u"(", nullptr, u")"};
    static const char16_t* const kNames[] = {u"MICROSOFT", u"ODBC"};
    int nameIndex = 0;
    VendorPrefix read = VendorPrefix::Odbc;
    VoTokenW t;
    for (const char16_t* expected : kPrefix) {
        scanner.nextToken(t, 0);
        if (expected == nullptr) {
            if (!isWordToken(t))
                return VendorPrefix::Malformed;
            if (!tokenIsWord(t, kNames[nameIndex++]))
                read = VendorPrefix::OtherProduct;
            continue;
        }
        bool ok = expected[1] == 0 && !isWordToken(t) ? t.isChar(expected[0]) : tokenIsWord(t, expected);
        if (!ok)
            return VendorPrefix::Malformed;
    }
    return read;
}

// The clause at position of the editor's unread rest, when the driver
// writes it by its ends: its opening written (the text before it kept, the
// delimiter and keyword dropped, a blank, the driver's lead), the reading
// left at its content (for a list, after its "(") and the clause pushed on
// the open ones. 1 when opened, 0 when the clause takes the whole-clause
// path, -1 on failure.
int openWrapped(BaseConnection& connection, Translation& tr, uint32_t position, uint32_t form, int display,
                uint32_t* returnValue, uint32_t* callFlag)
{
    EscapeEditor& editor = tr.editor;
    const char16_t* u = editor.text();
    const uint32_t openLength = form == BASE_ESC_FORM_VENDOR ? 4 : 1;
    const uint32_t cs = position + openLength;
    const uint32_t available = editor.length() - cs;
    VoScannerW scanner(u + cs, available);
    if (form == BASE_ESC_FORM_VENDOR && readVendorPrefix(scanner) != VendorPrefix::Odbc)
        return 0;
    VoTokenW t;
    scanner.nextToken(t, 0);
    ClauseHead head;
    if (tokenIsWord(t, u"FN")) {
        // Only a name the lookup can read; the whole-clause path reports
        // anything else.
        uint32_t at = t.start() + t.length();
        while (at < available && isBlankUnit(u[cs + at]))
            ++at;
        if (at == available || upper(u[cs + at]) < u'A' || upper(u[cs + at]) > u'Z')
            return 0;
        head.kind = BASE_ESC_FUNCTION;
        if (lookupScalarFunction(scanner, t, &head.functionId) != VO_OK)
            return -1;
    } else if (tokenIsWord(t, u"OJ")) {
        head.kind = BASE_ESC_OUTER_JOIN;
    } else if (tokenIsWord(t, u"CALL")) {
        head.kind = BASE_ESC_CALL;
        head.call = 1;
    } else if (tokenIsChar(t, u'?')) {
        VoTokenW equals;
        scanner.nextToken(equals, 0);
        scanner.nextToken(t, 0);
        if (!tokenIsChar(equals, u'=') || !tokenIsWord(t, u"CALL"))
            return 0;
        head.call = 3;
        if ((connection.flags & BASE_CONN_DRIVER_RETURN_VALUE) != 0 || display == 1) {
            head.kind = BASE_ESC_CALL_RETURN;
        } else {
            head.kind = BASE_ESC_CALL;
            head.returnParameter = true;
        }
    } else {
        return 0;
    }
    uint32_t contentStart = t.start() + t.length();
    while (contentStart < available && isBlankUnit(u[cs + contentStart]))
        ++contentStart;
    OpenClause c;
    c.form = form;
    c.kind = head.kind;
    c.functionId = static_cast<uint16_t>(head.functionId);
    if (!connection.escapeWrap(head.kind, c.functionId, u + cs + contentStart, available - contentStart, &c.wrap))
        return 0;
    if (c.isList() && (contentStart == available || u[cs + contentStart] != u'(')) {
        escapeError(BASE_MSG_ESC_NO_ARGUMENT);
        return -1;
    }
    if (head.call != 0)
        *callFlag = head.call;
    if (head.returnParameter && returnValue != nullptr)
        *returnValue = 1;
    if (editor.keep(position) != VO_OK)
        return -1;
    editor.advance(openLength + contentStart);
    // The driver's text is read as the clause's content is: its markers
    // count (EXEC ? = of a call whose return value the driver handles).
    tr.countMarkers(c.wrap.lead);
    if (editor.append(u" ", 1) != VO_OK || (c.wrap.lead != nullptr && editor.appendString(c.wrap.lead) != VO_OK))
        return -1;
    if (c.wrap.list == BASE_WRAP_AS_WRITTEN) {
        tr.countMarkers(c.wrap.afterKeep);
        if (editor.keep(c.wrap.keepUnits) != VO_OK ||
            (c.wrap.afterKeep != nullptr && editor.appendString(c.wrap.afterKeep) != VO_OK))
            return -1;
        editor.advance(c.wrap.dropUnits);
    }
    c.contentOutput = editor.writeOffset();
    if (c.isList()) {
        editor.advance(1);
        if (c.wrap.list == BASE_WRAP_ARGUMENTS)
            editor.skipBlanks();
        c.state = LIST_IN;
        c.argStart = editor.writeOffset();
        c.argMarkers = tr.markerCount();
        c.argInsertions = tr.insertionCount();
    }
    tr.open.push_back(c);
    return 1;
}

// The closing delimiter of an opened clause at position of the unread rest:
// the content before it kept but for its trailing blanks, the delimiter
// dropped, and a ")" that ends the content's output dropped when asked.
VoStatus closeWrapped(VoReplaceStringW& editor, uint32_t position, uint32_t delimiter, uint32_t contentOutput,
                      bool dropClosingParen)
{
    const char16_t* u = editor.text();
    uint32_t kept = position;
    while (kept > 0 && isBlankUnit(u[kept - 1]))
        --kept;
    if (editor.keep(kept) != VO_OK)
        return VO_FAIL;
    editor.advance(position - kept + delimiter);
    const uint32_t w = editor.writeOffset();
    if (dropClosingParen && w > contentOutput && editor.target()->buffer()[w - 1] == u')') {
        editor.rewind(w - 1);
        editor.advance(1);
    }
    return VO_OK;
}

// The end of the innermost open clause at position.
VoStatus closeClause(Translation& tr, uint32_t position)
{
    EscapeEditor& editor = tr.editor;
    OpenClause& c = tr.open.back();
    const uint32_t delimiter = c.form == BASE_ESC_FORM_VENDOR ? 4 : 1;
    if (c.isList() && c.state != LIST_AFTER)
        return escapeError(BASE_MSG_ESC_NO_ARGUMENT);
    if (c.wrap.list == BASE_WRAP_ARGUMENTS) {
        // What followed the list goes, with the markers and insertions in it.
        editor.advance(position + delimiter);
        editor.discardTo(c.listEnd);
        tr.insertions.resize(c.listInsertions);
        tr.setMarkerCount(c.listMarkers);
    } else {
        const bool paren = c.wrap.dropClosingParen && !(c.wrap.list == BASE_WRAP_CALL && c.state == LIST_BEFORE);
        if (closeWrapped(editor, position, delimiter, c.contentOutput, paren) != VO_OK)
            return VO_FAIL;
    }
    tr.open.pop_back();
    if (!tr.open.empty())
        tr.open.back().floor = editor.writeOffset();
    return VO_OK;
}

// A list that has ended: its number of arguments.
VoStatus checkArgumentCount(const OpenClause& c)
{
    if (c.count < c.wrap.arguments || c.empty)
        return escapeError(BASE_MSG_ESC_NO_ARGUMENT);
    if (c.count > c.wrap.arguments)
        return escapeError(BASE_MSG_ESC_EXTRA_ARGUMENTS);
    return VO_OK;
}

// The end of an argument of a list written as it stands.
VoStatus endCheckedArgument(Translation& tr, OpenClause& c, bool last)
{
    EscapeEditor& editor = tr.editor;
    const char16_t* out = editor.target()->buffer();
    uint32_t i = c.argStart;
    while (i < editor.writeOffset() && isArgumentBlank(out[i]))
        ++i;
    if (c.count < c.wrap.arguments && i == editor.writeOffset())
        c.empty = true;
    ++c.count;
    if (editor.keep(1) != VO_OK)
        return VO_FAIL;
    c.argStart = editor.writeOffset();
    if (!last)
        return VO_OK;
    c.state = LIST_AFTER;
    return checkArgumentCount(c);
}

// The end of an argument of a list the driver writes from its arguments.
VoStatus endArgument(Translation& tr, OpenClause& c, bool last)
{
    EscapeEditor& editor = tr.editor;
    editor.trimOutput(c.floor > c.argStart ? c.floor : c.argStart);
    const uint32_t k = c.count++;
    if (k < c.wrap.arguments) {
        ArgumentSpan& a = c.args[k];
        a.start = c.argStart;
        a.end = editor.writeOffset();
        a.markers = static_cast<uint16_t>(tr.markerCount() - c.argMarkers);
        a.firstInsertion = c.argInsertions;
        a.insertions = tr.insertionCount() - c.argInsertions;
        if (a.end == a.start)
            c.empty = true;
        ListArguments view(tr, c, k, last, false);
        if (c.wrap.argument != nullptr && c.wrap.argument(view) != VO_OK)
            return VO_FAIL;
    }
    editor.advance(1);
    if (!last) {
        editor.skipBlanks();
        c.argStart = editor.writeOffset();
        c.argMarkers = tr.markerCount();
        c.argInsertions = tr.insertionCount();
        return VO_OK;
    }
    c.state = LIST_AFTER;
    if (checkArgumentCount(c) != VO_OK)
        return VO_FAIL;
    ListArguments view(tr, c, c.count, true, true);
    if (c.wrap.argument != nullptr && c.wrap.argument(view) != VO_OK)
        return VO_FAIL;
    c.listEnd = editor.writeOffset();
    c.listMarkers = tr.markerCount();
    c.listInsertions = tr.insertionCount();
    return VO_OK;
}

// A "(", "," or ")" at position, read for the innermost open clause.
VoStatus punctuation(Translation& tr, uint32_t position)
{
    EscapeEditor& editor = tr.editor;
    OpenClause& c = tr.open.back();
    const char16_t unit = editor.text()[position];
    if (editor.keep(position) != VO_OK)
        return VO_FAIL;
    if (c.wrap.list == BASE_WRAP_CALL) {
        if (unit != u'(')
            return editor.keep(1);
        // The name ends: its blanks, the "(" and the blanks after it become
        // the driver's text.
        editor.trimOutput(c.floor > c.contentOutput ? c.floor : c.contentOutput);
        tr.countMarkers(c.wrap.afterKeep);
        if (c.wrap.afterKeep != nullptr && editor.appendString(c.wrap.afterKeep) != VO_OK)
            return VO_FAIL;
        editor.advance(1);
        editor.skipBlanks();
        c.state = LIST_IN;
        return VO_OK;
    }
    if (unit == u'(') {
        ++c.depth;
        return editor.keep(1);
    }
    if (c.depth > 0) {
        if (unit == u')')
            --c.depth;
        return editor.keep(1);
    }
    if (c.wrap.list == BASE_WRAP_CHECKED)
        return endCheckedArgument(tr, c, unit == u')');
    return endArgument(tr, c, unit == u')');
}

// How the whole-clause path reads a clause's keyword: Keep for a brace
// clause of no keyword the driver knows, passed on as it stands.
enum class ClauseKeyword { Read, Keep, Failed };

// The keyword after the clause's opening (and, for a function, its name):
// the clause's kind, whether its content is a quoted literal, and for a
// call its flag and whether the driver hands back the return value.
ClauseKeyword readWholeClauseKeyword(const BaseConnection& connection, VoScannerW& scanner, VoTokenW& t,
                                     uint32_t form, int display, ClauseHead& head, bool& quotedLiteral)
{
    scanner.nextToken(t, 0);
    if (tokenIsWord(t, u"D")) {
        head.kind = BASE_ESC_DATE;
        quotedLiteral = true;
    } else if (tokenIsWord(t, u"T")) {
        head.kind = BASE_ESC_TIME;
        quotedLiteral = true;
    } else if (tokenIsWord(t, u"TS")) {
        head.kind = BASE_ESC_TIMESTAMP;
        quotedLiteral = true;
    } else if (tokenIsWord(t, u"B")) {
        head.kind = BASE_ESC_BINARY;
        quotedLiteral = true;
    } else if (tokenIsWord(t, u"FN")) {
        head.kind = BASE_ESC_FUNCTION;
        if (lookupScalarFunction(scanner, t, &head.functionId) != VO_OK)
            return ClauseKeyword::Failed;
    } else if (tokenIsWord(t, u"INTERVAL")) {
        head.kind = intervalKind(scanner);
        // A field the translator cannot name must not borrow the kind
        // of another clause.
        if (head.kind == 0) {
            escapeError(BASE_MSG_ESC_SYNTAX);
            return ClauseKeyword::Failed;
        }
    } else if (tokenIsWord(t, u"OJ")) {
        head.kind = BASE_ESC_OUTER_JOIN;
    } else if (tokenIsWord(t, u"ESCAPE")) {
        head.kind = BASE_ESC_LIKE_ESCAPE;
    } else if (tokenIsWord(t, u"L")) {
        head.kind = BASE_ESC_BIT;
    } else if (tokenIsChar(t, u'?')) {
        VoTokenW equals;
        scanner.nextToken(equals, 0);
        scanner.nextToken(t, 0);
        if (!tokenIsChar(equals, u'=') || !tokenIsWord(t, u"CALL")) {
            escapeError(BASE_MSG_ESC_SYNTAX);
            return ClauseKeyword::Failed;
        }
        head.call = 3;
        if ((connection.flags & BASE_CONN_DRIVER_RETURN_VALUE) != 0 || display == 1) {
            head.kind = BASE_ESC_CALL_RETURN;
        } else {
            head.returnParameter = true;
            head.kind = BASE_ESC_CALL;
        }
    } else if (tokenIsWord(t, u"CALL")) {
        head.call = 1;
        head.kind = BASE_ESC_CALL;
    } else if (form == BASE_ESC_FORM_BRACE) {
        return ClauseKeyword::Keep;
    } else {
        escapeError(BASE_MSG_ESC_SYNTAX);
        return ClauseKeyword::Failed;
    }
    return ClauseKeyword::Read;
}

// A date, time or timestamp literal's shape: digits, with separators where
// ODBC places them; the kind's syntax error is posted otherwise.
VoStatus checkLiteralShape(uint16_t kind, const char16_t* content, uint32_t n)
{
    if (kind == BASE_ESC_DATE) {
        static const uint32_t separators[] = {4, 7};
        if (n != 10 || !digitsExcept(content, n, separators, 2))
            return escapeError(BASE_MSG_ESC_DATE);
    } else if (kind == BASE_ESC_TIME) {
        static const uint32_t separators[] = {2, 5};
        if (n != 8 || !digitsExcept(content, n, separators, 2))
            return escapeError(BASE_MSG_ESC_TIME);
    } else if (kind == BASE_ESC_TIMESTAMP) {
        static const uint32_t separators[] = {4, 7, 10, 13, 16, 19};
        if (n < 19 || n > 29 || n == 20 || !digitsExcept(content, n, separators, 6))
            return escapeError(BASE_MSG_ESC_TIMESTAMP);
    }
    return VO_OK;
}

// The clause from clauseStart to clauseEnd replaced by the driver's text
// for its content (n units at contentAt).
VoStatus replaceWholeClause(BaseConnection& connection, Translation& tr, uint32_t clauseStart, uint32_t contentAt,
                            uint32_t n, uint32_t clauseEnd, const ClauseHead& head)
{
    EscapeEditor& editor = tr.editor;
    // The clause's tail as it stands now: the hook may change what lies
    // after it.
    VoStringW tail;
    const uint32_t tailStart = contentAt + n;
    if (tail.assign(editor.text() + tailStart, clauseEnd - tailStart) != VO_OK)
        return VO_FAIL;
    // Text before the clause stays; the opening delimiter and the keyword
    // go; one blank keeps the neighbours apart.
    if (editor.keep(clauseStart) != VO_OK)
        return VO_FAIL;
    editor.advance(contentAt - clauseStart);
    if (editor.append(u" ", 1) != VO_OK)
        return VO_FAIL;
    const uint32_t afterBlank = editor.writeOffset();
    const uint32_t unreadBefore = editor.length();
    if (!connection.worksInUtf16()) {
        // The narrow hook edits text in the client character set; this
        // build's drivers all take UTF-16.
        baseStmtPost(BASE_ERR_GENERAL);
        return VO_FAIL;
    }
    if (connection.convertEscapeW(&editor, n, head.kind, static_cast<uint16_t>(head.functionId)) != VO_OK)
        return VO_FAIL;
    dropClauseRest(editor, tail, unreadBefore, n);
    // Functions, joins, calls and intervals are read again: the driver's
    // text may hold clauses and markers of its own.
    if (head.kind >= BASE_ESC_FUNCTION && head.kind <= BASE_ESC_INTERVAL_MINUTE_TO_SECOND)
        editor.rewind(afterBlank);
    else if (!tr.open.empty())
        tr.open.back().floor = editor.writeOffset();
    return VO_OK;
}

// A clause the driver translates whole, opening at position: its close
// found, its keyword and content read and checked, the driver's text put
// in its place (or the clause kept as it stands).
VoStatus translateWholeClause(BaseConnection& connection, Translation& tr, uint32_t position, uint32_t form,
                              int display, uint32_t* returnValue, uint32_t* callFlag, uint32_t* several)
{
    EscapeEditor& editor = tr.editor;
    const uint32_t delimiter = form == BASE_ESC_FORM_BRACE ? 1 : 4;
    uint32_t end = position + delimiter;
    uint32_t endForm = form;
    findClause(connection.escapeQuoteChars, editor.text(), editor.length(), nullptr, &end, &endForm, several,
               BASE_ESC_FORM_NONE, static_cast<uint32_t>(tr.open.size()));
    if (endForm == BASE_ESC_FORM_TOO_DEEP)
        return tooDeep();
    if (endForm == BASE_ESC_FORM_NONE)
        return escapeError(BASE_MSG_ESC_UNCLOSED);
    const uint32_t clauseEnd = end + delimiter;
    const char16_t* u = editor.text();
    const uint32_t cs = position + delimiter;
    uint32_t ce = end;
    while (ce > cs && isBlankUnit(u[ce - 1]))
        --ce;
    VoScannerW scanner(u + cs, ce - cs);
    if (form == BASE_ESC_FORM_VENDOR) {
        const VendorPrefix prefix = readVendorPrefix(scanner);
        if (prefix == VendorPrefix::Malformed)
            return escapeError(BASE_MSG_ESC_VENDOR);
        if (prefix == VendorPrefix::OtherProduct)
            return editor.keep(clauseEnd);
    }
    VoTokenW t;
    ClauseHead head;
    bool quotedLiteral = false;
    const ClauseKeyword keyword = readWholeClauseKeyword(connection, scanner, t, form, display, head, quotedLiteral);
    if (keyword == ClauseKeyword::Failed)
        return VO_FAIL;
    if (keyword == ClauseKeyword::Keep)
        return editor.keep(clauseEnd);
    if (head.call != 0)
        *callFlag = head.call;
    if (head.returnParameter && returnValue != nullptr)
        *returnValue = 1;

    // The content starts after the last token read, blanks skipped.
    uint32_t contentStart = t.start() + t.length();
    const uint32_t contentEnd = ce - cs;
    while (contentStart < contentEnd && isBlankUnit(u[cs + contentStart]))
        ++contentStart;
    if (contentStart > contentEnd)
        return escapeError(BASE_MSG_ESC_SYNTAX);
    const char16_t* content = u + cs + contentStart;
    uint32_t n = contentEnd - contentStart;
    if (quotedLiteral && n >= 2 && content[0] == u'\'' && content[n - 1] == u'\'') {
        ++content;
        n -= 2;
        ++contentStart;
    }
    if (checkLiteralShape(head.kind, content, n) != VO_OK)
        return VO_FAIL;
    if (head.functionId == BASE_FN_LOCATE) {
        uint32_t commas = 0;
        for (uint32_t i = 0; i < n; ++i)
            commas += content[i] == u',' ? 1 : 0;
        if (commas == 1)
            head.functionId = BASE_FN_LOCATE2;
    }
    return replaceWholeClause(connection, tr, position, cs + contentStart, n, clauseEnd, head);
}

// The insertions placed in the final text, each before its offset.
VoStatus applyInsertions(VoStringW& text, std::vector<Insertion>& insertions)
{
    if (insertions.empty())
        return VO_OK;
    std::sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.order > b.order;
    });
    std::size_t extra = 0;
    for (const Insertion& i : insertions)
        extra += i.length;
    VoStringW built;
    if (built.reserve(text.length() + extra) != VO_OK)
        return VO_FAIL;
    uint32_t copied = 0;
    for (const Insertion& i : insertions) {
        const uint32_t at = i.offset < text.length() ? i.offset : text.length();
        if (built.append(text.text() + copied, at - copied) != VO_OK || built.append(i.text, i.length) != VO_OK)
            return VO_FAIL;
        copied = at;
    }
    if (built.append(text.text() + copied, text.length() - copied) != VO_OK)
        return VO_FAIL;
    return text.assign(built.text(), built.length());
}

} // namespace

VoStatus BaseConnection::translateEscapes(BaseSqlStringW& text, int display, uint16_t* markerCount,
                                          uint32_t* returnValue, uint32_t* callFlag)
{
    *callFlag = 0;
    if (returnValue != nullptr)
        *returnValue = 0;
    uint32_t several = text.severalStatements();
    uint32_t position = 0;
    uint32_t form = BASE_ESC_FORM_NONE;
    // A text without clauses is only read (it may still lie in the caller's
    // buffer), in one pass that counts its markers on the way; those counts
    // are dropped when a clause turns up, the translation counting anew.
    uint16_t markers = 0;
    uint32_t severalSeen = several;
    findClause(escapeQuoteChars, text.text(), text.length(), markerCount != nullptr ? &markers : nullptr, &position,
               &form, &severalSeen);
    if (form == BASE_ESC_FORM_NONE) {
        if (markerCount != nullptr)
            *markerCount = static_cast<uint16_t>(*markerCount + markers);
        text.setSeveralStatements(severalSeen);
        return VO_OK;
    }
    if (text.ensureOwnCopy() != VO_OK)
        return VO_FAIL;

    EscapeEditor editor(&text);
    VoStatus result = VO_OK;
    // The clauses written by their ends (BaseEscapeWrap) that are still
    // open, innermost last.
    Translation tr{editor, markerCount, uint64_t{8} * text.length() + (uint64_t{1} << 20), {}, {}};
    std::vector<OpenClause>& open = tr.open;
    auto findNext = [&]() {
        position = 0;
        form = BASE_ESC_FORM_NONE;
        OpenClause* top = open.empty() ? nullptr : &open.back();
        uint32_t comment = UINT32_MAX;
        findClause(escapeQuoteChars, editor.text(), editor.length(), markerCount, &position, &form, &several,
                   top != nullptr ? top->form : BASE_ESC_FORM_NONE, static_cast<uint32_t>(open.size()),
                   top != nullptr && top->readsPunctuation(), &comment);
        // The blanks before a comment's end (a line comment's line feed
        // included) are no argument's trailing blanks.
        if (top != nullptr && comment != UINT32_MAX && form != BASE_ESC_FORM_NONE) {
            if (comment < editor.length() && editor.text()[comment] == u'\n')
                ++comment;
            const uint32_t floor = editor.writeOffset() + comment;
            top->floor = floor > top->floor ? floor : top->floor;
        }
    };
    findNext();
    while (form != BASE_ESC_FORM_NONE) {
        if (form == BASE_ESC_FORM_CLOSE || form == BASE_ESC_FORM_PUNCT) {
            if ((form == BASE_ESC_FORM_CLOSE ? closeClause(tr, position) : punctuation(tr, position)) != VO_OK) {
                result = VO_FAIL;
                break;
            }
            findNext();
            continue;
        }
        if (open.size() + 1 > BASE_ESC_MAX_DEPTH) {
            result = tooDeep();
            break;
        }
        int opened = openWrapped(*this, tr, position, form, display, returnValue, callFlag);
        if (opened < 0) {
            result = VO_FAIL;
            break;
        }
        if (opened > 0) {
            findNext();
            continue;
        }
        if (translateWholeClause(*this, tr, position, form, display, returnValue, callFlag, &several) != VO_OK) {
            result = VO_FAIL;
            break;
        }
        findNext();
    }
    if (result == VO_OK && !open.empty())
        result = escapeError(BASE_MSG_ESC_UNCLOSED);
    editor.writeBack();
    if (result == VO_OK && applyInsertions(text, tr.insertions) != VO_OK)
        result = VO_FAIL;
    text.setSeveralStatements(several);
    return result;
}

bool BaseConnection::escapeWrap(uint16_t, uint16_t, const char16_t*, uint32_t, BaseEscapeWrap*)
{
    return false;
}
