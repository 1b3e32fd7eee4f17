// The mapping of TDS datatypes to ODBC SQL types and sizes, and the decoding
// of raw values into the converters' value classes: exact decimal digits of
// any length, money, dates and times, whole numbers as integers.
#include "syb/fetch/SybTypeMap.h"
#include "base/stmt/BaseRecord.h"
#include "base/BaseTypes.h"
#include "tds/token/TDSDatatypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A mapping that leaves the name pointer null compares as an empty string, since building a
// std::u16string from a null pointer is undefined.
std::u16string name(const SybColumnType& t)
{
    return t.typeName != nullptr ? std::u16string(t.typeName) : u"";
}

// One row of the mapping table: the first five fields are what the mapping is given, the rest is
// what it must answer.
struct MapCase {
    uint8_t datatype;
    uint32_t userType;
    uint32_t length;
    uint8_t precision;
    uint8_t scale;
    const char16_t* typeName;
    int16_t sqlType;
    int64_t columnSize;
    int64_t octetLength;
    // A zero here means the reported precision is not checked, as in the text, image and unitext
    // rows.
    int16_t digits;   // precision reported
    int16_t scaleOut;
    bool isUnsigned;
};

// The datatype byte alone does not settle the answer. TDS_INTN becomes tinyint, smallint or bigint
// by its length, and only the one-byte form is unsigned; TDS_VARCHAR with user type 2 or 25
// differs in name but not in SQL type; TDS_IMAGE with user type 36 becomes a wide character type
// instead of a binary one. The octet length of a numeric, decimal or money column is its precision
// plus two, so numeric(10) gives 12 and money, with precision 19, gives 21.
TEST(SybTypeMap, EveryDatatypeHasItsTypeNameSqlTypeAndSizes)
{
    const std::vector<MapCase> cases = {
        {TDS_INT4, 0, 4, 0, 0, u"int", SQL_INTEGER, 10, 4, 10, 0, false},
        {TDS_INTN, 0, 1, 0, 0, u"tinyint", SQL_TINYINT, 3, 1, 3, 0, true},
        {TDS_INTN, 0, 2, 0, 0, u"smallint", SQL_SMALLINT, 5, 2, 5, 0, false},
        {TDS_INTN, 0, 8, 0, 0, u"bigint", SQL_BIGINT, 19, 8, 19, 0, false},
        {TDS_UINTN, 0, 2, 0, 0, u"unsigned smallint", SQL_SMALLINT, 5, 2, 5, 0, true},
        {TDS_UINTN, 0, 8, 0, 0, u"unsigned bigint", SQL_BIGINT, 20, 8, 20, 0, true},
        {TDS_FLTN, 0, 4, 0, 0, u"real", SQL_REAL, 7, 4, 7, 0, false},
        {TDS_FLTN, 0, 8, 0, 0, u"float", SQL_FLOAT, 15, 8, 15, 0, false},
        {TDS_BIT, 0, 1, 0, 0, u"bit", SQL_BIT, 1, 1, 1, 0, false},
        {TDS_CHAR, 1, 10, 0, 0, u"char", SQL_CHAR, 10, 10, 10, 0, false},
        {TDS_VARCHAR, 2, 30, 0, 0, u"varchar", SQL_VARCHAR, 30, 30, 30, 0, false},
        {TDS_VARCHAR, 25, 30, 0, 0, u"nvarchar", SQL_VARCHAR, 30, 30, 30, 0, false},
        {TDS_BINARY, 3, 4, 0, 0, u"binary", SQL_BINARY, 4, 4, 4, 0, false},
        {TDS_VARBINARY, 4, 8, 0, 0, u"varbinary", SQL_VARBINARY, 8, 8, 8, 0, false},
        {TDS_VARBINARY, 80, 8, 0, 0, u"timestamp", SQL_VARBINARY, 8, 8, 8, 0, false},
        {TDS_NUMN, 10, 6, 10, 0, u"numeric", SQL_NUMERIC, 10, 12, 10, 0, false},
        {TDS_DECN, 26, 14, 30, 5, u"decimal", SQL_DECIMAL, 30, 32, 30, 5, false},
        {TDS_MONEYN, 11, 8, 0, 0, u"money", SQL_DECIMAL, 19, 21, 19, 4, false},
        {TDS_MONEYN, 21, 4, 0, 0, u"smallmoney", SQL_DECIMAL, 10, 12, 10, 4, false},
        {TDS_DATETIMN, 12, 8, 0, 0, u"datetime", SQL_TYPE_TIMESTAMP, 23, 16, 23, 3, false},
        {TDS_DATETIMN, 22, 4, 0, 0, u"smalldatetime", SQL_TYPE_TIMESTAMP, 16, 16, 16, 0, false},
        {TDS_DATEN, 37, 4, 0, 0, u"date", SQL_TYPE_DATE, 10, 6, 10, 0, false},
        {TDS_TIMEN, 38, 4, 0, 0, u"time", SQL_TYPE_TIME, 12, 6, 12, 3, false},
        {TDS_BIGDATETIMEN, 189, 8, 0, 0, u"bigdatetime", SQL_TYPE_TIMESTAMP, 26, 16, 26, 6, false},
        {TDS_BIGTIMEN, 190, 8, 0, 0, u"bigtime", SQL_TYPE_TIME, 15, 6, 15, 6, false},
        {TDS_TEXT, 19, 0, 0, 0, u"text", SQL_LONGVARCHAR, 2147483647, 2147483647, 0, 0, false},
        {TDS_IMAGE, 20, 0, 0, 0, u"image", SQL_LONGVARBINARY, 2147483647, 2147483647, 0, 0, false},
        {TDS_IMAGE, 36, 0, 0, 0, u"unitext", SQL_WLONGVARCHAR, 2147483647, 2147483647, 0, 0, false},
        {TDS_LONGBINARY, 34, 10, 0, 0, u"unichar", SQL_WCHAR, 10, 10, 10, 0, false},
        {TDS_LONGBINARY, 35, 20, 0, 0, u"univarchar", SQL_WVARCHAR, 20, 20, 20, 0, false},
    };
    SybTypeMapContext cx;
    for (const MapCase& c : cases) {
        SCOPED_TRACE("type " +
                     std::to_string(c.datatype) + " user " + std::to_string(c.userType));
        // A fresh result for each row, so a field the mapping fails to set cannot pass on the
        // strength of the row before.
        SybColumnType t;
        // A row that is not mapped ends the whole test here, and the rows after it are not tried.
        ASSERT_TRUE(sybMapTdsType(c.datatype, c.userType, c.length, c.precision, c.scale, false, cx, &t));
        EXPECT_EQ(name(t), std::u16string(c.typeName));
        EXPECT_EQ(t.sqlType, c.sqlType);
        EXPECT_EQ(t.columnSize, c.columnSize);
        EXPECT_EQ(t.octetLength, c.octetLength);
        if (c.digits != 0) {
            EXPECT_EQ(t.precision, c.digits);
        }
        EXPECT_EQ(t.scale, c.scaleOut);
        // The flag word is reduced to a bool first, so other flags set on the column do not
        // disturb the comparison.
        EXPECT_EQ((t.flags & BaseRecord::FLAG_UNSIGNED) != 0, c.isUnsigned);
    }
}

