// Numbers as text: the decimal layout of digits (fixed notation, cut to the
// capacity, or exponent form), the text of floats and doubles, and ASCII
// text written in a target code page.
#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseNumeric.h"
#include "base/conv/BaseNumericForm.h"
#include "vo/charset/VoCodePage.h"
#include "vo/text/VoNumber.h"

#include <cmath>
#include <cstring>

namespace base_numeric {

namespace {

// Source code page named to the hook. The number texts built here are plain ASCII, which is
// already valid UTF-8, so they need no conversion before the call.
constexpr int32_t kUtf8 = 106;

// Bytes per ASCII character, used to turn a capacity in bytes into room in characters. Layout
// lengths are counted in characters throughout and become bytes again only when a length is
// reported.
std::size_t unitSize(int32_t codePage)
{
    return baseIsUtf16CodePage(codePage) ? 2 : 1;
}

// Where the characters of the two notations of a number go.
struct Layout {
    // Held by reference, so the Decimal must outlive the layout and keep its digits unchanged
    // while the fill methods run.
    const Decimal& d;
    bool zero;
    int32_t sign;
    int32_t intLen;       // characters before the point
    int32_t leadZeros;    // zeros after the point before the first digit
    int32_t fracOut;      // characters after the point
    std::size_t fixedLen;
    char expText[VO_NUMBER_BUFFER];
    std::size_t expTextLen;

    // Measures both notations before anything is written. Digits 12345 with 3 integer digits are
    // 123.45: intLen 3, stored 2, fixedLen 6. Digit 5 with -2 integer digits is .005: leadZeros 2,
    // stored 1, fixedLen 4. A zero has length 1 and loses its sign.
    Layout(const Decimal& dec, int16_t scale) : d(dec)
    {
        zero = d.isZero();
        sign = d.negative && !zero ? 1 : 0;
        intLen = d.integerDigits > 0 ? d.integerDigits : 0;
        leadZeros = d.integerDigits < 0 ? -d.integerDigits : 0;
        int32_t stored = d.integerDigits >= d.count ? 0
                         : d.integerDigits <= 0     ? d.count
                                                    : d.count - d.integerDigits;
        int32_t fraction = leadZeros + stored;
        // The scale only adds trailing zeros and never removes digits: 123.45 with scale 4 becomes
        // 123.4500, with scale 1 it stays 123.45. Values that may take exponent form are not
        // padded.
        int32_t pad = !d.exponent && scale > 0 && !zero ? scale : 0;
        fracOut = fraction > pad ? fraction : pad;
        fixedLen = zero ? 1 : static_cast<std::size_t>(sign + intLen + (fracOut > 0 ? 1 + fracOut : 0));
        // The stored form is 0.d1d2..., while exponent notation has one digit before the point, so
        // the exponent is one less: digits 15 with -6 integer digits give 1.5E-7.
        expTextLen = strFromI32(expText, d.integerDigits - 1);
    }

    // Computes the character at one position of the fixed text, so a cut text needs no full copy
    // first. The index is reduced past the sign, integer part and point in turn, and the order of
    // the tests matters. Positions must be below fixedLen, as there is no end check.
    char fixedAt(std::size_t i) const
    {
        if (zero)
            return '0';
        if (i < static_cast<std::size_t>(sign))
            return '-';
        i -= static_cast<std::size_t>(sign);
        if (i < static_cast<std::size_t>(intLen))
            return i < static_cast<std::size_t>(d.count) ? d.digits[i] : '0';
        i -= static_cast<std::size_t>(intLen);
        if (i == 0)
            return '.';
        i -= 1;
        if (i < static_cast<std::size_t>(leadZeros))
            return '0';
        // Leading zeros use up positions but no stored digits. In 123.45 position 5 gives k = 3 +
        // 1 - 0 = 4, the digit 5; in .005 position 3 gives k = 0 + 2 - 2 = 0. Past the last digit
        // the scale's padding follows.
        std::size_t k = static_cast<std::size_t>(intLen) + i - static_cast<std::size_t>(leadZeros);
        return k < static_cast<std::size_t>(d.count) ? d.digits[k] : '0';
    }

    void fillFixed(char* out, std::size_t n) const
    {
        for (std::size_t k = 0; k < n; ++k)
            out[k] = fixedAt(k);
    }

