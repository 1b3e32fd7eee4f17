// Conversion of an application's parameter value (a C type, its data and
// length) into the value class and code page the driver sends for an SQL type.
#pragma once

#include "base/conv/BaseNumeric.h"
#include "base/BaseTypes.h"
#include "vo/VoObject.h"

#include <cstddef>
#include <cstdint>

// What the conversion needs from the connection and statement around it.
struct BaseFromCContext {
    bool odbc2 = false;                 // ODBC 2 behaviour of the environment
    int32_t appCodePage = 106;          // source code page of SQL_C_CHAR
    int32_t wideCodePage = 1014;        // source code page of SQL_C_WCHAR
    BaseCodePageHook* hook = nullptr;   // converter for negative code pages
    // Whether the connection takes an SQL type's bytes as they stand.
    bool (*handlesSqlType)(void* arg, int16_t sqlType) = nullptr;
    void* handlesArg = nullptr;
    // SQL_DESC_SCALE of the parameter's APD record; used for SQL_C_NUMERIC
    // when a parameter number is given or useApdScale is set.
    int16_t apdScale = 0;
    bool useApdScale = false;
};

// The conversion flags of a context (ODBC 2 or 3 behaviour, from the app).
uint32_t baseFromCFlags(const BaseFromCContext& context);

// Resolves a parameter's length indicator: SQL_NULL_DATA sets *isNull;
// SQL_NTS measures a SQL_C_CHAR or SQL_C_WCHAR text up to its terminator;
// other negative values, other than SQL_NTS on a fixed-size type (where the
// type's own size is used), post error index 60 and fail. Fixed-size C types
// answer their structure's size whatever the indicator says.
VoStatus baseResolveFromCLength(int16_t cType, const void* data, SQLLEN indicator, std::size_t* length,
                                bool* isNull);

// Converts one value. lengthOrPrecision is the IPD record's length for
// character and binary SQL types, its precision otherwise; dataLength the
// resolved length in bytes. On success the output length goes to lengthOut,
// or, when lengthOut is null and the target class is text, a terminator (2
// zero bytes for a UTF-16 target code page, 1 otherwise) follows the output
// when it fits. VO_FAIL after posting; the destination may be partly written.
VoStatus baseConvertFromC(const BaseFromCContext& context, int16_t cType, int32_t lengthOrPrecision,
                          int16_t scale, bool isUnsigned, const void* data, std::size_t dataLength,
                          int16_t sqlType, uint16_t targetClass, int32_t targetCodePage, void* destination,
                          std::size_t* lengthOut, std::size_t capacity, uint16_t parameterNumber);

class BaseIPDRecord;

// The execution path's entry: the parameter's IPD record gives the SQL type,
// its length (character and binary types) or precision, scale and unsigned
// attribute; targetCodePage is the record's data code page. The target class
// follows from the SQL type and goes to valueClassOut when given; an SQL type
// without a class posts error index 17 and fails. SQL_C_NUMERIC data is read
// at the scale of the record's APD record (the structure's own without one).
VoStatus baseConvertParamFromC(const BaseFromCContext& context, const BaseIPDRecord* ipd, int32_t targetCodePage,
                               int16_t cType, const void* data, std::size_t dataLength, void* destination,
                               uint16_t* valueClassOut, std::size_t* lengthOut, std::size_t capacity);

// The literal rewrite's entry: the C type is the record's application type
// (SQL_C_DEFAULT resolved) and the target class is given; parameterNumber is
// passed on, so SQL_C_NUMERIC data takes the APD record's scale.
VoStatus baseConvertParamLiteral(const BaseFromCContext& context, const BaseIPDRecord* ipd, int32_t targetCodePage,
                                 uint16_t parameterNumber, const void* data, std::size_t dataLength,
                                 uint16_t targetClass, void* destination, std::size_t* lengthOut,
                                 std::size_t capacity);
