// The TDS encodings of parameter values: day numbers, 1/300-second ticks
// with their rounding, NUMN sign and magnitude, the big-endian hexadecimal
// form of UTF-16 text, the validation of binary literals, parameter names,
// and the staging records' sizing.
#include "syb/stmt/SybParam.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SybParamTest, DayNumbersFrom1900)
{
    struct Case {
        int32_t year;
        uint32_t month, day;
        int32_t want;
    } cases[] = {
        {1900, 1, 1, 0}, {1900, 1, 2, 1}, {1899, 12, 31, -1}, {1753, 1, 1, -53690},
        {2000, 3, 1, 36584}, {2024, 2, 29, 45349}, {9999, 12, 31, 2958463},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sybDayNumber(c.year, c.month, c.day), c.want) << c.year << "-" << c.month << "-" << c.day;
}

TEST(SybParamTest, TicksRoundToTheNearestThreeHundredth)
{
    struct Case {
        uint32_t h, m, s, ns;
        bool fraction;
        uint32_t want;
    } cases[] = {
        {0, 0, 0, 0, true, 0},
        {0, 0, 1, 0, true, 300},
        {23, 59, 59, 0, true, 86399u * 300},
        {0, 0, 0, 3333333, true, 1},          // 3.33 ms is one tick
        {0, 0, 0, 1666666, true, 0},          // just under half a tick
        {0, 0, 0, 1666667, true, 1},          // half a tick rounds up
        {0, 0, 0, 500000000, true, 150},
        {0, 0, 0, 998333333, true, 299},
        {0, 0, 0, 998333334, true, 299},      // never the next second
        {0, 0, 0, 999999999, true, 299},
        {12, 0, 0, 500000000, false, 43200u * 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sybTimeTicks(c.h, c.m, c.s, c.ns, c.fraction), c.want) << c.ns;
}

BaseDigitRecord digitsOf(const char* text, int16_t integerDigits, bool negative)
{
    BaseDigitRecord d{};
    d.integerDigits = integerDigits;
    d.digitCount = static_cast<int16_t>(std::strlen(text));
    d.negative = negative ? 1 : 0;
    std::memcpy(d.digits, text, std::strlen(text));
    return d;
}

TEST(SybParamTest, NumericSignAndMagnitude)
{
    uint8_t out[40] = {};
    // 123.45 as numeric(5,2): 12345 = 0x3039 in 3 magnitude bytes.
    ASSERT_EQ(sybEncodeNumeric(digitsOf("12345", 3, false), 5, 2, out), 4u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x30);
    EXPECT_EQ(out[3], 0x39);
    // -1.5 as numeric(10,3): -1500.
    uint32_t n = sybEncodeNumeric(digitsOf("15", 1, true), 10, 3, out);
    ASSERT_GT(n, 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[n - 2], 0x05);
    EXPECT_EQ(out[n - 1], 0xDC);
    // Digits below the scale are cut; zero has no sign.
    n = sybEncodeNumeric(digitsOf("", 0, true), 5, 0, out);
    ASSERT_GT(n, 1u);
    EXPECT_EQ(out[0], 0);
    // 38 nines fit numeric(38,0); a 39th digit does not.
    std::string nines(38, '9');
    EXPECT_EQ(sybEncodeNumeric(digitsOf(nines.c_str(), 38, false), 38, 0, out), 17u);
    std::string more(39, '9');
    EXPECT_EQ(sybEncodeNumeric(digitsOf(more.c_str(), 39, false), 38, 0, out), 0u);
    // 1000 does not fit numeric(3,0).
    EXPECT_EQ(sybEncodeNumeric(digitsOf("1", 4, false), 3, 0, out), 0u);
    // 4 x 10^38 does not fit numeric(38,0), though ten times 4 x 10^37
    // wraps past 128 bits to a value below the limit; written out or as a
    // bare exponent.
    std::string four = "4" + std::string(38, '0');
    EXPECT_EQ(sybEncodeNumeric(digitsOf(four.c_str(), 39, false), 38, 0, out), 0u);
    EXPECT_EQ(sybEncodeNumeric(digitsOf("4", 39, false), 38, 0, out), 0u);
    // Trailing zeros that the digit record leaves out: 5 x 10^2 with scale 2.
    n = sybEncodeNumeric(digitsOf("5", 3, false), 10, 2, out);
    ASSERT_GT(n, 2u);
    EXPECT_EQ(out[n - 2], 0xC3);  // 50000 = 0xC350
    EXPECT_EQ(out[n - 1], 0x50);
    // Up to precision 18 the value is worked in 64 bits: 18 nines fit
    // numeric(18,0) (0x0DE0B6B3A763FFFF in 8 magnitude bytes), a 19th digit
    // or a scale that raises them past 10^18 does not; 19 nines fit 19.
    std::string eighteen(18, '9');
    ASSERT_EQ(sybEncodeNumeric(digitsOf(eighteen.c_str(), 18, true), 18, 0, out), 9u);
    const uint8_t want[9] = {1, 0x0D, 0xE0, 0xB6, 0xB3, 0xA7, 0x63, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(out, want, 9), 0);
    EXPECT_EQ(sybEncodeNumeric(digitsOf(eighteen.c_str(), 18, false), 18, 1, out), 0u);
    EXPECT_EQ(sybEncodeNumeric(digitsOf((eighteen + "9").c_str(), 19, false), 18, 0, out), 0u);
    EXPECT_EQ(sybEncodeNumeric(digitsOf((eighteen + "9").c_str(), 19, false), 19, 0, out), 9u);
    // 16 integer digits and 2 of scale: the bench's numeric(18,2) at its top.
    EXPECT_EQ(sybEncodeNumeric(digitsOf(eighteen.c_str(), 16, false), 18, 2, out), 9u);
    EXPECT_EQ(std::memcmp(out + 1, want + 1, 8), 0);
}

TEST(SybParamTest, HexTextsAndNames)
{
    const char16_t text[] = u"A\u00e9\U0001F600";
    char16_t hex[16] = {};
    sybHexUtf16BigEndian(text, 4, hex);
    EXPECT_EQ(std::u16string(hex, 16), u"004100E9D83DDE00");

    EXPECT_TRUE(sybIsHexLiteral(u"0x00ff", 6));
    EXPECT_TRUE(sybIsHexLiteral(u"0x", 2));
    EXPECT_FALSE(sybIsHexLiteral(u"0x0g", 4));
    EXPECT_FALSE(sybIsHexLiteral(u"0x1' or 1=1", 11));
    EXPECT_FALSE(sybIsHexLiteral(u"12", 2));

    struct Case {
        uint32_t number;
        const char16_t* want;
    } names[] = {{1, u"@0001"}, {123, u"@0123"}, {9999, u"@9999"}, {12345, u"@12345"}};
    for (const Case& c : names) {
        char16_t buffer[12];
        sybMakeParameterName(buffer, c.number);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.want));
    }
}

TEST(SybParamTest, StagingKeepsEverySetWhenItGrows)
{
    VoErrorListScope scope;
    SybParamStaging staging;
    SybParamStage* s = staging.ensure(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(staging.count(), 4);
    EXPECT_EQ(staging.at(1), nullptr);
    ASSERT_EQ(SybParamStaging::size(s, 4, 3), VO_OK);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s->lengthAt(i), -1);
        std::memset(s->element(i), 'a' + static_cast<int>(i), 4);
        s->lengths[i] = 4;
    }
    ASSERT_EQ(SybParamStaging::growElements(s, 10), VO_OK);
    EXPECT_EQ(s->elementSize, 10u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(s->element(i), std::string(4, static_cast<char>('a' + i)).data(), 4), 0);
        EXPECT_EQ(s->lengthAt(i), 4);
    }
    EXPECT_EQ(s->lengthAt(3), -1);
    staging.releaseAll();
    EXPECT_EQ(s->value, nullptr);
    EXPECT_EQ(scope.list().count(), 0u);
}

} // namespace
