// Narrow views (VoSubString) and owned narrow strings (VoString) that carry
// the encoding id of their bytes.
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoString.h"

#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kMaxBytes = std::numeric_limits<uint32_t>::max() / 4;

bool within(const char* p, const char* buffer, std::size_t bytes)
{
    return buffer != nullptr && p >= buffer && p < buffer + bytes;
}

VoStatus tooLong()
{
    ramNoMemory();
    return VO_FAIL;
}

// A view's length, or false (posted) when it does not fit in 32 bits.
bool fitsView(std::size_t length)
{
    if (length <= std::numeric_limits<uint32_t>::max())
        return true;
    tooLong();
    return false;
}

} // namespace

// --- VoSubString -----------------------------------------------------------

VoSubString::VoSubString(int32_t codePage) : m_codePage(codePage) {}

VoSubString::VoSubString(const char* text, std::size_t length)
{
    set(text, length, VO_ENC_ANSI);
}

VoSubString::VoSubString(const char* text, std::size_t length, int32_t codePage)
{
    set(text, length, codePage);
}

VoSubString::~VoSubString() = default;

VoStatus VoSubString::set(const char* text, std::size_t length)
{
    return set(text, length, VO_ENC_ANSI);
}

VoStatus VoSubString::set(const char* text, std::size_t length, int32_t codePage)
{
    m_codePage = codePage;
    if (!fitsView(length)) {
        m_text = nullptr;
        m_length = m_assignedLength = 0;
        return VO_FAIL;
    }
    m_text = const_cast<char*>(text);
    m_length = static_cast<uint32_t>(length);
    m_assignedLength = m_length;
    return VO_OK;
}

uint32_t VoSubString::find(char ch, uint32_t start) const
{
    for (uint32_t i = start; i < m_length;) {
        if (m_text[i] == ch)
            return i;
        i += static_cast<uint32_t>(dbcsCharLenN(m_text + i, m_length - i, m_codePage));
    }
    return m_length;
}

uint32_t VoSubString::find(const char* text, uint32_t start) const
{
    if (start >= m_length)
        return m_length;
    const char* hit = strFindStrN(m_text + start, m_length - start, text, strLen(text), m_codePage);
    return hit == nullptr ? m_length : static_cast<uint32_t>(hit - m_text);
}

bool VoSubString::contains(char ch) const
{
    return m_length != 0 && find(ch, 0) < m_length;
}

int16_t VoSubString::compareText(const char* text) const
{
    return strCompareN(m_text, m_length, text, strLen(text));
}

bool VoSubString::equalsNoCase(const char* text, std::size_t length) const
{
    return strCompareNoCaseN(m_text, m_length, text, length, m_codePage) == 0;
}

int16_t VoSubString::compare(const VoObject* other) const
{
    const auto* o = static_cast<const VoSubString*>(other);
    if (o == nullptr)
        return 1;
    return strCompareNoCaseN(m_text, m_length, o->m_text, o->m_length, m_codePage);
}

uint32_t VoSubString::hashNoCase() const
{
    char bytes[5];
    std::size_t n = m_length < 5 ? m_length : 5;
    if (n != 0)
        std::memcpy(bytes, m_text, n);
    voAnsiUpperN(bytes, n);
    uint32_t hash = 0;
    for (std::size_t i = 0; i < n; ++i)
        hash += static_cast<unsigned char>(bytes[i]);
    return hash;
}

// --- VoString: buffer ------------------------------------------------------

VoString::VoString(int32_t codePage) : VoSubString(codePage) {}

VoString::VoString(VoString&& other) noexcept
    : VoSubString(other), m_capacity(other.m_capacity), m_ownsBuffer(other.m_ownsBuffer)
{
    other.m_text = nullptr;
    other.m_length = 0;
    other.m_assignedLength = 0;
    other.m_capacity = 0;
    other.m_ownsBuffer = 1;
}

VoString& VoString::operator=(VoString&& other) noexcept
{
    if (this != &other) {
        freeBuffer();
        VoSubString::operator=(other);
        m_capacity = other.m_capacity;
        m_ownsBuffer = other.m_ownsBuffer;
        other.m_text = nullptr;
        other.m_length = 0;
        other.m_assignedLength = 0;
        other.m_capacity = 0;
        other.m_ownsBuffer = 1;
    }
    return *this;
}

VoString::~VoString()
{
    if (m_ownsBuffer)
        ramFree(m_text);
}

