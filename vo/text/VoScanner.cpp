// Token readers shared by the UTF-16 and the narrow scanner, the operator
// table, and the rewriting of an editable source.
#include "vo/text/VoScanner.h"

#include "vo/text/VoChar.h"
#include "vo/text/VoSqlComment.h"
#include "vo/VoError.h"
#include "vo/text/VoStr.h"

#include <unicode/uchar.h>

namespace {

// Operators: each single character, followed by the two-character operators
// that begin with it ((first << 8) | second); the table ends in 0.
constexpr uint16_t kOperators[] = {
    '?', ',', '(', ')', '.',
    '=', 0x3D3D, 0x3D2A, 0x3D3C, 0x3D3E,
    '+', 0x2B2B,
    '&', 0x2626,
    '|', 0x7C7C,
    '-', 0x2D2D,
    '/', 0x2F2F,
    '*', 0x2A2A, 0x2A3D,
    '>', 0x3E3D,
    '<', 0x3C3D, 0x3C3E,
    '!', 0x213D, 0x213C, 0x213E,
    ';', ':', '{', '}', '$', '#', '%', '@', '"', '\'', '`',
    0,
};
// Holds the table to 43 operators and the closing 0, so an entry lost or added by accident does
// not compile.
static_assert(sizeof(kOperators) / sizeof(kOperators[0]) == 44);

// Characters that end a run of mode 1.
bool isRunStop(char32_t c)
{
    // Blanks and control characters are not listed, because belongs ends a run at 0x20 and below
    // by itself.
    return c == ',' || c == '/' || c == '(' || c == ')' || c == '|';
}

inline char32_t unitOf(char16_t c) { return c; }
// Plain char may be signed: without the cast 0xE9 would widen to 0xFFFFFFE9 and compare equal to
// no byte value.
inline char32_t unitOf(char c) { return static_cast<unsigned char>(c); }

// Units of the character at a position of counted text.
inline uint32_t charUnits(const char16_t* p, const char16_t* end, int32_t)
{
    return static_cast<uint32_t>(wcsCharUnits(p, end));
}
inline uint32_t charUnits(const char* p, const char* end, int32_t codePage)
{
    return static_cast<uint32_t>(dbcsCharLenN(p, static_cast<std::size_t>(end - p), codePage));
}

inline std::size_t textLength(const char16_t* t) { return t != nullptr ? wcsLen(t) : 0; }
inline std::size_t textLength(const char* t) { return t != nullptr ? strLen(t) : 0; }

inline std::size_t trimmedLength(const char16_t* t, std::size_t n, int32_t)
{
    return wcsTrimTrailing(t, n);
}
inline std::size_t trimmedLength(const char* t, std::size_t n, int32_t codePage)
{
    return strTrimTrailing(t, n, codePage);
}

inline bool equalNoCase(const char16_t* a, std::size_t n, const char16_t* b, std::size_t m, int32_t)
{
    return wcsEqualNoCaseN(a, n, b, m) != 0;
}
inline bool equalNoCase(const char* a, std::size_t n, const char* b, std::size_t m, int32_t codePage)
{
    return strEqualNoCaseN(a, n, b, m, codePage) != 0;
}

// Editable sources grow through their own replace.
inline VoStatus replaceIn(VoStringW* s, uint32_t start, uint32_t count, const char16_t* text,
                          std::size_t length)
{
    return s->replace(start, count, length != 0 ? text : nullptr, length);
}
inline VoStatus replaceIn(VoString* s, uint32_t start, uint32_t count, const char* text,
                          std::size_t length)
{
    return s->replace(start, count, length != 0 ? text : nullptr, length);
}

constexpr uint16_t kMsgBufferNotOwned = 2716;

} // namespace

VoTokenW::~VoTokenW() = default;
VoToken::~VoToken() = default;

// ---------------------------------------------------------------------------
// Construction and settings

template <typename Ch>
VoScannerT<Ch>::VoScannerT() : m_quotes{'\'', '"', '`'}
{
}

template <typename Ch>
VoScannerT<Ch>::~VoScannerT() = default;

// The text is borrowed, not copied, and must outlive the scanning. Since this also forgets the
// editable source, those who scan one set m_source after this call.
template <typename Ch>
void VoScannerT<Ch>::setScanText(const Ch* text, std::size_t length)
{
    m_text = text;
    m_length = static_cast<uint32_t>(length);
    m_position = 0;
    m_source = nullptr;
    m_flags &= ~VO_SCAN_AT_END;
}

template <typename Ch>
VoStatus VoScannerT<Ch>::addWordChars(const Ch* chars)
{
    return addWordChars(chars, textLength(chars));
}

