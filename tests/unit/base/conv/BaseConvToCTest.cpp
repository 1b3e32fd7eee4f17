// Conversion of column values and output parameters into C types: text in
// pieces and through the cache, hex, number text with caps and trimming,
// dates, GUIDs, the numeric structure, binary structures, intervals, range
// errors and NULL.
#include "base/conv/BaseConvToC.h"
#include "base/conv/BaseNumeric.h"
#include "tests/unit/base/BaseConvTestUtil.h"
#include "vo/charset/VoCodePage.h"
#include "vo/charset/VoConverterCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

namespace {

using convtest::ConvTest;

// Doubles every byte ("ab" -> "aabb"); counts its calls.
class DoublingHook : public BaseCodePageHook {
public:
    // Writes whole pairs and stops before one that would not fit: "abc" with room for 5 gives
    // "aabb" and truncated, since 4 is less than 6. The call succeeds even then; the caller learns
    // of the cut from the flag.
    VoStatus convertText(int32_t, const void* source, std::size_t sourceBytes, int32_t, void* target,
                         std::size_t capacity, std::size_t* written, bool* truncated) override
    {
        ++calls;
        const char* in = static_cast<const char*>(source);
        char* out = static_cast<char*>(target);
        std::size_t n = 0;
        for (std::size_t k = 0; k < sourceBytes && n + 2 <= capacity; ++k) {
            out[n++] = in[k];
            out[n++] = in[k];
        }
        *written = n;
        *truncated = n < sourceBytes * 2;
        return VO_OK;
    }
    // Tells a piece served from the cache from one that was converted again, which the output
    // alone would not show.
    int calls = 0;
};

// Fixture for converting a column value into an application's buffer. run() builds a fresh buffer
// description for each conversion, while ctx stays the same through a test. An offset, a
// workaround or a cached conversion therefore carries over into the next run unless the test sets
// it back.
class BaseConvToC : public ConvTest {
protected:
    // Converts into a buffer of size bytes; the result, the bytes in buf and
    // the reported length in len.
    VoStatus run(int16_t sqlType, int16_t cType, const void* data, std::size_t length, uint16_t valueClass,
                 int32_t size, int16_t scale = 0, int32_t precision = 0, bool isUnsigned = false,
                 int32_t codePage = 106)
    {
        // The filler shows which bytes were left alone, and -99 in len shows that no length was
        // reported. Tests of refused conversions rely on both.
        std::memset(buf, '#', sizeof(buf));
        len = -99;
        BaseOutString out(buf, static_cast<SQLLEN>(size), &len, nullptr);
        // The terminator has to match the character size: one byte for narrow text, two for
        // UTF-16.
        out.setTerminatorWidth(cType == SQL_C_WCHAR ? 2 : 1);
        return baseConvertToC(ctx, sqlType, precision, scale, isUnsigned, cType, out, data, length, valueClass,
                              codePage, nullptr);
    }
    // The value arrives as text whatever the SQL type is, the way a decimal or a timestamp can be
    // delivered as characters.
    VoStatus text(int16_t sqlType, int16_t cType, const std::string& s, int32_t size, int16_t scale = 0)
    {
        return run(sqlType, cType, s.data(), s.size(), BASE_VC_CHAR, size, scale);
    }
    std::string dump()
    {
        std::string s;
        for (const convtest::Diag& d : diags())
            s += std::to_string(d.index) + "/" + d.text + " ";
        return s;
    }
    // Reads up to the first zero byte, so it suits narrow results that were terminated. Raw binary
    // results are compared with memcmp instead.
    std::string str() const { return std::string(buf); }
    // Keeps the low byte of each unit, which is enough for the ASCII results compared here. The
    // units are copied out because buf is a plain char array without the alignment of char16_t.
    std::string wide(std::size_t units) const
    {
        std::string s;
        for (std::size_t k = 0; k < units; ++k) {
            char16_t u;
            std::memcpy(&u, buf + 2 * k, 2);
            s.push_back(static_cast<char>(u));
        }
        return s;
    }

