// The direct forms of the commonest column conversions of the fetch path
// (see SybFetchDirect.h). The text they write follows the general
// conversion's rules exactly (a unit test compares the two on many values):
// a decimal has no digit before the point when its integer part is zero
// (".01", "-.50"), keeps its scale's fraction digits, and a zero is "0"; a
// datetime is "yyyy-mm-dd hh:mm:ss" with the scale's fraction digits. The
// same forms as SQLGetData's routines, kept per column and C type by the
// statement (at the end of the file).
#include "syb/fetch/SybFetchDirect.h"

#include "base/diag/BaseError.h"
#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseNumeric.h"
#include "base/sql/BaseExecuteSupport.h"
#include "syb/fetch/SybDescriptor.h"
#include "syb/stmt/SybStatement.h"
#include "tds/token/TDSDataToken.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

#include <array>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// No byte of n at v is above 127.
[[gnu::always_inline]] inline bool allAscii(const uint8_t* v, std::size_t n)
{
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t eight;
        std::memcpy(&eight, v + k, 8);
        if ((eight & 0x8080808080808080ull) != 0)
            return false;
    }
    if (k < n && n >= 8) {
        // The last eight again, overlapping bytes tested already.
        uint64_t eight;
        std::memcpy(&eight, v + n - 8, 8);
        return (eight & 0x8080808080808080ull) == 0;
    }
    if (n >= 4 && n < 8) {
        // The first four and the last four, overlapping.
        uint32_t first, last;
        std::memcpy(&first, v, 4);
        std::memcpy(&last, v + n - 4, 4);
        return ((first | last) & 0x80808080u) == 0;
    }
    for (; k < n; ++k)
        if (v[k] >= 0x80)
            return false;
    return true;
}

// n ASCII bytes as n UTF-16LE units at b, sixteen a step where the
// processor has the instructions for it.
[[gnu::always_inline]] inline void widenAscii(unsigned char* b, const uint8_t* v, std::size_t n)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        const __m128i zero = _mm_setzero_si128();
        for (; k + 8 <= n; k += 8) {
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * k), _mm_unpacklo_epi8(x, zero));
        }
        if (k < n) {
            // The last eight again, overlapping units already written with
            // the same values.
            k = n - 8;
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 2 * k), _mm_unpacklo_epi8(x, zero));
        }
        return;
    }
    if (n >= 4) {
        // The first four and the last four, overlapping units written
        // twice with the same values.
        const __m128i zero = _mm_setzero_si128();
        uint32_t first, last;
        std::memcpy(&first, v, 4);
        std::memcpy(&last, v + n - 4, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b),
                         _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(first)), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 2 * (n - 4)),
                         _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(last)), zero));
        return;
    }
#endif
    for (; k < n; ++k) {
        b[2 * k] = v[k];
        b[2 * k + 1] = 0;
    }
}

