// The bits of the WorkArounds and WorkArounds2 settings, the one list of
// them: each name, its bit and what it changes. Code tests a bit by its
// name (connection->workarounds, connection->workarounds2).
#pragma once

#include <cstdint>

// WorkArounds (connection->workarounds).
// bit 0: prepared statements stay prepared where the cursor behaviour
// deletes them (SQL_CURSOR_COMMIT/ROLLBACK_BEHAVIOR answer SQL_CB_CLOSE),
// and are prepared again at their next execution.
constexpr uint32_t BASE_WA_KEEP_PREPARED = 1u << 0;
// bit 1: no catalogs: SQL_MAX_CATALOG_NAME_LEN answers 0 (so SQL_CATALOG_NAME
// answers "N"), and the catalog columns of catalog results read as NULL
// (column 1 of every catalog function but SQLGetTypeInfo and
// SQLSpecialColumns, FKTABLE_CAT of SQLForeignKeys, INDEX_QUALIFIER of
// SQLStatistics).
constexpr uint32_t BASE_WA_NO_CATALOGS = 1u << 1;
// bit 2: a limit of one connection (SQL_MAX_DRIVER_CONNECTIONS) answers 0.
constexpr uint32_t BASE_WA_ONE_CONNECTION_UNLIMITED = 1u << 2;
// bit 3: SQLRowCount answers 1 where the count is unknown (-1).
constexpr uint32_t BASE_WA_ROWCOUNT_ONE = 1u << 3;
// bit 4: INDEX_QUALIFIER of SQLStatistics reads as NULL.
constexpr uint32_t BASE_WA_NULL_INDEX_QUALIFIER = 1u << 4;
// bit 5: SQLFreeStmt(SQL_CLOSE) unbinds the columns too.
constexpr uint32_t BASE_WA_UNBIND_ON_CLOSE = 1u << 5;
// bit 6: unnamed result columns are called C1, C2, ...
constexpr uint32_t BASE_WA_NAME_COLUMNS = 1u << 6;
// bit 7: an empty value read as a column transfers as NULL.
constexpr uint32_t BASE_WA_EMPTY_AS_NULL = 1u << 7;
// bit 8: SQL_MAX_DRIVER_CONNECTIONS of no limit answers 1 (and, like bit 2,
// a limit of one answers 0).
constexpr uint32_t BASE_WA_CONNECTION_LIMIT_ONE = 1u << 8;
// bit 9: SQLSpecialColumns always derives the row identifier.
constexpr uint32_t BASE_WA_DERIVE_ROW_ID = 1u << 9;
// bit 10: SQLGetFunctions says SQLExtendedFetch is not there.
constexpr uint32_t BASE_WA_NO_EXTENDED_FETCH = 1u << 10;
// bit 11: a DB keyword of the connect string goes out as DATABASE.
constexpr uint32_t BASE_WA_DB_AS_DATABASE = 1u << 11;
// bits 12 to 15: the connection survives SQLDisconnect, and disconnect and
// the next connect do nothing.
constexpr uint32_t BASE_WA_KEEP_CONNECTED = 0xFu << 12;
// bit 15 (one of the bits above, so it keeps the connection too): a
// character or binary parameter declared longer than the server's longest
// value is sent, not refused with HY104.
constexpr uint32_t BASE_WA_ALLOW_OVERSIZED = 1u << 15;
// bit 16: a decimal or floating-point value read as characters loses the
// trailing zeros of its fraction.
constexpr uint32_t BASE_WA_TRIM_ZEROS = 1u << 16;
// bit 17: '"' of an identifier becomes '`' in the statement text.
constexpr uint32_t BASE_WA_BACKQUOTE_IDENTIFIERS = 1u << 17;
// bit 18: only the first join of a clause is rewritten.
constexpr uint32_t BASE_WA_FIRST_JOIN_ONLY = 1u << 18;
// bit 19: a decimal parameter without precision is described as (40,20).
constexpr uint32_t BASE_WA_DECIMAL_40_20 = 1u << 19;
// bit 20: a decimal parameter of no size is described as (15,0).
constexpr uint32_t BASE_WA_DEFAULT_SIZES = 1u << 20;
// bit 21: a character parameter of unknown size is described as 2000.
constexpr uint32_t BASE_WA_VARCHAR_2000 = 1u << 21;
// bit 22: a catalog function's name argument that is not quoted is sent to
// the server, and filters the rows, in upper case.
constexpr uint32_t BASE_WA_UPPER_CATALOG_NAMES = 1u << 22;
// bit 23: with no catalogs (SQL_MAX_CATALOG_NAME_LEN answering 0),
// SQL_DATABASE_NAME, and so SQL_ATTR_CURRENT_CATALOG, answer an empty name.
constexpr uint32_t BASE_WA_NO_DATABASE_NAME = 1u << 23;
// bit 24: SQL_ATTR_ANSI_APP is recorded but leaves the connection's
// ANSI-application flag (BASE_CONN_ANSI_APP) as it was.
constexpr uint32_t BASE_WA_ANSI_APP_UNFLAGGED = 1u << 24;
// bit 25: a message text cut to the application's buffer gives no warning.
constexpr uint32_t BASE_WA_NO_TRUNCATION_WARNING = 1u << 25;
// bit 26: SQLGetFunctions says SQLSetDescField is not there.
constexpr uint32_t BASE_WA_NO_SET_DESC_FIELD = 1u << 26;
// bit 29: the parameters of an unprepared statement are not checked against
// what was recorded for them.
constexpr uint32_t BASE_WA_NO_PARAM_CHECK = 1u << 29;
// bit 30: ORDER BY of a select without '*' before FROM is rewritten.
constexpr uint32_t BASE_WA_ORDER_BY_REWRITE = 1u << 30;

