// The direct forms of the commonest column conversions of the fetch path,
// straight from the wire bytes into the application's buffer: signed
// integers into the signed integer C types they always fit, text into
// SQL_C_CHAR of its own code page, and exact decimals of up to 19 digits and
// datetimes into SQL_C_CHAR when the whole text fits. Each writes exactly
// what the general conversion (sybDecodeValue, then baseConvertToC) writes;
// anything else, a value to cut, or a value read in pieces is left to it.
#pragma once

#include "base/BaseString.h"
#include "base/conv/BaseConvToC.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// What the direct forms read of a column's description.
struct SybDirectColumn {
    uint8_t tdsType = 0;
    int16_t sqlType = 0;        // the IRD record's concise type
    int16_t scale = 0;          // the IRD record's scale
    bool isUnsigned = false;
    int32_t dataCodePage = 0;   // the value's code page
};

// A non-NULL value of length n > 0 of column number `column` into cType:
// true when delivered (*status says how; a text cut posts its warning,
// tagged with the column like every conversion's diagnostics), false with
// nothing written when the general conversion is to go on. The caller has
// handled SQL_C_DEFAULT, padding and NULL; numbers and datetimes come here
// only at get-data offset 0, text from ctx.getDataOffset.
bool sybDirectToC(const SybDirectColumn& column, BaseToCContext& ctx, uint16_t columnNumber, int16_t cType,
                  const uint8_t* v, uint32_t n, BaseOutString& out, VoStatus* status);

// A signed integer of 2, 4 or 8 bytes in the wire's byte order (the
// machine's: the login asks for it) into *x; false for any other length.
inline bool sybSignedInteger(const uint8_t* v, uint32_t n, int64_t* x)
{
    if (n == 4) {
        int32_t i;
        std::memcpy(&i, v, 4);
        *x = i;
    } else if (n == 2) {
        int16_t i;
        std::memcpy(&i, v, 2);
        *x = i;
    } else if (n == 8) {
        std::memcpy(x, v, 8);
    } else {
        return false;
    }
    return true;
}

// The text forms the direct conversions write, for the fetch's bind plan
// too. A decimal (sign byte, big-endian magnitude) of at most 8 significant
// bytes into text (SYB_DECIMAL_TEXT_MAX bytes of room, which it may fill
// with bytes beyond the text): its length, 0 when it is not one. A datetime (4 or 8 bytes) as "yyyy-mm-dd hh:mm:ss" with
// the scale's fraction digits (32 bytes of room): its length
// (sybDatetimeTextLength), 0 for a malformed value.
constexpr std::size_t SYB_DECIMAL_TEXT_MAX = 64;
std::size_t sybDecimalText(int16_t scale, const uint8_t* v, uint32_t n, char* text);
std::size_t sybDatetimeTextLength(int16_t scale);
std::size_t sybDatetimeText(int16_t scale, const uint8_t* v, uint32_t n, char* text);

// What the direct conversions and the bind plan's routines ask of a column:
// an SQL character type; a server type whose bytes are text as they stand;
// narrow text in the application's code page is ASCII-compatible (not
// UTF-16, one byte a unit); a code page without its sign.
bool sybIsCharacterSql(int16_t sqlType);
bool sybIsPassThroughText(uint8_t tdsType);
bool sybAsciiNarrow(const BaseToCContext& ctx);
int32_t sybAbsCodePage(int32_t codePage);

// SQLGetData's routines for the next column's whole value, chosen once for
// a column and a C type under the conversion settings of ctx and kept: each
// is one of the direct forms above for a value that needs no diagnostic.
// sybDirectRoutine answers SYB_GD_NONE when the direct forms would not take
// every value of the column (the general path reads it). A wide routine is
// chosen only while wide text is UTF-16 in ctx, and then writes what the
// direct forms write whatever terminator width the connection's wide form
// gives the buffer (two bytes, or three for a UTF-8 wide form set since
// the row was fetched): each wants room for its text and a two-byte
// terminator, an even count, which whole UTF-16 units of the buffer have
// exactly when its bytes have.
enum : uint8_t {
    SYB_GD_NONE = 0,
    SYB_GD_INT_SBIGINT,   // a signed integer into SQL_C_SBIGINT
    SYB_GD_INT_SLONG,     // a signed integer of up to 4 bytes into SQL_C_SLONG
    SYB_GD_TEXT_CHAR,     // text in the application's code page into SQL_C_CHAR
    SYB_GD_TEXT_WCHAR,    // ASCII text in UTF-8 into SQL_C_WCHAR
    SYB_GD_DEC_CHAR,      // a decimal into SQL_C_CHAR
    SYB_GD_DEC_WCHAR,     // a decimal into SQL_C_WCHAR
    SYB_GD_DT_CHAR,       // a datetime into SQL_C_CHAR
    SYB_GD_DT_WCHAR,      // a datetime into SQL_C_WCHAR
    SYB_GD_DT_STRUCT,     // a datetime into SQL_TIMESTAMP_STRUCT
};
uint8_t sybDirectRoutine(const SybDirectColumn& column, const BaseToCContext& ctx, int16_t cType);

// A value of n bytes by its routine into an SQLGetData buffer of
// bufferLength bytes, its length into *length (when given), at get-data
// offset 0 with no cached value: true when the whole value was written as
// the direct form (and so the general conversion) writes it with nothing to
// post; false with nothing written when the general path is to read it (a
// NULL, a cut, a value the routine does not know).
bool sybDirectRun(uint8_t routine, int16_t scale, const uint8_t* v, uint32_t n, void* buffer, SQLLEN bufferLength,
                  SQLLEN* length);
