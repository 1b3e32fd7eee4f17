// The conversion matrices and type tables: every pair of C type and SQL type
// is decided by the rows below, which the predicates only read.
#include "base/conv/BaseConvMatrix.h"
#include "base/diag/BaseError.h"

#include <array>

namespace {

// ---------------------------------------------------------------------------
// C types and SQL types as bit positions, so that a row of a matrix is one
// mask. The last position of each list stands for every code not listed.

constexpr int16_t kCTypes[] = {
    SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BIT, SQL_C_TINYINT, SQL_C_STINYINT, SQL_C_UTINYINT,
    SQL_C_SHORT, SQL_C_SSHORT, SQL_C_USHORT, SQL_C_LONG, SQL_C_SLONG, SQL_C_ULONG,
    SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_NUMERIC, SQL_C_FLOAT, SQL_C_DOUBLE, SQL_C_BINARY,
    SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP, SQL_C_GUID,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    SQL_C_DEFAULT, SQL_ARD_TYPE, BASE_C_APP_CHARS, BASE_C_WIDE_CHARS,
};
// The list holds 39 codes at positions 0 to 38, so the catch-all position is 39. The order of the
// list carries no meaning, because masks and look-ups both get their positions from it through
// positionOf(); adding a code moves the catch-all up by itself.
constexpr int kCOther = static_cast<int>(std::size(kCTypes));

// A code used in a kCToSql mask must also stand here. One that is missing would silently turn into
// the catch-all bit and so let in every other unlisted SQL type as well.
constexpr int16_t kSqlTypes[] = {
    -97, -96, -95, SQL_GUID, SQL_WLONGVARCHAR, SQL_WVARCHAR, SQL_WCHAR, SQL_BIT, SQL_TINYINT,
    SQL_BIGINT, SQL_LONGVARBINARY, SQL_VARBINARY, SQL_BINARY, SQL_LONGVARCHAR, SQL_CHAR,
    SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT, SQL_FLOAT, SQL_REAL, SQL_DOUBLE,
    SQL_VARCHAR, SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP,
    101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
};
constexpr int kSqlOther = static_cast<int>(std::size(kSqlTypes));
// The catch-all needs a bit too, so it may be 63 at most: each list can grow from 39 to 63 codes
// before the row type has to change.
static_assert(kCOther < 64 && kSqlOther < 64, "a row is one 64-bit mask");

// Returns the first match, or N when the code is absent, and N is exactly the catch-all position.
// A caller therefore always gets a position that can be shifted into a mask and needs no test for
// "not found".
template <std::size_t N>
constexpr int positionOf(const int16_t (&codes)[N], int code)
{
    for (std::size_t i = 0; i < N; ++i)
        if (codes[i] == code)
            return static_cast<int>(i);
    return static_cast<int>(N);
}

// Bit of one C type in a kSqlToC mask. The constant is 64 bits wide because positions go beyond
// 31, SQL_C_DEFAULT for example being at position 35. A code missing from kCTypes gives bit 39,
// shared by all unlisted C types.
constexpr uint64_t c(int code)
{
    return 1ull << positionOf(kCTypes, code);
}
// The same for SQL types, in the masks of kCToSql. Bits from c() and s() have the same integer
// type but different meanings, so the compiler doesn't notice when one is used in place of the
// other.
constexpr uint64_t s(int code)
{
    return 1ull << positionOf(kSqlTypes, code);
}
// Both ends are included. A gap in the list between them would add the catch-all bit, so use this
// only for ranges listed in full, as 101 to 113 are.
constexpr uint64_t cRange(int first, int last)
{
    uint64_t m = 0;
    for (int t = first; t <= last; ++t)
        m |= c(t);
    return m;
}
constexpr uint64_t sRange(int first, int last)
{
    uint64_t m = 0;
    for (int t = first; t <= last; ++t)
        m |= s(t);
    return m;
}

// Sets the catch-all bit as well, so a row with this mask accepts codes that are in no list. Rows
// put together from c() or s() of listed codes refuse them.
constexpr uint64_t kAll = ~0ull;

// C types accepted for every SQL type towards the application.
constexpr uint64_t kCAlways = c(SQL_C_CHAR) | c(SQL_C_WCHAR) | c(SQL_C_BINARY) | c(SQL_C_DEFAULT) |
                              c(SQL_ARD_TYPE);
// SQL_C_NUMERIC counts as an integer here, which is what lets the SQL types 101 to 106 be read
// into it while they refuse SQL_C_BIT, SQL_C_FLOAT and SQL_C_DOUBLE.
constexpr uint64_t kCIntegers = c(SQL_C_UTINYINT) | c(SQL_C_UBIGINT) | c(SQL_C_STINYINT) |
                                c(SQL_C_SBIGINT) | c(SQL_C_ULONG) | c(SQL_C_USHORT) | c(SQL_C_SLONG) |
                                c(SQL_C_SSHORT) | c(SQL_C_TINYINT) | c(SQL_C_NUMERIC) | c(SQL_C_LONG) |
                                c(SQL_C_SHORT);
constexpr uint64_t kCNumbers = kCIntegers | c(SQL_C_BIT) | c(SQL_C_FLOAT) | c(SQL_C_DOUBLE);
// Cuts across the two interval families below: 101 and 102 belong to year-month, 103 to 106 to
// day-time. Exact numbers convert to and from any of these six, but not to or from 107 to 113.
constexpr uint64_t kCIntervalSingle = cRange(101, 106);
constexpr uint64_t kCIntervalYearMonth = c(101) | c(102) | c(107);
// Leaves out 107, which belongs to the year-month family. The two families share no code, so a row
// built on one of them refuses the other: SQL type 101 accepts C type 107 but not 103.
constexpr uint64_t kCIntervalDayTime = cRange(103, 106) | cRange(108, 113);

// Does not contain the catch-all bit, so as the fallback of kCToSql it refuses an unlisted C type
// paired with an unlisted SQL type.
constexpr uint64_t kSChar = s(-97) | s(-96) | s(-95) | s(SQL_WLONGVARCHAR) | s(SQL_WVARCHAR) |
                            s(SQL_WCHAR) | s(SQL_LONGVARCHAR) | s(SQL_CHAR) | s(SQL_VARCHAR);
// Kept apart from the approximate types and SQL_BIT because the C interval types 101 to 106 may go
// to exact numbers only.
constexpr uint64_t kSExact = s(SQL_TINYINT) | s(SQL_BIGINT) | s(SQL_NUMERIC) | s(SQL_DECIMAL) |
                             s(SQL_INTEGER) | s(SQL_SMALLINT);
constexpr uint64_t kSNumbers = kSExact | s(SQL_BIT) | s(SQL_FLOAT) | s(SQL_REAL) | s(SQL_DOUBLE);
constexpr uint64_t kSIntervalSingle = sRange(101, 106);
constexpr uint64_t kSIntervalYearMonth = s(101) | s(102) | s(107);
constexpr uint64_t kSIntervalDayTime = sRange(103, 106) | sRange(108, 113);

// One row of either matrix. A code should have a single row, since both the search and the dense
// table take the first match and ignore later ones.
struct Row {
    int16_t code;
    // In kSqlToC the bits are positions in kCTypes, in kCToSql positions in kSqlTypes.
    uint64_t accepted;
};

// Towards the application: by SQL type, the C types accepted. An SQL type not
// listed (the binary types, the ODBC 2 date codes, unknown codes) accepts
// kCAlways only.
constexpr Row kSqlToC[] = {
    {-97, kAll}, {-96, kAll}, {-95, kAll},
    {SQL_WLONGVARCHAR, kAll}, {SQL_WVARCHAR, kAll}, {SQL_WCHAR, kAll},
    {SQL_LONGVARCHAR, kAll}, {SQL_CHAR, kAll}, {SQL_VARCHAR, kAll},
    {SQL_GUID, kCAlways | c(SQL_C_GUID)},
    {SQL_BIT, kCAlways | kCNumbers},
    {SQL_FLOAT, kCAlways | kCNumbers},
    {SQL_REAL, kCAlways | kCNumbers},
    {SQL_DOUBLE, kCAlways | kCNumbers},
    {SQL_TINYINT, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_BIGINT, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_NUMERIC, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_DECIMAL, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_INTEGER, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_SMALLINT, kCAlways | kCNumbers | kCIntervalSingle},
    {SQL_TYPE_DATE, kCAlways | c(SQL_C_TYPE_DATE) | c(SQL_C_TYPE_TIMESTAMP)},
    {SQL_TYPE_TIME, kCAlways | c(SQL_C_TYPE_TIME) | c(SQL_C_TYPE_TIMESTAMP)},
    {SQL_TYPE_TIMESTAMP, kCAlways | c(SQL_C_TYPE_DATE) | c(SQL_C_TYPE_TIME) | c(SQL_C_TYPE_TIMESTAMP)},
    {101, kCAlways | kCIntegers | kCIntervalYearMonth},
    {102, kCAlways | kCIntegers | kCIntervalYearMonth},
    {103, kCAlways | kCIntegers | kCIntervalDayTime},
    {104, kCAlways | kCIntegers | kCIntervalDayTime},
    {105, kCAlways | kCIntegers | kCIntervalDayTime},
    {106, kCAlways | kCIntegers | kCIntervalDayTime},
    {107, kCAlways | kCIntervalYearMonth},
    {108, kCAlways | kCIntervalDayTime}, {109, kCAlways | kCIntervalDayTime},
    {110, kCAlways | kCIntervalDayTime}, {111, kCAlways | kCIntervalDayTime},
    {112, kCAlways | kCIntervalDayTime}, {113, kCAlways | kCIntervalDayTime},
};
// Has no catch-all bit, so an unlisted C type is refused for an unlisted SQL type.
constexpr uint64_t kSqlToCOther = kCAlways;

// From the application: by C type, the SQL types accepted. A C type not
// listed is accepted by the character SQL types only.
constexpr Row kCToSql[] = {
    {SQL_C_CHAR, kAll}, {SQL_C_WCHAR, kAll}, {SQL_C_BINARY, kAll}, {SQL_C_DEFAULT, kAll},
    {SQL_C_UTINYINT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_UBIGINT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_STINYINT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_SBIGINT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_ULONG, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_USHORT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_SLONG, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_SSHORT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_TINYINT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_NUMERIC, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_LONG, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_SHORT, kSChar | kSNumbers | kSIntervalSingle},
    {SQL_C_BIT, kSChar | kSNumbers},
    {SQL_C_FLOAT, kSChar | kSNumbers},
    {SQL_C_DOUBLE, kSChar | kSNumbers},
    {SQL_C_GUID, kSChar | s(SQL_GUID)},
    {SQL_C_TYPE_DATE, kSChar | s(SQL_TYPE_DATE) | s(SQL_TYPE_TIMESTAMP)},
    {SQL_C_TYPE_TIME, kSChar | s(SQL_TYPE_TIME) | s(SQL_TYPE_TIMESTAMP)},
    {SQL_C_TYPE_TIMESTAMP, kSChar | s(SQL_TYPE_DATE) | s(SQL_TYPE_TIME) | s(SQL_TYPE_TIMESTAMP)},
    {101, kSChar | kSExact | kSIntervalYearMonth},
    {102, kSChar | kSExact | kSIntervalYearMonth},
    {103, kSChar | kSExact | kSIntervalDayTime},
    {104, kSChar | kSExact | kSIntervalDayTime},
    {105, kSChar | kSExact | kSIntervalDayTime},
    {106, kSChar | kSExact | kSIntervalDayTime},
    {107, kSChar | kSIntervalYearMonth},
    {108, kSChar | kSIntervalDayTime}, {109, kSChar | kSIntervalDayTime},
    {110, kSChar | kSIntervalDayTime}, {111, kSChar | kSIntervalDayTime},
    {112, kSChar | kSIntervalDayTime}, {113, kSChar | kSIntervalDayTime},
};
// Also applies to SQL_ARD_TYPE, BASE_C_APP_CHARS and BASE_C_WIDE_CHARS, which are listed as C
// types but have no row in kCToSql.
constexpr uint64_t kCToSqlOther = kSChar;

// Takes the fallback mask as an argument because the two matrices treat a code without a row
// differently: kCAlways one way, kSChar the other.
template <std::size_t N>
uint64_t acceptedBy(const Row (&rows)[N], int code, uint64_t other)
{
    for (const Row& r : rows)
        if (r.code == code)
            return r.accepted;
    return other;
}

// The same look-ups as one indexed read for the codes from -128 to 127
// (every SQL type and every C type but the driver's own wide ones): the
// matrix check runs for every SQLGetData call. Built at compile time from
// the lists and rows above, so they stay the only source.
constexpr int kDenseLow = -128;
constexpr int kDenseSize = 256;

// Entry i belongs to code i - 128, so SQL_C_DEFAULT, code 99, is at index 227. Unlisted codes get
// the catch-all position, which fits the 8-bit entry because positions stay below 64.
template <std::size_t N>
constexpr std::array<uint8_t, kDenseSize> densePositions(const int16_t (&codes)[N])
{
    std::array<uint8_t, kDenseSize> t{};
    for (int i = 0; i < kDenseSize; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<uint8_t>(positionOf(codes, i + kDenseLow));
    return t;
}

// Must give the same answer as acceptedBy() for every code it covers, or a pair would be judged
// differently depending on which path is taken. Hence the start from the fallback mask and the
// stop at the first matching row.
template <std::size_t N>
constexpr std::array<uint64_t, kDenseSize> denseRows(const Row (&rows)[N], uint64_t other)
{
    std::array<uint64_t, kDenseSize> t{};
    for (int i = 0; i < kDenseSize; ++i) {
        uint64_t m = other;
        for (const Row& r : rows)
            if (r.code == i + kDenseLow) {
                m = r.accepted;
                break;
            }
        t[static_cast<std::size_t>(i)] = m;
    }
    return t;
}

// Guards each dense read. Codes are 16 bits wide, so values outside -128 to 127 can arrive and
// must go to the linear search instead of indexing past the table.
inline bool inDense(int code)
{
    return code >= kDenseLow && code < kDenseLow + kDenseSize;
}

// ---------------------------------------------------------------------------
// Classification of SQL types -97 to 12, one entry per code.

enum : uint8_t { kIsChar = 1, kIsCharOrBinary = 2, kIsCharBinaryOrGuid = 4 };
// Added to a code to get its index: -97 goes to 0 and 12, which is SQL_VARCHAR, to 109, the last
// of the 110 entries.
constexpr int kClassBase = 97;
constexpr int kClassEntries = 110;

constexpr int16_t kCharTypes[] = {-97, -96, -95, SQL_WLONGVARCHAR, SQL_WVARCHAR, SQL_WCHAR,
                                  SQL_LONGVARCHAR, SQL_CHAR, SQL_VARCHAR};
constexpr int16_t kBinaryTypes[] = {SQL_LONGVARBINARY, SQL_VARBINARY, SQL_BINARY};

// Runs at compile time, where an index outside the array is an error. A type code below -97 or
// above 12 added to the lists thus stops the build until the base and size are adjusted.
constexpr std::array<uint8_t, kClassEntries> makeClassTable()
{
    std::array<uint8_t, kClassEntries> t{};
    for (int16_t code : kCharTypes)
        t[code + kClassBase] = kIsChar | kIsCharOrBinary | kIsCharBinaryOrGuid;
    for (int16_t code : kBinaryTypes)
        t[code + kClassBase] = kIsCharOrBinary | kIsCharBinaryOrGuid;
    t[SQL_GUID + kClassBase] = kIsCharBinaryOrGuid;
    return t;
}
constexpr std::array<uint8_t, kClassEntries> kSqlTypeClass = makeClassTable();

// Codes outside the table have no class and answer false. SQL type 101, for instance, gives index
// 198 and is neither character nor binary here.
bool hasClass(int sqlType, uint8_t bit)
{
    int i = sqlType + kClassBase;
    return i >= 0 && i < kClassEntries && (kSqlTypeClass[i] & bit) != 0;
}

// ---------------------------------------------------------------------------
// SQL_C_DEFAULT by SQL type. The wide character types give SQL_C_CHAR to an
// ANSI application.
struct DefaultRow {
    int16_t sqlType;
    int16_t cType;
};
// Types without a row fall back to SQL_C_CHAR in defaultCTypeForSqlType(). That covers SQL_CHAR,
// SQL_VARCHAR and SQL_LONGVARCHAR, and also SQL_NUMERIC and SQL_DECIMAL, which are therefore
// delivered as text by default.
constexpr DefaultRow kDefaults[] = {
    {SQL_GUID, SQL_C_GUID},
    {SQL_WCHAR, SQL_C_WCHAR}, {SQL_WVARCHAR, SQL_C_WCHAR}, {SQL_WLONGVARCHAR, SQL_C_WCHAR},
    {SQL_BIT, SQL_C_BIT}, {SQL_TINYINT, SQL_C_TINYINT}, {SQL_BIGINT, SQL_C_SBIGINT},
    {SQL_BINARY, SQL_C_BINARY}, {SQL_VARBINARY, SQL_C_BINARY}, {SQL_LONGVARBINARY, SQL_C_BINARY},
    {SQL_INTEGER, SQL_C_LONG}, {SQL_SMALLINT, SQL_C_SHORT},
    {SQL_FLOAT, SQL_C_DOUBLE}, {SQL_DOUBLE, SQL_C_DOUBLE}, {SQL_REAL, SQL_C_FLOAT},
    {SQL_TYPE_DATE, SQL_C_TYPE_DATE}, {SQL_TYPE_TIME, SQL_C_TYPE_TIME},
    {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
    {101, 101}, {102, 102}, {103, 103}, {104, 104}, {105, 105}, {106, 106}, {107, 107},
    {108, 108}, {109, 109}, {110, 110}, {111, 111}, {112, 112}, {113, 113},
};

// A type code and the classes it gives, signed and unsigned.
struct ClassRow {
    int16_t code;
    int8_t signedClass;
    int8_t unsignedClass;
};

// C types that state their sign have the same class in both columns, so the unsigned attribute
// matters only for SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG. SQL_C_BINARY, SQL_C_DEFAULT and the
// interval types have no row and give -1.
constexpr ClassRow kCTypeClasses[] = {
    {SQL_C_CHAR, BASE_VC_CHAR, BASE_VC_CHAR}, {SQL_C_WCHAR, BASE_VC_CHAR, BASE_VC_CHAR},
    {SQL_C_BIT, BASE_VC_BIT, BASE_VC_BIT},
    {SQL_C_STINYINT, BASE_VC_INT8, BASE_VC_INT8}, {SQL_C_UTINYINT, BASE_VC_UINT8, BASE_VC_UINT8},
    {SQL_C_TINYINT, BASE_VC_INT8, BASE_VC_UINT8},
    {SQL_C_SSHORT, BASE_VC_INT16, BASE_VC_INT16}, {SQL_C_USHORT, BASE_VC_UINT16, BASE_VC_UINT16},
    {SQL_C_SHORT, BASE_VC_INT16, BASE_VC_UINT16},
    {SQL_C_SLONG, BASE_VC_INT32, BASE_VC_INT32}, {SQL_C_ULONG, BASE_VC_UINT32, BASE_VC_UINT32},
    {SQL_C_LONG, BASE_VC_INT32, BASE_VC_UINT32},
    {SQL_C_SBIGINT, BASE_VC_INT64, BASE_VC_INT64}, {SQL_C_UBIGINT, BASE_VC_UINT64, BASE_VC_UINT64},
    {SQL_C_NUMERIC, BASE_VC_DIGITS, BASE_VC_DIGITS},
    {SQL_C_FLOAT, BASE_VC_FLOAT, BASE_VC_FLOAT}, {SQL_C_DOUBLE, BASE_VC_DOUBLE, BASE_VC_DOUBLE},
    {SQL_C_TYPE_DATE, BASE_VC_DATE, BASE_VC_DATE}, {SQL_C_TYPE_TIME, BASE_VC_TIME, BASE_VC_TIME},
    {SQL_C_TYPE_TIMESTAMP, BASE_VC_TIMESTAMP, BASE_VC_TIMESTAMP},
    {SQL_C_GUID, BASE_VC_GUID, BASE_VC_GUID},
};

// The class a parameter takes towards the driver, by SQL type.
constexpr ClassRow kSqlTargetClasses[] = {
    {SQL_WLONGVARCHAR, BASE_VC_CHAR, BASE_VC_CHAR}, {SQL_WVARCHAR, BASE_VC_CHAR, BASE_VC_CHAR},
    {SQL_WCHAR, BASE_VC_CHAR, BASE_VC_CHAR}, {SQL_LONGVARCHAR, BASE_VC_CHAR, BASE_VC_CHAR},
    {SQL_CHAR, BASE_VC_CHAR, BASE_VC_CHAR}, {SQL_VARCHAR, BASE_VC_CHAR, BASE_VC_CHAR},
    {101, BASE_VC_CHAR, BASE_VC_CHAR}, {102, BASE_VC_CHAR, BASE_VC_CHAR},
    {103, BASE_VC_CHAR, BASE_VC_CHAR}, {104, BASE_VC_CHAR, BASE_VC_CHAR},
    {105, BASE_VC_CHAR, BASE_VC_CHAR}, {106, BASE_VC_CHAR, BASE_VC_CHAR},
    {107, BASE_VC_CHAR, BASE_VC_CHAR}, {108, BASE_VC_CHAR, BASE_VC_CHAR},
    {109, BASE_VC_CHAR, BASE_VC_CHAR}, {110, BASE_VC_CHAR, BASE_VC_CHAR},
    {111, BASE_VC_CHAR, BASE_VC_CHAR}, {112, BASE_VC_CHAR, BASE_VC_CHAR},
    {113, BASE_VC_CHAR, BASE_VC_CHAR},
    {SQL_BIT, BASE_VC_BIT, BASE_VC_BIT},
    {SQL_TINYINT, BASE_VC_INT8, BASE_VC_UINT8}, {SQL_SMALLINT, BASE_VC_INT16, BASE_VC_UINT16},
    {SQL_INTEGER, BASE_VC_INT32, BASE_VC_UINT32}, {SQL_BIGINT, BASE_VC_INT64, BASE_VC_UINT64},
    {SQL_BINARY, BASE_VC_BINARY, BASE_VC_BINARY}, {SQL_VARBINARY, BASE_VC_BINARY, BASE_VC_BINARY},
    {SQL_LONGVARBINARY, BASE_VC_BINARY, BASE_VC_BINARY},
    {SQL_NUMERIC, BASE_VC_DIGITS, BASE_VC_DIGITS}, {SQL_DECIMAL, BASE_VC_DIGITS, BASE_VC_DIGITS},
    {SQL_REAL, BASE_VC_FLOAT, BASE_VC_FLOAT},
    {SQL_FLOAT, BASE_VC_DOUBLE, BASE_VC_DOUBLE}, {SQL_DOUBLE, BASE_VC_DOUBLE, BASE_VC_DOUBLE},
    {SQL_TYPE_DATE, BASE_VC_DATE, BASE_VC_DATE}, {SQL_TYPE_TIME, BASE_VC_TIME, BASE_VC_TIME},
    {SQL_TYPE_TIMESTAMP, BASE_VC_TIMESTAMP, BASE_VC_TIMESTAMP},
    {SQL_GUID, BASE_VC_GUID, BASE_VC_GUID},
};

// Answers -1 for a code without a row, so the result must be tested before it is narrowed to the
// unsigned 16-bit type used for value classes.
template <std::size_t N>
int classOf(const ClassRow (&rows)[N], int code, bool isUnsigned)
{
    for (const ClassRow& r : rows)
        if (r.code == code)
            return isUnsigned ? r.unsignedClass : r.signedClass;
    return -1;
}

// Bytes of the fixed-size value classes, by class number.
constexpr uint8_t kClassSizes[26] = {
    0, 0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 0, sizeof(BaseDigitRecord), 4, 8, 6, 6, 16, 0, 0, 16,
    0, 0, 0, 0, sizeof(BaseTimeFraction),
};

} // namespace

// Returns the posted record so that the caller can append the message's parameters to it.
VoError* baseConvPost(uint16_t errorIndex, uint16_t messageNumber, bool warning)
{
    return warning ? basePostWarning(errorIndex, messageNumber) : basePostError(errorIndex, messageNumber);
}

// Zero means that the class has no fixed size or that the number is beyond the table; the two
// cases can't be told apart from the result.
std::size_t baseValueClassSize(uint16_t valueClass)
{
    return valueClass < std::size(kClassSizes) ? kClassSizes[valueClass] : 0;
}

bool baseSqlTypeIsChar(int sqlType)
{
    return hasClass(sqlType, kIsChar);
}

bool baseSqlTypeIsCharOrBinary(int sqlType)
{
    return hasClass(sqlType, kIsCharOrBinary);
}

bool baseSqlTypeIsCharBinaryOrGuid(int sqlType)
{
    return hasClass(sqlType, kIsCharBinaryOrGuid);
}

// The ANSI replacement looks at the C type found, not at the SQL type: SQL_WVARCHAR gives
// SQL_C_WCHAR, or SQL_C_CHAR when ansiApp is set, while SQL_INTEGER gives SQL_C_LONG either way.
int16_t defaultCTypeForSqlType(int16_t sqlType, bool ansiApp)
{
    for (const DefaultRow& r : kDefaults) {
        if (r.sqlType == sqlType)
            return r.cType == SQL_C_WCHAR && ansiApp ? SQL_C_CHAR : r.cType;
    }
    return SQL_C_CHAR;
}

int baseValueClassForCType(int16_t cType, bool isUnsigned)
{
    return classOf(kCTypeClasses, cType, isUnsigned);
}

// The sign matters for SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER and SQL_BIGINT. The interval types
// 101 to 113 are sent as text, and types such as -97 to -95, which have no row, give -1.
int baseTargetClassForSqlType(int16_t sqlType, bool isUnsigned)
{
    return classOf(kSqlTargetClasses, sqlType, isUnsigned);
}

// Both tables are indexed by code + 128 and are derived from the rows and the list, so a change to
// the matrix is made there and not here.
constexpr std::array<uint64_t, kDenseSize> baseSqlToCDenseRows = denseRows(kSqlToC, kSqlToCOther);
constexpr std::array<uint8_t, kDenseSize> baseCTypeDensePositions = densePositions(kCTypes);
static_assert(kDenseLow == -128 && kDenseSize == 256, "the inline check reads codes -128 to 127");

// The SQL type selects a mask and the C type a bit in it. SQL_INTEGER with C type 107 tests bit
// 28, which its row lacks, so the pair is refused; with SQL_C_LONG, bit 9 is set and it is
// accepted.
bool baseSqlToCAllowed(int16_t sqlType, int16_t cType)
{
    const uint64_t accepted = inDense(sqlType) ? baseSqlToCDenseRows[static_cast<std::size_t>(sqlType - kDenseLow)]
                                               : acceptedBy(kSqlToC, sqlType, kSqlToCOther);
    const int position = inDense(cType) ? baseCTypeDensePositions[static_cast<std::size_t>(cType - kDenseLow)]
                                        : positionOf(kCTypes, cType);
    return (accepted & (1ull << position)) != 0;
}

// Searches the rows and the list directly, without dense tables. SQL_C_LONG to SQL type 101 is
// allowed through kSIntervalSingle, whereas SQL_C_FLOAT, whose row lacks that group, is refused.
bool baseCToSqlAllowed(int16_t cType, int16_t sqlType)
{
    return (acceptedBy(kCToSql, cType, kCToSqlOther) & (1ull << positionOf(kSqlTypes, sqlType))) != 0;
}

// Posts an error only on refusal. The parameters are the column number, then the source type and
// the target type.
VoStatus baseCheckSqlToC(uint16_t columnNumber, int16_t sqlType, int16_t cType)
{
    if (baseSqlToCAllowed(sqlType, cType))
        return VO_OK;
    baseConvPost(BASE_CONV_ERR_RESTRICTED, BASE_MSG_SQL_TO_C_REFUSED)
        ->addParamUnsigned(columnNumber)
        ->addParamSigned(sqlType)
        ->addParamSigned(cType);
    return VO_FAIL;
}

// Counterpart for parameters. The source is now the C type, so the two type codes are appended in
// the opposite order to baseCheckSqlToC().
VoStatus baseCheckCToSql(uint16_t parameterNumber, int16_t cType, int16_t sqlType)
{
    if (baseCToSqlAllowed(cType, sqlType))
        return VO_OK;
    baseConvPost(BASE_CONV_ERR_RESTRICTED, BASE_MSG_C_TO_SQL_REFUSED)
        ->addParamUnsigned(parameterNumber)
        ->addParamSigned(cType)
        ->addParamSigned(sqlType);
    return VO_FAIL;
}
