// The value-class converter for numbers and text: reading number text,
// integer ranges, truncation by mode and behaviour, packed decimal and digit
// records, float text and the decimal layout, code pages, and the number
// primitives.
#include "base/conv/BaseNumeric.h"
#include "tests/unit/base/BaseConvTestUtil.h"
#include "vo/charset/VoConverterCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using convtest::ConvTest;

// Each constant pairs one behaviour bit with one direction bit, because the converter takes both
// in a single flags argument. The mode is passed separately, so a test can vary how lost digits
// are reported without touching the flags.
constexpr uint32_t kToApp3 = BASE_CONV_ODBC3 | BASE_CONV_TO_APP;     // 6
constexpr uint32_t kToApp2 = BASE_CONV_ODBC2 | BASE_CONV_TO_APP;     // 5
constexpr uint32_t kFromApp3 = BASE_CONV_ODBC3 | BASE_CONV_FROM_APP; // 10
constexpr uint32_t kFromApp2 = BASE_CONV_ODBC2 | BASE_CONV_FROM_APP; // 9

// Wraps baseConvertScalar so that a test states only the value, the target and what it expects.
// The inherited clear() and onlyIndex() deal with the diagnostics a conversion posts; rows that
// share a fixture call clear() first so that one row's diagnostic isn't taken for the next one's.
class BaseNumeric : public ConvTest {
protected:
    // Text (UTF-8) into a numeric class; the bytes written land in out.
    VoStatus fromText(const std::string& text, uint16_t targetClass, void* out, int mode = BASE_MODE_WARN,
                      uint32_t flags = kToApp3, std::size_t capacity = 0, int16_t scale = 0)
    {
        // The reported length is dropped here; tests that care about it call baseConvertScalar
        // themselves. The buffer behind out has no size check, so the caller must provide one at
        // least as large as the target class.
        std::size_t length = 0;
        return baseConvertScalar(BASE_VC_CHAR, 106, text.data(), text.size(), targetClass, 0, out, &length,
                                 capacity, scale, mode, flags);
    }
    // Any class into UTF-8 text of a capacity; the text written, "!" on failure.
    std::string toText(uint16_t sourceClass, const void* source, std::size_t sourceLength, std::size_t capacity,
                       int16_t scale = 0, int mode = BASE_MODE_WARN, uint32_t flags = kToApp3)
    {
        // The '#' fill makes a write past the result visible. The capacity has to stay below 512,
        // since the guard check below reads the byte just after the text, which may be at index
        // capacity.
        char out[512];
        std::memset(out, '#', sizeof(out));
        // Reset first, so a length left by an earlier conversion can't be mistaken for this one's.
        m_length = 0;
        if (baseConvertScalar(sourceClass, 106, source, sourceLength, BASE_VC_CHAR, 106, out, &m_length, capacity,
                              scale, mode, flags) != VO_OK)
            return "!";
        // The reported length can exceed the capacity: in silent mode "123.456" in 5 characters
        // reports 7 while only "123.4" is written. Without the minimum, the returned string would
        // take in guard bytes.
        std::size_t shown = std::min(m_length, capacity);
        EXPECT_EQ(out[shown], '#') << "nothing written past the text";
        return std::string(out, shown);
    }
    // Text to text still goes through the number reader and the decimal layout, so the result is
    // normalised and not copied: "-0012.3400" comes back as "-12.34".
    std::string textToText(const std::string& text, std::size_t capacity, int16_t scale = 0,
                           int mode = BASE_MODE_WARN, uint32_t flags = kToApp3)
    {
        return toText(BASE_VC_CHAR, text.data(), text.size(), capacity, scale, mode, flags);
    }
    std::string doubleText(double x, std::size_t capacity, int mode = BASE_MODE_WARN)
    {
        return toText(BASE_VC_DOUBLE, &x, sizeof(x), capacity, 0, mode);
    }
    // The float is handed over at its own width on purpose. Widened to double first, 0.1f would be
    // 0.100000001490116 at 15 digits, where the float class gives ".1".
    std::string floatText(float x, std::size_t capacity)
    {
        return toText(BASE_VC_FLOAT, &x, sizeof(x), capacity);
    }

    // Length reported by the latest toText call. It may be larger than the text returned.
    std::size_t m_length = 0;
};

// ---------------------------------------------------------------------------
// Number text.

