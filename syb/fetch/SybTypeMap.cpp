// The mapping of TDS datatypes to ODBC SQL types, type names and sizes.
#include "syb/fetch/SybTypeMap.h"
#include "base/stmt/BaseRecord.h"
#include "tds/token/TDSDatatypes.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

namespace {

// The largest signed 32-bit value, reported as the size of text, image and unitext columns
// whatever length the wire gave; times() uses the same limit.
constexpr int64_t kLongSize = 2147483647;

// A length multiplied, or -1 when it leaves 32 bits.
int64_t times(int64_t length, int64_t factor)
{
    // The product is formed in 64 bits, so it is exact before the test: 800,000,000 times 3 is
    // 2,400,000,000, above the limit, and gives -1 rather than a wrapped size.
    int64_t r = length * factor;
    return r > 2147483647 ? -1 : r;
}

// Character sizing: the column size is the wire length, the data is case
// sensitive; under the Unicode rule the wide type and an octet length in the
// wide form.
void charColumn(SybColumnType* out, const SybTypeMapContext& cx, const char16_t* name, int16_t narrow,
                int16_t wide, uint32_t wireLength)
{
    out->typeName = name;
    out->character = true;
    out->columnSize = wireLength;
    // Precision is a 16-bit field, so a longer column is capped at 32767 here; columnSize still
    // carries the full wire length.
    out->precision = static_cast<int16_t>(wireLength > 32767 ? 32767 : wireLength);
    out->flags |= BaseRecord::FLAG_CASE_SENSITIVE;
    out->octetLength = wireLength;
    // Without the Unicode rule the narrow type is final and the octet length stays the wire
    // length. The scaling further down applies only to columns reported with the wide type.
    if (!cx.unicodeRule) {
        out->sqlType = narrow;
        return;
    }
    out->sqlType = wide;
    // For forms 1 and 2 the code page sets the growth per wire byte: a char(100) column has an
    // octet length of 300 under code page 106 and 200 under 1014. With another code page it stays
    // 100.
    if (cx.wideForm == 1 || cx.wideForm == 2) {
        if (cx.wideCodePage == 106)
            out->octetLength = times(wireLength, 3);
        else if (cx.wideCodePage == 1014)
            out->octetLength = times(wireLength, 2);
    } else if (cx.wideForm != 0 && cx.wideCharSize > 1) {
        out->octetLength = times(wireLength, cx.wideCharSize);
    }
}

// Fills in an exact integer column. The caller passes the decimal digits of the largest value, and
// the octet length follows from the SQL type, with 8 for anything that is not tinyint, smallint or
// integer.
void integerColumn(SybColumnType* out, const char16_t* name, int16_t sqlType, int16_t digits, bool isUnsigned)
{
    out->typeName = name;
    out->sqlType = sqlType;
    out->columnSize = digits;
    out->precision = digits;
    out->searchable = SQL_PRED_BASIC;
    if (isUnsigned)
        out->flags |= BaseRecord::FLAG_UNSIGNED;
    switch (sqlType) {
    case SQL_TINYINT: out->octetLength = 1; break;
    case SQL_SMALLINT: out->octetLength = 2; break;
    case SQL_INTEGER: out->octetLength = 4; break;
    default: out->octetLength = 8; break;
    }
}

// Describes a nullable integer, whose width is known only from the wire length. One byte is
// reported as unsigned, which matches integerValue() decoding a single byte as BASE_VC_UINT8. A
// length other than 1, 2 or 8 is described as int.
void signedByLength(SybColumnType* out, uint32_t length)
{
    switch (length) {
    case 1: integerColumn(out, u"tinyint", SQL_TINYINT, 3, true); break;
    case 2: integerColumn(out, u"smallint", SQL_SMALLINT, 5, false); break;
    case 8:
        integerColumn(out, u"bigint", SQL_BIGINT, 19, false);
        // Replaces the user type stored by sybMapTdsType(), so a bigint reports 42 whether it
        // arrives with a fixed or a length-dependent datatype.
        out->userType = 42;
        break;
    default: integerColumn(out, u"int", SQL_INTEGER, 10, false); break;
    }
}

// The unsigned counterpart of signedByLength(). The SQL types are the same, so FLAG_UNSIGNED and
// the type name are what tell the two apart; bigint also goes from 19 to 20 digits, as
// 18446744073709551615 needs.
void unsignedByLength(SybColumnType* out, uint32_t length)
{
    switch (length) {
    case 1: integerColumn(out, u"tinyint", SQL_TINYINT, 3, true); break;
    case 2: integerColumn(out, u"unsigned smallint", SQL_SMALLINT, 5, true); break;
    case 8:
        integerColumn(out, u"unsigned bigint", SQL_BIGINT, 20, true);
        out->userType = 45;
        break;
    default: integerColumn(out, u"unsigned int", SQL_INTEGER, 10, true); break;
    }
}

// Sizes an approximate number: the precision is the decimal digits the binary format holds
// reliably, 7 for four bytes and 15 for eight.
void floatColumn(SybColumnType* out, bool four)
{
    out->typeName = four ? u"real" : u"float";
    out->sqlType = four ? SQL_REAL : SQL_FLOAT;
    out->precision = four ? 7 : 15;
    out->columnSize = out->precision;
    out->octetLength = four ? 4 : 8;
    out->searchable = SQL_PRED_BASIC;
    out->fixedFlag = false;
}

// Money is described as a decimal of fixed scale 4. The precision covers the whole integer range
// of ten-thousandths: 214748.3647 has 10 digits and 922337203685477.5807 has 19.
void moneyColumn(SybColumnType* out, bool small)
{
    out->typeName = small ? u"smallmoney" : u"money";
    out->sqlType = SQL_DECIMAL;
    out->precision = small ? 10 : 19;
    out->scale = 4;
    out->columnSize = out->precision;
    // Two more than the digits, for the sign and the decimal point: 12 for smallmoney, 21 for
    // money.
    out->octetLength = out->precision + 2;
    out->flags |= BaseRecord::FLAG_FIXED_PREC_SCALE;
    out->searchable = SQL_PRED_BASIC;
}

// A date, time or timestamp column: its column size is its text's length
// (precision), the scale its fraction digits; the C structure's size is
// the octet length. A time column is not searchable and not fixed.
void temporalColumn(SybColumnType* out, const char16_t* name, int16_t sqlType, int16_t precision, int16_t scale)
{
    out->typeName = name;
    out->sqlType = sqlType;
    out->intervalCode = sqlType == SQL_TYPE_DATE ? SQL_CODE_DATE
                        : sqlType == SQL_TYPE_TIME ? SQL_CODE_TIME
                                                   : SQL_CODE_TIMESTAMP;
    out->precision = precision;
    out->scale = scale;
    out->columnSize = precision;
    out->octetLength = sqlType == SQL_TYPE_TIMESTAMP ? 16 : 6;
    if (sqlType == SQL_TYPE_TIME) {
        out->searchable = SQL_UNSEARCHABLE;
        out->fixedFlag = false;
    }
}

void datetimeColumn(SybColumnType* out, bool small)
{
    // 16 is the length of "YYYY-MM-DD HH:MM" and 23 that of "YYYY-MM-DD HH:MM:SS.mmm", which is
    // why the scales are 0 and 3.
    temporalColumn(out, small ? u"smalldatetime" : u"datetime", SQL_TYPE_TIMESTAMP, small ? 16 : 23, small ? 0 : 3);
}

void longColumn(SybColumnType* out, const char16_t* name, int16_t sqlType, const SybTypeMapContext& cx,
                bool wide)
{
    out->typeName = name;
    out->sqlType = sqlType;
    // 1073741823 is half of kLongSize rounded down, the number of two-byte characters that fit;
    // the octet length stays in bytes either way.
    out->columnSize = wide && cx.columnSizeAsCharacter ? 1073741823 : kLongSize;
    out->octetLength = kLongSize;
    out->searchable = SQL_PRED_CHAR;
    out->fixedFlag = false;
    if (wide)
        out->codePage = 1014;
}

} // namespace