    BaseToCContext ctx;
    char buf[512];
    SQLLEN len = 0;
};

TEST_F(BaseConvToC, SameCodePageTextInPiecesWithTruncation)
{
    // The size includes the terminator, so 5 bytes take 4 characters. len still reports the full
    // 11, which tells the application how much there is.
    ASSERT_EQ(VO_OK, text(SQL_VARCHAR, SQL_C_CHAR, "hello world", 5));
    EXPECT_EQ("hell", str());
    EXPECT_EQ(11, len);
    EXPECT_EQ(BASE_CONV_ERR_TRUNCATED, onlyIndex());
    EXPECT_TRUE(lastIsWarning());
    clear();
    // The second piece starts after the four characters already delivered. len then counts what is
    // left from there: 11 - 4 = 7.
    ctx.getDataOffset = 4;
    ASSERT_EQ(VO_OK, text(SQL_VARCHAR, SQL_C_CHAR, "hello world", 20));
    EXPECT_EQ("o world", str());
    EXPECT_EQ(7, len);
    EXPECT_EQ(0u, diags().size());
}

TEST_F(BaseConvToC, OtherCodePageConvertedOnceAndServedFromCache)
{
    DoublingHook hook;
    ctx.hook = &hook;
    std::string v = "abc";
    // "abc" becomes the six bytes "aabbcc". Room for 3 takes "aa" and the terminator, and len
    // gives the converted length, not the 3 bytes of the source.
    ASSERT_EQ(VO_OK, run(SQL_VARCHAR, SQL_C_CHAR, v.data(), v.size(), BASE_VC_CHAR, 3, 0, 0, false, 1252));
    EXPECT_EQ("aa", str());
    EXPECT_EQ(6, len);
    // The offset counts converted bytes: after "aa" the rest is "bbcc". The call count of 1 below
    // shows that it came from the cache.
    ctx.getDataOffset = 2;
    ASSERT_EQ(VO_OK, run(SQL_VARCHAR, SQL_C_CHAR, v.data(), v.size(), BASE_VC_CHAR, 10, 0, 0, false, 1252));
    EXPECT_EQ("bbcc", str());
    EXPECT_EQ(4, len);
    EXPECT_EQ(1, hook.calls);
    EXPECT_EQ(0, ctx.consumed);
}

TEST_F(BaseConvToC, BinaryAsHexText)
{
    const uint8_t bytes[] = {0x01, 0xAB};
    ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_CHAR, bytes, 2, BASE_VC_BINARY, 10));
    EXPECT_EQ("01AB", str());
    EXPECT_EQ(4, len);
    ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_WCHAR, bytes, 2, BASE_VC_BINARY, 20));
    EXPECT_EQ("01AB", wide(4));
    // Four digits of two bytes each; the length is in bytes for wide text.
    EXPECT_EQ(8, len);
    EXPECT_EQ(0u, diags().size());
    // Room for one byte's digits only: whole digit pairs, full length, 01004.
    ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_CHAR, bytes, 2, BASE_VC_BINARY, 4));
    EXPECT_EQ("01", str());
    EXPECT_EQ(4, len);
    // Progress is counted in digits, not in source bytes: one byte was shown, so two digits were
    // consumed.
    EXPECT_EQ(2, ctx.consumed);
    EXPECT_EQ(BASE_CONV_ERR_TRUNCATED, onlyIndex());
    // Room for one digit: one digit a piece, the next piece after it.
    clear();
    // One digit and the terminator are the whole room. Keeping to whole pairs would deliver
    // nothing and the reading would never advance, so a single digit is given.
    ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_CHAR, bytes, 2, BASE_VC_BINARY, 2));
    EXPECT_EQ("0", str());
    EXPECT_EQ(1, ctx.consumed);
    clear();
    // An offset of 3 digits lies in the middle of the second byte: "01A" has been read and "B" is
    // left.
    ctx.getDataOffset = 3;
    ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_WCHAR, bytes, 2, BASE_VC_BINARY, 4));
    EXPECT_EQ("B", wide(1));
    EXPECT_EQ(2, len);
    EXPECT_EQ(0u, diags().size());
}

// Values longer than one chunk of the encoder's scratch space: every digit
// right, narrow and wide, whole and in pieces.
TEST_F(BaseConvToC, LongBinaryAsHexTextWholeAndInPieces)
{
    std::vector<uint8_t> bytes(100);
    std::string hex;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        // The factor is odd, so the 100 values are all different modulo 256, and a chunk that is
        // repeated or misplaced changes the text.
        bytes[k] = static_cast<uint8_t>(k * 37 + 11);
        static const char digits[] = "0123456789ABCDEF";
        hex.push_back(digits[bytes[k] >> 4]);
        hex.push_back(digits[bytes[k] & 15]);
    }
    for (std::size_t n : {33u, 40u, 64u, 65u, 100u}) {
        clear();
        ctx.getDataOffset = 0;
        // Room for 60 source bytes: each takes two digits of two bytes, and 2 bytes go to the
        // terminator. The lengths up to 64 and beyond cover both a whole and a cut result.
        ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_WCHAR, bytes.data(), n, BASE_VC_BINARY, 4 * 60 + 2)) << n;
        std::size_t whole = n <= 60 ? n : 60;
        EXPECT_EQ(hex.substr(0, 2 * whole), wide(2 * whole)) << n;
        // The reported length is that of the whole value, even where only 60 bytes were shown.
        EXPECT_EQ(static_cast<SQLLEN>(4 * n), len) << n;
        ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_CHAR, bytes.data(), n, BASE_VC_BINARY, 256)) << n;
        EXPECT_EQ(hex.substr(0, 2 * n), str()) << n;
    }
    // In pieces of 26 digits: the offset moves by the digits the piece
    // wrote.
    std::string got;
    ctx.getDataOffset = 0;
    // The guard ends the loop if the offset stops moving. 200 digits in pieces of 26 need 8
    // rounds, so 20 is ample.
    for (int guard = 0; guard < 20 && ctx.getDataOffset < 200; ++guard) {
        ASSERT_EQ(VO_OK, run(SQL_VARBINARY, SQL_C_WCHAR, bytes.data(), 100, BASE_VC_BINARY, 4 * 13 + 2));
        // len is what was left before this piece. As long as that is 52 bytes or more, the piece
        // holds 26 digits. The last one starts at digit 182, reports 36 bytes and holds 18.
        std::size_t units = len < 4 * 13 ? static_cast<std::size_t>(len) / 2 : 26;
        got += wide(units);
        ctx.getDataOffset += ctx.consumed;
    }
    EXPECT_EQ(hex, got);
}

