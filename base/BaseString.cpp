// Input views of application strings and the output buffer descriptor.
#include "base/BaseString.h"
#include "base/diag/BaseError.h"
#include "vo/text/VoChar.h"
#include "vo/VoError.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unicode/ucnv.h>

namespace {

// These are error indexes, not message numbers; postIndexed turns them into message numbers.
constexpr uint16_t kIndexTruncated = 4;        // 01004
constexpr uint16_t kIndexNoIndicator = 33;     // 22002

// An error or warning by error index, the default text of the index.
VoError* postIndexed(uint16_t errorIndex, bool warning)
{
    // Errors go to the list that is current. Without one the fallback error is returned, so a
    // caller outside any call bracket still does not reach newErrorW through a null pointer.
    VoErrorList* list = VoErrorList::current();
    if (list == nullptr)
        return voFallbackError();
    // The cut of a column read again in pieces: its warning as posted
    // before, not loaded and formatted again.
    if (errorIndex == kIndexTruncated && warning)
        if (VoError* kept = baseReuseKeptTruncation(list))
            return kept;
    char16_t text[VO_MESSAGE_MAX];
    // Message numbers lie 149 above the error indexes: index 4 loads message 153 and index 33
    // loads message 182.
    voLoadMessageW(errorIndex + 149u, text, VO_MESSAGE_MAX);
    return voAddError(list->newErrorW(0, text, warning ? 1 : 0, errorIndex, 0));
}

// Truncation is a warning and not a failure, so the put functions go on and return VO_OK after
// calling this.
void warnTruncated()
{
    postIndexed(kIndexTruncated, true);
}

// Counts code units of type C, so bytes for char and 16-bit units for char16_t. A counted length
// is taken as given, and a NUL inside the text does not end it.
template <typename C>
uint32_t measured(const C* text, int32_t length)
{
    if (text == nullptr)
        return 0;
    // SQL_NTS is itself negative (-3), so it has to be tested before the negative lengths are
    // turned into 0. With SQL_NTS the text abc gives 3, with a length of -5 it gives 0.
    if (length == SQL_NTS) {
        uint32_t n = 0;
        while (text[n] != 0)
            ++n;
        return n;
    }
    return length < 0 ? 0 : static_cast<uint32_t>(length);
}

} // namespace

// ---------------------------------------------------------------------------
// BaseInStringW

BaseInStringW::BaseInStringW(const char16_t* text, int32_t length)
    : m_appText(text), m_lengthArgument(length)
{
    // The cast only fits the base class's writable pointer. While m_ownsBuffer is 0 nothing may
    // write through m_text.
    m_text = const_cast<char16_t*>(text);
    m_length = measured(text, length);
    // Only a NUL-terminated text has room for its terminator.
    m_capacity = text != nullptr && length == SQL_NTS ? m_length + 1 : m_length;
    m_ownsBuffer = 0;
}

// Detaches the application's text before the base class destructor runs, so the base never sees
// that pointer. After makeOwnedCopy viewsAppText() is false, and the buffer is left for the base
// to deal with.
BaseInStringW::~BaseInStringW()
{
    if (viewsAppText()) {
        m_text = nullptr;
        m_length = 0;
        m_capacity = 0;
    }
}

VoStatus BaseInStringW::makeOwnedCopy()
{
    // The copy is made before any member changes, so after out of memory the view is still intact.
    // A null text is copied as an empty string.
    char16_t* copy = ramDupWcsN(m_text != nullptr ? m_text : u"", m_text != nullptr ? m_length : 0);
    if (copy == nullptr)
        return VO_FAIL;
    uint32_t length = m_text != nullptr ? m_length : 0;
    // The application's pointer is dropped first, so that adoptBuffer finds no earlier buffer in
    // the members. The capacity then handed over counts the terminator: three units give capacity
    // 4 and length 3.
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
    m_ownsBuffer = 1;
    adoptBuffer(copy, length + 1, length);
    return VO_OK;
}

