// Rewrites that a driver's escape hook calls: the outer-join rewrite into
// the older *= and =* form for servers without ANSI joins, and the copying
// of scalar-function arguments in a new order. The outer-join scans read
// comments as the server does (vo/text/VoSqlComment.h, through the
// scanner): a word, an "=" or a ")" in a comment is none.
#include "base/sql/BaseEscape.h"
#include "base/sql/BaseSqlText.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"
#include "vo/text/VoString.h"

#include <cstring>

namespace {

// WORKAROUNDS bit 18: only the first join of a clause is rewritten.
constexpr uint32_t kWaFirstJoinOnly = 1u << 18;

VoStatus joinError(uint32_t message)
{
    baseStmtPost(BASE_ERR_SYNTAX, message);
    return VO_FAIL;
}

// The join kind of a phrase at the token (1 LEFT, 2 RIGHT, 3 FULL), the
// token widened over it; 0 when none starts there.
int matchJoin(VoScannerW& scanner, VoTokenW& t)
{
    static const char16_t* const kPhrases[] = {u"LEFT OUTER JOIN", u"RIGHT OUTER JOIN", u"FULL OUTER JOIN"};
    if (!isWordToken(t))
        return 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t back = scanner.position();
        if (scanner.matchPhrase(t, kPhrases[k]) != 0)
            return k + 1;
        scanner.setPosition(back);
    }
    return 0;
}

// Drops the units [at, at + n) of the unread rest, keeping those before
// them unread.
void cutUnread(VoReplaceStringW* editor, uint32_t at, uint32_t n)
{
    if (n == 0)
        return;
    char16_t* unread = editor->target()->buffer() + editor->readOffset();
    if (at != 0)
        std::memmove(unread + n, unread, std::size_t{at} * sizeof(char16_t));
    editor->advance(n);
}