TEST_F(BaseConvToC, NumberTextIntoCharacterTypes)
{
    int32_t i = -1234;
    ASSERT_EQ(VO_OK, run(SQL_INTEGER, SQL_C_CHAR, &i, 4, BASE_VC_INT32, 20));
    EXPECT_EQ("-1234", str());
    EXPECT_EQ(5, len);
    ASSERT_EQ(VO_OK, run(SQL_INTEGER, SQL_C_WCHAR, &i, 4, BASE_VC_INT32, 20));
    EXPECT_EQ("-1234", wide(5));
    EXPECT_EQ(10, len);
    double d = 1.0 / 3.0;
    ASSERT_EQ(VO_OK, run(SQL_DOUBLE, SQL_C_CHAR, &d, 8, BASE_VC_DOUBLE, 200));
    // The buffer has room for 200, so the limit of 22 characters comes from the type. A float is
    // held to 13 in the same way.
    EXPECT_LE(str().size(), 22u);
    EXPECT_EQ(static_cast<SQLLEN>(str().size()), len);
    float f = 1.0f / 3.0f;
    ASSERT_EQ(VO_OK, run(SQL_REAL, SQL_C_CHAR, &f, 4, BASE_VC_FLOAT, 200));
    EXPECT_LE(str().size(), 13u);
    EXPECT_EQ(0u, diags().size());
    // Whole digits that do not fit are out of range (22003).
    ASSERT_EQ(VO_FAIL, run(SQL_INTEGER, SQL_C_CHAR, &i, 4, BASE_VC_INT32, 3)) << dump();
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
}

TEST_F(BaseConvToC, TrailingZerosTrimmedOnlyWithWorkaround)
{
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_CHAR, "10.500", 20, 3));
    EXPECT_EQ("10.500", str());
    // The point goes together with the last zero behind it: "3.000" becomes "3" and not "3.".
    ctx.workarounds = BASE_WA_TRIM_ZEROS;
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_CHAR, "10.500", 20, 3));
    EXPECT_EQ("10.5", str());
    EXPECT_EQ(4, len);
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_CHAR, "3.000", 20, 3));
    EXPECT_EQ("3", str());
    EXPECT_EQ(1, len);
}

TEST_F(BaseConvToC, TrimTable)
{
    // Zeros are trimmed only behind a decimal point. In "1200" and "100" they carry the value, and
    // the zero in "1E10" belongs to the exponent.
    struct Case { const char* in; const char* out; } cases[] = {
        {"12.500", "12.5"}, {"7.000", "7"}, {"1200", "1200"}, {"-0.50", "-0.5"}, {"1.25", "1.25"},
        {"100", "100"}, {"0", "0"}, {"", ""}, {"1E10", "1E10"},
    };
    for (const Case& c : cases) {
        // The input is not changed; the answer is the length to keep.
        std::size_t n = baseTrimTrailingZeros(c.in, std::strlen(c.in), 1);
        EXPECT_EQ(std::string(c.out), std::string(c.in, n)) << c.in;
    }
    const char16_t wideText[] = u"2.50";
    // Length and answer are in bytes and the last argument is the character width: four units are
    // 8 bytes, and without the final zero 6 remain.
    EXPECT_EQ(6u, baseTrimTrailingZeros(reinterpret_cast<const char*>(wideText), 8, 2));
}

