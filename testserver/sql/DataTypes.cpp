// Declared types, their wire forms and the encoding of row values.
#include "testserver/sql/DataTypes.h"

#include <atomic>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ts {

// Carries column types and values between three forms: declared type text, stored cells and the
// bytes sent to the client. parseDeclaredType turns a type's text into a DeclaredType by way of
// the kTypes table, wireColumnFor chooses a wire type the client's capabilities allow, and
// encodeValue then writes each cell as that column describes. Dates are kept as text and pass
// through one parser and one formatter, counting days from 1900-01-01 and 1/300-second ticks. The
// date order used for parsing belongs to the thread, and so does the cache of parsed parameter
// formats. A user type lookup has to be installed before names outside the table can resolve.
LengthClass lengthClassOf(uint8_t t)
{
    switch (t) {
    case T_IMAGE: case T_TEXT: case T_UNITEXT: return LengthClass::TextPointer;
    case T_LONGCHAR: case T_LONGBINARY: return LengthClass::FourByte;
    case T_DECN: case T_NUMN: return LengthClass::Decimal;
    case T_VARBINARY: case T_INTN: case T_VARCHAR: case 0x2B: case T_BINARY: case T_CHAR:
    case T_UINTN: case 0x67: case 0x68: case T_FLTN: case T_MONEYN: case T_DATETIMN:
    case T_DATEN: case T_TIMEN: case T_BIGDATETIMEN: case T_BIGTIMEN:
        return LengthClass::OneByte;
    default: break;
    }
    return fixedSizeOf(t) ? LengthClass::Fixed : LengthClass::Refused;
}

// Zero means the type has no fixed size, which lengthClassOf turns into Refused.
int fixedSizeOf(uint8_t t)
{
    switch (t) {
    case T_INT1: case T_BIT: case 0x40: case 0xB0: return 1;
    case T_INT2: case T_UINT2: case 0xB7: return 2;
    case T_DATE: case T_TIME: case T_INT4: case T_DATETIME4: case T_FLT4: case T_UINT4:
    case T_MONEY4:
        return 4;
    case 0x39: case T_MONEY: case T_DATETIME: case T_FLT8: case T_UINT8: case 0xBE: case T_INT8:
        return 8;
    default: return 0;
    }
}

// Gives the full wire length including the sign. For p = 18, 18 * log256(10) is about 7.47, so 8
// bytes and the sign make 9; p = 38 gives 17.
int numericLength(int p)
{
    if (p <= 1) return 2;
    // One sign byte and the bytes that hold p decimal digits.
    return 1 + static_cast<int>(std::ceil(p * std::log(10.0) / std::log(256.0) - 1e-9));
}

