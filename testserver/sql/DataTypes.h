// The server's datatypes: declared types of table columns, the wire
// datatype each is sent as (by the capabilities the client was granted),
// and the encoding of stored values into row data.
#pragma once

#include "testserver/protocol/Bytes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ts {

// Wire datatype codes.
enum : uint8_t {
    T_IMAGE = 0x22, T_TEXT = 0x23, T_VARBINARY = 0x25, T_INTN = 0x26, T_VARCHAR = 0x27,
    T_BINARY = 0x2D, T_CHAR = 0x2F, T_INT1 = 0x30, T_DATE = 0x31, T_BIT = 0x32,
    T_TIME = 0x33, T_INT2 = 0x34, T_INT4 = 0x38, T_DATETIME4 = 0x3A, T_FLT4 = 0x3B,
    T_MONEY = 0x3C, T_DATETIME = 0x3D, T_FLT8 = 0x3E, T_UINT2 = 0x41, T_UINT4 = 0x42,
    T_UINT8 = 0x43, T_UINTN = 0x44, T_DECN = 0x6A, T_NUMN = 0x6C, T_FLTN = 0x6D,
    T_MONEYN = 0x6E, T_DATETIMN = 0x6F, T_MONEY4 = 0x7A, T_DATEN = 0x7B, T_TIMEN = 0x93,
    T_UNITEXT = 0xAE, T_LONGCHAR = 0xAF, T_BIGDATETIMEN = 0xBB, T_BIGTIMEN = 0xBC, T_INT8 = 0xBF,
    T_LONGBINARY = 0xE1,
};

// Column status bits of a row format.
enum : uint32_t { COL_KEY = 0x02, COL_NULLABLE = 0x20, COL_IDENTITY = 0x40 };

// How the length of a value (and of the format's length information) is
// written for a wire datatype.
enum class LengthClass { Fixed, OneByte, FourByte, TextPointer, Decimal, Refused };
LengthClass lengthClassOf(uint8_t type);
// Size of a fixed-length value; 0 for the other types.
int fixedSizeOf(uint8_t type);
// Storage length of an exact numeric of precision p.
int numericLength(int precision);

// The families of declared types.
enum class Family {
    Int, UInt, Float, Bit, Char, VarChar, Binary, VarBinary, Timestamp, Numeric, Decimal,
    Money, SmallMoney, DateTime, SmallDateTime, Date, Time, Text, Image, UniText, UniChar,
    UniVarChar,
};

// A column's type as declared in CREATE TABLE, with its flags.
struct DeclaredType {
    std::string name;      // canonical server type name ("int", "varchar"...)
    Family family = Family::Int;
    uint32_t length = 0;   // bytes (characters for unichar and univarchar)
    int precision = 0;
    int scale = 0;
    bool nullable = true;
    bool identity = false;
    // key: the row format's key bit (the columns of the primary key, else of
    // the first unique constraint); primaryKey: part of the primary key.
    bool key = false;
    bool primaryKey = false;
    // A user type (sp_addtype) over this base type: its name and number
    // (usertype 100 and up); empty and 0 for the server's own types.
    std::string userType;
    int userTypeId = 0;
};

// The user types of the database, as the catalogue keeps them: the base
// type as written, whether a column of it takes NULL unless declared
// otherwise, and its number. The catalogue sets the lookup once.
struct UserTypeInfo {
    std::string base;
    bool allowNulls = false;
    int usertype = 0;
};
using UserTypeLookup = bool (*)(const std::string& name, UserTypeInfo& out);
void setUserTypeLookup(UserTypeLookup lookup);

// Parses "varchar(30)", "numeric(10,2)", "unsigned int", "double precision"...
// and the names of user types (their base type, nullable as the type says).
// Answers false with a reason for an unknown type or bad size.
bool parseDeclaredType(std::string_view text, DeclaredType& out, std::string& why);
// The same for the type of a convert() or cast(): a character or binary
// type without a length there is 30 long.
bool parseConversionType(std::string_view text, DeclaredType& out, std::string& why);
// The names of the declared types the server has, in the type table's order.
std::vector<std::string> declaredTypeNames();
// SQLite column type giving the right affinity for stored values.
const char* storageTypeOf(const DeclaredType& t);

