// Character primitives: stepping, classes and case mapping of UTF-16 and
// narrow text, the process-wide ANSI code page, and path splitting.
#pragma once

#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// Encoding ids of narrow text. They are not code-page numbers: 1 is the
// process's ANSI code page, 2 text that already is UTF-16, 3 UTF-8. Any id
// other than 3 is read as the ANSI code page by the narrow walkers.
enum VoEncoding : int32_t {
    VO_ENC_ANSI = 1,
    VO_ENC_UTF16 = 2,
    VO_ENC_UTF8 = 3,
};

// ---------------------------------------------------------------------------
// The ANSI code page. Read once from the locale's codeset (LC_ALL, LC_CTYPE,
// LANG, first one set); C, POSIX and ASCII count as UTF-8. The library never
// calls setlocale.
// ---------------------------------------------------------------------------

// The Windows-style number of the ANSI code page (65001 UTF-8, 932, 1252,
// 28591 ISO-8859-1...); 0 for a codeset that has no such number.
uint32_t voAnsiCodePage();
// The converter name that opens it in the Unicode library ("UTF-8"...).
const char* voAnsiConverterName();
// Largest number of bytes one UTF-16 unit may need in the ANSI code page
// (1 for single-byte code pages, 2 for double-byte ones, 3 for UTF-8, up to
// 4). Narrow copies are sized from it.
uint32_t voAnsiMaxCharSize();
// Whether the ANSI code page is UTF-8.
bool voAnsiIsUtf8();
// A byte that starts a character of more than one byte in the ANSI code page.
bool voAnsiIsLeadByte(unsigned char byte);
// Length of the character whose first bytes are given (1 to 4). The second
// byte is looked at only by code pages that need it; when it is 0 the
// character is taken as 1 byte long no matter what.
uint32_t voAnsiCharLen(const char* position);
// Upper case of a single byte that is a character of its own (ASCII, or a
// single-byte character of the code page); other bytes come back unchanged.
unsigned char voAnsiToUpper(unsigned char byte);
// Upper-cases n bytes in place, single-byte characters only; the bytes of a
// multi-byte character are left alone.
void voAnsiUpperN(char* text, std::size_t n);
// Classes of single bytes under the ANSI code page (0 for lead bytes).
bool voAnsiIsSpace(unsigned char byte);
bool voAnsiIsAlpha(unsigned char byte);
bool voAnsiIsDigit(unsigned char byte);

// Conversions in the ANSI code page (unmappable or invalid input is
// substituted). VO_FAIL when the target is too small or no converter can be
// had; nothing is posted, *written tells what was produced.
VoStatus voAnsiToUnicode(const char* bytes, std::size_t count, char16_t* target,
                         std::size_t capacity, std::size_t* written);
VoStatus voAnsiFromUnicode(const char16_t* text, std::size_t units, char* target,
                           std::size_t capacity, std::size_t* written);

// Test hooks: make another code page the process's ANSI code page (932,
// 1252, 65001, or a locale codeset name such as "ISO-8859-1"). VO_FAIL, with
// nothing changed, when the Unicode library cannot open it. Nothing else may
// run narrow text functions on other threads meanwhile.
VoStatus voSetAnsiCodePage(uint32_t windowsCodePage);
VoStatus voSetAnsiCodePageByName(const char* codeset);
// Reads the locale variables again (as at load).
VoStatus voResetAnsiCodePage();

// ---------------------------------------------------------------------------
// UTF-16 stepping. A pair is a high surrogate followed by a low surrogate; a
// high surrogate with any other unit after it (the terminator included) is one
// character of one unit, so walkers never step past the end.
// ---------------------------------------------------------------------------

