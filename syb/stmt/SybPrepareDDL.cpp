// The BIT/NULL rewrite of table definitions: a column defined without a
// nullability gets " NULL" (a bit column " NOT NULL"), as other servers
// default, for CREATE TABLE and ALTER TABLE ... ADD.
#include "syb/stmt/SybStatement.h"

#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlText.h"
#include "vo/text/VoSqlComment.h"

namespace {

constexpr uint16_t WARN_INDEX = 2;
constexpr uint16_t MSG_NULL_ADDED = 1210;
constexpr uint16_t MSG_BIT_NOT_NULL = 1211;

bool blank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
// Non-ASCII units all count as word characters, so a name in another script stays one token.
bool wordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'#' || c == u'$' || c == u'@' || c >= 0x80;
}

// A cursor over the text that it views without owning. i is the end of the token last read, and
// is() relies on that.
class Walker {
public:
    Walker(const char16_t* text, uint32_t length) : t(text), n(length) {}

    void skipBlanks()
    {
        i = static_cast<uint32_t>(voSqlSkipFiller(t, i, n, blank));
    }
    // One token: a word, a quoted run or one punctuation character.
    // Answers its start; i moves past it.
    uint32_t token()
    {
        skipBlanks();
        uint32_t s = i;
        if (i >= n)
            return s;
        char16_t c = t[i];
        if (c == u'\'' || c == u'"' || c == u'[') {
            char16_t close = c == u'[' ? u']' : c;
            // A delimiter or comma inside quotes or brackets can't end a definition, since the run
            // is one token. An unterminated run ends at n.
            for (++i; i < n && t[i] != close; ++i) {
            }
            if (i < n)
                ++i;
        } else if (wordChar(c)) {
            // The dot keeps a qualified name such as dbo.t1 in one token, so one read passes the
            // table name.
            while (i < n && (wordChar(t[i]) || t[i] == u'.'))
                ++i;
        } else {
            ++i;
        }
        return s;
    }
    // Compares the token from s up to i with word, which must be given in upper case. Call it
    // before the next token() or peek(), since both move i. At the end of the text s equals i and
    // the answer is false.
    bool is(uint32_t s, const char16_t* word) const
    {
        uint32_t k = 0;
        for (; word[k] != 0; ++k) {
            if (s + k >= i)
                return false;
            char16_t a = t[s + k];
            if (a >= u'a' && a <= u'z')
                a = static_cast<char16_t>(a - u'a' + u'A');
            if (a != word[k])
                return false;
        }
        return s + k == i;
    }
    // Skips a parenthesised group that starts at i ("(" not read yet).
    void skipGroup()
    {
        // Parentheses inside quoted runs or comments don't count, as token() passes them whole. An
        // unclosed group ends at the end of the text.
        int depth = 0;
        do {
            uint32_t s = token();
            if (s >= n)
                return;
            if (t[s] == u'(')
                ++depth;
            else if (t[s] == u')')
                --depth;
        } while (depth > 0);
    }
    // Moves i past blanks and comments but leaves the character unread; 0 means the end of the
    // text.
    char16_t peek()
    {
        skipBlanks();
        return i < n ? t[i] : 0;
    }

    const char16_t* t;
    uint32_t n;
    uint32_t i = 0;
};

// One change, held as an offset into the text as scanned. The text stays unaltered until the scan
// is over, so offsets remain valid.
struct Edit {
    uint32_t at;
    bool replaceParen;      // the character at `at` becomes a blank
    const char16_t* insert; // or text inserted before `at`
};

} // namespace