// WorkArounds2 (connection->workarounds2).
// bit 0: backquotes are the identifier quote (SQL_IDENTIFIER_QUOTE_CHAR
// answers '`') and are removed from the statement text.
constexpr uint32_t BASE_WA2_BACKQUOTES = 1u << 0;
// bit 1: a timestamp parameter takes its form from the type table.
constexpr uint32_t BASE_WA2_TIMESTAMP_FROM_TYPES = 1u << 1;
// bit 2: SQLGetTypeInfo lists the rows of one DATA_TYPE in the reverse of
// the type table's order.
constexpr uint32_t BASE_WA2_TYPES_REVERSED = 1u << 2;
// bit 4: the parameters stay bound.
constexpr uint32_t BASE_WA2_KEEP_PARAMS = 1u << 4;
// bit 5: a connect string with a password and no DSN connects to DSN=DEFAULT.
constexpr uint32_t BASE_WA2_DEFAULT_DSN = 1u << 5;
// bit 7: SQL_MAX_CONCURRENT_ACTIVITIES answers 0.
constexpr uint32_t BASE_WA2_NO_ACTIVITY_LIMIT = 1u << 7;
// bit 8: SQLGetData of a long column into a buffer with no room for data
// answers the length up to DefaultLongDataBuffLen.
constexpr uint32_t BASE_WA2_LONG_EMPTY_BUFFER = 1u << 8;
// bit 9: SQLGetTypeInfo reports the escape-clause literal prefixes "{ts '",
// "{t '" and "{d '" as "{" with the suffix "}".
constexpr uint32_t BASE_WA2_BRACE_LITERALS = 1u << 9;
// bit 10: SQL_MULT_RESULT_SETS answers "N".
constexpr uint32_t BASE_WA2_NO_MULTIPLE_RESULTS = 1u << 10;
// bit 11: the ODBC 2 date and time C types under ODBC 3 too.
constexpr uint32_t BASE_WA2_OLD_DATE_TYPES = 1u << 11;
// bit 12: an empty binary value reads as one zero byte.
constexpr uint32_t BASE_WA2_EMPTY_AS_BYTE = 1u << 12;
// bit 13: a one-character ASC_OR_DESC of SQLStatistics read as UTF-16
// text into a buffer of exactly 2 bytes gives the character's first byte
// and a zero byte, length 1, and no truncation warning.
constexpr uint32_t BASE_WA2_ONE_BYTE_SORT_ORDER = 1u << 13;
// bit 14: SQLPrepare sends the text again even when it is the one already
// prepared.
constexpr uint32_t BASE_WA2_PREPARE_ALWAYS = 1u << 14;
// bit 16: an execution, a prepare or a catalog call on a statement with an
// open cursor closes it instead of failing with 24000.
constexpr uint32_t BASE_WA2_CLOSE_OPEN_CURSOR = 1u << 16;
// bit 18: SQLCancel with no call running closes the statement, as under
// ODBC 2.
constexpr uint32_t BASE_WA2_CANCEL_AS_CLOSE = 1u << 18;
// bit 19: SQLGetData of a column past the result's columns is no error.
constexpr uint32_t BASE_WA2_BEYOND_COLUMNS = 1u << 19;
