// String functions over raw buffers: lengths, copies, compares, searches and
// trims of UTF-16 (wcs), narrow (str) and byte (mem) text.
//
// Suffixes say how texts are given: none all NUL-terminated, N all counted,
// NZ the first counted and the second NUL-terminated, ZN the reverse.
// Compares answer -1, 0 or 1; Equal functions 1 or 0. UTF-16 text is
// stepped by character, so a surrogate pair is never split or matched
// halfway. Copies that terminate return the address of their terminator.
#pragma once

#include "vo/text/VoChar.h"

#include <cstddef>
#include <cstdint>

// Lengths and raw memory.
std::size_t wcsLen(const char16_t* text);
std::size_t strLen(const char* text);
void memCopy(void* destination, const void* source, std::size_t n);
// Copies from the last byte down: safe when the destination overlaps the
// source at a higher address.
void memCopyBackward(void* destination, const void* source, std::size_t n);
int16_t memCompare(const void* a, const void* b, std::size_t n);
int memEqual(const void* a, const void* b, std::size_t n);
void memFill(void* destination, int byte, std::size_t n);
void memZero(void* destination, std::size_t n);
// n 32-bit words.
void memZeroWords(void* destination, std::size_t n);
// Zeroes a buffer that held a secret (a password, key material) before it
// is freed or reused: a store the compiler may not drop as dead.
void memWipe(void* destination, std::size_t n);
// Exchanges two blocks that do not overlap.
void memSwap(void* a, void* b, std::size_t n);
char* strCopy(char* destination, const char* text);
char* strAppend(char* destination, const char* text);

// Copies.
char16_t* wcsCopy(char16_t* destination, const char16_t* text);
char16_t* wcsCopyN(char16_t* destination, const char16_t* text, std::size_t n);
char16_t* wcsAppend(char16_t* destination, const char16_t* text);
// Each byte widened to one unit.
char16_t* wcsAppendStr(char16_t* destination, const char* text);
// At most size - 1 units and a terminator; a high surrogate whose partner is
// cut off is dropped too. Size 0 writes nothing and returns the destination.
char16_t* wcsCopyBounded(char16_t* destination, std::size_t size, const char16_t* text);
// At most size - 1 bytes (size at least 1), always terminated. A multi-byte
// character is never cut in two (encoding of the text as for dbcsCharLen).
char* strCopyBounded(char* destination, std::size_t size, const char* text,
                     int32_t encoding = VO_ENC_ANSI);
char* strCopyN(char* destination, const char* text, std::size_t n);
// Latin-1 widening and narrowing, for text known to be ASCII.
char16_t* strToWcsCopy(char16_t* destination, const char* text);
char16_t* strToWcsCopyN(char16_t* destination, const char* text, std::size_t n);
char* wcsToStrCopy(char* destination, const char16_t* text);
// At most min(n, size - 1) units cut to their low byte; size 0 writes nothing
// and returns the destination.
char* wcsToStrCopyN(char* destination, std::size_t size, const char16_t* text, std::size_t n);
// n big-endian units (high byte first) into native units; terminated.
char16_t* wcsFromBigEndianN(char16_t* destination, const void* bytes, std::size_t n);
// quote, the n units with each quote doubled (a pair whole, a high surrogate
// as the very last unit dropped), quote, terminator. The destination needs
// n + (quotes in text) + 3 units.
char16_t* wcsQuoteCopyN(char16_t* destination, const char16_t* text, std::size_t n, char16_t quote);
// The units between the first and the last of n (n >= 2), a doubled quote
// written once; terminated. The destination may be the text itself.
char16_t* wcsUnquoteCopyN(char16_t* destination, const char16_t* text, std::size_t n);
// When n >= 2 and the text starts and ends with quote: the inner text,
// undoubled, moved to the start and terminated; its length is returned.
// Otherwise n, text untouched.
std::size_t wcsUnquoteInPlace(char16_t* text, std::size_t n, char16_t quote);

// Compares in UTF-16.
int16_t wcsCompare(const char16_t* a, const char16_t* b);
// Code-point order: a pair compares as its code point, after every BMP unit.
int16_t wcsCompareNZ(const char16_t* a, std::size_t n, const char16_t* b);
int16_t wcsCompareN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m);
int wcsEqual(const char16_t* a, const char16_t* b);
int wcsEqualNZ(const char16_t* a, std::size_t n, const char16_t* b);
int wcsEqualZN(const char16_t* a, const char16_t* b, std::size_t n);
int wcsEqualPrefixN(const char16_t* a, const char16_t* b, std::size_t n);
// Case-blind by simple upper-casing of each code point.
int wcsEqualNoCase(const char16_t* a, const char16_t* b);
int wcsEqualNoCaseNZ(const char16_t* a, std::size_t n, const char16_t* b);
int wcsEqualNoCaseZN(const char16_t* a, const char16_t* b, std::size_t n);
int wcsEqualNoCaseN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m);
int16_t wcsCompareNoCase(const char16_t* a, const char16_t* b);
int16_t wcsCompareNoCaseNZ(const char16_t* a, std::size_t n, const char16_t* b);
int16_t wcsCompareNoCaseN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m);