VoStatus sybRewriteBitNullDDL(BaseSqlStringW& text)
{
    Walker w(text.text(), text.length());
    Edit* list = nullptr;
    uint32_t count = 0, capacity = 0;
    // Grows the list to 8, 16, 32 entries and so on. A false answer ends the loops through ok, and
    // the list is freed after them.
    auto add = [&](Edit e) {
        if (count == capacity) {
            uint32_t grown = capacity == 0 ? 8 : capacity * 2;
            if (ramRealloc(&list, sizeof(Edit) * grown) != VO_OK)
                return false;
            capacity = grown;
        }
        list[count++] = e;
        return true;
    };
    bool addedNull = false, explicitNull = false, addedNotNull = false;
    bool ok = true;
    while (ok && w.i < w.n) {
        uint32_t s = w.token();
        if (s >= w.n)
            break;
        bool create = w.is(s, u"CREATE"), alter = w.is(s, u"ALTER");
        if (!create && !alter)
            continue;
        uint32_t k = w.token();
        if (!w.is(k, u"TABLE"))
            continue;
        w.token(); // the table name
        bool parenthesised = true;
        uint32_t openAt = 0;
        if (create) {
            if (w.peek() != u'(')
                continue;
            openAt = w.token();
        } else {
            uint32_t a = w.token();
            if (!w.is(a, u"ADD"))
                continue;
            if (w.peek() == u'(') {
                openAt = w.token();
                // The parentheses of an ADD list become blanks: "ADD (b bit)" leaves as "ADD  b
                // bit NOT NULL ".
                ok = add({openAt, true, nullptr});
            } else {
                parenthesised = false;
            }
        }
        // The column definitions, up to the list's closing parenthesis (or
        // the end of the text for an ALTER without one).
        bool listEnded = false;
        while (ok && !listEnded && w.i < w.n) {
            uint32_t first = w.token();
            if (first >= w.n)
                break;
            if (w.t[first] == u')') {
                if (!create)
                    ok = add({first, true, nullptr});
                break;
            }
            // A table constraint has no type to read, so it gets no nullability and is just passed
            // over.
            bool constraint = w.is(first, u"UNIQUE") || w.is(first, u"PRIMARY") || w.is(first, u"FOREIGN") ||
                              w.is(first, u"CHECK") || w.is(first, u"CONSTRAINT");
            bool sawNull = false;
            bool isBit = false;
            bool bare = false;
            uint32_t typeEnd = 0;
            if (!constraint) {
                uint32_t type = w.token();
                isBit = w.is(type, u"BIT");
                // The size in decimal(10,2) is skipped as a group; otherwise its comma would look
                // like the end of the definition.
                if (w.peek() == u'(')
                    w.skipGroup();
                // With no size group, peek() has already moved i past blanks and comments, so the
                // insertion lands right before the comma or parenthesis and not inside a trailing
                // "--" comment.
                typeEnd = w.i;
                char16_t next = w.peek();
                // Anything else after the type, such as DEFAULT, IDENTITY or NOT NULL, leaves the
                // column as written.
                bare = next == u',' || next == u')' || next == 0;
                // Added before the edits of what follows, to keep text order.
                if (bare) {
                    ok = add({typeEnd, false, isBit ? u" NOT NULL" : u" NULL"});
                    if (isBit)
                        addedNotNull = true;
                    else
                        addedNull = true;
                }
            }
            // To the definition's end.
            for (;;) {
                char16_t next = w.peek();
                if (next == 0) {
                    listEnded = true;
                    break;
                }
                if (next == u',') {
                    w.token();
                    break;
                }
                if (next == u')') {
                    if (parenthesised) {
                        uint32_t close = w.token();
                        if (!create)
                            ok = add({close, true, nullptr});
                        listEnded = true;
                    } else {
                        // This parenthesis belongs to no list opened here; it stays unread and the
                        // outer scan goes on from it.
                        listEnded = true;
                    }
                    break;
                }
                // Commas within CHECK (a IN (1, 2)) must not end the definition.
                if (next == u'(') {
                    w.skipGroup();
                    continue;
                }
                uint32_t word = w.token();
                // The NULL of NOT NULL matches here too.
                if (w.is(word, u"NULL"))
                    sawNull = true;
            }
            if (constraint)
                continue;
            if (sawNull)
                explicitNull = true;
        }
    }
    if (!ok) {
        ramFree(list);
        return VO_FAIL;
    }
    if (count == 0) {
        ramFree(list);
        return VO_OK;
    }
    // The edits are in text order: build the rewritten text once.
    VoStringW out;
    // The longest insertion, " NOT NULL", has 9 characters and a replaced parenthesis keeps the
    // length, so this covers the whole result.
    if (out.ensureCapacity(text.length() + count * 9 + 1) != VO_OK) {
        ramFree(list);
        return VO_FAIL;
    }
    uint32_t from = 0;
    for (uint32_t e = 0; e < count; ++e) {
        const Edit& d = list[e];
        // Two edits may share an offset. In "ADD (b bit)" the insertion and the blank both fall on
        // the closing parenthesis: the insertion leaves from there, then the blank steps past it.
        uint32_t at = d.at < from ? from : d.at;
        out.append(text.text() + from, at - from);
        if (d.replaceParen) {
            out.append(u' ');
            from = at + 1;
        } else {
            out.append(d.insert, std::char_traits<char16_t>::length(d.insert));
            from = at;
        }
    }
    out.append(text.text() + from, text.length() - from);
    ramFree(list);
    VoSubStringW whole(text.text(), text.length());
    if (text.replaceRange(whole, out.text(), out.length()) != VO_OK)
        return VO_FAIL;
    // The insertions shift the parameter markers, so they are found anew; driverPrepareW counts
    // them after this call.
    text.clearMarkers();
    if (text.scanClauses(BASE_SCAN_MARKERS, nullptr) != VO_OK)
        return VO_FAIL;
    // Posted when NULL was added to one column while another definition spelled out a NULL itself;
    // a text with just additions gets no such warning.
    if (addedNull && explicitNull)
        basePostWarning(WARN_INDEX, MSG_NULL_ADDED);
    if (addedNotNull)
        basePostWarning(WARN_INDEX, MSG_BIT_NOT_NULL);
    return VO_OK;
}