VoStatus BaseInStringW::takeBuffer(char16_t** buffer)
{
    *buffer = nullptr;
    // A buffer the caller will free cannot be the application's memory, so a view is copied even
    // if it is already terminated. A null text yields an allocated empty string.
    if ((viewsAppText() || m_text == nullptr || m_ownsBuffer == 0) && makeOwnedCopy() != VO_OK)
        return VO_FAIL;
    // An owned text may fill its buffer exactly, and the NUL below needs one unit more.
    if (m_capacity < m_length + 1 && setCapacity(m_length + 1) != VO_OK)
        return VO_FAIL;
    m_text[m_length] = 0;
    *buffer = m_text;
    // Ownership has passed to the caller, so the members forget the buffer. With m_ownsBuffer at
    // 1, viewsAppText() stays false even if the application's text was null.
    m_text = nullptr;
    m_length = 0;
    m_capacity = 0;
    m_ownsBuffer = 1;
    return VO_OK;
}

char16_t* BaseInStringW::terminatedAt(uint32_t index)
{
    // Text given with SQL_NTS already ends in a NUL, so the result points straight into the
    // application's memory and must not be written to. The index is not checked here and may be at
    // most the length.
    if (viewsAppText() && m_lengthArgument == SQL_NTS && m_text != nullptr)
        return m_text + index;
    // A counted text has to be copied: for abcdef with length 3 the NUL would otherwise land on
    // the application's d.
    if ((viewsAppText() || m_text == nullptr || m_ownsBuffer == 0) && makeOwnedCopy() != VO_OK)
        return nullptr;
    if (m_capacity < m_length + 1 && setCapacity(m_length + 1) != VO_OK)
        return nullptr;
    m_text[m_length] = 0;
    return m_text + index;
}

// Out of memory looks like an empty text here. A caller that must tell the two apart uses
// terminatedAt.
const char16_t* BaseInStringW::terminated()
{
    const char16_t* text = terminatedAt(0);
    return text != nullptr ? text : u"";
}

// ---------------------------------------------------------------------------
// BaseInString

BaseInString::BaseInString(const char* text, int32_t length)
    : m_appText(text), m_lengthArgument(length)
{
    // Same view rules as the wide constructor: m_ownsBuffer at 0 marks the application's memory,
    // and the capacity includes a terminator only for SQL_NTS.
    m_text = const_cast<char*>(text);
    m_length = measured(text, length);
    m_assignedLength = m_length;
    m_capacity = text != nullptr && length == SQL_NTS ? m_length + 1 : m_length;
    m_ownsBuffer = 0;
}

BaseInString::~BaseInString()
{
    // Detach the application's text so that nothing ever frees it.
    if (viewsAppText()) {
        m_text = nullptr;
        m_length = 0;
        m_capacity = 0;
    }
}

const char* BaseInString::terminated()
{
    if (m_text == nullptr)
        return "";
    if (viewsAppText() && m_lengthArgument == SQL_NTS)
        return m_text;
    // A counted text becomes an owned copy through assign before the base class terminates it, so
    // the NUL is never stored in the application's memory.
    if (m_ownsBuffer == 0 && assign(m_text, m_length, m_codePage) != VO_OK)
        return "";
    return VoString::terminated();
}

// ---------------------------------------------------------------------------
// BaseOutString

BaseOutString::BaseOutString(void* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length, int mode)
    : m_buffer(buffer), m_bufferLength(bufferLength), m_length16(length), m_mode(mode)
{
}

// If both pointers name the same variable the flag is dropped. Otherwise the 0 stored for a value
// that is not NULL would overwrite the length just written there.
BaseOutString::BaseOutString(void* buffer, SQLINTEGER bufferLength, SQLINTEGER* length,
                             SQLINTEGER* nullFlag, int mode)
    : m_buffer(buffer), m_bufferLength(bufferLength), m_length32(length),
      m_nullFlag(nullFlag != length ? nullFlag : nullptr), m_mode(mode)
{
}

