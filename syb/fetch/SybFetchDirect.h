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