// The next token of a scan that reads comments as comment tokens, where,
// as in the clause finder, the "--" of a vendor clause's "--(*" or of its
// closing "*)--" opens no comment: the scan goes on after those units.
void nextJoinToken(VoScannerW& scanner, VoTokenW& t)
{
    for (;;) {
        scanner.nextToken(t, 0);
        if (t.type() != VO_TOKEN_COMMENT || t.length() < 2 || t.text()[0] != u'-')
            return;
        const char16_t* s = scanner.text();
        const uint32_t p = t.start();
        const bool opens = p + 3 < scanner.length() && s[p + 2] == u'(' && s[p + 3] == u'*';
        const bool closes = p >= 2 && s[p - 2] == u'*' && s[p - 1] == u')';
        if (!opens && !closes)
            return;
        scanner.setPosition(p + 2);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Outer joins.

VoStatus BaseConnection::translateOuterJoins(VoReplaceStringW* editor, uint32_t contentLength, int mode)
{
    uint32_t start = editor->writeOffset();
    uint32_t remaining = contentLength;
    for (int round = 0;; ++round) {
        VoScannerW scanner(editor->text(), remaining);
        scanner.setQuoteChars(escapeQuoteChars[0], escapeQuoteChars[1], escapeQuoteChars[2]);
        scanner.addFlags(VO_SCAN_PARENS | VO_SCAN_COMMENT_TOKENS);
        VoTokenW t;
        int kind = 0;
        for (;;) {
            nextJoinToken(scanner, t);
            if (t.type() == VO_TOKEN_END)
                break;
            kind = matchJoin(scanner, t);
            if (kind != 0)
                break;
        }
        if (kind == 0) {
            if (round == 0)
                return joinError(BASE_MSG_ESC_NO_JOIN);
            return editor->keep(remaining);
        }
        if (kind == 3 && (flags & BASE_CONN_FULL_OUTER_JOIN) == 0)
            return joinError(BASE_MSG_ESC_FULL_JOIN);
        if (rewriteOuterJoin(scanner, t, editor, &remaining, mode, kind, nullptr, 0) != VO_OK)
            return VO_FAIL;
        if ((workarounds & kWaFirstJoinOnly) != 0)
            return VO_OK;
        uint32_t rewritten = editor->writeOffset();
        editor->rewind(start);
        remaining += rewritten - start;
    }
}

VoStatus BaseConnection::rewriteOuterJoin(VoScannerW& scanner, VoTokenW& phrase, VoReplaceStringW* editor,
                                          uint32_t* remaining, int mode, int joinKind, const char16_t* before,
                                          uint32_t beforeLength)
{
    (void)scanner;
    (void)mode;
    (void)before;
    (void)beforeLength;
    // 1. Text before the phrase stays; the phrase becomes ",".
    uint32_t upTo = phrase.start() + phrase.length();
    if (editor->keep(phrase.start()) != VO_OK)
        return VO_FAIL;
    editor->advance(phrase.length());
    *remaining -= upTo;
    if (editor->append(u",", 1) != VO_OK)
        return VO_FAIL;

    // 2. The ON that ends this join: nested joins take their own ON.
    VoScannerW rest(editor->text(), *remaining);
    rest.setQuoteChars(escapeQuoteChars[0], escapeQuoteChars[1], escapeQuoteChars[2]);
    rest.addFlags(VO_SCAN_PARENS | VO_SCAN_BRACES | VO_SCAN_COMMENT_TOKENS);
    VoTokenW t;
    int depth = 0;
    bool found = false;
    for (;;) {
        nextJoinToken(rest, t);
        if (t.type() == VO_TOKEN_END)
            break;
        if (matchJoin(rest, t) != 0) {
            ++depth;
            continue;
        }
        if (tokenIsWord(t, u"ON")) {
            if (depth == 0) {
                found = true;
                break;
            }
            --depth;
        }
    }
    if (!found)
        return joinError(BASE_MSG_ESC_NO_ON);

    // 3. The tables stay; ON goes; the rest of the clause is the condition.
    if (editor->keep(t.start()) != VO_OK)
        return VO_FAIL;
    editor->advance(t.length());
    *remaining -= t.start() + t.length();
    VoStringW condition;
    if (condition.assign(editor->text(), *remaining) != VO_OK)
        return VO_FAIL;
    editor->advance(*remaining);
    *remaining = 0;
    uint32_t afterJoin = editor->writeOffset();

    // 4. "=" becomes "*=" (LEFT, FULL) or "=*" (RIGHT).
    VoStringW rewritten;
    VoScannerW cond(condition.text(), condition.length());
    cond.setQuoteChars(escapeQuoteChars[0], escapeQuoteChars[1], escapeQuoteChars[2]);
    cond.addFlags(VO_SCAN_COMMENT_TOKENS);
    uint32_t copied = 0;
    for (;;) {
        nextJoinToken(cond, t);
        if (t.type() == VO_TOKEN_END)
            break;
        if (!t.isChar(u'='))
            continue;
        if (rewritten.append(condition.text() + copied, t.start() - copied) != VO_OK)
            return VO_FAIL;
        VoStatus s = joinKind == 2 ? rewritten.append(u"=*", 2) : rewritten.append(u"*=", 2);
        if (s != VO_OK)
            return VO_FAIL;
        copied = t.start() + 1;
    }
    if (rewritten.append(condition.text() + copied, condition.length() - copied) != VO_OK)
        return VO_FAIL;

    // 5. Where the condition goes: after the statement's last WHERE, before
    // GROUP BY, ORDER BY, HAVING, UNION, the driver's stop keyword, or the
    // ")" that closes an enclosing group.
    VoScannerW statement(editor->text(), editor->length());
    statement.setQuoteChars(escapeQuoteChars[0], escapeQuoteChars[1], escapeQuoteChars[2]);
    statement.addFlags(VO_SCAN_PARENS | VO_SCAN_COMMENT_TOKENS);
    const char16_t* s = editor->text();
    uint32_t n = editor->length();
    uint32_t stop = n;
    uint32_t whereEnd = 0;
    bool where = false;
    // Where the comments that end the text begin: the condition goes before
    // them, not into a line comment.
    uint32_t trailingComments = n;
    VoTokenW next;
    for (;;) {
        nextJoinToken(statement, t);
        if (t.type() == VO_TOKEN_END) {
            stop = trailingComments;
            break;
        }
        if (t.type() == VO_TOKEN_COMMENT) {
            if (trailingComments == n)
                trailingComments = t.start();
            continue;
        }
        trailingComments = n;
        if (t.isChar(u')')) {
            uint32_t p = t.start();
            bool vendorEnd = p > 0 && s[p - 1] == u'*' && p + 2 < n && s[p + 1] == u'-' && s[p + 2] == u'-';
            if (!vendorEnd) {
                stop = p;
                break;
            }
            continue;
        }
        if (!isWordToken(t))
            continue;
        if (tokenIsWord(t, u"WHERE")) {
            where = true;
            whereEnd = t.start() + t.length();
            continue;
        }
        if (tokenIsWord(t, u"GROUP") || tokenIsWord(t, u"ORDER")) {
            nextJoinToken(statement, next);
            if (tokenIsWord(next, u"BY")) {
                stop = t.start();
                break;
            }
            statement.pushBack(next);
            continue;
        }
        if (tokenIsWord(t, u"HAVING") || tokenIsWord(t, u"UNION") ||
            (!outerJoinStopKeyword.isEmpty() && isWordToken(t) &&
             t.equalsNoCase(outerJoinStopKeyword.text(), outerJoinStopKeyword.length()))) {
            stop = t.start();
            break;
        }
    }

    // 6. Write the condition in its place.
    if (!where) {
        if (editor->keep(stop) != VO_OK || editor->append(u" WHERE", 6) != VO_OK ||
            editor->append(rewritten.text(), rewritten.length()) != VO_OK || editor->append(u" ", 1) != VO_OK)
            return VO_FAIL;
    } else {
        if (editor->keep(whereEnd) != VO_OK || editor->append(rewritten.text(), rewritten.length()) != VO_OK ||
            editor->append(u" AND (", 6) != VO_OK || editor->keep(stop - whereEnd) != VO_OK ||
            editor->append(u")", 1) != VO_OK)
            return VO_FAIL;
    }
    // 7. What follows the rewritten join is read again.
    editor->rewind(afterJoin);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Scalar-function arguments.

VoStatus copyScalarFunctionArgument(VoReplaceStringW* editor, uint32_t* remaining, uint32_t argument,
                                    uint8_t flags)
{
    if ((flags & BASE_ARG_OPEN) != 0 && editor->append(u"(", 1) != VO_OK)
        return VO_FAIL;
    if ((flags & BASE_ARG_COMMA) != 0 && editor->append(u",", 1) != VO_OK)
        return VO_FAIL;
    if ((flags & BASE_ARG_WRAP) != 0 && editor->append(u"(", 1) != VO_OK)
        return VO_FAIL;
    if ((flags & BASE_ARG_SKIP) == 0) {
        VoScannerW scanner(editor->text(), *remaining);
        VoTokenW t;
        scanner.nextToken(t, 0);
        scanner.addFlags(VO_SCAN_PARENS);
        uint32_t argStart = t.start() + t.length();
        uint32_t delimiters = 0;
        bool found = false;
        uint32_t argEnd = 0;
        if (t.isChar(u'(')) {
            for (;;) {
                scanner.nextToken(t, 0);
                if (t.type() == VO_TOKEN_END)
                    break;
                if (!t.isChar(u',') && !t.isChar(u')'))
                    continue;
                if (++delimiters == argument) {
                    found = true;
                    argEnd = t.start();
                    break;
                }
                argStart = t.start() + 1;
            }
        }
        if (!found) {
            baseStmtPost(BASE_ERR_SYNTAX, BASE_MSG_ESC_NO_ARGUMENT);
            return VO_FAIL;
        }
        uint32_t length = argEnd - argStart;
        if (editor->append(editor->text() + argStart, length) != VO_OK)
            return VO_FAIL;
        if ((flags & BASE_ARG_PEEK) == 0) {
            cutUnread(editor, argStart, length);
            *remaining -= length;
        }
    }
    if ((flags & BASE_ARG_WRAP) != 0 && editor->append(u")", 1) != VO_OK)
        return VO_FAIL;
    if ((flags & BASE_ARG_CLOSE) != 0 && editor->append(u")", 1) != VO_OK)
        return VO_FAIL;
    if ((flags & BASE_ARG_LAST) != 0) {
        VoScannerW scanner(editor->text(), *remaining);
        scanner.addFlags(VO_SCAN_PARENS);
        VoTokenW t;
        scanner.nextToken(t, 0);
        // Only the emptied list may be left: its delimiters and blanks.
        bool emptied = t.type() == VO_TOKEN_QUOTED && t.start() + t.length() == *remaining;
        for (uint32_t i = 1; emptied && i + 1 < t.length(); ++i) {
            char16_t ch = t.text()[i];
            emptied = ch == u',' || ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n';
        }
        if (!emptied) {
            baseStmtPost(BASE_ERR_SYNTAX, BASE_MSG_ESC_EXTRA_ARGUMENTS);
            return VO_FAIL;
        }
        editor->advance(*remaining);
        *remaining = 0;
    }
    return VO_OK;
}