// The characters go into both sets: they may begin a word and also continue one.
// addWordContinueChars fills only the second set.
template <typename Ch>
VoStatus VoScannerT<Ch>::addWordChars(const Ch* chars, std::size_t length)
{
    if (length == 0)
        return VO_OK;
    if (m_wordStartChars.append(chars, length) != VO_OK)
        return VO_FAIL;
    return m_wordChars.append(chars, length);
}

template <typename Ch>
VoStatus VoScannerT<Ch>::addWordContinueChars(const Ch* chars, std::size_t length)
{
    return length == 0 ? VO_OK : m_wordChars.append(chars, length);
}

// Replaces the earlier set. While the set is not empty, words are cut by it alone: a character
// outside the set begins or continues a word, and the letter tests are not asked. A length of 0
// brings back the ordinary words.
template <typename Ch>
VoStatus VoScannerT<Ch>::setDelimiters(const Ch* chars, std::size_t length)
{
    m_delimiters.setLength(0);
    return length == 0 ? VO_OK : m_delimiters.append(chars, length);
}

// A 0 leaves its place unused, since isQuote passes over zero entries.
template <typename Ch>
void VoScannerT<Ch>::setQuoteChars(Ch q1, Ch q2, Ch q3)
{
    m_quotes[0] = q1;
    m_quotes[1] = q2;
    m_quotes[2] = q3;
}

template <typename Ch>
void VoScannerT<Ch>::setBracketPair(char32_t open, char32_t close)
{
    m_bracketOpen = open;
    m_bracketClose = close;
}

// A position past the end is cut to the end. The end mark is cleared even then; the next read sets
// it again.
template <typename Ch>
void VoScannerT<Ch>::setPosition(uint32_t position)
{
    m_position = position <= m_length ? position : m_length;
    m_flags &= ~VO_SCAN_AT_END;
}

// ---------------------------------------------------------------------------
// Characters

template <typename Ch>
char32_t VoScannerT<Ch>::nextChar()
{
    // The end shows as width 0, not as the answer 0: a zero unit inside the text also answers 0,
    // but with a width.
    if (m_position >= m_length) {
        m_flags |= VO_SCAN_AT_END;
        m_lastWidth = 0;
        return 0;
    }
    const Ch* p = m_text + m_position;
    m_lastWidth = charUnits(p, m_text + m_length, m_codePage);
    m_position += m_lastWidth;
    if constexpr (sizeof(Ch) == 2) {
        return m_lastWidth == 2 ? wcsPairCodePoint(p[0], p[1]) : unitOf(p[0]);
    } else {
        // The added 0x100 keeps a character of several bytes from comparing equal to a plain one:
        // lead byte 0x81 gives 0x181.
        return m_lastWidth == 1 ? unitOf(p[0]) : 0x100 | unitOf(p[0]);
    }
}

// Looks ahead without moving; distance 1 is the unit at the current position. It answers a single
// unit, not a whole character, and 0 beyond the end.
template <typename Ch>
Ch VoScannerT<Ch>::peekChar(uint32_t distance) const
{
    // The sum is taken in 64 bits so that a large distance cannot wrap back into the text.
    uint64_t index = uint64_t{m_position} + distance - 1;
    return distance != 0 && index < m_length ? m_text[index] : Ch(0);
}

// Undoes the last nextChar and no more: m_lastWidth is kept, so a second call in a row would step
// back too far. After a read at the end the width is 0 and the position stays.
template <typename Ch>
void VoScannerT<Ch>::giveBack()
{
    m_position -= m_lastWidth;
    m_flags &= ~VO_SCAN_AT_END;
}

// The narrow character classes read only the units of the character just
// taken (m_lastWidth, counted against the text's length), never past them:
// the text need not be terminated. A character of several bytes counts as a
// letter, as the character primitives count it.
template <typename Ch>
bool VoScannerT<Ch>::narrowIsAlpha() const
{
    const auto* p = reinterpret_cast<const unsigned char*>(m_text + m_position - m_lastWidth);
    return m_lastWidth > 1 || voAnsiIsAlpha(p[0]);
}

template <typename Ch>
bool VoScannerT<Ch>::narrowIsSpace() const
{
    const auto* p = reinterpret_cast<const unsigned char*>(m_text + m_position - m_lastWidth);
    // One byte goes to the plain test. The pair 0x81 0x40 is a blank only where 0x81 is a lead
    // byte; elsewhere the two bytes are separate characters.
    if (m_lastWidth == 1)
        return voAnsiIsSpace(p[0]);
    // The ideographic space of the double-byte code pages.
    return m_lastWidth == 2 && p[0] == 0x81 && p[1] == 0x40 && voAnsiIsLeadByte(0x81);
}

