// Tokenizer of SQL text, attribute strings and connection strings: tokens
// (VoTokenW, VoToken) and the scanners that cut UTF-16 (VoScannerW) and
// narrow text in an encoding id (VoScanner) into them.
#pragma once

#include "vo/VoObject.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>

// Token types. Operators have no constant of their own: their type is the
// code of their character, or (first << 8) | second for a two-character
// operator ('=' is 0x3D, "<>" is 0x3C3E).
enum : uint32_t {
    VO_TOKEN_NONE = 0,
    VO_TOKEN_END = 1,           // empty token at the end of the text
    VO_TOKEN_WORD = 2,
    VO_TOKEN_QUOTED = 3,        // quoted run or group, delimiters included
    VO_TOKEN_UNCLOSED = 4,      // quoted run or group that the text did not close
    VO_TOKEN_NUMBER = 5,
    VO_TOKEN_RUN = 6,           // mode 1: characters above the blank but , / ( ) |
    VO_TOKEN_HASH_WORD = 7,     // mode 2: may start with '#', may hold '#' and '$'
    VO_TOKEN_UP_TO = 8,         // nextTokenUpTo
    VO_TOKEN_OTHER = 10,        // a character that is no operator
    VO_TOKEN_COMMENT = 11,
    VO_TOKEN_OUTER_JOIN = 12,   // "(+)"
};

// Scanner flag bits.
enum : uint32_t {
    VO_SCAN_BRACES = 1u << 0,          // text in { } is one group token
    VO_SCAN_PARENS = 1u << 1,          // text in ( ) is one group token
    VO_SCAN_COMMENT_TOKENS = 1u << 2,  // comments come back as type 11
    VO_SCAN_SKIP_COMMENTS = 1u << 3,   // comments are skipped like blanks
    VO_SCAN_DOT_NUMBERS = 1u << 4,     // ".5" is a number (on by default)
    VO_SCAN_AT_END = 1u << 5,          // the end of the text has been reached
    // nextTokenUpTo: a run that starts with '{' is brace-quoted as in ODBC
    // connection strings: it ends at a '}' that is not doubled, and stop
    // characters inside it do not count. An unclosed run is read as plain
    // text.
    VO_SCAN_BRACE_VALUES = 1u << 6,
    // Every token is read by the general reader, never by the quick one for
    // runs of ASCII words, numbers, commas and parentheses: the reference
    // the quick reader is checked against (it gives the same tokens and
    // leaves the same scanner state).
    VO_SCAN_GENERAL_PATH = 1u << 7,
};

// "No bracket pair" and "no character" of the scanner.
constexpr char16_t VO_SCAN_NO_CHAR = 0xFFFF;

// A UTF-16 token: a view into the scanned text with a type and the index of
// its first unit in that text. Compares case-blind, as its view.
class VoTokenW : public VoSubStringW {
public:
    VoTokenW() = default;
    VoTokenW(const VoTokenW&) = default;
    VoTokenW& operator=(const VoTokenW&) = default;
    ~VoTokenW() override;

    uint32_t type() const { return m_type; }
    uint32_t start() const { return m_start; }
    void setType(uint32_t type) { m_type = type; }
    void setStart(uint32_t start) { m_start = start; }
    // Points the view at the text and sets the length (the text of narrow
    // tokens keeps their code page).
    void setView(const char16_t* text, std::size_t length) { set(text, length); }
    bool isChar(char16_t ch) const { return m_length == 1 && m_text[0] == ch; }

private:
    uint32_t m_type = 0;
    uint32_t m_start = 0;
};

// A narrow token: the same over a narrow view with its code page.
class VoToken : public VoSubString {
public:
    VoToken() = default;
    explicit VoToken(int32_t codePage) : VoSubString(codePage) {}
    VoToken(const VoToken&) = default;
    VoToken& operator=(const VoToken&) = default;
    ~VoToken() override;