TEST_F(BaseConvToC, DateAndTimeTextNeedWholeBuffer)
{
    SQL_DATE_STRUCT date{2024, 2, 29};
    // Ten characters fill the 20 bytes and leave no room for the two-byte terminator. A date is
    // not cut, so this fails where character data would give a warning; 22 bytes are enough.
    ASSERT_EQ(VO_FAIL, run(SQL_TYPE_DATE, SQL_C_WCHAR, &date, 6, BASE_VC_DATE, 20));
    std::vector<convtest::Diag> d = diags();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(BASE_CONV_ERR_RANGE, d[0].index);
    EXPECT_EQ(BASE_MSG_OUT_OF_RANGE, d[0].message);
    clear();
    ASSERT_EQ(VO_OK, run(SQL_TYPE_DATE, SQL_C_WCHAR, &date, 6, BASE_VC_DATE, 22));
    EXPECT_EQ("2024-02-29", wide(10));
    EXPECT_EQ(20, len);
    SQL_TIME_STRUCT time{13, 5, 9};
    ASSERT_EQ(VO_OK, run(SQL_TYPE_TIME, SQL_C_CHAR, &time, 6, BASE_VC_TIME, 9));
    EXPECT_EQ("13:05:09", str());
    // Nine bytes pass the size check for wide text too; the text itself
    // then does not fit and the converter reports it, not message 6071.
    clear();
    ASSERT_EQ(VO_FAIL, run(SQL_TYPE_TIME, SQL_C_WCHAR, &time, 6, BASE_VC_TIME, 9));
    EXPECT_NE(BASE_MSG_OUT_OF_RANGE, diags().at(0).message);
    clear();
    // Eight bytes are one short of the size check, which counts eight characters and a terminator,
    // so this time message 6071 is the one posted.
    ASSERT_EQ(VO_FAIL, run(SQL_TYPE_TIME, SQL_C_WCHAR, &time, 6, BASE_VC_TIME, 8));
    EXPECT_EQ(BASE_MSG_OUT_OF_RANGE, diags().at(0).message);
    clear();
    ASSERT_EQ(VO_OK, run(SQL_TYPE_TIME, SQL_C_WCHAR, &time, 6, BASE_VC_TIME, 18));
    EXPECT_EQ("13:05:09", wide(8));
    EXPECT_EQ(16, len);
    // A timestamp value shown as a date column's text is converted first.
    SQL_TIMESTAMP_STRUCT ts{2001, 12, 31, 23, 59, 58, 0};
    clear();
    ASSERT_EQ(VO_OK, run(SQL_TYPE_TIMESTAMP, SQL_C_CHAR, &ts, 16, BASE_VC_TIMESTAMP, 30));
    EXPECT_EQ("2001-12-31 23:59:58", str());
    EXPECT_EQ(19, len);
    // The text has 19 characters, so with its terminator it needs 20 bytes.
    ASSERT_EQ(VO_FAIL, run(SQL_TYPE_TIMESTAMP, SQL_C_CHAR, &ts, 16, BASE_VC_TIMESTAMP, 19));
}

TEST_F(BaseConvToC, NumericCTypesAndRange)
{
    int32_t big = 70000;
    ASSERT_EQ(VO_FAIL, run(SQL_INTEGER, SQL_C_SSHORT, &big, 4, BASE_VC_INT32, 2));
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
    clear();
    // A size of 0 does not matter for a fixed-size C type: the four bytes are written whatever the
    // size says, so the application's buffer has to be large enough for the type.
    ASSERT_EQ(VO_OK, run(SQL_INTEGER, SQL_C_SLONG, &big, 4, BASE_VC_INT32, 0));
    int32_t got;
    std::memcpy(&got, buf, 4);
    EXPECT_EQ(70000, got);
    EXPECT_EQ(4, len);
    ASSERT_EQ(VO_OK, text(SQL_VARCHAR, SQL_C_DOUBLE, "2.5", 0));
    double dv;
    std::memcpy(&dv, buf, 8);
    EXPECT_EQ(2.5, dv);
    EXPECT_EQ(8, len);
    // Text that is no number is reported as an invalid character value, not as out of range.
    ASSERT_EQ(VO_FAIL, text(SQL_VARCHAR, SQL_C_SLONG, "abc", 0));
    EXPECT_EQ(BASE_CONV_ERR_CHARACTER, onlyIndex());
}

TEST_F(BaseConvToC, NumericStructure)
{
    SQL_NUMERIC_STRUCT n;
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_NUMERIC, "0.001", sizeof(n)));
    std::memcpy(&n, buf, sizeof(n));
    // The precision is at least the scale: the value is just 1, but three decimals need a
    // precision of 3.
    EXPECT_EQ(3, n.precision);
    EXPECT_EQ(3, n.scale);
    // In this structure 1 stands for plus and 0 for minus.
    EXPECT_EQ(1, n.sign);
    EXPECT_EQ(1, n.val[0]);
    EXPECT_EQ(19, len);
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_NUMERIC, "-12.5", sizeof(n)));
    std::memcpy(&n, buf, sizeof(n));
    EXPECT_EQ(0, n.sign);
    EXPECT_EQ(125, n.val[0]);
    EXPECT_EQ(1, n.scale);
    EXPECT_EQ(0u, diags().size());
    // 40 significant digits: 39 kept, scale reduced, 01S07.
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_NUMERIC, "1.234567890123456789012345678901234567891", sizeof(n)));
    // One digit has to go and it is taken from the decimals, so the scale falls from 39 to 38 and
    // the loss is only a warning.
    std::memcpy(&n, buf, sizeof(n));
    EXPECT_EQ(39, n.precision);
    EXPECT_EQ(38, n.scale);
    EXPECT_EQ(BASE_CONV_ERR_FRACTION, onlyIndex());
    clear();
    // With this setting the exponent is written out into the digits: 123E2 becomes 12300 with
    // scale 0 and precision 5.
    ctx.usePositiveScale = true;
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_NUMERIC, "123E2", sizeof(n)));
    std::memcpy(&n, buf, sizeof(n));
    EXPECT_EQ(5, n.precision);
    EXPECT_EQ(0, n.scale);
    // The value needs two bytes, low byte first: 0x0C + 0x30 * 256 = 12300.
    EXPECT_EQ(12300, n.val[0] | (n.val[1] << 8));
    // Written out, 1E40 has 41 digits. These are whole digits, which cannot be dropped like
    // decimals, so the value is refused.
    ASSERT_EQ(VO_FAIL, text(SQL_DECIMAL, SQL_C_NUMERIC, "1E40", sizeof(n)));
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
}