// n bytes from src to dst in at most four moves, without a call: two
// overlapping words of the widest size that fits n, so that no byte before
// src or at src + n or beyond is read. Longer copies call the C library.
void copyShort(unsigned char* dst, const uint8_t* src, std::size_t n)
{
    if (n >= 16 && n <= 32) {
        uint64_t w[4];
        std::memcpy(w, src, 16);
        std::memcpy(w + 2, src + n - 16, 16);
        std::memcpy(dst, w, 16);
        std::memcpy(dst + n - 16, w + 2, 16);
    } else if (n >= 8 && n < 16) {
        uint64_t a, z;
        std::memcpy(&a, src, 8);
        std::memcpy(&z, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &z, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, z;
        std::memcpy(&a, src, 4);
        std::memcpy(&z, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &z, 4);
    } else if (n > 0 && n < 4) {
        const uint8_t a = src[0], m = src[n / 2], z = src[n - 1];
        dst[0] = a;
        dst[n / 2] = m;
        dst[n - 1] = z;
    } else if (n > 32) {
        std::memcpy(dst, src, n);
    }
}

// The two digits of 0 to 99.
constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

void putPair(char* out, uint32_t value)
{
    out[0] = kPairs[2 * value];
    out[1] = kPairs[2 * value + 1];
}

// The whole text of n ASCII characters with its terminator, as the general
// conversion ends a number or a date: in UTF-16 two bytes a character and a
// two-byte terminator when wide. The caller has made sure that the text
// and its terminator fit (fitsWhole), so the terminator goes right after
// the text.
void deliverText(BaseOutString& out, const char* text, std::size_t n, bool wide)
{
    auto* b = static_cast<unsigned char*>(out.buffer());
    if (wide) {
        out.setTerminatorWidth(2);
        widenAscii(b, reinterpret_cast<const uint8_t*>(text), n);
        out.setLength(static_cast<int64_t>(2 * n));
        b[2 * n] = 0;
        b[2 * n + 1] = 0;
        return;
    }
    out.setTerminatorWidth(1);
    copyShort(b, reinterpret_cast<const uint8_t*>(text), n);
    out.setLength(static_cast<int64_t>(n));
    b[n] = 0;
}

// The text of n characters fits whole with its terminator: no cut and no
// diagnostic.
bool fitsWhole(const BaseOutString& out, std::size_t n, bool wide)
{
    if (out.buffer() == nullptr || out.bufferLength() <= 0)
        return false;
    const std::size_t bytes = wide ? 2 * n : n;
    const std::size_t terminator = wide ? 2 : 1;
    return static_cast<std::size_t>(out.dataRoom(wide ? SQL_C_WCHAR : SQL_C_CHAR)) >= bytes &&
           static_cast<std::size_t>(out.bufferLength()) >= bytes + terminator;
}

bool integerToC(const SybDirectColumn& c, int16_t cType, const uint8_t* v, uint32_t n, BaseOutString& out)
{
    if (out.buffer() == nullptr || c.isUnsigned)
        return false;
    if (c.sqlType != SQL_INTEGER && c.sqlType != SQL_SMALLINT && c.sqlType != SQL_BIGINT)
        return false;
    int64_t x = 0;
    if (!sybSignedInteger(v, n, &x))
        return false;
    if (cType == SQL_C_SBIGINT) {
        std::memcpy(out.buffer(), &x, 8);
        out.setLength(8);
        return true;
    }
    if ((cType == SQL_C_SLONG || cType == SQL_C_LONG) && n <= 4) {
        auto i = static_cast<int32_t>(x);
        std::memcpy(out.buffer(), &i, 4);
        out.setLength(4);
        return true;
    }
    return false;
}

bool decimalToText(const SybDirectColumn& c, const BaseToCContext& ctx, const uint8_t* v, uint32_t n,
                   bool wide, BaseOutString& out)
{
    if (c.sqlType != SQL_NUMERIC && c.sqlType != SQL_DECIMAL)
        return false;
    if ((ctx.workarounds & BASE_WA_TRIM_ZEROS) != 0)
        return false;
    char text[SYB_DECIMAL_TEXT_MAX];
    const std::size_t k = sybDecimalText(c.scale, v, n, text);
    if (k == 0 || !fitsWhole(out, k, wide))
        return false;
    deliverText(out, text, k, wide);
    return true;
}

bool datetimeToText(const SybDirectColumn& c, const uint8_t* v, uint32_t n, bool wide, BaseOutString& out)
{
    if (c.sqlType != SQL_TYPE_TIMESTAMP || (n != 4 && n != 8) || c.scale < 0)
        return false;
    const std::size_t length = sybDatetimeTextLength(c.scale);
    // The general conversion wants room for 20 characters (40 bytes wide).
    if (!fitsWhole(out, length, wide) || out.bufferLength() < (wide ? 40 : 20))
        return false;
    char text[32];
    if (sybDatetimeText(c.scale, v, n, text) == 0)
        return false;
    deliverText(out, text, length, wide);
    return true;
}

// Day counts from 1900-01-01 of 1753-01-01 and 9999-12-31, the range of a
// datetime.
constexpr int64_t kFirstDatetimeDay = -53690;
constexpr int64_t kLastDatetimeDay = 2958463;

[[gnu::always_inline]] inline bool datetimeFields(uint32_t n, const uint8_t* v, TDSTimestamp* t);

// A datetime of 4 or 8 bytes into the library's fields: false for another
// length or a year past what SQL_TIMESTAMP_STRUCT's conversions take.
[[gnu::always_inline]] inline bool timestampFields(const uint8_t* v, uint32_t n, TDSTimestamp* t)
{
    if (n != 4 && n != 8)
        return false;
    if (!datetimeFields(n, v, t) && tdsDateTimeToTimestamp(n, v, t) != 0)
        return false;
    return t->year <= 9999;
}

// Into SQL_TIMESTAMP_STRUCT.
bool datetimeToStruct(const SybDirectColumn& c, const uint8_t* v, uint32_t n, BaseOutString& out)
{
    TDSTimestamp t{};
    if (c.sqlType != SQL_TYPE_TIMESTAMP || out.buffer() == nullptr || !timestampFields(v, n, &t))
        return false;
    SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                            t.fraction};
    std::memcpy(out.buffer(), &ts, sizeof ts);
    out.setLength(static_cast<int64_t>(sizeof ts));
    return true;
}

// ASCII text in UTF-8 widened to UTF-16LE: what the code-page converter
// makes of it. Only whole values that fit; anything else (a byte above 127,
// a cut, a piece) goes through the converter and its cache.
bool asciiToWide(BaseToCContext& ctx, const uint8_t* v, uint32_t n, BaseOutString& out, VoStatus* status)
{
    constexpr uint32_t kMost = 256;
    if (n > kMost || ctx.getDataOffset != 0 || ctx.cacheLength >= 0 || !fitsWhole(out, n, true))
        return false;
    // ASCII throughout, tested before anything is written.
    if (!allAscii(v, n))
        return false;
    // The whole value fits with its terminator: widened straight into the
    // application's buffer, as the copy with its terminator would leave it.
    auto* b = static_cast<unsigned char*>(out.buffer());
    widenAscii(b, v, n);
    ctx.consumed = 0;
    out.setTerminatorWidth(2);
    out.setLength(static_cast<int64_t>(2 * static_cast<std::size_t>(n)));
    b[2 * n] = 0;
    b[2 * n + 1] = 0;
    *status = VO_OK;
    return true;
}

} // namespace

