// Framework strings: input views that never touch the application's text,
// the output descriptor's truncation, terminator and NULL rules, and the
// small shared helpers.
#include "base/BaseString.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The single warning or error the operation left, by error index.
struct Posted {
    // Entries in the list when it was read; the two fields below describe the last of them alone.
    uint32_t count;
    uint16_t index;
    bool warning;
};

// Reads the newest entry without clearing the list, so a later call in the same scope still counts
// what came before. An empty list gives {0, 0, false}. A test that expects exactly one diagnostic
// has to check count too, since index and warning say nothing about older entries.
Posted posted(VoErrorListScope& scope)
{
    VoErrorList& list = scope.list();
    if (list.count() == 0)
        return {0, 0, false};
    VoError* e = list.element(list.count() - 1);
    return {list.count(), e->sqlStateId(), e->isWarning()};
}

TEST(BaseInStringTest, LengthsAndViews)
{
    const char16_t text[] = u"abcdef";
    struct Case {
        const char16_t* text;
        int32_t length;
        uint32_t want;
    } cases[] = {
        {nullptr, 5, 0}, {text, SQL_NTS, 6}, {text, 3, 3}, {text, 0, 0}, {text, -7, 0},
    };
    // Only SQL_NTS makes the view measure the text; null with length 5 and a length of -7 both
    // count as 0. The getters still return the pointer and the length argument exactly as given.
    for (const Case& c : cases) {
        BaseInStringW in(c.text, c.length);
        EXPECT_EQ(in.length(), c.want) << c.length;
        EXPECT_EQ(in.text(), c.text);
        EXPECT_EQ(in.lengthArgument(), c.length);
        EXPECT_EQ(in.severalStatements(), 0u);
    }
    BaseInString narrow("xyz", SQL_NTS);
    EXPECT_EQ(narrow.length(), 3u);
    EXPECT_STREQ(narrow.terminated(), "xyz");
}

TEST(BaseInStringTest, TerminatedFormsNeverWriteTheApplicationsText)
{
    VoErrorListScope scope;
    // A counted text with no terminator of its own.
    char16_t app[6] = {u'a', u'b', u'c', u'd', u'e', u'f'};
    BaseInStringW counted(app, 3);
    // Three of six units are in use and app[3] holds 'd', so a terminator written in place would
    // destroy it. The view makes a copy and returns its tail from offset 1, "bc".
    char16_t* t = counted.terminatedAt(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), u"bc");
    EXPECT_EQ(app[3], u'd') << "the copy was terminated, not the application's text";
    EXPECT_FALSE(counted.viewsAppText());
    // The offset belonged to the earlier call alone; the copy still holds the text from its start.
    EXPECT_EQ(std::u16string(counted.terminated()), u"abc");

    // A NUL-terminated text is used as it stands.
    const char16_t nts[] = u"hello";
    BaseInStringW whole(nts, SQL_NTS);
    // Equal pointers prove that nothing was copied: the tail of a NUL-terminated text ends in the
    // same terminator, so it can be shared.
    EXPECT_EQ(whole.terminatedAt(2), nts + 2);
    EXPECT_TRUE(whole.viewsAppText());

    char narrowApp[4] = {'p', 'q', 'r', 's'};
    BaseInString narrow(narrowApp, 2);
    EXPECT_STREQ(narrow.terminated(), "pq");
    EXPECT_EQ(narrowApp[2], 'r');
}

TEST(BaseInStringTest, TakeBufferHandsOverATerminatedCopy)
{
    VoErrorListScope scope;
    char16_t app[4] = {u'w', u'x', u'y', u'z'};
    BaseInStringW in(app, 2);
    char16_t* owned = nullptr;
    // Ownership passes to the caller, who releases the buffer with ramFree, and the view is empty
    // afterwards. The result has to differ from app, because app is a stack array that must not
    // reach ramFree.
    ASSERT_EQ(in.takeBuffer(&owned), VO_OK);
    ASSERT_NE(owned, nullptr);
    EXPECT_NE(owned, app);
    EXPECT_EQ(std::u16string(owned), u"wx");
    EXPECT_EQ(in.length(), 0u);
    ramFree(owned);

    BaseInStringW none(static_cast<const char16_t*>(nullptr), SQL_NTS);
    // A null text still hands over an allocated buffer holding just the terminator, so the caller
    // can read and free it like any other result.
    ASSERT_EQ(none.takeBuffer(&owned), VO_OK);
    EXPECT_EQ(owned[0], 0);
    ramFree(owned);
    EXPECT_EQ(scope.list().count(), 0u);
}

