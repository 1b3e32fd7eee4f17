// String functions: copies, compares, searches, quoting and trims.
#include "vo/text/VoStr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises the free string functions on zero-terminated and counted text, both wide and narrow,
// by comparing results and returned pointers with hand-worked values. Many cases turn on
// characters that take more than one unit: surrogate pairs in wide text, double-byte and UTF-8
// characters in narrow text. Narrow results under VO_ENC_ANSI depend on a process-level code page,
// so those tests hold an AnsiScope in a block. Its constructor sets the page and records success
// in ok, which the test must assert before relying on the page, and its destructor resets the page
// even when an assertion leaves the test early.
struct AnsiScope {
    explicit AnsiScope(uint32_t cp) { ok = voSetAnsiCodePage(cp) == VO_OK; }
    ~AnsiScope() { voResetAnsiCodePage(); }
    bool ok;
};

// Two units for one character; their values lie below 0xFFFD although the code point lies above
// it, which the ordering test depends on.
const char16_t kPair[] = {0xD83D, 0xDE00, 0};  // U+1F600

// The size counts the terminator. With size 3 there is room for two units, A and the high half;
// keeping that half alone would leave a broken character, so the copy stops after A and returns 1.
// Size 4 has room for the whole pair and gives 3.
TEST(StrCopies, BoundedCopyDropsACutPair)
{
    const char16_t text[] = {u'A', 0xD83D, 0xDE00, u'B', 0};
    char16_t out[8];
    struct Case {
        std::size_t size;
        std::size_t expect;
    } cases[] = {{3, 1}, {4, 3}, {5, 4}, {9, 4}, {1, 0}};
    for (const Case& c : cases) {
        // Filling the buffer with nonzero bytes proves that the copy writes the terminator itself.
        std::memset(out, 0x7F, sizeof out);
        char16_t* end = wcsCopyBounded(out, c.size, text);
        EXPECT_EQ(static_cast<std::size_t>(end - out), c.expect) << c.size;
        EXPECT_EQ(*end, 0);
        EXPECT_EQ(std::u16string(out), std::u16string(text, c.expect));
    }
    out[0] = u'z';
    EXPECT_EQ(wcsCopyBounded(out, 0, text), out);
    EXPECT_EQ(out[0], u'z');  // size 0 writes nothing
}

// The limit here is in bytes, terminator included. Four bytes leave three for text: a, b and the
// lead byte 0x82 would fit, but its trail byte would not, so only "ab" remains. In UTF-8 the
// second two-byte character is dropped for the same reason.
TEST(StrCopies, NarrowBoundedCopyKeepsCharactersWhole)
{
    AnsiScope scope(932);
    ASSERT_TRUE(scope.ok);
    char out[4];
    strCopyBounded(out, sizeof out, "ab\x82\xA0");
    EXPECT_STREQ(out, "ab");
    strCopyBounded(out, sizeof out, "\xC3\xA9\xC3\xA9", VO_ENC_UTF8);
    EXPECT_STREQ(out, "\xC3\xA9");
    char small[3];
    wcsToStrCopyN(small, sizeof small, u"xyz", 3);
    EXPECT_STREQ(small, "xy");
}

TEST(StrCopies, QuoteAndUnquote)
{
    char16_t out[32];
    // Inner quotes are doubled and the return value points at the terminator: two outer quotes
    // plus five units make 7.
    char16_t* end = wcsQuoteCopyN(out, u"It's", 4, u'\'');
    EXPECT_EQ(std::u16string(out), u"'It''s'");
    EXPECT_EQ(end, out + 7);
    // A high half at the very end has no partner, so it is left out between the quotes.
    const char16_t lastHigh[] = {u'a', 0xD83D};
    wcsQuoteCopyN(out, lastHigh, 2, u'"');
    EXPECT_EQ(std::u16string(out), u"\"a\"");

    // The result is the new length. Text without an opening quote, or with an opening but no
    // closing one, stays as it was.
    struct Case {
        const char16_t* text;
        std::size_t result;
        const char16_t* after;
    } cases[] = {
        {u"'a''b'", 3, u"a'b"},
        {u"''", 0, u""},
        {u"abc", 3, u"abc"},
        {u"'x", 2, u"'x"},
    };
    for (const Case& c : cases) {
        std::u16string t(c.text);
        EXPECT_EQ(wcsUnquoteInPlace(t.data(), t.size(), u'\''), c.result) << std::string(t.begin(), t.end());
        EXPECT_EQ(std::u16string(t.c_str()), c.after);
    }
}