namespace {

// Text in the application's code page out as it stands from the get-data
// offset: a whole rest straight into the buffer with its terminator, a cut
// (or no buffer) through the general copy, which posts the warning.
bool passThroughToChar(BaseToCContext& ctx, uint16_t columnNumber, const uint8_t* v, uint32_t n,
                       BaseOutString& out, VoStatus* status)
{
    std::size_t offset = ctx.getDataOffset > 0 ? static_cast<std::size_t>(ctx.getDataOffset) : 0;
    if (offset > n)
        offset = n;
    ctx.consumed = 0;
    out.setTerminatorWidth(1);
    const std::size_t bytes = n - offset;
    auto* b = static_cast<unsigned char*>(out.buffer());
    if (b != nullptr && out.bufferLength() > 0 && bytes + 1 <= static_cast<std::size_t>(out.bufferLength())) {
        out.setLength(static_cast<int64_t>(bytes));
        copyShort(b, v + offset, bytes);
        b[bytes] = 0;
        return true;
    }
    // Only a cut posts (its warning, tagged with the column).
    VoErrorList* list = b != nullptr ? VoErrorList::current() : nullptr;
    const uint32_t before = list != nullptr ? list->count() : 0;
    BaseCutColumnScope cutting(columnNumber);
    *status = out.putBytes(v + offset, bytes, 1, 1);
    if (list != nullptr && list->count() > before)
        baseTagColumnDiagnostics(before, columnNumber);
    return true;
}

bool characterSql(int16_t t)
{
    return t == SQL_WLONGVARCHAR || t == SQL_WVARCHAR || t == SQL_WCHAR || t == SQL_LONGVARCHAR || t == SQL_CHAR ||
           t == SQL_VARCHAR;
}

// A decimal or a datetime into text: apart from the dispatch, with the
// text's room on its own frame.
[[gnu::noinline]] bool numberToText(const SybDirectColumn& c, const BaseToCContext& ctx, int16_t cType,
                                    const uint8_t* v, uint32_t n, BaseOutString& out)
{
    const bool wide = cType == SQL_C_WCHAR;
    const bool asciiTarget = wide ? ctx.wideCodePage == 1014 : sybAsciiNarrow(ctx);
    if (!asciiTarget)
        return false;
    if (c.tdsType == TDS_DECN || c.tdsType == TDS_NUMN)
        return n >= 2 && decimalToText(c, ctx, v, n, wide, out);
    return datetimeToText(c, v, n, wide, out);
}

// The server types the direct forms know, by kind: one indexed read picks
// the branch of a value.
enum : uint8_t { KIND_NONE, KIND_TEXT, KIND_INTEGER, KIND_DECIMAL, KIND_DATETIME };

constexpr std::array<uint8_t, 256> directKinds()
{
    std::array<uint8_t, 256> k{};
    for (uint8_t t : {TDS_VARCHAR, TDS_CHAR, TDS_LONGCHAR, TDS_TEXT, TDS_UNITEXT})
        k[t] = KIND_TEXT;
    for (uint8_t t : {TDS_INT2, TDS_INT4, TDS_INT8, TDS_INTN})
        k[t] = KIND_INTEGER;
    for (uint8_t t : {TDS_DECN, TDS_NUMN})
        k[t] = KIND_DECIMAL;
    for (uint8_t t : {TDS_DATETIME, TDS_DATETIME4, TDS_DATETIMN})
        k[t] = KIND_DATETIME;
    return k;
}
constexpr std::array<uint8_t, 256> kDirectKinds = directKinds();

} // namespace

bool sybDirectToC(const SybDirectColumn& c, BaseToCContext& ctx, uint16_t columnNumber, int16_t cType,
                  const uint8_t* v, uint32_t n, BaseOutString& out, VoStatus* status)
{
    *status = VO_OK;
    if (v == nullptr || n == 0)
        return false;
    switch (kDirectKinds[c.tdsType]) {
    case KIND_TEXT:
        if (!characterSql(c.sqlType))
            return false;
        if (cType == SQL_C_CHAR && sybAbsCodePage(c.dataCodePage) == sybAbsCodePage(ctx.appCodePage))
            return passThroughToChar(ctx, columnNumber, v, n, out, status);
        if (cType == SQL_C_WCHAR && c.dataCodePage == 106 && ctx.wideCodePage == 1014)
            return asciiToWide(ctx, v, n, out, status);
        return false;
    case KIND_INTEGER:
        return ctx.getDataOffset == 0 && integerToC(c, cType, v, n, out);
    case KIND_DATETIME:
        if (ctx.getDataOffset != 0)
            return false;
        if (cType == SQL_C_TYPE_TIMESTAMP)
            return datetimeToStruct(c, v, n, out);
        return (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) && numberToText(c, ctx, cType, v, n, out);
    case KIND_DECIMAL:
        return ctx.getDataOffset == 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) &&
               numberToText(c, ctx, cType, v, n, out);
    default:
        return false;
    }
}

