// Parsing and reading of key=value strings shared by the UTF-16 and narrow
// parsers, and the UTF-16 parser's writing side (setting values with brace
// quoting, building the string, unquoting values).
#include "vo/text/VoValueParser.h"

#include "vo/VoError.h"
#include "vo/text/VoChar.h"
#include "vo/text/VoStr.h"

#include <cstring>
#include <type_traits>
#include <unicode/uchar.h>

namespace {

template <typename Ch> struct Names;
template <> struct Names<char16_t> {
    static constexpr const char16_t* dsn = u"DSN";
    static constexpr const char16_t* driver = u"DRIVER";
    static constexpr const char16_t* odbc = u"ODBC";
};
template <> struct Names<char> {
    static constexpr const char* dsn = "DSN";
    static constexpr const char* driver = "DRIVER";
    static constexpr const char* odbc = "ODBC";
};

inline std::size_t textLength(const char16_t* t) { return t != nullptr ? wcsLen(t) : 0; }
inline std::size_t textLength(const char* t) { return t != nullptr ? strLen(t) : 0; }

inline bool is(const VoSubStringW& v, const char16_t* name)
{
    return v.equalsNoCase(name, wcsLen(name));
}
inline bool is(const VoSubString& v, const char* name)
{
    return v.equalsNoCase(name, strLen(name));
}

// Error parameters in the parser's own text form.
inline VoError* addText(VoError* e, const char16_t* text) { return e->addParamW(text); }
inline VoError* addText(VoError* e, const char* text) { return e->addParam(text); }
inline VoError* addView(VoError* e, const VoSubStringW& v)
{
    VoStringW copy;
    if (copy.assign(v.text(), v.length()) != VO_OK)
        return e;
    return e->addParamStringW(copy);
}
inline VoError* addView(VoError* e, const VoSubString& v)
{
    VoString copy(v.codePage());
    if (copy.assign(v.text(), v.length(), v.codePage()) != VO_OK)
        return e;
    return e->addParamString(copy);
}

// A value that is one brace run closing at its very end: '{', text in which
// '}' is doubled, '}'.
bool isBraceRun(const char16_t* t, uint32_t n)
{
    if (n < 2 || t[0] != u'{')
        return false;
    for (uint32_t i = 1; i < n; ++i) {
        if (t[i] != u'}')
            continue;
        if (i + 1 < n && t[i + 1] == u'}') {
            ++i;
            continue;
        }
        return i == n - 1;
    }
    return false;
}

// The index of the '}' that closes a brace opened before from (a doubled
// one does not close), or n when none does.
uint32_t closingBrace(const char16_t* t, uint32_t from, uint32_t n)
{
    for (uint32_t i = from; i < n; ++i) {
        if (t[i] != u'}')
            continue;
        if (i + 1 < n && t[i + 1] == u'}') {
            ++i;
            continue;
        }
        return i;
    }
    return n;
}

// '{', the value with every '}' doubled, '}'.
VoStatus appendBraceQuoted(VoStringW& out, const char16_t* value, std::size_t length)
{
    VoStatus st = out.append(u'{');
    for (std::size_t k = 0; st == VO_OK && k < length; ++k) {
        st = out.append(value[k]);
        if (st == VO_OK && value[k] == u'}')
            st = out.append(u'}');
    }
    return st == VO_OK ? out.append(u'}') : st;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared parsing and reading

// A UTF-16 unit beyond ASCII by its upper-case form when that is ASCII
// (as the equality compares it); a surrogate stands for a character beyond
// the BMP, whose upper-case form is never ASCII.
uint32_t voKeyFilterFoldBeyondAscii(char16_t u)
{
    if (u < 0x80)
        return u >= u'a' && u <= u'z' ? u - 0x20u : u;
    if (u >= 0xD800 && u <= 0xDFFF)
        return 0x80;
    const char32_t upper = wcsUpperCodePoint(u);
    return upper < 0x80 ? static_cast<uint32_t>(upper) : 0x80u;
}

// A byte as the narrow key hash takes it: by the code page's upper-case
// form where that is ASCII, every other byte alike.
uint32_t voKeyFilterFoldBeyondAscii(char c)
{
    const unsigned char upper = voAnsiToUpper(static_cast<unsigned char>(c));
    return upper < 0x80 ? upper : 0x80u;
}

template <typename Ch>
uint32_t VoValueParserT<Ch>::find(const Ch* key, std::size_t length) const
{
    return mayHold(voKeyFilterBit(key, length)) ? m_pairs.indexOf(View(key, length)) : m_pairs.count();
}

template <typename Ch>
uint32_t VoValueParserT<Ch>::find(const View& key) const
{
    return mayHold(voKeyFilterBit(key.text(), key.length())) ? m_pairs.indexOf(key) : m_pairs.count();
}

template <typename Ch>
uint32_t VoValueParserT<Ch>::find(const VoParserKeyT<Ch>& key) const
{
    if (key.text == nullptr || !mayHold(key.bit))
        return m_pairs.count();
    return m_pairs.indexOf(View(key.text, key.length));
}

template <typename Ch>
template <typename Key>
VoStatus VoValueParserT<Ch>::addPair(Key* key, VoObject* value)
{
    if (m_pairs.add(key, value) != VO_OK)
        return VO_FAIL;
    const uint32_t bit = voKeyFilterBit(key->text(), key->length());
    m_keyBits[bit >> 6] |= uint64_t{1} << (bit & 63);
    return VO_OK;
}

template <typename Ch>
VoValueParserT<Ch>::VoValueParserT(Ch separator, const Ch* sourceName, uint32_t allowRepeats)
    : m_separator(separator), m_sourceName(sourceName), m_allowRepeats(allowRepeats)
{
    m_pairs.setCaseFlag(1);
    m_scanner.addFlags(VO_SCAN_BRACE_VALUES);
}

template <typename Ch>
VoValueParserT<Ch>::~VoValueParserT()
{
    m_pairs.clear();
    dropPendingKey();
}

template <typename Ch>
typename VoValueParserT<Ch>::View* VoValueParserT<Ch>::makeView(const Ch* text, std::size_t length) const
{
    if constexpr (sizeof(Ch) == 2)
        return new VoSubStringW(text, length);
    else
        return new VoSubString(text, length, m_scanner.codePage());
}

template <typename Ch>
void VoValueParserT<Ch>::dropPendingKey()
{
    delete m_pendingKey;
    m_pendingKey = nullptr;
}

template <typename Ch>
bool VoValueParserT<Ch>::isSeparator(const Token& token) const
{
    return token.type() != VO_TOKEN_END && token.type() != VO_TOKEN_QUOTED &&
           token.type() != VO_TOKEN_UNCLOSED && token.isChar(m_separator);
}

template <typename Ch>
void VoValueParserT<Ch>::postSyntaxError()
{
    if (m_sourceName != nullptr) {
        VoError* e = voPostError(VO_MSG_SYNTAX_ERROR_IN)->addParamUnsigned(m_token.start());
        addText(e, m_sourceName);
    } else {
        voPostError(VO_MSG_SYNTAX_ERROR)->addParamUnsigned(m_token.start());
    }
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::parse()
{
    m_dsnDriverState = 1;
    m_scanner.nextToken(m_token);
    for (;;) {
        while (isSeparator(m_token))
            m_scanner.nextToken(m_token);
        if (m_token.type() == VO_TOKEN_END)
            break;
        if (parsePair() != VO_OK)
            return VO_FAIL;
        if (!isSeparator(m_token))
            break;
    }
    if (m_token.type() != VO_TOKEN_END) {
        postSyntaxError();
        return VO_FAIL;
    }
    m_unreadCursor = 0;
    return m_readMarks.resize(m_pairs.count());
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::readKey()
{
    uint32_t type = m_token.type();
    bool numberStart = sizeof(Ch) == 1 && type == VO_TOKEN_NUMBER;
    if (type != VO_TOKEN_WORD && !numberStart) {
        postSyntaxError();
        return VO_FAIL;
    }
    uint32_t start = m_token.start();
    uint32_t end = start + m_token.length();
    for (;;) {
        m_scanner.nextToken(m_token);
        if (m_token.type() != VO_TOKEN_WORD)
            break;
        end = m_token.start() + m_token.length();
    }
    dropPendingKey();
    m_pendingKey = makeView(m_scanner.text() + start, end - start);
    if (m_pendingKey == nullptr)
        return VO_FAIL;
    if (find(*m_pendingKey) != m_pairs.count() && m_allowRepeats == 0 && !is(*m_pendingKey, Names<Ch>::driver)) {
        postSyntaxError();
        addView(voSetLastErrorMessage(VO_MSG_KEY_REPEATED), m_token);
        return VO_FAIL;
    }
    return VO_OK;
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::parsePair()
{
    if (readKey() != VO_OK) {
        dropPendingKey();
        return VO_FAIL;
    }
    if (is(*m_pendingKey, Names<Ch>::odbc)) {
        dropPendingKey();
        return VO_OK;
    }
    // The '=' may be the first character of a longer operator ("=*", "=<"),
    // which then opens the value.
    if (m_token.type() == VO_TOKEN_END || m_token.type() == VO_TOKEN_QUOTED ||
        m_token.length() == 0 || m_token.text()[0] != '=') {
        postSyntaxError();
        dropPendingKey();
        return VO_FAIL;
    }
    m_scanner.setPosition(m_token.start() + 1);
    m_scanner.nextTokenUpTo(m_token, m_separator);
    if (m_dsnDriverState == 1) {
        if (is(*m_pendingKey, Names<Ch>::dsn))
            m_dsnDriverState = 2;
        else if (is(*m_pendingKey, Names<Ch>::driver))
            m_dsnDriverState = 3;
    }
    VoStatus st = storePair();
    dropPendingKey();
    return st;
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::storePair()
{
    bool drop = find(*m_pendingKey) != m_pairs.count() ||
                (m_dsnDriverState == 3 && is(*m_pendingKey, Names<Ch>::dsn)) ||
                (m_dsnDriverState == 2 && is(*m_pendingKey, Names<Ch>::driver));
    if (!drop) {
        View* value = makeView(m_token.text(), m_token.length());
        if (value == nullptr)
            return VO_FAIL;
        if (addPair(m_pendingKey, value) != VO_OK) {
            delete value;
            return VO_FAIL;
        }
        m_pendingKey = nullptr;
    }
    m_scanner.nextToken(m_token);
    return VO_OK;
}

template <typename Ch>
void VoValueParserT<Ch>::markRead(uint32_t index)
{
    if (index < m_readMarks.bitCount())
        m_readMarks.set(index);
}

template <typename Ch>
const typename VoValueParserT<Ch>::View* VoValueParserT<Ch>::valueAt(uint32_t index) const
{
    return static_cast<const View*>(m_pairs.valueAt(index));
}

template <typename Ch>
const typename VoValueParserT<Ch>::View* VoValueParserT<Ch>::getValue(const View& key)
{
    uint32_t i = find(key);
    if (i >= m_pairs.count())
        return nullptr;
    markRead(i);
    return valueAt(i);
}

template <typename Ch>
const typename VoValueParserT<Ch>::View* VoValueParserT<Ch>::getValue(const Ch* key)
{
    if (key == nullptr)
        return nullptr;
    const View view(key, textLength(key));
    return getValue(view);
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::getValue(const Ch* key, const Ch* altKey, const View** out)
{
    return getValue(VoParserKeyT<Ch>(key), VoParserKeyT<Ch>(altKey), out);
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::getValue(const VoParserKeyT<Ch>& keyRef, const VoParserKeyT<Ch>& altRef,
                                      const View** out)
{
    const Ch* key = keyRef.text;
    const Ch* altKey = altRef.text;
    *out = nullptr;
    uint32_t n = m_pairs.count();
    uint32_t i = find(keyRef);
    uint32_t j = find(altRef);
    if (i < n)
        markRead(i);
    if (j < n)
        markRead(j);
    if (i < n && j < n) {
        postSyntaxError();
        VoError* e = voSetLastErrorMessage(VO_MSG_KEY_UNDER_BOTH_NAMES);
        addText(addText(e, key), altKey);
        return VO_FAIL;
    }
    if (i < n)
        *out = valueAt(i);
    else if (j < n)
        *out = valueAt(j);
    return VO_OK;
}

template <typename Ch>
bool VoValueParserT<Ch>::hasKey(const Ch* key) const
{
    if (key == nullptr)
        return false;
    return find(key, textLength(key)) != m_pairs.count();
}

template <typename Ch>
uint32_t VoValueParserT<Ch>::countUnused() const
{
    uint32_t unused = 0;
    for (uint32_t i = 0; i < m_pairs.count(); ++i)
        if (!m_readMarks.test(i))
            ++unused;
    return unused;
}

template <typename Ch>
const typename VoValueParserT<Ch>::View* VoValueParserT<Ch>::nextUnusedKey()
{
    uint32_t n = m_pairs.count();
    for (uint32_t i = m_unreadCursor; i < n; ++i) {
        if (!m_readMarks.test(i)) {
            m_unreadCursor = static_cast<uint16_t>(i + 1 < 0xFFFF ? i + 1 : 0xFFFF);
            return keyAt(i);
        }
    }
    m_unreadCursor = static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF);
    return nullptr;
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::resetUsed()
{
    m_unreadCursor = 0;
    return m_readMarks.resize(m_pairs.count());
}

template <typename Ch>
VoStatus VoValueParserT<Ch>::growMarks(uint32_t count)
{
    // The marks of the keys read so far stay; most pairs added need no new
    // buffer.
    return m_readMarks.grow(count);
}

template class VoValueParserT<char16_t>;
template class VoValueParserT<char>;

// ---------------------------------------------------------------------------
// VoValueParserW

VoValueParserW::VoValueParserW(const VoSubStringW& text, char16_t separator,
                               const char16_t* sourceName, uint32_t allowRepeats)
    : VoValueParserT<char16_t>(separator, sourceName, allowRepeats)
{
    m_scanner.setText(text.text(), text.length());
}

VoValueParserW::~VoValueParserW() = default;

void VoValueParserW::removeKey(const char16_t* key)
{
    if (key == nullptr)
        return;
    uint32_t i = find(key, textLength(key));
    uint32_t n = m_pairs.count();
    if (i >= n)
        return;
    m_pairs.removeAt(i);
    // The marks of the pairs behind it move down with them.
    uint32_t bits = m_readMarks.bitCount();
    for (uint32_t k = i; k < bits; ++k) {
        if (k + 1 < bits && m_readMarks.test(k + 1))
            m_readMarks.set(k);
        else
            m_readMarks.clear(k);
    }
    if (m_unreadCursor > i)
        --m_unreadCursor;
}

bool VoValueParserW::needsQuoting(const char16_t* value, std::size_t length) const
{
    if (length == 0)
        return false;
    // A printable ASCII unit is no white space: the character tables are
    // asked only of the others.
    const auto blank = [](char16_t c) { return (c <= 0x20 || c >= 0x7F) && u_isWhitespace(c); };
    if (blank(value[0]) || blank(value[length - 1]))
        return true;
    for (std::size_t i = 0; i < length; ++i) {
        char16_t c = value[i];
        if (c == m_separator || c == '{' || c == '}' || c == '\'' || c == '"' || c == '`')
            return true;
    }
    return false;
}

VoStatus VoValueParserW::setValue(const char16_t* key, std::size_t keyLength, const char16_t* value,
                                  std::size_t valueLength, const char16_t* altKey,
                                  std::size_t altKeyLength)
{
    uint32_t n = m_pairs.count();
    uint32_t i = find(key, keyLength);
    if (i >= n && altKey != nullptr)
        i = find(altKey, altKeyLength);

    if (value == nullptr)
        valueLength = 0;
    // A driver name is always written in braces, as ODBC writes it.
    bool driverKey = keyLength == 6 && valueLength > 0;
    for (std::size_t k = 0; driverKey && k < 6; ++k)
        driverKey = (key[k] | 0x20) == u"driver"[k];
    const bool quoted = driverKey || needsQuoting(value, valueLength);
    if (i < n && !quoted) {
        // A pair that holds the very value already keeps it: a connect sets
        // again the data source, user and password the string gave.
        const View* held = valueAt(i);
        if (held != nullptr && held->length() == valueLength &&
            (valueLength == 0 || std::memcmp(held->text(), value, valueLength * sizeof(char16_t)) == 0))
            return VO_OK;
    }

    auto* copy = new VoStringW;
    if (copy == nullptr)
        return VO_FAIL;
    VoStatus st = VO_OK;
    if (quoted) {
        st = appendBraceQuoted(*copy, value, valueLength);
    } else {
        st = copy->assign(value != nullptr ? value : u"", valueLength);
    }
    if (st != VO_OK) {
        delete copy;
        return VO_FAIL;
    }
    copy->terminated();

    if (i < n) {
        VoAssociation* entry = m_pairs.associationAt(i);
        VoObject* old = entry->value();
        entry->setValue(copy);
        delete old;
        return VO_OK;
    }
    auto* keyCopy = new VoStringW;
    if (keyCopy == nullptr || keyCopy->assign(key, keyLength) != VO_OK ||
        addPair(keyCopy, copy) != VO_OK) {
        delete keyCopy;
        delete copy;
        return VO_FAIL;
    }
    return growMarks(m_pairs.count());
}

VoStatus VoValueParserW::setValue(const char16_t* key, const char16_t* value, const char16_t* altKey)
{
    return setValue(key, textLength(key), value, textLength(value), altKey, textLength(altKey));
}

// A value as written that the reader took whole only because a brace or a
// quote in it ran to the end of the text: a leading '{' no undoubled '}'
// closes, or a quote character never closed. Written back before other
// pairs, it would run on into them.
bool VoValueParserW::runsOpen(const char16_t* t, uint32_t n) const
{
    uint32_t i = 0;
    if (n > 0 && t[0] == u'{') {
        i = closingBrace(t, 1, n);
        if (i == n)
            return true;
        ++i;
    }
    for (; i < n; ++i) {
        const char16_t q = t[i];
        if (!m_scanner.isQuoteUnit(q))
            continue;
        // A doubled quote inside closes and opens again: the same run.
        ++i;
        while (i < n && t[i] != q)
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

VoStatus VoValueParserW::buildString(VoStringW& out) const
{
    // Room for the whole text first (a brace-quoted value at most doubles
    // and gains two braces), so that it is written into one buffer.
    std::size_t room = 0;
    for (uint32_t i = 0; i < m_pairs.count(); ++i) {
        const VoSubStringW* value = valueAt(i);
        room += keyAt(i)->length() + 2 + (value != nullptr ? 2 * std::size_t{value->length()} + 2 : 0);
    }
    if (out.capacity() < room + 1 && out.reserve(room) != VO_OK)
        return VO_FAIL;
    out.setLength(0);
    for (uint32_t i = 0; i < m_pairs.count(); ++i) {
        const VoSubStringW* key = keyAt(i);
        const VoSubStringW* value = valueAt(i);
        if (i > 0 && out.append(m_separator) != VO_OK)
            return VO_FAIL;
        if (out.append(key->text(), key->length()) != VO_OK || out.append(u'=') != VO_OK)
            return VO_FAIL;
        if (value == nullptr)
            continue;
        // A value with an open brace goes out brace-quoted: it reads back as
        // the same plain text and keeps the pairs after it their own.
        VoStatus st = runsOpen(value->text(), value->length())
                          ? appendBraceQuoted(out, value->text(), value->length())
                          : out.append(value->text(), value->length());
        if (st != VO_OK)
            return VO_FAIL;
    }
    out.terminated();
    return VO_OK;
}

VoStatus VoValueParserW::unquoteValue(const VoSubStringW& value, VoStringW& out)
{
    out.setLength(0);
    const char16_t* t = value.text();
    uint32_t n = value.length();
    VoStatus st = VO_OK;
    if (isBraceRun(t, n)) {
        for (uint32_t i = 1; st == VO_OK && i + 1 < n; ++i) {
            st = out.append(t[i]);
            if (t[i] == u'}')
                ++i;   // the doubled one
        }
    } else if (n >= 2 && (t[0] == u'\'' || t[0] == u'"') && t[n - 1] == t[0]) {
        st = value.unquoteTo(out);
    } else {
        st = out.append(t, n);
    }
    if (st != VO_OK)
        return VO_FAIL;
    out.terminated();
    return VO_OK;
}

// ---------------------------------------------------------------------------
// VoValueParser

VoValueParser::VoValueParser(const VoSubString& text, char separator, const char* sourceName,
                             uint32_t allowRepeats)
    : VoValueParserT<char>(separator, sourceName, allowRepeats)
{
    m_scanner.setText(text.text(), text.length(), text.codePage());
}

VoValueParser::~VoValueParser() = default;