// wcsCompareN and wcsCompareNZ order by code point, while wcsCompare orders by unit value. U+FFFD
// is below U+1F600, yet its unit 0xFFFD is above 0xD83D, so the two families give opposite signs.
// They can't be exchanged where a sort order must stay stable.
TEST(StrCompares, CodePointOrderPutsSupplementaryLast)
{
    const char16_t fffd[] = {0xFFFD};
    EXPECT_EQ(wcsCompareN(fffd, 1, kPair, 2), -1);
    EXPECT_EQ(wcsCompareN(kPair, 2, fffd, 1), 1);
    EXPECT_EQ(wcsCompareNZ(fffd, 1, kPair), -1);
    const char16_t fffdZ[] = {0xFFFD, 0};
    EXPECT_EQ(wcsCompare(fffdZ, kPair), 1);  // plain unit order says the opposite
    EXPECT_EQ(wcsCompareN(u"ab", 2, u"abc", 3), -1);
    EXPECT_EQ(wcsCompareN(u"abc", 3, u"abc", 3), 0);
    const char16_t cutPair[] = {0xD83D};
    EXPECT_EQ(wcsCompareN(cutPair, 1, kPair, 2), -1);
}

// Upper-casing maps one character to one character, so the lengths never change. Sharp s therefore
// stays itself and, at index 4, compares greater than the S of STRASSE.
TEST(StrCompares, CaseBlindBySimpleUpperCasing)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expect;
    } cases[] = {
        {u"abc", u"ABCD", -1},
        {u"abc", u"ABC", 0},
        {u"abd", u"ABC", 1},
        {u"\u0131", u"i", 0},          // dotless i upper-cases to I
        {u"stra\u00DFe", u"STRASSE", 1}, // sharp s has no one-to-one upper case
        {u"\U00010428", u"\U00010400", 0},
        {u"\u01C6", u"\u01C4", 0},
    };
    for (const Case& c : cases) {
        std::u16string a(c.a), b(c.b);
        EXPECT_EQ(wcsCompareNoCaseN(a.data(), a.size(), b.data(), b.size()), c.expect)
            << std::string(a.begin(), a.end());
        // The terminated, counted and equality forms must agree on every row, the last reporting 1
        // just when the comparison gives 0.
        EXPECT_EQ(wcsCompareNoCase(a.c_str(), b.c_str()), c.expect);
        EXPECT_EQ(wcsEqualNoCaseN(a.data(), a.size(), b.data(), b.size()), c.expect == 0 ? 1 : 0);
    }
    EXPECT_EQ(wcsEqualNoCaseNZ(u"ABCx", 3, u"abc"), 1);
    EXPECT_EQ(wcsEqualNZ(u"abcx", 3, u"abc"), 1);
    // In the NZ forms only the first text has a count; the second must end where the first does,
    // so a longer one is unequal.
    EXPECT_EQ(wcsEqualNZ(u"abc", 3, u"abcd"), 0);
    EXPECT_EQ(wcsEqualPrefixN(u"abc", u"abd", 2), 1);
}

TEST(StrCompares, NarrowCaseBlindKeepsDoubleByteCharactersExact)
{
    // 0x82 0x61 is one character in the Japanese code page; its trail byte
    // must not be upper-cased as if it were the letter a.
    const char a[] = "x\x82\x61";
    // Differs from the first text in the case of x and in the last byte, 0x41 against 0x61.
    const char b[] = "X\x82\x41";
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(strEqualNoCaseN(a, 3, b, 3), 0);
        EXPECT_EQ(strEqualNoCaseN(a, 3, "X\x82\x61", 3), 1);
        EXPECT_NE(strCompareNoCase(a, b), 0);
    }
    {
        // In this code page each byte is a character, so 0x61 and 0x41 are the letters a and A and
        // the same texts now match.
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(strEqualNoCaseN(a, 3, b, 3), 1);
        EXPECT_EQ(strCompareNoCaseN("ab", 2, "ABC", 3), -1);
        EXPECT_EQ(strCompareN("ab", 2, "abc", 3), -1);
        EXPECT_EQ(strCompareN("\xE9", 1, "a", 1), 1);  // unsigned bytes
    }
}

// A half of a pair is no match when it stands inside a whole pair. The same goes for a search text
// that ends in a high half or starts with a low half, since a hit would split the character. An
// empty search text finds nothing.
TEST(StrSearches, PairsAreNeverMatchedHalfway)
{
    const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    EXPECT_EQ(wcsFindChar(text, char16_t{0xDE00}), nullptr);
    EXPECT_EQ(wcsFindChar(text, char16_t{0xD83D}), nullptr);
    EXPECT_EQ(wcsFindChar(text, u'b'), text + 3);
    EXPECT_EQ(wcsFindCharN(text, 4, char16_t{0xDE00}), nullptr);
    EXPECT_EQ(wcsFindLastCharN(text, 4, char16_t{0xDE00}), nullptr);
    EXPECT_EQ(wcsFindLastCharN(u"abab", 4, u'a') - u"abab", 2);
    const char16_t high[] = {u'a', 0xD83D};
    EXPECT_EQ(wcsFindStrN(text, 4, high, 2), nullptr);
    const char16_t low[] = {0xDE00, u'b'};
    EXPECT_EQ(wcsFindStrN(text, 4, low, 2), nullptr);
    EXPECT_EQ(wcsFindStrN(text, 4, kPair, 2), text + 1);
    EXPECT_EQ(wcsFindStr(u"hello", u"", 0), nullptr);
    EXPECT_EQ(wcsFindStrN(u"ab", 2, u"abc", 3), nullptr);
}

