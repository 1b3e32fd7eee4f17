// Character primitives: UTF-16 and narrow stepping, classes, case mapping
// and path splitting.
#include "vo/text/VoChar.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <unicode/uchar.h>

namespace {

// Code point of the character at p in NUL-terminated text (the terminator
// stops a pair).
char32_t codePointZ(const char16_t* p)
{
    // The second unit is looked at only after a high surrogate, so the terminator is not passed.
    // D83D DE00 gives 1F600.
    if (wcsIsHighSurrogate(p[0]) && wcsIsLowSurrogate(p[1]))
        return wcsPairCodePoint(p[0], p[1]);
    return p[0];
}

bool isUtf8Continuation(unsigned char b) { return b >= 0x80 && b < 0xC0; }

// Start of the character before pos in UTF-8.
const char* utf8PrevChar(const char* start, const char* pos)
{
    const char* before = pos - 1;
    auto b = static_cast<unsigned char>(*before);
    // Not a continuation byte, or nothing before it: the character is this one byte. The caller
    // guarantees pos > start, since the byte before pos is read unchecked.
    if (b < 0x80 || b >= 0xC0 || before == start)
        return before;
    const char* q = pos;
    int steps = 0;
    // Three steps suffice because utf8LeadLen gives at most 4 bytes.
    while (steps < 3 && q > start && isUtf8Continuation(static_cast<unsigned char>(q[-1]))) {
        --q;
        ++steps;
    }
    if (q > start) {
        auto lead = static_cast<unsigned char>(q[-1]);
        // The lead counts only if its length reaches pos. For E2 82 AC it does, so all 3 bytes are
        // stepped over. For C3 A9 A9 the lead covers 2 bytes, so the last A9 is stray and stepped
        // over alone.
        if (lead >= 0xC0 && (q - 1) + utf8LeadLen(lead) >= pos)
            return q - 1;
    }
    return before;
}

// Start of the character before pos in the ANSI code page, found by walking
// from the start (as the system's previous-character function does).
const char* ansiPrevChar(const char* start, const char* pos)
{
    if (voAnsiIsUtf8())
        return utf8PrevChar(start, pos);
    if (voAnsiMaxCharSize() == 1)
        return pos - 1;
    // In a double-byte code page a trail byte can look like a lead or an ASCII byte, so going
    // backwards is ambiguous. The walk makes the cost grow with the distance from start.
    const char* p = start;
    const char* last = start;
    while (p < pos) {
        last = p;
        // The count clamps the length, so p lands exactly on pos even when pos lies inside a
        // character; the result is then that character's start.
        std::size_t len = dbcsCharLenN(p, static_cast<std::size_t>(pos - p), VO_ENC_ANSI);
        p += len;
    }
    return last;
}

void mapCaseZ(char16_t* text, char32_t (*map)(char32_t))
{
    for (char16_t* p = text; *p != 0;) {
        char16_t u = *p;
        if (u < 0x80) {
            *p = static_cast<char16_t>(map(u));
            ++p;
        } else if (wcsIsHighSurrogate(u) && wcsIsLowSurrogate(p[1])) {
            char32_t m = map(wcsPairCodePoint(u, p[1]));
            // Text is changed in place and must keep its number of units, so a pair whose mapping
            // would fit one unit stays as it is.
            if (m > 0xFFFF) {
                // D7C0 is D800 minus 40 hex, which takes off the 10000 hex offset of pairs in one
                // addition. For 10400 the high unit is 41 + D7C0 = D801 and the low one DC00.
                p[0] = static_cast<char16_t>((m >> 10) + 0xD7C0);
                p[1] = static_cast<char16_t>((m & 0x3FF) | 0xDC00);
            }
            p += 2;
        } else {
            if (!wcsIsHighSurrogate(u) && !wcsIsLowSurrogate(u)) {
                char32_t m = map(u);
                // A result above FFFF would need a second unit that is not there, so the character
                // is left alone.
                if (m <= 0xFFFF)
                    *p = static_cast<char16_t>(m);
            }
            ++p;
        }
    }
}

char32_t upperMap(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    // The simple mapping of the Unicode library gives one code point for one; a sharp s stays
    // itself and does not become SS.
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

char32_t lowerMap(char32_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool isWhite(char32_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    // This library test leaves out the no-break spaces such as U+00A0, so they do not count as
    // white here.
    return u_isWhitespace(static_cast<UChar32>(c)) != 0;
}

} // namespace

// --- UTF-16 stepping -------------------------------------------------------

const char16_t* wcsNextChar(const char16_t* position)
{
    // On the terminator this steps past the text, so loops must test for 0 before calling.
    return (wcsIsHighSurrogate(position[0]) && wcsIsLowSurrogate(position[1])) ? position + 2
                                                                               : position + 1;
}

const char16_t* wcsNextCharBounded(const char16_t* position, const char16_t* end)
{
    if (position >= end)
        return end;
    return position + wcsCharUnits(position, end);
}

char32_t wcsCodePointAt(const char16_t* position, const char16_t* end)
{
    if (wcsCharUnits(position, end) == 2)
        return wcsPairCodePoint(position[0], position[1]);
    // Reads the unit without a check, so position must be below end. A lone surrogate comes back
    // as its own value.
    return position[0];
}

std::size_t wcsNextIndex(const char16_t* text, std::size_t index)
{
    return static_cast<std::size_t>(wcsNextChar(text + index) - text);
}

std::size_t wcsPrevIndex(const char16_t* text, std::size_t index)
{
    // Covers index 1 as well, where looking at text[index - 2] would reach before the text.
    if (index < 2)
        return 0;
    if (wcsIsLowSurrogate(text[index - 1]) && wcsIsHighSurrogate(text[index - 2]))
        return index - 2;
    return index - 1;
}

std::size_t wcsPrevIndexClamped(const char16_t* text, std::size_t index)
{
    return index == 0 ? 0 : wcsPrevIndex(text, index);
}

const char16_t* wcsPrevChar(const char16_t* start, const char16_t* position)
{
    if (position <= start)
        return start;
    // Two units must lie before the position, or position[-2] would be read in front of start.
    if (position - start >= 2 && wcsIsLowSurrogate(position[-1]) && wcsIsHighSurrogate(position[-2]))
        return position - 2;
    return position - 1;
}

std::size_t wcsCharCount(const char16_t* text)
{
    std::size_t n = 0;
    for (const char16_t* p = text; *p != 0; p = wcsNextChar(p))
        ++n;
    return n;
}

// --- narrow stepping -------------------------------------------------------

int dbcsIsLeadByte(const char* position)
{
    return voAnsiIsLeadByte(static_cast<unsigned char>(*position)) ? 1 : 0;
}

std::size_t dbcsCharLen(const char* position, int32_t encoding)
{
    auto lead = static_cast<unsigned char>(*position);
    if (lead < 0x80)
        return 1;
    std::size_t n = encoding == VO_ENC_UTF8 ? utf8LeadLen(lead) : voAnsiCharLen(position);
    // A truncated character ends at the zero byte: E2 82 00 asks for 3 bytes but gives 2, so a
    // walker lands on the terminator. The terminator itself has length 1, hence walkers test for
    // it first.
    for (std::size_t i = 1; i < n; ++i)
        if (position[i] == 0)
            return i;
    return n;
}

std::size_t dbcsCharLenN(const char* position, std::size_t left, int32_t encoding)
{
    if (left == 0)
        return 0;
    auto lead = static_cast<unsigned char>(*position);
    // With one byte left the answer is known, and voAnsiCharLen, which may look at a second byte,
    // is not called beyond the count.
    if (lead < 0x80 || left == 1)
        return 1;
    std::size_t n = encoding == VO_ENC_UTF8 ? utf8LeadLen(lead) : voAnsiCharLen(position);
    return n < left ? n : left;
}

const char* dbcsNextChar(const char* position, int32_t encoding)
{
    return position + dbcsCharLen(position, encoding);
}

std::size_t dbcsNextIndex(const char* text, std::size_t index, int32_t encoding)
{
    return index + dbcsCharLen(text + index, encoding);
}

const char* dbcsPrevChar(const char* start, const char* position, int32_t encoding)
{
    if (position <= start)
        return start;
    if (encoding == VO_ENC_UTF8)
        return utf8PrevChar(start, position);
    // May walk from start, so stepping backwards through long double-byte text is quadratic; the
    // UTF-8 branch looks at a few bytes only.
    return ansiPrevChar(start, position);
}

std::size_t dbcsPrevIndex(const char* text, std::size_t index, int32_t encoding)
{
    return static_cast<std::size_t>(dbcsPrevChar(text, text + index, encoding) - text);
}

const char* dbcsLastChar(const char* text, int32_t encoding)
{
    const char* last = text;
    // Walks forward over whole characters, so a trail byte cannot be mistaken for the last
    // character.
    for (const char* p = text; *p != 0; p += dbcsCharLen(p, encoding))
        last = p;
    return last;
}

// --- classes ---------------------------------------------------------------

int wcsIsSpace(const char16_t* position)
{
    return isWhite(codePointZ(position)) ? 1 : 0;
}

int wcsIsSpaceBE(const void* position)
{
    const auto* b = static_cast<const unsigned char*>(position);
    // Built from single bytes, which works at odd addresses and for either byte order of the
    // machine.
    auto u = static_cast<char16_t>((b[0] << 8) | b[1]);
    char32_t cp = u;
    // The next two bytes are read only after a high surrogate, so a one-unit text is not overrun.
    if (wcsIsHighSurrogate(u)) {
        auto low = static_cast<char16_t>((b[2] << 8) | b[3]);
        if (wcsIsLowSurrogate(low))
            cp = wcsPairCodePoint(u, low);
    }
    return isWhite(cp) ? 1 : 0;
}

int wcsIsAlpha(const char16_t* position)
{
    char32_t cp = codePointZ(position);
    // Setting bit 32 folds the cases: 'A' (41 hex) becomes 61. The neighbours '@' and '[' become
    // 60 and 7B, just outside the range.
    if (cp < 0x80)
        return ((cp | 32) >= 'a' && (cp | 32) <= 'z') ? 1 : 0;
    return u_isalpha(static_cast<UChar32>(cp)) ? 1 : 0;
}

int wcsIsAlnum(const char16_t* position)
{
    // Only the ASCII digits count; digits of other scripts yield 0 unless the library calls them
    // alphabetic.
    if (*position >= '0' && *position <= '9')
        return 1;
    return wcsIsAlpha(position);
}

int dbcsIsSpace(const char* position)
{
    auto b = static_cast<unsigned char>(position[0]);
    if (voAnsiIsSpace(b))
        return 1;
    // The second byte is read only when the first is 0x81, so the terminator is not passed.
    return (b == 0x81 && static_cast<unsigned char>(position[1]) == 0x40 && voAnsiIsLeadByte(0x81)) ? 1 : 0;
}

int dbcsIsSpaceAt(const char* text, std::size_t index)
{
    return dbcsIsSpace(text + index);
}

int dbcsIsAlpha(const char* position, int32_t encoding)
{
    if (voAnsiIsAlpha(static_cast<unsigned char>(*position)))
        return 1;
    // Any character of more than one byte counts as alphabetic, punctuation included.
    return dbcsCharLen(position, encoding) > 1 ? 1 : 0;
}

int dbcsIsAlnum(const char* position, int32_t encoding)
{
    if (voAnsiIsDigit(static_cast<unsigned char>(*position)))
        return 1;
    return dbcsIsAlpha(position, encoding);
}

const char16_t* wcsSkipSpaces(const char16_t* text)
{
    if (text == nullptr)
        return nullptr;
    while (*text != 0 && wcsIsSpace(text))
        text = wcsNextChar(text);
    return text;
}

const char* dbcsSkipSpaces(const char* text, int32_t encoding)
{
    if (text == nullptr)
        return nullptr;
    while (*text != 0 && dbcsIsSpace(text))
        text += dbcsCharLen(text, encoding);
    return text;
}

// --- case mapping ----------------------------------------------------------

char32_t wcsUpperCodePoint(char32_t cp)
{
    return upperMap(cp);
}

void wcsToUpper(char16_t* text)
{
    mapCaseZ(text, upperMap);
}

void wcsToLower(char16_t* text)
{
    mapCaseZ(text, lowerMap);
}

void wcsToUpperN(char16_t* text, std::size_t n)
{
    const char16_t* end = text + n;
    for (char16_t* p = text; p < end;) {
        // A pair cut by end counts as one unit and is left unchanged. The count rules here, so a
        // zero unit does not stop the loop.
        std::size_t units = wcsCharUnits(p, end);
        if (units == 2) {
            char32_t m = upperMap(wcsPairCodePoint(p[0], p[1]));
            if (m > 0xFFFF) {
                p[0] = static_cast<char16_t>((m >> 10) + 0xD7C0);
                p[1] = static_cast<char16_t>((m & 0x3FF) | 0xDC00);
            }
        } else if (!wcsIsHighSurrogate(*p) && !wcsIsLowSurrogate(*p)) {
            char32_t m = upperMap(*p);
            if (m <= 0xFFFF)
                *p = static_cast<char16_t>(m);
        }
        p += units;
    }
}

// --- path splitting --------------------------------------------------------

VoStatus bosSplitPathW(char16_t* path, char16_t* name, char16_t* extension, int postError)
{
    extension[0] = 0;
    char16_t* base = path;
    for (char16_t* p = path; *p != 0; p = wcsNextChar(p))
        if (*p == u'/')
            base = p + 1;
    // The search starts at the base name, so dots in directories do not matter, and the first dot
    // wins: "archive.tar.gz" gives name "archive" and extension "tar".
    if (char16_t* dot = wcsFindChar(base, u'.')) {
        *dot = 0;
        wcsCopyBounded(extension, VO_PATH_EXT_SIZE, dot + 1);
    }
    VoStatus st = VO_OK;
    // Measured after the cut at the dot, so the extension does not count. Without postError a long
    // name is shortened silently and VO_OK returned.
    if (wcsLen(base) >= VO_PATH_NAME_SIZE && postError) {
        voPostError(1524)->addParamW(base);
        st = VO_FAIL;
    }
    // Copy before the cut below: base points into path, and ending path there first would empty
    // the name. Without a '/' the path ends up empty.
    wcsCopyBounded(name, VO_PATH_NAME_SIZE, base);
    *base = 0;
    return st;
}

VoStatus bosSplitPath(char* path, char* name, char* extension, int postError)
{
    extension[0] = 0;
    char* base = path;
    // Goes by whole characters, so a byte inside a multi-byte character is not compared with '/'.
    for (char* p = path; *p != 0; p += dbcsCharLen(p, VO_ENC_ANSI))
        if (*p == '/')
            base = p + 1;
    if (char* dot = strFindChar(base, '.', VO_ENC_ANSI)) {
        *dot = 0;
        strCopyBounded(extension, VO_PATH_EXT_SIZE, dot + 1, VO_ENC_ANSI);
    }
    VoStatus st = VO_OK;
    // Counts bytes, so a name in a multi-byte code page reaches the limit with fewer characters.
    std::size_t len = strLen(base);
    if (len >= VO_PATH_NAME_SIZE && postError) {
        VoStringW wide;
        // The error parameter is UTF-16 text. If the conversion fails, the error is still posted,
        // without the name, and VO_FAIL is returned either way.
        if (wide.assignNarrow(base, len, VO_ENC_ANSI) == VO_OK)
            voPostError(1524)->addParamStringW(wide);
        else
            voPostError(1524);
        st = VO_FAIL;
    }
    strCopyBounded(name, VO_PATH_NAME_SIZE, base, VO_ENC_ANSI);
    *base = 0;
    return st;
}