namespace {

// The server's declared types: name, family, size (integers, floats) or
// default length, user type when NOT NULL and when nullable.
struct TypeRow {
    const char* name;
    Family family;
    uint32_t size;
    uint32_t userType;
    uint32_t userTypeNull;
};

// The names are lower case with single blanks, as lowerSquash produces them. A DeclaredType keeps
// one of these names, and rowOf uses it later to find the user type numbers, so renaming a row
// also affects wireColumnFor.
const TypeRow kTypes[] = {
    {"tinyint", Family::UInt, 1, 5, 13},
    {"smallint", Family::Int, 2, 6, 13},
    {"int", Family::Int, 4, 7, 13},
    {"integer", Family::Int, 4, 7, 13},
    {"bigint", Family::Int, 8, 43, 13},
    {"unsigned smallint", Family::UInt, 2, 44, 68},
    {"unsigned int", Family::UInt, 4, 45, 68},
    {"unsigned integer", Family::UInt, 4, 45, 68},
    {"unsigned bigint", Family::UInt, 8, 46, 68},
    {"real", Family::Float, 4, 23, 14},
    {"float", Family::Float, 8, 8, 14},
    {"double precision", Family::Float, 8, 8, 14},
    {"bit", Family::Bit, 1, 16, 16},
    {"char", Family::Char, 1, 1, 1},
    {"nchar", Family::Char, 1, 24, 24},
    {"varchar", Family::VarChar, 1, 2, 2},
    {"nvarchar", Family::VarChar, 1, 25, 25},
    {"sysname", Family::VarChar, 30, 18, 18},
    {"longsysname", Family::VarChar, 255, 2, 2},
    {"binary", Family::Binary, 1, 3, 3},
    {"varbinary", Family::VarBinary, 1, 4, 4},
    {"timestamp", Family::Timestamp, 8, 80, 80},
    {"numeric", Family::Numeric, 0, 10, 28},
    {"decimal", Family::Decimal, 0, 26, 27},
    {"dec", Family::Decimal, 0, 26, 27},
    {"money", Family::Money, 8, 11, 17},
    {"smallmoney", Family::SmallMoney, 4, 21, 17},
    {"datetime", Family::DateTime, 8, 12, 15},
    {"smalldatetime", Family::SmallDateTime, 4, 22, 15},
    {"date", Family::Date, 4, 37, 39},
    // Microsecond types: sent as datetime and time, the forms the client's
    // capabilities take.
    {"bigdatetime", Family::DateTime, 8, 189, 189},
    {"bigtime", Family::Time, 4, 190, 190},
    {"time", Family::Time, 4, 38, 40},
    {"text", Family::Text, 0, 19, 19},
    {"image", Family::Image, 0, 20, 20},
    {"unitext", Family::UniText, 0, 36, 36},
    {"unichar", Family::UniChar, 1, 34, 34},
    {"univarchar", Family::UniVarChar, 1, 35, 35},
};

// The comparison is exact, so the caller must pass the name through lowerSquash first. The result
// points into the static table and is null for an unknown name.
const TypeRow* findType(const std::string& name)
{
    for (const TypeRow& r : kTypes)
        if (name == r.name) return &r;
    return nullptr;
}

// A run of white space becomes one blank, written only when another character follows, so leading
// and trailing blanks vanish: "  Unsigned   INT " gives "unsigned int".
std::string lowerSquash(std::string_view s)
{
    std::string out;
    bool space = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Reads at most two sizes; a third makes it fail. An empty list succeeds with count 0, which the
// caller treats like a type without a size.
bool parseSizes(std::string_view args, int& a, int& b, int& count)
{
    count = 0;
    a = b = 0;
    // strtol needs a terminating NUL, which a string_view does not promise.
    std::string s(args);
    char* p = s.data();
    while (*p) {
        while (*p == ' ') p++;
        if (!*p) break;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        // The bounds keep the narrowing to int exact and shut out negative sizes, so callers need
        // not test for a negative scale.
        if (end == p || v < 0 || v > 2147483647L) return false;
        (count == 0 ? a : b) = static_cast<int>(v);
        count++;
        p = end;
        while (*p == ' ') p++;
        if (*p == ',') p++;
        else if (*p) return false;
        if (count > 2) return false;
    }
    return true;
}

const TypeRow* rowOf(const DeclaredType& t) { return findType(t.name); }

} // namespace

namespace {
// Null until setUserTypeLookup is called, and then names outside kTypes are unknown types. The
// release store pairs with the acquire load in parseDeclaredType.
std::atomic<UserTypeLookup> g_userTypes{nullptr};
} // namespace

void setUserTypeLookup(UserTypeLookup lookup) { g_userTypes.store(lookup, std::memory_order_release); }

// On success the name, family, length, precision, scale and user type fields are set. For a
// built-in type nullable, identity and key stay as the caller left them. On failure out may be
// partly filled, and why holds the reason.
bool parseDeclaredType(std::string_view text, DeclaredType& out, std::string& why)
{
    std::string base = lowerSquash(text);
    std::string args;
    bool hasArgs = false;
    std::size_t open = base.find('(');
    if (open != std::string::npos) {
        std::size_t close = base.rfind(')');
        if (close == std::string::npos || close < open) {
            why = "bad size";
            return false;
        }
        args = base.substr(open + 1, close - open - 1);
        base = lowerSquash(base.substr(0, open));
        hasArgs = true;
    }
    const TypeRow* r = findType(base);
    if (!r) {
        // A user type, by its name as written, without a size of its own.
        UserTypeInfo user;
        std::string name(text);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
        UserTypeLookup lookup = g_userTypes.load(std::memory_order_acquire);
        // The base must itself be a row of kTypes, so the recursive call below resolves at once
        // and a user type built on another user type is refused, not followed.
        if (!hasArgs && lookup != nullptr && lookup(name, user) && findType(lowerSquash(user.base.substr(
                                                                      0, user.base.find('(')))) != nullptr &&
            parseDeclaredType(user.base, out, why)) {
            // These come after the recursive call because it clears userType and userTypeId for
            // the built-in base.
            out.nullable = user.allowNulls;
            out.userType = name;
            out.userTypeId = user.usertype;
            return true;
        }
        why = "unknown type";
        return false;
    }
    out.userType.clear();
    out.userTypeId = 0;
    int a = 0, b = 0, n = 0;
    if (hasArgs && !parseSizes(args, a, b, n)) {
        why = "bad size";
        return false;
    }
    // Synonyms are folded to one name, so later tests on the name need only know that one.
    out.name = r->name == std::string("integer") ? "int" : r->name;
    if (out.name == "unsigned integer") out.name = "unsigned int";
    if (out.name == "dec") out.name = "decimal";
    out.family = r->family;
    out.length = r->size;
    out.precision = out.scale = 0;
    switch (r->family) {
    case Family::Char: case Family::VarChar: case Family::Binary: case Family::VarBinary:
    case Family::UniChar: case Family::UniVarChar:
        // Without a size the length stays at the table's default, 1 for char or varbinary and 30
        // for sysname.
        if (n >= 1) {
            if (a < 1 || a > 16384) {
                why = "bad length";
                return false;
            }
            out.length = static_cast<uint32_t>(a);
        }
        break;
    case Family::Numeric: case Family::Decimal:
        // A bare numeric is numeric(18,0), and numeric(10) is numeric(10,0) with a wire length of
        // 6.
        out.precision = n >= 1 ? a : 18;
        out.scale = n >= 2 ? b : 0;
        if (out.precision < 1 || out.precision > 38 || out.scale > out.precision) {
            why = "bad precision";
            return false;
        }
        out.length = static_cast<uint32_t>(numericLength(out.precision));
        break;
    case Family::Float:
        // A short float becomes real in name as well as in length, so rowOf finds the user type of
        // real: float(15) is a 4-byte real, float(16) stays 8 bytes.
        if (n >= 1 && out.name == "float" && a < 16) {
            out.name = "real";
            out.length = 4;
        }
        break;
    default:
        if (n > 0 && out.name != "float") {
            why = "bad size";
            return false;
        }
        break;
    }
    return true;
}

// Gives the column declaration for SQLite, whose affinity rules decide how a value is converted
// when stored. Date and time families fall to the default and are held as text, the form dateParts
// reads back.
const char* storageTypeOf(const DeclaredType& t)
{
    switch (t.family) {
    case Family::UInt:
        // An unsigned bigint above 2^63 - 1 is held as text of 20 digits
        // (StoredValues.cpp), which an integer affinity would turn into a
        // float.
        if (t.length == 8) return "";
        return "INT";
    case Family::Int: case Family::Bit: return "INT";  // "INTEGER" would make a key the rowid
    case Family::Float: return "REAL";
    case Family::Numeric: case Family::Decimal: case Family::Money: case Family::SmallMoney:
        // No affinity: numbers stay as given, and a value with more digits
        // than a float keeps stays exact as decimal text.
        return "";
    case Family::Binary: case Family::VarBinary: case Family::Timestamp: case Family::Image:
        return "BLOB";
    case Family::Char: case Family::VarChar: case Family::UniChar: case Family::UniVarChar:
        // Comparisons ignore trailing blanks, as the server's do.
        return "TEXT COLLATE RTRIM";
    default: return "TEXT";
    }
}

namespace {

void setLen(WireColumn& c, uint8_t type, uint32_t len)
{
    c.type = type;
    c.length = len;
}

// Fixed form when NOT NULL, the nullable one-byte-length form otherwise.
void fixedOrN(WireColumn& c, bool nullable, uint8_t fixed, uint8_t n, uint32_t size)
{
    setLen(c, nullable ? n : fixed, size);
}

// Replaces an integer type the client cannot take. The family changes too, so that the column no
// longer counts as an integer. T_NUMN carries its own length byte, so one form serves nullable and
// NOT NULL columns.
void asNumeric(WireColumn& c, int precision)
{
    c.family = Family::Numeric;
    c.precision = precision;
    c.scale = 0;
    setLen(c, T_NUMN, static_cast<uint32_t>(numericLength(precision)));
}

} // namespace

// Describes the column once; encodeValue later follows its type, length, family and status. The
// family may differ from the declared one when a substitute type is sent.
WireColumn wireColumnFor(const DeclaredType& t, const TypeCaps& caps)
{
    WireColumn c;
    const TypeRow* r = rowOf(t);
    // Nullable and NOT NULL columns of one type can differ in user type: int is 7 when NOT NULL
    // and 13 when nullable. A name absent from the table gives 0.
    c.userType = r ? (t.nullable ? r->userTypeNull : r->userType) : 0;
    c.status = (t.nullable ? uint32_t{COL_NULLABLE} : 0u) | (t.identity ? uint32_t{COL_IDENTITY} : 0u) |
               (t.key ? uint32_t{COL_KEY} : 0u);
    c.family = t.family;
    // Kept apart from the wire length, which may count bytes; declaredTypeOfWire uses it to
    // restore a unichar length.
    c.declaredLength = t.length;
    bool nl = t.nullable;
    switch (t.family) {
    case Family::Int:
        if (t.length == 1) fixedOrN(c, nl, T_INT1, T_INTN, 1);
        else if (t.length == 2) fixedOrN(c, nl, T_INT2, T_INTN, 2);
        else if (t.length == 4) fixedOrN(c, nl, T_INT4, T_INTN, 4);
        else if (caps.bigint) fixedOrN(c, nl, T_INT8, T_INTN, 8);
        else asNumeric(c, 19);
        break;
    case Family::UInt:
        if (t.length == 1) fixedOrN(c, nl, T_INT1, T_INTN, 1);
        else if (caps.uints) {
            if (t.length == 2) fixedOrN(c, nl, T_UINT2, T_UINTN, 2);
            else if (t.length == 4) fixedOrN(c, nl, T_UINT4, T_UINTN, 4);
            else fixedOrN(c, nl, T_UINT8, T_UINTN, 8);
        } else if (t.length == 2) {
            // An unsigned value goes into the next wider signed type, since 65535 does not fit two
            // signed bytes.
            c.family = Family::Int;
            fixedOrN(c, nl, T_INT4, T_INTN, 4);
        } else if (t.length == 4 && caps.bigint) {
            c.family = Family::Int;
            fixedOrN(c, nl, T_INT8, T_INTN, 8);
        } else {
            // 4294967295 has 10 digits and 18446744073709551615 has 20, hence the two precisions.
            asNumeric(c, t.length == 4 ? 10 : 20);
        }
        break;
    case Family::Float:
        if (t.length == 4) fixedOrN(c, nl, T_FLT4, T_FLTN, 4);
        else fixedOrN(c, nl, T_FLT8, T_FLTN, 8);
        break;
    // The bit type has no nullable wire form here, so the flag is cleared and putFixedInt sends a
    // null as 0.
    case Family::Bit: setLen(c, T_BIT, 1); c.status &= ~COL_NULLABLE; break;
    // A one-byte length reaches only 255, so a longer column moves to the type with a four-byte
    // length. The same limit decides in the next three cases.
    case Family::Char: setLen(c, t.length > 255 ? T_LONGCHAR : T_CHAR, t.length); break;
    case Family::VarChar: setLen(c, t.length > 255 ? T_LONGCHAR : T_VARCHAR, t.length); break;
    case Family::Binary: setLen(c, t.length > 255 ? T_LONGBINARY : T_BINARY, t.length); break;
    case Family::VarBinary: setLen(c, t.length > 255 ? T_LONGBINARY : T_VARBINARY, t.length); break;
    case Family::Timestamp: setLen(c, T_VARBINARY, 8); break;
    case Family::Numeric: case Family::Decimal:
        c.precision = t.precision;
        c.scale = t.scale;
        setLen(c, t.family == Family::Numeric ? T_NUMN : T_DECN, t.length);
        break;
    case Family::Money: fixedOrN(c, nl, T_MONEY, T_MONEYN, 8); break;
    case Family::SmallMoney: fixedOrN(c, nl, T_MONEY4, T_MONEYN, 4); break;
    case Family::DateTime:
        // A client that asks for the microsecond types gets bigdatetime as
        // itself, any other as datetime.
        if (t.name == "bigdatetime" && caps.bigDateTime) setLen(c, T_BIGDATETIMEN, 8);
        else fixedOrN(c, nl, T_DATETIME, T_DATETIMN, 8);
        break;
    case Family::SmallDateTime: fixedOrN(c, nl, T_DATETIME4, T_DATETIMN, 4); break;
    case Family::Date:
        if (caps.date) fixedOrN(c, nl, T_DATE, T_DATEN, 4);
        else { c.family = Family::DateTime; fixedOrN(c, nl, T_DATETIME, T_DATETIMN, 8); }
        break;
    case Family::Time:
        if (t.name == "bigtime" && caps.bigTime) setLen(c, T_BIGTIMEN, 8);
        else if (caps.time) fixedOrN(c, nl, T_TIME, T_TIMEN, 4);
        else { c.family = Family::DateTime; fixedOrN(c, nl, T_DATETIME, T_DATETIMN, 8); }
        break;
    case Family::Text: setLen(c, T_TEXT, 0x7FFFFFFF); break;
    case Family::Image: setLen(c, T_IMAGE, 0x7FFFFFFF); break;
    // Only the type changes for a client without unitext. The family stays UniText, so encodeValue
    // still sends UTF-16LE bytes, now inside an image.
    case Family::UniText: setLen(c, caps.unitext ? T_UNITEXT : T_IMAGE, 0x7FFFFFFF); break;
    case Family::UniChar: case Family::UniVarChar:
        if (caps.unichar) {
            // The length is in bytes, two for each UTF-16 unit.
            setLen(c, T_LONGBINARY, t.length * 2);
        } else {
            // Without the capability the text goes out as server characters.
            bool fixed = t.family == Family::UniChar;
            c.family = fixed ? Family::Char : Family::VarChar;
            c.userType = fixed ? 1 : 2;
            // One UTF-16 unit takes at most three bytes in UTF-8, so unichar(100) needs 300 bytes
            // and therefore the four-byte length form.
            uint32_t len = t.length * 3;
            setLen(c, len > 255 ? T_LONGCHAR : (fixed ? T_CHAR : T_VARCHAR), len);
        }
        break;
    }
    return c;
}

// Derives a column from the values themselves. Text wins over everything, a blob mixed with
// numbers also becomes varchar, a real among integers makes a float, and with no values or only
// nulls the result is a nullable int. The pointers must not be null.
WireColumn wireColumnForValues(const std::vector<const Cell*>& values, const TypeCaps& caps)
{
    bool anyNull = false, anyInt = false, anyReal = false, anyText = false, anyBlob = false;
    bool wideInt = false;
    std::size_t maxLen = 0;
    for (const Cell* v : values) {
        switch (v->kind) {
        case Cell::Null: anyNull = true; break;
        case Cell::Int:
            anyInt = true;
            if (v->i < INT32_MIN || v->i > INT32_MAX) wideInt = true;
            // The longest 64-bit integer, -9223372036854775808, takes 20 characters. Numbers count
            // towards the length because they are sent as text when the column becomes varchar.
            maxLen = std::max<std::size_t>(maxLen, 20);
            break;
        // The "%.17g" form used by asText is at most 24 characters, as in
        // -1.7976931348623157e+308.
        case Cell::Real: anyReal = true; maxLen = std::max<std::size_t>(maxLen, 24); break;
        case Cell::Text: anyText = true; maxLen = std::max(maxLen, v->s.size()); break;
        case Cell::Blob: anyBlob = true; maxLen = std::max(maxLen, v->s.size()); break;
        }
    }
    DeclaredType t;
    t.nullable = anyNull;
    std::string why;
    if (anyText || (anyBlob && (anyInt || anyReal))) {
        t.name = "varchar";
        t.family = Family::VarChar;
        // The length is at least 1 because encodeValue sends an empty text as one blank.
        t.length = static_cast<uint32_t>(std::max<std::size_t>(maxLen, 1));
        t.nullable = true;
    } else if (anyBlob) {
        t.name = "varbinary";
        t.family = Family::VarBinary;
        t.length = static_cast<uint32_t>(std::max<std::size_t>(maxLen, 1));
        t.nullable = true;
    } else if (anyReal) {
        t.name = "float";
        t.family = Family::Float;
        t.length = 8;
    } else {
        t.name = wideInt ? "bigint" : "int";
        t.family = Family::Int;
        t.length = wideInt ? 8 : 4;
        if (!anyInt) t.nullable = true;
    }
    WireColumn c = wireColumnFor(t, caps);
    return c;
}

// For a column described from its first rows while others are still to come. encodeValue cuts text
// at c.length, so a longer later text would lose its end. Call it before a value is encoded with
// the column, as the length and type steer the encoding.
void widenForLaterRows(WireColumn& c, const TypeCaps& caps)
{
    // 255 is the most a one-byte length can state, so the wire type need not change.
    if ((c.family == Family::VarChar || c.family == Family::VarBinary) && c.length < 255) c.length = 255;
    if (c.family == Family::Int && c.length == 4 && caps.bigint) {
        // Only the fixed form needs another type; T_INTN covers both sizes and takes the new
        // length alone.
        if (c.type == T_INT4) c.type = T_INT8;
        c.length = 8;
    }
}

// ---------------------------------------------------------------------------
// Calendar

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    // Floor division by 400 years, also for negative y; such a span always has 146097 days.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * m + 2) / 5 is the number of days before a month: 0, 31, 61, 92
    // and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1900-01-01 the era is 4 and
    // doe is 109513, giving 584388 + 109513 - 719468 = -25567.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, through the same March-based year and 400-year era.
void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Turns the day of the year back into a March-based month: day 31 gives (155 + 2) / 153 = 1,
    // which is April, and the day formula above it yields 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Days elsewhere count from 1900-01-01, while the two calendar functions count from 1970, so this
// offset (-25567) is subtracted after daysFromCivil and added before civilFromDays.
const int64_t kEpoch1900 = daysFromCivil(1900, 1, 1);

// A date such as February 30 is no date: it is refused, not carried over.
int daysInMonth(int y, int mo)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table is indexed by mo - 1, so callers test that the month is 1 to 12 before they call.
    return mo == 2 && leap ? 29 : kDays[mo - 1];
}