VoStatus BaseOutString::putNull(int charWidth)
{
    // The application could not learn of the NULL in this case, so the call fails and leaves the
    // buffer untouched.
    if (!hasLengthTarget() && m_nullFlag == nullptr && m_indicator == nullptr) {
        postIndexed(kIndexNoIndicator, false);
        return VO_FAIL;
    }
    // SQL_NULL_DATA is the one value for which setLength does not clear the NULL marks; they are
    // set just below.
    setLength(SQL_NULL_DATA);
    if (m_nullFlag != nullptr)
        *m_nullFlag = 1;
    if (m_indicator != nullptr)
        *m_indicator = SQL_NULL_DATA;
    if (m_buffer != nullptr && m_bufferLength > 0 && charWidth > 0) {
        // At most 3 bytes are cleared, and never more than the buffer holds: a width of 2 on a
        // 1-byte buffer clears 1 byte. A width of 0 leaves the buffer alone.
        int32_t width = charWidth > 3 ? 3 : charWidth;
        zeroBytes(0, width < m_bufferLength ? width : m_bufferLength);
    }
    return VO_OK;
}

VoStatus BaseOutString::putWideChars(const char16_t* text, std::size_t n)
{
    // The full length is reported before any cut, so the application can see how large a buffer it
    // needs. With a null buffer this is all that happens, and no warning is posted.
    setLength(static_cast<int64_t>(n));
    setNotNull();
    if (m_buffer == nullptr)
        return VO_OK;
    // Even an empty text warns here, because its terminator has no room. copyOut differs and stays
    // silent when there is no data.
    if (m_bufferLength < 1) {
        warnTruncated();
        return VO_OK;
    }
    std::size_t units = n;
    // The sum is made in 64 bits so that a large n cannot wrap. Five units need 12 bytes; in a
    // 10-byte buffer (10 - 2) / 2 = 4 units are kept, with the terminator at byte 8.
    if (2 * static_cast<uint64_t>(n) + 2 > static_cast<uint64_t>(m_bufferLength)) {
        warnTruncated();
        units = m_bufferLength >= 2 ? static_cast<std::size_t>(m_bufferLength - 2) / 2 : 0;
        // A high surrogate at the end would have lost its partner to the cut, so it is dropped as
        // well.
        if (units > 0 && wcsIsHighSurrogate(text[units - 1]))
            --units;
    }
    if (units != 0)
        std::memcpy(m_buffer, text, units * sizeof(char16_t));
    int32_t at = static_cast<int32_t>(units * 2);
    // A 1-byte buffer has room for only half a terminator, so just that one byte is zeroed.
    zeroBytes(at, m_bufferLength - at < 2 ? m_bufferLength - at : 2);
    return VO_OK;
}

VoStatus BaseOutString::putWideString(const char16_t* text)
{
    if (text == nullptr)
        text = u"";
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return putWideChars(text, n);
}

VoStatus BaseOutString::putWideStringAsBytes(const char16_t* text)
{
    if (text == nullptr)
        text = u"";
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    // Three units are reported as length 6, with a terminator two bytes wide.
    return putBytes(text, n * sizeof(char16_t), 1, 2);
}

// Shared by putBytes and putBytesSwapped. Lengths and cuts are counted in bytes, and the length
// target gets the full n even when less is copied.
VoStatus BaseOutString::copyOut(const void* data, std::size_t n, int terminate, int terminatorWidth,
                                bool swap)
{
    setLength(static_cast<int64_t>(n));
    setNotNull();
    if (m_buffer == nullptr)
        return VO_OK;
    if (m_bufferLength <= 0) {
        if (n > 0)
            warnTruncated();
        return VO_OK;
    }
    // A width of 0 means no terminator, and data may then fill the buffer to its last byte.
    // Otherwise the width is held within 1 to 3.
    int32_t width = terminate != 0 ? (terminatorWidth < 1 ? 1 : terminatorWidth > 3 ? 3 : terminatorWidth) : 0;
    uint64_t bytes = n;
    if (bytes + static_cast<uint64_t>(width) > static_cast<uint64_t>(m_bufferLength)) {
        warnTruncated();
        // The buffer is smaller than the terminator alone, so it is zeroed whole and no data is
        // copied. This also keeps the subtraction below from going negative.
        if (m_bufferLength < width) {
            zeroBytes(0, m_bufferLength);
            return VO_OK;
        }
        // With 10 bytes, a width of 1 and a buffer of 8, 7 bytes are copied and the NUL goes to
        // position 7.
        bytes = static_cast<uint64_t>(m_bufferLength - width);
    }
    uint8_t* out = static_cast<uint8_t*>(m_buffer);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (!swap) {
        if (bytes != 0)
            std::memcpy(out, in, static_cast<std::size_t>(bytes));
    } else {
        std::size_t i = 0;
        // The loop takes only whole pairs of the bytes left after the cut; an odd last byte is
        // copied in place after it.
        for (; i + 1 < bytes; i += 2) {
            out[i] = in[i + 1];
            out[i + 1] = in[i];
        }
        if (i < bytes)
            out[i] = in[i];
    }
    zeroBytes(static_cast<int32_t>(bytes), width);
    return VO_OK;
}

