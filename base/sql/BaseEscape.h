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
// BASE_ESC_FORM_CLOSE: the search for the next clause met the closing
// delimiter of a clause the translator keeps open (see BaseEscapeWrap).
enum : uint32_t {
    BASE_ESC_FORM_NONE = 0,
    BASE_ESC_FORM_VENDOR = 1,
    BASE_ESC_FORM_BRACE = 2,
    BASE_ESC_FORM_TOO_DEEP = 3,
    BASE_ESC_FORM_CLOSE = 4,
    // A "(", "," or ")" of the list of the clause kept open.
    BASE_ESC_FORM_PUNCT = 5,
};
// Clauses nested deeper than this are refused: no server parses
// expressions nested this deep, and each level costs a pass over the text
// inside it.
constexpr uint32_t BASE_ESC_MAX_DEPTH = 1024;

class BaseEscapeArguments;

// How a clause written by its ends reads its content (BaseEscapeWrap::list).
// BASE_WRAP_AS_WRITTEN: the content as it stands.
// BASE_WRAP_CALL: a procedure call: the content's first "(" outside quotes,
// comments and nested clauses ends the name; the blanks before it, the "("
// and the blanks after it become afterKeep. A call without one is written
// as it stands.
// BASE_WRAP_ARGUMENTS: an argument list "( a, b, ... )": the "(" and the
// blanks after it go; each argument, its blanks trimmed, is written as it is
// translated and handed to the wrap's argument hook when it ends (the comma
// after it goes); the list's ")" and whatever follows it in the clause go.
// BASE_WRAP_CHECKED: an argument list written as it stands but for its "(";
// only the number of its arguments is checked.
// For both lists: a content that does not start with "(" or a list without
// its ")" is 51/6040; fewer non-empty arguments than `arguments` 51/6040,
// more 51/6041.
enum : uint8_t {
    BASE_WRAP_AS_WRITTEN = 0,
    BASE_WRAP_CALL = 1,
    BASE_WRAP_ARGUMENTS = 2,
    BASE_WRAP_CHECKED = 3,
};

// A clause the driver writes by editing only its two ends, its content
// staying where it is: the translator writes the clause's blank and the
// lead, keeps keepUnits of the content, writes afterKeep, drops dropUnits,
// and reads on through the content (translating the clauses in it) to the
// clause's closing delimiter; there it drops the blanks before it, the
// delimiter and, with dropClosingParen, a ")" that ends the content's
// output. Each level of a nest of such clauses thus costs the length of its
// ends, not of its content. The list forms above write the separators of a
// clause's arguments as each argument ends, from the argument's translated
// text, so that a clause that reorders or checks its arguments costs its
// own length too.
struct BaseEscapeWrap {
    const char16_t* lead = nullptr;
    uint32_t keepUnits = 0;
    const char16_t* afterKeep = nullptr;
    uint32_t dropUnits = 0;
    bool dropClosingParen = false;
    uint8_t list = BASE_WRAP_AS_WRITTEN;
    // The number of arguments the list must have (BASE_WRAP_ARGUMENTS at
    // most BASE_ESC_MAX_ARGUMENTS).
    uint8_t arguments = 0;
    // BASE_WRAP_ARGUMENTS: called as each of the first `arguments` arguments
    // ends, and once more when the list has ended with the right number of
    // them (BaseEscapeArguments::done). VO_FAIL after posting.
    VoStatus (*argument)(BaseEscapeArguments& arguments) = nullptr;
};

constexpr uint32_t BASE_ESC_MAX_ARGUMENTS = 4;

// The arguments of a clause read as a list (BASE_WRAP_ARGUMENTS), as the
// argument hook sees them: the translated text of each argument that has
// ended, and the writes that place the driver's text around them. The
// output ends with the argument that just ended; what the hook writes
// follows it.
class BaseEscapeArguments {
public:
    virtual ~BaseEscapeArguments() = default;
    virtual uint16_t kind() const = 0;
    virtual uint16_t functionId() const = 0;
    // The argument that just ended, from 0; the number of arguments when
    // done.
    virtual uint32_t index() const = 0;
    // The argument was ended by the list's ")".
    virtual bool last() const = 0;
    // The list has ended and holds the number of arguments it must.
    virtual bool done() const = 0;
    // The translated text of argument k (k at most index()), valid until
    // the next write.
    virtual const char16_t* text(uint32_t k) const = 0;
    virtual uint32_t length(uint32_t k) const = 0;
    // A word the hook keeps for the clause (0 at its start).
    virtual uint32_t& note() = 0;
    // Writes text after the output.
    virtual VoStatus write(const char16_t* text) = 0;
    // Writes a copy of argument k's translated text (k at most index()).
    // Copies inside copies grow the text by a power of the depth: past
    // eight times the statement's length and a million units it is 51/6058.
    virtual VoStatus writeArgument(uint32_t k) = 0;
    // The argument that just ended leaves the output (before any write).
    virtual void dropArgument() = 0;
    // Places text (of static storage) before argument k's text when the
    // translation ends, without moving what lies between.
    virtual VoStatus insertBefore(uint32_t k, const char16_t* text) = 0;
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
constexpr uint32_t BASE_MSG_ESC_TOO_LONG = 6058;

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
