// Views and owned strings: growth, conversions in and out, replace, quoting,
// comparison slot, comment removal and tabs.
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>

namespace {

// Exercises the owned strings and views, wide and narrow: how buffers grow, how text is converted,
// and how it is edited, quoted, compared and searched. The fixture's error scope collects posted
// messages, so a test can check both the returned status and what was reported, or that nothing
// was. Several tests pass an edit a source that lies in the string's own buffer, which must work
// even if the buffer moves or its contents shift. Tests that depend on the ANSI code page hold an
// AnsiScope, whose destructor resets the page on every way out.
struct AnsiScope {
    explicit AnsiScope(uint32_t cp) { ok = voSetAnsiCodePage(cp) == VO_OK; }
    ~AnsiScope() { voResetAnsiCodePage(); }
    bool ok;
};

// Used as the allocation fail hook; returning true for any size makes the allocation fail.
bool failAll(std::size_t) { return true; }

// Builds from the counted length, so embedded zeros are kept and the terminator is not relied on.
// An empty string may have no buffer, and a null pointer must not reach the std constructor.
std::u16string text(VoStringW& s)
{
    return std::u16string(s.text() == nullptr ? u"" : s.text(), s.length());
}

std::string text(VoString& s)
{
    return std::string(s.text() == nullptr ? "" : s.text(), s.length());
}

class VoStringTest : public ::testing::Test {
protected:
    // Being a fixture member, it starts fresh for each test and takes the messages posted during
    // it.
    VoErrorListScope scope;
    VoErrorList& list() { return scope.list(); }
    // Gives 0 unless exactly one message is pending, so one comparison checks the number and that
    // nothing else was posted.
    uint16_t onlyMessage()
    {
        return list().count() == 1 ? list().element(0)->messageNumber() : 0;
    }
};

// Capacity counts the terminator. The first append finds length 3 and capacity 4 full and grows to
// 3 + 2 = 5; the next needs 4 + 3 + 1 = 8. Exact values are checked, so a change of growth policy
// shows up here.
TEST_F(VoStringTest, GrowthRules)
{
    VoStringW s;
    EXPECT_EQ(s.capacity(), 0u);
    ASSERT_EQ(s.assign(u"abc"), VO_OK);
    EXPECT_EQ(s.capacity(), 4u);
    ASSERT_EQ(s.append(u'd'), VO_OK);  // full: grows to length + 2
    EXPECT_EQ(s.capacity(), 5u);
    ASSERT_EQ(s.append(u"efg", 3), VO_OK);  // short: exactly length + n + 1
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(text(s), u"abcdefg");
    // Reserving drops the current text: the length is 0 afterwards, and the capacity is the
    // requested 10 plus the terminator.
    ASSERT_EQ(s.reserve(10), VO_OK);
    EXPECT_EQ(s.capacity(), 11u);
    EXPECT_EQ(s.length(), 0u);
    ASSERT_EQ(s.appendAscii("hi", 2), VO_OK);
    EXPECT_EQ(s.capacity(), 11u);  // room enough: no growth
    ASSERT_EQ(s.fitCapacity(), VO_OK);
    EXPECT_EQ(s.capacity(), 3u);
    EXPECT_EQ(std::u16string(s.terminated()), u"hi");

    VoString n;
    ASSERT_EQ(n.assign("x", VO_ENC_UTF8), VO_OK);
    EXPECT_EQ(n.codePage(), VO_ENC_UTF8);
    ASSERT_EQ(n.appendNumber(4294967295u), VO_OK);
    // One byte of text, 16 for the number and the terminator make 18, though the number has only
    // ten digits.
    EXPECT_EQ(n.capacity(), 18u);  // room for 16 bytes made first
    ASSERT_EQ(n.appendBlank(), VO_OK);
    ASSERT_EQ(n.append("z"), VO_OK);
    EXPECT_EQ(text(n), "x4294967295 z");
    EXPECT_EQ(n.assignedLength(), 1u);  // appends leave it alone
    EXPECT_EQ(list().count(), 0u);
}

// The source pointer goes stale when the buffer is reallocated, so the append has to take care of
// a source inside its own text.
TEST_F(VoStringTest, AppendFromItsOwnBuffer)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"abcdef"), VO_OK);
    ASSERT_EQ(s.append(s.text() + 1, 4), VO_OK);  // the buffer moves while growing
    EXPECT_EQ(text(s), u"abcdefbcde");
}

