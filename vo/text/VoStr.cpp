// String functions over raw buffers: lengths, memory, copies, compares,
// searches and trims.
#include "vo/text/VoStr.h"

#include <cstring>
#include <string.h>

namespace {

int16_t sign(long long d)
{
    return static_cast<int16_t>(d < 0 ? -1 : d > 0 ? 1 : 0);
}

// Key of the character at i for code-point order: a pair's code point, a
// high surrogate without partner as (unit - 0xD7C0) << 10, else the unit.
char32_t orderKey(const char16_t* t, std::size_t i, std::size_t n, std::size_t* units)
{
    char16_t u = t[i];
    *units = 1;
    if (wcsIsHighSurrogate(u)) {
        if (i + 1 < n && wcsIsLowSurrogate(t[i + 1])) {
            *units = 2;
            return wcsPairCodePoint(u, t[i + 1]);
        }
        return static_cast<char32_t>(u - 0xD7C0) << 10;
    }
    return u;
}

// Upper-cased code point of the character at i (a lone surrogate is itself).
char32_t foldKey(const char16_t* t, std::size_t i, std::size_t n, std::size_t* units)
{
    char16_t u = t[i];
    if (wcsIsHighSurrogate(u) && i + 1 < n && wcsIsLowSurrogate(t[i + 1])) {
        *units = 2;
        return wcsPairCodePoint(u, t[i + 1]);
    }
    *units = 1;
    return u;
}

int16_t codePointCompare(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j] && !wcsIsHighSurrogate(a[i])) {
            ++i;
            ++j;
            continue;
        }
        std::size_t la;
        std::size_t lb;
        char32_t ka = orderKey(a, i, n, &la);
        char32_t kb = orderKey(b, j, m, &lb);
        if (ka != kb)
            return ka < kb ? -1 : 1;
        if (la != lb)  // a cut pair before the complete one
            return la < lb ? -1 : 1;
        i += la;
        j += lb;
    }
    return i < n ? 1 : j < m ? -1 : 0;
}

int16_t noCaseCompare(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j] && !wcsIsHighSurrogate(a[i])) {
            ++i;
            ++j;
            continue;
        }
        std::size_t la;
        std::size_t lb;
        char32_t ka = foldKey(a, i, n, &la);
        char32_t kb = foldKey(b, j, m, &lb);
        if (ka != kb) {
            ka = wcsUpperCodePoint(ka);
            kb = wcsUpperCodePoint(kb);
            if (ka != kb)
                return ka < kb ? -1 : 1;
        }
        i += la;
        j += lb;
    }
    return i < n ? 1 : j < m ? -1 : 0;
}

// Whether what (m units) matches text at p case-blind, character by
// character, within [p, end).
bool noCaseMatchAt(const char16_t* p, const char16_t* end, const char16_t* what, std::size_t m)
{
    std::size_t i = 0;
    std::size_t j = 0;
    auto left = static_cast<std::size_t>(end - p);
    while (j < m) {
        if (i >= left)
            return false;
        std::size_t la;
        std::size_t lb;
        char32_t ka = foldKey(p, i, left, &la);
        char32_t kb = foldKey(what, j, m, &lb);
        if (ka != kb && wcsUpperCodePoint(ka) != wcsUpperCodePoint(kb))
            return false;
        i += la;
        j += lb;
    }
    return true;
}

// Whether a match of m units at p ends inside a pair of the text.
bool splitsPair(const char16_t* p, std::size_t m, const char16_t* end)
{
    return m > 0 && wcsIsHighSurrogate(p[m - 1]) && p + m < end && wcsIsLowSurrogate(p[m]);
}

// Narrow case-blind order: a multi-byte character byte by byte, a single
// byte after ANSI upper-casing.
int16_t narrowNoCaseCompare(const char* a, std::size_t n, const char* b, std::size_t m, int32_t enc)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        std::size_t la = dbcsCharLenN(a + i, n - i, enc);
        std::size_t lb = dbcsCharLenN(b + j, m - j, enc);
        if (la == 1 && lb == 1) {
            auto x = voAnsiToUpper(static_cast<unsigned char>(a[i]));
            auto y = voAnsiToUpper(static_cast<unsigned char>(b[j]));
            if (x != y)
                return x < y ? -1 : 1;
        } else {
            std::size_t k = la < lb ? la : lb;
            int c = std::memcmp(a + i, b + j, k);
            if (c != 0)
                return c < 0 ? -1 : 1;
            if (la != lb)
                return la < lb ? -1 : 1;
        }
        i += la;
        j += lb;
    }
    return i < n ? 1 : j < m ? -1 : 0;
}