// Describes a result column from its wire datatype. The datatype picks the case; within a case the
// user type or the wire length separates types that share one datatype. Returns false for a
// datatype it does not map, and then out holds only defaults and the user type, because it is
// reset first.
bool sybMapTdsType(uint8_t datatype, uint32_t userType, uint32_t wireLength, uint8_t precision, uint8_t scale,
                   bool computeRow, const SybTypeMapContext& cx, SybColumnType* out)
{
    *out = SybColumnType{};
    out->userType = userType;
    if (datatype < 34 || datatype > 225)
        return false;
    switch (datatype) {
    case TDS_IMAGE:
        // An image datatype with user type 36 carries unitext, so it must be described as wide
        // character data. sybDecodeValue() tests the same user type to give it the character
        // class.
        if (userType == 36)
            longColumn(out, u"unitext", SQL_WLONGVARCHAR, cx, true);
        else
            longColumn(out, u"image", SQL_LONGVARBINARY, cx, false);
        return true;
    case TDS_UNITEXT:
        longColumn(out, u"unitext", SQL_WLONGVARCHAR, cx, true);
        return true;
    case TDS_TEXT:
        // Text becomes a wide type under the Unicode rule but still passes false for wide, so its
        // column size is not halved and its code page is left alone.
        longColumn(out, u"text", cx.unicodeRule ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR, cx, false);
        out->flags |= BaseRecord::FLAG_CASE_SENSITIVE;
        out->character = true;
        return true;
    case TDS_VARBINARY:
    case TDS_BINARY:
    case TDS_LONGBINARY:
        // User types 34 and 35 mark two-byte character data sent under a binary datatype. They
        // have to be caught before the binary handling below, which would report them as
        // varbinary.
        if (userType == 34 || userType == 35) {
            out->typeName = userType == 34 ? u"unichar" : u"univarchar";
            out->sqlType = userType == 34 ? SQL_WCHAR : SQL_WVARCHAR;
            out->codePage = 1014;
            out->character = true;
            out->flags |= BaseRecord::FLAG_CASE_SENSITIVE;
            // The wire length counts bytes, two per character: 60 bytes are a column size of 30
            // when sizes are given in characters, and 60 otherwise.
            out->columnSize = cx.columnSizeAsCharacter ? wireLength / 2 : wireLength;
            out->precision = static_cast<int16_t>(out->columnSize > 32767 ? 32767 : out->columnSize);
            out->octetLength = wireLength;
            // Each two-byte unit is allowed three bytes here, so 60 wire bytes are 30 units and an
            // octet length of 90. The halving comes first because the factor applies to units, not
            // to wire bytes.
            if ((cx.wideForm == 1 || cx.wideForm == 2) && cx.wideCodePage == 106)
                out->octetLength = times(wireLength / 2, 3);
            else if (cx.wideForm >= 3 && cx.wideCharSize != 2)
                out->octetLength = wireLength / 2;
            return true;
        }
        out->columnSize = wireLength;
        out->octetLength = wireLength;
        out->precision = static_cast<int16_t>(wireLength > 32767 ? 32767 : wireLength);
        // The user type decides between binary, timestamp and varbinary, not the datatype:
        // TDS_BINARY with a user type other than 3 or 80 is still reported as varbinary.
        if (userType == 3) {
            out->typeName = u"binary";
            out->sqlType = SQL_BINARY;
        } else if (userType == 80) {
            out->typeName = u"timestamp";
            out->sqlType = SQL_VARBINARY;
            // This timestamp is a row version, not a date: it stays binary, is flagged as such and
            // is marked read-only.
            out->flags |= BaseRecord::FLAG_ROWVER;
            out->updatable = SQL_ATTR_READONLY;
        } else {
            out->typeName = u"varbinary";
            out->sqlType = SQL_VARBINARY;
        }
        return true;
    case TDS_INTN:
        signedByLength(out, wireLength);
        return true;
    case TDS_VARCHAR:
    case TDS_LONGCHAR:
        switch (userType) {
        case 1: charColumn(out, cx, u"char", SQL_CHAR, SQL_WCHAR, wireLength); break;
        case 24: charColumn(out, cx, u"nchar", SQL_CHAR, SQL_WCHAR, wireLength); break;
        case 25: charColumn(out, cx, u"nvarchar", SQL_VARCHAR, SQL_WVARCHAR, wireLength); break;
        case 2:
            charColumn(out, cx, u"varchar", SQL_VARCHAR, SQL_WVARCHAR, wireLength);
            // Set for user type 2 only, when the server version is known (not 0) and below 1500,
            // and never for a compute row. The TDS_CHAR case also yields varchar for user type 2
            // but leaves this unset.
            out->redescribe = cx.serverVersion != 0 && cx.serverVersion < 1500 && !computeRow;
            break;
        default: charColumn(out, cx, u"varchar", SQL_VARCHAR, SQL_WVARCHAR, wireLength); break;
        }
        return true;
    case TDS_UINTN:
    case TDS_UINTN_ALT:
        unsignedByLength(out, wireLength);
        return true;
    case TDS_CHAR:
        if (userType == 2)
            charColumn(out, cx, u"varchar", SQL_VARCHAR, SQL_WVARCHAR, wireLength);
        else
            charColumn(out, cx, u"char", SQL_CHAR, SQL_WCHAR, wireLength);
        return true;
    case TDS_INT1:
    case TDS_UINT1:
    case TDS_UINT1_ALT:
        integerColumn(out, u"tinyint", SQL_TINYINT, 3, true);
        return true;
    case TDS_DATE:
    case TDS_DATEN:
        temporalColumn(out, u"date", SQL_TYPE_DATE, 10, 0);
        return true;
    case TDS_BIT:
        out->typeName = u"bit";
        out->sqlType = SQL_BIT;
        out->columnSize = 1;
        out->precision = 1;
        out->octetLength = 1;
        return true;
    case TDS_TIME:
    case TDS_TIMEN:
        // "HH:MM:SS" is 8 characters and "HH:MM:SS.mmm" is 12. sybDecodeValue() has its own
        // truncateTimeFractions in the request; the two settings must agree, or the described
        // precision will not match the delivered value.
        temporalColumn(out, u"time", SQL_TYPE_TIME, cx.truncateTimeFractions ? 8 : 12, cx.truncateTimeFractions ? 0 : 3);
        return true;
    case TDS_INT2:
        integerColumn(out, u"smallint", SQL_SMALLINT, 5, false);
        return true;
    case TDS_INT4:
        integerColumn(out, u"int", SQL_INTEGER, 10, false);
        return true;
    case TDS_INT8:
    case TDS_INT8_ALT:
        integerColumn(out, u"bigint", SQL_BIGINT, 19, false);
        out->userType = 42;
        return true;
    case TDS_DATETIME4:
        datetimeColumn(out, true);
        return true;
    case TDS_FLT4:
        floatColumn(out, true);
        return true;
    case TDS_MONEY:
        moneyColumn(out, false);
        return true;
    case TDS_DATETIME:
        datetimeColumn(out, false);
        return true;
    case TDS_FLT8:
        floatColumn(out, false);
        return true;
    case TDS_UINT2:
    case TDS_UINT2_ALT:
        integerColumn(out, u"unsigned smallint", SQL_SMALLINT, 5, true);
        return true;
    case TDS_UINT4:
        integerColumn(out, u"unsigned int", SQL_INTEGER, 10, true);
        return true;
    case TDS_BIGDATETIMEN:
        // "YYYY-MM-DD HH:MM:SS.ffffff": every microsecond of the value.
        temporalColumn(out, u"bigdatetime", SQL_TYPE_TIMESTAMP, 26, 6);
        return true;
    case TDS_BIGTIMEN:
        // TruncateTimeTypeFractions cuts the milliseconds of time; bigtime
        // keeps its microseconds, as bigdatetime does.
        temporalColumn(out, u"bigtime", SQL_TYPE_TIME, 15, 6);
        return true;
    case TDS_UINT8:
    case TDS_UINT8_ALT:
        integerColumn(out, u"unsigned bigint", SQL_BIGINT, 20, true);
        out->userType = 45;
        return true;
    case TDS_DECN:
    case TDS_NUMN:
        out->typeName = datatype == TDS_DECN ? u"decimal" : u"numeric";
        out->sqlType = datatype == TDS_DECN ? SQL_DECIMAL : SQL_NUMERIC;
        out->precision = precision;
        out->scale = scale;
        out->columnSize = precision;
        // Room for the digits plus a sign and a decimal point: numeric(10,2) gives 12.
        out->octetLength = precision + 2;
        out->searchable = SQL_PRED_BASIC;
        return true;
    case TDS_FLTN:
        // A nullable type has one datatype for both widths, so four bytes mean the small form and
        // any other length the large one. The money and datetime cases below work the same way.
        floatColumn(out, wireLength == 4);
        return true;
    case TDS_MONEYN:
        moneyColumn(out, wireLength == 4);
        return true;
    case TDS_DATETIMN:
        datetimeColumn(out, wireLength == 4);
        return true;
    case TDS_MONEY4:
        moneyColumn(out, true);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Value decoding.

#include "base/BaseTypes.h"

#include <cstring>

// The scratch digit record is handed out as a bare address and length under BASE_VC_DIGITS, so its
// size must match BaseDigitRecord. Only the size is checked here; a change to the fields has to be
// made in both.
static_assert(sizeof(SybDecodeScratch::digits) == sizeof(BaseDigitRecord), "digit record layout");

// Writes an unsigned big-endian number as decimal characters, without a terminator, and returns
// how many. Zero gives one '0', so a return of 0 always means failure: too little room, or more
// than 64 significant bytes.
uint32_t sybMagnitudeToDigits(const uint8_t* magnitude, uint32_t bytes, char* out, uint32_t room)
{
    // Skip leading zero bytes.
    while (bytes > 0 && *magnitude == 0) {
        ++magnitude;
        --bytes;
    }
    if (bytes == 0) {
        if (room < 1)
            return 0;
        out[0] = '0';
        return 1;
    }
    // The first byte is not zero here, so the value is not zero and the loop yields at least one
    // digit. 20 characters hold the largest 64-bit value, 18446744073709551615.
    if (bytes <= 8) {
        uint64_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            v = (v << 8) | magnitude[i];
        char tmp[20];
        uint32_t n = 0;
        while (v != 0) {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        if (n > room)
            return 0;
        for (uint32_t i = 0; i < n; ++i)
            out[i] = tmp[n - 1 - i];
        return n;
    }
    // Repeated division by 10^9 of 32-bit limbs, most significant first.
    constexpr uint32_t kMaxLimbs = 16; // 64 bytes, beyond any precision the server sends
    uint32_t limbs[kMaxLimbs];
    uint32_t count = (bytes + 3) / 4;
    if (count > kMaxLimbs)
        return 0;
    // The odd bytes go into the first limb so that the others are full: 9 bytes give limbs of 1, 4
    // and 4 bytes.
    uint32_t lead = bytes % 4 == 0 ? 4 : bytes % 4;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t take = i == 0 ? lead : 4;
        uint32_t v = 0;
        for (uint32_t k = 0; k < take; ++k)
            v = (v << 8) | magnitude[at++];
        limbs[i] = v;
    }
    // 16 limbs are 512 bits, at most 155 decimal digits, so 160 is enough. The digits are
    // collected lowest first and reversed at the end.
    char tmp[160];
    uint32_t n = 0;
    uint32_t first = 0;
    while (first < count) {
        uint64_t rem = 0;
        for (uint32_t i = first; i < count; ++i) {
            // The remainder is below 10^9, so the quotient of this 64-bit value always fits back
            // into 32 bits.
            uint64_t cur = (rem << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        // Limbs that have become zero are dropped from the front. This shortens the next pass and
        // ends the outer loop once the whole quotient is zero.
        while (first < count && limbs[first] == 0)
            ++first;
        uint32_t chunk = static_cast<uint32_t>(rem);
        for (int d = 0; d < 9; ++d) {
            // Only the last chunk may stop early; the others must give all nine digits, zeros
            // included. 10^20 + 7 yields the chunks 7, 0 and 100, written as 9, 9 and 3 digits, 21
            // in all.
            if (first >= count && chunk == 0)
                break;
            tmp[n++] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    if (n > room)
        return 0;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

namespace {

// A signed 64-bit amount of ten-thousandths as a digit record of scale 4.
void moneyDigits(int64_t amount, SybDecodeScratch& s, SybDecoded* out)
{
    auto& d = s.digits;
    d.negative = amount < 0 ? 1 : 0;
    // Adding 1 before the negation keeps the smallest 64-bit amount in range, since its positive
    // counterpart does not exist as int64_t.
    uint64_t magnitude = amount < 0 ? static_cast<uint64_t>(-(amount + 1)) + 1 : static_cast<uint64_t>(amount);
    uint8_t be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<uint8_t>(magnitude >> (8 * (7 - i)));
    uint32_t n = sybMagnitudeToDigits(be, 8, d.digits, sizeof d.digits);
    d.digitCount = static_cast<int16_t>(n);
    // integerDigits places the decimal point and may be negative: 12345 is five digits with 1
    // before the point, 1.2345, while 5 is one digit with -3, meaning 0.0005.
    d.integerDigits = static_cast<int16_t>(static_cast<int32_t>(n) - 4);
    d.exponent = 0;
    // Zero has the single digit '0', which the scale would otherwise turn into integerDigits of
    // -3; it is stored as a plain 0 instead.
    if (magnitude == 0) {
        d.digitCount = 1;
        d.integerDigits = 1;
    }
    out->valueClass = BASE_VC_DIGITS;
    out->data = &d;
    out->length = sizeof d;
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads n little-endian bytes, whatever the alignment. n must not exceed 8, because a shift of 64
// bits or more is undefined; integerValue() checks the length first.
uint64_t leN(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

bool integerTarget(int16_t cType)
{
    switch (cType) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_BIT:
        return true;
    default:
        return false;
    }
}

// Decodes a sign byte, nonzero for negative, followed by a big-endian magnitude. Whole numbers
// bound for a numeric C type become 64-bit integers, the rest a digit record. A sign byte alone
// decodes as zero.
bool decimalValue(const SybDecodeRequest& rq, const uint8_t* v, uint32_t length, SybDecodeScratch& s,
                  SybDecoded* out)
{
    if (length < 1)
        return false;
    const bool negative = v[0] != 0;
    const uint8_t* magnitude = v + 1;
    const uint32_t bytes = length - 1;
    uint32_t significant = bytes;
    const uint8_t* m = magnitude;
    // Leading zeros are skipped so that the size of the value decides, not the declared precision:
    // a wide numeric(38,0) holding 42 still takes the integer path.
    while (significant > 0 && *m == 0) {
        ++m;
        --significant;
    }
    // Whole numbers that fit 64 bits go to integer targets as integers:
    // NUMERIC(10,0) into SQL_C_SLONG without text.
    if (rq.scale == 0 && significant <= 8) {
        uint64_t mag = 0;
        for (uint32_t i = 0; i < significant; ++i)
            mag = (mag << 8) | m[i];
        // A negative magnitude may reach 2^63, one more than a positive int64_t. Beyond that the
        // value falls through to the digit record.
        if (!negative || mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
            if (negative) {
                // The magnitude 2^63 is handled apart because it cannot be negated as an int64_t:
                // the positive value does not exist.
                s.number.i64 = mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
                out->valueClass = BASE_VC_INT64;
            } else if (mag <= static_cast<uint64_t>(INT64_MAX)) {
                s.number.i64 = static_cast<int64_t>(mag);
                out->valueClass = BASE_VC_INT64;
            } else {
                s.number.u64 = mag;
                out->valueClass = BASE_VC_UINT64;
            }
            // For other targets, such as character data, the value class set above is provisional:
            // control falls through and the digit record replaces class, data and length.
            if (integerTarget(rq.cType) || rq.cType == SQL_C_FLOAT || rq.cType == SQL_C_DOUBLE) {
                out->data = &s.number;
                out->length = 8;
                return true;
            }
        }
    }
    // Exact digits with the scale, for any length.
    auto& d = s.digits;
    uint32_t n = sybMagnitudeToDigits(m, significant, d.digits, sizeof d.digits);
    if (n == 0)
        return false;
    d.negative = negative ? 1 : 0;
    d.digitCount = static_cast<int16_t>(n);
    d.exponent = 0;
    if (n == 1 && d.digits[0] == '0') {
        // A zero sent with a negative sign byte loses the sign, so it cannot come out as "-0".
        d.negative = 0;
        d.integerDigits = 1;
    } else {
        // -123.45 with scale 2 has the digits 12345, so 5 - 2 = 3 stand before the point. 12 with
        // scale 5 gives -3, which is 0.00012.
        d.integerDigits = static_cast<int16_t>(static_cast<int32_t>(n) - rq.scale);
    }
    out->valueClass = BASE_VC_DIGITS;
    out->data = &d;
    out->length = sizeof d;
    return true;
}

// An integer of 1, 2, 4 or 8 bytes into the scratch number, signed or not
// (one byte is always unsigned, as TINYINT is).
bool integerValue(const uint8_t* v, uint32_t length, bool isUnsigned, SybDecodeScratch& s, SybDecoded* out)
{
    if (length != 1 && length != 2 && length != 4 && length != 8)
        return false;
    uint64_t raw = leN(v, length);
    out->data = &s.number;
    out->length = length;
    switch (length) {
    case 1:
        s.number.u8 = static_cast<uint8_t>(raw);
        out->valueClass = BASE_VC_UINT8;
        break;
    case 2:
        if (isUnsigned)
            s.number.u16 = static_cast<uint16_t>(raw);
        else
            s.number.i16 = static_cast<int16_t>(raw);
        out->valueClass = isUnsigned ? BASE_VC_UINT16 : BASE_VC_INT16;
        break;
    case 4:
        if (isUnsigned)
            s.number.u32 = static_cast<uint32_t>(raw);
        else
            s.number.i32 = static_cast<int32_t>(raw);
        out->valueClass = isUnsigned ? BASE_VC_UINT32 : BASE_VC_INT32;
        break;
    default:
        if (isUnsigned)
            s.number.u64 = raw;
        else
            s.number.i64 = static_cast<int64_t>(raw);
        out->valueClass = isUnsigned ? BASE_VC_UINT64 : BASE_VC_INT64;
        break;
    }
    return true;
}


} // namespace

// Turns one wire value into a typed pointer and length. Character and binary data stay in the wire
// buffer, and everything else is placed in the scratch, so both must outlive the use of out.
// refusal is written only when a date or time conversion fails; a bad length returns false and
// leaves it as it was.
bool sybDecodeValue(const SybDecodeRequest& rq, const uint8_t* v, uint32_t length, SybDecodeScratch& s,
                    SybDecoded* out)
{
    out->data = v;
    out->length = length;
    switch (rq.datatype) {
    case TDS_VARBINARY:
    case TDS_BINARY:
    case TDS_LONGBINARY:
    case TDS_IMAGE:
        // The same user types that sybMapTdsType() describes as unichar, univarchar and unitext
        // are character data, though their datatype is binary.
        out->valueClass = rq.userType == 34 || rq.userType == 35 || rq.userType == 36 ? BASE_VC_CHAR : BASE_VC_BINARY;
        return true;
    case TDS_UNITEXT:
    case TDS_VARCHAR:
    case TDS_CHAR:
    case TDS_LONGCHAR:
    case TDS_TEXT:
        out->valueClass = BASE_VC_CHAR;
        return true;
    case TDS_INTN:
    case TDS_INT1:
    case TDS_INT2:
    case TDS_INT4:
    case TDS_INT8:
    case TDS_INT8_ALT:
    case TDS_BIT:
        return integerValue(v, length, false, s, out);
    case TDS_UINTN_ALT:
    case TDS_UINTN:
    case TDS_UINT1:
    case TDS_UINT1_ALT:
    case TDS_UINT2:
    case TDS_UINT2_ALT:
    case TDS_UINT4:
    case TDS_UINT8:
    case TDS_UINT8_ALT:
        return integerValue(v, length, true, s, out);
    case TDS_FLT4:
    case TDS_FLT8:
    case TDS_FLTN:
        // The length picks the width, not the datatype, so one branch serves the fixed and
        // nullable forms. memcpy is used because the wire pointer need not be aligned.
        if (length == 4) {
            std::memcpy(&s.number.f32, v, 4);
            out->valueClass = BASE_VC_FLOAT;
        } else if (length == 8) {
            std::memcpy(&s.number.f64, v, 8);
            out->valueClass = BASE_VC_DOUBLE;
        } else {
            return false;
        }
        out->data = &s.number;
        return true;
    case TDS_MONEY:
    case TDS_MONEYN:
    case TDS_MONEY4:
        if (length == 8) {
            // The high half first, then the low half.
            int64_t amount = static_cast<int64_t>((static_cast<uint64_t>(le32(v)) << 32) | le32(v + 4));
            moneyDigits(amount, s, out);
        } else if (length == 4) {
            // The cast to int32_t must come before the widening to 64 bits, so that the sign is
            // kept: FF FF FF FF is -1, or -0.0001, not 429496.7295.
            moneyDigits(static_cast<int32_t>(le32(v)), s, out);
        } else {
            return false;
        }
        return true;
    case TDS_DATETIME:
    case TDS_DATETIME4:
    case TDS_DATETIMN: {
        if (length != 4 && length != 8)
            return false;
        TDSTimestamp t{};
        // The length is passed along because the four-byte and eight-byte forms share this branch.
        if (tdsDateTimeToTimestamp(length, v, &t) != 0) {
            out->refusal = SybDecoded::OUT_OF_RANGE;
            return false;
        }
        static_assert(sizeof(TDSTimestamp) == 16, "timestamp structure");
        std::memcpy(s.number.raw, &t, sizeof t);
        out->valueClass = BASE_VC_TIMESTAMP;
        out->data = &s.number;
        out->length = 16;
        return true;
    }
    case TDS_BIGDATETIMEN: {
        TDSTimestamp t{};
        if (length != 8)
            return false;
        if (tdsBigDateTimeToTimestamp(v, &t) != 0) {
            out->refusal = SybDecoded::OUT_OF_RANGE;
            return false;
        }
        std::memcpy(s.number.raw, &t, sizeof t);
        out->valueClass = BASE_VC_TIMESTAMP;
        out->data = &s.number;
        out->length = 16;
        return true;
    }
    case TDS_BIGTIMEN: {
        TDSTimeWithFraction t{};
        if (length != 8)
            return false;
        if (tdsBigTimeToTime(v, &t) != 0) {
            out->refusal = SybDecoded::OUT_OF_RANGE;
            return false;
        }
        std::memcpy(s.number.raw, &t, sizeof t);
        // The fraction is kept whatever rq.truncateTimeFractions says, in line with the scale of 6
        // reported for bigtime.
        out->valueClass = BASE_VC_TIME_FRACTION;
        out->length = 12;
        out->data = &s.number;
        return true;
    }
    case TDS_DATE:
    case TDS_DATEN: {
        if (length != 4)
            return false;
        TDSDate d{};
        if (tdsDateToDate(v, &d) != 0) {
            out->refusal = SybDecoded::OUT_OF_RANGE;
            return false;
        }
        std::memcpy(s.number.raw, &d, sizeof d);
        out->valueClass = BASE_VC_DATE;
        out->data = &s.number;
        out->length = 6;
        return true;
    }
    case TDS_TIME:
    case TDS_TIMEN: {
        if (length != 4)
            return false;
        TDSTimeWithFraction t{};
        if (tdsTimeToTime(v, &t) != 0) {
            out->refusal = SybDecoded::OUT_OF_RANGE;
            return false;
        }
        static_assert(sizeof(TDSTimeWithFraction) == 12, "time structure");
        std::memcpy(s.number.raw, &t, sizeof t);
        // Truncation changes only the class and the length. The whole 12-byte structure is still
        // copied, so its first six bytes must form a complete time value by themselves.
        if (rq.truncateTimeFractions) {
            out->valueClass = BASE_VC_TIME;
            out->length = 6;
        } else {
            out->valueClass = BASE_VC_TIME_FRACTION;
            out->length = 12;
        }
        out->data = &s.number;
        return true;
    }
    case TDS_DECN:
    case TDS_NUMN:
        return decimalValue(rq, v, length, s, out);
    default:
        // A datatype not listed is passed on as raw bytes and succeeds, whereas sybMapTdsType()
        // returns false for one it does not know.
        out->valueClass = BASE_VC_BINARY;
        return true;
    }
}