// putWideChars of "abc" (3 units) into buffers of every small size.
TEST(BaseOutStringTest, WideTextTruncation)
{
    struct Case {
        // In bytes, while the reported length is in characters.
        SQLSMALLINT bufferLength;
        std::vector<uint8_t> want;   // bytes of the buffer after the call
        bool warning;
    } cases[] = {
        {1, {0x00}, true},
        {2, {0x00, 0x00}, true},
        {3, {0x00, 0x00, 0xEE}, true},
        {4, {'a', 0, 0x00, 0x00}, true},
        {5, {'a', 0, 0x00, 0x00, 0xEE}, true},
        {7, {'a', 0, 'b', 0, 0x00, 0x00, 0xEE}, true},
        {8, {'a', 0, 'b', 0, 'c', 0, 0x00, 0x00}, false},
    };
    // A unit and the terminator take two bytes each. Size 7 has room for three whole units, one of
    // them the terminator, so "ab" is kept and byte 6 stays 0xEE. Size 1 cannot hold a terminator
    // and gets a single zero byte.
    for (const Case& c : cases) {
        VoErrorListScope scope;
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof(buffer));
        SQLSMALLINT length = 0;
        BaseOutString out(buffer, c.bufferLength, &length);
        ASSERT_EQ(out.putWideChars(u"abc", 3), VO_OK);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.bufferLength), c.want) << c.bufferLength;
        // The array is larger than the largest case, so this byte is a guard that shows a write
        // past the stated size.
        EXPECT_EQ(buffer[c.bufferLength], 0xEE) << "nothing beyond the buffer";
        EXPECT_EQ(length, 3) << "the full length in characters";
        Posted p = posted(scope);
        EXPECT_EQ(p.count, c.warning ? 1u : 0u) << c.bufferLength;
        if (c.warning) {
            EXPECT_EQ(p.index, 4) << "01004";
            EXPECT_TRUE(p.warning);
        }
    }
}

TEST(BaseOutStringTest, WideCutKeepsPairsWholeAndNullBufferOnlyReportsLength)
{
    VoErrorListScope scope;
    const char16_t text[] = u"a\U0001F600";   // a, then a surrogate pair
    char16_t buffer[4];
    std::memset(buffer, 0xEE, sizeof(buffer));
    SQLINTEGER length = 0;
    // Six bytes hold two units and a terminator. The text has three units, and a plain cut after
    // two would end on the high surrogate, so only the 'a' is kept while the length still reports
    // 3.
    BaseOutString out(buffer, 6, &length, nullptr);
    ASSERT_EQ(out.putWideString(text), VO_OK);
    EXPECT_EQ(buffer[0], u'a');
    EXPECT_EQ(buffer[1], 0) << "the high surrogate is not left alone";
    EXPECT_EQ(length, 3);

    scope.list().clear();
    SQLSMALLINT len16 = 0;
    // A null buffer of size 0 is a length query: it reports the 11 characters and posts no
    // warning.
    BaseOutString query(nullptr, 0, &len16);
    ASSERT_EQ(query.putWideString(u"length only"), VO_OK);
    EXPECT_EQ(len16, 11);
    EXPECT_EQ(scope.list().count(), 0u) << "no buffer asked for: no truncation";

    SQLSMALLINT bytes = 0;
    char16_t info[8];
    BaseOutString asBytes(info, sizeof(info), &bytes);
    // This variant reports bytes, so three units give 6 where putWideString would give 3.
    ASSERT_EQ(asBytes.putWideStringAsBytes(u"SQL"), VO_OK);
    EXPECT_EQ(bytes, 6);
    EXPECT_EQ(std::u16string(info), u"SQL");
}

