// Narrow views (VoSubString) and owned narrow strings (VoString) that carry
// the encoding id of their bytes.
#include "vo/VoError.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoSqlComment.h"
#include "vo/text/VoString.h"
#include "vo/text/VoStringOps.h"

#include <cstring>
#include <limits>

using vostring::fitsView;

// --- VoSubString -----------------------------------------------------------

VoSubString::VoSubString(int32_t codePage) : m_codePage(codePage) {}

// A constructor cannot return the status of set, so a length beyond 32 bits shows only as an empty
// view and the posted error.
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

// The view points at the caller's bytes without copying them, so they must outlive it. The code
// page is taken even when the length is refused.
VoStatus VoSubString::set(const char* text, std::size_t length, int32_t codePage)
{
    m_codePage = codePage;
    if (!fitsView(length)) {
        m_text = nullptr;
        m_length = m_assignedLength = 0;
        return VO_FAIL;
    }
    // The const is cast away because VoString inherits this pointer and writes through it; the
    // view's own methods only read.
    m_text = const_cast<char*>(text);
    m_length = static_cast<uint32_t>(length);
    m_assignedLength = m_length;
    return VO_OK;
}

// The search steps by whole characters, so the second byte of a double-byte character never
// matches ch. Not found is m_length, not a negative value.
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
    // Returning here also keeps an empty view, whose text may be null, away from the pointer
    // arithmetic below.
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

// other must really be a VoSubString, since the cast checks nothing. Null sorts before every view,
// and this view's code page serves both sides.
int16_t VoSubString::compare(const VoObject* other) const
{
    const auto* o = static_cast<const VoSubString*>(other);
    if (o == nullptr)
        return 1;
    return strCompareNoCaseN(m_text, m_length, o->m_text, o->m_length, m_codePage);
}

// Sums the first five bytes in upper case, so order does not count: "ab" and "BA" both give 65 +
// 66 = 131. Texts alike in those bytes share a hash, which is at most 5 * 255 = 1275.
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

// The buffer changes hands without a copy. The source must forget it, or both destructors would
// free it, and is marked as owning so that it can grow a new one.
VoString::VoString(VoString&& other) noexcept
    : VoSubString(other), m_capacity(other.m_capacity), m_ownsBuffer(other.m_ownsBuffer), m_wipes(other.m_wipes)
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
        // The old buffer has to go before the base assignment overwrites the pointer to it, and
        // while m_wipes still describes it.
        freeBuffer();
        VoSubString::operator=(other);
        // Wiping is only ever switched on here: if either string wiped its buffer, the result does
        // too.
        m_wipes |= other.m_wipes;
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
    VoStringOps::freeOwned(*this);
}

// The length is clamped to leave room for a terminator: at capacity 8, asking for 10 gives 7. None
// is written here.
void VoString::setLength(uint32_t length)
{
    VoStringOps::setLength(*this, length);
}

const char* VoString::terminated()
{
    if (m_text == nullptr)
        return "";
    // Needs a capacity above m_length; ensureCapacity leaves that room when the appends grow the
    // string.
    m_text[m_length] = 0;
    return m_text;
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
    // The new copy is made before the old buffer is freed, so text may lie in this very string. On
    // failure the string is empty and keeps its former code page.
    if (VoStringOps::assign(*this, text, length) != VO_OK)
        return VO_FAIL;
    m_assignedLength = m_length;
    m_codePage = codePage;
    return VO_OK;
}

VoStatus VoString::reserve(std::size_t capacity)
{
    return reserve(capacity, m_codePage);
}

// Drops the present text. On failure the string stays as it was, unlike with assign.
VoStatus VoString::reserve(std::size_t capacity, int32_t codePage)
{
    if (VoStringOps::reserve(*this, capacity) != VO_OK)
        return VO_FAIL;
    m_assignedLength = 0;
    m_codePage = codePage;
    return VO_OK;
}

// Here capacity counts the terminator, while reserve and ensureCapacity add it themselves. It
// never cuts into the text, and fails on a borrowed buffer.
VoStatus VoString::setCapacity(std::size_t capacity)
{
    return VoStringOps::setCapacity(*this, capacity);
}

VoStatus VoString::ensureCapacity(std::size_t bytes)
{
    return VoStringOps::ensureCapacity(*this, bytes);
}

VoStatus VoString::fitCapacity()
{
    return setCapacity(std::size_t{m_length} + 1);
}

// The string will release buffer with ramFree, so it must come from the matching allocator and
// must not be the one already held, which is freed first.
void VoString::adoptBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length)
{
    VoStringOps::install(*this, buffer, capacity, length);
    m_assignedLength = length;
    m_codePage = codePage;
}

void VoString::borrowBuffer(char* buffer, uint32_t capacity, int32_t codePage, uint32_t length)
{
    adoptBuffer(buffer, capacity, codePage, length);
    // Cleared last, because installing marks the buffer as owned. From then on the string can be
    // edited within its capacity but cannot grow.
    m_ownsBuffer = 0;
}

void VoString::freeBuffer()
{
    VoStringOps::release(*this);
    m_assignedLength = 0;
}

// --- VoString: edits -------------------------------------------------------

VoStatus VoString::append(char ch)
{
    return VoStringOps::append(*this, ch);
}

VoStatus VoString::append(const char* text, std::size_t length)
{
    return VoStringOps::append(*this, text, length);
}

VoStatus VoString::append(const char* text)
{
    return append(text, strLen(text));
}

VoStatus VoString::appendBlank()
{
    return append(' ');
}

// Sixteen bytes cover the ten digits of the largest value, so the digits go in unchecked. They
// come out lowest first and are copied backwards: 305 is stored as 5, 0, 3. The do loop makes 0
// print as "0".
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

// The range is clamped to the text, so a start past the end appends. On "abcdef", start 2, count 3
// and "x" give "abxf".
VoStatus VoString::replace(uint32_t start, uint32_t count, const char* text, std::size_t length)
{
    return VoStringOps::replace(*this, start, count, text, length);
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
        // A CR alone does not end the comment.
        if (t[i] == '\r' && i + 1 < n && t[i + 1] == '\n')
            return i;
    }
    return n;
}

// Just after the "*/" that closes a block comment opened at i (block
// comments nest, as the server reads them), else the end.
std::size_t blockCommentEnd(const char* t, std::size_t i, std::size_t n)
{
    return voSqlCommentEnd(t, i, n);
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
        // Comment marks count only outside quotes.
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
        // Only the quote that opened a run closes it, so the apostrophe in "it's" is plain text. A
        // doubled quote closes and reopens the run at once.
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

// Turns each run of tabs outside quotes into one blank and drops a run at the end of the text. A
// zero q1 switches quote handling off, whatever q2 and q3 are. The result is not terminated.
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
                // Only the last tab of a run writes the blank: in "a", tab, tab, "b" the first
                // sees another tab and writes nothing, the second sees "b".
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