// A borrowed buffer can be filled but not replaced. Three units and the terminator fill the four
// places; adding two more would need 6, so the append fails with a message and leaves text,
// capacity and buffer pointer as they were.
TEST_F(VoStringTest, BufferNotOwnedRefusesToGrow)
{
    char16_t storage[4] = {u'a', u'b', 0, 0};
    VoStringW s;
    s.borrowBuffer(storage, 4, 2);
    ASSERT_EQ(s.append(u'c'), VO_OK);  // fits
    EXPECT_EQ(s.setCapacity(10), VO_FAIL);
    EXPECT_EQ(onlyMessage(), 2716);
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(text(s), u"abc");
    EXPECT_EQ(s.append(u"de", 2), VO_FAIL);
    EXPECT_EQ(text(s), u"abc");
    EXPECT_EQ(s.buffer(), storage);

    char bytes[3] = {'x', 0, 0};
    VoString n;
    n.borrowBuffer(bytes, 3, VO_ENC_ANSI, 1);
    // Messages from the wide string are still pending and would make onlyMessage return 0.
    list().clear();
    EXPECT_EQ(n.append("yz"), VO_FAIL);
    EXPECT_EQ(onlyMessage(), 2716);
    EXPECT_EQ(text(n), "x");
}

TEST_F(VoStringTest, AssignNarrowUtf8)
{
    VoStringW s;
    ASSERT_EQ(s.assignNarrow("\xC3\xA9", 2, VO_ENC_UTF8), VO_OK);
    EXPECT_EQ(s.length(), 1u);
    EXPECT_EQ(s.text()[0], 0xE9);
    // The first text holds a byte that can't occur in UTF-8, the second ends inside a three-byte
    // character.
    for (const char* bad : {"\xFF", "ab\xE2\x82"}) {
        list().clear();
        // Old text is put in first, so that length 0 afterwards proves that a failed conversion
        // empties the string.
        ASSERT_EQ(s.assign(u"old"), VO_OK);
        EXPECT_EQ(s.assignNarrow(bad, std::char_traits<char>::length(bad), VO_ENC_UTF8), VO_FAIL);
        EXPECT_EQ(s.length(), 0u);
        ASSERT_EQ(list().count(), 1u);
        VoError* e = list().element(0);
        EXPECT_EQ(e->messageNumber(), 2737);
        EXPECT_EQ(e->sqlStateId(), 4);
        EXPECT_EQ(std::u16string(e->sqlStateText()), u"01004");
    }
}

// A lead byte without its trail byte at the end is dropped and the call still succeeds without a
// message, unlike the incomplete UTF-8 text, which fails.
TEST_F(VoStringTest, AssignNarrowAnsiDropsACutCharacter)
{
    VoStringW s;
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        ASSERT_EQ(s.assignNarrow("AB\x82", 3, VO_ENC_ANSI), VO_OK);
        EXPECT_EQ(text(s), u"AB");
        ASSERT_EQ(s.assignNarrow("a\x82\xA0", 3, VO_ENC_ANSI), VO_OK);
        EXPECT_EQ(text(s), u"a\u3042");
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        ASSERT_EQ(s.assignNarrow("\xE9\x80", 2, VO_ENC_ANSI), VO_OK);
        EXPECT_EQ(text(s), u"\u00E9\u20AC");
    }
    // For UTF-16 input the length counts units, not bytes: 4 covers all of "wide".
    ASSERT_EQ(s.assignNarrow(reinterpret_cast<const char*>(u"wide"), 4, VO_ENC_UTF16), VO_OK);
    EXPECT_EQ(text(s), u"wide");
    EXPECT_EQ(list().count(), 0u);
}

TEST_F(VoStringTest, AssignCodePage)
{
    VoStringW s;
    ASSERT_EQ(s.assignCodePage("\x82\xA0", 2, 17), VO_OK);  // Shift_JIS
    EXPECT_EQ(text(s), u"\u3042");
    // Here the length is in bytes, so 4 bytes give two units.
    ASSERT_EQ(s.assignCodePage("a\0b\0", 4, 1014), VO_OK);  // UTF-16LE
    EXPECT_EQ(text(s), u"ab");
    EXPECT_EQ(s.assignCodePage("x", 1, 1999999), VO_FAIL);
    EXPECT_EQ(onlyMessage(), 2739);
    EXPECT_EQ(s.length(), 0u);

    UErrorCode err = U_ZERO_ERROR;
    UConverter* latin1 = ucnv_open("ISO-8859-1", &err);
    ASSERT_TRUE(U_SUCCESS(err));
    // The caller opened the converter and still closes it after the call.
    ASSERT_EQ(s.assignConverted("caf\xE9", 4, latin1), VO_OK);
    EXPECT_EQ(text(s), u"caf\u00E9");
    EXPECT_EQ(s.text()[4], 0);
    ucnv_close(latin1);
}