// Datatype capabilities the server granted at login.
struct TypeCaps {
    bool bigint = true, uints = true, date = true, time = true;
    bool unichar = true, unitext = true, wide = true, longIdent = true;
    // bigdatetime and bigtime as themselves (BIGDATETIMEN, BIGTIMEN: 8-byte
    // microsecond counts), else as datetime and time.
    bool bigDateTime = true, bigTime = true;
};

// One column of a row format as it goes on the wire.
struct WireColumn {
    std::string name, label, catalog, schema, table;
    uint32_t status = 0;
    uint32_t userType = 0;
    uint8_t type = T_INT4;
    uint32_t length = 4;
    int precision = 0;
    int scale = 0;
    Family family = Family::Int;
    uint32_t declaredLength = 0;  // characters of fixed char and unichar columns
};

// A stored value read from SQLite.
struct Cell {
    enum Kind { Null, Int, Real, Text, Blob } kind = Null;
    int64_t i = 0;
    double d = 0;
    std::string s;  // text (UTF-8) or blob bytes
};

WireColumn wireColumnFor(const DeclaredType& t, const TypeCaps& caps);
// Format of a computed column, chosen from all of its values.
WireColumn wireColumnForValues(const std::vector<const Cell*>& values, const TypeCaps& caps);

// The declared type a wire format describes (parameters, select into).
DeclaredType declaredTypeOfWire(const WireColumn& c);
DeclaredType declaredTypeOfFormat(uint8_t type, uint32_t length, int precision, int scale, uint32_t userType);
// A decimal text as a cell kept exactly: an integer, a float when its
// digits survive one, else the canonical decimal text.
Cell exactNumberCell(std::string_view text);

// An exact number held in a numeric, decimal or money type: unchanged,
// rounded to the scale, or too large for the precision.
enum class FitResult { Same, Rounded, Overflow };
FitResult fitExactNumber(const Cell& v, const DeclaredType& t, Cell& out);
// Whether a number has a non-zero digit beyond the scale, as an implicit
// conversion to an exact type of that scale finds it (text: its decimal
// text); and that text without the digits beyond the scale (toward zero).
bool losesScaleDigits(const Cell& v, int scale, std::string& text);
std::string truncatedDecimal(std::string_view text, int scale);
// The storage engine's error text for an overflow ("implicit" or
// "explicit" conversion); the statement's error mapping reads it back.
inline constexpr const char* kOverflowErrorPrefix = "tds-overflow|";
std::string overflowErrorText(const std::string& kind, const Cell& v, const DeclaredType& t);
// Errors the storage engine's functions raise for the statement's error
// mapping: a lost fraction digit on an implicit conversion ("tds-scale|"
// value), a division by zero, and a text that is no number of the type an
// explicit conversion asks for ("tds-convert|" value "|" type name).
inline constexpr const char* kScaleErrorPrefix = "tds-scale|";
inline constexpr const char* kDivideErrorText = "tds-divide-by-zero";
inline constexpr const char* kConvertErrorPrefix = "tds-convert|";
// A server message raised inside the storage engine: the prefix, the
// message number, then its arguments, separated by '|'.
inline constexpr const char* kMessageErrorPrefix = "tds-msg|";
std::string overflowTypeName(const DeclaredType& t);
std::string overflowSourceName(const Cell& v);
std::string overflowValueText(const Cell& v);
bool isExactFamily(Family f);
// Dates and times: datetime, smalldatetime, date, time (SqlText.cpp).
bool isDateFamily(Family f);
// The storage-engine call holding a value expression to an exact type.
std::string numFitCall(const std::string& value, const DeclaredType& t, const char* kind);
// The storage-engine call holding a value to a column's declared type as
// the server stores it (StoredValues.cpp); empty when the type needs none.
// sourceType, when known, names the type the value came as (a datetime
// parameter, a variable) in the server's messages; else they name VARCHAR.
std::string storeCall(const std::string& value, const DeclaredType& t, const std::string& sourceType = {});
// The one of them a column of type t applies to a value written to it
// (StoredWrites.cpp); empty when the type keeps values as they come.
std::string storedValueCall(const std::string& value, const DeclaredType& t, const std::string& sourceType = {});
// Registers tds_numfit on every storage connection opened afterwards.
void registerExactFitFunction();

