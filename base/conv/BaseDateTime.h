// Dates, times, timestamps, intervals and GUIDs: their ODBC structures and
// value classes to and from text, conversions among the date and time
// classes, interval literals and interval kinds, and GUID text.
#pragma once

#include "base/conv/BaseNumeric.h"
#include "base/BaseTypes.h"

#include <cstddef>
#include <cstdint>

// GUID text: '{', 8-4-4-4-12 hexadecimal digits, '}'.
// ODBC's GUID text: 8-4-4-4-12 hexadecimal digits, no braces.
constexpr std::size_t BASE_GUID_TEXT = 36;
// Bytes an interval literal may need, with its NUL.
constexpr std::size_t BASE_INTERVAL_TEXT_MAX = 128;

// Interval kinds are the ODBC SQLINTERVAL codes 1 (YEAR) to 13 (MINUTE TO
// SECOND). Each has a type and a field mask.
enum : uint8_t {
    BASE_IV_YEAR_MONTH = 1,
    BASE_IV_DAY_TIME = 2,
};
enum : uint8_t {
    BASE_IVF_YEAR = 32,
    BASE_IVF_MONTH = 16,
    BASE_IVF_DAY = 8,
    BASE_IVF_HOUR = 4,
    BASE_IVF_MINUTE = 2,
    BASE_IVF_SECOND = 1,
};
struct BaseIntervalFields {
    uint8_t type;     // 0 for a kind outside 1 to 13
    uint8_t mask;
};
BaseIntervalFields intervalFields(int kind);

// ---------------------------------------------------------------------------
// The date and time converter. Makes target classes 1 (text), 15, 16, 17 and
// 25 from sources 1, 15, 16, 17 and 25; hands every other pair to
// baseConvertScalar (fractionDigits as its scale).
//   Text is read with white space trimmed, UTF-16 narrowed to 32
//   characters, negative code pages through the hook; a date is
//   yyyy-mm-dd, a time hh:mm:ss[.fraction], a timestamp both with a space.
//   Text written has fractionDigits digits of fraction (timestamps with -2
//   end at the minute, with -4 at the hour); capacity is in bytes.
//   targetLengthOut: 6 for a date or time, 12 for class 25, 16 for a
//   timestamp, the byte length for text (under BASE_MODE_SILENT the whole
//   text's length even when it was cut).
// VO_FAIL after posting.
VoStatus baseConvertDateTime(uint16_t sourceClass, int32_t sourceCodePage, const void* source,
                             std::size_t sourceLength, uint16_t targetClass, int32_t targetCodePage,
                             void* target, std::size_t* targetLengthOut, std::size_t capacity,
                             int16_t fractionDigits, int mode, uint16_t largestSecond, bool allowNegativeYear,
                             uint32_t flags, BaseCodePageHook* hook = nullptr);

// ---------------------------------------------------------------------------
// Date and time primitives. Text is counted narrow text; flags are the
// conversion flags (ODBC 2 or 3 behaviour choose the SQLSTATE of bad text:
// 22008 or 22018).

// Years 1 to 9999 (with allowNegativeYear any non-zero year from -9999),
// months 1 to 12, days within the month of the Gregorian calendar. Posts
// error index 36 (22007) and fails otherwise.
VoStatus validateDate(int32_t year, int32_t month, int32_t day, bool allowNegativeYear);
// yyyy-mm-dd at fixed positions (the separators are not looked at).
VoStatus parseDateText(const char* text, std::size_t length, uint32_t flags, SQL_DATE_STRUCT* date);
// hh:mm:ss with an optional fraction after a punctuation character or space
// at position 8. For targetClass 16 the fraction is dropped (a non-zero one
// reported by mode, a malformed one ignored); for 25 it is kept.
VoStatus parseTimeText(const char* text, std::size_t length, uint16_t largestSecond, uint16_t targetClass,
                       int mode, uint32_t flags, BaseTimeFraction* time);
// A date, then from position 11 a time with its fraction; a time part
// missing from position 11 on counts as 00:00:00.
VoStatus parseTimestampText(const char* text, std::size_t length, uint16_t largestSecond, int mode,
                            uint32_t flags, SQL_TIMESTAMP_STRUCT* timestamp);
bool isTimeText(const char* text, std::size_t length);
bool isTimestampText(const char* text, std::size_t length);

// ---------------------------------------------------------------------------
// GUIDs. The parsers read the 36-character form (with or without braces,
// trailing blanks dropped) at its fixed positions (digits in either case);
// any other text posts error index 41, a bad digit the hex decoder's
// diagnostic. The formatter writes the 36-character form in upper-case
// digits and a NUL into 37 bytes (error index 60 without a target).
VoStatus parseGuidText(const char* text, std::size_t length, SQLGUID* guid);
VoStatus parseGuidTextUtf16LE(const void* units, std::size_t count, SQLGUID* guid);
VoStatus formatGuidText(const SQLGUID* guid, char* out);

// ---------------------------------------------------------------------------
// Intervals.

// Spaces, then an unsigned decimal field from position; answers the position
// after it and its digit count, or 0 when no digit follows or the value
// passes 4294967295 (*overflow then set).
std::size_t parseIntervalField(const char* text, std::size_t length, std::size_t position, uint32_t* value,
                               std::size_t* digits, bool* overflow = nullptr);
// An interval literal of a kind ([INTERVAL] [sign] '[sign]fields' ...) into
// the structure. Malformed text posts error index 41, a field above its
// bound error index 40.
VoStatus parseIntervalLiteral(const char* text, std::size_t length, int kind, SQL_INTERVAL_STRUCT* interval);
// The literal INTERVAL '[-]fields' qualifier with a NUL, within capacity
// bytes (BASE_INTERVAL_TEXT_MAX always suffice); leadingPrecision is the
// column size the qualifier's precision is worked out from. A field beyond
// its precision or bound, or a negative secondsPrecision, posts error index
// 40; a kind outside 1 to 13 error index 60.
VoStatus formatIntervalLiteral(int kind, const SQL_INTERVAL_STRUCT* interval, char* target, std::size_t capacity,
                               std::size_t* lengthOut, int32_t leadingPrecision, int32_t secondsPrecision);
// One kind into another of the same type: fields totalled and split again;
// a remainder the target cannot hold posts warning index 14, a field above
// 4294967295 error index 40, kinds of different types error index 17.
VoStatus convertIntervalKind(int sourceKind, const SQL_INTERVAL_STRUCT* source, int targetKind,
                             SQL_INTERVAL_STRUCT* target);

// Replaces the local clock that gives time-only values their date (the
// fields of bosGetLocalTime: day, month, year, ...); null restores it.
void baseSetDateClock(void (*clock)(uint16_t* now));
