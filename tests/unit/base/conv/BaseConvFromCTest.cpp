// Tests of the conversion of parameter values from C types: each C type into
// the SQL type classes, lengths, and the diagnostics of refused values.
#include "base/conv/BaseConvFromC.h"

#include "tests/unit/base/BaseConvTestUtil.h"
#include "base/conv/BaseConvMatrix.h"
#include "base/stmt/BaseRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using convtest::ConvTest;

// Fixture for converting a C value into its SQL form. toText() runs one conversion into UTF-8 text
// and folds the outcome into a string, so a table can compare successes and refusals alike: "abc"
// for a value, "!60" for a refusal with error index 60. Diagnostics pile up between conversions,
// which is why tests call clear() before a case whose index they check. GoogleTest builds a new
// fixture for each test, so changes to m_ctx last until the end of a test but do carry over
// between its cases.
class FromCTest : public ConvTest {
protected:
    // Converts into text (class 1, UTF-8) and answers the text; "!" plus the
    // error index on failure.
    std::string toText(int16_t cType, const void* data, std::size_t length, int16_t sqlType,
                       int32_t lengthOrPrecision = 100, int16_t scale = 0, std::size_t capacity = 200)
    {
        // The capacity argument is handed on unchecked, so a caller must keep it at 256 or below.
        // The default of 200 leaves room to spare.
        char out[256] = {};
        std::size_t n = 0;
        // The target is text in code page 106 whatever sqlType is, so sqlType decides how the
        // value is formatted and checked, not the form of the output. With &n given, the result is
        // taken by its length and needs no terminator.
        if (baseConvertFromC(m_ctx, cType, lengthOrPrecision, scale, false, data, length, sqlType, BASE_VC_CHAR, 106,
                             out, &n, capacity, 0) != VO_OK)
            return "!" + std::to_string(lastIndex());
        return std::string(out, n);
    }
    uint16_t lastIndex()
    {
        // A failure that posted nothing gives 0, so toText() would answer "!0", which no expected
        // value matches.
        auto d = diags();
        return d.empty() ? 0 : d.back().index;
    }
    BaseFromCContext m_ctx;
};

TEST_F(FromCTest, ScalarCTypesIntoTextOfTheirSqlType)
{
    int32_t i = -42;
    uint8_t u8 = 200;
    double dbl = 1.0 / 3.0;
    float flt = 2.5f;
    SQL_NUMERIC_STRUCT num{};
    num.precision = 10;
    num.scale = 2;
    num.sign = 0;          // negative
    // The magnitude is stored low byte first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345. Scale 2 and
    // sign 0 make it -123.45.
    num.val[0] = 0x39;     // 12345 = 0x3039
    num.val[1] = 0x30;
    SQL_DATE_STRUCT date{2001, 2, 3};
    SQL_TIMESTAMP_STRUCT ts{2001, 2, 3, 4, 5, 6, 0};
    struct Case {
        int16_t cType;
        const void* data;
        // Bytes without a terminator, counted by hand for the literals: "{d '2001-02-03'}" is 16
        // and the timestamp escape is 26. A literal that changes needs its count changed too.
        std::size_t length;
        int16_t sqlType;
        const char* expected;
    } cases[] = {
        {SQL_C_LONG, &i, 4, SQL_INTEGER, "-42"},
        {SQL_C_LONG, &i, 4, SQL_VARCHAR, "-42"},
        {SQL_C_UTINYINT, &u8, 1, SQL_SMALLINT, "200"},
        {SQL_C_LONG, &i, 4, SQL_DECIMAL, "-42"},
        {SQL_C_FLOAT, &flt, 4, SQL_REAL, "2.5"},
        {SQL_C_TYPE_DATE, &date, sizeof date, SQL_TYPE_DATE, "2001-02-03"},
        {SQL_C_TYPE_DATE, &date, sizeof date, SQL_CHAR, "2001-02-03"},
        {SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, SQL_VARCHAR, "2001-02-03 04:05:06"},
        {SQL_C_CHAR, "{ts '2001-02-03 04:05:06'}", 26, SQL_TYPE_TIME, "04:05:06"},
        {SQL_C_CHAR, "{d '2001-02-03'}", 16, SQL_TYPE_DATE, "2001-02-03"},
        {SQL_C_CHAR, "abc", 3, SQL_VARCHAR, "abc"},
        {SQL_C_CHAR, "12", 2, SQL_INTEGER, "12"},
    };
    for (const Case& c : cases) {
        // Without this, a case could report the index left behind by an earlier one.
        clear();
        EXPECT_EQ(toText(c.cType, c.data, c.length, c.sqlType), c.expected)
            << "C type " << c.cType << " SQL type " << c.sqlType;
    }
    // The structure's own scale places the point; the column's scale then
    // fits the value.
    clear();
    EXPECT_EQ(toText(SQL_C_NUMERIC, &num, sizeof num, SQL_DECIMAL, 10, 2), "-123.45");
    clear();
    // The default scale argument is 0, yet both decimals stay: for a character column the number
    // is written as it is and not fitted to a scale.
    EXPECT_EQ(toText(SQL_C_NUMERIC, &num, sizeof num, SQL_VARCHAR), "-123.45");
    // A double sent as text is never longer than 22 characters.
    std::string d = toText(SQL_C_DOUBLE, &dbl, 8, SQL_DOUBLE);
    EXPECT_LE(d.size(), 22u);
    // The text has no zero before the point, so one third starts with ".333" and not "0.333".
    EXPECT_EQ(d.substr(0, 4), ".333");
}

