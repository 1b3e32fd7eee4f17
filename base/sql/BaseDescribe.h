// The rules that turn an SQL type and what a server said of a column into
// ODBC's column size, octet length, decimal digits and radix; used by the
// result description and by catalog rows.
#pragma once

#include <cstdint>

// COLUMN_SIZE: BIGINT mode 2 keeps the given size, any other non-zero mode
// gives 20 (unsigned), 0 gives 19; binaryRadix reports FLOAT, DOUBLE and
// REAL in bits.
int32_t columnSizeForSqlType(int16_t sqlType, int32_t size, int bigintMode, bool binaryRadix);
// The transfer octet length (length is the column's length, or its
// precision for NUMERIC and DECIMAL; octetLength a given one, 0 when none).
int32_t octetLengthForSqlType(int16_t sqlType, int32_t length, int16_t scale, int32_t octetLength);
// DECIMAL_DIGITS: 32767 where it does not apply.
int16_t decimalDigitsForSqlType(int16_t sqlType, int16_t scale);
// NUM_PREC_RADIX: 32767 where it does not apply.
int16_t precRadixForSqlType(int16_t sqlType, int16_t radix, bool binaryRadix);
// The character and binary SQL types (their size is their length).
bool baseIsCharacterOrBinaryType(int16_t sqlType);