TEST(BaseOutStringTest, NullIndicators)
{
    {
        VoErrorListScope scope;
        SQLSMALLINT len16 = 0;
        char buffer[4] = {'x', 'x', 'x', 'x'};
        BaseOutString out(buffer, 2, &len16);
        // Three zero bytes are asked for but the stated size is 2, so the last two bytes of the
        // array keep their 'x'.
        ASSERT_EQ(out.putNull(3), VO_OK);
        EXPECT_EQ(len16, SQL_NULL_DATA);
        EXPECT_EQ(std::string(buffer, 4), std::string("\0\0xx", 4)) << "bounded by the buffer";
    }
    {
        VoErrorListScope scope;
        char buffer[4];
        // With neither a length target nor an indicator there is no place to report NULL, so
        // putNull fails and posts an error.
        BaseOutString out(buffer, SQLSMALLINT{4}, nullptr);
        EXPECT_EQ(out.putNull(1), VO_FAIL);
        Posted p = posted(scope);
        EXPECT_EQ(p.count, 1u);
        EXPECT_EQ(p.index, 33) << "indicator required";
        EXPECT_FALSE(p.warning);
    }
    {
        VoErrorListScope scope;
        SQLINTEGER len32 = 5;
        // In the SQLINTEGER form the separate indicator is a flag, 1 for NULL and 0 for data, and
        // not SQL_NULL_DATA. It starts at 7 so that both values must have been written.
        SQLINTEGER flag = 7;
        BaseOutString out(nullptr, SQLINTEGER{0}, &len32, &flag);
        ASSERT_EQ(out.putNull(1), VO_OK);
        EXPECT_EQ(len32, SQL_NULL_DATA);
        EXPECT_EQ(flag, 1);
        // The length 2 is reported although there is no buffer to copy into.
        ASSERT_EQ(out.putBytes("ab", 2, 0, 1), VO_OK);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(len32, 2);
    }
    {
        // The SQLLEN forms: a separate indicator gets SQL_NULL_DATA, then 0.
        VoErrorListScope scope;
        SQLLEN octets = 0;
        SQLLEN indicator = 9;
        char buffer[8];
        BaseOutString out(buffer, SQLLEN{8}, &octets, &indicator);
        ASSERT_EQ(out.putNull(1), VO_OK);
        EXPECT_EQ(octets, SQL_NULL_DATA);
        EXPECT_EQ(indicator, SQL_NULL_DATA);
        ASSERT_EQ(out.putBytes("abc", 3, 1, 1), VO_OK);
        EXPECT_EQ(octets, 3);
        EXPECT_EQ(indicator, 0);
        // An indicator alone still shows NULL.
        BaseOutString onlyIndicator(buffer, SQLLEN{8}, nullptr, &indicator);
        EXPECT_EQ(onlyIndicator.putNull(1), VO_OK);
        EXPECT_EQ(indicator, SQL_NULL_DATA);
        // The same pointer given twice is one length target.
        SQLLEN both = 0;
        // Treated as two targets, the indicator's 0 for "not NULL" would overwrite the length 4.
        BaseOutString same(buffer, SQLLEN{8}, &both, &both);
        ASSERT_EQ(same.putBytes("abcd", 4, 1, 1), VO_OK);
        EXPECT_EQ(both, 4);
        EXPECT_EQ(scope.list().count(), 0u);
    }
}

