// The value-class converter for numbers and text: every source is read into
// an integer, a double or decimal digits, and each target class is written
// from those three forms with its range and truncation rules.
#include "base/conv/BaseNumeric.h"
#include "base/conv/BaseCodePage.h"
#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseNumericForm.h"
#include "vo/text/VoChar.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/charset/VoConverterCache.h"
#include "vo/text/VoDate.h"
#include "vo/text/VoNumber.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

using namespace base_numeric;

namespace {

// Hook text is asked for in this code page, and narrowed UTF-16 text is parsed under it. It is not
// in the ideographic-space list below, so 0x81 gets no special treatment in such text.
constexpr int32_t kUtf8 = 106;
// UTF-16 number text read, in characters after trimming.
constexpr std::size_t kUtf16NumberUnits = 1024;
// Text of a negative code page is read through a buffer of this size.
constexpr std::size_t kHookTextBytes = 4096;
// Integer digits beyond this many (zeros included) are taken as bad text, so
// that no count can overflow.
constexpr int32_t kMagnitudeLimit = 1 << 24;

// Code pages in which 0x81 starts a double-byte character, so that 0x81 0x40
// (the ideographic space) counts as white space in number text.
constexpr int32_t kIdeographicSpaceCodePages[] = {
    17, 36, 113, 114, 2024, 2026, 2101, 2000000036, 2000002024, 2000010006,
};

bool hasIdeographicSpace(int32_t codePage)
{
    for (int32_t cp : kIdeographicSpaceCodePages)
        if (cp == codePage)
            return true;
    return false;
}

bool isNarrowSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns the index of the first character that is not white space, or n when only spaces are
// left. The double-byte test needs i + 1 < n, so a lone 0x81 at the end is not read past and
// counts as a non-space.
std::size_t skipSpaces(const char* t, std::size_t i, std::size_t n, bool ideographic)
{
    while (i < n) {
        if (isNarrowSpace(static_cast<unsigned char>(t[i])))
            ++i;
        else if (ideographic && i + 1 < n && static_cast<unsigned char>(t[i]) == 0x81 && t[i + 1] == 0x40)
            i += 2;
        else
            break;
    }
    return i;
}

// Posts the error and returns VO_FAIL in one step, so that a reader can leave with a single return
// statement.
VoStatus badText()
{
    baseConvPost(BASE_CONV_ERR_CHARACTER);
    return VO_FAIL;
}

VoStatus unsupported()
{
    baseConvPost(BASE_CONV_ERR_RESTRICTED);
    return VO_FAIL;
}

// ---------------------------------------------------------------------------
// Reading number text.

VoStatus parseNumberText(const char* t, std::size_t n, int32_t codePage, Decimal& d)
{
    if (t == nullptr)
        n = 0;
    // Text ends at the first NUL even when the length covers more. The test of n keeps a null
    // pointer away from memchr.
    const void* nul = n != 0 ? std::memchr(t, 0, n) : nullptr;
    if (nul != nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - t);
    bool ideographic = hasIdeographicSpace(codePage);
    std::size_t i = skipSpaces(t, 0, n, ideographic);
    if (i == n)
        return badText();
    // Count and integerDigits are cleared after the reset because the loop below counts both up
    // from nothing.
    d = Decimal();
    d.count = 0;
    d.integerDigits = 0;
    // Spaces may also stand between the sign and the first digit, so "- 5" reads as -5.
    if (t[i] == '+' || t[i] == '-') {
        d.negative = t[i] == '-';
        i = skipSpaces(t, i + 1, n, ideographic);
    }
    // These three flags steer the loop: any is set by every digit, zeros included, started by the
    // first nonzero digit, and point by the decimal point. A second point ends the loop and then
    // fails the check for trailing text.
    bool any = false, started = false, point = false;
    int32_t zeros = 0;
    for (; i < n; ++i) {
        char ch = t[i];
        if (ch == '.' && !point) {
            point = true;
            continue;
        }
        if (ch < '0' || ch > '9')
            break;
        any = true;
        if (!started) {
            if (ch == '0') {
                // A zero between the point and the first nonzero digit is not stored; it moves the
                // value down one place instead. A zero before the point with nothing ahead of it
                // has no effect at all.
                if (point && --d.integerDigits < -kMagnitudeLimit)
                    return badText();
                continue;
            }
            started = true;
        }
        if (!point && ++d.integerDigits > kMagnitudeLimit)
            return badText();
        // Zeros after the first nonzero digit are only counted here. They are stored once another
        // nonzero digit follows, so trailing zeros neither reach the digits nor use up their
        // limit: "1500" keeps 15 with integerDigits 4.
        if (ch == '0') {
            ++zeros;
            continue;
        }
        // The pending zeros count together with the new digit, so the memset and the store below
        // stay within BASE_TEXT_DIGITS_MAX digits.
        if (d.count + zeros + 1 > BASE_TEXT_DIGITS_MAX)
            return badText();
        std::memset(d.digits + d.count, '0', static_cast<std::size_t>(zeros));
        d.count += zeros;
        zeros = 0;
        d.digits[d.count++] = ch;
    }
    if (!any)
        return badText();
    // An exponent only moves the decimal point: "1.5e3" has the digits 15 and integerDigits 1 + 3
    // = 4, which is 1500. An E without digits, or with an exponent outside 16 bits, makes
    // parseExponent return 0 and the whole text fails. For a zero value the exponent is read but
    // not added.
    if (i < n && (t[i] == 'E' || t[i] == 'e')) {
        int16_t e = 0;
        std::size_t used = parseExponent(t + i + 1, n - i - 1, &e);
        if (used == 0)
            return badText();
        i += 1 + used;
        d.exponent = true;
        if (started)
            d.integerDigits += e;
    }
    if (skipSpaces(t, i, n, ideographic) != n)
        return badText();
    // Zero gets one fixed form whatever its sign, point or number of zeros. The exponent flag is
    // carried over setZero so that "0E5" is still known as text written with an exponent.
    if (!started) {
        bool e = d.exponent;
        d.setZero();
        d.exponent = e;
    }
    return VO_OK;
}

// The unit is put together from single bytes, so the text needs no alignment and the host's byte
// order plays no part. The index k counts units, not bytes.
char16_t unitAt(const uint8_t* bytes, std::size_t k, bool bigEndian)
{
    return bigEndian ? static_cast<char16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1])
                     : static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