bool narrowSpaceAt(const char* p, std::size_t len)
{
    auto b = static_cast<unsigned char>(*p);
    if (len == 1)
        return voAnsiIsSpace(b);
    return len == 2 && b == 0x81 && static_cast<unsigned char>(p[1]) == 0x40 && voAnsiIsLeadByte(0x81);
}

} // namespace

// --- lengths and memory ----------------------------------------------------

std::size_t wcsLen(const char16_t* text)
{
    const char16_t* p = text;
    while (*p != 0)
        ++p;
    return static_cast<std::size_t>(p - text);
}

std::size_t strLen(const char* text)
{
    return std::strlen(text);
}

void memCopy(void* destination, const void* source, std::size_t n)
{
    if (n != 0)
        std::memmove(destination, source, n);
}

void memCopyBackward(void* destination, const void* source, std::size_t n)
{
    if (n != 0)
        std::memmove(destination, source, n);
}

int16_t memCompare(const void* a, const void* b, std::size_t n)
{
    return n == 0 ? 0 : sign(std::memcmp(a, b, n));
}

int memEqual(const void* a, const void* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0 ? 1 : 0;
}

void memFill(void* destination, int byte, std::size_t n)
{
    if (n != 0)
        std::memset(destination, byte, n);
}

void memZero(void* destination, std::size_t n)
{
    memFill(destination, 0, n);
}

void memWipe(void* destination, std::size_t n)
{
    if (destination != nullptr && n != 0)
        explicit_bzero(destination, n);
}

void memZeroWords(void* destination, std::size_t n)
{
    memFill(destination, 0, n * 4);
}

void memSwap(void* a, void* b, std::size_t n)
{
    unsigned char chunk[512];
    auto* x = static_cast<unsigned char*>(a);
    auto* y = static_cast<unsigned char*>(b);
    while (n != 0) {
        std::size_t k = n < sizeof chunk ? n : sizeof chunk;
        std::memcpy(chunk, x, k);
        std::memcpy(x, y, k);
        std::memcpy(y, chunk, k);
        x += k;
        y += k;
        n -= k;
    }
}

char* strCopy(char* destination, const char* text)
{
    std::size_t n = std::strlen(text);
    std::memmove(destination, text, n + 1);
    return destination + n;
}

char* strAppend(char* destination, const char* text)
{
    return strCopy(destination + std::strlen(destination), text);
}

// --- copies ----------------------------------------------------------------

char16_t* wcsCopy(char16_t* destination, const char16_t* text)
{
    std::size_t n = wcsLen(text);
    std::memmove(destination, text, (n + 1) * sizeof(char16_t));
    return destination + n;
}

char16_t* wcsCopyN(char16_t* destination, const char16_t* text, std::size_t n)
{
    if (n != 0)
        std::memmove(destination, text, n * sizeof(char16_t));
    destination[n] = 0;
    return destination + n;
}

char16_t* wcsAppend(char16_t* destination, const char16_t* text)
{
    return wcsCopy(destination + wcsLen(destination), text);
}

char16_t* wcsAppendStr(char16_t* destination, const char* text)
{
    return strToWcsCopy(destination + wcsLen(destination), text);
}

char16_t* wcsCopyBounded(char16_t* destination, std::size_t size, const char16_t* text)
{
    if (size == 0)
        return destination;
    std::size_t k = 0;
    while (k + 1 < size && text[k] != 0) {
        destination[k] = text[k];
        ++k;
    }
    if (text[k] != 0 && k > 0 && wcsIsHighSurrogate(destination[k - 1]))
        --k;
    destination[k] = 0;
    return destination + k;
}

char* strCopyBounded(char* destination, std::size_t size, const char* text, int32_t encoding)
{
    if (size == 0)
        return destination;
    std::size_t k = 0;
    while (text[k] != 0) {
        std::size_t len = dbcsCharLen(text + k, encoding);
        if (k + len > size - 1)
            break;
        std::memcpy(destination + k, text + k, len);
        k += len;
    }
    destination[k] = 0;
    return destination + k;
}