TEST(BaseOutStringTest, BytesWithTerminators)
{
    struct Case {
        SQLINTEGER bufferLength;
        const char* data;
        int terminate;
        // Width of one terminator in bytes; it reduces the room for data, so four bytes with width
        // 2 keep "ab" and with width 1 keep "abc".
        int width;
        std::vector<uint8_t> want;
        bool warning;
    } cases[] = {
        {6, "abcd", 1, 1, {'a', 'b', 'c', 'd', 0, 0xEE}, false},
        {5, "abcd", 1, 1, {'a', 'b', 'c', 'd', 0}, false},
        {4, "abcd", 1, 1, {'a', 'b', 'c', 0}, true},
        {4, "abcd", 1, 2, {'a', 'b', 0, 0}, true},
        {2, "abcd", 1, 3, {0, 0}, true},
        {4, "abcd", 0, 1, {'a', 'b', 'c', 'd'}, false},
        {3, "abcd", 0, 1, {'a', 'b', 'c'}, true},
        {0, "abcd", 1, 1, {}, true},
        {0, "", 1, 1, {}, false},
    };
    // The warning follows lost data, not a lost terminator: with size 0, "abcd" warns and "" does
    // not. A terminator wider than the buffer is itself cut, so width 3 in two bytes writes two
    // zeros.
    for (const Case& c : cases) {
        // A new scope for each case keeps the diagnostics of one case out of the count of the
        // next.
        VoErrorListScope scope;
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof(buffer));
        SQLINTEGER length = 0;
        BaseOutString out(buffer, c.bufferLength, &length, nullptr);
        std::size_t n = std::strlen(c.data);
        ASSERT_EQ(out.putBytes(c.data, n, c.terminate, c.width), VO_OK);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.want.size()), c.want)
            << c.bufferLength << "/" << c.width;
        EXPECT_EQ(buffer[c.want.size()], 0xEE);
        EXPECT_EQ(length, static_cast<SQLINTEGER>(n));
        EXPECT_EQ(posted(scope).count, c.warning ? 1u : 0u) << c.bufferLength << "/" << c.width;
    }
    VoErrorListScope scope;
    uint8_t buffer[8] = {};
    SQLINTEGER length = 0;
    BaseOutString out(buffer, SQLINTEGER{8}, &length, nullptr);
    const uint8_t be[] = {0x00, 0x41, 0x00, 0x42, 0x7F};
    // Bytes are swapped in pairs, 00 41 becoming 41 00. The fifth byte, 0x7F, has no partner and
    // is copied as it is, ahead of the two-byte terminator.
    ASSERT_EQ(out.putBytesSwapped(be, sizeof(be), 1, 2, 1), VO_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 7),
              (std::vector<uint8_t>{0x41, 0x00, 0x42, 0x00, 0x7F, 0, 0}));
}

TEST(BaseOutStringTest, LengthTargetsRoomAndTerminators)
{
    SQLINTEGER len32[2] = {0, 44};
    SQLSMALLINT len16[2] = {0, 33};
    SQLLEN len64[2] = {0, 22};
    BaseOutString by32(nullptr, SQLINTEGER{0}, len32, nullptr);
    BaseOutString by16(nullptr, SQLSMALLINT{0}, len16);
    BaseOutString by64(nullptr, SQLLEN{0}, len64, nullptr);
    BaseOutString none;
    // lengthAt steps through the application's array in the width of its own type, so index 1
    // finds 44, 33 and 22. Without a length target it answers -1.
    EXPECT_EQ(by32.lengthAt(1), 44);
    EXPECT_EQ(by16.lengthAt(1), 33);
    EXPECT_EQ(by64.lengthAt(1), 22);
    EXPECT_EQ(none.lengthAt(0), -1);
    // Kept in 16 bits without a limit, 100000 would become -31072, a negative length.
    by16.setLength(100000);
    EXPECT_EQ(len16[0], 32767) << "a 16-bit target never wraps";
    by64.setLength(-1);
    EXPECT_EQ(len64[0], -1);

    char buffer[6];
    BaseOutString room(buffer, SQLINTEGER{6}, nullptr, nullptr);
    // Six bytes less a one-byte terminator leave 5; binary data has no terminator and keeps all 6.
    // Wide data also loses one byte until setTerminatorWidth(2) makes it 4.
    EXPECT_EQ(room.dataRoom(SQL_C_CHAR), 5);
    EXPECT_EQ(room.dataRoom(SQL_C_BINARY), 6);
    EXPECT_EQ(room.dataRoom(SQL_C_WCHAR), 5);
    room.setTerminatorWidth(2);
    EXPECT_EQ(room.dataRoom(SQL_C_WCHAR), 4);
    BaseOutString tiny(buffer, SQLINTEGER{2}, nullptr, nullptr);
    tiny.setTerminatorWidth(2);
    EXPECT_EQ(tiny.dataRoom(SQL_C_WCHAR), 0);

    std::memset(buffer, 'x', sizeof(buffer));
    // Two bytes at offset 5 would reach past the sixth byte, so the terminator goes to offset 4
    // and overwrites data there.
    room.putTerminator(5, 2);
    EXPECT_EQ(std::string(buffer, 6), std::string("xxxx\0\0", 6)) << "moved back to fit";
    std::memset(buffer, 'x', sizeof(buffer));
    BaseOutString two(buffer, SQLINTEGER{2}, nullptr, nullptr);
    two.putTerminator(0, 3);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0\0x", 3));
}

