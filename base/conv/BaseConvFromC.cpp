// Conversion of parameter values from the application's C types: the C value
// is reduced to a source value class, then written as the SQL type's class.
#include "base/conv/BaseConvFromC.h"

#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseDateTime.h"
#include "base/stmt/BaseRecord.h"
#include "vo/VoError.h"
#include "vo/text/VoNumber.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t CP_UTF8 = 106;
constexpr int32_t CP_UTF16LE = 1014;
// Bounds both Source::text and the local buffer in toIntervalType, the two places where an
// interval literal is built before it is converted or copied.
constexpr std::size_t LOCAL_TEXT = 512;

// The value as a source class, with the storage its reduction needed.
struct Source {
    uint16_t valueClass = 0;
    // Read only where the class is text. Values of other classes keep 0, or a code page that their
    // branch of the conversion does not look at.
    int32_t codePage = 0;
    // Points at the application's value, or into this same object (record or text) once a numeric
    // or interval structure has been reduced. A Source must therefore stay where it is and must
    // not be copied between the two steps, or data would still refer to the old object.
    const void* data = nullptr;
    std::size_t length = 0;
    bool raw = false;                   // copy the bytes as they stand
    // Filled by sourceNumeric only; data then points here and the class is BASE_VC_DIGITS.
    BaseDigitRecord record{};
    // Filled by sourceInterval only, when the interval goes to a number or character type as text.
    char text[LOCAL_TEXT]{};
};

// The arguments of one conversion, held together so that both steps can read them. It is built
// once in baseConvertFromC and passed by reference, because sourceBinary may replace
// lengthOrPrecision and the second step leaves its result in outLength. The context is held by
// reference and must outlive the job.
struct Job {
    const BaseFromCContext& ctx;
    int16_t cType;
    // Column size in characters or bytes for character and binary types, precision for the others.
    // A negative value counts as 0 wherever it is used as a limit.
    int32_t lengthOrPrecision;
    int16_t scale;
    bool isUnsigned;
    int16_t sqlType;
    uint16_t targetClass;
    int32_t targetCp;
    void* dest;
    // Room at dest in bytes, whatever the target's code page.
    std::size_t capacity;
    uint32_t flags;
    // Bytes written to dest. The caller gets to see it only after the whole conversion has
    // succeeded, so a failing path may leave it at any value.
    std::size_t outLength = 0;
};

bool isUtf16(int32_t cp) { return baseIsUtf16CodePage(cp); }
// Bytes of one code unit, used to turn a character count into a byte count and to size a
// terminator.
std::size_t units(int32_t cp) { return isUtf16(cp) ? 2 : 1; }

