// LIKE matching and upper-case keyword lookup.
#include "vo/text/VoLike.h"
#include "vo/text/VoString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs wildcard matching over a table of texts and patterns, and checks the comparison of single
// characters beneath it as well as a key that is compared in upper case. Each table row carries
// its two switches and the wanted result, and one loop passes them to wcsLike with '%', '_' and
// backslash as special characters. The key tests look at the cached field between calls, so the
// order of their checks matters.
struct LikeCase {
    std::u16string text;
    std::u16string pattern;
    // With 1, capital and small letters differ; with 0 they match, also beyond ASCII and in
    // surrogate pairs.
    int exactCase;
    // With 0, blanks at the end of the text are ignored, so "abc  " matches "abc"; with 1 they
    // count.
    int keepBlanks;
    int want;
};

TEST(WcsLike, Cases)
{
    const LikeCase cases[] = {
        {u"abc", u"a%c", 0, 0, 1},
        {u"abc", u"a_c", 0, 0, 1},
        {u"abc", u"ab", 0, 0, 0},
        {u"ABC", u"a%", 0, 0, 1},
        {u"ABC", u"a%", 1, 0, 0},
        {u"a%b", u"a\\%b", 1, 0, 1},
        {u"axb", u"a\\%b", 1, 0, 0},
        {u"a_b", u"a\\_b", 1, 0, 1},
        {u"abc  ", u"abc", 1, 0, 1},
        {u"abc  ", u"abc", 1, 1, 0},
        {u"abc", u"abc  ", 1, 1, 0},
        {u"abc", u"abc\\", 1, 0, 0},     // an escape as the last character
        {u"a", u"a\\", 1, 0, 0},
        {u"", u"%", 1, 0, 1},
        {u"", u"%%", 1, 0, 1},
        {u"", u"_", 1, 0, 0},
        {u"", u"%_", 1, 0, 0},
        {u"", u"", 1, 0, 1},
        {u"x", u"", 1, 0, 0},
        {u"aXbYbZc", u"a%b%c", 1, 0, 1},
        {u"abcbd", u"%bd", 1, 0, 1},
        {u"abcbd", u"%b_", 1, 0, 1},
        {u"abcbe", u"%bd", 1, 0, 0},
        {u"mississippi", u"%iss%ppi", 1, 0, 1},
        {u"mississippi", u"m%_%_ss%", 1, 0, 1},
        {u"ab", u"%__%", 1, 0, 1},
        {u"a", u"%__%", 1, 0, 0},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 0, 0, 1},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", 1, 0, 0},
        {u"\U00010400", u"_", 1, 0, 1},          // a pair is one character
        {u"\U00010400", u"__", 1, 0, 0},
        {u"\U00010400", u"\U00010428", 0, 0, 1},  // Deseret capital and small
        {u"\U00010400x", u"%x", 1, 0, 1},
        {u"sp_tables", u"sp\\_%", 1, 0, 1},
        {u"spXtables", u"sp\\_%", 1, 0, 0},
    };
    for (const LikeCase& c : cases) {
        // Lengths are passed explicitly, so the empty text and empty pattern are ordinary rows.
        // The three special characters are arguments too, not fixed in the function.
        int got = wcsLike(c.text.data(), c.text.size(), c.pattern.data(), c.pattern.size(), u'%', u'_', u'\\',
                          c.exactCase, c.keepBlanks);
        // Units are narrowed to char for the message only; the match itself ran on the full text.
        EXPECT_EQ(got, c.want) << std::string(c.text.begin(), c.text.end()) << " LIKE "
                               << std::string(c.pattern.begin(), c.pattern.end());
    }
}

TEST(WcsLike, NoEscapeCharacterMeansAllLiteral)
{
    std::u16string text = u"a\\b";
    std::u16string pattern = u"a\\b";
    // An escape character of 0 turns escaping off, and the backslash in the pattern matches the
    // one in the text. The next call names it as the escape, and the same pair no longer matches.
    EXPECT_EQ(wcsLike(text.data(), text.size(), pattern.data(), pattern.size(), u'%', u'_', 0, 1, 0), 1);
    EXPECT_EQ(wcsLike(text.data(), text.size(), pattern.data(), pattern.size(), u'%', u'_', u'\\', 1, 0), 0);
}

TEST(WcsLikeCharEqual, PairsAndCase)
{
    const char16_t pair[] = u"\U00010400";
    // U+10400 and U+10401 share the high surrogate 0xD801 and differ only in the low one, so
    // comparing first units alone would call them equal.
    const char16_t other[] = u"\U00010401";
    EXPECT_EQ(wcsLikeCharEqual(pair, pair + 2, pair, pair + 2, 1), 1);
    EXPECT_EQ(wcsLikeCharEqual(pair, pair + 2, other, other + 2, 1), 0);
    const char16_t a[] = u"a";
    const char16_t upperA[] = u"A";
    EXPECT_EQ(wcsLikeCharEqual(a, a + 1, upperA, upperA + 1, 0), 1);
    EXPECT_EQ(wcsLikeCharEqual(a, a + 1, upperA, upperA + 1, 1), 0);
}

TEST(VoStrUpp, ShortKeysAreUpperCasedOnce)
{
    VoSubStringW key(u"Select");
    VoStrUpp up(key);
    // Nothing is converted at construction; the first use fills the cache, as the check after
    // firstChar shows.
    EXPECT_EQ(up.cached, 0u);
    EXPECT_EQ(up.firstChar(), u'S');
    EXPECT_EQ(up.cached, 1u);
    EXPECT_EQ(up.compareTo(u"SELECT", 6), 0);
    // When one side is the start of the other, the shorter one comes first: "SELECT" lies before
    // "SELECTX" and after "SEL".
    EXPECT_EQ(up.compareTo(u"SELECTX", 7), -1);
    EXPECT_EQ(up.compareTo(u"SEL", 3), 1);
    EXPECT_EQ(up.compareTo(u"UPDATE", 6), -1);
    EXPECT_EQ(up.equals(u"SELECT", 6), 1);
    // equals also accepts the key's own spelling, although "Select" is not in upper case.
    EXPECT_EQ(up.equals(u"Select", 6), 1);   // the key itself
    EXPECT_EQ(up.equals(u"SELECTS", 7), 0);
    EXPECT_EQ(up.equals(u"DELETE", 6), 0);
}

TEST(VoStrUpp, EmptyAndLongKeys)
{
    VoSubStringW empty(u"");
    VoStrUpp e(empty);
    // An empty key has no first character and gives 0, and it sorts before any other text.
    EXPECT_EQ(e.firstChar(), 0);
    EXPECT_EQ(e.compareTo(u"A", 1), -1);

    std::u16string longText = u"current_timestamp_with_zone";   // 27 units
    // At 27 units this key is too long for the cache, so each call has to work from the original
    // text and still give upper-case results.
    VoSubStringW key(longText.data(), longText.size());
    VoStrUpp up(key);
    std::u16string upper = u"CURRENT_TIMESTAMP_WITH_ZONE";
    EXPECT_EQ(up.firstChar(), u'C');
    EXPECT_EQ(up.compareTo(upper.data(), upper.size()), 0);
    EXPECT_EQ(up.equals(upper.data(), upper.size()), 1);
    // 'C' against 'D' decides at the first character, though the key is much longer.
    EXPECT_EQ(up.compareTo(u"D", 1), -1);
    EXPECT_EQ(up.cached, 0u);   // never cached
}

} // namespace