uint8_t sybDirectRoutine(const SybDirectColumn& c, const BaseToCContext& ctx, int16_t cType)
{
    // The conditions of sybDirectToC that hold for every value of the
    // column; what depends on the value (its length, its bytes, the room
    // its text takes) is sybDirectRun's.
    const bool narrow = cType == SQL_C_CHAR;
    const bool wide = cType == SQL_C_WCHAR;
    const bool asciiTarget = wide ? ctx.wideCodePage == 1014 : narrow && sybAsciiNarrow(ctx);
    switch (kDirectKinds[c.tdsType]) {
    case KIND_TEXT:
        if (!characterSql(c.sqlType))
            return SYB_GD_NONE;
        if (narrow && sybAbsCodePage(c.dataCodePage) == sybAbsCodePage(ctx.appCodePage))
            return SYB_GD_TEXT_CHAR;
        if (wide && c.dataCodePage == 106 && ctx.wideCodePage == 1014)
            return SYB_GD_TEXT_WCHAR;
        return SYB_GD_NONE;
    case KIND_INTEGER:
        if (c.isUnsigned || (c.sqlType != SQL_INTEGER && c.sqlType != SQL_SMALLINT && c.sqlType != SQL_BIGINT))
            return SYB_GD_NONE;
        if (cType == SQL_C_SBIGINT)
            return SYB_GD_INT_SBIGINT;
        return cType == SQL_C_SLONG || cType == SQL_C_LONG ? SYB_GD_INT_SLONG : SYB_GD_NONE;
    case KIND_DATETIME:
        if (c.sqlType != SQL_TYPE_TIMESTAMP)
            return SYB_GD_NONE;
        if (cType == SQL_C_TYPE_TIMESTAMP)
            return SYB_GD_DT_STRUCT;
        if (!asciiTarget || c.scale < 0)
            return SYB_GD_NONE;
        return wide ? SYB_GD_DT_WCHAR : SYB_GD_DT_CHAR;
    case KIND_DECIMAL:
        if (!asciiTarget || (c.sqlType != SQL_NUMERIC && c.sqlType != SQL_DECIMAL) ||
            (ctx.workarounds & BASE_WA_TRIM_ZEROS) != 0)
            return SYB_GD_NONE;
        return wide ? SYB_GD_DEC_WCHAR : SYB_GD_DEC_CHAR;
    default:
        return SYB_GD_NONE;
    }
}