// Stops after maxDigits even when more digits follow, leaving them for the caller to judge. The
// callers ask for 8 at most, which keeps v within an int. Without a digit it returns false and i
// stays put.
bool readInt(std::string_view s, std::size_t& i, int maxDigits, int& v)
{
    int n = 0;
    v = 0;
    while (i < s.size() && n < maxDigits && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i] - '0');
        i++;
        n++;
    }
    return n > 0;
}

void skipSpaces(std::string_view s, std::size_t& i)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) i++;
}

// A month's name at i, by its first three letters or whole ("Mar",
// "March"); i moves past the word.
bool monthWord(std::string_view s, std::size_t& i, int& mo)
{
    static const char* const kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
    std::string mon;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])))
        mon += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
    mo = 0;
    // Nothing between three letters and the full name is accepted: "sep" and "september" match,
    // "sept" does not.
    for (int k = 0; k < 12; k++)
        if (mon.size() >= 3 && std::string_view(kNames[k]).substr(0, mon.size()) == mon &&
            (mon.size() == 3 || mon.size() == std::strlen(kNames[k])))
            mo = k + 1;
    return mo != 0;
}

// Time of day: HH:MM[:SS[.fff|:fff]] [AM|PM]; fills ticks.
bool parseTimePart(std::string_view s, std::size_t& i, int32_t& ticks)
{
    // Minutes, seconds and fraction are optional, so an hour alone, or one with AM or PM, is
    // complete.
    int h = 0, mi = 0, se = 0;
    double frac = 0;
    if (!readInt(s, i, 2, h)) return false;
    if (i < s.size() && s[i] == ':') {
        i++;
        if (!readInt(s, i, 2, mi)) return false;
        if (i < s.size() && s[i] == ':') {
            i++;
            if (!readInt(s, i, 2, se)) return false;
            // A colon before the fraction reads like a point: both ".5" and ":5" mean half a
            // second.
            if (i < s.size() && (s[i] == '.' || s[i] == ':')) {
                i++;
                double scale = 0.1;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    frac += (s[i] - '0') * scale;
                    scale /= 10;
                    i++;
                }
            }
        }
    }
    skipSpaces(s, i);
    if (i + 1 < s.size() && (s[i + 1] == 'M' || s[i + 1] == 'm')) {
        char ap = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        if (ap == 'a' || ap == 'p') {
            // 12 counts as 0 before PM adds its 12 hours, so 12 AM is 0 and 12 PM is 12. 13 PM
            // gives 25 and fails the range test below.
            if (h == 12) h = 0;
            if (ap == 'p') h += 12;
            i += 2;
        }
    }
    if (h > 23 || mi > 59 || se > 59) return false;
    // A tick is 1/300 second: 14:30:15.5 is 52215 * 300 + 150 = 15664650.
    ticks = static_cast<int32_t>((h * 3600 + mi * 60 + se) * 300 + std::lround(frac * 300));
    // 23:59:59.999 rounds up to 25920000, a full day. It is held at the last tick so that the day
    // need not change.
    if (ticks >= 300 * 86400) ticks = 300 * 86400 - 1;
    return true;
}

} // namespace