bool isSpaceUnit(char16_t unit)
{
    const char16_t text[2] = {unit, 0};
    return wcsIsSpace(text) != 0;
}

// Trims the spaces on both sides before the limit is applied, so blank padding doesn't use up the
// units that are read. An odd last byte is ignored, and a null pointer counts as empty text, which
// parseNumberText rejects.
VoStatus readUtf16Number(const uint8_t* bytes, std::size_t length, bool bigEndian, Decimal& d)
{
    std::size_t b = 0, e = bytes != nullptr ? length / 2 : 0;
    while (b < e && isSpaceUnit(unitAt(bytes, b, bigEndian)))
        ++b;
    while (e > b && isSpaceUnit(unitAt(bytes, e - 1, bigEndian)))
        --e;
    if (e - b > kUtf16NumberUnits)
        e = b + kUtf16NumberUnits;
    char narrow[kUtf16NumberUnits];
    for (std::size_t k = b; k < e; ++k) {
        char16_t u = unitAt(bytes, k, bigEndian);
        // Without this test the narrowing would drop the high byte, and a unit such as 0x0131
        // would pass as 0x31, the digit 1.
        if (u >= 128)
            return badText();
        narrow[k - b] = static_cast<char>(u);
    }
    return parseNumberText(narrow, e - b, kUtf8, d);
}

// Chooses one of three routes into parseNumberText: through the hook for negative code pages,
// through the unit reader for UTF-16, and directly for the rest. The negative case has to be
// tested first, since baseIsUtf16CodePage accepts a negated UTF-16 number too.
VoStatus readNumberText(int32_t codePage, const void* source, std::size_t length, BaseCodePageHook* hook,
                        Decimal& d)
{
    if (codePage < 0) {
        if (hook == nullptr) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        char text[kHookTextBytes];
        std::size_t written = 0;
        bool truncated = false;
        if (hook->convertText(codePage, source, length, kUtf8, text, sizeof(text), &written, &truncated) != VO_OK)
            return VO_FAIL;
        // A number cut short would still parse but with another value, so truncated text is
        // refused as a whole.
        if (truncated)
            return badText();
        return parseNumberText(text, written, kUtf8, d);
    }
    // Only VO_CP_UTF16BE is read with the high byte first; the other UTF-16 code pages are read as
    // little-endian.
    if (baseIsUtf16CodePage(codePage))
        return readUtf16Number(static_cast<const uint8_t*>(source), length, codePage == VO_CP_UTF16BE, d);
    return parseNumberText(static_cast<const char*>(source), length, codePage, d);
}

// ---------------------------------------------------------------------------
// Reading packed decimal and digit records.

VoStatus readPacked(const uint8_t* p, std::size_t n, int16_t scale, Decimal& d)
{
    // The upper bound on n also keeps the digit count, nearly twice as large, within int32_t for
    // the calculation of integerDigits.
    if (p == nullptr || n == 0 || n > static_cast<std::size_t>(kMagnitudeLimit))
        return badText();
    d = Decimal();
    d.count = 0;
    std::size_t total = 2 * n - 1;
    d.integerDigits = static_cast<int32_t>(total) - scale;
    bool started = false;
    for (std::size_t k = 0; k < total; ++k) {
        unsigned nibble = (k % 2 == 0) ? (p[k / 2] >> 4) : (p[k / 2] & 15);
        if (nibble > 9)
            return badText();
        // Each leading zero is dropped and takes one place off integerDigits. With scale 2, 00 12
        // 3C starts at 3 integer digits, loses two and ends as 123 with integerDigits 1, which is
        // 1.23. Dropped zeros don't count towards BASE_DIGITS_MAX.
        if (!started && nibble == 0) {
            --d.integerDigits;
            continue;
        }
        started = true;
        if (d.count == static_cast<int32_t>(BASE_DIGITS_MAX))
            return badText();
        d.digits[d.count++] = static_cast<char>('0' + nibble);
    }
    // Only a sign nibble of 13 makes the value negative; every other sign nibble reads as
    // positive.
    d.negative = (p[n - 1] & 15) == 13;
    if (!started)
        d.setZero();
    normalize(d);
    return VO_OK;
}

// Takes the fields ahead of the digits first and then only as many digits as digitCount names, so
// a source shorter than the full record is accepted as long as it holds those digits.
VoStatus readDigitRecord(const void* source, std::size_t length, Decimal& d)
{
    constexpr std::size_t head = offsetof(BaseDigitRecord, digits);
    if (length < head)
        return badText();
    BaseDigitRecord r;
    std::memcpy(&r, source, head);
    std::size_t room = length < sizeof(BaseDigitRecord) ? length - head : BASE_DIGITS_MAX;
    // This check has to precede the copy below, which trusts digitCount for its size.
    if (r.digitCount < 0 || static_cast<std::size_t>(r.digitCount) > room)
        return badText();
    d = Decimal();
    std::memcpy(d.digits, static_cast<const char*>(source) + offsetof(BaseDigitRecord, digits),
                static_cast<std::size_t>(r.digitCount));
    // Blanks are accepted only ahead of the first digit, where they stand for zeros. Five
    // characters, two blanks and then 125, with integerDigits 4 become 125 with integerDigits 2 in
    // normalize, which is 12.5.
    bool leading = true;
    for (int16_t k = 0; k < r.digitCount; ++k) {
        char ch = d.digits[k];
        if (ch == ' ' && leading)
            continue;
        leading = false;
        if (ch < '0' || ch > '9')
            return badText();
    }
    d.integerDigits = r.integerDigits;
    d.count = r.digitCount;
    d.negative = r.negative != 0;
    d.exponent = r.exponent != 0;
    if (d.count == 0)
        d.setZero();
    normalize(d);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Reading any source.

template <typename T>
T readAs(const void* source)
{
    T v;
    std::memcpy(&v, source, sizeof(T));
    return v;
}

// Zero is stored without a sign, so later code may take a set negative flag to mean a value below
// zero.
void setInteger(Value& v, bool negative, uint64_t magnitude)
{
    v.form = Form::Integer;
    v.negative = negative && magnitude != 0;
    v.magnitude = magnitude;
}

// The negation is done in unsigned arithmetic because the magnitude of the smallest int64_t, 2^63,
// doesn't fit the signed type.
void setSigned(Value& v, int64_t x)
{
    setInteger(v, x < 0, x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x));
}

