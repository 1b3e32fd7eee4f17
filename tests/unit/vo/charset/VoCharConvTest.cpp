// Converters between UTF-16 and code pages: round trips, callback modes,
// truncation and terminators, byte-swapped text, converters the data lacks,
// and complete characters at the end of a buffer.
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::size_t testSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    const char16_t* text = id == VO_MSG_CONV_UNAVAILABLE ? u"No converter for %d1" : nullptr;
    std::size_t n = 0;
    for (; text != nullptr && text[n] != 0 && n + 1 < capacity; ++n)
        buffer[n] = text[n];
    buffer[n] = 0;
    return n;
}

std::u16string swapped(std::u16string text)
{
    for (char16_t& u : text)
        u = static_cast<char16_t>((u << 8) | (u >> 8));
    return text;
}

class CharConvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        voSetMessageSource(testSource);
        ASSERT_EQ(list.pushCurrent(), VO_OK);
        ASSERT_EQ(conv.initialize(31), VO_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(VoErrorList::popCurrent(), &list);
        voSetMessageSource(nullptr);
    }
    // The only record posted, or null when there is not exactly one.
    VoError* only() { return list.count() == 1 ? list.element(0) : nullptr; }

    VoErrorList list;
    VoCharConv conv;
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(CharConvTest, RoundTrips)
{
    const struct {
        int32_t codePage;
        const char16_t* text;
        const char* bytes;
    } cases[] = {
        {2252, u"Gr\u00FC\u00DFe \u20AC5", "Gr\xFC\xDF" "e \x80" "5"},
        {106, u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {17, u"\u65E5\u672C\u8A9E abc \uFF76", "\x93\xFA\x96\x7B\x8C\xEA abc \xB6"},
        {4, u"caf\u00E9", "caf\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        std::size_t units = std::char_traits<char16_t>::length(c.text);
        std::size_t bytes = std::strlen(c.bytes);
        char narrow[64];
        std::size_t written = 0, consumed = 0;
        ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, c.text, units, &written, &consumed,
                                   c.codePage, 0),
                  VO_OK);
        EXPECT_EQ(std::string(narrow, written), std::string(c.bytes));
        EXPECT_EQ(consumed, units);
        EXPECT_EQ(narrow[written], 0);

        char16_t wide[64];
        std::size_t wideUnits = 0, used = 0;
        ASSERT_EQ(conv.toUnicode(wide, 64, narrow, bytes, &wideUnits, &used, c.codePage, 0), VO_OK);
        EXPECT_EQ(std::u16string(wide, wideUnits), std::u16string(c.text));
        EXPECT_EQ(used, bytes);
        EXPECT_EQ(wide[wideUnits], 0);
    }
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(CharConvTest, ConvertersAreKeptPerCodePage)
{
    UConverter* a = nullptr;
    UConverter* b = nullptr;
    UConverter* c = nullptr;
    ASSERT_EQ(conv.getConverter(2252, &a), VO_OK);
    ASSERT_EQ(conv.getConverter(106, &b), VO_OK);
    ASSERT_EQ(conv.getConverter(2252, &c), VO_OK);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
    EXPECT_EQ(conv.converterCount(), 2u);

    // The map grows past its first capacity.
    VoCharConv small;
    ASSERT_EQ(small.initialize(1), VO_OK);
    for (int32_t cp : {3, 4, 5, 6, 7, 8, 106, 2252})
        ASSERT_EQ(small.getConverter(cp, &a), VO_OK) << cp;
    EXPECT_EQ(small.converterCount(), 8u);
}

TEST_F(CharConvTest, CharSizes)
{
    const struct {
        int32_t codePage;
        uint32_t maxSize;
        uint32_t minSize;
    } cases[] = {{106, 3, 1}, {2252, 1, 1}, {1014, 2, 2}, {1015, 2, 2}, {17, 2, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(conv.maxCharSize(c.codePage), c.maxSize) << c.codePage;
        EXPECT_EQ(conv.minCharSize(c.codePage), c.minSize) << c.codePage;
    }
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(conv.maxCharSize(2000005039), 0u);
    EXPECT_EQ(conv.minCharSize(2000005039), 0u);
}

// ---------------------------------------------------------------------------
// Callback modes, truncation and terminators

TEST_F(CharConvTest, SubstitutionWithOverflowPostsOnlyTheSubstitution)
{
    conv.setCallbackMode(VO_CONV_MODE_WARN);
    const char16_t text[] = u"a\u4E00bcdef";   // U+4E00 has no mapping in windows-1252
    char narrow[4];
    std::size_t written = 0;
    ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, text, 7, &written, nullptr, 2252, 0), VO_OK);
    EXPECT_EQ(written, 4u);
    VoError* e = only();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->messageNumber(), VO_MSG_CONV_CHANGED);
    EXPECT_TRUE(e->isWarning());
    EXPECT_EQ(e->sqlStateId(), 2);

    // The flag was cleared: the next clean conversion posts nothing.
    list.clear();
    ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, u"ab", 2, &written, nullptr, 2252, 0), VO_OK);
    EXPECT_EQ(list.count(), 0u);
}

