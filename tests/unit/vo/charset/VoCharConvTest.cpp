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