namespace {

// The form the server stores, "YYYY-MM-DD HH:MM:SS[.mmm]", read without the
// general parser's scanning: it is what every stored datetime value of a
// streamed result looks like. False for any other text.
bool parseStoredDateTime(std::string_view s, int32_t& days, int32_t& ticks)
{
    // The length is tested first, which makes the fixed positions after it valid to read.
    if ((s.size() != 19 && s.size() != 23) || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':' || (s.size() == 23 && s[19] != '.'))
        return false;
    static const unsigned char kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 22};
    for (unsigned char k : kDigitAt) {
        // The positions ascend, so the first one past a 19-character text ends the check.
        if (k >= s.size()) break;
        // A character below '0' gives a negative difference, which turns into a large unsigned
        // number, so one comparison covers both sides.
        if (static_cast<unsigned>(s[k] - '0') > 9) return false;
    }
    auto two = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    int y = two(0) * 100 + two(2), mo = two(5), d = two(8), h = two(11), mi = two(14), se = two(17);
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) return false;
    // The fraction summed as the general parser sums it, so both round alike.
    double frac = 0, scale = 0.1;
    for (std::size_t k = 20; k < s.size(); k++) {
        frac += (s[k] - '0') * scale;
        scale /= 10;
    }
    ticks = static_cast<int32_t>((h * 3600 + mi * 60 + se) * 300 + std::lround(frac * 300));
    if (ticks >= 300 * 86400) ticks = 300 * 86400 - 1;
    days = static_cast<int32_t>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kEpoch1900);
    return true;
}

} // namespace

namespace {

// Each thread has its own options, so a thread that turns to another session must set them again
// before it parses dates.
thread_local ValueOptions tValueOptions;

} // namespace

void setValueOptions(const ValueOptions& o) { tValueOptions = o; }

const ValueOptions& valueOptions() { return tValueOptions; }

// On success days counts from 1900-01-01 and ticks is the 1/300-second time of day. The result
// should be used only when true is returned, since ticks may be changed before a later part fails.
// Years are not limited here; fitDateTime applies the range of each type.
bool parseDateTimeText(std::string_view s, int32_t& days, int32_t& ticks)
{
    if (parseStoredDateTime(s, days, ticks)) return true;
    std::size_t i = 0;
    skipSpaces(s, i);
    if (i == s.size()) {
        // Blanks (an empty text is one) are the first moment of 1900.
        days = 0;
        ticks = 0;
        return true;
    }
    int y = 1900, mo = 1, d = 1;
    ticks = 0;
    bool haveDate = true;
    if (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
        // Mon DD YYYY
        if (!monthWord(s, i, mo)) return false;
        skipSpaces(s, i);
        if (!readInt(s, i, 2, d)) return false;
        skipSpaces(s, i);
        if (i < s.size() && s[i] == ',') i++;
        skipSpaces(s, i);
        if (!readInt(s, i, 4, y)) return false;
    } else {
        std::size_t start = i;
        int a = 0;
        if (!readInt(s, i, 8, a)) return false;
        // The number of digits tells the forms apart: eight are a whole date, four are a year,
        // fewer are a day, a month or a short year.
        std::size_t digits = i - start;
        std::size_t word = i;
        skipSpaces(s, word);
        // A blank must stand between the number and the month's name; i itself moves only once
        // this form is certain.
        if (word > i && word < s.size() && std::isalpha(static_cast<unsigned char>(s[word])) && digits <= 4) {
            // A month by name after a number: "5 March 2024" (the day
            // first) or "2024 March 5" (a four-digit year first).
            i = word;
            if (!monthWord(s, i, mo)) return false;
            skipSpaces(s, i);
            int b = 0;
            std::size_t at = i;
            if (!readInt(s, i, 4, b)) return false;
            if (digits == 4) {
                y = a;
                d = b;
            } else {
                d = a;
                y = b;
                // Years of one or two digits fall in 1950 to 2049: 49 is 2049 and 50 is 1950.
                if (i - at <= 2) y += y < 50 ? 2000 : 1900;
            }
        } else if (i < s.size() && s[i] == ':') {
            // Only a time: the date is 1900-01-01.
            i = start;
            haveDate = false;
        } else if (digits == 8) {
            // 20240305 splits into 2024, 3 and 5.
            y = a / 10000;
            mo = a / 100 % 100;
            d = a % 100;
        } else if (i < s.size() && (s[i] == '-' || s[i] == '/' || s[i] == '.')) {
            char sep = s[i++];
            int b = 0, c = 0;
            // Both separators must be the same character, so 2024-03/05 is refused.
            if (!readInt(s, i, 4, b) || i >= s.size() || s[i] != sep) return false;
            i++;
            if (!readInt(s, i, 4, c)) return false;
            if (digits == 4) {
                y = a;  // YYYY-MM-DD
                mo = b;
                d = c;
            } else {
                // The parts in the session's date order (mdy unless set).
                switch (tValueOptions.dateOrder) {
                case DateOrder::MDY: mo = a; d = b; y = c; break;
                case DateOrder::DMY: d = a; mo = b; y = c; break;
                case DateOrder::YMD: y = a; mo = b; d = c; break;
                case DateOrder::YDM: y = a; d = b; mo = c; break;
                case DateOrder::MYD: mo = a; y = b; d = c; break;
                case DateOrder::DYM: d = a; y = b; mo = c; break;
                }
                if (y < 100) y += y < 50 ? 2000 : 1900;
            }
        } else {
            return false;
        }
    }
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return false;
    skipSpaces(s, i);
    // Lets the ISO form with a T between date and time through.
    if (i < s.size() && (s[i] == 'T' || s[i] == 't')) i++;
    if (!haveDate || (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))) {
        if (!parseTimePart(s, i, ticks)) return false;
    }
    skipSpaces(s, i);
    // Text left over after the date and time makes the whole value invalid.
    if (i != s.size()) return false;
    days = static_cast<int32_t>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kEpoch1900);
    return true;
}

namespace {

// A date and time text's day, whole seconds of the day and microseconds
// (the fraction to six digits, as written); false for a text that is none.
bool microsecondParts(std::string_view s, int32_t& days, int32_t& whole, int64_t& micros)
{
    // The ticks are too coarse for microseconds, so the parser checks the text and supplies the
    // day and second, and the fraction is read from the text again.
    int32_t ticks = 0;
    days = 0;
    micros = 0;
    if (!parseDateTimeText(s, days, ticks)) return false;
    std::size_t colon = s.find(':');
    if (colon != std::string_view::npos) {
        std::size_t second = s.find(':', colon + 1);
        // A fraction can only follow the seconds, that is, after a second colon; 10:30 has none
        // and keeps 0 microseconds.
        if (second != std::string_view::npos) {
            std::size_t k = second + 1;
            while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) k++;
            if (k < s.size() && (s[k] == '.' || s[k] == ':')) {
                int n = 0;
                for (k++; k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); k++)
                    if (n < 6) {
                        micros = micros * 10 + (s[k] - '0');
                        n++;
                    }
                // Fills up to six places, so ".5" becomes 500000.
                for (; n < 6; n++) micros *= 10;
            }
        }
    }
    // Whole seconds from the 1/300-second ticks, less a rounding up.
    whole = ticks / 300;
    // The parser rounds to ticks: 10:00:00.999 becomes 10:00:01 exactly. A large fraction with a
    // small tick remainder shows that this happened, and the second is taken back. With .5 the
    // remainder is 150 and nothing is subtracted.
    if (micros >= 500000 && ticks % 300 < 150) whole--;
    if (whole >= 86400) {
        whole -= 86400;
        days++;
    }
    return true;
}

} // namespace

bool microsecondText(std::string_view s, bool timeOnly, std::string& out)
{
    int32_t days = 0, whole = 0;
    int64_t micros = 0;
    if (!microsecondParts(s, days, whole, micros)) return false;
    // The limits are 0001-01-01 and 9999-12-31 as days from 1900. A time alone skips the test, as
    // its day is thrown away.
    if (!timeOnly && (days < -693595 || days > 2958463)) return false;
    std::string f = formatDateTime(days, whole * 300);
    char frac[24];
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
    // formatDateTime gives "YYYY-MM-DD HH:MM:SS.mmm": the first 19 characters leave out the
    // milliseconds, and the 8 from position 11 are the time.
    out = (timeOnly ? f.substr(11, 8) : f.substr(0, 19)) + frac;
    return true;
}

bool microsecondCount(std::string_view s, bool timeOnly, uint64_t& out)
{
    int32_t days = 0, whole = 0;
    int64_t micros = 0;
    if (!microsecondParts(s, days, whole, micros)) return false;
    if (!timeOnly && (days < -693595 || days > 2958463)) return false;
    const int64_t day = timeOnly ? 0 : int64_t{days} + kDaysTo1900;
    // The day is widened to 64 bits before this product, which goes far beyond 32 bits for
    // ordinary dates.
    out = static_cast<uint64_t>((day * 86400 + whole) * 1000000 + micros);
    return true;
}

// Undoes microsecondCount. A time must be under one day, and a date must lie within the supported
// years; anything else returns false without touching out.
bool microsecondCountText(uint64_t micros, bool timeOnly, std::string& out)
{
    constexpr uint64_t kDay = 86400ull * 1000000ull;
    const int64_t day = static_cast<int64_t>(micros / kDay);
    const uint64_t ofDay = micros % kDay;
    if (timeOnly ? day != 0 : day < 366 || day > kDaysTo1900 + 2958463) return false;
    std::string f = formatDateTime(static_cast<int32_t>(day - kDaysTo1900), static_cast<int32_t>(ofDay / 1000000 * 300));
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06llu", static_cast<unsigned long long>(ofDay % 1000000));
    out = (timeOnly ? f.substr(11, 8) : f.substr(0, 19)) + frac;
    return true;
}