TEST_F(VoStringTest, ToNarrowSubstitutesAndNeverCutsToTheLowByte)
{
    VoStringW s;
    // A surrogate without a partner has no UTF-8 form, so it becomes U+FFFD, the bytes EF BF BD.
    const char16_t loneSurrogate[] = {u'a', 0xD800, u'b'};
    ASSERT_EQ(s.assign(loneSurrogate, 3), VO_OK);
    EXPECT_STREQ(s.toNarrow(VO_ENC_UTF8), "a\xEF\xBF\xBD" "b");
    ASSERT_EQ(s.assign(u"\u00E9\U0001F600"), VO_OK);
    EXPECT_STREQ(s.toNarrow(VO_ENC_UTF8), "\xC3\xA9\xF0\x9F\x98\x80");
    {
        AnsiScope scope(932);
        ASSERT_TRUE(scope.ok);
        ASSERT_EQ(s.assign(u"\u3042\u3044x"), VO_OK);
        EXPECT_STREQ(s.toNarrow(VO_ENC_ANSI), "\x82\xA0\x82\xA2x");
    }
    {
        AnsiScope scope(1252);
        ASSERT_TRUE(scope.ok);
        ASSERT_EQ(s.assign(u"\u00E9\u65E5"), VO_OK);
        // U+65E5 doesn't exist in code page 1252. It must become a single substitute byte, not
        // 0xE5, which would be a different valid letter.
        const char* n = s.toNarrow(VO_ENC_ANSI);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(static_cast<unsigned char>(n[0]), 0xE9);
        EXPECT_NE(static_cast<unsigned char>(n[1]), 0xE5);  // not the low byte of U+65E5
        EXPECT_EQ(n[2], 0);
    }
    {
        // Output space can't be reckoned at two bytes per unit: this page needs four for U+00A5.
        // Reading back also has to step over all four bytes to find the a.
        AnsiScope scope(54936);  // GB18030: four bytes for one unit
        ASSERT_TRUE(scope.ok);
        ASSERT_EQ(s.assign(u"\u00A5"), VO_OK);
        EXPECT_STREQ(s.toNarrow(VO_ENC_ANSI), "\x81\x30\x84\x36");
        EXPECT_EQ(dbcsCharLen("\x81\x30\x84\x36", VO_ENC_ANSI), 4u);
        VoStringW back;
        ASSERT_EQ(back.assignNarrow("\x81\x30\x84\x36" "a", 5, VO_ENC_ANSI), VO_OK);
        EXPECT_EQ(text(back), u"\u00A5a");
    }
    EXPECT_EQ(list().count(), 0u);
}

TEST_F(VoStringTest, ToNarrowFailureIsPostedNotReturnedAsText)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"abc"), VO_OK);
    // The hook covers just the one conversion. A null result together with the pending
    // out-of-memory state reports the failure, so callers must test for null before using the
    // text.
    ramSetFailHook(failAll);
    const char* n = s.toNarrow(VO_ENC_UTF8);
    ramSetFailHook(nullptr);
    EXPECT_EQ(n, nullptr);
    EXPECT_TRUE(list().outOfMemoryPending());
}