namespace {

// A sign byte and a big-endian magnitude of at most 8 significant bytes,
// written backwards so that it ends at end (at most 60 bytes before it):
// the fraction's digits first, exactly the scale's count of them, then the
// point and the integer part's digits, two a step, with no division by the
// scale's power of ten. Answers where the text starts, nullptr when the
// value is not one. Inline in SQLGetData's routine, apart for the other
// callers.
[[gnu::always_inline]] inline char* decimalTextBackwards(int16_t scale, const uint8_t* v, uint32_t n, char* end)
{
    if (scale < 0 || scale > 38 || n < 2)
        return nullptr;
    const uint8_t* m = v + 1;
    uint32_t bytes = n - 1;
    // Leading zero bytes beyond the last eight; those eight are read as one
    // big-endian word (the usual numeric of up to 18 digits has just them).
    while (bytes > 8 && *m == 0) {
        ++m;
        --bytes;
    }
    if (bytes > 8)
        return nullptr;
    uint64_t magnitude = 0;
    if (bytes == 8) {
        std::memcpy(&magnitude, m, 8);
        magnitude = __builtin_bswap64(magnitude);
    } else {
        for (uint32_t i = 0; i < bytes; ++i)
            magnitude = (magnitude << 8) | m[i];
    }
    char* p = end;
    if (magnitude == 0) {
        *--p = '0';
        return p;
    }
    auto putPairAt = [&p](uint64_t pair) {
        p -= 2;
        p[0] = kPairs[2 * pair];
        p[1] = kPairs[2 * pair + 1];
    };
    uint64_t rest = magnitude;
    auto fraction = static_cast<unsigned>(scale);
    if ((fraction & 1u) != 0) {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
        --fraction;
    }
    for (; fraction != 0; fraction -= 2) {
        putPairAt(rest % 100);
        rest /= 100;
    }
    if (scale > 0)
        *--p = '.';
    // No digit before the point for an integer part of zero. In 64-bit
    // steps while the rest needs them, then in 32-bit ones.
    if (rest != 0) {
        while (rest > UINT32_MAX) {
            putPairAt(rest % 100);
            rest /= 100;
        }
        auto x = static_cast<uint32_t>(rest);
        while (x >= 100) {
            putPairAt(x % 100);
            x /= 100;
        }
        if (x >= 10)
            putPairAt(x);
        else
            *--p = static_cast<char>('0' + x);
    }
    if (v[0] != 0)
        *--p = '-';
    return p;
}

// The whole text of k ASCII characters with its terminator into an
// SQLGetData buffer of room bytes, when it fits (room already whole units
// for wide text): its byte length, or 0 with nothing written.
[[gnu::always_inline]] inline std::size_t putWholeText(unsigned char* b, int64_t room, const char* text, std::size_t k, bool wide)
{
    if (wide) {
        if (static_cast<int64_t>(2 * k + 2) > room)
            return 0;
        widenAscii(b, reinterpret_cast<const uint8_t*>(text), k);
        b[2 * k] = 0;
        b[2 * k + 1] = 0;
        return 2 * k;
    }
    if (static_cast<int64_t>(k + 1) > room)
        return 0;
    copyShort(b, reinterpret_cast<const uint8_t*>(text), k);
    b[k] = 0;
    return k;
}

// The routines, one function each, on a value of n > 0 bytes at v into a
// buffer b (not null) of bufferLength bytes: true with the whole value
// written and its length in *length (when given), false with nothing
// written. The room a text counts is the buffer's as the general conversion
// sees it: at most 2^31 - 1 bytes, whole UTF-16 units for wide text.
using RoutineFn = bool (*)(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN bufferLength, SQLLEN* length,
                           int16_t scale);

inline int64_t roomOf(SQLLEN bufferLength, bool wide)
{
    const int64_t room = bufferLength > INT32_MAX ? INT32_MAX : static_cast<int64_t>(bufferLength);
    return wide ? room & ~int64_t{1} : room;
}

inline bool written(SQLLEN* length, std::size_t n)
{
    if (length != nullptr)
        *length = static_cast<SQLLEN>(n);
    return true;
}

bool runNone(const uint8_t*, uint32_t, unsigned char*, SQLLEN, SQLLEN*, int16_t)
{
    return false;
}

bool runSbigint(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN, SQLLEN* length, int16_t)
{
    int64_t x = 0;
    if (!sybSignedInteger(v, n, &x))
        return false;
    std::memcpy(b, &x, 8);
    return written(length, 8);
}

bool runSlong(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN, SQLLEN* length, int16_t)
{
    int32_t x = 0;
    if (n == 4) {
        std::memcpy(&x, v, 4);
    } else if (n == 2) {
        int16_t i;
        std::memcpy(&i, v, 2);
        x = i;
    } else {
        return false;
    }
    std::memcpy(b, &x, 4);
    return written(length, 4);
}

bool runTextChar(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN bufferLength, SQLLEN* length, int16_t)
{
    if (static_cast<int64_t>(n) + 1 > roomOf(bufferLength, false))
        return false;
    copyShort(b, v, n);
    b[n] = 0;
    return written(length, n);
}

bool runTextWchar(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN bufferLength, SQLLEN* length, int16_t)
{
    if (n > 256 || 2 * static_cast<int64_t>(n) + 2 > roomOf(bufferLength, true) || !allAscii(v, n))
        return false;
    widenAscii(b, v, n);
    b[2 * n] = 0;
    b[2 * n + 1] = 0;
    return written(length, 2 * static_cast<std::size_t>(n));
}

template <bool wide>
bool runDecimal(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN bufferLength, SQLLEN* length, int16_t scale)
{
    char text[SYB_DECIMAL_TEXT_MAX];
    char* const end = text + sizeof text;
    const char* start = decimalTextBackwards(scale, v, n, end);
    const std::size_t bytes =
        start != nullptr ? putWholeText(b, roomOf(bufferLength, wide), start, static_cast<std::size_t>(end - start), wide)
                         : 0;
    return bytes != 0 && written(length, bytes);
}

template <bool wide>
bool runDatetimeText(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN bufferLength, SQLLEN* length,
                     int16_t scale)
{
    // The general conversion wants room for 20 characters (40 bytes wide).
    const int64_t room = roomOf(bufferLength, wide);
    const std::size_t k = sybDatetimeTextLength(scale);
    if (room < (wide ? 40 : 20) || static_cast<int64_t>(wide ? 2 * k + 2 : k + 1) > room)
        return false;
    char text[32];
    if (sybDatetimeText(scale, v, n, text) == 0)
        return false;
    return written(length, putWholeText(b, room, text, k, wide));
}

bool runDatetimeStruct(const uint8_t* v, uint32_t n, unsigned char* b, SQLLEN, SQLLEN* length, int16_t)
{
    TDSTimestamp t{};
    if (!timestampFields(v, n, &t))
        return false;
    // The library's fields are the structure's, field for field (a year up
    // to 9999 is the same in either).
    static_assert(sizeof(TDSTimestamp) == sizeof(SQL_TIMESTAMP_STRUCT) &&
                  offsetof(TDSTimestamp, month) == offsetof(SQL_TIMESTAMP_STRUCT, month) &&
                  offsetof(TDSTimestamp, second) == offsetof(SQL_TIMESTAMP_STRUCT, second) &&
                  offsetof(TDSTimestamp, fraction) == offsetof(SQL_TIMESTAMP_STRUCT, fraction));
    std::memcpy(b, &t, sizeof t);
    return written(length, sizeof(SQL_TIMESTAMP_STRUCT));
}

// By routine number (SYB_GD_*).
constexpr RoutineFn kRoutines[] = {runNone,          runSbigint,          runSlong,
                                   runTextChar,      runTextWchar,        runDecimal<false>,
                                   runDecimal<true>, runDatetimeText<false>, runDatetimeText<true>,
                                   runDatetimeStruct};
static_assert(sizeof kRoutines / sizeof kRoutines[0] == SYB_GD_DT_STRUCT + 1);

} // namespace

bool sybDirectRun(uint8_t routine, int16_t scale, const uint8_t* v, uint32_t n, void* buffer, SQLLEN bufferLength,
                  SQLLEN* length)
{
    if (buffer == nullptr || v == nullptr || n == 0 || routine > SYB_GD_DT_STRUCT)
        return false;
    return kRoutines[routine](v, n, static_cast<unsigned char*>(buffer), bufferLength, length, scale);
}

// ---------------------------------------------------------------------------
// SQLGetData's routines by column: for the next column of the current row,
// read already with the row, the routine for its server type and C type is
// chosen once (per result, C type and conversion settings) and kept, so
// that a read is the routine on the value's bytes and nothing else. Every
// value a routine does not write whole without a diagnostic (a NULL, a
// cut, a padded fixed-length value, anything not ASCII where ASCII is
// wanted) goes the general way, driverGetData, which writes the same bytes
// for the values the routines take.