// Tells a text that is no date (Syntax) from a date the type cannot hold (Overflow), and on Fits
// leaves the stored form in out.
DateFit fitDateTime(const DeclaredType& t, std::string_view text, std::string& out)
{
    if (t.name == "bigdatetime" || t.name == "bigtime") {
        int32_t days = 0, ticks = 0;
        if (microsecondText(text, t.name == "bigtime", out)) return DateFit::Fits;
        // microsecondText fails for both reasons, so the plain parser is asked again to find which
        // one it was.
        return parseDateTimeText(text, days, ticks) ? DateFit::Overflow : DateFit::Syntax;
    }
    int32_t days = 0, ticks = 0;
    if (!parseDateTimeText(text, days, ticks)) return DateFit::Syntax;
    // datetime: 1753-01-01 to 9999-12-31; smalldatetime: 1900-01-01 to
    // 2079-06-06, to the minute; date and the big types from 0001-01-01.
    bool small = t.family == Family::SmallDateTime;
    if (small) {
        int32_t minute = 300 * 60;
        // Rounds to the nearest minute by adding half of one, 9000 ticks. 23:59:30 is 25911000,
        // which rounds to 25920000, and the block below turns that into midnight of the next day.
        ticks = (ticks + minute / 2) / minute * minute;
        if (ticks >= 300 * 86400) {
            ticks = 0;
            days++;
        }
    }
    bool wide = t.family == Family::Date || t.family == Family::Time || t.name == "bigdatetime";
    // The upper limit for smalldatetime, 65535, is also the largest day number that fits the 16
    // bits encodeValue writes for it.
    int32_t lo = small ? 0 : wide ? -693595 : -53690, hi = small ? 65535 : 2958463;
    if (days < lo || days > hi) return DateFit::Overflow;
    std::string f = formatDateTime(days, ticks);
    out = t.family == Family::Date ? f.substr(0, 10) : t.family == Family::Time ? f.substr(11) : f;
    return DateFit::Fits;
}

// Writes a NUL-terminated text and returns its length without the NUL. The buffer must hold
// kDateTimeTextMax bytes, which the fallback path may use up.
std::size_t formatDateTimeTo(char* out, int32_t days, int32_t ticks)
{
    int y;
    unsigned m, d;
    civilFromDays(kEpoch1900 + days, y, m, d);
    // Ticks are truncated to milliseconds: 1 gives 3, 2 gives 6 and 299 gives 996. The loss is
    // under a third of a tick, so parsing the text again rounds to the same tick.
    int ms = static_cast<int>((ticks % 300) * 10 / 3);
    int secs = ticks / 300;
    int hours = secs / 3600;
    // Values that would overrun the fixed digit places go to snprintf, and the returned length is
    // limited to what the buffer holds.
    if (y < 0 || y > 9999 || m > 12 || d > 31 || hours < 0 || hours > 99 || ms < 0 || secs < 0) {
        int n = std::snprintf(out, kDateTimeTextMax, "%04d-%02u-%02u %02d:%02d:%02d.%03d", y, m, d, hours,
                              secs / 60 % 60, secs % 60, ms);
        return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), kDateTimeTextMax - 1);
    }
    // Every stored datetime passes here: the digits are written directly.
    static constexpr char kShape[] = "0000-00-00 00:00:00.000";
    std::memcpy(out, kShape, sizeof kShape);
    // Writes the digits from the right, so unused places on the left get zeros.
    auto put = [out](std::size_t at, unsigned v, int width) {
        for (int k = width - 1; k >= 0; k--, v /= 10) out[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
    };
    put(0, static_cast<unsigned>(y), 4);
    put(5, m, 2);
    put(8, d, 2);
    put(11, static_cast<unsigned>(hours), 2);
    put(14, static_cast<unsigned>(secs / 60 % 60), 2);
    put(17, static_cast<unsigned>(secs % 60), 2);
    put(20, static_cast<unsigned>(ms), 3);
    return sizeof kShape - 1;
}

std::string formatDateTime(int32_t days, int32_t ticks)
{
    char buf[kDateTimeTextMax];
    return std::string(buf, formatDateTimeTo(buf, days, ticks));
}

// ---------------------------------------------------------------------------
// Character sets