    // Must agree with fillExponent character for character, since it sizes the buffer. -1.5E-7
    // with 2 digits kept: sign 1, mantissa 3, E 1, exponent text 2, together 7.
    std::size_t exponentLength(int32_t kept) const
    {
        return static_cast<std::size_t>(sign + (kept > 1 ? kept + 1 : 1) + 1) + expTextLen;
    }

    void fillExponent(char* out, int32_t kept) const
    {
        std::size_t k = 0;
        if (sign != 0)
            out[k++] = '-';
        out[k++] = d.digits[0];
        if (kept > 1) {
            out[k++] = '.';
            for (int32_t i = 1; i < kept; ++i)
                out[k++] = d.digits[i];
        }
        out[k++] = 'E';
        std::memcpy(out + k, expText, expTextLen);
    }

    // The least room a cut fixed text needs, as integer digits may not be dropped. A value below 1
    // counts one character, for the 0 it may have to be shown as.
    std::size_t integerPartLength() const
    {
        return static_cast<std::size_t>(sign + (intLen > 0 ? intLen : 1));
    }
};

// Makes n ASCII characters with fill and writes them in the job's code page.
// Every fill writes all n characters; GCC cannot follow the exponent form's
// count through its lambda and warns that the buffer may be read unset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <typename Fill>
VoStatus emit(const Job& j, void* target, std::size_t n, Fill fill, std::size_t* bytes)
{
    char local[256];
    // Long texts do occur: 1E300 in fixed notation takes 301 characters, so the buffer then comes
    // from the heap and is freed once the text is written.
    char* text = n <= sizeof(local) ? local : static_cast<char*>(ramAlloc(n));
    if (text == nullptr)
        return VO_FAIL;
    fill(text, n);
    VoStatus st = baseWriteAsciiText(text, n, j.targetCodePage, target, j.capacity, bytes, j.hook);
    if (text != local)
        ramFree(text);
    return st;
}
#pragma GCC diagnostic pop

VoStatus emitText(const Job& j, void* target, const char* text, std::size_t* bytes)
{
    std::size_t n = std::strlen(text);
    return emit(j, target, n, [text](char* out, std::size_t k) { std::memcpy(out, text, k); }, bytes);
}

} // namespace

// Tries the whole fixed text, then the whole exponent form where allowed, then a cut of one of
// them. Cutting drops digits without rounding. Out of range is posted when not even the integer
// part, or a one-digit mantissa with its exponent, fits.
VoStatus writeDecimalText(const Job& j, const Decimal& d, void* target, std::size_t* length)
{
    std::size_t unit = unitSize(j.targetCodePage);
    std::size_t room = j.capacity / unit;
    Layout layout(d, j.scale);
    auto fixed = [&layout](char* out, std::size_t n) { layout.fillFixed(out, n); };
    if (layout.fixedLen <= room)
        return emit(j, target, layout.fixedLen, fixed, length);

    std::size_t full = layout.fixedLen;
    bool cutFixed = true;
    int32_t kept = 0;
    // Exact decimals never take exponent form, and with one integer digit it would merely add E0.
    // So 12345.6 is out of range in 4 characters, and becomes 12345 in 5.
    if (!d.exponent || d.integerDigits == 1) {
        if (layout.integerPartLength() > room)
            return outOfRange(j);
    } else {
        full = layout.exponentLength(d.count);
        if (full <= room) {
            return emit(j, target, full,
                        [&layout, &d](char* out, std::size_t) { layout.fillExponent(out, d.count); }, length);
        }
        // A cut fixed text is preferred when its whole form is the shorter one: 123.456 (7
        // characters against 9 for 1.23456E2) becomes 123.4 in 5.
        if (layout.fixedLen < full && layout.integerPartLength() <= room) {
            full = layout.fixedLen;
        } else {
            cutFixed = false;
            // The full mantissa has already failed to fit, so the search starts one digit lower.
            // 1.23456E-7 in 7 characters drops to 3 digits, 1.23E-7. The exponent itself is never
            // cut.
            kept = d.count > 1 ? d.count - 1 : 1;
            while (kept > 1 && layout.exponentLength(kept) > room)
                --kept;
            if (layout.exponentLength(kept) > room)
                return outOfRange(j);
        }
    }

    std::size_t bytes = 0;
    VoStatus st;
    if (!cutFixed) {
        st = emit(j, target, layout.exponentLength(kept),
                  [&layout, kept](char* out, std::size_t) { layout.fillExponent(out, kept); }, &bytes);
    } else if (layout.intLen == 0 && room == static_cast<std::size_t>(layout.sign) + 1) {
        // Only the point (and sign) would fit: the value shows as 0.
        st = emitText(j, target, "0", &bytes);
    } else {
        st = emit(j, target, room, fixed, &bytes);
    }
    // The cut text is written before the truncation is reported, so it is in the target even when
    // the mode makes that an error; the length is then left unset.
    if (st != VO_OK || truncation(j) != VO_OK)
        return VO_FAIL;
    *length = j.mode == BASE_MODE_SILENT ? full * unit : bytes;
    return VO_OK;
}

// Ends in one of three ways: text written and *done set, d filled with *done clear for the caller
// to lay out, or VO_FAIL. Nothing is cut or reported as truncated here.
VoStatus floatText(const Job& j, double x, bool fromFloat, bool signalling, void* target, std::size_t* length,
                   Decimal& d, bool* done)
{
    *done = false;
    std::size_t room = j.capacity / unitSize(j.targetCodePage);
    // Also true for negative zero, which therefore shows without a sign. With no room at all, d
    // stays a plain zero and writeDecimalText posts out of range for it.
    if (x == 0) {
        d = Decimal();
        if (room == 0)
            return VO_OK;
        *done = true;
        return emitText(j, target, "0", length);
    }
    if (!std::isfinite(x)) {
        bool negative = std::signbit(x);
        const char* name = std::isinf(x) ? "INF" : signalling ? "SNAN" : "QNAN";
        char text[16];
        std::size_t n = 0;
        if (negative)
            text[n++] = '-';
        std::memcpy(text + n, "1.#", 3);
        n += 3;
        std::size_t nameLen = std::strlen(name);
        std::memcpy(text + n, name, nameLen + 1);
        if (n + nameLen <= room) {
            *done = true;
            return emitText(j, target, text, length);
        }
        // The text as digits that the decimal layout cuts: "1#INF0" and so on.
        d = Decimal();
        d.special = true;
        d.negative = negative;
        d.exponent = true;
        d.integerDigits = 1;
        d.digits[0] = '1';
        d.digits[1] = '#';
        std::memcpy(d.digits + 2, name, nameLen);
        d.digits[2 + nameLen] = '0';
        d.count = static_cast<int32_t>(3 + nameLen);
        return VO_OK;
    }
    Decimal r;
    int32_t exp10 = 0;
    // roundedDigits needs a positive value, so the sign is taken off here and kept in r.negative.
    r.count = roundedDigits(std::fabs(x), fromFloat ? 7 : 15, r.digits, &exp10);
    r.integerDigits = exp10 + 1;
    r.negative = x < 0;
    r.exponent = true;
    Layout layout(r, 0);
    if (layout.fixedLen <= room) {
        *done = true;
        return emit(j, target, layout.fixedLen, [&layout](char* out, std::size_t n) { layout.fillFixed(out, n); },
                    length);
    }
    // Exponent form can be shorter only when fixed notation adds zeros: 1E300 takes 5 characters
    // instead of 301. With digits on both sides of the point it is always longer, so such values
    // are left for the caller to cut.
    bool integralWithZeros = r.integerDigits > r.count;
    if ((integralWithZeros || r.integerDigits <= 0) && layout.exponentLength(r.count) <= room) {
        *done = true;
        return emit(j, target, layout.exponentLength(r.count),
                    [&layout, &r](char* out, std::size_t) { layout.fillExponent(out, r.count); }, length);
    }
    d = r;
    return VO_OK;
}

VoStatus writeText(const Job& j, const Value& v, void* target, std::size_t* length)
{
    switch (v.form) {
    case Form::Integer: {
        char text[VO_NUMBER_BUFFER];
        std::size_t n = 0;
        if (v.negative)
            text[n++] = '-';
        n += strFormatU64(text + n, sizeof(text) - 1 - n, v.magnitude);
        text[n] = 0;
        // An integer is written whole or not at all, since losing digits would change its value:
        // 12345 in 4 characters is out of range, not truncated.
        if (n > j.capacity / unitSize(j.targetCodePage))
            return outOfRange(j);
        return emitText(j, target, text, length);
    }
    case Form::Double: {
        Decimal d;
        bool done = false;
        if (floatText(j, v.number, v.fromFloat, v.signalling, target, length, d, &done) != VO_OK)
            return VO_FAIL;
        return done ? VO_OK : writeDecimalText(j, d, target, length);
    }
    case Form::Decimal:
        return writeDecimalText(j, v.dec, target, length);
    }
    return VO_FAIL;
}

} // namespace base_numeric