VoStatus BaseOutString::putBytes(const void* data, std::size_t n, int terminate, int terminatorWidth)
{
    return copyOut(data, n, terminate, terminatorWidth, false);
}

VoStatus BaseOutString::putBytesSwapped(const void* data, std::size_t n, int terminate,
                                        int terminatorWidth, int swap)
{
    return copyOut(data, n, terminate, terminatorWidth, swap != 0);
}

// Looks at the targets in the same order as setLength, so it reads the one that was written. The
// index is not checked against the application's array, and a 64-bit length is narrowed to 32
// bits.
int32_t BaseOutString::lengthAt(uint32_t index) const
{
    if (m_length32 != nullptr)
        return m_length32[index];
    if (m_length16 != nullptr)
        return m_length16[index];
    if (m_length64 != nullptr)
        return static_cast<int32_t>(m_length64[index]);
    return -1;
}

// ---------------------------------------------------------------------------
// Small shared helpers

void* baseCalloc(std::size_t n)
{
    void* block = ramAlloc(n == 0 ? 1 : n);
    if (block != nullptr)
        std::memset(block, 0, n == 0 ? 1 : n);
    return block;
}

std::size_t baseFormatShort(char* buffer, int16_t value)
{
    // The longest text, -32768, is 6 characters and fills the 7 bytes with its NUL.
    return static_cast<std::size_t>(std::snprintf(buffer, 7, "%d", static_cast<int>(value)));
}

std::size_t baseFormatUShort(char* buffer, uint16_t value)
{
    return static_cast<std::size_t>(std::snprintf(buffer, 7, "%u", static_cast<unsigned>(value)));
}

int baseIntervalCode(int type)
{
    return type >= 101 && type <= 113 ? type - 100 : 0;
}

int baseUtf16BEUnits(const void* pointer)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(pointer);
    // The unit is put together byte by byte, so neither alignment nor the machine's byte order
    // matters. The bytes D8 3D give 0xD83D and the result 2; the unit that follows is not looked
    // at.
    unsigned unit = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
    return unit >= 0xD800 && unit < 0xDC00 ? 2 : 1;
}

void baseMessageTextA(char* buffer, uint32_t messageNumber)
{
    constexpr std::size_t kSize = 512;
    // Set first, so that each early return below leaves an empty text.
    buffer[0] = 0;
    char16_t text[VO_MESSAGE_MAX];
    std::size_t units = voLoadMessageW(messageNumber, text, VO_MESSAGE_MAX);
    if (units == 0)
        return;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(voAnsiConverterName(), &status);
    if (U_FAILURE(status))
        return;
    char wide[VO_MESSAGE_MAX * 4 + 1];
    int32_t n = ucnv_fromUChars(conv, wide, static_cast<int32_t>(sizeof(wide) - 1),
                                reinterpret_cast<const UChar*>(text), static_cast<int32_t>(units), &status);
    // Closed before the status is tested, so a failed conversion does not leak the converter.
    ucnv_close(conv);
    if (U_FAILURE(status) || n <= 0)
        return;
    wide[n] = 0;
    // Whole characters only, up to the buffer's last byte.
    std::size_t at = 0;
    while (at < static_cast<std::size_t>(n)) {
        std::size_t step = voAnsiCharLen(wide + at);
        // Stops before a character that would reach the last of the 512 bytes, which is kept for
        // the NUL. A two-byte character at 510 would end at 512, past 511, so 510 bytes are
        // copied. A step of 0 must also stop, or the loop would never end.
        if (step == 0 || at + step > kSize - 1 || at + step > static_cast<std::size_t>(n))
            break;
        at += step;
    }
    std::memcpy(buffer, wide, at);
    buffer[at] = 0;
}