TEST_F(BaseConvToC, BinaryStructuresAndRawBytes)
{
    int32_t v = 0x01020304;
    // Half an integer has no meaning, so a structure that does not fit is refused and not cut.
    ASSERT_EQ(VO_FAIL, run(SQL_INTEGER, SQL_C_BINARY, &v, 4, BASE_VC_INT32, 2));
    EXPECT_EQ(BASE_MSG_OUT_OF_RANGE, diags().at(0).message);
    clear();
    ASSERT_EQ(VO_OK, run(SQL_INTEGER, SQL_C_BINARY, &v, 4, BASE_VC_INT32, 4));
    EXPECT_EQ(0, std::memcmp(buf, &v, 4));
    EXPECT_EQ(4, len);
    // Character bytes may be cut. Four are copied with a warning, and the filler in buf[4] shows
    // that binary output gets no terminator.
    ASSERT_EQ(VO_OK, text(SQL_VARCHAR, SQL_C_BINARY, "abcdef", 4));
    EXPECT_EQ(0, std::memcmp(buf, "abcd", 4));
    EXPECT_EQ('#', buf[4]);
    EXPECT_EQ(6, len);
    EXPECT_EQ(BASE_CONV_ERR_TRUNCATED, onlyIndex());
    clear();
    SQLGUID g{};
    ASSERT_EQ(VO_FAIL, run(SQL_GUID, SQL_C_BINARY, &g, 16, BASE_VC_GUID, 8));
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
    clear();
    SQL_DATE_STRUCT date{1999, 1, 2};
    ASSERT_EQ(VO_OK, run(SQL_TYPE_DATE, SQL_C_BINARY, &date, 6, BASE_VC_DATE, 6));
    EXPECT_EQ(0, std::memcmp(buf, &date, 6));
}

TEST_F(BaseConvToC, Guids)
{
    SQLGUID g{0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::string form = "01234567-89AB-CDEF-0102-030405060708";
    ASSERT_EQ(VO_OK, run(SQL_GUID, SQL_C_CHAR, &g, 16, BASE_VC_GUID, 37));
    EXPECT_EQ(form, str());
    EXPECT_EQ(36, len);
    // The 36 characters fit, but the terminator does not. A GUID is not delivered in part.
    ASSERT_EQ(VO_FAIL, run(SQL_GUID, SQL_C_CHAR, &g, 16, BASE_VC_GUID, 36));
    EXPECT_EQ(BASE_CONV_ERR_RIGHT_TRUNC, onlyIndex());
    clear();
    // Under ODBC 2 the diagnostic becomes a truncation warning, but the call still fails.
    ctx.odbc3 = false;
    ASSERT_EQ(VO_FAIL, run(SQL_GUID, SQL_C_CHAR, &g, 16, BASE_VC_GUID, 36));
    EXPECT_EQ(BASE_CONV_ERR_TRUNCATED, onlyIndex());
    EXPECT_TRUE(lastIsWarning());
    clear();
    ctx.odbc3 = true;
    ASSERT_EQ(VO_OK, run(SQL_GUID, SQL_C_WCHAR, &g, 16, BASE_VC_GUID, 80));
    EXPECT_EQ(form, wide(36));
    EXPECT_EQ(72, len);
    ASSERT_EQ(VO_OK, text(SQL_GUID, SQL_C_GUID, form, 16));
    EXPECT_EQ(0, std::memcmp(buf, &g, 16));
    EXPECT_EQ(16, len);
    // Text with only the first group is no GUID.
    ASSERT_EQ(VO_FAIL, text(SQL_GUID, SQL_C_GUID, "01234567", 16));
    clear();
    ASSERT_EQ(VO_FAIL, run(SQL_GUID, SQL_C_GUID, &g, 16, BASE_VC_GUID, 15));
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
}

TEST_F(BaseConvToC, DateCTypes)
{
    // The time part of the text is dropped without an error when a date is asked for.
    ASSERT_EQ(VO_OK, text(SQL_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, "2020-05-06 07:08:09", 6));
    SQL_DATE_STRUCT date;
    std::memcpy(&date, buf, 6);
    EXPECT_EQ(2020, date.year);
    EXPECT_EQ(5, date.month);
    EXPECT_EQ(6, date.day);
    EXPECT_EQ(6, len);
    ASSERT_EQ(VO_OK, text(SQL_VARCHAR, SQL_C_TYPE_TIMESTAMP, "2020-05-06 07:08:09", 16));
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, buf, 16);
    EXPECT_EQ(9, ts.second);
    EXPECT_EQ(16, len);
    // The text has the form of a date, but there is no month 13.
    ASSERT_EQ(VO_FAIL, text(SQL_VARCHAR, SQL_C_TYPE_DATE, "2020-13-06", 6));
}