bool SybStatement::renewGetDataPlan()
{
    GetDataPlan& p = getDataPlan;
    if (p.columns == nullptr) {
        p.columns = static_cast<GetDataRoutine*>(ramAlloc(sizeof(GetDataRoutine) * (kGetDataColumnsMax + 1)));
        if (p.columns == nullptr)
            return false;
    }
    for (uint16_t k = 0; k <= kGetDataColumnsMax; ++k)
        p.columns[k] = GetDataRoutine{};
    const BaseToCContext& x = toCContext;
    p.result = resultGeneration;
    p.appCodePage = x.appCodePage;
    p.wideCodePage = x.wideCodePage;
    p.appCharWidth = x.appCharWidth;
    p.workarounds = x.workarounds;
    return true;
}

void SybStatement::chooseGetDataRoutine(GetDataRoutine& e, uint16_t column, int16_t cType)
{
    e = GetDataRoutine{};
    e.cType = cType;
    const auto* r = ird != nullptr && column <= ird->count() ? static_cast<const SybIRDRecord*>(ird->record(column))
                                                             : nullptr;
    // Long values are read in their own ways; a pair the conversion matrix
    // refuses is the general path's error.
    if (r == nullptr || basesql::isLongType(r->conciseType) || tdsIsTextPointerType(r->tdsType) ||
        !baseSqlToCAllowed(r->conciseType, cType))
        return;
    SybDirectColumn d;
    d.tdsType = r->tdsType;
    d.sqlType = r->conciseType;
    d.scale = r->scale;
    d.isUnsigned = (r->flags & BaseRecord::FLAG_UNSIGNED) != 0;
    d.dataCodePage = r->codePage != 0 ? r->codePage : toCContext.appCodePage;
    e.routine = sybDirectRoutine(d, toCContext, cType);
    if (e.routine == SYB_GD_NONE)
        return;
    e.record = r;
    e.scale = r->scale;
    // A fixed-length value shorter than its column is padded on the
    // general path.
    const bool padChar = (r->conciseType == SQL_CHAR || r->conciseType == SQL_WCHAR) && r->tdsType != TDS_TEXT;
    e.padTo = padChar || r->padsBinary() ? r->wireLength : 0;
}

namespace {

// A column's chosen routine on the value in its record: false, with nothing
// written, for a NULL, a fixed-length value shorter than its column (the
// general path pads it) and no buffer.
[[gnu::always_inline]] inline bool runChosen(const SybStatement::GetDataRoutine& e, void* target, SQLLEN bufferLength,
                                             SQLLEN* indicator)
{
    const SybIRDRecord* r = e.record;
    const uint32_t n = r->valueLength;
    const uint8_t* v = r->peekedValue != nullptr ? r->peekedValue : r->valueBuffer;
    if (n == 0 || n < e.padTo || v == nullptr || target == nullptr)
        return false;
    return kRoutines[e.routine](v, n, static_cast<unsigned char*>(target), bufferLength, indicator, e.scale);
}

} // namespace

bool SybStatement::driverReadNextColumn(uint16_t column, int16_t cType, void* target, SQLLEN bufferLength,
                                        SQLLEN* indicator)
{
    // Only a column the row's read has read already (its value in its
    // record), as driverGetData's own first answer; the caller has made
    // sure that it is past column 0.
    if (column > wireColumn || column > kGetDataColumnsMax || command == nullptr)
        return false;
    // The routine chosen for the column and C type under the settings as
    // they stand, on the connection's main session; anything else (a
    // choice to make, a statement on a session of its own) by the call
    // apart, so that this one calls nothing but the routine.
    const GetDataRoutine* columns = getDataPlan.columns;
    const SybConnection* c = sybConnection();
    if (columns == nullptr || !getDataPlanCurrent() || columns[column].cType != cType || c == nullptr ||
        c->mainSession() == nullptr)
        return readNextColumnChoosing(column, cType, target, bufferLength, indicator);
    const GetDataRoutine& e = columns[column];
    return e.routine != SYB_GD_NONE && runChosen(e, target, bufferLength, indicator);
}

bool SybStatement::driverPieceSource(uint16_t column, int16_t cType, const uint8_t** data, std::size_t* length)
{
    // What convertRecordValue hands the framework's conversion for a value
    // read already, whose pieces it cuts from the get-data offset: text of
    // the application's code page as it stands (passThroughToChar), text
    // converted to UTF-16 once into the cache, character or binary bytes as
    // they stand. A fixed-length value shorter than its column is padded
    // there first (its first piece did it: the record holds it padded).
    if (column > wireColumn || command == nullptr || ird == nullptr || !hasSession())
        return false;
    const auto* r = static_cast<const SybIRDRecord*>(ird->record(column));
    if (r == nullptr)
        return false;
    const uint32_t n = r->valueLength;
    const uint8_t* v = r->peekedValue != nullptr ? r->peekedValue : r->valueBuffer;
    PieceSourceKept& kept = pieceSourceKept;
    // (A value is kept only when it was there: never null nor empty; the
    // first call, 1, never follows the 0 of nothing kept, which keeps no
    // record.)
    if (kept.call + 1 == callNumber() && kept.record == r && kept.value == v && kept.length == n &&
        kept.column == column && kept.cType == cType) {
        kept.call = callNumber();
        if (cType == SQL_C_WCHAR) {
            // The converted text in the cache, which only a call on the
            // statement renews or forgets.
            if (toCContext.cacheLength < 0 || toCContext.cache == nullptr)
                return false;
            *data = reinterpret_cast<const uint8_t*>(toCContext.cache);
            *length = static_cast<std::size_t>(toCContext.cacheLength);
            return true;
        }
        *data = v;
        *length = n;
        return true;
    }
    return firstPieceSource(r, v, n, column, cType, data, length);
}