TEST_F(FromCTest, IntoBinaryTargetClasses)
{
    int32_t out = 0;
    std::size_t n = 0;
    int32_t i = 77;
    // The value class argument decides the form of the output: BASE_VC_INT32 writes a native
    // four-byte integer, and n reports the bytes written.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_LONG, 10, 0, false, &i, 4, SQL_INTEGER, BASE_VC_INT32, 0, &out, &n, 4, 0),
              VO_OK);
    EXPECT_EQ(out, 77);
    EXPECT_EQ(n, 4u);
    // Text into an integer.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "-9", 2, SQL_INTEGER, BASE_VC_INT32, 0, &out, &n, 4, 0),
              VO_OK);
    EXPECT_EQ(out, -9);
    // Three hex digits decode one byte: the odd last digit is not read.
    unsigned char bytes[8] = {};
    // Hex text is decoded in pairs: "0A" gives 0x0A and the single "1" has no partner, so n is 1.
    // An odd count is therefore no error, unlike a character that is no hex digit.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "0A1", 3, SQL_VARBINARY, BASE_VC_BINARY, 0, bytes, &n,
                               sizeof bytes, 0),
              VO_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bytes[0], 0x0A);
    // Bytes for a binary column sent as hex text.
    EXPECT_EQ(toText(SQL_C_BINARY, "\x01\xAB", 2, SQL_VARBINARY), "01AB");
}

TEST_F(FromCTest, GuidStructureAndText)
{
    // The three integer fields are printed as numbers, high digits first, and the eight bytes
    // follow in order, so 9 and 10 become "090A". That makes 32 digits and 4 hyphens, 36
    // characters.
    SQLGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    std::string text = toText(SQL_C_GUID, &g, sizeof g, SQL_CHAR);
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text, "01020304-0506-0708-090A-0B0C0D0E0F10");
    SQLGUID back{};
    std::size_t n = 0;
    // The way back takes the same 36 characters without braces and must restore the structure byte
    // for byte.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 38, 0, false, text.data(), text.size(), SQL_GUID, BASE_VC_GUID, 0,
                               &back, &n, sizeof back, 0),
              VO_OK);
    EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
    // Braces around too few digits are refused; a short GUID is not padded with zeros.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 38, 0, false, "{0102}", 6, SQL_GUID, BASE_VC_GUID, 0, &back, &n,
                               sizeof back, 0),
              VO_FAIL);
}

