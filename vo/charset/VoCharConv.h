// Conversion between UTF-16 and code pages through the Unicode library's
// converters: the low-level conversions and their diagnostics, and VoCharConv,
// which keeps one converter per code page for its owner's life.
#pragma once

#include "vo/VoObject.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstddef>
#include <cstdint>

// Outcome of one conversion before it becomes a diagnostic.
enum VoConvStatus : int32_t {
    VO_CONV_DONE = 0,
    VO_CONV_TRUNCATED = 1,    // output cut
    VO_CONV_CHANGED = 2,      // a character was substituted or was illegal
    VO_CONV_FAILED = 4,
    VO_CONV_DAMAGED = 5,      // converter table damaged
    VO_CONV_UNAVAILABLE = 6,  // converter data missing
};

// What a converter does with a character the target code page lacks (the
// connection's conversion-error reporting setting).
enum VoConvMode : int32_t {
    VO_CONV_MODE_IGNORE = 0,  // substitute silently
    VO_CONV_MODE_ERROR = 1,   // the conversion fails
    VO_CONV_MODE_WARN = 2,    // substitute, then warning 2736
};

// Messages of conversion diagnostics.
constexpr uint16_t VO_MSG_CONV_TRUNCATED = 2735;
constexpr uint16_t VO_MSG_CONV_CHANGED = 2736;
constexpr uint16_t VO_MSG_CONV_FAILED = 2737;
constexpr uint16_t VO_MSG_CONV_DAMAGED = 2738;
constexpr uint16_t VO_MSG_CONV_UNAVAILABLE = 2739;

// Source length meaning NUL-terminated.
constexpr std::ptrdiff_t VO_CONV_NTS = -3;

// Context of the substitution callback installed on from-UTF-16 converters:
// the mode, whether a character was substituted since the flag was cleared,
// and the callback installed before (the library's substitution) with its
// own context.
class VoSubstitutionContext : public VoObject {
public:
    int32_t mode = VO_CONV_MODE_IGNORE;
    int32_t substituted = 0;
    UConverterFromUCallback previous = nullptr;
    const void* previousContext = nullptr;
};

// The callback itself; context is a VoSubstitutionContext.
extern "C" void voFromUnicodeCallback(const void* context, UConverterFromUnicodeArgs* args,
                                      const UChar* units, int32_t length, UChar32 codePoint,
                                      UConverterCallbackReason reason, UErrorCode* err);

// Installs voFromUnicodeCallback with the context, which receives the callback
// it replaces. Answers the library's error code.
UErrorCode voInstallSubstitution(UConverter* converter, VoSubstitutionContext* context);

// Characters of a set's published mapping that the library's table lacks
// (roman8, cp437, cp852, eucksc): a converter opened here writes and reads
// them as the set's bytes, and they are no substitution. voSupplementWrite
// writes the code point's bytes from inside a from-UTF-16 callback (true
// when the converter's set has it); voSupplementReads tells bytes the
// set's supplement reads.
bool voSupplementWrite(UConverterFromUnicodeArgs* args, UChar32 codePoint, UErrorCode* err);
bool voSupplementReads(const UConverter* converter, const char* bytes, int32_t length);

// Mapping of library error codes.
VoConvStatus voStatusFromIcu(UErrorCode err);
// 0 after nothing or a warning, 1 after an error (see the message constants).
VoStatus voPostIcuStatus(UErrorCode err);
VoStatus voPostConversionStatus(VoConvStatus status);

// Opens the converter of a code page (its absolute value; 0 opens the
// library's default converter). When the library lacks the table's name, the
// preferred name and then the library alias are tried. A number without a
// converter name fails with U_FILE_ACCESS_ERROR.
UConverter* voOpenCodePageConverter(int32_t codePage, UErrorCode* err);
// Posts an open failure: error 2739 with the number for missing converter
// data, else as voPostIcuStatus. Always 1.
VoStatus voPostOpenFailure(int32_t codePage, UErrorCode err);
// Open, posting on failure; null then.
UConverter* voOpenCodePageConverterPosted(int32_t codePage);

// Copies units swapping the two bytes of each; target and source may be the
// same buffer.
void tzwSwapBytes(char16_t* target, const char16_t* source, std::size_t units);
// Units before the terminating zero.
std::size_t tzwStrlen(const char16_t* text);

// Low-level conversions; they post nothing. The count outputs may be null.
// From UTF-16 into a buffer, flushing; a zero byte follows the output when
// the target has room. A swapped source is read through scratch space and
// stays as it is.
VoConvStatus voConvertFromUnicode(char* target, std::size_t targetBytes, const char16_t* source,
                                  std::size_t sourceUnits, std::size_t* bytesWritten,
                                  std::size_t* unitsConsumed, UConverter* converter,
                                  int sourceSwapped);
// From UTF-16 into a NUL-terminated string: at most targetBytes - 1 bytes of
// text and always a terminator (when targetBytes > 0). *bytesWritten is the
// length the whole text needs, so after a truncation it is larger than what
// the target holds.
VoConvStatus voConvertFromUnicodeString(char* target, std::size_t targetBytes,
                                        const char16_t* source, std::size_t sourceUnits,
                                        std::size_t* bytesWritten, UConverter* converter,
                                        int sourceSwapped);