TEST_F(BaseConvToC, IntervalFromNumberAndText)
{
    int32_t days = 5;
    // A plain number fills the single field that the C type names, so 5 becomes five days. 28 is
    // the size of the interval structure, as the length below confirms.
    ASSERT_EQ(VO_OK, run(SQL_INTEGER, SQL_C_INTERVAL_DAY, &days, 4, BASE_VC_INT32, 28, 0, 10));
    SQL_INTERVAL_STRUCT iv;
    std::memcpy(&iv, buf, sizeof(iv));
    EXPECT_EQ(SQL_IS_DAY, iv.interval_type);
    EXPECT_EQ(5u, iv.intval.day_second.day);
    EXPECT_EQ(28, len);
    ASSERT_EQ(VO_OK, text(SQL_INTERVAL_HOUR, SQL_C_INTERVAL_MINUTE, "'2'", 28)) << dump();
    std::memcpy(&iv, buf, sizeof(iv));
    // Hours are converted into the field asked for: 2 * 60 = 120 minutes.
    EXPECT_EQ(120u, iv.intval.day_second.minute);
}

TEST_F(BaseConvToC, NullWithAndWithoutIndicator)
{
    SQLLEN ind = 0;
    char b[4] = {'x', 'x', 'x', 'x'};
    // There is no length pointer here, so the NULL has to be reported through the indicator alone.
    BaseOutString withInd(b, static_cast<SQLLEN>(4), nullptr, &ind);
    ASSERT_EQ(VO_OK, baseNullToC(ctx, SQL_C_CHAR, withInd));
    EXPECT_EQ(SQL_NULL_DATA, ind);
    // Character buffers are also emptied, so an application that ignores the indicator reads ""
    // and not its old content.
    EXPECT_EQ(0, b[0]);
    BaseOutString none(b, static_cast<SQLLEN>(4), nullptr, nullptr);
    // With no indicator there is nowhere to report the NULL, so the call fails and does not leave
    // the application with a value that looks valid.
    ASSERT_EQ(VO_FAIL, baseNullToC(ctx, SQL_C_LONG, none));
    EXPECT_EQ(33, onlyIndex());
}

// A C type no path converts into, and SQL_C_BINARY of a type without a
// binary form, are refused as restricted, with nothing written.
TEST_F(BaseConvToC, UnconvertiblePairsAreRestricted)
{
    int32_t v = 1;
    // The buffer is large enough for the integer, so the refusal is due to the unknown C type.
    ASSERT_EQ(VO_FAIL, run(SQL_INTEGER, 9999, &v, 4, BASE_VC_INT32, 4));
    EXPECT_EQ(BASE_CONV_ERR_RESTRICTED, onlyIndex());
    EXPECT_EQ(-99, len);
    EXPECT_EQ('#', buf[0]);
    clear();
    ASSERT_EQ(VO_FAIL, text(SQL_INTERVAL_DAY, SQL_C_BINARY, "3", 16));
    EXPECT_EQ(BASE_CONV_ERR_RESTRICTED, onlyIndex());
    EXPECT_EQ(-99, len);
}

TEST_F(BaseConvToC, ColumnFastPathAndColumnTag)
{
    BaseToCSource column;
    column.sqlType = SQL_WVARCHAR;
    column.dataCodePage = 1014;
    const char16_t text[] = u"abc";
    SQLLEN n = 0;
    BaseOutString out(buf, static_cast<SQLLEN>(6), &n, nullptr);
    out.setTerminatorWidth(2);
    // The data is UTF-16 already. Six bytes take two units and the terminator, while n reports the
    // 6 bytes of the full text.
    ASSERT_EQ(VO_OK, baseConvertColumnToC(ctx, 3, column, SQL_C_WCHAR, out, text, 6, BASE_VC_CHAR, nullptr));
    EXPECT_EQ("ab", wide(2));
    EXPECT_EQ(0, buf[4]);
    EXPECT_EQ(6, n);
    std::vector<convtest::Diag> d = diags();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(BASE_CONV_ERR_TRUNCATED, d[0].index);
    // The column number passed to the call is tagged onto the diagnostic, here 3 on a warning and
    // further down 7 on an error.
    EXPECT_NE(std::string::npos, d[0].text.find("6072:3")) << d[0].text;
    clear();
    column.sqlType = SQL_INTEGER;
    int32_t v = 100000;
    BaseOutString small(buf, static_cast<SQLLEN>(2), &n, nullptr);
    ASSERT_EQ(VO_FAIL, baseConvertColumnToC(ctx, 7, column, SQL_C_SSHORT, small, &v, 4, BASE_VC_INT32, nullptr));
    d = diags();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ(BASE_CONV_ERR_RANGE, d[0].index);
    EXPECT_NE(std::string::npos, d[0].text.find("6072:7")) << d[0].text;
}