std::string utf8ToLatin1(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { out += static_cast<char>(c); i++; continue; }
        uint32_t cp = 0;
        // The lead byte tells how many continuation bytes follow; 0 here also marks a stray
        // continuation byte, which becomes '?'.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Keeps the payload bits of the lead byte. For the bytes C3 A9 that is 3, and (3 << 6) |
        // 0x29 gives 0xE9.
        cp = c & (0x3F >> extra);
        i++;
        for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | (s[i] & 0x3F);
        out += cp <= 0xFF && extra > 0 ? static_cast<char>(cp) : '?';
    }
    return out;
}

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) out += static_cast<char>(c);
        else {
            // A byte from 0x80 up becomes two: 0xE9 turns into C3 A9. The result can thus be up to
            // twice as long as the input.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string utf8ToUtf16le(std::string_view s)
{
    std::string out;
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t cp = c < 0x80 ? c : (c & (0x3F >> extra));
        i++;
        for (int k = 0; k < extra && i < s.size(); k++, i++) cp = (cp << 6) | (s[i] & 0x3F);
        // A stray continuation byte becomes the replacement character.
        if (c >= 0x80 && extra == 0) cp = 0xFFFD;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Value encoding

namespace {

// Reals lose their fraction, text is read as far as its leading digits go, and null is 0.
int64_t asInt(const Cell& v)
{
    switch (v.kind) {
    case Cell::Int: return v.i;
    case Cell::Real: return static_cast<int64_t>(v.d);
    case Cell::Text: case Cell::Blob: return std::strtoll(v.s.c_str(), nullptr, 10);
    default: return 0;
    }
}

double asReal(const Cell& v)
{
    switch (v.kind) {
    case Cell::Int: return static_cast<double>(v.i);
    case Cell::Real: return v.d;
    case Cell::Text: case Cell::Blob: return std::strtod(v.s.c_str(), nullptr);
    default: return 0;
    }
}

std::string asText(const Cell& v)
{
    char buf[64];
    switch (v.kind) {
    case Cell::Int: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i)); return buf;
    // Seventeen significant digits are enough to read back the same double, at the price of forms
    // such as 0.10000000000000001.
    case Cell::Real: std::snprintf(buf, sizeof buf, "%.17g", v.d); return buf;
    case Cell::Text: case Cell::Blob: return v.s;
    default: return {};
    }
}

void putIntBytes(ByteWriter& w, int64_t v, int size)
{
    // A shift by 64 or more bits would be undefined, so the size is held to 8. The bytes go out
    // lowest first.
    if (size > 8) size = 8;
    for (int k = 0; k < size; k++) w.u8(static_cast<uint32_t>(static_cast<uint64_t>(v) >> (8 * k)));
}

// The decimal an exact number held as a double stands for. The storage
// holds an exact number of up to 15 significant digits as the double nearest
// it (longer ones as their text), and a double keeps 15 digits: the value
// rounded to 15 significant digits is the decimal stored, or the exact result
// of arithmetic on such decimals, not the double's binary expansion.
std::string exactDecimalOfReal(double d)
{
    if (!std::isfinite(d)) return "0";
    char buf[40];
    // Fifteen significant digits, one before the point and 14 after. 0.1 + 0.2 prints as
    // 3.00000000000000e-01, and the steps below turn that into "0.3".
    std::snprintf(buf, sizeof buf, "%.14e", d);  // [-]d.dddddddddddddde[+-]x
    std::string_view e(buf);
    const bool neg = e.front() == '-';
    if (neg) e.remove_prefix(1);
    const std::size_t ePos = e.find('e');
    std::string mantissa;
    for (char c : e.substr(0, ePos))
        if (c != '.') mantissa += c;
    // ePos counts from after a minus sign, so the sign is added back to find the exponent in buf.
    const int exponent = std::atoi(buf + (neg ? 1 : 0) + ePos + 1);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    if (mantissa == "0") return "0";
    // The decimal point sits exponent + 1 digits into the mantissa.
    const int point = exponent + 1;
    std::string out = neg ? "-" : "";
    // The three cases are a point before, after and inside the mantissa: 0.001 has point -2 and
    // gets two zeros, 1500 has mantissa 15 and point 4, and 12.5 splits 125 after two digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += mantissa;
    } else if (static_cast<std::size_t>(point) >= mantissa.size()) {
        out += mantissa;
        out.append(static_cast<std::size_t>(point) - mantissa.size(), '0');
    } else {
        out += mantissa.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += mantissa.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Exact digits of a value at the given scale, as sign and unsigned digits.
bool scaledDigits(const Cell& v, int scale, bool& negative, std::string& digits)
{
    // The scale must not be negative. The digits come back without leading zeros, so zero is an
    // empty string, which callers have to expect.
    std::string t;
    if (v.kind == Cell::Int) {
        t = std::to_string(v.i);
    } else if (v.kind == Cell::Real) {
        t = exactDecimalOfReal(v.d);
    } else {
        t = v.s;
    }
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') i++;
    negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    std::string ip, fp;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ip += t[i++];
    if (i < t.size() && t[i] == '.') {
        i++;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) fp += t[i++];
    }
    // The first dropped digit alone decides, and the magnitude is rounded, whatever the sign:
    // 2.345 at scale 2 becomes 235.
    bool roundUp = static_cast<int>(fp.size()) > scale && fp[static_cast<std::size_t>(scale)] >= '5';
    fp.resize(static_cast<std::size_t>(scale), '0');
    digits = ip + fp;
    if (roundUp) {
        int k = static_cast<int>(digits.size()) - 1;
        while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') digits[static_cast<std::size_t>(k--)] = '0';
        // The carry ran through every digit, as when 9.99 at scale 1 goes from 99 to 100.
        if (k < 0) digits.insert(digits.begin(), '1');
        else digits[static_cast<std::size_t>(k)]++;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    // Zero never carries a minus sign.
    if (digits.empty()) negative = false;
    return true;
}

// Sign byte (1 negative) then the magnitude big-endian in len - 1 bytes.
// Integers and floats that fit 64 bits at the scale skip the decimal text.
bool putNumericFast(ByteWriter& w, const Cell& v, int scale, int len)
{
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    // kPow10 ends at 1e18, so larger scales take the digit path in putNumeric.
    if (scale < 0 || scale > 18 || len < 2) return false;
    unsigned __int128 u;
    bool neg;
    if (v.kind == Cell::Int) {
        neg = v.i < 0;
        // Adding 1 before negating avoids overflow for the smallest 64-bit integer, whose
        // magnitude has no signed counterpart.
        unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(v.i + 1)) + 1 : static_cast<unsigned __int128>(v.i);
        u = m * static_cast<unsigned __int128>(static_cast<uint64_t>(kPow10[scale]));
    } else if (v.kind == Cell::Real) {
        double x = std::nearbyint(v.d * kPow10[scale]);
        // The limit lies just below 2^53, up to which doubles hold every whole number. Written as
        // a negation, the test also turns away NaN.
        if (!(std::fabs(x) < 9.0e15)) return false;
        neg = x < 0;
        u = static_cast<unsigned __int128>(static_cast<uint64_t>(std::fabs(x)));
    } else {
        return false;
    }
    std::size_t magLen = static_cast<std::size_t>(len - 1);
    // Returning false must happen before any byte is written, because putNumeric then writes the
    // whole value itself.
    if (magLen < 16 && (u >> (8 * magLen)) != 0) return false;
    if (u == 0) neg = false;
    uint8_t mag[32] = {0};
    for (std::size_t k = magLen; k-- > 0 && u;) {
        // Filled from the last byte backwards. 12.5 at scale 2 is 1250, or 0x04E2, so with a
        // length of 6 the output is 00 00 00 00 04 E2.
        mag[k] = static_cast<uint8_t>(u & 0xFF);
        u >>= 8;
    }
    w.u8(neg ? 1 : 0);
    w.raw(mag, magLen);
    return true;
}

void putNumeric(ByteWriter& w, const Cell& v, int scale, int len)
{
    // The buffer holds 32 bytes of magnitude, and the sign makes 33.
    if (len > 33) len = 33;
    if (putNumericFast(w, v, scale, len)) return;
    bool neg;
    std::string digits;
    scaledDigits(v, scale, neg, digits);
    if (len < 2) len = 2;
    uint8_t mag[32] = {0};
    std::size_t magLen = static_cast<std::size_t>(len - 1);
    // Each digit multiplies the big-endian number by ten and adds itself, carrying from the last
    // byte to the first. This handles numbers beyond 64 bits.
    for (char c : digits) {
        uint32_t carry = static_cast<uint32_t>(c - '0');
        for (std::size_t k = magLen; k-- > 0;) {
            uint32_t x = mag[k] * 10u + carry;
            mag[k] = static_cast<uint8_t>(x & 0xFF);
            carry = x >> 8;
        }
    }
    w.u8(neg ? 1 : 0);
    w.raw(mag, magLen);
}

// Money is counted in ten-thousandths: 12.34567 rounds to 123457.
int64_t moneyUnits(const Cell& v)
{
    bool neg;
    std::string digits;
    scaledDigits(v, 4, neg, digits);
    // The magnitude of the minimum is one above the largest positive value.
    uint64_t u = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, 10);
    return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

void dateParts(const Cell& v, int32_t& days, int32_t& ticks)
{
    // A cell that is not text gives day 0 and tick 0, so a null in a NOT NULL date column goes out
    // as 1900-01-01.
    days = ticks = 0;
    if (v.kind == Cell::Text) parseDateTimeText(v.s, days, ticks);
}

std::string charData(const Cell& v, const EncodeOptions& opt)
{
    std::string s = asText(v);
    return opt.latin1 ? utf8ToLatin1(s) : s;
}

// The same for UTF-16LE: whole code units, never half of a surrogate pair.
std::size_t utf16Cut(const std::string& s, std::size_t n)
{
    if (n >= s.size()) return s.size();
    n &= ~static_cast<std::size_t>(1);
    // The last byte kept is the high byte of a unit, and D8 to DB there marks the first half of a
    // pair, so that half is dropped as well.
    if (n >= 2 && (static_cast<unsigned char>(s[n - 1]) & 0xFC) == 0xD8) n -= 2;
    return n;
}

// Tells how a long value may be cut at the text size limit: at any byte, between UTF-8 characters
// or between whole UTF-16 characters.
enum class TextForm { Bytes, Utf8, Utf16 };

void putTextPointerValue(ByteWriter& w, const std::string& data, uint32_t textSize, TextForm form)
{
    w.u8(16);
    // Text pointer and timestamp: opaque to the client, but not all zero.
    for (int k = 0; k < 16; k++) w.u8(0x10 + k);
    for (int k = 0; k < 8; k++) w.u8(0x01);
    std::size_t n = data.size();
    // A text size of 0 sets no limit.
    if (textSize > 0 && n > textSize)
        n = form == TextForm::Utf8 ? utf8Cut(data, textSize) : form == TextForm::Utf16 ? utf16Cut(data, textSize) : textSize;
    w.u32(static_cast<uint32_t>(n));
    w.raw(data.data(), n);
}

void putFixedInt(const WireColumn& c, const Cell& v, ByteWriter& w, bool isNull)
{
    // The nullable types take their size from the column, the fixed ones from the type itself. A
    // fixed type has no mark for null, so null is sent as 0.
    int size = c.type == T_INTN || c.type == T_UINTN ? static_cast<int>(c.length) : fixedSizeOf(c.type);
    if (c.type == T_INTN || c.type == T_UINTN) {
        if (isNull) { w.u8(0); return; }
        w.u8(static_cast<uint32_t>(size));
    }
    if (size == 8 && c.family == Family::UInt && !isNull) {
        // Above 2^63 - 1 the value is held as text, or computed as a float.
        uint64_t u = 0;
        if (v.kind == Cell::Text || v.kind == Cell::Blob) u = std::strtoull(v.s.c_str(), nullptr, 10);
        else if (v.kind == Cell::Real) u = v.d > 0 && v.d < 18446744073709551616.0 ? static_cast<uint64_t>(v.d) : 0;
        else u = static_cast<uint64_t>(v.i);
        w.u64(u);
        return;
    }
    putIntBytes(w, isNull ? 0 : asInt(v), size);
}

} // namespace