// The published mappings of sets whose library tables lack some of their
// characters: the characters of bytes 0x80 to 0xFF (0: none), as each set's
// registration gives them.
struct PublishedSet {
    const char* name;
    int32_t codePage;
    char16_t high[128];
};
const PublishedSet kPublished[] = {
    {"roman8", 2004,
     {
      0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
      0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
      0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
      0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
      0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF,
      0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9, 0x00DB, 0x20A4,
      0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1,
      0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2,
      0x00E2, 0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA,
      0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC,
      0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6,
      0x00C4, 0x00EC, 0x00D6, 0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4,
      0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3,
      0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF,
      0x00DE, 0x00FE, 0x00B7, 0x00B5, 0x00B6, 0x00BE, 0x2014, 0x00BC,
      0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0x0000,
     }},
    {"cp437", 2011,
     {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
      0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
      0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
      0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
      0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
      0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
     }},
    {"cp852", 2010,
     {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
      0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
      0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
      0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
      0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
      0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
      0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
      0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
      0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
      0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
      0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
      0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
      0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
     }},
};

// Every character of a set's published mapping is written as its byte, even
// where the library's table lacks it, with no substitution reported (the
// error mode fails on any gap); the bytes the table has no character for
// read back as the published ones; the Korean set's euro and registered
// sign of its 1998 edition both ways; and a character a set truly lacks is
// still a substitution.
TEST_F(CharConvTest, EveryCharacterOfAPublishedMappingIsWrittenAsItsByte)
{
    conv.setCallbackMode(VO_CONV_MODE_ERROR);
    for (const PublishedSet& set : kPublished) {
        SCOPED_TRACE(set.name);
        for (int i = 0; i < 128; ++i) {
            const char16_t unit = set.high[i];
            if (unit == 0)
                continue;
            char narrow[4] = {};
            std::size_t written = 0;
            ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, &unit, 1, &written, nullptr, set.codePage, 0), VO_OK)
                << std::hex << static_cast<int>(unit);
            EXPECT_EQ(written, 1u) << std::hex << static_cast<int>(unit);
            EXPECT_EQ(static_cast<uint8_t>(narrow[0]), 0x80 + i) << std::hex << static_cast<int>(unit);
        }
    }
    EXPECT_EQ(list.count(), 0u);
    struct Back {
        int32_t codePage;
        std::string bytes;
        char16_t unit;
    };
    for (const Back& b : {Back{2004, "\xA0", 0x00A0}, Back{2010, "\xAA", 0x00AC}, Back{38, "\xA2\xE6", 0x20AC},
                          Back{38, "\xA2\xE7", 0x00AE}, Back{38, "\xB0\xA1", 0xAC00}}) {
        SCOPED_TRACE(b.codePage);
        char16_t wide[4] = {};
        std::size_t units = 0;
        ASSERT_EQ(conv.toUnicode(wide, 4, b.bytes.data(), b.bytes.size(), &units, nullptr, b.codePage, 0), VO_OK);
        EXPECT_EQ(units, 1u);
        EXPECT_EQ(wide[0], b.unit);
        char narrow[4] = {};
        std::size_t written = 0;
        ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, &b.unit, 1, &written, nullptr, b.codePage, 0), VO_OK) << (list.count() ? list.element(0)->messageNumber() : 0) << " " << std::hex << (int)b.unit;
        EXPECT_EQ(std::string(narrow, written), b.bytes);
    }
    EXPECT_EQ(list.count(), 0u);
    // A character none of them has is still refused, and warned of.
    char narrow[8];
    std::size_t written = 0;
    EXPECT_EQ(conv.fromUnicode(narrow, sizeof narrow, u"a\u4E2D", 2, &written, nullptr, 2004, 0), VO_FAIL);
    list.clear();
    VoCharConv warned;
    ASSERT_EQ(warned.initialize(4), VO_OK);
    warned.setCallbackMode(VO_CONV_MODE_WARN);
    ASSERT_EQ(warned.fromUnicode(narrow, sizeof narrow, u"\u00B5\u4E2D", 2, &written, nullptr, 2011, 0), VO_OK);
    EXPECT_EQ(static_cast<uint8_t>(narrow[0]), 0xE6);
    ASSERT_NE(only(), nullptr);
    EXPECT_EQ(only()->messageNumber(), VO_MSG_CONV_CHANGED);
}

