// The vocabulary of data conversion: value classes (the internal storage
// forms every conversion passes through), conversion flags and modes, the
// driver-private C type codes, and the storage forms that ODBC has no
// structure for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

// ---------------------------------------------------------------------------
// Value classes. The numbers are fixed: drivers hand their column values to
// the converters with them.
enum BaseValueClass : uint16_t {
    BASE_VC_BINARY = 0,         // the bytes as they stand
    BASE_VC_CHAR = 1,           // text in a code page; length in bytes
    BASE_VC_BIT = 2,            // one byte, 0 or 1
    BASE_VC_INT8 = 3,
    BASE_VC_UINT8 = 4,
    BASE_VC_INT16 = 5,
    BASE_VC_UINT16 = 6,
    BASE_VC_INT32 = 7,
    BASE_VC_UINT32 = 8,
    BASE_VC_INT64 = 9,
    BASE_VC_UINT64 = 10,
    BASE_VC_PACKED = 11,        // packed decimal; the scale travels beside it
    BASE_VC_DIGITS = 12,        // decimal digit record (BaseDigitRecord)
    BASE_VC_FLOAT = 13,
    BASE_VC_DOUBLE = 14,
    BASE_VC_DATE = 15,          // SQL_DATE_STRUCT
    BASE_VC_TIME = 16,          // SQL_TIME_STRUCT
    BASE_VC_TIMESTAMP = 17,     // SQL_TIMESTAMP_STRUCT
    BASE_VC_GUID = 20,          // SQLGUID
    BASE_VC_TIME_FRACTION = 25, // BaseTimeFraction
};

// Bytes of the fixed-size classes; 0 for binary, text, packed decimal and
// unused numbers.
std::size_t baseValueClassSize(uint16_t valueClass);
// Classes 3 to 10: the integer classes; odd ones are signed.
inline bool baseIsIntegerClass(uint16_t valueClass)
{
    return valueClass >= BASE_VC_INT8 && valueClass <= BASE_VC_UINT64;
}

// ---------------------------------------------------------------------------
// Conversion flags handed to every value-class converter. Exactly one of the
// first two is set; the converter towards the application passes 5 or 6, the
// one from the application 9 or 10.
enum : uint32_t {
    BASE_CONV_ODBC2 = 1,        // SQL_ATTR_ODBC_VERSION is SQL_OV_ODBC2
    BASE_CONV_ODBC3 = 2,        // any other version
    BASE_CONV_TO_APP = 4,       // fetch, SQLGetData, output parameters
    BASE_CONV_FROM_APP = 8,     // input parameters
};

// How a converter reports a lost fraction or cut text.
enum BaseConvMode : int {
    // The caller reports truncation itself; a cut text reports the length
    // the whole text needs.
    BASE_MODE_SILENT = 0,
    // Warning 01S07 (numeric, date and time C types).
    BASE_MODE_WARN = 1,
    // From the application: a warning under ODBC 2 behaviour, an error under
    // ODBC 3 behaviour.
    BASE_MODE_FROM_APP = 2,
};

// ---------------------------------------------------------------------------
// C type codes of the driver's own: character data without a terminator in
// the application code page and in the wide code page. Only the conversion
// towards the application knows them.
constexpr int16_t BASE_C_APP_CHARS = 8001;
constexpr int16_t BASE_C_WIDE_CHARS = 8002;

// SQL type codes of the driver's own character types.
constexpr int16_t BASE_SQL_PRIVATE_CHAR_LOW = -97;
constexpr int16_t BASE_SQL_PRIVATE_CHAR_HIGH = -95;

// The largest number of seconds the converters accept in a time.
constexpr uint16_t BASE_LARGEST_SECOND = 59;

// ---------------------------------------------------------------------------
// Storage forms.

// Most digits a decimal digit record carries.
constexpr std::size_t BASE_DIGITS_MAX = 80;
// Most significant digits read from number text.
constexpr int32_t BASE_TEXT_DIGITS_MAX = 79;

// Value class 12: a decimal number as digits. The value is
// 0.d1d2...dn x 10^integerDigits, negated when negative is 1.
struct BaseDigitRecord {
    int16_t integerDigits;      // digits before the point; 0 or negative below 0.1
    int16_t digitCount;
    int16_t negative;           // 1 negative, 0 positive
    int16_t exponent;           // 1: the value may be shown in exponent notation
    char digits[BASE_DIGITS_MAX]; // ASCII, most significant first
};
static_assert(sizeof(BaseDigitRecord) == 88, "the record's reported length");
constexpr std::size_t BASE_DIGIT_RECORD_LENGTH = sizeof(BaseDigitRecord);

// Value class 25: a time of day with its fraction in nanoseconds.
struct BaseTimeFraction {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};
static_assert(sizeof(BaseTimeFraction) == 12, "the length reported for class 25");
