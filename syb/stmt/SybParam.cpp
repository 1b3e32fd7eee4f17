// Parameter data: each bound value is converted from the application's C
// type into the TDS form of the datatype its SQL type travels as, and staged
// per parameter set for the execute hook (sendParamData, resetParamData).
#include "syb/stmt/SybParam.h"

#include "base/diag/BaseError.h"
#include "base/stmt/BaseRecord.h"
#include "base/conv/BaseConvFromC.h"
#include "base/conv/BaseNumeric.h"
#include "base/conn/BaseKeywords.h"
#include "base/basedesc.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseSqlText.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/TDSCapability.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/charset/VoCodePage.h"

#include <cstring>

namespace {

// Framework error indexes of parameter data.
constexpr uint16_t ERR_FRACTION_TRUNCATED = 32;   // 22001
constexpr uint16_t ERR_DATETIME_OVERFLOW = 37;    // 22008
constexpr uint16_t ERR_NO_MEMORY = 61;            // HY001
constexpr uint16_t ERR_PRECISION = 94;            // HY104
constexpr uint16_t ERR_NO_TDS_FORM = 102;         // HYC00
constexpr uint16_t ERR_NULL_BIT = 43;
constexpr uint16_t ERR_INVALID_CHARACTER = 41;    // 22018
constexpr uint16_t MSG_UNPAIRED_SURROGATE = 1230;
constexpr uint16_t MSG_HALF_UNIT = 1240;
constexpr uint16_t MSG_ODD_WIDE_LENGTH = 7210;
constexpr uint16_t MSG_NULL_BIT = 1221;

constexpr int32_t CP_UTF16LE = 1014;
constexpr uint32_t USER_TYPE_UNICHAR = 35;

// A zero-filled block; null (out of memory posted by the allocator) on failure.
// Zeroed without writing every byte: a long value's element is sized for
// the most its conversion may take, and only what it takes is touched.
void* allocZero(std::size_t bytes)
{
    return ramAllocZero(bytes);
}

// UTF-16LE text whose surrogates all come in pairs.
bool validUtf16(const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t units = bytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        auto u = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units)
                return false;
            auto next = static_cast<uint16_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
            if (next < 0xDC00 || next > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool isTextCType(int16_t cType)
{
    return cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
}

} // namespace

// ---------------------------------------------------------------------------
// Staging records

void SybParamStage::release()
{
    ramFree(value);
    ramFree(lengths);
    ramFree(nulls);
    value = nullptr;
    lengths = nullptr;
    nulls = nullptr;
    elementSize = 0;
    setCount = 0;
}

SybParamStaging::~SybParamStaging()
{
    for (uint16_t i = 0; i < m_count; ++i) {
        if (m_stages[i] != nullptr) {
            m_stages[i]->release();
            delete m_stages[i];
        }
    }
    ramFree(m_stages);
}

SybParamStage* SybParamStaging::ensure(uint16_t n)
{
    if (n >= m_count) {
        uint16_t grown = static_cast<uint16_t>(n + 1);
        auto** list = m_stages;
        if (ramRealloc(&list, sizeof(SybParamStage*) * grown) != VO_OK) {
            basePostStdError(ERR_NO_MEMORY);
            return nullptr;
        }
        for (uint16_t i = m_count; i < grown; ++i)
            list[i] = nullptr;
        m_stages = list;
        m_count = grown;
    }
    if (m_stages[n] == nullptr) {
        m_stages[n] = new (std::nothrow) SybParamStage;
        if (m_stages[n] == nullptr)
            basePostStdError(ERR_NO_MEMORY);
    }
    return m_stages[n];
}

void SybParamStaging::releaseAll()
{
    for (uint16_t i = 0; i < m_count; ++i) {
        if (m_stages[i] != nullptr) {
            m_stages[i]->release();
            m_stages[i]->nameLength = 0;
            m_stages[i]->reset = 1;
        }
    }
}

VoStatus SybParamStaging::size(SybParamStage* stage, uint32_t size, uint32_t sets)
{
    if (size == 0)
        size = 1;
    if (sets == 0)
        sets = 1;
    if (stage->value != nullptr && stage->elementSize >= size && stage->setCount == sets)
        return VO_OK;
    stage->release();
    stage->value = static_cast<uint8_t*>(allocZero(std::size_t{size} * sets));
    stage->lengths = static_cast<int32_t*>(allocZero(sizeof(int32_t) * sets));
    stage->nulls = static_cast<uint8_t*>(allocZero(sets));
    if (stage->value == nullptr || stage->lengths == nullptr || stage->nulls == nullptr) {
        stage->release();
        return VO_FAIL;
    }
    for (uint32_t i = 0; i < sets; ++i)
        stage->lengths[i] = -1;
    stage->elementSize = size;
    stage->setCount = sets;
    return VO_OK;
}

VoStatus SybParamStaging::growElements(SybParamStage* stage, uint32_t size)
{
    if (size <= stage->elementSize)
        return VO_OK;
    auto* grown = static_cast<uint8_t*>(allocZero(std::size_t{size} * stage->setCount));
    if (grown == nullptr)
        return VO_FAIL;
    for (uint32_t i = 0; i < stage->setCount; ++i)
        std::memcpy(grown + std::size_t{size} * i, stage->element(i), stage->elementSize);
    ramFree(stage->value);
    stage->value = grown;
    stage->elementSize = size;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Encoders

int32_t sybDayNumber(int32_t year, uint32_t month, uint32_t day)
{
    // Days from the civil calendar, counted from 1970-01-01, then moved to
    // 1900-01-01 (25567 days earlier).
    int32_t y = year - (month <= 2 ? 1 : 0);
    int32_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<uint32_t>(y - era * 400);
    uint32_t mp = month > 2 ? month - 3 : month + 9;
    uint32_t doy = (153 * mp + 2) / 5 + day - 1;
    uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int32_t days1970 = era * 146097 + static_cast<int32_t>(doe) - 719468;
    return days1970 + 25567;
}

uint32_t sybTimeTicks(uint32_t hour, uint32_t minute, uint32_t second, uint32_t nanoseconds, bool withFraction)
{
    uint32_t ticks = (hour * 3600 + minute * 60 + second) * 300;
    if (withFraction && nanoseconds != 0) {
        if (nanoseconds >= 998333334u)
            ticks += 299;
        else
            ticks += static_cast<uint32_t>((uint64_t{nanoseconds} * 3 + 5000000) / 10000000);
    }
    return ticks;
}

namespace {

// The digits scaled into an unsigned integer below tenth * 10 (10^precision),
// then written big-endian after the sign byte. Digit k stands for
// 10^(integerDigits - 1 - k); scaled, for 10^(integerDigits - 1 - k + scale).
// Digits below the scale are cut. The value must stay below 10^precision:
// value * 10 + d does exactly when value is below tenth, checked before
// multiplying (ten times a value near 10^38 does not fit 128 bits).
template <typename Unsigned>
uint32_t encodeNumericIn(const BaseDigitRecord& digits, int count, int scale, Unsigned tenth, int length,
                         uint8_t* out)
{
    Unsigned value = 0;
    int exponent = digits.integerDigits - 1 + scale;
    for (int k = 0; k < count && exponent >= 0; ++k, --exponent) {
        auto d = static_cast<unsigned>(digits.digits[k] - '0');
        if (d > 9 || value >= tenth)
            return 0;
        value = value * 10 + d;
    }
    // exponent is now that of the next digit: the last one taken stands
    // exponent + 1 places up.
    for (int e = exponent + 1; e > 0 && value != 0; --e) {
        if (value >= tenth)
            return 0;
        value *= 10;
    }
    out[0] = digits.negative != 0 && value != 0 ? 1 : 0;
    for (int i = length - 1; i >= 1; --i) {
        out[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return static_cast<uint32_t>(length);
}

} // namespace

uint32_t sybEncodeNumeric(const BaseDigitRecord& digits, uint8_t precision, uint8_t scale, uint8_t* out)
{
    int length = tdsNumericLength(precision);
    if (length < 2 || precision > 38)
        return 0;
    if (precision == 0)
        return 0;
    static const auto kPowers = [] {
        struct Table {
            unsigned __int128 p[38];
        } t{};
        t.p[0] = 1;
        for (int i = 1; i < 38; ++i)
            t.p[i] = t.p[i - 1] * 10;
        return t;
    }();
    int count = digits.digitCount;
    if (count > static_cast<int>(BASE_DIGITS_MAX))
        count = static_cast<int>(BASE_DIGITS_MAX);
    // Below 10^18 the value fits 64 bits: the same steps in them.
    if (precision <= 18)
        return encodeNumericIn<uint64_t>(digits, count, scale, static_cast<uint64_t>(kPowers.p[precision - 1]), length,
                                         out);
    return encodeNumericIn<unsigned __int128>(digits, count, scale, kPowers.p[precision - 1], length, out);
}

void sybHexUtf16BigEndian(const char16_t* text, std::size_t units, char16_t* out)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < units; ++i) {
        auto u = static_cast<uint16_t>(text[i]);
        *out++ = kHex[(u >> 12) & 0xF];
        *out++ = kHex[(u >> 8) & 0xF];
        *out++ = kHex[(u >> 4) & 0xF];
        *out++ = kHex[u & 0xF];
    }
}

bool sybIsHexLiteral(const char16_t* text, std::size_t units)
{
    if (units < 2 || text[0] != u'0' || (text[1] != u'x' && text[1] != u'X'))
        return false;
    for (std::size_t i = 2; i < units; ++i) {
        char16_t c = text[i];
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

void sybMakeParameterName(char16_t* buffer, uint32_t number)
{
    char16_t digits[11];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    int i = 0;
    buffer[i++] = u'@';
    for (int pad = n; pad < 4; ++pad)
        buffer[i++] = u'0';
    while (n > 0)
        buffer[i++] = digits[--n];
    buffer[i] = 0;
}

// ---------------------------------------------------------------------------
// sendParamData

namespace {

// How one parameter travels.
struct WireChoice {
    uint8_t datatype = 0;
    uint32_t maxLength = 0;
    uint32_t userType = 0;
    int32_t codePage = 0;
    bool character = false;   // converted as text
    bool binary = false;      // converted as bytes
    bool inlineLong = false;  // TEXT, UNITEXT, IMAGE: written into the statement text
};

struct FixedValue {
    union {
        int64_t i64;
        double f64;
        float f32;
        SQL_DATE_STRUCT date;
        SQL_TIME_STRUCT time;
        SQL_TIMESTAMP_STRUCT timestamp;
        BaseDigitRecord digits;
        uint8_t bytes[128];
    };
};

// A time with its fraction as 1/300-second ticks (into out, 4 bytes, or
// *ticks): the fraction rounded to the nearest tick, and 01S07 when it had
// digits below the millisecond, which the server's time does not hold; with
// TruncateTimeTypeFractions the fraction goes, with 01S07 when it was not 0.
uint32_t putTimeTicks(const uint8_t* value, bool truncate, uint8_t* out, uint32_t* ticks)
{
    TDSTimeWithFraction t{};
    std::memcpy(&t, value, sizeof t);
    uint32_t n = sybTimeTicks(t.hour, t.minute, t.second, truncate ? 0 : t.fraction, !truncate);
    if (truncate ? t.fraction != 0 : t.fraction % 1000000u != 0)
        basePostStdWarning(BASE_CONV_ERR_FRACTION);
    if (out != nullptr)
        tdsPutInt4(out, n);
    if (ticks != nullptr)
        *ticks = n;
    return 4;
}

// A timestamp's fraction cut to the parameter's fraction digits (its
// scale, 1 to 8), true when digits were lost. A scale of 0 refuses a
// fraction (the caller's); 9 keeps it whole.
bool cutFractionToScale(SQL_TIMESTAMP_STRUCT& t, int16_t scale)
{
    if (scale < 1 || scale > 8)
        return false;
    uint32_t unit = 1;
    for (int16_t k = scale; k < 9; ++k)
        unit *= 10;
    const uint32_t lost = t.fraction % unit;
    t.fraction -= lost;
    return lost != 0;
}

// What the conversion of a parameter's value needs of its connection, its
// text converted through hook.
BaseFromCContext fromCContext(const SybConnection* c, BaseCodePageHook* hook)
{
    BaseFromCContext context;
    context.odbc2 = baseOdbc2Behaviour(c);
    context.appCodePage = c->applicationCodePage;
    context.wideCodePage = c->wideCodePage;
    context.hook = hook;
    return context;
}

bool hasCapability(SybTDSClientAPI* session, int word)
{
    return session != nullptr && session->serverCapabilityFlags[word] != 0;
}

// Text of ASCII characters without NUL.
bool asciiOnly(const void* data, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i)
        if (p[i] == 0 || p[i] >= 0x80)
            return false;
    return true;
}

// An integer C value as a 64-bit number; false for other C types and for
// an unsigned 64-bit value beyond the signed range.
bool integerOfC(int16_t cType, const void* data, int64_t& n)
{
    switch (cType) {
    case SQL_C_SBIGINT: std::memcpy(&n, data, 8); return true;
    case SQL_C_UBIGINT: {
        uint64_t u = 0;
        std::memcpy(&u, data, 8);
        n = static_cast<int64_t>(u);
        return u <= static_cast<uint64_t>(INT64_MAX);
    }
    case SQL_C_LONG:
    case SQL_C_SLONG: { int32_t v = 0; std::memcpy(&v, data, 4); n = v; return true; }
    case SQL_C_ULONG: { uint32_t v = 0; std::memcpy(&v, data, 4); n = v; return true; }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: { int16_t v = 0; std::memcpy(&v, data, 2); n = v; return true; }
    case SQL_C_USHORT: { uint16_t v = 0; std::memcpy(&v, data, 2); n = v; return true; }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT: n = *static_cast<const int8_t*>(data); return true;
    case SQL_C_UTINYINT: n = *static_cast<const uint8_t*>(data); return true;
    default: return false;
    }
}

// Plain decimal text, [-]digits[.digits], as a digit record when it fits
// numeric(precision, scale) without losing a digit; false for anything
// else (signs, blanks, exponents, digits to cut), which the general
// conversion reads with its own rules and diagnostics.
bool decimalTextOf(const void* data, std::size_t length, int16_t precision, int16_t scale, BaseDigitRecord& d)
{
    if (data == nullptr || precision <= 0 || precision > 38 || scale < 0 || scale > precision)
        return false;
    const char* t = static_cast<const char*>(data);
    std::size_t i = 0;
    bool negative = length > 0 && t[0] == '-';
    if (negative)
        ++i;
    std::size_t intFrom = i;
    while (i < length && t[i] >= '0' && t[i] <= '9')
        ++i;
    std::size_t intTo = i;
    std::size_t fracFrom = i, fracTo = i;
    if (i < length && t[i] == '.') {
        fracFrom = ++i;
        while (i < length && t[i] >= '0' && t[i] <= '9')
            ++i;
        fracTo = i;
        if (fracTo == fracFrom)
            return false;
    }
    if (i != length || intTo == intFrom)
        return false;
    while (intFrom < intTo && t[intFrom] == '0')
        ++intFrom;
    while (fracTo > fracFrom && t[fracTo - 1] == '0')
        --fracTo;
    std::size_t intDigits = intTo - intFrom, fracDigits = fracTo - fracFrom;
    if (intDigits > static_cast<std::size_t>(precision - scale) || fracDigits > static_cast<std::size_t>(scale))
        return false;
    d.integerDigits = static_cast<int16_t>(intDigits);
    d.digitCount = static_cast<int16_t>(intDigits + fracDigits);
    d.negative = negative && d.digitCount != 0 ? 1 : 0;
    d.exponent = 0;
    std::memcpy(d.digits, t + intFrom, intDigits);
    std::memcpy(d.digits + intDigits, t + fracFrom, fracDigits);
    return true;
}

// The value of an integer or timestamp parameter read straight from the C
// buffer when it needs nothing but that: an integer within the range of
// its column type, a valid timestamp for a timestamp column. Anything else
// answers false and goes through the general conversion, which posts what
// is wrong with it. Fills the value and its class as that conversion would.
struct DecimalText {
    std::size_t length = 0;
    int16_t precision = 0;  // 0 when the text is not read here
    int16_t scale = 0;
};

bool isIntegerSql(int16_t sqlType)
{
    return sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER || sqlType == SQL_BIGINT;
}

// Whether every value of a C type fits the signed form of an integer SQL
// type (2, 4 or 8 bytes).
bool signedFormHolds(int16_t sqlType, int16_t cType)
{
    switch (cType) {
    case SQL_C_BINARY:   // the type's own bytes
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return true;
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG: return sqlType != SQL_SMALLINT;
    case SQL_C_ULONG:
    case SQL_C_SBIGINT: return sqlType == SQL_BIGINT;
    default: return false;
    }
}

// A value for the wider form of an integer SQL type: smallint's goes as an
// int, int's as a bigint, bigint's as numeric(20). The driver still judges
// each value against the SQL type's signed and unsigned ranges together
// (so a refused value fails its own parameter set only); fractions as for
// an integer. VO_FAIL after posting.
VoStatus wideIntegerValue(const BaseFromCContext& context, int16_t cType, int16_t sqlType, const void* data,
                          std::size_t dataLength, FixedValue& v, uint16_t& valueClass)
{
    std::size_t n = 0;
    if (sqlType != SQL_BIGINT) {
        const bool toInt = sqlType == SQL_SMALLINT;
        int64_t whole = 0;
        if (baseConvertFromC(context, cType, 19, 0, false, data, dataLength, SQL_BIGINT, BASE_VC_INT64, 0, &whole,
                             &n, sizeof whole, 0) != VO_OK)
            return VO_FAIL;
        const int64_t least = toInt ? INT16_MIN : INT32_MIN, most = toInt ? UINT16_MAX : UINT32_MAX;
        if (whole < least || whole > most) {
            baseConvPost(BASE_CONV_ERR_RANGE);
            return VO_FAIL;
        }
        valueClass = toInt ? BASE_VC_INT32 : BASE_VC_INT64;
        if (toInt)
            *reinterpret_cast<int32_t*>(v.bytes) = static_cast<int32_t>(whole);
        else
            v.i64 = whole;
        return VO_OK;
    }
    uint64_t whole = 0;
    uint16_t wholeClass = BASE_VC_INT64;
    if (baseConvertFromC(context, cType, 19, 0, false, data, dataLength, SQL_BIGINT, wholeClass, 0, &whole, &n,
                         sizeof whole, 0) != VO_OK) {
        // Beyond a signed bigint: an unsigned one may hold it.
        VoError* e = voLastError();
        if (e == nullptr || e->sqlStateId() != BASE_CONV_ERR_RANGE)
            return VO_FAIL;
        voDropLastError();
        wholeClass = BASE_VC_UINT64;
        if (baseConvertFromC(context, cType, 20, 0, true, data, dataLength, SQL_BIGINT, wholeClass, 0, &whole, &n,
                             sizeof whole, 0) != VO_OK)
            return VO_FAIL;
    }
    valueClass = BASE_VC_DIGITS;
    return baseConvertScalar(wholeClass, 0, &whole, sizeof whole, BASE_VC_DIGITS, 0, v.bytes, &n, sizeof v.bytes, 0,
                             BASE_MODE_SILENT, baseFromCFlags(context), nullptr);
}

// A valid timestamp within datetime's years.
bool datetimeHolds(const SQL_TIMESTAMP_STRUCT& t)
{
    if (t.year < 1753 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 ||
        t.minute > 59 || t.second > BASE_LARGEST_SECOND || t.fraction > 999999999u)
        return false;
    static const uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.day > kDays[t.month - 1])
        return false;
    return !(t.month == 2 && t.day == 29 && !((t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0));
}

bool directFixedValue(int16_t cType, int16_t sqlType, uint32_t width, bool isUnsigned, const void* data,
                      const DecimalText& text, FixedValue& v, uint16_t& valueClass)
{
    if (data == nullptr)
        return false;
    if (width != 0) {
        int64_t n = 0;
        if (!integerOfC(cType, data, n))
            return false;
        bool fits = false;
        switch (width) {
        case 1: fits = isUnsigned && n >= 0 && n <= 255; break;
        case 2: fits = !isUnsigned && n >= INT16_MIN && n <= INT16_MAX; break;
        case 4: fits = !isUnsigned && n >= INT32_MIN && n <= INT32_MAX; break;
        case 8: fits = !isUnsigned; break;
        default: break;
        }
        if (!fits)
            return false;
        v.i64 = n;
        valueClass = BASE_VC_INT64;
        return true;
    }
    if (cType == SQL_C_CHAR && text.precision != 0 && (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL)) {
        if (!decimalTextOf(data, text.length, text.precision, text.scale, v.digits))
            return false;
        valueClass = BASE_VC_DIGITS;
        return true;
    }
    if (cType != SQL_C_TYPE_TIMESTAMP || sqlType != SQL_TYPE_TIMESTAMP)
        return false;
    SQL_TIMESTAMP_STRUCT t;
    std::memcpy(&t, data, sizeof t);
    if (!datetimeHolds(t))
        return false;
    v.timestamp = t;
    valueClass = BASE_VC_TIMESTAMP;
    return true;
}

// One parameter's send: the statement, the parameter and its value, and the
// wire form and size chosen for it, shared by the steps below.
struct ParamSend {
    SybStatement& st;
    SybConnection* c;
    SybTDSClientAPI* sess;
    BaseIPDRecord* ipd;
    SybParamStage* stage;
    uint16_t parameter;
    void* data;
    SQLLEN length;
    int16_t cType;
    int16_t sqlType;
    int32_t serverCodePage;
    uint32_t sets;
    uint32_t set;
    SQLLEN columnLength;
    std::size_t dataLength;
    WireChoice w{};
    uint32_t s = 0;
    uint8_t* out = nullptr;
    std::size_t outLength = 0;

    // The steps, each described where it is defined.
    VoStatus chooseWireForm();
    VoStatus chooseFixedWireForm();
    VoStatus sizeValue();
    VoStatus describeStage();
    VoStatus stageNullValue();
    VoStatus convertTextValue(const BaseFromCContext& context);
    VoStatus convertFixedValue(const BaseFromCContext& context);
    VoStatus encodeFixedValue(FixedValue& v, uint16_t valueClass);
    VoStatus encodeDatetimeValue(const FixedValue& v, uint16_t valueClass);
    VoStatus encodeBigDatetimeValue(const FixedValue& v, uint16_t valueClass);
};

// The datatype and the per-value size: character and binary types here, the
// others in chooseFixedWireForm.
VoStatus ParamSend::chooseWireForm()
{
    bool sessionUnichar = hasCapability(sess, TDS_SCAP_UNICHAR);
    bool wideAsUnichar =
        (!st.settings.describeUtf8AsUnicode && isTextCType(cType)) || (sessionUnichar && !isTextCType(cType));
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        w.character = true;
        w.codePage = serverCodePage;
        s = static_cast<uint32_t>(columnLength);
        break;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        if (wideAsUnichar) {
            w.datatype = TDS_LONGBINARY;
            w.userType = USER_TYPE_UNICHAR;
            w.codePage = CP_UTF16LE;
            w.character = cType != SQL_C_BINARY;
            w.binary = cType == SQL_C_BINARY;
            // Binary data is taken as the UTF-16 units it holds: two
            // bytes a character, as text.
            s = static_cast<uint32_t>(columnLength * 2);
        } else {
            w.character = true;
            w.codePage = serverCodePage;
            s = static_cast<uint32_t>(columnLength);
        }
        break;
    case SQL_BINARY:
    case SQL_VARBINARY:
        w.binary = true;
        s = static_cast<uint32_t>(columnLength);
        break;
    case SQL_LONGVARBINARY:
        w.datatype = TDS_IMAGE;
        w.binary = true;
        w.inlineLong = true;
        break;
    case SQL_LONGVARCHAR:
        w.datatype = TDS_TEXT;
        w.character = true;
        w.codePage = serverCodePage;
        w.inlineLong = true;
        break;
    case SQL_WLONGVARCHAR:
        if (hasCapability(sess, TDS_SCAP_UNITEXT) && !st.settings.describeUtf8AsUnicode &&
            stage->datatype == TDS_UNITEXT) {
            w.datatype = TDS_UNITEXT;
            w.character = true;
            w.codePage = CP_UTF16LE;
            w.inlineLong = true;
        } else if (wideAsUnichar) {
            w.datatype = TDS_LONGBINARY;
            w.userType = USER_TYPE_UNICHAR;
            w.codePage = CP_UTF16LE;
            w.character = cType != SQL_C_BINARY;
            w.binary = cType == SQL_C_BINARY;
        } else {
            w.datatype = TDS_TEXT;
            w.character = true;
            w.codePage = serverCodePage;
            w.inlineLong = true;
        }
        break;
    default:
        return chooseFixedWireForm();
    }
    return VO_OK;
}

// The datatype and the per-value size of numbers, dates, times and bits.
VoStatus ParamSend::chooseFixedWireForm()
{
    switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (ipd->precision > 38) {
            basePostStdError(ERR_PRECISION);
            return VO_FAIL;
        }
        w.datatype = TDS_NUMN;
        w.maxLength = 33;
        s = 33;
        break;
    // The SQL type the driver describes an unsigned column with (SQL_SMALLINT,
    // SQL_INTEGER, SQL_BIGINT, unsigned) holds the upper half of the
    // column's range in its unsigned form only: a binding whose C type may
    // carry more than the signed form goes in the next wider form, and the
    // server judges the column.
    case SQL_INTEGER:
        w.datatype = TDS_INTN, w.maxLength = s = signedFormHolds(sqlType, cType) ? 4 : 8;
        break;
    case SQL_SMALLINT:
        w.datatype = TDS_INTN, w.maxLength = s = signedFormHolds(sqlType, cType) ? 2 : 4;
        break;
    case SQL_TINYINT:
        w.datatype = TDS_INTN, w.maxLength = s = 1;
        ipd->flags |= BaseRecord::FLAG_UNSIGNED;
        break;
    case SQL_BIGINT:
        if (!signedFormHolds(sqlType, cType)) {
            // Up to 2^64 - 1: twenty digits.
            w.datatype = TDS_NUMN;
            w.maxLength = s = 33;
            break;
        }
        w.datatype = TDS_INTN, w.maxLength = s = 8;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
        w.datatype = TDS_FLTN, w.maxLength = s = 8;
        break;
    case SQL_REAL:
        w.datatype = TDS_FLTN, w.maxLength = s = 4;
        break;
    case SQL_TYPE_DATE:
        // DATEN and TIMEN values are 4 bytes; their formats say so.
        w.datatype = hasCapability(sess, TDS_SCAP_DATE) ? TDS_DATEN : TDS_DATETIMN;
        w.maxLength = s = w.datatype == TDS_DATEN ? 4 : 8;
        break;
    case SQL_TYPE_TIME:
        // A time of more than three fraction digits goes as a microsecond
        // count where the server takes one (a bigtime column keeps it).
        if (ipd->scale > 3 && hasCapability(sess, TDS_SCAP_BIGTIME)) {
            w.datatype = TDS_BIGTIMEN, w.maxLength = s = 8;
            break;
        }
        w.datatype = hasCapability(sess, TDS_SCAP_TIME) ? TDS_TIMEN : TDS_DATETIMN;
        w.maxLength = s = w.datatype == TDS_TIMEN ? 4 : 8;
        break;
    case SQL_TYPE_TIMESTAMP:
        // Likewise a timestamp: datetime holds 1/300 second and years from
        // 1753, bigdatetime every microsecond from year 1.
        if (ipd->scale > 3 && hasCapability(sess, TDS_SCAP_BIGDATETIME)) {
            w.datatype = TDS_BIGDATETIMEN, w.maxLength = s = 8;
            break;
        }
        w.datatype = TDS_DATETIMN, w.maxLength = s = 8;
        break;
    case SQL_BIT:
        w.datatype = TDS_BIT, w.maxLength = s = 1;
        break;
    default:
        basePostStdError(ERR_NO_TDS_FORM);
        return VO_FAIL;
    }
    return VO_OK;
}

// The value's own size: long and character values take what they need.
VoStatus ParamSend::sizeValue()
{
    if (w.character || w.binary) {
        std::size_t need = dataLength;
        if (w.character) {
            // A UTF-16 source may take three bytes a unit in the server's
            // code page, a narrow one twice its bytes in UTF-16; a number
            // converted to text needs room for its digits.
            need = cType == SQL_C_WCHAR ? dataLength * 2 + 4 : dataLength * 3 + 4;
            // Narrow text already in the server's code page, or going into a
            // code page of one byte a character, takes no more bytes than it
            // has: a long value is not held at three times its size.
            if (cType == SQL_C_CHAR && w.codePage > 0) {
                uint32_t most = 4, least = 1;
                st.converterCache.getCharSizes(w.codePage, &most, &least);
                if (w.codePage == c->applicationCodePage || most == 1)
                    need = dataLength + 4;
            }
            // UTF-16 takes at most that many bytes a unit in the server's
            // code page (with the converters' own slack of ten units), not
            // twice its bytes.
            if (cType == SQL_C_WCHAR && w.codePage > 0 && w.codePage != CP_UTF16LE &&
                c->wideCodePage == CP_UTF16LE) {
                uint32_t most = 4, least = 1;
                st.converterCache.getCharSizes(w.codePage, &most, &least);
                if (most >= 1 && most <= 3)
                    need = (dataLength / 2 + 10) * most;
            }
            if (!isTextCType(cType) && need < 64)
                need = 64;
        }
        if (need > 0x7FFFFFF0u) {
            basePostStdError(ERR_PRECISION);
            return VO_FAIL;
        }
        if (need > s)
            s = static_cast<uint32_t>(need);
        if (s == 0)
            s = 1;
    }
    return VO_OK;
}

// The stage's description of the parameter (type, name, direction) and room
// for its values.
VoStatus ParamSend::describeStage()
{
    stage->sqlType = sqlType;
    stage->ioType = ipd->parameterType;
    stage->codePage = w.codePage;
    stage->userType = w.userType;
    stage->precision = 0;
    stage->scale = 0;
    if (w.datatype == TDS_NUMN && sqlType == SQL_BIGINT) {
        stage->precision = 20;
        stage->scale = 0;
        w.maxLength = static_cast<uint32_t>(tdsNumericLength(stage->precision));
    } else if (w.datatype == TDS_NUMN) {
        stage->precision = static_cast<uint8_t>(ipd->precision > 0 ? ipd->precision : 18);
        stage->scale = static_cast<uint8_t>(ipd->scale > 0 ? ipd->scale : 0);
        if (stage->scale > stage->precision)
            stage->scale = stage->precision;
        // The format carries the byte count of the precision, as servers
        // check it.
        w.maxLength = static_cast<uint32_t>(tdsNumericLength(stage->precision));
    }
    stage->status = ipd->parameterType == SQL_PARAM_OUTPUT || ipd->parameterType == SQL_PARAM_INPUT_OUTPUT ? 1 : 0;
    stage->nameLength = 0;
    if (ipd->name != nullptr && ipd->name[0] != 0) {
        // Named parameters keep their name, narrowed (names are identifiers).
        uint32_t n = 0;
        for (; ipd->name[n] != 0 && n < 255; ++n)
            stage->name[n] = static_cast<char>(ipd->name[n] < 0x80 ? ipd->name[n] : '?');
        stage->nameLength = static_cast<uint8_t>(n);
    }

    if (stage->setCount != sets || stage->value == nullptr || stage->reset != 0) {
        if (SybParamStaging::size(stage, s, sets) != VO_OK)
            return VO_FAIL;
    } else if (s > stage->elementSize && SybParamStaging::growElements(stage, s) != VO_OK) {
        return VO_FAIL;
    }
    stage->reset = 0;
    return VO_OK;
}

// A NULL of the parameter's type (output-only parameters send one).
VoStatus ParamSend::stageNullValue()
{
    if (sqlType == SQL_BIT && ipd->parameterType != SQL_PARAM_OUTPUT) {
        basePostError(ERR_NULL_BIT, MSG_NULL_BIT);
        return VO_FAIL;
    }
    if (sqlType == SQL_BIT) {
        // An output-only bit: the wire's bit holds no NULL, so the
        // placeholder the procedure's output replaces is a 0.
        stage->element(set)[0] = 0;
        stage->lengths[set] = 1;
        stage->nulls[set] = 0;
        stage->datatype = TDS_BIT;
        stage->maxLength = 1;
        return VO_OK;
    }
    stage->lengths[set] = -1;
    stage->nulls[set] = 1;
    if (w.datatype == 0)
        w.datatype = w.binary ? TDS_VARBINARY : TDS_VARCHAR;
    stage->datatype = w.datatype;
    stage->maxLength = w.maxLength != 0 ? w.maxLength : 255;
    if (w.datatype == TDS_LONGBINARY || w.datatype == TDS_LONGCHAR)
        stage->maxLength = c->maxCharLength;
    return VO_OK;
}

// A character or binary value converted into the stage, and its wire form.
VoStatus ParamSend::convertTextValue(const BaseFromCContext& context)
{
    if (cType == SQL_C_WCHAR && w.character && !validUtf16(data, dataLength)) {
        // An unpaired surrogate has no character to stand for: refused,
        // never sent as a substitute.
        stage->lengths[set] = -1;
        basePostError(ERR_INVALID_CHARACTER, MSG_UNPAIRED_SURROGATE)->addParamUnsigned(parameter);
        return VO_FAIL;
    }
    const bool wideSql = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR;
    if (cType == SQL_C_BINARY && wideSql && dataLength % 2 != 0) {
        // Binary data for a UTF-16 parameter is taken as UTF-16 units:
        // an odd byte count ends in half a unit.
        stage->lengths[set] = -1;
        basePostError(ERR_INVALID_CHARACTER, MSG_HALF_UNIT)->addParamUnsigned(parameter);
        return VO_FAIL;
    }
    int32_t target = w.character ? -w.codePage : w.codePage;
    if (cType == SQL_C_CHAR && w.character && w.codePage == VO_CP_UTF8 && context.appCodePage == VO_CP_UTF8 &&
        data != nullptr && dataLength <= stage->elementSize && asciiOnly(data, dataLength)) {
        // ASCII text between two UTF-8 sides is its own conversion.
        std::memcpy(out, data, dataLength);
        outLength = dataLength;
    } else if (baseConvertParamFromC(context, ipd, target, cType, data, dataLength, out, nullptr, &outLength,
                                     stage->elementSize) != VO_OK) {
        stage->lengths[set] = -1;
        return VO_FAIL;
    }
    if (outLength > stage->elementSize)
        outLength = stage->elementSize;
    if (outLength == 0 && w.character && !w.inlineLong) {
        // A zero-length character value reads as NULL on the wire: an
        // empty string travels as one blank.
        if (w.codePage == CP_UTF16LE) {
            out[0] = ' ';
            out[1] = 0;
            outLength = 2;
        } else {
            out[0] = ' ';
            outLength = 1;
        }
    }
    if (w.datatype == 0) {
        if (w.character)
            w.datatype = outLength < 256 && columnLength < 256 ? TDS_VARCHAR : TDS_LONGCHAR;
        else
            w.datatype = outLength < 256 && columnLength < 256 ? TDS_VARBINARY : TDS_LONGBINARY;
        w.maxLength = w.datatype == TDS_VARCHAR || w.datatype == TDS_VARBINARY ? 255 : c->maxCharLength;
    }
    if (w.datatype == TDS_LONGBINARY && w.maxLength == 0)
        w.maxLength = c->maxCharLength;
    // A declared character or binary length beyond the server's
    // maximum is refused. Wide values are not: applications declare
    // their byte counts, and a long one may go to a unitext column; the
    // long forms carry any length and the server judges the column.
    bool narrowType = sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_BINARY ||
                      sqlType == SQL_VARBINARY;
    if (narrowType && static_cast<SQLULEN>(columnLength) > c->maxCharLength &&
        (baseWorkarounds(c) & BASE_WA_ALLOW_OVERSIZED) == 0) {
        basePostStdError(ERR_PRECISION);
        return VO_FAIL;
    }
    if (w.inlineLong)
        w.maxLength = static_cast<uint32_t>(outLength);
    return VO_OK;
}

// A number, date, time or bit converted from its C type into a value class.
VoStatus ParamSend::convertFixedValue(const BaseFromCContext& context)
{
    FixedValue v;
    uint16_t valueClass = 0;
    uint32_t width = w.datatype == TDS_INTN ? w.maxLength : 0;
    DecimalText text;
    if (w.datatype == TDS_NUMN && context.appCodePage == VO_CP_UTF8) {
        text.length = dataLength;
        text.precision = ipd->precision;
        text.scale = ipd->scale;
    }
    // A time with fraction digits keeps its fraction on every form: a
    // server without bigtime takes what its time holds (1/300 s).
    const bool timeFraction = w.datatype == TDS_BIGTIMEN ||
                              (sqlType == SQL_TYPE_TIME && ipd->scale > 0 &&
                               (w.datatype == TDS_TIMEN || w.datatype == TDS_DATETIMN));
    if (timeFraction) {
        // The time with its fraction (the time class has none).
        std::memset(&v, 0, sizeof v);
        valueClass = BASE_VC_TIME_FRACTION;
        if (baseConvertFromC(context, cType, ipd->precision, ipd->scale, false, data, dataLength, SQL_TYPE_TIME,
                             BASE_VC_TIME_FRACTION, 0, v.bytes, &outLength, sizeof v.bytes, 0) != VO_OK) {
            stage->lengths[set] = -1;
            return VO_FAIL;
        }
    } else if (isIntegerSql(sqlType) && !signedFormHolds(sqlType, cType)) {
        std::memset(&v, 0, sizeof v);
        if (wideIntegerValue(context, cType, sqlType, data, dataLength, v, valueClass) != VO_OK) {
            stage->lengths[set] = -1;
            return VO_FAIL;
        }
    } else if (!directFixedValue(cType, sqlType, width, (ipd->flags & BaseRecord::FLAG_UNSIGNED) != 0, data,
                                 text, v, valueClass)) {
        std::memset(&v, 0, sizeof v);
        if (baseConvertParamFromC(context, ipd, 0, cType, data, dataLength, v.bytes, &valueClass, &outLength,
                                  sizeof v.bytes) != VO_OK) {
            stage->lengths[set] = -1;
            return VO_FAIL;
        }
    }
    // Fraction digits beyond the parameter's are cut, with 01S07.
    if (valueClass == BASE_VC_TIMESTAMP && sqlType == SQL_TYPE_TIMESTAMP &&
        cutFractionToScale(v.timestamp, ipd->scale))
        basePostStdWarning(BASE_CONV_ERR_FRACTION);
    return encodeFixedValue(v, valueClass);
}

// The value class written in the wire form.
VoStatus ParamSend::encodeFixedValue(FixedValue& v, uint16_t valueClass)
{
    switch (w.datatype) {
    case TDS_INTN: {
        int64_t n = 0;
        switch (valueClass) {
        case BASE_VC_INT8: n = *reinterpret_cast<int8_t*>(v.bytes); break;
        case BASE_VC_UINT8: n = *reinterpret_cast<uint8_t*>(v.bytes); break;
        case BASE_VC_INT16: n = *reinterpret_cast<int16_t*>(v.bytes); break;
        case BASE_VC_INT32: n = *reinterpret_cast<int32_t*>(v.bytes); break;
        default: std::memcpy(&n, v.bytes, sizeof n); break;
        }
        for (uint32_t i = 0; i < w.maxLength; ++i)
            out[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
        outLength = w.maxLength;
        break;
    }
    case TDS_FLTN:
        if (w.maxLength == 4)
            std::memcpy(out, &v.f32, 4);
        else
            std::memcpy(out, &v.f64, 8);
        outLength = w.maxLength;
        break;
    case TDS_BIT:
        out[0] = v.bytes[0] != 0 ? 1 : 0;
        outLength = 1;
        break;
    case TDS_NUMN:
        outLength = sybEncodeNumeric(v.digits, stage->precision, stage->scale, out);
        if (outLength == 0) {
            stage->lengths[set] = -1;
            basePostStdError(34);
            return VO_FAIL;
        }
        break;
    case TDS_DATEN:
        tdsPutInt4(out, static_cast<uint32_t>(sybDayNumber(v.date.year, v.date.month, v.date.day)));
        outLength = 4;
        break;
    case TDS_TIMEN:
        if (valueClass == BASE_VC_TIME_FRACTION) {
            outLength = putTimeTicks(v.bytes, st.settings.truncateTimeFractions, out, nullptr);
            break;
        }
        tdsPutInt4(out, sybTimeTicks(v.time.hour, v.time.minute, v.time.second, 0, false));
        outLength = 4;
        break;
    case TDS_DATETIMN:
        return encodeDatetimeValue(v, valueClass);
    case TDS_BIGDATETIMEN:
    case TDS_BIGTIMEN:
        return encodeBigDatetimeValue(v, valueClass);
    default:
        basePostStdError(ERR_NO_TDS_FORM);
        return VO_FAIL;
    }
    return VO_OK;
}

// A date, time or timestamp as a datetime: days since 1900 and 1/300-second
// ticks.
VoStatus ParamSend::encodeDatetimeValue(const FixedValue& v, uint16_t valueClass)
{
    int32_t days = 0;
    uint32_t ticks = 0;
    int32_t year = 1900;
    if (valueClass == BASE_VC_DATE) {
        year = v.date.year;
        days = sybDayNumber(v.date.year, v.date.month, v.date.day);
    } else if (valueClass == BASE_VC_TIME_FRACTION) {
        putTimeTicks(v.bytes, st.settings.truncateTimeFractions, nullptr, &ticks);
    } else if (valueClass == BASE_VC_TIME) {
        ticks = sybTimeTicks(v.time.hour, v.time.minute, v.time.second, 0, false);
    } else {
        const SQL_TIMESTAMP_STRUCT& t = v.timestamp;
        year = t.year;
        days = sybDayNumber(t.year, t.month, t.day);
        ticks = sybTimeTicks(t.hour, t.minute, t.second, t.fraction, true);
        if (ticks >= 24u * 3600u * 300u) {
            // Rounding up past the last tick of the day.
            ticks -= 24u * 3600u * 300u;
            ++days;
        }
        bool fractionRefused = t.fraction != 0 && ipd->scale == 0 && sqlType == SQL_TYPE_TIMESTAMP;
        if (fractionRefused) {
            tdsPutInt4(out, static_cast<uint32_t>(days));
            tdsPutInt4(out + 4, ticks);
            stage->lengths[set] = 8;
            basePostStdError(ERR_FRACTION_TRUNCATED);
            return VO_FAIL;
        }
    }
    if (year < 1753 || year > 9999) {
        stage->lengths[set] = -1;
        basePostStdError(ERR_DATETIME_OVERFLOW);
        return VO_FAIL;
    }
    tdsPutInt4(out, static_cast<uint32_t>(days));
    tdsPutInt4(out + 4, ticks);
    outLength = 8;
    return VO_OK;
}

// A time or timestamp as a bigtime or bigdatetime.
VoStatus ParamSend::encodeBigDatetimeValue(const FixedValue& v, uint16_t valueClass)
{
    // Microseconds since 0000-01-01 00:00:00 or since midnight;
    // nanoseconds past the microsecond are dropped.
    uint64_t day = 0;
    uint32_t hour = 0, minute = 0, second = 0, nanoseconds = 0;
    if (w.datatype == TDS_BIGTIMEN) {
        TDSTimeWithFraction t{};
        std::memcpy(&t, v.bytes, sizeof t);
        hour = t.hour, minute = t.minute, second = t.second, nanoseconds = t.fraction;
    } else if (valueClass == BASE_VC_TIMESTAMP) {
        const SQL_TIMESTAMP_STRUCT& t = v.timestamp;
        if (t.year < 1 || t.year > 9999) {
            stage->lengths[set] = -1;
            basePostStdError(ERR_DATETIME_OVERFLOW);
            return VO_FAIL;
        }
        day = static_cast<uint64_t>(sybDayNumber(t.year, t.month, t.day) + TDS_DAYS_TO_1900);
        hour = t.hour, minute = t.minute, second = t.second, nanoseconds = t.fraction;
    }
    const uint64_t micros = day * TDS_MICROSECONDS_PER_DAY +
                            (uint64_t{hour} * 3600 + minute * 60 + second) * 1000000 + nanoseconds / 1000;
    tdsPutInt4(out, static_cast<uint32_t>(micros));
    tdsPutInt4(out + 4, static_cast<uint32_t>(micros >> 32));
    outLength = 8;
    return VO_OK;
}

} // namespace

VoStatus SybStatement::sendParamData(uint16_t parameter, void* data, SQLLEN length, int)
{
    auto* ipd = static_cast<BaseIPDRecord*>(paramImplRecord(parameter));
    if (ipd == nullptr) {
        basePostStdError(ERR_NO_TDS_FORM);
        return VO_FAIL;
    }
    SybConnection* c = sybConnection();
    SybTDSClientAPI* sess = session();
    int32_t serverCodePage = c->settings.serverCodePage != 0 ? static_cast<int32_t>(c->settings.serverCodePage)
                                                             : c->applicationCodePage;
    int16_t cType = ipd->appCType();
    int16_t sqlType = ipd->conciseType;
    if (cType == SQL_C_DEFAULT)
        cType = baseDefaultCType(sqlType);
    bool batching = (execFlags & EXEC_BATCH) != 0 && apd != nullptr && apd->arraySize > 1;
    uint32_t sets = batching ? static_cast<uint32_t>(apd->arraySize) : 1;
    uint32_t set = batching ? static_cast<uint32_t>(currentParamSet) : 0;
    if (set >= sets)
        set = sets - 1;

    SybParamStage* stage = paramStaging.ensure(parameter);
    if (stage == nullptr)
        return VO_FAIL;

    ParamSend p{*this,
                c,
                sess,
                ipd,
                stage,
                parameter,
                data,
                length,
                cType,
                sqlType,
                serverCodePage,
                sets,
                set,
                ipd->length > 0 ? ipd->length : 0,
                length > 0 ? static_cast<std::size_t>(length) : 0};
    if (p.chooseWireForm() != VO_OK || p.sizeValue() != VO_OK || p.describeStage() != VO_OK)
        return VO_FAIL;

    // Output-only parameters send a NULL of their type.
    if (length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM || ipd->parameterType == SQL_PARAM_OUTPUT) {
        return p.stageNullValue();
    }

    // UTF-16 data of an odd byte count ends in half a character, whatever
    // the value is converted to: refused, never sent without its last byte.
    // A value given at execution is checked whole, once every piece is in.
    if (basesql::oddWideLength(c, cType, length)) {
        stage->lengths[set] = -1;
        basePostError(ERR_INVALID_CHARACTER, MSG_ODD_WIDE_LENGTH)
            ->addParamUnsigned(parameter)
            ->addParamSigned(static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length));
        return VO_FAIL;
    }

    // Character data goes through the statement's converters (a negative
    // code page asks for them), never a byte-wise narrowing.
    BaseCacheCodePageHook hook(&converterCache);
    const BaseFromCContext context = fromCContext(c, &hook);
    p.out = stage->element(set);
    if ((p.w.character || p.w.binary ? p.convertTextValue(context) : p.convertFixedValue(context)) != VO_OK)
        return VO_FAIL;
    stage->datatype = p.w.datatype;
    stage->maxLength = p.w.maxLength;
    stage->lengths[set] = static_cast<int32_t>(p.outLength);
    stage->nulls[set] = 0;
    flags2 |= SYB_F2_PARAMS_STAGED;
    return VO_OK;
}

VoStatus SybStatement::resetParamData(int)
{
    paramStaging.releaseAll();
    flags2 &= ~SYB_F2_PARAMS_STAGED;
    return VO_OK;
}

namespace {

// How the one-pass staging of a batch takes a parameter's values.
enum class DirectForm : uint8_t { Integer, Text, DecimalText, Timestamp, TimestampText, Converted };

// Timestamp text in the form applications write and the general conversion
// reads field by field: yyyy-mm-dd, optionally followed by " hh:mm:ss" and
// by "." and one to nine fraction digits. Anything else (blanks, escapes,
// other separators, a time cut short) answers false and is the general
// conversion's to read or refuse; the fields are checked by the caller.
bool timestampTextOf(const char* t, std::size_t n, SQL_TIMESTAMP_STRUCT& ts)
{
    auto digits = [t](std::size_t at, std::size_t count, uint32_t& out) {
        out = 0;
        for (std::size_t k = at; k < at + count; ++k) {
            if (t[k] < '0' || t[k] > '9')
                return false;
            out = out * 10 + static_cast<uint32_t>(t[k] - '0');
        }
        return true;
    };
    uint32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, f = 0;
    if (t == nullptr || (n != 10 && (n < 19 || n == 20 || n > 29)) || !digits(0, 4, y) || t[4] != '-' ||
        !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d))
        return false;
    if (n > 10) {
        if (t[10] != ' ' || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' ||
            !digits(17, 2, sec))
            return false;
        if (n > 19) {
            if (t[19] != '.' || !digits(20, n - 20, f))
                return false;
            for (std::size_t k = n - 20; k < 9; ++k)
                f *= 10;
        }
    }
    ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y),   static_cast<SQLUSMALLINT>(mo),
                              static_cast<SQLUSMALLINT>(d),  static_cast<SQLUSMALLINT>(h),
                              static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(sec), f};
    return true;
}