TEST_F(CharConvTest, IgnoreModeSubstitutesSilently)
{
    char narrow[8];
    std::size_t written = 0;
    ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, u"a\u4E00b", 3, &written, nullptr, 2252, 0),
              VO_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(narrow[0], 'a');
    EXPECT_EQ(narrow[2], 'b');
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(CharConvTest, ErrorModeFails)
{
    conv.setCallbackMode(VO_CONV_MODE_ERROR);
    char narrow[16];
    std::size_t written = 0;
    EXPECT_EQ(conv.fromUnicode(narrow, sizeof narrow, u"ab\u4E00c", 4, &written, nullptr, 2252, 0),
              VO_FAIL);
    EXPECT_EQ(written, 2u);
    ASSERT_TRUE(list.hasErrors());
    EXPECT_EQ(list.element(0)->messageNumber(), VO_MSG_CONV_FAILED);
    EXPECT_EQ(list.element(0)->sqlStateId(), 60);

    // A lone surrogate stops the conversion as well: a failure, not a warning.
    list.clear();
    EXPECT_EQ(conv.fromUnicodeString(narrow, sizeof narrow, u"a\xD800" "b", 3, &written, 106, 0),
              VO_FAIL);
    EXPECT_TRUE(list.hasErrors());
}

TEST_F(CharConvTest, TruncationWarns)
{
    char narrow[4] = {'x', 'x', 'x', 'x'};
    std::size_t written = 0, consumed = 0;
    ASSERT_EQ(conv.fromUnicode(narrow, 3, u"abcdef", 6, &written, &consumed, 2252, 0), VO_OK);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(std::string(narrow, 4), "abcx");   // no room for a terminator
    VoError* e = only();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->messageNumber(), VO_MSG_CONV_TRUNCATED);
    EXPECT_TRUE(e->isWarning());
    EXPECT_EQ(e->sqlStateId(), 4);

    list.clear();
    char16_t wide[3];
    std::size_t units = 0;
    ASSERT_EQ(conv.toUnicode(wide, 3, "abcdef", 6, &units, nullptr, 2252, 0), VO_OK);
    EXPECT_EQ(units, 3u);
    ASSERT_NE(only(), nullptr);
    EXPECT_EQ(only()->messageNumber(), VO_MSG_CONV_TRUNCATED);
}

