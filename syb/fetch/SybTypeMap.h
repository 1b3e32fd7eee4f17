// The mapping of a result column's TDS datatype and user type to its ODBC
// SQL type, type name, sizes and attributes. A pure function of the column's
// format and a few connection settings, so that it can be checked type by
// type without a server.
#pragma once

#include <cstdint>

// What the mapping reads of the connection.
struct SybTypeMapContext {
    // DescribeUTF8AsUnicode on and a Unicode client character set: character
    // columns are described with the wide SQL types.
    bool unicodeRule = false;
    // The wide-character form (1 application code page, 2 UTF-16, 3 UTF-8),
    // the wide code page and its character size.
    uint32_t wideForm = 1;
    int32_t wideCodePage = 1014;
    uint8_t wideCharSize = 2;
    bool columnSizeAsCharacter = false;
    bool truncateTimeFractions = false;
    // The server's version x 100 (0 when unknown).
    uint32_t serverVersion = 1500;
};

// The description of one column.
struct SybColumnType {
    const char16_t* typeName = nullptr;   // null: the datatype is not mapped
    int16_t sqlType = 0;
    // SQL_DESC_LENGTH for character and binary types (in characters for the
    // wide types with ColumnSizeAsCharacter), the column size otherwise.
    int64_t columnSize = 0;
    int64_t octetLength = 0;
    int16_t precision = 0;
    int16_t scale = 0;
    int16_t intervalCode = 0;
    int16_t searchable = 3;               // SQL_SEARCHABLE
    int16_t updatable = -1;               // -1: as the caller decides
    uint16_t flags = 0;                   // BaseRecord::FLAG_* bits
    uint32_t userType = 0;                // the user type to keep (42 and 45 for the big integers)
    int32_t codePage = 0;                 // 1014 for UTF-16 data, 0 the server code page
    // Character data (for the get-data path).
    bool character = false;
    // The varchar of an older server whose sizes are asked again.
    bool redescribe = false;
    // A further flag byte: cleared for long, approximate and time columns.
    bool fixedFlag = true;
};

// Maps a column; answers false for a datatype outside the mapped range (the
// result then stays as given).
bool sybMapTdsType(uint8_t datatype, uint32_t userType, uint32_t wireLength, uint8_t precision, uint8_t scale,
                   bool computeRow, const SybTypeMapContext& context, SybColumnType* out);

// ---------------------------------------------------------------------------
// Decoding one raw TDS value into a value class of the converters.

// Room the decoder may use: the forms of the fixed-size classes and a digit
// record. Kept on the caller's stack: decoding never allocates.
struct SybDecodeScratch {
    union {
        int64_t i64;
        uint64_t u64;
        int32_t i32;
        uint32_t u32;
        int16_t i16;
        uint16_t u16;
        uint8_t u8;
        float f32;
        double f64;
        uint16_t ymd[8];   // date, time and timestamp structures (16 bytes)
        uint8_t raw[16];
    } number;
    struct {
        int16_t integerDigits;
        int16_t digitCount;
        int16_t negative;
        int16_t exponent;
        char digits[80];
    } digits;
};

struct SybDecoded {
    uint16_t valueClass = 0;
    const void* data = nullptr;
    uint32_t length = 0;
    // Why a value was refused: its length is none its datatype has, or it
    // lies outside its type's range.
    enum Refusal : uint8_t { BAD_LENGTH = 0, OUT_OF_RANGE = 1 };
    Refusal refusal = BAD_LENGTH;
};

// What the decoder needs to know of the target.
struct SybDecodeRequest {
    uint8_t datatype = 0;
    uint32_t userType = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
    int16_t cType = 0;
    bool truncateTimeFractions = false;
};

// Decodes a value of length > 0 (0 is NULL, handled by the caller). Text and
// binary are handed on as they stand (class 0 or 1); numbers, money and
// dates are decoded into the scratch. Answers false for a value whose bytes
// do not fit its datatype.
bool sybDecodeValue(const SybDecodeRequest& request, const uint8_t* value, uint32_t length,
                    SybDecodeScratch& scratch, SybDecoded* out);

// The exact decimal digits of a big-endian magnitude of any length: into
// out (room for 80 digits), answering the count; leading zeros dropped, "0"
// for zero. 0 when the digits do not fit.
uint32_t sybMagnitudeToDigits(const uint8_t* magnitude, uint32_t bytes, char* out, uint32_t room);
