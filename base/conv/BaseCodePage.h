// Code-page conversion of counted character data between the data's own code
// page, the application code page and the wide code page, with the rules for
// terminators and for never cutting a character in two.
#pragma once

#include "vo/charset/VoConverterCache.h"

#include <cstddef>
#include <cstdint>

// Converts as much of the source as fits into the target, with no terminator.
// Code pages are compared by absolute value; UTF-16LE and UTF-16BE are read
// and written directly, everything else goes through the cache's converters
// in chunks of stack-held UTF-16. Sets *truncated when the capacity was too
// small and stores the bytes written. Posts 2736 (01000) once when a
// character without a mapping was substituted; VO_FAIL after posting the
// converter's error (2739 for a code page the converters do not know).
VoStatus baseConvertBetweenCodePages(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                                     int32_t targetCodePage, void* target, std::size_t capacity,
                                     std::size_t* targetLength, bool* truncated, VoConverterCache* cache);

// As above, but the capacity includes a terminator (2 bytes for a UTF-16
// target, the target code page's smallest character otherwise), which is
// always written when it fits; a cut never splits a character. With
// fullLength the length stored is what the whole conversion needs, even when
// the text was cut. Here a negative code page matches only itself.
VoStatus baseConvertBetweenCodePagesTerminated(int32_t sourceCodePage, const void* source,
                                               std::size_t sourceBytes, int32_t targetCodePage, void* target,
                                               std::size_t capacity, bool fullLength, std::size_t* targetLength,
                                               bool* truncated, VoConverterCache* cache);

// Bytes the whole conversion of the source needs, without a terminator.
VoStatus baseMeasureConversion(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                               int32_t targetCodePage, std::size_t* length, VoConverterCache* cache);

// UTF-16 text (units; a negative length measures to the terminator) into a
// new buffer of the target code page: units x largest character size +
// terminator width bytes (at least 1), the text followed by terminator-width
// zero bytes. The buffer is the caller's (ramFree); null after a failure.
VoStatus baseConvertFromWide(const char16_t* text, std::ptrdiff_t units, int32_t targetCodePage, char** buffer,
                             std::size_t* length, uint32_t largestCharSize, uint32_t terminatorWidth,
                             VoConverterCache* cache);

// Text of a code page (bytes; a negative length measures to the terminator)
// into a new UTF-16 buffer of length x 2 + 2 bytes, followed by a 16-bit zero;
// *units is the character count. The buffer is the caller's (ramFree).
VoStatus baseConvertToWide(int32_t sourceCodePage, const char* text, std::ptrdiff_t bytes, char16_t** buffer,
                           std::size_t* units, VoConverterCache* cache);

// The client character set modes of a connection.
constexpr int32_t BASE_CLIENT_CHARSET_UTF16 = 2;
constexpr int32_t BASE_CLIENT_CHARSET_UTF8 = 3;

// UTF-16 text into the client character set (mode 2: UTF-16LE, mode 3: UTF-8,
// else the application code page with its own sizes) and back.
VoStatus baseWideToClientCharset(int32_t mode, int32_t appCodePage, const char16_t* text, std::ptrdiff_t units,
                                 char** buffer, std::size_t* length, VoConverterCache* cache);
VoStatus baseClientCharsetToWide(int32_t mode, int32_t appCodePage, const char* text, std::ptrdiff_t bytes,
                                 char16_t** buffer, std::size_t* units, VoConverterCache* cache);