// One parameter of the one-pass staging: where its values are and what
// they become, worked out once for every set.
struct DirectParam {
    SybParamStage* stage = nullptr;
    BaseIPDRecord* ipd = nullptr;
    const uint8_t* data = nullptr;
    const uint8_t* indicator = nullptr;
    const uint8_t* octetLength = nullptr;
    SQLLEN dataStep = 0;
    SQLLEN cellStep = 0;
    int16_t cType = 0;
    int16_t sqlType = 0;
    DirectForm form = DirectForm::Integer;
    uint32_t width = 0;
    bool isUnsigned = false;
};

// The form a binding's values take in the one pass; false for every
// binding the framework's walk is to stage.
bool directFormOf(int16_t cType, int16_t sqlType, DirectForm& form, uint32_t& width)
{
    int64_t ignored = 0;
    const uint8_t zero[8] = {};
    const bool integerC = integerOfC(cType, zero, ignored);
    switch (sqlType) {
    case SQL_TINYINT: width = 1; break;
    case SQL_SMALLINT: width = 2; break;
    case SQL_INTEGER: width = 4; break;
    case SQL_BIGINT: width = 8; break;
    default: width = 0; break;
    }
    if (width != 0) {
        form = DirectForm::Integer;
        return integerC;
    }
    if (cType == SQL_C_CHAR && (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR)) {
        form = DirectForm::Text;
        return true;
    }
    if (cType == SQL_C_CHAR && (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL)) {
        form = DirectForm::DecimalText;
        return true;
    }
    if (cType == SQL_C_TYPE_TIMESTAMP && sqlType == SQL_TYPE_TIMESTAMP) {
        form = DirectForm::Timestamp;
        return true;
    }
    if (cType == SQL_C_CHAR && sqlType == SQL_TYPE_TIMESTAMP) {
        form = DirectForm::TimestampText;
        return true;
    }
    // Any other narrow text or fixed-size value for a numeric, float or
    // timestamp parameter: the general conversion, value by value, into
    // the walk's wire form.
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL || sqlType == SQL_TYPE_TIMESTAMP || sqlType == SQL_DOUBLE ||
        sqlType == SQL_FLOAT || sqlType == SQL_REAL) {
        form = DirectForm::Converted;
        return cType == SQL_C_CHAR || basesql::fixedCTypeSize(cType) != 0;
    }
    return false;
}