TEST_F(CharConvTest, ExactTargetSizes)
{
    // The buffer form fills the target and stores no terminator.
    char narrow[8];
    std::memset(narrow, 'x', sizeof narrow);
    std::size_t written = 0;
    ASSERT_EQ(conv.fromUnicode(narrow, 4, u"abcd", 4, &written, nullptr, 2252, 0), VO_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(narrow[4], 'x');
    EXPECT_EQ(list.count(), 0u);

    // The string form keeps a byte for the terminator: cut one byte short,
    // reporting the length the whole text needs.
    std::memset(narrow, 'x', sizeof narrow);
    ASSERT_EQ(conv.fromUnicodeString(narrow, 4, u"abcd", 4, &written, 2252, 0), VO_OK);
    EXPECT_EQ(written, 4u);
    EXPECT_STREQ(narrow, "abc");
    ASSERT_NE(only(), nullptr);
    EXPECT_EQ(only()->messageNumber(), VO_MSG_CONV_TRUNCATED);

    // Text and terminator that just fit are not truncated.
    list.clear();
    ASSERT_EQ(conv.fromUnicodeString(narrow, 5, u"abcd", 4, &written, 2252, 0), VO_OK);
    EXPECT_STREQ(narrow, "abcd");
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(CharConvTest, StringFormMeasuresWhatDoesNotFit)
{
    std::u16string source;
    for (int i = 0; i < 200; ++i)
        source += u"a\u00E9\u20AC";   // 1 + 2 + 3 bytes in UTF-8
    std::vector<char> target(700);
    for (std::size_t targetBytes : {0u, 1u, 2u, 300u, 700u}) {
        for (int swap = 0; swap < 2; ++swap) {
            std::u16string text = swap ? swapped(source) : source;
            std::size_t written = 0;
            ASSERT_EQ(conv.fromUnicodeString(targetBytes ? target.data() : nullptr, targetBytes,
                                             text.data(), text.size(), &written, 106, swap),
                      VO_OK);
            EXPECT_EQ(written, 1200u) << targetBytes;
            if (targetBytes != 0) {
                EXPECT_LT(std::strlen(target.data()), targetBytes);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Byte-swapped text

TEST_F(CharConvTest, SwappedSourceIsReadThroughScratch)
{
    // Long enough to pass several scratch chunks, with a pair across a
    // chunk boundary.
    std::u16string text(255, u'x');
    text += u"\U0001F600";
    text += std::u16string(300, u'\u00E9');
    std::u16string source = swapped(text);
    const std::u16string before = source;

    std::string expected = std::string(255, 'x') + "\xF0\x9F\x98\x80";
    for (int i = 0; i < 300; ++i)
        expected += "\xC3\xA9";
    std::vector<char> narrow(1000);
    std::size_t written = 0, consumed = 0;
    ASSERT_EQ(conv.fromUnicode(narrow.data(), narrow.size(), source.data(), source.size(),
                               &written, &consumed, 106, 1),
              VO_OK);
    EXPECT_EQ(std::string(narrow.data(), written), expected);
    EXPECT_EQ(consumed, source.size());
    EXPECT_EQ(source, before);

    ASSERT_EQ(conv.fromUnicodeString(narrow.data(), narrow.size(), source.data(), source.size(),
                                     &written, 106, 1),
              VO_OK);
    EXPECT_EQ(std::string(narrow.data()), expected);
    EXPECT_EQ(source, before);

    // Cut short, the units taken match the bytes written.
    ASSERT_EQ(conv.fromUnicode(narrow.data(), 300, source.data(), source.size(), &written,
                               &consumed, 106, 1),
              VO_OK);
    EXPECT_EQ(written, 300u);
    // 255 + 2 units fill 259 bytes; 20 more fill 40, and one byte of the next
    // is written while the converter holds its second.
    EXPECT_EQ(consumed, 257u + 21u);
    EXPECT_EQ(source, before);
}

TEST_F(CharConvTest, SwappedOutput)
{
    char16_t wide[8];
    std::size_t units = 0;
    ASSERT_EQ(conv.toUnicode(wide, 8, "a\xE9", 2, &units, nullptr, 2252, 1), VO_OK);
    EXPECT_EQ(std::u16string(wide, units), swapped(u"a\u00E9"));
    EXPECT_EQ(wide[units], 0);
}

TEST(SwapBytes, CopiesOrSwapsInPlace)
{
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 9u}) {
        std::u16string source;
        for (std::size_t i = 0; i < n; ++i)
            source += static_cast<char16_t>(0x0102 + 0x0202 * i);
        std::u16string target(n, u'\0');
        tzwSwapBytes(target.data(), source.data(), n);
        EXPECT_EQ(target, swapped(source));
        tzwSwapBytes(target.data(), target.data(), n);
        EXPECT_EQ(target, source);
    }
    EXPECT_EQ(tzwStrlen(u"abc"), 3u);
    EXPECT_EQ(tzwStrlen(u""), 0u);
}

// ---------------------------------------------------------------------------
// Converters the Unicode library lacks

TEST_F(CharConvTest, UnopenableCodePagePostsItsNumber)
{
    for (int32_t cp : {2000005039, 2000010032, 999, -2000005039, 2000000000}) {
        list.clear();
        UConverter* c = reinterpret_cast<UConverter*>(1);
        EXPECT_EQ(conv.getConverter(cp, &c), VO_FAIL) << cp;
        EXPECT_EQ(c, nullptr);
        VoError* e = only();
        ASSERT_NE(e, nullptr) << cp;
        EXPECT_EQ(e->messageNumber(), VO_MSG_CONV_UNAVAILABLE);
        EXPECT_FALSE(e->isWarning());
        EXPECT_EQ(std::u16string(e->getTextW()),
                  u"No converter for " + [](int32_t n) {
                      std::string s = std::to_string(n);
                      return std::u16string(s.begin(), s.end());
                  }(cp));
    }
    char narrow[8];
    list.clear();
    EXPECT_EQ(conv.fromUnicode(narrow, 8, u"a", 1, nullptr, nullptr, 2000005039, 0), VO_FAIL);
    EXPECT_TRUE(list.hasErrors());
}

// Names the data build lacks are opened by their preferred name or the
// library's alias.
TEST(CodePageConverters, OpenWhereTheTableNameIsMissing)
{
    for (int32_t cp : {17, 36, 2091, 2095, 2100, 2101, 2000000943, 2000002024, 1015, 0, -2252}) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = voOpenCodePageConverter(cp, &err);
        EXPECT_NE(c, nullptr) << cp << " " << u_errorName(err);
        if (c != nullptr)
            ucnv_close(c);
    }
    UErrorCode err = U_ZERO_ERROR;
    EXPECT_EQ(voOpenCodePageConverter(2000005039, &err), nullptr);
    EXPECT_EQ(err, U_FILE_ACCESS_ERROR);
}

TEST_F(CharConvTest, EbcdicEuroThroughPreferredName)
{
    // cpibm1140 is opened as IBM01140: EBCDIC with the euro at 0x9F.
    char narrow[4];
    std::size_t written = 0;
    ASSERT_EQ(conv.fromUnicode(narrow, sizeof narrow, u"A\u20AC", 2, &written, nullptr, 2091, 0),
              VO_OK);
    EXPECT_EQ(std::string(narrow, written), "\xC1\x9F");
}

// ---------------------------------------------------------------------------
// Status mapping

TEST(ConversionStatus, FromIcuAndPosting)
{
    const struct {
        UErrorCode err;
        VoConvStatus status;
    } cases[] = {
        {U_ZERO_ERROR, VO_CONV_DONE},
        {U_STRING_NOT_TERMINATED_WARNING, VO_CONV_TRUNCATED},
        {U_BUFFER_OVERFLOW_ERROR, VO_CONV_TRUNCATED},
        {U_ILLEGAL_CHAR_FOUND, VO_CONV_CHANGED},
        {U_INVALID_TABLE_FORMAT, VO_CONV_DAMAGED},
        {U_INVALID_TABLE_FILE, VO_CONV_DAMAGED},
        {U_FILE_ACCESS_ERROR, VO_CONV_UNAVAILABLE},
        {U_INVALID_CHAR_FOUND, VO_CONV_FAILED},
        {U_ILLEGAL_ARGUMENT_ERROR, VO_CONV_FAILED},
        {U_AMBIGUOUS_ALIAS_WARNING, VO_CONV_DONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voStatusFromIcu(c.err), c.status) << u_errorName(c.err);

    const struct {
        UErrorCode err;
        VoStatus result;
        uint16_t message;   // 0: nothing posted
        bool warning;
        uint16_t state;
    } posts[] = {
        {U_ZERO_ERROR, VO_OK, 0, false, 0},
        {U_AMBIGUOUS_ALIAS_WARNING, VO_OK, 0, false, 0},
        {U_BUFFER_OVERFLOW_ERROR, VO_OK, 2735, true, 4},
        {U_ILLEGAL_CHAR_FOUND, VO_OK, 2736, true, 2},
        {U_FILE_ACCESS_ERROR, VO_FAIL, 2739, false, 60},
        {U_INVALID_TABLE_FILE, VO_FAIL, 2738, false, 60},
        {U_INVALID_CHAR_FOUND, VO_FAIL, 2737, false, 60},
    };
    for (const auto& p : posts) {
        VoErrorList list;
        ASSERT_EQ(list.pushCurrent(), VO_OK);
        EXPECT_EQ(voPostIcuStatus(p.err), p.result) << u_errorName(p.err);
        VoErrorList::popCurrent();
        if (p.message == 0) {
            EXPECT_EQ(list.count(), 0u);
            continue;
        }
        ASSERT_EQ(list.count(), 1u) << u_errorName(p.err);
        EXPECT_EQ(list.element(0)->messageNumber(), p.message);
        EXPECT_EQ(list.element(0)->isWarning(), p.warning);
        EXPECT_EQ(list.element(0)->sqlStateId(), p.state);
    }
}

// ---------------------------------------------------------------------------
// Low-level UTF-8 and argument checks

TEST(LowLevel, FromUtf8)
{
    char16_t wide[8];
    std::size_t units = 0;
    EXPECT_EQ(voConvertFromUtf8(wide, 8, "a\xC3\xA9", VO_CONV_NTS, &units, 0), VO_CONV_DONE);
    EXPECT_EQ(std::u16string(wide, units), u"a\u00E9");
    EXPECT_EQ(wide[units], 0);

    EXPECT_EQ(voConvertFromUtf8(wide, 8, "a\xC3\xA9zz", 3, &units, 1), VO_CONV_DONE);
    EXPECT_EQ(std::u16string(wide, units), swapped(u"a\u00E9"));

    wide[2] = u'x';
    EXPECT_EQ(voConvertFromUtf8(wide, 2, "abc", 3, &units, 0), VO_CONV_TRUNCATED);
    EXPECT_EQ(units, 2u);
    EXPECT_EQ(wide[2], u'x');
    EXPECT_EQ(voConvertFromUtf8(wide, 2, "ab", 2, &units, 0), VO_CONV_TRUNCATED);   // no room to end it
    EXPECT_EQ(voConvertFromUtf8(wide, 8, "a\xFF", 2, &units, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUtf8(nullptr, 8, "a", 1, &units, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUtf8(wide, 0, "a", 1, &units, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUtf8(wide, 8, "a", -1, &units, 0), VO_CONV_FAILED);
}

TEST(LowLevel, NullArgumentsFail)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open("UTF-8", &err);
    ASSERT_NE(c, nullptr);
    char narrow[4];
    char16_t wide[4];
    std::size_t n = 99, m = 99;
    EXPECT_EQ(voConvertFromUnicode(nullptr, 4, u"a", 1, &n, &m, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m, 0u);
    EXPECT_EQ(voConvertFromUnicode(narrow, 0, u"a", 1, &n, &m, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUnicode(narrow, 4, nullptr, 1, &n, &m, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertToUnicode(wide, 0, "a", 1, &n, &m, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertToUnicode(wide, 4, nullptr, 1, &n, &m, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUnicodeString(nullptr, 4, u"a", 1, &n, c, 0), VO_CONV_FAILED);
    EXPECT_EQ(voConvertFromUnicodeString(narrow, 4, nullptr, 0, &n, c, 0), VO_CONV_DONE);
    EXPECT_EQ(narrow[0], 0);
    ucnv_close(c);
}

// A conversion cut short leaves nothing behind for the next one.
TEST(LowLevel, NextConversionStartsClean)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open("UTF-8", &err);
    ASSERT_NE(c, nullptr);
    char narrow[8];
    std::size_t n = 0;
    EXPECT_EQ(voConvertFromUnicode(narrow, 2, u"a\u20AC", 2, &n, nullptr, c, 0), VO_CONV_TRUNCATED);
    EXPECT_EQ(voConvertFromUnicode(narrow, 8, u"b", 1, &n, nullptr, c, 0), VO_CONV_DONE);
    EXPECT_EQ(std::string(narrow, n), "b");
    ucnv_close(c);
}

TEST(LowLevel, AsciiAsItsOwnBytes)
{
    const struct {
        int32_t codePage;
        bool asIs;
    } cases[] = {
        {VO_CP_UTF8, true}, {VO_CP_ISO_8859_1, true}, {VO_CP_WINDOWS_1252, true},
        {17, false},    // Shift_JIS in its table here moves U+001A, U+001C and U+007F
        {2028, false},  // IBM037, EBCDIC
        {1019, false},  // UTF-32LE
        {1012, false},  // UTF-7 writes "+" as "+-"
    };
    for (const auto& c : cases) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* converter = voOpenCodePageConverter(c.codePage, &err);
        ASSERT_NE(converter, nullptr) << c.codePage;
        EXPECT_EQ(voWritesAsciiAsIs(converter), c.asIs) << c.codePage;
        // The converter is left ready for the next conversion.
        char out[8];
        std::size_t n = 0;
        EXPECT_EQ(voConvertFromUnicode(out, sizeof out, u"7", 1, &n, nullptr, converter, 0), VO_CONV_DONE);
        ucnv_close(converter);
    }
    EXPECT_FALSE(voWritesAsciiAsIs(nullptr));
}

// ---------------------------------------------------------------------------
// Complete characters

TEST(CompleteLength, Utf8)
{
    const struct {
        const char* bytes;
        std::size_t n;
        std::size_t complete;
    } cases[] = {
        {"", 0, 0},
        {"a", 1, 1},
        {"\xC3", 1, 0},
        {"\xC3\xA9", 2, 2},
        {"\xE2\x82", 2, 0},
        {"ab\xE2\x82", 4, 2},
        {"ab\xE2\x82\xAC", 5, 5},
        {"abcd\xF0\x9F\x98", 7, 4},
        {"\xF0\x9F\x98\x80", 4, 4},
        {"abc\xC3", 4, 3},
        {"abcdefg\xC3", 8, 7},
        {"\x80\x80\x80\x80", 4, 4},   // stray continuation bytes: nothing to complete
        {"a\xFF", 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voUtf8CompleteLength(c.bytes, c.n), c.complete) << c.n << " " << c.bytes;
}

TEST(CompleteLength, ByConverter)
{
    const struct {
        int32_t codePage;
        const char* bytes;
        std::size_t n;
        std::size_t complete;
    } cases[] = {
        {17, "\x93\xFA\x96", 3, 2},
        {17, "\x93\xFA\x96\x7B", 4, 4},
        {17, "\x81\x81", 2, 2},   // a trail byte that could also lead
        {17, "a\x81", 2, 1},
        {17, "\xB6", 1, 1},       // half-width katakana: one byte
        {2252, "\x80\x81", 2, 2},
        {106, "ab\xE2\x82", 4, 2},
        {1014, "a\0b", 3, 2},
        {17, "", 0, 0},
    };
    for (const auto& c : cases) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* conv = voOpenCodePageConverter(c.codePage, &err);
        ASSERT_NE(conv, nullptr);
        std::size_t m = 99;
        EXPECT_EQ(voCompleteCharLength(conv, c.codePage, c.bytes, c.n, &m), VO_OK);
        EXPECT_EQ(m, c.complete) << c.codePage << " " << c.n;
        ucnv_close(conv);
    }
}

} // namespace
