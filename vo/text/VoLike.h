// SQL LIKE matching of UTF-16 text, and keyword lookup of a text against
// tables of upper-case keywords.
#pragma once

#include <cstddef>
#include <cstdint>

class VoSubStringW;

// 1 when the text matches the pattern. anyString ('%') matches any run of
// characters, anyChar ('_') one character, escape makes the next pattern
// character literal; 0 for any of the three means "none". Without
// exactCase characters match case-blind. Unless keepBlanks is set, trailing
// white space of both text and pattern is ignored.
int wcsLike(const char16_t* text, std::size_t textLength, const char16_t* pattern,
            std::size_t patternLength, char16_t anyString, char16_t anyChar, char16_t escape,
            int exactCase, int keepBlanks);
// Whether the characters at the two positions match: the same unit or pair,
// or, without exactCase, the same code point after upper-casing. Each
// position is bounded by the end of its text.
int wcsLikeCharEqual(const char16_t* textPosition, const char16_t* textEnd,
                     const char16_t* patternPosition, const char16_t* patternEnd, int exactCase);

// A key being looked up in keyword tables (upper-case UTF-16 keywords in
// code-point order). The key's upper-case copy is built on first use when
// the key is at most 24 units long; longer keys are compared case-blind on
// every call.
struct VoStrUpp {
    static constexpr uint32_t UPPER_UNITS = 24;

    explicit VoStrUpp(const VoSubStringW& key);

    // First unit of the upper-cased key; 0 for an empty key.
    char16_t firstChar();
    // Order of the upper-cased key against a keyword: -1, 0, 1.
    int16_t compareTo(const char16_t* keyword, std::size_t keywordLength);
    // 1 when the lengths are equal and the key, or its upper-cased form,
    // equals the keyword unit for unit.
    int equals(const char16_t* keyword, std::size_t keywordLength);

    const VoSubStringW* key;
    char16_t upper[UPPER_UNITS];
    uint32_t keyLength;
    uint32_t cached;

private:
    bool cache();
};