// Compares in narrow text (unsigned bytes). The case-blind forms compare a
// multi-byte character exactly and a single byte after ANSI upper-casing.
int16_t strCompare(const char* a, const char* b);
int16_t strCompareN(const char* a, std::size_t n, const char* b, std::size_t m);
int strEqualNoCaseN(const char* a, std::size_t n, const char* b, std::size_t m,
                    int32_t encoding = VO_ENC_ANSI);
int16_t strCompareNoCase(const char* a, const char* b, int32_t encoding = VO_ENC_ANSI);
int16_t strCompareNoCaseN(const char* a, std::size_t n, const char* b, std::size_t m,
                          int32_t encoding = VO_ENC_ANSI);

// Searches in UTF-16; each answers the match or null. Pairs are stepped over
// and never matched halfway.
const char16_t* wcsFindChar(const char16_t* text, char16_t ch);
const char16_t* wcsFindCharN(const char16_t* text, std::size_t n, char16_t ch);
const char16_t* wcsFindLastCharN(const char16_t* text, std::size_t n, char16_t ch);
// The unit itself, or a code point with the same upper case as ch.
const char16_t* wcsFindCharNoCase(const char16_t* text, char32_t ch);
const char16_t* wcsFindCharNoCaseN(const char16_t* text, std::size_t n, char32_t ch);
// null for n = 0.
const char16_t* wcsFindStr(const char16_t* text, const char16_t* what, std::size_t n);
// null when m is 0 or longer than n.
const char16_t* wcsFindStrN(const char16_t* text, std::size_t n, const char16_t* what, std::size_t m);
const char16_t* wcsFindStrNoCase(const char16_t* text, const char16_t* what, std::size_t n);
const char16_t* wcsFindStrNoCaseN(const char16_t* text, std::size_t n, const char16_t* what,
                                  std::size_t m);

// Searches in narrow text, stepping by whole characters so that trail bytes
// never match.
const char* strFindChar(const char* text, char ch, int32_t encoding);
const char* strFindLastChar(const char* text, char ch, int32_t encoding);
const char* strFindStrN(const char* text, std::size_t n, const char* what, std::size_t m,
                        int32_t encoding);
const char* strFindStr(const char* text, const char* what, int32_t encoding);

// Mutable forms of the searches.
inline char16_t* wcsFindChar(char16_t* t, char16_t c)
{
    return const_cast<char16_t*>(wcsFindChar(static_cast<const char16_t*>(t), c));
}
inline char16_t* wcsFindCharN(char16_t* t, std::size_t n, char16_t c)
{
    return const_cast<char16_t*>(wcsFindCharN(static_cast<const char16_t*>(t), n, c));
}
inline char16_t* wcsFindLastCharN(char16_t* t, std::size_t n, char16_t c)
{
    return const_cast<char16_t*>(wcsFindLastCharN(static_cast<const char16_t*>(t), n, c));
}
inline char16_t* wcsFindStr(char16_t* t, const char16_t* w, std::size_t n)
{
    return const_cast<char16_t*>(wcsFindStr(static_cast<const char16_t*>(t), w, n));
}
inline char16_t* wcsFindStrN(char16_t* t, std::size_t n, const char16_t* w, std::size_t m)
{
    return const_cast<char16_t*>(wcsFindStrN(static_cast<const char16_t*>(t), n, w, m));
}
inline char* strFindChar(char* t, char c, int32_t e)
{
    return const_cast<char*>(strFindChar(static_cast<const char*>(t), c, e));
}
inline char* strFindLastChar(char* t, char c, int32_t e)
{
    return const_cast<char*>(strFindLastChar(static_cast<const char*>(t), c, e));
}
inline char* strFindStrN(char* t, std::size_t n, const char* w, std::size_t m, int32_t e)
{
    return const_cast<char*>(strFindStrN(static_cast<const char*>(t), n, w, m, e));
}
inline char* strFindStr(char* t, const char* w, int32_t e)
{
    return const_cast<char*>(strFindStr(static_cast<const char*>(t), w, e));
}

// Trims: lengths without trailing white space; the in-place forms terminate
// there too.
std::size_t wcsTrimTrailing(const char16_t* text, std::size_t n);
// Big-endian UTF-16 (need not be aligned), n units.
std::size_t wcsTrimTrailingBE(const void* text, std::size_t n);
std::size_t wcsTrimTrailingInPlace(char16_t* text);
// isspace and the full-width blank, stepping by characters.
std::size_t strTrimTrailing(const char* text, std::size_t n, int32_t encoding);
std::size_t strTrimTrailingInPlace(char* text, int32_t encoding);