// The same char(10) is mapped twice. With the rule on it turns into SQL_WCHAR and its octet length
// is 30, three bytes for each of the ten characters; with the rule off it stays SQL_CHAR with 10.
TEST(SybTypeMap, UnicodeRuleWidensCharacterColumnsAndTheirOctetLength)
{
    SybTypeMapContext cx;
    cx.unicodeRule = true;
    cx.wideForm = 1;
    cx.wideCodePage = 106;
    SybColumnType t;
    ASSERT_TRUE(sybMapTdsType(TDS_CHAR, 1, 10, 0, 0, false, cx, &t));
    EXPECT_EQ(t.sqlType, SQL_WCHAR);
    EXPECT_EQ(t.octetLength, 30);
    // Only the rule is switched off; the wide form and its code page stay set, which shows that
    // they do not widen a column by themselves.
    cx.unicodeRule = false;
    ASSERT_TRUE(sybMapTdsType(TDS_CHAR, 1, 10, 0, 0, false, cx, &t));
    EXPECT_EQ(t.sqlType, SQL_CHAR);
    EXPECT_EQ(t.octetLength, 10);
}

TEST(SybTypeMap, OlderServersAskAgainForVarcharSizes)
{
    SybTypeMapContext cx;
    cx.serverVersion = 1254;
    SybColumnType t;
    ASSERT_TRUE(sybMapTdsType(TDS_VARCHAR, 2, 30, 0, 0, false, cx, &t));
    EXPECT_TRUE(t.redescribe);
    // The sixth argument is now true and the answer must change. The result object still holds the
    // true of the call before, so this also checks that the mapping clears the flag and does not
    // merely leave it alone.
    ASSERT_TRUE(sybMapTdsType(TDS_VARCHAR, 2, 30, 0, 0, true, cx, &t));
    EXPECT_FALSE(t.redescribe);
    // With this version the flag stays off even when the sixth argument is false, the case that
    // set it for version 1254.
    cx.serverVersion = 1600;
    ASSERT_TRUE(sybMapTdsType(TDS_VARCHAR, 2, 30, 0, 0, false, cx, &t));
    EXPECT_FALSE(t.redescribe);
}

