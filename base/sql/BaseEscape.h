// ODBC escape clauses: the kinds and scalar-function ids handed to the
// driver's escape hook, the scalar-function table and its lookup, and the
// helpers a driver's hook uses to rewrite a clause (argument copying, the
// outer-join rewrite on the connection).
#pragma once

#include "vo/VoObject.h"

#include <cstdint>

class VoReplaceStringW;
class VoScannerW;
class VoTokenW;

// Escape kinds given to BaseConnection::convertEscapeW.
enum : uint16_t {
    BASE_ESC_TIME = 0,
    BASE_ESC_DATE = 1,
    BASE_ESC_TIMESTAMP = 2,
    BASE_ESC_FUNCTION = 3,
    BASE_ESC_OUTER_JOIN = 4,
    BASE_ESC_LIKE_ESCAPE = 5,
    BASE_ESC_CALL = 6,
    // ? = CALL whose return value the driver handles itself.
    BASE_ESC_CALL_RETURN = 7,
    BASE_ESC_INTERVAL_YEAR = 8,
    BASE_ESC_INTERVAL_MONTH = 9,
    BASE_ESC_INTERVAL_DAY = 10,
    BASE_ESC_INTERVAL_HOUR = 11,
    BASE_ESC_INTERVAL_MINUTE = 12,
    BASE_ESC_INTERVAL_SECOND = 13,
    BASE_ESC_INTERVAL_YEAR_TO_MONTH = 14,
    BASE_ESC_INTERVAL_DAY_TO_HOUR = 15,
    BASE_ESC_INTERVAL_DAY_TO_MINUTE = 16,
    BASE_ESC_INTERVAL_DAY_TO_SECOND = 17,
    BASE_ESC_INTERVAL_HOUR_TO_MINUTE = 18,
    BASE_ESC_INTERVAL_HOUR_TO_SECOND = 19,
    BASE_ESC_INTERVAL_MINUTE_TO_SECOND = 20,
    BASE_ESC_BINARY = 21,
    BASE_ESC_BIT = 22,
};

// Clause forms of BaseConnection::findEscapeClause.
// BASE_ESC_FORM_TOO_DEEP: the end was not looked for past the deepest
// nesting the translation takes (BASE_ESC_MAX_DEPTH clauses inside one).
// BASE_ESC_FORM_CLOSE: the search for the next clause met the closing brace
// of a clause the translator keeps open (see BaseEscapeWrap).
enum : uint32_t {
    BASE_ESC_FORM_NONE = 0,
    BASE_ESC_FORM_VENDOR = 1,
    BASE_ESC_FORM_BRACE = 2,
    BASE_ESC_FORM_TOO_DEEP = 3,
    BASE_ESC_FORM_CLOSE = 4,
};
// Clauses nested deeper than this are refused: no server parses
// expressions nested this deep, and each level costs a pass over the text
// inside it.
constexpr uint32_t BASE_ESC_MAX_DEPTH = 1024;

// A clause the driver writes by editing only its two ends, its content
// staying where it is: the translator writes the clause's blank and the
// lead, keeps keepUnits of the content, writes afterKeep, drops dropUnits,
// and reads on through the content (translating the clauses in it) to the
// clause's closing brace; there it drops the blanks before the brace, the
// brace and, with dropClosingParen, a ")" that ends the content's output.
// Each level of a nest of such clauses thus costs the length of its ends,
// not of its content.
struct BaseEscapeWrap {
    const char16_t* lead = nullptr;
    uint32_t keepUnits = 0;
    const char16_t* afterKeep = nullptr;
    uint32_t dropUnits = 0;
    bool dropClosingParen = false;
};

// Scalar-function ids (0: a name not in the table). Two are worth naming:
// LOCATE with three arguments and with two.
constexpr uint16_t BASE_FN_UNKNOWN = 0;
constexpr uint16_t BASE_FN_LOCATE = 10;
constexpr uint16_t BASE_FN_LOCATE2 = 67;

// Messages of escape-clause failures (posted with error index 51).
constexpr uint32_t BASE_MSG_ESC_SYNTAX = 6005;
constexpr uint32_t BASE_MSG_ESC_UNCLOSED = 6021;
constexpr uint32_t BASE_MSG_ESC_FULL_JOIN = 6022;
constexpr uint32_t BASE_MSG_ESC_VENDOR = 6028;
constexpr uint32_t BASE_MSG_ESC_DATE = 6029;
constexpr uint32_t BASE_MSG_ESC_TIME = 6030;
constexpr uint32_t BASE_MSG_ESC_TIMESTAMP = 6031;
constexpr uint32_t BASE_MSG_ESC_NO_ARGUMENT = 6040;
constexpr uint32_t BASE_MSG_ESC_EXTRA_ARGUMENTS = 6041;
constexpr uint32_t BASE_MSG_ESC_NO_JOIN = 6046;
constexpr uint32_t BASE_MSG_ESC_NO_ON = 6047;
constexpr uint32_t BASE_MSG_ESC_NO_FUNCTION = 6049;
constexpr uint32_t BASE_MSG_ESC_TOO_DEEP = 6057;

// One row of the scalar-function table: sorted by name in upper case.
struct BaseScalarFunction {
    uint32_t id;
    const char16_t* name;
    uint32_t length;
};
// The table (75 rows).
const BaseScalarFunction* baseScalarFunctions(uint32_t* count);
// The name of an id, or null.
const char16_t* baseScalarFunctionName(uint32_t id);

// Reads the next token as a function name and looks it up; *functionId
// becomes its id, or is left alone for a name not in the table. Error 51
// with 6049 when the content ends first.
VoStatus lookupScalarFunction(VoScannerW& scanner, VoTokenW& token, uint32_t* functionId);
bool tokenIsChar(const VoTokenW& token, char16_t unit);
// Whether the token is a word (plain or #-prefixed).
bool isWordToken(const VoTokenW& token);
// Whether the token is the given word, ignoring case.
bool tokenIsWord(const VoTokenW& token, const char16_t* word);
// Whether the scanner's whole text contains the text, ignoring case.
bool clauseContains(const VoScannerW& scanner, const char16_t* text);

// Flags of copyScalarFunctionArgument.
enum : uint8_t {
    BASE_ARG_OPEN = 1,          // write "(" first
    BASE_ARG_WRAP = 2,          // then "(", and ")" after the argument
    BASE_ARG_CLOSE = 4,         // write ")" after the argument
    BASE_ARG_LAST = 8,          // the rest of the call must be used up
    BASE_ARG_COMMA = 16,        // then write ","
    BASE_ARG_SKIP = 32,         // write no argument
    BASE_ARG_PEEK = 64,         // copy the argument but leave it in the input
};
// For a driver's hook of kind 3: the editor's unread rest starts at the
// argument list "(...)" (*remaining units of it); writes argument number
// argument (from 1) as the flags say. 0, or 1 after posting 51/6040 or
// 51/6041.
VoStatus copyScalarFunctionArgument(VoReplaceStringW* editor, uint32_t* remaining, uint32_t argument,
                                    uint8_t flags);