// A numeric parameter's format fields as the walk sets them: precision 18
// when none is given, the scale within the precision.
void stageNumeric(SybParamStage& stage, const BaseIPDRecord* ipd)
{
    stage.datatype = TDS_NUMN;
    stage.precision = static_cast<uint8_t>(ipd->precision > 0 ? ipd->precision : 18);
    stage.scale = static_cast<uint8_t>(ipd->scale > 0 ? ipd->scale : 0);
    if (stage.scale > stage.precision)
        stage.scale = stage.precision;
    stage.maxLength = static_cast<uint32_t>(tdsNumericLength(stage.precision));
}

// A value through the general conversion, as the walk converts it (text of
// its length, a fixed-size value of its type's size); false, with nothing
// left posted, where the conversion refuses it or has anything to say.
bool convertedValue(const BaseFromCContext& context, const BaseIPDRecord* ipd, int16_t cType, const void* data,
                    SQLLEN length, FixedValue& v, uint16_t& valueClass)
{
    if (data == nullptr)
        return false;
    const SQLLEN fixed = basesql::fixedCTypeSize(cType);
    const auto n = static_cast<std::size_t>(fixed != 0 ? fixed : length);
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    std::memset(&v, 0, sizeof v);
    std::size_t outLength = 0;
    const bool ok = baseConvertParamFromC(context, ipd, 0, cType, data, n, v.bytes, &valueClass, &outLength,
                                          sizeof v.bytes) == VO_OK;
    const bool quiet = list == nullptr || list->count() == before;
    while (list != nullptr && list->count() > before)
        voDropLastError();
    return ok && quiet;
}