TEST_F(FromCTest, LengthsNtsCountedAndNull)
{
    std::size_t n = 0;
    bool isNull = false;
    // SQL_NTS asks for the length to be measured up to the terminator, which is not counted:
    // "hello" gives 5.
    ASSERT_EQ(baseResolveFromCLength(SQL_C_CHAR, "hello", SQL_NTS, &n, &isNull), VO_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_FALSE(isNull);
    const char16_t wide[] = u"hey";
    ASSERT_EQ(baseResolveFromCLength(SQL_C_WCHAR, wide, SQL_NTS, &n, &isNull), VO_OK);
    // Lengths are in bytes for wide text as well: three UTF-16 units give 6, not 3.
    EXPECT_EQ(n, 6u);
    ASSERT_EQ(baseResolveFromCLength(SQL_C_CHAR, "hello", 3, &n, &isNull), VO_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(baseResolveFromCLength(SQL_C_CHAR, "hello", SQL_NULL_DATA, &n, &isNull), VO_OK);
    EXPECT_TRUE(isNull);
    int32_t i = 0;
    // A fixed-size C type takes its length from the type, so SQL_NTS is no error here and gives
    // the 4 bytes of the integer.
    ASSERT_EQ(baseResolveFromCLength(SQL_C_LONG, &i, SQL_NTS, &n, &isNull), VO_OK);
    EXPECT_EQ(n, 4u);
    // A negative length that is none of the special ODBC values is refused and not read as a
    // count.
    EXPECT_EQ(baseResolveFromCLength(SQL_C_CHAR, "x", -7, &n, &isNull), VO_FAIL);
    // No data: empty text, a refused structure.
    clear();
    EXPECT_EQ(toText(SQL_C_CHAR, nullptr, 0, SQL_VARCHAR), "");
    EXPECT_EQ(toText(SQL_C_TYPE_DATE, nullptr, 0, SQL_VARCHAR), "!60");
    // A counted text stops at its length.
    EXPECT_EQ(toText(SQL_C_CHAR, "hello", 3, SQL_VARCHAR), "hel");
}

TEST_F(FromCTest, TerminatorWhenNoLengthOut)
{
    unsigned char out[16];
    // The filler differs from zero, so a terminator that was written can be told from a byte that
    // was never touched.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "ab", 2, SQL_WVARCHAR, BASE_VC_CHAR, 1014, out,
                               nullptr, sizeof out, 0),
              VO_OK);
    // Two units of text, a terminator of two bytes because the target is UTF-16, then filler. The
    // filler at index 6 shows that nothing is written past the terminator.
    const unsigned char expected[] = {'a', 0, 'b', 0, 0, 0, 0xEE};
    EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "ab", 2, SQL_VARCHAR, BASE_VC_CHAR, 106, out, nullptr,
                               sizeof out, 0),
              VO_OK);
    // In a single-byte code page the terminator takes one byte, and index 3 keeps its filler.
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xEE);
}

TEST_F(FromCTest, RightTruncation22001)
{
    // The column length is 100, so it is the room of 4 bytes that the six characters exceed.
    EXPECT_EQ(toText(SQL_C_CHAR, "abcdef", 6, SQL_VARCHAR, 100, 0, 4), "!32");
    // ODBC 2 behaviour cuts with a warning.
    m_ctx.odbc2 = true;
    clear();
    EXPECT_EQ(toText(SQL_C_CHAR, "abcdef", 6, SQL_VARCHAR, 100, 0, 4), "abcd");
    EXPECT_TRUE(lastIsWarning());
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_TRUNCATED);
    // The cases below expect refusals, which need the ODBC 3 behaviour again.
    m_ctx.odbc2 = false;
    // Hex text decoding to more bytes than the column holds.
    clear();
    unsigned char bytes[8];
    std::size_t n = 0;
    // "010203" decodes to 3 bytes. The buffer has room for 8, so the refusal comes from the column
    // length of 2.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 2, 0, false, "010203", 6, SQL_VARBINARY, BASE_VC_BINARY, 0, bytes,
                               &n, sizeof bytes, 0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    // SQL_C_BINARY bytes longer than a binary column.
    clear();
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_BINARY, 2, 0, false, "\x01\x02\x03", 3, SQL_VARBINARY, BASE_VC_BINARY, 0,
                               bytes, &n, sizeof bytes, 0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
}

// Bytes longer than their binary column: ODBC 3 refuses them as it refuses
// character data; ODBC 2 cuts them with a warning.
TEST_F(FromCTest, OtherBytesIntoShorterBinary)
{
    SQLGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    unsigned char bytes[16];
    std::size_t n = 0;
    // A GUID has 16 bytes and the buffer holds them, so the column length of 10 is what refuses
    // the value.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_GUID, 10, 0, false, &g, sizeof g, SQL_BINARY, BASE_VC_BINARY, 0, bytes, &n,
                               sizeof bytes, 0),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    clear();
    m_ctx.odbc2 = true;
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_GUID, 10, 0, false, &g, sizeof g, SQL_BINARY, BASE_VC_BINARY, 0, bytes, &n,
                               sizeof bytes, 0),
              VO_OK);
    EXPECT_EQ(n, 10u);
    // The cut of binary bytes is reported with another index than the cut of character data, which
    // gives BASE_CONV_ERR_TRUNCATED. Both are warnings.
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_FRACTION);
    EXPECT_TRUE(lastIsWarning());
}