using namespace base_numeric;

// Without the hook, text beyond the capacity is dropped silently and only the bytes written tell
// of it, so callers must check the room first.
VoStatus baseWriteAsciiText(const char* text, std::size_t n, int32_t codePage, void* target,
                            std::size_t capacity, std::size_t* bytesWritten, BaseCodePageHook* hook)
{
    if (codePage < 0) {
        if (hook == nullptr) {
            baseConvPost(BASE_CONV_ERR_GENERAL);
            return VO_FAIL;
        }
        bool truncated = false;
        std::size_t written = 0;
        if (hook->convertText(kUtf8, text, n, codePage, target, capacity, &written, &truncated) != VO_OK)
            return VO_FAIL;
        // The caller has already checked the room at unitSize bytes per character, so text that
        // still does not fit is an error here and not a reported cut.
        if (truncated) {
            baseConvPost(BASE_CONV_ERR_RIGHT_TRUNC);
            return VO_FAIL;
        }
        *bytesWritten = written;
        return VO_OK;
    }
    uint8_t* out = static_cast<uint8_t*>(target);
    if (!baseIsUtf16CodePage(codePage)) {
        std::size_t k = n < capacity ? n : capacity;
        std::memcpy(out, text, k);
        *bytesWritten = k;
        return VO_OK;
    }
    // Counts whole units, so an odd last byte stays untouched: a capacity of 5 takes 2 characters
    // and reports 4 bytes.
    std::size_t k = n < capacity / 2 ? n : capacity / 2;
    bool bigEndian = codePage == VO_CP_UTF16BE;
    for (std::size_t i = 0; i < k; ++i) {
        out[2 * i] = bigEndian ? 0 : static_cast<uint8_t>(text[i]);
        out[2 * i + 1] = bigEndian ? static_cast<uint8_t>(text[i]) : 0;
    }
    *bytesWritten = 2 * k;
    return VO_OK;
}