TEST_F(VoStringTest, ReplaceMovesTheWholeTail)
{
    VoStringW s;
    // More than 65535 units, so a length or move count kept in 16 bits would lose part of the
    // tail.
    std::u16string big(70000, u'x');
    big[0] = u'a';
    big[1] = u'b';
    big.back() = u'z';
    ASSERT_EQ(s.assign(big.data(), big.size()), VO_OK);
    // Two units are replaced by five, so the tail shifts up by three: 70000 - 2 + 5 = 70003, with
    // z at 70002 and the terminator after it.
    ASSERT_EQ(s.replace(0, 2, u"12345", 5), VO_OK);
    EXPECT_EQ(s.length(), 70003u);
    EXPECT_EQ(std::u16string(s.text(), 6), u"12345x");
    EXPECT_EQ(s.text()[70002], u'z');
    EXPECT_EQ(s.text()[70003], 0);
    ASSERT_EQ(s.replace(1, 3, nullptr, 0), VO_OK);  // delete
    EXPECT_EQ(std::u16string(s.text(), 3), u"15x");
    ASSERT_EQ(s.assign(u"hello world"), VO_OK);
    // The view points into the string itself, and so does the replacement text, so both must be
    // dealt with before the buffer changes.
    VoSubStringW world(s.text() + 6, 5);
    ASSERT_EQ(s.replace(world, s.text(), 5), VO_OK);  // the new text is in the buffer
    EXPECT_EQ(text(s), u"hello hello");
    // Zero units replaced means an insertion. A count of 0 with a non-null text takes the text's
    // own length; deleting needs a null text, as above.
    ASSERT_EQ(s.replace(0, 0, u"> ", 0), VO_OK);  // length taken from the text
    EXPECT_EQ(text(s), u"> hello hello");
}

// Inserted text is not searched again. Rescanning would find a in its own replacement aa and never
// finish. A null replacement deletes the matches.
TEST_F(VoStringTest, ReplaceAllIsOnePassOverTheOriginal)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"aXa"), VO_OK);
    ASSERT_EQ(s.replaceAll(u"a", u"aa"), VO_OK);
    EXPECT_EQ(text(s), u"aaXaa");
    ASSERT_EQ(s.assign(u"%s1 and %s1"), VO_OK);
    ASSERT_EQ(s.replaceAll(u"%s1", u"%s1%s1"), VO_OK);
    EXPECT_EQ(text(s), u"%s1%s1 and %s1%s1");
    ASSERT_EQ(s.replaceAll(u"%s1", nullptr), VO_OK);
    EXPECT_EQ(text(s), u" and ");
}

TEST_F(VoStringTest, QuoteAndUnquote)
{
    VoStringW s;
    ASSERT_EQ(s.assign(u"It's"), VO_OK);
    ASSERT_EQ(s.quote(u'\''), VO_OK);
    EXPECT_EQ(text(s), u"'It''s'");
    VoStringW t;
    // Unquoting through a view writes to the other string and leaves the source quoted, so the
    // same text can then be unquoted in place.
    ASSERT_EQ(VoSubStringW(s.text(), s.length()).unquoteTo(t), VO_OK);
    EXPECT_EQ(text(t), u"It's");
    s.unquote();
    EXPECT_EQ(text(s), u"It's");
    ASSERT_EQ(t.assign(u"x="), VO_OK);
    ASSERT_EQ(t.appendQuoted(VoSubStringW(u"a\"b"), u'"'), VO_OK);
    EXPECT_EQ(text(t), u"x=\"a\"\"b\"");
    // The source is the first two units of the target, x=, which must be read correctly even if
    // the append moves the buffer.
    ASSERT_EQ(t.appendQuoted(VoSubStringW(t.text(), 2), u'"'), VO_OK);  // from its own buffer
    EXPECT_EQ(text(t), u"x=\"a\"\"b\"\"x=\"");
}

TEST_F(VoStringTest, ViewsCompareCaseBlindAndHashAlike)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expect;
    } cases[] = {{u"abc", u"ABD", -1}, {u"ab", u"AB", 0}, {u"ab", u"abc", -1}, {u"b", u"A", 1}};
    for (const Case& c : cases) {
        VoSubStringW a(c.a), b(c.b);
        EXPECT_EQ(a.compare(&b), c.expect);
    }
    EXPECT_EQ(VoSubStringW(u"Select").hashNoCase(), VoSubStringW(u"SELECT").hashNoCase());
    // The two texts differ in their last letter but share a hash, so equal hashes do not mean
    // equal texts and a lookup still has to compare. What must hold is the reverse: texts equal
    // without regard to case hash alike.
    EXPECT_EQ(VoSubStringW(u"abcdefXYZ").hashNoCase(), VoSubStringW(u"ABCDEFxyq").hashNoCase());
    VoSubString n1("Key", 3), n2("kEY", 3);
    EXPECT_EQ(n1.compare(&n2), 0);
    EXPECT_EQ(n1.hashNoCase(), n2.hashNoCase());
    EXPECT_TRUE(n1.equalsNoCase("KEY", 3));
    EXPECT_EQ(n1.compareText("Kez"), -1);

    // Six units, the pair taking offsets 1 and 2. A failed find returns the view's length, here 6,
    // rather than a negative value, so callers compare the result with the length.
    VoSubStringW v(u"a\U0001F600b:b", 6);
    EXPECT_EQ(v.find(u'b', 0), 3u);
    EXPECT_EQ(v.find(u'b', 4), 5u);
    EXPECT_EQ(v.find(u'b', 6), 6u);
    EXPECT_EQ(v.find(char16_t{0xDE00}, 0), 6u);
    EXPECT_EQ(v.find(u":b", 0), 4u);
    EXPECT_EQ(v.find(u"zz", 0), 6u);
    EXPECT_EQ(v.countChar(u'b'), 2);
    EXPECT_TRUE(v.contains(u':'));
    EXPECT_FALSE(VoSubStringW().contains(u'a'));
    // A view without text and an empty view of real text count as equal.
    EXPECT_TRUE(VoSubStringW().equals(VoSubStringW(u"", 0)));

    // The copy is terminated although the view ends in mid-text, and the caller must release it
    // with ramFree.
    char16_t* dup = ramDupSubStringW(VoSubStringW(u"abcdef", 3));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::u16string(dup), u"abc");
    ramFree(dup);
}

