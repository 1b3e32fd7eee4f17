// Shared constants of the server-specific driver: its message numbers and
// the version text it reports.
#pragma once

#include <cstdint>

// Message numbers of the driver's own errors (texts in the resource library).
constexpr uint16_t SYB_MSG_NO_ADDRESS = 1228;          // no server address was given
constexpr uint16_t SYB_MSG_NO_USER_ID = 6264;          // no user id was given (and no Kerberos)
constexpr uint16_t SYB_MSG_NAMED_PIPES = 1244;         // named pipes are not available
constexpr uint16_t SYB_MSG_INCOMPLETE_CONNECT = 6013;  // a connect without prompting lacks values
constexpr uint16_t SYB_MSG_DBMS_NAME = 20101;          // the server product's name
constexpr uint16_t SYB_MSG_TOO_MANY_COLUMNS = 1231;    // a row format wider than ODBC can count
constexpr uint16_t SYB_MSG_BAD_VALUE_LENGTH = 1236;    // a value of a length its datatype never has

// The most columns a result or parameter format may have: ODBC counts them
// in a SQLSMALLINT.
constexpr uint32_t SYB_MAX_ODBC_COLUMNS = 32767;

// ---- Connection messages (SybConnection and its parts).
constexpr uint16_t SYB_MSG_SERVER_INFO_MISSING = 1212;   // an sp_server_info attribute the server did not send
constexpr uint16_t SYB_MSG_7718 = 1213;                  // follows server message 7718
constexpr uint16_t SYB_MSG_INTERFACES_WITH_ADDRESS = 1237; // a server name together with NetworkAddress
constexpr uint16_t SYB_MSG_INTERFACES_FILE = 1238;       // the interfaces file cannot be read
constexpr uint16_t SYB_MSG_INTERFACES_SECTION = 1239;    // the server's section is not in the file
constexpr uint16_t SYB_MSG_INTERFACES_NOT_LISTED = 6262; // the same, naming the file and the form read
constexpr uint16_t SYB_MSG_INTERFACES_OTHER_FORM = 6263; // the same, for a file in the form not read
constexpr uint16_t SYB_MSG_INTERFACES_QUERY = 1241;      // no QUERY= entry, or an address without a comma
constexpr uint16_t SYB_MSG_INTERFACES_PROTOCOL = 1242;   // an unknown protocol name
constexpr uint16_t SYB_MSG_FAILOVER_ADDRESS_WITH_MODE = 1245; // FailoverNetworkAddress while FailoverMode is on
constexpr uint16_t SYB_MSG_ADDRESS_TOO_LONG = 1246;      // an address longer than its field
constexpr uint16_t SYB_MSG_BAD_DATABASE_NAME = 1247;     // a database name that cannot be delimited
constexpr uint16_t SYB_MSG_BAD_ANSWER = 1248;            // a set-up query answered in an unexpected form
constexpr uint16_t SYB_MSG_AUTHENTICATION_METHOD = 1249; // an authentication method this driver lacks
constexpr uint16_t SYB_MSG_INTERFACES_NAME = 1250;       // a $BASE$ name without its NAME= entry
constexpr uint16_t SYB_MSG_DIALOG_FAILED = 1251;         // the logon dialog could not be shown
constexpr uint16_t SYB_MSG_CHARSET_UNMAPPED = 1252;      // a session character set with no code page here
constexpr uint16_t SYB_MSG_IN_STATEMENT_TEXT = 6520;     // names the statement text in a conversion's diagnostic
constexpr uint16_t SYB_MSG_REST_TIMED_OUT = 6620;        // a close's unread rest was cut by the query time-out
constexpr uint16_t SYB_MSG_CLOSE_TIMED_OUT = 6800;       // a cursor's close was cut by the query time-out
constexpr uint16_t SYB_MSG_END_DROPPED_ROWS = 7070;      // the end of a transaction threw unread rows away
// The framework's error index of a general warning (01000).
constexpr uint16_t SYB_WARN_GENERAL = 2;
// Server version 11.5.1 (versions are kept x100): servers up to it allow 16
// columns in an index, later ones 31, and on a server up to it the reply
// goes on past a DONE that acknowledges an attention, so the results loop
// reads on at once there.
constexpr uint32_t SYB_SERVER_11_5_1 = 1151;
// Seconds the disconnect waits for the server's LOGOUT answer.
constexpr uint32_t SYB_LOGOUT_WAIT_SECONDS = 5;

// The driver's version text.
extern const char16_t sybDriverVersionW[];
extern const char sybDriverVersion[];

// Room of a server address text, terminator included.
constexpr uint32_t SYB_ADDRESS_ROOM = 1024;