TEST_F(BaseConvToC, OutputParameters)
{
    BaseToCSource param;
    param.sqlType = SQL_INTEGER;
    int32_t v = 42;
    SQLLEN ind = 5;
    // No buffer bound: untouched, success.
    ASSERT_EQ(VO_OK, baseConvertOutputParam(ctx, param, SQL_C_SLONG, nullptr, 4, &ind, &ind, &v, 4, BASE_VC_INT32,
                                            nullptr));
    EXPECT_EQ(5, ind);
    int32_t got = 0;
    ASSERT_EQ(VO_OK, baseConvertOutputParam(ctx, param, SQL_C_SLONG, &got, 4, &ind, &ind, &v, 4, BASE_VC_INT32,
                                            nullptr));
    EXPECT_EQ(42, got);
    EXPECT_EQ(4, ind);
    // A NULL arrives as SQL_NULL_DATA in place of the length, and the data pointer is then null.
    // The same NULL without an indicator fails below.
    ASSERT_EQ(VO_OK, baseConvertOutputParam(ctx, param, SQL_C_SLONG, &got, 4, &ind, &ind, nullptr, SQL_NULL_DATA,
                                            BASE_VC_INT32, nullptr));
    EXPECT_EQ(SQL_NULL_DATA, ind);
    EXPECT_EQ(0u, diags().size());
    ASSERT_EQ(VO_FAIL, baseConvertOutputParam(ctx, param, SQL_C_SLONG, &got, 4, nullptr, nullptr, nullptr,
                                              SQL_NULL_DATA, BASE_VC_INT32, nullptr));
    EXPECT_EQ(33, onlyIndex());
}

TEST_F(BaseConvToC, NumericStructureSmallValuesAndRescaling)
{
    SQL_NUMERIC_STRUCT n;
    // Below 10^-39: zero with 01S07.
    ASSERT_EQ(VO_OK, text(SQL_DECIMAL, SQL_C_NUMERIC, "1E-45", sizeof(n)));
    std::memcpy(&n, buf, sizeof(n));
    EXPECT_EQ(1, n.precision);
    EXPECT_EQ(0, n.scale);
    EXPECT_EQ(0, n.val[0]);
    EXPECT_EQ(BASE_CONV_ERR_FRACTION, onlyIndex());
    clear();
    // Fitted to the application's precision and scale when the gate is on.
    BaseToCAppFields app;
    app.precision = 6;
    app.scale = 2;
    // The precision and scale of the record take effect only while this is set, as the last
    // conversion of the test shows.
    app.gate1 = 1;
    BaseOutString out(buf, static_cast<SQLLEN>(sizeof(n)), &len, nullptr);
    std::string v = "12.345";
    ASSERT_EQ(VO_OK, baseConvertToC(ctx, SQL_DECIMAL, 10, 3, false, SQL_C_NUMERIC, out, v.data(), v.size(),
                                    BASE_VC_CHAR, 106, &app));
    std::memcpy(&n, buf, sizeof(n));
    EXPECT_EQ(6, n.precision);
    EXPECT_EQ(2, n.scale);
    // 12.345 at scale 2 gives 1234, low byte first. The last decimal is cut off, not rounded up to
    // 1235.
    EXPECT_EQ(1234, n.val[0] | (n.val[1] << 8));
    EXPECT_EQ(BASE_CONV_ERR_FRACTION, onlyIndex());
    clear();
    v = "12345.6";
    // At scale 2 the value needs the seven digits 1234560, one more than the precision of 6. Whole
    // digits are not dropped, so it is refused.
    ASSERT_EQ(VO_FAIL, baseConvertToC(ctx, SQL_DECIMAL, 10, 1, false, SQL_C_NUMERIC, out, v.data(), v.size(),
                                      BASE_VC_CHAR, 106, &app));
    EXPECT_EQ(BASE_CONV_ERR_RANGE, onlyIndex());
    clear();
    // Without the gate the same record changes nothing.
    app.gate1 = 0;
    ASSERT_EQ(VO_OK, baseConvertToC(ctx, SQL_DECIMAL, 10, 1, false, SQL_C_NUMERIC, out, v.data(), v.size(),
                                    BASE_VC_CHAR, 106, &app));
    std::memcpy(&n, buf, sizeof(n));
    // The same value now passes with its own six digits and one decimal.
    EXPECT_EQ(6, n.precision);
    EXPECT_EQ(1, n.scale);
}

} // namespace

