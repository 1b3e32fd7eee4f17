// Comments in SQL text, as the server reads them: the one rule that every
// reader of statement text follows (the scanner, the marker count, the
// escape translation and the small readers that look for a name or a
// keyword).
//
// "--" runs to the end of its line; the line feed is not part of it. "/*"
// runs to the "*/" that closes it, and block comments nest: a "/*" inside
// one opens a level of its own that needs its own "*/", as the server's
// reader counts them. Inside a comment nothing else counts: a quote quotes
// nothing, a "?" is no marker, a brace opens no escape. A comment that the
// text does not close runs to its end (the server refuses such a text; the
// readers here only must not look into it).
#pragma once

#include <cstddef>

// Whether a comment starts at s[i] (i < n).
template <typename Ch>
constexpr bool voSqlCommentStarts(const Ch* s, std::size_t i, std::size_t n)
{
    return i + 1 < n && ((s[i] == Ch('-') && s[i + 1] == Ch('-')) || (s[i] == Ch('/') && s[i + 1] == Ch('*')));
}

// One past the comment that starts at s[i]; i when none starts there.
template <typename Ch>
constexpr std::size_t voSqlCommentEnd(const Ch* s, std::size_t i, std::size_t n)
{
    if (!voSqlCommentStarts(s, i, n))
        return i;
    std::size_t k = i + 2;
    if (s[i] == Ch('-')) {
        while (k < n && s[k] != Ch('\n'))
            ++k;
        return k;
    }
    std::size_t depth = 1;
    while (k < n) {
        if (k + 1 < n && s[k] == Ch('*') && s[k + 1] == Ch('/')) {
            k += 2;
            if (--depth == 0)
                return k;
        } else if (k + 1 < n && s[k] == Ch('/') && s[k + 1] == Ch('*')) {
            k += 2;
            ++depth;
        } else {
            ++k;
        }
    }
    return n;
}

// From s[i]: past every blank (a unit the predicate takes) and comment.
template <typename Ch, typename Blank>
constexpr std::size_t voSqlSkipFiller(const Ch* s, std::size_t i, std::size_t n, Blank blank)
{
    for (;;) {
        while (i < n && blank(s[i]))
            ++i;
        const std::size_t e = voSqlCommentEnd(s, i, n);
        if (e == i)
            return i;
        i = e;
    }
}