inline const uint8_t* atSet(const uint8_t* base, SQLLEN step, SQLLEN offset, uint32_t set)
{
    return base == nullptr ? nullptr : base + static_cast<SQLLEN>(set) * step + offset;
}

// A parameter's binding read for the staged road: 0 where its form or
// binding leaves the parameter array to the walk.
int bindDirectParam(SybStatement& st, const SybConnection* c, DirectParam& d, uint16_t i, bool utf8, SQLULEN bindType)
{
    BaseRecord* a = st.apd->record(i + 1);
    d.ipd = static_cast<BaseIPDRecord*>(st.paramImplRecord(static_cast<uint16_t>(i + 1)));
    if (a == nullptr || d.ipd == nullptr || d.ipd->parameterType != SQL_PARAM_INPUT ||
        (d.ipd->name != nullptr && d.ipd->name[0] != 0))
        return 0;
    d.cType = a->conciseType;
    d.sqlType = d.ipd->conciseType;
    if (d.cType == SQL_C_DEFAULT || !directFormOf(d.cType, d.sqlType, d.form, d.width))
        return 0;
    if ((d.form == DirectForm::Text && (!utf8 || d.ipd->length <= 0 || d.ipd->length >= 256)) ||
        (d.form == DirectForm::DecimalText &&
         (c->applicationCodePage != VO_CP_UTF8 || d.ipd->precision <= 0 || d.ipd->precision > 38)) ||
        (d.form == DirectForm::TimestampText && c->applicationCodePage != VO_CP_UTF8))
        return 0;
    d.data = static_cast<const uint8_t*>(a->dataPtr);
    d.indicator = reinterpret_cast<const uint8_t*>(a->indicatorPtr);
    d.octetLength = reinterpret_cast<const uint8_t*>(a->octetLengthPtr);
    d.dataStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : a->elementStep();
    d.cellStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
    SybParamStage* stage = st.paramStaging.ensure(static_cast<uint16_t>(i + 1));
    if (stage == nullptr)
        return 0;
    d.stage = stage;
    return 1;
}

