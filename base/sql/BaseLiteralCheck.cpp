// The literal length check: with TruncateOversizedColumnValues=0 an INSERT
// ... VALUES or an UPDATE ... SET whose quoted string literal is longer than
// its character or binary column fails with 22001 before it runs, instead
// of the server storing the value cut short. The target columns are
// described by a probe SELECT that returns no rows.
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseParam.h"
#include "base/sql/BaseSqlText.h"
#include "vo/VoError.h"
#include "vo/text/VoString.h"
#include "vo/text/VoSqlComment.h"

#include <vector>

using namespace basesql;

namespace {

constexpr uint16_t kErrTruncated = 32;   // 22001

// A token of the statement text: a quoted run ('...' with '' inside, "...",
// [...]), a word, or one other character.
struct Token {
    std::size_t at;
    std::size_t length;
    char16_t quote;  // the opening quote of a quoted run, else 0
};

bool blank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool wordUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'#' || c == u'@' || c == u'$' || c == u'.' || c > 0x7F;
}

std::vector<Token> tokenize(const char16_t* t, std::size_t n)
{
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < n) {
        if (blank(t[i])) {
            ++i;
            continue;
        }
        if (const std::size_t e = voSqlCommentEnd(t, i, n); e != i) {
            i = e;   // a comment reads as a blank
            continue;
        }
        std::size_t start = i;
        char16_t c = t[i];
        if (c == u'\'' || c == u'"' || c == u'[') {
            char16_t close = c == u'[' ? u']' : c;
            ++i;
            while (i < n) {
                if (t[i] == close) {
                    if (close != u']' && i + 1 < n && t[i + 1] == close) {
                        i += 2;  // a doubled quote stays inside the run
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({start, i - start, c});
            continue;
        }
        if (wordUnit(c)) {
            while (i < n && wordUnit(t[i]))
                ++i;
        } else {
            ++i;
        }
        out.push_back({start, i - start, 0});
    }
    return out;
}

bool isWord(const char16_t* t, const Token& k, const char16_t* word)
{
    if (k.quote != 0)
        return false;
    std::size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= k.length)
            return false;
        char16_t c = t[k.at + i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        if (c != word[i])
            return false;
    }
    return i == k.length;
}

bool isChar(const char16_t* t, const Token& k, char16_t c)
{
    return k.quote == 0 && k.length == 1 && t[k.at] == c;
}

// The token after the parenthesis at open that closes it; tokens.size()
// when none does.
std::size_t matching(const char16_t* t, const std::vector<Token>& k, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < k.size(); ++i) {
        if (isChar(t, k[i], u'('))
            ++depth;
        else if (isChar(t, k[i], u')') && --depth == 0)
            return i;
    }
    return k.size();
}

// The characters of a quoted literal: its units inside the quotes, a
// doubled quote counted as the one character it stands for, a surrogate
// pair as one.
std::size_t literalCharacters(const char16_t* t, const Token& k)
{
    std::size_t n = 0;
    for (std::size_t i = k.at + 1; i + 1 < k.at + k.length; ++i) {
        if (t[i] == k.quote && t[i + 1] == k.quote)
            ++i;
        else if (t[i] >= 0xDC00 && t[i] <= 0xDFFF)
            continue;
        ++n;
    }
    return n;
}

VoStatus append(VoStringW& s, const char16_t* t, std::size_t n)
{
    if (s.append(t, n) != VO_OK) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    return VO_OK;
}

// Text from the start of token a to the end of token b - 1.
VoStatus appendTokens(VoStringW& s, const char16_t* t, const std::vector<Token>& k, std::size_t a, std::size_t b)
{
    if (a >= b)
        return VO_OK;
    std::size_t from = k[a].at;
    std::size_t to = k[b - 1].at + k[b - 1].length;
    return append(s, t + from, to - from);
}

} // namespace

