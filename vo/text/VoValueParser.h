// Strings of key=value pairs with a separator (connection strings, attribute
// and option strings): the UTF-16 parser VoValueParserW, which can also set
// values and write the list back, and its narrow twin VoValueParser.
#pragma once

#include "vo/containers/VoBitArray.h"
#include "vo/containers/VoDictionary.h"
#include "vo/VoObject.h"
#include "vo/text/VoScanner.h"
#include "vo/text/VoString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Messages.
constexpr uint16_t VO_MSG_SYNTAX_ERROR = 2704;          // position
constexpr uint16_t VO_MSG_SYNTAX_ERROR_IN = 2705;       // position, source name
constexpr uint16_t VO_MSG_KEY_REPEATED = 2706;          // appended: the token after the key
constexpr uint16_t VO_MSG_KEY_UNDER_BOTH_NAMES = 2707;  // appended: key, alternate key

template <typename Ch> struct VoParserTypes;
template <> struct VoParserTypes<char16_t> {
    using Scanner = VoScannerW;
    using Dictionary = VoSeqDictionaryW;
};
template <> struct VoParserTypes<char> {
    using Scanner = VoScanner;
    using Dictionary = VoSeqDictionary;
};

// The key filter of a parser (see VoValueParserT): a key's bit comes from
// its length in units and its first and last unit folded as the case-blind
// equality folds them (ASCII letters upper-cased; any other unit by its
// upper-case form when that is ASCII, else one common value), so keys the
// equality calls equal have the same bit.
uint32_t voKeyFilterFoldBeyondAscii(char16_t unit);
uint32_t voKeyFilterFoldBeyondAscii(char unit);

template <typename Ch>
constexpr uint32_t voKeyFilterFold(Ch unit)
{
    const auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(unit));
    if (sizeof(Ch) == 2 && u < 0x80)
        return u >= 'a' && u <= 'z' ? u - 0x20u : u;
    return voKeyFilterFoldBeyondAscii(unit);
}

template <typename Ch>
constexpr uint32_t voKeyFilterBit(const Ch* key, std::size_t length)
{
    uint32_t h = static_cast<uint32_t>(length) * 0x9E3779B1u;
    if (length != 0)
        h ^= voKeyFilterFold(key[0]) * 0x85EBCA77u ^ voKeyFilterFold(key[length - 1]) * 0xC2B2AE3Du;
    return h >> 24;
}

// A key measured once: its text (null for no key), length and filter bit;
// a constant one made from a literal is measured at compile time.
template <typename Ch>
struct VoParserKeyT {
    const Ch* text = nullptr;
    uint32_t length = 0;
    uint32_t bit = 0;
    constexpr VoParserKeyT() = default;
    constexpr explicit VoParserKeyT(const Ch* key) : text(key)
    {
        if (key == nullptr)
            return;
        while (key[length] != 0)
            ++length;
        bit = voKeyFilterBit(key, length);
    }
};
using VoParserKeyW = VoParserKeyT<char16_t>;

// Parsing and reading, shared by both parsers. Pairs keep the order in
// which they were given; keys compare case-blind, and the pair list finds a
// key by its hash (any key, ASCII or not), so parsing n pairs costs n
// look-ups. A small filter of the keys held (see voKeyFilterBit) answers most
// questions for a key that is not there without hashing or comparing: a
// connect asks for some hundred keywords of which a string holds a few.
// Parsed keys and values
// are views into the parsed text, which must outlive the parser. Values are
// kept as written, quotes and braces included (see unquoteValue).
//
// ODBC rules: of "DSN" and "DRIVER" the one that comes first wins and the
// other is ignored; "ODBC" alone is no pair; a repeated key is an error
// (2706) unless repeats are allowed or it is "DRIVER"; for each key only the
// first value counts. A value that starts with '{' runs to the '}' that is
// not doubled, so it may hold the separator.
template <typename Ch>
class VoValueParserT : public VoObject {
public:
    using Scanner = typename VoParserTypes<Ch>::Scanner;
    using Dictionary = typename VoParserTypes<Ch>::Dictionary;
    using Token = typename VoScanTypes<Ch>::Token;
    using View = typename VoScanTypes<Ch>::View;

    VoValueParserT(const VoValueParserT&) = delete;
    VoValueParserT& operator=(const VoValueParserT&) = delete;
    ~VoValueParserT() override;

    // The scanner's quote characters (0 for none). Connection strings use
    // none, so that quote characters have no meaning in them.
    void setQuoteChars(Ch q1, Ch q2, Ch q3) { m_scanner.setQuoteChars(q1, q2, q3); }
    // Characters that may start and continue a key ("_.()" for connection
    // strings).
    VoStatus addWordChars(const Ch* chars) { return m_scanner.addWordChars(chars); }

    // Reads all pairs; on a syntax error 2704 (or 2705 with the source name)
    // is posted and VO_FAIL returned.
    VoStatus parse();

