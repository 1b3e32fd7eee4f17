// Integer text in and out (range boundaries, blanks and signs, ASCII-only
// digits, error numbers and their parameters) and hex text.
#include "vo/text/VoNumber.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

// Every message template is its first parameter, so an error's text is the
// parameter it was given.
std::size_t paramOnly(uint32_t, char16_t* buffer, std::size_t capacity)
{
    // The terminator is not copied, and the result counts units, not bytes. One unit of the buffer
    // is held back, so capacity must be at least 1: with 0 the unsigned subtraction would wrap.
    const char16_t text[] = u"%s1";
    std::size_t n = std::min<std::size_t>(3, capacity - 1);
    std::memcpy(buffer, text, n * sizeof(char16_t));
    return n;
}

// Google Test builds a new fixture object for each test, so scope starts afresh. The two error
// helpers clear the list after checking it, which lets one test provoke several errors in turn; an
// error left unchecked makes the next count wrong.
class NumberText : public ::testing::Test {
protected:
    void SetUp() override { voSetMessageSource(paramOnly); }
    void TearDown() override { voSetMessageSource(nullptr); }
    // Exactly one error posted: its number and its text.
    void expectOneError(uint16_t number, const std::u16string& param)
    {
        // A failed ASSERT leaves this helper but not the calling test. It also keeps element(0)
        // from being read on an empty list.
        ASSERT_EQ(scope.list().count(), 1u);
        VoError* e = scope.list().element(0);
        EXPECT_EQ(e->messageNumber(), number);
        EXPECT_EQ(std::u16string(e->getTextW()), param);
        scope.list().clear();
    }
    void expectOneNumber(uint16_t number)
    {
        ASSERT_EQ(scope.list().count(), 1u);
        EXPECT_EQ(scope.list().element(0)->messageNumber(), number);
        scope.list().clear();
    }
    void expectNoError() { EXPECT_EQ(scope.list().count(), 0u); }
    VoErrorListScope scope;
};

TEST(NumberFormat, NarrowFitsOrGivesZero)
{
    char buf[32];
    struct Case {
        uint64_t value;
        std::size_t size;
        const char* want;   // null: does not fit
    };
    // Sizes are in characters and need no room for a terminator: 100 fits a size of 3 and gives 0
    // with 2. The values 999999999 and 1000000000 stand on both sides of a step in digit count.
    const Case cases[] = {{0, 1, "0"}, {100, 2, nullptr}, {100, 3, "100"}, {4294967295u, 10, "4294967295"},
                          {18446744073709551615u, 20, "18446744073709551615"}, {18446744073709551615u, 19, nullptr},
                          {1000000000, 10, "1000000000"}, {999999999, 9, "999999999"}};
    for (const Case& c : cases) {
        std::size_t n = strFormatU64(buf, c.size, c.value);
        if (c.want == nullptr) {
            EXPECT_EQ(n, 0u) << c.value;
        } else {
            ASSERT_EQ(n, std::strlen(c.want)) << c.value;
            EXPECT_EQ(std::string(buf, n), c.want);
        }
    }
    EXPECT_EQ(strFormatU32(buf, 1, 0), 1u);
    EXPECT_EQ(buf[0], '0');
    EXPECT_EQ(strFormatU32(buf, 2, 100), 0u);
}

