// Conversion of one column value or output parameter into an application's
// C type: the character, hex, number, date, GUID, numeric-structure,
// binary-structure and interval paths, with ODBC's truncation and range rules.
#pragma once

#include "base/BaseString.h"
#include "base/BaseTypes.h"
#include "base/BaseWorkarounds.h"
#include "base/conv/BaseNumeric.h"

#include <cstddef>
#include <cstdint>

// What a conversion towards the application reads from its statement and
// connection, and the statement state it updates. A statement fills one and
// keeps it (the converted-text cache lives across SQLGetData calls).
struct BaseToCContext {
    int32_t appCodePage = 106;      // code page of SQL_C_CHAR text
    int32_t wideCodePage = 1014;    // code page of SQL_C_WCHAR text
    int appCharWidth = 1;           // smallest character of the application code page
    bool odbc3 = true;              // ODBC 3 behaviour
    uint32_t workarounds = 0;       // WORKAROUNDS connection setting
    bool usePositiveScale = false;  // USEPOSITIVESCALE connection setting
    // The connection's hook that claims SQL types delivered raw to SQL_C_BINARY.
    bool (*handlesSqlType)(void* owner, int16_t sqlType) = nullptr;
    void* handlesOwner = nullptr;
    BaseCodePageHook* hook = nullptr; // converters between code pages

    // Statement state.
    int64_t getDataOffset = 0;      // bytes already returned by SQLGetData
    int64_t consumed = 0;           // set to 0 by every character-path conversion
    char* cache = nullptr;          // converted-text cache (ramAlloc)
    std::size_t cacheCapacity = 0;
    int64_t cacheLength = -1;       // -1: the cache holds no value

    BaseToCContext() = default;
    BaseToCContext(const BaseToCContext&) = delete;
    BaseToCContext& operator=(const BaseToCContext&) = delete;
    ~BaseToCContext();
    // Forgets the cached value (another column or row).
    void resetCache() { cacheLength = -1; }
    uint32_t flags() const { return (odbc3 ? BASE_CONV_ODBC3 : BASE_CONV_ODBC2) | BASE_CONV_TO_APP; }
};

// SQL_C_NUMERIC's precision where the application sets none (SQLBindCol's
// default, and SQLGetData's without a record): the server's widest numeric.
constexpr int16_t BASE_NUMERIC_DEFAULT_PRECISION = 38;

// The application record's fields that the numeric-structure path reads.
// The two gates (both 0 on a new or unbound record) switch on the fitting
// to precision and scale.
struct BaseToCAppFields {
    int16_t precision = 0;
    int16_t scale = 0;
    int32_t gate1 = 0;
    int32_t gate2 = 0;
};

// Converts a value of a value class and SQL type into the C type described
// by out. lengthOrPrecision is the record's SQL_DESC_LENGTH for character
// and binary SQL types, its SQL_DESC_PRECISION otherwise. VO_OK when the
// value was delivered (perhaps with a warning posted), also for a C type
// not handled here; VO_FAIL after posting an error.
VoStatus baseConvertToC(BaseToCContext& ctx, int16_t sqlType, int32_t lengthOrPrecision, int16_t scale,
                        bool isUnsigned, int16_t cType, BaseOutString& out, const void* data,
                        std::size_t dataLength, uint16_t valueClass, int32_t dataCodePage,
                        const BaseToCAppFields* appRecord);

// Trims trailing fraction zeros (and a bare point) from number text of n
// bytes in units of unitBytes (1, or 2 for UTF-16LE); answers the new length.
std::size_t baseTrimTrailingZeros(const char* text, std::size_t n, int unitBytes);

// Reports a NULL value into the application's targets (SQL_NULL_DATA, or
// error index 33 when no target can show it), zeroing the character
// terminator the C type would have.
VoStatus baseNullToC(const BaseToCContext& ctx, int16_t cType, BaseOutString& out);

// What the implementation record (IRD for a column, IPD for a parameter)
// tells about the value.
struct BaseToCSource {
    int16_t sqlType = SQL_VARCHAR;
    int32_t lengthOrPrecision = 0;  // SQL_DESC_LENGTH or SQL_DESC_PRECISION
    int16_t scale = 0;
    bool isUnsigned = false;
    int32_t dataCodePage = 106;     // negative: through the converters
};

// A column of the current row: text and binary in the target code page go
// straight out from the get-data offset; everything else through
// baseConvertToC. Every diagnostic posted meanwhile gets the text of message
// 6072 with the column number.
VoStatus baseConvertColumnToC(BaseToCContext& ctx, uint16_t columnNumber, const BaseToCSource& column,
                              int16_t cType, BaseOutString& out, const void* data, std::size_t dataLength,
                              uint16_t valueClass, const BaseToCAppFields* appRecord);

// Appends message 6072 with the column number to every diagnostic of the
// current list from index `from` on (what baseConvertColumnToC does after
// its conversion), for a driver that delivers a column value itself.
void baseTagColumnDiagnostics(uint32_t from, uint16_t columnNumber);

// An output parameter into the application's bound buffer (already moved
// to the current row by the caller): nothing without a buffer, NULL for
// SQL_NULL_DATA, else baseConvertToC. cType has SQL_C_DEFAULT resolved.
VoStatus baseConvertOutputParam(BaseToCContext& ctx, const BaseToCSource& param, int16_t cType,
                                void* buffer, SQLLEN bufferLength, SQLLEN* octetLengthPtr, SQLLEN* indicatorPtr,
                                const void* data, SQLLEN dataLength, uint16_t valueClass,
                                const BaseToCAppFields* appRecord);
