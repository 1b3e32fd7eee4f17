// The value-class converter for numbers and text (integers, packed decimal,
// decimal digit records, floats, and their text in a code page), with its
// range and truncation rules, and the number primitives around it.
// Locale-independent throughout: the library never calls setlocale.
#pragma once

#include "base/BaseTypes.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

class VoConverterCache;

// 2^128 - 1, the largest magnitude an SQL_NUMERIC_STRUCT holds.
constexpr char BASE_NUMERIC128_MAX[] = "340282366920938463463374607431768211455";
constexpr std::size_t BASE_NUMERIC128_DIGITS = 39;
// Bytes formatDecimal128 may write, with its NUL.
constexpr std::size_t BASE_DECIMAL128_TEXT = 40;

// ---------------------------------------------------------------------------
// Text in a code page that the converters may not read byte by byte (a
// negative code-page number) goes through this hook, which a statement
// implements with its own converters.
class BaseCodePageHook : public VoObject {
public:
    // Converts counted text from one code page to another as far as it fits,
    // with no terminator; code pages are compared by absolute value. Stores
    // the bytes written and whether the capacity was too small. VO_FAIL after
    // posting the converter's diagnostic.
    virtual VoStatus convertText(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                                 int32_t targetCodePage, void* target, std::size_t capacity,
                                 std::size_t* written, bool* truncated) = 0;
};

// The hook over a converter cache (of a connection or a statement), for
// texts of any length (see baseConvertBetweenCodePages).
class BaseCacheCodePageHook : public BaseCodePageHook {
public:
    explicit BaseCacheCodePageHook(VoConverterCache* cache) : m_cache(cache) {}
    VoStatus convertText(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                         int32_t targetCodePage, void* target, std::size_t capacity,
                         std::size_t* written, bool* truncated) override;

private:
    VoConverterCache* m_cache;
};

// Whether a code page (by absolute value) is one of the UTF-16 forms 1013 to
// 1015; their text has 2 bytes a character.
bool baseIsUtf16CodePage(int32_t codePage);

// ---------------------------------------------------------------------------
// The value-class converter. Reads a value of one class and writes it as
// another, checking ranges and reporting truncation by mode (BaseConvMode)
// and flags (BASE_CONV_*).
//   source, sourceLength: the value; fixed-size classes are read at their
//     own size and the length is not consulted. Text (class 1) is in
//     sourceCodePage; packed decimal (11) is sourceLength bytes with the
//     scale argument as its scale; a digit record (12) is read within
//     sourceLength (at least its 8-byte head).
//   target: text (1) gets at most capacity bytes and no terminator; packed
//     decimal (11) gets (p + 2) / 2 bytes for precision p = capacity made
//     odd; a digit record (12) needs a whole BaseDigitRecord, whose exponent
//     field the caller presets (1: keep the digits as they stand, 0: fit
//     them to precision capacity and the scale); other classes their size.
//   targetLengthOut (may be null): 1, 2, 4 or 8 for numbers, 6 or 16 for
//     dates, 88 for a digit record, the bytes of packed decimal, the byte
//     length of text. Under BASE_MODE_SILENT a cut text reports the length
//     the whole text needs, which is then larger than capacity.
// Value classes it does not read or write post error index 17. VO_FAIL after
// posting; the target may then be partly written.
VoStatus baseConvertScalar(uint16_t sourceClass, int32_t sourceCodePage, const void* source,
                           std::size_t sourceLength, uint16_t targetClass, int32_t targetCodePage,
                           void* target, std::size_t* targetLengthOut, std::size_t capacity, int16_t scale,
                           int mode, uint32_t flags, BaseCodePageHook* hook = nullptr);

// Writes n ASCII characters as text in a code page: one byte each in a
// narrow code page, one unit each in UTF-16 (either byte order), through
// the hook for a negative code page. The caller has made sure they fit
// (n units of the code page within capacity bytes). Stores the bytes
// written; VO_FAIL after posting.
VoStatus baseWriteAsciiText(const char* text, std::size_t n, int32_t codePage, void* target,
                            std::size_t capacity, std::size_t* bytesWritten, BaseCodePageHook* hook);

// ---------------------------------------------------------------------------
// Number primitives.

// A 16-byte little-endian unsigned 128-bit value as decimal digits without
// leading zeros ("0" for 0) and a NUL, into BASE_DECIMAL128_TEXT bytes;
// answers the digit count.
std::size_t formatDecimal128(const uint8_t value[16], char* out);
// n ASCII digits into a 16-byte little-endian unsigned value. A value above
// 128 bits posts error index 34 with message 6071 and fails.
VoStatus parseDecimalDigits128(const char* digits, std::size_t n, uint8_t value[16]);
// n digit characters, unchecked (n at most 9 and 19).
uint32_t parseDigitsU32(const char* digits, std::size_t n);
uint64_t parseDigitsU64(const char* digits, std::size_t n);
// An optional sign and decimal digits within length characters into a
// signed 16-bit value; answers the characters used, 0 when no digit follows
// or the value passes 32767 (32768 after '-').
std::size_t parseExponent(const char* text, std::size_t length, int16_t* value);
// Exactly 2, 3 or 4 ASCII digits with leading zeros; '*' characters when the
// value does not fit. No terminator.
void formatTwoDigits(char* out, uint32_t value);
void formatThreeDigits(char* out, uint32_t value);
void formatFourDigits(char* out, uint32_t value);
// Nanoseconds as exactly 9 digits; nine '*' from 10^9 on.
void formatFraction9(char* out, uint32_t nanoseconds);
// Copies the smaller of units and capacity UTF-16 units (little- or
// big-endian, at any alignment) into bytes; a unit above 127 becomes '*'.
// Answers the bytes written.
std::size_t narrowUtf16LE(char* out, std::size_t capacity, const void* units, std::size_t count);
std::size_t narrowUtf16BE(char* out, std::size_t capacity, const void* units, std::size_t count);
// The fraction of a value; its integer part through integerPart.
double splitDouble(double value, double* integerPart);

// The text of a float (sourceClass 13) or double (14) value, in a code page,
// within capacity bytes: 0, the infinities and NaNs as 1.#INF, -1.#INF,
// 1.#QNAN, 1.#SNAN..., other values rounded half up to 7 or 15 significant
// digits, in fixed notation without a '0' before the point (.1), or in
// exponent form (1E300, 1.5E-7) where the fixed form does not fit. When it
// cannot place the value, it fills the record (digits, integer digits,
// negative flag, exponent flag 1), writes nothing and clears *done; the
// caller then lays out the record with a cut. VO_FAIL after posting.
VoStatus formatFloatText(double value, uint16_t sourceClass, void* target, std::size_t capacity,
                         int32_t codePage, BaseDigitRecord* record, bool* done, std::size_t* lengthOut,
                         BaseCodePageHook* hook = nullptr);