char* strCopyN(char* destination, const char* text, std::size_t n)
{
    if (n != 0)
        std::memmove(destination, text, n);
    destination[n] = 0;
    return destination + n;
}

char16_t* strToWcsCopy(char16_t* destination, const char* text)
{
    return strToWcsCopyN(destination, text, std::strlen(text));
}

char16_t* strToWcsCopyN(char16_t* destination, const char* text, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        destination[i] = static_cast<unsigned char>(text[i]);
    destination[n] = 0;
    return destination + n;
}

char* wcsToStrCopy(char* destination, const char16_t* text)
{
    std::size_t n = wcsLen(text);
    for (std::size_t i = 0; i < n; ++i)
        destination[i] = static_cast<char>(text[i] & 0xFF);
    destination[n] = 0;
    return destination + n;
}

char* wcsToStrCopyN(char* destination, std::size_t size, const char16_t* text, std::size_t n)
{
    if (size == 0)
        return destination;
    std::size_t k = n < size - 1 ? n : size - 1;
    for (std::size_t i = 0; i < k; ++i)
        destination[i] = static_cast<char>(text[i] & 0xFF);
    destination[k] = 0;
    return destination + k;
}

char16_t* wcsFromBigEndianN(char16_t* destination, const void* bytes, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i)
        destination[i] = static_cast<char16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    destination[n] = 0;
    return destination + n;
}

char16_t* wcsQuoteCopyN(char16_t* destination, const char16_t* text, std::size_t n, char16_t quote)
{
    char16_t* d = destination;
    *d++ = quote;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t u = text[i];
        if (wcsIsHighSurrogate(u)) {
            if (i + 1 == n)
                break;
            *d++ = u;
            if (wcsIsLowSurrogate(text[i + 1]))
                *d++ = text[++i];
            continue;
        }
        *d++ = u;
        if (u == quote)
            *d++ = quote;
    }
    *d++ = quote;
    *d = 0;
    return d;
}

char16_t* wcsUnquoteCopyN(char16_t* destination, const char16_t* text, std::size_t n)
{
    if (n < 2) {
        destination[0] = 0;
        return destination;
    }
    char16_t quote = text[0];
    std::size_t end = n - 1;
    std::size_t k = 0;
    for (std::size_t i = 1; i < end;) {
        char16_t u = text[i];
        if (u == quote && i + 1 < end && text[i + 1] == quote) {
            destination[k++] = quote;
            i += 2;
        } else if (wcsIsHighSurrogate(u) && i + 1 < end && wcsIsLowSurrogate(text[i + 1])) {
            destination[k++] = u;
            destination[k++] = text[i + 1];
            i += 2;
        } else {
            destination[k++] = u;
            ++i;
        }
    }
    destination[k] = 0;
    return destination + k;
}

std::size_t wcsUnquoteInPlace(char16_t* text, std::size_t n, char16_t quote)
{
    if (n < 2 || text[0] != quote || text[n - 1] != quote)
        return n;
    return static_cast<std::size_t>(wcsUnquoteCopyN(text, text, n) - text);
}

// --- compares --------------------------------------------------------------

int16_t wcsCompare(const char16_t* a, const char16_t* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int16_t wcsCompareNZ(const char16_t* a, std::size_t n, const char16_t* b)
{
    return codePointCompare(a, n, b, wcsLen(b));
}

int16_t wcsCompareN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m)
{
    return codePointCompare(a, n, b, m);
}

int wcsEqual(const char16_t* a, const char16_t* b)
{
    return wcsCompare(a, b) == 0 ? 1 : 0;
}

int wcsEqualNZ(const char16_t* a, std::size_t n, const char16_t* b)
{
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != a[i] || b[i] == 0)
            return 0;
    return b[n] == 0 ? 1 : 0;
}

int wcsEqualZN(const char16_t* a, const char16_t* b, std::size_t n)
{
    return wcsEqualNZ(b, n, a);
}

int wcsEqualPrefixN(const char16_t* a, const char16_t* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(char16_t)) == 0 ? 1 : 0;
}