void VoString::setLength(uint32_t length)
{
    if (m_capacity == 0)
        length = 0;
    else if (length >= m_capacity)
        length = m_capacity - 1;
    m_length = length;
}

const char* VoString::terminated()
{
    if (m_text == nullptr)
        return "";
    m_text[m_length] = 0;
    return m_text;
}

static void installBytes(char*& text, uint32_t& length, uint32_t& capacity,
                         uint32_t& owns, char* buffer, std::size_t cap, std::size_t len)
{
    if (owns)
        ramFree(text);
    text = buffer;
    capacity = static_cast<uint32_t>(cap);
    length = static_cast<uint32_t>(len);
    owns = 1;
}

VoStatus VoString::assign(const char* text, VoEncoding codePage)
{
    return assign(text, text == nullptr ? 0 : strLen(text), codePage);
}

VoStatus VoString::assign(const char* text, std::size_t length)
{
    return assign(text, length, VO_ENC_ANSI);
}

VoStatus VoString::assign(const char* text, std::size_t length, int32_t codePage)
{
    if (length > kMaxBytes) {
        freeBuffer();
        return tooLong();
    }
    char* buffer = static_cast<char*>(ramAlloc(length + 1));
    if (buffer == nullptr) {
        freeBuffer();
        return VO_FAIL;
    }
    if (length != 0)
        std::memcpy(buffer, text, length);
    buffer[length] = 0;
    installBytes(m_text, m_length, m_capacity, m_ownsBuffer, buffer, length + 1, length);
    m_assignedLength = m_length;
    m_codePage = codePage;
    return VO_OK;
}

VoStatus VoString::reserve(std::size_t capacity)
{
    return reserve(capacity, m_codePage);
}

VoStatus VoString::reserve(std::size_t capacity, int32_t codePage)
{
    if (capacity > kMaxBytes)
        return tooLong();
    char* buffer = static_cast<char*>(ramAlloc(capacity + 1));
    if (buffer == nullptr)
        return VO_FAIL;
    buffer[0] = 0;
    installBytes(m_text, m_length, m_capacity, m_ownsBuffer, buffer, capacity + 1, 0);
    m_assignedLength = 0;
    m_codePage = codePage;
    return VO_OK;
}

VoStatus VoString::setCapacity(std::size_t capacity)
{
    if (!m_ownsBuffer) {
        voPostError(2716);
        return VO_FAIL;
    }
    if (capacity < std::size_t{m_length} + 1)
        capacity = std::size_t{m_length} + 1;
    if (capacity > kMaxBytes + 1)
        return tooLong();
    if (ramRealloc(&m_text, capacity) != VO_OK)
        return VO_FAIL;
    m_capacity = static_cast<uint32_t>(capacity);
    return VO_OK;
}

VoStatus VoString::ensureCapacity(std::size_t bytes)
{
    if (bytes < m_capacity)
        return VO_OK;
    if (bytes > kMaxBytes)
        return tooLong();
    return setCapacity(bytes + 1);
}

VoStatus VoString::fitCapacity()
{
    return setCapacity(std::size_t{m_length} + 1);
}

void VoString::adoptBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length)
{
    installBytes(m_text, m_length, m_capacity, m_ownsBuffer, buffer, capacity, length);
    m_assignedLength = length;
    m_codePage = codePage;
}

void VoString::borrowBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length)
{
    adoptBuffer(buffer, capacity, codePage, length);
    m_ownsBuffer = 0;
}

void VoString::freeBuffer()
{
    if (m_ownsBuffer)
        ramFree(m_text);
    m_text = nullptr;
    m_length = 0;
    m_assignedLength = 0;
    m_capacity = 0;
    m_ownsBuffer = 1;
}

// --- VoString: edits -------------------------------------------------------

VoStatus VoString::append(char ch)
{
    if (ensureCapacity(std::size_t{m_length} + 1) != VO_OK)
        return VO_FAIL;
    m_text[m_length++] = ch;
    return VO_OK;
}

VoStatus VoString::append(const char* text, std::size_t length)
{
    if (length == 0)
        return VO_OK;
    if (length > kMaxBytes)
        return tooLong();
    bool own = within(text, m_text, m_capacity);
    std::size_t offset = own ? static_cast<std::size_t>(text - m_text) : 0;
    if (ensureCapacity(std::size_t{m_length} + length) != VO_OK)
        return VO_FAIL;
    if (own)
        text = m_text + offset;
    std::memmove(m_text + m_length, text, length);
    m_length += static_cast<uint32_t>(length);
    return VO_OK;
}

