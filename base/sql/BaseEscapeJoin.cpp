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
#include "vo/text/VoSqlComment.h"
#include "vo/text/VoString.h"

#include <cstring>
#include <vector>

namespace {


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


// Every token of a join condition that is the single unit "=" becomes "*="
// (LEFT, FULL) or "=*" (RIGHT); everything else is copied unchanged.
VoStatus rewriteCondition(const BaseConnection& c, const char16_t* text, uint32_t length, int joinKind,
                          VoStringW& rewritten)
{
    VoTokenW t;
    VoScannerW cond(text, length);
    cond.setQuoteChars(c.escapeQuoteChars[0], c.escapeQuoteChars[1], c.escapeQuoteChars[2]);
    cond.addFlags(VO_SCAN_COMMENT_TOKENS);
    uint32_t copied = 0;
    for (;;) {
        nextJoinToken(cond, t);
        if (t.type() == VO_TOKEN_END)
            break;
        if (!t.isChar(u'='))
            continue;
        if (rewritten.append(text + copied, t.start() - copied) != VO_OK)
            return VO_FAIL;
        VoStatus s = joinKind == 2 ? rewritten.append(u"=*", 2) : rewritten.append(u"*=", 2);
        if (s != VO_OK)
            return VO_FAIL;
        copied = t.start() + 1;
    }
    return rewritten.append(text + copied, length - copied);
}

// Where a join's condition goes in the statement text s (n units) that
// follows the clause: after the last WHERE, before GROUP BY, ORDER BY,
// HAVING, UNION, the driver's stop keyword, or the ")" that closes an
// enclosing group; at the end, before the comments that end the text (not
// into a line comment).
struct ConditionPlace {
    bool where = false;
    uint32_t whereEnd = 0;
    uint32_t stop = 0;
    bool scanFree = true;          // no token on the way was left unclosed
    uint32_t firstComment = ~0u;   // where the first comment on the way starts
};

ConditionPlace findConditionPlace(const BaseConnection& c, const char16_t* s, uint32_t n)
{
    ConditionPlace place;
    VoTokenW t;
    VoScannerW statement(s, n);
    statement.setQuoteChars(c.escapeQuoteChars[0], c.escapeQuoteChars[1], c.escapeQuoteChars[2]);
    statement.addFlags(VO_SCAN_PARENS | VO_SCAN_COMMENT_TOKENS);
    uint32_t& stop = place.stop;
    stop = n;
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
        if (t.type() == VO_TOKEN_UNCLOSED)
            place.scanFree = false;
        if (t.type() == VO_TOKEN_COMMENT) {
            if (place.firstComment == ~0u)
                place.firstComment = t.start();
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
            place.where = true;
            place.whereEnd = t.start() + t.length();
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
            (!c.outerJoinStopKeyword.isEmpty() && isWordToken(t) &&
             t.equalsNoCase(c.outerJoinStopKeyword.text(), c.outerJoinStopKeyword.length()))) {
            stop = t.start();
            break;
        }
    }
    return place;
}

// A token of an outer-join clause that the one-pass rewrite places: a join
// phrase (kind 1 to 3) or ON (kind 0), and the phrase it closes.
struct JoinToken {
    uint32_t start;
    uint32_t end;
    int kind;
    int32_t match = -1;   // a phrase: its ON
};

// Whether a token of a condition would change where a later join's
// condition is placed, if written into the statement.
bool movesThePlace(const BaseConnection& c, const VoTokenW& t)
{
    if (t.type() == VO_TOKEN_UNCLOSED || t.type() == VO_TOKEN_COMMENT || t.isChar(u')'))
        return true;
    if (!isWordToken(t))
        return false;
    for (const char16_t* w : {u"WHERE", u"GROUP", u"ORDER", u"HAVING", u"UNION"}) {
        if (tokenIsWord(t, w))
            return true;
    }
    return !c.outerJoinStopKeyword.isEmpty() &&
           t.equalsNoCase(c.outerJoinStopKeyword.text(), c.outerJoinStopKeyword.length());
}