TEST_F(BaseNumeric, NumberTextReadsAsADouble)
{
    // An index of 0 marks a row that must succeed; in the other rows the value is unused. The
    // exponent rows show three outcomes: 1e-400 underflows quietly to 0, 1e400 reads as a number
    // but is out of range, and 1e32768 is a character error because the exponent itself doesn't
    // fit 16 signed bits, while -32768 still does.
    const struct {
        const char* text;
        double value;
        uint16_t index;
    } cases[] = {
        {"  -0012.3400  ", -12.34, 0}, {"+ 7", 7, 0}, {"\t.5\r\n", 0.5, 0}, {"5.", 5, 0}, {"0", 0, 0},
        {"-000", 0, 0}, {"1e-400", 0, 0}, {"12.5E+2", 1250, 0}, {"1e308", 1e308, 0}, {"1e-32768", 0, 0},
        {"1e400", 0, BASE_CONV_ERR_RANGE}, {"1e32768", 0, BASE_CONV_ERR_CHARACTER},
        {"12abc", 0, BASE_CONV_ERR_CHARACTER}, {"1 2", 0, BASE_CONV_ERR_CHARACTER},
        {"", 0, BASE_CONV_ERR_CHARACTER}, {"   ", 0, BASE_CONV_ERR_CHARACTER}, {"-", 0, BASE_CONV_ERR_CHARACTER},
        {".", 0, BASE_CONV_ERR_CHARACTER}, {"1e", 0, BASE_CONV_ERR_CHARACTER}, {"1.2.3", 0, BASE_CONV_ERR_CHARACTER},
        {"--1", 0, BASE_CONV_ERR_CHARACTER}, {"0x10", 0, BASE_CONV_ERR_CHARACTER},
    };
    for (const auto& c : cases) {
        clear();
        // No row expects -99, so a conversion that reports success without storing anything is
        // caught, even in the rows that expect 0.
        double v = -99;
        VoStatus st = fromText(c.text, BASE_VC_DOUBLE, &v);
        EXPECT_EQ(st, c.index == 0 ? VO_OK : VO_FAIL) << c.text;
        EXPECT_EQ(onlyIndex(), c.index) << c.text;
        if (c.index == 0) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    // A NUL inside the counted text ends it.
    double v = 0;
    // The explicit length of 7 is needed: built from the literal alone, the string would end at
    // the NUL and the bytes after it would never reach the converter.
    std::string withNul("42\0junk", 7);
    EXPECT_EQ(fromText(withNul, BASE_VC_DOUBLE, &v), VO_OK);
    EXPECT_EQ(v, 42);
}

TEST_F(BaseNumeric, SignificantDigitsAreLimitedTo79)
{
    // 79 sevens are the longest run accepted. The last check in this test adds one nonzero digit,
    // the 80th, and expects a character error, not a rounded value.
    std::string digits79(79, '7');
    double v = 0;
    EXPECT_EQ(fromText(digits79, BASE_VC_DOUBLE, &v), VO_OK);
    // Zeros only count once a later digit makes them significant.
    EXPECT_EQ(fromText("1" + std::string(200, '0'), BASE_VC_DOUBLE, &v), VO_OK);
    // The text has 201 digits but just one significant one; the trailing zeros only move the
    // decimal exponent.
    EXPECT_DOUBLE_EQ(v, 1e200);
    // Leading zeros are free too: a hundred of them after the point and then a 5 make 5e-101 from
    // a single significant digit.
    EXPECT_EQ(fromText("0." + std::string(100, '0') + "5", BASE_VC_DOUBLE, &v), VO_OK);
    EXPECT_DOUBLE_EQ(v, 5e-101);
    EXPECT_EQ(fromText(digits79 + "1", BASE_VC_DOUBLE, &v), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
}

// Number text in other encodings must give the same values as UTF-8. Source lengths are in bytes
// throughout, so three UTF-16 characters are passed as 6.
TEST_F(BaseNumeric, Utf16AndIdeographicSpaces)
{
    const char16_t le[] = u" \u3000-42 ";   // the ideographic space is white space in UTF-16
    int32_t v = 0;
    std::size_t n = 0;
    // The subtraction leaves out the two-byte terminator. The array is in host byte order, so
    // using it as little-endian text assumes a little-endian host.
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 1014, le, sizeof(le) - 2, BASE_VC_INT32, 0, &v, &n, 0, 0,
                                BASE_MODE_WARN, kToApp3),
              VO_OK);
    EXPECT_EQ(v, -42);
    // For a fixed-size target the length is the size of the value written, 4 for a 32-bit integer,
    // whatever the length of the source text.
    EXPECT_EQ(n, 4u);
    // Spelled out byte by byte, high byte first, so this big-endian input doesn't depend on the
    // host.
    const uint8_t be[] = {0, ' ', 0, '1', 0, '7'};
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 1013, be, sizeof(be), BASE_VC_INT32, 0, &v, &n, 0, 0,
                                BASE_MODE_WARN, kToApp3),
              VO_OK);
    EXPECT_EQ(v, 17);
    // A letter outside ASCII between two digits has to stop the conversion. Skipping it would turn
    // this text into 42.
    const char16_t foreign[] = u"4\u00e92";
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 1014, foreign, 6, BASE_VC_INT32, 0, &v, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
    clear();

    // 0x81 0x40 is a space where 0x81 leads a double-byte character.
    const char sjis[] = "\x81\x40" "12\x81\x40";
    // The six bytes are a two-byte space, "12" and another two-byte space. The literal is split
    // because a hex escape would otherwise swallow the digits that follow it.
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 17, sjis, 6, BASE_VC_INT32, 0, &v, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_EQ(v, 12);
    // The same bytes read as UTF-8 must fail: 0x81 can't start a character there, so it is neither
    // a space nor a digit.
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 106, sjis, 6, BASE_VC_INT32, 0, &v, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
}

// ---------------------------------------------------------------------------
// Integer targets.

TEST_F(BaseNumeric, IntegerRangesFromText)
{
    // The rows sit on each limit and one step beyond it. Values above the signed 64-bit range are
    // stored as the same bits read as signed: 18446744073709551615 appears as -1, and 1e19 as 1e19
    // - 2^64 = -8446744073709551616.
    const struct {
        const char* text;
        uint16_t targetClass;
        int64_t value;      // as the target's signedness reads it
        bool ok;
    } cases[] = {
        {"-128", BASE_VC_INT8, -128, true}, {"127", BASE_VC_INT8, 127, true}, {"128", BASE_VC_INT8, 0, false},
        {"-129", BASE_VC_INT8, 0, false}, {"255", BASE_VC_UINT8, 255, true}, {"256", BASE_VC_UINT8, 0, false},
        {"-1", BASE_VC_UINT8, 0, false}, {"-32768", BASE_VC_INT16, -32768, true},
        {"32768", BASE_VC_INT16, 0, false}, {"65535", BASE_VC_UINT16, 65535, true},
        {"-2147483648", BASE_VC_INT32, INT32_MIN, true}, {"2147483648", BASE_VC_INT32, 0, false},
        {"4294967295", BASE_VC_UINT32, 4294967295ll, true}, {"4294967296", BASE_VC_UINT32, 0, false},
        {"99999999999", BASE_VC_UINT32, 0, false},
        {"-9223372036854775808", BASE_VC_INT64, INT64_MIN, true},
        {"9223372036854775808", BASE_VC_INT64, 0, false},
        {"18446744073709551615", BASE_VC_UINT64, -1, true}, {"18446744073709551616", BASE_VC_UINT64, 0, false},
        {"-1", BASE_VC_UINT64, 0, false}, {"1e19", BASE_VC_UINT64, -8446744073709551616ll, true},
        {"123456789012345678901", BASE_VC_UINT64, 0, false}, {"-0", BASE_VC_UINT64, 0, true},
        {"1", BASE_VC_BIT, 1, true}, {"0", BASE_VC_BIT, 0, true}, {"2", BASE_VC_BIT, 0, false},
        {"-1", BASE_VC_BIT, 0, false},
    };
    for (const auto& c : cases) {
        clear();
        // Eight zeroed bytes hold the widest integer class, and the zeros serve as the upper bytes
        // when a narrower result is widened below.
        uint8_t out[8] = {};
        VoStatus st = fromText(c.text, c.targetClass, out);
        ASSERT_EQ(st, c.ok ? VO_OK : VO_FAIL) << c.text << " class " << c.targetClass;
        if (!c.ok) {
            EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE) << c.text;
            continue;
        }
        int64_t got = 0;
        std::size_t size = baseValueClassSize(c.targetClass);
        // Only the bytes of the target class are copied into the low end of got, which relies on a
        // little-endian host.
        std::memcpy(&got, out, size);
        // Signed integer classes are recognised by their odd class numbers. For INT8 and "-128"
        // the byte 0x80 first reads as 128; setting all bits above the low 8 makes it -128. UINT8
        // 255 has an even class and stays 255. The size test also avoids a shift by 64 bits, which
        // is undefined.
        if (size < 8 && (c.targetClass % 2 == 1) && (out[size - 1] & 0x80))   // sign-extend signed classes
            got |= static_cast<int64_t>(~0ull << (8 * size));
        EXPECT_EQ(got, c.value) << c.text;
    }
}

