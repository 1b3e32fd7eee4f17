// Statement text: classification, the clause and marker scan, the ORDER BY
// rewrite into hidden columns, the query without rows, range replacement,
// copies, and the narrow twin with its position translation.
#include "base/sql/BaseSqlText.h"
#include "base/sql/BaseEscape.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"
#include "vo/text/VoSqlComment.h"

#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t keywordLength(const char16_t* k)
{
    uint32_t n = 0;
    while (k[n] != 0)
        ++n;
    return n;
}

struct Keyword {
    const char16_t* word;
    uint32_t value;
    uint32_t length = keywordLength(word);
};

constexpr Keyword kLeadingWords[] = {
    {u"SELECT", BASE_SQL_SELECT}, {u"INSERT", BASE_SQL_INSERT}, {u"UPDATE", BASE_SQL_UPDATE},
    {u"DELETE", BASE_SQL_DELETE}, {u"CREATE", BASE_SQL_CREATE}, {u"ALTER", BASE_SQL_ALTER},
    {u"DROP", BASE_SQL_DROP},     {u"GRANT", BASE_SQL_GRANT},   {u"REVOKE", BASE_SQL_REVOKE},
    {u"WITH", BASE_SQL_SELECT},   {u"XQUERY", BASE_SQL_XQUERY},
};

constexpr Keyword kObjectWords[] = {
    {u"TABLE", BASE_SQL_OBJ_TABLE},
    {u"INDEX", BASE_SQL_OBJ_INDEX},
    {u"VIEW", BASE_SQL_OBJ_VIEW},
    {u"SYNONYM", BASE_SQL_OBJ_SYNONYM},
};

const char16_t* keywordText(const Keyword& k) { return k.word; }

// The index in the table of the keyword (upper-case ASCII) a word of ASCII
// units is, case-blind; N when it is none. Only words of its length are
// compared, upper-casing as they go: most differ in their first unit.
template <typename T, std::size_t N>
std::size_t asciiKeywordIndex(const char16_t* s, uint32_t n, const T (&table)[N])
{
    for (std::size_t w = 0; w < N; ++w) {
        if (table[w].length != n)
            continue;
        const char16_t* k = keywordText(table[w]);
        uint32_t i = 0;
        while (i < n && (s[i] >= u'a' && s[i] <= u'z' ? static_cast<char16_t>(s[i] - 0x20) : s[i]) == k[i])
            ++i;
        if (i == n)
            return w;
    }
    return N;
}

// The index in the table of the keyword the token is, case-blind; N when it
// is none. A token with units past ASCII takes the full comparison with each
// word (some of them upper-case to ASCII).
template <typename T, std::size_t N>
std::size_t keywordIndex(const VoTokenW& t, const T (&table)[N])
{
    if (!isWordToken(t))
        return N;
    const uint32_t n = t.length();
    const char16_t* s = t.text();
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] >= 0x80) {
            for (std::size_t w = 0; w < N; ++w)
                if (tokenIsWord(t, keywordText(table[w])))
                    return w;
            return N;
        }
    return asciiKeywordIndex(s, n, table);
}

// A word token (mode 2 words may start with '#'); the same test as
// isWordToken, inline for the scans.
inline bool isWord(const VoTokenW& t) { return t.type() == VO_TOKEN_WORD || t.type() == VO_TOKEN_HASH_WORD; }

// Whether n units are the same (keywords are short: no call).
inline bool sameUnits(const char16_t* a, const char16_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The ASCII classes of the scanner: its blanks, and the units of its words.
inline bool sqlBlank(char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }
inline bool sqlLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
inline bool sqlWordUnit(char16_t c) { return sqlLetter(c) || (c >= u'0' && c <= u'9'); }

// From s[i]: past the ASCII blanks and the comments, which the server reads
// as blanks.
inline uint32_t skipFiller(const char16_t* s, uint32_t i, uint32_t n)
{
    return static_cast<uint32_t>(voSqlSkipFiller(s, i, n, [](char16_t c) { return c < 0x80 && sqlBlank(c); }));
}

// The leading words of a text as the scanner's statement-text mode cuts
// them: the first word after any opening parentheses, and the token after
// it when that is a word. Text of ASCII blanks, parentheses, ASCII words and
// other ASCII units is read here in one pass; false when a unit could make
// the scanner's token differ (a unit past ASCII, '#' or '$' on a word, an
// outer-join "(+", a NUL), and the scanner reads the text instead.
struct LeadingWords {
    uint32_t firstStart = 0;
    uint32_t firstLength = 0;   // 0: no first word (an empty statement)
    uint32_t secondStart = 0;
    uint32_t secondLength = 0;  // 0: the next token is no word
};

// One token of the leading words from *p: 1 a word [*start, *p), 0 another
// token or the end (*paren for an opening parenthesis), -1 when the scanner
// must decide.
inline int leadingToken(const char16_t* s, uint32_t n, const char16_t quotes[3], uint32_t* p, uint32_t* start,
                        bool* paren)
{
    uint32_t i = skipFiller(s, *p, n);
    *paren = false;
    *p = i;
    if (i == n)
        return 0;
    const char16_t c = s[i];
    if (c >= 0x80 || c == 0 || c == u'#')
        return -1;
    if (c == quotes[0] || c == quotes[1] || c == quotes[2])
        return 0;   // a quoted run
    if (c == u'(') {
        if (i + 1 < n && s[i + 1] == u'+')
            return -1;
        *p = i + 1;
        *paren = true;
        return 0;
    }
    if (!sqlLetter(c))
        return 0;   // a digit or an operator: no word
    *start = i++;
    while (i < n && s[i] < 0x80 && sqlWordUnit(s[i]))
        ++i;
    *p = i;
    if (i < n && (s[i] >= 0x80 || s[i] == u'#' || s[i] == u'$'))
        return -1;
    return 1;
}

bool quickLeadingWords(const char16_t* s, uint32_t n, const char16_t quotes[3], LeadingWords& out)
{
    uint32_t p = 0;
    uint32_t start = 0;
    bool paren = false;
    int r;
    do
        r = leadingToken(s, n, quotes, &p, &start, &paren);
    while (r == 0 && paren);
    if (r <= 0)
        return r == 0;
    out.firstStart = start;
    out.firstLength = p - start;
    r = leadingToken(s, n, quotes, &p, &start, &paren);
    if (r < 0)
        return false;
    if (r == 1) {
        out.secondStart = start;
        out.secondLength = p - start;
    }
    return true;
}

// A scanner over the text in the statement-text mode: the text's own quote
// characters, comments cut as tokens of their own (nextSqlToken passes
// over them as the server does).
void prepareScanner(VoScannerW& scanner, const char16_t* text, uint32_t length, const char16_t quotes[3])
{
    scanner.setText(text, length);
    scanner.setQuoteChars(quotes[0], quotes[1], quotes[2]);
    scanner.addFlags(VO_SCAN_COMMENT_TOKENS);
}

// The next token of statement-text mode that is no comment.
void nextSqlToken(VoScannerW& scanner, VoTokenW& token)
{
    do
        scanner.nextToken(token, 2);
    while (token.type() == VO_TOKEN_COMMENT);
}

} // namespace

// ---------------------------------------------------------------------------
// Tokens.

