// Character primitives: stepping, the ANSI code page, classes, case mapping
// and path splitting.
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Makes a code page the ANSI code page for one test and restores the
// locale's choice afterwards.
struct AnsiScope {
    // A constructor cannot use ASSERT, so the outcome is kept in ok and each test checks it before
    // relying on the code page.
    explicit AnsiScope(uint32_t cp) { ok = voSetAnsiCodePage(cp) == VO_OK; }
    // Runs on an early return from a failed ASSERT as well, so the code page does not leak into
    // the next test.
    ~AnsiScope() { voResetAnsiCodePage(); }
    bool ok;
};

TEST(CharUtf8Lead, LengthsFromTheLeadByte)
{
    struct Case {
        const char* bytes;
        std::size_t len;
    } cases[] = {
        {"A", 1}, {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4},
        {"\xA9x", 1},  // a continuation byte out of place
    };
    // The lead byte alone announces the length. A stray continuation byte counts as 1, so stepping
    // through damaged text still moves forward.
    for (const Case& c : cases)
        EXPECT_EQ(dbcsCharLen(c.bytes, VO_ENC_UTF8), c.len) << c.bytes;
}

TEST(CharUtf8Lead, TruncatedLeadIsClampedToTheEnd)
{
    // 0xE2 announces three bytes but the terminator follows, so the length is cut to the byte
    // present.
    EXPECT_EQ(dbcsCharLen("\xE2", VO_ENC_UTF8), 1u);
    EXPECT_EQ(dbcsCharLen("\xF0\x9F", VO_ENC_UTF8), 2u);
    // All four bytes are there, but the count of 2 is the limit in this form, not a terminator.
    EXPECT_EQ(dbcsCharLenN("\xF0\x9F\x98\x80", 2, VO_ENC_UTF8), 2u);
    const char text[] = "a\xE2";
    const char* p = dbcsNextChar(text + 1, VO_ENC_UTF8);
    EXPECT_EQ(p, text + 2);  // stops on the terminator, not past it
    EXPECT_EQ(dbcsLastChar(text, VO_ENC_UTF8), text + 1);
}

TEST(CharUtf8Lead, PreviousCharacter)
{
    const char a[] = "\xC3\xA9\x61";
    // From the end, one step back passes the single byte 'a'. The next one passes the continuation
    // byte 0xA9 and lands on its lead at the start.
    EXPECT_EQ(dbcsPrevChar(a, a + 3, VO_ENC_UTF8), a + 2);
    EXPECT_EQ(dbcsPrevChar(a, a + 2, VO_ENC_UTF8), a);
    const char b[] = "x\xF0\x9F\x98\x80";
    EXPECT_EQ(dbcsPrevChar(b, b + 5, VO_ENC_UTF8), b + 1);
    // At the start of the text there is nothing before, and the pointer stays where it is.
    EXPECT_EQ(dbcsPrevChar(b, b, VO_ENC_UTF8), b);
    EXPECT_EQ(dbcsPrevIndex(b, 1, VO_ENC_UTF8), 0u);
}

TEST(CharSurrogates, Stepping)
{
    // A surrogate pair for one character, then 'A': three units but two characters.
    const char16_t pairA[] = {0xD83D, 0xDE00, u'A', 0};
    EXPECT_EQ(wcsNextChar(pairA), pairA + 2);
    EXPECT_EQ(wcsNextIndex(pairA, 2), 3u);
    EXPECT_EQ(wcsCharCount(pairA), 2u);
    // Stepping back from 2 crosses both halves of the pair; stopping at 1 would split it.
    EXPECT_EQ(wcsPrevIndex(pairA, 2), 0u);
    EXPECT_EQ(wcsPrevIndex(pairA, 3), 2u);
    EXPECT_EQ(wcsPrevIndexClamped(pairA, 0), 0u);
    EXPECT_EQ(wcsPrevChar(pairA, pairA + 2), pairA);
    EXPECT_EQ(wcsPrevChar(pairA, pairA), pairA);
}

TEST(CharSurrogates, LoneHighSurrogateAtTheEndStaysInside)
{
    const char16_t text[] = {u'a', 0xD83D, 0};
    EXPECT_EQ(wcsNextChar(text + 1), text + 2);  // the terminator, not beyond
    EXPECT_EQ(wcsCharCount(text), 2u);
    // The bounded forms take an end pointer and do not depend on a terminator; the high
    // surrogate's missing partner must not be looked for at the end.
    EXPECT_EQ(wcsNextCharBounded(text + 1, text + 2), text + 2);
    EXPECT_EQ(wcsCharUnits(text + 1, text + 2), 1u);
    const char16_t highThenA[] = {0xD83D, u'A', 0};
    // A high surrogate followed by anything but a low one is a character of one unit, so 'A' is
    // not swallowed.
    EXPECT_EQ(wcsNextChar(highThenA), highThenA + 1);
}

