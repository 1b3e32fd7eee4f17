// Which ODBC C types meet which SQL types: the classification tables of SQL
// types, the default C type of SQL_C_DEFAULT, the value class of a C type,
// and the two conversion matrices (towards and from the application).
#pragma once

#include "base/BaseTypes.h"
#include "vo/VoError.h"

#include <array>
#include <cstdint>

// Error indexes of the conversion code (each is the id of its SQLSTATE).
enum : uint16_t {
    BASE_CONV_ERR_TRUNCATED = 4,        // 01004 string data, right truncated
    BASE_CONV_ERR_FRACTION = 14,        // 01S07 fractional truncation
    BASE_CONV_ERR_RESTRICTED = 17,      // 07006 restricted data type attribute violation
    BASE_CONV_ERR_RIGHT_TRUNC = 32,     // 22001 string data, right truncated
    BASE_CONV_ERR_RANGE = 34,           // 22003 numeric value out of range
    BASE_CONV_ERR_DATETIME = 36,        // 22007 invalid datetime format
    BASE_CONV_ERR_DT_OVERFLOW = 37,     // 22008 datetime field overflow
    BASE_CONV_ERR_INTERVAL = 40,        // 22015 interval field overflow
    BASE_CONV_ERR_CHARACTER = 41,       // 22018 invalid character value for cast
    BASE_CONV_ERR_GENERAL = 60,         // HY000
};

// Messages of the conversion code.
enum : uint16_t {
    BASE_MSG_SQL_TO_C_REFUSED = 6010,   // column, SQL type, C type
    BASE_MSG_C_TO_SQL_REFUSED = 6011,   // parameter, C type, SQL type
    BASE_MSG_BINARY_SIZE = 6050,        // expected size, given length
    BASE_MSG_OUT_OF_RANGE = 6071,
    BASE_MSG_IN_COLUMN = 6072,          // appended: column number
};

// Posts an error (or a warning) by error index on the calling thread's
// current list; the text is that of the message number, or the index's
// default text when the number is 0. Answers the error, for its parameters.
VoError* baseConvPost(uint16_t errorIndex, uint16_t messageNumber = 0, bool warning = false);

// ---------------------------------------------------------------------------
// Classification of SQL types; codes outside -97 to 12 count as not set.
bool baseSqlTypeIsChar(int sqlType);
bool baseSqlTypeIsCharOrBinary(int sqlType);
bool baseSqlTypeIsCharBinaryOrGuid(int sqlType);

// What SQL_C_DEFAULT stands for on a column or parameter of an SQL type.
// ansiApp is the connection's ANSI-application flag. Never fails: an SQL
// type outside the table gives SQL_C_CHAR.
int16_t defaultCTypeForSqlType(int16_t sqlType, bool ansiApp);

// The value class of a C type (the unsigned attribute of the IRD or IPD
// record chooses it for SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG); -1 for
// the C types without a class of their own: SQL_C_BINARY, the interval
// types and any type not in the table.
int baseValueClassForCType(int16_t cType, bool isUnsigned);

// The class a parameter's value takes towards the driver, by its SQL type
// (the IPD record's unsigned attribute chooses among the integer classes);
// -1 for an SQL type that has none.
int baseTargetClassForSqlType(int16_t sqlType, bool isUnsigned);

// ---------------------------------------------------------------------------
// The matrices. The predicates post nothing; the checks post error index 17
// with message 6010 (column number, SQL type, C type) or 6011 (parameter
// number, C type, SQL type) and answer VO_FAIL for a refused pair.
// SQL_C_DEFAULT is resolved by the caller before a check.
bool baseSqlToCAllowed(int16_t sqlType, int16_t cType);
bool baseCToSqlAllowed(int16_t cType, int16_t sqlType);
VoStatus baseCheckSqlToC(uint16_t columnNumber, int16_t sqlType, int16_t cType);
VoStatus baseCheckCToSql(uint16_t parameterNumber, int16_t cType, int16_t sqlType);

// The SQL-to-C matrix for the codes from -128 to 127 as one indexed read
// each: a row of accepted C types by SQL type, and a C type's bit in it.
// Inline: SQLGetData checks its pair at every call.
extern const std::array<uint64_t, 256> baseSqlToCDenseRows;
extern const std::array<uint8_t, 256> baseCTypeDensePositions;
inline VoStatus baseCheckSqlToCInline(uint16_t columnNumber, int16_t sqlType, int16_t cType)
{
    const auto sqlAt = static_cast<uint16_t>(sqlType + 128);
    const auto cAt = static_cast<uint16_t>(cType + 128);
    if (sqlAt < 256 && cAt < 256 && ((baseSqlToCDenseRows[sqlAt] >> baseCTypeDensePositions[cAt]) & 1u) != 0)
        return VO_OK;
    return baseCheckSqlToC(columnNumber, sqlType, cType);
}