TEST(StrSearches, CaseBlind)
{
    const char16_t* text = u"Select \u0131d FROM";
    EXPECT_EQ(wcsFindStrNoCase(text, u"from", 4), text + 10);
    EXPECT_EQ(wcsFindStrNoCaseN(text, 7, u"ECT", 3), text + 3);
    // Only "Selec" is in range, so the match at offset 3 would run past the counted end.
    EXPECT_EQ(wcsFindStrNoCaseN(text, 5, u"ECT", 3), nullptr);
    EXPECT_EQ(wcsFindCharNoCase(text, U'I'), text + 7);  // dotless i
    const char16_t deseret[] = u"a\U00010428";
    EXPECT_EQ(wcsFindCharNoCaseN(deseret, 3, U'\U00010400'), deseret + 1);
}

// Read as double-byte text, the bytes are one character, a, and a backslash at offset 3. A
// bytewise scan would stop at offset 1, which is the right answer only under the single-byte page.
TEST(StrSearches, NarrowStepsByCharacter)
{
    const char text[] = "\x82\x5C" "a\\";  // the trail byte 0x5C is not a backslash
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(strFindChar(text, '\\', VO_ENC_ANSI), text + 3);
        EXPECT_EQ(strFindLastChar(text, '\\', VO_ENC_ANSI), text + 3);
        EXPECT_EQ(strFindStr(text, "\\", VO_ENC_ANSI), text + 3);
        EXPECT_EQ(strFindStrN(text, 4, "\x5C" "a", 2, VO_ENC_ANSI), nullptr);
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(strFindChar(text, '\\', VO_ENC_ANSI), text + 1);
        EXPECT_EQ(strFindStrN(text, 4, "\x5C" "a", 2, VO_ENC_ANSI), text + 1);
    }
}

TEST(StrTrims, TrailingWhiteSpace)
{
    const char16_t text[] = {u'x', u' ', u' ', 0x3000};
    EXPECT_EQ(wcsTrimTrailing(text, 4), 1u);
    // The count passed below is in two-byte units, not bytes; the last unit, 0x3000, is the
    // ideographic space.
    const unsigned char be[] = {0, 'x', 0, ' ', 0x30, 0x00};
    EXPECT_EQ(wcsTrimTrailingBE(be, 3), 1u);
    std::u16string z = u"ab \t";
    EXPECT_EQ(wcsTrimTrailingInPlace(z.data()), 2u);
    EXPECT_EQ(std::u16string(z.c_str()), u"ab");
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        // The bytes 0x81 0x40 form the ideographic space in this page, so both go. Under 1252
        // further down, 0x40 is an at sign and nothing is trimmed.
        EXPECT_EQ(strTrimTrailing("a\x81\x40", 3, VO_ENC_ANSI), 1u);
        EXPECT_EQ(strTrimTrailing("a\x82\x20 ", 4, VO_ENC_ANSI), 3u);  // 0x20 is a trail byte here
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(strTrimTrailing("a\x81\x40", 3, VO_ENC_ANSI), 3u);
        char t[] = "ab  ";
        EXPECT_EQ(strTrimTrailingInPlace(t, VO_ENC_ANSI), 2u);
        EXPECT_STREQ(t, "ab");
    }
}

TEST(StrMemory, BlocksAndLatin1Copies)
{
    // Both blocks hold different patterns, so a swap that misses a stretch shows up in the
    // comparison with the saved copies.
    std::vector<unsigned char> a(1300), b(1300);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<unsigned char>(i);
        b[i] = static_cast<unsigned char>(255 - i % 256);
    }
    auto a0 = a, b0 = b;
    memSwap(a.data(), b.data(), a.size());
    EXPECT_EQ(a, b0);
    EXPECT_EQ(b, a0);
    char overlap[] = "abcdef";
    // Source and destination overlap with the destination higher, so copying must run from the
    // end. Copying forward would reread changed bytes and give "ababab".
    memCopyBackward(overlap + 2, overlap, 4);
    EXPECT_STREQ(overlap, "ababcd");
    EXPECT_EQ(memCompare("\x01", "\xFF", 1), -1);
    EXPECT_EQ(memEqual("abc", "abd", 2), 1);
    char16_t wide[8] = {u'x', 0};
    // Each byte becomes the unit of the same value, so 0xE9 turns into U+00E9.
    wcsAppendStr(wide, "\xE9y");
    EXPECT_EQ(std::u16string(wide), u"x\u00E9y");
    const unsigned char be[] = {0x00, 0x41, 0x30, 0x42};
    // The count is in units. The third unit still holds y from the append, so the check also
    // proves that a terminator is written.
    wcsFromBigEndianN(wide, be, 2);
    EXPECT_EQ(std::u16string(wide), u"A\u3042");
}

} // namespace