TEST(CharAnsiCodePage, ReadFromTheLocaleVariables)
{
    // A null entry leaves that variable unset. The table covers locales without a charset,
    // charsets after the dot, a modifier after @ that is ignored, and LANG taking effect when
    // LC_ALL is missing.
    struct Case {
        const char* lcAll;
        const char* lang;
        uint32_t cp;
    } cases[] = {
        {"C", nullptr, 65001},
        {"POSIX", nullptr, 65001},
        {"en_US.UTF-8", nullptr, 65001},
        {"ja_JP.SJIS", nullptr, 932},
        {"de_DE.ISO-8859-1@euro", nullptr, 28591},
        {nullptr, "en_US.CP1252", 1252},
    };
    for (const Case& c : cases) {
        // All three are cleared for each case, because the environment of the run or the previous
        // case could otherwise decide the result.
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        unsetenv("LANG");
        if (c.lcAll != nullptr)
            setenv("LC_ALL", c.lcAll, 1);
        if (c.lang != nullptr)
            setenv("LANG", c.lang, 1);
        // Changing the variables has no effect by itself in this test; the reset makes the library
        // read them again.
        ASSERT_EQ(voResetAnsiCodePage(), VO_OK);
        EXPECT_EQ(voAnsiCodePage(), c.cp) << (c.lcAll ? c.lcAll : c.lang);
    }
    // Clears what the last case set and reads again, so that 1252 does not stay on as the code
    // page.
    unsetenv("LC_ALL");
    unsetenv("LANG");
    voResetAnsiCodePage();
}

TEST(CharAnsiCodePage, DoubleByteAndSingleByteTables)
{
    {
        // Each scope sits in its own braces, so the first code page is given up before the second
        // one is set.
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(voAnsiMaxCharSize(), 2u);
        EXPECT_TRUE(voAnsiIsLeadByte(0x81));
        EXPECT_TRUE(voAnsiIsLeadByte(0xE0));
        EXPECT_FALSE(voAnsiIsLeadByte(0x41));
        EXPECT_FALSE(voAnsiIsLeadByte(0xA1));  // half-width katakana
        EXPECT_EQ(dbcsCharLen("\x82\xA0", VO_ENC_ANSI), 2u);
        // A lead byte directly before the terminator counts as 1, as with a cut UTF-8 character.
        EXPECT_EQ(dbcsCharLen("\x82", VO_ENC_ANSI), 1u);
        EXPECT_EQ(voAnsiToUpper('a'), 'A');
        // The literal is split because 'b' is a hex digit and would be read as part of the \xA0
        // escape.
        const char text[] = "a\x82\xA0" "b";
        // The character before 'b' has two bytes, so the step goes from 3 to 1 and not to the
        // trail byte at 2.
        EXPECT_EQ(dbcsPrevChar(text, text + 3, VO_ENC_ANSI), text + 1);
        EXPECT_EQ(dbcsLastChar(text, VO_ENC_ANSI), text + 3);
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(voAnsiMaxCharSize(), 1u);
        EXPECT_FALSE(voAnsiIsLeadByte(0x81));
        EXPECT_EQ(voAnsiToUpper(0xE9), 0xC9);  // e acute
        EXPECT_TRUE(voAnsiIsAlpha(0xE9));
        // The same two bytes that made one character under 932 are two characters here.
        EXPECT_EQ(dbcsCharLen("\x82\xA0", VO_ENC_ANSI), 1u);
    }
}

TEST(CharAnsiCodePage, FullWidthBlankOnlyWhereItsLeadByteIsALeadByte)
{
    // 0x81 0x40 is the full-width blank in code page 932. The 'x' after it gives skipping a place
    // to stop.
    const char blank[] = "\x81\x40x";
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(dbcsIsSpace(blank), 1);
        // Skipping moves over both bytes of the blank and stops on the 'x'.
        EXPECT_EQ(dbcsSkipSpaces(blank, VO_ENC_ANSI), blank + 2);
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(dbcsIsSpace(blank), 0);
    }
    {
        AnsiScope scope(65001);
        ASSERT_TRUE(scope.ok);
        EXPECT_EQ(dbcsIsSpace(blank), 0);
    }
}

TEST(CharClasses, UnicodeClassesByCodePoint)
{
    const char16_t ideographicSpace[] = {0x3000, 0};
    const char16_t deseret[] = {0xD801, 0xDC00, 0};  // U+10400, a letter
    EXPECT_EQ(wcsIsSpace(ideographicSpace), 1);
    // Neither surrogate is a letter alone; the class comes from the code point the two form.
    EXPECT_EQ(wcsIsAlpha(deseret), 1);
    EXPECT_EQ(wcsIsAlnum(u"7"), 1);
    EXPECT_EQ(wcsIsAlnum(u"-"), 0);
    // The bytes of U+3000 with the high one first, whatever the byte order of the machine.
    const unsigned char bigEndianSpace[] = {0x30, 0x00};
    EXPECT_EQ(wcsIsSpaceBE(bigEndianSpace), 1);
    EXPECT_EQ(wcsSkipSpaces(static_cast<const char16_t*>(nullptr)), nullptr);
    const char16_t text[] = {u' ', 0x3000, u'x', 0};
    EXPECT_EQ(wcsSkipSpaces(text), text + 2);
    EXPECT_EQ(dbcsIsAlnum("9", VO_ENC_UTF8), 1);
    EXPECT_EQ(dbcsIsAlpha("\xC3\xA9", VO_ENC_UTF8), 1);  // multi-byte counts as a letter
}

