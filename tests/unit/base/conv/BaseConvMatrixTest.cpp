// The conversion matrices in both directions, SQL_C_DEFAULT, the SQL type
// classification tables and the value classes of C types.
#include "base/conv/BaseConvMatrix.h"
#include "tests/unit/base/BaseConvTestUtil.h"

#include <gtest/gtest.h>

namespace {

using convtest::ConvTest;

// SQL types that must accept any C type in both directions, unknown C types included. The loops in
// the two pair tests run them against kAllCTypes, so a type added here is checked both ways at
// once.
constexpr int16_t kCharTypes[] = {-97, -96, -95, SQL_WLONGVARCHAR, SQL_WVARCHAR, SQL_WCHAR,
                                  SQL_LONGVARCHAR, SQL_CHAR, SQL_VARCHAR};
// Every C type the matrices know, and two they do not.
constexpr int16_t kAllCTypes[] = {
    SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BIT, SQL_C_TINYINT, SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_SHORT,
    SQL_C_SSHORT, SQL_C_USHORT, SQL_C_LONG, SQL_C_SLONG, SQL_C_ULONG, SQL_C_SBIGINT, SQL_C_UBIGINT,
    SQL_C_NUMERIC, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_BINARY, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
    SQL_C_TYPE_TIMESTAMP, SQL_C_GUID, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    SQL_C_DEFAULT, SQL_ARD_TYPE, BASE_C_APP_CHARS, BASE_C_WIDE_CHARS, SQL_C_DATE, 1234,
};

// One expected answer of a matrix. The SQL type comes first in both tables, whichever way the
// conversion goes. Both codes are int16_t, so a swapped pair still compiles and just tests
// something else.
struct Pair {
    int16_t sqlType;
    int16_t cType;
    bool accepted;
};

// Samples of reading a column, grouped by the kind of SQL type. The interval codes form two
// families that do not mix: 101 and 107 convert into each other, as 110 does into 103, but 101
// into 103, 105 into 101 and 110 into 107 are refused. An unknown code such as 4711 still gives
// binary but no number.
TEST(BaseConvMatrix, SqlToCPairs)
{
    const Pair cases[] = {
        // The universal C types meet every SQL type; the private ones only text.
        {SQL_VARBINARY, SQL_C_CHAR, true}, {SQL_VARBINARY, SQL_C_WCHAR, true},
        {SQL_VARBINARY, SQL_C_BINARY, true}, {SQL_TYPE_DATE, SQL_ARD_TYPE, true},
        {SQL_INTEGER, SQL_C_DEFAULT, true}, {SQL_INTEGER, BASE_C_APP_CHARS, false},
        {SQL_VARCHAR, BASE_C_WIDE_CHARS, true},
        // Binary SQL types take only those.
        {SQL_VARBINARY, SQL_C_LONG, false}, {SQL_BINARY, SQL_C_GUID, false},
        {SQL_LONGVARBINARY, SQL_C_TYPE_DATE, false},
        {SQL_GUID, SQL_C_GUID, true}, {SQL_GUID, SQL_C_LONG, false},
        // Bit and approximate types: the numbers, no intervals.
        {SQL_BIT, SQL_C_DOUBLE, true}, {SQL_REAL, SQL_C_NUMERIC, true}, {SQL_DOUBLE, SQL_C_UTINYINT, true},
        {SQL_REAL, 103, false}, {SQL_FLOAT, SQL_C_TYPE_DATE, false},
        // Exact types: numbers and the single-field intervals.
        {SQL_INTEGER, 103, true}, {SQL_NUMERIC, 101, true}, {SQL_BIGINT, 106, true},
        {SQL_SMALLINT, 107, false}, {SQL_DECIMAL, 110, false}, {SQL_TINYINT, SQL_C_GUID, false},
        // Dates and times.
        {SQL_TYPE_DATE, SQL_C_TYPE_DATE, true}, {SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, true},
        {SQL_TYPE_DATE, SQL_C_TYPE_TIME, false}, {SQL_TYPE_TIME, SQL_C_TYPE_DATE, false},
        {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIME, true}, {SQL_TYPE_TIMESTAMP, SQL_C_LONG, false},
        // The ODBC 2 codes have no place of their own.
        {SQL_DATE, SQL_C_TYPE_DATE, false}, {SQL_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, false},
        {SQL_DATE, SQL_C_CHAR, true}, {4711, SQL_C_LONG, false}, {4711, SQL_C_BINARY, true},
        // Intervals.
        {101, SQL_C_LONG, true}, {102, SQL_C_BIT, false}, {102, SQL_C_DOUBLE, false}, {101, 107, true},
        {101, 103, false}, {104, SQL_C_NUMERIC, true}, {104, 113, true}, {105, 101, false},
        {107, 101, true}, {107, SQL_C_LONG, false}, {110, 103, true}, {110, 107, false},
        {113, SQL_C_SHORT, false},
    };
    for (const Pair& c : cases)
        EXPECT_EQ(baseSqlToCAllowed(c.sqlType, c.cType), c.accepted) << c.sqlType << " -> " << c.cType;
    // The character types accept every C type, known or not.
    for (int16_t s : kCharTypes)
        for (int16_t ct : kAllCTypes)
            EXPECT_TRUE(baseSqlToCAllowed(s, ct)) << s << " -> " << ct;
}

// The way from C to SQL is a matrix of its own and no mirror of the other one. SQL_ARD_TYPE,
// accepted when a date column is read, is refused here for an integer column. Integers reach the
// interval 103 but not 107, and a bit or a double reaches neither an interval of one field nor, by
// these rows, 103.
TEST(BaseConvMatrix, CToSqlPairs)
{
    const Pair cases[] = {
        // {sqlType, cType, accepted}
        {SQL_TYPE_TIMESTAMP, SQL_C_BINARY, true}, {SQL_GUID, SQL_C_BINARY, true}, {4711, SQL_C_CHAR, true},
        {SQL_DATE, SQL_C_DEFAULT, true}, {SQL_INTEGER, SQL_ARD_TYPE, false},
        {SQL_TYPE_TIME, SQL_C_TYPE_DATE, false}, {SQL_VARCHAR, SQL_C_TYPE_DATE, true},
        {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_DATE, true}, {SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, true},
        // Integers reach the single-field intervals; bit and floats do not.
        {103, SQL_C_LONG, true}, {106, SQL_C_UBIGINT, true}, {107, SQL_C_LONG, false},
        {103, SQL_C_BIT, false}, {103, SQL_C_DOUBLE, false}, {SQL_REAL, SQL_C_BIT, true},
        {SQL_BIT, SQL_C_FLOAT, true}, {SQL_GUID, SQL_C_LONG, false}, {SQL_VARBINARY, SQL_C_LONG, false},
        {SQL_GUID, SQL_C_GUID, true}, {SQL_INTEGER, SQL_C_GUID, false},
        // Interval C types.
        {SQL_INTEGER, 101, true}, {SQL_BIT, 101, false}, {SQL_REAL, 104, false}, {107, 102, true},
        {110, 102, false}, {111, 105, true}, {102, 107, true}, {SQL_INTEGER, 107, false},
        {103, 109, true}, {SQL_DECIMAL, 112, false}, {101, 113, false},
        // A C type the table does not know reaches only text.
        {SQL_VARCHAR, SQL_C_DATE, true}, {SQL_TYPE_DATE, SQL_C_DATE, false},
        {SQL_WVARCHAR, BASE_C_APP_CHARS, true}, {SQL_INTEGER, BASE_C_APP_CHARS, false},
    };
    // The arguments come in the order of the conversion, C type first, so they are swapped against
    // the fields of Pair.
    for (const Pair& c : cases)
        EXPECT_EQ(baseCToSqlAllowed(c.cType, c.sqlType), c.accepted) << c.cType << " -> " << c.sqlType;
    for (int16_t s : kCharTypes)
        for (int16_t ct : kAllCTypes)
            EXPECT_TRUE(baseCToSqlAllowed(ct, s)) << ct << " -> " << s;
}

// The check functions post diagnostics, which need the setup of ConvTest. The functions that only
// answer a question are tested without a fixture.
class BaseConvMatrixCheck : public ConvTest {};

TEST_F(BaseConvMatrixCheck, RefusedPairsPostTheirParametersInOrder)
{
    // An accepted pair must leave no diagnostic behind, not even a warning.
    EXPECT_EQ(baseCheckSqlToC(5, SQL_VARCHAR, SQL_C_LONG), VO_OK);
    EXPECT_TRUE(diags().empty());

    EXPECT_EQ(baseCheckSqlToC(5, SQL_VARBINARY, SQL_C_LONG), VO_FAIL);
    std::vector<convtest::Diag> d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].index, BASE_CONV_ERR_RESTRICTED);
    EXPECT_EQ(d[0].message, BASE_MSG_SQL_TO_C_REFUSED);
    EXPECT_FALSE(d[0].warning);
    // The parameters are the number passed in, the SQL type and the C type: 5, then -3 for
    // SQL_VARBINARY, then 4 for SQL_C_LONG.
    EXPECT_EQ(d[0].text, "6010:5,-3,4");
    clear();

    EXPECT_EQ(baseCheckCToSql(2, SQL_C_TYPE_DATE, SQL_TYPE_TIME), VO_FAIL);
    d = diags();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].index, BASE_CONV_ERR_RESTRICTED);
    EXPECT_EQ(d[0].message, BASE_MSG_C_TO_SQL_REFUSED);
    // Here the C type comes before the SQL type, 91 for the date and then 92 for the time. The
    // parameters follow the direction of the conversion, so the two messages cannot share one
    // order.
    EXPECT_EQ(d[0].text, "6011:2,91,92");
    clear();
    EXPECT_EQ(baseCheckCToSql(2, SQL_C_TYPE_DATE, SQL_VARCHAR), VO_OK);
    EXPECT_TRUE(diags().empty());
}