// Sources that are already binary integers are range-checked just like text. The length pointer
// may be null when the caller has no use for it.
TEST_F(BaseNumeric, IntegerSourcesAndWidths)
{
    int64_t big = INT64_MIN;
    int32_t v32 = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT64, 0, &big, 8, BASE_VC_INT32, 0, &v32, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    clear();
    // All 64 bits set is valid as unsigned but has no signed 64-bit counterpart, so it must fail
    // and not come out as -1.
    uint64_t top = UINT64_MAX;
    int64_t v64 = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_UINT64, 0, &top, 8, BASE_VC_INT64, 0, &v64, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    clear();
    // Widening has to extend the sign: -5 in two bytes must stay -5 in eight, and the length
    // reported is that of the target.
    int16_t small = -5;
    std::size_t n = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT16, 0, &small, 2, BASE_VC_INT64, 0, &v64, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_EQ(v64, -5);
    EXPECT_EQ(n, 8u);
    // A bit source must be 0 or 1.
    uint8_t bit = 2;
    EXPECT_EQ(baseConvertScalar(BASE_VC_BIT, 0, &bit, 1, BASE_VC_INT32, 0, &v32, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    // A bad bit in the source counts as malformed input, hence the character index. The text "2"
    // going into a bit target is a range error instead.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
    clear();
    // Time: seconds since midnight, below 86400.
    int32_t seconds = 86400;
    SQL_TIME_STRUCT t{};
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &seconds, 4, BASE_VC_TIME, 0, &t, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    // 86399 is 23 * 3600 + 59 * 60 + 59, the last second of the day. The fields are packed into
    // one decimal number so that a single comparison covers all three.
    seconds = 86399;
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &seconds, 4, BASE_VC_TIME, 0, &t, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 235959);
    EXPECT_EQ(n, 6u);
}

// A dropped fraction, by source, mode and behaviour.
TEST_F(BaseNumeric, FractionTruncationByModeAndBehaviour)
{
    double two5 = 2.5;
    // The same lost .5 has three outcomes. With the mode for data from the application, ODBC 3
    // behaviour turns it into an error and ODBC 2 into a warning; the warning mode succeeds with a
    // warning; the silent mode succeeds and posts nothing. Double and text sources must agree.
    const struct {
        uint16_t sourceClass;   // 14 double 2.5, 1 text "2.5"
        uint16_t targetClass;
        int mode;
        uint32_t flags;
        VoStatus st;
        uint16_t index;
        bool warning;
    } cases[] = {
        {BASE_VC_DOUBLE, BASE_VC_INT32, BASE_MODE_WARN, kToApp3, VO_OK, BASE_CONV_ERR_FRACTION, true},
        {BASE_VC_DOUBLE, BASE_VC_INT32, BASE_MODE_SILENT, kToApp3, VO_OK, 0, false},
        {BASE_VC_DOUBLE, BASE_VC_INT32, BASE_MODE_FROM_APP, kFromApp3, VO_FAIL, BASE_CONV_ERR_RIGHT_TRUNC, false},
        {BASE_VC_DOUBLE, BASE_VC_INT32, BASE_MODE_FROM_APP, kFromApp2, VO_OK, BASE_CONV_ERR_FRACTION, true},
        {BASE_VC_DOUBLE, BASE_VC_INT64, BASE_MODE_FROM_APP, kFromApp3, VO_FAIL, BASE_CONV_ERR_RIGHT_TRUNC, false},
        {BASE_VC_CHAR, BASE_VC_INT32, BASE_MODE_FROM_APP, kFromApp3, VO_FAIL, BASE_CONV_ERR_RIGHT_TRUNC, false},
        {BASE_VC_CHAR, BASE_VC_INT32, BASE_MODE_FROM_APP, kFromApp2, VO_OK, BASE_CONV_ERR_FRACTION, true},
        {BASE_VC_CHAR, BASE_VC_INT32, BASE_MODE_WARN, kToApp3, VO_OK, BASE_CONV_ERR_FRACTION, true},
        {BASE_VC_CHAR, BASE_VC_INT64, BASE_MODE_FROM_APP, kFromApp3, VO_FAIL, BASE_CONV_ERR_RIGHT_TRUNC, false},
    };
    for (const auto& c : cases) {
        clear();
        // Wide enough for both targets. A 32-bit target fills only the low four bytes, so the
        // value check below masks with 0xFFFFFFFF.
        int64_t out = 0;
        VoStatus st = c.sourceClass == BASE_VC_DOUBLE
                          ? baseConvertScalar(BASE_VC_DOUBLE, 0, &two5, 8, c.targetClass, 0, &out, nullptr, 0, 0,
                                              c.mode, c.flags)
                          : fromText("2.5", c.targetClass, &out, c.mode, c.flags);
        EXPECT_EQ(st, c.st) << c.sourceClass << " mode " << c.mode << " flags " << c.flags;
        EXPECT_EQ(onlyIndex(), c.index) << c.sourceClass << " mode " << c.mode << " flags " << c.flags;
        // With no diagnostic posted there is nothing to ask the severity of, so the silent row
        // skips this check.
        if (c.index != 0) {
            EXPECT_EQ(lastIsWarning(), c.warning);
        }
        if (st == VO_OK) {
            EXPECT_EQ(out & 0xFFFFFFFF, 2);
        }
    }
    // Out of range under the application's ODBC 3 behaviour: 22001 for text, 22003 otherwise (a bit
    // too); a bit's fraction is 22001.
    clear();
    uint8_t bit = 0;
    EXPECT_EQ(fromText("7", BASE_VC_BIT, &bit, BASE_MODE_FROM_APP, kFromApp3), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    clear();
    // 0.5 lies between the two values a bit can hold, so it is reported as a lost fraction,
    // whereas 7 is a range error.
    EXPECT_EQ(fromText("0.5", BASE_VC_BIT, &bit, BASE_MODE_FROM_APP, kFromApp3), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    clear();
    int16_t s = 0;
    EXPECT_EQ(fromText("70000", BASE_VC_INT16, &s, BASE_MODE_FROM_APP, kFromApp3), VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    clear();
    // A negative double is out of range for a bit, even a small one.
    double minusHalf = -0.5;
    EXPECT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &minusHalf, 8, BASE_VC_BIT, 0, &bit, nullptr, 0, 0,
                                BASE_MODE_WARN, kToApp3),
              VO_FAIL);
    // An unsigned 32-bit target treats the same value differently: there -0.5 is accepted, as the
    // next test shows.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
}

TEST_F(BaseNumeric, DoubleAndFloatTargets)
{
    // The limits are tried from both sides. An infinity passes into a float, which has one of its
    // own, while the finite 1e39 exceeds the largest float, about 3.4e38. For UINT32, -0.5 is
    // accepted because dropping the fraction leaves 0, but -1.5 would leave -1. The value
    // 18446744073709551616.0 is exactly 2^64, one past the largest UINT64. A NaN has no integer or
    // digit form.
    const struct {
        double x;
        uint16_t targetClass;
        bool ok;
    } cases[] = {
        {1e39, BASE_VC_FLOAT, false}, {-1e39, BASE_VC_FLOAT, false},
        {std::numeric_limits<double>::infinity(), BASE_VC_FLOAT, true}, {3.4e38, BASE_VC_FLOAT, true},
        {std::nan(""), BASE_VC_INT32, false}, {9.3e18, BASE_VC_INT64, false}, {-9.2e18, BASE_VC_INT64, true},
        {18446744073709551616.0, BASE_VC_UINT64, false}, {1.8e19, BASE_VC_UINT64, true},
        {-0.5, BASE_VC_UINT32, true}, {-1.5, BASE_VC_UINT32, false}, {std::nan(""), BASE_VC_DIGITS, false},
    };
    for (const auto& c : cases) {
        clear();
        // Sized for the digit record, the largest target in the table.
        uint8_t out[sizeof(BaseDigitRecord)] = {};
        VoStatus st = baseConvertScalar(BASE_VC_DOUBLE, 0, &c.x, 8, c.targetClass, 0, out, nullptr, 80, 0,
                                        BASE_MODE_SILENT, kToApp3);
        EXPECT_EQ(st, c.ok ? VO_OK : VO_FAIL) << c.x << " class " << c.targetClass;
    }
    float f = 0;
    // 123456789 needs more bits than a float's significand has; the nearest float is 123456792.
    // That rounding is no error and must still return VO_OK.
    int32_t i = 123456789;
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &i, 4, BASE_VC_FLOAT, 0, &f, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_FLOAT_EQ(f, 123456789.0f);
}

// ---------------------------------------------------------------------------
// Packed decimal and digit records.

TEST_F(BaseNumeric, PackedDecimalTargets)
{
    // Each byte holds two digits, except that the last half byte is the sign: C for plus, D for
    // minus. A precision of p takes p / 2 + 1 bytes, so 4 digits need 3 bytes and get a leading
    // zero: "-1.5" becomes 00 01 5D. "-0.04" at scale 1 is cut to zero and loses its minus. "1234"
    // fails because precision 5 with scale 2 leaves room for three integer digits. The cut
    // fraction is reported only under ODBC 2 behaviour here.
    const struct {
        const char* text;
        std::size_t precision;
        int16_t scale;
        uint32_t flags;
        std::vector<uint8_t> bytes;   // empty: out of range
        uint16_t index;
    } cases[] = {
        {"123.456", 5, 2, kToApp3, {0x12, 0x34, 0x5C}, 0},
        {"123.456", 5, 2, kToApp2, {0x12, 0x34, 0x5C}, BASE_CONV_ERR_FRACTION},
        {"-1.5", 3, 1, kToApp3, {0x01, 0x5D}, 0},
        {"-1.5", 4, 1, kToApp3, {0x00, 0x01, 0x5D}, 0},
        {"0", 3, 0, kToApp3, {0x00, 0x0C}, 0},
        {"-0.04", 3, 1, kToApp3, {0x00, 0x0C}, 0},
        {"1234", 5, 2, kToApp3, {}, BASE_CONV_ERR_RANGE},
        {"999", 3, 0, kToApp3, {0x99, 0x9C}, 0},
    };
    for (const auto& c : cases) {
        clear();
        uint8_t out[8];
        // A filler no expected value contains, so the check on out[n] notices a write one byte too
        // far.
        std::memset(out, 0xEE, sizeof(out));
        std::size_t n = 0;
        VoStatus st = baseConvertScalar(BASE_VC_CHAR, 106, c.text, std::strlen(c.text), BASE_VC_PACKED, 0, out, &n,
                                        c.precision, c.scale, BASE_MODE_WARN, c.flags);
        EXPECT_EQ(onlyIndex(), c.index) << c.text;
        // Out-of-range rows have no bytes to compare, so only the status and the index checked
        // above apply.
        if (c.bytes.empty()) {
            EXPECT_EQ(st, VO_FAIL) << c.text;
            continue;
        }
        ASSERT_EQ(st, VO_OK) << c.text;
        ASSERT_EQ(n, c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0xEE) << "nothing written past the value";
    }
}

TEST_F(BaseNumeric, PackedDecimalSources)
{
    const uint8_t value[] = {0x12, 0x34, 0x5D};   // -123.45 at scale 2
    // Packed bytes don't carry their scale, so the caller must pass it: the digits 12345 with
    // scale 2 are read as 123.45.
    EXPECT_EQ(toText(BASE_VC_PACKED, value, sizeof(value), 20, 2), "-123.45");
    int32_t i = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_PACKED, 0, value, sizeof(value), BASE_VC_INT32, 0, &i, nullptr, 0, 2,
                                BASE_MODE_WARN, kToApp3),
              VO_OK);
    // The fraction is cut toward zero, -123.45 to -123 and not -124, and the loss is posted as a
    // warning.
    EXPECT_EQ(i, -123);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    clear();
    const uint8_t zeros[] = {0x00, 0x00, 0x1C};   // leading zeros go: 1 at scale 0
    EXPECT_EQ(toText(BASE_VC_PACKED, zeros, sizeof(zeros), 20, 0), "1");
    // The half byte A stands where a digit is required, so the value is refused as malformed even
    // though its last half byte is a good sign.
    const uint8_t bad[] = {0x1A, 0x0C};
    EXPECT_EQ(toText(BASE_VC_PACKED, bad, sizeof(bad), 20, 0), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
}

// Builds a source record. The value is the digit string with the point after integerDigits places,
// so 2 and "125" mean 12.5. Digits are stored without a terminator and digitCount gives their
// number. Nothing checks their length, so callers must keep the text within the record's digit
// array.
BaseDigitRecord record(int16_t integerDigits, const char* digits, bool negative = false, int16_t exponent = 0)
{
    BaseDigitRecord r{};
    r.integerDigits = integerDigits;
    r.digitCount = static_cast<int16_t>(std::strlen(digits));
    r.negative = negative ? 1 : 0;
    r.exponent = exponent;
    std::memcpy(r.digits, digits, std::strlen(digits));
    return r;
}

TEST_F(BaseNumeric, DigitRecordTargets)
{
    // A nonzero preset asks for the digits as they are, ignoring the scale; zero asks for a value
    // fitted to precision and scale. integerDigits may be negative: 0.0012 is .12 shifted two
    // places right, so -2 with digits "12". Trailing zeros aren't stored, so 1200 is "12" with 4
    // integer digits. "123.456" with precision 4 and scale 2 fails, as only two integer places
    // remain.
    const struct {
        const char* text;
        int16_t preset;
        std::size_t precision;
        int16_t scale;
        uint32_t flags;
        int16_t integerDigits;
        const char* digits;     // null: out of range
        uint16_t index;
    } cases[] = {
        {"123.456", 1, 80, 0, kToApp3, 3, "123456", 0},
        {"-0.00120", 1, 80, 0, kToApp3, -2, "12", 0},
        {"123.456", 0, 5, 2, kToApp3, 3, "12345", BASE_CONV_ERR_FRACTION},
        {"123.456", 0, 4, 2, kToApp3, 0, nullptr, BASE_CONV_ERR_RANGE},
        {"0.004", 0, 5, 2, kToApp3, 1, "0", BASE_CONV_ERR_FRACTION},
        {"1200", 0, 4, 0, kToApp3, 4, "12", 0},
        {"0", 0, 1, 0, kToApp3, 1, "0", 0},
    };
    for (const auto& c : cases) {
        clear();
        BaseDigitRecord out{};
        // The exponent field is input as well as output: the converter reads it to choose between
        // the two forms, so it has to be set before the call.
        out.exponent = c.preset;
        std::size_t n = 0;
        VoStatus st = baseConvertScalar(BASE_VC_CHAR, 106, c.text, std::strlen(c.text), BASE_VC_DIGITS, 0, &out,
                                        &n, c.precision, c.scale, BASE_MODE_WARN, c.flags);
        EXPECT_EQ(onlyIndex(), c.index) << c.text;
        if (c.digits == nullptr) {
            EXPECT_EQ(st, VO_FAIL);
            continue;
        }
        ASSERT_EQ(st, VO_OK) << c.text;
        // The length is that of the whole record, however few digits are in use.
        EXPECT_EQ(n, 88u);
        EXPECT_EQ(out.integerDigits, c.integerDigits) << c.text;
        EXPECT_EQ(std::string(out.digits, static_cast<std::size_t>(out.digitCount)), c.digits) << c.text;
    }
    // A digit record cut to the scale from the application under ODBC 3
    // behaviour is silent; the same value as text fails.
    BaseDigitRecord in = record(3, "12345");   // 123.45
    BaseDigitRecord out{};
    EXPECT_EQ(baseConvertScalar(BASE_VC_DIGITS, 0, &in, sizeof(in), BASE_VC_DIGITS, 0, &out, nullptr, 5, 1,
                                BASE_MODE_FROM_APP, kFromApp3),
              VO_OK);
    EXPECT_EQ(onlyIndex(), 0);
    EXPECT_EQ(std::string(out.digits, static_cast<std::size_t>(out.digitCount)), "1234");
    // A fresh record puts the exponent back to 0, so the text is fitted to precision 5 and scale 1
    // just like the record before it.
    out = BaseDigitRecord{};
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, 106, "123.45", 6, BASE_VC_DIGITS, 0, &out, nullptr, 5, 1,
                                BASE_MODE_FROM_APP, kFromApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    clear();
    // A double becomes its ecvt digits with the exponent flag.
    double tenth = 0.1;
    out = BaseDigitRecord{};
    // Without this flag the scale of 0 would apply and cut 0.1 down to nothing.
    out.exponent = 1;
    EXPECT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &tenth, 8, BASE_VC_DIGITS, 0, &out, nullptr, 80, 0,
                                BASE_MODE_SILENT, kToApp3),
              VO_OK);
    EXPECT_EQ(std::string(out.digits, static_cast<std::size_t>(out.digitCount)), "1");
    // No digits before the point: "1" with 0 integer digits is .1.
    EXPECT_EQ(out.integerDigits, 0);
    EXPECT_EQ(out.exponent, 1);
    float third = 1.0f / 3;
    // out is reused with its exponent still 1, so the digits are again kept whole. A float yields
    // 7 significant digits, where a double gives up to 15.
    EXPECT_EQ(baseConvertScalar(BASE_VC_FLOAT, 0, &third, 4, BASE_VC_DIGITS, 0, &out, nullptr, 80, 0,
                                BASE_MODE_SILENT, kToApp3),
              VO_OK);
    EXPECT_EQ(std::string(out.digits, static_cast<std::size_t>(out.digitCount)), "3333333");
}