BaseSqlTokens::BaseSqlTokens(const char16_t* text, uint32_t length, const char16_t quotes[3], bool general)
    : m_text(text), m_length(text != nullptr ? length : 0), m_quotes{quotes[0], quotes[1], quotes[2]},
      m_general(general)
{
}

void BaseSqlTokens::readByScanner(VoTokenW& token)
{
    if (!m_scanner) {
        m_scanner.emplace();
        prepareScanner(*m_scanner, m_text, m_length, m_quotes);
        if (m_general)
            m_scanner->addFlags(VO_SCAN_GENERAL_PATH);
    }
    m_scanner->setPosition(m_position);
    nextSqlToken(*m_scanner, token);
    m_position = m_scanner->position();
}

void BaseSqlTokens::read(VoTokenW& token)
{
    if (m_general) {
        readByScanner(token);
        return;
    }
    const char16_t* s = m_text;
    const uint32_t n = m_length;
    const uint32_t p = skipFiller(s, m_position, n);
    m_position = p;
    auto cut = [&](uint32_t length, uint32_t type) {
        token.setView(s + p, length);
        token.setStart(p);
        token.setType(type);
        m_position = p + length;
    };
    if (p == n) {
        cut(0, VO_TOKEN_END);
        return;
    }
    const char16_t c = s[p];
    const char16_t after = p + 1 < n ? s[p + 1] : 0;
    if (c >= 0x80 || c == 0 || c == m_quotes[0] || c == m_quotes[1] || c == m_quotes[2] || c == u'#') {
        readByScanner(token);
        return;
    }
    const bool word = sqlLetter(c);
    if (word || (c >= u'0' && c <= u'9')) {
        uint32_t q = p + 1;
        if (word)
            while (q < n && s[q] < 0x80 && sqlWordUnit(s[q]))
                ++q;
        else
            while (q < n && s[q] >= u'0' && s[q] <= u'9')
                ++q;
        const char16_t end = q < n ? s[q] : 0;
        // A unit past ASCII may go on with the word or number, a dot with a
        // number, '#' and '$' with a word.
        if (end >= 0x80 || (word ? end == u'#' || end == u'$' : end == u'.')) {
            readByScanner(token);
            return;
        }
        cut(q - p, word ? VO_TOKEN_HASH_WORD : VO_TOKEN_NUMBER);
        return;
    }
    // A dot before a digit starts a number; "(+)" is an outer join.
    if ((c == u'.' && (after >= 0x80 || (after >= u'0' && after <= u'9'))) || (c == u'(' && after == u'+')) {
        readByScanner(token);
        return;
    }
    uint32_t length = 1;
    const uint32_t type = voScanOperator(c, after, &length);
    cut(length, type);
}

// ---------------------------------------------------------------------------
// Construction.

BaseSqlStringW::BaseSqlStringW() : BaseInStringW(static_cast<const char16_t*>(nullptr), 0) {}

BaseSqlStringW::BaseSqlStringW(const char16_t* text, int32_t length) : BaseInStringW(text, length) {}

BaseSqlStringW::~BaseSqlStringW() = default;