VoStatus VoString::append(const char* text)
{
    return append(text, strLen(text));
}

VoStatus VoString::appendBlank()
{
    return append(' ');
}

VoStatus VoString::appendNumber(uint32_t value)
{
    if (ensureCapacity(std::size_t{m_length} + 16) != VO_OK)
        return VO_FAIL;
    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n != 0)
        m_text[m_length++] = digits[--n];
    return VO_OK;
}

VoStatus VoString::replace(uint32_t start, uint32_t count, const char* text, std::size_t length)
{
    if (text != nullptr && length == 0)
        length = strLen(text);
    if (text == nullptr)
        length = 0;
    if (start > m_length)
        start = m_length;
    if (count > m_length - start)
        count = m_length - start;
    if (length > kMaxBytes)
        return tooLong();
    VoString copy;
    if (length != 0 && within(text, m_text, m_capacity)) {
        if (copy.assign(text, length) != VO_OK)
            return VO_FAIL;
        text = copy.text();
    }
    std::size_t newLength = std::size_t{m_length} - count + length;
    if (newLength + 1 > m_capacity && setCapacity(newLength + 1) != VO_OK)
        return VO_FAIL;
    std::size_t tail = m_length - start - count;
    if (length != count && tail != 0)
        std::memmove(m_text + start + length, m_text + start + count, tail);
    if (length != 0)
        std::memcpy(m_text + start, text, length);
    m_length = static_cast<uint32_t>(newLength);
    m_text[m_length] = 0;
    return VO_OK;
}

// --- VoString: comments and tabs ---------------------------------------------

namespace {

// End of a line comment starting at i: the LF, or the CR of a CR LF, that
// ends it (both stay), else the end of the text.
std::size_t lineCommentEnd(const char* t, std::size_t i, std::size_t n)
{
    for (; i < n; ++i) {
        if (t[i] == '\n')
            return i;
        if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n')
            return i;
    }
    return n;
}

// Just after the "*/" that closes a block comment opened at i, else the end.
std::size_t blockCommentEnd(const char* t, std::size_t i, std::size_t n)
{
    for (i += 2; i + 1 < n; ++i)
        if (t[i] == '*' && t[i + 1] == '/')
            return i + 2;
    return n;
}

} // namespace

VoStatus VoString::removeComments()
{
    if (m_text == nullptr)
        return VO_OK;
    char* t = m_text;
    std::size_t n = m_length;
    std::size_t k = 0;
    char quote = 0;
    for (std::size_t i = 0; i < n;) {
        char c = t[i];
        std::size_t len = dbcsCharLenN(t + i, n - i, m_codePage);
        if (quote == 0 && len == 1 && i + 1 < n) {
            if (c == '-' && t[i + 1] == '-') {
                i = lineCommentEnd(t, i + 2, n);
                continue;
            }
            if (c == '/' && t[i + 1] == '*') {
                i = blockCommentEnd(t, i, n);
                continue;
            }
        }
        if (len == 1 && (c == '\'' || c == '"')) {
            if (quote == 0)
                quote = c;
            else if (quote == c)
                quote = 0;
        }
        std::memmove(t + k, t + i, len);
        k += len;
        i += len;
    }
    m_length = static_cast<uint32_t>(k);
    t[k] = 0;
    return VO_OK;
}

VoStatus VoString::replaceTabs(char q1, char q2, char q3)
{
    // The result is never longer than the text, so it is built in place.
    char* t = m_text;
    std::size_t n = m_length;
    std::size_t k = 0;
    char quote = 0;
    for (std::size_t i = 0; i < n;) {
        char c = t[i];
        std::size_t len = dbcsCharLenN(t + i, n - i, m_codePage);
        if (len == 1) {
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (q1 != 0 && (c == q1 || (q2 != 0 && c == q2) || (q3 != 0 && c == q3))) {
                quote = c;
            } else if (c == '\t') {
                ++i;
                if (i < n && t[i] != '\t')
                    t[k++] = ' ';
                continue;
            }
        }
        std::memmove(t + k, t + i, len);
        k += len;
        i += len;
    }
    m_length = static_cast<uint32_t>(k);
    return VO_OK;
}