// The joins of a clause whose phrases nest (a LEFT OUTER JOIN b LEFT OUTER
// JOIN c ON ... ON ...), rewritten in one pass to the text that a round of
// the rewrite per join gives: each round takes the first phrase of what is
// left of the clause, its ON and the condition after it, and puts the
// condition before those of the rounds before it. 1 when written, 0 when
// the clause is not of that shape (one join, braces, comments, a condition
// that would move the place of the next, an error to report), -1 on
// failure.
int rewriteNestedJoins(const BaseConnection& c, VoReplaceStringW* editor, uint32_t n)
{
    const char16_t* s = editor->text();
    for (uint32_t i = 0; i < n; ++i) {
        if (s[i] == u'{' || s[i] == u'}' || ((s[i] == u'-' || s[i] == u'/') && voSqlCommentStarts(s, i, n)))
            return 0;
    }
    // The phrases and ONs, a phrase matched with its ON as the rewrite's
    // depth count matches them.
    std::vector<JoinToken> tokens;
    std::vector<uint32_t> open;
    VoScannerW scanner(s, n);
    scanner.setQuoteChars(c.escapeQuoteChars[0], c.escapeQuoteChars[1], c.escapeQuoteChars[2]);
    scanner.addFlags(VO_SCAN_PARENS | VO_SCAN_COMMENT_TOKENS);
    VoTokenW t;
    for (;;) {
        nextJoinToken(scanner, t);
        if (t.type() == VO_TOKEN_END)
            break;
        if (t.type() == VO_TOKEN_UNCLOSED)
            return 0;
        if (int kind = matchJoin(scanner, t); kind != 0) {
            open.push_back(static_cast<uint32_t>(tokens.size()));
            tokens.push_back({t.start(), t.start() + t.length(), kind});
        } else if (tokenIsWord(t, u"ON")) {
            if (!open.empty()) {
                tokens[open.back()].match = static_cast<int32_t>(tokens.size());
                open.pop_back();
            }
            tokens.push_back({t.start(), t.start() + t.length(), 0});
        }
    }
    // The rounds: the first phrase, then the first one before the last ON.
    std::vector<uint32_t> rounds;
    uint32_t limit = static_cast<uint32_t>(tokens.size());
    for (uint32_t i = 0; i < limit; ++i) {
        if (tokens[i].kind == 0)
            continue;
        if (tokens[i].match < 0 || (tokens[i].kind == 3 && (c.flags & BASE_CONN_FULL_OUTER_JOIN) == 0))
            return 0;
        rounds.push_back(i);
        limit = static_cast<uint32_t>(tokens[i].match);
    }
    if (rounds.size() < 2)
        return 0;
    // The conditions (each up to the ON of the round before), rewritten; a
    // token in one that would move the place of the next takes the rounds.
    const uint32_t k = static_cast<uint32_t>(rounds.size());
    std::vector<VoStringW> conditions(k);
    for (uint32_t r = 0; r < k; ++r) {
        const JoinToken& on = tokens[tokens[rounds[r]].match];
        const uint32_t end = r == 0 ? n : tokens[tokens[rounds[r - 1]].match].start;
        if (rewriteCondition(c, s + on.end, end - on.end, tokens[rounds[r]].kind, conditions[r]) != VO_OK)
            return -1;
        VoScannerW cond(conditions[r].text(), conditions[r].length());
        cond.setQuoteChars(c.escapeQuoteChars[0], c.escapeQuoteChars[1], c.escapeQuoteChars[2]);
        cond.addFlags(VO_SCAN_PARENS | VO_SCAN_COMMENT_TOKENS);
        for (nextJoinToken(cond, t); t.type() != VO_TOKEN_END; nextJoinToken(cond, t)) {
            if (movesThePlace(c, t))
                return 0;
        }
    }
    // The old condition after a WHERE becomes a group the later rounds
    // step over: nothing in it may read otherwise inside parentheses.
    const ConditionPlace place = findConditionPlace(c, s + n, editor->length() - n);
    if (!place.scanFree || (place.where && place.firstComment < place.stop))
        return 0;
    // The tables, each phrase a comma; what follows the innermost ON goes.
    uint32_t at = 0;
    for (uint32_t r = 0; r < k; ++r) {
        const JoinToken& phrase = tokens[rounds[r]];
        if (editor->keep(phrase.start - at) != VO_OK || editor->append(u",", 1) != VO_OK)
            return -1;
        editor->advance(phrase.end - phrase.start);
        at = phrase.end;
    }
    const uint32_t innermost = tokens[tokens[rounds[k - 1]].match].start;
    if (editor->keep(innermost - at) != VO_OK)
        return -1;
    editor->advance(n - innermost);
    const uint32_t afterJoin = editor->writeOffset();
    // The conditions, the last round's first, each before those of the
    // rounds before it.
    auto writeConditions = [&]() {
        if (editor->append(conditions[k - 1].text(), conditions[k - 1].length()) != VO_OK)
            return false;
        for (uint32_t r = k - 1; r-- > 0;) {
            if (editor->append(u" AND (", 6) != VO_OK ||
                editor->append(conditions[r].text(), conditions[r].length()) != VO_OK)
                return false;
        }
        return true;
    };
    if (!place.where) {
        if (editor->keep(place.stop) != VO_OK || editor->append(u" WHERE", 6) != VO_OK || !writeConditions() ||
            editor->append(u" ", 1) != VO_OK)
            return -1;
        for (uint32_t r = 1; r < k; ++r) {
            if (editor->append(u")", 1) != VO_OK)
                return -1;
        }
    } else {
        if (editor->keep(place.whereEnd) != VO_OK || !writeConditions() || editor->append(u" AND (", 6) != VO_OK ||
            editor->keep(place.stop - place.whereEnd) != VO_OK)
            return -1;
        for (uint32_t r = 0; r < k; ++r) {
            if (editor->append(u")", 1) != VO_OK)
                return -1;
        }
    }
    // What follows the clause is read again.
    editor->rewind(afterJoin);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Outer joins.


VoStatus BaseConnection::translateOuterJoins(VoReplaceStringW* editor, uint32_t contentLength, int mode)
{
    if ((workarounds & BASE_WA_FIRST_JOIN_ONLY) == 0) {
        if (const int nested = rewriteNestedJoins(*this, editor, contentLength); nested != 0)
            return nested > 0 ? VO_OK : VO_FAIL;
    }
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
        if ((workarounds & BASE_WA_FIRST_JOIN_ONLY) != 0)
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
    if (rewriteCondition(*this, condition.text(), condition.length(), joinKind, rewritten) != VO_OK)
        return VO_FAIL;

    // 5. Where the condition goes.
    ConditionPlace place = findConditionPlace(*this, editor->text(), editor->length());
    const bool where = place.where;
    const uint32_t whereEnd = place.whereEnd;
    const uint32_t stop = place.stop;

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