VoStatus BaseStatement::checkLiteralLengths()
{
    const char16_t* t = savedSqlText;
    if (t == nullptr || t[0] == 0)
        return VO_OK;
    std::size_t n = 0;
    while (t[n] != 0)
        ++n;
    const std::vector<Token> k = tokenize(t, n);
    if (k.empty())
        return VO_OK;
    VoStringW probe;
    // The first token of each value, in the columns' order.
    std::vector<std::size_t> values;
    bool columnList = false;
    std::size_t i = 1;
    if (isWord(t, k[0], u"INSERT")) {
        if (i < k.size() && isWord(t, k[i], u"INTO"))
            ++i;
        std::size_t tableStart = i;
        while (i < k.size() && !isWord(t, k[i], u"VALUES") && !isChar(t, k[i], u'('))
            ++i;
        std::size_t tableEnd = i;
        VoStringW columns;
        if (i < k.size() && isChar(t, k[i], u'(')) {
            std::size_t close = matching(t, k, i);
            if (close >= k.size())
                return VO_OK;
            if (appendTokens(columns, t, k, i + 1, close) != VO_OK)
                return VO_FAIL;
            columnList = true;
            i = close + 1;
        }
        // INSERT ... SELECT is not checked.
        if (i >= k.size() || !isWord(t, k[i], u"VALUES") || i + 1 >= k.size() || !isChar(t, k[i + 1], u'('))
            return VO_OK;
        std::size_t close = matching(t, k, i + 1);
        // The values, split at the commas of the list's own level.
        int depth = 0;
        bool first = true;
        for (std::size_t v = i + 2; v < close; ++v) {
            if (isChar(t, k[v], u'('))
                ++depth;
            else if (isChar(t, k[v], u')'))
                --depth;
            else if (depth == 0 && isChar(t, k[v], u',')) {
                first = true;
                continue;
            }
            if (first)
                values.push_back(v);
            first = false;
        }
        if (append(probe, u"SELECT ", 7) != VO_OK ||
            (columnList ? append(probe, columns.text(), columns.length()) : append(probe, u"*", 1)) != VO_OK ||
            append(probe, u" FROM ", 6) != VO_OK || appendTokens(probe, t, k, tableStart, tableEnd) != VO_OK)
            return VO_FAIL;
    } else if (isWord(t, k[0], u"UPDATE")) {
        if (i < k.size() && isWord(t, k[i], u"STATISTICS"))
            return VO_OK;
        std::size_t tableStart = i;
        while (i < k.size() && !isWord(t, k[i], u"SET"))
            ++i;
        if (i >= k.size())
            return VO_OK;
        std::size_t tableEnd = i++;
        VoStringW columns;
        // Each assignment: its column before "=", its value after it up to a
        // comma of the list's level or WHERE.
        while (i < k.size() && !isWord(t, k[i], u"WHERE")) {
            std::size_t nameStart = i;
            while (i < k.size() && !isChar(t, k[i], u'=') && !isWord(t, k[i], u"WHERE"))
                ++i;
            if (i >= k.size() || !isChar(t, k[i], u'='))
                return VO_OK;
            if ((columns.length() > 0 && append(columns, u",", 1) != VO_OK) ||
                appendTokens(columns, t, k, nameStart, i) != VO_OK)
                return VO_FAIL;
            ++i;
            if (i < k.size())
                values.push_back(i);
            int depth = 0;
            while (i < k.size()) {
                if (isChar(t, k[i], u'('))
                    ++depth;
                else if (isChar(t, k[i], u')'))
                    --depth;
                else if (depth == 0 && (isChar(t, k[i], u',') || isWord(t, k[i], u"WHERE")))
                    break;
                ++i;
            }
            if (i < k.size() && isChar(t, k[i], u','))
                ++i;
        }
        columnList = true;
        if (append(probe, u"SELECT ", 7) != VO_OK || append(probe, columns.text(), columns.length()) != VO_OK ||
            append(probe, u" FROM ", 6) != VO_OK || appendTokens(probe, t, k, tableStart, tableEnd) != VO_OK)
            return VO_FAIL;
    } else {
        return VO_OK;
    }
    bool anyLiteral = false;
    for (std::size_t v : values)
        anyLiteral = anyLiteral || k[v].quote == u'\'';
    if (!anyLiteral)
        return VO_OK;
    if (columnList && append(probe, u" WHERE 0=1 ", 11) != VO_OK)
        return VO_FAIL;

    // The probe: a statement of the connection that describes the columns.
    BaseAuxiliaryStatement probeStatement(baseNewAuxiliaryStatement(connection, this));
    BaseStatement* p = probeStatement.get();
    if (p == nullptr)
        return VO_FAIL;
    p->textOrigin = BASE_TEXT_EXEC_DIRECT;
    const char16_t* probeText = probe.terminated();
    if (probeText == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    BaseSqlStringW sql(probeText, static_cast<int32_t>(probe.length()));
    if (p->preparseSql(sql) != VO_OK)
        return VO_FAIL;
    uint16_t needData = 0;
    p->currentParamSet = 0;
    if (p->executeParamSets(0, &needData, nullptr) != VO_OK || p->describeIfNeeded() != VO_OK)
        return VO_FAIL;
    for (std::size_t c = 0; c < values.size() && c < p->resultColumnCount; ++c) {
        const Token& v = k[values[c]];
        if (v.quote != u'\'')
            continue;
        const BaseRecord* r = p->ird != nullptr ? p->ird->record(static_cast<int32_t>(c + 1)) : nullptr;
        if (r == nullptr)
            continue;
        const int16_t type = r->conciseType;
        const bool sized = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR ||
                           type == SQL_BINARY || type == SQL_VARBINARY;
        if (sized && r->length > 0 && static_cast<SQLLEN>(literalCharacters(t, v)) > r->length) {
            baseStmtPost(kErrTruncated);
            return VO_FAIL;
        }
    }
    return VO_OK;
}
