// SQL type rules: column size, octet length, decimal digits and radix.
#include "base/sql/BaseDescribe.h"
#include "base/stmt/BaseRecord.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace {

constexpr int16_t kNotApplicable = 32767;

bool isDriverCharType(int16_t t)
{
    return t >= -97 && t <= -95;
}

bool isIntervalType(int16_t t)
{
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

} // namespace

bool baseIsCharacterOrBinaryType(int16_t t)
{
    switch (t) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR: return true;
    default: return false;
    }
}

int32_t columnSizeForSqlType(int16_t t, int32_t size, int bigintMode, bool binaryRadix)
{
    switch (t) {
    case SQL_GUID: return 16;
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 3;
    case SQL_BIGINT: return bigintMode == 2 ? size : bigintMode != 0 ? 20 : 19;
    case SQL_INTEGER:
    case SQL_TYPE_DATE: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL: return baseFloatPrecision(t, binaryRadix);
    default: return size;
    }
}

int32_t octetLengthForSqlType(int16_t t, int32_t length, int16_t scale, int32_t octetLength)
{
    if (baseIsCharacterOrBinaryType(t) || isDriverCharType(t))
        return length;
    if (isIntervalType(t))
        return 28;
    switch (t) {
    // The SQL_GUID structure: 16 bytes.
    case SQL_GUID: return 16;
    case SQL_BIT:
    case SQL_TINYINT: return 1;
    case SQL_BIGINT:
    case SQL_FLOAT:
    case SQL_DOUBLE: return 8;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (octetLength != 0)
            return octetLength;
        // The text of the value: a sign, the digits and a decimal point.
        return scale < 0 ? length + 1 - scale : length + 2;
    case SQL_INTEGER:
    case SQL_REAL: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: return 16;
    default: return octetLength;
    }
}

int16_t decimalDigitsForSqlType(int16_t t, int16_t scale)
{
    if (baseIsCharacterOrBinaryType(t) || isDriverCharType(t))
        return kNotApplicable;
    switch (t) {
    case SQL_GUID:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE: return kNotApplicable;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT: return 0;
    default: return scale;
    }
}

int16_t precRadixForSqlType(int16_t t, int16_t radix, bool binaryRadix)
{
    if (t < -97 || t > 93)
        return radix;
    if (baseIsCharacterOrBinaryType(t) || isDriverCharType(t))
        return kNotApplicable;
    switch (t) {
    // A bit has no radix: SQLColAttribute and SQLGetTypeInfo report none.
    case SQL_BIT:
    case SQL_GUID:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return kNotApplicable;
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT: return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return static_cast<int16_t>(baseReportedRadix(t, binaryRadix));
    default: return radix;
    }
}