TEST(SybTypeMap, DatatypesOutsideTheRangeAreNotMapped)
{
    SybColumnType t;
    EXPECT_FALSE(sybMapTdsType(0x10, 0, 4, 0, 0, false, SybTypeMapContext{}, &t));
    EXPECT_FALSE(sybMapTdsType(0xF0, 0, 4, 0, 0, false, SybTypeMapContext{}, &t));
}

// ---------------------------------------------------------------------------

std::string digitsOf(const SybDecoded& d)
{
    // The cast holds only for a value of class BASE_VC_DIGITS; the data of another class would be
    // read as the wrong structure.
    const auto* r = static_cast<const BaseDigitRecord*>(d.data);
    std::string s = r->negative ? "-" : "";
    std::string digits(r->digits, static_cast<std::size_t>(r->digitCount));
    // integerDigits is the place of the decimal point counted from the first digit, and it may lie
    // outside the digits. Digit 5 with -3 gives 0.0005, digits 12 with 4 give 1200, and digits
    // 1234567 with 5 give 12345.67.
    int point = r->integerDigits;
    if (point <= 0)
        s += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (static_cast<std::size_t>(point) >= digits.size())
        s += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    else
        s += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    return s;
}

// A NUMN/DECN value: sign byte, then the big-endian magnitude of a decimal
// digit text.
std::vector<uint8_t> numeric(const std::string& magnitudeDigits, bool negative, int bytes)
{
    // Each decimal digit multiplies the whole base-256 number by ten and adds itself, working from
    // the last byte up. For "300" in two bytes, the 30 reached after two digits becomes 300, which
    // leaves 0x2C in the last byte and carries 1 into the first. A carry out of the first byte is
    // dropped, so the caller must give enough bytes, and the text may hold digits only, with no
    // sign or point.
    std::vector<uint8_t> mag(static_cast<std::size_t>(bytes), 0);
    for (char ch : magnitudeDigits) {
        int carry = ch - '0';
        for (int i = bytes - 1; i >= 0; --i) {
            int v = mag[static_cast<std::size_t>(i)] * 10 + carry;
            mag[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
            carry = v >> 8;
        }
    }
    std::vector<uint8_t> out;
    // The sign byte comes on top of the magnitude, so the value is one byte longer than the count
    // asked for.
    out.push_back(negative ? 1 : 0);
    out.insert(out.end(), mag.begin(), mag.end());
    return out;
}

TEST(SybDecode, DecimalsOfEveryLengthGiveExactDigits)
{
    // The byte count is that of the magnitude without its sign byte. The scale is applied by the
    // decoder, so the magnitude is written without a point.
    struct Case {
        std::string magnitude;
        bool negative;
        int bytes;
        uint8_t precision;
        uint8_t scale;
        std::string expected;
    };
    // Zero with a scale of 2 is expected as plain "0", without decimals, while 5 with a scale of 4
    // needs zeros put in after the point.
    const std::vector<Case> cases = {
        {"1234567", false, 4, 7, 2, "12345.67"},
        {"5", false, 4, 7, 4, "0.0005"},
        {"0", false, 4, 7, 2, "0"},
        // Ten bytes and more, with a scale: beyond 64 bits.
        {"1234567890123456789012345", true, 13, 30, 5, "-12345678901234567890.12345"},
        {"99999999999999999999999999999999999999", false, 17, 38, 10,
         "9999999999999999999999999999.9999999999"},
        {"123456789012345678901234567890123456789012345678901234567890123456789012345", false, 32, 77, 0,
         "123456789012345678901234567890123456789012345678901234567890123456789012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<uint8_t> v = numeric(c.magnitude, c.negative, c.bytes);
        SybDecodeRequest rq;
        rq.datatype = TDS_NUMN;
        rq.precision = c.precision;
        rq.scale = c.scale;
        // The C type matters to the decoder: a whole number bound for an integer target comes back
        // as an integer, which digitsOf could not read.
        rq.cType = SQL_C_CHAR;
        SybDecodeScratch s;
        SybDecoded d;
        ASSERT_TRUE(sybDecodeValue(rq, v.data(), static_cast<uint32_t>(v.size()), s, &d));
        // This must stop the test on a mismatch, because digitsOf casts the data without looking
        // at the class.
        ASSERT_EQ(d.valueClass, BASE_VC_DIGITS);
        EXPECT_EQ(digitsOf(d), c.expected);
    }
}

TEST(SybDecode, WholeNumbersGoToIntegerTargetsAsIntegers)
{
    // The largest 32-bit signed integer; even for a 32-bit target the decoder hands it over as an
    // int64_t.
    std::vector<uint8_t> v = numeric("2147483647", false, 5);
    SybDecodeRequest rq;
    rq.datatype = TDS_NUMN;
    rq.precision = 10;
    rq.cType = SQL_C_SLONG;
    SybDecodeScratch s;
    SybDecoded d;
    ASSERT_TRUE(sybDecodeValue(rq, v.data(), static_cast<uint32_t>(v.size()), s, &d));
    EXPECT_EQ(d.valueClass, BASE_VC_INT64);
    EXPECT_EQ(*static_cast<const int64_t*>(d.data), 2147483647);
    // The sign byte has to reach the integer, as the magnitude bytes alone would give 42.
    v = numeric("42", true, 5);
    ASSERT_TRUE(sybDecodeValue(rq, v.data(), static_cast<uint32_t>(v.size()), s, &d));
    EXPECT_EQ(*static_cast<const int64_t*>(d.data), -42);
    // Into text the same value goes as digits.
    rq.cType = SQL_C_CHAR;
    ASSERT_TRUE(sybDecodeValue(rq, v.data(), static_cast<uint32_t>(v.size()), s, &d));
    EXPECT_EQ(d.valueClass, BASE_VC_DIGITS);
    EXPECT_EQ(digitsOf(d), "-42");
}

TEST(SybDecode, MoneyIsDigitsWithFourDecimals)
{
    // 12345.6789 as money: the high half, then the low half.
    int64_t amount = 123456789;
    uint8_t money[8];
    // The amount is made unsigned before the shift, so the high half of a negative amount is taken
    // as a plain bit pattern. Here the high half is 0; for -50000 below, the halves are 0xFFFFFFFF
    // and 0xFFFF3CB0.
    tdsPutInt4(money, static_cast<uint32_t>(static_cast<uint64_t>(amount) >> 32));
    tdsPutInt4(money + 4, static_cast<uint32_t>(amount));
    SybDecodeRequest rq;
    rq.datatype = TDS_MONEYN;
    SybDecodeScratch s;
    SybDecoded d;
    ASSERT_TRUE(sybDecodeValue(rq, money, 8, s, &d));
    EXPECT_EQ(digitsOf(d), "12345.6789");
    int64_t negative = -50000; // -5.0000
    tdsPutInt4(money, static_cast<uint32_t>(static_cast<uint64_t>(negative) >> 32));
    tdsPutInt4(money + 4, static_cast<uint32_t>(negative));
    ASSERT_TRUE(sybDecodeValue(rq, money, 8, s, &d));
    // The four decimals stay even when they are all zero, unlike the numeric zero above, which
    // loses its scale.
    EXPECT_EQ(digitsOf(d), "-5.0000");
    // The four-byte form goes under the same datatype, so the length passed to the decoder is what
    // tells the two apart.
    uint8_t small[4];
    tdsPutInt4(small, static_cast<uint32_t>(-1)); // -0.0001
    ASSERT_TRUE(sybDecodeValue(rq, small, 4, s, &d));
    EXPECT_EQ(digitsOf(d), "-0.0001");
}

TEST(SybDecode, DatetimeIsATimestampStructure)
{
    // 2001-02-03 04:05:06.500: days since 1900-01-01 and 1/300 seconds.
    uint8_t v[8];
    tdsPutInt4(v, 36923);
    // The time is 14706 whole seconds, or 4411800 ticks, and the further 150 ticks are half a
    // second. The structure counts its fraction in billionths, hence 500000000.
    tdsPutInt4(v + 4, (4 * 3600 + 5 * 60 + 6) * 300 + 150);
    SybDecodeRequest rq;
    rq.datatype = TDS_DATETIMN;
    SybDecodeScratch s;
    SybDecoded d;
    ASSERT_TRUE(sybDecodeValue(rq, v, 8, s, &d));
    ASSERT_EQ(d.valueClass, BASE_VC_TIMESTAMP);
    SQL_TIMESTAMP_STRUCT ts;
    // Copying the bytes out works whatever the alignment of the data pointer.
    std::memcpy(&ts, d.data, sizeof ts);
    EXPECT_EQ(ts.year, 2001);
    EXPECT_EQ(ts.month, 2);
    EXPECT_EQ(ts.day, 3);
    EXPECT_EQ(ts.hour, 4);
    EXPECT_EQ(ts.minute, 5);
    EXPECT_EQ(ts.second, 6);
    EXPECT_EQ(ts.fraction, 500000000u);
}

// The microsecond types into the timestamp and time-with-fraction forms;
// TruncateTimeTypeFractions is for time's milliseconds and leaves bigtime
// whole. Values of another length or past the type's range are refused.
TEST(SybDecode, MicrosecondTypesKeepEveryMicrosecond)
{
    const uint8_t stamp[8] = {0x40, 0xc2, 0x50, 0xe4, 0xc2, 0x39, 0xe0, 0x00}; // 2000-01-01 00:00:00.123456
    const uint8_t time[8] = {0xff, 0x5f, 0xd7, 0x1d, 0x14, 0x00, 0x00, 0x00};  // 23:59:59.999999
    SybDecodeRequest rq;
    rq.datatype = TDS_BIGDATETIMEN;
    SybDecodeScratch s;
    SybDecoded d;
    ASSERT_TRUE(sybDecodeValue(rq, stamp, 8, s, &d));
    ASSERT_EQ(d.valueClass, BASE_VC_TIMESTAMP);
    // The copy below reads a whole SQL_TIMESTAMP_STRUCT, so the length is settled first.
    ASSERT_EQ(d.length, 16u);
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, d.data, sizeof ts);
    EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 20000101);
    // The three fields are unsigned, so their sum is zero only when each of them is.
    EXPECT_EQ(ts.hour + ts.minute + ts.second, 0);
    EXPECT_EQ(ts.fraction, 123456000u);
    // Both settings must give the same fraction: 999999 microseconds, which is 999999000
    // billionths.
    for (bool truncate : {false, true}) {
        rq.datatype = TDS_BIGTIMEN;
        rq.truncateTimeFractions = truncate;
        ASSERT_TRUE(sybDecodeValue(rq, time, 8, s, &d));
        ASSERT_EQ(d.valueClass, BASE_VC_TIME_FRACTION);
        ASSERT_EQ(d.length, 12u);
        uint16_t hms[3];
        uint32_t fraction;
        std::memcpy(hms, d.data, sizeof hms);
        // The fraction starts at byte 8, not directly after the six bytes of hour, minute and
        // second; with its four bytes that makes the length of 12 checked above.
        std::memcpy(&fraction, static_cast<const uint8_t*>(d.data) + 8, sizeof fraction);
        EXPECT_EQ(hms[0] * 10000 + hms[1] * 100 + hms[2], 235959);
        EXPECT_EQ(fraction, 999999000u);
    }
    const uint8_t beyond[8] = {0x00, 0x60, 0x8a, 0x75, 0xce, 0x20, 0x61, 0x04}; // 10000-01-01
    rq.datatype = TDS_BIGDATETIMEN;
    EXPECT_FALSE(sybDecodeValue(rq, beyond, 8, s, &d));
    EXPECT_FALSE(sybDecodeValue(rq, stamp, 4, s, &d));
    // One microsecond past the time accepted above, so the two values together pin the upper limit
    // of the type.
    const uint8_t day[8] = {0x00, 0x60, 0xd7, 0x1d, 0x14, 0x00, 0x00, 0x00}; // 24:00:00
    rq.datatype = TDS_BIGTIMEN;
    EXPECT_FALSE(sybDecodeValue(rq, day, 8, s, &d));
    EXPECT_FALSE(sybDecodeValue(rq, time, 7, s, &d));
    // Not an unsigned int any more.
    SybColumnType t;
    ASSERT_TRUE(sybMapTdsType(TDS_BIGDATETIMEN, 0, 8, 0, 0, false, SybTypeMapContext{}, &t));
    EXPECT_EQ(t.flags & BaseRecord::FLAG_UNSIGNED, 0);
}