TEST_F(BaseNumeric, DigitRecordSources)
{
    BaseDigitRecord r = record(2, "125", true);
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, sizeof(r), 20), "-12.5");
    // integerDigits counts the stored positions, including the two spaces and two zeros, so it has
    // to be 6 here for the value to be 12.
    r = record(6, "  0012");   // leading spaces and zeros go
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, sizeof(r), 20), "12");
    r = record(1, "1x");
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, sizeof(r), 20), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
    clear();
    r = record(1, "1");
    // The record's own count isn't taken at face value: 81 digits are refused although the one
    // digit present is valid.
    r.digitCount = 81;
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, sizeof(r), 20), "!");
    clear();
    r = record(1, "12345");
    // The record itself is complete; only the length passed is short. The converter must go by
    // that length and not read all five digits just because digitCount says so.
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, 10, 20), "!") << "the digits run past the given length";
    clear();
    EXPECT_EQ(toText(BASE_VC_DIGITS, &r, 4, 20), "!") << "shorter than the record's head";
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_CHARACTER);
}

// ---------------------------------------------------------------------------
// Text targets.

TEST_F(BaseNumeric, DecimalLayout)
{
    // Fraction digits may be cut with a warning, but losing an integer digit is a range error. No
    // zero is written before the point. With exponent text the plain form is used when it fits:
    // 1.5E-7 takes 9 characters as .00000015, so it is plain at capacity 10 but 1E-7 at capacity
    // 5. 1.2345E10 fails at capacity 3 because even 1E10 needs four. When "-0.5" can't keep a
    // digit, the result is "0" without the sign.
    const struct {
        const char* text;
        std::size_t capacity;
        int16_t scale;
        const char* out;        // "!" for failure
        uint16_t index;
    } cases[] = {
        {"-0012.3400", 10, 0, "-12.34", 0}, {"0.5", 10, 0, ".5", 0}, {"-0.05", 10, 0, "-.05", 0},
        {"1.5", 10, 3, "1.500", 0}, {"10", 10, 2, "10.00", 0}, {"0", 10, 2, "0", 0}, {"1200", 10, 0, "1200", 0},
        {"123.456", 5, 0, "123.4", BASE_CONV_ERR_FRACTION}, {"123456", 5, 0, "!", BASE_CONV_ERR_RANGE},
        {"0.123", 1, 0, "0", BASE_CONV_ERR_FRACTION}, {"-0.5", 2, 0, "0", BASE_CONV_ERR_FRACTION},
        // Exponent form, only for text that has an exponent.
        {"1.2345E10", 9, 0, "1.2345E10", 0}, {"1.2345E10", 7, 0, "1.23E10", BASE_CONV_ERR_FRACTION},
        {"1.2345E10", 3, 0, "!", BASE_CONV_ERR_RANGE}, {"1.5E-7", 5, 0, "1E-7", BASE_CONV_ERR_FRACTION},
        {"1.5E-7", 10, 0, ".00000015", 0}, {"1.25E0", 3, 0, "1.2", BASE_CONV_ERR_FRACTION},
        {"-12.5E1", 6, 2, "-125", 0},
    };
    for (const auto& c : cases) {
        clear();
        EXPECT_EQ(textToText(c.text, c.capacity, c.scale), c.out) << c.text << " in " << c.capacity;
        EXPECT_EQ(onlyIndex(), c.index) << c.text << " in " << c.capacity;
    }
    // Mode 0 reports the length the whole text needs and posts nothing.
    clear();
    EXPECT_EQ(textToText("123.456", 5, 0, BASE_MODE_SILENT), "123.4");
    // "123.456" has 7 characters; the caller can compare this with the capacity to learn that the
    // text was cut, since no diagnostic says so.
    EXPECT_EQ(m_length, 7u);
    EXPECT_TRUE(diags().empty());
    // From the application under ODBC 3 behaviour a cut text is 22001.
    EXPECT_EQ(textToText("123.456", 5, 0, BASE_MODE_FROM_APP, kFromApp3), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
}

TEST_F(BaseNumeric, FloatText)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(doubleText(1234567.0, 22), "1234567");
    EXPECT_EQ(floatText(0.1f, 13), ".1");
    EXPECT_EQ(doubleText(0.1, 22), ".1");
    EXPECT_EQ(doubleText(1e300, 10), "1E300");
    // The capacity picks the notation: the plain form needs 10 characters and fits 22, while the
    // next line allows 8 and gets the 7-character exponent form.
    EXPECT_EQ(doubleText(-1.5e-7, 22), "-.00000015");
    EXPECT_EQ(doubleText(-1.5e-7, 8), "-1.5E-7");
    EXPECT_EQ(doubleText(0.0, 22), "0");
    // Negative zero is written without its sign.
    EXPECT_EQ(doubleText(-0.0, 22), "0");
    EXPECT_EQ(doubleText(1.0 / 3, 22), ".333333333333333");
    // Digits are rounded to 7 for a float and to 15 for a double. The largest float is
    // 3.40282346...E38, so the 7 digits are 3.402823.
    EXPECT_EQ(floatText(3.4028235e38f, 13), "3.402823E38");
    EXPECT_EQ(doubleText(-1.7976931348623157e308, 22), "-1.79769313486232E308");
    EXPECT_EQ(doubleText(5e-324, 22), "4.94065645841247E-324");
    // Half up at the last digit kept, even where the exact value is a tie.
    EXPECT_EQ(floatText(1234566.5f, 13), "1234567");
    // The value has 16 digits, so its final 5 is rounded away at 15. Half up gives ...010;
    // rounding ties to even would give ...000.
    EXPECT_EQ(doubleText(1000000000000005.0, 22), "1000000000000010");
    EXPECT_EQ(doubleText(0.125, 22), ".125");
    // Placed by the decimal layout when neither notation fits.
    EXPECT_EQ(doubleText(123456.789, 5), "1.2E5");
    // The integer part alone needs six characters, so five leave room only for 1.2E5, and the
    // dropped digits are posted as a warning.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    clear();
    // Seven characters hold the six integer digits and the point, and the point stays even though
    // the 5 after it is cut.
    EXPECT_EQ(doubleText(123456.5, 7), "123456.");
    clear();
    // Infinities and NaNs.
    EXPECT_EQ(doubleText(inf, 10), "1.#INF");
    EXPECT_EQ(doubleText(-inf, 10), "-1.#INF");
    EXPECT_EQ(doubleText(std::nan(""), 10), "1.#QNAN");
    EXPECT_EQ(doubleText(-std::numeric_limits<double>::signaling_NaN(), 10), "-1.#SNAN");
    // Infinities and NaNs that fit whole are ordinary results and post nothing.
    EXPECT_TRUE(diags().empty());
    // These texts are cut like a fraction: four of the seven characters are kept, with a warning.
    EXPECT_EQ(doubleText(std::nan(""), 4), "1.#Q");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    clear();
    EXPECT_EQ(doubleText(std::nan(""), 4, BASE_MODE_SILENT), "1.#Q");
    EXPECT_TRUE(diags().empty());
    // A double as text is never longer than its capacity of 22.
    for (double x : {-1.23456789012345e-7, 1.23456789012345e21, -9.87654321098765e-300, 123456789012345678.0}) {
        // The longest case is a sign, 15 digits, a point and a negative three-digit exponent.
        // -9.87654321098765E-300 is exactly 22 characters, so one more digit would break the
        // bound.
        std::string t = doubleText(x, 22);
        EXPECT_LE(t.size(), 22u) << x;
        EXPECT_NE(t, "!") << x;
    }
}