// Turns the source into one of the three forms of Value that the writers switch on. The length
// matters for text, packed and digit-record sources only; the other classes read their own fixed
// size. Null is let through for text alone, where the readers for nonnegative code pages treat it
// as empty.
VoStatus readSource(const Job& j, int32_t codePage, const void* source, std::size_t length, Value& v)
{
    if (source == nullptr && j.sourceClass != BASE_VC_CHAR) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    switch (j.sourceClass) {
    case BASE_VC_CHAR:
        v.form = Form::Decimal;
        return readNumberText(codePage, source, length, j.hook, v.dec);
    case BASE_VC_BIT: {
        uint8_t b = readAs<uint8_t>(source);
        // A bit source is a whole byte, and any value above 1 is reported as bad text, not as out
        // of range.
        if (b > 1)
            return badText();
        setInteger(v, false, b);
        return VO_OK;
    }
    case BASE_VC_INT8: setSigned(v, readAs<int8_t>(source)); return VO_OK;
    case BASE_VC_UINT8: setInteger(v, false, readAs<uint8_t>(source)); return VO_OK;
    case BASE_VC_INT16: setSigned(v, readAs<int16_t>(source)); return VO_OK;
    case BASE_VC_UINT16: setInteger(v, false, readAs<uint16_t>(source)); return VO_OK;
    case BASE_VC_INT32: setSigned(v, readAs<int32_t>(source)); return VO_OK;
    case BASE_VC_UINT32: setInteger(v, false, readAs<uint32_t>(source)); return VO_OK;
    case BASE_VC_INT64: setSigned(v, readAs<int64_t>(source)); return VO_OK;
    case BASE_VC_UINT64: setInteger(v, false, readAs<uint64_t>(source)); return VO_OK;
    case BASE_VC_PACKED:
        v.form = Form::Decimal;
        return readPacked(static_cast<const uint8_t*>(source), length, j.scale, v.dec);
    case BASE_VC_DIGITS:
        v.form = Form::Decimal;
        return readDigitRecord(source, length, v.dec);
    case BASE_VC_FLOAT: {
        uint32_t bits = readAs<uint32_t>(source);
        float f = readAs<float>(source);
        v.form = Form::Double;
        v.number = f;
        // The flag makes valueAsDecimal take 7 significant digits instead of 15, so that a float
        // 0.1 shows as 0.1 and not with the extra digits of its double form.
        v.fromFloat = true;
        // In the IEEE formats the top mantissa bit is set in a quiet NaN and clear in a signalling
        // one. The test uses the bits read straight from the source, not those of the widened
        // number.
        v.signalling = std::isnan(f) && (bits & 0x400000u) == 0;
        return VO_OK;
    }
    case BASE_VC_DOUBLE: {
        uint64_t bits = readAs<uint64_t>(source);
        v.form = Form::Double;
        v.number = readAs<double>(source);
        v.signalling = std::isnan(v.number) && (bits & (1ull << 51)) == 0;
        return VO_OK;
    }
    // Dates become a day number, the same count that writeDateTime turns back into a date.
    case BASE_VC_DATE: {
        SQL_DATE_STRUCT date = readAs<SQL_DATE_STRUCT>(source);
        setSigned(v, voDateToDayNumber(date.year, date.month, date.day));
        return VO_OK;
    }
    case BASE_VC_TIME: {
        SQL_TIME_STRUCT time = readAs<SQL_TIME_STRUCT>(source);
        // A time becomes the seconds since midnight: 13:30:15 gives 48615.
        setInteger(v, false, (static_cast<uint64_t>(time.hour) * 60 + time.minute) * 60 + time.second);
        return VO_OK;
    }
    case BASE_VC_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts = readAs<SQL_TIMESTAMP_STRUCT>(source);
        int32_t day = voDateToDayNumber(ts.year, ts.month, ts.day);
        uint64_t seconds = (static_cast<uint64_t>(ts.hour) * 60 + ts.minute) * 60 + ts.second;
        // A timestamp at exact midnight stays an integer day number and so loses no precision. Any
        // other time becomes a double whose fraction is the part of the day gone by: 18:00 adds
        // 64800 / 86400 = 0.75.
        if (seconds == 0 && ts.fraction == 0) {
            setSigned(v, day);
            return VO_OK;
        }
        v.form = Form::Double;
        v.number = day + static_cast<double>(seconds) / 86400.0 +
                   static_cast<double>(ts.fraction) / 86400000000000.0;
        return VO_OK;
    }
    default:
        return unsupported();
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Reports by mode.

namespace base_numeric {

VoStatus outOfRange(const Job& j)
{
    // A bit beyond 0 and 1 is out of range; text that does not fit is cut.
    baseConvPost(j.strictFromApp() && j.targetClass == BASE_VC_CHAR ? BASE_CONV_ERR_RIGHT_TRUNC : BASE_CONV_ERR_RANGE);
    return VO_FAIL;
}

// Tells the caller whether to go on after digits were lost. VO_OK means that the shortened value
// is to be written, silently or with a message; VO_FAIL, in the strict case, means that the target
// must be left alone.
VoStatus truncation(const Job& j)
{
    if (j.mode == BASE_MODE_SILENT)
        return VO_OK;
    if (j.strictFromApp()) {
        bool right = j.decimalSource() || j.textOrBitTarget() || j.integerTarget();
        baseConvPost(right ? BASE_CONV_ERR_RIGHT_TRUNC : BASE_CONV_ERR_RANGE);
        return VO_FAIL;
    }
    baseConvPost(BASE_CONV_ERR_FRACTION, 0, true);
    return VO_OK;
}

// Strips zeros and leading blanks so that the first and last stored digits are nonzero. Only
// leading ones change integerDigits: 00120 with integerDigits 4 becomes 12 with integerDigits 2.
// Code that compares count with integerDigits to find a fraction depends on this form.
void normalize(Decimal& d)
{
    if (d.special)
        return;
    int32_t start = 0;
    while (start < d.count && (d.digits[start] == '0' || d.digits[start] == ' '))
        ++start;
    int32_t end = d.count;
    while (end > start && d.digits[end - 1] == '0')
        --end;
    // Nothing but zeros and blanks was stored, so the value becomes plain zero; the exponent flag
    // is kept because it tells how the number was given.
    if (end == start) {
        bool e = d.exponent;
        d.setZero();
        d.exponent = e;
        return;
    }
    d.integerDigits -= start;
    d.count = end - start;
    // The two ranges can overlap, which rules out memcpy here.
    if (start > 0)
        std::memmove(d.digits, d.digits + start, static_cast<std::size_t>(d.count));
}

// The digit text of the magnitude is a whole number, so count and integerDigits start out equal;
// normalize then cuts the trailing zeros from count alone. 1500 ends as 15 with integerDigits 4.
void fromInteger(bool negative, uint64_t magnitude, Decimal& d)
{
    char text[VO_NUMBER_BUFFER];
    std::size_t n = strFromU64(text, magnitude);
    d = Decimal();
    std::memcpy(d.digits, text, n);
    d.count = static_cast<int32_t>(n);
    d.integerDigits = static_cast<int32_t>(n);
    d.negative = negative && magnitude != 0;
    normalize(d);
}

// The mantissa digits and the exponent of to_chars' scientific text.
int32_t scientificDigits(const char* text, const char* end, char* digits, int32_t* exp10)
{
    int32_t n = 0;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    int e = 0;
    // to_chars writes "e+03", but from_chars accepts no plus sign, so it is stepped over; a minus
    // sign is left for from_chars to read.
    if (p < end)
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, e);
    *exp10 = e;
    return n;
}

// Rounds x to the given number of significant digits and marks the result as having an exponent,
// zero included. Returns false for infinities and NaN, which have no digits.
bool fromDoubleEcvt(double x, int32_t digits, Decimal& d)
{
    if (!std::isfinite(x))
        return false;
    d = Decimal();
    d.exponent = true;
    if (x == 0)
        return true;
    d.negative = x < 0;
    char text[64];
    // Scientific text has one digit before the point, so the precision is one less than the digits
    // wanted.
    auto r = std::to_chars(text, text + sizeof(text), std::fabs(x), std::chars_format::scientific,
                           digits - 1);
    int32_t exp10 = 0;
    d.count = scientificDigits(text, r.ptr, d.digits, &exp10);
    // Decimal puts the point before the first digit, scientific text after it: 1.25e+03 is 0.125
    // times 10^4, hence the added 1.
    d.integerDigits = exp10 + 1;
    normalize(d);
    return true;
}

// Writes the first n significant digits of x to out, rounded half up on the magnitude, and returns
// how many remain without trailing zeros. The first to_chars call yields 26 digits and n of them
// are copied, so n must not exceed 26.
int32_t roundedDigits(double x, int32_t n, char* out, int32_t* exp10)
{
    // 26 digits, correctly rounded, decide the rounding unless they show an
    // exact half, which only the exact expansion can confirm.
    char text[64];
    char digits[840];
    auto r = std::to_chars(text, text + sizeof(text), x, std::chars_format::scientific, 25);
    int32_t m = scientificDigits(text, r.ptr, digits, exp10);
    bool half = m > n && digits[n] == '5';
    for (int32_t k = n + 1; half && k < m; ++k)
        half = digits[k] == '0';
    if (half) {
        char exact[840];
        // A value just under a half can show as 5000... once rounded to 26 digits. A double has at
        // most 767 significant digits, so 801 of them show its exact value, and the digit after
        // the cut then decides correctly.
        r = std::to_chars(exact, exact + sizeof(exact), x, std::chars_format::scientific, 800);
        m = scientificDigits(exact, r.ptr, digits, exp10);
    }
    std::memcpy(out, digits, static_cast<std::size_t>(n));
    if (m > n && digits[n] >= '5') {
        // Carries through trailing nines. For 9.96 and n = 2 the digits 99 are followed by a 6,
        // both turn to 0, and the result becomes 10 with the exponent raised by one; the loop
        // below leaves a single 1.
        int32_t k = n - 1;
        while (k >= 0 && out[k] == '9')
            out[k--] = '0';
        if (k >= 0) {
            ++out[k];
        } else {
            out[0] = '1';
            ++*exp10;
        }
    }
    while (n > 1 && out[n - 1] == '0')
        --n;
    return n;
}

// Builds text such as "-.12345e3" for -123.45 and lets from_chars do the rounding to binary.
// Returns false, without setting out, when the value is too large for a double.
bool decimalToDouble(const Decimal& d, double* out)
{
    if (d.isZero()) {
        *out = 0;
        return true;
    }
    if (d.integerDigits - 1 > 308)
        return false;
    char text[48];
    char* p = text;
    if (d.negative)
        *p++ = '-';
    *p++ = '.';
    // At most 16 digits take part; those beyond are cut off, not rounded.
    int32_t used = d.count < 16 ? d.count : 16;
    std::memcpy(p, d.digits, static_cast<std::size_t>(used));
    p += used;
    *p++ = 'e';
    auto r = std::to_chars(p, text + sizeof(text), d.integerDigits);
    double x = 0;
    auto parsed = std::from_chars(text, r.ptr, x);
    // from_chars gives this one error for values that are too large and too small alike. The sign
    // of integerDigits tells them apart: above zero it is an overflow, otherwise the value shrinks
    // to a signed zero.
    if (parsed.ec == std::errc::result_out_of_range) {
        if (d.integerDigits > 0)
            return false;
        x = d.negative ? -0.0 : 0.0;
    }
    if (std::isinf(x))
        return false;
    *out = x;
    return true;
}

} // namespace base_numeric

