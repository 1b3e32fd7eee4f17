// Integers to and from decimal text (narrow, UTF-16, big-endian UTF-16) and
// bytes to and from hexadecimal text.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Messages.
constexpr uint16_t VO_MSG_NUMBER_RANGE = 2701;   // out of range for its type
constexpr uint16_t VO_MSG_NOT_A_NUMBER = 2702;
constexpr uint16_t VO_MSG_BAD_HEX_DIGIT = 2708;

// Formatting into size characters, no terminator. Each answers the number of
// characters written, or 0 when they do not fit. The signed forms need a
// size of at least 2 before anything is written, and may have written the
// '-' when the digits do not fit. The big-endian forms write 2 bytes per
// character, high byte first; their size counts characters.
std::size_t strFormatU32(char* out, std::size_t size, uint32_t value);
std::size_t strFormatI32(char* out, std::size_t size, int32_t value);
std::size_t strFormatU64(char* out, std::size_t size, uint64_t value);
std::size_t strFormatI64(char* out, std::size_t size, int64_t value);
std::size_t wcsFormatU32(char16_t* out, std::size_t size, uint32_t value);
std::size_t wcsFormatI32(char16_t* out, std::size_t size, int32_t value);
std::size_t wcsFormatU64(char16_t* out, std::size_t size, uint64_t value);
std::size_t wcsFormatI64(char16_t* out, std::size_t size, int64_t value);
std::size_t wcsBEFormatU32(void* out, std::size_t size, uint32_t value);
std::size_t wcsBEFormatI32(void* out, std::size_t size, int32_t value);
std::size_t wcsBEFormatU64(void* out, std::size_t size, uint64_t value);
std::size_t wcsBEFormatI64(void* out, std::size_t size, int64_t value);

// Formatting into a buffer that is always big enough; terminated; each
// answers the length.
constexpr std::size_t VO_NUMBER_BUFFER = 32;
std::size_t wcsFromU32(char16_t (&out)[VO_NUMBER_BUFFER], uint32_t value);
std::size_t wcsFromI32(char16_t (&out)[VO_NUMBER_BUFFER], int32_t value);
std::size_t strFromU64(char (&out)[VO_NUMBER_BUFFER], uint64_t value);
std::size_t strFromI64(char (&out)[VO_NUMBER_BUFFER], int64_t value);
std::size_t strFromI32(char (&out)[VO_NUMBER_BUFFER], int32_t value);

// Parsing decimal text; digits are ASCII '0'-'9'. Out of range posts 2701,
// anything that is not a number 2702, each with the text as parameter; the
// value is stored only on success. NUL-terminated narrow text with no digits
// and nothing else (empty, blanks, signs) gives 0. A null text counts as
// empty.
//   strParseU64: leading blanks and '+' in any mix; trailing blanks.
//   strParseI64: leading blanks, an optional '-', then as strParseU64.
//   strParseI32: leading blanks, an optional '-'.
//   strParseU32: leading blanks; a '-' is 2702 (with the text after it); the
//                out value may be null.
VoStatus strParseU64(const char* text, uint64_t* value);
VoStatus strParseI64(const char* text, int64_t* value);
VoStatus strParseI32(const char* text, int32_t* value);
VoStatus strParseU32(const char* text, uint32_t* value);
// Counted narrow text: leading blanks and '+'; trailing blanks; only blanks
// give 0.
VoStatus strParseU32N(const char* text, std::size_t length, uint32_t* value);
VoStatus strParseU64N(const char* text, std::size_t length, uint64_t* value);
VoStatus strParseU16N(const char* text, std::size_t length, uint16_t* value);
// NUL-terminated UTF-16: an empty text is 2702. wcsParseU32 and wcsParseU16
// take one optional '+' as the very first unit, then blanks; wcsParseI32
// takes leading blanks and an optional '-', then continues as wcsParseU32.
VoStatus wcsParseU32(const char16_t* text, uint32_t* value);
VoStatus wcsParseI32(const char16_t* text, int32_t* value);
VoStatus wcsParseU16(const char16_t* text, uint16_t* value);

// Hex text. The encoders write 2 upper-case digits per byte, high nibble
// first, no terminator, working from the end so that the digits may replace
// the bytes in place; hexEncode answers the digit count 2n, hexEncodeW the
// byte count 4n. The decoders read n digits (0-9, A-F, a-f), high nibble
// first; an odd last digit is the high nibble of a last byte. Any other
// character posts 2708 and fails; hexDecodeW skips zero units.
std::size_t hexEncode(char* out, const void* bytes, std::size_t n);
std::size_t hexEncodeW(char16_t* out, const void* bytes, std::size_t n);
VoStatus hexDecode(void* out, const char* digits, std::size_t n);
VoStatus hexDecodeW(void* out, const char16_t* digits, std::size_t n);