TEST(CharCaseMapping, SimpleMappingPerCodePoint)
{
    // Both halves of a pair must be read to map it, though only the low one changes, 0xDC28 to
    // 0xDC00. Sharp s has no upper-case form of a single code point in the simple mapping and
    // stays, so the text keeps its length.
    char16_t text[] = {u'a', 0xE9, 0xD801, 0xDC28, 0xDF, 0};  // a e-acute U+10428 sharp-s
    wcsToUpper(text);
    const char16_t upper[] = {u'A', 0xC9, 0xD801, 0xDC00, 0xDF, 0};
    EXPECT_EQ(std::u16string(text), std::u16string(upper));
    wcsToLower(text);
    const char16_t lower[] = {u'a', 0xE9, 0xD801, 0xDC28, 0xDF, 0};
    EXPECT_EQ(std::u16string(text), std::u16string(lower));
}

TEST(CharCaseMapping, LoneHighSurrogateIsLeftAlone)
{
    char16_t text[] = {u'x', 0xD801, 0};
    wcsToUpper(text);
    EXPECT_EQ(text[0], u'X');
    EXPECT_EQ(text[1], 0xD801);
    char16_t counted[] = {u'a', 0xD801, 0xDC28};
    // Only 'a' and the high surrogate lie within the count. Reading on to complete the pair would
    // touch a unit outside it.
    wcsToUpperN(counted, 2);  // the count cuts the pair
    EXPECT_EQ(counted[0], u'A');
    EXPECT_EQ(counted[1], 0xD801);
    EXPECT_EQ(counted[2], 0xDC28);
}

TEST(CharSplitPath, DirectoryNameAndExtension)
{
    // The name ends at the first dot and the extension keeps three units of what follows:
    // "a.b.cdef" gives "a" and "b.c". That cut is not reported, since the call still answers
    // VO_OK.
    struct Case {
        const char16_t* path;
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
    } cases[] = {
        {u"/dir/name.txt", u"/dir/", u"name", u"txt"},
        {u"file.sql", u"", u"file", u"sql"},
        {u"a.b.cdef", u"", u"a", u"b.c"},
        {u"/tmp/noext", u"/tmp/", u"noext", u""},
        {u"rel/dir/", u"rel/dir/", u"", u""},
    };
    for (const Case& c : cases) {
        // A copy for each case, since the call shortens the path in place to its directory part.
        std::u16string path(c.path);
        char16_t name[VO_PATH_NAME_SIZE];
        char16_t ext[VO_PATH_EXT_SIZE];
        EXPECT_EQ(bosSplitPathW(path.data(), name, ext, 1), VO_OK);
        // The string object keeps its old size after the cut, so the result is read through
        // c_str() up to the new terminator.
        EXPECT_EQ(std::u16string(path.c_str()), c.dir);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(std::u16string(ext), c.ext);
    }
}

TEST(CharSplitPath, LongBaseNameIsCutAndReported)
{
    VoErrorListScope scope;
    std::u16string path = u"/d/" + std::u16string(200, u'n');
    char16_t name[VO_PATH_NAME_SIZE];
    char16_t ext[VO_PATH_EXT_SIZE];
    // With 0 as the last argument the name is cut from 200 to 128 units without a failure or a
    // message.
    EXPECT_EQ(bosSplitPathW(path.data(), name, ext, 0), VO_OK);
    EXPECT_EQ(wcsLen(name), 128u);
    EXPECT_EQ(scope.list().count(), 0u);

    // The first call left only "/d/" in path, so it is built again. With 1 the same cut gives a
    // failure and one message.
    path = u"/d/" + std::u16string(200, u'n');
    EXPECT_EQ(bosSplitPathW(path.data(), name, ext, 1), VO_FAIL);
    EXPECT_EQ(wcsLen(name), 128u);
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), 1524);
    // The outputs are complete even when the call fails, and the path is still reduced to its
    // directory.
    EXPECT_EQ(std::u16string(path.c_str()), u"/d/");

    // The narrow form follows the same rule: 130 characters become 128, and the extension after
    // the long name is still found.
    std::string narrow = "/d/" + std::string(130, 'm') + ".txt";
    char nname[VO_PATH_NAME_SIZE];
    char next[VO_PATH_EXT_SIZE];
    EXPECT_EQ(bosSplitPath(narrow.data(), nname, next, 1), VO_FAIL);
    EXPECT_EQ(std::string(nname), std::string(128, 'm'));
    EXPECT_EQ(std::string(next), "txt");
    EXPECT_EQ(std::string(narrow.c_str()), "/d/");
}

} // namespace
