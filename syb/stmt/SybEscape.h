// The server's forms of ODBC escape clauses: date, time and timestamp
// literals, scalar functions, procedure calls, outer joins and binary
// literals, written through the framework's in-place editor.
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

class BaseConnection;
struct BaseEscapeWrap;
class VoReplaceStringW;

// Escape kinds as the framework numbers them.
enum : uint16_t {
    SYB_ESC_TIME = 0,
    SYB_ESC_DATE = 1,
    SYB_ESC_TIMESTAMP = 2,
    SYB_ESC_FUNCTION = 3,
    SYB_ESC_OUTER_JOIN = 4,
    SYB_ESC_LIKE = 5,
    SYB_ESC_CALL = 6,
    SYB_ESC_CALL_RETURN = 7,
    SYB_ESC_INTERVAL_FIRST = 8,
    SYB_ESC_INTERVAL_LAST = 20,
    SYB_ESC_BINARY = 21,
    SYB_ESC_LONG = 22,
};

// Messages of the escape translation (error index 51, syntax error).
constexpr uint16_t SYB_ERR_ESCAPE = 51;
constexpr uint16_t SYB_MSG_ESCAPE_UNSUPPORTED = 6022;
constexpr uint16_t SYB_MSG_ESCAPE_MISSING_ARGUMENT = 6040;
constexpr uint16_t SYB_MSG_ESCAPE_SURPLUS_ARGUMENT = 6041;
constexpr uint16_t SYB_MSG_ESCAPE_UNKNOWN_TOKEN = 6045;
constexpr uint16_t SYB_MSG_ESCAPE_BAD_DATE = 6029;
constexpr uint16_t SYB_MSG_ESCAPE_BAD_TIME = 6030;
constexpr uint16_t SYB_MSG_ESCAPE_BAD_TIMESTAMP = 6031;

// Rewrites one clause whose content (contentLength units) starts the
// editor's unread rest; the whole content is consumed. serverVersion is the
// server's version number (1250 for 12.5); connection, when given, rewrites
// outer joins for servers before 12.0. VO_FAIL after posting.
VoStatus sybTranslateEscape(VoReplaceStringW* editor, uint32_t contentLength, uint16_t kind, uint16_t functionId,
                            uint32_t serverVersion, BaseConnection* connection);

// Whether a clause of this kind is written by its ends (see BaseEscapeWrap),
// and how: a renamed scalar function, a function whose arguments are
// checked (a date part) or written in the server's order from their
// translated text (CONCAT, MOD, LEFT, TIMESTAMPADD, TIMESTAMPDIFF, CONVERT,
// SECONDS_SINCE_MIDNIGHT, JULIAN_DAY), a procedure call, an outer join the
// server reads as it stands. content (available units, to the end of the
// text) starts at the clause's content.
bool sybEscapeWrap(uint16_t kind, uint16_t functionId, const char16_t* content, uint32_t available,
                   uint32_t serverVersion, BaseEscapeWrap* wrap);