// Writes exactly one value, laid out as the column states. Types with a length field show null as
// length 0; fixed types cannot show it and send zeros. An empty text or binary must therefore
// never be sent with length 0.
void encodeValue(const WireColumn& c, const Cell& v, ByteWriter& w, const EncodeOptions& opt)
{
    const bool isNull = v.kind == Cell::Null;
    switch (c.type) {
    case T_INT1: case T_INT2: case T_INT4: case T_INT8: case T_UINT2: case T_UINT4: case T_UINT8:
    case T_INTN: case T_UINTN: case T_BIT:
        putFixedInt(c, v, w, isNull);
        return;
    case T_FLT4: case T_FLT8: case T_FLTN: {
        int size = c.type == T_FLTN ? static_cast<int>(c.length) : fixedSizeOf(c.type);
        if (c.type == T_FLTN) {
            if (isNull) { w.u8(0); return; }
            w.u8(static_cast<uint32_t>(size));
        }
        if (size == 4) {
            float f = static_cast<float>(asReal(v));
            uint32_t b;
            // Copies the bit pattern of the float, as no conversion to an integer value is wanted.
            std::memcpy(&b, &f, 4);
            w.u32(b);
        } else {
            double d = asReal(v);
            uint64_t b;
            std::memcpy(&b, &d, 8);
            w.u64(b);
        }
        return;
    }
    case T_NUMN: case T_DECN:
        if (isNull) { w.u8(0); return; }
        w.u8(c.length);
        putNumeric(w, v, c.scale, static_cast<int>(c.length));
        return;
    case T_MONEY: case T_MONEY4: case T_MONEYN: {
        int size = c.type == T_MONEYN ? static_cast<int>(c.length) : fixedSizeOf(c.type);
        if (c.type == T_MONEYN) {
            if (isNull) { w.u8(0); return; }
            w.u8(static_cast<uint32_t>(size));
        }
        int64_t u = isNull ? 0 : moneyUnits(v);
        if (size == 4) {
            w.u32(static_cast<uint32_t>(static_cast<int32_t>(u)));
        } else {
            // High 32 bits first, then the low 32 bits.
            w.u32(static_cast<uint32_t>(static_cast<uint64_t>(u) >> 32));
            w.u32(static_cast<uint32_t>(u & 0xFFFFFFFF));
        }
        return;
    }
    case T_DATETIME: case T_DATETIME4: case T_DATETIMN: case T_DATE: case T_TIME:
    case T_DATEN: case T_TIMEN: {
        int32_t days, ticks;
        dateParts(v, days, ticks);
        uint8_t t = c.type;
        if (t == T_DATETIMN || t == T_DATEN || t == T_TIMEN) {
            if (isNull) { w.u8(0); return; }
            w.u8(c.length);
            // Once the length byte is out, a nullable value is laid out like its fixed
            // counterpart, so the type is mapped to that and the branches below serve both.
            t = t == T_DATEN ? T_DATE : t == T_TIMEN ? T_TIME : (c.length == 4 ? T_DATETIME4 : T_DATETIME);
        }
        if (t == T_DATETIME) { w.u32(static_cast<uint32_t>(days)); w.u32(static_cast<uint32_t>(ticks)); }
        else if (t == T_DATETIME4) { w.u16(static_cast<uint32_t>(days)); w.u16(static_cast<uint32_t>(ticks / 300 / 60)); }
        else if (t == T_DATE) w.u32(static_cast<uint32_t>(days));
        else w.u32(static_cast<uint32_t>(ticks));
        return;
    }
    case T_BIGDATETIMEN: case T_BIGTIMEN: {
        uint64_t micros = 0;
        // Text that cannot be read as a date is sent as null here.
        if (isNull || v.kind != Cell::Text || !microsecondCount(v.s, c.type == T_BIGTIMEN, micros)) {
            w.u8(0);
            return;
        }
        w.u8(8);
        w.u64(micros);
        return;
    }
    case T_CHAR: case T_VARCHAR: case T_LONGCHAR: {
        bool four = c.type == T_LONGCHAR;
        if (isNull) { four ? w.u32(0) : w.u8(0); return; }
        // Stored UTF-8 text goes out from the cell itself, without a copy.
        std::string converted;
        const std::string* src = &v.s;
        if (v.kind != Cell::Text || opt.latin1) {
            converted = charData(v, opt);
            src = &converted;
        }
        std::size_t n = std::min<std::size_t>(src->size(), c.length);
        // Cutting at a character boundary can leave n below the column length; a char column then
        // fills the gap with blanks.
        if (!opt.latin1) n = utf8Cut(*src, n);
        std::size_t pad = c.family == Family::Char && n < c.length ? c.length - n : 0;
        if (n + pad == 0) {
            // An empty text is a single blank.
            four ? w.u32(1) : w.u8(1);
            w.u8(' ');
            return;
        }
        four ? w.u32(static_cast<uint32_t>(n + pad)) : w.u8(static_cast<uint32_t>(n + pad));
        w.raw(src->data(), n);
        for (std::size_t k = 0; k < pad; k++) w.u8(' ');
        return;
    }
    case T_BINARY: case T_VARBINARY: case T_LONGBINARY: {
        bool four = c.type == T_LONGBINARY;
        if (isNull) { four ? w.u32(0) : w.u8(0); return; }
        std::string s;
        // Unicode columns travel in a binary type as UTF-16LE, so the family, not the wire type,
        // shows that the bytes are text.
        if (c.family == Family::UniChar || c.family == Family::UniVarChar) {
            std::string t = asText(v);
            if (c.family == Family::UniChar) {
                std::string u = utf8ToUtf16le(t);
                while (u.size() < c.length) u.append(" \0", 2);
                s = u;
            } else {
                s = utf8ToUtf16le(t.empty() ? std::string(" ") : t);
            }
        } else {
            s = v.kind == Cell::Blob || v.kind == Cell::Text ? v.s : asText(v);
            // A nullable binary is held as a varbinary: it reads at its
            // stored length, unpadded.
            if (c.family == Family::Binary && (c.status & COL_NULLABLE) == 0 && s.size() < c.length)
                s.resize(c.length, '\0');
            // Length 0 would read as null, so an empty binary goes out as one zero byte.
            if (s.empty()) s.assign(1, '\0');
        }
        if (s.size() > c.length) {
            bool uni = c.family == Family::UniChar || c.family == Family::UniVarChar;
            s.resize(uni ? utf16Cut(s, c.length) : c.length);
        }
        four ? w.u32(static_cast<uint32_t>(s.size())) : w.u8(static_cast<uint32_t>(s.size()));
        w.raw(s);
        return;
    }
    case T_TEXT: case T_IMAGE: case T_UNITEXT: {
        if (isNull) { w.u8(0); return; }
        std::string data;
        if (c.family == Family::UniText) data = utf8ToUtf16le(asText(v));
        else if (c.type == T_TEXT) data = charData(v, opt);
        else data = v.kind == Cell::Blob || v.kind == Cell::Text ? v.s : asText(v);
        TextForm form = c.family == Family::UniText ? TextForm::Utf16
                        : c.type == T_TEXT && !opt.latin1  ? TextForm::Utf8
                                                           : TextForm::Bytes;
        putTextPointerValue(w, data, opt.textSize, form);
        return;
    }
    // A type without an encoding here gets a zero length byte.
    default:
        w.u8(0);
        return;
    }
}

} // namespace ts