    uint32_t type() const { return m_type; }
    uint32_t start() const { return m_start; }
    void setType(uint32_t type) { m_type = type; }
    void setStart(uint32_t start) { m_start = start; }
    void setView(const char* text, std::size_t length) { set(text, length, m_codePage); }
    bool isChar(char ch) const { return m_length == 1 && m_text[0] == ch; }

private:
    uint32_t m_type = 0;
    uint32_t m_start = 0;
};

template <typename Ch> struct VoScanTypes;
template <> struct VoScanTypes<char16_t> {
    using Token = VoTokenW;
    using String = VoStringW;
    using View = VoSubStringW;
};
template <> struct VoScanTypes<char> {
    using Token = VoToken;
    using String = VoString;
    using View = VoSubString;
};

// The scanner's state and token readers, shared by the UTF-16 and the narrow
// scanner. The scanned text is not owned: it must outlive the scanner and
// stay unchanged, except through the rewriting operations on an editable
// source. Reading never fails: unclosed quotes and groups come back as
// tokens of type 4.
template <typename Ch>
class VoScannerT : public VoObject {
public:
    using Token = typename VoScanTypes<Ch>::Token;
    using String = typename VoScanTypes<Ch>::String;
    using View = typename VoScanTypes<Ch>::View;

    VoScannerT(const VoScannerT&) = delete;
    VoScannerT& operator=(const VoScannerT&) = delete;
    ~VoScannerT() override;

    // Next token; mode 0 normal, 1 runs of type 6, 2 words of type 7.
    void nextToken(Token& token, int mode = 0);
    // Everything up to the stop character outside quotes and groups, as one
    // token of type 8 without trailing blanks; the stop is given back.
    void nextTokenUpTo(Token& token, Ch stop);
    // Position back to the token's start, so that it is read again.
    void pushBack(const Token& token);
    // Phrase of words separated by single blanks, the first compared with
    // the token and the others with the tokens that follow (case-blind).
    // On a match the token widens over the words read; 1 or 0.
    int matchPhrase(Token& token, const Ch* phrase);
    int matchPhrase(Token& token, const Ch* phrase, std::size_t length);
    // A list of NUL-terminated phrases ended by an empty one.
    int matchAnyPhrase(Token& token, const Ch* phrases);
    // Rewrite the editable source: the token's units replaced by the text,
    // or the text inserted before the token. The scanner (and the token)
    // then point at the source's new buffer; the position moves by the
    // change in length. Without an editable source they fail (2716).
    VoStatus replaceToken(Token& token, const View& replacement);
    VoStatus insertBeforeToken(Token& token, const View& text);

    // Readers of quoted runs, groups and comments; the token already holds
    // the opening character(s) and widens over what is read.
    void skipQuoted(Token& token, Ch quote);
    void skipGroup(Token& token, Ch open, Ch close);
    void skipComment(Token& token, Ch first);
    // Next character: its code point (UTF-16), or its byte (narrow; 0x100
    // plus the first byte for a character of several bytes); 0 at the end
    // (end flag set, width 0). The units taken are in lastWidth().
    char32_t nextChar();
    // The unit distance - 1 ahead of the position; 0 beyond the end.
    Ch peekChar(uint32_t distance) const;
    // A letter or '_'; a letter, an ASCII digit or '_'. The character is the
    // one nextChar just read. Both false once the end flag is set.
    bool narrowIsAlpha() const;
    bool narrowIsSpace() const;
    bool isWordStart(char32_t ch) const;
    bool isWordChar(char32_t ch) const;

