// The server's own messages by number: severity, SQLSTATE and text, with
// %1, %2 ... standing for the arguments.
#pragma once

#include "testserver/protocol/TokenWriter.h"

#include <initializer_list>
#include <string>

namespace ts {

// Gives names to the message numbers the server sends, and declares the function that turns such a
// number into a complete message. The caller hands serverMessage a number, the arguments for its
// placeholders in order, and the server's name; procrows::refuse passes the result on to the
// client and sets the status to 1. The enumerators are unscoped with int32_t beneath, so they go
// without a cast wherever a message number is expected. Their order here is not numeric and
// carries no meaning.
enum : int32_t {
    // printText fills in a ServerMessage with this number itself instead of calling serverMessage,
    // since the text is whatever the procedure prints and takes no arguments.
    MSG_PRINT = 0,
    MSG_SYNTAX = 102,
    MSG_UNCLOSED_QUOTE = 105,
    MSG_NO_VARIABLE = 137,
    MSG_SYNTAX_KEYWORD = 156,
    MSG_BAD_COLUMN = 207,
    MSG_NO_OBJECT = 208,
    MSG_PERMISSION_DENIED = 229,
    MSG_NO_USER = 11110,
    MSG_PRIVILEGE_NOT_APPLICABLE = 4626,
    MSG_INSERT_COUNT = 213,
    MSG_CHAINED_IN_TRAN = 226,
    MSG_TRAN_COUNT = 266,
    MSG_TEXT_COMPARE = 306,
    MSG_TEXT_ORDER = 420,
    MSG_TEXT_DISTINCT = 421,
    MSG_TEXT_INDEX = 1919,
    MSG_NOT_NULL = 233,
    // Takes two arguments in this order: the procedure, then its missing parameter.
    MSG_PARAM_NOT_SUPPLIED = 201,
    MSG_NO_CURSOR = 557,
    MSG_CURSOR_EXISTS = 559,
    MSG_CURSOR_NOT_OPEN = 562,
    MSG_FETCH_INTO_COUNT = 553,
    MSG_NO_DYNAMIC = 30005,
    MSG_DDL_IN_TRAN = 2762,
    MSG_IDENTITY_EXPLICIT = 584,
    MSG_NO_SUCH_OBJECT = 17461,
    MSG_DYNAMIC_EXISTS = 2764,
    MSG_NO_DATABASE = 911,
    MSG_DEADLOCK = 1205,
    MSG_DUPLICATE_KEY = 2601,
    MSG_OBJECT_EXISTS = 2714,
    MSG_NO_TYPE = 2715,
    MSG_NO_PROCEDURE = 2812,
    MSG_TOO_MANY_ARGS = 8144,
    MSG_NOT_A_PARAM = 8145,
    MSG_LOCK_WAIT = 12205,
    MSG_CURSOR_REFUSED = 30003,
    MSG_REQUEST_TOO_LONG = 30004,
    MSG_CANNOT_DROP = 3701,
    MSG_COMMIT_NO_TRAN = 3902,
    MSG_ROLLBACK_NO_TRAN = 3903,
    MSG_LOGIN_FAILED = 4002,
    MSG_DB_CHANGED = 5701,
    MSG_NO_FUNCTION = 14216,
    MSG_BAD_ARGUMENT = 18000,
    MSG_ARITH_OVERFLOW = 247,
    MSG_NESTING = 217,
    MSG_FOREIGN_KEY = 546,
    MSG_INDEX_EXISTS = 1913,
    MSG_DUPLICATE_COLUMN = 2705,
    MSG_IMPLICIT_CONVERSION = 257,
    MSG_ARITH_OVERFLOW_OCCURRED = 3606,
    MSG_AGGREGATE_TYPE = 409,
    MSG_SCALE_ERROR = 241,
    MSG_CONVERT_SYNTAX = 249,
    MSG_DIVIDE_BY_ZERO = 3607,
    MSG_SESSION_ENDED = 5702,
    MSG_INTERNAL = 30001,
    MSG_PROTOCOL = 30002,
    MSG_SUBQUERY_ROWS = 512,
    MSG_CASE_ALL_NULL = 11409,
    MSG_BAD_TEXT_POINTER = 7123,
    MSG_STRING_TRUNCATED = 9502,
    MSG_NESTED_TOO_DEEPLY = 191,
    MSG_AMBIGUOUS_COLUMN = 209,
    MSG_CHECK_CONSTRAINT = 548,
    MSG_DEPENDENT_FOREIGN_KEY = 547,
    MSG_IDENTITY_UPDATE = 254,
    MSG_OPTION_NOT_SERVED = 30006,
};

// Whether a word (any case) is one of the server's reserved words.
bool isReservedWord(const std::string& word);

// The message with its arguments filled in, from the given server.
ServerMessage serverMessage(int32_t number, std::initializer_list<std::string> args,
                            const std::string& server);

} // namespace ts