// formatFloatText works in two stages. If a notation fits, it writes the text and sets done; if
// not, it still returns VO_OK, clears done and leaves the rounded digits in the record for the
// decimal layout to place. A caller must therefore look at done and not just at the status.
TEST_F(BaseNumeric, FormatFloatTextFillsTheRecordWhenItCannotPlace)
{
    char out[8];
    BaseDigitRecord r{};
    // Starts as the opposite of what the first call must report, so a call that never sets it is
    // noticed. The second call starts from false for the same reason.
    bool done = true;
    std::size_t n = 0;
    EXPECT_EQ(formatFloatText(123456.789, BASE_VC_DOUBLE, out, 5, 106, &r, &done, &n), VO_OK);
    EXPECT_FALSE(done);
    EXPECT_EQ(r.integerDigits, 6);
    EXPECT_EQ(std::string(r.digits, static_cast<std::size_t>(r.digitCount)), "123456789");
    // The exponent flag in the record lets the later layout use exponent form, which is how the
    // double conversion of this value in 5 characters ends as 1.2E5.
    EXPECT_EQ(r.exponent, 1);
    EXPECT_EQ(formatFloatText(-2.5, BASE_VC_DOUBLE, out, 5, 106, &r, &done, &n), VO_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(std::string(out, n), "-2.5");
}

TEST_F(BaseNumeric, IntegerText)
{
    int32_t v = -12345;
    EXPECT_EQ(toText(BASE_VC_INT32, &v, 4, 6), "-12345");
    // Integers are never shortened: "-12345" needs six characters, and with five the conversion
    // fails instead of dropping a digit.
    EXPECT_EQ(toText(BASE_VC_INT32, &v, 4, 5), "!");
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    clear();
    uint64_t top = UINT64_MAX;
    EXPECT_EQ(toText(BASE_VC_UINT64, &top, 8, 20), "18446744073709551615");
    // The lowest value can't be negated in 64 signed bits, so it shows whether the sign is handled
    // apart from the digits. Its text fills the 20 characters exactly, as does the largest
    // unsigned value above.
    int64_t low = INT64_MIN;
    EXPECT_EQ(toText(BASE_VC_INT64, &low, 8, 20), "-9223372036854775808");
}

TEST_F(BaseNumeric, TextInUtf16AndThroughTheHook)
{
    int32_t v = -42;
    uint8_t out[16];
    std::size_t n = 0;
    ASSERT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &v, 4, BASE_VC_CHAR, 1014, out, &n, 16, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    // The length counts bytes, not characters: three characters of two bytes each.
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{'-', 0, '4', 0, '2', 0}));
    ASSERT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &v, 4, BASE_VC_CHAR, 1013, out, &n, 16, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0, '-', 0, '4', 0, '2'}));
    // The capacity of a UTF-16 target counts bytes: 5 bytes hold two characters.
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &v, 4, BASE_VC_CHAR, 1014, out, &n, 5, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    clear();

    // A negative code page needs the hook, both ways.
    const char latin[] = " 7.25 ";
    double d = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, -4, latin, 6, BASE_VC_DOUBLE, 0, &d, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    // The text is plain digits and spaces, yet it fails without a hook: a negative code page isn't
    // read directly, whatever the text contains.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_GENERAL);
    clear();
    // The hook is given the cache's address, so the cache is declared first and is destroyed after
    // it.
    VoConverterCache cache;
    BaseCacheCodePageHook hook(&cache);
    EXPECT_EQ(baseConvertScalar(BASE_VC_CHAR, -4, latin, 6, BASE_VC_DOUBLE, 0, &d, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3, &hook),
              VO_OK);
    EXPECT_EQ(d, 7.25);
    // A negative code page works as a target as well, and through the hook -1014 yields the same
    // two-byte layout as 1014 does directly.
    ASSERT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &d, 8, BASE_VC_CHAR, -1014, out, &n, 16, 0, BASE_MODE_WARN,
                                kToApp3, &hook),
              VO_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{'7', 0, '.', 0, '2', 0, '5', 0}));
    // Here each character takes one byte and none matches ASCII, so digits copied without
    // conversion would be caught.
    ASSERT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &d, 8, BASE_VC_CHAR, -2028, out, &n, 16, 0, BASE_MODE_WARN,
                                kToApp3, &hook),
              VO_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0xF7, 0x4B, 0xF2, 0xF5})) << "EBCDIC 037";
}

