// TDS 5.0 datatypes: how each value is laid out (length prefix, fixed size),
// the server's date and time encodings, exact-numeric storage lengths and the
// little-endian readers and writers of token bodies.
#pragma once

#include <cstdint>

// Datatype bytes with names of their own.
enum : uint8_t {
    TDS_IMAGE = 0x22,
    TDS_TEXT = 0x23,
    TDS_VOID = 0x24,
    TDS_VARBINARY = 0x25,
    TDS_INTN = 0x26,
    TDS_VARCHAR = 0x27,
    TDS_BINARY = 0x2D,
    TDS_CHAR = 0x2F,
    TDS_INT1 = 0x30,
    TDS_DATE = 0x31,
    TDS_BIT = 0x32,
    TDS_TIME = 0x33,
    TDS_INT2 = 0x34,
    TDS_INT4 = 0x38,
    TDS_DATETIME4 = 0x3A,
    TDS_FLT4 = 0x3B,
    TDS_MONEY = 0x3C,
    TDS_DATETIME = 0x3D,
    TDS_FLT8 = 0x3E,
    TDS_UINT2 = 0x41,
    TDS_UINT4 = 0x42,
    TDS_UINT8 = 0x43,
    TDS_UINTN = 0x44,
    TDS_SENSITIVITY = 0x67,
    TDS_BOUNDARY = 0x68,
    TDS_DECN = 0x6A,
    TDS_NUMN = 0x6C,
    TDS_FLTN = 0x6D,
    TDS_MONEYN = 0x6E,
    TDS_DATETIMN = 0x6F,
    TDS_MONEY4 = 0x7A,
    TDS_DATEN = 0x7B,
    TDS_TIMEN = 0x93,
    TDS_UNITEXT = 0xAE,
    TDS_LONGCHAR = 0xAF,
    TDS_BIGDATETIMEN = 0xBB, // microseconds since 0000-01-01 00:00:00, 8 bytes
    TDS_BIGTIMEN = 0xBC,     // microseconds since midnight, 8 bytes
    TDS_INT8 = 0xBF,
    TDS_LONGBINARY = 0xE1,
};

// Datatype bytes that the formats place by their size alone: each is read as
// the integer type its name gives.
enum : uint8_t {
    TDS_UINTN_ALT = 0x2B, // unsigned, 1-byte length as UINTN
    TDS_INT8_ALT = 0x39,  // signed, 8 bytes
    TDS_UINT1 = 0x40,     // unsigned, 1 byte
    TDS_UINT1_ALT = 0xB0, // unsigned, 1 byte
    TDS_UINT2_ALT = 0xB7, // unsigned, 2 bytes
    TDS_UINT8_ALT = 0xBE, // unsigned, 8 bytes
};

// Calendar forms the conversions write (the layouts of ODBC's timestamp,
// date and time-with-fraction structures).
struct TDSTimestamp {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction; // nanoseconds
};
struct TDSDate {
    uint16_t year;
    uint16_t month;
    uint16_t day;
};
struct TDSTimeWithFraction {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction; // nanoseconds, on the next 4-byte boundary
};

// Bytes of length prefix before a value: 4, 1 or 0.
int tdsLengthPrefixSize(uint8_t datatype);
// Size of a fixed-size value: 1, 2, 4, 8, or 0 for the other datatypes.
int tdsFixedTypeLength(uint8_t datatype);
// 1 when the value has a fixed width in a bulk row (BINARY, CHAR and the
// fixed-size types), else 0.
int tdsIsFixedLengthType(uint8_t datatype);
// Whether a format may declare the length for the datatype: the nullable
// forms of the fixed-size families (INTN, UINTN, FLTN, MONEYN, DATETIMN,
// DATEN, TIMEN, BIGDATETIMEN, BIGTIMEN) take only their members' sizes;
// every other datatype answers true (its length is a maximum, or it has
// none in the format).
bool tdsDeclaredLengthAllowed(uint8_t datatype, uint32_t length);

// DATETIME (8 bytes) or, for a length of 4, DATETIME4. Answers 0, or -1
// for a day outside 1753-01-01 to 9999-12-31 or a time past its day.
int tdsDateTimeToTimestamp(uint32_t length, const uint8_t* value, TDSTimestamp* out);
// DATE: a signed 32-bit day number. Answers 0, or -1 outside 0001-01-01 to
// 9999-12-31.
int tdsDateToDate(const uint8_t* value, TDSDate* out);
// TIME: 1/300-second ticks since midnight. Answers 0, or -1 past the day.
int tdsTimeToTime(const uint8_t* value, TDSTimeWithFraction* out);
// BIGDATETIMEN: an 8-byte count of microseconds since 0000-01-01 00:00:00,
// into a timestamp whose fraction keeps every microsecond. Answers 0; -1
// for a count past 9999-12-31 23:59:59.999999 (out untouched).
int tdsBigDateTimeToTimestamp(const uint8_t* value, TDSTimestamp* out);
// BIGTIMEN: an 8-byte count of microseconds since midnight. Answers 0; -1
// for a count of a day or more (out untouched).
int tdsBigTimeToTime(const uint8_t* value, TDSTimeWithFraction* out);
// Microseconds in a day, and days from 0000-01-01 to 1900-01-01.
constexpr uint64_t TDS_MICROSECONDS_PER_DAY = 86400ull * 1000000ull;
constexpr int64_t TDS_DAYS_TO_1900 = 693961;
// Day numbers after 1900-01-01 of the types' first days (datetime:
// 1753-01-01, date: 0001-01-01) and of 9999-12-31, and the 1/300-second
// ticks of a day.
constexpr int32_t TDS_FIRST_DATETIME_DAY = -53690;
constexpr int32_t TDS_FIRST_DATE_DAY = -693595;
constexpr int32_t TDS_LAST_DAY = 2958463;
constexpr uint32_t TDS_TICKS_PER_DAY = 86400u * 300u;
// Day number since 1900-01-01 (may be negative) to a calendar date.
void tdsDayNumberToDate(int64_t dayNumber, TDSDate* out);

// Leap years among 1753 .. 1753 + n - 1; 0 for n below 0.
int32_t tdsLeapYearsFrom1753(int32_t n);
int tdsIsLeapYear(int32_t year);

// Highest precision of an exact numeric.
constexpr int TDS_MAX_NUMERIC_PRECISION = 77;
// Storage bytes of a NUMN/DECN value of a precision 0..77; 0 above 77 (a
// precision the server never sends; callers refuse it).
int tdsNumericLength(int precision);

// Little-endian readers and writers of token bodies.
inline uint16_t tdsGetInt2(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t tdsGetInt4(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t tdsGetInt8(const uint8_t* p)
{
    return static_cast<uint64_t>(tdsGetInt4(p)) | (static_cast<uint64_t>(tdsGetInt4(p + 4)) << 32);
}
inline void tdsPutInt2(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void tdsPutInt4(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}
// -1 when the status is not 0, else 0.
inline int tdsStatusToResult(int status)
{
    return status != 0 ? -1 : 0;
}
