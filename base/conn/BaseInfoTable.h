// SQLGetInfo answers from chained information tables (the driver's table
// first, then the framework's default table), the computed items, the
// connection's cursor capability masks and SQLGetFunctions.
#pragma once

#include "base/base.h"

#include <cstdint>

// How a row's value is read.
enum : uint32_t {
    BASE_INFO_U16 = 0,      // 16-bit number (SQLUSMALLINT)
    BASE_INFO_U32 = 1,      // 32-bit number (SQLUINTEGER)
    BASE_INFO_MASK = 2,     // 32-bit mask (SQLUINTEGER)
    BASE_INFO_TEXT = 3,     // NUL-terminated UTF-16 text
    BASE_INFO_MESSAGE = 4,  // number of a driver message: its text
    BASE_INFO_DRIVER = 5,   // the driver's driverGetInfo answers
    BASE_INFO_ABSENT = 6,   // not in any table (search result only)
    BASE_INFO_LIST = 7,     // null-terminated list of narrow texts, joined
};

// One row. Numbers and message numbers live in number; texts (kind 3) and
// lists (kind 7) in pointer.
struct BaseInfoRow {
    uint16_t type;
    uint32_t number;
    uint32_t kind;
    const void* pointer;
};

// A table of rows sorted by type; parent is searched next (null: the
// default table, unless this is the default table itself).
struct BaseInfoTable {
    uint16_t count;
    const BaseInfoTable* parent;
    const BaseInfoRow* rows;
};

// The framework's table, ending every chain.
extern const BaseInfoTable baseDefaultInfoTable;

// The value found: number or pointer, by kind.
struct BaseInfoValue {
    uint32_t number = 0;
    const void* pointer = nullptr;
};

// Binary search along the chain from table (null: the default table
// alone); kind BASE_INFO_ABSENT when no table holds the type.
void baseLookupInfo(const BaseInfoTable* table, uint16_t type, BaseInfoValue* value, uint32_t* kind);

// The server-specific driver's own table, searched before the default
// table on every connection; set once at module load (null: none).
void baseSetDriverInfoTable(const BaseInfoTable* table);
const BaseInfoTable* baseDriverInfoTable();

// Indexes of BaseConnection::cursorMasks, by SQL_ATTR_CURSOR_TYPE value.
enum : int { BASE_MASK_FORWARD = 0, BASE_MASK_KEYSET = 1, BASE_MASK_DYNAMIC = 2, BASE_MASK_STATIC = 3 };

// The driver's driverGetInfo hook receives a BaseInfoValue* as its value
// and sets the kind of its answer; a text it answers is a ramAlloc block
// the framework frees.

// The core of SQLGetInfo on a connection: after it, kind 0/1/2 have the
// number, kind 3 a UTF-16 text in pointer, owned by the caller (ramFree)
// when *allocated is set. VO_FAIL after posting.
VoStatus baseGetInfoValue(BaseConnection* connection, uint16_t type, BaseInfoValue* value, uint32_t* kind,
                          bool* allocated);

// SQL_IDENTIFIER_QUOTE_CHAR's first unit for the statements the framework
// writes itself (WORKAROUNDS2 bit 0 answers the backquote); a blank when the
// connection has none.
char16_t baseIdentifierQuote(BaseConnection* connection);

// SQLGetInfo's answer written to the application: on a connection
// (connection not null) with its computed items and fix-ups, or from the
// default table alone before connecting. Posts on list.
SQLRETURN baseAnswerInfo(BaseConnection* connection, BaseErrorList& list, SQLUSMALLINT infoType,
                         SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);

// Builds one cursor capability mask from a cursor type's attributes-1 and
// attributes-2 items.
uint32_t baseCursorMaskFromAttributes(uint32_t attributes1, uint32_t attributes2);

// Rebuilds the four cursor masks of the connection from its SQLGetInfo
// items, applying the read-only rule; VO_FAIL after posting.
VoStatus baseBuildCursorMasks(BaseConnection* connection);

// The facts read right after a physical login: isolation, connected flag,
// concurrency default, DBMS name, buffered attributes, cursor masks,
// read-only and long-data-length. VO_FAIL (the connect fails) after posting.
VoStatus baseCacheConnectionInfo(BaseConnection* connection);

// SQLGetFunctions core: connection may be null (the exported functions
// alone); a null array answers SQL_SUCCESS. Posts on the current list.
SQLRETURN baseAnswerFunctions(BaseConnection* connection, SQLUSMALLINT functionId, SQLUSMALLINT* supported);
SQLRETURN baseAnswerFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);

// Whether the module exports the ODBC function of this number.
bool baseIsExportedFunction(uint16_t functionNumber);

// SQL_ATTR_CURSOR_TYPE or SQL_ATTR_CONCURRENCY lowered to the nearest value
// the connection offers (SQL_SCROLL_OPTIONS, SQL_SCROLL_CONCURRENCY);
// *lowered tells whether it changed. VO_FAIL after posting.
VoStatus baseLowerScrollValue(BaseConnection* connection, SQLINTEGER attribute, SQLULEN* value, bool* lowered);

// A number item of the connection (its driver table, the default table and
// the computed items); an item no table holds reads as 0 without a
// diagnostic. VO_FAIL after posting for any other failure.
VoStatus baseInfoNumber(BaseConnection* connection, uint16_t type, uint32_t* value);