// Id 1 fills the buffer with a non-ASCII letter up to its capacity and id 2 gives five 'm'. Other
// ids also write five 'm' but return 0, so a caller must go by the returned length and not by the
// buffer's content.
std::size_t longMessage(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    std::size_t n = 0;
    const char16_t unit = id == 1 ? u'\u00e9' : u'm';
    for (; n + 1 < capacity && (id == 1 || n < 5); ++n)
        buffer[n] = unit;
    buffer[n] = 0;
    return id == 1 || id == 2 ? n : 0;
}

TEST(BaseSmallHelpersTest, Table)
{
    char text[8];
    EXPECT_EQ(baseFormatShort(text, -32768), 6u);
    EXPECT_STREQ(text, "-32768");
    EXPECT_EQ(baseFormatUShort(text, 65535), 5u);
    EXPECT_STREQ(text, "65535");
    // The interval types number from 101, so YEAR gives 1 and MINUTE_TO_SECOND, 113, gives 13. A
    // type that is no interval gives 0.
    EXPECT_EQ(baseIntervalCode(SQL_INTERVAL_YEAR), 1);
    EXPECT_EQ(baseIntervalCode(SQL_C_INTERVAL_MINUTE_TO_SECOND), 13);
    EXPECT_EQ(baseIntervalCode(SQL_TYPE_DATE), 0);
    const uint8_t high[] = {0xD8, 0x3D}, low[] = {0xDC, 0x00}, plain[] = {0x00, 0x41};
    // Only the first unit is looked at, and these arrays hold no more: a high surrogate announces
    // a pair, while a low surrogate on its own counts as one unit.
    EXPECT_EQ(baseUtf16BEUnits(high), 2);
    EXPECT_EQ(baseUtf16BEUnits(low), 1);
    EXPECT_EQ(baseUtf16BEUnits(plain), 1);
    VoErrorListScope scope;
    // Size 0 still yields a non-null block with a readable zero byte, which the caller frees.
    auto* zeroed = static_cast<uint8_t*>(baseCalloc(0));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(zeroed[0], 0);
    ramFree(zeroed);

    voSetMessageSource(longMessage);
    char message[512];
    baseMessageTextA(message, 2);
    EXPECT_STREQ(message, "mmmmm");
    baseMessageTextA(message, 3);
    EXPECT_STREQ(message, "") << "missing message";
    baseMessageTextA(message, 1);   // 511 two-byte characters in UTF-8
    EXPECT_LE(std::strlen(message), 511u);
    if (voAnsiIsUtf8()) {
        // Each letter takes two bytes in UTF-8, so 255 of them fill 510 of the 511 usable bytes;
        // an odd length would mean half a letter at the end.
        EXPECT_EQ(std::strlen(message) % 2, 0u) << "no character cut in half";
    }
    // The source stays in force until it is replaced, so it is reset for the tests that follow.
    voSetMessageSource(nullptr);
}

} // namespace