// The stage's format fields as the walk's staging sets them, and room for
// every set's value; 0 where the walk must stage them.
int stageDirectFormat(SybStatement& st, DirectParam& d, uint32_t sets, int32_t serverCodePage)
{
    SybParamStage* stage = d.stage;
    uint32_t size = 0;
    stage->precision = 0;
    stage->scale = 0;
    stage->codePage = 0;
    switch (d.form) {
    case DirectForm::Integer:
        stage->datatype = TDS_INTN;
        stage->maxLength = size = d.width;
        break;
    case DirectForm::Text:
        stage->datatype = TDS_VARCHAR;
        stage->maxLength = 255;
        stage->codePage = serverCodePage;
        size = static_cast<uint32_t>(d.ipd->length);
        break;
    case DirectForm::DecimalText:
        stageNumeric(*stage, d.ipd);
        size = 33;
        break;
    case DirectForm::Converted:
        if (d.sqlType == SQL_NUMERIC || d.sqlType == SQL_DECIMAL) {
            if (d.ipd->precision > 38)
                return 0;
            stageNumeric(*stage, d.ipd);
            size = 33;
            break;
        }
        if (d.sqlType != SQL_TYPE_TIMESTAMP) {
            stage->datatype = TDS_FLTN;
            stage->maxLength = size = d.sqlType == SQL_REAL ? 4 : 8;
            break;
        }
        [[fallthrough]];
    case DirectForm::Timestamp:
    case DirectForm::TimestampText:
        // The walk's form: microseconds where the scale asks for more
        // than 1/300 second and the server takes them.
        stage->datatype =
            d.ipd->scale > 3 && hasCapability(st.session(), TDS_SCAP_BIGDATETIME) ? TDS_BIGDATETIMEN : TDS_DATETIMN;
        stage->maxLength = size = 8;
        break;
    }
    stage->sqlType = d.sqlType;
    stage->ioType = SQL_PARAM_INPUT;
    stage->userType = 0;
    stage->status = 0;
    stage->nameLength = 0;
    if (stage->setCount != sets || stage->value == nullptr || stage->reset != 0) {
        if (SybParamStaging::size(stage, size, sets) != VO_OK) {
            voDropLastError();
            return 0;
        }
    } else if (size > stage->elementSize && SybParamStaging::growElements(stage, size) != VO_OK) {
        voDropLastError();
        return 0;
    }
    stage->reset = 0;
    if (d.sqlType == SQL_TINYINT)
        d.ipd->flags |= BaseRecord::FLAG_UNSIGNED;
    d.isUnsigned = (d.ipd->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    return 1;
}

// Text as it is: ASCII of under 256 bytes, copied into the stage.
int copyDirectText(DirectParam& d, uint32_t set, const void* data, SQLLEN length, uint8_t*& out, uint32_t& outLength)
{
    SybParamStage* stage = d.stage;
    if (length < 0) {
        if (length != SQL_NTS)
            return 0;
        length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
    }
    const auto n = static_cast<std::size_t>(length);
    if (n >= 256 || !asciiOnly(data, n))
        return 0;
    if (n > stage->elementSize) {
        if (SybParamStaging::growElements(stage, static_cast<uint32_t>(n)) != VO_OK) {
            voDropLastError();
            return 0;
        }
        out = stage->element(set);
    }
    if (n == 0) {
        // An empty string travels as one blank (none reads as NULL).
        out[0] = ' ';
        outLength = 1;
    } else {
        std::memcpy(out, data, n);
        outLength = static_cast<uint32_t>(n);
    }
    return 1;
}

// A fixed-size value in the wire form of its stage.
int encodeDirectValue(const DirectParam& d, FixedValue& v, uint8_t* out, uint32_t& outLength)
{
    const SybParamStage* stage = d.stage;
    switch (stage->datatype) {
    case TDS_INTN: {
        const auto n = static_cast<uint64_t>(v.i64);
        for (uint32_t k = 0; k < d.width; ++k)
            out[k] = static_cast<uint8_t>(n >> (8 * k));
        outLength = d.width;
        break;
    }
    case TDS_NUMN:
        outLength = sybEncodeNumeric(v.digits, stage->precision, stage->scale, out);
        if (outLength == 0)
            return 0;
        break;
    case TDS_FLTN:
        if (stage->maxLength == 4)
            std::memcpy(out, &v.f32, 4);
        else
            std::memcpy(out, &v.f64, 8);
        outLength = stage->maxLength;
        break;
    default: {
        SQL_TIMESTAMP_STRUCT& t = v.timestamp;
        // Fraction digits the parameter cuts: the walk's to
        // cut and report.
        if (cutFractionToScale(t, d.ipd->scale))
            return 0;
        if (stage->datatype == TDS_BIGDATETIMEN) {
            // Microseconds since 0000-01-01; the walk reports a
            // year out of range.
            if (t.year < 1 || t.year > 9999)
                return 0;
            const uint64_t day =
                static_cast<uint64_t>(sybDayNumber(t.year, t.month, t.day) + TDS_DAYS_TO_1900);
            const uint64_t micros = day * TDS_MICROSECONDS_PER_DAY +
                                    (uint64_t{t.hour} * 3600 + t.minute * 60u + t.second) * 1000000 +
                                    t.fraction / 1000;
            tdsPutInt4(out, static_cast<uint32_t>(micros));
            tdsPutInt4(out + 4, static_cast<uint32_t>(micros >> 32));
            outLength = 8;
            break;
        }
        int32_t days = sybDayNumber(t.year, t.month, t.day);
        uint32_t ticks = sybTimeTicks(t.hour, t.minute, t.second, t.fraction, true);
        if (ticks >= 24u * 3600u * 300u) {
            ticks -= 24u * 3600u * 300u;
            ++days;
        }
        // A fraction the column's scale refuses: the walk's to report.
        if (t.fraction != 0 && d.ipd->scale == 0)
            return 0;
        tdsPutInt4(out, static_cast<uint32_t>(days));
        tdsPutInt4(out + 4, ticks);
        outLength = 8;
        break;
    }
    }
    return 1;
}

// A number or timestamp read directly or through the general conversion,
// then encoded; 0 where the walk must convert or report it.
int convertDirectValue(const BaseFromCContext& context, DirectParam& d, const void* data, SQLLEN length, uint8_t* out,
                       uint32_t& outLength)
{
    const SybParamStage* stage = d.stage;
    FixedValue v;
    uint16_t valueClass = 0;
    DecimalText text;
    int16_t cType = d.cType;
    SQL_TIMESTAMP_STRUCT parsed;
    if (d.cType == SQL_C_CHAR) {
        if (data == nullptr)
            return 0;
        if (length < 0) {
            if (length != SQL_NTS)
                return 0;
            length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
        }
    }
    // Timestamp text in its usual form is read once into the
    // structure, then judged as a bound structure is.
    const void* source = data;
    if (d.form == DirectForm::TimestampText) {
        source = timestampTextOf(static_cast<const char*>(data), static_cast<std::size_t>(length), parsed)
                     ? &parsed
                     : nullptr;
        cType = SQL_C_TYPE_TIMESTAMP;
    }
    if (d.form == DirectForm::DecimalText) {
        text.length = static_cast<std::size_t>(length);
        text.precision = d.ipd->precision;
        text.scale = d.ipd->scale;
    }
    const bool read = d.form != DirectForm::Converted && source != nullptr &&
                      directFixedValue(cType, d.sqlType, d.form == DirectForm::Integer ? d.width : 0,
                                       d.isUnsigned, source, text, v, valueClass);
    // Any other value of a numeric, float or timestamp parameter
    // as the walk converts it (a converted timestamp then judged
    // as a bound structure); what the conversion refuses or warns
    // of is the walk's to report.
    if (!read && (d.form == DirectForm::Integer ||
                  !convertedValue(context, d.ipd, d.cType, data, length, v, valueClass) ||
                  (stage->datatype != TDS_NUMN && stage->datatype != TDS_FLTN &&
                   !datetimeHolds(v.timestamp))))
        return 0;
    return encodeDirectValue(d, v, out, outLength);
}

// One set's value of one parameter into its stage: NULL, text or a fixed
// value; 0 where the walk must take the value.
int stageDirectValue(const BaseFromCContext& context, DirectParam& d, uint32_t set, SQLLEN offset)
{
    SybParamStage* stage = d.stage;
    const uint8_t* indicator = atSet(d.indicator, d.cellStep, offset, set);
    const uint8_t* octetLength = atSet(d.octetLength, d.cellStep, offset, set);
    SQLLEN length = SQL_NTS;
    if (indicator != nullptr && basesql::readAppLength(reinterpret_cast<const SQLLEN*>(indicator)) == SQL_NULL_DATA) {
        stage->lengths[set] = -1;
        stage->nulls[set] = 1;
        return 1;
    }
    if (octetLength != nullptr)
        length = basesql::readAppLength(reinterpret_cast<const SQLLEN*>(octetLength));
    // Data at execution, a default parameter or a length of no
    // meaning: the walk's to take and to report.
    if (length == SQL_DEFAULT_PARAM || length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET)
        return 0;
    const void* data = atSet(d.data, d.dataStep, offset, set);
    uint8_t* out = stage->element(set);
    uint32_t outLength = 0;
    if (d.form == DirectForm::Text) {
        if (copyDirectText(d, set, data, length, out, outLength) == 0)
            return 0;
    } else if (convertDirectValue(context, d, data, length, out, outLength) == 0) {
        return 0;
    }
    stage->lengths[set] = static_cast<int32_t>(outLength);
    stage->nulls[set] = 0;
    return 1;
}

} // namespace

