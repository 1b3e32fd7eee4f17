// What the parameter, execution and fetch code reads from the connection
// (information items, settings, transactions) and the small posting helpers
// it shares. Inline so the hot paths pay no call for them.
#pragma once

#include <cstring>

#include "base/baseconn.h"
#include "base/diag/BaseError.h"
#include "base/conn/BaseInfoTable.h"
#include "base/basestmt.h"
#include "base/conv/BaseConvMatrix.h"
#include "vo/VoError.h"

namespace basesql {

// Cursor capability bits.
constexpr uint32_t CAP_BOOKMARKS = 1u << 6;
constexpr uint32_t CAP_EMULATED_BOOKMARKS = 1u << 22;
constexpr uint32_t CAP_CLIENT_STATIC = 1u << 23;

// A number of SQLGetInfo; fallback when it cannot be read.
inline uint32_t infoNumber(BaseConnection* c, uint16_t type, uint32_t fallback)
{
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(c, type, &v, &kind, &allocated) != VO_OK)
        return fallback;
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    return kind == 3 ? fallback : v.number;
}

// As baseOdbc2Behaviour, read in place: every SQLGetData asks.
inline bool odbc2(const BaseConnection* c)
{
    return c != nullptr && c->env != nullptr && c->env->odbc2Behaviour != 0;
}

inline bool ansiApp(const BaseConnection* c)
{
    return c != nullptr && (c->flags & BASE_CONN_ANSI_APP) != 0;
}

// Posts an error (or warning) by index and message with a number as its
// first parameter.
inline VoError* postNumbered(uint16_t errorIndex, uint32_t messageNumber, int64_t number, bool warning = false)
{
    VoError* e = warning ? basePostWarning(errorIndex, static_cast<uint16_t>(messageNumber))
                         : basePostError(errorIndex, static_cast<uint16_t>(messageNumber));
    if (e != nullptr)
        e->addParamSigned(static_cast<int32_t>(number));
    return e;
}

// Whether SQL_C_WCHAR data of length bytes ends in half a character: an odd
// byte count, where the connection's wide characters are UTF-16.
inline bool oddWideLength(const BaseConnection* c, int16_t cType, SQLLEN length)
{
    return cType == SQL_C_WCHAR && c != nullptr && c->wideCodePage == 1014 && length > 0 && length % 2 != 0;
}

// Refuses a SetPos row whose column holds UTF-16 data of an odd byte count
// (22018, naming the column).
inline void postOddWideColumn(uint16_t column, SQLLEN length)
{
    constexpr uint16_t kErrInvalidCharacter = 41;   // 22018
    constexpr uint16_t kMsgOddWideColumn = 7211;
    if (VoError* e = basePostError(kErrInvalidCharacter, kMsgOddWideColumn))
        e->addParamUnsigned(column)
            ->addParamSigned(static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length))
            ->setColumn(column);
}

// The implicit transaction of a statement that starts work, when the
// connection has one to begin.
template <typename C>
VoStatus beginImplicit(C* c)
{
    if constexpr (requires { c->beginImplicitTransaction(); })
        return c->beginImplicitTransaction();
    else
        return VO_OK;
}

inline VoStatus setAutocommit(BaseConnection* c, bool on)
{
    SQLULEN v = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    return c->setConnectAttrInternal(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(v), 0);
}

// Character and binary SQL types, and the long ones.
inline bool isCharType(int16_t s)
{
    return s == SQL_CHAR || s == SQL_VARCHAR || s == SQL_WCHAR || s == SQL_WVARCHAR;
}
inline bool isBinaryType(int16_t s)
{
    return s == SQL_BINARY || s == SQL_VARBINARY;
}
inline bool isLongType(int16_t s)
{
    return s == SQL_LONGVARCHAR || s == SQL_WLONGVARCHAR || s == SQL_LONGVARBINARY;
}
inline bool isPieceCType(int16_t c)
{
    return c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY;
}

// An indicator or length the application keeps: row-wise bindings of packed
// structures (as pyodbc's fast_executemany makes them) put it at any
// address, so it is read bytewise.
inline SQLLEN readAppLength(const SQLLEN* p)
{
    SQLLEN v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of a value of a fixed-size C type; 0 for the variable ones.
inline SQLLEN fixedCTypeSize(int16_t c)
{
    switch (c) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT: return 1;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return 2;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return 19;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_DATE:
    case SQL_C_TIME: return 6;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: return 16;
    case SQL_C_GUID: return 16;
    default: return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? 28 : 0;
    }
}

// Length in bytes of a terminated text: UTF-16 units for SQL_C_WCHAR
// (while the wide code page is UTF-16LE), else bytes.
inline SQLLEN terminatedLength(const void* data, int16_t c, int32_t wideCodePage)
{
    if (c == SQL_C_WCHAR && wideCodePage == 1014) {
        const auto* p = static_cast<const char16_t*>(data);
        SQLLEN n = 0;
        while (p[n] != 0)
            ++n;
        return 2 * n;
    }
    const auto* p = static_cast<const char*>(data);
    SQLLEN n = 0;
    while (p[n] != 0)
        ++n;
    return n;
}

// The text of a message with its first number placeholder ("%d1")
// filled in, into a buffer of VO_MESSAGE_MAX + 1 units.
inline void messageWithNumber(uint32_t messageNumber, uint32_t number, char16_t* out)
{
    char16_t text[VO_MESSAGE_MAX + 1] = {};
    voLoadMessageW(messageNumber, text, VO_MESSAGE_MAX + 1);
    char digits[12];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::size_t o = 0;
    for (std::size_t i = 0; text[i] != 0 && o < VO_MESSAGE_MAX; ++i) {
        if (text[i] == u'%' && text[i + 1] == u'd' && text[i + 2] == u'1') {
            for (int k = nd; k-- > 0 && o < VO_MESSAGE_MAX;)
                out[o++] = static_cast<char16_t>(digits[k]);
            i += 2;
            continue;
        }
        out[o++] = text[i];
    }
    out[o] = 0;
}

// First occurrence of a UTF-16 text in another; null when absent.
inline const char16_t* findText(const char16_t* hay, const char16_t* needle)
{
    if (needle[0] == 0)
        return hay;
    for (; *hay != 0; ++hay) {
        std::size_t k = 0;
        while (needle[k] != 0 && hay[k] == needle[k])
            ++k;
        if (needle[k] == 0)
            return hay;
    }
    return nullptr;
}

} // namespace basesql