int wcsEqualNoCase(const char16_t* a, const char16_t* b)
{
    return wcsEqualNoCaseN(a, wcsLen(a), b, wcsLen(b));
}

int wcsEqualNoCaseNZ(const char16_t* a, std::size_t n, const char16_t* b)
{
    return wcsEqualNoCaseN(a, n, b, wcsLen(b));
}

int wcsEqualNoCaseZN(const char16_t* a, const char16_t* b, std::size_t n)
{
    return wcsEqualNoCaseN(a, wcsLen(a), b, n);
}

int wcsEqualNoCaseN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m)
{
    return n == m && noCaseCompare(a, n, b, m) == 0 ? 1 : 0;
}

int16_t wcsCompareNoCase(const char16_t* a, const char16_t* b)
{
    return noCaseCompare(a, wcsLen(a), b, wcsLen(b));
}

int16_t wcsCompareNoCaseNZ(const char16_t* a, std::size_t n, const char16_t* b)
{
    return noCaseCompare(a, n, b, wcsLen(b));
}

int16_t wcsCompareNoCaseN(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m)
{
    return noCaseCompare(a, n, b, m);
}

int16_t strCompare(const char* a, const char* b)
{
    return sign(std::strcmp(a, b));
}

int16_t strCompareN(const char* a, std::size_t n, const char* b, std::size_t m)
{
    std::size_t k = n < m ? n : m;
    int c = k == 0 ? 0 : std::memcmp(a, b, k);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return n < m ? -1 : n > m ? 1 : 0;
}

int strEqualNoCaseN(const char* a, std::size_t n, const char* b, std::size_t m, int32_t encoding)
{
    return n == m && narrowNoCaseCompare(a, n, b, m, encoding) == 0 ? 1 : 0;
}

int16_t strCompareNoCase(const char* a, const char* b, int32_t encoding)
{
    return narrowNoCaseCompare(a, std::strlen(a), b, std::strlen(b), encoding);
}

int16_t strCompareNoCaseN(const char* a, std::size_t n, const char* b, std::size_t m, int32_t encoding)
{
    return narrowNoCaseCompare(a, n, b, m, encoding);
}

// --- searches --------------------------------------------------------------

const char16_t* wcsFindChar(const char16_t* text, char16_t ch)
{
    for (const char16_t* p = text;; p = wcsNextChar(p)) {
        if (wcsIsHighSurrogate(p[0]) && wcsIsLowSurrogate(p[1]))
            continue;
        if (*p == ch)
            return p;
        if (*p == 0)
            return nullptr;
    }
}

const char16_t* wcsFindCharN(const char16_t* text, std::size_t n, char16_t ch)
{
    const char16_t* end = text + n;
    for (const char16_t* p = text; p < end;) {
        std::size_t units = wcsCharUnits(p, end);
        if (units == 1 && *p == ch)
            return p;
        p += units;
    }
    return nullptr;
}

const char16_t* wcsFindLastCharN(const char16_t* text, std::size_t n, char16_t ch)
{
    std::size_t i = n;
    while (i > 0) {
        if (i >= 2 && wcsIsLowSurrogate(text[i - 1]) && wcsIsHighSurrogate(text[i - 2])) {
            i -= 2;
            continue;
        }
        --i;
        if (text[i] == ch)
            return text + i;
    }
    return nullptr;
}

const char16_t* wcsFindCharNoCaseN(const char16_t* text, std::size_t n, char32_t ch)
{
    char32_t upper = wcsUpperCodePoint(ch);
    const char16_t* end = text + n;
    for (const char16_t* p = text; p < end;) {
        std::size_t units = wcsCharUnits(p, end);
        char32_t cp = units == 2 ? wcsPairCodePoint(p[0], p[1]) : *p;
        if (cp == ch || wcsUpperCodePoint(cp) == upper)
            return p;
        p += units;
    }
    return nullptr;
}

const char16_t* wcsFindCharNoCase(const char16_t* text, char32_t ch)
{
    return wcsFindCharNoCaseN(text, wcsLen(text), ch);
}