VoStatus BaseSqlStringW::addMarker(uint32_t offset)
{
    uint32_t i = markers.count();
    while (i > 0 && markers.sizeAt(i - 1) > offset)
        --i;
    if (markers.insertSizeAt(offset, i) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

VoStatus BaseSqlStringW::addMarkerOffset(uint32_t offset)
{
    if (markers.appendSize(offset) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Classification.

uint32_t BaseSqlStringW::classifyStatement()
{
    if (statementType != 0)
        return statementType;
    LeadingWords words;
    if (!quickLeadingWords(m_text, m_length, quoteChars, words))
        return classifyByScanner();
    if (words.firstLength == 0) {
        statementType = BASE_SQL_EMPTY;
        objectKind = BASE_SQL_OBJ_NONE;
        return statementType;
    }
    firstKeyword.set(m_text + words.firstStart, words.firstLength);
    const std::size_t leading = asciiKeywordIndex(m_text + words.firstStart, words.firstLength, kLeadingWords);
    statementType = leading < std::size(kLeadingWords) ? kLeadingWords[leading].value : BASE_SQL_OTHER;
    if (words.secondLength == 0) {
        objectKind = BASE_SQL_OBJ_NONE;
        return statementType;
    }
    secondKeyword.set(m_text + words.secondStart, words.secondLength);
    const std::size_t object = asciiKeywordIndex(m_text + words.secondStart, words.secondLength, kObjectWords);
    objectKind = object < std::size(kObjectWords) ? kObjectWords[object].value : BASE_SQL_OBJ_OTHER;
    return statementType;
}

uint32_t BaseSqlStringW::classifyByScanner()
{
    VoScannerW scanner;
    prepareScanner(scanner, m_text, m_length, quoteChars);
    VoTokenW t;
    do
        nextSqlToken(scanner, t);
    while (t.isChar(u'('));
    if (t.type() == VO_TOKEN_END || !isWord(t)) {
        statementType = BASE_SQL_EMPTY;
        objectKind = BASE_SQL_OBJ_NONE;
        return statementType;
    }
    firstKeyword.set(t.text(), t.length());
    const std::size_t leading = keywordIndex(t, kLeadingWords);
    statementType = leading < std::size(kLeadingWords) ? kLeadingWords[leading].value : BASE_SQL_OTHER;
    nextSqlToken(scanner, t);
    if (!isWord(t)) {
        objectKind = BASE_SQL_OBJ_NONE;
        return statementType;
    }
    secondKeyword.set(t.text(), t.length());
    const std::size_t object = keywordIndex(t, kObjectWords);
    objectKind = object < std::size(kObjectWords) ? kObjectWords[object].value : BASE_SQL_OBJ_OTHER;
    return statementType;
}

uint32_t BaseSqlStringW::statementTypeOf(const char16_t* text, uint32_t length)
{
    static constexpr char16_t kQuotes[3] = {u'\'', u'"', u'`'};
    LeadingWords words;
    if (quickLeadingWords(text, length, kQuotes, words)) {
        if (words.firstLength == 0)
            return BASE_SQL_EMPTY;
        const std::size_t leading = asciiKeywordIndex(text + words.firstStart, words.firstLength, kLeadingWords);
        return leading < std::size(kLeadingWords) ? kLeadingWords[leading].value : BASE_SQL_OTHER;
    }
    BaseSqlStringW view(text, static_cast<int32_t>(length));
    return view.classifyStatement();
}

namespace {

// The words the several-statements check acts on, in one table: the words
// of its own (a code) and the words that start a statement of their own and
// have no place inside a SELECT (UPDATE only after FOR, as in FOR UPDATE).
// A word token is upper-cased once and looked up once, among the words of
// its length.
enum CheckWord : uint8_t {
    C_NONE, C_WITH, C_SELECT, C_FOR, C_UPDATE, C_UNION, C_ALL, C_INTERSECT, C_EXCEPT, C_DISTINCT, C_OTHER
};

struct CheckWordText {
    const char16_t* text;
    CheckWord code;
    bool startsStatement;
};

constexpr CheckWordText kCheckWords[] = {
    {u"WITH", C_WITH, false},      {u"SELECT", C_SELECT, false},   {u"FOR", C_FOR, false},
    {u"UPDATE", C_UPDATE, true},   {u"UNION", C_UNION, false},     {u"ALL", C_ALL, false},
    {u"INTERSECT", C_INTERSECT, false}, {u"EXCEPT", C_EXCEPT, false}, {u"DISTINCT", C_DISTINCT, false},
    {u"PRINT", C_OTHER, true},     {u"INSERT", C_OTHER, true},     {u"DELETE", C_OTHER, true},
    {u"EXEC", C_OTHER, true},      {u"EXECUTE", C_OTHER, true},    {u"DECLARE", C_OTHER, true},
    {u"IF", C_OTHER, true},        {u"WHILE", C_OTHER, true},      {u"BEGIN", C_OTHER, true},
    {u"RAISERROR", C_OTHER, true}, {u"CREATE", C_OTHER, true},     {u"DROP", C_OTHER, true},
    {u"ALTER", C_OTHER, true},     {u"SET", C_OTHER, true},        {u"RETURN", C_OTHER, true},
    {u"COMMIT", C_OTHER, true},    {u"ROLLBACK", C_OTHER, true},   {u"WAITFOR", C_OTHER, true},
    {u"TRUNCATE", C_OTHER, true},  {u"USE", C_OTHER, true},        {u"GRANT", C_OTHER, true},
    {u"REVOKE", C_OTHER, true},    {u"DBCC", C_OTHER, true},       {u"DUMP", C_OTHER, true},
    {u"LOAD", C_OTHER, true},      {u"READTEXT", C_OTHER, true},   {u"WRITETEXT", C_OTHER, true},
    {u"CHECKPOINT", C_OTHER, true}, {u"SAVE", C_OTHER, true},      {u"OPEN", C_OTHER, true},
    {u"FETCH", C_OTHER, true},     {u"CLOSE", C_OTHER, true},      {u"DEALLOCATE", C_OTHER, true},
    {u"GOTO", C_OTHER, true},      {u"BREAK", C_OTHER, true},      {u"CONTINUE", C_OTHER, true},
};
constexpr std::size_t kLongestCheckWord = 10;

constexpr std::size_t checkWordLength(const char16_t* t)
{
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    return n;
}

// The table's entries by length: the indices of the words of each length.
struct CheckWordsByLength {
    uint8_t start[kLongestCheckWord + 2] = {};
    uint8_t index[std::size(kCheckWords)] = {};
};

constexpr CheckWordsByLength makeCheckWordsByLength()
{
    CheckWordsByLength r;
    std::size_t k = 0;
    for (std::size_t len = 0; len <= kLongestCheckWord; ++len) {
        r.start[len] = static_cast<uint8_t>(k);
        for (std::size_t w = 0; w < std::size(kCheckWords); ++w)
            if (checkWordLength(kCheckWords[w].text) == len)
                r.index[k++] = static_cast<uint8_t>(w);
    }
    r.start[kLongestCheckWord + 1] = static_cast<uint8_t>(k);
    return r;
}
constexpr CheckWordsByLength kCheckWordsByLength = makeCheckWordsByLength();
static_assert(kCheckWordsByLength.start[kLongestCheckWord + 1] == std::size(kCheckWords),
              "every check word is at most kLongestCheckWord long");

// The first letters of the words of each length, one bit a letter: most
// words of a text (names) are told from every check word by them.
struct CheckWordFirstLetters {
    uint32_t mask[kLongestCheckWord + 1] = {};
};

constexpr CheckWordFirstLetters makeCheckWordFirstLetters()
{
    CheckWordFirstLetters r;
    for (const CheckWordText& w : kCheckWords)
        r.mask[checkWordLength(w.text)] |= 1u << (w.text[0] - u'A');
    return r;
}
constexpr CheckWordFirstLetters kCheckWordFirstLetters = makeCheckWordFirstLetters();

// The entry of the word token, or null when it is none of them.
const CheckWordText* checkWord(const VoTokenW& t)
{
    const uint32_t n = t.length();
    const char16_t* s = t.text();
    char16_t upper[kLongestCheckWord];
    for (uint32_t i = 0; i < n && i < kLongestCheckWord; ++i) {
        const char16_t c = s[i];
        if (c >= 0x80) {
            // Some letters outside ASCII fold to ASCII ones: the full
            // comparison decides.
            for (const CheckWordText& w : kCheckWords)
                if (tokenIsWord(t, w.text))
                    return &w;
            return nullptr;
        }
        upper[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    }
    if (n == 0 || n > kLongestCheckWord)
        return nullptr;
    const uint32_t letter = static_cast<uint32_t>(upper[0]) - u'A';
    if (letter >= 26 || (kCheckWordFirstLetters.mask[n] & (1u << letter)) == 0)
        return nullptr;
    for (uint8_t k = kCheckWordsByLength.start[n]; k < kCheckWordsByLength.start[n + 1]; ++k) {
        const CheckWordText& w = kCheckWords[kCheckWordsByLength.index[k]];
        if (sameUnits(w.text, upper, n))
            return &w;
    }
    return nullptr;
}

// The words the clause scan acts on. A word token is looked up once and
// the scan compares codes: the text's words are read one time each.
enum ScanWord : uint8_t {
    W_NONE, W_WITH, W_START, W_FROM, W_WHERE, W_ORDER, W_MINUS, W_FOR, W_UNION, W_INTERSECT, W_HAVING,
    W_COMPUTE, W_EXCEPT, W_GROUP, W_INTO, W_DISTINCT, W_DESC, W_ASC, W_COUNT
};

struct ScanWordText {
    const char16_t* text;
    uint8_t length;
};

constexpr ScanWordText kScanWords[W_COUNT] = {
    {u"", 0},        {u"WITH", 4},   {u"START", 5},     {u"FROM", 4},   {u"WHERE", 5},  {u"ORDER", 5},
    {u"MINUS", 5},   {u"FOR", 3},    {u"UNION", 5},     {u"INTERSECT", 9}, {u"HAVING", 6}, {u"COMPUTE", 7},
    {u"EXCEPT", 6},  {u"GROUP", 5},  {u"INTO", 4},      {u"DISTINCT", 8}, {u"DESC", 4},  {u"ASC", 3},
};
constexpr uint32_t kLongestScanWord = 9;

// The scan words by length: the codes of the words of each length.
struct ScanWordsByLength {
    uint8_t start[kLongestScanWord + 2] = {};
    uint8_t code[W_COUNT] = {};
};

constexpr ScanWordsByLength makeScanWordsByLength()
{
    ScanWordsByLength r;
    std::size_t k = 0;
    for (std::size_t len = 0; len <= kLongestScanWord; ++len) {
        r.start[len] = static_cast<uint8_t>(k);
        for (std::size_t w = 1; w < W_COUNT; ++w)
            if (kScanWords[w].length == len)
                r.code[k++] = static_cast<uint8_t>(w);
    }
    r.start[kLongestScanWord + 1] = static_cast<uint8_t>(k);
    return r;
}
constexpr ScanWordsByLength kScanWordsByLength = makeScanWordsByLength();
static_assert(kScanWordsByLength.start[kLongestScanWord + 1] == W_COUNT - 1,
              "every scan word is at most kLongestScanWord long");

ScanWord scanWord(const VoTokenW& t)
{
    if (!isWord(t))
        return W_NONE;
    const uint32_t n = t.length();
    const char16_t* s = t.text();
    const uint32_t head = n < kLongestScanWord ? n : kLongestScanWord;
    for (uint32_t i = 0; i < head; ++i)
        if (s[i] >= 0x80) {
            // Some letters outside ASCII fold to ASCII ones: the full
            // comparison decides.
            for (uint32_t w = 1; w < W_COUNT; ++w)
                if (tokenIsWord(t, kScanWords[w].text))
                    return static_cast<ScanWord>(w);
            return W_NONE;
        }
    if (n < 3 || n > kLongestScanWord)
        return W_NONE;
    // Among the words of its length, upper-cased as compared: most words
    // differ in their first unit.
    for (uint8_t k = kScanWordsByLength.start[n]; k < kScanWordsByLength.start[n + 1]; ++k) {
        const char16_t* w = kScanWords[kScanWordsByLength.code[k]].text;
        uint32_t i = 0;
        while (i < n && (s[i] >= u'a' && s[i] <= u'z' ? static_cast<char16_t>(s[i] - 0x20) : s[i]) == w[i])
            ++i;
        if (i == n)
            return static_cast<ScanWord>(kScanWordsByLength.code[k]);
    }
    return W_NONE;
}

} // namespace

// The several-statements check over a text's tokens in text order, one at a
// time, on a pass of its own or on the clause scan's.
struct BaseSeveralStatementsCheck {
    int32_t depth = 0;
    bool any = false;
    bool semicolon = false;
    bool joined = false;     // the previous token joins two queries
    bool withList = false;   // inside the top-level WITH list
    bool selectSeen = false; // a top-level SELECT started the statement
    bool afterFor = false;   // the previous top-level word was FOR
    bool several = false;    // the answer: another statement follows

    // One token before the end; false once the answer is known (several).
    bool take(const VoTokenW& t)
    {
        if (semicolon)
            return found();
        bool first = !any;
        any = true;
        if (t.isChar(u'(')) {
            ++depth;
            joined = false;
            return true;
        }
        if (t.isChar(u')')) {
            if (depth > 0)
                --depth;
            joined = false;
            return true;
        }
        if (depth > 0)
            return true;
        if (t.isChar(u';')) {
            semicolon = true;
            return true;
        }
        const bool word = isWord(t);
        const CheckWordText* w = word ? checkWord(t) : nullptr;
        const CheckWord k = w != nullptr ? w->code : C_NONE;
        if (first && k == C_WITH) {
            withList = true;
            return true;
        }
        if (k == C_SELECT) {
            if (selectSeen && !joined)
                return found();
            selectSeen = true;
            withList = false;
            joined = false;
            return true;
        }
        if (withList)
            return true;
        if (first)
            selectSeen = true; // another statement kind starts the text
        else if (selectSeen && w != nullptr && w->startsStatement && !(afterFor && k == C_UPDATE))
            return found(); // a SELECT followed by another statement
        afterFor = k == C_FOR;
        joined = k == C_UNION || k == C_ALL || k == C_INTERSECT || k == C_EXCEPT || k == C_DISTINCT;
        return true;
    }
    bool found()
    {
        several = true;
        return false;
    }
};

void BaseSqlTokens::watched(const VoTokenW& token)
{
    // A token read again after pushBack starts before the end of the last
    // one handed over.
    if (token.type() == VO_TOKEN_END || token.start() < m_watchedTo)
        return;
    m_watchedTo = token.start() + (token.length() > 0 ? token.length() : 1);
    if (!m_watch->take(token))
        m_watch = nullptr;   // the answer is known
}

bool BaseSqlStringW::holdsSeveralStatements() const
{
    if (m_severalFound >= 0 && m_severalText == m_text && m_severalLength == m_length)
        return m_severalFound != 0;
    BaseSqlTokens scanner(m_text, m_length, quoteChars);
    BaseSeveralStatementsCheck check;
    VoTokenW t;
    for (;;) {
        scanner.next(t);
        if (t.type() == VO_TOKEN_END || !check.take(t))
            return check.several;
    }
}

namespace {

// The tokens of a text at its top level: a parenthesised group is passed
// over whole.
struct TopLevelTokens {
    TopLevelTokens(const char16_t* text, uint32_t length, const char16_t quotes[3]) : scanner(text, length, quotes) {}
    BaseSqlTokens scanner;
    int32_t depth = 0;
    // false at the end of the text.
    bool next(VoTokenW& t)
    {
        for (;;) {
            scanner.next(t);
            if (t.type() == VO_TOKEN_END)
                return false;
            if (t.isChar(u'(')) {
                ++depth;
            } else if (t.isChar(u')')) {
                if (depth > 0)
                    --depth;
            } else if (depth == 0) {
                return true;
            }
        }
    }
};

} // namespace

bool BaseSqlStringW::changeHoldsSeveralStatements() const
{
    // Words that start a statement of their own wherever they stand at the
    // top level of an INSERT, UPDATE or DELETE (SET belongs to UPDATE).
    static const char16_t* const kStarts[] = {u"INSERT", u"UPDATE",   u"DELETE",  u"PRINT",   u"EXEC",
                                              u"EXECUTE", u"DECLARE", u"RAISERROR", u"IF",    u"WHILE",
                                              u"BEGIN",  u"COMMIT",   u"ROLLBACK", u"WAITFOR", u"CREATE",
                                              u"DROP",   u"TRUNCATE", u"RETURN"};
    TopLevelTokens tokens(m_text, m_length, quoteChars);
    VoTokenW t;
    bool first = true;
    bool insert = false;
    bool values = false;   // an INSERT's VALUES list came
    bool selected = false; // an INSERT's SELECT came
    bool joined = false;   // the previous word joins two queries
    bool semicolon = false;
    while (tokens.next(t)) {
        if (semicolon)
            return true;
        if (t.isChar(u';')) {
            semicolon = true;
            continue;
        }
        if (!isWord(t))
            continue;
        const bool wasFirst = first;
        first = false;
        if (wasFirst) {
            insert = tokenIsWord(t, u"INSERT");
            continue;
        }
        if (tokenIsWord(t, u"SELECT")) {
            // An INSERT's source is one query; anything else is a statement.
            if (!insert || values || (selected && !joined))
                return true;
            selected = true;
            joined = false;
            continue;
        }
        joined = tokenIsWord(t, u"UNION") || tokenIsWord(t, u"ALL") || tokenIsWord(t, u"INTERSECT") ||
                 tokenIsWord(t, u"EXCEPT");
        if (insert && tokenIsWord(t, u"VALUES"))
            values = true;
        for (const char16_t* w : kStarts)
            if (tokenIsWord(t, w))
                return true;
    }
    return false;
}

namespace {

// Whether a text may hold an INTO or a "@v =": it holds an '@', the four
// letters of INTO in a row (any case), or a unit past ASCII (some of those
// upper-case to ASCII letters). A text without any of them gives rows
// whatever its tokens are, and every SELECT sent as a cursor is one.
bool mayAssignOrInsert(const char16_t* s, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c == u'@' || c >= 0x80)
            return true;
        if ((c | 0x20) == u'i' && i + 3 < n && (s[i + 1] | 0x20) == u'n' && (s[i + 2] | 0x20) == u't' &&
            (s[i + 3] | 0x20) == u'o')
            return true;
    }
    return false;
}

} // namespace

bool BaseSqlStringW::selectGivesNoRows() const
{
    if (!mayAssignOrInsert(m_text, m_length))
        return false;
    TopLevelTokens tokens(m_text, m_length, quoteChars);
    VoTokenW t;
    bool inList = false; // between the top-level SELECT and its FROM
    bool listStart = false;
    while (tokens.next(t)) {
        if (!isWord(t)) {
            // "select @v = ...": the first item assigns a variable.
            if (listStart && t.isChar(u'@')) {
                VoTokenW name, op;
                tokens.scanner.next(name);
                tokens.scanner.next(op);
                if (isWord(name) && name.start() == t.start() + 1 && op.isChar(u'='))
                    return true;
            }
            listStart = false;
            continue;
        }
        if (tokenIsWord(t, u"SELECT")) {
            inList = true;
            listStart = true;
            continue;
        }
        if (tokenIsWord(t, u"DISTINCT") || tokenIsWord(t, u"ALL"))
            continue;
        listStart = false;
        if (inList && tokenIsWord(t, u"INTO"))
            return true;
        if (tokenIsWord(t, u"FROM"))
            inList = false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Clause scan.

namespace {

// What the clause scan reads of a SELECT's own level: its FROM list (and,
// for the ORDER BY rewrite, where it starts), the ORDER BY part and its
// items as source spans, so CAST(x AS int) stays whole.
struct SelectScan {
    bool afterStart = false;
    bool fromSeen = false;
    bool inFromList = false;
    int32_t fromDepth = 0;
    uint32_t fromOffset = 0;
    bool fromFound = false;
    uint32_t selectCommas = 0;
    bool inOrderBy = false;
    uint32_t orderStart = 0;
    int32_t orderDepth = 0;
    bool ordinalItem = false;
    bool itemOpen = false;
    bool distinct = false;
};

// The ORDER BY items (only the rewrite keeps them).
struct OrderItems {
    VoArrayVOSIZE_T starts;
    VoArrayVOSIZE_T ends;
    VoArrayVOSIZE_T desc;

    VoStatus open(SelectScan& s)
    {
        if (starts.appendSize(SIZE_MAX) != VO_OK || ends.appendSize(0) != VO_OK || desc.appendSize(0) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
        s.itemOpen = true;
        return VO_OK;
    }
};

// WITH name [(columns)] AS (body), WITH the current token: the list is
// skipped, the body's markers recorded when asked.
VoStatus skipWithList(BaseSqlStringW& text, BaseSqlTokens& scanner, VoTokenW& t, bool collect)
{
    scanner.next(t);
    scanner.next(t);
    // Skips a parenthesised group whose "(" is the current token, recording
    // its markers when asked.
    auto skipGroup = [&](bool markers) -> VoStatus {
        for (int32_t d = 1; d > 0;) {
            scanner.next(t);
            if (t.type() == VO_TOKEN_END)
                break;
            if (t.isChar(u'('))
                ++d;
            else if (t.isChar(u')'))
                --d;
            else if (markers && t.isChar(u'?') && text.addMarker(t.start()) != VO_OK)
                return VO_FAIL;
        }
        return VO_OK;
    };
    if (!tokenIsWord(t, u"AS")) {
        if (t.isChar(u'('))
            skipGroup(false);
        scanner.next(t);
    }
    if (tokenIsWord(t, u"AS"))
        scanner.next(t);
    if (t.isChar(u'(') && skipGroup(collect) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

// One word or sign of a SELECT at the statement's level: the FROM list,
// set operations, GROUP BY, HAVING, COMPUTE. False when FOR UPDATE ends
// the scan.
bool noteSelectClause(BaseSqlStringW& text, BaseSqlTokens& scanner, const VoTokenW& t, ScanWord k, bool word,
                      int32_t depth, SelectScan& s)
{
    const uint32_t p = t.start();
    VoTokenW next;
    // The statement's own FROM: those of subqueries lie deeper.
    if (k == W_FROM && !s.fromSeen && depth == 0) {
        s.fromSeen = true;
        s.inFromList = true;
        s.fromDepth = depth;
        if (!s.inOrderBy) {
            s.fromFound = true;
            s.fromOffset = p;
        }
    } else if (s.inFromList && t.isChar(u',') && depth == s.fromDepth) {
        text.hasCommaAfterFrom = 1;
    } else if (word && (k == W_WHERE || k == W_ORDER || k == W_MINUS)) {
        s.inFromList = false;
    }
    if (k == W_FOR) {
        scanner.next(next);
        if (tokenIsWord(next, u"UPDATE")) {
            text.forUpdateOffset = p;
            return false;
        }
        scanner.pushBack(next);
    }
    if (!word)
        return true;
    if (k == W_UNION) {
        text.hasUnion = 1;
        s.inFromList = false;
    } else if (k == W_INTERSECT) {
        text.hasIntersect = 1;
        s.inFromList = false;
    } else if (k == W_HAVING) {
        text.hasHaving = 1;
        s.inFromList = false;
    } else if (k == W_COMPUTE) {
        text.hasCompute = 1;
        s.inFromList = false;
    } else if (k == W_EXCEPT) {
        text.hasExcept = 1;
    } else if (k == W_GROUP) {
        scanner.next(next);
        if (tokenIsWord(next, u"BY")) {
            text.hasGroupBy = 1;
            s.inFromList = false;
        }
        scanner.pushBack(next);
    }
    return true;
}

// What WHERE of an UPDATE or DELETE leads to: CURRENT OF name records the
// positioned form and ends the scan.
enum class WhereRead { Plain, CurrentOf, Failed };

WhereRead readWhereCurrentOf(BaseSqlStringW& text, BaseSqlTokens& scanner, uint32_t where)
{
    VoTokenW next;
    scanner.next(next);
    const bool current = tokenIsWord(next, u"CURRENT");
    VoTokenW of;
    if (current)
        scanner.next(of);
    if (!current || !tokenIsWord(of, u"OF")) {
        scanner.pushBack(next);
        return WhereRead::Plain;
    }
    scanner.next(next);
    if (next.type() == VO_TOKEN_END) {
        baseStmtPost(BASE_ERR_SYNTAX, BASE_MSG_NO_CURSOR_NAME);
        return WhereRead::Failed;
    }
    text.whereCurrentOfOffset = where + 6;
    text.cursorName.set(next.text(), next.length());
    text.whereCurrentOfLength = next.start() + next.length() - text.whereCurrentOfOffset;
    return WhereRead::CurrentOf;
}

// One token for the ORDER BY rewrite: before the part, the select list's
// commas, DISTINCT and ORDER BY's start; inside it, the items split at
// top-level commas.
VoStatus noteOrderBy(BaseSqlTokens& scanner, const VoTokenW& t, ScanWord k, bool word, int32_t depth,
                     SelectScan& s, OrderItems& items)
{
    const uint32_t p = t.start();
    if (!s.inOrderBy) {
        if (!s.fromFound && depth == 0 && t.isChar(u','))
            ++s.selectCommas;
        if (word && depth == 0 && (k == W_DISTINCT || k == W_MINUS))
            s.distinct = true;
        if (word && depth == 0 && k == W_ORDER) {
            VoTokenW next;
            scanner.next(next);
            if (tokenIsWord(next, u"BY")) {
                s.inOrderBy = true;
                s.orderStart = next.start() + next.length();
                s.orderDepth = depth;
                return items.open(s);
            }
            scanner.pushBack(next);
        }
        return VO_OK;
    }
    const int32_t itemDepth = depth - s.orderDepth + (t.isChar(u'(') ? -1 : 0);
    const uint32_t last = items.starts.count() - 1;
    if (t.isChar(u',') && itemDepth == 0)
        return items.open(s);
    if (itemDepth == 0 && k == W_DESC) {
        items.desc.setSizeAt(last, 1);
        return VO_OK;
    }
    if (itemDepth == 0 && k == W_ASC)
        return VO_OK;
    if (s.itemOpen && items.starts.sizeAt(last) == SIZE_MAX) {
        items.starts.setSizeAt(last, p);
        // An ordinal already names a select-list column: moving it would
        // order by a constant.
        if (t.type() == VO_TOKEN_NUMBER)
            s.ordinalItem = true;
    }
    items.ends.setSizeAt(last, p + t.length());
    return VO_OK;
}

} // namespace

VoStatus BaseSqlStringW::scanClauses(uint32_t flags, uint16_t* hiddenColumns)
{
    if (hiddenColumns != nullptr)
        *hiddenColumns = 0;
    bool collect = (flags & BASE_SCAN_MARKERS) != 0;
    if (collect)
        clearMarkers();
    uint32_t type = classifyStatement();
    bool select = type == BASE_SQL_SELECT;
    bool rewrite = select && (flags & BASE_SCAN_ORDER_BY) != 0;
    bool everyWord = (flags & BASE_SCAN_EVERY_WORD) != 0;

    BaseSqlTokens scanner(m_text, m_length, quoteChars);
    VoTokenW t;
    int32_t depth = 0;
    SelectScan s;
    std::optional<OrderItems> items;
    if (rewrite)
        items.emplace();
    // A SELECT's scan reads the several-statements check's tokens too: its
    // answer is kept when the scan reads the text to its end.
    forgetSeveral();
    BaseSeveralStatementsCheck several;
    const bool watchSeveral = select && (flags & BASE_SCAN_SEVERAL) != 0;
    if (watchSeveral)
        scanner.watch(&several);

    for (;;) {
        scanner.next(t);
        if (t.type() == VO_TOKEN_END) {
            if (watchSeveral) {
                m_severalFound = several.several ? 1 : 0;
                m_severalText = m_text;
                m_severalLength = m_length;
            }
            break;
        }
        uint32_t p = t.start();
        bool word = isWord(t);
        const ScanWord k = word ? scanWord(t) : W_NONE;
        bool wasAfterStart = s.afterStart;
        s.afterStart = false;
        if (t.isChar(u'('))
            ++depth;
        else if (t.isChar(u')') && depth > 0)
            --depth;

        if (select) {
            if (k == W_WITH && !wasAfterStart) {
                hasWith = 1;
                if (skipWithList(*this, scanner, t, collect) != VO_OK)
                    return VO_FAIL;
                continue;
            }
            if (k == W_START) {
                s.afterStart = true;
                continue;
            }
            if (!noteSelectClause(*this, scanner, t, k, word, depth, s))
                break;
        }
        if (collect && t.isChar(u'?') && addMarker(p) != VO_OK)
            return VO_FAIL;
        if (!rewrite && !(everyWord && word))
            continue;
        if (k == W_INTO)
            hasInto = 1;
        if (word && (type == BASE_SQL_UPDATE || type == BASE_SQL_DELETE) && k == W_WHERE) {
            const WhereRead where = readWhereCurrentOf(*this, scanner, p);
            if (where == WhereRead::Failed)
                return VO_FAIL;
            if (where == WhereRead::CurrentOf)
                return VO_OK;
            continue;
        }
        if (rewrite && noteOrderBy(scanner, t, k, word, depth, s, *items) != VO_OK)
            return VO_FAIL;
    }
    // Set operations need the same columns in every SELECT, and DISTINCT
    // over one more column would return more rows: no hidden columns.
    if (hasUnion != 0 || hasIntersect != 0 || hasExcept != 0 || s.distinct)
        return VO_OK;
    if (rewrite && s.inOrderBy && s.fromFound && !s.ordinalItem && items->starts.count() <= 32767)
        return orderByRewrite(s.fromOffset, s.selectCommas, s.orderStart, items->starts, items->ends, items->desc,
                              hiddenColumns);
    return VO_OK;
}

VoStatus BaseSqlStringW::orderByRewrite(uint32_t fromOffset, uint32_t selectCommas, uint32_t orderStart,
                                        const VoArrayVOSIZE_T& itemStarts, const VoArrayVOSIZE_T& itemEnds,
                                        const VoArrayVOSIZE_T& itemDesc, uint16_t* hiddenColumns)
{
    uint32_t items = itemStarts.count();
    for (uint32_t j = 0; j < items; ++j)
        if (itemStarts.sizeAt(j) == SIZE_MAX)
            return VO_OK;   // an empty item: leave the text as it is
    VoStringW itemText;
    VoStringW ordinals;
    if (ordinals.append(u' ') != VO_OK)
        return VO_FAIL;
    for (uint32_t j = 0; j < items; ++j) {
        auto s = static_cast<uint32_t>(itemStarts.sizeAt(j));
        auto e = static_cast<uint32_t>(itemEnds.sizeAt(j));
        if (itemText.append(u',') != VO_OK || itemText.append(m_text + s, e - s) != VO_OK)
            return VO_FAIL;
        char digits[12];
        int n = 0;
        uint32_t v = j + selectCommas + 2;
        char rev[12];
        do
            rev[n++] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        for (int i = 0; i < n; ++i)
            digits[i] = rev[n - 1 - i];
        if (j > 0 && ordinals.append(u',') != VO_OK)
            return VO_FAIL;
        if (ordinals.appendAscii(digits, static_cast<std::size_t>(n)) != VO_OK)
            return VO_FAIL;
        if (itemDesc.sizeAt(j) != 0 && ordinals.appendAscii(" DESC", 5) != VO_OK)
            return VO_FAIL;
    }
    if (ordinals.append(u' ') != VO_OK || itemText.append(u' ') != VO_OK)
        return VO_FAIL;
    if (ensureOwnCopy() != VO_OK)
        return VO_FAIL;
    uint32_t end = forUpdateOffset != 0 ? forUpdateOffset : m_length;
    VoSubStringW orderPart(m_text + orderStart, end - orderStart);
    if (replaceRange(orderPart, ordinals.text(), ordinals.length()) != VO_OK)
        return VO_FAIL;
    VoSubStringW at(m_text + fromOffset, 0);
    if (replaceRange(at, itemText.text(), itemText.length()) != VO_OK)
        return VO_FAIL;
    if (hiddenColumns != nullptr)
        *hiddenColumns = static_cast<uint16_t>(items);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Query without rows.

VoStatus BaseSqlStringW::makeNoRowsQuery(VoStringW& out) const
{
    BaseSqlTokens scanner(m_text, m_length, quoteChars);
    VoTokenW t;
    uint32_t w = m_length;
    uint32_t g = m_length;
    uint32_t e = m_length;
    bool groupSeen = false;
    bool wSeen = false;
    int32_t depth = 0;
    for (;;) {
        scanner.next(t);
        if (t.type() == VO_TOKEN_END)
            break;
        if (t.isChar(u'('))
            ++depth;
        else if (t.isChar(u')') && depth > 0)
            --depth;
        if (depth != 0 || !isWord(t))
            continue;
        bool group = tokenIsWord(t, u"GROUP");
        bool other = tokenIsWord(t, u"WHERE") || tokenIsWord(t, u"ORDER") || tokenIsWord(t, u"HAVING") || tokenIsWord(t, u"FOR") ||
                     tokenIsWord(t, u"UNION");
        if (!group && !other)
            continue;
        if (!wSeen) {
            wSeen = true;
            w = t.start();
        }
        if (group && !groupSeen) {
            groupSeen = true;
            g = t.start();
        } else if (other && groupSeen) {
            e = t.start();
            break;
        }
    }
    if (out.assign(m_text != nullptr ? m_text : u"", w) != VO_OK)
        return VO_FAIL;
    if (!groupSeen)
        return out.append(u" WHERE 0=1", 10);
    if (out.append(u" WHERE 0=1 ", 11) != VO_OK)
        return VO_FAIL;
    return out.append(m_text + g, e - g);
}

// ---------------------------------------------------------------------------
// Editing.

void BaseSqlStringW::cutAtForUpdate()
{
    forgetSeveral();
    if (forUpdateOffset == 0 || forUpdateOffset > m_length)
        return;
    if (viewsAppText()) {
        // The caller's buffer is never written: only the view shrinks.
        m_length = forUpdateOffset;
        return;
    }
    setLength(forUpdateOffset);
    terminated();
}

void BaseSqlStringW::moveView(VoSubStringW& view, const char16_t* oldText, const char16_t* newText) const
{
    if (view.text() == nullptr || oldText == nullptr || newText == nullptr)
        return;
    std::ptrdiff_t offset = view.text() - oldText;
    view.set(newText + offset, view.length());
}

VoStatus BaseSqlStringW::ensureOwnCopy()
{
    forgetSeveral();
    if (m_ownsBuffer != 0 && !viewsAppText())
        return VO_OK;
    const char16_t* old = m_text;
    uint32_t length = m_text != nullptr ? m_length : 0;
    char16_t* copy = ramDupWcsN(m_text != nullptr ? m_text : u"", length);
    if (copy == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
    m_ownsBuffer = 1;
    adoptBuffer(copy, length + 1, length);
    moveView(firstKeyword, old, m_text);
    moveView(secondKeyword, old, m_text);
    moveView(cursorName, old, m_text);
    return VO_OK;
}

VoStatus BaseSqlStringW::replaceRange(const VoSubStringW& range, const char16_t* text)
{
    std::size_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return replaceRange(range, text, n);
}

VoStatus BaseSqlStringW::replaceRange(const VoSubStringW& range, const char16_t* text, std::size_t length)
{
    forgetSeveral();
    // The range is a view into this text; its place survives the copy.
    auto start = static_cast<uint32_t>(range.text() - m_text);
    uint32_t count = range.length();
    if (start > m_length || count > m_length - start)
        return VO_FAIL;
    bool firstAt = firstKeyword.text() == range.text();
    bool secondAt = secondKeyword.text() == range.text();
    bool cursorAt = cursorName.text() == range.text();
    if (ensureOwnCopy() != VO_OK)
        return VO_FAIL;
    const char16_t* old = m_text;
    auto firstOffset = firstKeyword.text() != nullptr ? firstKeyword.text() - old : 0;
    auto secondOffset = secondKeyword.text() != nullptr ? secondKeyword.text() - old : 0;
    auto cursorOffset = cursorName.text() != nullptr ? cursorName.text() - old : 0;
    if (length == 0) {
        if (replace(start, count, nullptr, 0) != VO_OK)
            return VO_FAIL;
    } else if (replace(start, count, text, length) != VO_OK) {
        return VO_FAIL;
    }
    auto delta = static_cast<int64_t>(length) - static_cast<int64_t>(count);
    auto shift = [&](uint32_t& offset) {
        if (offset != 0 && offset > start)
            offset = static_cast<uint32_t>(static_cast<int64_t>(offset) + delta);
    };
    shift(forUpdateOffset);
    shift(whereCurrentOfOffset);
    for (uint32_t i = 0; i < markers.count(); ++i)
        if (markers.sizeAt(i) >= start + count)
            markers.setSizeAt(i, static_cast<std::size_t>(static_cast<int64_t>(markers.sizeAt(i)) + delta));
    auto place = [&](VoSubStringW& view, std::ptrdiff_t offset, bool at) {
        if (at)
            view.set(m_text + start, length);
        else if (view.text() != nullptr) {
            if (offset > static_cast<std::ptrdiff_t>(start))
                offset += delta;
            view.set(m_text + offset, view.length());
        }
    };
    place(firstKeyword, firstOffset, firstAt);
    place(secondKeyword, secondOffset, secondAt);
    place(cursorName, cursorOffset, cursorAt);
    return VO_OK;
}

VoStatus BaseSqlStringW::copyFrom(const BaseSqlStringW& other)
{
    forgetSeveral();
    const char16_t* from = other.text() != nullptr ? other.text() : u"";
    const uint32_t n = other.length();
    if (m_ownsBuffer != 0 && !viewsAppText() && m_text != nullptr && n < m_capacity) {
        // A buffer of its own that holds the text is written over.
        std::memmove(buffer(), from, n * sizeof(char16_t));
        buffer()[n] = 0;
        setLength(n);
    } else {
        if (m_ownsBuffer == 0 || viewsAppText()) {
            m_text = nullptr;
            m_length = 0;
            m_capacity = 0;
            m_ownsBuffer = 1;
        }
        if (assign(from, n) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    }
    statementType = other.statementType;
    markers.setCount(0);
    for (uint32_t i = 0; i < other.markers.count(); ++i)
        if (markers.appendSize(other.markers.sizeAt(i)) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    forUpdateOffset = other.forUpdateOffset;
    whereCurrentOfOffset = other.whereCurrentOfOffset;
    whereCurrentOfLength = other.whereCurrentOfLength;
    hasGroupBy = other.hasGroupBy;
    hasUnion = other.hasUnion;
    hasIntersect = other.hasIntersect;
    hasHaving = other.hasHaving;
    hasCommaAfterFrom = other.hasCommaAfterFrom;
    hasWith = other.hasWith;
    hasCompute = other.hasCompute;
    std::memcpy(quoteChars, other.quoteChars, sizeof quoteChars);
    firstKeyword.set(nullptr, 0);
    secondKeyword.set(nullptr, 0);
    cursorName.set(nullptr, 0);
    return VO_OK;
}

VoStatus BaseSqlStringW::renewFrom(const BaseSqlStringW& other)
{
    objectKind = 0;
    hasInto = 0;
    hasExcept = 0;
    setSeveralStatements(0);
    return copyFrom(other);
}

// ---------------------------------------------------------------------------
// The narrow twin.

namespace {

// The encoding id of a statement's narrow text: UTF-16LE bytes for
// conversion option 2, UTF-8 for option 3 or an application code page of
// UTF-8, else the ANSI code page.
int32_t narrowEncoding(const BaseStatement* statement, int32_t* codePage)
{
    uint32_t option = statement != nullptr ? statement->conversionOptions[0] : 0;
    if (option == 2) {
        *codePage = 1014;
        return VO_ENC_UTF16;
    }
    int32_t app = statement != nullptr && statement->connection != nullptr ? statement->connection->applicationCodePage
                                                                          : 106;
    if (option == 3 || app == 106) {
        *codePage = 106;
        return VO_ENC_UTF8;
    }
    *codePage = app;
    return VO_ENC_ANSI;
}

// Bytes of one character in an encoding id.
std::size_t encodeChar(const char16_t* unit, std::size_t units, int32_t encoding, VoString& out)
{
    if (encoding == VO_ENC_UTF16) {
        out.append(reinterpret_cast<const char*>(unit), units * 2);
        return units * 2;
    }
    VoStringW one;
    if (one.assign(unit, units) != VO_OK)
        return 0;
    const char* narrow = one.toNarrow(encoding);
    if (narrow == nullptr)
        return 0;
    std::size_t n = std::strlen(narrow);
    out.append(narrow, n);
    return n;
}

} // namespace

BaseSqlString::BaseSqlString() : BaseInString(static_cast<const char*>(nullptr), 0) {}

BaseSqlString::~BaseSqlString() = default;

VoStatus BaseSqlString::fromWide(const BaseSqlStringW& wide, BaseStatement* statement)
{
    int32_t encoding = narrowEncoding(statement, &m_codePageNumber);
    VoString out;
    const char16_t* text = wide.text();
    uint32_t n = wide.length();
    // Offset of every unit in the narrow text; a unit inside a character
    // maps to that character's start.
    VoArrayVOSIZE_T map;
    if (map.setSize(n + 1) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    map.setCount(n + 1);
    for (uint32_t i = 0; i < n;) {
        std::size_t units = wcsCharUnits(text + i, text + n);
        std::size_t at = out.length();
        for (std::size_t k = 0; k < units; ++k)
            map.setSizeAt(i + static_cast<uint32_t>(k), at);
        if (encodeChar(text + i, units, encoding, out) == 0 && text[i] != 0) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        i += static_cast<uint32_t>(units);
    }
    map.setSizeAt(n, out.length());
    if (m_ownsBuffer == 0 || viewsAppText()) {
        m_text = nullptr;
        m_length = 0;
        m_capacity = 0;
        m_ownsBuffer = 1;
    }
    if (assign(out.text() != nullptr ? out.text() : "", out.length(), encoding) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    auto tr = [&](uint32_t offset) { return static_cast<uint32_t>(map.sizeAt(offset <= n ? offset : n)); };
    auto view = [&](VoSubString& target, const VoSubStringW& source) {
        if (source.text() == nullptr) {
            target.set(nullptr, 0, encoding);
            return;
        }
        auto s = static_cast<uint32_t>(source.text() - text);
        target.set(m_text + tr(s), tr(s + source.length()) - tr(s), encoding);
    };
    view(firstKeyword, wide.firstKeyword);
    view(secondKeyword, wide.secondKeyword);
    view(cursorName, wide.cursorName);
    markers.setCount(0);
    for (uint32_t i = 0; i < wide.markers.count(); ++i)
        if (markers.appendSize(tr(wide.markerOffset(i))) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    forUpdateOffset = wide.forUpdateOffset != 0 ? tr(wide.forUpdateOffset) : 0;
    whereCurrentOfOffset = wide.whereCurrentOfOffset != 0 ? tr(wide.whereCurrentOfOffset) : 0;
    whereCurrentOfLength = wide.whereCurrentOfOffset != 0
                               ? tr(wide.whereCurrentOfOffset + wide.whereCurrentOfLength) - whereCurrentOfOffset
                               : 0;
    static_cast<BaseSqlTextFacts&>(*this) = wide;
    return VO_OK;
}

VoStatus BaseSqlStringW::fromNarrow(const BaseSqlString& narrow, BaseStatement* statement)
{
    forgetSeveral();
    int32_t codePage = 0;
    int32_t encoding = narrowEncoding(statement, &codePage);
    const char* text = narrow.text() != nullptr ? narrow.text() : "";
    uint32_t n = narrow.length();
    VoStringW out;
    VoArrayVOSIZE_T map;
    if (map.setSize(n + 1) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    map.setCount(n + 1);
    for (uint32_t i = 0; i < n;) {
        std::size_t bytes = encoding == VO_ENC_UTF16 ? 2 : dbcsCharLenN(text + i, n - i, encoding);
        if (bytes == 0 || bytes > n - i)
            bytes = n - i;
        std::size_t at = out.length();
        for (std::size_t k = 0; k < bytes; ++k)
            map.setSizeAt(i + static_cast<uint32_t>(k), at);
        VoStringW one;
        if (one.assignNarrow(text + i, bytes, encoding) != VO_OK || out.append(one.text(), one.length()) != VO_OK)
            return VO_FAIL;
        i += static_cast<uint32_t>(bytes);
    }
    map.setSizeAt(n, out.length());
    uint32_t wideLength = out.length();
    if (m_ownsBuffer == 0 || viewsAppText()) {
        m_text = nullptr;
        m_length = 0;
        m_capacity = 0;
        m_ownsBuffer = 1;
    }
    if (assign(out.text() != nullptr ? out.text() : u"", wideLength) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    auto tr = [&](uint32_t offset) { return static_cast<uint32_t>(map.sizeAt(offset <= n ? offset : n)); };
    auto view = [&](VoSubStringW& target, const VoSubString& source) {
        if (source.text() == nullptr) {
            target.set(nullptr, 0);
            return;
        }
        auto s = static_cast<uint32_t>(source.text() - text);
        target.set(m_text + tr(s), tr(s + source.length()) - tr(s));
    };
    view(firstKeyword, narrow.firstKeyword);
    view(secondKeyword, narrow.secondKeyword);
    view(cursorName, narrow.cursorName);
    markers.setCount(0);
    for (uint32_t i = 0; i < narrow.markers.count(); ++i)
        if (markers.appendSize(tr(static_cast<uint32_t>(narrow.markers.sizeAt(i)))) != VO_OK) {
            baseStmtNoMemory();
            return VO_FAIL;
        }
    forUpdateOffset = narrow.forUpdateOffset != 0 ? tr(narrow.forUpdateOffset) : 0;
    whereCurrentOfOffset = narrow.whereCurrentOfOffset != 0 ? tr(narrow.whereCurrentOfOffset) : 0;
    whereCurrentOfLength = narrow.whereCurrentOfOffset != 0
                               ? tr(narrow.whereCurrentOfOffset + narrow.whereCurrentOfLength) - whereCurrentOfOffset
                               : 0;
    static_cast<BaseSqlTextFacts&>(*this) = narrow;
    return VO_OK;
}