namespace {

// The character classes of ASCII as the Unicode tests give them, without a
// call into the character database for the characters statements are mostly
// made of.
inline bool asciiIsLetter(char32_t ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

// Tab, line feed, vertical tab, form feed, carriage return, the four
// separators 0x1C-0x1F and the space.
inline bool asciiIsWhitespace(char32_t ch)
{
    return ch == ' ' || (ch >= 0x09 && ch <= 0x0D) || (ch >= 0x1C && ch <= 0x1F);
}

} // namespace

template <typename Ch>
bool VoScannerT<Ch>::isWordStart(char32_t ch) const
{
    if (atEnd())
        return false;
    if (ch == '_')
        return true;
    // The wide test judges ch itself. The narrow one ignores ch and looks at the bytes just taken,
    // so ch must be the character nextChar gave last.
    if constexpr (sizeof(Ch) == 2)
        return ch < 0x80 ? asciiIsLetter(ch) : u_isalpha(static_cast<UChar32>(ch)) != 0;
    else
        return narrowIsAlpha();
}

template <typename Ch>
bool VoScannerT<Ch>::isWordChar(char32_t ch) const
{
    if (atEnd())
        return false;
    if (ch == '_' || (ch >= '0' && ch <= '9'))
        return true;
    if constexpr (sizeof(Ch) == 2)
        return ch < 0x80 ? asciiIsLetter(ch) : u_isalpha(static_cast<UChar32>(ch)) != 0;
    else
        return narrowIsAlpha();
}

template <typename Ch>
bool VoScannerT<Ch>::isBlank(char32_t ch) const
{
    if constexpr (sizeof(Ch) == 2)
        return ch < 0x80 ? asciiIsWhitespace(ch) : u_isWhitespace(static_cast<UChar32>(ch)) != 0;
    else
        return narrowIsSpace();
}

template <typename Ch>
bool VoScannerT<Ch>::isDigit(char32_t ch) const
{
    if constexpr (sizeof(Ch) == 2)
        return ch < 0x80 ? ch >= '0' && ch <= '9' : u_isdigit(static_cast<UChar32>(ch)) != 0;
    else
        return ch >= '0' && ch <= '9';
}

// Judges a unit that was only peeked at. Half of a surrogate pair says nothing about the
// character, so a high surrogate is no digit here.
template <typename Ch>
bool VoScannerT<Ch>::isDigitUnit(Ch unit) const
{
    return isDigit(unitOf(unit)) && !(sizeof(Ch) == 2 && wcsIsHighSurrogate(static_cast<char16_t>(unit)));
}

template <typename Ch>
bool VoScannerT<Ch>::isQuote(char32_t ch) const
{
    // A zero in the text must not match an unused quote place, and a quote is always a single
    // unit.
    if (ch == 0 || m_lastWidth != 1)
        return false;
    for (Ch q : m_quotes)
        if (q != 0 && unitOf(q) == ch)
            return true;
    return false;
}

// Whether the character just read occurs, whole, in the set.
template <typename Ch>
bool VoScannerT<Ch>::inSet(const String& set) const
{
    uint32_t w = m_lastWidth;
    if (w == 0 || set.isEmpty())
        return false;
    const Ch* c = m_text + m_position - w;
    const Ch* s = set.text();
    const Ch* end = s + set.length();
    // The set is walked by whole characters, not units: where 0x81 is a lead byte, a character
    // 0x81 0x5C in the set does not match a lone 0x5C in the text.
    while (s < end) {
        uint32_t n = charUnits(s, end, m_codePage);
        if (n == w) {
            uint32_t i = 0;
            while (i < w && s[i] == c[i])
                ++i;
            if (i == w)
                return true;
        }
        s += n;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Tokens

template <typename Ch>
void VoScannerT<Ch>::setToken(Token& token, uint32_t start, uint32_t length, uint32_t type)
{
    if constexpr (sizeof(Ch) == 2)
        token.setView(m_text + start, length);
    else
        token.set(m_text + start, length, m_codePage);
    token.setStart(start);
    token.setType(type);
}

// Extends the token over the units right behind it in the same text. The caller must have read
// them or know that they lie within the length.
template <typename Ch>
void VoScannerT<Ch>::widen(Token& token, uint32_t units)
{
    token.setView(token.text(), token.length() + units);
}

template <typename Ch>
void VoScannerT<Ch>::nextToken(Token& token, int mode)
{
    if constexpr (sizeof(Ch) == 2) {
        // Statements are mostly ASCII words, numbers, commas and
        // parentheses between ASCII blanks: those tokens are cut here in one
        // pass over their units, with the same token and scanner state the
        // general reader below leaves. Anything else (and any setting that
        // changes what a word is) goes the general way from the first unit
        // after the blanks.
        if (mode != 1 && (m_flags & VO_SCAN_GENERAL_PATH) == 0 && m_wordStartChars.isEmpty() &&
            m_wordChars.isEmpty() && m_delimiters.isEmpty()) {
            uint32_t p = m_position;
            while (p < m_length && m_text[p] < 0x80 && asciiIsWhitespace(m_text[p]))
                ++p;
            // The blanks stay skipped even if the general reader takes over; it would pass them
            // too, as no blank can begin a word while m_wordStartChars is empty.
            m_position = p;
            const char16_t c = p < m_length ? m_text[p] : 0;
            // The end of the text and a zero unit both arrive here as 0 and are left to the
            // general reader, which tells them apart by width.
            if (c != 0 && c < 0x80 && !isQuoteUnit(c) && c != m_bracketOpen) {
                const bool word = asciiIsLetter(c) || c == u'_';
                const bool digits = c >= u'0' && c <= u'9';
                if (word || digits) {
                    // Letters continue only a word: "12ab" gives the number "12" here and the word
                    // "ab" on the next call.
                    uint32_t q = p + 1;
                    while (q < m_length && m_text[q] < 0x80 &&
                           ((m_text[q] >= u'0' && m_text[q] <= u'9') ||
                            (word && (asciiIsLetter(m_text[q]) || m_text[q] == u'_'))))
                        ++q;
                    const char16_t after = q < m_length ? m_text[q] : 0;
                    // A unit past ASCII may continue the word or number, a
                    // dot a number, '#' and '$' a word of mode 2.
                    if (after < 0x80 && !(digits && after == u'.') &&
                        !(word && mode == 2 && (after == u'#' || after == u'$'))) {
                        setToken(token, p, q - p,
                                 digits ? VO_TOKEN_NUMBER : mode == 2 ? VO_TOKEN_HASH_WORD : VO_TOKEN_WORD);
                        m_position = q;
                        // Leaves what the general reader would. At the end it would have tried one
                        // more read, which sets the end mark and width 0; otherwise it would have
                        // read the ASCII unit behind the token and given it back, leaving width 1.
                        if (q == m_length) {
                            m_flags |= VO_SCAN_AT_END;
                            m_lastWidth = 0;
                        } else {
                            m_flags &= ~VO_SCAN_AT_END;
                            m_lastWidth = 1;
                        }
                        return;
                    }
                } else if (c == u',' || c == u')' ||
                           (c == u'(' && (m_flags & VO_SCAN_PARENS) == 0 &&
                            !(p + 1 < m_length && m_text[p + 1] == u'+'))) {
                    // The type of a single-character operator is the character itself. A '('
                    // before '+' does not come here, because it may open "(+)", nor does one that
                    // has to be read as a group.
                    setToken(token, p, 1, static_cast<uint32_t>(c));
                    m_position = p + 1;
                    m_lastWidth = 1;
                    return;
                }
            }
        }
    }
    for (;;) {
        uint32_t start = m_position;
        char32_t c = nextChar();
        if (m_lastWidth == 0) {
            // The end token is empty and starts at the end of the text, so pushing it back is
            // harmless to the position.
            setToken(token, m_length, 0, VO_TOKEN_END);
            return;
        }
        // A blank that was added as a word start is not skipped but begins a word.
        if (isBlank(c) && !inSet(m_wordStartChars))
            continue;
        // The token covers the first character from here on; the readers below only widen it and
        // settle the type.
        setToken(token, start, m_lastWidth, VO_TOKEN_NONE);
        // Quotes are tested before groups, comments and operators, so a character set as a quote
        // loses its other meanings.
        if (isQuote(c)) {
            token.setType(VO_TOKEN_QUOTED);
            skipQuoted(token, static_cast<Ch>(c));
            return;
        }
        if (m_lastWidth == 1) {
            char32_t close = 0;
            if (c == '(' && (m_flags & VO_SCAN_PARENS) != 0)
                close = ')';
            else if (c == '{' && (m_flags & VO_SCAN_BRACES) != 0)
                close = '}';
            else if (m_bracketOpen != VO_SCAN_NO_CHAR && c == m_bracketOpen)
                close = m_bracketClose;
            // A close of 0 means that no group opens here, and the character goes on to the
            // comment and operator tests.
            if (close != 0) {
                token.setType(VO_TOKEN_QUOTED);
                skipGroup(token, static_cast<Ch>(c), static_cast<Ch>(close));
                return;
            }
        }
        char32_t n = unitOf(peekChar(1));
        bool comment = (c == '-' && n == '-') || (c == '/' && n == '*');
        if (comment && (m_flags & VO_SCAN_COMMENT_TOKENS) != 0) {
            token.setType(VO_TOKEN_COMMENT);
            skipComment(token, static_cast<Ch>(c));
            return;
        }
        if (comment && (m_flags & VO_SCAN_SKIP_COMMENTS) != 0) {
            skipComment(token, static_cast<Ch>(c));
            // After a skipped comment the next token is read in mode 0, whatever mode the caller
            // asked for.
            mode = 0;
            continue;
        }
        classify(token, c, mode);
        return;
    }
}

// Tells whether ch, the character just read, continues a token of the given type. It is asked once
// per character, since an accepted dot is noted in dotTaken.
template <typename Ch>
bool VoScannerT<Ch>::belongs(uint32_t type, char32_t ch, bool* dotTaken) const
{
    switch (type) {
    case VO_TOKEN_WORD:
        if (!m_delimiters.isEmpty())
            return !inSet(m_delimiters);
        return isWordChar(ch) || inSet(m_wordChars);
    case VO_TOKEN_NUMBER:
        if (isDigit(ch))
            return true;
        // One dot per number: with VO_SCAN_DOT_NUMBERS, "1.2.3" gives "1.2" and then ".3", which
        // begins a number of its own.
        if (ch == '.' && (m_flags & VO_SCAN_DOT_NUMBERS) != 0 && !*dotTaken) {
            *dotTaken = true;
            return true;
        }
        return false;
    case VO_TOKEN_RUN:
        return ch > 0x20 && !isRunStop(ch);
    case VO_TOKEN_HASH_WORD:
        // A word that may also hold '#' and '$'; the rest, including a delimiter set, follows the
        // rule for words.
        return ch == '#' || ch == '$' || belongs(VO_TOKEN_WORD, ch, dotTaken);
    default:
        return false;
    }
}

// Settles the type from the first character, then takes characters as long as belongs agrees. The
// order of the tests matters: the mode comes first, then delimiters or word starts, then numbers,
// and operators get what is left.
template <typename Ch>
void VoScannerT<Ch>::classify(Token& token, char32_t c, int mode)
{
    char32_t n = unitOf(peekChar(1));
    uint32_t type = VO_TOKEN_NONE;
    bool dotTaken = false;
    // In mode 1 "a-b,c" gives the run "a-b", then ',' as an operator, then the run "c". A stop
    // character cannot begin a run and falls through to the tests below.
    if (mode == 1 && !isRunStop(c)) {
        type = VO_TOKEN_RUN;
    } else if (mode == 2 && (isWordStart(c) || c == '#')) {
        type = VO_TOKEN_HASH_WORD;
    } else if (!m_delimiters.isEmpty() && !inSet(m_delimiters)) {
        type = VO_TOKEN_WORD;
    } else if (m_delimiters.isEmpty() && (isWordStart(c) || inSet(m_wordStartChars))) {
        type = VO_TOKEN_WORD;
    } else if (isDigit(c)) {
        type = VO_TOKEN_NUMBER;
    } else if ((m_flags & VO_SCAN_DOT_NUMBERS) != 0 && c == '.' && isDigitUnit(peekChar(1))) {
        type = VO_TOKEN_NUMBER;
        // The leading dot is this number's one dot, so ".5.6" is cut after ".5".
        dotTaken = true;
    } else if (c == '(' && n == '+' && unitOf(peekChar(2)) == ')') {
        // The '+' and ')' were only peeked at, so the token and the position both have to move
        // over them here.
        widen(token, 2);
        m_position += 2;
        token.setType(VO_TOKEN_OUTER_JOIN);
        return;
    } else {
        std::size_t i = 0;
        while (kOperators[i] != 0 && (c == 0 || kOperators[i] != c || m_lastWidth != 1))
            ++i;
        if (kOperators[i] == 0) {
            token.setType(VO_TOKEN_OTHER);
            return;
        }
        token.setType(static_cast<uint32_t>(c));
        // Entries above 0xFF directly behind the match are its two-character forms, and the next
        // single character ends them. For "<>" the match is '<', and 0x3C3E ends in 0x3E, the '>'
        // that follows; that entry becomes the type.
        for (std::size_t j = i + 1; kOperators[j] > 0xFF; ++j) {
            if ((kOperators[j] & 0xFF) == n) {
                ++m_position;
                widen(token, 1);
                token.setType(kOperators[j]);
                break;
            }
        }
        return;
    }
    token.setType(type);
    if constexpr (sizeof(Ch) == 2) {
        // ASCII letters, digits and '_' go on every word (the test below
        // answers yes for each): a run of them is taken at once.
        if ((type == VO_TOKEN_WORD || type == VO_TOKEN_HASH_WORD) && m_delimiters.isEmpty()) {
            uint32_t p = m_position;
            while (p < m_length && m_text[p] < 0x80 &&
                   (asciiIsLetter(m_text[p]) || (m_text[p] >= u'0' && m_text[p] <= u'9') || m_text[p] == u'_'))
                ++p;
            if (p != m_position) {
                widen(token, p - m_position);
                m_position = p;
                // The last unit taken was a single one, as if nextChar had read it. The loop below
                // then decides about the character that ended the run.
                m_lastWidth = 1;
            }
        }
    }
    for (;;) {
        char32_t d = nextChar();
        // A token that reaches the end of the text is complete, and nothing has to be given back.
        if (m_lastWidth == 0)
            return;
        if (!belongs(type, d, &dotTaken)) {
            giveBack();
            return;
        }
        widen(token, m_lastWidth);
    }
}

// Expects the opening quote to be read and already in the token. The closing quote ends up in the
// token too; without one the token runs to the end of the text and is marked unclosed.
template <typename Ch>
void VoScannerT<Ch>::skipQuoted(Token& token, Ch quote)
{
    // A bracketed identifier runs to the first "]"; any other quoted run
    // to its quote, a doubled one standing for itself.
    const bool bracket = unitOf(quote) == '[';
    char32_t q = bracket ? ']' : unitOf(quote);
    for (;;) {
        char32_t d = nextChar();
        if (m_lastWidth == 0) {
            token.setType(VO_TOKEN_UNCLOSED);
            return;
        }
        widen(token, m_lastWidth);
        if (d != q || m_lastWidth != 1)
            continue;
        // A doubled quote is taken as a pair, so 'it''s' is one token of seven units. The doubling
        // stays in the token's text.
        if (!bracket && m_position < m_length && unitOf(peekChar(1)) == q) {
            nextChar();
            widen(token, 1);
            continue;
        }
        return;
    }
}

namespace {

// Whether the "--" at s[i] is an end of a vendor escape clause, "--(*" or
// "*)--", which the clause finder reads as no comment.
template <typename Ch>
bool vendorDashes(const Ch* s, std::size_t i, std::size_t n)
{
    // The bounds come first in both halves, because the test looks two units back and three ahead
    // of the dashes.
    return (i + 3 < n && s[i + 2] == Ch('(') && s[i + 3] == Ch('*')) ||
           (i >= 2 && s[i - 2] == Ch('*') && s[i - 1] == Ch(')'));
}

} // namespace

// Reads on from an opener that the token already covers to its matching closer, counting nested
// pairs: for "(a(b)c)" the depth goes 1, 2, 1, 0. Quoted runs and comments inside are passed
// whole, so their brackets do not count.
template <typename Ch>
void VoScannerT<Ch>::skipGroup(Token& token, Ch open, Ch close)
{
    uint32_t depth = 1;
    for (;;) {
        char32_t d = nextChar();
        if (m_lastWidth == 0) {
            token.setType(VO_TOKEN_UNCLOSED);
            return;
        }
        widen(token, m_lastWidth);
        if (m_lastWidth == 1 && (d == '-' || d == '/')) {
            // A comment in the group, by the one comment rule: a quote or
            // a delimiter in it counts for nothing. Its line feed is read
            // on as the group's.
            const uint32_t at = m_position - 1;
            // An end equal to the start means that no comment begins here.
            const std::size_t end = voSqlCommentEnd(m_text, at, m_length);
            if (end != at && (d == '/' || !vendorDashes(m_text, at, m_length))) {
                // The token grows by the distance from the current position, so it must be widened
                // before the position moves.
                widen(token, static_cast<uint32_t>(end) - m_position);
                m_position = static_cast<uint32_t>(end);
                continue;
            }
        }
        if (isQuote(d)) {
            // Widens the same token. If the quote never closes, the token is already marked
            // unclosed and the group ends with it.
            skipQuoted(token, static_cast<Ch>(d));
            if (token.type() == VO_TOKEN_UNCLOSED)
                return;
            continue;
        }
        if (m_lastWidth != 1)
            continue;
        // The closer is tested first: if a bracket pair uses one character for both ends, the
        // group stops at its next occurrence instead of nesting.
        if (d == unitOf(close)) {
            if (--depth == 0)
                return;
        } else if (d == unitOf(open)) {
            ++depth;
        }
    }
}

// Called with the first character of the opener read and in the token. A block comment that never
// closes runs to the end of the text and keeps the type it has, unlike a quoted run.
template <typename Ch>
void VoScannerT<Ch>::skipComment(Token& token, Ch first)
{
    nextChar();   // the second character of the opener
    widen(token, m_lastWidth);
    bool line = first == '-';
    // Block comments nest, as the server reads them (vo/text/VoSqlComment.h).
    uint32_t depth = 1;
    for (;;) {
        char32_t d = nextChar();
        if (m_lastWidth == 0)
            return;
        if (line && d == '\n')
            return;   // consumed, but not part of the comment
        widen(token, m_lastWidth);
        // A line comment has no nesting, and with no unit left there is no pair to look for; the
        // next read then ends the loop.
        if (line || m_position >= m_length)
            continue;
        const char32_t after = unitOf(peekChar(1));
        if ((d == '*' && after == '/') || (d == '/' && after == '*')) {
            nextChar();
            widen(token, 1);
            if (d == '/')
                ++depth;
            else if (--depth == 0)
                return;
        }
    }
}

// After an opening '{' (already read): runs to a '}' that is not doubled.
// false, with the position unknown, when the text ends first.
template <typename Ch>
bool VoScannerT<Ch>::readBraceValue(Token&)
{
    for (;;) {
        char32_t d = nextChar();
        if (m_lastWidth == 0)
            return false;
        if (d != '}')
            continue;
        // "}}" stands for a brace inside the value: after the opener, "a}}b}" is read to its last
        // brace.
        if (m_position < m_length && unitOf(peekChar(1)) == '}') {
            nextChar();
            continue;
        }
        return true;
    }
}

// Skips blanks, then takes everything before the stop character as one token without trailing
// blanks. The stop character itself is left unread for the next call.
template <typename Ch>
void VoScannerT<Ch>::nextTokenUpTo(Token& token, Ch stop)
{
    uint32_t start;
    char32_t c;
    for (;;) {
        start = m_position;
        c = nextChar();
        if (m_lastWidth == 0) {
            setToken(token, m_length, 0, VO_TOKEN_END);
            return;
        }
        if (!isBlank(c))
            break;
    }
    char32_t s = unitOf(stop);
    // The stop character comes at once: the token is empty, with type VO_TOKEN_NONE, which tells
    // it apart from the end of the text.
    if (c == s && m_lastWidth == 1) {
        giveBack();
        setToken(token, start, 0, VO_TOKEN_NONE);
        return;
    }
    if ((m_flags & VO_SCAN_BRACE_VALUES) != 0 && c == '{') {
        uint32_t afterBrace = m_position;
        if (readBraceValue(token)) {
            c = nextChar();
        } else {
            // The brace never closed, so it counts as an ordinary character: reading resumes right
            // behind it. The failed read left width 0, which would end the loop below, so the
            // width of '{' is put back.
            setPosition(afterBrace);
            m_lastWidth = 1;
        }
    }
    // The skipping methods need a token to widen, but here only their effect on the position
    // counts. The caller's token is set once, at the end.
    Token scratch;
    while (m_lastWidth != 0) {
        if (c == s && m_lastWidth == 1) {
            giveBack();
            break;
        }
        // Quoted runs and groups are passed whole, so a stop character inside them does not end
        // the token.
        if (isQuote(c)) {
            skipQuoted(scratch, static_cast<Ch>(c));
        } else if (m_lastWidth == 1 && c == '(' && (m_flags & VO_SCAN_PARENS) != 0) {
            skipGroup(scratch, '(', ')');
        } else if (m_lastWidth == 1 && c == '{' && (m_flags & VO_SCAN_BRACES) != 0) {
            skipGroup(scratch, '{', '}');
        }
        c = nextChar();
    }
    // Trimming shortens only the token; the position stays at the stop character. With stop ';',
    // "a b  ;" gives "a b".
    std::size_t length = trimmedLength(m_text + start, m_position - start, m_codePage);
    setToken(token, start, static_cast<uint32_t>(length), VO_TOKEN_UP_TO);
}

// Moves back to the token's start so that it is read again, possibly in another mode. Tokens read
// after it are read again as well.
template <typename Ch>
void VoScannerT<Ch>::pushBack(const Token& token)
{
    m_position = token.start() <= m_length ? token.start() : m_length;
    m_flags &= ~VO_SCAN_AT_END;
}

// ---------------------------------------------------------------------------
// Phrases

template <typename Ch>
bool VoScannerT<Ch>::wordEquals(const Token& token, const Ch* word, std::size_t length) const
{
    return equalNoCase(token.text(), token.length(), word, length, m_codePage);
}

template <typename Ch>
int VoScannerT<Ch>::matchPhrase(Token& token, const Ch* phrase)
{
    return matchPhrase(token, phrase, textLength(phrase));
}

// The token holds the first word, already read; the other words are read from the text in mode 0.
// Words in the phrase are separated by one space, while the text may have more blanks between
// them. Answers 1 and widens the token over the whole phrase, or answers 0 with token, position
// and flags as before.
template <typename Ch>
int VoScannerT<Ch>::matchPhrase(Token& token, const Ch* phrase, std::size_t length)
{
    uint32_t savedPosition = m_position;
    uint32_t savedFlags = m_flags;
    std::size_t at = 0;
    uint32_t end = token.start() + token.length();
    Token next;
    bool first = true;
    // For "ORDER BY", of length 8, the words start at 0 and 6; after the last one at is 9 and the
    // loop ends.
    while (at <= length) {
        std::size_t w = at;
        while (w < length && phrase[w] != ' ')
            ++w;
        if (!first)
            nextToken(next, 0);
        const Token& against = first ? token : next;
        if (!wordEquals(against, phrase + at, w - at)) {
            m_position = savedPosition;
            m_flags = savedFlags;
            return 0;
        }
        if (!first)
            end = next.start() + next.length();
        first = false;
        at = w + 1;
    }
    // The view runs from the first word to the end of the last, including whatever stood between
    // the words.
    token.setView(m_text + token.start(), end - token.start());
    return 1;
}

template <typename Ch>
int VoScannerT<Ch>::matchAnyPhrase(Token& token, const Ch* phrases)
{
    if (phrases == nullptr)
        return 0;
    // The phrases lie one behind another, each ending in a zero, with an empty one as the end. The
    // first match wins, so a longer phrase must stand before a shorter one that begins it.
    for (const Ch* p = phrases; *p != 0; p += textLength(p) + 1)
        if (matchPhrase(token, p) != 0)
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Rewriting

template <typename Ch>
void VoScannerT<Ch>::syncToSource()
{
    m_text = m_source->text();
    m_length = m_source->length();
}

template <typename Ch>
VoStatus VoScannerT<Ch>::replaceToken(Token& token, const View& replacement)
{
    // Only a scanner set on an editable string can rewrite; any other has merely borrowed its
    // text.
    if (m_source == nullptr) {
        voPostError(kMsgBufferNotOwned);
        return VO_FAIL;
    }
    uint32_t oldLength = token.length();
    uint32_t newLength = replacement.length();
    if (replaceIn(m_source, token.start(), oldLength, replacement.text(), newLength) != VO_OK)
        return VO_FAIL;
    syncToSource();
    // The position moves with the text behind the token: at 10, replacing 6 units by 2 gives 6.
    // Signed 64-bit arithmetic lets a result below 0 be seen and cut to 0.
    int64_t position = int64_t{m_position} + newLength - oldLength;
    m_position = position < 0 ? 0 : position > m_length ? m_length : static_cast<uint32_t>(position);
    token.setView(m_text + token.start(), newLength);
    return VO_OK;
}

// Puts text in front of the token and moves both token and position by its length, so the token
// still covers the same characters and scanning goes on where it was.
template <typename Ch>
VoStatus VoScannerT<Ch>::insertBeforeToken(Token& token, const View& text)
{
    uint32_t n = text.length();
    // Inserting nothing succeeds even without an editable source.
    if (n == 0)
        return VO_OK;
    if (m_source == nullptr) {
        voPostError(kMsgBufferNotOwned);
        return VO_FAIL;
    }
    if (replaceIn(m_source, token.start(), 0, text.text(), n) != VO_OK)
        return VO_FAIL;
    syncToSource();
    m_position += n;
    token.setStart(token.start() + n);
    token.setView(m_text + token.start(), token.length());
    return VO_OK;
}

// The member templates are defined in this file only, so both character types are instantiated
// here for the code that uses them.
template class VoScannerT<char16_t>;
template class VoScannerT<char>;

// ---------------------------------------------------------------------------
// VoScannerW

uint32_t voScanOperator(char16_t unit, char16_t next, uint32_t* length)
{
    *length = 1;
    // Looks up the same table as classify, but for two bare units and without a scanner; length
    // tells how many of them the operator takes, 1 also when there is none.
    std::size_t i = 0;
    while (kOperators[i] != 0 && kOperators[i] != unit)
        ++i;
    if (unit == 0 || kOperators[i] == 0)
        return VO_TOKEN_OTHER;
    for (std::size_t j = i + 1; kOperators[j] > 0xFF; ++j)
        if ((kOperators[j] & 0xFF) == next) {
            *length = 2;
            return kOperators[j];
        }
    return unit;
}

VoScannerW::VoScannerW() = default;

VoScannerW::VoScannerW(const char16_t* text, std::size_t length)
{
    setScanText(text, length);
}

VoScannerW::VoScannerW(const char16_t* text)
{
    setScanText(text, textLength(text));
}

VoScannerW::VoScannerW(const VoSubStringW& view)
{
    setScanText(view.text(), view.length());
}

VoScannerW::VoScannerW(VoStringW* source)
{
    if (source != nullptr) {
        setScanText(source->text(), source->length());
        // Set after setScanText, which clears it.
        m_source = source;
    }
}

VoScannerW::~VoScannerW() = default;

void VoScannerW::setText(const char16_t* text, std::size_t length)
{
    setScanText(text, length);
}

// ---------------------------------------------------------------------------
// VoScanner

VoScanner::VoScanner() = default;

VoScanner::VoScanner(int32_t codePage)
{
    m_codePage = codePage;
}

VoScanner::VoScanner(const VoSubString& view)
{
    m_codePage = view.codePage();
    setScanText(view.text(), view.length());
}

VoScanner::~VoScanner() = default;

void VoScanner::setText(const char* text, std::size_t length, int32_t codePage)
{
    m_codePage = codePage;
    setScanText(text, length);
}

void VoScanner::setSource(VoString* source)
{
    // Without a source the scanner is left on an empty text and cannot rewrite; the code page
    // stays as it was.
    if (source == nullptr) {
        setScanText(nullptr, 0);
        return;
    }
    // The source's own code page decides how its bytes group into characters, so it replaces the
    // one set before.
    m_codePage = source->codePage();
    setScanText(source->text(), source->length());
    m_source = source;
}