TEST_F(FromCTest, IntervalStructureAndText)
{
    SQL_INTERVAL_STRUCT iv{};
    // The interval type says which member of the union is valid, so it has to agree with the
    // day_second field set next.
    iv.interval_type = SQL_IS_DAY;
    iv.intval.day_second.day = 12;
    std::string literal = toText(SQL_C_INTERVAL_DAY, &iv, sizeof iv, SQL_INTERVAL_DAY, 2);
    // Only the quoted number is checked; the words around it may change without breaking the test.
    EXPECT_NE(literal.find("'12'"), std::string::npos) << literal;
    clear();
    std::string asChar = toText(SQL_C_INTERVAL_DAY, &iv, sizeof iv, SQL_VARCHAR, 2);
    EXPECT_NE(asChar.find("'12'"), std::string::npos) << asChar;
    // Text for an interval column keeps its quoted part.
    clear();
    // The quotes are dropped from text input: the 16 characters of INTERVAL '5' DAY become 5,
    // while the structure above gives '12' with its quotes.
    EXPECT_EQ(toText(SQL_C_CHAR, "INTERVAL '5' DAY", 16, SQL_INTERVAL_DAY), "5");
}

TEST_F(FromCTest, OutOfRange22003)
{
    int32_t big = 1000;
    int8_t out = 0;
    std::size_t n = 0;
    // 1000 lies outside the -128 to 127 of a signed byte. It is refused and not reduced to its low
    // byte.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_LONG, 3, 0, false, &big, 4, SQL_TINYINT, BASE_VC_INT8, 0, &out, &n, 1, 0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RANGE);
    // Binary bytes of the wrong size for an integer: message 6050 with the
    // expected size, then the given length.
    clear();
    int32_t i = 0;
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_BINARY, 10, 0, false, "\x01\x02\x03", 3, SQL_INTEGER, BASE_VC_INT32, 0,
                               &i, &n, 4, 0),
              VO_FAIL);
    auto d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].index, BASE_CONV_ERR_RANGE);
    EXPECT_EQ(d[0].message, BASE_MSG_BINARY_SIZE);
    // The first nine characters hold the message number and the two sizes, 4 expected and 3 given.
    // What follows the second comma is left open.
    EXPECT_EQ(d[0].text.substr(0, 9), "6050:4,3,");
}

TEST_F(FromCTest, InvalidCharacterValue22018)
{
    int32_t out = 0;
    std::size_t n = 0;
    // The number must use up the whole text; "12x" is not read as 12.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "12x", 3, SQL_INTEGER, BASE_VC_INT32, 0, &out, &n, 4,
                               0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_CHARACTER);
    clear();
    unsigned char bytes[8];
    // The digit count is even here, so the refusal is due to "G" and not to a digit without a
    // partner.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_CHAR, 10, 0, false, "0G", 2, SQL_VARBINARY, BASE_VC_BINARY, 0, bytes, &n,
                               sizeof bytes, 0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_CHARACTER);
}

