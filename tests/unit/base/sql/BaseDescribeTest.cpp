// The SQL type rules for column size, octet length, decimal digits and
// radix, as a table by type.
#include "base/sql/BaseDescribe.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <gtest/gtest.h>

namespace {

constexpr int16_t NA = 32767;

TEST(BaseDescribeRules, TableByType)
{
    struct Case {
        int16_t type;
        int32_t size;        // columnSizeForSqlType (given 77, mode 0, decimal radix)
        int32_t sizeBinary;  // the same with binary radix
        int32_t octets;      // octetLengthForSqlType (length 12, scale 3, given 0)
        int16_t digits;      // decimalDigitsForSqlType (given 3)
        int16_t radix;       // precRadixForSqlType (given 5, decimal)
        int16_t radixBinary;
    } cases[] = {
        {SQL_GUID, 16, 16, 16, NA, NA, NA},
        {SQL_BIT, 1, 1, 1, 0, NA, NA},
        {SQL_TINYINT, 3, 3, 1, 0, 10, 10},
        {SQL_BIGINT, 19, 19, 8, 0, 10, 10},
        {SQL_INTEGER, 10, 10, 4, 0, 10, 10},
        {SQL_SMALLINT, 5, 5, 2, 0, 10, 10},
        {SQL_FLOAT, 15, 53, 8, NA, 10, 2},
        {SQL_DOUBLE, 15, 53, 8, NA, 10, 2},
        {SQL_REAL, 7, 24, 4, NA, 10, 2},
        {SQL_NUMERIC, 77, 77, 14, 3, 10, 10},
        {SQL_DECIMAL, 77, 77, 14, 3, 10, 10},
        {SQL_CHAR, 77, 77, 12, NA, NA, NA},
        {SQL_WVARCHAR, 77, 77, 12, NA, NA, NA},
        {SQL_LONGVARBINARY, 77, 77, 12, NA, NA, NA},
        {-96, 77, 77, 12, NA, NA, NA},
        {SQL_TYPE_DATE, 10, 10, 6, NA, NA, NA},
        {SQL_TYPE_TIME, 77, 77, 6, 3, NA, NA},
        {SQL_TYPE_TIMESTAMP, 77, 77, 16, 3, NA, NA},
        {SQL_INTERVAL_DAY_TO_SECOND, 77, 77, 28, 3, 5, 5},
        {SQL_INTERVAL_YEAR, 77, 77, 28, 3, 5, 5},
        {-150, 77, 77, 0, 3, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(columnSizeForSqlType(c.type, 77, 0, false), c.size);
        EXPECT_EQ(columnSizeForSqlType(c.type, 77, 0, true), c.sizeBinary);
        EXPECT_EQ(octetLengthForSqlType(c.type, 12, 3, 0), c.octets);
        EXPECT_EQ(decimalDigitsForSqlType(c.type, 3), c.digits);
        EXPECT_EQ(precRadixForSqlType(c.type, 5, false), c.radix);
        EXPECT_EQ(precRadixForSqlType(c.type, 5, true), c.radixBinary);
    }
}

TEST(BaseDescribeRules, BigintModesAndNumericLengths)
{
    EXPECT_EQ(columnSizeForSqlType(SQL_BIGINT, 77, 2, false), 77);
    EXPECT_EQ(columnSizeForSqlType(SQL_BIGINT, 77, 1, false), 20);
    // A given octet length wins; otherwise the sign and the point count.
    EXPECT_EQ(octetLengthForSqlType(SQL_NUMERIC, 10, 2, 9), 9);
    EXPECT_EQ(octetLengthForSqlType(SQL_NUMERIC, 10, 0, 0), 12);
    EXPECT_EQ(octetLengthForSqlType(SQL_DECIMAL, 10, -2, 0), 13);
    EXPECT_EQ(octetLengthForSqlType(SQL_DECIMAL, 10, 2, 0), 12);
}

} // namespace