    // Extra characters that may start and continue a word.
    VoStatus addWordChars(const Ch* chars);
    VoStatus addWordChars(const Ch* chars, std::size_t length);
    // Extra characters that may continue a word only.
    VoStatus addWordContinueChars(const Ch* chars, std::size_t length);
    // When not empty, a word is everything up to one of these.
    VoStatus setDelimiters(const Ch* chars, std::size_t length);
    // Quote characters; 0 means none. "[" quotes up to the next "]" (a
    // bracketed identifier), any other up to itself.
    void setQuoteChars(Ch q1, Ch q2, Ch q3);
    // An extra pair of group delimiters; VO_SCAN_NO_CHAR for none.
    void setBracketPair(char32_t open, char32_t close);

    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t flags) { m_flags = flags; }
    // Whether the unit is one of the quote characters.
    bool isQuoteUnit(Ch unit) const
    {
        for (Ch q : m_quotes)
            if (q != 0 && q == unit)
                return true;
        return false;
    }
    void addFlags(uint32_t flags) { m_flags |= flags; }
    void clearFlags(uint32_t flags) { m_flags &= ~flags; }
    bool atEnd() const { return (m_flags & VO_SCAN_AT_END) != 0; }
    const Ch* text() const { return m_text; }
    uint32_t length() const { return m_length; }
    uint32_t position() const { return m_position; }
    // Moves the position (at most the length); clears the end flag.
    void setPosition(uint32_t position);
    uint32_t lastWidth() const { return m_lastWidth; }

protected:
    VoScannerT();
    void setScanText(const Ch* text, std::size_t length);
    void setEncoding(int32_t codePage) { m_codePage = codePage; }
    int32_t encoding() const { return m_codePage; }

    const Ch* m_text = nullptr;
    uint32_t m_length = 0;
    Ch m_quotes[3];
    uint32_t m_position = 0;
    String* m_source = nullptr;
    String m_wordStartChars;
    String m_wordChars;
    String m_delimiters;
    char32_t m_bracketOpen = VO_SCAN_NO_CHAR;
    char32_t m_bracketClose = VO_SCAN_NO_CHAR;
    uint32_t m_lastWidth = 0;
    uint32_t m_flags = VO_SCAN_DOT_NUMBERS;
    int32_t m_codePage = 1;

private:
    void giveBack();
    bool isQuote(char32_t ch) const;
    bool inSet(const String& set) const;
    bool isBlank(char32_t ch) const;
    bool isDigit(char32_t ch) const;
    bool isDigitUnit(Ch unit) const;
    bool belongs(uint32_t type, char32_t ch, bool* dotTaken) const;
    void classify(Token& token, char32_t ch, int mode);
    void widen(Token& token, uint32_t units);
    void setToken(Token& token, uint32_t start, uint32_t length, uint32_t type);
    bool readBraceValue(Token& token);
    bool wordEquals(const Token& token, const Ch* word, std::size_t length) const;
    void syncToSource();
};

// The UTF-16 scanner. By default: quotes ' " `, no bracket pair, flags bit
// 4 only, position 0, empty character sets, no editable source.
class VoScannerW : public VoScannerT<char16_t> {
public:
    VoScannerW();
    VoScannerW(const char16_t* text, std::size_t length);
    explicit VoScannerW(const char16_t* text);
    explicit VoScannerW(const VoSubStringW& view);
    // An editable source: the rewriting operations may change it.
    explicit VoScannerW(VoStringW* source);
    ~VoScannerW() override;

    // New text from position 0; no editable source, end flag cleared.
    void setText(const char16_t* text, std::size_t length);
};

// The narrow scanner: the same over text in an encoding id (1 by default),
// stepping by whole characters of it.
class VoScanner : public VoScannerT<char> {
public:
    VoScanner();
    explicit VoScanner(int32_t codePage);
    // The view's text in the view's code page.
    explicit VoScanner(const VoSubString& view);
    ~VoScanner() override;

    void setText(const char* text, std::size_t length, int32_t codePage);
    // An editable source, scanned from position 0 in its code page.
    void setSource(VoString* source);
    int32_t codePage() const { return m_codePage; }
};

// The operator token the scanner cuts at an ASCII unit that starts no word,
// number, quoted run, group or comment, with the unit after it (0 at the
// end): its type, and its length (1 or 2) in *length. A unit that is no
// operator is a token of type VO_TOKEN_OTHER and length 1.
uint32_t voScanOperator(char16_t unit, char16_t next, uint32_t* length);

extern template class VoScannerT<char16_t>;
extern template class VoScannerT<char>;