TEST_F(VoStringTest, NarrowViewFindStepsByCharacter)
{
    AnsiScope scope(932);
    ASSERT_TRUE(scope.ok);
    // The first two bytes are one character whose trail byte equals a backslash; the real
    // backslash is at offset 2.
    VoSubString v("\x82\x5C\\x", 4);
    EXPECT_EQ(v.find('\\', 0), 2u);
    EXPECT_EQ(v.find("x", 0), 3u);
    EXPECT_TRUE(v.contains('x'));
    EXPECT_FALSE(v.contains('y'));
}

// A line comment goes up to its line end, which stays, so statements on separate lines do not run
// together. A block comment goes completely, or to the end of the text if unclosed. Comment marks
// inside quotes are kept, and a doubled quote does not end the quoted part.
TEST_F(VoStringTest, RemoveComments)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a -- x\r\nb /* y */ c", "a \r\nb  c"},
        {"a /* b", "a "},
        {"a -- x\nb -- y\nc", "a \nb \nc"},
        {"select '--not' -- real\nfrom t", "select '--not' \nfrom t"},
        {"x = '/*' /* c */ y", "x = '/*'  y"},
        {"x = \"a--b\" -- c\r\n", "x = \"a--b\" \r\n"},
        {"'it''s -- kept' -- gone", "'it''s -- kept' "},
        {"/* -- */ y", " y"},
        {"-- only", ""},
    };
    for (const Case& c : cases) {
        VoString s;
        ASSERT_EQ(s.assign(c.in, VO_ENC_ANSI), VO_OK);
        ASSERT_EQ(s.removeComments(), VO_OK);
        EXPECT_EQ(text(s), c.out) << c.in;
        EXPECT_EQ(s.text()[s.length()], 0);
    }
}

TEST_F(VoStringTest, ReplaceTabs)
{
    VoString s;
    // A run of tabs becomes one blank, a tab inside quotes stays, and the tab at the end leaves
    // nothing behind.
    ASSERT_EQ(s.assign("a\t\tb 'c\td'\t", VO_ENC_ANSI), VO_OK);
    ASSERT_EQ(s.replaceTabs('\'', '"', 0), VO_OK);
    EXPECT_EQ(text(s), "a b 'c\td'");
    ASSERT_EQ(s.assign("'x\ty'", VO_ENC_ANSI), VO_OK);
    // With 0 for both quote characters nothing counts as quoted, so the inner tab is replaced too.
    ASSERT_EQ(s.replaceTabs(0, 0, 0), VO_OK);  // no quotes
    EXPECT_EQ(text(s), "'x y'");
}

TEST_F(VoStringTest, NarrowReplace)
{
    VoString s;
    ASSERT_EQ(s.assign("abcdef", 6), VO_OK);
    ASSERT_EQ(s.replace(1, 2, "XYZW", 4), VO_OK);
    EXPECT_EQ(text(s), "aXYZWdef");
    // The source lies in the tail that the replacement moves. Replacing five bytes of "aXYZWdef"
    // with its own "def" gives six bytes, and offset 6 held e before, so the terminator must be
    // written anew.
    ASSERT_EQ(s.replace(0, 5, s.text() + 5, 3), VO_OK);
    EXPECT_EQ(text(s), "defdef");
    EXPECT_EQ(s.text()[6], 0);
}

} // namespace