// ---------------------------------------------------------------------------
// Dates from numbers, and what the converter refuses.

TEST_F(BaseNumeric, DatesFromNumbers)
{
    int32_t day = 2451545;   // 2000-01-01
    SQL_DATE_STRUCT date{};
    std::size_t n = 0;
    ASSERT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &day, 4, BASE_VC_DATE, 0, &date, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    // One decimal number holds year, month and day, so a wrong carry in any of them shows up in a
    // single comparison.
    EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20000101);
    EXPECT_EQ(n, 6u);
    // Whole day numbers fall on midnight here, so a fraction of .5 is 12:00. In the astronomical
    // Julian date the day begins at noon, so the two differ by half a day.
    double noon = 2451545.5;
    SQL_TIMESTAMP_STRUCT ts{};
    ASSERT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &noon, 8, BASE_VC_TIMESTAMP, 0, &ts, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_OK);
    EXPECT_EQ(ts.day, 1);
    EXPECT_EQ(ts.hour, 12);
    EXPECT_EQ(ts.fraction, 0u);
    EXPECT_EQ(n, 16u);
    // A timestamp and back through its double.
    SQL_TIMESTAMP_STRUCT in{2001, 2, 3, 4, 5, 6, 500000000};
    // The input's fraction is in nanoseconds: 500000000 is half a second, so the double has to
    // carry more than whole seconds.
    double x = 0;
    ASSERT_EQ(baseConvertScalar(BASE_VC_TIMESTAMP, 0, &in, 16, BASE_VC_DOUBLE, 0, &x, nullptr, 0, 0,
                                BASE_MODE_WARN, kToApp3),
              VO_OK);
    ASSERT_EQ(baseConvertScalar(BASE_VC_DOUBLE, 0, &x, 8, BASE_VC_TIMESTAMP, 0, &ts, nullptr, 0, 0,
                                BASE_MODE_WARN, kToApp3),
              VO_OK);
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20010203);
    EXPECT_EQ(ts.hour * 10000 + ts.minute * 100 + ts.second, 40506);
    // At this size neighbouring doubles are 2^-31 of a day apart, about 40 microseconds or 40000
    // nanoseconds, so the fraction can't return exactly; 50000 leaves room for one step.
    EXPECT_NEAR(ts.fraction, 500000000u, 50000u) << "a day number in a double keeps some 40 microseconds";
    day = 5373485;   // the day after 9999-12-31
    EXPECT_EQ(baseConvertScalar(BASE_VC_INT32, 0, &day, 4, BASE_VC_DATE, 0, &date, &n, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RANGE);
    clear();
    const uint8_t guid[16] = {};
    int32_t i = 0;
    EXPECT_EQ(baseConvertScalar(BASE_VC_GUID, 0, guid, 16, BASE_VC_INT32, 0, &i, nullptr, 0, 0, BASE_MODE_WARN,
                                kToApp3),
              VO_FAIL);
    // The pair of classes is what is refused, so the index differs from those for a bad or
    // oversized value.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RESTRICTED);
}