VoStatus formatFloatText(double value, uint16_t sourceClass, void* target, std::size_t capacity, int32_t codePage,
                         BaseDigitRecord* record, bool* done, std::size_t* lengthOut, BaseCodePageHook* hook)
{
    Job j;
    j.sourceClass = sourceClass;
    j.targetClass = BASE_VC_CHAR;
    j.capacity = capacity;
    j.targetCodePage = codePage;
    j.hook = hook;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    // In an IEEE 754 double the top fraction bit, bit 51, is set in a quiet NaN and clear in a
    // signalling one. The bits are copied out because no comparison can tell the two apart.
    bool signalling = std::isnan(value) && (bits & (1ull << 51)) == 0;
    Decimal d;
    std::size_t length = 0;
    bool placed = false;
    if (floatText(j, value, sourceClass == BASE_VC_FLOAT, signalling, target, &length, d, &placed) != VO_OK)
        return VO_FAIL;
    if (done != nullptr)
        *done = placed;
    if (placed) {
        if (lengthOut != nullptr)
            *lengthOut = length;
    } else if (record != nullptr) {
        // Both counts fit 16 bits: a finite double has between -323 and 309 integer digits, and at
        // most 15 digits are kept.
        record->integerDigits = static_cast<int16_t>(d.integerDigits);
        record->digitCount = static_cast<int16_t>(d.count);
        record->negative = d.negative ? 1 : 0;
        record->exponent = 1;
        // Copies the digits without a terminator, so digitCount alone marks their end. For an
        // infinity or NaN they are text such as 1#INF0, not a number.
        std::memcpy(record->digits, d.digits, static_cast<std::size_t>(d.count));
    }
    return VO_OK;
}