int SybStatement::stageParamSets()
{
    // Kept to the native bulk insert's road: an INSERT of a parameter array
    // with EnableBulkLoad. Its values are staged in the form the framework's
    // walk gives them, so any road after it reads them alike.
    SybConnection* c = sybConnection();
    constexpr uint16_t kMostParams = 64;
    if (c->keywords.number(BASE_KW_ENABLEBULKLOAD) == 0 || apd == nullptr || ipd == nullptr ||
        parameterCount == 0 || parameterCount > kMostParams || apd->arraySize < 2)
        return 0;
    uint32_t textLength = 0;
    const char16_t* text = statementText(&textLength);
    if (BaseSqlStringW::statementTypeOf(text, textLength) != BASE_SQL_INSERT)
        return 0;
    const auto sets = static_cast<uint32_t>(apd->arraySize);
    const int32_t serverCodePage = c->settings.serverCodePage != 0 ? static_cast<int32_t>(c->settings.serverCodePage)
                                                                   : c->applicationCodePage;
    // Text goes as it is only between two UTF-8 sides, and only ASCII.
    const bool utf8 = serverCodePage == VO_CP_UTF8 && c->applicationCodePage == VO_CP_UTF8;
    const SQLULEN bindType = apd->bindType;
    const SQLLEN offset = apd->bindOffsetPtr != nullptr ? *apd->bindOffsetPtr : 0;
    DirectParam params[kMostParams];
    for (uint16_t i = 0; i < parameterCount; ++i) {
        DirectParam& d = params[i];
        if (bindDirectParam(*this, c, d, i, utf8, bindType) == 0 ||
            stageDirectFormat(*this, d, sets, serverCodePage) == 0)
            return 0;
    }
    BaseCacheCodePageHook hook(&converterCache);
    const BaseFromCContext context = fromCContext(c, &hook);
    for (uint32_t set = 0; set < sets; ++set) {
        for (uint16_t i = 0; i < parameterCount; ++i) {
            if (stageDirectValue(context, params[i], set, offset) == 0)
                return 0;
        }
    }
    flags2 |= SYB_F2_PARAMS_STAGED;
    return 1;
}