// ---------------------------------------------------------------------------
// Primitives.

TEST_F(BaseNumeric, Decimal128)
{
    // Each text must survive the trip to 16 bytes and back. 18446744073709551616 is 2^64, the
    // first value that needs the upper eight bytes.
    const char* texts[] = {"0", "1", "12345", "18446744073709551616", BASE_NUMERIC128_MAX};
    for (const char* t : texts) {
        uint8_t v[16];
        ASSERT_EQ(parseDecimalDigits128(t, std::strlen(t), v), VO_OK) << t;
        char out[BASE_DECIMAL128_TEXT];
        // The returned length leaves out the terminator, which is written all the same, as the
        // string comparison below relies on it.
        EXPECT_EQ(formatDecimal128(v, out), std::strlen(t));
        EXPECT_STREQ(out, t);
    }
    uint8_t v[16];
    ASSERT_EQ(parseDecimalDigits128("256", 3, v), VO_OK);
    // The least significant byte comes first: 256 is byte 0 equal to 0 and byte 1 equal to 1.
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 1);
    // This is 2^128, one more than 16 bytes can hold. It has the same 39 digits as the largest
    // value, so counting digits isn't enough to refuse it.
    EXPECT_EQ(parseDecimalDigits128("340282366920938463463374607431768211456", 39, v), VO_FAIL);
    std::vector<convtest::Diag> d = diags();
    // Stops the test here if nothing was posted, since the next lines index the first diagnostic.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].index, BASE_CONV_ERR_RANGE);
    EXPECT_EQ(d[0].message, BASE_MSG_OUT_OF_RANGE);
}