const char16_t* wcsFindStrN(const char16_t* text, std::size_t n, const char16_t* what, std::size_t m)
{
    if (m == 0 || m > n)
        return nullptr;
    const char16_t* end = text + n;
    const char16_t* last = end - m;
    for (const char16_t* p = text; p <= last;) {
        if (*p == *what && std::memcmp(p, what, m * sizeof(char16_t)) == 0 && !splitsPair(p, m, end))
            return p;
        p += wcsCharUnits(p, end);
    }
    return nullptr;
}

const char16_t* wcsFindStr(const char16_t* text, const char16_t* what, std::size_t n)
{
    if (n == 0)
        return nullptr;
    return wcsFindStrN(text, wcsLen(text), what, n);
}

const char16_t* wcsFindStrNoCaseN(const char16_t* text, std::size_t n, const char16_t* what,
                                  std::size_t m)
{
    if (m == 0 || m > n)
        return nullptr;
    const char16_t* end = text + n;
    for (const char16_t* p = text; p < end;) {
        if (noCaseMatchAt(p, end, what, m))
            return p;
        p += wcsCharUnits(p, end);
    }
    return nullptr;
}

const char16_t* wcsFindStrNoCase(const char16_t* text, const char16_t* what, std::size_t n)
{
    return wcsFindStrNoCaseN(text, wcsLen(text), what, n);
}

const char* strFindChar(const char* text, char ch, int32_t encoding)
{
    for (const char* p = text;; p += dbcsCharLen(p, encoding)) {
        if (*p == ch)
            return p;
        if (*p == 0)
            return nullptr;
    }
}

const char* strFindLastChar(const char* text, char ch, int32_t encoding)
{
    const char* found = nullptr;
    for (const char* p = text; *p != 0; p += dbcsCharLen(p, encoding))
        if (*p == ch)
            found = p;
    return ch == 0 ? text + std::strlen(text) : found;
}

const char* strFindStrN(const char* text, std::size_t n, const char* what, std::size_t m,
                        int32_t encoding)
{
    if (m == 0 || m > n)
        return nullptr;
    for (std::size_t i = 0; i + m <= n; i += dbcsCharLenN(text + i, n - i, encoding))
        if (text[i] == what[0] && std::memcmp(text + i, what, m) == 0)
            return text + i;
    return nullptr;
}

const char* strFindStr(const char* text, const char* what, int32_t encoding)
{
    return strFindStrN(text, std::strlen(text), what, std::strlen(what), encoding);
}

// --- trims -----------------------------------------------------------------

std::size_t wcsTrimTrailing(const char16_t* text, std::size_t n)
{
    while (n > 0) {
        if (n >= 2 && wcsIsLowSurrogate(text[n - 1]) && wcsIsHighSurrogate(text[n - 2])) {
            if (!wcsIsSpace(text + n - 2))
                break;
            n -= 2;
            continue;
        }
        char16_t unit[2] = {text[n - 1], 0};
        if (!wcsIsSpace(unit))
            break;
        --n;
    }
    return n;
}

std::size_t wcsTrimTrailingBE(const void* text, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(text);
    auto unitAt = [b](std::size_t k) { return static_cast<char16_t>((b[2 * k] << 8) | b[2 * k + 1]); };
    while (n > 0) {
        char16_t last = unitAt(n - 1);
        if (n >= 2 && wcsIsLowSurrogate(last) && wcsIsHighSurrogate(unitAt(n - 2))) {
            if (!wcsIsSpaceBE(b + 2 * (n - 2)))
                break;
            n -= 2;
            continue;
        }
        char16_t unit[2] = {last, 0};
        if (!wcsIsSpace(unit))
            break;
        --n;
    }
    return n;
}

std::size_t wcsTrimTrailingInPlace(char16_t* text)
{
    std::size_t n = wcsTrimTrailing(text, wcsLen(text));
    text[n] = 0;
    return n;
}

std::size_t strTrimTrailing(const char* text, std::size_t n, int32_t encoding)
{
    std::size_t keep = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t len = dbcsCharLenN(text + i, n - i, encoding);
        if (!narrowSpaceAt(text + i, len))
            keep = i + len;
        i += len;
    }
    return keep;
}

std::size_t strTrimTrailingInPlace(char* text, int32_t encoding)
{
    std::size_t n = strTrimTrailing(text, std::strlen(text), encoding);
    text[n] = 0;
    return n;
}