// The C type that SQL_C_DEFAULT stands for. The ansi flag turns the wide character types into
// SQL_C_CHAR and leaves the date and decimal rows as they are. Exact decimals go as text, interval
// codes keep their own number, and codes without an entry, such as 30000, fall back to SQL_C_CHAR.
TEST(BaseConvMatrix, DefaultCTypes)
{
    const struct {
        int16_t sqlType;
        bool ansi;
        int16_t cType;
    } cases[] = {
        {SQL_BIGINT, false, SQL_C_SBIGINT}, {SQL_NUMERIC, false, SQL_C_CHAR}, {SQL_DECIMAL, true, SQL_C_CHAR},
        {SQL_WCHAR, false, SQL_C_WCHAR}, {SQL_WCHAR, true, SQL_C_CHAR}, {SQL_WLONGVARCHAR, true, SQL_C_CHAR},
        {SQL_WVARCHAR, false, SQL_C_WCHAR}, {SQL_GUID, false, SQL_C_GUID}, {SQL_BIT, false, SQL_C_BIT},
        {SQL_TINYINT, false, SQL_C_TINYINT}, {SQL_VARBINARY, false, SQL_C_BINARY},
        {SQL_INTEGER, false, SQL_C_LONG}, {SQL_SMALLINT, false, SQL_C_SHORT}, {SQL_FLOAT, false, SQL_C_DOUBLE},
        {SQL_DOUBLE, false, SQL_C_DOUBLE}, {SQL_REAL, false, SQL_C_FLOAT},
        {SQL_TYPE_TIMESTAMP, false, SQL_C_TYPE_TIMESTAMP}, {SQL_TYPE_DATE, true, SQL_C_TYPE_DATE},
        {110, false, 110}, {101, false, 101}, {SQL_DATE, false, SQL_C_CHAR}, {-96, false, SQL_C_CHAR},
        {SQL_VARCHAR, false, SQL_C_CHAR}, {-98, false, SQL_C_CHAR}, {114, false, SQL_C_CHAR},
        {30000, false, SQL_C_CHAR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultCTypeForSqlType(c.sqlType, c.ansi), c.cType) << c.sqlType << " ansi " << c.ansi;
}

TEST(BaseConvMatrix, SqlTypeClassification)
{
    // The three sets are nested: characters, then binary added, then the GUID added, so a true
    // answer stays true in the columns to its right. The codes -98 and 13 lie outside the sets,
    // and -32768 and 32767 check that the far ends of the 16-bit range answer false as well.
    const struct {
        int sqlType;
        bool isChar, isCharOrBinary, isCharBinaryOrGuid;
    } cases[] = {
        {-97, true, true, true}, {-95, true, true, true}, {-98, false, false, false},
        {SQL_GUID, false, false, true}, {SQL_WVARCHAR, true, true, true}, {SQL_BIT, false, false, false},
        {SQL_LONGVARBINARY, false, true, true}, {SQL_BINARY, false, true, true}, {SQL_CHAR, true, true, true},
        {SQL_LONGVARCHAR, true, true, true}, {SQL_VARCHAR, true, true, true}, {SQL_INTEGER, false, false, false},
        {13, false, false, false}, {SQL_TYPE_DATE, false, false, false}, {101, false, false, false},
        {-32768, false, false, false}, {32767, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(baseSqlTypeIsChar(c.sqlType), c.isChar) << c.sqlType;
        EXPECT_EQ(baseSqlTypeIsCharOrBinary(c.sqlType), c.isCharOrBinary) << c.sqlType;
        EXPECT_EQ(baseSqlTypeIsCharBinaryOrGuid(c.sqlType), c.isCharBinaryOrGuid) << c.sqlType;
    }
}

TEST(BaseConvMatrix, ValueClasses)
{
    // The unsigned flag matters for the C types that leave their sign open: SQL_C_LONG goes from 7
    // to 8, while SQL_C_SLONG stays 7 and SQL_C_ULONG stays 8. The answer -1 means that the C type
    // has no value class.
    const struct {
        int16_t cType;
        int signedClass, unsignedClass;
    } cTypes[] = {
        {SQL_C_CHAR, 1, 1}, {SQL_C_WCHAR, 1, 1}, {SQL_C_BIT, 2, 2}, {SQL_C_TINYINT, 3, 4},
        {SQL_C_STINYINT, 3, 3}, {SQL_C_UTINYINT, 4, 4}, {SQL_C_SHORT, 5, 6}, {SQL_C_USHORT, 6, 6},
        {SQL_C_LONG, 7, 8}, {SQL_C_SLONG, 7, 7}, {SQL_C_ULONG, 8, 8}, {SQL_C_SBIGINT, 9, 9},
        {SQL_C_UBIGINT, 10, 10}, {SQL_C_NUMERIC, 12, 12}, {SQL_C_FLOAT, 13, 13}, {SQL_C_DOUBLE, 14, 14},
        {SQL_C_TYPE_DATE, 15, 15}, {SQL_C_TYPE_TIME, 16, 16}, {SQL_C_TYPE_TIMESTAMP, 17, 17},
        {SQL_C_GUID, 20, 20}, {SQL_C_BINARY, -1, -1}, {103, -1, -1}, {SQL_C_DEFAULT, -1, -1},
    };
    for (const auto& c : cTypes) {
        EXPECT_EQ(baseValueClassForCType(c.cType, false), c.signedClass) << c.cType;
        EXPECT_EQ(baseValueClassForCType(c.cType, true), c.unsignedClass) << c.cType;
    }
    // SQL types name no sign, so SQL_BIGINT follows the flag too, from 9 to 10. Binary columns
    // have class 0, a valid answer, so a missing class must be recognised by -1 and not by zero.
    // The interval code 110 has class 1 and so travels as text.
    const struct {
        int16_t sqlType;
        int signedClass, unsignedClass;
    } sqlTypes[] = {
        {SQL_WCHAR, 1, 1}, {110, 1, 1}, {SQL_BIT, 2, 2}, {SQL_TINYINT, 3, 4}, {SQL_SMALLINT, 5, 6},
        {SQL_INTEGER, 7, 8}, {SQL_BIGINT, 9, 10}, {SQL_VARBINARY, 0, 0}, {SQL_DECIMAL, 12, 12},
        {SQL_REAL, 13, 13}, {SQL_FLOAT, 14, 14}, {SQL_TYPE_TIME, 16, 16}, {SQL_GUID, 20, 20},
        {SQL_DATE, -1, -1}, {-96, -1, -1},
    };
    for (const auto& c : sqlTypes) {
        EXPECT_EQ(baseTargetClassForSqlType(c.sqlType, false), c.signedClass) << c.sqlType;
        EXPECT_EQ(baseTargetClassForSqlType(c.sqlType, true), c.unsignedClass) << c.sqlType;
    }
    EXPECT_EQ(baseValueClassSize(BASE_VC_DIGITS), 88u);
    EXPECT_EQ(baseValueClassSize(BASE_VC_TIME_FRACTION), 12u);
    // This is the size of the ODBC timestamp structure: six fields of 2 bytes and a fraction of 4.
    EXPECT_EQ(baseValueClassSize(BASE_VC_TIMESTAMP), 16u);
    // Zero means no fixed size. Text and the unknown class 99 give the same answer, so it cannot
    // be used to tell whether a class exists.
    EXPECT_EQ(baseValueClassSize(BASE_VC_CHAR), 0u);
    EXPECT_EQ(baseValueClassSize(99), 0u);
}

} // namespace