    // The value of a key, marked read; null when absent.
    const View* getValue(const View& key);
    const View* getValue(const Ch* key);
    // Long and short forms of one setting: both present posts the syntax
    // error extended by 2707 and fails; otherwise the key's value, else the
    // alternate key's, else null. The names found are marked read. Keys
    // may be null; the second form takes them measured.
    VoStatus getValue(const Ch* key, const Ch* altKey, const View** out);
    VoStatus getValue(const VoParserKeyT<Ch>& key, const VoParserKeyT<Ch>& altKey, const View** out);
    // Whether the key was given, without marking it read.
    bool hasKey(const Ch* key) const;
    bool hasKey(const VoParserKeyT<Ch>& key) const { return find(key) != m_pairs.count(); }
    // false when the filter proves the key absent (a null key is absent).
    bool mayHoldKey(const VoParserKeyT<Ch>& key) const { return key.text != nullptr && mayHold(key.bit); }
    uint32_t countUnused() const;
    // The key of the next pair not read yet, from the cursor on (the cursor
    // moves past it); null at the end.
    const View* nextUnusedKey();
    // Clears every read mark (sized anew for the pairs held) and the cursor.
    VoStatus resetUsed();
    const View* keyAt(uint32_t index) const { return m_pairs.keyAt(index); }
    const View* valueAt(uint32_t index) const;
    uint32_t pairCount() const { return m_pairs.count(); }
    bool isRead(uint32_t index) const { return m_readMarks.test(index); }

    // Posts 2704 with the current token's position, or 2705 with the
    // position and the source name when there is one.
    void postSyntaxError();

    // Steps of parsing.
    VoStatus readKey();
    VoStatus parsePair();
    VoStatus storePair();


protected:
    // The derived parser points the scanner at the text.
    VoValueParserT(Ch separator, const Ch* sourceName, uint32_t allowRepeats);
    View* makeView(const Ch* text, std::size_t length) const;
    // The index of the pair of a key, the pair count when absent; the
    // filter first.
    uint32_t find(const Ch* key, std::size_t length) const;
    uint32_t find(const View& key) const;
    uint32_t find(const VoParserKeyT<Ch>& key) const;
    bool mayHold(uint32_t bit) const { return (m_keyBits[bit >> 6] & (uint64_t{1} << (bit & 63))) != 0; }
    // Adds a pair and its key's bit; on VO_FAIL key and value stay with the
    // caller.
    template <typename Key>
    VoStatus addPair(Key* key, VoObject* value);
    bool isSeparator(const Token& token) const;
    void markRead(uint32_t index);
    // Marks for a grown list of pairs, keeping the marks already set.
    VoStatus growMarks(uint32_t count);
    void dropPendingKey();
    Ch m_separator;
    const Ch* m_sourceName;
    Scanner m_scanner;
    Dictionary m_pairs;
    Token m_token;
    View* m_pendingKey = nullptr;
    VoBitArray m_readMarks;
    // The filter: a bit per voKeyFilterBit of every key added. Bits are only set
    // (a removed key's stays), so a clear bit proves the key absent.
    uint64_t m_keyBits[4] = {};
    uint16_t m_unreadCursor = 0;
    uint32_t m_allowRepeats;
    uint32_t m_dsnDriverState = 1;   // 1 neither seen, 2 after DSN, 3 after DRIVER
};

// The UTF-16 parser; keys and values set through setValue are owned copies.
class VoValueParserW : public VoValueParserT<char16_t> {
public:
    // Nothing is parsed yet. The source name (not copied) names the text in
    // error messages; it may be null.
    VoValueParserW(const VoSubStringW& text, char16_t separator, const char16_t* sourceName,
                   uint32_t allowRepeats);
    ~VoValueParserW() override;

    // Removes the pair and deletes its key and value.
    void removeKey(const char16_t* key);
    // Sets the value of the key, or of the alternate key when only that is
    // present; a new pair is appended when neither is. A value holding the
    // separator, a brace, a quote character, or blanks at either end is
    // stored brace-quoted ("}" doubled), so that it reads back unchanged.
    VoStatus setValue(const char16_t* key, std::size_t keyLength, const char16_t* value,
                      std::size_t valueLength, const char16_t* altKey, std::size_t altKeyLength);
    VoStatus setValue(const char16_t* key, const char16_t* value, const char16_t* altKey);
    // All pairs as key=value in order, joined by the separator; values as
    // stored. The output is terminated.
    VoStatus buildString(VoStringW& out) const;

    // Appends a value as written into plain text: a brace-quoted value loses
    // its braces ("}}" becomes "}"), a value enclosed in two like quotes (' or
    // ") loses them (doubled ones undoubled); anything else is copied.
    static VoStatus unquoteValue(const VoSubStringW& value, VoStringW& out);
    // Whether setValue stores the value brace-quoted.
    bool needsQuoting(const char16_t* value, std::size_t length) const;

private:
    bool runsOpen(const char16_t* value, uint32_t length) const;
};

// The narrow parser over text in its code page: parsing and reading only. A
// key may also start with a number.
class VoValueParser : public VoValueParserT<char> {
public:
    VoValueParser(const VoSubString& text, char separator, const char* sourceName,
                  uint32_t allowRepeats);
    ~VoValueParser() override;

    int32_t codePage() const { return m_scanner.codePage(); }
};

extern template class VoValueParserT<char16_t>;
extern template class VoValueParserT<char>;