TEST(SybDecode, ValuesOfAWrongLengthAreRefused)
{
    // Three bytes is no width of an integer, a datetime or a money value, so the refusal must come
    // from the length alone, whatever the bytes hold.
    uint8_t v[3] = {1, 2, 3};
    SybDecodeRequest rq;
    SybDecodeScratch s;
    SybDecoded d;
    rq.datatype = TDS_INTN;
    EXPECT_FALSE(sybDecodeValue(rq, v, 3, s, &d));
    rq.datatype = TDS_DATETIMN;
    EXPECT_FALSE(sybDecodeValue(rq, v, 3, s, &d));
    rq.datatype = TDS_MONEYN;
    EXPECT_FALSE(sybDecodeValue(rq, v, 3, s, &d));
}

TEST(SybDecode, TheMagnitudeOfZeroBytesIsZero)
{
    // Leading zero bytes add no digits, yet the result is not empty: one '0' is written and
    // counted, so a zero value still has a digit to show. The buffer has room to spare, as a
    // 20-byte magnitude has at most 49 digits.
    uint8_t zeros[20] = {};
    char out[80];
    EXPECT_EQ(sybMagnitudeToDigits(zeros, 20, out, sizeof out), 1u);
    EXPECT_EQ(out[0], '0');
}

} // namespace