// Apart from the kept case above, so that the piece of the very next call
// pays for none of this one's registers.
[[gnu::noinline]] bool SybStatement::firstPieceSource(const SybIRDRecord* r, const uint8_t* v, uint32_t n,
                                                      uint16_t column, int16_t cType, const uint8_t** data,
                                                      std::size_t* length)
{
    PieceSourceKept& kept = pieceSourceKept;
    const bool padChar = (r->conciseType == SQL_CHAR || r->conciseType == SQL_WCHAR) && r->tdsType != TDS_TEXT;
    if (n == 0 || v == nullptr || ((padChar || r->padsBinary()) && n < r->wireLength))
        return false;
    const bool text = kDirectKinds[r->tdsType] == KIND_TEXT && characterSql(r->conciseType);
    auto keep = [&] {
        kept = PieceSourceKept{r, v, n, callNumber(), column, cType};
        *data = v;
        *length = n;
        return true;
    };
    switch (cType) {
    case SQL_C_CHAR: {
        const int32_t codePage = r->codePage != 0 ? r->codePage : toCContext.appCodePage;
        if (!text || sybAbsCodePage(codePage) != sybAbsCodePage(toCContext.appCodePage))
            return false;
        return keep();
    }
    case SQL_C_WCHAR:
        // Only the converted text the first piece left: text already in
        // the wide code page is copied from the value at each piece.
        if (!text || toCContext.cacheLength < 0 || toCContext.cache == nullptr)
            return false;
        kept = PieceSourceKept{r, v, n, callNumber(), column, cType};
        *data = reinterpret_cast<const uint8_t*>(toCContext.cache);
        *length = static_cast<std::size_t>(toCContext.cacheLength);
        return true;
    case SQL_C_BINARY: {
        const uint8_t t = r->tdsType;
        const bool bytes = t == TDS_BINARY || t == TDS_VARBINARY || t == TDS_LONGBINARY || t == TDS_IMAGE;
        if (!(bytes || kDirectKinds[t] == KIND_TEXT) || !baseSqlTypeIsCharOrBinary(r->conciseType))
            return false;
        return keep();
    }
    default:
        return false;
    }
}

bool SybStatement::readNextColumnChoosing(uint16_t column, int16_t cType, void* target, SQLLEN bufferLength,
                                          SQLLEN* indicator)
{
    if (!getDataPlanCurrent() && !renewGetDataPlan())
        return false;
    GetDataRoutine& e = getDataPlan.columns[column];
    if (e.cType != cType)
        chooseGetDataRoutine(e, column, cType);
    if (e.routine == SYB_GD_NONE || !hasSession())
        return false;
    return runChosen(e, target, bufferLength, indicator);
}


std::size_t sybDecimalText(int16_t scale, const uint8_t* v, uint32_t n, char* text)
{
    char backwards[SYB_DECIMAL_TEXT_MAX];
    char* const end = backwards + sizeof backwards;
    const char* start = decimalTextBackwards(scale, v, n, end);
    if (start == nullptr)
        return 0;
    const auto k = static_cast<std::size_t>(end - start);
    copyShort(reinterpret_cast<unsigned char*>(text), reinterpret_cast<const uint8_t*>(start), k);
    return k;
}

std::size_t sybDatetimeTextLength(int16_t scale)
{
    const std::size_t digits = scale > 9 ? 9 : static_cast<std::size_t>(scale);
    return 19 + (digits > 0 ? 1 + digits : 0);
}