namespace ts {

namespace {

// Goes from a wire format back to a declared type by composing type text for parseDeclaredType, so
// lengths and defaults follow the same rules as in SQL.
DeclaredType typeOfFormat(uint8_t type, uint32_t length, int precision, int scale, uint32_t userType)
{
    DeclaredType t;
    std::string why;
    auto named = [&](const char* name) { parseDeclaredType(name, t, why); };
    auto sized = [&](const char* name, uint32_t n) {
        // parseDeclaredType refuses lengths outside 1 to 16384, so the length is brought into that
        // range first.
        if (n < 1) n = 1;
        if (n > 16384) n = 16384;
        parseDeclaredType(std::string(name) + "(" + std::to_string(n) + ")", t, why);
    };
    switch (type) {
    case T_INT1: named("tinyint"); break;
    case T_INT2: named("smallint"); break;
    case T_INT4: named("int"); break;
    case T_INT8: named("bigint"); break;
    case T_INTN:
        named(length == 1 ? "tinyint" : length == 2 ? "smallint" : length == 8 ? "bigint" : "int");
        break;
    case T_UINT2: named("unsigned smallint"); break;
    case T_UINT4: named("unsigned int"); break;
    case T_UINT8: named("unsigned bigint"); break;
    case T_UINTN:
        named(length == 1 ? "tinyint" : length == 2 ? "unsigned smallint" : length == 8 ? "unsigned bigint"
                                                                                         : "unsigned int");
        break;
    case T_FLT4: named("real"); break;
    case T_FLT8: named("float"); break;
    case T_FLTN: named(length == 4 ? "real" : "float"); break;
    case T_BIT: named("bit"); break;
    case T_CHAR: sized("char", length); break;
    case T_VARCHAR: case T_LONGCHAR: sized("varchar", length); break;
    case T_BINARY: case T_VARBINARY: case T_LONGBINARY:
        // The user types 34 and 35 are those of unichar and univarchar in kTypes; only they tell
        // such a column from real binary data. The wire length counts bytes, hence the halving.
        if (userType == 34 || userType == 35) sized(userType == 34 ? "unichar" : "univarchar", length / 2);
        else sized(type == T_BINARY ? "binary" : "varbinary", length);
        break;
    case T_NUMN: case T_DECN: {
        // Precision and scale are limited the same way, the scale after the precision because it
        // may not exceed it.
        int p = precision < 1 ? 1 : precision > 38 ? 38 : precision;
        int s = scale < 0 ? 0 : scale > p ? p : scale;
        parseDeclaredType(std::string(type == T_NUMN ? "numeric(" : "decimal(") + std::to_string(p) + "," +
                              std::to_string(s) + ")",
                          t, why);
        break;
    }
    case T_MONEY: named("money"); break;
    case T_MONEY4: named("smallmoney"); break;
    case T_MONEYN: named(length == 4 ? "smallmoney" : "money"); break;
    case T_DATETIME: named("datetime"); break;
    case T_DATETIME4: named("smalldatetime"); break;
    case T_DATETIMN: named(length == 4 ? "smalldatetime" : "datetime"); break;
    case T_DATE: case T_DATEN: named("date"); break;
    case T_TIME: case T_TIMEN: named("time"); break;
    case T_BIGDATETIMEN: named("bigdatetime"); break;
    case T_BIGTIMEN: named("bigtime"); break;
    case T_TEXT: named("text"); break;
    case T_IMAGE: named("image"); break;
    case T_UNITEXT: named("unitext"); break;
    default: sized("varchar", 255); break;
    }
    // The format alone does not rule out null, so the type allows it.
    t.nullable = true;
    return t;
}

} // namespace

DeclaredType declaredTypeOfFormat(uint8_t type, uint32_t length, int precision, int scale, uint32_t userType)
{
    // A batch of parameter sets brings the same few formats thousands of
    // times: the last formats seen on this thread keep their parsed types.
    struct Entry {
        uint8_t type;
        uint32_t length;
        int precision, scale;
        uint32_t userType;
        DeclaredType t;
    };
    constexpr std::size_t kKept = 16;
    thread_local Entry kept[kKept];
    thread_local std::size_t used = 0, next = 0;
    for (std::size_t i = 0; i < used; i++) {
        const Entry& e = kept[i];
        if (e.type == type && e.length == length && e.precision == precision && e.scale == scale &&
            e.userType == userType)
            return e.t;
    }
    Entry& e = kept[next];
    e = Entry{type, length, precision, scale, userType, typeOfFormat(type, length, precision, scale, userType)};
    // The entries form a ring: once 16 are kept, the oldest is overwritten. Callers get a copy, so
    // replacing an entry does not affect them.
    next = (next + 1) % kKept;
    if (used < kKept) used++;
    return e.t;
}

DeclaredType declaredTypeOfWire(const WireColumn& c)
{
    DeclaredType t;
    std::string why;
    // The cases settled here keep the default nullability of DeclaredType, while
    // declaredTypeOfFormat marks its result nullable.
    if (c.family == Family::UniChar || c.family == Family::UniVarChar) {
        uint32_t n = c.declaredLength ? c.declaredLength : c.length / 2;
        parseDeclaredType(std::string(c.family == Family::UniChar ? "unichar(" : "univarchar(") +
                              std::to_string(n ? n : 1) + ")",
                          t, why);
        return t;
    }
    if (c.family == Family::Timestamp) {
        parseDeclaredType("varbinary(8)", t, why);
        return t;
    }
    if (c.family == Family::UInt && c.type == T_INT1) {
        parseDeclaredType("tinyint", t, why);
        return t;
    }
    return declaredTypeOfFormat(c.type, c.length, c.precision, c.scale, c.userType);
}

// Chooses the cell kind that keeps the number exact: whole numbers of up to 18 digits are
// integers, decimals of up to 15 digits are reals, and longer ones are text. Text with an exponent
// or other characters is read as a float.
Cell exactNumberCell(std::string_view text)
{
    // Every exact number a statement or a bulk row stores passes here: the
    // digits are looked at in place, and a text is made only for a value
    // kept as text.
    Cell c;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') i++;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    auto digitsEnd = [&text](std::size_t k) {
        while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) k++;
        return k;
    };
    std::size_t ipEnd = digitsEnd(i);
    std::string_view ip = text.substr(i, ipEnd - i), fp;
    i = ipEnd;
    if (i < text.size() && text[i] == '.') {
        std::size_t fpEnd = digitsEnd(i + 1);
        fp = text.substr(i + 1, fpEnd - i - 1);
        i = fpEnd;
    }
    if (i != text.size() || (ip.empty() && fp.empty())) {
        // Not a plain decimal (an exponent, say): a float.
        c.kind = Cell::Real;
        c.d = std::strtod(std::string(text).c_str(), nullptr);
        return c;
    }
    // Zeros that do not change the value are removed first, so 5.00 becomes the integer 5 and
    // 007.50 is treated as 7.5.
    ip.remove_prefix(std::min(ip.find_first_not_of('0'), ip.size()));
    while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
    // Minus zero is stored as plain zero.
    if (ip.empty() && fp.empty()) neg = false;
    // Eighteen digits always fit 64 bits, so the loop cannot overflow.
    if (fp.empty() && ip.size() <= 18) {
        int64_t v = 0;
        for (char d : ip) v = v * 10 + (d - '0');
        c.kind = Cell::Int;
        c.i = neg ? -v : v;
        return c;
    }
    std::size_t significant = ip.size() + fp.size();
    // Zeros right after the point are not significant: 0.00123 has three significant digits.
    if (ip.empty()) significant = fp.size() - std::min(fp.find_first_not_of('0'), fp.size());
    // Writes sign, digits and point without a NUL and returns the length; out must have room for
    // the bound computed below.
    auto canonical = [&](char* out) {
        char* at = out;
        if (neg) *at++ = '-';
        if (ip.empty()) *at++ = '0';
        else at = std::copy(ip.begin(), ip.end(), at);
        if (!fp.empty()) {
            *at++ = '.';
            at = std::copy(fp.begin(), fp.end(), at);
        }
        return static_cast<std::size_t>(at - out);
    };
    const std::size_t length = 3 + ip.size() + fp.size();  // sign, "0" or the digits, ".", NUL
    if (significant <= 15 && ip.size() + fp.size() <= 15 && fp.size() <= 22) {
        // The digits as one whole number, exact in a double, divided by a
        // power of ten that is exact too: the one rounding of the division
        // gives the double nearest the decimal, as reading its text would.
        static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        int64_t whole = 0;
        for (char d : ip) whole = whole * 10 + (d - '0');
        for (char d : fp) whole = whole * 10 + (d - '0');
        // For 12.50 the trailing zero is gone already, so this is 125 / 10.
        const double v = static_cast<double>(whole) / kTens[fp.size()];
        c.kind = Cell::Real;
        c.d = neg ? -v : v;
        return c;
    }
    // A fraction of more digits than a double shows (-1e-38 of a
    // numeric(38,38)) stays text: a double would read back in exponent form.
    if (significant <= 15 && fp.size() <= 15) {
        c.kind = Cell::Real;
        char buf[64];
        if (length <= sizeof buf) {
            buf[canonical(buf)] = '\0';
            c.d = std::strtod(buf, nullptr);
        } else {
            std::string canon(length, '\0');
            canon.resize(canonical(canon.data()));
            c.d = std::strtod(canon.c_str(), nullptr);
        }
        return c;
    }
    c.kind = Cell::Text;
    // Sized to the upper bound first so that canonical can write in place, then cut to what it
    // wrote.
    c.s.resize(length);
    c.s.resize(canonical(c.s.data()));
    return c;
}

} // namespace ts

namespace ts {

// Steps back while the first byte left out is a continuation byte. For the bytes 61 C3 A9 and n =
// 2 it returns 1, so the two-byte character is dropped whole.
std::size_t utf8Cut(std::string_view s, std::size_t n)
{
    if (n >= s.size()) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return n;
}

// Returns the byte offset after n characters, or the size when the text has fewer.
std::size_t utf8CutChars(std::string_view s, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); k++) {
        i++;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
    }
    return i;
}

std::size_t utf8CutUnits(std::string_view s, std::size_t units)
{
    std::size_t i = 0, used = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A four-byte sequence becomes a surrogate pair in UTF-16 and so uses two units; with one
        // unit left it is not taken.
        std::size_t need = len == 4 ? 2 : 1;
        // An incomplete sequence at the end is left out too.
        if (used + need > units || i + len > s.size()) break;
        used += need;
        i += len;
    }
    return i;
}

} // namespace ts

namespace ts {

bool parseConversionType(std::string_view text, DeclaredType& out, std::string& why)
{
    if (!parseDeclaredType(text, out, why)) return false;
    // A size given in the text stands as parsed. Without one, a conversion to varchar yields
    // length 30, where a column declaration would yield 1.
    if (text.find('(') != std::string_view::npos) return true;
    switch (out.family) {
    case Family::Char: case Family::VarChar: case Family::Binary: case Family::VarBinary:
    case Family::UniChar: case Family::UniVarChar:
        out.length = 30;
        break;
    default: break;
    }
    return true;
}

// Synonyms such as integer and dec are listed as well, in table order.
std::vector<std::string> declaredTypeNames()
{
    std::vector<std::string> out;
    for (const TypeRow& t : kTypes) out.push_back(t.name);
    return out;
}

} // namespace ts