namespace {

// ---------------------------------------------------------------------------
// Integer targets (bit, 8- to 64-bit), and the integer part of any value.

struct IntPart {
    bool negative = false;
    uint64_t magnitude = 0;
    bool fractionLost = false;
};

// Cuts v towards zero into p and notes whether a fraction went. Returns false when the value is
// not finite or its magnitude needs more than 64 bits; the narrower limits of the target are left
// to the caller.
bool integerPart(const Job& j, const Value& v, IntPart& p)
{
    switch (v.form) {
    case Form::Integer:
        p.negative = v.negative;
        p.magnitude = v.magnitude;
        return true;
    case Form::Double: {
        double x = v.number;
        // A negative double is refused for a bit even when it would cut to zero, as -0.5 would.
        if (!std::isfinite(x) || (j.targetClass == BASE_VC_BIT && x < 0))
            return false;
        double ip = 0;
        p.fractionLost = std::modf(x, &ip) != 0;
        double a = std::fabs(ip);
        // The constant is 2^64. A cast of anything that large to uint64_t is undefined, so it has
        // to be stopped before the cast below.
        if (a >= 18446744073709551616.0)
            return false;
        p.magnitude = static_cast<uint64_t>(a);
        p.negative = x < 0 && p.magnitude != 0;
        return true;
    }
    case Form::Decimal: {
        const Decimal& d = v.dec;
        // With no digit ahead of the point the integer part is zero, which p already holds; all
        // that is lost is the fraction.
        if (d.integerDigits <= 0) {
            p.fractionLost = !d.isZero();
            return true;
        }
        if (d.integerDigits > 20)
            return false;
        char text[21];
        // Trailing zeros aren't stored, so places past count are filled with them: 15 with
        // integerDigits 4 becomes 1500.
        for (int32_t k = 0; k < d.integerDigits; ++k)
            text[k] = k < d.count ? d.digits[k] : '0';
        text[d.integerDigits] = 0;
        // Both texts have exactly 20 digits here, so comparing them as strings orders them as
        // numbers. This keeps parseDigitsU64 from wrapping.
        if (d.integerDigits == 20 && std::strcmp(text, "18446744073709551615") > 0)
            return false;
        p.magnitude = parseDigitsU64(text, static_cast<std::size_t>(d.integerDigits));
        p.negative = d.negative && p.magnitude != 0;
        // Stored digits past the integer part mean a nonzero fraction, since the last stored digit
        // isn't zero: 12.5 has count 3 and integerDigits 2.
        p.fractionLost = d.count > d.integerDigits;
        return true;
    }
    }
    return false;
}

// The largest magnitude allowed on each side of zero. An unsigned class has 0 on the negative
// side, so any value below zero that survives the cut is out of range.
struct Limits {
    uint64_t positive;
    uint64_t negative;
};

Limits limitsOf(uint16_t targetClass)
{
    switch (targetClass) {
    case BASE_VC_BIT: return {1, 0};
    case BASE_VC_INT8: return {127, 128};
    case BASE_VC_UINT8: return {255, 0};
    case BASE_VC_INT16: return {32767, 32768};
    case BASE_VC_UINT16: return {65535, 0};
    case BASE_VC_INT32: return {2147483647u, 2147483648u};
    case BASE_VC_UINT32: return {4294967295u, 0};
    case BASE_VC_INT64: return {9223372036854775807ull, 9223372036854775808ull};
    default: return {18446744073709551615ull, 0};
    }
}

// Whether a dropped fraction is reported, by the source form and the target.
bool fractionCounts(const Job& j, Form form)
{
    uint16_t t = j.targetClass;
    // ODBC: a fraction an application's value loses in an integer
    // parameter is right truncation, whatever the value's C type.
    const bool fromApp = j.mode == BASE_MODE_FROM_APP;
    // Decimal digits report a lost fraction for most targets. The 64-bit integers, packed and
    // digit-record classes are the exceptions and do so only in the modes, or for the text source,
    // named here.
    if (form == Form::Decimal) {
        if (t == BASE_VC_INT64 || t == BASE_VC_UINT64)
            return j.toApp() || fromApp || j.sourceClass == BASE_VC_CHAR;
        if (t == BASE_VC_DIGITS)
            return j.odbc2() || j.toApp() || j.sourceClass == BASE_VC_CHAR;
        if (t == BASE_VC_PACKED)
            return j.odbc2();
        return true;
    }
    // A double loses its fraction silently unless one of these conditions holds. The integer form
    // that falls through below has no fraction to lose.
    if (form == Form::Double)
        return j.odbc2() || j.toApp() || t == BASE_VC_BIT || (fromApp && j.integerTarget());
    return false;
}

VoStatus reportLostFraction(const Job& j, const Value& v, bool lost)
{
    return lost && fractionCounts(j, v.form) ? truncation(j) : VO_OK;
}

// Checks the range before the fraction, so a value that doesn't fit gets only the range message,
// and the target is untouched until both checks have passed.
VoStatus writeInteger(const Job& j, const Value& v, void* target, std::size_t* length)
{
    IntPart p;
    if (!integerPart(j, v, p))
        return outOfRange(j);
    Limits lim = limitsOf(j.targetClass);
    if (p.magnitude > (p.negative ? lim.negative : lim.positive))
        return outOfRange(j);
    if (reportLostFraction(j, v, p.fractionLost) != VO_OK)
        return VO_FAIL;
    // Unsigned subtraction gives the two's complement pattern, whose low bytes are right for every
    // width: -2 gives FE for one byte and FE FF for two.
    uint64_t bits = p.negative ? 0 - p.magnitude : p.magnitude;
    std::size_t size = baseValueClassSize(j.targetClass);
    // Little-endian platform: the low bytes of the two's complement form.
    uint8_t bytes[8];
    std::memcpy(bytes, &bits, sizeof(bytes));
    std::memcpy(target, bytes, size);
    *length = size;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Floating-point targets.

VoStatus writeFloating(const Job& j, const Value& v, void* target, std::size_t* length)
{
    double x = 0;
    switch (v.form) {
    case Form::Integer:
        x = static_cast<double>(v.magnitude);
        if (v.negative)
            x = -x;
        break;
    case Form::Double:
        x = v.number;
        break;
    case Form::Decimal:
        if (!decimalToDouble(v.dec, &x))
            return outOfRange(j);
        break;
    }
    if (j.targetClass == BASE_VC_DOUBLE) {
        std::memcpy(target, &x, sizeof(x));
        *length = sizeof(x);
        return VO_OK;
    }
    // Only finite values beyond FLT_MAX are refused. Infinity is let through by the first test,
    // and NaN because a comparison with it is false.
    if (!std::isinf(x) && std::fabs(x) > static_cast<double>(FLT_MAX))
        return outOfRange(j);
    float f = static_cast<float>(x);
    std::memcpy(target, &f, sizeof(f));
    *length = sizeof(f);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Packed decimal and digit-record targets.

bool valueAsDecimal(const Job& j, const Value& v, Decimal& d)
{
    switch (v.form) {
    case Form::Integer:
        fromInteger(v.negative, v.magnitude, d);
        return true;
    case Form::Double:
        // A float or double is taken at 7 or 15 significant digits, and at one more when the scale
        // is 38.
        return fromDoubleEcvt(v.number, (v.fromFloat ? 7 : 15) + (j.scale == 38 ? 1 : 0), d);
    case Form::Decimal:
        d = v.dec;
        return true;
    }
    return false;
}

// Here capacity is the precision in digits, not a size in bytes. Digits below the scale are cut,
// not rounded: 12.345 with precision 5 and scale 2 is written as 01 23 4C.
VoStatus writePacked(const Job& j, const Value& v, void* target, std::size_t* length)
{
    Decimal d;
    if (!valueAsDecimal(j, v, d))
        return outOfRange(j);
    int32_t precision = j.capacity == 0 ? 1 : static_cast<int32_t>(j.capacity < 255 ? j.capacity : 255);
    // A packed number fills whole bytes together with its sign nibble, so it has an odd number of
    // places; an even precision gets one leading zero. Precision 4 takes 5 places and 3 bytes.
    int32_t places = precision % 2 == 0 ? precision + 1 : precision;
    if (!d.isZero() && d.integerDigits > precision - j.scale)
        return outOfRange(j);
    // Digits whose weight is 10^-scale or more are kept, right-aligned.
    int32_t wanted = d.isZero() ? 0 : d.integerDigits + j.scale;
    // Wanted counts the places from the first digit down to the scale, kept the stored digits that
    // fall on them. When wanted is larger the rest are zeros: 1500 at scale 0 wants 4 places,
    // keeps the 2 digits 15 and fills the other two.
    int32_t kept = wanted < 0 ? 0 : wanted < d.count ? wanted : d.count;
    bool lost = !d.isZero() && kept < d.count;
    int32_t digits = wanted > kept ? wanted : kept;
    if (digits > places)
        return outOfRange(j);
    if (reportLostFraction(j, v, lost) != VO_OK)
        return VO_FAIL;
    std::size_t bytes = static_cast<std::size_t>(places + 1) / 2;
    uint8_t* out = static_cast<uint8_t*>(target);
    std::memset(out, 0, bytes);
    int32_t first = places - digits;
    for (int32_t k = 0; k < digits; ++k) {
        unsigned nibble = k < kept ? static_cast<unsigned>(d.digits[k] - '0') : 0;
        int32_t at = first + k;
        out[at / 2] |= static_cast<uint8_t>(at % 2 == 0 ? nibble << 4 : nibble);
    }
    // A negative value whose digits were all cut, such as -0.001 at scale 2, is written as
    // positive zero.
    bool negative = d.negative && kept > 0;
    out[bytes - 1] |= negative ? 13 : 12;
    *length = bytes;
    return VO_OK;
}

// The target is input as well as output: its exponent field must be set before the call, and a
// nonzero value there turns off the precision and scale limits.
VoStatus writeDigitRecord(const Job& j, const Value& v, void* target, std::size_t* length)
{
    Decimal d;
    if (!valueAsDecimal(j, v, d))
        return outOfRange(j);
    BaseDigitRecord head;
    std::memcpy(&head, target, offsetof(BaseDigitRecord, digits));
    bool preset = head.exponent != 0;
    if (!preset && !d.isZero()) {
        int32_t precision = static_cast<int32_t>(j.capacity < 32767 ? j.capacity : 32767);
        if (d.integerDigits > precision - j.scale)
            return outOfRange(j);
        // Count less integerDigits is the number of decimal places. 12.345 has 5 - 2 = 3 of them,
        // so scale 1 keeps 2 + 1 = 3 digits, which is 12.3. If nothing is left to keep, the value
        // becomes zero.
        if (d.count - d.integerDigits > j.scale) {
            int32_t keep = d.integerDigits + j.scale;
            if (keep <= 0) {
                bool e = d.exponent;
                d.setZero();
                d.exponent = e;
            } else {
                d.count = keep;
                // The cut can expose new trailing zeros: 1.205 at scale 2 keeps 120, which has to
                // shrink to 12.
                normalize(d);
            }
            if (reportLostFraction(j, v, true) != VO_OK)
                return VO_FAIL;
        }
    }
    // The record holds integerDigits in 16 bits, and an exponent in the source text can push it
    // past them.
    if (d.integerDigits > INT16_MAX || d.integerDigits < INT16_MIN)
        return outOfRange(j);
    head.integerDigits = static_cast<int16_t>(d.integerDigits);
    head.digitCount = static_cast<int16_t>(d.count);
    head.negative = d.negative ? 1 : 0;
    head.exponent = preset || d.exponent ? 1 : 0;
    // Written only after the last check, so a failed conversion leaves the record as it was.
    // Digits past digitCount keep whatever the target held, although the reported length is that
    // of the full record.
    std::memcpy(target, &head, offsetof(BaseDigitRecord, digits));
    std::memcpy(static_cast<char*>(target) + offsetof(BaseDigitRecord, digits), d.digits,
                static_cast<std::size_t>(d.count));
    *length = sizeof(BaseDigitRecord);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Date, time and timestamp targets from numbers.

constexpr int32_t kFirstDay = 1721426;   // 0001-01-01
constexpr int32_t kLastDay = 5373484;    // 9999-12-31
constexpr int64_t kNanosPerDay = 86400000000000ll;

// The day number isn't checked here; writeDateTime has already held it between kFirstDay and
// kLastDay.
VoStatus writeDateFromDay(int64_t dayNumber, void* target, std::size_t* length)
{
    SQL_DATE_STRUCT date;
    int16_t month = 0, day = 0;
    voDayNumberToDate(static_cast<int32_t>(dayNumber), &date.year, &month, &day);
    date.month = static_cast<SQLUSMALLINT>(month);
    date.day = static_cast<SQLUSMALLINT>(day);
    std::memcpy(target, &date, sizeof(date));
    *length = sizeof(date);
    return VO_OK;
}

// Expects nanos from 0 up to one less than kNanosPerDay. The day is checked here because the carry
// in writeDateTime can move it after the caller's own test.
VoStatus writeTimestampFrom(const Job& j, int64_t day, int64_t nanos, void* target, std::size_t* length)
{
    if (day < kFirstDay || day > kLastDay)
        return outOfRange(j);
    SQL_TIMESTAMP_STRUCT ts;
    int16_t month = 0, dayOfMonth = 0;
    voDayNumberToDate(static_cast<int32_t>(day), &ts.year, &month, &dayOfMonth);
    ts.month = static_cast<SQLUSMALLINT>(month);
    ts.day = static_cast<SQLUSMALLINT>(dayOfMonth);
    int64_t seconds = nanos / 1000000000;
    ts.hour = static_cast<SQLUSMALLINT>(seconds / 3600);
    ts.minute = static_cast<SQLUSMALLINT>(seconds / 60 % 60);
    ts.second = static_cast<SQLUSMALLINT>(seconds % 60);
    ts.fraction = static_cast<SQLUINTEGER>(nanos % 1000000000);
    std::memcpy(target, &ts, sizeof(ts));
    *length = sizeof(ts);
    return VO_OK;
}

// A timestamp from a decimal or double takes the whole part as the day and the fraction as the
// time of day: 2460000.75 is 18:00 on day 2460000. All other cases work on the integer part, as
// seconds for a time and as a day number for a date or an integer timestamp.
VoStatus writeDateTime(const Job& j, const Value& v, void* target, std::size_t* length)
{
    if (j.targetClass == BASE_VC_TIMESTAMP && v.form != Form::Integer) {
        double x = v.number;
        if (v.form == Form::Decimal && !decimalToDouble(v.dec, &x))
            return outOfRange(j);
        // A coarse bound that keeps the conversions to int64_t below within range. Day kLastDay +
        // 1 itself still passes here and is refused by writeTimestampFrom.
        if (!std::isfinite(x) || x < 0 || x > kLastDay + 1.0)
            return outOfRange(j);
        double ip = 0;
        double fraction = splitDouble(x, &ip);
        int64_t day = static_cast<int64_t>(ip);
        int64_t nanos = std::llround(fraction * static_cast<double>(kNanosPerDay));
        // A fraction close to 1 can round up to a full day; without the carry the hour would come
        // out as 24.
        if (nanos >= kNanosPerDay) {
            ++day;
            nanos -= kNanosPerDay;
        }
        return writeTimestampFrom(j, day, nanos, target, length);
    }
    IntPart p;
    if (!integerPart(j, v, p))
        return outOfRange(j);
    if (j.targetClass == BASE_VC_TIME) {
        // A time of day is less than 86400 seconds, so 86399 gives 23:59:59 and 86400 is out of
        // range.
        if (p.negative || p.magnitude >= 86400)
            return outOfRange(j);
        if (reportLostFraction(j, v, p.fractionLost) != VO_OK)
            return VO_FAIL;
        SQL_TIME_STRUCT time;
        time.hour = static_cast<SQLUSMALLINT>(p.magnitude / 3600);
        time.minute = static_cast<SQLUSMALLINT>(p.magnitude / 60 % 60);
        time.second = static_cast<SQLUSMALLINT>(p.magnitude % 60);
        std::memcpy(target, &time, sizeof(time));
        *length = sizeof(time);
        return VO_OK;
    }
    if (p.negative || p.magnitude < static_cast<uint64_t>(kFirstDay) || p.magnitude > static_cast<uint64_t>(kLastDay))
        return outOfRange(j);
    // Only the integer form gets this far for a timestamp, so there is no fraction to report and
    // the time is midnight.
    if (j.targetClass == BASE_VC_TIMESTAMP)
        return writeTimestampFrom(j, static_cast<int64_t>(p.magnitude), 0, target, length);
    // For a date the fraction is the time of day, so a timestamp read as a double can count as
    // losing something here.
    if (reportLostFraction(j, v, p.fractionLost) != VO_OK)
        return VO_FAIL;
    return writeDateFromDay(static_cast<int64_t>(p.magnitude), target, length);
}

} // namespace

// ---------------------------------------------------------------------------
// The converter.

VoStatus baseConvertScalar(uint16_t sourceClass, int32_t sourceCodePage, const void* source,
                           std::size_t sourceLength, uint16_t targetClass, int32_t targetCodePage,
                           void* target, std::size_t* targetLengthOut, std::size_t capacity, int16_t scale,
                           int mode, uint32_t flags, BaseCodePageHook* hook)
{
    Job j;
    j.sourceClass = sourceClass;
    j.targetClass = targetClass;
    j.mode = mode;
    j.flags = flags;
    j.scale = scale;
    j.capacity = capacity;
    j.targetCodePage = targetCodePage;
    j.hook = hook;
    if (target == nullptr) {
        baseConvPost(BASE_CONV_ERR_GENERAL);
        return VO_FAIL;
    }
    Value v;
    if (readSource(j, sourceCodePage, source, sourceLength, v) != VO_OK)
        return VO_FAIL;
    std::size_t length = 0;
    VoStatus st = VO_FAIL;
    switch (targetClass) {
    case BASE_VC_CHAR: st = writeText(j, v, target, &length); break;
    case BASE_VC_BIT:
    case BASE_VC_INT8:
    case BASE_VC_UINT8:
    case BASE_VC_INT16:
    case BASE_VC_UINT16:
    case BASE_VC_INT32:
    case BASE_VC_UINT32:
    case BASE_VC_INT64:
    case BASE_VC_UINT64: st = writeInteger(j, v, target, &length); break;
    case BASE_VC_PACKED: st = writePacked(j, v, target, &length); break;
    case BASE_VC_DIGITS: st = writeDigitRecord(j, v, target, &length); break;
    case BASE_VC_FLOAT:
    case BASE_VC_DOUBLE: st = writeFloating(j, v, target, &length); break;
    case BASE_VC_DATE:
    case BASE_VC_TIME:
    case BASE_VC_TIMESTAMP: st = writeDateTime(j, v, target, &length); break;
    default: return unsupported();
    }
    // The caller's length is set only on success and keeps its old value after a failure.
    if (st == VO_OK && targetLengthOut != nullptr)
        *targetLengthOut = length;
    return st;
}

// ---------------------------------------------------------------------------
// Primitives.

bool baseIsUtf16CodePage(int32_t codePage)
{
    // A negative code page is matched by its absolute value, so both signs of a UTF-16 code page
    // give true.
    int32_t cp = codePage < 0 ? -codePage : codePage;
    return cp == VO_CP_UTF16BE || cp == VO_CP_UTF16LE || cp == VO_CP_UTF16;
}

// Takes the 16 bytes as an unsigned number with the lowest byte first and returns the text length
// without the closing NUL. The largest value has 39 digits, so out needs room for 40 characters.
std::size_t formatDecimal128(const uint8_t value[16], char* out)
{
    unsigned __int128 v = 0;
    for (int k = 15; k >= 0; --k)
        v = (v << 8) | value[k];
    char reversed[BASE_DECIMAL128_TEXT];
    std::size_t n = 0;
    // The body runs once even for zero, so that zero gives "0" and not empty text.
    do {
        reversed[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    for (std::size_t k = 0; k < n; ++k)
        out[k] = reversed[n - 1 - k];
    out[n] = 0;
    return n;
}

// The characters must already be known to be digits, as they aren't checked. The result is stored
// lowest byte first, the order formatDecimal128 reads, and value is untouched on overflow.
VoStatus parseDecimalDigits128(const char* digits, std::size_t n, uint8_t value[16])
{
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        unsigned d = static_cast<unsigned>(digits[k] - '0');
        // Tests before multiplying, because v * 10 + d would wrap unnoticed. With a limit of 255,
        // v = 25 passes for d = 5, as 250 / 10 is 25, and fails for d = 6, as 249 / 10 is 24.
        if (v > (max - d) / 10) {
            baseConvPost(BASE_CONV_ERR_RANGE, BASE_MSG_OUT_OF_RANGE);
            return VO_FAIL;
        }
        v = v * 10 + d;
    }
    for (int k = 0; k < 16; ++k) {
        value[k] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
    return VO_OK;
}

// Neither the characters nor the size is checked, and a result past 32 bits wraps, so callers must
// limit the digits first.
uint32_t parseDigitsU32(const char* digits, std::size_t n)
{
    uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k)
        v = v * 10 + static_cast<uint32_t>(digits[k] - '0');
    return v;
}

uint64_t parseDigitsU64(const char* digits, std::size_t n)
{
    uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k)
        v = v * 10 + static_cast<uint64_t>(digits[k] - '0');
    return v;
}

// Returns the number of characters used, sign included, or 0 when there is no digit or the value
// doesn't fit 16 bits; value is set only on success. "-12x" uses 3 characters and gives -12,
// leaving the rest to the caller.
std::size_t parseExponent(const char* text, std::size_t length, int16_t* value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t first = i;
    int32_t v = 0;
    // The negative side reaches one further, so -32768 is accepted and +32768 is not. Testing
    // after each digit also keeps v from overflowing however many digits follow.
    int32_t limit = negative ? 32768 : 32767;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > limit)
            return 0;
    }
    if (i == first)
        return 0;
    *value = static_cast<int16_t>(negative ? -v : v);
    return i;
}

namespace {

// Writes exactly width characters with leading zeros and no closing NUL. The bound must be ten to
// the power width; a value that reaches it gives asterisks instead of losing its high digits, so 7
// in two places is 07 and 123 is **.
void formatDigits(char* out, uint32_t value, int width, uint32_t bound)
{
    if (value >= bound) {
        std::memset(out, '*', static_cast<std::size_t>(width));
        return;
    }
    for (int k = width - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

} // namespace

void formatTwoDigits(char* out, uint32_t value)
{
    formatDigits(out, value, 2, 100);
}

void formatThreeDigits(char* out, uint32_t value)
{
    formatDigits(out, value, 3, 1000);
}

void formatFourDigits(char* out, uint32_t value)
{
    formatDigits(out, value, 4, 10000);
}

// The leading zeros carry the value here, as the digits follow a decimal point: 5000000
// nanoseconds is 005000000, five thousandths of a second.
void formatFraction9(char* out, uint32_t nanoseconds)
{
    formatDigits(out, nanoseconds, 9, 1000000000u);
}

// UTF-16 units of either byte order into ASCII; anything else becomes '*'.
static std::size_t narrowUtf16(char* out, std::size_t capacity, const void* units, std::size_t count,
                               bool bigEndian)
{
    // Count is in units, not bytes, and units beyond the capacity are dropped. Each unit gives one
    // character, so a surrogate pair becomes two asterisks, and no NUL is added.
    std::size_t n = count < capacity ? count : capacity;
    const uint8_t* bytes = static_cast<const uint8_t*>(units);
    for (std::size_t k = 0; k < n; ++k) {
        char16_t u = unitAt(bytes, k, bigEndian);
        out[k] = u > 127 ? '*' : static_cast<char>(u);
    }
    return n;
}

std::size_t narrowUtf16LE(char* out, std::size_t capacity, const void* units, std::size_t count)
{
    return narrowUtf16(out, capacity, units, count, false);
}

std::size_t narrowUtf16BE(char* out, std::size_t capacity, const void* units, std::size_t count)
{
    return narrowUtf16(out, capacity, units, count, true);
}

// Both parts carry the sign of value, so -1.25 gives -1 and -0.25; writeDateTime rejects negative
// numbers before it calls this.
double splitDouble(double value, double* integerPart)
{
    return std::modf(value, integerPart);
}

// ---------------------------------------------------------------------------
// The code-page hook over a converter cache.

VoStatus BaseCacheCodePageHook::convertText(int32_t sourceCodePage, const void* source, std::size_t sourceBytes,
                                            int32_t targetCodePage, void* target, std::size_t capacity,
                                            std::size_t* written, bool* truncated)
{
    // Adds only the converter cache to the caller's arguments. Number text in a negative code page
    // reaches this through readNumberText, which relies on written and truncated being set on
    // success.
    return baseConvertBetweenCodePages(sourceCodePage, source, sourceBytes, targetCodePage, target, capacity, written,
                                       truncated, m_cache);
}