namespace {

// The civil date of a day count from 1900-01-01 (days from 0000-03-01 in the
// proleptic Gregorian calendar, split into 400-year eras), in 64-bit
// arithmetic so that no day count of the wire can overflow it; the same
// steps in unsigned 32-bit arithmetic for a day of a datetime's range.
[[gnu::always_inline]] inline void civilFromDays1900(int64_t days, int64_t* year, uint32_t* month, uint32_t* day)
{
    if (days >= kFirstDatetimeDay && days <= kLastDatetimeDay) {
        // For a day of a datetime's range, the same calendar by multiplying
        // and shifting (centuries, then the year of the century and the day
        // of the year from one 64-bit product, then month and day of the
        // year starting in March), fewer steps than the eras' arithmetic.
        const auto z = static_cast<uint32_t>(days + 693901);
        const uint32_t n1 = 4 * z + 3;
        const uint32_t century = n1 / 146097;
        const uint32_t n2 = (n1 % 146097) / 4 * 4 + 3;
        const uint64_t p2 = uint64_t{2939745} * n2;
        const auto yearOfCentury = static_cast<uint32_t>(p2 >> 32);
        const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;
        const uint32_t n3 = 2141 * dayOfYear + 197913;
        const bool janOrFeb = dayOfYear >= 306;   // the next year's January or February
        *year = static_cast<int64_t>(100 * century + yearOfCentury + (janOrFeb ? 1 : 0));
        *month = janOrFeb ? (n3 >> 16) - 12 : n3 >> 16;
        *day = (n3 & 0xFFFF) / 2141 + 1;
        return;
    }
    const int64_t z = days + 693901; // 1900-01-01 is day 693901 after 0000-03-01
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<uint32_t>(z - era * 146097);
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

// The fields of a datetime (8 bytes: days and 1/300 s) or smalldatetime (4:
// days and minutes) whose day lies in a datetime's range, as the protocol
// library's conversion gives them; false, with nothing written, for a day
// outside it (left to that conversion).
[[gnu::always_inline]] inline bool datetimeFields(uint32_t n, const uint8_t* v, TDSTimestamp* t)
{
    const int64_t days = n == 8 ? static_cast<int64_t>(static_cast<int32_t>(tdsGetInt4(v)))
                                : static_cast<int64_t>(tdsGetInt2(v));
    if (days < kFirstDatetimeDay || days > kLastDatetimeDay ||
        (n == 8 ? tdsGetInt4(v + 4) >= TDS_TICKS_PER_DAY : tdsGetInt2(v + 2) >= 24 * 60))
        return false;
    int64_t year = 0;
    uint32_t month = 0, day = 0;
    civilFromDays1900(days, &year, &month, &day);
    t->year = static_cast<uint16_t>(year);
    t->month = static_cast<uint16_t>(month);
    t->day = static_cast<uint16_t>(day);
    if (n == 8) {
        const uint32_t ticks = tdsGetInt4(v + 4);
        const uint32_t seconds = ticks / 300;
        t->hour = static_cast<uint16_t>(seconds / 3600);
        t->minute = static_cast<uint16_t>((seconds - (seconds / 3600) * 3600) / 60);
        t->second = static_cast<uint16_t>(seconds % 60);
        t->fraction = ((ticks - seconds * 300) * 10 / 3) * 1000000u;
    } else {
        const uint16_t minutes = tdsGetInt2(v + 2);
        t->hour = static_cast<uint16_t>(minutes / 60);
        t->minute = static_cast<uint16_t>(minutes % 60);
        t->second = 0;
        t->fraction = 0;
    }
    return true;
}

} // namespace

std::size_t sybDatetimeText(int16_t scale, const uint8_t* v, uint32_t n, char* text)
{
    if ((n != 4 && n != 8) || scale < 0)
        return 0;
    const std::size_t digits = scale > 9 ? 9 : static_cast<std::size_t>(scale);
    // The fields straight from the wire value: days and 1/300 s for
    // datetime, days and minutes for smalldatetime.
    int64_t year = 0;
    uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    if (n == 8) {
        const auto days = static_cast<int32_t>(tdsGetInt4(v));
        if (days < kFirstDatetimeDay || days > kLastDatetimeDay)
            return 0;
        civilFromDays1900(days, &year, &month, &day);
        const uint32_t ticks = tdsGetInt4(v + 4);
        const uint32_t seconds = ticks / 300;
        hour = seconds / 3600;
        minute = seconds / 60 % 60;
        second = seconds % 60;
        fraction = ((ticks - seconds * 300) * 10 / 3) * 1000000u;
    } else {
        civilFromDays1900(tdsGetInt2(v), &year, &month, &day);
        const uint32_t minutes = tdsGetInt2(v + 2);
        hour = minutes / 60;
        minute = minutes % 60;
    }
    // Fields beyond their digits (a malformed value) are the general
    // conversion's, which marks them.
    if (year < 0 || year > 9999 || hour > 23 || fraction >= 1000000000u)
        return 0;
    const auto y = static_cast<uint32_t>(year);
    putPair(text, y / 100);
    putPair(text + 2, y % 100);
    text[4] = '-';
    putPair(text + 5, month);
    text[7] = '-';
    putPair(text + 8, day);
    text[10] = ' ';
    putPair(text + 11, hour);
    text[13] = ':';
    putPair(text + 14, minute);
    text[16] = ':';
    putPair(text + 17, second);
    if (digits > 0) {
        // The first digits of the nine of the nanoseconds.
        static constexpr uint32_t kDrop[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                               10000u,      1000u,      100u,      10u,      1u};
        text[19] = '.';
        if (digits == 3) {
            // The usual milliseconds: a hundreds digit and a pair.
            const uint32_t ms = fraction / 1000000u;
            text[20] = static_cast<char>('0' + ms / 100);
            putPair(text + 21, ms % 100);
        } else {
            uint32_t f = fraction / kDrop[digits];
            for (std::size_t k = digits; k > 0; --k) {
                text[19 + k] = static_cast<char>('0' + f % 10);
                f /= 10;
            }
        }
    }
    return 19 + (digits > 0 ? 1 + digits : 0);
}

bool sybIsCharacterSql(int16_t t)
{
    return characterSql(t);
}

bool sybIsPassThroughText(uint8_t tdsType)
{
    return tdsType == TDS_VARCHAR || tdsType == TDS_CHAR || tdsType == TDS_LONGCHAR || tdsType == TDS_TEXT ||
           tdsType == TDS_UNITEXT;
}

bool sybAsciiNarrow(const BaseToCContext& ctx)
{
    // A positive code page, not one of the UTF-16 forms (as
    // baseIsUtf16CodePage tells them, read here without the call).
    const int32_t cp = ctx.appCodePage;
    return cp > 0 && cp != VO_CP_UTF16BE && cp != VO_CP_UTF16LE && cp != VO_CP_UTF16 && ctx.appCharWidth != 2;
}

int32_t sybAbsCodePage(int32_t cp)
{
    return cp < 0 ? -cp : cp;
}
