// Parameter values staged for the wire: per parameter its TDS datatype and
// format fields, and per parameter set the encoded value, its length and its
// null flag (SybParamStage, SybParamStaging); and the encoders that turn the
// framework's value classes into TDS values.
#pragma once

#include "base/BaseTypes.h"
#include "vo/VoObject.h"

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

// One parameter's staging record.
struct SybParamStage {
    // Encoded values, elementSize bytes a set, setCount sets.
    uint8_t* value = nullptr;
    uint32_t elementSize = 0;
    int32_t* lengths = nullptr;   // -1 is NULL
    uint8_t* nulls = nullptr;
    uint32_t setCount = 0;
    // Format fields.
    uint8_t datatype = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
    uint32_t status = 0;          // 1 for an output or input/output parameter
    uint32_t userType = 0;
    uint32_t maxLength = 0;
    // The SQL type and parameter type the value was staged for.
    int16_t sqlType = 0;
    int16_t ioType = SQL_PARAM_INPUT;
    // The value's code page for character data (1014 UTF-16LE).
    int32_t codePage = 0;
    // Name (narrow), length 0 for an unnamed parameter.
    uint8_t nameLength = 0;
    char name[256] = {};
    uint8_t reset = 1;

    const uint8_t* element(uint32_t set) const { return value + std::size_t{elementSize} * set; }
    uint8_t* element(uint32_t set) { return value + std::size_t{elementSize} * set; }
    int32_t lengthAt(uint32_t set) const { return set < setCount ? lengths[set] : -1; }
    // Frees the buffers; the format fields stay.
    void release();
};

// The staging records of a statement, by parameter number (from 1; 0 is a
// return value, never sent).
class SybParamStaging {
public:
    SybParamStaging() = default;
    ~SybParamStaging();
    SybParamStaging(const SybParamStaging&) = delete;
    SybParamStaging& operator=(const SybParamStaging&) = delete;

    // Record n, made on demand; null after posting out of memory.
    SybParamStage* ensure(uint16_t n);
    // Record n when made; null otherwise.
    SybParamStage* at(uint16_t n) const { return n < m_count ? m_stages[n] : nullptr; }
    uint16_t count() const { return m_count; }
    // Frees every record's buffers (records stay).
    void releaseAll();
    // Sizes record values for n sets of size bytes (zero-filled, lengths -1);
    // a record already of that shape is kept. VO_FAIL after posting 61.
    static VoStatus size(SybParamStage* stage, uint32_t size, uint32_t sets);
    // Grows the element size keeping the values of every set.
    static VoStatus growElements(SybParamStage* stage, uint32_t size);

private:
    SybParamStage** m_stages = nullptr;
    uint16_t m_count = 0;
};

// -- Encoders of TDS values (little-endian wire forms).
// Day number relative to 1900-01-01 of a Gregorian date.
int32_t sybDayNumber(int32_t year, uint32_t month, uint32_t day);
// 1/300-second ticks of a time of day; with a fraction in nanoseconds,
// rounded to the nearest tick (and 299 from 998333334 ns on).
uint32_t sybTimeTicks(uint32_t hour, uint32_t minute, uint32_t second, uint32_t nanoseconds, bool withFraction);
// NUMN value bytes (sign, then the magnitude big-endian in
// tdsNumericLength(precision) - 1 bytes) of a digit record scaled to scale.
// Answers the byte count, or 0 when the value does not fit the precision.
uint32_t sybEncodeNumeric(const BaseDigitRecord& digits, uint8_t precision, uint8_t scale, uint8_t* out);
// Two upper-case hexadecimal digits per byte of UTF-16LE text, each unit
// written big-endian, into out (4 x units characters).
void sybHexUtf16BigEndian(const char16_t* text, std::size_t units, char16_t* out);
// Whether a text is "0x" followed by hexadecimal digits only.
bool sybIsHexLiteral(const char16_t* text, std::size_t units);
// "@" and the number, at least four digits: @0001, @12345 (NUL-terminated
// into 12 units).
void sybMakeParameterName(char16_t* buffer, uint32_t number);