bool isIntegerSql(int sqlType)
{
    return sqlType == SQL_TINYINT || sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER || sqlType == SQL_BIGINT;
}
// Relies on the interval type codes being consecutive, from 101 for a year to 113 for minute to
// second.
bool isIntervalSql(int sqlType) { return sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool isBinarySql(int sqlType)
{
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}
bool isWideSql(int sqlType) { return sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR; }
bool isCharSql(int sqlType) { return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR; }

// Too long for the destination: an error under ODBC 3, a warning under ODBC 2.
VoStatus postTooLong(const Job& job)
{
    // Both branches end in VO_FAIL. A path that keeps the cut value for an ODBC 2 application has
    // to test odbc2 itself, post the warning and go on, as textIntoTarget and sourceBinary do.
    if (job.ctx.odbc2)
        baseConvPost(BASE_CONV_ERR_TRUNCATED, 0, true);
    else
        baseConvPost(BASE_CONV_ERR_RIGHT_TRUNC);
    return VO_FAIL;
}

VoStatus rawCopy(Job& job, const void* data, std::size_t length)
{
    // All or nothing: the room is checked before the first byte is written, so a refused value
    // leaves the destination as it was.
    if (length > job.capacity)
        return postTooLong(job);
    // memcpy requires valid pointers even for a count of zero, so an empty value skips it.
    if (length > 0)
        std::memcpy(job.dest, data, length);
    job.outLength = length;
    return VO_OK;
}

// The class of the SQL type's own value (integers, bit, approximate).
uint16_t ownClass(int16_t sqlType, bool isUnsigned)
{
    // A negative answer means the SQL type has no class; such a value is treated as plain bytes.
    int c = baseTargetClassForSqlType(sqlType, isUnsigned);
    return c < 0 ? uint16_t{BASE_VC_BINARY} : static_cast<uint16_t>(c);
}

// ---------------------------------------------------------------------------
// Step 1: the source class.

VoStatus checkTime(unsigned hour, unsigned minute, unsigned second)
{
    // The fields are unsigned, so only the upper bounds need a test. Nothing is posted here; the
    // caller does that through failDateTime.
    return hour <= 23 && minute <= 59 && second <= BASE_LARGEST_SECOND ? VO_OK : VO_FAIL;
}

// Posts the diagnostic of a refused date, time or timestamp structure.
VoStatus failDateTime(const Job& job, bool datePartFailed)
{
    // The choice of diagnostic depends on where the value is going and on the ODBC version: a
    // character column or an ODBC 2 application gets the overflow error, all others the date and
    // time error.
    bool charOrOdbc2 = baseSqlTypeIsChar(job.sqlType) || job.ctx.odbc2;
    if (datePartFailed) {
        // validateDate has already posted index 36.
        if (job.cType == SQL_C_TYPE_DATE && charOrOdbc2) {
            // The error from the date check is removed before its replacement is posted. In the
            // other order the drop would take away the new error and leave the old one.
            voDropLastError();
            baseConvPost(BASE_CONV_ERR_DT_OVERFLOW);
        }
        return VO_FAIL;
    }
    // checkTime posts nothing, so this is the only diagnostic for a bad time part.
    baseConvPost(charOrOdbc2 ? BASE_CONV_ERR_DT_OVERFLOW : BASE_CONV_ERR_DATETIME);
    return VO_FAIL;
}

// Checks the structure in place and sets only the class; src.data keeps pointing at the
// application's structure. The caller admits just the three date and time C types, which is why
// the last branch can take a timestamp for granted. The date is checked before the time, so a
// timestamp with both parts wrong reports the date.
VoStatus sourceDateTime(const Job& job, Source& src)
{
    if (job.cType == SQL_C_TYPE_DATE) {
        const auto* d = static_cast<const SQL_DATE_STRUCT*>(src.data);
        if (validateDate(d->year, d->month, d->day, false) != VO_OK)
            return failDateTime(job, true);
        src.valueClass = BASE_VC_DATE;
    } else if (job.cType == SQL_C_TYPE_TIME) {
        const auto* t = static_cast<const SQL_TIME_STRUCT*>(src.data);
        if (checkTime(t->hour, t->minute, t->second) != VO_OK)
            return failDateTime(job, false);
        src.valueClass = BASE_VC_TIME;
    } else {
        const auto* ts = static_cast<const SQL_TIMESTAMP_STRUCT*>(src.data);
        if (validateDate(ts->year, ts->month, ts->day, false) != VO_OK)
            return failDateTime(job, true);
        if (checkTime(ts->hour, ts->minute, ts->second) != VO_OK)
            return failDateTime(job, false);
        if (ts->fraction > 999999999u) {
            // A fraction of a whole second or more overflows its field.
            baseConvPost(BASE_CONV_ERR_DT_OVERFLOW);
            return VO_FAIL;
        }
        src.valueClass = BASE_VC_TIMESTAMP;
    }
    return VO_OK;
}

// Turns the 128-bit integer of the structure into decimal digits and marks where the decimal point
// falls. The value 12345 with scale 2 gives five digits and integerDigits 3, which is 123.45; with
// scale 7 integerDigits becomes -2, which is 0.0012345.
void sourceNumeric(const Job& job, Source& src, uint16_t parameterNumber)
{
    const auto* n = static_cast<const SQL_NUMERIC_STRUCT*>(src.data);
    char digits[BASE_DECIMAL128_TEXT];
    std::size_t count = formatDecimal128(n->val, digits);
    // The scale comes from the application's descriptor for a literal (parameter number not 0) or
    // when useApdScale is set, and from the structure itself otherwise. baseConvertParamFromC
    // passes parameter number 0 and so depends on the flag.
    int16_t numScale = parameterNumber != 0 || job.ctx.useApdScale ? job.ctx.apdScale : n->scale;
    std::memcpy(src.record.digits, digits, count);
    src.record.digitCount = static_cast<int16_t>(count);
    src.record.integerDigits = static_cast<int16_t>(static_cast<int>(count) - numScale);
    // ODBC stores 1 for a positive and 0 for a negative number, the reverse of the record's flag.
    src.record.negative = n->sign == 0 ? 1 : 0;
    src.record.exponent = 0;
    src.valueClass = BASE_VC_DIGITS;
    // From here on the value is the record inside src, no longer the application's structure.
    src.data = &src.record;
    src.length = BASE_DIGIT_RECORD_LENGTH;
}

// An interval leaves here in one of three forms: the untouched structure for SQL types outside the
// list, a single field's number as text for a number type, or the interval literal as text for a
// character type or an interval of several fields.
VoStatus sourceInterval(const Job& job, Source& src)
{
    int s = job.sqlType;
    bool asText = s == SQL_TINYINT || s == SQL_SMALLINT || s == SQL_INTEGER || s == SQL_BIGINT ||
                  s == SQL_DECIMAL || s == SQL_NUMERIC || s == SQL_CHAR || s == SQL_VARCHAR ||
                  s == SQL_LONGVARCHAR;
    // toIntervalType later reads these same bytes as an SQL_INTERVAL_STRUCT again, and
    // toBinaryType copies them as they are.
    if (!asText) {
        src.valueClass = BASE_VC_BINARY;
        src.length = sizeof(SQL_INTERVAL_STRUCT);
        return VO_OK;
    }
    const auto* iv = static_cast<const SQL_INTERVAL_STRUCT*>(src.data);
    std::size_t n = 0;
    // Interval C type codes are the structure's interval codes plus 100, so SQL_C_INTERVAL_DAY,
    // 103, gives 3, which is SQL_IS_DAY.
    const int kind = job.cType - 100;
    if (!baseSqlTypeIsChar(s) && kind >= SQL_IS_YEAR && kind <= SQL_IS_SECOND) {
        // A number takes the one field's value (seconds with their
        // fraction), not the interval's literal.
        const SQLUINTEGER field[] = {iv->intval.year_month.year,  iv->intval.year_month.month,
                                     iv->intval.day_second.day,   iv->intval.day_second.hour,
                                     iv->intval.day_second.minute, iv->intval.day_second.second};
        char* t = src.text;
        // SQL_TRUE in interval_sign marks a negative interval; the fields themselves are unsigned.
        if (iv->interval_sign == SQL_TRUE)
            t[n++] = '-';
        n += static_cast<std::size_t>(std::snprintf(t + n, sizeof src.text - n, "%u", field[kind - 1]));
        SQLUINTEGER fraction = iv->intval.day_second.fraction;
        // The fraction counts billionths of a second. Its trailing zeros are dropped while the
        // width shrinks with them, so leading zeros survive: 500000000 becomes 5 with one digit,
        // ".5", and 50000000 becomes 5 with two digits, ".05". The test for 0 also keeps the loop
        // finite, since 0 stays divisible by 10.
        if (kind == SQL_IS_SECOND && fraction != 0 && fraction <= 999999999u) {
            int digits = 9;
            while (fraction % 10 == 0) {
                fraction /= 10;
                --digits;
            }
            n += static_cast<std::size_t>(std::snprintf(t + n, sizeof src.text - n, ".%0*u", digits, fraction));
        }
    } else if (formatIntervalLiteral(kind, iv, src.text, sizeof src.text, &n, job.lengthOrPrecision, job.scale) !=
               VO_OK) {
        return VO_FAIL;
    }
    // The value is now ASCII text, and the second step parses it like text from the application.
    src.valueClass = BASE_VC_CHAR;
    src.codePage = CP_UTF8;
    src.data = src.text;
    src.length = n;
    return VO_OK;
}

bool connectionHandles(const Job& job)
{
    // The callback is optional; without one the connection claims no SQL type for itself.
    return job.ctx.handlesSqlType != nullptr && job.ctx.handlesSqlType(job.ctx.handlesArg, job.sqlType);
}

// SQL_C_BINARY: the bytes stand for the SQL type's own structure.
VoStatus sourceBinary(Job& job, Source& src)
{
    // A type the connection handles takes the bytes as they are, without the size checks below.
    // Only the room at the destination still limits them, in rawCopy.
    if (connectionHandles(job)) {
        src.raw = true;
        return VO_OK;
    }
    int s = job.sqlType;
    std::size_t lp = job.lengthOrPrecision < 0 ? 0 : static_cast<std::size_t>(job.lengthOrPrecision);
    std::size_t expected = 0;
    bool charOrBinary = baseSqlTypeIsCharOrBinary(s);
    if (charOrBinary) {
        src.valueClass = baseSqlTypeIsChar(s) ? BASE_VC_CHAR : BASE_VC_BINARY;
        // Labelling the bytes with the target's own code page makes toCharType copy them unchanged
        // instead of converting them.
        src.codePage = job.targetCp;
        expected = lp < job.capacity ? lp : job.capacity;
        if (isWideSql(s)) {
            // Binary data for a UTF-16 type is UTF-16 units: two bytes a
            // character of the column size, converted as text where the
            // target takes another code page.
            src.codePage = CP_UTF16LE;
            expected = 2 * lp;
        }
    } else if (s == SQL_NUMERIC || s == SQL_DECIMAL) {
        src.valueClass = BASE_VC_PACKED;
        // Packed decimals hold two digits a byte and need half a byte for the sign: precision 5
        // takes 3 bytes and precision 6 takes 4.
        expected = lp / 2 + 1;
    } else if (s == SQL_BIT || isIntegerSql(s) || s == SQL_REAL || s == SQL_FLOAT || s == SQL_DOUBLE ||
               s == SQL_TYPE_DATE || s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP || s == SQL_GUID) {
        if (s == SQL_BIT)
            src.valueClass = job.isUnsigned ? BASE_VC_UINT8 : BASE_VC_INT8;
        else
            src.valueClass = ownClass(s, job.isUnsigned);
        // Exact sizes of the fixed-length values. A value that is longer is refused below, and so
        // is a shorter one unless the target is a digit record.
        static const struct { int16_t sql; uint8_t bytes; } sizes[] = {
            {SQL_BIT, 1}, {SQL_TINYINT, 1}, {SQL_SMALLINT, 2}, {SQL_INTEGER, 4}, {SQL_BIGINT, 8},
            {SQL_REAL, 4}, {SQL_FLOAT, 8}, {SQL_DOUBLE, 8}, {SQL_TYPE_DATE, 6}, {SQL_TYPE_TIME, 6},
            {SQL_TYPE_TIMESTAMP, 16}, {SQL_GUID, 16}};
        for (const auto& e : sizes)
            if (e.sql == s)
                expected = e.bytes;
        // The precision is later handed on as the conversion's limit, so it is set to the digits
        // of the largest value: 19 for 9223372036854775807, 20 for 18446744073709551615.
        if (s == SQL_BIGINT)
            job.lengthOrPrecision = job.isUnsigned ? 20 : 19;
    } else {
        src.valueClass = BASE_VC_BINARY;
        // With no size known for the type, the value's own length is expected, which makes both
        // tests below pass.
        expected = src.length;
    }
    // For character and binary types the expected size is an upper limit; ODBC 3 refuses anything
    // longer, ODBC 2 cuts it with a warning. For the fixed-length types extra bytes mean a wrong
    // structure, which fails in both versions.
    if (src.length > expected) {
        if (charOrBinary) {
            if (!job.ctx.odbc2)
                return postTooLong(job);
            baseConvPost(BASE_CONV_ERR_TRUNCATED, 0, true);
            src.length = expected;
        } else {
            baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_BINARY_SIZE)
                ->addParamUnsigned(static_cast<uint32_t>(expected))
                ->addParamUnsigned(static_cast<uint32_t>(src.length));
            return VO_FAIL;
        }
    } else if (src.length < expected && !charOrBinary && job.targetClass != BASE_VC_DIGITS) {
        baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_BINARY_SIZE)
            ->addParamUnsigned(static_cast<uint32_t>(expected))
            ->addParamUnsigned(static_cast<uint32_t>(src.length));
        return VO_FAIL;
    }
    if (connectionHandles(job))
        src.raw = true;
    return VO_OK;
}