inline bool wcsIsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool wcsIsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline char32_t wcsPairCodePoint(char16_t high, char16_t low)
{
    return (static_cast<char32_t>(high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

// The position after the character at the position.
const char16_t* wcsNextChar(const char16_t* position);
inline char16_t* wcsNextChar(char16_t* position)
{
    return const_cast<char16_t*>(wcsNextChar(static_cast<const char16_t*>(position)));
}
// The same within counted text: never beyond end.
const char16_t* wcsNextCharBounded(const char16_t* position, const char16_t* end);
// Units (1 or 2) of the character at the position within counted text.
inline std::size_t wcsCharUnits(const char16_t* position, const char16_t* end)
{
    return (wcsIsHighSurrogate(*position) && position + 1 < end && wcsIsLowSurrogate(position[1])) ? 2 : 1;
}
// Code point of the character at the position within counted text.
char32_t wcsCodePointAt(const char16_t* position, const char16_t* end);
std::size_t wcsNextIndex(const char16_t* text, std::size_t index);
// index - 1, or index - 2 when the unit before the index is the low half of a
// pair (0 when the index is below 2).
std::size_t wcsPrevIndex(const char16_t* text, std::size_t index);
// As wcsPrevIndex, 0 for index 0.
std::size_t wcsPrevIndexClamped(const char16_t* text, std::size_t index);
// Start of the character before the position, never before start.
const char16_t* wcsPrevChar(const char16_t* start, const char16_t* position);
inline char16_t* wcsPrevChar(char16_t* start, char16_t* position)
{
    return const_cast<char16_t*>(wcsPrevChar(static_cast<const char16_t*>(start),
                                             static_cast<const char16_t*>(position)));
}
// Characters of a NUL-terminated text; a pair counts once.
std::size_t wcsCharCount(const char16_t* text);

// ---------------------------------------------------------------------------
// Narrow stepping; every function takes the encoding id of the text. In UTF-8
// a lead byte gives the length; in the ANSI code page the code page does.
// A character never extends over a zero byte (NUL-terminated walkers) nor
// beyond the given count (counted walkers).
// ---------------------------------------------------------------------------

// Whether the byte there starts a multi-byte character of the ANSI code page.
int dbcsIsLeadByte(const char* position);
// Length by the UTF-8 lead-byte rule: below 0xC0 1, below 0xE0 2, below 0xF0
// 3, else 4.
inline std::size_t utf8LeadLen(unsigned char lead)
{
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
// Length of the character that starts there, clamped at a zero byte.
std::size_t dbcsCharLen(const char* position, int32_t encoding);
// The same within counted text: at most the bytes left (at least 1).
std::size_t dbcsCharLenN(const char* position, std::size_t left, int32_t encoding);
const char* dbcsNextChar(const char* position, int32_t encoding);
inline char* dbcsNextChar(char* position, int32_t encoding)
{
    return const_cast<char*>(dbcsNextChar(static_cast<const char*>(position), encoding));
}
std::size_t dbcsNextIndex(const char* text, std::size_t index, int32_t encoding);
// Start of the character before the position, never before start.
const char* dbcsPrevChar(const char* start, const char* position, int32_t encoding);
inline char* dbcsPrevChar(char* start, char* position, int32_t encoding)
{
    return const_cast<char*>(dbcsPrevChar(static_cast<const char*>(start),
                                          static_cast<const char*>(position), encoding));
}
std::size_t dbcsPrevIndex(const char* text, std::size_t index, int32_t encoding);
// Start of the last character of a NUL-terminated text; the text when empty.
const char* dbcsLastChar(const char* text, int32_t encoding);

// ---------------------------------------------------------------------------
// Classes (1 or 0). UTF-16 classes combine a pair before asking the Unicode
// library.
// ---------------------------------------------------------------------------

int wcsIsSpace(const char16_t* position);
// Position in big-endian UTF-16 (need not be aligned).
int wcsIsSpaceBE(const void* position);
int wcsIsAlpha(const char16_t* position);
int wcsIsAlnum(const char16_t* position);
// isspace of the byte, or the full-width blank 0x81 0x40 where 0x81 is a lead
// byte of the ANSI code page.
int dbcsIsSpace(const char* position);
int dbcsIsSpaceAt(const char* text, std::size_t index);
int dbcsIsAlpha(const char* position, int32_t encoding);
int dbcsIsAlnum(const char* position, int32_t encoding);

// First character that is not white space; null stays null.
const char16_t* wcsSkipSpaces(const char16_t* text);
inline char16_t* wcsSkipSpaces(char16_t* text)
{
    return const_cast<char16_t*>(wcsSkipSpaces(static_cast<const char16_t*>(text)));
}
const char* dbcsSkipSpaces(const char* text, int32_t encoding);
inline char* dbcsSkipSpaces(char* text, int32_t encoding)
{
    return const_cast<char*>(dbcsSkipSpaces(static_cast<const char*>(text), encoding));
}

// ---------------------------------------------------------------------------
// Case mapping in place by simple (one-to-one) mapping; a high surrogate
// without its partner is left unchanged.
// ---------------------------------------------------------------------------

void wcsToUpper(char16_t* text);
void wcsToLower(char16_t* text);
void wcsToUpperN(char16_t* text, std::size_t n);
// Simple upper case of one code point.
char32_t wcsUpperCodePoint(char32_t cp);

// ---------------------------------------------------------------------------
// Path splitting. The path is cut in place to its directory part (with its
// trailing '/'); the base name (at most 128 units) goes to name (129 units),
// up to 3 characters after its first '.' to extension (4 units). A longer
// base name is cut; with postError set error 1524 is then posted with the
// full base name and VO_FAIL returned.
// ---------------------------------------------------------------------------

constexpr std::size_t VO_PATH_NAME_SIZE = 129;
constexpr std::size_t VO_PATH_EXT_SIZE = 4;

VoStatus bosSplitPathW(char16_t* path, char16_t* name, char16_t* extension, int postError);
VoStatus bosSplitPath(char* path, char* name, char* extension, int postError);