// Uses a suite name of its own because GoogleTest doesn't allow TEST and TEST_F to share one.
TEST(BaseNumericPrimitives, DigitsAndExponents)
{
    // The length is 12 while the value has ten digits, so leading zeros must not count toward
    // overflow.
    EXPECT_EQ(parseDigitsU32("004294967295", 12), 4294967295u);
    EXPECT_EQ(parseDigitsU64("123456789012345678", 18), 123456789012345678ull);
    // used is the number of characters taken, sign included, so "+12x" gives 3 and the caller can
    // go on at the x. Zero means no exponent was read, either because no digit followed or because
    // the value is outside -32768 to 32767.
    const struct {
        const char* text;
        std::size_t used;
        int16_t value;
    } cases[] = {
        {"12", 2, 12}, {"+12x", 3, 12}, {"-32768", 6, -32768}, {"32767", 5, 32767}, {"32768", 0, 0},
        {"-32769", 0, 0}, {"", 0, 0}, {"-", 0, 0}, {"x1", 0, 0},
    };
    for (const auto& c : cases) {
        int16_t v = 0;
        EXPECT_EQ(parseExponent(c.text, std::strlen(c.text), &v), c.used) << c.text;
        // After a return of 0 the stored value means nothing, so it isn't compared.
        if (c.used != 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    char out[10] = {};
    // A value too large for its field is written as asterisks of the same width, so a fixed layout
    // around it keeps its positions.
    formatTwoDigits(out, 100);
    EXPECT_EQ(std::string(out, 2), "**");
    formatTwoDigits(out, 7);
    EXPECT_EQ(std::string(out, 2), "07");
    formatThreeDigits(out, 42);
    EXPECT_EQ(std::string(out, 3), "042");
    formatFourDigits(out, 10000);
    EXPECT_EQ(std::string(out, 4), "****");
    formatFraction9(out, 5);
    EXPECT_EQ(std::string(out, 9), "000000005");
    // Ten digits in a field of nine; 999999999 is the largest fraction that fits.
    formatFraction9(out, 1000000000);
    EXPECT_EQ(std::string(out, 9), "*********");
    const uint8_t le[] = {'a', 0, 0xE9, 0, 'b', 0};
    const uint8_t be[] = {0, 'a', 0x30, 0x00, 0, 'b'};
    char narrow[4] = {};
    // The capacity of 2 stops the output before the third character, and a character outside ASCII
    // becomes one asterisk. In the big-endian input that also applies to the ideographic space,
    // which the number reader accepts as white space.
    EXPECT_EQ(narrowUtf16LE(narrow, 2, le, 3), 2u);
    EXPECT_EQ(std::string(narrow, 2), "a*");
    EXPECT_EQ(narrowUtf16BE(narrow, 4, be, 3), 3u);
    EXPECT_EQ(std::string(narrow, 3), "a*b");
    double ip = 0;
    // Both parts keep the sign, because the split is toward zero: -2.25 gives -2 and -0.25.
    // Rounding down would give -3 and 0.75.
    EXPECT_DOUBLE_EQ(splitDouble(-2.25, &ip), -0.25);
    EXPECT_EQ(ip, -2);
}

} // namespace