namespace {

// The converter behind the decoding: the real one, keeping the bytes it
// was given and counting its calls.
class WatchedHook : public BaseCodePageHook {
public:
    // Passes the call on unchanged, so the output is that of the real converter. received holds
    // the source of the latest call only; the test therefore checks the number of calls as well.
    VoStatus convertText(int32_t from, const void* source, std::size_t sourceBytes, int32_t to, void* target,
                         std::size_t capacity, std::size_t* written, bool* truncated) override
    {
        ++calls;
        received.assign(static_cast<const char*>(source), sourceBytes);
        return real.convertText(from, source, sourceBytes, to, target, capacity, written, truncated);
    }
    // Declared before real, which points to it, so the cache is still there while real is
    // destroyed.
    VoConverterCache cache;
    BaseCacheCodePageHook real{&cache};
    int calls = 0;
    std::string received;
};

// UTF-8 text read as UTF-16 is decoded without the converter up to its
// first sequence that is not well formed (overlong, a surrogate, past
// U+10FFFF, a stray or missing continuation byte, cut by the end); the
// converter takes the rest from there, so that the units are the ones it
// gives for the whole text, substitutions included.
TEST_F(BaseConvToC, Utf8TextDecodedUpToItsFirstIllFormedSequence)
{
    struct Case {
        std::string value;
        std::size_t wellFormed; // bytes before the first ill-formed sequence
    };
    // Marks text that is well formed to its end. The largest size value is never below a text's
    // length, so the comparison in the loop finds no rest for the converter.
    constexpr std::size_t all = std::string::npos;
    const std::string a16(16, 'a'), b20(20, 'b'), x64(64, 'x');
    // Every length of sequence at its bounds: U+0080, U+07FF, U+0800,
    // U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
    const std::string bounds = "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"
                               "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";
    // The number is the offset in bytes at which the converter takes over. In the last row 16
    // letters and one sequence of 3 bytes give 19; the lead byte there is followed by 0x41, which
    // continues nothing. Some literals are split because a hex escape would otherwise swallow
    // letters such as "cd" that follow it.
    const Case cases[] = {
        {"abcdefghijk\xc3\xa9z", all}, {"abc\xe4\xb8\xadxyz", all}, {"\xc3\xa9", all}, {"", all},
        {"plain text of twenty", all}, {bounds, all}, {bounds + "tail", all},
        // Around the vector blocks of the ASCII runs: other characters at a
        // block's start, just after it, at its end, between blocks.
        {a16 + "\xc3\xa9" + b20, all}, {std::string(17, 'a') + "\xc3\xa9" + b20, all},
        {std::string(15, 'a') + "\xe4\xb8\xad" + b20, all}, {x64 + "\xf0\x9f\x98\x80" + x64, all},
        {std::string(63, 'x') + "\xc3\xa9" + x64, all}, {x64 + x64 + std::string(53, 'y'), all},
        {std::string(100, 'x') + "\xc3\xa9" + std::string(60, 'y'), all},
        {std::string(130, 'x') + "\xe2\x82\xac" + x64, all},
        // Not well formed: the converter takes over at the sequence.
        {"ab\xc0\x80" "cd", 2}, {"ab\xc1\xbf", 2}, {"\xe0\x80\x80z", 0}, {"ok\xed\xa0\x80z", 2},
        {"\xf4\x90\x80\x80", 0}, {"\xf5\x80\x80\x80", 0}, {"\xff", 0}, {"a\x80" "b", 1},
        {"\xc3\xa9\xe4\xb8", 2}, {"\xe4\xb8" + a16, 0}, {"\xf0\x9f\x98z", 0}, {"\xc3z\xc3\xa9", 0},
        {x64 + "\xc3", 64}, {a16 + "\xe4\xb8\xad\xe4\x41" + b20, 19},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.value));
        WatchedHook hook;
        // The context lives through the loop, and units cached for the previous value must not be
        // served for this one.
        ctx.resetCache();
        ctx.getDataOffset = 0;
        ctx.hook = &hook;
        ctx.wideCodePage = VO_CP_UTF16LE;
        ASSERT_EQ(VO_OK, run(SQL_VARCHAR, SQL_C_WCHAR, k.value.data(), k.value.size(), BASE_VC_CHAR, sizeof buf));
        const bool rest = k.wellFormed < k.value.size();
        EXPECT_EQ(hook.calls, rest ? 1 : 0);
        // The converter must receive the tail from the ill-formed sequence on, not the whole text.
        // For "ab\xc1\xbf" these are the last two bytes.
        EXPECT_EQ(hook.received, rest ? k.value.substr(k.wellFormed) : std::string());
        // The converter's units for the whole text.
        char whole[sizeof buf];
        std::size_t wholeLength = 0;
        bool cut = false;
        // The reference result comes from the real converter directly, past the counting, with the
        // whole text in one call. Both ways have to give the same units, also where the decoding
        // changed hands.
        ASSERT_EQ(VO_OK, hook.real.convertText(VO_CP_UTF8, k.value.data(), k.value.size(), VO_CP_UTF16LE, whole,
                                               sizeof whole, &wholeLength, &cut));
        ASSERT_FALSE(cut);
        EXPECT_EQ(len, static_cast<SQLLEN>(wholeLength));
        EXPECT_EQ(std::string(buf, wholeLength), std::string(whole, wholeLength));
        // The two-byte terminator follows the last unit, and both bytes are checked because the
        // filler is not zero.
        EXPECT_EQ(buf[wholeLength], 0);
        EXPECT_EQ(buf[wholeLength + 1], 0);
    }
}

} // namespace
