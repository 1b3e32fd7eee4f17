// SQL LIKE matching and upper-case keyword lookup.
#include "vo/text/VoLike.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

namespace {

// Units of the character at p, never past end.
std::size_t unitsAt(const char16_t* p, const char16_t* end)
{
    return wcsCharUnits(p, end);
}

} // namespace

int wcsLikeCharEqual(const char16_t* textPosition, const char16_t* textEnd,
                     const char16_t* patternPosition, const char16_t* patternEnd, int exactCase)
{
    std::size_t tu = unitsAt(textPosition, textEnd);
    std::size_t pu = unitsAt(patternPosition, patternEnd);
    // Unit 0 is read unconditionally, so both positions must lie before their ends; unit 1 is read
    // only when both sides hold a pair.
    bool sameUnits = tu == pu && textPosition[0] == patternPosition[0] &&
                     (tu == 1 || textPosition[1] == patternPosition[1]);
    if (sameUnits)
        return 1;
    if (exactCase != 0)
        return 0;
    char32_t t = wcsCodePointAt(textPosition, textEnd);
    char32_t p = wcsCodePointAt(patternPosition, patternEnd);
    return wcsUpperCodePoint(t) == wcsUpperCodePoint(p) ? 1 : 0;
}

// Walks text and pattern together. Each any-string records a restart point;
// a mismatch goes back to the last one with one more text character taken
// by the any-string, and fails when there is none.
int wcsLike(const char16_t* text, std::size_t textLength, const char16_t* pattern,
            std::size_t patternLength, char16_t anyString, char16_t anyChar, char16_t escape,
            int exactCase, int keepBlanks)
{
    if (keepBlanks == 0) {
        textLength = wcsTrimTrailing(text, textLength);
        patternLength = wcsTrimTrailing(pattern, patternLength);
    }
    const char16_t* tEnd = text + textLength;
    const char16_t* pEnd = pattern + patternLength;
    // The test for 0 keeps a zero unit inside the counted pattern from acting as a wildcard when
    // none is set.
    auto isAnyString = [anyString](char16_t u) { return anyString != 0 && u == anyString; };
    auto isAnyChar = [anyChar](char16_t u) { return anyChar != 0 && u == anyChar; };
    const char16_t* t = text;
    const char16_t* p = pattern;
    const char16_t* restartText = nullptr;
    const char16_t* restartPattern = nullptr;
    for (;;) {
        if (p < pEnd && isAnyString(*p)) {
            // A run of wildcards is taken at once. Each any-char in it uses up one text character,
            // so "%_%" needs at least one: it fails on an empty text and matches "a".
            while (p < pEnd && (isAnyString(*p) || isAnyChar(*p))) {
                if (isAnyChar(*p)) {
                    if (t >= tEnd)
                        return 0;
                    t += unitsAt(t, tEnd);
                }
                ++p;
            }
            if (p == pEnd)
                return 1;
            // Only the latest restart point is kept, because this any-string can take up whatever
            // an earlier one could have taken. For "aab" and "%ab", the first try fails at the
            // second 'a'; the restart moves on by one and "ab" matches.
            restartText = t;
            restartPattern = p;
            continue;
        }
        // This answer is final: going back to a restart point would leave even less text for the
        // same pattern.
        if (t >= tEnd) {
            while (p < pEnd && isAnyString(*p))
                ++p;
            return p == pEnd ? 1 : 0;
        }
        bool matched = false;
        if (p < pEnd) {
            if (isAnyChar(*p)) {
                t += unitsAt(t, tEnd);
                ++p;
                matched = true;
            } else if (escape != 0 && *p == escape) {
                // An escape at the very end of the pattern has no character to make literal, so it
                // counts as a mismatch.
                const char16_t* literal = p + 1;
                if (literal < pEnd && wcsLikeCharEqual(t, tEnd, literal, pEnd, exactCase) != 0) {
                    t += unitsAt(t, tEnd);
                    p = literal + unitsAt(literal, pEnd);
                    matched = true;
                }
            } else if (wcsLikeCharEqual(t, tEnd, p, pEnd, exactCase) != 0) {
                t += unitsAt(t, tEnd);
                p += unitsAt(p, pEnd);
                matched = true;
            }
        }
        if (matched)
            continue;
        // A used-up pattern with text left over also lands here, so the last any-string gets the
        // chance to take more.
        if (restartPattern == nullptr || restartText >= tEnd)
            return 0;
        // The restart moves by a whole character, so a surrogate pair is not split.
        restartText += unitsAt(restartText, tEnd);
        t = restartText;
        p = restartPattern;
    }
}

// Only the address of the view is kept, so the view must outlive this object. The length is read
// once, here, and must stay right for the text.
VoStrUpp::VoStrUpp(const VoSubStringW& keyView)
    : key(&keyView), upper{}, keyLength(keyView.length()), cached(0)
{
}

bool VoStrUpp::cache()
{
    if (cached != 0)
        return true;
    // A key of exactly 24 units fills the array and leaves no room for a terminator, so upper is
    // only ever used together with keyLength. For longer keys cached stays 0 and the callers take
    // their case-blind path.
    if (keyLength > UPPER_UNITS)
        return false;
    for (uint32_t i = 0; i < keyLength; ++i)
        upper[i] = key->text()[i];
    wcsToUpperN(upper, keyLength);
    cached = 1;
    return true;
}

char16_t VoStrUpp::firstChar()
{
    if (keyLength == 0)
        return 0;
    if (cache())
        return upper[0];
    char16_t first = key->text()[0];
    // Half a pair is not a code point that could be upper-cased, so it is returned as it stands.
    if (wcsIsHighSurrogate(first))
        return first;
    return static_cast<char16_t>(wcsUpperCodePoint(first));
}

int16_t VoStrUpp::compareTo(const char16_t* keyword, std::size_t keywordLength)
{
    if (cache())
        return wcsCompareN(upper, keyLength, keyword, keywordLength);
    return wcsCompareNoCaseN(key->text(), keyLength, keyword, keywordLength);
}

int VoStrUpp::equals(const char16_t* keyword, std::size_t keywordLength)
{
    // With equal lengths settled first, the prefix comparisons below cover the whole keyword.
    if (keywordLength != keyLength)
        return 0;
    if (cache())
        return (wcsEqualPrefixN(key->text(), keyword, keyLength) != 0 ||
                wcsEqualPrefixN(upper, keyword, keyLength) != 0) ? 1 : 0;
    return wcsEqualNoCaseN(key->text(), keyLength, keyword, keywordLength);
}