TEST(NumberFormat, SignedNeedsTwoBeforeWriting)
{
    char buf[32];
    // The fill shows whether a refused call wrote anything: -5 needs two characters, and with a
    // size of 1 buf[0] must still be '#'.
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(strFormatI32(buf, 1, -5), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(strFormatI32(buf, 2, -5), 2u);
    EXPECT_EQ(std::string(buf, 2), "-5");
    // The minimum needs a sign and ten digits, 11 characters. Its magnitude, 2147483648, is beyond
    // int32_t, so negating it in that type would overflow.
    EXPECT_EQ(strFormatI32(buf, 11, std::numeric_limits<int32_t>::min()), 11u);
    EXPECT_EQ(std::string(buf, 11), "-2147483648");
    EXPECT_EQ(strFormatI32(buf, 10, std::numeric_limits<int32_t>::min()), 0u);
    EXPECT_EQ(strFormatI64(buf, 20, std::numeric_limits<int64_t>::min()), 20u);
    EXPECT_EQ(std::string(buf, 20), "-9223372036854775808");
    EXPECT_EQ(strFormatI64(buf, 5, 1234), 4u);
}

TEST(NumberFormat, WideAndBigEndianForms)
{
    char16_t w[32];
    EXPECT_EQ(wcsFormatI64(w, 32, -42), 3u);
    EXPECT_EQ(std::u16string(w, 3), u"-42");
    EXPECT_EQ(wcsFormatU32(w, 2, 123), 0u);
    EXPECT_EQ(wcsFormatU64(w, 32, 18446744073709551615u), 20u);
    EXPECT_EQ(wcsFormatI32(w, 32, 7), 1u);
    // Eight bytes hold four big-endian units. Sizes and results of the wcsBE functions count
    // units, so -12 gives 3 and fills six bytes, high byte first.
    unsigned char be[8];
    EXPECT_EQ(wcsBEFormatI32(be, 4, -12), 3u);
    const unsigned char want[] = {0, '-', 0, '1', 0, '2'};
    EXPECT_EQ(std::memcmp(be, want, sizeof want), 0);
    EXPECT_EQ(wcsBEFormatU64(be, 1, 10), 0u);
    EXPECT_EQ(wcsBEFormatU32(be, 1, 9), 1u);
    EXPECT_EQ(wcsBEFormatI64(be, 3, 99), 2u);

    // The From functions take no size, so the caller must supply VO_NUMBER_BUFFER elements. They
    // end the text with a zero that the returned count leaves out: 4294967295 gives 10.
    char16_t wbuf[VO_NUMBER_BUFFER];
    EXPECT_EQ(wcsFromU32(wbuf, 4294967295u), 10u);
    EXPECT_EQ(std::u16string(wbuf), u"4294967295");
    EXPECT_EQ(wcsFromI32(wbuf, -1), 2u);
    EXPECT_EQ(std::u16string(wbuf), u"-1");
    char nbuf[VO_NUMBER_BUFFER];
    EXPECT_EQ(strFromI64(nbuf, std::numeric_limits<int64_t>::min()), 20u);
    EXPECT_STREQ(nbuf, "-9223372036854775808");
    EXPECT_EQ(strFromU64(nbuf, 0), 1u);
    EXPECT_STREQ(nbuf, "0");
    EXPECT_EQ(strFromI32(nbuf, -2147483647 - 1), 11u);
    EXPECT_STREQ(nbuf, "-2147483648");
}

TEST_F(NumberText, Unsigned64NarrowBoundaries)
{
    struct Case {
        const char* text;
        uint16_t error;   // 0: parses
        uint64_t value;
        const char16_t* param;
    };
    // Blanks and plus signs may repeat and mix before the digits, and text without digits reads as
    // 0. The largest value and the first one too large both have twenty digits, so length alone
    // does not decide. Overflow gives 2701, a stray character or a minus sign 2702. The parameter
    // starts after the leading blanks.
    const Case cases[] = {
        {" +42  ", 0, 42, nullptr},
        {"+ + 7", 0, 7, nullptr},
        {"", 0, 0, nullptr},
        {"   ", 0, 0, nullptr},
        {"+", 0, 0, nullptr},
        {"18446744073709551615", 0, 18446744073709551615u, nullptr},
        {"18446744073709551616", 2701, 0, u"18446744073709551616"},
        {"99999999999999999999", 2701, 0, u"99999999999999999999"},
        {"  12a", 2702, 0, u"12a"},
        {"1 2", 2702, 0, u"1 2"},
        {"-1", 2702, 0, u"-1"},
        {"\xd9\xa1", 2702, 0, u"\u0661"},   // a non-ASCII digit (read as UTF-8) is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no case yields, so that a failed parse can be seen to leave the caller's
        // variable alone.
        uint64_t v = 12345;
        VoStatus st = strParseU64(c.text, &v);
        if (c.error == 0) {
            EXPECT_EQ(st, VO_OK);
            EXPECT_EQ(v, c.value);
            expectNoError();
        } else {
            EXPECT_EQ(st, VO_FAIL);
            EXPECT_EQ(v, 12345u);
            expectOneError(c.error, c.param);
        }
    }
}

TEST_F(NumberText, SignedNarrowBoundaries)
{
    int64_t v64 = 0;
    // The negative range reaches one further than the positive: 9223372036854775808 parses with a
    // minus sign and overflows without one. A minus sign still counts when blanks and a plus
    // follow it, so " - +5 " is -5.
    EXPECT_EQ(strParseI64("-9223372036854775808", &v64), VO_OK);
    EXPECT_EQ(v64, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(strParseI64(" - +5 ", &v64), VO_OK);
    EXPECT_EQ(v64, -5);
    EXPECT_EQ(strParseI64("9223372036854775807", &v64), VO_OK);
    EXPECT_EQ(v64, std::numeric_limits<int64_t>::max());
    expectNoError();
    EXPECT_EQ(strParseI64("9223372036854775808", &v64), VO_FAIL);
    expectOneError(2701, u"9223372036854775808");
    EXPECT_EQ(strParseI64("  -9223372036854775809", &v64), VO_FAIL);
    expectOneError(2701, u"-9223372036854775809");

    int32_t v32 = 0;
    EXPECT_EQ(strParseI32("-2147483648", &v32), VO_OK);
    EXPECT_EQ(v32, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(strParseI32("  -12 ", &v32), VO_OK);
    EXPECT_EQ(v32, -12);
    EXPECT_EQ(strParseI32("2147483647", &v32), VO_OK);
    EXPECT_EQ(v32, 2147483647);
    expectNoError();
    EXPECT_EQ(strParseI32("2147483648", &v32), VO_FAIL);
    expectOneError(2701, u"2147483648");
    EXPECT_EQ(strParseI32("-2147483649", &v32), VO_FAIL);
    expectOneError(2701, u"-2147483649");
    EXPECT_EQ(strParseI32("12x", &v32), VO_FAIL);
    expectOneError(2702, u"12x");
}

TEST_F(NumberText, Unsigned32Narrow)
{
    uint32_t v = 0;
    EXPECT_EQ(strParseU32(" 4294967295 ", &v), VO_OK);
    EXPECT_EQ(v, 4294967295u);
    EXPECT_EQ(strParseU32("17", nullptr), VO_OK);   // the value may be left out
    expectNoError();
    EXPECT_EQ(strParseU32("4294967296", &v), VO_FAIL);
    expectOneError(2701, u"4294967296");
    // Unlike strParseU64, which reports "-1" whole, this parser leaves the minus sign out of the
    // parameter.
    EXPECT_EQ(strParseU32("  -5", &v), VO_FAIL);
    expectOneError(2702, u"5");   // the text after the '-'
}

TEST_F(NumberText, CountedNarrow)
{
    uint16_t v16 = 0;
    EXPECT_EQ(strParseU16N("65535", 5, &v16), VO_OK);
    EXPECT_EQ(v16, 65535);
    EXPECT_EQ(strParseU16N("65536", 5, &v16), VO_FAIL);
    expectOneError(2701, u"65536");
    uint32_t v32 = 9;
    EXPECT_EQ(strParseU32N("12x", 2, &v32), VO_OK);   // only the counted bytes
    EXPECT_EQ(v32, 12u);
    EXPECT_EQ(strParseU32N("   ", 3, &v32), VO_OK);
    EXPECT_EQ(v32, 0u);
    EXPECT_EQ(strParseU32N(" + 8 ", 5, &v32), VO_OK);
    EXPECT_EQ(v32, 8u);
    expectNoError();
    // The octal escape takes three digits, so the literal is '1', a zero byte and '2'. Within the
    // count, the zero is a stray character and not the end of the text.
    EXPECT_EQ(strParseU32N("1\0002", 3, &v32), VO_FAIL);
    expectOneNumber(2702);
    EXPECT_EQ(strParseU32N("4294967296", 10, &v32), VO_FAIL);
    expectOneError(2701, u"4294967296");
    uint64_t v64 = 0;
    EXPECT_EQ(strParseU64N("18446744073709551615", 20, &v64), VO_OK);
    EXPECT_EQ(v64, 18446744073709551615u);
    EXPECT_EQ(strParseU64N("7 7", 3, &v64), VO_FAIL);
    expectOneError(2702, u"7 7");
}

TEST_F(NumberText, Utf16)
{
    int32_t i = 0;
    EXPECT_EQ(wcsParseI32(u"-2147483648", &i), VO_OK);
    EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(wcsParseI32(u"  -7 ", &i), VO_OK);
    EXPECT_EQ(i, -7);
    uint32_t u = 0;
    EXPECT_EQ(wcsParseU32(u"+ 7\u3000", &u), VO_OK);   // blanks are Unicode white space
    EXPECT_EQ(u, 7u);
    uint16_t s = 0;
    EXPECT_EQ(wcsParseU16(u"65535", &s), VO_OK);
    EXPECT_EQ(s, 65535);
    expectNoError();

    struct Bad {
        const char16_t* text;
        uint16_t error;
    };
    // Empty text is an error here, where the narrow parsers give 0. Digits outside ASCII are
    // refused although white space outside ASCII is accepted.
    const Bad bad[] = {
        {u"", 2702},
        {u"4294967296", 2701},
        {u"12 3", 2702},
        {u"\u0661\u0662", 2702},   // Arabic-Indic digits
        {u"\uFF11", 2702},         // a full-width digit
        {u"-1", 2702},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(wcsParseU32(b.text, &u), VO_FAIL);
        expectOneError(b.error, b.text);   // the whole text
    }
    EXPECT_EQ(wcsParseU16(u"65536", &s), VO_FAIL);
    expectOneError(2701, u"65536");
    EXPECT_EQ(wcsParseI32(u"2147483648", &i), VO_FAIL);
    expectOneError(2701, u"2147483648");
    EXPECT_EQ(wcsParseI32(u"-2147483649", &i), VO_FAIL);
    expectOneError(2701, u"-2147483649");
}

TEST_F(NumberText, HexEncodeAndDecode)
{
    // Source and destination are the same memory, and two bytes grow to four digits. Writing "1F"
    // from the front would overwrite 0xA0 before it was read, so the encoder has to cope with the
    // overlap.
    unsigned char inPlace[4] = {0x1F, 0xA0, 0, 0};
    EXPECT_EQ(hexEncode(reinterpret_cast<char*>(inPlace), inPlace, 2), 4u);
    EXPECT_EQ(std::memcmp(inPlace, "1FA0", 4), 0);

    char16_t wide[8];
    const unsigned char bytes[] = {0x00, 0xFF, 0x7E};
    // The result counts bytes: three input bytes give six UTF-16 units, which are 12 bytes.
    EXPECT_EQ(hexEncodeW(wide, bytes, 3), 12u);
    EXPECT_EQ(std::u16string(wide, 6), u"00FF7E");
    // Aligned because the same bytes are written as char16_t; eight bytes are just enough for the
    // four digits.
    alignas(char16_t) unsigned char wideInPlace[8] = {0xAB, 0x01};
    hexEncodeW(reinterpret_cast<char16_t*>(wideInPlace), wideInPlace, 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wideInPlace), 4), u"AB01");

    unsigned char out[4] = {};
    // An odd last digit fills the high half of its byte and the low half is 0: "ABC" gives AB C0.
    EXPECT_EQ(hexDecode(out, "ABC", 3), VO_OK);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xC0);
    EXPECT_EQ(hexDecode(out, "09af", 4), VO_OK);
    EXPECT_EQ(out[0], 0x09);
    EXPECT_EQ(out[1], 0xAF);
    // The literal is split so that the 2 does not become part of the octal escape. Without the
    // zero unit the digits are 1, 2 and f, giving 12 F0.
    EXPECT_EQ(hexDecodeW(out, u"1\0" u"2f", 4), VO_OK);   // zero units skipped
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0xF0);
    expectNoError();
    EXPECT_EQ(hexDecode(out, "G1", 2), VO_FAIL);
    expectOneNumber(2708);
    EXPECT_EQ(hexDecodeW(out, u"1 ", 2), VO_FAIL);
    expectOneNumber(2708);
    // The narrow decoder refuses the zero that the wide one skips.
    EXPECT_EQ(hexDecode(out, "1\0", 2), VO_FAIL);   // a zero byte is no digit
    expectOneNumber(2708);
}

} // namespace