TEST_F(FromCTest, InvalidDatetime22007And22008)
{
    // 2001 is no leap year, so the day is wrong although each field is within its own range.
    SQL_DATE_STRUCT feb29{2001, 2, 29};
    struct Case {
        int16_t cType;
        const void* data;
        std::size_t length;
        int16_t sqlType;
        bool odbc2;
        uint16_t index;
    };
    // Second 60 is refused; leap seconds are not accepted.
    SQL_TIME_STRUCT leap{23, 59, 60};
    // The fraction counts billionths of a second, so 999999999 is the largest value and this one
    // is a full second.
    SQL_TIMESTAMP_STRUCT badFraction{2001, 2, 3, 4, 5, 6, 1000000000u};
    SQL_TIMESTAMP_STRUCT badDay{2001, 2, 29, 4, 5, 6, 0};
    // The same bad field gives different indexes. A bad date or time structure is
    // BASE_CONV_ERR_DATETIME for its own SQL type under ODBC 3, but an overflow under ODBC 2 or
    // for a character column. A timestamp with a bad day stays BASE_CONV_ERR_DATETIME even for a
    // character column.
    const Case cases[] = {
        {SQL_C_TYPE_DATE, &feb29, sizeof feb29, SQL_TYPE_DATE, false, BASE_CONV_ERR_DATETIME},
        {SQL_C_TYPE_DATE, &feb29, sizeof feb29, SQL_TYPE_DATE, true, BASE_CONV_ERR_DT_OVERFLOW},
        {SQL_C_TYPE_DATE, &feb29, sizeof feb29, SQL_VARCHAR, false, BASE_CONV_ERR_DT_OVERFLOW},
        {SQL_C_TYPE_TIME, &leap, sizeof leap, SQL_TYPE_TIME, false, BASE_CONV_ERR_DATETIME},
        {SQL_C_TYPE_TIME, &leap, sizeof leap, SQL_CHAR, false, BASE_CONV_ERR_DT_OVERFLOW},
        // A fraction of a whole second overflows its field, whatever the SQL type.
        {SQL_C_TYPE_TIMESTAMP, &badFraction, sizeof badFraction, SQL_TYPE_TIMESTAMP, false, BASE_CONV_ERR_DT_OVERFLOW},
        {SQL_C_TYPE_TIMESTAMP, &badFraction, sizeof badFraction, SQL_VARCHAR, false, BASE_CONV_ERR_DT_OVERFLOW},
        {SQL_C_TYPE_TIMESTAMP, &badDay, sizeof badDay, SQL_VARCHAR, false, BASE_CONV_ERR_DATETIME},
    };
    for (const Case& c : cases) {
        clear();
        // Set in each pass, because the context is shared and one row turns ODBC 2 behaviour on.
        m_ctx.odbc2 = c.odbc2;
        SQL_TIMESTAMP_STRUCT out{};
        std::size_t n = 0;
        // Character columns ask for text, the date and time columns for a timestamp structure. The
        // 16 bytes of out would not hold the 19 characters of a timestamp, so the expected indexes
        // also show that the bad field is what gets reported, not the lack of room.
        uint16_t tc = baseSqlTypeIsChar(c.sqlType) ? uint16_t{BASE_VC_CHAR} : uint16_t{BASE_VC_TIMESTAMP};
        EXPECT_EQ(baseConvertFromC(m_ctx, c.cType, 30, 0, false, c.data, c.length, c.sqlType, tc, 106, &out, &n,
                                   sizeof out, 0),
                  VO_FAIL);
        EXPECT_EQ(onlyIndex(), c.index) << "C type " << c.cType << " SQL type " << c.sqlType;
    }
}

TEST_F(FromCTest, WideTextAndWideTargets)
{
    unsigned char out[64] = {};
    std::size_t n = 0;
    int32_t i = -7;
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_LONG, 10, 0, false, &i, 4, SQL_WVARCHAR, BASE_VC_CHAR, 1014, out, &n,
                               sizeof out, 0),
              VO_OK);
    const unsigned char minus7[] = {'-', 0, '7', 0};
    // Two units of two bytes each. The count is asserted first, so that the comparison below reads
    // bytes the conversion has written.
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(out, minus7, 4), 0);
    // UTF-16LE application text narrowed into a single-byte column.
    const char16_t wide[] = u"d '2001-02-03'";
    // The length is in bytes: 14 units make 28. For a character column the text goes through
    // unchanged, quotes and prefix included.
    EXPECT_EQ(toText(SQL_C_WCHAR, wide, 28, SQL_VARCHAR), "d '2001-02-03'");
    clear();
    // The same text for a date column is parsed, and the "d" prefix and the quotes are accepted
    // without the braces.
    EXPECT_EQ(toText(SQL_C_WCHAR, wide, 28, SQL_TYPE_DATE), "2001-02-03");
    // Date text in big-endian UTF-16 is refused.
    clear();
    // The bytes stay as they were; this changes only the code page under which the context has
    // wide text read.
    m_ctx.wideCodePage = 1013;
    EXPECT_EQ(toText(SQL_C_WCHAR, wide, 28, SQL_TYPE_DATE), "!60");
}