// Into UTF-16 (target counted in units), flushing; a zero unit follows the
// output when there is room, and with swapOutput the units written are
// byte-swapped.
VoConvStatus voConvertToUnicode(char16_t* target, std::size_t targetUnits, const char* source,
                                std::size_t sourceBytes, std::size_t* unitsWritten,
                                std::size_t* bytesConsumed, UConverter* converter,
                                int swapOutput);
// UTF-8 into UTF-16; sourceBytes VO_CONV_NTS reads up to the zero byte.
// *unitsWritten counts the units stored (at most targetUnits).
VoConvStatus voConvertFromUtf8(char16_t* target, std::size_t targetUnits, const char* source,
                               std::ptrdiff_t sourceBytes, std::size_t* unitsWritten,
                               int swapOutput);

// Whether the converter writes each of the 128 ASCII characters as its own
// byte (not so in UTF-16, UTF-32 or EBCDIC), so text made only of them may
// be copied byte for byte. The converter is left reset.
bool voWritesAsciiAsIs(UConverter* converter);

// Length of the buffer cut back to its last complete UTF-8 character.
std::size_t voUtf8CompleteLength(const char* buffer, std::size_t length);
// Length of the buffer cut back to its last complete character in the
// converter's code page (codePage is that converter's number). VO_OK with
// *completeLength set; VO_FAIL (nothing posted) when it cannot be told.
VoStatus voCompleteCharLength(UConverter* converter, int32_t codePage, const char* buffer,
                              std::size_t length, std::size_t* completeLength);

// ---------------------------------------------------------------------------
// Open converters by code-page number; owns (closes) them.
class VoConverterMap : public VoObject {
public:
    VoConverterMap() = default;
    ~VoConverterMap() override;
    VoConverterMap(const VoConverterMap&) = delete;
    VoConverterMap& operator=(const VoConverterMap&) = delete;

    VoStatus initialize(uint32_t capacity);
    UConverter* find(int32_t codePage) const;
    // Grows to twice the capacity when full; VO_FAIL after posting out of
    // memory (the converter stays with the caller).
    VoStatus append(int32_t codePage, UConverter* converter);
    uint32_t count() const { return m_count; }
    UConverter* converterAt(uint32_t index) const { return m_converters[index]; }

private:
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
    int32_t* m_codePages = nullptr;
    UConverter** m_converters = nullptr;
};

// A converter context: one converter per code page, kept until it is
// destroyed. Used under its owner's lock only.
class VoCharConv : public VoObject {
public:
    VoCharConv() = default;
    ~VoCharConv() override = default;
    VoCharConv(const VoCharConv&) = delete;
    VoCharConv& operator=(const VoCharConv&) = delete;

    // VO_FAIL after posting out of memory.
    VoStatus initialize(uint32_t capacity);
    void setCallbackMode(int32_t mode) { m_context.mode = mode; }
    int32_t callbackMode() const { return m_context.mode; }
    // Fallback mappings on or off for every converter, present and future.
    void setFallback(int flag);

    VoStatus getConverter(int32_t codePage, UConverter** converter);
    // Bytes of the longest character for one UTF-16 unit, and of the
    // shortest character; 0 when no converter can be had.
    uint32_t maxCharSize(int32_t codePage);
    uint32_t minCharSize(int32_t codePage);

    // The conversions of the low level, their status posted: VO_OK with a
    // warning posted for truncation or substitution, VO_FAIL after an error.
    VoStatus fromUnicode(char* target, std::size_t targetBytes, const char16_t* source,
                         std::size_t sourceUnits, std::size_t* bytesWritten,
                         std::size_t* unitsConsumed, int32_t codePage, int sourceSwapped);
    VoStatus fromUnicodeString(char* target, std::size_t targetBytes, const char16_t* source,
                               std::size_t sourceUnits, std::size_t* bytesWritten,
                               int32_t codePage, int sourceSwapped);
    VoStatus toUnicode(char16_t* target, std::size_t targetUnits, const char* source,
                       std::size_t sourceBytes, std::size_t* unitsWritten,
                       std::size_t* bytesConsumed, int32_t codePage, int swapOutput);
    VoStatus fromUnicodeDefault(char* target, std::size_t targetBytes, const char16_t* source,
                                std::size_t sourceUnits, std::size_t* bytesWritten,
                                std::size_t* unitsConsumed, int32_t codePage)
    {
        return fromUnicode(target, targetBytes, source, sourceUnits, bytesWritten,
                           unitsConsumed, codePage, 0);
    }

    // Open converters, for inspection.
    uint32_t converterCount() const { return m_map.count(); }

private:
    VoStatus afterFromUnicode(VoConvStatus status);

    // The converters call back into the context until they are closed, so it
    // is declared first and outlives the map.
    VoSubstitutionContext m_context;
    VoConverterMap m_map;
    int32_t m_lastCodePage = static_cast<int32_t>(0xfedcba89);  // no code page has it
    UConverter* m_lastConverter = nullptr;
    int m_fallback = 0;
};