// Widens a format chosen from the first rows of a result for the rows that
// follow unseen: short texts to 255 bytes, integers to 8 bytes.
void widenForLaterRows(WireColumn& c, const TypeCaps& caps);

struct EncodeOptions {
    uint32_t textSize = 32768;  // cut for text, image and unitext values
    bool latin1 = false;        // character data goes out as ISO 8859-1
};
// Appends one value of a row in the column's wire form.
void encodeValue(const WireColumn& col, const Cell& v, ByteWriter& w, const EncodeOptions& opt);

// Calendar helpers: days since 1900-01-01 and 1/300-second ticks.
bool parseDateTimeText(std::string_view s, int32_t& days, int32_t& ticks);
// The session's options that change how values are read and computed, in
// force on the thread that runs its statements (set from the session for
// each request and by "set"): the order in which a date text gives its
// numeric parts ("set dateformat"; a text that starts with a four-digit
// year is read year first whatever the order), the first day of the week
// ("set datefirst", 1 Monday to 7 Sunday), and what an arithmetic error
// does ("set arithabort", "set arithignore", "set string_rtruncation").
enum class DateOrder : uint8_t { MDY, DMY, YMD, YDM, MYD, DYM };
struct ValueOptions {
    DateOrder dateOrder = DateOrder::MDY;
    int firstDay = 7;
    // arithabort arith_overflow: an overflow or a division by zero ends
    // the batch and rolls the transaction back; off, it ends the statement.
    bool overflowAborts = true;
    // arithignore arith_overflow (with arithabort arith_overflow off): a
    // division by zero gives NULL, without a message.
    bool overflowIgnored = false;
    // arithabort numeric_truncation: an exact number that loses fraction
    // digits on its way into a column or variable fails the statement
    // (241); off, the digits are cut.
    bool truncationFails = true;
    // string_rtruncation: character data longer than its column fails the
    // insert or update (9502); off, it is cut.
    bool stringTruncationFails = false;
    // The session's character set has one byte a character (iso_1): the
    // storage holds its text as UTF-8, but lengths, cuts and character
    // codes count the session's bytes.
    bool singleByteChars = false;
    bool operator==(const ValueOptions&) const = default;
};
void setValueOptions(const ValueOptions& o);
const ValueOptions& valueOptions();
std::string formatDateTime(int32_t days, int32_t ticks);
// The same text written into out (room for kDateTimeTextMax bytes, with
// the terminating NUL); answers its length.
constexpr std::size_t kDateTimeTextMax = 64;
std::size_t formatDateTimeTo(char* out, int32_t days, int32_t ticks);
// A text held in a date or time type: its stored form, or why it cannot be
// (no date: a syntax error; outside the type's range: an overflow).
enum class DateFit { Fits, Syntax, Overflow };
// The stored form of a bigdatetime ("YYYY-MM-DD HH:MM:SS.ffffff", from
// 0001-01-01) or a bigtime ("HH:MM:SS.ffffff"); false for a text that is
// none.
bool microsecondText(std::string_view s, bool timeOnly, std::string& out);
// A text's microseconds since 0000-01-01 00:00:00 (a bigdatetime) or since
// midnight (timeOnly: a bigtime); false for a text that is none.
bool microsecondCount(std::string_view s, bool timeOnly, uint64_t& out);
// The stored text of such a count; false past the type's range (years 1 to
// 9999, or a day).
bool microsecondCountText(uint64_t micros, bool timeOnly, std::string& out);
// Days from 0000-01-01 to 1900-01-01.
inline constexpr int64_t kDaysTo1900 = 693961;
DateFit fitDateTime(const DeclaredType& t, std::string_view text, std::string& out);

// Character set conversions between stored UTF-8 and the wire forms.
std::string utf8ToLatin1(std::string_view s);
std::string latin1ToUtf8(std::string_view s);
std::string utf8ToUtf16le(std::string_view s);
// Byte length of the longest prefix of a UTF-8 text that holds whole
// characters only: in at most n bytes, and in at most `units` UTF-16 code
// units (unichar and univarchar lengths count those).
std::size_t utf8Cut(std::string_view s, std::size_t n);
// The bytes of s's first n characters (all of s when it has fewer).
std::size_t utf8CutChars(std::string_view s, std::size_t n);
std::size_t utf8CutUnits(std::string_view s, std::size_t units);

} // namespace ts