TEST_F(FromCTest, ParameterEntryReadsTheIpdRecord)
{
    BaseIPDRecord ipd(nullptr);
    ipd.conciseType = SQL_SMALLINT;
    ipd.precision = 5;
    // 40000 is above the 32767 of a signed smallint but within the 65535 of an unsigned one, so
    // this flag decides whether the value passes.
    ipd.flags = BaseRecord::FLAG_UNSIGNED;
    int32_t i = 40000;
    uint16_t out = 0;
    uint16_t valueClass = 0;
    std::size_t n = 0;
    ASSERT_EQ(baseConvertParamFromC(m_ctx, &ipd, 0, SQL_C_LONG, &i, 4, &out, &valueClass, &n, sizeof out), VO_OK);
    EXPECT_EQ(valueClass, BASE_VC_UINT16);
    EXPECT_EQ(out, 40000);
    // Character column: the record's length bounds the text.
    ipd.conciseType = SQL_VARCHAR;
    ipd.length = 3;
    ipd.flags = 0;
    char text[16] = {};
    // The value is still 40000, whose five digits exceed the record's length of 3. The 16 bytes of
    // text would hold them.
    ASSERT_EQ(baseConvertParamFromC(m_ctx, &ipd, 106, SQL_C_LONG, &i, 4, text, &valueClass, &n, sizeof text),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
    // A long column bound with column size 0 has no column bound: binary
    // bytes and hex text go whole, as far as the room holds them.
    const unsigned char raw[5] = {0x41, 0x00, 0x42, 0x00, 0xFF};
    for (int16_t longType : {SQL_LONGVARBINARY, SQL_LONGVARCHAR, SQL_WLONGVARCHAR}) {
        clear();
        ipd.conciseType = longType;
        ipd.length = 0;
        const int32_t cp = longType == SQL_WLONGVARCHAR ? 1014 : 0;
        unsigned char bytes[8] = {};
        n = 0;
        ASSERT_EQ(baseConvertParamFromC(m_ctx, &ipd, cp, SQL_C_BINARY, raw, 4, bytes, &valueClass, &n, sizeof bytes),
                  VO_OK)
            << longType;
        EXPECT_EQ(n, 4u) << longType;
        EXPECT_EQ(std::memcmp(bytes, raw, 4), 0) << longType;
        // Without a column bound the room still counts: 4 bytes into 2 are refused, not cut.
        EXPECT_EQ(baseConvertParamFromC(m_ctx, &ipd, cp, SQL_C_BINARY, raw, 4, bytes, &valueClass, &n, 2), VO_FAIL)
            << longType;
    }
    clear();
    ipd.conciseType = SQL_LONGVARBINARY;
    unsigned char decoded[8] = {};
    // The length in the record is still 0 here, so the two decoded bytes show that hex text is not
    // limited by it either.
    ASSERT_EQ(baseConvertParamFromC(m_ctx, &ipd, 0, SQL_C_CHAR, "41FF", 4, decoded, &valueClass, &n, sizeof decoded),
              VO_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(decoded[1], 0xFF);
    // An SQL type without a target class is refused.
    clear();
    ipd.conciseType = SQL_UNKNOWN_TYPE;
    EXPECT_EQ(baseConvertParamFromC(m_ctx, &ipd, 106, SQL_C_LONG, &i, 4, text, &valueClass, &n, sizeof text),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RESTRICTED);
}

TEST_F(FromCTest, ConnectionClaimedSqlTypeIsCopiedRaw)
{
    // The callback claims SQL_INTEGER and nothing else. For a claimed type the bytes go out as
    // they came, without the size check of an integer.
    m_ctx.handlesSqlType = [](void*, int16_t sqlType) { return sqlType == SQL_INTEGER; };
    unsigned char out[4] = {};
    std::size_t n = 0;
    // Three bytes would be refused for an integer; the claimed type copies them.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_BINARY, 10, 0, false, "\x01\x02\x03", 3, SQL_INTEGER, BASE_VC_INT32, 0,
                               out, &n, sizeof out, 0),
              VO_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[2], 3);
    // The raw copy is still bounded: five bytes do not fit the four of out.
    EXPECT_EQ(baseConvertFromC(m_ctx, SQL_C_BINARY, 10, 0, false, "\x01\x02\x03\x04\x05", 5, SQL_INTEGER,
                               BASE_VC_INT32, 0, out, &n, sizeof out, 0),
              VO_FAIL);
    EXPECT_EQ(lastIndex(), BASE_CONV_ERR_RIGHT_TRUNC);
}

// An SQL type without a conversion is refused; no empty value is sent.
TEST_F(FromCTest, UnnamedSqlTypeIsRestricted)
{
    int32_t i = 5;
    char out[8];
    std::size_t n = 99;
    // The target class and the buffer would both do for the value, so the refusal is due to the
    // SQL type.
    ASSERT_EQ(baseConvertFromC(m_ctx, SQL_C_LONG, 10, 0, false, &i, 4, SQL_UNKNOWN_TYPE, BASE_VC_BINARY, 0, out, &n,
                               sizeof out, 0),
              VO_FAIL);
    EXPECT_EQ(onlyIndex(), BASE_CONV_ERR_RESTRICTED);
}

} // namespace
