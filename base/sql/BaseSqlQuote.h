// The one writer of names and values that the driver puts into SQL text of
// its own making: identifiers delimited in the form the server takes, string
// literals with their quotes doubled, a table name read back from an
// application's text and written again part by part, and a named
// parameter's name in its marker's place.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>
#include <string>

class BaseConnection;

// HY000 text of a name that no delimited identifier can hold.
constexpr uint16_t BASE_MSG_NAME_NOT_DELIMITABLE = 6240;

// HY000 text of a named parameter's name that is no variable's name.
constexpr uint16_t BASE_MSG_PARAMETER_NAME_NOT_VARIABLE = 7330;

// Why a name cannot be written as a delimited identifier.
enum BaseNameFault : uint8_t {
    BASE_NAME_OK = 0,
    BASE_NAME_EMPTY,
    // A unit below 0x20 (a NUL, a line end...): no delimiter of the server
    // takes one.
    BASE_NAME_CONTROL,
    // A closing bracket, and the session does not take quoted identifiers:
    // a bracketed identifier ends at its first "]".
    BASE_NAME_CLOSING_BRACKET,
};

// What stands in the way of delimiting name (n units); BASE_NAME_OK when
// baseAppendIdentifier writes it. quotedIdentifiers: the session runs with
// quoted_identifier on, so "..." is an identifier (not a string).
BaseNameFault baseIdentifierFault(const char16_t* name, std::size_t n, bool quotedIdentifiers);

// Appends name (n units) as one delimited identifier: [name], whatever the
// name holds (blanks, quotes, semicolons, comment marks); a name that holds
// "]" as "name" with its double quotes doubled while the session takes
// quoted identifiers. A name it cannot write is refused: HY000 (message
// 6240 with the name) is posted, out is left as it was, and VO_FAIL is
// returned. VO_FAIL also when out cannot grow (posted by the allocator).
VoStatus baseAppendIdentifier(VoStringW& out, const char16_t* name, std::size_t n, bool quotedIdentifiers);
VoStatus baseAppendIdentifier(VoStringW& out, const char16_t* name, bool quotedIdentifiers);

// Appends a named parameter's name (n bytes, narrowed) where its marker
// stood in the statement's text: the server reads it there as a local
// variable, so it must be one, "@" then one or more letters, digits, "_",
// "$", "#" or "@"; no delimiter makes other text a variable. Such a name is
// written as it is. Any other (a blank, a quote, a semicolon, a control
// character, a character past ASCII, no "@") is refused: HY000 (message
// 7330 with the name) is posted, out is left as it was, and VO_FAIL is
// returned. VO_FAIL also when out cannot grow.
VoStatus baseAppendParameterName(VoStringW& out, const char* name, std::size_t n);

// Whether the connection's session takes quoted identifiers: its
// SQL_IDENTIFIER_QUOTE_CHAR is the double quote.
bool baseSessionQuotesIdentifiers(BaseConnection* connection);

// Appends text (n units) as a string literal: in single quotes, each single
// quote inside doubled, every other unit as it is. Fails only when out
// cannot grow.
VoStatus baseAppendLiteral(VoStringW& out, const char16_t* text, std::size_t n);
// The same written through an editor of the statement text.
VoStatus baseAppendLiteral(VoReplaceStringW& editor, const char16_t* text, std::size_t n);
// The same for text already in the server's code page (in which the byte
// 0x27 is the single quote and never part of another character).
VoStatus baseAppendLiteral(std::string& out, const char* text, std::size_t n);
// The same written into a buffer the caller sized: baseLiteralSize answers
// the bytes the literal of text (n bytes) takes, baseWriteLiteral writes it
// at out and answers the end of what it wrote. For long values, which are
// written once in their final place.
std::size_t baseLiteralSize(const char* text, std::size_t n);
char* baseWriteLiteral(char* out, const char* text, std::size_t n);

// Reads the object name that starts at t[*at] (of n units) as SQL text
// writes one: up to three parts separated by ".", each a regular identifier
// (a letter, "_", "#" or a character past ASCII, then also digits, "$" and
// "@"),
// a bracketed identifier or a double-quoted one ("" for a quote inside); a
// middle part may be empty (db..table). The name is appended to out part
// by part: a regular part as it is, a delimited one through
// baseAppendIdentifier. *at then stands after the name.
// - No name at t[*at] (or one cut short: an unclosed delimiter, a "." at
//   the end): VO_OK with *at and out unchanged.
// - A delimited part that cannot be written again: VO_FAIL, posted.
VoStatus baseAppendWrittenName(VoStringW& out, const char16_t* t, std::size_t n, std::size_t* at,
                               bool quotedIdentifiers);