// Chooses the class by C type and leaves src.data pointing at something the second step can read.
// Characters are only labelled with their code page here; numeric, date, interval and binary
// structures have their own functions, and the remaining C types find their class through
// baseValueClassForCType.
VoStatus sourceFromC(Job& job, Source& src, uint16_t parameterNumber)
{
    int16_t c = job.cType;
    if (c == SQL_C_CHAR || c == SQL_C_WCHAR) {
        src.valueClass = BASE_VC_CHAR;
        // Narrow text is in the application's code page, wide text in the context's wide code
        // page, which need not be the target's.
        src.codePage = c == SQL_C_CHAR ? job.ctx.appCodePage : job.ctx.wideCodePage;
        return VO_OK;
    }
    if (c == SQL_C_NUMERIC) {
        sourceNumeric(job, src, parameterNumber);
        return VO_OK;
    }
    if (c == SQL_C_TYPE_DATE || c == SQL_C_TYPE_TIME || c == SQL_C_TYPE_TIMESTAMP)
        return sourceDateTime(job, src);
    if (c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
        return sourceInterval(job, src);
    if (c == SQL_C_BINARY)
        return sourceBinary(job, src);
    int vc = baseValueClassForCType(c, job.isUnsigned);
    // A negative class means that this C type cannot be a parameter's source.
    if (vc < 0) {
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    src.valueClass = static_cast<uint16_t>(vc);
    return VO_OK;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Step 2: the target.

VoStatus scalar(Job& job, uint16_t fromClass, int32_t fromCp, const void* from, std::size_t fromLength,
                uint16_t toClass, int32_t toCp, void* to, std::size_t* toLength, std::size_t capacity)
{
    // Adds what is the same for each scalar conversion of a job: the column's scale, the
    // direction, the flags and the hook. The capacity is bytes for a text target, but the callers
    // pass the column's precision for most others.
    return baseConvertScalar(fromClass, fromCp, from, fromLength, toClass, toCp, to, toLength, capacity, job.scale,
                             BASE_MODE_FROM_APP, job.flags, job.ctx.hook);
}

VoStatus dateTime(Job& job, uint16_t fromClass, int32_t fromCp, const void* from, std::size_t fromLength,
                  uint16_t toClass, int32_t toCp, void* to, std::size_t* toLength, std::size_t capacity,
                  int16_t fraction)
{
    // The fraction digits are an argument of their own and not taken from job.scale, because
    // toCharType derives them from the value.
    return baseConvertDateTime(fromClass, fromCp, from, fromLength, toClass, toCp, to, toLength, capacity,
                               fraction, BASE_MODE_FROM_APP, BASE_LARGEST_SECOND, false, job.flags, job.ctx.hook);
}

std::size_t textCapacity(const Job& job, uint16_t sourceClass)
{
    // Characters allowed for a number's text: 13 for a float source, 22 for a double and 256 for
    // the rest. The result is in bytes, hence the doubling for UTF-16, and the caller still
    // reduces it to the room at the destination.
    std::size_t base = sourceClass == BASE_VC_FLOAT ? 13 : sourceClass == BASE_VC_DOUBLE ? 22 : 256;
    return job.targetCp == CP_UTF16LE || isUtf16(job.targetCp) ? base * 2 : base;
}

std::size_t lengthCapacity(const Job& job)
{
    // A negative length must become 0 before the cast, or it would turn into a huge unsigned
    // limit.
    return job.lengthOrPrecision < 0 ? 0 : static_cast<std::size_t>(job.lengthOrPrecision);
}

// Takes the value through the SQL type's own class before writing the target class. A double bound
// to SQL_INTEGER and sent as text first becomes an integer and then text, so the text shows a
// value of the column's type.
VoStatus toNumberType(Job& job, Source& src)
{
    uint16_t inter = ownClass(job.sqlType, job.isUnsigned);
    bool approx = job.sqlType == SQL_REAL || job.sqlType == SQL_FLOAT || job.sqlType == SQL_DOUBLE;
    std::size_t cap = job.targetClass == BASE_VC_CHAR ? textCapacity(job, src.valueClass) : lengthCapacity(job);
    if (job.targetClass == BASE_VC_CHAR && cap > job.capacity)
        cap = job.capacity;
    if (approx && job.targetClass == BASE_VC_DIGITS) {
        // The exponent field is set before the conversion fills in the rest: 1 for an approximate
        // type here, 0 in toDecimalType. The destination must have room for a whole
        // BaseDigitRecord.
        static_cast<BaseDigitRecord*>(job.dest)->exponent = 1;
        return scalar(job, src.valueClass, src.codePage, src.data, src.length, job.targetClass, job.targetCp,
                      job.dest, &job.outLength, cap);
    }
    // When either end already is the SQL type's class, one conversion does the work and no
    // intermediate value is needed.
    if (src.valueClass == inter || job.targetClass == inter)
        return scalar(job, src.valueClass, src.codePage, src.data, src.length, job.targetClass, job.targetCp,
                      job.dest, &job.outLength, cap);
    // Aligned to 8 because a 64-bit integer or a double may be stored in it.
    alignas(8) unsigned char mid[16] = {};
    std::size_t midLength = 0;
    // The first step is limited by the column's precision, the second by cap, which for text is
    // the room in bytes.
    if (scalar(job, src.valueClass, src.codePage, src.data, src.length, inter, CP_UTF8, mid, &midLength,
               lengthCapacity(job)) != VO_OK)
        return VO_FAIL;
    return scalar(job, inter, CP_UTF8, mid, midLength, job.targetClass, job.targetCp, job.dest, &job.outLength, cap);
}

// Digit records and packed decimals are written straight from the source. Any other target class
// goes through a digit record first, so that precision and scale are applied to digits before the
// value takes its final form.
VoStatus toDecimalType(Job& job, Source& src)
{
    if (job.targetClass == BASE_VC_DIGITS) {
        static_cast<BaseDigitRecord*>(job.dest)->exponent = 0;
        return scalar(job, src.valueClass, src.codePage, src.data, src.length, BASE_VC_DIGITS, job.targetCp,
                      job.dest, &job.outLength, lengthCapacity(job));
    }
    if (job.targetClass == BASE_VC_PACKED)
        return scalar(job, src.valueClass, src.codePage, src.data, src.length, BASE_VC_PACKED, job.targetCp,
                      job.dest, &job.outLength, lengthCapacity(job));
    // Zeroed, so its exponent starts at 0, as it does for a digit record written directly to the
    // destination.
    BaseDigitRecord rec{};
    std::size_t recLength = 0;
    if (scalar(job, src.valueClass, src.codePage, src.data, src.length, BASE_VC_DIGITS, CP_UTF8, &rec, &recLength,
               lengthCapacity(job)) != VO_OK)
        return VO_FAIL;
    // Text is limited by the destination's bytes, everything else by the column's precision.
    std::size_t cap = job.targetClass == BASE_VC_CHAR ? job.capacity : lengthCapacity(job);
    return scalar(job, BASE_VC_DIGITS, CP_UTF8, &rec, recLength, job.targetClass, job.targetCp, job.dest,
                  &job.outLength, cap);
}

// Narrows text to the part between its first pair of single quotes, if any.
VoStatus quotedPart(Source& src)
{
    // The scan below knows one-byte units and UTF-16 units with the low byte first; text in these
    // two code pages is refused rather than misread.
    if (src.codePage == 1013 || src.codePage == 1015) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    std::size_t unit = src.codePage == CP_UTF16LE ? 2 : 1;
    const auto* bytes = static_cast<const unsigned char*>(src.data);
    std::size_t count = src.length / unit;
    // The value count stands for "not found". Only the first two quotes matter, so the loop stops
    // at the second.
    std::size_t first = count, second = count;
    for (std::size_t k = 0; k < count; ++k) {
        // In UTF-16 the high byte must be 0 as well. U+0127 has the same low byte as a quote but
        // is a different character.
        bool quote = bytes[k * unit] == '\'' && (unit == 1 || bytes[k * unit + 1] == 0);
        if (!quote)
            continue;
        if (first == count)
            first = k;
        else {
            second = k;
            break;
        }
    }
    // In {d '2024-05-01'} the quotes stand at 3 and 14, so the text starts at 4 and is 14 - 3 - 1
    // = 10 characters long. With fewer than two quotes the text stays whole; with two adjacent
    // ones it becomes empty.
    if (second != count) {
        src.data = bytes + (first + 1) * unit;
        src.length = (second - first - 1) * unit;
    }
    return VO_OK;
}

VoStatus toDateTimeType(Job& job, Source& src)
{
    // The class of the column's own value. A time keeps its fraction only if the target class has
    // a place for one.
    uint16_t inter = job.sqlType == SQL_TYPE_DATE ? BASE_VC_DATE
                   : job.sqlType == SQL_TYPE_TIMESTAMP ? BASE_VC_TIMESTAMP
                   : job.targetClass == BASE_VC_TIME_FRACTION ? BASE_VC_TIME_FRACTION : BASE_VC_TIME;
    if (src.valueClass == BASE_VC_CHAR) {
        if (quotedPart(src) != VO_OK)
            return VO_FAIL;
        std::size_t unit = src.codePage == CP_UTF16LE ? 2 : 1;
        std::size_t count = src.length / unit;
        // A date column takes the first 10 characters of a longer text: "2024-05-01 12:30:00" is
        // cut to "2024-05-01".
        if (job.sqlType == SQL_TYPE_DATE && count > 10)
            src.length = 10 * unit;
        else if (job.sqlType == SQL_TYPE_TIME && count > 18) {
            // More than 18 characters can hold a full timestamp, so the date and the separator, 11
            // characters, are skipped and 8 are kept: "2024-05-01 12:30:00" gives "12:30:00". A
            // plain time is shorter and is left alone.
            src.data = static_cast<const unsigned char*>(src.data) + 11 * unit;
            src.length = 8 * unit;
        }
    }
    std::size_t cap = job.targetClass == BASE_VC_CHAR ? 256 : lengthCapacity(job);
    if (cap > job.capacity && job.targetClass == BASE_VC_CHAR)
        cap = job.capacity;
    if (src.valueClass == inter || job.targetClass == inter) {
        // A target class in the numeric range is written by the scalar conversion, the rest by the
        // date and time conversion.
        if (job.targetClass >= BASE_VC_INT32 && job.targetClass <= BASE_VC_DOUBLE)
            return scalar(job, src.valueClass, src.codePage, src.data, src.length, job.targetClass, job.targetCp,
                          job.dest, &job.outLength, cap);
        return dateTime(job, src.valueClass, src.codePage, src.data, src.length, job.targetClass, job.targetCp,
                        job.dest, &job.outLength, cap, job.scale);
    }
    // Large enough for an SQL_TIMESTAMP_STRUCT, which takes 16 bytes, and aligned for any of its
    // fields.
    alignas(8) unsigned char mid[16] = {};
    std::size_t midLength = 0;
    // Going through the structure means that text for a text target is parsed as a date or time
    // first and is not passed on as it came.
    if (dateTime(job, src.valueClass, src.codePage, src.data, src.length, inter, CP_UTF8, mid, &midLength,
                 sizeof mid, job.scale) != VO_OK)
        return VO_FAIL;
    return dateTime(job, inter, CP_UTF8, mid, midLength, job.targetClass, job.targetCp, job.dest, &job.outLength,
                    cap, job.scale);
}

// Text from one code page into another, as far as the destination holds.
VoStatus copyText(Job& job, int32_t fromCp, const void* from, std::size_t length, bool* truncated)
{
    *truncated = false;
    auto* out = static_cast<unsigned char*>(job.dest);
    const auto* in = static_cast<const unsigned char*>(from);
    // Negative code pages are known only to the context's hook, which also sets the length and the
    // truncation flag. Without a hook there is no way to convert them. This test has to come
    // first, since the branches below would treat such a code page like any other.
    if (fromCp < 0 || job.targetCp < 0) {
        if (job.ctx.hook == nullptr) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        return job.ctx.hook->convertText(fromCp, from, length, job.targetCp, job.dest, job.capacity, &job.outLength,
                                         truncated);
    }
    // Equal code pages, and two that are both not UTF-16, are copied byte for byte without mapping
    // characters.
    if (fromCp == job.targetCp || (!isUtf16(fromCp) && !isUtf16(job.targetCp))) {
        std::size_t n = length < job.capacity ? length : job.capacity;
        std::memcpy(out, in, n);
        job.outLength = n;
        *truncated = n < length;
        return VO_OK;
    }
    if (fromCp == CP_UTF16LE && !isUtf16(job.targetCp)) {
        // The source length is given in 16-bit units here, the capacity in bytes.
        job.outLength = narrowUtf16LE(reinterpret_cast<char*>(out), job.capacity, from, length / 2);
        *truncated = job.outLength < length / 2;
        return VO_OK;
    }
    if (!isUtf16(fromCp) && job.targetCp == CP_UTF16LE) {
        // Each byte becomes one unit with a high byte of 0, so 0x41 is written as 41 00. Halving
        // the capacity keeps units whole: 7 bytes of room take 3 characters and use 6 bytes.
        std::size_t n = length < job.capacity / 2 ? length : job.capacity / 2;
        for (std::size_t k = 0; k < n; ++k) {
            out[2 * k] = in[k];
            out[2 * k + 1] = 0;
        }
        job.outLength = 2 * n;
        *truncated = n < length;
        return VO_OK;
    }
    // What arrives here has a UTF-16 code page other than CP_UTF16LE on at least one side, for
    // which there is no path.
    baseConvPost(BASE_CONV_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus textIntoTarget(Job& job, Source& src)
{
    bool truncated = false;
    if (copyText(job, src.codePage, src.data, src.length, &truncated) != VO_OK)
        return VO_FAIL;
    if (!truncated)
        return VO_OK;
    // The part that fits is already in the destination. ODBC 3 fails, so its length is never
    // reported; ODBC 2 keeps the cut text and succeeds with a warning.
    if (!job.ctx.odbc2)
        return postTooLong(job);
    baseConvPost(BASE_CONV_ERR_TRUNCATED, 0, true);
    return VO_OK;
}

VoStatus guidText(Job& job, const void* guid)
{
    char text[BASE_GUID_TEXT + 1];
    if (formatGuidText(static_cast<const SQLGUID*>(guid), text) != VO_OK)
        return VO_FAIL;
    // The GUID text is ASCII and can be copied directly into a plain code page. UTF-16 and
    // negative code pages go through copyText.
    bool narrow = !isUtf16(job.targetCp) && job.targetCp >= 0;
    // Unlike other text, a GUID is never accepted in part, not even under ODBC 2, so a short
    // destination fails in both versions.
    if (narrow && job.capacity < BASE_GUID_TEXT) {
        postTooLong(job);
        return VO_FAIL;
    }
    if (narrow) {
        std::memcpy(job.dest, text, BASE_GUID_TEXT);
        job.outLength = BASE_GUID_TEXT;
        return VO_OK;
    }
    bool truncated = false;
    if (copyText(job, CP_UTF8, text, BASE_GUID_TEXT, &truncated) != VO_OK)
        return VO_FAIL;
    if (truncated) {
        postTooLong(job);
        return VO_FAIL;
    }
    return VO_OK;
}

// Text is copied or converted, GUIDs get their fixed format, and numbers, dates and times are
// written as text limited by the column size. Plain bytes have no text form here and are refused.
VoStatus toCharType(Job& job, Source& src)
{
    uint16_t c = src.valueClass;
    // Binary data already in the target's code page is copied whole or refused; all other text may
    // be cut for an ODBC 2 application.
    if (c == BASE_VC_CHAR)
        return job.cType == SQL_C_BINARY && src.codePage == job.targetCp ? rawCopy(job, src.data, src.length)
                                                                          : textIntoTarget(job, src);
    if (c == BASE_VC_GUID)
        return guidText(job, src.data);
    bool number = (c >= BASE_VC_BIT && c <= BASE_VC_UINT64) || (c >= BASE_VC_DIGITS && c <= BASE_VC_DOUBLE);
    bool date = c >= BASE_VC_DATE && c <= BASE_VC_TIMESTAMP;
    if (!number && !date) {
        // A packed decimal lies outside the numeric range tested above, but it can still be
        // written as a number into a column that is not wide.
        if (isWideSql(job.sqlType) || c != BASE_VC_PACKED) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        number = true;
    }
    // The column size counts characters while the limit is in bytes: size 10 allows 20 bytes in
    // UTF-16, or less if the destination is smaller.
    std::size_t cap = lengthCapacity(job) * units(job.targetCp);
    if (cap > job.capacity)
        cap = job.capacity;
    // A wide target in a plain code page takes the same ASCII text as UTF-8.
    int32_t cp = isWideSql(job.sqlType) && job.targetCp >= 0 && !isUtf16(job.targetCp) ? CP_UTF8 : job.targetCp;
    if (number)
        return scalar(job, c, src.codePage, src.data, src.length, BASE_VC_CHAR, cp, job.dest, &job.outLength, cap);
    // A timestamp's text carries the fraction digits its value has: the
    // zeros after them hold nothing a column could lose.
    int fractionDigits = 9;
    if (c == BASE_VC_TIMESTAMP && src.length >= sizeof(SQL_TIMESTAMP_STRUCT)) {
        SQL_TIMESTAMP_STRUCT ts;
        // Copied out because the application's buffer need not be aligned for the structure.
        std::memcpy(&ts, src.data, sizeof ts);
        uint32_t f = ts.fraction;
        // A fraction of 120000000 loses seven zeros and leaves two digits, ".12"; a fraction of 0
        // gives no digits and must skip the loop, which would not end on it.
        fractionDigits = f == 0 ? 0 : 9;
        while (f != 0 && f % 10 == 0) {
            f /= 10;
            --fractionDigits;
        }
    }
    return dateTime(job, c, src.codePage, src.data, src.length, BASE_VC_CHAR, cp, job.dest, &job.outLength, cap,
                    fractionDigits);
}

// Bytes written as upper-case hex text in place of themselves.
VoStatus bytesAsHex(Job& job, std::size_t n)
{
    bool wide = job.targetCp == CP_UTF16LE;
    // Two hex digits for each byte, each digit one byte or two: 3 bytes need 6 bytes of room, or
    // 12 in UTF-16.
    std::size_t need = n * (wide ? 4 : 2);
    if (job.targetCp < 0 || (isUtf16(job.targetCp) && !wide)) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    if (need > job.capacity)
        return postTooLong(job);
    // The digits take more space than the bytes they replace and would overwrite bytes not yet
    // encoded, so the encoding reads from a copy. At least one byte is requested so that null can
    // only mean a failure.
    auto* copy = static_cast<unsigned char*>(ramAlloc(n == 0 ? 1 : n));
    if (copy == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    std::memcpy(copy, job.dest, n);
    if (wide) {
        // The digits are built in a buffer of their own because the destination need not be
        // aligned for 16-bit units.
        char16_t* units16 = static_cast<char16_t*>(ramAlloc(need == 0 ? 2 : need));
        if (units16 == nullptr) {
            ramFree(copy);
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        hexEncodeW(units16, copy, n);
        auto* out = static_cast<unsigned char*>(job.dest);
        // Writing the low byte first gives UTF-16LE on any platform: the byte AF ends up as 41 00
        // 46 00.
        for (std::size_t k = 0; k < 2 * n; ++k) {
            out[2 * k] = static_cast<unsigned char>(units16[k] & 0xFF);
            out[2 * k + 1] = static_cast<unsigned char>(units16[k] >> 8);
        }
        ramFree(units16);
    } else {
        hexEncode(static_cast<char*>(job.dest), copy, n);
    }
    ramFree(copy);
    job.outLength = need;
    return VO_OK;
}

// Text is read as hex digits, two for each byte; other values give their bytes as they are. The
// bytes go to the destination first, and a text target then has them replaced there by hex digits.
VoStatus toBinaryType(Job& job, Source& src)
{
    std::size_t limit = lengthCapacity(job);
    std::size_t n = 0;
    if (src.valueClass == BASE_VC_CHAR) {
        if (src.codePage == 1013 || src.codePage == 1015) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        bool wide = src.codePage == CP_UTF16LE;
        std::size_t digits = src.length / (wide ? 2 : 1);
        n = digits / 2;
        // The size is known from the digit count, so a value that is too long is refused before
        // anything is decoded.
        if (n > limit || n > job.capacity)
            return postTooLong(job);
        VoStatus rc;
        if (wide) {
            // A copy aligned for 16-bit units, since the application's text may start at any
            // address. The 2 extra bytes keep the request above zero for empty text.
            char16_t* tmp = static_cast<char16_t*>(ramAlloc(2 * n * 2 + 2));
            if (tmp == nullptr) {
                baseConvPost(BASE_CONV_ERR_GENERAL);
                return VO_FAIL;
            }
            std::memcpy(tmp, src.data, 2 * n * 2);
            rc = hexDecodeW(job.dest, tmp, 2 * n);
            ramFree(tmp);
        } else {
            rc = hexDecode(job.dest, static_cast<const char*>(src.data), 2 * n);
        }
        if (rc != VO_OK) {
            // The decoder has posted its own error; only its state is changed, to the one for an
            // invalid character value.
            if (VoError* e = voLastError())
                e->setSqlStateId(BASE_CONV_ERR_CHARACTER);
            return VO_FAIL;
        }
    } else {
        n = src.length;
        if (n > limit) {
            // ODBC 3 refuses a value longer than its column, as it does
            // character data, rather than store a cut value; ODBC 2
            // applications keep the cut with its warning.
            if (!job.ctx.odbc2) {
                baseConvPost(BASE_CONV_ERR_RIGHT_TRUNC);
                return VO_FAIL;
            }
            baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
            n = limit;
        }
        // The column size has been dealt with above; this guards the destination itself.
        if (n > job.capacity)
            return postTooLong(job);
        if (n > 0)
            std::memcpy(job.dest, src.data, n);
    }
    job.outLength = n;
    // The room is checked a second time in there, because the hex text takes two or four times the
    // n bytes just stored.
    if (job.targetClass == BASE_VC_CHAR)
        return bytesAsHex(job, n);
    return VO_OK;
}

VoStatus toGuidType(Job& job, Source& src)
{
    // Text for a text target is passed on without being parsed as a GUID.
    if (src.valueClass == BASE_VC_CHAR && job.targetClass == BASE_VC_CHAR)
        return textIntoTarget(job, src);
    if (src.valueClass == BASE_VC_CHAR && job.targetClass == BASE_VC_GUID) {
        if (job.capacity < sizeof(SQLGUID)) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        // Parsing into a local keeps the destination untouched when the text is refused, and the
        // copy works at any alignment.
        SQLGUID guid{};
        VoStatus rc = src.codePage == CP_UTF16LE
                          ? parseGuidTextUtf16LE(src.data, src.length / 2, &guid)
                          : parseGuidText(static_cast<const char*>(src.data), src.length, &guid);
        if (rc != VO_OK)
            return VO_FAIL;
        std::memcpy(job.dest, &guid, sizeof guid);
        job.outLength = sizeof guid;
        return VO_OK;
    }
    // The length is the structure's own, whatever length came with the value.
    if (src.valueClass == BASE_VC_GUID && job.targetClass == BASE_VC_GUID)
        return rawCopy(job, src.data, sizeof(SQLGUID));
    if (src.valueClass == BASE_VC_GUID && job.targetClass == BASE_VC_CHAR)
        return guidText(job, src.data);
    baseConvPost(BASE_CONV_ERR_RESTRICTED);
    return VO_FAIL;
}

VoStatus toIntervalType(Job& job, Source& src)
{
    uint16_t c = src.valueClass;
    // The codes up to SQL_INTERVAL_SECOND are the intervals of one field. Only those take a packed
    // decimal or a digit record; integers and doubles are passed on for any interval type.
    bool single = job.sqlType <= SQL_INTERVAL_SECOND;
    if ((single && (c == BASE_VC_PACKED || c == BASE_VC_DIGITS)) ||
        (c >= BASE_VC_INT8 && c <= BASE_VC_UINT64) || c == BASE_VC_DOUBLE)
        return scalar(job, c, src.codePage, src.data, src.length, job.targetClass, job.targetCp, job.dest,
                      &job.outLength, job.capacity);
    if (c == BASE_VC_CHAR) {
        // Accepts a whole literal as well as the bare value: from INTERVAL '5-3' YEAR TO MONTH
        // only 5-3 is sent.
        if (quotedPart(src) != VO_OK)
            return VO_FAIL;
        return textIntoTarget(job, src);
    }
    // Past this test the value is the interval structure that sourceInterval left as bytes. Binary
    // data from SQL_C_BINARY has the same class and is turned away here.
    if (job.cType < SQL_C_INTERVAL_YEAR || job.cType > SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    SQL_INTERVAL_STRUCT iv{};
    const auto* given = static_cast<const SQL_INTERVAL_STRUCT*>(src.data);
    int kind = job.sqlType - 100;
    // The interval is converted only when its fields differ from the column's; otherwise the
    // structure is taken over as it is.
    if (job.cType - 100 != kind) {
        if (convertIntervalKind(job.cType - 100, given, kind, &iv) != VO_OK)
            return VO_FAIL;
    } else {
        iv = *given;
    }
    char text[LOCAL_TEXT];
    std::size_t n = 0;
    if (formatIntervalLiteral(kind, &iv, text, sizeof text, &n, job.lengthOrPrecision, job.scale) != VO_OK)
        return VO_FAIL;
    bool truncated = false;
    if (copyText(job, CP_UTF8, text, n, &truncated) != VO_OK)
        return VO_FAIL;
    // A cut literal would be a different interval, so it fails even under ODBC 2.
    return truncated ? postTooLong(job) : VO_OK;
}

// The SQL type alone picks the path; each path then looks at the source class and at the target
// class, which may differ from the SQL type's own.
VoStatus toTarget(Job& job, Source& src)
{
    int s = job.sqlType;
    if (s == SQL_BIT || isIntegerSql(s) || s == SQL_REAL || s == SQL_FLOAT || s == SQL_DOUBLE)
        return toNumberType(job, src);
    if (s == SQL_NUMERIC || s == SQL_DECIMAL)
        return toDecimalType(job, src);
    if (s == SQL_TYPE_DATE || s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP)
        return toDateTimeType(job, src);
    if (isIntervalSql(s))
        return toIntervalType(job, src);
    if (isCharSql(s) || isWideSql(s))
        return toCharType(job, src);
    if (isBinarySql(s))
        return toBinaryType(job, src);
    if (s == SQL_GUID)
        return toGuidType(job, src);
    // An SQL type no path converts into: never send an empty value.
    job.outLength = 0;
    // The error matters here: without it the caller would send a parameter of length 0.
    baseConvPost(BASE_CONV_ERR_RESTRICTED);
    return VO_FAIL;
}

// Size of a C type whose values all have the same length. 0 stands for the types that need a
// length from the application, such as characters and binary data; baseResolveFromCLength and the
// null check in baseConvertFromC both rely on that meaning.
std::size_t fixedSize(int16_t cType)
{
    switch (cType) {
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_GUID: return sizeof(SQLGUID);
    default: break;
    }
    if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND)
        return sizeof(SQL_INTERVAL_STRUCT);
    return 0;
}

} // namespace

uint32_t baseFromCFlags(const BaseFromCContext& context)
{
    return (context.odbc2 ? BASE_CONV_ODBC2 : BASE_CONV_ODBC3) | BASE_CONV_FROM_APP;
}

VoStatus baseResolveFromCLength(int16_t cType, const void* data, SQLLEN indicator, std::size_t* length,
                                bool* isNull)
{
    *isNull = indicator == SQL_NULL_DATA;
    *length = 0;
    // A null value has length 0 and succeeds, so the caller must look at isNull and not at the
    // length.
    if (*isNull)
        return VO_OK;
    // For fixed-size types the indicator is ignored apart from the null marker, even if it is
    // negative or holds another size.
    std::size_t fixed = fixedSize(cType);
    if (fixed != 0) {
        *length = fixed;
        return VO_OK;
    }
    if (indicator == SQL_NTS && data != nullptr && cType == SQL_C_CHAR) {
        *length = std::strlen(static_cast<const char*>(data));
        return VO_OK;
    }
    if (indicator == SQL_NTS && data != nullptr && cType == SQL_C_WCHAR) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t n = 0;
        // Read in bytes, so the text may start at any address. The end is a pair of zero bytes;
        // one zero byte is common, as in the letter A, 41 00. The result is in bytes, twice the
        // count.
        while (p[2 * n] != 0 || p[2 * n + 1] != 0)
            ++n;
        *length = 2 * n;
        return VO_OK;
    }
    // What is still negative has no usable length, for example SQL_NTS without data or for binary
    // data.
    if (indicator < 0) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    *length = static_cast<std::size_t>(indicator);
    return VO_OK;
}

// Runs the two steps in order: sourceFromC classifies and checks the C value, then toTarget writes
// it, unless the value is marked raw and is copied. A failure in either step returns before
// lengthOut is touched.
VoStatus baseConvertFromC(const BaseFromCContext& context, int16_t cType, int32_t lengthOrPrecision,
                          int16_t scale, bool isUnsigned, const void* data, std::size_t dataLength,
                          int16_t sqlType, uint16_t targetClass, int32_t targetCodePage, void* destination,
                          std::size_t* lengthOut, std::size_t capacity, uint16_t parameterNumber)
{
    // The initializers follow the order of Job's members, so a member added in the middle shifts
    // those after it. outLength is left to its default of 0.
    Job job{context, cType, lengthOrPrecision, scale, isUnsigned, sqlType, targetClass, targetCodePage,
            destination, capacity, baseFromCFlags(context)};
    Source src;
    src.data = data;
    src.length = dataLength;
    // A value without data: refused for a fixed-size C type, empty otherwise.
    static const unsigned char empty[2] = {0, 0};
    if (data == nullptr) {
        if (dataLength > 0 || fixedSize(cType) != 0) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        // An empty value gets a real address, so the steps below never handle a null pointer.
        src.data = empty;
    }
    if (sourceFromC(job, src, parameterNumber) != VO_OK)
        return VO_FAIL;
    if (src.raw) {
        if (rawCopy(job, src.data, src.length) != VO_OK)
            return VO_FAIL;
    } else if (toTarget(job, src) != VO_OK) {
        return VO_FAIL;
    }
    // With lengthOut the caller learns the length and no terminator is written. Without it, text
    // is ended by a zero of one unit, but only if the whole unit fits; otherwise the text simply
    // fills the destination.
    if (lengthOut != nullptr) {
        *lengthOut = job.outLength;
    } else if (targetClass == BASE_VC_CHAR) {
        std::size_t term = isUtf16(targetCodePage) ? 2 : 1;
        if (job.outLength + term <= capacity)
            std::memset(static_cast<unsigned char*>(destination) + job.outLength, 0, term);
    }
    return VO_OK;
}

namespace {

int32_t recordLengthOrPrecision(const BaseIPDRecord* ipd)
{
    // A long type bound without a column size has no column bound: the
    // room and the long-data limits hold the value.
    const int16_t t = ipd->conciseType;
    if (ipd->length <= 0 && (t == SQL_LONGVARBINARY || t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR))
        return INT32_MAX;
    // Clamped to what the 32-bit field of the job can hold: a negative length becomes 0, a larger
    // one INT32_MAX.
    if (baseSqlTypeIsCharOrBinary(t))
        return ipd->length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ipd->length < 0 ? 0 : ipd->length);
    return ipd->precision;
}

bool recordUnsigned(const BaseIPDRecord* ipd)
{
    return (ipd->flags & BaseRecord::FLAG_UNSIGNED) != 0;
}

} // namespace

VoStatus baseConvertParamFromC(const BaseFromCContext& context, const BaseIPDRecord* ipd, int32_t targetCodePage,
                               int16_t cType, const void* data, std::size_t dataLength, void* destination,
                               uint16_t* valueClassOut, std::size_t* lengthOut, std::size_t capacity)
{
    if (ipd == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    // The target class is derived from the parameter's SQL type here, while
    // baseConvertParamLiteral is given one by its caller.
    int targetClass = baseTargetClassForSqlType(ipd->conciseType, recordUnsigned(ipd));
    if (targetClass < 0) {
        baseConvPost(BASE_CONV_ERR_RESTRICTED);
        return VO_FAIL;
    }
    if (valueClassOut != nullptr)
        *valueClassOut = static_cast<uint16_t>(targetClass);
    // An input value's numeric structure is read at the scale of its APD
    // record, never its own.
    BaseFromCContext local = context;
    // Other C types carry no scale of their own, so the matching record is looked up only for a
    // numeric structure. The scale goes into a copy of the context, which leaves the caller's
    // unchanged.
    const BaseRecord* apd = cType == SQL_C_NUMERIC ? ipd->matchingApdRecord() : nullptr;
    if (apd != nullptr) {
        local.apdScale = apd->scale;
        local.useApdScale = true;
    }
    // Parameter number 0 marks a value that is not a literal; the scale set above takes effect
    // through useApdScale.
    return baseConvertFromC(local, cType, recordLengthOrPrecision(ipd), ipd->scale, recordUnsigned(ipd), data,
                            dataLength, ipd->conciseType, static_cast<uint16_t>(targetClass), targetCodePage,
                            destination, lengthOut, capacity, 0);
}

VoStatus baseConvertParamLiteral(const BaseFromCContext& context, const BaseIPDRecord* ipd, int32_t targetCodePage,
                                 uint16_t parameterNumber, const void* data, std::size_t dataLength,
                                 uint16_t targetClass, void* destination, std::size_t* lengthOut,
                                 std::size_t capacity)
{
    if (ipd == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    BaseFromCContext local = context;
    // useApdScale is left alone because a parameter number other than 0 already makes
    // sourceNumeric use apdScale. If there is no matching record, the scale in the caller's
    // context stays in force.
    if (const BaseRecord* apd = ipd->matchingApdRecord())
        local.apdScale = apd->scale;
    return baseConvertFromC(local, ipd->appCType(), recordLengthOrPrecision(ipd), ipd->scale, recordUnsigned(ipd),
                            data, dataLength, ipd->conciseType, targetClass, targetCodePage, destination, lengthOut,
                            capacity, parameterNumber);
}
